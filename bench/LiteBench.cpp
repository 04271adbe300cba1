// The engine layer against a plain loop over the same SQLite library:
// 1,000,000 rows inserted through one prepared TSQLiteCommand with a
// parameter batch, then every row fetched into a TSQLiteRecordSet (FetchAll,
// the rows kept in its record storage), each beside the same work done by
// sqlite3_prepare_v2 / bind / step (the read loop copying each row's values
// out and keeping none). Then the same fetch of 1,000,000 rows of a number
// and a DATETIME column holding the engine's own date texts, which the layer
// turns into date values. Prints both times and their ratios, wall-clock and
// CPU (targets: insert within 1.3x, each fetch-all within 2.0x), and checks
// that both sides read the same last date. Best of three runs on a shared
// machine.
//
// The dated fetch ran at 2.3-2.5x while each date text was decoded into a
// new string and copied once more before it was read, and at 1.96-2.05x
// while each value still paid two or three locked engine calls, a field
// lookup and a SetNull call, and the general date parse. A block is now read
// under one hold of the connection's mutex, one sqlite3_column_value per
// value, with the fields worked out once a block, and the engine's own date
// and time texts read in one pass: 1.31-1.38x (two cores, loaded machine;
// 1.6x when page faults are slow). The rest is the record storage's fresh
// pages (the reserve of returned chunks, 32 MB, covers less than half of a
// million rows), the time-of-day division the general reading's value needs
// bit for bit, and laying out and linking each record.
//
// Where the time goes (perf with call graphs, Release): insert runs at
// about 1.1-1.35x; the rest over the plain loop is the per-row bind loop (the
// parameter's row value, its text copied once more) and the changed-row
// count (sqlite3_total_changes before and after each step). Read ran at
// 4.1-4.3x while the record storage paid per row: the serial table's growth
// (rehashing into fresh memory), and a page fault for every 4 KB of fresh
// record blocks (on this virtual machine a fault costs tens of microseconds,
// more than the rows it maps). Blocks now come from a pool of large chunks
// backed by large pages (chunks given back are kept for the next query), and
// the serial table is an array by serial in pages from the same pool: read
// runs at 1.6-1.8x of CPU time (best of three on a machine with a load of 11
// on 8 cores), the rest being the layer's extra column calls (the column type
// of every value to see a null, each call taking the connection's mutex) and
// laying out, null-flagging and linking each record. The column c is declared
// varchar(20): a TEXT column becomes a memo, and a blob object per value
// roughly doubles the read time.
#include <sqlite3.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "CodePages.h"
#include "LiteClasses.h"
#include "Startup.h"

namespace {

constexpr int kRows = 1000000;

// Wall-clock and this process's CPU seconds since a start; the CPU time
// leaves out the waits of a busy, shared machine.
struct TTimes {
  double Wall = 1e9;
  double Cpu = 1e9;
};

TTimes Min(const TTimes& a, const TTimes& b) {
  return {std::min(a.Wall, b.Wall), std::min(a.Cpu, b.Cpu)};
}

double CpuNow() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct TStart {
  std::chrono::steady_clock::time_point Wall = std::chrono::steady_clock::now();
  double Cpu = CpuNow();
};

TTimes Seconds(const TStart& start) {
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start.Wall).count(),
          CpuNow() - start.Cpu};
}

std::string RowText(int i) { return "row " + std::to_string(i); }

// The dated table: the engine's own texts of a second every 37 seconds.
constexpr const char* kMakeDates =
    "create table u(a integer, d datetime);"
    "insert into u with recursive n(i) as (select 0 union all select i + 1 from n where i < "
    "999999) select i, datetime(1600000000 + i * 37, 'unixepoch') from n";

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The plain loop: insert in one transaction, then read every row.
void PlainLoop(const std::string& path, TTimes& insert, TTimes& read, TTimes& dates,
               std::string& lastDate) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        db);
  Check(
      sqlite3_exec(db, "pragma synchronous = off; create table t(a integer, b real, c varchar(20))",
                   nullptr, nullptr, nullptr),
      db);
  TStart start;
  Check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "insert into t values(?, ?, ?)", -1, &stmt, nullptr), db);
  for (int i = 0; i < kRows; ++i) {
    const std::string text = RowText(i);
    sqlite3_reset(stmt);
    sqlite3_bind_int64(stmt, 1, i);
    sqlite3_bind_double(stmt, 2, i * 0.5);
    sqlite3_bind_text(stmt, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(stmt), db);
  }
  sqlite3_finalize(stmt);
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
  insert = Seconds(start);

  start = TStart();
  Check(sqlite3_prepare_v2(db, "select a, b, c from t", -1, &stmt, nullptr), db);
  int64_t sum = 0;
  std::string last;
  int rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sum += sqlite3_column_int64(stmt, 0) + static_cast<int64_t>(sqlite3_column_double(stmt, 1));
    last.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                static_cast<size_t>(sqlite3_column_bytes(stmt, 2)));
    ++rows;
  }
  sqlite3_finalize(stmt);
  read = Seconds(start);
  if (rows != kRows || sum == 0 || last.empty()) std::exit(1);

  Check(sqlite3_exec(db, kMakeDates, nullptr, nullptr, nullptr), db);
  start = TStart();
  Check(sqlite3_prepare_v2(db, "select a, d from u", -1, &stmt, nullptr), db);
  rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sum += sqlite3_column_int64(stmt, 0);
    lastDate.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                    static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
    ++rows;
  }
  sqlite3_finalize(stmt);
  dates = Seconds(start);
  if (rows != kRows) std::exit(1);
  sqlite3_close(db);
}

