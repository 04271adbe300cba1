// Transactions: the base state and checks, a transaction over several fake
// connections (each its own SQLite database), and the distributed
// transaction against the fake coordinator, plus the coordinator loader.
#include <gtest/gtest.h>

#include "CRAccess.h"
#include "DtcLoader.h"
#include "FakeProvider.h"

using namespace vex;
using namespace vex::test;

namespace {

// Both calls return whether the list changed, so a repeated add or remove gives false and does no
// harm. Once the first connection is removed, the second moves up to index 0.
TEST(TransactionTest, ConnectionListAddsOnce) {
  TFakeConnection a, b;
  TFakeTransaction transaction;
  EXPECT_TRUE(transaction.AddConnection(&a));
  EXPECT_FALSE(transaction.AddConnection(&a));
  EXPECT_TRUE(transaction.AddConnection(&b));
  EXPECT_EQ(transaction.Connections().Count(), 2);
  EXPECT_TRUE(transaction.RemoveConnection(&a));
  EXPECT_FALSE(transaction.RemoveConnection(&a));
  EXPECT_EQ(transaction.Connections()[0], &b);
}

// A property that the transaction does not know raises an assertion both when read and when
// written; it is not ignored.
TEST(TransactionTest, PropertiesAndUnknownCodes) {
  TFakeTransaction transaction;
  EXPECT_TRUE(transaction.SetProp(prTransactionReadOnly, true));
  EXPECT_TRUE(transaction.SetProp(prIsolationLevel, Variant(int32_t{ilSnapshot})));
  Variant value;
  transaction.GetProp(prTransactionReadOnly, value);
  EXPECT_TRUE(value.ToBoolean());
  transaction.GetProp(prIsolationLevel, value);
  EXPECT_EQ(value.ToInt32(), ilSnapshot);
  EXPECT_TRUE(transaction.ReadOnly());
  try {
    transaction.GetProp(prAutoCommit, value);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // With position 0, rfind can match only at the start, so this is a prefix test. The rest of
    // the message is left open.
    EXPECT_EQ(e.Message().rfind("5 (CRAccess", 0), 0u) << e.Message();
  }
  EXPECT_THROW(transaction.SetProp(prAutoCommit, true), EAssertionFailed);
}

// The base class answers state queries with neutral values but refuses the work in two ways.
// Start, commit and rollback raise an assertion, as a derived class has to supply them. Retaining
// calls and savepoints raise an ordinary error.
TEST(TransactionTest, BaseOperations) {
  TCRTransaction transaction;
  EXPECT_TRUE(transaction.NativeTransaction());
  EXPECT_FALSE(transaction.GetInTransaction());
  EXPECT_FALSE(transaction.DetectInTransaction(true));
  EXPECT_EQ(transaction.GetMultiTransactionID(), 0);
  EXPECT_FALSE(transaction.CanRestoreAfterFailover());
  // The braced list of member pointers compiles only while the three methods share one signature,
  // as its element type is deduced from them.
  for (auto op :
       {&TCRTransaction::StartTransaction, &TCRTransaction::Commit, &TCRTransaction::Rollback}) {
    try {
      (transaction.*op)();
      FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message().rfind("Must be overrided", 0), 0u);
    }
  }
  // FAIL returns only from this lambda, so one operation that raises nothing does not keep the
  // later ones from being checked.
  auto expectNotSupported = [](auto&& call) {
    try {
      call();
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Operation is not supported by the database");
    }
  };
  expectNotSupported([&] { transaction.CommitRetaining(); });
  expectNotSupported([&] { transaction.RollbackRetaining(); });
  expectNotSupported([&] { transaction.Savepoint("s"); });
  expectNotSupported([&] { transaction.ReleaseSavepoint("s"); });
  expectNotSupported([&] { transaction.RollbackToSavepoint("s"); });
}

// A start needs an inactive transaction and CheckActive an active one; each raises its own message
// otherwise.
TEST(TransactionTest, StateChecksAndSharing) {
  TFakeConnection connection;
  connection.Connect("");
  TFakeTransaction transaction;
  transaction.AddConnection(&connection);
  try {
    transaction.CheckActive();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't perform operation on inactive transaction");
  }
  transaction.StartTransaction();
  try {
    transaction.StartTransaction();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't perform operation on active transaction");
  }
  // AssignConnect takes over the state of its source. From an active transaction the new one
  // becomes active too, but is no longer native, meaning it did not start the work itself.
  TFakeTransaction shared;
  shared.AssignConnect(&transaction);
  EXPECT_TRUE(shared.GetInTransaction());
  EXPECT_FALSE(shared.NativeTransaction());
  // Reset makes the source inactive, so the next AssignConnect has no running transaction to join
  // and the new object stays native.
  transaction.Reset();
  EXPECT_FALSE(transaction.GetInTransaction());
  TFakeTransaction idle;
  idle.AssignConnect(&transaction);
  EXPECT_FALSE(idle.GetInTransaction());
  EXPECT_TRUE(idle.NativeTransaction());
}

