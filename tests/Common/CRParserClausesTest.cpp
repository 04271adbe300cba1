// SQL clause helpers: clauses read from and written into SELECT statements.
// Every rewritten statement is prepared by the SQLite engine against tables
// of those names, to prove it is still valid SQL.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "CRParser.h"

namespace vex {
namespace {

// Runs tables of statements through the helpers that extract, append, locate and replace clauses,
// and compares the results as whole strings, so a changed blank or line break fails a case. kSql
// is the lexer class handed to each helper, which lets it find clause keywords by lexeme rather
// than by text search. In the table loops that rewrite statements, a result must first equal the
// expected text and then pass TSqliteChecker. Statements that are not a SELECT must yield empty
// clauses or come back unchanged.
const TSQLParserClass kSql = &TSQLParser::StaticClass();

// Owns one private in-memory database. Preparing a statement resolves its table and column names,
// so test statements that go through Prepare must keep to the columns of t and u; the INSERT case
// also relies on t having exactly four.
class TSqliteChecker {
 public:
  TSqliteChecker() {
    // The ASSERT macros of gtest cannot be used in a constructor, so a failure here is recorded
    // and the test goes on.
    EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(FDb, "CREATE TABLE t (x, y, a, b); CREATE TABLE u (y, z);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  ~TSqliteChecker() { sqlite3_close(FDb); }
  // A copy would hold the same handle and close it a second time.
  TSqliteChecker(const TSqliteChecker&) = delete;
  TSqliteChecker& operator=(const TSqliteChecker&) = delete;

  // Empty when the statement prepares, else SQLite's message.
  std::string Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length -1 makes SQLite read up to the terminating NUL. Only the first statement is
    // compiled, and nothing is executed, so the INSERT case adds no row.
    const int rc = sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr);
    // The message is copied before the next SQLite call, because the buffer belongs to the
    // connection and may be overwritten.
    std::string error = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(FDb);
    // A failed prepare leaves stmt null, which sqlite3_finalize accepts. Finalizing here also lets
    // the destructor close the connection, which SQLite refuses while statements are open.
    sqlite3_finalize(stmt);
    return error;
  }

