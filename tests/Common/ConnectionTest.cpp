// The provider connection: numbered properties, the reconnect protocol
// (DoError, EFailOver), ExecCommand, the pool hand-back, Assign, and the
// transport option records.
#include <gtest/gtest.h>

#include "CRAccess.h"
#include "CRAccess_RecordSet.h"
#include "Components.h"
#include "FakeProvider.h"

using namespace vex;
using namespace vex::test;

namespace {

// True for a line that equals the given one as a whole; a part of a line does not count.
bool Contains(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

int CountOf(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<int>(std::count(log.begin(), log.end(), line));
}

// ---------------------------------------------------------------------------

TEST(ConnectionPropTest, RoundTripsOfReadableCodes) {
  struct TCase {
    int Prop;
    Variant Value;
  } cases[] = {
      {prUsername, Variant(u"scott")},
      {prPassword, Variant(u"tiger")},
      {prServer, Variant(u"db.example")},
      {prAutoCommit, true},
      {prIsolationLevel, Variant(int32_t{ilRepeatableRead})},
      {prUseHttp, true},
      {prHttpUrl, Variant(u"https://tunnel/x")},
      {prHttpUsername, Variant(u"hu")},
      {prHttpPassword, Variant(u"hp")},
      {prHttpTrustServerCertificate, true},
      {prProxyHostname, Variant(u"proxy")},
      {prProxyPort, Variant(int32_t{3128})},
      {prProxyUsername, Variant(u"pu")},
      {prProxyPassword, Variant(u"pp")},
      {prUseSSL, true},
      {prSSLCA, Variant(u"ca.pem")},
      {prSSLCert, Variant(u"cert.pem")},
      {prSSLKey, Variant(u"key.pem")},
      {prSSLCipher, Variant(u"AES256")},
      {prSSLIgnoreServerCertificateValidity, true},
      {prSSLIgnoreServerCertificateConstraints, true},
      {prSSLTrustServerCertificate, true},
  };
  // One connection takes all the codes in turn; each value is read back right after it is set.
  TFakeConnection connection;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Prop);
    EXPECT_TRUE(connection.SetProp(c.Prop, c.Value));
    Variant value;
    EXPECT_TRUE(connection.GetProp(c.Prop, value));
    EXPECT_TRUE(VarSameValue(value, c.Value)) << PropToString(value);
  }
  // Set and get could agree on a wrong field and still pass the loop. The typed getters show that
  // the codes reach the right one, also in the nested proxy and SSL options.
  EXPECT_EQ(connection.GetUsername(), "scott");
  EXPECT_EQ(connection.IsolationLevel(), ilRepeatableRead);
  EXPECT_EQ(connection.HttpOptions().ProxyOptions().Port(), 3128);
  EXPECT_EQ(connection.SSLOptions().Cipher(), "AES256");
}

TEST(ConnectionPropTest, SetOnlyGetOnlyAndIgnoredCodes) {
  TFakeConnection connection;
  // The code prDatabase is accepted below, but its value is dropped: the name is still "kept"
  // afterwards.
  connection.SetDatabase("kept");
  const int setOnly[] = {prConvertEOL, prDisconnectedMode, prDatabase,       prPort,
                         prEnableBCD,  prEnableFMTBCD,     prDefaultSortType};
  for (int prop : setOnly) {
    SCOPED_TRACE(prop);
    // The single value 1 serves every code here: it turns the flags on and, as a sort type, is
    // stCaseInsensitive.
    EXPECT_TRUE(connection.SetProp(prop, Variant(1)));
    Variant value;
    // Reading such a code is a programming error and fails an assertion; it does not just return
    // false.
    EXPECT_THROW(connection.GetProp(prop, value), EAssertionFailed);
  }
  EXPECT_EQ(connection.Database(), "kept");
  EXPECT_TRUE(connection.ConvertEOL());
  EXPECT_TRUE(connection.DisconnectedMode());
  EXPECT_TRUE(connection.EnableBCD());
  EXPECT_TRUE(connection.EnableFMTBCD());
  EXPECT_EQ(connection.DefaultSortType(), stCaseInsensitive);

  // The opposite case: these codes can be read, with zero on a new connection, and setting them
  // fails the assertion.
  const std::pair<int, Variant> getOnly[] = {{prMaxStringSize, Variant(0)},
                                             {prLastInsertId, Variant(int64_t{0})}};
  for (const auto& [prop, expected] : getOnly) {
    SCOPED_TRACE(prop);
    Variant value;
    EXPECT_TRUE(connection.GetProp(prop, value));
    EXPECT_TRUE(VarSameValue(value, expected));
    EXPECT_THROW(connection.SetProp(prop, Variant(1)), EAssertionFailed);
  }
}

