/*
 * Checks text encodings, a growing wide string builder, raw memory access, number-to-byte
 * conversion and block copies. The encodings are compared with the output of iconv and Python, run
 * as separate programs on the same text, while the other tests use bytes and sizes worked out by
 * hand. Several expectations hold only when the process ANSI code page is 1251, which the tests
 * here rely on and do not set themselves.
 */
#include "CLRClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CRFunctions.h"
#include "Exceptions.h"
#include "TempDir.h"

namespace vex {
namespace {

// A literal with a zero byte inside must come with an explicit length, as the conversion from a
// plain literal stops at the first zero.
TBytes B(std::string_view s) { return TBytes(s.begin(), s.end()); }

// The bytes iconv makes of UTF-8 text in another character set.
std::string IconvFromUtf8(const std::string& utf8, const std::string& charset) {
  // The text goes through a file rather than the command line, so its bytes need no quoting for
  // the shell.
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in"), utf8);
  int status = -1;
  std::string out =
      test::RunCommand("iconv -f UTF-8 -t " + charset + " " + dir.File("in"), &status);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(status, 0) << charset;
  return out;
}

// UTF-8 text that iconv reads from bytes of a character set.
std::string IconvToUtf8(const std::string& bytes, const std::string& charset) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("in"), bytes);
  int status = -1;
  std::string out =
      test::RunCommand("iconv -f " + charset + " -t UTF-8 " + dir.File("in"), &status);
  EXPECT_EQ(status, 0) << charset;
  return out;
}

TEST(Encoding, SharedAndCachedEncodings) {
  // Pointers are compared, not contents: asking by number must give the very object that the named
  // accessor returns.
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::UTF8());
  EXPECT_EQ(Encoding::GetEncoding(GetACP()), Encoding::ANSI());
  EXPECT_EQ(Encoding::Default(), Encoding::ANSI());
  Encoding* e866 = Encoding::GetEncoding(866);
  // Code page 866 has no accessor of its own here. The second request must find the object made by
  // the first.
  EXPECT_EQ(Encoding::GetEncoding(866), e866);
  EXPECT_NE(dynamic_cast<CodePageEncoding*>(e866), nullptr);
  EXPECT_NE(Encoding::GetEncoding(1252), e866);
}

TEST(Encoding, CodePageCacheIsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, with one slot per thread, so the threads write without a lock
  // and the vector never moves.
  std::vector<Encoding*> seen(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // 200 requests over 50 code pages make four rounds, so the threads race both to create
      // entries and to find them. The last request is i = 199, and 199 % 50 = 49 gives page 20049,
      // the one compared after the joins.
      for (int i = 0; i < 200; ++i)
        seen[static_cast<size_t>(t)] = Encoding::GetEncoding(20000 + i % 50);
    });
  for (auto& th : threads) th.join();
  for (Encoding* e : seen) EXPECT_EQ(e, Encoding::GetEncoding(20049));
}

TEST(Encoding, AgreesWithIconv) {
  struct TCase {
    Encoding* Enc;
    const char* Charset;
  };
  const TCase encodings[] = {
      {Encoding::Unicode(), "UTF-16LE"},
      {Encoding::BigEndianUnicode(), "UTF-16BE"},
      {Encoding::UTF8(), "UTF-8"},
      {Encoding::GetEncoding(866), "CP866"},
      {Encoding::GetEncoding(1252), "CP1252"},
      {Encoding::GetEncoding(932), "CP932"},
      {Encoding::ANSI(), "CP1251"},
  };
  const std::vector<std::string> texts = {
      "plain ASCII",
      "",
      "Ёлки-палки",
      "x",
  };
  // Kept apart because no single-byte set in the table can hold this mix; it is added for the UTF
  // encodings only.
  const std::vector<std::string> unicodeOnly = {"Zürich € 😀 日本"};
  for (const TCase& e : encodings) {
    SCOPED_TRACE(e.Charset);
    std::vector<std::string> all = texts;
    const std::string cs = e.Charset;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (cs.rfind("UTF", 0) == 0) all.insert(all.end(), unicodeOnly.begin(), unicodeOnly.end());
    // Code page 1252 has no Cyrillic letters, so the common texts are replaced by ones it can
    // hold.
    if (cs == "CP1252") all = {"plain ASCII", "Zürich € œ"};
    if (cs == "CP932") all = {"plain ASCII", "日本語テキスト"};
    for (const std::string& text : all) {
      SCOPED_TRACE(text);
      const std::u16string wide = Utf8ToWide(text);
      const std::string expected = IconvFromUtf8(text, e.Charset);
      EXPECT_EQ(e.Enc->GetBytes(wide), B(expected));
      EXPECT_EQ(e.Enc->GetWideString(B(expected)), wide);
      EXPECT_EQ(e.Enc->GetString(B(expected)), text);
      // Checks the sample itself: the character set holds the text without loss, so a mismatch
      // above cannot come from an unsuitable text.
      EXPECT_EQ(IconvToUtf8(std::string(expected), e.Charset), text);
    }
  }
}

