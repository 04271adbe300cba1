/*
 * Checks that integers and floating-point values are stored in and loaded from byte buffers in the
 * requested byte order, whatever the alignment. ExpectLayout does the main work: it writes a value
 * in both orders, compares the bytes with a known sequence and reads the value back. The remaining
 * tests cover the forms with the width in their name, accesses that do not fit the span and must
 * raise ERangeError without changing it, and values that end exactly at its last byte.
 */
#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Exceptions.h"

namespace vex {
namespace {

// Writes the value at an unaligned offset of a larger buffer in both orders and
// compares with the little-endian bytes Python's struct.pack("<...") gives
// (struct.pack(">...") gives the same bytes reversed); reads them back, and
// checks that the bytes around the value are untouched.
template <class T>
void ExpectLayout(const char* name, T value, std::vector<uint8_t> little) {
  SCOPED_TRACE(name);
  ASSERT_EQ(little.size(), sizeof(T));
  std::vector<uint8_t> big(little.rbegin(), little.rend());
  // An offset of 3 is unaligned for the 2-, 4- and 8-byte types tested.
  constexpr size_t kAt = 3;
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const std::vector<uint8_t>& expected = bigEndian ? big : little;
    // Three guard bytes stand before the value and two after it, so a 4-byte value gets a buffer
    // of 9. A write that is too wide or misplaced changes one of the 0xAA bytes.
    std::vector<uint8_t> buffer(kAt + sizeof(T) + 2, 0xAA);
    if (bigEndian)
      WriteBE<T>(ByteSpan(buffer), kAt, value);
    else
      WriteLE<T>(ByteSpan(buffer), kAt, value);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + kAt, buffer.begin() + kAt + sizeof(T)),
              expected);
    EXPECT_TRUE(
        std::all_of(buffer.begin(), buffer.begin() + kAt, [](uint8_t b) { return b == 0xAA; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + kAt + sizeof(T), buffer.end(),
                            [](uint8_t b) { return b == 0xAA; }));
    // The const view makes the read go through a span over read-only data, while the writes above
    // use a writable one.
    const T read = bigEndian ? ReadBE<T>(ByteSpan(std::as_const(buffer)), kAt)
                             : ReadLE<T>(ByteSpan(std::as_const(buffer)), kAt);
    EXPECT_EQ(read, value);
  }
}

TEST(ByteOrder, MatchesKnownByteSequences) {
  // In two's complement -2 is 0xFFFE, so the low byte 0xFE comes first.
  ExpectLayout<int16_t>("int16 -2", -2, {0xFE, 0xFF});
  ExpectLayout<uint16_t>("uint16 0x1234", 0x1234, {0x34, 0x12});
  ExpectLayout<int32_t>("int32 -123456789", -123456789, {0xEB, 0x32, 0xA4, 0xF8});
  ExpectLayout<uint32_t>("uint32 0xDEADBEEF", 0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE});
  ExpectLayout<int64_t>("int64 -1234567890123456789", -1234567890123456789,
                        {0xEB, 0x7E, 0x16, 0x82, 0x0B, 0xEF, 0xDD, 0xEE});
  ExpectLayout<uint64_t>("uint64 0x0102030405060708", 0x0102030405060708,
                         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  // Only the sign bit is set, so a mistake in handling the top byte would show here.
  ExpectLayout<int64_t>("int64 min", std::numeric_limits<int64_t>::min(),
                        {0, 0, 0, 0, 0, 0, 0, 0x80});
  ExpectLayout<double>("double -1.5e300", -1.5e300,
                       {0x35, 0x58, 0x00, 0x66, 0x2D, 0xEB, 0x41, 0xFE});
  ExpectLayout<double>("double 0.1", 0.1, {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F});
  // 3.25 is 1.625 times 2, stored as 0x40500000; its low bytes are zero and come first.
  ExpectLayout<float>("float 3.25", 3.25f, {0x00, 0x00, 0x50, 0x40});
  ExpectLayout<float>("float -0.1", -0.1f, {0xCD, 0xCC, 0xCC, 0xBD});
}

