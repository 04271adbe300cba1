// DBFJournal: the rollback journal of one table's transaction. A TDBFJournal
// is owned by the table object from the transaction's first change to its
// end; it watches the streams of the table, memo and index files (as their
// TFileChangeGuard) and, before a change reaches bytes a file held when the
// transaction began, appends those bytes to the journal file beside the
// table; the streams hold the changes until the journal is durable. Not
// thread-safe (one table object, one thread).
//
// The rules (the sharing rules of FileLocks.h point here):
//   - The journal of table file "T.DBF" is "T.DBF.JNL" in its folder: no
//     folder scan takes it for a table (the scan takes ".dbf" files).
//   - A writer creates it only while it holds the table file's update lock
//     (or the table exclusively), after it has put back any journal left
//     there, and keeps the lock while a journal of its own stands.
//   - Each file of the table gets an entry with its name, as the table
//     opened it, and its size before the transaction when the transaction
//     first changes it; the reader matches the names as the table layer
//     finds files (case aside). Before a change of bytes below that size,
//     the pages holding them (kJournalPage bytes, each once) get an entry
//     with their bytes as they were. A change in the page after the run of
//     pages saved last (a pass from page to page) saves in the same entry
//     the pages after it not saved yet, up to 64 KiB and never past that
//     size: a page saved and then left unchanged is put back as it is.
//     Appends past the size need nothing
//     more: inserts-only transactions journal their sizes, the pages of the
//     headers and the index pages they change.
//   - A journal says whether it is whole: its header holds the count of
//     its entries and a random nonce that every entry's checksum includes.
//     The count is written only after the entries are flushed, and the
//     table's files are written only after the count is flushed (a seal).
//     A journal is created with no count (never sealed).
//   - A page of a file is not saved (no entry), pending (its entry written
//     to the journal file, not sealed yet) or saved (the seal that counts
//     its entry is durable). No page is overwritten in its file before
//     it is saved: while the journal stands, the watched streams hold every
//     change in memory (Streams.h, holding), and their reads see it.
//   - One step writes what is held (WriteHeldChanges): when the journal
//     holds entries its header does not count, it seals them (flushes the
//     journal, and its folder the first time, writes the count, flushes
//     the journal again), counts the pending pages as saved, then writes
//     what the streams of every file of the table hold. It runs at a spill
//     (the streams hold more than kHoldLimit bytes), at the commit, and
//     before another opener of this thread reads the table
//     (WriteHeldChangesOf). Other processes read the files only under the
//     update lock, which the writer keeps to the end: they never wait for
//     held bytes.
//   - What the journal records is durable: statements run alone write
//     without a flush, and the sizes and pages a journal records would
//     count on those bytes. So, before its file is made (once per
//     transaction), each file of the table that a stream of this process
//     wrote since its last flush (Streams.h, Flushing) is flushed; none
//     when nothing is unflushed. A flush that fails refuses the change
//     that started the journal, and the writer stays Clean. Writes another
//     process left unflushed are not known here.
//   - Cost in flushes: a statement inside a transaction makes none (two
//     per kHoldLimit bytes it changes, at a spill); the commit of one table
//     makes two of the journal (the entries, then the count that seals
//     them: the count adds one), one of its folder the first time, one of
//     each changed file and one of the folder after the journal's removal;
//     a transaction after statements run alone makes one more of each file
//     they left unflushed, at its first change (a commit leaves none).
//     A one-row statement alone makes none.
//   - A statement run as a transaction of its own (SetStatementAlone) keeps
//     its journal in memory too: its entries name the pages to save, whose
//     bytes stay in the files while every change is held. At its end, a
//     statement that changed one row writes them under a journal that is
//     never flushed: it takes into memory the bytes those writes overwrite
//     (as its changes were told them, KnowBefore of Streams.h: the record
//     the table read, the index block it had; the others read from the
//     files), writes the journal's file with them
//     (header and entries in one write, with the unflushed flag),
//     writes the held changes and removes the journal. A kill keeps every
//     write a process made, so a kill at any step leaves the row and every
//     tag wholly before the statement (the next holder puts the journal
//     back) or wholly after it. A statement whose held changes are one
//     change of one file (an edit of fields no tag or memo holds, a
//     deletion) needs no journal: it is one write, which a kill leaves
//     whole or not made. Cost: no flush; for one change no system call
//     more, otherwise a create, a write, a close and a removal (four
//     system calls) per statement. A power loss keeps no promise for such
//     a statement, which flushes nothing. A write that fails is undone
//     from the pages read (the journal goes); when the undo fails too, the
//     journal is flushed and stays (Broken) for the rollback or the next
//     holder to put back. One that changed more rows makes the journal's
//     file, whole, reading the saved bytes from the files, and commits as
//     any transaction. A spill or a reader of this thread makes the file
//     first as well. Until then a rollback or a crash leaves every file as
//     it was: nothing reached them.
//   - The commit point of a transaction over one table is the removal of
//     its journal, after every change is written and flushed. A rollback
//     puts the journal back, as an opener does with one whose writer is gone.
//     A rollback of a transaction whose journal was never sealed (nothing
//     reached the files) drops what the streams hold and removes the
//     journal, putting nothing back.
//   - A statement inside the connection's transaction is all or nothing
//     within it: what it overwrites is kept in memory from its start
//     (DBFStatementMark.h, standing before this journal on the streams), and
//     a statement that fails is undone alone; the transaction goes on, and
//     its Commit commits the statements that went through (a Rollback undoes
//     them all). An INSERT of one row of values needs no mark: it stands
//     whole by itself. The undo writes through the streams, so this journal
//     saves whatever it overwrites, as for any change.
//   - Only COMMIT commits: the table object's Close, a Refresh or a release
//     leave the journal and the lock standing until COMMIT or ROLLBACK; a
//     table object destroyed inside a transaction rolls it back.
//   - A transaction over several tables (CommitJournals) commits them as
//     one through a super-journal "T.DBF.<number>.SJNL" beside the first
//     table: it is written and flushed (with its folder) first; then each
//     table journal gets an entry naming it, sealed; then every
//     changed file is flushed; the removal of the super-journal (and the
//     folder's flush) is the one commit point; the table journals go last.
//   - A journal that names a super-journal which stands is put back; one
//     whose super-journal is gone belongs to a transaction that committed
//     and is removed as it is. The super-journal goes once no journal it
//     lists names it any more. A super-journal that no journal names (a
//     writer cut off before it named it) is left over, and harmless.
//   - Putting back: the bytes of each entry are written back (each page is
//     saved once), each file is cut to its size before the transaction, the
//     files are flushed, the journal is removed and the folder flushed. The
//     journal is read twice, entry by entry (checked whole, then written
//     back), in memory bounded by the largest entry. Doing it again after an
//     interruption gives the same files.
//   - Only a holder puts a journal back: an opener that holds the table
//     file's update lock (taken fresh: it checks once per holding) or holds
//     the table exclusively, and looked for the journal under that hold.
//     Such an opener puts it back before it reads the table.
//   - Order on disk: the journal's entries are flushed (and its folder,
//     once it is new), then its count is written and flushed, before any
//     held change is written to a file; the changed files are
//     flushed before the commit point, and the folder after. A killed
//     process keeps every write it made, so a kill anywhere leaves either
//     the journal (put back: the table as before) or the committed files.
//     After a power loss the same holds as far as the disk keeps what a
//     flush made durable.
//
// A writer's states (TDBFJournal::State()):
//   Clean        no journal of this writer stands: nothing changed yet, or
//                the transaction ended (committed or put back).
//   Active       the journal stands; every page written over in a file is
//                saved; pending pages and the changes held wait for the
//                next WriteHeldChanges.
//                A statement's journal is Active in memory (InMemory()) until
//                its file is made: nothing of it is in the files yet.
//   Broken       a journal write or flush, a write or flush at commit, or a
//                put-back failed. The files may hold changes only the
//                journal can undo: every further change and Commit raise
//                and never remove the journal; Rollback drops what the
//                streams hold, puts it back again and reaches Clean only
//                when that is done (when no held change reached the files,
//                it removes the journal instead). The table's update lock
//                stays held meanwhile.
//   Unconfirmed  the commit point passed but a flush after it failed: the
//                transaction committed and its flush was not confirmed.
//                Commit flushes the folder again; Rollback raises.
//   Creating a journal that fails leaves no half file behind (Clean); when
//   even its removal fails the writer is Broken. A flush of what statements
//   alone left unflushed that fails before it leaves Clean too (nothing was
//   written); when it comes as a statement's journal in memory is made a
//   file, Broken (its rollback finds nothing written and removes nothing).
//
// Journal file layout (little-endian)
//   offset  size  field
//   0       8     mark "DBFJRNL3"
//   8       8     nonce: random, new for each journal
//   16      4     count of the entries that follow the header; 0: never sealed
//   20      4     flags: 1 written without a flush (a one-row statement's), else 0
//   24      4     0
//   28      4     CRC-32 (zlib's) of bytes 0..28; 0 with a count of 0
//   32      ...   entries, each:
//     +0    1     kind: 'F' a file and its size, 'R' bytes as they were,
//                 'S' the super-journal of the transaction
//     +1    1     file number: the order of the file's 'F' entry (0..2); 0
//     +2    2     0
//     +4    4     payload length n
//     +8    8     F: the file's size before the transaction; R: the offset
//                 of the bytes in the file; S: 0
//     +16   n     F: the file's name in the table's folder; R: the bytes;
//                 S: the super-journal's name in the folder
//     +16+n 4     CRC-32 of the entry's bytes +0..+16+n, continued from
//                 the CRC-32 of the nonce's 8 bytes
// Super-journal layout: the mark "DBFSJNL1", then the names of the table
// journals it commits, each ended by a zero byte.
// Reading a journal:
//   - Shorter than its header, or a count and a header checksum both 0:
//     its count was never written, so nothing of its transaction reached
//     the table. It is removed, and the table opens as it was.
//   - Otherwise the mark, the header's checksum, the flags and the count
//     of entries must all be sound. A journal that claims more entries than
//     it holds, or whose counted entries fail their checksums (or do not
//     fit the table), has been damaged: it is refused, naming the journal
//     and the offset, and every file is left as it is. It is never put back
//     in part. A header damaged in any field is refused the same way.
//   - Bytes after the counted entries are a tail never sealed (entries
//     whose changes were never written to the files): ignored, whatever
//     they hold.
//   - A journal written without a flush (flag 1) is put back when every
//     entry it counts is whole, sound and fits the files; otherwise (a
//     power loss took part of it, and of the writes it covers, none of
//     which was flushed) it is removed as it is.
//   - A journal of the layout before this one (mark "DBFJRNL2": the same
//     fields, with FNV-1a checksums where this one has CRC-32, the entries'
//     begun from the FNV-1a checksum of the nonce), left by an older build,
//     is read and put back by these same rules.
//   - A journal of the layout before the header (mark "DBFJRNL1", entries
//     from offset 8, checksums begun from FNV-1a's start), left by an
//     older build, is still put back by that layout's rules: a cut or torn
//     end ends it, and the whole entries before it are put back; a bad
//     entry with a whole one after it is damage.
#pragma once

