// DBAccess: the connection component and the transaction component. In
// order: the class slots and options; TCustomDAConnection: construction, the
// provider classes and connection object (the base's class functions fail
// "Must be overrided"), connecting and disconnecting, its clients, properties,
// transactions, failover (reconnect and the restore of its clients) and
// streaming; then TDATransaction, which starts, commits and rolls back over
// the connections' provider transactions.
#include "DBAccess.h"

#include <algorithm>

#include "CRServerEnumerator.h"
#include "CodePages.h"
#include "DASQLMonitor.h"
#include "DataSet.h"
#include "Filer.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

// The table is built on the first call and returned by reference, so each caller works on the same
// object and a slot changed by one unit is seen by the others. Code here tests a component's class
// through the slots' Matches instead of naming the class in a cast.
TDAClassSlots& DAClassSlots() {
  static TDAClassSlots slots = [] {
    TDAClassSlots s;
    s.CustomDAConnection.Class = &TCustomDAConnection::StaticClass();
    s.DATransaction.Class = &TDATransaction::StaticClass();
    s.CustomDASQL.Class = &TCustomDASQL::StaticClass();
    s.CRServerEnumerator.Class = &TCRServerEnumerator::StaticClass();
    // The cast is unchecked: the caller must pass an object that really is a TCRServerEnumerator.
    s.CRServerEnumerator.SetProp = [](TObject* obj, int prop, const Variant& value) {
      return static_cast<TCRServerEnumerator*>(obj)->SetProp(prop, value);
    };
    return s;
  }();
  return slots;
}

void InstallSQLClientHooks(TDAClientHooks& hooks);  // DBAccess_SQL.cpp

// Hooks let the connection and the transaction act on SQL components and datasets without calling
// their classes directly. A hook may be unset, so callers here test it before the call; keep that
// test when adding a use.
TDAClientHooks& DAClientHooks() {
  static TDAClientHooks hooks = [] {
    TDAClientHooks h;
    InstallSQLClientHooks(h);
    return h;
  }();
  return hooks;
}

TDADataSetAccess& DADataSetAccess() {
  static TDADataSetAccess access;
  return access;
}

// ---------------------------------------------------------------------------
// Options

void TDAConnectionOptions::SetDisconnectedMode(bool value) {
  // The test for an unchanged value comes first because a real change disconnects: setting the
  // mode to what it already is must leave an open connection alone.
  if (value == FDisconnectedMode) return;
  // Disconnecting comes before the new value is stored, so that code which reads the mode on the
  // way down, InternalDisconnect among it, still sees the mode under which the connection was
  // used.
  if (FOwner) FOwner->Disconnect();
  FDisconnectedMode = value;
  if (FOwner && FOwner->IConnection())
    FOwner->IConnection()->SetProp(prDisconnectedMode, Variant(value));
}

void TDAConnectionOptions::SetDefaultSortType(uint8_t value) {
  if (value == FDefaultSortType) return;
  FDefaultSortType = value;
  if (FOwner && FOwner->IConnection())
    FOwner->IConnection()->SetProp(prDefaultSortType, Variant(value));
}

// The value goes at once to a provider connection that already exists; one created later receives
// it from SetConnectionOptions. No disconnect is involved, unlike a change of DisconnectedMode.
void TDAConnectionOptions::SetEnableBCD(bool value) {
  FEnableBCD = value;
  if (FOwner && FOwner->IConnection()) FOwner->IConnection()->SetProp(prEnableBCD, Variant(value));
}

void TDAConnectionOptions::SetEnableFMTBCD(bool value) {
  FEnableFMTBCD = value;
  if (FOwner && FOwner->IConnection())
    FOwner->IConnection()->SetProp(prEnableFMTBCD, Variant(value));
}

// Copying goes through the setters, so a destination that has an owner reacts as it would to a
// direct change: a different DisconnectedMode, for instance, disconnects it. A destination of
// another class is left to the base.
void TDAConnectionOptions::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<TDAConnectionOptions*>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->SetKeepDesignConnected(FKeepDesignConnected);
  d->SetDisconnectedMode(FDisconnectedMode);
  d->SetLocalFailover(FLocalFailover);
  d->SetEnableBCD(FEnableBCD);
  d->SetEnableFMTBCD(FEnableFMTBCD);
  d->SetAllowImplicitConnect(FAllowImplicitConnect);
}

void TDAConnectionOptions::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  using T = TDAConnectionOptions;
  list.AddBoolean<T>("KeepDesignConnected", &T::KeepDesignConnected, &T::SetKeepDesignConnected,
                     true);
  list.AddBoolean<T>("DisconnectedMode", &T::DisconnectedMode, &T::SetDisconnectedMode);
  list.AddBoolean<T>("LocalFailover", &T::LocalFailover, &T::SetLocalFailover);
  list.AddInteger<T>("DefaultSortType", &T::DefaultSortType, &T::SetDefaultSortType, 0);
  list.AddBoolean<T>("EnableBCD", &T::EnableBCD, &T::SetEnableBCD);
  list.AddBoolean<T>("EnableFMTBCD", &T::EnableFMTBCD, &T::SetEnableFMTBCD);
  list.AddBoolean<T>("AllowImplicitConnect", &T::AllowImplicitConnect, &T::SetAllowImplicitConnect,
                     true);
}

// The fields are copied directly because no live object has to be told: FillConnectionParameters
// reads them the next time a connection is requested from the pool.
void TPoolingOptions::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<TPoolingOptions*>(dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->FMaxPoolSize = FMaxPoolSize;
  d->FMinPoolSize = FMinPoolSize;
  d->FConnectionLifetime = FConnectionLifetime;
  d->FValidate = FValidate;
}

void TPoolingOptions::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  using T = TPoolingOptions;
  list.AddInteger<T>("MaxPoolSize", &T::MaxPoolSize, &T::SetMaxPoolSize, 100);
  list.AddInteger<T>("MinPoolSize", &T::MinPoolSize, &T::SetMinPoolSize, 0);
  list.AddInteger<T>("ConnectionLifetime", &T::ConnectionLifetime, &T::SetConnectionLifetime, 0);
  list.AddBoolean<T>("Validate", &T::Validate, &T::SetValidate);
}

// ---------------------------------------------------------------------------
// TDAConnectionMapRules

Word TDAConnectionMapRules::GetDataType(TFieldType fieldType) const {
  return FConnection->GetFieldTypeMapClass()->GetDataType(fieldType, 0);
}

const TFieldTypeInfos& TDAConnectionMapRules::GetFieldTypeInfos() const {
  return FConnection->GetFieldTypeMapClass()->GetFieldTypeInfos();
}

std::unique_ptr<EDataTypeMappingError> TDAConnectionMapRules::CheckRule(
    const std::string& fieldName, Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin,
    int dbScaleMax, TFieldType fieldType, int fieldLength, int fieldScale) const {
  return CheckRuleAndDBType(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                            fieldType, fieldLength, fieldScale);
}

// DoConnect hands the rules to the provider connection, so changed rules take effect through a new
// connect. Disconnecting here keeps an open connection from going on with the old set.
void TDAConnectionMapRules::RulesChanged() { FConnection->Disconnect(); }

// ---------------------------------------------------------------------------
// TCustomDAConnection: construction

TCustomDAConnection::TCustomDAConnection(TComponent* AOwner) : TCustomConnection(AOwner) {
  SetLoginPrompt(true);
}

// The parts are created here and not in the constructor because the Create functions can be
// overridden: during a C++ base constructor a virtual call would not reach the descendant's
// version. Until this has run, the lock, options and internal transaction are null, so members
// that use them must not be called.
void TCustomDAConnection::AfterConstruction() {
  TCustomConnection::AfterConstruction();
  FMonitorClass = SQLMonitorClass();
  hRegisterClient = std::make_unique<TCriticalSection>();
  FInternalDefTransaction = CreateTransaction();
  if (!Name().empty()) FInternalDefTransaction->SetName("tr" + Name());
  // This also puts the internal transaction into FTransactions, by way of AddConnection and
  // AddTransaction, so loops over that list include it.
  FInternalDefTransaction->SetDefaultConnection(this);
  // Sharing means that CheckITransaction borrows the provider transaction from the connection
  // object and FreeITransaction drops the pointer without deleting it.
  FInternalDefTransaction->SetShareTransaction(true);
  FOptions = CreateOptions();
  FPoolingOptions = CreatePoolingOptions();
  FDataTypeMap = CreateDataTypeMap();
  FConnectionStringBuilder = CreateConnectionStringBuilder();
}

