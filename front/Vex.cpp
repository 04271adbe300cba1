// The front-end components of Vex.h, in the order of this file: errors
// (EVexError and ReraiseAsVexError, which wraps a provider's EDAError),
// TSpecificOptionsList (each line checked against the provider's option table
// when stored), the holders, macros, then TVexConnection: construction, the
// provider (chosen by ProviderName, refused while connected; CheckProvider
// raises where none is set), the provider's connection object, transactions,
// connection-string parameters, macros, assignment and streaming; last
// TVexTransaction.
#include "Vex.h"

#include <algorithm>

#include "Filer.h"
#include "SysUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// Errors

EVexError::EVexError(std::exception_ptr inner) {
  // Rethrowing is the only portable way to reach the object behind an exception_ptr, and inner
  // must not be null here. An error that is no EDAError ends in the catch-all: message, code and
  // component are not taken over, but the error is still kept as the inner exception below.
  try {
    std::rethrow_exception(inner);
  } catch (const EDAError& e) {
    // The object inner refers to lives as long as inner does.
    FInnerError = &e;
    SetMessage(e.Message());
    SetErrorCode(e.ErrorCode());
    SetComponent(e.Component());
  } catch (...) {
  }
  // Moved only now, because the rethrow above still needed inner. Storing it keeps the object
  // alive that FInnerError points to.
  SetInnerException(std::move(inner));
}

// Call this only from inside a catch block: a bare throw with no current exception ends the
// program. It never returns normally. EVexError is tested first, so an error already wrapped is
// not wrapped again, and an error of neither type leaves the try unchanged.
void ReraiseAsVexError() {
  std::exception_ptr current = std::current_exception();
  try {
    throw;
  } catch (const EVexError&) {
    throw;
  } catch (const EDAError&) {
    throw EVexError(current);
  }
}

// ---------------------------------------------------------------------------
// TSpecificOptionsList

TSpecificOptionsList::TSpecificOptionsList(TComponent* owner, TGetVexProviderFunc getProviderFunc)
    : FOwner(owner), FGetProviderFunc(std::move(getProviderFunc)) {
  SetCaseSensitive(false);
}

// The provider is asked for at each call instead of being stored, so the list follows a later
// change of the owner's provider. Both a missing function and a null answer raise.
TVexProvider* TSpecificOptionsList::GetProvider() const {
  TVexProvider* provider = FGetProviderFunc ? FGetProviderFunc() : nullptr;
  if (!provider) throw EDatabaseError(SProviderNotDefined);
  return provider;
}

// An empty name stands for the owner's current provider, any other is looked up among the
// registered ones. A line prefixed with another provider's name is therefore checked by that
// provider's rules, not the current one's.
TVexProvider* TSpecificOptionsList::ProviderFor(const std::string& providerName) const {
  if (providerName.empty()) return GetProvider();
  TVexProvider* provider = VexProviders().GetProvider(providerName);
  if (!provider) RaiseProviderError(providerName);
  return provider;
}

// A null value checks the name alone, a non-null one checks the value too. The text returned is
// the option name as the provider gives it back, and callers store that instead of what was typed.
std::string TSpecificOptionsList::CheckOption(const std::string& providerName,
                                              const std::string& optionName,
                                              const std::string* value) const {
  TVexProvider* provider = ProviderFor(providerName);
  return value ? provider->ValidateOption(FOwner, provider->GetProviderName(), optionName, *value)
               : provider->ValidateOption(FOwner, provider->GetProviderName(), optionName);
}

namespace {

// "Prefix.Name" at the first dot; without a dot the prefix is empty.
void SplitName(const std::string& name, std::string& prefix, std::string& optionName) {
  // Only the first dot counts: "A.B.C" gives prefix "A" and name "B.C", while "B" gives an empty
  // prefix and name "B".
  const size_t dot = name.find('.');
  prefix = dot == std::string::npos ? std::string() : name.substr(0, dot);
  optionName = dot == std::string::npos ? name : name.substr(dot + 1);
}

// Puts together what SplitName took apart. An empty prefix adds no dot, so a bare name comes back
// bare.
std::string JoinName(const std::string& prefix, const std::string& optionName) {
  return prefix.empty() ? optionName : prefix + "." + optionName;
}

}  // namespace

// The prefix stays as written and only the option name is replaced: if the provider returns "New"
// for "Old", then "P.Old" becomes "P.New" and "Old" becomes "New".
std::string TSpecificOptionsList::GetCheckedName(const std::string& name,
                                                 const std::string* value) const {
  std::string prefix, optionName;
  SplitName(name, prefix, optionName);
  return JoinName(prefix, CheckOption(prefix, optionName, value));
}

// Translates a deprecated option name to its present one. The result is empty when the provider
// has no option list for this owner or does not know the name as deprecated, and callers read that
// as no alternative.
std::string TSpecificOptionsList::GetCurrentName(const std::string& providerName,
                                                 const std::string& optionName) const {
  const TOptionsList* list = ProviderFor(providerName)->GetComponentOptionsList(FOwner);
  const TOption* option = list ? list->OptionByDeprecatedName(optionName) : nullptr;
  return option ? option->OptionName() : std::string();
}

// Keeps the prefix of the name given. The empty test comes before the join, because otherwise an
// unknown "P.X" would come back as "P." and look like a name.
std::string TSpecificOptionsList::GetCurrentFullName(const std::string& name) const {
  std::string prefix, optionName;
  SplitName(name, prefix, optionName);
  const std::string current = GetCurrentName(prefix, optionName);
  return current.empty() ? std::string() : JoinName(prefix, current);
}

// Gives the form in which lines are stored: with P as the current provider, "Opt=5" becomes
// "P.Opt=5", and a prefix already present is kept. An empty line passes unchecked and needs no
// provider.
std::string TSpecificOptionsList::CanonicalLine(const std::string& s, bool trimName) const {
  if (s.empty()) return s;
  std::string prefix, name, value;
  SplitOptionLine(s, prefix, name, value);
  if (trimName) name = Trim(name);
  const std::string canonical = CheckOption(prefix, name, &value);
  const std::string provider = prefix.empty() ? GetProvider()->GetProviderName() : prefix;
  return provider + "." + canonical + "=" + value;
}

