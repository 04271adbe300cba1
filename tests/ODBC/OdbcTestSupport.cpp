/*
 * Gives each ODBC test a place of its own and command-line clients to check it with. SetUp takes
 * the server's folder from a state file, points the ODBC driver manager there and creates a
 * schema; the Connect methods open sessions on that schema or on a SQLite file in the temporary
 * folder, and TearDown drops the schema. Psql, Sqlite and Isql look at the same data from separate
 * processes, so they see only what is committed.
 */
#include "OdbcTestSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "CodePages.h"

namespace vex::test {

// A missing file and an empty first line both give an empty string. ADD_FAILURE does not stop the
// test, so the caller has to.
std::string OdbcServerDir() {
  std::ifstream state(std::string(VEX_BINARY_DIR) + "/odbc-server.state");
  std::string dir;
  std::getline(state, dir);
  if (dir.empty())
    ADD_FAILURE() << "no ODBC test server: run the tests through ctest (fixture "
                     "odbc.server_start) or start it with scripts/pg-test-server.sh start "
                  << VEX_BINARY_DIR << "/odbc-server.state";
  return dir;
}

void OdbcTest::SetUp() {
  FServerDir = OdbcServerDir();
  // The assertion leaves only SetUp; gtest then skips the test body but still runs TearDown, which
  // therefore checks the folder itself.
  ASSERT_FALSE(FServerDir.empty());
  setenv("ODBCSYSINI", FServerDir.c_str(), 1);
  setenv("ODBCINI", (FServerDir + "/odbc.ini").c_str(), 1);
  FTemp = std::make_unique<TTempDir>();
  // Shards are processes of their own: the process id and a counter tell
  // every test's schema apart.
  static int counter = 0;
  // In process 4711 the second test gets t4711_2; the leading letter lets the name stand unquoted
  // in SQL.
  FSchema = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  RunCommand("psql -h " + FServerDir + " -U tester -d postgres -qAt -c 'create schema " + FSchema +
             "'");
}

void OdbcTest::TearDown() {
  if (!FServerDir.empty())
    RunCommand("psql -h " + FServerDir + " -U tester -d postgres -qAt -c 'drop schema if exists " +
               FSchema + " cascade'");
}

void OdbcTest::Exec(TODBCConnection& connection, const std::string& sql) {
  connection.ExecSQL(sql);
}

// One return code runs through execute, fetch and read, so an error skips the later steps. It is
// raised while the statement handle still exists, because the diagnostics belong to that handle.
std::string OdbcTest::QueryText(TODBCConnection& connection, const std::string& sql) {
  TODBCCliAPI& cli = connection.Cli();
  TODBCStmtHandle owner;
  connection.Check(owner.Alloc(cli, connection.SQLHDbc(), connection.DbcToken()));
  SQLHANDLE stmt = owner.Get();
  std::u16string text = Utf8ToUtf16(sql);
  std::string result;
  SQLRETURN rc = cli.SQLExecDirect(stmt, text.data(), static_cast<SQLINTEGER>(text.size()));
  if (!IsODBCError(rc)) rc = cli.SQLFetch(stmt);
  if (!IsODBCError(rc)) {
    // SQLGetData takes the size in bytes, here 2048, and ends the text with a null, so at most
    // 1023 UTF-16 units come back.
    char16_t buffer[1024] = {0};
    SQLLEN indicator = 0;
    rc = cli.SQLGetData(stmt, 1, -8 /* wide character */, buffer, sizeof(buffer), &indicator);
    result = indicator == SQL_NULL_DATA_ ? "NULL" : Utf16ToUtf8(buffer);
  }
  if (IsODBCError(rc)) cli.GetODBCError(SQL_HANDLE_STMT_, stmt, rc)->Throw();
  return result;
}

std::string OdbcTest::ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::unique_ptr<TODBCConnection> OdbcTest::ConnectPg() {
  auto connection = std::make_unique<TODBCConnection>();
  connection->SetServer("pg");
  connection->SetUsername("tester");
  connection->Connect("");
  connection->ExecSQL("SET search_path TO " + FSchema);
  return connection;
}

std::string OdbcTest::LiteConnectionString() const {
  return "DRIVER=SQLite3;Database=" + FTemp->File("lite.db");
}

std::unique_ptr<TODBCConnection> OdbcTest::ConnectLite() {
  auto connection = std::make_unique<TODBCConnection>();
  connection->SetServer(LiteConnectionString());
  connection->Connect("");
  return connection;
}

// Both -c commands share one session, so the search path holds for the query. The SQL stands
// between double quotes in a shell command, so it must hold no double quote, dollar sign or
// backtick.
std::string OdbcTest::Psql(const std::string& sql) {
  int status = 0;
  std::string out = RunCommand("psql -h " + FServerDir +
                                   " -U tester -d postgres -qAt -v ON_ERROR_STOP=1 -c \"SET "
                                   "search_path TO " +
                                   FSchema + "\" -c \"" + sql + "\"",
                               &status);
  EXPECT_EQ(status, 0) << sql;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string OdbcTest::Sqlite(const std::string& sql) {
  int status = 0;
  std::string out = RunCommand("sqlite3 " + FTemp->File("lite.db") + " \"" + sql + "\"", &status);
  EXPECT_EQ(status, 0) << sql;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A pipeline's status is that of its last command, so the check below is on isql and not on echo.
std::string OdbcTest::Isql(const std::string& connectionString, const std::string& sql) {
  int status = 0;
  std::string out =
      RunCommand("echo \"" + sql + "\" | isql -b -d'|' -k \"" + connectionString + "\"", &status);
  EXPECT_EQ(status, 0) << sql;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::unique_ptr<TVexConnection> OdbcTest::ConnectVex(
    bool pg, const std::vector<std::string>& specificOptions) {
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("ODBC");
  for (const std::string& option : specificOptions) connection->SpecificOptions().Add(option);
  if (pg) {
    connection->SetServerName("pg");
    connection->SetUsername("tester");
  } else {
    connection->SetServerName(LiteConnectionString());
  }
  connection->Connect();
  if (pg) connection->ExecSQL("SET search_path TO " + FSchema);
  return connection;
}

}  // namespace vex::test
