// The SQL monitor's hooks, texts and outputs, seen through an OnSQL recorder
// and a recording Watchpost client installed in place of the shared one.
#include "DASQLMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CRConnectionPool.h"
#include "DBAccess.h"
#include "FakeProvider.h"
#include "FakeVexProvider.h"
#include "SysUtils.h"
#include "Vex.h"
#include "VexSQLMonitor.h"

namespace vex {
namespace {

// Sender is a borrowed pointer that the tests compare by address and never dereference.
struct Report {
  TObject* Sender;
  std::string Text;
  TDATraceFlag Flag;
};

// What the Watchpost client was asked to do.
class RecordingClient : public TWatchpostClientIntf {
 public:
  // Event is a copy taken at the moment of the call. It stays default-constructed for configure,
  // startup and finish, which carry no event.
  struct Call {
    std::string What;  // "configure", "startup", "finish", "start", "end"
    TMonitorEvent Event;
  };
  void Configure(const TWatchpostClientSettings& settings) override {
    Settings = settings;
    Calls.push_back({"configure", {}});
  }
  void Startup() override { Calls.push_back({"startup", {}}); }
  void Finish() override { Calls.push_back({"finish", {}}); }
  void SendEventStart(TMonitorEvent& event) override {
    // The identifier is written into the caller's event before the copy is taken, so the recorded
    // start and the hook's message identifier agree. The first start gets 101.
    event.EventID = ++LastID;
    Calls.push_back({"start", event});
  }
  void SendEventEnd(const TMonitorEvent& event) override { Calls.push_back({"end", event}); }

  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Call& c : Calls) kinds.push_back(c.What);
    return kinds;
  }

  TWatchpostClientSettings Settings;
  std::vector<Call> Calls;
  // Counting up from 100 keeps assigned identifiers apart from the 0 of an event that never had a
  // start.
  uint32_t LastID = 100;
};

// A pool of fake connections, its manager and the manager's class.
class TPool : public TCRLocalConnectionPool {
 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;
  // Connections made by the pool are fakes, so the pool messages can be tested without a database
  // server.
  TCRConnectionClass GetConnectionClass() override { return &test::TFakeConnection::StaticClass(); }
};
class TManagerClass : public TCRConnectionPoolManagerMetaclass {
 public:
  using TCRConnectionPoolManagerMetaclass::TCRConnectionPoolManagerMetaclass;
  int GetPoolManagerIndex() const override { return Index; }
  void SetPoolManagerIndex(int index) const override { Index = index; }
  // The index belongs to the class, not to a manager. Being static also lets the const setter
  // write it. It stays -1 until SetPoolManagerIndex is called.
  static inline int Index = -1;
};
class TManager : public TCRConnectionPoolManager {
 public:
  using TMetaclassType = TManagerClass;
  VEX_CLASS(TManager, TCRConnectionPoolManager)

 public:
  TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& p) override {
    return new TPool(this, p);
  }
};

// The hooks are called on the monitor's metaclass rather than on an instance. The metaclass looks
// up the active monitor, so the same call also works when there is none.
const TDASQLMonitorMetaclass& Vex() { return TVexSQLMonitor::StaticClass(); }

