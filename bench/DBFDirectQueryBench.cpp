// Queries through the DBF provider's Direct road against GDAL's SQLite
// dialect over the same file and a native SQLite table with the same rows:
// a dBase IV table of 1,000,000 rows (N numeric, NAME char with an MDX tag),
// a full scan with a filter on N and a point lookup on the tagged NAME.
// Prints each time and the ratios (targets: the scan within 3x of the native
// table and faster than GDAL's dialect; the lookup under 1 ms). GDAL is run
// as its command (ogrinfo), so its times include the process start.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CRAccess_MetaData.h"
#include "DBFDBase.h"
#include "Startup.h"
#include "Vex.h"

namespace {

constexpr int kRows = 1000000;
constexpr const char* kScanWhere = "N >= 250000 and N < 750000";
constexpr const char* kLookupWhere = "NAME = 'K00010'";

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%05d", i % 100000);
  return text;
}

vex::TColumnInfo Col(const char* name, const char* type, int length, int scale) {
  vex::TColumnInfo c;
  c.Name = name;
  c.DataType = type;
  c.Length = length;
  c.Scale = scale;
  return c;
}

// The table file with its production index on NAME, written by the table layer.
void MakeTable(const std::string& folder) {
  vex::TTableMembers members;
  members.Columns = {Col("N", "NUMERIC", 10, 0), Col("NAME", "CHAR", 10, -1)};
  vex::TConstraintInfo key;
  key.ConstraintType = vex::ctPrimaryKey;
  key.Name = "NAME";
  key.ColumnInfo.push_back({1, false});
  members.Constraints.push_back(key);
  vex::TDBFDBaseV(folder, "t", vex::dpDefault, vex::cmExclusive, vex::ikNative)
      .CreateTable(folder, "t", members);
  vex::TDBFDBaseV table(folder, "t", vex::dpDefault, vex::cmExclusive, vex::ikNative);
  table.Open();
  for (int i = 0; i < kRows; ++i) {
    std::vector<vex::TVirtualValue> row = {vex::VirtualInteger(i), vex::VirtualAnsiString(Name(i))};
    table.InsertRecord(row);
  }
}

// Best of three runs of a count query through the Direct road.
double Ours(vex::TCRConnection& connection, const std::string& where, int& count) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto records = connection.OpenRecordSet("select count(*) from t where " + where);
    vex::TDataHelper row(records.get());
    row.AllocBuffer();
    row.NextRecord();
    count = row.GetFieldValue(1).ToInt32();
    best = std::min(best, Seconds(start));
  }
  return best;
}

double Gdal(const std::string& folder, const std::string& where, int& count) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const std::string command =
        "ogrinfo -ro -q -dialect SQLite -sql \"select count(*) from t where " + where + "\" " +
        folder + "/t.dbf";
    const auto start = std::chrono::steady_clock::now();
    FILE* p = popen(command.c_str(), "r");
    char line[256];
    count = -1;
    while (p && std::fgets(line, sizeof line, p)) {
      const char* at = std::strstr(line, "(Integer) = ");
      if (at) count = std::atoi(at + 12);
    }
    if (p) pclose(p);
    best = std::min(best, Seconds(start));
  }
  return best;
}

double Native(sqlite3* db, const std::string& where, int& count) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ("select count(*) from t where " + where).c_str(), -1, &stmt, nullptr);
    sqlite3_step(stmt);
    count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    best = std::min(best, Seconds(start));
  }
  return best;
}

sqlite3* NativeTable() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "create table t (N numeric, NAME text); create index tn on t(NAME)", nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &stmt, nullptr);
  for (int i = 0; i < kRows; ++i) {
    const std::string name = Name(i);
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace

int main() {
  vex::StartupUnits();
  char folder[] = "/tmp/vex-dbf-query-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  MakeTable(folder);
  sqlite3* native = NativeTable();
  {
    auto connection = vex::Construct<vex::TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("DBF");
    connection->SpecificOptions().Add("Direct=True");
    connection->SpecificOptions().Add("DBFFormat=dfdBaseIV");
    connection->SetDatabase(folder);
    connection->Connect();
    vex::TCRConnection& dbf = *connection->IConnection();
    int ourCount = 0, gdalCount = 0, nativeCount = 0;
    std::printf("DBF Direct road, dBase IV table of %d rows with an MDX tag on NAME\n", kRows);
    const double ourScan = Ours(dbf, kScanWhere, ourCount);
    const double gdalScan = Gdal(folder, kScanWhere, gdalCount);
    const double nativeScan = Native(native, kScanWhere, nativeCount);
    std::printf(
        "  scan   (%s): ours %.3f s (%d rows), GDAL SQLite dialect %.3f s (%d),"
        " native %.3f s (%d)\n",
        kScanWhere, ourScan, ourCount, gdalScan, gdalCount, nativeScan, nativeCount);
    std::printf("         ours / native %.2fx (target <= 3x), ours / GDAL %.2fx (target < 1x)\n",
                ourScan / nativeScan, ourScan / gdalScan);
    const double ourLookup = Ours(dbf, kLookupWhere, ourCount);
    const double gdalLookup = Gdal(folder, kLookupWhere, gdalCount);
    const double nativeLookup = Native(native, kLookupWhere, nativeCount);
    std::printf("  lookup (%s): ours %.3f ms (%d rows), GDAL %.1f ms (%d), native %.3f ms (%d)\n",
                kLookupWhere, ourLookup * 1e3, ourCount, gdalLookup * 1e3, gdalCount,
                nativeLookup * 1e3, nativeCount);
    std::printf("         ours %.3f ms (target < 1 ms), ours / GDAL %.3fx\n", ourLookup * 1e3,
                ourLookup / gdalLookup);
    connection->Disconnect();
  }
  sqlite3_close(native);
  std::system(("rm -rf " + std::string(folder)).c_str());
  vex::ShutdownUnits();
  return 0;
}
