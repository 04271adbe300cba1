// Field values as variants: every slot type in and out, rounding to a
// field's scale, and the four date forms (checked against Python's calendar).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "MemData.h"
#include "MemUtils.h"
#include "RecordStorageSupport.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::TRecBuf;
using test::TTestData;
using test::TTestField;

// One field for each slot type, looked up by name in the tests. The numbers are length and then
// scale: ASTR holds 6 characters, BYTES 4 bytes, VBYTES up to 8, and FLT has no length but a scale
// of 2.
std::vector<TTestField> AllTypes() {
  return {
      {"ASTR", dtAStr, 6},
      {"EXTASTR", dtExtAStr},
      {"WSTR", dtWStr, 4},
      {"EXTWSTR", dtExtWStr},
      {"I8", dtInt8},
      {"I16", dtInt16},
      {"I32", dtInt32},
      {"I64", dtInt64},
      {"U8", dtUInt8},
      {"U16", dtUInt16},
      {"U32", dtUInt32},
      {"U64", dtUInt64},
      {"SGL", dtSingle},
      {"FLT", dtFloat, 0, 2},
      {"CUR", dtCurrency},
      {"BCD", dtBCD},
      {"FMT", dtFMTBCD, 20, 4},
      {"D", dtDate},
      {"T", dtTime},
      {"DT", dtDateTime},
      {"TS", dtSQLTimeStamp},
      {"TSO", dtSQLTimeStampOffset},
      {"B", dtBool},
      {"BYTES", dtBytes, 4},
      {"VBYTES", dtVarBytes, 8},
      {"EVBYTES", dtExtVarBytes},
      {"BLOB", dtBlob},
      {"MEMO", dtMemo},
      {"WMEMO", dtWideMemo},
      {"VAR", dtVariant},
      {"GUID", dtGuid},
      {"EXT", dtExtended},
  };
}

class FieldVariant : public testing::Test {
 protected:
  // Member initializers run before the constructor body, so the comma expression opens Data first
  // and then passes it on to build Rec. This also needs Data to be declared before Rec.
  FieldVariant() : Data(AllTypes()), Rec((Data.Open(), Data)) {}
  // Long strings, blobs and variants live outside the record buffer and are released here, while
  // Data and Rec both still exist.
  ~FieldVariant() override { Data.FreeComplexFields(Rec, true); }

  // Writes the value and reads it back from the same record. The value stays in the record
  // afterwards, so a test can go on to read the field again with other settings.
  Variant RoundTrip(const std::string& field, const Variant& value, bool isDatabaseValue = false) {
    Data.PutFieldAsVariant(Data.F(field), Rec, value, isDatabaseValue);
    Variant back;
    Data.GetFieldAsVariant(Data.F(field), Rec, back);
    return back;
  }

  TTestData Data;
  TRecBuf Rec;
};

