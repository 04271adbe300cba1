// TODBCRecordSet against a plain loop of SQLBindCol and SQLFetch over the
// same connection: 200,000 rows of an integer, a double, a varchar and a
// timestamp column, on the SQLite ODBC driver and on psqlODBC with a
// PostgreSQL server of its own (scripts/pg-test-server.sh). The record set
// fetches in blocks of 25 and 500 rows and row by row; the plain loop binds
// an array of row structures with the same row array size. Prints both times
// and their ratio (target for block fetch: within 1.25x). Best of seven.
//
// Figures (RelWithDebInfo, best of seven on a shared, busy machine; ratios
// of this process's CPU time). The wall-clock figures of a busy machine
// scatter widely (0.9x to 1.9x from one run to the next); the CPU ratios hold
// within a few hundredths:
//   SQLite driver  blocks of 25 1.21, blocks of 500 1.18-1.20, row by row 1.46
//                  (before the changes below: 1.40, 1.32 and 1.72);
//   psqlODBC       1.09-1.14, 1.06-1.10 and 1.69 (before: 1.26, 1.12 and
//                  1.73), the server's own work left out.
// Where the time goes (perf, DWARF call graphs): most of the record set's
// time is the driver's own execute and SQLFetch, the same work as the plain
// loop's; the SQLite driver reads the whole result at execute, which makes
// its wall-clock figures follow the machine's load. The rest is the record
// storage the plain loop does not have: allocating, initialising, linking
// and registering 200,000 records and freeing them at close, and storing
// each value into its record. What changed: text of ANSI fields that is
// ASCII (in a code page that keeps ASCII) goes into its slot without a
// Variant or a conversion call, time stamps are stored without a Variant,
// with a fetch buffer the columns stay bound from block to block instead of
// being bound and unbound around each SQLFetch, the bound fields are
// gathered once per block, and records whose every field is bound are not
// initialised before the driver fills them.
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CodePages.h"
#include "ODBCClasses.h"
#include "OdbcBenchSupport.h"
#include "Startup.h"

namespace {

using namespace vex;

constexpr int kRows = 200000;
const char* const kQuery = "select i, d, v, ts from t order by i";

// Wall-clock time and this process's CPU time of one run. The CPU time
// leaves out the PostgreSQL server's share and the waits for a busy
// machine, which the wall-clock time of a shared machine is full of.
struct TTimes {
  double Wall = 1e9;
  double Cpu = 1e9;
};

double CpuNow() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class TStopwatch {
 public:
  TTimes Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - FWall).count(),
            CpuNow() - FCpu};
  }

 private:
  std::chrono::steady_clock::time_point FWall = std::chrono::steady_clock::now();
  double FCpu = CpuNow();
};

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
TTimes PlainLoop(TODBCConnection& connection, int arraySize) {
  TODBCCliAPI& cli = connection.Cli();
  TStopwatch stopwatch;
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
  const TTimes seconds = stopwatch.Elapsed();
  if (total != kRows || sum == 0) Fail("plain loop: wrong row count");
  return seconds;
}

// Every row through the record set with fetchRows rows per block.
TTimes RecordSet(TODBCConnection& connection, int fetchRows) {
  TStopwatch stopwatch;
  TODBCRecordSet recordSet;
  recordSet.SetConnection(&connection);
  recordSet.SetSQL(kQuery);
  connection.InitRecordSetProp(&recordSet);
  recordSet.SetProp(prFetchRows, Variant(fetchRows));
  recordSet.Open();
  if (fetchRows > 1 && !recordSet.FetchedByBlock()) Fail("record set: no block fetch");
  const int count = recordSet.RecordCount();
  recordSet.Close();
  const TTimes seconds = stopwatch.Elapsed();
  if (count != kRows) Fail("record set: wrong row count");
  return seconds;
}

void Measure(const char* driver, TODBCConnection& connection) {
  std::printf("%s, %d rows\n", driver, kRows);
  for (int fetchRows : {25, 500, 1}) {
    // Best of seven, the two taking turns, so that a busy spell of the
    // machine does not fall on one of them only.
    TTimes plain, layer;
    for (int i = 0; i < 7; ++i) {
      const TTimes p = PlainLoop(connection, fetchRows);
      const TTimes r = RecordSet(connection, fetchRows);
      plain = {std::min(plain.Wall, p.Wall), std::min(plain.Cpu, p.Cpu)};
      layer = {std::min(layer.Wall, r.Wall), std::min(layer.Cpu, r.Cpu)};
    }
    std::printf(
        "  %-13s record set %.3f s (cpu %.3f s), plain loop %.3f s (cpu %.3f s), ratio %.2f "
        "(cpu %.2f)%s\n",
        fetchRows == 1 ? "row by row:" : (fetchRows == 25 ? "blocks of 25:" : "blocks of 500:"),
        layer.Wall, layer.Cpu, plain.Wall, plain.Cpu, layer.Wall / plain.Wall,
        layer.Cpu / plain.Cpu, fetchRows == 1 ? "" : " (target 1.25)");
  }
}

}  // namespace

int main() {
  StartupUnits();
  const bench::TTestServer server("OdbcBench");
  const std::string& dir = server.Dir();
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
  return 0;
}
