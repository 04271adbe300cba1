// TCustomDADataSet: construction, the record set and its numbered
// properties, connections and transactions. See DBAccess.h. In order: the
// cursor field and data source helpers; construction (the update SQL slots
// start empty, checked there); the provider record set (CreateData,
// SetData); connections and transactions (the used and update transactions,
// BeginConnection / EndConnection); the properties pushed to the record set.
#include "DASQLGenerator.h"
#include "DASQLMonitor.h"
#include "DBAccess.h"
#include "Filer.h"
#include "Format.h"
#include "Startup.h"
#include "SyncObjs.h"

namespace vex {

namespace {

// Fills the plug-in points of the connection, transaction and SQL component
// for dataset clients.
void InstallDataSetHooks() {
  // These slots and accessors hand the dataset classes to code that knows its clients only as
  // TComponent. They have to be filled before such code first reaches for a dataset.
  DAClassSlots().CustomDADataSet.Class = &TCustomDADataSet::StaticClass();
  DAClassSlots().DADataSetService.Class = &TDADataSetService::StaticClass();
  // The four accessors cast with static_cast and test nothing, so the caller must pass a component
  // that really is a TCustomDADataSet. The hooks further down use dynamic_cast, because they are
  // handed clients of other types too.
  TDADataSetAccess& access = DADataSetAccess();
  access.UsedConnection = [](TComponent* dataSet) {
    return static_cast<TCustomDADataSet*>(dataSet)->UsedConnection();
  };
  access.UsedTransaction = [](TComponent* dataSet) {
    return static_cast<TCustomDADataSet*>(dataSet)->UsedTransaction();
  };
  access.Command = [](TComponent* dataSet) {
    return static_cast<TCustomDADataSet*>(dataSet)->Command();
  };
  access.Open = [](TComponent* dataSet) { static_cast<TCustomDADataSet*>(dataSet)->Open(); };

  TDAClientHooks& hooks = DAClientHooks();
  // The capture initialiser reads the old hook before the assignment replaces it, so next holds
  // the handler installed earlier. A client that is neither a dataset nor a metadata component is
  // passed on to it, and is ignored when there is none.
  hooks.DetachFromConnection = [next = hooks.DetachFromConnection](TComponent* client) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(client))
      dataSet->SetConnection(nullptr);
    else if (auto* metaData = dynamic_cast<TDAMetaData*>(client))
      metaData->SetConnection(nullptr);
    else if (next)
      next(client);
  };
  hooks.SetIConnection = [next = hooks.SetIConnection](TComponent* client, TCRConnection* value) {
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(client)) {
      // A dataset without a record set is skipped here. It gets the provider connection later,
      // when SetData or BeginConnection runs.
      if (dataSet->IRecordSet()) dataSet->IRecordSet()->SetConnection(value);
    } else if (next) {
      next(client, value);
    }
  };
  // This hook keeps no earlier handler. A client that is not a dataset gives false, the same
  // answer as a dataset that is a query.
  hooks.DataSetIsNotQuery = [](TComponent* client) {
    auto* dataSet = dynamic_cast<TCustomDADataSet*>(client);
    return dataSet && !dataSet->IsQuery();
  };
  // The datasets of the connection whose used transaction is T close at the
  // transaction's end, or drop their provider objects before a failover.
  hooks.CloseDataSets = [next = hooks.CloseDataSets](TDATransaction* transaction,
                                                     TCustomDAConnection* connection) {
    // Counting down keeps the indexes of the datasets still to be visited valid if the current one
    // leaves the client list during Close.
    for (int i = connection->GetDataSetCount() - 1; i >= 0; --i)
      if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(connection->GetDataSet(i)))
        if (dataSet->UsedTransaction() == transaction && !dataSet->Disconnected()) dataSet->Close();
    // The earlier handler runs after the loop in every case. The connection's other clients may
    // need the same treatment, so this is not an either-or choice as in DetachFromConnection.
    if (next) next(transaction, connection);
  };
  hooks.PrepareFailOver = [next = hooks.PrepareFailOver](TDATransaction* transaction,
                                                         TCustomDAConnection* connection) {
    // Only the record set is disconnected and the dataset itself is not closed, so it can go on
    // after the failover.
    for (int i = 0; i < connection->GetDataSetCount(); ++i)
      if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(connection->GetDataSet(i)))
        if (dataSet->UsedTransaction() == transaction && dataSet->IRecordSet())
          dataSet->IRecordSet()->Disconnect();
    if (next) next(transaction, connection);
  };
  hooks.ForgetTransaction = [next = hooks.ForgetTransaction](TDATransaction* transaction,
                                                             TCustomDAConnection* connection) {
    for (int i = 0; i < connection->GetDataSetCount(); ++i)
      if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(connection->GetDataSet(i))) {
        // The two roles are tested separately because one transaction can fill both. The test
        // looks at the dataset's own settings and not at UsedTransaction, since it is these
        // references that have to go.
        if (dataSet->Transaction() == transaction) dataSet->SetTransaction(nullptr);
        if (dataSet->UpdateTransaction() == transaction) dataSet->SetUpdateTransaction(nullptr);
      }
    if (next) next(transaction, connection);
  };
}

// After the SQL component's hooks (their registrar runs first), so that its
// hooks chain to these.
TUnitRegistrar registrar(421, "DBAccessDataSet", &InstallDataSetHooks, nullptr);

}  // namespace

