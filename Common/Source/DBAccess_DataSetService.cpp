// The dataset service, its updater and the SQL generator's window on the
// dataset.
#include "CLRClasses.h"
#include "CRXml.h"
#include "DASQLGenerator.h"
#include "DBAccess.h"
#include "Format.h"

namespace vex {

// ---------------------------------------------------------------------------
// TDADataSetUpdater

TDADataSetUpdater::TDADataSetUpdater(TDataSetService* AOwner)
    : TDataSetUpdater(AOwner), FDataSet(dynamic_cast<TCustomDADataSet*>(AOwner->DataSet())) {}

TDADataSetUpdater::~TDADataSetUpdater() = default;

// ---------------------------------------------------------------------------
// TDADataSetService

TDADataSetService::TDADataSetService(TMemDataSet* AOwner)
    : TDataSetService(AOwner), FDataSet(dynamic_cast<TCustomDADataSet*>(AOwner)) {}

TDADataSetService::~TDADataSetService() {
  // The record set was given a plain pointer to the generator, so it is cleared before the
  // generator is destroyed. FDataSet is null when the owner is not a TCustomDADataSet.
  if (FDataSet && FDataSet->IRecordSet()) FDataSet->IRecordSet()->SetSQLGenerator(nullptr);
  FSQLGenerator.reset();
}

void TDADataSetService::CreateUpdater() {
  ReplaceUpdater(std::make_unique<TDADataSetUpdater>(this));
}

void TDADataSetService::ReplaceUpdater(std::unique_ptr<TDataSetUpdater> Value) {
  // The typed pointer is taken before the move, which empties Value. The base class becomes the
  // owner; FUpdater is a second, non-owning view of the same object, and is null when the new
  // updater is absent or of another class.
  auto* typed = dynamic_cast<TDADataSetUpdater*>(Value.get());
  TDataSetService::ReplaceUpdater(std::move(Value));
  FUpdater = typed;
  if (FUpdater && FDataSet) FUpdater->SetCheckMode(FDataSet->CheckMode());
}

void TDADataSetService::CreateSQLGenerator() {
  SetSQLGenerator(std::make_unique<TDASQLGenerator>(&TDASQLGeneratorService::StaticClass()));
}

// Installs the generator and links it both ways: the record set gets a pointer to it, and it gets
// the record set. Null is allowed and just detaches the record set.
void TDADataSetService::SetSQLGenerator(std::unique_ptr<TDASQLGenerator> Value) {
  FSQLGenerator = std::move(Value);
  TCRRecordSet* rs = FDataSet ? FDataSet->IRecordSet() : nullptr;
  if (rs) rs->SetSQLGenerator(FSQLGenerator.get());
  if (!FSQLGenerator) return;
  // The generator's service forwards its questions to the dataset without testing for null, so it
  // must be given the dataset before the generator is used.
  if (auto* service = dynamic_cast<TDASQLGeneratorService*>(FSQLGenerator->Service()))
    service->SetDataSet(FDataSet);
  FSQLGenerator->SetIRecordSet(rs);
  if (FDataSet) {
    // Both values are copied as they are at this moment, so a generator installed later starts
    // with the dataset's current settings.
    FSQLGenerator->SetDesignMode(FDataSet->ComponentState().Contains(csDesigning));
    FSQLGenerator->SetDMLRefresh(FDataSet->DMLRefresh());
  }
}

// The key sequence is stored in the generator, not here. Without a generator the property falls
// through to the base class, and GetProp mirrors this.
bool TDADataSetService::SetProp(int Prop, const Variant& Value) {
  if (Prop == prKeySequence && FSQLGenerator) {
    FSQLGenerator->SetKeySequence(PropToString(Value));
    return true;
  }
  return TDataSetService::SetProp(Prop, Value);
}

bool TDADataSetService::GetProp(int Prop, Variant& Value) {
  if (Prop == prKeySequence && FSQLGenerator) {
    Value = StringToProp(FSQLGenerator->KeySequence());
    return true;
  }
  return TDataSetService::GetProp(Prop, Value);
}

// Besides dropping the cached descriptors, this resets the flag, so the next MarkUpdateableFields
// collects the extended field information again.
void TDADataSetService::ClearFieldDescRefs() {
  FFieldsExtInited = false;
  if (FDataSet && FDataSet->IRecordSet()) FDataSet->IRecordSet()->ClearCachedFieldDescs();
}

void TDADataSetService::MarkUpdateableFields() {
  // The extended information is collected once and then reused until ClearFieldDescRefs or
  // InitFieldsOptions resets the flag. The flag is set before the work, so a nested call does not
  // start it a second time.
  if (!FFieldsExtInited && FDataSet && FDataSet->IRecordSet()) {
    FFieldsExtInited = true;
    TCRRecordSet* rs = FDataSet->IRecordSet();
    // Comes before the read-only marks, which depend on knowing the table each column belongs to.
    rs->InitExtFieldsInfo();
    SetFieldsReadOnly();
  }
  TDataSetService::MarkUpdateableFields();
}

// Applies the column descriptions to the dataset's field objects. Calculated and lookup fields are
// skipped because they have no column behind them. The flag is reset first, so extended
// information from an earlier set of fields is not taken for current.
void TDADataSetService::InitFieldsOptions() {
  TCustomDADataSet* ds = FDataSet;
  if (!ds || !ds->IRecordSet()) return;
  FFieldsExtInited = false;
  InitUpdatingTableFields();
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* field = ds->Fields()[i];
    if (field->FieldKind() != fkData) continue;
    auto* desc = dynamic_cast<TCRFieldDesc*>(ds->GetFieldDesc(field));
    if (!desc) continue;
    if (ds->Options().FieldsOrigin()) FillFieldOrigin(field, desc);
    if (desc->IsAutoIncrement()) field->SetAutoGenerateValue(arAutoInc);
  }
  // Hidden fields are adjusted only when the field objects are not persistent; persistent ones
  // keep the visibility and read-only settings they were designed with.
  if (ds->FieldLifeCycle() != lcPersistent) {
    std::vector<TField*> hidden;
    GetHiddenFields(hidden);
    for (TField* field : hidden) {
      field->SetVisible(false);
      field->SetReadOnly(true);
    }
  }
  TDASQLGenerator* generator = FSQLGenerator.get();
  // With a key sequence the key value is generated, so the key field must not be required from the
  // user. A sequence of blanks counts as none, and the key field found earlier is then forgotten.
  if (generator && !Trim(generator->KeySequence()).empty()) {
    ds->IRecordSet()->DetectKeyGeneratorField();
    if (TCRFieldDesc* key = ds->IRecordSet()->KeyGeneratorField())
      if (TField* field = ds->GetField(key)) field->SetRequired(false);
  } else {
    ds->IRecordSet()->ClearKeyGeneratorField();
  }
}

