// The SQL command component over the engine layer: a connection component
// whose provider classes are the engine's runs statements, parameters and
// parameter arrays through TCustomDASQL; the sqlite3 command reads back.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteClasses.h"
#include "LiteTestSupport.h"

namespace vex {
namespace {

// Runs statements through the component layer against a real SQLite file and checks the outcome
// from outside. The connection subclass names the engine's classes and passes the file path and
// options down as properties. Nothing connects explicitly: the statements themselves bring the
// connection up, so the path is set beforehand. Each test then disconnects and reads the file with
// a separate sqlite3 process.
class TLiteDATransaction : public TDATransaction {
 public:
  using TDATransaction::TDATransaction;

 protected:
  TCRTransactionClass GetITransactionClass() override { return &TSQLiteTransaction::StaticClass(); }
};

// A connection component bound to the engine classes (the role a provider
// object plays in the front end).
class TLiteDAConnection : public TCustomDAConnection {
 public:
  using TCustomDAConnection::TCustomDAConnection;
  std::string Database;

  TCRConnectionClass GetIConnectionClass() override { return &TSQLiteConnection::StaticClass(); }
  TCRCommandClass GetICommandClass() override { return &TSQLiteCommand::StaticClass(); }
  TCRTransactionClass GetITransactionClass() override { return &TSQLiteTransaction::StaticClass(); }

 protected:
  std::unique_ptr<TDATransaction> CreateTransaction() override {
    return Construct<TLiteDATransaction>(nullptr);
  }
  void FillConnectionProps(TCRConnection& connection) override {
    TCustomDAConnection::FillConnectionProps(connection);
    connection.SetProp(prDatabase, StringToProp(Database));
    // The temporary folder starts without test.db, so the first connect has to create it.
    connection.SetProp(prForceCreateDatabase, Variant(true));
    connection.SetProp(prStaticLibrary, Variant(true));
  }
};

class LiteSQLComponentTest : public testing::Test {
 protected:
  void SetUp() override {
    connection = Construct<TLiteDAConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->Database = dir.File("test.db");
  }
  // The SQL goes inside double quotes on a command line, so it must not hold a double quote
  // itself. A nonzero exit status fails the test, yet the output is still returned.
  std::string Oracle(const std::string& sql) {
    int status = 0;
    const std::string out =
        test::RunCommand("sqlite3 '" + dir.File("test.db") + "' \"" + sql + "\"", &status);
    EXPECT_EQ(status, 0) << sql;
    return out;
  }

  // Declared before the connection, so it is destroyed after it and the folder outlives the open
  // file.
  test::TTempDir dir;
  std::unique_ptr<TLiteDAConnection> connection;
};

TEST_F(LiteSQLComponentTest, ExecSQLWithParametersReachesTheDatabase) {
  connection->ExecSQL("create table t (a integer, b text)");
  connection->ExecSQL("insert into t values (:a, :b)", {Variant(1), Variant("O'Brien: {x} & y")});
  // The colon stands inside a quoted literal and must stay text, not become a parameter.
  connection->ExecSQL("insert into t values (2, 'a:b')");
  EXPECT_EQ(connection->ConnectCount(), 0);
  connection->Disconnect();
  EXPECT_EQ(Oracle("select a, b from t order by a"), "1|O'Brien: {x} & y\n2|a:b\n");
}

TEST_F(LiteSQLComponentTest, ParameterArraysRunAsOneBatch) {
  connection->ExecSQL("create table t (a integer)");
  TCustomDASQL* sql = connection->SQL();
  sql->SQL().SetText("insert into t values (:a)");
  ASSERT_EQ(sql->ParamCount(), 1);
  TDAParam* a = sql->Params()[0];
  // One element per iteration: three values give three rows, and RowsAffected is their total of 3.
  a->SetValue(VarArrayOf({Variant(10), Variant(20), Variant(30)}));
  sql->Execute(3, 0);
  EXPECT_EQ(sql->RowsAffected(), 3);
  connection->Disconnect();
  EXPECT_EQ(Oracle("select group_concat(a) from t"), "10,20,30\n");
}

}  // namespace
}  // namespace vex
