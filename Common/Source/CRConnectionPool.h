// CRConnectionPool: keeps provider connections open between uses.
//
//   TCRConnectionParameters   the identity of a pool (credentials, sizes,
//                             lifetime, validation, transport options).
//   TCRConnectionPool         one pool: hands out and takes back connections
//                             made with equal parameters.
//   TCRLocalConnectionPool    a pool with a ring of idle connections, a count
//                             of connections handed out and a validation pass
//                             that weeds out idle, expired and broken ones.
//   TCRConnectionPoolManager  the pools of one provider, with one validation
//                             thread; one manager per manager class, owned by
//                             the unit's global list.
//
// Thread-safe: components on any thread take and return connections while
// the manager's thread validates. Lock order: the global lock; a manager's
// FLockList before its FLockGet; a pool's FLockPooled before its FLockTaken;
// FLockVersion alone.
//
// Pool events go to the SQL monitor class the manager was made with (nil:
// none); see TSQLMonitorClassBase.
//
// Times: the wait for a free slot (30000 ms), the validation interval
// (30000 ms) and the clock of connection lifetimes are process settings
// (PoolTiming) so that tests need not wait for real.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRVioOptions.h"
#include "Persistent.h"
#include "SyncObjs.h"

namespace vex {

class TCRConnectionPool;
class TCRConnectionPoolManager;

inline constexpr const char* SMaxConnectionsReached = "Maximum connections reached in pool";

// ---------------------------------------------------------------------------
// Timing

struct TPoolTiming {
  std::function<uint32_t()> TickCount;              // nil: GetTickCount
  std::atomic<uint32_t> BusyWaitMs{30000};          // wait for a free slot
  std::atomic<uint32_t> ValidateIntervalMs{30000};  // between validation passes (read by
                                                    // running validation threads)
  void Reset() {
    TickCount = nullptr;
    BusyWaitMs = 30000;
    ValidateIntervalMs = 30000;
  }
};
// The process's settings; change them only while no pool is in use.
TPoolTiming& PoolTiming();
uint32_t PoolTickCount();

// ---------------------------------------------------------------------------
// SQL monitor, as the pool sees it

// One pool event as the monitor receives it: the message (with the idle
// count appended when asked) and the pool parameters as detail (or empty).
struct TPoolEvent {
  TObject* Obj = nullptr;
  std::string Message;
  std::string Detail;
};
using TPoolMessageSink = std::function<void(const TPoolEvent& Event)>;

// The class-level side of a SQL monitor that the pool calls. The base sends
// each event to the attached sink, and does nothing while none is attached;
// the SQL monitor's classes (DASQLMonitor) override PoolMessage and send the
// event to their active monitor instance. Never fails its caller.
class TSQLMonitorClassBase {
 public:
  virtual ~TSQLMonitorClassBase() = default;
  // Msg about the pool Obj; WithCount appends ". Pool has %d connection(s)"
  // with the pool's idle count; WithParams passes the pool parameters'
  // AsString as detail.
  virtual void PoolMessage(TObject* obj, const std::string& msg, bool withCount,
                           bool withParams) const;

  // Thread-safe; nil detaches.
  static void AttachPoolSink(TPoolMessageSink sink);

 protected:
  // The event of a PoolMessage call: the count appended when asked, the
  // parameters of a pool as detail when asked.
  static TPoolEvent MakePoolEvent(TObject* obj, const std::string& msg, bool withCount,
                                  bool withParams);
};
using TSQLMonitorClass = const TSQLMonitorClassBase*;
// The monitor class components pass when they have no other.
TSQLMonitorClass DefaultSQLMonitorClass();

// ---------------------------------------------------------------------------
// TCRConnectionParameters

class TCRConnectionParameters : public TPersistent {
 public:
  using TMetaclassType = TMetaclassOf<TCRConnectionParameters>;
  VEX_CLASS(TCRConnectionParameters, TPersistent)

 public:
  TCRConnectionParameters();
  ~TCRConnectionParameters() override;

  // "Username=%s\rServer=%s\r".
  virtual std::string ConnectionInfoText() const;
  // "MinPoolSize=%d\rMaxPoolSize=%d\rConnectionLifeTime=%d\rValidate=True\r".
  virtual std::string PoolingInfoText() const;
  // False for nil; the sizes, lifetime and Validate equal, user name and
  // server equal ignoring case, password exactly equal, the same I/O
  // handler and equal HTTP options.
  virtual bool Equals(const TCRConnectionParameters* other) const;
  // Provider parameters add codes; the base fails an assertion whose
  // message is the code.
  virtual bool SetProp(int prop, const Variant& value);
  std::string AsString() const { return ConnectionInfoText() + PoolingInfoText(); }

