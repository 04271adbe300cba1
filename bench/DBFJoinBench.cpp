// Joins through the DBF provider's Direct road on a default connection, as
// whole processes (start-up, open, query, exit):
//   two tables  dBase IV tables a(ID, K, NAME) and b(ID, K, VAL) of N rows
//               each, K random in 0 .. N-1, no tag:
//               SELECT count(*), sum(b.VAL) FROM a JOIN b ON a.K = b.K
//               against the sqlite3 command over a SQLite file of the same
//               rows (its automatic index), at N = 16,000, 64,000, 256,000
//               (target: at most 2x sqlite3);
//   eight tables  t1 .. t8 of 90 to 130 rows (t1, t2 tagged on every column,
//               t3 .. t7 on one, t8 on none) joined in a chain with IN lists
//               and ORs, against the sqlite3 command building the same rows
//               in memory and running the same statement (target: at most 5x).
// Prints each command's first run beside the best of RUNS runs (default 3).
//
// Release build, 8 cores shared with other work, best of 3: two tables at
// 16,000 rows 0.028 s against 0.018 s (1.59x), at 64,000 0.108 s against
// 0.080 s (1.35x), at 256,000 0.508 s against 0.508 s (1.00x); peaks 14.0,
// 16.5 and 26.8 MiB (sqlite3 at the timing tool's floor, about 11.5 MiB).
// Eight tables (2,803 rows joined) 0.013 s against 0.007 s (1.77x), 13.6
// MiB; with rows that join far more widely (131,186 rows) 0.149 s against
// 0.019 s (7.8x): each joined row is read through the module's calls. On a
// default connection before local indexes were built for untagged columns,
// the two tables took 38.7 s at 16,000 rows.
//
//   DBFJoinBench [RUNS]
//   DBFJoinBench query <folder> <sql>         (one query, its rows printed)
//   DBFJoinBench make <folder> two <N>        (the two tables and j.sqlite)
//   DBFJoinBench make <folder> eight          (the eight tables and eight.sql)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CRAccess_MetaData.h"
#include "Startup.h"
#include "Vex.h"
#include "WholeProcess.h"

namespace {

constexpr const char* kTwo = "SELECT count(*), sum(b.VAL) FROM a JOIN b ON a.K = b.K";
constexpr const char* kEight =
    "SELECT count(*), sum(t1.c), sum(t8.d) FROM t6, t3, t8, t1, t7, t2, t4, t5 "
    "WHERE (t3.a = 4 OR t3.a = 17 OR t3.a = 29 OR t3.a < 3) AND t7.e IN (1, 3, 5, 7) "
    "AND t6.d = t1.d AND t1.a = t6.b AND t3.b = t1.c AND t8.a = t3.c AND t7.a = t8.b "
    "AND t2.a = t7.c AND t4.a = t2.b AND t5.a = t4.c";

std::unique_ptr<vex::TVexConnection> Connect(const std::string& folder) {
  auto connection = vex::Construct<vex::TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("DBF");
  connection->SpecificOptions().Add("Direct=True");
  connection->SpecificOptions().Add("DBFFormat=dfdBaseIV");
  connection->SetDatabase(folder);
  connection->Connect();
  return connection;
}

// Runs statements on a connection and writes them, one a line, to the script
// that builds the same rows in SQLite.
class TBoth {
 public:
  TBoth(vex::TVexConnection& connection, std::ofstream& script)
      : FConnection(connection), FScript(script) {}
  void Exec(const std::string& sql, bool dbfOnly = false) {
    FConnection.ExecSQL(sql);
    if (!dbfOnly) FScript << sql << ";\n";
  }