TEST(Encoding, UnmappableCharactersBecomeTheDefaultCharacter) {
  // Python's own codecs are the oracle for the replacement character.
  int status = -1;
  // The two characters are written as Python escapes, which keeps the command line plain ASCII
  // whatever the locale.
  const std::string python = test::RunCommand(
      std::string(test::DebianPython()) +
          " -c \"import sys; sys.stdout.buffer.write('a\\u20ac\\u65e5b'.encode('cp866', "
          "'replace'))\"",
      &status);
  // Stops here when Python did not run, since comparing with its missing output would only
  // mislead.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Encoding::GetEncoding(866)->GetBytes(std::u16string(u"a€日b")), B(python));
  EXPECT_EQ(Encoding::ANSI()->GetBytes(std::u16string(u"a日b")), B("a?b"));
}

TEST(Encoding, EdgeCases) {
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(std::u16string(u"AB")),
            (TBytes{0, 0x41, 0, 0x42}));
  const std::u16string read =
      Encoding::BigEndianUnicode()->GetWideString(TBytes{0, 0x41, 0, 0, 0, 0x42});
  EXPECT_EQ(read, std::u16string(u"A\0\0", 3));
  // Two bytes make a UTF-16 unit, so 7 bytes hold at most 3 whole ones.
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(7), 3);
  // The worst case is three UTF-8 bytes per UTF-16 unit: 4 * 3 = 12.
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(4), 12);
  EXPECT_EQ(Encoding::Unicode()->GetMaxByteCount(4), 8);
  EXPECT_EQ(Encoding::ANSI()->GetMaxCharCount(5), 5);
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::Unicode(), B("\xC3\x84")),
            (TBytes{0xC4, 0}));
  // The last two arguments are a zero-based start and a byte count: from "abcd", 1 and 2 select
  // "bc".
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), B("abcd"), 1, 2), B("bc"));
  EXPECT_EQ(Encoding::Convert(Encoding::Unicode(), Encoding::ANSI(), TBytes{0x2F, 0x04}),
            B("\xDF"));  // Я
  EXPECT_EQ(Encoding::Unicode()->GetWideString(TBytes{0x41, 0, 0x42}),
            u"A");  // an odd byte is dropped
}

TEST(Encoding, RangeForms) {
  TBytes bytes(6, '.');
  // The character index counts from 1 and the byte index from 0: characters 2 to 4, "ell", land in
  // bytes 1 to 3. The result is the number of bytes written.
  EXPECT_EQ(Encoding::ANSI()->GetBytes(AnsiString("hello"), 2, 3, bytes, 1), 3);
  EXPECT_EQ(bytes, B(".ell.."));
  EXPECT_EQ(Encoding::ANSI()->GetBytes(AnsiString("hello"), 2, 0, bytes, 1), 0);
  // Two characters from the second on, "yz", take 4 bytes and fill positions 2 to 5; the first two
  // bytes keep their earlier values.
  EXPECT_EQ(Encoding::Unicode()->GetBytes(std::u16string(u"xyz"), 2, 2, bytes, 2), 4);
  EXPECT_EQ(bytes, B(std::string_view(".ey\0z\0", 6)));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(std::u16string(u"xyz"), 3, 1, bytes, 0), 2);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 'z');
  TBytes small(3, 0);
  // One byte for 'a' and two for 'é' fill the buffer exactly. The same text from index 1 needs 3
  // bytes where 2 are left, and is refused below.
  EXPECT_EQ(Encoding::UTF8()->GetBytes(std::u16string(u"aé"), 1, 2, small, 0), 3);
  EXPECT_EQ(small, B("a\xC3\xA9"));
  try {
    Encoding::UTF8()->GetBytes(std::u16string(u"aé"), 1, 2, small, 1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid buffer length");
  }
  EXPECT_EQ(Encoding::UTF8()->GetBytes(AnsiString("\xC0"), 1, 1, small, 0),
            2);  // "А" of 1251 in UTF-8
  EXPECT_EQ(Encoding::UTF8()->GetBytes(AnsiString("x"), 1, -2, small, 0), -2);
  // The start and count are bytes of the UTF-8 input: D0 96 is one letter, which becomes the
  // single byte C6.
  EXPECT_EQ(Encoding::UTF8()->GetAnsiString(B("z\xD0\x96z"), 1, 2), "\xC6");  // Ж in 1251
  EXPECT_EQ(Encoding::GetEncoding(866)->GetWideString(B("\x80\x81"), 1, 1), u"Б");
  EXPECT_EQ(Encoding::GetEncoding(866)->GetWideString(B("\x80"), 0, 0), u"");
  EXPECT_EQ(Encoding::GetEncoding(866)->GetAnsiString(B("\x80")), "\xC0");
  TBytes tight(1, 0);
  // A code page encoding reports a buffer that is too small with EOSError, not with the message
  // checked for UTF-8 above.
  EXPECT_THROW(Encoding::GetEncoding(866)->GetBytes(std::u16string(u"ab"), 1, 2, tight, 0),
               EOSError);
}