 private:
  sqlite3* FDb = nullptr;
};

TEST(CRParserClauses, ExtractsClausesOfTheMainSelect) {
  struct TCase {
    const char* Sql;
    const char* From;
    const char* Where;
    const char* OrderBy;
  };
  // Keywords inside parentheses or a WITH query belong to inner selects and must not end or start
  // a clause of the main one. In "t &WHERE" the macro character keeps WHERE from counting as a
  // keyword, so it stays in the FROM text.
  const TCase cases[] = {
      {"SELECT * FROM t WHERE x=1", "t", "x=1", ""},
      {"SELECT * FROM t WHERE x IN (SELECT y FROM u WHERE z=2) ORDER BY a, b DESC", "t",
       "x IN (SELECT y FROM u WHERE z=2)", "a, b DESC"},
      {"SELECT a FROM (SELECT a FROM t WHERE b=1) q", "(SELECT a FROM t WHERE b=1) q", "", ""},
      {"WITH c AS (SELECT a FROM t WHERE b=2) SELECT a FROM c WHERE a=1", "c", "a=1", ""},
      {"SELECT * FROM t WHERE(a=1)", "t", "(a=1)", ""},
      {"SELECT * FROM t WHERE  a=1 GROUP BY a", "t", "a=1", ""},
      {"SELECT * FROM t WHERE a=1;", "t", "a=1", ""},
      {"SELECT * FROM t ORDER BY  a;", "t", "", "a"},
      {"SELECT * FROM t GROUP BY a", "t", "", ""},
      {"SELECT * FROM t &WHERE", "t &WHERE", "", ""},
      {"UPDATE t SET a=1 WHERE x=2", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(ExtractFromClause(c.Sql, kSql, true, "&"), c.From);
    EXPECT_EQ(ExtractWhereClause(c.Sql, kSql, true, "&"), c.Where);
    EXPECT_EQ(ExtractOrderByList(c.Sql, kSql), c.OrderBy);
  }
}

TEST(CRParserClauses, AppendedConditionsJoinTheWhereClause) {
  struct TCase {
    const char* Sql;
    const char* Expected;
  };
  // The old condition is put in parentheses so that an OR in it could not bind differently once
  // AND follows. The added text ends in a blank and the original blank stays, hence the two blanks
  // before ORDER BY. The WITH case selects y inside c because y=2 is resolved against c.
  const TCase cases[] = {
      {"SELECT * FROM t WHERE x=1", "SELECT * FROM t WHERE (x=1) AND y=2 "},
      {"SELECT * FROM t ORDER BY a", "SELECT * FROM t\r\nWHERE y=2  ORDER BY a"},
      {"SELECT * FROM t WHERE x=1 ORDER BY a", "SELECT * FROM t WHERE (x=1) AND y=2  ORDER BY a"},
      {"SELECT * FROM t", "SELECT * FROM t\r\nWHERE y=2 "},
      {"SELECT * FROM t;", "SELECT * FROM t\r\nWHERE y=2 ;"},
      {"SELECT * FROM t WHERE x=1;", "SELECT * FROM t WHERE (x=1) AND y=2 ;"},
      {"SELECT * FROM t WHERE(x=1) ORDER BY a", "SELECT * FROM t WHERE((x=1)) AND y=2  ORDER BY a"},
      {"SELECT * FROM t WHERE x IN (SELECT y FROM u WHERE z=1)",
       "SELECT * FROM t WHERE (x IN (SELECT y FROM u WHERE z=1)) AND y=2 "},
      {"WITH c AS (SELECT a, y FROM t WHERE b=1) SELECT a FROM c GROUP BY a",
       "WITH c AS (SELECT a, y FROM t WHERE b=1) SELECT a FROM c\r\nWHERE y=2  GROUP BY a"},
  };
  TSqliteChecker sqlite;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string result = AppendWhereCondition(c.Sql, "y=2", kSql, true, "&");
    EXPECT_EQ(result, c.Expected);
    EXPECT_EQ(sqlite.Prepare(result), "");
  }
  EXPECT_EQ(AppendWhereCondition("SELECT * FROM t", "  ", kSql, true, "&"), "SELECT * FROM t");
  EXPECT_EQ(AppendWhereCondition("DELETE FROM t", "y=2", kSql, true, "&"), "DELETE FROM t");
}

TEST(CRParserClauses, InsertPointAfterACommentStartsANewLine) {
  std::string condition = "y=2";
  int insertPoint;
  int contentStart;
  // The old condition starts at offset 22 and the comment ends at 33, where the line feed stands.
  // A parenthesis inserted there without a line break of its own would become part of the comment.
  const std::string sql = "SELECT * FROM t WHERE x=1 -- note\nORDER BY a";
  FindWhereInsertPoint(sql, condition, kSql, false, "&", insertPoint, contentStart);
  EXPECT_EQ(condition, "\r\n) AND y=2 ");
  EXPECT_EQ(contentStart, static_cast<int>(sql.find("x=1")));
  EXPECT_EQ(insertPoint, static_cast<int>(sql.find("\nORDER")));
  TSqliteChecker sqlite;
  EXPECT_EQ(sqlite.Prepare(AppendWhereCondition(sql, "y=2", kSql, false, "&")), "");

  // The condition is an in-out argument that the first call has rewritten, so it is set again.
  condition = "y=2";
  FindWhereInsertPoint("UPDATE t SET a=1", condition, kSql, true, "&", insertPoint, contentStart);
  EXPECT_EQ(insertPoint, -1);
  EXPECT_EQ(contentStart, -1);
  EXPECT_EQ(condition, "y=2");
}

TEST(CRParserClauses, ReplacedWhereClauses) {
  struct TCase {
    const char* Sql;
    const char* Condition;
    const char* Expected;
  };
  // An empty condition removes the clause together with the blank before it. When FROM starts a
  // line of its own, the new WHERE does too, indented by two blanks.
  const TCase cases[] = {
      {"SELECT * FROM t WHERE x=1 ORDER BY a", "", "SELECT * FROM t ORDER BY a"},
      {"SELECT * FROM t WHERE x=1 ORDER BY a", "y=2", "SELECT * FROM t WHERE y=2 ORDER BY a"},
      {"SELECT * FROM t ORDER BY a", "y=2", "SELECT * FROM t WHERE y=2 ORDER BY a"},
      {"SELECT * FROM t", "y=2", "SELECT * FROM t WHERE y=2"},
      {"SELECT * FROM t WHERE x=1", "", "SELECT * FROM t"},
      {"SELECT * FROM t WHERE x=1;", "y=2", "SELECT * FROM t WHERE y=2;"},
      {"SELECT * FROM t WHERE x=1 ;", "", "SELECT * FROM t ;"},
      {"SELECT * FROM t;", "y=2", "SELECT * FROM t WHERE y=2;"},
      {"SELECT * FROM t WHERE(x=1)", "y=2", "SELECT * FROM t WHERE y=2"},
      {"SELECT * FROM t WHERE x IN (SELECT y FROM u WHERE z=1) GROUP BY a", "b=3",
       "SELECT * FROM t WHERE b=3 GROUP BY a"},
      {"SELECT *\r\nFROM t ORDER BY a", "y=2", "SELECT *\r\nFROM t\r\n  WHERE y=2 ORDER BY a"},
      {"INSERT INTO t VALUES (1, 2, 3, 4)", "y=2", "INSERT INTO t VALUES (1, 2, 3, 4)"},
  };
  TSqliteChecker sqlite;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string result = ReplaceWhereClause(c.Sql, c.Condition, kSql, true);
    EXPECT_EQ(result, c.Expected);
    EXPECT_EQ(sqlite.Prepare(result), "");
  }
}

TEST(CRParserClauses, ReplacedOrderByClauses) {
  struct TCase {
    const char* Sql;
    const char* List;
    const char* Expected;
  };
  // Semicolons in the list become commas. The old list ends at the main LIMIT, not at the one
  // inside the subquery.
  const TCase cases[] = {
      {"SELECT * FROM t ORDER BY x", "a;b", "SELECT * FROM t ORDER BY a,b"},
      {"SELECT * FROM t ORDER BY x DESC LIMIT 5", "a", "SELECT * FROM t ORDER BY a LIMIT 5"},
      {"SELECT * FROM t ORDER BY CASE WHEN x=1 THEN 0 ELSE 1 END, y LIMIT 3", "",
       "SELECT * FROM t LIMIT 3"},
      {"SELECT * FROM t ORDER BY (SELECT z FROM u LIMIT 1), y", "b DESC",
       "SELECT * FROM t ORDER BY b DESC"},
      {"SELECT * FROM t", "a", "SELECT * FROM t ORDER BY a"},
      {"SELECT * FROM t;", "a", "SELECT * FROM t ORDER BY a;"},
      {"SELECT * FROM t ORDER BY x;", "a", "SELECT * FROM t ORDER BY a;"},
      {"SELECT * FROM t ORDER BY x", "", "SELECT * FROM t"},
      {"SELECT * FROM t WHERE x IN (SELECT y FROM u ORDER BY z)", "a",
       "SELECT * FROM t WHERE x IN (SELECT y FROM u ORDER BY z) ORDER BY a"},
  };
  TSqliteChecker sqlite;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string result = ReplaceOrderByClause(c.Sql, c.List, kSql);
    EXPECT_EQ(result, c.Expected);
    EXPECT_EQ(sqlite.Prepare(result), "");
  }
}

}  // namespace
}  // namespace vex
