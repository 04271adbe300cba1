// Inserts through the DBF provider's Direct road against GDAL, as whole
// processes: ROWS rows (default 200,000: N numeric, NAME char, V numeric with
// decimals, D date) written into a new dBase III table by
//   statements   one INSERT text per row through TVexConnection.ExecSQL,
//   prepared     one prepared TVexSQL with parameters, executed per row,
// each once on its own and once inside StartTransaction/Commit, and the same
// rows written by ogr2ogr from a CSV file into a dBase table. Every road is a
// fresh process that starts the library, connects, creates the table, writes
// and disconnects, as ogr2ogr's process opens, converts and closes. Prints
// each road's first run beside the best of RUNS runs (default 3), rows per
// second and the ratio of its best to ogr2ogr's best (targets: statements at
// most 1.0x ogr2ogr's time, prepared at most 0.6x, a transaction never slower
// than the same road without one).
//
// Held inserts of a transaction lie in blocks that never move and go out in
// runs of up to 1 MiB: prepared in a transaction 1.00x and statements in a
// transaction 0.99x the build before (two cores, whole processes, median
// of 9 pairs; within the noise: the rows were already written in few large
// writes), the files byte for byte the same.
//
// With parameter lookups, description writes and bindings done once per
// prepare or without copies, and without the GUI toolkit loaded at start:
// prepared in a transaction 0.91-0.94x the build before, 0.86-0.96x the
// build from before held changes existed (which runs at 0.57x ogr2ogr on
// this machine) and 0.54x ogr2ogr (two cores, whole processes, median of
// 11-41 pairs on a noisy machine), peak memory 22 MiB where it was 32 MiB. Where the rest
// goes (perf): the engine's step (41%, the table write 13.5% of it), the
// engine's own transaction around each INSERT (14%), writing the parameter
// descriptions (14%), binding (8%), the parameter Set calls (10%).
//
// With a new value no longer taken for a possible rename, texts set, bound
// and read into buffers kept from the row before, descriptions rewritten
// only where they changed, and the provider asked once per execution:
// prepared in a transaction 0.88-0.94x the build before (two cores, whole
// processes, median of 15-41 pairs on a noisy machine) and 0.46x ogr2ogr
// (21 pairs), the files byte for byte the same. Where the rest goes (perf):
// the engine's step and the table write (about 40%, the DBF insert 12.5% of
// it), writing the parameters (11%), the engine command's bind (5%), the
// after-execute work (4.6%), the parameter Set calls and lookups (7.5%).
//
// With number values read and copied in place, the connection's class
// answer kept, the write scope's answers read inline and the DBF sources
// found among the engine's tables by their class chain: prepared in a
// transaction 0.94x the build before (two cores, whole processes, 25 pairs,
// quiet machine) and 0.44x ogr2ogr (0.271 s against 0.621 s, 21 pairs), the
// files byte for byte the same. Where the rest goes, in instructions per
// row (callgrind, about 11,500): the engine's step 5,300 (the DBF insert
// 2,460 of it, the engine's own begin and commit of each statement on its
// main database about 1,900), writing the parameters 1,730, the engine
// command's bind 910, the Set calls 665 and lookups 545, the after-execute
// work 515, the DBF command's own about 570.
//
// With one-row INSERTs one after another run inside one engine transaction
// (an insert run: the engine's begin and commit of its main database once a
// run instead of once a statement), bound texts handed to the engine as
// terminated (no copy at the virtual table's read), and the front end's
// connection answer, held values and ASCII texts read without calls: 8,881
// instructions a row where there were about 12,000 (callgrind, 40,000
// rows): the engine's step 3,118 (the DBF insert 2,145 of it, the engine's
// end of a statement 204), writing the parameters 1,377, the engine
// command's bind 852, the Set calls 641 and lookups 423. Prepared in a
// transaction 0.31-0.33x ogr2ogr (0.206 s against 0.657 s, 21 pairs, two
// cores, load 5-6) and 0.76x the build before (15 pairs, loaded);
// statements in a transaction 0.80x the build before. The files byte for
// byte the same on every road.
//
// With a date column (each row's date set as a date parameter): the date
// converted to a time stamp once a row where it was converted four times
// (three times to format it, once more for its milliseconds), rounded by an
// inline rint: prepared in a transaction 0.83x the build before in CPU time
// (median of 12 pairs, whole processes, on a heavily loaded machine), the
// files byte for byte the same. The conversion and its rounding fell from
// 11.6% of the run to 3.4% (perf, converted once, before rint), the binding
// from 23% to 19%.
//
//   DBFDirectInsertBench [RUNS] [ROWS]
//   DBFDirectInsertBench road <statements|prepared> <plain|transaction> <folder> <rows>
//       (one run of one road; used by the first form)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DateUtils.h"
#include "Startup.h"
#include "Vex.h"
#include "WholeProcess.h"

