// TDALoader over TODBCLoader on the SQLite ODBC driver against the sqlite3
// command's CSV import: 1,000,000 rows of an integer, a real, a text and a
// timestamp column into a fresh table, each inside one transaction (the
// loader between StartTransaction and Commit of its connection, the import
// as sqlite3 ".import --csv" runs it). The rows are the same: the CSV file
// holds the values the loader is given. Prints both wall-clock times and
// their ratio (target: within 2x). Best of three, the two taking turns.
//
// A third figure shows the floor of the driver: a plain loop of SQLExecute
// over one prepared INSERT with its four parameters bound once, in one
// transaction, through the same driver manager and driver.
//
// Figures (Release, best of three on a shared, busy machine): loader
// 4.5-4.9 s, sqlite3 .import 1.0-1.3 s, plain loop 3.6-3.9 s; ratio to
// .import 3.6-4.3, loader to plain loop 1.25. The 2x target is out of reach
// through this driver: its own plain loop is already 2.9-3.5x the import
// (and binding arrays of 1,000 rows, SQL_ATTR_PARAMSET_SIZE, gains under
// 10%). The driver re-parses and re-binds each execution (sqlite3Parser and
// text conversions lead its profile); the loader's own share, the 25% over
// the plain loop, is the component's per-value calls, the variants and the
// provider command's conversions of each parameter (the timestamps'
// date-time decoding among them).
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CodePages.h"
#include "ODBCClasses.h"
#include "OdbcBenchSupport.h"
#include "Startup.h"
#include "SysUtils.h"

namespace {

using namespace vex;

constexpr int kRows = 1000000;
const char* const kCreate = "create table t (i integer, d real, v varchar(24), ts timestamp)";

void Fail(const std::string& what) {
  std::fprintf(stderr, "LoaderBench: %s\n", what.c_str());
  std::exit(1);
}

// Row n: n, n / 4, "row <n>", 2020-09-13 12:26:40 plus n seconds.
constexpr int64_t kBaseSeconds = 1600000000;  // 2020-09-13 12:26:40 UTC

std::string TimeStampText(int n) {
  const time_t seconds = static_cast<time_t>(kBaseSeconds + n);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

TDateTime TimeStampValue(int n) {
  // Days since 1899-12-30: the Unix epoch is day 25569.
  return 25569.0 + static_cast<double>(kBaseSeconds + n) / 86400.0;
}

void WriteCsv(const std::string& path) {
  FILE* csv = std::fopen(path.c_str(), "wb");
  if (!csv) Fail("cannot write " + path);
  for (int n = 1; n <= kRows; ++n)
    std::fprintf(csv, "%d,%.2f,row %d,%s\n", n, n / 4.0, n, TimeStampText(n).c_str());
  if (std::fclose(csv) != 0) Fail("cannot write " + path);
}

double SqliteImport(const std::string& dir) {
  const std::string db = dir + "/import.db";
  std::remove(db.c_str());
  if (std::system(("sqlite3 " + db + " '" + kCreate + "'").c_str()) != 0)
    Fail("sqlite3 cannot create the table");
  const auto start = std::chrono::steady_clock::now();
  if (std::system(("sqlite3 " + db + " '.import --csv " + dir + "/rows.csv t'").c_str()) != 0)
    Fail("sqlite3 .import failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double LoaderLoad(const std::string& dir) {
  const std::string db = dir + "/loader.db";
  std::remove(db.c_str());
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("ODBC");
  connection->SetServerName("DRIVER=SQLite3;Database=" + db);
  connection->Connect();
  connection->ExecSQL(kCreate);
  auto loader = Construct<bench::TBenchLoader>(nullptr);
  loader->SetConnection(connection.get());
  loader->SetTableName("t");
  loader->SetOnGetColumnData(
      [](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
        if (row > kRows) {
          isEOF = true;
          return;
        }
        switch (column->Index()) {
          case 0:
            value = Variant(row);
            break;
          case 1:
            value = Variant(row / 4.0);
            break;
          case 2:
            value = Variant("row " + std::to_string(row));
            break;
          default:
            value = Variant::FromDateTime(TimeStampValue(row));
        }
      });
  const auto start = std::chrono::steady_clock::now();
  connection->StartTransaction();
  loader->Load();
  connection->Commit();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  connection->Disconnect();
  return seconds;
}

double PlainLoop(const std::string& dir) {
  const std::string db = dir + "/plain.db";
  std::remove(db.c_str());
  TODBCConnection connection;
  connection.SetServer("DRIVER=SQLite3;Database=" + db);
  connection.Connect("");
  connection.ExecSQL(kCreate);
  TODBCCliAPI& cli = connection.Cli();
  const auto start = std::chrono::steady_clock::now();
  connection.Check(cli.SQLSetConnectAttrInt(connection.SQLHDbc(), SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  SQLHANDLE stmt = nullptr;
  connection.Check(cli.SQLAllocHandle(SQL_HANDLE_STMT, connection.SQLHDbc(), &stmt));
  std::u16string sql = Utf8ToUtf16("INSERT INTO t(i,d,v,ts) VALUES (?,?,?,?)");
  if (!SQL_SUCCEEDED(cli.SQLPrepare(stmt, sql.data(), static_cast<SQLINTEGER>(sql.size()))))
    Fail("plain loop: prepare failed");
  SQLINTEGER i = 0;
  double d = 0;
  char16_t v[32] = {0};
  SQL_TIMESTAMP_STRUCT ts{};
  SQLLEN fixed = 0, text = SQL_NTS;
  cli.SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, &fixed);
  cli.SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &d, 0, &fixed);
  cli.SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 24, 0, v, sizeof(v),
                       &text);
  cli.SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                       &ts, 0, &fixed);
  for (int n = 1; n <= kRows; ++n) {
    i = n;
    d = n / 4.0;
    const std::u16string value = Utf8ToUtf16("row " + std::to_string(n));
    std::copy(value.begin(), value.end(), v);
    v[value.size()] = 0;
    const time_t seconds = static_cast<time_t>(kBaseSeconds + n);
    tm parts{};
    gmtime_r(&seconds, &parts);
    ts = {static_cast<SQLSMALLINT>(parts.tm_year + 1900),
          static_cast<SQLUSMALLINT>(parts.tm_mon + 1),
          static_cast<SQLUSMALLINT>(parts.tm_mday),
          static_cast<SQLUSMALLINT>(parts.tm_hour),
          static_cast<SQLUSMALLINT>(parts.tm_min),
          static_cast<SQLUSMALLINT>(parts.tm_sec),
          0};
    if (!SQL_SUCCEEDED(cli.SQLExecute(stmt))) Fail("plain loop: execute failed");
  }
  connection.Check(cli.SQLEndTran(SQL_HANDLE_DBC, connection.SQLHDbc(), SQL_COMMIT));
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cli.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  connection.Disconnect();
  return elapsed;
}

std::string SqliteAnswer(const std::string& db, const std::string& sql) {
  std::string out;
  if (FILE* p = popen(("sqlite3 " + db + " \"" + sql + "\"").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), p)) out += buffer;
    pclose(p);
  }
  return out;
}

}  // namespace

