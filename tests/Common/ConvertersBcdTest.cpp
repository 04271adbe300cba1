// Decimal converters (dtBCD and dtFMTBCD sources): whole parts with fraction
// and range statuses, rescaling between the two decimal forms, floats and
// texts checked against Python's decimal, bytes and variants. A dtFMTBCD
// value too large for any integer gives a status, never an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CRDataConverters.h"
#include "ConverterTestSupport.h"
#include "FMTBcd.h"
#include "TempDir.h"

namespace vex {
namespace {

using C = TDataConverters;
using test::BytesOf;
using test::RunPython;
using test::TConverterFixture;
using test::TConverterResult;

// Largest whole number a dtBCD can hold. The type stores the value times 10000 in an int64, so
// INT64_MAX stands for 922337203685477.5807, and kLimit * 10000 still fits in 64 bits.
constexpr int64_t kLimit = 922337203685477;

// Source bytes of a dtFMTBCD value: the whole TBcd record, 34 bytes long as the ToBytes test
// expects.
std::string Bcd(const char* text) { return BytesOf(StrToBcd(text)); }

// Builds a Python list literal of quoted strings. The texts are not escaped, so they must hold no
// quote or backslash; the comma after the last item is valid Python.
std::string PythonList(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (const std::string& t : texts) list += "'" + t + "',";
  return list + "]";
}

// Runs a table of converter calls (ConverterTestSupport).
constexpr auto RunCases = &test::RunConverterCases;

// Sources are the value times 10000. The whole part is cut toward zero before the range is judged:
// -128.5 gives -128, which fits Int8, so the status is the fraction one. INT64_MIN is
// -922337203685477.5808 and leaves -kLimit in the same way. True is stored as the 16-bit value -1.
TEST(BcdConvertersTest, BCDToIntegersAndBool) {
  // Each row runs into a 16-byte destination, and the bytes after the expected ones must keep
  // their fill, so an Int8 converter that writes two bytes fails. Ignoring errors changes what is
  // written but not the status: the value is then cut or set to the nearer bound.
  RunCases({
      {"1.2345 to Int8", &C::BCDToInt8, BytesOf<int64_t>(12345), false, csFractionTruncated, ""},
      {"1.2345 to Int8 ignoring", &C::BCDToInt8, BytesOf<int64_t>(12345), true, csFractionTruncated,
       BytesOf<int8_t>(1)},
      {"128 to Int8", &C::BCDToInt8, BytesOf<int64_t>(1280000), false, csValueOutOfRange, ""},
      {"128 to Int8 ignoring", &C::BCDToInt8, BytesOf<int64_t>(1280000), true, csValueOutOfRange,
       BytesOf<int8_t>(127)},
      {"-128.5 to Int8 ignoring", &C::BCDToInt8, BytesOf<int64_t>(-1285000), true,
       csFractionTruncated, BytesOf<int8_t>(-128)},
      {"-1 to UInt64", &C::BCDToUInt64, BytesOf<int64_t>(-10000), false, csValueOutOfRange, ""},
      {"-1 to UInt64 ignoring", &C::BCDToUInt64, BytesOf<int64_t>(-10000), true, csValueOutOfRange,
       BytesOf<uint64_t>(0)},
      {"limit to UInt64", &C::BCDToUInt64, BytesOf(kLimit * 10000), false, csSuccess,
       BytesOf<uint64_t>(kLimit)},
      {"int64 minimum to Int64 ignoring", &C::BCDToInt64, BytesOf(INT64_MIN), true,
       csFractionTruncated, BytesOf<int64_t>(-kLimit)},
      {"70000 to UInt16 ignoring", &C::BCDToUInt16, BytesOf<int64_t>(700000000), true,
       csValueOutOfRange, BytesOf<uint16_t>(65535)},
      {"-40000 to Int32", &C::BCDToInt32, BytesOf<int64_t>(-400000000), false, csSuccess,
       BytesOf<int32_t>(-40000)},
      {"0.5 to Bool", &C::BCDToBool, BytesOf<int64_t>(5000), false, csFractionTruncated, ""},
      {"0.5 to Bool ignoring", &C::BCDToBool, BytesOf<int64_t>(5000), true, csFractionTruncated,
       BytesOf<int16_t>(0)},
      {"1 to Bool", &C::BCDToBool, BytesOf<int64_t>(10000), false, csSuccess, BytesOf<int16_t>(-1)},
  });
}

// Places count as a fraction only when a digit in them is not zero, so 12.00 converts cleanly.
// -0.5 to UInt64 has whole part 0 and reports the fraction, not the range. Bool has no range to
// exceed: 1E30 is plainly true, while 0.5 becomes false because its whole part is 0.
TEST(BcdConvertersTest, FMTBCDToIntegersAndBool) {
  RunCases({
      {"12.7 to Int16", &C::FMTBCDToInt16, Bcd("12.7"), false, csFractionTruncated, ""},
      {"12.7 to Int16 ignoring", &C::FMTBCDToInt16, Bcd("12.7"), true, csFractionTruncated,
       BytesOf<int16_t>(12)},
      {"40000 to Int16", &C::FMTBCDToInt16, Bcd("40000"), false, csValueOutOfRange, ""},
      {"40000 to Int16 ignoring", &C::FMTBCDToInt16, Bcd("40000"), true, csValueOutOfRange,
       BytesOf<int16_t>(32767)},
      {"-12.70 to Int8", &C::FMTBCDToInt8, Bcd("-12.70"), true, csFractionTruncated,
       BytesOf<int8_t>(-12)},
      {"12.00 has no fraction", &C::FMTBCDToUInt8, Bcd("12.00"), false, csSuccess,
       BytesOf<uint8_t>(12)},
      {"int64 maximum", &C::FMTBCDToInt64, Bcd("9223372036854775807"), false, csSuccess,
       BytesOf(INT64_MAX)},
      // Beyond 64 bits: a status and the nearer bound, not a conversion error.
      {"1E30 to Int64", &C::FMTBCDToInt64, Bcd("1E30"), false, csValueOutOfRange, ""},
      {"1E30 to Int64 ignoring", &C::FMTBCDToInt64, Bcd("1E30"), true, csValueOutOfRange,
       BytesOf(INT64_MAX)},
      {"-1E30 to Int64 ignoring", &C::FMTBCDToInt64, Bcd("-1E30"), true, csValueOutOfRange,
       BytesOf(INT64_MIN)},
      {"-1E30 to UInt32 ignoring", &C::FMTBCDToUInt32, Bcd("-1E30"), true, csValueOutOfRange,
       BytesOf<uint32_t>(0)},
      {"1E30 to Int8 ignoring", &C::FMTBCDToInt8, Bcd("1E30"), true, csValueOutOfRange,
       BytesOf<int8_t>(127)},
      {"uint64 maximum", &C::FMTBCDToUInt64, Bcd("18446744073709551615"), false, csSuccess,
       BytesOf(UINT64_MAX)},
      {"2^64 to UInt64 ignoring", &C::FMTBCDToUInt64, Bcd("18446744073709551616"), true,
       csValueOutOfRange, BytesOf(UINT64_MAX)},
      {"-1 to UInt64", &C::FMTBCDToUInt64, Bcd("-1"), false, csValueOutOfRange, ""},
      {"-1 to UInt64 ignoring", &C::FMTBCDToUInt64, Bcd("-1"), true, csValueOutOfRange,
       BytesOf<uint64_t>(0)},
      {"-0.5 to UInt64 ignoring", &C::FMTBCDToUInt64, Bcd("-0.5"), true, csFractionTruncated,
       BytesOf<uint64_t>(0)},
      {"1E30 to Bool", &C::FMTBCDToBool, Bcd("1E30"), false, csSuccess, BytesOf<int16_t>(-1)},
      {"0.5 to Bool ignoring", &C::FMTBCDToBool, Bcd("0.5"), true, csFractionTruncated,
       BytesOf<int16_t>(0)},
      {"-2.5 to Bool ignoring", &C::FMTBCDToBool, Bcd("-2.5"), true, csFractionTruncated,
       BytesOf<int16_t>(-1)},
      {"0 to Bool", &C::FMTBCDToBool, Bcd("0"), false, csSuccess, BytesOf<int16_t>(0)},
      // A blank record slot: precision 0, no digits.
      {"all-zero record to Int32", &C::FMTBCDToInt32, std::string(sizeof(TBcd), '\0'), false,
       csSuccess, BytesOf<int32_t>(0)},
  });
}

// The last two columns are DestLen and DestScale; left at 0 they ask for no fit. With scale 2 the
// stored 12345 (1.2345) is cut to 1.23, stored as 12300. A value out of range goes to plus or
// minus kLimit * 10000, the largest whole number, and not to INT64_MAX, although
// 922337203685477.5807 itself converts exactly.
TEST(BcdConvertersTest, BCDToBCDAndFMTBCDToBCD) {
  RunCases({
      {"scale 2", &C::BCDToBCD, BytesOf<int64_t>(12345), false, csInvalidValueScale, "", 10, 2},
      {"scale 2 ignoring", &C::BCDToBCD, BytesOf<int64_t>(12345), true, csInvalidValueScale,
       BytesOf<int64_t>(12300), 10, 2},
      {"no length and scale", &C::BCDToBCD, BytesOf<int64_t>(12345), false, csSuccess,
       BytesOf<int64_t>(12345)},
      {"1.5", &C::FMTBCDToBCD, Bcd("1.5"), false, csSuccess, BytesOf<int64_t>(15000)},
      {"15.00", &C::FMTBCDToBCD, Bcd("15.00"), false, csSuccess, BytesOf<int64_t>(150000)},
      {"1.23456", &C::FMTBCDToBCD, Bcd("1.23456"), false, csFractionTruncated, ""},
      {"1.23456 ignoring", &C::FMTBCDToBCD, Bcd("1.23456"), true, csFractionTruncated,
       BytesOf<int64_t>(12345)},
      {"-1.23456 ignoring", &C::FMTBCDToBCD, Bcd("-1.23456"), true, csFractionTruncated,
       BytesOf<int64_t>(-12345)},
      {"1.2345000 keeps trailing zeros", &C::FMTBCDToBCD, Bcd("1.2345000"), false, csSuccess,
       BytesOf<int64_t>(12345)},
      {"largest storage", &C::FMTBCDToBCD, Bcd("922337203685477.5807"), false, csSuccess,
       BytesOf(INT64_MAX)},
      {"one beyond", &C::FMTBCDToBCD, Bcd("922337203685477.5808"), false, csValueOutOfRange, ""},
      {"1E30 ignoring", &C::FMTBCDToBCD, Bcd("1E30"), true, csValueOutOfRange,
       BytesOf(kLimit * 10000)},
      {"-1E30 ignoring", &C::FMTBCDToBCD, Bcd("-1E30"), true, csValueOutOfRange,
       BytesOf(-kLimit * 10000)},
      {"1.25 into scale 1", &C::FMTBCDToBCD, Bcd("1.25"), true, csInvalidValueScale,
       BytesOf<int64_t>(12000), 10, 1},
  });
}

// V / 10000 exactly, with its four places, checked against Python's decimal.
TEST(BcdConvertersTest, BCDToFMTBCDMovesThePointFourPlaces) {
  // Covers fewer digits than places (5 is 0.0005), zero, both signs and both ends of int64, where
  // all 19 digits must survive.
  const std::vector<int64_t> stored = {15000, 5, -12345, 0, INT64_MIN, INT64_MAX, -1, 10000};
  std::string script =
      "from decimal import Decimal\n"
      "for v in [";
  for (int64_t v : stored) script += std::to_string(v) + ",";
  // Prints text, precision and places for each value. The text drops trailing zeros and avoids
  // exponent form, but precision and places come from the value before that: 15000 gives "1.5 5
  // 4", and 5 gives "0.0005 4 4", because four places need a precision of at least 4.
  script +=
      "]:\n"
      "  d = Decimal(v).scaleb(-4)\n"
      "  sign, digits, exp = d.as_tuple()\n"
      "  n = d.normalize()\n"
      "  print(format(n, 'f') if n != 0 else '0', max(len(digits), 4), -exp)\n";
  const std::vector<std::string> expected = RunPython(script);
  // Stops the test here if Python gave a different number of lines, since the loop indexes both
  // lists with the same i.
  ASSERT_EQ(expected.size(), stored.size());
  TConverterFixture fixture;
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    // DestSize must be given: with DestLen 0 the fixture would allocate 16 bytes, too few for a
    // TBcd.
    const TConverterResult r =
        fixture.Run(&C::BCDToFMTBCD, {.Source = BytesOf(stored[i]), .DestSize = sizeof(TBcd)});
    EXPECT_EQ(r.Status, csSuccess);
    const TBcd value = r.As<TBcd>();
    // Joined with single spaces to match the line Python's print makes. The mask leaves only the
    // number of places, whatever other bits the field carries.
    EXPECT_EQ(BcdToStr(value) + " " + std::to_string(value.Precision) + " " +
                  std::to_string(value.SignSpecialPlaces & kBcdPlacesMask),
              expected[i]);
  }
  // The fit to the destination's precision and scale follows.
  const TConverterResult r = fixture.Run(&C::BCDToFMTBCD, {.Source = BytesOf<int64_t>(12345),
                                                           .DestLen = 4,
                                                           .DestScale = 2,
                                                           .Ignore = true,
                                                           .DestSize = sizeof(TBcd)});
  // Precision 4 and scale 2 turn 1.2345 into 1.23: the whole part fits, so the loss is reported as
  // a scale problem and the extra digits are cut.
  EXPECT_EQ(r.Status, csInvalidValueScale);
  EXPECT_EQ(BcdToStr(r.As<TBcd>()), "1.23");
}

// Precision 4 with scale 1 leaves three whole digits. 12345.6 has five, so it is out of range and
// becomes the largest value that fits, 999.9. 123.45 fits in its whole part but has one place too
// many, and without Ignore nothing is written.
TEST(BcdConvertersTest, FMTBCDToFMTBCDFits) {
  TConverterFixture fixture;
  TConverterResult r = fixture.Run(&C::FMTBCDToFMTBCD, {.Source = Bcd("12345.6"),
                                                        .DestLen = 4,
                                                        .DestScale = 1,
                                                        .Ignore = true,
                                                        .DestSize = sizeof(TBcd)});
  EXPECT_EQ(r.Status, csValueOutOfRange);
  EXPECT_EQ(BcdToStr(r.As<TBcd>()), "999.9");
  r = fixture.Run(
      &C::FMTBCDToFMTBCD,
      {.Source = Bcd("123.45"), .DestLen = 4, .DestScale = 1, .DestSize = sizeof(TBcd)});
  EXPECT_EQ(r.Status, csInvalidValueScale);
  EXPECT_TRUE(r.Untouched());
}

// Floats: dtBCD through extended division, dtFMTBCD through its nearest
// binary64 value; Python's decimal and struct give the images.
TEST(BcdConvertersTest, ToFloatsMatchPython) {
  // Includes a text with far more digits than binary64 holds, so rounding to the nearest is
  // tested, and 1E30, which is still within the range of a single.
  const std::vector<std::string> texts = {"1.2345",
                                          "-0.0001",
                                          "922337203685477.5807",
                                          "0.1",
                                          "3.14159265358979323846264338327950288",
                                          "1E30",
                                          "-123456789.987654321"};
  // The single is packed from f, already rounded to binary64, so the expected image is the result
  // of two roundings, decimal to double to single. The "<" asks for little-endian bytes, the order
  // in which the destination is dumped.
  const std::vector<std::string> expected = RunPython(
      "import struct\n"
      "from decimal import Decimal\n"
      "for t in " +
      PythonList(texts) +
      ":\n"
      "  f = float(Decimal(t))\n"
      "  print(struct.pack('<d', f).hex(), struct.pack('<f', f).hex())\n");
  ASSERT_EQ(expected.size(), texts.size());
  // Hex separates bytes with spaces and Python's hex() does not, so the spaces go before
  // comparing.
  auto compactHex = [](const std::string& bytes) {
    std::string h = test::Hex(bytes);
    std::erase(h, ' ');
    return h;
  };
  TConverterFixture fixture;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string source = Bcd(texts[i].c_str());
    const TConverterResult d = fixture.Run(&C::FMTBCDToFloat, {.Source = source});
    const TConverterResult s = fixture.Run(&C::FMTBCDToSingle, {.Source = source});
    const TConverterResult x = fixture.Run(&C::FMTBCDToExtended, {.Source = source});
    EXPECT_EQ(d.Status, csSuccess);
    EXPECT_EQ(compactHex(d.Bytes(8)) + " " + compactHex(s.Bytes(4)), expected[i]);
    // dtExtended receives the binary64 value.
    long double extended = 0;
    // Copies the ten bytes of the x87 extended format; this needs a long double of that format.
    // The variable is zeroed first because its remaining bytes are padding that the copy does not
    // fill.
    std::memcpy(&extended, x.Dest.data(), 10);
    // Widening a double is exact, so equality shows that the value passed through binary64. A
    // direct conversion of 0.1 to extended would carry more bits and differ.
    EXPECT_EQ(extended, static_cast<long double>(d.As<double>()));
    EXPECT_TRUE(x.UntouchedFrom(10));
  }

