#include "DBFServicesVex.h"

#include <tuple>
#include <utility>

#include "DBFClassesVex.h"
#include "DBFConnectionVex.h"
#include "DBFEngineVex.h"
#include "Format.h"
#include "LockWaitLimit.h"
#include "SysUtils.h"

namespace vex {

namespace {

// A name as one identifier of the engine's SQL, in double quotes.
std::string QuotedName(TCustomDADataSet* dataSet, const std::string& name) {
  return dataSet->GetSQLInfo()->Quote(name, '"', '"');
}

TDBFConnection* DirectConnectionOf(TCustomDADataSet* dataSet) {
  auto* recordSet = dynamic_cast<TDBFDirectRecordSet*>(dataSet->IRecordSet());
  return recordSet != nullptr ? recordSet->DBFConnection() : nullptr;
}

bool Has(unsigned types, TStatementType type) { return (types & (1u << type)) != 0; }

// The parameter of the read-back statement: the changed record's row id.
constexpr const char* kChangedRowParam = "CHANGED_ROW";

}  // namespace

void TDBFSQLGenerator::GenerateConditions(TDAParamsInfo& paramsInfo, std::string& sb,
                                          const TKeyAndDataFields& fields, int index,
                                          _TStatementType statementType) {
  auto* recordSet = dynamic_cast<TDBFDirectRecordSet*>(FIRecordSet);
  const bool searches = statementType == _stUpdate || statementType == _stDelete ||
                        statementType == _stLock || statementType == _stRefresh;
  const bool old = ConditionsTakeOldValues(statementType);
  int64_t row = 0;
  if (recordSet == nullptr || recordSet->RowIdField() == nullptr || !searches || !sb.empty() ||
      !recordSet->GetRowId(old ? OldRecBuf() : NewRecBuf(), row)) {
    TCustomODBCSQLGenerator::GenerateConditions(paramsInfo, sb, fields, index, statementType);
    return;
  }
  // A marker where the statement's markers are numbered (the same text for
  // every row, so an update query is not parsed again for each post), else
  // the number itself.
  sb = recordSet->RowIdName() + " = ";
  if (GetSubstituteParamName())
    AddParam(paramsInfo, sb, recordSet->RowIdField(), statementType, pdInput, index, old, true);
  else
    sb += std::to_string(row);
  const size_t numbered = sb.size();
  TCustomODBCSQLGenerator::GenerateConditions(paramsInfo, sb, fields, index, statementType);
  // A row is never found by its number alone.
  if (sb.size() == numbered) FService->RaiseError(SKeyFieldsNotFound);
}

bool TCustomDBFDataSetUpdater::GetIdentityFieldValue(Variant& Value) {
  TDBFConnection* connection = DirectConnectionOf(FDataSet);
  if (connection == nullptr || !connection->LastGeneratedValue()) return false;
  Value = Variant(*connection->LastGeneratedValue());
  return true;
}

void TCustomDBFDataSetUpdater::ExecuteUpdateQuery(unsigned StatementTypes) {
  TDBFConnection* connection = DirectConnectionOf(FDataSet);
  if (connection == nullptr) {
    TCustomODBCDataSetUpdater::ExecuteUpdateQuery(StatementTypes);
    return;
  }
  // A statement of the updater's own, not a program's SQL.
  const bool own = FDataSet->UpdateObject() == nullptr && !IsBatchUpdate() &&
                   Trim(GetUserUpdateSQL(StatementTypeOf(StatementTypes))).empty();
  const bool changesRows = Has(StatementTypes, stUpdate) || Has(StatementTypes, stDelete);
  // Meant for the one row the dataset shows: an update or delete under
  // StrictUpdate, and the updater's own also without it, whose key was
  // decided by the rows at the first edit and may repeat since (another
  // process appended).
  const bool oneRow = changesRows && (FDataSet->Options().StrictUpdate() || own);
  // Its one changed row is read back.
  const bool generated = own && (Has(StatementTypes, stInsert) || Has(StatementTypes, stUpdate));
  connection->ForgetChangedRow();
  // The record numbers the statement searches by are those of the file the
  // dataset read its rows from: after a PACK or ZAP they find no row.
  auto* direct = dynamic_cast<TDBFDirectRecordSet*>(FDataSet->IRecordSet());
  auto* command =
      direct != nullptr ? dynamic_cast<TDBFDirectCommand*>(direct->GetCommand()) : nullptr;
  if (command != nullptr && direct->RowIdField() != nullptr && !command->RowIdsFile().empty())
    connection->ExpectRowIdsOf(command->RowIdsFile(), command->RowIdsLineage());
  struct TForget {
    TDBFConnection* Connection;
    ~TForget() {
      Connection->ForgetRowIdsExpected();
      Connection->SetChangesOneRow(false);
    }
  } forget{connection};
  connection->SetChangesOneRow(oneRow);
  try {
    TCustomODBCDataSetUpdater::ExecuteUpdateQuery(StatementTypes);
  } catch (...) {
    const int rows = connection->RowsPastLimit();
    if (oneRow && rows > 1) DatabaseError(Format(SUpdateFailed, {rows}), FDataSet);
    throw;
  }
  if (generated) FChangedRow = connection->LastChangedRow();
}

bool TCustomDBFDataSetUpdater::KeepsUpdateQueryPrepared(TStatementType StatementType) {
  if (TCustomODBCDataSetUpdater::KeepsUpdateQueryPrepared(StatementType)) return true;
  return DirectConnectionOf(FDataSet) != nullptr &&
         (StatementType == stInsert || StatementType == stUpdate || StatementType == stDelete);
}

bool TCustomDBFDataSetUpdater::PerformAppend() {
  FChangedRow = 0;
  const bool result = TCustomODBCDataSetUpdater::PerformAppend();
  if (result) ReadBackChangedRow();
  return result;
}

bool TCustomDBFDataSetUpdater::PerformPost(TStatementType StatementType) {
  FChangedRow = 0;
  const bool result = TCustomODBCDataSetUpdater::PerformPost(StatementType);
  if (result && StatementType == stUpdate) ReadBackChangedRow();
  return result;
}

void TCustomDBFDataSetUpdater::ReadBackChangedRow() {
  const int64_t row = std::exchange(FChangedRow, 0);
  TCRRecordSet* recordSet = FDataSet->IRecordSet();
  TCRTableInfo* table = recordSet != nullptr ? recordSet->GetUpdatingTableInfo() : nullptr;
  if (row <= 0 || table == nullptr) return;
  // The row id by a name no field of the table hides: "rowid" compared a
  // field named ROWID and read another record back
  // (DBFDataSetOneRow.AFieldNamedRowidHidesNoRecord). A record set that
  // keeps its rows' record numbers knows that name already.
  auto* direct = dynamic_cast<TDBFDirectRecordSet*>(recordSet);
  const std::string rowId =
      direct != nullptr && !direct->RowIdName().empty()
          ? direct->RowIdName()
          : TDBFDirectCommand::RowIdNameOf(DirectConnectionOf(FDataSet), *FDataSet->GetSQLInfo(),
                                           table->TableNameFull());
  if (rowId.empty()) return;
  std::string columns;
  for (int i = 0; i < recordSet->Fields().Count(); ++i) {
    auto* field = dynamic_cast<TCRFieldDesc*>(recordSet->Fields()[i]);
    if (field == nullptr || field->FieldDescKind() != fdkData || field->HasParent() ||
        field->TableInfo() != table || field->ActualName().empty())
      continue;
    columns += (columns.empty() ? "" : ", ") + QuotedName(FDataSet, field->ActualName()) + " AS " +
               QuotedName(FDataSet, field->Name());
  }
  if (columns.empty()) return;
  FDataSet->BeginConnection(true);
  TComponent* updateQuery = FUpdateQuery;
  const bool indexNames = FIsUsedIndexNameForFields;
  // The options a read value depends on, as the query was last set up.
  auto valueOptions = [](TCustomDADataSet* dataSet) {
    const TDADataSetOptions& o = dataSet->Options();
    return std::make_tuple(o.EnableBCD(), o.EnableFMTBCD(), o.LongStrings(), o.TrimFixedChar(),
                           o.TrimVarChar(), o.SetEmptyStrToNull());
  };
  auto* before = dynamic_cast<TCustomDADataSet*>(FUpdateComponents[stRefresh].get());
  const auto optionsBefore = before != nullptr ? valueOptions(before) : valueOptions(FDataSet);
  auto* query = dynamic_cast<TCustomDADataSet*>(CheckUpdateQuery(stRefresh));
  auto restore = [&] {
    if (query != nullptr) query->Close();
    FUpdateQuery = updateQuery;
    FIsUsedIndexNameForFields = indexNames;
    FRefreshInUpdate = false;
    FDataSet->EndConnection();
  };
  try {
    if (query != nullptr) {
      FUpdateQuery = query;
      FIsUsedIndexNameForFields = false;
      FRefreshInUpdate = true;
      // One text for every row, kept prepared from one post to the next.
      const std::string text = "SELECT " + columns + " FROM " + table->TableNameFull() + " WHERE " +
                               rowId + " = :" + kChangedRowParam;
      // Fields described under other options (the dataset reopened with
      // EnableFMTBCD, say) would read the values otherwise: described anew
      // (DBFDataSetPostAfterPost.AReopenUnderOtherOptionsReadsBackAsItOpens).
      if (before == query && valueOptions(query) != optionsBefore) query->UnPrepare();
      if (query->SQL().Text() != text + "\r\n") query->SQL().SetText(text);
      if (!ReadBackPrepared(*query, row)) {
        query->ParamByName(kChangedRowParam)->SetAsLargeInt(row);
        // Kept prepared from post to post, but not where the connection
        // lets go between statements (disconnected mode).
        TCustomDAConnection* connection = FDataSet->UsedConnection();
        if (!query->Prepared() && !(connection && connection->Options().DisconnectedMode()))
          query->Prepare();
        query->Open();
        ReadRefreshRecord(1u << stRefresh);
      }
      // The row the dataset shows is that record: an inserted row's next
      // edit, delete and refresh find it by its number too, where the
      // dataset's numbers are of the file the row went to (after a PACK
      // the row is found by its values alone).
      if (direct != nullptr) {
        auto* command = dynamic_cast<TDBFDirectCommand*>(direct->GetCommand());
        TDBFData* written = TDBFDirectCommand::TableOf(
            DirectConnectionOf(FDataSet), *FDataSet->GetSQLInfo(), table->TableNameFull());
        const bool numbered = command != nullptr && written != nullptr &&
                              command->RowIdsLineage() != 0 &&
                              written->RecordNumbersLineage() == command->RowIdsLineage();
        TData* data = FDataSet->Data();
        direct->SetRowId(
            data->InCacheProcessing() ? data->NewCacheRecBuf() : FDataSet->ActiveBuffer(),
            numbered ? row : 0);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

bool TCustomDBFDataSetUpdater::ReadBackPrepared(TCustomDADataSet& query, int64_t row) {
  TCRRecordSet* recordSet = query.IRecordSet();
  if (!query.Prepared() || query.Active() || recordSet == nullptr ||
      recordSet->Fields().Count() == 0 || query.Encryption().Encryptor() != nullptr)
    return false;
  TParamDescs& params = recordSet->GetCommand()->Params();
  if (params.Count() != 1 || params[0]->GetDataType() != dtInt64) return false;
  params[0]->SetValue(Variant(row));
  struct TBuffer {
    void* Buf = nullptr;
    ~TBuffer() { TData::FreeRecBuf(Buf); }
  } buffer;
  recordSet->AllocRecBuf(buffer.Buf);
  // One statement: its execution and fetch wait for the table's lock within
  // one limit, as the dataset's open does.
  TLockWaitLimit waitLimit;
  recordSet->Open();
  try {
    recordSet->SetToBegin();
    recordSet->GetNextRecord(buffer.Buf);
    if (!recordSet->Eof()) {
      bool changed = false;
      ReadRecordValues(recordSet, buffer.Buf, changed, 1u << stRefresh);
    }
  } catch (...) {
    recordSet->Close();
    throw;
  }
  recordSet->Close();
  return true;
}

void TCustomDBFDataSetService::CreateUpdater() {
  ReplaceUpdater(std::make_unique<TCustomDBFDataSetUpdater>(this));
}

void TCustomDBFDataSetService::CreateSQLGenerator() {
  SetSQLGenerator(std::make_unique<TDBFSQLGenerator>(&TDASQLGeneratorService::StaticClass()));
}

std::string TCustomDBFDataSetService::GetDBKeyList(const std::string& TableName,
                                                   const std::string& IndexName) {
  std::string keys = TCustomODBCDataSetService::GetDBKeyList(TableName, IndexName);
  if (!keys.empty() || !IndexName.empty() || DirectConnectionOf(FDataSet) == nullptr) return keys;
  FDataSet->BeginConnection(true);
  try {
    TSQLObjectInfo info;
    FDataSet->GetSQLInfo()->SplitObjectName(TableName, info);
    std::vector<std::string> columns;
    {
      auto metaData = Construct<TDAMetaData>(nullptr);
      metaData->SetConnection(FDataSet->UsedConnection());
      metaData->SetTransactionProp(FDataSet->UsedTransaction());
      metaData->SetMetaDataKind("indexcolumns");
      metaData->Restrictions().SetText("table_name=" + info.Name);
      for (metaData->Open(); !metaData->Eof(); metaData->Next()) {
        const std::string column = metaData->FieldByName("COLUMN_NAME")->AsString();
        if (!column.empty()) columns.push_back(column);
      }
      metaData->Close();
    }
    // The engine reads the live rows: a deleted record's key, which a tag
    // keeps, repeats nothing.
    for (const std::string& column : columns) {
      std::unique_ptr<TCustomDADataSet> query = FDataSet->UsedConnection()->CreateDataSet(nullptr);
      query->SetTransaction(FDataSet->UsedTransaction());
      const std::string name = QuotedName(FDataSet, column);
      query->SQL().SetText("SELECT 1 FROM " + TableName + " GROUP BY " + name +
                           " HAVING count(*) > 1 OR " + name + " IS NULL LIMIT 1");
      query->Open();
      const bool repeats = !query->IsEmpty();
      query->Close();
      if (!repeats) {
        keys = column;
        break;
      }
    }
  } catch (...) {
    FDataSet->EndConnection();
    throw;
  }
  FDataSet->EndConnection();
  return keys;
}

std::unique_ptr<TCRCommand> TDBFLoader::CreateCommand() { return std::make_unique<TDBFCommand>(); }

}  // namespace vex
