// Joins through the DBF provider's Direct road on a default connection, as
// whole processes (start-up, open, query, exit):
//   two tables  dBase IV tables a(ID, K, NAME) and b(ID, K, VAL) of N rows
//               each, K random in 0 .. N-1, no tag:
//               SELECT count(*), sum(b.VAL) FROM a JOIN b ON a.K = b.K
//               against the sqlite3 command over a SQLite file of the same
//               rows (its automatic index), at N = 16,000, 64,000, 256,000
//               (target: at most 2x sqlite3);
//   nine tables  u1 .. u9 of 110 rows (a, b, x) as a public SQL test corpus
//               builds them (no tag), an eight-table join of equalities
//               between a and b with IN lists and ranges, against the sqlite3
//               command building the same rows in memory (target: at most 5x);
//   eight tables  t1 .. t8 of 90 to 130 rows (t1, t2 tagged on every column,
//               t3 .. t7 on one, t8 on none) joined in a chain with IN lists
//               and ORs, against the sqlite3 command building the same rows
//               in memory and running the same statement (target: at most 5x).
//   parcels     dBase IV tables p(ID, OWNER, LU, AREA) of N rows (every 250th
//               OWNER blank, LU a code of 3 characters), o(ID, NAME) of N / 4
//               owners and lu(CODE, NAME) of 600 codes, no tag, against the
//               sqlite3 command over a SQLite file of the same rows, at
//               N = 100,000 and 1,000,000 (target: at most 2x sqlite3):
//                 null keys   p LEFT JOIN o on the owner (outer keys blank)
//                 text codes  p JOIN lu on the code
//                 correlated  owners below 200 with their parcels counted by a
//                             correlated subquery (sqlite3 reads p once per owner)
//                 three       p JOIN o JOIN lu
//   returned    dBase IV tables as GIS tools write them, no tag:
//               parcels(ID, OWNER_ID, DISTRICT_ID, AREA, LANDUSE, ADDRESS) of
//               100,000 rows, owners(ID, NAME, CITY) of 25,000, districts(ID,
//               NAME) of 50; the program walks every row a TVexQuery returns,
//               reading every field, against the sqlite3 command printing the
//               same rows of a SQLite file, medians of at least 5 runs
//               (target: at most 2x sqlite3): three tables returning their
//               100,000 rows, two tables returning theirs, the count of the
//               two, and a group by district with count and sum.
//   text keys   dBase IV tables pc(PID, OWNER_ID) of N parcels, ow(OWNKEY
//               C(8), NAME) of N / 4 owners keyed by their number as text,
//               big(ID, T C(8)) of N records holding codes '0' to '999', and
//               codes(C) of the 1,000 numbers, no tag, against the sqlite3
//               command over a SQLite file of the same rows, at N = 16,000,
//               100,000 and 1,000,000 (target: at most 2x sqlite3): a number column
//               joined with a text one both ways, a text IN a number
//               subquery, and the codes IN and JOIN; then at 100,000 rows
//               with a tag on each text column (the docs advise one on a
//               join column), which a number cannot search.
//   keyed       t1 .. t16 of ten rows and t1 .. t4 of 100,000, aN PRIMARY KEY
//               (a tag), joined by equalities of one table's key with
//               another's bN plus a constant key, as a public SQL test corpus
//               joins many tables: 4, 8 and 16 tables of ten rows, 4 of
//               100,000, against the sqlite3 command over a SQLite file of the
//               same rows (target: at most the build before, 2x sqlite3).
// Keyed tables, Release build, best of 5 on a machine busy with a test run,
// ours / the build before the costs of a sampled equality / sqlite3: 4 of
// ten rows 0.04 s / 0.06 / 0.01, 8 0.05 / 0.06 / 0.02, 16 0.06 / 0.07 / 0.03;
// 4 of 100,000 rows 0.04 / 0.05 / 0.03. With a tag's field guessed ten rows
// an equality, as a unique key was only, 16 tables took 0.43 s to 1 s,
// every table but one scanned (untagged, as dBase III writes them, 0.78 s).
// Prints each command's first run beside the best of RUNS runs (default 3).
//
// Returned rows, Release build, whole processes, farm-bench wall medians of
// 15 to 21 pairs on 8 cores, ours / sqlite3 (the build before / sqlite3 in
// the same minutes): a quiet machine, three tables 1.40x (1.23x), two
// tables, rows 1.62x (1.83x), count 1.18x (1.34x), group by 1.28x (1.28x);
// beside two builders and a test run (load 7 to 10) 1.25x (1.59x), 1.58x
// (1.81x), 1.11x (1.21x), 0.98x (1.02x); two tables, rows beside the
// sanitizer test shards (load 10 to 11) 1.60x (2.05x). Pinned to one core,
// two tables, rows: 0.22 s against 0.14 s, 0.87x the build before. What
// went: an equality search of a small index reads its entries in place (a
// lookup table's hit is the entry; no pointer list, no second comparison),
// a table's kept blocks lie on large pages (copying the owner's record out
// of small pages was 14% of the query, mostly the address translation: 8%
// on a large page), a short decimal's text is its digits (no general
// conversion: the float texts went from 10% to 6%), and the string heap
// gives its blocks back in one piece (227 system calls at the close, 1 now).
// Where the two-table query's time goes now (perf): the filter calls 28%
// (the owner's record 10%, the index 4%), the dataset's room for the
// 100,000 rows it keeps 15% (page faults: the kernel clears each new page,
// slowly on this virtual machine), each row into the dataset 11%, the
// module's column reads 10%, the program's texts of the fields 10%, open
// and plan 5%, start and exit 4%. sqlite3 keeps no row.
// Before (wall medians of 9 to 11 pairs): a quiet machine 1.65x, 1.85x,
// 1.25x, 1.24x; two tables beside eight spinning processes 1.81x, beside
// six sanitizer test processes 2.06x.
//
// Parcels and nine tables, Release build, best of 3 on 8 cores (a quiet
// machine): at 100,000 rows null keys 0.080 s against 0.047 s, text codes
// 0.071 s against 0.039 s, correlated 0.035 s against 0.76 s, three tables
// 0.129 s against 0.100 s; at 1,000,000 rows null keys 1.14 s against 1.16 s,
// text codes 0.63 s against 0.36 s, correlated 0.31 s against 9.6 s, three
// tables 1.65 s against 1.20 s. Text codes and three tables took 1.50 s and
// 3.66 s at 1,000,000 rows while the engine put the 600 codes outer: the
// parcels' whole index was built, then each parcel read at its own place in
// the file. Plans now weigh that build and a sampled equality's rows, and the
// parcels are read once, in order. What is left per parcel is the module's
// calls (xFilter, xColumn, the lock's mutex) and the engine's own work. Nine
// tables 0.011 s against 0.008 s. Peaks 14 to 19 MiB at 100,000 rows, 16 to
// 42 MiB at 1,000,000 (text codes 16 MiB, was 51).
//
// Text keys, Release build, two cores shared with test builds, best of 3,
// ours against sqlite3 (the build before, where it finished): at 100,000
// rows number = text count 0.079 s against 0.079 s (before: stopped after
// 100 s), rows 0.238 s against 0.112 s (stopped after 100 s; the join
// itself, counted, 0.19 s against 0.14 s: the rest is the dataset's fetch
// and text of 100,000 rows), text IN numbers 0.052 s against 0.041 s
// (stopped after 100 s), codes IN numbers 0.039 s against 0.025 s (22.9 s),
// numbers join codes 0.095 s against 0.032 s (0.114 s: the engine searches
// the 1,000 codes once per record, and each search's filter call costs
// about a microsecond); at 1,000,000 rows 1.16 s against 2.55 s, 2.71 s
// against 3.13 s, 0.66 s against 0.53 s, 0.33 s against 0.22 s, 0.86 s
// against 0.28 s. At 16,000 rows the text table was read once per outer
// row: 12.0 s, 12.3 s, 2.9 s and 3.2 s before.
//
// Text keys again, Release build, each command pinned to one core of a
// machine shared with two builders, median of 5 pairs (3 at 1,000,000),
// ours against sqlite3, then the build before the same way:
//   16,000     count 0.034 s against 0.023 s (before 0.022 against 0.016),
//              rows 0.079 against 0.032 (0.051 against 0.024), text IN
//              numbers 0.031 against 0.011 (0.029 against 0.013), codes IN
//              numbers 0.020 against 0.010 (0.022 against 0.010), numbers
//              join codes 0.039 against 0.013 (0.041 against 0.013);
//   100,000    0.174 against 0.150 (0.165 against 0.127), 0.292 against
//              0.137 (0.256 against 0.119), 0.062 against 0.044 (0.058
//              against 0.044), 0.044 against 0.027 (0.040 against 0.025),
//              0.112 against 0.034 (0.101 against 0.036);
//   1,000,000  1.26 against 3.06 (1.19 against 2.83), 3.07 against 3.50
//              (3.25 against 3.45), 0.71 against 0.61 (0.65 against 0.55),
//              0.35 against 0.26 (0.33 against 0.22), 1.04 against 0.33
//              (0.86 against 0.29).
// The untagged tables take the road they took (the pairs move by the
// machine's noise). Over 2x: at 16,000 rows, where a process of ours that
// only opens a table takes 0.010 s against sqlite3's 0.003 s, rows (2.4x),
// text IN numbers (2.5x) and codes IN numbers (2.0x); rows at 100,000
// (2.2x: the dataset's fetch and text of each row); numbers join codes at
// every size (2.9x to 3.3x): the engine searches the 1,000 codes once per
// record of big, and each search's calls (filter, the text read as a
// number, the index's binary search, the record's read under the lock,
// the column the engine checks) take about a microsecond, spread over
// them with no one call above a tenth of the time. With a tag on OWNKEY
// and on T (100,000 rows): 0.096 against 0.089, 0.265 against 0.132, 0.059
// against 0.045, 0.043 against 0.028, 0.154 against 0.058; before, the
// number read the whole text table once per outer row through no tag:
// count stopped after 100 s, numbers join codes 30.5 s, and at 16,000 rows count 11.8 s, rows 14.8
// s, text IN numbers 3.45 s, numbers join codes 3.23 s (codes IN numbers, scanned once, 0.022 s as
// now). The other shapes against the build before, pinned the same way, median of 7 pairs: two
// tables at 256,000 rows 1.01x, parcels at 100,000 0.96x to 1.02x, eight tables 0.98x, nine 1.01x.
//
// Numbers join codes with cheaper searches of the inner table (a number key's
// first entry found without a binary search, a text of digits read as its
// number in one pass, the reads of a scan start under its one holding of the
// lock, the holding of the records read ahead asked without a mutex), same
// machine and way, median of 7 pairs, ours against sqlite3 (the build
// before, and ours against it): 16,000 rows 0.019 s against 0.008 s (0.022 s,
// 0.85x), 100,000 0.085 against 0.035 (0.108, 0.80x), 1,000,000 0.75 against
// 0.33 (0.99, 0.80x): 2.4x to 2.5x, where the target is 2x. What each record
// of big still costs is spread over the calls: the scan start's holding of
// the codes' update lock (taken and let go through the holder list's mutex),
// the engine's read of c.C to check the match (the module may not leave
// that check out: it does not see which affinity the engine gives b.T), the
// code's record read, the filter's preparation of the value and the step
// past the match. The other text keys against the build before: 0.95x to
// 0.96x at 16,000 rows, 0.89x to 0.96x at 100,000, 0.90x to 0.99x at
// 1,000,000; against sqlite3 as before (rows 2.1x at 16,000 and 100,000,
// text IN numbers 2.3x at 16,000, codes IN numbers 1.8x and 1.7x). Other
// roads against the build before, median of 7 pairs: two tables at 256,000
// rows 0.95x, parcels at 100,000 0.96x to 1.05x, nine tables 0.98x, eight
// 0.98x; DBFDirectQueryBench's all 1.01x, aggregate 0.97x, lookup 0.99x,
// wide 0.91x; VirtualBench 0.98x and DBFIndexBench 0.97x (whole programs,
// 3 pairs).
//
// Rows (number = text, rows) with a float's text written from its double
// (it went through printf) and a wide string field read without a second
// copy, on top of the searches above, pinned, median of 9 pairs on a busy
// machine: against the build before 0.82x at 16,000 rows and 0.80x at
// 100,000; against sqlite3 2.07x at 16,000 (0.078 s against 0.037 s, where a
// process of ours that only opens a table takes 4.1 ms of processor against
// sqlite3's 1.1 ms: the libraries' relocations, ICU's above all, and the
// tables' creation in the engine) and 1.85x at 100,000.
//
// An "=" on a column of numbers left to the module whole (the engine no
// longer reads b.T again and c.C to check each match), the search value's
// digits read in one pass, the records read ahead kept from one scan start
// to the next under an unbroken holding (a walk for each value of an IN
// read a block of the file at every value), and ICU loaded only when a text
// beyond seven bits needs it (a process that only opens a table: 17.5 ms of
// processor where it took 21, sqlite3 7.5 on this machine), pinned, median
// of 7 to 11 pairs, ours / sqlite3 (and the build before's ratio):
//   shape                 16,000         100,000        1,000,000
//   number = text, count  1.55x (1.74x)  1.11x (1.11x)  0.24x
//   number = text, rows   2.33x (2.45x)  1.68x (1.66x)  0.44x
//   text IN numbers       2.46x (3.48x)  1.23x (1.23x)  1.17x
//   codes IN numbers      2.07x (2.43x)  1.62x (1.66x)  1.43x
//   numbers join codes    2.11x (2.71x)  1.74x (2.41x)  1.73x (2.53x)
// At 16,000 rows a run takes 30 to 70 ms, of which the process's start is
// 17.5 against sqlite3's 7.5: the kernel's work to start a larger program
// (page faults, mappings) and the binding of libstdc++ and the engine's
// symbols. Numbers join codes costs 4,110 instructions per record of big
// (5,530 before), sqlite3's whole statement 2,180.
//
// Then page faults, which cost some 15 us each on this machine ("rows" took
// 1,091 against sqlite3's 295): the records of a dataset in one large page
// after 448 KiB, an IN's values kept as the engine gave them, the converter
// managers and provider instances built at their first use, the plan's
// sample read through one block, the read-ahead's room taken once. Same
// machine and way, ours / sqlite3 (and the build before's ratio):
//   shape                 16,000         100,000        1,000,000
//   number = text, count  1.38x (1.55x)  0.98x (1.05x)  0.23x
//   number = text, rows   1.80x (2.17x)  1.48x (1.56x)  0.44x
//   text IN numbers       1.75x (2.39x)  1.08x (1.19x)  1.08x
//   codes IN numbers      1.73x (2.12x)  1.25x (1.61x)  1.34x
//   numbers join codes    1.77x (2.08x)  1.37x (1.69x)  1.62x
// A process that only opens a table: 335 page faults where it took 387
// (sqlite3 149), of which some 200 before main.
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
//   DBFJoinBench make <folder> parcels <N>    (p, o, lu and p.sqlite)
//   DBFJoinBench make <folder> returned <N>   (parcels, owners, districts and r.sqlite)
//   DBFJoinBench make <folder> nine           (the nine tables and nine.sql)
//   DBFJoinBench make <folder> textkeys <N> [tagged]  (pc, ow, big, codes and t.sqlite)
//   DBFJoinBench make <folder> keyed <T> <R> [untagged] (t1 .. tT of R rows and k.sqlite)
//   DBFJoinBench keyed <T> <R>                (the join of T keyed tables of R rows)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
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

