// Loaders and alerter. See CRAccess_Loader.h.
#include "CRAccess_Loader.h"

#include "CRAccess_RecordSet.h"
#include "CRAccess_SQLInfo.h"
#include "SysUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// TCRLoaderColumns

int TCRLoaderColumns::GetColumnIndexByName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(GetColumn(i)->Name(), name)) return i;
  return -1;
}

TCRLoaderColumn* TCRLoaderColumns::FindColumnByName(std::string_view name) const {
  const int index = GetColumnIndexByName(name);
  return index < 0 ? nullptr : GetColumn(index);
}

TCRLoaderColumn* TCRLoaderColumns::GetColumnByName(std::string_view name) const {
  TCRLoaderColumn* column = FindColumnByName(name);
  if (!column) throw Exception(SInvalidColumnName);
  return column;
}

// ---------------------------------------------------------------------------
// TCRLoader

void TCRLoader::FillColumn(TCRLoaderColumn* column, TFieldDesc* fieldDesc) {
  column->SetActualFieldNo(fieldDesc->ActualFieldNo());
  column->SetName(fieldDesc->Name());
  column->SetDataType(fieldDesc->DataType());
  column->SetSubDataType(fieldDesc->SubDataType());
  const Word type = fieldDesc->DataType();
  // Both range tests rely on the order of the type codes: a code placed between dtInt8 and
  // dtFloat, or between dtCurrency and dtFMTBCD, counts as numeric. A numeric column keeps its
  // Size as it was, 0 for a new column, and InternalPrepare later gives that size to the
  // parameter.
  const bool numeric =
      (type >= dtInt8 && type <= dtFloat) || (type >= dtCurrency && type <= dtFMTBCD);
  if (numeric) {
    column->SetPrecision(fieldDesc->Length());
    column->SetScale(fieldDesc->Scale());
  } else {
    column->SetSize(fieldDesc->Length());
    column->SetDataSize(fieldDesc->Size());
  }
}

bool TCRLoader::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prQuoteNames:
      FQuoteNames = value.ToBoolean();
      break;
    case prUseBlankValues:
      FUseBlankValues = value.ToBoolean();
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

bool TCRLoader::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prQuoteNames:
      value = FQuoteNames;
      break;
    case prUseBlankValues:
      value = FUseBlankValues;
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

void TCRLoader::CheckTableName() const {
  if (Trim(FTableName).empty()) throw Exception(STableNameNotDefined);
}

void TCRLoader::Prepare() {
  FObjectReleaseNeeded = false;
  // The name is checked before Reset, so a blank one leaves the row counters as they were. Reset
  // has to come before InternalPrepare, because in TCRSimpleLoader it empties the parameter list
  // that InternalPrepare then fills.
  CheckTableName();
  Reset();
  InternalPrepare();
}

void TCRLoader::Prepare(int recordCount) {
  (void)recordCount;
  Prepare();
}

void TCRLoader::Reset() {
  FLastRow = -1;
  FLoadedRows = 0;
}

void TCRLoader::CheckPutColumnData(int col, int row) {
  // A negative column is refused like one past the end (it would index
  // before the first parameter): LoaderTest, PutColumnDataChecksCellAndOrder.
  if (col < 0 || col >= FColumns.Count()) throw Exception(SInvalidColumnNumber);
  // With row 3 being filled FLastRow is 2, so rows 3 and 4 pass while 2 and 5 are refused. Before
  // the first cell FLastRow is -1 and only row 1 passes; the test for row <= 0 is what keeps row 0
  // out.
  if (row <= 0 || row < FLastRow + 1 || row > FLastRow + 2) throw Exception(SInvalidRowNumber);
  if (!IsPutColumnDataAllowed()) throw Exception(SPutDataOutsideEvent);
}