// Each connection has its own database, so the counts show whether an operation reached both of
// them and not just the first.
TEST(TransactionTest, SpansSeveralConnections) {
  TFakeConnection first, second;
  for (TFakeConnection* c : {&first, &second}) {
    c->Connect("");
    c->ExecCommand("CREATE TABLE t(a)");
  }
  TFakeTransaction transaction;
  transaction.AddConnection(&first);
  transaction.AddConnection(&second);

  transaction.StartTransaction();
  first.ExecCommand("INSERT INTO t VALUES (1)");
  second.ExecCommand("INSERT INTO t VALUES (2)");
  transaction.Rollback();
  EXPECT_EQ(first.Server().Query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
  EXPECT_EQ(second.Server().Query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});

  // Only row 1 is written before the savepoint. Rolling back to it drops row 3 on the first
  // connection and row 2 on the second, so the commit leaves one row and none.
  transaction.StartTransaction();
  first.ExecCommand("INSERT INTO t VALUES (1)");
  transaction.Savepoint("s1");
  second.ExecCommand("INSERT INTO t VALUES (2)");
  first.ExecCommand("INSERT INTO t VALUES (3)");
  transaction.RollbackToSavepoint("s1");
  transaction.Commit();
  EXPECT_EQ(first.Server().Query("SELECT a FROM t"), std::vector<std::string>{"1"});
  EXPECT_EQ(second.Server().Query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

// ---------------------------------------------------------------------------

class MTSTransactionTest : public ::testing::Test {
 protected:
  // The fake coordinator goes in before any transaction starts, so starts in these tests talk to
  // it and write to its log.
  void SetUp() override {
    TFakeDtc::Install();
    for (TFakeConnection* c : {&First, &Second}) {
      c->Connect("");
      Transaction.AddConnection(c);
    }
  }
  void TearDown() override { UnloadDtcLibrary(); }

  // Looks for a whole line anywhere in the log, so it says nothing about order or about how often
  // the line occurs. Tests that care about position index the log directly.
  bool Logged(const std::string& line) {
    return std::find(TFakeDtc::Log.begin(), TFakeDtc::Log.end(), line) != TFakeDtc::Log.end();
  }

  // Members are destroyed in reverse order, so Transaction goes first, while the connections in
  // its list still exist.
  TFakeConnection First, Second;
  TMTSTransaction Transaction;
};

// A start gets the manager first, then begins the transaction, and each connection ends up
// enlisted. Commit undoes this: the transaction object is released and each connection is
// unenlisted once.
TEST_F(MTSTransactionTest, StartEnlistsEveryConnectionAndCommitUnenlists) {
  Transaction.StartTransaction();
  EXPECT_TRUE(Transaction.GetInTransaction());
  // This check is fatal because the next lines index the first two entries.
  ASSERT_GE(TFakeDtc::Log.size(), 2u);
  EXPECT_EQ(TFakeDtc::Log[0],
            "MANAGER host=0 tm=0 iid={3A6AD9E1-23B9-11CF-AD60-00AA00A74CCD} options=0 config=0");
  EXPECT_EQ(TFakeDtc::Log[1], "BEGIN level=1000 flags=0 outer=0 options=0");
  EXPECT_EQ(First.EnlistedIn, &Transaction);
  EXPECT_EQ(Second.EnlistedIn, &Transaction);
  EXPECT_NE(Transaction.MTSTransaction(), nullptr);

  Transaction.Commit();
  EXPECT_FALSE(Transaction.GetInTransaction());
  EXPECT_TRUE(Logged("COMMIT retaining=0 tc=0 rm=0"));
  EXPECT_TRUE(Logged("RELEASE"));
  EXPECT_EQ(First.EnlistLog, (std::vector<std::string>{"ENLIST", "UNENLIST"}));
  EXPECT_EQ(Second.EnlistLog, (std::vector<std::string>{"ENLIST", "UNENLIST"}));
  EXPECT_EQ(Transaction.MTSTransaction(), nullptr);
}

// The dispenser obtained by the first start outlives the rollback and serves the second, hence one
// creation for two transactions.
TEST_F(MTSTransactionTest, RollbackAbortsSynchronouslyAndTheDispenserIsKept) {
  Transaction.StartTransaction();
  Transaction.Rollback();
  EXPECT_TRUE(Logged("ABORT reason=0 retaining=0 async=0"));
  Transaction.StartTransaction();
  Transaction.Commit();
  EXPECT_EQ(TFakeDtc::DispensersCreated, 1);
  // The commit above already ended the transaction, so another one is refused.
  EXPECT_THROW(Transaction.Commit(), Exception);  // inactive
}

// The level is read at each start, so it can be changed between transactions on the same object.
// Each round ends in a rollback because a start is refused while a transaction is active.
TEST_F(MTSTransactionTest, IsolationLevelsMapToTheCoordinatorsLevels) {
  const std::pair<TCRIsolationLevel, int32_t> levels[] = {{ilReadCommitted, 0x1000},
                                                          {ilReadUnCommitted, 0x100},
                                                          {ilRepeatableRead, 0x10000},
                                                          {ilIsolated, 0x100000}};
  for (const auto& [level, expected] : levels) {
    SCOPED_TRACE(expected);
    Transaction.SetProp(prIsolationLevel, Variant(int32_t{level}));
    Transaction.StartTransaction();
    EXPECT_EQ(TFakeDtc::LastIsolationLevel, expected);
    Transaction.Rollback();
  }
  // SetProp accepts these levels; the refusal comes only from StartTransaction, which leaves the
  // transaction inactive.
  for (TCRIsolationLevel level : {ilSnapshot, ilCustom}) {
    Transaction.SetProp(prIsolationLevel, Variant(int32_t{level}));
    try {
      Transaction.StartTransaction();
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Transaction isolation level is not supported with MTS");
    }
    EXPECT_FALSE(Transaction.GetInTransaction());
  }
  // Each of the four supported levels adds one ENLIST and one UNENLIST, 4 x 2 = 8. The two refused
  // levels add nothing, so they fail before enlistment.
  EXPECT_EQ(First.EnlistLog.size(), 8u);  // four started and finished transactions only
}

// Connections are checked before the coordinator is contacted. The log stays empty, and First is
// not enlisted although it is connected and stands ahead of Second.
TEST_F(MTSTransactionTest, ADisconnectedConnectionStopsTheStart) {
  Second.Disconnect();
  try {
    Transaction.StartTransaction();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "One of the connections in the transaction is not active");
  }
  EXPECT_TRUE(TFakeDtc::Log.empty());
  EXPECT_TRUE(First.EnlistLog.empty());
  EXPECT_FALSE(Transaction.GetInTransaction());
}

// While the transaction is active, adding a connection enlists it at once and removing it
// unenlists it at once. The commit no longer touches the removed connection, so its log stays at
// two entries.
TEST_F(MTSTransactionTest, ConnectionsAddedOrRemovedWhileActive) {
  TFakeConnection third;
  third.Connect("");
  Transaction.StartTransaction();
  EXPECT_TRUE(Transaction.AddConnection(&third));
  EXPECT_EQ(third.EnlistedIn, &Transaction);
  EXPECT_TRUE(Transaction.RemoveConnection(&third));
  EXPECT_EQ(third.EnlistLog, (std::vector<std::string>{"ENLIST", "UNENLIST"}));
  Transaction.Commit();
  EXPECT_EQ(third.EnlistLog.size(), 2u);
}

// First is already enlisted when Second refuses. The start then aborts the coordinator's
// transaction and unenlists First, and the caller gets the enlistment error itself.
TEST_F(MTSTransactionTest, FailedEnlistmentRollsBackAndReportsItsError) {
  Second.FailEnlist = true;
  try {
    Transaction.StartTransaction();
    FAIL() << "no error";
  } catch (const EFakeServerError& e) {
    EXPECT_EQ(e.Message(), "fake server: enlistment refused");
  }
  EXPECT_TRUE(Logged("ABORT reason=0 retaining=0 async=0"));
  EXPECT_FALSE(Transaction.GetInTransaction());
  EXPECT_EQ(First.EnlistLog, (std::vector<std::string>{"ENLIST", "UNENLIST"}));
}

// A commit error must not leave connections tied to a dead transaction: the state is cleared and
// both are unenlisted before the error reaches the caller.
TEST_F(MTSTransactionTest, FailedCommitStillUnenlistsEveryConnection) {
  Transaction.StartTransaction();
  // Set after the start, so that only the commit meets the failure. The cast is there because
  // HRESULT is a signed 32-bit type and this literal does not fit its positive range.
  TFakeDtc::CompleteResult = static_cast<HRESULT>(0x8004D00E);
  try {
    Transaction.Commit();
    FAIL() << "no error";
  } catch (const EOleSysError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<HRESULT>(0x8004D00E));
    EXPECT_EQ(e.Message(), "OLE error 8004D00E");
  }
  EXPECT_FALSE(Transaction.GetInTransaction());
  EXPECT_EQ(Transaction.MTSTransaction(), nullptr);
  EXPECT_EQ(First.EnlistedIn, nullptr);
  EXPECT_EQ(Second.EnlistedIn, nullptr);
}

