// The converters of Boolean, GUID and variant sources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConverterTestSupport.h"
#include "DateUtils.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::BytesOf;
using test::ExpectWritten;
using test::Hex;
using test::TConverterCall;
using test::TConverterFixture;
using test::TConverterResult;
using DC = TDataConverters;

// Bytes from hexadecimal digits ("0a ff").
std::string FromHex(const std::string& text) {
  // Digits are read in pairs from left to right: "0a ff" takes i through 0, 2 (the blank), 3 and
  // 5, and gives two bytes. The bound i + 1 keeps a full pair in reach, so a lone digit at the end
  // is dropped without notice. An empty text gives an empty string.
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size();) {
    // A blank moves on by one place only, so it may stand between pairs but not inside one.
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // Base 16 makes the pair a number from 0 to 255, and the cast keeps its bit pattern even where
    // char is signed. std::stoi throws when the pair does not begin with a hexadecimal digit,
    // which ends the test.
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// One case of a table: the call's destination fields and what it leaves.
struct TCase {
  // Shown by SCOPED_TRACE when a check fails; the rows share one loop, so this text is what tells
  // them apart.
  const char* Name;
  TConvertProcedure Converter;
  // The room in the destination. Text rows count characters without the terminator: "False" fits
  // into 5 although 6 bytes are written. Binary rows count bytes without the length word.
  int DestLen;
  // Decimal places. Only the loops of BooleanSources and VariantToNumbers hand it to the call, so
  // a scale set in a row of another table has no effect.
  int DestScale;
  // Does not change the expected status. With true a failed conversion still reports its error but
  // leaves a substitute as well: a clamped or cut value, zeros or an empty text. The array and
  // decimal rows of VariantRawBytes expect no bytes even then.
  bool Ignore;
  TConvertStatus Status;
  // An expected value with zero bytes needs an explicit length, as in std::string("True\0", 5),
  // because a plain literal would end at its first zero. An empty string expects no byte written.
  std::string Written;  // the destination's first bytes; the rest is untouched
};

// Compares status and bytes only. A test that cares about the DestLen left by the converter has to
// check it itself, as VariantRawBytes does.
void Check(const TCase& c, const TConverterResult& r) { ExpectWritten(r, c.Status, c.Written); }

// ---------------------------------------------------------------------------
// Boolean

TEST(MiscConvertersTest, BooleanSources) {
  struct TBoolCase {
    // The Boolean is stored in 16 bits, and any non-zero value counts as true: both -1 and 5
    // convert to 1.
    int16_t Value;
    TCase Case;
  };
  // Rows cut their zero bytes from this string; the count is given because the literal "\0" alone
  // would make an empty string.
  const std::string kZeros(16, '\0');
  // True becomes 1 in every numeric and binary form, although its source bytes are ff ff. BCD
  // stores the value times 10000, hence 10000 for 1. Fixed binary is filled up with zeros (01 00
  // 00 00 for a length of 4), while the variable form puts a length word in front: 02 00, then 01
  // 00. Cut text keeps its terminator: a limit of 3 leaves "Tru" and a zero, and in UTF-16 a limit
  // of 2 leaves 6 bytes.
  const TBoolCase cases[] = {
      {-1, {"Int8 of true is 1, not -1", &DC::BoolToInt8, 0, 0, false, csSuccess, "\x01"}},
      {0, {"Int8 of false", &DC::BoolToInt8, 0, 0, false, csSuccess, kZeros.substr(0, 1)}},
      {5, {"UInt16 of any non-zero", &DC::BoolToUInt16, 0, 0, false, csSuccess, FromHex("01 00")}},
      {-1, {"Int32", &DC::BoolToInt32, 0, 0, false, csSuccess, FromHex("01 00 00 00")}},
      {-1, {"UInt64", &DC::BoolToUInt64, 0, 0, false, csSuccess, BytesOf<uint64_t>(1)}},
      {-1, {"Single", &DC::BoolToSingle, 0, 0, false, csSuccess, FromHex("00 00 80 3f")}},
      {0, {"Float", &DC::BoolToFloat, 0, 0, false, csSuccess, kZeros.substr(0, 8)}},
      {-1,
       {"Extended: 10 bytes", &DC::BoolToExtended, 0, 0, false, csSuccess,
        FromHex("00 00 00 00 00 00 00 80 ff 3f")}},
      {-1, {"BCD", &DC::BoolToBCD, 10, 2, false, csSuccess, BytesOf<int64_t>(10000)}},
      {-1, {"Text", &DC::BoolToAStr, 10, 0, false, csSuccess, std::string("True\0", 5)}},
      {0, {"Text false", &DC::BoolToAStr, 5, 0, false, csSuccess, std::string("False\0", 6)}},
      {-1, {"Text too long", &DC::BoolToAStr, 3, 0, false, csValueOverflow, ""}},
      {-1,
       {"Text too long, ignored", &DC::BoolToAStr, 3, 0, true, csValueOverflow,
        std::string("Tru\0", 4)}},
      {-1,
       {"UTF-16", &DC::BoolToWStr, 10, 0, false, csSuccess, std::string("T\0r\0u\0e\0\0\0", 10)}},
      {0,
       {"UTF-16 too long, ignored", &DC::BoolToWStr, 2, 0, true, csValueOverflow,
        std::string("F\0a\0\0\0", 6)}},
      {-1, {"Bytes", &DC::BoolToBytes, 4, 0, false, csSuccess, FromHex("01 00 00 00")}},
      {-1, {"Bytes too short", &DC::BoolToBytes, 1, 0, false, csBinaryTruncated, ""}},
      {-1, {"Bytes too short, ignored", &DC::BoolToBytes, 1, 0, true, csBinaryTruncated, "\x01"}},
      {-1, {"VarBytes", &DC::BoolToVarBytes, 10, 0, false, csSuccess, FromHex("02 00 01 00")}},
  };
  for (const TBoolCase& b : cases) {
    const TCase& c = b.Case;
    SCOPED_TRACE(c.Name);
    // Each row gets its own fixture and call, so no field or buffer of one case reaches the next.
    TConverterFixture fixture;
    TConverterCall call;
    // The converter reads raw storage, so the value is passed as its two bytes.
    call.Source = BytesOf(b.Value);
    call.DestLen = c.DestLen;
    call.DestScale = c.DestScale;
    call.Ignore = c.Ignore;
    Check(c, fixture.Run(c.Converter, call));
  }
}

// One call serves four runs, and each run changes only some fields. The order therefore matters:
// the DestLen of 0 set for the second run still holds in the last one.
TEST(MiscConvertersTest, BooleanToDecimal) {
  TConverterFixture fixture;
  TConverterCall call;
  call.Source = BytesOf<int16_t>(-1);
  // As<TBcd>() takes a whole structure out of the destination, so the destination must be that
  // large.
  call.DestSize = sizeof(TBcd);
  call.DestLen = 10;
  call.DestScale = 2;
  TConverterResult r = fixture.Run(&DC::BoolToFMTBCD, call);
  EXPECT_EQ(r.Status, csSuccess);
  // Comparing text leaves the unused places out of the question: with a scale of 2 the value still
  // reads "1", not "1.00".
  EXPECT_EQ(BcdToStr(r.As<TBcd>()), "1");
  // A precision of 0 with places has no room for 1.
  call.DestLen = 0;
  r = fixture.Run(&DC::BoolToFMTBCD, call);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_TRUE(r.Untouched());
  call.Ignore = true;
  r = fixture.Run(&DC::BoolToFMTBCD, call);
  EXPECT_EQ(r.Status, csValueOutOfRange);
  // No digit is allowed, so the largest value that fits, and thus the substitute, is zero.
  EXPECT_TRUE(IsBcdZero(r.As<TBcd>()));
  // False always fits.
  call.Source = BytesOf<int16_t>(0);
  // Back to refusing, so that the zero found below comes from a real conversion and not from the
  // substitute of a failed one.
  call.Ignore = false;
  r = fixture.Run(&DC::BoolToFMTBCD, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_TRUE(IsBcdZero(r.As<TBcd>()));
}

// These destinations hold a pointer, not the value. For the Ext converters it starts as null and
// is set to a new buffer; for a blob or a variant it is the address of an existing object that the
// converter fills.
TEST(MiscConvertersTest, BooleanToHeapBlobAndVariant) {
  TConverterFixture fixture;
  TConverterCall call;
  call.Source = BytesOf<int16_t>(-1);
  // Null says that there is no earlier buffer to release; GuidToHeapBinary covers the case where
  // there is one.
  call.DestInit = BytesOf<void*>(nullptr);
  call.DestSize = sizeof(void*);
  call.DestLen = 10;
  TConverterResult r = fixture.Run(&DC::BoolToExtAStr, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_STREQ(r.As<const char*>(), "True");
  r = fixture.Run(&DC::BoolToExtVarBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  // Four bytes are read because the buffer holds a length word of 2 followed by the two data
  // bytes.
  EXPECT_EQ(Hex(std::string(r.As<const char*>(), 4)), "02 00 01 00");

  auto blob = MakeSharedRef<TBlob>();
  // Only the bare address goes into the call. The local reference keeps the blob alive, so it must
  // stay in scope until the result has been checked.
  call.DestInit = BytesOf(blob.Get());
  call.DestLen = 0;  // no limit
  r = fixture.Run(&DC::BoolToBlob, call);
  EXPECT_EQ(r.Status, csSuccess);
  // No length word here, unlike the variable binary form: a blob knows its own length.
  EXPECT_EQ(Hex(blob->AsAnsiString()), "01 00");

  auto object = MakeSharedRef<TVariantObject>();
  call.DestInit = BytesOf(object.Get());
  r = fixture.Run(&DC::BoolToVariant, call);
  EXPECT_EQ(r.Status, csSuccess);
  // The type is checked besides the truth value, so that a variant holding a plain number would
  // not pass for a Boolean.
  EXPECT_EQ(object->Value().VType(), varBoolean);
  EXPECT_TRUE(object->Value().ToBoolean());
}

// ---------------------------------------------------------------------------
// GUID

const std::string kGuidText = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

// The binary form follows the digits as written, so the first bytes are 00 11 22 33. The usual
// memory layout of a GUID structure on a little-endian machine would begin with 33 22 11 00
// instead; a converter that copied the structure would fail here.
TEST(MiscConvertersTest, GuidBytesAreInTextOrder) {
  // Python reads the hexadecimal digits in text order too.
  const std::vector<std::string> oracle = test::RunPython(
      "print(bytes.fromhex('" + kGuidText.substr(1, 36) + "'.replace('-', '')).hex(' '))\n");
  // ASSERT rather than EXPECT, because the next line reads oracle[0] and must not run without it.
  ASSERT_EQ(oracle.size(), 1u);
  const std::string kBytes = FromHex(oracle[0]);
  struct TGuidCase {
    // Kept without a terminator; the loop adds it when it builds the source.
    std::string Text;
    TCase Case;
  };
  // Braces are optional and digits may have either case. A pair that is no number ends the parse
  // but not the conversion: "0011zz33..." gives 00 11, then 14 zeros, and still succeeds. A binary
  // destination that is too short gets zeros when errors are ignored, not the first bytes: 8 zeros
  // in the fixed form, and a length word of 0 plus 8 zeros in the variable one. The text needs a
  // limit of 38, which is 36 characters and two braces.
  const TGuidCase cases[] = {
      {kGuidText, {"16 bytes", &DC::GuidToBytes, 16, 0, false, csSuccess, kBytes}},
      {"{00112233-4455-6677-8899-aabbccddeeff}",
       {"lower-case digits", &DC::GuidToBytes, 20, 0, false, csSuccess, kBytes}},
      {kGuidText.substr(1, 36),
       {"without braces", &DC::GuidToBytes, 16, 0, false, csSuccess, kBytes}},
      {"{0011zz33-4455-6677-8899-AABBCCDDEEFF}",
       {"stops at a pair that is no number", &DC::GuidToBytes, 16, 0, false, csSuccess,
        FromHex("00 11") + std::string(14, '\0')}},
      {kGuidText, {"into 8 bytes", &DC::GuidToBytes, 8, 0, false, csBinaryTruncated, ""}},
      {kGuidText,
       {"into 8 bytes, ignored: zeros", &DC::GuidToBytes, 8, 0, true, csBinaryTruncated,
        std::string(8, '\0')}},
      {kGuidText,
       {"variable binary", &DC::GuidToVarBytes, 16, 0, false, csSuccess,
        FromHex("10 00") + kBytes}},
      {kGuidText,
       {"variable binary too short", &DC::GuidToVarBytes, 8, 0, false, csBinaryTruncated, ""}},
      {kGuidText,
       {"variable binary too short, ignored: length 0", &DC::GuidToVarBytes, 8, 0, true,
        csBinaryTruncated, std::string(10, '\0')}},
      {kGuidText, {"text", &DC::GuidToAStr, 38, 0, false, csSuccess, kGuidText + '\0'}},
      {kGuidText, {"text too long", &DC::GuidToAStr, 10, 0, false, csStringTruncated, ""}},
      {kGuidText,
       {"UTF-16 text", &DC::GuidToWStr, 38, 0, false, csSuccess,
        [] {
          // Each ASCII character becomes two bytes, itself and a zero, which is its little-endian
          // UTF-16 form. The terminator is widened in the same way, so the 39 characters make 78
          // bytes.
          std::string wide;
          for (char c : kGuidText + '\0') wide += std::string{c, '\0'};
          return wide;
        }()}},
  };
  for (const TGuidCase& g : cases) {
    const TCase& c = g.Case;
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    // The source carries no length in this call; the zero marks the end of the text.
    call.Source = g.Text + '\0';
    call.DestLen = c.DestLen;
    call.Ignore = c.Ignore;
    // The size of the buffer itself, apart from the limit in DestLen. The largest result, the
    // UTF-16 text, takes 78 bytes.
    call.DestSize = 80;
    Check(c, fixture.Run(c.Converter, call));
  }
}

// Three runs build on each other: a refused one that must leave the pointer null, an ignored one
// that allocates a shortened buffer, and one that starts from that buffer and replaces it.
TEST(MiscConvertersTest, GuidToHeapBinary) {
  TConverterFixture fixture;
  TConverterCall call;
  call.Source = kGuidText + '\0';
  call.DestInit = BytesOf<void*>(nullptr);
  call.DestSize = sizeof(void*);
  call.DestLen = 10;
  TConverterResult r = fixture.Run(&DC::GuidToExtVarBytes, call);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  // A refusal must not leave a buffer behind, so the pointer is still the null it started as.
  EXPECT_EQ(r.As<void*>(), nullptr);
  call.Ignore = true;
  r = fixture.Run(&DC::GuidToExtVarBytes, call);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  // The length reported back counts the data bytes only, not the length word in front of them.
  EXPECT_EQ(r.DestLen, 10);
  // Unlike GuidToVarBytes, which leaves zeros, the heap form keeps the bytes that fit: the length
  // word 0a 00 and the first 10 of 16 bytes, 12 in all.
  EXPECT_EQ(Hex(std::string(r.As<const char*>(), 12)), "0a 00 00 11 22 33 44 55 66 77 88 99");
  call.DestInit = r.Dest;  // the old buffer is released
  // Exactly the size of a GUID, so nothing is cut and Ignore, still true from the run before, has
  // no effect.
  call.DestLen = 16;
  r = fixture.Run(&DC::GuidToExtVarBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.DestLen, 16);
  EXPECT_EQ(Hex(std::string(r.As<const char*>(), 2)), "10 00");
}

// ---------------------------------------------------------------------------
// Variant

// Runs a converter on a variant source.
TConverterResult RunOnVariant(TConverterFixture& fixture, TConvertProcedure converter,
                              const Variant& value, TConverterCall call) {
  // The source holds only the address of this object, so it has to live until the converter has
  // returned. It is released on leaving, after which the call's source must not be used again.
  auto object = MakeSharedRef<TVariantObject>();
  object->SetValue(value);
  // Replaces any source set by the caller. The call is passed by value, so the caller's own copy
  // stays unchanged and can be used again with another value.
  call.Source = BytesOf(object.Get());
  TConverterResult r = fixture.Run(converter, call);
  return r;
}

TEST(MiscConvertersTest, VariantToNumbers) {
  struct TVariantCase {
    // The literal chooses the stored type: "abc" is ANSI text, u"1234" is UTF-16 text, and
    // int64_t{...} forces 64 bits. Changing a literal may thus change which path is tested.
    Variant Value;
    TCase Case;
  };
  // Out-of-range values are clamped to the nearer bound in the 8-bit, 16-bit and UInt32 rows: 300
  // gives 255, -200 gives -128 and 40000 gives 32767. The Int32 row for 3e9 and the UInt64 row for
  // -1 report csInvalidIntegerValue instead, the same status as for text that is no number. Null
  // is refused as a number and not read as 0. BCD holds four places: 12.5 is stored as 125000,
  // while 1.23456 has a fifth place and is refused.
  const TVariantCase cases[] = {
      {300, {"UInt8 above the range", &DC::VariantToUInt8, 0, 0, false, csValueOutOfRange, ""}},
      {300,
       {"UInt8 above the range, ignored", &DC::VariantToUInt8, 0, 0, true, csValueOutOfRange,
        "\xFF"}},
      {-1,
       {"UInt8 negative, ignored", &DC::VariantToUInt8, 0, 0, true, csValueOutOfRange,
        std::string(1, '\0')}},
      {-200,
       {"Int8 below the range, ignored", &DC::VariantToInt8, 0, 0, true, csValueOutOfRange,
        "\x80"}},
      {u"1234",
       {"Int16 of a number text", &DC::VariantToInt16, 0, 0, false, csSuccess, FromHex("d2 04")}},
      {40000,
       {"Int16 above, ignored", &DC::VariantToInt16, 0, 0, true, csValueOutOfRange,
        FromHex("ff 7f")}},
      {70000,
       {"UInt16 above, ignored", &DC::VariantToUInt16, 0, 0, true, csValueOutOfRange,
        FromHex("ff ff")}},
      {"abc",
       {"Int32 of a text that is no number", &DC::VariantToInt32, 0, 0, false,
        csInvalidIntegerValue, ""}},
      {"abc",
       {"Int32 of a text that is no number, ignored", &DC::VariantToInt32, 0, 0, true,
        csInvalidIntegerValue, std::string(4, '\0')}},
      {3e9, {"Int32 beyond 32 bits", &DC::VariantToInt32, 0, 0, false, csInvalidIntegerValue, ""}},
      {Variant::Null(),
       {"Int16 of Null, ignored", &DC::VariantToInt16, 0, 0, true, csInvalidIntegerValue,
        std::string(2, '\0')}},
      {int64_t{4000000000},
       {"UInt32 within 32 unsigned bits", &DC::VariantToUInt32, 0, 0, false, csSuccess,
        BytesOf<uint32_t>(4000000000u)}},
      {int64_t{5000000000},
       {"UInt32 above, ignored", &DC::VariantToUInt32, 0, 0, true, csValueOutOfRange,
        FromHex("ff ff ff ff")}},
      {-1,
       {"UInt32 negative, ignored", &DC::VariantToUInt32, 0, 0, true, csValueOutOfRange,
        std::string(4, '\0')}},
      {int64_t{-9000000000000000000},
       {"Int64", &DC::VariantToInt64, 0, 0, false, csSuccess,
        BytesOf<int64_t>(-9000000000000000000)}},
      {uint64_t{18000000000000000000u},
       {"UInt64", &DC::VariantToUInt64, 0, 0, false, csSuccess,
        BytesOf<uint64_t>(18000000000000000000u)}},
      {-1, {"UInt64 negative", &DC::VariantToUInt64, 0, 0, false, csInvalidIntegerValue, ""}},
      {u"2.25",
       {"Float of a number text", &DC::VariantToFloat, 0, 0, false, csSuccess, BytesOf(2.25)}},
      {Variant::Null(),
       {"Single of Null", &DC::VariantToSingle, 0, 0, false, csInvalidNumericValue, ""}},
      {"x",
       {"Extended of a text, ignored", &DC::VariantToExtended, 0, 0, true, csInvalidNumericValue,
        std::string(10, '\0')}},
      {12.5, {"BCD", &DC::VariantToBCD, 0, 0, false, csSuccess, BytesOf<int64_t>(125000)}},
      {1.23456, {"BCD with five places", &DC::VariantToBCD, 0, 0, false, csFractionTruncated, ""}},
      {"x",
       {"BCD of a text, ignored", &DC::VariantToBCD, 0, 0, true, csInvalidNumericValue,
        BytesOf<int64_t>(0)}},
      {"True", {"Bool of a word", &DC::VariantToBool, 0, 0, false, csSuccess, "\xFF\xFF"}},
      {0, {"Bool of 0", &DC::VariantToBool, 0, 0, false, csSuccess, std::string(2, '\0')}},
      {"maybe",
       {"Bool of another word, ignored", &DC::VariantToBool, 0, 0, true, csInvalidBooleanValue,
        std::string(2, '\0')}},
  };
  for (const TVariantCase& v : cases) {
    const TCase& c = v.Case;
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    call.DestLen = c.DestLen;
    // Length and scale are both 0 in every row, which sets no limit on a decimal: 12.5 still
    // converts. A length of 0 together with places does limit it, as BooleanToDecimal shows.
    call.DestScale = c.DestScale;
    call.Ignore = c.Ignore;
    Check(c, RunOnVariant(fixture, c.Converter, v.Value, call));
  }
}

TEST(MiscConvertersTest, VariantFloatsMatchPython) {
  const std::vector<std::string> oracle = test::RunPython(
      "import struct\n"
      "print(struct.pack('<f', 0.1).hex(' '))\n"
      "print('%.15g' % (1 / 3))\n");
  ASSERT_EQ(oracle.size(), 2u);
  TConverterFixture fixture;
  TConverterCall call;
  TConverterResult r = RunOnVariant(fixture, &DC::VariantToSingle, 0.1, call);
  EXPECT_EQ(r.Status, csSuccess);
  // Four bytes are the width of a single. Both sides print pairs parted by blanks, so the strings
  // compare directly and a wrong rounding of 0.1 would show in the last digit.
  EXPECT_EQ(Hex(r.Bytes(4)), oracle[0]);

  // A decimal reads the general text of 15 significant digits.
  call.DestSize = sizeof(TBcd);
  r = RunOnVariant(fixture, &DC::VariantToFMTBCD, 1.0 / 3, call);
  EXPECT_EQ(r.Status, csSuccess);
  // 1/3 has no finite decimal form, so the text shows exactly where the digits stop:
  // 0.333333333333333 on both sides.
  EXPECT_EQ(BcdToStr(r.As<TBcd>()), oracle[1]);
}

TEST(MiscConvertersTest, VariantToDecimalFits) {
  struct TFitCase {
    const char* Name;
    Variant Value;
    // DestLen is the total number of digits and includes the places: 4 and 1 leave three digits
    // before the point, so 999.9 is the largest value that fits.
    int DestLen, DestScale;
    bool Ignore;
    TConvertStatus Status;
    const char* Text;  // nullptr: nothing written
  };
  // Too many whole digits and too many places are different errors. 12345.6 needs five whole
  // digits where three fit, so it becomes the largest value with the same sign. 123.45 fits before
  // the point and only loses its last place, which is dropped and not rounded up: 123.4.
  const TFitCase cases[] = {
      {"too many digits", 12345.6, 4, 1, false, csValueOutOfRange, nullptr},
      {"too many digits, ignored", 12345.6, 4, 1, true, csValueOutOfRange, "999.9"},
      {"negative, ignored", -12345.6, 4, 1, true, csValueOutOfRange, "-999.9"},
      {"too many places, ignored: cut", 123.45, 4, 1, true, csInvalidValueScale, "123.4"},
      {"a text that is no number, ignored", "x", 4, 1, true, csInvalidNumericValue, "0"},
  };
  for (const TFitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    call.DestSize = sizeof(TBcd);
    call.DestLen = c.DestLen;
    call.DestScale = c.DestScale;
    call.Ignore = c.Ignore;
    const TConverterResult r = RunOnVariant(fixture, &DC::VariantToFMTBCD, c.Value, call);
    EXPECT_EQ(r.Status, c.Status);
    // The destination may be read as a decimal only when something was written; otherwise the
    // check is that no byte changed.
    if (c.Text == nullptr)
      EXPECT_TRUE(r.Untouched());
    else
      EXPECT_EQ(BcdToStr(r.As<TBcd>()), c.Text);
  }
}

TEST(MiscConvertersTest, VariantToDatesAndTimes) {
  const TDateTime day = EncodeDate(2020, 1, 20);  // day number 737444
  const TDateTime noon = 0.5;
  const TDateTime dayAtNoon = day + noon;
  struct TVariantCase {
    Variant Value;
    TCase Case;
  };
  // The variant counts days with the time of day as a fraction, so 0.5 is 43200000 milliseconds.
  // Date and Time each hold one part and report csDataTruncated when the other is not zero; if
  // ignored, they keep their own part. DateTime counts milliseconds from another first day, which
  // is why DateDelta is added: 1.5 becomes (DateDelta + 1) days and 12 hours. The substitute is 0
  // for Date and DateTime, but 1899-12-30 for a timestamp, which has no zero date.
  const TVariantCase cases[] = {
      {Variant::FromDateTime(day),
       {"Date", &DC::VariantToDate, 0, 0, false, csSuccess, BytesOf<int32_t>(737444)}},
      {Variant::FromDateTime(dayAtNoon),
       {"Date with a time of day", &DC::VariantToDate, 0, 0, false, csDataTruncated, ""}},
      {Variant::FromDateTime(dayAtNoon),
       {"Date with a time of day, ignored", &DC::VariantToDate, 0, 0, true, csDataTruncated,
        BytesOf<int32_t>(737444)}},
      {"no date",
       {"Date of a text that is none, ignored", &DC::VariantToDate, 0, 0, true,
        csInvalidDateTimeValue, BytesOf<int32_t>(0)}},
      {Variant::FromDateTime(noon),
       {"Time", &DC::VariantToTime, 0, 0, false, csSuccess, BytesOf<int32_t>(43200000)}},
      {Variant::FromDateTime(dayAtNoon),
       {"Time with a date", &DC::VariantToTime, 0, 0, false, csDataTruncated, ""}},
      {Variant::FromDateTime(dayAtNoon),
       {"Time with a date, ignored", &DC::VariantToTime, 0, 0, true, csDataTruncated,
        BytesOf<int32_t>(43200000)}},
      {Variant::FromDateTime(1.5),
       {"DateTime", &DC::VariantToDateTime, 0, 0, false, csSuccess,
        BytesOf<double>((DateDelta + 1.0) * MSecsPerDay + 43200000)}},
      {"x",
       {"DateTime of a text, ignored", &DC::VariantToDateTime, 0, 0, true, csInvalidDateTimeValue,
        BytesOf<double>(0)}},
      {Variant::FromDateTime(EncodeDate(2020, 2, 29) + EncodeTime(12, 30, 45, 123)),
       {"SQLTimeStamp", &DC::VariantToSQLTimeStamp, 0, 0, false, csSuccess,
        BytesOf(TSQLTimeStamp{2020, 2, 29, 12, 30, 45, 123})}},
      {"x",
       {"SQLTimeStamp of a text, ignored", &DC::VariantToSQLTimeStamp, 0, 0, true,
        csInvalidDateTimeValue, BytesOf(TSQLTimeStamp{1899, 12, 30, 0, 0, 0, 0})}},
  };
  for (const TVariantCase& v : cases) {
    const TCase& c = v.Case;
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    call.Ignore = c.Ignore;
    Check(c, RunOnVariant(fixture, c.Converter, v.Value, call));
  }
}

TEST(MiscConvertersTest, VariantToText) {
  struct TVariantCase {
    Variant Value;
    TCase Case;
  };
  // Null succeeds and leaves just the terminator, whereas an array is refused with
  // csInvalidDataMapping and gives an empty text only when ignored. UTF-16 is written low byte
  // first: U+0416 appears as 16 04.
  const TVariantCase cases[] = {
      {Variant::Null(),
       {"Null is an empty text", &DC::VariantToAStr, 10, 0, false, csSuccess,
        std::string(1, '\0')}},
      {42, {"a number", &DC::VariantToAStr, 10, 0, false, csSuccess, std::string("42\0", 3)}},
      {"abcdef", {"too long", &DC::VariantToAStr, 3, 0, false, csStringTruncated, ""}},
      {"abcdef",
       {"too long, ignored", &DC::VariantToAStr, 3, 0, true, csStringTruncated,
        std::string("abc\0", 4)}},
      {VarArrayOf({1, 2}),
       {"an array has no text", &DC::VariantToAStr, 10, 0, false, csInvalidDataMapping, ""}},
      {VarArrayOf({1, 2}),
       {"an array has no text, ignored", &DC::VariantToAStr, 10, 0, true, csInvalidDataMapping,
        std::string(1, '\0')}},
      {u"\u0416\u0443\u043a",
       {"UTF-16", &DC::VariantToWStr, 10, 0, false, csSuccess, FromHex("16 04 43 04 3a 04 00 00")}},
  };
  for (const TVariantCase& v : cases) {
    const TCase& c = v.Case;
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    call.DestLen = c.DestLen;
    call.Ignore = c.Ignore;
    Check(c, RunOnVariant(fixture, c.Converter, v.Value, call));
  }
}

// The bytes are those of the variant's own storage, without any conversion, so the stored type
// decides how many there are.
TEST(MiscConvertersTest, VariantRawBytes) {
  const uint8_t kArray[] = {9, 8, 7};
  struct TVariantCase {
    Variant Value;
    TCase Case;
    // Counts the bytes of the value, without the length word and without the zeros that fill a
    // fixed destination: a smallint in 4 bytes leaves 2.
    int WrittenLen;  // DestLen afterwards
  };
  // Texts include their terminator: "AB" has 3 bytes, and 6 in UTF-16. Numbers are stored low byte
  // first, so 258 is 02 01 and its cut form is 02. Currency gives its raw 64-bit integer. Variant
  // arrays and decimals have no such bytes; ignoring the error does not help, and nothing is
  // written.
  const TVariantCase cases[] = {
      {Variant(), {"Empty writes nothing", &DC::VariantToBytes, 4, 0, false, csSuccess, ""}, 0},
      {int16_t{258},
       {"a smallint", &DC::VariantToBytes, 4, 0, false, csSuccess, FromHex("02 01 00 00")},
       2},
      {uint16_t{258},
       {"a word, too long, ignored", &DC::VariantToBytes, 1, 0, true, csBinaryTruncated,
        FromHex("02")},
       1},
      {int32_t{-2},
       {"an integer", &DC::VariantToVarBytes, 10, 0, false, csSuccess,
        FromHex("04 00 fe ff ff ff")},
       4},
      {1.5, {"a double", &DC::VariantToBytes, 8, 0, false, csSuccess, BytesOf(1.5)}, 8},
      {Currency::FromRaw(12345),
       {"currency", &DC::VariantToBytes, 8, 0, false, csSuccess, BytesOf<int64_t>(12345)},
       8},
      {true,
       {"a Boolean: the first byte of -1", &DC::VariantToBytes, 1, 0, false, csSuccess, "\xFF"},
       1},
      {uint8_t{7}, {"a byte", &DC::VariantToBytes, 1, 0, false, csSuccess, "\x07"}, 1},
      {"AB",
       {"ANSI text with its terminator", &DC::VariantToBytes, 3, 0, false, csSuccess,
        std::string("AB\0", 3)},
       3},
      {u"AB",
       {"UTF-16 text with its terminator", &DC::VariantToVarBytes, 10, 0, false, csSuccess,
        FromHex("06 00 41 00 42 00 00 00")},
       6},
      {VarByteArrayOf(kArray, 3),
       {"a byte array", &DC::VariantToBytes, 3, 0, false, csSuccess, FromHex("09 08 07")},
       3},
      {VarArrayOf({1, 2}),
       {"a variant array has no bytes", &DC::VariantToBytes, 8, 0, true, csInvalidDataMapping, ""},
       0},
      {Variant(StrToBcd("1.5")),
       {"a decimal has no bytes", &DC::VariantToBytes, 8, 0, true, csInvalidDataMapping, ""},
       0},
  };
  for (const TVariantCase& v : cases) {
    const TCase& c = v.Case;
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    call.DestLen = c.DestLen;
    call.Ignore = c.Ignore;
    const TConverterResult r = RunOnVariant(fixture, c.Converter, v.Value, call);
    Check(c, r);
    EXPECT_EQ(r.DestLen, v.WrittenLen);
  }
}

TEST(MiscConvertersTest, VariantBytesToHeapAndBlob) {
  TConverterFixture fixture;
  TConverterCall call;
  call.DestInit = BytesOf<void*>(nullptr);
  call.DestSize = sizeof(void*);
  call.DestLen = 10;
  // Skips the first byte of the source. "xyz" with its terminator has 4 bytes, so 3 remain: 79 7a
  // 00 behind the length word 03 00.
  call.SourceOffset = 1;
  TConverterResult r = RunOnVariant(fixture, &DC::VariantToExtVarBytes, "xyz", call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(Hex(std::string(r.As<const char*>(), 5)), "03 00 79 7a 00");

  auto blob = MakeSharedRef<TBlob>();
  // Content from before shows whether the converter replaces the blob or appends to it.
  blob->Write(0, 3, "old");
  call.DestInit = BytesOf(blob.Get());
  // Must go back to 0, or the integer below would lose its first byte as well.
  call.SourceOffset = 0;
  call.DestLen = 0;
  r = RunOnVariant(fixture, &DC::VariantToBlob, int32_t{0x01020304}, call);
  EXPECT_EQ(r.Status, csSuccess);
  // The four bytes of the integer, low byte first, and nothing left of "old".
  EXPECT_EQ(Hex(blob->AsAnsiString()), "04 03 02 01");
  // No bytes: the blob is left as it was.
  r = RunOnVariant(fixture, &DC::VariantToBlob, Variant::Null(), call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(Hex(blob->AsAnsiString()), "04 03 02 01");
}

}  // namespace
}  // namespace vex
