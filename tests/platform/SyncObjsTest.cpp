/*
 * Exercises threads, events, the critical section and the locked list with real threads. Small
 * thread subclasses supply the bodies to run, and events and atomics carry signals between them
 * and the test. Since timing is involved, waits have limits, so most faults show as a failed check
 * rather than a hang. Thread objects must be stopped or finished before the data their bodies use
 * goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "Exceptions.h"
#include "SyncObjs.h"

namespace vex {
namespace {

using namespace std::chrono;

// Counts until terminated; Terminate also wakes it from its wait.
class TCounter : public TThread {
 public:
  // Execute uses Wake and Rounds, so the thread must end before these members are destroyed.
  // WaitFor raises on a thread that was never started, hence the check.
  ~TCounter() override {
    Terminate();
    if (Started()) WaitFor();
  }
  TEvent Wake{false, false};
  std::atomic<int> Rounds{0};
  // The flag is set before the event. In the other order the loop could wake, find the flag still
  // clear and wait up to another second.
  void Terminate() override {
    TThread::Terminate();
    Wake.SetEvent();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++Rounds;
      Wake.WaitFor(1000);
    }
    SetReturnValue(Rounds);
  }
};

TEST(TThread, TerminateEndsExecuteAndWaitForAnswersTheReturnValue) {
  TCounter thread;
  EXPECT_FALSE(thread.Started());
  EXPECT_THROW(thread.WaitFor(), EThread);
  thread.Start();
  EXPECT_THROW(thread.Start(), EThread);
  while (thread.Rounds == 0) std::this_thread::yield();
  // At least one round has begun by now, so Terminate meets a running loop.
  auto started = steady_clock::now();
  thread.Terminate();
  int result = thread.WaitFor();
  // 900 lies below the 1000 ms wait in Execute, so a thread that merely timed out would normally
  // fail here.
  EXPECT_LT(steady_clock::now() - started, milliseconds(900));  // woken, not timed out
  EXPECT_TRUE(thread.Finished());
  EXPECT_TRUE(thread.Terminated());
  EXPECT_GE(result, 1);
  EXPECT_EQ(thread.WaitFor(), result);  // a second wait answers at once
}

class TFailing : public TThread {
 protected:
  void Execute() override { throw EAbort("stopped"); }
};

TEST(TThread, KeepsTheExceptionThatEscapedExecute) {
  TFailing thread;
  thread.Start();
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EAbort);
}

// The object deletes itself when its body ends, so it reports through references to variables of
// the test, which must outlive it.
class TSelfFreeing : public TThread {
 public:
  TSelfFreeing(TEvent& go, std::atomic<bool>& freed) : FGo(go), FFreed(freed) {
    SetFreeOnTerminate(true);
  }
  ~TSelfFreeing() override { FFreed = true; }

 protected:
  void Execute() override { FGo.WaitFor(); }

 private:
  TEvent& FGo;
  std::atomic<bool>& FFreed;
};

TEST(TThread, FreeOnTerminateDeletesTheThreadObject) {
  TEvent go;
  std::atomic<bool> freed{false};
  auto* thread = new TSelfFreeing(go, freed);
  thread->Start();
  // Must come before the event is set: the body is still blocked, so the object surely exists.
  // Once go is signaled, the pointer must not be used again.
  EXPECT_THROW(thread->WaitFor(), EThread);
  go.SetEvent();
  auto deadline = steady_clock::now() + seconds(10);
  while (!freed && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(freed);
}

TEST(TEvent, TimedWaitsTimeOutOrSeeTheSignal) {
  struct Case {
    const char* name;
    bool manualReset;
    bool initial;
    TWaitResult first, second;
  };
  // The second wait has a zero timeout and just polls: a manual event still answers signaled,
  // while an automatic one was used up by the first wait.
  const Case cases[] = {
      {"manual set stays set", true, true, wrSignaled, wrSignaled},
      {"auto set resets after one wait", false, true, wrSignaled, wrTimeout},
      {"unset times out", true, false, wrTimeout, wrTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEvent event(c.manualReset, c.initial);
    EXPECT_EQ(event.WaitFor(20), c.first);
    EXPECT_EQ(event.WaitFor(0), c.second);
  }
  TEvent event;
  auto started = steady_clock::now();
  EXPECT_EQ(event.WaitFor(50), wrTimeout);
  EXPECT_GE(steady_clock::now() - started, milliseconds(50));
  event.SetEvent();
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST(TEvent, SetFromAnotherThreadReleasesTheWaiters) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    TEvent event(manual, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    // The 300 ms limit lets the two waiters that an automatic event leaves behind time out, so
    // that all three can be joined.
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        if (event.WaitFor(300) == wrSignaled) ++released;
      });
    std::this_thread::sleep_for(milliseconds(30));
    event.SetEvent();
    for (auto& t : waiters) t.join();
    // A manual event releases all, an auto event exactly one.
    EXPECT_EQ(released, manual ? 3 : 1);
  }
}

TEST(TCriticalSection, IsRecursiveAndExcludesOtherThreads) {
  TCriticalSection section;
  int counter = 0;
  {
    TCriticalSectionGuard outer(section);
    TCriticalSectionGuard inner(section);  // same thread enters again
    bool otherGotIt = true;
    // Another thread has to try, because the owning thread would get in again. Joining at once
    // makes the result ready to read.
    std::thread([&] { otherGotIt = section.TryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
  }
  std::vector<std::thread> threads;
  // The counter is a plain int, so without the lock increments could be lost and the sum fall
  // short of 4 * 10000.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        TCriticalSectionGuard guard(section);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_TRUE(section.TryEnter());
  section.Leave();
}

TEST(TThreadList, KeepsDuplicatesAsTold) {
  TThreadList list;
  int a = 0;
  // Without a policy set, the second Add of the same pointer is dropped silently. Each LockList
  // below is paired with an UnlockList, as the list stays locked in between.
  list.Add(&a);
  list.Add(&a);
  EXPECT_EQ(list.LockList()->Count(), 1);
  list.UnlockList();
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(&a), EListError);
  list.SetDuplicates(dupAccept);
  list.Add(&a);
  EXPECT_EQ(list.LockList()->Count(), 2);
  list.UnlockList();
  list.Remove(&a);
  list.Clear();
  EXPECT_EQ(list.LockList()->Count(), 0);
  list.UnlockList();
}

}  // namespace
}  // namespace vex
