// TCustomDASQL: the SQL command component, its parameter exchange with the
// provider command, and the connection's statements through it (ExecSQL).
// In order: the component (SQL text and its parameters, prepare, execute,
// batch execution, and the exchange of parameter values with the provider
// command; reading output values back asserts that command exists); then the
// connection's own statements run through its internal SQL component.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>

#include "CRFunctions.h"
#include "CodePages.h"
#include "DASQLMonitor.h"
#include "DBAccess.h"
#include "DateUtils.h"
#include "Filer.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Marks the types for which ParamWriteSize measures the value when the parameter has no size of
// its own; for other types a size of 0 is passed on as it is.
bool IsStringOrBytesType(TFieldType t) {
  return t == ftString || t == ftBytes || t == ftVarBytes || t == ftFixedChar ||
         t == ftWideString || t == ftFixedWideChar;
}

// Text blobs, whose line ends are converted in both directions: WriteObjectParamValue takes the
// CRs out and ReadParamValue puts them back. A type added here is affected on both ways.
bool IsMemoType(TFieldType t) {
  return t == ftMemo || t == ftFmtMemo || t == ftOraClob || t == ftWideMemo;
}

bool IsOutputBlobType(TFieldType t) {
  return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftOraBlob ||
         t == ftOraClob || t == ftWideMemo;
}

// A descriptor that refers to an array lets go of it before it takes a
// single value; one that holds a value keeps its buffer for the next.
void SetDescValue(TParamDesc& Desc, const Variant& Value) {
  if (Desc.GetValue().IsArray()) Desc.SetValue(Variant());
  Desc.SetValue(Value);
}

// The value of a single-valued parameter that is not an object, built (a
// blob's content) or converted: a date's time of day dropped, a text bound to
// a bytes type as its bytes.
void WriteConvertedParamValue(TParamDesc& Desc, const TDAParam& Param) {
  // value points either at the variant the parameter holds or into scratch, which owns what had to
  // be built here. The parameter's own variant is not modified by the conversions below.
  std::optional<Variant> scratch;
  const Variant* value = Param.HeldValue();
  if (!value) value = &scratch.emplace(Param.Value());
  if (Param.DataType() == ftDate && !value->IsClear()) {
    // The date goes into a local first, because emplace destroys the old content of scratch, and
    // value may point at it. A value of 45000.75 is sent as 45000.
    const TDateTime date =
        value->IsStr() ? StrToDateTime(value->ToAnsiString()) : value->ToDateTime();
    value = &scratch.emplace(std::trunc(date));
  }
  if (value->IsStr() && (Desc.GetDataType() == dtBytes || Desc.GetDataType() == dtVarBytes)) {
    // The bytes are copied out before emplace for the same reason: the text being converted may
    // live in scratch itself.
    const AnsiString bytes = value->ToAnsiString();
    value = &scratch.emplace(VarByteArrayOf(bytes.data(), bytes.size()));
  }
  SetDescValue(Desc, *value);
}

// The object of a single-valued object parameter (a blob, a cursor, ...).
void WriteObjectParamValue(TParamDesc& Desc, TDAParam& Param, bool ConvertEOL, bool BlobAsMemo) {
  TSharedObject* obj = Param.CheckParamObject(Param.GetParamObject());
  // blob is null for an object of another kind, such as a cursor; then both branches below leave
  // it alone and it is just handed to the descriptor.
  auto* blob = dynamic_cast<TBlob*>(obj);
  const TFieldType type = Param.DataType();
  if ((Param.ParamType() == ptOutput || Param.ParamType() == ptResult) && IsOutputBlobType(type)) {
    // An output blob starts empty: what it held goes, server side included.
    if (blob) {
      blob->FreeBlob();
      blob->Clear();
    }
  } else if (blob && ConvertEOL && (IsMemoType(type) || BlobAsMemo)) {
    // RemoveCR works on the parameter's own blob, not on a copy, so the blob holds the converted
    // text afterwards. Rollback is off during this edit and then goes back to the blob's earlier
    // setting.
    const bool rollback = blob->UseRollback();
    blob->SetUseRollback(false);
    blob->RemoveCR();
    blob->SetUseRollback(rollback);
  }
  Desc.SetObject(obj);
  Desc.SetNull(Param.IsNull());
}

// A function-local static is built at its first use, so an event loop can be installed even from
// another unit's static initialiser. The reference lets SetProcessEventsProc replace the content.
TProcessEventsProc& ProcessEventsProc() {
  static TProcessEventsProc proc;
  return proc;
}

// Without an event loop the wait only sleeps (no event is taken from
// anywhere, so a quit request cannot be lost).
void ProcessEvents(uint32_t timeoutMs) {
  if (ProcessEventsProc())
    ProcessEventsProc()(timeoutMs);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

// Sets the scan and macro locks for one change of the text and clears both
// when it ends, also by an exception.
class TTextChangeLocks {
 public:
  // The locks are references to the component's own flags. The destructor sets them to false
  // instead of restoring earlier values, so two of these must not be nested on one component: the
  // inner one would end the outer one's locks.
  TTextChangeLocks(bool& scanParams, bool& macros, bool lockScanParams, bool lockMacros)
      : FScanParams(scanParams), FMacros(macros) {
    FScanParams = lockScanParams;
    FMacros = lockMacros;
  }
  ~TTextChangeLocks() {
    FScanParams = false;
    FMacros = false;
  }
  // A copy would clear the flags when it dies, while the original still counts on them.
  TTextChangeLocks(const TTextChangeLocks&) = delete;
  TTextChangeLocks& operator=(const TTextChangeLocks&) = delete;

 private:
  bool& FScanParams;
  bool& FMacros;
};

}  // namespace

// Returns the handler installed before, so that the caller can put it back later. An empty value
// is allowed and brings back the plain sleep in ProcessEvents.
TProcessEventsProc SetProcessEventsProc(TProcessEventsProc value) {
  TProcessEventsProc old = std::move(ProcessEventsProc());
  ProcessEventsProc() = std::move(value);
  return old;
}

void CallCursorHook(int Cursor) {
  if (CursorHook) CursorHook(Cursor);
}

// The SQL-component side of the connection's and transaction's client
// hooks. Clients that are not SQL components go to the hook installed
// before (the dataset units chain theirs the same way).
void InstallSQLClientHooks(TDAClientHooks& hooks) {
  // The init-capture reads the present hook before the assignment replaces it, so next is the
  // handler installed earlier. Capturing hooks by reference instead would make the new lambda call
  // itself without end.
  hooks.DetachFromConnection = [next = hooks.DetachFromConnection](TComponent* client) {
    if (auto* sql = dynamic_cast<TCustomDASQL*>(client))
      sql->SetConnection(nullptr);
    else if (next)
      next(client);
  };
  hooks.SetIConnection = [next = hooks.SetIConnection](TComponent* client, TCRConnection* value) {
    if (auto* sql = dynamic_cast<TCustomDASQL*>(client)) {
      // A component that has no command yet needs nothing here: SetICommand asks the connection
      // for its provider connection when the command is created.
      if (sql->ICommand()) sql->ICommand()->SetConnection(value);
    } else if (next) {
      next(client, value);
    }
  };
  // This hook differs from the others: it goes through the connection's SQL clients itself and
  // then calls the earlier hook as well, since clients of both kinds may hold the transaction.
  hooks.ForgetTransaction = [next = hooks.ForgetTransaction](TDATransaction* transaction,
                                                             TCustomDAConnection* connection) {
    for (TComponent* client : connection->SQLs())
      if (auto* sql = dynamic_cast<TCustomDASQL*>(client)) sql->ForgetTransaction(transaction);
    if (next) next(transaction, connection);
  };
  // A client that nobody recognises counts as not prepared, so the answer is false when there is
  // no earlier hook.
  hooks.SQLPreparedAndIdle = [next = hooks.SQLPreparedAndIdle](TComponent* client) {
    if (auto* sql = dynamic_cast<TCustomDASQL*>(client))
      return sql->Prepared() && !sql->Executing();
    return next ? next(client) : false;
  };
}

