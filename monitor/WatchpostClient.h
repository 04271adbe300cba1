// WatchpostClient: the process-wide client of the Watchpost monitoring
// application. Monitor events become messages in a fixed ring (1001 slots,
// at most 1000 messages); one sender thread, started with the first
// message, connects lazily, announces the process with the startup message
// on every new connection and writes the messages. Reporting never waits
// for the network: a full ring or an unreachable application drops messages.
//
// Thread-safe: any thread may report. The tail of the ring moves under
// FAddEventLock; only the sender thread moves the head and uses the packer.
// Head and tail are atomics (release on store, acquire on load) because the
// sender reads them without the lock: a slot written before the tail is
// published is visible to the sender, and a slot the sender has emptied is
// free once the head is published.
//
// Lifetime: GetWatchpost() makes the shared client on first use; the unit's
// shutdown frees it. Destruction stops the sender thread cooperatively: it
// finishes what is queued, and when it has not ended within 1000 ms its
// pending send is interrupted and the rest is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DASQLMonitor.h"
#include "SyncObjs.h"
#include "WatchpostMessages.h"

namespace vex {

class TWatchpost;

class TEventSendThread : public TThread {
  VEX_CLASS(TEventSendThread, TThread)

 public:
  explicit TEventSendThread(TWatchpost& watchpost) : FWatchpost(watchpost) {}
  ~TEventSendThread() override;
  void Terminate() override;

  TEvent FConnectEvent{false, false};
  TEvent FEndEvent{false, false};

 protected:
  void Execute() override;

 private:
  TWatchpost& FWatchpost;
};

class TWatchpost {
 public:
  static constexpr int32_t CacheSize = 1001;
  static constexpr uint32_t DefaultReconnectTimeout = 5000;
  static constexpr uint32_t DefaultSendTimeout = 1000;

  TWatchpost();
  ~TWatchpost();
  TWatchpost(const TWatchpost&) = delete;
  TWatchpost& operator=(const TWatchpost&) = delete;

  // Queues the startup message (made once): "%s monitoring is started".
  void Startup();
  // Queues "%s monitoring is finished" (sent only on a live connection).
  void Finish();
  // Gives the event a new identifier and queues its start.
  void SendEventStart(TMonitorEvent& event);
  // Queues the end; EventID 0 stands for the last identifier handed out.
  void SendEventEnd(const TMonitorEvent& event);
  void SendEvent(TMonitorEvent& event);

  // Caption, host, port, time-outs and design-mode flag, set by the monitor
  // before Startup (thread-safe).
  void Configure(const TWatchpostClientSettings& settings);
  TWatchpostClientSettings Settings() const;
  std::string Caption() const;
  uint32_t LastEventID() const { return FLastEventID; }

  // Messages queued and not yet taken by the sender.
  int32_t QueuedCount() const;
  // What ended the sender thread, if an error did.
  std::exception_ptr SenderError() const;
  // Diagnostics: called on the sender thread before it takes each message
  // (the tests hold the sender here to fill the ring).
  void SetBeforeSendHook(std::function<void()> hook);

 private:
  friend class TEventSendThread;

  // Puts the message into the ring, or frees and drops it when full.
  void AddEvent(TMonitorMessage* msg);
  void FreeMessage(TMonitorMessage* msg);
  // The sender's connection check: a probe, else a new connection (opened
  // tells which).
  bool IsMonitorActive(bool& opened);
  // One pass over the ring (sender thread).
  void SendQueued(TEventSendThread& thread);

  std::unique_ptr<TSocketMessagePacker> FPacker;
  mutable std::mutex FSettingsLock;
  std::string FCaption;
  std::string FHost;
  int32_t FPort = 0;
  uint32_t FReconnectTimeout = DefaultReconnectTimeout;
  uint32_t FSendTimeout = DefaultSendTimeout;
  bool FIsDesigning = false;
  std::atomic<uint32_t> FLastEventID{0};
  std::vector<TMonitorMessage*> FEventCache;
  std::atomic<int32_t> FCacheHead{0};
  std::atomic<int32_t> FCacheTail{0};
  std::unique_ptr<TStartupMessage> FStartupMessage;
  TCriticalSection FAddEventLock;
  TEvent FNewMesEvent{false, false};
  std::unique_ptr<TEventSendThread> FSendThread;
  // Set by destruction when the sender did not end in time: pending
  // messages are dropped.
  std::atomic<bool> FDropQueued{false};
  mutable std::mutex FHookLock;
  std::function<void()> FBeforeSendHook;
  std::mutex FPackerLock;  // guards FPacker's creation against Interrupt
};

// The process-wide client, made on first use.
TWatchpost& GetWatchpost();

// The SQL monitor's view of the client (installed by this unit's start-up).
class TWatchpostClientAdapter : public TWatchpostClientIntf {
 public:
  explicit TWatchpostClientAdapter(TWatchpost& watchpost) : FWatchpost(watchpost) {}
  void Configure(const TWatchpostClientSettings& settings) override {
    FWatchpost.Configure(settings);
  }
  void Startup() override { FWatchpost.Startup(); }
  void Finish() override { FWatchpost.Finish(); }
  void SendEventStart(TMonitorEvent& event) override { FWatchpost.SendEventStart(event); }
  void SendEventEnd(const TMonitorEvent& event) override { FWatchpost.SendEventEnd(event); }

 private:
  TWatchpost& FWatchpost;
};

// Process identifier and program path as the startup message gives them.
int32_t CurrentProcessId();
std::string ProgramPath();

}  // namespace vex
