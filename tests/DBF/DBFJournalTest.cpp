// The rollback journal of a transaction: a transaction that a crash cuts
// short leaves nothing of itself behind. A separately started program runs
// a transaction of UPDATEs (memos too), DELETEs and INSERTs on a table with
// a memo file and two tags; it is killed before its commit, or ends itself
// at each write of its commit in turn, while a second program waits to
// insert. Afterwards the table, read by a full scan, through each tag and by
// dbfread, holds the rows from before the transaction (or, once the commit
// went through, from after it) and the waiting program's rows. A damaged
// journal is refused with an error naming it and the offset, and changes
// nothing; one cut short at its end is put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ByteOrder.h"
#include "DBFDirectSupport.h"
#include "DBFJournal.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

struct TRow {
  std::string Name, Note;
};
using TRows = std::map<int, TRow>;

// Memos of one to three blocks.
std::string NoteOf(int id) {
  return "note " + std::to_string(id) + " " +
         std::string(size_t(id * 37 % 1300), char('a' + id % 26));
}

const int kRowsBefore = 40;

TRows RowsBefore() {
  TRows rows;
  for (int id = 1; id <= kRowsBefore; ++id) rows[id] = {"name" + std::to_string(id), NoteOf(id)};
  return rows;
}

const std::string kLongNote = "edited " + std::string(1500, 'x');

// The transaction: edits (a memo among them), deletions by each tag, inserts
// and an edit of an inserted row; the last insert is still gathered when
// the commit begins, so the commit writes a record too.
const std::vector<std::string> kTransaction = {
    "UPDATE t SET NAME = 'dirty1', NOTE = 'dirty1;' WHERE ID = 1",
    "UPDATE t SET NOTE = '" + kLongNote + "' WHERE ID = 3",
    "DELETE FROM t WHERE ID = 2",
    "DELETE FROM t WHERE NAME = 'name5'",
    "INSERT INTO t VALUES (41, 'new41', 'note of 41')",
    "UPDATE t SET NAME = 'new41x' WHERE ID = 41",
    "INSERT INTO t VALUES (42, 'new42', '" + kLongNote + "')",
};

TRows RowsAfter() {
  TRows rows = RowsBefore();
  rows[1] = {"dirty1", "dirty1;"};
  rows[3].Note = kLongNote;
  rows.erase(2);
  rows.erase(5);
  rows[41] = {"new41x", "note of 41"};
  rows[42] = {"new42", kLongNote};
  return rows;
}

// The row the second program inserts while it waits for the transaction.
const char* const kWaitingInsert = "INSERT INTO t VALUES (101, 'b101', 'from the waiting one')";
const std::pair<int, TRow> kWaitingRow{101, {"b101", "from the waiting one"}};

std::string RowText(int id, const TRow& row) {
  return std::to_string(id) + "|" + row.Name + "|" + row.Note;
}

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// True once an opener of another process waits for the update lock of the
// file: its waiter mark, a read lock on byte 2^62 + 2 (FileLocks.h), shows.
bool SomeoneWaitsForUpdates(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  bool waits = false;
  while (!waits && std::chrono::steady_clock::now() < deadline) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = (off_t(1) << 62) + 2;
    probe.l_len = 1;
    waits = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fd);
  return waits;
}

// A journal entry as the layout in DBFJournal.h has it.
std::string JournalEntry(char kind, uint8_t file, int64_t value, const std::string& payload) {
  std::string entry(16, '\0');
  entry[0] = kind;
  entry[1] = char(file);
  WriteLE32(ByteSpan(entry), 4, uint32_t(payload.size()));
  WriteLE<int64_t>(ByteSpan(entry), 8, value);
  entry += payload;
  uint32_t hash = 2166136261u;
  for (const char c : entry) hash = (hash ^ uint8_t(c)) * 16777619u;
  entry.append(4, '\0');
  WriteLE32(ByteSpan(entry), 16 + payload.size(), hash);
  return entry;
}

