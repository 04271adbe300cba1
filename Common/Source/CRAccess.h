// CRAccess: the provider contract. Every provider derives its connection,
// command, transaction and parameter descriptor from the classes here and
// plugs them in through class factories; the components above drive
// providers only through these classes and their numbered properties.
//
//   TCRConnection  one server connection: credentials, flags, the internal
//                  transaction, identifier rules, the data type map, pooling
//                  state, transport options and the reconnect protocol
//                  (DoError). Owned by its connection component or pool.
//   TCRCommand     one SQL statement: parameter scanning (":name" to "?"),
//                  statement class, array (batch) execution inside the
//                  connection's internal transaction. Owned by its component.
//   TCRTransaction the connections a transaction spans and its state;
//                  TCRSQLTransaction ends it and sets savepoints in SQL;
//                  TMTSTransaction runs one distributed transaction over them.
//   TParamDesc     one parameter's description and value (scalar, object or
//                  a reference to a caller's array of rows).
//
// Implementation files: CRAccess.cpp (connection), CRAccess_Command.cpp,
// CRAccess_Params.cpp, CRAccess_Transaction.cpp. Record sets, identifier rules
// and table info are declared in CRAccess_RecordSet.h and CRAccess_SQLInfo.h.
//
// Objects are used by one thread at a time. Unknown property codes fail an
// internal assertion whose message is the code in decimal.
//
// Construction order: C++ constructors cannot reach a descendant's
// overrides, so what the base would make through a class factory while it is
// constructed (the connection's internal transaction and data type map) is
// made on first use instead, and a provider's destructor disconnects and
// frees its own buffers itself (the base destructor no longer reaches the
// provider's Disconnect or FreeBuffer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRDataTypeMap.h"
#include "CREncryption.h"
#include "CRParser.h"
#include "CRTypes.h"
#include "CRVioOptions.h"
#include "Collections.h"
#include "Exceptions.h"
#include "MemData.h"
#include "Variants.h"