TEST_F(FieldVariant, EverySlotTypeInAndOut) {
  // Kind is the variant type expected on reading, which may differ from the one written. A case
  // with no Text checks only the kind and that the field is not null.
  struct TCase {
    const char* Field;
    Variant In;
    TVarType Kind;
    std::string Text;  // the value read back, as text
  };
  TSQLTimeStamp ts;
  ts.Year = 2024;
  ts.Month = 2;
  ts.Day = 29;
  ts.Hour = 13;
  ts.Minute = 5;
  ts.Second = 7;
  ts.Fractions = 250;
  TSQLTimeStampOffset tso = SQLTimeStampToOffset(ts, 3, 30);
  // Several values change on the way. Text is cut to the field length, 0x1FFFFFFFF keeps its low
  // 32 bits as 4294967295, and 0.125 is rounded to 0.13 at scale 2. The date-time 45351.75 splits
  // into day 45351 and time 0.75 in the D and T fields.
  const TCase cases[] = {
      {"ASTR", Variant("abcdefgh"), varString, "abcdef"},
      {"EXTASTR", Variant("heap text"), varString, "heap text"},
      {"WSTR", Variant(u"wxyzq"), varOleStr, "wxyz"},
      {"EXTWSTR", Variant(u"Привет"), varOleStr, "Привет"},
      {"I8", Variant(int32_t{-5}), varShortInt, "-5"},
      {"I16", Variant("-300"), varSmallint, "-300"},
      {"I32", Variant(2.5), varInteger, "2"},
      {"I64", Variant(int64_t{1} << 40), varInt64, "1099511627776"},
      {"U8", Variant(int32_t{200}), varByte, "200"},
      {"U16", Variant(int32_t{65535}), varWord, "65535"},
      {"U32", Variant(int64_t{0x1FFFFFFFFLL}), varLongWord, "4294967295"},
      {"U64", Variant(uint64_t{18446744073709551615ULL}), varUInt64, "18446744073709551615"},
      {"SGL", Variant(1.5), varDouble, "1.5"},
      {"FLT", Variant(0.125), varDouble, "0.13"},
      {"CUR", Variant("12.5"), varDouble, "12.5"},
      {"BCD", Variant(Currency::FromRaw(123456)), varCurrency, "12.3456"},
      {"FMT", Variant("12345678901234.5678"), varFMTBcd, "12345678901234.5678"},
      {"D", Variant::FromDateTime(45351.75), varDate, "45351"},
      {"T", Variant::FromDateTime(45351.75), varDate, "0.75"},
      {"DT", Variant::FromDateTime(45351.75), varDate, "45351.75"},
      {"TS", Variant(ts), varSQLTimeStamp, ""},
      {"TSO", Variant(tso), varSQLTimeStampOffset, ""},
      {"B", Variant(true), varBoolean, "True"},
      {"BYTES", VarByteArrayOf("\x01\x02\x03\x04", 4), varArray | varByte, ""},
      {"VBYTES", VarByteArrayOf("\x05\x06", 2), varArray | varByte, ""},
      {"EVBYTES", VarByteArrayOf("\x07\x08\x09", 3), varArray | varByte, ""},
      {"BLOB", Variant("blob bytes"), varArray | varByte, ""},
      {"MEMO", Variant("memo text"), varUString, "memo text"},
      {"WMEMO", Variant(u"широкий"), varOleStr, "широкий"},
      {"VAR", Variant(int32_t{77}), varInteger, "77"},
      {"GUID", Variant("{11111111-2222-3333-4444-555555555555}"), varString,
       "{11111111-2222-3333-4444-555555555555}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Field);
    const Variant back = RoundTrip(c.Field, c.In);
    EXPECT_EQ(back.VType(), c.Kind);
    if (!c.Text.empty()) {
      // Dates are compared as plain numbers, which avoids any date format. Other values pass
      // through ANSI text, so the Cyrillic cases need a code page that contains their letters.
      const std::string text =
          back.VType() == varDate ? FloatToStr(back.ToDouble()) : AnsiToUtf8(back.ToAnsiString());
      EXPECT_EQ(text, c.Text);
    }
    EXPECT_FALSE(Data.GetNull(Data.F(c.Field), Rec));
  }
  // The time stamps had no text to compare in the loop, so they are compared here as whole
  // records, including the fraction and the offset of 3 hours 30 minutes.
  EXPECT_EQ(VarToSQLTimeStampOffset(RoundTrip("TSO", Variant(tso))), tso);
  EXPECT_EQ(VarToSQLTimeStamp(RoundTrip("TS", Variant(ts))), ts);
  const Variant bytes = RoundTrip("VBYTES", VarByteArrayOf("\x05\x06", 2));
  EXPECT_EQ(bytes.ElementCount(), 2u);
  EXPECT_EQ(std::memcmp(bytes.Data(), "\x05\x06", 2), 0);
  // Text written to a binary blob comes back as a byte array, so its bytes are turned into a
  // string again for the comparison.
  const Variant blob = RoundTrip("BLOB", Variant("blob bytes"));
  EXPECT_EQ(std::string(static_cast<const char*>(blob.Data()), blob.ElementCount()), "blob bytes");

  // Null and unassigned values make the field null.
  for (const char* field : {"I32", "EXTASTR", "MEMO"}) {
    SCOPED_TRACE(field);
    EXPECT_TRUE(RoundTrip(field, Variant::Null()).IsNull());
    EXPECT_TRUE(Data.GetNull(Data.F(field), Rec));
    // A value is stored between the two null checks, so the second one cannot pass on the null
    // left by the first.
    RoundTrip(field, Variant(int32_t{1}));
    EXPECT_TRUE(RoundTrip(field, Variant()).IsNull());
  }
}

TEST_F(FieldVariant, ConversionsThatAreRefused) {
  // Only the start of the message is compared, so callers can give just the part that does not
  // vary.
  auto expectMessage = [](auto action, const std::string& message) {
    try {
      action();
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().substr(0, message.size()), message);
    }
  };
  // The extended type has no variant form.
  std::memset(static_cast<char*>(Rec.Get()) + Data.F("EXT")->Offset(), 0, 10);
  // The field must count as filled, because a null field would be answered before the conversion
  // is reached.
  Data.SetNull(Data.F("EXT"), Rec, false);
  Variant v;
  expectMessage([&] { Data.GetFieldAsVariant(Data.F("EXT"), Rec, v); }, "Cannot convert type 17");
  // 64-bit fields take text as a 32-bit number only.
  EXPECT_THROW(RoundTrip("I64", Variant("5000000000")), EConvertError);
  // 5000000000 is above the 32-bit limit of 2147483647. It is accepted as a 64-bit variant, though
  // the same number was refused as text.
  EXPECT_EQ(RoundTrip("I64", Variant(int64_t{5000000000})).ToInt64(), 5000000000);
  EXPECT_EQ(RoundTrip("I64", Variant("-7")).ToInt64(), -7);
  // Unsigned 64-bit fields take only that kind or text.
  expectMessage([&] { RoundTrip("U64", Variant(int32_t{5})); }, "Cannot convert type");
  EXPECT_EQ(RoundTrip("U64", Variant("42")).ToUInt64(), 42u);
  expectMessage([&] { RoundTrip("I32", Variant(true)); }, "Cannot convert type");
  // Byte arrays must fit.
  expectMessage([&] { RoundTrip("BYTES", VarByteArrayOf("12345", 5)); }, "Invalid data size");
  // The four characters would fit the 4-byte field exactly; they are refused because the value is
  // text and not a byte array.
  expectMessage([&] { RoundTrip("BYTES", Variant("1234")); }, "Invalid VType");
  // A variable-length field remembers how many bytes it got: 5 of at most 8 read back as 5, while
  // 9 are too many.
  const Variant five = RoundTrip("VBYTES", VarByteArrayOf("12345", 5));
  EXPECT_EQ(five.ElementCount(), 5u);
  expectMessage([&] { RoundTrip("VBYTES", VarByteArrayOf("123456789", 9)); }, "Invalid data size");
}

