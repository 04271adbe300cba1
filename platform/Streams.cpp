#include "Streams.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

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

// The locks lie far past the end of any file this program writes (and past
// the 32-bit offsets other dBase programs lock records at), so they never
// cover data bytes and never meet another program's record locks.
constexpr off_t kShareLockAt = off_t(1) << 62;
constexpr off_t kUpdateLockAt = kShareLockAt + 1;

// F_OFD_SETLK (wait false) or F_OFD_SETLKW on one byte; the fcntl result.
int LockByte(int fd, short type, off_t at, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  lock.l_pid = 0;  // required 0 for open-file-description locks
  int result;
  do {
    result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A waiter for the update lock holds a read lock on this byte while it polls:
// the holder's releaser sees it (F_OFD_GETLK) and lets go of a kept lock.
constexpr off_t kUpdateWaitAt = kUpdateLockAt + 1;

// True when another open file description (of any process) holds a lock on
// the waiter byte of fd's file.
bool HasWaiters(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kUpdateWaitAt;
  probe.l_len = 1;
  probe.l_pid = 0;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// Marks the opener as a waiter for its scope (best effort: without the mark
// the holder lets go only when its idle time runs out).
class TWaiterMark {
 public:
  explicit TWaiterMark(int fd) : FFd(fd) {
    FHeld = LockByte(fd, F_RDLCK, kUpdateWaitAt, false) == 0;
  }
  ~TWaiterMark() {
    if (FHeld) LockByte(FFd, F_UNLCK, kUpdateWaitAt, false);
  }
  TWaiterMark(const TWaiterMark&) = delete;
  TWaiterMark& operator=(const TWaiterMark&) = delete;

 private:
  int FFd;
  bool FHeld;
};

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How often the releaser looks at the kept locks and for waiters.
constexpr auto kReleaserTick = std::chrono::milliseconds(2);
// How long a holder that let go for a waiter leaves it to come in (a waiter
// polls at most 5 ms apart) before it competes for the lock again.
constexpr auto kYieldWait = std::chrono::milliseconds(20);

// The update locks this process holds, by file (one holder per file: the
// kernel lock admits no second), and the releaser thread that lets go of
// the kept ones. Made once and never destroyed, so that a stream closed by
// another static object's destructor still finds it.
using TFileIdentity = std::pair<std::uint64_t, std::uint64_t>;
struct TUpdateLockHolders {
  std::mutex Mutex;
  std::condition_variable Wake;  // the releaser sleeps on it while nothing is held
  std::map<TFileIdentity, TFileStream*> Streams;
  // The releaser:
  //   Running   the thread exists (in this process)
  //   Asleep    it waits on Wake until a lock is held
  //   Stopped   the process is ending: locks are let go at once
  bool Running = false, Asleep = false, Stopped = false;
  pthread_t Thread{};
  // Counts forks in the child: a stream copied by fork holds no lock.
  std::uint64_t ForkGeneration = 0;
  std::uint64_t Takes = 0;  // numbers of holdings
};

TUpdateLockHolders& UpdateLockHolders() {
  static TUpdateLockHolders* holders = [] {
    auto* made = new TUpdateLockHolders;
    // A forked child's thread has the forking thread's id but holds none of
    // the parent's locks (its new openers wait for them) and has no releaser
    // thread: it starts with an empty list, taken whole, not halfway through
    // a change, and a new condition variable (the old one may count the
    // parent's waiting releaser).
    pthread_atfork([] { UpdateLockHolders().Mutex.lock(); },
                   [] { UpdateLockHolders().Mutex.unlock(); },
                   [] {
                     TUpdateLockHolders& h = UpdateLockHolders();
                     h.Streams.clear();
                     h.Running = h.Asleep = false;
                     ++h.ForkGeneration;
                     new (&h.Wake) std::condition_variable();
                     h.Mutex.unlock();
                   });
    return made;
  }();
  return *holders;
}

// Stops the releaser when the process ends, letting go of every kept lock;
// constructed when the releaser starts, so it is destroyed before whatever
// static object was made earlier closes its streams.
struct TReleaserStop {
  ~TReleaserStop() {
    TUpdateLockHolders& h = UpdateLockHolders();
    pthread_t thread{};
    bool join = false;
    {
      std::lock_guard<std::mutex> guard(h.Mutex);
      h.Stopped = true;
      join = h.Running;
      thread = h.Thread;
      h.Running = false;
      h.Wake.notify_all();
    }
    if (join) pthread_join(thread, nullptr);
  }
};

}  // namespace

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
    TakeShareLock(mode);
    if (locked && ::ftruncate(fd, 0) != 0)
      throw EFCreateError(
          Format("Cannot create file \"%s\". %s", fileName, SysErrorMessage(errno)));
  } else {
    int access = mode & 0x3;
    int flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    int fd = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
      throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, SysErrorMessage(errno)));
    FHandle = TFileHandle(fd);
    TakeShareLock(mode);
  }
}