namespace vex {

class TComponent;
class TCRConnection;
class TCRCommand;
class TCRTransaction;
class TMTSTransaction;
class TCRRecordSet;
class TCRFieldDesc;
class TCRCursor;
class TDBObject;
class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;
class TParamDesc;

// ---------------------------------------------------------------------------
// Property codes shared by every provider object (connection, command,
// record set, transaction, loader, alerter). Codes from 1000 up belong to
// one provider each.

constexpr int prUsername = 1;
constexpr int prPassword = 2;
constexpr int prServer = 3;
constexpr int prConnectionTimeout = 4;
constexpr int prAutoCommit = 5;
constexpr int prScanParams = 7;
constexpr int prRowsAffected = 9;
constexpr int prUniDirectional = 10;
constexpr int prFetchRows = 11;
constexpr int prFetchAll = 12;
constexpr int prLongStrings = 14;
constexpr int prFlatBuffers = 15;
constexpr int prConvertEOL = 16;
constexpr int prCompressBlobMode = 18;
constexpr int prDisconnectedMode = 19;
constexpr int prDisableParamScan = 20;
constexpr int prQuoteNames = 21;
constexpr int prIsolationLevel = 22;
constexpr int prTransactionReadOnly = 23;
constexpr int prDatabase = 24;
constexpr int prPort = 25;
constexpr int prMaxStringSize = 26;
constexpr int prEnableBCD = 27;
constexpr int prEnableFMTBCD = 28;
constexpr int prOutParamsReady = 29;
constexpr int prReadOnly = 30;
constexpr int prIsStoredProc = 31;
constexpr int prRowsAffectedOnOpen = 32;
constexpr int prLockFetchAll = 33;
constexpr int prDefaultSortType = 34;
constexpr int prLastInsertId = 35;
constexpr int prExtendedFieldsInfo = 37;
constexpr int prDefaultValues = 38;
constexpr int prFieldsOrigin = 39;
constexpr int prUseDescribeParams = 40;
constexpr int prRoAfterUpdate = 41;
constexpr int prEncryptedFields = 42;
constexpr int prUseHttp = 50;
constexpr int prHttpUrl = 51;
constexpr int prHttpUsername = 52;
constexpr int prHttpPassword = 53;
constexpr int prHttpTrustServerCertificate = 54;
constexpr int prProxyHostname = 55;
constexpr int prProxyPort = 56;
constexpr int prProxyUsername = 57;
constexpr int prProxyPassword = 58;
constexpr int prUseSSL = 60;
constexpr int prSSLCA = 61;
constexpr int prSSLCert = 62;
constexpr int prSSLKey = 63;
constexpr int prSSLCipher = 64;
constexpr int prSSLIgnoreServerCertificateValidity = 65;
constexpr int prSSLIgnoreServerCertificateConstraints = 66;
constexpr int prSSLTrustServerCertificate = 67;
constexpr int prFullRefresh = 81;
constexpr int prSetFieldsReadOnly = 82;
constexpr int prKeyFields = 83;
constexpr int prUpdatingTable = 84;
constexpr int prPrefetchedFields = 86;
constexpr int prLiveBlockOnSmartFetch = 87;
constexpr int prParamsProcessed = 88;
constexpr int prCommandTimeout = 89;
constexpr int prUseUnicode = 90;
constexpr int prInsertAllSetFields = 91;
constexpr int prNonBlocking = 92;
constexpr int prBatchIters = 93;
constexpr int prBatchOffset = 94;
constexpr int prUseBlankValues = 95;

// Fails the internal assertion of an unknown property code: the message is
// the code in decimal, naming the unit and line of the caller.
[[noreturn]] void RaiseUnknownProp(int prop, const char* file, int line);
#define VEX_UNKNOWN_PROP(prop) ::vex::RaiseUnknownProp((prop), __FILE__, __LINE__)

// String property values: any text variant read as UTF-8, and UTF-8 handed
// out as a UTF-16 text variant.
std::string PropToString(const Variant& value);
Variant StringToProp(const std::string& value);

// ---------------------------------------------------------------------------
// Shared enumerations and errors

enum TCRIsolationLevel : uint8_t {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom
};
enum TCommandType : uint8_t { ctUnknown, ctStatement, ctCursor };
enum TParsedSQLType : uint8_t {
  qtUnparsed,
  qtUnknown,
  qtSelect,
  qtCursor,
  qtInsert,
  qtUpdate,
  qtDelete,
  qtInsertReturning,
  qtUpdateReturning,
  qtExecuteBlock,
  qtCreate,
  qtDrop
};
enum TCursorState : uint8_t {
  csInactive,
  csOpen,
  csParsed,
  csPrepared,
  csBound,
  csExecuteFetchAll,
  csExecuting,
  csExecuted,
  csFetching,
  csFetchingAll,
  csFetched
};
enum TParamDirection : uint8_t { pdUnknown, pdInput, pdOutput, pdInputOutput, pdResult };

// Tells the component layer to repeat the operation named by the cause
// after a successful reconnect. Its message is empty.
class EFailOver : public Exception {
 public:
  explicit EFailOver(TConnLostCause connLostCause) : FConnLostCause(connLostCause) {}
  TConnLostCause ConnLostCause() const noexcept { return FConnLostCause; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  TConnLostCause FConnLostCause;
};

// The system's texts.
inline constexpr const char* SOperationNotSupported = "Operation is not supported by the database";
inline constexpr const char* SMTSNotSupported = "MS DTC transactions not supported";
inline constexpr const char* SCannotConvertType = "Cannot convert type";
inline constexpr const char* SUnknownDataType = "Unknown data type";
inline constexpr const char* SNoConnectionsInTransaction =
    "There are no connections in the transaction";
inline constexpr const char* SUnsupportedIsolationLevel = "Unsupported transaction isolation level";
inline constexpr const char* SMustBeOverrided = "Must be overrided";
inline constexpr const char* SInvalidBatchOperation =
    "The SQL statement is not allowable for a bulk operation";
inline constexpr const char* SInvalidBatchParamsCount = "Invalid batch parameters count";
inline constexpr const char* SArrayIndexOutOfRange = "Array index out of range";
inline constexpr const char* SDataTypeNotEncryptable = "Data type cannot be encrypted: %s";
inline constexpr const char* STransactionActive = "Can't perform operation on active transaction";
inline constexpr const char* STransactionInactive =
    "Can't perform operation on inactive transaction";
inline constexpr const char* SConnectionInTransactionNotActive =
    "One of the connections in the transaction is not active";
inline constexpr const char* SMTSIsolationLevelNotSupported =
    "Transaction isolation level is not supported with MTS";

// ---------------------------------------------------------------------------
// Class references

using TSQLInfoClass = const TMetaclassOf<TSQLInfo, TSQLParserClass>*;
using TCRTableInfoClass = const TMetaclassOf<TCRTableInfo, TCRTablesInfo*>*;
using TCRMapRulesClass = const TMetaclassOf<TObject>*;  // TCRMapRules or a descendant
using TCRRecordSetClass = const TDataMetaclass*;        // TCRRecordSet or a descendant
using TCRConnectionClass = const TMetaclassOf<TCRConnection>*;
using TCRTransactionClass = const TMetaclassOf<TCRTransaction>*;
using TParamDescClass = const TMetaclassOf<TParamDesc>*;
// Loader and metadata classes (their units build on this one).
using TCRLoaderClass = const TMetaclass*;
using TCRMetaDataClass = const TMetaclass*;

// Descriptor type of the command classes, with the class functions a
// command class answers without an instance.
class TCRCommandMetaclass : public TMetaclassOf<TCRCommand> {
 public:
  using TMetaclassOf::TMetaclassOf;