constexpr const char* kParcels[][2] = {
    {"null keys", "SELECT count(*), count(o.NAME) FROM p LEFT JOIN o ON o.ID = p.OWNER"},
    {"text codes", "SELECT count(*), sum(p.AREA) FROM p JOIN lu ON lu.CODE = p.LU"},
    {"correlated",
     "SELECT count(*) FROM o WHERE o.ID < 200 AND "
     "(SELECT count(*) FROM p WHERE p.OWNER = o.ID) > 3"},
    {"three tables",
     "SELECT count(*), sum(p.AREA) FROM p JOIN o ON o.ID = p.OWNER "
     "JOIN lu ON lu.CODE = p.LU"},
};

std::string Code(unsigned n) {
  return std::string(1, char('A' + n / 100 % 26)) + char('0' + n / 10 % 10) + char('0' + n % 10);
}

void MakeParcels(const std::string& folder, int rows) {
  {
    auto connection = Connect(folder);
    std::ofstream script(folder + "/parcels.sql");
    TBoth both(*connection, script);
    both.Exec("CREATE TABLE p (ID numeric(10), OWNER numeric(10), LU char(3), AREA numeric(10,2))");
    both.Exec("CREATE TABLE o (ID numeric(10), NAME char(12))");
    both.Exec("CREATE TABLE lu (CODE char(3), NAME char(12))");
    std::mt19937 random(100);
    const unsigned owners = unsigned(std::max(rows / 4, 1));
    script << "BEGIN;\n";
    connection->StartTransaction();
    for (unsigned i = 0; i < 600; ++i)
      both.Exec("INSERT INTO lu VALUES ('" + Code(i) + "', 'use" + std::to_string(i) + "')");
    for (unsigned i = 0; i < owners; ++i)
      both.Exec("INSERT INTO o VALUES (" + std::to_string(i) + ", 'owner" + std::to_string(i) +
                "')");
    for (int i = 0; i < rows; ++i) {
      const std::string owner = i % 250 == 0 ? "NULL" : std::to_string(random() % owners);
      both.Exec("INSERT INTO p VALUES (" + std::to_string(i) + ", " + owner + ", '" +
                Code(unsigned(random() % 600)) + "', " + std::to_string(random() % 100000) +
                " / 100.0)");
    }
    connection->Commit();
    script << "COMMIT;\n";
    connection->Disconnect();
  }
  std::remove((folder + "/p.sqlite").c_str());
  std::system(("sqlite3 " + folder + "/p.sqlite < " + folder + "/parcels.sql").c_str());
}