TCustomDAConnection::~TCustomDAConnection() {
  // This must come first: the disconnect below reads csDestroying to decide whether clients are
  // handed a null connection and whether a fatal error may be ignored.
  Destroying();
  try {
    Disconnect();
  } catch (...) {
    // the clean-up below runs all the same
  }
  TCRIOHandlerUtils::UnRegisterClient(FIOHandler, this);
  // While the component is being destroyed, SetIConnection does not pass a null on to the clients.
  // They are therefore let go here, before FreeIConnection disposes of the object they may still
  // refer to.
  DetachComponents();
  FCommand.reset();
  try {
    FreeIConnection();
  } catch (...) {
  }
  while (FTransactions.Count() > 0) RemoveTransaction(FTransactions[FTransactions.Count() - 1]);
  MonitorClassOf(FMonitorClass).ObjectDestroyed(this);
  FConnectionStringBuilder.reset();
  FDataTypeMap.reset();
  FPoolingOptions.reset();
  FOptions.reset();
  // By now the loop above has cut the link between this transaction and the connection, so the
  // transaction's destructor has no connection left to visit.
  FInternalDefTransaction.reset();
}

std::unique_ptr<TDAConnectionOptions> TCustomDAConnection::CreateOptions() {
  return std::make_unique<TDAConnectionOptions>(this);
}

std::unique_ptr<TPoolingOptions> TCustomDAConnection::CreatePoolingOptions() {
  return std::make_unique<TPoolingOptions>(this);
}

std::unique_ptr<TDAMapRules> TCustomDAConnection::CreateDataTypeMap() {
  return std::make_unique<TDAConnectionMapRules>(this);
}

// The builder holds no values of its own for these codes: it reads and writes the connection
// through the two callbacks. The call is qualified with the namespace because the member function
// of the same name would otherwise hide the template.
std::unique_ptr<TConnectionStringBuilder> TCustomDAConnection::CreateConnectionStringBuilder() {
  return ::vex::CreateConnectionStringBuilder<TCRConnectionStringBuilder>(
      [this](int code) { return GetConnectionStringParam(code); },
      [this](int code, const Variant& value) { SetConnectionStringParam(code, value); });
}

// It gets no owner component because the unique_ptr that receives it frees it; an owner would free
// it a second time.
std::unique_ptr<TDATransaction> TCustomDAConnection::CreateTransaction() {
  return Construct<TDATransaction>(nullptr);
}

// ---------------------------------------------------------------------------
// Provider classes

TCRConnectionClass TCustomDAConnection::GetIConnectionClass() {
  VEX_ASSERT_MSG(false, SMustBeOverrided);
  return nullptr;
}

TCRCommandClass TCustomDAConnection::GetICommandClass() {
  VEX_ASSERT_MSG(false, SMustBeOverrided);
  return nullptr;
}

TCRRecordSetClass TCustomDAConnection::GetIRecordSetClass() {
  VEX_ASSERT_MSG(false, SMustBeOverrided);
  return nullptr;
}

TCRMetaDataClass TCustomDAConnection::GetIMetaDataClass() {
  VEX_ASSERT_MSG(false, SMustBeOverrided);
  return nullptr;
}

TCRTransactionClass TCustomDAConnection::GetITransactionClass() {
  VEX_ASSERT_MSG(false, SMustBeOverrided);
  return &TCRTransaction::StaticClass();
}

TCRConnectionParametersClass TCustomDAConnection::GetConnectionParametersClass() {
  return &TCRConnectionParameters::StaticClass();
}

TCRConnectionPoolManagerClass TCustomDAConnection::GetConnectionPoolingManagerClass() {
  return &TCRConnectionPoolManager::StaticClass();
}

// ---------------------------------------------------------------------------
// Provider connection object

void TCustomDAConnection::CreateIConnection() {
  // An ordinary disconnect keeps the provider object, so the next connect uses it again. A new one
  // is made only after the old one went back to the pool or was freed.
  if (!FIConnection) SetIConnection(CreateIConnectionObject());
}

// Gives a ready but not yet adopted provider connection, taken from the pool when pooling is on
// and a pool manager class exists, otherwise newly created. The caller must pass it to
// SetIConnection or dispose of it. The provider's own request for a pooled connection also comes
// here.
TCRConnection* TCustomDAConnection::CreateIConnectionObject() {
  TCRConnection* connection = nullptr;
  TCRConnectionPoolManagerClass manager = FPooling ? GetConnectionPoolingManagerClass() : nullptr;
  if (manager) {
    std::unique_ptr<TCRConnectionParameters> parameters = GetConnectionParametersClass()->Create();
    FillConnectionParameters(*parameters);
    connection = TCRConnectionPoolManager::GetConnection(manager, *parameters, SQLMonitorClass());
    TCRIOHandlerUtils::UnRegisterClient(FIOHandler, connection);
  } else {
    std::unique_ptr<TCRConnection> made = GetIConnectionClass()->Create();
    FillConnectionProps(*made);  // a failure frees the object
    connection = made.release();
  }
  try {
    SetConnectionOptions(*connection);
  } catch (...) {
    // A pooled object belongs to its pool and must go back there; deleting it would leave the pool
    // with a dead entry. The same choice is made in FreeIConnection.
    if (connection->Pool())
      connection->ReturnToPool();
    else
      delete connection;
    throw;
  }
  return connection;
}

void TCustomDAConnection::FillConnectionParameters(TCRConnectionParameters& parameters) {
  parameters.MinPoolSize = FPoolingOptions->MinPoolSize();
  parameters.MaxPoolSize = FPoolingOptions->MaxPoolSize();
  parameters.ConnectionLifeTime = FPoolingOptions->ConnectionLifetime();
  parameters.Validate = FPoolingOptions->Validate();
  parameters.Username = FUsername;
  parameters.Password = FPassword;
  parameters.Server = GetServer();
  parameters.IOHandler = FIOHandler;
  parameters.OnError = [this](Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                              int ReconnectAttempt, TConnLostCause& ConnLostCause) {
    DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  };
}

void TCustomDAConnection::FillConnectionProps(TCRConnection& connection) {
  connection.SetUsername(FUsername);
  connection.SetPassword(FPassword);
  connection.SetServer(GetServer());
  connection.SetIOHandler(FIOHandler);
  connection.SetComponent(this);
  connection.SetOnError([this](Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                               int ReconnectAttempt, TConnLostCause& ConnLostCause) {
    DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  });
}

void TCustomDAConnection::SetConnectionOptions(TCRConnection& connection) {
  connection.SetProp(prDisconnectedMode, Variant(FOptions->DisconnectedMode()));
  connection.SetProp(prEnableBCD, Variant(FOptions->EnableBCD()));
  connection.SetProp(prEnableFMTBCD, Variant(FOptions->EnableFMTBCD()));
  // When the provider object needs another connection it gets one by the same route as this one,
  // and so with the same options and the same error handling.
  connection.SetGetPooledConnection([this] { return CreateIConnectionObject(); });
}

// Passes the new object to the SQL components and datasets first, then stores it and wires its
// callbacks. It does not free the previous object: FreeIConnection and DoDisconnect keep their own
// pointer to it for that. A null reaches the clients only if there was an object before and the
// component is not being destroyed.
void TCustomDAConnection::SetIConnection(TCRConnection* value) {
  if (value || (FIConnection && !ComponentState().Contains(csDestroying))) {
    if (DAClientHooks().SetIConnection) {
      for (TComponent* sql : FSQLs) DAClientHooks().SetIConnection(sql, value);
      for (int i = 0; i < GetDataSetCount(); ++i)
        DAClientHooks().SetIConnection(static_cast<TComponent*>(GetDataSet(i)), value);
    }
  }
  FIConnection = value;
  if (value) {
    value->SetComponent(this);
    value->SetOnError([this](Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                             int ReconnectAttempt, TConnLostCause& ConnLostCause) {
      DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
    });
    // A reconnect that failed for good leaves the component disconnected, with its clients told; a
    // successful one raises AfterConnect, just as PerformConnect does for an ordinary connect.
    value->SetOnReconnectError([this] { Disconnect(); });
    value->SetOnReconnectSuccess([this] {
      if (AfterConnect()) AfterConnect()(this);
    });
  }
}

// Must run while FIConnection is still set. A shared provider transaction belongs to the
// connection object, so the pointer to it is dropped; a transaction's own object may span further
// connections, so it merely forgets this one.
void TCustomDAConnection::DetachTransactions() {
  for (int i = 0; i < FTransactions.Count(); ++i) {
    TDATransaction* t = FTransactions[i];
    if (!t->FITransaction) continue;
    if (t->FShareTransaction)
      t->FreeITransaction();
    else if (FIConnection)
      t->FITransaction->RemoveConnection(FIConnection);
  }
}

void TCustomDAConnection::FreeIConnection() {
  if (!FIConnection) return;
  DetachTransactions();
  TCRConnection* old = FIConnection;
  // The disposal works on the saved pointer because SetIConnection clears the field before it
  // runs.
  auto release = [old] {
    if (old->Pool())
      old->ReturnToPool();
    else
      delete old;
  };
  try {
    SetIConnection(nullptr);
  } catch (...) {
    // A client that fails on being told must neither leave the field pointing at a freed object
    // nor leak the object: the field is cleared and the object released before the error goes on.
    FIConnection = nullptr;
    release();
    throw;
  }
  release();
}