TEST(WideStringBuilder, Growth) {
  WideStringBuilder b(4);
  b.Append(u"abc");
  EXPECT_EQ(b.Capacity(), 4);
  b.Append(u"de");
  // Growth adds the new characters, the old length and half the old capacity: 2 + 3 + 4 / 2 = 7.
  EXPECT_EQ(b.Capacity(), 2 + 3 + 2);
  EXPECT_EQ(b.ToString(), u"abcde");
  b.Append(u'f');
  b.Append(u'g');
  // Seven characters fill the capacity exactly, so nothing grows until the next one.
  EXPECT_EQ(b.Capacity(), 7);
  b.Append(u'h');
  EXPECT_EQ(b.Capacity(), 7 + 3 + 1);  // one character: length + capacity / 2 + 1
  b.Append(u'-', 3);
  // Start 2, counted from 0, and count 3 pick "234".
  b.Append(u"0123456789", 2, 3);
  EXPECT_EQ(b.ToString(), u"abcdefgh---234");
  WideStringBuilder other(u"XY", 1);
  EXPECT_EQ(other.ToString(), u"XY");
  b.Append(&other);
  // A null builder appends nothing. The cast picks the overload, since a bare nullptr could fit
  // several.
  b.Append(static_cast<const WideStringBuilder*>(nullptr));
  // Source and target are the same object. Its 16 characters do not fit a second time, so the text
  // has to survive the growth of the buffer it is read from.
  b.Append(&b);
  EXPECT_EQ(b.ToString(), u"abcdefgh---234XYabcdefgh---234XY");
  b.Insert(0, u"<");
  b.Insert(b.Length(), u">");
  // Position 2 is counted after the "<" was put in front, so the underscores come after 'a'.
  b.Insert(2, u"__");
  EXPECT_EQ(b.ToString(), u"<a__bcdefgh---234XYabcdefgh---234XY>");
  EXPECT_EQ(b.GetChar(0), u'<');
  EXPECT_EQ(b.GetChar(-1), 0);
  // An index outside the buffer, negative or at the capacity, gives 0 instead of an error.
  EXPECT_EQ(b.GetChar(b.Capacity()), 0);
  b.SetLength(0);
  EXPECT_EQ(b.ToString(), u"");
  WideStringBuilder c(2);
  c.SetLength(3);  // the free space 2 is smaller than 3: capacity 3 + 0 + 1
  EXPECT_EQ(c.Capacity(), 4);
  EXPECT_EQ(c.Length(), 3);
}