// ---------------------------------------------------------------------------
// TDACursorField

TDACursorField::TDACursorField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftCursor); }

// GetData writes the cursor pointer itself into value. A false result means the field holds no
// value, and the caller gets null. The const_cast is there because GetData is not callable on a
// const field.
TCRCursor* TDACursorField::AsCursor() const {
  void* value = nullptr;
  if (!const_cast<TDACursorField*>(this)->GetData(&value)) return nullptr;
  return static_cast<TCRCursor*>(value);
}

// ---------------------------------------------------------------------------
// TCRDataSource

TCRDataSource::TCRDataSource(TComponent* AOwner) : TDataSource(AOwner) {
  FDesignCreate = ComponentState().Contains(csDesigning);
}

// Clearing the flag here leaves it set just for a component created in the designer and not read
// from a stream.
void TCRDataSource::Loaded() {
  TDataSource::Loaded();
  FDesignCreate = false;
}

// Any TDataSource can receive the settings, not just this class. Other targets go to the inherited
// method, which decides what happens with them.
void TCRDataSource::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDataSource*>(Dest);
  if (!dest) {
    TDataSource::AssignTo(Dest);
    return;
  }
  dest->SetDataSet(DataSet());
  dest->SetAutoEdit(AutoEdit());
  dest->SetEnabled(Enabled());
}

// ---------------------------------------------------------------------------
// Construction

TCustomDADataSet::TCustomDADataSet(TComponent* Owner) : TMemDataSet(Owner) {}

// The parts are built once the constructors are through, because a call made inside a C++
// constructor cannot reach an override in a derived class.
void TCustomDADataSet::AfterConstruction() {
  TMemDataSet::AfterConstruction();
  const unsigned types = GetUpdateSQLStatementTypes();
  for (int i = 0; i < 11; ++i) {
    // Bit i of the mask stands for statement type i. A type whose bit is clear keeps a null slot,
    // so loops over the 11 slots must test the pointer before using it.
    if (!(types & (1u << i))) continue;
    VEX_ASSERT(!FUpdateSQL[i]);
    FUpdateSQL[i] = std::make_unique<TStringList>();
    // ScanMacros returns at once while FCommand is null, which is still the case at this point.
    // Later, an edit to one of these lists rescans the macros of all statements.
    FUpdateSQL[i]->SetOnChange([this](TObject*) { ScanMacros(); });
  }
  // The command comes first because creating it also sets FParams and FMacros, which most other
  // methods of the dataset use without a test.
  FCommand = CreateCommand();
  FDesignCreate = ComponentState().Contains(csDesigning);
  FOptions = CreateOptions();
  FSmartFetchOptions = std::make_unique<TSmartFetchOptions>(this);
  FDataTypeMap = CreateDataTypeMap();
  FEncryption = CreateEncryption();
  FWhereConditions = std::make_unique<TDAConditions>(this);
}

TCustomDADataSet::~TCustomDADataSet() {
  // Closing and unpreparing come before anything is freed, since both still need the command, the
  // parameters and the record set. Exceptions are swallowed because one leaving a destructor would
  // end the program.
  Destroying();
  try {
    Close();
    UnPrepare();
  } catch (...) {
    // destruction goes on
  }
  // UsedConnection is asked instead of FConnection because BeginConnection can register the
  // dataset with a connection that was never assigned to it.
  if (TCustomDAConnection* connection = UsedConnection()) connection->UnRegisterClient(this);
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  if (FUpdateTransaction) FUpdateTransaction->RemoveFreeNotification(this);
  if (FEncryption && FEncryption->FEncryptor) FEncryption->FEncryptor->RemoveFreeNotification(this);
  // The record set owns the command the SQL component refers to.
  if (FCommand) FCommand->SetDataSetICommand(nullptr);
  // FParams and FMacros point into the command and dangle once it is gone, so they are set to null
  // right after it.
  FCommand.reset();
  FParams = nullptr;
  FMacros = nullptr;
  FWhereConditions.reset();
  FEncryption.reset();
  FDataTypeMap.reset();
  FSmartFetchOptions.reset();
  FOptions.reset();
  for (auto& list : FUpdateSQL) list.reset();
  ConnectionMonitorClass(UsedConnection()).ObjectDestroyed(this);
  // Both pointers refer to objects that live in FData. They are cleared before FData is released,
  // so that nothing called during the release can follow them.
  FIRecordSet = nullptr;
  FICommand = nullptr;
  FData.reset();
  FDataSetService.reset();
}

// The dataset holds its SQL component itself (not as an owned component of
// the component model, which would stream it as a child).
std::unique_ptr<TCustomDASQL> TCustomDADataSet::CreateCommand() {
  auto command = Construct<TCustomDASQL>(nullptr);
  // The command needs the back reference so that its SQL changes can reach the dataset. FICommand
  // may still be null here, and SetData passes the real one when a record set arrives.
  command->FDataSet = this;
  command->SetDataSetICommand(FICommand);
  // These are borrowed pointers that live as long as the command. Replacing FCommand means setting
  // both again.
  FParams = command->FParams.get();
  FMacros = command->FMacros.get();
  return command;
}

std::unique_ptr<TDAMapRules> TCustomDADataSet::CreateDataTypeMap() {
  return std::make_unique<TDADataSetMapRules>(this);
}

