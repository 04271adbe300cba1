/*
 * Checks how the fake provider's formatter rewrites SQL that holds macros in braces. The fixture
 * keeps macro names and values in two parallel lists and gives the formatter their addresses, so a
 * macro added later in a test takes part in the next expansion. One test compares the expanded
 * text, one the error message for bad input, and the last runs the result in the sqlite3
 * command-line tool. Expansion edits the string in place, so the helpers hand it a copy.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "FakeVexProvider.h"
#include "VexProvider.h"

namespace vex {
namespace {

using test::TFakeSqlFormatter;

// A formatter of the fake provider with user macros.
class SqlFormatterTest : public testing::Test {
 protected:
  void SetUp() override { formatter.SetUserMacros(&names, &values); }

  void AddMacro(const std::string& name, const std::string& value) {
    names.Add(name);
    values.Add(value);
  }
  std::string Expand(std::string sql) {
    formatter.Expand(sql);
    return sql;
  }
  // Also checks that a failed expansion leaves its input untouched. Without an error it returns a
  // text that matches none of the expected messages, so a missing exception fails the comparison.
  std::string ErrorOf(const std::string& sql) {
    std::string text = sql;
    try {
      formatter.Expand(text);
    } catch (const Exception& e) {
      EXPECT_EQ(text, sql) << "the SQL must stay as it was";
      return e.Message();
    }
    return "(no error)";
  }

  // The formatter holds pointers to these lists. Members are destroyed in reverse order, so
  // declaring the lists first keeps them alive longer than the formatter.
  TStringList names, values;
  TFakeSqlFormatter formatter;
};

TEST_F(SqlFormatterTest, RewritesBracesIdentifiersAndLineComments) {
  AddMacro("TBL", "orders");
  // Blanks count in the expected text. In {fn CONCAT(a, b)} the blank after the comma belongs to
  // the second argument, so two blanks follow the bars. In the nested if, FAKESQL lets 1 through,
  // OTHER drops 2 and takes 3 from its else, and 4 follows the inner endif, which makes 134.
  struct Case {
    const char* name;
    const char* sql;
    const char* expected;
  } cases[] = {
      {"plain text unchanged", "select  a,\tb from t where c = 'x{y}'",
       "select  a,\tb from t where c = 'x{y}'"},
      {"user macro", "select * from {TBL}", "select * from orders"},
      {"macro name in any case", "select * from {tbl}", "select * from orders"},
      {"macro with arguments", "select * from {tbl where id = 1}",
       "select * from orders where id = 1"},
      {"unknown macro vanishes", "select 1{nothing at all}", "select 1"},
      {"predefined macro", "select {EMPTYSTR}", "select ''"},
      {"function, arguments keep blanks", "{fn CONCAT(a, b)}", "a ||  b"},
      {"function picks arguments by index", "{fn LOCATE('x', s)}", "INSTR( s, 'x')"},
      {"function without arguments", "{fn NOW}", "CURRENT_TIMESTAMP"},
      {"empty argument list is one empty argument", "{fn NOW()}", "CURRENT_TIMESTAMP"},
      {"nested brackets", "{fn CONCAT(f(a, b), c)}", "f(a, b) ||  c"},
      {"macro inside function", "{fn CONCAT({TBL}, x)}", "orders ||  x"},
      {"date literal", "{date '2020-01-02'}", "date('2020-01-02')"},
      {"time literal", "{time '10:11:12'}", "time('10:11:12')"},
      {"timestamp literal", "{timestamp '2020-01-02 10:11:12'}", "datetime('2020-01-02 10:11:12')"},
      {"quoted identifier", "select \"a b\" from t", "select \"a b\" from t"},
      {"line comment", "select 1 -- note\nfrom t", "select 1 /* note */\nfrom t"},
      {"line comment with block end stays", "select 1 -- a */ b", "select 1 -- a */ b"},
      {"if on a predefined macro", "a{if FAKESQL}b{else}c{endif}d", "abd"},
      {"if on an unknown name", "a{if OTHER}b{else}c{endif}d", "acd"},
      {"if on a user macro", "{if tbl}yes{endif}", "yes"},
      {"nested if", "{if FAKESQL}1{if OTHER}2{else}3{endif}4{endif}", "134"},
      {"inactive outer hides inner", "{if OTHER}1{if FAKESQL}2{endif}{endif}5", "5"},
      {"macro expanding to a macro", "{TWO}", "orders"},
  };
  // The value is itself a macro, so {TWO} becomes {TBL} and then orders.
  AddMacro("TWO", "{TBL}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Expand(c.sql), c.expected);
  }
}

