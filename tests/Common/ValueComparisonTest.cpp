// Value comparison of the record storage: three-way results across the slot
// types, null order, the compare options, the date tolerance, decimals, the
// text fallback and the byte and string matches.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "RecordStorageSupport.h"

namespace vex {
namespace {

using test::TRecBuf;
using test::TTestData;

// Checks how the record storage orders two values, by writing known values into raw record buffers
// and comparing the sign that comes back. The fixture opens one in-memory table with a field for
// each slot type under test, and its setters fill a slot by field name. Record-to-record checks go
// through CompareFields; checks of a loose value against a stored field go through
// CompareFieldValue or the match functions below it. The result is seen from the first operand: -1
// when it sorts first, 0 on a match, 1 otherwise. Records are filled before the comparison and
// their complex fields freed after it.
class TCompareData : public TTestData {
 public:
  TCompareData()
      : TTestData({{"I32", dtInt32},
                   {"I64", dtInt64},
                   {"U64", dtUInt64},
                   {"F", dtFloat},
                   {"S", dtAStr, 20},
                   {"HS", dtExtAStr, 20},
                   {"W", dtWStr, 20},
                   {"B", dtBool},
                   {"D", dtDateTime},
                   {"BCD", dtFMTBCD, 20, 4},
                   {"BY", dtBytes, 3},
                   {"VB", dtVarBytes, 10}}) {
    // Opening here lets a test create record buffers and ask for field offsets as soon as the
    // fixture exists.
    Open();
  }

