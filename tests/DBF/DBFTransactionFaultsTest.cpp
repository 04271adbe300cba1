// A transaction stays all or nothing when a write, a flush or a second
// opener gets in the way. A file-operations double fails one chosen call
// (a write, a flush or a removal of one file) under a connection; afterwards
// COMMIT and ROLLBACK say what they did: a failure before the commit point
// keeps the journal, refuses every further change and COMMIT, and lets only
// a rollback (tried again until it is done) lead on; one after the commit
// point says the transaction committed, and a ROLLBACK then raises. A
// transaction over two tables commits both or neither. A table whose memo
// and index files differ in case from its table file rolls back; an opener
// puts a left journal back only under the update lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFJournal.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "FileOps.h"
#include "SysUtils.h"
#include "Vex.h"

namespace vex::test {
namespace {

// The path a descriptor names.
std::string PathOf(int fd) {
  char link[4096];
  const ssize_t n =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, size_t(n)) : std::string();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Fails the n-th call of one kind on a file whose path ends with a given
// text (EIO; nothing done), in force for its lifetime; At runs a check
// instead at the first read of such a file.
class TFailCall : public TPosixFileOps {
 public:
  enum TKind { kWrite, kSync, kRemove, kRead };
  TFailCall(TKind kind, std::string pathEnd, int n = 1)
      : FKind(kind), FEnd(std::move(pathEnd)), FN(n), FPrevious(SetFileOps(this)) {}
  ~TFailCall() override { SetFileOps(FPrevious); }
  TFailCall(const TFailCall&) = delete;
  TFailCall& operator=(const TFailCall&) = delete;

  int Failed() const { return FFailed; }
  std::function<void()> At;
  int Error = EIO;  // the failed call's errno

  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    if (Fails(kWrite, PathOf(fd))) return -1;
    return TPosixFileOps::WriteAt(fd, buffer, count, offset);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    if (Fails(kWrite, PathOf(fd))) return -1;
    return TPosixFileOps::Write(fd, buffer, count);
  }
  int Sync(int fd) override {
    if (Fails(kSync, PathOf(fd))) return -1;
    return TPosixFileOps::Sync(fd);
  }
  int Remove(const char* path) override {
    if (Fails(kRemove, path)) return -1;
    return TPosixFileOps::Remove(path);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    if (FKind == kRead && At && EndsWith(PathOf(fd), FEnd)) {
      std::function<void()> at;
      std::swap(at, At);
      at();
    }
    return TPosixFileOps::ReadAt(fd, buffer, count, offset);
  }

 private:
  bool Fails(TKind kind, const std::string& path) {
    if (kind != FKind || !EndsWith(path, FEnd) || ++FCounted != FN) return false;
    ++FFailed;
    errno = Error;
    return true;
  }

  TKind FKind;
  std::string FEnd;
  int FN, FCounted = 0, FFailed = 0;
  TFileOps* FPrevious;
};

const int kRows = 5;
const std::string kLongNote = "long " + std::string(1300, 'n');

std::vector<std::string> RowsBefore(const std::string& table) {
  std::vector<std::string> rows;
  for (int id = 1; id <= kRows; ++id) {
    rows.push_back(std::to_string(id) + "|" + table + std::to_string(id) + "|note" +
                   std::to_string(id));
  }
  return rows;
}

class DBFTransactionFaultsTest : public DBFDirectTest,
                                 public ::testing::WithParamInterface<TSharingFormat> {
 public:
  void SetUp() override {
    Open(GetParam().Option);
    MakeTable("t");
  }
  void MakeTable(const std::string& table) {
    Exec("CREATE TABLE " + table + " (ID numeric(8), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX " + table + "ID ON " + table + " ID");
    Exec("CREATE INDEX " + table + "NAME ON " + table + " NAME");
    for (int id = 1; id <= kRows; ++id) {
      Exec("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", '" + table +
           std::to_string(id) + "', 'note" + std::to_string(id) + "')");
    }
  }
  // The transaction's changes of table: an edit of a memo, an insert.
  void Change(const std::string& table) {
    Exec("UPDATE " + table + " SET NOTE = '" + kLongNote + "' WHERE ID = 2");
    Exec("INSERT INTO " + table + " VALUES (99, 'new99', '" + kLongNote + "')");
  }
  std::vector<std::string> RowsAfter(const std::string& table) {
    std::vector<std::string> rows = RowsBefore(table);
    rows[1] = "2|" + table + "2|" + kLongNote;
    rows.push_back("99|new99|" + kLongNote);
    return rows;
  }
  // The rows by a full scan, and each found through the ID tag.
  std::vector<std::string> Rows(const std::string& table) {
    std::vector<std::string> rows = Query("SELECT ID, NAME, NOTE FROM " + table);
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) {
      const std::string id = row.substr(0, row.find('|'));
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM " + table + " WHERE ID = " + id),
                std::vector<std::string>{row})
          << "through the tag";
    }
    return rows;
  }
  std::vector<std::string> Sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::string Journal(const std::string& table) { return JournalName(Dir.File(table + ".DBF")); }
};

