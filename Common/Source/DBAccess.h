// DBAccess: the provider-neutral data-access components and the error
// protocol of the library.
//
//   EDAError             base of every data-access error that carries a
//                        provider error code (the engine, ODBC and front-end
//                        errors derive from it). Component() names the
//                        component whose operation failed; the layer that
//                        raises sets it. IsFatalError answers whether the
//                        connection to the database is lost.
//   TCustomDAConnection  the connection component: owns its provider
//                        connection object (kept across disconnects), its
//                        options, map rules, connection-string builder and
//                        an internal default transaction; counts the users
//                        of the connection; runs local failover (DoError).
//   TDATransaction       one transaction over one or more connections; owns
//                        its provider transaction unless it shares the
//                        default connection's internal one.
//   TDAConnectionMapRules, TDAFieldTypeMap  the connection's map rules and
//                        the field type map whose table they read.
//
// Classes of the layers above (SQL component, datasets, metadata, tools)
// are reached through DAClassSlots and DAClientHooks, which their units fill
// at start-up; until then no object matches and the hooks do nothing.
//
// Components are used on one thread at a time; a connection's critical
// section guards its client list and its disconnect notification.
// Construction is two-step: the factories run in AfterConstruction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRConnectionPool.h"
#include "CRConnectionString.h"
#include "Connection.h"
#include "DAMapRules.h"
#include "Exceptions.h"
#include "MemDS.h"
#include "Metaclass.h"
#include "StringLists.h"
#include "SyncObjs.h"
#include "Variants.h"

namespace vex {

class TCustomDAConnection;
class TDATransaction;

// ---------------------------------------------------------------------------
// Errors

class EDAError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
  EDAError(int errorCode, std::string message)
      : EDatabaseError(std::move(message)), FErrorCode(errorCode) {}

  int ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int value) noexcept { FErrorCode = value; }

  // True when the connection is no longer usable (failover may follow).
  virtual bool IsFatalError() const { return false; }
  virtual bool IsKeyViolation() const { return false; }

  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  int FErrorCode = 0;
};

// The system's texts.
inline constexpr const char* SConnectionParameterUnknown = "Connection parameter is unknown";
inline constexpr const char* SCannotConnect = "Cannot connect to database";
inline constexpr const char* SConnectionNotDefined = "Connection is not defined";
inline constexpr const char* SMultipleTransactionsNotSupported =
    "Multiple transactions are not supported by the database";
inline constexpr const char* SConnectionIsClosed = "Connection is not connected";

// ---------------------------------------------------------------------------
// Plug-in points of the layers above

// Classes of the component layer that units above this one define (the SQL
// component, datasets, metadata, tools) and engine classes of theirs that
// take provider options. Those units fill their slot at start-up; an empty
// slot matches no object.
struct TDAClassSlot {
  TClass Class = nullptr;
  // The object's property setter (engine classes only).
  std::function<bool(TObject* Obj, int Prop, const Variant& Value)> SetProp;

  bool Matches(const TObject* obj) const { return Class && obj && obj->InheritsFrom(Class); }
};

struct TDAClassSlots {
  TDAClassSlot CustomDAConnection;
  TDAClassSlot DATransaction;
  TDAClassSlot CustomDASQL;
  TDAClassSlot CustomDADataSet;
  TDAClassSlot DAMetaData;
  TDAClassSlot DAScript;
  TDAClassSlot DALoader;
  TDAClassSlot DADump;
  TDAClassSlot DAAlerter;
  TDAClassSlot CRServerEnumerator;
  TDAClassSlot DAScriptProcessor;
  TDAClassSlot DADumpProcessor;
  TDAClassSlot DADataSetService;
};
TDAClassSlots& DAClassSlots();

// Whether a dataset client lets a lost connection be re-established.
enum class TDataSetReconnect { Allows, Forbids };

