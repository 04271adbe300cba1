// Vex: the front-end components that bind the data-access components to a
// provider chosen by name.
//
//   EVexError             the front end's wrapper of an EDAError: same
//                         message, code and component; the wrapped error is
//                         its inner exception.
//   TSpecificOptionsList  a component's provider-specific settings as lines
//                         "Provider.Option=Value", each checked against the
//                         provider's option table when stored; owned by a
//                         TSpecificOptionsHolder, which tells its component
//                         of every change.
//   TVexConnection        the connection component: ProviderName selects the
//                         provider object; the specific options, Database
//                         and Port reach the provider connection object;
//                         connection macros feed the SQL formatter.
//   TVexTransaction       the transaction component of the front end.
//   TCustomVexDataSet     the SQL dataset of the front end (TVexQuery is its
//                         published form): the provider of its connection
//                         chooses its classes and takes its specific
//                         options; it keeps the transaction it began with
//                         while prepared or open (Vex_DataSet.cpp).
//   TVexUpdateSQL         the update object with the front end's classes.
//
// Components are used on one thread at a time. The connection, transaction,
// SQL component and datasets are usable only after their second construction
// step: create them with Construct<T>(owner) or their descriptor's Create
// (plain new and std::make_unique do not compile; VEX_CONSTRUCT_ONLY).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Collections.h"
#include "DBAccess.h"
#include "VexConnectionString.h"
#include "VexProvider.h"
#include "VexSQLMonitor.h"

namespace vex {

class TVexConnection;
class TVexTransaction;
class TVexSQL;
class TCustomVexDataSet;

inline constexpr const char* SNotAllowedOnActiveConnection =
    "This operation is not allowed on active connection";
inline constexpr const char* SCyclicMacrosConditions = "Cyclic macros conditions";

// ---------------------------------------------------------------------------
// Errors

class EVexError : public EDAError {
 public:
  // Takes message, code and component of the error that inner holds (an EDAError).
  explicit EVexError(std::exception_ptr inner);

  // The wrapped error (nil without one).
  const EDAError* InnerError() const { return FInnerError; }
  bool IsFatalError() const override { return FInnerError && FInnerError->IsFatalError(); }
  bool IsKeyViolation() const override { return FInnerError && FInnerError->IsKeyViolation(); }

  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  const EDAError* FInnerError = nullptr;  // lives as long as InnerException()
};

// Inside a catch handler: an EDAError goes on as a new EVexError wrapping it
// (an EVexError already is the front end's and goes on as it is); any other
// exception goes on unchanged.
[[noreturn]] void ReraiseAsVexError();

// ---------------------------------------------------------------------------
// Specific options

using TGetVexProviderFunc = std::function<TVexProvider*()>;

class TSpecificOptionsList : public TStringList {
  VEX_CLASS(TSpecificOptionsList, TStringList)

 public:
  TSpecificOptionsList(TComponent* owner, TGetVexProviderFunc getProviderFunc);

  // A line for an option by its bare, prefixed or deprecated name, any case.
  int IndexOfName(const std::string& name) const override;
  // Stream property "Strings"; a connection's "EncryptionKey" lines are
  // written encoded as "EncryptedKey" and decoded when read.
  void DefineProperties(TFiler& filer) override;

  TComponent* Owner() const { return FOwner; }

 protected:
  // Checks the line and stores it in canonical form (see Vex.cpp).
  void InsertItem(int index, const std::string& s, TObject* object) override;
  void Put(int index, const std::string& s) override;
  // The value of the option's line, or "" (raises for a name that is no option).
  std::string GetValue(const std::string& name) const override;
  // A non-empty value replaces or appends the line, an empty one deletes it.
  void SetValue(const std::string& name, const std::string& value) override;

 private:
  TVexProvider* GetProvider() const;
  TVexProvider* ProviderFor(const std::string& providerName) const;
  // The canonical name of a line's option (the value checked when given).
  std::string CheckOption(const std::string& providerName, const std::string& optionName,
                          const std::string* value) const;
  std::string GetCheckedName(const std::string& name, const std::string* value) const;
  std::string GetCurrentName(const std::string& providerName, const std::string& optionName) const;
  std::string GetCurrentFullName(const std::string& name) const;
  // The canonical line of s ("" stays "").
  std::string CanonicalLine(const std::string& s, bool trimName) const;
  void ReadData(TReader& reader);
  void WriteData(TWriter& writer) const;
  bool OwnerIsConnection() const;