// Parcels as GIS tools write their tables (numbers N(w,d), texts C(w), no
// tag): parcels(ID, OWNER_ID, DISTRICT_ID, AREA, LANDUSE, ADDRESS), owners(ID,
// NAME, CITY) of a quarter as many, districts(ID, NAME) of 50. The joins that
// return rows are walked by the program, every field of every row read.
constexpr const char* kReturned[][2] = {
    {"three tables, rows",
     "SELECT p.ID, p.AREA, p.LANDUSE, o.NAME, o.CITY, d.NAME FROM parcels p "
     "JOIN owners o ON o.ID = p.OWNER_ID JOIN districts d ON d.ID = p.DISTRICT_ID"},
    {"two tables, rows",
     "SELECT p.ID, p.AREA, p.ADDRESS, o.NAME FROM parcels p JOIN owners o ON o.ID = p.OWNER_ID"},
    {"two tables, count",
     "SELECT count(*), sum(p.AREA) FROM parcels p JOIN owners o ON o.ID = p.OWNER_ID"},
    {"group by district",
     "SELECT d.NAME, count(*), sum(p.AREA) FROM parcels p "
     "JOIN districts d ON d.ID = p.DISTRICT_ID GROUP BY d.NAME"},
};

void MakeReturned(const std::string& folder, int rows) {
  {
    auto connection = Connect(folder);
    std::ofstream script(folder + "/returned.sql");
    TBoth both(*connection, script);
    both.Exec(
        "CREATE TABLE parcels (ID numeric(10), OWNER_ID numeric(10), DISTRICT_ID numeric(4), "
        "AREA numeric(12,2), LANDUSE char(16), ADDRESS char(40))");
    both.Exec("CREATE TABLE owners (ID numeric(10), NAME char(30), CITY char(20))");
    both.Exec("CREATE TABLE districts (ID numeric(4), NAME char(24))");
    constexpr const char* kUses[] = {"residential", "commercial", "industrial", "agricultural",
                                     "forest",      "water",      "public"};
    std::mt19937 random(102);
    const unsigned owners = unsigned(std::max(rows / 4, 1));
    script << "BEGIN;\n";
    connection->StartTransaction();
    for (unsigned i = 1; i <= 50; ++i)
      both.Exec("INSERT INTO districts VALUES (" + std::to_string(i) + ", 'District " +
                std::to_string(i) + "')");
    for (unsigned i = 1; i <= owners; ++i)
      both.Exec("INSERT INTO owners VALUES (" + std::to_string(i) + ", 'Owner " +
                std::to_string(i) + "', 'City " + std::to_string(random() % 300) + "')");
    for (int i = 1; i <= rows; ++i)
      both.Exec("INSERT INTO parcels VALUES (" + std::to_string(i) + ", " +
                std::to_string(1 + random() % owners) + ", " + std::to_string(1 + random() % 50) +
                ", " + std::to_string(random() % 1000000) + " / 100.0, '" + kUses[random() % 7] +
                "', '" + std::to_string(1 + random() % 999) + " Main Street')");
    connection->Commit();
    script << "COMMIT;\n";
    connection->Disconnect();
  }
  std::remove((folder + "/r.sqlite").c_str());
  std::system(("sqlite3 " + folder + "/r.sqlite < " + folder + "/returned.sql").c_str());
}