// Changes only the provider's setting; FAutoCommit keeps the user's choice, which
// RestoreAutoCommit sends again. StartTransaction and UnPrepareTransaction use the pair for
// connections that allow one transaction at a time.
void TCustomDAConnection::AutoCommitOff() {
  if (FIConnection) FIConnection->SetProp(prAutoCommit, Variant(false));
}

void TCustomDAConnection::RestoreAutoCommit() {
  if (FIConnection) FIConnection->SetProp(prAutoCommit, Variant(FAutoCommit));
}

// ---------------------------------------------------------------------------
// Connecting and disconnecting

bool TCustomDAConnection::GetConnected() const {
  return FIConnection && FIConnection->GetConnected();
}

void TCustomDAConnection::Connect(const std::string& connectString) {
  SetConnectString(connectString);
  Connect();
}

void TCustomDAConnection::SetConnected(bool Value) {
  // While the form is read a connect is only recorded (Loaded connects). A
  // disconnect then comes from a setter of a property read after Connected
  // (the password is one) and must not cancel the streamed connect: there is
  // nothing to disconnect yet (VexStreamingTest pins it).
  if (ComponentState().Contains(csReading)) {
    if (Value) SetStreamedConnected(true);
    return;
  }
  if (GetConnected() == Value) return;
  if (!Value) {
    // An explicit disconnect ends all uses at once, whoever took them: a count of 3 becomes 0.
    // Uses given back later find the count at 0, which is why InternalDisconnect and
    // DropConnectUses do not go below it. The next implicit connect may prompt for a login again.
    FConnectCount = 0;
    FShouldShowPrompt = true;
    if (BeforeDisconnect()) BeforeDisconnect()(this);
    // Tell the clients that the connection is closing. A client's fatal
    // error restarts the notification (each client may do so once, so a
    // client that always fails cannot hold the disconnect for ever).
    std::exception_ptr pending;
    // With three clients there are at most three restarts, so the notification is sent four times
    // at the most before a fatal error is kept in pending and the disconnect goes on.
    int restarts = ClientCount();
    for (;;) {
      if (FInProcessDisconnecting) break;
      {
        // The flag is tested again under the lock so that only one caller sets it and sends the
        // notification. The lock is released before the clients are called; a client that
        // disconnects from its handler finds the flag set and does not start a nested round.
        TCriticalSectionGuard guard(*hRegisterClient);
        if (FInProcessDisconnecting) break;
        FInProcessDisconnecting = true;
      }
      try {
        SendConnectEvent(false);
        FInProcessDisconnecting = false;
        break;
      } catch (const EDAError& e) {
        FInProcessDisconnecting = false;
        if (e.IsFatalError() && restarts-- > 0) continue;
        pending = std::current_exception();
        break;
      } catch (...) {
        FInProcessDisconnecting = false;
        pending = std::current_exception();
        break;
      }
    }
    // The framework's sequence without a second BeforeDisconnect: the
    // clients are told again, then the disconnect itself, then
    // AfterDisconnect. A client's error does not stop the disconnect; the
    // first one goes on afterwards.
    try {
      SendConnectEvent(false);
    } catch (...) {
      if (!pending) pending = std::current_exception();
    }
    DoDisconnect();
    if (AfterDisconnect()) AfterDisconnect()(this);
    if (pending) std::rethrow_exception(pending);
    return;
  }

  // One Connect counts one use. PerformConnect counts the connect once more,
  // and the clients told of the connect may take uses of their own (an
  // alerter that AutoRegister starts): only PerformConnect's is given back
  // afterwards, so the clients keep theirs. A connect that fails without
  // connecting leaves the count as it was (ConnectionCountTest pins both).
  const int count = ++FConnectCount;
  // Traced from a count of 0: this call makes it 1 and PerformConnect 2; a client that takes a use
  // when notified makes it 3. One PerformConnect use is dropped and 2 remain, this caller's and
  // the client's. The counters are unsigned, so the difference stays right even when they wrap.
  const uint32_t performed = FPerformConnectUses;
  auto keepOwnUse = [&] {
    DropConnectUses(static_cast<int>(FPerformConnectUses - performed));
    ++FSetConnectedUses;
  };
  try {
    ConnectWithLogin();
  } catch (...) {
    // A connect can raise after the connection is open, for example from an AfterConnect handler.
    // The connection then stays open and the use is kept; otherwise the count goes back to its
    // value before the call.
    if (GetConnected())
      keepOwnUse();
    else
      FConnectCount = count - 1;
    throw;
  }
  keepOwnUse();
}

// The login of SetConnected (event or dialog), then the connect itself.
void TCustomDAConnection::ConnectWithLogin() {
  // An OnLogin handler takes precedence over the dialog and is not called at design time. It edits
  // the parameter list, which is written back before the connect at the end of the function.
  if (LoginPrompt() && !ComponentState().Contains(csDesigning) && FOnLogin) {
    TStringList params;
    GetLoginParams(params);
    FOnLogin(this, params);
    SetLoginParams(params);
  } else if (NeedLoginPrompt()) {
    if (TClass dialogClass = ConnectDialogClass()) {
      std::unique_ptr<TComponent> made;
      TCustomConnectDialog* dialog = FConnectDialog;
      if (!dialog) {
        // A dialog created here has no owner and is freed by the unique_ptr when the function
        // ends; one set through SetConnectDialog is only borrowed.
        made = static_cast<const TComponent::TMetaclassType*>(dialogClass)->Create(nullptr);
        dialog = static_cast<TCustomConnectDialog*>(made.get());
      }
      dialog->SetConnection(this);
      if (!dialog->Execute()) {
        // the caller gives the use back: the connection is not connected
        if (StreamedConnected() || ComponentState().Contains(csDesigning))
          throw EDatabaseError(SCannotConnect);
        // Abort leaves by an exception, so a cancelled dialog never reaches the return below,
        // which would count as success.
        Abort();
      }
      // After a confirmed dialog PerformConnect is not called here: the dialog's Execute is relied
      // on to have made the connect itself.
      return;
    }
  }
  PerformConnect(false);
}

void TCustomDAConnection::DropConnectUses(int uses) {
  // The floor of 0 matters when a disconnect has cleared the count in the meantime: dropping 1
  // from 0 must leave 0 and not -1.
  FConnectCount = std::max(0, FConnectCount - uses);
}

bool TCustomDAConnection::NeedLoginPrompt() {
  // At design time no dialog appears while the component is being read or its streamed Connected
  // value is being applied. FLockLoginPrompt suppresses the dialog in every state.
  const TComponentState state = ComponentState();
  return LoginPrompt() && !FLockLoginPrompt &&
         !(state.Contains(csDesigning) && (state.Contains(csReading) || StreamedConnected()));
}

void TCustomDAConnection::GetLoginParams(TStrings& params) {
  params.Add("SERVER=" + GetServer());
  params.Add("USERNAME=" + FUsername);
  params.Add("PASSWORD=" + FPassword);
}

// The keys must match those written by GetLoginParams, since an OnLogin handler edits that list in
// place. Each setter disconnects if its value differs from the present one.
void TCustomDAConnection::SetLoginParams(const TStrings& params) {
  SetServer(params.Values("SERVER"));
  SetUsername(params.Values("USERNAME"));
  SetPassword(params.Values("PASSWORD"));
}

// Makes the real connect, after the login has been settled. A retry does not raise BeforeConnect
// again. While the form is being read the wish is only recorded, and Loaded carries it out.
void TCustomDAConnection::PerformConnect(bool retry) {
  if (ComponentState().Contains(csReading)) {
    SetStreamedConnected(true);
    return;
  }
  if (GetConnected()) return;
  if (!retry && BeforeConnect()) BeforeConnect()(this);
  DoConnect();
  // Counted only once DoConnect has succeeded, so a failed connect adds no use.
  // FPerformConnectUses only goes up: SetConnected compares it before and after to learn how many
  // uses came from here.
  ++FConnectCount;
  ++FPerformConnectUses;
  {
    // The lock keeps other threads from registering or unregistering clients while the list is
    // walked.
    TCriticalSectionGuard guard(*hRegisterClient);
    SendConnectEvent(true);
  }
  if (AfterConnect()) AfterConnect()(this);
}