  const TConverterResult r = fixture.Run(&C::BCDToFloat, {.Source = BytesOf<int64_t>(12345)});
  EXPECT_EQ(r.As<double>(), 1.2345);
  const TConverterResult e = fixture.Run(&C::BCDToExtended, {.Source = BytesOf<int64_t>(12345)});
  long double extended = 0;
  std::memcpy(&extended, e.Dest.data(), 10);
  // The L suffix makes this an extended division. Dividing as double would round to 53 bits and no
  // longer equal the converter's result.
  EXPECT_EQ(extended, 12345.0L / 10000);
}

// dtBCD is formatted through binary64 (15 significant digits), dtFMTBCD
// exactly; a too long text follows the float text rule.
TEST(BcdConvertersTest, ToText) {
  // DestLen counts characters, sign and point included: -1.2345 in 4 gives "-1.2". Digits are cut,
  // not rounded, so 123.456 in 5 gives "123.4". Losing places is csFractionTruncated; losing
  // digits of the whole part is csValueOverflow, as with 123450 in 3.
  struct {
    const char* Name;
    TConvertProcedure Func;
    std::string Source;
    int DestLen;
    TConvertStatus Status;
    const char* Written;  // with IgnoreConvertErrors
  } cases[] = {
      {"BCD 1.2345", &C::BCDToAStr, BytesOf<int64_t>(12345), 10, csSuccess, "1.2345"},
      {"BCD rounded to 15 digits", &C::BCDToAStr, BytesOf(INT64_MAX), 30, csSuccess,
       "922337203685478"},
      {"BCD places lost", &C::BCDToAStr, BytesOf<int64_t>(-12345), 4, csFractionTruncated, "-1.2"},
      {"BCD whole part cut", &C::BCDToAStr, BytesOf<int64_t>(1234500000), 3, csValueOverflow,
       "123"},
      {"FMTBCD exact", &C::FMTBCDToAStr, Bcd("922337203685477.5807"), 30, csSuccess,
       "922337203685477.5807"},
      {"FMTBCD places lost", &C::FMTBCDToAStr, Bcd("123.456"), 5, csFractionTruncated, "123.4"},
      {"FMTBCD whole part cut", &C::FMTBCDToAStr, Bcd("123.456"), 2, csValueOverflow, "12"},
      {"FMTBCD integer cut", &C::FMTBCDToAStr, Bcd("123456"), 5, csValueOverflow, "12345"},
  };
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TConverterResult r = fixture.Run(c.Func, {.Source = c.Source, .DestLen = c.DestLen});
    EXPECT_EQ(r.Status, c.Status);
    // The second run shows that Ignore leaves the status as it was; the text is checked only for
    // this run.
    r = fixture.Run(c.Func, {.Source = c.Source, .DestLen = c.DestLen, .Ignore = true});
    EXPECT_EQ(r.Status, c.Status);
    // Reading up to the first zero also checks the terminator: without it the fill bytes would
    // show up in the text.
    EXPECT_EQ(std::string(r.Dest.c_str()), c.Written);
  }

  // 40 whole digits and 24 places, 64 digits in all. With the point that makes 65 characters,
  // which fit in the DestLen of 70 below.
  const std::string digits64 = "1234567890123456789012345678901234567890.123456789012345678901234";
  // The destination is one pointer slot, and it must start as nil because the converter reads the
  // old pointer before it stores the new one.
  TConverterResult r = fixture.Run(&C::FMTBCDToExtWStr, {.Source = Bcd(digits64.c_str()),
                                                         .DestLen = 70,
                                                         .DestSize = sizeof(void*),
                                                         .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csSuccess);
  // The text is plain ASCII, so widening each char gives the right UTF-16 unit.
  EXPECT_EQ(test::HeapWStr(r), std::u16string(digits64.begin(), digits64.end()));
  r = fixture.Run(&C::BCDToExtAStr, {.Source = BytesOf<int64_t>(5),
                                     .DestLen = 10,
                                     .DestSize = sizeof(void*),
                                     .DestInit = test::NilSlot()});
  // The stored 5 is 0.0005: a zero stands before the point and no exponent form is used.
  EXPECT_EQ(test::HeapAStr(r), "0.0005");
  r = fixture.Run(&C::BCDToWStr, {.Source = BytesOf<int64_t>(-5000), .DestLen = 10});
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.Dest.data())), u"-0.5");
}