// ---------------------------------------------------------------------------
// TCustomDASQL

TCustomDASQL::TCustomDASQL(TComponent* Owner)
    : TComponent(Owner),
      FSQL(std::make_unique<TStringList>()),
      FParams(std::make_unique<TDAParams>(this)),
      FMacros(std::make_unique<TMacros>(this)) {
  // From here on an edit of the SQL list goes through SQLTextChanged, which unprepares the command
  // and rebuilds macros and parameters. Code that must avoid part of this sets the lock flags
  // first.
  FSQL->SetOnChange([this](TObject*) { SQLTextChanged(); });
  FMacros->SetOnChanged([this] { MacrosChanged(); });
}

// CreateParamsObject is called here because a virtual call from the constructor cannot reach a
// derived class. The collection made in the constructor is thrown away, with whatever was added to
// it in between.
void TCustomDASQL::AfterConstruction() {
  TComponent::AfterConstruction();
  FParams = CreateParamsObject();
}

TCustomDASQL::~TCustomDASQL() {
  Destroying();
  // Unpreparing may talk to the server and fail. An exception that left the destructor would end
  // the program, so it is swallowed and the remaining steps still run.
  try {
    UnPrepare();
  } catch (...) {
    // destruction goes on
  }
  // The registration holds a callback that captures this object, so it has to be removed before
  // the object is gone.
  if (TCustomDAConnection* connection = UsedConnection()) connection->UnRegisterClient(this);
  FMacros.reset();
  if (FParams) FParams->Clear();
  FParams.reset();
  // The handler is detached before the list is freed: SQLTextChanged uses the macros and
  // parameters, and both are already destroyed at this point.
  FSQL->SetOnChange(nullptr);
  FSQL.reset();
  FICommand.reset();
  if (!FDataSet) ConnectionMonitorClass(UsedConnection()).ObjectDestroyed(this);
}

std::unique_ptr<TDAParams> TCustomDASQL::CreateParamsObject() {
  return std::make_unique<TDAParams>(this);
}

TDAFieldTypeMapClass TCustomDASQL::GetFieldTypeMapClass() {
  TCustomDAConnection* connection = UsedConnection();
  return connection ? connection->GetFieldTypeMapClass() : &TDAFieldTypeMap::StaticClass();
}

// ---- Connection and transaction ----

TCustomDAConnection* TCustomDASQL::UsedConnection() const {
  // The component's own connection wins, then that of the dataset it serves, then that of an owner
  // that is a dataset. Null means that none of the three supplies one, and callers have to check
  // for it.
  if (FConnection) return FConnection;
  if (FDataSet) return FDataSet->UsedConnection();
  if (auto* owner = Owner();
      DAClassSlots().CustomDADataSet.Matches(owner) && DADataSetAccess().UsedConnection)
    return DADataSetAccess().UsedConnection(owner);
  return nullptr;
}

// The component's own transaction counts just where the connection supports several of them;
// otherwise it is ignored. After it come the dataset's transaction and then the connection's
// default one.
TDATransaction* TCustomDASQL::UsedTransaction() const {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return nullptr;
  TDATransaction* transaction = nullptr;
  if (connection->IsMultipleTransactionsSupported()) transaction = GetTransaction();
  if (!transaction && FDataSet) transaction = FDataSet->UsedTransaction();
  if (!transaction) transaction = connection->UsedTransaction();
  return transaction;
}

void TCustomDASQL::RegisterAsClient(TCustomDAConnection* Connection) {
  Connection->RegisterClient(
      this, [this](TObject* sender, bool connecting) { ConnectChange(sender, connecting); });
}

void TCustomDASQL::SetConnection(TCustomDAConnection* Value) {
  // Both tests are needed. With FConnection null and the connection coming from a dataset, setting
  // null still has to disconnect and unregister, so comparing with FConnection alone would return
  // too early.
  if (Value == FConnection && Value == UsedConnection()) return;
  if (TCustomDAConnection* used = UsedConnection()) {
    // Disconnecting comes before FConnection changes, because UnPrepare and EndConnection look the
    // connection up again and must release the use on the old one.
    Disconnect(true);
    used->UnRegisterClient(this);
  }
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = Value;
  // Goes up wherever FConnection is assigned after construction, here and in the fallback of
  // Notification. A new place that assigns the field has to do the same.
  ++FConnectionSerial;
  if (Value) {
    Value->FreeNotification(this);
    RegisterAsClient(Value);
    if (FICommand) {
      // CheckICommand may replace the command when the new connection needs another class, and may
      // leave none, hence the second test of FICommand. Without a provider connection the present
      // command stays and is given null.
      if (Value->IConnection()) CheckICommand();
      if (FICommand) FICommand->SetConnection(Value->IConnection());
    }
  } else if (FICommand) {
    FICommand->SetConnection(nullptr);
  }
}

// The command is not told here. BeginConnection passes the transaction in use to it before the
// next prepare or execution, if the connection supports several transactions.
void TCustomDASQL::SetTransaction(TDATransaction* Value) {
  if (Value == FTransaction) return;
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  FTransaction = Value;
  if (Value) Value->FreeNotification(this);
}

void TCustomDASQL::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FConnection) {
    // Disconnecting from a connection that is being destroyed may fail. The pointer is then
    // dropped by hand, since keeping it would leave the component with a dangling connection.
    try {
      SetConnection(nullptr);
    } catch (...) {
      FConnection = nullptr;
      ++FConnectionSerial;
    }
  }
  if (AComponent == FTransaction) FTransaction = nullptr;
}

void TCustomDASQL::ConnectChange(TObject* Sender, bool Connecting) {
  (void)Sender;
  // Acts on the way down only; when a connection is being made there is nothing to release yet.
  if (Connecting) return;
  TCustomDAConnection* connection = UsedConnection();
  // A dataset that works in disconnected mode gets NeedClose false, so that losing the connection
  // does not ask it to close. A stand-alone component has no such mode and passes true.
  if (FDataSet)
    Disconnect(
        !((connection && connection->Options().DisconnectedMode()) || FDataSet->Disconnected()));
  else
    Disconnect(true);
}

void TCustomDASQL::Disconnect(bool NeedClose) {
  if (FDataSet) {
    FDataSet->Disconnect(NeedClose);
    return;
  }
  UnPrepare();
  FParams->Disconnect();
  // In disconnected mode the procedure counts as not described once the connection goes, so the
  // next CreateProcCall may ask for its description again if the provider command demands it.
  if (TCustomDAConnection* connection = UsedConnection();
      connection && connection->Options().DisconnectedMode())
    FIsSPInit = false;
}

// With NoConnectCheck true, the call takes a use of the connection and of the transaction that a
// later EndConnection gives back; Prepare, Execute and CreateProcCall work this way. With false it
// merely opens what is not open. A missing connection raises an error.
void TCustomDASQL::BeginConnection(bool NoConnectCheck) {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  if (NoConnectCheck)
    connection->InternalConnect();
  else if (!connection->Connected())
    connection->Connect();
  // SetConnection registers just the component's own connection. One reached through a dataset or
  // an owner is registered here, and the scan of its clients prevents a second registration.
  bool needRegister = !FConnection;
  for (int i = 0; needRegister && i < connection->ClientCount(); ++i)
    if (connection->Client(i) == this) needRegister = false;
  // The command must exist before the transaction is handed to it below, and its class is known
  // from the connection.
  CheckICommand();
  if (connection->IsMultipleTransactionsSupported()) {
    TDATransaction* transaction = UsedTransaction();
    if (!transaction) DatabaseError(STransactionNotAssigned, this);
    if (NoConnectCheck)
      transaction->GainTransaction();
    else if (!transaction->Active())
      transaction->StartTransaction();
    if (FICommand) FICommand->SetTransaction(transaction->ITransaction());
  }
  if (needRegister) {
    RegisterAsClient(connection);
    if (FICommand) FICommand->SetConnection(connection->IConnection());
  }
}