TFileStream::~TFileStream() {
  if (FHead) ::munmap(FHead, FHeadSize);
  if (FExclusive || !FIdentityKnown) return;
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::lock_guard<std::mutex> guard(holders.Mutex);
  // A copy made by fork leaves the lock to the parent, whose lock it is
  // (the open file description is shared).
  if (FLockHeld && FForkGeneration == holders.ForkGeneration) DropUpdateLock();
}

void TFileStream::TakeShareLock(std::uint16_t mode) {
  const std::uint16_t share = mode & 0xF0;
  if (share == fmShareCompat) return;
  // An exclusive opener takes the byte for writing, a shared one for
  // reading: either kind refuses the other, shared ones coexist. The kernel
  // grants a write lock only to a descriptor open for writing, a read lock
  // only to one open for reading.
  const int access = (mode & fmCreate) == fmCreate ? fmOpenReadWrite : (mode & 0x3);
  const bool exclusive = share == fmShareExclusive;
  if (exclusive ? access == fmOpenRead : access == fmOpenWrite) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s use needs %s access", FFileName,
                             exclusive ? "Exclusive" : "Shared", exclusive ? "write" : "read"));
  }
  if (LockByte(FHandle.Get(), exclusive ? F_WRLCK : F_RDLCK, kShareLockAt, false) == 0) {
    FExclusive = exclusive;
    return;
  }
  const int error = errno;
  if (error == EAGAIN || error == EACCES) {
    throw EFOpenError(
        Format("Cannot open file \"%s\". The file is in use by another connection or process%s",
               FFileName, share == fmShareExclusive ? "" : ", which holds it exclusively"));
  }
  throw EFOpenError(Format("Cannot open file \"%s\". %s", FFileName, SysErrorMessage(error)));
}

void TFileStream::LockUpdates() {
  // An exclusive holder is the file's only opener: it needs no update lock.
  if (FExclusive || FUpdateLocks++ > 0) return;
  try {
    if (!ResumeKeptLock()) TakeUpdateLock();
  } catch (...) {
    --FUpdateLocks;
    throw;
  }
}

bool TFileStream::ResumeKeptLock() {
  if (!FIdentityKnown) return false;
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::lock_guard<std::mutex> guard(holders.Mutex);
  if (!FLockHeld || FForkGeneration != holders.ForkGeneration) return false;
  FIdle = false;
  FOwner = std::this_thread::get_id();
  return true;
}

