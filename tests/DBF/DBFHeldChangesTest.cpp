// A transaction's changes wait in memory until one flush of its journal
// covers them: the flushes of a transaction do not grow with the rows it
// changes (one per spill of kHoldLimit bytes, and the commit's), and every
// read sees the changes held: the transaction's own statements, another
// connection of the same thread while the transaction runs, and, after
// COMMIT, a new connection and a separately started program. A statement
// larger than the spill limit writes part way through and still rolls back
// whole. The flushes are counted through the file-operations seam.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "DBFDirectSupport.h"
#include "DBFJournal.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "FileOps.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

// Counts the flushes (Sync) and the files opened to be created (a
// journal's) while in force, and the reads of the file named WatchedName
// (case aside, found by its descriptor) that take in the WatchedCount bytes
// at WatchedAt.
class TCountFlushes : public TPosixFileOps {
 public:
  TCountFlushes() : FPrevious(SetFileOps(this)) {}
  ~TCountFlushes() override { SetFileOps(FPrevious); }
  TCountFlushes(const TCountFlushes&) = delete;
  TCountFlushes& operator=(const TCountFlushes&) = delete;
  int Sync(int fd) override {
    ++Count;
    return TPosixFileOps::Sync(fd);
  }
  int Open(const char* path, TFileOpenMode mode) override {
    if (mode == TFileOpenMode::Create) ++Created;
    return TPosixFileOps::Open(path, mode);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    const int64_t got = TPosixFileOps::ReadAt(fd, buffer, count, offset);
    if (!WatchedName.empty() && offset <= WatchedAt && WatchedAt + WatchedCount <= offset + got) {
      std::error_code error;
      const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
      if (!error && SameText(path.filename().string(), WatchedName)) ++WatchedReads;
    }
    return got;
  }
  int Count = 0, Created = 0;
  std::string WatchedName;
  int64_t WatchedAt = -1, WatchedCount = 0;
  int WatchedReads = 0;

 private:
  TFileOps* FPrevious;
};

class DBFHeldChangesTest : public DBFDirectTest,
                           public ::testing::WithParamInterface<TSharingFormat> {
 public:
  void SetUp() override { Open(GetParam().Option); }

  // Table t of rows 1..count, inserted in one transaction.
  void MakeTable(int count) {
    Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX tID ON t ID");
    Exec("CREATE INDEX tNAME ON t NAME");
    Connection->StartTransaction();
    for (int id = 1; id <= count; ++id) {
      Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 'name" + std::to_string(id) +
           "', 'note" + std::to_string(id) + "')");
    }
    Connection->Commit();
  }
  // The flushes of a transaction of the statements, and of its COMMIT.
  std::pair<int, int> FlushesOf(const std::vector<std::string>& statements) {
    Connection->StartTransaction();
    TCountFlushes flushes;
    for (const std::string& sql : statements) Exec(sql);
    const int inStatements = flushes.Count;
    Connection->Commit();
    return {inStatements, flushes.Count - inStatements};
  }
  std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::string Journal() { return JournalName(Dir.File("t.DBF")); }
};

// Every row changed (its tagged name too) costs the flushes one row costs:
// none while the statement runs, the commit's few after it. Before, the
// journal was flushed once per page it saved.
TEST_P(DBFHeldChangesTest, FlushesDoNotGrowWithTheRowsChanged) {
  const int kRows = 2000;
  MakeTable(kRows);
  const auto [oneInStatement, oneAtCommit] = FlushesOf({"UPDATE t SET NAME = 'one' WHERE ID = 7"});
  const auto [allInStatement, allAtCommit] = FlushesOf({"UPDATE t SET NAME = 'all'"});
  EXPECT_EQ(oneInStatement, 0);
  EXPECT_EQ(allInStatement, 0);
  EXPECT_EQ(allAtCommit, oneAtCommit);
  // Many statements flush as one.
  std::vector<std::string> many;
  for (int id = 1; id <= 200; ++id) {
    many.push_back("UPDATE t SET NOTE = 'by id " + std::to_string(id) +
                   "' WHERE ID = " + std::to_string(id));
  }
  const auto [manyInStatements, manyAtCommit] = FlushesOf(many);
  EXPECT_EQ(manyInStatements, 0);
  EXPECT_EQ(manyAtCommit, oneAtCommit);
  Reconnect();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE NAME = 'all'"),
            std::vector<std::string>{std::to_string(kRows)});
  EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE ID = 150"),
            std::vector<std::string>{"150|all|by id 150"});
  EXPECT_EQ(Query("SELECT NOTE FROM t WHERE ID = 1999"), std::vector<std::string>{"note1999"});
}

