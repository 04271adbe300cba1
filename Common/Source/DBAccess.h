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
#include "CRAccess_MetaData.h"
#include "CRAccess_RecordSet.h"
#include "CRConnectionPool.h"
#include "CRConnectionString.h"
#include "CRServerEnumerator.h"
#include "Connection.h"
#include "DAMapRules.h"
#include "DataSet.h"
#include "Exceptions.h"
#include "MemDS.h"
#include "Metaclass.h"
#include "Params.h"
#include "StringLists.h"
#include "SyncObjs.h"
#include "Variants.h"

namespace vex {

class TCustomDAConnection;
class TDATransaction;
class TCustomDASQL;
class TCustomDADataSet;
class TDAMetaData;
class TDAParams;
class TDBAccessUtils;
class TMacros;
class TDASQLMonitorMetaclass;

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
inline constexpr const char* SInvalidParamsArray =
    "Invalid Params array. Valid format: <Name1>,<Value1>[,<Name2>,<Value2>[...]]";
inline constexpr const char* SNotOwnedDataSet = "Cannot update, %s is not owned by %s";
inline constexpr const char* SPoolingNotAllowed = "Operation is not allowed when Pooling is True";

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
  friend class TDBAccessUtils;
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
// Connect dialog settings (DBAccess_ConnectDialog.cpp)
//
// TCustomConnectDialog holds the settings of the login dialog a connection
// may show before connecting: captions, retries, what is remembered in the
// registry store (Registry.h) and the history of servers. The dialog form
// itself comes from a form hook; none is installed in this system, so
// Execute answers False. The dialog owns its three options and its server
// enumerator; its connection is a link cleared by the free notification.

class TCustomConnectDialog;
class TRegistry;

enum TConnectDialogOptionKind : uint8_t {
  okServer,
  okUserName,
  okPassword,
  okDatabase,
  okPort,
  okDirect,
  okAuthentication,
  okRole,
  okClientLibrary,
  okProtocol,
  okSchema,
  okHome
};

enum TLabelSet : uint8_t {
  lsCustom,
  lsEnglish,
  lsFrench,
  lsGerman,
  lsItalian,
  lsPolish,
  lsPortuguese,
  lsRussian,
  lsSpanish
};

// The string-table base of a label set (lsCustom uses the English texts).
int LabelSetBase(TLabelSet LabelSet);
// The label with string id Base + offset (offsets 0 to 13), at most 49
// characters; "" for an id without text.
std::string ConnectDialogLabel(int Id);

// One field of the dialog.
class TConnectDialogOption : public TPersistent {
  VEX_CLASS(TConnectDialogOption, TPersistent)

 public:
  TConnectDialogOption(TCustomConnectDialog* Owner, TConnectDialogOptionKind Kind, int Order,
                       bool Visible = true)
      : FOwner(Owner), FKind(Kind), FOrder(Order), FVisible(Visible) {}

  TCustomConnectDialog* Owner() const { return FOwner; }
  TConnectDialogOptionKind Kind() const { return FKind; }
  const std::string& Caption() const { return FCaption; }
  // A change is stored, then the owner's OptionChanged runs.
  void SetCaption(const std::string& Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  int Order() const { return FOrder; }
  // A negative order is ignored.
  void SetOrder(int Value) {
    if (Value >= 0) FOrder = Value;
  }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  // Caption and Visible to another option.
  void AssignTo(TPersistent* Dest) const override;

  TCustomConnectDialog* FOwner;
  TConnectDialogOptionKind FKind;
  int FOrder;
  std::string FCaption;
  bool FVisible;
};

// The form hooks: run the dialog form for the dialog and answer whether the
// user confirmed. Nil in this system; the design-time one serves a host that
// is a development environment.
using TConnectDialogFormProc = bool (*)(TCustomConnectDialog* Dialog);
inline TConnectDialogFormProc ConnectDialogFormProc = nullptr;
inline TConnectDialogFormProc DesignConnectDialogFormProc = nullptr;

// Whether a host title names a development environment.
bool IsDesignTimeHost(const std::string& Title);

class TCustomConnectDialog : public TComponent {
  VEX_CLASS(TCustomConnectDialog, TComponent)

 public:
  explicit TCustomConnectDialog(TComponent* Owner);
  ~TCustomConnectDialog() override;

  // ---- Properties ----
  TCustomDAConnection* Connection() const { return FConnection; }
  virtual void SetConnection(TCustomDAConnection* Value);
  int Retries() const { return FRetries; }
  void SetRetries(int Value) { FRetries = Value; }
  bool SavePassword() const { return FSavePassword; }
  void SetSavePassword(bool Value) { FSavePassword = Value; }
  bool StoreLogInfo() const { return FStoreLogInfo; }
  void SetStoreLogInfo(bool Value) { FStoreLogInfo = Value; }
  bool UseServerHistory() const { return FUseServerHistory; }
  void SetUseServerHistory(bool Value) { FUseServerHistory = Value; }
  bool NeedConnect() const { return FNeedConnect; }
  void SetNeedConnect(bool Value) { FNeedConnect = Value; }
  const std::string& DialogClass() const { return FDialogClass; }
  void SetDialogClass(const std::string& Value) { FDialogClass = Value; }
  // These three switch LabelSet to lsCustom unless the component is loading.
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);
  const std::string& ConnectButton() const { return FConnectButton; }
  void SetConnectButton(const std::string& Value);
  const std::string& CancelButton() const { return FCancelButton; }
  void SetCancelButton(const std::string& Value);
  const std::string& UsernameLabel() const { return FUserNameOption->Caption(); }
  void SetUsernameLabel(const std::string& Value) { FUserNameOption->SetCaption(Value); }
  const std::string& PasswordLabel() const { return FPasswordOption->Caption(); }
  void SetPasswordLabel(const std::string& Value) { FPasswordOption->SetCaption(Value); }
  const std::string& ServerLabel() const { return FServerOption->Caption(); }
  void SetServerLabel(const std::string& Value) { FServerOption->SetCaption(Value); }
  TConnectDialogOption& Server() const { return *FServerOption; }
  TConnectDialogOption& UserName() const { return *FUserNameOption; }
  TConnectDialogOption& Password() const { return *FPasswordOption; }
  TLabelSet LabelSet() const { return FLabelSet; }
  TCRServerEnumerator* ServerEnumerator() const { return FServerEnumerator.get(); }

  // ---- Operations ----
  virtual TCRServerEnumeratorClass GetServerEnumeratorClass();
  virtual void SetServerEnumerator(std::unique_ptr<TCRServerEnumerator> Value);
  // Any set but lsCustom gives the captions its texts.
  virtual void SetLabelSet(TLabelSet Value);
  virtual TClass DefDialogClass() { return nullptr; }
  virtual std::string GetKeyPath() { return std::string(); }
  virtual std::string GetServerStoreName() { return "Server"; }
  virtual std::string GetServerListKeyPath() { return GetKeyPath() + "Connect"; }
  // Writes the connection's server first and the stored history after it.
  virtual void SaveServerListToRegistry();
  // The stored history into List (left alone when the key cannot be opened).
  virtual void LoadServerListFromRegistry(TStrings& List);
  virtual void SaveInfoToRegistry(TRegistry& Registry);
  virtual void LoadInfoFromRegistry(TRegistry& Registry);
  // Runs the dialog through the form hook; False without one. Raises
  // "Connection is not defined" without a connection.
  virtual bool Execute();
  virtual void GetServerList(TStrings& List);
  // Server, user name and password; with Ordered, sorted by ascending Order.
  virtual void GetOptions(std::vector<TConnectDialogOption*>& Options, bool Ordered = true);
  void OptionChanged();

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& Filer) override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The login key path: GetKeyPath + "Connect\" + the host title.
  std::string LoginKeyPath();
  // Opens Key, else the same path with the maker's former name (not created).
  bool OpenKeyWithFormerName(TRegistry& Registry, const std::string& Key);
  bool IsLoading() const { return ComponentState().Contains(csLoading); }
  TConnectDialogOption* ServerPtr() const { return FServerOption.get(); }
  TConnectDialogOption* UserNamePtr() const { return FUserNameOption.get(); }
  TConnectDialogOption* PasswordPtr() const { return FPasswordOption.get(); }
  void SetLabelSetValue(TLabelSet Value) { SetLabelSet(Value); }

  TCustomDAConnection* FConnection = nullptr;
  int FRetries = 3;
  std::string FDialogClass;
  bool FSavePassword = false;
  bool FStoreLogInfo = true;
  bool FUseServerHistory = true;
  bool FNeedConnect = true;
  std::string FCaption;
  std::string FConnectButton;
  std::string FCancelButton;
  std::unique_ptr<TConnectDialogOption> FServerOption;
  std::unique_ptr<TConnectDialogOption> FUserNameOption;
  std::unique_ptr<TConnectDialogOption> FPasswordOption;
  TLabelSet FLabelSet = lsCustom;
  bool InSetLabelSet = false;
  std::unique_ptr<TCRServerEnumerator> FServerEnumerator;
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
  // The SQL monitor's custom message about this connection.
  void MonitorMessage(const std::string& Msg);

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

  // ---- Statements through the internal SQL component ----
  // Runs Text once with the values of Params given by position; the result
  // parameter's value, or Null without one.
  Variant ExecSQL(const std::string& Text) { return ExecSQL(Text, {}); }
  virtual Variant ExecSQL(const std::string& Text, const std::vector<Variant>& Params);
  // The internal SQL component (made on first use) and its parameters.
  TCustomDASQL* SQL();
  TCustomDASQL* Command() const { return FCommand.get(); }
  TParam* ParamByName(const std::string& Name);
  // A new SQL component bound to this connection (empty text, AutoCommit).
  virtual std::unique_ptr<TCustomDASQL> CreateSQL();
  // A new dataset and a new metadata component bound to this connection
  // (DBAccess_DataSet.cpp, DBAccess_MetaData.cpp).
  virtual std::unique_ptr<TCustomDADataSet> CreateDataSet(TComponent* Owner = nullptr);
  virtual std::unique_ptr<TDAMetaData> CreateMetaData();
  // A new provider command of GetICommandClass, without a connection.
  std::unique_ptr<TCRCommand> NewICommand();

  // ---- Services (DBAccess_Connection.cpp) ----
  // Params of the Ex forms are name-value pairs: names are strings, and the
  // only odd array allowed is one Null (no parameters). The result
  // parameter's value, or unassigned without one.
  virtual Variant ExecSQLEx(const std::string& Text, const std::vector<Variant>& Params);
  // Params are the values of the procedure's parameters in order; the input
  // parameters left without a value reach the server unbound.
  virtual Variant ExecProc(const std::string& Name, const std::vector<Variant>& Params);
  virtual Variant ExecProcEx(const std::string& Name, const std::vector<Variant>& Params);
  // Name lists through a metadata component, names quoted where the
  // provider's identifier rules need it.
  virtual void GetTableNames(TStrings& List, bool AllTables = false, bool OnlyTables = false);
  virtual void GetDatabaseNames(TStrings& List);
  virtual void GetStoredProcNames(TStrings& List, bool AllProcs = false);
  virtual void GetFieldNames(const std::string& TableName, TStrings& List);
  virtual void GetKeyFieldNames(const std::string& TableName, TStrings& List);
  // Applies the cached updates of the datasets in their update transactions;
  // a failure rolls those transactions back and keeps every cache.
  virtual void ApplyUpdates(const std::vector<TCustomDADataSet*>& DataSets);
  // The same for every dataset client, in client order.
  virtual void ApplyUpdates();
  // Rewrites every row of the table with the fields (a comma-separated
  // list) stored encrypted by Encryptor, through a dataset of CreateDataSet.
  void EncryptTable(const std::string& TableName, TCREncryptor* Encryptor,
                    const std::string& Fields);
  // Shares Source's provider connection (nil: this one's is told to drop
  // its shared link). Refused when either side uses pooling.
  void AssignConnect(TCustomDAConnection* Source);

 protected:
  friend class TDATransaction;
  friend class TDAConnectionOptions;
  friend class TDBAccessUtils;
  friend class TCustomDADataSet;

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
  // SetConnected's login and connect; lowering FConnectCount by uses, not
  // below 0.
  void ConnectWithLogin();
  void DropConnectUses(int uses);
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
  virtual void CreateInternalSQL();
  // User name, password and server of Source (AssignConnect).
  virtual void AssignConnectOptions(TCustomDAConnection* Source);
  // The settings, handlers and options into another connection.
  void AssignTo(TPersistent* dest) const override;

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
  // How often PerformConnect and SetConnected have left a use of their own
  // in FConnectCount (each only ever grows). The caller one level up reads
  // the growth over its call and gives back exactly those uses, so that the
  // uses that clients take while told of the connect (an alerter started by
  // it) stay counted.
  uint32_t FPerformConnectUses = 0;
  uint32_t FSetConnectedUses = 0;
  std::vector<TComponent*> FSQLs;
  TCRConnection* FIConnection = nullptr;  // owned, or lent by its pool
  std::string FServer;
  std::string FPassword;
  bool FShouldShowPrompt = true;
  TOperationsStack FOperationsStack;
  bool FLockLoginPrompt = false;
  TCRIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FConnectionStringBuilder;
  std::unique_ptr<TCustomDASQL> FCommand;    // made on first use
  TSQLMonitorClass FMonitorClass = nullptr;  // SQLMonitorClass(), kept for the destructor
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
  void AfterConstruction() override;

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
  // Takes one statement off the uncommitted count (none below zero): a
  // statement that changed nothing to commit, such as a record lock.
  void UnCountStatement() {
    if (FUnCommitedStatementCount > 0) --FUnCommitedStatementCount;
  }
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
  friend class TDBAccessUtils;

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
  // Gives back every use in FCountedConnects (InternalDisconnect).
  void ReleaseCountedConnects();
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
  // The counted uses this transaction holds, one entry per use: those that
  // PrepareTransaction took of the connections in disconnected mode. Only
  // these are given back when the transaction ends; a connection that leaves
  // the transaction leaves this list too.
  std::vector<TCustomDAConnection*> FCountedConnects;
  TNotifyEvent FOnStart;
  TNotifyEvent FOnCommit;
  TNotifyEvent FOnRollback;
  TNotifyEvent FOnCommitRetaining;
  TNotifyEvent FOnRollbackRetaining;
  TSQLMonitorClass FMonitorClass = nullptr;  // SQLMonitorClass(), kept for the destructor
};

