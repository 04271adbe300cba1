// Conditions on table-file columns through the Direct road: whatever the data
// source evaluates in the engine's place (scans, local indexes, index tags)
// gives the rows the engine gives over a native table holding the same
// values as the engine sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CRVirtualQuery.h"
#include "DBFDirectSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

class DBFConditionsTest : public DBFDirectTest {
 protected:
  // The first column of a query's rows, read straight from the Direct
  // connection's engine: the many comparisons below skip the record set
  // (which reopens every table file per query), not the data sources.
  std::vector<std::string> EngineRows(const std::string& sql) {
    sqlite3* db = Dbf().DirectConnection()->Handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw Exception(sql + ": " + sqlite3_errmsg(db));
    std::vector<std::string> rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row += (i > 0 ? "|" : "") + std::string(text ? text : "NULL");
      }
      rows.push_back(row);
    }
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw Exception(sql + ": " + message);
    return rows;
  }
};

// Memo (a blob to the engine), character, numeric with and without
// decimals, date and logical fields, NULLs among them.
const char* const kRows[] = {
    "('a', 'a', 1.5, 1, '2020-01-05', 1)",
    "('b', 'b', -1, 5, '2019-12-31', 0)",
    "('c text', 'abc', 10, 10, '2020-01-05', 1)",
    "('5', '5', 5, -3, '2021-06-30', 0)",
    "(null, '05', 0, 0, null, null)",
    "('B', ' x', null, null, '2020-01-06', 1)",
    "('Мир', 'мир', 1.25, 2, '1999-01-01', 0)",
    "('', null, 2.5, 7, '2020-01-04', 1)",
};

const char* const kColumns[] = {"M", "C", "N", "I", "D", "L", "rowid"};

const char* const kOperands[] = {
    "'b'",        "'a'", "'abc'", "''", "'5'", "'05'", "'1.5'", "' x'",    "'Мир'", "'2020-01-05'",
    "'2020-1-5'", "5",   "1.5",   "0",  "-1",  "10",   "x'62'", "x'6320'", "null"};

const char* const kOperators[] = {"=", "<>", "<", "<=", ">", ">="};

// A native table k whose columns bring their own affinity to a join term:
// the data source sees only the value, not whether the engine converts it.
const char* const kJoinColumns[] = {"IV", "TV", "BV", "NV"};

TEST_F(DBFConditionsTest, EveryOperatorGivesTheEnginesRows) {
  const struct {
    const char* name;
    const char* format;
    const char* indexOnReading;
    bool tags;
  } setups[] = {
      {"scan", "dfdBaseIII", "ikNative", false},
      {"MDX tags", "dfdBaseIV", "ikNative", true},
      {"CDX tags", "dfFoxPro2", "ikNative", true},
      {"local index", "dfdBaseIII", "ikLocal", false},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    Open(setup.format, {std::string("IndexOnReading=") + setup.indexOnReading});
    Exec("CREATE TABLE t (M memo, C char(6), N numeric(8,2), I numeric(5), D date, L logical)");
    for (const char* row : kRows) Exec(std::string("INSERT INTO t VALUES ") + row);
    if (setup.tags) {
      for (const char* column : {"C", "N", "I", "D"})
        Exec(std::string("CREATE INDEX T") + column + " ON t " + column);
    }
    // The native copy holds what the engine reads from the table file, in
    // columns of the same affinity.
    TCRVirtualConnection& engine = *Dbf().DirectConnection();
    engine.ExecCommand("CREATE TABLE n AS SELECT rowid AS R, * FROM t");
    engine.ExecCommand("CREATE TABLE k (IV integer, TV text, BV blob, NV numeric)");
    engine.ExecCommand(
        "INSERT INTO k VALUES (5, '5', x'35', '1.5'), (1, 'a', x'61', 'abc'), "
        "(10, '10', x'6320', 10), (0, '05', x'62', '2020-01-05')");
    ASSERT_EQ(Query("SELECT count(*) FROM n"), std::vector<std::string>{"8"});

    auto same = [&](const std::string& condition) {
      SCOPED_TRACE(condition);
      std::string onTable = condition, onNative = condition;
      if (condition.rfind("rowid", 0) == 0) {
        onTable.replace(0, 5, "t.rowid");
        onNative.replace(0, 5, "n.R");
      }
      const auto rows = EngineRows("SELECT t.rowid FROM t WHERE " + onTable + " ORDER BY 1");
      EXPECT_EQ(rows, EngineRows("SELECT R FROM n WHERE " + onNative + " ORDER BY 1"));
      return rows.size();
    };
    size_t found = 0;
    // LIKE reads text: over the memo and the character field (a number's
    // text would show how the copy stored it, not the condition).
    for (const char* column : {"M", "C"})
      for (const char* pattern : {"'a%'", "'5'", "'%x'"})
        same(std::string(column) + " LIKE " + pattern);
    for (const char* column : kColumns) {
      for (const char* op : kOperators)
        for (const char* operand : kOperands)
          found += same(std::string(column) + " " + op + " " + operand);
      for (const char* other : {" IS NULL", " IS NOT NULL"}) same(std::string(column) + other);
    }
    // Terms whose other side is a column of another table, which the engine
    // reads in the join's inner loop.
    for (const char* column : kColumns) {
      for (const char* op : kOperators) {
        for (const char* other : kJoinColumns) {
          const std::string term = std::string(column) + " " + op + " k." + other;
          std::string onNative = term;
          if (onNative.rfind("rowid", 0) == 0) onNative.replace(0, 5, "R");
          SCOPED_TRACE(term);
          EXPECT_EQ(EngineRows("SELECT k.rowid, t.rowid FROM k CROSS JOIN t WHERE t." + term +
                               " ORDER BY 1, 2"),
                    EngineRows("SELECT k.rowid, n.R FROM k CROSS JOIN n WHERE n." + onNative +
                               " ORDER BY 1, 2"));
        }
      }
    }
    // The cases are not vacuous: many conditions take rows.
    EXPECT_GT(found, 500u);
    Connection->Disconnect();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
}

// The memo of the report: "m > 'b'" over a memo takes every row with a memo,
// as the engine does over a blob column, where the table's own text
// comparison took none.
TEST_F(DBFConditionsTest, AMemoIsABlobToTheEngine) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (m memo)");
  for (const char* value : {"'a'", "'b'", "'c'", "null"})
    Exec(std::string("INSERT INTO t VALUES (") + value + ")");
  EXPECT_EQ(Query("SELECT rowid FROM t WHERE m > 'b' ORDER BY 1"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(Query("SELECT rowid FROM t WHERE m = 'b'").empty());
  EXPECT_TRUE(Query("SELECT rowid FROM t WHERE m < 'z'").empty());
}

}  // namespace
}  // namespace vex::test