  template <class T>
  void Set(const char* name, void* rec, const T& value) {
    // Copies sizeof(T) bytes straight into the slot, so T must have exactly the slot's width. That
    // is why callers spell out int32_t or int64_t, and why a boolean is passed as uint16_t.
    std::memcpy(static_cast<char*>(rec) + F(name)->Offset(), &value, sizeof(T));
    SetNull(F(name), rec, false);
  }
  void SetText(const char* name, void* rec, const std::string& text) {
    // Text goes through PutField instead of a raw copy, so the same setter serves both the "S" and
    // the "HS" field. The text is handed over as a C string and therefore ends at its first zero
    // character.
    PutField(F(name), rec, text.c_str());
  }
  void SetWide(const char* name, void* rec, const std::u16string& text) {
    PutField(F(name), rec, text.c_str());
  }
  void SetBcd(const char* name, void* rec, const char* text) { Set(name, rec, StrToBcd(text)); }
  // Writes a two-byte length in native byte order, then the bytes themselves: {9, 8, 7, 6, 5} on a
  // little-endian machine becomes 5, 0, 9, 8, 7, 6, 5. The caller must stay within the ten bytes
  // declared for "VB".
  void SetVarBytes(const char* name, void* rec, std::vector<uint8_t> bytes) {
    char* slot = static_cast<char*>(rec) + F(name)->Offset();
    const uint16_t n = static_cast<uint16_t>(bytes.size());
    std::memcpy(slot, &n, 2);
    std::memcpy(slot + 2, bytes.data(), bytes.size());
    SetNull(F(name), rec, false);
  }
};

// One millisecond as a fraction of a day, the unit in which the date values here are counted.
constexpr double kMs = 1.0 / 86400000.0;

// One row of the table test. Value and Target each fill a record of their own, and Expected is the
// result for Value compared against Target, so swapping the two setters flips the sign of an
// unequal pair.
struct TCompareCase {
  const char* Name;
  const char* Field;
  std::function<void(TCompareData&, void*)> Value;
  std::function<void(TCompareData&, void*)> Target;
  TCompareOptions Options;
  int Expected;
};

TEST(ValueComparison, FieldsCompareAcrossTypesAndOptions) {
  TCompareData data;
  // Each helper returns a setter that runs later, inside the loop, so it captures its argument by
  // value. The helpers that keep a const char* rely on being given string literals, which outlive
  // the table.
  auto i32 = [](int32_t v) { return [v](TCompareData& d, void* r) { d.Set("I32", r, v); }; };
  auto u64 = [](uint64_t v) { return [v](TCompareData& d, void* r) { d.Set("U64", r, v); }; };
  auto text = [](const char* f, std::string v) {
    return [f, v](TCompareData& d, void* r) { d.SetText(f, r, v); };
  };
  auto wide = [](std::u16string v) {
    return [v](TCompareData& d, void* r) { d.SetWide("W", r, v); };
  };
  auto date = [](double v) { return [v](TCompareData& d, void* r) { d.Set("D", r, v); }; };
  auto bcd = [](const char* v) { return [v](TCompareData& d, void* r) { d.SetBcd("BCD", r, v); }; };
  auto boolean = [](uint16_t v) { return [v](TCompareData& d, void* r) { d.Set("B", r, v); }; };
  auto null = [](const char* f) {
    return [f](TCompareData& d, void* r) { d.SetNull(d.F(f), r, true); };
  };
  const double day = 45000.5;
  // Several rows are pairs in which only the option or the operand order changes. "B" is 66 and
  // "a" is 97, so the ordinal row gives -1, while the locale order puts "a" first. With
  // coPartialKey "ab" matches the start of "abc", but "abcd" is longer than the field and gives 1.
  // The uint64 row would come out negative if its top bit were read as a sign.
  const TCompareCase cases[] = {
      {"int less", "I32", i32(3), i32(5), {}, -1},
      {"int greater", "I32", i32(5), i32(-3), {}, 1},
      {"int equal", "I32", i32(7), i32(7), {}, 0},
      {"uint64 above 2^63", "U64", u64(0x8000000000000001ull), u64(1), {}, 1},
      {"int64 negative",
       "I64",
       [](TCompareData& d, void* r) { d.Set("I64", r, int64_t{-5}); },
       [](TCompareData& d, void* r) { d.Set("I64", r, int64_t{2}); },
       {},
       -1},
      {"float",
       "F",
       [](TCompareData& d, void* r) { d.Set("F", r, 1.5); },
       [](TCompareData& d, void* r) { d.Set("F", r, 2.5); },
       {},
       -1},
      {"null first", "I32", null("I32"), i32(1), {}, -1},
      {"null against null", "I32", null("I32"), null("I32"), {}, 0},
      {"value against null", "I32", i32(1), null("I32"), {}, 1},
      {"null inverted", "I32", null("I32"), i32(1), {coInvertNullOrder}, 1},
      {"value against null inverted", "I32", i32(1), null("I32"), {coInvertNullOrder}, -1},
      {"text case sensitive equal", "S", text("S", "abc"), text("S", "abc"), {}, 0},
      {"text case differs", "S", text("S", "abc"), text("S", "ABC"), {coCaseInsensitive}, 0},
      {"text locale order", "S", text("S", "abc"), text("S", "ABD"), {coCaseInsensitive}, -1},
      {"text ordinal", "S", text("S", "B"), text("S", "a"), {coOrdinalCompare}, -1},
      {"text locale puts a before B", "S", text("S", "a"), text("S", "B"), {}, -1},
      {"text partial key", "S", text("S", "ab"), text("S", "abc"), {coPartialKey}, 0},
      {"text partial key longer", "S", text("S", "abcd"), text("S", "abc"), {coPartialKey}, 1},
      {"text partial compare", "S", text("S", "bc"), text("S", "abc"), {coPartialCompare}, 0},
      {"text partial compare case",
       "S",
       text("S", "BC"),
       text("S", "abc"),
       {coPartialCompare, coCaseInsensitive},
       0},
      {"text partial compare missing",
       "S",
       text("S", "x"),
       text("S", "abc"),
       {coPartialCompare},
       1},
      {"heap text", "HS", text("HS", "b"), text("HS", "a"), {}, 1},
      {"heap text partial", "HS", text("HS", "a"), text("HS", "ab"), {coPartialKey}, 0},
      {"wide text", "W", wide(u"\u0430\u0431"), wide(u"\u0410\u0411"), {coCaseInsensitive}, 0},
      {"wide text order", "W", wide(u"\u0430"), wide(u"\u0431"), {}, -1},
      {"wide partial key", "W", wide(u"\u0430"), wide(u"\u0430\u0431"), {coPartialKey}, 0},
      {"bool", "B", boolean(0), boolean(1), {}, -1},
      {"dates 0.5 ms apart", "D", date(day), date(day + 0.5 * kMs), {}, 0},
      {"dates 2 ms apart", "D", date(day), date(day + 2 * kMs), {}, -1},
      {"dates 2 ms after", "D", date(day + 2 * kMs), date(day), {}, 1},
      {"fmtbcd fractions", "BCD", bcd("0.25"), bcd("0.5"), {}, -1},
      {"fmtbcd negative fractions", "BCD", bcd("-0.5"), bcd("-0.25"), {}, -1},
      {"fmtbcd across one", "BCD", bcd("0.5"), bcd("1.25"), {}, -1},
      {"fmtbcd equal", "BCD", bcd("12.5"), bcd("12.50"), {}, 0},
      {"fmtbcd large", "BCD", bcd("1000"), bcd("999.9999"), {}, 1},
  };
  for (const TCompareCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh buffers for every case keep values and null flags of one row from reaching the next.
    TRecBuf value(data);
    TRecBuf target(data);
    c.Value(data, value);
    c.Target(data, target);
    EXPECT_EQ(data.CompareFields(value, target, data.F(c.Field), c.Options, false), c.Expected);
    // EXPECT_EQ does not leave the test on a mismatch, so the complex fields are released for
    // failing rows too.
    data.FreeComplexFields(value, true);
    data.FreeComplexFields(target, true);
  }
}

// A text value against a field of another kind compares with the field's text.
TEST(ValueComparison, TextValueAgainstOtherKindsComparesTheirText) {
  TCompareData data;
  TRecBuf rec(data);
  data.Set("I32", rec.Get(), int32_t{9});
  // As text "12" sorts before "9", as numbers it would not.
  EXPECT_EQ(data.CompareFieldValue("12", dtAStr, data.F("I32"), rec, {}, false), -1);
  EXPECT_EQ(data.CompareFieldValue("9", dtAStr, data.F("I32"), rec, {}, false), 0);
  data.SetBcd("BCD", rec, "1.5");
  EXPECT_EQ(data.CompareFieldValue("1.5", dtAStr, data.F("BCD"), rec, {}, false), 0);
  data.Set("F", rec.Get(), 0.25);
  EXPECT_EQ(data.CompareFieldValue("0.25", dtAStr, data.F("F"), rec, {}, false), 0);
  // Day 45000 counted from 1899-12-30 is 2023-03-15, and the half day is noon, which gives the
  // text expected below.
  data.Set("D", rec.Get(), 45000.5);
  EXPECT_EQ(data.CompareFieldValue("2023-03-15 12:00:00", dtAStr, data.F("D"), rec, {}, false), 0);
  data.FreeComplexFields(rec, true);
}

// Values of 2^63 and more render as unsigned decimal text.
TEST(ValueComparison, UInt64FieldRendersUnsigned) {
  TCompareData data;
  TRecBuf rec(data);
  // This is 2^64 - 1, all bits set; rendered as a signed number it would read "-1" and the match
  // would fail.
  data.Set("U64", rec.Get(), uint64_t{18446744073709551615ull});
  EXPECT_EQ(data.CompareFieldValue("18446744073709551615", dtAStr, data.F("U64"), rec, {}, false),
            0);
  data.Set("U64", rec.Get(), uint64_t{9223372036854775808ull});
  EXPECT_EQ(data.CompareFieldValue("9223372036854775808", dtAStr, data.F("U64"), rec, {}, false),
            0);
  // The value is the first 17 of the field's 19 digits, so the partial key option applies to the
  // rendered text of a number as well.
  EXPECT_EQ(data.CompareFieldValue("92233720368547758", dtAStr, data.F("U64"), rec, {coPartialKey},
                                   false),
            0);
  data.FreeComplexFields(rec, true);
}

TEST(ValueComparison, BytesMatchWholeOrPart) {
  TCompareData data;
  TRecBuf rec(data);
  const uint8_t abc[3] = {1, 2, 3};
  std::memcpy(static_cast<char*>(rec.Get()) + data.F("BY")->Offset(), abc, 3);
  // Value and field have the same length, so the partial search has a single position to try and
  // amounts to a whole match.
  EXPECT_EQ(data.CompareFieldValue(abc, dtBytes, data.F("BY"), rec, {coPartialCompare}, false), 0);
  const uint8_t other[3] = {1, 2, 4};
  EXPECT_EQ(data.CompareFieldValue(other, dtBytes, data.F("BY"), rec, {}, false), 1);

  // A var-bytes value found at the last possible offset of a longer field.
  data.SetVarBytes("VB", rec, {9, 8, 7, 6, 5});
  // The first two bytes are the length, 2, in little-endian order; the content is {6, 5}. In the
  // five-byte field it can start no later than offset 3, which is where it is found.
  const uint8_t tail[4] = {2, 0, 6, 5};
  EXPECT_EQ(data.CompareFieldValue(tail, dtVarBytes, data.F("VB"), rec, {coPartialCompare}, false),
            0);
  const uint8_t head[4] = {2, 0, 9, 8};
  EXPECT_EQ(data.CompareFieldValue(head, dtVarBytes, data.F("VB"), rec, {coPartialKey}, false), 0);
  // A partial key is compared at the start of the field only, so 6 against 9 decides and the value
  // sorts first, although the same bytes occur at the end.
  EXPECT_EQ(data.CompareFieldValue(tail, dtVarBytes, data.F("VB"), rec, {coPartialKey}, false), -1);
  // A shorter equal prefix sorts first without a partial option.
  EXPECT_EQ(data.CompareFieldValue(head, dtVarBytes, data.F("VB"), rec, {}, false), -1);

  const uint8_t v[2] = {5, 6};
  const uint8_t f[4] = {5, 6, 5, 6};
  EXPECT_EQ(TData::CompareBinaryData(v, 2, {coPartialCompare}, 4, f), 0);
  // Roles reversed: a four-byte value cannot lie within a two-byte field, so it is no match even
  // though the field is its prefix.
  EXPECT_EQ(TData::CompareBinaryData(f, 4, {coPartialCompare}, 2, v), 1);
  EXPECT_EQ(TData::CompareBinaryData(f, 4, {}, 2, v), 1);
  data.FreeComplexFields(rec, true);
}

TEST(ValueComparison, StringMatchesWithEmptyValues) {
  TCompareData data;
  EXPECT_EQ(data.MatchAnsiStrings("", "", {coPartialKey}), 0);
  // An empty value behaves differently in the two string matches: as a partial key it does not
  // match "abc" here, while the wide version below accepts it as a prefix of any text.
  EXPECT_NE(data.MatchAnsiStrings("", "abc", {coPartialKey}), 0);
  EXPECT_EQ(data.MatchWideStrings(u"", u"", {coPartialKey}), 0);
  EXPECT_EQ(data.MatchWideStrings(u"", u"abc", {coPartialKey}), 0);
  EXPECT_EQ(data.MatchWideStrings(u"abcd", u"abc", {coPartialKey}), 1);
  EXPECT_EQ(data.MatchAnsiStrings("ABC", "xabcx", {coPartialCompare, coCaseInsensitive}), 0);
  // Without the case option "ABC" occurs nowhere in "xabcx", and a failed search reports 1, not an
  // order.
  EXPECT_EQ(data.MatchAnsiStrings("ABC", "xabcx", {coPartialCompare}), 1);
}

TEST(ValueComparison, VariantValuesOrderByKindThenValue) {
  TTestData data({{"V", dtVariant}});
  data.Open();
  TRecBuf value(data);
  TRecBuf target(data);
  auto set = [&](void* rec, const Variant& v) {
    // The slot holds a pointer to a variant object, so the value is set through that object;
    // copying a Variant over the slot would destroy the pointer.
    static_cast<TVariantObject*>(
        Marshal::ReadIntPtr(static_cast<char*>(rec) + data.F("V")->Offset()))
        ->SetValue(v);
    data.SetNull(data.F("V"), rec, false);
  };
  set(value, Variant(int32_t{3}));
  set(target, Variant(4.5));
  // An integer and a floating-point variant compare by number: 3 is below 4.5.
  EXPECT_EQ(data.CompareFields(value, target, data.F("V"), {}, false), -1);
  set(value, VarByteArrayOf("\x01\x02", 2));
  set(target, VarByteArrayOf("\x01\x03", 2));
  EXPECT_EQ(data.CompareFields(value, target, data.F("V"), {}, false), -1);
  set(target, VarByteArrayOf("\x01", 1));
  // The shared first byte is equal, so the longer array {1, 2} sorts after {1}.
  EXPECT_EQ(data.CompareFields(value, target, data.F("V"), {}, false), 1);
  set(value, Variant("abc"));
  set(target, Variant("ABC"));
  // The case option has no effect on variants; if it had, "abc" and "ABC" would give 0.
  EXPECT_EQ(data.CompareFields(value, target, data.F("V"), {coCaseInsensitive}, false), 1)
      << "same kinds compare by the platform's variant order";
  data.FreeComplexFields(value, true);
  data.FreeComplexFields(target, true);
}

TEST(ValueComparison, UnsupportedValueTypeIsAnInternalError) {
  TCompareData data;
  TRecBuf rec(data);
  const char buf[10] = {};
  // The same integer field accepts a text value in the tests above, so it is the value's type that
  // is refused, by an exception and not by a comparison result.
  EXPECT_THROW(data.CompareFieldValue(buf, dtExtended, data.F("I32"), rec, {}, false),
               EAssertionFailed);
  data.FreeComplexFields(rec, true);
}

TEST(ValueComparison, SortOptionsFollowTheSortType) {
  TCompareData data;
  TSortColumn column;
  column.SortType = stCaseInsensitive;
  EXPECT_EQ(data.GetSortOptions(column), TCompareOptions({coCaseInsensitive}));
  column.SortType = stBinary;
  EXPECT_EQ(data.GetSortOptions(column), TCompareOptions({coOrdinalCompare}));
  column.SortType = stCaseSensitive;
  // An empty set selects the default comparison, the one the table test uses in its rows with {}:
  // locale order with case taken into account.
  EXPECT_EQ(data.GetSortOptions(column), TCompareOptions());
}

}  // namespace
}  // namespace vex
