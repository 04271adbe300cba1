// FileOps: the file operations that storage code does through one replaceable
// table (the whole-file rewrites of dBase tables, the engine's file writes
// beneath the encryption layer), so that a test can put a double in place of
// the operating system's calls: one that fails a chosen step or ends the
// process after a number of writes.
//
// TFileOps is the table; TPosixFileOps, the default, calls the operating
// system. Every call follows the system's convention: a negative result with
// errno set on failure. The table in force is one process-wide atomic
// pointer: SetFileOps may be called from any thread, and a call in flight
// finishes on the table it started with, so a replaced table must outlive
// the calls that may still use it (tests install theirs around the work and
// keep it until that work is done).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vex {

// A file's identity on its file system (device, inode): a name that another
// file was renamed to names another identity than before, and locks belong
// to the identity, not to the name.
struct TFileIdentity {
  uint64_t Device = 0, Inode = 0;
  auto operator<=>(const TFileIdentity&) const = default;
};
// The identity of the file of a name, or of an open descriptor; false (errno
// set) when there is none. Straight system calls, not through the table
// below: a test's double fails the steps that change files.
bool IdentityOfPath(const std::string& path, TFileIdentity& identity);
bool IdentityOfDescriptor(int fd, TFileIdentity& identity);

// How Open opens a file.
enum class TFileOpenMode {
  Read,       // reading only; also a folder, to Sync its entries
  ReadWrite,  // reading and writing an existing file
  Create,     // writing; created when missing, emptied when present
  CreateNew,  // reading and writing a new file; fails (EEXIST) when the name is taken
};

class TFileOps {
 public:
  virtual ~TFileOps() = default;

  // A file descriptor (closed on exec), or -1.
  virtual int Open(const char* path, TFileOpenMode mode) = 0;
  virtual int Close(int fd) = 0;
  // Up to count bytes at offset; the number moved, 0 at the end, or -1.
  virtual int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) = 0;
  // At the file position.
  virtual int64_t Write(int fd, const void* buffer, size_t count) = 0;
  // Makes the file's bytes (a folder's entries) durable.
  virtual int Sync(int fd) = 0;
  // The file's size in bytes, or -1.
  virtual int64_t Size(int fd) = 0;
  // Replaces to by from in one step.
  virtual int Rename(const char* from, const char* to) = 0;
  // Gives from the name to in one step only when no file has that name;
  // fails with EEXIST otherwise, changing nothing.
  virtual int RenameNoReplace(const char* from, const char* to) = 0;
  virtual int Remove(const char* path) = 0;
};

// The operating system's calls.
class TPosixFileOps : public TFileOps {
 public:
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
};

// The table in force.
TFileOps& FileOps();
// The default table, which a double may pass calls on to.
TPosixFileOps& PosixFileOps();
// Puts ops in force (nullptr: the default); the table that was.
TFileOps* SetFileOps(TFileOps* ops);

// All count bytes at offset, through the table in force, in as many calls as
// it takes; false (errno set, EIO where a call moved nothing) when one fails.
bool WriteAllAt(int fd, const void* bytes, size_t count, int64_t offset);
bool ReadAllAt(int fd, void* out, size_t count, int64_t offset);

}  // namespace vex