// The transaction reads what it holds, by a scan and through each tag;
// another connection of this thread finds the files as the transaction left
// them; after COMMIT a new connection and another program read every change.
TEST_P(DBFHeldChangesTest, EveryReaderSeesTheChangesHeld) {
  MakeTable(300);
  Connection->StartTransaction();
  Exec("UPDATE t SET NAME = 'held' WHERE ID <= 150");
  Exec("DELETE FROM t WHERE ID = 200");
  Exec("INSERT INTO t VALUES (301, 'new301', 'note of 301')");
  Exec("UPDATE t SET NOTE = '" + std::string(3000, 'm') + "' WHERE ID = 1");
  const auto check = [&](const std::function<std::vector<std::string>(const std::string&)>& query) {
    EXPECT_EQ(query("SELECT COUNT(*) FROM t"), std::vector<std::string>{"300"});
    EXPECT_EQ(query("SELECT COUNT(*) FROM t WHERE NAME = 'held'"), std::vector<std::string>{"150"});
    EXPECT_EQ(query("SELECT ID FROM t WHERE NAME = 'name151'"), std::vector<std::string>{"151"});
    EXPECT_EQ(query("SELECT NAME FROM t WHERE ID = 77"), std::vector<std::string>{"held"});
    EXPECT_EQ(query("SELECT ID FROM t WHERE ID = 200"), std::vector<std::string>{});
    EXPECT_EQ(query("SELECT NAME, NOTE FROM t WHERE ID = 301"),
              std::vector<std::string>{"new301|note of 301"});
    EXPECT_EQ(query("SELECT NOTE FROM t WHERE ID = 1"),
              std::vector<std::string>{std::string(3000, 'm')});
  };
  {
    SCOPED_TRACE("the transaction itself");
    check([&](const std::string& sql) { return Query(sql); });
  }
  {
    // Its edits as the files hold them; the insert is counted only by COMMIT.
    SCOPED_TRACE("another connection of this thread");
    auto other = MakeConnection(GetParam().Option);
    other->Connect();
    TDBFConnection& dbf = dynamic_cast<TDBFConnection&>(*other->IConnection());
    std::unique_ptr<TCRRecordSet> records = dbf.OpenRecordSet("SELECT NAME FROM t WHERE ID = 77");
    ASSERT_TRUE(records);
    TDataHelper row(records.get());
    row.AllocBuffer();
    ASSERT_TRUE(row.NextRecord());
    EXPECT_EQ(Trim(AnsiToUtf8(row.GetFieldValue(1).ToAnsiString())), "held");
  }
  Connection->Commit();
  EXPECT_FALSE(FileExists(Journal()));
  {
    SCOPED_TRACE("a new connection after COMMIT");
    Reconnect();
    check([&](const std::string& sql) { return Query(sql); });
  }
  {
    SCOPED_TRACE("another program after COMMIT");
    TSqlPeer peer(Dir.Path(), GetParam().Option);
    check([&](const std::string& sql) {
      std::vector<std::string> answer = peer.Send(sql);
      EXPECT_EQ(answer.back(), "ok") << sql;
      answer.pop_back();
      for (std::string& line : answer) line.erase(0, 5);  // "row: "
      return answer;
    });
  }
}

