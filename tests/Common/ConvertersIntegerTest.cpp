// Integer converters: range checks of every integer pair, the float, decimal,
// Boolean, text, byte and variant destinations.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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

// An integer storage type: width in bytes and range.
struct TIntType {
  const char* Name;
  // Bytes the type takes in a record; the pair test uses it both to cut the source image and to
  // size the destination.
  int Width;
  // 128 bits hold INT64_MIN and UINT64_MAX side by side, and also the values one below and one
  // above them, so the range checks need no mixed-sign comparison and cannot wrap.
  __int128 Min, Max;
};

constexpr TIntType kInt8{"Int8", 1, -128, 127};
constexpr TIntType kUInt8{"UInt8", 1, 0, 255};
constexpr TIntType kInt16{"Int16", 2, -32768, 32767};
constexpr TIntType kUInt16{"UInt16", 2, 0, 65535};
constexpr TIntType kInt32{"Int32", 4, INT32_MIN, INT32_MAX};
constexpr TIntType kUInt32{"UInt32", 4, 0, UINT32_MAX};
constexpr TIntType kInt64{"Int64", 8, INT64_MIN, INT64_MAX};
// UINT64_MAX widens from an unsigned type, so Max stays positive at 2^64 - 1.
constexpr TIntType kUInt64{"UInt64", 8, 0, UINT64_MAX};

