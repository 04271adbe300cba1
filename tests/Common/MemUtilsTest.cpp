/*
 * Checks the raw memory, wide string, hex, date, variant and zlib helpers against literal results,
 * many of them listed in tables that a loop runs through. For dates and for compression Python
 * also serves as an independent reference. The tests share no data of their own, but the zlib ones
 * depend on the global CompressProc and UncompressProc pointers. The last test clears these
 * pointers and must put them back.
 */
#include "MemUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "TempDir.h"

namespace vex {
namespace {

TEST(MemUtils, CopyBufferHandlesOverlap) {
  char text[] = "abcdef";
  // The source comes first, then the destination. The ranges overlap by two bytes: a plain forward
  // byte loop would reread what it had just written and give "ababab" instead of "ababcd".
  CopyBuffer(text, text + 2, 4);
  EXPECT_STREQ(text, "ababcd");
  CopyBuffer(text + 2, text, 4);
  EXPECT_STREQ(text, "abcdcd");
  char dest[4] = {};
  // Only three characters are copied. The fourth byte of the zeroed array serves as the
  // terminator.
  CopyBufferFromAnsi("xyz", dest, 3);
  EXPECT_STREQ(dest, "xyz");
  char16_t wdest[3] = {};
  // The count is in bytes, not characters: 4 bytes are the two units of "pq", and the third unit
  // stays zero.
  CopyBufferFromWide(u"pq", wdest, 4);
  EXPECT_EQ(std::u16string(wdest), u"pq");
  FillBuffer(dest, 3, 'z');
  EXPECT_STREQ(dest, "zzz");
}

TEST(MemUtils, WideStrings) {
  // Left uninitialised on purpose of the check: the terminator after "hel" has to come from
  // CopyWideStr itself. The limit excludes it, so a limit of 3 writes four units.
  char16_t dest[8];
  CopyWideStr(dest, u"hello", 3);
  EXPECT_EQ(std::u16string(dest), u"hel");
  // A limit beyond the source's length does no harm, because copying stops at the source's
  // terminator.
  CopyWideStr(dest, u"hi", 5);
  EXPECT_EQ(std::u16string(dest), u"hi");
  EXPECT_EQ(WideStrLength(u"four"), 4);
  EXPECT_EQ(WideStrLength(u""), 0);
}

TEST(MemUtils, TrimTrailing) {
  struct TCase {
    std::string Slot;
    int Len;
    std::string Expected;
  };
  // Trailing blanks are overwritten with zeros in place, and zeros met on the way are passed over.
  // In "a b \0 " with length 6, positions 5 to 3 become zero and 'b' at 2 stops the scan, so the
  // inner blank survives. A length of -1 means the text ends at its terminator. The std::string
  // sizes are explicit because a literal would be cut at the first zero.
  const std::vector<TCase> cases = {
      {std::string("ab  \0", 5), -1, std::string("ab\0\0\0", 5)},
      {std::string("ab\0\0", 4), 4, std::string("ab\0\0", 4)},
      {std::string("a b \0 ", 6), 6, std::string("a b\0\0\0", 6)},
      {std::string("    ", 4), 4, std::string(4, '\0')},
      {std::string("ab  ", 4), 3, std::string("ab\0 ", 4)},  // only from Len - 1 down
  };
  for (const auto& c : cases) {
    std::string slot = c.Slot;
    TrimTrailingAnsi(slot.data(), c.Len);
    EXPECT_EQ(slot, c.Expected);
    // Widening unit by unit is enough here since the slots hold only ASCII, so one table serves
    // both versions.
    std::u16string wide(c.Slot.begin(), c.Slot.end());
    TrimTrailingWide(wide.data(), c.Len);
    EXPECT_EQ(wide, std::u16string(c.Expected.begin(), c.Expected.end()));
  }
}

TEST(MemUtils, LocaleComparisonOfWideText) {
  // By code 'a' (0x61) comes after 'B' (0x42), which would give 1.
  EXPECT_EQ(CompareWideStr(u"a", u"B"), -1);  // the locale's order, not the code order
  EXPECT_EQ(CompareWideStr(u"b", u"a"), 1);
  EXPECT_NE(CompareWideStr(u"abc", u"ABC"), 0);
  // The Text functions ignore case where the Str functions respect it, and this holds for Cyrillic
  // letters too.
  EXPECT_EQ(CompareWideText(u"abc", u"ABC"), 0);
  EXPECT_EQ(CompareWideText(u"ПРИВЕТ", u"привет"), 0);
  EXPECT_EQ(CompareWideStrPrefix(u"abcX", u"abcY", 3), 0);
  EXPECT_EQ(CompareWideStrPrefix(u"abcX", u"abcY", 4), -1);
  EXPECT_EQ(CompareWideTextPrefix(u"ABcX", u"abCY", 3), 0);
  // The limit of 5 exceeds both lengths, so the terminators end the comparison and the shorter
  // text sorts first.
  EXPECT_EQ(CompareWideTextPrefix(u"ab", u"abc", 5), -1);
}

TEST(MemUtils, Hex) {
  const uint8_t bytes[] = {0x00, 0x0A, 0xFF, 0x7b};
  // Four bytes give eight digits, and the ninth element, zeroed here, keeps the text terminated.
  char text[9] = {};
  BytesToHexAnsi(bytes, text, 4);
  EXPECT_STREQ(text, "000AFF7B");
  char16_t wtext[9] = {};
  BytesToHexWide(bytes, wtext, 4);
  EXPECT_EQ(std::u16string(wtext), u"000AFF7B");

  struct TCase {
    const char* Text;
    int Count;
    std::vector<uint8_t> Expected;
  };
  // Count is the most pairs to read, and the return value is the number of bytes really converted.
  // "0aFfZ1" with 3 stops at 'Z' and returns 2. A bad digit is not an error, it just ends the
  // conversion.
  const std::vector<TCase> cases = {
      {"0aFfZ1", 3, {0x0A, 0xFF}},
      {"0aFf", 1, {0x0A}},
      {"abc", 5, {0xAB}},  // the terminator ends the second pair
      {"g0", 1, {}},
      {"", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    uint8_t out[8] = {};
    EXPECT_EQ(HexToBytesAnsi(c.Text, out, c.Count), static_cast<int>(c.Expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.Expected.size()), c.Expected);
    const std::string narrow = c.Text;
    const std::u16string wide(narrow.begin(), narrow.end());
    // The buffer still holds the bytes of the narrow call, so only the count is compared for the
    // wide version.
    EXPECT_EQ(HexToBytesWide(wide.c_str(), out, c.Count), static_cast<int>(c.Expected.size()));
  }
}

TEST(MemUtils, TryMakeDate) {
  struct TCase {
    int Y, M, D;
    bool Ok;
    double Date;
  };
  // Day 0 is 1899-12-30, and earlier dates are negative: 0001-01-01 is 1 - 693594 = -693593. Years
  // run from 1 to 9999. 1900 and 2100 are not leap years, as centuries must divide by 400, while
  // 2000 is one.
  const TCase cases[] = {
      {1899, 12, 30, true, 0},       {1, 1, 1, true, 1 - 693594}, {2000, 2, 29, true, 36585},
      {1900, 2, 29, false, 0},       {2100, 2, 29, false, 0},     {2000, 13, 1, false, 0},
      {0, 1, 1, false, 0},           {10000, 1, 1, false, 0},     {2024, 4, 31, false, 0},
      {9999, 12, 31, true, 2958465}, {2024, 0, 1, false, 0},      {2024, 1, 0, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Y << "-" << c.M << "-" << c.D);
    // No row expects this value, so a call that reports success without writing the date is
    // noticed.
    TDateTime date = -12345;
    EXPECT_EQ(TryMakeDate(c.Y, c.M, c.D, date), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(date, c.Date);
    }
  }
}

TEST(MemUtils, TryMakeDateAgreesWithPythonOrdinals) {
  std::ostringstream script;
  // Python extends the Gregorian calendar backwards without a gap, so 1582-10-10, a day skipped by
  // the historical switch, is valid and must be accepted here as well.
  script << "import datetime\n"
            "for y, m, d in [(1,1,1),(1,12,31),(4,2,29),(100,3,1),(400,2,29),(1582,10,10),"
            "(1899,12,29),(1970,1,1),(2038,1,19),(4000,2,29),(9999,12,31)]:\n"
            "  print(y, m, d, datetime.date(y, m, d).toordinal())\n";
  int lines = 0;
  for (const std::string& line : test::RunPython(script.str())) {
    int y = 0, m = 0, d = 0, ordinal = 0;
    ASSERT_TRUE(std::istringstream(line) >> y >> m >> d >> ordinal) << line;
    ++lines;
    TDateTime date;
    ASSERT_TRUE(TryMakeDate(y, m, d, date));
    // Python numbers 0001-01-01 as 1, so subtracting the offset moves its count to the day 0 used
    // here.
    EXPECT_EQ(date, ordinal - kDayOffset) << y << "-" << m << "-" << d;
  }
  // Without this count the test would pass unchecked if Python printed nothing.
  EXPECT_EQ(lines, 11);
}

// A time is a fraction of a day, so noon is 0.5. Each part is tried at its first invalid value:
// hour 24, minute 60, second 60, millisecond 1000.
TEST(MemUtils, TryMakeTimeAndDateTime) {
  TDateTime t;
  EXPECT_TRUE(TryMakeTime(12, 0, 0, 0, t));
  EXPECT_EQ(t, 0.5);
  EXPECT_TRUE(TryMakeTime(23, 59, 59, 999, t));
  EXPECT_FALSE(TryMakeTime(24, 0, 0, 0, t));
  EXPECT_FALSE(TryMakeTime(0, 60, 0, 0, t));
  EXPECT_FALSE(TryMakeTime(0, 0, 60, 0, t));
  EXPECT_FALSE(TryMakeTime(0, 0, 0, 1000, t));
  TDateTime v;
  EXPECT_TRUE(TryMakeDateTime(1899, 12, 31, 6, 0, 0, 0, v));
  EXPECT_EQ(v, 1.25);
  // 1899-12-29 is day -1 and six hours are 0.25, so the result is -1 - 0.25 and not -0.75.
  EXPECT_TRUE(TryMakeDateTime(1899, 12, 29, 6, 0, 0, 0, v));
  EXPECT_EQ(v, -1.25);  // the time is subtracted from a negative date
  EXPECT_EQ(MakeDateTime(1899, 12, 30, 18, 0, 0, 0), 0.75);
  try {
    // MakeDateTime throws for input on which the Try functions return false.
    MakeDateTime(1900, 2, 29, 0, 0, 0, 0);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument to date encode");
  }
}

TEST(MemUtils, DateTimeFromTimeStamp) {
  struct TCase {
    int32_t Date;
    int32_t Time;
    double Expected;
  };
  // Date 693594 is day 0 and Time is milliseconds since midnight. For 693593 with 43200000 the day
  // is -1 and the half day is subtracted, giving -1.5.
  const TCase cases[] = {{693594, 43200000, 0.5},
                         {693594 - 1, 43200000, -1.5},
                         {693594 + 1, 21600000, 1.25},
                         {1, 0, 1 - 693594.0}};
  // The time stamp structure takes Time before Date, the reverse of the table's columns.
  for (const TCase& c : cases) EXPECT_EQ(DateTimeFromTimeStamp({c.Time, c.Date}), c.Expected);
  struct TBad {
    int32_t Date;
    int32_t Time;
    const char* Message;
  };
  // The message shows the date, a dot and the time. Dates below 1 and negative times are rejected.
  const TBad bad[] = {{0, 0, "'0.0' is not a valid timestamp"},
                      {5, -1, "'5.-1' is not a valid timestamp"},
                      {-3, 10, "'-3.10' is not a valid timestamp"}};
  for (const TBad& b : bad) {
    try {
      DateTimeFromTimeStamp({b.Time, b.Date});
      ADD_FAILURE() << b.Message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), b.Message);
    }
  }
}

TEST(MemUtils, VariantsEqual) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  const uint8_t abd[] = {'a', 'b', 'd'};
  struct TCase {
    const char* Name;
    Variant V1, V2;
    bool Equal;
  };
  // Null equals only Null, not an empty string. Texts match across wide and ANSI storage, where
  // the Cyrillic bytes are Windows-1251. Byte arrays match by length and content and never equal a
  // plain value, so 97 differs from the one-byte array holding 'a'.
  const std::vector<TCase> cases = {
      {"wide and ANSI text", Variant::FromOleStr(u"Привет"),
       Variant::FromAnsi("\xCF\xF0\xE8\xE2\xE5\xF2"), true},
      {"ANSI and wide text", Variant(AnsiString("abc")), Variant::FromOleStr(u"abc"), true},
      {"wide texts differ in case", Variant::FromOleStr(u"abc"), Variant::FromOleStr(u"ABC"),
       false},
      {"two Nulls", Variant::Null(), Variant::Null(), true},
      {"Null and a value", Variant::Null(), Variant(0), false},
      {"empty string and Null", Variant(""), Variant::Null(), false},
      {"empty string and empty wide string", Variant(""), Variant(u""), true},
      {"empty string and zero", Variant(""), Variant(0), false},
      {"zero and empty string", Variant(0), Variant(""), false},
      {"text 1 and integer 1: the platform decides", Variant("1"), Variant(1), true},
      {"integer and double", Variant(2), Variant(2.0), true},
      {"equal byte arrays", VarByteArrayOf(abc, 3), VarByteArrayOf(abc, 3), true},
      {"different bytes", VarByteArrayOf(abc, 3), VarByteArrayOf(abd, 3), false},
      {"different lengths", VarByteArrayOf(abc, 3), VarByteArrayOf(abc, 2), false},
      {"empty byte arrays", VarByteArrayOf(abc, 0), VarByteArrayOf(abd, 0), true},
      {"byte array and text", VarByteArrayOf(abc, 3), Variant("abc"), false},
      {"integer and byte array", Variant(97), VarByteArrayOf(abc, 1), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(VariantsEqual(c.V1, c.V2), c.Equal);
  }
}

TEST(MemUtils, ZlibRoundTripThroughTheHooks) {
  CheckZLibHooks();
  std::string text;
  // Only seven different records repeat, which makes the text compressible enough for the size
  // check below.
  for (int i = 0; i < 200; ++i) text += "record " + std::to_string(i % 7) + ";";
  std::vector<uint8_t> packed(text.size() + 64);
  // The length goes in as the buffer's capacity and comes back as the number of bytes written.
  uint32_t packedLen = static_cast<uint32_t>(packed.size());
  EXPECT_EQ(
      CompressBlock(packed.data(), packedLen, text.data(), static_cast<uint32_t>(text.size())), 0);
  EXPECT_LT(packedLen, text.size());
  EXPECT_EQ(packed[0], 0x78);  // a zlib stream header

  // Python's zlib reads our stream.
  test::TTempDir dir;
  // Only the first packedLen bytes belong to the stream. The rest of the buffer is unused room.
  test::WriteFileBytes(dir.File("packed"), std::string(packed.begin(), packed.begin() + packedLen));
  int status = -1;
  const std::string unpackedByPython = test::RunCommand(
      std::string(test::DebianPython()) +
          " -c \"import sys, zlib; sys.stdout.write(zlib.decompress(open(sys.argv[1], "
          "'rb').read()).decode())\" " +
          dir.File("packed"),
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(unpackedByPython, text);

  std::string unpacked(text.size(), '\0');
  uint32_t unpackedLen = static_cast<uint32_t>(unpacked.size());
  EXPECT_EQ(UncompressBlock(unpacked.data(), unpackedLen, packed.data(), packedLen), 0);
  EXPECT_EQ(unpackedLen, text.size());
  EXPECT_EQ(unpacked, text);
}

TEST(MemUtils, ZlibErrors) {
  const std::string text(1000, 'x');
  // Four bytes cannot hold any zlib stream, whose header and checksum alone take six.
  std::vector<uint8_t> small(4);
  uint32_t len = 4;
  try {
    ZlibCompress(small.data(), len, text.data(), static_cast<uint32_t>(text.size()));
    FAIL();
  } catch (const EZLibError& e) {
    EXPECT_EQ(e.Message(), "ZLib error: target buffer may be too small");
  }
  // The first byte rules this out as zlib data: its low four bits name the method, and only 8 is
  // deflate.
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> out(100);
  len = 100;
  try {
    ZlibUncompress(out.data(), len, garbage, sizeof garbage);
    FAIL();
  } catch (const EZDecompressionError& e) {
    EXPECT_EQ(e.Message(), "Error");
  }
}

TEST(MemUtils, MissingHooks) {
  // The hooks are global, so they are saved here and restored below for other tests in the same
  // process.
  const TCompressProc saved = CompressProc;
  const TCompressProc savedUn = UncompressProc;
  CompressProc = nullptr;
  EXPECT_THROW(
      {
        try {
          CheckZLibHooks();
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "Compressor function is not linked");
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its text
          // was checked.
          throw;
        }
      },
      Exception);
  // Restored before the other hook is cleared, so that exactly one is missing and the message can
  // be tied to it.
  CompressProc = saved;
  UncompressProc = nullptr;
  try {
    CheckZLibHooks();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Uncompressor function is not linked");
  }
  uint32_t len = 0;
  EXPECT_THROW(UncompressBlock(nullptr, len, nullptr, 0), EAssertionFailed);
  UncompressProc = savedUn;
}

}  // namespace
}  // namespace vex
