// The SQL dataset over the engine provider: binding, open and fetch,
// execute, refresh and the connection counts. Database files are written by
// the sqlite3 command, which also answers what the dataset should see.
#include <gtest/gtest.h>

#include <random>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::NewLiteConnection;
using test::NewLiteDataSet;

class DataSetTest : public testing::Test {
 protected:
  void SetUp() override { connection = NewLiteConnection(Db()); }
  std::string Db() const { return dir.File("test.db"); }

  std::string Sqlite(const std::string& sql) { return test::Sqlite(Db(), sql); }
  // A table t(id, name, amount) of n rows.
  void MakeRows(int n) {
    Sqlite(
        "create table t (id integer primary key, name text, amount real);"
        "with recursive c(i) as (select 1 union all select i + 1 from c where i < " +
        std::to_string(n) + ") insert into t select i, 'row ' || i, i * 1.5 from c;");
  }
  // The dataset's rows as sqlite3 prints them in list mode.
  static std::string Rows(TDataSet& ds) {
    std::string out;
    ds.First();
    while (!ds.Eof()) {
      for (int i = 0; i < ds.FieldCount(); ++i) {
        if (i > 0) out += "|";
        out += ds.Fields()[i]->AsString();
      }
      out += "\n";
      ds.Next();
    }
    return out;
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
};

TEST_F(DataSetTest, FetchesEveryRowInBlocksOfFetchRows) {
  MakeRows(25);
  auto ds = NewLiteDataSet(connection.get(), "select id, name from t order by id");
  ds->SetFetchRows(10);
  int fetches = 0;
  ds->SetAfterFetch([&](TCustomDADataSet*) { ++fetches; });
  ds->Open();
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(ds->RecordCount(), 10);
  EXPECT_EQ(Rows(*ds), Sqlite("select id, name from t order by id"));
  EXPECT_EQ(ds->RecordCount(), 25);
  EXPECT_TRUE(ds->Fetched());
  // Blocks of 10, 10, 5, and the call that meets the end.
  EXPECT_GE(fetches, 3);
}

// BeforeFetch may cancel a fetch: the rows fetched so far are the result,
// and moves over them still work.
TEST_F(DataSetTest, CancelledFetchEndsTheRows) {
  MakeRows(5);
  auto ds = NewLiteDataSet(connection.get(), "select id from t order by id");
  ds->SetFetchRows(2);
  int fetches = 0;
  ds->SetBeforeFetch([&](TCustomDADataSet*, bool& cancel) { cancel = ++fetches == 2; });
  ds->Open();
  ds->Last();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 2);
  EXPECT_TRUE(ds->Fetched());
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 1);
  EXPECT_EQ(Rows(*ds), "1\n2\n");
  ds->Close();
  EXPECT_EQ(connection->ConnectCount(), 0);
}

TEST_F(DataSetTest, FetchRowsMustLieBetweenOneAnd65535) {
  auto ds = NewLiteDataSet(connection.get(), "select 1");
  struct Case {
    int value;
    bool accepted;
  } cases[] = {{0, false}, {1, true}, {65535, true}, {65536, false}, {-5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.accepted) {
      ds->SetFetchRows(c.value);
      EXPECT_EQ(ds->FetchRows(), c.value);
    } else {
      try {
        ds->SetFetchRows(c.value);
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "FetchRows must be 1..65535");
      }
    }
  }
}

TEST_F(DataSetTest, UniDirectionalAndFetchAllSwitchEachOtherOff) {
  auto ds = NewLiteDataSet(connection.get(), "select 1");
  ds->SetFetchAllProp(true);
  ds->SetUniDirectional(true);
  EXPECT_FALSE(ds->FetchAll());
  ds->SetFetchAllProp(true);
  EXPECT_FALSE(ds->UniDirectional());
  EXPECT_TRUE(ds->FetchAll());
}

TEST_F(DataSetTest, FreshDataSetHasSixUpdateSQLLists) {
  auto ds = NewLiteDataSet(connection.get(), "select 1");
  int lists = 0;
  for (int t = stQuery; t <= stRecCount; ++t)
    if (ds->UpdateSQL(static_cast<TStatementType>(t))) ++lists;
  EXPECT_EQ(lists, 6);
  EXPECT_EQ(ds->UpdateSQL(stCustom), nullptr);
  EXPECT_NE(ds->UpdateSQL(stRecCount), nullptr);
}

TEST_F(DataSetTest, AfterFetchAllRunsOncePerResult) {
  MakeRows(25);
  auto ds = NewLiteDataSet(connection.get(), "select id from t");
  ds->SetFetchRows(10);
  ds->Prepare();
  int ends = 0;
  TRecordSetNotifyProc own = ds->IRecordSet()->AfterFetchAll;
  ds->IRecordSet()->AfterFetchAll = [&] {
    ++ends;
    if (own) own();
  };
  ds->Open();
  EXPECT_EQ(ends, 0);
  ds->Last();
  EXPECT_EQ(ends, 1);
  ds->First();
  ds->Last();
  EXPECT_EQ(ends, 1);
  ds->Close();
  ds->Open();
  ds->Last();
  EXPECT_EQ(ends, 2);
}

