// TReadOnlyFolder: a file-operations double (FileOps.h) under which the files
// of one folder may be read but not written, as on a read-only medium or a
// share the user may only read: opening one of them for writing, creating a
// file there, renaming or removing one fails with EACCES ("Permission
// denied") and does nothing. Every other call goes to the operating system.
// It is in force from construction to destruction. One instance at a time.
//
// Why a double and not permission bits or a mount: the tests run as root in
// CI, and root writes through 0444 files and 0555 folders; a read-only bind
// mount needs privileges and a clean-up that a failing test cannot promise.
// Every opener of a table goes through the file operations, so the double
// makes the refusal real for every user. (Streams opened with fmCreate or
// for writing alone go around it; a refused statement must not reach them.)
#pragma once

#include <cerrno>
#include <string>

#include "FileOps.h"

namespace vex::test {

class TReadOnlyFolder : public TFileOps {
 public:
  explicit TReadOnlyFolder(const std::string& folder)
      : FFolder(folder.back() == '/' ? folder : folder + "/"), FPrevious(SetFileOps(this)) {}
  ~TReadOnlyFolder() override { SetFileOps(FPrevious); }
  TReadOnlyFolder(const TReadOnlyFolder&) = delete;
  TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

  // The calls refused so far.
  int Refused() const { return FRefused; }

  int Open(const char* path, TFileOpenMode mode) override {
    if (mode != TFileOpenMode::Read && Inside(path)) return Refuse();
    return PosixFileOps().Open(path, mode);
  }
  int Close(int fd) override { return PosixFileOps().Close(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    return PosixFileOps().ReadAt(fd, buffer, count, offset);
  }
  // Descriptors of the folder's files are open for reading only: the
  // system refuses their writes itself.
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    return PosixFileOps().WriteAt(fd, buffer, count, offset);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    return PosixFileOps().Write(fd, buffer, count);
  }
  int Sync(int fd) override { return PosixFileOps().Sync(fd); }
  int64_t Size(int fd) override { return PosixFileOps().Size(fd); }
  int Rename(const char* from, const char* to) override {
    if (Inside(from) || Inside(to)) return Refuse();
    return PosixFileOps().Rename(from, to);
  }
  int RenameNoReplace(const char* from, const char* to) override {
    if (Inside(from) || Inside(to)) return Refuse();
    return PosixFileOps().RenameNoReplace(from, to);
  }
  int Remove(const char* path) override {
    if (Inside(path)) return Refuse();
    return PosixFileOps().Remove(path);
  }

 private:
  bool Inside(const char* path) const { return std::string(path).rfind(FFolder, 0) == 0; }
  int Refuse() {
    ++FRefused;
    errno = EACCES;
    return -1;
  }

  std::string FFolder;
  TFileOps* FPrevious;
  int FRefused = 0;
};

}  // namespace vex::test