void TCustomDAConnection::DoConnect() {
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).DBConnect(this, monitorID, true);
  CreateIConnection();
  // The pushed operation tells DoError, through DetectConnLostCause, that a connect was in
  // progress when an error came. It has to be popped on both ways out, or later errors would be
  // put down to this connect.
  PushOperation(clConnect, true);
  NotifyBusyBegin();
  try {
    FDataTypeMap->FillCRMapRules(*FIConnection->DataTypeMap());
    // The internal transaction borrows its provider object from FIConnection, so this is possible
    // only after CreateIConnection.
    FInternalDefTransaction->CheckITransaction();
    // The provider object may have been kept from an earlier connect, so the login values are sent
    // again to replace what it was created with.
    FIConnection->SetUsername(FUsername);
    FIConnection->SetPassword(FPassword);
    FIConnection->SetServer(GetServer());
    FIConnection->Connect("");
  } catch (...) {
    NotifyBusyEnd();
    PopOperation();
    throw;
  }
  NotifyBusyEnd();
  PopOperation();
  MonitorClassOf(SQLMonitorClass()).DBConnect(this, monitorID, false);
}

void TCustomDAConnection::DisconnectTransaction() {
  // Closing a transaction can run event handlers that change the list, hence the walk from the end
  // and the second test of the index. Closing is forced, so a failing commit or rollback does not
  // stop the disconnect.
  for (int i = FTransactions.Count() - 1; i >= 0; --i)
    if (i < FTransactions.Count()) FTransactions[i]->CloseTransaction(true);
  DetachTransactions();
}

void TCustomDAConnection::DoDisconnect() {
  // Comes before the test for being connected, so that transactions are closed and detached even
  // when the link is already down.
  DisconnectTransaction();
  if (!GetConnected()) return;
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).DBDisconnect(this, monitorID, true);
  try {
    // A pooled object that is still valid goes back open, and the component forgets it. One marked
    // invalid, by RemoveFromPool or a fatal error, is disconnected instead and stays as
    // FIConnection.
    if (FIConnection->Pool() && FIConnection->IsValid()) {
      TCRConnection* pooled = FIConnection;
      SetIConnection(nullptr);
      pooled->ReturnToPool();
    } else {
      FIConnection->Disconnect();
    }
  } catch (const EDAError& e) {
    // When the component is being destroyed, a connection already lost cannot be closed properly
    // and the error is dropped. In other cases it reaches the caller.
    if (!(e.IsFatalError() && ComponentState().Contains(csDestroying))) throw;
  }
  MonitorClassOf(SQLMonitorClass()).DBDisconnect(this, monitorID, false);
}

void TCustomDAConnection::Loaded() {
  TComponent::Loaded();
  const bool streamed = StreamedConnected();
  SetStreamedConnected(false);
  if (streamed && (FOptions->KeepDesignConnected() || ComponentState().Contains(csDesigning))) {
    // The stream asked for a connection: the connect may raise out of the
    // loading of the form.
    SetStreamedConnected(true);
    // The flag is set during the connect because NeedLoginPrompt and ConnectWithLogin read it: it
    // holds back the dialog at design time and turns a cancelled login into a real error. It is
    // cleared on both ways out.
    try {
      SetConnected(true);
    } catch (...) {
      SetStreamedConnected(false);
      throw;
    }
    SetStreamedConnected(false);
  }
}

// Connect counts a use of its own besides this one; that one is given back
// afterwards, while the uses that clients took when told of the connect stay.
void TCustomDAConnection::InternalConnect() {
  const int count = ++FConnectCount;
  // From a count of 0 this call makes 1 and the connect leaves 2, its own use included; dropping
  // that one gives 1. If the connection was already open, SetConnected returns at once, the
  // difference is 0 and just this call's use is added.
  const uint32_t connects = FSetConnectedUses;
  auto dropConnectsUse = [&] { DropConnectUses(static_cast<int>(FSetConnectedUses - connects)); };
  const bool savedPrompt = LoginPrompt();
  // After the first successful connect, later implicit ones go ahead without a prompt, so
  // disconnected mode does not ask for the login at each reopening. The user's LoginPrompt setting
  // is put back on every way out.
  if (!FShouldShowPrompt) SetLoginPrompt(false);
  try {
    Connect();
  } catch (const EFailOver&) {
    // the reconnect already happened; the operation repeats itself
  } catch (...) {
    SetLoginPrompt(savedPrompt);
    if (GetConnected())
      dropConnectsUse();
    else
      FConnectCount = count - 1;
    FShouldShowPrompt = !GetConnected();
    throw;
  }
  SetLoginPrompt(savedPrompt);
  dropConnectsUse();
  FShouldShowPrompt = !GetConnected();
}

// Counterpart of InternalConnect: each successful call there needs one here. The connection closes
// only if the last use is gone, disconnected mode is on and no transaction is running. A count of
// 2 becomes 1 and the connection stays open.
void TCustomDAConnection::InternalDisconnect() {
  if (FConnectCount > 0) --FConnectCount;
  if (FConnectCount == 0 && FOptions->DisconnectedMode() && !GetInTransaction()) Disconnect();
  FShouldShowPrompt = false;
}

void TCustomDAConnection::Ping() {
  // Taking a use opens the connection if needed and keeps it open for the ping. The use is given
  // back after a failure too, so in disconnected mode a ping leaves no connection open behind it.
  InternalConnect();
  try {
    FIConnection->Ping();
  } catch (...) {
    InternalDisconnect();
    throw;
  }
  InternalDisconnect();
}

void TCustomDAConnection::RemoveFromPool() {
  // Only marks the object. The next DoDisconnect sees the mark and closes the connection instead
  // of returning it to the pool as usable.
  if (FIConnection) FIConnection->SetIsValid(false);
}

void TCustomDAConnection::MonitorMessage(const std::string& Msg) {
  MonitorClassOf(SQLMonitorClass()).CustomMessage(this, Msg);
}

// ---------------------------------------------------------------------------
// Clients

void TCustomDAConnection::RegisterClient(TObject* Client, TConnectChangeEvent Event) {
  TCriticalSectionGuard guard(*hRegisterClient);
  TCustomConnection::RegisterClient(Client, std::move(Event));
  auto* component = dynamic_cast<TComponent*>(Client);
  if (DAClassSlots().CustomDASQL.Matches(component) &&
      std::find(FSQLs.begin(), FSQLs.end(), component) == FSQLs.end())
    FSQLs.push_back(component);
}

void TCustomDAConnection::UnRegisterClient(TObject* Client) {
  TCriticalSectionGuard guard(*hRegisterClient);
  TCustomConnection::UnRegisterClient(Client);
  std::erase(FSQLs, dynamic_cast<TComponent*>(Client));
}

void TCustomDAConnection::DetachComponents() {
  if (!DAClientHooks().DetachFromConnection) return;
  // The clients are copied into a list of their own first, because letting one go can take it out
  // of the connection's client list and shift the indexes during the walk.
  std::vector<TComponent*> clients;
  for (int i = 0; i < ClientCount(); ++i)
    if (auto* component = dynamic_cast<TComponent*>(Client(i))) clients.push_back(component);
  for (TComponent* client : clients) DAClientHooks().DetachFromConnection(client);
}

void TCustomDAConnection::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FConnectDialog) FConnectDialog = nullptr;
  // Goes through the setter so that the transaction also leaves FTransactions; DefaultTransaction
  // then falls back to the internal one.
  if (AComponent == FDefaultTransaction) SetDefaultTransaction(nullptr);
}

// ---------------------------------------------------------------------------
// Properties

void TCustomDAConnection::SetUsername(const std::string& value) {
  // Login values take effect at a connect, so a change to one disconnects first. The comparison
  // lets code assign the same value again without losing an open connection. SetPassword and
  // SetServer follow the same rule.
  if (value == FUsername) return;
  Disconnect();
  FUsername = value;
}

void TCustomDAConnection::SetPassword(const std::string& value) {
  if (value == FPassword) return;
  Disconnect();
  FPassword = value;
}

void TCustomDAConnection::SetServer(const std::string& value) {
  if (value == FServer) return;
  Disconnect();
  FServer = value;
}

void TCustomDAConnection::SetAutoCommit(bool value) {
  FAutoCommit = value;
  if (FIConnection) FIConnection->SetProp(prAutoCommit, Variant(value));
}

void TCustomDAConnection::SetConvertEOL(bool value) {
  FConvertEOL = value;
  if (FIConnection) FIConnection->SetProp(prConvertEOL, Variant(value));
}

void TCustomDAConnection::SetPooling(bool value) {
  if (value == FPooling) return;
  Disconnect();
  // The object in hand came from the old source, pool or direct creation. It is released by the
  // rule of that source, and the next connect obtains one under the new setting.
  FreeIConnection();
  FPooling = value;
}

void TCustomDAConnection::SetIOHandler(TCRIOHandler* value) {
  if (value == FIOHandler) return;
  TCRIOHandlerUtils::UnRegisterClient(FIOHandler, this);
  // The disconnect still runs over the old handler; only then is the new one stored, registered
  // and given to a provider object that was kept.
  Disconnect();
  FIOHandler = value;
  TCRIOHandlerUtils::RegisterClient(value, this);
  if (FIConnection) FIConnection->SetIOHandler(value);
}

