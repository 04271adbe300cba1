// Streams: TStream, the abstract byte stream (Read, Write and Seek are its
// primitives; everything else is built on them), TMemoryStream (bytes in
// memory, growing on write), TFileStream (an open file, owned), and
// TStringStream (a memory stream that starts with a text and gives it back).
// A stream object is used by one thread at a time.
//
// Holding (TFileStream::SetHolding): while a file stream holds, its changes
// (Write, WriteAt, SetSize) do not reach the file but wait in memory as
// ranges and a size; its own reads (Read, ReadAt), Seek and Size
// see them over the file's bytes, so that to its user the stream is the
// file as if they had been written. WriteHeld writes them (the cuts first,
// then the ranges in the order of their offsets, then the size); DropHeld
// forgets them. The held ranges never overlap, and may touch; reads, a cut
// and WriteHeld go across the ranges that touch as across one. Other
// descriptors of the file, and other processes, see the file as it was
// until WriteHeld. The rollback journal holds a transaction's changes this
// way until the bytes they overwrite are durable in it (DBFJournal.h).
//
// Layout of what is held: the bytes of the ranges lie in blocks that are
// filled from the start, one after the other, and never grow (they move
// only when packed):
//   - a block has room for 4 KiB at first, each next one for twice the last
//     one's, up to kHeldRangeBound (a packed block, below, for what it
//     holds); only the last block takes bytes;
//   - a write lands in place in the ranges it overlaps; in a gap it starts a
//     range at the free end of the last block; one that follows the range
//     whose bytes end at the free end of the last block extends that range
//     there. Where the block is full, the rest goes on in a new range in a
//     new block, touching the first: no held byte is ever copied to make
//     room, and no range holds more than kHeldRangeBound bytes;
//   - the bytes a cut removes stay in their blocks until the blocks are
//     packed: when those dead bytes pass the live ones and kHeldRangeBound
//     more, the live ranges are copied, one after the other, into one block
//     that holds them exactly, and the next write starts a block of 4 KiB
//     or more. Every block but the last is full, so the blocks hold at most
//     twice the held bytes and two bounds more;
//   - the ranges are listed by offset in groups of entries (THeldRanges):
//     an entry takes 24 bytes, the groups at most twice their entries' size
//     and two groups more;
//   - WriteHeld sends the ranges in runs: ranges that touch, or lie at most
//     kHeldGapMerged bytes apart over the file's bytes, go out as one write
//     of up to kHeldRangeBound bytes (one range may be longer), the gaps
//     filled with the file's own bytes, read first (unchanged: a write cut
//     short leaves them as they were). A run whose bytes lie one after the
//     other in a block is written from there, any other from one buffer.
//   states: Direct    (not holding) every change goes to the file at once;
//           Holding   changes wait; none held yet, or some (HeldBytes() > 0
//                     or a size that differs from the file's);
//           after WriteHeld or DropHeld a holding stream holds nothing and
//           no block.
//   A WriteHeld that fails keeps what it held: the file may have some of it
//   (the runs written before the failure, whole, and part of the run that
//   failed); every range of that run and those after it are still held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FileLocks.h"
#include "Metaclass.h"

namespace vex {

enum TSeekOrigin : std::uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soFromBeginning = soBeginning;
constexpr TSeekOrigin soFromCurrent = soCurrent;
constexpr TSeekOrigin soFromEnd = soEnd;

class TStream : public TObject {
  VEX_CLASS(TStream, TObject)

 public:
  TStream() = default;
  ~TStream() override = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to count bytes; the number moved (0 at the end).
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // The new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  // Exactly count bytes, or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t value) { Seek(value, soBeginning); }
  virtual std::int64_t Size();
  // The base ignores a new size; streams that can change theirs override it.
  virtual void SetSize(std::int64_t newSize);

  // Copies count bytes from source's position (count 0: the whole source,
  // from its start); the number copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
  VEX_CLASS(TMemoryStream, TStream)