void TCRLoader::PutColumnData(int col, int row, const Variant& value) {
  CheckPutColumnData(col, row);
  // Set before the value is stored, so a row whose first value fails to store already counts as
  // the row being filled.
  FLastRow = row - 1;
  InternalPutColumnData(col, row, value);
}

void TCRLoader::WithColumnQuery(const std::function<void(TData& recordSet)>& visit) {
  CheckTableName();
  VEX_ASSERT(FConnection != nullptr);
  std::unique_ptr<TData> data = FConnection->GetRecordSetClass()->Create();
  auto* recordSet = dynamic_cast<TCRRecordSet*>(data.get());
  VEX_ASSERT_MSG(recordSet, "GetRecordSetClass must answer TCRRecordSet or a descendant");
  recordSet->SetConnection(FConnection);
  recordSet->SetTransaction(FTransaction);
  recordSet->SetProp(prFetchAll, Variant(true));
  recordSet->SetSQL("SELECT * FROM " + FTableName + " WHERE 1=0");
  recordSet->Open();
  // The record set is closed whether visit returns or throws, and an exception still reaches the
  // caller. Descriptors seen by visit must not be kept, since the record set is freed on return.
  try {
    visit(*recordSet);
  } catch (...) {
    recordSet->Close();
    throw;
  }
  recordSet->Close();
}

void TCRLoader::CreateColumns() {
  CheckTableName();
  FColumns.Clear();
  WithColumnQuery([this](TData& recordSet) {
    for (int i = 0; i < recordSet.Fields().Count(); ++i) {
      TFieldDesc* field = recordSet.Fields()[i];
      // Skipping shifts column indexes against field indexes: with a read-only first field
      // followed by a and b, column 0 is a. ActualFieldNo keeps the tie to the table.
      if (field->ReadOnly() && FSkipReadOnlyFieldDescs) continue;
      std::unique_ptr<TCRLoaderColumn> column = GetColumnClass()->Create();
      FillColumn(column.get(), field);
      FColumns.Add(column.release());
    }
  });
}

void TCRLoader::CheckColumnsInfo() {
  WithColumnQuery([this](TData& recordSet) {
    for (int i = 0; i < FColumns.Count(); ++i) {
      TCRLoaderColumn* column = FColumns[i];
      // A number that is already set is kept, and a name the table does not have leaves the column
      // at -1.
      if (column->ActualFieldNo() >= 0) continue;
      if (TFieldDesc* field = recordSet.Fields().FindField(column->Name()))
        column->SetActualFieldNo(field->ActualFieldNo());
    }
  });
}

void TCRLoader::DiscardRow() {
  // With three rows loaded and row 4 begun, FLastRow drops from 3 to 2. A second call changes
  // nothing, because 2 is below FLoadedRows.
  if (FLastRow >= FLoadedRows) --FLastRow;
}

// ---------------------------------------------------------------------------
// TCRSimpleLoader

TCRSimpleLoader::~TCRSimpleLoader() { ReleaseObjects(); }

TCRCommand* TCRSimpleLoader::Command() {
  if (!FCommand) {
    FCommand = CreateCommand();
    FCommand->SetProp(prDisableParamScan, Variant(true));
  }
  return FCommand.get();
}