TEST(ConnectionPropTest, TimeoutIsAcceptedAndReadsZeroInTheBase) {
  // Calls the base class's versions by qualified name, bypassing the fake's own. The fake does
  // keep a time-out, as the 15 read in the reconnect test shows.
  class TBareConnection : public TFakeConnection {
   public:
    bool SetProp(int prop, const Variant& value) override {
      return TCRConnection::SetProp(prop, value);
    }
    bool GetProp(int prop, Variant& value) override { return TCRConnection::GetProp(prop, value); }
  } connection;
  EXPECT_TRUE(connection.SetProp(prConnectionTimeout, Variant(30)));
  Variant value;
  // The 30 set above was accepted without being kept, so a provider has to store the time-out
  // itself for it to be read back.
  connection.GetProp(prConnectionTimeout, value);
  EXPECT_EQ(value.ToInt32(), 0);
}

TEST(ConnectionPropTest, UnknownCodeFailsTheAssertionNamingIt) {
  TFakeConnection connection;
  try {
    Variant value;
    connection.GetProp(7, value);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // The message starts with the code itself, followed by the source file. The comparison stops
    // before the line number, which may change.
    EXPECT_EQ(e.Message().rfind("7 (CRAccess.cpp, line ", 0), 0u) << e.Message();
  }
}

TEST(ConnectionPropTest, StringPropertiesAcceptAnsiAndWideText) {
  TFakeConnection connection;
  connection.SetProp(prUsername, Variant(AnsiString("ansi")));
  EXPECT_EQ(connection.GetUsername(), "ansi");
  // The same name as in the expectation below, written as wide characters; the getter returns it
  // as narrow text.
  connection.SetProp(prUsername, Variant(u"\u0438\u043c\u044f"));
  EXPECT_EQ(connection.GetUsername(), "имя");
}

// ---------------------------------------------------------------------------

class ReconnectTest : public ::testing::Test {
 protected:
  // Each test starts connected, so one CONNECT is already in the server's log and in ConnectCalls
  // before DoError runs.
  void SetUp() override { Connection.Connect(""); }
  TFakeServer& Server() { return Connection.Server(); }

  TFakeConnection Connection;
  // The error handed to DoError as the reason for the lost connection.
  Exception Error{"server gone"};
};

// With no handler set, DoError returns with fail unchanged. The one CONNECT counted is the one
// from SetUp, and no reconnect has started.
TEST_F(ReconnectTest, WithoutHandlerNothingHappens) {
  bool fail = true;
  Connection.DoError(Error, fail);
  EXPECT_TRUE(fail);
  EXPECT_TRUE(Connection.GetConnected());
  EXPECT_EQ(CountOf(Server().Log, "CONNECT"), 1);
  EXPECT_FALSE(Contains(Server().Log, "DISCONNECT timeout=1"));
}

TEST_F(ReconnectTest, ReconnectAndReexecuteRaisesEFailOverWithTheCause) {
  std::vector<int> attempts;
  // The arguments by reference are the handler's answer. It finds fail as the caller passed it,
  // the two requests off, attempt 0 and an unknown cause; what it leaves there decides whether
  // DoError reconnects, and whether it then returns or throws.
  Connection.SetOnError([&](Exception& e, bool& fail, bool& reconnect, bool& reexecute, int attempt,
                            TConnLostCause& cause) {
    EXPECT_EQ(e.Message(), "server gone");
    EXPECT_TRUE(fail);
    EXPECT_FALSE(reconnect);
    EXPECT_FALSE(reexecute);
    EXPECT_EQ(cause, clUnknown);
    EXPECT_TRUE(Connection.InProcessError());
    attempts.push_back(attempt);
    reconnect = true;
    reexecute = true;
    cause = clExecute;
  });
  int successes = 0;
  Connection.SetOnReconnectSuccess([&] { ++successes; });
  bool fail = true;
  try {
    // After a reconnect with reexecute set, DoError does not return. EFailOver tells the caller to
    // repeat its operation and carries the cause the handler chose, with an empty message.
    Connection.DoError(Error, fail);
    FAIL() << "no EFailOver";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause(), clExecute);
    EXPECT_EQ(e.Message(), "");
  }
  // One call is enough: a reconnect that works is reported through OnReconnectSuccess, not by
  // asking the error handler again.
  EXPECT_EQ(attempts, std::vector<int>{0});
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(Connection.Reconnected());
  EXPECT_FALSE(Connection.InProcessError());
  // Disconnected with the short time-out, which is restored afterwards.
  EXPECT_TRUE(Contains(Server().Log, "DISCONNECT timeout=1"));
  // One from SetUp and one from the reconnect.
  EXPECT_EQ(CountOf(Server().Log, "CONNECT"), 2);
  Variant timeout;
  Connection.GetProp(prConnectionTimeout, timeout);
  // The time-out was 1 while disconnecting from the dead server; it must be back at the provider's
  // 15 for later use.
  EXPECT_EQ(timeout.ToInt32(), 15);
  EXPECT_TRUE(Connection.GetConnected());
}

