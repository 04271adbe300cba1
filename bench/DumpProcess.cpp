// One dump operation as a whole process, to be timed from outside beside the
// sqlite3 command doing the same (bench/dump_vs_sqlite3.sh):
//
//   DumpProcess backup <database> <table> <file>
//       TCustomODBCDump.BackupToFile of one table through the SQLite ODBC
//       driver, against: sqlite3 <database> '.dump <table>' > <file>
//   DumpProcess restore <database> <file>
//       TCustomODBCDump.RestoreFromFile into a database that holds the empty
//       table, inside one transaction, against: sqlite3 <database> < <file>
//
// Start-up, connection and shut-down are part of the figure, as they are of
// the command's.
#include <cstdio>
#include <string>

#include "DADump.h"
#include "ODBCServices.h"
#include "Startup.h"
#include "Vex.h"

namespace {

using namespace vex;

std::unique_ptr<TVexConnection> Connect(const std::string& db) {
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("ODBC");
  connection->SetServerName("DRIVER=SQLite3;Database=" + db);
  connection->Connect();
  return connection;
}

int Usage() {
  std::fprintf(stderr,
               "usage: DumpProcess backup <database> <table> <file>\n"
               "       DumpProcess restore <database> <file>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string operation = argv[1];
  if (!((operation == "backup" && argc == 5) || (operation == "restore" && argc == 4)))
    return Usage();
  StartupUnits();
  int status = 0;
  try {
    auto connection = Connect(argv[2]);
    auto dump = Construct<TCustomODBCDump>(nullptr);
    dump->SetConnection(connection.get());
    if (operation == "backup") {
      dump->SetTableNames(argv[3]);
      dump->BackupToFile(argv[4]);
    } else {
      connection->StartTransaction();
      dump->RestoreFromFile(argv[3]);
      connection->Commit();
    }
    dump.reset();
    connection->Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DumpProcess: %s\n", e.what());
    status = 1;
  }
  ShutdownUnits();
  return status;
}
