// What a reader sees of other openers' transactions: a scan and a search
// through a tag return only whole committed rows, each with its own memo,
// while other processes change rows and memos, delete, roll back and append
// memos into the blocks a rollback cut off; a reader of the transaction's own
// thread sees its changes, each row whole. Every row carries its version
// twice: NAME is "R<id>V<version>" and the memo starts "R<id>V<version>:".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

// Memos of several lengths (up to a few blocks), so that a value written into
// blocks a rollback cut off differs from the one that stood there.
std::string NoteOf(int id, int version) {
  const int length = (id * 37 + version * 101) % 700;
  return "R" + std::to_string(id) + "V" + std::to_string(version) + ":" +
         std::string(size_t(length), char('a' + (id + version) % 26));
}
// The same in the engine's SQL, for an UPDATE of many rows at once.
std::string NoteSql(const std::string& id, int version) {
  const std::string v = std::to_string(version);
  return "printf('R%dV%d:', " + id + ", " + v + ") || replace(hex(zeroblob((" + id + " * 37 + " +
         v + " * 101) % 700)), '00', char(97 + (" + id + " + " + v + ") % 26))";
}
std::string InsertSql(int id, int version) {
  return "INSERT INTO t VALUES (" + std::to_string(id) + ", 'R" + std::to_string(id) + "V" +
         std::to_string(version) + "', '" + NoteOf(id, version) + "')";
}

// One row as a reader printed it ("ID|NAME|NOTE").
struct TSeenRow {
  int Id = -1;
  int Version = -1;  // -1: NAME and memo disagree, or the row is malformed
};

TSeenRow ParseRow(std::string row) {
  if (row.rfind("row: ", 0) == 0) row.erase(0, 5);
  TSeenRow seen;
  const size_t a = row.find('|');
  const size_t b = a == std::string::npos ? a : row.find('|', a + 1);
  if (b == std::string::npos) return seen;
  seen.Id = std::atoi(row.substr(0, a).c_str());
  const std::string name = Trim(row.substr(a + 1, b - a - 1));
  const std::string prefix = "R" + std::to_string(seen.Id) + "V";
  if (name.rfind(prefix, 0) != 0) return seen;
  const int version = std::atoi(name.substr(prefix.size()).c_str());
  if (name != prefix + std::to_string(version)) return seen;
  if (row.substr(b + 1) == NoteOf(seen.Id, version)) seen.Version = version;
  return seen;
}

// True while an opener waits for the table file's update lock (the waiter
// mark of platform/FileLocks.h, read without taking a lock).
bool UpdateLockWanted(const std::string& tableFile) {
  const int fd = open(tableFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = (off_t(1) << 62) + 2;
  probe.l_len = 1;
  const bool wanted = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return wanted;
}

// Waits for a condition another process brings about (at most a minute).
bool WaitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

constexpr int kRows = 300;  // more records than the first block a scan reads ahead
const char* const kScan = "SELECT ID, NAME, NOTE FROM t";
const char* const kTagSearch = "SELECT ID, NAME, NOTE FROM t WHERE ID >= 1";

class DBFScanVersionsTest : public DBFDirectTest,
                            public ::testing::WithParamInterface<TSharingFormat> {
 public:
  // Table t (a memo, tags on ID and NAME) with rows 1..rows at version 0.
  void CreateTable(int rows) {
    Open(GetParam().Option);
    Exec("CREATE TABLE t (ID numeric(6), NAME char(24), NOTE memo, PRIMARY KEY (ID))");
    Exec("CREATE INDEX TNAME ON t NAME");
    Connection->StartTransaction();
    for (int id = 1; id <= rows; ++id) Exec(InsertSql(id, 0));
    Connection->Commit();
    Connection->Disconnect();
  }
  std::string File(const std::string& name) { return Dir.File(name); }

  // Every row whole, rows 1..kRows once each at version 0 (as committed), and
  // rows appended meanwhile (ids past kRows) whole at appendedVersion.
  void ExpectCommittedRows(const std::vector<std::string>& answer, int appendedVersion) {
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "ok");
    std::map<int, int> count;
    for (size_t i = 0; i + 1 < answer.size(); ++i) {
      const TSeenRow row = ParseRow(answer[i]);
      ++count[row.Id];
      const int expected = row.Id <= kRows ? 0 : appendedVersion;
      EXPECT_EQ(row.Version, expected) << answer[i].substr(0, 80);
    }
    for (int id = 1; id <= kRows; ++id) EXPECT_EQ(count[id], 1) << "row " << id;
    for (const auto& [id, n] : count) EXPECT_LE(n, 1) << "row " << id;
  }
};