std::unique_ptr<TDADataSetOptions> TCustomDADataSet::CreateOptions() {
  return std::make_unique<TDADataSetOptions>(this);
}

std::unique_ptr<TDAEncryption> TCustomDADataSet::CreateEncryption() {
  return std::make_unique<TDAEncryption>(this);
}

unsigned TCustomDADataSet::GetUpdateSQLStatementTypes() const {
  return (1u << stInsert) | (1u << stUpdate) | (1u << stDelete) | (1u << stLock) |
         (1u << stRefresh) | (1u << stRecCount);
}

// Null comes back both for a type from 11 up and for a type whose slot was left out of
// GetUpdateSQLStatementTypes, so callers have to test the result.
TStringList* TCustomDADataSet::UpdateSQL(TStatementType StatementType) const {
  return StatementType < 11 ? FUpdateSQL[StatementType].get() : nullptr;
}

// These six accessors dereference their slot without a test. They rely on
// GetUpdateSQLStatementTypes naming all six types and on AfterConstruction having run.
TStringList& TCustomDADataSet::SQLInsert() const { return *FUpdateSQL[stInsert]; }
TStringList& TCustomDADataSet::SQLUpdate() const { return *FUpdateSQL[stUpdate]; }
TStringList& TCustomDADataSet::SQLDelete() const { return *FUpdateSQL[stDelete]; }
TStringList& TCustomDADataSet::SQLLock() const { return *FUpdateSQL[stLock]; }
TStringList& TCustomDADataSet::SQLRefresh() const { return *FUpdateSQL[stRefresh]; }
TStringList& TCustomDADataSet::SQLRecCount() const { return *FUpdateSQL[stRecCount]; }

void TCustomDADataSet::SetDataTypeMap(const TDAMapRules& Value) {
  VEX_ASSERT(FDataTypeMap);
  // The dataset keeps its own rules object and takes over the contents of Value, so pointers to
  // FDataTypeMap stay valid.
  FDataTypeMap->Assign(&Value);
}

// The result is null when there is no service or when it is of another class, which is why the
// callers in this unit test it.
TDADataSetService* TCustomDADataSet::DADataSetService() const {
  return dynamic_cast<TDADataSetService*>(DataSetService());
}

// FCommand is null before AfterConstruction and late in destruction. The general map stands in for
// the command's own one then.
TFieldTypeMapClass TCustomDADataSet::GetFieldTypeMapClass() const {
  return FCommand ? FCommand->GetFieldTypeMapClass() : &TDAFieldTypeMap::StaticClass();
}

TFieldClass TCustomDADataSet::ResolveFieldClass(TFieldType FieldType) {
  if (FieldType == ftCursor) return &TDACursorField::StaticClass();
  return TMemDataSet::ResolveFieldClass(FieldType);
}

// ---- Streaming --------------------------------------------------------------

void TCustomDADataSet::Loaded() {
  // The flag tells SetActive that a true value comes from the stream and not from a caller.
  FStreamedOpen = true;
  try {
    TMemDataSet::Loaded();
  } catch (...) {
    // The flag must be cleared on failure as well. Left set, it would make SetActive drop a later
    // explicit open at run time without any error.
    FStreamedOpen = false;
    FDesignCreate = false;
    throw;
  }
  FStreamedOpen = false;
  FDesignCreate = false;
}

// ConnectChange sets the flag when the dataset is to stay open without a connection. It swallows a
// single close, and the next close goes through.
void TCustomDADataSet::SetActive(bool Value) {
  if (!Value && FSkipConnectionClose) {
    FSkipConnectionClose = false;
    return;
  }
  // An open request also uses up the flag, so an old one cannot swallow a close that belongs to a
  // later session.
  FSkipConnectionClose = false;
  // A streamed open state opens at design time only, without a connection,
  // or when the connection keeps design-time connections.
  if (FStreamedOpen && Value) {
    // At run time, with a connection assigned and KeepDesignConnected off, a streamed true ends
    // here and the dataset stays closed until the program opens it.
    TCustomDAConnection* connection = UsedConnection();
    if (!ComponentState().Contains(csDesigning) && connection &&
        !connection->Options().KeepDesignConnected())
      return;
  }
  TMemDataSet::SetActive(Value);
}

void TCustomDADataSet::DefineProperties(TFiler& Filer) {
  TMemDataSet::DefineProperties(Filer);
  auto* ancestor = dynamic_cast<const TCustomDADataSet*>(Filer.Ancestor());
  // With an ancestor, as in an inherited form, the collection is written if it differs from the
  // ancestor's. Two parameters equal to the ancestor's two write nothing, while the same two
  // without an ancestor are written because the count is above 0.
  const bool writeParams =
      ancestor ? !CollectionsEqual(FParams, ancestor->FParams) : FParams->Count() > 0;
  Filer.DefineProperty(
      "ParamData", [this](TReader& reader) { reader.ReadCollection(FParams); },
      [this](TWriter& writer) { writer.WriteCollection(FParams); }, writeParams);
  const bool writeMacros =
      ancestor ? !CollectionsEqual(FMacros, ancestor->FMacros) : FMacros->Count() > 0;
  Filer.DefineProperty(
      "MacroData", [this](TReader& reader) { reader.ReadCollection(FMacros); },
      [this](TWriter& writer) { writer.WriteCollection(FMacros); }, writeMacros);
  // The procedure name and the flag after it belong to the command and are stored through it.
  // Unlike the collections, they are written whenever they are set, without a comparison to the
  // ancestor.
  Filer.DefineProperty(
      "CommandStoredProcName",
      [this](TReader& reader) { FCommand->SetStoredProcName(reader.ReadString()); },
      [this](TWriter& writer) { writer.WriteString(FCommand->StoredProcName()); },
      !FCommand->StoredProcName().empty());
  Filer.DefineProperty(
      "StoredProcIsQuery",
      [this](TReader& reader) { FCommand->SetStoredProcIsQuery(reader.ReadBoolean()); },
      [this](TWriter& writer) { writer.WriteBoolean(FCommand->StoredProcIsQuery()); },
      FCommand->StoredProcIsQuery());
  Filer.DefineProperty(
      "Conditions", [this](TReader& reader) { reader.ReadCollection(FWhereConditions.get()); },
      [this](TWriter& writer) { writer.WriteCollection(FWhereConditions.get()); },
      ancestor ? !CollectionsEqual(FWhereConditions.get(), ancestor->FWhereConditions.get())
               : FWhereConditions->Count() > 0);
}

