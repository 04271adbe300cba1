// A point lookup through a dBase IV table's MDX index against a full scan of
// the table: 1,000,000 records of a 10-character key and a number. The
// lookup finds the key's first entry, collects its record numbers and reads
// the record; the scan reads every record and compares the key field.
// Prints the mean time of each and their ratio (target: a lookup under 1 ms
// and at least 1,000x faster than the scan). Release build on the shared
// machine: about 0.011 ms against 900 ms (some 80,000x); appending the
// records takes 1.7 s and CREATE INDEX, one key added per record, 7.5 s.
//
// Then CREATE INDEX and REINDEX of 200,000 names in a dBase IV table (MDX)
// and a Visual FoxPro table (CDX), each against the sqlite3 command's
// "create index" on the same names in a table of its own (its ".timer"
// figure), as a ratio (target: at most 3x).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "DBFDBase.h"
#include "DBFEngineVex.h"
#include "DBFMdx.h"
#include "Startup.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kLookups = 2000;
constexpr int kScans = 3;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

vex::TColumnInfo Col(const char* name, const char* type, int length) {
  vex::TColumnInfo c;
  c.Name = name;
  c.DataType = type;
  c.Length = length;
  return c;
}

std::string Key(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%09d", i);
  return text;
}

// The record numbers (from 1) under one key, through the index.
std::vector<int32_t> Lookup(vex::TDBFIndexFile& index, const std::string& key) {
  std::vector<int32_t> found;
  bool isFound = false;
  const vex::TDBFSearchPath first = index.FindFirstEntry(0, key, isFound);
  if (isFound) {
    index.FillListByEntries(first, index.GetEqualRightEntry(first, 0, key, isFound), 0, found);
  }
  return found;
}

constexpr int kBuildRecords = 200000;

double Best(int runs, const std::function<double()>& run) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, run());
  return best;
}

// The sqlite3 command's "create index" over the names, from its timer.
double SqliteCreateIndex(const std::string& folder, const std::vector<std::string>& names) {
  const std::string db = folder + "/names.db", script = folder + "/names.sql";
  {
    std::ofstream out(script);
    out << "create table t (k text, v integer);\nbegin;\n";
    for (size_t i = 0; i < names.size(); ++i)
      out << "insert into t values ('" << names[i] << "', " << i << ");\n";
    out << "commit;\n";
  }
  std::system(("rm -f " + db + " && sqlite3 " + db + " < " + script).c_str());
  return Best(3, [&] {
    const std::string out = folder + "/timer.txt", timed = folder + "/timed.sql";
    std::ofstream(timed) << ".timer on\ndrop index if exists ik;\ncreate index ik on t(k);\n";
    std::system(("sqlite3 " + db + " < " + timed + " > " + out).c_str());
    std::ifstream in(out);
    std::string line;
    double last = 0;
    while (std::getline(in, line)) {
      const size_t at = line.find("real ");
      if (at != std::string::npos) last = std::atof(line.c_str() + at + 5);
    }
    return last;
  });
}

// CREATE INDEX (then REINDEX) of the names in a table of the format.
void BuildFigures(const std::string& folder, vex::TDBFFormat format, const char* label,
                  const std::vector<std::string>& names, double sqlite) {
  const std::string name = std::string("b") + label;
  vex::TTableMembers members;
  members.Columns = {Col("K", "CHAR", 10), Col("V", "NUMERIC", 10)};
  vex::CreateDBFTableObject(format, folder, name, vex::dpDefault, vex::cmExclusive, vex::ikNative)
      ->CreateTable(folder, name, members);
  auto table = vex::CreateDBFTableObject(format, folder, name, vex::dpDefault, vex::cmExclusive,
                                         vex::ikNative);
  table->Open();
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<vex::TVirtualValue> row = {vex::VirtualAnsiString(names[i]),
                                           vex::VirtualInteger(int64_t(i))};
    table->InsertRecord(row);
  }
  vex::TTableMembers index;
  index.Columns = {Col("K", "CHAR", -1)};
  index.Constraints.push_back({vex::ctUnique, "K", {{0, false}}});
  auto start = std::chrono::steady_clock::now();
  table->AlterTableCreateIndex(index);
  const double create = Seconds(start);
  const double reindex = Best(3, [&] {
    const auto at = std::chrono::steady_clock::now();
    table->ReindexTable();
    return Seconds(at);
  });
  std::printf("  %-4s CREATE INDEX %8.3f s   %5.2fx sqlite3 (target <= 3x)\n", label, create,
              sqlite > 0 ? create / sqlite : 0.0);
  std::printf("  %-4s REINDEX      %8.3f s   %5.2fx sqlite3 (target <= 3x)\n", label, reindex,
              sqlite > 0 ? reindex / sqlite : 0.0);
  table->Close();
}

}  // namespace

