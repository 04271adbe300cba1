// TMacros: scanning and expanding macro references; macro values read back
// through the sqlite3 command.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "Streams.h"
#include "TempDir.h"

namespace vex {
namespace {

// Runs sql through the sqlite3 command on an in-memory database and answers
// its output.
std::string RunSqlite(const std::string& sql) {
  // The directory object is declared first, so it outlives both the script stream and the shell
  // command that reads the script.
  test::TTempDir dir;
  const std::string script = dir.File("script.sql");
  {
    // This inner block ends the stream's life before the command runs, so sqlite3 opens a script
    // that is completely written and closed.
    TFileStream file(script, fmCreate);
    file.WriteBuffer(sql.data(), static_cast<int32_t>(sql.size()));
  }
  // Error output joins the normal output, so a rejected statement shows up in the caller's
  // comparison instead of getting lost.
  return test::RunCommand("sqlite3 :memory: < '" + script + "' 2>&1");
}

TEST(DBAccessMacrosTest, ScanFindsEachNameOnceAndExpandReplacesEveryReference) {
  TMacros macros(nullptr);
  // Of the three ampersands only the first and the last are references. The one in 'A&B' is inside
  // a string literal, and &Tab and &tab are one macro named by its first spelling.
  const std::string sql = "select * from &Tab where s = 'A&B' and t = &tab";
  macros.Scan(sql);
  ASSERT_EQ(macros.Count(), 1) << "names compare without regard to case";
  EXPECT_EQ(macros[0]->Name(), "Tab");
  macros[0]->SetValue("orders");
  macros.Scan(sql);
  ASSERT_EQ(macros.Count(), 1);
  EXPECT_EQ(macros[0]->Value(), "orders") << "a rescan keeps the values";
  std::string expanded = sql;
  macros.Expand(expanded);
  EXPECT_EQ(expanded, "select * from orders where s = 'A&B' and t = orders");
  // An inactive macro expands to nothing while the blanks around the reference stay, which is why
  // two blanks follow "from" below.
  macros[0]->SetActive(false);
  expanded = sql;
  macros.Expand(expanded);
  EXPECT_EQ(expanded, "select * from  where s = 'A&B' and t = ");
  // Scanning also drops macros the new text no longer mentions, so the count falls to zero.
  macros.Scan("select 1");
  EXPECT_EQ(macros.Count(), 0);
}

TEST(DBAccessMacrosTest, ReferencesWithoutAMacroAndCharactersWithoutAName) {
  struct Case {
    const char* name;
    std::string sql;
    std::string expanded;
  } cases[] = {
      {"unknown name disappears", "select &x from t", "select  from t"},
      {"no name after the character", "select a & 1 from t", "select a & 1 from t"},
      {"inside a string", "select '&x' from t", "select '&x' from t"},
      {"inside a comment", "select 1 /* &x */", "select 1 /* &x */"},
      {"known name", "select &known", "select 42"},
  };
  TMacros macros(nullptr);
  auto* known = macros.Add<TMacro>();
  known->SetName("known");
  known->SetValue("42");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.sql;
    macros.Expand(text);
    EXPECT_EQ(text, c.expanded);
  }
  // Lookup by name ignores case as scanning does. MacroByName throws when the name is missing.
  EXPECT_EQ(macros.MacroByName("KNOWN"), known);
  try {
    macros.MacroByName("other");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Macro other not found");
  }
}

TEST(DBAccessMacrosTest, AsStringDoublesEmbeddedQuotes) {
  TMacros macros(nullptr);
  macros.Scan("insert into t values (&v)");
  TMacro* v = macros.FindMacro("v");
  ASSERT_NE(v, nullptr);
  // SetAsString stores a complete SQL literal: the 7 characters of O'Brien become 10, with two
  // outer quotes and the inner one doubled. AsString undoes this, while Value gives the literal
  // that Expand inserts.
  v->SetAsString("O'Brien");
  EXPECT_EQ(v->Value(), "'O''Brien'");
  EXPECT_EQ(v->AsString(), "O'Brien");
  std::string insert = "insert into t values (&v)";
  macros.Expand(insert);
  EXPECT_EQ(RunSqlite("create table t (n text);\n" + insert + ";\nselect n from t;\n"),
            "O'Brien\n");

  v->SetAsInteger(12);
  EXPECT_EQ(v->AsInteger(), 12);
  v->SetAsFloat(1.5);
  EXPECT_EQ(v->AsFloat(), 1.5);
  // SetValue keeps the text as given, so AsString must skip the outer blanks before it takes off
  // the quotes.
  v->SetValue(" 'plain' ");
  EXPECT_EQ(v->AsString(), "plain");
}

TEST(DBAccessMacrosTest, AssignValuesAndEquality) {
  TMacros a(nullptr), b(nullptr);
  a.Scan("&x &y");
  b.Scan("&y");
  b[0]->SetValue("1");
  b[0]->SetActive(false);
  // Values are matched by name, so b's first macro lands on a's y, and the active flag goes with
  // it. The sets stay unequal because a also has x, whereas Assign below copies the whole
  // collection.
  a.AssignValues(b);
  EXPECT_EQ(a.FindMacro("y")->Value(), "1");
  EXPECT_FALSE(a.FindMacro("y")->Active());
  EXPECT_FALSE(a.IsEqual(b));
  TMacros c(nullptr);
  c.Assign(&a);
  EXPECT_TRUE(c.IsEqual(a));
}

}  // namespace
}  // namespace vex