class DBFJournalTest : public DBFDirectTest, public ::testing::WithParamInterface<TSharingFormat> {
 public:
  void SetUp() override {
    const TSharingFormat& f = GetParam();
    Open(f.Option);
    Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX TID ON t ID");
    Exec("CREATE INDEX TNAME ON t NAME");
    for (const auto& [id, row] : RowsBefore()) {
      Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", '" + row.Name + "', '" + row.Note +
           "')");
    }
    Connection->Disconnect();
    for (const std::string& name : FileNames()) Baseline[name] = ReadFileBytes(Dir.File(name));
  }

  std::vector<std::string> FileNames() const {
    const TSharingFormat& f = GetParam();
    return {"t.DBF", std::string("t") + f.MemoExt, std::string("t") + f.IndexExt};
  }
  // The table's files as they were before the transaction; no journal.
  void RestoreBaseline() {
    for (const auto& [name, bytes] : Baseline) WriteFileBytes(Dir.File(name), bytes);
    std::remove(JournalFile().c_str());
  }
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : FileNames()) files[name] = ReadFileBytes(Dir.File(name));
    return files;
  }
  std::string JournalFile() const { return JournalName(Dir.File("t.DBF")); }
  // The names of the table's files whose bytes differ from files'.
  std::vector<std::string> FilesDifferingFrom(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Files()) {
      if (files.at(name) != bytes) names.push_back(name);
    }
    return names;
  }

  // Runs the transaction in a peer and kills it before the commit: the
  // journal is left beside the table.
  void LeaveJournal() {
    TSqlPeer a(Dir.Path(), GetParam().Option);
    ASSERT_EQ(a.Run("SELECT COUNT(*) FROM t"), "ok");
    ASSERT_EQ(a.Run("start transaction"), "ok");
    for (const std::string& line : kTransaction) ASSERT_EQ(a.Run(line), "ok") << line;
    a.Kill();
    a.Finish();
    ASSERT_TRUE(FileExists(JournalFile()));
  }

  // The table holds exactly rows: by a full scan, by a WHERE on each tagged
  // column (rows that must be gone are not found), through the tags
  // themselves, and as dbfread reads the files.
  void ExpectRows(const TRows& rows) {
    const TSharingFormat& f = GetParam();
    std::vector<std::string> expected;
    for (const auto& [id, row] : rows) expected.push_back(RowText(id, row));
    Open(f.Option);
    EXPECT_EQ(Sorted(Query("SELECT ID, NAME, NOTE FROM t")), Sorted(expected)) << "full scan";
    // Through each tag, the rows the transaction and the waiting process
    // touch under every name they had, and two it left alone.
    for (const int id : {1, 2, 3, 4, 5, 40, 41, 42, 101}) {
      const auto row = rows.find(id);
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE ID = " + std::to_string(id)),
                row == rows.end() ? std::vector<std::string>{}
                                  : std::vector<std::string>{RowText(id, row->second)})
          << "ID " << id;
    }
    for (const std::string name : {"dirty1", "name1", "name2", "name3", "name5", "name40", "new41",
                                   "new41x", "new42", "b101"}) {
      std::vector<std::string> found;
      for (const auto& [id, row] : rows) {
        if (row.Name == name) found.push_back(RowText(id, row));
      }
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE NAME = '" + name + "'"), found) << name;
    }
    Connection->Disconnect();
    EXPECT_FALSE(FileExists(JournalFile()));

    // Through the tags: every record stands under its keys, once.
    auto t = CreateDBFTableObject(f.Format, Dir.Path(), "t", dpDefault, cmShared, ikNative);
    t->Open();
    ASSERT_NE(t->IndexFile(), nullptr);
    ASSERT_EQ(t->IndexFile()->GetIndexCount(), 2);
    for (int tag = 0; tag < 2; ++tag) {
      EXPECT_EQ(Walk(*t->IndexFile(), tag).size(), size_t(t->GetRecordCount())) << "tag " << tag;
    }
    for (t->First(); !t->Eof() && t->RecNo() >= 0; t->Next()) {
      ASSERT_TRUE(t->ReadRecord());
      const int id = std::stoi(Trim(t->GetFieldAsString(0)));
      const std::string name = Trim(t->GetFieldAsString(1));
      const std::vector<int32_t> at{t->RecNo() + 1};
      EXPECT_EQ(Lookup(*t->IndexFile(), 0, t->GetIndexKeyData(VirtualInteger(id), 0, 0)), at)
          << "ID " << id;
      EXPECT_EQ(Lookup(*t->IndexFile(), 1, t->GetIndexKeyData(Str(name), 1, 1)), at)
          << "NAME " << name;
    }
    t.reset();

    std::vector<std::string> read;
    for (const auto& [id, row] : rows) {
      read.push_back(std::to_string(id) + "|" + row.Name + "|" + (f.DbfreadMemos ? row.Note : ""));
    }
    EXPECT_EQ(Sorted(DbfreadRows(Dir.File("t.DBF"), f.DbfreadMemos)), Sorted(read)) << "dbfread";
  }

  std::map<std::string, std::string> Baseline;
};