void TFileStream::TakeUpdateLock() {
  if (!FIdentityKnown) {
    struct stat status {};
    if (::fstat(FHandle.Get(), &status) != 0) {
      throw EStreamError(Format("Cannot lock file \"%s\". %s", FFileName, SysErrorMessage(errno)));
    }
    FDevice = std::uint64_t(status.st_dev);
    FInode = std::uint64_t(status.st_ino);
    FIdentityKnown = true;
  }
  const TFileIdentity identity{FDevice, FInode};
  TUpdateLockHolders& holders = UpdateLockHolders();
  // Another stream of this process holds it: kept idle, it is let go now;
  // in use by this thread (through a transaction), it never will be while
  // we wait; in use by another thread, it is let go when that use ends.
  // Checked again while polling: the holder may go idle meanwhile.
  auto askHolder = [&] {
    std::lock_guard<std::mutex> guard(holders.Mutex);
    FLockHeld = false;  // held only by a copy made by fork: the parent's
    const auto held = holders.Streams.find(identity);
    if (held == holders.Streams.end()) return;
    TFileStream& holder = *held->second;
    if (holder.FIdle) {
      holder.DropUpdateLock();
    } else if (holder.FOwner == std::this_thread::get_id()) {
      throw EStreamError(
          Format("Cannot lock file \"%s\". The file is in use by another connection of this "
                 "thread, which holds it for a transaction",
                 FFileName));
    } else {
      holder.FYield = true;
    }
  };
  askHolder();
  // After letting go for a waiter, leave it the time to come in.
  if (FYielded) {
    FYielded = false;
    const auto until = std::chrono::steady_clock::now() + kYieldWait;
    while (HasWaiters(FHandle.Get()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Polled, not waited for in the kernel: the wait must end (an opener
  // holding the lock through a transaction may be waiting for one of ours),
  // and other holders keep it for one short change at a time.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kUpdateLockWaitMs);
  auto pause = std::chrono::microseconds(20);
  std::unique_ptr<TWaiterMark> waiting;
  while (LockByte(FHandle.Get(), F_WRLCK, kUpdateLockAt, false) != 0) {
    const int error = errno;
    if (error != EAGAIN && error != EACCES) {
      throw EStreamError(Format("Cannot lock file \"%s\". %s", FFileName, SysErrorMessage(error)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw EStreamError(
          Format("Cannot lock file \"%s\". The file is in use by another connection or process",
                 FFileName));
    }
    if (!waiting) waiting = std::make_unique<TWaiterMark>(FHandle.Get());
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    askHolder();
  }
  std::lock_guard<std::mutex> guard(holders.Mutex);
  holders.Streams[identity] = this;
  FLockHeld = true;
  FIdle = false;
  FYield = false;
  FOwner = std::this_thread::get_id();
  FForkGeneration = holders.ForkGeneration;
  FTake = ++holders.Takes;
  if (holders.Asleep) {
    holders.Asleep = false;
    holders.Wake.notify_one();
  }
}

void TFileStream::UnlockUpdates() {
  if (FExclusive || FUpdateLocks <= 0 || --FUpdateLocks > 0) return;
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::lock_guard<std::mutex> guard(holders.Mutex);
  if (!FLockHeld) return;
  if (FYield) {
    DropUpdateLock();
    FYielded = true;
    return;
  }
  if (!holders.Running && !holders.Stopped) {
    // Started on first need; stopped when the process ends.
    static TReleaserStop stop;
    holders.Running = pthread_create(
                          &holders.Thread, nullptr,
                          [](void*) -> void* {
                            RunReleaser();
                            return nullptr;
                          },
                          nullptr) == 0;
  }
  if (!holders.Running) {
    // No releaser (the process is ending, or no thread could be made).
    DropUpdateLock();
    return;
  }
  FIdle = true;
  FIdleSince = SteadyNanoseconds();
}

void TFileStream::DropUpdateLock() {
  TUpdateLockHolders& holders = UpdateLockHolders();
  const auto held = holders.Streams.find({FDevice, FInode});
  if (held != holders.Streams.end() && held->second == this) holders.Streams.erase(held);
  FLockHeld = false;
  FIdle = false;
  FYield = false;
  // Closing the descriptor drops the lock too; a failed release changes nothing here.
  LockByte(FHandle.Get(), F_UNLCK, kUpdateLockAt, false);
}

void TFileStream::RunReleaser() {
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::unique_lock<std::mutex> guard(holders.Mutex);
  const std::int64_t idleLimit = std::int64_t(kUpdateLockIdleMs) * 1000000;
  while (!holders.Stopped) {
    if (holders.Streams.empty()) {
      holders.Asleep = true;
      holders.Wake.wait(guard, [&] { return holders.Stopped || !holders.Asleep; });
      continue;
    }
    holders.Wake.wait_for(guard, kReleaserTick);
    const std::int64_t now = SteadyNanoseconds();
    for (auto it = holders.Streams.begin(); it != holders.Streams.end();) {
      TFileStream& stream = *(it++)->second;  // DropUpdateLock erases the entry
      if (stream.FIdle && now - stream.FIdleSince >= idleLimit) {
        stream.DropUpdateLock();
      } else if (HasWaiters(stream.FHandle.Get())) {
        if (stream.FIdle) {
          stream.DropUpdateLock();
        } else {
          stream.FYield = true;
        }
      }
    }
  }
  // The process ends: nothing kept stays held.
  for (auto it = holders.Streams.begin(); it != holders.Streams.end();) {
    TFileStream& stream = *(it++)->second;
    if (stream.FIdle) stream.DropUpdateLock();
  }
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
  // A test's file operations see every write.
  if (FHeadRefused || &FileOps() != &PosixFileOps() || offset < 0) return false;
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
  std::memcpy(FHead + offset, bytes, count);
  return true;
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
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
  std::int32_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    // Through the file operations, where tests put a double that fails a write.
    const int64_t n = FileOps().Write(FHandle.Get(), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(FHandle.Get(), offset, whence);
}

void TFileStream::SetSize(std::int64_t newSize) {
  if (::ftruncate(FHandle.Get(), newSize) != 0) RaiseLastOSError();
  if (Position() > newSize) SetPosition(newSize);
}

}  // namespace vex
