// DASQLMonitor: the SQL monitor. Components report what they do through
// class-level hooks on the monitor class they name (TDASQLMonitorMetaclass:
// the class side of TCustomDASQLMonitor); a hook forwards the report to the
// one active monitor instance of that class, which turns it into text and
// sends it, as its options say, to the debug-display hook, the COM
// SQL-monitor server, the Watchpost client and its OnSQL event. With no
// active instance a hook does nothing, except that statements still reach
// the debug-display hook before they run.
//
// Monitored operations report in pairs: the hook is called with BeforeEvent
// true before the operation and false after it, with the same MessageID
// variable, which links the two for Watchpost.
//
// The Watchpost client lives above this library (monitor/); its start-up
// installs it here through SetWatchpostClientGetter. While none is
// installed, moWatchpost has no effect. No COM server exists on this
// platform: moSQLMonitor leaves the monitor unregistered.
//
// Not thread-safe: the hooks run on the reporting component's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRConnectionPool.h"
#include "Components.h"
#include "Persistent.h"

namespace vex {

class TCustomDAConnection;
class TCustomDASQLMonitor;
class TDAParam;
class TDAParams;
class EDAError;

// ---------------------------------------------------------------------------
// Trace flags and options

enum TDATraceFlag : uint8_t {
  tfQPrepare = 0,
  tfQExecute = 1,
  tfQFetch = 2,
  tfError = 3,
  tfStmt = 4,
  tfConnect = 5,
  tfTransact = 6,
  tfBlob = 7,
  tfService = 8,
  tfMisc = 9,
  tfParams = 10,
  tfObjDestroy = 11,
  tfPool = 12
};

// A small set of enumeration values, one bit per value.
template <class TValue, class TBits>
class TFlagSet {
 public:
  constexpr TFlagSet() = default;
  constexpr TFlagSet(std::initializer_list<TValue> values) {
    for (TValue v : values) FBits |= Bit(v);
  }
  static constexpr TFlagSet FromBits(TBits bits) {
    TFlagSet set;
    set.FBits = bits;
    return set;
  }
  constexpr TBits Bits() const { return FBits; }
  constexpr bool Contains(TValue v) const { return (FBits & Bit(v)) != 0; }
  void Include(TValue v) { FBits |= Bit(v); }
  void Exclude(TValue v) { FBits &= static_cast<TBits>(~Bit(v)); }
  constexpr bool operator==(const TFlagSet&) const = default;

