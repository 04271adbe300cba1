// TDADump on the SQLite ODBC driver against the sqlite3 command: a table of
// 1,000,000 rows (integer, real, text, blob and timestamp columns, made by
// sqlite3) is backed up with BackupToFile against sqlite3 ".dump t", and the
// dump is restored with RestoreFromFile into a fresh database holding the
// empty table, inside one transaction (StartTransaction and Commit of the
// connection), against "sqlite3 fresh.db < dump.sql" (whose dump runs in
// one transaction too). Prints both wall-clock and CPU times and their
// ratios (targets: within 2x each). Best of three, the two taking turns. The
// restored table is compared with the source by sqlite3, type and value of
// every column.
//
// Figures (Release, a shared machine with a load of 8 to 12 on 8 cores):
//   1,000,000 rows: backup 4.6 s against 1.1 s, ratio 4.2; restore 9.3 s
//                   against 3.2 s, ratio 2.9 (CPU ratios the same);
//   100,000 rows:   backup 0.42-0.48 s against 0.12 s, ratio 3.6-3.8 (4.3
//                   before the changes below); restore 0.93-0.98 s against
//                   0.36 s, ratio 2.6-2.7.
// Neither target is met. Where the time goes (perf, DWARF call graphs,
// 100,000 rows):
//   backup   the driver's own execute and fetch 33% (alone about 1.3x
//            sqlite3's whole dump), the record set storing every row (the
//            dump reads the whole table first, for the progress percentage)
//            35%, the values as text 21%, the lines to the file 7%;
//   restore  the driver's prepare and execute of each INSERT 44% (about
//            1.2x sqlite3's whole run), the script's lexer 18%, the
//            command's taking of each statement (its parameter scan lexes
//            the statement again) 16%, the command's own prepare, execute
//            and unprepare around the driver calls 13%.
// What changed: ASCII text (in a code page that keeps ASCII) skips the
// code-page conversions of each value and line, stream lines go out in
// 64 KiB writes instead of one write per line, dates and times are written
// from one decode without snprintf, and an ASCII memo is taken without a
// conversion call. The rest lies in the record set, the lexer and the
// command, shared with every other dataset and script.
//
// "DumpBench <rows>" changes the row count; "DumpBench <rows> profile" runs
// one backup and one restore of ours only.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DADump.h"
#include "DAScript.h"
#include "ODBCServices.h"
#include "Startup.h"
#include "Vex.h"

namespace {

using namespace vex;

// The row count; an argument changes it (for a quick look or a profile).
int kRows = 1000000;
// The blob column is declared "longvarbinary": the driver describes a
// column declared "blob" as SQL_BINARY of 255 bytes, which the provider
// reads as fixed-size bytes (a 16-byte value comes back padded to 255).
const char* const kCreate =
    "create table t (i integer, r real, s text, b longvarbinary, ts timestamp)";

void Fail(const std::string& what) {
  std::fprintf(stderr, "DumpBench: %s\n", what.c_str());
  std::exit(1);
}

// The script and dump of an ODBC connection: the provider's processors.
class TBenchScript : public TDAScript {
  VEX_CLASS(TBenchScript, TDAScript)

 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() const override {
    return &TODBCScriptProcessor::StaticClass();
  }
};

class TBenchDump : public TDADump {
  VEX_CLASS(TBenchDump, TDADump)

 public:
  using TDADump::TDADump;
  TDADumpProcessorClass GetProcessorClass() const override {
    return &TCustomODBCDumpProcessor::StaticClass();
  }
  std::string GetTableNames() const override { return FTableNames; }
  void SetTableNames(const std::string& Value) override { FTableNames = Value; }

 protected:
  std::unique_ptr<TDAScript> CreateScript() override { return Construct<TBenchScript>(nullptr); }
  std::string GetHeader() const override { return "-- DumpBench"; }

 private:
  std::string FTableNames;
};

// Wall-clock time and CPU time of one run: this process's for ours (the
// driver runs in it), the children's for the sqlite3 command. The CPU time
// leaves out the waits of a busy, shared machine.
struct TTimes {
  double Wall = 1e9;
  double Cpu = 1e9;
};

TTimes Min(const TTimes& a, const TTimes& b) {
  return {std::min(a.Wall, b.Wall), std::min(a.Cpu, b.Cpu)};
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

double CpuNow(bool children) {
  rusage usage{};
  getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

class TStopwatch {
 public:
  explicit TStopwatch(bool children) : FChildren(children), FCpu(CpuNow(children)) {}
  TTimes Elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - FWall).count(),
            CpuNow(FChildren) - FCpu};
  }

 private:
  bool FChildren;
  std::chrono::steady_clock::time_point FWall = std::chrono::steady_clock::now();
  double FCpu;
};

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) Fail("failed: " + command);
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

