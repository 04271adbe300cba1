#include "Streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"

namespace vex {

// ---- TStream ----

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::Size() {
  std::int64_t position = Seek(0, soCurrent);
  std::int64_t result = Seek(0, soEnd);
  Seek(position, soBeginning);
  return result;
}

void TStream::SetSize(std::int64_t) {}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::int32_t kChunk = 0xF000;
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min<std::int64_t>(count, kChunk)));
  std::int64_t result = count;
  while (count > 0) {
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, kChunk));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return result;
}

// ---- TMemoryStream ----

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  std::int64_t available = Size() - FPosition;
  if (available <= 0) return 0;
  auto n = static_cast<std::int32_t>(std::min<std::int64_t>(available, count));
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (FPosition < 0 || count < 0) return 0;
  std::int64_t end = FPosition + count;
  if (end > Size()) FData.resize(static_cast<size_t>(end), 0);
  if (count > 0) std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      FPosition = offset;
      break;
    case soCurrent:
      FPosition += offset;
      break;
    case soEnd:
      FPosition = Size() + offset;
      break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError(Format("Invalid stream size %d", newSize));
  FData.resize(static_cast<size_t>(newSize), 0);
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  std::int64_t count = stream.Size();
  if (count > INT32_MAX) throw EReadError("Stream read error");
  SetSize(count);
  FPosition = 0;
  stream.ReadBuffer(FData.data(), static_cast<std::int32_t>(count));
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TMemoryStream::SaveToStream(TStream& stream) {
  if (Size() > INT32_MAX) throw EWriteError("Stream write error");
  stream.WriteBuffer(FData.data(), static_cast<std::int32_t>(Size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// ---- TStringStream ----

TStringStream::TStringStream(const std::string& text) {
  WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  SetPosition(0);
}

std::string TStringStream::DataString() const {
  return std::string(reinterpret_cast<const char*>(Memory()),
                     static_cast<size_t>(const_cast<TStringStream*>(this)->Size()));
}

// ---- TFileHandle ----

TFileHandle::~TFileHandle() { Close(); }

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

bool TFileHandle::Close() {
  if (FFd < 0) return true;
  int fd = FFd;
  FFd = -1;
  return ::close(fd) == 0;
}

// ---- TFileStream ----

namespace {

// The files (by identity) that streams of this process wrote since their
// last Flush; a round of them lasts from one Flush to the next (rounds
// start at 1: a stream's 0 is "never noted"). A file closed unflushed stays
// listed, since a later opener's transaction must still flush it: the list
// is bounded instead. Once it is full it stops growing and every file counts
// as unflushed (overflowed), which costs a transaction a flush it may not
// need and never skips one it needs.
std::mutex& UnflushedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<TFileIdentity>& UnflushedFiles() {
  static std::set<TFileIdentity> files;
  return files;
}
bool UnflushedOverflowed = false;  // under UnflushedMutex
std::atomic<std::uint64_t> UnflushedRound{1};

}  // namespace

void TFileStream::NoteWritten() {
  if (FNotedRound == UnflushedRound.load(std::memory_order_acquire)) return;
  TFileIdentity identity;
  if (!Identity(identity)) return;  // Unflushed answers true for such a file
  std::lock_guard<std::mutex> hold(UnflushedMutex());
  std::set<TFileIdentity>& files = UnflushedFiles();
  if (files.size() < kMaxUnflushedFiles || files.count(identity) != 0)
    files.insert(identity);
  else
    UnflushedOverflowed = true;
  FNotedRound = UnflushedRound.load(std::memory_order_relaxed);
}

bool TFileStream::Unflushed() {
  TFileIdentity identity;
  if (!Identity(identity)) return true;
  std::lock_guard<std::mutex> hold(UnflushedMutex());
  return UnflushedOverflowed || UnflushedFiles().count(identity) != 0;
}

bool TFileStream::Flush() {
  FLocks->CheckProcess();
  TFileIdentity identity;
  const bool known = Identity(identity);
  bool noted = false;
  if (known) {
    // Forgotten before the flush: a write after it notes the file again.
    std::lock_guard<std::mutex> hold(UnflushedMutex());
    noted = UnflushedFiles().erase(identity) != 0;
    if (noted) UnflushedRound.fetch_add(1, std::memory_order_acq_rel);
  }
  if (FileOps().Sync(FHandle.Get()) == 0) return true;
  if (noted) {
    const int error = errno;
    {
      std::lock_guard<std::mutex> hold(UnflushedMutex());
      UnflushedFiles().insert(identity);
    }
    errno = error;
  }
  return false;
}

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
  if ((mode & fmCreate) == fmCreate) {
    // With a share lock the file is emptied only once the lock is held: a
    // refused creator leaves another opener's file alone.
    const bool locked = (mode & 0xF0) != fmShareCompat;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (locked ? 0 : O_TRUNC);
    if (mode & fmExclusive) flags |= O_EXCL;
    int fd = ::open(fileName.c_str(), flags, 0666);
    if (fd < 0)
      throw EFCreateError(
          Format("Cannot create file \"%s\". %s", fileName, SysErrorMessage(errno)));
    FHandle = TFileHandle(fd);
    FLocks.emplace(fd, fileName);
    if (locked) FLocks->TakeShareLock((mode & 0xF0) == fmShareExclusive);
    if (locked && ::ftruncate(fd, 0) != 0)
      throw EFCreateError(
          Format("Cannot create file \"%s\". %s", fileName, SysErrorMessage(errno)));
  } else {
    // Reading opens go through the file operations, where a test's double
    // acts between a file's open and its share lock as another process can.
    const int access = mode & 0x3;
    const int fd =
        access == fmOpenWrite
            ? ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC)
            : FileOps().Open(fileName.c_str(), access == fmOpenReadWrite ? TFileOpenMode::ReadWrite
                                                                         : TFileOpenMode::Read);
    if (fd < 0)
      throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, SysErrorMessage(errno)));
    FHandle = TFileHandle(fd);
    FLocks.emplace(fd, fileName);
    if ((mode & 0xF0) != fmShareCompat) FLocks->TakeShareLock((mode & 0xF0) == fmShareExclusive);
  }
}

