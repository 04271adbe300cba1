/*
 * Passes monitoring events from the program's threads to a monitor over a socket without making
 * those threads wait for the network. The Send methods, Startup and Finish build messages and hand
 * them to AddEvent, which puts them in a fixed ring under FAddEventLock and starts the sender
 * thread with the first one. That thread sleeps on FNewMesEvent and empties the ring in
 * SendQueued, connecting when needed. Producers move only the tail and the sender only the head,
 * so the sender takes messages out without the lock. One shared client is made on first use and
 * destroyed at finalization.
 */
#include "WatchpostClient.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Format.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr const char* SMonitoringStarted = "%s monitoring is started";
constexpr const char* SMonitoringFinished = "%s monitoring is finished";
// The longest module file name the startup message carries.
constexpr size_t MaxModuleNameLength = 260;

// Signals the thread's connect and end events however Execute is left.
class TSignalOnExit {
 public:
  // Setting the connect event as well releases a waiter when the thread ends before it has handled
  // any message.
  explicit TSignalOnExit(TEventSendThread& thread) : FThread(thread) {}
  ~TSignalOnExit() {
    FThread.FConnectEvent.SetEvent();
    FThread.FEndEvent.SetEvent();
  }
  TSignalOnExit(const TSignalOnExit&) = delete;
  TSignalOnExit& operator=(const TSignalOnExit&) = delete;

 private:
  TEventSendThread& FThread;
};

int32_t NextSlot(int32_t index) { return index + 1 == TWatchpost::CacheSize ? 0 : index + 1; }

}  // namespace

int32_t CurrentProcessId() { return static_cast<int32_t>(getpid()); }

