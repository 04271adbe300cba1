/*
 * Forwards file calls to the POSIX table and disturbs the n-th watched one. A watched method calls
 * Fails before the real operation and AfterDone after it; the first counts only in Fail mode and
 * the second only in Crash mode, so no call is counted twice. The runners at the end put such a
 * double around a piece of work, the crashing ones in a forked child so that the calling process
 * survives.
 */
#include "FileFaults.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Exceptions.h"

namespace vex::test {

TFileFaults::TFileFaults(TAction action, int n, unsigned steps)
    : FAction(action), FN(n), FSteps(steps), FPrevious(SetFileOps(this)) {}

TFileFaults::~TFileFaults() { SetFileOps(FPrevious); }

bool TFileFaults::Fails(TFileStep step) {
  if ((FSteps & step) == 0 || FAction != TAction::Fail) return false;
  // fetch_add returns the count before this call: with FN 3, the call that gets 2 is the third and
  // fails. Later calls get higher numbers and go through.
  if (FCounted.fetch_add(1) + 1 != FN) return false;
  errno = EIO;
  return true;
}

void TFileFaults::AfterDone(TFileStep step) {
  if ((FSteps & step) == 0 || FAction != TAction::Crash) return;
  // _exit runs no destructors or exit handlers and flushes no stdio buffers, so cleanup code
  // cannot tidy up after the simulated crash.
  if (FCounted.fetch_add(1) + 1 == FN) _exit(kCrashExitCode);
}

int TFileFaults::Open(const char* path, TFileOpenMode mode) {
  const bool create = mode == TFileOpenMode::Create || mode == TFileOpenMode::CreateNew;
  if (create && Fails(fsCreate)) return -1;
  const int fd = PosixFileOps().Open(path, mode);
  // A failed create is not counted in Crash mode, whereas the other steps count whatever their
  // result.
  if (create && fd >= 0) AfterDone(fsCreate);
  return fd;
}

int TFileFaults::Close(int fd) { return PosixFileOps().Close(fd); }

int64_t TFileFaults::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  return PosixFileOps().ReadAt(fd, buffer, count, offset);
}

int64_t TFileFaults::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  if (Fails(fsWrite)) return -1;
  const int64_t put = PosixFileOps().WriteAt(fd, buffer, count, offset);
  AfterDone(fsWrite);
  return put;
}

int64_t TFileFaults::Write(int fd, const void* buffer, size_t count) {
  if (Fails(fsWrite)) return -1;
  const int64_t put = PosixFileOps().Write(fd, buffer, count);
  AfterDone(fsWrite);
  return put;
}

int TFileFaults::Sync(int fd) {
  if (Fails(fsSync)) return -1;
  const int rc = PosixFileOps().Sync(fd);
  AfterDone(fsSync);
  return rc;
}

int64_t TFileFaults::Size(int fd) { return PosixFileOps().Size(fd); }

int TFileFaults::Rename(const char* from, const char* to) {
  if (Fails(fsRename)) return -1;
  const int rc = PosixFileOps().Rename(from, to);
  AfterDone(fsRename);
  return rc;
}

int TFileFaults::RenameNoReplace(const char* from, const char* to) {
  if (Fails(fsRename)) return -1;
  const int rc = PosixFileOps().RenameNoReplace(from, to);
  AfterDone(fsRename);
  return rc;
}

int TFileFaults::Remove(const char* path) {
  if (Fails(fsRemove)) return -1;
  const int rc = PosixFileOps().Remove(path);
  AfterDone(fsRemove);
  return rc;
}

bool RunWithStepFailed(int n, const std::function<void()>& work) {
  // When work makes fewer than n steps, nothing fails and the result is true, so a caller can
  // raise n until every step has been covered.
  const TFileFaults faults(TFileFaults::TAction::Fail, n, fsAllSteps);
  try {
    work();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool CrashedInChild(const std::function<void()>& step) {
  const pid_t child = fork();
  if (child == 0) {
    try {
      step();
    } catch (...) {
      // An exception must not unwind into the child's copy of the caller. The code 3 differs from
      // kCrashExitCode, so this counts as no crash.
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitCode;
}

bool CrashAfterWrites(int n, const std::function<void()>& step) {
  return CrashedInChild([&] {
    // Installed inside the child, so the parent's file operations stay as they were.
    const TFileFaults faults(TFileFaults::TAction::Crash, n, fsWrite);
    step();
  });
}

}  // namespace vex::test
