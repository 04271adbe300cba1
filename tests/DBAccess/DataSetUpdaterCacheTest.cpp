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
  // A statement of the dataset's own joins the batch under its own names.
  ds->SQLDelete().SetText("delete from t where id = :OLD_ID");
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

namespace vex {
namespace {

// The base generator's quick refresh reads the current record again by its
// key (providers add their row-version conditions); with CheckDeleted the
// rows another writer removed leave the dataset.
TEST_F(DataSetCacheTest, RefreshQuickRereadsByKeyAndDropsDeletedRows) {
  ds->Open();
  Sqlite("update t set name = 'uno' where id = 1; delete from t where id = 2;");
  auto rows = [this] {
    std::string text;
    for (ds->First(); !ds->Eof(); ds->Next())
      text += ds->FieldByName("id")->AsString() + "|" + ds->FieldByName("name")->AsString() + "\n";
    return text;
  };
  GoTo(1);
  ds->RefreshQuick(false);
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 1);
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "uno");
  EXPECT_EQ(rows(), "1|uno\n2|two\n3|three\n");
  GoTo(3);
  ds->RefreshQuick(true);
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
  EXPECT_EQ(rows(), Sqlite("select id, name from t order by id"));
}

TEST_F(DataSetCacheTest, RefreshQuickNeedsKeyFields) {
  ds->SQL().SetText("select 1 as a, 2 as b");
  ds->Open();
  try {
    ds->RefreshQuick(false);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Unique key fields required");
  }
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// In batch mode only the inserts, updates and deletes wait for the batch:
// an optimistic lock still runs for each record, and an insert is not read
// back before its batch has run.
TEST_F(DataSetCacheTest, BatchesKeepTheLocksOfTheirRecords) {
  ds->SetCachedUpdates(true);
  ds->Options().SetUpdateBatchSize(3);
  ds->SetLockMode(lmOptimistic);
  ds->SetRefreshOptionsProp(roAfterInsert);
  ds->SQLLock().SetText("update t set id = id where id = :id");
  ds->Open();
  for (int id = 1; id <= 3; ++id) {
    GoTo(id);
    ds->Edit();
    ds->FieldByName("amount")->SetAsFloat(id * 10);
    ds->Post();
  }
  Insert(4, "four");
  int locks = 0, batches = 0;
  ds->SetBeforeUpdateExecute([&](TDataSet*, unsigned types, TDAParams* params) {
    if (types == 1u << stLock) {
      ++locks;
      EXPECT_FALSE(params->Items(0)->IsNull());
    }
    if (types == 1u << stBatchUpdate) ++batches;
  });
  ds->ApplyUpdates();
  EXPECT_EQ(locks, 3);
  EXPECT_EQ(batches, 2);
  EXPECT_EQ(Sqlite("select id, name, amount from t order by id"),
            "1|one|10.0\n2|two|20.0\n3|three|30.0\n4|four|\n");
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// A refresh of a record changed in the cache drops the change.
TEST_F(DataSetCacheTest, RefreshOfACachedChangeRevertsIt) {
  ds->SetCachedUpdates(true);
  ds->Open();
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("mine");
  ds->Post();
  EXPECT_TRUE(ds->UpdatesPending());
  Sqlite("update t set amount = 100 where id = 1");
  ds->RefreshRecord();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "one");
  EXPECT_EQ(ds->FieldByName("amount")->AsFloat(), 100.0);
  EXPECT_EQ(ds->UpdateStatus(), usUnmodified);
  EXPECT_FALSE(ds->UpdatesPending());
}

}  // namespace
}  // namespace vex