TEST_F(ReconnectTest, ReconnectWithoutReexecuteReturns) {
  // With reexecute left off, the reconnect is followed by a normal return, and the handler's value
  // of fail reaches the caller.
  Connection.SetOnError([](Exception&, bool& fail, bool& reconnect, bool&, int, TConnLostCause&) {
    reconnect = true;
    fail = false;
  });
  bool fail = true;
  Connection.DoError(Error, fail);
  EXPECT_FALSE(fail);
  EXPECT_TRUE(Connection.Reconnected());
  EXPECT_TRUE(Connection.GetConnected());
}

TEST_F(ReconnectTest, FailingReconnectsAreRetriedUntilTheHandlerGivesUp) {
  // The server refuses all connects from here on, so the handler has to end the loop.
  Server().Down = true;
  std::vector<int> attempts;
  std::vector<bool> presetReconnect;
  Connection.SetOnError(
      [&](Exception&, bool&, bool& reconnect, bool&, int attempt, TConnLostCause&) {
        attempts.push_back(attempt);
        presetReconnect.push_back(reconnect);
        // Attempts 0, 1 and 2 ask for a reconnect and each fails; at attempt 3 the handler
        // declines. That makes four calls of the handler but three connects.
        reconnect = attempt < 3;
      });
  bool connectedInHandler = false;
  int reconnectErrors = 0;
  // Called once, after the handler has given up. The connection still counts as connected while it
  // runs and is closed when DoError returns. An exception thrown here does not reach the caller.
  Connection.SetOnReconnectError([&] {
    ++reconnectErrors;
    connectedInHandler = Connection.GetConnected();
    throw Exception("swallowed");
  });
  bool fail = true;
  Connection.DoError(Error, fail);
  EXPECT_TRUE(fail);
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2, 3}));
  // From the second call on, reconnect arrives already set, so a handler that does nothing asks
  // for yet another try. To stop, it must clear the flag.
  EXPECT_EQ(presetReconnect, (std::vector<bool>{false, true, true, true}));
  // The one connect of SetUp plus the three failed attempts.
  EXPECT_EQ(Connection.ConnectCalls, 1 + 3);
  EXPECT_EQ(CountOf(Server().Log, "DISCONNECT timeout=1"), 1);
  EXPECT_EQ(Connection.DisconnectCalls, 1);  // before the first attempt only
  EXPECT_EQ(reconnectErrors, 1);
  EXPECT_TRUE(connectedInHandler);
  EXPECT_FALSE(Connection.GetConnected());
  EXPECT_FALSE(Connection.InProcessError());
}

TEST_F(ReconnectTest, ALaterAttemptCanSucceed) {
  // The first two connects fail and the third works: attempts 0, 1 and 2 reach the handler, and
  // the last one ends in EFailOver.
  Server().RefuseConnects = 2;
  std::vector<int> attempts;
  Connection.SetOnError(
      [&](Exception&, bool&, bool& reconnect, bool& reexecute, int attempt, TConnLostCause& cause) {
        attempts.push_back(attempt);
        reconnect = true;
        reexecute = true;
        cause = clOpen;
      });
  bool fail = true;
  try {
    Connection.DoError(Error, fail);
    FAIL() << "no EFailOver";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.ConnLostCause(), clOpen);
  }
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
}

