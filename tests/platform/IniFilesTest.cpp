/*
 * Writes small INI files to a temporary directory and reads them through TIniFile, covering
 * quotes, comments, repeated names, missing entries, number forms and text encodings. The
 * fixture's Write makes a file from bytes as given, while WriteEncoded has Python convert the text
 * first, so the decoder is tested against an independent encoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePages.h"
#include "IniFiles.h"
#include "StringLists.h"
#include "TempDir.h"

namespace vex {
namespace {

std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> r;
  for (int i = 0; i < list.Count(); ++i) r.push_back(list[i]);
  return r;
}

// Writes `text` (UTF-8 in this source) encoded by Python's codec `codec`.
void WriteEncoded(const std::string& path, const std::string& text, const std::string& codec) {
  // A directory of its own keeps the intermediate in.txt away from the files of the calling test.
  test::TTempDir scratch;
  test::WriteFileBytes(scratch.File("in.txt"), text);
  int status = -1;
  // The script gets the input path, the output path and the codec as its arguments 1 to 3. It
  // writes in binary mode, so line ends are not changed.
  test::RunCommand(
      std::string(test::DebianPython()) +
          " -c \"import sys; open(sys.argv[2], 'wb')"
          ".write(open(sys.argv[1], encoding='utf-8').read().encode(sys.argv[3]))\" '" +
          scratch.File("in.txt") + "' '" + path + "' " + codec,
      &status);
  // A failed ASSERT returns from this helper only; the calling test goes on, with the failure
  // recorded.
  ASSERT_EQ(status, 0) << codec;
}

class TIniFileTest : public testing::Test {
 protected:
  // Uses one fixed name, so a test should finish with one such file before it asks for another.
  std::string Write(const std::string& text) {
    std::string path = FDir.File("rules.rul");
    test::WriteFileBytes(path, text);
    return path;
  }
  test::TTempDir FDir;
};

TEST_F(TIniFileTest, ReadsWithProfileSemantics) {
  // Line ends are mixed on purpose of the cases below, and the section header has blanks on both
  // sides.
  TIniFile ini(
      Write("; rules of the run\n"
            "  [Main]  \r\n"
            "DBFFormat = dfdBaseIII \r\n"
            "Quoted=\"  padded  \"\n"
            "Single=' x '\n"
            "Unmatched=\"abc'\n"
            "Inner=a \"b\" c\n"
            "Twice=first\n"
            "twice=second\n"
            "Bare\n"
            ";Hidden=1\n"
            "Empty=\n"
            "Equals=a=b\n"
            "[Layer1]\n"
            "Code1=ALL\n"
            "[MAIN]\n"
            "Later=from the second MAIN\n"
            "Twice=third\n"));
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // Quotes go only when the same mark stands at both ends: "abc' keeps its own, and so does a "b"
  // c. A key without "=" exists with an empty value, so Bare gives "" and not the default. Equals
  // is split at its first "=" only.
  const Case cases[] = {
      {"MAIN", "dbfformat", "dfdBaseIII"},  // case and blanks
      {"main", "Quoted", "  padded  "},     // quotes go, what they held stays
      {"Main", "Single", " x "},
      {"Main", "Unmatched", "\"abc'"},
      {"Main", "Inner", "a \"b\" c"},
      {"Main", "TWICE", "first"},  // the first match wins
      {"Main", "Bare", ""},
      {"Main", "Hidden", "<default>"},  // a comment
      {";Hidden", "x", "<default>"},
      {"Main", "Empty", ""},
      {"Main", "Equals", "a=b"},
      {"Main", "Later", "from the second MAIN"},  // sections of one name read as one
      {"Layer1", "Code1", "ALL"},
      {"Layer2", "Code1", "<default>"},
      {"Main", "Missing", "<default>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected);
  }
}

TEST_F(TIniFileTest, MissingFileGivesDefaults) {
  TIniFile ini(FDir.File("no-such.rul"));
  EXPECT_EQ(ini.ReadString("MAIN", "DBFFormat", ""), "");
  EXPECT_EQ(ini.ReadInteger("MAIN", "CountLayers", -5), -5);
  EXPECT_TRUE(ini.ReadBool("MAIN", "Flag", true));
  EXPECT_FALSE(ini.SectionExists("MAIN"));
  TStringList list;
  // ReadSections has to empty the list even when there is nothing to put into it.
  list.Add("stale");
  ini.ReadSections(list);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(TIniFileTest, ReadsIntegersAndBooleans) {
  TIniFile ini(
      Write("[N]\nDec= 42\nNeg=-7\nHex=0x1F\nDollar=$10\nBad=12a\nZero=0\nQuoted=\"3\"\n"));
  struct Case {
    const char* key;
    int expected;
  };
  // 0x1F is 31 and $10 is 16. 12a is not cut to 12 but gives the default 99, and the quotes around
  // 3 are removed before it is converted.
  const Case cases[] = {{"Dec", 42}, {"Neg", -7},     {"Hex", 31}, {"Dollar", 16},
                        {"Bad", 99}, {"Missing", 99}, {"Zero", 0}, {"Quoted", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.ReadInteger("N", c.key, 99), c.expected);
  }
  EXPECT_FALSE(ini.ReadBool("N", "Zero", true));
  // A boolean is read as an integer, and a value other than 0, here -7, is true.
  EXPECT_TRUE(ini.ReadBool("N", "Neg", false));
  EXPECT_TRUE(ini.ReadBool("N", "Bad", true));  // not an integer: the default
  EXPECT_FALSE(ini.ReadBool("N", "Bad", false));
}

TEST_F(TIniFileTest, ListsSectionsKeysAndValues) {
  TIniFile ini(Write("[A]\nx=1\nY = \"2\"\nX=3\n[Empty]\n[b]\nz\n[a]\nw=4\n"));
  TStringList list;
  ini.ReadSections(list);
  // [A] and [a] count as one section under the spelling met first, and a section without keys is
  // still listed.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"A", "Empty", "b"}));
  ini.ReadSection("a", list);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"x", "Y", "w"}));
  ini.ReadSectionValues("A", list);
  // Keys of both parts are joined and the later X is dropped, so x keeps its first value, 1.
  // Blanks and quotes around values are gone here as well.
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"x=1", "Y=2", "w=4"}));
  EXPECT_TRUE(ini.SectionExists("B"));
  EXPECT_FALSE(ini.SectionExists("Empty"));  // no keys: as good as absent
  EXPECT_TRUE(ini.ValueExists("b", "Z"));
  EXPECT_FALSE(ini.ValueExists("b", "y"));
}

TEST_F(TIniFileTest, LongValuesAreReadWhole) {
  std::string codes;
  // A thousand six-digit numbers and 999 plus signs make a value of 6999 characters.
  for (int i = 0; i < 1000; ++i) codes += (i ? "+" : "") + std::to_string(100000 + i);
  TIniFile ini(Write("[Layer1]\nHeight1=" + codes + "\n"));
  EXPECT_EQ(ini.ReadString("Layer1", "Height1", ""), codes);
}

TEST_F(TIniFileTest, DecodesByBomThenUtf8ThenTheAnsiCodePage) {
  const std::string text = "[Слой1]\nNameSem1=Высота\nTypeSem1='Ёлка №1'\n";
  struct Case {
    const char* name;
    const char* codec;
  };
  const Case cases[] = {
      {"UTF-8 without BOM", "utf-8"},
      {"UTF-8 with BOM", "utf-8-sig"},
      {"UTF-16LE with BOM", "utf-16"},  // Python's utf-16 writes a little-endian BOM
      {"ANSI cp1251", "cp1251"},
  };
  // The last case has no BOM and is not valid UTF-8, so it is decoded by the ANSI code page; its
  // expected text holds only if that is 1251.
  ASSERT_EQ(GetACP(), 1251u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = FDir.File(std::string(c.codec) + ".rul");
    WriteEncoded(path, text, c.codec);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("СЛОЙ1", "namesem1", ""), "Высота");  // Cyrillic case folds too
    EXPECT_EQ(ini.ReadString("Слой1", "TypeSem1", ""), "Ёлка №1");
  }
  // UTF-16BE needs its BOM written by hand.
  std::string path = FDir.File("be.rul");
  // The three bytes are U+FEFF in UTF-8. Python's plain utf-8 codec keeps that character, and
  // utf-16-be, which adds no BOM itself, turns it into the bytes FE FF.
  WriteEncoded(path, "\xEF\xBB\xBF" + text, "utf-16-be");
  EXPECT_EQ(TIniFile(path).ReadString("Слой1", "NameSem1", ""), "Высота");
}

}  // namespace
}  // namespace vex