// Every row of sql fetched into rs, which keeps them (timed).
TTimes FetchAll(vex::TSQLiteConnection& connection, vex::TSQLiteRecordSet& rs, const char* sql) {
  using namespace vex;
  const TStart start;
  rs.SetConnection(&connection);
  rs.SetProp(prFetchRows, Variant(int32_t{1000}));
  rs.SetSQL(sql);
  rs.Open();
  rs.FetchAll();
  return Seconds(start);
}

void EngineLayer(const std::string& path, TTimes& insert, TTimes& read, TTimes& dates,
                 std::string& lastDate) {
  using namespace vex;
  TSQLiteConnection connection;
  connection.SetProp(prDatabase, StringToProp(path));
  connection.SetProp(prForceCreateDatabase, Variant(true));
  connection.SetProp(prStaticLibrary, Variant(true));
  connection.SetProp(prEncryptionAlgorithm, Variant(int32_t{leDefault}));
  connection.Connect("");
  connection.ExecCommand("pragma synchronous = off");
  connection.ExecCommand("create table t(a integer, b real, c varchar(20))");

  Variant a = VarArrayCreate({0, kRows - 1}, varVariant);
  Variant b = VarArrayCreate({0, kRows - 1}, varVariant);
  Variant c = VarArrayCreate({0, kRows - 1}, varVariant);
  for (int i = 0; i < kRows; ++i) {
    a.Item(i) = Variant(int32_t{i});
    b.Item(i) = Variant(i * 0.5);
    c.Item(i) = Variant(AnsiString(RowText(i)));
  }
  TStart start;
  TSQLiteCommand command;
  command.SetConnection(&connection);
  command.SetSQL("insert into t values(:a, :b, :c)");
  command.Params()[0]->SetDataType(dtInt32);
  command.Params()[1]->SetDataType(dtFloat);
  command.Params()[2]->SetDataType(dtAStr);
  command.Params()[0]->SetValue(a);
  command.Params()[1]->SetValue(b);
  command.Params()[2]->SetValue(c);
  command.Prepare();
  command.ExecuteBatch(kRows, 0);
  command.Unprepare();
  insert = Seconds(start);

  TSQLiteRecordSet rs;
  read = FetchAll(connection, rs, "select a, b, c from t");
  if (rs.RecordCount() != kRows) std::exit(1);
  rs.Close();

  connection.ExecCommand(kMakeDates);
  TSQLiteRecordSet dated;
  dates = FetchAll(connection, dated, "select a, d from u");
  if (dated.RecordCount() != kRows) std::exit(1);
  // The last row's date, in the engine's own form (not timed).
  TDataHelper row(&dated);
  row.AllocBuffer();
  dated.SetToBegin();
  TDateTime last = 0;
  while (row.NextRecord()) last = row.GetFieldValue(2).ToDateTime();
  lastDate = FormatDateTime("yyyy-mm-dd hh:nn:ss", last);
  dated.Close();
}

}  // namespace

int main() {
  vex::StartupUnits();
  char dir[] = "/tmp/litebenchXXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string plainPath = std::string(dir) + "/plain.db";
  const std::string layerPath = std::string(dir) + "/layer.db";
  // The best of three runs of each: the machine is shared.
  TTimes plainInsert, plainRead, plainDates, layerInsert, layerRead, layerDates;
  std::string plainLast, layerLast;
  for (int run = 0; run < 3; ++run) {
    TTimes insert, read, dates;
    PlainLoop(plainPath, insert, read, dates, plainLast);
    plainInsert = Min(plainInsert, insert);
    plainRead = Min(plainRead, read);
    plainDates = Min(plainDates, dates);
    EngineLayer(layerPath, insert, read, dates, layerLast);
    layerInsert = Min(layerInsert, insert);
    layerRead = Min(layerRead, read);
    layerDates = Min(layerDates, dates);
    if (plainLast != layerLast) {
      std::fprintf(stderr, "the last dates differ: %s against %s\n", layerLast.c_str(),
                   plainLast.c_str());
      return 1;
    }
    std::remove(plainPath.c_str());
    std::remove(layerPath.c_str());
  }
  std::printf("rows: %d\n", kRows);
  const auto line = [](const char* what, const TTimes& layer, const TTimes& plain, double target) {
    std::printf(
        "%-7s layer %.3f s (cpu %.3f s), plain loop %.3f s (cpu %.3f s), ratio %.2f (cpu %.2f; "
        "target %.2f)\n",
        what, layer.Wall, layer.Cpu, plain.Wall, plain.Cpu, layer.Wall / plain.Wall,
        layer.Cpu / plain.Cpu, target);
  };
  line("insert:", layerInsert, plainInsert, 1.3);
  line("fetch:", layerRead, plainRead, 2.0);
  line("dates:", layerDates, plainDates, 2.0);
  std::remove(plainPath.c_str());
  std::remove(layerPath.c_str());
  rmdir(dir);
  vex::ShutdownUnits();
  return 0;
}
