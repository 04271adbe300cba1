// Searches and joins on columns without a tag: the local indexes a
// connection builds for them answer as the table stands now, whoever changed
// it since (another connection of this process, another process), and a join
// on such a column finds the rows the engine finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../virtual/VirtualTestSupport.h"
#include "DBFCountedReads.h"
#include "DBFDirectSupport.h"
#include "DBFEngineVex.h"
#include "DBFNativeSupport.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "SysUtils.h"
#include "Vex.h"

namespace vex::test {
namespace {

class DBFJoinTest : public DBFDirectTest {
 public:
  // b(ID, K, VAL): 200 rows, K = ID mod 50, no tag.
  void MakeTable() {
    auto maker = MakeConnection("dfdBaseIV");
    maker->Connect();
    maker->ExecSQL("CREATE TABLE b (ID numeric(8), K numeric(8), VAL numeric(8))");
    maker->StartTransaction();
    for (int i = 0; i < 200; ++i) {
      maker->ExecSQL("INSERT INTO b VALUES (" + std::to_string(i) + ", " + std::to_string(i % 50) +
                     ", " + std::to_string(i * 3) + ")");
    }
    maker->Commit();
    maker->Disconnect();
  }

  std::string Count(const std::string& where) {
    return Query("SELECT count(*) FROM b WHERE " + where).at(0);
  }
  std::string JoinCount() {
    return Query("SELECT count(*), sum(y.VAL) FROM b x JOIN b y ON x.K = y.K WHERE x.ID < 60")
        .at(0);
  }
};

// Each change another connection or process makes, and what this
// connection's next statements answer after it: a local index built before
// the change is never used after it.
struct TChange {
  const char* Statement;
  const char* Where;
  const char* Count;
  const char* Join;  // the self-join's count and sum after the change
};
const TChange kChanges[] = {
    {"INSERT INTO b VALUES (500, 999999, 1)", "K = 999999", "1", "240|69240"},
    {"UPDATE b SET K = 777 WHERE ID = 5", "K = 777", "1", "236|68280"},
    {"UPDATE b SET K = 5 WHERE ID = 5", "K = 5", "4", "240|69240"},
    {"DELETE FROM b WHERE ID = 6", "K = 6", "3", "235|68250"},
    {"INSERT INTO b VALUES (501, 6, 1)", "K >= 6 AND K <= 6", "4", "236|68251"},
};

TEST_F(DBFJoinTest, ALocalIndexNeverAnswersForATableChangedSince) {
  for (const char* kind : {"ikNative", "ikLocal"}) {
    for (const bool otherProcess : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (otherProcess ? ", another process" : ", a connection"));
      MakeTable();
      Open("dfdBaseIV", {std::string("IndexOnReading=") + kind});
      // The statements build their local indexes on K.
      EXPECT_EQ(Count("K = 5"), "4");
      EXPECT_EQ(JoinCount(), "240|69240");
      std::unique_ptr<TSqlPeer> peer;
      std::unique_ptr<TVexConnection> other;
      if (otherProcess) {
        peer = std::make_unique<TSqlPeer>(Dir.Path(), "dfdBaseIV");
      } else {
        other = MakeConnection("dfdBaseIV");
        other->Connect();
      }
      for (const TChange& change : kChanges) {
        SCOPED_TRACE(change.Statement);
        if (peer) {
          EXPECT_EQ(peer->Run(change.Statement), "ok");
        } else {
          other->ExecSQL(change.Statement);
        }
        EXPECT_EQ(Count(change.Where), change.Count);
        EXPECT_EQ(JoinCount(), change.Join);
      }
      if (peer) {
        EXPECT_EQ(peer->Finish(), 0);
      }
      other.reset();
      Connection.reset();
      auto dropper = MakeConnection("dfdBaseIV");
      dropper->Connect();
      dropper->ExecSQL("DROP TABLE b");
    }
  }
}

// Tables a, b, c of dBase IV files without a tag, served to the engine on a
// default connection, beside native tables na, nb, nc of the same rows.
class DBFJoinIndexTest : public VirtualFixture {
 public:
  void SetUp() override {
    VirtualFixture::SetUp();
    std::mt19937 random(90);
    for (const char* name : {"a", "b", "c"}) {
      MakeTable(dfdBaseIV, Dir.Path(), name)
          ->CreateTable(Dir.Path(), name,
                        Members({Col("ID", "NUMERIC", 8), Col("K", "NUMERIC", 8),
                                 Col("NAME", "CHAR", 6), Col("VAL", "NUMERIC", 8, 2)}));
      auto data =
          std::make_unique<TDBFData>(Dir.Path(), name, dpDefault, dfdBaseIV, cmShared, ikNative);
      Data.push_back(data.get());
      Connection->RegisterVirtualData("", name, std::move(data));
    }
    Connect();
    for (const char* name : {"a", "b", "c"}) {
      Exec(std::string("CREATE TABLE n") + name + " (ID INTEGER, K INTEGER, NAME TEXT, VAL REAL)");
      for (int i = 0; i < 150; ++i) {
        // Some keys null, some names shared.
        const std::string k = i % 17 == 0 ? "NULL" : std::to_string(random() % 60);
        const std::string row = std::to_string(i) + ", " + k + ", 'n" +
                                std::to_string(random() % 40) + "', " +
                                std::to_string(int(random() % 10000)) + " / 100.0";
        Exec(std::string("INSERT INTO ") + name + " VALUES (" + row + ")");
        Exec(std::string("INSERT INTO n") + name + " VALUES (" + row + ")");
      }
    }
  }
  // The statement over the native tables: each table t becomes "nt AS t".
  static std::string Native(std::string sql) {
    for (const char name : {'a', 'b', 'c'}) {
      const std::string word = std::string(" ") + name + " ";
      const std::string native = std::string(" n") + name + " AS " + name + " ";
      for (size_t at = sql.find(word); at != std::string::npos;
           at = sql.find(word, at + native.size()))
        sql.replace(at, word.size(), native);
    }
    return sql;
  }
  void ClearIndexes() {
    for (TDBFData* data : Data) data->ClearLocalIndexes();
  }