  TComponent* FOwner;
  TGetVexProviderFunc FGetProviderFunc;
};

class TSpecificOptionsHolder : public TObject {
  VEX_CLASS(TSpecificOptionsHolder, TObject)

 public:
  TSpecificOptionsHolder(TComponent* owner, TGetVexProviderFunc getProviderFunc);
  ~TSpecificOptionsHolder() override;

  TSpecificOptionsList& Values() const { return *FValues; }
  bool IsModified() const { return FIsModified; }
  void SetIsModified(bool value) { FIsModified = value; }

 protected:
  virtual void ValuesChanging() {}
  virtual void ValuesChanged() { FIsModified = true; }

  std::unique_ptr<TSpecificOptionsList> FValues;
  bool FIsModified = false;
};

// Disconnects its connection before the lines change.
class TVexConnectionSpecificOptions : public TSpecificOptionsHolder {
  VEX_CLASS(TVexConnectionSpecificOptions, TSpecificOptionsHolder)

 public:
  using TSpecificOptionsHolder::TSpecificOptionsHolder;

 protected:
  void ValuesChanging() override;
};

// A running transaction refuses the change; the provider transaction gets
// the new lines.
class TVexTransactionSpecificOptions : public TSpecificOptionsHolder {
  VEX_CLASS(TVexTransactionSpecificOptions, TSpecificOptionsHolder)

 public:
  using TSpecificOptionsHolder::TSpecificOptionsHolder;

 protected:
  void ValuesChanging() override;
  void ValuesChanged() override;
};

// ---------------------------------------------------------------------------
// Macros

class TVexMacro : public TCollectionItem {
  VEX_CLASS(TVexMacro, TCollectionItem)

 public:
  using TCollectionItem::TCollectionItem;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  const std::string& Value() const { return FValue; }
  void SetValue(const std::string& value);
  const std::string& Condition() const { return FCondition; }
  void SetCondition(const std::string& value);

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  void MacroChanged();

  std::string FName;
  std::string FValue;
  std::string FCondition;
};

class TVexMacros : public TOwnedCollection {
  VEX_CLASS(TVexMacros, TOwnedCollection)

 public:
  explicit TVexMacros(TPersistent* owner) : TOwnedCollection(owner, &TVexMacro::StaticClass()) {}

  TVexMacro* Items(int index) const { return static_cast<TVexMacro*>(TCollection::Items(index)); }
  void Add(const std::string& name, const std::string& value,
           const std::string& condition = std::string());
  // The first macro of that name (ignoring case), or nil.
  TVexMacro* FindMacro(const std::string& name) const;
  // FindMacro, or a new macro of that name.
  TVexMacro* MacroByName(const std::string& name);
  // Tells the owner connection that its macros changed.
  void NotifyMacrosChanged();

 protected:
  void Update(TCollectionItem* item) override;
};

// ---------------------------------------------------------------------------
// TVexConnection

class TVexConnectionOptions : public TDAConnectionOptions {
  VEX_CLASS(TVexConnectionOptions, TDAConnectionOptions)

 public:
  using TDAConnectionOptions::TDAConnectionOptions;
  bool ConvertEOL() const { return FOwner->ConvertEOL(); }
  void SetConvertEOL(bool value) { FOwner->SetConvertEOL(value); }
  void GetPropertyList(TPropertyList& list) const override;
};

// The connect-dialog hook: the dialog class a connection uses to log in.
// Nil in this system, so no login dialog is ever shown.
using TConnectDialogClassProc = TClass (*)();
inline TConnectDialogClassProc DefConnectDialogClassProc = nullptr;

class TVexConnection : public TCustomDAConnection {
  VEX_CLASS(TVexConnection, TCustomDAConnection)
  VEX_CONSTRUCT_ONLY

 public:
  explicit TVexConnection(TComponent* AOwner);
  ~TVexConnection() override;

  void AfterConstruction() override;