// What the connection and the transaction ask of their SQL-component,
// dataset and metadata clients. The units of those components install them;
// unset hooks do nothing (there are no such clients before).
struct TDAClientHooks {
  // A client is told to use no connection (the connection is going).
  std::function<void(TComponent* Client)> DetachFromConnection;
  // A client with a provider object gets the new provider connection.
  std::function<void(TComponent* Client, TCRConnection* Value)> SetIConnection;
  // DoError: may a dataset client let the reconnect happen for this cause?
  std::function<TDataSetReconnect(TComponent* DataSet, TConnLostCause Cause,
                                  TComponent* FailedComponent)>
      DataSetReconnect;
  // DoError: an SQL client that is prepared and not executing.
  std::function<bool(TComponent* SQL)> SQLPreparedAndIdle;
  // DetectConnLostCause: a dataset that is not a query (its execute counts).
  std::function<bool(TComponent* DataSet)> DataSetIsNotQuery;
  // Transaction: the clients of the connection whose used transaction is T
  // close (commit and rollback), or drop their provider objects (failover).
  std::function<void(TDATransaction* T, TCustomDAConnection* Connection)> CloseDataSets;
  std::function<void(TDATransaction* T, TCustomDAConnection* Connection)> PrepareFailOver;
  // Transaction destruction: the clients using T forget it.
  std::function<void(TDATransaction* T, TCustomDAConnection* Connection)> ForgetTransaction;
};
TDAClientHooks& DAClientHooks();

using TCRConnectionParametersClass = const TMetaclassOf<TCRConnectionParameters>*;

// ---------------------------------------------------------------------------
// Failover

enum TRetryMode : uint8_t { rmRaise, rmReconnect, rmReconnectExecute };

struct TFailOverOperation {
  TConnLostCause Operation = clUnknown;
  bool AllowFailOver = false;
};
using TOperationsStack = std::vector<TFailOverOperation>;

using TDAConnectionErrorEvent = std::function<void(TObject* Sender, EDAError& E, bool& Fail)>;
using TDAConnectionLoginEvent =
    std::function<void(TCustomDAConnection* Connection, TStrings& LoginParams)>;
using TConnectionLostEvent = std::function<void(
    TObject* Sender, TComponent* Component, TConnLostCause ConnLostCause, TRetryMode& RetryMode)>;
using TDATransactionErrorEvent = std::function<void(TObject* Sender, EDAError& E, bool& Fail)>;

// ---------------------------------------------------------------------------
// Options

class TDAConnectionOptions : public TPersistent {
  VEX_CLASS(TDAConnectionOptions, TPersistent)

 public:
  explicit TDAConnectionOptions(TCustomDAConnection* owner) : FOwner(owner) {}

  bool KeepDesignConnected() const { return FKeepDesignConnected; }
  void SetKeepDesignConnected(bool value) { FKeepDesignConnected = value; }
  bool DisconnectedMode() const { return FDisconnectedMode; }
  // A change disconnects the owner and reaches its provider connection.
  void SetDisconnectedMode(bool value);
  bool LocalFailover() const { return FLocalFailover; }
  void SetLocalFailover(bool value) { FLocalFailover = value; }
  uint8_t DefaultSortType() const { return FDefaultSortType; }
  void SetDefaultSortType(uint8_t value);
  bool EnableBCD() const { return FEnableBCD; }
  void SetEnableBCD(bool value);
  bool EnableFMTBCD() const { return FEnableFMTBCD; }
  void SetEnableFMTBCD(bool value);
  bool AllowImplicitConnect() const { return FAllowImplicitConnect; }
  void SetAllowImplicitConnect(bool value) { FAllowImplicitConnect = value; }
  TCustomDAConnection* Owner() const { return FOwner; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* dest) const override;

  bool FKeepDesignConnected = true;
  bool FDisconnectedMode = false;
  bool FLocalFailover = false;
  uint8_t FDefaultSortType = 0;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FAllowImplicitConnect = true;
  TCustomDAConnection* FOwner;
};

class TPoolingOptions : public TPersistent {
  VEX_CLASS(TPoolingOptions, TPersistent)

 public:
  explicit TPoolingOptions(TCustomDAConnection* owner) : FOwner(owner) {}

