// Key encodings, byte swaps, language drivers, the type tables and number texts.
#include "DBFUtils.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "DBFConstsVex.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

// The length goes to the string constructor so that zero bytes inside a key are kept; a plain C
// string would stop at the first one.
std::string Bytes(const uint8_t* p, size_t n) { return ToHex(std::string((const char*)p, n)); }

// Flipping the sign bit makes an unsigned byte compare follow numeric order: -1 is FF FF FF FF and
// becomes 7F FF FF FF, just below zero's 80 00 00 00. The dBase 7 form differs only for zero,
// which stays all zero bytes.
TEST(DBFUtils, IntegerKeys) {
  struct Case {
    int32_t value;
    const char* cdx;
    const char* dBase7;
  } cases[] = {{1, "80 00 00 01", "80 00 00 01"},
               {-1, "7F FF FF FF", "7F FF FF FF"},
               {0, "80 00 00 00", "00 00 00 00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t out[4];
    EncodeInt32Key(c.value, out);
    EXPECT_EQ(Bytes(out, 4), c.cdx);
    EncodeDBase7Integer(c.value, out);
    EXPECT_EQ(Bytes(out, 4), c.dBase7);
    EXPECT_EQ(DecodeDBase7Integer(out), c.value);
  }
  uint8_t out[4];
  // With its sign bit flipped, INT32_MIN (80 00 00 00) would become 00 00 00 00, the bytes that
  // already mean zero, so it has no key of its own and is refused.
  EXPECT_THROW(EncodeDBase7Integer(INT32_MIN, out), Exception);
  uint8_t key[8];
  EncodeInt64Key(-1, key);
  EXPECT_EQ(Bytes(key, 8), "7F FF FF FF FF FF FF FF");
}

// A value that is not negative gets its sign bit set (1.0: 3F F0 to BF F0); a negative one has all
// its bits inverted (-1.0: BF F0 00 to 40 0F FF), which puts larger magnitudes first.
TEST(DBFUtils, OrderedDoublesCompareAsBytes) {
  struct Case {
    double value;
    const char* bytes;
  } cases[] = {{0.0, "80 00 00 00 00 00 00 00"},
               {1.0, "BF F0 00 00 00 00 00 00"},
               {-1.0, "40 0F FF FF FF FF FF FF"}};
  for (const Case& c : cases) {
    uint8_t out[8];
    EncodeOrderedDouble(c.value, out);
    EXPECT_EQ(Bytes(out, 8), c.bytes);
    EXPECT_EQ(DecodeOrderedDouble(out), c.value);
  }
  // Ascending, so comparing neighbours is enough to prove the whole order, including the steps
  // across zero.
  const double ordered[] = {-1e300, -2.5, -1e-300, 0.0, 1e-300, 3.0, 1e300};
  for (size_t i = 1; i < std::size(ordered); ++i) {
    uint8_t a[8], b[8];
    EncodeOrderedDouble(ordered[i - 1], a);
    EncodeOrderedDouble(ordered[i], b);
    EXPECT_LT(std::memcmp(a, b, 8), 0) << ordered[i];
  }
}

// The short way of the number text agrees with the exact conversion for
// decimals of few places and sums of them (the usual field values), for
// doubles of every bit pattern in its range and beyond, and at its edges.
TEST(DBFUtils, ShortestFixedTextIsTheExactConversions) {
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(20261214);
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.005,
                                2.675,
                                0.1 + 0.2,
                                1e-7,
                                123456.789,
                                1e15,
                                1e15 + 1,
                                9.5,
                                -9.95,
                                0.001,
                                1099511627775.5,
                                1099511627776.0,
                                1099511627777.0,
                                4503599627370497.0,
                                5e-324,
                                1.7976931348623157e308};
  for (int i = 0; i < 200000; ++i) {
    const int places = int(random() % 7);
    // The cast to a signed type comes before the subtraction; in unsigned arithmetic, results
    // below zero would wrap to huge numbers.
    const double decimal =
        double(int64_t(random() % 2000000000000) - 1000000000000) / std::pow(10.0, places);
    values.push_back(decimal);
    values.push_back(decimal + 1);
    values.push_back(decimal * 3 / 7);
    double bits = 0;
    const uint64_t pattern = random();
    std::memcpy(&bits, &pattern, sizeof bits);
    // Bit patterns that are infinities or NaN have no decimal digits to compare.
    if (std::isfinite(bits)) values.push_back(bits);
    // Doubles of magnitudes up to 2^44, where the short way stops.
    values.push_back(std::ldexp(double(random() >> 11), int(random() % 100) - 96));
  }
  // The longest texts come from the tiniest doubles: 5e-324 takes over 320 places after the point,
  // so 400 leaves room.
  char fast[400], exact[400];
  for (const double v : values) {
    const size_t size = ShortestFixedText(v, fast);
    const auto res = std::to_chars(exact, exact + sizeof exact, v, std::chars_format::fixed);
    // Neither buffer is null-terminated, so both strings are built from their lengths. The hex
    // form prints the failing double exactly.
    ASSERT_EQ(std::string(fast, size), std::string(exact, res.ptr)) << std::hexfloat << v;
  }
}