TEST_F(ReconnectTest, NestedCallDuringProcessingDoesNothing) {
  int calls = 0;
  Connection.SetOnError([&](Exception& e, bool&, bool&, bool&, int, TConnLostCause&) {
    ++calls;
    bool innerFail = true;
    // An error raised while an error is being handled comes back into DoError. The guard behind
    // InProcessError makes the inner call return at once with innerFail unchanged; without it the
    // handler would call itself without end.
    Connection.DoError(e, innerFail);
    EXPECT_TRUE(innerFail);
  });
  bool fail = true;
  Connection.DoError(Error, fail);
  EXPECT_EQ(calls, 1);
}

TEST_F(ReconnectTest, HandlerErrorPropagatesAndClearsTheGuard) {
  Connection.SetOnError(
      [](Exception&, bool&, bool&, bool&, int, TConnLostCause&) { throw Exception("handler"); });
  bool fail = true;
  EXPECT_THROW(Connection.DoError(Error, fail), Exception);
  // The guard has to fall on the way out of an exception as well, or each later DoError would be
  // taken for a nested one and ignored.
  EXPECT_FALSE(Connection.InProcessError());
}

TEST_F(ReconnectTest, ALostConnectionDuringExecuteIsRepeatedThroughEFailOver) {
  // Run straight on the server, so that the table exists without going through the connection
  // under test.
  Server().Exec("CREATE TABLE t(a)");
  Connection.SetOnError(
      [](Exception&, bool&, bool& reconnect, bool& reexecute, int, TConnLostCause& cause) {
        reconnect = true;
        reexecute = true;
        cause = clExecute;
      });
  TFakeCommand command;
  command.SetConnection(&Connection);
  command.SetSQL("INSERT INTO t VALUES (1)");
  // The first Execute loses the connection, the handler asks for reconnect and reexecute, and
  // EFailOver comes out. The second run uses the new connection.
  Server().LoseConnection = true;
  // What the component layer does: repeat after EFailOver.
  int runs = 0;
  // Just EFailOver leads to another run; a different exception leaves the loop and fails the test.
  for (;;) {
    ++runs;
    try {
      command.Execute();
      break;
    } catch (const EFailOver& e) {
      EXPECT_EQ(e.ConnLostCause(), clExecute);
    }
  }
  EXPECT_EQ(runs, 2);
  // Two runs but one row: the lost attempt inserted nothing.
  EXPECT_EQ(Server().Query("SELECT count(*) FROM t"), std::vector<std::string>{"1"});
}

TEST_F(ReconnectTest, AHandlerThatClearsFailEndsTheOperationSilently) {
  Connection.SetOnError(
      [](Exception&, bool& fail, bool&, bool&, int, TConnLostCause&) { fail = false; });
  TFakeCommand command;
  command.SetConnection(&Connection);
  command.SetSQL("INSERT INTO missing VALUES (1)");
  // Clearing fail hides the server's error, but Execute still has to leave without a result. It
  // throws EAbort instead, so the code after the call does not go on as if the statement had
  // worked.
  EXPECT_THROW(command.Execute(), EAbort);
}

// ---------------------------------------------------------------------------

TEST(ConnectionTest, CreationState) {
  TFakeConnection connection;
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_TRUE(connection.NativeConnection());
  EXPECT_TRUE(connection.IsValid());
  EXPECT_EQ(connection.DefaultSortType(), stCaseSensitive);
  EXPECT_EQ(connection.IOHandler(), nullptr);
  EXPECT_EQ(connection.Pool(), nullptr);
  EXPECT_FALSE(connection.GetPooledConnection());
  EXPECT_TRUE(connection.CanChangeDatabase());
  EXPECT_EQ(connection.GetConnector(), nullptr);
  // Created with the provider's own transaction class and with this connection as its one member.
  // The second call returns the same object, so callers may hold on to the pointer.
  TCRTransaction* internal = connection.GetInternalTransaction();
  ASSERT_NE(internal, nullptr);
  // IsExactly rejects derived classes as well, so this pins the class that the connection creates.
  EXPECT_TRUE(internal->IsExactly(&TFakeTransaction::StaticClass()));
  EXPECT_EQ(internal->Connections().Count(), 1);
  EXPECT_EQ(internal->Connections()[0], &connection);
  EXPECT_EQ(connection.GetInternalTransaction(), internal);
  ASSERT_NE(connection.DataTypeMap(), nullptr);
  EXPECT_TRUE(connection.DataTypeMap()->IsExactly(&TCRMapRules::StaticClass()));
  // Kept like the internal transaction: asking again gives the same object.
  TSQLInfo* info = connection.SQLInfo();
  EXPECT_TRUE(info->IsExactly(&TFakeSQLInfo::StaticClass()));
  EXPECT_EQ(info->ParserClass(), &TSQLParser::StaticClass());
  EXPECT_EQ(connection.SQLInfo(), info);
}