// Gives back what BeginConnection(true) took, the transaction before the connection it runs on.
// Each successful BeginConnection(true) needs one such call, on the error path too.
void TCustomDASQL::EndConnection() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return;
  if (connection->IsMultipleTransactionsSupported())
    if (TDATransaction* transaction = UsedTransaction()) transaction->ReleaseTransaction();
  connection->InternalDisconnect();
}

// ---- Provider command ----

std::unique_ptr<TCRCommand> TCustomDASQL::CreateICommand() {
  TCustomDAConnection* connection = UsedConnection();
  return connection ? connection->NewICommand() : nullptr;
}

void TCustomDASQL::FreeICommand() {
  FICommand.reset();
  SetICommand(nullptr);
}

void TCustomDASQL::CheckICommand() {
  if (FDataSet) {
    FDataSet->CheckIRecordSet();
    return;
  }
  TCustomDAConnection* connection = UsedConnection();
  TCRCommandClass required = connection ? connection->GetICommandClass() : nullptr;
  // The command is kept just when its class is the one the connection asks for. Without a
  // connection required is null, so an existing command is dropped and CreateICommand returns
  // none.
  if (!required || !FICommand || FICommand->ClassType() != required) {
    FreeICommand();
    SetICommand(CreateICommand());
  }
}

void TCustomDASQL::SetICommand(std::unique_ptr<TCRCommand> Value) {
  FICommand = std::move(Value);
  if (!FICommand) return;
  TCustomDAConnection* connection = UsedConnection();
  // Connection and transaction are set before SetupICommand, because that ends by assembling the
  // SQL, and the command should know its connection when it receives the text.
  FICommand->SetConnection(connection ? connection->IConnection() : nullptr);
  FICommand->SetTransaction(FTransaction ? FTransaction->ITransaction() : nullptr);
  SetupICommand();
}

// Takes a command that the dataset hands over as a raw pointer. Unlike SetICommand it sets no
// connection or transaction on it, so whoever calls this has to see to them.
void TCustomDASQL::SetDataSetICommand(TCRCommand* Value) {
  FICommand = std::unique_ptr<TCRCommand, TICommandDeleter>(Value, TICommandDeleter(false));
  if (FICommand) SetupICommand();
}

void TCustomDASQL::SetupICommand() {
  FICommand->SetProp(prAutoCommit, Variant(FAutoCommit));
  // The provider command reports the end of an execution through this callback. DoAfterExecute
  // then reads the output values and gives back the connection use that Execute took.
  FICommand->SetAfterExecute([this](bool result) { DoAfterExecute(result); });
  TComponent* owner = FDataSet ? FDataSet : Owner();
  // The command is told the component the user works with: the dataset or connection that owns
  // this one, or this component itself when the owner is of another kind or missing.
  const bool ownerIsComponent = DAClassSlots().CustomDADataSet.Matches(owner) ||
                                DAClassSlots().CustomDAConnection.Matches(owner);
  FICommand->SetComponent(ownerIsComponent ? owner : this);
  FICommand->SetProp(prScanParams, Variant(FParamCheck));
  FICommand->SetProp(prIsStoredProc, Variant(!FStoredProcName.empty()));
  FICommand->SetReadParams([this] { ReadParams(); });
  // The parser class has to be set before AssembleSQL, which expands the macros in the text.
  FMacros->SetParserClass(FICommand->CommandClass().GetParserClass());
  AssembleSQL();
}

void TCustomDASQL::AssembleSQL() {
  if (!FICommand) return;
  std::string text;
  if (FSQL->Count() > 0) text = FDataSet ? FDataSet->GetFinalSQL() : GetFinalSQL();
  // With the scan lock on, the command takes the text without looking for parameters in it. The
  // property is set back on both paths, or later texts would go unscanned as well.
  if (FLockScanParams) {
    FICommand->SetProp(prDisableParamScan, Variant(true));
    try {
      FICommand->SetSQL(text);
    } catch (...) {
      FICommand->SetProp(prDisableParamScan, Variant(false));
      throw;
    }
    FICommand->SetProp(prDisableParamScan, Variant(false));
  } else {
    FICommand->SetSQL(text);
  }
  // Reached just when the command has accepted the text. After an exception the flag keeps its
  // value, so a text marked as modified is assembled again by CheckSQL before the next execution.
  FSQLModified = false;
}

std::string TCustomDASQL::GetFinalSQL() {
  // Trimmed in place (as Trim trims: bytes up to " ").
  std::string text = FSQL->Text();
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  // base() of the reverse iterator stands right behind the last character that is not blank, so
  // the erase takes the tail. For a text of blanks it equals begin() and everything goes. For
  // example, two spaces, SELECT 1 and a line break become SELECT 1.
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  // The macros are expanded in the local copy. FSQL keeps its macro names, so a changed macro
  // value can be applied again later.
  if (FMacros->Count() > 0) FMacros->Expand(text);
  return text;
}

// ---- SQL text ----

