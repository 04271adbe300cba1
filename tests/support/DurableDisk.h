// TDurableDisk: a file-operations double (FileOps.h) for one folder that
// keeps, beside the real files, what a disk keeps through a power cut: each
// file's bytes as its last flush (Sync) left them, and the folder's names as
// the folder's last flush left them (a file created, renamed or removed
// counts only from there). It passes every call on to the operating system
// and counts the calls that change something (a create, a write, a flush, a
// rename, a removal). A cut of a file's length (not a call of the table)
// counts, as the bytes do, once a flush made it durable. Right after the n-th of them it ends the
// process (_exit(kCrashExitCode)), having first written the folder as three
// kinds of cut would leave it, each into a folder of its own:
//   Killed  the files as they are: a killed process keeps every write;
//   Lost    every write not flushed is lost;
//   Torn    as Lost, but the last unflushed write of each file reached the
//           disk in part (its first half).
// and, into folders of their own too, cuts that keep some of what was not
// flushed (kSubsetCuts): the folder's names as they are now (each file at
// its length now) or as its last flush left them, each with none, every,
// the odd or the even unflushed writes of each file (in the order they were
// made) over its flushed bytes:
//   Holes        the names now, no unflushed write: a file keeps its name
//                and length but not its pages;
//   NamesOdd     the names now, the 1st, 3rd, ... unflushed write;
//   NamesEven    the names now, the 2nd, 4th, ...;
//   PagesKept    the names as last flushed, every write;
//   PagesOdd     the names as last flushed, the odd writes;
//   PagesEven    the names as last flushed, the even writes.
// Dump writes the same folders without ending the process (the work
// finished before the n-th call). One instance at a time, one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FileOps.h"

namespace vex::test {

class TDurableDisk : public TPosixFileOps {
 public:
  enum TCut {
    cutKilled,
    cutLost,
    cutTorn,
    cutHoles,
    cutNamesOdd,
    cutNamesEven,
    cutPagesKept,
    cutPagesOdd,
    cutPagesEven
  };
  static constexpr TCut kCuts[] = {cutKilled, cutLost, cutTorn};
  static constexpr TCut kSubsetCuts[] = {cutHoles,     cutNamesOdd, cutNamesEven,
                                         cutPagesKept, cutPagesOdd, cutPagesEven};
  static const char* CutName(TCut cut);

  // Watches folder (everything in it counts as flushed now) and puts itself
  // in force; cuts after the n-th change (0: never), writing the three
  // folders under into/<CutName>.
  TDurableDisk(std::string folder, int n, std::string into);
  ~TDurableDisk() override;
  TDurableDisk(const TDurableDisk&) = delete;
  TDurableDisk& operator=(const TDurableDisk&) = delete;

  int Counted() const { return FCounted; }
  // Writes the three folders now.
  void Dump() const;

  int Open(const char* path, TFileOpenMode mode) override;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int Sync(int fd) override;
  int Rename(const char* from, const char* to) override;
  int RenameNoReplace(const char* from, const char* to) override;
  int Remove(const char* path) override;

 private:
  struct TWrite {
    int64_t Offset = 0;
    std::string Bytes;
  };
  struct TFile {
    std::string Durable;              // the bytes as the last flush left them
    std::optional<TWrite> LastWrite;  // the last write since then
    std::vector<TWrite> Unflushed;    // every write since then, in order
  };
  // A file's bytes for a cut of kSubsetCuts: its flushed bytes with the
  // unflushed writes cut keeps; length: the file's length now (-1: as the
  // writes leave it).
  std::string SubsetBytes(const TFile& file, TCut cut, int64_t length) const;
  void DumpSubset(TCut cut, const std::string& into) const;
  // The file of fd when it lies in the folder.
  TFile* FileOf(int fd);
  void Changed();
  void Note(int fd, int64_t offset, const void* buffer, int64_t put);
  // The folder's names and the identities they name now.
  std::map<std::string, TFileIdentity> Names() const;

  std::string FFolder, FInto;
  int FN;
  int FCounted = 0;
  std::map<TFileIdentity, TFile> FFiles;
  std::map<std::string, TFileIdentity> FDurableNames;
  TFileOps* FPrevious;
};

}  // namespace vex::test