// Recomputes what depends on the fields' ReadOnly flags, so it has to run after those flags
// change. The old key fields are replaced only if the statement has at least one table; otherwise
// the previous list stays.
void TDADataSetService::InitUpdatingTableFields() {
  TCustomDADataSet* ds = FDataSet;
  FIsAnyFieldCanBeModified = false;
  for (int i = 0; i < ds->FieldCount(); ++i)
    if (!ds->Fields()[i]->ReadOnly()) FIsAnyFieldCanBeModified = true;
  if (ds->IRecordSet() && ds->IRecordSet()->TablesInfo().Count() > 0)
    ds->FOldKeyFields = ds->PSGetKeyFields();
  if (ds->Options().DefaultValues()) FillFieldsDefaultValues();
}

// Works by exclusion: all data fields are locked first, then those whose column is among the
// updatable descriptors are unlocked. A field without a descriptor stays locked. The marking is
// skipped for a read-only dataset or when the option is off, but the summary at the end is still
// refreshed.
void TDADataSetService::UpdateFieldsReadOnly() {
  TCustomDADataSet* ds = FDataSet;
  TCRRecordSet* rs = ds->IRecordSet();
  if (rs && !ds->ReadOnly() && ds->Options().SetFieldsReadOnly()) {
    TFieldDescArray updatable;
    rs->GetDataFieldDescs(updatable);
    for (int i = 0; i < ds->FieldCount(); ++i)
      if (ds->Fields()[i]->FieldKind() == fkData) ds->Fields()[i]->SetReadOnly(true);
    for (int i = 0; i < rs->Fields().Count(); ++i) rs->Fields()[i]->SetReadOnly(false);
    for (int i = 0; i < ds->FieldCount(); ++i) {
      TField* field = ds->Fields()[i];
      if (field->FieldKind() != fkData) continue;
      TFieldDesc* desc = ds->GetFieldDesc(field);
      if (!desc) continue;
      // Climbs to the outermost parent, so that a nested attribute follows its object column: if
      // ADDR is updatable, a field for CITY inside ADDR is unlocked although CITY itself is not in
      // the list.
      TFieldDesc* top = desc;
      while (top->ParentField()) top = top->ParentField();
      for (TCRFieldDesc* data : updatable)
        if (data == desc || data == top) {
          field->SetReadOnly(false);
          break;
        }
    }
  }
  InitUpdatingTableFields();
}

void TDADataSetService::SetFieldsReadOnly() {
  // The option is consulted only while SetFieldsReadOnlyOnOption is true; when it is false the
  // marks are set regardless of the option. The caller must have checked the dataset and its
  // record set.
  if (!SetFieldsReadOnlyOnOption || FDataSet->Options().SetFieldsReadOnly())
    FDataSet->IRecordSet()->SetFieldsReadOnly();
}