TEST(BcdConvertersTest, ToBytes) {
  TConverterFixture fixture;
  const std::string decimal = Bcd("-123.456");
  TConverterResult r = fixture.Run(&C::FMTBCDToBytes, {.Source = decimal, .DestLen = 34});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.Bytes(34), decimal);
  // The call passed SourceLen 0, so the 34 was set by the converter.
  EXPECT_EQ(r.SourceLen, 34);
  // Ten bytes cannot hold the record, and without Ignore no part of it may be written.
  r = fixture.Run(&C::FMTBCDToBytes, {.Source = decimal, .DestLen = 10});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_TRUE(r.Untouched());
  r = fixture.Run(
      &C::FMTBCDToExtVarBytes,
      {.Source = decimal, .DestLen = 40, .DestSize = sizeof(void*), .DestInit = test::NilSlot()});
  EXPECT_EQ(test::HeapVarBytes(r), decimal);

  r = fixture.Run(&C::BCDToVarBytes, {.Source = BytesOf<int64_t>(-2), .DestLen = 8});
  EXPECT_EQ(r.Status, csSuccess);
  // A 16-bit length word, low byte first, comes before the eight data bytes, so ten bytes are
  // written for DestLen 8. The explicit length 2 keeps the zero byte in the string.
  EXPECT_EQ(r.Bytes(10), std::string("\x08\x00", 2) + BytesOf<int64_t>(-2));
  r = fixture.Run(&C::BCDToBytes, {.Source = BytesOf<int64_t>(1), .DestLen = 4, .Ignore = true});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  // With Ignore the first four bytes of the little-endian int64 are kept, which still read as 1.
  EXPECT_EQ(r.Bytes(4), std::string("\x01\0\0\0", 4));
}