TEST(ByteOrder, ShortFormsReadTheWidthTheyName) {
  // Shapefile header fields: file length 50 words big-endian, version 1000 little-endian.
  std::vector<uint8_t> header(32, 0);
  // 50 is 0x32 and fills bytes 24 to 27 with its low byte last; 1000 is 0x03E8 and fills bytes 28
  // to 31 with its low byte first.
  WriteBE32(ByteSpan(header), 24, 50);
  WriteLE32(ByteSpan(header), 28, 1000);
  EXPECT_EQ(std::vector<uint8_t>(header.begin() + 24, header.end()),
            (std::vector<uint8_t>{0, 0, 0, 0x32, 0xE8, 0x03, 0, 0}));
  // Offset 26 is the lower half of the big-endian 50, so a 2-byte read still gives 0x32.
  EXPECT_EQ(ReadBE16(ByteSpan(header), 26), 0x32u);
  EXPECT_EQ(ReadLE16(ByteSpan(header), 28), 1000u);
  // The 8-byte reads span both fields. The bytes 00 00 00 32 E8 03 00 00 are taken as they stand
  // for big-endian and from the last to the first for little-endian.
  EXPECT_EQ(ReadBE64(ByteSpan(header), 24), 0x00000032E8030000u);
  EXPECT_EQ(ReadLE64(ByteSpan(header), 24), 0x000003E832000000u);
  // The length is given explicitly, and the span is built over a std::string instead of a vector.
  const std::string text("\x01\x02", 2);
  EXPECT_EQ(ReadBE16(ByteSpan(text), 0), 0x0102u);
}

TEST(ByteOrder, AccessOutsideTheSpanRaises) {
  // A null message means that only the exception type is checked. In the last row the sum of
  // offset and size wraps around to 2, which would look as if it fitted into 16 bytes.
  const struct {
    const char* name;
    size_t length, at, size;
    const char* message;
  } cases[] = {
      {"one byte past the end", 100, 97, 4, "4 bytes at offset 97 lie outside a span of 100 bytes"},
      {"offset at the end", 100, 100, 2, "2 bytes at offset 100 lie outside a span of 100 bytes"},
      {"offset beyond the end", 8, 9, 8, "8 bytes at offset 9 lie outside a span of 8 bytes"},
      {"empty span", 0, 0, 4, "4 bytes at offset 0 lie outside a span of 0 bytes"},
      // at + size wraps around: the check must not add them.
      {"offset near the top", 16, std::numeric_limits<size_t>::max() - 1, 4, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(c.length, 0x5C);
    const std::vector<uint8_t> before = buffer;
    // ADD_FAILURE records the failure without throwing, so the handler does not swallow it. An
    // exception of another type leaves the lambda and fails the test.
    const auto expectRaise = [&](auto&& access) {
      try {
        access();
        ADD_FAILURE() << "no error";
      } catch (const ERangeError& e) {
        if (c.message) {
          EXPECT_EQ(e.Message(), c.message);
        }
      }
    };
    // The size picks accessors of that width, so the byte count in the expected message matches.
    // Reads and writes are both tried, in both byte orders.
    switch (c.size) {
      case 2:
        expectRaise([&] { ReadLE16(ByteSpan(buffer), c.at); });
        expectRaise([&] { WriteBE16(ByteSpan(buffer), c.at, 0xFFFF); });
        break;
      case 4:
        expectRaise([&] { ReadBE<int32_t>(ByteSpan(buffer), c.at); });
        expectRaise([&] { WriteLE32(ByteSpan(buffer), c.at, 0xFFFFFFFF); });
        expectRaise([&] { WriteBE<float>(ByteSpan(buffer), c.at, 1.0f); });
        break;
      case 8:
        expectRaise([&] { ReadLEDouble(ByteSpan(buffer), c.at); });
        expectRaise([&] { WriteLE<int64_t>(ByteSpan(buffer), c.at, -1); });
        break;
    }
    EXPECT_EQ(buffer, before);  // a refused write changes nothing
  }
}

TEST(ByteOrder, ValueEndingAtTheSpanEndFits) {
  std::vector<uint8_t> buffer(8, 0);
  // Eight bytes at offset 0 use the whole span, the largest access that may succeed. 1.0 is
  // 0x3FF0000000000000, so only the first two bytes are not zero.
  WriteBEDouble(ByteSpan(buffer), 0, 1.0);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ReadBEDouble(ByteSpan(buffer), 0), 1.0);
  // 6 + 2 equals the length of 8: an access may end at the end of the span, just not beyond it.
  WriteLE16(ByteSpan(buffer), 6, 0xBEEF);
  EXPECT_EQ(ReadLE16(ByteSpan(buffer), 6), 0xBEEF);
}

}  // namespace
}  // namespace vex
