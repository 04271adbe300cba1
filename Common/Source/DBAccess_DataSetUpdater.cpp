// TDADataSetUpdater: the update statements of a dataset: choosing the
// statement, the update query that runs it, its parameters from the
// record's fields. The operations built on them (posts, deletes, locks,
// refreshes, batches) keep the base answers here.
#include <cmath>

#include "DASQLGenerator.h"
#include "DASQLMonitor.h"
#include "DBAccess.h"
#include "Format.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

namespace {

bool Has(unsigned types, TStatementType type) { return (types & (1u << type)) != 0; }

// Runs Action with the updater's transaction and connection begun, and the
// update query closed and its parameters' objects released afterwards.
class TUpdateQueryScope {
 public:
  explicit TUpdateQueryScope(TCustomDADataSet* dataSet) : FDataSet(dataSet) {
    FDataSet->BeginConnection(true);
  }
  ~TUpdateQueryScope() {
    try {
      FDataSet->EndConnection();
    } catch (...) {
      // the statement's own error (if any) is the one that goes on
    }
  }
  TUpdateQueryScope(const TUpdateQueryScope&) = delete;
  TUpdateQueryScope& operator=(const TUpdateQueryScope&) = delete;

 private:
  TCustomDADataSet* FDataSet;
};

}  // namespace

TStatementType TDADataSetUpdater::StatementTypeOf(unsigned StatementTypes) {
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
  if (StatementType == stRefresh && trimmed.size() >= 5 &&
      SameText(trimmed.substr(0, 5), "WHERE")) {
    const std::string base = UseBaseSQLForRefresh ? FDataSet->BaseSQL() : FDataSet->FinalSQL();
    text = FDataSet->SQLAddWhere(base, Trim(trimmed.substr(5)));
  } else if (StatementType == stLock && trimmed.size() >= 3 &&
             SameText(trimmed.substr(0, 3), "FOR")) {
    text = GetUserUpdateSQL(stRefresh) + "\r\n" + text;
  }
  return text;
}

