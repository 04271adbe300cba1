/*
 * Checks the decimal type TBcd, which packs up to 64 digits two to a byte, against Python's
 * decimal module and fixed tables. The reference tests write one script for a whole list, run it
 * once and compare its lines with the list by position. Python works with 200 digits of precision
 * in the parsing and arithmetic tests, so its own results are not rounded where ours have to be
 * exact. Throughout, a result that does not fit must be refused, by an exception or a false
 * return, and the Try functions must not touch their output then.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FMTBcd.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::RunPython;

// The exact hexadecimal text of a binary number, for Python's float.fromhex.
std::string HexOf(double value) {
  // %a writes the bits of the double exactly, so Python starts from the same number and not from a
  // rounded decimal; the longest such text is far shorter than the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// Puts the texts between single quotes without escaping, so they may not contain quotes or
// backslashes. Python accepts the comma after the last item.
std::string PythonList(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (const std::string& t : texts) list += "'" + t + "',";
  return list + "]";
}

// Python's decimal reads the same texts: its digit tuple and exponent give the
// precision and places we keep, its plain text the shortest text, and float()
// the nearest double.
TEST(StrToBcd, ParsesLikePythonDecimal) {
  const std::vector<std::string> texts = {
      "0",
      "123.45",
      "-123.450",
      "00012.50",
      "0.5",
      "0.05",
      "-0.001",
      "1E30",
      "1.5E-7",
      "1e3",
      "+7",
      ".25",
      "5.",
      "-12.5e1",
      "99999999999999999999999999999999999999999999999999999999999999.99",
      "0.000000000000000000000000000000000000000000000000000000000000001",
      "3.14159265358979323846264338327950288419716939937510582097494459"};
  // Precision counts stored digits, including zeros that an exponent adds or that follow the
  // point. "1E30" has the digit 1 and exponent 30, so 31 digits and no places; "0.05" has the
  // digit 5 and exponent -2, so two digits and two places. Trailing zeros count as well:
  // "-123.450" gives 6 and 3, although its shortest text is -123.45.
  std::string script =
      "from decimal import Decimal, getcontext\n"
      "getcontext().prec = 200\n"
      "for t in " +
      PythonList(texts) +
      ":\n"
      "  d = Decimal(t)\n"
      "  sign, digits, exp = d.as_tuple()\n"
      "  places = max(0, -exp)\n"
      "  precision = max(len(digits) + max(exp, 0), places)\n"
      "  n = d.normalize()\n"
      "  text = format(n, 'f') if n != 0 else '0'\n"
      "  print(precision, places, text, repr(float(d)))\n";
  std::vector<std::string> expected = RunPython(script);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    TBcd value = StrToBcd(texts[i]);
    std::istringstream line(expected[i]);
    int precision, places;
    std::string text;
    double asDouble;
    line >> precision >> places >> text >> asDouble;
    EXPECT_EQ(value.Precision, precision);
    EXPECT_EQ(BcdScale(value), places);
    EXPECT_EQ(BcdToStr(value), text);
    // repr prints enough digits to read back the same double, so the two can be compared exactly.
    EXPECT_EQ(BcdToDouble(value), asDouble);
  }
}

TEST(StrToBcd, PacksDigitsHighNibbleFirst) {
  TBcd value = StrToBcd("-123.45");
  EXPECT_EQ(value.Precision, 5);
  // The high bit, 0x80, is the sign and the low bits hold the number of places: 0x80 + 2 = 0x82.
  EXPECT_EQ(value.SignSpecialPlaces, 0x82);
  // The initializer sets the other 29 bytes to zero, and the comparison covers all 32, so the
  // unused nibbles of a value have to be zero too.
  const uint8_t expected[32] = {0x12, 0x34, 0x50};
  EXPECT_EQ(std::memcmp(value.Fraction, expected, 32), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(BcdDigit(value, i), i + 1);
  EXPECT_TRUE(IsBcdNegative(value));
  // Zero never carries a sign, whether or not places were written.
  EXPECT_FALSE(IsBcdNegative(StrToBcd("-0.00")));
  EXPECT_EQ(StrToBcd("-0").SignSpecialPlaces, 0);
  EXPECT_EQ(BcdToStr(StrToBcd("-0.00")), "0");
}

// Tells two failures apart: text that is no number gets a message quoting it, while a proper
// number that is too long gets "BCD overflow". The Try form returns false for both.
TEST(StrToBcd, RejectsBadTextAndOverflowBeyondSixtyFourDigits) {
  for (const char* bad : {"abc", "", "1.2.3", "0x10", "inf", "nan", "1e", "--1", "1,5"}) {
    SCOPED_TRACE(bad);
    TBcd value;
    EXPECT_FALSE(TryStrToBcd(bad, value));
    try {
      StrToBcd(bad);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid BCD value");
    }
  }
  // The 32 bytes of the fraction hold two digits each, so 64 is the longest number that fits.
  const std::string digits64(64, '7');
  EXPECT_EQ(StrToBcd(digits64).Precision, 64);
  EXPECT_EQ(BcdToStr(StrToBcd(digits64)), digits64);
  // Trailing zeros of the fraction are dropped to make room.
  EXPECT_EQ(StrToBcd(digits64 + ".000").Precision, 64);
  // These exceed the limits in different ways: 65 written digits, a 1 with 64 zeros, the same
  // value from an exponent, a fraction with 64 places, and 63 whole digits with two places that
  // are not zeros and so cannot be dropped.
  for (const std::string& tooLong :
       std::vector<std::string>{digits64 + "7", "1" + std::string(64, '0'), "1E64",
                                "0." + std::string(63, '0') + "1", digits64.substr(1) + ".77"}) {
    SCOPED_TRACE(tooLong);
    TBcd value;
    EXPECT_FALSE(TryStrToBcd(tooLong, value));
    try {
      StrToBcd(tooLong);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "BCD overflow");
    }
  }
}

TEST(StrToBcd, UsesTheSettingsDecimalSeparator) {
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(StrToBcd("1,5", comma), comma), "1,5");
  // Reading and writing take their settings separately: parsed with a comma, the value is written
  // with the default point.
  EXPECT_EQ(BcdToStr(StrToBcd("1,5", comma)), "1.5");
}

TEST(BcdArithmetic, MatchesPythonDecimal) {
  // The pairs cover mixed signs, a sum of zero, a carry through many nines, and equal values with
  // different places. 1E30 with 1E-30 needs 31 digits before the point and 30 after it, so the
  // operands must be aligned over 61 digits.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"0.25", "0.5"},
      {"-0.5", "-0.25"},
      {"1.5", "-1.5"},
      {"123.456", "0.544"},
      {"-1", "0.999"},
      {"1E30", "1E-30"},
      {"99999999999999999999999999999999", "1"},
      {"0.1", "0.10"},
      {"-7.25", "3"},
      {"123456789.123456789", "-987654321.987654321"}};
  std::string script =
      "from decimal import Decimal, getcontext\n"
      "getcontext().prec = 200\n"
      "def f(d):\n"
      "  n = d.normalize()\n"
      "  return format(n, 'f') if n != 0 else '0'\n"
      "for a, b in [";
  for (const auto& [a, b] : pairs) script += "('" + a + "','" + b + "'),";
  script +=
      "]:\n"
      "  x, y = Decimal(a), Decimal(b)\n"
      "  c = (x > y) - (x < y)\n"
      "  print(c, f(x + y), f(x - y), f(x * y))\n";
  std::vector<std::string> expected = RunPython(script);
  ASSERT_EQ(expected.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].first + " " + pairs[i].second);
    TBcd a = StrToBcd(pairs[i].first), b = StrToBcd(pairs[i].second);
    std::istringstream line(expected[i]);
    int compare;
    std::string sum, difference, product;
    line >> compare >> sum >> difference >> product;
    EXPECT_EQ(BcdCompare(a, b), compare);
    // Swapping the operands has to flip the sign; equal values stay at 0.
    EXPECT_EQ(BcdCompare(b, a), -compare);
    EXPECT_EQ(BcdToStr(BcdAdd(a, b)), sum);
    EXPECT_EQ(BcdToStr(BcdSubtract(a, b)), difference);
    EXPECT_EQ(BcdToStr(BcdMultiply(a, b)), product);
  }
  const TBcd big = StrToBcd(std::string(33, '9'));
  try {
    BcdMultiply(big, big);  // 66 digits
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "BCD overflow");
  }
  // The carry runs through all 64 nines and needs a 65th digit.
  EXPECT_THROW(BcdAdd(StrToBcd(std::string(64, '9')), StrToBcd("1")), EConvertError);
}

// A binary number becomes the shortest decimal that reads back as it: the
// decimal of Python's repr (float32 values: the fewest %g digits that pack
// to the same single), every digit of 2^54 and of a 16-digit whole number
// kept.
TEST(BcdConversions, BinaryNumbersKeepTheirShortestDigits) {
  // Some literals are not representable and already change in the compiler: 9007199254740993 is
  // 2^53 + 1 and becomes ...992. The sum 0.1 + 0.2 has to keep its seventeen digits,
  // 0.30000000000000004.
  const std::vector<double> doubles = {0.1,
                                       -1.5e-7,
                                       1.0 / 3,
                                       0.1 + 0.2,
                                       1234567890123456.0,
                                       18014398509481984.0,
                                       123456789012345680.0,
                                       9007199254740993.0,
                                       1e20,
                                       1e30,
                                       -2.5,
                                       12345678901234.56,
                                       5e-40};
  // 16777217 is 2^24 + 1, which a float stores as 16777216.
  const std::vector<float> singles = {0.1f, 1.1f, 16777217.0f, -3.4e38f, 1e-20f};
  // single() tries one to nine digits and returns the first text that packs to the same four
  // bytes; nine are enough for a float32. For 0.1f one digit does, giving 0.1, where its value
  // widened to a double would show many more digits.
  std::string script =
      "import struct\n"
      "from decimal import Decimal\n"
      "def plain(t):\n"
      "    return format(Decimal(t).normalize(), 'f')\n"
      "def single(v):\n"
      "    x = struct.unpack('<f', struct.pack('<f', v))[0]\n"
      "    for p in range(1, 10):\n"
      "        t = '%.*g' % (p, x)\n"
      "        if struct.unpack('<f', struct.pack('<f', float(t)))[0] == x:\n"
      "            return t\n";
  // Writes one line for each double and then one for each float; the comparison below relies on
  // this order.
  for (double d : doubles) script += "print(plain(repr(float.fromhex('" + HexOf(d) + "'))))\n";
  for (float f : singles) script += "print(plain(single(float.fromhex('" + HexOf(f) + "'))))\n";
  const std::vector<std::string> expected = RunPython(script);
  ASSERT_EQ(expected.size(), doubles.size() + singles.size());
  for (size_t i = 0; i < doubles.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(BcdToStr(DoubleToBcd(doubles[i])), expected[i]);
    TBcd tried;
    ASSERT_TRUE(TryDoubleToBcd(doubles[i], tried));
    EXPECT_EQ(BcdToStr(tried), expected[i]);
  }
  for (size_t i = 0; i < singles.size(); ++i) {
    // The lines for the floats follow those for the doubles, hence the offset.
    const std::string& text = expected[doubles.size() + i];
    SCOPED_TRACE(text);
    EXPECT_EQ(BcdToStr(SingleToBcd(singles[i])), text);
  }

  // No decimal of 64 digits and 63 places holds these: refused, not rounded.
  TBcd untouched = StrToBcd("7");
  // Infinity and NaN have no digits, 1e-300 would need 300 places, and 1e100 has 101 digits before
  // the point.
  for (double bad : {double(INFINITY), double(NAN), 1e-300, 1e100}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(DoubleToBcd(bad), EConvertError);
    EXPECT_FALSE(TryDoubleToBcd(bad, untouched));
  }
  EXPECT_FALSE(TrySingleToBcd(float(INFINITY), untouched));
  // Checked once after the failed calls: had one of them written to its output, the 7 would be
  // gone.
  EXPECT_EQ(BcdToStr(untouched), "7");
}

TEST(BcdConversions, FloatsIntegersAndCurrency) {
  // The size of INT64_MIN is one more than INT64_MAX, so it cannot be found by negating the number
  // as a signed integer.
  EXPECT_EQ(BcdToStr(Int64ToBcd(INT64_MIN)), "-9223372036854775808");
  struct Case {
    const char* text;
    int64_t rounded, truncated;
  };
  // Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and more than a half goes
  // away from zero, as -2.51 to -3. With the second argument true the fraction is cut toward zero
  // instead.
  const Case cases[] = {{"2.5", 2, 2},
                        {"3.5", 4, 3},
                        {"-2.5", -2, -2},
                        {"-2.51", -3, -2},
                        {"0.49", 0, 0},
                        {"12", 12, 12},
                        {"-9223372036854775808", INT64_MIN, INT64_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BcdToInt64(StrToBcd(c.text)), c.rounded);
    EXPECT_EQ(BcdToInt64(StrToBcd(c.text), true), c.truncated);
  }
  // One above INT64_MAX has to be refused, although the same digits with a minus sign are accepted
  // in the table.
  EXPECT_THROW(BcdToInt64(StrToBcd("9223372036854775808")), EConvertError);
  EXPECT_THROW(BcdToInt64(StrToBcd("1E30")), EConvertError);

  Currency amount;
  EXPECT_TRUE(BcdToCurr(StrToBcd("1.23455"), amount));
  // Raw counts ten-thousandths: 1.23455 is 12345.5 of them, rounded to 12346 and not cut to 12345.
  EXPECT_EQ(amount.Raw(), 12346);
  EXPECT_FALSE(BcdToCurr(StrToBcd("1E20"), amount));
  TBcd fromCurrency;
  EXPECT_TRUE(CurrToBcd(Currency::FromRaw(-12345), fromCurrency));
  EXPECT_EQ(BcdToStr(fromCurrency), "-1.2345");
  EXPECT_EQ(BcdScale(fromCurrency), 4);
  // 15000 is 1.5000; with two places asked for, only zeros are dropped, so the call succeeds.
  EXPECT_TRUE(CurrToBcd(Currency::FromRaw(15000), fromCurrency, 32, 2));
  EXPECT_EQ(BcdScale(fromCurrency), 2);
  EXPECT_EQ(BcdToStr(fromCurrency), "1.5");
  // The largest amount has 15 digits before the point, but ten digits with four places leave room
  // for six.
  EXPECT_FALSE(CurrToBcd(Currency::FromRaw(INT64_MAX), fromCurrency, 10, 4));
}

// Moves a value to a requested precision and number of places. Zeros may be added or removed, but
// a digit other than zero may not be lost on either side of the point.
TEST(NormalizeBcd, RescalesWithoutLosingDigits) {
  TBcd out;
  ASSERT_TRUE(NormalizeBcd(StrToBcd("12.5"), out, 10, 3));
  EXPECT_EQ(out.Precision, 10);
  EXPECT_EQ(BcdScale(out), 3);
  EXPECT_EQ(BcdToStr(out), "12.5");
  // The comparison looks at the number, not at how many digits are stored, so the padded result
  // equals 12.500.
  EXPECT_EQ(BcdCompare(out, StrToBcd("12.500")), 0);
  ASSERT_TRUE(NormalizeBcd(StrToBcd("-1.2300"), out, 3, 2));
  EXPECT_EQ(BcdToStr(out), "-1.23");
  TBcd untouched = StrToBcd("7");
  TBcd before = untouched;
  EXPECT_FALSE(NormalizeBcd(StrToBcd("1.234"), untouched, 10, 2));  // a digit would be cut
  // Six digits with two places leave four before the point, one too few for 12345.
  EXPECT_FALSE(NormalizeBcd(StrToBcd("12345"), untouched, 6, 2));   // integer digits do not fit
  EXPECT_EQ(untouched, before);
  // BcdPrecision counts the digits before the point, which is the stored precision less the
  // places: 1 - 1 = 0 here, and 5 - 2 = 3 for -123.45.
  EXPECT_EQ(BcdPrecision(StrToBcd("0.5")), 0);
  EXPECT_EQ(BcdPrecision(StrToBcd("-123.45")), 3);
}

}  // namespace
}  // namespace vex
