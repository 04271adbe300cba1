// DASQLMonitor: the class-side hooks every component calls (SQL prepare,
// execute, connect, transaction and error events), and the monitor component
// that registers as a client and receives them. In order: the client slots
// and the update statement captions (their count checked against the
// statement types at compile time); the watchpost options; the hooks, which
// format each event and hand it to the active clients; TCustomDASQLMonitor.
#include "DASQLMonitor.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "ByteOrder.h"
#include "CRFunctions.h"
#include "CodePages.h"
#include "DBAccess.h"
#include "DateUtils.h"
#include "Fields.h"
#include "Format.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

// Optional hook behind ShowDebug. While it is null, ShowDebug does nothing, so a program that
// installs no hook gets no debug display.
TShowDebugProc ShowDebugProc;
// Optional hook that SendWatchpostEvent calls to fill the event's call stack. While it is null,
// events go out with the stack as the event's constructor left it.
TGetCallStackProc GetCallStackProc;

namespace {

// The getter and the mutex that guards it sit together, so that both are reached through
// ClientSlot and neither is touched without the other in mind.
struct TClientSlot {
  std::mutex Lock;
  TWatchpostClientGetter Getter;
};

// The function-local static is built on first use, and C++ makes that construction thread-safe.
// Code that installs a getter during static initialisation of another unit therefore still finds a
// constructed mutex.
TClientSlot& ClientSlot() {
  static TClientSlot slot;
  return slot;
}

// Clears only the dialog hook. A ShowDebugProc installed before this runs is lost, while
// GetCallStackProc and the client getter keep their values.
void InitializeSQLMonitor() { ShowDebugProc = nullptr; }

// Constructing this object at static initialisation hands the initialiser to the startup
// mechanism. The name is not used anywhere else in the unit.
TUnitRegistrar registrar(380, "DASQLMonitor", &InitializeSQLMonitor);

// How a statement report reads.
enum TStatementKind { skPrepare, skUnprepare, skExecute };

bool IsStringType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString || type == ftFixedWideChar;
}

// The cast to unsigned keeps a negative identifier at eight digits: -1 gives FFFFFFFF rather than
// a value sign-extended to a wider type.
std::string Hex8(int32_t id) { return IntToHex(static_cast<uint32_t>(id), 8); }

// Answers only for SQL components and datasets. Transactions, pools and connections themselves
// give null, so GetObjectDesc adds no connection part for them.
TCustomDAConnection* ConnectionOf(TObject* Obj) {
  if (auto* sql = dynamic_cast<TCustomDASQL*>(Obj)) return sql->Connection();
  if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Obj)) return dataSet->Connection();
  return nullptr;
}

// A dataset or SQL component whose Debug is on.
bool DebugOn(TObject* Obj) {
  if (auto* sql = dynamic_cast<TCustomDASQL*>(Obj)) return sql->Debug();
  if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Obj)) return dataSet->Debug();
  return false;
}

// Dereferences the connection without a test, so callers must pass a non-null one.
std::string UserAtServer(TCustomDAConnection* connection) {
  return connection->Username() + "@" + connection->Server();
}

}  // namespace

// Swaps under the lock and returns the previous getter, so a caller can put it back later. An
// empty getter switches the client off for later StartWatchpost calls; a monitor already started
// keeps the client it holds.
TWatchpostClientGetter SetWatchpostClientGetter(TWatchpostClientGetter getter) {
  TClientSlot& slot = ClientSlot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  std::swap(slot.Getter, getter);
  return getter;
}

// Copies the getter under the lock but calls it after the lock is released. The mutex is not
// recursive, so a getter that itself called SetWatchpostClientGetter would otherwise deadlock.
// Returns null when no getter is installed.
TWatchpostClientIntf* GetWatchpostClient() {
  TWatchpostClientGetter getter;
  {
    TClientSlot& slot = ClientSlot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    getter = slot.Getter;
  }
  return getter ? getter() : nullptr;
}

// ---------------------------------------------------------------------------
// TWatchpostOptions

void TWatchpostOptions::AssignTo(TPersistent* dest) const {
  // A destination of another class, or null, is left untouched without an error. The fields are
  // written directly, so the destination's setters do not run.
  auto* d = dynamic_cast<TWatchpostOptions*>(dest);
  if (!d) return;
  d->FHost = FHost;
  d->FPort = FPort;
  d->FReconnectTimeout = FReconnectTimeout;
  d->FSendTimeout = FSendTimeout;
}

void TWatchpostOptions::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  using T = TWatchpostOptions;
  list.AddString<T>("Host", &T::Host, &T::SetHost, std::string());
  list.AddInteger<T>("Port", &T::Port, &T::SetPort, 1000);
  list.AddInteger<T>("ReconnectTimeout", &T::ReconnectTimeout, &T::SetReconnectTimeout, 5000);
  list.AddInteger<T>("SendTimeout", &T::SendTimeout, &T::SetSendTimeout, 1000);
}

// ---------------------------------------------------------------------------
// Class side: hooks

const TDASQLMonitorMetaclass& MonitorClassOf(TSQLMonitorClass monitorClass) {
  // The cast also yields null for a null class, so an absent class and one that is not a monitor
  // metaclass both fall back to the base monitor. Callers thus get a usable reference in each
  // case.
  if (auto* c = dynamic_cast<const TDASQLMonitorMetaclass*>(monitorClass)) return *c;
  return TCustomDASQLMonitor::StaticClass();
}

