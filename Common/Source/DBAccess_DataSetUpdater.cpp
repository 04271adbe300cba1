// TDADataSetUpdater: the update statements of a dataset: choosing the
// statement, the update query that runs it, its parameters from the
// record's fields, the batch text. The operations built on them are in
// DBAccess_DataSetUpdater_Post.cpp and _Lock.cpp; reading values back in
// _Read.cpp.
#include <cmath>

#include "DASQLGenerator.h"
#include "DASQLMonitor.h"
#include "DBAccess.h"
#include "Format.h"
#include "LockWaitLimit.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

namespace {

// StatementTypes is a bit set with bit n standing for the statement type of value n, which lets
// one call carry several types.
bool Has(unsigned types, TStatementType type) { return (types & (1u << type)) != 0; }

// Runs Action with the updater's transaction and connection begun, and the
// update query closed and its parameters' objects released afterwards.
class TUpdateQueryScope {
 public:
  // The scope covers the connection only. PerformSQL closes the query through its own closer,
  // which is declared later and so runs before EndConnection.
  explicit TUpdateQueryScope(TCustomDADataSet* dataSet) : FDataSet(dataSet) {
    FDataSet->BeginConnection(true);
  }
  ~TUpdateQueryScope() {
    // An exception leaving a destructor would end the program, all the more during unwinding, so
    // it is stopped here.
    try {
      FDataSet->EndConnection();
    } catch (...) {
      // the statement's own error (if any) is the one that goes on
    }
  }
  // A copy would call EndConnection a second time for one BeginConnection.
  TUpdateQueryScope(const TUpdateQueryScope&) = delete;
  TUpdateQueryScope& operator=(const TUpdateQueryScope&) = delete;

 private:
  TCustomDADataSet* FDataSet;
};

// Whether the update query's statement returned rows.
bool ReturnsRows(TComponent* query) {
  // A dataset is judged by its kind of statement and not by its record count; another component is
  // judged by whether its command yields a cursor.
  if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(query)) return dataSet->IsQuery();
  TCRCommand* command = TDBAccessUtils::GetICommand(query);
  return command && command->CommandType() == ctCursor;
}

}  // namespace

TStatementType TDADataSetUpdater::StatementTypeOf(unsigned StatementTypes) {
  // Reduces the set to the one type that picks the query component and the SQL text. Lock with
  // refresh counts as lock, a single type stands for itself, and an empty set or any other mixture
  // becomes stCustom.
  if (Has(StatementTypes, stLock)) StatementTypes &= ~(1u << stRefresh);
  int found = -1;
  for (int i = 0; i < 11; ++i) {
    if (!(StatementTypes & (1u << i))) continue;
    if (found >= 0) return stCustom;
    found = i;
  }
  return found < 0 ? stCustom : static_cast<TStatementType>(found);
}

void TDADataSetUpdater::SetDefaultParamType(TDAParam* Param) { Param->SetParamType(ptInput); }

bool TDADataSetUpdater::NeedReturnParams() {
  return FDataSet->Options().ReturnParams() || FDataSet->DMLRefresh();
}

bool TDADataSetUpdater::UseGeneratedParams(unsigned StatementTypes) {
  // The answer tells the generator whether it may substitute its own parameter names. Where it is
  // false the names have to survive, because WriteUQParams finds the values of these parameters by
  // name.
  if (Has(StatementTypes, stRefreshQuick) || Has(StatementTypes, stRefreshCheckDeleted))
    return false;
  if (Has(StatementTypes, stRefresh) &&
      (FDataSet->ParamCount() > 0 || FDataSet->Options().FullRefresh()))
    return false;
  return true;
}

std::string TDADataSetUpdater::GetUserUpdateSQL(TStatementType StatementType) {
  TStringList* list = FDataSet->UpdateSQL(StatementType);
  std::string text = list ? list->Text() : std::string();
  const std::string trimmed = Trim(text);
  // A refresh text may be only a condition: "WHERE ID = :ID" is added to the dataset's own SELECT.
  // UseBaseSQLForRefresh decides whether that is the base SQL or the final SQL, which also carries
  // the filter and the master conditions.
  if (StatementType == stRefresh && trimmed.size() >= 5 &&
      SameText(trimmed.substr(0, 5), "WHERE")) {
    const std::string base = UseBaseSQLForRefresh ? FDataSet->BaseSQL() : FDataSet->FinalSQL();
    text = FDataSet->SQLAddWhere(base, Trim(trimmed.substr(5)));
  } else if (StatementType == stLock && trimmed.size() >= 3 &&
             SameText(trimmed.substr(0, 3), "FOR")) {
    // A lock text that begins with FOR is only the ending of a statement, so the user's refresh
    // text is put in front of it.
    text = GetUserUpdateSQL(stRefresh) + "\r\n" + text;
  }
  return text;
}

