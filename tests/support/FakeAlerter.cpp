/*
 * Plays the part of an event server by passing queued reports to the alerter's handlers on a
 * listening thread. FLock guards FQueue, FStopping and FReported, and the single condition
 * variable FChanged wakes both the listener and WaitReported, which is why wake-ups use
 * notify_all. Handlers run with the lock released, and a report is counted once its handler has
 * returned.
 */
#include "FakeAlerter.h"

#include <chrono>

namespace vex::test {

TFakeAlerter::~TFakeAlerter() { JoinListener(); }

void TFakeAlerter::SendEvent(const std::string& eventName, const std::string& message) {
  if (FailSend) throw Exception("fake alerter: send failed");
  Log.push_back("SEND " + eventName + " " + message);
}

void TFakeAlerter::Start() {
  if (FailStart) throw Exception("fake alerter: cannot listen");
  std::string names;
  for (int i = 0; i < FEventNames.Count(); ++i) names += (i > 0 ? ";" : "") + FEventNames[i];
  Log.push_back("START " + names);
  // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
  // first. The join sets FStopping, which must be cleared again before the new thread starts.
  JoinListener();  // a listener that ended on an error
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = false;
  }
  FListener = std::thread([this] { Listen(); });
}

void TFakeAlerter::Stop() {
  Log.push_back("STOP");
  JoinListener();
}

bool TFakeAlerter::SetProp(int prop, const Variant& value) {
  if (prop == prAutoCommit) AutoCommit = value.ToBoolean();
  return TCRAlerter::SetProp(prop, value);
}

void TFakeAlerter::QueueEvent(const std::string& eventName, const std::string& message) {
  std::lock_guard<std::mutex> guard(FLock);
  FQueue.push_back({false, eventName, message});
  FChanged.notify_all();
}

void TFakeAlerter::QueueError(const std::string& message) {
  std::lock_guard<std::mutex> guard(FLock);
  FQueue.push_back({true, std::string(), message});
  FChanged.notify_all();
}

bool TFakeAlerter::WaitReported(int count) {
  std::unique_lock<std::mutex> lock(FLock);
  // FReported is not reset by Start, so after two reports a test waits for one more with a count
  // of 3.
  return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return FReported >= count; });
}

void TFakeAlerter::JoinListener() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStopping = true;
    FChanged.notify_all();
  }
  if (FListener.joinable()) FListener.join();
}

void TFakeAlerter::Listen() {
  for (;;) {
    TReport report;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [&] { return FStopping || !FQueue.empty(); });
      // A stop does not drop reports: the thread leaves only when the queue is empty or after an
      // error report.
      if (FQueue.empty()) return;
      report = FQueue.front();
      FQueue.pop_front();
    }
    if (report.IsError) {
      Exception error(report.Message);
      if (FOnError) FOnError(error);
    } else if (FOnEvent) {
      FOnEvent(report.Name, report.Message);
    }
    std::lock_guard<std::mutex> guard(FLock);
    ++FReported;
    FChanged.notify_all();
    if (report.IsError) return;
  }
}

}  // namespace vex::test
