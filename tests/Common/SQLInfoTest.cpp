/*
 * Checks the rules that turn object names into SQL text and back, and the readers that pull table
 * and column lists out of a SELECT. Expected results mostly sit in case tables that a loop runs
 * through, with the input as the trace. Where generated text must be real SQL, it is also given to
 * an in-memory SQLite database. The tests share one rule object from SqlRules(), built with the
 * parser class that the readers need; small subclasses vary the quotes and the case folding.
 * ReadTables and ReadColumns flatten the parsed collections into plain values, so a whole result
 * compares in one step.
 */
#include "CRAccess_SQLInfo.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "CRParser.h"
#include "Exceptions.h"
#include "StringLists.h"

namespace vex {
namespace {

// Rules of a provider that folds names to upper case and quotes with brackets.
class TBracketUpperInfo : public TSQLInfo {
  VEX_CLASS(TBracketUpperInfo, TSQLInfo)
 public:
  using TSQLInfo::TSQLInfo;
  // Opening and closing quotes differ here, which lets the tests show that just the closing one is
  // doubled inside a name.
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  TIdentCase IdentCase() const override { return icUpper; }
};

// Changes the case rule alone; the quote characters stay those of the base class.
class TLowerInfo : public TSQLInfo {
  VEX_CLASS(TLowerInfo, TSQLInfo)
 public:
  using TSQLInfo::TSQLInfo;
  TIdentCase IdentCase() const override { return icLower; }
};

// Built on the first call and then shared. The parser class passed here is what ParseTablesInfo
// and ParseColumnsInfo work with; the name rules do without it, as the objects built with nullptr
// show.
TSQLInfo& SqlRules() {
  static TSQLInfo info(&TSQLParser::StaticClass());
  return info;
}

// An in-memory SQLite database: the oracle that a generated text is valid SQL
// and names what we meant.
class TSqliteDb {
 public:
  // Each object gets its own empty database, which disappears on closing. EXPECT is used because
  // the ASSERT macros return from the function and cannot stand in a constructor.
  TSqliteDb() { EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK); }
  ~TSqliteDb() { sqlite3_close(FDb); }
  TSqliteDb(const TSqliteDb&) = delete;
  TSqliteDb& operator=(const TSqliteDb&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error);
    // SQLite leaves the message null on success, and streaming a null char pointer is undefined,
    // hence the check. A message that is set was allocated by SQLite and goes back through
    // sqlite3_free, which accepts null.
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // The first column of every row of a query, as text; the query must prepare.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> result;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(FDb);
    // After a failed prepare there is no statement to step or finalize, so the result stays empty.
    if (rc != SQLITE_OK) return result;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text belongs to the statement and lasts until the next step, so it is copied at once.
      // An SQL NULL comes back as a null pointer and is stored as an empty string.
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      result.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    // An open statement would keep sqlite3_close from closing the database.
    sqlite3_finalize(stmt);
    return result;
  }
  // Compiles the statement without running it and reports no test failure itself. Finalizing the
  // null statement left by a failed prepare does nothing.
  bool Prepares(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr);
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK;
  }

 private:
  sqlite3* FDb = nullptr;
};