  // TCRTableInfo.
  virtual TCRTableInfoClass GetTableInfoClass() const;
  // TSQLInfo.
  virtual TSQLInfoClass GetSQLInfoClass() const;
  // Every provider answers its lexer; the base fails the assertion "Must be
  // overrided" (and would answer TSQLParser).
  virtual TSQLParserClass GetParserClass() const;
  // TParamDesc.
  virtual TParamDescClass GetParamDescClass() const;
  // TCRMapRules.
  virtual TCRMapRulesClass GetMapRulesClass() const;
  // True for the codes below dtVariant (up to dtWideMemo).
  virtual bool IsAllowedArrayType(Word dataType) const { return dataType < dtVariant; }
};
using TCRCommandClass = const TCRCommandMetaclass*;

// ---------------------------------------------------------------------------
// Events

using TErrorProc = std::function<void(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                                      int ReconnectAttempt, TConnLostCause& ConnLostCause)>;
using TInfoMessageProc = std::function<void(Exception& E)>;
using TReconnectProc = std::function<void()>;
using TGetPooledConnection = std::function<TCRConnection*()>;
using TCRErrorProc = std::function<void(Exception& E, bool& Fail)>;
using TBoolProc = std::function<void(bool Value)>;
using TReadParamsProc = std::function<void()>;
// TEncryptionMethod (CREncryption): the value encryptor's encrypting routine
// a parameter may carry.

// ---------------------------------------------------------------------------
// Connection pool: what a pooled connection needs of its pool. The pool
// classes derive from it.
class TCRConnectionPoolBase : public TObject {
  VEX_CLASS(TCRConnectionPoolBase, TObject)

 public:
  // Takes the connection back; True when the pool kept it (False: the pool
  // freed it or gave it up).
  virtual bool PutConnection(TCRConnection* connection) = 0;
};

// ---------------------------------------------------------------------------
// TCRConnector: a companion a connection may hand out (none does in the base).
class TCRConnector : public TObject {
  VEX_CLASS(TCRConnector, TObject)

 public:
  explicit TCRConnector(TCRConnection* owner) : FOwner(owner) {}

  // A plain Exception with E's message.
  virtual std::unique_ptr<Exception> CloneException(const Exception& E) const;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetDatabase(const std::string& value) = 0;
  // Both raise "MS DTC transactions not supported".
  virtual void Enlist(TMTSTransaction* transaction);
  virtual void UnEnlist(TMTSTransaction* transaction);
  virtual std::string GetClientVersionFull() { return std::string(); }
  virtual std::string GetClientVersion() = 0;
  virtual int GetClientMajorVersion() = 0;

  TCRConnection* Owner() const { return FOwner; }

 protected:
  TCRConnection* FOwner;
  std::string FServerName;
  std::string FServerVersion;
  int32_t FServerMajorVersion = 0;
  int32_t FServerMinorVersion = 0;
};

// ---------------------------------------------------------------------------
// TCRConnection

class TCRConnection : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TCRConnection>;
  VEX_CLASS(TCRConnection, TObject)

 public:
  TCRConnection();
  // Frees what the connection owns; does not disconnect (see the unit note).
  ~TCRConnection() override;
  TCRConnection(const TCRConnection&) = delete;
  TCRConnection& operator=(const TCRConnection&) = delete;

  // ---- Factories ----
  // A new identifier-rules object: the command class's GetSQLInfoClass made
  // with the command class's GetParserClass.
  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // A new object of GetMapRulesClass.
  virtual std::unique_ptr<TCRMapRules> CreateMapRules();
  virtual TCRCommandClass GetCommandClass() = 0;
  virtual TCRRecordSetClass GetRecordSetClass() = 0;
  virtual TCRTransactionClass GetTransactionClass() = 0;
  virtual TCRLoaderClass GetLoaderClass() = 0;
  virtual TCRMetaDataClass GetMetaDataClass() = 0;
  // TCRMapRules (the command base class's answer).
  virtual TCRMapRulesClass GetMapRulesClass();
  // Raises "Operation is not supported by the database".
  virtual TDBObject* CreateObject(Word dataType, TCRTransaction* transaction);

  // ---- Distributed transactions: raise "MS DTC transactions not supported" ----
  virtual void Enlist(TMTSTransaction* transaction);
  virtual void UnEnlist(TMTSTransaction* transaction);

  // ---- Errors ----
  // The reconnect protocol (see CRAccess.cpp). Never raises E; may raise
  // EFailOver after a successful reconnect the handler asked to repeat.
  virtual void DoError(Exception& E, bool& Fail);

