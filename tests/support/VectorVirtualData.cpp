/*
 * Serves an in-memory table of variant rows through the virtual data interface, with failures that
 * can be planned and counters that can be read. Scans and edits share one cursor, FCurrent, which
 * holds a row's 1-based bookmark; field reads, matches and changes go to the row it names. Open
 * and Next move it either row by row through the base class or along a sorted local index when the
 * constraint has one. Deleting only flags a row, so a bookmark always equals the row's position
 * plus one. A transaction copies the whole table at its start, and a rollback puts that copy back.
 */
#include "VectorVirtualData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vex::test {

namespace {

bool IsIntegerType(Word t) { return t >= dtInt8 && t <= dtUInt64; }
bool IsFloatType(Word t) { return t >= dtSingle && t <= dtFMTBCD; }
bool IsDateType(Word t) { return t >= dtDate && t <= dtDateTime; }
bool IsWideType(Word t) {
  return t == dtWStr || t == dtExtWStr || t == dtWideChar || t == dtWideMemo;
}
bool IsTextType(Word t) {
  return IsWideType(t) || t == dtAStr || t == dtExtAStr || t == dtChar || t == dtMemo;
}

// Decides whether CompareNumbers may take its exact integer path; booleans count as integers here.
bool IsIntegerVariant(const Variant& v) {
  TVarType t = v.VType();
  return t == 2 || t == 3 || (t >= 0x10 && t <= 0x15) || t == varBoolean;
}

int Sign(long double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// An array variant is taken as raw bytes with an explicit length, so embedded zero bytes survive.
// The element count serves as the byte length, which fits one-byte elements.
std::string Bytes(const Variant& v) {
  if (v.IsArray()) return std::string(static_cast<const char*>(v.Data()), v.ElementCount());
  return v.ToAnsiString();
}

// Turns a three-way comparison result into the answer for one operator. Operators outside the six
// handled here match nothing.
bool Matches(int cmp, TExpressionType operation) {
  switch (operation) {
    case ntEqual:
      return cmp == 0;
    case ntMore:
      return cmp > 0;
    case ntLess:
      return cmp < 0;
    case ntMoreEqual:
      return cmp >= 0;
    case ntLessEqual:
      return cmp <= 0;
    case ntNoEqual:
      return cmp != 0;
    default:
      return false;
  }
}

// Numbers: exactly for two integers, else within the data layer's relative
// tolerance of 1e-12.
int CompareNumbers(const Variant& a, const Variant& b) {
  if (IsIntegerVariant(a) && IsIntegerVariant(b)) {
    int64_t x = a.ToInt64(), y = b.ToInt64();
    return x > y ? 1 : (x < y ? -1 : 0);
  }
  // The tolerance scales with the smaller magnitude but never drops below 1e-12. For 1e15 and 1e15
  // + 1 it is 1000, so the two compare equal as doubles; as two integers they would differ.
  double x = a.ToDouble(), y = b.ToDouble();
  double tolerance = std::max(std::min(std::fabs(x), std::fabs(y)) * 1e-12, 1e-12);
  if (x - y > tolerance) return 1;
  if (y - x > tolerance) return -1;
  return 0;
}

// Reads typed values straight from a row: the buffer is a TVectorRow and the field is a handle
// made by GetFieldHandle. It holds no state, so one instance can serve all callers.
class TVectorAccessor : public TFieldAccessor {
 public:
  // Undoes the offset of GetFieldHandle: handle 1 is column 0.
  static int FieldOf(void* field) {
    return static_cast<int>(reinterpret_cast<intptr_t>(field)) - 1;
  }
  static const Variant& ValueOf(void* field, void* buffer) {
    return static_cast<TVectorRow*>(buffer)->Values[static_cast<size_t>(FieldOf(field))];
  }
  int64_t AsInteger(void* field, void* buffer) const override {
    return ValueOf(field, buffer).ToInt64();
  }
  double AsFloat(void* field, void* buffer) const override {
    return ValueOf(field, buffer).ToDouble();
  }
  AnsiString AsAnsiString(void* field, void* buffer) const override {
    return ValueOf(field, buffer).ToAnsiString();
  }
  std::u16string AsWideString(void* field, void* buffer) const override {
    return ValueOf(field, buffer).ToUnicodeString();
  }
};

// Pointers to the rows, sorted by one field (nulls first).
class TVectorLocalIndex : public TVirtualLocalIndex {
 public:
  TVectorLocalIndex(TVectorVirtualData* data, Word dataType, int capacity)
      : TVirtualLocalIndex(data, capacity), FDataType(dataType) {}

  // The handle is the column index plus one, cast to a pointer, so that column 0 does not become a
  // null pointer.
  void* GetFieldHandle(int fieldIndex) override {
    return reinterpret_cast<void*>(static_cast<intptr_t>(fieldIndex + 1));
  }
  void* GetItemBuffer(void* item) override { return item; }
  // Besides returning the order, this records in FNull1 and FNull2 which side was null, since a
  // result of 0 or -1 alone does not tell that.
  int CompareItems(void* item1, void* item2) override {
    const Variant& a = TVectorAccessor::ValueOf(FFieldPtr, item1);
    const Variant& b = TVectorAccessor::ValueOf(FFieldPtr, item2);
    FNull1 = a.IsNull();
    FNull2 = b.IsNull();
    return CompareStored(FDataType, a, b);
  }
  bool IsIntegerKey() override { return IsIntegerType(FDataType); }
  bool IsDateTimeKey() override { return IsDateType(FDataType); }
  // Date columns answer yes here as well as in IsDateTimeKey, because they are compared as
  // numbers.
  bool IsFloatKey() override { return IsFloatType(FDataType) || IsDateType(FDataType); }
  bool IsAnsiStringKey() override { return IsTextType(FDataType) && !IsWideType(FDataType); }
  bool IsWideStringKey() override { return IsWideType(FDataType); }

 private:
  Word FDataType;
};

}  // namespace

// The one ordering used by both the index sort and MatchFieldValue, so indexed and plain scans
// agree. Two nulls are equal and a null sorts before any value. The column's type picks the
// comparison: numbers, dates and booleans numerically, text by UTF-16 code units (case matters),
// the rest by bytes.
int CompareStored(Word dataType, const Variant& a, const Variant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  if (IsIntegerType(dataType) || IsFloatType(dataType) || IsDateType(dataType) ||
      dataType == dtBool)
    return CompareNumbers(a, b);
  if (IsTextType(dataType)) return Sign(a.ToUnicodeString().compare(b.ToUnicodeString()));
  return Sign(Bytes(a).compare(Bytes(b)));
}

TVectorVirtualData::TVectorVirtualData(std::vector<TVectorColumn> columns)
    : FColumns(std::move(columns)) {}

void TVectorVirtualData::AddRow(std::vector<Variant> values) {
  TVectorRow row;
  // Rows are only appended or flagged, never erased, so the position plus one stays a valid
  // bookmark.
  row.Bookmark = static_cast<int64_t>(FRows.size()) + 1;
  row.Values = std::move(values);
  // Short rows are padded with nulls and surplus values are dropped, so every row has one value
  // per column.
  row.Values.resize(FColumns.size(), Variant::Null());
  FRows.push_back(std::move(row));
}

int TVectorVirtualData::LiveCount() const {
  int n = 0;
  for (const TVectorRow& r : FRows) n += r.Deleted ? 0 : 1;
  return n;
}

void TVectorVirtualData::SetFault(TVectorFault fault, TVectorFaultKind kind, int after) {
  FFault = fault;
  FFaultKind = kind;
  FFaultAfter = after;
}

// Only calls for the planned fault count down. With FFaultAfter at 2, two calls pass and the third
// throws; the plan is not cleared, so later calls throw too.
void TVectorVirtualData::MaybeFail(TVectorFault fault) {
  if (FFault != fault) return;
  if (FFaultAfter > 0) {
    --FFaultAfter;
    return;
  }
  switch (FFaultKind) {
    case TVectorFaultKind::Framework:
      throw EVirtualQueryError("vector source: planned failure");
    case TVectorFaultKind::Standard:
      throw std::runtime_error("vector source: standard failure");
    case TVectorFaultKind::Foreign:
      // Throws a plain int, which handlers for std::exception do not catch.
      throw 42;
  }
}

// Throws when the cursor stands before the first row (0) or past the last. A deleted row is still
// returned.
TVectorRow& TVectorVirtualData::Current() {
  if (FCurrent < 1 || FCurrent > static_cast<int64_t>(FRows.size()))
    throw EVirtualQueryError("vector source: no row at bookmark " + std::to_string(FCurrent));
  return FRows[static_cast<size_t>(FCurrent - 1)];
}

const TFieldAccessor& TVectorVirtualData::GetFieldAccessorClass() {
  static const TVectorAccessor accessor;
  return accessor;
}

// Steps at least once, then over deleted rows. With row 2 of 3 deleted, the cursor goes from 1 to
// 3, and from 3 to 4, which IsEof reports as the end.
void TVectorVirtualData::MoveNext() {
  ++FCurrent;
  while (FCurrent <= static_cast<int64_t>(FRows.size()) &&
         FRows[static_cast<size_t>(FCurrent - 1)].Deleted)
    ++FCurrent;
}

bool TVectorVirtualData::IsEof(PVirtualConstraint) {
  return FCurrent > static_cast<int64_t>(FRows.size());
}

bool TVectorVirtualData::MatchFieldValue(int fieldIndex, TExpressionType operation,
                                         const Variant& value) {
  const Variant& stored = Current().Values[static_cast<size_t>(fieldIndex)];
  // A null on either side fails every operator, ntNoEqual included, although CompareStored would
  // order nulls.
  if (stored.IsNull() || value.IsClear()) return false;
  return Matches(CompareStored(FColumns[static_cast<size_t>(fieldIndex)].DataType, stored, value),
                 operation);
}

bool TVectorVirtualData::MatchFieldValueInt64(int fieldIndex, TExpressionType operation,
                                              int64_t value) {
  return MatchFieldValue(fieldIndex, operation, Variant(value));
}

bool TVectorVirtualData::MatchFieldValueFloat(int fieldIndex, TExpressionType operation,
                                              double value) {
  return MatchFieldValue(fieldIndex, operation, Variant(value));
}

void TVectorVirtualData::DescribeFields(TStringList* specificTypes) {
  TVirtualData::DescribeFields(specificTypes);
  // Whatever the base call left in FFields is dropped; the list is rebuilt so that ActualIndex
  // equals the column position used by the other methods.
  FFields.clear();
  for (size_t i = 0; i < FColumns.size(); ++i) {
    TVirtualFieldDesc f;
    f.Name = FColumns[i].Name;
    f.DataType = FColumns[i].DataType;
    f.Length = FColumns[i].Length;
    f.Scale = FColumns[i].Scale;
    f.IsKey = FColumns[i].IsKey;
    f.NotNull = FColumns[i].NotNull;
    f.ActualIndex = static_cast<int32_t>(i);
    FFields.push_back(f);
  }
}

// Walks the index from position until a row passes the constraint, and returns its bookmark, or -1
// when the index runs out.
int64_t TVectorVirtualData::ScanIndexFrom(int position, PVirtualConstraint filter) {
  TVirtualLocalIndex* index = ConstraintLocalIndex(*filter);
  while (index && position >= 0) {
    auto* row = static_cast<TVectorRow*>(index->Items(position));
    // Must precede OmitRecord, because the match methods read the row through Current().
    FCurrent = row->Bookmark;
    // The index may still hold rows deleted after it was built, so the flag is checked here.
    if (!row->Deleted && !OmitRecord(filter, -1)) return FCurrent;
    position = index->GetNextItem(filter->CurrentItem + 1, filter);
  }
  return -1;
}

int64_t TVectorVirtualData::Open(PVirtualConstraint filter) {
  MaybeFail(TVectorFault::Open);
  // Zero stands before the first row, so the first MoveNext lands on the first live one.
  FCurrent = 0;
  if (TVirtualLocalIndex* index = ConstraintLocalIndex(*filter))
    return ScanIndexFrom(index->GetItem(filter), filter);
  return TVirtualData::Open(filter);
}

int64_t TVectorVirtualData::Next(int64_t bookmark, PVirtualConstraint filter) {
  MaybeFail(TVectorFault::Next);
  // The end marker stays at the end. The fault check above has already counted this call.
  if (bookmark == -1) return -1;
  if (TVirtualLocalIndex* index = ConstraintLocalIndex(*filter)) {
    if (filter->CurrentItem < 0) return -1;
    return ScanIndexFrom(index->GetNextItem(filter->CurrentItem + 1, filter), filter);
  }
  return TVirtualData::Next(bookmark, filter);
}

bool TVectorVirtualData::GetFieldNull(int fieldIndex) {
  return Current().Values[static_cast<size_t>(fieldIndex)].IsNull();
}

Variant TVectorVirtualData::GetFieldValue(int fieldIndex) {
  MaybeFail(TVectorFault::Column);
  const Variant& v = Current().Values.at(static_cast<size_t>(fieldIndex));
  return v.IsNull() ? Variant::Null() : v;
}

// Converts incoming values to the form rows keep, one per column, with both null and empty results
// stored as Null. A wrong number of values throws before anything is converted.
std::vector<Variant> TVectorVirtualData::ToStored(TVirtualValues& values) {
  if (values.size() != FColumns.size())
    throw EVirtualQueryError("vector source: " + std::to_string(values.size()) + " values for " +
                             std::to_string(FColumns.size()) + " columns");
  std::vector<Variant> stored;
  for (size_t i = 0; i < values.size(); ++i) {
    Variant v = values[i].ValueType == vrNull
                    ? Variant::Null()
                    : ConvertConstraintValue(static_cast<int>(i), values[i]);
    stored.push_back(v.IsEmpty() ? Variant::Null() : v);
  }
  return stored;
}

void TVectorVirtualData::EditRecord(TVirtualValues& values) {
  MaybeFail(TVectorFault::Update);
  TVectorRow& row = Current();
  std::vector<Variant> stored = ToStored(values);
  // Values marked Unchanged keep what the row holds. The row is replaced only after all
  // conversions succeed, so a failed one leaves it intact.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i].Unchanged) stored[i] = row.Values[i];
  row.Values = std::move(stored);
  if (FLogChanges) FChanges.push_back({'E', row.Bookmark, values});
}

void TVectorVirtualData::InsertRecord(TVirtualValues& values) {
  MaybeFail(TVectorFault::Update);
  std::vector<Variant> stored = ToStored(values);
  AddRow(std::move(stored));
  // The cursor moves to the new row, so its bookmark can be read from FCurrent.
  FCurrent = FRows.back().Bookmark;
  if (FLogChanges) FChanges.push_back({'I', FCurrent, values});
}

void TVectorVirtualData::DeleteRecord() {
  MaybeFail(TVectorFault::Update);
  TVectorRow& row = Current();
  // The row keeps its slot; erasing it would shift the bookmarks of all later rows.
  row.Deleted = true;
  if (FLogChanges) FChanges.push_back({'D', row.Bookmark, {}});
}

void TVectorVirtualData::StartTransaction() {
  MaybeFail(TVectorFault::Begin);
  ++FStartCount;
  // A full copy of the rows, deleted flags included. The planned fault comes first, so a failed
  // start leaves the count and snapshot untouched.
  FSnapshot = FRows;
  FInTransaction = true;
}

void TVectorVirtualData::Commit() {
  // A planned failure here leaves the transaction open and the snapshot in place, so Rollback can
  // still restore the rows.
  MaybeFail(TVectorFault::Commit);
  ++FCommitCount;
  FSnapshot.clear();
  FInTransaction = false;
}

// Outside a transaction this only counts the call and leaves the rows alone. Entries already in
// FChanges stay there after a rollback.
void TVectorVirtualData::Rollback() {
  MaybeFail(TVectorFault::Rollback);
  ++FRollbackCount;
  if (FInTransaction) {
    FRows = std::move(FSnapshot);
    ClearLocalIndexes();  // the index pointed into the rows replaced here
  }
  FSnapshot.clear();
  FInTransaction = false;
}

// Date, boolean and binary columns are not simple here, even though dates and booleans compare as
// numbers.
bool TVectorVirtualData::IsSimpleFieldType(int fieldIndex) {
  Word t = FColumns[static_cast<size_t>(fieldIndex)].DataType;
  return IsIntegerType(t) || IsFloatType(t) || IsTextType(t);
}

bool TVectorVirtualData::BookmarkExists(int64_t bookmark) {
  // The base check runs first; FRows is indexed only when it accepts the bookmark.
  return TVirtualData::BookmarkExists(bookmark) &&
         !FRows[static_cast<size_t>(bookmark - 1)].Deleted;
}

// Returns the index for the constraint's chosen item, building it on first use and finding it by
// column name afterwards. The answer is -1 when no item is chosen or the item names no column.
int TVectorVirtualData::GetLocalIndex(PVirtualConstraint constraint) {
  if (constraint->ItemIndex < 0) return -1;
  const TVirtualConstraintItem& item =
      constraint->Items[static_cast<size_t>(constraint->ItemIndex)];
  if (item.FieldIndex < 0) return -1;
  std::string name = FColumns[static_cast<size_t>(item.FieldIndex)].Name;
  int existing = IndexOfLocalIndex(name);
  if (existing >= 0) return existing;
  auto index = std::make_unique<TVectorLocalIndex>(
      this, FColumns[static_cast<size_t>(item.FieldIndex)].DataType,
      static_cast<int>(FRows.size()));
  for (TVectorRow& row : FRows)
    if (!row.Deleted) index->Add(&row);
  index->Sort(item.FieldIndex);
  // Counts real builds only; a reused index returns earlier.
  ++FLocalIndexBuilds;
  return AddLocalIndex(name, std::move(index));
}

// Claims a single row only while the flag is set and the plan has an equality on an actual column.
bool TVectorVirtualData::ClaimsOneRow(const TVirtualConstraint& plan) {
  return FClaimsOneRow &&
         std::any_of(plan.Items.begin(), plan.Items.end(), [](const TVirtualConstraintItem& item) {
           return item.FieldIndex >= 0 && item.Operation == ntEqual;
         });
}

void TVectorVirtualData::OneRowRefused(const TVirtualConstraint&) {
  // One refusal turns the claim off for later plans as well, until the flag is set again.
  FClaimsOneRow = false;
  ++FOneRowRefusals;
}

}  // namespace vex::test
