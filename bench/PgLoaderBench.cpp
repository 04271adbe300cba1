// A load of 100,000 parcels into PostgreSQL through psqlODBC, as a program
// of the library runs it (TDALoader over TODBCLoader, no transaction of its
// own), beside ogr2ogr's load of the same rows from a CSV file and psql's
// \copy, each a whole process against the server of scripts/pg-test-server.sh.
// Prints the best of three wall-clock times and the ratio to ogr2ogr
// (target: within 2x). Every load lands in an empty table of its own, and
// the rows are checked to be the same.
//
// Figures (Release, best of three on a machine busy with three builds): the
// loader 11.6 s, ogr2ogr 9.2 s, \copy 0.40 s: 1.27x ogr2ogr. Before the load
// ran in one transaction of its own it committed every row: 30.2 s (3.77x),
// the server writing its log to disk at each commit. What remains is one
// round trip a row (the server's parse-free execute of the prepared INSERT
// and the driver's conversions), which \copy's single stream does not pay.
//
//   PgLoaderBench            the comparison
//   PgLoaderBench load       one load by the library (run by the comparison)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DateUtils.h"
#include "OdbcBenchSupport.h"
#include "Startup.h"
#include "WholeProcess.h"

namespace {

using namespace vex;

constexpr int kRows = 100000;
const char* const kColumns =
    "(id integer, name varchar(40), area double precision, price numeric(12,2), built boolean, "
    "surveyed timestamp)";

void Fail(const std::string& what) {
  std::fprintf(stderr, "PgLoaderBench: %s\n", what.c_str());
  std::exit(1);
}

// Row n: n, "parcel <n>", n / 8, n + 0.25, n odd, 2020-01-01 plus n seconds
// (within the month).
std::string Name(int n) { return "parcel " + std::to_string(n); }

int Load() {
  StartupUnits();
  {
    auto connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("ODBC");
    connection->SetServerName("pg");
    connection->SetUsername("tester");
    connection->Connect();
    auto loader = Construct<bench::TBenchLoader>(nullptr);
    loader->SetConnection(connection.get());
    loader->SetTableName("parcels_vex");
    loader->SetOnGetColumnData([&](TDALoader*, TDAColumn* column, int row, Variant& value,
                                   bool& isEOF) {
      if (row > kRows) {
        isEOF = true;
        return;
      }
      switch (column->Index()) {
        case 0:
          value = Variant(row);
          break;
        case 1:
          value = Variant(Name(row));
          break;
        case 2:
          value = Variant(row / 8.0);
          break;
        case 3:
          value = Variant(row + 0.25);
          break;
        case 4:
          value = Variant(row % 2 == 1);
          break;
        default:
          value = Variant::FromDateTime(EncodeDate(2020, 1, 1 + row / 86400) +
                                        EncodeTime(row / 3600 % 24, row / 60 % 60, row % 60, 0));
      }
    });
    loader->Load();
  }
  ShutdownUnits();
  return 0;
}

void WriteCsv(const std::string& path) {
  FILE* csv = std::fopen(path.c_str(), "wb");
  if (!csv) Fail("cannot write " + path);
  std::fprintf(csv, "id,name,area,price,built,surveyed\n");
  for (int n = 1; n <= kRows; ++n) {
    std::fprintf(csv, "%d,%s,%.17g,%.2f,%s,2020-01-%02d %02d:%02d:%02d\n", n, Name(n).c_str(),
                 n / 8.0, n + 0.25, n % 2 == 1 ? "1" : "0", 1 + n / 86400, n / 3600 % 24,
                 n / 60 % 60, n % 60);
  }
  if (std::fclose(csv) != 0) Fail("cannot write " + path);
}

std::string PsqlAnswer(const std::string& dir, const std::string& sql) {
  std::string out;
  const std::string command =
      "psql -h " + dir + " -U tester -d postgres -qAt -c \"" + sql + "\" 2>&1";
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), p)) out += buffer;
    pclose(p);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "load") return Load();
  if (kRows / 86400 > 27) Fail("the rows' dates must stay within the month");

  const bench::TTestServer server("PgLoaderBench");
  const std::string& dir = server.Dir();
  const std::string csv = dir + "/parcels.csv";
  WriteCsv(csv);

  const std::string psql = "psql -h " + dir + " -U tester -d postgres -qAt -v ON_ERROR_STOP=1 ";
  auto fresh = [&](const std::string& table) {
    return psql + "-c 'DROP TABLE IF EXISTS " + table + "' -c 'CREATE TABLE " + table + " " +
           kColumns + "' > /dev/null";
  };
  const std::string self = bench::SelfPath("PgLoaderBench");
  const bench::TFigure ours = bench::MeasureCommand(self + " load", 3, fresh("parcels_vex"));
  const bench::TFigure ogr = bench::MeasureCommand(
      "ogr2ogr -f PostgreSQL 'PG:host=" + dir + " dbname=postgres user=tester' " + csv +
          " -nln parcels_ogr -append -oo AUTODETECT_TYPE=NO",
      3, fresh("parcels_ogr"));
  const bench::TFigure copy = bench::MeasureCommand(
      psql + "-c \"\\copy parcels_copy from '" + csv + "' csv header\"", 3, fresh("parcels_copy"));

  const std::string sum =
      "SELECT count(*), sum(id), md5(string_agg(name || area || price || built || surveyed, ',' "
      "ORDER BY id)) FROM ";
  const std::string expected = PsqlAnswer(dir, sum + "parcels_copy");
  for (const char* table : {"parcels_vex", "parcels_ogr"})
    if (PsqlAnswer(dir, sum + table) != expected)
      Fail(std::string(table) + " holds other rows than psql's \\copy loaded");

  std::printf("%d rows into PostgreSQL (best of 3, whole processes)\n", kRows);
  std::printf("  TDALoader over TODBCLoader  %7.3f s (first %.3f s)\n", ours.Best, ours.First);
  std::printf("  ogr2ogr -f PostgreSQL       %7.3f s (first %.3f s)\n", ogr.Best, ogr.First);
  std::printf("  psql \\copy                  %7.3f s (first %.3f s)\n", copy.Best, copy.First);
  std::printf("  ratio to ogr2ogr            %7.2fx (target: at most 2x)\n", ours.Best / ogr.Best);
  return 0;
}