// Owners keyed by their number kept as text, parcels naming them by number,
// and a text column of codes '0' to '999' searched by 1,000 numbers.
constexpr const char* kTextKeys[][2] = {
    {"number = text, count", "SELECT count(*) FROM ow o JOIN pc p ON o.OWNKEY = p.OWNER_ID"},
    {"number = text, rows",
     "SELECT p.PID, o.OWNKEY, o.NAME FROM pc p JOIN ow o ON p.OWNER_ID = o.OWNKEY"},
    {"text IN numbers", "SELECT count(*) FROM ow WHERE OWNKEY IN (SELECT OWNER_ID FROM pc)"},
    {"codes IN numbers", "SELECT count(*) FROM big b WHERE b.T IN (SELECT C FROM codes)"},
    {"numbers join codes", "SELECT count(*) FROM codes c JOIN big b ON b.T = c.C"},
};

// pc(PID, OWNER_ID) of N parcels, ow(OWNKEY C(8), NAME) of N / 4 owners
// (every 50th key written with a leading zero), big(ID, T C(8)) of N
// records whose T is a code '0' to '999', codes(C) of the 1,000 numbers;
// tagged: a tag on OWNKEY and one on T (the SQLite file gets no index).
void MakeTextKeys(const std::string& folder, int rows, bool tagged) {
  {
    auto connection = Connect(folder);
    std::ofstream script(folder + "/textkeys.sql");
    TBoth both(*connection, script);
    both.Exec("CREATE TABLE pc (PID numeric(10), OWNER_ID numeric(10))");
    both.Exec("CREATE TABLE ow (OWNKEY char(8), NAME char(12))");
    both.Exec("CREATE TABLE big (ID numeric(10), T char(8))");
    both.Exec("CREATE TABLE codes (C numeric(4))");
    std::mt19937 random(101);
    const unsigned owners = unsigned(std::max(rows / 4, 1));
    script << "BEGIN;\n";
    connection->StartTransaction();
    for (unsigned i = 0; i < 1000; ++i)
      both.Exec("INSERT INTO codes VALUES (" + std::to_string(i) + ")");
    for (unsigned i = 0; i < owners; ++i)
      both.Exec("INSERT INTO ow VALUES ('" + std::string(i % 50 == 0 ? "0" : "") +
                std::to_string(i) + "', 'owner" + std::to_string(i) + "')");
    for (int i = 0; i < rows; ++i) {
      both.Exec("INSERT INTO pc VALUES (" + std::to_string(i) + ", " +
                std::to_string(random() % owners) + ")");
      both.Exec("INSERT INTO big VALUES (" + std::to_string(i) + ", '" +
                std::to_string(random() % 1000) + "')");
    }
    connection->Commit();
    script << "COMMIT;\n";
    if (tagged) {
      both.Exec("CREATE INDEX ownkey ON ow OWNKEY", true);
      both.Exec("CREATE INDEX t ON big T", true);
    }
    connection->Disconnect();
  }
  std::remove((folder + "/t.sqlite").c_str());
  std::system(("sqlite3 " + folder + "/t.sqlite < " + folder + "/textkeys.sql").c_str());
}

