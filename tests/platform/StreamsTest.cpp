#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Exceptions.h"
#include "FileOps.h"
#include "Streams.h"
#include "TempDir.h"

namespace vex {
namespace {

std::string Bytes(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(TMemoryStream, ReadsWithinBoundsAndRaisesOnShortReadBuffer) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Position(), 6);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 4), 0);  // at the end
  s.SetPosition(4);
  EXPECT_EQ(s.Read(buf, 4), 2);  // only what is there
  EXPECT_EQ(std::string(buf, 2), "ef");
  s.Seek(-3, soFromEnd);
  s.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "def");
  s.Seek(-2, soFromCurrent);
  EXPECT_EQ(s.Position(), 4);
  try {
    s.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  s.SetPosition(-1);  // a negative position reads nothing
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
}

TEST(TMemoryStream, WritingBeyondTheEndFillsTheGapWithZeros) {
  TMemoryStream s;
  s.Seek(3, soFromBeginning);
  s.WriteBuffer("xy", 2);
  EXPECT_EQ(Bytes(s), std::string("\0\0\0xy", 5));
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Size(), 2);
  s.SetSize(4);
  EXPECT_EQ(Bytes(s), std::string(4, '\0'));
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(TStream, CopyFromCopiesAllOrACountAndRaisesWhenShort) {
  TMemoryStream source;
  std::string data(100000, 'q');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  source.WriteBuffer(data.data(), static_cast<int>(data.size()));
  TMemoryStream all;
  EXPECT_EQ(all.CopyFrom(source, 0), 100000);  // 0: the whole source, from its start
  EXPECT_EQ(Bytes(all), data);
  source.SetPosition(99990);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(source, 10), 10);
  EXPECT_EQ(Bytes(part), data.substr(99990));
  source.SetPosition(99995);
  EXPECT_THROW(part.CopyFrom(source, 10), EReadError);
}

TEST(TStringStream, GivesBackItsText) {
  TStringStream s("hello");
  EXPECT_EQ(s.Position(), 0);
  s.Seek(0, soFromEnd);
  s.WriteBuffer(" world", 6);
  EXPECT_EQ(s.DataString(), "hello world");
}

TEST(TFileStream, WritesReadsAndResizesAFile) {
  test::TTempDir dir;
  std::string path = dir.File("data.bin");
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer("0123456789", 10);
    s.SetSize(6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.FileName(), path);
  }
  EXPECT_EQ(test::ReadFileBytes(path), "012345");
  {
    TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
    s.Seek(-2, soFromEnd);
    s.WriteBuffer("AB", 2);
    s.SetPosition(0);
    char buf[6];
    s.ReadBuffer(buf, 6);
    EXPECT_EQ(std::string(buf, 6), "0123AB");
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  }
  {
    TFileStream s(path, fmOpenRead);
    try {
      s.WriteBuffer("x", 1);
      FAIL();
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Message(), "Stream write error");
    }
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(Bytes(m), "0123AB");
  m.SaveToFile(dir.File("copy.bin"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("copy.bin")), "0123AB");
}

TEST(TFileStream, WritesInTheHeadReachTheFileAsWritesDo) {
  test::TTempDir dir;
  const std::string path = dir.File("head.bin");
  const std::string start(100, '.');
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer(start.data(), int32_t(start.size()));
    if (!s.WriteInHead(4, "WXYZ", 4)) {
      GTEST_SKIP() << "the temporary folder's file system takes no mapped writes";
    }
    // Another descriptor reads the bytes at once, as after a write.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char got[8] = {};
    EXPECT_EQ(::pread(fd, got, 8, 2), 8);
    EXPECT_EQ(std::string(got, 8), "..WXYZ..");
    ::close(fd);
    // Bytes the file does not reach yet go the usual way.
    EXPECT_FALSE(s.WriteInHead(98, "abcd", 4));
    EXPECT_FALSE(s.WriteInHead(-1, "a", 1));
    EXPECT_TRUE(s.WriteInHead(96, "abcd", 4));
    // Other file operations in place see every write: none is mapped.
    class TOtherOps : public TPosixFileOps {};
    TOtherOps other;
    TFileOps* const before = SetFileOps(&other);
    EXPECT_FALSE(s.WriteInHead(0, "Q", 1));
    SetFileOps(before);
    EXPECT_TRUE(s.WriteInHead(0, "Q", 1));
  }
  std::string expected = start;
  expected.replace(0, 1, "Q").replace(4, 4, "WXYZ").replace(96, 4, "abcd");
  EXPECT_EQ(test::ReadFileBytes(path), expected);
  // Open for reading only: nothing to write through.
  TFileStream reader(path, fmOpenRead);
  EXPECT_FALSE(reader.WriteInHead(0, "R", 1));
  EXPECT_EQ(test::ReadFileBytes(path), expected);
}

