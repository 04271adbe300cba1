// The pages an index file keeps from one statement to the next (the MDX
// block cache, the CDX node cache) while the connection holds the table's
// update lock without a break: searches by tag find exactly the committed
// rows after another process moved, deleted and added keys in between, a
// transaction's searches find its own changes, and after its rollback none
// of them. Records found by tag come from blocks of the table file, kept
// as long, and are just as current.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"

namespace vex::test {
namespace {

class DBFIndexesCacheTest : public DBFDirectTest {
 public:
  // The table t: ID (tagged) 2, 4, ... 1200, enough keys for a tree of
  // several levels in either format, committed by one transaction.
  void MakeTable(const char* format) {
    Open(format);
    Exec("CREATE TABLE t (ID numeric(8), NAME char(10), PRIMARY KEY (ID))");
    Connection->StartTransaction();
    for (int id = 2; id <= 1200; id += 2)
      Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 'n')");
    Connection->Commit();
  }
  // The IDs a search by tag for each of ids finds ("" for none).
  std::vector<std::string> Find(const std::vector<int>& ids) {
    std::vector<std::string> found;
    for (int id : ids) {
      const std::vector<std::string> rows =
          Query("SELECT ID FROM t WHERE ID = " + std::to_string(id));
      std::string line;
      for (const std::string& row : rows) line += (line.empty() ? "" : ",") + row;
      found.push_back(line);
    }
    return found;
  }
  std::vector<std::string> Range(int from, int to) {
    return Query("SELECT ID FROM t WHERE ID >= " + std::to_string(from) +
                 " AND ID <= " + std::to_string(to) + " ORDER BY ID");
  }
};

const char* const kFormats[] = {"dfdBaseIV", "dfVisualFoxPro"};

// Between two of this connection's statements the other process moves a key
// within the leaf this connection read last, deletes one, and adds enough
// keys around them to split that leaf: the next searches read the pages
// again and find exactly the committed rows.
TEST_F(DBFIndexesCacheTest, AnotherProcessChangesKeysBetweenStatements) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    MakeTable(format);
    // This connection's own change goes through its pages.
    Exec("UPDATE t SET ID = 397 WHERE ID = 398");
    EXPECT_EQ(Find({398, 397, 400, 402}), (std::vector<std::string>{"", "397", "400", "402"}));
    {
      TSqlPeer peer(Dir.Path(), format);
      EXPECT_EQ(peer.Run("UPDATE t SET ID = 401 WHERE ID = 400"), "ok");
      EXPECT_EQ(peer.Run("DELETE FROM t WHERE ID = 402"), "ok");
      EXPECT_EQ(peer.Run("start transaction"), "ok");
      for (int id = 301; id <= 499; id += 2) {
        if (id == 397 || id == 401) continue;
        ASSERT_EQ(peer.Run("INSERT INTO t VALUES (" + std::to_string(id) + ", 'p')"), "ok");
      }
      EXPECT_EQ(peer.Run("commit"), "ok");
      EXPECT_EQ(Find({400, 401, 402, 403, 351, 397}),
                (std::vector<std::string>{"", "401", "", "403", "351", "397"}));
      EXPECT_EQ(Range(396, 404),
                (std::vector<std::string>{"396", "397", "399", "401", "403", "404"}));
      // And once more after a change of this connection in between.
      Exec("UPDATE t SET ID = 1301 WHERE ID = 403");
      EXPECT_EQ(peer.Run("UPDATE t SET ID = 403 WHERE ID = 401"), "ok");
      EXPECT_EQ(Find({401, 403, 1301}), (std::vector<std::string>{"", "403", "1301"}));
      EXPECT_EQ(peer.Finish(), 0);
    }
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

// A transaction's searches find its own moved, deleted and added keys; after
// its rollback they find the committed rows, and after another process's
// change that one too.
TEST_F(DBFIndexesCacheTest, TransactionFindsItsOwnChangesAndNoneAfterRollback) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    MakeTable(format);
    EXPECT_EQ(Find({400, 402}), (std::vector<std::string>{"400", "402"}));
    Connection->StartTransaction();
    Exec("UPDATE t SET ID = 401 WHERE ID = 400");
    Exec("DELETE FROM t WHERE ID = 402");
    for (int id = 301; id <= 499; id += 2) {
      if (id != 401) Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 't')");
    }
    EXPECT_EQ(Find({400, 401, 402, 403, 351}),
              (std::vector<std::string>{"", "401", "", "403", "351"}));
    EXPECT_EQ(Range(398, 404), (std::vector<std::string>{"398", "399", "401", "403", "404"}));
    Connection->Rollback();
    EXPECT_EQ(Find({400, 401, 402, 403, 351}),
              (std::vector<std::string>{"400", "", "402", "", ""}));
    EXPECT_EQ(Range(398, 404), (std::vector<std::string>{"398", "400", "402", "404"}));
    {
      TSqlPeer peer(Dir.Path(), format);
      EXPECT_EQ(peer.Run("UPDATE t SET ID = 403 WHERE ID = 402"), "ok");
      EXPECT_EQ(peer.Run("INSERT INTO t VALUES (401, 'p')"), "ok");
      EXPECT_EQ(peer.Finish(), 0);
    }
    EXPECT_EQ(Range(398, 404), (std::vector<std::string>{"398", "400", "401", "403", "404"}));
    EXPECT_EQ(Find({402, 403}), (std::vector<std::string>{"", "403"}));
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

