// TODBCConnection and TODBCTransaction against the SQLite driver and
// psqlODBC, with psql as the second reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "CodePages.h"
#include "ODBCClasses.h"
#include "OdbcTestSupport.h"
#include "TempDir.h"

namespace vex::test {
namespace {

// Exercises ODBC connections and transactions from composing the connection string to several
// threads connecting at once. The string and property tests need no server; the fixture tests open
// real connections and judge the outcome by a query on the same connection, by a second session,
// or by the state, text and codes of the raised error. Several tests replace an entry of the ODBC
// function table to fake a driver answer or to watch a call. Connections opened later go through
// the same table, so each such test saves the real entry first and puts it back at the end.
TEST(OdbcConnectionStringTest, ComposedFromServerUserAndPassword) {
  // With ntAuto the server text decides its own kind: text with "=" is taken as a connection
  // string, a name ending in ".dsn" as a file, anything else as a data source name. The suffix is
  // matched by case, so "X.DSN" stays a name. ntName and ntFile override this, which is why "a=b"
  // can still become "DSN=a=b".
  struct {
    const char* name;
    TDSNType type;
    const char* server;
    // An empty user or password adds no UID or PWD part at all, and a UID already in the
    // connection string wins over this one: "DSN=pg;UID=a" with user "u" keeps "a" and gains only
    // the password.
    const char* user;
    // A value holding ";" or braces is wrapped in braces and each "}" inside is doubled, so
    // "x;y}z" becomes "{x;y}}z}" and "{u}" becomes "{{u}}}". Spaces alone do not cause bracing.
    const char* password;
    const char* expected;
  } cases[] = {
      {"name", ntAuto, "pg", "u", "p", "DSN=pg;UID=u;PWD=p"},
      {"file", ntAuto, "/etc/x.dsn", "u", "p", "FILEDSN=/etc/x.dsn;UID=u;PWD=p"},
      {"upper DSN is a name", ntAuto, "X.DSN", "", "", "DSN=X.DSN"},
      {"string", ntAuto, "DRIVER=x;Database=d", "u", "p", "DRIVER=x;Database=d;UID=u;PWD=p"},
      {"string keeps its UID", ntAuto, "DSN=pg;UID=a", "u", "p", "DSN=pg;UID=a;PWD=p"},
      {"string without user", ntAuto, "DSN=pg", "", "", "DSN=pg"},
      {"forced name", ntName, "a=b", "", "", "DSN=a=b"},
      {"forced file", ntFile, "f", "", "", "FILEDSN=f"},
      {"name without password", ntAuto, "pg", "u", "", "DSN=pg;UID=u"},
      {"file with password only", ntAuto, "x.dsn", "", "p", "FILEDSN=x.dsn;PWD=p"},
      {"password braced", ntAuto, "pg", "u", "x;y}z", "DSN=pg;UID=u;PWD={x;y}}z}"},
      {"braces braced", ntAuto, "pg", "{u}", "p", "DSN=pg;UID={{u}}};PWD=p"},
      {"appended password braced", ntAuto, "DSN=pg", "u", "a;b", "DSN=pg;UID=u;PWD={a;b}"},
      {"plain values bare", ntAuto, "my dsn", "user name", "p w",
       "DSN=my dsn;UID=user name;PWD=p w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TODBCConnection connection;
    connection.SetServer(c.server);
    connection.SetUsername(c.user);
    connection.SetPassword(c.password);
    // The enum travels as an int32 Variant, so the cast is needed to pick the integer form.
    connection.SetProp(prDSNType, Variant(static_cast<int32_t>(c.type)));
    EXPECT_EQ(connection.GetConnectionString(), c.expected);
  }
}

// Works on a connection that is never opened: the defaults and the stored options must be readable
// before Connect.
TEST(OdbcConnectionPropTest, ProviderCodesReadBack) {
  TODBCConnection connection;
  Variant value;
  // The reads up to the loop see untouched defaults, so they must come before the loop, which
  // turns prColumnWiseBinding on.
  ASSERT_TRUE(connection.GetProp(prMaxStringSize, value));
  EXPECT_EQ(value.ToInt32(), 4000);
  ASSERT_TRUE(connection.GetProp(prDetectFieldsOnPrepare, value));
  EXPECT_TRUE(value.ToBoolean());
  ASSERT_TRUE(connection.GetProp(prColumnWiseBinding, value));
  EXPECT_FALSE(value.ToBoolean());
  for (int code : {prUseUnicode, prVarBinaryAsBlob, prLongVarBinaryAsBlob, prColumnWiseBinding}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(connection.SetProp(code, Variant(true)));
    ASSERT_TRUE(connection.GetProp(code, value));
    EXPECT_TRUE(value.ToBoolean());
  }
  EXPECT_TRUE(connection.SetProp(prConnectionTimeout, Variant(7)));
  EXPECT_EQ(connection.ConnectionTimeout(), 7u);
  EXPECT_FALSE(connection.CanChangeDatabase());
}

class OdbcConnectionTest : public OdbcTest {};

TEST_F(OdbcConnectionTest, ConnectsByNameAndByDriverString) {
  auto pg = ConnectPg();
  EXPECT_TRUE(pg->GetConnected());
  EXPECT_NE(pg->GetServerVersionFull().find("PostgreSQL"), std::string::npos);
  // The version is packed as major in the high byte and minor in the low byte, so 0x300 is ODBC
  // 3.0, the same bound from which block fetch is allowed in DriverVersionDecidesBlockFetch.
  EXPECT_GE(pg->DriverODBCVer(), 0x300);
  EXPECT_TRUE(pg->IsBlockFetchAllowed());
  EXPECT_FALSE(pg->GetClientVersion().empty());

  auto lite = ConnectLite();
  EXPECT_TRUE(lite->GetConnected());
  EXPECT_NE(lite->GetServerVersionFull().find("SQLite"), std::string::npos);

  TODBCConnection pgByDriver;
  // FServerDir stands where a host name would: libpq takes a server name that starts with a slash
  // as the directory of a Unix socket.
  pgByDriver.SetServer("DRIVER=PostgreSQL Unicode;Servername=" + FServerDir +
                       ";Port=5432;Database=postgres");
  pgByDriver.SetUsername("tester");
  pgByDriver.Connect("");
  EXPECT_EQ(QueryText(pgByDriver, "select current_user"), "tester");

  TODBCConnection byName;
  byName.SetServer("lite");
  byName.Connect("");
  EXPECT_EQ(QueryText(byName, "select 6*7"), "42");
  // After Disconnect both the connected flag and the handle must be cleared, as a stale handle
  // would still look usable to callers of SQLHDbc.
  byName.Disconnect();
  EXPECT_FALSE(byName.GetConnected());
  EXPECT_EQ(byName.SQLHDbc(), nullptr);
}

// A driver of ODBC 2.x fetches row by row.
struct OldDriver {
  // The saved real entry. It must be set before GetInfo is installed, because GetInfo forwards to
  // it every request other than the version.
  static inline TODBCCliAPI::TGetInfo Real = nullptr;
  static inline const char16_t* Version = u"02.50";
  // Static, since the function table holds plain function pointers and leaves no room for an
  // object; the state it needs is therefore static too.
  static SQLRETURN GetInfo(SQLHANDLE dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT length,
                           SQLSMALLINT* out) {
    if (type == 77 /* driver ODBC version */) {
      std::u16string text = Version;
      // The length counts the terminating zero and is in bytes, two per UTF-16 unit: "02.50" takes
      // (5 + 1) * 2 = 12 bytes.
      std::memcpy(value, text.c_str(), (text.size() + 1) * 2);
      return SQL_SUCCESS_;
    }
    return Real(dbc, type, value, length, out);
  }
};

// Block fetch is allowed from the version the driver reports, which is read for each new
// connection.
TEST_F(OdbcConnectionTest, DriverVersionDecidesBlockFetch) {
  // This connection is opened with the real entry and gives access to the table; the faked answers
  // are seen by the connections opened in the loop.
  auto lite = ConnectLite();
  TODBCCliAPI& cli = lite->Cli();
  const auto saved = cli.SQLGetInfoStr;
  OldDriver::Real = saved;
  cli.SQLGetInfoStr = &OldDriver::GetInfo;
  // Each part of the text is read as a decimal number and stored in one byte: "02.50" gives 2 and
  // 50, thus 0x0232, and "03.80" gives 3 and 80, thus 0x0350. A missing minor part counts as 0,
  // and text that is no number gives version 0, which rules out block fetch.
  struct {
    const char16_t* text;
    uint16_t version;
    bool block;
  } cases[] = {{u"02.50", 0x0232, false},
               {u"03.80", 0x0350, true},
               {u"3", 0x0300, true},
               {u"x.y", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    OldDriver::Version = c.text;
    auto other = ConnectLite();
    EXPECT_EQ(other->DriverODBCVer(), c.version);
    EXPECT_EQ(other->IsBlockFetchAllowed(), c.block);
  }
  cli.SQLGetInfoStr = saved;
}

// The braced form of the password has to survive the driver manager and the driver, not just look
// right as a string: the server accepts the login only if it receives "x;y}z" exactly.
TEST_F(OdbcConnectionTest, PasswordWithSeparatorsLogsIn) {
  TODBCConnection connection;
  connection.SetServer("pg");
  connection.SetUsername("pw");
  connection.SetPassword("x;y}z");
  connection.Connect("");
  EXPECT_EQ(QueryText(connection, "select current_user"), "pw");

  // The counterpart with a password cut short. Its refusal shows that the server really checks
  // passwords for this user, without which the successful login above would prove nothing.
  TODBCConnection wrong;
  wrong.SetServer("DSN=pg");
  wrong.SetUsername("pw");
  wrong.SetPassword("x;y");
  EXPECT_THROW(wrong.Connect(""), EODBCError);
  EXPECT_FALSE(wrong.GetConnected());
}

// The data source "pg" names its user (Username=tester), and so may a
// connection string; an empty user name leaves it to them, as isql does,
// where "UID=" would log in as the operating system's user.
TEST_F(OdbcConnectionTest, EmptyUserLeavesTheDataSourcesUser) {
  // The baseline: isql given no user logs in as the data source's user, so the loop below compares
  // with what the driver manager does by itself.
  ASSERT_EQ(Isql("DSN=pg", "select current_user"), "tester");
  const std::string servers[] = {"pg", "DRIVER=PostgreSQL Unicode;Servername=" + FServerDir +
                                           ";Port=5432;Database=postgres;Username=tester"};
  for (const std::string& server : servers) {
    SCOPED_TRACE(server);
    TODBCConnection connection;
    connection.SetServer(server);
    connection.Connect("");
    EXPECT_EQ(QueryText(connection, "select current_user"), "tester");
  }
}

// The server version is the driver's SQL_DBMS_VER text as it stands:
// psqlODBC writes the server's two-part version (15.18) in ODBC's
// major.minor.release form ("15.0.18").
TEST_F(OdbcConnectionTest, ServerVersionIsTheDriversText) {
  // server_version_num packs major * 10000 + minor: 150018 splits into 15 and 18 and gives the
  // expected "15.0.18".
  const int number = std::stoi(Psql("show server_version_num"));
  ASSERT_GE(number, 100000);  // two-part versions from PostgreSQL 10 on
  const std::string expected =
      std::to_string(number / 10000) + ".0." + std::to_string(number % 10000);
  auto pg = ConnectPg();
  EXPECT_EQ(pg->GetServerVersion(), expected);
  EXPECT_EQ(pg->GetServerVersionFull(), "PostgreSQL " + expected);
  auto vex = ConnectVex(true);
  EXPECT_EQ(vex->ServerVersion(), expected);
}

// The same kinds of failure are raised through both drivers, because SQLSTATE, native code and
// text differ between them and callers depend on IsKeyViolation.
TEST_F(OdbcConnectionTest, ErrorsCarryTheDriversStateAndText) {
  auto pg = ConnectPg();
  try {
    pg->ExecSQL("selec 1");
    // Reached only if the statement raised nothing; without it a missing exception would skip the
    // checks in the handler and the test would pass.
    FAIL();
  } catch (const EODBCError& e) {
    // psqlODBC numbers an error of an executed statement 1.
    EXPECT_EQ(e.State(), "42601");
    EXPECT_NE(e.Message().find("syntax error"), std::string::npos) << e.Message();
    EXPECT_EQ(e.ErrorCode(), 1);
    EXPECT_EQ(e.NativeErrorCode(), 1);
    EXPECT_EQ(e.ReturnCode(), SQL_ERROR_);
    ASSERT_EQ(e.Records().size(), 1u);
    EXPECT_EQ(e.Records()[0].State, "42601");
    EXPECT_EQ(e.Records()[0].NativeErrorCode, 1);
    EXPECT_EQ(e.Records()[0].Message, e.Message());
  }
  pg->ExecSQL("create table k (id int primary key)");
  pg->ExecSQL("insert into k values (1)");
  try {
    pg->ExecSQL("insert into k values (1)");
    FAIL();
  } catch (const EODBCError& e) {
    EXPECT_EQ(e.State(), "23505");
    EXPECT_TRUE(e.IsKeyViolation());
  }
  auto lite = ConnectLite();
  lite->ExecSQL("create table k (id int primary key)");
  lite->ExecSQL("insert into k values (1)");
  try {
    lite->ExecSQL("insert into k values (1)");
    FAIL();
  } catch (const EODBCError& e) {
    // The SQLite driver reports constraint failures as HY000: no key
    // violation by SQLSTATE.
    EXPECT_EQ(e.State(), "HY000");
    EXPECT_NE(e.Message().find("UNIQUE constraint failed"), std::string::npos) << e.Message();
    EXPECT_FALSE(e.IsKeyViolation());
    // The engine's own result code.
    EXPECT_EQ(e.ErrorCode(), 19);  // SQLITE_CONSTRAINT
    ASSERT_EQ(e.Records().size(), 1u);
  }
  // An error of the connection handle: psqlODBC's number for a refused
  // connection.
  TODBCConnection refused;
  refused.SetServer("pg");
  refused.SetUsername("pw");
  refused.SetPassword("wrong");
  try {
    refused.Connect("");
    FAIL();
  } catch (const EODBCError& e) {
    EXPECT_EQ(e.State(), "08001");
    EXPECT_EQ(e.ErrorCode(), 101);
    EXPECT_NE(e.Message().find("password authentication failed"), std::string::npos) << e.Message();
  }
}

// Clearing fail in the handler does not let the call return normally: the EODBCError is replaced
// by EAbort, so the caller's code is still left at the failing statement.
TEST_F(OdbcConnectionTest, ErrorHandlerMaySilenceAnError) {
  auto lite = ConnectLite();
  int calls = 0;
  lite->SetOnError([&](Exception& e, bool& fail, bool&, bool&, int, TConnLostCause&) {
    ++calls;
    EXPECT_NE(dynamic_cast<EODBCError*>(&e), nullptr);
    fail = false;
  });
  EXPECT_THROW(lite->ExecSQL("selec 1"), EAbort);
  EXPECT_EQ(calls, 1);
}

TEST_F(OdbcConnectionTest, MissingDriverLibraryIsReported) {
  TODBCConnection connection;
  // The path lies in the test's own temporary directory, where no such library was created, so the
  // result does not depend on which drivers are installed.
  connection.SetServer("DRIVER=" + FTemp->File("libnosuchdriver.so") + ";Database=x");
  try {
    connection.Connect("");
    FAIL();
  } catch (const EODBCError& e) {
    EXPECT_EQ(e.State(), "01000");
    EXPECT_NE(e.Message().find("Can't open lib"), std::string::npos) << e.Message();
  }
  // A failed Connect must leave the object as if never connected, with no half-opened handle
  // behind.
  EXPECT_FALSE(connection.GetConnected());
  EXPECT_EQ(connection.SQLHDbc(), nullptr);
}

TEST_F(OdbcConnectionTest, PingOnTerminatedBackendRaises) {
  auto pg = ConnectPg();
  // Shows that Ping passes on this connection while its backend lives, so the later failure comes
  // from the termination.
  pg->Ping();
  const std::string pid = QueryText(*pg, "select pg_backend_pid()");
  // The backend is ended from a psql session of its own; the connection under test learns of it
  // only on its next use.
  EXPECT_EQ(Psql("select pg_terminate_backend(" + pid + ")"), "t");
  // psqlODBC reports the ended backend with a state outside 08001/08S01
  // (57P01 or HY000), which alone would read as "the server answered".
  try {
    pg->Ping();
    FAIL() << "Ping succeeded on a dead connection";
  } catch (const EODBCError& e) {
    EXPECT_NE(e.Message().find("terminating connection"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(pg->ExecSQL("select 1"), EODBCError);
}

TEST_F(OdbcConnectionTest, PingSwallowsAnErrorOfALiveServer) {
  auto lite = ConnectLite();
  lite->Ping();
  // SQLite has no table "1": any error but a lost connection means the
  // server answered. The fake answers "SELECT 1" with a syntax error.
  TODBCCliAPI& cli = lite->Cli();
  const auto realPrepare = cli.SQLPrepare;
  // A lambda converts to the table's plain function pointer only if it captures nothing, so the
  // real entry is reached through a static variable.
  static TODBCCliAPI::TPrepare forward;
  // Assigned apart from the declaration, since a static initializer would run only the first time
  // and keep an old pointer if the test is repeated in one process.
  forward = realPrepare;
  // Drops the text Ping sends and prepares a misspelt one instead, so the error comes from the
  // real driver with its genuine state and records.
  cli.SQLPrepare = [](SQLHANDLE stmt, SQLWCHAR*, SQLINTEGER) {
    std::u16string bad = u"selec 1";
    return forward(stmt, bad.data(), static_cast<SQLINTEGER>(bad.size()));
  };
  EXPECT_NO_THROW(lite->Ping());
  cli.SQLPrepare = realPrepare;
}

TEST_F(OdbcConnectionTest, AssignConnectBorrowsTheHandle) {
  auto lite = ConnectLite();
  {
    // The inner scope matters: the borrower is destroyed at its end while the owner is still open,
    // which is the moment a wrongly owned handle would be closed.
    TODBCConnection borrowed;
    borrowed.AssignConnect(lite.get());
    EXPECT_TRUE(borrowed.GetConnected());
    // NativeConnection tells an own handle from a borrowed one; false means that disconnecting
    // must not free it.
    EXPECT_FALSE(borrowed.NativeConnection());
    EXPECT_EQ(borrowed.SQLHDbc(), lite->SQLHDbc());
    EXPECT_EQ(QueryText(borrowed, "select 1"), "1");
  }
  // The borrower's disconnect left the owner's handle alone.
  EXPECT_EQ(QueryText(*lite, "select 2"), "2");
}

// Counts are taken through Psql, a separate session, which sees only committed rows. The writing
// connection would see its own uncommitted rows and could not tell a commit from none.
TEST_F(OdbcConnectionTest, CommitAndRollbackSeenFromAnotherSession) {
  auto pg = ConnectPg();
  pg->ExecSQL("create table t (v int)");
  TCRTransaction* transaction = pg->GetInternalTransaction();

  transaction->StartTransaction();
  pg->ExecSQL("insert into t values (1)");
  EXPECT_EQ(Psql("select count(*) from t"), "0");
  transaction->Commit();
  EXPECT_EQ(Psql("select count(*) from t"), "1");

  transaction->StartTransaction();
  pg->ExecSQL("insert into t values (2)");
  transaction->Savepoint("s1");
  pg->ExecSQL("insert into t values (3)");
  // Undoes only the row 3 inserted after the savepoint; row 2, inserted before it, stays in the
  // open transaction and is committed, hence "1,2".
  transaction->RollbackToSavepoint("s1");
  transaction->Commit();
  EXPECT_EQ(Psql("select string_agg(v::text, ',' order by v) from t"), "1,2");

  transaction->StartTransaction();
  pg->ExecSQL("insert into t values (4)");
  transaction->Rollback();
  EXPECT_EQ(Psql("select count(*) from t"), "2");
  // Autocommit is back after commit and rollback.
  pg->ExecSQL("insert into t values (5)");
  EXPECT_EQ(Psql("select count(*) from t"), "3");

  // A commit with no statement inside restores autocommit too.
  transaction->StartTransaction();
  transaction->Commit();
  pg->ExecSQL("insert into t values (6)");
  EXPECT_EQ(Psql("select count(*) from t"), "4");
}

TEST_F(OdbcConnectionTest, IsolationLevelsReachTheServer) {
  // PostgreSQL has no level of its own for ilSnapshot here: it arrives as serializable, just like
  // ilIsolated.
  struct {
    TCRIsolationLevel level;
    const char* expected;
  } cases[] = {{ilReadCommitted, "read committed"},
               {ilReadUnCommitted, "read uncommitted"},
               {ilRepeatableRead, "repeatable read"},
               {ilIsolated, "serializable"},
               {ilSnapshot, "serializable"}};
  auto pg = ConnectPg();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TODBCTransaction transaction;
    transaction.AddConnection(pg.get());
    transaction.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(c.level)));
    transaction.StartTransaction();
    // Asked on the connection that is inside the transaction, since the setting of another session
    // would say nothing about this one.
    EXPECT_EQ(QueryText(*pg, "show transaction_isolation"), c.expected);
    // Ends the transaction so that the same connection can start the next one at another level.
    transaction.Rollback();
  }
  TODBCTransaction custom;
  custom.AddConnection(pg.get());
  // ilCustom has no matching server level. It is accepted as a property and refused only when the
  // transaction starts.
  custom.SetProp(prIsolationLevel, Variant(static_cast<int32_t>(ilCustom)));
  try {
    custom.StartTransaction();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unsupported transaction isolation level");
  }
}

TEST_F(OdbcConnectionTest, TransactionNeedsAnActiveConnection) {
  TODBCTransaction none;
  try {
    none.StartTransaction();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "There are no connections in the transaction");
  }
  // Never connected: adding it to the transaction is allowed, and the check comes at
  // StartTransaction.
  TODBCConnection idle;
  TODBCTransaction transaction;
  transaction.AddConnection(&idle);
  try {
    transaction.StartTransaction();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "One of the connections in the transaction is not active");
  }
}

// The shared environment is reported ready only once its ODBC version is
// set: a thread that sees it ready connects without the lock, and a
// connection allocated before the version is set is refused ("Function
// sequence error"). The check runs inside the driver manager's call that
// sets the version, through the entry-point table.
struct TEnvSetUpProbe {
  static inline TODBCEnvironment* Env = nullptr;
  static inline TODBCCliAPI::TSetAttr Real = nullptr;
  static inline int Calls = 0;
  static inline bool ReadyDuringSetUp = false;
  // Runs in place of the real call that sets the environment's version. It looks at IsInited
  // before forwarding, so at that moment the version is certainly not set yet.
  static SQLRETURN SetEnvAttr(SQLHANDLE env, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER length) {
    ++Calls;
    if (Env->IsInited()) ReadyDuringSetUp = true;
    return Real(env, attribute, value, length);
  }
};

TEST_F(OdbcConnectionTest, EnvironmentIsReadyOnlyOnceItsVersionIsSet) {
  IODBCEnvironment env = GetODBCEnvironment();
  // Earlier tests may have left the shared environment set up, in which case InitEnvironment would
  // have nothing to do and the probe would not run.
  env->FreeEnvironment();
  // The entry points must be loaded before one can be replaced, and replaced before
  // InitEnvironment calls it; hence loading is a step of its own here.
  env->LoadLib();
  TODBCCliAPI& cli = *env->Cli();
  TEnvSetUpProbe::Env = env.get();
  TEnvSetUpProbe::Real = cli.SQLSetEnvAttrInt;
  TEnvSetUpProbe::Calls = 0;
  TEnvSetUpProbe::ReadyDuringSetUp = false;
  cli.SQLSetEnvAttrInt = &TEnvSetUpProbe::SetEnvAttr;
  try {
    // The real entry is put back on failure as well, because the table outlives this test and the
    // probe would otherwise see later set-ups.
    env->InitEnvironment();
  } catch (...) {
    cli.SQLSetEnvAttrInt = TEnvSetUpProbe::Real;
    throw;
  }
  cli.SQLSetEnvAttrInt = TEnvSetUpProbe::Real;
  // Proves that the probe ran; otherwise ReadyDuringSetUp would be false merely because nobody
  // looked.
  EXPECT_EQ(TEnvSetUpProbe::Calls, 1);
  EXPECT_FALSE(TEnvSetUpProbe::ReadyDuringSetUp);
  EXPECT_TRUE(env->IsInited());
  auto connection = ConnectLite();
  EXPECT_EQ(QueryText(*connection, "select 1"), "1");
}

// Threads of a program open their first connections at once, each round
// on a new shared environment (the last connection of a round frees it):
// every connection opens.
TEST_F(OdbcConnectionTest, ThreadsOpenTheirFirstConnectionsAtOnce) {
  constexpr int kRounds = 40;
  constexpr int kThreads = 16;
  const std::string server = LiteConnectionString();
  for (int round = 0; round < kRounds; ++round) {
    // One slot per thread, sized before the threads start, so each writes its own element without
    // a lock. An empty string means success.
    std::vector<std::string> errors(kThreads);
    // A start gate: each thread counts itself down and then spins until the count is 0, so all 16
    // reach Connect at nearly the same time and compete for the first set-up.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        TODBCConnection connection;
        connection.SetServer(server);
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        try {
          connection.Connect("");
          // Disconnecting within the round lets the environment be freed, so the next round again
          // begins with a first connection.
          connection.Disconnect();
        } catch (const std::exception& e) {
          // An exception that left the thread function would end the whole process through
          // std::terminate, so its text is kept for the main thread to report.
          errors[static_cast<size_t>(i)] = e.what();
        }
      });
    // All threads are joined before any slot is read, and before an assertion can return from the
    // test while threads still use its locals.
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i)
      ASSERT_EQ(errors[static_cast<size_t>(i)], "") << "round " << round << ", thread " << i;
  }
}

}  // namespace
}  // namespace vex::test