// A statement that changes more than the streams may hold spills: its
// journal is flushed and what was held written, a few times, not once per
// page; a ROLLBACK after it still puts everything back, and a COMMIT keeps
// everything.
TEST_P(DBFHeldChangesTest, AStatementLargerThanTheSpillLimit) {
  Exec("CREATE TABLE w (ID numeric(8), A char(254), B char(254), C char(254), D char(254))");
  Exec("CREATE INDEX wID ON w ID");
  const std::string fill(254, 'f');
  // Rows of 1 KiB: more of them than kHoldLimit holds.
  const int kRows = int(kHoldLimit / 1024) + 1500;
  Connection->StartTransaction();
  for (int id = 1; id <= kRows; ++id) {
    Exec("INSERT INTO w VALUES (" + std::to_string(id) + ", '" + fill + "', '" + fill + "', '" +
         fill + "', '" + fill + "')");
  }
  Connection->Commit();
  const std::vector<std::string> before = Query("SELECT COUNT(*) FROM w WHERE A = '" + fill + "'");
  ASSERT_EQ(before, std::vector<std::string>{std::to_string(kRows)});
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "COMMIT" : "ROLLBACK");
    Connection->StartTransaction();
    {
      TCountFlushes flushes;
      Exec("UPDATE w SET A = 'changed', D = 'changed too'");
      EXPECT_GE(flushes.Count, 1);  // a spill
      EXPECT_LE(flushes.Count, 4);
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM w WHERE A = 'changed' AND D = 'changed too'"),
              std::vector<std::string>{std::to_string(kRows)});
    EXPECT_EQ(Query("SELECT A FROM w WHERE ID = " + std::to_string(kRows)),
              std::vector<std::string>{"changed"});
    if (commit) {
      Connection->Commit();
    } else {
      Connection->Rollback();
    }
    Reconnect();
    EXPECT_EQ(
        Query("SELECT COUNT(*) FROM w WHERE A = '" + std::string(commit ? "changed" : fill) + "'"),
        std::vector<std::string>{std::to_string(kRows)});
    EXPECT_EQ(Query("SELECT ID FROM w WHERE ID = 4321"), std::vector<std::string>{"4321"});
  }
}

// Every file of a folder by name.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// Runs edits in a forked process that then ends with the table they return
// still open, its transaction unfinished: the exit status of that process
// (2 when the edits threw).
int StatusOfEditsThatEndTheProcess(const std::function<std::unique_ptr<TDBFDBase>()>& edits) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    try {
      const std::unique_ptr<TDBFDBase> open = edits();
      _exit(0);
    } catch (...) {
      _exit(2);
    }
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

// Edits the rows of ids (record id - 1) of table t in folder: a new name and
// memo each; alone: as one statement's transaction, which commits or not.
void EditRows(TDBFFormat format, const std::string& folder, const std::vector<int>& ids, bool alone,
              bool commit = true) {
  auto t = MakeTable(format, folder, "t");
  t->Open();
  if (alone) {
    t->SetStatementAlone(true);
    t->SetInTransaction(true);
  }
  for (const int id : ids) {
    t->SetRecno(id - 1);
    auto row = Row({VirtualInteger(id), Str("alone" + std::to_string(id)),
                    Str("memo of " + std::to_string(id) + std::string(size_t(id * 13), 'z'))});
    t->EditRecord(row);
  }
  if (!alone) return;
  if (commit) {
    t->CommitTransaction();
  } else {
    t->RollbackTransaction();
  }
}

