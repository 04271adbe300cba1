/*
 * Checks the conversions between text and floats, integers, currency amounts and booleans,
 * together with the settings that supply separators and words. Where an independent answer can be
 * had, the expected text comes from the printf command, snprintf or Python's decimal module, and
 * two helpers respell printf's exponent before the comparison. The other tests run through tables
 * of literal cases. A test that alters the shared FormatSettings() does so under a
 * TFormatSettingsScope, and the others change a copy, so later tests still see the defaults.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Format.h"
#include "NumText.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::RunCommand;

using test::RunPython;
// Reads straight into a long double, so a value such as 1e4000, far beyond a double's range, is
// kept. from_chars leaves its target alone when it cannot read the text, so the result is then 0.
long double ParseLongDouble(const std::string& text) {
  long double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// printf's "%.15Lg" in our spelling of the exponent: "E", a sign only when
// negative, no leading zeros.
std::string OracleSpelling(std::string printfText) {
  size_t e = printfText.find('e');
  if (e == std::string::npos) return printfText;
  std::string mantissa = printfText.substr(0, e);
  // printf puts a sign right after the "e", so the digits start two characters on: "1.5e-07"
  // splits into "1.5", '-' and "07" and comes out as "1.5E-7", while "1e+15" becomes "1E15".
  char sign = printfText[e + 1];
  std::string digits = printfText.substr(e + 2);
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  return mantissa + "E" + (sign == '-' ? "-" : "") + digits;
}

// printf's "e+03" is "E+003" in the exponent form that asks three digits.
std::string ThreeDigitExponent(std::string printfText) {
  // The text must come from an e conversion, because there is no path here for text without an
  // exponent. Longer exponents keep their length: "1e+4000" becomes "1E+4000".
  const size_t e = printfText.find('e');
  std::string digits = printfText.substr(e + 2);
  while (digits.size() < 3) digits.insert(0, "0");
  return printfText.substr(0, e) + "E" + printfText[e + 1] + digits;
}

// The C library's printf (the printf command under the C locale) of each
// value, a line each; empty where it failed.
std::vector<std::string> PrintfLines(const std::string& format,
                                     const std::vector<std::string>& values) {
  // The single quotes keep the shell away from the format, and printf itself turns the backslash
  // and n into a line end. The command repeats its format for every further argument, so one run
  // covers the whole list. The values are joined unquoted, so they must be plain numbers without
  // blanks.
  std::string command = "LC_ALL=C /usr/bin/printf '" + format + "\\n'";
  for (const std::string& v : values) command += " " + v;
  int status = -1;
  std::vector<std::string> lines = test::SplitLines(RunCommand(command, &status));
  // Callers pair lines with values by index, so a wrong number of lines counts as a failure too.
  // They must check the size before they loop.
  if (status != 0 || lines.size() != values.size()) return {};
  return lines;
}

TEST(FloatToStr, MatchesPrintfLongDoubleGeneralWithFifteenDigits) {
  // Several values sit where the general form changes shape. With fifteen digits, 1e14 is written
  // plainly and 1e15 with an exponent; 0.0001 is plain and 1e-5 is not. 999999999999999.5 has
  // sixteen digits and reaches the exponent form only by rounding up to 1E15.
  const std::vector<std::string> values = {"0.1",
                                           "0.333333333333333333333",
                                           "123456789012345678",
                                           "1e15",
                                           "1e14",
                                           "999999999999999.5",
                                           "99999999999999.95",
                                           "1e-5",
                                           "0.0001",
                                           "0.00012345678901234567",
                                           "1.5e-7",
                                           "-2.5e-10",
                                           "1e300",
                                           "1.7976931348623157e308",
                                           "4.9406564584124654e-324",
                                           "1e4000",
                                           "-1.18973149535723176502e4932",
                                           "123.456",
                                           "100",
                                           "0.5",
                                           "1234567890123456789",
                                           "-0.000099999999999999999",
                                           "2.5",
                                           "7e22"};
  const std::vector<std::string> expected = PrintfLines("%.15Lg", values);
  ASSERT_EQ(expected.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    EXPECT_EQ(FloatToStr(ParseLongDouble(values[i])), OracleSpelling(expected[i]));
  }
}

// A value a double holds exactly is written from the double: its text must be
// the extended value's printf text in every form, ties and the largest
// whole numbers included. printf reads each value exactly from its hex form.
TEST(FloatToStr, ADoubleValueHasTheTextOfItsExtendedValue) {
  std::vector<double> values = {0.5,
                                1.5,
                                2.5,
                                0.125,
                                0.375,
                                1e15 + 0.5,
                                0.015,
                                0.005,
                                1.005,
                                1e22,
                                1e23,
                                5e-324,
                                9007199254740993.0,
                                -2.675,
                                123456.5,
                                1e-5,
                                0.00015,
                                99.995,
                                1.7976931348623157e308,
                                4503599627370495.5};
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 random(2718);
  std::uniform_int_distribution<uint64_t> bits;
  while (values.size() < 300) {
    uint64_t b = bits(random);
    double d;
    // Copying random bits into the double reaches all magnitudes, subnormals included, where a
    // uniform choice from a numeric range would almost never give a tiny value.
    std::memcpy(&d, &b, sizeof d);
    // Half from any bits, half from short decimals as a table holds them.
    if (values.size() % 2 == 0) d = double(int64_t(b % 20000001) - 10000000) / 1000.0;
    // Slots with an even index hold -10000 to 10000 in steps of 0.001 and are finite. An odd slot
    // may draw an infinity or a NaN; the size then stays the same and the loop draws again for
    // that slot.
    if (std::isfinite(d)) values.push_back(d);
  }
  // Ties a printf format to the call that must give the same text, and to the respelling that
  // makes printf's output comparable.
  struct Form {
    const char* printf;
    std::function<std::string(long double)> ours;
    std::function<std::string(std::string)> spelling;
  };
  // The two sides count digits differently in the exponent form: "%.4Le" asks for four digits
  // after the point, while "%.5e" in Format counts all significant digits, so both write five. The
  // "%.2Lf" text has no exponent and is compared as it is.
  const Form forms[] = {
      {"%.15Lg", [](long double v) { return FloatToStr(v); }, OracleSpelling},
      {"%.6Lg", [](long double v) { return FloatToStrF(v, TFloatFormat::ffGeneral, 6, 0); },
       OracleSpelling},
      {"%.2Lf", [](long double v) { return Format("%.2f", {v}); },
       [](std::string text) { return text; }},
      {"%.4Le", [](long double v) { return Format("%.5e", {v}); }, ThreeDigitExponent},
  };
  std::vector<std::string> hex;
  for (double v : values) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    hex.emplace_back(text);
  }
  for (const Form& form : forms) {
    const std::vector<std::string> expected = PrintfLines(form.printf, hex);
    ASSERT_EQ(expected.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(std::string(form.printf) + " of " + hex[i]);
      EXPECT_EQ(form.ours(values[i]), form.spelling(expected[i]));
    }
  }
}

// Short decimals as tables hold them (prices, areas, coordinates) are written
// without the general conversion; their texts, and those of the doubles just
// beside them (which have no short decimal), must stay the C library's at
// every precision, across the magnitudes where the general form has no
// exponent and just past them.
TEST(FloatToStr, ShortDecimalsHaveTheCLibrarysGeneralText) {
  // The first three values lie on and right beside 1e-4, and others lie just under 1e15, the two
  // ends of the range that fifteen digits write without an exponent.
  std::vector<double> values = {1e-4,
                                9.9999999999999e-5,
                                0.00010000000000000002,
                                999999999999999.0,
                                99999999999999.98,
                                1e15 - 0.125,
                                0.1 + 0.2,
                                1.0 / 3,
                                2.675,
                                4503599627370495.5,
                                123456789012345.0,
                                0.000123};
  std::mt19937_64 random(31415);
  for (int places = 0; places <= 12; ++places) {
    for (int i = 0; i < 1500; ++i) {
      // The remainder has up to sixteen digits, and the shift by 0 to 49 bits spreads the sizes: a
      // shift of 49 leaves only 0 to 3. The left operand of >> is evaluated first since C++17, so
      // the order of the two draws is fixed.
      const int64_t digits = int64_t(random() % 2000000000000000ull) >> (random() % 50);
      // For example, digits 12345 with two places gives 123.45, negative when i is odd.
      const double d = double(digits) / std::pow(10.0, places) * (i % 2 ? -1 : 1);
      values.push_back(d);
      // If d is zero, its neighbours are the smallest subnormals. They stay in the test although
      // the zero itself is skipped below.
      values.push_back(std::nextafter(d, HUGE_VAL));
      values.push_back(std::nextafter(d, -HUGE_VAL));
    }
  }
  // The list holds 12 + 13 * 1500 * 3 = 58512 values, each tried at seven precisions. snprintf
  // answers within the process; a list of that length would not suit a shell command.
  for (const int precision : {15, 14, 12, 7, 6, 3, 1}) {
    for (const double v : values) {
      // A zero with an odd i is -0.0, which snprintf writes as "-0", so zeros are left out of this
      // comparison.
      if (v == 0) continue;
      char expected[64];
      std::snprintf(expected, sizeof expected, "%.*g", precision, v);
      char text[32];
      std::snprintf(text, sizeof text, "%a at %d", v, precision);
      SCOPED_TRACE(text);
      // ASSERT ends the test at the first mismatch; with some 400000 comparisons, one systematic
      // error would otherwise flood the output.
      ASSERT_EQ(FloatToStrF(v, TFloatFormat::ffGeneral, precision, 0), OracleSpelling(expected));
    }
  }
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = ',';
  for (const auto& [value, expected] : std::vector<std::pair<double, const char*>>{
           {1234.56, "1234,56"}, {-0.00125, "-0,00125"}, {0.5, "0,5"}, {-42, "-42"}})
    EXPECT_EQ(FloatToStr(value, comma), expected);
}

TEST(FloatToStr, WidensSingleAndUsesTheSettingsSeparator) {
  // The float nearest 1.1 is 1.10000002384185791..., and widening keeps that value, so fifteen
  // digits show the float's own rounding error instead of "1.1".
  EXPECT_EQ(FloatToStr(1.1f), "1.10000002384186");
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-1.5e-7L, comma), "-1,5E-7");
  EXPECT_EQ(FloatToStr(2.25L, comma), "2,25");
}

TEST(StrToFloat, ReadsBackEverythingTheWriterWrites) {
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<uint64_t> bits;
  int checked = 0;
  while (checked < 2000) {
    uint64_t b = bits(random);
    double d;
    static_assert(sizeof d == sizeof b);
    std::memcpy(&d, &b, sizeof d);
    if (!std::isfinite(d)) continue;
    ++checked;
    std::string text = FloatToStr(d);
    long double back;
    // back has no initial value, so a failed read has to end the test before the next line uses
    // it.
    ASSERT_TRUE(TryStrToFloat(text, back)) << text;
    // Fifteen digits are too few to identify every double, so back may differ from d. What must
    // hold is that writing the value read gives the same text again.
    EXPECT_EQ(FloatToStr(back), text);
  }
  // 1e4000 and -1e-4000 lie outside a double's range, so they would turn into infinity and zero if
  // either direction went through a double.
  for (long double v : {1e4000L, -1e-4000L, 0.0L, 1e15L, 123456789012345.0L}) {
    std::string text = FloatToStr(v);
    EXPECT_EQ(FloatToStr(StrToFloat(text)), text);
  }
}

TEST(StrToFloat, AcceptsTheDocumentedGrammarOnly) {
  struct Case {
    const char* text;
    bool ok;
    long double value;
  };
  // Blanks on both sides and a point without digits on one side are accepted. Hex and the names of
  // infinities and NaN are refused, although C's strtold reads them, and so is 1e99999, which is
  // too large for a long double.
  const Case cases[] = {
      {"1.5", true, 1.5L},   {"  -1.5e3 ", true, -1500.0L},
      {"+.5", true, 0.5L},   {"5.", true, 5.0L},
      {"1E-7", true, 1e-7L}, {"1e+2", true, 100.0L},
      {"0x10", false, 0},    {"inf", false, 0},
      {"-INF", false, 0},    {"nan", false, 0},
      {"NAN", false, 0},     {"1e", false, 0},
      {"", false, 0},        {"   ", false, 0},
      {"1.5.5", false, 0},   {"1 5", false, 0},
      {"$10", false, 0},     {"1,5", false, 0},
      {".", false, 0},       {"-", false, 0},
      {"1e99999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long double value = 0;
    EXPECT_EQ(TryStrToFloat(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  try {
    StrToFloat("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
  }
}

TEST(StrToFloat, UsesTheSeparatorOfTheSettingsPassed) {
  // Must stand before the change: its destructor puts the shared settings back, even when an
  // assertion leaves the test early.
  TFormatSettingsScope restore;
  FormatSettings().DecimalSeparator = ',';
  long double value = 0;
  EXPECT_TRUE(TryStrToFloat("1,5", value));
  EXPECT_EQ(value, 1.5L);
  // The comma replaces the point and is not an additional choice. The settings passed explicitly
  // below take precedence over the shared ones.
  EXPECT_FALSE(TryStrToFloat("1.5", value));
  TFormatSettings point = DefaultFormatSettings();
  EXPECT_TRUE(TryStrToFloat("1.5", value, point));
}

TEST(FloatToStrF, ExponentFormMatchesPrintf) {
  const std::vector<std::string> values = {
      "1500",   "-0.00015", "1e30", "0.1", "123456789.987654321", "-9.999999999999999e-300",
      "1e4000", "2.5"};
  for (int precision : {1, 3, 15, 18}) {
    // Our precision counts all significant digits, printf's only those after the point. Precision
    // 3 therefore asks printf for "%.2Le", and 1500 gives "1.50E+003" on both sides.
    const std::vector<std::string> expected =
        PrintfLines("%." + std::to_string(precision - 1) + "Le", values);
    ASSERT_EQ(expected.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(values[i] + " precision " + std::to_string(precision));
      // Three exponent digits asked for.
      const std::string oracle = ThreeDigitExponent(expected[i]);
      EXPECT_EQ(FloatToStrF(ParseLongDouble(values[i]), TFloatFormat::ffExponent, precision, 3),
                oracle);
    }
  }
}

TEST(FloatToStrF, WritesEachFormat) {
  struct Case {
    const char* name;
    long double value;
    TFloatFormat format;
    int precision, digits;
    const char* expected;
  };
  using F = TFloatFormat;
  // In the fixed and number forms precision limits the significant digits first and digits then
  // sets the decimals: 1/3 with 5 and 8 becomes 0.33333 and is padded to 0.33333000. 1e20 needs 21
  // digits, more than the 15 allowed, and so gets an exponent. In the other two forms digits is
  // the least number of exponent digits, as in "1E030". Ties in this table go away from zero: 2.5
  // gives "3", whereas Round takes 2.5 to 2.
  const Case cases[] = {
      {"fixed", 1234.5678L, F::ffFixed, 15, 2, "1234.57"},
      {"fixed pads", 2.0L, F::ffFixed, 15, 3, "2.000"},
      {"fixed no decimals", 2.5L, F::ffFixed, 15, 0, "3"},
      {"fixed negative", -0.125L, F::ffFixed, 15, 2, "-0.13"},
      {"fixed negative zero drops sign", -0.001L, F::ffFixed, 15, 2, "0.00"},
      {"fixed carry", 9.999L, F::ffFixed, 15, 2, "10.00"},
      {"fixed precision first", 1.0L / 3, F::ffFixed, 5, 8, "0.33333000"},
      {"fixed too wide falls back", 1e20L, F::ffFixed, 15, 2, "1E20"},
      {"number", 1234567.891L, F::ffNumber, 15, 2, "1,234,567.89"},
      {"number small", 999.5L, F::ffNumber, 15, 0, "1,000"},
      {"exponent", 1500.0L, F::ffExponent, 15, 3, "1.50000000000000E+003"},
      {"exponent short", -0.00015L, F::ffExponent, 3, 2, "-1.50E-04"},
      {"exponent no min digits", 1e30L, F::ffExponent, 2, 0, "1.0E+30"},
      {"general", 0.1L, F::ffGeneral, 15, 0, "0.1"},
      {"general exponent digits", 1e30L, F::ffGeneral, 15, 3, "1E030"},
      {"general precision", 123456.0L, F::ffGeneral, 3, 0, "1.23E5"},
      {"infinity", INFINITY, F::ffFixed, 15, 2, "INF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), c.expected);
  }
}

TEST(Rounding, RoundsHalfToEvenAndTruncates) {
  struct Case {
    long double value;
    int64_t rounded, truncated;
  };
  // A tie goes to the even neighbour, so 1.5 and 2.5 both round to 2 and -0.5 rounds to 0. 2.4999
  // and 2.5001 lie beside a tie, where the nearer integer wins.
  const Case cases[] = {{0.5L, 0, 0},    {1.5L, 2, 1},
                        {2.5L, 2, 2},    {-0.5L, 0, 0},
                        {-1.5L, -2, -1}, {-2.5L, -2, -2},
                        {2.4999L, 2, 2}, {2.5001L, 3, 2},
                        {-7.9L, -8, -7}, {1e18L, 1000000000000000000, 1000000000000000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.value));
    EXPECT_EQ(Round(c.value), c.rounded);
    EXPECT_EQ(Trunc(c.value), c.truncated);
  }
  EXPECT_EQ(RoundHalfEven(3.5L), 4.0L);
  // The fraction keeps the sign of the number, so that Int and Frac add up to it: -2.25 is -2 plus
  // -0.25.
  EXPECT_EQ(Frac(-2.25L), -0.25L);
  EXPECT_EQ(Int(-2.75L), -2.0L);
  // int64_t ends near 9.22e18, so 1e19 has no result to return, and neither has NaN. The error
  // takes the place of an arbitrary integer.
  EXPECT_THROW(Round(1e19L), ERangeError);
  EXPECT_THROW(Trunc(-1e19L), ERangeError);
  EXPECT_THROW(Round(NAN), ERangeError);
}

TEST(StrToInt, ReadsDecimalAndHexAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Decimal text must fit the signed range, but hex digits fill the 64-bit pattern, so sixteen F
  // digits read as -1. A leading blank is accepted and a trailing one is not, unlike in the float
  // reader above, which takes both.
  const Case cases[] = {
      {"42", true, 42},
      {" -42", true, -42},
      {"+7", true, 7},
      {"$FF", true, 255},
      {"0x10", true, 16},
      {"X1f", true, 31},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"9223372036854775808", false, 0},
      {"12a", false, 0},
      {"1.0", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"42 ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = 0;
    EXPECT_EQ(TryStrToInt64(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  int32_t narrow;
  // The same rule at 32 bits: 3000000000 exceeds 2147483647 and is refused, while eight F digits
  // fill the pattern and give -1.
  EXPECT_FALSE(TryStrToInt("3000000000", narrow));
  EXPECT_TRUE(TryStrToInt("$FFFFFFFF", narrow));
  EXPECT_EQ(narrow, -1);
  try {
    StrToInt("3000000000");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'3000000000' is not a valid integer value");
  }
}

TEST(Currency, TextMatchesPythonDecimalRoundedHalfEven) {
  const std::vector<std::string> texts = {"0",
                                          "1.5",
                                          "-1.5",
                                          "0.00005",
                                          "0.00015",
                                          "0.00025",
                                          "-0.00035",
                                          "12.34567",
                                          "1e3",
                                          "1.23456789e2",
                                          "2.5E-4",
                                          "-0.0001",
                                          "922337203685477.5807",
                                          "-922337203685477.5808",
                                          "922337203685477.58074",
                                          "123456789.12345"};
  std::string script = "from decimal import Decimal, ROUND_HALF_EVEN\nfor t in [";
  for (const std::string& t : texts) script += "'" + t + "',";
  // Python takes each text as an exact decimal, so no binary rounding enters the expected value.
  // 0.00015 scales to 1.5 and 0.00025 to 2.5, and both round to 2. The printed integer is compared
  // with Raw().
  script +=
      "]:\n  print(int((Decimal(t) * 10000).quantize(Decimal(1), rounding=ROUND_HALF_EVEN)))\n";
  std::vector<std::string> expected = RunPython(script);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    Currency value;
    ASSERT_TRUE(TryStrToCurr(texts[i], value));
    EXPECT_EQ(std::to_string(value.Raw()), expected[i]);
  }
  // The limits apply after rounding. 922337203685477.58074 above rounds down to the largest amount
  // and is accepted, while -922337203685477.58086 rounds to ...5809, one step past the smallest
  // amount, and is refused.
  for (const char* bad :
       {"922337203685477.5808", "-922337203685477.58086", "1e20", "abc", "", "inf"}) {
    SCOPED_TRACE(bad);
    Currency value;
    EXPECT_FALSE(TryStrToCurr(bad, value));
  }
  EXPECT_THROW(StrToCurr("1e20"), EConvertError);
}

TEST(Currency, WritesTheShortestTextAndConvertsFloats) {
  struct Case {
    int64_t raw;
    const char* text;
  };
  // Raw counts ten-thousandths, so 15000 is 1.5 and 120000 is 12, without trailing zeros or point.
  // INT64_MIN needs care in the writer, because its magnitude does not fit in an int64_t.
  const Case cases[] = {{0, "0"},
                        {15000, "1.5"},
                        {-1, "-0.0001"},
                        {120000, "12"},
                        {12345, "1.2345"},
                        {INT64_MIN, "-922337203685477.5808"},
                        {INT64_MAX, "922337203685477.5807"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CurrToStr(Currency::FromRaw(c.raw)), c.text);
    EXPECT_EQ(StrToCurr(c.text).Raw(), c.raw);
  }
  EXPECT_EQ(FloatToCurr(1.23455L).Raw(), 12346);  // 12345.5 → even 12346
  // Scales to -0.5, a tie whose even neighbour is 0.
  EXPECT_EQ(FloatToCurr(-0.00005L).Raw(), 0);
  EXPECT_EQ(CurrToFloat(Currency::FromRaw(25000)), 2.5L);
  EXPECT_THROW(FloatToCurr(1e15L), EConvertError);
  EXPECT_THROW(FloatToCurr(NAN), EConvertError);
  EXPECT_EQ(Currency::FromInt64(-3).Raw(), -30000);
  // The amount times 10000 is about ten times the int64_t range; this must raise an error and not
  // wrap around.
  EXPECT_THROW(Currency::FromInt64(INT64_MAX / 1000), EConvertError);
}

TEST(StrToBool, UsesTheSettingsWordsAndNumbers) {
  struct Case {
    const char* text;
    bool ok, value;
  };
  // Words are matched without regard to case or surrounding blanks. Text that is a number counts
  // as true unless it is zero, so "0.0" is false and "-1" is true.
  const Case cases[] = {{"True", true, true}, {"TRUE", true, true},  {" false ", true, false},
                        {"7", true, true},    {"0", true, false},    {"-1", true, true},
                        {"0.0", true, false}, {"yes", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool value = false;
    EXPECT_EQ(TryStrToBool(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
  TFormatSettings s = FormatSettings();
  s.TrueBoolStrs = {"Да", "yes"};
  s.FalseBoolStrs = {"Нет"};
  bool value = false;
  EXPECT_TRUE(TryStrToBool("yes", value, s));
  EXPECT_TRUE(value);
  EXPECT_TRUE(TryStrToBool("Нет", value, s));
  EXPECT_FALSE(value);
  // The lists in the settings replace the default words, so "True" is unknown under s.
  EXPECT_FALSE(TryStrToBool("True", value, s));
  try {
    StrToBool("maybe");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'maybe' is not a valid boolean value");
  }
  // Unless words are asked for, true is written as -1, which TryStrToBool reads back as true.
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true, s), "Нет");
}

TEST(FormatSettings, DefaultsAreFixedAndChangesAreRestored) {
  const TFormatSettings& d = DefaultFormatSettings();
  EXPECT_EQ(d.DecimalSeparator, '.');
  EXPECT_EQ(d.DateSeparator, '-');
  EXPECT_EQ(d.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(d.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(d.TrueBoolStrs.front(), "True");
  {
    // Lives only to the end of this inner block, so the checks after it see the restored point.
    TFormatSettingsScope restore;
    FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(0.5L), "0,5");
  }
  EXPECT_EQ(FormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(FloatToStr(0.5L), "0.5");
}

}  // namespace
}  // namespace vex
