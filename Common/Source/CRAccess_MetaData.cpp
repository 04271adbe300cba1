/*
 * Answers catalogue queries by kind name and returns the rows as an in-memory table. GetMetaData
 * binds the provider's record set to a connection and dispatches on the normalized kind; the base
 * itself fills in the lists of kinds and of restrictions. A result is built in a fixed order: a
 * Create...Fields method clears the old columns and adds new ones, OpenResult opens the table and
 * allocates the record buffer, then rows are appended through TDataHelper. All results built this
 * way share one FMemData, so building the next one discards the last.
 */
#include "CRAccess_MetaData.h"

#include "CRAccess_SQLInfo.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// TDataHelper

TDataHelper::~TDataHelper() { TData::FreeRecBuf(FRecBuf); }

// Must run after the fields are laid out, since the buffer is allocated for the current record
// layout. The pointer is cleared before the new allocation so that, if that throws, the destructor
// does not free the old buffer a second time.
void TDataHelper::AllocBuffer() {
  TData::FreeRecBuf(FRecBuf);
  FRecBuf = nullptr;
  FData->AllocRecBuf(FRecBuf);
}

void TDataHelper::InitRecord() {
  FData->InitRecord(FRecBuf);
  // Complex fields such as memos keep a handle in the buffer, so their objects have to be created
  // before a value is put.
  if (FData->HasComplexFields()) FData->CreateComplexFields(FRecBuf, true);
}

void TDataHelper::AppendRecord() { FData->AppendRecord(FRecBuf); }

// Moves first and reports afterwards, so it suits a loop that calls it before reading each record.
// Once it returns false the buffer holds no record to read.
bool TDataHelper::NextRecord() {
  FData->GetNextRecord(FRecBuf);
  return !FData->Eof();
}

Variant TDataHelper::GetFieldValue(int index) {
  Variant value;
  // Field indexes count from 1 here and in SetFieldValue, while the field list counts from 0:
  // index 1 reads Fields()[0]. The index is not checked.
  FData->GetFieldAsVariant(FData->Fields()[index - 1], FRecBuf, value);
  return value;
}

void TDataHelper::SetFieldValue(int index, const Variant& value) {
  TFieldDesc* field = FData->Fields()[index - 1];
  // Null and unassigned variants are both stored as a database NULL; an empty string is a value
  // and goes through PutFieldAsVariant.
  if (value.IsNull() || value.IsEmpty())
    FData->SetNull(field, FRecBuf, true);
  else
    FData->PutFieldAsVariant(field, FRecBuf, value);
}

// ---------------------------------------------------------------------------
// TCRMetaData

TCRMetaData::TCRMetaData() : FMemData(std::make_unique<TMemData>()) {
  // The columns are described by AddField and laid out by the explicit InitFields call in
  // OpenResult, so the table must not set up its fields itself.
  FMemData->SetAutoInitFields(false);
  FMemDataHelper = std::make_unique<TDataHelper>(FMemData.get());
}

TCRMetaData::~TCRMetaData() {
  // The helpers go first because each points at its data object and holds a record buffer
  // allocated by it.
  FRecordSetHelper.reset();
  FMemDataHelper.reset();
  FRecordSet.reset();
  FMemData.reset();
}

// The record set comes from the provider's factory, which a constructor
// cannot reach: it is made, and set up for catalogue queries, on first use.
TCRRecordSet& TCRMetaData::RecordSet() {
  if (!FRecordSet) {
    FRecordSet = CreateRecordSet();
    FRecordSet->SetProp(prFetchAll, Variant(true));
    FRecordSet->SetProp(prFlatBuffers, Variant(false));
    FRecordSetHelper = std::make_unique<TDataHelper>(FRecordSet.get());
  }
  return *FRecordSet;
}

TDataHelper& TCRMetaData::RecordSetHelper() {
  // Called for its side effect: the helper is created together with the record set, and without
  // this call the pointer could still be null.
  RecordSet();
  return *FRecordSetHelper;
}

TData* TCRMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                const std::string& metaDataKind, TStrings* restrictions) {
  // Connection and transaction are set again on every call, so one object can serve several
  // connections in turn. The kind is trimmed and lower-cased, so " Tables " arrives as "tables".
  RecordSet().SetConnection(connection);
  RecordSet().SetTransaction(transaction);
  return InternalGetMetaData(LowerCase(Trim(metaDataKind)), restrictions);
}