// A flush that fails while ROLLBACK puts the journal back: the ROLLBACK
// raises, the journal and the lock stay, and ROLLBACK tried again puts it
// back. An insert after it keeps its row.
TEST_P(DBFTransactionFaultsTest, AFailedRollbackIsTriedAgain) {
  Connection->StartTransaction();
  Change("t");
  {
    // Another connection of this thread reads the table: the changes are
    // written to the files, and only the journal's put-back undoes them.
    auto other = MakeConnection(GetParam().Option);
    other->Connect();
    EXPECT_TRUE(dynamic_cast<TDBFConnection&>(*other->IConnection())
                    .OpenRecordSet("SELECT NAME FROM t WHERE ID = 2"));
  }
  {
    TFailCall fail(TFailCall::kSync, "/t.DBF");
    EXPECT_NE(ErrorOf([&] { Connection->Rollback(); }), "(no error)");
    EXPECT_EQ(fail.Failed(), 1);
  }
  EXPECT_TRUE(FileExists(Journal("t")));
  EXPECT_EQ(ErrorOf([&] { Connection->Rollback(); }), "(no error)");
  EXPECT_FALSE(FileExists(Journal("t")));
  Exec("INSERT INTO t VALUES (100, 'later', 'after the rollback')");
  Reconnect();
  std::vector<std::string> expected = RowsBefore("t");
  expected.push_back("100|later|after the rollback");
  EXPECT_EQ(Rows("t"), Sorted(expected));
}

// A journal write that fails (a full disk) in a statement after the
// transaction's first change: the statement and COMMIT are refused, and a
// disconnect, with or without a ROLLBACK before it, lets go of the table
// cleanly; the table is as it was.
TEST_P(DBFTransactionFaultsTest, ADisconnectAfterAFailedJournalWriteLetsGo) {
  for (const bool rollback : {false, true}) {
    SCOPED_TRACE(rollback ? "a ROLLBACK before the disconnect" : "no ROLLBACK");
    Connection->StartTransaction();
    Exec("INSERT INTO t (ID, NAME, NOTE) VALUES (2001, 'n2001', 'xx')");
    {
      TFailCall fail(TFailCall::kWrite, "/t.DBF.JNL");
      fail.Error = ENOSPC;
      EXPECT_NE(ErrorOf([&] { Exec("DELETE FROM t WHERE ID = 3"); }), "(no error)");
      EXPECT_EQ(fail.Failed(), 1);
    }
    EXPECT_NE(ErrorOf([&] { Connection->Commit(); }), "(no error)");
    if (rollback) {
      EXPECT_EQ(ErrorOf([&] { Connection->Rollback(); }), "(no error)");
    }
    Connection->Disconnect();
    Connection->Connect();
    EXPECT_EQ(Rows("t"), RowsBefore("t"));
    EXPECT_FALSE(FileExists(Journal("t")));
  }
}

// A flush that fails at COMMIT: COMMIT raises, and again when tried again,
// and never removes the journal; further changes raise; ROLLBACK puts the
// table back.
TEST_P(DBFTransactionFaultsTest, AFailedCommitKeepsTheJournalUntilARollback) {
  for (const char* file : {"/t.DBF", "/t.DBF.JNL"}) {
    SCOPED_TRACE(file);
    Connection->StartTransaction();
    Change("t");
    {
      // The statements' changes wait in memory: the journal's first flush is
      // the commit's, before any of them is written; the table's comes after.
      TFailCall fail(TFailCall::kSync, file);
      EXPECT_NE(ErrorOf([&] { Connection->Commit(); }), "(no error)");
      EXPECT_EQ(fail.Failed(), 1);
    }
    // The page whose save was not flushed is not overwritten; nothing else changes.
    EXPECT_NE(ErrorOf([&] { Exec("UPDATE t SET NAME = 'x' WHERE ID = 1"); }), "(no error)");
    EXPECT_NE(ErrorOf([&] { Exec("INSERT INTO t VALUES (7, 'seven', 'n7')"); }), "(no error)");
    EXPECT_NE(ErrorOf([&] { Connection->Commit(); }), "(no error)");
    EXPECT_TRUE(FileExists(Journal("t")));
    EXPECT_EQ(ErrorOf([&] { Connection->Rollback(); }), "(no error)");
    EXPECT_FALSE(FileExists(Journal("t")));
    Reconnect();
    EXPECT_EQ(Rows("t"), RowsBefore("t"));
  }
}