TEST(TFileStream, OpenAndCreateErrorsCarryTheSystemText) {
  test::TTempDir dir;
  std::string existing = dir.File("here.txt");
  test::WriteFileBytes(existing, "x");
  struct Case {
    const char* name;
    std::string path;
    std::uint16_t mode;
    bool create;
    const char* reason;
  };
  const Case cases[] = {
      {"open missing", dir.File("missing.txt"), fmOpenRead, false, "No such file or directory"},
      {"create in missing folder", dir.File("no/such.txt"), fmCreate, true,
       "No such file or directory"},
      {"exclusive create of existing", existing, fmCreate | fmExclusive, true, "File exists"},
      {"open a folder for writing", dir.Path(), fmOpenWrite, false, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = std::string(c.create ? "Cannot create file \"" : "Cannot open file \"") +
                           c.path + "\". " + c.reason;
    try {
      TFileStream s(c.path, c.mode);
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create);
      EXPECT_EQ(e.Message(), expected);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create);
      EXPECT_EQ(e.Message(), expected);
    }
  }
  EXPECT_EQ(test::ReadFileBytes(existing), "x");  // the refused exclusive create kept it
}

TEST(TFileHandle, ClosesOnceAndReportsFailure) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("f"), "");
  TFileHandle h(::open(dir.File("f").c_str(), O_RDONLY));
  ASSERT_TRUE(h.IsOpen());
  EXPECT_TRUE(h.Close());
  EXPECT_TRUE(h.Close());  // second time: nothing to do
  EXPECT_FALSE(h.IsOpen());
  TFileHandle bad(12345);  // not an open descriptor
  EXPECT_FALSE(bad.Close());
}

// ---- The update lock kept between uses ----

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

std::unique_ptr<TFileStream> SharedStream(const std::string& path) {
  return std::make_unique<TFileStream>(path, fmOpenReadWrite | fmShareDenyNone);
}

// Another opener of the file, in another thread of this process or in a
// forked process, that takes the update lock once and lets it go; it
// reports how long it waited, or its error.
class TOtherOpener {
 public:
  enum TKind { okThread, okProcess };

  TOtherOpener(TKind kind, const std::string& path) : FKind(kind) {
    if (kind == okThread) {
      FThread = std::thread([this, path] {
        FResult = TakeOnce(path);
        FDone = true;
      });
      return;
    }
    if (pipe(FPipe) != 0) throw std::runtime_error("pipe");
    FChild = fork();
    if (FChild == 0) {
      const std::string result = TakeOnce(path);
      ssize_t put = write(FPipe[1], result.data(), result.size());
      _exit(put == ssize_t(result.size()) ? 0 : 1);
    }
    close(FPipe[1]);
  }
  ~TOtherOpener() { Wait(); }

  bool Done() {
    if (FKind == okThread) return FDone;
    if (FChild > 0 && waitpid(FChild, nullptr, WNOHANG) == FChild) {
      FChild = -1;
      ReadPipe();
    }
    return FChild < 0;
  }

  // "waited N ms" or the error text.
  std::string Wait() {
    if (FKind == okThread) {
      if (FThread.joinable()) FThread.join();
    } else if (FChild > 0) {
      waitpid(FChild, nullptr, 0);
      FChild = -1;
      ReadPipe();
    }
    return FResult;
  }