// Validation runs before the list changes, so a bad line leaves the list
// and its owner untouched.
void TSpecificOptionsList::InsertItem(int index, const std::string& s, TObject* object) {
  TStringList::InsertItem(index, CanonicalLine(s, true), object);
}

// Validates as InsertItem does but without trimming the name. SetValue comes through here with a
// name the provider has already returned.
void TSpecificOptionsList::Put(int index, const std::string& s) {
  TStringList::Put(index, CanonicalLine(s, false));
}

// Stored lines carry a provider prefix, so a bare name is tried in several forms: as given, under
// its present name if deprecated, then both again behind the current provider's prefix. With
// provider P, "Opt" misses at first and is found as "P.Opt". A bare name that misses the first
// search needs a provider, or the lookup raises.
int TSpecificOptionsList::IndexOfName(const std::string& name) const {
  int i = TStringList::IndexOfName(name);
  if (i < 0) {
    const std::string alternative = GetCurrentFullName(name);
    if (!alternative.empty()) i = TStringList::IndexOfName(alternative);
  }
  // A name with a dot already says which provider it means, so putting the current provider's
  // prefix before it could not match.
  if (i >= 0 || name.empty() || name.find('.') != std::string::npos) return i;
  const std::string provider = GetProvider()->GetProviderName();
  i = TStringList::IndexOfName(provider + "." + name);
  if (i >= 0) return i;
  return TStringList::IndexOfName(provider + "." + GetCurrentName(provider, name));
}

