// CREATE INDEX on a text column as whole processes, against the sqlite3
// command's "create index" on the same rows: 200,000, 1,000,000 and
// 4,000,000 names of 10 characters (random, few repeated) in a dBase IV table
// (MDX tag) and a Visual FoxPro table (CDX tag), and in a table of sqlite3's
// own. Each run is a fresh process (start-up, opening the table, building
// the tag, closing); before each run, untimed, the table loses its index
// again (ours: the table file copied back without one; sqlite3: "drop index").
// Prints, per size and format, the median wall time of each side, their
// ratio (target: at most 2x at 4,000,000) and each side's peak memory, the
// largest resident set of a run (target: ours at most 64 MB at 1,000,000 and
// 4,000,000), and checks that both sides index the same rows: the key count
// and the first and last keys read through the tag against sqlite3's
// ordered select. Release build on the shared machine (MDX, CDX): 0.9x and
// 1.3x at 200,000 rows, 0.7x and 0.8x at 1,000,000, 0.7x and 0.8x at
// 4,000,000; ours 26, 47 and 56 MB against sqlite3's 8 MB. At 4,000,000 rows
// the build's time goes to sorting the runs (about 30%), reading the
// records and making their keys (25%), merging the runs (16%) and writing
// the tree (11%).
//
//   DBFIndexBuildBench [RUNS] [SIZES...]    (default 3 runs; 200000 1000000 4000000)
//   DBFIndexBuildBench create <folder> <MDX|CDX>   (one build; used by the first form)
//   DBFIndexBuildBench check <folder> <MDX|CDX>    (count, first and last key)
//   DBFIndexBuildBench prepare <folder> <rows>     (the tables pMDX, pCDX and names.db;
//       copy pMDX.DBF to bMDX.DBF, then "create" builds its tag, e.g. under perf)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "DBFDBase.h"
#include "DBFEngineVex.h"
#include "Startup.h"
#include "WholeProcess.h"

namespace {

struct TRun {
  double Seconds = 0;
  long PeakKb = 0;
};

// Runs argv as a process of its own (no shell), its output to out (or
// discarded), and returns its wall time and peak resident set.
TRun RunProcess(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout)) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  TRun run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.PeakKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s ...\n", argv[0].c_str());
    std::exit(1);
  }
  return run;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string ReadText(const std::string& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

vex::TColumnInfo Col(const char* name, const char* type, int length) {
  vex::TColumnInfo c;
  c.Name = name;
  c.DataType = type;
  c.Length = length;
  return c;
}

vex::TDBFFormat FormatOf(const std::string& label) {
  return label == "CDX" ? vex::dfVisualFoxPro : vex::dfdBaseIV;
}

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%09d", i);
  return text;
}

// The tables of each format (as "p" + format, without an index), the CSV
// the sqlite3 table is imported from, and that table.
void Prepare(const std::string& folder, int rows) {
  std::mt19937 random{unsigned(rows)};
  std::vector<std::string> names;
  for (int i = 0; i < rows; ++i) names.push_back(Name(int(random() % 100000000)));
  for (const char* label : {"MDX", "CDX"}) {
    const std::string name = std::string("p") + label;
    vex::TTableMembers members;
    members.Columns = {Col("K", "CHAR", 10), Col("V", "NUMERIC", 10)};
    vex::CreateDBFTableObject(FormatOf(label), folder, name, vex::dpDefault, vex::cmExclusive,
                              vex::ikNative)
        ->CreateTable(folder, name, members);
    auto table = vex::CreateDBFTableObject(FormatOf(label), folder, name, vex::dpDefault,
                                           vex::cmExclusive, vex::ikNative);
    table->Open();
    for (int i = 0; i < rows; ++i) {
      std::vector<vex::TVirtualValue> row = {vex::VirtualAnsiString(names[size_t(i)]),
                                             vex::VirtualInteger(i)};
      table->InsertRecord(row);
    }
    table->Close();
  }
  {
    std::ofstream csv(folder + "/names.csv");
    for (int i = 0; i < rows; ++i) csv << names[size_t(i)] << ',' << i << '\n';
  }
  Shell("rm -f " + folder +
        "/names.db && printf 'create table t (k text, v integer);\\n.mode "
        "csv\\n.import " +
        folder + "/names.csv t\\n' | sqlite3 " + folder + "/names.db");
}