TCRFieldDesc* TDADataSetService::GetIdentityField() const {
  TCRRecordSet* rs = FDataSet ? FDataSet->IRecordSet() : nullptr;
  return rs ? rs->IdentityField() : nullptr;
}

TCRFieldDesc* TDADataSetService::GetKeyGeneratorField() const {
  TCRRecordSet* rs = FDataSet ? FDataSet->IRecordSet() : nullptr;
  return rs ? rs->KeyGeneratorField() : nullptr;
}

// Does nothing when no key generator field was detected or when the dataset has no field object
// for it.
void TDADataSetService::SetKeyGeneratorValue(const Variant& Value) {
  if (TCRFieldDesc* key = GetKeyGeneratorField())
    if (TField* field = FDataSet->GetField(key)) field->SetNewValue(Value);
}

void TDADataSetService::WriteColumnAttributes(TField* Field, TFieldDesc* FieldDesc,
                                              XmlTextWriter& Writer, const std::string& Name) {
  TDataSetService::WriteColumnAttributes(Field, FieldDesc, Writer, Name);
  auto* desc = dynamic_cast<TCRFieldDesc*>(FieldDesc);
  // A column that comes from no table, such as an expression, gets no base table attribute.
  if (desc && desc->TableInfo())
    Writer.WriteAttributeString(u"rs:basetable", Utf8ToUtf16(desc->TableInfo()->TableName()));
}

// Builds "table.column", for example EMP.NAME, with the table name normalized by the SQL rules of
// the dataset. A column without a table gets its bare name.
void TDADataSetService::FillFieldOrigin(TField* Field, TCRFieldDesc* FieldDesc) {
  std::string origin = FieldDesc->ActualName();
  if (TCRTableInfo* table = FieldDesc->TableInfo())
    origin = FDataSet->GetSQLInfo()->NormalizeName(table->TableName(), false, false) + "." + origin;
  Field->SetOrigin(origin);
}

// The expression is assigned even when it is empty, so a field's earlier default is overwritten.
// Fields without a column description keep theirs.
void TDADataSetService::FillFieldsDefaultValues() {
  for (int i = 0; i < FDataSet->FieldCount(); ++i) {
    TField* field = FDataSet->Fields()[i];
    if (field->FieldKind() != fkData) continue;
    if (auto* desc = dynamic_cast<TCRFieldDesc*>(FDataSet->GetFieldDesc(field)))
      field->SetDefaultExpression(desc->DefaultExpr());
  }
}

// A read-only or unidirectional dataset is refused first. Otherwise there must be somewhere for
// the changes to go: local updates, an update object, or cached updates together with an
// OnUpdateRecord handler. Cached updates alone are not enough.
bool TDADataSetService::CanModify() {
  TCustomDADataSet* ds = FDataSet;
  if (ds->ReadOnly() || ds->UniDirectional()) return false;
  return ds->LocalUpdate() || (ds->CachedUpdates() && ds->OnUpdateRecord()) ||
         ds->UpdateObject() != nullptr;
}

// Returns the columns of one unique index, joined by ";", or an empty string if there is none. The
// connection is held for the whole query, and BeginConnection must be matched by one EndConnection
// on both the normal and the failing path.
std::string TDADataSetService::GetDBKeyList(const std::string& TableName,
                                            const std::string& IndexName) {
  std::string result;
  FDataSet->BeginConnection(true);
  try {
    TSQLObjectInfo info;
    FDataSet->GetSQLInfo()->SplitObjectName(TableName, info);
    const std::string& catalog = info.Catalog;
    const std::string& name = info.Name;
    // A table name without a schema is looked up in the current schema, so a table of the same
    // name elsewhere does not add its indexes.
    const std::string schema = info.Schema.empty() ? GetCurrentSchema() : info.Schema;
    auto metaData = Construct<TDAMetaData>(nullptr);
    metaData->SetConnection(FDataSet->UsedConnection());
    metaData->SetTransactionProp(FDataSet->UsedTransaction());
    metaData->SetMetaDataKind("indexcolumns");
    metaData->Restrictions().SetText("table_catalog=" + catalog + "\r\ntable_schema=" + schema +
                                     "\r\ntable_name=" + name + "\r\nindex_name=" + IndexName +
                                     "\r\nunique=1");
    metaData->Open();
    std::string indexName, indexSchema;
    // Relies on the rows of one index arriving together. For PK/ID, PK/LINE, UQ/CODE the third row
    // ends the loop and the result is "ID;LINE". The schema is compared too, since two schemas can
    // hold indexes of the same name.
    for (bool first = true; !metaData->Eof(); metaData->Next(), first = false) {
      const std::string rowIndex = metaData->FieldByName("INDEX_NAME")->AsString();
      const std::string rowSchema = metaData->FieldByName("INDEX_SCHEMA")->AsString();
      // Only the first index counts.
      if (!first && (rowIndex != indexName || rowSchema != indexSchema)) break;
      indexName = rowIndex;
      indexSchema = rowSchema;
      if (!result.empty()) result += ";";
      result += metaData->FieldByName("COLUMN_NAME")->AsString();
    }
    metaData->Close();
  } catch (...) {
    // Releases the connection before the error travels on; otherwise the count of open uses would
    // stay one too high.
    FDataSet->EndConnection();
    throw;
  }
  FDataSet->EndConnection();
  return result;
}

