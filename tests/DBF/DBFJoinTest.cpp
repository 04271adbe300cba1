// Searches and joins on columns without a tag: the local indexes a
// connection builds for them answer as the table stands now, whoever changed
// it since (another connection of this process, another process), and a join
// on such a column finds the rows the engine finds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../virtual/VirtualTestSupport.h"
#include "DBFDirectSupport.h"
#include "DBFEngineVex.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"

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
// ranges, numbers and text, answer as the engine's own tables do; the inner
// side searches through one local index of its column, which a statement
// that searches the table once never builds.
TEST_F(DBFJoinIndexTest, JoinsSearchColumnsWithoutATagThroughALocalIndex) {
  const char* const kJoins[] = {
      "SELECT count(*), sum(b.VAL) FROM a JOIN b ON a.K = b.K",
      "SELECT a.ID, b.ID FROM a JOIN b ON b.NAME = a.NAME WHERE a.ID < 20 ORDER BY 1, 2",
      "SELECT a.ID, b.ID FROM a JOIN b ON b.K > a.K AND b.K <= a.K + 1 WHERE a.ID < 30 "
      "ORDER BY 1, 2",
      "SELECT count(*), sum(c.VAL) FROM a JOIN b ON a.K = b.K JOIN c ON c.NAME = b.NAME",
      "SELECT a.ID FROM a WHERE a.K IN (SELECT b.K FROM b WHERE b.VAL > 50) ORDER BY 1",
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

}  // namespace
}  // namespace vex::test