// Compares exactly against lower-case names, so a caller that bypasses GetMetaData has to
// normalize the kind first. An empty kind gives the list of kinds.
TData* TCRMetaData::InternalGetMetaData(const std::string& kind, TStrings* restrictions) {
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKinds();
  if (kind == "restrictions") return GetRestrictions(restrictions);
  if (kind == "tables") return GetTables(restrictions);
  if (kind == "columns") return GetColumns(restrictions);
  if (kind == "procedures") return GetProcedures(restrictions);
  if (kind == "procedureparameters") return GetProcedureParameters(restrictions);
  if (kind == "indexes") return GetIndexes(restrictions);
  if (kind == "indexcolumns") return GetIndexColumns(restrictions);
  if (kind == "constraints") return GetConstraints(restrictions);
  if (kind == "constraintcolumns") return GetConstraintColumns(restrictions);
  if (kind == "databases") return GetDatabases(restrictions);
  if (kind == "datatypes") return GetDataTypes(restrictions);
  if (kind == "users") return GetUsers(restrictions);
  if (kind == "roles") return GetRoles(restrictions);
  if (kind == "userdefinedtypes") return GetUserDefinedTypes(restrictions);
  if (kind == "packages") return GetPackages(restrictions);
  throw Exception(SUnsupportedMetaDataKind);
}

void TCRMetaData::GetMetaDataKindsList(TStringList& list) {
  // Filled in a local list and assigned at the end, so an exception while collecting leaves the
  // caller's list untouched.
  TStringList kinds;
  InternalGetMetaDataKindsList(kinds);
  list.Assign(&kinds);
}

void TCRMetaData::GetRestrictionsList(TStringList& list, const std::string& metaDataKind) {
  TStringList names;
  InternalGetRestrictionsList(names, LowerCase(Trim(metaDataKind)));
  list.Assign(&names);
}

void TCRMetaData::InternalGetMetaDataKindsList(TStringList& list) {
  list.Clear();
  for (const char* kind :
       {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Procedures", "ProcedureParameters",
        "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"})
    list.Add(kind);
  // Case sensitivity is turned off before sorting so that the order ignores case. GetMetaDataKinds
  // returns its rows in this order, beginning with Columns.
  list.SetCaseSensitive(false);
  list.Sort();
}

// Expects a lower-case kind. One that is not listed, "metadatakinds" among them, gives an empty
// list and no error.
void TCRMetaData::InternalGetRestrictionsList(TStringList& list, const std::string& metaDataKind) {
  list.Clear();
  const std::string& k = metaDataKind;
  std::vector<const char*> names;
  if (k == "restrictions")
    names = {"METADATA_NAME"};
  else if (k == "tables")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  else if (k == "columns")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
  else if (k == "procedures")
    names = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  else if (k == "procedureparameters")
    names = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
  else if (k == "indexes" || k == "indexcolumns")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
  else if (k == "constraints")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (k == "constraintcolumns")
    names = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
  for (const char* name : names) list.Add(name);
}

// ---------------------------------------------------------------------------
// Result columns

void TCRMetaData::ClearResultFields() {
  // The table is closed before its fields go, because open records are laid out by those fields.
  FMemData->Close();
  FMemData->Fields().Clear();
}

void TCRMetaData::OpenResult() {
  // InitFields computes the record layout that Open and AllocBuffer depend on, so these three
  // calls cannot change places.
  FMemData->InitFields();
  FMemData->Open();
  FMemDataHelper->AllocBuffer();
}

void TCRMetaData::AddField(const std::string& name, Word dataType, int length) {
  // The record set creates the descriptor, so it has the provider's own field class even though it
  // ends up in the in-memory table. This also means the record set is created on first use here.
  TFieldDesc* field = RecordSet().CreateFieldDesc();
  field->SetName(name);
  field->SetActualName(name);
  field->SetDataType(dataType);
  if (length > 0) field->SetLength(static_cast<Word>(length));
  // Numbers start at 1, in step with the indexes of TDataHelper: the first field added gets 0 + 1.
  field->SetFieldNo(static_cast<Word>(FMemData->Fields().Count() + 1));
  int size;
  // Sizes are in bytes and strings include their terminator: dtAStr of length 100 takes 101,
  // dtWStr of length 50 takes 2 * 51 = 102. A slot that is too small would let a value run into
  // the next field.
  switch (dataType) {
    case dtAStr:
      size = length + 1;
      break;
    case dtWStr:
      size = 2 * (length + 1);
      break;
    // The storage keeps 8-bit integers and Booleans as 16-bit words: a
    // 1-byte slot would be overrun (MetaData.SmallFieldsGetWordSlots).
    case dtInt8:
    case dtUInt8:
    case dtBool:
    case dtInt16:
    case dtUInt16:
      size = 2;
      break;
    case dtInt32:
      size = 4;
      break;
    case dtInt64:
    case dtFloat:
    case dtDateTime:
      size = 8;
      break;
    default:
      // Other slots hold a handle (blobs, memos): pointer-sized.
      size =
          FMemData->DataClass().IsComplexDataType(dataType) ? static_cast<int>(sizeof(void*)) : 4;
      break;
  }
  field->SetSize(size);
  FMemData->Fields().Add(field);
}

