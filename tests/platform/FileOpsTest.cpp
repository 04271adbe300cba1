// The file-operations table: the operating system's calls by default, a
// double in force while installed, the old table back after it.
#include "FileOps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace vex::test {
namespace {

// Counts removals and passes them on.
class TCountingOps : public TPosixFileOps {
 public:
  int Remove(const char* path) override {
    ++Removals;
    return TPosixFileOps::Remove(path);
  }
  std::atomic<int> Removals{0};
};

TEST(FileOps, PosixCallsFollowTheSystemConvention) {
  TTempDir dir;
  const std::string path = dir.File("f"), other = dir.File("g");
  TFileOps& ops = FileOps();
  WriteFileBytes(path, "old longer content");
  // Create empties a file that is there.
  int fd = ops.Open(path.c_str(), TFileOpenMode::Create);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ops.WriteAt(fd, "abc", 3, 2), 3);
  EXPECT_EQ(ops.Sync(fd), 0);
  EXPECT_EQ(ops.Size(fd), 5);
  EXPECT_EQ(ops.Close(fd), 0);
  EXPECT_EQ(ReadFileBytes(path), std::string("\0\0abc", 5));
  fd = ops.Open(path.c_str(), TFileOpenMode::Read);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  EXPECT_EQ(ops.ReadAt(fd, buffer, sizeof buffer, 3), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_EQ(ops.ReadAt(fd, buffer, sizeof buffer, 5), 0);
  EXPECT_LT(ops.WriteAt(fd, "x", 1, 0), 0);  // opened for reading
  ops.Close(fd);
  WriteFileBytes(other, "replaced");
  EXPECT_EQ(ops.Rename(path.c_str(), other.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(other), std::string("\0\0abc", 5));
  EXPECT_EQ(ops.Remove(other.c_str()), 0);
  errno = 0;
  EXPECT_LT(ops.Remove(other.c_str()), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(ops.Open(other.c_str(), TFileOpenMode::ReadWrite), 0);
  EXPECT_EQ(errno, ENOENT);
}

// The calls that never take a name another file has: CreateNew and
// RenameNoReplace fail with EEXIST and leave both files as they were.
TEST(FileOps, NoReplaceCallsLeaveATakenNameAlone) {
  TTempDir dir;
  const std::string path = dir.File("f"), other = dir.File("g"), free = dir.File("h");
  TFileOps& ops = FileOps();
  WriteFileBytes(path, "mine");
  errno = 0;
  EXPECT_LT(ops.Open(path.c_str(), TFileOpenMode::CreateNew), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileBytes(path), "mine");
  const int fd = ops.Open(other.c_str(), TFileOpenMode::CreateNew);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ops.WriteAt(fd, "new", 3, 0), 3);
  char buffer[4] = {};
  EXPECT_EQ(ops.ReadAt(fd, buffer, 3, 0), 3);  // open for reading too
  EXPECT_EQ(std::string(buffer, 3), "new");
  EXPECT_EQ(ops.Close(fd), 0);
  errno = 0;
  EXPECT_LT(ops.RenameNoReplace(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileBytes(path), "mine");
  EXPECT_EQ(ReadFileBytes(other), "new");
  EXPECT_EQ(ops.RenameNoReplace(other.c_str(), free.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(free), "new");
  EXPECT_FALSE(std::ifstream(other).good());
}

TEST(FileOps, InstalledTableServesUntilTheOldOneComesBack) {
  TTempDir dir;
  TCountingOps counting;
  TFileOps* const before = SetFileOps(&counting);
  EXPECT_EQ(before, &PosixFileOps());
  // Threads see the installed table.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&dir, i] {
      const std::string path = dir.File("t" + std::to_string(i));
      for (int k = 0; k < 25; ++k) FileOps().Remove(path.c_str());
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counting.Removals.load(), 100);
  EXPECT_EQ(SetFileOps(before), &counting);
  EXPECT_EQ(&FileOps(), &PosixFileOps());
  FileOps().Remove(dir.File("t0").c_str());
  EXPECT_EQ(counting.Removals.load(), 100);
  // nullptr puts the default back too.
  SetFileOps(&counting);
  SetFileOps(nullptr);
  EXPECT_EQ(&FileOps(), &PosixFileOps());
}

}  // namespace
}  // namespace vex::test
