// An UPDATE, a DELETE or an INSERT ... SELECT outside a transaction is a
// transaction of its own over its table: whatever stops it halfway (a kill
// at any write, a power loss, a file step that fails, a value the table
// refuses), the table is found wholly as before it or wholly as after it, by
// a full scan and through each of its two tags; a statement that raised left
// the files byte for byte as they were. A put-back that fails too leaves the
// journal beside the table, and the next use of the table puts it back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DBFCutSupport.h"
#include "DBFDirectSupport.h"
#include "DBFJournal.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "DurableDisk.h"
#include "FileFaults.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

using TFiles = TFolderFiles;

const int kRows = 24;
const std::string kLongNote = "long " + std::string(600, 'L');
const char* const kSelectAll = "SELECT ID, NAME, NOTE, AMT FROM t";
// The rows the statements change: enough for a few index pages and memo
// blocks, few enough that a cut after every step stays quick.
const char* const kRange = "WHERE ID >= 3 AND ID <= 7";

// The statements, each over many rows; AMT = ID * 2000, so that AMT * 10000
// overflows the field (numeric(8)) from the 5th row on.
struct TStatement {
  const char* Name;
  std::string Sql;
  std::string Refused;  // the same statement with a value refused on its 5th row; empty: none
  // Killed at each write in a separately started process too (the peer
  // program starts in about a second under the sanitizers: the kills of
  // the INSERT ... SELECT are left to the forked cuts).
  bool PeerCuts;
};

const TStatement kStatements[] = {
    {"Update", "UPDATE t SET NAME = 'renamed', NOTE = '" + kLongNote + "', AMT = AMT + 1 " + kRange,
     "UPDATE t SET NAME = 'renamed', NOTE = '" + kLongNote + "', AMT = AMT * 10000", true},
    {"Delete", std::string("DELETE FROM t ") + kRange, "", true},
    {"InsertSelect",
     std::string("INSERT INTO t (ID, NAME, NOTE, AMT) SELECT ID + 100, NAME, NOTE, AMT FROM t ") +
         kRange,
     "INSERT INTO t (ID, NAME, NOTE, AMT) SELECT ID + 100, NAME, NOTE, AMT * 10000 FROM t", false},
};

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> Names(const TFiles& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// Fails every write from the n-th on (a disk that went away), until disarmed.
class TWritesFailFrom : public TPosixFileOps {
 public:
  explicit TWritesFailFrom(int n) : FN(n), FPrevious(SetFileOps(this)) {}
  ~TWritesFailFrom() override { SetFileOps(FPrevious); }
  TWritesFailFrom(const TWritesFailFrom&) = delete;
  TWritesFailFrom& operator=(const TWritesFailFrom&) = delete;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    if (Fails()) return -1;
    return TPosixFileOps::WriteAt(fd, buffer, count, offset);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    if (Fails()) return -1;
    return TPosixFileOps::Write(fd, buffer, count);
  }

 private:
  bool Fails() {
    if (++FCounted < FN) return false;
    errno = EIO;
    return true;
  }
  int FN;
  int FCounted = 0;
  TFileOps* FPrevious;
};

using TParam = std::tuple<TSharingFormat, TStatement>;