// The low `width` bytes of a value, least significant first.
std::string LittleEndian(__int128 value, int width) {
  // A negative value comes out in two's complement because the right shift keeps the sign: -2 at
  // width 2 gives fe ff, and 258 gives 02 01. Bytes above the width are dropped silently, so
  // callers must pass a value the type can hold.
  std::string bytes;
  for (int i = 0; i < width; ++i)
    bytes += static_cast<char>(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

// Decimal text of a 128-bit value, which std::to_string does not take. A negative value recurses
// once on its magnitude; the negation would overflow only for the smallest __int128, far outside
// the 64-bit ranges used here.
std::string Text(__int128 value) {
  if (value < 0) return "-" + Text(-value);
  std::string digits;
  // The body runs before the test so that 0 gives "0" and not an empty string.
  do {
    // Digits come out lowest first, so each goes in at the front: 205 builds "5", "05", "205".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Every pair of integer types, at the bounds of both types and one beyond:
// a value the destination holds is copied, any other is csValueOutOfRange,
// written as the nearer bound only when errors are ignored. This also pins
// that each converter reads and writes the widths its name says.
TEST(IntegerConvertersTest, EveryIntegerPairChecksTheDestinationRange) {
  // Eight types with seven destinations each, 56 rows; a type paired with itself has no row.
  // Source and Dest must agree with the converter in the same row, since the expected bytes and
  // status are worked out from them alone.
  struct {
    TConvertProcedure Func;
    TIntType Source, Dest;
  } pairs[] = {
      {&C::Int8ToUInt8, kInt8, kUInt8},       {&C::Int8ToInt16, kInt8, kInt16},
      {&C::Int8ToUInt16, kInt8, kUInt16},     {&C::Int8ToInt32, kInt8, kInt32},
      {&C::Int8ToUInt32, kInt8, kUInt32},     {&C::Int8ToInt64, kInt8, kInt64},
      {&C::Int8ToUInt64, kInt8, kUInt64},     {&C::UInt8ToInt8, kUInt8, kInt8},
      {&C::UInt8ToInt16, kUInt8, kInt16},     {&C::UInt8ToUInt16, kUInt8, kUInt16},
      {&C::UInt8ToInt32, kUInt8, kInt32},     {&C::UInt8ToUInt32, kUInt8, kUInt32},
      {&C::UInt8ToInt64, kUInt8, kInt64},     {&C::UInt8ToUInt64, kUInt8, kUInt64},
      {&C::Int16ToInt8, kInt16, kInt8},       {&C::Int16ToUInt8, kInt16, kUInt8},
      {&C::Int16ToUInt16, kInt16, kUInt16},   {&C::Int16ToInt32, kInt16, kInt32},
      {&C::Int16ToUInt32, kInt16, kUInt32},   {&C::Int16ToInt64, kInt16, kInt64},
      {&C::Int16ToUInt64, kInt16, kUInt64},   {&C::UInt16ToInt8, kUInt16, kInt8},
      {&C::UInt16ToUInt8, kUInt16, kUInt8},   {&C::UInt16ToInt16, kUInt16, kInt16},
      {&C::UInt16ToInt32, kUInt16, kInt32},   {&C::UInt16ToUInt32, kUInt16, kUInt32},
      {&C::UInt16ToInt64, kUInt16, kInt64},   {&C::UInt16ToUInt64, kUInt16, kUInt64},
      {&C::Int32ToInt8, kInt32, kInt8},       {&C::Int32ToUInt8, kInt32, kUInt8},
      {&C::Int32ToInt16, kInt32, kInt16},     {&C::Int32ToUInt16, kInt32, kUInt16},
      {&C::Int32ToUInt32, kInt32, kUInt32},   {&C::Int32ToInt64, kInt32, kInt64},
      {&C::Int32ToUInt64, kInt32, kUInt64},   {&C::UInt32ToInt8, kUInt32, kInt8},
      {&C::UInt32ToUInt8, kUInt32, kUInt8},   {&C::UInt32ToInt16, kUInt32, kInt16},
      {&C::UInt32ToUInt16, kUInt32, kUInt16}, {&C::UInt32ToInt32, kUInt32, kInt32},
      {&C::UInt32ToInt64, kUInt32, kInt64},   {&C::UInt32ToUInt64, kUInt32, kUInt64},
      {&C::Int64ToInt8, kInt64, kInt8},       {&C::Int64ToUInt8, kInt64, kUInt8},
      {&C::Int64ToInt16, kInt64, kInt16},     {&C::Int64ToUInt16, kInt64, kUInt16},
      {&C::Int64ToInt32, kInt64, kInt32},     {&C::Int64ToUInt32, kInt64, kUInt32},
      {&C::Int64ToUInt64, kInt64, kUInt64},   {&C::UInt64ToInt8, kUInt64, kInt8},
      {&C::UInt64ToUInt8, kUInt64, kUInt8},   {&C::UInt64ToInt16, kUInt64, kInt16},
      {&C::UInt64ToUInt16, kUInt64, kUInt16}, {&C::UInt64ToInt32, kUInt64, kInt32},
      {&C::UInt64ToUInt32, kUInt64, kUInt32}, {&C::UInt64ToInt64, kUInt64, kInt64},
  };
  TConverterFixture fixture;
  for (const auto& p : pairs) {
    // The bounds of both types, the values just outside the destination, and -1, 0 and 1 around
    // the sign change. Some repeat, for instance 0 for an unsigned source, which only runs the
    // same check again.
    const std::vector<__int128> candidates = {
        p.Source.Min,  -1, 0, 1, p.Source.Max, p.Dest.Min - 1, p.Dest.Min, p.Dest.Max,
        p.Dest.Max + 1};
    for (__int128 value : candidates) {
      // A value the source type cannot hold would be cut by LittleEndian into a different one: 256
      // as a UInt8 would become 0, and the expectation would then be about the wrong number.
      if (value < p.Source.Min || value > p.Source.Max) continue;
      for (bool ignore : {false, true}) {
        // Names the failing combination, for example "Int16ToInt8 of 128 ignoring", as the
        // assertions below are shared by every pair.
        SCOPED_TRACE(std::string(p.Source.Name) + "To" + p.Dest.Name + " of " + Text(value) +
                     (ignore ? " ignoring" : ""));
        // DestSize is exactly the destination's width, so r.Dest can be compared whole with the
        // expected image.
        const TConverterResult r =
            fixture.Run(p.Func, {.Source = LittleEndian(value, p.Source.Width),
                                 .Ignore = ignore,
                                 .DestSize = static_cast<size_t>(p.Dest.Width)});
        // Compared as 128-bit numbers, so signs are honoured: Int8 -1 is below the UInt64 minimum
        // of 0 and does not fit, though its bits extended to 64 would read as UINT64_MAX.
        const bool fits = value >= p.Dest.Min && value <= p.Dest.Max;
        // The ignore flag has no say in the status; it only decides whether the nearer bound is
        // written.
        EXPECT_EQ(r.Status, fits ? csSuccess : csValueOutOfRange);
        if (fits)
          EXPECT_EQ(r.Dest, LittleEndian(value, p.Dest.Width));
        else if (ignore)
          EXPECT_EQ(r.Dest,
                    LittleEndian(value < p.Dest.Min ? p.Dest.Min : p.Dest.Max, p.Dest.Width));
        else
          EXPECT_TRUE(r.Untouched());
      }
    }
  }
}

// Spelled-out cases whose expected bytes do not come from the range table above. DestSize is left
// unset, and the bytes behind the written value are checked too. The results show clamping as
// opposed to bit truncation: 200 as an Int16 is c8 00, whose low byte alone would read as -56, yet
// 127 is expected.
TEST(IntegerConvertersTest, OutOfRangeCases) {
  struct {
    const char* Name;
    TConvertProcedure Func;
    std::string Source;
    bool Ignore;
    TConvertStatus Status;
    std::string Dest;  // empty: nothing written
  } cases[] = {
      {"Int16ToInt8 200", &C::Int16ToInt8, BytesOf<int16_t>(200), false, csValueOutOfRange, ""},
      {"Int16ToInt8 200 ignoring", &C::Int16ToInt8, BytesOf<int16_t>(200), true, csValueOutOfRange,
       BytesOf<int8_t>(127)},
      {"Int16ToInt8 -200 ignoring", &C::Int16ToInt8, BytesOf<int16_t>(-200), true,
       csValueOutOfRange, BytesOf<int8_t>(-128)},
      {"Int8ToUInt32 -1 ignoring", &C::Int8ToUInt32, BytesOf<int8_t>(-1), true, csValueOutOfRange,
       BytesOf<uint32_t>(0)},
      {"UInt64ToInt64 2^63 ignoring", &C::UInt64ToInt64, BytesOf<uint64_t>(1ULL << 63), true,
       csValueOutOfRange, BytesOf<int64_t>(INT64_MAX)},
      {"UInt64ToUInt8 max ignoring", &C::UInt64ToUInt8, BytesOf<uint64_t>(UINT64_MAX), true,
       csValueOutOfRange, BytesOf<uint8_t>(255)},
      {"Int64ToUInt64 min ignoring", &C::Int64ToUInt64, BytesOf<int64_t>(INT64_MIN), true,
       csValueOutOfRange, BytesOf<uint64_t>(0)},
  };
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TConverterResult r = fixture.Run(c.Func, {.Source = c.Source, .Ignore = c.Ignore});
    EXPECT_EQ(r.Status, c.Status);
    // An empty Dest marks a case where the converter must leave the whole destination alone.
    if (c.Dest.empty()) {
      EXPECT_TRUE(r.Untouched());
    } else {
      // The value must fill exactly its own width: the first Dest.size() bytes match and nothing
      // after them changes.
      EXPECT_EQ(r.Bytes(c.Dest.size()), c.Dest);
      EXPECT_TRUE(r.UntouchedFrom(c.Dest.size()));
    }
  }
}

// Binary32 and binary64 images checked against Python's struct (correctly
// rounded from the exact integer).
TEST(IntegerConvertersTest, ToSingleAndFloatAreTheNearestValues) {
  // Besides the type bounds, some values sit at rounding edges. 2^53 + 1 is a binary64 tie and
  // goes to the even 2^53. At 2^63 binary64 steps by 2048, so 2^63 + 1025 lies just past the
  // halfway point 1024 and rounds up to 2^63 + 2048.
  struct {
    TConvertProcedure ToSingle, ToFloat;
    TIntType Type;
    __int128 Value;
  } cases[] = {
      {&C::Int8ToSingle, &C::Int8ToFloat, kInt8, -128},
      {&C::UInt8ToSingle, &C::UInt8ToFloat, kUInt8, 255},
      {&C::Int16ToSingle, &C::Int16ToFloat, kInt16, -32768},
      {&C::UInt16ToSingle, &C::UInt16ToFloat, kUInt16, 65535},
      {&C::Int32ToSingle, &C::Int32ToFloat, kInt32, 16777217},  // tie for binary32: to even
      {&C::Int32ToSingle, &C::Int32ToFloat, kInt32, 123456789},
      {&C::UInt32ToSingle, &C::UInt32ToFloat, kUInt32, UINT32_MAX},
      {&C::Int64ToSingle, &C::Int64ToFloat, kInt64, (static_cast<__int128>(1) << 53) + 1},
      {&C::Int64ToSingle, &C::Int64ToFloat, kInt64, INT64_MIN},
      {&C::Int64ToSingle, &C::Int64ToFloat, kInt64, INT64_MAX},
      {&C::UInt64ToSingle, &C::UInt64ToFloat, kUInt64, UINT64_MAX},
      {&C::UInt64ToSingle, &C::UInt64ToFloat, kUInt64, (static_cast<__int128>(1) << 63) + 1025},
  };
  // The script gets the values as decimal literals, so Python starts from the exact integers; the
  // comma left after the last one is legal in a Python list.
  std::string script = "import struct\nfor v in [";
  for (const auto& c : cases) script += Text(c.Value) + ",";
  // Prints one line per value, the binary32 bytes, a bar, then the binary64 bytes. float(v) rounds
  // to binary64 before '<f' packs it, so a value added to the table must round to the same
  // binary32 number in two steps as in one; the next test covers one where they differ.
  script +=
      "]:\n"
      "  hexed = lambda b: ' '.join('%02x' % x for x in b)\n"
      "  print(hexed(struct.pack('<f', float(v))), '|', hexed(struct.pack('<d', float(v))))\n";
  const std::vector<std::string> expected = RunPython(script);
  // Must be an ASSERT: the loop indexes expected by case number, and a script that failed or
  // printed too few lines would make it read past the end.
  ASSERT_EQ(expected.size(), std::size(cases));
  TConverterFixture fixture;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.Type.Name) + " " + Text(c.Value));
    const std::string source = LittleEndian(c.Value, c.Type.Width);
    const TConverterResult single = fixture.Run(c.ToSingle, {.Source = source, .DestSize = 4});
    const TConverterResult dbl = fixture.Run(c.ToFloat, {.Source = source, .DestSize = 8});
    EXPECT_EQ(single.Status, csSuccess);
    EXPECT_EQ(dbl.Status, csSuccess);
    // Joined with " | " to match what print puts between its three arguments; one comparison
    // covers both images.
    EXPECT_EQ(test::Hex(single.Dest) + " | " + test::Hex(dbl.Dest), expected[i]);
  }
}

