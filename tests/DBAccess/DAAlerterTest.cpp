// The alerter component over the fake provider connection and a fake
// provider alerter that reports events and errors from a listening thread
// of its own (FakeAlerter.h). The connection's use count and the fake
// server's log show what the component holds and commits.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DAAlerter.h"
#include "FakeAlerter.h"
#include "FakeVexProvider.h"
#include "Filer.h"
#include "Streams.h"
#include "Vex.h"

namespace vex {
namespace {

using test::TFakeAlerter;
using test::TTestAlerter;

// Runs the call and gives back the text of the std::exception it throws, so a test can compare
// messages with EXPECT_EQ. A call that returns normally yields "(no error)", which makes a missing
// exception show up as a readable mismatch.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class DAAlerterTest : public testing::Test {
 protected:
  void SetUp() override {
    connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName(test::FakeProviderName);
    alerter = Construct<TTestAlerter>(nullptr);
    alerter->SetConnection(connection.get());
  }
  // Both flags are static, so a value set by one test would otherwise reach the next one.
  // Resetting them here also covers tests that leave early through an ASSERT.
  void TearDown() override {
    TFakeAlerter::FailStart = false;
    test::TFakeVexProvider::MultipleTransactions = false;
  }
  // Dereferences the inner connection without a check, so call it only once that connection
  // exists. The cast is unchecked too and relies on the provider name chosen in SetUp.
  test::TFakeConnection& FakeConnection() {
    return static_cast<test::TFakeConnection&>(*connection->IConnection());
  }
  // Matches a whole log line exactly, anywhere in the log. A test that asks about one step has to
  // clear the log before that step.
  bool ServerLogHas(const std::string& line) {
    const auto& log = FakeConnection().Server().Log;
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  // Declared before the alerter and so destroyed after it: normally the alerter goes while its
  // connection is still alive. FreeingTheConnectionStopsAndForgetsIt covers the opposite order.
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TTestAlerter> alerter;
};

TEST_F(DAAlerterTest, StartWithoutEventNamesRaisesAndDoesNotConnect) {
  EXPECT_EQ(ErrorOf([&] { alerter->Start(); }), "Events names are not defined");
  EXPECT_FALSE(alerter->Active());
  EXPECT_FALSE(connection->Connected());
  // The names are checked before anything is acquired: no connection use is taken and no provider
  // alerter is made.
  EXPECT_EQ(connection->ConnectCount(), 0);
  EXPECT_EQ(alerter->IAlerter(), nullptr);
}

TEST_F(DAAlerterTest, StartHoldsOneConnectionUseUntilStop) {
  alerter->SetEvents("orders; stock");
  // The list is normalised on the way in: the blank after the semicolon is gone here and also in
  // the START line that the provider alerter logs.
  EXPECT_EQ(alerter->Events(), "orders;stock");
  alerter->SetAutoCommit(false);
  alerter->Start();
  EXPECT_TRUE(alerter->Active());
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(connection->ConnectCount(), 1);  // the implicit connect is the alerter's use
  TFakeAlerter* fake = alerter->Fake();
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->Connection(), connection->IConnection());
  EXPECT_FALSE(fake->AutoCommit);
  EXPECT_EQ(fake->Log, std::vector<std::string>{"START orders;stock"});
  alerter->Start();  // active: nothing more
  EXPECT_EQ(connection->ConnectCount(), 1);