#include <cstdint>
#include <memory>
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
  std::string Super;  // the super-journal's name in the folder; empty: none
  // Entries that start before it are those the header counts (put back);
  // those after it, whole and sound, are a tail never sealed.
  int64_t SealedEnd = 0;
  bool Unflushed = false;  // written without a flush (a one-row statement's)
};

// Reads the bytes of the journal of tableFile (journalName, named in
// errors): the entries its header counts, then the whole entries of a tail
// never sealed. Raises for damage.
TJournalContents ParseJournal(const std::string& journalName, const std::string& tableFile,
                              std::string_view bytes);

// Puts back the journal of tableFile, if there is one, and removes it; true
// when there was one. A journal whose super-journal is gone is removed as it
// is (its transaction committed). The caller holds the table as the rules
// above say. Raises, changing nothing, for a damaged journal or one whose
// sizes do not fit the files.
bool PutBackJournal(const std::string& tableFile);

// Makes the folder's entries of tableFile's folder durable; raises naming it.
void FlushFolderOf(const std::string& tableFile);

enum class TJournalState { Clean, Active, Broken, Unconfirmed };

class TDBFJournal : public TFileChangeGuard {
 public:
  // The journal of tableFile; its file is created at the first change.
  explicit TDBFJournal(std::string tableFile);
  // Lets go of the watched streams and closes the journal file, which stays.
  ~TDBFJournal() override;
  TDBFJournal(const TDBFJournal&) = delete;
  TDBFJournal& operator=(const TDBFJournal&) = delete;