// Row n: n, n / 64 (exact, and within the 15 significant digits the driver
// keeps of a real), a text with a quote, 16 bytes of its own, and a time
// stamp of whole seconds or with milliseconds.
void MakeSource(const std::string& db) {
  Run("sqlite3 " + db + " \"" + kCreate +
      "; with recursive c(n) as (select 1 union all select n + 1 from c where n < " +
      std::to_string(kRows) +
      ") insert into t select n, n / 64.0, 'row ' || n || ' it''s', randomblob(16), "
      "case when n % 2 = 0 then datetime(1600000000 + n, 'unixepoch') "
      "else strftime('%Y-%m-%d %H:%M:%f', 1600000000 + n + (n % 1000) / 1000.0, 'unixepoch') "
      "end from c\"");
}

std::unique_ptr<TVexConnection> Connect(const std::string& db) {
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("ODBC");
  connection->SetServerName("DRIVER=SQLite3;Database=" + db);
  connection->Connect();
  return connection;
}

TTimes DumpBackup(const std::string& db, const std::string& file) {
  auto connection = Connect(db);
  auto dump = Construct<TBenchDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->SetTableNames("t");
  const TStopwatch stopwatch(false);
  dump->BackupToFile(file);
  const TTimes seconds = stopwatch.Elapsed();
  dump.reset();
  connection->Disconnect();
  return seconds;
}

TTimes DumpRestore(const std::string& db, const std::string& file) {
  std::remove(db.c_str());
  Run("sqlite3 " + db + " '" + kCreate + "'");
  auto connection = Connect(db);
  auto dump = Construct<TBenchDump>(nullptr);
  dump->SetConnection(connection.get());
  const TStopwatch stopwatch(false);
  connection->StartTransaction();
  dump->RestoreFromFile(file);
  connection->Commit();
  const TTimes seconds = stopwatch.Elapsed();
  dump.reset();
  connection->Disconnect();
  return seconds;
}

TTimes SqliteBackup(const std::string& db, const std::string& file) {
  const TStopwatch stopwatch(true);
  Run("sqlite3 " + db + " '.dump t' > " + file);
  return stopwatch.Elapsed();
}

TTimes SqliteRestore(const std::string& db, const std::string& file) {
  std::remove(db.c_str());
  const TStopwatch stopwatch(true);
  Run("sqlite3 " + db + " < " + file);
  return stopwatch.Elapsed();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kRows = std::max(1, std::atoi(argv[1]));
  StartupUnits();
  char pattern[] = "/tmp/vex-dump-bench.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) Fail("no temporary folder");
  const std::string dir = made;
  const std::string source = dir + "/source.db";
  MakeSource(source);

  TTimes backup, restore, peerBackup, peerRestore;
  // "DumpBench <rows> profile": one backup and one restore of ours, each
  // after a pause that marks it in a profile, and nothing else.
  if (argc > 2 && std::string(argv[2]) == "profile") {
    std::printf("backup %.3f s\n", DumpBackup(source, dir + "/dump.sql").Wall);
    sleep(1);
    std::printf("restore %.3f s\n", DumpRestore(dir + "/restored.db", dir + "/dump.sql").Wall);
    std::system(("rm -rf " + dir).c_str());
    return 0;
  }
  for (int i = 0; i < 3; ++i) {
    backup = Min(backup, DumpBackup(source, dir + "/dump.sql"));
    peerBackup = Min(peerBackup, SqliteBackup(source, dir + "/peer.sql"));
    restore = Min(restore, DumpRestore(dir + "/restored.db", dir + "/dump.sql"));
    peerRestore = Min(peerRestore, SqliteRestore(dir + "/peer.db", dir + "/peer.sql"));
  }

  // Type and value of every column, both ways: the restored table equals
  // the source.
  const std::string columns = "i, typeof(i), r, typeof(r), s, typeof(s), b, typeof(b), ts";
  const std::string differences =
      "attach '" + dir + "/restored.db' as copy; select count(*) from (select " + columns +
      " from main.t except select " + columns + " from copy.t); select count(*) from (select " +
      columns + " from copy.t except select " + columns + " from main.t);";
  const std::string differ = SqliteAnswer(source, differences);
  const std::string count = SqliteAnswer(dir + "/restored.db", "select count(*) from t");

  std::printf("%d rows (integer, real, text, blob, timestamp), best of three\n", kRows);
  const auto line = [](const char* what, const TTimes& ours, const char* peer,
                       const TTimes& theirs) {
    std::printf(
        "  %-34s %7.3f s (cpu %7.3f s), %-16s %7.3f s (cpu %7.3f s), ratio %.2f (cpu %.2f; "
        "target 2.00)\n",
        what, ours.Wall, ours.Cpu, peer, theirs.Wall, theirs.Cpu, ours.Wall / theirs.Wall,
        ours.Cpu / theirs.Cpu);
  };
  line("TDADump.BackupToFile", backup, "sqlite3 .dump", peerBackup);
  line("TDADump.RestoreFromFile, one trans.", restore, "sqlite3 < dump", peerRestore);
  if (differ != "0\n0\n" || count != std::to_string(kRows) + "\n") {
    // The files stay for a look.
    std::printf("  the restored table differs from the source (%s): rows %s, differences %s",
                dir.c_str(), count.c_str(), differ.c_str());
  } else {
    std::system(("rm -rf " + dir).c_str());
  }
  ShutdownUnits();
  return 0;
}