 public:
  TMemoryStream() = default;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // The position may lie beyond the end; a write there fills the gap with zeros.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  // Keeps the bytes that fit; a position beyond the new end moves to it.
  void SetSize(std::int64_t newSize) override;

  std::uint8_t* Memory() { return FData.data(); }
  const std::uint8_t* Memory() const { return FData.data(); }
  void Clear();

  // Replaces the content with the whole of the stream or file.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);

 private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

class TStringStream : public TMemoryStream {
  VEX_CLASS(TStringStream, TMemoryStream)

 public:
  explicit TStringStream(const std::string& text = std::string());
  std::string DataString() const;
};

// File open modes: one access mode, optionally with share flags. fmCreate
// creates or truncates (read-write); fmCreate | fmExclusive fails when the
// file exists.
//
// Share flags hold the share lock of FileLocks.h for the life of the stream,
// so they act between threads and processes alike:
//   fmShareExclusive   no other opener with share flags may hold the file
//   other share flags  any number of such openers, but no exclusive one
//   fmShareCompat      no lock: neither refuses nor is refused
// Deny-read and deny-write are not told apart from deny-none: the callers
// need only exclusive or shared use. An opener refused for another holder
// gets EFileInUse (an EFOpenError) naming the file.
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmExclusive = 0x0004;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
constexpr std::uint16_t fmCreate = 0xFF00;

// Owner of one file descriptor. Close() may be called twice; it reports
// failure by returning false. The destructor closes on a best-effort basis.
class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(int fd) : FFd(fd) {}
  ~TFileHandle();
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  TFileHandle(TFileHandle&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TFileHandle& operator=(TFileHandle&& other) noexcept;

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  bool Close();

 private:
  int FFd = -1;
};

class TFileStream;

// Told before a file stream changes bytes of its file, while they still hold
// what they held: a rollback journal keeps them (DBFJournal.h). A guard that
// raises stops the change, which then never happens.
class TFileChangeGuard {
 public:
  virtual ~TFileChangeGuard() = default;
  // Bytes offset..offset+count of the stream's file are about to change: a
  // write, or a new size (the bytes between the old and the new end).
  virtual void BeforeChange(TFileStream& stream, std::int64_t offset, std::int64_t count) = 0;
  // The same, told also the count bytes the stream presents there now,
  // which its caller knew (TFileStream::KnowBefore): a guard that keeps them
  // need not read them. By default they are not used.
  virtual void BeforeChangeOf(TFileStream& stream, std::int64_t offset, std::int64_t count,
                              const char* before) {
    (void)before;
    BeforeChange(stream, offset, count);
  }
  // Whether the next change's BeforeChangeOf would use those bytes: while
  // it says no, the stream keeps no copy of them (KnowBefore).
  virtual bool UsesBefore() const { return true; }
};

// Memory of held blocks (see the holding rules above): a block of 64 KiB
// or more is mapped with its pages in place, one system call where the
// first touch of each fresh page would fault; smaller ones come from the heap.
void* AllocateHeld(std::size_t size);
void FreeHeld(void* block, std::size_t size) noexcept;

// The most bytes of a held range, and of a block that writes fill.
constexpr std::int64_t kHeldRangeBound = std::int64_t(1) << 20;
// The widest gap of the file's own bytes between two held ranges that
// WriteHeld sends in the same write.
constexpr std::int64_t kHeldGapMerged = 4096;

class TFileStream : public TStream {
  VEX_CLASS(TFileStream, TStream)

 public:
  // Raises EFCreateError "Cannot create file \"%s\". %s" or EFOpenError
  // "Cannot open file \"%s\". %s" with the system's text.
  //
  // A stream belongs to the process that opened it: in a child made by fork
  // afterwards, every read, write, seek, lock and Handle() raises
  // EStreamError naming the file (the child shares the open file
  // description, so its locks would be the parent's). The child opens
  // streams of its own.
  TFileStream(const std::string& fileName, std::uint16_t mode);
  // Closing the file lets go of its locks.
  ~TFileStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  // Truncates or extends the file (EOSError on failure).
  void SetSize(std::int64_t newSize) override;
  // Writes up to count bytes at offset without moving the position, through
  // the file operations; the number written (short when a write fails).
  std::int64_t WriteAt(std::int64_t offset, const void* buffer, std::size_t count);
  // Reads up to count bytes at offset without moving the position, held
  // bytes included; the number read (0 at the end, short at a failure).
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::size_t count);

