// A statement that fails changes nothing, however it finds its rows. An IN
// list, an OR of equalities or an IN subquery makes one search per value,
// each of which may hold its one-row claim on a tag, and the statement still
// changes several rows: inside a transaction, after earlier changes of the
// table, it is undone whole all the same. A statement of one search that
// held its claim changes one row, but may change it more than once: an
// UPDATE ... FROM changes its row once per row of s it joins, the later
// change failing after the earlier one was written; it is whole too.
// Every answer is SQLite's own for a native table of the same rows, whose
// CHECK refuses what the numeric(6) field refuses.
//
// Views and triggers would run statements within a statement, past the
// tables' statement transactions: they are refused on every road, also as
// the second statement of a text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"

namespace vex::test {
namespace {

// SQLite's own table of the same rows.
class TNative {
 public:
  TNative() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  ~TNative() { sqlite3_close(FDb); }
  TNative(const TNative&) = delete;
  TNative& operator=(const TNative&) = delete;

  // "(no error)", or the engine's message.
  std::string Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return "(no error)";
    const std::string message = error ? error : "error";
    sqlite3_free(error);
    return message;
  }
  // The first column of each row, as text.
  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(FDb));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      rows.push_back(text ? text : "NULL");
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

struct TFormat {
  const char* Option;
};
void PrintTo(const TFormat& format, std::ostream* out) { *out << format.Option; }
const TFormat kFormats[] = {{"dfdBaseIV"}, {"dfVisualFoxPro"}, {"dfFoxPro2"}};

// Where the statement runs, and how its transaction ends.
enum TPlace : uint8_t { pAlone, pFirstChange, pAfterAChange, pAfterAChangeRolledBack };
const char* PlaceName(TPlace place) {
  switch (place) {
    case pAlone:
      return "outside a transaction";
    case pFirstChange:
      return "the transaction's first change";
    case pAfterAChange:
      return "after a change of the transaction";
    default:
      return "after a change of a transaction rolled back";
  }
}

class DBFStatementSearchesTest : public DBFDirectTest,
                                 public ::testing::WithParamInterface<TFormat> {
 public:
  void SetUp() override { Open(GetParam().Option); }

  // The table anew on both sides: tags on K and ID; row 2's K + 1 no longer
  // fits the field.
  void NewTable() {
    ErrorOf([&] { Exec("DROP TABLE t"); });  // none at the first
    Exec("CREATE TABLE t (ID numeric(10), K numeric(6), V numeric(10,2), NOTE memo)");
    Exec("CREATE INDEX tK ON t K");
    Exec("CREATE INDEX tID ON t ID");
    Native.Exec("DROP TABLE IF EXISTS t");
    ASSERT_EQ(Native.Exec("CREATE TABLE t (ID INTEGER, K INTEGER CHECK (K < 1000000), V REAL, "
                          "NOTE TEXT)"),
              "(no error)");
    for (const char* row : {"1, 5, 0, 'old 1'", "2, 999999, 0, 'old 2'", "3, 6, 0, 'old 3'"}) {
      const std::string insert = std::string("INSERT INTO t VALUES (") + row + ")";
      Exec(insert);
      ASSERT_EQ(Native.Exec(insert), "(no error)");
    }
    // The rows an UPDATE ... FROM joins: s's second K no longer fits t.K.
    ErrorOf([&] { Exec("DROP TABLE s"); });
    Exec("CREATE TABLE s (ID numeric(10), K numeric(8))");
    Native.Exec("DROP TABLE IF EXISTS s");
    ASSERT_EQ(Native.Exec("CREATE TABLE s (ID INTEGER, K INTEGER)"), "(no error)");
    for (const char* row : {"1, 7", "2, 1000000"}) {
      const std::string insert = std::string("INSERT INTO s VALUES (") + row + ")";
      Exec(insert);
      ASSERT_EQ(Native.Exec(insert), "(no error)");
    }
  }

  // Runs sql on both sides: both fail or neither does.
  void Both(const std::string& sql) {
    const std::string direct = ErrorOf([&] { Exec(sql); });
    const std::string native = Native.Exec(sql);
    EXPECT_EQ(direct == "(no error)", native == "(no error)")
        << sql << "\n  Direct: " << direct << "\n  SQLite: " << native;
  }

  // The rows, and what each tag finds, as SQLite finds them.
  void ExpectAsSQLite() {
    const std::string rows = "SELECT printf('%d|%d|%.2f|%s', ID, K, V, NOTE) FROM t ORDER BY ID";
    EXPECT_EQ(Query(rows), Native.Query(rows));
    for (const char* k : {"5", "6", "7", "999999", "1000000"}) {
      const std::string byTag = std::string("SELECT ID FROM t WHERE K = ") + k + " ORDER BY ID";
      EXPECT_EQ(Query(byTag), Native.Query(byTag)) << "through the K tag";
    }
    for (const char* id : {"1", "2", "3"}) {
      const std::string byTag = std::string("SELECT K FROM t WHERE ID = ") + id;
      EXPECT_EQ(Query(byTag), Native.Query(byTag)) << "through the ID tag";
    }
  }

  TNative Native;
};

// The statements: each fails on row 2 (K + 1 overflows) or changes rows
// without failing.
const char* const kStatements[] = {
    // One search per value, each holding its claim.
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID IN (1, 2)",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID IN (2, 1)",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID = 1 OR ID = 2",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE K = 5 OR ID = 2",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE K IN (5, 999999)",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID IN (SELECT 1 UNION ALL SELECT 2)",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID IN (1, 2, 3) AND V = 0",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID = (SELECT ID FROM t WHERE K = 6) OR ID = 2",
    // The widest the one-row road takes: one search that holds its claim,
    // its one row failing after its memo was written.
    "UPDATE t SET NOTE = 'new', K = K + 1 WHERE ID = 2",
    "UPDATE t SET NOTE = 'new', K = K + 1 WHERE K = 999999",
    // One search of t holding its claim, t the outer loop: row 1 changed
    // once for each row of s, the second change failing.
    "UPDATE t SET K = s.K, NOTE = 'new' FROM s WHERE t.ID = 1 AND s.ID > t.V - 1",
    "UPDATE t SET NOTE = 'new', K = s.K FROM s WHERE t.K = 5 AND s.K > 0",
    // t the inner loop: one search of t per row of s, the last failing.
    "UPDATE t SET K = s.K, NOTE = 'new' FROM s WHERE t.ID = s.ID",
    "UPDATE t SET K = s.K, NOTE = 'new' FROM s WHERE t.ID = s.ID + 0 AND s.K > 0",
    // The same roads that go through.
    "UPDATE t SET K = s.K, NOTE = 'new' FROM s WHERE t.ID = 1 AND s.ID = 1",
    "UPDATE t SET K = s.K + 1, NOTE = 'new' FROM s WHERE t.ID = s.ID AND s.K < 1000",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID IN (1, 3)",
    "UPDATE t SET K = K + 1, NOTE = 'new' WHERE ID = 1 OR K = 6",
    "UPDATE t SET V = V + 1, NOTE = 'new' WHERE ID = 3",
    "DELETE FROM t WHERE ID IN (1, 3)",
    "DELETE FROM t WHERE ID = 1 OR K = 999999",
    "DELETE FROM t WHERE ID = 2",
};

TEST_P(DBFStatementSearchesTest, AStatementOfSeveralSearchesIsWholeOrNothing) {
  for (const TPlace place : {pAlone, pFirstChange, pAfterAChange, pAfterAChangeRolledBack}) {
    for (const char* sql : kStatements) {
      SCOPED_TRACE(std::string(sql) + ", " + PlaceName(place));
      NewTable();
      if (HasFatalFailure()) return;
      if (place != pAlone) {
        Connection->StartTransaction();
        Native.Exec("BEGIN");
      }
      if (place == pAfterAChange || place == pAfterAChangeRolledBack)
        Both("UPDATE t SET V = 9 WHERE ID + 0 = 3");
      Both(sql);
      // The transaction goes on: the rows as SQLite has them now, then a
      // later change through the tag.
      ExpectAsSQLite();
      if (place != pAlone) {
        Both("UPDATE t SET V = V + 2 WHERE ID = 1");
        if (place == pAfterAChangeRolledBack) {
          Connection->Rollback();
          Native.Exec("ROLLBACK");
        } else {
          Connection->Commit();
          Native.Exec("COMMIT");
        }
      }
      ExpectAsSQLite();
      // A new connection reads the files alike.
      Reconnect();
      ExpectAsSQLite();
      if (HasFailure()) return;
    }
  }
}

// A text of several statements runs each one whole: the one that fails
// stops the text, and those before it keep what they did, as SQLite's own
// tables keep it (inside a transaction too, until its end).
TEST_P(DBFStatementSearchesTest, ATextOfSeveralStatementsStopsAtTheOneThatFails) {
  const std::string text =
      "UPDATE t SET V = 1, NOTE = 'first' WHERE ID = 1; UPDATE t SET K = K + 1 WHERE ID IN (3, 2); "
      "UPDATE t SET V = 3 WHERE ID = 3";
  for (const TPlace place : {pAlone, pAfterAChange, pAfterAChangeRolledBack}) {
    SCOPED_TRACE(PlaceName(place));
    NewTable();
    if (HasFatalFailure()) return;
    if (place != pAlone) {
      Connection->StartTransaction();
      Native.Exec("BEGIN");
      Both("UPDATE t SET V = 9 WHERE ID + 0 = 3");
    }
    const std::string error = ErrorOf([&] { Exec(text); });
    EXPECT_NE(error, "(no error)");
    EXPECT_NE(Native.Exec(text), "(no error)");
    ExpectAsSQLite();
    EXPECT_EQ(Query("SELECT V, NOTE FROM t WHERE ID = 1"), std::vector<std::string>{"1|first"});
    if (place == pAfterAChangeRolledBack) {
      Connection->Rollback();
      Native.Exec("ROLLBACK");
    } else if (place != pAlone) {
      Connection->Commit();
      Native.Exec("COMMIT");
    }
    Reconnect();
    ExpectAsSQLite();
  }
}

// Each text creates a view or a trigger after a first statement (the road
// the table statements' reader does not see), at its start, or as rows of
// the schema written as a table (PRAGMA writable_schema): it is refused
// with the statement named, nothing of it is created, and the connection
// goes on. The statements the view's or the trigger's changes
// would have run find nothing to run through.
TEST_P(DBFStatementSearchesTest, ViewsAndTriggersAreRefusedOnEveryRoad) {
  NewTable();
  struct TCase {
    const char* Sql;
    const char* Refused;  // the statement the error names; nullptr: the reader's own refusal
    const char* Then;     // a statement that would go through the view or the trigger
  };
  const TCase cases[] = {
      {"SELECT 1; CREATE TEMP VIEW tv AS SELECT ID, K FROM t", "CREATE TEMP VIEW",
       "INSERT INTO tv VALUES (9, 9)"},
      {"SELECT 1; CREATE VIEW v AS SELECT ID, K FROM t", "CREATE VIEW", "SELECT * FROM v"},
      {"SELECT 1; CREATE TEMP TABLE n (a); CREATE TEMP TRIGGER tr AFTER INSERT ON n BEGIN "
       "UPDATE t SET V = 7 WHERE K = 6; UPDATE t SET K = K + 1; END",
       "CREATE TEMP TRIGGER", "INSERT INTO n VALUES (1)"},
      {"SELECT 1; CREATE TABLE m (a); CREATE TRIGGER tm AFTER INSERT ON m BEGIN "
       "UPDATE t SET K = K + 1; END",
       "CREATE TRIGGER", "INSERT INTO m VALUES (1)"},
      // The schema written as a table: its rows would be a view and a
      // trigger the engine reads without asking.
      {"SELECT 1; CREATE TABLE m2 (a); PRAGMA writable_schema = ON; INSERT INTO sqlite_master "
       "VALUES "
       "('trigger', 'tw', 'm2', 0, 'CREATE TRIGGER tw AFTER INSERT ON m2 BEGIN "
       "UPDATE t SET V = 7 WHERE K = 6; UPDATE t SET K = K + 1; END'); "
       "PRAGMA writable_schema = RESET",
       "PRAGMA writable_schema", "INSERT INTO m2 VALUES (1)"},
      {"PRAGMA main.writable_schema = 1; INSERT INTO sqlite_master VALUES ('view', 'vw', 'vw', 0, "
       "'CREATE VIEW vw AS SELECT ID, K FROM t'); PRAGMA writable_schema = RESET",
       "PRAGMA writable_schema", "SELECT * FROM vw"},
      {"SELECT 1; PRAGMA temp.Writable_Schema = 'on'", "PRAGMA writable_schema",
       "SELECT * FROM vw"},
      {"CREATE TEMP VIEW tv2 AS SELECT ID, K FROM t", nullptr, "SELECT * FROM tv2"},
      {"CREATE VIEW v2 AS SELECT ID, K FROM t", nullptr, "SELECT * FROM v2"},
  };
  const std::string rows = "SELECT printf('%d|%d|%.2f|%s', ID, K, V, NOTE) FROM t ORDER BY ID";
  const std::vector<std::string> before = Query(rows);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const std::string error = ErrorOf([&] { Exec(c.Sql); });
    if (c.Refused) {
      EXPECT_EQ(error, std::string(c.Refused) +
                           " is refused: views and triggers are not taken on DBF tables");
    } else {
      EXPECT_NE(error, "(no error)");
    }
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_temp_master WHERE type IN ('view', 'trigger')"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE type IN ('view', 'trigger')"),
              std::vector<std::string>{"0"});
    for (const bool transaction : {false, true}) {
      if (transaction) Connection->StartTransaction();
      ErrorOf([&] { Exec(c.Then); });
      if (transaction) Connection->Commit();
      EXPECT_EQ(Query(rows), before);
    }
  }
  // Reading the pragma stays.
  EXPECT_EQ(Query("PRAGMA writable_schema"), std::vector<std::string>{"0"});
  // The connection goes on.
  Exec("UPDATE t SET V = 1 WHERE ID = 1");
  EXPECT_EQ(Query("SELECT V FROM t WHERE ID = 1"), std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFStatementSearchesTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