class DBFStatementAllOrNothingTest : public DBFDirectTest,
                                     public ::testing::WithParamInterface<TParam> {
 public:
  const TSharingFormat& Format() const { return std::get<0>(GetParam()); }
  const TStatement& Statement() const { return std::get<1>(GetParam()); }

  // A table of kRows rows with a memo and two tags; the statement's result
  // is taken once from a run without faults.
  void SetUp() override {
    Open(Format().Option);
    Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo, AMT numeric(8))");
    Exec("CREATE INDEX TID ON t ID");
    Exec("CREATE INDEX TNAME ON t NAME");
    for (int id = 1; id <= kRows; ++id) {
      Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) +
           "', 'note " + std::to_string(id) + "', " + std::to_string(id * 2000) + ")");
    }
    Before = Sorted(Query(kSelectAll));
    Connection->Disconnect();
    Baseline = FolderFiles(Dir.Path());
    Open(Format().Option);
    Exec(Statement().Sql);
    After = Sorted(Query(kSelectAll));
    Connection->Disconnect();
    AfterFiles = FolderFiles(Dir.Path());
    ASSERT_NE(Before, After);
    SetFolder(Baseline);
  }

  // Puts the folder's files as files holds them.
  void SetFolder(const TFiles& files) { PutFolderFiles(Dir.Path(), files); }

  // Through a fresh connection: 0 when the table is wholly as before the
  // statement, 1 when wholly as after it, by a scan and through each tag;
  // -1 (a failure) otherwise. No journal is left once it was opened.
  int StateOf() {
    Open(Format().Option);
    const std::vector<std::string> rows = Sorted(Query(kSelectAll));
    const int state = rows == Before ? 0 : rows == After ? 1 : -1;
    if (state < 0) {
      ADD_FAILURE() << "the table holds part of the statement: " << testing::PrintToString(rows);
    } else {
      const std::vector<std::string>& expected = state == 1 ? After : Before;
      for (const int id : {1, 3, 7, 8, 103, 107}) {
        const std::string key = std::to_string(id);
        EXPECT_EQ(Sorted(Query(std::string(kSelectAll) + " WHERE ID = " + key)),
                  RowsWhere(expected, 0, key))
            << "through the ID tag, ID " << id;
      }
      for (const std::string name : {"n3", "n8", "renamed"}) {
        EXPECT_EQ(Sorted(Query(std::string(kSelectAll) + " WHERE NAME = '" + name + "'")),
                  RowsWhere(expected, 1, name))
            << "through the NAME tag, " << name;
      }
    }
    Connection->Disconnect();
    EXPECT_FALSE(FileExists(JournalName(Dir.File("t.DBF")))) << "a journal was left";
    return state;
  }

  // Runs sql from the baseline with its n-th create, write, flush, rename
  // or removal failed, for every n until it completes: a statement that
  // raised its own error left every file byte for byte as it was, one that
  // completed (or committed and says its flush was not confirmed) left the
  // files after.
  void EveryStepFails(const std::string& sql, const TFiles& after) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("step " + std::to_string(n) + " fails");
      ASSERT_LT(n, 2000) << "the statement never completed";
      SetFolder(Baseline);
      Open(Format().Option);
      ASSERT_EQ(Query("SELECT COUNT(*) FROM t").size(), 1u);
      std::string error;
      const bool completed = RunWithStepFailed(n, [&] {
        try {
          Exec(sql);
        } catch (const Exception& e) {
          error = e.what();
          throw;
        }
      });
      Connection->Disconnect();
      const TFiles files = FolderFiles(Dir.Path());
      if (completed) {
        EXPECT_TRUE(files == after) << "the files are not the statement's result";
        break;
      }
      EXPECT_EQ(error.find("putting back"), std::string::npos) << error;
      // A flush after the commit point: the statement committed, and says so.
      if (error.find("not confirmed") != std::string::npos) {
        EXPECT_TRUE(files == after) << error;
      } else {
        EXPECT_EQ(Names(files), Names(Baseline)) << error;
        EXPECT_TRUE(files == Baseline) << "the files changed; " << error;
      }
      if (HasFailure()) break;
    }
  }

  std::vector<std::string> Before, After;
  TFiles Baseline, AfterFiles;
};