  THttpOptions& HttpOptions() { return *FHttpOptions; }
  const THttpOptions& HttpOptions() const { return *FHttpOptions; }

  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  std::string Username;
  std::string Server;
  std::string Password;
  int32_t ConnectionLifeTime = 0;  // milliseconds; 0: unlimited
  bool Validate = false;
  TCRIOHandler* IOHandler = nullptr;
  TErrorProc OnError;

 protected:
  // Copies every field into another parameters object.
  void AssignTo(TPersistent* dest) const override;

 private:
  std::unique_ptr<THttpOptions> FHttpOptions;
};

// ---------------------------------------------------------------------------
// TCRConnectionPool

class TCRConnectionPool : public TCRConnectionPoolBase {
  VEX_CLASS(TCRConnectionPool, TCRConnectionPoolBase)

 public:
  // Keeps a copy of the parameters (of their class).
  TCRConnectionPool(TCRConnectionPoolManager* manager,
                    const TCRConnectionParameters& connectionParameters);
  ~TCRConnectionPool() override;
  TCRConnectionPool(const TCRConnectionPool&) = delete;
  TCRConnectionPool& operator=(const TCRConnectionPool&) = delete;

  virtual void ValidatePool() {}
  virtual void ClearPooledConnections() {}
  virtual void ScheduleClear() {}
  virtual int GetTotalConnectionsCount();
  virtual bool InternalPutConnection(TCRConnection* connection) = 0;
  virtual TCRConnection* GetConnection() = 0;
  virtual void Invalidate() {}

  // InternalPutConnection of what the manager's ConnectionForPool answers.
  bool PutConnection(TCRConnection* connection) override;

  int TotalConnectionsCount() { return GetTotalConnectionsCount(); }
  TCRConnectionPoolManager* Manager() const { return FManager; }
  TCRConnectionParameters& ConnectionParameters() { return *FConnectionParameters; }
  int TakenConnectionsCount() const { return FTakenConnectionsCount; }

 protected:
  // PoolMessage of the manager's monitor class (nothing without one).
  void SendMessage(const std::string& msg, bool withCount, bool withParams);

  std::unique_ptr<TCRConnectionParameters> FConnectionParameters;
  TCRConnectionPoolManager* FManager;
  int32_t FTakenConnectionsCount = 0;
};

// ---------------------------------------------------------------------------
// TCRLocalConnectionPool
//
// Ring of idle connections, FHead the next to take, FTail the next free
// slot, both wrapping at MaxPoolSize; FVersions holds each entry's return
// number. Invariant: idle + taken <= MaxPoolSize. Versions:
//   FVersion           counts kept returns (recency of use of an entry)
//   FInvalidateVersion raised by Invalidate and ScheduleClear: connections
//                      handed out before must pass CheckValid again
//   FClearVersion      raised by ScheduleClear: older connections go
class TCRLocalConnectionPool : public TCRConnectionPool {
 public:
  VEX_CLASS(TCRLocalConnectionPool, TCRConnectionPool)

 public:
  TCRLocalConnectionPool(TCRConnectionPoolManager* manager,
                         const TCRConnectionParameters& connectionParameters);
  // Destroys every idle connection.
  ~TCRLocalConnectionPool() override;

  void ValidatePool() override;
  void ClearPooledConnections() override;
  void ScheduleClear() override;
  int GetTotalConnectionsCount() override;
  bool InternalPutConnection(TCRConnection* connection) override;
  // Waits for a free slot (PoolTiming().BusyWaitMs), then hands out an idle
  // connection or a new connected one; raises "Maximum connections reached
  // in pool".
  TCRConnection* GetConnection() override;
  void Invalidate() override;

  // The provider's connection class; the base fails "Abstract method".
  virtual TCRConnectionClass GetConnectionClass();
  virtual void OpenPooledConnection(TCRConnection* connection);
  // Server, user name and password from the parameters.
  virtual void InitConnection(TCRConnection* connection);
  virtual void StorePooledConnection(TCRConnection* connection, int32_t version);

  int PooledConnectionsCount();

 protected:
  // Whether the connection is within its lifetime.
  bool Alive(TCRConnection* connection);
  bool CheckValid(TCRConnection* connection);
  bool TakePooled(TCRConnection*& connection, int32_t& version, bool countAsTaken);
  void CountTaken();
  void DestroyConnection(TCRConnection* connection, bool keepTaken);