TEST(ConnectionTest, ConnectRecordsTimeAndValidity) {
  TFakeConnection connection;
  // Set to invalid first, so that the true found below can come from nothing but connecting.
  connection.SetIsValid(false);
  // Taken before connecting, so the recorded time can be equal to it or later; an exact value
  // cannot be expected.
  const uint32_t before = GetTickCount();
  connection.SetConnected(true);
  EXPECT_TRUE(connection.GetConnected());
  EXPECT_TRUE(connection.IsValid());
  EXPECT_GE(connection.ConnectionTime(), before);
  connection.SetConnected(false);
  EXPECT_FALSE(connection.GetConnected());
}

TEST(ConnectionTest, BaseRefusals) {
  TFakeConnection connection;
  try {
    // The qualified call runs the base class's version, whatever the fake does with Enlist.
    connection.TCRConnection::Enlist(nullptr);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "MS DTC transactions not supported");
  }
  EXPECT_THROW(connection.TCRConnection::UnEnlist(nullptr), Exception);
  try {
    connection.CreateObject(dtObject, nullptr);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Operation is not supported by the database");
  }
}

TEST(ConnectionTest, ExecCommandRunsAndFreesItsCommand) {
  TFakeConnection connection;
  connection.Connect("");
  connection.ExecCommand("CREATE TABLE t(a)");
  connection.ExecCommand("INSERT INTO t VALUES (7)");
  // Read from the server directly, so the check does not depend on the connection's own way of
  // querying.
  EXPECT_EQ(connection.Server().Query("SELECT a FROM t"), std::vector<std::string>{"7"});
  // A failing statement frees its command too (the sanitizer would see a leak).
  EXPECT_THROW(connection.ExecCommand("INSERT INTO nowhere VALUES (1)"), EFakeServerError);
}

TEST(ConnectionTest, ExecCommandPreparesItsCommandThroughTheHook) {
  class THookedConnection : public TFakeConnection {
   public:
    // Runs for each command with the SQL, component, connection and parameters already in place.
    // The fields are overwritten every time, so the checks below see the second command.
    void InitCommandProp(TCRCommand* command) override {
      SeenSQL = command->SQL();
      SeenComponent = command->Component();
      SeenConnection = command->GetConnection();
      SeenParams = command->Params().Count();
    }
    std::string SeenSQL;
    TComponent* SeenComponent = nullptr;
    TCRConnection* SeenConnection = nullptr;
    // Starts at -1, so a hook that did not run differs from a command without parameters.
    int SeenParams = -1;
  } connection;
  TComponent owner(nullptr);
  connection.SetComponent(&owner);
  connection.Connect("");
  connection.ExecCommand("CREATE TABLE t(a)");
  connection.ExecCommand("SELECT :x");
  // The named parameter has become the provider's placeholder by the time the hook runs, and it is
  // counted as one parameter.
  EXPECT_EQ(connection.SeenSQL, "SELECT ?");
  EXPECT_EQ(connection.SeenParams, 1);
  EXPECT_EQ(connection.SeenComponent, &owner);
  EXPECT_EQ(connection.SeenConnection, &connection);
}

TEST(ConnectionTest, AssignCopiesCredentialsHandlerAndOptions) {
  TFakeConnection source;
  source.SetServer("srv");
  source.SetUsername("u");
  source.SetPassword("p");
  source.SetEnableBCD(true);
  source.SetEnableFMTBCD(true);
  // The database and auto-commit are set on the source to show that Assign leaves them out: the
  // target still has an empty name and auto-commit off.
  source.SetDatabase("db");
  source.SetAutoCommit(true);
  int handlerCalls = 0;
  source.SetOnError([&](Exception&, bool&, bool&, bool&, int, TConnLostCause&) { ++handlerCalls; });
  TCRIOHandler handler;
  source.SetIOHandler(&handler);
  source.HttpOptions().SetUrl("http://x");
  source.HttpOptions().ProxyOptions().SetPort(8080);
  source.SSLOptions().SetKey("k");

  TFakeConnection target;
  target.Assign(&source);
  EXPECT_EQ(target.GetServer(), "srv");
  EXPECT_EQ(target.GetUsername(), "u");
  EXPECT_EQ(target.GetPassword(), "p");
  EXPECT_TRUE(target.EnableBCD());
  EXPECT_TRUE(target.EnableFMTBCD());
  EXPECT_EQ(target.Database(), "");
  EXPECT_FALSE(target.AutoCommit());
  // The handler object is shared: the target points to the same one and gets no copy.
  EXPECT_EQ(target.IOHandler(), &handler);
  EXPECT_TRUE(target.HttpOptions().Equals(&source.HttpOptions()));
  EXPECT_EQ(target.SSLOptions().Key(), "k");
  Exception e("x");
  bool fail = true;
  // The copied handler shows itself by being called. It asks for nothing, so DoError returns after
  // the one call.
  target.DoError(e, fail);
  EXPECT_EQ(handlerCalls, 1);
}