// A double rounding through binary64 would land on the binary32 tie 2^54 +
// 2^30 and give 2^54; the value lies above the tie, so binary32 rounds up.
TEST(IntegerConvertersTest, Int64ToSingleRoundsOnce) {
  TConverterFixture fixture;
  // Near 2^54 binary32 steps by 2^31 and binary64 by 4, so the final + 1 is lost in binary64 but
  // is what lifts the value above the binary32 tie.
  const int64_t value = (int64_t{1} << 54) + (int64_t{1} << 30) + 1;
  const TConverterResult r =
      fixture.Run(&C::Int64ToSingle, {.Source = BytesOf(value), .DestSize = 4});
  EXPECT_EQ(r.Status, csSuccess);
  // Exponent field 181 is 127 + 54 and the fraction is 1, which is 2^54 + 2^31. A result of
  // 0x5A800000 would be 2^54, the doubly rounded answer.
  EXPECT_EQ(r.As<uint32_t>(), 0x5A800001u);
}

// The x87 extended image: 64-bit significand with its integer bit, then the
// biased exponent (0x3FFF) and sign; ten bytes and no more.
TEST(IntegerConvertersTest, ToExtendedWritesTheTenByteImage) {
  struct {
    const char* Name;
    TConvertProcedure Func;
    std::string Source;
    // Built with an explicit length because the images contain zero bytes. For -2 the significand
    // is 80 followed by zeros and the last two bytes are 00 c0: the sign bit plus 0x3FFF + 1. For
    // UINT64_MAX all 64 significand bits are set and the exponent is 0x3FFF + 63 = 0x403E.
    std::string Image;
  } cases[] = {
      {"Int8 1", &C::Int8ToExtended, BytesOf<int8_t>(1),
       std::string("\0\0\0\0\0\0\0\x80\xff\x3f", 10)},
      {"Int16 -2", &C::Int16ToExtended, BytesOf<int16_t>(-2),
       std::string("\0\0\0\0\0\0\0\x80\x00\xc0", 10)},
      {"UInt64 max", &C::UInt64ToExtended, BytesOf<uint64_t>(UINT64_MAX),
       std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x3e\x40", 10)},
      {"Int64 min", &C::Int64ToExtended, BytesOf<int64_t>(INT64_MIN),
       std::string("\0\0\0\0\0\0\0\x80\x3e\xc0", 10)},
      {"UInt32 0", &C::UInt32ToExtended, BytesOf<uint32_t>(0), std::string(10, '\0')},
  };
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Sixteen bytes leave six behind the image, so a write past the tenth byte shows up in the
    // last check.
    const TConverterResult r = fixture.Run(c.Func, {.Source = c.Source, .DestSize = 16});
    EXPECT_EQ(r.Status, csSuccess);
    EXPECT_EQ(test::Hex(r.Bytes(10)), test::Hex(c.Image));
    EXPECT_TRUE(r.UntouchedFrom(10));
  }
}

