// An ODBC data source through TVexConnection on the ODBC provider: a
// parameterised statement, a dataset edit posted back to the source, and a
// transaction rolled back.
//
//   odbc_source "DSN=name"  or  odbc_source "DRIVER=SQLite3;Database=/tmp/x.db"
//   (the data source needs no login; a table "readings" is created in it)
#include <cstdio>
#include <exception>
#include <string>

#include "Startup.h"
#include "Vex.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) throw vex::Exception(std::string("unexpected result: ") + what);
}

int Count(vex::TVexConnection& connection) {
  auto query = vex::Construct<vex::TVexQuery>(nullptr);
  query->SetConnection(&connection);
  query->SQL().SetText("SELECT COUNT(*) AS n FROM readings");
  query->Open();
  return query->FieldByName("n")->AsInteger();
}

void Run(const std::string& source) {
  auto connection = vex::Construct<vex::TVexConnection>(nullptr);
  connection->SetProviderName("ODBC");
  connection->SetLoginPrompt(false);
  // A data source name, or a whole ODBC connection string.
  connection->SetServerName(source);
  connection->Connect();

  connection->ExecSQL(
      "CREATE TABLE readings (id integer primary key, station varchar(20), "
      "value double precision)");
  for (int id = 1; id <= 3; ++id)
    connection->ExecSQL("INSERT INTO readings (id, station, value) VALUES (:id, :station, :value)",
                        {vex::Variant(id), vex::Variant("north"), vex::Variant(id * 1.5)});

  // A dataset edit: the provider's updater writes the changed row back.
  auto query = vex::Construct<vex::TVexQuery>(nullptr);
  query->SetConnection(connection.get());
  query->SQL().SetText("SELECT readings.* FROM readings WHERE value > :least ORDER BY id");
  query->ParamByName("least")->SetAsFloat(2.0);
  query->Open();
  Check(query->RecordCount() == 2, "two readings above 2.0");
  query->Edit();
  query->FieldByName("station")->SetAsString("south");
  query->Post();
  query->Close();

  // A transaction rolled back leaves the table as it was.
  connection->StartTransaction();
  connection->ExecSQL("DELETE FROM readings");
  Check(Count(*connection) == 0, "no rows inside the transaction");
  connection->Rollback();
  Check(Count(*connection) == 3, "three rows after the rollback");

  query->SQL().SetText("SELECT station FROM readings WHERE id = :id");
  query->ParamByName("id")->SetAsInteger(2);
  query->Open();
  Check(query->FieldByName("station")->AsString() == "south", "the posted edit");
  query->Close();

  connection->ExecSQL("DROP TABLE readings");
  connection->Disconnect();
  std::printf("odbc_source: ok\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: odbc_source CONNECTION-STRING\n");
    return 2;
  }
  vex::StartupUnits();
  int status = 0;
  try {
    Run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "odbc_source: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}