TComponent* TDADataSetUpdater::CheckUpdateQuery(TStatementType StatementType) {
  TCustomDAConnection* connection = FDataSet->UsedConnection();
  VEX_ASSERT(connection != nullptr);
  // Each statement type has its own component, created on first use and owned by this slot. It is
  // reused later, so the settings below must be applied on every call and not only at creation.
  std::unique_ptr<TComponent>& slot = FUpdateComponents[StatementType];
  if (!slot) slot = connection->CreateDataSet(nullptr);
  TComponent* query = slot.get();
  TDATransaction* transaction = FFixedTransaction;
  if (!transaction) {
    // A fixed transaction goes before everything. Otherwise refreshes and custom statements read
    // in the update transaction only while it is active, where they see its uncommitted changes,
    // and else in the dataset's own. The other types use the update transaction.
    if (StatementType == stCustom || StatementType == stRefresh)
      transaction = FDataSet->UpdateTransaction() && FDataSet->UpdateTransaction()->Active()
                        ? FDataSet->UpdateTransaction()
                        : FDataSet->UsedTransaction();
    else
      transaction = FDataSet->UsedUpdateTransaction();
  }
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(query)) {
    if (ds->Connection() != connection) ds->SetConnection(connection);
    // The query's own monitoring is switched off, since ExecuteUpdateQuery reports the statement
    // on behalf of the dataset.
    ds->SetLockDebug(true);
    // The component may still be open on the rows of an earlier statement, so it is closed before
    // it gets its transaction and options.
    ds->Close();
    ds->SetTransaction(transaction);
    ds->Encryption().Assign(&FDataSet->Encryption());
    ds->CheckIRecordSet();
    if (StatementType == stBatchUpdate) {
      // The batch text isn't searched for parameters. Their list is emptied here and PerformSQL
      // fills it from FBatchParams, which already has one entry for each parameter of the
      // collected statements.
      ds->SetParamCheck(false);
      ds->Params().Clear();
    }
    ds->SetReadOnlyProp(true);
    TDADataSetOptions& o = ds->Options();
    const TDADataSetOptions& mine = FDataSet->Options();
    // Most options follow the dataset so that values are converted alike on both sides.
    o.SetNumberRange(false);
    o.SetTrimFixedChar(mine.TrimFixedChar());
    o.SetTrimVarChar(mine.TrimVarChar());
    o.SetSetEmptyStrToNull(mine.SetEmptyStrToNull());
    o.SetFullRefresh(mine.FullRefresh());
    o.SetInsertAllSetFields(mine.InsertAllSetFields());
    o.SetCompressBlobMode(mine.CompressBlobMode());
    o.SetFlatBuffers(true);
    if (StatementType == stRefresh || StatementType == stRefreshQuick ||
        StatementType == stRefreshCheckDeleted) {
      o.SetLongStrings(mine.LongStrings());
      // A refreshed value reaches the dataset's field through the update
      // query's: as a float, a BCD or FMTBCD field's 17 digits came back as
      // 15, and the next edit wrote those.
      o.SetEnableBCD(mine.EnableBCD());
      o.SetEnableFMTBCD(mine.EnableFMTBCD());
    }
    SetUpdateQueryOptions(StatementType);
  } else if (auto* sql = dynamic_cast<TCustomDASQL*>(query)) {
    if (sql->Connection() != connection) sql->SetConnection(connection);
    sql->SetLockDebug(true);
    sql->SetTransaction(transaction);
  } else {
    VEX_ASSERT_MSG(false, ("FUpdateQuery is " + query->ClassName()).c_str());
  }
  return query;
}

bool TDADataSetUpdater::CollectsIntoBatch(TStatementType StatementType) {
  // Locks and refreshes are needed at once and so don't wait in the batch; the batch statement
  // itself can't be collected into a batch.
  return StatementType != stBatchUpdate && StatementType != stLock && StatementType != stRefresh &&
         IsBatchUpdate();
}