  TJournalState State() const { return FState; }
  // A write of the transaction outside the journal failed: Broken.
  void SetBroken();
  // Watches a file of the table (at most three) until the journal ends.
  void Watch(TFileStream& stream);
  void BeforeChange(TFileStream& stream, int64_t offset, int64_t count) override;
  void BeforeChangeOf(TFileStream& stream, int64_t offset, int64_t count,
                      const char* before) override;
  // Only a statement's journal in memory keeps the bytes it is told, while
  // its changes are few; before the statement's first change (Clean) it is
  // about to be such a journal.
  bool UsesBefore() const override {
    return FRowChangesKept && (FInMemory || (FAlone && FState == TJournalState::Clean));
  }
  // Makes the journal durable (its pending pages count as saved) and writes
  // what the watched streams hold. Raises in Broken and Unconfirmed; a
  // failure leaves Broken.
  void WriteHeldChanges();
  // The bytes the watched streams hold.
  int64_t HeldBytes() const;
  // Before the first change: the journal of one statement run as a
  // transaction of its own (TDBFDBase::SetStatementAlone). Its entries wait
  // in memory with the changes, without a file, until the held changes must
  // be written before the statement's end (a spill, a reader of this
  // thread) or its commit writes more than one row: then its file is made,
  // whole, and it goes on as any journal.
  void SetStatementAlone();
  // The statement changed one row at most: a commit while the journal is
  // still in memory writes the changes under the row's unflushed journal
  // (WriteWithoutJournal).
  void SetOneRow(bool value) { FOneRow = value; }
  bool InMemory() const { return FInMemory; }
  // The commit point: flushes the changed files and removes the journal
  // (Clean). Raises in Broken (which a failure here leads to, before the
  // commit point) and in Unconfirmed (after it), as the states say.
  void Commit();
  // Puts every changed file back as it was and removes the journal
  // (Clean); a failure leaves Broken. Raises in Unconfirmed.
  void Rollback();

