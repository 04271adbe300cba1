// The second program of the sharing tests answers each line as it runs it:
// what it acknowledges is in the folder for our connection, and a refused
// statement says why without ending the peer.
#include <gtest/gtest.h>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"

namespace vex::test {
namespace {

class DBFPeerTest : public DBFDirectTest {};

TEST_F(DBFPeerTest, AnswersEachLineAndLeavesItsRowsForOthers) {
  TSqlPeer peer(Dir.Path(), "dfdBaseIV");
  EXPECT_EQ(peer.Run("CREATE TABLE t (ID numeric(8), NAME char(10))"), "ok");
  EXPECT_EQ(peer.Run("INSERT INTO t VALUES (1, 'one')"), "ok");
  EXPECT_EQ(peer.Send("SELECT ID, NAME FROM t"), (std::vector<std::string>{"row: 1|one", "ok"}));
  EXPECT_EQ(peer.Run("INSERT INTO nowhere VALUES (1)").rfind("error: ", 0), 0u);
  EXPECT_EQ(peer.RunScript({"INSERT INTO t VALUES (2, 'two')", "disconnect", "connect",
                            "SELECT COUNT(*) FROM t"}),
            (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
  EXPECT_EQ(peer.Finish(), 0);

  Open("dfdBaseIV");
  EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY ID"),
            (std::vector<std::string>{"1|one", "2|two"}));
}

}  // namespace
}  // namespace vex::test