// The journal's mark cannot be written (a full disk): the change fails and
// leaves no journal; the next one starts the journal whole, and ROLLBACK
// puts everything back.
TEST_P(DBFTransactionFaultsTest, AJournalThatCannotBeStartedLeavesNoHalfFile) {
  Connection->StartTransaction();
  {
    TFailCall fail(TFailCall::kWrite, "/t.DBF.JNL");
    EXPECT_NE(ErrorOf([&] { Change("t"); }), "(no error)");
    EXPECT_EQ(fail.Failed(), 1);
  }
  EXPECT_FALSE(FileExists(Journal("t")));
  Change("t");
  EXPECT_EQ(ErrorOf([&] { Connection->Rollback(); }), "(no error)");
  Reconnect();
  EXPECT_EQ(Rows("t"), RowsBefore("t"));
}

// The folder's flush fails after the journal's removal: COMMIT raises
// saying the transaction committed; a ROLLBACK raises instead of claiming
// to undo it; the rows stay committed.
TEST_P(DBFTransactionFaultsTest, AFailureAfterTheCommitPointSaysItCommitted) {
  Connection->StartTransaction();
  Change("t");
  {
    // The folder's first flush at COMMIT is the new journal's, before the
    // commit point; the second comes after the journal's removal.
    TFailCall fail(TFailCall::kSync, Dir.Path(), 2);
    const std::string error = ErrorOf([&] { Connection->Commit(); });
    EXPECT_NE(error.find("committed"), std::string::npos) << error;
    EXPECT_EQ(fail.Failed(), 1);
  }
  EXPECT_NE(ErrorOf([&] { Connection->Rollback(); }).find("committed"), std::string::npos);
  Reconnect();
  EXPECT_EQ(Rows("t"), Sorted(RowsAfter("t")));
}

// A transaction over two tables whose second table cannot be flushed at
// COMMIT: neither commits, and ROLLBACK puts both back.
TEST_P(DBFTransactionFaultsTest, TwoTablesCommitAsOne) {
  MakeTable("u");
  for (const char* file : {"/u.DBF", "/t.DBF"}) {
    SCOPED_TRACE(file);
    Connection->StartTransaction();
    Change("t");
    Change("u");
    {
      TFailCall fail(TFailCall::kSync, file);
      EXPECT_NE(ErrorOf([&] { Connection->Commit(); }), "(no error)");
      EXPECT_EQ(fail.Failed(), 1);
    }
    EXPECT_EQ(ErrorOf([&] { Connection->Rollback(); }), "(no error)");
    Reconnect();
    EXPECT_EQ(Rows("t"), RowsBefore("t"));
    EXPECT_EQ(Rows("u"), RowsBefore("u"));
  }
  // Without a failure both commit, and no journal or super-journal stays.
  Connection->StartTransaction();
  Change("t");
  Change("u");
  Connection->Commit();
  Reconnect();
  EXPECT_EQ(Rows("t"), Sorted(RowsAfter("t")));
  EXPECT_EQ(Rows("u"), Sorted(RowsAfter("u")));
  for (const std::string& name : {Journal("t"), Journal("u")}) EXPECT_FALSE(FileExists(name));
  EXPECT_EQ(RunCommand("ls " + Dir.Path() + " | grep -c SJNL"), "0\n");
}

// Memo and index files named in another case than the table file (copies
// from DOS and Windows): the journal takes them as the table found them,
// and ROLLBACK puts them back.
TEST_P(DBFTransactionFaultsTest, FilesNamedInAnotherCaseRollBack) {
  Connection->Disconnect();
  for (const char* ext : {GetParam().MemoExt, GetParam().IndexExt}) {
    ASSERT_EQ(std::rename(Dir.File(std::string("t") + ext).c_str(),
                          Dir.File(std::string("T") + ext).c_str()),
              0);
  }
  Connection->Connect();
  Connection->StartTransaction();
  Change("t");
  EXPECT_EQ(ErrorOf([&] { Connection->Rollback(); }), "(no error)");
  EXPECT_FALSE(FileExists(Journal("t")));
  Reconnect();
  EXPECT_EQ(Rows("t"), RowsBefore("t"));
}