// A target of another class gets the inherited settings only. The target must be fully
// constructed, since its options, rules and conditions are used without a test.
void TCustomDADataSet::CopySettingsTo(TPersistent* Dest) const {
  TMemDataSet::CopySettingsTo(Dest);
  auto* dest = dynamic_cast<TCustomDADataSet*>(Dest);
  if (!dest) return;
  dest->SetConnection(FConnection);
  dest->SetTransaction(FTransaction);
  dest->SetUpdateTransaction(FUpdateTransaction);
  // ParamCheck goes before the SQL so that the text is taken in under the same setting as in the
  // source.
  dest->SetParamCheck(ParamCheck());
  dest->SQL().SetText(SQL().Text());
  // Both slots are tested because source and target may be of different classes with different
  // statement masks.
  for (int i = 0; i < 11; ++i)
    if (FUpdateSQL[i] && dest->FUpdateSQL[i]) dest->FUpdateSQL[i]->SetText(FUpdateSQL[i]->Text());
  dest->SetFilterSQL(FFilterSQL);
  // Macros and parameters follow the SQL texts. Each change to an update statement rescans the
  // macro list, so values assigned earlier would have to survive that scan.
  dest->Macros().Assign(FMacros);
  dest->Params().Assign(FParams);
  dest->SetDebug(FDebug);
  // SetFetchRows and SetUniDirectional check that the dataset is closed when the value differs, so
  // copying to an open target can raise an error here.
  dest->SetFetchRows(FFetchRows);
  dest->SetUniDirectional(FUniDirectional);
  dest->SetAutoCommit(FAutoCommit);
  dest->SetRefreshOptions(FRefreshOptions);
  dest->SetUpdatingTable(FUpdatingTable);
  dest->SetKeyFields(FKeyFields);
  dest->SetLockMode(FLockMode);
  dest->SetDMLRefresh(FDMLRefresh);
  dest->FOptions->Assign(FOptions.get());
  dest->FDataTypeMap->Assign(FDataTypeMap.get());
  dest->FEncryption->Assign(FEncryption.get());
  dest->FSmartFetchOptions->Assign(FSmartFetchOptions.get());
  dest->FWhereConditions->Assign(FWhereConditions.get());
  if (FCommand && dest->FCommand) {
    dest->FCommand->SetStoredProcName(FCommand->StoredProcName());
    dest->FCommand->SetStoredProcIsQuery(FCommand->StoredProcIsQuery());
  }
}

void TCustomDADataSet::Notification(TComponent* AComponent, TOperation Operation) {
  TMemDataSet::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // The component is already going away, so the pointer is just cleared. SetTransaction would
  // first call into the dying object to withdraw the notification.
  if (AComponent == FTransaction) FTransaction = nullptr;
  if (AComponent == FUpdateTransaction) FUpdateTransaction = nullptr;
  if (AComponent == FConnection) {
    // Losing the connection takes the full path, which closes the dataset and unregisters it. If
    // that fails, the pointer is still cleared so that it cannot dangle.
    try {
      SetConnection(nullptr);
    } catch (...) {
      FConnection = nullptr;
    }
  }
  // The first test is needed because a notification can arrive before AfterConstruction has built
  // FEncryption or after the destructor has released it.
  if (FEncryption && AComponent == FEncryption->FEncryptor) FEncryption->SetEncryptor(nullptr);
}

// ---------------------------------------------------------------------------
// The record set

void TCustomDADataSet::CreateData() {
  // The connection decides the class of the record set, so without one there can be no record set.
  // FIRecordSet and FICommand are null afterwards.
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) {
    SetData(nullptr);
    return;
  }
  TCRRecordSetClass cls = connection->GetIRecordSetClass();
  std::unique_ptr<TData> data = cls->Create();
  if (auto* recordSet = dynamic_cast<TCRRecordSet*>(data.get()))
    recordSet->SetConnection(connection->IConnection());
  SetData(std::move(data));
}

// The record set is kept if no connection demands another class, or if its class is the demanded
// one or derived from it. Moving to a connection of a different provider fails that test, and the
// record set is rebuilt. Without a connection the result can still be null, so callers test
// FIRecordSet or FICommand afterwards.
void TCustomDADataSet::CheckIRecordSet() {
  TCustomDAConnection* connection = UsedConnection();
  TCRRecordSetClass required = connection ? connection->GetIRecordSetClass() : nullptr;
  if (FIRecordSet && (!required || FIRecordSet->ClassType()->InheritsFrom(required))) return;
  SetData(nullptr);
  CreateData();
}

