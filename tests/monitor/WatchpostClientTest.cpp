// The Watchpost client against the Python stand-in of the monitoring
// application (tests/support/WatchpostListener.py, written from the wire
// table alone). Peers run on 127.0.0.1 with ephemeral ports; every wait has
// a deadline.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "SysUtils.h"
#include "WatchpostClient.h"
#include "WatchpostListenerProcess.h"

namespace vex {
namespace {

using test::Json;
using test::WatchpostListenerProcess;
using Clock = std::chrono::steady_clock;

// Both times are in milliseconds. Tests that depend on timing override one of them: 200 to
// reconnect soon, 3000 to observe the wait, 0 to send without a limit.
TWatchpostClientSettings SettingsFor(int port, uint32_t reconnectTimeout = 5000,
                                     uint32_t sendTimeout = 1000) {
  TWatchpostClientSettings settings;
  settings.Caption = "Vexlink";
  settings.Host = "127.0.0.1";
  settings.Port = port;
  settings.ReconnectTimeout = reconnectTimeout;
  settings.SendTimeout = sendTimeout;
  return settings;
}

// Waits until the sender has taken every queued message.
bool WaitDrained(TWatchpost& client, int timeoutMs = 5000) {
  // A dropped message leaves the queue as well, so true means only that nothing is waiting, not
  // that anything reached the listener.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (client.QueuedCount() != 0) {
    if (Clock::now() > deadline) return false;
    Sleep(5);
  }
  return true;
}

// EventID is left alone here because SendEventStart assigns it. The negative ObjectID shows that
// the sign survives the wire, and the three parts of each call stack and the two parameters make a
// change of order visible.
TMonitorEvent SampleEvent() {
  TMonitorEvent event;
  event.EventType = 10;
  event.ObjectID = -7;
  event.ObjectName = "Q1";
  event.ObjectType = 4;
  event.ObjectTypeName = "TVexQuery";
  event.ParentID = 123456;
  event.ParentName = "C1";
  event.ParentType = 1;
  event.ParentTypeName = "TVexConnection";
  event.Description = "SQL Execute: select * from dept";
  event.SQL = "select * from dept where id = :ID and name = :N";
  event.Params = {{"ID", "Integer", "IN", "5"}, {"N", "String[5]", "IN", "'Smith'"}};
  event.CallStack = {"main", "Run", "Execute"};
  return event;
}

void ExpectParams(const Json& params, const TMsgSQLParams& expected) {
  // The fatal check returns from this helper before the loop can index past a shorter array; the
  // calling test still carries on with its next line.
  ASSERT_EQ(params.Size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(params[i]["Name"].Str(), expected[i].Name);
    EXPECT_EQ(params[i]["DataType"].Str(), expected[i].DataType);
    EXPECT_EQ(params[i]["ParamType"].Str(), expected[i].ParamType);
    EXPECT_EQ(params[i]["Value"].Str(), expected[i].Value);
  }
}

// The types of the lines of connection conn, probes included, in order.
std::vector<int64_t> TypesOf(const std::vector<Json>& lines, int64_t conn) {
  // Connection events such as "accepted" and "closed" carry no "type" and are left out, so the
  // result can be compared with a plain list of message types.
  std::vector<int64_t> types;
  for (const Json& line : lines)
    if (line["conn"].Int() == conn && line.Has("type")) types.push_back(line["type"].Int());
  return types;
}

// A port on which nothing listens (taken from the system, then freed).
int FreePort() {
  const int sd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which asks the system to choose one. getsockname then
  // reads the choice back, in network byte order.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(sd);
  return ntohs(addr.sin_port);
}

TEST(WatchpostClient, StartupFirstThenEventsWithEveryFieldAndTwoProbesEach) {
  WatchpostListenerProcess listener;
  TWatchpost client;
  client.Configure(SettingsFor(listener.Port()));
  client.Startup();
  TMonitorEvent event = SampleEvent();
  // The call writes the new identifier into the event. The same object is later passed to
  // SendEventEnd, which is how the end message comes to carry EventID 1 again.
  client.SendEventStart(event);
  EXPECT_EQ(event.EventID, 1u);
  event.Failed = true;
  event.ErrorText = "Ошибка: table not found";
  event.RowsAffected = 42;
  client.SendEventEnd(event);

  // NextMessage passes over probes (type 6), so the three reads in this test see types 2, 4 and 5
  // in the order of the calls. The skipped probes are checked at the end through Lines().
  std::optional<Json> startup = listener.NextMessage();
  ASSERT_TRUE(startup);
  EXPECT_EQ((*startup)["type"].Int(), 2);
  EXPECT_EQ((*startup)["ProcessId"].Int(), getpid());
  EXPECT_EQ((*startup)["EventType"].Int(), 0);
  EXPECT_EQ((*startup)["Description"].Str(), "Vexlink monitoring is started");
  EXPECT_EQ((*startup)["ExeName"].Str(), ProgramPath());
  // The comparison above would also hold if both paths were empty; this check rules that out.
  EXPECT_FALSE((*startup)["ExeName"].Str().empty());

  std::optional<Json> start = listener.NextMessage();
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["type"].Int(), 4);
  EXPECT_EQ((*start)["ProcessId"].Int(), getpid());
  EXPECT_EQ((*start)["EventType"].Int(), 10);
  EXPECT_EQ((*start)["Description"].Str(), "SQL Execute: select * from dept");
  EXPECT_EQ((*start)["EventID"].Int(), 1);
  EXPECT_EQ((*start)["ObjectID"].Int(), -7);
  EXPECT_EQ((*start)["ObjectName"].Str(), "Q1");
  EXPECT_EQ((*start)["ObjectType"].Int(), 4);
  EXPECT_EQ((*start)["ObjectTypeName"].Str(), "TVexQuery");
  EXPECT_EQ((*start)["ParentID"].Int(), 123456);
  EXPECT_EQ((*start)["ParentName"].Str(), "C1");
  EXPECT_EQ((*start)["ParentType"].Int(), 1);
  EXPECT_EQ((*start)["ParentTypeName"].Str(), "TVexConnection");
  EXPECT_EQ((*start)["SQL"].Str(), event.SQL);
  ExpectParams((*start)["Params"], event.Params);
  ASSERT_EQ((*start)["CallStack"].Size(), 3u);
  EXPECT_EQ((*start)["CallStack"][2].Str(), "Execute");