// A start can fail at two stages, getting the manager and beginning the transaction. Both raise
// the result as an error before any connection is enlisted.
TEST_F(MTSTransactionTest, CoordinatorFailuresRaiseTheirResult) {
  TFakeDtc::ManagerResult = static_cast<HRESULT>(0x8004D01B);
  EXPECT_THROW(Transaction.StartTransaction(), EOleSysError);
  // The manager has to succeed again, or the second start would stop at the first stage and never
  // reach the begin.
  TFakeDtc::ManagerResult = S_OK;
  TFakeDtc::BeginResult = static_cast<HRESULT>(0x8004D008);
  EXPECT_THROW(Transaction.StartTransaction(), EOleSysError);
  EXPECT_FALSE(Transaction.GetInTransaction());
  EXPECT_TRUE(First.EnlistLog.empty());
}

// Savepoints go to the internal transaction of each connection. The test therefore starts those by
// hand and never starts the distributed one.
TEST_F(MTSTransactionTest, SavepointsGoToEveryInternalTransaction) {
  for (TFakeConnection* c : {&First, &Second}) {
    c->ExecCommand("CREATE TABLE t(a)");
    c->GetInternalTransaction()->StartTransaction();
    c->ExecCommand("INSERT INTO t VALUES (1)");
  }
  Transaction.Savepoint("sp");
  First.ExecCommand("INSERT INTO t VALUES (2)");
  Second.ExecCommand("INSERT INTO t VALUES (2)");
  // In SQLite, rolling back to a savepoint undoes the work after it but keeps the savepoint, so it
  // can still be released on the next line. Row 2 is gone and row 1 is what gets committed.
  Transaction.RollbackToSavepoint("sp");
  Transaction.ReleaseSavepoint("sp");
  for (TFakeConnection* c : {&First, &Second}) {
    c->GetInternalTransaction()->Commit();
    EXPECT_EQ(c->Server().Query("SELECT a FROM t"), std::vector<std::string>{"1"});
  }
}

