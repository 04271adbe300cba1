// FakeAlerter: a provider alerter whose "server" is the test, and an alerter
// component that uses it.
//
//   TFakeAlerter  Start starts a listening thread of its own; the test queues
//                 events and errors (QueueEvent, QueueError), which that
//                 thread reports through the alerter's event and error
//                 handlers, and waits until they are reported
//                 (WaitReported). An error ends the listening thread, as a
//                 broken listener would. Stop and destruction join it.
//                 SendEvent, Start and Stop are logged (main thread only).
//   TTestAlerter  the alerter component whose provider alerter class is
//                 TFakeAlerter.
//
// Test-only code. The queue and the report count are guarded by a mutex;
// everything else belongs to the thread that calls Start, Stop and SendEvent.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CRAccess_Loader.h"
#include "DAAlerter.h"

namespace vex::test {

class TFakeAlerter : public TCRAlerter {
  VEX_CLASS(TFakeAlerter, TCRAlerter)

 public:
  TFakeAlerter() = default;
  ~TFakeAlerter() override;

  // Logs "SEND <name> <message>"; raises when FailSend is set.
  void SendEvent(const std::string& eventName, const std::string& message) override;
  // Logs "START <names joined by ;>" and starts the listening thread; raises
  // (without starting) when FailStart is set.
  void Start() override;
  // Logs "STOP" and joins the listening thread.
  void Stop() override;
  // prAutoCommit is kept in AutoCommit.
  bool SetProp(int prop, const Variant& value) override;

  // Reports handed to the listening thread, in order.
  void QueueEvent(const std::string& eventName, const std::string& message);
  void QueueError(const std::string& message);
  // Waits (up to ten seconds) until count reports have been made in all;
  // false on time-out.
  bool WaitReported(int count);

  std::vector<std::string> Log;
  bool AutoCommit = false;
  bool FailSend = false;
  // Applies to every fake alerter; reset by the test that sets it.
  static inline bool FailStart = false;

 private:
  struct TReport {
    bool IsError;
    std::string Name;
    std::string Message;
  };
  void Listen();
  void JoinListener();

  std::thread FListener;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TReport> FQueue;
  bool FStopping = false;
  int FReported = 0;
};

class TTestAlerter : public TDAAlerter {
  VEX_CLASS(TTestAlerter, TDAAlerter)

 public:
  using TDAAlerter::TDAAlerter;
  TCRAlerterClass GetAlerterClass() override { return &TFakeAlerter::StaticClass(); }

  TFakeAlerter* Fake() const { return static_cast<TFakeAlerter*>(IAlerter()); }
};

}  // namespace vex::test