TEST(SQLInfo, QuotesNeededFollowsTheIdentifierCharacterRules) {
  struct TCase {
    const char* Value;
    bool Needed;
  };
  // A name goes without quotes when it starts with an ASCII letter and continues with letters,
  // digits, _ or $. Text already in quotes counts as needing them, since the quote is not an
  // identifier character, and an empty name needs none.
  const TCase cases[] = {
      {"", false},   {"abc", false}, {"Abc_1$", false}, {"a$b", false}, {"_a", true},
      {"$a", true},  {"1a", true},   {"a b", true},     {"имя", true},  {"aé", true},
      {"a-b", true}, {"a.b", true},  {"\"a\"", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(SqlRules().QuotesNeeded(c.Value), c.Needed);
  }

  // Under a folding rule, a name in the other case needs quotes too: unquoted, Abc would become
  // ABC.
  TBracketUpperInfo upper(nullptr);
  EXPECT_FALSE(upper.QuotesNeeded("ABC_1"));
  EXPECT_TRUE(upper.QuotesNeeded("Abc"));
  TLowerInfo lower(nullptr);
  EXPECT_FALSE(lower.QuotesNeeded("abc"));
  EXPECT_TRUE(lower.QuotesNeeded("aBc"));
}

TEST(SQLInfo, QuoteDoublesEmbeddedQuotesAndUnQuoteRestoresThem) {
  struct TCase {
    const char* Raw;
    const char* Quoted;
  };
  const TCase cases[] = {
      {"abc", "\"abc\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"a\"\"b", "\"a\"\"\"\"b\""},
      {"\"a\".\"b\"", "\"\"\"a\"\".\"\"b\"\"\""},  // two quoted names are not one
      {"", "\"\""},
  };
  const TSQLInfo& info = SqlRules();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Raw);
    EXPECT_EQ(info.Quote(c.Raw), c.Quoted);
    EXPECT_TRUE(info.IsQuoted(c.Quoted));
    EXPECT_EQ(info.UnQuote(c.Quoted), c.Raw);
    // Because quoted text passes through unchanged, Quote can be applied twice without harm; the
    // price is that a raw name which itself looks quoted is not wrapped again.
    EXPECT_EQ(info.Quote(c.Quoted), c.Quoted);  // already quoted: unchanged
  }
  // A lone quote has no partner, and in the three-quote text the middle one is not doubled, so
  // neither is a quoted name.
  EXPECT_FALSE(info.IsQuoted("\""));
  EXPECT_FALSE(info.IsQuoted("\"\"\""));
  // Two quoted parts with a dot between them are not a single quoted name, so UnQuote returns the
  // text as it is.
  EXPECT_EQ(info.UnQuote("\"a\".\"b\""), "\"a\".\"b\"");

  TBracketUpperInfo brackets(nullptr);
  EXPECT_EQ(brackets.Quote("a]b"), "[a]]b]");
  EXPECT_EQ(brackets.UnQuote("[a]]b]"), "a]b");
  EXPECT_EQ(brackets.Quote("a[b"), "[a[b]");
  // The inner ] is not doubled, so it would end the name early.
  EXPECT_FALSE(brackets.IsQuoted("[a]b]"));
}

TEST(SQLInfo, QuotedNamesAreTheNamesSqliteCreates) {
  // Names that break when written bare: a blank, embedded quotes, a dot, the start of a comment
  // and letters outside ASCII.
  const std::vector<std::string> names = {"plain",   "with blank", "a\"b", "\"",
                                          "x\"\".y", "--c",        "имя"};
  TSqliteDb db;
  std::string columns;
  for (const std::string& name : names)
    columns += (columns.empty() ? "" : ", ") + SqlRules().Quote(name);
  const std::string table = SqlRules().Quote("t\"1");
  db.Exec("CREATE TABLE " + table + " (" + columns + ")");
  EXPECT_EQ(
      db.Column("SELECT name FROM pragma_table_info(" + SqlRules().ToStringConst("t\"1") + ")"),
      names);
  EXPECT_TRUE(db.Prepares("SELECT " + columns + " FROM " + table));
}