void TCRMetaData::CreateMetaDataKindsFields() {
  ClearResultFields();
  AddField("METADATA_NAME", dtAStr, 50);
}

// The order of the AddField calls is a contract: GetRestrictions writes the kind to field 1 and
// the restriction name to field 2. The same holds for the other field sets, whose rows are also
// filled by position.
void TCRMetaData::CreateRestrictionsFields() {
  ClearResultFields();
  AddField("METADATA_NAME", dtAStr, 50);
  AddField("RESTRICTION_NAME", dtAStr, 50);
}

void TCRMetaData::CreateTablesFields() {
  ClearResultFields();
  AddField("TABLE_CATALOG", dtAStr, 100);
  AddField("TABLE_SCHEMA", dtAStr, 100);
  AddField("TABLE_NAME", dtAStr, 100);
  AddField("TABLE_TYPE", dtAStr, 50);
}

// Code that fills these rows counts from 1: COLUMN_NAME is 4, POSITION 5, NULLABLE 10 and
// DEFAULT_VALUE 11. The memo at the end is a complex field, so InitRecord has to run before each
// row is filled.
void TCRMetaData::CreateColumnsFields() {
  ClearResultFields();
  AddField("TABLE_CATALOG", dtAStr, 100);
  AddField("TABLE_SCHEMA", dtAStr, 100);
  AddField("TABLE_NAME", dtAStr, 100);
  AddField("COLUMN_NAME", dtAStr, 100);
  AddField("POSITION", dtInt32);
  AddField("DATA_TYPE", dtAStr, 50);
  AddField("DATA_LENGTH", dtInt32);
  AddField("DATA_PRECISION", dtInt32);
  AddField("DATA_SCALE", dtInt32);
  AddField("NULLABLE", dtInt32);
  AddField("DEFAULT_VALUE", dtMemo);
}

void TCRMetaData::CreateProceduresFields() {
  ClearResultFields();
  AddField("PROCEDURE_CATALOG", dtAStr, 100);
  AddField("PROCEDURE_SCHEMA", dtAStr, 100);
  AddField("PROCEDURE_NAME", dtAStr, 100);
  AddField("PROCEDURE_TYPE", dtAStr, 50);
}

void TCRMetaData::CreateProcedureParametersFields() {
  ClearResultFields();
  AddField("PROCEDURE_CATALOG", dtAStr, 100);
  AddField("PROCEDURE_SCHEMA", dtAStr, 100);
  AddField("PROCEDURE_NAME", dtAStr, 100);
  AddField("PARAMETER_NAME", dtAStr, 100);
  AddField("POSITION", dtInt32);
  AddField("DIRECTION", dtAStr, 10);
  AddField("DATA_TYPE", dtAStr, 50);
  AddField("DATA_LENGTH", dtInt32);
  AddField("DATA_PRECISION", dtInt32);
  AddField("DATA_SCALE", dtInt32);
}

// The index has its own catalog and schema columns, apart from those of its table, which puts
// INDEX_NAME at 6 and UNIQUE at 7.
void TCRMetaData::CreateIndexesFields() {
  ClearResultFields();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG",
                           "INDEX_SCHEMA", "INDEX_NAME"})
    AddField(name, dtAStr, 100);
  AddField("UNIQUE", dtInt32);
}

// The first six columns match CreateIndexesFields, so INDEX_NAME is 6 in both. COLUMN_NAME,
// COLUMN_POSITION and SORT_ORDER follow as 7, 8 and 9.
void TCRMetaData::CreateIndexColumnsFields() {
  ClearResultFields();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG",
                           "INDEX_SCHEMA", "INDEX_NAME", "COLUMN_NAME"})
    AddField(name, dtAStr, 100);
  AddField("COLUMN_POSITION", dtInt32);
  AddField("SORT_ORDER", dtAStr, 4);
}

void TCRMetaData::CreateConstraintsFields() {
  ClearResultFields();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME",
                           "CONSTRAINT_TYPE", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME"})
    AddField(name, dtAStr, 100);
}