 private:
  friend void CommitJournals(const std::vector<TDBFJournal*>& journals);
  struct TWatched {
    TFileStream* Stream;
    int64_t Size = -1;       // before the transaction; -1: not changed yet
    uint8_t Number = 0;      // of its 'F' entry
    std::vector<bool> Kept;  // pages pending or saved (their entry written)
    int64_t NextPage = -1;   // the page after the run saved last
  };
  // A page run (or, To 0, the 'F' entry) of a file, taken while the
  // journal is in memory.
  struct TDeferred {
    const TWatched* Watched;
    int64_t From, To;
  };
  // Bytes of a watched file as they were before the statement's changes.
  struct TBefore {
    const TWatched* Watched;
    int64_t From;
    std::string Bytes;
  };
  // Reads bytes from..to of the watched file, as it was, into an 'R' entry.
  void SaveBytes(const TWatched& watched, int64_t from, int64_t to);
  // Creates the journal's file and writes the entries taken in memory.
  void MakeFile();
  // What the held changes of a statement in memory overwrite: each stretch
  // of changed bytes (merged per file) while its changes are kept
  // (FRowChangesKept), the bytes each change was told (KnowBefore) where it
  // was the first to change them, the others read; else the page runs of
  // FDeferred, read.
  std::vector<TBefore> BytesBefore();
  // The journal of a one-row statement's writes, from the bytes they
  // overwrite: header and entries in one write, without a flush.
  void WriteRowJournal(const std::vector<TBefore>& before);
  // The commit of a one-row statement alone: the pages the held changes
  // overwrite are read into memory, the bytes they overwrite written as
  // the row's journal (not flushed; none for one change of one file), the
  // held changes written and the journal removed (no flush). A write that
  // fails raises and is undone from those pages (Clean: nothing changed);
  // when the undo fails too, the journal is flushed and stays (Broken: the
  // rollback puts it back, or the next holder does).
  void WriteWithoutJournal();
  // After a write of WriteWithoutJournal failed: the bytes read before
  // are written back, each file cut to its size before and the row's
  // journal removed (Clean); when that fails, the journal stays (Broken).
  void UndoWithoutJournal(const std::vector<TBefore>& before);
  // The bytes from..to of the watched file as the file holds them now.
  std::string ReadBytes(const TWatched& watched, int64_t from, int64_t to);
  void ReadInto(const TWatched& watched, int64_t from, int64_t to, char* out);
  // Flushes the journal when it holds entries not flushed (and its folder
  // the first time): every pending page is saved from here on.
  void MakeDurable();
  // In the list of journals that hold changes (WriteHeldChangesOf).
  void Register(TFileStream& table);
  void Unregister();
  // Appends one entry; flushing is the caller's.
  void Append(char kind, uint8_t file, int64_t value, std::string_view payload);
  // Room for an entry with a payload of length bytes (FEntry, reused).
  char* EntryBuffer(size_t length);
  // Appends the entry whose payload of length bytes stands in FEntry.
  void AppendEntry(char kind, uint8_t file, int64_t value, size_t length);
  void Create();
  void Detach();
  // Flushes the files the transaction changed.
  void FlushChangedFiles();
  // Closes and removes the journal file: the commit point of one table.
  void RemoveFile();
  [[noreturn]] void Fail(const std::string& what) const;