  std::optional<Json> end = listener.NextMessage();
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["type"].Int(), 5);
  EXPECT_EQ((*end)["EventType"].Int(), 10);
  EXPECT_EQ((*end)["EventID"].Int(), 1);
  EXPECT_TRUE((*end)["Failed"].boolean);
  // Non-ASCII text shows that the message survives encoding by the client, decoding by the
  // listener and the JSON reader here.
  EXPECT_EQ((*end)["ErrorText"].Str(), "Ошибка: table not found");
  ExpectParams((*end)["Params"], event.Params);
  EXPECT_EQ((*end)["RowsAffected"].Int(), 42);
  // Tick counts of the same 32-bit clock, the end not before the start.
  EXPECT_LE((*start)["StartTime"].Int(), (*end)["EndTime"].Int());

  // A finish goes over the live connection after one probe, and closes it.
  client.Finish();
  std::optional<Json> finish = listener.NextMessage();
  ASSERT_TRUE(finish);
  EXPECT_EQ((*finish)["type"].Int(), 1);
  EXPECT_EQ((*finish)["EventType"].Int(), 1);
  EXPECT_EQ((*finish)["Description"].Str(), "Vexlink monitoring is finished");
  // This needs NextLine: the "closed" event has no "type", so NextMessage would skip it and wait
  // for its deadline.
  std::optional<Json> closed = listener.NextLine();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["event"].Str(), "closed");

  // The startup (2) opens the connection without a probe, the start (4) and the end (5) each
  // follow two probes (6), and the finish (1) follows a single one. Connection 1 is the first that
  // the listener accepted.
  EXPECT_EQ(TypesOf(listener.Lines(), 1), (std::vector<int64_t>{2, 6, 6, 4, 6, 6, 5, 6, 1}));
}

TEST(WatchpostClient, EndWithoutIdentifierCarriesTheLastOneHandedOut) {
  WatchpostListenerProcess listener;
  TWatchpost client;
  // Startup is not called in this test, so the first messages on the wire are the two starts, with
  // identifiers 1 and 2.
  client.Configure(SettingsFor(listener.Port()));
  TMonitorEvent first = SampleEvent();
  client.SendEventStart(first);
  TMonitorEvent second = SampleEvent();
  client.SendEventStart(second);
  // This event never passes through SendEventStart, so it has no identifier of its own. The end
  // message must then show 2, the one given to the second start.
  TMonitorEvent error;  // a database error: an end alone
  error.EventType = 16;
  error.Failed = true;
  error.ErrorText = "boom";
  client.SendEventEnd(error);
  EXPECT_EQ(second.EventID, 2u);
  // The two starts come out first and are of no interest here; reading them leaves the end as the
  // next message.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(listener.NextMessage());
  std::optional<Json> end = listener.NextMessage();
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["type"].Int(), 5);
  EXPECT_EQ((*end)["EventID"].Int(), 2);
  EXPECT_EQ((*end)["ErrorText"].Str(), "boom");
}

