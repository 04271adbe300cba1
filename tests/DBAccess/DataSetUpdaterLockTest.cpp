// Record locks of a dataset: the dataset's own lock statement run in its
// update transaction, savepoints named after the dataset, lock checks
// against the server's values, and the lock that spans cached updates.
// sqlite3 reads back what was committed.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "FakeVexProvider.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// Records the savepoint calls it passes on to the engine.
class TRecordingTransaction : public TVexTransaction {
  VEX_CLASS(TRecordingTransaction, TVexTransaction)

 public:
  using TVexTransaction::TVexTransaction;
  void Savepoint(const std::string& name) override {
    Calls.push_back("SAVEPOINT " + name);
    TVexTransaction::Savepoint(name);
  }
  void RollbackToSavepoint(const std::string& name) override {
    Calls.push_back("ROLLBACK TO " + name);
    TVexTransaction::RollbackToSavepoint(name);
  }
  void StartTransaction() override {
    Calls.push_back("BEGIN");
    TVexTransaction::StartTransaction();
  }
  void Commit() override {
    Calls.push_back("COMMIT");
    TVexTransaction::Commit();
  }
  void Rollback() override {
    Calls.push_back("ROLLBACK");
    TVexTransaction::Rollback();
  }
  std::vector<std::string> Calls;
};

class DataSetLockTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name varchar(20), amount real);"
        "insert into t values (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', 3.5);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    transaction = Construct<TRecordingTransaction>(nullptr);
    connection->SetDefaultTransaction(transaction.get());
    ds = test::NewLiteDataSet(connection.get(), "select id, name, amount from t order by id");
    ds->SetName("Orders");
    // An update of the key onto itself: SQLite's way to touch a record.
    ds->SQLLock().SetText("update t set id = id where id = :id");
    ds->SetBeforeUpdateExecute([this](TDataSet*, unsigned types, TDAParams*) {
      if (types & (1u << stLock)) ++locks;
    });
  }
  void TearDown() override {
    // The transaction goes first: it shares the connection's engine
    // transaction.
    ds.reset();
    connection->SetDefaultTransaction(nullptr);
    transaction.reset();
    connection.reset();
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  TDADataSetUpdater* Updater() { return ds->DADataSetService()->DAUpdater(); }
  void GoTo(int id) { ASSERT_TRUE(ds->Locate("id", Variant(id), 0)) << id; }
  std::vector<std::string>& Calls() { return transaction->Calls; }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TRecordingTransaction> transaction;
  std::unique_ptr<test::TLiteTestDataSet> ds;
  int locks = 0;
};

TEST_F(DataSetLockTest, PessimisticLockStartsATransactionThatThePostCommits) {
  ds->SetLockMode(lmPessimistic);
  ds->Open();
  GoTo(2);
  ds->Edit();
  EXPECT_EQ(locks, 1);
  EXPECT_TRUE(transaction->Active());
  EXPECT_EQ(Updater()->LockTrStarted(), ltsOnLock);
  ds->FieldByName("name")->SetAsString("dos");
  ds->Post();
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BEGIN", "COMMIT"}));
  EXPECT_EQ(Sqlite("select name from t where id = 2"), "dos\n");
}

TEST_F(DataSetLockTest, CancellingAPessimisticEditRollsTheLockBack) {
  ds->SetLockMode(lmPessimistic);
  ds->Open();
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("uno");
  ds->Cancel();
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
  EXPECT_EQ(Updater()->FixedTransaction(), nullptr);
}

// Inside the user's transaction the lock is a savepoint; a failing lock
// rolls back to it and the transaction with its earlier work stays.
TEST_F(DataSetLockTest, AFailedLockRollsBackToItsSavepoint) {
  ds->SetLockMode(lmPessimistic);
  // Touches two records: the strict count refuses it after it ran.
  ds->SQLLock().SetText("update t set amount = -1 where id = :id or id = 3");
  ds->Open();
  transaction->StartTransaction();
  connection->ExecSQL("update t set name = 'before' where id = 1");
  GoTo(2);
  try {
    ds->Edit();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Update failed. Found 2 records");
  }
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(transaction->Active());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BEGIN"}));
  // The engine still knows the savepoint by the dataset's name.
  EXPECT_THROW(connection->ExecSQL("release LOCK_Order"), Exception);
  connection->ExecSQL("release LOCK_Orders");
  transaction->Commit();
  EXPECT_EQ(Sqlite("select id, name, amount from t order by id"),
            "1|before|1.5\n2|two|2.5\n3|three|3.5\n");
}