// ---------------------------------------------------------------------------
// Parameters (DBAccess_Params.cpp)
//
// A TDAParam holds one value (ValueCount 1, in the framework part, or for a
// blob, memo or object type in its shared object) or a DML array of
// ValueCount values in FDataPtr, one variant per element (a by-reference
// variant to the element's shared object for object types). Shared objects
// carry one reference of the parameter each.

inline constexpr const char* SInvalidParamDataType = "The parameter has different data type";
inline constexpr const char* SDataTypeNotAllowedForArray =
    "Data type is not allowed for a DML array";
inline constexpr const char* SCannotAccessArrayAsSingle =
    "Can not access a DML array as a single value";
inline constexpr const char* SDataTypeNotSupported = "Data type is not supported";
inline constexpr const char* STransactionNotAssigned = "Transaction not assigned";
inline constexpr const char* SStoredProcNotDefined = "StoredProcName must be defined";
inline constexpr const char* SMacroNotFound = "Macro %s not found";

// Unit-wide switches, read and never changed by the library: the Bound flag
// of a new parameter, and whether AsString stores ANSI text.
inline bool ParamDefaultBound = true;
inline bool ParamStringAsAnsiString = false;

enum TParamsChangeType : uint8_t { ctGenerated, ctUsers, ctUserChecked };

class TDAParam;

// The typed accessor of one element of a parameter array (of the parameter
// itself while it holds one value). Keeps no value of its own.
class TDAParamValue : public TObject {
  VEX_CLASS(TDAParamValue, TObject)

 public:
  explicit TDAParamValue(TDAParam* param) : FParam(param) {}

  int Index() const { return FIndex; }
  void SetIndex(int value) { FIndex = value; }
  TDAParam* Param() const { return FParam; }

  TFieldType GetDataType() const;
  void SetDataType(TFieldType value);

  int32_t AsInteger();
  void SetAsInteger(int32_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsWord(uint16_t value);
  void SetAsShortInt(int8_t value);
  void SetAsByte(uint8_t value);
  int64_t AsLargeInt();
  void SetAsLargeInt(int64_t value);
  uint32_t AsLongWord();
  void SetAsLongWord(uint32_t value);
  std::string AsString();
  void SetAsString(const std::string& value);
  AnsiString AsAnsiString();
  void SetAsAnsiString(const AnsiString& value);
  std::u16string AsWideString();
  void SetAsWideString(const std::u16string& value);
  bool AsBoolean();
  void SetAsBoolean(bool value);
  Currency AsBCD();
  void SetAsBCD(Currency value);
  TBcd AsFMTBCD();
  void SetAsFMTBCD(const TBcd& value);
  TSQLTimeStamp AsSQLTimeStamp();
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  TSQLTimeStampOffset AsSQLTimeStampOffset();
  void SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& value);
  Currency AsCurrency();
  void SetAsCurrency(Currency value);
  TDateTime AsDateTime();
  void SetAsDate(TDateTime value);
  void SetAsTime(TDateTime value);
  void SetAsDateTime(TDateTime value);
  float AsSingle();
  void SetAsSingle(float value);
  double AsFloat();
  void SetAsFloat(double value);
  TBytes AsBytes();
  void SetAsBytes(const TBytes& value);
  TBytes AsBlob() { return AsBytes(); }
  void SetAsBlob(const TBytes& value);
  void SetAsMemo(const std::string& value);
  TBlob* AsBlobRef();
  void SetAsBlobRef(TBlob* value);
  Variant Value();
  void SetValue(const Variant& value);
  bool IsNull();
  void SetIsNull(bool value);
  // The element's shared object (made when missing; nil for other types).
  TSharedObject* GetObject();
  void SetObject(TSharedObject* value);
  void Clear() { SetValue(Variant()); }

 protected:
  // Raises "The parameter has different data type" unless the parameter's
  // type is value or one of compatible; an untyped parameter takes value.
  void CheckDataType(TFieldType value, std::initializer_list<TFieldType> compatible);
  // Any current type is accepted; an untyped parameter takes value.
  void CheckBlobDataType(TFieldType value);
  bool IsSingle() const;
  Variant& Slot();
  // The element's blob (made when missing).
  TBlob* ElementBlob();
  void StoreSlot(const Variant& value);

  TDAParam* FParam;
  int FIndex = 0;
};

class TDAParam : public TParam {
  VEX_CLASS(TDAParam, TParam)

 public:
  explicit TDAParam(TCollection* Collection);
  ~TDAParam() override;

  // ---- Type classes ----
  virtual bool IsUnicodeBlob() const { return DataType() == ftWideMemo; }
  // The blob types; read inline by the descendants that add types of their own.
  virtual bool IsSharedObjectDataType(TFieldType dataType) const {
    return (dataType >= ftBlob && dataType <= ftFmtMemo) || dataType == ftWideMemo;
  }
  virtual bool IsBlobDataType(TFieldType dataType) const {
    return (dataType >= ftBlob && dataType <= ftFmtMemo) || dataType == ftWideMemo;
  }
  bool IsSharedObject() const { return IsSharedObjectDataType(DataType()); }
  bool IsBlob() const { return IsBlobDataType(DataType()); }

  void SetDataType(TFieldType Value) override;
  Word SubDataType() const { return FSubDataType; }
  void SetSubDataType(Word value) { FSubDataType = value; }
  bool National() const { return FNational; }
  void SetNational(bool value) { FNational = value; }
  const TEncryptionMethod& Encryptor() const { return FEncryptor; }
  void SetEncryptor(TEncryptionMethod value) { FEncryptor = std::move(value); }

  // ---- Values ----
  Variant Value() const override;
  // Value() without a copy: the value the parameter holds itself (its one
  // value or its array); nil for a blob's content, which Value() builds. A
  // value without an object (every scalar) asks no type question.
  const Variant* HeldValue() const {
    if (FValueCount > 1) return &FDataPtr;
    return FParamObject && IsBlob() ? nullptr : &Data();
  }
  void SetValue(const Variant& Value) override;
  bool IsNull() const override;
  void Clear() override;
  void SetText(const std::string& Value) override;
  std::string Text() const { return AsString(); }

  std::string AsString() const;
  void SetAsString(const std::string& Value);
  AnsiString AsAnsiString() const;
  void SetAsAnsiString(const AnsiString& Value);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& Value);
  TBytes AsBytes() const;
  void SetAsBytes(const TBytes& Value);
  TBytes AsBlob() const { return AsBytes(); }
  void SetAsBlob(const TBytes& Value);
  std::string AsMemo() const { return AsString(); }
  void SetAsMemo(const std::string& Value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t Value);
  void SetAsSmallInt(int16_t Value);
  void SetAsWord(uint16_t Value);
  void SetAsShortInt(int8_t Value);
  void SetAsByte(uint8_t Value);
  double AsFloat() const;
  void SetAsFloat(double Value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t Value);
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& Value);
  TBlob* AsBlobRef();
  void SetAsBlobRef(TBlob* Value);
  TBlob* AsMemoRef();
  void SetAsMemoRef(TBlob* Value);

  // ---- Arrays ----
  int ValueCount() const { return FValueCount; }
  virtual void SetValueCount(int Value);
  // The accessor of element Index; raises ERangeError "Array index out of
  // range" outside 0 .. ValueCount - 1.
  TDAParamValue* Values(int Index) { return GetParamValue(Index); }
  TDAParamValue* GetParamValue(int Index);
  void CheckValueIndex(int Index) const;
  // Raises "Can not access a DML array as a single value" on an array.
  void CheckSingleValue() const;
  // Back to one value while there is an array.
  void ClearValueArray();
  const Variant& DataPtr() const { return FDataPtr; }
  Variant& DataPtr() { return FDataPtr; }
  // The shared object an element slot of an object-typed array refers to.
  static TSharedObject* SlotObject(const Variant& slot);

  // ---- Objects ----
  // The parameter's shared object, made when missing for an object type.
  TSharedObject* GetParamObject();
  TSharedObject* ParamObject() const { return FParamObject; }
  void SetParamObject(TSharedObject* Obj);
  // What goes to the provider for Obj (the front end converts wrappers).
  virtual TSharedObject* CheckParamObject(TSharedObject* Obj) { return Obj; }
  virtual TSharedObject* CreateObject();
  void SetIsNull(bool Value);

  // ---- Copies, fields, streams ----
  void Assign(const TPersistent* Source) override;
  void AssignField(const TField* Field);
  void AssignFieldValue(const TField* Field, const Variant& Value);
  void LoadFromStream(TStream& Stream, TFieldType BlobType);
  void LoadFromFile(const std::string& FileName, TFieldType BlobType);
  void SetBlobData(const void* Buffer, int Size);
  // The whole array (zero bytes included) as the blob's content.
  void SetBlobData(const TBytes& Buffer);
  static TFieldType VarTypeToDataType(TVarType VarType);

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& Filer) override;

 protected:
  friend class TDAParamValue;
  virtual void FreeObject();
  virtual void CheckArrayType(TFieldType dataType);
  virtual void FreeArrayObjects();
  virtual std::unique_ptr<TDAParamValue> CreateParamValue() {
    return std::make_unique<TDAParamValue>(this);
  }
  // The object of a blob-typed single value (assertion: a TBlob).
  TBlob* Blob() const;
  // SetAsAnsiString / SetAsWideString taking the text over; a blob-typed
  // parameter takes BlobText instead when given.
  void StoreAnsiString(AnsiString&& Value, const AnsiString* BlobText = nullptr);
  void StoreWideString(std::u16string&& Value, const std::u16string* BlobText = nullptr);
  // StoreWideString of seven-bit text, widened into the buffer the last
  // value's text had.
  void StoreAsciiAsWide(std::string_view Value);
  // The connection of the owning collection (nil without one).
  TCustomDAConnection* Connection() const;
  // The type set directly, without the object handling of SetDataType.
  void SetDataTypeDirect(TFieldType value) { SetDataTypeValue(value); }

  Word FSubDataType = 0;
  std::unique_ptr<TDAParamValue> FParamValue;
  TSharedObject* FParamObject = nullptr;  // one reference
  Variant FDataPtr;
  int FValueCount = 1;
  bool FNational = false;
  TEncryptionMethod FEncryptor;

 private:
  int ExtDataType() const { return DataType(); }
  void SetExtDataType(int value) { SetDataType(static_cast<TFieldType>(value)); }
};

class TDAParams : public TParams {
  VEX_CLASS(TDAParams, TParams)

 public:
  explicit TDAParams(TPersistent* Owner, TCollectionItemClass ItemClass = &TDAParam::StaticClass());

  TDAParam* Items(int Index) const { return static_cast<TDAParam*>(TParams::Items(Index)); }
  TDAParam* operator[](int Index) const { return Items(Index); }
  TDAParam* ParamByName(const std::string& Value) const {
    return static_cast<TDAParam*>(TParams::ParamByName(Value));
  }
  TDAParam* FindParam(const std::string& Value) const {
    return static_cast<TDAParam*>(TParams::FindParam(Value));
  }
  TParam* CreateParam(TFieldType FldType, const std::string& ParamName,
                      TParamType ParamType) override;
  int ValueCount() const;
  void SetValueCount(int Value);
  void Update(TCollectionItem* Item) override;
  // Each parameter's shared object lets go of its server resources.
  void Disconnect();
  // The connection of the owner (an SQL component or a dataset), nil
  // without owner; another owner class fails an assertion.
  virtual TCustomDAConnection* GetConnection() const;

  TPersistent* Owner() const { return FOwner; }
  bool NeedsUpdateItem() const { return FNeedsUpdateItem; }
  void SetNeedsUpdateItem(bool value) { FNeedsUpdateItem = value; }
  TParamsChangeType ParamsChangeType() const { return FParamsChangeType; }
  void SetParamsChangeType(TParamsChangeType value) { FParamsChangeType = value; }

 protected:
  TPersistent* FOwner;
  bool FNeedsUpdateItem = true;
  TParamsChangeType FParamsChangeType = ctGenerated;
};

// ---------------------------------------------------------------------------
// Macros (DBAccess_Macros.cpp): named pieces of text that an SQL text refers
// to as MacroChar followed by the name; Expand replaces the references.

inline std::string MacroChar = "&";

