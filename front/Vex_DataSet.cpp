// TCustomVexDataSet, TVexQuery and their settings classes; TVexUpdateSQL;
// the connection's factory of datasets. See Vex.h.
//
// Specific options reach the provider objects through the provider's
// SetObjectProps: the command and the record set when the record set is
// bound (SetData), the dataset service when it is made (SetDataSetService),
// and the record set and service again at the first connection use after
// the lines changed (BeginConnection).
//
// The fixed transaction (FFixedUsedTransaction):
//   nil     no connection use runs; UsedTransaction follows the rules of
//           the base (and of Transaction)
//   set     taken by the first BeginConnection; kept while the dataset is
//           prepared or its record set active; UsedTransaction answers it
#include "CLRClasses.h"
#include "Filer.h"
#include "Format.h"
#include "LockWaitLimit.h"
#include "Startup.h"
#include "Vex.h"

namespace vex {

namespace {

// The dataset service's numbered properties, for the option lists of the
// providers (SetObjectProps).
void InstallServiceSetProp() {
  TDAClassSlot& slot = DAClassSlots().DADataSetService;
  if (!slot.SetProp)
    slot.SetProp = [](TObject* obj, int prop, const Variant& value) {
      // The cast is unchecked, so callers must pass a TDataSetService.
      return static_cast<TDataSetService*>(obj)->SetProp(prop, value);
    };
}

TUnitRegistrar registrar(431, "VexDataSet", &InstallServiceSetProp, nullptr);

// Runs step; a data-access error leaves as the front end's.
template <class TStep>
void Wrapped(TStep&& step) {
  try {
    step();
  } catch (...) {
    // Gets no argument and works from the exception being handled, so it has to be called inside
    // the catch block.
    ReraiseAsVexError();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings classes

void TVexDataSetSpecificOptions::ValuesChanging() {
  // CheckInactive raises on an open dataset, so the option values can't change under a running
  // record set. The values must belong to a TCustomVexDataSet, as no other owner can be checked.
  auto* dataSet = dynamic_cast<TCustomVexDataSet*>(FValues->Owner());
  VEX_ASSERT(dataSet != nullptr);
  dataSet->CheckInactive();
}

// The encryptor is a component of its own, so it is streamed as a reference and written only when
// set. A component read back that is not a TCREncryptor casts to null.
void TVexEncryption::DefineProperties(TFiler& filer) {
  TDAEncryption::DefineProperties(filer);
  filer.DefineProperty(
      "Encryptor",
      [this](TReader& reader) {
        reader.ReadReference(
            [this](TComponent* c) { SetEncryptor(dynamic_cast<TCREncryptor*>(c)); });
      },
      [this](TWriter& writer) { writer.WriteReference(Encryptor()); }, Encryptor() != nullptr);
}

TVexDataSetOptions::TVexDataSetOptions(TCustomDADataSet* Owner) : TDADataSetOptions(Owner) {
  // This true has to agree with the default that GetPropertyList states for SetFieldsReadOnly. A
  // stream that leaves out values equal to their default would otherwise load back a different
  // setting.
  SetSetFieldsReadOnly(true);
}

// The flags are split into three tables because DetailDelay, CompressBlobMode and UpdateBatchSize,
// which are not booleans, stand between them in the list.
void TVexDataSetOptions::GetPropertyList(TPropertyList& list) const {
  TDADataSetOptions::GetPropertyList(list);
  using T = TDADataSetOptions;
  struct TFlag {
    const char* Name;
    bool (T::*Get)() const;
    void (T::*Set)(bool);
    bool Default;
  };
  // The defaults of TDADataSetOptions, SetFieldsReadOnly that of this class.
  static const TFlag flags[] = {
      {"FullRefresh", &T::FullRefresh, &T::SetFullRefresh, false},
      {"TrimFixedChar", &T::TrimFixedChar, &T::SetTrimFixedChar, false},
      {"TrimVarChar", &T::TrimVarChar, &T::SetTrimVarChar, false},
      {"SetEmptyStrToNull", &T::SetEmptyStrToNull, &T::SetSetEmptyStrToNull, false},
      {"PrepareUpdateSQL", &T::PrepareUpdateSQL, &T::SetPrepareUpdateSQL, false},
      {"SetFieldsReadOnly", &T::SetFieldsReadOnly, &T::SetSetFieldsReadOnly, true},
      {"RequiredFields", &T::RequiredFields, &T::SetRequiredFields, false},
      {"StrictUpdate", &T::StrictUpdate, &T::SetStrictUpdate, true},
      {"NumberRange", &T::NumberRange, &T::SetNumberRange, false},
      {"QueryRecCount", &T::QueryRecCount, &T::SetQueryRecCount, false},
      {"AutoPrepare", &T::AutoPrepare, &T::SetAutoPrepare, false},
      {"ReturnParams", &T::ReturnParams, &T::SetReturnParams, false},
      {"LongStrings", &T::LongStrings, &T::SetLongStrings, false},
      {"FlatBuffers", &T::FlatBuffers, &T::SetFlatBuffers, false},
      {"RemoveOnRefresh", &T::RemoveOnRefresh, &T::SetRemoveOnRefresh, true},
      {"QuoteNames", &T::QuoteNames, &T::SetQuoteNames, false},
  };
  static const TFlag lateFlags[] = {
      {"LocalMasterDetail", &T::LocalMasterDetail, &T::SetLocalMasterDetail, false},
      {"CacheCalcFields", &T::CacheCalcFields, &T::SetCacheCalcFields, false},
      {"FieldsOrigin", &T::FieldsOrigin, &T::SetFieldsOrigin, false},
      {"DefaultValues", &T::DefaultValues, &T::SetDefaultValues, false},
  };
  static const TFlag lastFlags[] = {
      {"UpdateAllFields", &T::UpdateAllFields, &T::SetUpdateAllFields, false},
      {"EnableBCD", &T::EnableBCD, &T::SetEnableBCD, false},
      {"EnableFMTBCD", &T::EnableFMTBCD, &T::SetEnableFMTBCD, false},
      {"MasterFieldsNullable", &T::MasterFieldsNullable, &T::SetMasterFieldsNullable, false},
      {"InsertAllSetFields", &T::InsertAllSetFields, &T::SetInsertAllSetFields, false},
  };
  for (const TFlag& f : flags) list.AddBoolean<T>(f.Name, f.Get, f.Set, f.Default);
  list.AddInteger<T>("DetailDelay", &T::DetailDelay, &T::SetDetailDelay, 0);
  list.AddEnum<T>("CompressBlobMode", &T::CompressBlobMode, &T::SetCompressBlobMode,
                  {"cbNone", "cbClient", "cbServer", "cbClientServer"}, cbNone);
  for (const TFlag& f : lateFlags) list.AddBoolean<T>(f.Name, f.Get, f.Set, f.Default);
  list.AddInteger<T>("UpdateBatchSize", &T::UpdateBatchSize, &T::SetUpdateBatchSize, 1);
  for (const TFlag& f : lastFlags) list.AddBoolean<T>(f.Name, f.Get, f.Set, f.Default);
}

// ---------------------------------------------------------------------------
// TCustomVexDataSet: construction

void TCustomVexDataSet::AfterConstruction() {
  TCustomDADataSet::AfterConstruction();
  // FSpecificOptions is null until this runs: SetData and SetDataSetService test for that, while
  // BeginConnection relies on it having run. The function handed over looks up the connection at
  // each call, so a later change of connection is seen. It raises when there is none.
  FSpecificOptions = std::make_unique<TVexDataSetSpecificOptions>(this, [this] {
    TCustomDAConnection* connection = UsedConnection();
    if (!connection) DatabaseError(SConnectionNotDefined, this);
    auto* vexConnection = dynamic_cast<TVexConnection*>(connection);
    return vexConnection ? vexConnection->GetVexProvider() : nullptr;
  });
}

// The order matters. Close and UnPrepare run while the settings and the cursor still exist and
// virtual calls still reach this class. Their errors are swallowed, as an exception leaving a
// destructor ends the program. The reference taken in SetCursor is given back last.
TCustomVexDataSet::~TCustomVexDataSet() {
  Destroying();
  try {
    Close();
    UnPrepare();
  } catch (...) {
    // destruction goes on
  }
  FSpecificOptions.reset();
  if (FCursor) FCursor->Release();
  FCursor = nullptr;
}

// FParams and FMacros are plain pointers into the new command, which the caller owns: they are
// valid just as long as that command lives. FDataSet is the way back from the command to this
// dataset.
std::unique_ptr<TCustomDASQL> TCustomVexDataSet::CreateCommand() {
  auto command = Construct<TVexSQL>(nullptr);
  command->FDataSet = this;
  FParams = command->FParams.get();
  FMacros = command->FMacros.get();
  return command;
}

std::unique_ptr<TDADataSetOptions> TCustomVexDataSet::CreateOptions() {
  return std::make_unique<TVexDataSetOptions>(this);
}

std::unique_ptr<TDAEncryption> TCustomVexDataSet::CreateEncryption() {
  return std::make_unique<TVexEncryption>(this);
}

void TCustomVexDataSet::CopySettingsTo(TPersistent* Dest) const {
  TCustomDADataSet::CopySettingsTo(Dest);
  if (auto* dest = dynamic_cast<TCustomVexDataSet*>(Dest))
    dest->SetSpecificOptions(SpecificOptions());
}

std::unique_ptr<TCustomDADataSet> TVexConnection::CreateDataSet(TComponent* Owner) {
  auto dataSet = Construct<TCustomVexDataSet>(Owner);
  dataSet->SetConnection(this);
  return dataSet;
}

// ---------------------------------------------------------------------------
// Provider answers

TVexProvider* TCustomVexDataSet::ProviderOrNil() const {
  // Null can mean no connection, a connection of another class, or a TVexConnection without a
  // provider; the callers below treat these alike.
  auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
  return connection ? connection->Provider() : nullptr;
}

TDataSetServiceClass TCustomVexDataSet::GetDataSetServiceClass() const {
  TCustomDAConnection* connection = UsedConnection();
  // A missing connection is an error here, while the provider answers that follow fall back to the
  // base class. The const_cast is there because DatabaseError is handed a non-const component.
  if (!connection) DatabaseError(SConnectionNotDefined, const_cast<TCustomVexDataSet*>(this));
  if (TVexProvider* provider = ProviderOrNil())
    if (auto* cls = dynamic_cast<TDataSetServiceClass>(provider->GetDataSetServiceClass()))
      return cls;
  return TCustomDADataSet::GetDataSetServiceClass();
}

TFieldTypeMapClass TCustomVexDataSet::GetFieldTypeMapClass() const {
  if (TVexProvider* provider = ProviderOrNil()) return provider->GetFieldTypeMapClass();
  return TCustomDADataSet::GetFieldTypeMapClass();
}

TSQLParserClass TCustomVexDataSet::GetParserClass() const {
  if (TVexProvider* provider = ProviderOrNil()) return provider->GetParserClass();
  return TCustomDADataSet::GetParserClass();
}

bool TCustomVexDataSet::NeedComplexUpdateFieldDefList() {
  if (TVexProvider* provider = ProviderOrNil()) return provider->NeedComplexUpdateFieldDefList();
  return TCustomDADataSet::NeedComplexUpdateFieldDefList();
}

TFieldClass TCustomVexDataSet::ResolveFieldDefClass(const TFieldDef* FieldDef) {
  if (FieldDef->DataType() == ftCursor) return ResolveFieldClass(ftCursor);
  return TCustomDADataSet::ResolveFieldDefClass(FieldDef);
}

// ---------------------------------------------------------------------------
// Specific options

void TCustomVexDataSet::SetData(std::unique_ptr<TData> Value) {
  TCustomDADataSet::SetData(std::move(Value));
  TVexProvider* provider = ProviderOrNil();
  if (!provider || !FSpecificOptions) return;
  if (FICommand) provider->SetObjectProps(FICommand, SpecificOptions());
  if (FIRecordSet) {
    // A record set bound while WithFetchAllLocked runs was not there when the lock was pushed, so
    // it gets the current value here, ahead of the provider's options.
    FIRecordSet->SetProp(prLockFetchAll, Variant(FLockFetchAll));
    provider->SetObjectProps(FIRecordSet, SpecificOptions());
  }
}

void TCustomVexDataSet::SetDataSetService(std::unique_ptr<TDataSetService> Value) {
  // The service has to be in place before options can be sent to it, so the base runs first. A
  // null service gets no options.
  TCustomDADataSet::SetDataSetService(std::move(Value));
  if (DataSetService() && FSpecificOptions)
    if (TVexProvider* provider = ProviderOrNil())
      provider->SetObjectProps(DataSetService(), SpecificOptions());
}

void TCustomVexDataSet::BeginConnection(bool Internal) {
  TCustomDADataSet::BeginConnection(Internal);
  // Changed options are sent again to the objects that exist already. Objects made later get them
  // in SetData or SetDataSetService, so the flag can be cleared even if there was nothing to send
  // to.
  if (FSpecificOptions->IsModified()) {
    if (TVexProvider* provider = ProviderOrNil()) {
      if (FIRecordSet) provider->SetObjectProps(FIRecordSet, SpecificOptions());
      if (DataSetService()) provider->SetObjectProps(DataSetService(), SpecificOptions());
    }
    FSpecificOptions->SetIsModified(false);
  }
  // While the fix is null, UsedTransaction answers by the base's rules, and that answer is frozen
  // here. A null answer leaves the next use to try again.
  if (!FFixedUsedTransaction) {
    FFixedUsedTransaction = UsedTransaction();
    // The fix must not outlive the transaction.
    if (FFixedUsedTransaction) FFixedUsedTransaction->FreeNotification(this);
  }
}

void TCustomVexDataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomDADataSet::Notification(AComponent, Operation);
  // Just the address is compared, so it does not matter how far the component's destruction has
  // gone. Without this line UsedTransaction would answer a dangling pointer.
  if (Operation == opRemove && AComponent == FFixedUsedTransaction) FFixedUsedTransaction = nullptr;
}

// ---------------------------------------------------------------------------
// Transactions

void TCustomVexDataSet::DropFixedTransactionWhenIdle() {
  // Either condition alone keeps the fix. A dataset that was closed but is still prepared goes on
  // with the same transaction, and so does an open one that was unprepared.
  if (!Prepared() && !(FIRecordSet && FIRecordSet->Active())) FFixedUsedTransaction = nullptr;
}

void TCustomVexDataSet::EndConnection() {
  TCustomDADataSet::EndConnection();
  DropFixedTransactionWhenIdle();
}

TDATransaction* TCustomVexDataSet::UsedTransaction() const {
  return FFixedUsedTransaction ? FFixedUsedTransaction : TCustomDADataSet::UsedTransaction();
}

// With no transaction of its own the dataset answers the connection's default. It does not do so
// in legacy mode, nor while csAncestor is set, where the property reads as the base gives it.
TDATransaction* TCustomVexDataSet::GetTransaction() const {
  TDATransaction* transaction = TCustomDADataSet::GetTransaction();
  if (!transaction && !ComponentState().Contains(csAncestor) && !LegacyTransactionMode)
    if (TCustomDAConnection* connection = UsedConnection())
      transaction = connection->DefaultTransaction();
  return transaction;
}

// Switching from a fixed T1 to T2 disconnects first, so that the fix on T1 can go and T2 takes
// effect at the next use. Setting T1 again disconnects nothing. Where the connection does not
// support multiple transactions, the dataset stays connected and the fix is kept.
void TCustomVexDataSet::SetTransaction(TDATransaction* Value) {
  TCustomDAConnection* connection = UsedConnection();
  if (FFixedUsedTransaction && FFixedUsedTransaction != Value && connection &&
      connection->IsMultipleTransactionsSupported()) {
    Disconnect(true);
    DropFixedTransactionWhenIdle();
  }
  TCustomDADataSet::SetTransaction(Value);
}

// The connection's internal default transaction is swapped for its DefaultTransaction, so
// PSInTransaction and PSStartTransaction act on the latter. The result may be null.
TDATransaction* TCustomVexDataSet::ProviderSupportTransaction() const {
  TDATransaction* transaction = UsedUpdateTransaction();
  TCustomDAConnection* connection = UsedConnection();
  if (connection && transaction && transaction == connection->InternalDefTransaction())
    transaction = connection->DefaultTransaction();
  return transaction;
}

bool TCustomVexDataSet::PSInTransaction() {
  TDATransaction* transaction = ProviderSupportTransaction();
  return transaction && transaction->Active();
}

void TCustomVexDataSet::PSStartTransaction() {
  if (TDATransaction* transaction = ProviderSupportTransaction()) transaction->StartTransaction();
}

// ---------------------------------------------------------------------------
// Provider operations: data-access errors leave as the front end's

void TCustomVexDataSet::Prepare() {
  Wrapped([this] {
    // The macro check comes ahead of the base call, which works on its outcome, and inside
    // Wrapped, so that its errors are converted too.
    VexCommand()->CheckMacrosVersion();
    TCustomDADataSet::Prepare();
  });
}

void TCustomVexDataSet::UnPrepare() {
  Wrapped([this] { TCustomDADataSet::UnPrepare(); });
}

void TCustomVexDataSet::InternalExecute(int Iters, int Offset) {
  // Declared outside the wrapped step, the limit lasts until the method returns and so spans the
  // macro check and the whole execution.
  TLockWaitLimit waitLimit;
  Wrapped([&] {
    VexCommand()->CheckMacrosVersion();
    TCustomDADataSet::InternalExecute(Iters, Offset);
  });
}

void TCustomVexDataSet::OpenCursorBuffers(bool InfoQuery) {
  // The open is one statement: its prepare, execution and first fetch wait
  // for the tables' locks within one limit, as ExecSQL does.
  TLockWaitLimit waitLimit;
  Wrapped([&] {
    VexCommand()->CheckMacrosVersion();
    TCustomDADataSet::OpenCursorBuffers(InfoQuery);
  });
}

void TCustomVexDataSet::CloseCursorBuffers() {
  Wrapped([this] { TCustomDADataSet::CloseCursorBuffers(); });
  // With the cursor closed, Prepared alone decides here. If the base call raises, this line is not
  // reached and the fix stays.
  if (!Prepared()) FFixedUsedTransaction = nullptr;
}

// ---------------------------------------------------------------------------
// Fetch-all lock and non-blocking state

void TCustomVexDataSet::PushLockFetchAll(bool Value) {
  if (FIRecordSet) FIRecordSet->SetProp(prLockFetchAll, Variant(Value));
}

bool TCustomVexDataSet::GetFetchAll() const {
  if (!FIRecordSet) return false;
  // The record set is asked at each call; nothing is cached here. A property left unanswered keeps
  // the variant clear and reads as false.
  Variant value;
  FIRecordSet->GetProp(prFetchAll, value);
  return !value.IsClear() && value.ToBoolean();
}

void TCustomVexDataSet::SetFetchAll(bool Value) {
  // The lock is taken off the record set for the length of the base call, and the value of
  // FLockFetchAll, which is not touched, is put back on both ways out.
  PushLockFetchAll(false);
  try {
    TCustomDADataSet::SetFetchAll(Value);
  } catch (...) {
    PushLockFetchAll(FLockFetchAll);
    throw;
  }
  PushLockFetchAll(FLockFetchAll);
}

bool TCustomVexDataSet::GetNonBlocking() const {
  if (!FICommand) return false;
  Variant value;
  FICommand->GetProp(prNonBlocking, value);
  return !value.IsClear() && value.ToBoolean();
}

// Restores the earlier value also when Call throws. The field is set as well as the record set,
// because Call may bind a new record set, which SetData serves from the field. Calls may nest: an
// inner one finds true and puts true back, and the outermost one returns the lock to, say, false.
void TCustomVexDataSet::WithFetchAllLocked(const std::function<void()>& Call) {
  const bool lock = FLockFetchAll;
  FLockFetchAll = true;
  PushLockFetchAll(true);
  try {
    Call();
  } catch (...) {
    FLockFetchAll = lock;
    PushLockFetchAll(lock);
    throw;
  }
  FLockFetchAll = lock;
  PushLockFetchAll(lock);
}

void TCustomVexDataSet::QuickOpen(TQuickOpenInfo& Info, bool Refresh) {
  WithFetchAllLocked([&] { TCustomDADataSet::QuickOpen(Info, Refresh); });
}

void TCustomVexDataSet::Restore(const TQuickOpenInfo& Info, bool RestoreActive) {
  WithFetchAllLocked([&] { TCustomDADataSet::Restore(Info, RestoreActive); });
}

// ---------------------------------------------------------------------------
// SQL text: conditions and field lists pass the connection's preprocessing

std::string TCustomVexDataSet::SQLAddWhere(const std::string& SQLText,
                                           const std::string& Condition) {
  // ExpandMacros changes its argument in place, hence the copy. With the command's flag off, or on
  // a connection of another class, the condition goes to the base as given.
  std::string condition = Condition;
  if (VexCommand()->EnableVexSQLFlag())
    if (auto* connection = dynamic_cast<TVexConnection*>(UsedConnection()))
      connection->ExpandMacros(condition);
  return TCustomDADataSet::SQLAddWhere(SQLText, condition);
}

std::string TCustomVexDataSet::SQLSetOrderBy(const std::string& SQLText,
                                             const std::string& Fields) {
  std::string fields = Fields;
  if (VexCommand()->EnableVexSQLFlag())
    if (auto* connection = dynamic_cast<TVexConnection*>(UsedConnection()))
      connection->ExpandMacros(fields);
  return TCustomDADataSet::SQLSetOrderBy(SQLText, fields);
}

// ---------------------------------------------------------------------------
// Cursors, procedures, object fields

TCRCursor* TCustomVexDataSet::GetCursor() const {
  // The cursor given to SetCursor comes first and may be a TVexCursor wrapper; otherwise the
  // answer is the command's own cursor, or null when no command is bound.
  if (FCursor) return FCursor;
  return FICommand ? FICommand->GetCursor() : nullptr;
}

// The provider command takes the native cursor: the dataset closes,
// unprepares and describes its fields anew.
void TCustomVexDataSet::SetCursor(TCRCursor* Value) {
  if (Value == FCursor) return;
  TCRCursor* native = Value;
  // The command takes a native cursor, so a wrapper is asked for the one inside it. This comes
  // before anything is changed: without a provider the call raises and the old cursor stays.
  if (auto* wrapper = dynamic_cast<TVexCursor*>(Value)) {
    TVexProvider* provider = ProviderOrNil();
    if (!provider) DatabaseError(SConnectionNotDefined, this);
    native = wrapper->BindNative(*provider);
  }
  // The dataset holds one reference to FCursor. The new one is taken before the old one is
  // released, so that a cursor kept alive through the old one survives the exchange.
  if (Value) Value->AddRef();
  if (FCursor) FCursor->Release();
  FCursor = Value;
  // The command already has this native cursor, so the dataset may stay open. A null Value with no
  // command bound ends here too.
  if (native == (FICommand ? FICommand->GetCursor() : nullptr)) return;
  CheckConnection();
  // The old statement has to be gone before the command gets another cursor, and the field
  // definitions describe the old one, so they are marked for rebuilding. CheckIRecordSet comes
  // before FICommand is used, which is not tested below.
  Close();
  UnPrepare();
  FieldDefs().SetUpdated(false);
  CheckIRecordSet();
  FICommand->SetCursor(native);
  FICommand->SetCommandType(ctCursor);
}

void TCustomVexDataSet::CreateProcCall(const std::string& Name) {
  VexCommand()->CreateProcCall(Name, true, false);
}

TDBObject* TCustomVexDataSet::FieldObject(const std::string& FieldName, Word DataType,
                                          const char* Message) {
  if (!FData) throw Exception(Format(SFieldNotFoundDA, {FieldName}));
  TFieldDesc* desc = FData->FieldByName(FieldName);
  // The type must match before the buffer is read: for another type the bytes at the field's
  // offset need not be a pointer.
  if (desc->DataType() != DataType) DatabaseError(Message, this);
  TRecordBuffer buffer = GetStateRecBuf();
  if (!buffer) return nullptr;
  // The buffer holds a TSharedObject pointer, so it is read as that and then cast down with a
  // check. No reference is added: the caller gets a borrowed pointer.
  auto* obj = static_cast<TSharedObject*>(Marshal::ReadIntPtr(buffer, desc->Offset()));
  return dynamic_cast<TDBObject*>(obj);
}

TDBObject* TCustomVexDataSet::GetObject(const std::string& FieldName) {
  return FieldObject(FieldName, dtObject, SNeedObjectType);
}

TDBObject* TCustomVexDataSet::GetArray(const std::string& FieldName) {
  return FieldObject(FieldName, dtArray, SNeedArrayType);
}

// ---------------------------------------------------------------------------
// TVexQuery: the published properties, in stream order

void TVexQuery::GetPropertyList(TPropertyList& list) const {
  TCustomVexDataSet::GetPropertyList(list);
  using T = TCustomDADataSet;
  using Q = TVexQuery;
  list.AddString<T>("UpdatingTable", &T::UpdatingTable, &T::SetUpdatingTableProp);
  list.AddString<T>("KeyFields", &T::KeyFields, &T::SetKeyFieldsProp);
  struct TList {
    const char* Name;
    TStatementType Type;
  };
  static const TList lists[] = {{"SQLInsert", stInsert},   {"SQLDelete", stDelete},
                                {"SQLUpdate", stUpdate},   {"SQLLock", stLock},
                                {"SQLRefresh", stRefresh}, {"SQLRecCount", stRecCount}};
  // The statement lists differ by type alone. The type is copied into the getter, because the
  // getter is used after the loop has ended. It hands out the list object itself, not a copy.
  for (const TList& l : lists) {
    const TStatementType type = l.Type;
    list.Add({l.Name,
              TPropertyKind::Object,
              {},
              {},
              [type](const TPersistent& o) -> TPersistent* {
                return static_cast<const T&>(o).UpdateSQL(type);
              },
              std::nullopt});
  }
  list.AddBoolean<T>("LocalUpdate", &T::LocalUpdate, &T::SetLocalUpdate, false);
  list.AddObject<Q>("DataTypeMap", &Q::DataTypeMapPtr);
  list.AddObject<Q>("Encryption", &Q::EncryptionPtr);
  list.AddObject<Q>("SmartFetch", &Q::SmartFetchPtr);
  list.AddBoolean<T>("ParamCheck", &T::ParamCheck, &T::SetParamCheck, true);
  list.AddObject<Q>("SQL", &Q::SQLPtr);
  list.AddString<T>("MasterFields", &T::MasterFields, &T::ChangeMasterFields);
  list.AddString<T>("DetailFields", &T::DetailFields, &T::ChangeDetailFields);
  list.AddBoolean<T>("Debug", &T::Debug, &T::SetDebug, false);
  list.AddInteger<T>("FetchRows", &T::FetchRows, &T::SetFetchRows, 25);
  list.AddBoolean<T>("ReadOnly", &T::ReadOnly, &T::SetReadOnlyProp, false);
  list.AddBoolean<T>("UniDirectional", &T::UniDirectional, &T::SetUniDirectional, false);
  list.AddBoolean<T>("CachedUpdates", &T::CachedUpdates, &T::SetCachedUpdates, false);
  list.AddString<T>("FilterSQL", &T::FilterSQL, &T::SetFilterSQL);
  list.AddBoolean<T>("DMLRefresh", &T::DMLRefresh, &T::SetDMLRefresh, false);
  list.AddEnum<T>("LockMode", &T::LockMode, &T::SetLockMode,
                  {"lmNone", "lmPessimistic", "lmOptimistic"}, lmNone);
  list.AddInteger<T>("RefreshOptions", &T::RefreshOptions, &T::SetRefreshOptionsProp, 0);
  list.AddObject<Q>("Options", &Q::OptionsPtr);
  list.AddObject<Q>("SpecificOptions", &Q::SpecificOptionsPtr);
  // Active stands behind SQL, Options and SpecificOptions, so these are set first when the list is
  // worked through in order; specific options are refused on an open dataset.
  list.AddBoolean<T>("Active", &T::Active, &T::SetActive, false);
  list.AddBoolean<T>("AutoCalcFields", &T::AutoCalcFields, &T::SetAutoCalcFields, true);
  list.AddBoolean<T>("Filtered", &T::Filtered, &T::SetFilteredProp, false);
  list.AddString<T>("Filter", &T::Filter, &T::SetFilter);
  list.AddInteger<T>("FilterOptions", &T::FilterOptions, &T::SetFilterOptions, 0);
  list.AddString<T>("IndexFieldNames", &T::IndexFieldNames, &T::SetIndexFieldNames);
  list.AddBoolean<T>("ObjectView", &T::ObjectView, &T::SetObjectView, false);
  list.AddEnum<T>("CheckMode", &T::CheckMode, &T::SetCheckMode,
                  {"cmNone", "cmException", "cmRefresh"}, cmException);
}

// The links to other components of the form.
void TVexQuery::DefineProperties(TFiler& Filer) {
  TCustomVexDataSet::DefineProperties(Filer);
  // The reader gets a copy of set and the writer a copy of value, since both may run after this
  // lambda has returned. A null link is not written. In the setters below, a component of the
  // wrong class casts to null.
  auto reference = [&](const char* name, TComponent* value, std::function<void(TComponent*)> set) {
    Filer.DefineProperty(
        name, [set](TReader& reader) { reader.ReadReference(set); },
        [value](TWriter& writer) { writer.WriteReference(value); }, value != nullptr);
  };
  reference("Connection", FConnection,
            [this](TComponent* c) { SetConnection(dynamic_cast<TCustomDAConnection*>(c)); });
  // The field is written and not the answer of GetTransaction, which can be the connection's
  // default: that would be stored as if it had been set here.
  reference("Transaction", FTransaction,
            [this](TComponent* c) { SetTransaction(dynamic_cast<TDATransaction*>(c)); });
  reference("UpdateTransaction", FUpdateTransaction,
            [this](TComponent* c) { SetUpdateTransaction(dynamic_cast<TDATransaction*>(c)); });
  reference("MasterSource", MasterSource(),
            [this](TComponent* c) { ChangeMasterSource(dynamic_cast<TDataSource*>(c)); });
  reference("UpdateObject", FUpdateObject,
            [this](TComponent* c) { SetUpdateObject(dynamic_cast<TCustomDAUpdateSQL*>(c)); });
}

// ---------------------------------------------------------------------------
// TVexUpdateSQL

TClass TVexUpdateSQL::DataSetClass() const { return &TCustomVexDataSet::StaticClass(); }
TClass TVexUpdateSQL::SQLClass() const { return &TVexSQL::StaticClass(); }

}  // namespace vex