class SQLMonitorTest : public ::testing::Test {
 protected:
  // Builds one active monitor, a connection shown as scott@db1 and a statement S1 bound to it. The
  // tests then call the hooks by hand, and nothing here connects.
  SQLMonitorTest() {
    // The recording client goes in before the monitor exists, so that no report can reach the
    // shared client. The getter captures this fixture, so the destructor has to take it out again.
    FSavedGetter = SetWatchpostClientGetter([this] { return &Client; });
    Monitor = Construct<TVexSQLMonitor>(nullptr);
    Monitor->SetOnSQL([this](TObject* sender, const std::string& text, TDATraceFlag flag) {
      Reports.push_back({sender, text, flag});
    });
    Connection = Construct<TVexConnection>(nullptr);
    Connection->SetProviderName(test::FakeProviderName);
    Connection->SetName("C1");
    Connection->SetUsername("scott");
    Connection->SetServerName("db1");
    SQL = Construct<TVexSQL>(nullptr);
    SQL->SetName("S1");
    SQL->SetConnection(Connection.get());
  }
  ~SQLMonitorTest() override {
    // The order matters. The statement points at the connection and goes first. The monitor goes
    // while the recording getter is still installed, so its finish call lands in Client and not in
    // the shared client.
    SQL.reset();
    Monitor.reset();
    Connection.reset();
    SetWatchpostClientGetter(FSavedGetter);
    // These two are globals. Resetting them here keeps a test that changed them from affecting the
    // next one, even when it stopped early at a failed ASSERT.
    ShowDebugProc = nullptr;
    test::TFakeVexProvider::MultipleTransactions = false;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Report& r : Reports) texts.push_back(r.Text);
    return texts;
  }
  // A before and an after call of the hook under one message identifier.
  template <class F>
  void Pair(F hook) {
    // The hook takes the identifier by reference. With Watchpost on, the before-call fills it, for
    // example with 101, and the after-call hands the same value back so that the end matches its
    // start.
    uint32_t messageID = 0;
    hook(messageID, true);
    hook(messageID, false);
  }

  // Declared ahead of Monitor, and so destroyed after it, because the monitor calls into the
  // client.
  RecordingClient Client;
  std::unique_ptr<TVexSQLMonitor> Monitor;
  std::unique_ptr<TVexConnection> Connection;
  std::unique_ptr<TVexSQL> SQL;
  std::vector<Report> Reports;

 private:
  TWatchpostClientGetter FSavedGetter;
};

