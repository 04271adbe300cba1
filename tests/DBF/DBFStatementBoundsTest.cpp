// What one statement may do to a table and to the statements around it:
// a whole-table statement that fails leaves the connection's tables as they
// were, one inside a transaction never touches a table the transaction has
// changed, a rollback leaves no row of the transaction in any cache, a
// connection holds only the tables it has used, a multi-row UPDATE or DELETE
// lets no other writer in between two of its rows, and whatever a statement
// waits for, it waits for within one limit. Run on a table with a memo and
// two tags, in dBase IV and Visual FoxPro, with other processes where
// sharing is at stake.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

const char* const kCreate = "CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)";
const char* const kInUse = "Table \"t\" is in use by another connection or process";

std::string NameOf(int id) { return "name" + std::to_string(id); }
std::string NoteOf(int id) {
  return "note " + std::to_string(id) + " " + std::string(size_t(id * 37 % 700), 'a' + id % 26);
}
std::string InsertOf(const std::string& table, int id) {
  return "insert into " + table + " values (" + std::to_string(id) + ", '" + NameOf(id) + "', '" +
         NoteOf(id) + "')";
}

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> Ids(int from, int to) {
  std::vector<std::string> ids;
  for (int id = from; id <= to; ++id) ids.push_back(std::to_string(id));
  return Sorted(ids);
}

