// Streams: TStream, the abstract byte stream (Read, Write and Seek are its
// primitives; everything else is built on them), TMemoryStream (bytes in
// memory, growing on write), TFileStream (an open file, owned), and
// TStringStream (a memory stream that starts with a text and gives it back).
// A stream object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Metaclass.h"

namespace vex {

enum TSeekOrigin : std::uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soFromBeginning = soBeginning;
constexpr TSeekOrigin soFromCurrent = soCurrent;
constexpr TSeekOrigin soFromEnd = soEnd;

class TStream : public TObject {
  VEX_CLASS(TStream, TObject)

 public:
  TStream() = default;
  ~TStream() override = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to count bytes; the number moved (0 at the end).
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // The new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  // Exactly count bytes, or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t value) { Seek(value, soBeginning); }
  virtual std::int64_t Size();
  // The base ignores a new size; streams that can change theirs override it.
  virtual void SetSize(std::int64_t newSize);

  // Copies count bytes from source's position (count 0: the whole source,
  // from its start); the number copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
  VEX_CLASS(TMemoryStream, TStream)

 public:
  TMemoryStream() = default;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  // The position may lie beyond the end; a write there fills the gap with zeros.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  // Keeps the bytes that fit; a position beyond the new end moves to it.
  void SetSize(std::int64_t newSize) override;

  std::uint8_t* Memory() { return FData.data(); }
  const std::uint8_t* Memory() const { return FData.data(); }
  void Clear();

  // Replaces the content with the whole of the stream or file.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);

 private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

class TStringStream : public TMemoryStream {
  VEX_CLASS(TStringStream, TMemoryStream)

 public:
  explicit TStringStream(const std::string& text = std::string());
  std::string DataString() const;
};

// File open modes: one access mode, optionally with share flags. fmCreate
// creates or truncates (read-write); fmCreate | fmExclusive fails when the
// file exists.
//
// Share flags hold an open-file-description lock (fcntl F_OFD_SETLK) for the
// life of the stream, so they act between threads and processes alike:
//   fmShareExclusive   no other opener with share flags may hold the file
//   other share flags  any number of such openers, but no exclusive one
//   fmShareCompat      no lock: neither refuses nor is refused
// Deny-read and deny-write are not told apart from deny-none: the callers
// need only exclusive or shared use. A refused opener gets EFOpenError
// naming the file.
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmExclusive = 0x0004;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
constexpr std::uint16_t fmCreate = 0xFF00;

// Owner of one file descriptor. Close() may be called twice; it reports
// failure by returning false. The destructor closes on a best-effort basis.
class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(int fd) : FFd(fd) {}
  ~TFileHandle();
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  TFileHandle(TFileHandle&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TFileHandle& operator=(TFileHandle&& other) noexcept;

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  bool Close();

 private:
  int FFd = -1;
};

// How long LockUpdates waits for another holder of the update lock.
constexpr int kUpdateLockWaitMs = 5000;
// How long an update lock is kept after its last use before the releaser
// lets go of it: long enough that the statements of a loop (microseconds
// apart) share one holding, short enough that another opener that comes
// when the holder has gone quiet waits about as long as one of its own
// poll pauses.
constexpr int kUpdateLockIdleMs = 10;

class TFileStream : public TStream {
  VEX_CLASS(TFileStream, TStream)

 public:
  // Raises EFCreateError "Cannot create file \"%s\". %s" or EFOpenError
  // "Cannot open file \"%s\". %s" with the system's text.
  TFileStream(const std::string& fileName, std::uint16_t mode);
  // Closing the file lets go of its locks.
  ~TFileStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  // Truncates or extends the file (EOSError on failure).
  void SetSize(std::int64_t newSize) override;

  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle.Get(); }