TEST_F(DataSetTest, ExecuteOfAStatementReportsTheRowsSqliteChanges) {
  MakeRows(25);
  const std::string update = "update t set name = 'x' where id % 3 = 0";
  const std::string changes = Sqlite("begin; " + update + "; select changes(); rollback;");
  auto ds = NewLiteDataSet(connection.get(), update);
  ds->Execute();
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(std::to_string(ds->RowsAffected()) + "\n", changes);
  EXPECT_EQ(connection->ConnectCount(), 0);
  connection->Disconnect();
  EXPECT_EQ(Sqlite("select count(*) from t where name = 'x'"), changes);
}

TEST_F(DataSetTest, ExecuteOfAQueryOpensIt) {
  MakeRows(3);
  auto ds = NewLiteDataSet(connection.get(), "select id from t order by id");
  ds->Execute();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->RowsAffected(), -1);
  EXPECT_EQ(Rows(*ds), "1\n2\n3\n");
  // An open dataset is closed and opened again.
  ds->Execute();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(Rows(*ds), "1\n2\n3\n");
}

TEST_F(DataSetTest, RefreshStaysOnTheRecordWithTheSameKey) {
  MakeRows(5);
  auto ds = NewLiteDataSet(connection.get(), "select id, name from t order by id");
  ds->Open();
  ds->Next();
  ds->Next();
  ASSERT_EQ(ds->FieldByName("id")->AsInteger(), 3);
  // Another writer adds rows before the current one.
  connection->ExecSQL("insert into t values (0, 'zero', 0)");
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
  EXPECT_EQ(ds->RecordCount(), 6);
  // The current row disappears: the first record becomes current.
  connection->ExecSQL("delete from t where id = 3");
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 0);
}

TEST_F(DataSetTest, QuickOpenOfAFailingStatementRestoresEverything) {
  auto ds = NewLiteDataSet(connection.get(), "select * from no_such_table");
  ds->SetFetchRows(7);
  ds->SetDebug(true);
  ds->SetFetchAllProp(true);
  TQuickOpenInfo info;
  EXPECT_NO_THROW(ds->QuickOpen(info, true));
  EXPECT_EQ(ds->FetchRows(), 7);
  EXPECT_TRUE(ds->Debug());
  EXPECT_TRUE(ds->FetchAll());
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// Seeded random sequences of the operations that take and give back
// connection counts; in disconnected mode the connection closes when the
// last user lets go.
TEST_F(DataSetTest, ConnectionCountsStayBalanced) {
  MakeRows(30);
  connection->Options().SetDisconnectedMode(true);
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    auto query = NewLiteDataSet(connection.get(), "select id, name from t");
    query->SetFetchRows(7);
    auto statement = NewLiteDataSet(connection.get(), "update t set amount = amount + 1");
    for (int step = 0; step < 60; ++step) {
      switch (random() % 8) {
        case 0:
          query->Prepare();
          break;
        case 1:
          query->Open();
          break;
        case 2:
          if (query->Active()) query->Next();
          break;
        case 3:
          if (query->Active()) query->Last();
          break;
        case 4:
          if (query->Active()) query->Refresh();
          break;
        case 5:
          statement->Execute();
          break;
        case 6:
          query->Close();
          break;
        case 7:
          query->UnPrepare();
          break;
      }
      // Only a prepared query and an open, not completely fetched one hold
      // the connection.
      const bool holds = query->Prepared() || (query->Active() && !query->Fetched());
      EXPECT_EQ(connection->Connected(), holds) << "step " << step;
    }
    query->Close();
    query->UnPrepare();
    EXPECT_EQ(connection->ConnectCount(), 0);
    EXPECT_FALSE(connection->Connected());
  }
}

// Setting the connection in use again changes nothing: the open dataset
// keeps its record set.
TEST_F(DataSetTest, SameConnectionAgainKeepsTheRecordSet) {
  MakeRows(3);
  auto ds = NewLiteDataSet(connection.get(), "select id from t");
  ds->Open();
  TCRRecordSet* rs = ds->IRecordSet();
  ds->SetConnection(connection.get());
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->IRecordSet(), rs);
  EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(DataSetTest, DataSourceAssignsItsDataSetAndSwitches) {
  auto ds = NewLiteDataSet(connection.get(), "select 1");
  TCRDataSource source(nullptr);
  EXPECT_FALSE(source.DesignCreate());
  source.SetDataSet(ds.get());
  source.SetAutoEdit(false);
  source.SetEnabled(false);
  TDataSource target(nullptr);
  target.Assign(&source);
  EXPECT_EQ(target.DataSet(), ds.get());
  EXPECT_FALSE(target.AutoEdit());
  EXPECT_FALSE(target.Enabled());
  TStringList other;
  EXPECT_THROW(other.Assign(&source), Exception);
}

// A new cursor closes the dataset and reaches the provider command, which
// here has no cursors.
TEST_F(DataSetTest, CursorGoesToTheCommand) {
  MakeRows(2);
  auto ds = NewLiteDataSet(connection.get(), "select id from t");
  ds->Open();
  EXPECT_EQ(ds->Cursor(), nullptr);
  struct TTestCursor : TCRCursor {
    bool CanFetch() override { return true; }
  } cursor;
  EXPECT_THROW(ds->SetCursorProp(&cursor), Exception);
  EXPECT_FALSE(ds->Active());
  EXPECT_FALSE(ds->Prepared());
}

}  // namespace
}  // namespace vex