void TCustomDAConnection::SetConnectDialog(TCustomConnectDialog* value) {
  if (value == FConnectDialog) return;
  // The dialog and the connection refer to each other, so the old dialog is cut loose on both
  // sides. The free notification lets Notification clear the pointer if the dialog is destroyed
  // first.
  if (FConnectDialog) {
    FConnectDialog->SetConnection(nullptr);
    FConnectDialog->RemoveFreeNotification(this);
  }
  FConnectDialog = value;
  if (value) {
    value->FreeNotification(this);
    value->SetConnection(this);
  }
}

std::string TCustomDAConnection::ConnectString() const {
  return FConnectionStringBuilder->ConnectionString();
}

void TCustomDAConnection::SetConnectString(const std::string& value) {
  FConnectionStringBuilder->SetConnectionString(value);
}

Variant TCustomDAConnection::GetConnectionStringParam(int code) {
  switch (code) {
    case cpLoginPrompt:
      return Variant(LoginPrompt());
    case cpPooling:
      return Variant(FPooling);
    case cpConnectionLifetime:
      return Variant(FPoolingOptions->ConnectionLifetime());
    case cpMaxPoolSize:
      return Variant(FPoolingOptions->MaxPoolSize());
    case cpMinPoolSize:
      return Variant(FPoolingOptions->MinPoolSize());
    case cpValidateConnection:
      return Variant(FPoolingOptions->Validate());
    default:
      throw Exception(SConnectionParameterUnknown);
  }
}

// Values are written through the setters, so their side effects apply: a connection string that
// changes the pooling flag disconnects and releases the provider object. An unknown code raises an
// error.
void TCustomDAConnection::SetConnectionStringParam(int code, const Variant& value) {
  switch (code) {
    case cpLoginPrompt:
      SetLoginPrompt(value.ToBoolean());
      break;
    case cpPooling:
      SetPooling(value.ToBoolean());
      break;
    case cpConnectionLifetime:
      FPoolingOptions->SetConnectionLifetime(value.ToInt32());
      break;
    case cpMaxPoolSize:
      FPoolingOptions->SetMaxPoolSize(value.ToInt32());
      break;
    case cpMinPoolSize:
      FPoolingOptions->SetMinPoolSize(value.ToInt32());
      break;
    case cpValidateConnection:
      FPoolingOptions->SetValidate(value.ToBoolean());
      break;
    default:
      throw Exception(SConnectionParameterUnknown);
  }
}

// ---------------------------------------------------------------------------
// Transactions

TDATransaction* TCustomDAConnection::DefaultTransaction() const {
  return FDefaultTransaction ? FDefaultTransaction : FInternalDefTransaction.get();
}

void TCustomDAConnection::SetDefaultTransaction(TDATransaction* value) {
  // The internal transaction is stored as null, which DefaultTransaction translates back. If it
  // were stored as itself, choosing another transaction later would remove it from FTransactions.
  if (value == FInternalDefTransaction.get()) value = nullptr;
  if (value == FDefaultTransaction) return;
  if (FDefaultTransaction) {
    FDefaultTransaction->RemoveFreeNotification(this);
    RemoveTransaction(FDefaultTransaction);
  }
  FDefaultTransaction = value;
  if (value) {
    AddTransaction(value);
    value->FreeNotification(this);
  }
}

// This and TDATransaction::AddConnection call each other so that both lists agree. Each side
// enters the other in its own list before the call, and the index tests then end the recursion
// after one round.
void TCustomDAConnection::AddTransaction(TDATransaction* transaction) {
  if (FTransactions.IndexOf(transaction) < 0) FTransactions.Add(transaction);
  if (transaction->FConnections.IndexOf(this) < 0) transaction->AddConnection(this);
}

// As with adding, each side strikes out its own entry before calling the other, so the mutual
// calls stop. Neither object is freed.
void TCustomDAConnection::RemoveTransaction(TDATransaction* transaction) {
  if (FTransactions.IndexOf(transaction) >= 0) FTransactions.Remove(transaction);
  if (transaction->FConnections.IndexOf(this) >= 0) transaction->RemoveConnection(this);
  if (FDefaultTransaction == transaction) FDefaultTransaction = nullptr;
}

void TCustomDAConnection::StartTransaction() { DefaultTransaction()->StartTransaction(); }
void TCustomDAConnection::Commit() { DefaultTransaction()->Commit(); }
void TCustomDAConnection::Rollback() { DefaultTransaction()->Rollback(); }

bool TCustomDAConnection::DetectInTransaction(bool canBeInternal) {
  for (int i = 0; i < FTransactions.Count(); ++i) {
    TDATransaction* t = FTransactions[i];
    // Only the internal transaction may be probed with the caller's flag; the others are asked
    // with false.
    if (t->DetectInTransaction(canBeInternal && t == FInternalDefTransaction.get())) return true;
  }
  return false;
}

// Where the provider allows one transaction at a time, statements have to run in whichever is
// active, even if it is not the default. StartTransaction refuses a second one on such a
// connection.
TDATransaction* TCustomDAConnection::UsedTransaction() {
  if (!IsMultipleTransactionsSupported())
    for (int i = 0; i < FTransactions.Count(); ++i)
      if (FTransactions[i]->Active()) return FTransactions[i];
  return DefaultTransaction();
}

// ---------------------------------------------------------------------------
// Failover

void TCustomDAConnection::PushOperation(TConnLostCause operation, bool allowFailOver) {
  if (!FOptions->LocalFailover()) return;
  FOperationsStack.push_back({operation, allowFailOver});
}

TConnLostCause TCustomDAConnection::PopOperation() {
  if (!FOptions->LocalFailover() || FOperationsStack.empty()) return clUnknown;
  const TConnLostCause operation = FOperationsStack.back().Operation;
  FOperationsStack.pop_back();
  return operation;
}

TConnLostCause TCustomDAConnection::DetectConnLostCause(TComponent* component) {
  TConnLostCause cause = clUnknown;
  bool allow = true;
  // The walk goes from the innermost operation outwards and keeps the cause with the highest enum
  // value, together with that entry's permission. The order of the enum's values therefore
  // matters. Among equal causes the innermost one wins.
  for (auto it = FOperationsStack.rbegin(); it != FOperationsStack.rend(); ++it) {
    if (it->Operation > cause) {
      cause = it->Operation;
      allow = it->AllowFailOver;
    }
    if (cause == clExecute || cause == clOpen) {
      const TDAClientHooks& hooks = DAClientHooks();
      const bool notQuery = DAClassSlots().CustomDADataSet.Matches(component) &&
                            hooks.DataSetIsNotQuery && hooks.DataSetIsNotQuery(component);
      if (notQuery || DAClassSlots().CustomDASQL.Matches(component)) ++FConnectCount;
    } else if (cause == clConnect) {
      // A connect that would still have to ask for a login is not repeated on its own, so its
      // cause is reported as unknown.
      if (FShouldShowPrompt) cause = clUnknown;
      break;
    }
  }
  if (!allow) cause = clUnknown;
  // These operations can be repeated only if every running transaction can be restored; otherwise
  // part of its work would be missing after the reconnect.
  if ((cause == clExecute || cause == clOpen || cause == clServiceQuery || cause == clTransStart) &&
      !IsFailOverAllowed())
    cause = clUnknown;
  return cause;
}

// Only transactions in progress count: one that was never started or has ended cannot forbid the
// failover.
bool TCustomDAConnection::IsFailOverAllowed() {
  for (int i = 0; i < FTransactions.Count(); ++i) {
    TCRTransaction* t = FTransactions[i]->FITransaction;
    if (t && t->GetInTransaction() && !t->CanRestoreAfterFailover()) return false;
  }
  return true;
}

void TCustomDAConnection::PrepareFailOver() {
  for (int i = 0; i < FTransactions.Count(); ++i) FTransactions[i]->PrepareFailOver();
}

void TCustomDAConnection::RestoreAfterFailOver() {
  for (int i = 0; i < FTransactions.Count(); ++i) FTransactions[i]->RestoreAfterFailOver();
}

