// The string parsing converters: text of the four storage forms into
// integers, floats, decimals, Booleans, dates and times. Every case runs
// through all four source forms, which must agree.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "CRDataConverters.h"
#include "CodePages.h"
#include "ConverterTestSupport.h"
#include "ConverterTextSource.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::BytesOf;
using test::TConverterCall;
using test::TConverterFixture;
using test::TConverterResult;
using test::TTextSource;

// The four members of one destination, by source form.
struct TFamily {
  const char* Name;
  // Indexed together with test::kTextForms and test::kTextFormNames, so the order of the members
  // must match theirs. In another order a converter would be handed a source of the wrong form.
  TConvertProcedure ByForm[4];
};

// Builds the four converter names by pasting: Int8 gives AStrToInt8, ExtAStrToInt8, WStrToInt8 and
// ExtWStrToInt8. A destination that lacks one of the four forms does not compile.
#define VEX_PARSE_FAMILY(Dst)                                                                      \
  TFamily {                                                                                        \
#Dst, {                                                                                        \
      TDataConverters::AStrTo##Dst, TDataConverters::ExtAStrTo##Dst, TDataConverters::WStrTo##Dst, \
          TDataConverters::ExtWStrTo##Dst                                                          \
    }                                                                                              \
  }

// The constants carry the name of the destination, so that a table row reads as text into type.
// They live as long as the program, which the reference in TParseCase relies on.
const TFamily Int8 = VEX_PARSE_FAMILY(Int8);
const TFamily UInt8 = VEX_PARSE_FAMILY(UInt8);
const TFamily Int16 = VEX_PARSE_FAMILY(Int16);
const TFamily UInt16 = VEX_PARSE_FAMILY(UInt16);
const TFamily Int32 = VEX_PARSE_FAMILY(Int32);
const TFamily UInt32 = VEX_PARSE_FAMILY(UInt32);
const TFamily Int64 = VEX_PARSE_FAMILY(Int64);
const TFamily UInt64 = VEX_PARSE_FAMILY(UInt64);
const TFamily Single = VEX_PARSE_FAMILY(Single);
const TFamily Float = VEX_PARSE_FAMILY(Float);
const TFamily Extended = VEX_PARSE_FAMILY(Extended);
const TFamily BCD = VEX_PARSE_FAMILY(BCD);
const TFamily FMTBCD = VEX_PARSE_FAMILY(FMTBCD);
const TFamily Bool = VEX_PARSE_FAMILY(Bool);
const TFamily Date = VEX_PARSE_FAMILY(Date);
const TFamily Time = VEX_PARSE_FAMILY(Time);
const TFamily DateTime = VEX_PARSE_FAMILY(DateTime);
const TFamily SQLTimeStamp = VEX_PARSE_FAMILY(SQLTimeStamp);

#undef VEX_PARSE_FAMILY

struct TParseCase {
  const char* Name;
  // A reference and not a copy, so a row should name one of the constants above, which outlive
  // every table.
  const TFamily& Family;
  // Check makes both the ANSI and the UTF-16 source from this one text, so the forms cannot drift
  // apart.
  std::string Text;  // UTF-8
  // False asks for a refusal, true for a substitute beside the same status.
  bool Ignore;
  TConvertStatus Status;
  // The full image of the destination. Its length also sets the size of the buffer, so it has to
  // be exactly as wide as the destination type.
  std::string Written;  // empty: untouched
  // The precision of a decimal. Left at 0 together with DestScale it sets no limit, and -0.5
  // converts; the rows for other types do not set it.
  int DestLen = 0;
  int DestScale = 0;
  // A date or time pattern. When it is empty, the parse follows the process settings.
  std::string Format = "";
};