 private:
  static std::string TakeOnce(const std::string& path) {
    try {
      auto stream = SharedStream(path);
      const auto start = TClock::now();
      stream->LockUpdates();
      const double waited = MsSince(start);
      stream->UnlockUpdates();
      return "waited " + std::to_string(int(waited)) + " ms";
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  void ReadPipe() {
    char buffer[512];
    ssize_t got;
    while ((got = read(FPipe[0], buffer, sizeof buffer)) > 0) FResult.append(buffer, size_t(got));
    close(FPipe[0]);
  }

  TKind FKind;
  std::thread FThread;
  std::atomic<bool> FDone{false};
  pid_t FChild = -1;
  int FPipe[2] = {-1, -1};
  std::string FResult;
};

// The opener got the lock, and within bound milliseconds (a lock never let
// go makes it wait kUpdateLockWaitMs and fail).
void ExpectTakenWithin(const std::string& result, int bound) {
  ASSERT_EQ(result.rfind("waited ", 0), 0u) << result;
  EXPECT_LT(std::stoi(result.substr(7)), bound) << result;
}

const struct {
  const char* Name;
  TOtherOpener::TKind Kind;
} kOtherOpeners[] = {{"another thread", TOtherOpener::okThread},
                     {"another process", TOtherOpener::okProcess}};

TEST(TFileStreamUpdateLock, AnIdleHolderLetsAnotherOpenerInSoon) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  for (const auto& c : kOtherOpeners) {
    SCOPED_TRACE(c.Name);
    auto holder = SharedStream(path);
    holder->LockUpdates();
    holder->UnlockUpdates();  // kept, and nobody uses it now
    TOtherOpener other(c.Kind, path);
    ExpectTakenWithin(other.Wait(), 1000);
  }
}

// A holder that changes the file in a loop keeps its lock between changes,
// but an opener that waits gets its turn long before its wait runs out.
TEST(TFileStreamUpdateLock, AWaitingOpenerGetsItsTurnFromABusyHolder) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  for (const auto& c : kOtherOpeners) {
    SCOPED_TRACE(c.Name);
    auto holder = SharedStream(path);
    holder->LockUpdates();
    TOtherOpener other(c.Kind, path);
    const auto start = TClock::now();
    holder->UnlockUpdates();
    while (!other.Done() && MsSince(start) < kUpdateLockWaitMs + 1000) {
      holder->LockUpdates();
      holder->UnlockUpdates();
    }
    ExpectTakenWithin(other.Wait(), 2000);
    holder->LockUpdates();  // and the holder gets it back
    holder->UnlockUpdates();
  }
}

// Another stream of this thread takes a kept lock at once; one that is in
// use (through a transaction) refuses it at once, as waiting could not end.
TEST(TFileStreamUpdateLock, AnotherStreamOfThisThreadTakesAKeptLockButNotOneInUse) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto holder = SharedStream(path), other = SharedStream(path);
  holder->LockUpdates();
  holder->UnlockUpdates();
  const auto start = TClock::now();
  other->LockUpdates();
  EXPECT_LT(MsSince(start), 1000);
  other->UnlockUpdates();

  holder->LockUpdates();  // takes it back from other's kept lock
  try {
    other->LockUpdates();
    ADD_FAILURE() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Cannot lock file \"" + path +
                               "\". The file is in use by another connection of this thread, "
                               "which holds it for a transaction");
  }
  holder->UnlockUpdates();
}

// The take number says whether the lock was held without a break: the same
// while the lock is kept between uses, new once another opener had it or
// the holder let it go after its idle time.
TEST(TFileStreamUpdateLock, TheTakeNumberChangesOnlyWhenTheLockWasLetGo) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto a = SharedStream(path), b = SharedStream(path);
  auto takeOf = [](TFileStream& s) {
    s.LockUpdates();
    const std::uint64_t take = s.UpdateLockTake();
    s.UnlockUpdates();
    return take;
  };
  const std::uint64_t first = takeOf(*a);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(takeOf(*a), first);
  a->LockUpdates();  // nested: the same holding
  EXPECT_EQ(takeOf(*a), first);
  a->UnlockUpdates();
  const std::uint64_t ofB = takeOf(*b);
  EXPECT_NE(ofB, first);
  const std::uint64_t again = takeOf(*a);
  EXPECT_NE(again, first);
  EXPECT_NE(again, ofB);
  std::this_thread::sleep_for(std::chrono::milliseconds(kUpdateLockIdleMs * 10));
  EXPECT_NE(takeOf(*a), again);
  // Another process cannot have had it while the number stayed: a child
  // that takes it makes a new number here.
  const std::uint64_t beforeChild = takeOf(*a);
  TOtherOpener child(TOtherOpener::okProcess, path);
  ExpectTakenWithin(child.Wait(), 1000);
  EXPECT_NE(takeOf(*a), beforeChild);
}

// Closing a stream lets go of its lock, kept or in use: another opener of
// this thread takes it at once, and nothing of the closed stream is left in
// the holders the next opener asks.
TEST(TFileStreamUpdateLock, ClosingLetsGoOfTheLock) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse ? "in use" : "kept");
    auto holder = SharedStream(path);
    holder->LockUpdates();
    if (!inUse) holder->UnlockUpdates();
    holder.reset();
    auto other = SharedStream(path);
    const auto start = TClock::now();
    other->LockUpdates();
    EXPECT_LT(MsSince(start), 1000);
    other->UnlockUpdates();
    TOtherOpener child(TOtherOpener::okProcess, path);
    other.reset();
    ExpectTakenWithin(child.Wait(), 1000);
  }
}

}  // namespace
}  // namespace vex