const TDASQLMonitorMetaclass& ConnectionMonitorClass(TCustomDAConnection* connection) {
  // A component without a connection still reports, through the base monitor class, so callers
  // need no null test of their own.
  if (!connection) return TCustomDASQLMonitor::StaticClass();
  return MonitorClassOf(TDBAccessUtils::SQLMonitorClass(connection));
}

// StatementTypes is a bit set in which bit n stands for the statement type with value n. For 6,
// bits 1 and 2 are set and the result is "Insert,Update". Zero gives an empty text, and bits
// beyond the last name are ignored.
std::string UpdateStatementCaption(unsigned StatementTypes) {
  static const char* const names[] = {"Query",       "Insert",       "Update",
                                      "Delete",      "Lock",         "Refresh",
                                      "Custom",      "RefreshQuick", "RefreshCheckDeleted",
                                      "BatchUpdate", "RecCount"};
  // The names are found by position, so a new statement type needs its name at the matching index.
  // This check catches a changed count, not a changed order.
  static_assert(std::size(names) == stRecCount + 1);
  std::string caption;
  for (unsigned type = 0; type < std::size(names); ++type) {
    if ((StatementTypes & (1u << type)) == 0) continue;
    if (!caption.empty()) caption += ",";
    caption += names[type];
  }
  return caption;
}

// Passes the metaclass along, so the installed hook can tell which monitor class asked for the
// display.
void TDASQLMonitorMetaclass::ShowDebug(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                       const std::string& Caption) const {
  if (ShowDebugProc) ShowDebugProc(this, Obj, SQL, Params, Caption);
}

// With an active monitor, StatementReport decides about the dialog and the other outlets. Without
// one, the debug hook is still called, but only before the operation, so that one prepare is not
// shown twice. MessageID is then left as it was.
void TDASQLMonitorMetaclass::SQLPrepare(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                        uint32_t& MessageID, bool BeforeEvent) const {
  // Trailing blanks and line ends are removed once here, so the monitor and the debug hook see the
  // same text.
  const std::string sql = TrimRight(SQL);
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoSQLPrepare(Obj, sql, Params, MessageID, BeforeEvent);
  else if (BeforeEvent)
    ShowDebug(Obj, sql, Params, "Prepare");
}

void TDASQLMonitorMetaclass::SQLUnprepare(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                          uint32_t& MessageID, bool BeforeEvent) const {
  const std::string sql = TrimRight(SQL);
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoSQLUnprepare(Obj, sql, Params, MessageID, BeforeEvent);
  else if (BeforeEvent)
    ShowDebug(Obj, sql, Params, "Unprepare");
}

// The SQL is passed on as it stands, without the trimming of SQLPrepare. An empty caption becomes
// "Execute" for the debug hook; the monitor gets it empty and chooses its own wording in
// StatementReport.
void TDASQLMonitorMetaclass::SQLExecute(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                        const std::string& Caption, uint32_t& MessageID,
                                        bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoSQLExecute(Obj, SQL, Params, Caption, MessageID, BeforeEvent);
  else if (BeforeEvent)
    ShowDebug(Obj, SQL, Params, Caption.empty() ? "Execute" : Caption);
}