// Runs the case through the four source forms; the destination is as large
// as the expected bytes (16 when nothing may be written), so a converter
// writing more than its width is a sanitizer report.
void Check(const TParseCase& c) {
  for (size_t f = 0; f < 4; ++f) {
    SCOPED_TRACE(std::string(c.Name) + " from " + test::kTextFormNames[f]);
    TConverterFixture fixture;
    // Built on the fixture's heap and therefore declared after the fixture: locals are destroyed
    // in reverse order, so the source goes while its heap still exists. It also has to outlive the
    // run, since the call holds only the bytes of the storage form.
    const TTextSource source(fixture.Heap, test::kTextForms[f], Utf8ToAnsi(c.Text),
                             Utf8ToUtf16(c.Text));
    TConverterCall call;
    call.Source = source.Bytes();
    call.SourceOffset = 3;  // neither read nor changed
    // An arbitrary mark that the last check wants back; it does not describe the length of the
    // text.
    call.SourceLen = 77;
    call.Ignore = c.Ignore;
    call.DestLen = c.DestLen;
    call.DestScale = c.DestScale;
    call.Format = c.Format;
    call.DestSize = c.Written.empty() ? 16 : c.Written.size();
    const TConverterResult r = fixture.Run(c.Family.ByForm[f], call);
    EXPECT_EQ(r.Status, c.Status);
    // Emptiness alone means that nothing was written. An expected zero still has its bytes, such
    // as four of them for Int32, and takes the other branch.
    if (c.Written.empty())
      EXPECT_TRUE(r.Untouched()) << test::Hex(r.Dest);
    else
      EXPECT_EQ(test::Hex(r.Dest), test::Hex(c.Written));
    EXPECT_EQ(r.SourceLen, 77);
  }
}

// Three kinds of failure are told apart: text that is no number, a fraction that would be lost,
// and a value outside the range. When a text has both of the last two, the range wins: 300.5 into
// UInt8 reports csValueOutOfRange and leaves 255.
TEST(StringParseConvertersTest, Integers) {
  // Up to 32 bits a value is clamped to the nearer bound, but only if it fits into 64 bits first:
  // 300 into Int8 gives 127, while 1E30 gives 0. The 64-bit types are not clamped at all;
  // 9223372036854775808 into Int64 and 2E19 into UInt64 both leave 0. Fractions are cut toward
  // zero, so -12.7 becomes -12. Their largest values are written out digit by digit because a
  // double could not hold them exactly.
  const TParseCase cases[] = {
      {"blanks around", Int8, " \t42 ", false, csSuccess, BytesOf<int8_t>(42)},
      {"blanks around, 32 bits", UInt32, " 42\r\n", false, csSuccess, BytesOf<uint32_t>(42)},
      {"300 refused", Int8, "300", false, csValueOutOfRange, ""},
      {"300 clamped", Int8, "300", true, csValueOutOfRange, BytesOf<int8_t>(127)},
      {"-300 clamped", Int8, "-300", true, csValueOutOfRange, BytesOf<int8_t>(-128)},
      {"-1 unsigned", UInt8, "-1", true, csValueOutOfRange, BytesOf<uint8_t>(0)},
      {"fraction refused", Int32, "12.7", false, csFractionTruncated, ""},
      {"fraction cut", Int32, "12.7", true, csFractionTruncated, BytesOf<int32_t>(12)},
      {"negative fraction cut toward zero", Int16, "-12.7", true, csFractionTruncated,
       BytesOf<int16_t>(-12)},
      {"fraction and range: the worse status", UInt8, "300.5", true, csValueOutOfRange,
       BytesOf<uint8_t>(255)},
      {"exponent", Int16, "1E3", false, csSuccess, BytesOf<int16_t>(1000)},
      {"dollar hex", Int16, "$FF", false, csSuccess, BytesOf<int16_t>(255)},
      {"0x hex", UInt16, "0x1F", false, csSuccess, BytesOf<uint16_t>(31)},
      {"beyond 64 bits before the fit", Int8, "1E30", true, csValueOutOfRange, BytesOf<int8_t>(0)},
      {"letters", Int32, "12a", false, csInvalidIntegerValue, ""},
      {"letters substituted", Int32, "abc", true, csInvalidIntegerValue, BytesOf<int32_t>(0)},
      {"empty", UInt32, "", true, csInvalidIntegerValue, BytesOf<uint32_t>(0)},
      {"32-bit limit", Int32, "-2147483648", false, csSuccess, BytesOf<int32_t>(INT32_MIN)},
      {"unsigned 32-bit limit", UInt32, "4294967295", false, csSuccess,
       BytesOf<uint32_t>(UINT32_MAX)},
      {"64-bit limit", Int64, "9223372036854775807", false, csSuccess, BytesOf<int64_t>(INT64_MAX)},
      {"64-bit minimum", Int64, "-9223372036854775808", false, csSuccess,
       BytesOf<int64_t>(INT64_MIN)},
      {"just beyond 64 bits", Int64, "9223372036854775808", true, csValueOutOfRange,
       BytesOf<int64_t>(0)},
      {"64-bit fraction refused", Int64, "-5.5", false, csFractionTruncated, ""},
      {"64-bit fraction cut", Int64, "-5.5", true, csFractionTruncated, BytesOf<int64_t>(-5)},
      {"64-bit through the float parse", Int64, "-2.5E15", false, csSuccess,
       BytesOf<int64_t>(-2500000000000000)},
      {"unsigned 64 through the float parse", UInt64, "1.5E19", false, csSuccess,
       BytesOf<uint64_t>(15000000000000000000u)},
      {"unsigned 64 limit", UInt64, "18446744073709551615", false, csSuccess,
       BytesOf<uint64_t>(UINT64_MAX)},
      {"unsigned 64 hex", UInt64, "$FFFFFFFFFFFFFFFF", false, csSuccess,
       BytesOf<uint64_t>(UINT64_MAX)},
      {"unsigned 64 of -1", UInt64, "-1", false, csValueOutOfRange, ""},
      {"unsigned 64 of -1 substituted", UInt64, "-1", true, csValueOutOfRange,
       BytesOf<uint64_t>(0)},
      {"unsigned 64 beyond", UInt64, "2E19", true, csValueOutOfRange, BytesOf<uint64_t>(0)},
      {"unsigned 64 fraction", UInt64, "7.25", true, csFractionTruncated, BytesOf<uint64_t>(7)},
      {"unsigned 64 letters", UInt64, "x", false, csInvalidIntegerValue, ""},
  };
  for (const TParseCase& c : cases) Check(c);
}