  // ---- Connecting ----
  // Records the connection time and marks the connection valid; providers
  // connect first and then call this.
  virtual void Connect(const std::string& connectString);
  virtual void Disconnect() = 0;
  virtual void Ping() = 0;
  virtual void Assign(TCRConnection* source);
  virtual void AssignConnect(TCRConnection* source) = 0;
  virtual bool CheckIsValid() = 0;
  // Gives a pooled connection back to its pool (Pool must be set).
  virtual void ReturnToPool();
  virtual std::string GetServerVersion() = 0;
  virtual std::string GetServerVersionFull() = 0;
  virtual std::string GetClientVersion() = 0;
  virtual TCRConnector* GetConnector() { return nullptr; }
  virtual bool CanChangeDatabase() { return true; }
  bool GetConnected() const { return FConnected; }
  // True: Connect(""); False: Disconnect.
  void SetConnected(bool value);

  // ---- Commands and record sets ----
  virtual void InitCommandProp(TCRCommand* command) { (void)command; }
  // prFlatBuffers False, prLongStrings True, prFetchAll True, in this order.
  virtual void InitRecordSetProp(TCRRecordSet* recordSet);
  // Runs the SQL through a new command of GetCommandClass, freed afterwards.
  void ExecCommand(const std::string& sql);
  // A new open record set of the SQL (of GetRecordSetClass), or nil when it
  // holds no record. Freed on any failure.
  std::unique_ptr<TCRRecordSet> OpenRecordSet(const std::string& sql);
  // Made on first use (see the unit note).
  virtual TCRTransaction* GetInternalTransaction();

  // ---- Properties ----
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual void SetIsolationLevel(TCRIsolationLevel value) { FIsolationLevel = value; }
  virtual void SetUsername(const std::string& value) { FUsername = value; }
  virtual void SetPassword(const std::string& value) { FPassword = value; }
  virtual void SetServer(const std::string& value) { FServer = value; }
  const std::string& GetUsername() const { return FUsername; }
  const std::string& GetPassword() const { return FPassword; }
  const std::string& GetServer() const { return FServer; }

  const TErrorProc& OnError() const { return FOnError; }
  void SetOnError(TErrorProc value) { FOnError = std::move(value); }
  const TInfoMessageProc& OnInfoMessage() const { return FOnInfoMessage; }
  void SetOnInfoMessage(TInfoMessageProc value) { FOnInfoMessage = std::move(value); }
  const TReconnectProc& OnReconnectError() const { return FOnReconnectError; }
  void SetOnReconnectError(TReconnectProc value) { FOnReconnectError = std::move(value); }
  const TReconnectProc& OnReconnectSuccess() const { return FOnReconnectSuccess; }
  void SetOnReconnectSuccess(TReconnectProc value) { FOnReconnectSuccess = std::move(value); }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool value) { FAutoCommit = value; }
  bool EnableBCD() const { return FEnableBCD; }
  void SetEnableBCD(bool value) { FEnableBCD = value; }
  bool EnableFMTBCD() const { return FEnableFMTBCD; }
  void SetEnableFMTBCD(bool value) { FEnableFMTBCD = value; }
  const std::string& Database() const { return FDatabase; }
  void SetDatabase(const std::string& value) { FDatabase = value; }
  uint32_t ConnectionTime() const { return FConnectionTime; }
  bool IsValid() const { return FIsValid; }
  void SetIsValid(bool value) { FIsValid = value; }
  TCRConnectionPoolBase* Pool() const { return FPool; }
  void SetPool(TCRConnectionPoolBase* value) { FPool = value; }
  int32_t PoolVersion() const { return FPoolVersion; }
  void SetPoolVersion(int32_t value) { FPoolVersion = value; }
  TComponent* Component() const { return FComponent; }
  void SetComponent(TComponent* value) { FComponent = value; }
  bool DisconnectedMode() const { return FDisconnectedMode; }
  void SetDisconnectedMode(bool value) { FDisconnectedMode = value; }
  bool NativeConnection() const { return FNativeConnection; }
  TCRIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* value) { FIOHandler = value; }
  // Made on first use (see the unit note).
  TCRMapRules* DataTypeMap();
  // Made on first read with CreateSQLInfo; lives as long as the connection.
  TSQLInfo* SQLInfo();
  bool Additional() const { return FAdditional; }
  void SetAdditional(bool value) { FAdditional = value; }
  const TGetPooledConnection& GetPooledConnection() const { return FGetPooledConnection; }
  void SetGetPooledConnection(TGetPooledConnection value) {
    FGetPooledConnection = std::move(value);
  }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  bool ConvertEOL() const { return FConvertEOL; }
  TSortType DefaultSortType() const { return FDefaultSortType; }
  bool InProcessError() const { return FInProcessError; }
  bool Reconnected() const { return FReconnected; }
  THttpOptions& HttpOptions() { return *FHttpOptions; }
  TSSLOptions& SSLOptions() { return *FSSLOptions; }

 protected:
  TErrorProc FOnError;
  TInfoMessageProc FOnInfoMessage;
  TReconnectProc FOnReconnectError;
  TReconnectProc FOnReconnectSuccess;
  uint32_t FConnectionTime = 0;
  std::unique_ptr<TSQLInfo> FSQLInfo;
  std::unique_ptr<TCRMapRules> FDataTypeMap;
  TGetPooledConnection FGetPooledConnection;
  bool FAdditional = false;
  std::unique_ptr<TCRTransaction> FInternalTransaction;
  bool FConnected = false;
  bool FNativeConnection = true;
  std::string FUsername;
  std::string FPassword;
  std::string FServer;
  std::string FDatabase;
  bool FAutoCommit = false;
  bool FConvertEOL = false;
  bool FIsValid = true;
  TCRConnectionPoolBase* FPool = nullptr;
  int32_t FPoolVersion = 0;
  TComponent* FComponent = nullptr;
  bool FDisconnectedMode = false;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  bool FInProcessError = false;
  bool FReconnected = false;
  TSortType FDefaultSortType = stCaseSensitive;
  TCRIOHandler* FIOHandler = nullptr;
  std::unique_ptr<THttpOptions> FHttpOptions;
  std::unique_ptr<TSSLOptions> FSSLOptions;
};