  // The update lock: a write lock on one reserved byte range of the file,
  // which every opener takes around a change of shared state (an append, a
  // block allocation) and a table keeps through an open transaction. It
  // waits while another opener in another thread or process holds it, up to
  // kUpdateLockWaitMs; then it raises EStreamError naming the file and
  // saying it is in use: an opener that holds it through a transaction may
  // itself be waiting for this one. Held by another stream of this thread,
  // it is refused at once, since that holder cannot let go while this
  // thread waits. Calls nest. A stream opened with fmShareExclusive has no
  // one to wait for: no lock.
  //
  // The last UnlockUpdates keeps the lock for a short while (kept idle), so
  // that a run of statements takes it once instead of once per statement.
  // A kept lock is let go: after kUpdateLockIdleMs without use (by a
  // process-wide releaser thread); at once when another opener of this
  // process asks for it; within a releaser tick when an opener of another
  // process waits for it (a waiter marks itself on a second reserved byte);
  // and on close. An opener that waits is let in before the holder takes
  // the lock again.
  void LockUpdates();
  void UnlockUpdates();
  // Between LockUpdates and UnlockUpdates: a number that stays the same as
  // long as this stream holds the lock without a break, and differs from
  // every number of any other holding (of any stream of this process). A
  // caller that knew the shared state under one number knows that no other
  // opener changed it while the number is still the same.
  std::uint64_t UpdateLockTake() const { return FTake; }

  // Writes bytes that lie inside the file's first page through a shared
  // mapping of that page: a store instead of a system call, for a header
  // rewritten at every change. The bytes reach the file as a write's would
  // (the mapping and the file's reads and writes share the same pages).
  // False when there is no mapping to write through, and the caller writes
  // as usual: the file lies on a file system where a store into an existing
  // page might fail (a store cannot report an error: it would end the
  // process), it is not open for reading and writing, it ends before the
  // bytes do, or other file operations were put in place (SetFileOps).
  bool WriteInHead(std::int64_t offset, const void* bytes, std::size_t count);

 private:
  // Holds the share lock the mode asks for, or raises EFOpenError.
  void TakeShareLock(std::uint16_t mode);

  // Takes the update lock byte, waiting as LockUpdates says.
  void TakeUpdateLock();
  // Takes the lock this stream keeps idle back into use; false when it
  // holds none.
  bool ResumeKeptLock();
  // Lets go of the lock (the holder list's mutex held).
  void DropUpdateLock();
  // The releaser thread's work: lets go of locks kept idle too long or
  // wanted by an opener of another process.
  static void RunReleaser();

  std::string FFileName;
  TFileHandle FHandle;
  int FUpdateLocks = 0;  // depth of LockUpdates calls
  // The file's identity (device, inode), known from the first LockUpdates:
  // the holders of this process are listed by it.
  std::uint64_t FDevice = 0, FInode = 0;
  bool FIdentityKnown = false;
  bool FExclusive = false;  // holds the share lock of fmShareExclusive
  // The kernel lock, shared with the releaser thread and other openers of
  // this process (guarded by the holder list's mutex):
  //   FLockHeld  FIdle
  //   false      -      no lock; LockUpdates takes it from the kernel
  //   true       false  in use (FUpdateLocks > 0) by the thread FOwner
  //   true       true   kept idle since FIdleSince; LockUpdates resumes it,
  //                     the releaser or another opener may drop it
  // FYield: an opener waits; the last UnlockUpdates lets go at once.
  bool FLockHeld = false;
  bool FIdle = false;
  bool FYield = false;
  std::int64_t FIdleSince = 0;  // steady clock, nanoseconds
  std::thread::id FOwner;
  std::uint64_t FForkGeneration = 0;  // the process's fork generation at the take
  // Owner's thread only:
  std::uint64_t FTake = 0;  // number of the current holding
  bool FYielded = false;    // the last holding ended for a waiter
  // The mapping of the file's first page (WriteInHead), made on first use:
  // FHeadSize bytes of it lie inside the file. FHeadRefused: none can be made.
  char* FHead = nullptr;
  std::size_t FHeadSize = 0;
  bool FHeadRefused = false;
};

// Holds a stream's update lock for one scope.
class TFileUpdateLock {
 public:
  explicit TFileUpdateLock(TFileStream& stream) : FStream(stream) { FStream.LockUpdates(); }
  ~TFileUpdateLock() { FStream.UnlockUpdates(); }
  TFileUpdateLock(const TFileUpdateLock&) = delete;
  TFileUpdateLock& operator=(const TFileUpdateLock&) = delete;

 private:
  TFileStream& FStream;
};

}  // namespace vex