void TDADataSetUpdater::PrepareUpdateQuery(std::string& SQL, unsigned StatementTypes,
                                           bool NeedGenerate) {
  // These members describe one statement only. Left over from the previous one, FParamsInfo would
  // make WriteUQParams match the new parameters to the wrong fields.
  FParamsInfo.Clear();
  FIsUsedIndexNameForFields = false;
  FUpdateQuery = nullptr;
  const TStatementType type = StatementTypeOf(StatementTypes);
  TCustomDAConnection* connection = FDataSet->UsedConnection();
  const bool disconnectedMode = connection && connection->Options().DisconnectedMode();
  TCustomDAUpdateSQL* updateObject = FDataSet->UpdateObject();
  if (TComponent* objectQuery = updateObject ? updateObject->GetObjectIndex(type) : nullptr) {
    // The update object's component runs its own statement as it is.
    FUpdateQuery = objectQuery;
    auto* objectDataSet = dynamic_cast<TCustomDADataSet*>(objectQuery);
    // An empty text is accepted only from a dataset that generates its SQL itself.
    if (Trim(TDBAccessUtils::GetSQL(objectQuery)->Text()).empty() &&
        !(objectDataSet && objectDataSet->SQLAutoGenerated()))
      DatabaseError(SUpdateObjectSQLEmpty, FDataSet);
    PrepareUpdateSQL(disconnectedMode, false, FDataSet->Options().PrepareUpdateSQL());
    return;
  }
  FUpdateQuery = CheckUpdateQuery(type);
  VEX_ASSERT_MSG(
      FUpdateQuery != nullptr,
      ("FUpdateQuery = nil. StatementTypes = " + std::to_string(StatementTypes)).c_str());
  const bool keepPrepared = KeepsUpdateQueryPrepared(type);
  const bool modifies = Has(StatementTypes, stInsert) || Has(StatementTypes, stUpdate) ||
                        Has(StatementTypes, stDelete) || Has(StatementTypes, stBatchUpdate);
  // Only statements that change data may commit automatically; a lock or refresh on its own must
  // not end its transaction this way.
  TDBAccessUtils::SetAutoCommit(FUpdateQuery, modifies && FDataSet->AutoCommit());
  const bool batch = CollectsIntoBatch(type);
  auto* queryDataSet = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);

  bool userText = false;
  bool generated = false;
  if (type == stBatchUpdate) {
    SQL = PrepareBatchSQL(FBatchSQLs);
    userText = true;
  } else {
    // The text is looked for in a fixed order: the caller's SQL, the update object's, the
    // dataset's, and only if all are blank the generator's.
    if (SQL.empty()) {
      // The update object's text for the type comes before the dataset's.
      TStringList* objectSQL = updateObject ? updateObject->GetSQLIndex(type) : nullptr;
      SQL = objectSQL && !objectSQL->Text().empty() ? objectSQL->Text() : GetUserUpdateSQL(type);
    }
    userText = !Trim(SQL).empty();
    if (userText && FDataSet->MacroCount() > 0) FDataSet->Macros().Expand(SQL);
  }
  TDADataSetService* service = FDataSet->DADataSetService();
  TDASQLGenerator* generator = service ? service->SQLGenerator() : nullptr;
  if (!userText && NeedGenerate && generator) {
    generated = true;
    // This must be set before GenerateSQL. The value is read back afterwards, because the
    // generator may have decided otherwise.
    generator->SetSubstituteParamName(UseGeneratedParams(StatementTypes));
    const bool modifiedOnly = !(FDataSet->ComponentState().Contains(csDesigning) ||
                                FDataSet->Options().UpdateAllFields());
    // In a batch the number of the statement is passed on, so that parameters of different
    // statements can be told apart; -1 stands for a statement outside a batch.
    SQL = generator->GenerateSQL(FParamsInfo, static_cast<_TStatementType>(type), modifiedOnly,
                                 batch ? FBatchStatements : -1);
    // A provider's generator may keep the names (as in a batch, where
    // markers must not be numbered per statement).
    const bool substitute = generator->GetSubstituteParamName();
    FIsUsedIndexNameForFields = generator->IsUsedIndexNameForFields();
    if (queryDataSet && !(type == stRefresh && FDataSet->Options().FullRefresh()))
      queryDataSet->Encryption().SetFields(generator->RefreshSQLFields());
    TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
    if (substitute) {
      // The parameters are created in the order of FParamsInfo, because WriteUQParams later pairs
      // both lists by position.
      params->Clear();
      for (int i = 0; i < FParamsInfo.Count(); ++i) {
        TDAParamInfo* info = FParamsInfo[i];
        auto* param = params->Add<TDAParam>();
        param->SetName(info->ParamName);
        param->SetParamType(info->ParamType == pdOutput        ? ptOutput
                            : info->ParamType == pdInputOutput ? ptInputOutput
                                                               : ptInput);
      }
    }
    // A query that is kept prepared and already has this text is left alone, which spares it
    // another prepare when records are posted one after the other.
    if (SQL != TDBAccessUtils::GetSQLText(FUpdateQuery) || !keepPrepared || disconnectedMode)
      TDBAccessUtils::SetSQLText(FUpdateQuery, SQL, substitute,
                                 type == stInsert || type == stUpdate || type == stDelete);
  }
  if (batch) {
    // A user statement's parameters get the batch prefix so that every
    // statement of the batch names its own.
    if (userText && FDataSet->ICommand())
      SQL = FDataSet->ICommand()->ParseSQL(
          SQL, nullptr, ":" + TDASQLGenerator::IndexedPrefix() + IntToStr(FBatchStatements) + "_");
    // The first statement of a batch is number 0, so its user parameter :ID is named :P_0_ID, and
    // the same one in the next statement :P_1_ID. Blank statements are left out and take no
    // number.
    if (!Trim(SQL).empty()) {
      if (!FBatchSQLs.empty()) FBatchSQLs += "\r\n";
      FBatchSQLs += SQL + GetBatchStatementDelimiter();
      ++FBatchStatements;
    }
  }
  // Generated text was set above together with its parameters, so only user and batch text
  // remains. The old parameters are dropped first, as they belong to the previous text.
  if (!generated && SQL != TDBAccessUtils::GetSQLText(FUpdateQuery)) {
    TDBAccessUtils::GetParams(FUpdateQuery)->Clear();
    TDBAccessUtils::SetSQLText(FUpdateQuery, SQL, false, false);
  }
  // An own query that earlier statements kept prepared is kept no more once
  // nothing keeps it or the connection went to disconnected mode: prepared,
  // it would hold the connection that the mode lets go of
  // (DataSetPostTest.AnUpdateStatementIsKeptPreparedNoLongerThanAsked).
  if ((!keepPrepared || disconnectedMode) && queryDataSet != nullptr &&
      queryDataSet->Options().AutoPrepare())
    queryDataSet->Options().SetAutoPrepare(false);
  PrepareUpdateSQL(disconnectedMode, batch, keepPrepared);
}

