// What the cut tests share: a folder's files as bytes, and work run in a
// child process under the disk double of tests/support (DurableDisk.h) that
// ends the child after its n-th change of a file, leaving the folder as each
// kind of cut would.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DurableDisk.h"
#include "FileFaults.h"
#include "SysUtils.h"
#include "TempDir.h"

namespace vex::test {

using TFolderFiles = std::map<std::string, std::string>;  // name: bytes

inline TFolderFiles FolderFiles(const std::string& path) {
  TFolderFiles files;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(path))
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return files;
}

// Makes the folder hold exactly these files.
inline void PutFolderFiles(const std::string& path, const TFolderFiles& files) {
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(path))
    std::filesystem::remove(entry.path());
  for (const auto& [name, bytes] : files) WriteFileBytes(path + "/" + name, bytes);
}

// A key that tells the folders a cut left apart (most cuts leave a folder an
// earlier one left: each is checked once).
inline std::string CutFolderKey(const TFolderFiles& folder, bool returned) {
  std::string key = returned ? "returned" : "";
  for (const auto& [name, bytes] : folder)
    key += "/" + name + ":" + std::to_string(std::hash<std::string>()(bytes));
  return key;
}

// The field of a row "ID|NAME|..." (0: ID, 1: NAME, ...).
inline std::string FieldOf(const std::string& row, int column) {
  size_t from = 0;
  for (int i = 0; i < column; ++i) from = row.find('|', from) + 1;
  return row.substr(from, row.find('|', from) - from);
}

// The rows of rows whose column is value.
inline std::vector<std::string> RowsWhere(const std::vector<std::string>& rows, int column,
                                          const std::string& value) {
  std::vector<std::string> found;
  for (const std::string& row : rows)
    if (FieldOf(row, column) == value) found.push_back(row);
  return found;
}

// In the child of RunCutChild: its disk double (nullptr elsewhere).
inline TDurableDisk*& CutDisk() {
  static TDurableDisk* disk = nullptr;
  return disk;
}

struct TCutRun {
  int Status = -1;        // kCrashExitCode: cut; 0: the work ran to its end; 3: it raised
  bool Returned = false;  // the work called its returned() before the cut
};

// Runs work in a child process whose changes of the files of folder are cut
// after the n-th (the folders each cut leaves go under cuts, as DurableDisk
// writes them). The work calls returned() where what it did has returned to
// its caller (a statement, a COMMIT).
inline TCutRun RunCutChild(const std::string& folder, int n, const std::string& cuts,
                           const std::function<void(const std::function<void()>& returned)>& work) {
  const std::string mark = cuts + "/returned";
  std::filesystem::remove_all(mark);
  const pid_t child = fork();
  if (child == 0) {
    try {
      TDurableDisk disk(folder, n, cuts);
      CutDisk() = &disk;
      work([&mark] { WriteFileBytes(mark, ""); });
      disk.Dump();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, FileExists(mark)};
}

}  // namespace vex::test