void TCustomDADataSet::SetData(std::unique_ptr<TData> Value) {
  // The SQL component forgets the old record set's command first.
  if (FCommand) FCommand->SetDataSetICommand(nullptr);
  FICommand = nullptr;
  // The cast is made before the move, while Value still holds the object. The base class then owns
  // the data, and FIRecordSet is just a typed view of it, null if the data is of another kind.
  FIRecordSet = dynamic_cast<TCRRecordSet*>(Value.get());
  TMemDataSet::SetData(std::move(Value));
  if (FIRecordSet) {
    TCRRecordSet* rs = FIRecordSet;
    rs->SetConnection(FConnection ? FConnection->IConnection() : nullptr);
    rs->SetTransaction(FTransaction ? FTransaction->ITransaction() : nullptr);
    FICommand = rs->GetCommand();
    // A setter called while there was no record set could only store its value. The lines from
    // here on pass the stored values to the new object.
    rs->SetProp(prUniDirectional, Variant(FUniDirectional));
    rs->SetProp(prFetchRows, Variant(FFetchRows));
    rs->SetProp(prFetchAll, Variant(FFetchAll));
    rs->SetProp(prReadOnly, Variant(FReadOnly));
    rs->SetProp(prRoAfterUpdate, Variant((FRefreshOptions & roAfterUpdate) != 0));
    rs->SetProp(prKeyFields, StringToProp(FKeyFields));
    rs->SetProp(prUpdatingTable, StringToProp(FUpdatingTable));
    // The option objects are tested because a record set can be set before AfterConstruction has
    // created them or after the destructor has released them.
    if (FOptions) {
      TDADataSetOptions& o = *FOptions;
      rs->SetProp(prLongStrings, Variant(o.LongStrings()));
      rs->SetProp(prFlatBuffers, Variant(o.FlatBuffers()));
      rs->SetTrimFixedChar(o.TrimFixedChar());
      rs->SetTrimVarChar(o.TrimVarChar());
      rs->SetSetEmptyStrToNull(o.SetEmptyStrToNull());
      // Name quoting and the two BCD options are properties of the command and not of the record
      // set, so GetCommand must have supplied one by now.
      FICommand->SetProp(prQuoteNames, Variant(o.QuoteNames()));
      rs->SetProp(prCompressBlobMode, Variant(int32_t{o.CompressBlobMode()}));
      rs->SetProp(prDefaultValues, Variant(o.DefaultValues()));
      rs->SetProp(prFieldsOrigin, Variant(o.FieldsOrigin()));
      rs->SetProp(prFullRefresh, Variant(o.FullRefresh()));
      rs->SetProp(prSetFieldsReadOnly, Variant(o.SetFieldsReadOnly()));
      rs->SetProp(prExtendedFieldsInfo, Variant(o.ExtendedFieldsInfo()));
      rs->SetProp(prInsertAllSetFields, Variant(o.InsertAllSetFields()));
      FICommand->SetProp(prEnableBCD, Variant(o.EnableBCD()));
      FICommand->SetProp(prEnableFMTBCD, Variant(o.EnableFMTBCD()));
    }
    if (FEncryption) {
      rs->SetProp(prEncryptedFields, StringToProp(FEncryption->Fields()));
      rs->SetEncryptor(FEncryption->Encryptor());
    }
    if (FSmartFetchOptions) {
      // Enabled smart fetch starts in the metadata state, and without it the record set works in
      // the plain state.
      rs->SetSmartFetchState(FSmartFetchOptions->Enabled() ? sfMetaInfo : sfNone);
      rs->SetProp(prPrefetchedFields, StringToProp(FSmartFetchOptions->PrefetchedFields()));
      rs->SetProp(prLiveBlockOnSmartFetch, Variant(FSmartFetchOptions->LiveBlock()));
    }
    // These callbacks capture the dataset by pointer, so the record set must not outlive it. The
    // destructor releases FData in its body, while the dataset's members still exist.
    rs->AfterExecFetch = [this](bool result) { HandleAfterExecFetch(result); };
    rs->AfterFetchAll = [this] { HandleAfterFetchAll(); };
    rs->OnBeforeFetch = [this](bool& cancel) { DoBeforeFetch(cancel); };
    rs->OnAfterFetch = [this] { DoAfterFetch(); };
    rs->OnReopen = [this] {
      if (ResyncBeforeFetch) Resync(0);
    };
    rs->GetKeyValuesSQL = [this] { return FSmartFetchOptions->SQLGetKeyValues().Text(); };
    // The list is left as the caller passed it when the dataset has no service of the expected
    // class.
    rs->GetDBKeyList = [this](const std::string& table, const std::string& index,
                              std::string& list) {
      if (TDADataSetService* service = DADataSetService())
        list = service->GetDBKeyList(table, index);
    };
    rs->FillExtFieldsInfo = [this] {
      if (TDADataSetService* service = DADataSetService()) service->MarkUpdateableFields();
    };
    // The two requests form a pair. The true argument makes BeginConnection use the internal
    // connect and gain calls that EndConnection releases again.
    rs->OnConnectRequest = [this] { BeginConnection(true); };
    rs->OnDisconnectRequest = [this] { EndConnection(); };
    rs->SetComponent(this);
    if (TDADataSetService* service = DADataSetService()) {
      // The SQL generator is held by the service, so it does not change with the record set. Both
      // sides have to be pointed at each other again for each new record set.
      rs->SetSQLGenerator(service->SQLGenerator());
      if (service->SQLGenerator()) service->SQLGenerator()->SetIRecordSet(rs);
    }
  }
  // The command component is linked last, when the new provider command already has its options.
  // With no record set this passes null and leaves it detached.
  if (FCommand) FCommand->SetDataSetICommand(FICommand);
  if (FICommand) {
    FICommand->SetProp(prAutoCommit, Variant(FAutoCommit));
    FICommand->SetAfterExecute([this](bool result) { DoAfterExecute(result); });
  }
}

