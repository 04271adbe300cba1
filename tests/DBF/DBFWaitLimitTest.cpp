// One wait limit per statement on every road: while another process holds
// a table in Exclusive mode, ExecSQL, a TVexSQL and a TVexQuery's open each
// wait for it once, then give up with the holder's error. The waits are
// counted (LockWaitsSoFar), with a short limit, not timed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "LockWaitLimit.h"

namespace vex::test {
namespace {

// A shorter limit for one test.
class TShortLockWait {
 public:
  explicit TShortLockWait(int ms) : FSaved(LockWaitMs()) { SetLockWaitMs(ms); }
  ~TShortLockWait() { SetLockWaitMs(FSaved); }

 private:
  int FSaved;
};

using DBFWaitLimit = DBFDirectTest;

TEST_F(DBFWaitLimit, EachRoadWaitsOnceForAnExclusiveHolder) {
  Open("dfdBaseIV");
  Exec("CREATE TABLE vals (ID numeric(6), NAME char(10))");
  Exec("INSERT INTO vals VALUES (1, 'one')");
  Connection->Disconnect();
  TSqlPeer holder(Dir.Path(), "dfdBaseIV", {"ConnectMode=cmExclusive"});
  ASSERT_EQ(holder.Send("SELECT COUNT(*) FROM vals"), (std::vector<std::string>{"row: 1", "ok"}));

  const TShortLockWait shortWait(300);
  struct {
    const char* road;
    std::function<void()> run;
  } roads[] = {
      {"ExecSQL", [&] { Exec("SELECT count(*) FROM vals"); }},
      {"TVexSQL",
       [&] {
         auto command = Construct<TVexSQL>(nullptr);
         command->SetConnection(Connection.get());
         command->SQL().SetText("UPDATE vals SET NAME = 'other' WHERE ID = 1");
         command->Execute();
       }},
      {"TVexQuery",
       [&] {
         auto query = Construct<TVexQuery>(nullptr);
         query->SetConnection(Connection.get());
         query->SQL().SetText("SELECT count(*) FROM vals");
         query->Open();
       }},
      {"TVexQuery of the table",
       [&] {
         auto query = Construct<TVexQuery>(nullptr);
         query->SetConnection(Connection.get());
         query->SQL().SetText("SELECT * FROM vals");
         query->Open();
       }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    // A connection made while the holder has the table, as a second
    // program's is: its first statement on the table finds it held.
    Connection->Connect();
    const int64_t before = LockWaitsSoFar();
    const std::string error = ErrorOf(r.run);
    EXPECT_NE(error.find("which holds it exclusively"), std::string::npos) << error;
    EXPECT_EQ(LockWaitsSoFar() - before, 1);
    Connection->Disconnect();
  }
  EXPECT_EQ(holder.Finish(), 0);
  Connection->Connect();
  EXPECT_EQ(Query("SELECT ID, NAME FROM vals"), std::vector<std::string>{"1|one"});
}

}  // namespace
}  // namespace vex::test
