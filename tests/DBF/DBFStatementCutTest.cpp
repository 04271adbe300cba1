// A transaction one of whose statements fails halfway, followed by more
// statements and COMMIT, cut short after each step that changes a file (the
// disk double of tests/support: a kill keeps every write, a power loss only
// what the flushes made durable, a torn write half of the last one). The
// table holds either the whole committed transaction, without any row of
// the failed statement, or nothing of it, read by a full scan and through
// its tags; once COMMIT returned, the transaction is whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "DurableDisk.h"
#include "FileFaults.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

namespace fs = std::filesystem;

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
    Baseline = FolderOf(Dir.Path());
  }
  void SetFolder(const std::map<std::string, std::string>& files) {
    for (const fs::directory_entry& entry : fs::directory_iterator(Dir.Path()))
      fs::remove(entry.path());
    for (const auto& [name, bytes] : files) WriteFileBytes(Dir.File(name), bytes);
  }
  std::map<std::string, std::string> FolderOf(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path))
      files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    return files;
  }

  // The transaction in a child process cut after its n-th change of a
  // file; kCrashExitCode when cut, 0 when it ran to its end.
  int RunCut(int n) {
    fs::remove_all(Cuts.Path() + "/returned");
    const pid_t child = fork();
    if (child == 0) {
      try {
        TDurableDisk disk(Dir.Path(), n, Cuts.Path());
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
        WriteFileBytes(Cuts.Path() + "/returned", "");
        connection->Disconnect();
        connection.reset();
        disk.Dump();
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

  std::map<std::string, std::string> Baseline;
  TTempDir Cuts;
  std::set<std::string> Seen;
};

TEST_P(DBFStatementCutTest, EveryCutLeavesTheCommittedStatementsOrNothing) {
  bool ended = false;
  for (int n = 1; !ended && !HasFailure(); ++n) {
    ASSERT_LT(n, 1000) << "the transaction never ended";
    SetFolder(Baseline);
    const int status = RunCut(n);
    ASSERT_TRUE(status == kCrashExitCode || status == 0) << "step " << n << ": status " << status;
    ended = status == 0;
    const bool returned = FileExists(Cuts.Path() + "/returned");
    for (const TDurableDisk::TCut cut : TDurableDisk::kCuts) {
      SCOPED_TRACE(std::string("cut after change ") + std::to_string(n) + ", " +
                   TDurableDisk::CutName(cut) + (returned ? ", after it returned" : ""));
      const auto folder = FolderOf(Cuts.Path() + "/" + TDurableDisk::CutName(cut));
      std::string key = returned ? "returned" : "";
      for (const auto& [name, bytes] : folder)
        key += "/" + name + ":" + std::to_string(std::hash<std::string>()(bytes));
      if (!Seen.insert(key).second) continue;
      SetFolder(folder);
      Open(GetParam().Option);
      const int state = State();
      Connection->Disconnect();
      if (returned) {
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