 private:
  static constexpr TBits Bit(TValue v) { return static_cast<TBits>(1u << v); }
  TBits FBits = 0;
};

// A set of trace flags, 16 bits.
using TDATraceFlags = TFlagSet<TDATraceFlag, uint16_t>;

enum TMonitorOption : uint8_t {
  moDialog = 0,
  moSQLMonitor = 1,
  moWatchpost = 2,
  moCustom = 3,
  moHandled = 4
};

// A set of monitor options, one byte.
using TMonitorOptions = TFlagSet<TMonitorOption, uint8_t>;

inline constexpr TDATraceFlags DefaultTraceFlags{tfQPrepare, tfQExecute, tfError, tfConnect,
                                                 tfTransact, tfMisc,     tfParams};
inline constexpr TMonitorOptions DefaultMonitorOptions{moDialog, moSQLMonitor, moWatchpost,
                                                       moCustom};

using TOnSQLEvent =
    std::function<void(TObject* Sender, const std::string& Text, TDATraceFlag Flag)>;

// ---------------------------------------------------------------------------
// What the Watchpost client receives

struct TMsgSQLParam {
  std::string Name;
  std::string DataType;
  std::string ParamType;
  std::string Value;
};
using TMsgSQLParams = std::vector<TMsgSQLParam>;

// One monitored event as the Watchpost client receives it.
struct TMonitorEvent {
  uint32_t EventID = 0;
  int32_t EventType = 0;
  int32_t ObjectID = 0;
  std::string ObjectName;
  int32_t ObjectType = 0;
  std::string ObjectTypeName;
  int32_t ParentID = 0;
  std::string ParentName;
  int32_t ParentType = 0;
  std::string ParentTypeName;
  std::string Description;
  std::string SQL;
  TMsgSQLParams Params;
  bool Failed = false;
  std::string ErrorText;
  int32_t RowsAffected = 0;
  std::vector<std::string> CallStack;
};

struct TWatchpostClientSettings {
  std::string Caption;
  std::string Host;
  int32_t Port = 1000;
  uint32_t ReconnectTimeout = 5000;
  uint32_t SendTimeout = 1000;
  bool IsDesigning = false;
};

// The Watchpost client as the monitor sees it (monitor/ implements it).
class TWatchpostClientIntf {
 public:
  virtual ~TWatchpostClientIntf() = default;
  virtual void Configure(const TWatchpostClientSettings& settings) = 0;
  virtual void Startup() = 0;
  virtual void Finish() = 0;
  // Assigns Event.EventID.
  virtual void SendEventStart(TMonitorEvent& event) = 0;
  virtual void SendEventEnd(const TMonitorEvent& event) = 0;
};
using TWatchpostClientGetter = std::function<TWatchpostClientIntf*()>;
// Installs the getter of the shared client (nil: none); answers the one it
// replaces. Thread-safe.
TWatchpostClientGetter SetWatchpostClientGetter(TWatchpostClientGetter getter);
// The shared client, or nil when none is installed.
TWatchpostClientIntf* GetWatchpostClient();

// ---------------------------------------------------------------------------
// Unit-level hooks (nil at start-up; nothing in the library sets them)

using TShowDebugProc =
    std::function<void(const TSQLMonitorClassBase* MonitorClass, TObject* Obj,
                       const std::string& SQL, TDAParams* Params, const std::string& Caption)>;
using TGetCallStackProc = std::function<void(std::vector<std::string>& CallStack)>;
extern TShowDebugProc ShowDebugProc;
extern TGetCallStackProc GetCallStackProc;

// ---------------------------------------------------------------------------
// TWatchpostOptions

class TWatchpostOptions : public TPersistent {
  VEX_CLASS(TWatchpostOptions, TPersistent)