// The name is validated before the search, so an empty result for a valid name means that the
// option has no stored line and does not tell what default applies.
std::string TSpecificOptionsList::GetValue(const std::string& name) const {
  const int i = IndexOfName(GetCheckedName(name, nullptr));
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value deletes the line; its name is then checked without a
// value (an empty text is no valid value of most options).
void TSpecificOptionsList::SetValue(const std::string& name, const std::string& value) {
  const std::string fullName = GetCheckedName(name, value.empty() ? nullptr : &value);
  // The search uses the checked name, so a value set under a deprecated or bare name replaces the
  // existing line instead of adding a second one for the same option.
  const int i = IndexOfName(fullName);
  if (!value.empty()) {
    // An existing line is replaced where it stands and keeps its index; a new one goes to the end.
    // Both ways pass through CanonicalLine, which adds the provider prefix where the name has
    // none.
    if (i >= 0)
      Put(i, fullName + "=" + value);
    else
      Add(fullName + "=" + value);
  } else if (i >= 0) {
    // Deleting an option that has no line does nothing and raises no error, provided that the name
    // is valid.
    Delete(i);
  }
}

// WriteData and ReadData translate the key line only for a connection's list; a transaction's list
// is streamed as it stands.
bool TSpecificOptionsList::OwnerIsConnection() const {
  return dynamic_cast<const TVexConnection*>(FOwner) != nullptr;
}

void TSpecificOptionsList::DefineProperties(TFiler& filer) {
  bool doWrite;
  // With an ancestor the list is written only where it differs, and that includes a list emptied
  // since: it is written as an empty list, so that reading it clears the inherited lines. Without
  // an ancestor an empty list is left out.
  if (const TPersistent* ancestor = filer.Ancestor()) {
    const auto* strings = dynamic_cast<const TStrings*>(ancestor);
    doWrite = !strings || !Equals(*strings);
  } else {
    doWrite = Count() > 0;
  }
  filer.DefineProperty(
      "Strings", [this](TReader& reader) { ReadData(reader); },
      [this](TWriter& writer) { WriteData(writer); }, doWrite);
}

void TSpecificOptionsList::WriteData(TWriter& writer) const {
  writer.WriteListBegin();
  for (int i = 0; i < Count(); ++i) {
    // A copy is taken because the key line is changed for the stream only; the list in memory
    // keeps the plain name and value.
    std::string line = Strings(i);
    if (OwnerIsConnection()) {
      std::string prefix, name, value;
      // The line "P.EncryptionKey=value" goes out as "P.EncryptedKey=" with the encoded value.
      // ReadData undoes exactly this pair, so the two names and the two coding functions must be
      // changed together.
      SplitOptionLine(line, prefix, name, value);
      if (name == "EncryptionKey")
        line = JoinName(prefix, "EncryptedKey") + "=" + TCustomDAConnection::EncodePassword(value);
    }
    writer.WriteString(line);
  }
  writer.WriteListEnd();
}

void TSpecificOptionsList::ReadData(TReader& reader) {
  reader.ReadListBegin();
  // The whole load counts as one update of the list. Each path out of the loop has to reach
  // EndUpdate once, or the list would stay in its updating state.
  BeginUpdate();
  try {
    Clear();
    while (!reader.EndOfList()) {
      std::string line = reader.ReadString();
      // The key line is turned back before Add, because Add validates the option name and the list
      // holds the key under "EncryptionKey".
      if (OwnerIsConnection()) {
        std::string prefix, name, value;
        SplitOptionLine(line, prefix, name, value);
        if (name == "EncryptedKey")
          line =
              JoinName(prefix, "EncryptionKey") + "=" + TCustomDAConnection::DecodePassword(value);
      }
      // Each line is checked against its provider here, so a stream has to set the provider name
      // before it reads this list.
      Add(line);
    }
  } catch (...) {
    // The update is closed before the error goes on. The lines read before the bad one stay in the
    // list; the old content is already gone.
    EndUpdate();
    throw;
  }
  EndUpdate();
  reader.ReadListEnd();
}

// ---------------------------------------------------------------------------
// Holders

TSpecificOptionsHolder::TSpecificOptionsHolder(TComponent* owner,
                                               TGetVexProviderFunc getProviderFunc)
    : FValues(std::make_unique<TSpecificOptionsList>(owner, std::move(getProviderFunc))) {
  // The list's events are passed on to virtual methods, which lets the connection's and the
  // transaction's holders react to a change in their own way, before it and after it.
  FValues->SetOnChanging([this](TObject*) { ValuesChanging(); });
  FValues->SetOnChange([this](TObject*) { ValuesChanged(); });
}

TSpecificOptionsHolder::~TSpecificOptionsHolder() {
  // Both handlers hold a pointer to this holder, whose derived part is already destroyed by now.
  // They are taken off so that the list cannot call back while it is being destroyed.
  FValues->SetOnChanging(nullptr);
  FValues->SetOnChange(nullptr);
}

// Runs before the list changes. An open connection is closed, since the options were given to the
// provider's object when it was set up; CreateIConnection hands over the modified ones at the next
// use.
void TVexConnectionSpecificOptions::ValuesChanging() {
  auto* connection = dynamic_cast<TCustomDAConnection*>(FValues->Owner());
  VEX_ASSERT(connection != nullptr);
  if (connection->Connected()) connection->Disconnect();
}

void TVexTransactionSpecificOptions::ValuesChanging() {
  auto* transaction = dynamic_cast<TVexTransaction*>(FValues->Owner());
  VEX_ASSERT(transaction != nullptr);
  // Checked before the change takes place, so when this raises the lines are still as they were.
  transaction->CheckInactive();
}

void TVexTransactionSpecificOptions::ValuesChanged() {
  TSpecificOptionsHolder::ValuesChanged();
  auto* transaction = static_cast<TVexTransaction*>(FValues->Owner());
  // An existing provider transaction gets the options at once. Without one nothing is lost:
  // SetITransaction hands them over when the object arrives.
  if (transaction->ITransaction())
    transaction->UsedProvider()->SetObjectProps(transaction->ITransaction(), *FValues);
}

// ---------------------------------------------------------------------------
// Macros

void TVexMacro::MacroChanged() {
  // A macro outside a TVexMacros collection has nobody to tell and changes silently.
  if (auto* macros = dynamic_cast<TVexMacros*>(Collection())) macros->NotifyMacrosChanged();
}

void TVexMacro::SetName(const std::string& value) {
  // An equal value returns early, so setting it again does not make the connection prepare its
  // macros anew. The other two setters keep the same rule.
  if (value == FName) return;
  FName = value;
  MacroChanged();
}

void TVexMacro::SetValue(const std::string& value) {
  if (value == FValue) return;
  FValue = value;
  MacroChanged();
}

void TVexMacro::SetCondition(const std::string& value) {
  if (value == FCondition) return;
  FCondition = value;
  MacroChanged();
}

void TVexMacro::AssignTo(TPersistent* dest) const {
  auto* macro = dynamic_cast<TVexMacro*>(dest);
  // A destination of another type is left to the base class. The setters are used below instead of
  // the fields, so that the destination's own collection hears of the change.
  if (!macro) return TCollectionItem::AssignTo(dest);
  macro->SetName(FName);
  macro->SetValue(FValue);
  macro->SetCondition(FCondition);
}

void TVexMacro::GetPropertyList(TPropertyList& list) const {
  TCollectionItem::GetPropertyList(list);
  list.AddString<TVexMacro>("Name", &TVexMacro::Name, &TVexMacro::SetName);
  list.AddString<TVexMacro>("Value", &TVexMacro::Value, &TVexMacro::SetValue);
  list.AddString<TVexMacro>("Condition", &TVexMacro::Condition, &TVexMacro::SetCondition);
}

void TVexMacros::Add(const std::string& name, const std::string& value,
                     const std::string& condition) {
  // Outside an update block the new item and each setter that changes something may notify
  // separately. That costs little, because the connection only marks its macros as changed and
  // evaluates them at the next use.
  auto* macro = TCollection::Add<TVexMacro>();
  macro->SetName(name);
  macro->SetValue(value);
  macro->SetCondition(condition);
}

// Letter case is ignored and the first match wins. Several macros may share a name under different
// conditions; this search looks at no condition, whereas PrepareMacros does.
TVexMacro* TVexMacros::FindMacro(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), name)) return Items(i);
  return nullptr;
}

// Never returns null: an unknown name adds a macro to the collection. Use FindMacro to ask without
// changing anything.
TVexMacro* TVexMacros::MacroByName(const std::string& name) {
  if (TVexMacro* macro = FindMacro(name)) return macro;
  auto* macro = TCollection::Add<TVexMacro>();
  macro->SetName(name);
  return macro;
}

void TVexMacros::Update(TCollectionItem* item) {
  TOwnedCollection::Update(item);
  NotifyMacrosChanged();
}

void TVexMacros::NotifyMacrosChanged() {
  // Inside an update block nothing is passed on, so a group of changes does not reach the
  // connection one by one; Update brings the notice for the collection as a whole.
  if (UpdateCount() > 0) return;
  if (auto* connection = dynamic_cast<TVexConnection*>(Owner())) connection->MacrosChanged();
}

// ---------------------------------------------------------------------------
// TVexConnectionOptions

void TVexConnectionOptions::GetPropertyList(TPropertyList& list) const {
  TDAConnectionOptions::GetPropertyList(list);
  list.AddBoolean<TVexConnectionOptions>("ConvertEOL", &TVexConnectionOptions::ConvertEOL,
                                         &TVexConnectionOptions::SetConvertEOL);
}

// ---------------------------------------------------------------------------
// TVexConnection: construction

TVexConnection::TVexConnection(TComponent* AOwner) : TCustomDAConnection(AOwner) {}