// The writer's transaction: every row and memo changed to version 1, every
// fifth row deleted; after its rollback, rows 1001.. appended at version 2,
// whose memos take the blocks the rollback cut off.
void ChangeInTransaction(TSqlPeer& writer) {
  ASSERT_EQ(writer.Run("start transaction"), "ok");
  ASSERT_EQ(writer.Run("UPDATE t SET NAME = printf('R%dV1', ID), NOTE = " + NoteSql("ID", 1)),
            "ok");
  ASSERT_EQ(writer.Run("DELETE FROM t WHERE ID % 5 = 0"), "ok");
}
void RollBackAndAppend(TSqlPeer& writer) {
  ASSERT_EQ(writer.Run("rollback"), "ok");
  for (int id = 1001; id <= 1040; ++id) ASSERT_EQ(writer.Run(InsertSql(id, 2)), "ok");
}

// A scan and a tag search held after their first row while another process
// changes rows and memos, deletes and rolls back, then appends memos into the
// blocks cut off: each returns every row once, as committed, with its own memo.
TEST_P(DBFScanVersionsTest, ScansHeldAfterTheFirstRowReturnOnlyCommittedRows) {
  CreateTable(kRows);
  for (const char* select : {kScan, kTagSearch}) {
    SCOPED_TRACE(select);
    const std::string pause = File(std::string("P") + (select == kScan ? "scan" : "tag"));
    TSqlPeer reader(Dir.Path(), GetParam().Option);
    TSqlPeer writer(Dir.Path(), GetParam().Option);
    // Reads 1-3 are headers (the memo file's, the table's), read 4 is the
    // first block of records, reads 5-6 the first row's memo; read 8 is the
    // second row's memo, after a read of its record again or not (a record
    // is read again when the reader's holding of the lock ran out).
    ASSERT_EQ(reader.Run("pauseread " + pause + " 8"), "ok");
    std::vector<std::string> answer;
    std::atomic<bool> done{false};
    std::thread scan([&] {
      answer = reader.Send(select);
      done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return FileExists(pause + ".reached"); }));
    ChangeInTransaction(writer);
    WriteFileBytes(pause, "");
    // The reader goes on: it waits for the transaction's end, or (as it
    // must not) reads the transaction's rows and ends.
    EXPECT_TRUE(WaitFor([&] { return done || UpdateLockWanted(File("t.DBF")); }));
    RollBackAndAppend(writer);
    scan.join();
    ExpectCommittedRows(answer, 2);
    writer.Run("DELETE FROM t WHERE ID > 1000");
  }
}

// A reader that read a record and waits before its memo gets that record's
// memo, though a transaction changed the memo meanwhile, rolled back, and
// another value took the blocks it cut off. The reader is held after its
// first row, while the transaction starts, and again before the memo of the
// first row past the block of records it read first.
TEST_P(DBFScanVersionsTest, AReaderHeldBetweenARecordAndItsMemoGetsThatRecordsMemo) {
  CreateTable(kRows);
  int32_t firstBlock = 0;  // the records the first block read ahead holds
  {
    auto t =
        CreateDBFTableObject(GetParam().Format, Dir.Path(), "t", dpDefault, cmShared, ikNative);
    t->Open();
    firstBlock = int32_t(TDBFDBase::kReadAheadMin / int64_t(t->RecordBuffer().size()));
  }
  TSqlPeer reader(Dir.Path(), GetParam().Option);
  TSqlPeer writer(Dir.Path(), GetParam().Option);
  // Reads 1-3 are headers (the memo file's, the table's), read 4 is the
  // first block of records; then two per row (a memo's head and value):
  // read 8 is the second row's memo (see above), and the one after the
  // second block of records the memo of its first row.
  const std::string afterFirstRow = File("R"), beforeMemo = File("M");
  ASSERT_EQ(reader.Run("pauseread " + afterFirstRow + " 8"), "ok");
  ASSERT_EQ(reader.Run("pauseread " + beforeMemo + " " + std::to_string(4 + 2 * firstBlock + 2)),
            "ok");
  std::vector<std::string> answer;
  std::thread scan([&] { answer = reader.Send(kScan); });
  ASSERT_TRUE(WaitFor([&] { return FileExists(afterFirstRow + ".reached"); }));
  ChangeInTransaction(writer);
  WriteFileBytes(afterFirstRow, "");
  // The reader reads on once the transaction ends, or (as it must not) reads
  // the transaction's records and stops before the first one's memo.
  EXPECT_TRUE(WaitFor(
      [&] { return FileExists(beforeMemo + ".reached") || UpdateLockWanted(File("t.DBF")); }));
  ASSERT_EQ(writer.Run("rollback"), "ok");
  ASSERT_TRUE(WaitFor([&] { return FileExists(beforeMemo + ".reached"); }));
  // The appends take the blocks the rollback cut off while the reader
  // waits; a reader held under the lock (reading its records again) lets
  // them in when it goes on.
  for (int id = 1001; id <= 1040; ++id) writer.Post(InsertSql(id, 2));
  std::atomic<int> appended{0};
  std::thread append([&] {
    for (int id = 1001; id <= 1040; ++id) appended += writer.Verdict() == "ok" ? 1 : 0;
  });
  EXPECT_TRUE(WaitFor([&] { return appended == 40 || UpdateLockWanted(File("t.DBF")); }));
  WriteFileBytes(beforeMemo, "");
  append.join();
  EXPECT_EQ(appended, 40);
  scan.join();
  ExpectCommittedRows(answer, 2);
}

