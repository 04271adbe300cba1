#include "Streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"

namespace vex {

// ---- TStream ----

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::Size() {
  std::int64_t position = Seek(0, soCurrent);
  std::int64_t result = Seek(0, soEnd);
  Seek(position, soBeginning);
  return result;
}

void TStream::SetSize(std::int64_t) {}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::int32_t kChunk = 0xF000;
  std::vector<std::uint8_t> buffer(static_cast<size_t>(std::min<std::int64_t>(count, kChunk)));
  std::int64_t result = count;
  while (count > 0) {
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, kChunk));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return result;
}

// ---- TMemoryStream ----

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  std::int64_t available = Size() - FPosition;
  if (available <= 0) return 0;
  auto n = static_cast<std::int32_t>(std::min<std::int64_t>(available, count));
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (FPosition < 0 || count < 0) return 0;
  std::int64_t end = FPosition + count;
  if (end > Size()) FData.resize(static_cast<size_t>(end), 0);
  if (count > 0) std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      FPosition = offset;
      break;
    case soCurrent:
      FPosition += offset;
      break;
    case soEnd:
      FPosition = Size() + offset;
      break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError(Format("Invalid stream size %d", newSize));
  FData.resize(static_cast<size_t>(newSize), 0);
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  std::int64_t count = stream.Size();
  if (count > INT32_MAX) throw EReadError("Stream read error");
  SetSize(count);
  FPosition = 0;
  stream.ReadBuffer(FData.data(), static_cast<std::int32_t>(count));
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TMemoryStream::SaveToStream(TStream& stream) {
  if (Size() > INT32_MAX) throw EWriteError("Stream write error");
  stream.WriteBuffer(FData.data(), static_cast<std::int32_t>(Size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// ---- TStringStream ----

TStringStream::TStringStream(const std::string& text) {
  WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  SetPosition(0);
}

std::string TStringStream::DataString() const {
  return std::string(reinterpret_cast<const char*>(Memory()),
                     static_cast<size_t>(const_cast<TStringStream*>(this)->Size()));
}

// ---- TFileHandle ----

TFileHandle::~TFileHandle() { Close(); }

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

bool TFileHandle::Close() {
  if (FFd < 0) return true;
  int fd = FFd;
  FFd = -1;
  return ::close(fd) == 0;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
  if ((mode & fmCreate) == fmCreate) {
    // With a share lock the file is emptied only once the lock is held: a
    // refused creator leaves another opener's file alone.
    const bool locked = (mode & 0xF0) != fmShareCompat;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (locked ? 0 : O_TRUNC);
    if (mode & fmExclusive) flags |= O_EXCL;
    int fd = ::open(fileName.c_str(), flags, 0666);
    if (fd < 0)
      throw EFCreateError(
          Format("Cannot create file \"%s\". %s", fileName, SysErrorMessage(errno)));
    FHandle = TFileHandle(fd);
    FLocks.emplace(fd, fileName);
    if (locked) FLocks->TakeShareLock((mode & 0xF0) == fmShareExclusive);
    if (locked && ::ftruncate(fd, 0) != 0)
      throw EFCreateError(
          Format("Cannot create file \"%s\". %s", fileName, SysErrorMessage(errno)));
  } else {
    // Reading opens go through the file operations, where a test's double
    // acts between a file's open and its share lock as another process can.
    const int access = mode & 0x3;
    const int fd =
        access == fmOpenWrite
            ? ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC)
            : FileOps().Open(fileName.c_str(), access == fmOpenReadWrite ? TFileOpenMode::ReadWrite
                                                                         : TFileOpenMode::Read);
    if (fd < 0)
      throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, SysErrorMessage(errno)));
    FHandle = TFileHandle(fd);
    FLocks.emplace(fd, fileName);
    if ((mode & 0xF0) != fmShareCompat) FLocks->TakeShareLock((mode & 0xF0) == fmShareExclusive);
  }
}

TFileStream::~TFileStream() {
  if (FHead) ::munmap(FHead, FHeadSize);
}

namespace {

// File systems where a page that already belongs to a file takes a store
// without allocating: the store cannot fail for lack of room, which a
// mapping could only report by ending the process. Copy-on-write and
// network file systems are left out.
bool StoresIntoPagesCannotFail(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TFileStream::WriteInHead(std::int64_t offset, const void* bytes, std::size_t count) {
  FLocks->CheckProcess();
  // A test's file operations see every write.
  if (FHeadRefused || &FileOps() != &PosixFileOps() || offset < 0) return false;
  const std::size_t end = std::size_t(offset) + count;
  if (!FHead) {
    const int fd = FHandle.Get();
    const long page = ::sysconf(_SC_PAGESIZE);
    const int access = ::fcntl(fd, F_GETFL);
    if (page <= 0 || access < 0 || (access & O_ACCMODE) != O_RDWR ||
        !StoresIntoPagesCannotFail(fd)) {
      FHeadRefused = true;
      return false;
    }
    // Only the bytes inside the file: a store past its end would be lost.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || std::size_t(status.st_size) < end) return false;
    const std::size_t size = std::min(std::size_t(page), std::size_t(status.st_size));
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      FHeadRefused = true;
      return false;
    }
    FHead = static_cast<char*>(mapped);
    FHeadSize = size;
  }
  if (end > FHeadSize) return false;
  BeforeChange(offset, std::int64_t(count));
  std::memcpy(FHead + offset, bytes, count);
  return true;
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
  FLocks->CheckProcess();
  std::int32_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(FHandle.Get(), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
  FLocks->CheckProcess();
  if (FChangeGuard && count > 0) BeforeChange(Position(), count);
  std::int32_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    // Through the file operations, where tests put a double that fails a write.
    const int64_t n = FileOps().Write(FHandle.Get(), p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FLocks->CheckProcess();
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(FHandle.Get(), offset, whence);
}

std::int64_t TFileStream::WriteAt(std::int64_t offset, const void* buffer, std::size_t count) {
  FLocks->CheckProcess();
  BeforeChange(offset, std::int64_t(count));
  std::size_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    // Through the file operations, where tests put a double that fails a write.
    const int64_t n =
        FileOps().WriteAt(FHandle.Get(), p + done, count - done, offset + std::int64_t(done));
    if (n <= 0) break;
    done += std::size_t(n);
  }
  return std::int64_t(done);
}

void TFileStream::SetSize(std::int64_t newSize) {
  FLocks->CheckProcess();
  if (FChangeGuard) {
    const std::int64_t size = Size();
    BeforeChange(std::min(size, newSize), size > newSize ? size - newSize : newSize - size);
  }
  if (::ftruncate(FHandle.Get(), newSize) != 0) RaiseLastOSError();
  if (Position() > newSize) SetPosition(newSize);
}

}  // namespace vex