// The inner scope ends the transaction's life before the log is read. Commit keeps the dispenser,
// so its release comes from the destructor and is the last entry.
TEST_F(MTSTransactionTest, DestructionReleasesTheDispenser) {
  {
    TMTSTransaction transaction;
    transaction.AddConnection(&First);
    transaction.StartTransaction();
    transaction.Commit();
  }
  EXPECT_EQ(TFakeDtc::Log.back(), "DISPENSER RELEASED");
}

// ---------------------------------------------------------------------------

TEST(DtcLoaderTest, MissingLibraryRaisesAndStaysUnloaded) {
  // The loaded state is shared by the whole process, so it is cleared first and the test does not
  // depend on what ran before it.
  UnloadDtcLibrary();
  for (int i = 0; i < 2; ++i) {  // a later call tries again
    try {
      LoadDtcLibrary();
      FAIL() << "no error";
    } catch (const Exception& e) {
      // This holds only where the library cannot be found, so the test relies on a machine without
      // it.
      EXPECT_EQ(e.Message(), "Can not find xolehlp.dll");
    }
    EXPECT_FALSE(DtcLibraryLoaded());
  }
  TFakeConnection connection;
  connection.Connect("");
  TMTSTransaction transaction;
  transaction.AddConnection(&connection);
  // The start itself needs the library, so it fails too and leaves the transaction inactive.
  EXPECT_THROW(transaction.StartTransaction(), Exception);
  EXPECT_FALSE(transaction.GetInTransaction());
}

// Setting an entry point, even a null one, counts as loaded, so no library is searched for. The
// null is noticed only when the start needs the function, which gives a different error from a
// missing library.
TEST(DtcLoaderTest, UnboundEntryPointIsNotLinked) {
  SetDtcEntryPoint(nullptr);
  EXPECT_TRUE(DtcLibraryLoaded());
  TFakeConnection connection;
  connection.Connect("");
  TMTSTransaction transaction;
  transaction.AddConnection(&connection);
  try {
    transaction.StartTransaction();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Function is not linked");
  }
  // Clears the null entry point, so that it does not stay in force for later tests.
  UnloadDtcLibrary();
  EXPECT_FALSE(DtcLibraryLoaded());
}

}  // namespace
