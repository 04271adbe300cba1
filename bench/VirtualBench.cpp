// The virtual-table module against a native table of the same engine:
// 1,000,000 rows scanned with a filter, and 100,000 rows inserted, through
// the module over the vector test source and through a native in-memory
// table with the same rows. Prints both times and their ratios (targets: the
// filtered scan within 3x, inserts within 2x). Best of three runs on a
// shared machine. On the development machine: scan about 2.5x (the column values
// are copied out of the source as variants), inserts about 1.8x.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CRVirtualQuery.h"
#include "Startup.h"
// The vector data source of the tests, compiled into this program (the
// benchmark folder builds one program per file).
#include "../tests/support/VectorVirtualData.cpp"

namespace {

constexpr int kScanRows = 1000000;
constexpr int kInsertRows = 100000;
constexpr const char* kScanSQL = "select ID, N, S from %s where N >= 250000 and N < 750000";

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

std::string Sql(const char* pattern, const char* table) {
  std::string sql = pattern;
  sql.replace(sql.find("%s"), 2, table);
  return sql;
}

// Steps the query to its end; the number of rows.
int Scan(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db);
  int rows = 0;
  int64_t sum = 0;
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    sum += sqlite3_column_int64(stmt, 1);
    sqlite3_column_text(stmt, 2);
    ++rows;
  }
  Check(rc, db);
  sqlite3_finalize(stmt);
  return sum > 0 ? rows : 0;
}

// Inserts kInsertRows rows through one prepared statement in a transaction.
void Insert(sqlite3* db, const char* table, int firstId) {
  sqlite3_stmt* stmt = nullptr;
  std::string sql = Sql("insert into %s values (?, ?, ?)", table);
  Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db);
  Check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db);
  for (int i = 0; i < kInsertRows; ++i) {
    std::string text = "row " + std::to_string(i);
    sqlite3_bind_int(stmt, 1, firstId + i);
    sqlite3_bind_int(stmt, 2, i);
    sqlite3_bind_text(stmt, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(stmt), db);
    sqlite3_reset(stmt);
  }
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
  sqlite3_finalize(stmt);
}

std::unique_ptr<vex::TCRVirtualConnection> VirtualConnection() {
  using namespace vex;
  auto connection = std::make_unique<TCRVirtualConnection>();
  auto data = std::make_unique<test::TVectorVirtualData>(std::vector<test::TVectorColumn>{
      {"ID", dtInt32, 0, 0, true, true}, {"N", dtInt32}, {"S", dtAStr, 20}});
  for (int i = 1; i <= kScanRows; ++i)
    data->AddRow({Variant(i), Variant(i), Variant(AnsiString("row " + std::to_string(i)))});
  connection->RegisterVirtualData("", "v", std::move(data));
  auto target = std::make_unique<test::TVectorVirtualData>(std::vector<test::TVectorColumn>{
      {"ID", dtInt32, 0, 0, true, true}, {"N", dtInt32}, {"S", dtAStr, 20}});
  target->SetLogChanges(false);
  connection->RegisterVirtualData("", "w", std::move(target));
  connection->Connect("");
  TCRVirtualCommand command;
  command.SetConnection(connection.get());
  command.SetSQL("select 1");
  command.CreateTables();
  return connection;
}

}  // namespace

int main() {
  vex::StartupUnits();
  double scanNative = 1e9, scanVirtual = 1e9, insertNative = 1e9, insertVirtual = 1e9;
  {
    auto connection = VirtualConnection();
    sqlite3* db = connection->Handle();
    Check(sqlite3_exec(db,
                       "create table n(ID integer, N integer, S text); create table m(ID "
                       "integer, N integer, S text)",
                       nullptr, nullptr, nullptr),
          db);
    Check(sqlite3_exec(db, "insert into n select ID, N, S from v", nullptr, nullptr, nullptr), db);
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      int a = Scan(db, Sql(kScanSQL, "n"));
      scanNative = std::min(scanNative, Seconds(start));
      start = std::chrono::steady_clock::now();
      int b = Scan(db, Sql(kScanSQL, "v"));
      scanVirtual = std::min(scanVirtual, Seconds(start));
      if (a != b || a != kScanRows / 2) {
        std::fprintf(stderr, "scan rows differ: %d native, %d virtual\n", a, b);
        return 1;
      }
      start = std::chrono::steady_clock::now();
      Insert(db, "m", run * kInsertRows);
      insertNative = std::min(insertNative, Seconds(start));
      start = std::chrono::steady_clock::now();
      Insert(db, "w", run * kInsertRows);
      insertVirtual = std::min(insertVirtual, Seconds(start));
    }
  }
  std::printf("scan+filter %d rows: native %.3f s, virtual %.3f s, ratio %.2f (target 3)\n",
              kScanRows, scanNative, scanVirtual, scanVirtual / scanNative);
  std::printf("insert %d rows:      native %.3f s, virtual %.3f s, ratio %.2f (target 2)\n",
              kInsertRows, insertNative, insertVirtual, insertVirtual / insertNative);
  vex::ShutdownUnits();
  return 0;
}