TEST(ConnectionTest, ReturnToPoolHandsTheConnectionBack) {
  TFakePool pool;
  TCRIOHandler handler;
  TFakeConnection connection;
  connection.SetPool(&pool);
  connection.SetIOHandler(&handler);
  // It does nothing, but it is set, so the empty OnError found later must come from ReturnToPool.
  connection.SetOnError([](Exception&, bool&, bool&, bool&, int, TConnLostCause&) {});
  connection.ReturnToPool();
  EXPECT_EQ(pool.Returned, std::vector<TCRConnection*>{&connection});
  EXPECT_FALSE(connection.OnError());
  EXPECT_EQ(connection.Component(), nullptr);
  // The way back to the pool drops the event and the component, which belong to the last user, but
  // keeps the registration with the IO handler. The test therefore ends that registration by hand.
  EXPECT_TRUE(handler.HasClient(&connection));
  TCRIOHandlerUtils::UnRegisterClient(&handler, &connection);
}

TEST(ConnectionTest, ARefusedConnectionIsNotTouchedAfterwards) {
  TFakePool pool;
  pool.Keep = false;  // the pool frees it
  TCRIOHandler handler;
  // Allocated with new and not held by a smart pointer, because the pool deletes it.
  auto* connection = new TFakeConnection;
  connection->SetPool(&pool);
  connection->SetIOHandler(&handler);
  connection->ReturnToPool();
  // The pointer is dead now, both here and in pool.Returned, so the test compares the size and
  // does not look at the element.
  EXPECT_EQ(pool.Returned.size(), 1u);
  // The deleted connection has taken itself off the handler's list; an entry left there would
  // dangle.
  EXPECT_TRUE(handler.Clients().empty());
}

TEST(ConnectionTest, ReturnToPoolWithoutPoolFailsTheAssertion) {
  TFakeConnection connection;
  EXPECT_THROW(connection.ReturnToPool(), EAssertionFailed);
}

TEST(ConnectorTest, CloneExceptionKeepsTheMessageOnly) {
  // The overrides are the least a connector needs to be created; what the test calls below comes
  // from the base class.
  class TFakeConnector : public TCRConnector {
   public:
    using TCRConnector::TCRConnector;
    void Connect() override {}
    void Disconnect() override {}
    void SetDatabase(const std::string&) override {}
    std::string GetClientVersion() override { return "1"; }
    int GetClientMajorVersion() override { return 1; }
  };
  TFakeConnection connection;
  TFakeConnector connector(&connection);
  EXPECT_EQ(connector.Owner(), &connection);
  EFailOver failOver(clOpen);
  failOver.SetMessage("lost");
  std::unique_ptr<Exception> clone = connector.CloneException(failOver);
  EXPECT_EQ(clone->Message(), "lost");
  // The clone is no EFailOver any more, so the cause clOpen is lost and a handler for EFailOver
  // would not catch it.
  EXPECT_EQ(dynamic_cast<EFailOver*>(clone.get()), nullptr);
  // Empty although GetClientVersion returns "1": the base does not derive the full version from
  // the short one.
  EXPECT_EQ(connector.GetClientVersionFull(), "");
  EXPECT_THROW(connector.Enlist(nullptr), Exception);
}

// ---------------------------------------------------------------------------