TEST_F(DataSetLockTest, OptimisticLockRunsAtThePost) {
  ds->SetLockMode(lmOptimistic);
  ds->Open();
  GoTo(3);
  ds->Edit();
  EXPECT_EQ(locks, 0);
  ds->FieldByName("amount")->SetAsFloat(30);
  ds->Post();
  EXPECT_EQ(locks, 1);
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Sqlite("select amount from t where id = 3"), "30.0\n");
}

// A lock that reads the record compares it with the dataset's values.
TEST_F(DataSetLockTest, LockCheckFindsRecordsChangedByAnotherUser) {
  ds->SetLockMode(lmOptimistic);
  ds->SQLLock().SetText("select id, name, amount from t where id = :id");
  ds->Open();
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("mine");
  ds->Post();
  EXPECT_EQ(Sqlite("select name from t where id = 1"), "mine\n");
  Sqlite("update t set amount = 9 where id = 2");
  GoTo(2);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("mine too");
  try {
    ds->Post();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record was changed by another user");
  }
  ds->Cancel();
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Sqlite("select name, amount from t where id = 2"), "two|9.0\n");
}

TEST_F(DataSetLockTest, DateTimesWithinAMillisecondAreEqual) {
  const double ms = 1.0 / 86400000.0;
  const double day = 45000.25;
  struct Case {
    const char* name;
    Variant a, b;
    bool equal;
  } cases[] = {
      {"0.5 ms apart", Variant::FromDateTime(day), Variant::FromDateTime(day + 0.5 * ms), true},
      {"2 ms apart", Variant::FromDateTime(day), Variant::FromDateTime(day + 2 * ms), false},
      {"numbers are exact", Variant(day), Variant(day + 0.5 * ms), false},
  };
  ds->Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Updater()->IsValuesEqual(c.a, c.b), c.equal);
  }
}

// Under cached updates the first lock opens a transaction that spans the
// cache; a record already changed in the cache is not locked again.
TEST_F(DataSetLockTest, CachedUpdatesHoldOneLongLock) {
  ds->SetLockMode(lmPessimistic);
  ds->SetCachedUpdates(true);
  ds->Open();
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("uno");
  ds->Post();
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(Updater()->LockTrStarted(), ltsOnLockCachedUpdates);
  EXPECT_TRUE(transaction->Active());
  ds->Edit();
  ds->FieldByName("name")->SetAsString("un");
  ds->Post();
  EXPECT_EQ(locks, 1);
  GoTo(2);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("dos");
  ds->Post();
  EXPECT_EQ(locks, 2);
  // Nothing is written before the cache is applied.
  EXPECT_EQ(Sqlite("select name from t order by id"), "one\ntwo\nthree\n");
  // With AutoCommit the first applied record ends the lock's transaction.
  ds->ApplyUpdates();
  ds->CommitUpdates();
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Updater()->LockTrStarted(), ltsNone);
  EXPECT_EQ(Sqlite("select name from t order by id"), "un\ndos\nthree\n");
}