TEST(WatchpostClient, LongStringCrossesSeveralFlushesIntact) {
  WatchpostListenerProcess listener;
  TWatchpost client;
  client.Configure(SettingsFor(listener.Port()));
  std::string sql;
  // Each round adds two letters of two bytes, 4 bytes in all, so 25000 rounds give 100000. With
  // two-byte letters a flush may cut a character in half, and the halves must join again on the
  // other side.
  for (int i = 0; i < 25000; ++i) sql += "жи";  // 100000 bytes of UTF-8
  sql += "!";
  ASSERT_EQ(sql.size(), 100001u);
  TMonitorEvent event = SampleEvent();
  event.SQL = sql;
  // 5000 is a multiple of the 4-byte pair (1250 pairs), so the cut does not split a letter and the
  // text stays valid UTF-8.
  event.CallStack = {sql.substr(0, 5000)};
  client.SendEventStart(event);
  std::optional<Json> start = listener.NextMessage(10000);
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["SQL"].Str(), sql);
  ASSERT_EQ((*start)["CallStack"].Size(), 1u);
  EXPECT_EQ((*start)["CallStack"][0].Str(), sql.substr(0, 5000));
  // The short fields of the same message must decode too, which shows that the long strings did
  // not shift the position of what surrounds them.
  ExpectParams((*start)["Params"], event.Params);
}

TEST(WatchpostClient, ReconnectsAfterTheApplicationDropsWithAFreshStartup) {
  // The two messages after which the connection is dropped are the startup and the first start;
  // the loop below reads both before the test looks for a reconnection.
  WatchpostListenerProcess listener({"--drop-after", "2"});
  TWatchpost client;
  client.Configure(SettingsFor(listener.Port(), 200));
  client.Startup();
  TMonitorEvent event = SampleEvent();
  client.SendEventStart(event);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(listener.NextMessage());
  // Connection 1 is gone; the next messages reconnect (the first after the
  // drop may be lost with the dead connection).
  std::optional<Json> next;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // One send is not enough: a write to a connection the peer has closed can still succeed locally,
  // and the loss shows only later. Each round waits 300 ms for an answer, longer than the 200 ms
  // reconnect timeout, so a later round is free to connect again.
  while (Clock::now() < deadline) {
    TMonitorEvent more = SampleEvent();
    client.SendEventStart(more);
    next = listener.NextMessage(300);
    if (next) break;
  }
  ASSERT_TRUE(next);
  // The test called Startup once, yet connection 2 begins with a startup message: the client sends
  // it again by itself, ahead of the event that caused the reconnection.
  EXPECT_EQ((*next)["conn"].Int(), 2);
  EXPECT_EQ((*next)["type"].Int(), 2);
  EXPECT_EQ((*next)["Description"].Str(), "Vexlink monitoring is started");
  std::optional<Json> after = listener.NextMessage();
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["conn"].Int(), 2);
  EXPECT_EQ((*after)["type"].Int(), 4);
}

TEST(WatchpostClient, NoSecondConnectAttemptBeforeTheReconnectTimeout) {
  const uint32_t reconnectTimeout = 3000;
  const int port = FreePort();
  TWatchpost client;
  client.Configure(SettingsFor(port, reconnectTimeout));
  // Taken before the send, so the time measured from here is never shorter than the time since the
  // client's real attempt. The check against 2500 ms below relies on this.
  const auto firstAttempt = Clock::now();
  TMonitorEvent lost = SampleEvent();
  client.SendEventStart(lost);  // nobody listens: refused, then dropped
  // The first message must be gone before the listener starts on the same port; otherwise the
  // first attempt could find it and succeed.
  ASSERT_TRUE(WaitDrained(client));

  WatchpostListenerProcess listener({"--port", std::to_string(port)});
  TMonitorEvent early = SampleEvent();
  client.SendEventStart(early);  // within the timeout: dropped, no attempt
  ASSERT_TRUE(WaitDrained(client));
  // Starting Python takes time. If more than 2500 of the 3000 ms have passed, the early event may
  // have been a permitted attempt, and the next check would prove nothing.
  if (Clock::now() - firstAttempt > std::chrono::milliseconds(reconnectTimeout - 500))
    GTEST_SKIP() << "the listener started too slowly to tell the attempts apart";
  // NextLine would also report a bare "accepted" event, so even a connection without a message is
  // noticed.
  EXPECT_FALSE(listener.NextLine(300)) << "connected before the reconnect timeout";

  // Wakes 3100 ms after the recorded time; the extra 100 ms allow for the client's attempt having
  // begun slightly after it.
  std::this_thread::sleep_until(firstAttempt + std::chrono::milliseconds(reconnectTimeout + 100));
  TMonitorEvent late = SampleEvent();
  client.SendEventStart(late);
  std::optional<Json> accepted = listener.NextLine();
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["event"].Str(), "accepted");
  std::optional<Json> start = listener.NextMessage();
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["type"].Int(), 4);
  EXPECT_EQ((*start)["EventID"].Int(), late.EventID);
  // The lost and the early event used up 1 and 2. An identifier is handed out even when its
  // message is dropped.
  EXPECT_EQ(late.EventID, 3u);
}