// The options, macros and name lists are created here and not in the constructor, so methods that
// use them need this call to have run. The options' function captures this connection and looks up
// the provider when called, which is why none has to be set yet.
void TVexConnection::AfterConstruction() {
  TCustomDAConnection::AfterConstruction();
  FSpecificOptions =
      std::make_unique<TVexConnectionSpecificOptions>(this, [this] { return GetVexProvider(); });
  FMacros = std::make_unique<TVexMacros>(this);
  FMacroNames = std::make_unique<TStringList>();
  FMacroValues = std::make_unique<TStringList>();
}

TVexConnection::~TVexConnection() {
  Destroying();
  try {
    // Disconnected here, while this class's overrides and members still exist; in the base
    // destructor virtual calls would no longer reach them. Errors are swallowed because an
    // exception leaving a destructor ends the program.
    Disconnect();
  } catch (...) {
  }
  FSpecificOptions.reset();
  FMacros.reset();
  FMacroNames.reset();
  FMacroValues.reset();
  FSQLFormatter.reset();
}

std::unique_ptr<TDAConnectionOptions> TVexConnection::CreateOptions() {
  return std::make_unique<TVexConnectionOptions>(this);
}

// The builder holds no settings of this connection: it reads and writes each parameter by its code
// through these two functions, so the connection has to outlive it.
std::unique_ptr<TConnectionStringBuilder> TVexConnection::CreateConnectionStringBuilder() {
  return ::vex::CreateConnectionStringBuilder<TVexConnectionStringBuilder>(
      [this](int code) { return GetConnectionStringParam(code); },
      [this](int code, const Variant& value) { SetConnectionStringParam(code, value); });
}

std::unique_ptr<TDATransaction> TVexConnection::CreateTransaction() {
  std::unique_ptr<TVexTransaction> transaction = Construct<TVexTransaction>(nullptr);
  // The link to this connection is what lets the transaction find its provider, so it is made
  // before the object is handed out.
  transaction->SetDefaultConnection(this);
  return transaction;
}

TVexConnectionOptions* TVexConnection::VexOptionsPtr() const {
  // The unchecked cast holds because CreateOptions makes the options object of this type. A change
  // there has to be matched here.
  return static_cast<TVexConnectionOptions*>(&Options());
}

// ---------------------------------------------------------------------------
// Provider

void TVexConnection::CheckProvider() const {
  // FProvider is null both when no name is set and when the name is not registered, since
  // SetProviderName stores an unknown name without complaint. The error then comes here, at the
  // first use that needs a provider.
  if (!FProvider) RaiseProviderError(FProviderName);
}

TVexProvider* TVexConnection::GetVexProvider() const {
  CheckProvider();
  return FProvider;
}

void TVexConnection::SetProviderName(const std::string& value) {
  const std::string name = Trim(value);
  // Names are compared without letter case, so setting "odbc" over "ODBC" changes nothing, not
  // even the stored spelling, and is allowed while connected.
  if (CompareText(name, FProviderName) == 0) return;
  if (GetConnected()) throw EDatabaseError(SNotAllowedOnActiveConnection);
  FProvider = name.empty() ? nullptr : VexProviders().GetProvider(name);
  // The connection object was made by the former provider's class and cannot serve the new one. It
  // is created again when next needed.
  FreeIConnection();
  FProviderName = name;
  // Whether a macro's condition holds can depend on the provider, through its formatter, so the
  // prepared values no longer count.
  FMacrosChanged = true;
  if (FConnectionStringBuilder)
    FConnectionStringBuilder->SetExtStringBuilderClass(
        FProvider ? FProvider->GetConnectionStringClass() : nullptr);
}

void TVexConnection::SetDatabase(const std::string& value) {
  const std::string database = Trim(value);
  if (database == FDatabase) return;
  // Where the provider can switch databases on an open connection, it stays open and the property
  // set below makes the switch. Otherwise it is closed first.
  if (GetConnected() && !FIConnection->CanChangeDatabase()) Disconnect();
  FDatabase = database;
  // Without a provider object the name just waits in FDatabase; FillConnectionProps passes it on
  // later.
  if (FIConnection) FIConnection->SetProp(prDatabase, StringToProp(database));
}

void TVexConnection::SetPort(int value) {
  if (value == FPort) return;
  // A port cannot change under an open connection, so this closes it without asking the provider,
  // unlike SetDatabase.
  Disconnect();
  FPort = value;
  if (FIConnection) FIConnection->SetProp(prPort, Variant(static_cast<int32_t>(value)));
}

TCRConnectionClass TVexConnection::GetIConnectionClass() {
  CheckProvider();
  return FProvider->GetConnectionClass();
}

TCRConnectionParametersClass TVexConnection::GetConnectionParametersClass() {
  CheckProvider();
  return FProvider->GetConnectionParametersClass();
}

TCRConnectionPoolManagerClass TVexConnection::GetConnectionPoolingManagerClass() {
  CheckProvider();
  // A null class tells the caller that this provider has no pooling.
  return FProvider->IsPoolingSupported() ? FProvider->GetConnectionPoolingManagerClass() : nullptr;
}

TCRCommandClass TVexConnection::GetICommandClass() {
  CheckProvider();
  // The class is asked of the provider's connection object and not of the provider, so the object
  // is created if need be. The record set, metadata and transaction classes below are found in the
  // same way.
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetCommandClass();
}

TCRRecordSetClass TVexConnection::GetIRecordSetClass() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetRecordSetClass();
}

TCRMetaDataClass TVexConnection::GetIMetaDataClass() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetMetaDataClass();
}

TCRTransactionClass TVexConnection::GetITransactionClass() {
  CheckProvider();
  if (!FIConnection) CreateIConnection();
  return FIConnection->GetTransactionClass();
}

TClass TVexConnection::ConnectDialogClass() {
  return DefConnectDialogClassProc ? DefConnectDialogClassProc() : nullptr;
}

// Drawn from the provider's flag for data sets that need a transaction. It raises without a
// provider, and so do the methods that ask it, such as UsedTransaction.
bool TVexConnection::IsMultipleTransactionsSupported() {
  CheckProvider();
  return FProvider->IsDataSetNeedTransaction();
}