bool TDADataSetUpdater::KeepsUpdateQueryPrepared(TStatementType StatementType) {
  (void)StatementType;
  return FDataSet->Options().PrepareUpdateSQL();
}

// A query kept prepared (Options.PrepareUpdateSQL, or the provider's
// KeepsUpdateQueryPrepared) stays prepared between statements (not in
// disconnected mode nor for a batch under construction).
void TDADataSetUpdater::PrepareUpdateSQL(bool DisconnectedMode, bool Batch, bool Keep) {
  // FUpdateQuery must already have its final text here, which is why PrepareUpdateQuery calls this
  // last. A dataset only gets AutoPrepare and prepares when it runs; a TCustomDASQL is prepared
  // immediately.
  if (!Keep || DisconnectedMode || Batch || Trim(TDBAccessUtils::GetSQLText(FUpdateQuery)).empty())
    return;
  if (auto* queryDataSet = dynamic_cast<TCustomDADataSet*>(FUpdateQuery))
    queryDataSet->Options().SetAutoPrepare(true);
  else if (auto* sql = dynamic_cast<TCustomDASQL*>(FUpdateQuery))
    if (!sql->Prepared()) sql->Prepare();
}

TField* TDADataSetUpdater::FindParamField(std::string& Name, bool& Old, bool& Master,
                                          int& FieldNo) {
  // Splits a parameter name into its prefixes and the field meant. OLD_ is taken off first and
  // MAS_ second, so OLD_MAS_ID means the old value of the master's ID. Name returns without the
  // prefixes, and MAS_ counts only while there is an active master.
  Old = false;
  Master = false;
  FieldNo = -1;
  const std::string whole = Name;
  if (Name.size() > 4 && SameText(Name.substr(0, 4), "OLD_")) {
    Old = true;
    Name = Name.substr(4);
  }
  TDataSource* source = FDataSet->DataSource();
  TDataSet* master = source ? source->DataSet() : nullptr;
  if (master && master->Active() && Name.size() > 4 && SameText(Name.substr(0, 4), "MAS_")) {
    Master = true;
    Name = Name.substr(4);
  }
  // A field whose real name begins with a prefix goes first: if the dataset has a field OLD_PRICE,
  // :OLD_PRICE means its current value and not the old value of PRICE.
  if (Old || Master) {
    if (TField* field = FDataSet->FindField(whole)) {
      Old = Master = false;
      Name = whole;
      return field;
    }
  }
  TDataSet* owner = Master ? master : FDataSet;
  if (!Name.empty() && Name[0] >= '0' && Name[0] <= '9') {
    int number = 0;
    if (!TryStrToInt(Name, number)) return nullptr;
    // The number is reported even if no TField has it, so that WriteUQParams can still find the
    // field descriptor by it.
    FieldNo = number;
    for (int i = 0; i < owner->FieldCount(); ++i)
      if (owner->Fields()[i]->FieldNo() == number) return owner->Fields()[i];
    return nullptr;
  }
  return owner->FindField(Name);
}