int main() {
  StartupUnits();
  char pattern[] = "/tmp/vex-loader-bench.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) Fail("no temporary folder");
  const std::string dir = made;
  WriteCsv(dir + "/rows.csv");

  double loader = 1e9, import = 1e9, plain = 1e9;
  for (int i = 0; i < 3; ++i) {
    loader = std::min(loader, LoaderLoad(dir));
    import = std::min(import, SqliteImport(dir));
    plain = std::min(plain, PlainLoop(dir));
  }
  // Both tables hold the same rows.
  const std::string check =
      "select count(*), sum(i), sum(d), count(distinct v), "
      "min(substr(ts, 1, 19)), max(substr(ts, 1, 19)), sum(substr(ts, 18, 2)) from t";
  const std::string ours = SqliteAnswer(dir + "/loader.db", check);
  const std::string peer = SqliteAnswer(dir + "/import.db", check);
  const std::string floor = SqliteAnswer(dir + "/plain.db", check);
  std::printf("%d rows (integer, real, text, timestamp), one transaction each, best of three\n",
              kRows);
  std::printf("  TDALoader over TODBCLoader (SQLite ODBC driver)  %.3f s\n", loader);
  std::printf("  sqlite3 .import --csv                            %.3f s\n", import);
  std::printf("  plain SQLExecute loop (same driver)              %.3f s\n", plain);
  std::printf(
      "  ratio to sqlite3 .import %.2f (target 2.00); plain loop to .import %.2f; "
      "loader to plain loop %.2f\n",
      loader / import, plain / import, loader / plain);
  if (ours != peer || floor != peer)
    std::printf("  the tables differ:\n    loader: %s    import: %s    plain:  %s", ours.c_str(),
                peer.c_str(), floor.c_str());
  std::system(("rm -rf " + dir).c_str());
  ShutdownUnits();
  return 0;
}