// Decides what follows a provider error and answers through the reference parameters. For a fatal
// one it finds the interrupted operation, lets datasets, SQL components and OnConnectionLost have
// their say, marks the connection invalid, and either prepares the transactions for a restore or
// disconnects. Non-fatal errors only reach the monitor and OnError.
void TCustomDAConnection::DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                  int ReconnectAttempt, TConnLostCause& ConnLostCause) {
  ConnLostCause = clUnknown;
  auto* daError = dynamic_cast<EDAError*>(&E);
  if (daError) MonitorClassOf(SQLMonitorClass()).DBError(*daError);
  const bool fatal = daError && daError->IsFatalError();
  TComponent* failed = daError ? daError->Component() : nullptr;
  if (fatal) {
    ConnLostCause = DetectConnLostCause(failed);
    // Only local failover reconnects after a lost connection (a connect in
    // disconnected mode aside); without it the component disconnects and
    // the error reaches the caller (FailoverTest.WithoutLocalFailoverAFatalErrorDisconnects).
    const bool localFailover = FOptions->LocalFailover();
    // The first loss (attempt 0) qualifies only if the connection was open; during further
    // attempts it is down anyway and is not tested. A running transaction that cannot be restored
    // forbids the reconnect, except for the cause clConnectionApply.
    Reconnect = ((localFailover && GetConnected() && ReconnectAttempt == 0) ||
                 (localFailover && ReconnectAttempt > 0) ||
                 (FOptions->DisconnectedMode() && ConnLostCause == clConnect)) &&
                (IsFailOverAllowed() || ConnLostCause == clConnectionApply);
    const TDAClientHooks& hooks = DAClientHooks();
    if (Reconnect && hooks.DataSetReconnect)
      for (int i = 0; i < GetDataSetCount() && Reconnect; ++i) {
        auto* dataSet = static_cast<TComponent*>(GetDataSet(i));
        if (DAClassSlots().CustomDADataSet.Matches(dataSet) &&
            hooks.DataSetReconnect(dataSet, ConnLostCause, failed) == TDataSetReconnect::Forbids)
          Reconnect = false;
      }
    // One SQL component reported as prepared and idle is enough to give up the reconnect: a
    // prepared statement belongs to the server session that was lost.
    if (Reconnect && hooks.SQLPreparedAndIdle)
      for (TComponent* sql : FSQLs)
        if (hooks.SQLPreparedAndIdle(sql)) {
          Reconnect = false;
          break;
        }
  }
  if (Reconnect && FOptions->LocalFailover()) {
    // By default an interrupted execute is raised and not repeated, since the server may have
    // carried it out before the link broke. For clOpen without a handler the mode is
    // rmReconnectExecute, giving Reconnect and Reexecute true and Fail false. A handler that picks
    // plain reconnecting after clExecute gets Reconnect true, Reexecute false and Fail true.
    TRetryMode retryMode =
        ConnLostCause == clUnknown || ConnLostCause == clExecute ? rmRaise : rmReconnectExecute;
    if (FOnConnectionLost) FOnConnectionLost(this, failed, ConnLostCause, retryMode);
    Reconnect = retryMode != rmRaise;
    Reexecute = (retryMode == rmReconnectExecute && ConnLostCause != clUnknown) ||
                (ConnLostCause == clConnect && retryMode != rmRaise);
    Fail = !Reexecute;
  }
  // An error that will be hidden by repeating the operation is not shown to the OnError handler.
  if (!Reexecute && FOnError && daError) FOnError(this, *daError, Fail);
  if (fatal && FIConnection) {
    // An invalid object is not returned to the pool as usable. The whole pool is invalidated too,
    // because its other connections were made with the same parameters and may have been lost
    // along with this one.
    FIConnection->SetIsValid(false);
    if (auto* pool = dynamic_cast<TCRConnectionPool*>(FIConnection->Pool())) pool->Invalidate();
  }
  // Done at the first attempt only: it saves each transaction's start count and then ends the
  // transaction. A second run would find nothing active and overwrite the saved counts with 0.
  if (fatal && ReconnectAttempt == 0) PrepareFailOver();
  // The disconnect can itself meet a fatal error and come back here; FInProcessError stops that
  // second pass from disconnecting again.
  if (fatal && ReconnectAttempt == 0 && !Reconnect && !FInProcessError) {
    FInProcessError = true;
    try {
      Disconnect();
    } catch (...) {
      // the error being handled is what the caller sees
    }
    FInProcessError = false;
  }
}

// ---------------------------------------------------------------------------
// Streaming

std::string TCustomDAConnection::EncodePassword(const std::string& password) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (char16_t unit : Utf8ToUtf16(password))
    for (unsigned byte : {unsigned(unit & 0xFF), unsigned(unit >> 8)}) {
      const unsigned inverted = ~byte & 0xFF;
      text += digits[inverted >> 4];
      text += digits[inverted & 0xF];
    }
  return text;
}

// Reverses EncodePassword: "BEFF" gives the bytes 41 and 00, which is "A". Lower-case digits are
// accepted too. A wrong digit or an incomplete group of four raises a read error, and an empty
// text yields an empty password.
std::string TCustomDAConnection::DecodePassword(const std::string& text) {
  auto nibble = [&](char c) -> unsigned {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    throw EReadError(
        Format("encoded password: character '%s' is not a hexadecimal digit", std::string(1, c)));
  };
  if (text.size() % 4 != 0)
    throw EReadError(Format("encoded password: length %d is not a multiple of 4",
                            static_cast<int>(text.size())));
  std::u16string units;
  for (size_t i = 0; i < text.size(); i += 4) {
    const unsigned low = ~((nibble(text[i]) << 4) | nibble(text[i + 1])) & 0xFF;
    const unsigned high = ~((nibble(text[i + 2]) << 4) | nibble(text[i + 3])) & 0xFF;
    units += static_cast<char16_t>(low | (high << 8));
  }
  return Utf16ToUtf8(units);
}

// The password is not among these properties: DefineProperties stores it in encoded form instead.
void TCustomDAConnection::GetPropertyList(TPropertyList& list) const {
  TCustomConnection::GetPropertyList(list);
  using T = TCustomDAConnection;
  list.AddBoolean<T>("AutoCommit", &T::AutoCommit, &T::SetAutoCommit, true);
  list.AddObject<T>("DataTypeMap", &T::DataTypeMapPtr);
  list.AddObject<T>("Options", &T::OptionsPtr);
  list.AddObject<T>("PoolingOptions", &T::PoolingOptionsPtr);
  list.AddBoolean<T>("Pooling", &T::Pooling, &T::SetPooling);
  list.AddBoolean<T>("Debug", &T::Debug, &T::SetDebug);
  list.AddString<T>("Username", &T::Username, &T::SetUsername);
  list.AddString<T>("Server", &T::Server, &T::SetServerName);
  list.AddBoolean<T>("LoginPrompt", &T::LoginPrompt, &T::SetLoginPrompt, true);
}

void TCustomDAConnection::DefineProperties(TFiler& filer) {
  TCustomConnection::DefineProperties(filer);
  // An old stream's plain password.
  filer.DefineProperty(
      "Password", [this](TReader& reader) { SetPassword(reader.ReadString()); }, nullptr, false);
  // Written only for a password that is not empty. Reading uses the ordinary setter, which calls
  // Disconnect; SetConnected ignores that while the form is being read.
  filer.DefineProperty(
      "EncryptedPassword",
      [this](TReader& reader) { SetPassword(DecodePassword(reader.ReadString())); },
      [this](TWriter& writer) { writer.WriteString(EncodePassword(FPassword)); },
      !FPassword.empty());
}

// ---------------------------------------------------------------------------
// TDATransaction

TDATransaction::TDATransaction(TComponent* AOwner) : TComponent(AOwner) {}

void TDATransaction::AfterConstruction() {
  TComponent::AfterConstruction();
  FMonitorClass = SQLMonitorClass();
}

// A transaction still running is ended by its default close action, errors ignored. The datasets
// and SQL components are told to forget it while the connection list is still filled, and only
// then are the links cut and the provider object released.
TDATransaction::~TDATransaction() {
  Destroying();
  try {
    CloseTransaction(true);
  } catch (...) {
  }
  if (DAClientHooks().ForgetTransaction)
    for (int i = 0; i < FConnections.Count(); ++i)
      DAClientHooks().ForgetTransaction(this, FConnections[i]);
  while (FConnections.Count() > 0) RemoveConnection(FConnections[FConnections.Count() - 1]);
  const bool shared = FShareTransaction;
  FreeITransaction();
  // A sharing transaction is not reported to the monitor as destroyed.
  if (!shared) MonitorClassOf(FMonitorClass).ObjectDestroyed(this);
}

void TDATransaction::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

void TDATransaction::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDefaultConnection) SetDefaultConnection(nullptr);
}

TCRTransactionClass TDATransaction::GetITransactionClass() {
  if (FTransactionType == ttMTS) return &TMTSTransaction::StaticClass();
  VEX_ASSERT_MSG(false, SMustBeOverrided);
  return &TCRTransaction::StaticClass();
}

void TDATransaction::FreeITransaction() {
  if (!FITransaction) return;
  TCRTransaction* old = FITransaction;
  // The field is cleared before the delete so that nothing reached from the provider object's
  // destructor finds the dying object through this component. A shared object belongs to the
  // connection and is merely forgotten.
  FITransaction = nullptr;
  if (!FShareTransaction) delete old;
}