class TMacro : public TCollectionItem {
  VEX_CLASS(TMacro, TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  const std::string& Value() const { return FValue; }
  void SetValue(const std::string& value);
  bool Active() const { return FActive; }
  void SetActive(bool value);
  std::string DisplayName() const override;
  void Clear() { SetValue(std::string()); }

  // The value between one pair of single quotes (doubled quotes inside read
  // back single); the setter quotes and doubles embedded quotes.
  std::string AsString() const;
  void SetAsString(const std::string& value);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value);
  double AsFloat() const;
  void SetAsFloat(double value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  std::string FName;
  std::string FValue;
  bool FActive = true;
};

// Owner notification: the owning component hears through OnChanged that a
// macro's value or the collection changed (an SQL component re-assembles
// its text without a rescan).
class TMacros : public TOwnedCollection {
  VEX_CLASS(TMacros, TOwnedCollection)

 public:
  explicit TMacros(TPersistent* owner);

  TMacro* Items(int index) const { return static_cast<TMacro*>(TCollection::Items(index)); }
  TMacro* operator[](int index) const { return Items(index); }
  void Scan(const std::string& sql);
  void Expand(std::string& sql);
  void AssignValues(const TMacros& value);
  bool IsEqual(const TMacros& value) const;
  TMacro* FindMacro(const std::string& value) const;
  // Raises "Macro %s not found" (a database error of the owner).
  TMacro* MacroByName(const std::string& value) const;
  TSQLParserClass ParserClass() const { return FParserClass; }
  void SetParserClass(TSQLParserClass value) { FParserClass = value; }
  virtual void GetMacroValue(const TMacro& macro, std::string& value) const;
  void SetOnChanged(std::function<void()> value) { FOnChanged = std::move(value); }
  void DefineProperties(TFiler& filer) override;

 protected:
  void Update(TCollectionItem* item) override;
  void AssignTo(TPersistent* dest) const override;

 private:
  // Calls visit for every lexeme (code, source text); a macro reference
  // comes as one call with isMacro True and the macro name as text.
  void WalkSQL(const std::string& sql,
               const std::function<void(bool isMacro, const std::string& text)>& visit) const;
  void ReadBinaryData(TStream& stream);

  TSQLParserClass FParserClass;
  std::function<void()> FOnChanged;
};

// ---------------------------------------------------------------------------
// TCustomDASQL (DBAccess_SQL.cpp): an SQL statement that returns no rows,
// run through one provider command of its connection.
//
// Prepared state: FICommand exists and GetPrepared answers True; the
// connection (and a multiple-transaction connection's transaction) is then
// begun once until UnPrepare. Each Execute begins them again and the
// provider command's after-execute callback ends them.

using TBeforeExecuteEvent = std::function<void(TObject* Sender)>;
using TAfterExecuteEvent = std::function<void(TObject* Sender, bool Result)>;

// The unit's cursor hook (nil in this system), called with -30 when a
// non-blocking statement starts.
inline std::function<void(int)> CursorHook;
void CallCursorHook(int Cursor);

// A wait for an event loop: process pending events, waiting at most
// TimeoutMs for one; a quit request stays queued for the application loop.
// The default has no loop and only sleeps; the user-interface layer
// installs its own.
using TProcessEventsProc = std::function<void(uint32_t TimeoutMs)>;
TProcessEventsProc SetProcessEventsProc(TProcessEventsProc value);

// ---------------------------------------------------------------------------
// The SQL dataset (DBAccess_DataSet*.cpp): TCustomDADataSet and the objects
// it owns (options, smart-fetch options, conditions, encryption settings,
// data type map rules), its service and updater, the generator's window on
// it, and the cursor field and data source classes of this unit.
//
// A dataset owns its SQL component (the component holds the parameters and
// macros and runs statements through the record set's command), its record
// set (the storage, created through the connection) and its service. Used on
// one thread.
//
// Connection counts (BeginConnection(True) .. EndConnection):
//   Prepare          one count until UnPrepare
//   open             one count until the fetch ends with a record set that
//                    can disconnect (DoAfterFetch) or until closing; an
//                    information-only open gives it back at once
//   Execute          a statement without rows gives its count back in
//                    DoAfterExecute

class TCustomDADataSet;
class TDADataSetService;
class TDADataSetUpdater;
class TCustomDAUpdateSQL;
class TDASQLGenerator;
enum TStatementType : uint8_t;

// The dataset service's property of the key sequence name.
constexpr int prKeySequence = 85;

inline constexpr const char* SFetchRowsRange = "FetchRows must be 1..65535";
inline constexpr const char* SLiveBlockIndexFieldNames =
    "IndexFieldNames must be empty when LiveBlock is True in SmartFetch mode";
inline constexpr const char* SSmartFetchForbidden = "%s cannot be called in the SmartFetch mode";
inline constexpr const char* SConditionNotFound = "Condition %s not found";
inline constexpr const char* SFieldNotFoundDA = "Field %s not found";
inline constexpr const char* SFieldNotBlob = "Field is not BLOB";
inline constexpr const char* SDataSetNotInState = "DataSet must be in the %s state";
inline constexpr const char* SDataSetHasPendingUpdates = "DataSet must not have pending updates";
inline constexpr const char* SEncryptorNotDefined = "Encryptor is not defined";
inline constexpr const char* SEncryptedFieldsNotDefined = "Fields for encryption are not defined";

// Unit-wide switches, read and never changed by the library.
// A reopen of the record set resynchronises the dataset.
inline bool ResyncBeforeFetch = false;
// No key fields are detected for provider support while on.
inline bool DisableKeyFieldsDetection = true;
// The record set marks fields read-only only with Options.SetFieldsReadOnly.
inline bool SetFieldsReadOnlyOnOption = false;
// A user refresh statement beginning with WHERE extends the base SQL.
inline bool UseBaseSQLForRefresh = false;
// The saved base SQL follows SQL edits made by the text operations.
inline bool BaseSQLOldBehavior = false;

// The dataset's rules: field types through its field type map class; a
// change closes the dataset.
class TDADataSetMapRules : public TDAMapRules {
  VEX_CLASS(TDADataSetMapRules, TDAMapRules)

 public:
  explicit TDADataSetMapRules(TCustomDADataSet* DataSet) : FDataSet(DataSet) {}

  Word GetDataType(TFieldType fieldType) const override;
  const TFieldTypeInfos& GetFieldTypeInfos() const override;
  // The field type check, then the database type registry's check.
  std::unique_ptr<EDataTypeMappingError> CheckRule(const std::string& fieldName, Word dbType,
                                                   int dbLengthMin, int dbLengthMax, int dbScaleMin,
                                                   int dbScaleMax, TFieldType fieldType,
                                                   int fieldLength, int fieldScale) const override;
  TCustomDADataSet* DataSet() const { return FDataSet; }

 protected:
  void RulesChanged() override;

 private:
  TCustomDADataSet* FDataSet;
};

enum TRefreshOption : uint8_t { roAfterInsert = 1, roAfterUpdate = 2, roBeforeEdit = 4 };
using TRefreshOptions = uint8_t;
enum TLockMode : uint8_t { lmNone, lmPessimistic, lmOptimistic };
enum TCheckMode : uint8_t { cmNone, cmException, cmRefresh };

// The dataset's behaviour switches; most reach its record set or command as
// numbered properties (see DBAccess_DataSetOptions.cpp for the table).
class TDADataSetOptions : public TPersistent {
  VEX_CLASS(TDADataSetOptions, TPersistent)

 public:
  explicit TDADataSetOptions(TCustomDADataSet* Owner);

#define VEX_DA_OPTION(Name)             \
  bool Name() const { return F##Name; } \
  void Set##Name(bool Value);
  VEX_DA_OPTION(SetFieldsReadOnly)
  VEX_DA_OPTION(RequiredFields)
  VEX_DA_OPTION(StrictUpdate)
  VEX_DA_OPTION(NumberRange)
  VEX_DA_OPTION(QueryRecCount)
  VEX_DA_OPTION(AutoPrepare)
  VEX_DA_OPTION(ReturnParams)
  VEX_DA_OPTION(TrimFixedChar)
  VEX_DA_OPTION(TrimVarChar)
  VEX_DA_OPTION(SetEmptyStrToNull)
  VEX_DA_OPTION(LongStrings)
  VEX_DA_OPTION(RemoveOnRefresh)
  VEX_DA_OPTION(FlatBuffers)
  VEX_DA_OPTION(QuoteNames)
  VEX_DA_OPTION(FullRefresh)
  VEX_DA_OPTION(LocalMasterDetail)
  VEX_DA_OPTION(FieldsOrigin)
  VEX_DA_OPTION(DefaultValues)
  VEX_DA_OPTION(ExtendedFieldsInfo)
  VEX_DA_OPTION(UpdateAllFields)
  VEX_DA_OPTION(PrepareUpdateSQL)
  VEX_DA_OPTION(EnableBCD)
  VEX_DA_OPTION(EnableFMTBCD)
  VEX_DA_OPTION(MasterFieldsNullable)
  VEX_DA_OPTION(InsertAllSetFields)
  VEX_DA_OPTION(CacheCalcFields)
#undef VEX_DA_OPTION
  TCompressBlobMode CompressBlobMode() const { return FCompressBlobMode; }
  void SetCompressBlobMode(TCompressBlobMode Value);
  int UpdateBatchSize() const { return FUpdateBatchSize; }
  void SetUpdateBatchSize(int Value) { FUpdateBatchSize = Value; }
  int DetailDelay() const;
  void SetDetailDelay(int Value);

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  bool FSetFieldsReadOnly = false;
  bool FRequiredFields = false;
  bool FStrictUpdate = true;
  bool FNumberRange = false;
  bool FQueryRecCount = false;
  bool FAutoPrepare = false;
  bool FReturnParams = false;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  bool FSetEmptyStrToNull = false;
  bool FLongStrings = false;
  bool FRemoveOnRefresh = true;
  bool FFlatBuffers = false;
  bool FQuoteNames = false;
  TCompressBlobMode FCompressBlobMode = cbNone;
  bool FFullRefresh = false;
  bool FLocalMasterDetail = false;
  bool FFieldsOrigin = false;
  bool FDefaultValues = false;
  bool FExtendedFieldsInfo = false;
  int32_t FUpdateBatchSize = 1;
  bool FUpdateAllFields = false;
  bool FPrepareUpdateSQL = false;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FMasterFieldsNullable = false;
  bool FInsertAllSetFields = false;
  bool FCacheCalcFields = false;
  TCustomDADataSet* FOwner;
};

// Smart fetch settings: rows fetched by key, prefetched fields.
class TSmartFetchOptions : public TPersistent {
  VEX_CLASS(TSmartFetchOptions, TPersistent)

 public:
  explicit TSmartFetchOptions(TCustomDADataSet* Owner);

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool LiveBlock() const { return FLiveBlock; }
  void SetLiveBlock(bool Value);
  const std::string& PrefetchedFields() const { return FPrefetchedFields; }
  void SetPrefetchedFields(const std::string& Value);
  TStringList& SQLGetKeyValues() const { return *FSQLGetKeyValues; }
  void SetSQLGetKeyValues(const TStrings& Value) { FSQLGetKeyValues->Assign(&Value); }
  TStringList& SQLGetDataValues() const { return *FSQLGetDataValues; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  bool FEnabled = false;
  bool FLiveBlock = true;
  std::string FPrefetchedFields;
  std::unique_ptr<TStringList> FSQLGetKeyValues, FSQLGetDataValues;
  TCustomDADataSet* FOwner;
};

// One named WHERE condition of a dataset.
class TDACondition : public TCollectionItem {
  VEX_CLASS(TDACondition, TCollectionItem)

 public:
  explicit TDACondition(TCollection* Collection) : TCollectionItem(Collection) {}

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  const std::string& Value() const { return FValue; }
  void SetValue(const std::string& Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  void Enable() { SetEnabled(true); }
  void Disable() { SetEnabled(false); }
  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  // An enabled collection applies the change.
  void Reapply();
  friend class TDAConditions;

  std::string FName;
  std::string FValue;
  bool FEnabled = true;
};

// The dataset's conditions, applied as one block added to its SQL:
//   disabled  the dataset's SQL is the user's text
//   enabled   the dataset's SQL is FBaseSQL with WhereSQL added; each change
//             re-applies, replacing the previous addition
class TDAConditions : public TOwnedCollection {
  VEX_CLASS(TDAConditions, TOwnedCollection)

 public:
  explicit TDAConditions(TCustomDADataSet* Owner);

  TDACondition* Items(int Index) const {
    return static_cast<TDACondition*>(TCollection::Items(Index));
  }
  TDACondition* operator[](int Index) const { return Items(Index); }
  int IndexOf(const std::string& Name) const;
  TDACondition* Find(const std::string& Name) const;
  // Raises "Condition %s not found".
  TDACondition* Get(const std::string& Name) const;
  TDACondition* Add(const std::string& Name, const std::string& Value, bool Enabled = true);
  TDACondition* Add(const std::string& Value, bool Enabled = true);
  // Two texts are a name and a value (not a value and a flag).
  TDACondition* Add(const char* Name, const char* Value, bool Enabled = true) {
    return Add(std::string(Name), std::string(Value), Enabled);
  }
  void Delete(int Index);
  void Remove(const std::string& Name);
  void Clear();
  std::string WhereSQL() const;
  std::string Text() const;
  void SetText(const std::string& Value);
  bool Enabled() const { return FEnabled; }
  void Enable();
  void Disable();
  const std::string& BaseSQL() const { return FBaseSQL; }

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  friend class TDACondition;
  TCustomDADataSet* FOwner;  // also its TCollection owner
  std::string FBaseSQL;
  bool FEnabled = false;
  std::string FCurrentEnabledText;
};

// The settings of field encryption: which fields and which encryptor.
class TDAEncryption : public TPersistent {
  VEX_CLASS(TDAEncryption, TPersistent)

