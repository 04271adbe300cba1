// TMemDataSet ranges: a start and an end key over the index columns
// (IndexFieldNames), edited in dsSetKey, and the storage's range filter that
// keeps the records whose index columns lie between them.
#include <cstring>

#include "MemDS.h"

namespace vex {

// Limits the records a dataset shows to those between a start and an end bound, each kept in its
// own record buffer. EnterSetKey selects the bound to edit and enters dsSetKey; ApplyRange leaves
// that state and installs RangeFilter in the storage, and CancelRange removes it again.
// RangeFilter reads the two buffers themselves at each call, so they must outlive the range. The
// exclusive flag travels inside each bound's buffer.
void TMemDataSet::CheckRangeIndex() {
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  if (!mem || mem->IndexFieldCount() == 0) DatabaseError("No index currently active", this);
}

void TMemDataSet::ClearRangeBuffer(TRecordBuffer Buffer) {
  VEX_ASSERT(FData && Buffer);
  std::memset(Buffer, 0, static_cast<size_t>(FRecBufSize));
  // RangeFilter skips a bound whose column is null, so a column that gets no value after this
  // leaves its side of the range open.
  for (int i = 0; i < FData->Fields().Count(); ++i)
    FData->SetNull(FData->Fields()[i], Buffer, true);
}

void TMemDataSet::EnterSetKey(TRecordBuffer Buffer, bool Clear) {
  // Both checks come before the clearing, so a dataset without an index raises with the old bound
  // still intact.
  CheckActive();
  CheckRangeIndex();
  if (Clear) ClearRangeBuffer(Buffer);
  FRangeCurrentBuffer = Buffer;
  SetState(dsSetKey);
}

void TMemDataSet::SetRangeStart() { EnterSetKey(FRangeStartBuffer, true); }
void TMemDataSet::SetRangeEnd() { EnterSetKey(FRangeEndBuffer, true); }
void TMemDataSet::EditRangeStart() { EnterSetKey(FRangeStartBuffer, false); }
void TMemDataSet::EditRangeEnd() { EnterSetKey(FRangeEndBuffer, false); }

bool TMemDataSet::KeyExclusive() {
  if (State() != dsSetKey) DatabaseError("Dataset not in edit or insert mode", this);
  return FRangeCurrentBuffer[FRecInfoOfs + kKeyExclusiveAt] != 0;
}

void TMemDataSet::SetKeyExclusive(bool Value) {
  if (State() != dsSetKey) DatabaseError("Dataset not in edit or insert mode", this);
  FRangeCurrentBuffer[FRecInfoOfs + kKeyExclusiveAt] = Value ? 1 : 0;
  // Even an unchanged flag counts as an edit, so SetRange with empty value lists still gets past
  // the Modified test in ApplyRange.
  SetModified(true);
}

void TMemDataSet::SetRange(const std::vector<Variant>& StartValues,
                           const std::vector<Variant>& EndValues, bool StartExlusive,
                           bool EndExclusive) {
  CheckBrowseMode();
  // mem may be null here; EnterSetKey raises for that before the loop in assign reads it.
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  auto assign = [&](TRecordBuffer buffer, const std::vector<Variant>& values, bool exclusive) {
    EnterSetKey(buffer, true);
    // Values beyond the index columns are ignored and missing ones stay null: with three index
    // columns and the values {5}, only the first column is bounded.
    for (size_t i = 0; i < values.size() && static_cast<int>(i) < mem->IndexFieldCount(); ++i) {
      const auto* column = static_cast<const TSortColumn*>(mem->IndexFields(static_cast<int>(i)));
      if (TField* field = FieldByNumber(column->FieldDesc->FieldNo())) field->SetValue(values[i]);
    }
    SetKeyExclusive(exclusive);
  };
  assign(FRangeStartBuffer, StartValues, StartExlusive);
  assign(FRangeEndBuffer, EndValues, EndExclusive);
  ApplyRange();
}

void TMemDataSet::ApplyRange() {
  if (State() != dsSetKey) return;
  const bool modified = Modified();
  CheckBrowseMode();
  if (!modified) return;
  FData->SetFilterRangeFunc([this](void* recBuf) { return RangeFilter(recBuf); });
  RefilterAndFirst();
  FRanged = true;
}

void TMemDataSet::CancelRange() {
  if (!FRanged) return;
  FData->SetFilterRangeFunc(nullptr);
  RefilterAndFirst();
  FRanged = false;
}

// Null index values sort before every value: a start bound drops them, an
// end bound keeps them.
bool TMemDataSet::RangeFilter(void* RecBuf) {
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  VEX_ASSERT(mem);
  // Sign of (bound − record) for one column.
  auto compare = [&](TRecordBuffer bound, TFieldDesc* desc) {
    void* valueBuf;
    Word valueType;
    int length;
    bool blank, hasParent, fixed, native;
    mem->GetMappedFieldBuf(bound, desc, valueBuf, valueType, length, blank, hasParent, fixed,
                           native);
    const bool recordNull = mem->GetNull(desc, RecBuf);
    int result;
    if (blank || valueBuf == nullptr)
      result = recordNull ? 0 : -1;
    else if (recordNull)
      result = 1;
    else {
      try {
        result = mem->CompareFieldValue(valueBuf, valueType, desc, RecBuf, {}, true);
      } catch (...) {
        // A non-native value buffer belongs to this call, so it is freed on the failing path as
        // well as on the normal one.
        if (!native) Marshal::FreeHGlobal(valueBuf);
        throw;
      }
    }
    if (!native && valueBuf) Marshal::FreeHGlobal(valueBuf);
    return result;
  };
  const bool startExclusive = FRangeStartBuffer[FRecInfoOfs + kKeyExclusiveAt] != 0;
  const bool endExclusive = FRangeEndBuffer[FRecInfoOfs + kKeyExclusiveAt] != 0;
  for (int i = 0; i < mem->IndexFieldCount(); ++i) {
    TFieldDesc* desc = static_cast<const TSortColumn*>(mem->IndexFields(i))->FieldDesc;
    if (!mem->GetNull(desc, FRangeStartBuffer)) {
      // With the bound 10, a record holding 7 gives a positive result and is dropped, while 10
      // gives 0 and is dropped only if the start is exclusive. Each column is tested on its own:
      // the start (1, 5) drops the record (2, 3) because 3 is below 5.
      const int result = compare(FRangeStartBuffer, desc);
      if (result > 0 || (result == 0 && startExclusive)) return false;
    }
    if (!mem->GetNull(desc, FRangeEndBuffer)) {
      const int result = compare(FRangeEndBuffer, desc);
      if (result < 0 || (result == 0 && endExclusive)) return false;
    }
  }
  return true;
}

}  // namespace vex