void TCustomDASQL::SetSQL(const TStrings& Value) {
  // Assigning an equal text does nothing, so a prepared statement stays prepared and the
  // parameters keep their values.
  if (FSQL->Text() == Value.Text()) return;
  // The update bracket lets the change handler see the new text as a whole, not the steps of the
  // assignment. EndUpdate is called on the error path as well, or the list would stay silent.
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(&Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TCustomDASQL::SQLTextChanged() {
  if (FDataSet)
    FDataSet->SQLChangedByCommand(FLockAssembleSQL);
  else
    UnPrepare();
  // MacrosChanged sets this lock: a scan would rebuild the macro collection in the middle of the
  // change that is being reported.
  if (!FLockMacros) {
    if (FDataSet)
      FDataSet->ScanMacros();
    else
      ScanMacros();
  }
  // SetCallText sets this lock for a text the command already holds. For other changes the flag is
  // raised before SQLChanged, so a failure there leaves the text marked for assembly, and the
  // procedure name is dropped since the text no longer stands for its call.
  if (!FLockAssembleSQL) {
    FSQLModified = true;
    SQLChanged();
    SetStoredProcName(std::string());
  }
}

void TCustomDASQL::MacrosChanged() {
  // The earlier state is restored, not simply cleared, because SetSQLText may hold the lock at the
  // same time.
  const bool locked = FLockMacros;
  FLockMacros = true;
  try {
    SQLTextChanged();
  } catch (...) {
    FLockMacros = locked;
    throw;
  }
  FLockMacros = locked;
}

void TCustomDASQL::ScanMacros() { FMacros->Scan(FSQL->Text()); }

void TCustomDASQL::SetStoredProcName(const std::string& Value) {
  if (Value == FStoredProcName) return;
  FStoredProcName = Value;
  if (FICommand) FICommand->SetProp(prIsStoredProc, Variant(!Value.empty()));
  // A new name makes the earlier description worthless. An equal name returns above and keeps it,
  // which spares CreateProcCall another description.
  FIsSPInit = false;
}

void TCustomDASQL::ReplaceParams(std::unique_ptr<TDAParams> NewParams) {
  // The values are taken over while the old collection still exists; the next line destroys it.
  NewParams->AssignValues(*FParams);
  FParams = std::move(NewParams);
}

void TCustomDASQL::SQLChanged() {
  TCRCommand* old = FICommand.get();
  CheckICommand();
  // A command that CheckICommand has just created received its text in SetupICommand. Only one
  // that was kept still has the old text and needs assembling here.
  if (FICommand && FICommand.get() == old) AssembleSQL();
  if ((FParamCheck || IsDesigning()) && !FLockScanParams) {
    // Parameters that keep their names keep their values. Without parameters
    // there are none to keep, and no copy is made (every statement of the
    // connection's ExecSQL passes here, most of them without parameters).
    if (FParams->Count() == 0) {
      AssignParamDescs();
      return;
    }
    // AssignParamDescs clears the collection before it fills it, so the old values have to be
    // copied beforehand.
    TDAParams oldParams(nullptr);
    oldParams.Assign(FParams.get());
    AssignParamDescs();
    FParams->AssignValues(oldParams);
  }
}

void TCustomDASQL::SetSQLText(const std::string& SQLText, bool LockScanParams, bool LockMacros) {
  // The list reports its change during SetText, so the locks are in force while SQLTextChanged
  // runs and end with this method.
  TTextChangeLocks locks(FLockScanParams, FLockMacros, LockScanParams, LockMacros);
  FSQL->SetText(SQLText);
}

void TCustomDASQL::SetSQLText(const TStrings& Lines, bool LockScanParams, bool LockMacros) {
  TTextChangeLocks locks(FLockScanParams, FLockMacros, LockScanParams, LockMacros);
  FSQL->Assign(&Lines);
}

void TCustomDASQL::SetParamCheck(bool Value) {
  FParamCheck = Value;
  // At design time parameters are scanned whatever Value says. Switching the check on rebuilds
  // them from the present text at once; switching it off leaves the existing ones in place.
  const bool effective = Value || IsDesigning();
  if (FICommand) FICommand->SetProp(prScanParams, Variant(effective));
  if (effective) SQLChanged();
}

void TCustomDASQL::SetAutoCommit(bool Value) {
  FAutoCommit = Value;
  if (FICommand) FICommand->SetProp(prAutoCommit, Variant(Value));
}

void TCustomDASQL::SetNonBlocking(bool Value) {
  if (Value == FNonBlocking) return;
  FNonBlocking = Value;
  if (FICommand) FICommand->SetProp(prNonBlocking, Variant(Value));
}

// ---- Prepare and execute ----

bool TCustomDASQL::Prepared() { return FICommand && FICommand->GetPrepared(); }

void TCustomDASQL::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TCustomDASQL::Prepare() {
  if (Prepared()) return;
  // The connection use taken here is held for as long as the statement stays prepared, and
  // UnPrepare gives it back. FPreparedBegun records that this is owed.
  BeginConnection(true);
  const TDASQLMonitorMetaclass& monitor = ConnectionMonitorClass(UsedConnection());
  const bool monitored = !FLockDebug && (monitor.HasMonitor() || FDebug);
  uint32_t monitorID = 0;
  try {
    if (monitored) monitor.SQLPrepare(this, FinalSQL(), FParams.get(), monitorID, true);
    InternalPrepare();
    Variant describe;
    FICommand->GetProp(prUseDescribeParams, describe);
    if (!describe.IsClear() && describe.ToBoolean()) {
      // The parameters follow the descriptors by position.
      TParamDescs& descs = FICommand->Params();
      // With 3 descriptors and 1 parameter, the first is updated and two are added; with 1
      // descriptor and 3 parameters, the last two are deleted below. Parameters that stay keep
      // their objects.
      for (int i = 0; i < descs.Count(); ++i) {
        TDAParam* param = i < FParams->Count() ? FParams->Items(i) : FParams->Add<TDAParam>();
        ReadParamInfo(*param, *descs[i]);
      }
      while (FParams->Count() > descs.Count()) FParams->Delete(FParams->Count() - 1);
    }
    if (monitored) monitor.SQLPrepare(this, FinalSQL(), FParams.get(), monitorID, false);
  } catch (...) {
    // A failed prepare keeps no connection use.
    EndConnection();
    throw;
  }
  FPreparedBegun = true;
}

void TCustomDASQL::InternalPrepare() {
  // Passes names, types, directions and sizes without values: the provider needs the description
  // to prepare, and Execute writes the values later.
  WriteParams(false);
  FICommand->Prepare();
}

void TCustomDASQL::UnPrepare() {
  if (!Prepared()) return;
  try {
    InternalUnPrepare();
  } catch (...) {
    // The flag is cleared before EndConnection, so the use is given back once even if
    // EndConnection throws or leads back here. A command prepared without Prepare has the flag off
    // and owes nothing.
    if (FPreparedBegun) {
      FPreparedBegun = false;
      EndConnection();
    }
    throw;
  }
  if (FPreparedBegun) {
    FPreparedBegun = false;
    EndConnection();
  }
}

void TCustomDASQL::InternalUnPrepare() { FICommand->Unprepare(); }

bool TCustomDASQL::Executing() const { return FICommand && FICommand->Executing(); }

void TCustomDASQL::BreakExec() {
  if (FICommand) FICommand->BreakExec();
}

// Runs the event loop while the command executes. A quit request that
// arrives meanwhile stays for the application's loop: the wait never takes
// it (VexSQLTest.WaitExecutingReturnsAtItsTimeOutAndLeavesAQuitRequest).
bool TCustomDASQL::WaitExecuting(int TimeOut) {
  // TimeOut is in seconds, and zero or less waits without a limit. ElapsedTicks gets the start and
  // the present tick count, so the limit covers the whole wait and not a single pass.
  const uint32_t start = GetTickCount();
  while (Executing()) {
    const uint32_t elapsed = ElapsedTicks(start, GetTickCount());
    if (TimeOut > 0 && elapsed >= static_cast<uint32_t>(TimeOut) * 1000u) break;
    // Waits in slices of 10 ms so that the end is noticed soon, with the last slice cut to the
    // time left: for TimeOut 2 and 1995 ms elapsed it is 5 ms. The test above keeps the
    // subtraction from going below zero.
    uint32_t wait = 10;
    if (TimeOut > 0)
      wait = std::min<uint32_t>(wait, static_cast<uint32_t>(TimeOut) * 1000u - elapsed);
    ProcessEvents(wait);
  }
  return !Executing();
}

int TCustomDASQL::RowsAffected() {
  // Zero stands both for no rows and for a count that is not known, because there is no command or
  // the provider returned nothing.
  if (!FICommand) return 0;
  Variant value;
  FICommand->GetProp(prRowsAffected, value);
  return value.IsClear() ? 0 : value.ToInt32();
}

int TCustomDASQL::ParamsProcessed() {
  if (!FICommand) return 0;
  Variant value;
  FICommand->GetProp(prParamsProcessed, value);
  return value.IsClear() ? 0 : value.ToInt32();
}

const TDASQLMonitorMetaclass& TCustomDASQL::UsedMonitorClass() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return ConnectionMonitorClass(nullptr);
  const TSQLMonitorClass name = TDBAccessUtils::SQLMonitorClass(connection);
  // The monitor class is looked up again just when the connection names another one; otherwise the
  // answer kept from the last execution serves.
  if (!FMonitorClass || name != FMonitorClassName) {
    FMonitorClass = &MonitorClassOf(name);
    FMonitorClassName = name;
  }
  return *FMonitorClass;
}

void TCustomDASQL::Execute(int Iters, int Offset) {
  // A call made while the command still runs is dropped without an error, so a caller who needs
  // the second execution has to wait for the first.
  if (Executing()) return;
  // Kept in fields because ReadParamValue needs them, and it is reached through the provider
  // command's callback, which does not carry them.
  FBatchIters = Iters;
  FBatchOffset = Offset;
  BeginConnection(true);
  bool afterExecuteReached = false;
  // Read once, so that a handler changing the setting during the execution cannot separate the
  // start of the busy state from its end in this method.
  const bool changeCursor = FChangeCursor;
  const TDASQLMonitorMetaclass& monitor = UsedMonitorClass();
  const bool monitored = !FLockDebug && (monitor.HasMonitor() || FDebug);
  uint32_t monitorID = 0;
  // From the parameters' write to their read back (DoAfterExecute), after
  // the event handler that may still change the connection.
  std::optional<TParamWriteScope> scope;
  try {
    if (monitored) monitor.SQLExecute(this, FinalSQL(), FParams.get(), "", monitorID, true);
    if (changeCursor) {
      if (GetNonBlocking())
        CallCursorHook(-30);
      else
        NotifyBusyBegin();
    }
    // The handler runs before the parameters are written, so values it sets still reach this
    // execution.
    DoBeforeExecute();
    scope.emplace(*this);
    WriteParams(true);
    CheckSQL(Iters);
    // The provider command ends the connection use through DoAfterExecute.
    afterExecuteReached = true;
    InternalExecute(Iters, Offset);
  } catch (...) {
    // Until InternalExecute is entered nobody else gives back the connection use. From there on
    // DoAfterExecute does, and a second EndConnection here would release one use too many.
    if (!afterExecuteReached) EndConnection();
    if (changeCursor && !GetNonBlocking()) NotifyBusyEnd();
    throw;
  }
  scope.reset();
  if (changeCursor && !GetNonBlocking()) NotifyBusyEnd();
  if (monitored) monitor.SQLExecute(this, FinalSQL(), FParams.get(), "", monitorID, false);
}

void TCustomDASQL::InternalExecute(int Iters, int Offset) {
  TCustomDAConnection* connection = UsedConnection();
  // The operation stays on the connection's stack while the command runs and is popped on both
  // ways out, so that the stack keeps its balance.
  if (connection) connection->PushOperation(clExecute, true);
  try {
    // The loop repeats the execution after a fail-over. It ends with success or with an exception
    // that is not a fail-over of the execute step.
    for (;;) {
      try {
        // One iteration is not enough for the plain path: with Iters 1 and parameters holding 5
        // values each, the arrays go through ExecuteBatch.
        if (Iters == 1 && Offset == 0 && (FParams->Count() == 0 || FParams->ValueCount() <= 1)) {
          // Set where they differ: the executions of a prepared statement
          // find them so already.
          if (FICommand->BatchIters() != 1) FICommand->SetProp(prBatchIters, Variant(1));
          if (FICommand->BatchOffset() != 0) FICommand->SetProp(prBatchOffset, Variant(0));
          FICommand->Execute();
        } else {
          FICommand->ExecuteBatch(Iters, Offset);
        }
        break;
      } catch (const EFailOver& e) {
        // A connection lost during another step, such as a fetch, is not cured by executing again,
        // so its exception goes on to the caller.
        if (e.ConnLostCause() != clExecute) throw;
        if (FConnection) FConnection->RestoreAfterFailOver();
      }
    }
  } catch (...) {
    if (connection) connection->PopOperation();
    throw;
  }
  if (connection) connection->PopOperation();
}

void TCustomDASQL::DoBeforeExecute() {
  if (FBeforeExecute) FBeforeExecute(this);
}

// Called by the provider command when an execution ends, with Result false after a failure.
// Outputs and the insert id are read first, while the connection is certainly in use; the commit
// follows, then the release, and the user's handler comes last.
void TCustomDASQL::DoAfterExecute(bool Result) {
  TCustomDAConnection* connection = UsedConnection();
  if (Result) {
    ReadParams();
    if (connection && connection->IConnection()) {
      Variant id;
      connection->IConnection()->GetProp(prLastInsertId, id);
      // Zero means the provider reported no id. A failed execution does not come here and leaves
      // the id of the last successful one.
      FLastInsertId = id.IsClear() ? 0 : id.ToInt64();
    }
  }
  if (FChangeCursor && GetNonBlocking()) NotifyBusyEnd();
  // Both the connection and this component must have auto-commit on; either of them can hold the
  // commit back.
  const bool commit = connection && connection->AutoCommit() && FAutoCommit;
  if (connection && connection->Options().DisconnectedMode() && connection->Connected())
    connection->DetectInTransaction(!commit);
  if (connection && connection->IsMultipleTransactionsSupported())
    if (TDATransaction* transaction = UsedTransaction()) transaction->AutoCommitTransaction(commit);
  EndConnection();
  if (FAfterExecute) {
    // The handler may change the connection: what this execution asked of
    // it does not reach the statements the handler runs.
    TParamWriteScope::TState* const held = std::exchange(FParamWrite, nullptr);
    // The scope is put back on both paths, because Execute still owns it and ends it after the
    // provider call returns.
    try {
      FAfterExecute(this, Result);
    } catch (...) {
      FParamWrite = held;
      throw;
    }
    FParamWrite = held;
  }
}

// A procedure call text goes into the SQL list without re-assembly and
// without dropping the procedure name.
void TCustomDASQL::SetCallText(const std::string& call) {
  // Under this lock SQLTextChanged still unprepares the command and scans the macros, but skips
  // the assembly, the rebuilding of parameters and the clearing of the name.
  FLockAssembleSQL = true;
  try {
    FSQL->SetText(call);
  } catch (...) {
    FLockAssembleSQL = false;
    throw;
  }
  FLockAssembleSQL = false;
}

void TCustomDASQL::CheckSQL(int Iters) {
  if (FSQLModified) AssembleSQL();
  // Some providers build the call text from the parameters, which may have changed since. This is
  // done for single executions only; a batch runs the text it has.
  if (Iters == 1 && !FStoredProcName.empty() && NeedRecreateProcCall()) {
    const std::string oldSQL = FICommand->SQL();
    // Noted before the call is rebuilt, because SetCallText ends the preparation through
    // SQLTextChanged. If the text comes out the same, nothing is replaced and the prepared
    // statement is used again.
    const bool wasPrepared = Prepared();
    const std::string call =
        FICommand->CreateProcCall(FStoredProcName, FSQL->Count() == 0, FStoredProcIsQuery);
    if (FICommand->SQL() != oldSQL) {
      if (wasPrepared) UnPrepare();
      SetCallText(call);
      if (wasPrepared) Prepare();
    }
  }
}

// ---- Parameters ----

TDAParam* TCustomDASQL::FindParam(const std::string& Value) { return FParams->FindParam(Value); }
TDAParam* TCustomDASQL::ParamByName(const std::string& Value) {
  return FParams->ParamByName(Value);
}

TDAParam* TCustomDASQL::FindResultParam() {
  for (int i = 0; i < FParams->Count(); ++i)
    if (FParams->Items(i)->ParamType() == ptResult) return FParams->Items(i);
  return nullptr;
}

std::string TCustomDASQL::ParseSQL(const std::string& SQL, TDAParams* Params) {
  CheckICommand();
  // Without a command there is no parser: the text comes back unchanged and Params is left as it
  // was. Otherwise the descriptors go into a local list, so the component's own parameters are not
  // touched.
  if (!FICommand) return SQL;
  TParamDescs descs;
  const std::string result = FICommand->ParseSQL(SQL, &descs, "");
  if (Params) InternalAssignParamDescs(*Params, descs);
  return result;
}

void TCustomDASQL::AssignParamDescs() {
  // No command means nothing has parsed the text, so the collection is emptied instead of keeping
  // parameters of an earlier one.
  if (!FICommand) {
    FParams->Clear();
    return;
  }
  InternalAssignParamDescs(*FParams, FICommand->Params());
}

void TCustomDASQL::InternalAssignParamDescs(TDAParams& Params, TParamDescs& Descs) {
  Params.BeginUpdate();
  try {
    // The existing parameters go together with their values. A caller that wants to keep values
    // has to save them first, as SQLChanged does.
    Params.Clear();
    for (int i = 0; i < Descs.Count(); ++i) ReadParamInfo(*Params.Add<TDAParam>(), *Descs[i]);
  } catch (...) {
    Params.EndUpdate();
    throw;
  }
  Params.EndUpdate();
}

void TCustomDASQL::ReadParamInfo(TDAParam& Param, TParamDesc& Desc) {
  Param.SetName(Desc.GetName());
  // A type of 0 means the descriptor does not know it, and the parameter keeps the type it has.
  // WriteParamInfo uses the same 0 for ftUnknown in the other direction.
  if (Desc.GetDataType() != 0)
    Param.SetDataType(GetFieldTypeMapClass()->GetFieldType(Desc.GetDataType()));
  // The cast relies on TParamType and the provider's direction type having the same numbering;
  // WriteParamInfo casts the other way. Neither may be renumbered alone.
  Param.SetParamType(static_cast<TParamType>(Desc.GetParamType()));
  Param.SetSize(Desc.GetSize());
}

// The answers the inline readers did not find in the write scope: asked,
// and kept there while a scope stands.
TDAFieldTypeMapClass TCustomDASQL::AskParamWriteTypeMap() {
  const TDAFieldTypeMapClass typeMap = GetFieldTypeMapClass();
  if (FParamWrite) FParamWrite->TypeMap = typeMap;
  return typeMap;
}

bool TCustomDASQL::AskParamWriteInOutSupported() {
  const bool supported = IsInOutParamSupported();
  if (FParamWrite) FParamWrite->InOutSupported = supported;
  return supported;
}

bool TCustomDASQL::AskParamWriteConvertEOL() {
  TCustomDAConnection* connection = UsedConnection();
  const bool convertEOL = connection && connection->ConvertEOL();
  if (FParamWrite) FParamWrite->ConvertEOL = convertEOL;
  return convertEOL;
}

// The size comes last, because TextParamWriteSize may ask the descriptor for its maximum, and by
// then it carries the new type. A member added here must also be compared in WriteParamInfoAt, or
// a change to it would be missed.
void TCustomDASQL::WriteParamInfo(TParamDesc& Desc, TDAParam& Param) {
  Desc.SetName(Param.Name());
  Desc.SetDataType(Param.DataType() == ftUnknown
                       ? 0
                       : ParamWriteTypeMap()->GetDataType(Param.DataType(), Param.SubDataType()));
  Desc.SetSubDataType(Param.SubDataType());
  Desc.SetNational(Param.National());
  // Most parameters have no encryptor: no empty function is copied then.
  if (Param.Encryptor() || Desc.GetEncryptor()) Desc.SetEncryptor(Param.Encryptor());
  Desc.SetParamType(static_cast<TParamDirection>(Param.ParamType()));
  Desc.SetIsBound(Param.Bound());
  Desc.SetArraySize(Param.ValueCount());
  Desc.SetSize(ParamWriteSize(Desc, Param));
}

// A shortcut for repeated executions of one statement, where usually just the values change.
// FWrittenParamTypes remembers by position which field type was mapped to which provider type, and
// by which map, so the mapping need not be asked again.
void TCustomDASQL::WriteParamInfoAt(int Index, TParamDesc& Desc, TDAParam& Param) {
  const auto place = static_cast<size_t>(Index);
  // Encryptors are not compared; a parameter or descriptor that has one takes the full path.
  if (place < FWrittenParamTypes.size() && !Param.Encryptor() && !Desc.GetEncryptor()) {
    // Every member WriteParamInfo sets is compared with what it would set:
    // a description changed by anyone since (or a new one at the same
    // address) is written in full.
    const TWrittenParamType& written = FWrittenParamTypes[place];
    const TFieldType type = Param.DataType();
    // An unknown type stands when the descriptor holds 0. For a known one the map, field type and
    // sub-type must be those of the last write, and the descriptor must still hold the provider
    // type found then.
    const bool typeStands = type == ftUnknown ? Desc.GetDataType() == 0
                                              : written.TypeMap == ParamWriteTypeMap() &&
                                                    written.FieldType == type &&
                                                    written.SubDataType == Param.SubDataType() &&
                                                    Desc.GetDataType() == written.DataType;
    if (typeStands && Desc.GetSubDataType() == Param.SubDataType() &&
        Desc.GetParamType() == static_cast<TParamDirection>(Param.ParamType()) &&
        Desc.GetIsBound() == Param.Bound() && Desc.GetArraySize() == Param.ValueCount() &&
        Desc.GetNational() == Param.National() && Desc.GetName() == Param.Name()) {
      // The size is worked out again even when the description stands, since it may depend on the
      // value: a text of 3 characters may be followed by one of 6.
      Desc.SetSize(ParamWriteSize(Desc, Param));
      return;
    }
  }
  WriteParamInfo(Desc, Param);
  if (place >= FWrittenParamTypes.size()) FWrittenParamTypes.resize(place + 1);
  TWrittenParamType& written = FWrittenParamTypes[place];
  // Recorded after the full write, so that DataType is what the descriptor really holds.
  written.TypeMap = ParamWriteTypeMap();
  written.FieldType = Param.DataType();
  written.SubDataType = Param.SubDataType();
  written.DataType = Desc.GetDataType();
}

int TCustomDASQL::ParamWriteSize(TParamDesc& Desc, TDAParam& Param) {
  // A size set on the parameter wins over a measured one, even if the value is longer.
  const int size = Param.Size();
  return size == 0 && IsStringOrBytesType(Param.DataType()) ? TextParamWriteSize(Desc, Param)
                                                            : size;
}

int TCustomDASQL::TextParamWriteSize(TParamDesc& Desc, TDAParam& Param) {
  int size = 0;
  // A parameter without a direction counts as input just where the provider has no in-out
  // parameters; otherwise something may come back and it needs room.
  const bool input = Param.ParamType() == ptInput ||
                     (Param.ParamType() == ptUnknown && !ParamWriteInOutSupported());
  // The value is read in place; its text is not converted just to be measured.
  std::optional<Variant> built;  // a blob's content
  // Builds the content at most once, though it may be asked for twice below, and just when the
  // parameter holds no variant to read in place.
  auto valueOf = [&]() -> const Variant& {
    const Variant* held = Param.HeldValue();
    return held ? *held : built ? *built : built.emplace(Param.Value());
  };
  if (input && Param.ValueCount() <= 1) {
    // The high bound is the last index, so a zero-based array of 4 bytes has bound 3 and size 4.
    // An empty text gets size 1, which keeps it from falling through to the provider's maximum; a
    // null has no size and does.
    const Variant& value = valueOf();
    if (value.VType() == (varArray | varByte))
      size = value.HighBound(1) + 1;
    else if (value.IsStr())
      size = std::max<int>(1, static_cast<int>(value.AnsiTextSize()));
  }
  // Reached by outputs, in-out parameters, arrays and values without a length. Without a provider
  // connection the size stays 0.
  if (size == 0 && FICommand && FICommand->GetConnection()) {
    size = Desc.GetMaxStringSize(FICommand->GetConnection());
    // The maximum sizes what may come back; a value that goes in is never
    // cut to it.
    const TParamType direction = Param.ParamType();
    // For an in-out parameter, a maximum of 4000 and a text of 5000 bytes give 5000; a text of 20
    // gives 4000, leaving room for the answer.
    if (direction != ptOutput && direction != ptResult && Param.ValueCount() <= 1) {
      const Variant& value = valueOf();
      if (value.VType() == (varArray | varByte))
        size = std::max(size, value.HighBound(1) + 1);
      else if (value.IsStr())
        size = std::max(size, static_cast<int>(value.AnsiTextSize()));
    }
  }
  return size;
}

void TCustomDASQL::WriteParamValue(TParamDesc& Desc, TDAParam& Param) {
  const bool convertEOL = ParamWriteConvertEOL();
  // With several values the descriptor takes the parameter's data array whole; the conversions
  // further down apply to single values.
  if (Param.ValueCount() > 1) {
    Desc.SetValue(Param.DataPtr());
    return;
  }
  // Objects are handled before the direction is tested, since an output blob or cursor also needs
  // its object in the descriptor to receive the result.
  if (Param.IsSharedObject()) {
    const bool blobAsMemo = convertEOL && Param.DataType() == ftBlob && TreatBlobParamAsMemo();
    WriteObjectParamValue(Desc, Param, convertEOL, blobAsMemo);
    return;
  }
  Desc.SetConvertEOL(convertEOL);
  const TParamType direction = Param.ParamType();
  // An output or result parameter sends no value, so the descriptor is left as it is.
  if (direction != ptInput && direction != ptInputOutput && direction != ptUnknown) return;
  // The parameter's own value goes to the descriptor without a copy of its
  // own unless it has to be built or converted.
  const Variant* value = Param.HeldValue();
  if (!value || Param.DataType() == ftDate ||
      (value->IsStr() && (Desc.GetDataType() == dtBytes || Desc.GetDataType() == dtVarBytes))) {
    WriteConvertedParamValue(Desc, Param);
    return;
  }
  SetDescValue(Desc, *value);
}

void TCustomDASQL::WriteParams(bool WriteValue) {
  if (!FICommand) return;
  TParamWriteScope scope(*this);
  TParamDescs& descs = FICommand->Params();
  // After the user has changed the collection, positions need not agree with the descriptors, so
  // named parameters are matched by name. Otherwise the two lists run in parallel.
  const bool byName = FParams->ParamsChangeType() == ctUsers;
  for (int i = 0; i < FParams->Count(); ++i) {
    TDAParam* param = FParams->Items(i);
    TParamDesc* desc = nullptr;
    if (byName && !param->Name().empty())
      desc = descs.FindParam(param->Name());
    else if (i < descs.Count())
      desc = descs[i];
    // A parameter without a counterpart gets a new descriptor, so one the user added beyond the
    // parsed text is sent as well.
    if (!desc) desc = FICommand->AddParam();
    WriteParamInfoAt(i, *desc, *param);
    if (WriteValue) WriteParamValue(*desc, *param);
  }
  // Surplus descriptors are removed just when matching by position. By name, a descriptor without
  // a parameter is left standing. Afterwards the collection counts as generated, and the next
  // write goes by position.
  if (!byName)
    while (descs.Count() > FParams->Count()) descs.Delete(descs.Count() - 1);
  FParams->SetParamsChangeType(ctGenerated);
}

void TCustomDASQL::ReadParamValue(TDAParam& Param, TParamDesc& Desc) {
  TCustomDAConnection* connection = UsedConnection();
  const bool convertEOL = connection && connection->ConvertEOL();
  if (Desc.GetArraySize() > 1) {
    if (Param.IsSharedObject()) {
      // Slots that already have an object keep it; the descriptor's objects go just into the empty
      // ones.
      if (Desc.NeedAssignObjectValues())
        for (int i = 0; i < Desc.GetArraySize() && i < Param.ValueCount(); ++i)
          if (!TDAParam::SlotObject(Param.DataPtr().GetElement({i})))
            Param.GetParamValue(i)->SetObject(Desc.GetItemObject(i));
    } else if (Desc.NeedAssignScalarValues()) {
      Param.SetValueCount(Desc.GetArraySize());
      // A single execution can return a whole array, so all its items are read. A batch reads its
      // own window: Iters 3 and Offset 2 give items 2, 3 and 4, and the others keep their values.
      const bool single = FBatchIters == 1 && FBatchOffset == 0;
      const int first = single ? 0 : FBatchOffset;
      const int last = single ? Desc.GetArraySize() : FBatchOffset + FBatchIters;
      for (int i = first; i < last && i < Param.ValueCount(); ++i)
        Param.GetParamValue(i)->SetValue(Desc.GetItemValue(i));
    } else {
      Param.SetValueCount(Desc.GetArraySize());
    }
    return;
  }
  if (Param.IsSharedObject()) {
    auto* blob = dynamic_cast<TBlob*>(Param.ParamObject());
    // The counterpart of RemoveCR on the write side. The blob is the object the descriptor was
    // given, so there is no value to copy, just line ends to restore.
    if (blob && convertEOL && IsMemoType(Param.DataType())) blob->AddCR();
    if (!Param.IsBlob()) Param.SetIsNull(Desc.GetNull());
    return;
  }
  // The value is set through TParam's own SetValue: the qualified call goes past a version of it
  // in TDAParam.
  if (Desc.GetNull())
    Param.SetIsNull(true);
  else
    Param.TParam::SetValue(Desc.GetValue());
}

TDAParam* TCustomDASQL::ParamOfDesc(int Index) {
  // Descriptors and parameters are paired by position when reading back. Null stands for a
  // descriptor beyond the last parameter, and readsBack skips it.
  return Index < FParams->Count() ? FParams->Items(Index) : nullptr;
}

void TCustomDASQL::ReadParams() {
  VEX_ASSERT(FICommand != nullptr);
  TParamDescs& descs = FICommand->Params();
  // Asked of the provider once per execution, and only when a parameter
  // without a direction needs the answer.
  enum { kUnasked, kInOut, kInputOnly } inOut = kUnasked;
  auto readsBack = [&](const TDAParam* param) {
    if (!param || param->ParamType() == ptInput) return false;
    if (param->ParamType() != ptUnknown) return true;
    if (inOut == kUnasked) inOut = ParamWriteInOutSupported() ? kInOut : kInputOnly;
    return inOut == kInOut;
  };
  // Statements with input parameters only (every row of a prepared insert)
  // have nothing to read back and need not ask the command.
  bool any = false;
  for (int i = 0; i < descs.Count() && !any; ++i) any = readsBack(ParamOfDesc(i));
  if (!any) return;
  Variant ready;
  FICommand->GetProp(prOutParamsReady, ready);
  // Outputs may become available later than the execution, for instance after the rows are
  // fetched. The command can then call this method again through the callback set in
  // SetupICommand.
  if (ready.IsClear() || !ready.ToBoolean()) return;
  // The parameters are asked again: reading a value back may change them.
  for (int i = 0; i < descs.Count(); ++i)
    if (TDAParam* param = ParamOfDesc(i); readsBack(param)) ReadParamValue(*param, *descs[i]);
  // Marks the outputs as taken, so that a second call does not overwrite values the user may have
  // changed since.
  FICommand->SetProp(prOutParamsReady, Variant(false));
}

void TCustomDASQL::CreateProcCall(const std::string& Name, bool NeedDescription, bool IsQuery) {
  if (Name.empty()) DatabaseError(SStoredProcNotDefined, this);
  // Comes before the choice below, because a new name clears FIsSPInit and so allows a fresh
  // description.
  SetStoredProcName(Name);
  BeginConnection(true);
  try {
    std::string call;
    // On request the parameters are rebuilt from the description and lose their values. A forced
    // first description keeps them and writes them to the command afterwards. Otherwise they are
    // written first, because the call is then built from what they say.
    if (NeedDescription) {
      call = FICommand->CreateProcCall(Name, true, IsQuery);
      AssignParamDescs();
    } else if (!FIsSPInit && FICommand->ForceCreateSPParams()) {
      call = FICommand->CreateProcCall(Name, true, IsQuery);
      WriteParams(false);
    } else {
      WriteParams(false);
      call = FICommand->CreateProcCall(Name, false, IsQuery);
    }
    // The command already holds the call with its described parameters; a
    // re-assembly would parse the text again and drop their values
    // (ProcCallTest.ExecProcLeavesTheInputParametersWithoutValueUnbound).
    SetCallText(call);
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
  // Set only after success, so a failed call does not count as described. CheckSQL uses the query
  // flag when it builds the call anew.
  FStoredProcIsQuery = IsQuery;
  FIsSPInit = true;
}

// ---- Streaming and copies ----

void TCustomDASQL::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TCustomDASQL*>(Dest);
  if (!dest) {
    TComponent::AssignTo(Dest);
    return;
  }
  // The order matters: the check setting decides whether the text is scanned, and setting the text
  // rebuilds macros and parameters, so their values are copied after it. The procedure name comes
  // last, since a change of text clears it.
  dest->SetConnection(FConnection);
  dest->SetParamCheck(FParamCheck);
  dest->SetSQL(*FSQL);
  dest->SetMacros(*FMacros);
  dest->SetParams(*FParams);
  dest->SetDebug(FDebug);
  dest->SetAutoCommit(FAutoCommit);
  dest->FStoredProcName = FStoredProcName;
  dest->FStoredProcIsQuery = FStoredProcIsQuery;
}

void TCustomDASQL::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  using T = TCustomDASQL;
  list.AddObject<T>("SQL", &T::SQLPtr);
  list.AddBoolean<T>("ParamCheck", &T::ParamCheck, &T::SetParamCheck, true);
  list.AddBoolean<T>("Debug", &T::Debug, &T::SetDebug, false);
}

