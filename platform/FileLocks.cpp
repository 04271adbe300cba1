#include "FileLocks.h"
#include "LockWaitLimit.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"

namespace vex {

namespace file_locks_detail {
constinit std::atomic<std::uint64_t> ForkGeneration{0};
}  // namespace file_locks_detail

namespace {

// The lock bytes (see the table in FileLocks.h).
constexpr off_t kShareLockAt = off_t(1) << 62;
constexpr off_t kUpdateLockAt = kShareLockAt + 1;
constexpr off_t kUpdateWaitAt = kShareLockAt + 2;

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

// True when another open file description (of any process) holds a lock on
// the byte at of fd's file that a lock of the given type would meet.
bool OthersHold(int fd, short type, off_t at) {
  struct flock probe {};
  probe.l_type = type;
  probe.l_whence = SEEK_SET;
  probe.l_start = at;
  probe.l_len = 1;
  probe.l_pid = 0;
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// True when an opener waits for the update lock of fd's file.
bool HasWaiters(int fd) { return OthersHold(fd, F_WRLCK, kUpdateWaitAt); }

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

// The wait limit of this thread's outermost TLockWaitLimit, while one lives.
thread_local int tLimitDepth = 0;
thread_local std::chrono::steady_clock::time_point tLimitDeadline;
std::atomic<int> gLockWaitMs{kUpdateLockWaitMs};
std::atomic<std::int64_t> gLockWaits{0};
std::atomic<int> gLockTurnMs{kUpdateLockTurnMs};

// When a lock request that begins now gives up.
std::chrono::steady_clock::time_point WaitDeadline() {
  if (tLimitDepth > 0) return tLimitDeadline;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs());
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
struct TUpdateLockHolders {
  std::mutex Mutex;
  std::condition_variable Wake;  // the releaser sleeps on it while nothing is held
  std::map<TFileIdentity, TFileLocks*> Holders;
  // The exclusive share-lock holders of this process, by file, with the
  // thread that took each: a shared opener of that thread is refused at
  // once instead of waiting for a holding that waits for it.
  std::multimap<TFileIdentity, std::pair<const TFileLocks*, std::thread::id>> Exclusive;
  // The releaser:
  //   Running   the thread exists (in this process)
  //   Asleep    it waits on Wake until a lock is held
  //   Stopped   the process is ending: locks are let go at once
  bool Running = false, Asleep = false, Stopped = false;
  pthread_t Thread{};
  std::uint64_t Takes = 0;  // numbers of holdings
  // The threads running a statement (inside their outermost TLockWaitLimit):
  // the locks they keep idle are not let go for their idle time.
  std::set<std::thread::id> Busy;
  // The openers of this process waiting for an update lock, by file, in
  // the order they came (equal keys keep their order): only the first of a
  // file asks the kernel for it, so that threads take it in turn.
  std::multimap<TFileIdentity, std::pair<const TFileLocks*, std::thread::id>> Waiters;

  // True when the thread waits for an update lock (it has no turn: two
  // statements that each keep what the other waits for let go at once).
  bool ThreadWaits(std::thread::id thread) const {
    return std::any_of(Waiters.begin(), Waiters.end(),
                       [&](const auto& waiter) { return waiter.second.second == thread; });
  }
  // True when another opener of this process waits for the file's lock.
  bool OthersWait(const TFileIdentity& identity, const TFileLocks* self) const {
    const auto [from, to] = Waiters.equal_range(identity);
    return std::any_of(from, to, [&](const auto& waiter) { return waiter.second.first != self; });
  }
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
                     h.Holders.clear();
                     h.Exclusive.clear();
                     h.Busy.clear();
                     h.Waiters.clear();
                     h.Running = h.Asleep = false;
                     // What was opened before belongs to the parent.
                     file_locks_detail::ForkGeneration.fetch_add(1, std::memory_order_relaxed);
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

TFileLocks::TFileLocks(int fd, const std::string& fileName) : FFd(fd), FFileName(fileName) {
  // Made first: its fork handler counts the forks from here on.
  UpdateLockHolders();
  FForkGeneration = file_locks_detail::ForkGeneration.load(std::memory_order_relaxed);
}

TFileLocks::~TFileLocks() {
  if (!FIdentityKnown) return;
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::lock_guard<std::mutex> guard(holders.Mutex);
  if (FExclusive) {
    const auto [from, to] = holders.Exclusive.equal_range(FIdentity);
    for (auto it = from; it != to; ++it) {
      if (it->second.first == this) {
        holders.Exclusive.erase(it);
        break;
      }
    }
    return;
  }
  // A copy made by fork leaves the lock to the parent, whose lock it is
  // (the open file description is shared).
  if (FLockHeld &&
      FForkGeneration == file_locks_detail::ForkGeneration.load(std::memory_order_relaxed)) {
    DropUpdateLock();
  }
}

void TFileLocks::RaiseOtherProcess() const {
  throw EStreamError(
      Format("Cannot use file \"%s\". It was opened by another process: a table, stream or "
             "connection belongs to the process that opened it",
             FFileName));
}

TLockWaitLimit::TLockWaitLimit() {
  if (tLimitDepth++ == 0) {
    tLimitDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockWaitMs());
    TUpdateLockHolders& holders = UpdateLockHolders();
    std::lock_guard<std::mutex> guard(holders.Mutex);
    holders.Busy.insert(std::this_thread::get_id());
  }
}

TLockWaitLimit::~TLockWaitLimit() {
  if (--tLimitDepth > 0) return;
  // The statement has returned: the idle time of the locks it kept starts now.
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::lock_guard<std::mutex> guard(holders.Mutex);
  const auto self = std::this_thread::get_id();
  holders.Busy.erase(self);
  const std::int64_t now = SteadyNanoseconds();
  for (auto it = holders.Holders.begin(); it != holders.Holders.end();) {
    TFileLocks& locks = *(it++)->second;  // DropUpdateLock erases the entry
    if (!locks.FIdle || locks.FOwner != self) continue;
    // An opener of this process waited for the rest of the statement's turn.
    if (locks.FYield) {
      locks.DropUpdateLock();
      locks.FYielded = true;
    } else {
      locks.FIdleSince = now;
    }
  }
}

int LockWaitMs() { return gLockWaitMs.load(std::memory_order_relaxed); }

void SetLockWaitMs(int ms) { gLockWaitMs.store(ms, std::memory_order_relaxed); }

int LockTurnMs() { return gLockTurnMs.load(std::memory_order_relaxed); }

void SetLockTurnMs(int ms) { gLockTurnMs.store(ms, std::memory_order_relaxed); }

std::int64_t LockWaitsSoFar() { return gLockWaits.load(std::memory_order_relaxed); }

// ---- Share locks ----

void TFileLocks::TakeShareLock(bool exclusive) {
  // An exclusive opener takes the byte for writing, a shared one for
  // reading: either kind refuses the other, shared ones coexist. The kernel
  // grants a write lock only to a descriptor open for writing, a read lock
  // only to one open for reading.
  const int access = ::fcntl(FFd, F_GETFL) & O_ACCMODE;
  if (exclusive ? access == O_RDONLY : access == O_WRONLY) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s use needs %s access", FFileName,
                             exclusive ? "Exclusive" : "Shared", exclusive ? "write" : "read"));
  }
  // Polled, not waited for in the kernel, as the update lock is: the wait
  // must end.
  const auto deadline = WaitDeadline();
  auto pause = std::chrono::microseconds(20);
  bool waited = false;
  TUpdateLockHolders& holders = UpdateLockHolders();
  for (;;) {
    if (LockByte(FFd, exclusive ? F_WRLCK : F_RDLCK, kShareLockAt, false) == 0) break;
    const int error = errno;
    if (error != EAGAIN && error != EACCES) {
      throw EFOpenError(Format("Cannot open file \"%s\". %s", FFileName, SysErrorMessage(error)));
    }
    // An exclusive request is refused at once: the holder is usually a
    // connection that keeps the file for its life. A shared one waits for
    // an exclusive holder (a whole-table statement's few milliseconds),
    // unless that holder is of this thread and would never let go while we
    // wait.
    bool ownThread = false;
    TFileIdentity identity;
    if (!exclusive && IdentityOfDescriptor(FFd, identity)) {
      std::lock_guard<std::mutex> guard(holders.Mutex);
      const auto [from, to] = holders.Exclusive.equal_range(identity);
      for (auto it = from; it != to && !ownThread; ++it) {
        ownThread = it->second.second == std::this_thread::get_id();
      }
    }
    if (exclusive || ownThread || std::chrono::steady_clock::now() >= deadline) {
      throw EFileInUse(
          Format("Cannot open file \"%s\". The file is in use by another connection or process%s",
                 FFileName, exclusive ? "" : ", which holds it exclusively"));
    }
    if (!std::exchange(waited, true)) gLockWaits.fetch_add(1, std::memory_order_relaxed);
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
  FExclusive = exclusive;
  if (!exclusive) return;
  if (!IdentityOfDescriptor(FFd, FIdentity)) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s", FFileName, SysErrorMessage(errno)));
  }
  FIdentityKnown = true;
  std::lock_guard<std::mutex> guard(holders.Mutex);
  holders.Exclusive.emplace(FIdentity, std::make_pair(this, std::this_thread::get_id()));
}

