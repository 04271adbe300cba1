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
// In the cases run after statements alone (one-row statements outside a
// transaction, written without a flush), the cuts start after them: the
// transaction first makes them durable, and from then on every cut keeps
// them and the transaction whole or absent. While that flush runs, a power
// loss may take part of them and leave the table damaged (only the kill is
// checked there).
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

// The statements run alone on t before the transaction, in the cases that
// have them: an insert with a memo, an edit that moves a tagged key, an
// edit of a memo that takes new blocks and a deletion.
const std::vector<std::string> kAlone = {
    "INSERT INTO t VALUES (21, 'alone21', '" + kLongNote + "')",
    "UPDATE t SET NAME = 'moved4' WHERE ID = 4",
    "UPDATE t SET NOTE = '" + kLongNote + " 7' WHERE ID = 7",
    "DELETE FROM t WHERE ID = 8",
};

// The rows before the transaction (after the statements alone, if any).
TRows RowsBefore(const std::string& table, bool alone) {
  TRows rows;
  for (int id = 1; id <= kRowsBefore; ++id) {
    rows[id] = {table + std::to_string(id), "note " + table + std::to_string(id)};
  }
  if (alone && table == "t") {
    rows[21] = {"alone21", kLongNote};
    rows[4].Name = "moved4";
    rows[7].Note = kLongNote + " 7";
    rows.erase(8);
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

TRows RowsAfter(const std::string& table, bool alone) {
  TRows rows = RowsBefore(table, alone);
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

// The sharing formats and FoxPro 2, whose tables keep the same memo and
// index files under one opener.
const TSharingFormat kCutFormats[] = {
    kSharingFormats[0],
    kSharingFormats[1],
    {"dfFoxPro2", dfFoxPro2, ".FPT", ".CDX", true},
};

// The format; true: COMMIT, false: ROLLBACK; true: statements alone before.
using TParam = std::tuple<TSharingFormat, bool, bool>;

class DBFTransactionCutTest : public DBFDirectTest, public ::testing::WithParamInterface<TParam> {
 public:
  const TSharingFormat& Format() const { return std::get<0>(GetParam()); }
  bool Commits() const { return std::get<1>(GetParam()); }
  bool Alone() const { return std::get<2>(GetParam()); }

  void SetUp() override {
    Open(Format().Option);
    for (const std::string table : {"t", "u"}) {
      Exec("CREATE TABLE " + table + " (ID numeric(8), NAME char(20), NOTE memo)");
      Exec("CREATE INDEX " + table + "ID ON " + table + " ID");
      Exec("CREATE INDEX " + table + "NAME ON " + table + " NAME");
      for (const auto& [id, row] : RowsBefore(table, false)) {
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
      if (Alone()) {
        for (const std::string& line : kAlone) connection->ExecSQL(line);
        WriteFileBytes(AloneMark(), std::to_string(CutDisk()->Counted()));
      }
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
    std::vector<std::string> before = Texts(RowsBefore(table, Alone())),
                             after = Texts(RowsAfter(table, Alone()));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    const int state = rows == after ? 1 : rows == before ? 0 : -1;
    if (state < 0) {
      ADD_FAILURE() << table << " holds part of the transaction: " << testing::PrintToString(rows);
      return state;
    }
    // Through each tag, the rows the transaction touches under each name they had.
    const TRows expected = state == 1 ? RowsAfter(table, Alone()) : RowsBefore(table, Alone());
    for (const int id : {1, 2, 3, 4, 5, 6, 7, 11, 12, 21}) {
      const auto row = expected.find(id);
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM " + table + " WHERE ID = " + std::to_string(id)),
                row == expected.end() ? std::vector<std::string>{}
                                      : std::vector<std::string>{RowText(id, row->second)})
          << table << " ID " << id;
    }
    for (const std::string& name :
         {table + "1", table + "5", std::string("renamed1"), std::string("renamed5"),
          std::string("new11"), std::string("new12"), table + "4", std::string("moved4"),
          std::string("alone21")}) {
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

  // Where the child writes how many changes the statements alone made.
  std::string AloneMark() const { return Cuts.Path() + "/alone"; }

  TFolderFiles Baseline;
  TTempDir Cuts;
  std::set<std::string> Seen;  // the folders opened so far
};

TEST_P(DBFTransactionCutTest, EveryCutLeavesAllOrNothing) {
  // The cuts start after the statements alone, if any: a run that is never
  // cut counts their changes.
  int first = 1;
  if (Alone()) {
    PutFolderFiles(Dir.Path(), Baseline);
    ASSERT_EQ(RunCut(0).Status, 0);
    first = std::stoi(ReadFileBytes(AloneMark())) + 1;
  }
  bool ended = false, journalSeen = false;
  for (int n = first; !ended && !HasFailure(); ++n) {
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
    // Until t's journal stands, the transaction flushes what the statements
    // alone left unflushed: a power loss may damage t then.
    journalSeen = journalSeen ||
                  FolderFiles(Cuts.Path() + "/" + TDurableDisk::CutName(TDurableDisk::cutKilled))
                          .count("t.DBF.JNL") != 0;
    if (Alone() && !journalSeen && !returned) cuts = {TDurableDisk::cutKilled};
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
                         ::testing::Combine(::testing::ValuesIn(kCutFormats), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Option) +
                                  (std::get<1>(info.param) ? "Commit" : "Rollback") +
                                  (std::get<2>(info.param) ? "AfterStatementsAlone" : "");
                         });

}  // namespace
}  // namespace vex::test