// Takes ownership of the new object unless the transaction is shared. Isolation level and
// read-only flag are sent here because they may have been set before any provider object existed.
void TDATransaction::SetITransaction(TCRTransaction* value) {
  if (FITransaction && FITransaction != value) FreeITransaction();
  FITransaction = value;
  if (!value) return;
  value->SetProp(prIsolationLevel, Variant(static_cast<uint8_t>(FIsolationLevel)));
  value->SetProp(prTransactionReadOnly, Variant(FReadOnly));
  value->SetOnError([this](Exception& E, bool& Fail) { DoError(E, Fail); });
  value->SetComponent(this);
}

// Makes sure there is a provider transaction of exactly the wanted class; a descendant class does
// not count as a match. In the shared case the default connection must already have its provider
// object, which DoConnect sees to by creating it first.
void TDATransaction::CheckITransaction() {
  TCRTransactionClass transactionClass = GetITransactionClass();
  if (FITransaction && FITransaction->IsExactly(transactionClass)) return;
  FreeITransaction();
  if (FShareTransaction) {
    VEX_ASSERT(FDefaultConnection != nullptr);
    VEX_ASSERT(FDefaultConnection->IConnection() != nullptr);
    SetITransaction(FDefaultConnection->IConnection()->GetInternalTransaction());
  } else {
    SetITransaction(transactionClass->Create().release());
  }
}

bool TDATransaction::DetectInTransaction(bool canActivate) {
  return FITransaction && FITransaction->DetectInTransaction(canActivate);
}

void TDATransaction::CheckActive() {
  if (!Active()) throw Exception(STransactionInactive);
}

void TDATransaction::CheckInactive() {
  if (Active()) throw Exception(STransactionActive);
}

TCustomDAConnection* TDATransaction::UsedConnection() const {
  if (FDefaultConnection) return FDefaultConnection;
  return FConnections.Count() > 0 ? FConnections[0] : nullptr;
}

void TDATransaction::SetIsolationLevel(TCRIsolationLevel value) {
  // The level is fixed for the length of a transaction, so changing it in an active one raises an
  // error. SetReadOnly and SetTransactionType keep the same rule.
  CheckInactive();
  FIsolationLevel = value;
  if (FITransaction) FITransaction->SetProp(prIsolationLevel, Variant(static_cast<uint8_t>(value)));
}

void TDATransaction::SetReadOnly(bool value) {
  CheckInactive();
  FReadOnly = value;
  if (FITransaction) FITransaction->SetProp(prTransactionReadOnly, Variant(value));
}

void TDATransaction::SetTransactionType(TTransactionType value) {
  CheckInactive();
  if (value == FTransactionType) return;
  FTransactionType = value;
  // The provider object's class depends on the type, so the old object is dropped and the next
  // CheckITransaction creates a fitting one.
  FreeITransaction();
}

// The old default leaves the transaction's connections altogether and the new one joins them. The
// free notification lets Notification clear the pointer if the connection is destroyed first.
void TDATransaction::SetDefaultConnection(TCustomDAConnection* value) {
  if (value == FDefaultConnection) return;
  if (FDefaultConnection) {
    FDefaultConnection->RemoveFreeNotification(this);
    RemoveConnection(FDefaultConnection);
  }
  FDefaultConnection = value;
  if (value) {
    value->FreeNotification(this);
    AddConnection(value);
  }
}

void TDATransaction::AddConnection(TCustomDAConnection* connection) {
  // A ttMTS transaction can take in another connection while it runs. Other types are closed first
  // by the default close action; if that fails the error goes out and the connection is not added.
  if (Active()) {
    if (FTransactionType == ttMTS) {
      if (connection->IConnection()) FITransaction->AddConnection(connection->IConnection());
    } else {
      CloseTransaction(false);
    }
  }
  if (FConnections.IndexOf(connection) < 0) FConnections.Add(connection);
  if (connection->FTransactions.IndexOf(this) < 0) connection->AddTransaction(this);
}

void TDATransaction::RemoveConnection(TCustomDAConnection* connection) {
  if (FTransactionType != ttMTS && Active()) CloseTransaction(false);
  if (connection == FDefaultConnection) {
    FDefaultConnection = nullptr;
    connection->RemoveFreeNotification(this);
  }
  if (!FShareTransaction && FITransaction && connection->IConnection())
    FITransaction->RemoveConnection(connection->IConnection());
  FConnections.Remove(connection);
  // The connection is struck from the counted ones so that ReleaseCountedConnects does not later
  // reach for one that has left the transaction.
  std::erase(FCountedConnects, connection);
  if (connection->FTransactions.IndexOf(this) >= 0) connection->RemoveTransaction(this);
}

// With checkOnly each connection must already be open; nothing is connected and FPrepared stays
// false. Otherwise connections in disconnected mode are opened and their uses recorded, while the
// rest must be open. All are tested before any use is taken, so a closed one leaves nothing to
// undo.
void TDATransaction::PrepareTransaction(bool checkOnly) {
  for (int i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* c = FConnections[i];
    if ((checkOnly || !c->Options().DisconnectedMode()) && !c->GetConnected())
      throw Exception(SConnectionInTransactionNotActive);
  }
  if (!checkOnly) {
    // Marks where this call's entries begin. If the third of three connections fails, the two uses
    // recorded after this mark are given back, while entries from an earlier prepare stay.
    const size_t before = FCountedConnects.size();
    for (int i = 0; i < FConnections.Count(); ++i) {
      TCustomDAConnection* c = FConnections[i];
      if (!c->Options().DisconnectedMode()) continue;
      try {
        c->InternalConnect();
      } catch (...) {
        // The uses taken here so far go back, and the failing connection's
        // when its connect raised after connecting (it then keeps its use).
        std::vector<TCustomDAConnection*> taken(FCountedConnects.begin() + before,
                                                FCountedConnects.end());
        FCountedConnects.resize(before);
        for (TCustomDAConnection* done : taken)
          if (done->GetConnected()) done->InternalDisconnect();
        if (c->GetConnected()) c->InternalDisconnect();
        throw;
      }
      FCountedConnects.push_back(c);
    }
  }
  CheckITransaction();
  // Stays true only if all the connections are in disconnected mode; a single other one makes it
  // false, and ReleaseTransaction then does not close the transaction with its last user.
  FDisconnectedMode = true;
  for (int i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* c = FConnections[i];
    if (c->IConnection()) FITransaction->AddConnection(c->IConnection());
    FDisconnectedMode = FDisconnectedMode && c->Options().DisconnectedMode();
  }
  FPrepared = !checkOnly;
}

// Returns the component to its idle state after the provider transaction has ended. The flag is
// cleared first, so a nested call, possible when a connection closes below, returns at once.
void TDATransaction::UnPrepareTransaction() {
  if (!FPrepared) return;
  FPrepared = false;
  FTrStartCount = 0;
  FExplicitlyStarted = false;
  FUnCommitedStatementCount = 0;
  for (int i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* c = FConnections[i];
    if (!c->IsMultipleTransactionsSupported()) c->RestoreAutoCommit();
  }
  ReleaseCountedConnects();
}

// Outside disconnected mode the transaction never connected a connection, so
// it gives nothing back there: the uses of the connection's other users stay
// (ConnectionCountTest pins it).
void TDATransaction::ReleaseCountedConnects() {
  std::vector<TCustomDAConnection*> held;
  // The list is emptied before any use goes back, because InternalDisconnect may close the
  // connection and lead here again; each use is thus returned once.
  held.swap(FCountedConnects);
  for (TCustomDAConnection* c : held) c->InternalDisconnect();
}

