// A one-row statement outside a transaction (an UPDATE of a tagged name, of
// the tagged key, of both, of a name and a memo; an INSERT; a DELETE) is
// killed right after each change it makes to a file: the disk double of
// tests/support keeps every write the killed process made. The next opener
// finds the table wholly as before the statement or wholly as after it, by
// a full scan and through each tag (every row found by each of its keys, and
// every row found by a walk of each tag's range, nothing under a key the row
// no longer has); a statement that returned is whole. (A one-row statement
// flushes nothing: a power loss right after it keeps no promise beyond the
// disk's, and is not tried here.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DBFCutSupport.h"
#include "DBFDirectSupport.h"
#include "DBFJournal.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

// Enough rows for a few index pages in each tag.
const int kRows = 103;
const std::string kLongNote = "long " + std::string(900, 'L');
const char* const kSelectAll = "SELECT ID, NAME, NOTE FROM t";

struct TStatement {
  const char* Name;
  std::string Sql;
};

const TStatement kStatements[] = {
    {"TaggedName", "UPDATE t SET NAME = 'x10' WHERE ID = 10"},
    {"TaggedKey", "UPDATE t SET ID = 1011 WHERE ID = 11"},
    {"BothKeys", "UPDATE t SET ID = 1, NAME = 'a13' WHERE ID = 13"},
    {"NameAndMemo", "UPDATE t SET NAME = 'x12', NOTE = '" + kLongNote + "' WHERE ID = 12"},
    {"Insert", "INSERT INTO t VALUES (500, 'new500', 'note of 500')"},
    {"Delete", "DELETE FROM t WHERE ID = 14"},
};

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

using TParam = std::tuple<TSharingFormat, TStatement>;

class DBFOneRowKillTest : public DBFDirectTest, public ::testing::WithParamInterface<TParam> {
 public:
  const TSharingFormat& Format() const { return std::get<0>(GetParam()); }
  const TStatement& Statement() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    Open(Format().Option);
    Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX TID ON t ID");
    Exec("CREATE INDEX TNAME ON t NAME");
    for (int id = 1; id <= kRows; ++id) {
      Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 's" + std::to_string(id) +
           "', 'note " + std::to_string(id) + "')");
    }
    Before = Sorted(Query(kSelectAll));
    Connection->Disconnect();
    Baseline = FolderFiles(Dir.Path());
    Open(Format().Option);
    Exec(Statement().Sql);
    After = Sorted(Query(kSelectAll));
    Connection->Disconnect();
    ASSERT_NE(Before, After);
    SetFolder(Baseline);
  }

  void SetFolder(const TFolderFiles& files) { PutFolderFiles(Dir.Path(), files); }

  // Through a fresh connection: 0 when the table is wholly as before the
  // statement, 1 when wholly as after it; -1 (a failure) otherwise.
  int StateOf() {
    Open(Format().Option);
    const std::vector<std::string> rows = Sorted(Query(kSelectAll));
    const int state = rows == Before ? 0 : rows == After ? 1 : -1;
    if (state < 0) {
      ADD_FAILURE() << "the table holds part of the statement: " << testing::PrintToString(rows);
      Connection->Disconnect();
      return state;
    }
    // Each tag's range holds every row once.
    EXPECT_EQ(Sorted(Query(std::string(kSelectAll) + " WHERE ID > -1")), rows) << "the ID tag";
    EXPECT_EQ(Sorted(Query(std::string(kSelectAll) + " WHERE NAME > ' '")), rows) << "the NAME tag";
    // Every key of the rows before and after, by each tag: the rows that
    // hold it now, and none that no longer do.
    std::set<std::string> ids, names;
    for (const std::vector<std::string>* all : {&Before, &After}) {
      for (const std::string& row : *all) {
        ids.insert(FieldOf(row, 0));
        names.insert(FieldOf(row, 1));
      }
    }
    for (const std::string& id : ids) {
      EXPECT_EQ(Sorted(Query(std::string(kSelectAll) + " WHERE ID = " + id)),
                RowsWhere(rows, 0, id))
          << "ID " << id;
    }
    for (const std::string& name : names) {
      EXPECT_EQ(Sorted(Query(std::string(kSelectAll) + " WHERE NAME = '" + name + "'")),
                RowsWhere(rows, 1, name))
          << "NAME " << name;
    }
    Connection->Disconnect();
    EXPECT_FALSE(FileExists(JournalName(Dir.File("t.DBF")))) << "a journal was left";
    return state;
  }

  std::vector<std::string> Before, After;
  TFolderFiles Baseline;
};

TEST_P(DBFOneRowKillTest, AKillAtEveryStepLeavesTheRowWholeInEveryTag) {
  TTempDir cuts;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 200) << "the statement never completed";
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
    {
      SCOPED_TRACE("killed after change " + std::to_string(n) +
                   (returned ? ", after it returned" : ""));
      SetFolder(FolderFiles(cuts.Path() + "/" + TDurableDisk::CutName(TDurableDisk::cutKilled)));
      const int state = StateOf();
      if (returned) {
        EXPECT_EQ(state, 1);
      }
    }
    if (status == 0 || HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFOneRowKillTest,
                         ::testing::Combine(::testing::ValuesIn(kSharingFormats),
                                            ::testing::ValuesIn(kStatements)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Option) +
                                  std::get<1>(info.param).Name;
                         });

}  // namespace
}  // namespace vex::test