  std::vector<TCRConnection*> FPooledConnections;
  int32_t FPooledConnectionsCount = 0;
  int32_t FHead = 0;
  int32_t FTail = 0;
  std::vector<int32_t> FVersions;
  int32_t FVersion = 0;
  int32_t FStatistics[8] = {};
  int32_t FDoomedConnectionsCount = 0;
  std::atomic<int32_t> FInvalidateVersion{0};
  std::atomic<int32_t> FClearVersion{0};
  TEvent hBusy{true, true};
  TCriticalSection FLockPooled;
  TCriticalSection FLockTaken;
  TCriticalSection FLockVersion;
};

// ---------------------------------------------------------------------------
// TCRConnectionPoolManager

// Descriptor type of the manager classes: where a class keeps the index of
// its manager in the global list.
class TCRConnectionPoolManagerMetaclass : public TMetaclassOf<TCRConnectionPoolManager> {
 public:
  using TMetaclassOf::TMetaclassOf;
  // -1 when none; the base fails "Abstract method".
  virtual int GetPoolManagerIndex() const;
  virtual void SetPoolManagerIndex(int index) const;
};
using TCRConnectionPoolManagerClass = const TCRConnectionPoolManagerMetaclass*;

class TValidateThread;

class TCRConnectionPoolManager : public TObject {
 public:
  using TMetaclassType = TCRConnectionPoolManagerMetaclass;
  VEX_CLASS(TCRConnectionPoolManager, TObject)

 public:
  TCRConnectionPoolManager();
  // Unregisters, stops the validation thread and frees every pool.
  ~TCRConnectionPoolManager() override;
  TCRConnectionPoolManager(const TCRConnectionPoolManager&) = delete;
  TCRConnectionPoolManager& operator=(const TCRConnectionPoolManager&) = delete;

  // The rest of construction: registers the manager in the global list,
  // stores its index with the class and starts the validation thread.
  void AfterConstruction(TSQLMonitorClass sqlMonitorClass);

  virtual TCRConnectionPool* CreateConnectionPool(
      const TCRConnectionParameters& connectionParameters) = 0;
  // The pool of equal parameters (made when none) hands out a connection.
  virtual TCRConnection* InternalGetConnection(const TCRConnectionParameters& connectionParameters);
  virtual TCRConnection* ConnectionForPool(TCRConnection* connection) { return connection; }

  // One validation pass over every pool; pools left without connections are
  // freed (the thread runs it every PoolTiming().ValidateIntervalMs).
  void ValidatePools();

  // Class operations.
  static TCRConnection* GetConnection(TCRConnectionPoolManagerClass managerClass,
                                      const TCRConnectionParameters& connectionParameters,
                                      TSQLMonitorClass sqlMonitorClass);
  // Frees every pool of the class's manager; a pool with connections still
  // handed out is detached instead: its idle connections go now, each
  // returning one is destroyed, and the pool is freed by the first
  // validation pass after its last connection came back.
  static void Clear(TCRConnectionPoolManagerClass managerClass);
  // ScheduleClear on every pool of the class's manager.
  static void AsyncClear(TCRConnectionPoolManagerClass managerClass);
  // The class's manager, or nil.
  static TCRConnectionPoolManager* FindManager(TCRConnectionPoolManagerClass managerClass);

  TSQLMonitorClass SQLMonitorClass() const { return FSQLMonitorClass; }
  int PoolCount();
  // The pool at index (under FLockList by the caller's care).
  TCRConnectionPool* Pools(int index) { return static_cast<TCRConnectionPool*>(FPools[index]); }
  int ClearedPoolCount();

 protected:
  void ClearPools();

  TCRObjectList FPools;
  TCRObjectList FClearedPools;  // detached by Clear, connections still out
  std::unique_ptr<TValidateThread> FValidateThread;
  TCriticalSection FLockGet;
  TCriticalSection FLockList;
  TSQLMonitorClass FSQLMonitorClass = nullptr;
  TCRConnectionPoolManagerClass FClass = nullptr;  // set by AfterConstruction
};

// A manager of that class, registered and running (owned by the caller).
std::unique_ptr<TCRConnectionPoolManager> CreatePoolManager(
    TCRConnectionPoolManagerClass managerClass, TSQLMonitorClass sqlMonitorClass);

}  // namespace vex
