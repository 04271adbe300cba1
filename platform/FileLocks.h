// FileLocks: the protocol by which openers of one file (threads of this
// process and other processes alike) share it. A TFileStream owns one
// TFileLocks for its descriptor; the table layer drives it.
//
// Every lock is an open-file-description lock (fcntl F_OFD_*) on one byte far
// past the end of any file this program writes (and past the 32-bit offsets
// other dBase programs lock records at), so the locks never cover data bytes
// and never meet another program's record locks. Closing the descriptor lets
// go of all of them. The bytes, from offset 2^62:
//
//   byte  name          lock    held by
//   +0    share lock    read    each shared opener, for the life of its stream
//                       write   the one exclusive opener, for the life of its stream
//   +1    update lock   write   the one opener that changes shared state
//   +2    waiter mark   read    each opener waiting for the update lock
//
// Who may hold what while doing what:
//   - An exclusive opener is the file's only opener: it takes no other lock.
//     A request for the exclusive share lock is refused at once while
//     another opener holds the share lock (its holding usually lasts as long
//     as that opener's connection).
//   - A request for the shared share lock that meets an exclusive holder (a
//     whole-table statement's few milliseconds, or a connection in Exclusive
//     mode) polls for it, as for the update lock, and gives up after
//     kUpdateLockWaitMs. An exclusive holder of this process in the
//     requesting thread refuses it at once (waiting could never end): this
//     process lists its exclusive holders by file and thread.
//   - A lock belongs to the file the descriptor opened, which another
//     opener may have renamed a new file over between the open and the
//     lock: a holder of a table file checks, after its lock, that the path
//     still names the file it locked (HoldTableFile in the table layer).
//   - A shared opener changes shared state (appends a record and the
//     header's record count, allocates memo blocks, changes index pages and
//     the index file's page count, edits or deletes a record) only while it
//     holds the update lock; two edits of one record are last-writer-wins (no
//     record locks). A transaction holds the update lock from its first
//     change to its commit or rollback. A search through index pages runs
//     under the update lock too (LockUpdatesToRead), so that it never meets a
//     change halfway; so is every record read, and records read ahead serve
//     only while the holding they were read under lasts (a reader never
//     meets another opener's transaction halfway).
//   - The update lock is held only by the opener that took it. Another opener
//     of this process does not wait in the kernel for it: an idle holding of
//     this process is let go for it (within a statement's turn, at the
//     statement's end: below), one in use by its own thread refuses it
//     at once (waiting could never end), and one in use by another thread
//     lets go when that use ends. An opener of another process polls for it,
//     holding the waiter mark meanwhile, and gives up after kUpdateLockWaitMs.
//   - Threads of this process take turns as processes do. A statement (a
//     thread inside a TLockWaitLimit) that takes the lock has a turn of
//     LockTurnMs() (kUpdateLockTurnMs) from the take: while it runs, an opener of another
//     thread that wants the lock asks for it (FYield) and the statement lets
//     go at its end, or at the end of the use running when its turn ends,
//     not between two of its uses (a scan reads block after block, each
//     under a use of its own: taken away between them, it would wait again
//     for every block, behind a writer that holds the lock for a whole
//     statement). A statement whose thread waits for an update lock itself
//     has no turn (two statements that each keep what the other wants let
//     go at once). Waiting openers of this process ask the kernel for the
//     lock one at a time, in the order they came, and take the waiter mark
//     only while no opener of this process holds it: the mark speaks to
//     holders of other processes, whose releasers let go by the rules above.
//   - The last UnlockUpdates may keep the lock idle for kUpdateLockIdleMs so
//     that a run of changes takes it once; it is let go when the time runs
//     out, at once for an opener of this process (at the statement's end
//     within a statement's turn, above), within a releaser tick when
//     the waiter mark shows an opener of another process, and on close.
//     While the thread that keeps it runs a statement (inside a
//     TLockWaitLimit, LockWaitLimit.h) its time does not run: a statement
//     that works on one table for long (building a local index of it, say)
//     keeps its holdings of the others, so what it knew of them under those
//     holdings stays good. Its idle time starts when the statement returns;
//     an opener that wants it meanwhile gets it as above.
//
// What a holder must read again after a break: shared state another opener
// may have changed is known only under one holding (UpdateLockTake names
// it). When the take number differs from the one under which a holder last
// read or wrote the shared state, that holder reads the header's record
// count and field descriptors, the memo file's end, and the index file's
// header (page count, tag roots) and pages again before it changes anything
// or searches the index. The same holds between two statements: what one
// statement knew of the table is not trusted by the next.
//
// A transaction's rollback journal is tied to the update lock: its writer
// creates the journal only while it holds the lock and removes it before it
// lets go, so an opener that takes the lock and finds a journal knows its
// writer is gone and puts it back before anything else (the table layer's
// rules: DBF/Source/DBFJournal.h).
//
// A lock belongs to the process that opened the descriptor: open file
// descriptions are shared across fork, so a child would take the parent's
// locks as its own. Every use in a process other than the opener's raises
// EStreamError (see CheckProcess).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "FileOps.h"

