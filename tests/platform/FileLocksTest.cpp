#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "FileLocks.h"
#include "LockWaitLimit.h"
#include "Streams.h"
#include "TempDir.h"

namespace vex {
namespace {

// ---- The update lock kept between uses ----

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

std::unique_ptr<TFileStream> SharedStream(const std::string& path) {
  return std::make_unique<TFileStream>(path, fmOpenReadWrite | fmShareDenyNone);
}

// The number of the holding one use of the update lock runs under.
std::uint64_t TakeOf(TFileStream& s) {
  s.Locks().LockUpdates();
  const std::uint64_t take = s.Locks().UpdateLockTake();
  s.Locks().UnlockUpdates();
  return take;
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
      stream->Locks().LockUpdates();
      const double waited = MsSince(start);
      stream->Locks().UnlockUpdates();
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

TEST(TFileLocksUpdateLock, AnIdleHolderLetsAnotherOpenerInSoon) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  for (const auto& c : kOtherOpeners) {
    SCOPED_TRACE(c.Name);
    auto holder = SharedStream(path);
    holder->Locks().LockUpdates();
    holder->Locks().UnlockUpdates();  // kept, and nobody uses it now
    TOtherOpener other(c.Kind, path);
    ExpectTakenWithin(other.Wait(), 1000);
  }
}

// A holder that changes the file in a loop keeps its lock between changes,
// but an opener that waits gets its turn long before its wait runs out.
TEST(TFileLocksUpdateLock, AWaitingOpenerGetsItsTurnFromABusyHolder) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  for (const auto& c : kOtherOpeners) {
    SCOPED_TRACE(c.Name);
    auto holder = SharedStream(path);
    holder->Locks().LockUpdates();
    TOtherOpener other(c.Kind, path);
    const auto start = TClock::now();
    holder->Locks().UnlockUpdates();
    while (!other.Done() && MsSince(start) < kUpdateLockWaitMs + 1000) {
      holder->Locks().LockUpdates();
      holder->Locks().UnlockUpdates();
    }
    ExpectTakenWithin(other.Wait(), 2000);
    holder->Locks().LockUpdates();  // and the holder gets it back
    holder->Locks().UnlockUpdates();
  }
}

// Another stream of this thread takes a kept lock at once; one that is in
// use (through a transaction) refuses it at once, as waiting could not end.
TEST(TFileLocksUpdateLock, AnotherStreamOfThisThreadTakesAKeptLockButNotOneInUse) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto holder = SharedStream(path), other = SharedStream(path);
  holder->Locks().LockUpdates();
  holder->Locks().UnlockUpdates();
  const auto start = TClock::now();
  other->Locks().LockUpdates();
  EXPECT_LT(MsSince(start), 1000);
  other->Locks().UnlockUpdates();

  holder->Locks().LockUpdates();  // takes it back from other's kept lock
  try {
    other->Locks().LockUpdates();
    ADD_FAILURE() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Cannot lock file \"" + path +
                               "\". The file is in use by another connection of this thread, "
                               "which holds it for a transaction");
  }
  holder->Locks().UnlockUpdates();
}

// The take number says whether the lock was held without a break: the same
// while the lock is kept between uses, new once another opener had it or
// the holder let it go after its idle time.
TEST(TFileLocksUpdateLock, TheTakeNumberChangesOnlyWhenTheLockWasLetGo) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto a = SharedStream(path), b = SharedStream(path);
  EXPECT_EQ(a->Locks().HeldTake(), 0u);  // never taken
  const std::uint64_t first = TakeOf(*a);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(a->Locks().HeldTake(), first);  // kept after its use
  EXPECT_EQ(TakeOf(*a), first);
  a->Locks().LockUpdates();  // nested: the same holding
  EXPECT_EQ(TakeOf(*a), first);
  a->Locks().UnlockUpdates();
  const std::uint64_t ofB = TakeOf(*b);
  EXPECT_NE(ofB, first);
  EXPECT_EQ(a->Locks().HeldTake(), 0u);  // let go for b
  const std::uint64_t again = TakeOf(*a);
  EXPECT_NE(again, first);
  EXPECT_NE(again, ofB);
  std::this_thread::sleep_for(std::chrono::milliseconds(kUpdateLockIdleMs * 10));
  EXPECT_EQ(a->Locks().HeldTake(), 0u);  // let go after its idle time
  EXPECT_NE(TakeOf(*a), again);
  // Another process cannot have had it while the number stayed: a child
  // that takes it makes a new number here.
  const std::uint64_t beforeChild = TakeOf(*a);
  TOtherOpener child(TOtherOpener::okProcess, path);
  ExpectTakenWithin(child.Wait(), 1000);
  EXPECT_NE(TakeOf(*a), beforeChild);
}