TEST_F(SqlFormatterTest, RaisesItsErrorsAndLeavesTheSqlAlone) {
  // SELF contains itself, and PING and PONG name each other, so their expansion has no natural
  // end. The depth limit of 64 turns that into an error.
  AddMacro("SELF", "x {SELF}");
  AddMacro("PING", "{PONG}");
  AddMacro("PONG", "{PING}");
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"{ x}", "Empty macro or function name"},
      {"{'a'}", "Empty macro or function name"},
      {"{x,}", "Unexpected character"},
      {"{if a}{else}{else}{endif}", "Unexpected {else}"},
      {"{else}", "Unexpected {else}"},
      {"{endif}", "Unexpected {endif}"},
      {"{if a}x", "{if} statement not completed"},
      {"{fn (a)}", "Empty function name"},
      {"{fn CONCAT x}", "Unexpected character"},
      {"{fn CONCAT(a, (b}", "Invalid bracket count in function call"},
      {"{fn CONCAT(a) b}", "Invalid bracket count in function call"},
      {"{fn CONCAT(a, b, c, d)}", "Wrong argument count for function: CONCAT"},
      {"{fn NOPE(a)}", "Unknown function: NOPE"},
      {"{date 2020-01-02}", "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}"},
      {"{time '}", "Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}"},
      {"{timestamp x}",
       "Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}"},
      // Errors inside the arguments of a macro of an inactive section still raise.
      {"{if OTHER}{x {fn NOPE(a)}}{endif}", "Unknown function: NOPE"},
      {"{SELF}", "Macro SELF expands more than 64 levels deep: its value refers to itself"},
      {"{PING}", "Macro PING expands more than 64 levels deep: its value refers to itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf(c.sql), c.message);
  }
}

// The rewritten SQL runs in SQLite and gives what the neutral SQL means.
TEST_F(SqlFormatterTest, RewrittenSqlRunsInSqlite) {
  AddMacro("SEP", "'-'");
  std::string sql =
      "select {fn CONCAT('ab', {fn CONCAT({SEP}, 'cd')})}, {fn LOCATE('c', 'abcd')}, "
      "{date '2021-03-04'}, {time '05:06:07'}, {timestamp '2021-03-04 05:06:07'}"
      "{if FAKESQL}, 'fake'{else}, 'other'{endif} -- done\n;";
  formatter.Expand(sql);
  // The SQL travels inside double quotes on a shell command line. Single quotes pass through
  // unchanged, but a double quote, dollar sign or backtick added to the SQL would be read by the
  // shell.
  FILE* pipe = popen(("sqlite3 :memory: \"" + sql + "\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  std::string output;
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // popen succeeds once the shell starts, even if sqlite3 can't be found. That case, like an SQL
  // error, shows up in the exit status.
  ASSERT_EQ(pclose(pipe), 0) << sql;
  // The bars are sqlite3's default column separator. 'ab' joined with '-' and 'cd' gives ab-cd,
  // and c is the third character of abcd.
  EXPECT_EQ(output, "ab-cd|3|2021-03-04|05:06:07|2021-03-04 05:06:07|fake\n");
}

}  // namespace
}  // namespace vex
