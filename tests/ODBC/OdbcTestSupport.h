// Shared set-up of the ODBC tests: the test server's folder (started by the
// odbc.server_start fixture through scripts/pg-test-server.sh), a schema of
// the test's own on PostgreSQL and a database file of its own for the SQLite
// driver, connections to both, and the command-line oracles psql and
// sqlite3.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ODBCClasses.h"
#include "TempDir.h"
#include "Vex.h"

namespace vex::test {

// The server folder; fails the test naming the script when it is not there.
std::string OdbcServerDir();

class OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A connection on PostgreSQL whose search path is this test's schema.
  std::unique_ptr<TODBCConnection> ConnectPg();
  // A connection by driver string to this test's SQLite database file.
  std::unique_ptr<TODBCConnection> ConnectLite();
  // A front-end connection through the ODBC provider, connected: to the
  // PostgreSQL data source with this test's schema as search path, or to
  // this test's SQLite database file.
  // specificOptions: "Name=Value" lines set before connecting.
  std::unique_ptr<TVexConnection> ConnectVex(bool pg,
                                             const std::vector<std::string>& specificOptions = {});
  // psql's unaligned rows of a query in this test's schema.
  std::string Psql(const std::string& sql);
  // sqlite3's rows of a query on this test's database file.
  std::string Sqlite(const std::string& sql);
  // The rows of a query from the oracle of the driver: psql or sqlite3.
  std::string Oracle(bool pg, const std::string& sql) { return pg ? Psql(sql) : Sqlite(sql); }
  // unixODBC's isql: the rows of a query through a connection string, fields
  // joined by "|" (NULL as nothing).
  std::string Isql(const std::string& connectionString, const std::string& sql);
  // The connection string of this test's SQLite database file.
  std::string LiteConnectionString() const;
  // Runs SQL on a connection.
  static void Exec(TODBCConnection& connection, const std::string& sql);
  // The first column of the first row of a query on the connection, as
  // UTF-8 text ("NULL" for null), read with the plain ODBC calls.
  static std::string QueryText(TODBCConnection& connection, const std::string& sql);
  // The message of what the call raises, or "(no error)".
  static std::string ErrorOf(const std::function<void()>& call);

  std::string FServerDir;
  std::string FSchema;
  std::unique_ptr<TTempDir> FTemp;
};

}  // namespace vex::test