  alerter->Stop();
  EXPECT_FALSE(alerter->Active());
  EXPECT_EQ(connection->ConnectCount(), 0);
  // The provider alerter outlives Stop, so the pointer fetched while listening can still be read
  // here.
  EXPECT_EQ(fake->Log.back(), "STOP");
}

TEST_F(DAAlerterTest, FailingProviderStartReturnsTheConnectionUse) {
  alerter->SetEvents("orders");
  // The switch sits on the class because no provider alerter exists before the first Start, so
  // there is no instance to set it on.
  TFakeAlerter::FailStart = true;
  EXPECT_EQ(ErrorOf([&] { alerter->Start(); }), "fake alerter: cannot listen");
  EXPECT_FALSE(alerter->Active());
  EXPECT_EQ(connection->ConnectCount(), 0);
  // The next start goes through.
  TFakeAlerter::FailStart = false;
  alerter->Start();
  EXPECT_EQ(connection->ConnectCount(), 1);
}

TEST_F(DAAlerterTest, AutoRegisterStartsOnConnectAndStopsOnDisconnect) {
  alerter->SetEvents("orders");
  alerter->SetAutoRegister(true);
  EXPECT_FALSE(alerter->Active());  // the connection is not connected yet
  connection->Connect();
  EXPECT_TRUE(alerter->Active());
  EXPECT_EQ(connection->ConnectCount(), 2);  // the Connect's use and the alerter's
  // A single Disconnect brings the count from 2 to 0: the alerter stops and gives back its own use
  // as well, instead of keeping the connection open.
  connection->Disconnect();
  EXPECT_FALSE(alerter->Active());
  EXPECT_EQ(connection->ConnectCount(), 0);

  // Switched on while connected: starts at once.
  alerter->SetAutoRegister(false);
  // With auto-registration off, connecting must leave the alerter idle. That gives the connected
  // but inactive state the next switch starts from.
  connection->Connect();
  EXPECT_FALSE(alerter->Active());
  alerter->SetAutoRegister(true);
  EXPECT_TRUE(alerter->Active());
}

TEST_F(DAAlerterTest, OnlyADifferentEventsTextStopsTheAlerter) {
  alerter->SetEvents("orders;stock");
  alerter->Start();
  // Setting an equal text is no change, so the running alerter keeps listening and keeps its
  // single connection use.
  alerter->SetEvents("orders;stock");
  EXPECT_TRUE(alerter->Active());
  EXPECT_EQ(connection->ConnectCount(), 1);

  alerter->SetEvents("orders;prices");
  EXPECT_FALSE(alerter->Active());
  EXPECT_EQ(connection->ConnectCount(), 0);
  // The provider alerter listens for the new names at the next start.
  alerter->Start();
  EXPECT_EQ(alerter->Fake()->Log.back(), "START orders;prices");
}

TEST_F(DAAlerterTest, SendEventCommitsWhenConnectionAndAlerterBothAutoCommit) {
  test::TFakeVexProvider::MultipleTransactions = true;
  struct Case {
    bool connectionAutoCommit;
    bool alerterAutoCommit;
    bool commits;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.connectionAutoCommit << c.alerterAutoCommit);
    connection->Disconnect();
    connection->SetAutoCommit(c.connectionAutoCommit);
    alerter->SetAutoCommit(c.alerterAutoCommit);
    connection->Connect();
    // Cleared after Connect, so a BEGIN or COMMIT found below comes from SendEvent and not from
    // connecting or from the pass before.
    FakeConnection().Server().Log.clear();

    // Sending needs no registered names: SetEvents is not called anywhere in this test.
    alerter->SendEvent("orders", "new");
    EXPECT_EQ(alerter->Fake()->Log.back(), "SEND orders new");
    EXPECT_EQ(alerter->Fake()->AutoCommit, c.alerterAutoCommit);
    EXPECT_EQ(alerter->Fake()->Transaction(), connection->UsedTransaction()->ITransaction());
    EXPECT_TRUE(ServerLogHas("BEGIN"));
    EXPECT_EQ(ServerLogHas("COMMIT"), c.commits);
    // In the rows that do not commit, the transaction begun for the send is still open; it is
    // ended here so the next pass starts without it.
    if (connection->InTransaction()) connection->Rollback();
  }
}

TEST_F(DAAlerterTest, FailedSendEventReturnsTheConnectionUse) {
  alerter->SetEvents("orders");
  connection->Connect();
  const int users = connection->ConnectCount();
  alerter->SendEvent("orders", "warm-up");  // makes the provider alerter
  // FailSend belongs to the instance, unlike FailStart, so the warm-up send has to come first to
  // create the object.
  alerter->Fake()->FailSend = true;
  EXPECT_EQ(ErrorOf([&] { alerter->SendEvent("orders", "x"); }), "fake alerter: send failed");
  EXPECT_EQ(connection->ConnectCount(), users);
}

TEST_F(DAAlerterTest, EventsReachOnEventFromTheListeningThread) {
  alerter->SetEvents("orders");
  // The handler fills these locals on the listening thread. The test thread reads them only after
  // WaitReported(2) has returned; reading earlier would race with the handler.
  std::vector<std::string> received;
  std::thread::id reportingThread;
  alerter->SetOnEvent([&](TDAAlerter* sender, const std::string& name, const std::string& text) {
    EXPECT_EQ(sender, alerter.get());
    received.push_back(name + ":" + text);
    reportingThread = std::this_thread::get_id();
  });
  alerter->Start();
  alerter->Fake()->QueueEvent("orders", "17");
  alerter->Fake()->QueueEvent("orders", "18");
  ASSERT_TRUE(alerter->Fake()->WaitReported(2));
  EXPECT_EQ(received, (std::vector<std::string>{"orders:17", "orders:18"}));
  EXPECT_NE(reportingThread, std::this_thread::get_id());
  EXPECT_TRUE(alerter->Active());
}