  const std::string& ProviderName() const { return FProviderName; }
  void SetProviderName(const std::string& value);
  // The registry's provider, or nil.
  TVexProvider* Provider() const { return FProvider; }
  int Port() const { return FPort; }
  void SetPort(int value);
  const std::string& Database() const { return FDatabase; }
  void SetDatabase(const std::string& value);
  TSpecificOptionsList& SpecificOptions() const { return FSpecificOptions->Values(); }
  void SetSpecificOptions(const TStrings& value) { FSpecificOptions->Values().Assign(&value); }
  TSpecificOptionsHolder& SpecificOptionsHolder() const { return *FSpecificOptions; }
  TVexMacros& Macros() const { return *FMacros; }
  void SetMacros(const TVexMacros& value) { FMacros->Assign(&value); }
  TVexMacro* MacroByName(const std::string& name) { return FMacros->MacroByName(name); }
  // The evaluated value of a macro (Null without a provider or such a macro).
  Variant ActiveMacroValueByName(const std::string& name);
  // Rewrites SQL with the provider's formatter and the evaluated macros.
  void ExpandMacros(std::string& sql);
  int MacrosVersion() const { return FMacrosVersion; }
  TVexSqlFormatter* SQLFormatter() const { return FSQLFormatter.get(); }
  // The provider's formatter, made when missing (nil without a provider).
  TVexSqlFormatter* GetSQLFormatter() {
    if (!FProvider) return nullptr;
    EnsureSQLFormatter();
    return FSQLFormatter.get();
  }

  // Raise "Connection is not connected" when disconnected.
  std::string ServerVersion();
  std::string ServerVersionFull();
  std::string ClientVersion();

  TVexTransaction* DefaultTransaction() const;
  void SetDefaultTransaction(TDATransaction* value) override;
  void StartTransaction() override;
  void StartTransaction(TCRIsolationLevel isolationLevel, bool readOnly);
  void CommitRetaining();
  void RollbackRetaining();
  void Savepoint(const std::string& name);
  void ReleaseSavepoint(const std::string& name);
  void RollbackToSavepoint(const std::string& name);

  // Raises the provider error when no provider is bound.
  void CheckProvider() const;
  TVexProvider* GetVexProvider() const;

  // Provider classes, through the provider and its connection object.
  TCRConnectionClass GetIConnectionClass() override;
  TCRCommandClass GetICommandClass() override;
  TCRRecordSetClass GetIRecordSetClass() override;
  TCRMetaDataClass GetIMetaDataClass() override;
  TCRTransactionClass GetITransactionClass() override;
  TCRConnectionParametersClass GetConnectionParametersClass() override;
  TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass() override;
  TClass ConnectDialogClass() override;
  TSQLMonitorClass SQLMonitorClass() override { return VexSQLMonitorClass(); }
  bool IsMultipleTransactionsSupported() override;
  std::string DefaultTableSchema() override;
  bool GetInTransaction() override;
  TDATransaction* UsedTransaction() override;
  void CreateIConnection() override;
  void DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute, int ReconnectAttempt,
               TConnLostCause& ConnLostCause) override;

  Variant GetConnectionStringParam(int code) override;
  void SetConnectionStringParam(int code, const Variant& value) override;

  // User name, password, server, provider, database, port and options of
  // source (used when one connection shares another's provider object).
  void AssignConnectOptions(TVexConnection& source);

  // The base's calls; the internal SQL component's macro switch, which the
  // procedure call turns off, is set back afterwards (also on failure).
  Variant ExecProc(const std::string& Name, const std::vector<Variant>& Params) override;
  Variant ExecProcEx(const std::string& Name, const std::vector<Variant>& Params) override;

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& filer) override;

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  void FillConnectionParameters(TCRConnectionParameters& parameters) override;
  void FillConnectionProps(TCRConnection& connection) override;
  void SetConnectionOptions(TCRConnection& connection) override;
  void SetIConnection(TCRConnection* value) override;
  std::unique_ptr<TDAConnectionOptions> CreateOptions() override;
  std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder() override;
  std::unique_ptr<TDATransaction> CreateTransaction() override;
  void AssignTo(TPersistent* dest) const override;
  // The typed form for a front-end source, else the base's.
  void AssignConnectOptions(TCustomDAConnection* Source) override;

 public:
  // A TVexSQL bound to this connection (empty text, AutoCommit on).
  std::unique_ptr<TCustomDASQL> CreateSQL() override;
  // A TVexMetaData bound to this connection.
  std::unique_ptr<TDAMetaData> CreateMetaData() override;
  // A TCustomVexDataSet bound to this connection.
  std::unique_ptr<TCustomDADataSet> CreateDataSet(TComponent* Owner = nullptr) override;

 private:
  friend class TVexMacros;
  void EnsureSQLFormatter();
  void PrepareMacros();
  bool CheckMacroCondition(int depth, const std::string& condition);
  void MacrosChanged();
  // The streamed Connected value: Connected as the stream property.
  bool StreamConnected() const { return GetConnected(); }
  void SetStreamConnected(bool value) { SetConnected(value); }
  TVexMacros* MacrosPtr() const { return FMacros.get(); }
  TSpecificOptionsList* SpecificOptionsPtr() const { return &FSpecificOptions->Values(); }
  TVexConnectionOptions* VexOptionsPtr() const;

  std::string FProviderName;
  TVexProvider* FProvider = nullptr;
  int FPort = 0;
  std::string FDatabase;
  std::unique_ptr<TVexConnectionSpecificOptions> FSpecificOptions;
  std::unique_ptr<TVexMacros> FMacros;
  std::unique_ptr<TVexSqlFormatter> FSQLFormatter;
  std::unique_ptr<TStringList> FMacroNames;
  std::unique_ptr<TStringList> FMacroValues;
  bool FMacrosChanged = true;
  int FMacrosVersion = 0;
};