// The statement's process ends itself right after its n-th write (the peer
// program's "crash"), for every kPeerStep-th n until the statement
// completes (a started peer costs a second under the sanitizers); then, in
// a forked process of its own, cut after every n-th change of a file as a
// kill, a power loss and a torn write leave the disk. The next opener finds
// the table wholly before or wholly after; a statement that returned is
// whole.
TEST_P(DBFStatementAllOrNothingTest, EveryCutLeavesTheTableBeforeOrAfter) {
  constexpr int kPeerStep = 4;
  for (int n = 1; Statement().PeerCuts; n += kPeerStep) {
    SCOPED_TRACE("killed after write " + std::to_string(n));
    ASSERT_LT(n, 1000) << "the statement never completed";
    SetFolder(Baseline);
    std::string verdict;
    {
      TSqlPeer peer(Dir.Path(), Format().Option);
      ASSERT_EQ(peer.Run("SELECT COUNT(*) FROM t"), "ok");
      ASSERT_EQ(peer.Run("crash " + std::to_string(n)), "ok");
      verdict = peer.Run(Statement().Sql);
      EXPECT_EQ(peer.Finish(), verdict.empty() ? kCrashExitCode : 0);
    }
    const int state = StateOf();
    if (!verdict.empty()) {
      EXPECT_EQ(verdict, "ok");
      EXPECT_EQ(state, 1) << "the statement returned";
    }
    if (!verdict.empty() || HasFailure()) break;
  }

  TTempDir cuts;
  std::set<std::string> seen;  // the folders checked so far
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 1000) << "the statement never completed";
    SetFolder(Baseline);
    const TCutRun run =
        RunCutChild(Dir.Path(), n, cuts.Path(), [&](const std::function<void()>& returned) {
          auto connection = MakeConnection(Format().Option);
          connection->Connect();
          connection->ExecSQL(Statement().Sql);
          returned();
          connection->Disconnect();
        });
    const int status = run.Status;
    ASSERT_TRUE(status == kCrashExitCode || status == 0) << "change " << n << ": status " << status;
    const bool returned = run.Returned;
    for (const TDurableDisk::TCut cut : TDurableDisk::kCuts) {
      SCOPED_TRACE(std::string("cut after change ") + std::to_string(n) + ", " +
                   TDurableDisk::CutName(cut) + (returned ? ", after it returned" : ""));
      const TFiles folder = FolderFiles(cuts.Path() + "/" + TDurableDisk::CutName(cut));
      if (!seen.insert(CutFolderKey(folder, returned && cut == TDurableDisk::cutKilled)).second)
        continue;
      SetFolder(folder);
      const int state = StateOf();
      // A kill keeps every write: a statement that returned is there whole.
      if (returned && cut == TDurableDisk::cutKilled) {
        EXPECT_EQ(state, 1);
      }
    }
    if (status == 0 || HasFailure()) break;
  }
}

// The n-th create, write, flush, rename or removal fails, for every n until
// the statement completes: a statement that raised its own error left every
// file byte for byte as it was, and one that completed left its result.
TEST_P(DBFStatementAllOrNothingTest, AStepThatFailsHalfwayChangesNothing) {
  EveryStepFails(Statement().Sql, AfterFiles);
}

// A statement that changes one row writes it without a journal file; failed
// at every step in turn it leaves the files as they were (what its writes
// overwrote is written back) or as its result.
TEST_P(DBFStatementAllOrNothingTest, AOneRowStatementThatFailsChangesNothing) {
  if (std::string(Statement().Name) != "Update") GTEST_SKIP() << "one statement serves";
  const std::string sql = "UPDATE t SET ID = 40, NAME = 'renamed', NOTE = '" + kLongNote +
                          "', AMT = AMT + 1 WHERE ID = 12";
  Open(Format().Option);
  Exec(sql);
  Connection->Disconnect();
  EveryStepFails(sql, FolderFiles(Dir.Path()));
}