namespace {

bool IsObjectDescType(Word dataType) {
  return dataType == dtObject || dataType == dtArray || dataType == dtTable ||
         dataType == dtReference;
}

// The name without a batch prefix ("P_" digits "_").
std::string WithoutBatchPrefix(const std::string& name) {
  // P_3_NAME gives NAME, while P_NAME, without digits, and P_3, without the closing underscore,
  // come back unchanged. Both the digits and the underscore are required, so that ordinary names
  // beginning with the prefix survive.
  const std::string prefix = TDASQLGenerator::IndexedPrefix();
  if (name.size() <= prefix.size() || !SameText(name.substr(0, prefix.size()), prefix)) return name;
  size_t at = prefix.size();
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  if (at == prefix.size() || at >= name.size() || name[at] != '_') return name;
  return name.substr(at + 1);
}

}  // namespace

void TDADataSetUpdater::WriteUQParams(unsigned StatementTypes) {
  // Gives every parameter of the prepared statement its value. With FParamsInfo the field is found
  // by position, otherwise by name. What then has no field is looked up among the field
  // descriptors and the dataset's own parameters, and a parameter found nowhere is an error.
  TDAParams* queryParams = TDBAccessUtils::GetParams(FUpdateQuery);
  TDAParams* params = queryParams;
  int first = 0;
  if (CollectsIntoBatch(StatementTypeOf(StatementTypes))) {
    // The batch keeps copies of each statement's parameters; only the new
    // copies are filled.
    if (!FBatchParams) FBatchParams = TDBAccessUtils::CreateParamsObject(FDataSet->Command());
    // Parameters of earlier statements stay before this index and keep their values; the loops
    // below start from it.
    first = FBatchParams->Count();
    for (int i = 0; i < queryParams->Count(); ++i) {
      TDAParam* source = queryParams->Items(i);
      auto* copy = FBatchParams->Add<TDAParam>();
      copy->SetDataType(source->DataType());
      copy->SetName(source->Name());
      copy->SetParamType(source->ParamType());
    }
    params = FBatchParams.get();
  }
  const bool quick =
      Has(StatementTypes, stRefreshQuick) || Has(StatementTypes, stRefreshCheckDeleted);
  const bool refreshKind = quick || Has(StatementTypes, stRefresh);
  TData* data = FDataSet->Data();
  // A record being inserted has no old values, so OLD_ parameters get the current ones. In a
  // deferred post the old values are used as asked.
  const bool inserting = FDataSet->State() == dsInsert && !FDataSet->InDeferredPost();
  // A detail that takes its parameters from the master without link fields.
  const bool detailByParams = Has(StatementTypes, stRefresh) && FDataSet->MasterSource() &&
                              FDataSet->ParamCount() > 0 && FDataSet->MasterFields().empty() &&
                              FDataSet->DetailFields().empty();
  const int count = params->Count() - first;
  for (int position = 0; position < count; ++position) {
    TDAParam* param = params->Items(first + position);
    TFieldDesc* desc = nullptr;
    TField* field = nullptr;
    bool old = false, master = false;
    int fieldNo = -1;
    std::string name;
    if (FParamsInfo.Count() > 0 && !quick) {
      // In a refresh the generated parameters are the last ones, after those of the dataset's own
      // SELECT. With 3 parameters and 2 infos, position 0 gives 2 - 3 = -1, which is no generated
      // parameter, and positions 1 and 2 give the infos 0 and 1.
      const int index =
          Has(StatementTypes, stRefresh) ? FParamsInfo.Count() - (count - position) : position;
      if (index >= 0 && index < FParamsInfo.Count()) {
        desc = FParamsInfo[index]->FieldDesc;
        old = FParamsInfo[index]->Old;
        if (desc) field = FDataSet->GetField(desc);
      }
      name = param->Name();
    } else {
      name = WithoutBatchPrefix(FDataSet->GetSQLInfo()->UnQuote(param->Name()));
      // A detail's own parameter goes before a field of the same name here, since it holds the
      // value that came from the master.
      if (!(detailByParams && FDataSet->FindParam(name))) {
        field = FindParamField(name, old, master, fieldNo);
        if (field && !master) {
          desc = FDataSet->GetFieldDesc(field->FieldNo());
          if (!desc && data) desc = data->FindField(field->FieldName());
          if (!desc) DatabaseError(Format(SNotFoundParamField, {param->Name()}), FDataSet);
        }
      }
    }
    const bool useOld = old && !inserting;
    const bool outputOnly =
        UseParamType() && (param->ParamType() == ptOutput || param->ParamType() == ptResult);
    if (field && master) {
      param->AssignFieldValue(field, useOld ? field->OldValue() : field->Value());
    } else if (desc && field) {
      // An output parameter needs the field's type to receive a value, but nothing is sent for it,
      // so its value is null.
      if (outputOnly) {
        FDataSet->AssignFieldType(param, desc);
        param->SetValue(Variant::Null());
      } else {
        FDataSet->AssignFieldDescValue(param, desc, useOld);
      }
    } else if (desc) {
      // A parameter of the generator for a field without field object.
      FDataSet->AssignFieldDescValue(param, desc, useOld);
    } else {
      VEX_ASSERT(!name.empty());
      TFieldDesc* byName = data ? data->FindField(name) : nullptr;
      if (!byName && fieldNo > 0) byName = FDataSet->GetFieldDesc(fieldNo);
      TDAParam* own = FDataSet->FindParam(name);
      // In a refresh the dataset's own parameters supply the values its SELECT was opened with. In
      // other statements an own parameter is used this way only if it is the result parameter;
      // otherwise the field descriptor found by name comes next.
      if (own && (refreshKind || own->ParamType() == ptResult)) {
        param->Assign(own);
      } else if (byName && IsObjectDescType(byName->DataType())) {
        FDataSet->AssignFieldDescValue(param, byName, false);
      } else if (byName) {
        FDataSet->AssignFieldDescValue(param, byName, useOld);
      } else if (!FDataSet->FBeforeUpdateExecute && param->ParamType() != ptOutput &&
                 param->ParamType() != ptResult) {
        // Output and result parameters may stay without a source. So may any parameter when there
        // is a BeforeUpdateExecute handler, which can still fill it.
        DatabaseError(Format(SNotFoundParamField, {param->Name()}), FDataSet);
      }
    }
  }
  // In the quick refreshes the master's current value replaces what the loop has assigned,
  // wherever the master has a field of the parameter's name.
  if (quick && FDataSet->IsMasterActive()) {
    TDataSet* masterDataSet = FDataSet->MasterSource()->DataSet();
    for (int i = first; i < params->Count(); ++i) {
      TDAParam* param = params->Items(i);
      if (TField* field = masterDataSet->FindField(FDataSet->GetSQLInfo()->UnQuote(param->Name())))
        param->AssignFieldValue(field, field->Value());
    }
  }
  // If parameter types aren't in use, the default type is set last, after the assignments above,
  // which could have changed it.
  if (!UseParamType())
    for (int i = first; i < params->Count(); ++i) SetDefaultParamType(params->Items(i));
}