// A reader of the transaction's own thread (another connection) sees the
// transaction's changes, each row whole; rows it fetches after the rollback
// are the committed ones, with their own memos, though memos appended since
// took the blocks the rollback cut off.
TEST_P(DBFScanVersionsTest, AReaderOfTheTransactionsThreadSeesEachRowWhole) {
  CreateTable(kRows);
  auto writer = MakeConnection(GetParam().Option);
  auto reader = MakeConnection(GetParam().Option);
  writer->Connect();
  reader->Connect();
  writer->StartTransaction();
  writer->ExecSQL("UPDATE t SET NAME = printf('R%dV1', ID), NOTE = " + NoteSql("ID", 1));
  writer->ExecSQL("DELETE FROM t WHERE ID % 5 = 0");
  auto query = Construct<TVexQuery>(nullptr);
  query->SetConnection(reader.get());
  query->SQL().SetText(kScan);
  query->SetFetchRows(5);
  query->Open();  // fetches the first five rows only
  std::vector<std::string> rows;
  auto take = [&] {
    std::string row;
    for (int i = 0; i < query->FieldCount(); ++i)
      row += (i > 0 ? "|" : "") + query->Fields()[i]->AsString();
    rows.push_back(row);
    query->Next();
  };
  for (int i = 0; i < 4; ++i) take();
  writer->Rollback();
  for (int id = 1001; id <= 1040; ++id) writer->ExecSQL(InsertSql(id, 2));
  while (!query->Eof()) take();
  query->Close();
  // The rows fetched before the rollback (at least the four taken; the
  // record set may have fetched a few more) show the transaction's changes;
  // every later one is as committed, rows the rollback put back included.
  size_t i = 0;
  std::map<int, int> count;
  int lastChanged = 0;
  for (; i < rows.size() && ParseRow(rows[i]).Version == 1; ++i) {
    lastChanged = ParseRow(rows[i]).Id;
    ++count[lastChanged];
    EXPECT_NE(lastChanged % 5, 0) << rows[i].substr(0, 80);
  }
  EXPECT_GE(i, 4u);
  for (; i < rows.size(); ++i) {
    const TSeenRow seen = ParseRow(rows[i]);
    ++count[seen.Id];
    EXPECT_EQ(seen.Version, seen.Id <= kRows ? 0 : 2) << rows[i].substr(0, 80);
    EXPECT_TRUE(seen.Id > lastChanged) << rows[i].substr(0, 80);
  }
  for (int id = lastChanged + 1; id <= kRows; ++id) EXPECT_EQ(count[id], 1) << "row " << id;
  for (const auto& [id, n] : count) EXPECT_LE(n, 1) << "row " << id;
}