// MessageID links the two calls of one operation: the call with BeforeEvent true may store the
// client's identifier in it, and the caller must pass the same variable again with BeforeEvent
// false. The transaction hooks below follow the same rule. Without an active monitor nothing
// happens.
void TDASQLMonitorMetaclass::DBConnect(TCustomDAConnection* Connection, uint32_t& MessageID,
                                       bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoDBConnect(Connection, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::DBDisconnect(TCustomDAConnection* Connection, uint32_t& MessageID,
                                          bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoDBDisconnect(Connection, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRStart(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRStart(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRCommit(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRCommit(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRRollback(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRRollback(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRSavepoint(TObject* Obj, const std::string& Savepoint,
                                         uint32_t& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRSavepoint(Obj, Savepoint, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRRollbackToSavepoint(TObject* Obj, const std::string& Savepoint,
                                                   uint32_t& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRRollbackToSavepoint(Obj, Savepoint, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRReleaseSavepoint(TObject* Obj, const std::string& Savepoint,
                                                uint32_t& MessageID, bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRReleaseSavepoint(Obj, Savepoint, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRCommitRetaining(TObject* Obj, uint32_t& MessageID,
                                               bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRCommitRetaining(Obj, MessageID, BeforeEvent);
}

void TDASQLMonitorMetaclass::TRRollbackRetaining(TObject* Obj, uint32_t& MessageID,
                                                 bool BeforeEvent) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor())
    monitor->DoTRRollbackRetaining(Obj, MessageID, BeforeEvent);
}

// An error has no before and after, so there is no MessageID to carry between calls.
void TDASQLMonitorMetaclass::DBError(EDAError& E) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->DoDBError(E);
}

void TDASQLMonitorMetaclass::CustomMessage(TObject* Obj, const std::string& Msg) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->DoCustomMessage(Obj, Msg);
}

void TDASQLMonitorMetaclass::ObjectDestroyed(TObject* Obj) const {
  if (TCustomDASQLMonitor* monitor = GetActiveMonitor()) monitor->DoObjectDestroyed(Obj);
}

void TDASQLMonitorMetaclass::PoolMessage(TObject* obj, const std::string& msg, bool withCount,
                                         bool withParams) const {
  try {
    // The monitor is looked up first, so the pool event is built only when someone will receive
    // it. Both steps, and the user's OnSQL handler, lie inside the try.
    TCustomDASQLMonitor* monitor = GetActiveMonitor();
    if (!monitor) return;
    monitor->DoPoolMessage(MakePoolEvent(obj, msg, withCount, withParams));
  } catch (...) {
    // A monitor never fails the pool (the validation thread reports too).
  }
}

// ---------------------------------------------------------------------------
// Class side: parameter text

std::string TDASQLMonitorMetaclass::GetParamDataType(const TDAParam& Param) const {
  std::string result = FieldTypeName(Param.DataType());
  // Only single string values get a length, and it counts UTF-16 code units, not UTF-8 bytes. "é"
  // takes two bytes in UTF-8 but counts as 1, and a character outside the basic plane counts as 2.
  if (Param.ValueCount() <= 1 && IsStringType(Param.DataType()))
    result += "[" + IntToStr(static_cast<int64_t>(Utf8ToUtf16(Param.AsString()).size())) + "]";
  return result;
}

// Gives an empty text for a direction it does not know, which GetParam then leaves out together
// with its comma.
std::string TDASQLMonitorMetaclass::GetParamParamType(const TDAParam& Param) const {
  switch (Param.ParamType()) {
    case ptInput:
      return "IN";
    case ptOutput:
      return "OUT";
    case ptInputOutput:
      return "IN/OUT";
    case ptResult:
      return "RESULT";
    default:
      return std::string();
  }
}

std::string TDASQLMonitorMetaclass::GetParamValue(const TDAParam& Param) const {
  // The order of the tests matters: null comes before everything else, and an array is reported by
  // its element count before the type switch reads Param as a single value.
  if (Param.IsNull()) return "<NULL>";
  if (Param.ValueCount() >= 2) return "<ARRAY[" + IntToStr(Param.ValueCount()) + "]>";
  switch (Param.DataType()) {
    case ftDate:
      return DateToStr(Param.Value().ToDateTime());
    case ftDateTime:
      return DateTimeToStr(Param.Value().ToDateTime());
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
      // Binary and long text values are shown by their size in bytes only, so their content does
      // not fill the log.
      return "<BLOB:" + IntToStr(static_cast<int64_t>(Param.AsBytes().size())) + ">";
    case ftCursor:
      return "<CURSOR>";
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
      // The quotes keep an empty string visible as '' and distinct from <NULL>. Quotes inside the
      // value are not doubled, so the text is for reading and not for pasting into SQL.
      return "'" + Param.AsString() + "'";
    default:
      return Param.AsString();
  }
}

// Fills the structured record for the Watchpost event and builds the readable text from the same
// four pieces, so that the two agree. With name ID, type text T, direction IN and value 5 the
// result is ":ID(T,IN)=5"; without a direction it is ":ID(T)=5".
std::string TDASQLMonitorMetaclass::GetParam(const TDAParam& Param, TMsgSQLParam& SQLParam) const {
  SQLParam.Name = Param.Name();
  SQLParam.DataType = GetParamDataType(Param);
  SQLParam.ParamType = GetParamParamType(Param);
  SQLParam.Value = GetParamValue(Param);
  std::string types = SQLParam.DataType;
  if (!SQLParam.ParamType.empty()) types += (types.empty() ? "" : ",") + SQLParam.ParamType;
  std::string result = ":" + SQLParam.Name + "(" + types + ")";
  // The "=" part is dropped only for an empty value text. An empty string parameter arrives here
  // as two quotes and so still shows "=''".
  if (!SQLParam.Value.empty()) result += "=" + SQLParam.Value;
  return result;
}

std::string TDASQLMonitorMetaclass::GetParams(const TDAParams* Params,
                                              TMsgSQLParams& SQLParams) const {
  // Cleared before the null test, so a caller that reuses its list never sees the parameters of an
  // earlier statement.
  SQLParams.clear();
  std::string result;
  if (!Params) return result;
  // Sized once before the loop, so that element i belongs to parameter i and each reference handed
  // to GetParam stays valid.
  SQLParams.resize(static_cast<size_t>(Params->Count()));
  for (int i = 0; i < Params->Count(); ++i) {
    const auto* param = static_cast<const TDAParam*>(Params->Items(i));
    // Every parameter ends with a blank and a line break, the last one too; StatementReport trims
    // the end of the joined text.
    result += GetParam(*param, SQLParams[static_cast<size_t>(i)]) + " \r\n";
  }
  return result;
}

// For callers that want the text alone; the structured list is built all the same and thrown away.
std::string TDASQLMonitorMetaclass::GetParams(const TDAParams* Params) const {
  TMsgSQLParams unused;
  return GetParams(Params, unused);
}

// ---------------------------------------------------------------------------
// TCustomDASQLMonitor

TCustomDASQLMonitor::TCustomDASQLMonitor(TComponent* Owner)
    : TComponent(Owner), FWatchpostOptions(std::make_unique<TWatchpostOptions>()) {}

void TCustomDASQLMonitor::AfterConstruction() {
  TComponent::AfterConstruction();
  // Registration has to come before activation, because RegisterSMClient goes on only when this
  // object is already the active monitor.
  RegisterActiveMonitor();
  if (CanActivate()) SetActive(true);
}

TCustomDASQLMonitor::~TCustomDASQLMonitor() {
  try {
    // Deactivating lets the Watchpost client finish while the members are still alive.
    SetActive(false);
  } catch (...) {
    // Destructors never throw; the client's finish is best effort.
  }
}

void TCustomDASQLMonitor::Loaded() {
  TComponent::Loaded();
  // While the component is being loaded, SetActive only records the wanted state; this applies it
  // once loading is over.
  CheckActive();
}

void TCustomDASQLMonitor::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  using T = TCustomDASQLMonitor;
  list.AddBoolean<T>("Active", &T::Active, &T::SetActive, true);
  list.AddObject<T>("WatchpostOptions", &T::WatchpostOptionsPtr);
}

// Tells AfterConstruction whether to activate at once. At run time this needs an owner that is not
// loading; with a loading owner or none, the step is skipped and the recorded state is applied
// later by Loaded or by the first call to Traces.
bool TCustomDASQLMonitor::CanActivate() {
  if (IsDesigning()) return true;
  return Owner() && !Owner()->ComponentState().Contains(csLoading);
}

// Brings FActive in line with the recorded state. When the two already agree, SetActive returns
// early, so calling this often is cheap.
void TCustomDASQLMonitor::CheckActive() { SetActive(FStreamedActive); }

void TCustomDASQLMonitor::SetActive(bool Value) {
  // Recorded before the early return, since Loaded and Traces later read the wanted state from
  // here.
  FStreamedActive = Value;
  if (ComponentState().Contains(csLoading) || Value == FActive) return;
  // The flag changes before the clients are started or stopped. Only outlets chosen in FOptions
  // are touched; one that is switched on later is started by SetOptions.
  FActive = Value;
  if (FOptions.Contains(moSQLMonitor)) {
    if (Value)
      RegisterSMClient();
    else
      UnregisterSMClient();
  }
  if (FOptions.Contains(moWatchpost)) {
    if (Value)
      StartWatchpost();
    else
      FinishWatchpost();
  }
}

// While the monitor is active, only outlets whose option actually changes are started or stopped,
// so one that stays on is not restarted. While it is inactive the set is just stored, and the next
// SetActive(true) acts on it.
void TCustomDASQLMonitor::SetOptions(TMonitorOptions Value) {
  if (Value != FOptions && FActive) {
    const bool comBefore = FOptions.Contains(moSQLMonitor);
    const bool comAfter = Value.Contains(moSQLMonitor);
    if (comAfter && !comBefore) RegisterSMClient();
    if (!comAfter && comBefore) UnregisterSMClient();
    const bool wpBefore = FOptions.Contains(moWatchpost);
    const bool wpAfter = Value.Contains(moWatchpost);
    if (wpAfter && !wpBefore) StartWatchpost();
    if (!wpAfter && wpBefore) FinishWatchpost();
  }
  FOptions = Value;
}

void TCustomDASQLMonitor::RegisterSMClient() {
  if (FRegistered || MonitorClass().GetActiveMonitor() != this) return;
  // There is no COM SQL-monitor server on this platform: initialising COM
  // fails here, so the monitor stays unregistered (silently, as a failed
  // registration always is).
}

// May be called when nothing is registered; it only resets the two members.
void TCustomDASQLMonitor::UnregisterSMClient() {
  FSMClient = nullptr;
  FRegistered = false;
}

void TCustomDASQLMonitor::SendToSMClient(const std::string& Text) {
  (void)Text;  // the server would receive the text with a NUL appended
  if (!FSMClient) return;
}

// Starts the client in a fixed order: get it, configure it, start it. Without an installed client
// the monitor simply runs on with its other outlets.
void TCustomDASQLMonitor::StartWatchpost() {
  FWatchpost = GetWatchpostClient();
  if (!FWatchpost) return;
  // The options are copied into the settings at this point, so a host or port changed while the
  // monitor runs does not reach the client through this path until the next start.
  TWatchpostClientSettings settings;
  settings.Caption = MonitorClass().GetCaption();
  settings.Host = FWatchpostOptions->Host();
  settings.Port = FWatchpostOptions->Port();
  settings.ReconnectTimeout = static_cast<uint32_t>(FWatchpostOptions->ReconnectTimeout());
  settings.SendTimeout = static_cast<uint32_t>(FWatchpostOptions->SendTimeout());
  settings.IsDesigning = IsDesigning();
  FWatchpost->Configure(settings);
  // EAbort counts as a silent refusal: it is swallowed and FWatchpost stays set, so later events
  // are still offered to the client. Other exceptions reach whoever activated the monitor.
  try {
    FWatchpost->Startup();
  } catch (const EAbort&) {
  }
}

// Only finishes the client and forgets the pointer. The client is not deleted, because it belongs
// to the installed getter's side. Once the pointer is null, SendWatchpostEvent returns at once.
void TCustomDASQLMonitor::FinishWatchpost() {
  if (FWatchpost) FWatchpost->Finish();
  FWatchpost = nullptr;
}

// Gate at the head of each Do method and helper that reports. It applies the recorded active state
// first, so a monitor that was not activated during construction starts with its first report, and
// then tests the trace flag.
bool TCustomDASQLMonitor::Traces(TDATraceFlag Flag) {
  CheckActive();
  return FActive && FTraceFlags.Contains(Flag);
}

void TCustomDASQLMonitor::SendOnSQL(TObject* Sender, const std::string& Text, TDATraceFlag Flag) {
  if (FOnSQLEvent) FOnSQLEvent(Sender, Text, Flag);
}

// True only for a TDATransaction whose default connection supports several transactions. Callers
// rely on this before they static_cast Obj to TDATransaction.
bool TCustomDASQLMonitor::IsMultiTransaction(TObject* Obj) const {
  auto* transaction = dynamic_cast<TDATransaction*>(Obj);
  if (!transaction || !transaction->DefaultConnection()) return false;
  return TDBAccessUtils::IsMultipleTransactionsSupported(transaction->DefaultConnection());
}

// ---- Identities ----

int32_t TCustomDASQLMonitor::GetObjectID(const TObject* Obj) {
  // The identifier is a hash of the address and, for a named component, its name as well. Renaming
  // a component therefore changes its identifier, and another object later placed at the same
  // address may get the same one.
  const uint64_t address = reinterpret_cast<uintptr_t>(Obj);
  const auto* component = dynamic_cast<const TComponent*>(Obj);
  if (component && !component->Name().empty()) {
    // The address takes 16 hex digits and the name follows, so a component named Db hashes 18
    // characters, or 36 bytes of UTF-16.
    const std::u16string text = Utf8ToUtf16(IntToHex(address, 16) + component->Name());
    std::vector<uint8_t> bytes(text.size() * 2);
    // Written as little-endian explicitly, so the hash input does not depend on the machine's byte
    // order.
    for (size_t i = 0; i < text.size(); ++i)
      WriteLE16(ByteSpan(bytes), i * 2, static_cast<uint16_t>(text[i]));
    return static_cast<int32_t>(HashBytes(bytes.data(), static_cast<int>(bytes.size()), 0));
  }
  // Unnamed objects hash the eight address bytes alone. A null Obj also ends here, with address 0.
  uint8_t bytes[8];
  WriteLE64(ByteSpan(bytes, sizeof bytes), 0, address);
  return static_cast<int32_t>(HashBytes(bytes, sizeof bytes, 0));
}

std::string TCustomDASQLMonitor::GetObjectName(const TObject* Obj) {
  if (!Obj) return std::string();
  const auto* component = dynamic_cast<const TComponent*>(Obj);
  if (component && !component->Name().empty()) return component->Name();
  // An unnamed object is told apart from others of its class by its identifier, in the form
  // "ClassName ($0012ABCD)".
  return Obj->ClassName() + " ($" + Hex8(GetObjectID(Obj)) + ")";
}

// The tests run from connection to pool and the first match wins. A pool and its manager share one
// number, and an object of no known class gives 0.
int32_t TCustomDASQLMonitor::GetObjectType(const TObject* Obj) const {
  if (dynamic_cast<const TCustomDAConnection*>(Obj)) return 1;
  if (dynamic_cast<const TDATransaction*>(Obj)) return 2;
  if (dynamic_cast<const TCustomDASQL*>(Obj)) return 3;
  if (dynamic_cast<const TCustomDADataSet*>(Obj)) return 4;
  if (dynamic_cast<const TCRConnectionPool*>(Obj) ||
      dynamic_cast<const TCRConnectionPoolManager*>(Obj))
    return 5;
  return 0;
}

TObject* TCustomDASQLMonitor::GetParentObject(TObject* Obj) const {
  // A transaction may span several connections; the one at index 0 stands as its parent.
  if (auto* transaction = dynamic_cast<TDATransaction*>(Obj))
    return TDBAccessUtils::GetConnection(transaction, 0);
  if (auto* sql = dynamic_cast<TCustomDASQL*>(Obj)) return sql->Connection();
  if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Obj)) return dataSet->Connection();
  if (auto* pool = dynamic_cast<TCRConnectionPool*>(Obj)) return pool->Manager();
  // Connections, pool managers and unknown objects have no parent, so the event's parent fields
  // are not filled for them.
  return nullptr;
}

std::string TCustomDASQLMonitor::GetObjectDesc(TObject* Obj) const {
  // The identifying part is added only with moHandled on; otherwise the report texts carry no
  // names or handles at this place.
  if (!FOptions.Contains(moHandled)) return std::string();
  const auto* component = dynamic_cast<const TComponent*>(Obj);
  // Example for a dataset Q1 with a connection Db: " [Q1$0012ABCD; Db$00FF0010] ". An unnamed
  // component or one that is no TComponent leaves the name empty, and the identifier still marks
  // it.
  std::string result =
      " [" + (component ? component->Name() : std::string()) + "$" + Hex8(GetObjectID(Obj));
  if (TCustomDAConnection* connection = ConnectionOf(Obj))
    result += "; " + connection->Name() + "$" + Hex8(GetObjectID(connection));
  return result + "] ";
}

// ---- Watchpost ----

void TCustomDASQLMonitor::SendWatchpostEvent(bool BeforeEvent, int32_t EventType,
                                             uint32_t& MessageID, const std::string& ErrorText,
                                             bool Failed, const TMsgSQLParams& Params,
                                             const std::string& SQL, TObject* Obj,
                                             const std::string& Description) {
  // Tested first, so that without a client no identifiers are hashed and no call stack is taken.
  if (!FWatchpost) return;
  TMonitorEvent event;
  // Before an operation this is whatever the caller passed in; afterwards it is the identifier the
  // start event left in MessageID, by which the client can match the two.
  event.EventID = MessageID;
  event.EventType = EventType;
  // The object and its parent are described in the start event only. The end event relies on its
  // identifier, so a null Obj is accepted in either case.
  if (BeforeEvent && Obj) {
    event.ObjectID = GetObjectID(Obj);
    event.ObjectName = GetObjectName(Obj);
    event.ObjectType = GetObjectType(Obj);
    event.ObjectTypeName = Obj->ClassName();
    // Type 14 is what DoObjectDestroyed sends; its parent is not looked up.
    if (EventType != 14) {
      if (TObject* parent = GetParentObject(Obj)) {
        event.ParentID = GetObjectID(parent);
        event.ParentName = GetObjectName(parent);
        event.ParentType = GetObjectType(parent);
        event.ParentTypeName = parent->ClassName();
      }
    }
  }
  event.Description = Description;
  event.SQL = SQL;
  event.Params = Params;
  event.Failed = Failed;
  event.ErrorText = ErrorText;
  // Type 10 is an execute (8 + skExecute in StatementReport). The count of affected rows has a
  // meaning only once the statement has run, so it is read for the end event alone.
  if (EventType == 10 && !BeforeEvent) {
    if (auto* sql = dynamic_cast<TCustomDASQL*>(Obj))
      event.RowsAffected = sql->RowsAffected();
    else if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(Obj))
      event.RowsAffected = dataSet->RowsAffected();
  }
  if (GetCallStackProc) GetCallStackProc(event.CallStack);
  // An EAbort from the client is swallowed so that monitoring does not break the monitored
  // operation. Other exceptions pass through to the caller.
  try {
    if (BeforeEvent) {
      FWatchpost->SendEventStart(event);
      // Hands the client's identifier back through the reference, up to the component that will
      // make the matching end call.
      MessageID = event.EventID;
    } else {
      FWatchpost->SendEventEnd(event);
    }
  } catch (const EAbort&) {
  }
}

// ---- Statements ----

void TCustomDASQLMonitor::DoSQLPrepare(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                       uint32_t& MessageID, bool BeforeEvent) {
  StatementReport(Obj, SQL, Params, std::string(), MessageID, BeforeEvent, skPrepare);
}

void TCustomDASQLMonitor::DoSQLUnprepare(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                         uint32_t& MessageID, bool BeforeEvent) {
  StatementReport(Obj, SQL, Params, std::string(), MessageID, BeforeEvent, skUnprepare);
}

void TCustomDASQLMonitor::DoSQLExecute(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                       const std::string& Caption, uint32_t& MessageID,
                                       bool BeforeEvent) {
  StatementReport(Obj, SQL, Params, Caption, MessageID, BeforeEvent, skExecute);
}

// Common path of prepare, unprepare and execute. One call may feed the debug dialog, the SQL
// monitor client, Watchpost and OnSQL, each with its own condition on BeforeEvent.
void TCustomDASQLMonitor::StatementReport(TObject* Obj, const std::string& SQL, TDAParams* Params,
                                          const std::string& Caption, uint32_t& MessageID,
                                          bool BeforeEvent, int Kind) {
  // Unprepare has no flag of its own and is traced together with prepare.
  const TDATraceFlag flag = Kind == skExecute ? tfQExecute : tfQPrepare;
  if (!Traces(flag)) return;
  // Both tables are indexed by Kind, and the Watchpost event type is computed from it as well, so
  // the order of TStatementKind must not change without them. Execute has no prefix, so OnSQL gets
  // the bare SQL.
  static const char* const names[] = {"SQL Prepare", "SQL Unprepare", "SQL Execute"};
  static const char* const prefixes[] = {"Prepare: ", "Unprepare: ", ""};
  // With moCustom off, each statement is shown at run time. With moCustom on, or at design time,
  // only components whose Debug is on are shown.
  if (FOptions.Contains(moDialog) && BeforeEvent &&
      ((!FOptions.Contains(moCustom) && !IsDesigning()) || DebugOn(Obj))) {
    const std::string caption = Kind == skPrepare     ? std::string("Prepare")
                                : Kind == skUnprepare ? std::string("Unprepare")
                                : Caption.empty()     ? std::string("Execute")
                                                      : Caption;
    MonitorClass().ShowDebug(Obj, SQL, Params, caption);
  }
  // Filled whether or not tfParams is set, because the Watchpost event always carries the
  // parameters. The flag limits only the texts for the SQL monitor client and OnSQL.
  TMsgSQLParams params;
  const std::string paramText = TrimRight(MonitorClass().GetParams(Params, params));
  const bool withParams = !paramText.empty() && FTraceFlags.Contains(tfParams);
  // FSMClient is tested here, although SendToSMClient tests it too, to avoid building texts that
  // nobody receives. Unprepare is let through both before and after the operation.
  if (FOptions.Contains(moSQLMonitor) && (BeforeEvent || Kind == skUnprepare) && FSMClient) {
    std::string text = names[Kind];
    if (Kind == skExecute && !Caption.empty()) text += " [" + Caption + "]";
    SendToSMClient(text + GetObjectDesc(Obj) + ": " + SQL);
    if (withParams) SendToSMClient(paramText);
  }
  // Sent both before and after, so that the client gets a start and an end. The types are 8 for
  // prepare, 9 for unprepare and 10 for execute.
  if (FOptions.Contains(moWatchpost))
    SendWatchpostEvent(BeforeEvent, 8 + Kind, MessageID, std::string(), false, params, SQL, Obj,
                       names[Kind] + GetObjectDesc(Obj) + ": " + SQL + "\r\n" + paramText);
  // OnSQL hears of each statement once, before it runs.
  if (BeforeEvent) {
    std::string text = prefixes[Kind] + SQL;
    if (withParams) text += "\r\n" + paramText;
    SendOnSQL(Obj, text, flag);
  }
}

// ---- Connections ----

void TCustomDASQLMonitor::DoDBConnect(TCustomDAConnection* Connection, uint32_t& MessageID,
                                      bool BeforeEvent) {
  if (!Traces(tfConnect)) return;
  // Connection must not be null, since its user and server are read here.
  const std::string text = "Connect: " + UserAtServer(Connection) + GetObjectDesc(Connection);
  if (FOptions.Contains(moSQLMonitor) && BeforeEvent) SendToSMClient(text);
  // The event's SQL field carries the user name and server as two lines, in place of a statement.
  // DoDBDisconnect leaves that field empty.
  if (FOptions.Contains(moWatchpost))
    SendWatchpostEvent(
        BeforeEvent, 2, MessageID, std::string(), false, {},
        Format("Username=%s\r\nServer=%s", {Connection->Username(), Connection->Server()}),
        Connection, text);
  if (BeforeEvent) SendOnSQL(Connection, text, tfConnect);
}

void TCustomDASQLMonitor::DoDBDisconnect(TCustomDAConnection* Connection, uint32_t& MessageID,
                                         bool BeforeEvent) {
  if (!Traces(tfConnect)) return;
  const std::string text = "Disconnect: " + UserAtServer(Connection) + GetObjectDesc(Connection);
  if (FOptions.Contains(moSQLMonitor) && BeforeEvent) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost))
    SendWatchpostEvent(BeforeEvent, 3, MessageID, std::string(), false, {}, std::string(),
                       Connection, text);
  if (BeforeEvent) SendOnSQL(Connection, text, tfConnect);
}

// ---- Transactions ----

void TCustomDASQLMonitor::DoTRStart(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) {
  if (!Traces(tfTransact)) return;
  std::string text = "Start: ";
  // The user and server are added only when the connection itself reports; a transaction object is
  // identified by GetObjectDesc alone.
  if (auto* connection = dynamic_cast<TCustomDAConnection*>(Obj)) text += UserAtServer(connection);
  text += GetObjectDesc(Obj);
  if (FOptions.Contains(moSQLMonitor) && BeforeEvent) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost)) {
    SendWatchpostEvent(BeforeEvent, 4, MessageID, std::string(), false, {}, std::string(), Obj,
                       text);
    // The transaction identifier is asked for only after the start has been carried out. It goes
    // out as an event of its own, a start and an end at once, and the start passes its identifier
    // to the end through MessageID.
    if (!BeforeEvent && IsMultiTransaction(Obj)) {
      const std::string idText =
          "Transaction ID = " +
          IntToStr(TDBAccessUtils::GetMultiTransactionID(static_cast<TDATransaction*>(Obj))) + " ";
      SendWatchpostEvent(true, 5, MessageID, std::string(), false, {}, std::string(), Obj, idText);
      SendWatchpostEvent(false, 5, MessageID, std::string(), false, {}, std::string(), Obj, idText);
    }
  }
  if (BeforeEvent) SendOnSQL(Obj, text, tfTransact);
}

// Shared by commit and rollback, plain and retaining; the retaining forms use the same event type
// as the plain ones and differ in the verb. WithUser false leaves out the user and server. A
// transaction that can be one of several is named by its identifier.
void TCustomDASQLMonitor::TransactionEnd(TObject* Obj, uint32_t& MessageID, bool BeforeEvent,
                                         const char* Verb, bool WithUser, int32_t EventType) {
  if (!Traces(tfTransact)) return;
  std::string text = Verb;
  auto* connection = dynamic_cast<TCustomDAConnection*>(Obj);
  if (connection && WithUser)
    text += UserAtServer(connection);
  else if (IsMultiTransaction(Obj))
    text += "Transaction ID = " +
            IntToStr(TDBAccessUtils::GetMultiTransactionID(static_cast<TDATransaction*>(Obj))) +
            " ";
  text += GetObjectDesc(Obj);
  if (FOptions.Contains(moSQLMonitor) && BeforeEvent) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost))
    SendWatchpostEvent(BeforeEvent, EventType, MessageID, std::string(), false, {}, std::string(),
                       Obj, text);
  if (BeforeEvent) SendOnSQL(Obj, text, tfTransact);
}

void TCustomDASQLMonitor::DoTRCommit(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) {
  TransactionEnd(Obj, MessageID, BeforeEvent, "Commit: ", true, 5);
}

void TCustomDASQLMonitor::DoTRRollback(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) {
  TransactionEnd(Obj, MessageID, BeforeEvent, "Rollback: ", true, 6);
}

void TCustomDASQLMonitor::DoTRCommitRetaining(TObject* Obj, uint32_t& MessageID, bool BeforeEvent) {
  TransactionEnd(Obj, MessageID, BeforeEvent, "CommitRetaining: ", false, 5);
}

void TCustomDASQLMonitor::DoTRRollbackRetaining(TObject* Obj, uint32_t& MessageID,
                                                bool BeforeEvent) {
  TransactionEnd(Obj, MessageID, BeforeEvent, "RollbackRetaining: ", false, 6);
}

// BeforeEvent serves only to choose between the Watchpost start and end event. The SQL monitor
// client and OnSQL get the text on each call, whichever side of the operation it reports.
void TCustomDASQLMonitor::SavepointReport(TObject* Obj, const std::string& Prefix,
                                          const std::string& Savepoint, uint32_t& MessageID,
                                          bool BeforeEvent) {
  if (!Traces(tfTransact)) return;
  const std::string text = Prefix + Savepoint + " " + GetObjectDesc(Obj);
  if (FOptions.Contains(moSQLMonitor)) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost))
    SendWatchpostEvent(BeforeEvent, 7, MessageID, std::string(), false, {}, std::string(), Obj,
                       text);
  SendOnSQL(Obj, text, tfTransact);
}

