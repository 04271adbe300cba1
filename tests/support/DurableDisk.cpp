/*
 * Carries out each file operation for real and keeps beside it a second picture of the folder,
 * made of what has been flushed. FFiles holds bytes and unflushed writes by file identity,
 * FDurableNames maps names to identities, and a dump joins the two, so a rename moves a name
 * without losing the file's history. The overrides call the base, record the result and count with
 * Changed last: Changed may dump and end the process, and the dump has to include the operation
 * just counted.
 */
#include "DurableDisk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "FileFaults.h"
#include "TempDir.h"

namespace vex::test {

namespace fs = std::filesystem;

// Each cut needs a name of its own: Dump empties the folder of that name before filling it, so a
// shared name would leave only the later cut.
const char* TDurableDisk::CutName(TCut cut) {
  switch (cut) {
    case cutKilled:
      return "killed";
    case cutLost:
      return "lost";
    case cutTorn:
      return "torn";
    case cutHoles:
      return "holes";
    case cutNamesOdd:
      return "namesodd";
    case cutNamesEven:
      return "nameseven";
    case cutPagesKept:
      return "pageskept";
    case cutPagesOdd:
      return "pagesodd";
    case cutPagesEven:
      return "pageseven";
  }
  return "";
}

TDurableDisk::TDurableDisk(std::string folder, int n, std::string into)
    : FFolder(std::move(folder)), FInto(std::move(into)), FN(n) {
  FDurableNames = Names();
  for (const auto& [name, identity] : FDurableNames) {
    FFiles[identity].Durable = ReadFileBytes(FFolder + "/" + name);
  }
  FPrevious = SetFileOps(this);
}

TDurableDisk::~TDurableDisk() { SetFileOps(FPrevious); }

std::map<std::string, TFileIdentity> TDurableDisk::Names() const {
  std::map<std::string, TFileIdentity> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(FFolder)) {
    if (!entry.is_regular_file()) continue;
    TFileIdentity identity;
    if (IdentityOfPath(entry.path().string(), identity)) {
      names[entry.path().filename().string()] = identity;
    }
  }
  return names;
}

// With flushed bytes abcd and the writes XY at 2 and Z at 6, the odd cuts give abXY, the even ones
// abcd, two zero bytes and Z, and cutPagesKept applies both. cutHoles matches no write and leaves
// the flushed bytes. A length of 0 or more then shortens or zero-fills the result.
std::string TDurableDisk::SubsetBytes(const TFile& file, TCut cut, int64_t length) const {
  std::string bytes = file.Durable;
  for (size_t i = 0; i < file.Unflushed.size(); ++i) {
    const bool odd = i % 2 == 0;  // the 1st, 3rd, ...
    const bool kept = cut == cutPagesKept || ((cut == cutNamesOdd || cut == cutPagesOdd) && odd) ||
                      ((cut == cutNamesEven || cut == cutPagesEven) && !odd);
    if (!kept) continue;
    const TWrite& write = file.Unflushed[i];
    if (bytes.size() < size_t(write.Offset) + write.Bytes.size()) {
      bytes.resize(size_t(write.Offset) + write.Bytes.size(), '\0');
    }
    bytes.replace(size_t(write.Offset), write.Bytes.size(), write.Bytes);
  }
  if (length >= 0) bytes.resize(size_t(length), '\0');
  return bytes;
}

void TDurableDisk::DumpSubset(TCut cut, const std::string& into) const {
  const bool namesNow = cut == cutHoles || cut == cutNamesOdd || cut == cutNamesEven;
  const std::map<std::string, TFileIdentity> names = namesNow ? Names() : FDurableNames;
  for (const auto& [name, identity] : names) {
    const auto file = FFiles.find(identity);
    int64_t length = -1;
    // Taken only with the names of now: a name as last flushed may since have been renamed or
    // removed, and its path would give no size or that of another file.
    if (namesNow) {
      std::error_code error;
      length = int64_t(fs::file_size(FFolder + "/" + name, error));
      if (error) length = -1;
    }
    // A file no call of the double made or changed is as it is.
    WriteFileBytes(into + "/" + name, file == FFiles.end()
                                          ? ReadFileBytes(FFolder + "/" + name)
                                          : SubsetBytes(file->second, cut, length));
  }
}

