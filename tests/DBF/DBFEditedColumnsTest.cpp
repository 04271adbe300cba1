// An UPDATE writes the columns it sets and nothing else: a column it does
// not set keeps its bytes as the file holds them (another program's way of
// writing a number stays), and a memo it does not set keeps its block, so
// the memo file does not grow. A tag's key changes exactly when its column
// (or the column's null flag) does: every tag finds the rows a scan finds
// after edits of other columns, of the tagged ones, and to and from NULL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "TempDir.h"

namespace vex::test {
namespace {

class DBFEditedColumnsTest : public DBFDirectTest,
                             public ::testing::WithParamInterface<TSharingFormat> {
 public:
  void SetUp() override {
    Open(GetParam().Option);
    Exec("CREATE TABLE t (ID numeric(8), AMT numeric(10,2), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX tID ON t ID");
    Exec("CREATE INDEX tNAME ON t NAME");
    // A key of ten bytes: an edit of its last digits alone moves it.
    Exec("CREATE INDEX tAMT ON t AMT");
    for (int id = 1; id <= kRows; ++id) {
      const std::string n = std::to_string(id);
      Exec("INSERT INTO t VALUES (" + n + ", " + n + ".5, 'name" + n + "', 'note" + n + "')");
    }
  }
  std::string File(const char* ext) { return Dir.File(std::string("t") + ext); }
  // The bytes of a field of the record with index recNo (from 0).
  std::string FieldBytes(int recNo, int at, int length) {
    const std::string dbf = ReadFileBytes(File(".DBF"));
    const size_t header = uint8_t(dbf[8]) | size_t(uint8_t(dbf[9])) << 8;
    const size_t recLen = uint8_t(dbf[10]) | size_t(uint8_t(dbf[11])) << 8;
    return dbf.substr(header + size_t(recNo) * recLen + size_t(at), size_t(length));
  }
  void PutFieldBytes(int recNo, int at, const std::string& bytes) {
    std::string dbf = ReadFileBytes(File(".DBF"));
    const size_t header = uint8_t(dbf[8]) | size_t(uint8_t(dbf[9])) << 8;
    const size_t recLen = uint8_t(dbf[10]) | size_t(uint8_t(dbf[11])) << 8;
    dbf.replace(header + size_t(recNo) * recLen + size_t(at), bytes.size(), bytes);
    WriteFileBytes(File(".DBF"), dbf);
  }
  // Every tag finds, for every value the rows hold, the rows a scan finds.
  void ExpectTagsAgreeWithScans() {
    for (const std::string& id : Query("SELECT ID FROM t")) {
      SCOPED_TRACE("ID " + id);
      EXPECT_EQ(Query("SELECT NAME FROM t WHERE ID = " + id),
                Query("SELECT NAME FROM t WHERE ID + 0 = " + id));
    }
    for (const std::string& amt : Query("SELECT DISTINCT AMT FROM t")) {
      SCOPED_TRACE("AMT " + amt);
      EXPECT_EQ(Query("SELECT ID FROM t WHERE AMT = " + amt + " ORDER BY ID"),
                Query("SELECT ID FROM t WHERE AMT + 0 = " + amt + " ORDER BY ID"));
    }
    std::vector<std::string> names = Query("SELECT DISTINCT NAME FROM t WHERE NAME IS NOT NULL");
    names.push_back("");
    names.push_back("name1");
    for (const std::string& name : names) {
      SCOPED_TRACE("NAME '" + name + "'");
      EXPECT_EQ(Query("SELECT ID FROM t WHERE NAME = '" + name + "' ORDER BY ID"),
                Query("SELECT ID FROM t WHERE NAME || '' = '" + name + "' ORDER BY ID"));
    }
    EXPECT_EQ(Query("SELECT ID FROM t WHERE NAME IS NULL ORDER BY ID"),
              Query("SELECT ID FROM t WHERE NAME || '' IS NULL ORDER BY ID"));
  }

  static constexpr int kRows = 20;
  static constexpr int kAmtAt = 9, kAmtLength = 10;  // after the deleted flag and ID
};

TEST_P(DBFEditedColumnsTest, AnUpdateWritesOnlyTheColumnsItSets) {
  // Row 3's amount as another program wrote it: the same value, other bytes
  // than this system writes ("       3.5").
  Connection->Disconnect();
  PutFieldBytes(2, kAmtAt, "      3.50");
  const std::string row4 = FieldBytes(3, kAmtAt, kAmtLength);
  Connection->Connect();
  const auto memoSize = std::filesystem::file_size(File(GetParam().MemoExt));
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "on its own");
    if (transaction) Connection->StartTransaction();
    Exec("UPDATE t SET NAME = 'renamed'");
    Exec("UPDATE t SET ID = ID + 100 WHERE ID > 10");
    if (transaction) Connection->Commit();
    Connection->Disconnect();
    EXPECT_EQ(FieldBytes(2, kAmtAt, kAmtLength), "      3.50");
    EXPECT_EQ(FieldBytes(3, kAmtAt, kAmtLength), row4);
    EXPECT_EQ(std::filesystem::file_size(File(GetParam().MemoExt)), memoSize);
    Connection->Connect();
    EXPECT_EQ(Query("SELECT ID, AMT, NAME, NOTE FROM t WHERE ID = 3"),
              std::vector<std::string>{"3|3.5|renamed|note3"});
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE NAME = 'renamed'"),
            std::vector<std::string>{std::to_string(kRows)});
  ExpectTagsAgreeWithScans();
}