 public:
  explicit TDAEncryption(TCustomDADataSet* Owner) : FOwner(Owner) {}

  TCREncryptor* Encryptor() const { return FEncryptor; }
  void SetEncryptor(TCREncryptor* Value);
  const std::string& Fields() const { return FFields; }
  void SetFields(const std::string& Value);
  bool IsFieldEncrypted(const std::string& FieldName);
  bool IsFieldEncrypted(int FieldNo);
  // Rewrites every row of the open dataset so that the fields named in
  // Fields are stored encrypted, inside the update transaction (committed
  // when started here or when AutoCommitExplicitTransaction; rolled back on
  // failure). The position comes back afterwards.
  void EncryptDataSet(bool AutoCommitExplicitTransaction = false);
  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  friend class TCustomDADataSet;
  TCREncryptor* FEncryptor = nullptr;
  std::string FFields;
  TCustomDADataSet* FOwner;
};

// The field class of cursor values: its data is one pointer to a TCRCursor.
class TDACursorField : public TField {
  VEX_CLASS(TDACursorField, TField)

 public:
  explicit TDACursorField(TComponent* AOwner);
  int DataSize() const override { return static_cast<int>(sizeof(void*)); }
  // Nil when the field has no data.
  TCRCursor* AsCursor() const;
};

// The data source component of this unit: it remembers whether it was
// created at design time (until its loading ends); assigned to another data
// source it copies DataSet, AutoEdit and Enabled.
class TCRDataSource : public TDataSource {
  VEX_CLASS(TCRDataSource, TDataSource)

 public:
  explicit TCRDataSource(TComponent* AOwner);
  bool DesignCreate() const { return FDesignCreate; }
  void Loaded() override;

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  bool FDesignCreate = false;
};

using TDAUpdateExecuteEvent =
    std::function<void(TDataSet* Sender, unsigned StatementTypes, TDAParams* Params)>;
using TBeforeFetchEvent = std::function<void(TCustomDADataSet* DataSet, bool& Cancel)>;
using TAfterFetchEvent = std::function<void(TCustomDADataSet* DataSet)>;

// The saved state of QuickOpen.
struct TQuickOpenInfo {
  bool OldActive = false;
  bool OldDebug = false;
  bool OldFetchAll = false;
  int OldFetchRows = 0;
};

class TCustomDADataSet : public TMemDataSet {
  VEX_CLASS(TCustomDADataSet, TMemDataSet)

 public:
  explicit TCustomDADataSet(TComponent* Owner);
  ~TCustomDADataSet() override;
  // The SQL component, options, data type map and encryption settings,
  // through the factories (see docs/DESIGN.md, section 6: two-step construction).
  void AfterConstruction() override;

  // ---- Connection and transactions ----
  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() const { return GetTransaction(); }
  void SetTransactionProp(TDATransaction* Value) { SetTransaction(Value); }
  TDATransaction* UpdateTransaction() const { return FUpdateTransaction; }
  void SetUpdateTransaction(TDATransaction* Value);
  virtual TCustomDAConnection* UsedConnection() const { return FConnection; }
  virtual TDATransaction* UsedTransaction() const;
  virtual TDATransaction* UsedUpdateTransaction() const;
  virtual void CheckConnection() { BeginConnection(false); }
  virtual void BeginConnection(bool Internal = true);
  virtual void EndConnection();
  // With Close: closes and unprepares; without: the record set only
  // disconnects (keeps its rows).
  virtual void Disconnect(bool Close = true);
  virtual void ConnectChange(TObject* Sender, bool Connecting);
  virtual TDATransaction* GetTransaction() const { return FTransaction; }
  virtual void SetTransaction(TDATransaction* Value);

  // ---- Provider objects ----
  TCRRecordSet* IRecordSet() const { return FIRecordSet; }
  TCRCommand* ICommand() const { return FICommand; }
  TCustomDASQL* Command() const { return FCommand.get(); }
  TDADataSetService* DADataSetService() const;
  // Recreates the record set when the connection's class changed.
  void CheckIRecordSet();
  void CreateData() override;
  void SetData(std::unique_ptr<TData> Value) override;
  TFieldTypeMapClass GetFieldTypeMapClass() const override;

  // ---- Properties pushed into the provider objects ----
  int FetchRows() const { return FFetchRows; }
  void SetFetchRows(int Value);
  bool UniDirectional() const { return FUniDirectional; }
  void SetUniDirectional(bool Value);
  bool FetchAll() const { return GetFetchAll(); }
  void SetFetchAllProp(bool Value) { SetFetchAll(Value); }
  bool NonBlocking() const { return GetNonBlocking(); }
  void SetNonBlockingProp(bool Value) { SetNonBlocking(Value); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnlyProp(bool Value) { SetReadOnly(Value); }
  TRefreshOptions RefreshOptions() const { return FRefreshOptions; }
  void SetRefreshOptionsProp(TRefreshOptions Value) { SetRefreshOptions(Value); }
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFieldsProp(const std::string& Value) { SetKeyFields(Value); }
  const std::string& UpdatingTable() const { return FUpdatingTable; }
  void SetUpdatingTableProp(const std::string& Value) { SetUpdatingTable(Value); }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  bool DMLRefresh() const { return FDMLRefresh; }
  void SetDMLRefresh(bool Value);
  TCheckMode CheckMode() const { return FCheckMode; }
  void SetCheckMode(TCheckMode Value);
  TLockMode LockMode() const { return FLockMode; }
  void SetLockMode(TLockMode Value) { FLockMode = Value; }
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value) { FDebug = Value; }
  bool Disconnected() const { return FDisconnected; }
  void SetDisconnected(bool Value) { FDisconnected = Value; }
  TDADataSetOptions& Options() const { return *FOptions; }
  void SetOptions(const TDADataSetOptions& Value) { FOptions->Assign(&Value); }
  TSmartFetchOptions& SmartFetch() const { return *FSmartFetchOptions; }
  void SetSmartFetch(const TSmartFetchOptions& Value) { FSmartFetchOptions->Assign(&Value); }
  TDAMapRules& DataTypeMap() const { return *FDataTypeMap; }
  void SetDataTypeMap(const TDAMapRules& Value);
  TDAEncryption& Encryption() const { return *FEncryption; }
  void SetEncryption(const TDAEncryption& Value) { FEncryption->Assign(&Value); }
  TDAConditions& Conditions() const { return *FWhereConditions; }
  void SetConditions(const TDAConditions& Value) { FWhereConditions->Assign(&Value); }
  void SetIndexFieldNames(const std::string& Value) override;
  TCustomDAUpdateSQL* UpdateObject() const { return FUpdateObject; }
  // The new object's sub-objects must not be this dataset; the old object
  // lets go of this dataset, and another dataset lets go of the new object
  // (DBAccess_UpdateSQL.cpp).
  void SetUpdateObject(TCustomDAUpdateSQL* Value);
  // The statement types with update-SQL lists; the list of one (nil: none).
  virtual unsigned GetUpdateSQLStatementTypes() const;
  TStringList* UpdateSQL(TStatementType StatementType) const;
  TStringList& SQLInsert() const;
  TStringList& SQLUpdate() const;
  TStringList& SQLDelete() const;
  TStringList& SQLLock() const;
  TStringList& SQLRefresh() const;
  TStringList& SQLRecCount() const;

  // ---- Parameters, macros, SQL (the SQL component's) ----
  TDAParams& Params() const;
  void SetParams(const TDAParams& Value);
  int ParamCount() const;
  bool ParamCheck() const;
  void SetParamCheck(bool Value);
  TDAParam* FindParam(const std::string& Value) const;
  TDAParam* ParamByName(const std::string& Value) const;
  TMacros& Macros() const;
  int MacroCount() const;
  TMacro* FindMacro(const std::string& Value) const;
  TMacro* MacroByName(const std::string& Value) const;
  TStringList& SQL() const;
  void SetSQL(const TStrings& Value);

  // ---- Running ----
  void Prepare() override;
  void UnPrepare() override;
  void Execute() { Execute(1, 0); }
  virtual void Execute(int Iters, int Offset);
  // The storage's cached updates through the updater, inside the update
  // transaction when the connection asks for one; repeated after a
  // reconnect of cause clApply.
  void ApplyUpdates() { ApplyUpdates(kAllUpdateRecKinds); }
  void ApplyUpdates(TUpdateRecKinds UpdateRecKinds);
  // The current record read again from the server through the updater;
  // with Options.RemoveOnRefresh a record the server no longer has leaves
  // the record set (DBAccess_DataSetEdit.cpp).
  void RefreshRecord();
  // The updater locks or unlocks the current record.
  void Lock();
  void UnLock();
  // The rows of the SQL generator's quick-refresh statement merged in by
  // key (the base generator reads the current record again); with
  // CheckDeleted, records the server no longer has are removed.
  void RefreshQuick(bool CheckDeleted);
  void ExecSQL() { Execute(); }
  bool Executing() const;
  bool Fetching() const;
  bool FetchingAll() const;
  virtual bool Fetched() const;
  virtual void BreakExec();
  int RowsAffected() const { return FRowsAffected; }
  int ParamsProcessed() const { return FParamsProcessed; }
  int64_t LastInsertId() const { return FLastInsertId; }
  bool IsQuery() const { return GetIsQuery(); }
  void OpenNext();
  virtual void QuickOpen(TQuickOpenInfo& Info, bool Refresh = false);
  virtual void Restore(const TQuickOpenInfo& Info, bool RestoreActive = true);

  // ---- Events ----
  const TBeforeExecuteEvent& BeforeExecute() const { return FBeforeExecute; }
  void SetBeforeExecute(TBeforeExecuteEvent Value) { FBeforeExecute = std::move(Value); }
  const TAfterExecuteEvent& AfterExecute() const { return FAfterExecute; }
  void SetAfterExecute(TAfterExecuteEvent Value) { FAfterExecute = std::move(Value); }
  const TBeforeFetchEvent& BeforeFetch() const { return FBeforeFetch; }
  void SetBeforeFetch(TBeforeFetchEvent Value) { FBeforeFetch = std::move(Value); }
  const TAfterFetchEvent& AfterFetch() const { return FAfterFetch; }
  void SetAfterFetch(TAfterFetchEvent Value) { FAfterFetch = std::move(Value); }

  // ---- Fields and SQL text (DBAccess_DataSetText.cpp) ----
  TField* GetField(TFieldDesc* FieldDesc) const;
  virtual Word GetDataType(const std::string& FieldName);
  int GetFieldPrecision(const std::string& FieldName);
  int GetFieldScale(const std::string& FieldName);
  TSharedObject* GetFieldObject(const std::string& FieldName);
  void GetKeyFieldNames(TStrings& List);
  TSQLInfo* GetSQLInfo() const;
  std::string QuoteName(const std::string& Name) const;
  virtual TSQLParserClass GetParserClass() const;
  virtual std::string SQLGetFrom(const std::string& SQLText);
  virtual std::string SQLGetWhere(const std::string& SQLText);
  virtual std::string SQLAddWhere(const std::string& SQLText, const std::string& Condition);
  virtual std::string SQLDeleteWhere(const std::string& SQLText);
  virtual std::string SQLGetOrderBy(const std::string& SQLText);
  virtual std::string SQLSetOrderBy(const std::string& SQLText, const std::string& Fields);
  void AddWhere(const std::string& Condition);
  void DeleteWhere();
  void SetOrderBy(const std::string& Fields);
  std::string GetOrderBy();
  void SaveSQL();
  void RestoreSQL();
  bool SQLSaved() const { return !FBaseSQL.empty(); }
  std::string BaseSQL();
  std::string FinalSQL() { return GetFinalSQL(); }
  virtual std::string GetFinalSQL();
  const std::string& FilterSQL() const { return FFilterSQL; }
  virtual void SetFilterSQL(const std::string& Value);

  // ---- Keys (DBAccess_DataSetText.cpp) ----
  // The record set's key field descriptors; without any, its data fields
  // other than blobs and objects.
  void GetKeyFieldDescs(std::vector<TFieldDesc*>& Descs);
  // The current record's values of those fields: Empty without fields, else
  // a variant array (Empty elements without a record).
  Variant CurrentKeyValues(std::vector<TFieldDesc*>& Descs);
  // Puts the storage on the first record whose values of Descs equal
  // KeyValues (an array, one element per descriptor) under the LocateEx
  // Options and resynchronises around it; False (nothing moved) when none
  // matches.
  bool LocateByFieldDescs(const std::vector<TFieldDesc*>& Descs, const Variant& KeyValues,
                          unsigned Options = 0);
  // Locates the record whose key fields hold the values (missing ones
  // Empty). Raises "Key fields required to call FindKey or FindNearest", and
  // "Invalid value for field '%s'" (the position) for an object value.
  bool FindKey(const std::vector<Variant>& KeyValues);
  // FindKey, standing on the first record not below the key values when no
  // record holds them.
  bool FindNearest(const std::vector<Variant>& KeyValues);
  // The record with the other dataset's current key values, else the first.
  void GotoCurrent(TCustomDADataSet* DataSet);