// ---------------------------------------------------------------------------
// Connections and transactions

void TCustomDADataSet::SetConnection(TCustomDAConnection* Value) {
  // Comparing with FConnection alone is not enough. If FConnection is null but the dataset uses a
  // connection it was never assigned, setting null must still detach it from that one.
  if (Value == FConnection && Value == UsedConnection()) return;
  if (TCustomDAConnection* used = UsedConnection()) {
    // Disconnecting comes first, while UsedConnection still returns the old connection, which
    // closing and unpreparing may need. The command is unregistered too, as it can be a client of
    // its own.
    Disconnect(true);
    used->UnRegisterClient(this);
    if (FCommand) used->UnRegisterClient(FCommand.get());
  }
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = Value;
  if (Value) {
    Value->FreeNotification(this);
    Value->RegisterClient(
        this, [this](TObject* sender, bool connecting) { ConnectChange(sender, connecting); });
    if (FIRecordSet) {
      // A connection that has no provider object yet leaves the record set as it is, and
      // BeginConnection repeats the check once connected. The second test is there because the
      // check may replace the record set.
      if (Value->IConnection()) CheckIRecordSet();
      if (FIRecordSet) FIRecordSet->SetConnection(Value->IConnection());
    }
  } else if (FIRecordSet) {
    FIRecordSet->SetConnection(nullptr);
  }
  DataEvent(dePropertyChange, 0);
}

// The dataset's own transaction counts only if the connection supports several at once. Otherwise,
// or if none is assigned, the connection's transaction is used.
TDATransaction* TCustomDADataSet::UsedTransaction() const {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return nullptr;
  TDATransaction* transaction = nullptr;
  if (connection->IsMultipleTransactionsSupported()) transaction = GetTransaction();
  if (!transaction) transaction = connection->UsedTransaction();
  return transaction;
}

// The update transaction follows the same rule and falls back to the one used for reading, so
// updates then run in the same transaction as the fetch.
TDATransaction* TCustomDADataSet::UsedUpdateTransaction() const {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return nullptr;
  if (FUpdateTransaction && connection->IsMultipleTransactionsSupported())
    return FUpdateTransaction;
  return UsedTransaction();
}

// The value is only stored and watched for removal here. The record set receives the transaction
// in BeginConnection or when SetData installs a new one.
void TCustomDADataSet::SetTransaction(TDATransaction* Value) {
  if (Value == FTransaction) return;
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  FTransaction = Value;
  if (Value) Value->FreeNotification(this);
}

void TCustomDADataSet::SetUpdateTransaction(TDATransaction* Value) {
  if (Value == FUpdateTransaction) return;
  if (FUpdateTransaction) FUpdateTransaction->RemoveFreeNotification(this);
  FUpdateTransaction = Value;
  if (Value) Value->FreeNotification(this);
}

// Internal marks a request that EndConnection will balance later. Without it, the connection and
// transaction are opened if they are not yet, and left for the caller to end.
void TCustomDADataSet::BeginConnection(bool Internal) {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  if (!connection->Connected() && !connection->Options().AllowImplicitConnect())
    throw Exception(SConnectionIsClosed);
  bool needRegister = false;
  // The lock is taken before the disconnecting flag is read and held to the end, so connecting,
  // the client scan and the registration happen as one step for other holders of the lock.
  TCriticalSectionGuard guard(*connection->hRegisterClient);
  if (connection->FInProcessDisconnecting) throw Exception(SConnectionIsClosed);
  if (Internal)
    connection->InternalConnect();
  else if (!connection->Connected())
    connection->Connect();
  // An assigned connection already registered the dataset in SetConnection. With one that is
  // merely used, the client list is searched, so the first open registers the dataset and a second
  // one finds it and does not register again.
  if (!FConnection) {
    needRegister = true;
    for (int i = 0; needRegister && i < connection->ClientCount(); ++i)
      if (connection->Client(i) == this) needRegister = false;
  }
  // This has to follow the connect and precede the transaction step, because it may replace the
  // record set that the transaction is handed to.
  CheckIRecordSet();
  if (!FData) DatabaseError("Data is not created", this);
  if (connection->IsMultipleTransactionsSupported()) {
    TDATransaction* transaction = UsedTransaction();
    if (!transaction) DatabaseError(STransactionNotAssigned, this);
    // An internal request gains the transaction even if it is active, since EndConnection will
    // release it. An explicit one starts it only when inactive, which leaves a transaction already
    // begun by the program untouched.
    if (Internal)
      transaction->GainTransaction();
    else if (!transaction->Active())
      transaction->StartTransaction();
    if (FIRecordSet) FIRecordSet->SetTransaction(transaction->ITransaction());
  }
  if (needRegister) {
    connection->RegisterClient(
        this, [this](TObject* sender, bool connecting) { ConnectChange(sender, connecting); });
    // FConnection is null on this path, so SetData gave the record set no connection. It gets the
    // provider object of the used one here.
    if (FIRecordSet) FIRecordSet->SetConnection(connection->IConnection());
  }
}

