// A transaction one of whose statements fails halfway, followed by more
// statements and COMMIT, cut short after each step that changes a file (the
// disk double of tests/support: a kill keeps every write, a power loss only
// what the flushes made durable, a torn write half of the last one). The
// table holds either the whole committed transaction, without any row of
// the failed statement, or nothing of it, read by a full scan and through
// its tags; once COMMIT returned, the transaction is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DBFCutSupport.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

// ID numeric(8): the failing UPDATE moves IDs 1..8 and then meets 11,
// whose new ID is 9 digits wide.
const char* const kFailing = "UPDATE t SET ID = ID + 99999990";

std::vector<std::string> Before() {
  std::vector<std::string> rows;
  for (int id = 1; id <= 8; ++id) {
    const std::string n = std::to_string(id);
    rows.push_back(n + "|name" + n + "|note " + n);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> After() {
  std::vector<std::string> rows = Before();
  rows[0] = "1|renamed1|note 1";
  rows.push_back("11|new11|note of 11");
  rows.push_back("12|new12|note of 12");
  std::sort(rows.begin(), rows.end());
  return rows;
}

class DBFStatementCutTest : public DBFDirectTest,
                            public ::testing::WithParamInterface<TSharingFormat> {
 public:
  void SetUp() override {
    Open(GetParam().Option);
    Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX tID ON t ID");
    Exec("CREATE INDEX tNAME ON t NAME");
    for (int id = 1; id <= 8; ++id) {
      const std::string n = std::to_string(id);
      Exec("INSERT INTO t VALUES (" + n + ", 'name" + n + "', 'note " + n + "')");
    }
    Connection->Disconnect();
    Baseline = FolderFiles(Dir.Path());
  }
  // The transaction, cut after its n-th change of a file.
  TCutRun RunCut(int n) {
    return RunCutChild(Dir.Path(), n, Cuts.Path(), [&](const std::function<void()>& returned) {
      auto connection = MakeConnection(GetParam().Option);
      connection->Connect();
      connection->StartTransaction();
      connection->ExecSQL("INSERT INTO t VALUES (11, 'new11', 'note of 11')");
      connection->ExecSQL("UPDATE t SET NAME = 'renamed1' WHERE ID = 1");
      bool failed = false;
      try {
        connection->ExecSQL(kFailing);
      } catch (const std::exception&) {
        failed = true;
      }
      if (!failed) _exit(4);
      connection->ExecSQL("INSERT INTO t VALUES (12, 'new12', 'note of 12')");
      connection->Commit();
      returned();
      connection->Disconnect();
    });
  }

  // 1: the whole transaction, 0: none of it; -1 (a failure): neither.
  int State() {
    std::vector<std::string> rows = Query("SELECT ID, NAME, NOTE FROM t");
    std::sort(rows.begin(), rows.end());
    const int state = rows == After() ? 1 : rows == Before() ? 0 : -1;
    if (state < 0) {
      ADD_FAILURE() << "the table holds part of the transaction: " << testing::PrintToString(rows);
      return state;
    }
    // Each tag finds what the scan finds.
    for (const std::string& row : rows) {
      const std::string id = row.substr(0, row.find('|'));
      const std::string name =
          row.substr(id.size() + 1, row.find('|', id.size() + 1) - id.size() - 1);
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE ID = " + id),
                std::vector<std::string>{row});
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE NAME = '" + name + "'"),
                std::vector<std::string>{row});
    }
    EXPECT_TRUE(Query("SELECT ID FROM t WHERE ID > 99999990").empty());
    return state;
  }

  TFolderFiles Baseline;
  TTempDir Cuts;
  std::set<std::string> Seen;
};

TEST_P(DBFStatementCutTest, EveryCutLeavesTheCommittedStatementsOrNothing) {
  bool ended = false;
  for (int n = 1; !ended && !HasFailure(); ++n) {
    ASSERT_LT(n, 1000) << "the transaction never ended";
    PutFolderFiles(Dir.Path(), Baseline);
    const TCutRun run = RunCut(n);
    ASSERT_TRUE(run.Status == kCrashExitCode || run.Status == 0)
        << "step " << n << ": status " << run.Status;
    ended = run.Status == 0;
    for (const TDurableDisk::TCut cut : TDurableDisk::kCuts) {
      SCOPED_TRACE(std::string("cut after change ") + std::to_string(n) + ", " +
                   TDurableDisk::CutName(cut) + (run.Returned ? ", after it returned" : ""));
      const TFolderFiles folder = FolderFiles(Cuts.Path() + "/" + TDurableDisk::CutName(cut));
      if (!Seen.insert(CutFolderKey(folder, run.Returned)).second) continue;
      PutFolderFiles(Dir.Path(), folder);
      Open(GetParam().Option);
      const int state = State();
      Connection->Disconnect();
      if (run.Returned) {
        EXPECT_EQ(state, 1);
      }
      if (HasFailure()) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFStatementCutTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
