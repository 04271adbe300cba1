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

#include "PassThroughFileOps.h"

namespace vex::test {

class TReadOnlyFolder : public TPassThroughFileOps {
 public:
  explicit TReadOnlyFolder(const std::string& folder)
      : FFolder(folder.back() == '/' ? folder : folder + "/") {}

  // The calls refused so far.
  int Refused() const { return FRefused; }

  int Open(const char* path, TFileOpenMode mode) override {
    if (mode != TFileOpenMode::Read && Inside(path)) return Refuse();
    return PosixFileOps().Open(path, mode);
  }
  // Writes pass on: descriptors of the folder's files are open for reading
  // only, and the system refuses their writes itself.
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
  int FRefused = 0;
};

}  // namespace vex::test