std::string TVexConnection::DefaultTableSchema() {
  // The provider is looked up by name, so the two failures differ: no name set gives the plain
  // error, an unregistered name gives the one that carries the name.
  if (FProviderName.empty()) throw EDatabaseError(SProviderNotDefined);
  TVexProvider* provider = VexProviders().GetProvider(FProviderName);
  if (!provider) RaiseProviderError(FProviderName);
  return provider->DefaultTableSchema();
}

// ---------------------------------------------------------------------------
// Provider connection object

void TVexConnection::CreateIConnection() {
  CheckProvider();
  // May be called again with the object already there: then only options modified since the last
  // hand-over are sent, and clearing the flag keeps the next call from sending them again.
  if (FIConnection) {
    if (FSpecificOptions->IsModified()) {
      FProvider->SetObjectProps(FIConnection, SpecificOptions());
      FSpecificOptions->SetIsModified(false);
    }
    return;
  }
  TCustomDAConnection::CreateIConnection();
}

void TVexConnection::FillConnectionParameters(TCRConnectionParameters& parameters) {
  TCustomDAConnection::FillConnectionParameters(parameters);
  // Database and port are passed only to providers that know them. The specific options follow
  // from the list.
  if (FProvider->IsDatabaseSupported()) parameters.SetProp(prDatabase, StringToProp(FDatabase));
  if (FProvider->IsPortSupported())
    parameters.SetProp(prPort, Variant(static_cast<int32_t>(FPort)));
  FProvider->SetObjectProps(&parameters, SpecificOptions());
}

void TVexConnection::FillConnectionProps(TCRConnection& connection) {
  TCustomDAConnection::FillConnectionProps(connection);
  if (FProvider->IsDatabaseSupported()) connection.SetProp(prDatabase, StringToProp(FDatabase));
  if (FProvider->IsPortSupported())
    connection.SetProp(prPort, Variant(static_cast<int32_t>(FPort)));
}

void TVexConnection::SetConnectionOptions(TCRConnection& connection) {
  TCustomDAConnection::SetConnectionOptions(connection);
  connection.SetProp(prDefaultSortType, Variant(Options().DefaultSortType()));
  FProvider->SetObjectProps(&connection, SpecificOptions());
  // All options have just been sent, so the flag is cleared; otherwise the next CreateIConnection
  // would send them once more.
  FSpecificOptions->SetIsModified(false);
}

void TVexConnection::SetIConnection(TCRConnection* value) {
  TCustomDAConnection::SetIConnection(value);
  // The value is null when the object is being let go. A new object has to be told the present
  // auto-commit setting, as it knows nothing of earlier calls.
  if (value) value->SetProp(prAutoCommit, Variant(AutoCommit()));
}

void TVexConnection::DoConnect() {
  try {
    TCustomDAConnection::DoConnect();
  } catch (...) {
    // This call always throws, so the code below runs only after a successful connect.
    ReraiseAsVexError();
  }
  // With no database named, the one the provider reports is taken over. It goes straight into the
  // field, because SetDatabase would act on the connection just opened.
  if (FProvider->IsDatabaseSupported() && FDatabase.empty()) {
    Variant database;
    FIConnection->GetProp(prDatabase, database);
    FDatabase = PropToString(database);
  }
}

void TVexConnection::DoDisconnect() {
  try {
    TCustomDAConnection::DoDisconnect();
  } catch (...) {
    ReraiseAsVexError();
  }
}

// The handlers see the front end's wrapper; E itself goes on unchanged.
void TVexConnection::DoError(Exception& E, bool& Fail, bool& Reconnect, bool& Reexecute,
                             int ReconnectAttempt, TConnLostCause& ConnLostCause) {
  if (dynamic_cast<EDAError*>(&E)) {
    // The wrapper is built from a clone and lives for this call only. The handlers' decisions
    // still reach the caller, since the flags and the lost-connection cause are passed by
    // reference.
    EVexError wrapper(E.Clone());
    TCustomDAConnection::DoError(wrapper, Fail, Reconnect, Reexecute, ReconnectAttempt,
                                 ConnLostCause);
  } else {
    TCustomDAConnection::DoError(E, Fail, Reconnect, Reexecute, ReconnectAttempt, ConnLostCause);
  }
}

std::string TVexConnection::ServerVersion() {
  // The version comes from the live provider object, so a closed connection raises instead of
  // giving an empty text. The next two methods do the same.
  if (!GetConnected()) throw Exception(SConnectionIsClosed);
  return FIConnection->GetServerVersion();
}

std::string TVexConnection::ServerVersionFull() {
  if (!GetConnected()) throw Exception(SConnectionIsClosed);
  return FIConnection->GetServerVersionFull();
}

std::string TVexConnection::ClientVersion() {
  if (!GetConnected()) throw Exception(SConnectionIsClosed);
  return FIConnection->GetClientVersion();
}

// ---------------------------------------------------------------------------
// Transactions

TVexTransaction* TVexConnection::DefaultTransaction() const {
  // The cast is not checked at run time, so the default transaction has to be a TVexTransaction,
  // which is what CreateTransaction makes.
  return static_cast<TVexTransaction*>(TCustomDAConnection::DefaultTransaction());
}

void TVexConnection::SetDefaultTransaction(TDATransaction* value) {
  TCustomDAConnection::SetDefaultTransaction(value);
  // A transaction from outside is tied to this connection and shares its transaction where the
  // provider has no multiple ones. The internal one was linked when it was created, and null just
  // removes the setting.
  if (value && value != InternalDefTransaction()) {
    value->SetDefaultConnection(this);
    value->SetShareTransaction(!IsMultipleTransactionsSupported());
  }
}

void TVexConnection::StartTransaction() { DefaultTransaction()->StartTransaction(); }

