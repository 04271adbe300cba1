#include "DBFEngineVex.h"

#include "DBFFoxPro.h"
#include "DBFHiPerSix.h"
#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "SysUtils.h"

namespace vex {

namespace {

TVirtualDBFIndexItem& Item(void* item) { return *static_cast<TVirtualDBFIndexItem*>(item); }

bool Accept(int c, TExpressionType operation) {
  switch (operation) {
    case ntEqual:
      return c == 0;
    case ntMore:
      return c > 0;
    case ntLess:
      return c < 0;
    case ntMoreEqual:
      return c >= 0;
    case ntLessEqual:
      return c <= 0;
    case ntNoEqual:
      return c != 0;
    default:
      return false;
  }
}

}  // namespace

namespace {

template <class T>
std::unique_ptr<TDBFDBase> New(const std::string& database, const std::string& tableName,
                               TDBFCodePage codePage, TDBFConnectMode connectMode,
                               TDBFIndexKind indexOnReading) {
  return std::make_unique<T>(database, tableName, codePage, connectMode, indexOnReading);
}

}  // namespace

std::unique_ptr<TDBFDBase> CreateDBFTableObject(TDBFFormat format, const std::string& database,
                                                const std::string& tableName, TDBFCodePage codePage,
                                                TDBFConnectMode connectMode,
                                                TDBFIndexKind indexOnReading) {
  using TMaker = std::unique_ptr<TDBFDBase> (*)(const std::string&, const std::string&,
                                                TDBFCodePage, TDBFConnectMode, TDBFIndexKind);
  static constexpr TMaker kMakers[] = {New<TDBFDBase>,    New<TDBFDBaseV>, New<TDBFDBaseV>,
                                       New<TDBFDBaseVII>, New<TDBFFoxPro>, New<TDBFVisualFoxPro>,
                                       New<TDBFHiPerSix>};
  if (format > dfHiPerSix) throw Exception(Format("Unknown DBFFormat %s", DBFFormatName(format)));
  return kMakers[format](database, tableName, codePage, connectMode, indexOnReading);
}

// ---- Local index ----

TVirtualDBFIndex::TVirtualDBFIndex(TDBFData* data, int capacity)
    : TVirtualLocalIndex(data, capacity), FDBFData(data) {}

TVirtualDBFIndex::~TVirtualDBFIndex() {
  for (int i = 0; i < Count(); ++i) delete &Item(Items(i));
}

void* TVirtualDBFIndex::GetFieldHandle(int fieldIndex) {
  return reinterpret_cast<void*>(intptr_t(fieldIndex));
}

void TVirtualDBFIndex::Sort(int fieldIndex) {
  FFieldNo = FDBFData->FieldNo(fieldIndex);
  FFieldType = FDBFData->File()->GetFieldDbfType(FFieldNo);
  TVirtualLocalIndex::Sort(fieldIndex);
  // Entries with null keys lead the sorted list and take no part in searches.
  int start = 0;
  while (start < Count() && Item(Items(start)).FNull) ++start;
  SetStartIndex(start);
}

void TVirtualDBFIndex::LoadKey(TVirtualDBFIndexItem& item) {
  if (!item.FEmpty) return;
  item.FEmpty = false;
  FDBFData->ReadAt(item.FRecNo);
  TDBFDBase& file = *FDBFData->File();
  if (file.GetFieldNull(FFieldNo)) {
    item.FNull = true;
    return;
  }
  switch (FFieldType) {
    case 2501:
    case 2503:
      item.FStringValue = Utf8ToUtf16(file.GetFieldAsString(FFieldNo));
      break;
    case 2509: {
      Variant v;
      file.GetFieldValue(FFieldNo, v);
      item.FIntValue = v.ToInt64();
      break;
    }
    case 2512:
    case 2513:
    case 2515:
      item.FFloatValue = file.GetFieldAsFloat(FFieldNo);
      break;
    default:
      item.FNull = true;
  }
}

int TVirtualDBFIndex::CompareItems(void* item1, void* item2) {
  TVirtualDBFIndexItem& a = Item(item1);
  TVirtualDBFIndexItem& b = Item(item2);
  LoadKey(a);
  LoadKey(b);
  FNull1 = a.FNull;
  FNull2 = b.FNull;
  if (a.FNull) return b.FNull ? 0 : -1;
  if (b.FNull) return 1;
  if (IsWideStringKey())
    return a.FStringValue.compare(b.FStringValue) < 0   ? -1
           : a.FStringValue.compare(b.FStringValue) > 0 ? 1
                                                        : 0;
  if (IsIntegerKey()) return a.FIntValue < b.FIntValue ? -1 : a.FIntValue > b.FIntValue ? 1 : 0;
  if (IsFloatKey()) {
    const double tolerance = FloatCompareTolerance;
    if (a.FFloatValue - b.FFloatValue > tolerance) return 1;
    if (b.FFloatValue - a.FFloatValue > tolerance) return -1;
    return 0;
  }
  return 0;
}

int64_t TDBFFieldAccessor::AsInteger(void*, void* buffer) const { return Item(buffer).FIntValue; }
double TDBFFieldAccessor::AsFloat(void*, void* buffer) const { return Item(buffer).FFloatValue; }
AnsiString TDBFFieldAccessor::AsAnsiString(void*, void* buffer) const {
  return WideToAnsi(Item(buffer).FStringValue);
}
std::u16string TDBFFieldAccessor::AsWideString(void*, void* buffer) const {
  return Item(buffer).FStringValue;
}

// ---- Data source ----

TDBFData::TDBFData(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
                   TDBFFormat dbfFormat, TDBFConnectMode connectMode, TDBFIndexKind indexOnReading)
    : FDatabase(database),
      FTableName(tableName),
      FConnectMode(connectMode),
      FIndexOnReading(indexOnReading) {
  SetCanUseLocalIndex(true);
  FFile = CreateDBFTableObject(GetDBFFormat(dbfFormat), database, tableName, codePage, connectMode,
                               indexOnReading);
}

TDBFData::~TDBFData() { ClearLocalIndexes(); }

TDBFFormat TDBFData::GetDBFFormat(TDBFFormat dbfFormat) const {
  if (FFile) return FFile->DBFFormat();
  std::string path = FDatabase;
  if (path.empty() || path.back() != '/') path += '/';
  path += FTableName;
  if (FTableName.find('.') == std::string::npos) path += ".DBF";
  return RecognizeDBFFormat(path, dbfFormat);
}

const TFieldAccessor& TDBFData::GetFieldAccessorClass() {
  static const TDBFFieldAccessor accessor;
  return accessor;
}

int TDBFData::FieldNo(int fieldIndex) const { return Fields().at(size_t(fieldIndex)).ActualIndex; }

void TDBFData::ReadAt(int64_t bookmark) {
  FFile->SetRecno(int32_t(bookmark - 1));
  FFile->ReadRecord();
  FLoadedRecNo = FFile->RecNo();
}

void TDBFData::AfterMove() {
  if (FFile->RecNo() != FLoadedRecNo) ReadAt(GetBookmark());
}

void TDBFData::GotoBookmark(int64_t bookmark) {
  if (bookmark != -1) FFile->SetRecno(int32_t(bookmark - 1));
}

void TDBFData::DescribeFields(TStringList* specificTypes) {
  if (!FFile->Active()) FFile->Open();
  TVirtualData::DescribeFields(specificTypes);
  FFields.clear();
  int idx = 1;
  for (int i = 0; i < FFile->FieldCount(); ++i) {
    TVirtualFieldDesc desc;
    FFile->DescribeField(i, idx, desc);
    FFields.push_back(std::move(desc));
  }
}

int64_t TDBFData::Open(PVirtualConstraint filter) {
  FFile->SetRecno(-1);
  FLoadedRecNo = -1;
  if (FIndexOnReading == ikLocal && filter->LocalIndex >= 0) {
    TVirtualLocalIndex* index = ConstraintLocalIndex(*filter);
    if (!index) return -1;
    return LocalIndexStep(filter, index->GetItem(filter)) ? GetBookmark() : -1;
  }
  return TVirtualData::Open(filter);
}

// From entry p of the plan's local index on, the first entry whose record
// passes the other items becomes current.
bool TDBFData::LocalIndexStep(PVirtualConstraint constraint, int p) {
  TVirtualLocalIndex* index = ConstraintLocalIndex(*constraint);
  if (!index) return false;
  while (p >= 0) {
    ReadAt(Item(index->Items(p)).FRecNo);
    if (constraint->Items.size() <= 1 || !OmitRecord(constraint, constraint->ItemIndex)) {
      return true;
    }
    p = index->GetNextItem(p + 1, constraint);
  }
  return false;
}

bool TDBFData::MoveToNextMatch(PVirtualConstraint constraint) {
  if (FIndexOnReading == ikLocal && constraint->LocalIndex >= 0) {
    TVirtualLocalIndex* index = ConstraintLocalIndex(*constraint);
    if (!index) return false;
    return LocalIndexStep(constraint, index->GetNextItem(constraint->CurrentItem + 1, constraint));
  }
  // Sequential scan over the live records (no index file class yet: the
  // table's MDX or CDX file takes no part in searches).
  for (;;) {
    FFile->Next();
    if (FFile->Eof()) return false;
    ReadAt(GetBookmark());
    if (FFile->GetRecordDeleted()) continue;
    if (!OmitRecord(constraint, -1)) return true;
  }
}

void TDBFData::Close() {
  FFile->Close();
  FLoadedRecNo = -1;
}

bool TDBFData::GetFieldNull(int fieldIndex) {
  AfterMove();
  return FFile->GetFieldNull(FieldNo(fieldIndex));
}

Variant TDBFData::GetFieldValue(int fieldIndex) {
  AfterMove();
  Variant value;
  FFile->GetFieldValue(FieldNo(fieldIndex), value);
  // A memo's bytes are text in the table's code page: the engine takes it as text.
  if (Fields()[size_t(fieldIndex)].DataType == dtMemo && value.IsArray()) {
    const std::string bytes(static_cast<const char*>(value.Data()), value.ElementCount());
    const unsigned page = FFile->TextCodePage();
    value = Variant(AnsiToWide(bytes, page ? page : GetACP()));
  }
  return value;
}

bool TDBFData::MatchFieldValue(int fieldIndex, TExpressionType operation, const Variant& value) {
  const int fieldNo = FieldNo(fieldIndex);
  AfterMove();
  Variant record;
  if (!FFile->GetFieldNull(fieldNo)) FFile->GetFieldValue(fieldNo, record);
  if (record.IsEmpty()) record = Variant::Null();
  Variant operand = value.IsEmpty() ? Variant::Null() : value;
  const Word dataType = Fields()[size_t(fieldIndex)].DataType;
  if (dataType == dtAStr && record.IsStr()) {
    record = Variant(Utf8ToUtf16(Trim(Utf16ToUtf8(record.ToUnicodeString()))));
  }
  if (dataType == dtFloat && !record.IsNull() && !operand.IsNull()) {
    const double a = record.ToDouble(), b = operand.ToDouble();
    return Accept(a < b ? -1 : a > b ? 1 : 0, operation);
  }
  switch (VarCompareValue(record, operand)) {
    case TVariantRelationship::vrEqual:
      return operation == ntEqual || operation == ntMoreEqual || operation == ntLessEqual;
    case TVariantRelationship::vrGreaterThan:
      return operation == ntMore || operation == ntMoreEqual || operation == ntNoEqual;
    case TVariantRelationship::vrLessThan:
      return operation == ntLess || operation == ntLessEqual || operation == ntNoEqual;
    default:
      return operation == ntNoEqual && !record.IsNull() && !operand.IsNull();
  }
}

bool TDBFData::MatchFieldValueInt64(int fieldIndex, TExpressionType operation, int64_t value) {
  return MatchFieldValue(fieldIndex, operation, Variant(value));
}

bool TDBFData::MatchFieldValueFloat(int fieldIndex, TExpressionType operation, double value) {
  return MatchFieldValue(fieldIndex, operation, Variant(value));
}

void TDBFData::EditRecord(TVirtualValues& values) {
  FFile->EditRecord(values);
  FLoadedRecNo = FFile->RecNo();
}

void TDBFData::InsertRecord(TVirtualValues& values) {
  FFile->InsertRecord(values);
  FLoadedRecNo = FFile->RecNo();
}

void TDBFData::DeleteRecord() {
  FFile->SetRecordDeleted(true);
  FLoadedRecNo = FFile->RecNo();
}

int TDBFData::GetLocalIndex(PVirtualConstraint constraint) {
  if (FIndexOnReading == ikNative) return -1;
  std::string name;
  for (const TVirtualConstraintItem& item : constraint->Items) {
    if (item.FieldIndex >= 0) name += Fields()[size_t(item.FieldIndex)].Name + ";";
  }
  const int existing = IndexOfLocalIndex(name);
  if (existing >= 0) return existing;
  if (constraint->ItemIndex < 0 || constraint->ItemIndex >= int(constraint->Items.size()) ||
      constraint->Items[size_t(constraint->ItemIndex)].FieldIndex < 0) {
    return -1;
  }
  auto index = std::make_unique<TVirtualDBFIndex>(this, GetRecordCount());
  for (int32_t b = 1; b <= GetRecordCount(); ++b) index->Add(new TVirtualDBFIndexItem(b));
  TVirtualDBFIndex* raw = index.get();
  const int position = AddLocalIndex(name, std::move(index));
  raw->Sort(constraint->Items[size_t(constraint->ItemIndex)].FieldIndex);
  return position;
}

void TDBFData::StartTransactionNoSQLite() {
  FFile->ClearTransactionData();
  FFile->SetInTransaction(true);
}

void TDBFData::CommitNoSQLite() {
  FFile->ClearTransactionData();
  FFile->SetInTransaction(false);
}

void TDBFData::RollbackNoSQLite() {
  if (FFile->InTransaction()) FFile->RollbackTransaction();
  FFile->ClearTransactionData();
  FFile->SetInTransaction(false);
  FLoadedRecNo = -1;
}

}  // namespace vex