int Create(const std::string& folder, const std::string& label) {
  vex::StartupUnits();
  int status = 0;
  try {
    auto table = vex::CreateDBFTableObject(FormatOf(label), folder, "b" + label, vex::dpDefault,
                                           vex::cmExclusive, vex::ikNative);
    vex::TTableMembers index;
    index.Columns = {Col("K", "CHAR", -1)};
    index.Constraints.push_back({vex::ctUnique, "K", {{0, false}}});
    table->AlterTableCreateIndex(index);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFIndexBuildBench: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}

int Check(const std::string& folder, const std::string& label) {
  vex::StartupUnits();
  int status = 0;
  try {
    auto table = vex::CreateDBFTableObject(FormatOf(label), folder, "b" + label, vex::dpDefault,
                                           vex::cmExclusive, vex::ikNative);
    table->Open();
    vex::TDBFIndexFile& index = *table->IndexFile();
    std::vector<int32_t> all;
    index.FillListByEntries(index.GetLeftmostEntry(0), index.GetRightmostEntry(0), 0, all);
    auto key = [&](int32_t recNo) {
      table->SetRecno(recNo - 1);
      table->ReadRecord();
      return table->GetFieldAsString(0);
    };
    std::printf("%zu\n%s\n%s\n", all.size(), all.empty() ? "" : key(all.front()).c_str(),
                all.empty() ? "" : key(all.back()).c_str());
    table->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFIndexBuildBench: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "create") return Create(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "check") return Check(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "prepare") {
    vex::StartupUnits();
    Prepare(argv[2], std::atoi(argv[3]));
    vex::ShutdownUnits();
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {200000, 1000000, 4000000};
  const std::string self = vex::bench::SelfPath("DBFIndexBuildBench");
  char folderTemplate[] = "/tmp/vex-dbf-index-build-XXXXXX";
  if (!mkdtemp(folderTemplate)) return 1;
  const std::string folder = folderTemplate;
  vex::StartupUnits();
  std::printf("CREATE INDEX on a C(10) column, whole processes, median of %d runs\n", runs);
  std::printf("%9s %4s %10s %10s %7s %10s %10s  %s\n", "rows", "tag", "ours s", "sqlite3 s",
              "ratio", "ours MB", "sqlite3 MB", "same rows");
  bool allSame = true;
  for (int rows : sizes) {
    Prepare(folder, rows);
    const std::string db = folder + "/names.db";
    const std::string sqliteOut = folder + "/sqlite.txt";
    Shell("sqlite3 " + db +
          " 'create index ik on t(k); select count(*) from t; select k from t order by k "
          "limit 1; select k from t order by k desc limit 1; drop index ik;' > " +
          sqliteOut);
    const std::string expected = ReadText(sqliteOut);
    for (const char* label : {"MDX", "CDX"}) {
      const std::string stem = folder + "/b" + label;
      const std::string ext = label == std::string("MDX") ? ".MDX" : ".CDX";
      const std::string restore =
          "cp " + folder + "/p" + label + ".DBF " + stem + ".DBF && rm -f " + stem + ext;
      std::vector<double> ours, theirs;
      long oursKb = 0, theirsKb = 0;
      for (int r = 0; r < runs; ++r) {
        Shell(restore);
        const TRun a = RunProcess({self, "create", folder, label});
        Shell("sqlite3 " + db + " 'drop index if exists ik'");
        const TRun b = RunProcess({"sqlite3", db, "create index ik on t(k)"});
        ours.push_back(a.Seconds);
        theirs.push_back(b.Seconds);
        oursKb = std::max(oursKb, a.PeakKb);
        theirsKb = std::max(theirsKb, b.PeakKb);
      }
      const std::string checkOut = folder + "/check.txt";
      RunProcess({self, "check", folder, label}, checkOut);
      const bool same = ReadText(checkOut) == expected;
      allSame = allSame && same;
      const double o = Median(ours), t = Median(theirs);
      std::printf("%9d %4s %10.3f %10.3f %6.2fx %10.1f %10.1f  %s\n", rows, label, o, t,
                  t > 0 ? o / t : 0.0, double(oursKb) / 1024, double(theirsKb) / 1024,
                  same ? "yes" : "NO");
      std::fflush(stdout);
    }
  }
  std::printf(
      "targets: ratio at most 2x at 4000000 rows; ours at most 64 MB at 1000000 and "
      "4000000\n");
  Shell("rm -rf " + folder);
  vex::ShutdownUnits();
  return allSame ? 0 : 1;
}