// Floats against Python: the double and single of the decimal text.
TEST(StringParseConvertersTest, FloatsAgreeWithPython) {
  // The texts sit at the edges of both formats: 4.9E-324 is the smallest double above zero,
  // 2.2250738585072014E-308 the smallest normal one, and 1.17549435E-38 the smallest normal
  // single. 123456789012345678 has more digits than a double can keep, so it tests rounding. For
  // "-0" the sign bit has to survive, which a comparison of bytes sees and one of values would
  // not.
  const std::vector<std::string> texts = {"3.14159",
                                          "-2.5E-3",
                                          "1E308",
                                          "6.02214076E23",
                                          "0.1",
                                          " 7 ",
                                          "-0",
                                          "1.17549435E-38",
                                          "123456789012345678",
                                          "4.9E-324",
                                          "2.2250738585072014E-308"};
  // The script prints one line for each text: 16 digits for the double, a blank, then 8 digits for
  // the single or a dash. struct.pack raises an error for a finite value too large for a single,
  // hence the test against 3.4e38.
  std::string script = "import struct\n";
  for (const std::string& t : texts)
    script += "x = float('" + t +
              "')\nprint(struct.pack('<d', x).hex(), "
              "struct.pack('<f', x).hex() if abs(x) < 3.4e38 else '-')\n";
  const std::vector<std::string> lines = test::RunPython(script);
  // The loop below indexes lines by the position of the text, so a missing line has to end the
  // test here.
  ASSERT_EQ(lines.size(), texts.size());
  // The digits come without blanks in this script, so the pairs follow each other directly.
  auto unhex = [](const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string doubleHex = lines[i].substr(0, 16);
    // Position 17 is just past the 16 digits of the double and the blank.
    const std::string singleHex = lines[i].substr(17);
    Check({texts[i].c_str(), Float, texts[i], false, csSuccess, unhex(doubleHex)});
    // Only 1E308 has a dash and skips the single. A value too small for a single is no error:
    // 4.9E-324 is expected to succeed with the zero that Python gives.
    if (singleHex != "-")
      Check({texts[i].c_str(), Single, texts[i], false, csSuccess, unhex(singleHex)});
  }
}

