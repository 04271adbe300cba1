// Floating-point converters: fraction and range statuses of the integer
// destinations, the dtSingle limit, the four-place dtBCD fraction, decimals,
// the text rule that tells a lost fraction from a lost whole part, bytes and
// variants. Float images and texts are checked against Python.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CRDataConverters.h"
#include "ConverterTestSupport.h"
#include "FMTBcd.h"
#include "FormatSettings.h"
#include "TempDir.h"

namespace vex {
namespace {

using C = TDataConverters;
using test::BytesOf;
using test::RunPython;
using test::TConverterFixture;
using test::TConverterResult;

// The 10-byte dtExtended image of a value.
std::string ExtendedBytes(long double value) { return BytesOf(value).substr(0, 10); }

// Not a number has no place in a range, so each destination needs its own rule for it: the
// integers take 0, the single and dtBCD destinations their positive limit.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs a table of converter calls (ConverterTestSupport).
constexpr auto RunCases = &test::RunConverterCases;

// The fraction status comes before the destination's range, and a value
// beyond the 64-bit range (or NaN) is csValueOutOfRange with t = 0.
TEST(FloatConvertersTest, ToIntegers) {
  // An empty last column means nothing is written. When errors are ignored the fraction is cut
  // toward zero, -2.5 giving -2, and the rest is clamped: -300.7 reports the lost fraction but
  // writes -128. Values beyond 64 bits are not clamped; 1e30 and 2^63 write 0. UInt64 differs from
  // the smaller unsigned types: -0.5 is out of range there, while UInt8 reports only the lost
  // fraction. The sources next to 2^63 and 2^64 are extended because a double cannot hold 2^63 -
  // 1.
  RunCases({
      {"127.5 to Int8", &C::FloatToInt8, BytesOf(127.5), false, csFractionTruncated, ""},
      {"127.5 to Int8 ignoring", &C::FloatToInt8, BytesOf(127.5), true, csFractionTruncated,
       BytesOf<int8_t>(127)},
      {"300 to Int8", &C::FloatToInt8, BytesOf(300.0), false, csValueOutOfRange, ""},
      {"300 to Int8 ignoring", &C::FloatToInt8, BytesOf(300.0), true, csValueOutOfRange,
       BytesOf<int8_t>(127)},
      {"-300.7 to Int8 ignoring", &C::FloatToInt8, BytesOf(-300.7), true, csFractionTruncated,
       BytesOf<int8_t>(-128)},
      {"1e30 to Int32 ignoring", &C::FloatToInt32, BytesOf(1e30), true, csValueOutOfRange,
       BytesOf<int32_t>(0)},
      {"NaN to UInt32 ignoring", &C::FloatToUInt32, BytesOf(kNaN), true, csValueOutOfRange,
       BytesOf<uint32_t>(0)},
      {"40000 to UInt16", &C::SingleToUInt16, BytesOf(40000.0f), false, csSuccess,
       BytesOf<uint16_t>(40000)},
      {"-1 to UInt16 ignoring", &C::SingleToUInt16, BytesOf(-1.0f), true, csValueOutOfRange,
       BytesOf<uint16_t>(0)},
      {"-0.5 to UInt8", &C::ExtendedToUInt8, ExtendedBytes(-0.5L), false, csFractionTruncated, ""},
      {"-0.5 to UInt8 ignoring", &C::ExtendedToUInt8, ExtendedBytes(-0.5L), true,
       csFractionTruncated, BytesOf<uint8_t>(0)},
      {"-2.5 to Int64", &C::FloatToInt64, BytesOf(-2.5), false, csFractionTruncated, ""},
      {"-2.5 to Int64 ignoring", &C::FloatToInt64, BytesOf(-2.5), true, csFractionTruncated,
       BytesOf<int64_t>(-2)},
      {"-2^63 to Int64", &C::ExtendedToInt64, ExtendedBytes(-0x1p63L), false, csSuccess,
       BytesOf<int64_t>(INT64_MIN)},
      {"2^63 - 1 to Int64", &C::ExtendedToInt64, ExtendedBytes(0x1p63L - 1), false, csSuccess,
       BytesOf<int64_t>(INT64_MAX)},
      {"2^63 to Int64 ignoring", &C::ExtendedToInt64, ExtendedBytes(0x1p63L), true,
       csValueOutOfRange, BytesOf<int64_t>(0)},
      {"1e19 to UInt64", &C::FloatToUInt64, BytesOf(1e19), false, csSuccess,
       BytesOf<uint64_t>(10000000000000000000ULL)},
      {"-0.5 to UInt64", &C::FloatToUInt64, BytesOf(-0.5), false, csValueOutOfRange, ""},
      {"-0.5 to UInt64 ignoring", &C::FloatToUInt64, BytesOf(-0.5), true, csValueOutOfRange,
       BytesOf<uint64_t>(0)},
      {"2^64 - 1 to UInt64", &C::ExtendedToUInt64, ExtendedBytes(0x1p64L - 1), false, csSuccess,
       BytesOf<uint64_t>(UINT64_MAX)},
      {"2^64 to UInt64 ignoring", &C::ExtendedToUInt64, ExtendedBytes(0x1p64L), true,
       csValueOutOfRange, BytesOf<uint64_t>(0)},
      {"2.75 to UInt64 ignoring", &C::SingleToUInt64, BytesOf(2.75f), true, csFractionTruncated,
       BytesOf<uint64_t>(2)},
  });
}

// Binary32 results and the binary64 widening of a single, from Python's struct.
TEST(FloatConvertersTest, BetweenFloatFormats) {
  // The rows below pick these lines by index, so the order matters: the two limits, 0.1 as a
  // single, 1.1 rounded to a single and widened again, and 0.1 as a double.
  const std::vector<std::string> expected = RunPython(
      "import struct\n"
      "print(struct.pack('<f', 3.4e38).hex())\n"
      "print(struct.pack('<f', -3.4e38).hex())\n"
      "print(struct.pack('<f', 0.1).hex())\n"
      "print(struct.pack('<d', struct.unpack('<f', struct.pack('<f', 1.1))[0]).hex())\n"
      "print(struct.pack('<d', 0.1).hex())\n");
  // Guards the indexes 0 to 4 used in the table; without Python's output the test stops here.
  ASSERT_EQ(expected.size(), 5u);
  // Hex puts spaces between the bytes and Python's hex() does not, so the bytes are converted one
  // at a time and joined.
  auto hexOf = [](const std::string& bytes) {
    std::string h;
    for (unsigned char b : bytes) h += test::Hex(std::string(1, static_cast<char>(b)));
    return h;
  };
  TConverterFixture fixture;
  // The limit of a single is 3.4e38, a little below the largest binary32 value of about 3.4028e38.
  // The limit itself is accepted, 1e39 is not, and when errors are ignored the limit with the
  // source's sign is written. NaN takes the positive limit.
  struct {
    const char* Name;
    TConvertProcedure Func;
    std::string Source;
    bool Ignore;
    TConvertStatus Status;
    std::string Expected;  // hex; empty: nothing written
  } cases[] = {
      {"1e39 to Single", &C::FloatToSingle, BytesOf(1e39), false, csValueOutOfRange, ""},
      {"1e39 to Single ignoring", &C::FloatToSingle, BytesOf(1e39), true, csValueOutOfRange,
       expected[0]},
      {"-1e39 to Single ignoring", &C::ExtendedToSingle, ExtendedBytes(-1e39L), true,
       csValueOutOfRange, expected[1]},
      {"NaN to Single ignoring", &C::FloatToSingle, BytesOf(kNaN), true, csValueOutOfRange,
       expected[0]},
      {"3.4e38 to Single", &C::ExtendedToSingle, ExtendedBytes(3.4e38L), false, csSuccess,
       expected[0]},
      {"0.1 to Single", &C::FloatToSingle, BytesOf(0.1), false, csSuccess, expected[2]},
      {"widened 1.1", &C::SingleToFloat, BytesOf(1.1f), false, csSuccess, expected[3]},
      {"extended 0.1 to Float", &C::ExtendedToFloat, ExtendedBytes(0.1L), false, csSuccess,
       expected[4]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fields not named keep their defaults, so each row sets just the source and the ignore flag.
    const TConverterResult r = fixture.Run(c.Func, {.Source = c.Source, .Ignore = c.Ignore});
    EXPECT_EQ(r.Status, c.Status);
    if (c.Expected.empty()) {
      EXPECT_TRUE(r.Untouched());
    } else {
      // Two hex digits stand for one byte, so half the text length is the width of the result.
      EXPECT_EQ(hexOf(r.Bytes(c.Expected.size() / 2)), c.Expected);
      // Also checks the bytes after the result; without it, a converter that stored 8 bytes for a
      // single could pass.
      EXPECT_TRUE(r.UntouchedFrom(c.Expected.size() / 2));
    }
  }
  // Widening to dtExtended is exact and writes ten bytes.
  const TConverterResult r = fixture.Run(&C::SingleToExtended, {.Source = BytesOf(1.1f)});
  // The single 1.1 is about 1.10000002384, and that exact value has to arrive. Comparing with the
  // literal 1.1L would fail.
  EXPECT_EQ(r.Bytes(10), ExtendedBytes(static_cast<long double>(1.1f)));
  // Ten bytes are the whole stored value, although a long double may take more room in memory.
  EXPECT_TRUE(r.UntouchedFrom(10));
}

TEST(FloatConvertersTest, ToBCD) {
  // dtBCD stores the value times 10000 in a 64-bit integer. The limit is the largest whole number
  // that fits: 922337203685477 becomes 9223372036854770000, just below the 64-bit maximum. It is
  // also what out-of-range values are clamped to.
  constexpr int64_t kLimitStored = 922337203685477LL * 10000;
  // Places after the fourth are cut, not rounded: 1.23456 is 12345.6 stored units and gives 12345.
  // The single 1.1 carries an excess of about 0.00000002 and already counts as a lost fraction,
  // whereas the currency converter accepts 1.23450001 with success. The last number of the longer
  // rows is the scale: 1.5 into scale 0 has its own status, csInvalidValueScale, and leaves 1.0,
  // stored as 10000.
  RunCases({
      {"0.1", &C::FloatToBCD, BytesOf(0.1), false, csSuccess, BytesOf<int64_t>(1000)},
      {"1.23456", &C::FloatToBCD, BytesOf(1.23456), false, csFractionTruncated, ""},
      {"1.23456 ignoring", &C::FloatToBCD, BytesOf(1.23456), true, csFractionTruncated,
       BytesOf<int64_t>(12345)},
      {"-1.23456 ignoring", &C::FloatToBCD, BytesOf(-1.23456), true, csFractionTruncated,
       BytesOf<int64_t>(-12345)},
      {"1e15", &C::FloatToBCD, BytesOf(1e15), false, csValueOutOfRange, ""},
      {"1e15 ignoring", &C::FloatToBCD, BytesOf(1e15), true, csValueOutOfRange,
       BytesOf(kLimitStored)},
      {"-1e15 ignoring", &C::ExtendedToBCD, ExtendedBytes(-1e15L), true, csValueOutOfRange,
       BytesOf(-kLimitStored)},
      {"NaN ignoring", &C::FloatToBCD, BytesOf(kNaN), true, csValueOutOfRange,
       BytesOf(kLimitStored)},
      {"NaN", &C::FloatToBCD, BytesOf(kNaN), false, csValueOutOfRange, ""},
      {"single 1.1 has noise beyond four places", &C::SingleToBCD, BytesOf(1.1f), false,
       csFractionTruncated, ""},
      {"1.5 into scale 0", &C::FloatToBCD, BytesOf(1.5), false, csInvalidValueScale, "", 10, 0},
      {"1.5 into scale 0 ignoring", &C::FloatToBCD, BytesOf(1.5), true, csInvalidValueScale,
       BytesOf<int64_t>(10000), 10, 0},
      {"currency 1.23450001", &C::CurrencyToBCD, BytesOf(1.23450001), false, csSuccess,
       BytesOf<int64_t>(12345)},
      {"currency 1.23456", &C::CurrencyToBCD, BytesOf(1.23456), false, csFractionTruncated, ""},
      {"currency -1.23456 ignoring", &C::CurrencyToBCD, BytesOf(-1.23456), true,
       csFractionTruncated, BytesOf<int64_t>(-12345)},
      {"currency 1e15 ignoring", &C::CurrencyToBCD, BytesOf(1e15), true, csValueOutOfRange,
       BytesOf(kLimitStored)},
  });
}

TEST(FloatConvertersTest, ToFMTBCD) {
  // A double's decimal is the shortest text that reads back as it (Python's
  // repr), a single's the fewest %g digits that pack to the same single, an
  // extended value's its 15-digit text (Python's %.15g).
  const std::vector<std::string> expected = RunPython(
      "import struct\n"
      "from decimal import Decimal\n"
      "x = struct.unpack('<f', struct.pack('<f', 1.1))[0]\n"
      "print(next(t for t in ('%.*g' % (p, x) for p in range(1, 10))\n"
      "           if struct.unpack('<f', struct.pack('<f', float(t)))[0] == x))\n"
      "print('%d' % float(2**54))\n"
      "print(repr(1234567890123456.0)[:-2])\n"
      "print(format(Decimal('%.15g' % 2.0**60), 'f'))\n");
  // The table reads entries 0 to 3 in the order of the print calls, the single first.
  ASSERT_EQ(expected.size(), 4u);
  // The two numbers after the source are precision and scale. With 0 and 0 no places are cut, so
  // -2.5e-5 keeps its six; with scale 1, 1.25 becomes 1.2 when errors are ignored. The source type
  // decides the digits: the double 2^54 keeps its 17, but the extended 2^60 is reduced to 15 and
  // becomes 1152921504606850000. Infinity and the 301 digits of 1e300 are both out of range.
  test::RunFMTBcdCases({
      {"2^54", &C::FloatToFMTBCD, BytesOf(18014398509481984.0), 0, 0, false, csSuccess,
       expected[1]},
      {"16 digits", &C::FloatToFMTBCD, BytesOf(1234567890123456.0), 20, 0, false, csSuccess,
       expected[2]},
      {"extended 2^60", &C::ExtendedToFMTBCD, ExtendedBytes(1152921504606846976.0L), 0, 0, false,
       csSuccess, expected[3]},
      {"1.25", &C::FloatToFMTBCD, BytesOf(1.25), 10, 2, false, csSuccess, "1.25"},
      {"1.25 into one place", &C::FloatToFMTBCD, BytesOf(1.25), 10, 1, false, csInvalidValueScale,
       ""},
      {"1.25 into one place ignoring", &C::FloatToFMTBCD, BytesOf(1.25), 10, 1, true,
       csInvalidValueScale, "1.2"},
      {"single 1.1", &C::SingleToFMTBCD, BytesOf(1.1f), 0, 0, false, csSuccess, expected[0]},
      {"infinity", &C::FloatToFMTBCD, BytesOf(std::numeric_limits<double>::infinity()), 0, 0, false,
       csValueOutOfRange, ""},
      {"infinity ignoring", &C::FloatToFMTBCD, BytesOf(std::numeric_limits<double>::infinity()), 0,
       0, true, csValueOutOfRange, "0", 8, 2},
      {"1e300 has too many digits", &C::FloatToFMTBCD, BytesOf(1e300), 0, 0, false,
       csValueOutOfRange, ""},
      {"-2.5e-5", &C::ExtendedToFMTBCD, ExtendedBytes(-2.5e-5L), 0, 0, false, csSuccess,
       "-0.000025"},
  });
}

// True is stored as -1 in 16 bits. The test is on the value, not on its bytes or its whole part:
// negative zero is false although its sign bit is set, while 0.5 and -1e-300 are true and lose
// nothing that would be reported.
TEST(FloatConvertersTest, ToBool) {
  RunCases({
      {"0", &C::FloatToBool, BytesOf(0.0), false, csSuccess, BytesOf<int16_t>(0)},
      {"-0", &C::SingleToBool, BytesOf(-0.0f), false, csSuccess, BytesOf<int16_t>(0)},
      {"0.5", &C::ExtendedToBool, ExtendedBytes(0.5L), false, csSuccess, BytesOf<int16_t>(-1)},
      {"-1e-300", &C::FloatToBool, BytesOf(-1e-300), false, csSuccess, BytesOf<int16_t>(-1)},
  });
}

// The status of a too long text: csFractionTruncated when only places after
// the decimal separator are lost, csValueOverflow when the whole part is cut
// or there is no separator; the text is cut, not rounded.
TEST(FloatConvertersTest, ToTextTellsALostFractionFromALostWholePart) {
  // Each row runs twice, first without and then with errors ignored, and the status must be the
  // same both times.
  struct {
    const char* Name;
    TConvertProcedure Func;
    std::string Source;
    int DestLen;
    TConvertStatus Status;
    // What the second run leaves; the first run must write nothing unless the status is csSuccess.
    const char* Written;  // with IgnoreConvertErrors
  } cases[] = {
      {"fits", &C::FloatToAStr, BytesOf(123.456), 7, csSuccess, "123.456"},
      {"two places lost", &C::FloatToAStr, BytesOf(123.456), 5, csFractionTruncated, "123.4"},
      {"all places lost", &C::FloatToAStr, BytesOf(123.456), 4, csFractionTruncated, "123."},
      {"separator lost", &C::FloatToAStr, BytesOf(123.456), 3, csFractionTruncated, "123"},
      {"whole part cut", &C::FloatToAStr, BytesOf(123.456), 2, csValueOverflow, "12"},
      {"negative", &C::FloatToAStr, BytesOf(-0.125), 4, csFractionTruncated, "-0.1"},
      {"no separator", &C::FloatToAStr, BytesOf(1e30), 2, csValueOverflow, "1E"},
      {"scientific: the separator alone decides", &C::FloatToAStr, BytesOf(1.5e-7), 4,
       csFractionTruncated, "1.5E"},
      {"single as extended", &C::SingleToAStr, BytesOf(1.1f), 20, csSuccess, "1.10000002384186"},
      {"extended", &C::ExtendedToAStr, ExtendedBytes(1.0L / 3), 20, csSuccess, "0.333333333333333"},
  };
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TConverterResult r = fixture.Run(c.Func, {.Source = c.Source, .DestLen = c.DestLen});
    EXPECT_EQ(r.Status, c.Status);
    if (c.Status != csSuccess) {
      EXPECT_TRUE(r.Untouched());
    }
    // The destination is given 32 bytes, enough for the longest length in the table, 20, and its
    // terminator.
    r = fixture.Run(c.Func,
                    {.Source = c.Source, .DestLen = c.DestLen, .Ignore = true, .DestSize = 32});
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(std::string(r.Dest.c_str()), c.Written);
    // DestLen comes back as the number of characters written, so after a cut it equals the length
    // that was asked for.
    EXPECT_EQ(r.DestLen, static_cast<int>(std::strlen(c.Written)));
  }
}

// The text is the general 15-digit form: Python's %.15g with the exponent
// written "E", sign only when negative, no leading zeros.
TEST(FloatConvertersTest, TextMatchesPythonGeneralFormat) {
  // The values lie on both sides of the switch to scientific form: 0.0001 is still written out and
  // 1e-5 is not, and 1e15 already has too many digits for the plain form. 4.9e-324 is the smallest
  // positive double, and 123456789012345678 has more than 15 digits and must be rounded.
  const std::vector<double> values = {
      0.0,    -1.0,    0.1,      1e15,     1e16,     123456789012345678.0,
      1.5e-7, 1e-5,    0.0001,   -2.5e300, 4.9e-324, 3.14159265358979,
      1e100,  65536.5, -0.000123};
  std::string script = "import re\nfor v in [";
  for (double v : values) {
    char text[40];
    // Seventeen significant digits identify a double exactly, so Python formats the same value
    // that the converter receives.
    std::snprintf(text, sizeof text, "%.17g,", v);
    script += text;
  }
  // The expression turns Python's exponent into the converter's form by removing the plus sign and
  // leading zeros: 1e+15 becomes 1E15 and 1e-05 becomes 1E-5. Texts without an exponent pass
  // unchanged.
  script +=
      "]:\n"
      "  t = '%.15g' % v\n"
      "  m = re.match(r'(.*)e([+-])0*(\\d+)$', t)\n"
      "  print(m.group(1) + 'E' + ('-' if m.group(2) == '-' else '') + m.group(3) if m else t)\n";
  const std::vector<std::string> expected = RunPython(script);
  // Protects the lookup by index in the loop below.
  ASSERT_EQ(expected.size(), values.size());
  TConverterFixture fixture;
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    // 62 bytes are 30 characters and a terminator at two bytes each.
    const TConverterResult r =
        fixture.Run(&C::FloatToWStr, {.Source = BytesOf(values[i]), .DestLen = 30, .DestSize = 62});
    EXPECT_EQ(r.Status, csSuccess);
    // Built from a pointer alone, so it ends at the two-byte zero that the converter has to write.
    const std::u16string text(reinterpret_cast<const char16_t*>(r.Dest.data()));
    EXPECT_EQ(std::string(text.begin(), text.end()), expected[i]);
  }
}

TEST(FloatConvertersTest, ToTextUsesTheRunTimeDecimalSeparator) {
  // The format settings are shared by the whole program. This restores them when the test ends, so
  // later tests find the old separator even if this one fails halfway.
  TFormatSettingsScope restore;
  FormatSettings().DecimalSeparator = ',';
  TConverterFixture fixture;
  // The comma has to be used twice: in the text, and in the search that sorts out what was lost.
  // If the search still looked for a point it would find no separator in "123,456" and report
  // csValueOverflow.
  TConverterResult r = fixture.Run(&C::FloatToExtAStr, {.Source = BytesOf(123.456),
                                                        .DestLen = 5,
                                                        .Ignore = true,
                                                        .DestSize = sizeof(void*),
                                                        .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csFractionTruncated);
  EXPECT_EQ(test::HeapAStr(r), "123,4");
  // The wide form with enough room, where no error has to be ignored for the text to be written.
  r = fixture.Run(&C::ExtendedToExtWStr, {.Source = ExtendedBytes(-7.25L),
                                          .DestLen = 10,
                                          .DestSize = sizeof(void*),
                                          .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::HeapWStr(r), u"-7,25");
}

TEST(FloatConvertersTest, ToBytesCopiesTheStoredImage) {
  TConverterFixture fixture;
  // Six bytes for a four-byte single: the rest is filled with zeros, and this is no error.
  TConverterResult r = fixture.Run(&C::SingleToBytes, {.Source = BytesOf(1.5f), .DestLen = 6});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.Bytes(6), BytesOf(1.5f) + std::string(2, '\0'));
  // SourceLen is set to the width of the source type, not to the number of bytes asked for.
  EXPECT_EQ(r.SourceLen, 4);

  // One third has no finite binary form, so its mantissa bytes are not zero and a copy that
  // stopped early would show.
  const std::string extended = ExtendedBytes(-1.0L / 3);
  // The destination holds 12 bytes: the length 10, low byte first, and then the extended image.
  r = fixture.Run(&C::ExtendedToVarBytes, {.Source = extended, .DestLen = 10});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.Bytes(12), std::string("\x0a\x00", 2) + extended);
  EXPECT_EQ(r.SourceLen, 10);

  // One byte less than the double needs. As errors are ignored, the first seven bytes are kept and
  // the status still reports the loss.
  r = fixture.Run(&C::FloatToExtVarBytes, {.Source = BytesOf(2.5),
                                           .DestLen = 7,
                                           .Ignore = true,
                                           .DestSize = sizeof(void*),
                                           .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_EQ(test::HeapVarBytes(r), BytesOf(2.5).substr(0, 7));
}

TEST(FloatConvertersTest, ToVariantIsADouble) {
  // One row per source format. The extended 0.1 is rounded to the nearest double on the way, and
  // 0.1 as a double literal is that same value.
  struct {
    TConvertProcedure Func;
    std::string Source;
    double Value;
  } cases[] = {{&C::SingleToVariant, BytesOf(1.5f), 1.5},
               {&C::FloatToVariant, BytesOf(-2.25), -2.25},
               {&C::ExtendedToVariant, ExtendedBytes(0.1L), 0.1}};
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    test::TVariantDestination variant;
    // The slot passes the address of an existing variant, and the result is read from that object,
    // not from the destination bytes.
    const TConverterResult r = fixture.Run(
        c.Func, {.Source = c.Source, .DestSize = sizeof(void*), .DestInit = variant.Slot()});
    EXPECT_EQ(r.Status, csSuccess);
    // The type is the same for the three sources; a single does not produce a variant type of its
    // own.
    EXPECT_EQ(variant.Value().VType(), varDouble);
    // Exact equality is right here: 1.5 and -2.25 have exact binary forms, and 0.1 is rounded
    // once, to the nearest double.
    EXPECT_EQ(variant.Value().ToDouble(), c.Value);
  }
}

TEST(FloatConvertersTest, ToBlobWritesTheSourceWidth) {
  TConverterFixture fixture;
  // The sources are 4, 8 and 10 bytes wide, and the width is what tells the rows apart in the
  // trace below.
  struct {
    TConvertProcedure Func;
    std::string Source;
  } cases[] = {{&C::SingleToBlob, BytesOf(-1.5f)},
               {&C::FloatToBlob, BytesOf(1e300)},
               {&C::ExtendedToBlob, ExtendedBytes(-1.0L / 3)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source.size());
    // A new blob for each row, so no bytes of a wider or earlier value can remain in the content.
    test::TBlobDestination blob;
    const TConverterResult r = fixture.Run(
        c.Func, {.Source = c.Source, .DestSize = sizeof(void*), .DestInit = blob.Slot()});
    EXPECT_EQ(r.Status, csSuccess);
    // Compares length and bytes together. For the extended source the blob must hold ten bytes,
    // without the padding a long double may have in memory.
    EXPECT_EQ(blob.Content(), c.Source);
  }
}

}  // namespace
}  // namespace vex
