// Updates and inserts through the DBF provider's Direct road against the
// sqlite3 command, as whole processes: a dBase IV table of ROWS rows (default
// 200,000: ID numeric with an MDX tag, AMT numeric with decimals, NAME char)
// and a SQLite file with the same rows and an index on ID.
//   all, transaction   UPDATE t SET AMT = AMT + 1 over every row, inside
//                      StartTransaction/Commit (sqlite3: BEGIN ... COMMIT);
//   all, plain         the same statement on its own (sqlite3: autocommit);
//   by ID, transaction 20,000 UPDATE t SET AMT = AMT + 1 WHERE ID = k, one
//                      statement text each, in one transaction (sqlite3: the
//                      same statements read from a script);
//   insert, transaction  ROWS INSERT texts into a new table with its tag
//                      (index) on ID, in one transaction;
//   move key, plain    20,000 UPDATE t SET ID = ID + ROWS WHERE ID = k, each
//                      run alone (a one-row statement that moves a tagged
//                      key), ours alone;
//   alone, then transaction  2,000 rounds of one such statement run alone and
//                      then a transaction of one UPDATE ... WHERE ID = k
//                      (each transaction first flushes what the statement
//                      alone left unflushed), ours alone: each autocommit of
//                      sqlite3 flushes, minutes a run.
//   grid, dataset      a dataset (TVexQuery "SELECT * FROM parcels") over a
//                      dBase III table of 100,000 rows without tags (the
//                      format GDAL, shapelib and the converter write): 10,000
//                      edits (Edit, AMT = AMT + 1, Post) of every tenth row,
//                      against a python3-dbf script making the same 10,000
//                      record edits of the same file (target: at most 3x);
//                      a second line with the dataset's
//                      Options.PrepareUpdateSQL on.
// Every process starts the library (the sqlite3 command), opens, does the
// work and exits; an update runs over a fresh copy of the tables, an insert
// into an empty folder. Prints each road's first run beside the best of RUNS
// runs (default 3) on both sides and the ratio of the bests (targets: every
// row at most 3x sqlite3's time, by ID at most 1.5x). After the last run of
// each road both tables hold the same values: the sums of AMT are compared,
// and a difference ends the benchmark.
//
// Release build on the shared machine, two cores, median of three
// alternating runs (ours / sqlite3, wall): every row in a transaction 1.9 s
// against 0.10 s (about 22x), every row on its own 0.91 s against 0.13 s
// (about 8x), 20,000 by ID 1.85 s against 0.40 s (about 4.6x; 2.4 s before the tag's
// blocks stayed cached), inserts 4.3 s
// against 1.6 s (about 2.8x). Where the rest goes (perf, strace): one write
// per edited record (200,000 positioned writes, 40-50% of the CPU time), a
// flush of the rollback journal before the first write of each 4 KiB page a
// transaction changes (some 2,100 flushes, a quarter of the CPU time and
// about half the wall time of a transaction). By ID: the same flushes
// (2,092, most of the wall time), one read and one write of each record,
// each statement's parse (sqlite3_prepare_v2, a tenth of the processor
// time); the tag's blocks stay cached from one statement to the next (up to
// 8 MiB), each read once per transaction, and the tag search takes 6% of the
// processor time (15% when the cache held 256 blocks).
//
// With a transaction's changes held until one flush of its journal (same
// machine, loaded by other builds, best of 3; before / after, each against
// sqlite3 in the same run): every row in a transaction 8.59 s (31x, the
// machine busier) / 0.63 s against 0.12 s (5.2x); every row on its own
// 1.94 s (6.7x) / 0.96 s (6.6x); 20,000 by ID in a transaction 9.56 s (10x)
// / 0.82 s against 0.48 s (1.7x); inserts 6.26 s (3.3x) / 2.09 s (3.2x).
// The files after each road are byte for byte the same as before.
//
// With held bytes in blocks that never move and WriteHeld writing runs
// (same machine, two cores, whole processes each copying the tables first,
// median of 9 pairs; ours against the build before, then against sqlite3):
// every row in a transaction 1.02x / 2.49x; every row on its own 1.03x /
// 2.60x; 20,000 by ID in a transaction 1.02x / 1.52x; 20,000 by ID each on
// its own 1.01x / 1.70x; inserts 1.06x (all within the noise of the
// machine). System calls: by ID in a transaction 2,101 writes where there
// were 19,771 (the held records go out in runs, the narrow gaps between
// them read once per run), by ID on their own 22,488 reads where there
// were 42,488 (a one-row statement's journal takes the record it
// overwrites from the table). Where the rest goes (perf): the engine's
// own work and parsing, one write per journal entry (AppendEntry, 5%),
// number formatting and scanning, the tag's tree walk; a statement alone
// still makes one positioned write of its record.
//
// With records read out of order kept in one pool and a one-row statement
// asking its files' sizes only as its holding begins (40,100 fstat calls
// for 20,000 statements where there were 120,103), against the build before (two
// cores, quiet machine, median of 9 pairs): every row in a transaction 0.93x
// (2.7x sqlite3), on its own 1.00x (2.8x), by ID in a transaction 0.93x
// (1.47x), by ID each on its own 0.90x.
//
// With the journal checked by CRC-32 instead of FNV-1a, a number's shortest
// text written as it is when it fits, held ranges listed in groups instead
// of a tree, the tag search comparing keys where they lie, the component
// layer doing once per prepare what it did per execution, and the
// benchmark no longer loading the GUI toolkit at start (some 10 ms of every
// process), against the build before (two cores, median of 9 pairs, a
// noisy machine): every row in a transaction 0.69x, on its own 0.87x, by ID
// in a transaction 0.85x, by ID each on its own 0.88x; against sqlite3
// (15-21 pairs): every row 2.36-2.50x in a transaction, 2.46x on its own, by
// ID 1.21-1.23x. Where the rest goes (perf): every row: the engine's own
// work, 30% of the process (a multi-row UPDATE of a virtual table reads
// every row into a temporary table first and then updates each), the
// kernel's copies of the journal and table pages and the faults of fresh
// held blocks (17%), number scanning and formatting (6%), the per-row call
// chain through the virtual table; by ID: the engine's parse of each
// statement (one prepare each, as sqlite3), the tag search (11%, mostly
// cache misses on index blocks), record reads (8%), malloc and free (15%,
// mostly the engine's own), one journal entry write per page saved (4%).
//
// With the tags' key check made once per tag set, a pass in order finding
// its held range without a search, the read-ahead refilled without being
// cleared, and a field's descriptor, type and bytes found inline, against
// the build before (two cores, whole processes, 25 rounds): every row in a
// transaction 0.94x, by ID in a transaction 0.99x; against sqlite3 (21
// pairs, a loaded machine): every row 2.11x in a transaction, 2.19x on its
// own, by ID 1.17x. The files after each road are byte for byte the same.
// Where the rest goes (perf): every row: the engine's two passes and its
// temporary table (36%), the virtual-table layer (4.5%), copies of each
// record (5%), number scanning and formatting (6.5%), the kernel's copies of
// journal and table pages (6%), the journal's checksum (1.5%); by ID: the
// tag's block cache (5%, cache misses), the search of 20,000 scattered held
// ranges (3%), the engine's parse (3%), malloc and free (9%, mostly the
// engine's own).
//
// With the tag's page store flat (an open-addressing table of block numbers
// over slots that never move, the order of use as slot numbers), a record
// read ahead copied over the current one in place, edits whose tagged
// fields did not change skipping the key replacement, no copy of the bytes
// before a change for a journal that will not use them, number fields
// scanned as two runs of digits, and the DBF sources found among the
// engine's tables by their class chain, against the build before (two
// cores, whole processes, quiet machine, 25 pairs): every row in a
// transaction 0.97x, by ID in a transaction 0.94x; against sqlite3 (41
// pairs, quiet): every row 2.24x in a transaction (0.152 s against
// 0.070 s), 2.27x on its own (25 pairs), by ID 1.15x (0.216 s against
// 0.186 s). The files after each road are byte for byte the same. Where the
// rest goes: every row: the engine, about 47% of the instructions (its
// interpreter 28%, the temporary b-tree of its two passes 13%, which also
// spills to a temporary file), the record write through the journal (10%),
// number text (6%), xColumn and xNext (15%); by ID: the engine's prepare of
// each statement (28%), the tag search (17%, cache misses on block bytes),
// the record read (10%: a 4 KiB read into fresh pool memory).
//
// With number text written in place two digits at a time, a number field's
// leading blanks skipped eight at a time, the nested update lock, the
// process check and the read cache's holding check inline, and tag keys
// left alone when no tagged field changed: 5,557 instructions a row where
// there were 5,904 (callgrind, every row in a transaction), 2,707 of them
// the engine's. Against the build before (two cores, whole processes,
// loaded machine, 25-31 pairs): every row in a transaction 0.91-0.96x, on
// its own 0.96x, by ID in a transaction 0.97x; against sqlite3 every row
// 2.22-2.41x in a transaction (2.22x over 41 pairs at load 1-4: 0.202 s
// against 0.089 s, both sides' times spread by half), 2.29-2.32x on its own.
// The files after each road are byte for byte the same. Where the rest
// goes: the engine (49%), the record write through the journal (about 550
// a row, the journal's CRC-32 of the before-image 166 of it), number text
// (ShortestFixedText 179, GetFieldAsFloat 157), the record read twice (the
// engine's two passes, 2 x 91), the virtual table layer (about 700).
//
// With the journal's CRC-32 from libdeflate (the same sums, folded with
// carry-less multiplies: 166 instructions a row went to zlib's loop), a
// number column read for the engine with one look at its bytes, an engine
// value read into a reused variant in its place (a temporary read back
// before its stores had gone out stalled each row), a number's shortest
// text skipping the divisions that cannot succeed, a keyed field compared
// without a library call, the virtual table keeping the engine's calls at
// hand, and the process's fixed cost cut (converter managers sharing the
// built-in converters, ASCII names compared and converted without ICU or
// iconv, units built on first use): 5,069 instructions a row where there
// were 5,446 (callgrind, every row in a transaction, Release), by ID 4.8%
// fewer. Against the build before (two cores, whole processes, quiet
// machine, 31-41 pairs): every row 0.96x in a transaction and on its own,
// by ID 0.96x; against sqlite3 every row 1.97-2.06x in a transaction
// (six runs of 61-100 pairs on the same binary, 1.99x in each of the two of
// 100 pairs: 0.159 s against 0.081 s) and 1.97-1.99x on its own (61 and 81
// pairs), by ID 1.16x (41 pairs). The files after each road are byte for
// byte the same. Where the
// rest goes: the engine (about 53% of the instructions: its interpreter and
// the temporary b-tree of its two passes, which spills to a temporary
// file), the kernel (a fifth of the time: copies of the table read in both
// passes and by the journal, of the journal and table writes, fresh pages
// of the held changes), number text and scanning (a division each, for
// exactness), the record write through the journal (about 450 a row).
//
// With an undo kept by every statement of several searches, and a
// transaction first flushing what statements alone left unflushed, against
// the build before (instructions under callgrind, Release, 200,000 rows):
// every row in a transaction 1,013.85 M / 1,013.87 M, on its own
// 1,012.67 M / 1,012.70 M, by ID in a transaction 983.93 M / 984.81 M, by ID
// each on its own 1,160.53 M / 1,156.60 M, inserts 4,266.84 M /
// 4,270.73 M (all within 0.1%). Moving a tagged key, each statement on its
// own: 2,789.07 M / 2,790.18 M (55 instructions a statement: a write asks
// one counter whether its file is noted), the same 81,264 writes and no
// flush. Alone, then a transaction: 417.75 M / 423.36 M, and 7 flushes a
// round where there were 5 (the table and its tag, which the statement
// alone left unflushed). Wall, whole processes each copying the tables
// first, quiet machine, 9 pairs: moving a key 0.86x and 1.07x in two runs
// (the machine's noise), alone then a transaction 1.21x and 1.27x (the two
// flushes a round).
//
// A dataset over one table keeping each row's record number, its update
// searching "rowid = N AND" its conditions (the grid road; Release, the
// shared machine, two cores, best of 3-5 whole processes): the build before
// 88.9 s against python3-dbf's 0.25 s (358x; each Post's UPDATE read the
// whole table), after it 0.95-1.10 s against 0.23-0.27 s (4.0-4.8x; 1.43 s
// against 0.25 s, 5.7x, on a loaded machine), and with PrepareUpdateSQL
// 0.68-0.72 s (about 3.0x; 1.00 s, 4.0x, loaded). A dBase IV copy with a
// tag on ID edited the same way takes 0.95-0.98 s: what is left is the
// Post's own cost, the same with a tag. Where it goes (perf, about 95 us an
// edit): the generated UPDATE's prepare (16 us: the engine plans each
// statement anew), its run through the update query, the read-back of the
// posted row (a quarter of the process, its statement kept prepared), and
// the grid's fetch of every row (a tenth). Other roads, instructions under
// callgrind against the build before: DBFDirectQueryBench all +1.5% (the
// record number read with each row of an editable dataset), wide +2.4%,
// lookup +0.6%, aggregate the same; the statements of the other roads here
// run without a dataset.
//
// With the generated update kept prepared from post to post on the Direct
// road whatever PrepareUpdateSQL says (its text names the record by a
// marker, so it is the same for every row), and the posted row read back
// through the kept statement's record set alone (the dataset around it made
// and freed its fields at every open): this benchmark's grid lines, best of
// 9 whole processes, the build before / after: as a program sets the
// dataset up 1.07 s against 0.24 s (4.46x) / 0.53 s against 0.27 s (1.97x),
// with PrepareUpdateSQL 0.59 s (2.46x) / 0.53 s (1.97x). Median of 7-11
// alternating pairs against python3-dbf (a fresh copy of the table each
// run, two other builds on the machine): before 3.37x (the pairs
// 2.41-5.16x), after 1.91x (1.74-2.24x); the build before against after
// directly 0.52x. Where the rest goes (perf): the update's run (38%:
// the engine's two passes over a copy of the row, its statement
// transaction, the record's write and commit), the generated text and its
// parameters (16%), the read-back (19%), the grid's fetch of every row
// (15%). Other roads, instructions under callgrind against the build before
// (20,000 rows): every row in a transaction and on its own, by ID, inserts,
// move key, alone then a transaction all within 0.01%; DBFDirectInsertBench's four
// roads within 0.03%; DBFDirectQueryBench all, wide, lookup and aggregate
// within 0.001%; LiteBench, which runs no dataset, 0.77x of the build
// before over 3 pairs of whole processes (the machine's noise).
//
// With the read-back placing a posted row by its stored values, the check of
// its place before the write, and the table's identity (two statx calls and
// a lookup) checked with each kept record number: the grid lines, best of 5
// whole processes on a machine loaded by three builds (load 8 on 8 cores),
// 0.43 s against python3-dbf's 0.26 s (1.66x), with PrepareUpdateSQL 0.41 s
// (1.60x): the speed kept.
//
//   DBFDirectUpdateBench [RUNS] [ROWS] [ROAD]    (ROAD: one road alone, e.g. grid)
//   DBFDirectUpdateBench make <folder> <rows>      (t.DBF, t.MDX, t.sqlite, the scripts)
//   DBFDirectUpdateBench road <all|byid|insert|movekey|alonetx|grid> <plain|transaction> <folder>
//   <rows> DBFDirectUpdateBench sum <folder>              (the sums of AMT on both sides)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Startup.h"
#include "Vex.h"
#include "WholeProcess.h"