// ---------------------------------------------------------------------------
// TCRCursor: a provider's server cursor handed out as a parameter value
// (shared by reference count). Disconnect lets go of the server resource
// when the connection goes; CanFetch answers whether rows can be read.
class TCRCursor : public TSharedObject {
  VEX_CLASS(TCRCursor, TSharedObject)

 public:
  void Disconnect() override {}
  virtual bool CanFetch() = 0;
};

// ---------------------------------------------------------------------------
// Parameter descriptors

// One parameter marker of a scanned or generated SQL text.
class TDAParamInfo : public TCollectionItem {
  VEX_CLASS(TDAParamInfo, TCollectionItem)

 public:
  explicit TDAParamInfo(TCollection* collection) : TCollectionItem(collection) {}

  TCRFieldDesc* FieldDesc = nullptr;  // the field the parameter stands for
  bool Old = false;                   // the old value is meant
  std::string ParamName;
  TParamDirection ParamType = pdUnknown;
  TParamDesc* ParamRef = nullptr;
  // The text the marker was written into, or nil. SQL texts are UTF-8, so
  // the builder is a std::string and positions count bytes.
  std::string* SB = nullptr;
  int32_t StartPosition = 0;  // 1-based position of the marker
  int32_t EndPosition = 0;    // 1-based position just after it

 protected:
  void AssignTo(TPersistent* dest) const override;
};

class TDAParamsInfo : public TCollection {
  VEX_CLASS(TDAParamsInfo, TCollection)

 public:
  explicit TDAParamsInfo(TCollectionItemClass itemClass = &TDAParamInfo::StaticClass())
      : TCollection(itemClass) {}
  TDAParamInfo* GetItem(int index) const { return static_cast<TDAParamInfo*>(Items(index)); }
  TDAParamInfo* operator[](int index) const { return GetItem(index); }
  void SetItem(int index, const TDAParamInfo* value) { SetItems(index, value); }
};