// The parameters and macros follow the SQL text, which would otherwise
// rebuild them when it is read.
void TCustomDASQL::DefineProperties(TFiler& Filer) {
  TComponent::DefineProperties(Filer);
  const auto* ancestor = dynamic_cast<const TCustomDASQL*>(Filer.Ancestor());
  Filer.DefineProperty(
      "Connection",
      [this](TReader& reader) {
        reader.ReadReference(
            [this](TComponent* c) { SetConnection(dynamic_cast<TCustomDAConnection*>(c)); });
      },
      [this](TWriter& writer) { writer.WriteReference(FConnection); }, FConnection != nullptr);
  Filer.DefineProperty(
      "Transaction",
      [this](TReader& reader) {
        reader.ReadReference(
            [this](TComponent* c) { SetTransaction(dynamic_cast<TDATransaction*>(c)); });
      },
      [this](TWriter& writer) { writer.WriteReference(FTransaction); }, FTransaction != nullptr);
  // With an ancestor the parameters are written when they differ from its own, without one when
  // there are any. The macros follow the same rule.
  const bool writeParams =
      ancestor ? !CollectionsEqual(FParams.get(), ancestor->FParams.get()) : FParams->Count() > 0;
  Filer.DefineProperty(
      "ParamData", [this](TReader& reader) { reader.ReadCollection(FParams.get()); },
      [this](TWriter& writer) { writer.WriteCollection(FParams.get()); }, writeParams);
  const bool writeMacros =
      ancestor ? !CollectionsEqual(FMacros.get(), ancestor->FMacros.get()) : FMacros->Count() > 0;
  Filer.DefineProperty(
      "MacroData", [this](TReader& reader) { reader.ReadCollection(FMacros.get()); },
      [this](TWriter& writer) { writer.WriteCollection(FMacros.get()); }, writeMacros);
  // The name goes straight into the field. It has to be read after the SQL text, because a change
  // of the text would clear it.
  Filer.DefineProperty(
      "CommandStoredProcName", [this](TReader& reader) { FStoredProcName = reader.ReadString(); },
      [this](TWriter& writer) { writer.WriteString(FStoredProcName); }, !FStoredProcName.empty());
  Filer.DefineProperty(
      "StoredProcIsQuery", [this](TReader& reader) { FStoredProcIsQuery = reader.ReadBoolean(); },
      [this](TWriter& writer) { writer.WriteBoolean(FStoredProcIsQuery); }, FStoredProcIsQuery);
}