namespace {

constexpr int kByIdUpdates = 20000;

std::string Values(int i) {
  return std::to_string(i) + ", " + std::to_string(i % 1000) + "." + std::to_string(i % 100 / 10) +
         std::to_string(i % 10) + ", 'name " + std::to_string(i % 977) + "'";
}

std::string InsertText(int i) { return "INSERT INTO t VALUES (" + Values(i) + ")"; }

// The keys of the by-ID road: distinct, spread over the whole table.
int ByIdKey(int i, int rows) { return int(int64_t(i) * 7919 % rows); }

std::string ByIdText(int i, int rows) {
  return "UPDATE t SET AMT = AMT + 1 WHERE ID = " + std::to_string(ByIdKey(i, rows));
}

// The move-key road's statements: each moves the tagged key of one row.
std::string MoveKeyText(int i, int rows) {
  return "UPDATE t SET ID = ID + " + std::to_string(rows) +
         " WHERE ID = " + std::to_string(ByIdKey(i, rows));
}

// The rounds of the alone-then-transaction road.
constexpr int kAloneRounds = 2000;

constexpr const char* kUpdateAll = "UPDATE t SET AMT = AMT + 1";
constexpr const char* kCreateDBF =
    "CREATE TABLE t (ID numeric(10,0), AMT numeric(12,2), NAME char(20))";
constexpr const char* kCreateTag = "CREATE INDEX TID ON t ID";
constexpr const char* kCreateSQLite =
    "CREATE TABLE t (ID integer, AMT real, NAME text); CREATE INDEX tid ON t(ID);";

// The grid road: its table, its rows, its edits (every tenth row).
constexpr int kGridRows = 100000;
constexpr int kGridEdits = 10000;
constexpr const char* kCreateGrid =
    "CREATE TABLE parcels (ID numeric(10,0), AMT numeric(12,2), NAME char(20))";
// The peer: python3-dbf (Debian's python3, where the package installs) makes
// the same record edits of the same file.
constexpr const char* kGridScript = R"(import dbf, glob, os, sys
path = [p for p in glob.glob(os.path.join(sys.argv[1], '*')) if p.lower().endswith('parcels.dbf')][0]
table = dbf.Table(path)
table.open(mode=dbf.READ_WRITE)
for i in range(0, int(sys.argv[2]) * 10, 10):
    record = table[i]
    with record:
        record.amt = record.amt + 1
table.close()
)";