TEST_P(DBFEditedColumnsTest, EveryTagFollowsTheColumnsEdited) {
  const char* const kEdits[] = {
      "UPDATE t SET AMT = AMT + 1",
      "UPDATE t SET AMT = AMT + 0.01 WHERE ID % 3 = 0",
      "UPDATE t SET NAME = 'even' WHERE ID % 2 = 0",
      "UPDATE t SET NAME = '' WHERE ID = 5",
      "UPDATE t SET NAME = NULL WHERE ID = 5",  // from blank to null: only its flag may change
      "UPDATE t SET NAME = NULL WHERE ID = 7",
      "UPDATE t SET NAME = '' WHERE ID = 7",  // and back
      "UPDATE t SET ID = ID + 1000, AMT = 0 WHERE ID > 15",
      "UPDATE t SET NAME = 'name1', ID = 1 WHERE ID = 9",
  };
  for (const bool transaction : {false, true}) {
    if (transaction) Connection->StartTransaction();
    for (const char* edit : kEdits) {
      SCOPED_TRACE(std::string(transaction ? "in a transaction: " : "on its own: ") + edit);
      Exec(edit);
      ExpectTagsAgreeWithScans();
    }
    if (transaction) Connection->Commit();
  }
  Reconnect();
  ExpectTagsAgreeWithScans();
}

// An UPDATE or DELETE by a tagged column's value changes every row of that
// value, on its own and in a transaction: where the table holds one such
// row it is changed as the engine finds it, where it holds more the engine
// plans the statement again and changes them all.
TEST_P(DBFEditedColumnsTest, ChangesByKeyReachEveryRowOfTheKey) {
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "on its own");
    Reconnect();  // a new connection: nothing known of the keys
    Exec("UPDATE t SET NAME = 'dup' WHERE ID + 0 IN (3, 5, 7)");
    if (transaction) Connection->StartTransaction();
    Exec("UPDATE t SET AMT = 1 WHERE ID = 4");  // one row, changed as found
    Exec("UPDATE t SET AMT = 2 WHERE NAME = 'dup'");
    EXPECT_EQ(Query("SELECT ID, AMT FROM t WHERE AMT IN (1, 2) ORDER BY ID"),
              (std::vector<std::string>{"3|2", "4|1", "5|2", "7|2"}));
    Exec("UPDATE t SET ID = ID + 100 WHERE ID = 4");  // its own key
    Exec("UPDATE t SET ID = 8 WHERE ID = 6");         // now two rows of ID 8
    Exec("UPDATE t SET AMT = 3 WHERE ID = 8");
    EXPECT_EQ(Query("SELECT ID, AMT FROM t WHERE ID IN (4, 6, 8, 104) ORDER BY ID, AMT"),
              (std::vector<std::string>{"8|3", "8|3", "104|1"}));
    Exec("DELETE FROM t WHERE NAME = 'dup'");
    Exec("DELETE FROM t WHERE ID = 8");
    EXPECT_EQ(Query("SELECT count(*) FROM t WHERE ID IN (3, 5, 6, 7, 8)"),
              (std::vector<std::string>{"0"}));
    if (transaction) Connection->Commit();
    ExpectTagsAgreeWithScans();
    // The rows again, for the next round.
    Exec("DELETE FROM t WHERE ID = 104");
    for (int id : {3, 4, 5, 6, 7, 8}) {
      const std::string n = std::to_string(id);
      Exec("DELETE FROM t WHERE ID = " + n);
      Exec("INSERT INTO t VALUES (" + n + ", " + n + ".5, 'name" + n + "', 'note" + n + "')");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFEditedColumnsTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