// Keyed tables t1 .. tN (aN numeric(8) PRIMARY KEY, bN, xN char(40)) of
// R rows, aN the numbers 1 .. R in a shuffled order, bN random in 1 .. R, as
// a public SQL test corpus builds its many-table joins: a join of `tables`
// of them by equalities between one table's key and another's bN, in both
// directions, plus one key equal to a constant, the tables named in a
// shuffled order. Each table after the first is joined to one named before
// it, so the equalities make a tree and a plan can search every table from
// the constant on.
std::string KeyedJoin(int tables, int rows) {
  std::mt19937 random{unsigned(tables * 7 + rows)};
  std::vector<int> order(size_t(tables), 0);
  for (int i = 0; i < tables; ++i) order[size_t(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), random);
  std::vector<std::string> terms;
  for (int i = 1; i < tables; ++i) {
    const std::string one = std::to_string(order[size_t(i)]);
    const std::string other = std::to_string(order[random() % unsigned(i)]);
    terms.push_back(random() % 2 ? "b" + other + " = a" + one : "a" + other + " = b" + one);
  }
  terms.insert(terms.begin() + long(random() % unsigned(tables)),
               "a" + std::to_string(order[random() % unsigned(tables)]) + " = " +
                   std::to_string(1 + random() % unsigned(rows)));
  std::string select, from, where;
  for (int n : order) select += (select.empty() ? "" : ", ") + ("x" + std::to_string(n));
  std::shuffle(order.begin(), order.end(), random);
  for (int n : order) from += (from.empty() ? "" : ", ") + ("t" + std::to_string(n));
  for (const std::string& term : terms) where += (where.empty() ? "" : " AND ") + term;
  return "SELECT " + select + " FROM " + from + " WHERE " + where;
}

