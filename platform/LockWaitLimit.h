// LockWaitLimit: one wait limit for everything a scope of one thread waits
// for through FileLocks (the update lock, and the share lock an exclusive
// holder keeps).
//
// A lock request alone gives up kUpdateLockWaitMs (FileLocks.h) after it
// began. While a TLockWaitLimit lives in a thread, every request of that
// thread gives up kUpdateLockWaitMs after the outermost limit began instead:
// a statement that asks for the update lock of several tables, or for one
// table more than once, waits that long in all, not that long each. Scopes
// nest; the outermost one counts. The limit belongs to its thread: other
// threads' requests keep their own.
#pragma once

namespace vex {

class TLockWaitLimit {
 public:
  TLockWaitLimit();
  ~TLockWaitLimit();
  TLockWaitLimit(const TLockWaitLimit&) = delete;
  TLockWaitLimit& operator=(const TLockWaitLimit&) = delete;
};

}  // namespace vex