// A statement run as a transaction of its own: one that changed one row
// writes it under a journal it never flushes, with no flush, the same bytes
// as the statement outside a transaction; one of more rows makes its
// journal durable first and writes the same bytes too; one that ends in a
// rollback, or whose process ends before its end, leaves every file as it
// was.
TEST_P(DBFHeldChangesTest, AStatementAloneWritesOneRowUnderAnUnflushedJournal) {
  MakeTable(300);
  Connection->Disconnect();
  const std::map<std::string, std::string> before = Files(Dir.Path());
  const std::string plain = Dir.File("plain");
  struct TCase {
    const char* Name;
    std::vector<int> Ids;
  } cases[] = {{"one row", {5}}, {"three rows", {5, 150, 299}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The bytes a statement outside a transaction writes.
    std::filesystem::create_directory(plain);
    for (const auto& [name, bytes] : before) WriteFileBytes(plain + "/" + name, bytes);
    EditRows(GetParam().Format, plain, c.Ids, false);
    const std::map<std::string, std::string> expected = Files(plain);
    std::filesystem::remove_all(plain);
    {
      TCountFlushes flushes;
      EditRows(GetParam().Format, Dir.Path(), c.Ids, true, false);
      EXPECT_EQ(flushes.Count, 0);
      EXPECT_EQ(flushes.Created, 0);
    }
    EXPECT_EQ(Files(Dir.Path()), before) << "rolled back";
    // A process that ends before the statement's end changes nothing.
    EXPECT_EQ(StatusOfEditsThatEndTheProcess([&] {
                auto t = vex::test::MakeTable(GetParam().Format, Dir.Path(), "t");
                t->Open();
                t->SetStatementAlone(true);
                t->SetInTransaction(true);
                for (const int id : c.Ids) {
                  t->SetRecno(id - 1);
                  auto row = Row({VirtualInteger(id), Str("killed"), Str("killed")});
                  t->EditRecord(row);
                }
                return t;
              }),
              0);
    EXPECT_EQ(Files(Dir.Path()), before) << "the process ended";
    {
      TCountFlushes flushes;
      EditRows(GetParam().Format, Dir.Path(), c.Ids, true);
      if (c.Ids.size() == 1) {
        EXPECT_EQ(flushes.Count, 0);
        EXPECT_EQ(flushes.Created, 1);
      } else {
        EXPECT_GT(flushes.Count, 0);
        EXPECT_EQ(flushes.Created, 1);
      }
    }
    EXPECT_FALSE(FileExists(Journal()));
    EXPECT_EQ(Files(Dir.Path()), expected) << "committed";
    for (const auto& [name, bytes] : before) WriteFileBytes(Dir.File(name), bytes);
  }
}

// A one-row statement alone reads the record it overwrites once: it keeps
// the bytes the edit read, for the undo of a write that fails, instead of
// reading them from the table again (an edit of a field no tag holds: one
// write of one file).
TEST_P(DBFHeldChangesTest, AOneRowStatementReadsTheRecordItOverwritesOnce) {
  Exec("CREATE TABLE u (ID numeric(8), NAME char(20))");
  Exec("CREATE INDEX uID ON u ID");
  Connection->StartTransaction();
  for (int id = 1; id <= 300; ++id) {
    Exec("INSERT INTO u VALUES (" + std::to_string(id) + ", 'name" + std::to_string(id) + "')");
  }
  Connection->Commit();
  const std::string table = ReadFileBytes(Dir.File("u.DBF"));
  for (const int id : {5, 150, 299}) {
    SCOPED_TRACE(id);
    TCountFlushes reads;
    reads.WatchedName = "u.DBF";
    reads.WatchedCount = ReadLE16(ByteSpan(table), 10);
    reads.WatchedAt = ReadLE16(ByteSpan(table), 8) + int64_t(id - 1) * reads.WatchedCount;
    Exec("UPDATE u SET NAME = 'once" + std::to_string(id) + "' WHERE ID = " + std::to_string(id));
    EXPECT_EQ(reads.WatchedReads, 1);
    EXPECT_EQ(reads.Count, 0);
  }
  EXPECT_EQ(Sorted(Query("SELECT ID, NAME FROM u WHERE ID IN (5, 150, 299)")),
            Sorted({"5|once5", "150|once150", "299|once299"}));
}

// A pass over the rows in order saves the pages ahead of it with the page
// it changes, in few entries, never past the size the file had: a process
// that ends halfway leaves a journal whose put-back gives every file back
// byte for byte, pages saved ahead and left unchanged included.
TEST_P(DBFHeldChangesTest, APassSavesThePagesAheadOfItAndPutsThemBack) {
  const int kRows = 2000;
  MakeTable(kRows);
  Connection->Disconnect();
  const std::map<std::string, std::string> before = Files(Dir.Path());
  // The table stays open when the process ends: its journal stays.
  ASSERT_EQ(StatusOfEditsThatEndTheProcess([&] {
              auto t = vex::test::MakeTable(GetParam().Format, Dir.Path(), "t");
              t->Open();
              t->SetInTransaction(true);
              for (int id = 1; id <= kRows / 2; ++id) {
                t->SetRecno(id - 1);
                auto row = Row({VirtualInteger(id), Str("pass" + std::to_string(id)), Str("n")});
                t->EditRecord(row);
              }
              return t;
            }),
            0);
  ASSERT_TRUE(FileExists(Journal()));
  const TJournalContents journal =
      ParseJournal(Journal(), Dir.File("t.DBF"), ReadFileBytes(Journal()));
  const auto table = std::find_if(journal.Files.begin(), journal.Files.end(),
                                  [](const TJournalFile& f) { return SameText(f.Name, "t.DBF"); });
  ASSERT_NE(table, journal.Files.end());
  const auto number = uint8_t(table - journal.Files.begin());
  int64_t saved = 0, entries = 0;
  for (const TJournalRange& range : journal.Ranges) {
    if (range.File != number) continue;
    ++entries;
    saved += int64_t(range.Bytes.size());
  }
  // The half of the rows changed: its pages, and those ahead up to the end.
  EXPECT_GE(saved, table->Size / 2);
  EXPECT_LE(entries, 1 + (table->Size / kJournalPage + 15) / 16);
  Reconnect();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM t WHERE NAME LIKE 'pass%'"), std::vector<std::string>{"0"});
  Connection->Disconnect();
  EXPECT_EQ(Files(Dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFHeldChangesTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