// ---------------------------------------------------------------------------
// TVexTransaction

class TVexTransaction : public TDATransaction {
  VEX_CLASS(TVexTransaction, TDATransaction)
  VEX_CONSTRUCT_ONLY

 public:
  explicit TVexTransaction(TComponent* AOwner) : TDATransaction(AOwner) {}
  ~TVexTransaction() override;

  // The specific-options holder (its provider: the used connection's).
  void AfterConstruction() override;

  TVexConnection* DefaultConnection() const {
    return static_cast<TVexConnection*>(TDATransaction::DefaultConnection());
  }
  TSpecificOptionsList& SpecificOptions() const { return FSpecificOptions->Values(); }
  void SetSpecificOptions(const TStrings& value) { FSpecificOptions->Values().Assign(&value); }

  void Commit() override;
  void Rollback() override;
  void Savepoint(const std::string& name) override;
  void ReleaseSavepoint(const std::string& name) override;
  void RollbackToSavepoint(const std::string& name) override;

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& filer) override;

 protected:
  friend class TVexTransactionSpecificOptions;
  TCRTransactionClass GetITransactionClass() override;
  void SetITransaction(TCRTransaction* value) override;
  TSQLMonitorClass SQLMonitorClass() override { return VexSQLMonitorClass(); }
  void AssignTo(TPersistent* dest) const override;

 private:
  // The used connection's provider ("Connection is not defined" without one).
  TVexProvider* UsedProvider() const;
  // Savepoints and the end of a transaction need an active one when the
  // default connection runs several transactions.
  void CheckActiveOnMultiple();
  TSpecificOptionsList* SpecificOptionsPtr() const { return &FSpecificOptions->Values(); }

  std::unique_ptr<TVexTransactionSpecificOptions> FSpecificOptions;
};

// ---------------------------------------------------------------------------
// Front-end parameters, blobs and cursors (Vex_Params.cpp)
//
// The user fills parameters before a provider is known: blobs and cursors
// are provider-neutral wrappers (TVexBlob, TVexCursor) that are exchanged
// for the provider's own objects when the statement is bound
// (TVexParam::CheckParamObject). A native object is kept while the
// provider's class stays the same.

// A blob whose data a provider's native blob shares once bound.
class TVexBlob : public TCompressedBlob {
  VEX_CLASS(TVexBlob, TCompressedBlob)

 public:
  using TCompressedBlob::TCompressedBlob;
  ~TVexBlob() override;
  void Disconnect() override;
  TBlob* NativeBlob() const { return FNativeBlob; }
  // Replaces the native blob (one reference taken over) and shares this
  // blob's data with it.
  void SetNativeBlob(TBlob* value);

 private:
  TBlob* FNativeBlob = nullptr;  // one reference
};

// A cursor that wraps the provider's cursor once bound.
class TVexCursor : public TCRCursor {
  VEX_CLASS(TVexCursor, TCRCursor)

 public:
  TVexCursor() = default;
  ~TVexCursor() override;
  void Disconnect() override;
  // The native cursor's answer; False before binding.
  bool CanFetch() override;
  TCRCursor* NativeCursor() const { return FNativeCursor; }
  // Replaces the native cursor (one reference taken over).
  void SetNativeCursor(TCRCursor* value);
  // The provider's cursor for this one: the native cursor while it is of
  // the provider's class, else a new one. Raises "Unknown data type" when
  // the provider has no cursor objects.
  TCRCursor* BindNative(const TVexProvider& provider);

 private:
  TCRCursor* FNativeCursor = nullptr;  // one reference
};