// dtBCD holds the value x 10000; only the 64-bit sources reach the limit.
TEST(IntegerConvertersTest, ToBCD) {
  // INT64_MAX / 10000 without its fraction, the largest whole number whose scaled form fits 64
  // bits: kLimit * 10000 is 9223372036854770000, while one unit more would exceed INT64_MAX.
  // Clamping is symmetric, to -kLimit * 10000 and not to INT64_MIN.
  constexpr int64_t kLimit = 922337203685477;
  struct {
    const char* Name;
    TConvertProcedure Func;
    std::string Source;
    int DestLen, DestScale;
    bool Ignore;
    TConvertStatus Status;
    // The scaled integer expected in the record. It does not depend on DestScale: 5 with scale 2
    // is still stored as 50000.
    int64_t Stored;
    // Tells a destination left alone from one that was written, since Stored is 0 in the row where
    // nothing is written.
    bool Written;
  } cases[] = {
      {"limit", &C::Int64ToBCD, BytesOf(kLimit), 0, 0, false, csSuccess, kLimit * 10000, true},
      {"above the limit", &C::Int64ToBCD, BytesOf(kLimit + 1), 0, 0, false, csValueOutOfRange, 0,
       false},
      {"above the limit ignoring", &C::Int64ToBCD, BytesOf(kLimit + 1), 0, 0, true,
       csValueOutOfRange, kLimit * 10000, true},
      {"below the limit ignoring", &C::Int64ToBCD, BytesOf(-kLimit - 1), 0, 0, true,
       csValueOutOfRange, -kLimit * 10000, true},
      {"UInt64 max ignoring", &C::UInt64ToBCD, BytesOf(UINT64_MAX), 0, 0, true, csValueOutOfRange,
       kLimit * 10000, true},
      {"UInt64 limit", &C::UInt64ToBCD, BytesOf<uint64_t>(kLimit), 0, 0, false, csSuccess,
       kLimit * 10000, true},
      {"Int32 with scale 2", &C::Int32ToBCD, BytesOf<int32_t>(5), 10, 2, false, csSuccess, 50000,
       true},
      {"Int32 min", &C::Int32ToBCD, BytesOf<int32_t>(INT32_MIN), 0, 0, false, csSuccess,
       int64_t{INT32_MIN} * 10000, true},
      {"UInt32 max", &C::UInt32ToBCD, BytesOf<uint32_t>(UINT32_MAX), 0, 0, false, csSuccess,
       int64_t{UINT32_MAX} * 10000, true},
      {"Int8 -1", &C::Int8ToBCD, BytesOf<int8_t>(-1), 4, 0, false, csSuccess, -10000, true},
  };
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TConverterResult r = fixture.Run(c.Func, {.Source = c.Source,
                                                    .DestLen = c.DestLen,
                                                    .DestScale = c.DestScale,
                                                    .Ignore = c.Ignore,
                                                    .DestSize = 8});
    EXPECT_EQ(r.Status, c.Status);
    if (c.Written)
      EXPECT_EQ(r.As<int64_t>(), c.Stored);
    else
      EXPECT_TRUE(r.Untouched());
  }
}