TEST(StringParseConvertersTest, FloatRangesAndFailures) {
  // The suffix matters: 0.1 as a double would carry fewer correct bits than the extended result.
  // The expected bytes are cut to 10 because a long double may take more room in memory than its
  // value does.
  const long double tenth = 0.1L;
  // The range of a single ends at 3.4E38 here, slightly below the type's real maximum, and
  // clamping goes to that same bound with the sign kept. Floats do not take hexadecimal text
  // although integers do, and "nan" counts as letters. Extended accepts 1E400, which lies beyond
  // the range of a double.
  const TParseCase cases[] = {
      {"single bound", Single, "3.4E38", false, csSuccess, BytesOf(3.4E38f)},
      {"beyond the single bound", Single, "5E38", false, csValueOutOfRange, ""},
      {"beyond the single bound clamped", Single, "5E38", true, csValueOutOfRange,
       BytesOf(3.4E38f)},
      {"below the single bound clamped", Single, "-5E38", true, csValueOutOfRange,
       BytesOf(-3.4E38f)},
      {"single letters", Single, "one", true, csInvalidNumericValue, BytesOf(0.0f)},
      {"double letters", Float, "1.5x", false, csInvalidNumericValue, ""},
      {"double hex rejected", Float, "0x10", true, csInvalidNumericValue, BytesOf(0.0)},
      {"extended", Extended, "0.1", false, csSuccess, BytesOf(tenth).substr(0, 10)},
      {"extended beyond the double range", Extended, "1E400", false, csSuccess,
       BytesOf(1E400L).substr(0, 10)},
      {"extended letters", Extended, "nan", true, csInvalidNumericValue, std::string(10, '\0')},
  };
  for (const TParseCase& c : cases) Check(c);
}

// The parse reads the extended range; beyond the double's a value is out of
// range, clamped to the largest double with its sign.
TEST(StringParseConvertersTest, FloatBeyondDoubleRange) {
  // The same text succeeds into Extended, so it is the step down to a double, whose maximum is
  // about 1.8E308, that sets this status.
  Check({"refused", Float, "1E400", false, csValueOutOfRange, ""});
  Check({"clamped", Float, "1E400", true, csValueOutOfRange, BytesOf(DBL_MAX)});
  Check({"clamped below", Float, "-2E310", true, csValueOutOfRange, BytesOf(-DBL_MAX)});
}

TEST(StringParseConvertersTest, DecimalSeparatorOfTheSettings) {
  // The separator belongs to the whole process and the other tests write their numbers with a
  // point, so the change has to end with this test. The scope object therefore comes before the
  // change.
  TFormatSettingsScope restore;
  FormatSettings().DecimalSeparator = ',';
  Check({"comma", Float, "1,5", false, csSuccess, BytesOf(1.5)});
  // The setting replaces the point and does not add a second separator: "1.5" is now text that is
  // no number.
  Check({"point refused", Float, "1.5", false, csInvalidNumericValue, ""});
  Check({"comma into an integer", Int32, "-7,25", true, csFractionTruncated, BytesOf<int32_t>(-7)});
  // StrToBcd reads the same setting, so the expected value is built after the change and written
  // with a comma.
  TBcd expected = StrToBcd("1,25");
  Check({"comma into a decimal", FMTBCD, "1,25", false, csSuccess, BytesOf(expected)});
}

// BCD storage is the value times 10000, checked against Python's decimal.
TEST(StringParseConvertersTest, BCD) {
  // Values with at most four places, which the storage holds without loss: -123.4567 is kept as
  // -1234567. The two long ones are the largest whole numbers that the type takes.
  const std::vector<std::string> exact = {
      "0", "1.5", "-123.4567", "922337203685477", "-922337203685477", "0.0001", "  42  "};
  std::string script = "from decimal import Decimal\n";
  // Decimal multiplies exactly. Going through a Python float could change the last digits of the
  // 15-digit values and make the expected numbers wrong.
  for (const std::string& t : exact) script += "print(int(Decimal('" + t + "'.strip()) * 10000))\n";
  const std::vector<std::string> lines = test::RunPython(script);
  ASSERT_EQ(lines.size(), exact.size());
  for (size_t i = 0; i < exact.size(); ++i)
    Check({exact[i].c_str(), BCD, exact[i], false, csSuccess,
           BytesOf<int64_t>(std::stoll(lines[i]))});

  // The bound is a whole number, 9223372036854770000 when scaled, and thus lies a little below
  // INT64_MAX. Clamped values stop here and not at the end of the 64-bit range.
  const int64_t limit = 922337203685477 * 10000LL;
  // A fifth place cannot be stored at all and gives csFractionTruncated, whereas places that could
  // be stored but exceed the scale give csInvalidValueScale. With scale 2, -1.2345 is cut to -1.23
  // and stored as -12300. The last two rows with numbers in them also show that a comma is refused
  // under the default settings.
  const TParseCase cases[] = {
      {"five places refused", BCD, "1.23456", false, csFractionTruncated, ""},
      {"five places cut", BCD, "1.23456", true, csFractionTruncated, BytesOf<int64_t>(12345)},
      {"beyond the limit", BCD, "1E15", false, csValueOutOfRange, ""},
      {"beyond the limit clamped", BCD, "-1E15", true, csValueOutOfRange, BytesOf<int64_t>(-limit)},
      {"scale 2 refused", BCD, "1.2345", false, csInvalidValueScale, "", 10, 2},
      {"scale 2 cut", BCD, "-1.2345", true, csInvalidValueScale, BytesOf<int64_t>(-12300), 10, 2},
      {"whole number fits scale 0", BCD, "17", false, csSuccess, BytesOf<int64_t>(170000), 10, 0},
      {"letters refused", BCD, "1,5", false, csInvalidNumericValue, ""},
      {"letters give 0", BCD, "abc", true, csInvalidNumericValue, BytesOf<int64_t>(0)},
  };
  for (const TParseCase& c : cases) Check(c);
}

