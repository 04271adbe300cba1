// A statement that fails changes nothing, in every form of the statement:
// which tables it writes comes from the engine, not from the statement's
// text, so that conflict clauses, WITH, REPLACE and several rows of VALUES
// run as a transaction of their own as the plain forms do. The engine's own
// transaction statements are refused on these tables with a clear error.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "TempDir.h"

namespace vex::test {
namespace {

class DBFFailedStatementsTest : public DBFDirectTest,
                                public ::testing::WithParamInterface<TSharingFormat> {
 public:
  void SetUp() override {
    Open(GetParam().Option);
    Exec("CREATE TABLE t (ID numeric(10), K numeric(6), V numeric(10,2))");
    Exec("CREATE INDEX tK ON t K");
    // The second row's K + 1 no longer fits the field.
    for (const char* row : {"1, 5, 0", "2, 999999, 0", "3, 6, 0"})
      Exec(std::string("INSERT INTO t VALUES (") + row + ")");
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows = Query("SELECT ID, K, V FROM t");
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The bytes of the table's files.
  std::string Files() {
    return ReadFileBytes(Dir.File("t.DBF")) +
           ReadFileBytes(Dir.File(std::string("t") + GetParam().IndexExt));
  }
  void ExpectTagAgreesWithScan() {
    for (const char* k : {"5", "6", "7", "999999", "1000000", "1"}) {
      EXPECT_EQ(Query(std::string("SELECT ID FROM t WHERE K = ") + k),
                Query(std::string("SELECT ID FROM t WHERE K + 0 = ") + k))
          << "K = " << k;
    }
  }
};

TEST_P(DBFFailedStatementsTest, EveryFormOfAFailedStatementChangesNothing) {
  const char* statements[] = {
      "UPDATE t SET K = K + 1",
      "UPDATE OR IGNORE t SET K = K + 1",
      "UPDATE OR ABORT t SET K = K + 1",
      "UPDATE OR FAIL t SET K = K + 1",
      "UPDATE OR REPLACE t SET K = K + 1",
      "UPDATE OR ROLLBACK t SET K = K + 1",
      "WITH c AS (SELECT 1) UPDATE t SET K = K + 1",
      "UPDATE t SET K = K + 1 WHERE K >= 5",
      "INSERT INTO t VALUES (10, 1, 0), (11, 1234567, 0)",
      "INSERT INTO t SELECT ID + 10, K + 1, V FROM t",
      "INSERT OR IGNORE INTO t SELECT ID + 10, K + 1, V FROM t",
      "INSERT OR REPLACE INTO t SELECT ID + 10, K + 1, V FROM t",
      "REPLACE INTO t SELECT ID + 10, K + 1, V FROM t",
      "WITH s AS (SELECT ID + 10 AS I, K + 1 AS N, V FROM t) INSERT INTO t SELECT * FROM s",
  };
  const std::vector<std::string> rows = Rows();
  const std::string files = Files();
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    EXPECT_NE(ErrorOf([&] { Exec(sql); }), "(no error)");
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Files(), files);
    ExpectTagAgreesWithScan();
  }
  // The same statements that fit change every row.
  Exec("UPDATE OR IGNORE t SET K = K - 1");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|4|0", "2|999998|0", "3|5|0"}));
  Exec("INSERT INTO t VALUES (10, 1, 0), (11, 2, 0)");
  EXPECT_EQ(Rows().size(), 5u);
  ExpectTagAgreesWithScan();
}

// Inside the connection's transaction a failed statement is undone alone:
// the statements before it stay, Commit commits them, Rollback undoes all.
TEST_P(DBFFailedStatementsTest, AFailedStatementOfATransactionIsUndoneAlone) {
  const char* failing[] = {
      "UPDATE t SET K = K + 1",
      // The subquery's search holds its one-row claim; the statement's own
      // does not: it still changes every row, and is undone whole.
      "UPDATE t SET V = (SELECT ID FROM t WHERE K = 5), K = K + 1",
      "UPDATE OR IGNORE t SET K = K + 1",
      "WITH c AS (SELECT 1) UPDATE t SET K = K + 1",
      "INSERT INTO t VALUES (10, 1, 0), (11, 1234567, 0)",
      "INSERT INTO t SELECT ID + 10, K + 1, V FROM t",
      "REPLACE INTO t SELECT ID + 10, K + 1, V FROM t",
  };
  const std::vector<std::string> before = Rows();
  for (bool firstChange : {true, false}) {
    for (const char* sql : failing) {
      SCOPED_TRACE(std::string(sql) + (firstChange ? " (the transaction's first change)" : ""));
      Connection->StartTransaction();
      if (!firstChange) Exec("UPDATE t SET V = 7 WHERE ID = 1");
      EXPECT_NE(ErrorOf([&] { Exec(sql); }), "(no error)");
      // The transaction goes on: a later statement, then the commit.
      Exec("UPDATE t SET V = 8 WHERE K = 6");
      Exec("INSERT INTO t VALUES (20, 20, 0)");
      Connection->Commit();
      std::vector<std::string> expected = {firstChange ? "1|5|0" : "1|5|7", "20|20|0", "2|999999|0",
                                           "3|6|8"};
      EXPECT_EQ(Rows(), expected);
      ExpectTagAgreesWithScan();
      // Back to the start for the next case, in a transaction that a failed
      // statement does not end either; Rollback undoes the rest.
      Connection->StartTransaction();
      Exec("DELETE FROM t WHERE ID = 20");
      EXPECT_NE(ErrorOf([&] { Exec(sql); }), "(no error)");
      Exec("UPDATE t SET V = 0");
      Connection->Rollback();
      EXPECT_EQ(Rows().size(), 4u);
      Exec("DELETE FROM t WHERE ID = 20");
      Exec("UPDATE t SET V = 0");
      EXPECT_EQ(Rows(), before);
      ExpectTagAgreesWithScan();
    }
  }
}

// A statement of a transaction that changes more than the streams hold
// (its changes are written to the files on the way, a spill) and then
// fails is undone alone all the same.
TEST_P(DBFFailedStatementsTest, AFailedStatementThatSpilledIsUndoneToo) {
  Exec("CREATE TABLE w (ID numeric(10), K numeric(6), V char(254))");
  Exec("CREATE INDEX wK ON w K");
  Exec("INSERT INTO w VALUES (1, 1, 'a')");
  // 32,768 records of 270 bytes: more than the streams hold.
  for (int n = 1; n < 32768; n *= 2)
    Exec("INSERT INTO w SELECT ID + " + std::to_string(n) + ", (ID + " + std::to_string(n) +
         ") % 1000, V FROM w");
  constexpr int kRows = 32768;
  Exec("UPDATE w SET K = 999999 WHERE ID = " + std::to_string(kRows));
  Connection->StartTransaction();
  Exec("UPDATE w SET V = 'kept' WHERE ID = 1");
  // The last row's K + 1 does not fit: the statement fails after it
  // changed every other row.
  EXPECT_NE(ErrorOf([&] {
              Exec("UPDATE w SET V = 'changed', K = CASE WHEN K = 999999 THEN K + 1 ELSE K END");
            }),
            "(no error)");
  Connection->Commit();
  EXPECT_EQ(Query("SELECT V, count(*) FROM w GROUP BY V ORDER BY V"),
            (std::vector<std::string>{"a|" + std::to_string(kRows - 1), "kept|1"}));
  EXPECT_EQ(Query("SELECT count(*) FROM w WHERE K = 999999"), std::vector<std::string>{"1"});
  EXPECT_EQ(Query("SELECT count(*) FROM w WHERE K = 1"),
            Query("SELECT count(*) FROM w WHERE K + 0 = 1"));
  EXPECT_EQ(Query("SELECT count(*) FROM w WHERE K = 1000"), std::vector<std::string>{"0"});
}

TEST_P(DBFFailedStatementsTest, TheEnginesTransactionStatementsAreRefused) {
  for (const char* sql : {"BEGIN", "BEGIN TRANSACTION", "COMMIT", "ROLLBACK", "SAVEPOINT a",
                          "RELEASE a", "ROLLBACK TO a"}) {
    SCOPED_TRACE(sql);
    const std::string error = ErrorOf([&] { Exec(sql); });
    EXPECT_NE(error.find("StartTransaction"), std::string::npos) << error;
  }
  // The connection goes on.
  Exec("UPDATE t SET V = 1 WHERE ID = 1");
  EXPECT_EQ(Query("SELECT V FROM t WHERE ID = 1"), std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFFailedStatementsTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