void TDADataSetUpdater::ExecuteUpdateQuery(unsigned StatementTypes) {
  // Reported to the SQL monitor with the names of the types as caption. A
  // dataset update query runs itself: a statement returning rows leaves it
  // open on them.
  const TDASQLMonitorMetaclass& monitor = ConnectionMonitorClass(FDataSet->UsedConnection());
  // A dataset under LockDebug is itself an inner query whose statements are reported elsewhere.
  const bool monitored = !FDataSet->LockDebug() && (monitor.HasMonitor() || FDataSet->Debug());
  uint32_t monitorID = 0;
  // Text and caption are taken before the run, so that both reports describe the same statement.
  const std::string sql = TDBAccessUtils::GetSQLText(FUpdateQuery);
  const std::string caption = UpdateStatementCaption(StatementTypes);
  TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
  if (monitored) monitor.SQLExecute(FDataSet, sql, params, caption, monitorID, true);
  {
    // One statement: its prepare and execution wait for the tables' locks
    // within one limit.
    TLockWaitLimit waitLimit;
    TDBAccessUtils::Execute(FUpdateQuery);
  }
  // This closing report is made only after a successful run; an exception from Execute passes it
  // by.
  if (monitored) monitor.SQLExecute(FDataSet, sql, params, caption, monitorID, false);
}