  // ---- Holding (see the top of this unit) ----
  // True: changes wait in memory from here on. False: what is still held
  // is dropped (WriteHeld first to keep it).
  void SetHolding(bool value);
  bool Holding() const { return FHolding; }
  // The bytes held in ranges.
  std::int64_t HeldBytes() const { return FHeldBytes; }
  // While holding: the size of the file under what is held, as the stream
  // keeps it (asked when holding began, then kept by WriteHeld); -1 when
  // not holding.
  std::int64_t HeldFileEnd() const { return FHolding ? FFileEnd : -1; }
  // The memory the blocks of held bytes take (see the layout above).
  std::int64_t HeldRoom() const;
  // True when a change is held (bytes, a cut or a size).
  bool HoldsChanges() const {
    return FHolding && (!FHeld.empty() || FHeldCut >= 0 || FHeldSize != FFileEnd);
  }
  // Writes what is held to the file, through the file operations, and holds
  // nothing after; false (errno set) when a write or a cut fails, keeping
  // what is not written yet. The ranges go in the order of their offsets,
  // or from the last to the first (lastFirst).
  bool WriteHeld(bool lastFirst = false);
  // Forgets what is held: the stream is the file again.
  void DropHeld();

  // ---- Flushing ----
  // A write that reaches the file (Write, WriteAt and SetSize while not
  // holding, WriteHeld, WriteInHead) is not durable until the file is
  // flushed: a power loss before may take it. This process keeps the files
  // (by identity) that its streams wrote since their last Flush, whichever
  // stream of the file wrote it or flushes it, so that a transaction
  // flushes what statements run alone left unflushed, once, before its
  // journal records the files' sizes (DBFJournal.h). Writes of other
  // processes are not known here. A write notes its file once per round:
  // a Flush of any file starts a new one, so asking costs one load of an
  // atomic counter per write.
  // True when a stream of this process wrote the file since the file's last
  // Flush (or its identity cannot be told). The process lists at most
  // kMaxUnflushedFiles files; past that every file answers true.
  bool Unflushed();
  static constexpr std::size_t kMaxUnflushedFiles = 4096;
  // Makes the file's bytes durable (FileOps().Sync); false (errno set) when
  // the flush fails, and the file counts as unflushed still.
  bool Flush();
  // A write made around the stream (through Handle()) counts as its own.
  void NoteWritten();

  const std::string& FileName() const { return FFileName; }
  // The descriptor, for reads and writes that go around the stream.
  int Handle() const {
    FLocks->CheckProcess();
    return FHandle.Get();
  }
  // The device and inode of the open file, asked once: the file of an open
  // descriptor never changes. False when the system cannot tell them.
  bool Identity(TFileIdentity& identity);

  // The table-sharing locks of the file (FileLocks.h): the share lock the
  // mode asked for is held; the update lock is taken through them.
  TFileLocks& Locks() { return *FLocks; }

  // Writes bytes that lie inside the file's first page through a shared
  // mapping of that page: a store instead of a system call, for a header
  // rewritten at every change. The bytes reach the file as a write's would
  // (the mapping and the file's reads and writes share the same pages).
  // False when there is no mapping to write through, and the caller writes
  // as usual: the file lies on a file system where a store into an existing
  // page might fail (a store cannot report an error: it would end the
  // process), it is not open for reading and writing, it ends before the
  // bytes do, or other file operations were put in place (SetFileOps).
  bool WriteInHead(std::int64_t offset, const void* bytes, std::size_t count);