void TDurableDisk::Dump() const {
  for (const TCut cut : kSubsetCuts) {
    const std::string into = FInto + "/" + CutName(cut);
    fs::remove_all(into);
    fs::create_directories(into);
    DumpSubset(cut, into);
  }
  for (const TCut cut : kCuts) {
    const std::string into = FInto + "/" + CutName(cut);
    fs::remove_all(into);
    fs::create_directories(into);
    if (cut == cutKilled) {
      for (const auto& [name, identity] : Names()) {
        WriteFileBytes(into + "/" + name, ReadFileBytes(FFolder + "/" + name));
      }
      continue;
    }
    for (const auto& [name, identity] : FDurableNames) {
      std::string bytes;
      const auto file = FFiles.find(identity);
      if (file != FFiles.end()) {
        bytes = file->second.Durable;
        if (cut == cutTorn && file->second.LastWrite) {
          const TWrite& write = *file->second.LastWrite;
          // Rounded up, so a 5-byte write leaves 3 bytes and a 1-byte write is kept whole.
          // Unflushed writes before the last are dropped.
          const std::string half = write.Bytes.substr(0, (write.Bytes.size() + 1) / 2);
          if (bytes.size() < size_t(write.Offset) + half.size()) {
            bytes.resize(size_t(write.Offset) + half.size(), '\0');
          }
          bytes.replace(size_t(write.Offset), half.size(), half);
        }
      }
      WriteFileBytes(into + "/" + name, bytes);
    }
  }
}

TDurableDisk::TFile* TDurableDisk::FileOf(int fd) {
  TFileIdentity identity;
  if (!IdentityOfDescriptor(fd, identity)) return nullptr;
  return &FFiles[identity];  // a new file: nothing of it flushed yet
}

void TDurableDisk::Changed() {
  // FCounted is at least 1 here, so an FN of 0 is not met. _exit runs no destructors, so no
  // cleanup touches the files after the dump.
  if (++FCounted != FN) return;
  Dump();
  _exit(kCrashExitCode);
}

void TDurableDisk::Note(int fd, int64_t offset, const void* buffer, int64_t put) {
  // A failed or empty write leaves no trace, and a short one is recorded with just the bytes that
  // were put.
  if (put <= 0) return;
  if (TFile* file = FileOf(fd)) {
    file->LastWrite = TWrite{offset, std::string(static_cast<const char*>(buffer), size_t(put))};
    file->Unflushed.push_back(*file->LastWrite);
  }
}

int TDurableDisk::Open(const char* path, TFileOpenMode mode) {
  const int fd = TPosixFileOps::Open(path, mode);
  if (fd >= 0 && (mode == TFileOpenMode::Create || mode == TFileOpenMode::CreateNew)) {
    // Called for the entry it adds; an entry already there keeps its flushed bytes.
    FileOf(fd);
    Changed();
  }
  return fd;
}

int64_t TDurableDisk::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  const int64_t put = TPosixFileOps::WriteAt(fd, buffer, count, offset);
  Note(fd, offset, buffer, put);
  Changed();
  return put;
}

int64_t TDurableDisk::Write(int fd, const void* buffer, size_t count) {
  // Read before the write, which moves the position past the bytes written.
  const int64_t offset = int64_t(::lseek(fd, 0, SEEK_CUR));
  const int64_t put = TPosixFileOps::Write(fd, buffer, count);
  Note(fd, offset, buffer, put);
  Changed();
  return put;
}

int TDurableDisk::Sync(int fd) {
  const int rc = TPosixFileOps::Sync(fd);
  if (rc == 0) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      FDurableNames = Names();
    } else if (TFile* file = FileOf(fd)) {
      // Read through a descriptor of its own: fd may be open for writing only.
      file->Durable = ReadFileBytes("/proc/self/fd/" + std::to_string(fd));
      file->LastWrite.reset();
      file->Unflushed.clear();
    }
  }
  Changed();
  return rc;
}

// FDurableNames keeps the old name until the folder is flushed: after a flushed a is renamed to b,
// cutLost writes a and cutHoles writes b.
int TDurableDisk::Rename(const char* from, const char* to) {
  const int rc = TPosixFileOps::Rename(from, to);
  Changed();
  return rc;
}

int TDurableDisk::RenameNoReplace(const char* from, const char* to) {
  const int rc = TPosixFileOps::RenameNoReplace(from, to);
  Changed();
  return rc;
}

// The file's entry stays in FFiles, since the cuts with flushed names still write the file until
// the folder is flushed.
int TDurableDisk::Remove(const char* path) {
  const int rc = TPosixFileOps::Remove(path);
  Changed();
  return rc;
}

}  // namespace vex::test