class TVexParam : public TDAParam {
  VEX_CLASS(TVexParam, TDAParam)

 public:
  using TDAParam::TDAParam;
  ~TVexParam() override;

  bool IsSharedObjectDataType(TFieldType dataType) const override;
  bool IsBlobDataType(TFieldType dataType) const override;
  // ftADT, ftArray, ftReference, ftObject when the connection's field type
  // map knows the type.
  bool IsObjectDataType(TFieldType dataType) const;
  bool IsArrayDataType(TFieldType dataType) const;
  bool IsNull() const override;
  TSharedObject* CreateObject() override;
  // Wrappers become the provider's native objects; other objects pass.
  TSharedObject* CheckParamObject(TSharedObject* Obj) override;

  TCRCursor* AsCursor();
  void SetAsCursor(TCRCursor* value);
  TDBObject* AsObject();
  void SetAsObject(TDBObject* value);
  TDBObject* AsArray();
  void SetAsArray(TDBObject* value);

  // The SQL component that owns the collection (nil for another owner).
  TVexSQL* OwnerSQL() const;
  TVexConnection* VexConnection() const;
  // The native objects of an object-typed array, filled before execution.
  Variant& NativeDataPtr() { return FNativeDataPtr; }

 private:
  void FreeNativeObjects();
  Variant FNativeDataPtr;  // per element: a by-reference variant, one reference each
};

class TVexParams : public TDAParams {
  VEX_CLASS(TVexParams, TDAParams)

 public:
  explicit TVexParams(TPersistent* Owner) : TDAParams(Owner, &TVexParam::StaticClass()) {}

  TVexParam* Items(int Index) const { return static_cast<TVexParam*>(TDAParams::Items(Index)); }
  TVexParam* operator[](int Index) const { return Items(Index); }
  // The name as the owner's provider writes parameter names.
  TVexParam* ParamByName(const std::string& Value) const;
  TVexParam* FindParam(const std::string& Value) const;
  void Update(TCollectionItem* Item) override;
  // The owning SQL component's destructor has begun: it is no longer asked
  // as one (its base classes' destructors still change the list).
  void ForgetOwnerSQL() {
    FOwnerSQL = nullptr;
    FOwnerGoing = true;
  }

 private:
  // The owner as the SQL component it is (nil for another owner), kept once
  // known: a collection keeps its owner for life.
  TVexSQL* OwnerSQL() const;
  // The provider that writes the owner's parameter names (nil without one).
  const TVexProvider* NamingProvider() const;
  std::string CheckedName(const TVexProvider* Provider, const std::string& Value) const;
  // The parameter found before for the name exactly as asked, while the
  // names and the naming provider are those it was found under: a loop that
  // sets its parameters by name asks the provider to check each name once.
  TVexParam* Recall(const TVexProvider* Provider, const std::string& Value) const;
  void Remember(const TVexProvider* Provider, const std::string& Value,
                const TVexParam* Found) const;
  // TDAParams::FindParam's answer (the first parameter of that name,
  // ignoring case). Once the names are known to be distinct, the one that
  // matches is the first, and a search starts after the parameter found
  // last: a loop that sets its parameters in order finds each at the first
  // look.
  TVexParam* Lookup(const std::string& Name) const;
  // Whether the names are distinct ignoring case; worked out at the second
  // lookup after a change of the list and remembered until the next one
  // (read without a call then).
  bool NamesDistinct() const {
    if (FNamesChecked && UpdateCount() == 0 && Count() >= 2 &&
        static_cast<int>(FCheckedNames.size()) == Count())
      return FNamesDistinct;
    return WorkOutNamesDistinct();
  }
  bool WorkOutNamesDistinct() const;
  void ForgetNames() const;
  // Update of anything but a new value.
  void UpdateNames(TCollectionItem* Item);

  // The names, in order, when FNamesDistinct was worked out; a change of the
  // list or of any name drops them (Update).
  mutable std::vector<std::string> FCheckedNames;
  // Per parameter, beside FCheckedNames: the name as a caller asked for it
  // when it was found (empty optional: not asked yet), under FAskedProvider.
  mutable std::vector<std::optional<std::string>> FAskedNames;
  mutable const TVexProvider* FAskedProvider = nullptr;
  mutable TVexSQL* FOwnerSQL = nullptr;
  bool FOwnerGoing = false;  // asked each time from then on (ForgetOwnerSQL)
  mutable bool FNamesChecked = false;
  mutable bool FNamesDistinct = false;
  mutable int FLookupsSinceChange = 0;
  mutable int FFoundAt = -1;
};