// The first of the files for whose update lock an opener of another process
// (or another descriptor of this one) waits: its waiter mark, a read lock on
// byte 2^62 + 2 (FileLocks.h), shows. -1 when none does within 4 seconds.
int FirstWaitedFor(const std::vector<std::string>& files) {
  std::vector<int> fds;
  for (const std::string& file : files) fds.push_back(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int waited = -1;
  while (waited < 0 && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < fds.size() && waited < 0; ++i) {
      struct flock probe {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = (off_t(1) << 62) + 2;
      probe.l_len = 1;
      if (fds[i] >= 0 && fcntl(fds[i], F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
        waited = int(i);
    }
    if (waited < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  return waited;
}

bool SomeoneWaitsForUpdates(const std::string& file) { return FirstWaitedFor({file}) == 0; }

// Waits until a peer's "pausewrite F" has reached its write.
void AwaitFile(const std::string& file) {
  while (!FileExists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Touch(const std::string& file) {
  std::FILE* made = std::fopen(file.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
}

class DBFStatementBoundsTest : public DBFDirectTest,
                               public ::testing::WithParamInterface<TSharingFormat> {
 public:
  // Table name with rows 1..rows, tags on ID and NAME; no connection left open.
  void CreateTable(const std::string& name = "t", int rows = 20) {
    Open(GetParam().Option);
    std::string create = kCreate;
    create.replace(create.find(" t "), 3, " " + name + " ");
    Exec(create);
    Exec("CREATE INDEX IXID ON " + name + " ID");
    Exec("CREATE INDEX IXNAME ON " + name + " NAME");
    for (int id = 1; id <= rows; ++id) Exec(InsertOf(name, id));
    Connection->Disconnect();
  }

  // The size and a hash of each of the table's files.
  std::map<std::string, std::string> Files(const std::string& name = "t") {
    const TSharingFormat& f = GetParam();
    std::map<std::string, std::string> files;
    for (const std::string& ext :
         {std::string(".DBF"), std::string(f.MemoExt), std::string(f.IndexExt)}) {
      const std::string path = Dir.File(name + ext);
      if (!FileExists(path)) continue;
      const std::string bytes = ReadFileBytes(path);
      files[ext] = std::to_string(bytes.size()) + " bytes, hash " +
                   std::to_string(std::hash<std::string>()(bytes));
    }
    return files;
  }

  // The connection serves t as rows 1..rows: by a scan, through each tag,
  // with their memos, and takes a new row.
  void ExpectServed(int rows) {
    EXPECT_EQ(Sorted(Query("select ID from t")), Ids(1, rows));
    EXPECT_EQ(Query("select ID, NOTE from t where NAME = 'name3'"),
              std::vector<std::string>{"3|" + NoteOf(3)});
    EXPECT_EQ(Query("select NAME from t where ID = 5"), std::vector<std::string>{NameOf(5)});
    EXPECT_EQ(ErrorOf([&] { Exec(InsertOf("t", 1000)); }), "(no error)");
    EXPECT_EQ(ErrorOf([&] { Exec("delete from t where ID = 1000"); }), "(no error)");
  }
};

// A whole-table statement that fails for a reason of its own (a tag that
// exists or does not, a field that does not exist, a tag on a memo) changes
// no file and leaves the table with the connection, which goes on using it.
TEST_P(DBFStatementBoundsTest, AFailedWholeTableStatementLeavesTheTable) {
  struct TCase {
    const char* Statement;
    const char* Error;  // the start of the error
  };
  const TCase cases[] = {
      {"CREATE INDEX IXNAME ON t NAME", "Index IXNAME already exists"},
      {"DROP INDEX NOSUCH ON t", "Index NOSUCH not found"},
      {"ALTER TABLE t DROP NOSUCH", "Field NOSUCH not found"},
      {"CREATE INDEX IXNOTE ON t NOTE", ""},
      {"CREATE INDEX IXOTHER ON t NOSUCH", "Field NOSUCH not found"},
  };
  CreateTable();
  Open(GetParam().Option);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Statement);
    EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"20"});
    const auto before = Files();
    const std::string error = ErrorOf([&] { Exec(c.Statement); });
    EXPECT_NE(error, "(no error)");
    EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    EXPECT_EQ(Files(), before) << "a failed statement changed the files";
    ExpectServed(20);
  }
  // The table stays with the connection for whole-table statements too.
  EXPECT_EQ(ErrorOf([&] { Exec("REINDEX t"); }), "(no error)");
  ExpectServed(20);
}

// Visual FoxPro keeps one tag per key expression: a second tag on a field
// that has one is refused, whatever the case the field is named in, naming
// the tag that has it, and the table keeps its tags.
TEST_P(DBFStatementBoundsTest, ASecondTagOnOneExpressionIsRefused) {
  if (GetParam().Format != dfVisualFoxPro) GTEST_SKIP() << "dBase tags are told apart by name";
  Open(GetParam().Option);
  Exec("CREATE TABLE u (V char(10), W char(10))");
  Exec("INSERT INTO u VALUES ('a', 'b')");
  Exec("CREATE INDEX ixv ON u V");
  for (const char* statement : {"CREATE INDEX ixw ON u V", "CREATE INDEX ixw ON u v"}) {
    SCOPED_TRACE(statement);
    const auto before = Files("u");
    EXPECT_EQ(ErrorOf([&] { Exec(statement); }),
              "Index IXV already exists on V: a CDX file keeps one tag per key, so index ixw is "
              "not made");
    EXPECT_EQ(Files("u"), before);
    EXPECT_EQ(Query("select W from u where V = 'a'"), std::vector<std::string>{"b"});
  }
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE INDEX ixw ON u W"); }), "(no error)");
  Connection->Disconnect();
  auto u = CreateDBFTableObject(dfVisualFoxPro, Dir.Path(), "u", dpDefault, cmShared, ikNative);
  u->Open();
  ASSERT_NE(u->IndexFile(), nullptr);
  EXPECT_EQ(u->IndexFile()->GetIndexCount(), 2);
}

// Inside a transaction that has changed t, every whole-table statement on t
// is refused with its own error and changes nothing; the transaction goes on
// and its rollback leaves t as it was before it. One on a table the
// transaction has not changed runs, and the table stays in the transaction.
TEST_P(DBFStatementBoundsTest, AWholeTableStatementNeverEndsATransaction) {
  const char* const statements[] = {
      "PACK t",
      "REINDEX t",
      "ZAP t",
      "CREATE INDEX IXBOTH ON t NOTE",
      "DROP INDEX IXNAME ON t",
      "ALTER TABLE t ADD EXTRA char(5)",
      kCreate,
      "DROP TABLE t",
  };
  const std::string refused =
      "Table \"t\" has changes of the open transaction: a statement on the whole table waits for "
      "its commit or rollback";
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    CreateTable();
    CreateTable("u", 3);
    Open(GetParam().Option);
    Connection->StartTransaction();
    Exec("update t set NAME = 'changed', NOTE = 'changed note' where ID = 3");
    Exec(InsertOf("t", 21));
    EXPECT_EQ(ErrorOf([&] { Exec(statement); }), refused);
    // The transaction goes on.
    Exec(InsertOf("t", 22));
    EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"22"});
    // A table it has not changed takes whole-table statements and stays in it.
    EXPECT_EQ(ErrorOf([&] { Exec("PACK u"); }), "(no error)");
    Exec(InsertOf("u", 4));
    Connection->Rollback();
    EXPECT_EQ(Sorted(Query("select ID from t")), Ids(1, 20));
    EXPECT_EQ(Sorted(Query("select ID from u")), Ids(1, 3));
    Connection->Disconnect();
    Open(GetParam().Option);
    ExpectServed(20);
    EXPECT_EQ(Query("select NAME from t where ID = 3"), std::vector<std::string>{NameOf(3)});
    EXPECT_EQ(Sorted(Query("select ID from u")), Ids(1, 3));
    Connection->Disconnect();
  }
}

// After a rollback the engine's local indexes hold no row of the
// transaction: a search by them finds the rows as the table holds them.
TEST_P(DBFStatementBoundsTest, ARollbackLeavesNoRowInTheLocalIndexes) {
  CreateTable();
  Open(GetParam().Option, {"IndexOnReading=ikLocal"});
  Connection->StartTransaction();
  Exec("update t set NAME = 'zz' where ID = 3");
  Exec(InsertOf("t", 21));
  EXPECT_EQ(Query("select ID from t where NAME = 'zz'"), std::vector<std::string>{"3"});
  EXPECT_EQ(Query("select ID from t where NAME = 'name21'"), std::vector<std::string>{"21"});
  Connection->Rollback();
  EXPECT_EQ(Query("select ID from t where NAME = 'name3'"), std::vector<std::string>{"3"});
  EXPECT_EQ(ErrorOf([&] {
              EXPECT_EQ(Query("select ID from t where NAME = 'zz'"), std::vector<std::string>{});
            }),
            "(no error)");
  EXPECT_EQ(Query("select ID from t where NAME = 'name21'"), std::vector<std::string>{});
}

// A connection holds a table only from the first statement that uses it:
// another process's statements on other tables (SELECT 1 included) leave t
// to whole-table statements; once it has used t, it holds it. A table
// declared but not yet used that another process alters meanwhile is
// refused with an error that says so, until the connection connects again.
TEST_P(DBFStatementBoundsTest, AConnectionHoldsOnlyTheTablesItUsed) {
  CreateTable();
  CreateTable("u", 3);
  TSqlPeer peer(Dir.Path(), GetParam().Option);
  ASSERT_EQ(peer.Run("SELECT 1"), "ok");
  ASSERT_EQ(peer.Send("SELECT COUNT(*) FROM u"), (std::vector<std::string>{"row: 3", "ok"}));
  Open(GetParam().Option);
  EXPECT_EQ(ErrorOf([&] { Exec("DELETE FROM t WHERE ID = 2"); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { Exec("PACK t"); }), "(no error)");
  EXPECT_EQ(ErrorOf([&] { Exec("ALTER TABLE t ADD EXTRA char(5)"); }), "(no error)");
  // The peer declared t before the ALTER: its fields are no longer the file's.
  const std::string altered = peer.Run("SELECT ID FROM t WHERE ID = 3");
  EXPECT_NE(altered.find("fields were changed by another connection or process"), std::string::npos)
      << altered;
  ASSERT_EQ(peer.Run("disconnect"), "ok");
  ASSERT_EQ(peer.Run("connect"), "ok");
  EXPECT_EQ(peer.Send("SELECT ID, EXTRA FROM t WHERE ID = 3"),
            (std::vector<std::string>{"row: 3|NULL", "ok"}));
  // Now the peer holds t.
  EXPECT_EQ(ErrorOf([&] { Exec("REINDEX t"); }), kInUse);
  EXPECT_EQ(peer.Finish(), 0);
  EXPECT_EQ(ErrorOf([&] { Exec("REINDEX t"); }), "(no error)");
}

// A multi-row UPDATE or DELETE holds the table's update lock from its first
// row to its last: another process's transaction that comes to change a row
// while the statement is between two rows (held at a write of its first row
// until the transaction waits) gets in only after the last row (or, on a
// machine slow enough that the rows take longer than its wait, gives up),
// and the statement changes every row.
TEST_P(DBFStatementBoundsTest, AMultiRowStatementLetsNoWriterInBetweenItsRows) {
  struct TCase {
    const char* Statement;
    int RowsAfter;     // rows left
    const char* Name;  // the name of each row left
  };
  const int rows = 100;
  const TCase cases[] = {
      {"UPDATE t SET NAME = 'all' WHERE ID <= 100", rows, "all"},
      {"DELETE FROM t WHERE ID <= 100", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Statement);
    CreateTable("t", rows);
    const std::string pause = Dir.File("pause");
    std::remove(pause.c_str());
    std::remove((pause + ".reached").c_str());
    TSqlPeer statement(Dir.Path(), GetParam().Option);
    TSqlPeer transaction(Dir.Path(), GetParam().Option);
    ASSERT_EQ(transaction.Send("SELECT COUNT(*) FROM t"),
              (std::vector<std::string>{"row: " + std::to_string(rows), "ok"}));
    ASSERT_EQ(statement.Run("pausewrite " + pause + " 1"), "ok");
    statement.Post(c.Statement);
    AwaitFile(pause + ".reached");
    ASSERT_EQ(transaction.Run("start transaction"), "ok");
    transaction.Post("UPDATE t SET NOTE = 'between' WHERE ID = 75");
    ASSERT_TRUE(SomeoneWaitsForUpdates(Dir.File("t.DBF")));
    Touch(pause);
    EXPECT_EQ(statement.Verdict(), "ok");
    const std::string after = transaction.Verdict();
    const bool cameIn = after == "ok";
    EXPECT_TRUE(cameIn ||
                after.find("in use by another connection or process") != std::string::npos)
        << after;
    EXPECT_EQ(transaction.Run(cameIn ? "commit" : "rollback"), "ok");
    EXPECT_EQ(statement.Finish(), 0);
    EXPECT_EQ(transaction.Finish(), 0);
    Open(GetParam().Option);
    EXPECT_EQ(Query("select count(*) from t"),
              std::vector<std::string>{std::to_string(c.RowsAfter)});
    if (c.RowsAfter > 0) {
      EXPECT_EQ(Query("select count(*) from t where NAME = '" + std::string(c.Name) + "'"),
                std::vector<std::string>{std::to_string(c.RowsAfter)});
      EXPECT_EQ(Query("select NOTE from t where ID = 75"),
                std::vector<std::string>{cameIn ? std::string("between") : NoteOf(75)});
    }
    Connection->Disconnect();
  }
}

// Whatever one statement waits for, it waits for within one limit of 5
// seconds: an UPDATE of t by the ids of u, while one process's transaction
// holds t and another's holds u, where the table the statement waits for
// first comes free 3 seconds into its wait and the other does not, gives up
// 5 seconds after it began, not 5 seconds after it got the first table.
TEST_P(DBFStatementBoundsTest, AStatementWaitsWithinOneLimit) {
  CreateTable();
  CreateTable("u", 3);
  TSqlPeer holdsT(Dir.Path(), GetParam().Option), holdsU(Dir.Path(), GetParam().Option);
  for (TSqlPeer* peer : {&holdsT, &holdsU}) ASSERT_EQ(peer->Run("start transaction"), "ok");
  ASSERT_EQ(holdsT.Run("UPDATE t SET NAME = 'held' WHERE ID = 20"), "ok");
  ASSERT_EQ(holdsU.Run("UPDATE u SET NAME = 'held' WHERE ID = 3"), "ok");
  Open(GetParam().Option);
  std::string commitFirst;
  TSqlPeer* holders[] = {&holdsT, &holdsU};
  TSqlPeer* other = nullptr;
  std::thread endFirst([&] {
    const int first = FirstWaitedFor({Dir.File("t.DBF"), Dir.File("u.DBF")});
    if (first < 0) return;
    // The statement has waited a while for the first table: it comes free,
    // the other does not.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    commitFirst = holders[first]->Run("commit");
    other = holders[1 - first];
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string error =
      ErrorOf([&] { Exec("UPDATE t SET NOTE = 'x' WHERE ID IN (SELECT ID FROM u)"); });
  const auto waited = std::chrono::steady_clock::now() - start;
  endFirst.join();
  EXPECT_EQ(commitFirst, "ok");
  EXPECT_NE(error.find("in use by another connection or process"), std::string::npos) << error;
  EXPECT_LT(waited, std::chrono::milliseconds(6500));
  if (other) {
    EXPECT_EQ(other->Run("rollback"), "ok");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFStatementBoundsTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
