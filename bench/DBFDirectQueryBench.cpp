// Queries through the DBF provider's Direct road against GDAL over the same
// dBase file and the sqlite3 command over a SQLite file with the same rows,
// all as whole processes (start-up, open, query, every value read, exit):
// a dBase IV table of ROWS rows (default 200,000: N numeric, NAME char with
// an MDX tag, V numeric with decimals).
//   all        SELECT * with every value read: ours through TVexQuery,
//              ogr2ogr -sql to CSV, sqlite3 printing every row;
//   aggregate  a filter and GROUP BY: ours through TVexQuery, ogrinfo with the
//              SQLite dialect, sqlite3;
//   lookup     a point lookup on the tagged NAME, the same three;
//   wide       SELECT * of a second table w (K numeric(20,0), whole numbers
//              beyond 2^53 that a dataset shows in an FMTBCD field, and
//              NAME): ours through TVexQuery, ogr2ogr, sqlite3.
// Prints each command's first run beside the best of RUNS runs (default 3)
// and the ratio of our best to each peer's best (targets: all at most 1.0x
// ogr2ogr, aggregate at most 0.8x ogrinfo).
//
// A wide whole-number column in an FMTBCD field found by its exact number,
// against the build before on the same folder (200,000 rows, 8 cores,
// farm-bench, median of 7 pairs, wall): wide 0.94x (34.7 MiB peak where the
// float field took 31.1: a 34-byte decimal per row instead of a double),
// all 1.01x, aggregate 0.96x; DBFDirectUpdateBench's every row on its own
// 1.01x, in a transaction 0.97x, 20,000 by ID 0.88x (within the noise).
//
//   DBFDirectQueryBench [RUNS] [ROWS]
//   DBFDirectQueryBench query <folder> <sql>   (one query, every value read)
//   DBFDirectQueryBench make <folder> [ROWS]   (only the table, e.g. to profile a query)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CRAccess_MetaData.h"
#include "DBFDBase.h"
#include "Startup.h"
#include "Vex.h"
#include "WholeProcess.h"

namespace {

constexpr const char* kAll = "select * from t";
constexpr const char* kAggregate =
    "select NAME, count(*), sum(V) from t where N >= 50000 and N < 150000 group by NAME";
constexpr const char* kLookup = "select * from t where NAME = 'K00010'";
constexpr const char* kWide = "select * from w";

// A whole number of 18 digits, beyond what a double holds exactly.
int64_t Wide(int i) { return 123456789012345678 + int64_t(i) * 7919; }

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%05d", i % 1000);
  return text;
}

double Value(int i) { return (i % 10000) / 100.0; }

vex::TColumnInfo Col(const char* name, const char* type, int length, int scale) {
  vex::TColumnInfo c;
  c.Name = name;
  c.DataType = type;
  c.Length = length;
  c.Scale = scale;
  return c;
}

// The table file with its production index on NAME, written by the table layer.
void MakeTable(const std::string& folder, int rows) {
  vex::TTableMembers members;
  members.Columns = {Col("N", "NUMERIC", 10, 0), Col("NAME", "CHAR", 10, -1),
                     Col("V", "NUMERIC", 10, 2)};
  vex::TConstraintInfo key;
  key.ConstraintType = vex::ctPrimaryKey;
  key.Name = "NAME";
  key.ColumnInfo.push_back({1, false});
  members.Constraints.push_back(key);
  vex::TDBFDBaseV(folder, "t", vex::dpDefault, vex::cmExclusive, vex::ikNative)
      .CreateTable(folder, "t", members);
  vex::TDBFDBaseV table(folder, "t", vex::dpDefault, vex::cmExclusive, vex::ikNative);
  table.Open();
  for (int i = 0; i < rows; ++i) {
    std::vector<vex::TVirtualValue> row = {vex::VirtualInteger(i), vex::VirtualAnsiString(Name(i)),
                                           vex::VirtualFloat(Value(i))};
    table.InsertRecord(row);
  }
  vex::TTableMembers wide;
  wide.Columns = {Col("K", "NUMERIC", 20, 0), Col("NAME", "CHAR", 10, -1)};
  vex::TDBFDBaseV(folder, "w", vex::dpDefault, vex::cmExclusive, vex::ikNative)
      .CreateTable(folder, "w", wide);
  vex::TDBFDBaseV w(folder, "w", vex::dpDefault, vex::cmExclusive, vex::ikNative);
  w.Open();
  for (int i = 0; i < rows; ++i) {
    std::vector<vex::TVirtualValue> row = {vex::VirtualInteger(Wide(i)),
                                           vex::VirtualAnsiString(Name(i))};
    w.InsertRecord(row);
  }
}