void TDATransaction::StartTransaction() {
  CheckInactive();
  for (int i = 0; i < FConnections.Count(); ++i) {
    TCustomDAConnection* c = FConnections[i];
    if (!c->IsMultipleTransactionsSupported() && c->DetectInTransaction(false))
      throw Exception(SMultipleTransactionsNotSupported);
  }
  PrepareTransaction(false);
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).TRStart(this, monitorID, true);
  // Only a transaction over a single connection can recover from a loss during its start; with
  // several, the failover exception goes on to the caller.
  TCustomDAConnection* single = FConnections.Count() == 1 ? FConnections[0] : nullptr;
  if (single) single->PushOperation(clTransStart, single->IsFailOverAllowed());
  NotifyBusyBegin();
  auto finish = [&] {
    NotifyBusyEnd();
    if (single) single->PopOperation();
    // If the start failed, the uses taken by PrepareTransaction go back here; after a successful
    // start they are held until the transaction ends.
    if (!Active()) ReleaseCountedConnects();
  };
  try {
    for (;;) {
      try {
        FITransaction->StartTransaction();
        break;
      } catch (const EFailOver& e) {
        if (e.ConnLostCause() != clTransStart || !single) throw;
        // The connection has been re-established by now, but its transactions were ended by
        // PrepareFailOver. They are restored and this one is prepared anew before the start is
        // tried again.
        single->RestoreAfterFailOver();
        PrepareTransaction(false);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  // Where one transaction at a time is supported, auto-commit on the connection would end this one
  // after a statement. UnPrepareTransaction turns it back on if the user had it on.
  for (int i = 0; i < FConnections.Count(); ++i)
    if (!FConnections[i]->IsMultipleTransactionsSupported()) FConnections[i]->AutoCommitOff();
  FTrStartCount = 1;
  FExplicitlyStarted = true;
  MonitorClassOf(SQLMonitorClass()).TRStart(this, monitorID, false);
  if (FOnStart) FOnStart(this);
}

// Shared course of Commit and Rollback: datasets are closed, the provider ends the transaction,
// the state is reset and the event raised. A call without a prepared transaction prepares one
// first, so that the provider object exists.
void TDATransaction::EndTransaction(bool commit) {
  if (!FPrepared) PrepareTransaction(false);
  uint32_t monitorID = 0;
  const TDASQLMonitorMetaclass& monitor = MonitorClassOf(SQLMonitorClass());
  commit ? monitor.TRCommit(this, monitorID, true) : monitor.TRRollback(this, monitorID, true);
  NotifyBusyBegin();
  try {
    if (DAClientHooks().CloseDataSets)
      for (int i = 0; i < FConnections.Count(); ++i)
        if (FConnections[i]->IsMultipleTransactionsSupported())
          DAClientHooks().CloseDataSets(this, FConnections[i]);
    if (commit)
      FITransaction->Commit();
    else
      FITransaction->Rollback();
    commit ? monitor.TRCommit(this, monitorID, false) : monitor.TRRollback(this, monitorID, false);
  } catch (...) {
    // If the provider is still in the transaction after the failure, the state is kept and the
    // caller can try again or roll back. Otherwise the counters and the connections' uses are
    // released.
    if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
    NotifyBusyEnd();
    throw;
  }
  if (!FITransaction || !FITransaction->GetInTransaction()) UnPrepareTransaction();
  NotifyBusyEnd();
  const TNotifyEvent& event = commit ? FOnCommit : FOnRollback;
  if (event) event(this);
}

void TDATransaction::Commit() { EndTransaction(true); }

void TDATransaction::Rollback() { EndTransaction(false); }

// Makes the work permanent while the transaction stays active: the start count and the
// connections' uses are kept, and only the number of uncommitted statements returns to 0.
// RollbackRetaining does the same for undoing.
void TDATransaction::CommitRetaining() {
  CheckActive();
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).TRCommitRetaining(this, monitorID, true);
  FITransaction->CommitRetaining();
  MonitorClassOf(SQLMonitorClass()).TRCommitRetaining(this, monitorID, false);
  FUnCommitedStatementCount = 0;
  if (FOnCommitRetaining) FOnCommitRetaining(this);
}

void TDATransaction::RollbackRetaining() {
  CheckActive();
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).TRRollbackRetaining(this, monitorID, true);
  FITransaction->RollbackRetaining();
  MonitorClassOf(SQLMonitorClass()).TRRollbackRetaining(this, monitorID, false);
  FUnCommitedStatementCount = 0;
  if (FOnRollbackRetaining) FOnRollbackRetaining(this);
}

void TDATransaction::Savepoint(const std::string& name) {
  // This checks that the connections are open and attaches them to the provider transaction; it
  // neither connects nor starts anything. The other savepoint calls prepare in the same way.
  if (!FPrepared) PrepareTransaction(true);
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).TRSavepoint(this, name, monitorID, true);
  FITransaction->Savepoint(name);
  MonitorClassOf(SQLMonitorClass()).TRSavepoint(this, name, monitorID, false);
}

void TDATransaction::ReleaseSavepoint(const std::string& name) {
  if (!FPrepared) PrepareTransaction(true);
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).TRReleaseSavepoint(this, name, monitorID, true);
  FITransaction->ReleaseSavepoint(name);
  MonitorClassOf(SQLMonitorClass()).TRReleaseSavepoint(this, name, monitorID, false);
}

void TDATransaction::RollbackToSavepoint(const std::string& name) {
  if (!FPrepared) PrepareTransaction(true);
  uint32_t monitorID = 0;
  MonitorClassOf(SQLMonitorClass()).TRRollbackToSavepoint(this, name, monitorID, true);
  FITransaction->RollbackToSavepoint(name);
  MonitorClassOf(SQLMonitorClass()).TRRollbackToSavepoint(this, name, monitorID, false);
}

// Ends an active transaction by the default close action and does nothing to an inactive one. With
// force errors are swallowed, and after a database error the provider object is reset so that it
// does not stay marked as active.
void TDATransaction::CloseTransaction(bool force) {
  if (!Active()) return;
  try {
    if (FDefaultCloseAction == taCommit)
      Commit();
    else
      Rollback();
  } catch (const EDAError& e) {
    if (ComponentState().Contains(csDestroying) && e.IsFatalError()) return;
    if (!force) throw;
    if (FITransaction) FITransaction->Reset();
  } catch (...) {
    if (!force) throw;
  }
}

// Takes one use of the transaction, starting it if need be. The first call goes from 0 to 1 and
// clears the explicit mark; a second makes 2. After the user's own StartTransaction the count is
// already 1, so the call makes 2 and the mark stays.
void TDATransaction::GainTransaction() {
  const int old = FTrStartCount;
  if (old == 0 && !Active()) {
    StartTransaction();
    FExplicitlyStarted = false;
  }
  FTrStartCount = old + 1;
}

void TDATransaction::AutoCommitTransaction(bool needCommit) {
  // In a transaction the user started, or when no commit is wanted, the statement is only counted
  // as uncommitted. ReleaseTransaction looks at that number before it closes anything.
  if (!needCommit || (FExplicitlyStarted && !CanAutoCommitExplicit())) {
    ++FUnCommitedStatementCount;
    return;
  }
  // A single user lets the commit end the transaction. With two or more, CommitRetaining saves the
  // work and keeps the transaction open for the others. At 0 nothing happens.
  if (FTrStartCount == 1)
    Commit();
  else if (FTrStartCount >= 2)
    CommitRetaining();
}

// Gives back a use taken by GainTransaction. The last one closes the transaction only in
// disconnected mode, and only without uncommitted statements. With some left, the count drops to 0
// but the transaction stays open; the next GainTransaction then counts from 0 without starting it
// again.
void TDATransaction::ReleaseTransaction() {
  if (FTrStartCount > 1) {
    --FTrStartCount;
  } else if (FTrStartCount == 1 && FDisconnectedMode) {
    if (FUnCommitedStatementCount > 0)
      FTrStartCount = 0;
    else
      CloseTransaction(false);
  }
}

void TDATransaction::PrepareFailOver() {
  if (Active()) {
    // The start count is saved for RestoreAfterFailOver; 0 means there is nothing to restore,
    // either because the provider cannot or because the transaction was not active.
    FFailOverSatus = FITransaction->CanRestoreAfterFailover() ? FTrStartCount : 0;
    if (DAClientHooks().PrepareFailOver)
      for (int i = 0; i < FConnections.Count(); ++i) {
        try {
          DAClientHooks().PrepareFailOver(this, FConnections[i]);
        } catch (...) {
        }
      }
    try {
      if (FDefaultCloseAction == taCommit)
        FITransaction->Commit();
      else
        FITransaction->Rollback();
    } catch (...) {
      // The link may be gone, so ending the transaction can fail; the reset then clears the
      // provider's state without the server.
      FITransaction->Reset();
    }
    if (FTrStartCount == 1)
      for (int i = 0; i < FConnections.Count(); ++i) FConnections[i]->InternalDisconnect();
  } else {
    FFailOverSatus = 0;
  }
  FTrStartCount = 0;
  FUnCommitedStatementCount = 0;
  FExplicitlyStarted = false;
  UnPrepareTransaction();
}

void TDATransaction::RestoreAfterFailOver() {
  if (FFailOverSatus <= 0) return;
  // The provider transaction is started directly and not through StartTransaction, so OnStart is
  // not raised again. The saved count is put back, and the users that held the transaction before
  // the loss can still release it.
  if (!Active()) FITransaction->StartTransaction();
  FTrStartCount = FFailOverSatus;
}

void TDATransaction::DoError(Exception& E, bool& Fail) {
  auto* daError = dynamic_cast<EDAError*>(&E);
  if (daError) MonitorClassOf(SQLMonitorClass()).DBError(*daError);
  if (FOnError && daError) FOnError(this, *daError, Fail);
  // A fatal error ends the transaction. Closing it can fail again and lead back here, which
  // FInProcessError stops; errors from the closing are dropped because the first one is already on
  // its way to the caller.
  if (!FInProcessError && daError && daError->IsFatalError()) {
    FInProcessError = true;
    try {
      CloseTransaction(true);
    } catch (...) {
    }
    FInProcessError = false;
  }
}

}  // namespace vex