  // The guard told before every change of the file through this stream
  // (Write, WriteAt, SetSize, WriteInHead); nullptr: none. Not owned.
  void SetChangeGuard(TFileChangeGuard* guard) {
    FChangeGuard = guard;
    FBeforeAt = -1;
  }
  TFileChangeGuard* ChangeGuard() const { return FChangeGuard; }
  // The caller knows the count bytes at offset as the stream presents them
  // now (what it read there and is about to write over): the next change,
  // when it changes exactly those bytes, tells the guard them
  // (BeforeChangeOf). Any change forgets them, as do a new guard and the
  // ends of holding; without a guard, or with one that would not use them
  // (UsesBefore), they are not kept.
  void KnowBefore(std::int64_t offset, const void* bytes, std::size_t count);

 private:
  // Tells the guard, if any, that bytes offset..offset+count will change,
  // with what they hold when the caller handed that over (KnowBefore).
  void BeforeChange(std::int64_t offset, std::int64_t count) {
    const bool known =
        FBeforeAt >= 0 && FBeforeAt == offset && count == std::int64_t(FBefore.size());
    FBeforeAt = -1;
    if (!FChangeGuard || count <= 0) return;
    if (known) {
      FChangeGuard->BeforeChangeOf(*this, offset, count, FBefore.data());
    } else {
      FChangeGuard->BeforeChange(*this, offset, count);
    }
  }

  std::string FFileName;
  TFileHandle FHandle;
  // Made once the file is open; destroyed before the handle closes.
  std::optional<TFileLocks> FLocks;
  // The mapping of the file's first page (WriteInHead), made on first use:
  // FHeadSize bytes of it lie inside the file. FHeadRefused: none can be made.
  char* FHead = nullptr;
  std::size_t FHeadSize = 0;
  bool FHeadRefused = false;
  TFileChangeGuard* FChangeGuard = nullptr;
  TFileIdentity FIdentity{};
  bool FIdentityKnown = false;
  // The round of the unflushed files (see Flushing) in which this stream
  // last noted its file; 0: never.
  std::uint64_t FNotedRound = 0;
  // Bytes handed over by KnowBefore, at FBeforeAt (-1: none).
  std::string FBefore;
  std::int64_t FBeforeAt = -1;
  // Holding: the held ranges (by offset; none overlap, some may touch), their
  // bytes, the size the stream holds, the size the file has (no other
  // writer changes it meanwhile: the holder keeps the update lock) and the
  // offset from which a held cut removed the file's bytes (-1: none).
  struct THeldRange {
    char* Bytes;  // in one of FBlocks
    std::size_t Size;
  };
  struct THeldBlock {
    char* Memory;
    std::size_t Room;
  };
  // The held ranges in the order of their offsets: groups of at most
  // kGroupMost entries, each group's offsets above those of the group
  // before, and the first offset of each group in one array. A search
  // halves that array, then one group: a few cache lines where a tree of
  // nodes took one miss a level. A group that fills splits in two halves;
  // only an erase at either end of the ranges leaves a group less than half
  // full, so the entries take at most twice their own size and one group
  // at each end. The interface is the subset of an ordered map's the stream
  // uses; an insert or an erase invalidates every iterator but the one
  // returned.
  class THeldRanges {
   public:
    using value_type = std::pair<std::int64_t, THeldRange>;
    static constexpr std::size_t kGroupMost = 64;
    class iterator {
     public:
      using iterator_category = std::bidirectional_iterator_tag;
      using value_type = THeldRanges::value_type;
      using difference_type = std::ptrdiff_t;
      using pointer = value_type*;
      using reference = value_type&;
      iterator() = default;
      reference operator*() const { return (*FGroups)[FGroup][FAt]; }
      pointer operator->() const { return &(*FGroups)[FGroup][FAt]; }
      iterator& operator++() {
        if (++FAt == (*FGroups)[FGroup].size()) {
          ++FGroup;
          FAt = 0;
        }
        return *this;
      }
      iterator& operator--() {
        if (FAt == 0) FAt = (*FGroups)[--FGroup].size();
        --FAt;
        return *this;
      }
      iterator operator++(int) {
        iterator was = *this;
        ++*this;
        return was;
      }
      iterator operator--(int) {
        iterator was = *this;
        --*this;
        return was;
      }
      bool operator==(const iterator& other) const {
        return FGroup == other.FGroup && FAt == other.FAt;
      }

