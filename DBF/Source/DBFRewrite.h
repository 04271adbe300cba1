// DBFRewrite: the file steps shared by the whole-file rewrites of a table
// (DBFDBase_Rewrite.cpp, DBFDBase_Alter.cpp). Each step passes the test hook
// of SetDBFRewriteFault; failures raise with the system's message.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBFIndexesVex.h"

namespace vex {

class TDBFDBase;

// True when the test hook fails this step ("write", "flush", "rename").
bool RewriteFaulted(const char* step);
[[noreturn]] void RaiseFileError(const char* what);
// Writes (copies) a whole file under the given name, replacing any file there.
void WriteWholeFile(const std::string& fileName, const std::string& bytes);
void CopyWholeFile(const std::string& from, const std::string& to);
void DeleteIfExists(const std::string& fileName);
// Adds one tag per entry, keyed on the entry's field.
void AddTags(TDBFIndexFile& index, const TIndexFieldArray& fields);
// Opens the table for a rewrite: "Cannot open %s" when that fails.
void OpenForRewrite(TDBFDBase& table);

// The new files of one rewrite, each under its temporary name, and the old
// files to remove. Commit flushes the new files, writes the commit list
// (".TMP.COMMIT" beside the table), then carries it out and deletes it.
class TRewriteCommit {
 public:
  explicit TRewriteCommit(const std::string& tableFile);
  void Move(const std::string& tmp, const std::string& target);
  void Remove(const std::string& file);
  void Commit();

 private:
  std::string FListName, FFolder;
  std::vector<std::pair<std::string, std::string>> FMoves;
  std::vector<std::string> FRemovals;
};

// Binds another index object in a table's slot for the life of the guard.
class TIndexSwap {
 public:
  TIndexSwap(std::unique_ptr<TDBFIndexFile>& slot, std::unique_ptr<TDBFIndexFile>& other)
      : FSlot(slot), FOther(other) {
    FSlot.swap(FOther);
  }
  ~TIndexSwap() { FSlot.swap(FOther); }
  TIndexSwap(const TIndexSwap&) = delete;
  TIndexSwap& operator=(const TIndexSwap&) = delete;

 private:
  std::unique_ptr<TDBFIndexFile>& FSlot;
  std::unique_ptr<TDBFIndexFile>& FOther;
};

}  // namespace vex
