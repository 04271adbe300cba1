/*
 * Drives TCustomConnection through a subclass whose connection is just a boolean. The subclass's
 * overrides, its four event handlers and the callbacks of registered clients append to one vector,
 * so a test can compare the whole sequence of steps with an exact list. Two tests pass data sets
 * or use loading calls instead, to check what closing the connection and reading it from a stream
 * do. The log has to be declared before the connection, whose destructor disconnects and may still
 * write to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Connection.h"
#include "DataSet.h"
#include "Exceptions.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

using TLog = std::vector<std::string>;

// A connection whose state is a flag; every step and event goes to the log.
class TLoggedConnection : public TCustomConnection {
 public:
  explicit TLoggedConnection(TLog* log) : TCustomConnection(nullptr), FLog(log) {
    SetBeforeConnect([this](TObject*) { FLog->push_back("BeforeConnect"); });
    SetAfterConnect([this](TObject*) { FLog->push_back("AfterConnect"); });
    SetBeforeDisconnect([this](TObject*) { FLog->push_back("BeforeDisconnect"); });
    SetAfterDisconnect([this](TObject*) { FLog->push_back("AfterDisconnect"); });
  }
  // Disconnects while this class's overrides and FLog still exist. By the time the base destructor
  // runs, virtual calls no longer reach DoDisconnect here.
  ~TLoggedConnection() override { SetConnected(false); }
  using TCustomConnection::SetStreamedConnected;

 protected:
  void DoConnect() override {
    FLog->push_back("DoConnect");
    FConnected = true;
  }
  void DoDisconnect() override {
    FLog->push_back("DoDisconnect");
    FConnected = false;
  }
  bool GetConnected() const override { return FConnected; }

 private:
  TLog* FLog;
  bool FConnected = false;
};

class TClientDataSet : public TVectorDataSet {
 public:
  TClientDataSet() { AddColumn("ID", ftInteger); }
};

// The name is captured by copy because the argument is usually a temporary; the log is captured by
// reference and must outlive the callback.
TConnectChangeEvent LogTo(TLog& log, const std::string& name) {
  return [&log, name](TObject*, bool connecting) {
    log.push_back(name + (connecting ? " opened" : " closed"));
  };
}

TEST(TCustomConnection, ConnectAndDisconnectRunTheirStepsAndTellClientsInRegistrationOrder) {
  TLog log;
  TLoggedConnection connection(&log);
  TObject first, second;
  // Registered in the reverse of their declaration, so only registration order can produce the
  // expected log.
  connection.RegisterClient(&second, LogTo(log, "second"));
  connection.RegisterClient(&first, LogTo(log, "first"));
  connection.Open();
  EXPECT_TRUE(connection.Connected());
  connection.Close();
  EXPECT_FALSE(connection.Connected());
  // Clients hear of an opening after DoConnect but of a closing before DoDisconnect, so both times
  // the connection is up while they react.
  EXPECT_EQ(log, (TLog{"BeforeConnect", "DoConnect", "second opened", "first opened",
                       "AfterConnect", "BeforeDisconnect", "second closed", "first closed",
                       "DoDisconnect", "AfterDisconnect"}));
}

TEST(TCustomConnection, SettingThePresentStateDoesNothing) {
  TLog log;
  TLoggedConnection connection(&log);
  // FConnected starts false, so this Close finds nothing to change and not even the Before event
  // fires.
  connection.Close();
  EXPECT_TRUE(log.empty());
  connection.Open();
  log.clear();
  connection.Open();
  EXPECT_TRUE(log.empty());
}

TEST(TCustomConnection, UnregisteredAndReRegisteredClients) {
  TLog log;
  TLoggedConnection connection(&log);
  TObject a, b;
  connection.RegisterClient(&a, LogTo(log, "a"));
  connection.RegisterClient(&b, LogTo(log, "b"));
  connection.RegisterClient(&a, LogTo(log, "a2"));  // replaces the callback, keeps the place
  connection.UnRegisterClient(&b);
  EXPECT_EQ(connection.ClientCount(), 1);
  connection.Open();
  EXPECT_EQ(log, (TLog{"BeforeConnect", "DoConnect", "a2 opened", "AfterConnect"}));
}

TEST(TCustomConnection, AClientThatLeavesWhileTheOthersAreToldIsSkipped) {
  TLog log;
  TLoggedConnection connection(&log);
  TObject a, b;
  // Runs in the middle of the notification round: b is next in line, yet once unregistered its
  // callback must not be called.
  connection.RegisterClient(&a, [&](TObject*, bool) {
    log.push_back("a");
    connection.UnRegisterClient(&b);
  });
  connection.RegisterClient(&b, LogTo(log, "b"));
  connection.Open();
  EXPECT_EQ(log, (TLog{"BeforeConnect", "DoConnect", "a", "AfterConnect"}));
}

TEST(TCustomConnection, ListsOnlyDataSetsAndClosesThemAtDisconnect) {
  TLog log;
  TLoggedConnection connection(&log);
  TObject plain;
  TClientDataSet first, second;
  connection.RegisterClient(&first);
  connection.RegisterClient(&plain, LogTo(log, "plain"));
  connection.RegisterClient(&second);
  // The plain object registered between the two takes no data set index: second is 1, and 2 is
  // already out of range.
  ASSERT_EQ(connection.GetDataSetCount(), 2);
  EXPECT_EQ(connection.GetDataSet(0), &first);
  EXPECT_EQ(connection.GetDataSet(1), &second);
  EXPECT_THROW(connection.GetDataSet(2), EListError);

  connection.Open();
  first.Open();
  second.Open();
  EXPECT_TRUE(first.Active() && second.Active());
  connection.Close();
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());

  connection.UnRegisterClient(&first);
  ASSERT_EQ(connection.GetDataSetCount(), 1);
  EXPECT_EQ(connection.GetDataSet(0), &second);
}

TEST(TCustomConnection, ConnectedReadFromAStreamWaitsForLoaded) {
  TLog log;
  TLoggedConnection connection(&log);
  connection.Loading();
  connection.SetComponentStateItem(csReading, true);
  // While csReading is set, Open only records the wish. The flag has to be cleared before Loaded,
  // which then makes the connection with the usual steps.
  connection.Open();
  EXPECT_FALSE(connection.Connected());
  EXPECT_TRUE(log.empty());
  connection.SetComponentStateItem(csReading, false);
  connection.Loaded();
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(log, (TLog{"BeforeConnect", "DoConnect", "AfterConnect"}));
}

}  // namespace
}  // namespace vex
