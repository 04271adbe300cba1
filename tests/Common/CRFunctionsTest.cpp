/*
 * Checks the low-level helpers for packed decimals, number parsing, UTF-8 buffers, class tests,
 * events, GUIDs, bit conversion and hashing against fixed expected results. The tests share no
 * state, so they can run in any order. The larger ones walk a table of cases and label each with
 * SCOPED_TRACE, so a failure names its row. Where a helper may refuse its input, the output is
 * usually loaded with a known value first, which shows whether the refused call left it alone.
 */
#include "CRFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CRTypes.h"
#include "Exceptions.h"
#include "MemData.h"

namespace vex {
namespace {

// A packed decimal from its digits, e.g. MakeBcd("10050", 2) is 100.50.
TBcd MakeBcd(const std::string& digits, int places, bool negative = false) {
  TBcd bcd{};
  bcd.Precision = static_cast<uint8_t>(digits.size());
  // Sign and scale share this byte, so places must stay too small to reach kBcdSignBit. One
  // decimal place on a negative number is stored as kBcdSignBit | 1.
  bcd.SignSpecialPlaces = static_cast<uint8_t>((negative ? kBcdSignBit : 0) | places);
  for (size_t i = 0; i < digits.size(); ++i) SetBcdDigit(bcd, static_cast<int>(i), digits[i] - '0');
  return bcd;
}

// Reads exactly Precision digits and keeps leading and trailing zeros, so a comparison checks the
// shape of the number as well as its value.
std::string Digits(const TBcd& bcd) {
  std::string s;
  for (int i = 0; i < bcd.Precision; ++i) s += static_cast<char>('0' + BcdDigit(bcd, i));
  return s;
}

TEST(CRFunctions, BcdDigitCounts) {
  struct TCase {
    const char* Digits;
    int Places;
    int Significant;
    int UsedScale;
  };
  // Zeros before the first non-zero digit and zeros ending the fraction don't count. "010050" with
  // 2 places is 0100.50, which leaves 1005: four significant digits, one of them after the point.
  // In 0.0005 the zeros after the point still count towards the scale, giving 1 and 4.
  const TCase cases[] = {
      {"010050", 2, 4, 1}, {"000000", 2, 0, 0}, {"1230", 2, 3, 1}, {"01", 1, 1, 1},
      {"10050", 2, 4, 1},  {"1200", 2, 2, 0},   {"7", 0, 1, 0},    {"0005", 4, 1, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Digits);
    const TBcd bcd = MakeBcd(c.Digits, c.Places);
    EXPECT_EQ(BcdSignificantDigits(bcd), c.Significant);
    EXPECT_EQ(BcdUsedScale(bcd), c.UsedScale);
    EXPECT_EQ(IsBcdIntegral(bcd), c.UsedScale == 0);
  }
}

TEST(CRFunctions, RescaleBcd) {
  struct TCase {
    const char* Name;
    const char* Digits;
    int Places;
    int Precision;
    int NewPlaces;
    bool Ok;
    const char* Expected;
  };
  // Digits stay aligned on the decimal point. 123.45 at precision 4 with one place becomes 123.4,
  // and Ok is false because the 5 is lost; at precision 7 with three places it becomes 0123.450.
  // Dropping zeros at either end loses nothing, so those rows expect true.
  const TCase cases[] = {
      {"fraction digit cut", "12345", 2, 4, 1, false, "1234"},
      {"places and integer digits grow", "12345", 2, 7, 3, true, "0123450"},
      {"places grow only", "12345", 2, 6, 3, true, "123450"},
      {"leading zero dropped", "0123", 1, 3, 1, true, "123"},
      {"leading digit cut", "9123", 1, 3, 1, false, "123"},
      {"zero fraction dropped", "12300", 2, 3, 0, true, "123"},
      {"same shape", "555", 1, 3, 1, true, "555"},
      {"odd precision", "12", 0, 5, 2, true, "01200"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBcd source = MakeBcd(c.Digits, c.Places, true);
    // Bytes past the source's last digit must not leak into the result.
    for (int i = source.Precision; i < 64; ++i) SetBcdDigit(source, i, 9);
    TBcd dest;
    EXPECT_EQ(RescaleBcd(source, dest, c.Precision, c.NewPlaces), c.Ok);
    // Checked for the false rows too: a lossy rescale still writes the truncated number.
    EXPECT_EQ(Digits(dest), c.Expected);
    EXPECT_EQ(dest.Precision, c.Precision);
    EXPECT_EQ(dest.SignSpecialPlaces, kBcdSignBit | c.NewPlaces);
    for (int i = c.Precision; i < 64; ++i) EXPECT_EQ(BcdDigit(dest, i), 0) << i;
  }
  // Precision 65 exceeds the 64 digits available. Unlike a lossy rescale, this refusal leaves the
  // destination as it was.
  TBcd dest = MakeBcd("1", 0);
  const TBcd before = dest;
  EXPECT_FALSE(RescaleBcd(MakeBcd("12", 0), dest, 65, 0));
  EXPECT_EQ(dest, before);
}

TEST(CRFunctions, ParseUInt64) {
  struct TCase {
    const char* Text;
    bool Ok;
    uint64_t Value;
  };
  // Leading spaces are skipped but a trailing one is an error, and hexadecimal may start with $,
  // 0x or x. The values around UINT64_MAX show that one step too far fails instead of wrapping to
  // 0.
  const TCase cases[] = {
      {"0", true, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"  +42", true, 42},
      {"$ff", true, 255},
      {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {"0x10000000000000000", false, 0},
      {"x1A", true, 26},
      // A minus sign only before zeros.
      {"-0", true, 0},
      {" -000", true, 0},
      {"-0x0", true, 0},
      {"-1", false, 0},
      {"-01", false, 0},
      {"-", false, 0},
      {"--0", false, 0},
      {"", false, 0},
      {"12a", false, 0},
      {"0x", false, 0},
      {"1 ", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // No row expects 7, so finding it afterwards proves that a failed parse did not touch the
    // output.
    uint64_t v = 7;
    EXPECT_EQ(TryParseUInt64(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value);
      EXPECT_EQ(ParseUInt64(c.Text), c.Value);
    } else {
      EXPECT_EQ(v, 7u);
    }
  }
  try {
    ParseUInt64("12a");
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
  }
}

TEST(CRFunctions, PointersAndTicks) {
  char buf[8];
  EXPECT_EQ(OffsetPointer(buf, 3), buf + 3);
  EXPECT_EQ(OffsetPointer(buf + 3, -2), buf + 1);
  EXPECT_EQ(ComparePointers(buf + 1, buf), 1);
  EXPECT_EQ(ComparePointers(buf, buf + 1), -1);
  EXPECT_EQ(ComparePointers(buf, buf), 0);
  struct TTicks {
    uint32_t Start, Now, Elapsed;
  };
  // The difference is taken modulo 2^32, so a counter that wraps between the readings still works:
  // 0x10 - 0xFFFFFFF0 gives 0x20.
  const TTicks ticks[] = {
      {0xFFFFFFF0u, 0x10u, 0x20u}, {100, 250, 150}, {5, 5, 0}, {0xFFFFFFFFu, 0, 1}};
  for (const TTicks& t : ticks) EXPECT_EQ(ElapsedTicks(t.Start, t.Now), t.Elapsed);
  AnsiString s = "abc";
  EXPECT_EQ(AnsiLength(s), 3);
  SetAnsiLength(s, 1);
  EXPECT_EQ(s, "a");
}

TEST(CRFunctions, EncodeUtf8Buffer) {
  struct TCase {
    const char* Name;
    std::u16string Source;
    int SourceChars;
    int Max;
    int Answer;
    // Built with an explicit length, since a plain literal would stop at the first zero byte.
    std::string Written;  // up to and including the terminator
  };
  // Answer counts the bytes written, terminator included. "aéb" with room for 3 could hold a and
  // é, but then nothing is left for the terminator, so é is dropped whole and the answer is 2. A
  // zero already at the end of the source serves as the terminator and no second one is counted.
  const std::vector<TCase> cases = {
      {"two-byte character does not fit with its terminator", u"é", 1, 2, 1, std::string("\0", 1)},
      {"fits with its terminator", u"é", 1, 3, 3, std::string("\xC3\xA9\0", 3)},
      {"source terminator converted", std::u16string(u"ab\0", 3), 3, 8, 3, std::string("ab\0", 3)},
      {"cut at a whole character", u"aéb", 3, 3, 2, std::string("a\0", 2)},
      {"three-byte character cut", u"a€", 2, 4, 2, std::string("a\0", 2)},
      {"ascii full buffer", u"abc", 3, 3, 3, std::string("ab\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Longer than the largest Max, so the byte just after the buffer can be checked.
    std::string dest(16, '#');
    EXPECT_EQ(EncodeUtf8Buffer(dest.data(), c.Max, c.Source.data(), c.SourceChars), c.Answer);
    EXPECT_EQ(dest.substr(0, c.Written.size()), c.Written);
    EXPECT_EQ(dest[static_cast<size_t>(c.Max)], '#');  // nothing beyond the buffer
  }
  // A null destination only measures: 1 + 2 + 3 bytes, with no terminator counted. A null source
  // gives 0 whatever its stated length.
  EXPECT_EQ(EncodeUtf8Buffer(nullptr, 0, u"aé€", 3), 6);
  EXPECT_EQ(EncodeUtf8Buffer(nullptr, 0, nullptr, 3), 0);
}

TEST(CRFunctions, DecodeUtf8Buffer) {
  char16_t dest[8];
  std::fill(std::begin(dest), std::end(dest), u'#');
  EXPECT_EQ(DecodeUtf8Buffer(dest, 8, "ab", 2), 3);
  EXPECT_EQ(std::u16string(dest, 3), std::u16string(u"ab\0", 3));
  // Full: the last character makes room for the terminator.
  EXPECT_EQ(DecodeUtf8Buffer(dest, 2, "ab", 2), 2);
  EXPECT_EQ(std::u16string(dest, 2), std::u16string(u"a\0", 2));
  // A surrogate pair that fills the buffer goes whole.
  EXPECT_EQ(DecodeUtf8Buffer(dest, 3, "a\xF0\x9F\x98\x80", 5), 2);
  EXPECT_EQ(std::u16string(dest, 2), std::u16string(u"a\0", 2));
  // Lengths here are in UTF-16 units, so the four-byte character counts as two: 1 + 2 = 3, again
  // without a terminator.
  EXPECT_EQ(DecodeUtf8Buffer(nullptr, 0, "a\xF0\x9F\x98\x80", 5), 3);
  EXPECT_EQ(DecodeUtf8Buffer(dest, 3, nullptr, 5), 0);
}

TEST(CRFunctions, Utf8StringConversions) {
  const std::u16string wide = u"Zürich €5 😀";
  // The literal is split before the 5 because a hex escape takes every hex digit that follows, and
  // \xAC5 would be read as one value.
  const std::string utf8 =
      "Z\xC3\xBCrich \xE2\x82\xAC"
      "5 \xF0\x9F\x98\x80";
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWide(utf8), wide);
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(Utf8ToWide(""), u"");
  // The process ANSI code page is 1251 by default.
  EXPECT_EQ(AnsiToUtf8Text("\xCF\xF0\xE8"), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
  EXPECT_EQ(Utf8ToAnsiText("\xD0\x9F\xD1\x80\xD0\xB8"), "\xCF\xF0\xE8");
}

TEST(CRFunctions, ClassTests) {
  TFieldDescs fields;
  // The name may be the object's own class or an ancestor, and case matters. A null object gives
  // false.
  EXPECT_TRUE(InheritsFromName(&fields, "TFieldDescs"));
  EXPECT_TRUE(InheritsFromName(&fields, "TList"));
  EXPECT_FALSE(InheritsFromName(&fields, "tlist"));
  EXPECT_FALSE(InheritsFromName(nullptr, "TList"));
  EXPECT_TRUE(IsClassNative(&fields, &TCRObjectList::StaticClass()));
  EXPECT_FALSE(IsClassNative(&fields, &TFieldDesc::StaticClass()));
  EXPECT_TRUE(IsClassByNameOf(&fields, &TList::StaticClass()));
  EXPECT_TRUE(ClassTestHook(&fields, &TObject::StaticClass()));
}

TEST(CRFunctions, EventsAndGuids) {
  std::unique_ptr<TEvent> set = CreateManualResetEvent(true);
  EXPECT_TRUE(set->ManualReset());
  EXPECT_EQ(set->WaitFor(0), wrSignaled);
  EXPECT_EQ(set->WaitFor(0), wrSignaled);  // manual reset: stays signalled
  std::unique_ptr<TEvent> unset = CreateManualResetEvent(false);
  EXPECT_EQ(unset->WaitFor(0), wrTimeout);

  TGUID guid;
  ASSERT_TRUE(TryParseGuid("{6B29FC40-CA47-1067-B31D-00DD010662DA}", guid));
  EXPECT_EQ(guid.D1, 0x6B29FC40u);
  EXPECT_EQ(guid.D2, 0xCA47);
  EXPECT_EQ(guid.D4[7], 0xDA);
  // Holds the parsed value, so each bad text below (no braces, a digit short, a non-hex digit,
  // empty) must leave guid unchanged.
  const TGUID before = guid;
  for (const char* bad :
       {"6B29FC40-CA47-1067-B31D-00DD010662DA", "{6B29FC40-CA47-1067-B31D-00DD010662D}",
        "{6B29FC40-CA47-1067-B31D-00DD010662DX}", ""}) {
    EXPECT_FALSE(TryParseGuid(bad, guid)) << bad;
    EXPECT_EQ(guid, before);
  }
}

TEST(CRFunctions, BitConverter) {
  EXPECT_EQ(CRBitConverter::SingleToInt32Bits(1.0f), 0x3F800000);
  // The cast is needed because the literal is unsigned and too large for int32_t.
  EXPECT_EQ(CRBitConverter::Int32BitsToSingle(static_cast<int32_t>(0xC0000000)), -2.0f);
  // 1.0 as x87 extended: mantissa 0x8000000000000000, exponent 0x3FFF.
  const std::vector<uint8_t> one = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(CRBitConverter::ExtendedToBytes(1.0L), one);
  EXPECT_EQ(CRBitConverter::BytesToExtended(one), 1.0L);
  // A third has no finite binary form and fills the whole mantissa, so a round trip that lost low
  // bits would show.
  const long double third = 1.0L / 3;
  EXPECT_EQ(CRBitConverter::BytesToExtended(CRBitConverter::ExtendedToBytes(third)), third);
}

TEST(CRFunctions, HashBytes) {
  EXPECT_EQ(HashBytes("", 0, 0), 0xDEADBEEFu);
  // With no bytes to mix, the result is 0xDEADBEEF plus the seed, and a null pointer is accepted.
  EXPECT_EQ(HashBytes(nullptr, 0, 1), 0xDEADBEF0u);
  EXPECT_EQ(HashBytes("abc", 3, 0), 0x40607FDFu);
  EXPECT_EQ(HashBytes("abc", 3, 7), 0xA42CFE1Cu);
  // The published lookup3 vectors: hashlittle(key, n, initval) starts at
  // 0xDEADBEEF + n + initval, so seed = initval - 3 × n gives the same value.
  const char* text = "Four score and seven years ago";
  // For 30 bytes the correction is 3 × 30 = 90, so initval 0 and 1 become seeds -90 and -89.
  EXPECT_EQ(HashBytes(text, 30, 0 - 90), 0x17770551u);
  EXPECT_EQ(HashBytes(text, 30, 1 - 90), 0xCD628161u);
  // Every length gives the same value at every alignment.
  alignas(8) char buffer[40];
  // The buffer is aligned to 8, so shifts 1 to 3 give each misalignment within a four-byte word.
  // The furthest byte used is 3 + 30 = 33, within the 40.
  for (int length = 0; length <= 30; ++length)
    for (int shift = 1; shift < 4; ++shift) {
      const uint32_t aligned = HashBytes(text, length, 5);
      std::memcpy(buffer + shift, text, static_cast<size_t>(length));
      EXPECT_EQ(HashBytes(buffer + shift, length, 5), aligned) << length;
    }
  // Twelve bytes run only the final step: a different value from 13 bytes' prefix.
  EXPECT_NE(HashBytes(text, 12, 0), HashBytes(text, 13, 0));
}

}  // namespace
}  // namespace vex