void TVexConnection::StartTransaction(TCRIsolationLevel isolationLevel, bool readOnly) {
  TVexTransaction* transaction = DefaultTransaction();
  // The arguments take effect only when no transaction is active; for a running one they are
  // ignored and its level stays as it is.
  if (!transaction->Active()) {
    transaction->SetIsolationLevel(isolationLevel);
    transaction->SetReadOnly(readOnly);
  }
  transaction->StartTransaction();
}

void TVexConnection::CommitRetaining() { DefaultTransaction()->CommitRetaining(); }
void TVexConnection::RollbackRetaining() { DefaultTransaction()->RollbackRetaining(); }
void TVexConnection::Savepoint(const std::string& name) { DefaultTransaction()->Savepoint(name); }
void TVexConnection::ReleaseSavepoint(const std::string& name) {
  DefaultTransaction()->ReleaseSavepoint(name);
}
void TVexConnection::RollbackToSavepoint(const std::string& name) {
  DefaultTransaction()->RollbackToSavepoint(name);
}

bool TVexConnection::GetInTransaction() { return DefaultTransaction()->Active(); }

TDATransaction* TVexConnection::UsedTransaction() {
  // The base class chooses when the provider has no multiple transactions or the default
  // transaction is active. Otherwise work goes to the internal one, so a default transaction set
  // from outside but not started is not used.
  if (!IsMultipleTransactionsSupported() || DefaultTransaction()->Active())
    return TCustomDAConnection::UsedTransaction();
  return InternalDefTransaction();
}

// ---------------------------------------------------------------------------
// Connection-string parameters

Variant TVexConnection::GetConnectionStringParam(int code) {
  switch (code) {
    case prUsername:
      return StringToProp(Username());
    case prPassword:
      return StringToProp(Password());
    case prServer:
      return StringToProp(Server());
    case prDatabase:
      return StringToProp(FDatabase);
    case prPort:
      return Variant(static_cast<int32_t>(FPort));
    case cpProviderName:
      return StringToProp(FProviderName);
    default:
      break;
  }
  // Codes outside the common ones above belong to the provider's options, so without a provider
  // they go to the base class.
  if (FProvider)
    if (const TOption* option = FProvider->GetConnectionOptions()->OptionByCode(code)) {
      const int i = SpecificOptions().IndexOfName(option->OptionName());
      const std::string text = i < 0 ? std::string() : SpecificOptions().ValueFromIndex(i);
      // An option without a line and one with an empty value both give the option's default.
      // Otherwise the stored text is converted to the option's native type.
      return text.empty() ? option->GetDefaultValue() : option->GetAsNative(text);
    }
  return TCustomDAConnection::GetConnectionStringParam(code);
}

void TVexConnection::SetConnectionStringParam(int code, const Variant& value) {
  switch (code) {
    case prUsername:
      return SetUsername(PropToString(value));
    case prPassword:
      return SetPassword(PropToString(value));
    case prServer:
      return SetServer(PropToString(value));
    case prDatabase:
      return SetDatabase(PropToString(value));
    case prPort:
      return SetPort(StrToInt(PropToString(value)));
    case cpProviderName:
      return SetProviderName(PropToString(value));
    default:
      break;
  }
  // Option codes are known only through the current provider, so a connection string has to set
  // the provider name before the provider's own parameters.
  if (FProvider)
    if (const TOption* option = FProvider->GetConnectionOptions()->OptionByCode(code))
      return SpecificOptions().SetValues(option->OptionName(), option->GetAsString(value));
  TCustomDAConnection::SetConnectionStringParam(code, value);
}

// ---------------------------------------------------------------------------
// Macros

void TVexConnection::MacrosChanged() {
  // Nothing is evaluated here: the flag makes the next use call PrepareMacros, so a run of changes
  // costs one preparation.
  FMacrosChanged = true;
  ++FMacrosVersion;
}

void TVexConnection::EnsureSQLFormatter() {
  TVexSqlFormatterClass formatterClass = FProvider->GetSqlFormatterClass();
  // A formatter that already fits the provider is kept; after a change to a provider with another
  // formatter class a new one is made. Callers make sure that a provider is set.
  if (FSQLFormatter && FSQLFormatter->InheritsFrom(formatterClass)) return;
  FSQLFormatter = formatterClass->Create();
  // The formatter works on these two lists themselves. PrepareMacros refills them in place, and a
  // kept formatter sees the new values without being told, so the list objects must not be
  // replaced.
  FSQLFormatter->SetUserMacros(FMacroNames.get(), FMacroValues.get());
  FSQLFormatter->SetParserClass(FProvider->GetParserClass());
}

// The first applicable macro of a name gives its value; a later macro with
// a true condition overrides a value that came from one without condition.
void TVexConnection::PrepareMacros() {
  // The two lists run in parallel: the value at an index belongs to the name at the same index, so
  // they are always filled together.
  FMacroNames->Clear();
  FMacroValues->Clear();
  std::vector<std::string> unconditional;
  for (int i = 0; i < FMacros->Count(); ++i) {
    const TVexMacro* macro = FMacros->Items(i);
    const std::string condition = UpperCase(Trim(macro->Condition()));
    // Evaluating a condition asks the formatter, so EnsureSQLFormatter has to run before this
    // method.
    if (!condition.empty() && !CheckMacroCondition(1, condition)) continue;
    const std::string name = UpperCase(macro->Name());
    const int index = FMacroNames->IndexOf(name);
    auto inUnconditional = std::find(unconditional.begin(), unconditional.end(), name);
    if (index < 0) {
      FMacroNames->Add(name);
      FMacroValues->Add(macro->Value());
    } else if (!condition.empty() && inUnconditional != unconditional.end()) {
      // Take macro T with "a" and no condition, then "b" and "c" with true conditions. "a" is
      // stored first, "b" replaces it and takes T off the unconditional names, and "c" then finds
      // T no longer there, so "b" stays.
      FMacroValues->SetStrings(index, macro->Value());
      unconditional.erase(inUnconditional);
    }
    if (condition.empty()) unconditional.push_back(name);
  }
  // Cleared only at the end: if a cyclic condition raises above, the flag stays set and the next
  // use prepares the lists again from the start.
  FMacrosChanged = false;
}