TEST(WideStringBuilder, Replace) {
  struct TCase {
    std::u16string Text, Old, New, Expected;
  };
  // The results may be longer, shorter or equal in length. Inserted text is not searched again, so
  // "aaa" with "a" to "aa" ends at six letters, and an empty search text changes nothing.
  const std::vector<TCase> cases = {
      {u"aaa", u"a", u"aa", u"aaaaaa"}, {u"abcbc", u"bc", u"x", u"axx"},
      {u"abc", u"abc", u"", u""},       {u"abab", u"b", u"BBB", u"aBBBaBBB"},
      {u"hello", u"z", u"q", u"hello"}, {u"hello", u"", u"q", u"hello"},
      {u"xAx", u"A", u"a", u"xax"},
  };
  for (const auto& c : cases) {
    WideStringBuilder b(c.Text, 2);
    b.Replace(c.Old, c.New);
    EXPECT_EQ(b.ToString(), c.Expected);
    EXPECT_EQ(b.Length(), static_cast<int>(c.Expected.size()));
  }
}

// True when StringToHGlobalAnsi accepts a temporary. It must not for AnsiString: the function
// returns a pointer into the string itself, which would dangle as soon as the temporary is gone.
template <class T>
concept TakesTemporary = requires(T&& s) {
  Marshal::StringToHGlobalAnsi(std::move(s));
};

TEST(Marshal, MemoryAndStrings) {
  static_assert(!TakesTemporary<AnsiString>);
  uint8_t* p = static_cast<uint8_t*>(Marshal::AllocHGlobal(32));
  // The odd offset checks an unaligned write. The low byte comes first, so 0x34 is at 1 and 0x12
  // at 2.
  Marshal::WriteInt16(p, 1, static_cast<int16_t>(0x1234));
  EXPECT_EQ(p[1], 0x34);
  EXPECT_EQ(p[2], 0x12);
  Marshal::WriteInt32(p, 3, 0x01020304);
  EXPECT_EQ(Marshal::ReadInt32(p, 3), 0x01020304);
  EXPECT_EQ(Marshal::ReadByte(p, 3), 4);
  Marshal::WriteInt64(p, 9, static_cast<int64_t>(-2));
  EXPECT_EQ(Marshal::ReadInt64(p, 9), -2);
  // A double is stored as its 64-bit pattern, not rounded to an integer, which is why it reads
  // back as exactly 1.5.
  Marshal::WriteInt64(p, 9, 1.5);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(Marshal::ReadInt64(p, 9)), 1.5);
  Marshal::WriteIntPtr(p, 17, p);
  EXPECT_EQ(Marshal::ReadIntPtr(p, 17), p);
  Marshal::WriteNativeInt(p, 17, -7);
  EXPECT_EQ(Marshal::ReadNativeInt(p, 17), -7);
  // Without an offset the byte goes to position 0. The zero written next to it ends the string
  // that PtrToStringAnsi reads.
  Marshal::WriteByte(p, 0x41);
  Marshal::WriteByte(p, 1, 0);
  EXPECT_EQ(Marshal::PtrToStringAnsi(p), "A");
  EXPECT_EQ(Marshal::PtrToStringAnsi("abc", 2), "ab");
  // Unaligned UTF-16 units.
  const uint8_t units[] = {0xFF, 'h', 0, 'i', 0, 0, 0};
  EXPECT_EQ(Marshal::PtrToStringUni(units + 1), u"hi");
  EXPECT_EQ(Marshal::PtrToStringUni(units + 1, 1), u"h");
  // The block may move when it grows, so the old pointer must be replaced by the result.
  p = static_cast<uint8_t*>(Marshal::ReallocHGlobal(p, 64));
  TBytes bytes{1, 2, 3, 4};
  // Copies three bytes from index 1 of the array, so p starts with 2, 3, 4. The other overload
  // below copies two of them back to index 1.
  Marshal::Copy(bytes, 1, p, 3);
  EXPECT_EQ(p[0], 2);
  EXPECT_EQ(p[2], 4);
  TBytes back(4, 0);
  Marshal::Copy(p, back, 1, 2);
  EXPECT_EQ(back, (TBytes{0, 2, 3, 0}));
  Marshal::FreeHGlobal(p);

  const AnsiString text = "kept";
  // No memory is allocated: the result is the string's own buffer. It is valid only while the
  // string lives unchanged and must not be passed to FreeHGlobal.
  EXPECT_EQ(Marshal::StringToHGlobalAnsi(text), text.c_str());
  const std::u16string wide = u"kept";
  EXPECT_EQ(Marshal::StringToHGlobalUni(wide), wide.c_str());
}