// While its thread runs a statement, a kept lock's idle time does not run:
// a statement that works long on one table (a local index of it) keeps what
// it knew of the others. An opener that wants the lock still gets it at once
// or within a releaser tick, and once the statement returns the idle time
// runs again from its end.
TEST(TFileLocksUpdateLock, AStatementKeepsItsIdleLocksUntilItReturns) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto a = SharedStream(path);
  const auto idleTimeTwice = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kUpdateLockIdleMs * 10));
  };
  {
    TLockWaitLimit statement;
    const std::uint64_t first = TakeOf(*a);
    idleTimeTwice();
    EXPECT_EQ(a->Locks().HeldTake(), first);  // kept while the statement runs
    {
      TLockWaitLimit nested;  // an inner scope ends nothing
    }
    idleTimeTwice();
    EXPECT_EQ(TakeOf(*a), first);
    for (const auto& c : kOtherOpeners) {
      SCOPED_TRACE(c.Name);
      TakeOf(*a);
      TOtherOpener other(c.Kind, path);
      ExpectTakenWithin(other.Wait(), 1000);
      EXPECT_NE(TakeOf(*a), first);
    }
  }
  const std::uint64_t kept = a->Locks().HeldTake();
  EXPECT_NE(kept, 0u);  // the statement's end starts the idle time
  idleTimeTwice();
  EXPECT_EQ(a->Locks().HeldTake(), 0u);
  // Another thread's statement keeps nothing of this one's.
  TakeOf(*a);
  std::atomic<bool> running{false}, stop{false};
  std::thread statementElsewhere([&] {
    TLockWaitLimit statement;
    running = true;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!running) std::this_thread::yield();
  idleTimeTwice();
  EXPECT_EQ(a->Locks().HeldTake(), 0u);
  stop = true;
  statementElsewhere.join();
}

// ---- Threads of this process take turns ----

// A turn of the given length for one test's scope.
class TLockTurn {
 public:
  explicit TLockTurn(int ms) : FSaved(LockTurnMs()) { SetLockTurnMs(ms); }
  ~TLockTurn() { SetLockTurnMs(FSaved); }
  TLockTurn(const TLockTurn&) = delete;
  TLockTurn& operator=(const TLockTurn&) = delete;

 private:
  int FSaved;
};

// Returns once n lock requests since before have found the lock held (a
// guard of ten seconds ends a wait that never comes).
void AwaitWaits(std::int64_t before, int n) {
  const auto start = TClock::now();
  while (LockWaitsSoFar() - before < n && MsSince(start) < 10000) std::this_thread::yield();
  ASSERT_GE(LockWaitsSoFar() - before, n) << "no opener waited";
}

// A statement's scan takes the lock for each block it reads: while its turn
// runs, another thread that wants the lock waits for the statement's end
// instead of coming in between two blocks; with no turn left it comes in at
// once, as before.
TEST(TFileLocksUpdateLock, AStatementKeepsTheLockBetweenItsUsesForItsTurn) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto a = SharedStream(path);
  {
    const TLockTurn turn(60000);
    std::unique_ptr<TOtherOpener> other;
    {
      TLockWaitLimit statement;
      const std::uint64_t first = TakeOf(*a);
      const std::int64_t before = LockWaitsSoFar();
      other = std::make_unique<TOtherOpener>(TOtherOpener::okThread, path);
      AwaitWaits(before, 1);
      EXPECT_EQ(TakeOf(*a), first);  // the next block: the same holding
      EXPECT_FALSE(other->Done());
    }
    ExpectTakenWithin(other->Wait(), kUpdateLockWaitMs);
  }
  const TLockTurn noTurn(0);
  TLockWaitLimit statement;
  const std::uint64_t first = TakeOf(*a);
  TOtherOpener other(TOtherOpener::okThread, path);
  ExpectTakenWithin(other.Wait(), kUpdateLockWaitMs);
  EXPECT_NE(TakeOf(*a), first);
}

// Two statements that each keep a lock the other wants: the one that waits
// has no turn, so the other gets what it kept, and both go on long before
// the wait limit (turns that held would keep each other waiting to it).
TEST(TFileLocksUpdateLock, AStatementThatWaitsItselfHasNoTurn) {
  test::TTempDir dir;
  const std::string x = dir.File("x.dbf"), y = dir.File("y.dbf");
  test::WriteFileBytes(x, "data");
  test::WriteFileBytes(y, "data");
  const TLockTurn turn(60000);
  auto mineX = SharedStream(x), mineY = SharedStream(y);
  TLockWaitLimit statement;
  mineX->Locks().LockUpdates();
  mineX->Locks().UnlockUpdates();  // kept within the turn
  const std::int64_t before = LockWaitsSoFar();
  std::string otherError = "(no error)";
  std::thread other([&] {
    try {
      TLockWaitLimit its;
      auto itsX = SharedStream(x), itsY = SharedStream(y);
      itsY->Locks().LockUpdates();  // in use, as a transaction's
      itsX->Locks().LockUpdates();
      itsX->Locks().UnlockUpdates();
      itsY->Locks().UnlockUpdates();
    } catch (const std::exception& e) {
      otherError = e.what();
    }
  });
  AwaitWaits(before, 1);  // the other thread holds y and waits for x
  std::string error = "(no error)";
  try {
    mineY->Locks().LockUpdates();
    mineY->Locks().UnlockUpdates();
  } catch (const std::exception& e) {
    error = e.what();
  }
  other.join();
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(otherError, "(no error)");
}

