// Statements that read one table twice (a subquery over the table of the
// statement, the two sides of a self-join) give the engine's answers: each
// scan keeps its own walk through the table's tags, so that one scan's
// search never ends, restarts or loops the other's. The expected answers are
// those of the engine's own tables of the same rows.
//
// The other values here are read alike by every road: a memo compared as
// text, a number with a fraction in a column declared without decimals (the
// scan, its tag and dbfread), an empty text in a date column, a number
// stored into a memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "TempDir.h"

namespace vex::test {
namespace {

class DBFTwoScansTest : public DBFDirectTest, public ::testing::WithParamInterface<const char*> {
 public:
  void SetUp() override {
    Open(GetParam());
    Exec("CREATE TABLE t (ID numeric(10), K numeric(6), V numeric(10,2))");
    Exec("CREATE INDEX tK ON t K");
    Fill();
  }
  void Fill() {
    Exec("DELETE FROM t");
    for (const char* row : {"1, 5", "2, 5", "3, 7", "4, 8"})
      Exec(std::string("INSERT INTO t VALUES (") + row + ", 0)");
  }
  std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  int RowsAffected() { return Connection->SQL()->RowsAffected(); }
};

TEST_P(DBFTwoScansTest, StatementsThatReadTheTableTwiceAnswerAsTheEngine) {
  // The rows (ID, K): (1, 5), (2, 5), (3, 7), (4, 8), with a tag on K.
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;  // of a SELECT, sorted
  };
  const TCase selects[] = {
      {"SELECT ID, (SELECT ID FROM t WHERE K = 7) FROM t WHERE ID > 0",
       {"1|3", "2|3", "3|3", "4|3"}},
      {"SELECT a.ID, b.ID FROM t a, t b WHERE a.ID > 0 AND b.K = 7", {"1|3", "2|3", "3|3", "4|3"}},
      {"SELECT a.ID, b.ID FROM t a, t b WHERE a.K = 5 AND b.K >= 7", {"1|3", "1|4", "2|3", "2|4"}},
      {"SELECT ID, (SELECT count(*) FROM t WHERE K+0 = 7) FROM t WHERE K > 1",
       {"1|1", "2|1", "3|1", "4|1"}},
      {"SELECT ID FROM t WHERE K IN (SELECT K FROM t WHERE K >= 7)", {"3", "4"}},
      {"SELECT ID FROM t WHERE K > 1 AND EXISTS (SELECT 1 FROM t u WHERE u.K = t.K AND u.ID <> "
       "t.ID)",
       {"1", "2"}},
  };
  for (const TCase& c : selects) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Sorted(Query(c.Sql)), c.Rows);
  }

  struct TChange {
    const char* Sql;
    int Affected;
    std::vector<std::string> Table;  // ID|V after the statement, sorted
  };
  const TChange changes[] = {
      {"UPDATE t SET V = (SELECT ID FROM t WHERE K = 7) WHERE ID > 0",
       4,
       {"1|3", "2|3", "3|3", "4|3"}},
      {"UPDATE t SET V = V + 1 + (SELECT count(*) FROM t WHERE K+0 = 7) WHERE K > 1",
       4,
       {"1|2", "2|2", "3|2", "4|2"}},
      {"UPDATE t SET V = (SELECT max(u.ID) FROM t u WHERE u.K = t.K) WHERE K >= 5",
       4,
       {"1|2", "2|2", "3|3", "4|4"}},
      {"DELETE FROM t WHERE EXISTS (SELECT 1 FROM t u WHERE u.K = t.K AND u.ID <> t.ID) AND ID > 0",
       2,
       {"3|0", "4|0"}},
      // Never ended: the subquery's scan started the outer tag walk again.
      {"DELETE FROM t WHERE K > 1 AND EXISTS (SELECT 1 FROM t u WHERE u.K+0 = t.K AND u.ID <> "
       "t.ID)",
       2,
       {"3|0", "4|0"}},
      {"INSERT INTO t SELECT a.ID + 10, b.K, 0 FROM t a, t b WHERE a.K = 7 AND b.K = 8",
       1,
       {"13|0", "1|0", "2|0", "3|0", "4|0"}},
  };
  for (bool inTransaction : {false, true}) {
    for (const TChange& c : changes) {
      SCOPED_TRACE(std::string(c.Sql) + (inTransaction ? " (in a transaction)" : ""));
      Fill();
      if (inTransaction) Connection->StartTransaction();
      Exec(c.Sql);
      EXPECT_EQ(RowsAffected(), c.Affected);
      if (inTransaction) Connection->Commit();
      EXPECT_EQ(Sorted(Query("SELECT ID, V FROM t")), c.Table);
      // The tag finds what a scan finds.
      for (const std::string& k : Query("SELECT DISTINCT K FROM t")) {
        EXPECT_EQ(Sorted(Query("SELECT ID FROM t WHERE K = " + k)),
                  Sorted(Query("SELECT ID FROM t WHERE K + 0 = " + k)));
      }
    }
  }
}

