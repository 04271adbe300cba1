// The Direct-mode record set, transaction, loader and metadata, and the
// Direct command's connection handling (see DBFEngineVex.h).
#include <exception>
#include <vector>

#include "DBFConnectionVex.h"
#include "DBFEngineVex.h"
#include "DBFMdx.h"
#include "StringLists.h"
#include "SysUtils.h"
#include "VirtualDataTypeMap.h"

namespace vex {

namespace {

// Every registered data source of a DBF connection's engine connection.
template <class F>
void ForEachTable(TDBFConnection* connection, F&& f) {
  TCRVirtualConnection* engine = connection ? connection->DirectConnection() : nullptr;
  if (!engine || !engine->Tables()) return;
  TSQLiteVirtualTables& tables = *engine->Tables();
  for (int i = 0; i < tables.Count(); ++i) {
    if (auto* data = dynamic_cast<TDBFData*>(tables.Items(i)->Data())) f(*data);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TDBFDirectCommand: connection and cursor state

void TDBFDirectCommand::SetConnection(TCRConnection* value) {
  if (auto* dbf = dynamic_cast<TDBFConnection*>(value)) {
    FDBFConnection = dbf;
    TCRVirtualCommand::SetConnection(dbf->DirectConnection());
    return;
  }
  FDBFConnection = nullptr;
  TCRVirtualCommand::SetConnection(value);
}

void TDBFDirectCommand::BindEngineConnection() {
  if (FDBFConnection && !GetConnection())
    TCRVirtualCommand::SetConnection(FDBFConnection->DirectConnection());
}

void TDBFDirectCommand::Unprepare() {
  if (FTableAction != taNone) {
    SetCursorState(csInactive);
    return;
  }
  TCRVirtualCommand::Unprepare();
}

bool TDBFDirectCommand::GetPrepared() {
  if (FTableAction != taNone) return GetCursorState() >= csPrepared;
  return TCRVirtualCommand::GetPrepared();
}

// ---------------------------------------------------------------------------
// TDBFDirectRecordSet

std::unique_ptr<TCRCommand> TDBFDirectRecordSet::CreateCommand() {
  return std::make_unique<TDBFDirectCommand>();
}

void TDBFDirectRecordSet::SetConnection(TCRConnection* value) {
  if (auto* dbf = dynamic_cast<TDBFConnection*>(value)) {
    FDBFConnection = dbf;
    GetCommand()->SetConnection(dbf);
    return;
  }
  FDBFConnection = nullptr;
  TCRVirtualRecordSet::SetConnection(value);
}

void TDBFDirectRecordSet::DetectIdentityField() {
  TCRVirtualRecordSet::DetectIdentityField();
  TCRTableInfo* updating = GetUpdatingTableInfo();
  TCRVirtualConnection* engine = FDBFConnection ? FDBFConnection->DirectConnection() : nullptr;
  if (IdentityField() || !updating || !engine) return;
  TSQLObjectInfo parts;
  TSQLInfo& info = *GetCommand()->SQLInfo();
  info.SplitObjectName(updating->TableName(), parts);
  const std::string table = info.UnQuote(parts.Name);
  // A table made by a statement is registered without a schema, one of the
  // folder at connect under the folder.
  TVirtualData* data = engine->FindVirtualData("", table);
  if (!data) data = engine->FindVirtualData(FDBFConnection->Database(), table);
  if (!data) return;
  for (const TVirtualFieldDesc& column : data->Fields()) {
    if (!column.IsAutoIncrement) continue;
    for (int i = 0; i < FFields.Count(); ++i) {
      auto* field = static_cast<TCRFieldDesc*>(FFields[i]);
      const std::string& name = field->ActualName().empty() ? field->Name() : field->ActualName();
      if (field->FieldDescKind() == fdkData && field->TableInfo() == updating &&
          SameText(name, column.Name)) {
        SetIdentityField(field);
        return;
      }
    }
  }
}

namespace {

// Whether BCD (the currency range, four places) holds every number of a
// number field of the width and decimals: its digits before the point (the
// width less the decimals and the point) are at most `wholeDigits`, and its
// decimals at most four. A field of unknown width holds any number.
bool BCDHoldsEveryNumber(int width, int decimals, int wholeDigits) {
  constexpr int kCurrencyPlaces = 4;
  if (width < 1) return false;
  const int beforePoint = decimals > 0 ? width - decimals - 1 : width;
  return beforePoint <= wholeDigits && decimals <= kCurrencyPlaces;
}

}  // namespace

Word TDBFDirectRecordSet::DBTypeToDataType(const std::string& typeName, Word dbType, int& scale,
                                           int& length) {
  const bool wholeNumbers = dbType == vrtInt64 && typeName == "BIGINT";
  if (wholeNumbers && !(length >= 1 && length <= kWholeNumberFloatWidth)) return dtFMTBCD;
  if (!wholeNumbers && dbType != vrtNumeric)
    return TCRVirtualRecordSet::DBTypeToDataType(typeName, dbType, scale, length);
  // A number field that BCD cannot hold whole under EnableBCD is FMTBCD: a
  // value beyond the currency range would keep the table from opening
  // (numeric(20,2)), one of more than four places would show rounded, and
  // an edit of its row without a key would find no row by the shown value
  // (numeric(10,6) of Visual FoxPro) (DBFDataSetEdits tests
  // EnableBCDOpensATableOfWideDecimals, ASixDecimalColumnUnderEnableBCDIsEdited).
  const Word type = TCRVirtualRecordSet::DBTypeToDataType(typeName, vrtNumeric, scale, length);
  if (type == dtBCD && !BCDHoldsEveryNumber(length, scale, kWholeNumberBCDWidth)) return dtFMTBCD;
  return type;
}

bool TDBFDirectRecordSet::SetProp(int prop, const Variant& value) {
  if (prop == prCommandTimeout) return true;
  return TCRVirtualRecordSet::SetProp(prop, value);
}

bool TDBFDirectRecordSet::GetProp(int prop, Variant& value) {
  if (prop == prCommandTimeout) {
    value = 0;
    return true;
  }
  return TCRVirtualRecordSet::GetProp(prop, value);
}

void TDBFDirectRecordSet::Reopen() {
  if (FDBFConnection && FDBFConnection->ConnectMode() == cmShared) {
    ForEachTable(FDBFConnection, [](TDBFData& data) {
      if (!data.File()->Active()) return;
      data.Close();
      data.File()->Open();
    });
  }
  TCRVirtualRecordSet::Reopen();
}

// ---------------------------------------------------------------------------
// TDBFDirectTransaction

template <class F>
void TDBFDirectTransaction::ForEachData(F&& f) {
  for (int i = 0; i < FConnections.Count(); ++i)
    ForEachTable(dynamic_cast<TDBFConnection*>(FConnections[i]), f);
}

void TDBFDirectTransaction::StartTransaction() {
  ForEachData([](TDBFData& data) { data.StartTransactionNoSQLite(); });
  FActive = true;
}

void TDBFDirectTransaction::Commit() {
  // Every table the transaction changed commits as one: all or nothing.
  std::vector<TDBFDBase*> files;
  ForEachData([&](TDBFData& data) {
    if (data.File()) files.push_back(data.File());
  });
  TDBFDBase::CommitTransactions(files, false);
  ForEachData([](TDBFData& data) { data.CommitNoSQLite(); });
  FActive = false;
}

void TDBFDirectTransaction::Rollback() {
  // Every table is put back even when another's put-back fails; the first
  // failure is raised and the transaction stays for another try.
  std::exception_ptr failure;
  ForEachData([&](TDBFData& data) {
    try {
      data.RollbackNoSQLite();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    data.ClearLocalIndexes();
  });
  if (failure) std::rethrow_exception(failure);
  FActive = false;
}

// ---------------------------------------------------------------------------
// TDBFDirectLoader

void TDBFDirectLoader::SetConnection(TCRConnection* value) {
  TCRSimpleLoader::SetConnection(value);
  FDBFConnection = dynamic_cast<TDBFConnection*>(value);
}

std::unique_ptr<TCRCommand> TDBFDirectLoader::CreateCommand() {
  auto command = std::make_unique<TDBFDirectCommand>();
  command->SetConnection(FDBFConnection);
  return command;
}

// ---------------------------------------------------------------------------
// TDBFMetaData

namespace {

std::string Restriction(TStrings* restrictions, const char* name) {
  return restrictions ? Trim(restrictions->Values(name)) : std::string();
}

// An empty restriction selects all; others compare trimmed, ignoring case.
bool Selected(const std::string& restriction, const std::string& value) {
  return restriction.empty() || SameText(restriction, Trim(value));
}

Variant Text(const std::string& utf8) { return Variant::FromAnsi(Utf8ToAnsi(utf8)); }

}  // namespace

std::unique_ptr<TCRRecordSet> TDBFMetaData::CreateRecordSet() {
  return std::make_unique<TDBFDirectRecordSet>();
}

TCRVirtualConnection* TDBFMetaData::Engine() {
  auto& recordSet = static_cast<TDBFDirectRecordSet&>(RecordSet());
  return recordSet.DBFConnection() ? recordSet.DBFConnection()->DirectConnection() : nullptr;
}

std::string TDBFMetaData::Folder() {
  auto& recordSet = static_cast<TDBFDirectRecordSet&>(RecordSet());
  TDBFConnection* connection = recordSet.DBFConnection();
  if (!connection || !connection->Connector()) return {};
  return static_cast<TDBFDirectConnector*>(connection->Connector())->DatabaseName();
}

void TDBFMetaData::InternalGetMetaDataKindsList(TStringList& list) {
  list.Clear();
  for (const char* kind : {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Indexes",
                           "IndexColumns", "Constraints", "ConstraintColumns"})
    list.Add(kind);
  list.SetCaseSensitive(false);
  list.Sort();
}

void TDBFMetaData::InternalGetRestrictionsList(TStringList& list, const std::string& kind) {
  list.Clear();
  std::vector<const char*> names;
  if (kind == "restrictions")
    names = {"METADATA_NAME"};
  else if (kind == "tables")
    names = {"TABLE_NAME"};
  else if (kind == "columns")
    names = {"TABLE_NAME", "COLUMN_NAME"};
  else if (kind == "indexes")
    names = {"TABLE_NAME", "INDEX_NAME"};
  else if (kind == "indexcolumns")
    names = {"TABLE_NAME", "INDEX_NAME", "UNIQUE"};
  else if (kind == "constraints")
    names = {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (kind == "constraintcolumns")
    names = {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  for (const char* name : names) list.Add(name);
}

TData* TDBFMetaData::GetTables(TStrings* restrictions) {
  const std::string table = Restriction(restrictions, "TABLE_NAME");
  CreateTablesFields();
  OpenResult();
  // The folder's table files as they are now, not as the connection found
  // them when it connected: a program asks here whether a table exists
  // before it creates it, and another program may have created or dropped
  // one since.
  auto& recordSet = static_cast<TDBFDirectRecordSet&>(RecordSet());
  TDBFConnection* connection = recordSet.DBFConnection();
  const std::string folder = Folder();
  TStringList files;
  if (connection && connection->Connector())
    static_cast<TDBFDirectConnector*>(connection->Connector())->Database()->GetTableNames(files);
  for (int i = 0; i < files.Count(); ++i) {
    const std::string name = ChangeFileExt(files[i], "");
    if (!Selected(table, name)) continue;
    MemDataHelper().InitRecord();
    MemDataHelper().SetFieldValue(1, Text(folder));
    MemDataHelper().SetFieldValue(3, Text(name));
    MemDataHelper().SetFieldValue(4, Text("TABLE"));
    MemDataHelper().AppendRecord();
  }
  MemData().SetToBegin();
  return &MemData();
}

template <class F>
void TDBFMetaData::ForEachSelectedTable(TStrings* restrictions, F&& f) {
  const std::string table = Restriction(restrictions, "TABLE_NAME");
  TCRVirtualConnection* engine = Engine();
  for (int i = 0; engine && engine->Tables() && i < engine->Tables()->Count(); ++i) {
    TSQLiteVirtualTable* item = engine->Tables()->Items(i);
    const std::string name = TVirtualData::UnquoteName(item->TableName());
    auto* data = dynamic_cast<TDBFData*>(item->Data());
    if (!data || !Selected(table, name)) continue;
    TTableFileOpen open(*data->File());
    f(name, *data);
  }
}

TData* TDBFMetaData::GetColumns(TStrings* restrictions) {
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateColumnsFields();
  OpenResult();
  const std::string folder = Folder();
  ForEachSelectedTable(restrictions, [&](const std::string& name, TDBFData& data) {
    data.DescribeFields(nullptr);
    int position = 0;
    for (const TVirtualFieldDesc& field : data.Fields()) {
      ++position;
      if (!Selected(column, field.Name)) continue;
      MemDataHelper().InitRecord();
      MemDataHelper().SetFieldValue(1, Text(folder));
      MemDataHelper().SetFieldValue(3, Text(name));
      MemDataHelper().SetFieldValue(4, Text(field.Name));
      MemDataHelper().SetFieldValue(5, Variant(int32_t(position)));
      MemDataHelper().SetFieldValue(6, Text(data.GetFieldTypeName(field)));
      if (field.Scale != 0) {
        MemDataHelper().SetFieldValue(8, Variant(int32_t(field.Length)));
        MemDataHelper().SetFieldValue(9, Variant(int32_t(field.Scale)));
      } else if (field.Length != 0) {
        MemDataHelper().SetFieldValue(7, Variant(int32_t(field.Length)));
      }
      MemDataHelper().SetFieldValue(10, Variant(int32_t(field.Required ? 0 : 1)));
      if (!field.Default.IsEmpty() && !field.Default.IsNull())
        MemDataHelper().SetFieldValue(11, Variant::FromAnsi(field.Default.ToAnsiString()));
      MemDataHelper().AppendRecord();
    }
  });
  MemData().SetToBegin();
  return &MemData();
}

TData* TDBFMetaData::GetProcedures(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }

TData* TDBFMetaData::GetProcedureParameters(TStrings*) {
  throw Exception(SUnsupportedMetaDataKind);
}

TData* TDBFMetaData::GetConstraints(TStrings*) {
  // The provider contract has no answer for this kind.
  throw Exception("Abstract error");
}

TData* TDBFMetaData::GetIndexes(TStrings* restrictions) {
  return GetIndexData(restrictions, false);
}

TData* TDBFMetaData::GetIndexColumns(TStrings* restrictions) {
  return GetIndexData(restrictions, true);
}

TData* TDBFMetaData::GetIndexData(TStrings* restrictions, bool columns) {
  const std::string index = Restriction(restrictions, "INDEX_NAME");
  // UNIQUE=1 asks for the columns of the tags that keep each key once (a
  // dataset's key fields), as a driver answers it.
  const bool uniqueOnly = columns && Restriction(restrictions, "UNIQUE") == "1";
  if (columns)
    CreateIndexColumnsFields();
  else
    CreateIndexesFields();
  OpenResult();
  const std::string folder = Folder();
  ForEachSelectedTable(restrictions, [&](const std::string& name, TDBFData& data) {
    TDBFIndexFile* file = data.File()->IndexFile();
    for (int tag = 0; file && tag < file->GetIndexCount(); ++tag) {
      const std::string tagName = Trim(file->GetIndexName(tag));
      if (!Selected(index, tagName) || (uniqueOnly && !file->IsUniqueFieldTag(tag))) continue;
      MemDataHelper().InitRecord();
      MemDataHelper().SetFieldValue(1, Text(folder));
      MemDataHelper().SetFieldValue(3, Text(name));
      MemDataHelper().SetFieldValue(4, Text(folder));
      MemDataHelper().SetFieldValue(6, Text(tagName));
      if (columns) {
        const int fieldNo = file->GetIndexExpression(tag).FieldNo;
        if (fieldNo >= 0) {
          MemDataHelper().SetFieldValue(7, Text(AnsiToUtf8(data.File()->GetFieldName(fieldNo))));
          MemDataHelper().SetFieldValue(8, Variant(int32_t(fieldNo + 1)));
        }
        MemDataHelper().SetFieldValue(9, Text(file->GetIndexIsDescending(tag) ? "DESC" : "ASC"));
      } else {
        MemDataHelper().SetFieldValue(7, Variant(int32_t(file->GetIndexIsUnique(tag) ? 1 : 0)));
      }
      MemDataHelper().AppendRecord();
    }
  });
  MemData().SetToBegin();
  return &MemData();
}

}  // namespace vex