namespace {

// The row's date: one of ten years of days from 2000-01-01.
vex::TDateTime RowDate(int i) { return vex::EncodeDate(2000, 1, 1) + i % 3653; }

std::string Row(int i, const char* separator, const char* quote) {
  return std::to_string(i) + separator + quote + "name " + std::to_string(i % 977) + quote +
         separator + std::to_string(i % 1000) + "." + std::to_string(i % 10) + separator + quote +
         vex::FormatDateTime("yyyy-mm-dd", RowDate(i)) + quote;
}

// One road's whole work, run in a process of its own.
int Road(const std::string& road, bool transaction, const std::string& folder, int rows) {
  vex::StartupUnits();
  int status = 0;
  try {
    auto connection = vex::Construct<vex::TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("DBF");
    for (const char* line : {"Direct=True", "DBFFormat=dfdBaseIII", "IndexOnReading=ikNative"})
      connection->SpecificOptions().Add(line);
    connection->SetDatabase(folder);
    connection->Connect();
    connection->ExecSQL(
        "CREATE TABLE ours (N numeric(10,0), NAME char(20), V numeric(10,1), D date)");
    if (transaction) connection->StartTransaction();
    if (road == "statements") {
      for (int i = 0; i < rows; ++i)
        connection->ExecSQL("insert into ours values (" + Row(i, ", ", "'") + ")");
    } else {
      auto sql = vex::Construct<vex::TVexSQL>(nullptr);
      sql->SetConnection(connection.get());
      sql->SQL().SetText("insert into ours values (:N, :NAME, :V, :D)");
      sql->Prepare();
      for (int i = 0; i < rows; ++i) {
        sql->ParamByName("N")->SetAsInteger(i);
        sql->ParamByName("NAME")->SetAsString("name " + std::to_string(i % 977));
        sql->ParamByName("V")->SetAsFloat(i % 1000 + (i % 10) / 10.0);
        sql->ParamByName("D")->SetAsDate(RowDate(i));
        sql->Execute();
      }
    }
    if (transaction) connection->Commit();
    connection->Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFDirectInsertBench: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "road")
    return Road(argv[2], std::string(argv[3]) == "transaction", argv[4], std::atoi(argv[5]));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200000;

  char root[] = "/tmp/vex-dbf-insert-XXXXXX";
  if (!mkdtemp(root)) return 1;
  const std::string base = root;
  const std::string csv = base + "/peer.csv";
  FILE* f = std::fopen(csv.c_str(), "w");
  if (!f) return 1;
  std::fprintf(f, "N,NAME,V,D\n");
  for (int i = 0; i < rows; ++i) std::fprintf(f, "%s\n", Row(i, ",", "\"").c_str());
  std::fclose(f);

  const std::string self = vex::bench::SelfPath("DBFDirectInsertBench");
  const std::string work = base + "/work";
  // Every run writes into an emptied folder.
  const std::string empty = "rm -rf " + work + " && mkdir -p " + work;
  const vex::bench::TFigure peer =
      vex::bench::MeasureCommand("ogr2ogr -f \"ESRI Shapefile\" -oo AUTODETECT_TYPE=YES " + work +
                                     "/peer.dbf " + csv + " > /dev/null 2>&1",
                                 runs, empty);
  std::printf("Inserts of %d rows into a new dBase table, whole processes (%d runs each)\n", rows,
              runs);
  std::printf("  %-26s %9s %9s %12s %11s %s\n", "road", "first s", "best s", "rows/s", "vs ogr2ogr",
              "target");
  struct {
    const char* road;
    const char* mode;
    const char* target;
  } roads[] = {{"statements", "plain", "<= 1.0x"},
               {"statements", "transaction", "<= plain"},
               {"prepared", "plain", "<= 0.6x"},
               {"prepared", "transaction", "<= plain"}};
  for (const auto& r : roads) {
    const vex::bench::TFigure ours = vex::bench::MeasureCommand(
        "'" + self + "' road " + r.road + " " + r.mode + " " + work + " " + std::to_string(rows),
        runs, empty);
    const std::string name = std::string(r.road) + ", " + r.mode;
    std::printf("  %-26s %9.2f %9.2f %12.0f %10.2fx %s\n", name.c_str(), ours.First, ours.Best,
                rows / ours.Best, ours.Best / peer.Best, r.target);
  }
  std::printf("  %-26s %9.2f %9.2f %12.0f %10.2fx\n", "ogr2ogr from CSV", peer.First, peer.Best,
              rows / peer.Best, 1.0);
  std::system(("rm -rf " + base).c_str());
  return 0;
}