namespace vex {

// How long LockUpdates waits for another holder of the update lock.
constexpr int kUpdateLockWaitMs = 5000;
// How long an update lock is kept after its last use before the releaser
// lets go of it: long enough that the statements of a loop (microseconds
// apart) share one holding, short enough that another opener that comes
// when the holder has gone quiet waits about as long as one of its own
// poll pauses.
constexpr int kUpdateLockIdleMs = 10;
// How long a statement that took the update lock keeps it against openers of
// other threads of this process that want it: long enough for a scan to go
// on between its reads, short enough that a writer waiting for a long scan
// gets its turn long before its own wait runs out.
constexpr int kUpdateLockTurnMs = 50;
// The turn in milliseconds (process-wide), and a change of it (tests: a turn
// that never runs out, or none).
int LockTurnMs();
void SetLockTurnMs(int ms);

namespace file_locks_detail {
// The forks between the process that started and this one (0 in it):
// counted by this unit's fork handler in each new child, read by every check
// of an opener's process.
extern std::atomic<std::uint64_t> ForkGeneration;
}  // namespace file_locks_detail

class TFileLocks {
 public:
  // The locks of the open descriptor fd of the file fileName (named in errors).
  TFileLocks(int fd, const std::string& fileName);
  // Lets go of the update lock if held; the descriptor is still open.
  ~TFileLocks();
  TFileLocks(const TFileLocks&) = delete;
  TFileLocks& operator=(const TFileLocks&) = delete;

  // Raises EStreamError naming the file when this process is not the one
  // that opened it (a child made by fork after the open). Every lock call
  // checks it; UnlockUpdates in such a child does nothing (the holding is
  // the parent's), so that a scope's end never raises.
  void CheckProcess() const {
    if (FForkGeneration != file_locks_detail::ForkGeneration.load(std::memory_order_relaxed)) {
      RaiseOtherProcess();
    }
  }

  // ---- Share locks ----
  // Holds the share lock: exclusive refuses every other holder, shared ones
  // coexist. A shared request waits for an exclusive holder as the rules
  // above say; a refused opener gets EFileInUse (an EFOpenError) naming the
  // file. An exclusive holder needs a descriptor open for writing, a shared
  // one a descriptor open for reading.
  void TakeShareLock(bool exclusive);
  bool Exclusive() const { return FExclusive; }
  // True when no other opener, of this process or another, holds the share
  // lock besides this one. Asked of the kernel (F_OFD_GETLK) without taking
  // a lock, so it never refuses an opener that comes meanwhile; the answer
  // holds for the moment it is given, and an exclusive holder's for as long
  // as it holds the lock.
  bool SoleOpener() const;

  // ---- The update lock ----
  // Taken around a change of shared state. It waits while another opener in
  // another thread or process holds it, up to kUpdateLockWaitMs; then it
  // raises EStreamError naming the file and saying it is in use: an opener
  // that holds it through a transaction may itself be waiting for this one.
  // Held by another stream of this thread, it is refused at once. Calls
  // nest. An exclusive holder has no one to wait for: no lock. An opener
  // that waits is let in before the holder takes the lock again.
  void LockUpdates() {
    // Inside a use of this opener (a change of each row inside a
    // transaction), a call only counts.
    if (FUpdateLocks > 0) {
      CheckProcess();
      ++FUpdateLocks;
      return;
    }
    Lock(false);
  }
  // For a reader that must not meet another opener's change halfway (a
  // search through index pages): takes the lock as LockUpdates does and
  // returns true, or returns false at once, holding nothing, when another
  // opener of this thread holds it in use (a transaction): that holder
  // changes nothing while this thread reads. True calls end with UnlockUpdates.
  bool LockUpdatesToRead();
  void UnlockUpdates() {
    if (FUpdateLocks > 1 &&
        FForkGeneration == file_locks_detail::ForkGeneration.load(std::memory_order_relaxed)) {
      --FUpdateLocks;
      return;
    }
    Unlock();
  }
  // Between LockUpdates and UnlockUpdates: a number that stays the same as
  // long as this opener holds the lock without a break, and differs from
  // every number of any other holding (of any opener of this process). A
  // caller that knew the shared state under one number knows that no other
  // opener changed it while the number is still the same.
  std::uint64_t UpdateLockTake() const { return FTake; }
  // Outside LockUpdates too: the number of the holding this opener still
  // keeps (in use or kept idle), 0 when it holds none. Equal numbers at two
  // moments mean the lock was held without a break in between.
  std::uint64_t HeldTake() const {
    // In use by this thread (a LockUpdates not undone yet), the holding
    // lasts: nobody else lets go of a holding in use, so the owner reads it
    // without the holder list (a record read from the read cache asks this
    // each time). An exclusive holder never counts a LockUpdates.
    if (FUpdateLocks > 0) return FLockHeld ? FTake : 0;
    return KeptTake();
  }