TFileStream::~TFileStream() {
  if (FHead) ::munmap(FHead, FHeadSize);
  FreeBlocks();
}

namespace {

// File systems where a page that already belongs to a file takes a store
// without allocating: the store cannot fail for lack of room, which a
// mapping could only report by ending the process. Copy-on-write and
// network file systems are left out.
bool StoresIntoPagesCannotFail(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TFileStream::WriteInHead(std::int64_t offset, const void* bytes, std::size_t count) {
  FLocks->CheckProcess();
  // A test's file operations see every write; a holding stream holds it.
  if (FHolding || FHeadRefused || &FileOps() != &PosixFileOps() || offset < 0) return false;
  const std::size_t end = std::size_t(offset) + count;
  if (!FHead) {
    const int fd = FHandle.Get();
    const long page = ::sysconf(_SC_PAGESIZE);
    const int access = ::fcntl(fd, F_GETFL);
    if (page <= 0 || access < 0 || (access & O_ACCMODE) != O_RDWR ||
        !StoresIntoPagesCannotFail(fd)) {
      FHeadRefused = true;
      return false;
    }
    // Only the bytes inside the file: a store past its end would be lost.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || std::size_t(status.st_size) < end) return false;
    const std::size_t size = std::min(std::size_t(page), std::size_t(status.st_size));
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      FHeadRefused = true;
      return false;
    }
    FHead = static_cast<char*>(mapped);
    FHeadSize = size;
  }
  if (end > FHeadSize) return false;
  BeforeChange(offset, std::int64_t(count));
  std::memcpy(FHead + offset, bytes, count);
  NoteWritten();
  return true;
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
  FLocks->CheckProcess();
  if (HoldsChanges()) {
    const std::int64_t at = ::lseek(FHandle.Get(), 0, SEEK_CUR);
    if (at < 0 || count <= 0) return 0;
    const std::int64_t got = ReadAt(at, buffer, std::size_t(count));
    ::lseek(FHandle.Get(), at + got, SEEK_SET);
    return std::int32_t(got);
  }
  std::int32_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(FHandle.Get(), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
  FLocks->CheckProcess();
  if (FHolding) {
    const std::int64_t at = ::lseek(FHandle.Get(), 0, SEEK_CUR);
    if (at < 0 || count <= 0) return 0;
    BeforeChange(at, count);
    HoldBytes(at, static_cast<const char*>(buffer), std::size_t(count));
    ::lseek(FHandle.Get(), at + count, SEEK_SET);
    return count;
  }
  BeforeChange(FChangeGuard && count > 0 ? Position() : -1, count);
  std::int32_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    // Through the file operations, where tests put a double that fails a write.
    const int64_t n = FileOps().Write(FHandle.Get(), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
  }
  if (done > 0) NoteWritten();
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FLocks->CheckProcess();
  // The end of a holding stream is the size it holds.
  if (origin == soEnd && FHolding) return ::lseek(FHandle.Get(), FHeldSize + offset, SEEK_SET);
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(FHandle.Get(), offset, whence);
}

std::int64_t TFileStream::FileSize() const {
  struct stat status {};
  if (::fstat(FHandle.Get(), &status) != 0) return -1;
  return std::int64_t(status.st_size);
}

std::int64_t TFileStream::Size() {
  FLocks->CheckProcess();
  return FHolding ? FHeldSize : FileSize();
}

std::int64_t TFileStream::WriteAt(std::int64_t offset, const void* buffer, std::size_t count) {
  FLocks->CheckProcess();
  BeforeChange(offset, std::int64_t(count));
  if (FHolding) {
    if (offset < 0) return 0;
    HoldBytes(offset, static_cast<const char*>(buffer), count);
    return std::int64_t(count);
  }
  std::size_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    // Through the file operations, where tests put a double that fails a write.
    const int64_t n =
        FileOps().WriteAt(FHandle.Get(), p + done, count - done, offset + std::int64_t(done));
    if (n <= 0) break;
    done += std::size_t(n);
  }
  if (done > 0) NoteWritten();
  return std::int64_t(done);
}

std::int64_t TFileStream::ReadAt(std::int64_t offset, void* buffer, std::size_t count) {
  FLocks->CheckProcess();
  if (offset < 0) return 0;
  auto* out = static_cast<char*>(buffer);
  if (HoldsChanges()) {
    if (offset >= FHeldSize) return 0;
    count = std::size_t(std::min<std::int64_t>(std::int64_t(count), FHeldSize - offset));
  }
  // The file's bytes, up to a held cut; what the file lacks below the held
  // size reads as zeros, as the file will hold it.
  const std::int64_t fileEnd = FHolding && FHeldCut >= 0
                                   ? std::min<std::int64_t>(FHeldCut, offset + std::int64_t(count))
                                   : offset + std::int64_t(count);
  std::size_t done = 0;
  bool failed = false;
  while (offset + std::int64_t(done) < fileEnd) {
    const std::int64_t n =
        FileOps().ReadAt(FHandle.Get(), out + done, std::size_t(fileEnd - offset) - done,
                         offset + std::int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    failed = n < 0;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  if (!HoldsChanges()) return std::int64_t(done);
  if (!failed) {
    std::memset(out + done, 0, count - done);
    done = count;
  }
  // The held ranges over them.
  const std::int64_t end = offset + std::int64_t(done);
  for (auto it = FHeld.LastAtOrBefore(offset); it != FHeld.end() && it->first < end; ++it) {
    const std::int64_t from = std::max(offset, it->first),
                       to = std::min(end, it->first + std::int64_t(it->second.Size));
    if (from < to) {
      std::memcpy(out + (from - offset), it->second.Bytes + (from - it->first),
                  std::size_t(to - from));
    }
  }
  return std::int64_t(done);
}

void TFileStream::SetSize(std::int64_t newSize) {
  FLocks->CheckProcess();
  if (FChangeGuard) {
    const std::int64_t size = Size();
    BeforeChange(std::min(size, newSize), size > newSize ? size - newSize : newSize - size);
  }
  FBeforeAt = -1;
  if (FHolding) {
    if (newSize < 0) throw EStreamError(Format("Invalid stream size %d", newSize));
    HoldSize(newSize);
  } else {
    const int error = ::ftruncate(FHandle.Get(), newSize) != 0 ? errno : 0;
    NoteWritten();
    if (error != 0) RaiseLastOSError(error);
  }
  if (Position() > newSize) SetPosition(newSize);
}

// ---- Holding ----

namespace {

constexpr std::size_t kMappedHeld = std::size_t(64) << 10;

std::size_t MappedSize(std::size_t size) {
  static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

void* AllocateHeld(std::size_t size) {
  if (size < kMappedHeld) return ::operator new(size);
  void* block = ::mmap(nullptr, MappedSize(size), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void FreeHeld(void* block, std::size_t size) noexcept {
  if (size < kMappedHeld) {
    ::operator delete(block);
  } else {
    ::munmap(block, MappedSize(size));
  }
}

bool TFileStream::Identity(TFileIdentity& identity) {
  FLocks->CheckProcess();
  if (!FIdentityKnown) FIdentityKnown = IdentityOfDescriptor(FHandle.Get(), FIdentity);
  identity = FIdentity;
  return FIdentityKnown;
}

void TFileStream::KnowBefore(std::int64_t offset, const void* bytes, std::size_t count) {
  FBeforeAt = -1;
  if (!FChangeGuard || offset < 0 || count == 0 || !FChangeGuard->UsesBefore()) return;
  FBefore.assign(static_cast<const char*>(bytes), count);
  FBeforeAt = offset;
}

void TFileStream::SetHolding(bool value) {
  FLocks->CheckProcess();
  FBeforeAt = -1;
  if (value == FHolding) return;
  if (!value) {
    // What is held goes, and the sizes with it: the file's size is not
    // asked, as a stream that holds no more needs none.
    ForgetHeld();
    FHolding = false;
    FHeldSize = -1;
    return;
  }
  const std::int64_t size = FileSize();
  if (size < 0) RaiseLastOSError();
  FHolding = true;
  FFileEnd = FHeldSize = size;
}

TFileStream::THeldRanges::iterator TFileStream::THeldRanges::Locate(std::int64_t offset,
                                                                    bool past) {
  // The group whose first offset is the last at or before offset: the
  // groups before it end below offset.
  const auto after = std::upper_bound(FFirsts.begin(), FFirsts.end(), offset);
  if (after == FFirsts.begin()) return begin();
  const std::size_t group = std::size_t(after - FFirsts.begin()) - 1;
  const std::vector<value_type>& entries = FGroups[group];
  const auto at =
      past ? std::upper_bound(entries.begin(), entries.end(), offset,
                              [](std::int64_t o, const value_type& e) { return o < e.first; })
           : std::lower_bound(entries.begin(), entries.end(), offset,
                              [](const value_type& e, std::int64_t o) { return e.first < o; });
  if (at == entries.end()) return {&FGroups, group + 1, 0};
  return {&FGroups, group, std::size_t(at - entries.begin())};
}

TFileStream::THeldRanges::iterator TFileStream::THeldRanges::emplace_hint(iterator hint,
                                                                          std::int64_t offset,
                                                                          THeldRange range) {
  const bool placed = (hint == begin() || std::prev(hint)->first < offset) &&
                      (hint == end() || offset < hint->first);
  if (!placed) hint = upper_bound(offset);
  if (FGroups.empty()) {
    FGroups.emplace_back().reserve(kGroupMost);
    FFirsts.push_back(offset);
    FGroups[0].emplace_back(offset, range);
    return begin();
  }
  // At the end of the group before where that has room, else in place.
  std::size_t group = hint.FGroup, at = hint.FAt;
  if (at == 0 && group > 0 && (group == FGroups.size() || FGroups[group - 1].size() < kGroupMost)) {
    --group;
    at = FGroups[group].size();
  }
  if (FGroups[group].size() == kGroupMost) {
    // A full group splits in halves first: the upper one is a new group
    // after it (each keeps the room of a full group, no more).
    std::vector<value_type>& lower = FGroups[group];
    const std::size_t half = kGroupMost / 2;
    std::vector<value_type> upper;
    upper.reserve(kGroupMost);
    upper.assign(lower.begin() + std::ptrdiff_t(half), lower.end());
    lower.erase(lower.begin() + std::ptrdiff_t(half), lower.end());
    const std::int64_t upperFirst = upper.front().first;
    FGroups.insert(FGroups.begin() + std::ptrdiff_t(group + 1), std::move(upper));
    FFirsts.insert(FFirsts.begin() + std::ptrdiff_t(group + 1), upperFirst);
    if (at > half) {
      ++group;
      at -= half;
    }
  }
  std::vector<value_type>& entries = FGroups[group];
  entries.insert(entries.begin() + std::ptrdiff_t(at), value_type(offset, range));
  if (at == 0) FFirsts[group] = offset;
  return {&FGroups, group, at};
}

void TFileStream::THeldRanges::erase(iterator first, iterator last) {
  if (first == last) return;
  // Whole groups from the first's (or the one after it) to the last's.
  std::size_t wholeFrom = first.FGroup, wholeTo = last.FGroup;
  if (first.FGroup == last.FGroup) {
    std::vector<value_type>& entries = FGroups[first.FGroup];
    entries.erase(entries.begin() + std::ptrdiff_t(first.FAt),
                  entries.begin() + std::ptrdiff_t(last.FAt));
    if (!entries.empty()) {
      FFirsts[first.FGroup] = entries.front().first;
      return;
    }
    wholeTo = wholeFrom + 1;
  } else {
    if (first.FAt > 0) {
      std::vector<value_type>& entries = FGroups[first.FGroup];
      entries.erase(entries.begin() + std::ptrdiff_t(first.FAt), entries.end());
      ++wholeFrom;
    }
    if (last.FAt > 0) {
      std::vector<value_type>& entries = FGroups[last.FGroup];
      entries.erase(entries.begin(), entries.begin() + std::ptrdiff_t(last.FAt));
      FFirsts[last.FGroup] = entries.front().first;
    }
  }
  FGroups.erase(FGroups.begin() + std::ptrdiff_t(wholeFrom),
                FGroups.begin() + std::ptrdiff_t(wholeTo));
  FFirsts.erase(FFirsts.begin() + std::ptrdiff_t(wholeFrom),
                FFirsts.begin() + std::ptrdiff_t(wholeTo));
}

void TFileStream::HoldBytes(std::int64_t offset, const char* bytes, std::size_t count) {
  if (count == 0) return;
  const std::int64_t to = offset + std::int64_t(count);
  FHeldSize = std::max(FHeldSize, to);
  // The range that starts at or before offset: the first one the write can
  // reach. The ranges do not overlap, so the write lands in place in those
  // it overlaps and fills the gaps between them.
  auto it = FHeld.LastAtOrBefore(offset);
  std::int64_t at = offset;
  while (at < to) {
    if (it != FHeld.end() && it->first <= at) {
      THeldRange& range = it->second;
      const std::int64_t rangeEnd = it->first + std::int64_t(range.Size);
      if (at < rangeEnd) {
        // Inside a range: overwritten in place.
        const std::int64_t upTo = std::min(to, rangeEnd);
        std::memcpy(range.Bytes + (at - it->first), bytes + (at - offset), std::size_t(upTo - at));
        at = upTo;
        continue;  // the rest, if any, may extend this range
      }
      const auto next = std::next(it);
      const std::int64_t nextAt = next == FHeld.end() ? to : std::min(to, next->first);
      if (at == rangeEnd && nextAt > at && EndsAtFreeRoom(range) && FreeRoom() > 0) {
        // At the end of a range whose bytes end where the last block is
        // free: extended there, up to the next range and the block's end.
        const std::size_t n = std::min(std::size_t(nextAt - at), FreeRoom());
        std::memcpy(range.Bytes + range.Size, bytes + (at - offset), n);
        range.Size += n;
        FBlockUsed += n;
        FBlocksTaken += std::int64_t(n);
        FHeldBytes += std::int64_t(n);
        at += std::int64_t(n);
        continue;  // a full block: the rest starts a range after this one
      }
      ++it;  // it ends at or before at: the gap starts here
      continue;
    }
    // A gap: a new range up to the next one, which it may touch, or up to
    // the end of the block it starts in.
    const std::int64_t upTo = it == FHeld.end() ? to : std::min(to, it->first);
    char* where = nullptr;
    const std::size_t n = TakeRoom(std::size_t(upTo - at), where);
    std::memcpy(where, bytes + (at - offset), n);
    it = FHeld.emplace_hint(it, at, THeldRange{where, n});
    FHeldBytes += std::int64_t(n);
    at += std::int64_t(n);
  }
}

std::size_t TFileStream::TakeRoom(std::size_t want, char*& where) {
  if (FreeRoom() == 0) {
    constexpr std::size_t kFirstBlock = 4096;
    const std::size_t room = FBlocks.empty() ? kFirstBlock
                                             : std::clamp(2 * FBlocks.back().Room, kFirstBlock,
                                                          std::size_t(kHeldRangeBound));
    FBlocks.reserve(FBlocks.size() + 1);
    FBlocks.push_back({static_cast<char*>(AllocateHeld(room)), room});
    FBlockUsed = 0;
  }
  const std::size_t n = std::min(want, FreeRoom());
  where = FBlocks.back().Memory + FBlockUsed;
  FBlockUsed += n;
  FBlocksTaken += std::int64_t(n);
  return n;
}

std::int64_t TFileStream::HeldRoom() const {
  std::int64_t room = 0;
  for (const THeldBlock& block : FBlocks) room += std::int64_t(block.Room);
  return room;
}

void TFileStream::FreeBlocks() noexcept {
  for (const THeldBlock& block : FBlocks) FreeHeld(block.Memory, block.Room);
  FBlocks.clear();
  FBlockUsed = 0;
  FBlocksTaken = 0;
}

void TFileStream::PackBlocks() noexcept {
  if (FHeld.empty()) {
    FreeBlocks();
    return;
  }
  if (FBlocksTaken - FHeldBytes <= FHeldBytes + kHeldRangeBound) return;
  // The live ranges, one after the other, into one fresh block that holds
  // them exactly (full: the next write starts another block).
  THeldBlock packed{nullptr, std::size_t(FHeldBytes)};
  try {
    FBlocks.reserve(FBlocks.size() + 1);
    packed.Memory = static_cast<char*>(AllocateHeld(packed.Room));
  } catch (const std::bad_alloc&) {
    return;  // out of memory: packing is only a saving, everything stays
  }
  std::size_t used = 0;
  for (auto& [offset, range] : FHeld) {
    range.Bytes = static_cast<char*>(std::memcpy(packed.Memory + used, range.Bytes, range.Size));
    used += range.Size;
  }
  FreeBlocks();
  FBlocks.push_back(packed);
  FBlockUsed = packed.Room;
  FBlocksTaken = FHeldBytes;
}

void TFileStream::HoldSize(std::int64_t newSize) {
  if (newSize < FHeldSize) {
    // Held bytes past the new end go; the file's bytes there read as zeros
    // from here on, and its cut comes first when the held bytes are written.
    auto it = FHeld.lower_bound(newSize);
    for (auto gone = it; gone != FHeld.end(); ++gone) FHeldBytes -= std::int64_t(gone->second.Size);
    FHeld.erase(it, FHeld.end());
    if (!FHeld.empty()) {
      THeldRange& last = std::prev(FHeld.end())->second;
      const std::int64_t keep = newSize - std::prev(FHeld.end())->first;
      if (std::int64_t(last.Size) > keep) {
        FHeldBytes -= std::int64_t(last.Size) - keep;
        last.Size = std::size_t(keep);
      }
    }
    if (newSize < FFileEnd) FHeldCut = FHeldCut < 0 ? newSize : std::min(FHeldCut, newSize);
    PackBlocks();
  }
  FHeldSize = newSize;
}

bool TFileStream::WriteRun(THeldRanges::iterator first, THeldRanges::iterator last) {
  const int fd = FHandle.Get();
  const auto end = std::next(last);
  const std::int64_t from = first->first, to = last->first + std::int64_t(last->second.Size);
  // Written from the block where the bytes lie one after the other there.
  const char* bytes = first->second.Bytes;
  for (auto it = first; it != last; ++it) {
    const auto next = std::next(it);
    if (it->first + std::int64_t(it->second.Size) != next->first ||
        it->second.Bytes + it->second.Size != next->second.Bytes) {
      bytes = nullptr;
      break;
    }
  }
  if (!bytes) {
    if (FRunRoom < std::size_t(to - from)) {
      FRunBuffer.reset();
      FRunBuffer = std::make_unique_for_overwrite<char[]>(std::size_t(to - from));
      FRunRoom = std::size_t(to - from);
    }
    char* const out = FRunBuffer.get();
    // The gaps hold the file's bytes, as they stay: one read from the
    // run's start to the end of its last gap, the ranges copied over it.
    std::int64_t gapsEnd = from;
    for (auto it = std::next(first); it != end; ++it) {
      const auto before = std::prev(it);
      if (before->first + std::int64_t(before->second.Size) < it->first) gapsEnd = it->first;
    }
    if (!ReadAllAt(fd, out, std::size_t(gapsEnd - from), from)) return false;
    for (auto it = first; it != end; ++it)
      std::memcpy(out + (it->first - from), it->second.Bytes, it->second.Size);
    bytes = out;
  }
  // Through the file operations, where tests put a double that fails a write.
  if (!WriteAllAt(fd, bytes, std::size_t(to - from), from)) return false;
  FFileEnd = std::max(FFileEnd, to);
  for (auto it = first; it != end; ++it) FHeldBytes -= std::int64_t(it->second.Size);
  FHeld.erase(first, end);
  return true;
}

bool TFileStream::WriteHeld(bool lastFirst) {
  FLocks->CheckProcess();
  FBeforeAt = -1;
  if (!HoldsChanges()) return true;
  // Noted before: a write that fails part way may have reached the file.
  NoteWritten();
  const int fd = FHandle.Get();
  if (FHeldCut >= 0) {
    if (FHeldCut < FFileEnd && ::ftruncate(fd, FHeldCut) != 0) return false;
    FFileEnd = std::min(FFileEnd, FHeldCut);
    FHeldCut = -1;
  }
  // Two ranges go in one run when they touch, or when the gap between them
  // is narrow and lies within the file, as long as the run stays within
  // the bound (a range alone may pass it).
  const auto joins = [&](THeldRanges::iterator a, THeldRanges::iterator b, std::int64_t runFrom,
                         std::int64_t runTo) {
    const std::int64_t aEnd = a->first + std::int64_t(a->second.Size);
    if (b->first - aEnd > kHeldGapMerged || (b->first > aEnd && b->first > FFileEnd)) return false;
    const std::int64_t from = std::min(runFrom, a->first),
                       to = std::max(runTo, b->first + std::int64_t(b->second.Size));
    return to - from <= kHeldRangeBound;
  };
  bool written = true;
  while (written && !FHeld.empty()) {
    auto first = FHeld.begin(), last = FHeld.begin();
    if (lastFirst) {
      first = last = std::prev(FHeld.end());
      while (first != FHeld.begin()) {
        const auto before = std::prev(first);
        if (!joins(before, first, first->first, last->first + std::int64_t(last->second.Size)))
          break;
        first = before;
      }
    } else {
      for (auto next = std::next(last);
           next != FHeld.end() &&
           joins(last, next, first->first, last->first + std::int64_t(last->second.Size));
           next = std::next(last)) {
        last = next;
      }
    }
    written = WriteRun(first, last);
  }
  if (!written) {
    PackBlocks();
    return false;
  }
  FreeBlocks();
  FRunBuffer.reset();
  FRunRoom = 0;
  if (FHeldSize != FFileEnd) {
    if (::ftruncate(fd, FHeldSize) != 0) return false;
    FFileEnd = FHeldSize;
  }
  return true;
}

void TFileStream::ForgetHeld() noexcept {
  FBeforeAt = -1;
  FHeld.clear();
  FreeBlocks();
  FRunBuffer.reset();
  FRunRoom = 0;
  FHeldBytes = 0;
  FHeldCut = -1;
}

void TFileStream::DropHeld() {
  ForgetHeld();
  if (FHolding) {
    const std::int64_t size = FileSize();
    FFileEnd = FHeldSize = size < 0 ? FFileEnd : size;
  }
}

}  // namespace vex