TEST_F(FieldVariant, FloatsAreRoundedToTheScaleUnlessFromTheDatabase) {
  struct TCase {
    Variant In;
    bool IsDatabaseValue;
    double Stored;
  };
  // 0.125 is exact in binary, so at two digits it is a true tie, and ties go away from zero in
  // both signs. Values flagged as coming from the database keep their third digit, also when they
  // arrive as text.
  const TCase cases[] = {
      {Variant(0.125), false, 0.13},   {Variant(-0.125), false, -0.13},
      {Variant(0.125), true, 0.125},   {Variant(-0.125), true, -0.125},
      {Variant(0.5), false, 0.5},      {Variant("0.125"), false, 0.13},
      {Variant("0.125"), true, 0.125}, {Variant(int32_t{3}), false, 3.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.In.ToAnsiString() + (c.IsDatabaseValue ? " from the database" : ""));
    EXPECT_EQ(RoundTrip("FLT", c.In, c.IsDatabaseValue).ToDouble(), c.Stored);
  }
}

TEST_F(FieldVariant, TextTrimmingAndEmptyGuid) {
  RoundTrip("ASTR", Variant("ab \t"));
  Variant v;
  Data.GetFieldAsVariant(Data.F("ASTR"), Rec, v);
  EXPECT_EQ(v.ToAnsiString(), "ab \t");
  // Trimming happens on reading: the stored text is not written again, yet the same record now
  // gives "ab" without the blank and the tab.
  Data.SetTrimVarChar(true);
  Data.GetFieldAsVariant(Data.F("ASTR"), Rec, v);
  EXPECT_EQ(v.ToAnsiString(), "ab");
  RoundTrip("WSTR", Variant(u"w  "));
  Data.GetFieldAsVariant(Data.F("WSTR"), Rec, v);
  // With trimming on, the wide field answers varUString; without it the kind is varOleStr, as in
  // EverySlotTypeInAndOut.
  EXPECT_EQ(v.VType(), varUString);
  EXPECT_EQ(v.ToUnicodeString(), u"w");
  RoundTrip("GUID", Variant(""));
  Data.GetFieldAsVariant(Data.F("GUID"), Rec, v);
  EXPECT_EQ(v.ToAnsiString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST_F(FieldVariant, BlobsReadTheirRollbackCopyWhenAsked) {
  RoundTrip("MEMO", Variant("first"));
  TBlob* blob = Data.GetBlob(Data.F("MEMO"), Rec);
  // Committing makes "first" the settled content, so the next write keeps it as the rollback copy
  // instead of discarding it.
  blob->Commit();
  RoundTrip("MEMO", Variant("second"));
  Variant v;
  Data.GetFieldAsVariant(Data.F("MEMO"), Rec, v, true);
  EXPECT_EQ(v.ToAnsiString(), "first");
  // The request for the old content holds for that one read. If the blob stayed switched to its
  // rollback copy, the plain read below would give "first" again.
  EXPECT_FALSE(blob->UseRollback());
  Data.GetFieldAsVariant(Data.F("MEMO"), Rec, v);
  EXPECT_EQ(v.ToAnsiString(), "second");
}

TEST_F(FieldVariant, DateTimeIsReadRoundedToWholeMilliseconds) {
  // The excess over noon is 0.0000001 of a day, or 8.64 ms. Rounding gives 9 ms, where cutting off
  // would give 8.
  const double value = 0.5000001;
  // The raw number is copied straight into the slot so that no conversion on writing can round it
  // first. The null mark is not touched by the copy and has to be cleared separately.
  std::memcpy(static_cast<char*>(Rec.Get()) + Data.F("DT")->Offset(), &value, 8);
  Data.SetNull(Data.F("DT"), Rec, false);
  Variant v;
  Data.GetFieldAsVariant(Data.F("DT"), Rec, v);
  EXPECT_EQ(v.VType(), varDate);
  EXPECT_DOUBLE_EQ(v.ToDateTime(), 0.5 + 9.0 / 86400000.0);
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", v.ToDateTime()), "12:00:00.009");
}

TEST(FieldValues, RoundToScale) {
  struct TCase {
    int Scale;
    double Value;
    double Result;
  };
  // A scale of zero or below leaves the value alone. At scale 3, 2.0625 is a tie and goes up to
  // 2.063; at scale 1, 0.04 falls to 0. Very small and very large values must come back unchanged.
  const TCase cases[] = {
      {2, 0.125, 0.13},     {2, -0.125, -0.13},
      {2, 0.5, 0.5},        {0, 0.125, 0.125},
      {-1, 0.125, 0.125},   {3, 2.0625, 2.063},
      {1, 0.04, 0.0},       {2, 0.0, 0.0},
      {2, 5e-324, 5e-324},  {2, 1125899906842624.5, 1125899906842624.5},  // 2^50 + 0.5: left alone
      {4, 2.71828, 2.7183}, {20, 0.1, 0.1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Scale << " " << c.Value);
    // The comparison is exact, so the result must be the very number the decimal literal stands
    // for and not merely a close one.
    EXPECT_EQ(TData::RoundToScale(c.Scale, c.Value), c.Result);
  }
}

// Day numbers and milliseconds since 0001-01-01 against Python's proleptic
// calendar (date.toordinal counts 0001-01-01 as day 1 too).
TEST(FieldValues, DateFormsAgreeWithPythonsCalendar) {
  // Python prints the day number, the milliseconds of the day, their combined total and the
  // calendar parts. The samples include the day on which TDateTime is zero, 1899-12-30, and the
  // first and last days of the calendar.
  const std::vector<std::string> lines = test::RunPython(
      "from datetime import datetime\n"
      "for s in ['1899-12-30 00:00:00.000', '2024-02-29 18:30:15.250', '0001-01-01 00:00:00.001',"
      " '1600-03-01 12:00:00.000', '9999-12-31 23:59:59.999']:\n"
      "  d = datetime.strptime(s, '%Y-%m-%d %H:%M:%S.%f')\n"
      "  ms = ((d.hour * 60 + d.minute) * 60 + d.second) * 1000 + d.microsecond // 1000\n"
      "  print(d.toordinal(), ms, d.toordinal() * 86400000 + ms,"
      " d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond // 1000)\n");
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    long long day, ms, total;
    int y, mo, d, h, mi, s, z;
    // All ten numbers must be read before any is used, since the variables have no initial values.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %lld %d %d %d %d %d %d %d", &day, &ms, &total,
                          &y, &mo, &d, &h, &mi, &s, &z),
              10);
    const TDateTime value = MakeDateTime(y, mo, d, h, mi, s, z);
    int32_t dayNo = 0, msecs = 0;
    double all = 0;
    TDateTime copy = 0;
    // One value is read in four forms, and each target has the type its form needs: 32-bit
    // integers for day and time, doubles for total milliseconds and date-time. For 0001-01-01
    // 00:00:00.001 they give day 1, 1 ms and a total of 86400001.
    TData::GetDateFromBuf(&value, &dayNo, false, dfDate);
    TData::GetDateFromBuf(&value, &msecs, false, dfTime);
    TData::GetDateFromBuf(&value, &all, false, dfMSecs);
    TData::GetDateFromBuf(&value, &copy, false, dfDateTime);
    EXPECT_EQ(dayNo, day);
    EXPECT_EQ(msecs, ms);
    EXPECT_EQ(all, static_cast<double>(total));
    EXPECT_EQ(copy, value);

    TDateTime back = -1;
    TData::PutDateToBuf(&back, &all, false, dfMSecs);
    // The way back from milliseconds goes through a division, so the results are compared as text
    // down to the millisecond and not bit by bit.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", back),
              FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value));
    TData::PutDateToBuf(&back, &dayNo, false, dfDate);
    // 693594 is the day number of 1899-12-30, so subtracting it turns a count from year 1 into a
    // TDateTime, with no time part.
    EXPECT_EQ(back, static_cast<double>(day - 693594));
    TData::PutDateToBuf(&back, &msecs, false, dfTime);
    EXPECT_DOUBLE_EQ(back, static_cast<double>(ms) / 86400000.0);
    TData::PutDateToBuf(&back, &copy, false, dfDateTime);
    EXPECT_EQ(back, value);
  }
}

TEST(FieldValues, InvalidDateFormsAreRefused) {
  TDateTime out = 0;
  // Day numbers start at 1 for 0001-01-01, so 0 names no date. The millisecond total includes that
  // day number, which makes a total of 0 invalid as well.
  const int32_t zeroDay = 0;
  try {
    TData::PutDateToBuf(&out, &zeroDay, false, dfDate);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'0.0' is not a valid timestamp");
  }
  const int32_t negative = -1;
  EXPECT_THROW(TData::PutDateToBuf(&out, &negative, false, dfTime), EConvertError);
  const double zeroMSecs = 0;
  EXPECT_THROW(TData::PutDateToBuf(&out, &zeroMSecs, false, dfMSecs), EConvertError);
  const double early = 1.4;  // rounds to 1 ms: day 0
  EXPECT_THROW(TData::PutDateToBuf(&out, &early, false, dfMSecs), EConvertError);
}

}  // namespace
}  // namespace vex
