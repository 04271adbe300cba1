// Whole-table statements (CREATE TABLE over an existing table, PACK, ZAP,
// ALTER, REINDEX, CREATE and DROP INDEX, DROP TABLE) on a table another
// connection or process holds: each is refused with "in use" and changes
// nothing, and the holder's rows stay. Shared openers never refuse each
// other, and a shared connection never writes to files that another program
// has replaced under it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "FileOps.h"
#include "StringLists.h"
#include "SysUtils.h"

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
  // A whole-table statement that readies the table before anyone holds it
  // (a field keeps one tag in Visual FoxPro: its tag goes before a new one).
  const char* Prepare = nullptr;
};

const TStatementCase kStatements[] = {
    {nullptr, kCreate},
    {"DELETE FROM t WHERE ID = 2", "PACK t"},
    {nullptr, "ZAP t"},
    {nullptr, "ALTER TABLE t ADD EXTRA char(5)"},
    {nullptr, "REINDEX t"},
    {nullptr, "CREATE INDEX BYNAME ON t NAME", "DROP INDEX BYNAME ON t"},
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

  // Runs the case's Prepare statement, if any; no connection left open.
  void Prepare(const TSharingFormat& f, const TStatementCase& c) {
    if (!c.Prepare) return;
    Open(f.Option);
    Exec(c.Prepare);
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
      Prepare(f, c);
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

// File operations that let another connection or process act once between
// two steps of the statement under test, as another process can on a busy
// machine: right after the first open for reading and writing of the file
// named opened (the open of a hold, before its share lock is taken), or
// right before the first write into a file whose name starts with written
// (a CREATE TABLE writing its new files).
class TActBetweenSteps : public TPosixFileOps {
 public:
  TActBetweenSteps(std::string opened, std::string written, std::function<void()> action)
      : FOpened(std::move(opened)),
        FWritten(std::move(written)),
        FAction(std::move(action)),
        FPrevious(SetFileOps(this)) {}
  ~TActBetweenSteps() override { SetFileOps(FPrevious); }
  TActBetweenSteps(const TActBetweenSteps&) = delete;
  TActBetweenSteps& operator=(const TActBetweenSteps&) = delete;

  int Open(const char* path, TFileOpenMode mode) override {
    const int fd = TPosixFileOps::Open(path, mode);
    if (fd >= 0 && mode == TFileOpenMode::ReadWrite && !FOpened.empty() &&
        ExtractFileName(path) == FOpened)
      Act();
    return fd;
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    if (IsWritten(fd)) Act();
    return TPosixFileOps::WriteAt(fd, buffer, count, offset);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    if (IsWritten(fd)) Act();
    return TPosixFileOps::Write(fd, buffer, count);
  }
  bool Acted() const { return FActed; }

 private:
  bool IsWritten(int fd) const {
    if (FWritten.empty()) return false;
    char target[4096];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 &&
           ExtractFileName(std::string(target, size_t(length))).rfind(FWritten, 0) == 0;
  }
  // Once; the action's own file steps pass.
  void Act() {
    if (FActed || FInAction) return;
    FInAction = true;
    FAction();
    FInAction = false;
    FActed = true;
  }

  std::string FOpened, FWritten;
  std::function<void()> FAction;
  TFileOps* FPrevious;
  bool FInAction = false, FActed = false;
};

// Who holds the table another one made between the statement's steps.
enum class THolder { Connection, Process, Nobody };
const struct {
  const char* Name;
  THolder Holder;
} kHolders[] = {{"another connection", THolder::Connection},
                {"another process", THolder::Process},
                {"nobody", THolder::Nobody}};

// The names in the folder that a statement wrote its new files under.
std::vector<std::string> NewFileLeftovers(const TTempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.find('~') != std::string::npos) found.push_back(name);
  }
  return found;
}

