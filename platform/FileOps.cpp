/*
 * Puts the operating system's file calls behind the replaceable table and builds whole-buffer
 * transfers on top of it. WriteAllAt and ReadAllAt ask FileOps() for the table on each pass; it
 * yields the pointer in gInstalled or, while that is null, the one static TPosixFileOps. The
 * default table repeats opens, reads and writes that a signal interrupted, but passes a short
 * transfer on as it is: the two loops are what completes it.
 */
#include "FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace vex {

bool IdentityOfPath(const std::string& path, TFileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
  return true;
}

bool IdentityOfDescriptor(int fd, TFileIdentity& identity) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
  return true;
}

namespace {

std::atomic<TFileOps*> gInstalled{nullptr};

}  // namespace

int TPosixFileOps::Open(const char* path, TFileOpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileOpenMode::Read:
      flags |= O_RDONLY;
      break;
    case TFileOpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case TFileOpenMode::Create:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case TFileOpenMode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  int fd;
  do {
    // The mode 0644 counts only when O_CREAT makes the file, and the process's umask still takes
    // bits from it.
    fd = ::open(path, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Not repeated on EINTR, unlike the reads and writes: Linux has released the descriptor by then,
// and a second close could hit one that another thread has just opened.
int TPosixFileOps::Close(int fd) { return ::close(fd); }

int64_t TPosixFileOps::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, buffer, count, off_t(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t TPosixFileOps::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  ssize_t put;
  do {
    put = ::pwrite(fd, buffer, count, off_t(offset));
  } while (put < 0 && errno == EINTR);
  return put;
}

int64_t TPosixFileOps::Write(int fd, const void* buffer, size_t count) {
  ssize_t put;
  do {
    put = ::write(fd, buffer, count);
  } while (put < 0 && errno == EINTR);
  return put;
}

int TPosixFileOps::Sync(int fd) { return ::fsync(fd); }

int64_t TPosixFileOps::Size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

int TPosixFileOps::Rename(const char* from, const char* to) { return std::rename(from, to); }

int TPosixFileOps::RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a second link fails when the name is
  // taken, then the first name goes.
  if (::link(from, to) != 0) return -1;
  return ::unlink(from);
}

int TPosixFileOps::Remove(const char* path) { return ::unlink(path); }

TPosixFileOps& PosixFileOps() {
  static TPosixFileOps ops;
  return ops;
}

TFileOps& FileOps() {
  TFileOps* ops = gInstalled.load(std::memory_order_acquire);
  return ops != nullptr ? *ops : PosixFileOps();
}

TFileOps* SetFileOps(TFileOps* ops) {
  TFileOps* old = gInstalled.exchange(ops, std::memory_order_acq_rel);
  // The default comes back by address, not as null, so the result can be handed to SetFileOps
  // again to restore what was.
  return old != nullptr ? old : &PosixFileOps();
}

bool WriteAllAt(int fd, const void* bytes, size_t count, int64_t offset) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const int64_t put = FileOps().WriteAt(fd, at, count, offset);
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    at += put;
    count -= size_t(put);
    offset += put;
  }
  return true;
}

bool ReadAllAt(int fd, void* out, size_t count, int64_t offset) {
  auto* at = static_cast<char*>(out);
  while (count > 0) {
    // With 10 bytes wanted and 4 got, the next pass asks for 6 at offset + 4. A file that ends
    // first fails the whole read, with out partly filled.
    const int64_t got = FileOps().ReadAt(fd, at, count, offset);
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    at += got;
    count -= size_t(got);
    offset += got;
  }
  return true;
}

}  // namespace vex