void TDADataSetService::OpenNext() { throw Exception(SOperationNotSupported); }

// ---------------------------------------------------------------------------
// TDASQLGeneratorService

void TDASQLGeneratorService::RaiseError(const std::string& message) {
  DatabaseError(message, FDataSet);
}

void* TDASQLGeneratorService::GetOldRecBuf() { return FDataSet->GetOldValuesRecBuf(); }

void* TDASQLGeneratorService::GetNewRecBuf() { return FDataSet->GetNewValuesRecBuf(); }

// Gives false for a field that is not a blob and for a column without a field object.
bool TDASQLGeneratorService::BlobFieldModified(TCRFieldDesc* fieldDesc) {
  auto* field = dynamic_cast<TBlobField*>(FDataSet->GetField(fieldDesc));
  return field && field->Modified();
}

// For object columns the record buffer stores a pointer at the field's offset, not the value
// itself. The result is null without a current buffer; the descriptor must be of such a column,
// because the bytes are read as a pointer unchecked.
TObject* TDASQLGeneratorService::GetFieldObject(TCRFieldDesc* fieldDesc) {
  TRecordBuffer buffer = FDataSet->GetStateRecBuf();
  return buffer ? static_cast<TObject*>(Marshal::ReadIntPtr(buffer, fieldDesc->Offset())) : nullptr;
}

// The command belongs to the updater's query, so the result is null while there is no service,
// updater or query.
TCRCommand* TDASQLGeneratorService::GetUpdateCommand() {
  TDADataSetService* service = FDataSet->DADataSetService();
  TComponent* query =
      service && service->DAUpdater() ? service->DAUpdater()->UpdateQuery() : nullptr;
  return query ? TDBAccessUtils::GetICommand(query) : nullptr;
}

std::string TDASQLGeneratorService::GetDBKeyList(const std::string& tableName,
                                                 const std::string& indexName) {
  TDADataSetService* service = FDataSet->DADataSetService();
  return service ? service->GetDBKeyList(tableName, indexName) : std::string();
}

bool TDASQLGeneratorService::ParamExists(const std::string& paramName) {
  return FDataSet->FindParam(paramName) != nullptr;
}

std::string TDASQLGeneratorService::BaseSQL() { return FDataSet->BaseSQL(); }

std::string TDASQLGeneratorService::FinalSQL() { return FDataSet->FinalSQL(); }

std::string TDASQLGeneratorService::FilterSQL() { return FDataSet->FilterSQL(); }

// ---------------------------------------------------------------------------
// The dataset's can-modify test

bool TCustomDADataSet::GetCanModify() const {
  // A closed dataset cannot be modified. Without a service there is nothing to object, so being
  // open is enough.
  TDADataSetService* service = DADataSetService();
  return Active() && (!service || service->CanModify());
}

// The updater writes the fields of one table, the updating table: a dataset
// is read-only when none of its fields is known to be a column of that table.
std::string TCustomDADataSet::ReadOnlyReason() const {
  // The reasons are tried in order and the first that fits is returned. The field flags are not
  // examined, so a text is no proof that the dataset is read-only; ask for it once that is already
  // known. An empty string means that no reason can be given while the dataset is closed.
  if (ReadOnly()) return "its ReadOnly property is set";
  TCRRecordSet* rs = IRecordSet();
  if (!Active() || rs == nullptr) return std::string();
  // Fills in the columns' table information first, because the search for the updating table and
  // the texts below build on it.
  rs->InitExtFieldsInfo();
  TCRTableInfo* updating = rs->GetUpdatingTableInfo();
  if (updating == nullptr) return "the statement reads no table to write to";
  const std::string& table = updating->TableName();
  // With several tables the likely cause is a column whose table could not be determined, so the
  // text says how to name it. With a single table that doubt does not arise, and the columns are
  // taken to be expressions.
  if (rs->TablesInfo().Count() > 1)
    return "the statement reads more than one table, and none of its columns is known to be of "
           "table " +
           table + " (name them as " + table +
           ".column, set UpdatingTable, or set ExtendedFieldsInfo to ask the database)";
  return "no column of the statement is a column of table " + table +
         " (an expression cannot be written)";
}

}  // namespace vex