// The steps undo an internal BeginConnection in reverse order: the transaction is released while
// the connection is still held. Without a connection there is nothing to undo.
void TCustomDADataSet::EndConnection() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) return;
  if (connection->IsMultipleTransactionsSupported())
    if (TDATransaction* transaction = UsedTransaction()) transaction->ReleaseTransaction();
  connection->InternalDisconnect();
}

// True closes the dataset, unprepares it and marks the field definitions as outdated. False
// detaches the record set from the provider and leaves the dataset's open state alone. The
// parameters are disconnected in both cases.
void TCustomDADataSet::Disconnect(bool Close) {
  if (Close) {
    this->Close();
    UnPrepare();
    FieldDefs().SetUpdated(false);
  } else if (FIRecordSet) {
    FIRecordSet->Disconnect();
  }
  FParams->Disconnect();
  TCustomDAConnection* connection = UsedConnection();
  // In disconnected mode the command keeps this flag across the break. In other cases it is
  // cleared, so the next use starts without it.
  if (FCommand && !(connection && connection->Options().DisconnectedMode()))
    FCommand->FIsSPInit = false;
}

void TCustomDADataSet::ConnectChange(TObject* Sender, bool Connecting) {
  TCustomDAConnection* connection = UsedConnection();
  if (!Connecting) {
    // Either the connection's disconnected mode or the dataset's own flag keeps it open. With
    // stayOpen true, Disconnect receives false and just the record set lets go of the provider.
    const bool stayOpen = (connection && connection->Options().DisconnectedMode()) || FDisconnected;
    Disconnect(!stayOpen);
    // The framework's connection closes its dataset clients right after this
    // event; a dataset that stays open disconnected lets that close pass.
    FSkipConnectionClose = stayOpen && Active();
    return;
  }
  // Nothing is done when the sender is the connection component itself. Any other sender makes the
  // record set take over the connection's current provider object, which must exist by then.
  if (!dynamic_cast<TCustomDAConnection*>(Sender) && FIRecordSet) {
    VEX_ASSERT(connection && connection->IConnection());
    FIRecordSet->SetConnection(connection->IConnection());
  }
}

// ---------------------------------------------------------------------------
// Pushed properties

void TCustomDADataSet::SetFetchRows(int Value) {
  // An unchanged value is accepted even on an open dataset, because this test comes before
  // CheckInactive. The range is 1 to 65535, so 0 and 65536 raise an error and the old value stays.
  if (Value == FFetchRows) return;
  CheckInactive();
  if (Value < 1 || Value > 65535) DatabaseError(SFetchRowsRange, this);
  FFetchRows = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prFetchRows, Variant(Value));
}

void TCustomDADataSet::SetUniDirectional(bool Value) {
  if (Value == FUniDirectional) return;
  CheckInactive();
  FUniDirectional = Value;
  // Forward-only reading and fetching everything exclude each other, and each setter switches the
  // other off. The calls cannot loop: with both at stake, SetFetchAll(false) does not call back,
  // since only a true value does.
  if (Value) SetFetchAll(false);
  if (FIRecordSet) FIRecordSet->SetProp(prUniDirectional, Variant(Value));
}

void TCustomDADataSet::SetFetchAll(bool Value) {
  if (Value == FFetchAll) return;
  // On an open forward-only dataset this call raises an error before FFetchAll changes, because
  // SetUniDirectional requires a closed dataset.
  if (Value) SetUniDirectional(false);
  FFetchAll = Value;
  if (FIRecordSet) {
    FIRecordSet->SetProp(prFetchAll, Variant(Value));
    // Turning the option on for an open dataset fetches the remaining rows at once. The resync
    // then brings the dataset's row buffers in line with the record set.
    if (Value && Active()) {
      FIRecordSet->FetchAll();
      Resync(0);
    }
  }
}

void TCustomDADataSet::SetNonBlocking(bool Value) {
  if (Value == FNonBlocking) return;
  FNonBlocking = Value;
  // This property belongs to the provider command, so FICommand is tested here and not the record
  // set.
  if (FICommand) FICommand->SetProp(prNonBlocking, Variant(Value));
}

void TCustomDADataSet::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prReadOnly, Variant(Value));
}

void TCustomDADataSet::SetRefreshOptions(TRefreshOptions Value) {
  FRefreshOptions = Value;
  // Just the roAfterUpdate bit is passed on as a yes or no. The other bits stay in
  // FRefreshOptions.
  if (FIRecordSet) FIRecordSet->SetProp(prRoAfterUpdate, Variant((Value & roAfterUpdate) != 0));
}

void TCustomDADataSet::SetKeyFields(const std::string& Value) {
  if (Value == FKeyFields) return;
  FKeyFields = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prKeyFields, StringToProp(Value));
}

void TCustomDADataSet::SetUpdatingTable(const std::string& Value) {
  if (Value == FUpdatingTable) return;
  FUpdatingTable = Value;
  if (FIRecordSet) FIRecordSet->SetProp(prUpdatingTable, StringToProp(Value));
}