// Runs each hook through a before/after pair and compares the one report it leaves. In the
// parameter cases the text gains a CR LF and the parameter line, without the blank and line end
// that GetParams puts after each line.
TEST_F(SQLMonitorTest, StatementTextsWithAndWithoutParameters) {
  TDAParams& params = SQL->Params();
  auto* id = static_cast<TDAParam*>(params.CreateParam(ftInteger, "ID", ptInput));
  id->SetAsInteger(5);
  struct Case {
    const char* name;
    bool withParams;
    bool traceParams;
    int hook;  // 0 prepare, 1 unprepare, 2 execute
    std::string text;
    TDATraceFlag flag;
  };
  const std::string sql = "select * from t where id = :ID";
  const Case cases[] = {
      {"prepare", false, true, 0, "Prepare: " + sql, tfQPrepare},
      {"unprepare", false, true, 1, "Unprepare: " + sql, tfQPrepare},
      {"execute", false, true, 2, sql, tfQExecute},
      {"prepare+params", true, true, 0, "Prepare: " + sql + "\r\n:ID(Integer,IN)=5", tfQPrepare},
      {"execute+params", true, true, 2, sql + "\r\n:ID(Integer,IN)=5", tfQExecute},
      {"execute, params untraced", true, false, 2, sql, tfQExecute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reports.clear();
    // Each case starts again from the default flags, so excluding tfParams in one case cannot
    // carry over to another.
    TDATraceFlags flags = DefaultTraceFlags;
    if (!c.traceParams) flags.Exclude(tfParams);
    Monitor->SetTraceFlags(flags);
    // Two separate switches suppress the parameter lines: a null collection from the caller, or
    // tfParams missing from the monitor's flags. The last case passes the collection and clears
    // the flag.
    TDAParams* p = c.withParams ? &params : nullptr;
    Pair([&](uint32_t& messageID, bool before) {
      // Trailing blanks go for prepare and unprepare; execute keeps the text.
      if (c.hook == 0) Vex().SQLPrepare(SQL.get(), sql + "  \r\n", p, messageID, before);
      if (c.hook == 1) Vex().SQLUnprepare(SQL.get(), sql + " ", p, messageID, before);
      if (c.hook == 2) Vex().SQLExecute(SQL.get(), sql, p, "", messageID, before);
    });
    ASSERT_EQ(Reports.size(), 1u);  // OnSQL sees the before-call only
    EXPECT_EQ(Reports[0].Text, c.text);
    EXPECT_EQ(Reports[0].Flag, c.flag);
    EXPECT_EQ(Reports[0].Sender, SQL.get());
  }
}

// Covers one parameter per form of output. GetParams returns the text and fills the structured
// list in the same call, and both are checked.
TEST_F(SQLMonitorTest, ParameterLines) {
  TDAParams& params = SQL->Params();
  auto* id = static_cast<TDAParam*>(params.CreateParam(ftInteger, "ID", ptInput));
  id->SetAsInteger(5);
  auto* s = static_cast<TDAParam*>(params.CreateParam(ftString, "S", ptInput));
  // S never receives a value, so it prints as <NULL> with size 0, where N takes its size 5 from
  // the length of Smith.
  s->SetDataType(ftString);
  auto* n = static_cast<TDAParam*>(params.CreateParam(ftString, "N", ptInputOutput));
  n->SetAsString("Smith");
  // An unknown direction is left out altogether: the line reads :U(Integer)=5 with no comma.
  auto* u = static_cast<TDAParam*>(params.CreateParam(ftInteger, "U", ptUnknown));
  u->SetAsInteger(5);
  auto* r = static_cast<TDAParam*>(params.CreateParam(ftInteger, "R", ptResult));
  r->SetAsInteger(-1);
  auto* b = static_cast<TDAParam*>(params.CreateParam(ftBlob, "B", ptOutput));
  // Blobs show their length instead of their content, so these four bytes print as <BLOB:4>.
  b->SetAsBlob(TBytes{1, 2, 3, 4});
  auto* a = static_cast<TDAParam*>(params.CreateParam(ftInteger, "A", ptInput));
  // With a value count of 3 the parameter is an array, and the line shows the count in place of
  // the elements.
  a->SetValueCount(3);

  TMsgSQLParams sqlParams;
  const std::string text = Vex().GetParams(&params, sqlParams);
  EXPECT_EQ(text,
            ":ID(Integer,IN)=5 \r\n"
            ":S(String[0],IN)=<NULL> \r\n"
            ":N(String[5],IN/OUT)='Smith' \r\n"
            ":U(Integer)=5 \r\n"
            ":R(Integer,RESULT)=-1 \r\n"
            ":B(Blob,OUT)=<BLOB:4> \r\n"
            ":A(Integer,IN)=<ARRAY[3]> \r\n");
  ASSERT_EQ(sqlParams.size(), 7u);
  EXPECT_EQ(sqlParams[2].Name, "N");
  EXPECT_EQ(sqlParams[2].DataType, "String[5]");
  EXPECT_EQ(sqlParams[2].ParamType, "IN/OUT");
  EXPECT_EQ(sqlParams[2].Value, "'Smith'");
  // A nil collection: nothing.
  EXPECT_EQ(Vex().GetParams(nullptr, sqlParams), "");
  // The list still held seven entries from the first call, so this also proves that GetParams
  // clears what it is given.
  EXPECT_TRUE(sqlParams.empty());
}

// Seven pairs give seven reports, because OnSQL does not see the after-calls. The connection
// stands in for the transaction in the TR hooks.
TEST_F(SQLMonitorTest, ConnectionAndTransactionTexts) {
  Pair([&](uint32_t& id, bool before) { Vex().DBConnect(Connection.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRStart(Connection.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRCommit(Connection.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRRollback(Connection.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRCommitRetaining(Connection.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRRollbackRetaining(Connection.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().DBDisconnect(Connection.get(), id, before); });
  // The two retaining texts end after the colon and blank: they do not name user and server, and
  // with a single transaction there is no identifier to add.
  const std::vector<std::string> expected = {
      "Connect: scott@db1", "Start: scott@db1",    "Commit: scott@db1",    "Rollback: scott@db1",
      "CommitRetaining: ",  "RollbackRetaining: ", "Disconnect: scott@db1"};
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(Reports[0].Flag, tfConnect);
  EXPECT_EQ(Reports[1].Flag, tfTransact);
}

// Three savepoint pairs give six reports and the commit pair one, seven in all. A handler that
// counts reports must therefore expect savepoint texts from the after-call as well.
TEST_F(SQLMonitorTest, SavepointsReachOnSQLTwiceACommitOnce) {
  Pair([&](uint32_t& id, bool before) { Vex().TRSavepoint(Connection.get(), "SP1", id, before); });
  Pair([&](uint32_t& id, bool before) {
    Vex().TRRollbackToSavepoint(Connection.get(), "SP1", id, before);
  });
  Pair([&](uint32_t& id, bool before) {
    Vex().TRReleaseSavepoint(Connection.get(), "SP1", id, before);
  });
  Pair([&](uint32_t& id, bool before) { Vex().TRCommit(Connection.get(), id, before); });
  // The trailing blank is part of the text. An object description would follow it, but that is
  // empty unless moHandled is set.
  const std::vector<std::string> expected = {"Savepoint SP1 ",
                                             "Savepoint SP1 ",
                                             "Rollback to savepoint SP1 ",
                                             "Rollback to savepoint SP1 ",
                                             "Release savepoint SP1 ",
                                             "Release savepoint SP1 ",
                                             "Commit: scott@db1"};
  EXPECT_EQ(Texts(), expected);
}

TEST_F(SQLMonitorTest, SeveralTransactionsReportTheirIdentifiers) {
  // The switch is static on the provider and so applies to the whole process until the fixture's
  // destructor clears it.
  test::TFakeVexProvider::MultipleTransactions = true;
  auto transaction = Construct<TVexTransaction>(nullptr);
  transaction->SetName("T1");
  // The default connection is what Watchpost later shows as the parent, C1, of transaction T1.
  transaction->SetDefaultConnection(Connection.get());
  Pair([&](uint32_t& id, bool before) { Vex().TRStart(transaction.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRCommit(transaction.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRRollback(transaction.get(), id, before); });
  Pair([&](uint32_t& id, bool before) { Vex().TRCommitRetaining(transaction.get(), id, before); });
  // With several transactions allowed, the texts carry the transaction's identifier instead of
  // user and server. Start has nothing after its colon, since the identifier is reported
  // separately to Watchpost.
  const std::vector<std::string> expected = {"Start: ", "Commit: Transaction ID = 0 ",
                                             "Rollback: Transaction ID = 0 ",
                                             "CommitRetaining: Transaction ID = 0 "};
  EXPECT_EQ(Texts(), expected);
  // Watchpost: the start pair (4), then the identifier as a pair of its own (5).
  std::vector<int32_t> types;
  // Configure and startup have no event type, so they are skipped here. They still count in Calls,
  // which puts the start pair at 2 and 3 and the identifier's start at 4.
  for (const auto& call : Client.Calls)
    if (call.What == "start" || call.What == "end") types.push_back(call.Event.EventType);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(types.begin(), types.begin() + 4),
            (std::vector<int32_t>{4, 4, 5, 5}));
  EXPECT_EQ(Client.Calls[4].Event.Description, "Transaction ID = 0 ");
  EXPECT_EQ(Client.Calls[2].Event.ObjectName, "T1");
  EXPECT_EQ(Client.Calls[2].Event.ObjectType, 2);
  EXPECT_EQ(Client.Calls[2].Event.ParentName, "C1");
  EXPECT_EQ(Client.Calls[2].Event.ParentType, 1);
}

TEST_F(SQLMonitorTest, ErrorCustomMessageAndDestroyedObject) {
  TDATraceFlags flags = DefaultTraceFlags;
  // Destruction reports are filtered by this flag, so it has to be set before ObjectDestroyed is
  // called.
  flags.Include(tfObjDestroy);
  Monitor->SetTraceFlags(flags);
  EDAError error(1234, "table not found");
  // The error's component becomes the Sender of the report. DBError receives no other object.
  error.SetComponent(SQL.get());
  Vex().DBError(error);
  Vex().CustomMessage(Connection.get(), "hello");
  // The hook is called directly while S1 is still alive. It reads the name from the object, so
  // real callers must also report before the object is gone.
  Vex().ObjectDestroyed(SQL.get());
  // Without a name the text falls back to the class name and the object's identifier as eight hex
  // digits.
  auto unnamed = Construct<TVexSQL>(nullptr);
  Vex().ObjectDestroyed(unnamed.get());
  ASSERT_EQ(Reports.size(), 4u);
  EXPECT_EQ(Reports[0].Text, "Error: table not found");
  EXPECT_EQ(Reports[0].Flag, tfError);
  EXPECT_EQ(Reports[0].Sender, SQL.get());
  EXPECT_EQ(Reports[1].Text, "hello");
  EXPECT_EQ(Reports[1].Flag, tfMisc);
  EXPECT_EQ(Reports[2].Text, "Object destroyed: S1");
  EXPECT_EQ(Reports[2].Flag, tfObjDestroy);
  EXPECT_EQ(
      Reports[3].Text,
      "Object destroyed: TVexSQL ($" +
          IntToHex(static_cast<uint32_t>(TCustomDASQLMonitor::GetObjectID(unnamed.get())), 8) +
          ")");
  // The error reaches Watchpost as an end alone, failed, with no object.
  ASSERT_GE(Client.Calls.size(), 1u);
  const auto& end = *std::find_if(Client.Calls.begin(), Client.Calls.end(),
                                  [](const auto& c) { return c.Event.EventType == 16; });
  EXPECT_EQ(end.What, "end");
  // The client assigns identifiers in SendEventStart. An error has no start, so its event keeps 0.
  EXPECT_EQ(end.Event.EventID, 0u);
  EXPECT_TRUE(end.Event.Failed);
  EXPECT_EQ(end.Event.ErrorText, "table not found");
  EXPECT_EQ(end.Event.ObjectName, "");
}

// Of the five hooks called under tfQExecute alone, one passes the filter: connect, commit, prepare
// and custom message carry other flags.
TEST_F(SQLMonitorTest, TraceFlagsFilterReports) {
  Monitor->SetTraceFlags(TDATraceFlags{tfQExecute});
  uint32_t id = 0;
  Vex().DBConnect(Connection.get(), id, true);
  Vex().TRCommit(Connection.get(), id, true);
  Vex().SQLPrepare(SQL.get(), "select 1", nullptr, id, true);
  Vex().SQLExecute(SQL.get(), "select 2", nullptr, "", id, true);
  Vex().CustomMessage(SQL.get(), "x");
  EXPECT_EQ(Texts(), std::vector<std::string>{"select 2"});
  // Off stays off: reports do not turn a deactivated monitor on again.
  Monitor->SetActive(false);
  Vex().SQLExecute(SQL.get(), "select 3", nullptr, "", id, true);
  // The count is still the 1 from select 2, so select 3 was dropped.
  EXPECT_EQ(Reports.size(), 1u);
}

// moHandled adds the description: a blank, then the name, a dollar sign and the eight-digit
// hexadecimal identifier in brackets, then a blank.
TEST_F(SQLMonitorTest, HandledDescriptionsNameObjectAndConnection) {
  Monitor->SetOptions(TMonitorOptions{moCustom, moHandled});
  const std::string c1 =
      IntToHex(static_cast<uint32_t>(TCustomDASQLMonitor::GetObjectID(Connection.get())), 8);
  const std::string s1 =
      IntToHex(static_cast<uint32_t>(TCustomDASQLMonitor::GetObjectID(SQL.get())), 8);
  uint32_t id = 0;
  Vex().SQLPrepare(SQL.get(), "select 1", nullptr, id, true);
  Vex().DBConnect(Connection.get(), id, true);
  Vex().TRSavepoint(Connection.get(), "A", id, true);
  ASSERT_EQ(Reports.size(), 3u);
  // OnSQL's statement text carries no description; Watchpost's does.
  EXPECT_EQ(Reports[0].Text, "Prepare: select 1");
  EXPECT_EQ(Reports[1].Text, "Connect: scott@db1 [C1$" + c1 + "] ");
  // Two blanks stand before the bracket: one ends the savepoint text, the other begins the
  // description.
  EXPECT_EQ(Reports[2].Text, "Savepoint A  [C1$" + c1 + "] ");
  // A statement's description names the statement first and then its connection, separated by a
  // semicolon.
  EXPECT_EQ(Monitor->GetObjectDesc(SQL.get()), " [S1$" + s1 + "; C1$" + c1 + "] ");
  // Equal identifiers would let the checks above pass with the two objects mixed up.
  EXPECT_NE(c1, s1);
}

TEST_F(SQLMonitorTest, WatchpostSeesBothCallsOfEveryPair) {
  Monitor->SetOptions(TMonitorOptions{moWatchpost, moCustom});
  uint32_t id = 0;
  // The identifier goes in as 0 and comes back as the client's number. The after-call below passes
  // it on, which is how the end finds its start.
  Vex().SQLExecute(SQL.get(), "update t set a = 1", nullptr, "", id, true);
  EXPECT_EQ(id, Client.LastID);  // the client's identifier comes back
  Vex().SQLExecute(SQL.get(), "update t set a = 1", nullptr, "", id, false);
  // Configure and startup at activation (the first report).
  ASSERT_EQ(Client.Kinds(), (std::vector<std::string>{"configure", "startup", "start", "end"}));
  EXPECT_EQ(Client.Settings.Caption, "Vexlink");
  EXPECT_EQ(Client.Settings.Port, 1000);
  const TMonitorEvent& start = Client.Calls[2].Event;
  EXPECT_EQ(start.EventType, 10);
  EXPECT_EQ(start.ObjectName, "S1");
  EXPECT_EQ(start.ObjectType, 3);
  EXPECT_EQ(start.ObjectTypeName, "TVexSQL");
  EXPECT_EQ(start.ObjectID, TCustomDASQLMonitor::GetObjectID(SQL.get()));
  EXPECT_EQ(start.ParentName, "C1");
  EXPECT_EQ(start.ParentType, 1);
  EXPECT_EQ(start.ParentTypeName, "TVexConnection");
  EXPECT_EQ(start.SQL, "update t set a = 1");
  // Watchpost's description has its own prefix and a final CR LF, while OnSQL gets the bare
  // statement for an execute.
  EXPECT_EQ(start.Description, "SQL Execute: update t set a = 1\r\n");
  const TMonitorEvent& end = Client.Calls[3].Event;
  EXPECT_EQ(end.EventID, start.EventID);
  EXPECT_EQ(end.ObjectName, "");  // object fields go with the start only

  // Removing moWatchpost finishes the client; adding it starts it again.
  Monitor->SetOptions(TMonitorOptions{moCustom});
  EXPECT_EQ(Client.Calls.back().What, "finish");
  Monitor->SetOptions(TMonitorOptions{moCustom, moWatchpost});
  EXPECT_EQ(Client.Calls.back().What, "startup");
}

TEST_F(SQLMonitorTest, PoolMessagesFromARealPool) {
  Monitor->SetOptions(TMonitorOptions{moWatchpost, moCustom});
  Monitor->SetTraceFlags(TDATraceFlags{tfPool});
  TCRConnectionParameters params;
  params.Username = "scott";
  params.Server = "db1";
  {
    // The manager lives for this block only. Leaving it destroys the idle connection and then the
    // pool, which yields the last two messages.
    auto manager = CreatePoolManager(&TManager::StaticClass(), &TVexSQLMonitor::StaticClass());
    manager->InternalGetConnection(params)->ReturnToPool();
  }
  // The number counts idle connections after the step: 0 once the only one is taken, 1 when it is
  // back, 0 when it is destroyed.
  const std::vector<std::string> expected = {
      "Connection pool created",
      "Connection created in pool",
      "Connection taken from pool. Pool has 0 connection(s)",
      "Connection returned to pool. Pool has 1 connection(s)",
      "Connection destroyed in pool. Pool has 0 connection(s)",
      "Connection pool destroyed",
  };
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(Reports[0].Flag, tfPool);
  // Watchpost: pairs of type 15; the parameters with the creation only.
  const auto& created = Client.Calls[2].Event;
  EXPECT_EQ(created.EventType, 15);
  EXPECT_EQ(created.ObjectType, 5);
  EXPECT_EQ(created.SQL, params.AsString());
  // Calls 2 and 3 are the pair for the pool's creation, so 4 is the start for the new connection,
  // which carries no parameters.
  EXPECT_EQ(Client.Calls[4].Event.SQL, "");
}

// Uses no fixture, since the fixture's own monitor would already hold the active place. A monitor
// registers at construction if that place is free.
TEST(SQLMonitorClass, FirstMonitorStaysActiveUntilDestroyed) {
  auto first = Construct<TVexSQLMonitor>(nullptr);
  auto second = Construct<TVexSQLMonitor>(nullptr);
  EXPECT_EQ(Vex().GetActiveMonitor(), first.get());
  EXPECT_TRUE(Vex().HasMonitor());
  first.reset();
  // The place is not handed on. The second monitor is still alive here, yet the class reports none
  // until the third is constructed.
  EXPECT_EQ(Vex().GetActiveMonitor(), nullptr);  // the second never registered
  EXPECT_FALSE(Vex().HasMonitor());
  auto third = Construct<TVexSQLMonitor>(nullptr);
  EXPECT_EQ(Vex().GetActiveMonitor(), third.get());
  // The base class has no active monitor; the pool's default class maps to it.
  EXPECT_EQ(TCustomDASQLMonitor::StaticClass().GetActiveMonitor(), nullptr);
  EXPECT_EQ(&MonitorClassOf(DefaultSQLMonitorClass()), &TCustomDASQLMonitor::StaticClass());
  EXPECT_EQ(Vex().GetCaption(), "Vexlink");
  EXPECT_EQ(TCustomDASQLMonitor::StaticClass().GetCaption(), "DataAccess");
}

TEST(SQLMonitorClass, WithoutMonitorOnlyTheDebugHookSeesStatements) {
  // A monitor left over from another test would receive these calls and make the result
  // meaningless, so the test stops here.
  ASSERT_FALSE(Vex().HasMonitor());
  std::vector<std::string> seen;
  // The hook captures the local vector by reference and is global, so it has to be cleared before
  // the test returns.
  ShowDebugProc = [&](const TSQLMonitorClassBase*, TObject*, const std::string& sql, TDAParams*,
                      const std::string& caption) { seen.push_back(caption + "|" + sql); };
  uint32_t id = 0;
  Vex().SQLExecute(nullptr, "select 1", nullptr, "", id, true);
  Vex().SQLExecute(nullptr, "select 1", nullptr, "", id, false);
  // A caption given by the caller replaces the default Execute.
  Vex().SQLExecute(nullptr, "select 2", nullptr, "Get RecordCount", id, true);
  Vex().SQLPrepare(nullptr, "select 3  ", nullptr, id, true);
  Vex().SQLUnprepare(nullptr, "select 4", nullptr, id, true);
  Vex().DBConnect(nullptr, id, true);  // nothing, and no crash on nil
  ShowDebugProc = nullptr;
  // With the hook cleared, this call must leave no trace: select 5 is missing from the expected
  // list.
  Vex().SQLExecute(nullptr, "select 5", nullptr, "", id, true);
  const std::vector<std::string> expected = {"Execute|select 1", "Get RecordCount|select 2",
                                             "Prepare|select 3", "Unprepare|select 4"};
  EXPECT_EQ(seen, expected);
}

TEST(WatchpostOptions, AssignCopiesIntoOptionsOnly) {
  TWatchpostOptions a;
  EXPECT_EQ(a.Port(), 1000);
  EXPECT_EQ(a.ReconnectTimeout(), 5000);
  EXPECT_EQ(a.SendTimeout(), 1000);
  a.SetHost("monitor.local");
  a.SetPort(4000);
  a.SetReconnectTimeout(10);
  a.SetSendTimeout(20);
  TWatchpostOptions b;
  b.Assign(&a);
  EXPECT_EQ(b.Host(), "monitor.local");
  EXPECT_EQ(b.Port(), 4000);
  EXPECT_EQ(b.ReconnectTimeout(), 10);
  EXPECT_EQ(b.SendTimeout(), 20);
  TCRConnectionParameters other;
  other.Username = "kept";
  // Assign does nothing when the target is of another class. It neither throws nor touches the
  // fields already set.
  EXPECT_NO_THROW(other.Assign(&a));  // into another class: nothing
  EXPECT_EQ(other.Username, "kept");
}

}  // namespace
}  // namespace vex