void TCRSimpleLoader::InternalPrepare() {
  TCRCommand* command = Command();
  command->Unprepare();
  command->SetConnection(FConnection);
  TSQLInfo* sqlInfo = command->SQLInfo();

  std::string sql;
  sql.reserve(1024);
  sql += "INSERT INTO ";
  sql += sqlInfo->NormalizeName(FTableName, false, false);
  sql += "(";
  for (int i = 0; i < FColumns.Count(); ++i) {
    if (i > 0) sql += ",";
    sql += sqlInfo->NormalizeName(FColumns[i]->Name(), FQuoteNames, false);
  }
  sql += ") VALUES (";
  for (int i = 0; i < FColumns.Count(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";

  // Reset has emptied the list, so one parameter is added per column and parameter i belongs to
  // column i. InternalPutColumnData relies on that match.
  for (int i = command->Params().Count(); i < FColumns.Count(); ++i) {
    TParamDesc* param = command->AddParam();
    param->SetDataType(FColumns[i]->DataType());
    param->SetSize(FColumns[i]->Size());
    param->SetParamType(pdInput);
  }
  command->SetSQL(sql);  // parameter scanning is off: the text runs as built
  command->Prepare();
}

// Looks at FCommand directly, because Command() would create a command just to answer the
// question.
bool TCRSimpleLoader::IsPutColumnDataAllowed() { return FCommand && !FCommand->SQL().empty(); }

void TCRSimpleLoader::PutColumnData(int col, int row, const Variant& value) {
  // The cell is checked before a pending row goes, so that a refused cell
  // leaves the loader as it was.
  CheckPutColumnData(col, row);
  // With row 1 being filled (FLastRow 0), another cell of row 1 goes straight in, while a cell of
  // row 2 first executes row 1. FlushRow leaves FLastRow alone, so the repeated check in the base
  // method gives the same answer.
  if (FLastRow != -1 && row > FLastRow + 1) FlushRow();
  TCRLoader::PutColumnData(col, row, value);
}

void TCRSimpleLoader::InternalPutColumnData(int col, int row, const Variant& value) {
  (void)row;
  Command()->Params()[col]->SetValue(value);
  if (value.VType() == varByRef && value.Object() != nullptr) {
    // The cast requires every by-reference value to point at a TSharedObject. If a cell is set
    // twice in one row, both objects stay held until the row is flushed.
    auto* object = static_cast<TSharedObject*>(value.Object());
    FHeldObjects.push_back(TSharedRef<TSharedObject>::Share(object));
    FObjectReleaseNeeded = true;
  }
}

void TCRSimpleLoader::ReleaseObjects() {
  FHeldObjects.clear();
  FObjectReleaseNeeded = false;
}

void TCRSimpleLoader::FlushRow() {
  TCRCommand* command = Command();
  // If Execute throws, FLoadedRows and the parameters stay as they were and the row still counts
  // as not loaded.
  command->Execute();
  FLoadedRows = FLastRow + 1;
  TParamDescs& params = command->Params();
  if (FObjectReleaseNeeded) {
    // A parameter never keeps pointing at an object it no longer holds.
    for (int i = 0; i < params.Count(); ++i)
      if (params[i]->GetValue().VType() == varByRef) params[i]->SetValue(Variant::Null());
    ReleaseObjects();
  }
  // With blank values on, a column not set in the next row is sent as NULL. With them off, it
  // repeats the value of the row before, except for objects, which were cleared above.
  if (FUseBlankValues)
    for (int i = 0; i < params.Count(); ++i) params[i]->SetNull(true);
}

void TCRSimpleLoader::DoLoad() {
  // The last row has no later row to push it out, so it is executed here. After five rows FLastRow
  // is 4 and FLoadedRows becomes 5, which makes a second call do nothing.
  if (FLastRow >= FLoadedRows) FlushRow();
}

void TCRSimpleLoader::Reset() {
  TCRLoader::Reset();
  ReleaseObjects();
  // Every prepare builds the descriptors anew from the columns.
  Command()->ClearParams();
}

// A row still being filled is dropped here and not sent, so DoLoad has to be called first.
void TCRSimpleLoader::Finish() {
  Command()->Unprepare();
  Reset();
  TCRLoader::Finish();
}

// ---------------------------------------------------------------------------
// TCRAlerter

bool TCRAlerter::SetProp(int prop, const Variant& value) {
  (void)value;
  if (prop != prAutoCommit) VEX_UNKNOWN_PROP(prop);
  return true;
}

bool TCRAlerter::GetProp(int prop, Variant& value) {
  (void)value;
  VEX_UNKNOWN_PROP(prop);
}

}  // namespace vex