  int MaxPoolSize() const { return FMaxPoolSize; }
  void SetMaxPoolSize(int value) { FMaxPoolSize = value; }
  int MinPoolSize() const { return FMinPoolSize; }
  void SetMinPoolSize(int value) { FMinPoolSize = value; }
  int ConnectionLifetime() const { return FConnectionLifetime; }
  void SetConnectionLifetime(int value) { FConnectionLifetime = value; }
  bool Validate() const { return FValidate; }
  void SetValidate(bool value) { FValidate = value; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  TCustomDAConnection* FOwner;
  int FMaxPoolSize = 100;
  int FMinPoolSize = 0;
  int FConnectionLifetime = 0;
  bool FValidate = false;
};

// ---------------------------------------------------------------------------
// Map rules of the connection

// The field type map of the components: TFieldTypeMap's mappings and the
// table of field types a rule may name (the process-wide one).
class TDAFieldTypeMapMetaclass : public TFieldTypeMapMetaclass {
 public:
  using TFieldTypeMapMetaclass::TFieldTypeMapMetaclass;
  virtual const TFieldTypeInfos& GetFieldTypeInfos() const { return DAFieldTypeInfos(); }
};

class TDAFieldTypeMap : public TFieldTypeMap {
 public:
  using TMetaclassType = TDAFieldTypeMapMetaclass;
  VEX_CLASS(TDAFieldTypeMap, TFieldTypeMap)
};
using TDAFieldTypeMapClass = const TDAFieldTypeMapMetaclass*;

class TDAConnectionMapRules : public TDAMapRules {
  VEX_CLASS(TDAConnectionMapRules, TDAMapRules)

 public:
  explicit TDAConnectionMapRules(TCustomDAConnection* connection) : FConnection(connection) {}

  // Through the connection's field type map class (sub type 0).
  Word GetDataType(TFieldType fieldType) const override;
  const TFieldTypeInfos& GetFieldTypeInfos() const override;
  // The field type check, then the database type registry's check.
  std::unique_ptr<EDataTypeMappingError> CheckRule(const std::string& fieldName, Word dbType,
                                                   int dbLengthMin, int dbLengthMax, int dbScaleMin,
                                                   int dbScaleMax, TFieldType fieldType,
                                                   int fieldLength, int fieldScale) const override;
  TCustomDAConnection* Connection() const { return FConnection; }

 protected:
  // Disconnects the connection: new rules take effect at the next connect.
  void RulesChanged() override;

 private:
  TCustomDAConnection* FConnection;
};

// ---------------------------------------------------------------------------
// Connect dialog: the dialog component (built with the dialog itself) runs
// the login and the connect of its connection.
class TCustomConnectDialog : public TComponent {
  VEX_CLASS(TCustomConnectDialog, TComponent)

 public:
  using TComponent::TComponent;
  TCustomDAConnection* Connection() const { return FConnection; }
  virtual void SetConnection(TCustomDAConnection* value) { FConnection = value; }
  // False when the user cancelled.
  virtual bool Execute() = 0;

 protected:
  TCustomDAConnection* FConnection = nullptr;
};

// ---------------------------------------------------------------------------
// Lists

template <class T>
class TDAComponentList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  T* Items(int index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)] : nullptr;
  }
  T* operator[](int index) const { return Items(index); }
  int IndexOf(const T* item) const {
    for (int i = 0; i < Count(); ++i)
      if (FItems[static_cast<size_t>(i)] == item) return i;
    return -1;
  }
  void Add(T* item) { FItems.push_back(item); }
  void Remove(const T* item) {
    const int i = IndexOf(item);
    if (i >= 0) FItems.erase(FItems.begin() + i);
  }

 private:
  std::vector<T*> FItems;
};

class TDAConnections : public TDAComponentList<TCustomDAConnection> {};
class TDATransactions : public TDAComponentList<TDATransaction> {};

// ---------------------------------------------------------------------------
// TCustomDAConnection

class TCustomDAConnection : public TCustomConnection {
  VEX_CLASS(TCustomDAConnection, TCustomConnection)

 public:
  explicit TCustomDAConnection(TComponent* AOwner);
  ~TCustomDAConnection() override;

  // Transaction, options, pooling options, map rules, connection-string
  // builder and the critical section, through the factories.
  void AfterConstruction() override;

  void Connect() { SetConnected(true); }
  void Connect(const std::string& connectString);
  void Disconnect() { SetConnected(false); }
  void PerformConnect(bool retry = false);
  void Ping();
  void RemoveFromPool();

  void SetConnected(bool Value) override;
  void Loaded() override;
  void RegisterClient(TObject* Client, TConnectChangeEvent Event = nullptr) override;
  void UnRegisterClient(TObject* Client) override;

  // Counted connects of the components that work through the connection.
  virtual void InternalConnect();
  virtual void InternalDisconnect();