TEST(DBFUtils, TimeStamps) {
  uint8_t out[8];
  // Zero is a special case: it gives all zero bytes, not a day count.
  EncodeTimeStampKey(0, out);
  EXPECT_EQ(Bytes(out, 8), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(DecodeTimeStampKey(out), 0.0);
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(10, 11, 12, 345);
  EncodeTimeStampKey(t, out);
  // 1e-9 of a day is under 0.1 ms, so a lost millisecond would fail.
  EXPECT_NEAR(DecodeTimeStampKey(out), t, 1e-9);
  // Days since 0001-01-01 counted from 1, times 86400000, plus the milliseconds.
  EXPECT_EQ(ReadBEDouble(ByteSpan(out, 8), 0), (738950.0 * 86400000.0) + 36672345.0);
}

TEST(DBFUtils, SwapsAndNames) {
  // Only the low two bytes trade places; the upper half stays.
  EXPECT_EQ(Swap16(0xAABB1122), 0xAABB2211u);
  EXPECT_EQ(Swap32(0x11223344), 0x44332211u);
  EXPECT_EQ(Swap64(0x1122334455667788ull), 0x8877665544332211ull);
  // The name ends at the first zero byte, so the C after it is ignored.
  const uint8_t name[11] = {'A', 'B', 0, 'C'};
  EXPECT_EQ(NameFromBytes(name, 11), "AB");
  // A name that fills the field has no zero byte, and the length alone ends it.
  const uint8_t full[11] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'};
  EXPECT_EQ(NameFromBytes(full, 11), "ABCDEFGHIJK");
}

TEST(DBFUtils, LanguageDrivers) {
  EXPECT_EQ(CodePageToLangDriver(dpCyrillicDOS), 0x65);
  EXPECT_EQ(LangDriverToCodePage(0x26), dpCyrillicDOS);
  EXPECT_EQ(LangDriverToCodePage(0x57), dpWesternEuropeanANSI);
  EXPECT_EQ(LangDriverToCodePage(0xFF), dpDefault);
  EXPECT_EQ(DBFCodePageToWindows(dpCyrillicANSI), 1251u);
  // Only page to driver and back can be checked: several drivers may share a page, as 0x26 and
  // 0x65 do for Cyrillic DOS.
  for (int i = 0; i < kDBFCodePageCount; ++i) {
    const auto page = static_cast<TDBFCodePage>(i);
    EXPECT_EQ(LangDriverToCodePage(CodePageToLangDriver(page)), page) << i;
  }
}

TEST(DBFConsts, TypeTables) {
  EXPECT_EQ(TypeNameToLetter("numeric"), 'N');
  EXPECT_EQ(TypeNameToLetter("DateTime"), 'T');
  // The lookup takes the bare type name; with a size attached it finds nothing and gives 0.
  EXPECT_EQ(TypeNameToLetter("numeric(10.0)"), 0);
  EXPECT_EQ(DefaultFieldLength('N'), 20);
  EXPECT_EQ(DefaultFieldLength('C'), 0);
  EXPECT_EQ(DBase4KeyType('L'), 0);
  EXPECT_EQ(DBase7KeyType('F'), 'N');
  EXPECT_EQ(FoxProKeyType('W'), 'I');
  EXPECT_EQ(KeyTypeLength('N'), 12);
  EXPECT_EQ(PropertyTypeLetter(14), '+');
  EXPECT_EQ(PropertyTypeLetter(7), 0);
}

}  // namespace
}  // namespace vex::test
