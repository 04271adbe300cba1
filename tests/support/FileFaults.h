// TFileFaults: a file-operations double (FileOps.h) that passes every call on
// to the operating system's table, counting the calls of the kinds it
// watches, and either fails the n-th of them (EIO, nothing done) or ends the
// process (_exit(kCrashExitCode)) right after the n-th is done, as a power
// cut would. It is in force from construction to destruction, when the table
// that was comes back. One instance at a time; the counting is atomic, so
// threads of the work under test may share it.
#pragma once

#include <atomic>
#include <functional>

#include "FileOps.h"

namespace vex::test {

// The kinds of calls a double counts (a mask).
enum TFileStep : unsigned {
  fsCreate = 1,  // Open in TFileOpenMode::Create or CreateNew
  fsWrite = 2,   // WriteAt and Write
  fsSync = 4,
  fsRename = 8,
  fsRemove = 16,
  fsAllSteps = 31,
};

inline constexpr int kCrashExitCode = 9;

class TFileFaults : public TFileOps {
 public:
  enum class TAction { Fail, Crash };

  TFileFaults(TAction action, int n, unsigned steps);
  ~TFileFaults() override;
  TFileFaults(const TFileFaults&) = delete;
  TFileFaults& operator=(const TFileFaults&) = delete;

  // The calls of the watched kinds so far.
  int Counted() const { return FCounted.load(); }

  int Open(const char* path, TFileOpenMode mode) override;
  int Close(int fd) override;
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int Sync(int fd) override;
  int64_t Size(int fd) override;
  int Rename(const char* from, const char* to) override;
  int RenameNoReplace(const char* from, const char* to) override;
  int Remove(const char* path) override;

 private:
  // Counts a call of the kind; true when it is to fail.
  bool Fails(TFileStep step);
  // Ends the process when the call just done was the n-th.
  void AfterDone(TFileStep step);

  TAction FAction;
  int FN;
  unsigned FSteps;
  std::atomic<int> FCounted{0};
  TFileOps* FPrevious;
};

// Runs work with the n-th file step (create, write, sync, rename or remove)
// failed; true when work completed all the same, false when it raised
// vex::Exception.
bool RunWithStepFailed(int n, const std::function<void()>& work);

// Runs step in a child process; true when the child ended at a crash point
// (_exit(kCrashExitCode)), false when it finished or raised first.
bool CrashedInChild(const std::function<void()>& step);

// Runs step in a child process that ends right after its n-th write through
// the file operations; true when it ended there (false when it finished
// first).
bool CrashAfterWrites(int n, const std::function<void()>& step);

}  // namespace vex::test
