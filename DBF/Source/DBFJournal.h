// DBFJournal: the rollback journal of one table's transaction. A TDBFJournal
// is owned by the table object from the transaction's first change to its
// end; it watches the streams of the table, memo and index files (as their
// TFileChangeGuard) and, before a change reaches bytes a file held when the
// transaction began, appends those bytes to the journal file beside the
// table. Not thread-safe (one table object, one thread).
//
// The rules (the sharing rules of FileLocks.h point here):
//   - The journal of table file "T.DBF" is "T.DBF.JNL" in its folder: no
//     folder scan takes it for a table (the scan takes ".dbf" files).
//   - A writer creates it only while it holds the table file's update lock
//     (or the table exclusively), after it has put back any journal left
//     there, and keeps the lock until the journal is gone.
//   - Each file of the table gets an entry with its size before the
//     transaction when the transaction first changes it; before a change of
//     bytes below that size, the pages holding them (kJournalPage bytes,
//     each once) get an entry with their bytes as they were. Appends past
//     the size need nothing more: inserts-only transactions journal their
//     sizes, the pages of the headers and the index pages they change.
//   - The commit point is the removal of the journal, after every change of
//     the transaction is written. A rollback puts the journal back, as an
//     opener does with one whose writer is gone.
//   - Putting back: the bytes of each entry are written back (the first
//     entry of a page wins), each file is cut to its size before the
//     transaction, the files are flushed, and the journal is removed. Doing
//     it again after an interruption gives the same files.
//   - A journal's writer is gone when its opener holds the table file's
//     update lock (taken fresh: it checks once per holding), or is the
//     table's only opener, or holds it exclusively. Such an opener puts the
//     journal back before it reads the table.
//   - Order on disk: the journal is flushed (and its folder, once it is new)
//     before the first write of a page it saved; the changed files are
//     flushed before the journal is removed, and the folder after. A killed
//     process keeps every write it made, so a kill anywhere leaves either
//     the journal (put back: the table as before) or the committed files.
//     After a power loss the same holds as far as the disk keeps what a
//     flush made durable.
//
// Journal file layout (little-endian)
//   offset  size  field
//   0       8     mark "DBFJRNL1"
//   8       ...   entries, each:
//     +0    1     kind: 'F' a file and its size, 'R' bytes as they were
//     +1    1     file number: the order of the file's 'F' entry (0..2)
//     +2    2     0
//     +4    4     payload length n
//     +8    8     F: the file's size before the transaction; R: the offset
//                 of the bytes in the file
//     +16   n     F: the file's name in the table's folder; R: the bytes
//     +16+n 4     FNV-1a checksum of the entry's bytes +0..+16+n
// A journal cut short inside its last entry (or whose last entry fails its
// checksum, or ends in zero bytes only) is what a crash leaves: the whole
// entries before it are put back. Any other damage raises, naming the
// journal and the offset, and leaves every file as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Streams.h"

namespace vex {

// Page granularity of the saved bytes.
constexpr int64_t kJournalPage = 4096;

// The journal's name beside a table file.
std::string JournalName(const std::string& tableFile);

// What a journal holds.
struct TJournalFile {
  std::string Name;  // in the table's folder
  int64_t Size = 0;  // before the transaction
  int64_t EntryAt = 0;
};
struct TJournalRange {
  uint8_t File = 0;  // number of a TJournalFile
  int64_t Offset = 0;
  std::string Bytes;
  int64_t EntryAt = 0;
};
struct TJournalContents {
  std::vector<TJournalFile> Files;
  std::vector<TJournalRange> Ranges;
};

// Reads the bytes of the journal of tableFile (journalName, named in
// errors): every whole entry up to a cut at the end. Raises for damage.
TJournalContents ParseJournal(const std::string& journalName, const std::string& tableFile,
                              std::string_view bytes);

// Puts back the journal of tableFile, if there is one, and removes it; true
// when there was one. The caller holds the table as the rules above say.
// Raises, changing nothing, for a damaged journal or one whose sizes do not
// fit the files.
bool PutBackJournal(const std::string& tableFile);

class TDBFJournal : public TFileChangeGuard {
 public:
  // The journal of tableFile; its file is created at the first change.
  explicit TDBFJournal(std::string tableFile);
  // Lets go of the watched streams and closes the journal file, which stays.
  ~TDBFJournal() override;
  TDBFJournal(const TDBFJournal&) = delete;
  TDBFJournal& operator=(const TDBFJournal&) = delete;

  // Watches a file of the table (at most three) until the journal ends.
  void Watch(TFileStream& stream);
  void BeforeChange(TFileStream& stream, int64_t offset, int64_t count) override;
  // The commit point: flushes the changed files and removes the journal.
  void Commit();
  // Puts every changed file back as it was and removes the journal.
  void Rollback();

 private:
  struct TWatched {
    TFileStream* Stream;
    int64_t Size = -1;       // before the transaction; -1: not changed yet
    uint8_t Number = 0;      // of its 'F' entry
    std::vector<bool> Kept;  // pages saved
  };
  // Appends one entry; flushing is the caller's.
  void Append(char kind, uint8_t file, int64_t value, std::string_view payload);
  void Create();
  void Detach();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string FTableFile, FName;
  std::vector<TWatched> FWatched;
  int FFd = -1;      // the journal file, open for writing once created
  int64_t FEnd = 0;  // its length
  bool FFolderSynced = false;
};

}  // namespace vex