// The decimal text of the value read as a TBcd, then fitted to the
// destination's precision and scale.
TEST(IntegerConvertersTest, ToFMTBCD) {
  // The numbers after the source are DestLen and DestScale; the row ends with the expected text,
  // precision and scale. Clamping keeps the sign and fills the room with nines: length 4 with 2
  // places leaves two whole digits, so 123456 gives 99.99. Length 0 with scale 0 sets no limit,
  // but 7 with length 0 and scale 1 is out of range and yields 0.
  test::RunFMTBcdCases({
      {"fits", &C::Int32ToFMTBCD, BytesOf<int32_t>(123456), 0, 0, false, csSuccess, "123456", 6, 0},
      {"too many digits", &C::Int32ToFMTBCD, BytesOf<int32_t>(123456), 4, 0, false,
       csValueOutOfRange, "", 0, 0},
      {"too many digits ignoring", &C::Int32ToFMTBCD, BytesOf<int32_t>(123456), 4, 0, true,
       csValueOutOfRange, "9999", 4, 0},
      {"two places ignoring", &C::Int32ToFMTBCD, BytesOf<int32_t>(123456), 4, 2, true,
       csValueOutOfRange, "99.99", 4, 2},
      {"negative two places ignoring", &C::Int32ToFMTBCD, BytesOf<int32_t>(-123456), 4, 2, true,
       csValueOutOfRange, "-99.99", 4, 2},
      {"no length, one place", &C::Int8ToFMTBCD, BytesOf<int8_t>(7), 0, 1, true, csValueOutOfRange,
       "0", 8, 2},
      {"UInt64 max", &C::UInt64ToFMTBCD, BytesOf(UINT64_MAX), 0, 0, false, csSuccess,
       "18446744073709551615", 20, 0},
      {"Int64 min", &C::Int64ToFMTBCD, BytesOf(INT64_MIN), 19, 0, false, csSuccess,
       "-9223372036854775808", 19, 0},
      {"UInt16 in precision 5", &C::UInt16ToFMTBCD, BytesOf<uint16_t>(65535), 5, 0, false,
       csSuccess, "65535", 5, 0},
  });
}

