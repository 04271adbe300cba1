// A transaction over two tables, each with a memo file and two tags, cut
// short after each step that changes a file, as a power loss or a kill
// cuts it: the disk double of tests/support keeps what the process wrote
// (a kill), only what its flushes made durable (a power loss), or that and
// half of each file's last unflushed write (a torn write), or some of what
// was not flushed: the folder's names as they are or as last flushed, with
// none, all, the odd or the even unflushed writes of each file (a journal
// whose name and length a power loss kept, but not its pages). The transaction
// runs in a process of its own; the folder as the cut left it is opened
// afresh. Both tables hold either everything the transaction did or nothing
// of it, read by a full scan and through each tag; once COMMIT returned, the
// transaction is whole, once ROLLBACK returned, nothing of it is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DBFCutSupport.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

namespace fs = std::filesystem;

struct TRow {
  std::string Name, Note;
};
using TRows = std::map<int, TRow>;

const int kRowsBefore = 8;
const std::string kLongNote = "long " + std::string(1400, 'L');

TRows RowsBefore(const std::string& table) {
  TRows rows;
  for (int id = 1; id <= kRowsBefore; ++id) {
    rows[id] = {table + std::to_string(id), "note " + table + std::to_string(id)};
  }
  return rows;
}

// Each table sees an edit of a memo, an edit of a tagged name, a deletion
// and an insert with a memo.
const std::vector<std::string> kTransaction = {
    "UPDATE t SET NOTE = '" + kLongNote + "' WHERE ID = 3",
    "INSERT INTO t VALUES (11, 'new11', 'note of 11')",
    "DELETE FROM u WHERE ID = 2",
    "UPDATE u SET NAME = 'renamed5' WHERE ID = 5",
    "INSERT INTO u VALUES (12, 'new12', '" + kLongNote + "')",
    "UPDATE t SET NAME = 'renamed1' WHERE ID = 1",
    "DELETE FROM t WHERE ID = 6",
};

TRows RowsAfter(const std::string& table) {
  TRows rows = RowsBefore(table);
  if (table == "t") {
    rows[3].Note = kLongNote;
    rows[11] = {"new11", "note of 11"};
    rows[1].Name = "renamed1";
    rows.erase(6);
  } else {
    rows.erase(2);
    rows[5].Name = "renamed5";
    rows[12] = {"new12", kLongNote};
  }
  return rows;
}

std::string RowText(int id, const TRow& row) {
  return std::to_string(id) + "|" + row.Name + "|" + row.Note;
}

std::vector<std::string> Texts(const TRows& rows) {
  std::vector<std::string> texts;
  for (const auto& [id, row] : rows) texts.push_back(RowText(id, row));
  return texts;
}

using TParam = std::tuple<TSharingFormat, bool>;  // the format; true: COMMIT, false: ROLLBACK

