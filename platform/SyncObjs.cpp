/*
 * Threads here run an object's Execute once, and an event, a recursive lock and a locked pointer
 * list coordinate them. Start publishes the thread handle under FLock, Run waits for that before
 * calling Execute, and WaitFor or the destructor joins under FJoinLock. A self-freeing object
 * detaches its handle before deleting itself, so its destructor finds nothing to join.
 */
#include "SyncObjs.h"

#include <chrono>

#include "Exceptions.h"

namespace vex {

// ---- TEvent ----

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Set under the lock so that a waiter cannot miss it between testing the flag and going to
    // sleep.
    FSignaled = true;
  }
  if (FManualReset)
    FCondition.notify_all();
  else
    FCondition.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  auto signaled = [this] { return FSignaled; };
  if (timeoutMs == INFINITE) {
    FCondition.wait(lock, signaled);
  } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled)) {
    return wrTimeout;
  }
  // Still under the lock, so one waiter consumes an auto-reset signal; a second one finds the flag
  // false again.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

// ---- TThread ----

TThread::~TThread() {
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (!FThread.joinable()) return;  // never started, detached or joined
  if (FThread.get_id() == std::this_thread::get_id()) {
    // Joining here would mean waiting for itself.
    FThread.detach();  // deleted from its own Execute
    return;
  }
  FTerminated = true;
  FThread.join();
}

void TThread::Start() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FStarted.exchange(true)) throw EThread("Cannot call Start on a running or finished thread");
  FThread = std::thread([this] { Run(); });
  FThreadID = FThread.get_id();
}

void TThread::Run() {
  {
    // Start has set FThread once this lock is free.
    std::lock_guard<std::mutex> guard(FLock);
  }
  try {
    Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  if (FFreeOnTerminate) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FThread.detach();
    }
    FFinished = true;
    delete this;
    return;
  }
  FFinished = true;
}

void TThread::Terminate() { FTerminated = true; }

int TThread::WaitFor() {
  if (!FStarted) throw EThread("Cannot wait for a thread that was not started");
  if (FFreeOnTerminate) throw EThread("Cannot wait for a thread that frees itself");
  if (std::this_thread::get_id() == FThreadID) throw EThread("A thread cannot wait for itself");
  // A second waiter blocks here until the first has joined, then finds the handle no longer
  // joinable and just reads the value.
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (FThread.joinable()) FThread.join();
  return FReturnValue;
}

// ---- TThreadList ----

TList* TThreadList::LockList() {
  // The lock is recursive, so the holder may still call Add, Remove or Clear before UnlockList.
  FLock.Enter();
  return &FList;
}

void TThreadList::UnlockList() { FLock.Leave(); }

void TThreadList::Add(void* item) {
  TCriticalSectionGuard guard(FLock);
  if (FDuplicates != dupAccept && FList.IndexOf(item) >= 0) {
    if (FDuplicates == dupError) throw EListError("Duplicate item in list");
    return;
  }
  FList.Add(item);
}

void TThreadList::Remove(void* item) {
  TCriticalSectionGuard guard(FLock);
  FList.Remove(item);
}

void TThreadList::Clear() {
  TCriticalSectionGuard guard(FLock);
  FList.Clear();
}

}  // namespace vex