TEST(StringParseConvertersTest, FMTBCD) {
  // The comparison is made on the bytes of the structure, so a zero with another precision or
  // number of places would fail although it is the same number.
  TBcd zero{};
  zero.Precision = 8;
  zero.SignSpecialPlaces = 2;
  // The first row has 29 digits, far more than a double keeps, so a detour through a float would
  // change the result. In the rows with precision 4 and scale 1, three digits may stand before the
  // point: 12345.6 becomes 999.9, and 123.45 loses only its last place.
  const TParseCase cases[] = {
      {"many digits, no float step", FMTBCD, "12345678901234567890.123456789", false, csSuccess,
       BytesOf(StrToBcd("12345678901234567890.123456789")), 32, 10},
      {"no precision given", FMTBCD, "-0.5", false, csSuccess, BytesOf(StrToBcd("-0.5"))},
      {"precision exceeded", FMTBCD, "12345.6", true, csValueOutOfRange, BytesOf(StrToBcd("999.9")),
       4, 1},
      {"scale exceeded", FMTBCD, "123.45", true, csInvalidValueScale, BytesOf(StrToBcd("123.4")), 4,
       1},
      {"scale exceeded refused", FMTBCD, "123.45", false, csInvalidValueScale, "", 4, 1},
      {"letters refused", FMTBCD, "1.2.3", false, csInvalidNumericValue, ""},
      {"letters give zero", FMTBCD, "abc", true, csInvalidNumericValue, BytesOf(zero), 10, 2},
  };
  for (const TParseCase& c : cases) Check(c);
}

TEST(StringParseConvertersTest, Booleans) {
  // Words are read without regard to case or to blanks around them. Otherwise any number other
  // than zero is true, and -0.5 shows that it is not cut to a whole number first. True is stored
  // as -1 in 16 bits, not as 1.
  const TParseCase cases[] = {
      {"TRUE", Bool, "TRUE", false, csSuccess, BytesOf<int16_t>(-1)},
      {"false", Bool, " false ", false, csSuccess, BytesOf<int16_t>(0)},
      {"7", Bool, "7", false, csSuccess, BytesOf<int16_t>(-1)},
      {"0", Bool, "0", false, csSuccess, BytesOf<int16_t>(0)},
      {"-0.5", Bool, "-0.5", false, csSuccess, BytesOf<int16_t>(-1)},
      {"yes", Bool, "yes", false, csInvalidBooleanValue, ""},
      {"yes substituted", Bool, "yes", true, csInvalidBooleanValue, BytesOf<int16_t>(0)},
  };
  for (const TParseCase& c : cases) Check(c);
}