void TCustomDASQLMonitor::DoTRSavepoint(TObject* Obj, const std::string& Savepoint,
                                        uint32_t& MessageID, bool BeforeEvent) {
  SavepointReport(Obj, "Savepoint ", Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::DoTRRollbackToSavepoint(TObject* Obj, const std::string& Savepoint,
                                                  uint32_t& MessageID, bool BeforeEvent) {
  SavepointReport(Obj, "Rollback to savepoint ", Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::DoTRReleaseSavepoint(TObject* Obj, const std::string& Savepoint,
                                               uint32_t& MessageID, bool BeforeEvent) {
  SavepointReport(Obj, "Release savepoint ", Savepoint, MessageID, BeforeEvent);
}

// ---- Other reports ----

void TCustomDASQLMonitor::DoDBError(EDAError& E) {
  if (!Traces(tfError)) return;
  const std::string text = "Error: " + E.Message();
  if (FOptions.Contains(moSQLMonitor)) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost)) {
    uint32_t messageID = 0;  // an end alone: the client takes the last identifier
    // Marked as failed and sent without an object; the message goes out both as the error text
    // and, with its prefix, as the description.
    SendWatchpostEvent(false, 16, messageID, E.Message(), true, {}, std::string(), nullptr, text);
  }
  // The error is no TObject here: OnSQL gets the component whose operation failed.
  SendOnSQL(E.Component(), text, tfError);
}

void TCustomDASQLMonitor::DoCustomMessage(TObject* Obj, const std::string& Msg) {
  if (!Traces(tfMisc)) return;
  const std::string text = Msg + GetObjectDesc(Obj);
  if (FOptions.Contains(moSQLMonitor)) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost)) {
    // A message has no duration, so start and end are sent together. The local variable carries
    // the identifier from the first to the second and is then dropped; the destruction and pool
    // reports do the same.
    uint32_t messageID = 0;
    SendWatchpostEvent(true, 16, messageID, std::string(), false, {}, std::string(), Obj, text);
    SendWatchpostEvent(false, 16, messageID, std::string(), false, {}, std::string(), Obj, text);
  }
  SendOnSQL(Obj, text, tfMisc);
}