// CREATE over a table and DROP hold the table, then replace or remove it.
// Another process's rewrite moves a new table file into place between the
// statement's open of the table file and its lock, and the rewriter goes on
// with that file: the statement is refused and changes nothing, while the
// rewriter's rows all stay. With nobody holding the new file, CREATE
// replaces it and DROP removes it.
TEST_P(DBFWholeTableSharingTest, AHoldLocksTheFileThePathNamesAfterItsLock) {
  const TSharingFormat& f = GetParam();
  for (const char* statement : {kCreate, "DROP TABLE t"}) {
    for (const auto& h : kHolders) {
      SCOPED_TRACE(std::string(statement) + " / " + h.Name);
      CreateTable(f);
      std::unique_ptr<TVexConnection> holder;
      std::unique_ptr<TSqlPeer> peer;
      if (h.Holder == THolder::Process) peer = std::make_unique<TSqlPeer>(Dir.Path(), f.Option);
      if (h.Holder != THolder::Process) {
        holder = MakeConnection(f.Option);
        holder->Connect();
      }
      // The other one packs the table (a new table file by rename) and adds
      // a row, acknowledged; it holds the new file unless it is gone.
      auto rewrite = [&] {
        if (peer) {
          EXPECT_EQ(peer->Run("PACK t"), "ok");
          EXPECT_EQ(peer->Run(InsertOf(100)), "ok");
          return;
        }
        holder->ExecSQL("PACK t");
        holder->ExecSQL(InsertOf(100));
        if (h.Holder == THolder::Nobody) holder.reset();
      };
      // The statement's connection has the table in use: its first open of
      // the table file in the statement is the hold's.
      Open(f.Option);
      EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"3"});
      std::string error;
      bool acted = false;
      {
        TActBetweenSteps act("t.DBF", "", rewrite);
        error = ErrorOf([&] { Exec(statement); });
        acted = act.Acted();
      }
      EXPECT_TRUE(acted);
      Connection->Disconnect();
      if (h.Holder == THolder::Nobody) {
        EXPECT_EQ(error, "(no error)");
        if (statement == kCreate) {
          ExpectRows(f, {});
        } else {
          for (const char* ext : {".DBF", f.MemoExt, f.IndexExt}) {
            EXPECT_FALSE(FileExists(Dir.File(std::string("t") + ext))) << ext;
          }
        }
      } else {
        EXPECT_EQ(error, kInUse);
        if (peer) {
          EXPECT_EQ(peer->Run(InsertOf(101)), "ok");
          EXPECT_EQ(peer->Finish(), 0);
        } else {
          holder->ExecSQL(InsertOf(101));
          holder.reset();
        }
        ExpectRows(f, {1, 2, 3, 100, 101});
      }
      EXPECT_EQ(NewFileLeftovers(Dir), std::vector<std::string>{});
      Open(f.Option);
      ErrorOf([&] { Exec("DROP TABLE t"); });
      Connection->Disconnect();
      if (HasFailure()) return;
    }
  }
}

// A CREATE TABLE that found no table, while it writes its files, meets a
// table another connection or process made and filled meanwhile: held, that
// table is not replaced (the statement is refused and the maker's rows stay
// with their memos); left alone, it is replaced. Two CREATEs at once (the
// nobody case: the other one made its table between this one's steps) each
// write files of their own, and both succeed.
TEST_P(DBFWholeTableSharingTest, CreateReplacesNoTableMadeMeanwhileThatAnotherHolds) {
  const TSharingFormat& f = GetParam();
  for (const auto& h : kHolders) {
    SCOPED_TRACE(h.Name);
    std::unique_ptr<TVexConnection> maker;
    std::unique_ptr<TSqlPeer> peer;
    if (h.Holder == THolder::Process) peer = std::make_unique<TSqlPeer>(Dir.Path(), f.Option);
    const std::vector<std::string> makeLines{kCreate, "CREATE INDEX BYNAME ON t NAME", InsertOf(1),
                                             InsertOf(2), InsertOf(3)};
    auto make = [&] {
      if (peer) {
        for (const std::string& line : makeLines) EXPECT_EQ(peer->Run(line), "ok") << line;
        return;
      }
      maker = MakeConnection(f.Option);
      maker->Connect();
      for (const std::string& line : makeLines) maker->ExecSQL(line);
      if (h.Holder == THolder::Nobody) maker.reset();
    };
    Open(f.Option);
    std::string error;
    bool acted = false;
    {
      TActBetweenSteps act("", "t.", make);
      error = ErrorOf([&] {
        Exec(
            "CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo, EXTRA char(3), "
            "PRIMARY KEY (ID))");
      });
      acted = act.Acted();
    }
    EXPECT_TRUE(acted);
    Connection->Disconnect();
    if (h.Holder == THolder::Nobody) {
      EXPECT_EQ(error, "(no error)");
      ExpectRows(f, {});
      Open(f.Option);
      EXPECT_EQ(Query("select count(EXTRA) from t"), std::vector<std::string>{"0"});
      Connection->Disconnect();
    } else {
      EXPECT_EQ(error, kInUse);
      if (peer) {
        EXPECT_EQ(peer->Run(InsertOf(100)), "ok");
        EXPECT_EQ(peer->Finish(), 0);
      } else {
        maker->ExecSQL(InsertOf(100));
        maker.reset();
      }
      ExpectRows(f, {1, 2, 3, 100});
    }
    EXPECT_EQ(NewFileLeftovers(Dir), std::vector<std::string>{});
    Open(f.Option);
    Exec("DROP TABLE t");
    Connection->Disconnect();
    if (HasFailure()) return;
  }
}

