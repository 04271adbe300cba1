// Key encodings, byte swaps, language drivers and the type tables.
#include "DBFUtils.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ByteOrder.h"
#include "DBFConstsVex.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

std::string Bytes(const uint8_t* p, size_t n) { return ToHex(std::string((const char*)p, n)); }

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
  EXPECT_THROW(EncodeDBase7Integer(INT32_MIN, out), Exception);
  uint8_t key[8];
  EncodeInt64Key(-1, key);
  EXPECT_EQ(Bytes(key, 8), "7F FF FF FF FF FF FF FF");
}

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
  const double ordered[] = {-1e300, -2.5, -1e-300, 0.0, 1e-300, 3.0, 1e300};
  for (size_t i = 1; i < std::size(ordered); ++i) {
    uint8_t a[8], b[8];
    EncodeOrderedDouble(ordered[i - 1], a);
    EncodeOrderedDouble(ordered[i], b);
    EXPECT_LT(std::memcmp(a, b, 8), 0) << ordered[i];
  }
}

TEST(DBFUtils, TimeStamps) {
  uint8_t out[8];
  EncodeTimeStampKey(0, out);
  EXPECT_EQ(Bytes(out, 8), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(DecodeTimeStampKey(out), 0.0);
  const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(10, 11, 12, 345);
  EncodeTimeStampKey(t, out);
  EXPECT_NEAR(DecodeTimeStampKey(out), t, 1e-9);
  // Days since 0001-01-01 counted from 1, times 86400000, plus the milliseconds.
  EXPECT_EQ(ReadBEDouble(ByteSpan(out, 8), 0), (738950.0 * 86400000.0) + 36672345.0);
}

TEST(DBFUtils, SwapsAndNames) {
  EXPECT_EQ(Swap16(0xAABB1122), 0xAABB2211u);
  EXPECT_EQ(Swap32(0x11223344), 0x44332211u);
  EXPECT_EQ(Swap64(0x1122334455667788ull), 0x8877665544332211ull);
  const uint8_t name[11] = {'A', 'B', 0, 'C'};
  EXPECT_EQ(NameFromBytes(name, 11), "AB");
  const uint8_t full[11] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K'};
  EXPECT_EQ(NameFromBytes(full, 11), "ABCDEFGHIJK");
}

TEST(DBFUtils, LanguageDrivers) {
  EXPECT_EQ(CodePageToLangDriver(dpCyrillicDOS), 0x65);
  EXPECT_EQ(LangDriverToCodePage(0x26), dpCyrillicDOS);
  EXPECT_EQ(LangDriverToCodePage(0x57), dpWesternEuropeanANSI);
  EXPECT_EQ(LangDriverToCodePage(0xFF), dpDefault);
  EXPECT_EQ(DBFCodePageToWindows(dpCyrillicANSI), 1251u);
  for (int i = 0; i < kDBFCodePageCount; ++i) {
    const auto page = static_cast<TDBFCodePage>(i);
    EXPECT_EQ(LangDriverToCodePage(CodePageToLangDriver(page)), page) << i;
  }
}

TEST(DBFConsts, TypeTables) {
  EXPECT_EQ(TypeNameToLetter("numeric"), 'N');
  EXPECT_EQ(TypeNameToLetter("DateTime"), 'T');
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