// Threads that wait for one file take it in the order they came, whoever
// polled last.
TEST(TFileLocksUpdateLock, ThreadsThatWaitTakeTheLockInTheOrderTheyCame) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto holder = SharedStream(path);
  holder->Locks().LockUpdates();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t before = LockWaitsSoFar();
    waiters.emplace_back([&, i] {
      auto stream = SharedStream(path);
      stream->Locks().LockUpdates();
      {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(i);
      }
      stream->Locks().UnlockUpdates();
    });
    AwaitWaits(before, 1);
  }
  holder->Locks().UnlockUpdates();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Closing a stream lets go of its lock, kept or in use: another opener of
// this thread takes it at once, and nothing of the closed stream is left in
// the holders the next opener asks.
TEST(TFileLocksUpdateLock, ClosingLetsGoOfTheLock) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  for (const bool inUse : {false, true}) {
    SCOPED_TRACE(inUse ? "in use" : "kept");
    auto holder = SharedStream(path);
    holder->Locks().LockUpdates();
    if (!inUse) holder->Locks().UnlockUpdates();
    holder.reset();
    auto other = SharedStream(path);
    const auto start = TClock::now();
    other->Locks().LockUpdates();
    EXPECT_LT(MsSince(start), 1000);
    other->Locks().UnlockUpdates();
    TOtherOpener child(TOtherOpener::okProcess, path);
    other.reset();
    ExpectTakenWithin(child.Wait(), 1000);
  }
}

// A stream belongs to the process that opened it: a child made by fork gets
// an error naming the file from every use of the parent's stream (it shares
// the open file description, so it would take the parent's locks as its
// own), and opens and locks a stream of its own.
TEST(TFileLocks, AStreamBelongsToTheProcessThatOpenedIt) {
  test::TTempDir dir;
  const std::string path = dir.File("t.dbf");
  test::WriteFileBytes(path, "data");
  auto parent = SharedStream(path);
  parent->Locks().LockUpdates();  // in use by the parent while the child runs
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    std::string out;
    char byte = 0;
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"read", [&] { parent->Read(&byte, 1); }},
        {"write", [&] { parent->Write("x", 1); }},
        {"seek", [&] { parent->Seek(0, soBeginning); }},
        {"size", [&] { parent->SetSize(2); }},
        {"handle", [&] { parent->Handle(); }},
        {"head", [&] { parent->WriteInHead(0, "x", 1); }},
        {"lock", [&] { parent->Locks().LockUpdates(); }},
        {"unlock", [&] { parent->Locks().UnlockUpdates(); }},
    };
    for (const auto& [name, use] : uses) {
      try {
        use();
        out += std::string(name) + ": no error\n";
      } catch (const EStreamError& e) {
        out += std::string(name) + ": " + e.Message() + "\n";
      }
    }
    try {
      auto own = SharedStream(path);
      own->Locks().LockUpdates();
      char bytes[4] = {};
      own->Read(bytes, 4);
      own->Locks().UnlockUpdates();
      out += "own: " + std::string(bytes, 4) + "\n";
    } catch (const std::exception& e) {
      out += std::string("own: ") + e.what() + "\n";
    }
    const ssize_t put = write(answer[1], out.data(), out.size());
    _exit(put == ssize_t(out.size()) ? 0 : 1);
  }
  close(answer[1]);
  // The parent lets go only after the child's uses of its stream: a lock
  // taken by the child would not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  parent->Locks().UnlockUpdates();
  std::string out;
  char buffer[512];
  for (ssize_t got; (got = read(answer[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, size_t(got));
  close(answer[0]);
  waitpid(child, nullptr, 0);
  const std::string refused = ": Cannot use file \"" + path +
                              "\". It was opened by another process: a table, stream or "
                              "connection belongs to the process that opened it\n";
  std::string expected;
  for (const char* name : {"read", "write", "seek", "size", "handle", "head", "lock"})
    expected += name + refused;
  // Nothing held by the child: nothing to let go.
  expected += "unlock: no error\nown: data\n";
  EXPECT_EQ(out, expected);
  // The parent's stream and file are as they were.
  char bytes[4] = {};
  parent->Seek(0, soBeginning);
  EXPECT_EQ(parent->Read(bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "data");
}

}  // namespace
}  // namespace vex