  // ---- Parameters from fields (the updater's hooks) ----
  // The parameter's field type, sub-type, national flag, encryption and
  // size from the descriptor.
  virtual void AssignFieldType(TDAParam* Param, TFieldDesc* FieldDesc);
  // The field's old or new value (object types: their objects).
  virtual void AssignFieldValue(TDAParam* Param, TField* Field, bool Old);
  // The descriptor's old or new value from the record buffers.
  virtual void AssignFieldDescValue(TDAParam* Param, TFieldDesc* FieldDesc, bool Old);
  // The parameter takes Obj; for nil its object is renewed. True when the
  // object changed.
  virtual bool AssignParamObject(TDAParam* Param, TSharedObject* Obj);

  // ---- Master/detail (DBAccess_DataSetEdit.cpp) ----
  // Without a local link: for each parameter the master's field (or its
  // record set's descriptor) of that name; pairs of them otherwise.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                           std::vector<TField*>& DetailFields) override;
  // Takes the master's values into the parameters (with
  // Options.LocalMasterDetail: the local links); True when one changed.
  bool RefreshMasterValues(TField* MasterField) override;

  // ---- Provider support ----
  // Runs SQL with "?" markers (numbered ":1", ":2", ... in order) and the
  // given parameters in the updater's stCustom query; the rows affected.
  int PSExecuteStatement(const std::string& SQL, TParams* AParams) override;
  // The update transaction; started and ended only while both the
  // connection's and the dataset's AutoCommit are on.
  bool PSInTransaction() override;
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  void PSReset() override;
  void PSSetParams(TParams* AParams) override;
  // OnUpdateRecord when assigned (applied: done), else the updater's
  // statement of the kind with the values of Delta.
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;
  std::string PSGetKeyFields() override;
  // The ORDER BY list as an index definition; nil without ORDER BY.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // The statement with its rows in a new dataset of the connection
  // (ResultSet); the rows affected.
  int PSExecuteStatement(const std::string& SQL, TParams* AParams,
                         std::unique_ptr<TDataSet>& ResultSet);
  // With ResultSet: as above; without: the form without rows.
  int PSExecuteStatement(const std::string& SQL, TParams* AParams,
                         std::unique_ptr<TDataSet>* ResultSet);
  void PSExecute() override { Execute(); }
  TParams* PSGetParams() override;
  std::string PSGetQuoteChar() override { return "\""; }
  bool PSIsSQLBased() override { return true; }
  bool PSIsSQLSupported() override { return true; }
  void PSSetCommandText(const std::string& CommandText) override;
  std::string PSGetTableName() override;

  // ---- Cursor and procedure calls ----
  // The provider command's cursor (nil without command); a new one closes
  // and unprepares the dataset and makes the command a cursor command.
  TCRCursor* Cursor() const { return GetCursor(); }
  void SetCursorProp(TCRCursor* Value) { SetCursor(Value); }
  virtual TCRCursor* GetCursor() const;
  virtual void SetCursor(TCRCursor* Value);
  void CreateProcCall(const std::string& Name, bool NeedDescription, bool IsQuery);

  // ---- Component ----
  void Loaded() override;
  void SetActive(bool Value) override;
  void DefineProperties(TFiler& Filer) override;
  bool DesignCreate() const { return FDesignCreate; }
  bool LockDebug() const { return FLockDebug; }
  void SetLockDebug(bool Value) { FLockDebug = Value; }

 protected:
  friend class TCustomDASQL;
  friend class TDADataSetService;
  friend class TDADataSetUpdater;
  friend class TDASQLGeneratorService;
  friend class TDADataSetOptions;
  friend class TSmartFetchOptions;
  friend class TDAEncryption;
  friend class TDAConditions;

  virtual std::unique_ptr<TCustomDASQL> CreateCommand();
  virtual std::unique_ptr<TDAMapRules> CreateDataTypeMap();
  virtual std::unique_ptr<TDADataSetOptions> CreateOptions();
  virtual std::unique_ptr<TDAEncryption> CreateEncryption();
  virtual void SetKeyFields(const std::string& Value);
  virtual void SetUpdatingTable(const std::string& Value);
  virtual void BeforeOpenCursor(bool InfoQuery) { (void)InfoQuery; }
  virtual void AfterOpenCursor(bool InfoQuery) { (void)InfoQuery; }
  virtual void InternalExecute(int Iters, int Offset);
  virtual void SetRefreshOptions(TRefreshOptions Value);
  virtual bool GetFetchAll() const { return FFetchAll; }
  virtual void SetFetchAll(bool Value);
  virtual bool GetNonBlocking() const { return FNonBlocking; }
  virtual void SetNonBlocking(bool Value);
  virtual void SetReadOnly(bool Value);
  virtual bool SQLAutoGenerated() { return false; }
  virtual bool AcceptsReturnValue() { return true; }
  virtual void ScanMacros();
  virtual void DoBeforeExecute();
  virtual void DoAfterExecute(bool Result);
  virtual void DoBeforeFetch(bool& Cancel);
  virtual void DoAfterFetch();
  virtual bool GetIsQuery() const;
  virtual void CheckSQLText() {}
  bool UseLocalMasterDetail() override;
  // Re-queries the detail rows for the master's present values.
  void RefreshDetail(TObject* Sender) override;
  // Closes, unprepares, lets the SQL component rebuild the final SQL and
  // reopens an active dataset.
  void MDPropertiesChanged() override;
  // The next name of a ';' list without its object qualifier (T.F gives F).
  std::string ExtractNextFieldName(const std::string& Fields, size_t& Pos) override;
  // Keeps the current record (by its key values) across the switch.
  void SetFiltered(bool Value) override;
  // A non-blocking dataset first fetches the rest of its rows.
  bool InternalLocateRecord(const std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                            bool SavePosition, TLocateExOptions Options) override;
  // After the post, a detail record that no longer matches its master
  // leaves the record set.
  void PostCurrentRecord() override;
  void DispatchDataEvent(TDataEvent Event, intptr_t Info) override;
  // After a cancelled fetch the window is read again before the next move.
  void DoBeforeScroll() override;
  // With UniDirectional, or smart fetch with LiveBlock, the buffer that left
  // the window gives back its blob references at once.
  bool GetNextRecord() override;
  bool GetPriorRecord() override;

  // ---- Framework steps ----
  void CopySettingsTo(TPersistent* Dest) const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void OpenCursorBuffers(bool InfoQuery) override;
  void CloseCursorBuffers() override;
  void OpenData() override;
  void CloseData() override;
  void RefreshData() override;
  void ReopenData() override;
  void NotifyAfterOpen() override;
  int GetRecordCount() const override;
  bool GetCanModify() const override;
  // ReadOnly, no table, several tables or expressions only.
  std::string ReadOnlyReason() const override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  TFieldClass ResolveFieldClass(TFieldType FieldType) override;
  // Literal defaults directly, others through the updater or one select.
  void SetDefaultExpressionValues() override;
  // Edits, inserts, cancels and deletes pass the updater's preparations
  // (refresh before edit, locks) (DBAccess_DataSetEdit.cpp).
  void BeginEditRecord() override;
  void BeginInsertRecord() override;
  void CancelCurrentRecord() override;
  void DeleteCurrentRecord() override;
  // Through the field's map rule and its converter (see DBAccess_DataSetText.cpp).
  TFieldType GetFieldDefType(TFieldDesc* FieldDesc, int& Size, int& Scale, int& Precision) override;

  // ---- Steps of this class ----
  // Takes the master's values into the parameters (both rules unless
  // ActiveMasterOnly).
  void TakeMasterParams(bool ActiveMasterOnly);
  // Writes text into SQL with the base SQL kept (the text operations).
  void ApplySQLText(const std::string& Text);
  std::string CurrentSQLText() const;
  void UpdateNeedAddRef();
  bool IsBlocking() const { return !GetNonBlocking(); }
  void HandleAfterExecFetch(bool Result);
  void HandleAfterFetchAll();
  int ComputeRecordCount();
  // The SQL component's SQL changed: the dataset closes and forgets the
  // table name and key fields it remembered.
  void SQLChangedByCommand(bool LockAssembleSQL);
  void ReleaseOpenConnection();
  void ReleaseExecuteConnection();
  // The SQL component rebuilds its final SQL (the dataset closes).
  void MarkSQLChanged();
  // The master/detail check after a post: the linked pairs still equal.
  bool MatchesMaster();
  void ReleaseDroppedBuffer();

  TCustomDAConnection* FConnection = nullptr;
  TDATransaction* FTransaction = nullptr;
  TDATransaction* FUpdateTransaction = nullptr;
  TDAParams* FParams = nullptr;  // the SQL component's
  TMacros* FMacros = nullptr;    // the SQL component's
  int32_t FFetchRows = 25;
  bool FDebug = false;
  bool FReadOnly = false;
  bool FUniDirectional = false;
  bool FAutoCommit = true;
  TCustomDAUpdateSQL* FUpdateObject = nullptr;
  TRefreshOptions FRefreshOptions = 0;
  std::unique_ptr<TDADataSetOptions> FOptions;
  std::unique_ptr<TSmartFetchOptions> FSmartFetchOptions;
  std::string FBaseSQL;
  TLockMode FLockMode = lmNone;
  std::string FKeyFields;
  bool FDMLRefresh = false;
  TLocateExOptions FFindKeyOptions = 0;
  bool FDisconnected = false;
  TCheckMode FCheckMode = cmException;
  std::unique_ptr<TDAMapRules> FDataTypeMap;
  std::unique_ptr<TDAEncryption> FEncryption;
  std::unique_ptr<TDAConditions> FWhereConditions;
  TBeforeExecuteEvent FBeforeExecute;
  TAfterExecuteEvent FAfterExecute;
  TBeforeFetchEvent FBeforeFetch;
  TAfterFetchEvent FAfterFetch;
  TDAUpdateExecuteEvent FBeforeUpdateExecute;
  TDAUpdateExecuteEvent FAfterUpdateExecute;
  std::string FOldKeyFields;
  std::string FOldTableName;
  TCRRecordSet* FIRecordSet = nullptr;  // the storage (FData)
  TCRCommand* FICommand = nullptr;      // the record set's
  std::unique_ptr<TCustomDASQL> FCommand;
  std::string FFilterSQL;
  std::string FUpdatingTable;
  bool FDesignCreate = false;
  bool FNonBlocking = false;
  bool FLockDebug = false;
  std::unique_ptr<TStringList> FUpdateSQL[11];
  int32_t FRowsAffected = -1;
  int32_t FRecordCount = 0;
  int64_t FLastInsertId = 0;
  int32_t FParamsProcessed = 0;
  bool FFetchAll = false;
  bool FFetchCanceled = false;
  bool FStreamedOpen = false;
  // Connection counts not yet given back (see the table at the unit's top):
  // the open's (until its fetch ends or the dataset closes) and a
  // statement's (until its after-execute callback).
  bool FOpenHoldsConnection = false;
  bool FExecuteHoldsConnection = false;
  // The next close request is the connection's close of its dataset
  // clients, which a dataset that stays open disconnected lets pass.
  bool FSkipConnectionClose = false;
};

// The dataset's updater: writes the edits of its dataset back to the
// database. For each operation it chooses a statement type, takes the SQL
// from the dataset (or an update object) or has the SQL generator write it,
// runs it in an update query bound to the dataset's connection (one
// component per statement type, owned here), fills its parameters from the
// record, checks the rows touched and reads generated values back.
// Record locks are held in the dataset's update transaction with savepoints
// named after the dataset. Owned by the dataset service; single-threaded.
//
// Lock transaction state (FLockTrStarted):
//   ltsNone                     no transaction was started for a lock
//   ltsOnLock                   a record lock started the transaction
//   ltsOnLockCachedUpdates      the cached-updates lock started it
//   ltsBeforeLockCachedUpdates  the cached-updates lock set a savepoint in
//                               a transaction that was already active
enum TLockTrStarted : uint8_t {
  ltsNone,
  ltsOnLock,
  ltsOnLockCachedUpdates,
  ltsBeforeLockCachedUpdates
};

// Every lock operation is off for datasets with cached updates while on.
inline bool SkipCachedUpdatesLock = false;

// The updater's messages (database errors).
inline constexpr const char* SNotFoundParamField = "Not found field corresponding parameter %s";
inline constexpr const char* SUnknownParamDataType = "Unknown data type of parameter %s";
inline constexpr const char* SRefreshFailed = "Refresh failed. Found %d records";
inline constexpr const char* SUpdateFailed = "Update failed. Found %d records";
inline constexpr const char* SRecordChanged = "Record was changed by another user";
inline constexpr const char* SKeyFieldsRequired = "Unique key fields required";
inline constexpr const char* SUpdateObjectSQLEmpty =
    "SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot be empty";

class TDADataSetUpdater : public TDataSetUpdater {
  VEX_CLASS(TDADataSetUpdater, TDataSetUpdater)

 public:
  explicit TDADataSetUpdater(TDataSetService* AOwner);
  ~TDADataSetUpdater() override;