  TTempDir Dir;
  std::vector<TDBFData*> Data;  // a, b, c; owned by the connection
};

// Joins of two and three tables on columns without a tag, equalities and
// ranges, numbers and text, and correlated subqueries, answer as the
// engine's own tables do; the inner side searches through one local index of
// its column, which a statement that searches the table once never builds.
TEST_F(DBFJoinIndexTest, JoinsSearchColumnsWithoutATagThroughALocalIndex) {
  const char* const kJoins[] = {
      "SELECT count(*), sum(b.VAL) FROM a JOIN b ON a.K = b.K",
      "SELECT a.ID, b.ID FROM a JOIN b ON b.NAME = a.NAME WHERE a.ID < 20 ORDER BY 1, 2",
      "SELECT a.ID, b.ID FROM a JOIN b ON b.K > a.K AND b.K <= a.K + 1 WHERE a.ID < 30 "
      "ORDER BY 1, 2",
      "SELECT count(*), sum(c.VAL) FROM a JOIN b ON a.K = b.K JOIN c ON c.NAME = b.NAME",
      "SELECT a.ID FROM a WHERE a.K IN (SELECT b.K FROM b WHERE b.VAL > 50) ORDER BY 1",
      // The engine opens a cursor for each run of a correlated subquery.
      "SELECT a.ID, (SELECT count(*) FROM b WHERE b.K = a.K) FROM a ORDER BY 1",
      "SELECT a.ID FROM a WHERE NOT EXISTS (SELECT 1 FROM b WHERE b.NAME = a.NAME) ORDER BY 1",
  };
  for (const char* sql : kJoins) {
    SCOPED_TRACE(sql);
    ClearIndexes();
    EXPECT_EQ(Query(sql), Query(Native(sql)));
    int indexes = 0;
    for (TDBFData* data : Data) indexes += data->LocalIndexCount();
    EXPECT_GE(indexes, 1);
  }
  ClearIndexes();
  EXPECT_EQ(Query("SELECT count(*) FROM b WHERE K = 5"),
            Query("SELECT count(*) FROM nb WHERE K = 5"));
  EXPECT_EQ(Data[1]->LocalIndexCount(), 0);
}

// j (ID, K, K2, V) of 60 rows, K = ID % 6, K2 = ID % 5, no tag, and t (K)
// of the rows 1 and 2, in one format, beside SQLite's own tables of the same
// rows.
class DBFRunningScanTest : public DBFDirectTest, public ::testing::WithParamInterface<const char*> {
 public:
  void SetUp() override {
    Open(GetParam());
    Exec("CREATE TABLE j (ID numeric(6), K numeric(6), K2 numeric(6), V numeric(6))");
    Exec("CREATE TABLE t (K numeric(6))");
    Native.Exec("CREATE TABLE j (ID INTEGER, K INTEGER, K2 INTEGER, V INTEGER)");
    Native.Exec("CREATE TABLE t (K INTEGER)");
    Connection->StartTransaction();
    for (int id = 1; id <= 60; ++id) {
      const std::string row = "(" + std::to_string(id) + ", " + std::to_string(id % 6) + ", " +
                              std::to_string(id % 5) + ", 0)";
      Exec("INSERT INTO j VALUES " + row);
      Native.Exec("INSERT INTO j VALUES " + row);
    }
    for (const char* k : {"1", "2"}) {
      Exec(std::string("INSERT INTO t VALUES (") + k + ")");
      Native.Exec(std::string("INSERT INTO t VALUES (") + k + ")");
    }
    Connection->Commit();
  }