 private:
  vex::TVexConnection& FConnection;
  std::ofstream& FScript;
};

void MakeTwo(const std::string& folder, int rows) {
  {
    auto connection = Connect(folder);
    std::ofstream script(folder + "/two.sql");
    TBoth both(*connection, script);
    both.Exec("CREATE TABLE a (ID numeric(10), K numeric(10), NAME char(12))");
    both.Exec("CREATE TABLE b (ID numeric(10), K numeric(10), VAL numeric(10))");
    std::mt19937 random(16);
    script << "BEGIN;\n";
    connection->StartTransaction();
    for (int i = 0; i < rows; ++i) {
      both.Exec("INSERT INTO a VALUES (" + std::to_string(i) + ", " +
                std::to_string(random() % unsigned(rows)) + ", 'name" + std::to_string(i) + "')");
      both.Exec("INSERT INTO b VALUES (" + std::to_string(i) + ", " +
                std::to_string(random() % unsigned(rows)) + ", " + std::to_string(i % 1000) + ")");
    }
    connection->Commit();
    script << "COMMIT;\n";
    connection->Disconnect();
  }
  std::remove((folder + "/j.sqlite").c_str());
  std::system(("sqlite3 " + folder + "/j.sqlite < " + folder + "/two.sql").c_str());
}

void MakeEight(const std::string& folder) {
  auto connection = Connect(folder);
  std::ofstream script(folder + "/eight.sql");
  TBoth both(*connection, script);
  std::mt19937 random(8);
  for (int t = 1; t <= 8; ++t) {
    const std::string name = "t" + std::to_string(t);
    both.Exec("CREATE TABLE " + name +
              " (a numeric(6), b numeric(6), c numeric(6), d numeric(6), e numeric(6))");
    const int rows = 90 + int(random() % 41);
    for (int i = 0; i < rows; ++i) {
      std::string values;
      for (int column = 0; column < 5; ++column)
        values += (column ? ", " : "") + std::to_string(random() % 24);
      both.Exec("INSERT INTO " + name + " VALUES (" + values + ")");
    }
    // Tags: every column of t1 and t2, one of t3 .. t7, none on t8 (the
    // in-memory tables get none: the engine makes its own indexes).
    const std::vector<std::string> columns = t <= 2
                                                 ? std::vector<std::string>{"a", "b", "c", "d", "e"}
                                             : t <= 7 ? std::vector<std::string>{"a"}
                                                      : std::vector<std::string>{};
    for (const std::string& column : columns)
      both.Exec("CREATE INDEX " + name + column + " ON " + name + " " + column, true);
  }
  script << kEight << ";\n";
  connection->Disconnect();
}

// One query as a process of its own: its rows printed.
int Query(const std::string& folder, const std::string& sql) {
  vex::StartupUnits();
  int status = 0;
  try {
    auto connection = Connect(folder);
    auto query = vex::Construct<vex::TVexQuery>(nullptr);
    query->SetConnection(connection.get());
    query->SQL().SetText(sql);
    query->Open();
    for (; !query->Eof(); query->Next()) {
      std::string row;
      for (int i = 0; i < query->FieldCount(); ++i)
        row += (i ? "|" : "") + query->Fields().Fields(i)->AsString();
      std::printf("%s\n", row.c_str());
    }
    query->Close();
    connection->Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFJoinBench: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}

void Line(const char* name, const vex::bench::TFigure& figure, const vex::bench::TFigure& ours) {
  std::printf("    %-26s %9.3f %9.3f %11.2fx\n", name, figure.First, figure.Best,
              ours.Best / figure.Best);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "query") return Query(argv[2], argv[3]);
  if (argc >= 4 && std::string(argv[1]) == "make") {
    vex::StartupUnits();
    if (std::string(argv[3]) == "two")
      MakeTwo(argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 16000);
    else
      MakeEight(argv[2]);
    vex::ShutdownUnits();
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string self = vex::bench::SelfPath("DBFJoinBench");
  std::printf("DBF Direct road, default connection; whole processes, %d runs each\n", runs);
  std::printf("    %-26s %9s %9s %12s\n", "", "first s", "best s", "ours vs");
  for (const int rows : {16000, 64000, 256000}) {
    char root[] = "/tmp/vex-dbf-join-XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string folder = root;
    if (std::system(("'" + self + "' make " + folder + " two " + std::to_string(rows)).c_str()))
      return 1;
    const std::string quoted = std::string("\"") + kTwo + "\"";
    const vex::bench::TFigure ours = vex::bench::MeasureCommand(
        "'" + self + "' query " + folder + " " + quoted + " > /dev/null", runs);
    const vex::bench::TFigure lite = vex::bench::MeasureCommand(
        "sqlite3 " + folder + "/j.sqlite " + quoted + " > /dev/null", runs);
    std::printf("  two tables, %d rows each (sqlite3: <= 2x)\n", rows);
    Line("ours (TVexQuery)", ours, ours);
    Line("sqlite3, SQLite file", lite, ours);
    std::system(("rm -rf " + folder).c_str());
  }
  char root[] = "/tmp/vex-dbf-join-XXXXXX";
  if (!mkdtemp(root)) return 1;
  const std::string folder = root;
  if (std::system(("'" + self + "' make " + folder + " eight").c_str())) return 1;
  const vex::bench::TFigure ours = vex::bench::MeasureCommand(
      "'" + self + "' query " + folder + " \"" + kEight + "\" > /dev/null", runs);
  const vex::bench::TFigure lite =
      vex::bench::MeasureCommand("sqlite3 :memory: < " + folder + "/eight.sql > /dev/null", runs);
  std::printf("  eight tables of 90 to 130 rows (in-memory engine: <= 5x)\n");
  Line("ours (TVexQuery)", ours, ours);
  Line("sqlite3, in-memory tables", lite, ours);
  std::system(("rm -rf " + folder).c_str());
  return 0;
}