class TParamDesc : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TParamDesc>;
  VEX_CLASS(TParamDesc, TObject)

 public:
  // Data type 0, bound, null, one row.
  TParamDesc();
  // Releases the encrypted blob copy (a provider's destructor runs its own
  // FreeBuffer, see the unit note).
  ~TParamDesc() override;
  TParamDesc(const TParamDesc&) = delete;
  TParamDesc& operator=(const TParamDesc&) = delete;

  // Releases provider buffers; empty in the base.
  virtual void FreeBuffer() {}
  virtual bool GetItemNull(int index);
  virtual void SetItemNull(int index, bool value);
  virtual TSharedObject* GetItemObject(int index);
  // A row holds one counted reference to its object: a new object is
  // referenced, the one it replaces released; nil stores null. The last
  // reference is the caller's to release (store nil).
  virtual void SetItemObject(int index, TSharedObject* value);
  virtual Variant GetItemValue(int index);
  virtual void SetItemValue(int index, const Variant& value);
  // Name, data type, sub type, direction, size, null and bound flags,
  // ConvertEOL and National.
  virtual void Assign(TParamDesc* source);
  // One row again; clears the object value.
  virtual void Clear();
  // The connection's prMaxStringSize.
  virtual int GetMaxStringSize(TCRConnection* connection);
  virtual void SetDataType(Word value);
  virtual void SetSubDataType(Word value) { FSubDataType = value; }
  virtual void SetParamType(TParamDirection value) { FParamType = value; }
  virtual void SetArraySize(int value);
  virtual void SetSize(int value);
  virtual const Variant& GetValue() { return FData; }
  // A variant array of variants (0x200C) becomes the rows: the parameter
  // refers to it (the caller keeps it alive). Anything else is stored
  // (encrypted when an encryptor is set).
  virtual void SetValue(const Variant& value);
  // The variant of a row; raises ERangeError "Array index out of range".
  virtual Variant* GetItemPtr(int index);
  // dtBlob, dtMemo, dtWideMemo, dtObject.
  virtual bool IsObjectValue();
  virtual TSharedObject* GetObject();
  virtual void SetObject(TSharedObject* value);
  virtual bool GetNull() { return FIsNull; }
  virtual void SetNull(bool value);
  virtual void SetIsBound(bool value) { FIsBound = value; }
  virtual bool GetNational() { return FNational; }
  virtual void SetNational(bool value) { FNational = value; }
  virtual bool NeedAssignScalarValues() { return false; }
  virtual bool NeedAssignObjectValues() { return false; }

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  Word GetDataType() const { return FDataType; }
  Word GetSubDataType() const { return FSubDataType; }
  TParamDirection GetParamType() const { return FParamType; }
  int GetArraySize() const { return FArraySize; }
  int GetSize() const { return FSize; }
  int GetScale() const { return FScale; }
  void SetScale(int value) { FScale = value; }
  bool GetIsBound() const { return FIsBound; }
  bool GetConvertEOL() const { return FConvertEOL; }
  void SetConvertEOL(bool value) { FConvertEOL = value; }
  void SetEncryptor(TEncryptionMethod value) { FEncryptor = std::move(value); }
  const TEncryptionMethod& GetEncryptor() const { return FEncryptor; }
  TCRCommand* GetCommand() const { return FCommand; }
  void SetCommand(TCRCommand* value) { FCommand = value; }
  const Variant& Value() { return GetValue(); }
  // The provider's object value (a blob that Clear empties); not owned.
  TSharedObject* ParamObject() const { return FParamObject; }
  void SetParamObject(TSharedObject* value);
  TBlob* EncryptedBlob() const { return FEncryptedBlob; }

 protected:
  void CheckIndex(int index) const;
  // The encrypted form of a scalar value (the value itself when empty, null
  // or when the encryptor answers length 0).
  Variant EncryptValue(const Variant& value);
  // A new blob holding the encrypted content of blob (nil for nil).
  TBlob* EncryptBlob(TBlob* blob);

  TCRCommand* FCommand = nullptr;
  std::string FName;
  Word FDataType = 0;
  Word FSubDataType = 0;
  TParamDirection FParamType = pdUnknown;
  int32_t FSize = 0;
  int32_t FScale = 0;
  Variant FData;
  bool FIsNull = true;
  bool FIsBound = true;
  bool FConvertEOL = false;
  bool FNational = false;
  TSharedObject* FParamObject = nullptr;  // the provider's object value, not owned
  int32_t FArraySize = 1;
  TEncryptionMethod FEncryptor;
  TBlob* FEncryptedBlob = nullptr;  // one counted reference
};

// The owning list of a command's parameter descriptors.
class TParamDescs : public TCRObjectList {
  VEX_CLASS(TParamDescs, TCRObjectList)

 public:
  TParamDesc* GetItems(int index) const { return static_cast<TParamDesc*>(Items(index)); }
  TParamDesc* operator[](int index) const { return GetItems(index); }
  // First descriptor whose name equals name ignoring case, or nil.
  TParamDesc* FindParam(std::string_view name) const;
  // Fails an internal assertion when there is none.
  TParamDesc* ParamByName(std::string_view name) const;
};

// ---------------------------------------------------------------------------
// TCRCommand

class TCRCommand : public TObject {
 public:
  using TMetaclassType = TCRCommandMetaclass;
  VEX_CLASS(TCRCommand, TObject)

 public:
  TCRCommand();
  ~TCRCommand() override;
  TCRCommand(const TCRCommand&) = delete;
  TCRCommand& operator=(const TCRCommand&) = delete;

  // This object's class functions.
  const TCRCommandMetaclass& CommandClass() const {
    return static_cast<const TCRCommandMetaclass&>(*ClassType());
  }

  virtual std::unique_ptr<TSQLInfo> CreateSQLInfo();
  // Called after each marker ParseSQL writes; empty in the base.
  virtual void AfterParamParsed(std::string& builder, TParser& parser, TParamDesc* param) {
    (void)builder, (void)parser, (void)param;
  }
  // True keeps a colon followed by the lexeme Code (after PrevCode) as text.
  virtual bool IsNotParamName(int code, int prevCode) {
    (void)code, (void)prevCode;
    return false;
  }
  virtual void CreateBatchCommand();
  virtual std::string GetBatchSQL(int iters, int offset) {
    (void)iters, (void)offset;
    return FSQL;
  }
  virtual bool NeedBatchTransaction() { return true; }
  virtual bool NeedBatchRollback() { return false; }
  virtual void InternalExecuteBatch(int iters, int offset);