int main() {
  vex::StartupUnits();
  char folder[] = "/tmp/vex-dbf-index-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  vex::TTableMembers members;
  members.Columns = {Col("K", "CHAR", 10), Col("V", "NUMERIC", 10)};
  vex::TDBFDBaseV(folder, "big", vex::dpDefault, vex::cmExclusive, vex::ikNative)
      .CreateTable(folder, "big", members);
  vex::TDBFDBaseV table(folder, "big", vex::dpDefault, vex::cmExclusive, vex::ikNative);
  table.Open();
  // Keys in a shuffled order, so the tree is built by inserts all over it.
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[size_t(i)] = i;
  std::mt19937 random(5);
  std::shuffle(order.begin(), order.end(), random);
  auto start = std::chrono::steady_clock::now();
  for (int i : order) {
    std::vector<vex::TVirtualValue> row = {vex::VirtualAnsiString(Key(i)), vex::VirtualInteger(i)};
    table.InsertRecord(row);
  }
  const double fill = Seconds(start);
  vex::TTableMembers index;
  index.Columns = {Col("K", "CHAR", -1)};
  index.Constraints.push_back({vex::ctUnique, "K", {{0, false}}});
  start = std::chrono::steady_clock::now();
  table.AlterTableCreateIndex(index);
  const double build = Seconds(start);

  std::vector<std::string> keys;
  for (int i = 0; i < kLookups; ++i) keys.push_back(Key(int(random() % kRecords)));
  int hits = 0;
  start = std::chrono::steady_clock::now();
  for (const std::string& key : keys) {
    for (int32_t recNo : Lookup(*table.IndexFile(), key)) {
      table.SetRecno(recNo - 1);
      table.ReadRecord();
      hits += table.GetFieldAsString(0) == key ? 1 : 0;
    }
  }
  const double lookup = Seconds(start) / kLookups;

  int scanHits = 0;
  start = std::chrono::steady_clock::now();
  for (int s = 0; s < kScans; ++s) {
    const std::string& key = keys[size_t(s)];
    for (int32_t r = 0; r < table.GetRecordCount(); ++r) {
      table.SetRecno(r);
      table.ReadRecord();
      scanHits += table.GetFieldAsString(0) == key ? 1 : 0;
    }
  }
  const double scan = Seconds(start) / kScans;

  std::printf("DBF point lookup, %d records of a dBase IV table (MDX tag on a C(10) key)\n",
              kRecords);
  std::printf("  appending the records   %10.2f s\n", fill);
  std::printf("  CREATE INDEX            %10.2f s\n", build);
  std::printf("  lookup through the tag  %10.4f ms (%d of %d found; target < 1 ms)\n", lookup * 1e3,
              hits, kLookups);
  std::printf("  full scan               %10.1f ms (%d of %d found)\n", scan * 1e3, scanHits,
              kScans);
  std::printf("  ratio                   %10.0fx (target >= 1000x)\n",
              lookup > 0 ? scan / lookup : 0.0);
  table.Close();

  std::vector<std::string> names;
  for (int i = 0; i < kBuildRecords; ++i) names.push_back(Key(int(random() % 100000000)));
  const double sqlite = SqliteCreateIndex(folder, names);
  std::printf("\nBuilding an index over %d names (sqlite3 create index: %.3f s)\n", kBuildRecords,
              sqlite);
  BuildFigures(folder, vex::dfdBaseIV, "MDX", names, sqlite);
  BuildFigures(folder, vex::dfVisualFoxPro, "CDX", names, sqlite);
  std::system(("rm -rf " + std::string(folder)).c_str());
  vex::ShutdownUnits();
  return 0;
}
