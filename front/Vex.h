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
//
// Components are used on one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Collections.h"
#include "DBAccess.h"
#include "VexConnectionString.h"
#include "VexProvider.h"

namespace vex {

class TVexConnection;
class TVexTransaction;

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

}  // namespace vex
