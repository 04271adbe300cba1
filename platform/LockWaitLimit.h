// LockWaitLimit: one wait limit for everything a scope of one thread waits
// for through FileLocks (the update lock, and the share lock an exclusive
// holder keeps).
//
// A lock request alone gives up LockWaitMs() (kUpdateLockWaitMs of
// FileLocks.h unless a test shortened it) after it began. While a
// TLockWaitLimit lives in a thread, every request of that thread gives up
// that long after the outermost limit began instead: a statement that asks
// for the update lock of several tables, or for one table more than once,
// waits that long in all, not that long each; a request that comes after
// the limit has run out gives up at its first refusal, without waiting.
// Scopes nest; the outermost one counts. The limit belongs to its thread:
// other threads' requests keep their own.
//
// Every road of a statement (an ExecSQL, a dataset's open with its prepare,
// execution and first fetch, a post) waits within one such limit.
//
// The outermost limit also marks the statement's run: the update locks its
// thread keeps idle are not let go for their idle time while it lives (only
// for an opener that wants them), and their idle time starts at its end.
// An opener of another thread that wants one within the statement's turn
// (FileLocks.h) gets it at that end.
#pragma once

#include <cstdint>

namespace vex {

class TLockWaitLimit {
 public:
  TLockWaitLimit();
  ~TLockWaitLimit();
  TLockWaitLimit(const TLockWaitLimit&) = delete;
  TLockWaitLimit& operator=(const TLockWaitLimit&) = delete;
};

// The wait limit in milliseconds (process-wide).
int LockWaitMs();
// Shortens or restores the limit (tests: a refusal that waits less).
void SetLockWaitMs(int ms);

// The lock requests of this process so far that found the lock held and
// waited for it, each counted once however long it polled: a request that
// gives up at once, its limit spent, is no wait. Tests count a road's waits
// with it.
std::int64_t LockWaitsSoFar();

}  // namespace vex