  virtual void Prepare() { SetCursorState(csPrepared); }
  virtual void Unprepare();
  virtual bool GetPrepared() = 0;
  virtual void Execute() = 0;
  virtual void ExecuteBatch(int iters, int offset);
  virtual void Close() {}
  virtual void SetConnection(TCRConnection* value) { FConnection = value; }
  virtual void SetTransaction(TCRTransaction* value) { (void)value; }
  virtual TCRTransaction* GetTransaction() { return nullptr; }
  virtual TCursorState GetCursorState() = 0;
  virtual void SetCursorState(TCursorState value) = 0;
  virtual void SetSQL(const std::string& value);
  // The executable text of sql: markers scanned into params (see the unit).
  virtual std::string ParseSQL(const std::string& sql, TParamDescs* params,
                               const std::string& renamePrefix);
  virtual void ParseSQLType();
  // The statement type a leading keyword (a lexer code) names: DELETE,
  // INSERT, SELECT or WITH, UPDATE, or a cursor keyword of the SQL info;
  // qtUnknown for any other code. Providers classify through it and add only
  // the keywords of their own engine.
  TParsedSQLType ClassifyKeyword(int code);
  virtual bool IsValidBatchSQL();
  virtual std::string CreateProcCall(const std::string& name, bool needDescribe, bool isQuery) = 0;
  virtual bool ForceCreateSPParams() { return false; }
  bool IsAllowedArrayType(Word dataType) const {
    return CommandClass().IsAllowedArrayType(dataType);
  }
  virtual TParamDesc* AddParam();
  virtual TCRCursor* GetCursor() { return nullptr; }
  // Raises "Operation is not supported by the database".
  virtual void SetCursor(TCRCursor* value);
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual void BreakExec() {}

  TCRConnection* GetConnection() const { return FConnection; }
  void ClearParams() { FParams.Clear(); }
  // FSQL := ParseSQL(FUserSQL, FParams, "").
  void ParseSQL();
  // The connection's rules when a connection is set, else the command's own.
  TSQLInfo* SQLInfo();
  // A new parameter at the end of params: through AddParam for the command's
  // own list, else a new descriptor of the command's class.
  TParamDesc* AddParamTo(TParamDescs* params);
  // Appends a marker position for the "?" at 1-based startPosition.
  void AddParamPosition(TParamDesc* param, int startPosition, int endPosition);

  bool Executing() const { return FExecuting; }
  TCommandType CommandType() const { return FCommandType; }
  void SetCommandType(TCommandType value) { FCommandType = value; }
  const std::string& SQL() const { return FSQL; }
  const std::string& UserSQL() const { return FUserSQL; }
  TComponent* Component() const { return FComponent; }
  void SetComponent(TComponent* value) { FComponent = value; }
  const TBoolProc& AfterExecute() const { return FAfterExecute; }
  void SetAfterExecute(TBoolProc value) { FAfterExecute = std::move(value); }
  const TReadParamsProc& ReadParams() const { return FReadParams; }
  void SetReadParams(TReadParamsProc value) { FReadParams = std::move(value); }
  TParamDescs& Params() { return FParams; }
  TDAParamsInfo& ParamsInfo() { return FParamsInfo; }
  TParsedSQLType ParsedSQLType() const { return FParsedSQLType; }
  TCRCommand* BatchCommand() const { return FBatchCommand.get(); }
  TCRCommand* BatchOwner() const { return FBatchOwner; }
  int BatchIters() const { return FBatchIters; }
  int BatchOffset() const { return FBatchOffset; }
  int ParamsProcessed() const { return FParamsProcessed; }
  bool ScanParams() const { return FScanParams; }
  bool AutoCommit() const { return FAutoCommit; }
  bool QuoteNames() const { return FQuoteNames; }
  bool TrimFixedChar() const { return FTrimFixedChar; }
  void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
  TCompressBlobMode CompressBlob() const { return FCompressBlob; }
  bool EnableBCD() const { return FEnableBCD; }
  bool EnableFMTBCD() const { return FEnableFMTBCD; }

  // "SAVEPOINT_BU_" and eight hexadecimal digits that tell this command from
  // every other live one.
  std::string BatchSavepointName() const;

 protected:
  std::unique_ptr<TSQLInfo> FSQLInfo;
  TCRCommand* FBatchOwner = nullptr;
  std::unique_ptr<TCRCommand> FBatchCommand;
  TComponent* FComponent = nullptr;
  TCRConnection* FConnection = nullptr;
  TCommandType FCommandType = ctUnknown;
  std::string FSQL;
  std::string FUserSQL;
  TParsedSQLType FParsedSQLType = qtUnparsed;
  TParamDescs FParams;
  TDAParamsInfo FParamsInfo;
  bool FAutoCommit = false;
  TBoolProc FAfterExecute;
  bool FScanParams = true;
  bool FDisableParamScan = false;
  bool FQuoteNames = false;
  bool FTrimFixedChar = false;
  TCompressBlobMode FCompressBlob = cbNone;
  bool FEnableBCD = false;
  bool FEnableFMTBCD = false;
  TReadParamsProc FReadParams;
  int32_t FBatchIters = 1;
  int32_t FBatchOffset = 0;
  int32_t FParamsProcessed = 0;
  bool FExecuting = false;