 public:
  TWatchpostOptions() = default;

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& value) { FHost = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }
  int32_t ReconnectTimeout() const { return FReconnectTimeout; }
  void SetReconnectTimeout(int32_t value) { FReconnectTimeout = value; }
  int32_t SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(int32_t value) { FSendTimeout = value; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  // Copies the four fields into another TWatchpostOptions; into anything
  // else, nothing.
  void AssignTo(TPersistent* dest) const override;

 private:
  std::string FHost;
  int32_t FPort = 1000;
  int32_t FReconnectTimeout = 5000;
  int32_t FSendTimeout = 1000;
};

// ---------------------------------------------------------------------------
// The class side of a monitor

class TDASQLMonitorMetaclass : public TMetaclassOf<TComponent, TComponent*>,
                               public TSQLMonitorClassBase {
 public:
  TDASQLMonitorMetaclass(const char* name, const TMetaclass* parent)
      : TMetaclassOf<TComponent, TComponent*>(name, parent) {}

  // The instance reports go to; nil when none.
  virtual TCustomDASQLMonitor* GetActiveMonitor() const { return nullptr; }
  // "DataAccess".
  virtual std::string GetCaption() const { return "DataAccess"; }
  bool HasMonitor() const { return GetActiveMonitor() != nullptr; }

  // ---- Hooks ----
  void SQLPrepare(TObject* Obj, const std::string& SQL, TDAParams* Params, uint32_t& MessageID,
                  bool BeforeEvent) const;
  void SQLUnprepare(TObject* Obj, const std::string& SQL, TDAParams* Params, uint32_t& MessageID,
                    bool BeforeEvent) const;
  void SQLExecute(TObject* Obj, const std::string& SQL, TDAParams* Params,
                  const std::string& Caption, uint32_t& MessageID, bool BeforeEvent) const;
  void DBConnect(TCustomDAConnection* Connection, uint32_t& MessageID, bool BeforeEvent) const;
  void DBDisconnect(TCustomDAConnection* Connection, uint32_t& MessageID, bool BeforeEvent) const;
  virtual void TRStart(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const;
  virtual void TRCommit(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const;
  virtual void TRRollback(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const;
  void TRSavepoint(TObject* Obj, const std::string& Savepoint, uint32_t& MessageID,
                   bool BeforeEvent) const;
  void TRRollbackToSavepoint(TObject* Obj, const std::string& Savepoint, uint32_t& MessageID,
                             bool BeforeEvent) const;
  void TRReleaseSavepoint(TObject* Obj, const std::string& Savepoint, uint32_t& MessageID,
                          bool BeforeEvent) const;
  void TRCommitRetaining(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const;
  void TRRollbackRetaining(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const;
  void DBError(EDAError& E) const;
  void CustomMessage(TObject* Obj, const std::string& Msg) const;
  void ObjectDestroyed(TObject* Obj) const;
  // The pool's messages reach DoPoolMessage of the active instance.
  void PoolMessage(TObject* obj, const std::string& msg, bool withCount,
                   bool withParams) const override;

  // ---- Parameter text ----
  virtual std::string GetParamDataType(const TDAParam& Param) const;
  virtual std::string GetParamParamType(const TDAParam& Param) const;
  virtual std::string GetParamValue(const TDAParam& Param) const;
  // ":Name(type,direction)=value", filling SQLParam.
  std::string GetParam(const TDAParam& Param, TMsgSQLParam& SQLParam) const;
  // One line per parameter, each ending " \r\n".
  std::string GetParams(const TDAParams* Params, TMsgSQLParams& SQLParams) const;
  std::string GetParams(const TDAParams* Params) const;

  // ShowDebugProc, when set.
  void ShowDebug(TObject* Obj, const std::string& SQL, TDAParams* Params,
                 const std::string& Caption) const;
};
using TDASQLMonitorClass = const TDASQLMonitorMetaclass*;

// The monitor class a component names: a monitor class as it is, anything
// else (the pool's default) as the base monitor class, which has no
// active instance.
const TDASQLMonitorMetaclass& MonitorClassOf(TSQLMonitorClass monitorClass);

// The monitor class of a connection (TDBAccessUtils::SQLMonitorClass); the
// base monitor class for nil.
const TDASQLMonitorMetaclass& ConnectionMonitorClass(TCustomDAConnection* connection);

// The caption of a dataset updater's statement: the names of the statement
// types in the set (bit 1 << type) without their "st" prefix, comma-separated.
std::string UpdateStatementCaption(unsigned StatementTypes);

// ---------------------------------------------------------------------------
// TCustomDASQLMonitor

class TCustomDASQLMonitor : public TComponent {
 public:
  using TMetaclassType = TDASQLMonitorMetaclass;
  VEX_CLASS(TCustomDASQLMonitor, TComponent)

 public:
  explicit TCustomDASQLMonitor(TComponent* Owner);
  // Registers the instance as its class's active monitor when none is, and
  // activates it when it can (see CanActivate).
  void AfterConstruction() override;
  ~TCustomDASQLMonitor() override;

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TMonitorOptions Options() const { return FOptions; }
  void SetOptions(TMonitorOptions Value);
  TDATraceFlags TraceFlags() const { return FTraceFlags; }
  void SetTraceFlags(TDATraceFlags Value) { FTraceFlags = Value; }
  TWatchpostOptions& WatchpostOptions() const { return *FWatchpostOptions; }
  void SetWatchpostOptions(const TWatchpostOptions& Value) { FWatchpostOptions->Assign(&Value); }
  const TOnSQLEvent& OnSQL() const { return FOnSQLEvent; }
  void SetOnSQL(TOnSQLEvent Value) { FOnSQLEvent = std::move(Value); }
  bool Registered() const { return FRegistered; }
  TWatchpostOptions* WatchpostOptionsPtr() const { return FWatchpostOptions.get(); }

  void Loaded() override;
  void GetPropertyList(TPropertyList& list) const override;

  // ---- Reports (the class hooks call them on the active instance) ----
  void DoSQLPrepare(TObject* Obj, const std::string& SQL, TDAParams* Params, uint32_t& MessageID,
                    bool BeforeEvent);
  void DoSQLUnprepare(TObject* Obj, const std::string& SQL, TDAParams* Params, uint32_t& MessageID,
                      bool BeforeEvent);
  virtual void DoSQLExecute(TObject* Obj, const std::string& SQL, TDAParams* Params,
                            const std::string& Caption, uint32_t& MessageID, bool BeforeEvent);
  void DoDBConnect(TCustomDAConnection* Connection, uint32_t& MessageID, bool BeforeEvent);
  void DoDBDisconnect(TCustomDAConnection* Connection, uint32_t& MessageID, bool BeforeEvent);
  virtual void DoTRStart(TObject* Obj, uint32_t& MessageID, bool BeforeEvent);
  virtual void DoTRCommit(TObject* Obj, uint32_t& MessageID, bool BeforeEvent);
  virtual void DoTRRollback(TObject* Obj, uint32_t& MessageID, bool BeforeEvent);
  void DoTRCommitRetaining(TObject* Obj, uint32_t& MessageID, bool BeforeEvent);
  void DoTRRollbackRetaining(TObject* Obj, uint32_t& MessageID, bool BeforeEvent);
  void DoTRSavepoint(TObject* Obj, const std::string& Savepoint, uint32_t& MessageID,
                     bool BeforeEvent);
  void DoTRRollbackToSavepoint(TObject* Obj, const std::string& Savepoint, uint32_t& MessageID,
                               bool BeforeEvent);
  void DoTRReleaseSavepoint(TObject* Obj, const std::string& Savepoint, uint32_t& MessageID,
                            bool BeforeEvent);
  void DoDBError(EDAError& E);
  void DoCustomMessage(TObject* Obj, const std::string& Msg);
  void DoObjectDestroyed(TObject* Obj);
  // Event.Message carries the count already; Event.Detail the pool's
  // parameters when asked for.
  void DoPoolMessage(const TPoolEvent& Event);

  // ---- Identities of traced objects ----
  // A named component: HashBytes (seed 0) of the UTF-16 bytes of its
  // address as 16 hexadecimal digits followed by its name; any other
  // object: HashBytes of the address's 8 bytes.
  static int32_t GetObjectID(const TObject* Obj);
  // The component's name, or "<class> ($<identity>)".
  static std::string GetObjectName(const TObject* Obj);
  // 1 connection, 2 transaction, 3 SQL component, 4 dataset, 5 pool, else 0.
  virtual int32_t GetObjectType(const TObject* Obj) const;
  virtual TObject* GetParentObject(TObject* Obj) const;
  // " [name$id; connection$id] " with moHandled, else empty.
  std::string GetObjectDesc(TObject* Obj) const;

 protected:
  virtual void RegisterSMClient();
  virtual void UnregisterSMClient();
  // Always in design mode; else only with an owner that is not loading.
  virtual bool CanActivate();
  virtual void RegisterActiveMonitor() = 0;
  virtual bool IsMultiTransaction(TObject* Obj) const;

  const TDASQLMonitorMetaclass& MonitorClass() const {
    return *ClassTypeAs<TDASQLMonitorMetaclass>();
  }
  // SetActive(FStreamedActive); every report starts with it.
  void CheckActive();
  bool Traces(TDATraceFlag Flag);
  void SendToSMClient(const std::string& Text);
  void SendWatchpostEvent(bool BeforeEvent, int32_t EventType, uint32_t& MessageID,
                          const std::string& ErrorText, bool Failed, const TMsgSQLParams& Params,
                          const std::string& SQL, TObject* Obj, const std::string& Description);
  void StartWatchpost();
  void FinishWatchpost();
  void SendOnSQL(TObject* Sender, const std::string& Text, TDATraceFlag Flag);
  bool IsDesigning() const { return ComponentState().Contains(csDesigning); }

  bool FActive = false;
  TDATraceFlags FTraceFlags = DefaultTraceFlags;
  TMonitorOptions FOptions = DefaultMonitorOptions;
  bool FStreamedActive = true;
  bool FRegistered = false;
  void* FSMClient = nullptr;                   // no COM server on this platform: always nil
  TWatchpostClientIntf* FWatchpost = nullptr;  // shared, not owned
  std::unique_ptr<TWatchpostOptions> FWatchpostOptions;
  TOnSQLEvent FOnSQLEvent;

 private:
  void StatementReport(TObject* Obj, const std::string& SQL, TDAParams* Params,
                       const std::string& Caption, uint32_t& MessageID, bool BeforeEvent, int Kind);
  void TransactionEnd(TObject* Obj, uint32_t& MessageID, bool BeforeEvent, const char* Verb,
                      bool WithUser, int32_t EventType);
  void SavepointReport(TObject* Obj, const std::string& Prefix, const std::string& Savepoint,
                       uint32_t& MessageID, bool BeforeEvent);
};

}  // namespace vex