TComponent* TDADataSetUpdater::CheckUpdateQuery(TStatementType StatementType) {
  TCustomDAConnection* connection = FDataSet->UsedConnection();
  VEX_ASSERT(connection != nullptr);
  std::unique_ptr<TComponent>& slot = FUpdateComponents[StatementType];
  if (!slot) slot = connection->CreateDataSet(nullptr);
  TComponent* query = slot.get();
  TDATransaction* transaction = FFixedTransaction;
  if (!transaction) {
    if (StatementType == stCustom || StatementType == stRefresh)
      transaction = FDataSet->UpdateTransaction() && FDataSet->UpdateTransaction()->Active()
                        ? FDataSet->UpdateTransaction()
                        : FDataSet->UsedTransaction();
    else
      transaction = FDataSet->UsedUpdateTransaction();
  }
  if (auto* ds = dynamic_cast<TCustomDADataSet*>(query)) {
    if (ds->Connection() != connection) ds->SetConnection(connection);
    ds->SetLockDebug(true);
    ds->Close();
    ds->SetTransaction(transaction);
    ds->Encryption().Assign(&FDataSet->Encryption());
    ds->CheckIRecordSet();
    if (StatementType == stBatchUpdate) {
      ds->SetParamCheck(false);
      ds->Params().Clear();
    }
    ds->SetReadOnlyProp(true);
    TDADataSetOptions& o = ds->Options();
    const TDADataSetOptions& mine = FDataSet->Options();
    o.SetNumberRange(false);
    o.SetTrimFixedChar(mine.TrimFixedChar());
    o.SetTrimVarChar(mine.TrimVarChar());
    o.SetSetEmptyStrToNull(mine.SetEmptyStrToNull());
    o.SetFullRefresh(mine.FullRefresh());
    o.SetInsertAllSetFields(mine.InsertAllSetFields());
    o.SetCompressBlobMode(mine.CompressBlobMode());
    o.SetFlatBuffers(true);
    if (StatementType == stRefresh || StatementType == stRefreshQuick ||
        StatementType == stRefreshCheckDeleted)
      o.SetLongStrings(mine.LongStrings());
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

void TDADataSetUpdater::PrepareUpdateQuery(std::string& SQL, unsigned StatementTypes,
                                           bool NeedGenerate) {
  FParamsInfo.Clear();
  FIsUsedIndexNameForFields = false;
  FUpdateQuery = nullptr;
  const TStatementType type = StatementTypeOf(StatementTypes);
  FUpdateQuery = CheckUpdateQuery(type);
  VEX_ASSERT_MSG(
      FUpdateQuery != nullptr,
      ("FUpdateQuery = nil. StatementTypes = " + std::to_string(StatementTypes)).c_str());
  const bool modifies = Has(StatementTypes, stInsert) || Has(StatementTypes, stUpdate) ||
                        Has(StatementTypes, stDelete) || Has(StatementTypes, stBatchUpdate);
  TDBAccessUtils::SetAutoCommit(FUpdateQuery, modifies && FDataSet->AutoCommit());
  bool userText = false;
  if (SQL.empty()) {
    SQL = GetUserUpdateSQL(type);
    userText = !Trim(SQL).empty();
  } else {
    userText = true;
  }
  if (userText && FDataSet->MacroCount() > 0) FDataSet->Macros().Expand(SQL);
  if (Trim(SQL).empty() && NeedGenerate) {
    TDADataSetService* service = FDataSet->DADataSetService();
    TDASQLGenerator* generator = service ? service->SQLGenerator() : nullptr;
    if (generator) {
      const bool substitute = UseGeneratedParams(StatementTypes);
      generator->SetSubstituteParamName(substitute);
      const bool modifiedOnly = !(FDataSet->ComponentState().Contains(csDesigning) ||
                                  FDataSet->Options().UpdateAllFields());
      SQL =
          generator->GenerateSQL(FParamsInfo, static_cast<_TStatementType>(type), modifiedOnly, -1);
      FIsUsedIndexNameForFields = generator->IsUsedIndexNameForFields();
      TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
      if (substitute) {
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
      if (SQL != TDBAccessUtils::GetSQLText(FUpdateQuery) ||
          !FDataSet->Options().PrepareUpdateSQL())
        TDBAccessUtils::SetSQLText(FUpdateQuery, SQL, substitute,
                                   type == stInsert || type == stUpdate || type == stDelete);
      return;
    }
  }
  if (SQL != TDBAccessUtils::GetSQLText(FUpdateQuery)) {
    TDBAccessUtils::GetParams(FUpdateQuery)->Clear();
    TDBAccessUtils::SetSQLText(FUpdateQuery, SQL, false, false);
  }
}

TField* TDADataSetUpdater::FindParamField(std::string& Name, bool& Old, bool& Master,
                                          int& FieldNo) {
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
    FieldNo = number;
    for (int i = 0; i < owner->FieldCount(); ++i)
      if (owner->Fields()[i]->FieldNo() == number) return owner->Fields()[i];
    return nullptr;
  }
  return owner->FindField(Name);
}

void TDADataSetUpdater::WriteUQParams(unsigned StatementTypes) {
  TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
  const bool quick =
      Has(StatementTypes, stRefreshQuick) || Has(StatementTypes, stRefreshCheckDeleted);
  TData* data = FDataSet->Data();
  const bool inserting = FDataSet->State() == dsInsert && !FDataSet->InDeferredPost();
  for (int i = 0; i < params->Count(); ++i) {
    TDAParam* param = params->Items(i);
    TFieldDesc* desc = nullptr;
    TField* field = nullptr;
    bool old = false, master = false;
    if (FParamsInfo.Count() > 0 && !quick) {
      const int index =
          Has(StatementTypes, stRefresh) ? FParamsInfo.Count() - (params->Count() - i) : i;
      if (index >= 0 && index < FParamsInfo.Count()) {
        desc = FParamsInfo[index]->FieldDesc;
        old = FParamsInfo[index]->Old;
        if (desc) field = FDataSet->GetField(desc);
      }
    } else {
      std::string name = FDataSet->GetSQLInfo()->UnQuote(param->Name());
      const std::string prefix = TDASQLGenerator::IndexedPrefix();
      if (name.size() > prefix.size() && SameText(name.substr(0, prefix.size()), prefix)) {
        const size_t underscore = name.find('_', prefix.size());
        if (underscore != std::string::npos) name = name.substr(underscore + 1);
      }
      int fieldNo = -1;
      field = FindParamField(name, old, master, fieldNo);
      if (field && !master) desc = FDataSet->GetFieldDesc(field);
      if (!field && data) desc = data->FindField(name);
    }
    if (old && inserting) old = false;
    if (field && master) {
      param->AssignFieldValue(field, old ? field->OldValue() : field->Value());
    } else if (desc) {
      if (UseParamType() && (param->ParamType() == ptOutput || param->ParamType() == ptResult)) {
        FDataSet->AssignFieldType(param, desc);
        param->SetValue(Variant::Null());
      } else {
        FDataSet->AssignFieldDescValue(param, desc, old);
      }
    } else if (field) {
      throw EDAError(Format("Not found field corresponding parameter %s", {param->Name()}));
    } else if (param->ParamType() != ptOutput && param->ParamType() != ptResult &&
               !FDataSet->FBeforeUpdateExecute) {
      if (TDAParam* own = FDataSet->FindParam(param->Name()))
        param->Assign(own);
      else
        throw EDAError(Format("Not found field corresponding parameter %s", {param->Name()}));
    }
    if (!UseParamType()) SetDefaultParamType(param);
  }
}

void TDADataSetUpdater::ExecuteUpdateQuery(unsigned StatementTypes) {
  (void)StatementTypes;
  // Reported to the SQL monitor with the names of the types as caption.
  const TDASQLMonitorMetaclass& monitor = ConnectionMonitorClass(FDataSet->UsedConnection());
  const bool monitored = !FDataSet->LockDebug() && (monitor.HasMonitor() || FDataSet->Debug());
  uint32_t monitorID = 0;
  const std::string sql = TDBAccessUtils::GetSQLText(FUpdateQuery);
  const std::string caption = UpdateStatementCaption(StatementTypes);
  TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
  if (monitored) monitor.SQLExecute(FDataSet, sql, params, caption, monitorID, true);
  TDBAccessUtils::Execute(FUpdateQuery);
  if (monitored) monitor.SQLExecute(FDataSet, sql, params, caption, monitorID, false);
}

bool TDADataSetUpdater::IsValuesEqual(const Variant& A, const Variant& B) {
  if (VariantsEqual(A, B)) return true;
  if (A.VType() != B.VType()) return false;
  if (A.VType() != varDate) return false;
  return std::fabs(A.ToDouble() - B.ToDouble()) <= 1.15e-8;
}

bool TDADataSetUpdater::PerformSQL(const std::string& SQL, unsigned StatementTypes) {
  TUpdateQueryScope scope(FDataSet);
  std::string text = SQL;
  PrepareUpdateQuery(text, StatementTypes, true);
  struct TCloseQuery {
    TComponent* Query;
    bool Batch;
    ~TCloseQuery() {
      try {
        if (auto* ds = dynamic_cast<TCustomDADataSet*>(Query)) ds->Close();
        if (!Batch) TDBAccessUtils::GetParams(Query)->Disconnect();
      } catch (...) {
      }
    }
  } closer{FUpdateQuery, Has(StatementTypes, stBatchUpdate)};
  if (Trim(TDBAccessUtils::GetSQLText(FUpdateQuery)).empty()) return false;
  WriteUQParams(StatementTypes);
  TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
  params->SetParamsChangeType(ctUserChecked);
  try {
    if (FDataSet->FBeforeUpdateExecute) {
      FDataSet->FBeforeUpdateExecute(FDataSet, StatementTypes, params);
      for (int i = 0; i < params->Count(); ++i)
        if (params->Items(i)->DataType() == ftUnknown && params->Items(i)->ParamType() != ptResult)
          throw EDAError(Format("Unknown data type of parameter %s", {params->Items(i)->Name()}));
    }
    ExecuteUpdateQuery(StatementTypes);
  } catch (...) {
    params->SetParamsChangeType(ctGenerated);
    throw;
  }
  params->SetParamsChangeType(ctGenerated);
  auto* query = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  if (query && query->Active() && (Has(StatementTypes, stLock) || Has(StatementTypes, stRefresh))) {
    FDataSet->FRowsAffected = query->RecordCount();
    if (FDataSet->Options().StrictUpdate() && FDataSet->FRowsAffected != 1)
      throw EDAError(Format("Refresh failed. Found %d records", {FDataSet->FRowsAffected}));
  } else {
    FDataSet->FRowsAffected = TDBAccessUtils::GetRowsAffected(FUpdateQuery);
    if (FDataSet->Options().StrictUpdate() &&
        (FDataSet->FRowsAffected == 0 || FDataSet->FRowsAffected > 1))
      throw EDAError(Format("Update failed. Found %d records", {FDataSet->FRowsAffected}));
  }
  if (FDataSet->FAfterUpdateExecute)
    FDataSet->FAfterUpdateExecute(FDataSet, StatementTypes, params);
  return true;
}

Variant TDADataSetUpdater::SelectDbValue(const std::string& OperationName, const std::string& SQL) {
  (void)OperationName;  // the SQL monitor's caption
  TUpdateQueryScope scope(FDataSet);
  auto* query = dynamic_cast<TCustomDADataSet*>(CheckUpdateQuery(stCustom));
  VEX_ASSERT(query != nullptr);
  FUpdateQuery = query;
  query->SQL().SetText(SQL);
  query->Open();
  Variant value =
      query->FieldCount() > 0 && !query->IsEmpty() ? query->Fields()[0]->Value() : Variant::Null();
  query->Close();
  return value;
}

}  // namespace vex