// The put-back of a statement that fails halfway fails too (every write
// from a point in the statement on fails): the statement says so and lets
// go of the table, its journal beside it; the next use, by the same
// connection or by another process, puts the journal back first.
TEST_P(DBFStatementAllOrNothingTest, APutBackThatFailsIsDoneByTheNextUse) {
  int writes = 0;
  {
    Open(Format().Option);
    ASSERT_EQ(Query("SELECT COUNT(*) FROM t").size(), 1u);
    TFileFaults count(TFileFaults::TAction::Fail, 0, fsWrite);
    Exec(Statement().Sql);
    writes = count.Counted();
    Connection->Disconnect();
  }
  // The journal's writes, then the changes: failing from the last on fails
  // a change and the put-back of what was written before it.
  ASSERT_GE(writes, 3);
  for (const bool sameConnection : {true, false}) {
    SCOPED_TRACE(sameConnection ? "the same connection" : "another process");
    SetFolder(Baseline);
    Open(Format().Option);
    ASSERT_EQ(Query("SELECT COUNT(*) FROM t").size(), 1u);
    std::string error;
    {
      TWritesFailFrom disk(writes);
      error = ErrorOf([&] { Exec(Statement().Sql); });
    }
    EXPECT_NE(error.find("putting back"), std::string::npos) << error;
    EXPECT_NE(error.find("journal"), std::string::npos) << error;
    EXPECT_TRUE(FileExists(JournalName(Dir.File("t.DBF")))) << "the journal went";
    if (sameConnection) {
      EXPECT_EQ(Sorted(Query(kSelectAll)), Before);
      Connection->Disconnect();
    } else {
      Connection->Disconnect();
      TSqlPeer peer(Dir.Path(), Format().Option);
      EXPECT_EQ(peer.Run("SELECT COUNT(*) FROM t"), "ok");
      EXPECT_EQ(peer.Finish(), 0);
    }
    EXPECT_TRUE(FolderFiles(Dir.Path()) == Baseline) << "the files are not as they were";
    EXPECT_EQ(StateOf(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFStatementAllOrNothingTest,
                         ::testing::Combine(::testing::ValuesIn(kSharingFormats),
                                            ::testing::ValuesIn(kStatements)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Option) +
                                  std::get<1>(info.param).Name;
                         });

// A value the table refuses on the statement's 5th row: the statement raises
// that refusal and the table is as it was, byte for byte, in a shared
// connection, an exclusive one and one with local indexes (which served a
// search before the statement and serve it the same after).
struct TMode {
  const char* Name;
  std::vector<std::string> Options;
};

const TMode kModes[] = {
    {"Shared", {}},
    {"Exclusive", {"ConnectMode=cmExclusive"}},
    {"LocalIndexes", {"IndexOnReading=ikLocal"}},
};

using TRefusedParam = std::tuple<TSharingFormat, TMode>;

class DBFStatementRefusedValueTest : public DBFDirectTest,
                                     public ::testing::WithParamInterface<TRefusedParam> {};

TEST_P(DBFStatementRefusedValueTest, AValueRefusedHalfwayChangesNothing) {
  const TSharingFormat& f = std::get<0>(GetParam());
  const TMode& mode = std::get<1>(GetParam());
  Open(f.Option);
  Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo, AMT numeric(8))");
  Exec("CREATE INDEX TID ON t ID");
  Exec("CREATE INDEX TNAME ON t NAME");
  for (int id = 1; id <= kRows; ++id) {
    Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "', 'note " +
         std::to_string(id) + "', " + std::to_string(id * 2000) + ")");
  }
  Connection->Disconnect();
  const TFiles baseline = FolderFiles(Dir.Path());
  const std::vector<std::string> searches = {std::string(kSelectAll) + " WHERE NAME = 'n3'",
                                             std::string(kSelectAll) + " WHERE ID = 4"};
  for (const TStatement& statement : kStatements) {
    if (statement.Refused.empty()) continue;
    SCOPED_TRACE(statement.Name);
    Open(f.Option, mode.Options);
    const std::vector<std::string> before = Sorted(Query(kSelectAll));
    std::vector<std::vector<std::string>> found;
    for (const std::string& search : searches) found.push_back(Query(search));
    const std::string error = ErrorOf([&] { Exec(statement.Refused); });
    EXPECT_NE(error.find("AMT"), std::string::npos) << error;
    EXPECT_EQ(error.find("putting back"), std::string::npos) << error;
    EXPECT_EQ(Sorted(Query(kSelectAll)), before);
    for (size_t i = 0; i < searches.size(); ++i) EXPECT_EQ(Query(searches[i]), found[i]);
    Connection->Disconnect();
    EXPECT_TRUE(FolderFiles(Dir.Path()) == baseline) << "the files changed";
    EXPECT_FALSE(FileExists(JournalName(Dir.File("t.DBF"))));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFStatementRefusedValueTest,
                         ::testing::Combine(::testing::ValuesIn(kSharingFormats),
                                            ::testing::ValuesIn(kModes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Option) +
                                  std::get<1>(info.param).Name;
                         });

}  // namespace
}  // namespace vex::test