class DBFTransactionCutTest : public DBFDirectTest, public ::testing::WithParamInterface<TParam> {
 public:
  const TSharingFormat& Format() const { return std::get<0>(GetParam()); }
  bool Commits() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    Open(Format().Option);
    for (const std::string table : {"t", "u"}) {
      Exec("CREATE TABLE " + table + " (ID numeric(8), NAME char(20), NOTE memo)");
      Exec("CREATE INDEX " + table + "ID ON " + table + " ID");
      Exec("CREATE INDEX " + table + "NAME ON " + table + " NAME");
      for (const auto& [id, row] : RowsBefore(table)) {
        Exec("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", '" + row.Name + "', '" +
             row.Note + "')");
      }
    }
    Connection->Disconnect();
    Baseline = FolderFiles(Dir.Path());
  }

  // The transaction, cut after its n-th change of a file.
  TCutRun RunCut(int n) {
    return RunCutChild(Dir.Path(), n, Cuts.Path(), [&](const std::function<void()>& returned) {
      auto connection = MakeConnection(Format().Option);
      connection->Connect();
      connection->StartTransaction();
      for (const std::string& line : kTransaction) connection->ExecSQL(line);
      if (Commits()) {
        connection->Commit();
      } else {
        connection->Rollback();
      }
      returned();
      connection->Disconnect();
    });
  }

  // 1: table holds everything of the transaction, 0: nothing; -1: neither.
  int StateOf(const std::string& table) {
    std::vector<std::string> rows = Query("SELECT ID, NAME, NOTE FROM " + table);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> before = Texts(RowsBefore(table)), after = Texts(RowsAfter(table));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    const int state = rows == after ? 1 : rows == before ? 0 : -1;
    if (state < 0) {
      ADD_FAILURE() << table << " holds part of the transaction: " << testing::PrintToString(rows);
      return state;
    }
    // Through each tag, the rows the transaction touches under each name they had.
    const TRows expected = state == 1 ? RowsAfter(table) : RowsBefore(table);
    for (const int id : {1, 2, 3, 5, 6, 11, 12}) {
      const auto row = expected.find(id);
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM " + table + " WHERE ID = " + std::to_string(id)),
                row == expected.end() ? std::vector<std::string>{}
                                      : std::vector<std::string>{RowText(id, row->second)})
          << table << " ID " << id;
    }
    for (const std::string& name :
         {table + "1", table + "5", std::string("renamed1"), std::string("renamed5"),
          std::string("new11"), std::string("new12")}) {
      std::vector<std::string> found;
      for (const auto& [id, row] : expected) {
        if (row.Name == name) found.push_back(RowText(id, row));
      }
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM " + table + " WHERE NAME = '" + name + "'"),
                found)
          << table << " NAME " << name;
    }
    return state;
  }

  TFolderFiles Baseline;
  TTempDir Cuts;
  std::set<std::string> Seen;  // the folders opened so far
};

TEST_P(DBFTransactionCutTest, EveryCutLeavesAllOrNothing) {
  bool ended = false;
  for (int n = 1; !ended && !HasFailure(); ++n) {
    ASSERT_LT(n, 1000) << "the transaction never ended";
    PutFolderFiles(Dir.Path(), Baseline);
    const TCutRun run = RunCut(n);
    ASSERT_TRUE(run.Status == kCrashExitCode || run.Status == 0)
        << "step " << n << ": status " << run.Status;
    ended = run.Status == 0;
    const bool returned = run.Returned;
    std::vector<TDurableDisk::TCut> cuts(std::begin(TDurableDisk::kCuts),
                                         std::end(TDurableDisk::kCuts));
    cuts.insert(cuts.end(), std::begin(TDurableDisk::kSubsetCuts),
                std::end(TDurableDisk::kSubsetCuts));
    for (const TDurableDisk::TCut cut : cuts) {
      SCOPED_TRACE(std::string("cut after change ") + std::to_string(n) + ", " +
                   TDurableDisk::CutName(cut) + (returned ? ", after it returned" : ""));
      const TFolderFiles folder = FolderFiles(Cuts.Path() + "/" + TDurableDisk::CutName(cut));
      if (!Seen.insert(CutFolderKey(folder, returned)).second) continue;
      PutFolderFiles(Dir.Path(), folder);
      Open(Format().Option);
      const int t = StateOf("t"), u = StateOf("u");
      Connection->Disconnect();
      EXPECT_EQ(t, u) << "one table committed, the other did not";
      if (returned) {
        EXPECT_EQ(t, Commits() ? 1 : 0);
      }
      for (const fs::directory_entry& entry : fs::directory_iterator(Dir.Path())) {
        EXPECT_NE(entry.path().extension(), ".JNL") << "a journal was left";
      }
      if (HasFailure()) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFTransactionCutTest,
                         ::testing::Combine(::testing::ValuesIn(kSharingFormats),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Option) +
                                  (std::get<1>(info.param) ? "Commit" : "Rollback");
                         });

}  // namespace
}  // namespace vex::test