// The transaction's process is killed before its commit (step 0), or ends
// itself right after the n-th write of the transaction, its statements and
// its commit (steps 1..), while another process waits to insert (once the
// statements are through). Until the commit has gone through, the table is
// as before the transaction; the other process goes on as soon as the first
// one is gone, puts the journal back before its insert, and keeps its row.
TEST_P(DBFJournalTest, AKilledTransactionLeavesNothingBehind) {
  for (int step = 0;; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_LT(step, 200) << "the commit never completed";
    RestoreBaseline();
    bool committed = false;
    {
      TSqlPeer a(Dir.Path(), GetParam().Option), b(Dir.Path(), GetParam().Option);
      ASSERT_EQ(a.Run("SELECT COUNT(*) FROM t"), "ok");
      ASSERT_EQ(b.Run("SELECT COUNT(*) FROM t"), "ok");
      if (step > 0) {
        ASSERT_EQ(a.Run("crash " + std::to_string(step)), "ok");
      }
      ASSERT_EQ(a.Run("start transaction"), "ok");
      bool alive = true;
      for (size_t i = 0; alive && i < kTransaction.size(); ++i) {
        const std::string verdict = a.Run(kTransaction[i]);
        alive = !verdict.empty();
        if (alive) {
          ASSERT_EQ(verdict, "ok") << kTransaction[i];
        }
      }
      b.Post(kWaitingInsert);
      if (alive) {
        ASSERT_TRUE(SomeoneWaitsForUpdates(Dir.File("t.DBF")));
        if (step == 0) {
          a.Kill();
        } else {
          committed = a.Run("commit") == "ok";
        }
      }
      EXPECT_EQ(a.Finish(), committed ? 0 : step == 0 ? -1 : kCrashExitCode);
      EXPECT_EQ(b.Verdict(), "ok");
      EXPECT_EQ(b.Finish(), 0);
    }
    TRows expected = committed ? RowsAfter() : RowsBefore();
    expected.insert(kWaitingRow);
    ExpectRows(expected);
    if (committed || HasFailure()) break;
  }
}

// A rollback puts the journal back too: the files are as they were, byte
// for byte, and no journal is left.
TEST_P(DBFJournalTest, ARollbackPutsTheFilesBack) {
  Open(GetParam().Option);
  Connection->StartTransaction();
  for (const std::string& line : kTransaction) Exec(line);
  EXPECT_TRUE(FileExists(JournalFile()));
  Connection->Rollback();
  EXPECT_EQ(FilesDifferingFrom(Baseline), std::vector<std::string>{});
  EXPECT_FALSE(FileExists(JournalFile()));
  Exec(kWaitingInsert);
  Connection->Disconnect();
  TRows expected = RowsBefore();
  expected.insert(kWaitingRow);
  ExpectRows(expected);
}