void TCRMetaData::CreateConstraintColumnsFields() {
  ClearResultFields();
  for (const char* name :
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"})
    AddField(name, dtAStr, 100);
  AddField("COLUMN_POSITION", dtInt32);
}

void TCRMetaData::CreateDatabasesFields() {
  ClearResultFields();
  AddField("DATABASE_NAME", dtAStr, 100);
}

// ---------------------------------------------------------------------------
// Kinds the base answers

TData* TCRMetaData::GetMetaDataKinds() {
  CreateMetaDataKindsFields();
  OpenResult();
  TStringList kinds;
  GetMetaDataKindsList(kinds);
  for (int i = 0; i < kinds.Count(); ++i) {
    // One buffer serves all rows, so it is initialized before each row to keep values of the
    // previous one out.
    FMemDataHelper->InitRecord();
    FMemDataHelper->SetFieldValue(1, Variant(kinds.Strings(i)));
    FMemDataHelper->AppendRecord();
  }
  // Appending leaves the table positioned by the last insert, so it is rewound for the reader. The
  // caller gets a pointer that this object still owns.
  FMemData->SetToBegin();
  return FMemData.get();
}

TData* TCRMetaData::GetRestrictions(TStrings* restrictions) {
  // A missing restriction list and a blank METADATA_NAME both mean every kind.
  const std::string kind = restrictions != nullptr
                               ? LowerCase(Trim(restrictions->Values("METADATA_NAME")))
                               : std::string();
  CreateRestrictionsFields();
  OpenResult();
  auto addRows = [this](const std::string& kindName, const std::string& listedKind) {
    TStringList names;
    GetRestrictionsList(names, listedKind);
    for (int i = 0; i < names.Count(); ++i) {
      FMemDataHelper->InitRecord();
      FMemDataHelper->SetFieldValue(1, Variant(kindName));
      FMemDataHelper->SetFieldValue(2, Variant(names.Strings(i)));
      FMemDataHelper->AppendRecord();
    }
  };
  // For "tables" this gives four rows, TABLE_CATALOG to TABLE_TYPE. An unknown kind gives an open
  // result without rows. Without a kind, MetaDataKinds adds no row, as it has no restrictions.
  if (!kind.empty()) {
    addRows(kind, kind);
  } else {
    TStringList kinds;
    GetMetaDataKindsList(kinds);
    for (int i = 0; i < kinds.Count(); ++i) addRows(kinds.Strings(i), kinds.Strings(i));
  }
  FMemData->SetToBegin();
  return FMemData.get();
}

// The base has no answer for this kind and the six below. They raise the same exception as an
// unknown kind, so a caller cannot tell the two apart.
TData* TCRMetaData::GetConstraintColumns(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }
TData* TCRMetaData::GetDatabases(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }
TData* TCRMetaData::GetDataTypes(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }
TData* TCRMetaData::GetUsers(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }
TData* TCRMetaData::GetRoles(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }
TData* TCRMetaData::GetUserDefinedTypes(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }
TData* TCRMetaData::GetPackages(TStrings*) { throw Exception(SUnsupportedMetaDataKind); }

// ---------------------------------------------------------------------------
// Helpers

void TCRMetaData::CopyRecord(const std::vector<int>& sourceFields,
                             const std::vector<int>& destFields) {
  // The lists are read in pairs of 1-based indexes: {1, 3} and {2, 4} copy field 1 to 2 and field
  // 3 to 4. Only the current buffers are used; moving to the next source record and appending the
  // result are left to the caller.
  VEX_ASSERT(sourceFields.size() == destFields.size());
  for (size_t i = 0; i < sourceFields.size(); ++i)
    FMemDataHelper->SetFieldValue(destFields[i], RecordSetHelper().GetFieldValue(sourceFields[i]));
}

// Turns a comma-separated list into one flag per entry of allTypes. With {"TABLE", "VIEW"}, "view"
// gives {false, true} and an empty string sets both. Names not in allTypes are ignored, so a list
// of only unknown names leaves every flag false.
void TCRMetaData::ParseTypes(const std::string& types, const std::vector<std::string>& allTypes,
                             std::vector<bool>& flags) {
  flags.assign(allTypes.size(), types.empty());
  if (types.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t comma = types.find(',', start);
    // The last piece has no comma after it, so substr takes the rest of the string. For "a,b" the
    // pieces start at 0 and 2.
    const std::string piece = UpperCase(
        Trim(types.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    for (size_t i = 0; i < allTypes.size(); ++i)
      if (AnsiSameText(allTypes[i], piece)) {
        flags[i] = true;
        break;
      }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Appends one condition, joined with AND if the clause already has text. An empty value adds
// nothing when addEmpty is false and "name IS NULL" when it is true; any other value is compared
// through FOperator as a string constant.
void TCRMetaData::AddWhere(std::string& whereClause, const std::string& name, bool addEmpty,
                           const std::string& value) {
  std::string normalized;
  if (addEmpty || !value.empty())
    normalized = RecordSet().GetCommand()->SQLInfo()->NormalizeName(value, false, true);
  // Also drops a value that was given but normalizes to nothing, so no comparison with an empty
  // name is added.
  if (!addEmpty && normalized.empty()) return;
  if (!whereClause.empty()) whereClause += " AND ";
  if (value.empty())
    whereClause += name + " IS NULL";
  else
    whereClause += name + " " + FOperator + " " + TSQLInfo::ToStringConst(normalized);
}

}  // namespace vex