bool TVexConnection::CheckMacroCondition(int depth, const std::string& condition) {
  // A chain of different macros cannot be longer than their number, so a greater depth means a
  // cycle. With A depending on B and B on A, the count is 2: B is checked at depth 1, A at 2, and
  // B again at 3 raises.
  if (depth > FMacros->Count()) throw Exception(SCyclicMacrosConditions);
  // The formatter's own conditions come first. Otherwise the condition is taken as a macro's name
  // and holds if a macro of that name is itself in effect; its value plays no part. The text must
  // come in trimmed and in upper case, as the comparison below is exact.
  if (FSQLFormatter->CheckIfCondition(condition)) return true;
  for (int i = 0; i < FMacros->Count(); ++i) {
    const TVexMacro* macro = FMacros->Items(i);
    if (UpperCase(macro->Name()) != condition) continue;
    const std::string own = UpperCase(Trim(macro->Condition()));
    if (own.empty() || CheckMacroCondition(depth + 1, own)) return true;
  }
  return false;
}

Variant TVexConnection::ActiveMacroValueByName(const std::string& name) {
  if (!FProvider) return Variant::Null();
  // The formatter comes before the macros, because PrepareMacros uses it to judge conditions.
  // ExpandMacros keeps the same order.
  EnsureSQLFormatter();
  if (FMacrosChanged) PrepareMacros();
  for (int i = 0; i < FMacroNames->Count(); ++i)
    if (SameText((*FMacroNames)[i], name)) return StringToProp((*FMacroValues)[i]);
  // Null means that no macro of this name is in effect, which differs from a macro whose value is
  // empty.
  return Variant::Null();
}

namespace {

// Whether a text holds a brace, a double quote or "--": what the formatter
// rewrites. Every statement of the connection comes here, so each mark is
// looked for with the library's fast byte search.
bool NeedsFormatter(std::string_view sql) {
  // Marks inside string literals count too. Such a hit only costs a pass through the formatter,
  // while a missed mark would leave a macro unexpanded.
  if (sql.find('{') != std::string_view::npos || sql.find('"') != std::string_view::npos)
    return true;
  // A single minus is passed over: "5-3" finds one followed by "3" and goes on to the end, while
  // "5--3" matches at once. The size test covers a minus as the last character.
  for (size_t at = sql.find('-'); at != std::string_view::npos; at = sql.find('-', at + 1))
    if (at + 1 < sql.size() && sql[at + 1] == '-') return true;
  return false;
}

}  // namespace

void TVexConnection::ExpandMacros(std::string& sql) {
  if (!FProvider) return;
  // The formatter rewrites braces (macros, conditions, functions, literals),
  // double-quoted names and "--" comments only; a text with none of them
  // comes back as it is, so it is not read lexeme by lexeme (every statement
  // of the connection passes here).
  if (!NeedsFormatter(sql)) return;
  EnsureSQLFormatter();
  if (FMacrosChanged) PrepareMacros();
  FSQLFormatter->Expand(sql);
}

// ---------------------------------------------------------------------------
// Assignment and streaming

void TVexConnection::AssignConnectOptions(TVexConnection& source) {
  SetUsername(source.Username());
  SetPassword(source.Password());
  SetServer(source.Server());
  // The provider is set before the option lines are added, because each line is validated as it
  // goes in.
  SetProviderName(source.ProviderName());
  SetDatabase(source.Database());
  SetPort(source.Port());
  SpecificOptions().Clear();
  for (int i = 0; i < source.SpecificOptions().Count(); ++i)
    SpecificOptions().Add(source.SpecificOptions()[i]);
}

void TVexConnection::AssignConnectOptions(TCustomDAConnection* Source) {
  // A source of another kind has no provider name or option list to copy, so the base class takes
  // over what the two have in common.
  if (auto* source = dynamic_cast<TVexConnection*>(Source))
    AssignConnectOptions(*source);
  else
    TCustomDAConnection::AssignConnectOptions(Source);
}

namespace {

// Sets the internal SQL component's macro switch back when it goes.
struct TRestoreVexSQLSwitch {
  TCustomDASQL* SQL;
  // Runs on return and on an exception alike. The flag is set to the global EnableVexSQL, not to
  // the value it had before the call.
  ~TRestoreVexSQLSwitch() {
    if (auto* sql = dynamic_cast<TVexSQL*>(SQL)) sql->SetEnableVexSQLFlag(EnableVexSQL);
  }
};

}  // namespace

Variant TVexConnection::ExecProc(const std::string& Name, const std::vector<Variant>& Params) {
  // The guard needs a name: an unnamed temporary would be destroyed at the end of this line,
  // before the procedure runs.
  TRestoreVexSQLSwitch restore{SQL()};
  return TCustomDAConnection::ExecProc(Name, Params);
}

Variant TVexConnection::ExecProcEx(const std::string& Name, const std::vector<Variant>& Params) {
  TRestoreVexSQLSwitch restore{SQL()};
  return TCustomDAConnection::ExecProcEx(Name, Params);
}

// The base's settings and handlers, then the front end's own.
void TVexConnection::AssignTo(TPersistent* dest) const {
  TCustomDAConnection::AssignTo(dest);
  auto* d = dynamic_cast<TVexConnection*>(dest);
  // A destination that is another kind of connection gets the base class's settings only.
  if (!d) return;
  // The provider goes first, since the option lines assigned at the end are checked when stored.
  d->SetProviderName(FProviderName);
  d->SetDatabase(FDatabase);
  d->SetPort(FPort);
  d->Macros().Assign(FMacros.get());
  d->SpecificOptions().Assign(&SpecificOptions());
}