std::string ProgramPath() {
  // The first word of the command line (the program as it was started).
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  // The kernel separates the arguments in cmdline with zero bytes, so reading up to the first one
  // gives the program name alone.
  std::string first;
  if (cmdline) std::getline(cmdline, first, '\0');
  if (!first.empty()) return first;
  char path[MaxModuleNameLength + 1];
  // readlink writes no terminator, so the string is built from the returned length; a failure
  // gives an empty string.
  const ssize_t n = readlink("/proc/self/exe", path, MaxModuleNameLength);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// ---------------------------------------------------------------------------
// TEventSendThread

TEventSendThread::~TEventSendThread() {
  Terminate();
  if (Started()) WaitFor();
}

void TEventSendThread::Terminate() {
  // The flag is set before the event, so the thread finds it set when it wakes; without the event
  // it could sleep on in Execute.
  TThread::Terminate();
  FWatchpost.FNewMesEvent.SetEvent();
}

void TEventSendThread::Execute() {
  // Whatever leaves Execute is kept by the thread (FatalException) and
  // ends it; the events tell waiters that the thread is gone.
  TSignalOnExit signal(*this);
  // The flag is tested only between drains, so a Terminate that arrives during SendQueued still
  // lets it empty the ring.
  while (!Terminated()) {
    FWatchpost.FNewMesEvent.WaitFor();
    FWatchpost.SendQueued(*this);
  }
}

// ---------------------------------------------------------------------------
// TWatchpost

TWatchpost::TWatchpost() : FEventCache(CacheSize, nullptr) {}

TWatchpost::~TWatchpost() {
  if (FSendThread && FSendThread->Started()) {
    FSendThread->Terminate();
    // The sender ends after the queued messages; one stuck in a send (a
    // peer that reads nothing) is interrupted and the rest dropped.
    if (FSendThread->FEndEvent.WaitFor(1000) == wrTimeout) {
      // From here SendQueued frees messages without sending them. The interrupt is repeated until
      // the thread has finished, because the sender may enter another blocking call after an
      // earlier one.
      FDropQueued = true;
      while (!FSendThread->Finished()) {
        {
          // The sender may be creating FPacker in IsMonitorActive at this moment; the lock covers
          // that assignment.
          std::lock_guard<std::mutex> guard(FPackerLock);
          if (FPacker) FPacker->Interrupt();
        }
        FSendThread->FEndEvent.WaitFor(100);
      }
    }
  }
  // The thread must be gone before the ring and the packer are released, since it uses both
  // without a lock.
  FSendThread.reset();
  for (int32_t i = FCacheHead; i != FCacheTail; i = NextSlot(i)) FreeMessage(FEventCache[i]);
  FPacker.reset();
}

void TWatchpost::Startup() {
  TStartupMessage* msg;
  {
    // The startup message is built once and reused, so it carries the caption set at the first
    // Startup. The lock is released before AddEvent, which takes it itself.
    TCriticalSectionGuard guard(FAddEventLock);
    if (!FStartupMessage) {
      auto made = std::make_unique<TStartupMessage>();
      made->ProcessId = CurrentProcessId();
      made->EventType = etStartup;
      made->Description = Format(SMonitoringStarted, {Caption()});
      made->ExeName = ProgramPath();
      FStartupMessage = std::move(made);
    }
    msg = FStartupMessage.get();
  }
  AddEvent(msg);
}

void TWatchpost::Finish() {
  auto msg = std::make_unique<TEventMessage>();
  msg->ProcessId = CurrentProcessId();
  msg->EventType = etFinish;
  msg->Description = Format(SMonitoringFinished, {Caption()});
  AddEvent(msg.release());
}

void TWatchpost::SendEventStart(TMonitorEvent& event) {
  // The new number is written back into the caller's event, which lets SendEventEnd name the same
  // event later.
  event.EventID = ++FLastEventID;
  auto msg = std::make_unique<TEventStartMessage>();
  msg->ProcessId = CurrentProcessId();
  msg->EventType = event.EventType;
  msg->Description = event.Description;
  msg->EventID = event.EventID;
  msg->StartTime = GetTickCount();
  msg->ObjectID = event.ObjectID;
  msg->ObjectName = event.ObjectName;
  msg->ObjectType = event.ObjectType;
  msg->ObjectTypeName = event.ObjectTypeName;
  msg->ParentID = event.ParentID;
  msg->ParentName = event.ParentName;
  msg->ParentType = event.ParentType;
  msg->ParentTypeName = event.ParentTypeName;
  msg->SQL = event.SQL;
  msg->Params = event.Params;
  msg->CallStack = event.CallStack;
  AddEvent(msg.release());
}

void TWatchpost::SendEventEnd(const TMonitorEvent& event) {
  auto msg = std::make_unique<TEventEndMessage>();
  msg->ProcessId = CurrentProcessId();
  msg->EventType = event.EventType;
  msg->Description = event.Description;
  msg->EndTime = GetTickCount();
  // An event without a number takes the last one issued on any thread, so callers whose events
  // overlap must pass on the number that SendEventStart stored.
  msg->EventID = event.EventID != 0 ? event.EventID : FLastEventID.load();
  msg->Failed = event.Failed;
  msg->ErrorText = event.ErrorText;
  msg->Params = event.Params;
  msg->RowsAffected = event.RowsAffected;
  AddEvent(msg.release());
}

void TWatchpost::SendEvent(TMonitorEvent& event) {
  SendEventStart(event);
  SendEventEnd(event);
}

std::string TWatchpost::Caption() const {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  return FCaption;
}

void TWatchpost::Configure(const TWatchpostClientSettings& settings) {
  // All settings change under one lock, so Settings never returns a mix of old and new ones. A
  // live connection keeps its old values; the sender reads them again when it next opens one.
  std::lock_guard<std::mutex> guard(FSettingsLock);
  FCaption = settings.Caption;
  FHost = settings.Host;
  FPort = settings.Port;
  FReconnectTimeout = settings.ReconnectTimeout;
  FSendTimeout = settings.SendTimeout;
  FIsDesigning = settings.IsDesigning;
}

TWatchpostClientSettings TWatchpost::Settings() const {
  std::lock_guard<std::mutex> guard(FSettingsLock);
  TWatchpostClientSettings settings;
  settings.Caption = FCaption;
  settings.Host = FHost;
  settings.Port = FPort;
  settings.ReconnectTimeout = FReconnectTimeout;
  settings.SendTimeout = FSendTimeout;
  settings.IsDesigning = FIsDesigning;
  return settings;
}

int32_t TWatchpost::QueuedCount() const {
  const int32_t head = FCacheHead.load(std::memory_order_acquire);
  const int32_t tail = FCacheTail.load(std::memory_order_acquire);
  // A tail below the head has wrapped: in a ring of 8 slots, head 6 and tail 1 give 1 + 8 - 6 = 3.
  // The two loads are not one snapshot, so the count is only momentary while other threads work.
  return tail >= head ? tail - head : tail + CacheSize - head;
}

std::exception_ptr TWatchpost::SenderError() const {
  // AddEvent creates FSendThread under this lock. The error is read only after the thread has
  // finished; before that the result is null.
  TCriticalSectionGuard guard(const_cast<TCriticalSection&>(FAddEventLock));
  if (!FSendThread || !FSendThread->Finished()) return nullptr;
  return FSendThread->FatalException();
}

void TWatchpost::SetBeforeSendHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(FHookLock);
  FBeforeSendHook = std::move(hook);
}