class OpenRecordSetTest : public ::testing::Test {
 protected:
  // Row i holds i, "r" followed by i, and i plus a half, so each column tells which row was read:
  // row 2 is 2, r2, 2.5. The 25 rows are chosen to fill two and a half blocks of ten in the last
  // test.
  void SetUp() override {
    Connection.Connect("");
    Connection.ExecCommand("CREATE TABLE t(n INTEGER, s TEXT, f REAL)");
    for (int i = 1; i <= 25; ++i)
      Connection.ExecCommand("INSERT INTO t VALUES (" + std::to_string(i) + ", 'r" +
                             std::to_string(i) + "', " + std::to_string(i) + ".5)");
  }
  TFakeConnection Connection;
};

TEST_F(OpenRecordSetTest, OpensWithEveryRowFetched) {
  std::unique_ptr<TCRRecordSet> recordSet =
      Connection.OpenRecordSet("SELECT n, s, f FROM t WHERE n <= 3 ORDER BY n");
  ASSERT_NE(recordSet, nullptr);
  EXPECT_TRUE(recordSet->Active());
  EXPECT_EQ(recordSet->RecordCount(), 3);
  EXPECT_TRUE(recordSet->FetchAllFlag());
  Variant value;
  void* rec = nullptr;
  recordSet->AllocRecBuf(rec);
  // Stands before the first row, so the first GetNextRecord gives row 1 and the second gives row
  // 2, which is checked below.
  recordSet->SetToBegin();
  recordSet->GetNextRecord(rec);
  recordSet->GetNextRecord(rec);
  recordSet->GetFieldAsVariant(recordSet->FieldByName("n"), rec, value);
  EXPECT_EQ(value.ToInt32(), 2);
  recordSet->GetFieldAsVariant(recordSet->FieldByName("s"), rec, value);
  EXPECT_EQ(PropToString(value), "r2");
  recordSet->GetFieldAsVariant(recordSet->FieldByName("f"), rec, value);
  EXPECT_DOUBLE_EQ(value.ToDouble(), 2.5);
  // What the fields hold outside the buffer is released first; once the buffer itself is gone, it
  // could no longer be reached.
  recordSet->FreeComplexFields(rec, true);
  TData::FreeRecBuf(rec);
  EXPECT_EQ(recordSet->GetCommand()->GetConnection(), &Connection);
}

TEST_F(OpenRecordSetTest, RecordSetPropertiesAreSetInOrder) {
  class TRecordingRecordSet : public TFakeRecordSet {
   public:
    // Notes each code with its value and passes it on, so the record set is still set up as usual.
    bool SetProp(int prop, const Variant& value) override {
      Calls.push_back(std::to_string(prop) + "=" + (value.ToBoolean() ? "1" : "0"));
      return TFakeRecordSet::SetProp(prop, value);
    }
    std::vector<std::string> Calls;
  } recordSet;
  Connection.InitRecordSetProp(&recordSet);
  // Comparing the whole vector fixes the order of the three calls as well as their values.
  EXPECT_EQ(recordSet.Calls, (std::vector<std::string>{"15=0", "14=1", "12=1"}));
}

TEST_F(OpenRecordSetTest, NoRowsGivesNil) {
  // The result is a null pointer, not an empty record set, so a caller has to test it before use.
  EXPECT_EQ(Connection.OpenRecordSet("SELECT n FROM t WHERE n > 100"), nullptr);
}

TEST_F(OpenRecordSetTest, FailureFreesTheRecordSet) {
  EXPECT_THROW(Connection.OpenRecordSet("SELECT nothing FROM nowhere"), EFakeServerError);
}

TEST_F(OpenRecordSetTest, FakeRecordSetFetchesInBlocks) {
  TFakeRecordSet recordSet;
  recordSet.SetConnection(&Connection);
  recordSet.SetSQL("SELECT n FROM t ORDER BY n");
  // Ten rows a block and no fetching ahead: Open makes one fetch and holds 10 rows. FetchAll adds
  // 10 and then 5, so 25 rows take three fetches, and the short last block ends the reading
  // without a fourth.
  recordSet.SetProp(prFetchRows, Variant(10));
  recordSet.SetProp(prFetchAll, Variant(false));
  recordSet.Open();
  EXPECT_EQ(recordSet.RecordCount(), 10);
  EXPECT_EQ(recordSet.FetchCalls, 1);
  recordSet.FetchAll();
  EXPECT_EQ(recordSet.RecordCount(), 25);
  EXPECT_EQ(recordSet.FetchCalls, 3);
}

// ---------------------------------------------------------------------------