void MakeKeyed(const std::string& folder, int tables, int rows, bool tagged) {
  {
    auto connection = Connect(folder);
    std::ofstream script(folder + "/keyed.sql");
    TBoth both(*connection, script);
    std::mt19937 random{unsigned(rows)};
    script << "BEGIN;\n";
    connection->StartTransaction();
    for (int t = 1; t <= tables; ++t) {
      const std::string n = std::to_string(t);
      both.Exec("CREATE TABLE t" + n + " (a" + n + " numeric(8), b" + n + " numeric(8), x" + n +
                " char(40)" + (tagged ? ", PRIMARY KEY (a" + n + "))" : ")"));
      std::vector<int> keys(size_t(rows), 0);
      for (int i = 0; i < rows; ++i) keys[size_t(i)] = i + 1;
      std::shuffle(keys.begin(), keys.end(), random);
      for (int i = 0; i < rows; ++i)
        both.Exec("INSERT INTO t" + n + " VALUES (" + std::to_string(keys[size_t(i)]) + ", " +
                  std::to_string(1 + random() % unsigned(rows)) + ", 'table t" + n + " row " +
                  std::to_string(i) + "')");
    }
    connection->Commit();
    script << "COMMIT;\n";
    connection->Disconnect();
  }
  std::remove((folder + "/k.sqlite").c_str());
  std::system(("sqlite3 " + folder + "/k.sqlite < " + folder + "/keyed.sql").c_str());
}