// ---------------------------------------------------------------------------
// TVexSQL (Vex_SQL.cpp): the SQL command component of the front end.

// Unit-wide switches, never changed by the library.
inline bool EnableVexSQL = true;
inline bool LegacyTransactionMode = false;

class TVexSQL : public TCustomDASQL {
  VEX_CLASS(TVexSQL, TCustomDASQL)
  VEX_CONSTRUCT_ONLY

 public:
  explicit TVexSQL(TComponent* AOwner);
  ~TVexSQL() override;

  TVexConnection* Connection() const { return static_cast<TVexConnection*>(FConnection); }
  TVexParams& Params() const { return static_cast<TVexParams&>(*FParams); }
  TSpecificOptionsList& SpecificOptions() const { return FSpecificOptions->Values(); }
  void SetSpecificOptions(const TStrings& value) { FSpecificOptions->Values().Assign(&value); }
  bool EnableVexSQLFlag() const { return FEnableVexSQL; }
  void SetEnableVexSQLFlag(bool value) { FEnableVexSQL = value; }

  // The used connection's provider ("Connection is not defined" without one).
  TVexProvider* GetProvider() const;
  // UsedConnection() as the front end's connection, nil for another class.
  // The answer for the SQL's own connection is kept until the connection is
  // set again (FConnectionSerial), so that each execution and each parameter
  // lookup reads it without a call; another used connection (a dataset's) is
  // asked for its class each time.
  TVexConnection* UsedVexConnection() const {
    if (FConnection && FOwnVexConnectionSerial == FConnectionSerial) return FOwnVexConnection;
    return FindVexConnection();
  }
  TDAParam* FindParam(const std::string& Value) override;
  TDAParam* ParamByName(const std::string& Value) override;
  TDAParam* FindResultParam() override;
  bool IsInOutParamSupported() override;
  void CreateProcCall(const std::string& Name) { CreateProcCall(Name, true, false); }
  void CreateProcCall(const std::string& Name, bool NeedDescription, bool IsQuery) override;

  TDATransaction* GetTransaction() const override;
  TDATransaction* UsedTransaction() const override;
  void BeginConnection(bool NoConnectCheck = true) override;
  void EndConnection() override;
  void ForgetTransaction(TDATransaction* Transaction) override;
  std::string ParseSQL(const std::string& SQL, TDAParams* Params) override;
  std::unique_ptr<TDAParams> CreateParamsObject() override;
  TDAFieldTypeMapClass GetFieldTypeMapClass() override;
  // Drops the parameter references (unless destroying or locked). Changed is
  // the one parameter that changed (nullptr: the set itself changed); a
  // referenced parameter that still carries its description's name changed
  // its value or type only, and the references stand.
  void ResetParamRefs(const TCollectionItem* Changed = nullptr);
  const std::vector<TVexParam*>& ParamRefs() const { return FParamRefs; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void SetICommand(std::unique_ptr<TCRCommand> Value) override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalExecute(int Iters, int Offset) override;
  std::string GetFinalSQL() override;
  void SQLChanged() override;
  bool NeedRecreateProcCall() override;
  void WriteParamValue(TParamDesc& Desc, TDAParam& Param) override;
  // WriteParamValue of an object array: the rows as the provider's objects.
  void WriteNativeObjects(TParamDesc& Desc, TVexParam& Param);
  void ReadParamInfo(TDAParam& Param, TParamDesc& Desc) override;
  void AssignParamDescs() override;
  void WriteParams(bool WriteValue = true) override;
  // By the parameter references while they stand, else by name.
  TDAParam* ParamOfDesc(int Index) override;
  void AssignTo(TPersistent* Dest) const override;

 private:
  friend class TCustomVexDataSet;
  // Re-assembles the text when the connection's macros changed since.
  void CheckMacrosVersion();
  void ApplySpecificOptions();
  TVexProvider* ProviderOrNil() const;
  TSpecificOptionsList* SpecificOptionsPtr() const { return &FSpecificOptions->Values(); }

  std::unique_ptr<TSpecificOptionsHolder> FSpecificOptions;
  TDATransaction* FFixedUsedTransaction = nullptr;
  TVexConnection* FindVexConnection() const;
  // The last connection class found to descend from TVexConnection.
  mutable const TMetaclass* FVexConnectionClass = nullptr;
  // UsedVexConnection's answer for FConnection, while FConnectionSerial is
  // FOwnVexConnectionSerial (0: none kept).
  mutable TVexConnection* FOwnVexConnection = nullptr;
  mutable uint32_t FOwnVexConnectionSerial = 0;
  bool FWriteAllParams = false;
  std::vector<TVexParam*> FParamRefs;
  bool FLockParamRefsReset = false;
  int FMacrosVersion = 0;
  bool FEnableVexSQL = EnableVexSQL;
};

// The front end's metadata component: keeps the transaction it began with
// (FFixedUsedTransaction) until it is closed and unprepared.
class TVexMetaData : public TDAMetaData {
  VEX_CLASS(TVexMetaData, TDAMetaData)

