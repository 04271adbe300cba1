/*
 * Checks the braced text form of a GUID in both directions, the refusal of near misses, and
 * freshly made GUIDs against Python's uuid module as an independent reader. Parsing has two
 * entries: TryStringToGUID reports failure by its result, StringToGUID by an exception.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "Exceptions.h"
#include "Guid.h"
#include "TempDir.h"

namespace vex {
namespace {

TEST(Guid, FormatsAndParsesTheBracedForm) {
  // The first two bytes of D4 form the fourth group, FEDC, and the other six the last one. Parsing
  // takes either case; writing gives capitals.
  const TGUID guid{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0x00, 0x01, 0x02, 0xA0, 0xB0, 0xFF}};
  EXPECT_EQ(GUIDToString(guid), "{0123ABCD-4567-89EF-FEDC-000102A0B0FF}");
  EXPECT_EQ(StringToGUID("{0123ABCD-4567-89EF-FEDC-000102A0B0FF}"), guid);
  EXPECT_EQ(StringToGUID("{0123abcd-4567-89ef-fedc-000102a0b0ff}"), guid);
  EXPECT_EQ(GUIDToString(TGUID()), "{00000000-0000-0000-0000-000000000000}");
  TGUID other = guid;
  // Changes the very last byte, so a comparison that stops early would be caught.
  other.D4[7] = 0xFE;
  EXPECT_FALSE(IsEqualGUID(guid, other));
  EXPECT_TRUE(IsEqualGUID(guid, StringToGUID(GUIDToString(guid))));
}

TEST(Guid, RefusesEveryOtherText) {
  const char* const cases[] = {
      "",
      "0123ABCD-4567-89EF-FEDC-000102A0B0FF",     // no braces
      "{0123ABCD-4567-89EF-FEDC-000102A0B0FF",    // no closing brace
      "{0123ABCD-4567-89EF-FEDC-000102A0B0FF} ",  // trailing blank
      " {0123ABCD-4567-89EF-FEDC-000102A0B0FF}",  // leading blank
      "{0123ABCD-4567-89EF-FEDC-000102A0B0F}",    // one digit short
      "{0123ABCD-4567-89EF-FEDC-000102A0B0FFF}",  // one digit more
      "{0123ABCD+4567-89EF-FEDC-000102A0B0FF}",   // wrong separator
      "{0123ABCD-4567-89EFFEDC-000102A0B0FF0}",   // separator moved
      "{0123ABCG-4567-89EF-FEDC-000102A0B0FF}",   // not a digit
      "{0123ABCD-4567-89EF-FEDC-000102A0B0 F}",   // blank inside
      "{+123ABCD-4567-89EF-FEDC-000102A0B0FF}",   // sign
      "(0123ABCD-4567-89EF-FEDC-000102A0B0FF)",   // other brackets
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Starts from non-zero fields, so that a parser storing part of the value before it fails
    // would be noticed.
    TGUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const TGUID before = guid;
    EXPECT_FALSE(TryStringToGUID(text, guid));
    EXPECT_EQ(guid, before);
    try {
      StringToGUID(text);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid GUID value");
    }
  }
}

TEST(Guid, NewGuidsAreRandomVersion4AsPythonReadsThem) {
  std::set<std::string> seen;
  // A set drops duplicates, so a size of 200 means that no two were equal.
  for (int i = 0; i < 200; ++i) seen.insert(GUIDToString(NewGUID()));
  EXPECT_EQ(seen.size(), 200u);

  // Python's uuid module reads the version, the variant and the fields.
  std::string script = "import uuid\n";
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    TGUID guid = NewGUID();
    // Python prints the fields as numbers, which are compared with D1, D2, D3 and D4[0]; this ties
    // the struct's fields to the text and not just the text to itself. The script grows in the
    // loop and runs once.
    script += "u = uuid.UUID('" + GUIDToString(guid) +
              "'); print(u.version, u.variant == uuid.RFC_4122, "
              "'%08X %04X %04X %02X' % (u.time_low, u.time_mid, u.time_hi_version, "
              "u.clock_seq_hi_variant))\n";
    char line[64];
    std::snprintf(line, sizeof line, "4 True %08X %04X %04X %02X\n", guid.D1, guid.D2, guid.D3,
                  guid.D4[0]);
    expected += line;
  }
  EXPECT_EQ(test::RunPython(script), test::SplitLines(expected));
}

}  // namespace
}  // namespace vex
