// The connection's use count across connects, disconnects and transactions:
// every counted user gives back exactly the use it took. An alerter started
// by the connect it is told of (AutoRegister) holds a use of its own; a
// transaction holds uses only of the connections it connected itself (those
// in disconnected mode).
#include <gtest/gtest.h>

#include "DAAlerter.h"
#include "FakeAlerter.h"
#include "FakeVexProvider.h"
#include "Vex.h"

namespace vex {
namespace {

using test::TTestAlerter;

std::unique_ptr<TVexConnection> NewConnection() {
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName(test::FakeProviderName);
  return connection;
}

test::TFakeServer& ServerOf(TVexConnection& connection) {
  if (!connection.IConnection()) connection.GetICommandClass();
  return static_cast<test::TFakeConnection&>(*connection.IConnection()).Server();
}

class ConnectionCountTest : public testing::Test {
 protected:
  void SetUp() override {
    connection = NewConnection();
    alerter = Construct<TTestAlerter>(nullptr);
    alerter->SetConnection(connection.get());
    alerter->SetEvents("orders");
  }
  void TearDown() override {
    alerter.reset();
    connection.reset();
    DefConnectDialogClassProc = nullptr;
    test::TFakeVexProvider::MultipleTransactions = false;
  }

  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TTestAlerter> alerter;
};

// ---------------------------------------------------------------------------
// An alerter started by the connect keeps its use

TEST_F(ConnectionCountTest, AnAlerterStartedByTheConnectKeepsItsUseOverCycles) {
  alerter->SetAutoRegister(true);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    connection->Connect();
    ASSERT_TRUE(alerter->Active());
    EXPECT_EQ(connection->ConnectCount(), 2);  // the Connect's use and the alerter's
    alerter->Stop();
    EXPECT_EQ(connection->ConnectCount(), 1);
    alerter->Start();
    EXPECT_EQ(connection->ConnectCount(), 2);
    connection->Disconnect();
    EXPECT_FALSE(alerter->Active());
    EXPECT_EQ(connection->ConnectCount(), 0);
  }
}

// In disconnected mode the alerter's use keeps the connection open after the
// user that connected it has let go, and the alerter's own release closes it.
TEST_F(ConnectionCountTest, InDisconnectedModeTheAlerterHoldsTheConnectionOpen) {
  struct Case {
    const char* name;
    std::function<void(TCustomDAConnection&)> take;
    std::function<void(TCustomDAConnection&)> release;
  } cases[] = {
      {"counted connect", [](TCustomDAConnection& c) { c.InternalConnect(); },
       [](TCustomDAConnection& c) { c.InternalDisconnect(); }},
      {"statement", [](TCustomDAConnection& c) { c.ExecSQL("create table if not exists t (a)"); },
       nullptr},
  };
  connection->Options().SetDisconnectedMode(true);
  alerter->SetAutoRegister(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.take(*connection);
    if (c.release) c.release(*connection);
    EXPECT_TRUE(alerter->Active());
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(connection->ConnectCount(), 1);  // the alerter's
    alerter->Stop();
    EXPECT_EQ(connection->ConnectCount(), 0);
    EXPECT_FALSE(connection->Connected());
  }
}

// ---------------------------------------------------------------------------
// One Connect counts one use, whichever way it connects

class TConnectingDialog : public TCustomConnectDialog {
  VEX_CLASS(TConnectingDialog, TCustomConnectDialog)
 public:
  using TCustomConnectDialog::TCustomConnectDialog;
  bool Execute() override {
    if (Fail) throw Exception("dialog broke");
    Connection()->PerformConnect();
    return true;
  }
  static inline bool Fail = false;
};

TEST_F(ConnectionCountTest, OneConnectCountsOnceThroughTheLoginDialog) {
  connection->SetLoginPrompt(true);
  DefConnectDialogClassProc = [] { return TClass(&TConnectingDialog::StaticClass()); };
  connection->Connect();
  ASSERT_TRUE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 1);
  connection->InternalConnect();
  connection->InternalDisconnect();
  EXPECT_EQ(connection->ConnectCount(), 1);
  connection->Disconnect();

  // A counted connect that needs the dialog counts once as well.
  connection->InternalConnect();
  EXPECT_EQ(connection->ConnectCount(), 1);
  connection->InternalDisconnect();
  EXPECT_EQ(connection->ConnectCount(), 0);
  connection->Disconnect();

  TConnectingDialog::Fail = true;
  EXPECT_THROW(connection->Connect(), Exception);
  TConnectingDialog::Fail = false;
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 0);
}

TEST_F(ConnectionCountTest, AFailedLoginEventLeavesTheCountAsItWas) {
  connection->SetLoginPrompt(true);
  connection->SetOnLogin([](TCustomDAConnection*, TStrings&) { throw Exception("no login"); });
  EXPECT_THROW(connection->Connect(), Exception);
  EXPECT_THROW(connection->InternalConnect(), Exception);
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// ---------------------------------------------------------------------------
// A transaction gives back only the uses it took

// One connection that the user keeps connected and one in disconnected mode
// that the transaction connects for itself.
TEST_F(ConnectionCountTest, EndingATransactionGivesBackOnlyTheUsesItTook) {
  test::TFakeVexProvider::MultipleTransactions = true;
  enum TEnd { Commit, Rollback, FailedStart };
  struct Case {
    const char* name;
    TEnd end;
  } cases[] = {{"commit", Commit}, {"rollback", Rollback}, {"failed start", FailedStart}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto steady = NewConnection();
    steady->Connect();
    auto parked = NewConnection();
    parked->Options().SetDisconnectedMode(true);
    auto transaction = Construct<TVexTransaction>(nullptr);
    transaction->AddConnection(steady.get());
    transaction->AddConnection(parked.get());

    if (c.end == FailedStart) {
      ServerOf(*steady).Exec("BEGIN");  // the transaction's BEGIN is refused
      EXPECT_THROW(transaction->StartTransaction(), Exception);
      ServerOf(*steady).Exec("ROLLBACK");
    } else {
      transaction->StartTransaction();
      EXPECT_TRUE(parked->Connected());
      EXPECT_EQ(parked->ConnectCount(), 1);
      EXPECT_EQ(steady->ConnectCount(), 1);
      c.end == Commit ? transaction->Commit() : transaction->Rollback();
    }
    EXPECT_FALSE(transaction->Active());
    EXPECT_TRUE(steady->Connected());
    EXPECT_EQ(steady->ConnectCount(), 1);  // the user's Connect, untouched
    EXPECT_FALSE(parked->Connected());
    EXPECT_EQ(parked->ConnectCount(), 0);

    // The next transaction finds the counts as they were.
    transaction->StartTransaction();
    transaction->Commit();
    EXPECT_EQ(steady->ConnectCount(), 1);
    EXPECT_EQ(parked->ConnectCount(), 0);
  }
}

// A statement's use stays with the statement when the connection's own
// transaction commits under it.
TEST_F(ConnectionCountTest, CommitLeavesTheUsesOfOthersAlone) {
  connection->Connect();
  connection->InternalConnect();  // a statement at work
  connection->StartTransaction();
  connection->Commit();
  EXPECT_EQ(connection->ConnectCount(), 2);
  connection->StartTransaction();
  connection->Rollback();
  EXPECT_EQ(connection->ConnectCount(), 2);
  connection->InternalDisconnect();
  EXPECT_EQ(connection->ConnectCount(), 1);
}

}  // namespace
}  // namespace vex