void TWatchpost::FreeMessage(TMonitorMessage* msg) {
  // The startup message is queued again on every Startup and kept.
  if (msg != FStartupMessage.get()) delete msg;
}

// Takes over the message in every case, so the caller must not touch it afterwards. One slot
// always stays empty, because head equal to tail means an empty ring: 8 slots would hold 7
// messages.
void TWatchpost::AddEvent(TMonitorMessage* msg) {
  TCriticalSectionGuard guard(FAddEventLock);
  const int32_t tail = FCacheTail.load(std::memory_order_relaxed);
  const int32_t next = NextSlot(tail);
  if (next == FCacheHead.load(std::memory_order_acquire)) {
    FreeMessage(msg);  // the ring is full: dropped
    return;
  }
  FEventCache[tail] = msg;
  // The slot is filled before this release store, so a sender that sees the new tail also sees the
  // pointer.
  FCacheTail.store(next, std::memory_order_release);
  FNewMesEvent.SetEvent();
  if (!FSendThread) {
    FSendThread = std::make_unique<TEventSendThread>(*this);
    FSendThread->Start();
  }
}

// Runs on the sender thread. `opened` becomes true only if this call made the connection, which
// tells SendQueued to send the startup message first.
bool TWatchpost::IsMonitorActive(bool& opened) {
  opened = false;
  if (FPacker && FPacker->CheckActive()) return true;
  if (!FPacker) {
    auto packer = std::make_unique<TSocketMessagePacker>();
    // Only the sender assigns FPacker while it runs, so it may read the pointer without the lock;
    // the lock is for the destructor's Interrupt.
    std::lock_guard<std::mutex> guard(FPackerLock);
    FPacker = std::move(packer);
  }
  const TWatchpostClientSettings settings = Settings();
  FPacker->SetHost(settings.Host);
  FPacker->SetPort(settings.Port);
  FPacker->SetReconnectTimeout(static_cast<int32_t>(settings.ReconnectTimeout));
  FPacker->SetSendTimeout(static_cast<int32_t>(settings.SendTimeout));
  opened = FPacker->Open();
  return opened;
}