// SetData pushes the stored value again when a new command arrives, so the setting can be made
// before there is a connection.
void TCustomDADataSet::SetAutoCommit(bool Value) {
  FAutoCommit = Value;
  if (FICommand) FICommand->SetProp(prAutoCommit, Variant(Value));
}

void TCustomDADataSet::SetDMLRefresh(bool Value) {
  if (Value == FDMLRefresh) return;
  FDMLRefresh = Value;
  // The value takes effect through the service's SQL generator. While either is absent, just the
  // field changes.
  if (TDADataSetService* service = DADataSetService())
    if (service->SQLGenerator()) service->SQLGenerator()->SetDMLRefresh(Value);
}

void TCustomDADataSet::SetCheckMode(TCheckMode Value) {
  FCheckMode = Value;
  if (TDADataSetService* service = DADataSetService())
    if (service->DAUpdater()) service->DAUpdater()->SetCheckMode(Value);
}

void TCustomDADataSet::SetIndexFieldNames(const std::string& Value) {
  // An empty name list is accepted in every state. A non-empty one is refused only if smart fetch
  // and its live block are both on, and the check runs before the inherited setter stores
  // anything.
  if (!Value.empty() && FSmartFetchOptions && FSmartFetchOptions->Enabled() &&
      FSmartFetchOptions->LiveBlock())
    DatabaseError(SLiveBlockIndexFieldNames, this);
  TMemDataSet::SetIndexFieldNames(Value);
}

// ---- Cursor and procedure calls ----

TCRCursor* TCustomDADataSet::GetCursor() const {
  return FICommand ? FICommand->GetCursor() : nullptr;
}

// The dataset is closed and unprepared first because the new cursor brings its own result set and
// fields. The record set is checked next, since the cursor is handed to its command. The command
// type then marks the command as one that works on a given cursor.
void TCustomDADataSet::SetCursor(TCRCursor* Value) {
  if (Value == GetCursor()) return;
  CheckConnection();
  Close();
  UnPrepare();
  FieldDefs().SetUpdated(false);
  CheckIRecordSet();
  if (!FICommand) return;
  FICommand->SetCursor(Value);
  FICommand->SetCommandType(ctCursor);
}

void TCustomDADataSet::CreateProcCall(const std::string& Name, bool NeedDescription, bool IsQuery) {
  FCommand->CreateProcCall(Name, NeedDescription, IsQuery);
}

// ---- Parameters, macros and SQL of the SQL component ----

TDAParams& TCustomDADataSet::Params() const { return *FParams; }
// Parameter work goes through the command, which owns the list. The dataset's FParams refers to
// the same object, so both views stay in step.
void TCustomDADataSet::SetParams(const TDAParams& Value) { FCommand->SetParams(Value); }
int TCustomDADataSet::ParamCount() const { return FParams->Count(); }
bool TCustomDADataSet::ParamCheck() const { return FCommand->ParamCheck(); }
void TCustomDADataSet::SetParamCheck(bool Value) { FCommand->SetParamCheck(Value); }
TDAParam* TCustomDADataSet::FindParam(const std::string& Value) const {
  return FCommand->FindParam(Value);
}
TDAParam* TCustomDADataSet::ParamByName(const std::string& Value) const {
  return FCommand->ParamByName(Value);
}
TMacros& TCustomDADataSet::Macros() const { return *FMacros; }
int TCustomDADataSet::MacroCount() const { return FMacros->Count(); }
TMacro* TCustomDADataSet::FindMacro(const std::string& Value) const {
  return FMacros->FindMacro(Value);
}
TMacro* TCustomDADataSet::MacroByName(const std::string& Value) const {
  return FMacros->MacroByName(Value);
}
TStringList& TCustomDADataSet::SQL() const { return FCommand->SQL(); }
void TCustomDADataSet::SetSQL(const TStrings& Value) { FCommand->SetSQL(Value); }

// The command text and all update statements share one macro list, so they are scanned together.
// Scanning a single text would leave out macros that occur only in the others.
void TCustomDADataSet::ScanMacros() {
  if (!FCommand || !FMacros) return;
  std::string text = FCommand->SQL().Text();
  for (int i = 0; i < 11; ++i)
    if (FUpdateSQL[i]) text += FUpdateSQL[i]->Text();
  FMacros->Scan(text);
}

// The dataset is closed before the command is reset, since open rows and field definitions belong
// to the old statement. With LockAssembleSQL true, the command keeps its cursor state and type.
void TCustomDADataSet::SQLChangedByCommand(bool LockAssembleSQL) {
  if (!BaseSQLOldBehavior) FBaseSQL.clear();
  Close();
  UnPrepare();
  FieldDefs().SetUpdated(false);
  if (!LockAssembleSQL && FICommand) {
    FICommand->SetCursorState(csInactive);
    FICommand->SetCommandType(ctUnknown);
  }
  // The new text may select from another table, so the names kept from the previous statement must
  // not be reused.
  FOldTableName.clear();
  FOldKeyFields.clear();
}

// The dataset comes back already registered as a client of this connection. The caller receives it
// through the unique_ptr.
std::unique_ptr<TCustomDADataSet> TCustomDAConnection::CreateDataSet(TComponent* Owner) {
  auto dataSet = Construct<TCustomDADataSet>(Owner);
  dataSet->SetConnection(this);
  return dataSet;
}

}  // namespace vex