 private:
  uint32_t FUniqueId;
};

// ---------------------------------------------------------------------------
// Transactions

// The connections a transaction spans (not owned).
class TCRConnections : public TList {
  VEX_CLASS(TCRConnections, TList)

 public:
  TCRConnection* GetItems(int index) const { return static_cast<TCRConnection*>(Items(index)); }
  TCRConnection* operator[](int index) const { return GetItems(index); }
};

class TCRTransaction : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TCRTransaction>;
  VEX_CLASS(TCRTransaction, TObject)

 public:
  TCRTransaction() = default;
  TCRTransaction(const TCRTransaction&) = delete;
  TCRTransaction& operator=(const TCRTransaction&) = delete;

  // Appends the connection unless listed; True when added.
  virtual bool AddConnection(TCRConnection* connection);
  // True when it was listed.
  virtual bool RemoveConnection(TCRConnection* connection);
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual bool GetInTransaction() { return FActive; }
  virtual bool DetectInTransaction(bool canActivate) {
    (void)canActivate;
    return GetInTransaction();
  }
  // Shares Source's state: its active flag; a shared active transaction is
  // not this object's own.
  virtual void AssignConnect(TCRTransaction* source);
  // The providers' own; the base fails the assertion "Must be overrided".
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual int64_t GetMultiTransactionID() { return 0; }
  // Raise "Operation is not supported by the database" in the base.
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const std::string& name);
  virtual void ReleaseSavepoint(const std::string& name);
  virtual void RollbackToSavepoint(const std::string& name);
  // Marks the transaction inactive without talking to the server.
  virtual void Reset() { FActive = false; }
  virtual bool CanRestoreAfterFailover() { return false; }

  // Raises "Can't perform operation on active transaction".
  void CheckInactive();
  // Raises "Can't perform operation on inactive transaction".
  void CheckActive();

  TCRConnections& Connections() { return FConnections; }
  bool Active() const { return FActive; }
  TComponent* Component() const { return FComponent; }
  void SetComponent(TComponent* value) { FComponent = value; }
  const TCRErrorProc& OnError() const { return FOnError; }
  void SetOnError(TCRErrorProc value) { FOnError = std::move(value); }
  TCRIsolationLevel IsolationLevel() const { return FIsolationLevel; }
  bool ReadOnly() const { return FReadOnly; }
  bool NativeTransaction() const { return FNativeTransaction; }

 protected:
  bool FActive = false;
  TComponent* FComponent = nullptr;
  TCRErrorProc FOnError;
  TCRConnections FConnections;
  TCRIsolationLevel FIsolationLevel = ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;
};

// A transaction of one connection whose savepoints are SQL statements the
// provider runs on that connection (ExecuteStatement). Commit and Rollback
// need an active transaction, end the native one (EndNativeTransaction:
// COMMIT or ROLLBACK unless the provider ends it otherwise) and leave the
// transaction inactive; a shared transaction (AssignConnect) only becomes
// inactive. The savepoint calls need an active transaction.
class TCRSQLTransaction : public TCRTransaction {
  VEX_CLASS(TCRSQLTransaction, TCRTransaction)

 public:
  void Commit() override;
  void Rollback() override;
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

 protected:
  // Runs one statement on the transaction's connection.
  virtual void ExecuteStatement(const std::string& sql) = 0;
  virtual void EndNativeTransaction(bool commit);

 private:
  void EndTransaction(bool commit);
};

class ICRTransactionDispenserSC;
class ICRTransactionSC;

// One distributed transaction of the coordinator over the listed
// connections, each enlisted in it while it runs.
class TMTSTransaction : public TCRTransaction {
  VEX_CLASS(TMTSTransaction, TCRTransaction)

 public:
  TMTSTransaction();
  ~TMTSTransaction() override;

  bool AddConnection(TCRConnection* connection) override;
  bool RemoveConnection(TCRConnection* connection) override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  // Passed, in list order, to each connection's internal transaction.
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

  virtual void StartMTSTransaction();
  virtual void CompleteMTSTransaction(bool commit);
  virtual void EnlistConnection(TCRConnection* connection);
  virtual void UnEnlistConnection(TCRConnection* connection);

  // The running coordinator transaction, or nil (what Enlist passes on).
  ICRTransactionSC* MTSTransaction() const { return FMTSTrans.get(); }

 protected:
  std::unique_ptr<ICRTransactionDispenserSC> FMTSGC;
  std::unique_ptr<ICRTransactionSC> FMTSTrans;
};

}  // namespace vex