bool TDADataSetUpdater::IsValuesEqual(const Variant& A, const Variant& B) {
  // Equal variants are done at once. The tolerance below is for two date-times of the same variant
  // type, so a date and a timestamp for the same moment remain different.
  if (VariantsEqual(A, B)) return true;
  if (A.VType() != B.VType()) return false;
  if (A.VType() != varDate && A.VType() != varSQLTimeStamp) return false;
  // About one millisecond: servers keep date-times more or less exactly.
  return std::fabs(A.ToDateTime() - B.ToDateTime()) <= 1.15e-8;
}

bool TDADataSetUpdater::PerformSQL(const std::string& SQL, unsigned StatementTypes) {
  // The statement is prepared, given its parameters, run or collected, and its results are read
  // back. The order matters: parameters exist only after the preparation, and the rows must be
  // read before the closer shuts the query on leaving.
  TUpdateQueryScope scope(FDataSet);
  std::string text = SQL;
  PrepareUpdateQuery(text, StatementTypes, true);
  const bool batchRun = Has(StatementTypes, stBatchUpdate);
  // Declared after the scope and so destroyed before it: the query is closed while the connection
  // is still held. It also works when a later step raises. After a batch run the parameters are
  // not disconnected.
  struct TCloseQuery {
    TComponent* Query;
    bool Batch;
    ~TCloseQuery() {
      try {
        if (auto* ds = dynamic_cast<TCustomDADataSet*>(Query)) ds->Close();
        if (!Batch) TDBAccessUtils::GetParams(Query)->Disconnect();
      } catch (...) {
        // the statement's own error (if any) is the one that goes on
      }
    }
  } closer{FUpdateQuery, batchRun};
  // False tells the caller that there was no statement to run, for example when neither the user
  // nor a generator supplied one.
  if (Trim(TDBAccessUtils::GetSQLText(FUpdateQuery)).empty()) return false;
  TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
  // The batch parameters got their values when each statement was collected, so they are taken
  // over as a whole and not looked up again from the current record.
  if (batchRun && StatementTypes == (1u << stBatchUpdate)) {
    if (FBatchParams) params->Assign(FBatchParams.get());
  } else {
    WriteUQParams(StatementTypes);
  }
  // In batch mode an insert, update or delete is only collected; the batch
  // runs as a whole (stBatchUpdate), and its count is no single record's.
  // Locks and refreshes run at once also in batch mode (the lock check of
  // an optimistic lock must not be skipped: DataSetCacheTest.
  // BatchesKeepTheLocksOfTheirRecords).
  const bool collected = CollectsIntoBatch(StatementTypeOf(StatementTypes));
  const bool runs = !collected;
  if (runs) {
    // Parameter changes made by the handler or by the run fall under ctUserChecked. Both ways out
    // set ctGenerated again, so the mode doesn't leak into the next statement.
    params->SetParamsChangeType(ctUserChecked);
    try {
      if (FDataSet->FBeforeUpdateExecute) {
        FDataSet->FBeforeUpdateExecute(FDataSet, StatementTypes, params);
        // WriteUQParams lets unknown parameters pass when there is a handler; one that the handler
        // left without a type is reported here, before the statement runs.
        for (int i = 0; i < params->Count(); ++i)
          if (params->Items(i)->DataType() == ftUnknown &&
              params->Items(i)->ParamType() != ptResult)
            DatabaseError(Format(SUnknownParamDataType, {params->Items(i)->Name()}), FDataSet);
      }
      ExecuteUpdateQuery(StatementTypes);
    } catch (...) {
      params->SetParamsChangeType(ctGenerated);
      throw;
    }
    params->SetParamsChangeType(ctGenerated);
  }
  auto* query = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  // The two quick refreshes are handled only when they were asked for alone, and the row count and
  // StrictUpdate play no part in them.
  if (query && (StatementTypes == (1u << stRefreshCheckDeleted) ||
                StatementTypes == (1u << stRefreshQuick))) {
    if (StatementTypes == (1u << stRefreshQuick))
      RefreshQuick();
    else
      RefreshCheckDeleted();
  } else if (query && query->Active() &&
             (Has(StatementTypes, stLock) || Has(StatementTypes, stRefresh))) {
    // A lock or refresh affects no rows on the server, so the records returned are counted
    // instead. Under StrictUpdate exactly one is expected: 0 means that the record is gone, 2 that
    // the condition isn't unique.
    FDataSet->FRowsAffected = query->RecordCount();
    if (FDataSet->Options().StrictUpdate() && FDataSet->FRowsAffected != 1)
      DatabaseError(Format(SRefreshFailed, {FDataSet->FRowsAffected}), FDataSet);
    // A lock without a refresh reads the row only in the two check modes that need its values, and
    // not if the record is refreshed before the edit anyway.
    if (Has(StatementTypes, stRefresh) || ((FCheckMode == cmException || FCheckMode == cmRefresh) &&
                                           !(FDataSet->RefreshOptions() & roBeforeEdit)))
      ReadRefreshRecord(StatementTypes);
  } else if (runs && !batchRun) {
    FDataSet->FRowsAffected = TDBAccessUtils::GetRowsAffected(FUpdateQuery);
    // A negative count means the server does not know.
    if (FDataSet->Options().StrictUpdate() &&
        (FDataSet->FRowsAffected == 0 || FDataSet->FRowsAffected > 1))
      DatabaseError(Format(SUpdateFailed, {FDataSet->FRowsAffected}), FDataSet);
    // The server's values come back either as a returned record or in output parameters, and the
    // provider's answer decides which of them is read.
    if (NeedReturnParams() || Has(StatementTypes, stRefresh)) {
      if (IsRefreshRecordReturned())
        ReadRefreshRecord(StatementTypes);
      else
        ReadOutParams();
    }
  }
  // The field changes of this record are dealt with, also when the statement was only collected.
  // While the cache is being processed, the record concerned is in the cache buffer and not in the
  // active one.
  if (TCRRecordSet* rs = FDataSet->IRecordSet()) {
    TData* data = FDataSet->Data();
    void* buffer = data->InCacheProcessing() ? data->NewCacheRecBuf() : FDataSet->ActiveBuffer();
    if (buffer) rs->ClearChangedIndicators(buffer);
  }
  // A lock that returned no rows counted as a statement to commit in the
  // lock transaction; it leaves nothing to commit.
  if (Has(StatementTypes, stLock) && FFixedTransaction) {
    TCustomDAConnection* connection = FDataSet->UsedConnection();
    if (connection && connection->IsMultipleTransactionsSupported() && !ReturnsRows(FUpdateQuery))
      FFixedTransaction->UnCountStatement();
  }
  // A collected statement hasn't run yet and so raises no event; the batch raises one for its run
  // as a whole.
  if (runs && FDataSet->FAfterUpdateExecute)
    FDataSet->FAfterUpdateExecute(FDataSet, StatementTypes, params);
  return true;
}

Variant TDADataSetUpdater::SelectDbValue(const std::string& OperationName, const std::string& SQL) {
  (void)OperationName;  // the SQL monitor's caption
  TUpdateQueryScope scope(FDataSet);
  // This uses the query component of stCustom, so it replaces the SQL text that an earlier custom
  // statement left there. It also moves FUpdateQuery, so it must not be called while the results
  // of another statement are still to be read.
  auto* query = dynamic_cast<TCustomDADataSet*>(CheckUpdateQuery(stCustom));
  VEX_ASSERT(query != nullptr);
  FUpdateQuery = query;
  query->SQL().SetText(SQL);
  query->Open();
  // The value is taken before Close, while the row is there. No row, no column and a null in the
  // first column all give Null, and the caller can't tell them apart.
  Variant value =
      query->FieldCount() > 0 && !query->IsEmpty() ? query->Fields()[0]->Value() : Variant::Null();
  query->Close();
  return value;
}

}  // namespace vex
