/*
 * Answers which data types are blobs, objects or complex values and how wide their record slots
 * are, keeps field descriptors, and places the fields in a record buffer. A descriptor asks its
 * record-set class in SetDataType and caches the answers as flags. The descriptor list is searched
 * by linear scan, and MakeUniqueFieldNames tests its new names through that same search.
 * InitRecordLayout reads type, size, kind and parent from the descriptors and writes offsets back,
 * so those must be set first and the layout redone when they change.
 */
#include "MemData.h"

#include <algorithm>
#include <vector>

#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

double FloatCompareTolerance = 0;

// ---------------------------------------------------------------------------
// Class-level type questions

bool TDataClass::IsBlobDataType(Word dataType) const {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

bool TDataClass::IsObjectDataType(Word dataType) const {
  (void)dataType;
  return false;
}

bool TDataClass::IsSharedObjectDataType(Word dataType) const {
  // Both calls are virtual, so a class that overrides only the blob or object answer changes this
  // one too, and IsComplexDataType with it.
  return IsBlobDataType(dataType) || IsObjectDataType(dataType);
}

bool TDataClass::IsComplexDataType(Word dataType) const {
  switch (dataType) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
    case dtVariant:
      return true;
    default:
      return IsSharedObjectDataType(dataType);
  }
}

// The length counts only for the string and byte types; the other slots have a fixed width. Ten
// characters take 11 bytes as dtAStr and 22 as dtWStr, whose terminating zero is two bytes wide.
int TDataClass::GetBufferSize(Word dataType, int lengthInChars) const {
  switch (dataType) {
    case dtAStr:
    case dtBytes:
      return lengthInChars + 1;
    case dtWStr:
      return 2 * lengthInChars + 2;
    case dtVarBytes:
      return lengthInChars + 2;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBool:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
      return 4;
    case dtInt64:
    case dtUInt64:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtDate:
    case dtTime:
    case dtDateTime:
      return 8;
    case dtExtended:
      return 10;
    case dtFMTBCD:
      return 34;
    case dtSQLTimeStamp:
      return 16;
    case dtSQLTimeStampOffset:
      return 20;
    case dtGuid:
      return kGuidSlotSize;
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
    case dtVariant:
    case dtObject:
    case dtReference:
    case dtArray:
    case dtTable:
    case dtCursor:
    case dtXML:
      return kPointerSlotSize;
    default:  // dtUnknown, dtChar, dtWideChar and codes above dtXML
      return kDefaultSlotSize;
  }
}

const TDataClass& DataClassBase() {
  static const TDataClass base;
  return base;
}

// ---------------------------------------------------------------------------
// TFieldDesc

TFieldDesc::TFieldDesc(const TDataClass* recordSetClass) : FRecordSetClass(recordSetClass) {}

void TFieldDesc::SetDataType(Word value) {
  FDataType = value;
  // Without a record-set class the base answers apply, so no type counts as an object.
  const TDataClass& c = FRecordSetClass != nullptr ? *FRecordSetClass : DataClassBase();
  FIsBlob = c.IsBlobDataType(value);
  FIsObject = c.IsObjectDataType(value);
  FIsSharedObject = c.IsSharedObjectDataType(value);
  FIsComplex = c.IsComplexDataType(value);
}

void TFieldDesc::SetParentField(TFieldDesc* value) {
  FParentField = value;
  FHasParent = value != nullptr;
}

void TFieldDesc::Assign(const TFieldDesc& fieldDesc) {
  FName = fieldDesc.FName;
  FActualName = fieldDesc.FActualName;
  // Goes through the setter so that the flags come from this descriptor's own record-set class,
  // which may answer differently from the source's.
  SetDataType(fieldDesc.FDataType);
  SetSubDataType(fieldDesc.FSubDataType);
  FLength = fieldDesc.FLength;
  FScale = fieldDesc.FScale;
  FSize = fieldDesc.FSize;
  FOffset = fieldDesc.FOffset;
  FRequired = fieldDesc.FRequired;
  FFieldNo = fieldDesc.FFieldNo;
}

// ---------------------------------------------------------------------------
// TFieldDescs

namespace {

bool SameName(std::string_view a, std::string_view b) { return AnsiSameText(a, b); }

}  // namespace

TFieldDesc* TFieldDescs::FindField(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* field = Items(i);
    if (field != nullptr && !field->HasParent() && SameName(field->Name(), name)) return field;
  }
  // Runs only after the whole list has failed on top-level names. If field 0 has the ActualName
  // "ID" and field 1 the Name "ID", a search for "ID" returns field 1.
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* field = Items(i);
    if (field == nullptr) continue;
    if ((field->HasParent() && SameName(field->Name(), name)) ||
        SameName(field->ActualName(), name))
      return field;
  }
  return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(std::string_view name) const {
  TFieldDesc* field = FindField(name);
  if (field == nullptr) throw Exception(Format("Field %s not found", name));
  return field;
}