TEST_F(DAAlerterTest, ListeningErrorFromThreadMakesInactiveAndReturnsTheUse) {
  alerter->SetEvents("orders");
  connection->Connect();  // the connection's own use
  const int users = connection->ConnectCount();
  alerter->Start();
  ASSERT_EQ(connection->ConnectCount(), users + 1);

  std::string message;
  // Both starting values are ones the checks below reject, so a handler that never ran cannot pass
  // as one that saw the right state.
  bool activeInHandler = true;
  int countInHandler = -1;
  alerter->SetOnError([&](TDAAlerter* sender, Exception& e) {
    EXPECT_EQ(sender, alerter.get());
    message = e.Message();
    activeInHandler = sender->Active();
    countInHandler = connection->ConnectCount();
  });
  alerter->Fake()->QueueError("listener lost");
  ASSERT_TRUE(alerter->Fake()->WaitReported(1));
  EXPECT_EQ(message, "listener lost");
  // Inactive with the use returned before OnError runs.
  EXPECT_FALSE(activeInHandler);
  EXPECT_EQ(countInHandler, users);
  EXPECT_FALSE(alerter->Active());

  // Neither Stop nor a second end of connection returns the use again.
  alerter->Stop();
  alerter->EndConnection(false);
  EXPECT_EQ(connection->ConnectCount(), users);
  EXPECT_TRUE(connection->Connected());

  // It can listen again.
  alerter->Start();
  EXPECT_TRUE(alerter->Active());
  EXPECT_EQ(connection->ConnectCount(), users + 1);
}

// The count runs 1, 2, 1, 1, 2, 1. The surplus EndConnection changes nothing, and the last pair
// shows that it does not spoil the next BeginConnection either.
TEST_F(DAAlerterTest, SecondEndConnectionDoesNotDisconnectTwice) {
  connection->Connect();  // the connection's own use
  const int users = connection->ConnectCount();
  alerter->BeginConnection(false);
  EXPECT_EQ(connection->ConnectCount(), users + 1);
  alerter->EndConnection(false);
  alerter->EndConnection(false);
  EXPECT_EQ(connection->ConnectCount(), users);
  alerter->BeginConnection(false);
  alerter->EndConnection(false);
  EXPECT_EQ(connection->ConnectCount(), users);
}

TEST_F(DAAlerterTest, FreeingTheConnectionStopsAndForgetsIt) {
  alerter->SetEvents("orders");
  alerter->Start();
  // The connection is destroyed while the alerter is listening. The alerter must drop its pointer,
  // or the calls below would reach a dead object.
  connection.reset();
  EXPECT_EQ(alerter->Connection(), nullptr);
  EXPECT_FALSE(alerter->Active());
  EXPECT_EQ(ErrorOf([&] { alerter->Start(); }), "Connection is not defined");
}

TEST_F(DAAlerterTest, BaseAlerterFailsItsAssertionAndReturnsTheUse) {
  auto base = Construct<TDAAlerter>(nullptr);
  base->SetConnection(connection.get());
  base->SetEvents("orders");
  connection->Connect();
  const int users = connection->ConnectCount();
  // The base class has no provider alerter class to offer, so Start fails after the names and the
  // connection have been set. Only the method name is looked for, which leaves the rest of the
  // message free to change.
  EXPECT_NE(ErrorOf([&] { base->Start(); }).find("GetAlerterClass"), std::string::npos);
  EXPECT_FALSE(base->Active());
  EXPECT_EQ(connection->ConnectCount(), users);
}

TEST_F(DAAlerterTest, StreamedActiveStartsOnlyWithKeepDesignConnected) {
  alerter->SetName("Alerter1");
  alerter->SetEvents("orders;stock");
  alerter->Start();
  TMemoryStream form;
  // Written while the alerter is active, so that the active state is part of the stream; Stop
  // afterwards does not alter what was saved.
  WriteComponent(form, alerter.get());
  alerter->Stop();
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    connection->Options().SetKeepDesignConnected(keep);
    // Reading moves the stream position, so each pass has to rewind before it loads the same form
    // again.
    form.Seek(0, soBeginning);
    auto copy = Construct<TTestAlerter>(nullptr);
    copy->SetConnection(connection.get());
    copy->SetName("Alerter1");
    ReadComponent(form, *copy);
    EXPECT_EQ(copy->Events(), "orders;stock");
    // The event names load in both passes, while the streamed active state takes effect only when
    // the connection option allows it.
    EXPECT_EQ(copy->Active(), keep);
  }
}

TEST_F(DAAlerterTest, AssignCopiesTheSettings) {
  alerter->SetEvents("orders;stock");
  alerter->SetAutoCommit(false);
  auto copy = Construct<TTestAlerter>(nullptr);
  copy->Assign(alerter.get());
  EXPECT_EQ(copy->Connection(), connection.get());
  EXPECT_EQ(copy->Events(), "orders;stock");
  EXPECT_FALSE(copy->AutoCommit());
  EXPECT_FALSE(copy->AutoRegister());
}

TEST_F(DAAlerterTest, ProviderAnswersItsAlerterOptionsForTheComponent) {
  TVexProvider& provider = test::FakeVexProvider();
  EXPECT_EQ(provider.GetComponentOptionsList(alerter.get()), provider.GetAlerterOptions());
  // Keeps the comparison above from passing merely because both lists are null.
  EXPECT_NE(provider.GetAlerterOptions(), nullptr);
}

}  // namespace
}  // namespace vex