  // The rows of a query through a TVexQuery that fetches one row at a time;
  // after `at` rows, `between` runs once. Sorted.
  std::vector<std::string> FetchAround(const std::string& sql, size_t at,
                                       const std::function<void()>& between) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->SetFetchRows(1);
    query->SQL().SetText(sql);
    query->Open();
    std::vector<std::string> rows;
    for (; !query->Eof(); query->Next()) {
      if (rows.size() == at) between();
      std::string row;
      for (int i = 0; i < query->FieldCount(); ++i)
        row += (i > 0 ? "|" : "") + query->Fields()[i]->AsString();
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<std::string> NativeRows(const std::string& sql) {
    std::vector<std::string> rows = Native.Query(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Another connection of the program reads j: the idle holding of j's
  // update lock that this connection keeps is let go for it at once, as
  // the releaser lets it go after a pause.
  void OtherConnectionReads() {
    auto other = MakeConnection(GetParam());
    other->Connect();
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(other.get());
    query->SQL().SetText("SELECT count(*) FROM j WHERE K2 = 3");
    query->Open();
    EXPECT_EQ(query->Fields()[0]->AsString(), "12");
  }

  TNativeTables Native;
};

// A scan half way through a local index keeps it when the table's lock
// holding breaks between two fetches and a later scan start of the table
// lets go of the table's indexes: a range that went on in record order
// skipped rows and gave others twice. The rows are the engine's, whatever
// comes between two fetches: another connection's read, a second dataset of
// the connection, another process's change of a column the join does not read.
TEST_P(DBFRunningScanTest, ARunningScanKeepsItsIndex) {
  const char* const kSelfJoin =
      "SELECT t.K, a.ID, b.ID FROM t JOIN j a ON a.K >= t.K JOIN j b "
      "ON b.K2 = a.K2";
  const char* const kRange = "SELECT t.K, a.ID FROM t JOIN j a ON a.K >= t.K";
  const char* const kEquality = "SELECT t.K, a.ID FROM t JOIN j a ON a.K2 = t.K";
  const char* const kSecond = "SELECT t.K, b.ID FROM t JOIN j b ON b.K2 = t.K";
  struct TCase {
    const char* Name;
    const char* Sql;
    size_t At;
    std::function<void(DBFRunningScanTest&)> Between;
  };
  const TCase kCases[] = {
      {"self-join, another connection reads", kSelfJoin, 700,
       [](DBFRunningScanTest& f) { f.OtherConnectionReads(); }},
      {"range, a second dataset reads", kRange, 60,
       [&](DBFRunningScanTest& f) {
         f.OtherConnectionReads();
         EXPECT_EQ(f.FetchAround(kSecond, 0, [] {}), f.NativeRows(kSecond));
       }},
      {"equality, a second dataset reads", kEquality, 5,
       [&](DBFRunningScanTest& f) {
         f.OtherConnectionReads();
         EXPECT_EQ(f.FetchAround(kSecond, 0, [] {}), f.NativeRows(kSecond));
       }},
      {"self-join, another process changes V", kSelfJoin, 300,
       [](DBFRunningScanTest& f) {
         TSqlPeer peer(f.Dir.Path(), GetParam());
         EXPECT_EQ(peer.Run("UPDATE j SET V = V + 1 WHERE ID = 7"), "ok");
         EXPECT_EQ(peer.Finish(), 0);
       }},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> expected = NativeRows(c.Sql);
    ASSERT_GT(expected.size(), c.At);
    EXPECT_EQ(FetchAround(c.Sql, c.At, [&] { c.Between(*this); }), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFRunningScanTest,
                         ::testing::Values("dfdBaseIII", "dfdBaseIV", "dfFoxPro2",
                                           "dfVisualFoxPro"));

// "=" with a NULL matches no row: an outer row without a key searches the
// inner table not at all, where it read the whole table once per such row.
TEST_F(DBFJoinTest, ANullKeyFindsNoRowAtOnce) {
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    SCOPED_TRACE(format);
    TTempDir dir;
    auto connection = MakeConnection(format, {}, dir.Path());
    connection->Connect();
    connection->ExecSQL("CREATE TABLE nk_in (K numeric(8))");
    connection->ExecSQL("CREATE TABLE nk_null (K numeric(8), N numeric(8))");
    connection->StartTransaction();
    for (int k = 1; k <= 2000; ++k)
      connection->ExecSQL("INSERT INTO nk_in VALUES (" + std::to_string(k) + ")");
    for (int n = 0; n < 50; ++n)
      connection->ExecSQL("INSERT INTO nk_null VALUES (" + std::string(n % 10 == 0 ? "7" : "NULL") +
                          ", " + std::to_string(n) + ")");
    connection->Commit();
    const int64_t fileSize = int64_t(std::filesystem::file_size(dir.File("nk_in.DBF")));
    connection->Disconnect();
    Connection = MakeConnection(format, {}, dir.Path());
    Connection->Connect();
    TCountedReads reads("NK_IN.DBF");
    EXPECT_EQ(Query("SELECT count(*), count(i.K) FROM nk_null m LEFT JOIN nk_in i ON i.K = m.K"),
              (std::vector<std::string>{"50|5"}));
    // The five outer rows of key 7 read the inner table once and build one
    // index of it (a second read); the 45 without a key read nothing more.
    EXPECT_LT(reads.Bytes, 3 * fileSize);
    EXPECT_EQ(Query("SELECT count(*) FROM nk_null m JOIN nk_in i ON i.K = m.K"),
              (std::vector<std::string>{"5"}));
    Connection.reset();
  }
}

// A search by record number (the engine's rowid) reads that record: alone
// or beside other terms, in a SELECT or an UPDATE, where it read every
// record after it. The rows are SQLite's over a native table of the same
// rows, a deleted record included.
TEST_F(DBFJoinTest, ARecordNumberReadsItsRecord) {
  const char* const kStatements[] = {
      "SELECT ID, V FROM t WHERE rowid = 5",
      "SELECT ID FROM t WHERE rowid = 5 AND ID = 4",
      "SELECT ID FROM t WHERE rowid = 5 AND ID = 9",
      "SELECT ID FROM t WHERE rowid = 5 AND V > 100",
      "SELECT count(*) FROM t WHERE rowid = 7",
      "SELECT count(*) FROM t WHERE rowid = '8' AND ID = 7",
      "SELECT ID FROM t WHERE rowid IN (3, 5, 7, 8000, 9000) ORDER BY 1",
      "UPDATE t SET V = -1 WHERE rowid = 10 AND ID = 9",
      "UPDATE t SET V = -2 WHERE rowid = 11 AND ID = 99",
      "SELECT rowid, ID, V FROM t WHERE V < 0 ORDER BY 1",
  };
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfVisualFoxPro"}) {
    for (const char* indexOnReading : {"ikNative", "ikLocal"}) {
      SCOPED_TRACE(std::string(format) + " " + indexOnReading);
      TTempDir dir;
      TNativeTables native;
      {
        auto maker = MakeConnection(format, {}, dir.Path());
        maker->Connect();
        maker->ExecSQL("CREATE TABLE t (ID numeric(8), V numeric(8))");
        native.Exec("CREATE TABLE t (ID INTEGER, V INTEGER)");
        maker->StartTransaction();
        for (int i = 0; i < 8000; ++i) {
          const std::string row =
              "(" + std::to_string(i) + ", " + std::to_string(i * 37 % 1000) + ")";
          maker->ExecSQL("INSERT INTO t VALUES " + row);
          native.Exec("INSERT INTO t VALUES " + row);
        }
        maker->Commit();
        maker->ExecSQL("DELETE FROM t WHERE ID = 6");
        native.Exec("DELETE FROM t WHERE ID = 6");
        maker->Disconnect();
      }
      const int64_t fileSize = int64_t(std::filesystem::file_size(dir.File("t.DBF")));
      for (const char* sql : kStatements) {
        SCOPED_TRACE(sql);
        // A connection of its own: the reads of its opening of the table count.
        TCountedReads reads("T.DBF");
        Connection =
            MakeConnection(format, {std::string("IndexOnReading=") + indexOnReading}, dir.Path());
        Connection->Connect();
        if (std::string(sql).starts_with("UPDATE")) {
          Connection->ExecSQL(sql);
          native.Exec(sql);
        } else {
          EXPECT_EQ(Query(sql), native.Query(sql));
        }
        if (std::string(sql).find("rowid =") != std::string::npos) {
          EXPECT_LT(reads.Bytes, fileSize / 4);
        }
        Connection.reset();
      }
    }
  }
}

// p (ID, OWNER, LU, AREA) of 12,000 parcels, o of 3,000 owners and lu of 60
// land-use codes, no tag: a table large enough that its plans weigh its
// rows, joined with small ones.
class DBFLargeJoinTest : public DBFDirectTest {
 public:
  static constexpr int kParcels = 12000, kOwners = 3000, kCodes = 60;
  void SetUp() override {
    Open("dfdBaseIV");
    Exec("CREATE TABLE p (ID numeric(8), OWNER numeric(8), LU char(3), AREA numeric(8))");
    Exec("CREATE TABLE o (ID numeric(8), NAME char(8))");
    Exec("CREATE TABLE lu (CODE char(3), NAME char(8))");
    Connection->StartTransaction();
    for (int i = 0; i < kCodes; ++i)
      Exec("INSERT INTO lu VALUES ('C" + std::to_string(10 + i) + "', 'use')");
    for (int i = 0; i < kOwners; ++i) Exec("INSERT INTO o VALUES (" + std::to_string(i) + ", 'o')");
    for (int i = 0; i < kParcels; ++i) {
      Exec("INSERT INTO p VALUES (" + std::to_string(i) + ", " + std::to_string(i * 7 % kOwners) +
           ", 'C" + std::to_string(10 + i * 13 % kCodes) + "', " + std::to_string(i % 100) + ")");
      Area += i % 100;
    }
    Connection->Commit();
    Reconnect();
  }
  int64_t Area = 0;
};

// A large table joined with small ones is read once, the small ones
// searched through indexes built once for every row: a search of the large
// table from each row of a small one builds the large table's whole index
// first, then reads its rows at random. Whichever order the text names them
// in, and as the engine's answer.
TEST_F(DBFLargeJoinTest, ALargeTableJoinedWithSmallOnesIsReadOnce) {
  const std::string answer = std::to_string(kParcels) + "|" + std::to_string(Area);
  const char* const kJoins[] = {
      "SELECT count(*), sum(p.AREA) FROM p JOIN lu ON lu.CODE = p.LU",
      "SELECT count(*), sum(p.AREA) FROM lu JOIN p ON p.LU = lu.CODE",
      "SELECT count(*), sum(p.AREA) FROM p JOIN o ON o.ID = p.OWNER JOIN lu ON lu.CODE = p.LU",
      "SELECT count(*), sum(p.AREA) FROM lu JOIN o JOIN p ON o.ID = p.OWNER AND lu.CODE = p.LU",
  };
  for (const char* sql : kJoins) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Query(sql), (std::vector<std::string>{answer}));
    const std::vector<std::string> plan = Query(std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan[0].find("SCAN p "), std::string::npos) << plan[0];
    Reconnect();  // every statement plans before any index is built
  }
}

// Planning a join reads a sample of the large table's records. A dataset
// half way through a scan of that table, fetched a row at a time, goes on
// from its own row.
TEST_F(DBFLargeJoinTest, APlanSampleLeavesARunningScanInPlace) {
  auto scan = NewQuery("SELECT ID, LU FROM p");
  scan->SetFetchRows(1);
  scan->Open();
  std::vector<std::string> rows;
  for (int i = 0; i < 100; ++i, scan->Next())
    rows.push_back(scan->Fields()[0]->AsString() + " " + scan->Fields()[1]->AsString());
  auto join = NewQuery("SELECT count(*) FROM p JOIN lu ON lu.CODE = p.LU WHERE p.ID < 500");
  join->Open();
  EXPECT_EQ(join->Fields()[0]->AsString(), "500");
  for (; !scan->Eof(); scan->Next())
    rows.push_back(scan->Fields()[0]->AsString() + " " + scan->Fields()[1]->AsString());
  ASSERT_EQ(rows.size(), size_t(kParcels));
  for (int i = 0; i < kParcels; ++i)
    ASSERT_EQ(rows[size_t(i)], std::to_string(i) + " C" + std::to_string(10 + i * 13 % kCodes));
}

// t1 .. t16 (aN, bN, xN) of ten rows, aN the numbers 1 .. 10 in a shuffled
// order and bN random in 1 .. 10, as a public SQL test corpus builds its
// joins of many tables, in one format and IndexOnReading: with a PRIMARY KEY
// on aN where the road has tags, beside SQLite's own tables of the same rows.
class DBFManyTablesJoinTest : public DBFDirectTest,
                              public ::testing::WithParamInterface<TSearchRoad> {
 public:
  static constexpr int kTables = 16, kRows = 10;
  void SetUp() override {
    const TSearchRoad& road = GetParam();
    Open(road.Format, {std::string("IndexOnReading=") + road.IndexOnReading});
    std::mt19937 random(112);
    Connection->StartTransaction();
    for (int t = 1; t <= kTables; ++t) {
      const std::string n = std::to_string(t);
      const std::string create = "CREATE TABLE t" + n + " (a" + n + " numeric(6), b" + n +
                                 " numeric(6), x" + n + " char(20)" +
                                 (road.Tag ? ", PRIMARY KEY (a" + n + "))" : ")");
      Exec(create);
      Native.Exec(create);
      std::vector<int> keys(kRows);
      std::iota(keys.begin(), keys.end(), 1);
      std::shuffle(keys.begin(), keys.end(), random);
      for (int key : keys) {
        const std::string insert = "INSERT INTO t" + n + " VALUES (" + std::to_string(key) + ", " +
                                   std::to_string(1 + random() % kRows) + ", 'row " + n + "." +
                                   std::to_string(key) + "')";
        Exec(insert);
        Native.Exec(insert);
      }
    }
    Connection->Commit();
  }

  // A join of the first `tables` tables by equalities that make a tree (each
  // table joined to one before it, by its key or by its b), plus one key
  // equal to a constant, the tables named in a shuffled order; with the
  // tables a search reaches by key from the constant on.
  struct TJoin {
    std::string Sql;
    std::string Root;  // the constant's table
    int Keyed = 0;     // the tables reached through their key
  };
  static TJoin MakeJoin(int tables, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> order(static_cast<size_t>(tables));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    // Edges: (one, other, whether one's key meets other's b; else other's
    // key meets one's b).
    std::vector<std::tuple<int, int, bool>> edges;
    std::vector<std::string> terms;
    for (int i = 1; i < tables; ++i) {
      const int one = order[size_t(i)], other = order[random() % unsigned(i)];
      const bool byKey = random() % 3 != 0;
      edges.emplace_back(one, other, byKey);
      const std::string a = "a" + std::to_string(byKey ? one : other);
      const std::string b = "b" + std::to_string(byKey ? other : one);
      terms.push_back(random() % 2 ? a + " = " + b : b + " = " + a);
    }
    const int root = order[random() % unsigned(tables)];
    terms.insert(terms.begin() + long(random() % unsigned(tables)),
                 "a" + std::to_string(root) + " = " + std::to_string(1 + random() % kRows));
    TJoin join;
    join.Root = "t" + std::to_string(root);
    // From the constant on, a table whose key meets the b of the table it
    // is reached from is searched by its key.
    std::vector<int> reached{root};
    auto reach = [&](int table, bool byKey) {
      if (std::find(reached.begin(), reached.end(), table) != reached.end()) return;
      reached.push_back(table);
      if (byKey) ++join.Keyed;
    };
    for (size_t i = 0; i < reached.size(); ++i) {
      const int at = reached[i];
      for (const auto& [one, other, byKey] : edges) {
        if (other == at) reach(one, byKey);
        if (one == at) reach(other, !byKey);
      }
    }
    std::string select, from, where;
    for (int n : order) select += (select.empty() ? "" : ", ") + ("x" + std::to_string(n));
    std::shuffle(order.begin(), order.end(), random);
    for (int n : order) from += (from.empty() ? "" : ", ") + ("t" + std::to_string(n));
    for (const std::string& term : terms) where += (where.empty() ? "" : " AND ") + term;
    join.Sql = "SELECT " + select + " FROM " + from + " WHERE " + where;
    return join;
  }

  TNativeTables Native;
};

// Joins of 2 to 16 keyed tables give the engine's rows, and where the
// tables have tags their plans start from the constant and scan no more
// tables than those a search reaches by their b: ten rows guessed for an
// equality on a table of ten made every search cost more than a scan, and
// a join of 16 tables read their cross products for seconds.
TEST_P(DBFManyTablesJoinTest, JoinsOfManyKeyedTablesSearchFromTheConstant) {
  const TSearchRoad& road = GetParam();
  // Without tags every equality on a table of ten is guessed alike, and the
  // engine's order of the tables is its own: answers only, of fewer tables.
  const int most = road.Tag ? kTables : 6;
  for (int tables = 2; tables <= most; ++tables) {
    for (unsigned seed = 0; seed < 3; ++seed) {
      const TJoin join = MakeJoin(tables, 100 * unsigned(tables) + seed);
      SCOPED_TRACE(join.Sql);
      std::vector<std::string> rows = Query(join.Sql), expected = Native.Query(join.Sql);
      std::sort(rows.begin(), rows.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(rows, expected);
      if (!road.Tag) continue;
      const std::vector<std::string> plan = Query("EXPLAIN QUERY PLAN " + join.Sql);
      ASSERT_EQ(plan.size(), size_t(tables));
      EXPECT_NE(plan[0].find("SCAN " + join.Root + " "), std::string::npos) << plan[0];
      // A table of ten reached by its b may be scanned as cheaply as
      // searched; the others are searched.
      const auto scans = std::count_if(plan.begin(), plan.end(), [](const std::string& line) {
        return line.find("INDEX 0:") != std::string::npos;
      });
      EXPECT_LE(scans, tables - 1 - join.Keyed) << ::testing::PrintToString(plan);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, DBFManyTablesJoinTest, ::testing::ValuesIn(kSearchRoads));

}  // namespace
}  // namespace vex::test
