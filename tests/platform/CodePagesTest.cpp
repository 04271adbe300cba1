/*
 * Checks the conversions between code pages, UTF-8 and UTF-16, mostly against two independent
 * oracles: the iconv command and Python's codecs. Expected values are written out by hand where
 * the result is a matter of contract, such as replacement of bad input, buffer sizes, truncation
 * and error codes. The string functions throw on an unknown page, while the Windows-style buffer
 * functions return 0 and leave a code for GetLastError. The ANSI code page is process-wide state
 * that some tests change, so the fixture puts it back after each test. The iconv command and a
 * Python interpreter must be available where the tests run.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CodePages.h"
#include "Exceptions.h"
#include "TempDir.h"
#include "Variants.h"

namespace vex {
namespace {

using test::DebianPython;
using test::RunCommand;
using test::TTempDir;
using test::WriteFileBytes;

// Runs the iconv command over bytes; the command is the oracle.
std::string IconvCommand(const std::string& bytes, const std::string& from, const std::string& to) {
  // The text travels in a file, so zero bytes, quotes and malformed sequences never meet the
  // shell. The encoding names are pasted into the command unquoted and must be plain words. A
  // failing command is recorded as a test failure, yet whatever it printed is still returned.
  TTempDir dir;
  WriteFileBytes(dir.File("in"), bytes);
  int status = 0;
  std::string out = RunCommand("iconv -f " + from + " -t " + to + " " + dir.File("in"), &status);
  EXPECT_EQ(status, 0) << "iconv -f " << from << " -t " << to;
  return out;
}

// Python's codecs (an implementation of the code pages other than glibc's):
// decodes every byte value 0..255 with errors replaced, prints UTF-8.
std::string PythonDecodeAllBytes(const std::string& codec) {
  // Python builds the 256 bytes itself, so none of them has to pass through the command line. The
  // script sits in double quotes for the shell and uses single quotes inside, so the codec name
  // may hold neither.
  return RunCommand(std::string(DebianPython()) +
                    " -c \"import sys; sys.stdout.buffer.write(bytes(range(256)).decode('" + codec +
                    "', 'replace').encode('utf-8'))\"");
}

// Decodes bytes given as hex digits, with errors replaced, and prints UTF-8 again. Hex keeps
// malformed bytes off the command line; fromhex needs two digits for each byte.
std::string PythonUtf8Replace(const std::string& hex) {
  return RunCommand(std::string(DebianPython()) + " -c \"import sys; sys.stdout.buffer.write(" +
                    "bytes.fromhex('" + hex + "').decode('utf-8', 'replace').encode('utf-8'))\"");
}

// Byte i stands at index i, zero included, so the position of a mismatch names the byte that
// decoded wrongly.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// A text that exercises Cyrillic, pseudographics, Latin and punctuation.
const char* const kRussian = "Съешь же ещё этих мягких французских булок, да выпей чаю. № 1";
// Half-width katakana and ASCII take one byte in CP932 and the other characters two, so the
// encoder has to switch between the widths within one text.
const char* const kJapanese = "日本語のテキスト、カタカナとｶﾀｶﾅ。ABC 123";

class CodePages : public testing::Test {
 protected:
  // Without this reset, a test that calls SetACP would change the default page, and with it the
  // OEM page, for the tests run after it in the same process.
  void TearDown() override { SetACP(1251); }
};

TEST_F(CodePages, SingleBytePagesDecodeEveryByteAsPythonDoes) {
  const struct {
    unsigned codePage;
    const char* codec;
  } cases[] = {{1251, "cp1251"}, {866, "cp866"},    {1252, "cp1252"},    {437, "cp437"},
               {1250, "cp1250"}, {20866, "koi8_r"}, {28595, "iso8859_5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    // All 256 bytes go through in one call, so an undefined byte must yield its replacement
    // without disturbing the bytes after it. Python's 'replace' gives U+FFFD for such a byte, for
    // example 0x98 in cp1251.
    EXPECT_EQ(AnsiToUtf8(AllBytes(), c.codePage), PythonDecodeAllBytes(c.codec));
  }
}

TEST_F(CodePages, EncodingMatchesTheIconvCommand) {
  // The rows cover single-byte, double-byte, UTF-16, UTF-8 and stateful encodings. Each text holds
  // only characters its page can represent, as the check on usedDefault requires.
  const struct {
    unsigned codePage;
    const char* iconvName;
    const char* text;
  } cases[] = {
      {1251, "CP1251", kRussian},
      {866, "CP866", kRussian},
      {932, "CP932", kJapanese},
      {936, "CP936", "中文文本，简体字。"},
      {949, "CP949", "한국어 텍스트"},
      {950, "CP950", "繁體中文"},
      {1201, "UTF-16BE", "Ünïcödé 😀 текст"},
      {1200, "UTF-16LE", "Ünïcödé 😀 текст"},
      {65001, "UTF-8", "Ünïcödé 😀 текст"},
      {50220, "ISO-2022-JP", "日本語 ABC かな"},  // stateful: ends with the shift back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iconvName);
    std::string expected = IconvCommand(c.text, "UTF-8", c.iconvName);
    // Starts as true so that the check below also proves that the call writes the flag when
    // nothing was replaced.
    bool usedDefault = true;
    EXPECT_EQ(Utf8ToAnsi(c.text, c.codePage, '?', &usedDefault), expected);
    EXPECT_FALSE(usedDefault);
    // And back from the iconv command's bytes.
    EXPECT_EQ(AnsiToUtf8(expected, c.codePage), c.text);
  }
}

TEST_F(CodePages, ConvertsBetweenTwoPagesAsTheIconvCommand) {
  std::string cp866 = IconvCommand(kRussian, "UTF-8", "CP866");
  // Every character of the text, № and ё included, exists in both 866 and 1251, so the result must
  // equal a direct encoding of the original with no default characters.
  EXPECT_EQ(ConvertCodePage(cp866, 866, 1251), IconvCommand(kRussian, "UTF-8", "CP1251"));
  EXPECT_EQ(ConvertCodePage(cp866, 866, CP_UTF16BE), IconvCommand(kRussian, "UTF-8", "UTF-16BE"));
  // The same page twice keeps even bytes that decode to nothing.
  EXPECT_EQ(ConvertCodePage("\x98\xC0", 1251, 1251), "\x98\xC0");
}

TEST_F(CodePages, CharactersThePageLacksBecomeTheDefaultCharacter) {
  bool used = false;
  // U+20AC is 0x88 in 1251; U+65E5 has no byte there.
  EXPECT_EQ(WideToAnsi(u"A\u20AC\u65E5B", 1251, '?', &used), "A\x88?B");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideToAnsi(u"\u65E5", 1251, '*'), "*");
  // A supplementary character is one character: one default character.
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y", 1251), "x?y");
  // A double-byte page lacks the emoji as well, and its two UTF-16 units must still give one '?'
  // and not two.
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y", 932), "x?y");
  // ASCII has no byte above 0x7F.
  EXPECT_EQ(WideToAnsi(u"Жx", 20127), "?x");

  char buffer[8];
  const char star = '#';
  used = false;
  // With an explicit length of 2 no terminator is converted, so the count is two bytes: '#' for
  // the character the page lacks and 0xC6 for Ж.
  int n = WideCharToMultiByte(1251, u"\u65E5Ж", 2, buffer, sizeof buffer, &star, &used);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::string(buffer, n), "#\xC6");
  EXPECT_TRUE(used);
  // The flag is still true from the call before, so the false below shows that each call sets it
  // afresh. A null default character is accepted.
  n = WideCharToMultiByte(1251, u"Жx", 2, buffer, sizeof buffer, nullptr, &used);
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(used);
}

TEST_F(CodePages, MalformedInputIsReplacedNotFatal) {
  // A bad unit costs one U+FFFD and decoding goes on right behind it. In "\x82 b" the blank cannot
  // be a trail byte, so only 0x82 is replaced and the blank survives. Rows with zero bytes give an
  // explicit length, because a std::string made from a bare literal would end at the first zero.
  const struct {
    const char* name;
    unsigned codePage;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"byte 0x98 is undefined in 1251", 1251, "a\x98z", u"a\uFFFDz"},
      {"cp932 lead byte at the end", 932, "a\x82", u"a\uFFFD"},
      {"cp932 lead byte before a blank", 932, "\x82 b", u"\uFFFD b"},
      {"cp932 pair between texts", 932, "x\x82\xA0y", u"x\u3042y"},
      {"utf-16be odd last byte", CP_UTF16BE, std::string("\x00\x41\x00", 3), u"A\uFFFD"},
      {"utf-16le lone low surrogate", CP_UTF16LE, std::string("\x00\xDC\x41\x00", 4), u"\uFFFDA"},
      {"utf-16le lone high surrogate at the end", CP_UTF16LE, std::string("\x41\x00\x3D\xD8", 4),
       u"A\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnsiToWide(c.bytes, c.codePage), c.expected);
  }
  // Lone surrogates on the way out.
  bool used = false;
  EXPECT_EQ(WideToAnsi(std::u16string(u"a") + char16_t(0xD800) + u"b", 1251, '?', &used), "a?b");
  EXPECT_TRUE(used);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xDC00)), "a\xEF\xBF\xBD");
}

TEST_F(CodePages, MalformedUtf8IsReplacedAsPythonReplacesIt) {
  const char* const cases[] = {
      "41e282",        // truncated three-byte sequence at the end
      "41e28241",      // truncated in the middle
      "c0af",          // overlong slash
      "e08080",        // overlong three-byte form
      "eda080",        // encoded surrogate
      "f4908080",      // above U+10FFFF
      "f8888080",      // five-byte form
      "80bf41",        // stray continuation bytes
      "f09f9880f09f",  // good emoji then a truncated one
      "fffe",          // bytes never used in UTF-8
      "e282ac",        // valid euro sign
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    std::string bytes;
    // Takes two hex digits for each byte and stops at the terminator, so a case must have an even
    // number of digits: "41e282" becomes the bytes 41, E2, 82.
    for (size_t i = 0; hex[i]; i += 2)
      bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    std::string expected = PythonUtf8Replace(hex);
    // The trip through UTF-16 and back makes the decoder's replacements visible as UTF-8, so their
    // number must match too: the truncated E2 82 becomes one U+FFFD, while the overlong C0 AF
    // becomes two.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), expected);
    // The input counts as valid exactly when Python had nothing to replace and returned the same
    // bytes.
    EXPECT_EQ(IsValidUtf8(bytes), expected == bytes);
  }
}

TEST_F(CodePages, BufferFormsMeasureWriteAndIncludeTheTerminator) {
  // A null buffer with room 0 asks for the size needed, counted in UTF-16 units: one for 'a' and
  // two for the emoji's surrogate pair.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, "a\xF0\x9F\x98\x80", 5, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(1251, "\xC0\xC1", -1, nullptr, 0), 3);  // with the zero
  // Filled with 'x' so that the comparison below shows the fourth unit untouched: two letters and
  // the zero are written, and nothing after them.
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  ASSERT_EQ(MultiByteToWideChar(1251, "\xC0\xC1", -1, wide, 4), 3);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"АБ\0x", 4));

  EXPECT_EQ(WideCharToMultiByte(932, u"日本", 2, nullptr, 0), 4);
  char bytes[8] = {};
  // Length -1 means the source runs up to its terminator, which is converted too: two characters
  // of two bytes and the zero make 5.
  ASSERT_EQ(WideCharToMultiByte(932, u"日本", -1, bytes, sizeof bytes), 5);
  EXPECT_EQ(std::string(bytes, 5), IconvCommand("日本", "UTF-8", "CP932") + '\0');
}

TEST_F(CodePages, OutputThatDoesNotFitFailsWithInsufficientBuffer) {
  char16_t wide[2];
  // Cleared first, so a code left over from an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(1251, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char bytes[3];
  SetLastError(0);
  // Each Ж takes two bytes in UTF-8, so 4 are needed and 3 are offered. Without the truncation
  // argument a short buffer is a failure, and the result is 0 instead of a partial count.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, u"ЖЖ", 2, bytes, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  try {
    // Builds its exception from the last error code, so it has to run before another call can
    // overwrite that code.
    RaiseLastCodePageError();
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(e.Message(),
              "System Error.  Code: 122.\nThe data area passed to a system call is too small.");
  }
}

TEST_F(CodePages, TruncationCutsAtAWholeCharacter) {
  // In the first row 'a' takes 1 byte and each kanji 2. Room 4 holds 'a' and one kanji, 3 bytes,
  // and the fourth byte stays unused because half a pair would be malformed.
  const struct {
    const char* name;
    unsigned codePage;
    std::u16string text;
    int room;
    int expected;  // bytes written
  } encodeCases[] = {
      {"cp932 double-byte pair not split", 932, u"a日本", 4, 3},
      {"cp932 fits exactly", 932, u"a日本", 5, 5},
      {"utf-8 three bytes not split", CP_UTF8, u"aЖ€", 4, 3},
      {"utf-8 four bytes not split", CP_UTF8, u"a\U0001F600", 4, 1},
      {"utf-16be pair not split", CP_UTF16BE, u"a\U0001F600", 5, 2},
      {"gb18030 four bytes not split", 54936, u"a\U0001F600", 4, 1},
      {"first character does not fit", 932, u"日", 1, 0},
  };
  for (const auto& c : encodeCases) {
    SCOPED_TRACE(c.name);
    std::string buffer(c.room, '\0');
    // The last argument asks for truncation, so a short buffer yields the count of bytes that fit
    // instead of a failure.
    int n = WideCharToMultiByte(c.codePage, c.text.data(), static_cast<int>(c.text.size()),
                                buffer.data(), c.room, nullptr, nullptr, true);
    EXPECT_EQ(n, c.expected);
    // The untruncated conversion is the oracle: whatever was written must be a prefix of it.
    std::string whole = WideToAnsi(c.text, c.codePage);
    EXPECT_EQ(buffer.substr(0, n), whole.substr(0, n));
  }

  const struct {
    const char* name;
    unsigned codePage;
    std::string bytes;
    int room;
    std::u16string expected;
  } decodeCases[] = {
      {"surrogate pair not split", CP_UTF8,
       "a\xF0\x9F\x98\x80"
       "b",
       2, u"a"},
      {"surrogate pair fits", CP_UTF8,
       "a\xF0\x9F\x98\x80"
       "b",
       3, u"a\U0001F600"},
      {"cp932 pairs", 932, "\x93\xFA\x96\x7B\x8C\xEA", 2, u"日本"},
      {"gb18030 supplementary", 54936, "a\x95\x32\x82\x36", 2, u"a"},
  };
  // Room is counted in UTF-16 units here. The emoji needs two, so with room 2 after 'a' only 'a'
  // is written, and with room 3 both fit.
  for (const auto& c : decodeCases) {
    SCOPED_TRACE(c.name);
    std::u16string buffer(c.room, u'\0');
    int n = MultiByteToWideChar(c.codePage, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                buffer.data(), c.room, true);
    EXPECT_EQ(buffer.substr(0, n), c.expected);
  }
  // When not even the first character fits, truncation has nothing to deliver, and the call fails
  // with 0 and the usual error code.
  SetLastError(0);
  char16_t one[1];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, "\xF0\x9F\x98\x80", 4, one, 1, true), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(CodePages, KnowsThePagesByTheirWindowsNumbers) {
  const unsigned pages[] = {1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,
                            866,   437,   850,   852,   874,   932,   936,   949,   950,
                            20127, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598,
                            28599, 28603, 28605, 20866, 21866, 54936, 65001, 1200,  1201};
  for (unsigned page : pages) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(IsValidCodePage(page));
    // Round-tripping a text proves that the page converts in both directions, beyond its number
    // being known. For the UTF-16 pages the intermediate string contains zero bytes.
    std::string ascii = WideToAnsi(u"Hello, 42!", page);
    EXPECT_EQ(AnsiToWide(ascii, page), u"Hello, 42!");
  }
  // iconv names: a page of its own name, or "CP<n>".
  EXPECT_EQ(CodePageName(28605), "ISO-8859-15");
  EXPECT_EQ(CodePageName(20127), "ASCII");
  EXPECT_EQ(CodePageName(866), "CP866");
  // The OEM page is derived from the ANSI page, so this holds only while the latter is 1251.
  EXPECT_EQ(CodePageName(CP_OEMCP), "CP866");
  EXPECT_EQ(CodePageName(4242), "CP4242");  // tried, but iconv has no such page
  EXPECT_EQ(WideToAnsi(u"\u20AC", 28605), IconvCommand("\u20AC", "UTF-8", "ISO-8859-15"));
}

TEST_F(CodePages, InvalidArgumentsAndUnknownPagesAreRefused) {
  char16_t wide[4];
  // The calls run while the table is being initialised, and the loop below only compares the
  // stored results.
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"empty source", MultiByteToWideChar(1251, "a", 0, wide, 4)},
      {"null source", MultiByteToWideChar(1251, nullptr, 1, wide, 4)},
      {"negative room", MultiByteToWideChar(1251, "a", 1, wide, -1)},
      {"null target with room", MultiByteToWideChar(1251, "a", 1, nullptr, 4)},
      {"unknown page", MultiByteToWideChar(4242, "a", 1, wide, 4)},
      {"unknown page out", WideCharToMultiByte(77777, u"a", 1, nullptr, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, 0);
  }
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(4242, "a", 1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The string forms have no last-error contract, so the same unknown page raises an exception
  // here.
  EXPECT_THROW(AnsiToWide("a", 4242), EConvertError);
  EXPECT_THROW(WideToAnsi(u"a", 4242), EConvertError);
  EXPECT_FALSE(IsValidCodePage(4242));
  EXPECT_TRUE(IsValidCodePage(1258));
  EXPECT_TRUE(IsValidCodePage(28605));
}

TEST_F(CodePages, AnsiCodePageIsASettingWithDefault1251) {
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(GetOEMCP(), 866u);
  EXPECT_EQ(CodePageName(CP_ACP), "CP1251");
  EXPECT_EQ(AnsiToWide("\xC0"), u"А");
  // The OEM page follows the ANSI page: 866 goes with 1251 and 437 with 1252.
  SetACP(1252);
  EXPECT_EQ(GetOEMCP(), 437u);
  EXPECT_EQ(AnsiToWide("\xC0"), u"À");
  EXPECT_EQ(WideToAnsi(u"À"), "\xC0");
  EXPECT_EQ(MaxCharSize(CP_ACP), 1);
  SetACP(932);
  EXPECT_EQ(MaxCharSize(CP_ACP), 2);
  EXPECT_EQ(AnsiToUtf8("\x93\xFA"), "日");
  // A refused page must leave the current one in place, as the last check shows. UTF-16 is refused
  // as the process page although the conversions accept it as an explicit argument.
  EXPECT_THROW(SetACP(4242), EConvertError);
  EXPECT_THROW(SetACP(CP_UTF16LE), EConvertError);
  EXPECT_EQ(GetACP(), 932u);
}

// ASCII text skips conversion only where the code page keeps it: an EBCDIC
// page and UTF-7 give ASCII other bytes.
TEST_F(CodePages, AsciiTextSkipsConversionOnlyWhereTheCodePageKeepsIt) {
  const struct {
    unsigned CodePage;
    bool Keeps;
  } cases[] = {{1251, true}, {1252, true}, {932, true}, {65001, true}, {37, false}, {65000, false}};
  for (const auto& c : cases) {
    // The iconv library may lack a page such as 37 or 65000, and then there is nothing to compare.
    if (!IsValidCodePage(c.CodePage)) continue;
    SCOPED_TRACE(c.CodePage);
    SetACP(c.CodePage);
    // The plus sign in the sample text matters: UTF-7 uses '+' to open a shifted run and writes a
    // plain one as "+-", so letters and digits alone would not show the difference.
    EXPECT_EQ(AnsiKeepsAscii(), c.Keeps);
    // The variant's fast path gives what the conversion gives.
    EXPECT_EQ(Variant(std::u16string(u"Ab+1")).ToAnsiString(), WideToAnsi(u"Ab+1"));
    EXPECT_EQ(Variant(std::u16string(u"Ab+1")).AnsiTextSize(), WideToAnsi(u"Ab+1").size());
    // And so does a UTF-8 text of a program, kept as it is only where the
    // page keeps ASCII.
    EXPECT_EQ(Variant("Ab+1").ToAnsiString(), WideToAnsi(u"Ab+1"));
    // Where the page changes ASCII, the text cannot be stored as ANSI bytes unchanged, and the
    // variant holds UTF-16 instead.
    EXPECT_EQ(Variant("Ab+1").VType(), c.Keeps ? varString : varUString);
    EXPECT_EQ(Variant(std::string("Ab+1")).ToUnicodeString(), u"Ab+1");
    // So do the conversions of the process page, each way, against the iconv command.
    const std::string name = CodePageName(c.CodePage);
    const std::string bytes = IconvCommand("Ab+1", "UTF-8", name);
    EXPECT_EQ(Utf8ToAnsi("Ab+1"), bytes);
    EXPECT_EQ(WideToAnsi(u"Ab+1"), bytes);
    EXPECT_EQ(AnsiToUtf8("Ab+1"), IconvCommand("Ab+1", name, "UTF-8"));
    EXPECT_EQ(Utf16ToUtf8(AnsiToWide("Ab+1")), IconvCommand("Ab+1", name, "UTF-8"));
  }
}

TEST_F(CodePages, SharedDescriptorsSurviveConcurrentUse) {
  // ISO-2022-JP keeps shift state in its descriptor: interleaved use without
  // the lock mixes up the escape sequences of different threads.
  const char* const jis = "日本語のテキスト ABC かな、カタカナ";
  // The expected bytes are made before the threads start, so the threads only read them.
  const std::string japanese = IconvCommand(jis, "UTF-8", "ISO-2022-JP");
  const std::string russian = IconvCommand(kRussian, "UTF-8", "CP866");
  std::vector<std::thread> threads;
  // One counter for each thread, allocated up front: a thread writes only its own element and the
  // vector never grows, so the counters need no lock.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each round encodes and decodes the stateful page and decodes 866, so threads meet on the
      // same descriptors in both directions. Mismatches are counted here and reported after the
      // join.
      for (int i = 0; i < 300; ++i) {
        if (Utf8ToAnsi(jis, 50220) != japanese) ++failures[t];
        if (AnsiToUtf8(japanese, 50220) != jis) ++failures[t];
        if (AnsiToUtf8(russian, 866) != kRussian) ++failures[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace vex