// Holds the sender before it takes a message, until released.
class SenderGate {
 public:
  // Runs on the sender's thread as the before-send hook. Once the gate is open, later calls pass
  // straight through. The 20 s limit lets the sender go on if a failed assertion leaves the test
  // before Open.
  void Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FEntered = true;
    FChanged.notify_all();
    FChanged.wait_for(lock, std::chrono::seconds(20), [this] { return FOpen; });
  }
  // Tells the test that the sender has arrived. The flag is kept, so it does not matter whether
  // the sender came before or after this call; false means it did not come within 5 s.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(5), [this] { return FEntered; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(FLock);
    FOpen = true;
    // Both waits share one condition variable, so all waiters are woken and each checks its own
    // flag.
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEntered = false;
  bool FOpen = false;
};

TEST(WatchpostClient, RingKeepsAThousandMessagesAndDropsTheNext) {
  WatchpostListenerProcess listener;
  TWatchpost client;
  client.Configure(SettingsFor(listener.Port()));
  SenderGate gate;
  client.SetBeforeSendHook([&gate] { gate.Wait(); });
  client.Startup();
  // The sender now stands before the startup message without having taken it, so that message
  // still counts as queued and the numbers below are exact.
  ASSERT_TRUE(gate.WaitEntered());
  // One startup and 999 starts fill the ring to 1000.
  for (int i = 0; i < 999; ++i) {
    TMonitorEvent event = SampleEvent();
    client.SendEventStart(event);
  }
  EXPECT_EQ(client.QueuedCount(), 1000);
  TMonitorEvent dropped = SampleEvent();
  client.SendEventStart(dropped);
  // The full ring refuses the newest message and keeps the older ones, but the identifier 1000 has
  // already been used up.
  EXPECT_EQ(dropped.EventID, 1000u);
  EXPECT_EQ(client.QueuedCount(), 1000);
  gate.Open();

  std::optional<Json> startup = listener.NextMessage();
  ASSERT_TRUE(startup);
  EXPECT_EQ((*startup)["type"].Int(), 2);
  // An unbroken run from 1 to 999 shows that the refused message did not overwrite a queued one
  // and that order is kept.
  for (int64_t id = 1; id <= 999; ++id) {
    std::optional<Json> start = listener.NextMessage();
    ASSERT_TRUE(start) << "message " << id;
    ASSERT_EQ((*start)["EventID"].Int(), id);
  }
  // All earlier messages have been received by now, so the ring has room again and this event gets
  // through with the next identifier.
  TMonitorEvent after = SampleEvent();
  client.SendEventStart(after);
  std::optional<Json> next = listener.NextMessage();
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["EventID"].Int(), 1001);  // 1000 never went out
}

TEST(WatchpostClient, DestructionEndsASenderStuckOnAPeerThatReadsNothing) {
  WatchpostListenerProcess listener({"--stop-reading"});
  const auto start = Clock::now();
  {
    // The inner scope makes the client's destructor run before the elapsed time is checked. The
    // listener outlives it, so the connection is not ended from the other side.
    TWatchpost client;
    client.Configure(SettingsFor(listener.Port(), 5000, 0));  // no send time-out
    TMonitorEvent event = SampleEvent();
    event.SQL = std::string(100000, 'x');
    // Fifty events of 100000 bytes of SQL make about 5 MB for a peer that reads nothing; with a
    // send time-out of 0 the sender has no limit of its own to end the wait.
    for (int i = 0; i < 50; ++i) client.SendEventStart(event);
    // Gives the sender time to connect and get stuck, so that destruction meets it in the middle
    // of a send.
    Sleep(300);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vex