     private:
      friend class THeldRanges;
      iterator(std::vector<std::vector<value_type>>* groups, std::size_t group, std::size_t at)
          : FGroups(groups), FGroup(group), FAt(at) {}
      std::vector<std::vector<value_type>>* FGroups = nullptr;
      std::size_t FGroup = 0;
      std::size_t FAt = 0;
    };

    bool empty() const { return FGroups.empty(); }
    iterator begin() { return {&FGroups, 0, 0}; }
    iterator end() { return {&FGroups, FGroups.size(), 0}; }
    // The first range that starts past offset / at or past it.
    iterator upper_bound(std::int64_t offset) { return Locate(offset, true); }
    iterator lower_bound(std::int64_t offset) { return Locate(offset, false); }
    // The last range that starts at or before offset; begin() when none
    // does. A write or read at or past the start of the last range (a pass
    // that appends, as an edit of every record in order does) finds it
    // without a search.
    iterator LastAtOrBefore(std::int64_t offset) {
      if (!FGroups.empty() && FGroups.back().back().first <= offset) {
        return {&FGroups, FGroups.size() - 1, FGroups.back().size() - 1};
      }
      iterator it = Locate(offset, true);
      if (it != begin()) --it;
      return it;
    }
    // Puts a range at offset, where no range starts, before hint when that
    // is its place (else where it belongs); the new range.
    iterator emplace_hint(iterator hint, std::int64_t offset, THeldRange range);
    void erase(iterator first, iterator last);
    void clear() noexcept {
      FGroups.clear();
      FFirsts.clear();
    }

   private:
    iterator Locate(std::int64_t offset, bool past);
    std::vector<std::vector<value_type>> FGroups;  // none empty
    std::vector<std::int64_t> FFirsts;             // by group: its first offset
  };
  bool FHolding = false;
  THeldRanges FHeld;
  std::int64_t FHeldBytes = 0;
  std::int64_t FHeldSize = -1;
  std::int64_t FFileEnd = 0;
  std::int64_t FHeldCut = -1;
  // The blocks, the last one filled up to FBlockUsed; the bytes taken from
  // all of them (live and cut), for the packing rule.
  std::vector<THeldBlock> FBlocks;
  std::size_t FBlockUsed = 0;
  std::int64_t FBlocksTaken = 0;
  // A run of ranges gathered for one write (WriteHeld), kept for the next
  // (FRunRoom bytes; not cleared: each run fills what it sends).
  std::unique_ptr<char[]> FRunBuffer;
  std::size_t FRunRoom = 0;
  // The file's size, as the descriptor says.
  std::int64_t FileSize() const;
  void HoldBytes(std::int64_t offset, const char* bytes, std::size_t count);
  // Room at the free end of the last block, a new block when it is full:
  // up to want bytes there (at least one).
  std::size_t TakeRoom(std::size_t want, char*& where);
  // The free bytes left in the last block (0: no block).
  std::size_t FreeRoom() const { return FBlocks.empty() ? 0 : FBlocks.back().Room - FBlockUsed; }
  // True when range's bytes end at the free end of the last block.
  bool EndsAtFreeRoom(const THeldRange& range) const {
    return !FBlocks.empty() && range.Bytes + range.Size == FBlocks.back().Memory + FBlockUsed;
  }
  void HoldSize(std::int64_t newSize);
  // Copies the live ranges into fresh blocks when cut bytes pass the rule's bound.
  void PackBlocks() noexcept;
  void FreeBlocks() noexcept;
  // Forgets the held ranges, their blocks and a held cut (not the sizes).
  void ForgetHeld() noexcept;
  // Writes the run of ranges first..last (in the order of offsets); false
  // (errno set) when a read of a gap or a write fails.
  bool WriteRun(THeldRanges::iterator first, THeldRanges::iterator last);
};

}  // namespace vex