 public:
  using TDAMetaData::TDAMetaData;

  TDATransaction* UsedTransaction() const override;
  void SetTransaction(TDATransaction* Value) override;
  void BeginConnection() override;
  void EndConnection() override;

 protected:
  void CloseCursorBuffers() override;

 private:
  TDATransaction* FFixedUsedTransaction = nullptr;
};

// ---------------------------------------------------------------------------
// The front end's dataset (Vex_DataSet.cpp)

inline constexpr const char* SNeedObjectType = "Field type should be Object";
inline constexpr const char* SNeedArrayType = "Field type should be Array";

// A dataset's options change only while it is closed.
class TVexDataSetSpecificOptions : public TSpecificOptionsHolder {
  VEX_CLASS(TVexDataSetSpecificOptions, TSpecificOptionsHolder)

 public:
  using TSpecificOptionsHolder::TSpecificOptionsHolder;

 protected:
  void ValuesChanging() override;
};

// The encryption settings; Encryptor is streamed as a reference.
class TVexEncryption : public TDAEncryption {
  VEX_CLASS(TVexEncryption, TDAEncryption)

 public:
  using TDAEncryption::TDAEncryption;
  void DefineProperties(TFiler& filer) override;
};

// The dataset options with the front end's default of SetFieldsReadOnly
// (on) and every published option.
class TVexDataSetOptions : public TDADataSetOptions {
  VEX_CLASS(TVexDataSetOptions, TDADataSetOptions)

 public:
  explicit TVexDataSetOptions(TCustomDADataSet* Owner);
  void GetPropertyList(TPropertyList& list) const override;
};

class TCustomVexDataSet : public TCustomDADataSet {
  VEX_CLASS(TCustomVexDataSet, TCustomDADataSet)
  VEX_CONSTRUCT_ONLY

 public:
  explicit TCustomVexDataSet(TComponent* Owner) : TCustomDADataSet(Owner) {}
  ~TCustomVexDataSet() override;
  // The base objects, then the specific-options holder.
  void AfterConstruction() override;

  TVexConnection* Connection() const { return static_cast<TVexConnection*>(FConnection); }
  TVexTransaction* Transaction() const { return static_cast<TVexTransaction*>(GetTransaction()); }
  TVexTransaction* UpdateTransaction() const {
    return static_cast<TVexTransaction*>(TCustomDADataSet::UpdateTransaction());
  }
  TVexParams& Params() const { return static_cast<TVexParams&>(TCustomDADataSet::Params()); }
  TVexEncryption& Encryption() const {
    return static_cast<TVexEncryption&>(TCustomDADataSet::Encryption());
  }
  TVexDataSetOptions& Options() const {
    return static_cast<TVexDataSetOptions&>(TCustomDADataSet::Options());
  }
  TSpecificOptionsList& SpecificOptions() const { return FSpecificOptions->Values(); }
  void SetSpecificOptions(const TStrings& value) { FSpecificOptions->Values().Assign(&value); }
  TSpecificOptionsHolder& SpecificOptionsHolder() const { return *FSpecificOptions; }
  // The transaction fixed at the first connection use (nil when none).
  TDATransaction* FixedUsedTransaction() const { return FFixedUsedTransaction; }

  // The user's cursor when one is set, else the provider command's.
  TCRCursor* Cursor() const { return GetCursor(); }
  void SetCursorProp(TCRCursor* Value) { SetCursor(Value); }
  virtual TCRCursor* GetCursor() const;
  virtual void SetCursor(TCRCursor* Value);