// Records found by tag come from blocks of the table file kept while the
// holding lasts: they are the file's current bytes after this connection's
// own edits and appends (into the block where the file ended), after its
// rollback, and after another process's commit in between.
TEST_F(DBFIndexesCacheTest, RecordsFoundByTagAreAsTheFileHoldsThem) {
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    MakeTable(format);
    auto names = [this](const std::vector<int>& ids) {
      std::vector<std::string> found;
      for (int id : ids) {
        const std::vector<std::string> rows =
            Query("SELECT NAME FROM t WHERE ID = " + std::to_string(id));
        found.push_back(rows.empty() ? "-" : rows[0]);
      }
      return found;
    };
    // Out of order, so that each comes from a block, the last one short.
    const std::vector<int> ids = {400, 1200, 2, 402, 1201};
    EXPECT_EQ(names(ids), (std::vector<std::string>{"n", "n", "n", "n", "-"}));
    Connection->StartTransaction();
    Exec("UPDATE t SET NAME = 'a' WHERE ID = 400");
    Exec("INSERT INTO t VALUES (1201, 'new')");
    EXPECT_EQ(names(ids), (std::vector<std::string>{"a", "n", "n", "n", "new"}));
    Exec("UPDATE t SET NAME = 'b' WHERE ID = 402");
    Exec("UPDATE t SET NAME = 'c' WHERE ID = 1201");
    EXPECT_EQ(names(ids), (std::vector<std::string>{"a", "n", "n", "b", "c"}));
    Connection->Rollback();
    EXPECT_EQ(names(ids), (std::vector<std::string>{"n", "n", "n", "n", "-"}));
    {
      TSqlPeer peer(Dir.Path(), format);
      EXPECT_EQ(peer.Run("UPDATE t SET NAME = 'p' WHERE ID = 402"), "ok");
      EXPECT_EQ(peer.Run("INSERT INTO t VALUES (1201, 'q')"), "ok");
      EXPECT_EQ(names(ids), (std::vector<std::string>{"n", "n", "n", "p", "q"}));
      EXPECT_EQ(peer.Run("UPDATE t SET NAME = 'r' WHERE ID = 2"), "ok");
      EXPECT_EQ(names(ids), (std::vector<std::string>{"n", "n", "r", "p", "q"}));
      EXPECT_EQ(peer.Finish(), 0);
    }
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