constexpr const char* kNine =
    "SELECT count(*), min(u1.x), max(u8.x) FROM u5, u2, u8, u1, u7, u4, u3, u6 "
    "WHERE u1.a IN (3, 17, 29, 41, 55, 70, 88, 101) AND u5.a > 20 AND u6.b < 90 "
    "AND u1.b = u2.a AND u2.b = u3.a AND u3.b = u4.a AND u4.b = u5.a AND u5.b = u6.a "
    "AND u6.b = u7.a AND u7.b = u8.a";

void MakeNine(const std::string& folder) {
  auto connection = Connect(folder);
  std::ofstream script(folder + "/nine.sql");
  TBoth both(*connection, script);
  std::mt19937 random(9);
  for (int t = 1; t <= 9; ++t) {
    const std::string name = "u" + std::to_string(t);
    both.Exec("CREATE TABLE " + name + " (a numeric(6), b numeric(6), x char(40))");
    std::vector<int> as(110);
    for (int i = 0; i < 110; ++i) as[size_t(i)] = i + 1;
    std::shuffle(as.begin(), as.end(), random);
    for (int i = 0; i < 110; ++i)
      both.Exec("INSERT INTO " + name + " VALUES (" + std::to_string(as[size_t(i)]) + ", " +
                std::to_string(1 + random() % 110) + ", 'table " + name + " row " +
                std::to_string(i) + "')");
  }
  script << kNine << ";\n";
  connection->Disconnect();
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
  if (argc == 4 && std::string(argv[1]) == "keyed") {
    std::printf("%s\n", KeyedJoin(std::atoi(argv[2]), std::atoi(argv[3])).c_str());
    return 0;
  }
  if (argc >= 4 && std::string(argv[1]) == "make") {
    vex::StartupUnits();
    if (std::string(argv[3]) == "two")
      MakeTwo(argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 16000);
    else if (std::string(argv[3]) == "nine")
      MakeNine(argv[2]);
    else if (std::string(argv[3]) == "keyed")
      MakeKeyed(argv[2], argc > 4 ? std::max(2, std::atoi(argv[4])) : 16,
                argc > 5 ? std::max(1, std::atoi(argv[5])) : 10,
                !(argc > 6 && std::string(argv[6]) == "untagged"));
    else if (std::string(argv[3]) == "parcels")
      MakeParcels(argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 100000);
    else if (std::string(argv[3]) == "returned")
      MakeReturned(argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 100000);
    else if (std::string(argv[3]) == "textkeys")
      MakeTextKeys(argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 100000,
                   argc > 5 && std::string(argv[5]) == "tagged");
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
  for (const int rows : {100000, 1000000}) {
    char root[] = "/tmp/vex-dbf-join-XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string folder = root;
    if (std::system(("'" + self + "' make " + folder + " parcels " + std::to_string(rows)).c_str()))
      return 1;
    std::printf("  parcels, %d rows, %d owners, 600 codes (sqlite3: <= 2x)\n", rows, rows / 4);
    for (const auto& shape : kParcels) {
      const std::string quoted = std::string("\"") + shape[1] + "\"";
      const vex::bench::TFigure ours = vex::bench::MeasureCommand(
          "'" + self + "' query " + folder + " " + quoted + " > /dev/null", runs);
      const vex::bench::TFigure lite = vex::bench::MeasureCommand(
          "sqlite3 " + folder + "/p.sqlite " + quoted + " > /dev/null", runs);
      std::printf("   %s\n", shape[0]);
      Line("ours (TVexQuery)", ours, ours);
      Line("sqlite3, SQLite file", lite, ours);
    }
    std::system(("rm -rf " + folder).c_str());
  }
  {
    // Joins that return their rows to the program, medians of at least 5 runs.
    char root[] = "/tmp/vex-dbf-join-XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string folder = root;
    if (std::system(("'" + self + "' make " + folder + " returned 100000").c_str())) return 1;
    std::printf("  parcels 100,000, owners 25,000, districts 50, returned (sqlite3: <= 2x)\n");
    std::printf("    %-26s %9s %9s %12s\n", "", "first s", "median s", "ours vs");
    for (const auto& shape : kReturned) {
      const std::string quoted = std::string("\"") + shape[1] + "\"";
      const vex::bench::TFigure ours = vex::bench::MeasureCommand(
          "'" + self + "' query " + folder + " " + quoted + " > /dev/null", std::max(runs, 5));
      const vex::bench::TFigure lite = vex::bench::MeasureCommand(
          "sqlite3 " + folder + "/r.sqlite " + quoted + " > /dev/null", std::max(runs, 5));
      std::printf("   %s\n", shape[0]);
      for (const auto& [name, figure] :
           {std::pair{"ours (TVexQuery)", ours}, std::pair{"sqlite3, SQLite file", lite}})
        std::printf("    %-26s %9.3f %9.3f %11.2fx\n", name, figure.First, figure.Median,
                    ours.Median / figure.Median);
    }
    std::system(("rm -rf " + folder).c_str());
  }
  // The sizes, then 100,000 rows with the text columns tagged.
  constexpr std::pair<int, bool> kTextKeySizes[] = {
      {16000, false}, {100000, false}, {1000000, false}, {100000, true}};
  for (const auto& [rows, tagged] : kTextKeySizes) {
    char root[] = "/tmp/vex-dbf-join-XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string folder = root;
    if (std::system(("'" + self + "' make " + folder + " textkeys " + std::to_string(rows) +
                     (tagged ? " tagged" : ""))
                        .c_str()))
      return 1;
    std::printf(
        "  number keys kept as text, %d parcels, %d owners, %d coded records%s (sqlite3: <= "
        "2x)\n",
        rows, rows / 4, rows, tagged ? ", text columns tagged" : "");
    for (const auto& shape : kTextKeys) {
      const std::string quoted = std::string("\"") + shape[1] + "\"";
      const vex::bench::TFigure ours = vex::bench::MeasureCommand(
          "'" + self + "' query " + folder + " " + quoted + " > /dev/null", runs);
      const vex::bench::TFigure lite = vex::bench::MeasureCommand(
          "sqlite3 " + folder + "/t.sqlite " + quoted + " > /dev/null", runs);
      std::printf("   %s\n", shape[0]);
      Line("ours (TVexQuery)", ours, ours);
      Line("sqlite3, SQLite file", lite, ours);
    }
    std::system(("rm -rf " + folder).c_str());
  }
  // Keyed tables: 4, 8 and 16 of ten rows, then 4 of 100,000.
  constexpr std::pair<int, int> kKeyedSizes[] = {{16, 10}, {4, 100000}};
  for (const auto& [tables, rows] : kKeyedSizes) {
    char root[] = "/tmp/vex-dbf-join-XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string folder = root;
    if (std::system(("'" + self + "' make " + folder + " keyed " + std::to_string(tables) + " " +
                     std::to_string(rows))
                        .c_str()))
      return 1;
    for (const int joined : {4, 8, 16}) {
      if (joined > tables) continue;
      const std::string quoted = "\"" + KeyedJoin(joined, rows) + "\"";
      const vex::bench::TFigure ours = vex::bench::MeasureCommand(
          "'" + self + "' query " + folder + " " + quoted + " > /dev/null", runs);
      const vex::bench::TFigure lite = vex::bench::MeasureCommand(
          "sqlite3 " + folder + "/k.sqlite " + quoted + " > /dev/null", runs);
      std::printf("  %d keyed tables of %d rows joined by key equalities and a constant\n", joined,
                  rows);
      Line("ours (TVexQuery)", ours, ours);
      Line("sqlite3, SQLite file", lite, ours);
    }
    std::system(("rm -rf " + folder).c_str());
  }
  {
    char root[] = "/tmp/vex-dbf-join-XXXXXX";
    if (!mkdtemp(root)) return 1;
    const std::string folder = root;
    if (std::system(("'" + self + "' make " + folder + " nine").c_str())) return 1;
    const vex::bench::TFigure ours = vex::bench::MeasureCommand(
        "'" + self + "' query " + folder + " \"" + kNine + "\" > /dev/null", runs);
    const vex::bench::TFigure lite =
        vex::bench::MeasureCommand("sqlite3 :memory: < " + folder + "/nine.sql > /dev/null", runs);
    std::printf(
        "  eight of nine tables of 110 rows, the corpus's shape (in-memory engine: <= 5x)\n");
    Line("ours (TVexQuery)", ours, ours);
    Line("sqlite3, in-memory tables", lite, ours);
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
