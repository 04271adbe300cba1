// Whole-table statements (CREATE TABLE over an existing table, PACK, ZAP,
// ALTER, REINDEX, CREATE and DROP INDEX, DROP TABLE) on a table another
// connection or process holds: each is refused with "in use" and changes
// nothing, and the holder's rows stay. Shared openers never refuse each
// other, and a shared connection never writes to files that another program
// has replaced under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "StringLists.h"

namespace vex::test {
namespace {

const char* const kCreate =
    "CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo, PRIMARY KEY (ID))";

std::string NoteOf(int id) {
  return "note " + std::to_string(id) + " " + std::string(size_t(id * 37 % 700), 'a' + id % 26);
}

std::string NameOf(int id) { return "name" + std::to_string(id); }

std::string InsertOf(int id) {
  return "insert into t values (" + std::to_string(id) + ", '" + NameOf(id) + "', '" + NoteOf(id) +
         "')";
}

std::string RowText(int id) { return std::to_string(id) + "|" + NameOf(id) + "|" + NoteOf(id); }

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A whole-table statement, and the row statement that comes before it (the
// DELETE of a PACK), which a holder does not stop.
struct TStatementCase {
  const char* Before;
  const char* Statement;
};

const TStatementCase kStatements[] = {
    {nullptr, kCreate},
    {"DELETE FROM t WHERE ID = 2", "PACK t"},
    {nullptr, "ZAP t"},
    {nullptr, "ALTER TABLE t ADD EXTRA char(5)"},
    {nullptr, "REINDEX t"},
    {nullptr, "CREATE INDEX BYID ON t ID"},
    {nullptr, "DROP INDEX BYNAME ON t"},
    {nullptr, "DROP TABLE t"},
};

const char* const kInUse = "Table \"t\" is in use by another connection or process";

class DBFWholeTableSharingTest : public DBFDirectTest,
                                 public ::testing::WithParamInterface<TSharingFormat> {
 public:
  // Table t with rows 1..3, tags on ID and NAME; no connection left open.
  void CreateTable(const TSharingFormat& f) {
    Open(f.Option);
    Exec(kCreate);
    Exec("CREATE INDEX BYNAME ON t NAME");
    for (int id = 1; id <= 3; ++id) Exec(InsertOf(id));
    Connection->Disconnect();
  }

  // The size and a hash of the bytes of each of the table's files (a missing
  // file: no entry).
  std::map<std::string, std::string> Files(const TSharingFormat& f) {
    std::map<std::string, std::string> files;
    for (const std::string& ext :
         {std::string(".DBF"), std::string(f.MemoExt), std::string(f.IndexExt)}) {
      const std::string path = Dir.File("t" + ext);
      if (!FileExists(path)) continue;
      const std::string bytes = ReadFileBytes(path);
      files[ext] = std::to_string(bytes.size()) + " bytes, hash " +
                   std::to_string(std::hash<std::string>()(bytes));
    }
    return files;
  }

  // The table holds exactly the rows of ids: read by a new connection by a
  // full scan and through each tag, found in the index files under their
  // keys, and read by dbfread.
  void ExpectRows(const TSharingFormat& f, const std::vector<int>& ids) {
    std::vector<std::string> expected;
    for (int id : ids) expected.push_back(RowText(id));
    expected = Sorted(expected);
    Open(f.Option);
    EXPECT_EQ(Sorted(Query("select ID, NAME, NOTE from t")), expected);
    for (int id : ids) {
      EXPECT_EQ(Query("select ID, NAME, NOTE from t where ID = " + std::to_string(id)),
                std::vector<std::string>{RowText(id)});
      EXPECT_EQ(Query("select ID from t where NAME = '" + NameOf(id) + "'"),
                std::vector<std::string>{std::to_string(id)});
    }
    Connection->Disconnect();
    auto t = CreateDBFTableObject(f.Format, Dir.Path(), "t", dpDefault, cmShared, ikNative);
    t->Open();
    ASSERT_NE(t->IndexFile(), nullptr);
    // Every record has its keys in each tag (a deleted one keeps them).
    TDBFIndexFile& index = *t->IndexFile();
    int idTag = -1;
    for (int tag = 0; tag < index.GetIndexCount(); ++tag) {
      EXPECT_EQ(int(Walk(index, tag).size()), t->GetRecordCount());
      if (index.GetIndexExpression(tag).FieldNo == 0) idTag = tag;
    }
    ASSERT_GE(idTag, 0);
    for (t->First(); !t->Eof() && t->RecNo() >= 0; t->Next()) {
      ASSERT_TRUE(t->ReadRecord());
      const int id = std::stoi(Trim(t->GetFieldAsString(0)));
      EXPECT_EQ(Lookup(index, idTag, t->GetIndexKeyData(VirtualInteger(id), 0, idTag)),
                std::vector<int32_t>{t->RecNo() + 1})
          << "ID " << id;
    }
    t.reset();
    const std::vector<std::string> read = DbfreadRows(Dir.File("t.DBF"), f.DbfreadMemos);
    std::vector<std::string> wanted;
    for (int id : ids) {
      wanted.push_back(std::to_string(id) + "|" + NameOf(id) + "|" +
                       (f.DbfreadMemos ? NoteOf(id) : std::string()));
    }
    EXPECT_EQ(Sorted(read), Sorted(wanted));
  }
};

// Each whole-table statement, against a holder that is another connection of
// this process and against one that is another process: refused with "in
// use", the files untouched, the refused connection still working; the
// holder's INSERT stays; once the holder is gone the statement runs.
TEST_P(DBFWholeTableSharingTest, WholeTableStatementsWaitForNoHolder) {
  const TSharingFormat& f = GetParam();
  for (const bool otherProcess : {false, true}) {
    for (const TStatementCase& c : kStatements) {
      SCOPED_TRACE(std::string(c.Statement) + (otherProcess ? " / process" : " / connection"));
      CreateTable(f);
      std::unique_ptr<TVexConnection> holder;
      std::unique_ptr<TSqlPeer> peer;
      // The holder has read the table: it holds it open.
      if (otherProcess) {
        peer = std::make_unique<TSqlPeer>(Dir.Path(), f.Option);
        ASSERT_EQ(peer->Send("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"row: 3", "ok"}));
      } else {
        holder = MakeConnection(f.Option);
        holder->Connect();
        holder->ExecSQL("update t set NAME = '" + NameOf(1) + "' where ID = 1");
      }
      Open(f.Option);
      EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"3"});
      std::vector<int> ids{1, 2, 3};
      if (c.Before) {
        Exec(c.Before);
        ids.erase(std::find(ids.begin(), ids.end(), 2));
      }
      const auto before = Files(f);
      EXPECT_EQ(ErrorOf([&] { Exec(c.Statement); }), kInUse);
      EXPECT_EQ(Files(f), before) << "a refused statement changed the files";
      // The refused connection goes on with the table.
      EXPECT_EQ(Query("select count(*) from t"),
                std::vector<std::string>{std::to_string(ids.size())});
      // The holder's insert is acknowledged and kept.
      if (otherProcess) {
        EXPECT_EQ(peer->Run(InsertOf(100)), "ok");
        EXPECT_EQ(peer->Finish(), 0);
      } else {
        holder->ExecSQL(InsertOf(100));
        holder.reset();
      }
      ids.push_back(100);
      Connection->Disconnect();
      ExpectRows(f, ids);
      // With nobody holding the table the statement runs.
      Open(f.Option);
      EXPECT_EQ(ErrorOf([&] { Exec(c.Statement); }), "(no error)");
      Connection->Disconnect();
    }
  }
}

// The program that creates its table when it finds none: a connection that
// connected before another one created the table is refused too, and the
// metadata of a connection lists the tables of the folder.
TEST_P(DBFWholeTableSharingTest, CreateOverAnotherConnectionsNewTableIsRefused) {
  const TSharingFormat& f = GetParam();
  auto early = MakeConnection(f.Option);
  early->Connect();
  Open(f.Option);
  Exec(kCreate);
  Exec(InsertOf(1));
  Exec(InsertOf(2));
  EXPECT_EQ(ErrorOf([&] { early->ExecSQL(kCreate); }), kInUse);
  Exec(InsertOf(3));
  TStringList names;
  early->GetTableNames(names);
  ASSERT_EQ(names.Count(), 1) << "the table another connection created is not listed";
  EXPECT_EQ(names[0], "t");
  early.reset();
  Connection->Disconnect();
  Open(f.Option);
  EXPECT_EQ(Sorted(Query("select ID from t")), (std::vector<std::string>{"1", "2", "3"}));
}

// Shared openers never refuse each other: two processes that connect and
// count the rows, again and again, never fail.
TEST_P(DBFWholeTableSharingTest, SharedOpenersNeverRefuseEachOther) {
  const TSharingFormat& f = GetParam();
  Open(f.Option);
  Exec(kCreate);
  Exec(InsertOf(1));
  Connection->Disconnect();
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.push_back("disconnect");
    lines.push_back("connect");
    lines.push_back("SELECT COUNT(*) FROM t");
  }
  TSqlPeer one(Dir.Path(), f.Option), two(Dir.Path(), f.Option);
  std::vector<std::string> verdictsOne, verdictsTwo;
  std::thread threadOne([&] { verdictsOne = one.RunScript(lines); });
  std::thread threadTwo([&] { verdictsTwo = two.RunScript(lines); });
  threadOne.join();
  threadTwo.join();
  for (const auto* verdicts : {&verdictsOne, &verdictsTwo}) {
    EXPECT_EQ(verdicts->size(), lines.size());
    for (const std::string& verdict : *verdicts) ASSERT_EQ(verdict, "ok");
  }
}

// Another program replaces the table's files under a shared connection (new
// files by rename, as a rewrite does): the connection's next statements go
// to the new files, not to the old ones that are no longer the table. The
// files are looked at once per holding of the update lock: right after a
// statement that took it, and after a run of statements once the lock was
// let go.
TEST_P(DBFWholeTableSharingTest, ReplacedFilesAreOpenedAgain) {
  const TSharingFormat& f = GetParam();
  CreateTable(f);
  Open(f.Option);
  auto replaceFiles = [&] {
    for (const std::string& ext :
         {std::string(".DBF"), std::string(f.MemoExt), std::string(f.IndexExt)}) {
      const std::string path = Dir.File("t" + ext);
      WriteFileBytes(path + ".new", ReadFileBytes(path));
      ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
  };
  EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"3"});
  replaceFiles();
  Exec(InsertOf(100));
  EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"4"});
  Exec(InsertOf(101));
  Exec(InsertOf(102));
  replaceFiles();
  std::this_thread::sleep_for(std::chrono::milliseconds(kUpdateLockIdleMs * 10));
  Exec(InsertOf(103));
  EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"7"});
  Connection->Disconnect();
  ExpectRows(f, {1, 2, 3, 100, 101, 102, 103});
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFWholeTableSharingTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