std::unique_ptr<vex::TVexConnection> Connect(const std::string& folder,
                                             const char* format = "dfdBaseIV") {
  auto connection = vex::Construct<vex::TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("DBF");
  for (const std::string& line : {std::string("Direct=True"), std::string("DBFFormat=") + format,
                                  std::string("IndexOnReading=ikNative")})
    connection->SpecificOptions().Add(line);
  connection->SetDatabase(folder);
  connection->Connect();
  return connection;
}

void InsertRows(vex::TVexConnection& connection, int rows) {
  connection.ExecSQL(kCreateDBF);
  connection.ExecSQL(kCreateTag);
  connection.StartTransaction();
  for (int i = 0; i < rows; ++i) connection.ExecSQL(InsertText(i));
  connection.Commit();
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The pristine tables of the update roads and the peer's scripts.
int Make(const std::string& folder, int rows) {
  vex::StartupUnits();
  int status = 0;
  try {
    auto connection = Connect(folder);
    InsertRows(*connection, rows);
    connection->Disconnect();
    auto grid = Connect(folder + "/grid", "dfdBaseIII");
    grid->ExecSQL(kCreateGrid);
    grid->StartTransaction();
    for (int i = 0; i < kGridRows; ++i)
      grid->ExecSQL("INSERT INTO parcels VALUES (" + Values(i) + ")");
    grid->Commit();
    grid->Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFDirectUpdateBench: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  if (status) return status;
  std::string inserts = std::string(kCreateSQLite) + "\nBEGIN;\n";
  for (int i = 0; i < rows; ++i) inserts += InsertText(i) + ";\n";
  inserts += "COMMIT;\n";
  std::string byId = "BEGIN;\n";
  for (int i = 0; i < kByIdUpdates; ++i) byId += ByIdText(i, rows) + ";\n";
  byId += "COMMIT;\n";
  if (!WriteText(folder + "/insert.sql", inserts) || !WriteText(folder + "/byid.sql", byId) ||
      !WriteText(folder + "/grid.py", kGridScript))
    return 1;
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open((folder + "/t.sqlite").c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, inserts.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok ? 0 : 1;
}

// One road's whole work, run in a process of its own.
int Road(const std::string& road, bool transaction, const std::string& folder, int rows) {
  vex::StartupUnits();
  int status = 0;
  try {
    if (road == "grid" || road == "gridprepared") {
      // A grid's edits: the dataset's row moves, the program edits it.
      auto connection = Connect(folder + "/grid", "dfdBaseIII");
      auto query = vex::Construct<vex::TVexQuery>(nullptr);
      query->SetConnection(connection.get());
      query->SQL().SetText("SELECT * FROM parcels");
      query->Options().SetPrepareUpdateSQL(road == "gridprepared");
      query->Open();
      vex::TField* amount = query->FieldByName("AMT");
      for (int i = 0; i < kGridEdits; ++i) {
        query->Edit();
        amount->SetAsFloat(amount->AsFloat() + 1);
        query->Post();
        query->MoveBy(10);
      }
      query->Close();
      connection->Disconnect();
      vex::ShutdownUnits();
      return 0;
    }
    auto connection = Connect(folder);
    if (road == "insert") {
      InsertRows(*connection, rows);
    } else if (road == "movekey") {
      for (int i = 0; i < kByIdUpdates; ++i) connection->ExecSQL(MoveKeyText(i, rows));
    } else if (road == "alonetx") {
      for (int i = 0; i < kAloneRounds; ++i) {
        connection->ExecSQL(MoveKeyText(i, rows));
        connection->StartTransaction();
        connection->ExecSQL(ByIdText(i + kAloneRounds, rows));
        connection->Commit();
      }
    } else {
      if (transaction) connection->StartTransaction();
      if (road == "all") {
        connection->ExecSQL(kUpdateAll);
      } else {
        for (int i = 0; i < kByIdUpdates; ++i) connection->ExecSQL(ByIdText(i, rows));
      }
      if (transaction) connection->Commit();
    }
    connection->Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFDirectUpdateBench: %s\n", e.what());
    status = 1;
  }
  vex::ShutdownUnits();
  return status;
}

// The sum and count of AMT in the dBase table (t, or the grid's parcels),
// through a query ("" when it fails).
std::string OurSum(const std::string& folder, bool grid) {
  vex::StartupUnits();
  std::string sum;
  try {
    auto connection = grid ? Connect(folder + "/grid", "dfdBaseIII") : Connect(folder);
    auto query = vex::Construct<vex::TVexQuery>(nullptr);
    query->SetConnection(connection.get());
    query->SQL().SetText(grid ? "select sum(AMT), count(*) from parcels"
                              : "select sum(AMT), count(*) from t");
    query->Open();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f over %d rows", query->Fields().Fields(0)->AsFloat(),
                  int(query->Fields().Fields(1)->AsInteger()));
    sum = text;
    query->Close();
    connection->Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DBFDirectUpdateBench: %s\n", e.what());
  }
  vex::ShutdownUnits();
  return sum;
}

// The same of the SQLite file.
std::string PeerSum(const std::string& folder) {
  std::string sum;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2((folder + "/t.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
          SQLITE_OK &&
      sqlite3_prepare_v2(db, "select sum(AMT), count(*) from t", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f over %d rows", sqlite3_column_double(stmt, 0),
                  sqlite3_column_int(stmt, 1));
    sum = text;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return sum;
}

// OurSum in a process of its own (the library starts once per process).
std::string OurSumProcess(const std::string& self, const std::string& folder, bool grid = false) {
  std::string sum;
  if (FILE* out = popen(("'" + self + "' " + (grid ? "gridsum " : "sum ") + folder).c_str(), "r")) {
    char line[128];
    if (std::fgets(line, sizeof line, out) && std::string(line).rfind("ours ", 0) == 0) {
      sum = line + 8;
      while (!sum.empty() && sum.back() == '\n') sum.pop_back();
    }
    pclose(out);
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "make") return Make(argv[2], std::atoi(argv[3]));
  if (argc == 6 && std::string(argv[1]) == "road")
    return Road(argv[2], std::string(argv[3]) == "transaction", argv[4], std::atoi(argv[5]));
  if (argc == 3 && std::string(argv[1]) == "gridsum") {
    std::printf("ours    %s\n", OurSum(argv[2], true).c_str());
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "sum") {
    const std::string ours = OurSum(argv[2], false), theirs = PeerSum(argv[2]);
    std::printf("ours    %s\nsqlite3 %s\n", ours.c_str(), theirs.c_str());
    return !ours.empty() && ours == theirs ? 0 : 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int rows = argc > 2 ? std::max(kByIdUpdates, std::atoi(argv[2])) : 200000;
  const std::string only = argc > 3 ? argv[3] : "";

  char root[] = "/tmp/vex-dbf-update-XXXXXX";
  if (!mkdtemp(root)) return 1;
  const std::string base = root, pristine = base + "/pristine", work = base + "/work";
  const std::string self = vex::bench::SelfPath("DBFDirectUpdateBench");
  if (std::system(("mkdir -p " + pristine + "/grid").c_str()) != 0 ||
      std::system(("'" + self + "' make " + pristine + " " + std::to_string(rows)).c_str()) != 0) {
    std::fprintf(stderr, "DBFDirectUpdateBench: the tables could not be made\n");
    return 1;
  }
  // Every update starts from the same tables, every insert from an empty folder.
  const std::string fresh = "rm -rf " + work + " && cp -r " + pristine + " " + work;
  const std::string empty = "rm -rf " + work + " && mkdir -p " + work;
  std::printf(
      "dBase IV table of %d rows with an MDX tag on ID against sqlite3 with an index on ID; whole "
      "processes, %d runs each\n",
      rows, runs);
  std::printf("  %-24s %9s %9s %11s %9s %9s %8s  %s\n", "road", "first s", "best s", "rows/s",
              "sqlite3 1", "sqlite3 b", "ratio", "target");
  struct {
    const char* road;
    const char* mode;
    std::string peer;
    const char* target;
  } roads[] = {
      {"all", "transaction", "sqlite3 " + work + "/t.sqlite 'BEGIN; " + kUpdateAll + "; COMMIT;'",
       "<= 3x"},
      {"all", "plain", "sqlite3 " + work + "/t.sqlite '" + kUpdateAll + "'", "<= 3x"},
      {"byid", "transaction", "sqlite3 " + work + "/t.sqlite < " + work + "/byid.sql", "<= 1.5x"},
      {"insert", "transaction", "sqlite3 " + work + "/t.sqlite < " + pristine + "/insert.sql", ""},
      {"movekey", "plain", "", ""},
      {"alonetx", "plain", "", ""},
  };
  for (const auto& r : roads) {
    if (!only.empty() && only != r.road) continue;
    const bool insert = std::string(r.road) == "insert";
    const std::string& before = insert ? empty : fresh;
    const vex::bench::TFigure ours = vex::bench::MeasureCommand(
        "'" + self + "' road " + r.road + " " + r.mode + " " + work + " " + std::to_string(rows),
        runs, before);
    const std::string road = r.road;
    if (r.peer.empty()) {
      std::printf("  %-24s %9.2f %9.2f %11.0f\n",
                  road == "movekey" ? "move key, plain" : "alone, then transaction", ours.First,
                  ours.Best, (road == "movekey" ? kByIdUpdates : 2 * kAloneRounds) / ours.Best);
      continue;
    }
    // The last run's table stays for the sum; the peer's runs start afresh.
    const std::string oursSum = OurSumProcess(self, work);
    const vex::bench::TFigure peer =
        vex::bench::MeasureCommand(r.peer + " > /dev/null", runs, before);
    const std::string theirsSum = PeerSum(work);
    const int changed = road == "byid" ? kByIdUpdates : rows;
    const std::string name = std::string(road == "byid" ? "by ID" : r.road) + ", " + r.mode;
    std::printf("  %-24s %9.2f %9.2f %11.0f %9.2f %9.2f %7.2fx  %s\n", name.c_str(), ours.First,
                ours.Best, changed / ours.Best, peer.First, peer.Best, ours.Best / peer.Best,
                r.target);
    if (oursSum.empty() || oursSum != theirsSum) {
      std::printf("  the sums of AMT differ: ours %s, sqlite3 %s\n", oursSum.c_str(),
                  theirsSum.c_str());
      return 1;
    }
    std::printf("    sums of AMT equal: %s\n", oursSum.c_str());
  }
  if (only.empty() || only == "grid") {
    std::printf(
        "dBase III table of %d rows without tags, a dataset's %d edits against python3-dbf's "
        "record edits\n",
        kGridRows, kGridEdits);
    const vex::bench::TFigure peer = vex::bench::MeasureCommand(
        "/usr/bin/python3 " + work + "/grid.py " + work + "/grid " + std::to_string(kGridEdits),
        runs, fresh);
    const std::string theirsSum = OurSumProcess(self, work, true);
    // As a program sets the dataset up, and with Options.PrepareUpdateSQL
    // (the update statement kept prepared from post to post).
    for (const char* road : {"grid", "gridprepared"}) {
      const vex::bench::TFigure ours = vex::bench::MeasureCommand(
          "'" + self + "' road " + road + " plain " + work + " " + std::to_string(rows), runs,
          fresh);
      const std::string oursSum = OurSumProcess(self, work, true);
      std::printf("  %-24s %9.2f %9.2f %11.0f %9.2f %9.2f %7.2fx  %s\n",
                  std::string(road) == "grid" ? "grid, dataset" : "grid, PrepareUpdateSQL",
                  ours.First, ours.Best, kGridEdits / ours.Best, peer.First, peer.Best,
                  ours.Best / peer.Best, "<= 3x");
      if (oursSum.empty() || oursSum != theirsSum) {
        std::printf("  the sums of AMT differ: ours %s, python3-dbf %s\n", oursSum.c_str(),
                    theirsSum.c_str());
        return 1;
      }
      std::printf("    sums of AMT equal: %s\n", oursSum.c_str());
    }
  }
  std::system(("rm -rf " + base).c_str());
  return 0;
}