// The slot holds just the address of a variant object, so the results are read from the objects,
// which must live through the calls. The comparisons are exact: each double must be the one the
// compiler gives for the same literal.
TEST(BcdConvertersTest, ToVariantIsADouble) {
  TConverterFixture fixture;
  test::TVariantDestination fromBcd, fromFmtBcd;
  fixture.Run(
      &C::BCDToVariant,
      {.Source = BytesOf<int64_t>(12345), .DestSize = sizeof(void*), .DestInit = fromBcd.Slot()});
  EXPECT_EQ(fromBcd.Value().VType(), varDouble);
  EXPECT_EQ(fromBcd.Value().ToDouble(), 1.2345);
  fixture.Run(&C::FMTBCDToVariant,
              {.Source = Bcd("-0.1"), .DestSize = sizeof(void*), .DestInit = fromFmtBcd.Slot()});
  EXPECT_EQ(fromFmtBcd.Value().VType(), varDouble);
  EXPECT_EQ(fromFmtBcd.Value().ToDouble(), -0.1);
}

// A blob receives the raw bytes of the source, not a text: eight bytes of int64 for dtBCD, the
// whole 34-byte record for dtFMTBCD. The slot keeps pointing at the blob object, whose content is
// compared.
TEST(BcdConvertersTest, ToBlob) {
  TConverterFixture fixture;
  test::TBlobDestination fromBcd, fromFmtBcd;
  EXPECT_EQ(fixture
                .Run(&C::BCDToBlob, {.Source = BytesOf<int64_t>(-12345),
                                     .DestSize = sizeof(void*),
                                     .DestInit = fromBcd.Slot()})
                .Status,
            csSuccess);
  EXPECT_EQ(fromBcd.Content(), BytesOf<int64_t>(-12345));
  const std::string decimal = Bcd("0.000001");
  EXPECT_EQ(fixture
                .Run(&C::FMTBCDToBlob, {.Source = decimal,
                                        .DestLen = 34,
                                        .DestSize = sizeof(void*),
                                        .DestInit = fromFmtBcd.Slot()})
                .Status,
            csSuccess);
  EXPECT_EQ(fromFmtBcd.Content(), decimal);
}

}  // namespace
}  // namespace vex