TEST(TransportOptionsTest, HttpEqualityIgnoresEnabledOnly) {
  // Builds a record with all the compared fields set, so that each change below makes exactly one
  // difference.
  auto filled = [] {
    auto o = std::make_unique<THttpOptions>();
    o->SetUrl("u");
    o->SetUsername("n");
    o->SetPassword("p");
    o->SetTrustServerCertificate(true);
    o->ProxyOptions().SetHostname("h");
    o->ProxyOptions().SetPort(1);
    o->ProxyOptions().SetUsername("pn");
    o->ProxyOptions().SetPassword("pp");
    return o;
  };
  using TChange = void (*)(THttpOptions&);
  // One change for each field that Equals looks at. A field added to the comparison needs an entry
  // here, or nothing would notice if it were left out.
  const std::pair<const char*, TChange> changes[] = {
      {"url", [](THttpOptions& o) { o.SetUrl("v"); }},
      {"user", [](THttpOptions& o) { o.SetUsername("m"); }},
      {"password", [](THttpOptions& o) { o.SetPassword("q"); }},
      {"trust", [](THttpOptions& o) { o.SetTrustServerCertificate(false); }},
      {"proxy host", [](THttpOptions& o) { o.ProxyOptions().SetHostname("H"); }},
      {"proxy port", [](THttpOptions& o) { o.ProxyOptions().SetPort(2); }},
      {"proxy user", [](THttpOptions& o) { o.ProxyOptions().SetUsername("x"); }},
      {"proxy password", [](THttpOptions& o) { o.ProxyOptions().SetPassword("x"); }},
  };
  auto a = filled();
  auto b = filled();
  EXPECT_TRUE(a->Equals(b.get()));
  // Switching the options on does not make them a different set of options.
  b->SetEnabled(true);
  EXPECT_TRUE(a->Equals(b.get()));
  EXPECT_FALSE(a->Equals(nullptr));
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A new record each time; if the changes piled up, the first difference would hide a field
    // that Equals ignores.
    auto c = filled();
    change(*c);
    EXPECT_FALSE(a->Equals(c.get()));
  }
  THttpOptions copy;
  copy.Assign(*b);
  // Assign does copy Enabled. It needs a check of its own, because Equals would not notice a
  // difference.
  EXPECT_TRUE(copy.Enabled());
  EXPECT_TRUE(copy.Equals(a.get()));
}

TEST(TransportOptionsTest, SSLAssignCopiesEveryField) {
  TSSLOptions source;
  // Off by default, so these flags can be true in the copy only because Assign carried them over.
  EXPECT_FALSE(source.IgnoreServerCertificateValidity());
  EXPECT_FALSE(source.TrustServerCertificate());
  source.SetEnabled(true);
  source.SetCA("ca");
  source.SetCert("cert");
  source.SetKey("key");
  source.SetCipher("cipher");
  source.SetIgnoreServerCertificateValidity(true);
  source.SetIgnoreServerCertificateConstraints(true);
  source.SetTrustServerCertificate(true);
  source.SetIdentityDNSName("dns");
  TSSLOptions copy;
  copy.Assign(source);
  EXPECT_TRUE(copy.Enabled());
  EXPECT_EQ(copy.CA(), "ca");
  EXPECT_EQ(copy.Cert(), "cert");
  EXPECT_EQ(copy.Key(), "key");
  EXPECT_EQ(copy.Cipher(), "cipher");
  EXPECT_TRUE(copy.IgnoreServerCertificateValidity());
  EXPECT_TRUE(copy.IgnoreServerCertificateConstraints());
  EXPECT_TRUE(copy.TrustServerCertificate());
  EXPECT_EQ(copy.IdentityDNSName(), "dns");
}

TEST(TransportOptionsTest, IOHandlerListsEachClientOnce) {
  TCRIOHandler handler;
  TObject a, b;
  TCRIOHandlerUtils::RegisterClient(&handler, &a);
  // Registering the same client again changes nothing, and a null handler is ignored, so callers
  // need not check for either. Clients stay in the order of their first registration.
  TCRIOHandlerUtils::RegisterClient(&handler, &a);
  TCRIOHandlerUtils::RegisterClient(&handler, &b);
  TCRIOHandlerUtils::RegisterClient(nullptr, &b);
  EXPECT_EQ(handler.Clients(), (std::vector<TObject*>{&a, &b}));
  // One removal is enough for a client registered twice, since registrations are not counted.
  TCRIOHandlerUtils::UnRegisterClient(&handler, &a);
  EXPECT_EQ(handler.Clients(), std::vector<TObject*>{&b});
}

}  // namespace