void TWatchpost::SendQueued(TEventSendThread& thread) {
  for (;;) {
    {
      // The hook is copied out and called without the lock, so it may itself call
      // SetBeforeSendHook.
      std::function<void()> hook;
      {
        std::lock_guard<std::mutex> guard(FHookLock);
        hook = FBeforeSendHook;
      }
      if (hook) hook();
    }
    // Only this thread stores the head, so a relaxed load is enough; the acquire load of the tail
    // pairs with the release in AddEvent.
    const int32_t head = FCacheHead.load(std::memory_order_relaxed);
    if (head == FCacheTail.load(std::memory_order_acquire)) return;
    TMonitorMessage* msg = FEventCache[head];
    if (!FDropQueued) {
      const bool wasConnected = FPacker && FPacker->CheckActive();
      const auto* event = dynamic_cast<const TEventMessage*>(msg);
      const bool finish = msg->MessageType == mtEvent && event && event->EventType == etFinish;
      // A finish goes only over a live connection: never connect to say goodbye.
      bool opened = false;
      const bool ok = finish ? wasConnected : IsMonitorActive(opened);
      // Set whether or not the connection succeeded: it tells waiters that the attempt is over.
      // Without a connection the message is freed unsent below, not kept for a later one.
      thread.FConnectEvent.SetEvent();
      if (ok) {
        TStartupMessage* startup;
        {
          // Startup may be storing the message on another thread. Once made it is never replaced,
          // so the pointer stays good after the lock is released.
          TCriticalSectionGuard guard(FAddEventLock);
          startup = FStartupMessage.get();
        }
        // Every new connection starts with the startup message. The test is
        // whether this pass opened the connection, not whether the first
        // probe found none: a connection the peer has just dropped can pass
        // the first probe and fail the second, and the one opened then is
        // new too (WatchpostClient.ReconnectsAfterTheApplicationDropsWithAFreshStartup).
        if (opened && msg != startup && startup) FPacker->WriteMessage(*startup);
        FPacker->WriteMessage(*msg);
        // After the close, the next message other than a finish opens a new connection, which
        // begins with the startup message again.
        if (finish) FPacker->Close();
      }
    }
    // The slot is cleared before the head moves on, because from then on AddEvent may fill it
    // again. If a write throws, the head has not moved and the message stays in the ring for the
    // destructor to free.
    FEventCache[head] = nullptr;
    FreeMessage(msg);
    FCacheHead.store(NextSlot(head), std::memory_order_release);
  }
}

// ---------------------------------------------------------------------------
// The shared client

namespace {

struct TSharedClient {
  std::mutex Lock;
  std::unique_ptr<TWatchpost> Client;
  std::unique_ptr<TWatchpostClientAdapter> Adapter;
};

TSharedClient& Shared() {
  // A local static is built on first use, so it does not depend on the order in which static
  // objects of different source files are initialised.
  static TSharedClient shared;
  return shared;
}

TWatchpostClientAdapter& SharedAdapter() {
  TSharedClient& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.Lock);
  if (!shared.Client) {
    // The adapter is built on the client, so the client comes first; the lock keeps two first
    // callers from making two clients.
    shared.Client = std::make_unique<TWatchpost>();
    shared.Adapter = std::make_unique<TWatchpostClientAdapter>(*shared.Client);
  }
  return *shared.Adapter;
}

void InitializeWatchpostClient() {
  SetWatchpostClientGetter([]() -> TWatchpostClientIntf* { return &SharedAdapter(); });
}

void FinalizeWatchpostClient() {
  // The getter is removed first, so it hands out no adapter while the client is being taken down.
  SetWatchpostClientGetter(nullptr);
  TSharedClient& shared = Shared();
  // Declared before the adapter so that it is destroyed after it, as the adapter refers to the
  // client. Both go after the lock is released, since the client's destructor can wait for the
  // sender.
  std::unique_ptr<TWatchpost> client;
  std::unique_ptr<TWatchpostClientAdapter> adapter;
  {
    std::lock_guard<std::mutex> guard(shared.Lock);
    adapter = std::move(shared.Adapter);
    client = std::move(shared.Client);
  }
}

TUnitRegistrar registrar(650, "WatchpostClient", &InitializeWatchpostClient,
                         &FinalizeWatchpostClient);

}  // namespace

TWatchpost& GetWatchpost() {
  // Called for its side effect: it makes the client if there is none yet. The returned reference
  // is valid until FinalizeWatchpostClient.
  SharedAdapter();
  return *Shared().Client;
}

}  // namespace vex