// Three processes run transactions that change rows and memos, append rows
// and delete, and commit or roll back; two processes scan and search through
// a tag meanwhile. Every row a reader returns is a version some committed
// statement wrote, with its own memo, once per scan; no scan fails; dbfread
// reads the table whole afterwards. VEX_DBF_LOOP_SECONDS sets the length
// (per format).
TEST_P(DBFScanVersionsTest, ReadersBesideWritersSeeOnlyWholeCommittedRows) {
  constexpr int kLoopRows = 40;
  CreateTable(kLoopRows);
  std::vector<std::unique_ptr<TSqlPeer>> peers;  // three writers, two readers
  for (int i = 0; i < 5; ++i) {
    peers.push_back(std::make_unique<TSqlPeer>(Dir.Path(), GetParam().Option));
    ASSERT_EQ(peers.back()->Run("SELECT COUNT(*) FROM t"), "ok");  // started and connected
  }
  double seconds = 1.5;
  if (const char* text = std::getenv("VEX_DBF_LOOP_SECONDS")) seconds = std::atof(text);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
  std::mutex mutex;
  std::set<int> committed{0}, rolledBack, unsure;  // versions, by how their transaction ended
  std::set<int> appendedIds;                       // rows appended by committed transactions
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex);
    if (failures.size() < 20) failures.push_back(what);
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      TSqlPeer& writer = *peers[size_t(w)];
      std::mt19937 random(6300 + w);
      for (int txn = 1; std::chrono::steady_clock::now() < until; ++txn) {
        const int version = (w + 1) * 100000 + txn;
        const bool commit = random() % 2 == 0;
        std::vector<std::string> lines;
        for (int k = int(random() % 3) + 1; k > 0; --k) {
          const int id = int(random() % kLoopRows) + 1;
          lines.push_back("UPDATE t SET NAME = 'R" + std::to_string(id) + "V" +
                          std::to_string(version) + "', NOTE = '" + NoteOf(id, version) +
                          "' WHERE ID = " + std::to_string(id));
        }
        const int appended = 1000 + w * 10000 + txn;
        if (random() % 2 == 0) lines.push_back(InsertSql(appended, version));
        if (!commit)
          lines.push_back("DELETE FROM t WHERE ID = " +
                          std::to_string(int(random() % kLoopRows) + 1));
        bool ok = writer.Run("start transaction") == "ok";
        for (const std::string& line : lines) ok = ok && writer.Run(line) == "ok";
        const std::string end = writer.Run(commit && ok ? "commit" : "rollback");
        std::lock_guard<std::mutex> guard(mutex);
        if (end != "ok") {
          unsure.insert(version);
        } else if (commit && ok) {
          committed.insert(version);
          if (lines.back().rfind("INSERT", 0) == 0) appendedIds.insert(appended);
        } else {
          rolledBack.insert(version);
        }
      }
    });
  }
  std::vector<std::vector<std::string>> answers;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      TSqlPeer& reader = *peers[size_t(3 + r)];
      for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
        std::vector<std::string> answer = reader.Send((n + r) % 2 == 0 ? kScan : kTagSearch);
        std::lock_guard<std::mutex> guard(mutex);
        answers.push_back(std::move(answer));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::vector<std::string>& answer : answers) {
    if (answer.back() != "ok") fail("a scan failed: " + answer.back());
    std::map<int, int> count;
    for (size_t i = 0; i + 1 < answer.size(); ++i) {
      const TSeenRow row = ParseRow(answer[i]);
      if (++count[row.Id] == 2) fail("row " + std::to_string(row.Id) + " came twice");
      if (row.Version < 0) fail("a row mixes versions: " + answer[i].substr(0, 80));
      if (rolledBack.count(row.Version)) fail("a rolled-back row: " + answer[i].substr(0, 80));
      if (row.Version >= 0 && !committed.count(row.Version) && !unsure.count(row.Version))
        fail("a row no statement committed: " + answer[i].substr(0, 80));
    }
    for (int id = 1; id <= kLoopRows && answer.back() == "ok"; ++id) {
      if (count[id] != 1) fail("row " + std::to_string(id) + " is missing");
    }
  }
  size_t rowsSeen = 0;
  for (const std::vector<std::string>& answer : answers) rowsSeen += answer.size() - 1;
  std::cout << "scans " << answers.size() << ", rows " << rowsSeen << "; transactions committed "
            << committed.size() - 1 << ", rolled back " << rolledBack.size() << ", unsure "
            << unsure.size() << '\n';
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_GT(committed.size(), 1u);
  EXPECT_GE(answers.size(), 2u);
  // Another program reads the table whole: each record with its own memo
  // where it reads the format's memos.
  const std::vector<std::string> rows = DbfreadRows(File("t.DBF"), GetParam().DbfreadMemos);
  EXPECT_GE(rows.size(), size_t(kLoopRows));
  for (const std::string& row : rows) {
    const TSeenRow seen = ParseRow(row);
    if (GetParam().DbfreadMemos) {
      EXPECT_TRUE(committed.count(seen.Version) || unsure.count(seen.Version)) << row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFScanVersionsTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