void TCustomDASQLMonitor::DoObjectDestroyed(TObject* Obj) {
  if (!Traces(tfObjDestroy)) return;
  // GetObjectName supplies class and identifier for an unnamed object, so the line still tells
  // which one is meant.
  const std::string text = "Object destroyed: " + GetObjectName(Obj);
  if (FOptions.Contains(moSQLMonitor)) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost)) {
    uint32_t messageID = 0;
    SendWatchpostEvent(true, 14, messageID, std::string(), false, {}, std::string(), Obj, text);
    SendWatchpostEvent(false, 14, messageID, std::string(), false, {}, std::string(), Obj, text);
  }
  SendOnSQL(Obj, text, tfObjDestroy);
}

void TCustomDASQLMonitor::DoPoolMessage(const TPoolEvent& Event) {
  if (!Traces(tfPool)) return;
  const std::string text = Event.Message + GetObjectDesc(Event.Obj);
  if (FOptions.Contains(moSQLMonitor)) SendToSMClient(text);
  if (FOptions.Contains(moWatchpost)) {
    uint32_t messageID = 0;
    // The event's detail travels in the SQL field, so it reaches Watchpost only; the other outlets
    // get the message and the object's description.
    SendWatchpostEvent(true, 15, messageID, std::string(), false, {}, Event.Detail, Event.Obj,
                       text);
    SendWatchpostEvent(false, 15, messageID, std::string(), false, {}, Event.Detail, Event.Obj,
                       text);
  }
  SendOnSQL(Event.Obj, text, tfPool);
}

}  // namespace vex