  // ---- Properties ----
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& value);
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value);
  std::string Server() const { return GetServer(); }
  void SetServerName(const std::string& value) { SetServer(value); }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool value);
  bool ConvertEOL() const { return FConvertEOL; }
  void SetConvertEOL(bool value);
  bool Pooling() const { return FPooling; }
  void SetPooling(bool value);
  bool Debug() const { return FDebug; }
  void SetDebug(bool value) { FDebug = value; }
  TDAConnectionOptions& Options() const { return *FOptions; }
  void SetOptions(const TDAConnectionOptions& value) { FOptions->Assign(&value); }
  TPoolingOptions& PoolingOptions() const { return *FPoolingOptions; }
  void SetPoolingOptions(const TPoolingOptions& value) { FPoolingOptions->Assign(&value); }
  TDAMapRules& DataTypeMap() const { return *FDataTypeMap; }
  void SetDataTypeMap(const TDAMapRules& value) { FDataTypeMap->Assign(&value); }
  // The external I/O handler (not owned): the connection is its client.
  TCRIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* value);
  TCustomConnectDialog* ConnectDialog() const { return FConnectDialog; }
  void SetConnectDialog(TCustomConnectDialog* value);
  std::string ConnectString() const;
  void SetConnectString(const std::string& value);
  TConnectionStringBuilder* ConnectionStringBuilder() const {
    return FConnectionStringBuilder.get();
  }

  const TDAConnectionErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TDAConnectionErrorEvent value) { FOnError = std::move(value); }
  const TDAConnectionLoginEvent& OnLogin() const { return FOnLogin; }
  void SetOnLogin(TDAConnectionLoginEvent value) { FOnLogin = std::move(value); }
  const TConnectionLostEvent& OnConnectionLost() const { return FOnConnectionLost; }
  void SetOnConnectionLost(TConnectionLostEvent value) { FOnConnectionLost = std::move(value); }

  // ---- Transactions ----
  // The user's default transaction, else the internal one.
  TDATransaction* DefaultTransaction() const;
  virtual void SetDefaultTransaction(TDATransaction* value);
  TDATransaction* InternalDefTransaction() const { return FInternalDefTransaction.get(); }
  TDATransaction* Transactions(int index) const { return FTransactions[index]; }
  int TransactionCount() const { return FTransactions.Count(); }
  bool InTransaction() { return GetInTransaction(); }
  virtual void AddTransaction(TDATransaction* transaction);
  virtual void RemoveTransaction(TDATransaction* transaction);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual bool DetectInTransaction(bool canBeInternal = false);
  virtual bool GetInTransaction() { return DetectInTransaction(false); }
  // The transaction a statement runs in (see DBAccess.cpp).
  virtual TDATransaction* UsedTransaction();
  virtual bool IsMultipleTransactionsSupported() { return false; }
  virtual bool ApplyUpdatesInTransaction() { return IsMultipleTransactionsSupported(); }

  // ---- Provider objects ----
  TCRConnection* IConnection() const { return FIConnection; }
  // Makes the provider connection object when there is none.
  virtual void CreateIConnection();
  void FreeIConnection();
  virtual TCRConnectionClass GetIConnectionClass();
  virtual TCRCommandClass GetICommandClass();
  virtual TCRRecordSetClass GetIRecordSetClass();
  virtual TCRMetaDataClass GetIMetaDataClass();
  virtual TCRTransactionClass GetITransactionClass();
  virtual TCRConnectionParametersClass GetConnectionParametersClass();
  virtual TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass();
  virtual TDAFieldTypeMapClass GetFieldTypeMapClass() { return &TDAFieldTypeMap::StaticClass(); }
  virtual TSQLMonitorClass SQLMonitorClass() { return DefaultSQLMonitorClass(); }
  // The dialog class that runs the login (nil: no dialog).
  virtual TClass ConnectDialogClass() { return &TCustomConnectDialog::StaticClass(); }
  virtual std::string DefaultTableSchema() { return std::string(); }
  void AutoCommitOff();
  void RestoreAutoCommit();

  // ---- Failover and errors ----
  void PushOperation(TConnLostCause operation, bool allowFailOver);
  TConnLostCause PopOperation();
  virtual TConnLostCause DetectConnLostCause(TComponent* component);
  virtual bool IsFailOverAllowed();
  virtual void PrepareFailOver();
  virtual void RestoreAfterFailOver();
  // The provider connection's error handler.
  virtual void DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                       int ReconnectAttempt, TConnLostCause& ConnLostCause);
  int ConnectCount() const { return FConnectCount; }
  int OperationsStackLen() const { return static_cast<int>(FOperationsStack.size()); }

  // ---- Connection-string parameters (codes of the builder) ----
  virtual Variant GetConnectionStringParam(int code);
  virtual void SetConnectionStringParam(int code, const Variant& value);

  // Password encoding of the stream and of option lines: the UTF-16 bytes
  // (low byte first), each inverted, as upper-case hexadecimal.
  static std::string EncodePassword(const std::string& password);
  // Raises EReadError for text that is not such an encoding.
  static std::string DecodePassword(const std::string& text);

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& filer) override;
  // The owned sub-objects, for the published property table.
  TDAMapRules* DataTypeMapPtr() const { return FDataTypeMap.get(); }
  TDAConnectionOptions* OptionsPtr() const { return FOptions.get(); }
  TPoolingOptions* PoolingOptionsPtr() const { return FPoolingOptions.get(); }

  // The SQL-component clients (objects of the SQL component's class).
  const std::vector<TComponent*>& SQLs() const { return FSQLs; }

 protected:
  friend class TDATransaction;
  friend class TDAConnectionOptions;

  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  virtual void DetachComponents();
  virtual void FillConnectionParameters(TCRConnectionParameters& parameters);
  virtual void FillConnectionProps(TCRConnection& connection);
  virtual void SetConnectionOptions(TCRConnection& connection);
  virtual void SetIConnection(TCRConnection* value);
  // The new provider connection object, pooled or made.
  TCRConnection* CreateIConnectionObject();
  virtual void DisconnectTransaction();
  void DetachTransactions();
  virtual std::string GetServer() const { return FServer; }
  virtual void SetServer(const std::string& value);
  virtual bool NeedLoginPrompt();
  virtual void GetLoginParams(TStrings& params);
  virtual void SetLoginParams(const TStrings& params);
  virtual std::unique_ptr<TDAConnectionOptions> CreateOptions();
  virtual std::unique_ptr<TPoolingOptions> CreatePoolingOptions();
  virtual std::unique_ptr<TDAMapRules> CreateDataTypeMap();
  virtual std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder();
  virtual std::unique_ptr<TDATransaction> CreateTransaction();

  bool FInProcessDisconnecting = false;
  TDATransactions FTransactions;
  std::string FUsername;
  bool FAutoCommit = true;
  bool FInProcessError = false;
  TCustomConnectDialog* FConnectDialog = nullptr;
  bool FDebug = false;
  TDAConnectionErrorEvent FOnError;
  TDAConnectionLoginEvent FOnLogin;
  bool FConvertEOL = false;
  std::unique_ptr<TDAConnectionOptions> FOptions;
  std::unique_ptr<TPoolingOptions> FPoolingOptions;
  bool FPooling = false;
  TConnectionLostEvent FOnConnectionLost;
  std::unique_ptr<TCriticalSection> hRegisterClient;
  std::unique_ptr<TDAMapRules> FDataTypeMap;
  TDATransaction* FDefaultTransaction = nullptr;
  std::unique_ptr<TDATransaction> FInternalDefTransaction;
  int FConnectCount = 0;
  std::vector<TComponent*> FSQLs;
  TCRConnection* FIConnection = nullptr;  // owned, or lent by its pool
  std::string FServer;
  std::string FPassword;
  bool FShouldShowPrompt = true;
  TOperationsStack FOperationsStack;
  bool FLockLoginPrompt = false;
  TCRIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FConnectionStringBuilder;
};