// A journal left by a killed writer, damaged in each way an opener must
// refuse, gives an error naming the journal and the offset of the damage,
// and leaves the table's files and the journal as they are; one cut short
// at its end (the last entry written in part, torn, or a tail of zeros,
// whatever bytes the torn end holds, as long as no whole entry follows) is
// put back whole.
TEST_P(DBFJournalTest, ADamagedJournalIsRefusedACutOneIsPutBack) {
  LeaveJournal();
  if (HasFatalFailure()) return;
  const std::string journal = ReadFileBytes(JournalFile());
  const TJournalContents contents = ParseJournal(JournalFile(), Dir.File("t.DBF"), journal);
  ASSERT_FALSE(contents.Ranges.empty());
  const std::string killed = journal;
  const auto left = Files();
  const int64_t firstEntry = contents.Files.front().EntryAt;
  const TJournalRange& range = contents.Ranges.front();
  struct TCase {
    const char* Name;
    std::string Journal;
    std::string Error;         // empty: put back
    std::string CutFile = "";  // a file cut to 100 bytes
  };
  std::string kindBroken = killed;
  kindBroken[size_t(firstEntry)] = 'X';
  std::string checksumBroken = killed;
  checksumBroken[size_t(firstEntry) + 16] ^= 1;
  const std::string torn = JournalEntry('R', uint8_t(range.File), range.Offset, range.Bytes);
  const std::string pastTheEnd =
      killed + JournalEntry('R', uint8_t(range.File), contents.Files[range.File].Size - 10,
                            std::string(20, 'z'));
  // A bad length in front of a whole entry is damage; at the end it is a cut.
  std::string tooLong = killed + JournalEntry('R', 0, 0, "abc") + torn;
  WriteLE32(ByteSpan(tooLong), killed.size() + 4, 0x7FFFFFFF);
  std::string tooLongAtTheEnd = killed + JournalEntry('R', 0, 0, "abc");
  WriteLE32(ByteSpan(tooLongAtTheEnd), killed.size() + 4, 0x7FFFFFFF);
  std::string tornBad = torn;
  tornBad.back() ^= 1;
  const std::string at = "at offset ";
  const TCase cases[] = {
      {"not parsing", kindBroken, at + std::to_string(firstEntry) + ", "},
      {"checksum", checksumBroken, at + std::to_string(firstEntry) + ", "},
      {"bad mark", "DBFJRNL9" + killed.substr(8), at + "0, "},
      {"length past the end", pastTheEnd, at + std::to_string(killed.size() + 8) + ", "},
      {"entry too long", tooLong, at + std::to_string(killed.size() + 4) + ", "},
      {"size larger than the file", killed,
       at + std::to_string(contents.Files.back().EntryAt + 8) + ", ", contents.Files.back().Name},
      {"cut inside the last entry", killed + torn.substr(0, torn.size() / 2), ""},
      {"cut inside an entry head", killed + torn.substr(0, 9), ""},
      {"last entry torn", killed + tornBad, ""},
      {"zero tail", killed + std::string(300, '\0'), ""},
      {"kind only, then zeros", killed + "R" + std::string(40, '\0'), ""},
      {"a bad length at the end", tooLongAtTheEnd, ""},
      {"a torn entry in front of whole ones", killed + tornBad + torn,
       at + std::to_string(killed.size()) + ", "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& [name, bytes] : left) WriteFileBytes(Dir.File(name), bytes);
    WriteFileBytes(JournalFile(), c.Journal);
    if (!c.CutFile.empty()) {
      ASSERT_EQ(truncate(Dir.File(c.CutFile).c_str(), 100), 0);
    }
    const auto given = Files();
    if (c.Error.empty()) {
      ExpectRows(RowsBefore());
      continue;
    }
    const std::string error = ErrorOf([&] {
      Open(GetParam().Option);
      Query("SELECT ID FROM t");
    });
    if (Connection) Connection->Disconnect();
    EXPECT_NE(error.find("t.DBF.JNL"), std::string::npos) << error;
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    EXPECT_EQ(FilesDifferingFrom(given), std::vector<std::string>{});
    EXPECT_TRUE(ReadFileBytes(JournalFile()) == c.Journal) << "the journal changed";
  }
}

// A CREATE TABLE over a table whose transaction was killed removes that
// table's journal with it: put back over the new table, it would write the
// old table's bytes into it.
TEST_P(DBFJournalTest, ANewTableTakesNoJournalOfTheTableItReplaces) {
  LeaveJournal();
  if (HasFatalFailure()) return;
  Open(GetParam().Option);
  Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)");
  EXPECT_FALSE(FileExists(JournalFile()));
  Exec("CREATE INDEX TID ON t ID");
  Exec("CREATE INDEX TNAME ON t NAME");
  Exec(kWaitingInsert);
  Connection->Disconnect();
  ExpectRows(TRows{kWaitingRow});
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFJournalTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