// True is stored as a 16-bit -1, all bits set, and false as 0. The sources 256 and 2^40 have a
// zero low byte and zero low 32 bits, so a converter that looked at only part of the value would
// report false.
TEST(IntegerConvertersTest, ToBool) {
  struct {
    TConvertProcedure Func;
    std::string Source;
    int16_t Expected;
  } cases[] = {
      {&C::Int8ToBool, BytesOf<int8_t>(-128), -1},      {&C::UInt8ToBool, BytesOf<uint8_t>(0), 0},
      {&C::Int16ToBool, BytesOf<int16_t>(256), -1},     {&C::UInt16ToBool, BytesOf<uint16_t>(0), 0},
      {&C::Int32ToBool, BytesOf<int32_t>(1), -1},       {&C::UInt32ToBool, BytesOf(UINT32_MAX), -1},
      {&C::Int64ToBool, BytesOf<int64_t>(1), -1},       {&C::UInt64ToBool, BytesOf<uint64_t>(0), 0},
      {&C::Int64ToBool, BytesOf(int64_t{1} << 40), -1},
  };
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(test::Hex(c.Source));
    const TConverterResult r = fixture.Run(c.Func, {.Source = c.Source, .DestSize = 2});
    EXPECT_EQ(r.Status, csSuccess);
    EXPECT_EQ(r.As<int16_t>(), c.Expected);
  }
}

// A text longer than DestLen is csValueOverflow (written cut only when errors
// are ignored); SourceLen and DestLen give the text's length.
TEST(IntegerConvertersTest, ToInRecordText) {
  TConverterFixture fixture;
  const std::string source = BytesOf<int32_t>(12345);
  // "12345" needs five characters and gets three; without the ignore flag not even the part that
  // fits is written.
  TConverterResult r = fixture.Run(&C::Int32ToAStr, {.Source = source, .DestLen = 3});
  EXPECT_EQ(r.Status, csValueOverflow);
  EXPECT_TRUE(r.Untouched());

  r = fixture.Run(&C::Int32ToAStr, {.Source = source, .DestLen = 3, .Ignore = true});
  EXPECT_EQ(r.Status, csValueOverflow);
  // Four bytes for DestLen 3: the terminator follows the cut text and is not counted in DestLen.
  EXPECT_EQ(r.Bytes(4), std::string("123\0", 4));
  // SourceLen reports the full length of the text, not the three characters that were kept.
  EXPECT_EQ(r.SourceLen, 5);

  // The exact fit: five characters in DestLen 5 succeed although the terminator takes a sixth
  // byte.
  r = fixture.Run(&C::Int32ToAStr, {.Source = source, .DestLen = 5});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(r.Bytes(6), std::string("12345\0", 6));
  EXPECT_EQ(r.SourceLen, 5);
  EXPECT_EQ(r.DestLen, 5);

  // DestLen counts characters, not bytes: 20 digits and the terminator at two bytes each need the
  // 42 bytes of DestSize.
  r = fixture.Run(&C::UInt64ToWStr, {.Source = BytesOf(UINT64_MAX), .DestLen = 20, .DestSize = 42});
  EXPECT_EQ(r.Status, csSuccess);
  // The length 21 is given explicitly so that the terminator takes part in the comparison.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(r.Dest.data()), 21),
            std::u16string(u"18446744073709551615\0", 21));
  EXPECT_EQ(r.DestLen, 20);

  r = fixture.Run(&C::Int8ToWStr, {.Source = BytesOf<int8_t>(-128), .DestLen = 2, .Ignore = true});
  EXPECT_EQ(r.Status, csValueOverflow);
  // The literal is split after \0 because "\01" would be read as one octal escape. The bytes are
  // "-", "1" and the terminator, two bytes each.
  EXPECT_EQ(r.Bytes(6), std::string("-\0"
                                    "1\0\0\0",
                                    6));

  // Unsigned sources are written as unsigned numbers.
  r = fixture.Run(&C::UInt32ToAStr, {.Source = BytesOf(UINT32_MAX), .DestLen = 10});
  // Read as signed, the same four bytes would give "-1".
  EXPECT_EQ(r.Bytes(11), std::string("4294967295\0", 11));
}

