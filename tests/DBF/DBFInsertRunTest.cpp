// A prepared INSERT of one row executed again and again: the engine runs
// the executions one after another inside one transaction of its own (an
// insert run), which ends before anything else runs. Nothing of it shows:
// each row is in the table's file as its execution returns, statements that
// the engine takes differently inside a transaction run as on their own, a
// statement over many rows is all or nothing again, and a statement the
// engine stops ends the run without taking another row with it. (The random statements of
// DBFDifferentialTest mix such runs with every other statement and compare the answers with
// SQLite's own tables.)
#include <sqlite3.h>

#include "CRVirtualQuery.h"
#include "DBFDirectSupport.h"

namespace vex::test {
namespace {

class DBFInsertRunTest : public DBFDirectTest {
 protected:
  void SetUp() override {
    Open("dfdBaseIV");
    Exec("CREATE TABLE t (N numeric(10), NAME char(10))");
    Insert = Construct<TVexQuery>(nullptr);
    Insert->SetConnection(Connection.get());
    Insert->SQL().SetText("INSERT INTO t VALUES (:N, :NAME)");
    Insert->Prepare();
  }

  void Add(int n) {
    Insert->ParamByName("N")->SetAsInteger(n);
    Insert->ParamByName("NAME")->SetAsString("row " + std::to_string(n));
    Insert->ExecSQL();
  }

  std::unique_ptr<TVexQuery> Insert;
};

TEST_F(DBFInsertRunTest, EachRowIsInTheFileWhenItsExecutionReturns) {
  auto other = MakeConnection("dfdBaseIV");
  other->Connect();
  auto count = Construct<TVexQuery>(nullptr);
  count->SetConnection(other.get());
  count->SQL().SetText("SELECT count(*), max(N) FROM t");
  for (int n = 1; n <= 4; ++n) {
    Add(n);
    EXPECT_EQ(Insert->RowsAffected(), 1);
    count->Open();
    EXPECT_EQ(count->Fields()[0]->AsInteger(), n);
    EXPECT_EQ(count->Fields()[1]->AsInteger(), n);
    count->Close();
  }
  // The engine's own counts, as statement by statement.
  EXPECT_EQ(Query("SELECT changes(), last_insert_rowid()"), std::vector<std::string>({"1|4"}));
}

// The engine takes some statements differently inside a transaction of its
// own (a PRAGMA that sets foreign_keys is ignored as it is prepared there); a
// table statement changes what the engine names. Each comes after a run and
// before the next, and runs as on its own.
TEST_F(DBFInsertRunTest, StatementsBetweenRunsFindNoTransactionOpen) {
  Add(1);
  Add(2);
  Exec("PRAGMA foreign_keys = OFF");
  EXPECT_EQ(Query("PRAGMA foreign_keys"), std::vector<std::string>({"0"}));
  Add(3);
  Add(4);
  Exec("CREATE TABLE u (N numeric(10))");
  Add(5);
  Exec("INSERT INTO u VALUES (7)");
  Add(6);
  EXPECT_EQ(Query("SELECT count(*), sum(N) FROM t"), std::vector<std::string>({"6|21"}));
  EXPECT_EQ(Query("SELECT N FROM u"), std::vector<std::string>({"7"}));
  Connection->StartTransaction();
  Add(7);
  Add(8);
  Connection->Rollback();
  Add(9);
  EXPECT_EQ(Query("SELECT count(*), sum(N) FROM t"), std::vector<std::string>({"7|30"}));
}

// A statement over many rows after a run is a transaction of its own again:
// one that fails on its third row changes nothing, on its own and inside
// the connection's transaction.
TEST_F(DBFInsertRunTest, AStatementAfterARunIsAllOrNothing) {
  for (int n = 1; n <= 4; ++n) Add(n);
  // 3 * 4,000,000,000 is wider than the field.
  EXPECT_NE(ErrorOf([&] { Exec("UPDATE t SET N = N * 4000000000"); }), "(no error)");
  EXPECT_EQ(Query("SELECT N FROM t"), std::vector<std::string>({"1", "2", "3", "4"}));
  Connection->StartTransaction();
  Add(5);
  EXPECT_NE(ErrorOf([&] { Exec("UPDATE t SET N = N * 4000000000"); }), "(no error)");
  Add(6);
  Connection->Commit();
  EXPECT_EQ(Query("SELECT N FROM t"), std::vector<std::string>({"1", "2", "3", "4", "5", "6"}));
}

// The engine stops an execution (its progress callback asks it to): that
// execution fails and writes nothing, the engine's transaction ends with
// it, and the executions after it run and write as before.
TEST_F(DBFInsertRunTest, AStoppedExecutionEndsTheRunAlone) {
  Add(1);
  Add(2);
  sqlite3* engine = Dbf().DirectConnection()->Handle();
  sqlite3_progress_handler(
      engine, 1, [](void*) { return 1; }, nullptr);
  EXPECT_NE(ErrorOf([&] { Add(3); }), "(no error)");
  sqlite3_progress_handler(engine, 0, nullptr, nullptr);
  Add(4);
  Add(5);
  EXPECT_EQ(Query("SELECT N FROM t ORDER BY N"), std::vector<std::string>({"1", "2", "4", "5"}));
  Reconnect();
  EXPECT_EQ(Query("SELECT count(*) FROM t"), std::vector<std::string>({"4"}));
}

}  // namespace
}  // namespace vex::test