// A CREATE over a table that ends after any of its writes (a crash) leaves
// the old table or the new one, each whole with its memo and index files; no
// folder scan takes what it left for a table, and the next opener that finds
// itself alone removes it.
TEST_P(DBFWholeTableSharingTest, ACreateCutShortLeavesTheOldTableOrTheNewOne) {
  const TSharingFormat& f = GetParam();
  for (int n = 1;; ++n) {
    SCOPED_TRACE("crash after write " + std::to_string(n));
    CreateTable(f);
    const bool crashed = CrashAfterWrites(n, [&] {
      auto connection = MakeConnection(f.Option);
      connection->Connect();
      connection->ExecSQL(kCreate);
    });
    TStringList names;
    TDBFDatabase(nullptr, Dir.Path()).GetTableNames(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], "t.DBF");
    Open(f.Option);
    const std::vector<std::string> ids = Sorted(Query("select ID from t"));
    Connection->Disconnect();
    if (ids.empty()) {
      ExpectRows(f, {});
    } else {
      EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
      ExpectRows(f, {1, 2, 3});
    }
    EXPECT_EQ(NewFileLeftovers(Dir), std::vector<std::string>{});
    EXPECT_FALSE(FileExists(Dir.File("t.TMP.COMMIT")));
    if (!crashed || HasFailure()) break;
    ASSERT_LT(n, 60);
  }
}

// A statement that has to open the table while another process's
// whole-table statement holds it (paused at its commit) waits for the hold
// to end, then goes on with the files that statement left.
TEST_P(DBFWholeTableSharingTest, AnOpenWaitsOutAnotherProcesssWholeTableStatement) {
  const TSharingFormat& f = GetParam();
  const TStatementCase cases[] = {
      {nullptr, "CREATE INDEX BYNAME ON t NAME", "DROP INDEX BYNAME ON t"},
      {"DELETE FROM t WHERE ID = 2", "PACK t"},
      {nullptr, "ALTER TABLE t ADD EXTRA char(5)"},
  };
  const std::string go = Dir.File("go");
  for (const TStatementCase& c : cases) {
    SCOPED_TRACE(c.Statement);
    CreateTable(f);
    Prepare(f, c);
    std::remove(go.c_str());
    std::remove((go + ".reached").c_str());
    TSqlPeer peer(Dir.Path(), f.Option);
    std::vector<int> ids{1, 2, 3};
    if (c.Before) {
      EXPECT_EQ(peer.Run(c.Before), "ok");
      ids.erase(std::find(ids.begin(), ids.end(), 2));
    }
    EXPECT_EQ(peer.Run("pause " + go), "ok");
    std::string verdict;
    std::thread statement([&] { verdict = peer.Run(c.Statement); });
    // The peer holds the table, its statement halfway: waited for as for
    // any answer of the peer, by its sign.
    for (int i = 0; i < 30000 && !FileExists(go + ".reached"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(FileExists(go + ".reached"));
    std::string error;
    bool acted = false;
    {
      // The peer goes on once this connection has opened the table file.
      TActBetweenSteps act("t.DBF", "", [&] { WriteFileBytes(go, ""); });
      Open(f.Option);
      error = ErrorOf([&] {
        Exec("insert into t (ID, NAME, NOTE) values (100, '" + NameOf(100) + "', '" + NoteOf(100) +
             "')");
      });
      acted = act.Acted();
    }
    if (!FileExists(go)) WriteFileBytes(go, "");
    statement.join();
    EXPECT_TRUE(acted);
    EXPECT_EQ(verdict, "ok");
    EXPECT_EQ(error, "(no error)");
    EXPECT_EQ(peer.Finish(), 0);
    Connection->Disconnect();
    ids.push_back(100);
    ExpectRows(f, ids);
    Open(f.Option);
    Exec("DROP TABLE t");
    Connection->Disconnect();
    if (HasFailure()) return;
  }
}

// A connection in Exclusive mode holds the table for its whole life: an
// opener in another process waits the full limit, then gets the error; one
// in the holder's own thread would wait forever and gets it at once.
TEST_P(DBFWholeTableSharingTest, AnExclusiveConnectionIsWaitedForOnlyFromAnotherThread) {
  const TSharingFormat& f = GetParam();
  CreateTable(f);
  for (const bool otherProcess : {true, false}) {
    SCOPED_TRACE(otherProcess ? "another process" : "this thread");
    std::unique_ptr<TSqlPeer> peer;
    if (otherProcess) {
      peer = std::make_unique<TSqlPeer>(Dir.Path(), f.Option,
                                        std::vector<std::string>{"ConnectMode=cmExclusive"});
      ASSERT_EQ(peer->Send("SELECT COUNT(*) FROM t"), (std::vector<std::string>{"row: 3", "ok"}));
    } else {
      Open(f.Option, {"ConnectMode=cmExclusive"});
      EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"3"});
    }
    auto other = MakeConnection(f.Option);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] {
      other->Connect();
      other->ExecSQL("update t set NAME = 'other' where ID = 1");
    });
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_NE(error.find("which holds it exclusively"), std::string::npos) << error;
    if (otherProcess) {
      EXPECT_GE(waited, kUpdateLockWaitMs);
      EXPECT_EQ(peer->Finish(), 0);
    } else {
      EXPECT_LT(waited, kUpdateLockWaitMs / 2);
      Connection->Disconnect();
    }
  }
  ExpectRows(f, {1, 2, 3});
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFWholeTableSharingTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
