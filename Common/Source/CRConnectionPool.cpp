// Connection pool: hand-out, hand-back, validation passes and the managers.
// See CRConnectionPool.h.
#include "CRConnectionPool.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "CRFunctions.h"
#include "Format.h"
#include "MemData.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// Unit state: the global lock and list of managers, the timing settings and
// the monitor sink.

namespace {

// Shared by every manager in the process. A manager's class remembers its position in Managers, so
// entries are set to null and not erased: erasing one would shift the positions that other classes
// have stored.
struct TUnitState {
  TCriticalSection Lock;
  // A removed manager leaves nil behind, so that indexes stay valid.
  std::vector<TCRConnectionPoolManager*> Managers;
};

// Null before the unit start-up and again after shut-down; FindManager and AfterConstruction
// assert that it is set.
TUnitState* State = nullptr;

// A function-local static is built on first use, so a sink can be attached during static
// initialisation without depending on the order of the units.
std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

TPoolMessageSink& Sink() {
  static TPoolMessageSink sink;
  return sink;
}

// Tells the host that a slow call runs, for as long as the scope lasts.
class TBusyScope {
 public:
  TBusyScope() { NotifyBusyBegin(); }
  ~TBusyScope() {
    try {
      NotifyBusyEnd();
    } catch (...) {
      // A failing host hook must not escape a destructor or replace the
      // error of the call it wraps.
    }
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;
};

void InitializeConnectionPool() { State = new TUnitState; }

// Picks one live manager under the lock but deletes it after the lock is released. The destructor
// nulls the manager's entry, which is what brings the loop to its end. State must outlive all
// managers, because their destructors still lock it.
void FinalizeConnectionPool() {
  // Each manager's destructor takes itself off the list.
  for (;;) {
    TCRConnectionPoolManager* manager = nullptr;
    {
      TCriticalSectionGuard guard(State->Lock);
      for (TCRConnectionPoolManager* m : State->Managers)
        if (m) manager = m;
    }
    if (!manager) break;
    delete manager;
  }
  delete State;
  State = nullptr;
}

TUnitRegistrar registrar(290, "CRConnectionPool", &InitializeConnectionPool,
                         &FinalizeConnectionPool);

}  // namespace

TPoolTiming& PoolTiming() {
  static TPoolTiming timing;
  return timing;
}

// Lets the host replace the clock that connection ages are measured with; without a replacement
// the system tick count is used.
uint32_t PoolTickCount() {
  const TPoolTiming& timing = PoolTiming();
  return timing.TickCount ? timing.TickCount() : GetTickCount();
}

// ---------------------------------------------------------------------------
// Monitor

TPoolEvent TSQLMonitorClassBase::MakePoolEvent(TObject* obj, const std::string& msg, bool withCount,
                                               bool withParams) {
  TPoolEvent event;
  event.Obj = obj;
  event.Message = msg;
  auto* pool = dynamic_cast<TCRConnectionPool*>(obj);
  // Counting takes the pool's FLockPooled, so a message with a count must not be sent while
  // FLockTaken is held: that would reverse the lock order used by the rest of the pool. An object
  // that is not a local pool reports 0.
  if (withCount) {
    auto* local = dynamic_cast<TCRLocalConnectionPool*>(obj);
    event.Message +=
        Format(". Pool has %d connection(s)", local ? local->PooledConnectionsCount() : 0);
  }
  if (withParams && pool) event.Detail = pool->ConnectionParameters().AsString();
  return event;
}

// The sink is copied under the lock and called after it is released, so a slow sink holds up
// nobody else and a sink may itself attach another one without deadlock. Building the event is
// inside the try block too, so a failure there is also swallowed.
void TSQLMonitorClassBase::PoolMessage(TObject* obj, const std::string& msg, bool withCount,
                                       bool withParams) const {
  try {
    TPoolMessageSink sink;
    {
      std::lock_guard<std::mutex> guard(SinkLock());
      sink = Sink();
    }
    if (!sink) return;
    sink(MakePoolEvent(obj, msg, withCount, withParams));
  } catch (...) {
    // A monitor never fails the pool.
  }
}

void TSQLMonitorClassBase::AttachPoolSink(TPoolMessageSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

TSQLMonitorClass DefaultSQLMonitorClass() {
  static const TSQLMonitorClassBase monitorClass;
  return &monitorClass;
}

// ---------------------------------------------------------------------------
// TCRConnectionParameters

TCRConnectionParameters::TCRConnectionParameters()
    : FHttpOptions(std::make_unique<THttpOptions>()) {}

TCRConnectionParameters::~TCRConnectionParameters() = default;

// HTTP options are copied by content into the target's own object, so the two parameter sets share
// no THttpOptions. A target of another type is left to the base class.
void TCRConnectionParameters::AssignTo(TPersistent* dest) const {
  auto* target = dynamic_cast<TCRConnectionParameters*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  target->MinPoolSize = MinPoolSize;
  target->MaxPoolSize = MaxPoolSize;
  target->Username = Username;
  target->Server = Server;
  target->Password = Password;
  target->ConnectionLifeTime = ConnectionLifeTime;
  target->Validate = Validate;
  target->IOHandler = IOHandler;
  target->OnError = OnError;
  target->FHttpOptions->Assign(*FHttpOptions);
}

std::string TCRConnectionParameters::ConnectionInfoText() const {
  return Format("Username=%s\rServer=%s\r", Username, Server);
}

std::string TCRConnectionParameters::PoolingInfoText() const {
  return Format("MinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=", MinPoolSize,
                MaxPoolSize, ConnectionLifeTime) +
         (Validate ? "True" : "False") + "\r";
}

// Decides whether two requests share a pool. User name and server are compared without regard to
// case, the password exactly. OnError is not compared, so requests that differ only in their
// handler use the same pool. A null argument is unequal.
bool TCRConnectionParameters::Equals(const TCRConnectionParameters* other) const {
  if (!other) return false;
  return MinPoolSize == other->MinPoolSize && MaxPoolSize == other->MaxPoolSize &&
         ConnectionLifeTime == other->ConnectionLifeTime && SameText(Username, other->Username) &&
         SameText(Server, other->Server) && Password == other->Password &&
         Validate == other->Validate && IOHandler == other->IOHandler &&
         FHttpOptions->Equals(other->FHttpOptions.get());
}

bool TCRConnectionParameters::SetProp(int prop, const Variant& value) {
  (void)value;
  VEX_UNKNOWN_PROP(prop);
}

// ---------------------------------------------------------------------------
// TCRConnectionPool

TCRConnectionPool::TCRConnectionPool(TCRConnectionPoolManager* manager,
                                     const TCRConnectionParameters& connectionParameters)
    : FManager(manager) {
  // The copy is created through the metaclass of the parameters passed in, so a derived parameter
  // class keeps its own type. The pool keeps this private copy, and it has to be filled before the
  // message below, which reads it for the event's detail.
  FConnectionParameters =
      connectionParameters.ClassTypeAs<TCRConnectionParameters::TMetaclassType>()->Create();
  FConnectionParameters->Assign(&connectionParameters);
  SendMessage("Connection pool created", false, true);
}

TCRConnectionPool::~TCRConnectionPool() { SendMessage("Connection pool destroyed", false, false); }

// At this level only connections handed out are known; the local pool overrides this to add its
// idle ones.
int TCRConnectionPool::GetTotalConnectionsCount() { return FTakenConnectionsCount; }

bool TCRConnectionPool::PutConnection(TCRConnection* connection) {
  return InternalPutConnection(FManager->ConnectionForPool(connection));
}

void TCRConnectionPool::SendMessage(const std::string& msg, bool withCount, bool withParams) {
  if (FManager && FManager->SQLMonitorClass())
    FManager->SQLMonitorClass()->PoolMessage(this, msg, withCount, withParams);
}

// ---------------------------------------------------------------------------
// TCRLocalConnectionPool

TCRLocalConnectionPool::TCRLocalConnectionPool(TCRConnectionPoolManager* manager,
                                               const TCRConnectionParameters& connectionParameters)
    : TCRConnectionPool(manager, connectionParameters) {
  // A pool of no slots never hands out a connection (and stores none).
  const size_t size = static_cast<size_t>(std::max(FConnectionParameters->MaxPoolSize, 0));
  // The idle connections form a ring of fixed size: FHead is the next to hand out, FTail the next
  // free place, and FVersions runs parallel to it. With three places, an index of 2 advances to (2
  // + 1) % 3 = 0. With no places the remainder is never computed, since nothing can be taken or
  // stored.
  FPooledConnections.assign(size, nullptr);
  FVersions.assign(size, 0);
}

// Idle connections are closed here, while the locks and the ring still exist; the base destructor
// could no longer reach them.
TCRLocalConnectionPool::~TCRLocalConnectionPool() { ClearPooledConnections(); }

TCRConnectionClass TCRLocalConnectionPool::GetConnectionClass() {
  AssertFailed("Abstract method", __FILE__, __LINE__);
}

int TCRLocalConnectionPool::PooledConnectionsCount() {
  TCriticalSectionGuard guard(FLockPooled);
  return FPooledConnectionsCount;
}

// Both locks are held together so that a connection moving between idle and taken is counted
// exactly once. The order is FLockPooled, then FLockTaken, here and in TakePooled and
// StorePooledConnection; reversing it in one place could deadlock.
int TCRLocalConnectionPool::GetTotalConnectionsCount() {
  TCriticalSectionGuard pooled(FLockPooled);
  TCriticalSectionGuard taken(FLockTaken);
  return FTakenConnectionsCount + FPooledConnectionsCount;
}

// A lifetime of 0 means no limit. The limit itself still counts as alive: with 60000, a connection
// 60000 ticks old is kept and one of 60001 is not.
bool TCRLocalConnectionPool::Alive(TCRConnection* connection) {
  const int32_t lifeTime = FConnectionParameters->ConnectionLifeTime;
  if (lifeTime == 0) return true;
  return ElapsedTicks(connection->ConnectionTime(), PoolTickCount()) <=
         static_cast<uint32_t>(lifeTime);
}

// Stamps the connection with the current FInvalidateVersion, so that one check is enough until the
// next Invalidate. A connection that fails is stamped too, but the callers then destroy it.
bool TCRLocalConnectionPool::CheckValid(TCRConnection* connection) {
  const bool valid = connection->CheckIsValid();
  connection->SetPoolVersion(FInvalidateVersion);
  return valid;
}

// With FLockTaken held.
void TCRLocalConnectionPool::CountTaken() {
  ++FTakenConnectionsCount;
  if (FTakenConnectionsCount >= FConnectionParameters->MaxPoolSize) hBusy.ResetEvent();
}

// Removes the entry at the head, the one stored longest ago. GetConnection passes false for
// countAsTaken because it has already reserved a slot; the clearing and validation passes pass
// true, which moves the connection from idle to taken in one step. Returns false when nothing is
// idle or, if counting, when all slots are taken.
bool TCRLocalConnectionPool::TakePooled(TCRConnection*& connection, int32_t& version,
                                        bool countAsTaken) {
  TCriticalSectionGuard pooled(FLockPooled);
  // The optional keeps the second lock, when it is needed, until the function returns.
  std::optional<TCriticalSectionGuard> taken;
  if (countAsTaken) taken.emplace(FLockTaken);
  if (FPooledConnectionsCount == 0) return false;
  if (countAsTaken && FTakenConnectionsCount >= FConnectionParameters->MaxPoolSize) return false;
  const size_t head = static_cast<size_t>(FHead);
  connection = FPooledConnections[head];
  version = FVersions[head];
  FPooledConnections[head] = nullptr;
  FHead = (FHead + 1) % static_cast<int32_t>(FPooledConnections.size());
  --FPooledConnectionsCount;
  if (countAsTaken) CountTaken();
  return true;
}

// With keepTaken the caller holds on to the slot, to fill it with a replacement. Otherwise the
// slot is released only after the connection is gone, so a waiting caller cannot open a new one
// too early. A failing Disconnect is ignored, since the object is deleted in either case.
void TCRLocalConnectionPool::DestroyConnection(TCRConnection* connection, bool keepTaken) {
  try {
    connection->Disconnect();
  } catch (...) {
  }
  delete connection;
  // Sent before FLockTaken is entered, because the count in the message needs FLockPooled.
  SendMessage("Connection destroyed in pool", true, false);
  if (!keepTaken) {
    TCriticalSectionGuard taken(FLockTaken);
    --FTakenConnectionsCount;
    hBusy.SetEvent();
  }
}

// The counterpart of TakePooled: the connection goes to the tail and its slot is released while
// FLockPooled is still held, so no total can miss it. Setting hBusy wakes a caller waiting for a
// slot.
void TCRLocalConnectionPool::StorePooledConnection(TCRConnection* connection, int32_t version) {
  TCriticalSectionGuard pooled(FLockPooled);
  const size_t tail = static_cast<size_t>(FTail);
  FPooledConnections[tail] = connection;
  FVersions[tail] = version;
  FTail = (FTail + 1) % static_cast<int32_t>(FPooledConnections.size());
  ++FPooledConnectionsCount;
  TCriticalSectionGuard taken(FLockTaken);
  --FTakenConnectionsCount;
  hBusy.SetEvent();
}

void TCRLocalConnectionPool::InitConnection(TCRConnection* connection) {
  connection->SetServer(FConnectionParameters->Server);
  connection->SetUsername(FConnectionParameters->Username);
  connection->SetPassword(FConnectionParameters->Password);
}

void TCRLocalConnectionPool::OpenPooledConnection(TCRConnection* connection) {
  try {
    // The scope ends during unwinding, so the host is told that the call is over before the
    // handler destroys the connection.
    TBusyScope busy;
    connection->Connect("");
  } catch (...) {
    DestroyConnection(connection, false);
    throw;
  }
}

// Reserves a slot first, then reuses an idle connection or opens a new one in that slot. Reserving
// first keeps the number handed out within MaxPoolSize, although the slow connecting happens
// outside the pool's own locks.
TCRConnection* TCRLocalConnectionPool::GetConnection() {
  if (hBusy.WaitFor(PoolTiming().BusyWaitMs) != wrSignaled) throw Exception(SMaxConnectionsReached);
  {
    TCriticalSectionGuard taken(FLockTaken);
    // The event only says that a slot was free at some moment; another thread may have taken it
    // since, so the count decides.
    if (FTakenConnectionsCount >= FConnectionParameters->MaxPoolSize)
      throw Exception(SMaxConnectionsReached);
    CountTaken();
  }

  TCRConnection* connection = nullptr;
  int32_t version = 0;
  if (TakePooled(connection, version, false)) {
    // An idle connection is tested if the parameters ask for it or if Invalidate ran since its
    // last stamp. One older than the last ScheduleClear is dropped without a test. With both
    // versions at 0 and a connection stamped 0, Invalidate gives 1 and 0, so it is tested;
    // ScheduleClear gives 1 and 1, so it is closed.
    const bool recheck =
        FConnectionParameters->Validate || connection->PoolVersion() < FInvalidateVersion;
    if (connection->PoolVersion() < FClearVersion || (recheck && !CheckValid(connection))) {
      // The slot stays reserved for the replacement opened below.
      DestroyConnection(connection, true);
      connection = nullptr;
    }
  }

  if (!connection) {
    // Until the new connection is open, a failure gives the slot back.
    std::unique_ptr<TCRConnection> created;
    try {
      created = GetConnectionClass()->Create();
      InitConnection(created.get());
    } catch (...) {
      // The unfinished connection is freed before its slot is offered to others.
      created.reset();
      TCriticalSectionGuard taken(FLockTaken);
      --FTakenConnectionsCount;
      hBusy.SetEvent();
      throw;
    }
    connection = created.release();
    SendMessage("Connection created in pool", false, false);
    OpenPooledConnection(connection);  // frees the connection and the slot on failure
  }

  // Remembers the owner, which InternalPutConnection asserts when the connection comes back.
  connection->SetPool(this);
  connection->SetPoolVersion(FInvalidateVersion);
  SendMessage("Connection taken from pool", true, false);
  return connection;
}

// Returns true if the connection was stored and false if it was destroyed; either way its slot is
// released and the caller must not use it again.
bool TCRLocalConnectionPool::InternalPutConnection(TCRConnection* connection) {
  VEX_ASSERT(connection->Pool() == this);
  connection->SetPool(nullptr);
  const int32_t poolVersion = connection->PoolVersion();
  // The cheaper tests come first. CheckValid runs only for a connection that passed them and was
  // handed out before the last Invalidate.
  const bool keep = Alive(connection) && connection->IsValid() && poolVersion >= FClearVersion &&
                    (poolVersion >= FInvalidateVersion || CheckValid(connection));
  if (!keep) {
    DestroyConnection(connection, false);
    return false;
  }
  int32_t version;
  {
    TCriticalSectionGuard guard(FLockVersion);
    // A running number for each return, so a higher version means returned later. ValidatePool
    // compares these numbers to tell how long an entry has been idle.
    version = ++FVersion;
  }
  StorePooledConnection(connection, version);
  SendMessage("Connection returned to pool", true, false);
  return true;
}

// Closes nothing by itself: connections with an older stamp are tested at their next hand-out,
// return or validation pass.
void TCRLocalConnectionPool::Invalidate() { ++FInvalidateVersion; }

// Connections stamped earlier are closed when next handed out, returned or validated.
// FInvalidateVersion is raised first, so that a connection stamped between the two steps does not
// fall behind the new FClearVersion.
void TCRLocalConnectionPool::ScheduleClear() {
  ++FInvalidateVersion;
  ++FClearVersion;
}

// Each connection counts as taken while it is being closed, so the pool's total does not reach 0
// before the last one is really gone.
void TCRLocalConnectionPool::ClearPooledConnections() {
  TCRConnection* connection;
  int32_t version;
  while (TakePooled(connection, version, true)) DestroyConnection(connection, false);
}

// One periodic pass: it drops idle connections that are too old, outdated or broken, then shrinks
// the surplus over MinPoolSize bit by bit. Connections in use are not touched.
void TCRLocalConnectionPool::ValidatePool() {
  // FStatistics holds the value of FVersion at the last eight passes, newest first. Before the
  // shift, entry 0 belongs to the previous pass and entry 7 to the one eight passes ago.
  const int32_t old0 = FStatistics[0];
  const int32_t old7 = FStatistics[7];
  // Runs downwards so that each value is moved before its place is overwritten.
  for (int i = 7; i > 0; --i) FStatistics[i] = FStatistics[i - 1];
  {
    TCriticalSectionGuard guard(FLockVersion);
    FStatistics[0] = FVersion;
  }

  // Closes about an eighth of the surplus found by the previous pass, so a short lull does not
  // empty the pool. With MinPoolSize 0 and 10 idle, a stored surplus of 10 gives (10 + 6) / 8 = 2
  // to close now and leaves 10 - 0 - 2 = 8 for the next pass. A negative surplus gives 0 or less,
  // and the closing loop at the end does not run.
  const int32_t toDestroy = (FDoomedConnectionsCount + 6) / 8;
  const int32_t idle = PooledConnectionsCount();
  FDoomedConnectionsCount = idle - FConnectionParameters->MinPoolSize - toDestroy;

  // Every entry idle at the start is looked at once. (Comparing the head
  // with the remembered tail would look at none when the ring is full:
  // ConnectionPoolTest, ValidationLooksAtEveryEntryOfAFullRing.)
  int32_t destroyed = 0;
  for (int32_t i = 0; i < idle; ++i) {
    TCRConnection* connection;
    int32_t version;
    // Stops early if other threads have emptied the ring or taken all slots in the meantime.
    if (!TakePooled(connection, version, true)) break;
    const int32_t poolVersion = connection->PoolVersion();
    // An entry not used since the pass eight passes ago is dropped. One returned after the
    // previous pass counts as recently used and is kept without a test unless Invalidate ran;
    // those in between must pass CheckValid.
    const bool keep =
        version > old7 && Alive(connection) && poolVersion >= FClearVersion &&
        ((version > old0 && poolVersion >= FInvalidateVersion) || CheckValid(connection));
    if (keep) {
      // Stored with its old version, so its idle time keeps counting; a new number would make it
      // look freshly used.
      StorePooledConnection(connection, version);
    } else {
      DestroyConnection(connection, false);
      ++destroyed;
    }
  }

  // Connections dropped above count towards the target, so only the remainder is closed here.
  for (; destroyed < toDestroy; ++destroyed) {
    TCRConnection* connection;
    int32_t version;
    if (!TakePooled(connection, version, true)) break;
    DestroyConnection(connection, false);
  }
}

// ---------------------------------------------------------------------------
// TCRConnectionPoolManager

int TCRConnectionPoolManagerMetaclass::GetPoolManagerIndex() const {
  AssertFailed("Abstract method", __FILE__, __LINE__);
}

void TCRConnectionPoolManagerMetaclass::SetPoolManagerIndex(int index) const {
  (void)index;
  AssertFailed("Abstract method", __FILE__, __LINE__);
}

// Runs a validation pass every PoolTiming().ValidateIntervalMs until
// terminated; Terminate wakes it.
class TValidateThread : public TThread {
  VEX_CLASS(TValidateThread, TThread)

 public:
  explicit TValidateThread(TCRConnectionPoolManager* manager) : FManager(manager) {}
  // Waits for the thread only if it was started, as there is otherwise nothing to wait for.
  ~TValidateThread() override {
    Terminate();
    if (Started()) WaitFor();
  }

  // The flag is set before the event, so the woken thread finds Terminated() true.
  void Terminate() override {
    TThread::Terminate();
    FEvent.SetEvent();
  }

 protected:
  void Execute() override {
    // The time the last pass took is deducted from the next wait. With an interval of 30000 ms and
    // a pass of 5000 ms the thread waits 25000 ms; after a pass longer than the interval the next
    // one starts at once.
    uint32_t elapsed = 0;
    while (!Terminated()) {
      const uint32_t interval = PoolTiming().ValidateIntervalMs;
      if (elapsed < interval && FEvent.WaitFor(interval - elapsed) == wrSignaled) break;
      if (Terminated()) break;
      // Uses the system clock and not PoolTickCount, so a clock replaced by the host does not
      // disturb the schedule.
      const uint32_t start = GetTickCount();
      FManager->ValidatePools();
      elapsed = ElapsedTicks(start, GetTickCount());
    }
  }

 private:
  TCRConnectionPoolManager* FManager;
  TEvent FEvent{true, false};
};

TCRConnectionPoolManager::TCRConnectionPoolManager() = default;

// Second step of construction, needed before the manager is used: it looks up the class of the
// finished object, registers the manager and starts the validation thread. The thread comes last
// because it calls back into the manager. CreatePoolManager performs both steps.
void TCRConnectionPoolManager::AfterConstruction(TSQLMonitorClass sqlMonitorClass) {
  FSQLMonitorClass = sqlMonitorClass;
  FClass = ClassTypeAs<TCRConnectionPoolManagerMetaclass>();
  VEX_ASSERT(FClass != nullptr);
  VEX_ASSERT_MSG(State != nullptr, "CRConnectionPool is used before the unit start-up");
  {
    TCriticalSectionGuard guard(State->Lock);
    State->Managers.push_back(this);
    FClass->SetPoolManagerIndex(static_cast<int>(State->Managers.size()) - 1);
  }
  FValidateThread = std::make_unique<TValidateThread>(this);
  FValidateThread->Start();
}

TCRConnectionPoolManager::~TCRConnectionPoolManager() {
  // FClass is null if AfterConstruction never ran; the manager is then not on the list.
  if (FClass) {
    TCriticalSectionGuard guard(State->Lock);
    FClass->SetPoolManagerIndex(-1);
    for (TCRConnectionPoolManager*& m : State->Managers)
      if (m == this) m = nullptr;
  }
  // The thread has to end before the pools are freed, as it works on them. No lock may be held
  // here: a running pass needs FLockList and FLockGet to finish, and the wait would never end.
  FValidateThread.reset();  // terminates it and waits
  ClearPools();
}

// FLockList is entered before FLockGet, as in ValidatePools and Clear.
void TCRConnectionPoolManager::ClearPools() {
  TCriticalSectionGuard list(FLockList);
  TCriticalSectionGuard get(FLockGet);
  FPools.Clear();
  FClearedPools.Clear();
}

std::unique_ptr<TCRConnectionPoolManager> CreatePoolManager(
    TCRConnectionPoolManagerClass managerClass, TSQLMonitorClass sqlMonitorClass) {
  std::unique_ptr<TCRConnectionPoolManager> manager = managerClass->Create();
  manager->AfterConstruction(sqlMonitorClass);
  return manager;
}

// Finds the pool whose parameters are equal, or creates one, and takes a connection from it.
TCRConnection* TCRConnectionPoolManager::InternalGetConnection(
    const TCRConnectionParameters& connectionParameters) {
  // The pool is used under FLockGet, so that a validation pass cannot free
  // it in between (a caller waiting for a free slot holds it too).
  TCriticalSectionGuard guard(FLockGet);
  TCRConnectionPool* pool = nullptr;
  for (int i = 0; i < FPools.Count() && !pool; ++i) {
    auto* candidate = static_cast<TCRConnectionPool*>(FPools[i]);
    if (candidate->ConnectionParameters().Equals(&connectionParameters)) {
      pool = candidate;
      // Equals ignores OnError, so a pool found here takes over the handler of the latest caller.
      pool->ConnectionParameters().OnError = connectionParameters.OnError;
    }
  }
  if (!pool) {
    pool = CreateConnectionPool(connectionParameters);
    FPools.Add(pool);
  }
  return pool->GetConnection();
}

void TCRConnectionPoolManager::ValidatePools() {
  TCriticalSectionGuard list(FLockList);
  // Getters add pools under FLockGet alone (they hold it while they wait for
  // a slot), so the list is read under it; only this pass and Clear, both
  // under FLockList, delete pools, so the pools read stay alive. Found by a
  // ThreadSanitizer run of the pool tests.
  std::vector<TCRConnectionPool*> pools;
  {
    TCriticalSectionGuard get(FLockGet);
    for (int i = 0; i < FPools.Count(); ++i)
      pools.push_back(static_cast<TCRConnectionPool*>(FPools[i]));
  }
  for (auto it = pools.rbegin(); it != pools.rend(); ++it) {
    // Checked between pools, so that shutting down waits for one pool at most and not for the
    // whole list.
    if (FValidateThread && FValidateThread->Terminated()) return;
    TCRConnectionPool* pool = *it;
    // Runs without FLockGet, so that callers can get connections while slow checks are in
    // progress.
    pool->ValidatePool();
    // The count is tested and the pool deleted under one lock; otherwise a getter could pick the
    // pool between the two steps.
    TCriticalSectionGuard get(FLockGet);
    if (pool->TotalConnectionsCount() == 0) FPools.Delete(FPools.IndexOf(pool));
  }
  // Cleared pools remain only until their last connection has come back. Going backwards keeps the
  // remaining indexes right after a Delete.
  TCriticalSectionGuard get(FLockGet);
  for (int i = FClearedPools.Count() - 1; i >= 0; --i)
    if (static_cast<TCRConnectionPool*>(FClearedPools[i])->TotalConnectionsCount() == 0)
      FClearedPools.Delete(i);
}

int TCRConnectionPoolManager::PoolCount() {
  TCriticalSectionGuard list(FLockList);
  return FPools.Count();
}

int TCRConnectionPoolManager::ClearedPoolCount() {
  TCriticalSectionGuard list(FLockList);
  return FClearedPools.Count();
}

// Returns null if the class has no manager, whether none was created yet or it was removed.
TCRConnectionPoolManager* TCRConnectionPoolManager::FindManager(
    TCRConnectionPoolManagerClass managerClass) {
  VEX_ASSERT_MSG(State != nullptr, "CRConnectionPool is used before the unit start-up");
  TCriticalSectionGuard guard(State->Lock);
  const int index = managerClass->GetPoolManagerIndex();
  if (index < 0 || index >= static_cast<int>(State->Managers.size())) return nullptr;
  return State->Managers[static_cast<size_t>(index)];
}

TCRConnection* TCRConnectionPoolManager::GetConnection(
    TCRConnectionPoolManagerClass managerClass, const TCRConnectionParameters& connectionParameters,
    TSQLMonitorClass sqlMonitorClass) {
  TCRConnectionPoolManager* manager;
  {
    // Held over both search and creation, so that two threads cannot each create a manager for the
    // same class. FindManager and AfterConstruction enter the same lock again on this thread, so
    // it has to be re-entrant. It is released before the connection is fetched, which may take
    // long.
    TCriticalSectionGuard guard(State->Lock);
    manager = FindManager(managerClass);
    if (!manager)
      manager = CreatePoolManager(managerClass, sqlMonitorClass).release();  // the list owns it
  }
  return manager->InternalGetConnection(connectionParameters);
}

// Closes the idle connections now and takes the pools off the list, so later requests get new
// pools.
void TCRConnectionPoolManager::Clear(TCRConnectionPoolManagerClass managerClass) {
  TCRConnectionPoolManager* manager = FindManager(managerClass);
  if (!manager) return;
  TCriticalSectionGuard list(manager->FLockList);
  TCriticalSectionGuard get(manager->FLockGet);
  while (manager->FPools.Count() > 0) {
    // Extract removes the pool without freeing it, because its fate depends on the count below.
    auto* pool = static_cast<TCRConnectionPool*>(
        static_cast<TObject*>(manager->FPools.Extract(manager->FPools.Last())));
    // Comes before the closing, so that a connection returned in the meantime is destroyed and not
    // stored.
    pool->ScheduleClear();
    pool->ClearPooledConnections();
    if (pool->TotalConnectionsCount() == 0)
      delete pool;
    else
      manager->FClearedPools.Add(pool);
  }
}

// Only marks the connections as outdated and returns without closing any. The pools stay on the
// list and go on serving requests with fresh connections.
void TCRConnectionPoolManager::AsyncClear(TCRConnectionPoolManagerClass managerClass) {
  TCRConnectionPoolManager* manager = FindManager(managerClass);
  if (!manager) return;
  TCriticalSectionGuard list(manager->FLockList);
  for (int i = 0; i < manager->FPools.Count(); ++i)
    static_cast<TCRConnectionPool*>(manager->FPools[i])->ScheduleClear();
}

}  // namespace vex