// A journal left by a killed writer is read by an opener only while it
// holds the table's update lock: the opener alone at its open takes the
// lock before it looks.
TEST_P(DBFTransactionFaultsTest, AnOpenerPutsBackOnlyUnderTheUpdateLock) {
  Connection->Disconnect();
  {
    TSqlPeer writer(Dir.Path(), GetParam().Option);
    ASSERT_EQ(writer.Run("start transaction"), "ok");
    ASSERT_EQ(writer.Run("UPDATE t SET NOTE = '" + kLongNote + "' WHERE ID = 2"), "ok");
    ASSERT_EQ(writer.Run("INSERT INTO t VALUES (99, 'new99', 'n')"), "ok");
    writer.Kill();
    writer.Finish();
  }
  ASSERT_TRUE(FileExists(Journal("t")));
  int looks = 0;
  bool held = false;
  {
    TFailCall probe(TFailCall::kRead, "/t.DBF.JNL");
    probe.At = [&] {
      ++looks;
      // The update lock byte (FileLocks.h), asked from another descriptor.
      const int fd = open(Dir.File("t.DBF").c_str(), O_RDONLY | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = (off_t(1) << 62) + 1;
      lock.l_len = 1;
      held = fd >= 0 && fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
      if (fd >= 0) close(fd);
    };
    Connection->Connect();
    EXPECT_EQ(Rows("t"), RowsBefore("t"));
  }
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(held) << "the journal was read without the update lock";
  EXPECT_FALSE(FileExists(Journal("t")));
}

// CREATE TABLE where no table stood, whose commit list cannot be written (a
// full disk): the statement fails and leaves no table without its memo and
// index files; made again, the table works.
TEST_P(DBFTransactionFaultsTest, ANewTableStandsOnlyWithItsMemoAndIndex) {
  const std::string create = "CREATE TABLE n (ID numeric(8), NOTE memo, PRIMARY KEY (ID))";
  {
    TFailCall fail(TFailCall::kWrite, "/n.TMP.COMMIT");
    EXPECT_NE(ErrorOf([&] { Exec(create); }), "(no error)");
    EXPECT_EQ(fail.Failed(), 1);
  }
  Reconnect();
  if (FileExists(Dir.File("n.DBF"))) {
    EXPECT_EQ(ErrorOf([&] { Query("SELECT ID FROM n WHERE ID = 1"); }), "(no error)");
  }
  Exec(create);
  Exec("INSERT INTO n VALUES (1, 'one')");
  Reconnect();
  EXPECT_EQ(Query("SELECT ID, NOTE FROM n WHERE ID = 1"), std::vector<std::string>{"1|one"});
}

// Only COMMIT commits: a dataset's Refresh inside a transaction, a table
// object closed and opened again, and a table object destroyed leave the
// transaction's changes to its end (the destroyed one's end is a rollback).
TEST_P(DBFTransactionFaultsTest, OnlyCommitCommits) {
  {
    auto dataSet = Construct<TVexQuery>(nullptr);
    dataSet->SetConnection(Connection.get());
    dataSet->SQL().SetText("SELECT ID FROM t");
    dataSet->Open();
    Connection->StartTransaction();
    Exec("INSERT INTO t VALUES (21, 'n21', 'm21')");
    dataSet->Refresh();
    Exec("INSERT INTO t VALUES (22, 'n22', 'm22')");
    Connection->Rollback();
    dataSet->Close();
  }
  Reconnect();
  EXPECT_EQ(Rows("t"), RowsBefore("t")) << "a Refresh committed";
  Connection->Disconnect();

  const auto row = [](int id) {
    return Row({VirtualInteger(id), Str("n" + std::to_string(id)), Str("m")});
  };
  {
    auto t =
        CreateDBFTableObject(GetParam().Format, Dir.Path(), "t", dpDefault, cmShared, ikNative);
    t->Open();
    t->SetInTransaction(true);
    auto values = row(23);
    t->InsertRecord(values);
    EXPECT_TRUE(t->ChangedInTransaction());
    t->Close();
    t->Open();
    values = row(24);
    t->InsertRecord(values);
    t->RollbackTransaction();
    EXPECT_FALSE(t->ChangedInTransaction());
    t->SetInTransaction(true);
    values = row(25);
    t->InsertRecord(values);
  }
  Connection->Connect();
  EXPECT_EQ(Rows("t"), RowsBefore("t")) << "a Close or a table object's end committed";
  EXPECT_FALSE(FileExists(Journal("t")));
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFTransactionFaultsTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