  TCheckMode CheckMode() const { return FCheckMode; }
  void SetCheckMode(TCheckMode Value) { FCheckMode = Value; }
  // The component of the statement being run (a dataset or an SQL component).
  TComponent* UpdateQuery() const { return FUpdateQuery; }
  TLockTrStarted LockTrStarted() const { return FLockTrStarted; }
  TDATransaction* FixedTransaction() const { return FFixedTransaction; }

  // ---- Posts, deletes, cache and batches (DBAccess_DataSetUpdater_Post.cpp) ----
  bool PerformAppend() override;
  bool PerformDelete() override;
  bool PerformUpdate() override;
  bool CacheChanged() override;
  bool CacheApplied() override;
  bool CacheCanceled() override;
  // Applying cached updates with UpdateBatchSize > 1 and no update object:
  // statements are collected instead of run.
  bool IsBatchUpdate() override;
  bool NeedFlushBatch() override;
  // Runs the collected statements (nothing when none) and clears the batch.
  void FlushBatch() override;
  int BatchStatements() const { return FBatchStatements; }
  // Provider interface: the statement of the kind with the values of Delta.
  bool PerformPSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta);
  void UnprepareUpdateQueries();

  // ---- Locks and refreshes (DBAccess_DataSetUpdater_Lock.cpp) ----
  virtual void PrepareInsert() {}
  virtual void PrepareEdit();
  virtual void PrepareDelete();
  virtual void CancelEdit();
  virtual void LockRecord();
  virtual void UnLockRecord();
  virtual void PerformRefreshRecord();
  virtual void PerformRefreshRecordInUpdate();
  // The dataset's RefreshQuick: the rows of the quick-refresh statement
  // merged in by key; with CheckDeleted, records gone from the server
  // removed. Raises "Unique key fields required" without key fields.
  void PerformRefreshQuick(bool CheckDeleted);
  // "LOCK_" (or "LOCK_CU_") and the dataset's name, cut to 30 characters.
  std::string LockSavepointName(bool ForCachedUpdates) const;

  // ---- Statements (DBAccess_DataSetUpdater.cpp) ----
  // Runs one update statement of the types (a bit set; two or more types run
  // as stCustom). An empty SQL is chosen or generated; False when the chosen
  // statement is empty (nothing runs).
  virtual bool PerformSQL(const std::string& SQL, unsigned StatementTypes);
  // The first field of the first row of SQL, run in the stCustom query.
  Variant SelectDbValue(const std::string& OperationName, const std::string& SQL);
  // Fills the update query's parameters from the record's fields.
  void WriteUQParams(unsigned StatementTypes);
  TDAParamsInfo& ParamsInfo() { return FParamsInfo; }
  TCustomDADataSet* DADataSet() const { return FDataSet; }

  virtual bool UseParamType() { return false; }
  virtual void SetDefaultParamType(TDAParam* Param);
  virtual bool NeedReturnParams();
  virtual bool IsRefreshRecordReturned() { return false; }
  virtual std::string GetBatchStatementDelimiter() { return ";"; }
  virtual bool NeedRefreshAfterInsert();
  virtual bool IsRefreshByLockSupported() { return true; }
  // The value of the identity field after an insert (none here).
  virtual bool GetIdentityFieldValue(Variant& Value) {
    (void)Value;
    return false;
  }
  virtual bool IsSavepointSupported() { return true; }
  virtual TField* FindParamField(std::string& Name, bool& Old, bool& Master, int& FieldNo);
  virtual std::string GetUserUpdateSQL(TStatementType StatementType);
  // The cached component of the type, bound to the dataset's connection.
  virtual TComponent* CheckUpdateQuery(TStatementType StatementType);
  virtual void SetUpdateQueryOptions(TStatementType StatementType) { (void)StatementType; }
  // Whether the updater's own query of the type stays prepared from one
  // statement to the next while its text stays the same (its text is then
  // not set again, which would unprepare it). Options.PrepareUpdateSQL
  // here; a provider whose generated text is the same for every row and
  // whose prepared statement follows the tables' changes may keep it too.
  // An update object's component follows Options.PrepareUpdateSQL alone.
  virtual bool KeepsUpdateQueryPrepared(TStatementType StatementType);
  // The update query of the types: the update object's component for the
  // type when it has one (its own SQL is run), else the cached component
  // with the chosen, or generated, text.
  virtual void PrepareUpdateQuery(std::string& SQL, unsigned StatementTypes, bool NeedGenerate);
  virtual void ExecuteUpdateQuery(unsigned StatementTypes);
  virtual bool IsRefreshQuickField(TFieldDesc* FieldDesc) {
    (void)FieldDesc;
    return false;
  }
  virtual void SaveRefreshQuickValue(TFieldDesc* FieldDesc, const Variant& Value) {
    (void)FieldDesc, (void)Value;
  }
  virtual bool IsBatchUpdateSupported() { return true; }
  virtual std::string PrepareBatchSQL(const std::string& BatchSQL) { return BatchSQL; }
  // VariantsEqual; dates and SQL time stamps within 1.15e-8 days.
  virtual bool IsValuesEqual(const Variant& A, const Variant& B);
  // Whether generated statements use positional markers for the types.
  bool UseGeneratedParams(unsigned StatementTypes);
  // The single type of the set (stLock wins over stRefresh); stCustom for
  // two or more.
  static TStatementType StatementTypeOf(unsigned StatementTypes);

  // The base updater keeps no connection for edits and inserts.
  virtual bool NeedInsertConnection() { return false; }
  virtual bool NeedEditConnection() { return false; }
  virtual bool HoldsEditConnection() { return false; }
  // Forgets the statements of the last open.
  void ResetUpdater() { FParamsInfo.Clear(); }
  virtual bool GetDefaultExpressionValue(const std::string& DefExpr, Variant& Value) {
    (void)DefExpr, (void)Value;
    return false;
  }

 protected:
  // ---- Locks (DBAccess_DataSetUpdater_Lock.cpp) ----
  virtual void StartLockTransaction(const std::string& SavepointName, bool ForCachedUpdates);
  virtual void EndLockTransaction(const std::string& SavepointName, bool ForCachedUpdates);
  virtual void BeginCachedLock();
  virtual void ResetCachedLock();
  virtual void EndCachedLock();
  virtual void CancelCachedLock();
  virtual bool PerformPost(TStatementType StatementType);
  // Cached updates are on, the record is not applied and not unmodified.
  bool RecordChangedInCache();
  bool CanRefreshByLock();
  // Releases what a failed operation locked; its own errors are swallowed.
  void ReleaseFailedLock();
  void EndPostLock(bool Result);

  // ---- Reading values back (DBAccess_DataSetUpdater_Read.cpp) ----
  // A row of the update query (Source) into the dataset's record.
  void ReadRecordValues(TData* Source, void* RecBuf, bool& Changed, unsigned StatementTypes);
  void ReadRefreshRecord(unsigned StatementTypes);
  void ReadOutParams();
  void ApplyIdentityValue();
  void RefreshQuick();
  void RefreshCheckDeleted();
  void RefreshQuickConnected(bool CheckDeleted);
  // A row of the quick refresh into a storage record; Changed when a
  // compared field differs.
  void ReadQuickRow(TData* Source, void* SourceBuf, void* Record, bool& Changed);
  // A value read back into the field (read-only lifted) or, outside an
  // edit, straight into the record.
  void WriteReturnedValue(TField* Field, TFieldDesc* FieldDesc, const Variant& Value);

  void ClearBatch();
  // Prepares the update query when it is kept prepared (Keep).
  void PrepareUpdateSQL(bool DisconnectedMode, bool Batch, bool Keep);
  // Whether the update query's text is the batch (batch mode, not a lock or
  // refresh statement).
  bool CollectsIntoBatch(TStatementType StatementType);

  TCustomDADataSet* FDataSet;
  TCheckMode FCheckMode = cmException;
  TComponent* FUpdateQuery = nullptr;
  TDAParamsInfo FParamsInfo;
  bool FIsUsedIndexNameForFields = false;
  TDATransaction* FFixedTransaction = nullptr;
  TLockTrStarted FLockTrStarted = ltsNone;
  // One component per statement type, made on first use.
  std::unique_ptr<TComponent> FUpdateComponents[11];
  // The batch under construction: its text, parameters and statement count.
  std::string FBatchSQLs;
  std::unique_ptr<TDAParams> FBatchParams;
  int32_t FBatchStatements = 0;
  bool FRefreshInUpdate = false;
};

class TDASQLGeneratorService;

// The dataset's service: owns the updater and the SQL generator, sets up
// the fields after an open, answers CanModify and the key columns of a
// table.
class TDADataSetService : public TDataSetService {
  VEX_CLASS(TDADataSetService, TDataSetService)

 public:
  explicit TDADataSetService(TMemDataSet* AOwner);
  ~TDADataSetService() override;
  void AfterConstruction() {
    CreateUpdater();
    CreateSQLGenerator();
  }

  void CreateUpdater() override;
  void ReplaceUpdater(std::unique_ptr<TDataSetUpdater> Value) override;
  bool SetProp(int Prop, const Variant& Value) override;
  bool GetProp(int Prop, Variant& Value) override;

  virtual void CreateSQLGenerator();
  virtual void SetSQLGenerator(std::unique_ptr<TDASQLGenerator> Value);
  virtual bool NeedParamValuesOnPrepare() { return false; }
  virtual int GetRecCount() { return 0; }
  virtual void BreakExec() {}
  virtual bool Executing() { return false; }
  virtual void CloseCursor() {}
  // After the dataset opened its data: the updating table's fields, field
  // origins, auto-increment, hidden fields, the key generator.
  virtual void InitFieldsOptions();
  // Whether some field can be modified, the dataset's key fields, default
  // expressions (see the .cpp).
  virtual void InitUpdatingTableFields();
  // With Options.SetFieldsReadOnly on a dataset that is not read-only: only
  // the fields of the updating table stay writable.
  void UpdateFieldsReadOnly();
  virtual void SetFieldsReadOnly();
  // Fields the user does not see (none here): invisible and read-only
  // without persistent fields.
  virtual void GetHiddenFields(std::vector<TField*>& List) { (void)List; }
  bool IsAnyFieldCanBeModified() const { return FIsAnyFieldCanBeModified; }
  // The record set's identity and key-generator fields (nil without one).
  TCRFieldDesc* GetIdentityField() const;
  TCRFieldDesc* GetKeyGeneratorField() const;
  // The key-generator field's dataset field gets Value as its new value.
  void SetKeyGeneratorValue(const Variant& Value);
  virtual void PrepareParams(TDAParams* Params) { (void)Params; }
  virtual void ResetTableKeyFields() {}
  // The base attributes, and "rs:basetable" for a field of a table.
  void WriteColumnAttributes(TField* Field, TFieldDesc* FieldDesc, XmlTextWriter& Writer,
                             const std::string& Name) override;
  virtual void FillFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc);
  virtual void FillFieldsDefaultValues();
  virtual bool CanModify();
  // The columns of the first unique index of a table, ";"-separated.
  virtual std::string GetDBKeyList(const std::string& TableName, const std::string& IndexName);
  virtual std::string GetCurrentSchema() { return std::string(); }
  void MarkUpdateableFields() override;
  // Fails: "Operation is not supported by the database".
  virtual void OpenNext();

  TCustomDADataSet* DADataSet() const { return FDataSet; }
  TDADataSetUpdater* DAUpdater() const { return FUpdater; }
  TDASQLGenerator* SQLGenerator() const { return FSQLGenerator.get(); }
  void ClearFieldDescRefs();

 protected:
  TCustomDADataSet* FDataSet;
  TDADataSetUpdater* FUpdater = nullptr;  // the base's, typed
  std::unique_ptr<TDASQLGenerator> FSQLGenerator;
  bool FFieldsExtInited = false;
  bool FIsAnyFieldCanBeModified = false;
};

// The update object of a dataset (DBAccess_UpdateSQL.cpp): per statement
// type an SQL text or a component (a dataset or an SQL component) that the
// dataset's updater runs in place of the statement it would generate. Lists
// exist for stInsert, stUpdate, stDelete, stLock and stRefresh. The dataset
// (not owned) and the sub-objects (not owned) are links cleared by free
// notification; a dataset that names this object as its UpdateObject is
// always its DataSet.
inline constexpr const char* SDataSetNotDefined = "DataSet must be defined";
inline constexpr const char* SUpdateComponentInvalidType =
    "Only %s and %s objects are allowed in update properties";
inline constexpr const char* SUpdateComponentCircularReferences =
    "Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL objects";

class TCustomDAUpdateSQL : public TComponent {
  VEX_CLASS(TCustomDAUpdateSQL, TComponent)

 public:
  explicit TCustomDAUpdateSQL(TComponent* Owner);
  ~TCustomDAUpdateSQL() override;

  TCustomDADataSet* DataSet() const { return GetDataSet(); }
  void SetDataSetProp(TCustomDADataSet* Value) { SetDataSet(Value); }
  // The SQL list of an update kind.
  TStringList* SQL(TUpdateKind UpdateKind) const { return GetSQL(UpdateKind); }
  void SetSQL(TUpdateKind UpdateKind, const TStrings& Value);

