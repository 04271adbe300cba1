// Threads and synchronisation objects: TThread (a thread running the
// object's Execute), TCriticalSection (a recursive lock) with its scope guard,
// TEvent (manual- or auto-reset event with timed waits) and TThreadList (a
// pointer list behind its own lock). All of them are thread-safe as stated
// per member.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "Lists.h"
#include "Metaclass.h"
#include "StringLists.h"

namespace vex {

constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// Recursive: the thread that holds it may enter again (and leaves as often).
class TCriticalSection : public TObject {
  VEX_CLASS(TCriticalSection, TObject)

 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  bool TryEnter() { return FLock.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

 private:
  std::recursive_mutex FLock;
};

// Holds a critical section for its scope.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& section) : FSection(section) {
    FSection.Enter();
  }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& FSection;
};

// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset event releases one waiter and resets itself.
class TEvent : public TObject {
  VEX_CLASS(TEvent, TObject)

 public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // wrSignaled, or wrTimeout after timeoutMs milliseconds (INFINITE: never).
  TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE);
  bool ManualReset() const { return FManualReset; }

 private:
  std::mutex FLock;
  std::condition_variable FCondition;
  const bool FManualReset;
  bool FSignaled;
};

// A thread whose body is Execute. The thread is created suspended: Start
// (or Resume) runs it once. Execute should return soon after Terminate.
//
// Destruction: the destructor of a thread that still runs calls Terminate
// and waits for it; but by then the descendant's members are gone and its
// Terminate override cannot run, so a descendant whose Execute uses its own
// members (or waits for something that its Terminate signals) calls
// Terminate() and WaitFor() in its own destructor. A thread with
// FreeOnTerminate is created with new, is not waited for, and deletes itself
// when Execute returns.
class TThread : public TObject {
  VEX_CLASS(TThread, TObject)

 public:
  TThread() = default;
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Raises EThread when the thread was started before.
  void Start();
  void Resume() { Start(); }
  // Sets Terminated; descendants also wake their Execute.
  virtual void Terminate();
  bool Terminated() const { return FTerminated; }
  // Waits until Execute has returned; answers ReturnValue. Raises EThread for
  // a thread never started, one that frees itself, or a call from the thread itself.
  int WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
  int ReturnValue() const { return FReturnValue; }
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished; }
  std::thread::id ThreadID() const { return FThreadID; }
  // What escaped Execute, if anything.
  std::exception_ptr FatalException() const { return FFatalException; }

 protected:
  virtual void Execute() = 0;
  void SetReturnValue(int value) { FReturnValue = value; }

 private:
  void Run();

  std::mutex FLock;      // Start sets FThread, Run detaches it: one at a time
  std::mutex FJoinLock;  // one join at a time
  std::thread FThread;
  std::thread::id FThreadID;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int> FReturnValue{0};
  std::exception_ptr FFatalException;
};

// A pointer list behind its own lock. LockList gives the list and holds the
// lock until UnlockList; the other members take the lock themselves.
class TThreadList : public TObject {
  VEX_CLASS(TThreadList, TObject)

 public:
  TThreadList() = default;

  TList* LockList();
  void UnlockList();
  // A present item is ignored, added again or refused, as Duplicates() says.
  void Add(void* item);
  void Remove(void* item);
  void Clear();
  TDuplicates Duplicates() const { return FDuplicates; }
  // dupError makes Add raise EListError "Duplicate item in list".
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }

 private:
  TCriticalSection FLock;
  TList FList;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace vex