  // The call of a stored procedure, its parameters described; the base's
  // form with both switches stays reachable.
  using TCustomDADataSet::CreateProcCall;
  void CreateProcCall(const std::string& Name);
  // The object in a field of the current record ("Field type should be
  // Object" / "... Array" for other fields); nil unless a TDBObject.
  TDBObject* GetObject(const std::string& FieldName);
  TDBObject* GetArray(const std::string& FieldName);

  // ---- Overrides ----
  void CheckInactive() override { TCustomDADataSet::CheckInactive(); }
  void SetData(std::unique_ptr<TData> Value) override;
  TDataSetServiceClass GetDataSetServiceClass() const override;
  void SetDataSetService(std::unique_ptr<TDataSetService> Value) override;
  TFieldTypeMapClass GetFieldTypeMapClass() const override;
  void Prepare() override;
  void UnPrepare() override;
  TCustomDAConnection* UsedConnection() const override {
    return TCustomDADataSet::UsedConnection();
  }
  void BeginConnection(bool Internal = true) override;
  void EndConnection() override;
  TDATransaction* GetTransaction() const override;
  void SetTransaction(TDATransaction* Value) override;
  TDATransaction* UsedTransaction() const override;
  void QuickOpen(TQuickOpenInfo& Info, bool Refresh = false) override;
  void Restore(const TQuickOpenInfo& Info, bool RestoreActive = true) override;
  TSQLParserClass GetParserClass() const override;
  std::string SQLAddWhere(const std::string& SQLText, const std::string& Condition) override;
  std::string SQLSetOrderBy(const std::string& SQLText, const std::string& Fields) override;
  // Through the update transaction; the connection's own internal default
  // transaction counts as its DefaultTransaction.
  bool PSInTransaction() override;
  void PSStartTransaction() override;

 protected:
  void CopySettingsTo(TPersistent* Dest) const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void CloseCursorBuffers() override;
  void OpenCursorBuffers(bool InfoQuery) override;
  TFieldClass ResolveFieldDefClass(const TFieldDef* FieldDef) override;
  bool NeedComplexUpdateFieldDefList() override;
  std::unique_ptr<TCustomDASQL> CreateCommand() override;
  std::unique_ptr<TDADataSetOptions> CreateOptions() override;
  std::unique_ptr<TDAEncryption> CreateEncryption() override;
  void InternalExecute(int Iters, int Offset) override;
  bool GetFetchAll() const override;
  void SetFetchAll(bool Value) override;
  bool GetNonBlocking() const override;

  // The used connection's provider, or nil.
  TVexProvider* ProviderOrNil() const;
  TVexSQL* VexCommand() const { return static_cast<TVexSQL*>(FCommand.get()); }
  TSpecificOptionsList* SpecificOptionsPtr() const { return &FSpecificOptions->Values(); }

 private:
  // The object of a field of the given data type in the current record.
  TDBObject* FieldObject(const std::string& FieldName, Word DataType, const char* Message);
  // The record set takes prLockFetchAll (when it exists).
  void PushLockFetchAll(bool Value);
  // Runs Call with the fetch-all lock on, then puts the old value back.
  void WithFetchAllLocked(const std::function<void()>& Call);
  void DropFixedTransactionWhenIdle();
  TDATransaction* ProviderSupportTransaction() const;

  std::unique_ptr<TVexDataSetSpecificOptions> FSpecificOptions;
  TDATransaction* FFixedUsedTransaction = nullptr;
  TCRCursor* FCursor = nullptr;  // one reference
  bool FLockFetchAll = false;
};

// The published dataset: the properties of the form stream.
class TVexQuery : public TCustomVexDataSet {
  VEX_CLASS(TVexQuery, TCustomVexDataSet)

 public:
  using TCustomVexDataSet::TCustomVexDataSet;
  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& Filer) override;

 private:
  TDAMapRules* DataTypeMapPtr() const { return FDataTypeMap.get(); }
  TDAEncryption* EncryptionPtr() const { return FEncryption.get(); }
  TSmartFetchOptions* SmartFetchPtr() const { return FSmartFetchOptions.get(); }
  TStringList* SQLPtr() const { return &SQL(); }
  TDADataSetOptions* OptionsPtr() const { return FOptions.get(); }
};

// The update object whose sub-objects are the front end's.
class TVexUpdateSQL : public TCustomDAUpdateSQL {
  VEX_CLASS(TVexUpdateSQL, TCustomDAUpdateSQL)

 public:
  using TCustomDAUpdateSQL::TCustomDAUpdateSQL;

 protected:
  TClass DataSetClass() const override;
  TClass SQLClass() const override;
};

}  // namespace vex