TEST_P(DBFTwoScansTest, EveryRoadReadsAValueAlike) {
  Exec("CREATE TABLE m (ID numeric(4), NOTE memo, D date)");
  Exec("INSERT INTO m VALUES (1, 'memo 1', '2024-03-05')");
  Exec("INSERT INTO m VALUES (3, 'memo 3', '')");
  // A memo is text to the engine: compared by equality, as a native column.
  EXPECT_EQ(Query("SELECT ID FROM m WHERE NOTE = 'memo 3'"), std::vector<std::string>{"3"});
  EXPECT_EQ(Query("SELECT typeof(NOTE) FROM m WHERE ID = 1"), std::vector<std::string>{"text"});
  // An empty text is no date, in every format, and stays none when the
  // column is written again.
  EXPECT_EQ(Query("SELECT ID FROM m WHERE D IS NULL"), std::vector<std::string>{"3"});
  Exec("UPDATE m SET D = D");
  EXPECT_EQ(Query("SELECT ID, quote(D) FROM m"),
            (std::vector<std::string>{"1|'2024-03-05'", "3|NULL"}));
  // A number into a memo is kept as its text, as the engine keeps it in a
  // text column ("Unknown ValueType 1" before).
  Exec("INSERT INTO m (ID, NOTE) VALUES (5, 2.5)");
  Exec("INSERT INTO m (ID, NOTE) VALUES (6, 7)");
  Exec("INSERT INTO m (ID, NOTE) VALUES (7, 1e20)");
  EXPECT_EQ(Query("SELECT NOTE FROM m WHERE ID >= 5 ORDER BY ID"),
            (std::vector<std::string>{"2.5", "7", "1.0e+20"}));

  // A number with a fraction in a column declared without decimals keeps
  // its text; the scan, the tag and dbfread read the same 2.5.
  Exec("INSERT INTO t VALUES (9, 2.5, 0)");
  EXPECT_EQ(Query("SELECT quote(K) FROM t WHERE ID = 9"), std::vector<std::string>{"2.5"});
  EXPECT_EQ(Query("SELECT ID FROM t WHERE K = 2.5"), std::vector<std::string>{"9"});
  EXPECT_EQ(Query("SELECT ID FROM t WHERE K + 0 = 2.5"), std::vector<std::string>{"9"});
  EXPECT_TRUE(Query("SELECT ID FROM t WHERE K = 2").empty());
  EXPECT_EQ(Query("SELECT ID FROM t WHERE K > 2 AND K < 3"), std::vector<std::string>{"9"});
  Connection->Disconnect();
  EXPECT_EQ(RunPython("import dbfread\n"
                      "for r in dbfread.DBF('" +
                      Dir.File("t.DBF") +
                      "'):\n"
                      "    if r['ID'] == 9: print(r['K'])\n"),
            std::vector<std::string>{"2.5"});
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFTwoScansTest,
                         ::testing::Values("dfdBaseIV", "dfVisualFoxPro", "dfFoxPro2"));

}  // namespace
}  // namespace vex::test