  // By statement type: the list (nil for a type without one) and the
  // sub-object (nil when none).
  TStringList* GetSQLIndex(int Index) const;
  void SetSQLIndex(int Index, const TStrings& Value);
  TComponent* GetObjectIndex(int Index) const;
  // Nil, or a component of SQLClass or DataSetClass that is not this
  // object's dataset.
  void SetObjectIndex(int Index, TComponent* Value);
  // Raises unless Component is nil or of SQLClass or DataSetClass and is not
  // DataSet.
  void CheckUpdateComponent(TComponent* Component, TCustomDADataSet* DataSet) const;

  // The lists and sub-objects of the published properties (the statement
  // type's enumerators come later in this header: defined in the unit).
  TStringList& InsertSQL() const;
  TStringList& ModifySQL() const;
  TStringList& DeleteSQL() const;
  TStringList& LockSQL() const;
  TStringList& RefreshSQL() const;
  void SetInsertSQL(const TStrings& Value);
  void SetModifySQL(const TStrings& Value);
  void SetDeleteSQL(const TStrings& Value);
  void SetLockSQL(const TStrings& Value);
  void SetRefreshSQL(const TStrings& Value);
  TComponent* InsertObject() const;
  TComponent* ModifyObject() const;
  TComponent* DeleteObject() const;
  TComponent* LockObject() const;
  TComponent* RefreshObject() const;
  void SetInsertObject(TComponent* Value);
  void SetModifyObject(TComponent* Value);
  void SetDeleteObject(TComponent* Value);
  void SetLockObject(TComponent* Value);
  void SetRefreshObject(TComponent* Value);

  // Runs the kind's SQL through the dataset's updater (ExecSQL). Raises
  // "DataSet must be defined" without a dataset.
  virtual void Apply(TUpdateKind UpdateKind);
  void ExecSQL(TUpdateKind UpdateKind) { Apply(UpdateKind); }

  bool DesignCreate() const { return FDesignCreate; }
  void Loaded() override;
  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& Filer) override;

 protected:
  friend class TDBAccessUtils;
  virtual TStringList* GetSQL(TUpdateKind UpdateKind) const;
  virtual TCustomDADataSet* GetDataSet() const { return FDataSet; }
  virtual void SetDataSet(TCustomDADataSet* Value);
  // The classes a sub-object may have.
  virtual TClass DataSetClass() const;
  virtual TClass SQLClass() const;
  // Copies the refresh, modify, insert and delete SQL and objects and the
  // dataset (not the lock SQL and object) into another update object.
  void AssignTo(TPersistent* Dest) const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Whether the component is the dataset or fills a sub-object slot (its
  // free notification is still needed).
  bool IsLinked(const TComponent* Component) const;

  TCustomDADataSet* FDataSet = nullptr;
  std::unique_ptr<TStringList> FSQLText[11];
  TComponent* FUpdateObject[11] = {};
  bool FDesignCreate = false;
};

// A read-only dataset of database metadata of one kind (MetaDataKind),
// filtered by name=value lines (Restrictions). The rows come from the
// connection's provider metadata object, which owns the record storage the
// component shows. Any change of kind or restrictions closes it.
class TDAMetaData : public TMemDataSet {
  VEX_CLASS(TDAMetaData, TMemDataSet)

 public:
  explicit TDAMetaData(TComponent* AOwner);
  ~TDAMetaData() override;

  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() const { return GetTransaction(); }
  void SetTransactionProp(TDATransaction* Value) { SetTransaction(Value); }
  const std::string& MetaDataKind() const { return FMetaDataKind; }
  void SetMetaDataKind(const std::string& Value);
  TStringList& Restrictions() const { return *FRestrictions; }
  void SetRestrictions(const TStrings& Value) { FRestrictions->Assign(&Value); }
  void GetMetaDataKinds(TStringList& List);
  void GetRestrictions(TStringList& List, const std::string& MetaDataKind);

  virtual TDATransaction* UsedTransaction() const;
  virtual TDATransaction* GetTransaction() const { return FTransaction; }
  virtual void SetTransaction(TDATransaction* Value);
  virtual void BeginConnection();
  virtual void EndConnection();

  void Loaded() override;

 protected:
  void OpenCursorBuffers(bool InfoQuery) override;
  void CloseCursorBuffers() override;
  void OpenData() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Makes sure the provider metadata object is of the connection's class.
  void CheckIMetaData();
  // Gives the provider's storage back to the provider metadata object.
  void ReleaseStorage();

  TCustomDAConnection* FConnection = nullptr;
  TDATransaction* FTransaction = nullptr;
  std::string FMetaDataKind;
  std::unique_ptr<TStringList> FRestrictions;
  std::unique_ptr<TCRMetaData> FIMetaData;
  bool FDesignCreate = false;
};

// The SQL component's provider command: owned, unless the component is a
// dataset's command (the dataset's record set owns the command then).
struct TICommandDeleter {
  bool Owned = true;
  TICommandDeleter() = default;
  explicit TICommandDeleter(bool owned) : Owned(owned) {}
  TICommandDeleter(std::default_delete<TCRCommand>) {}  // NOLINT: owned commands convert
  void operator()(TCRCommand* command) const {
    if (Owned) delete command;
  }
};

class TCustomDASQL : public TComponent {
  VEX_CLASS(TCustomDASQL, TComponent)

 public:
  explicit TCustomDASQL(TComponent* Owner);
  ~TCustomDASQL() override;
  // Parameters from CreateParamsObject and the macros.
  void AfterConstruction() override;

  // ---- Properties ----
  TCustomDAConnection* Connection() const { return FConnection; }
  virtual void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() const { return GetTransaction(); }
  void SetTransaction(TDATransaction* Value);
  TDATransaction* FTransactionField() const { return FTransaction; }
  TStringList& SQL() const { return *FSQL; }
  void SetSQL(const TStrings& Value);
  TDAParams& Params() const { return *FParams; }
  void SetParams(const TDAParams& Value) { FParams->AssignValues(Value); }
  TMacros& Macros() const { return *FMacros; }
  void SetMacros(const TMacros& Value) { FMacros->Assign(&Value); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value);
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value) { FDebug = Value; }
  bool ChangeCursor() const { return FChangeCursor; }
  void SetChangeCursor(bool Value) { FChangeCursor = Value; }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  bool NonBlocking() const { return GetNonBlocking(); }
  void SetNonBlockingValue(bool Value) { SetNonBlocking(Value); }
  const std::string& StoredProcName() const { return FStoredProcName; }
  void SetStoredProcName(const std::string& Value);
  bool StoredProcIsQuery() const { return FStoredProcIsQuery; }
  void SetStoredProcIsQuery(bool Value) { FStoredProcIsQuery = Value; }
  int64_t LastInsertId() const { return FLastInsertId; }
  const TBeforeExecuteEvent& BeforeExecute() const { return FBeforeExecute; }
  void SetBeforeExecute(TBeforeExecuteEvent Value) { FBeforeExecute = std::move(Value); }
  const TAfterExecuteEvent& AfterExecute() const { return FAfterExecute; }
  void SetAfterExecute(TAfterExecuteEvent Value) { FAfterExecute = std::move(Value); }
  TCRCommand* ICommand() const { return FICommand.get(); }
  // The dataset that owns this component as its command, or nil.
  TCustomDADataSet* DataSet() const { return FDataSet; }
  bool DesignCreate() const { return FDesignCreate; }
  void SetDesignCreate(bool Value) { FDesignCreate = Value; }
  bool LockDebug() const { return FLockDebug; }
  void SetLockDebug(bool Value) { FLockDebug = Value; }
  int BatchIters() const { return FBatchIters; }
  int BatchOffset() const { return FBatchOffset; }

  bool Prepared();
  void SetPrepared(bool Value);
  int ParamCount() const { return FParams->Count(); }
  int MacroCount() const { return FMacros->Count(); }
  int RowsAffected();
  int ParamsProcessed();
  std::string FinalSQL() { return GetFinalSQL(); }
  Variant ParamValues(const std::string& ParamName) const {
    return FParams->ParamValues(ParamName);
  }
  void SetParamValues(const std::string& ParamName, const Variant& Value) {
    FParams->SetParamValues(ParamName, Value);
  }

  // ---- Operations ----
  virtual void Prepare();
  virtual void UnPrepare();
  virtual void Execute() { Execute(1, 0); }
  virtual void Execute(int Iters, int Offset);
  void BreakExec();
  bool Executing() const;
  // Waits while executing, at most TimeOut seconds (0: no limit), running
  // the event loop; True when execution has ended.
  bool WaitExecuting(int TimeOut = 0);
  virtual TDAParam* FindParam(const std::string& Value);
  virtual TDAParam* ParamByName(const std::string& Value);
  TMacro* FindMacro(const std::string& Value) const { return FMacros->FindMacro(Value); }
  TMacro* MacroByName(const std::string& Value) const { return FMacros->MacroByName(Value); }
  // The parameter of type ptResult (TVexSQL also: the one named "Result").
  virtual TDAParam* FindResultParam();
  virtual bool IsInOutParamSupported() { return true; }
  // Builds the call of a stored procedure into the SQL text (the steps are
  // described in DBAccess_SQL.cpp).
  virtual void CreateProcCall(const std::string& Name, bool NeedDescription, bool IsQuery);

  // ---- Steps other components reach (TDBAccessUtils) ----
  virtual TCustomDAConnection* UsedConnection() const;
  virtual TDATransaction* GetTransaction() const { return FTransaction; }
  virtual TDATransaction* UsedTransaction() const;
  virtual void CheckConnection() { BeginConnection(false); }
  virtual void BeginConnection(bool NoConnectCheck = true);
  virtual void EndConnection();
  virtual void Disconnect(bool NeedClose = true);
  virtual void ConnectChange(TObject* Sender, bool Connecting);
  // A transaction that is going: the component forgets it.
  virtual void ForgetTransaction(TDATransaction* Transaction) {
    if (FTransaction == Transaction) SetTransaction(nullptr);
  }
  // Parameters of SQL into Params; the text for the provider.
  virtual std::string ParseSQL(const std::string& SQL, TDAParams* Params);
  virtual std::unique_ptr<TDAParams> CreateParamsObject();
  virtual TDAFieldTypeMapClass GetFieldTypeMapClass();
  // Sets the SQL text with parameter and/or macro scanning switched off.
  void SetSQLText(const std::string& SQLText, bool LockScanParams, bool LockMacros);
  // The same with the lines as given: a line may hold a line break of its own.
  void SetSQLText(const TStrings& Lines, bool LockScanParams, bool LockMacros);

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& Filer) override;
  void Loaded() override;

 protected:
  virtual std::unique_ptr<TCRCommand> CreateICommand();
  virtual void SetICommand(std::unique_ptr<TCRCommand> Value);
  void CheckICommand();
  void FreeICommand();
  virtual bool GetNonBlocking() const { return FNonBlocking; }
  virtual void SetNonBlocking(bool Value);
  virtual void InternalPrepare();
  virtual void InternalUnPrepare();
  virtual void InternalExecute(int Iters, int Offset);
  virtual void DoBeforeExecute();
  virtual void DoAfterExecute(bool Result);
  virtual void ScanMacros();
  virtual std::string GetFinalSQL();
  virtual void SQLChanged();
  virtual bool NeedRecreateProcCall() { return false; }
  virtual void CheckSQL(int Iters);
  virtual bool TreatBlobParamAsMemo() { return false; }
  virtual void WriteParamInfo(TParamDesc& Desc, TDAParam& Param);
  virtual void WriteParamValue(TParamDesc& Desc, TDAParam& Param);
  virtual void ReadParamInfo(TDAParam& Param, TParamDesc& Desc);
  virtual void ReadParamValue(TDAParam& Param, TParamDesc& Desc);
  virtual void AssignParamDescs();
  virtual void InternalAssignParamDescs(TDAParams& Params, TParamDescs& Descs);
  virtual void WriteParams(bool WriteValue = true);
  // For the time of one execution (or of a WriteParams outside one): the
  // connection and the provider do not change while the descriptions are
  // written and the values read back, so what they answer for the
  // parameters' types (the type map, whether parameters may read back, the
  // line ends) is asked once per execution, not once per parameter. A scope
  // within a scope uses the outer one's answers.
  class TParamWriteScope {
   public:
    explicit TParamWriteScope(TCustomDASQL& sql) : FSQL(sql), FOuter(sql.FParamWrite) {
      if (!FOuter) FSQL.FParamWrite = &FState;
    }
    ~TParamWriteScope() { FSQL.FParamWrite = FOuter; }
    TParamWriteScope(const TParamWriteScope&) = delete;
    TParamWriteScope& operator=(const TParamWriteScope&) = delete;

    struct TState {
      TDAFieldTypeMapClass TypeMap = nullptr;  // nil: not asked yet
      int InOutSupported = -1;                 // -1: not asked yet
      int ConvertEOL = -1;                     // -1: not asked yet
    };