// Inside an active transaction both locks are savepoints; the engine knows
// them by their names of at most 30 characters.
TEST_F(DataSetLockTest, SavepointNamesAreCutToThirtyCharacters) {
  ds->SetName("AVeryLongDataSetNameOfFortyCharacters__");
  ds->SetLockMode(lmPessimistic);
  ds->SetCachedUpdates(true);
  ds->Open();
  transaction->StartTransaction();
  GoTo(1);
  ds->Edit();
  EXPECT_EQ(Updater()->LockTrStarted(), ltsBeforeLockCachedUpdates);
  EXPECT_EQ(Updater()->LockSavepointName(true), "LOCK_CU_AVeryLongDataSetNameOf");
  EXPECT_THROW(connection->ExecSQL("release LOCK_AVeryLongDataSetNameOfFort"), Exception);
  connection->ExecSQL("release LOCK_AVeryLongDataSetNameOfFor");
  connection->ExecSQL("release LOCK_CU_AVeryLongDataSetNameOf");
  transaction->Rollback();
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// Date-times within a millisecond of the dataset's pass the lock check;
// 2 ms apart the record counts as changed. (Julian day numbers: the engine
// layer reads them to the millisecond.)
TEST_F(DataSetLockTest, LockCheckComparesDateTimesToTheMillisecond) {
  Sqlite(
      "create table d (id integer primary key, at datetime);"
      "insert into d values (1, '2024-01-02 03:04:05.000'), (2, '2024-01-02 03:04:05.000');");
  ds->SQL().SetText("select id, at from d order by id");
  ds->SQLLock().SetText("select id, at from d where id = :id");
  ds->SetLockMode(lmOptimistic);
  ds->Open();
  Sqlite(
      "update d set at = julianday('2024-01-02 03:04:05.0004') where id = 1;"
      "update d set at = julianday('2024-01-02 03:04:05.002') where id = 2;");
  GoTo(1);
  ds->Edit();
  ds->FieldByName("at")->SetAsString("2025-01-01");
  ds->Post();
  GoTo(2);
  ds->Edit();
  ds->FieldByName("at")->SetAsString("2025-01-01");
  try {
    ds->Post();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record was changed by another user");
  }
  ds->Cancel();
  EXPECT_EQ(Sqlite("select id from d where at = '2025-01-01 00:00:00'"), "1\n");
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

TEST_F(DataSetLockTest, PessimisticDeleteLocksAndCommits) {
  ds->SetLockMode(lmPessimistic);
  ds->Open();
  GoTo(2);
  ds->Delete();
  EXPECT_EQ(locks, 1);
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BEGIN", "COMMIT"}));
  EXPECT_EQ(Sqlite("select id from t order by id"), "1\n3\n");
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

TEST_F(DataSetLockTest, LockAndUnLockTheCurrentRecord) {
  ds->Open();
  GoTo(2);
  ds->Lock();
  EXPECT_EQ(locks, 1);
  EXPECT_TRUE(transaction->Active());
  ds->UnLock();
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"BEGIN", "ROLLBACK"}));
  // An empty dataset has no record to lock.
  ds->Close();
  ds->SQL().SetText("select id, name, amount from t where id < 0");
  ds->Open();
  ds->Lock();
  EXPECT_EQ(locks, 1);
  EXPECT_FALSE(transaction->Active());
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// With several transactions per connection (fake provider), a lock that
// returns no rows is not work to commit: the lock transaction's count of
// uncommitted statements stays as it was, and only the post counts.
TEST(DataSetLockCountTest, ALockIsNoUncommittedStatement) {
  struct TSwitch {
    TSwitch() { test::TFakeVexProvider::MultipleTransactions = true; }
    ~TSwitch() { test::TFakeVexProvider::MultipleTransactions = false; }
  } multipleTransactions;
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName(test::FakeProviderName);
  connection->SetAutoCommit(false);
  connection->Connect();
  auto& server = static_cast<test::TFakeConnection&>(*connection->IConnection()).Server();
  server.Exec("create table t (id integer primary key, name text)");
  server.Exec("insert into t values (1, 'one'), (2, 'two')");
  auto update = Construct<TVexUpdateSQL>(nullptr);
  update->ModifySQL().SetText("update t set name = :name where id = :OLD_id");
  auto query = Construct<TVexQuery>(nullptr);
  query->SetConnection(connection.get());
  query->SQL().SetText("select id, name from t order by id");
  query->SQLLock().SetText("update t set id = id where id = :id");
  query->SetUpdateObject(update.get());
  query->SetLockMode(lmPessimistic);
  // The fake names no updating table: every field stays writable.
  query->Options().SetSetFieldsReadOnly(false);
  query->Open();
  TDADataSetUpdater* updater = query->DADataSetService()->DAUpdater();
  query->Next();
  query->Edit();
  TDATransaction* transaction = updater->FixedTransaction();
  ASSERT_NE(transaction, nullptr);
  EXPECT_TRUE(transaction->Active());
  EXPECT_EQ(transaction->UnCommitedStatementCount(), 0);
  query->FieldByName("name")->SetAsString("dos");
  query->Post();
  EXPECT_EQ(transaction->UnCommitedStatementCount(), 1);
  EXPECT_NE(std::find(server.Log.begin(), server.Log.end(), "update t set id = id where id = ?"),
            server.Log.end());
  transaction->Commit();
  EXPECT_EQ(server.Query("select name from t order by id"),
            (std::vector<std::string>{"one", "dos"}));
}

}  // namespace
}  // namespace vex