 private:
  // Takes the update lock byte, waiting as LockUpdates says. Met in use by
  // another opener of this thread, it raises, or returns false for a reader.
  bool TakeUpdateLock(bool toRead);
  // LockUpdates (toRead false) or LockUpdatesToRead.
  bool Lock(bool toRead);
  // Takes the lock this opener keeps idle back into use; false when it
  // holds none.
  bool ResumeKeptLock();
  [[noreturn]] void RaiseOtherProcess() const;
  // UnlockUpdates of the outermost call (or in another process).
  void Unlock();
  // HeldTake outside a use of the lock (FKeptTake).
  std::uint64_t KeptTake() const;
  // True while the holding's statement turn runs (the holder list's mutex held).
  bool InTurn(std::int64_t now) const;
  // Lets go of the lock (the holder list's mutex held).
  void DropUpdateLock();
  // The releaser thread's work: lets go of locks kept idle too long or
  // wanted by an opener of another process.
  static void RunReleaser();
  // A statement's end restarts the idle time of its thread's kept locks.
  friend class TLockWaitLimit;

  int FFd;
  std::string FFileName;
  std::uint64_t FForkGeneration = 0;  // the process's fork generation at the open
  bool FExclusive = false;            // holds the share lock for writing

  int FUpdateLocks = 0;  // depth of LockUpdates calls
  // The file's identity (device, inode), known from the first LockUpdates
  // or the exclusive share lock: the holders of this process are listed by it.
  TFileIdentity FIdentity;
  bool FIdentityKnown = false;
  // The kernel lock, shared with the releaser thread and other openers of
  // this process (guarded by the holder list's mutex; while the lock is in
  // use, only its owner's thread changes them, and reads them unguarded):
  //   FLockHeld  FIdle
  //   false      -      no lock; LockUpdates takes it from the kernel
  //   true       false  in use (FUpdateLocks > 0) by the thread FOwner
  //   true       true   kept idle since FIdleSince; LockUpdates resumes it,
  //                     the releaser or another opener may drop it
  // FYield: an opener waits; the last UnlockUpdates lets go at once, or,
  // within its statement's turn, the statement's end does (TLockWaitLimit).
  bool FLockHeld = false;
  bool FIdle = false;
  bool FYield = false;
  std::int64_t FIdleSince = 0;  // steady clock, nanoseconds
  std::int64_t FTurnEnds = 0;   // the take's time and LockTurnMs()
  std::thread::id FOwner;
  // FLockHeld ? FTake : 0, written with them under the holder list's
  // mutex and read without it: a record read from the read cache asks it
  // each time, and a reader that takes the mutex learns no more (the
  // holding may be let go right after either way).
  std::atomic<std::uint64_t> FKeptTake{0};
  // Owner's thread only (under the mutex also ~TLockWaitLimit's, the owner's):
  std::uint64_t FTake = 0;  // number of the current holding
  bool FYielded = false;    // the last holding ended for a waiter
};

// Holds a file's update lock for one scope.
class TFileUpdateLock {
 public:
  explicit TFileUpdateLock(TFileLocks& locks) : FLocks(locks) { FLocks.LockUpdates(); }
  ~TFileUpdateLock() { FLocks.UnlockUpdates(); }
  TFileUpdateLock(const TFileUpdateLock&) = delete;
  TFileUpdateLock& operator=(const TFileUpdateLock&) = delete;

 private:
  TFileLocks& FLocks;
};

}  // namespace vex