TEST(StringParseConvertersTest, DatesAndTimes) {
  // The substitute for a date-time that cannot be read: DateDelta days in milliseconds, the day
  // 1899-12-30, and not a plain 0 as VariantToDateTime leaves.
  const double zeroDateTime = DateDelta * 86400000.0;
  const int32_t day20200120 = DayNumber(2020, 1, 20);
  // Milliseconds of the day number plus those of the time: 10 hours are 36000000 and 30 minutes
  // are 1800000, together 37800000.
  const double at1030 = day20200120 * 86400000.0 + 37800000;
  TSQLTimeStamp stamp;
  stamp.Year = 2020;
  stamp.Month = 1;
  stamp.Day = 20;
  stamp.Hour = 10;
  stamp.Minute = 30;
  // The same substitute day as zeroDateTime, spelled out in the fields of a timestamp.
  TSQLTimeStamp zeroStamp;
  zeroStamp.Year = 1899;
  zeroStamp.Month = 12;
  zeroStamp.Day = 30;
  // The two halves of a date-time text are lost differently. A Date reports csDataTruncated for a
  // time of day, yet writes the day even without Ignore; a Time drops the date and reports
  // success. 12:34:56 is 43200000 + 2040000 + 56000 = 45296000 milliseconds. An hour of 25 or a
  // month of 13 is refused and not carried over, and so is a text whose order does not match its
  // pattern.
  const TParseCase cases[] = {
      {"date", Date, "2020-01-20", false, csSuccess, BytesOf<int32_t>(737444), 0, 0, "yyyy-mm-dd"},
      {"date with blanks", Date, "  2020-01-20\t", false, csSuccess, BytesOf<int32_t>(737444), 0, 0,
       "yyyy-mm-dd"},
      {"date in the default format", Date, "2020-01-20", false, csSuccess,
       BytesOf<int32_t>(737444)},
      {"date with dots", Date, "20.01.2020", false, csSuccess, BytesOf<int32_t>(737444), 0, 0,
       "dd.mm.yyyy"},
      // The day is written although the time of day is lost.
      {"date with a time", Date, "2020-01-20 10:30", false, csDataTruncated,
       BytesOf<int32_t>(737444), 0, 0, "yyyy-mm-dd"},
      {"no date", Date, "nonsense", false, csInvalidDateTimeValue, "", 0, 0, "yyyy-mm-dd"},
      {"no date substituted", Date, "nonsense", true, csInvalidDateTimeValue,
       BytesOf<int32_t>(DateDelta), 0, 0, "yyyy-mm-dd"},
      {"time", Time, "12:34:56", false, csSuccess, BytesOf<int32_t>(45296000), 0, 0, "hh:nn:ss"},
      {"time in the default format", Time, " 12:34:56 ", false, csSuccess,
       BytesOf<int32_t>(45296000)},
      {"time with a date dropped", Time, "2020-01-20 12:34:56", false, csSuccess,
       BytesOf<int32_t>(45296000)},
      {"no time", Time, "25:00", false, csInvalidDateTimeValue, "", 0, 0, "hh:nn"},
      {"no time substituted", Time, "25:00", true, csInvalidDateTimeValue, BytesOf<int32_t>(0), 0,
       0, "hh:nn"},
      {"date-time", DateTime, "20.01.2020 10:30", false, csSuccess, BytesOf(at1030), 0, 0,
       "dd.mm.yyyy hh:nn"},
      {"date-time in the default format", DateTime, "2020-01-20 10:30:00", false, csSuccess,
       BytesOf(at1030)},
      {"no date-time", DateTime, "20.01.2020", false, csInvalidDateTimeValue, "", 0, 0,
       "yyyy-mm-dd"},
      {"no date-time substituted", DateTime, "x", true, csInvalidDateTimeValue,
       BytesOf(zeroDateTime)},
      {"timestamp", SQLTimeStamp, "2020-01-20 10:30", false, csSuccess, BytesOf(stamp), 0, 0,
       "yyyy-mm-dd hh:nn"},
      {"no timestamp", SQLTimeStamp, "2020-13-01", false, csInvalidDateTimeValue, ""},
      {"no timestamp substituted", SQLTimeStamp, "2020-13-01", true, csInvalidDateTimeValue,
       BytesOf(zeroStamp)},
  };
  for (const TParseCase& c : cases) Check(c);
}

// Each parse with a format works on its own copy of the settings: the
// process settings stay as they were, and a later parse without a format
// uses them.
TEST(StringParseConvertersTest, FormatsDoNotLeak) {
  // A copy, not a reference: a reference would compare the settings with themselves and could
  // never fail.
  const TFormatSettings before = FormatSettings();
  Check({"dotted date", Date, "20.01.2020", false, csSuccess, BytesOf<int32_t>(737444), 0, 0,
         "dd.mm.yyyy"});
  // The pattern "dd.mm.yyyy" differs from the default in both order and separator, so these are
  // the two settings that a leak would change.
  EXPECT_EQ(FormatSettings().ShortDateFormat, before.ShortDateFormat);
  EXPECT_EQ(FormatSettings().DateSeparator, before.DateSeparator);
  // The same text as above, now without a pattern. It succeeds only if the dotted format has
  // stayed behind, so the refusal confirms the two checks before it.
  Check({"default afterwards", Date, "20.01.2020", false, csInvalidDateTimeValue, ""});
}

}  // namespace
}  // namespace vex