// The provider comes before the lines checked against it; Connected comes
// last (read from a stream, it connects in Loaded).
void TVexConnection::GetPropertyList(TPropertyList& list) const {
  TCustomDAConnection::GetPropertyList(list);
  using T = TVexConnection;
  list.AddString<T>("ProviderName", &T::ProviderName, &T::SetProviderName);
  list.AddInteger<T>("Port", &T::Port, &T::SetPort, 0);
  list.AddString<T>("Database", &T::Database, &T::SetDatabase);
  list.AddObject<T>("SpecificOptions", &T::SpecificOptionsPtr);
  list.AddObject<T>("Macros", &T::MacrosPtr);
  list.AddBoolean<T>("Connected", &T::StreamConnected, &T::SetStreamConnected);
}

void TVexConnection::DefineProperties(TFiler& filer) {
  TCustomDAConnection::DefineProperties(filer);
  filer.DefineProperty(
      "DefaultTransaction",
      [this](TReader& reader) {
        // A reference to a component that is no TDATransaction turns into null in the cast, which
        // SetDefaultTransaction accepts as none set.
        reader.ReadReference(
            [this](TComponent* c) { SetDefaultTransaction(dynamic_cast<TDATransaction*>(c)); });
      },
      [this](TWriter& writer) { writer.WriteReference(FDefaultTransaction); },
      FDefaultTransaction != nullptr);
}

// ---------------------------------------------------------------------------
// TVexTransaction

void TVexTransaction::AfterConstruction() {
  TDATransaction::AfterConstruction();
  // The provider is found through the transaction's connection at each check, so option lines
  // without a provider prefix can be added only once the transaction has a connection with a
  // provider.
  FSpecificOptions =
      std::make_unique<TVexTransactionSpecificOptions>(this, [this] { return UsedProvider(); });
}

TVexTransaction::~TVexTransaction() {
  Destroying();
  try {
    // Closed here, while this class's members still exist. A failure is swallowed, as a destructor
    // must not let an exception out.
    CloseTransaction(true);
  } catch (...) {
  }
}

TVexProvider* TVexTransaction::UsedProvider() const {
  // Raises when there is no connection and also when it is not a TVexConnection, since only that
  // type has a provider.
  auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
  if (!connection) throw EDatabaseError(SConnectionNotDefined);
  return connection->GetVexProvider();
}

TCRTransactionClass TVexTransaction::GetITransactionClass() {
  // This type takes its class from the base, so it needs no connection at this point; the native
  // type asks the connection.
  if (TransactionType() == ttMTS) return TDATransaction::GetITransactionClass();
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) throw EDatabaseError(SConnectionNotDefined);
  return connection->GetITransactionClass();
}

void TVexTransaction::SetITransaction(TCRTransaction* value) {
  TDATransaction::SetITransaction(value);
  // Each test guards the call below: value is null when the object is released, UsedProvider
  // raises without a connection, and the options do not exist before AfterConstruction.
  if (value && UsedConnection() && FSpecificOptions)
    UsedProvider()->SetObjectProps(value, SpecificOptions());
}

void TVexTransaction::CheckActiveOnMultiple() {
  // Only where the provider has multiple transactions must this one be active. Elsewhere the call
  // goes on to the base class without this check. The five methods below all begin with it.
  if (DefaultConnection() && DefaultConnection()->IsMultipleTransactionsSupported()) CheckActive();
}

void TVexTransaction::Commit() {
  CheckActiveOnMultiple();
  TDATransaction::Commit();
}

void TVexTransaction::Rollback() {
  CheckActiveOnMultiple();
  TDATransaction::Rollback();
}

void TVexTransaction::Savepoint(const std::string& name) {
  CheckActiveOnMultiple();
  TDATransaction::Savepoint(name);
}

void TVexTransaction::ReleaseSavepoint(const std::string& name) {
  CheckActiveOnMultiple();
  TDATransaction::ReleaseSavepoint(name);
}

void TVexTransaction::RollbackToSavepoint(const std::string& name) {
  CheckActiveOnMultiple();
  TDATransaction::RollbackToSavepoint(name);
}

void TVexTransaction::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<TVexTransaction*>(dest);
  if (!d) return;
  // The connection comes first, because the option lines assigned last are checked against its
  // provider.
  d->SetDefaultConnection(TDATransaction::DefaultConnection());
  d->SetIsolationLevel(IsolationLevel());
  d->SpecificOptions().Assign(&SpecificOptions());
}

void TVexTransaction::GetPropertyList(TPropertyList& list) const {
  TDATransaction::GetPropertyList(list);
  using T = TVexTransaction;
  list.AddObject<T>("SpecificOptions", &T::SpecificOptionsPtr);
  list.AddEnum<T>("TransactionType", &T::TransactionType, &T::SetTransactionType,
                  {"ttNative", "ttMTS"}, ttNative);
  list.AddEnum<T>("IsolationLevel", &T::IsolationLevel, &T::SetIsolationLevel,
                  {"ilReadCommitted", "ilReadUnCommitted", "ilRepeatableRead", "ilIsolated",
                   "ilSnapshot", "ilCustom"},
                  ilReadCommitted);
  list.AddBoolean<T>("ReadOnly", &T::ReadOnly, &T::SetReadOnly);
  list.AddEnum<T>("DefaultCloseAction", &T::DefaultCloseAction, &T::SetDefaultCloseAction,
                  {"taCommit", "taRollback"}, taRollback);
}

// DefaultConnection is stored when set, unless this is that connection's
// internal default transaction.
void TVexTransaction::DefineProperties(TFiler& filer) {
  TDATransaction::DefineProperties(filer);
  // Read once and captured by value, so that the writer stores the same connection that the
  // condition at the end has tested.
  TCustomDAConnection* connection = TDATransaction::DefaultConnection();
  filer.DefineProperty(
      "DefaultConnection",
      [this](TReader& reader) {
        reader.ReadReference(
            [this](TComponent* c) { SetDefaultConnection(dynamic_cast<TCustomDAConnection*>(c)); });
      },
      [connection](TWriter& writer) { writer.WriteReference(connection); },
      connection && connection->InternalDefTransaction() != this);
}

}  // namespace vex
