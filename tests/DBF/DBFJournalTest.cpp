// The rollback journal of a transaction: a transaction that a crash cuts
// short leaves nothing of itself behind. A separately started program runs
// a transaction of UPDATEs (memos too), DELETEs and INSERTs on a table with
// a memo file and two tags; it is killed before its commit, or ends itself
// at each write of its commit in turn, while a second program waits to
// insert. Afterwards the table, read by a full scan, through each tag and by
// dbfread, holds the rows from before the transaction (or, once the commit
// went through, from after it) and the waiting program's rows. A journal
// that says it is whole is put back; one cut at any entry boundary or
// damaged in any field of its header or its entries is refused with an
// error naming it and the offset, and changes nothing; one whose count was
// never written (its transaction wrote nothing to the table yet) is removed,
// whatever its entries hold.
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

#include <zlib.h>

#include "ByteOrder.h"
#include "DBFDirectSupport.h"
#include "DBFJournal.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
#include "FileFaults.h"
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

uint32_t Fnv(std::string_view bytes, uint32_t hash = 2166136261u) {
  for (const char c : bytes) hash = (hash ^ uint8_t(c)) * 16777619u;
  return hash;
}

uint32_t Crc(std::string_view bytes, uint32_t crc = 0) {
  return uint32_t(crc32_z(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A journal entry as the layout in DBFJournal.h has it, its checksum (CRC-32,
// or FNV-1a in the layouts before) continued from seed (the nonce's
// checksum; FNV-1a's start in the layout before the header).
std::string JournalEntry(char kind, uint8_t file, int64_t value, const std::string& payload,
                         uint32_t seed, bool fnv = false) {
  std::string entry(16, '\0');
  entry[0] = kind;
  entry[1] = char(file);
  WriteLE32(ByteSpan(entry), 4, uint32_t(payload.size()));
  WriteLE<int64_t>(ByteSpan(entry), 8, value);
  entry += payload;
  const uint32_t hash = fnv ? Fnv(entry, seed) : Crc(entry, seed);
  entry.append(4, '\0');
  WriteLE32(ByteSpan(entry), 16 + payload.size(), hash);
  return entry;
}

// The journal's header and the seed of its entries' checksums.
constexpr size_t kHeaderSize = 32;
uint32_t SeedOf(const std::string& journal) { return Crc(std::string_view(journal).substr(8, 8)); }

// Ends the process just before the first removal of a journal: the
// transaction's commit has written and flushed every change, and its
// journal is whole beside the table.
class TEndBeforeJournalRemoval : public TPosixFileOps {
 public:
  TEndBeforeJournalRemoval() : FPrevious(SetFileOps(this)) {}
  ~TEndBeforeJournalRemoval() override { SetFileOps(FPrevious); }
  TEndBeforeJournalRemoval(const TEndBeforeJournalRemoval&) = delete;
  TEndBeforeJournalRemoval& operator=(const TEndBeforeJournalRemoval&) = delete;
  int Remove(const char* path) override {
    if (std::string_view(path).ends_with(".JNL")) _exit(kCrashExitCode);
    return TPosixFileOps::Remove(path);
  }

 private:
  TFileOps* FPrevious;
};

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

  // Runs the transaction and its commit in a child process that ends just
  // before the journal's removal: the journal stands, whole and sealed, and
  // the files hold every change.
  void LeaveSealedJournal() {
    ASSERT_TRUE(CrashedInChild([&] {
      auto connection = MakeConnection(GetParam().Option);
      connection->Connect();
      connection->StartTransaction();
      for (const std::string& line : kTransaction) connection->ExecSQL(line);
      TEndBeforeJournalRemoval end;
      connection->Commit();
    }));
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

// A journal that says it is whole (its transaction's process ended just
// before the journal's removal: every change is written and flushed) is put
// back whole. Cut at any entry boundary (it claims more entries than it
// holds), or with any byte of its header or any field of any entry flipped,
// it is refused with an error naming the journal and the offset, and the
// table's files and the journal stay as they are. A tail after the entries
// the header counts (never sealed: its changes never reached the files) is
// ignored, whatever it holds; so is a journal cut inside its header, which a
// power loss leaves when the count was never written. A journal of the
// layout before the header is put back by that layout's rules.
TEST_P(DBFJournalTest, AJournalIsPutBackWholeOrRefused) {
  LeaveSealedJournal();
  if (HasFatalFailure()) return;
  const std::string journal = ReadFileBytes(JournalFile());
  const TJournalContents contents = ParseJournal(JournalFile(), Dir.File("t.DBF"), journal);
  ASSERT_EQ(contents.SealedEnd, int64_t(journal.size())) << "every entry is counted";
  ASSERT_FALSE(contents.Ranges.empty());
  ASSERT_FALSE(contents.Unflushed);
  const auto left = Files();
  const uint32_t seed = SeedOf(journal);
  // Where each entry starts, and the entries again in the old layout.
  std::map<int64_t, std::string> entries;
  for (size_t i = 0; i < contents.Files.size(); ++i) {
    const TJournalFile& f = contents.Files[i];
    entries[f.EntryAt] = JournalEntry('F', uint8_t(i), f.Size, f.Name, 2166136261u, true);
  }
  for (const TJournalRange& r : contents.Ranges) {
    entries[r.EntryAt] = JournalEntry('R', r.File, r.Offset, r.Bytes, 2166136261u, true);
  }
  std::string oldLayout = "DBFJRNL1";
  for (const auto& [at, entry] : entries) oldLayout += entry;
  ASSERT_EQ(int64_t(kHeaderSize + oldLayout.size() - 8), int64_t(journal.size()));
  // The same journal in the layout whose checksums were FNV-1a, begun from
  // that of the nonce.
  std::string fnvLayout = journal.substr(0, kHeaderSize);
  fnvLayout.replace(0, 8, "DBFJRNL2");
  WriteLE32(ByteSpan(fnvLayout), 28, Fnv(std::string_view(fnvLayout).substr(0, 28)));
  const uint32_t fnvSeed = Fnv(std::string_view(journal).substr(8, 8));
  std::map<int64_t, std::string> fnvEntries;
  for (size_t i = 0; i < contents.Files.size(); ++i) {
    const TJournalFile& f = contents.Files[i];
    fnvEntries[f.EntryAt] = JournalEntry('F', uint8_t(i), f.Size, f.Name, fnvSeed, true);
  }
  for (const TJournalRange& r : contents.Ranges) {
    fnvEntries[r.EntryAt] = JournalEntry('R', r.File, r.Offset, r.Bytes, fnvSeed, true);
  }
  for (const auto& [at, entry] : fnvEntries) fnvLayout += entry;
  ASSERT_EQ(fnvLayout.size(), journal.size());

  struct TCase {
    std::string Name;
    std::string Journal;
    int64_t ErrorFrom = -1, ErrorTo = -1;  // the offset the error names; -1: put back
    std::string CutFile = "";              // a file cut to 100 bytes
    bool Removed = false;                  // removed as it is, nothing put back
  };
  std::vector<TCase> cases;
  for (const auto& [at, entry] : entries) {
    cases.push_back({"cut at " + std::to_string(at), journal.substr(0, size_t(at)), at, at});
    // Each field of the entry: kind, file number, reserved, length, value,
    // payload (its first and last byte) and checksum.
    const int64_t length = int64_t(entry.size());
    for (const int64_t field : {int64_t(0), int64_t(1), int64_t(2), int64_t(4), int64_t(8),
                                int64_t(16), length - 5, length - 1}) {
      std::string flipped = journal;
      flipped[size_t(at + field)] ^= 0x10;
      cases.push_back(
          {"entry at " + std::to_string(at) + ", byte " + std::to_string(field) + " flipped",
           flipped, at, at + length - 1});
    }
  }
  for (size_t i = 0; i < kHeaderSize; ++i) {
    std::string flipped = journal;
    flipped[i] ^= 0x10;
    // The mark, then the header's checksum covers every other field.
    const int64_t at = i < 8 ? 0 : 28;
    cases.push_back({"header byte " + std::to_string(i) + " flipped", flipped, at, at});
  }
  cases.push_back({"whole", journal});
  cases.push_back({"a tail of a whole entry", journal + JournalEntry('R', 0, 0, "abc", seed)});
  cases.push_back({"a tail of zeros", journal + std::string(300, '\0')});
  cases.push_back(
      {"a tail of a torn entry", journal + JournalEntry('R', 0, 0, "abc", seed).substr(0, 10)});
  cases.push_back({"a size larger than the file", journal, contents.Files.back().EntryAt + 8,
                   contents.Files.back().EntryAt + 8, contents.Files.back().Name});
  cases.push_back({"cut inside its header", journal.substr(0, 20), -1, -1, "", true});
  cases.push_back({"the old layout", oldLayout});
  cases.push_back({"the layout with FNV-1a checksums", fnvLayout});
  {
    std::string flipped = fnvLayout;
    flipped[size_t(contents.Ranges.front().EntryAt) + 20] ^= 0x10;
    const int64_t at = contents.Ranges.front().EntryAt;
    cases.push_back({"the layout with FNV-1a checksums, a payload byte flipped", flipped, at,
                     at + int64_t(16 + contents.Ranges.front().Bytes.size() + 4) - 1});
  }
  cases.push_back({"the old layout, its last entry torn",
                   oldLayout + JournalEntry('R', 0, 0, "abc", 2166136261u).substr(0, 12)});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& [name, bytes] : left) WriteFileBytes(Dir.File(name), bytes);
    WriteFileBytes(JournalFile(), c.Journal);
    if (!c.CutFile.empty()) {
      ASSERT_EQ(truncate(Dir.File(c.CutFile).c_str(), 100), 0);
    }
    const auto given = Files();
    if (c.ErrorFrom < 0) {
      // Put back: the table as before the transaction; removed: as it was left.
      ExpectRows(c.Removed ? RowsAfter() : RowsBefore());
      continue;
    }
    const std::string error = ErrorOf([&] {
      Open(GetParam().Option);
      Query("SELECT ID FROM t");
    });
    if (Connection) Connection->Disconnect();
    const std::string prefix = "t.DBF.JNL: at offset ";
    const size_t at = error.find(prefix);
    ASSERT_NE(at, std::string::npos) << error;
    const int64_t offset = std::stoll(error.substr(at + prefix.size()));
    EXPECT_TRUE(offset >= c.ErrorFrom && offset <= c.ErrorTo) << error;
    EXPECT_EQ(FilesDifferingFrom(given), std::vector<std::string>{});
    EXPECT_TRUE(ReadFileBytes(JournalFile()) == c.Journal) << "the journal changed";
    if (HasFailure()) break;
  }
}

// A journal whose count was never written belongs to a transaction that
// wrote nothing to the table (its process was killed before the commit):
// whatever its entries hold (whole, with a hole of zeros ahead of whole
// entries, as a power loss leaves pages unwritten, or cut anywhere), it is
// removed and the table opens as it was.
TEST_P(DBFJournalTest, AJournalNeverSealedIsRemovedAsItIs) {
  LeaveJournal();
  if (HasFatalFailure()) return;
  const std::string journal = ReadFileBytes(JournalFile());
  const TJournalContents contents = ParseJournal(JournalFile(), Dir.File("t.DBF"), journal);
  ASSERT_EQ(contents.SealedEnd, 0);
  ASSERT_FALSE(contents.Ranges.empty()) << "its entries are whole";
  EXPECT_EQ(FilesDifferingFrom(Baseline), std::vector<std::string>{});
  std::string holes = journal;
  holes.replace(kHeaderSize, std::min<size_t>(4096, holes.size() - kHeaderSize - 100),
                std::min<size_t>(4096, holes.size() - kHeaderSize - 100), '\0');
  const std::pair<const char*, std::string> cases[] = {
      {"whole", journal},
      {"a hole ahead of whole entries", holes},
      {"a header of zeros", std::string(kHeaderSize, '\0') + journal.substr(kHeaderSize)},
      {"cut in its first entry", journal.substr(0, kHeaderSize + 5)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteFileBytes(JournalFile(), bytes);
    ExpectRows(RowsBefore());
    EXPECT_EQ(FilesDifferingFrom(Baseline), std::vector<std::string>{});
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