bool TFileLocks::SoleOpener() const {
  // Any other holder, reading or writing, meets a write lock; this
  // description's own lock meets none of its own.
  return !OthersHold(FFd, F_WRLCK, kShareLockAt);
}

// ---- The update lock ----

bool TFileLocks::LockUpdatesToRead() { return Lock(true); }

bool TFileLocks::Lock(bool toRead) {
  // An exclusive holder is the file's only opener: it needs no update lock.
  if (FExclusive) return true;
  CheckProcess();
  if (FUpdateLocks++ > 0) return true;
  bool taken = false;
  try {
    taken = ResumeKeptLock() || TakeUpdateLock(toRead);
  } catch (...) {
    --FUpdateLocks;
    throw;
  }
  if (!taken) --FUpdateLocks;
  return taken;
}

std::uint64_t TFileLocks::KeptTake() const {
  if (FExclusive || !FIdentityKnown) return 0;
  return FKeptTake.load(std::memory_order_acquire);
}

bool TFileLocks::ResumeKeptLock() {
  if (!FIdentityKnown) return false;
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::lock_guard<std::mutex> guard(holders.Mutex);
  if (!FLockHeld) return false;
  FIdle = false;
  FOwner = std::this_thread::get_id();
  return true;
}

bool TFileLocks::TakeUpdateLock(bool toRead) {
  if (!FIdentityKnown) {
    if (!IdentityOfDescriptor(FFd, FIdentity)) {
      throw EStreamError(Format("Cannot lock file \"%s\". %s", FFileName, SysErrorMessage(errno)));
    }
    FIdentityKnown = true;
  }
  const TFileIdentity& identity = FIdentity;
  TUpdateLockHolders& holders = UpdateLockHolders();
  const std::thread::id self = std::this_thread::get_id();
  // Another opener of this process holds it: kept idle, it is let go now,
  // unless another thread's statement's turn runs; in use by this thread (through a
  // transaction), it never will be while we wait; in use by another thread,
  // it is let go when that use ends, or when its turn ends. Checked again
  // while polling: the holder may go idle, or its turn end, meanwhile.
  enum class TFound { Nobody, Here, OwnThread };
  auto askHolder = [&] {
    std::lock_guard<std::mutex> guard(holders.Mutex);
    const auto held = holders.Holders.find(identity);
    if (held == holders.Holders.end()) return TFound::Nobody;
    TFileLocks& holder = *held->second;
    // A holding this thread keeps idle is never waited for: it could not end.
    if (holder.FIdle && (holder.FOwner == self || !holder.InTurn(SteadyNanoseconds()))) {
      holder.DropUpdateLock();
      return TFound::Nobody;
    }
    if (!holder.FIdle && holder.FOwner == self) {
      if (toRead) return TFound::OwnThread;
      throw EStreamError(
          Format("Cannot lock file \"%s\". The file is in use by another connection of this "
                 "thread, which holds it for a transaction",
                 FFileName));
    }
    holder.FYield = true;
    return TFound::Here;
  };
  if (askHolder() == TFound::OwnThread) return false;
  // After letting go for a waiter, leave it the time to come in.
  if (FYielded) {
    FYielded = false;
    const auto until = std::chrono::steady_clock::now() + kYieldWait;
    while (HasWaiters(FFd) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // The openers of this process that wait take it in the order they came:
  // this one asks the kernel only while it is the first of them (or the
  // only one), and joins them at its first refusal.
  struct TQueued {
    TUpdateLockHolders& Holders;
    const TFileLocks* Self;
    bool In = false;
    // Joins the waiters of the file (the mutex held).
    void Join(const TFileIdentity& identity) {
      if (!In) Holders.Waiters.emplace(identity, std::make_pair(Self, std::this_thread::get_id()));
      In = true;
    }
    // Leaves them (the mutex held).
    void Leave(const TFileIdentity& identity) {
      if (!std::exchange(In, false)) return;
      const auto [from, to] = Holders.Waiters.equal_range(identity);
      for (auto it = from; it != to; ++it) {
        if (it->second.first == Self) {
          Holders.Waiters.erase(it);
          return;
        }
      }
    }
  } queued{holders, this};
  struct TLeave {
    TQueued& Queued;
    const TFileIdentity& Identity;
    ~TLeave() {
      if (!Queued.In) return;
      std::lock_guard<std::mutex> guard(Queued.Holders.Mutex);
      Queued.Leave(Identity);
    }
  } leave{queued, identity};
  auto firstInLine = [&] {
    std::lock_guard<std::mutex> guard(holders.Mutex);
    if (holders.Waiters.find(identity) == holders.Waiters.end()) return true;
    queued.Join(identity);
    // The first of equal keys is the one that came first.
    return holders.Waiters.lower_bound(identity)->second.first == this;
  };
  // Polled, not waited for in the kernel: the wait must end (an opener
  // holding the lock through a transaction may be waiting for one of ours),
  // and other holders keep it for one short change at a time.
  const auto deadline = WaitDeadline();
  auto pause = std::chrono::microseconds(20);
  std::unique_ptr<TWaiterMark> waiting;
  bool counted = false;
  for (;;) {
    if (firstInLine()) {
      if (LockByte(FFd, F_WRLCK, kUpdateLockAt, false) == 0) break;
      const int error = errno;
      if (error != EAGAIN && error != EACCES) {
        throw EStreamError(
            Format("Cannot lock file \"%s\". %s", FFileName, SysErrorMessage(error)));
      }
      std::lock_guard<std::mutex> guard(holders.Mutex);
      queued.Join(identity);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw EStreamError(
          Format("Cannot lock file \"%s\". The file is in use by another connection or process",
                 FFileName));
    }
    if (!std::exchange(counted, true)) gLockWaits.fetch_add(1, std::memory_order_relaxed);
    // A holder of this process learns of the wait from FYield; the waiter
    // mark is for a holder of another process, whose releaser lets go for
    // it by that process's rules.
    const TFound found = askHolder();
    if (found == TFound::OwnThread) return false;
    if (found == TFound::Here) {
      waiting.reset();
    } else if (!waiting) {
      waiting = std::make_unique<TWaiterMark>(FFd);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> guard(holders.Mutex);
  queued.Leave(identity);
  holders.Holders[identity] = this;
  FLockHeld = true;
  FIdle = false;
  FYield = false;
  FOwner = self;
  FTurnEnds = SteadyNanoseconds() + std::int64_t(LockTurnMs()) * 1000000;
  FTake = ++holders.Takes;
  FKeptTake.store(FTake, std::memory_order_release);
  if (holders.Asleep) {
    holders.Asleep = false;
    holders.Wake.notify_one();
  }
  return true;
}

void TFileLocks::Unlock() {
  if (FExclusive || FUpdateLocks <= 0) return;
  TUpdateLockHolders& holders = UpdateLockHolders();
  // In a child made by fork the holding is the parent's: it stays.
  if (FForkGeneration != file_locks_detail::ForkGeneration.load(std::memory_order_relaxed)) return;
  if (--FUpdateLocks > 0) return;
  std::lock_guard<std::mutex> guard(holders.Mutex);
  if (!FLockHeld) return;
  // An opener waits: let go now, or at the statement's end while its turn
  // runs (~TLockWaitLimit).
  if (FYield && !InTurn(SteadyNanoseconds())) {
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
  // Inside a statement the idle time starts at its end (~TLockWaitLimit).
  if (tLimitDepth == 0) FIdleSince = SteadyNanoseconds();
}

bool TFileLocks::InTurn(std::int64_t now) const {
  const TUpdateLockHolders& holders = UpdateLockHolders();
  return now < FTurnEnds && holders.Busy.contains(FOwner) && !holders.ThreadWaits(FOwner);
}

void TFileLocks::DropUpdateLock() {
  TUpdateLockHolders& holders = UpdateLockHolders();
  const auto held = holders.Holders.find(FIdentity);
  if (held != holders.Holders.end() && held->second == this) holders.Holders.erase(held);
  FLockHeld = false;
  FKeptTake.store(0, std::memory_order_release);
  FIdle = false;
  FYield = false;
  // Closing the descriptor drops the lock too; a failed release changes nothing here.
  LockByte(FFd, F_UNLCK, kUpdateLockAt, false);
}

void TFileLocks::RunReleaser() {
  TUpdateLockHolders& holders = UpdateLockHolders();
  std::unique_lock<std::mutex> guard(holders.Mutex);
  const std::int64_t idleLimit = std::int64_t(kUpdateLockIdleMs) * 1000000;
  while (!holders.Stopped) {
    if (holders.Holders.empty()) {
      holders.Asleep = true;
      holders.Wake.wait(guard, [&] { return holders.Stopped || !holders.Asleep; });
      continue;
    }
    holders.Wake.wait_for(guard, kReleaserTick);
    const std::int64_t now = SteadyNanoseconds();
    for (auto it = holders.Holders.begin(); it != holders.Holders.end();) {
      TFileLocks& locks = *(it++)->second;  // DropUpdateLock erases the entry
      if (locks.FIdle && now - locks.FIdleSince >= idleLimit &&
          !holders.Busy.contains(locks.FOwner)) {
        locks.DropUpdateLock();
      } else if (HasWaiters(locks.FFd)) {
        if (locks.FIdle) {
          locks.DropUpdateLock();
        } else {
          locks.FYield = true;
        }
      }
    }
  }
  // The process ends: nothing kept stays held.
  for (auto it = holders.Holders.begin(); it != holders.Holders.end();) {
    TFileLocks& locks = *(it++)->second;
    if (locks.FIdle) locks.DropUpdateLock();
  }
}

}  // namespace vex
