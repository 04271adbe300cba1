#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CodePages.h"
#include "Collation.h"
#include "Icu.h"

namespace vex {
namespace {

class Collation : public testing::Test {
 protected:
  void TearDown() override {
    SetCollationLocale("root");
    SetACP(1251);
  }
};

TEST_F(Collation, ComparesByTheRootRulesWithOptionalCaseIgnored) {
  const struct {
    const char* name;
    const char* s1;
    const char* s2;
    int caseSensitive;
    int ignoreCase;
  } cases[] = {
      {"equal", "abc", "abc", 0, 0},
      {"case only", "abc", "ABC", -1, 0},  // lower case first
      {"letters before byte order", "a", "B", -1, -1},
      {"Cyrillic case", "Ёлка", "ёлка", 1, 0},
      {"Cyrillic order", "ёж", "жук", -1, -1},  // ё sorts with е, before ж
      {"accent is not case", "résumé", "RESUME", 1, 1},
      {"accent decides after letters", "cote", "côte", -1, -1},
      {"composed equals decomposed", "\xC3\xA4", "a\xCC\x88", 0, 0},
      {"punctuation is not ignored", "a-b", "ab", -1, -1},
      {"punctuation before digits", "-", "0", -1, -1},
      {"digits before letters", "9", "a", -1, -1},
      {"prefix first", "ab", "abc", -1, -1},
      {"empty first", "", "a", -1, -1},
      {"numbers as text", "10", "9", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareStringUtf8(c.s1, c.s2, false), c.caseSensitive);
    EXPECT_EQ(CompareStringUtf8(c.s1, c.s2, true), c.ignoreCase);
    EXPECT_EQ(CompareStringUtf8(c.s2, c.s1, false), -c.caseSensitive);
    EXPECT_EQ(CompareStringW(Utf8ToUtf16(c.s1), Utf8ToUtf16(c.s2), false), c.caseSensitive);
    EXPECT_EQ(CompareStringW(Utf8ToUtf16(c.s1), Utf8ToUtf16(c.s2), true), c.ignoreCase);
  }
}

TEST_F(Collation, AnsiBytesAreReadInTheAnsiCodePage) {
  // 0xC0 and 0xE0 are А and а in 1251, À and à in 1252.
  EXPECT_EQ(CompareStringA("\xC0", "\xE0", true), 0);
  EXPECT_EQ(CompareStringA("\xE0", "\xC0", false), -1);
  EXPECT_EQ(CompareStringA("\xC0", "\xC1", true), -1);  // А < Б
  // Byte order puts ё (0xB8) and Ё (0xA8) before а (0xE0); the collator does not.
  EXPECT_EQ(CompareStringA("\xB8", "\xE0", false), 1);
  EXPECT_EQ(CompareStringA("\xA8", "\xE0", true), 1);
  EXPECT_EQ(CompareStringA("\xB8", "\xE6", false), -1);  // ё < ж
  EXPECT_EQ(CompareStringA("\xE5", "\xB8", true), -1);   // е < ё: accents count
  SetACP(1252);
  EXPECT_EQ(CompareStringA("\xC0", "a", true), 1);   // À after a
  EXPECT_EQ(CompareStringA("\xC0", "b", true), -1);  // ... but before b
}

TEST_F(Collation, LocaleIsAProcessSetting) {
  EXPECT_EQ(CollationLocale(), "root");
  EXPECT_EQ(CompareStringUtf8("ä", "z", false), -1);
  SetCollationLocale("sv");  // Swedish puts ä after z
  EXPECT_EQ(CollationLocale(), "sv");
  EXPECT_EQ(CompareStringUtf8("ä", "z", false), 1);
  SetCollationLocale("");
  EXPECT_EQ(CollationLocale(), "root");
  EXPECT_EQ(CompareStringUtf8("ä", "z", false), -1);
}

// Texts of printable ASCII are compared without the collator under the root
// rules; the UTF-16 form always asks the collator and is the oracle.
TEST_F(Collation, PrintableAsciiComparesAsTheCollatorDoes) {
  std::vector<std::string> texts = {"",          "0",         "9",          "10",
                                    "a",         "A",         "b",          "B",
                                    "z",         "Z",         "ab",         "aB",
                                    "Ab",        "AB",        "abc",        "abC",
                                    "aBc",       "a1",        "A1",         "1a",
                                    "1A",        "Z9",        "z0",         "Direct",
                                    "DIRECT",    "direct",    "DirectX",    "Direct1",
                                    "DBFFormat", "dbfformat", "DbfFormatX", "IndexOnReading",
                                    "a-b",       "a_b",       "A_b",        "a b",
                                    "/tmp/x.y",  "/TMP/X.Y",  "~",          "a~"};
  // Every printable character alone, and texts of them drawn at random.
  for (char c = ' '; c <= '~'; ++c) texts.emplace_back(1, c);
  std::mt19937 random(95);
  for (int i = 0; i < 300; ++i) {
    std::string text(random() % 5, ' ');
    for (char& c : text) c = static_cast<char>(' ' + random() % 95);
    texts.push_back(text);
  }
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      for (const bool ignoreCase : {false, true}) {
        const int expected = CompareStringW(Utf8ToUtf16(a), Utf8ToUtf16(b), ignoreCase);
        if (CompareStringUtf8(a, b, ignoreCase) != expected)
          ADD_FAILURE() << "'" << a << "' / '" << b << "' ignoreCase " << ignoreCase;
      }
    }
  }
  // A tailored locale orders even such texts its own way: Danish puts "aa" after "z".
  EXPECT_EQ(CompareStringUtf8("aa", "z", true), -1);
  SetCollationLocale("da");
  EXPECT_EQ(CompareStringUtf8("aa", "z", true), 1);
  EXPECT_EQ(CompareStringUtf8("AA", "z", false), 1);
  SetCollationLocale("root");
  EXPECT_EQ(CompareStringUtf8("aa", "z", true), -1);
}

TEST_F(Collation, CaseMappingKeepsEveryCharacterInEveryLocale) {
  EXPECT_EQ(Utf8UpperCase("straße ёлка, ǆ 1 \xF0\x90\x90\xA8"),
            "STRAßE ЁЛКА, Ǆ 1 \xF0\x90\x90\x80");
  EXPECT_EQ(Utf8LowerCase("ЁЛКА ÀB \xF0\x90\x90\x80"), "ёлка àb \xF0\x90\x90\xA8");
  SetCollationLocale("tr");
  EXPECT_EQ(Utf8UpperCase("i"), "I");
  EXPECT_EQ(Utf8LowerCase("I"), "i");
}

// Seven-bit text changes case without ICU (which is then not loaded): each
// character as ICU maps it.
TEST_F(Collation, SevenBitTextMapsItsCaseAsIcuDoes) {
  const TIcuFunctions& icu = Icu();
  for (char32_t c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    const std::string text(1, static_cast<char>(c));
    EXPECT_EQ(Utf8UpperCase(text), std::string(1, static_cast<char>(icu.u_toupper(UChar32(c)))));
    EXPECT_EQ(Utf8LowerCase(text), std::string(1, static_cast<char>(icu.u_tolower(UChar32(c)))));
  }
  EXPECT_EQ(Utf8UpperCase("Straße 12"), "STRAßE 12");
}

}  // namespace
}  // namespace vex