TEST(SQLInfo, ToStringConstIsTheSameTextInSqlite) {
  TSqliteDb db;
  for (const std::string value : {"", "it's", "''", "a'; DROP TABLE t; --"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(SqlRules().ToStringConst(value).front(), '\'');
    // A quote left undoubled would end the literal early, and the query would fail or return
    // something else.
    EXPECT_EQ(db.Column("SELECT " + SqlRules().ToStringConst(value)),
              std::vector<std::string>{value});
  }
  EXPECT_EQ(TSQLInfo::ToStringConst("it's"), "'it''s'");
}

TEST(SQLInfo, NormalizeNameTreatsEveryDottedPartOnItsOwn) {
  struct TCase {
    const char* Name;
    const TSQLInfo* Info;
    const char* Value;
    bool QuoteNames;
    bool UnQuoteNames;
    const char* Expected;
  };
  static TBracketUpperInfo upper(nullptr);
  static TLowerInfo lower(nullptr);
  const TSQLInfo* base = &SqlRules();
  // With both flags set, quotes are removed and put back just where needed: "a b"."c" becomes "a
  // b".c. A quoted part keeps its case, and so does a part that is to be quoted: scott.emp gives
  // [scott].[emp], not [SCOTT].[EMP]. A dot separates parts only outside quotes, so "a"".b".c has
  // two parts.
  const TCase cases[] = {
      {"empty", base, "", true, true, ""},
      {"plain stays", base, "Abc", false, false, "Abc"},
      {"quoted parts stay", base, "\"a b\".\"c\"", false, false, "\"a b\".\"c\""},
      {"quoted part kept", base, "\"abc\".x", false, false, "\"abc\".x"},
      {"quote names", base, "s.abc", true, false, "\"s\".\"abc\""},
      {"unquote", base, "\"s\".\"abc\"", false, true, "s.abc"},
      {"unquote then requote where needed", base, "\"a b\".\"c\"", true, true, "\"a b\".c"},
      {"unquote keeps needed off", base, "\"a b\"", false, true, "a b"},
      {"dot inside quoted part", base, "\"a.b\".c", false, false, "\"a.b\".c"},
      {"blank needs quotes", base, "a b", false, false, "\"a b\""},
      {"doubled quote before dot", base, "\"a\"\".b\".c", false, true, "a\".b.c"},
      {"doubled quote then split", base, "\"a\"\"\".\"b\"", false, true, "a\".b"},
      {"upper folds", &upper, "scott.emp", false, false, "SCOTT.EMP"},
      {"upper leaves quoted", &upper, "[scott].emp", false, false, "[scott].EMP"},
      {"upper quote names", &upper, "scott.emp", true, false, "[scott].[emp]"},
      {"lower folds", &lower, "Scott.EMP", false, false, "scott.emp"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Info->NormalizeName(c.Value, c.QuoteNames, c.UnQuoteNames), c.Expected);
  }
  // Explicit quote characters.
  EXPECT_EQ(SqlRules().NormalizeName("a.b c", '`', '`', false, false), "a.`b c`");
}

TEST(SQLInfo, SplitObjectNameKeepsQuotedDotsTogether) {
  struct TCase {
    const char* Value;
    const char* Name;
    const char* Schema;
    const char* Catalog;
  };
  // Parts are assigned from the right: name, then schema, then catalog. With four parts, a.b.c.d,
  // the leftmost a lands in none of the three. Quotes stay on the parts.
  const TCase cases[] = {
      {"t", "t", "", ""},
      {"s.t", "t", "s", ""},
      {"c.\"s.x\".t", "t", "\"s.x\"", "c"},
      {"a.b.c.d", "d", "c", "b"},
      {"\"a\"\"b\".t", "t", "\"a\"\"b\"", ""},
      {"", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    TSQLObjectInfo info;
    // Filled beforehand to show that the split clears what an earlier use left in the record.
    info.DBLink = "old";
    SqlRules().SplitObjectName(c.Value, info);
    EXPECT_EQ(info.Name, c.Name);
    EXPECT_EQ(info.Schema, c.Schema);
    EXPECT_EQ(info.Catalog, c.Catalog);
    EXPECT_EQ(info.DBLink, "");
  }
}

using TTables = std::vector<std::pair<std::string, std::string>>;

// Returns name and alias pairs in the order they were read, and checks on the way that each
// entry's Index matches its position. The info passed in must have a parser class.
TTables ReadTables(const std::string& sql, const TSQLInfo& info = SqlRules()) {
  TCRTablesInfo tables(&TCRTableInfo::StaticClass());
  info.ParseTablesInfo(sql, tables);
  TTables result;
  for (int i = 0; i < tables.Count(); ++i) {
    EXPECT_EQ(tables[i]->Index(), i);
    result.emplace_back(tables[i]->TableName(), tables[i]->TableAlias());
  }
  return result;
}

TEST(SQLInfo, ParseTablesInfoReadsTheOuterFromList) {
  struct TCase {
    const char* Sql;
    TTables Expected;
  };
  // Subqueries and function calls in the FROM list are passed over, but a parenthesised join is
  // opened and its tables are read. A table named twice is listed once, with the alias of its
  // first mention, so "t, t x" gives t without one. Reading ends at UNION, a WITH name counts as a
  // table where the main query uses it, and statements other than SELECT give an empty list.
  const TCase cases[] = {
      {"SELECT * FROM a x JOIN b ON x.id = b.id, c", {{"a", "x"}, {"b", ""}, {"c", ""}}},
      {"SELECT * FROM (SELECT 1) s, t", {{"t", ""}}},
      {"SELECT * FROM f(1), t", {{"t", ""}}},
      {"SELECT * FROM s.t AS q WHERE q.a IN (SELECT b FROM u)", {{"s.t", "q"}}},
      {"select * from s . t", {{"s.t", ""}}},
      {"SELECT * FROM a LEFT OUTER JOIN b bb USING (id) INNER JOIN c ON 1=1 ORDER BY 1",
       {{"a", ""}, {"b", "bb"}, {"c", ""}}},
      {"SELECT * FROM (a JOIN b ON a.i = b.i) JOIN c ON 1=1", {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"SELECT * FROM \"My Table\" m", {{"\"My Table\"", "m"}}},
      {"SELECT * FROM \"plain\"", {{"\"plain\"", ""}}},
      {"SELECT * FROM t, t x", {{"t", ""}}},
      {"SELECT (SELECT 1 FROM u) FROM t GROUP BY a", {{"t", ""}}},
      {"WITH w AS (SELECT 1 FROM u) SELECT * FROM w", {{"w", ""}}},
      {"SELECT a FROM t UNION SELECT b FROM u", {{"t", ""}}},
      {"SELECT 1", {}},
      {"UPDATE t SET a = 1", {}},
      {"SELECT * FROM", {}},
      {"SELECT * FROM a /* c */ x -- d", {{"a", "x"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(ReadTables(c.Sql), c.Expected);
  }
}

TEST(SQLInfo, ParseTablesInfoFoldsNamesByTheProviderRules) {
  // This object needs the parser class because it reads SQL. The alias is folded along with the
  // name.
  TBracketUpperInfo upper(&TSQLParser::StaticClass());
  EXPECT_EQ(ReadTables("select * from scott.emp e", upper), (TTables{{"SCOTT.EMP", "E"}}));
}

struct TColumn {
  std::string Name, Table, Expr, Alias;
  bool operator==(const TColumn&) const = default;
};

// GoogleTest uses this to print a mismatch; without it the columns would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const TColumn& c) {
  return os << "{" << c.Name << "|" << c.Table << "|" << c.Expr << "|" << c.Alias << "}";
}

std::vector<TColumn> ReadColumns(const std::string& sql) {
  TCRColumnsInfo columns;
  SqlRules().ParseColumnsInfo(sql, columns);
  std::vector<TColumn> result;
  for (int i = 0; i < columns.Count(); ++i) {
    // The reader works on the text alone and does not link a column to an entry in a table list,
    // so the index stays -1.
    EXPECT_EQ(columns[i]->TableIndex, -1);
    result.push_back({columns[i]->Name, columns[i]->Table, columns[i]->Expr, columns[i]->Alias});
  }
  return result;
}

TEST(SQLInfo, ParseColumnsInfoReadsNamesAliasesAndExpressions) {
  struct TCase {
    const char* Sql;
    std::vector<TColumn> Expected;
  };
  // An item is either a plain column, with Name and perhaps Table filled, or an expression, with
  // its text in Expr. The last dot divides them: s.t.c has the name c and the table s.t. Names
  // lose their quotes, while expressions keep their text as written. NULL counts as an expression,
  // not as a column called NULL.
  const TCase cases[] = {
      {"SELECT a.b AS c, COUNT(*) n FROM t", {{"b", "a", "", "c"}, {"", "", "COUNT(*)", "n"}}},
      // Expressions keep their whole text, arguments and blanks included.
      {"SELECT f(x)+1 FROM t", {{"", "", "f(x)+1", ""}}},
      {"SELECT f(g(x, 'a b'), 2) + 1 AS v, y FROM t",
       {{"", "", "f(g(x, 'a b'), 2) + 1", "v"}, {"y", "", "", ""}}},
      {"SELECT a + b total FROM t", {{"", "", "a + b", "total"}}},
      {"SELECT CASE WHEN a > 1 THEN 'x' ELSE 'y' END k FROM t",
       {{"", "", "CASE WHEN a > 1 THEN 'x' ELSE 'y' END", "k"}}},
      {"SELECT 1 one, 'it''s' FROM t", {{"", "", "1", "one"}, {"", "", "'it''s'", ""}}},
      {"SELECT DISTINCT *, s.t.c, \"Q\".\"x y\" \"Z\" FROM t",
       {{"*", "", "", ""}, {"c", "s.t", "", ""}, {"x y", "Q", "", "Z"}}},
      {"SELECT t.* FROM t", {{"*", "t", "", ""}}},
      {"SELECT NULL, null AS z FROM t", {{"", "", "NULL", ""}, {"", "", "null", "z"}}},
      {"WITH w AS (SELECT q FROM u) SELECT a FROM w", {{"a", "", "", ""}}},
      {"SELECT (SELECT MAX(b) FROM u) m, a FROM t",
       {{"", "", "(SELECT MAX(b) FROM u)", "m"}, {"a", "", "", ""}}},
      {"SELECT a -- note\n , b /* x */ FROM t", {{"a", "", "", ""}, {"b", "", "", ""}}},
      {"SELECT a", {{"a", "", "", ""}}},
      {"DELETE FROM t", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(ReadColumns(c.Sql), c.Expected);
  }
}

TEST(SQLInfo, ExpressionTextsAreValidSql) {
  TSqliteDb db;
  // The table has the columns the expressions use; without them SQLite would refuse to prepare the
  // queries.
  db.Exec("CREATE TABLE t (x, y, a, b)");
  const std::string sql =
      "SELECT abs(x)+1, coalesce(max(y, 2), 'a b') z, CASE WHEN a > 1 THEN 'x' END k, a || b FROM "
      "t";
  for (const TColumn& column : ReadColumns(sql)) {
    SCOPED_TRACE(column.Expr);
    // An empty text means the item was taken for a plain column, and the query built below would
    // have nothing to select.
    ASSERT_FALSE(column.Expr.empty());
    EXPECT_TRUE(db.Prepares("SELECT " + column.Expr + " FROM t"));
  }
}

TEST(SQLInfo, ReadersNeedALexerClass) {
  TCRTablesInfo tables(&TCRTableInfo::StaticClass());
  TCRColumnsInfo columns;
  // The default rules have no parser class, so both readers refuse to start, while rules such as
  // the quote character still work.
  EXPECT_THROW(DefaultSQLInfo().ParseTablesInfo("SELECT * FROM t", tables), EAssertionFailed);
  EXPECT_THROW(DefaultSQLInfo().ParseColumnsInfo("SELECT a FROM t", columns), EAssertionFailed);
  EXPECT_EQ(DefaultSQLInfo().LeftQuote(), '"');
}

TEST(SQLInfo, NameListsSplitAndJoin) {
  TStringList list;
  // Commas and semicolons both separate, blanks around names are dropped and empty entries
  // skipped. The last argument asks for quotes to be removed.
  SqlRules().NamesToList("  a, \"b c\" ;;\"d\" , ", list, true);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(list[1], "b c");
  EXPECT_EQ(list[2], "d");
  // With quoting on, just the name that needs quotes gets them, so d comes back bare although it
  // was quoted in the input.
  EXPECT_EQ(SqlRules().NamesFromList(list, true, ","), "a,\"b c\",d");
  EXPECT_EQ(SqlRules().NamesFromList(list, false, "; "), "a; b c; d");

  // The list still holds three names from above; a count of 1 shows that the call replaces its
  // content.
  SqlRules().NamesToList("\"x\"", list, false);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "\"x\"");

  const std::string text = " k1 ;k2;; k3";
  // The position counts from 1, and each call moves it past the name and its separator, which is
  // what ends the loop. Unlike NamesToList, this keeps the empty entry between two separators.
  int pos = 1;
  std::vector<std::string> names;
  while (pos <= static_cast<int>(text.size())) names.push_back(NextListName(text, pos));
  EXPECT_EQ(names, (std::vector<std::string>{"k1", "k2", "", "k3"}));
  EXPECT_EQ(NextListName(text, pos), "");
}

TEST(CRTablesInfo, IndexesNamesAndAliases) {
  TCRTablesInfo tables(&TCRTableInfo::StaticClass());
  const char* rows[][2] = {{"Orders", "o"}, {"Items", ""}, {"Parts", "p"}};
  for (auto& row : rows) {
    TCRTableInfo* item = tables.Add();
    item->SetTableName(row[0]);
    item->SetTableAlias(row[1]);
  }
  EXPECT_EQ(tables.IndexByName("items"), 1);
  EXPECT_EQ(tables.IndexByAlias("P"), 2);
  EXPECT_EQ(tables.IndexByName("nope"), -1);
  EXPECT_EQ(tables.FindByName("ORDERS"), tables[0]);
  // The alias decides when the entry has one of its own; an entry without an alias matches by name
  // alone.
  EXPECT_EQ(tables.FindByNameAndAlias("parts", "P"), tables[2]);
  EXPECT_EQ(tables.FindByNameAndAlias("items", "zz"), tables[1]);  // no alias of its own
  EXPECT_EQ(tables.FindByNameAndAlias("orders", "zz"), nullptr);
  EXPECT_EQ(tables.IndexOf(tables[2]), 2);

  // Switched after lookups have already run, so results found under the old rule must not be
  // reused.
  tables.SetCaseSensitive(true);
  EXPECT_EQ(tables.IndexByName("items"), -1);
  EXPECT_EQ(tables.IndexByName("Items"), 1);

  // A rename is seen at once; inside an update the linear search sees it too.
  tables[1]->SetTableName("Lines");
  EXPECT_EQ(tables.IndexByName("Lines"), 1);
  tables.BeginUpdate();
  tables[0]->SetTableName("Heads");
  EXPECT_EQ(tables.IndexByName("Heads"), 0);
  tables.EndUpdate();
  EXPECT_EQ(tables.IndexByName("Heads"), 0);
  // Once the update ends, the old name must be gone from the index as well as the new one present.
  EXPECT_EQ(tables.IndexByName("Orders"), -1);

  try {
    // With three entries, 3 is the first index past the end.
    tables.Items(3);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
  EXPECT_THROW(tables.Items(-1), Exception);

  tables.Clear();
  EXPECT_EQ(tables.Count(), 0);
  // Clearing has to empty the name index too, or the lookup would return a position that no longer
  // exists.
  EXPECT_EQ(tables.IndexByName("Heads"), -1);
}

}  // namespace
}  // namespace vex