  std::string FTableFile, FName;
  std::vector<TWatched> FWatched;
  TJournalState FState = TJournalState::Clean;
  int FFd = -1;                // the journal file, open for writing once created
  int64_t FEnd = 0;            // its length
  uint32_t FCount = 0;         // its entries (the header counts them at the next seal)
  uint64_t FNonce = 0;         // in its header
  uint32_t FSeed = 0;          // every entry's checksum starts from it (the nonce's)
  bool FFilesTouched = false;  // a held change was written to a file
  int64_t FChanges = 0;        // changes told (BeforeChange); one alone is one write
  // The byte ranges below the sizes before that a statement in memory
  // changed, while they are few (FRowChangesKept).
  std::vector<TDeferred> FRowChanges;
  // Beside each of them, the bytes it overwrote when the stream was told
  // them (empty: not told), and the bytes of the change being told.
  std::vector<std::string> FRowKnown;
  const char* FKnownBefore = nullptr;
  bool FRowChangesKept = true;
  bool FFolderSynced = false;
  bool FUnflushed = false;  // entries written since the last flush: pending pages
  bool FAlone = false;      // a statement's journal (SetStatementAlone)
  bool FInMemory = false;   // its entries wait in FDeferred, no file made yet
  bool FOneRow = false;
  std::vector<TDeferred> FDeferred;
  bool FRegistered = false;
  std::unique_ptr<char[]> FEntry;  // an entry's bytes while it is appended
  size_t FEntryRoom = 0;
};

// The most bytes the streams of one table hold before a spill writes them.
constexpr int64_t kHoldLimit = int64_t(8) << 20;

// Another opener of the table file of table (a stream of this thread's
// table object) is about to read it while a transaction of this thread
// holds changes: they are made durable and written, so that the reader
// finds the files as the transaction left them.
void WriteHeldChangesOf(TFileStream& table);

// Commits the transactions of several tables of one folder as one (the
// super-journal of the rules above); with one Active journal, its Commit.
// Journals that are Clean have nothing to commit. A failure before the
// commit point leaves every journal Broken, one after it Unconfirmed; either
// way it raises.
void CommitJournals(const std::vector<TDBFJournal*>& journals);

}  // namespace vex