// ---------------------------------------------------------------------------
// TDATransaction

enum TTransactionType : uint8_t { ttNative, ttMTS };
enum TCRTransactionAction : uint8_t { taCommit, taRollback };

class TDATransaction : public TComponent {
  VEX_CLASS(TDATransaction, TComponent)

 public:
  explicit TDATransaction(TComponent* AOwner);
  ~TDATransaction() override;

  bool Active() { return DetectInTransaction(false); }
  TCustomDAConnection* DefaultConnection() const { return FDefaultConnection; }
  void SetDefaultConnection(TCustomDAConnection* value);
  TCRTransactionAction DefaultCloseAction() const { return FDefaultCloseAction; }
  void SetDefaultCloseAction(TCRTransactionAction value) { FDefaultCloseAction = value; }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  void SetIsolationLevel(TCRIsolationLevel value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  TTransactionType TransactionType() const { return FTransactionType; }
  void SetTransactionType(TTransactionType value);
  bool ShareTransaction() const { return FShareTransaction; }
  void SetShareTransaction(bool value) { FShareTransaction = value; }
  TCRTransaction* ITransaction() const { return FITransaction; }
  int TrStartCount() const { return FTrStartCount; }
  int UnCommitedStatementCount() const { return FUnCommitedStatementCount; }
  bool Prepared() const { return FPrepared; }
  bool ExplicitlyStarted() const { return FExplicitlyStarted; }

  TCustomDAConnection* Connections(int index) const { return FConnections[index]; }
  int ConnectionsCount() const { return FConnections.Count(); }

  const TDATransactionErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TDATransactionErrorEvent value) { FOnError = std::move(value); }
  const TNotifyEvent& OnStart() const { return FOnStart; }
  void SetOnStart(TNotifyEvent value) { FOnStart = std::move(value); }
  const TNotifyEvent& OnCommit() const { return FOnCommit; }
  void SetOnCommit(TNotifyEvent value) { FOnCommit = std::move(value); }
  const TNotifyEvent& OnRollback() const { return FOnRollback; }
  void SetOnRollback(TNotifyEvent value) { FOnRollback = std::move(value); }
  const TNotifyEvent& OnCommitRetaining() const { return FOnCommitRetaining; }
  void SetOnCommitRetaining(TNotifyEvent value) { FOnCommitRetaining = std::move(value); }
  const TNotifyEvent& OnRollbackRetaining() const { return FOnRollbackRetaining; }
  void SetOnRollbackRetaining(TNotifyEvent value) { FOnRollbackRetaining = std::move(value); }

  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  virtual void AddConnection(TCustomDAConnection* connection);
  virtual void RemoveConnection(TCustomDAConnection* connection);