TEST(BitConverter, LittleEndianBytes) {
  EXPECT_EQ(BitConverter::GetBytes(static_cast<uint16_t>(0x0102)), (TBytes{2, 1}));
  EXPECT_EQ(BitConverter::GetBytes(static_cast<uint32_t>(0x01020304)), (TBytes{4, 3, 2, 1}));
  EXPECT_EQ(BitConverter::GetBytes(static_cast<int64_t>(-1)), TBytes(8, 0xFF));
  EXPECT_EQ(BitConverter::GetBytes(1.0), (TBytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(BitConverter::GetBytes(1.0f), (TBytes{0, 0, 0x80, 0x3F}));
  // Values overlap on purpose: 1.0 occupies bytes 1 to 8 and two FF bytes follow. The 32-bit read
  // at 7 takes F0 3F FF FF, low byte first, giving 0xFFFF3FF0.
  const TBytes data{0xAA, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xFF, 0xFF};
  EXPECT_EQ(BitConverter::ToDouble(data, 1), 1.0);
  EXPECT_EQ(BitConverter::ToDouble(data.data(), 1), 1.0);
  EXPECT_EQ(BitConverter::ToInt16(data, 9), -1);
  EXPECT_EQ(BitConverter::ToUInt16(data, 9), 0xFFFF);
  EXPECT_EQ(BitConverter::ToUInt16(data.data(), 0), 0x00AA);
  EXPECT_EQ(BitConverter::ToInt32(data, 7), static_cast<int32_t>(0xFFFF3FF0));
  EXPECT_EQ(BitConverter::ToUInt32(data, 7), 0xFFFF3FF0u);
  EXPECT_EQ(BitConverter::ToInt64(data, 1), BitConverter::DoubleToInt64Bits(1.0));
  EXPECT_EQ(BitConverter::ToSingle(TBytes{0, 0, 0x80, 0x3F}, 0), 1.0f);
  EXPECT_TRUE(BitConverter::IsLittleEndian);
}

TEST(BitConverter, ByteArrayReadsStayInsideTheArray) {
  const TBytes data{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(BitConverter::ToInt64(data, 0), 0x0807060504030201);
  // The whole value must fit: 1 + 8 = 9 is beyond the 8 bytes, although the start is inside. The
  // checks below do the same for other sizes, a negative start and an empty array.
  EXPECT_THROW(BitConverter::ToInt64(data, 1), ERangeError);
  EXPECT_THROW(BitConverter::ToDouble(data, 4), ERangeError);
  EXPECT_THROW(BitConverter::ToUInt32(data, 5), ERangeError);
  EXPECT_THROW(BitConverter::ToInt16(data, -1), ERangeError);
  EXPECT_THROW(BitConverter::ToSingle(TBytes{}, 0), ERangeError);
}

TEST(Buffer, BlockCopyBetweenArrays) {
  const uint32_t open[] = {0x04030201, 0x08070605};
  TBytes bytes(8, 0);
  // Offsets and count are in bytes even for arrays of wider elements: from byte 1 of the source,
  // five bytes go to positions 2 to 6.
  Buffer::BlockCopy(std::span<const uint32_t>(open), 1, bytes, 2, 5);
  EXPECT_EQ(bytes, (TBytes{0, 0, 2, 3, 4, 5, 6, 0}));
  TCardinalArray cards(2, 0);
  Buffer::BlockCopy(bytes, 2, cards, 0, 4);
  EXPECT_EQ(cards[0], 0x05040302u);
  TCardinalArray cards2(1, 0);
  Buffer::BlockCopy(cards, 0, cards2, 0, 4);
  EXPECT_EQ(cards2[0], 0x05040302u);
  // Reading 5 bytes from offset 4 would end at 9 in an array of 8 bytes, and the target holds only
  // 4.
  EXPECT_THROW(Buffer::BlockCopy(cards, 4, cards2, 0, 5), Exception);
  TBytes same{1, 2, 3, 4, 5};
  // The ranges overlap by three bytes. A plain copy from front to back would repeat the first byte
  // and give 1, 1, 1, 1, 1.
  Buffer::BlockCopy(same, 0, same, 1, 4);  // overlapping
  EXPECT_EQ(same, (TBytes{1, 1, 2, 3, 4}));
  EXPECT_EQ(Buffer::GetByte(same.data(), 4), 4);
  Buffer::SetByte(same.data(), 0, 9);
  EXPECT_EQ(same[0], 9);
}

}  // namespace
}  // namespace vex
