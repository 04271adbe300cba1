// TODBCRecordSet against a plain loop of SQLBindCol and SQLFetch over the
// same connection: 200,000 rows of an integer, a double, a varchar and a
// timestamp column, on the SQLite ODBC driver and on psqlODBC with a
// PostgreSQL server of its own (scripts/pg-test-server.sh). The record set
// fetches in blocks of 25 and 500 rows and row by row; the plain loop binds
// an array of row structures with the same row array size. Prints both times
// and their ratio (target for block fetch: within 1.25x). Best of three.
//
// Figures (Release, two runs on a shared machine): psqlODBC 1.22-1.23x in
// blocks of 25, 1.13-1.37x in blocks of 500, 1.52-1.58x row by row; SQLite
// driver 1.60-1.84x, 1.40-1.53x and 1.60-1.79x.
// Where the time goes (perf, DWARF call graphs): about two thirds of the
// record set's time is the driver's own execute and SQLFetch, the same work
// as the plain loop's. The rest is the record storage the plain loop does
// not have: converting each value into its record (ReadFetchedValue, about
// 7%: the SQLite driver's varchar is an ANSI field, so UTF-16 to code page
// text through a Variant, and the time stamp encoded through a Variant),
// allocating, initialising, linking and registering 200,000 records and
// freeing them at close (about 15%), and rebinding every column for each row
// when fetching row by row. psqlODBC's varchar is a UTF-16 field bound
// straight into the records, hence its smaller ratio.
#include <sqlext.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CodePages.h"
#include "ODBCClasses.h"
#include "Startup.h"

namespace {

using namespace vex;

constexpr int kRows = 200000;
const char* const kQuery = "select i, d, v, ts from t order by i";

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Fail(const char* what) {
  std::fprintf(stderr, "OdbcBench: %s\n", what);
  std::exit(1);
}

// One row of the plain loop's row-wise bound array.
struct TPlainRow {
  int32_t I;
  SQLLEN IInd;
  double D;
  SQLLEN DInd;
  char16_t V[21];
  SQLLEN VInd;
  SQL_TIMESTAMP_STRUCT Ts;
  SQLLEN TsInd;
};

// Every row through SQLBindCol and SQLFetch with arraySize rows per fetch.
double PlainLoop(TODBCConnection& connection, int arraySize) {
  TODBCCliAPI& cli = connection.Cli();
  auto start = std::chrono::steady_clock::now();
  SQLHANDLE stmt = nullptr;
  connection.Check(cli.SQLAllocHandle(SQL_HANDLE_STMT, connection.SQLHDbc(), &stmt));
  std::u16string sql = Utf8ToUtf16(kQuery);
  if (IsODBCError(cli.SQLExecDirect(stmt, sql.data(), static_cast<SQLINTEGER>(sql.size()))))
    Fail("plain loop: execute failed");
  std::vector<TPlainRow> rows(static_cast<size_t>(arraySize));
  SQLULEN fetched = 0;
  cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_BIND_TYPE,
                        reinterpret_cast<SQLPOINTER>(sizeof(TPlainRow)), 0);
  cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(arraySize)), 0);
  cli.SQLSetStmtAttrPtr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  TPlainRow& r = rows[0];
  cli.SQLBindCol(stmt, 1, SQL_C_SLONG, &r.I, 0, &r.IInd);
  cli.SQLBindCol(stmt, 2, SQL_C_DOUBLE, &r.D, 0, &r.DInd);
  cli.SQLBindCol(stmt, 3, SQL_C_WCHAR, r.V, sizeof(r.V), &r.VInd);
  cli.SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, &r.Ts, 0, &r.TsInd);
  int64_t total = 0, sum = 0;
  for (;;) {
    const SQLRETURN rc = cli.SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (IsODBCError(rc)) Fail("plain loop: fetch failed");
    for (SQLULEN k = 0; k < fetched; ++k) sum += rows[k].I + rows[k].Ts.day;
    total += static_cast<int64_t>(fetched);
  }
  cli.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  const double seconds = Seconds(start);
  if (total != kRows || sum == 0) Fail("plain loop: wrong row count");
  return seconds;
}

// Every row through the record set with fetchRows rows per block.
double RecordSet(TODBCConnection& connection, int fetchRows) {
  auto start = std::chrono::steady_clock::now();
  TODBCRecordSet recordSet;
  recordSet.SetConnection(&connection);
  recordSet.SetSQL(kQuery);
  connection.InitRecordSetProp(&recordSet);
  recordSet.SetProp(prFetchRows, Variant(fetchRows));
  recordSet.Open();
  if (fetchRows > 1 && !recordSet.FetchedByBlock()) Fail("record set: no block fetch");
  const int count = recordSet.RecordCount();
  recordSet.Close();
  const double seconds = Seconds(start);
  if (count != kRows) Fail("record set: wrong row count");
  return seconds;
}

template <typename F>
double Best(F run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, run());
  return best;
}

void Measure(const char* driver, TODBCConnection& connection) {
  std::printf("%s, %d rows\n", driver, kRows);
  for (int fetchRows : {25, 500, 1}) {
    const double plain = Best([&] { return PlainLoop(connection, fetchRows); });
    const double layer = Best([&] { return RecordSet(connection, fetchRows); });
    std::printf(
        "  %-13s record set %.3f s, plain loop %.3f s, ratio %.2f%s\n",
        fetchRows == 1 ? "row by row:" : (fetchRows == 25 ? "blocks of 25:" : "blocks of 500:"),
        layer, plain, layer / plain, fetchRows == 1 ? "" : " (target 1.25)");
  }
}

std::string ServerScript() {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of('/')) + "/../scripts/pg-test-server.sh";
}

}  // namespace

int main() {
  StartupUnits();
  const std::string state = "/tmp/vex-odbc-bench." + std::to_string(getpid()) + ".state";
  if (std::system(("bash " + ServerScript() + " start " + state).c_str()) != 0)
    Fail("the PostgreSQL server did not start");
  std::string dir;
  if (FILE* f = std::fopen(state.c_str(), "r")) {
    char line[512] = {0};
    if (std::fgets(line, sizeof(line), f)) dir = line;
    std::fclose(f);
  }
  while (!dir.empty() && dir.back() == '\n') dir.pop_back();
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  {
    TODBCConnection lite;
    lite.SetServer("DRIVER=SQLite3;Database=" + dir + "/bench.db");
    lite.Connect("");
    lite.ExecSQL("create table t (i integer, d double, v varchar(20), ts timestamp)");
    lite.ExecSQL(
        "with recursive c(n) as (select 1 union all select n + 1 from c where n < " +
        std::to_string(kRows) +
        ") insert into t select n, n * 0.5, 'row ' || n, datetime(1600000000 + n, 'unixepoch') "
        "from c");
    Measure("SQLite ODBC driver", lite);
  }
  {
    TODBCConnection pg;
    pg.SetServer("pg");
    pg.SetUsername("tester");
    pg.Connect("");
    pg.ExecSQL("create table t (i int, d float8, v varchar(20), ts timestamp)");
    pg.ExecSQL(
        "insert into t select n, n * 0.5, 'row ' || n, timestamp '2020-01-01' + n * "
        "interval '1 second' from generate_series(1, " +
        std::to_string(kRows) + ") n");
    Measure("psqlODBC", pg);
  }
  if (std::system(("bash " + ServerScript() + " stop " + state).c_str()) != 0)
    std::fprintf(stderr, "OdbcBench: the server did not stop\n");
  return 0;
}