TFieldDesc* TFieldDescs::FieldByActualFieldNo(int actualFieldNo) const {
  for (int i = 0; i < Count(); ++i) {
    TFieldDesc* field = Items(i);
    // A descriptor starts with -1 here, so searching for -1 finds the first one not yet numbered.
    if (field != nullptr && field->ActualFieldNo() == actualFieldNo) return field;
  }
  return nullptr;
}

void MakeUniqueFieldNames(TFieldDescs& fields) {
  std::vector<TFieldDesc*> work;
  for (int i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    if (field != nullptr && !field->HasParent()) work.push_back(field);
  }
  // The comparison also marks equal names as Reserved. Two neighbours in the sorted result must
  // have been compared with each other, so each member of a group gets marked.
  std::sort(work.begin(), work.end(), [](TFieldDesc* a, TFieldDesc* b) {
    const int c = AnsiCompareText(a->Name(), b->Name());
    if (c == 0 && a != b) {
      a->SetReserved(true);
      b->SetReserved(true);
    }
    return c != 0 ? c < 0 : a->FieldNo() < b->FieldNo();
  });
  int n = 0;
  const TFieldDesc* previous = nullptr;
  for (TFieldDesc* field : work) {
    // A name that is neither shared nor empty stays as it is and ends the numbering of the group
    // before it.
    if (!field->Reserved() && !field->Name().empty()) {
      n = 0;
      previous = field;
      continue;
    }
    if (n > 1 && previous != nullptr) {
      // Still the same group when the previous name minus its "_<n-1>" is this name.
      const std::string& prev = previous->Name();
      // n is already one past the last suffix used, so n - 1 gives its length. With previous "A_1"
      // and n = 2, cut is 2 and rest is "A": another "A" continues as "A_2", while a "B" restarts
      // at 0.
      const size_t cut = std::to_string(n - 1).size() + 1;
      const std::string rest =
          prev.size() >= cut ? prev.substr(0, prev.size() - cut) : std::string();
      if (!SameName(rest, field->Name())) n = 0;
    }
    if (n != 0 || field->Name().empty()) {
      std::string candidate = field->Name() + "_" + std::to_string(n);
      // FindField also matches child names and ActualName, so a suffix that collides with one of
      // those is skipped as well.
      while (fields.FindField(candidate) != nullptr) {
        ++n;
        candidate = field->Name() + "_" + std::to_string(n);
      }
      field->SetName(candidate);
    }
    ++n;
    previous = field;
  }
}

// ---------------------------------------------------------------------------
// Record layout

TRecordLayout InitRecordLayout(TFieldDescs& fields, int indicatorItemSize) {
  TRecordLayout layout;
  int calcCount = 0;
  for (int i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    // Child fields get no slot here, yet they still count in fields.Count() for the indicators
    // below.
    if (field->FieldDescKind() == fdkCalculated || field->HasParent()) continue;
    if (field->DataType() == dtWStr && layout.DataSize % 2 != 0) ++layout.DataSize;
    field->SetOffset(layout.DataSize);
    layout.DataSize += field->Size();
  }
  // With one-byte indicators, a dtAStr of size 11, a dtWStr of size 22 and a calculated dtInt32 of
  // size 4, the offsets are 0, 12 and 38. DataSize is 34, RecordSize 37 padded to 38, and
  // CalcRecordSize 5 padded to 6.
  layout.RecordSize = layout.DataSize + fields.Count() * indicatorItemSize;
  layout.RecordSize += layout.RecordSize % 2;
  // Needs a second pass because calculated offsets start at RecordSize, which is known only once
  // the data fields are placed.
  for (int i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    if (field->FieldDescKind() != fdkCalculated) continue;
    field->SetActualFieldNo(++calcCount);
    if (field->DataType() == dtWStr && (layout.RecordSize + layout.CalcDataSize) % 2 != 0)
      ++layout.CalcDataSize;
    field->SetOffset(layout.RecordSize + layout.CalcDataSize);
    layout.CalcDataSize += field->Size();
  }
  layout.CalcRecordSize = calcCount * indicatorItemSize + layout.CalcDataSize;
  if (layout.CalcRecordSize > 0) layout.CalcRecordSize += layout.CalcRecordSize % 2;
  return layout;
}

}  // namespace vex
