// DBFRewrite: the file steps shared by the whole-file rewrites of a table
// (DBFDBase_Rewrite.cpp, DBFDBase_Alter.cpp). The steps (create, write, flush,
// rename, remove) go through the file operations (FileOps.h); failures raise
// with the system's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBFIndexesVex.h"
#include "FileOps.h"

namespace vex {

class TDBFDBase;

[[noreturn]] void RaiseFileError(const char* what);

// Closes a descriptor of the file operations on every path.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) FileOps().Close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes now; false (errno set) when that fails.
  bool Close() {
    const int fd = FFd;
    FFd = -1;
    return FileOps().Close(fd) == 0;
  }

 private:
  int FFd;
};
// Writes (copies) a whole file under the given name, replacing any file
// there; a failure removes what it wrote.
void WriteWholeFile(const std::string& fileName, const std::string& bytes);
void CopyWholeFile(const std::string& from, const std::string& to);
void DeleteIfExists(const std::string& fileName);
// Adds one tag per entry, keyed on the entry's field.
void AddTags(TDBFIndexFile& index, const TIndexFieldArray& fields);
// Opens the table for a rewrite: "Cannot open %s" when that fails.
void OpenForRewrite(TDBFDBase& table);

// The temporary names a rewrite of the table file may write beside it (the
// table, a packed memo file, and the memo and index files of every format),
// which no other file takes.
std::vector<std::string> RewriteTemporaryNames(const std::string& tableFile);
// True when a file name of a folder is the temporary table file of a
// rewrite of another table file in names (the folder's names): "X.TMP.DBF"
// beside "X.DBF". A folder scan takes no such file for a table.
bool IsRewriteTemporary(const std::string& name, const std::vector<std::string>& names);

// The names a CREATE TABLE writes its new files under: the name of the file
// each becomes, "~" and a mark (NewFileMark: this process, a counter and the
// clock) that no other statement uses; each is made with O_EXCL. The folder
// scan takes no such name for a table (it ends in no ".dbf"), and the name
// a memo or index file records of its table (its own name without the
// extension) is the table's.
std::string NewFileMark();
std::string NewFileName(const std::string& target, const std::string& mark);
// Removes the new files that CREATE TABLE statements of the table left when
// they were cut short (a crash): those of each mark whose new table file
// nobody holds (a statement holds its new table file from its creation
// until it has moved into place). Called by the table's only opener and by
// DROP TABLE, while they hold the table.
void RemoveStaleNewFiles(const std::string& tableFile);

// The new files of one rewrite, each under its temporary name, and the old
// files to remove. Commit flushes the new files, writes the commit list
// (".TMP.COMMIT" beside the table), then carries it out and deletes it. Until
// the list stands the rewrite has changed nothing: destroyed before that (a
// failed step), the object removes every temporary file the rewrite may
// have written, so no leftover stays beside the table.
//
// The list names each file with its identity: whoever carries it out (the
// rewriter, or an opener after an interruption, both at once) moves or
// removes only the very file the list meant, so a step already taken by the
// other, or a list read before another rewrite began, touches nothing.
class TRewriteCommit {
 public:
  // ownFilesOnly: a failure removes only the files given to Move, not the
  // rewrite temporaries of the table (a CREATE TABLE that holds no table
  // yet must not touch what another statement writes there).
  explicit TRewriteCommit(const std::string& tableFile, bool ownFilesOnly = false);
  ~TRewriteCommit();
  TRewriteCommit(const TRewriteCommit&) = delete;
  TRewriteCommit& operator=(const TRewriteCommit&) = delete;
  void Move(const std::string& tmp, const std::string& target);
  // The move of tmp was done another way (a rename that replaces nothing):
  // it leaves the list.
  void Placed(const std::string& tmp);
  void Remove(const std::string& file);
  void Commit();

 private:
  std::string FTableFile, FListName, FFolder;
  // Bare names in the folder.
  std::vector<std::pair<std::string, std::string>> FMoves;
  std::vector<std::string> FRemovals;
  bool FOwnFilesOnly;
  bool FListStands = false;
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