// The same rows in a SQLite file, in one transaction.
void MakeSQLiteFile(const std::string& path, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "create table t (N integer, NAME text, V real); create index tn on t(NAME)",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "insert into t values (?, ?, ?)", -1, &stmt, nullptr);
  for (int i = 0; i < rows; ++i) {
    const std::string name = Name(i);
    sqlite3_bind_int(stmt, 1, i);
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, 3, Value(i));
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "create table w (K integer, NAME text)", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "insert into w values (?, ?)", -1, &stmt, nullptr);
  for (int i = 0; i < rows; ++i) {
    const std::string name = Name(i);
    sqlite3_bind_int64(stmt, 1, Wide(i));
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// One query as a process of its own: every value of every row is read.
int Query(const std::string& folder, const std::string& sql) {
  vex::StartupUnits();
  int status = 0;
  try {
    auto connection = vex::Construct<vex::TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("DBF");
    connection->SpecificOptions().Add("Direct=True");
    connection->SpecificOptions().Add("DBFFormat=dfdBaseIV");
    connection->SetDatabase(folder);
    connection->Connect();
    auto query = vex::Construct<vex::TVexQuery>(nullptr);
    query->SetConnection(connection.get());
    query->SQL().SetText(sql);
    query->Open();
    size_t rows = 0, bytes = 0;
    for (; !query->Eof(); query->Next()) {
      for (int i = 0; i < query->FieldCount(); ++i)
        bytes += query->Fields().Fields(i)->AsString().size();
      ++rows;
    }
    query->Close();
    connection->Disconnect();
    std::printf("%zu rows, %zu bytes of text\n", rows, bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFDirectQueryBench: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}

void Line(const char* name, const vex::bench::TFigure& figure, const vex::bench::TFigure& ours) {
  std::printf("    %-22s %9.3f %9.3f %11.2fx\n", name, figure.First, figure.Best,
              ours.Best / figure.Best);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "query") return Query(argv[2], argv[3]);
  if (argc >= 3 && std::string(argv[1]) == "make") {
    vex::StartupUnits();
    MakeTable(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 200000);
    vex::ShutdownUnits();
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200000;

  char root[] = "/tmp/vex-dbf-query-XXXXXX";
  if (!mkdtemp(root)) return 1;
  const std::string folder = root;
  vex::StartupUnits();
  MakeTable(folder, rows);
  vex::ShutdownUnits();
  const std::string file = folder + "/t.sqlite";
  MakeSQLiteFile(file, rows);

  const std::string self = vex::bench::SelfPath("DBFDirectQueryBench");
  struct {
    const char* name;
    const char* sql;
    const char* target;
  } queries[] = {{"all", kAll, "ogr2ogr: <= 1.0x"},
                 {"aggregate", kAggregate, "ogrinfo: <= 0.8x"},
                 {"lookup", kLookup, ""},
                 {"wide", kWide, ""}};
  std::printf(
      "DBF Direct road, dBase IV table of %d rows with an MDX tag on NAME; whole "
      "processes, %d runs each\n",
      rows, runs);
  for (const auto& q : queries) {
    const std::string quoted = std::string("\"") + q.sql + "\"";
    const vex::bench::TFigure ours = vex::bench::MeasureCommand(
        "'" + self + "' query " + folder + " " + quoted + " > /dev/null", runs);
    const char* dbf = std::string(q.name) == "wide" ? "w.DBF" : "t.DBF";
    const vex::bench::TFigure gdal =
        std::string(q.name) == "all" || std::string(q.name) == "wide"
            ? vex::bench::MeasureCommand("ogr2ogr -f CSV /vsistdout/ -dialect SQLite -sql " +
                                             quoted + " " + folder + "/" + dbf + " > /dev/null",
                                         runs)
            : vex::bench::MeasureCommand("ogrinfo -ro -q -dialect SQLite -sql " + quoted + " " +
                                             folder + "/t.DBF > /dev/null",
                                         runs);
    const vex::bench::TFigure lite =
        vex::bench::MeasureCommand("sqlite3 " + file + " " + quoted + " > /dev/null", runs);
    std::printf("  %s: %s   %s\n", q.name, q.sql, q.target);
    std::printf("    %-22s %9s %9s %12s\n", "", "first s", "best s", "ours vs");
    Line("ours (TVexQuery)", ours, ours);
    Line(std::string(q.name) == "all" || std::string(q.name) == "wide" ? "ogr2ogr -sql to CSV"
                                                                       : "ogrinfo SQLite dialect",
         gdal, ours);
    Line("sqlite3, SQLite file", lite, ours);
  }
  std::system(("rm -rf " + folder).c_str());
  return 0;
}
