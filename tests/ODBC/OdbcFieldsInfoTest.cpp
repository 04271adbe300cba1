// The origin and defaults of the fields of a select list on both drivers,
// read from the driver's catalogue: a "SELECT *" dataset that edits its
// table, the columns' defaults and the tables of a join's fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBAccess.h"
#include "ODBCVexProvider.h"
#include "OdbcTestSupport.h"
#include "Vex.h"

namespace vex::test {
namespace {

class OdbcFieldsInfo : public OdbcTest {
 protected:
  std::unique_ptr<TVexConnection> VexConnection(bool pg) {
    auto connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("ODBC");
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

  std::unique_ptr<TVexQuery> DataSet(TVexConnection* connection, const std::string& sql) {
    auto dataSet = Construct<TVexQuery>(nullptr);
    dataSet->SetConnection(connection);
    dataSet->SQL().SetText(sql);
    return dataSet;
  }

  std::string Oracle(bool pg, const std::string& sql) { return pg ? Psql(sql) : Sqlite(sql); }
};

TEST_F(OdbcFieldsInfo, SelectStarEditsItsTable) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = VexConnection(pg);
    connection->ExecSQL("CREATE TABLE s (id integer primary key, a varchar(10), b integer)");
    connection->ExecSQL("INSERT INTO s VALUES (1, 'x', 1)");
    connection->ExecSQL("INSERT INTO s VALUES (2, 'y', 2)");
    auto dataSet = DataSet(connection.get(), "SELECT * FROM s ORDER BY id");
    dataSet->SpecificOptions().Add("ExtendedFieldsInfo=True");
    dataSet->Open();
    ASSERT_TRUE(dataSet->CanModify());
    for (const char* name : {"id", "a", "b"}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(dataSet->FieldByName(name)->ReadOnly());
    }
    dataSet->Edit();
    dataSet->FieldByName("a")->SetAsString("z");
    dataSet->Post();
    dataSet->Append();
    dataSet->FieldByName("id")->SetAsInteger(3);
    dataSet->FieldByName("a")->SetAsString("w");
    dataSet->Post();
    dataSet->First();
    dataSet->Next();
    ASSERT_EQ(dataSet->FieldByName("id")->AsInteger(), 2);
    dataSet->Delete();
    EXPECT_EQ(Oracle(pg, "SELECT id, a, b FROM s ORDER BY id"), "1|z|1\n3|w|");
    dataSet->Close();
    connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
