// TPassThroughFileOps: the base of the file-operations doubles (FileOps.h)
// that act on a few calls: it is in force from construction to destruction,
// when the table that was comes back, and passes every call it is given on
// to the operating system's table. A double overrides the calls it acts on.
// One instance at a time.
#pragma once

#include "FileOps.h"

namespace vex::test {

class TPassThroughFileOps : public TFileOps {
 public:
  TPassThroughFileOps() : FPrevious(SetFileOps(this)) {}
  ~TPassThroughFileOps() override { SetFileOps(FPrevious); }
  TPassThroughFileOps(const TPassThroughFileOps&) = delete;
  TPassThroughFileOps& operator=(const TPassThroughFileOps&) = delete;

  int Open(const char* path, TFileOpenMode mode) override {
    return PosixFileOps().Open(path, mode);
  }
  int Close(int fd) override { return PosixFileOps().Close(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    return PosixFileOps().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    return PosixFileOps().WriteAt(fd, buffer, count, offset);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    return PosixFileOps().Write(fd, buffer, count);
  }
  int Sync(int fd) override { return PosixFileOps().Sync(fd); }
  int64_t Size(int fd) override { return PosixFileOps().Size(fd); }
  int Rename(const char* from, const char* to) override { return PosixFileOps().Rename(from, to); }
  int RenameNoReplace(const char* from, const char* to) override {
    return PosixFileOps().RenameNoReplace(from, to);
  }
  int Remove(const char* path) override { return PosixFileOps().Remove(path); }

 private:
  TFileOps* FPrevious;
};

}  // namespace vex::test
