// Cached updates applied through the updater: batches of statements, a
// failing record inside the user's transaction, and the quick refresh.
// sqlite3 reads what the database holds at each step.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

class DataSetCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name varchar(20) unique, amount real);"
        "insert into t values (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', 3.5);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select id, name, amount from t order by id");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  TDADataSetUpdater* Updater() { return ds->DADataSetService()->DAUpdater(); }
  void GoTo(int id) { ASSERT_TRUE(ds->Locate("id", Variant(id), 0)) << id; }
  void Insert(int id, const std::string& name) {
    ds->Append();
    ds->FieldByName("id")->SetAsInteger(id);
    ds->FieldByName("name")->SetAsString(name);
    ds->Post();
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

// Seven cached changes with UpdateBatchSize 3 go to the server in three
// batches: after the third, after the sixth and at the last.
TEST_F(DataSetCacheTest, BatchesFlushEveryThirdStatementAndAtTheEnd) {
  ds->SetCachedUpdates(true);
  ds->Options().SetUpdateBatchSize(3);
  ds->Open();
  for (int id = 4; id <= 8; ++id) Insert(id, "n" + std::to_string(id));
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("uno");
  ds->Post();
  GoTo(2);
  ds->Delete();
  std::vector<std::string> seen;
  int statements = 0;
  ds->SetBeforeUpdateExecute([&](TDataSet*, unsigned types, TDAParams*) {
    EXPECT_EQ(types, 1u << stBatchUpdate);
    statements = Updater()->BatchStatements();
  });
  ds->SetAfterUpdateExecute([&](TDataSet*, unsigned, TDAParams*) {
    seen.push_back(std::to_string(statements) + ": " + Sqlite("select count(*) from t"));
  });
  ds->ApplyUpdates();
  EXPECT_EQ(seen, (std::vector<std::string>{"3: 6\n", "3: 8\n", "1: 7\n"}));
  EXPECT_EQ(Sqlite("select id, name from t order by id"),
            "1|uno\n3|three\n4|n4\n5|n5\n6|n6\n7|n7\n8|n8\n");
  EXPECT_FALSE(ds->UpdatesPending());
  // Nothing collected: nothing runs.
  seen.clear();
  Updater()->FlushBatch();
  EXPECT_TRUE(seen.empty());
}

// The records applied before a failing one keep their applied state; the
// user's transaction shows none of them to another connection until it
// commits.
TEST_F(DataSetCacheTest, AFailingRecordStopsTheApplyInsideTheTransaction) {
  ds->SetCachedUpdates(true);
  ds->Open();
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("uno");
  ds->Post();
  GoTo(2);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("three");  // the unique index refuses it
  ds->Post();
  GoTo(3);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("tres");
  ds->Post();
  connection->StartTransaction();
  EXPECT_THROW(ds->ApplyUpdates(), Exception);
  GoTo(1);
  EXPECT_EQ(ds->UpdateResult(), uaApplied);
  GoTo(2);
  EXPECT_NE(ds->GetRecordUpdateResult(), urApplied);
  EXPECT_EQ(ds->UpdateStatus(), usModified);
  GoTo(3);
  EXPECT_NE(ds->GetRecordUpdateResult(), urApplied);
  EXPECT_TRUE(connection->InTransaction());
  EXPECT_EQ(Sqlite("select name from t order by id"), "one\ntwo\nthree\n");
  connection->Commit();
  EXPECT_EQ(Sqlite("select name from t order by id"), "uno\ntwo\nthree\n");
}

}  // namespace
}  // namespace vex