// Here the record holds a pointer to the text, so DestSize is the size of a pointer and DestInit
// sets what the slot holds before the call. The first case is an exact fit: the sign and 19 digits
// make 20 characters.
TEST(IntegerConvertersTest, ToHeapText) {
  TConverterFixture fixture;
  TConverterResult r = fixture.Run(&C::Int64ToExtAStr, {.Source = BytesOf(INT64_MIN),
                                                        .DestLen = 20,
                                                        .DestSize = sizeof(void*),
                                                        .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::HeapAStr(r), "-9223372036854775808");

  r = fixture.Run(&C::Int16ToExtWStr, {.Source = BytesOf<int16_t>(-32768),
                                       .DestLen = 4,
                                       .Ignore = true,
                                       .DestSize = sizeof(void*),
                                       .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csValueOverflow);
  // The text is cut like any other string, so what remains is a different number and only the
  // status tells the caller.
  EXPECT_EQ(test::HeapWStr(r), u"-327");

  // Without the ignore flag no buffer is allocated and the slot keeps its value.
  r = fixture.Run(&C::UInt8ToExtAStr, {.Source = BytesOf<uint8_t>(200),
                                       .DestLen = 2,
                                       .DestSize = sizeof(void*),
                                       .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csValueOverflow);
  EXPECT_EQ(r.Dest, test::NilSlot());

  // A previous buffer in the slot is released and replaced.
  void* old = fixture.Heap.AllocStr("old text");
  // The slot starts with the address of a string from the fixture's own heap, so the converter
  // meets an existing buffer instead of an empty slot.
  r = fixture.Run(&C::UInt8ToExtAStr, {.Source = BytesOf<uint8_t>(200),
                                       .DestLen = 3,
                                       .DestSize = sizeof(void*),
                                       .DestInit = BytesOf(old)});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::HeapAStr(r), "200");
}

// The value's bytes as stored, least significant first; DestLen of the
// record stays as given.
TEST(IntegerConvertersTest, ToBytes) {
  TConverterFixture fixture;
  // 258 is 0x0102, two different bytes, so a swapped order would be noticed.
  const std::string source = BytesOf<int16_t>(258);
  TConverterResult r = fixture.Run(&C::Int16ToBytes, {.Source = source, .DestLen = 4});
  EXPECT_EQ(r.Status, csSuccess);
  // Two bytes of value, then zeros up to DestLen 4.
  EXPECT_EQ(r.Bytes(4), std::string("\x02\x01\0\0", 4));
  EXPECT_TRUE(r.UntouchedFrom(4));
  // SourceLen is the width of the value and leaves the zero padding out.
  EXPECT_EQ(r.SourceLen, 2);
  EXPECT_EQ(r.DestLen, 4);

  r = fixture.Run(&C::Int16ToBytes, {.Source = source, .DestLen = 1});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_TRUE(r.Untouched());
  r = fixture.Run(&C::Int16ToBytes, {.Source = source, .DestLen = 1, .Ignore = true});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  // The low byte is the one kept, because the cut is made at the end of the stored bytes.
  EXPECT_EQ(r.Bytes(1), "\x02");
  EXPECT_TRUE(r.UntouchedFrom(1));

  r = fixture.Run(&C::Int64ToVarBytes, {.Source = BytesOf<int64_t>(-2), .DestLen = 10});
  EXPECT_EQ(r.Status, csSuccess);
  // A two-byte length, 08 00, comes before the eight value bytes; -2 is fe followed by seven ff.
  EXPECT_EQ(r.Bytes(10), std::string("\x08\x00\xfe\xff\xff\xff\xff\xff\xff\xff", 10));
  EXPECT_EQ(r.DestLen, 10);

  r = fixture.Run(&C::UInt32ToExtVarBytes, {.Source = BytesOf<uint32_t>(0x11223344),
                                            .DestLen = 8,
                                            .DestSize = sizeof(void*),
                                            .DestInit = test::NilSlot()});
  EXPECT_EQ(r.Status, csSuccess);
  // Only the four value bytes are expected: DestLen 8 is an upper limit here and causes no
  // padding, unlike the fixed-size bytes above.
  EXPECT_EQ(test::HeapVarBytes(r), "\x44\x33\x22\x11");

  // A DestLen of 0 leaves no room here and truncates, whereas for a blob it means no limit.
  r = fixture.Run(&C::UInt8ToVarBytes, {.Source = BytesOf<uint8_t>(0xAB), .DestLen = 0});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_TRUE(r.Untouched());
}

// VT_I1 16, VT_UI1 17, VT_I2 2, VT_UI2 18, VT_I4 3, VT_UI4 19, VT_I8 20, VT_UI8 21.
TEST(IntegerConvertersTest, ToVariantKeepsWidthAndSign) {
  // Values are picked so that a wrong type would show: 250, 60000 and 4000000000 exceed the signed
  // range of their width, and -300, -70000 and 2^40 do not fit the next narrower one.
  struct {
    TConvertProcedure Func;
    std::string Source;
    TVarType Type;
    int64_t Value;
  } cases[] = {
      {&C::Int8ToVariant, BytesOf<int8_t>(-5), 16, -5},
      {&C::UInt8ToVariant, BytesOf<uint8_t>(250), 17, 250},
      {&C::Int16ToVariant, BytesOf<int16_t>(-300), 2, -300},
      {&C::UInt16ToVariant, BytesOf<uint16_t>(60000), 18, 60000},
      {&C::Int32ToVariant, BytesOf<int32_t>(-70000), 3, -70000},
      {&C::UInt32ToVariant, BytesOf<uint32_t>(4000000000u), 19, 4000000000},
      {&C::Int64ToVariant, BytesOf<int64_t>(-(int64_t{1} << 40)), 20, -(int64_t{1} << 40)},
      {&C::UInt64ToVariant, BytesOf<uint64_t>(1ULL << 40), 21, int64_t{1} << 40},
  };
  TConverterFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    // Declared inside the loop so that each case starts with a fresh variant and cannot pass on a
    // value left by the one before.
    test::TVariantDestination variant;
    const TConverterResult r = fixture.Run(
        c.Func, {.Source = c.Source, .DestSize = sizeof(void*), .DestInit = variant.Slot()});
    EXPECT_EQ(r.Status, csSuccess);
    EXPECT_EQ(variant.Value().VType(), c.Type);
    EXPECT_EQ(variant.Value().ToInt64(), c.Value);
  }
  // UINT64_MAX has no int64_t form and so cannot be a table row; it is read back through ToUInt64
  // instead.
  test::TVariantDestination variant;
  fixture.Run(
      &C::UInt64ToVariant,
      {.Source = BytesOf(UINT64_MAX), .DestSize = sizeof(void*), .DestInit = variant.Slot()});
  EXPECT_EQ(variant.Value().ToUInt64(), UINT64_MAX);
}

// The blob is cleared and receives the value's bytes with its rollback copy
// enabled; DestLen 0 is no limit, a positive one below the width truncates.
TEST(IntegerConvertersTest, ToBlob) {
  TConverterFixture fixture;
  const std::string source = BytesOf<int32_t>(0x11223344);
  test::TBlobDestination blob;
  // Earlier, longer content shows that the converter replaces the blob's data: any leftover would
  // follow the four new bytes.
  blob.Blob().SetAsAnsiString("previous content");
  TConverterResult r = fixture.Run(
      &C::Int32ToBlob,
      {.Source = source, .DestLen = 0, .DestSize = sizeof(void*), .DestInit = blob.Slot()});
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(blob.Content(), "\x44\x33\x22\x11");
  EXPECT_TRUE(blob.Blob().RollbackEnabled());
  // The length fields keep their own meanings: DestLen stays at the given 0, and SourceLen is the
  // four bytes of the value.
  EXPECT_EQ(r.DestLen, 0);
  EXPECT_EQ(r.SourceLen, 4);

  // Runs on the same blob on purpose. The source is ff ff ff ff, so finding the bytes of the first
  // run afterwards proves that a refused conversion neither clears nor changes the blob.
  r = fixture.Run(&C::Int32ToBlob, {.Source = BytesOf<int32_t>(-1),
                                    .DestLen = 2,
                                    .DestSize = sizeof(void*),
                                    .DestInit = blob.Slot()});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_EQ(blob.Content(), "\x44\x33\x22\x11");
  r = fixture.Run(&C::UInt64ToBlob, {.Source = BytesOf<uint64_t>(0x0102030405060708),
                                     .DestLen = 2,
                                     .Ignore = true,
                                     .DestSize = sizeof(void*),
                                     .DestInit = blob.Slot()});
  EXPECT_EQ(r.Status, csBinaryTruncated);
  // With errors ignored the old four bytes go and the first two stored bytes, the least
  // significant ones, take their place.
  EXPECT_EQ(blob.Content(), "\x08\x07");
}

}  // namespace
}  // namespace vex