  // Counted use by statements.
  virtual void GainTransaction();
  virtual void AutoCommitTransaction(bool needCommit);
  virtual void ReleaseTransaction();

  virtual bool DetectInTransaction(bool canActivate);
  virtual TCustomDAConnection* UsedConnection() const;
  // Makes sure the provider transaction is of the used class.
  void CheckITransaction();
  void FreeITransaction();
  // Ends an active transaction by the default close action (see DBAccess.cpp).
  virtual void CloseTransaction(bool force = false);

  // Failover, called by the connections.
  void PrepareFailOver();
  void RestoreAfterFailOver();

  void Loaded() override;

 protected:
  friend class TCustomDAConnection;

  virtual TCRTransactionClass GetITransactionClass();
  virtual void SetITransaction(TCRTransaction* value);
  // Raise "Can't perform operation on (in)active transaction".
  virtual void CheckActive();
  virtual void CheckInactive();
  virtual bool CanAutoCommitExplicit() { return true; }
  virtual TSQLMonitorClass SQLMonitorClass() { return DefaultSQLMonitorClass(); }
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void PrepareTransaction(bool checkOnly = false);
  void UnPrepareTransaction();
  void DoError(Exception& E, bool& Fail);
  // The provider transaction's commit or rollback with the notifications.
  void EndTransaction(bool commit);

  bool FDesignCreate = false;
  TCustomDAConnection* FDefaultConnection = nullptr;
  int FTrStartCount = 0;
  int FUnCommitedStatementCount = 0;
  bool FExplicitlyStarted = false;
  bool FDisconnectedMode = false;
  int FFailOverSatus = 0;
  bool FPrepared = false;
  TTransactionType FTransactionType = ttNative;
  TCRTransactionAction FDefaultCloseAction = taRollback;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FInProcessError = false;
  TDATransactionErrorEvent FOnError;
  TCRTransaction* FITransaction = nullptr;  // owned unless shared
  bool FShareTransaction = false;
  TDAConnections FConnections;
  TNotifyEvent FOnStart;
  TNotifyEvent FOnCommit;
  TNotifyEvent FOnRollback;
  TNotifyEvent FOnCommitRetaining;
  TNotifyEvent FOnRollbackRetaining;
};

}  // namespace vex