   private:
    TCustomDASQL& FSQL;
    TState* FOuter;
    TState FState;
  };
  // GetFieldTypeMapClass, IsInOutParamSupported and the connection's
  // ConvertEOL, asked once per write scope.
  // The answers already taken in the scope are read without a call.
  TDAFieldTypeMapClass ParamWriteTypeMap() {
    return FParamWrite && FParamWrite->TypeMap ? FParamWrite->TypeMap : AskParamWriteTypeMap();
  }
  bool ParamWriteInOutSupported() {
    return FParamWrite && FParamWrite->InOutSupported >= 0 ? FParamWrite->InOutSupported != 0
                                                           : AskParamWriteInOutSupported();
  }
  bool ParamWriteConvertEOL() {
    return FParamWrite && FParamWrite->ConvertEOL >= 0 ? FParamWrite->ConvertEOL != 0
                                                       : AskParamWriteConvertEOL();
  }
  TDAFieldTypeMapClass AskParamWriteTypeMap();
  bool AskParamWriteInOutSupported();
  bool AskParamWriteConvertEOL();
  // WriteParamInfo for the parameter at Index of the writing loop. A
  // description that holds all WriteParamInfo would write but the size
  // (every row of a prepared statement whose parameters keep name, type and
  // direction) has only its size written; the type map's answer for the
  // parameter at Index is kept until the map or the parameter's type changes.
  void WriteParamInfoAt(int Index, TParamDesc& Desc, TDAParam& Param);
  // The size WriteParamInfo writes: the parameter's own, else for a string
  // or bytes type the value's or the connection's maximum.
  int ParamWriteSize(TParamDesc& Desc, TDAParam& Param);
  // ParamWriteSize of a string or bytes parameter without a size of its own.
  int TextParamWriteSize(TParamDesc& Desc, TDAParam& Param);
  // Reads the values of output, input-output and result parameters back
  // from the command's descriptions after an execution.
  virtual void ReadParams();
  // The parameter that takes the value of the command's description at
  // Index (nil for none): by default the one at the same place.
  virtual TDAParam* ParamOfDesc(int Index);
  void AssembleSQL();
  void SetCallText(const std::string& call);
  void SQLTextChanged();
  // Macros changed: the SQL is re-assembled without a macro rescan.
  void MacrosChanged();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void AssignTo(TPersistent* Dest) const override;
  void RegisterAsClient(TCustomDAConnection* Connection);
  void ReplaceParams(std::unique_ptr<TDAParams> NewParams);
  bool IsDesigning() const { return ComponentState().Contains(csDesigning); }
  TStringList* SQLPtr() const { return FSQL.get(); }

  TCustomDAConnection* FConnection = nullptr;
  // Changes with every assignment of FConnection: what a descendant keeps
  // about its connection holds while the serial stays.
  uint32_t FConnectionSerial = 1;
  TDATransaction* FTransaction = nullptr;
  std::unique_ptr<TStringList> FSQL;
  std::unique_ptr<TDAParams> FParams;
  bool FParamCheck = true;
  std::unique_ptr<TMacros> FMacros;
  bool FDebug = false;
  bool FChangeCursor = true;
  bool FSQLModified = false;
  int FBatchIters = 1;
  int FBatchOffset = 0;
  TBeforeExecuteEvent FBeforeExecute;
  TAfterExecuteEvent FAfterExecute;
  bool FAutoCommit = false;
  std::unique_ptr<TCRCommand, TICommandDeleter> FICommand;
  TCustomDADataSet* FDataSet = nullptr;
  bool FDesignCreate = false;
  bool FNonBlocking = false;
  bool FLockDebug = false;
  bool FLockAssembleSQL = false;
  bool FLockMacros = false;
  bool FLockScanParams = false;
  std::string FStoredProcName;
  bool FStoredProcIsQuery = false;
  bool FIsSPInit = false;
  int64_t FLastInsertId = 0;
  bool FPreparedBegun = false;                      // BeginConnection of Prepare not yet ended
  TParamWriteScope::TState* FParamWrite = nullptr;  // within a WriteParams
  // What the type map answered at the last full write of the description at
  // each place of the writing loop.
  struct TWrittenParamType {
    TDAFieldTypeMapClass TypeMap = nullptr;  // nil: nothing written at the place
    TFieldType FieldType = ftUnknown;
    Word SubDataType = 0;
    Word DataType = 0;
  };
  std::vector<TWrittenParamType> FWrittenParamTypes;

 private:
  friend class TDBAccessUtils;
  friend class TCustomDAConnection;
  friend class TCustomDADataSet;
  // A dataset's command takes the record set's provider command (not owned).
  void SetDataSetICommand(TCRCommand* Value);
  // What SetICommand does after storing the command.
  void SetupICommand();
  // ConnectionMonitorClass(UsedConnection()), remembered for the monitor
  // class the connection last named: finding the monitor class behind that
  // name is a cross cast, too dear to repeat on every execution.
  const TDASQLMonitorMetaclass& UsedMonitorClass();

  TSQLMonitorClass FMonitorClassName = nullptr;
  const TDASQLMonitorMetaclass* FMonitorClass = nullptr;  // of FMonitorClassName
};

// ---------------------------------------------------------------------------
// Access utilities (DBAccess_Utils.cpp): other units of the library reach
// the protected members of the components through these class functions.
// A nil object fails an assertion; an object of another class fails an
// assertion naming its class and gives nil, 0 or nothing.

// The dataset members, filled by the dataset unit (empty until then: no
// object is a dataset).
struct TDADataSetAccess {
  std::function<TCustomDAConnection*(TComponent* DataSet)> UsedConnection;
  std::function<TDATransaction*(TComponent* DataSet)> UsedTransaction;
  // The dataset's own SQL component (its command).
  std::function<TCustomDASQL*(TComponent* DataSet)> Command;
  std::function<void(TComponent* DataSet)> Open;
};
TDADataSetAccess& DADataSetAccess();

class TDBAccessUtils {
 public:
  // Connections.
  static TCRConnection* GetIConnection(TCustomDAConnection* Obj);
  static void CreateIConnection(TCustomDAConnection* Obj);
  static void InternalConnect(TCustomDAConnection* Obj);
  static void InternalDisconnect(TCustomDAConnection* Obj);
  static void DisconnectTransaction(TCustomDAConnection* Obj);
  static void SuppressAutoCommit(TCustomDAConnection* Obj);
  static void RestoreAutoCommit(TCustomDAConnection* Obj);
  static bool IsMultipleTransactionsSupported(TCustomDAConnection* Obj);
  static void PushOperation(TCustomDAConnection* Obj, TConnLostCause Operation,
                            bool AllowFailOver = true);
  static TConnLostCause PopOperation(TCustomDAConnection* Obj);
  static void RestoreAfterFailOver(TCustomDAConnection* Obj);
  static bool IsFailOverAllowed(TCustomDAConnection* Obj);
  static TDATransaction* UsedTransaction(TCustomDAConnection* Obj);
  static TDATransaction* UsedTransaction(TComponent* Obj);
  static TDATransaction* GetDefaultTransaction(TCustomDAConnection* Obj);
  static void SetDefaultTransaction(TCustomDAConnection* Obj, TDATransaction* Value);
  static TDATransaction* GetFDefaultTransaction(TCustomDAConnection* Obj);
  static bool GetAutoCommit(TCustomDAConnection* Obj);
  static bool GetAutoCommit(TCustomDASQL* Obj);
  static void SetAutoCommit(TComponent* Obj, bool Value);
  static void SetLockLoginPrompt(TCustomDAConnection* Obj, bool Value);
  static TSQLMonitorClass SQLMonitorClass(TCustomDAConnection* Obj);
  static TClass ConnectDialogClass(TCustomDAConnection* Obj);
  static TDAFieldTypeMapClass GetFieldTypeMapClass(TCustomDAConnection* Obj);
  static const std::vector<TComponent*>& GetSQLs(TCustomDAConnection* Obj);
  static void RegisterClient(TCustomDAConnection* Obj, TObject* Client,
                             TConnectChangeEvent Event = nullptr);
  static void UnRegisterClient(TCustomDAConnection* Obj, TObject* Client);
  static TCustomDASQL* GetCommand(TCustomDAConnection* Obj);
  static void Loaded(TCustomDAConnection* Obj);
  static TCustomDAConnection* FOwner(TDAConnectionOptions* Obj);

  // SQL components, and components that are SQL components or datasets.
  static TCustomDAConnection* UsedConnection(TCustomDASQL* Obj);
  static TCustomDAConnection* UsedConnection(TComponent* Obj);
  static void CheckConnection(TCustomDASQL* Obj);
  static TDATransaction* GetTransaction(TCustomDASQL* Obj);
  static void SetTransaction(TCustomDASQL* Obj, TDATransaction* Value);
  static TDATransaction* GetFTransaction(TCustomDASQL* Obj);
  static bool GetDesignCreate(TCustomDASQL* Obj);
  static void SetDesignCreate(TCustomDASQL* Obj, bool Value);
  static bool GetDesignCreate(TDATransaction* Obj);
  static void SetDesignCreate(TDATransaction* Obj, bool Value);
  static void Disconnect(TCustomDASQL* Obj);
  static std::string ParseSQL(TCustomDASQL* Obj, const std::string& SQL, TDAParams* Params);
  static std::unique_ptr<TDAParams> CreateParamsObject(TCustomDASQL* Obj);
  static void CreateProcCall(TCustomDASQL* Obj, const std::string& Name, bool NeedDescription,
                             bool IsQuery);
  static TCRCommand* GetICommand(TCustomDASQL* Obj);
  static TCRCommand* GetICommand(TComponent* Obj);
  static TStrings* GetSQL(TComponent* Obj);
  static void SetSQL(TComponent* Obj, const TStrings& Value);
  static std::string GetSQLText(TComponent* Obj);
  static TDAParams* GetParams(TComponent* Obj);
  static void Execute(TComponent* Obj);
  static int GetRowsAffected(TComponent* Obj);
  static int GetParamsProcessed(TComponent* Obj);
  static void SetSQLText(TComponent* Obj, const std::string& SQLText, bool LockScanParams,
                         bool LockMacros);
  static void SetSQLText(TComponent* Obj, const TStrings& Lines, bool LockScanParams,
                         bool LockMacros);
  static void Open(TComponent* Obj);
  static void SetDesigning(TComponent* Obj, bool Value, bool SetChildren = true);
  static bool GetLockDebug(TComponent* Obj);
  static void SetLockDebug(TComponent* Obj, bool Value);

  // Transactions.
  static TCRTransaction* GetITransaction(TDATransaction* Obj);
  static int64_t GetMultiTransactionID(TDATransaction* Obj);
  static int GetConnectionCount(TDATransaction* Obj);
  // nil for an index outside 0 .. count - 1.
  static TCustomDAConnection* GetConnection(TDATransaction* Obj, int Index);
  static void Savepoint(TDATransaction* Obj, const std::string& Name);
  static void RollbackToSavepoint(TDATransaction* Obj, const std::string& Name);
  static void ReleaseSavepoint(TDATransaction* Obj, const std::string& Name);
  static void CommitRetaining(TDATransaction* Obj);
  static void RollbackRetaining(TDATransaction* Obj);
  static void GainTransaction(TDATransaction* Obj);
  static void ReleaseTransaction(TDATransaction* Obj);
  static void AutoCommitTransaction(TDATransaction* Obj, bool NeedCommit);

  // The connection use of a component working through a provider object (a
  // loader, an alerter). Its transaction is its own one when the connection
  // takes several, else the connection's.
  static TDATransaction* ComponentTransaction(TCustomDAConnection* Connection, TDATransaction* Own);
  // Gives back the transaction (when given and the connection takes several)
  // and the counted connection use.
  static void EndComponentUse(TCustomDAConnection* Connection, TDATransaction* Transaction);
  // Commits what the component did when both the connection and the
  // component commit automatically, through the transaction's auto-commit.
  static void CommitComponentUse(TCustomDAConnection* Connection, TDATransaction* Transaction,
                                 bool AutoCommit);

  // Update SQL components (DBAccess_UpdateSQL.cpp).
  static bool GetDesignCreate(TCustomDAUpdateSQL* Obj);
  static void SetDesignCreate(TCustomDAUpdateSQL* Obj, bool Value);
  static TClass GetDataSetClass(TCustomDAUpdateSQL* Obj);
  static TClass GetSQLClass(TCustomDAUpdateSQL* Obj);
  // Nil when the dataset's update object has a component for the type;
  // else the update object's non-empty SQL of the type, or the dataset's own.
  static TStringList* GetUpdateSQLIndex(TCustomDADataSet* Obj, TStatementType StatementType);

  // Parameters and macros.
  static bool IsSharedObjectDataType(TDAParam* Obj, TFieldType DataType);
  static bool IsBlobDataType(TDAParam* Obj, TFieldType DataType);
  static bool GetNational(TDAParam* Obj);
  static TSQLParserClass GetParserClass(TMacros* Obj);

  // Connect dialogs.
  static void SaveServerListToRegistry(TCustomConnectDialog* Obj);
  static void SetConnection(TCustomConnectDialog* Obj, TCustomDAConnection* Value);
  static void SetUseServerHistory(TCustomConnectDialog* Obj, bool Value);
  static bool GetNeedConnect(TCustomConnectDialog* Obj);
  static void SetNeedConnect(TCustomConnectDialog* Obj, bool Value);
};

// Statement type of an update kind (ukModify, ukInsert, ukDelete).
enum TStatementType : uint8_t {
  stQuery,
  stInsert,
  stUpdate,
  stDelete,
  stLock,
  stRefresh,
  stCustom,
  stRefreshQuick,
  stRefreshCheckDeleted,
  stBatchUpdate,
  stRecCount
};
TStatementType UpdateKindToStatementType(TUpdateKind UpdateKind);
// Every parameter gets its own copy of its name.
void RenewParamNames(TDAParams& Params);

}  // namespace vex