void TCustomDASQL::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

// ---------------------------------------------------------------------------
// Statements of the connection through its internal SQL component

std::unique_ptr<TCRCommand> TCustomDAConnection::NewICommand() {
  TCRCommandClass commandClass = GetICommandClass();
  return commandClass ? commandClass->Create() : nullptr;
}

std::unique_ptr<TCustomDASQL> TCustomDAConnection::CreateSQL() {
  // The component has no owner; the connection keeps the internal one in FCommand. Setting the
  // connection also registers it as a client, so it hears of a disconnect.
  auto sql = Construct<TCustomDASQL>(nullptr);
  sql->SetConnection(this);
  sql->SetAutoCommit(true);
  return sql;
}

void TCustomDAConnection::CreateInternalSQL() {
  // Created once, at the first need. The debug setting is copied at that moment.
  if (FCommand) return;
  FCommand = CreateSQL();
  FCommand->SetDebug(FDebug);
}

TCustomDASQL* TCustomDAConnection::SQL() {
  CreateInternalSQL();
  return FCommand.get();
}

TParam* TCustomDAConnection::ParamByName(const std::string& Name) {
  return SQL()->ParamByName(Name);
}

Variant TCustomDAConnection::ExecSQL(const std::string& Text, const std::vector<Variant>& Params) {
  CreateInternalSQL();
  TCustomDASQL& sql = *FCommand;
  // Every text set is parsed afresh, the same text too. Parameters and
  // macros that keep their names would keep their values, though: the text
  // is cleared first where the last one left any, so that none of them
  // reaches this statement.
  if (sql.FParams->Count() > 0 || sql.FMacros->Count() > 0) sql.SQL().SetText(std::string());
  sql.SQL().SetText(Text);
  // Each input parameter of the text takes one value, in order; output and
  // result parameters take none. A count that differs is refused before
  // anything runs: a missing value would run as NULL, an extra one would
  // be dropped.
  std::vector<TDAParam*> inputs;
  for (int i = 0; i < sql.ParamCount(); ++i) {
    TDAParam* param = sql.Params()[i];
    if (param->ParamType() != ptOutput && param->ParamType() != ptResult) inputs.push_back(param);
  }
  if (inputs.size() != Params.size()) {
    DatabaseError(Format("ExecSQL: the statement has %d input parameters, and %d values were given",
                         {int64_t(inputs.size()), int64_t(Params.size())}));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    TDAParam* param = inputs[i];
    // The direction is opened up so that a value the statement changes can be read back afterwards
    // through ParamByName. Providers without in-out parameters get ptUnknown, which they treat as
    // input.
    param->SetParamType(sql.IsInOutParamSupported() ? ptInputOutput : ptUnknown);
    const Variant& value = Params[i];
    // The integer kinds are set as integers, which gives the parameter one integer type whatever
    // width the caller used. Other values, nulls included, set it through SetValue.
    switch (value.VType()) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
        param->SetAsInteger(value.ToInt32());
        break;
      default:
        param->SetValue(value);
    }
  }
  TDAParam* result = sql.FindResultParam();
  // A result without a type would be described to the provider as type 0. As a string with no size
  // it gets the provider's maximum length in TextParamWriteSize.
  if (result && result->DataType() == ftUnknown) result->SetDataType(ftString);
  sql.Execute();
  // Null is returned both for a statement without a result parameter and for a result that is
  // null. The component keeps its text and parameters until the next call, so other outputs can
  // still be read.
  return result ? result->Value() : Variant::Null();
}

}  // namespace vex
