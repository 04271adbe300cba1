#include "MemData.h"

namespace vex {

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
  static const TDataClass base("TData");
  return base;
}

// ---------------------------------------------------------------------------
// TFieldDesc

TFieldDesc::TFieldDesc(const TDataClass* recordSetClass) : FRecordSetClass(recordSetClass) {}

void TFieldDesc::SetDataType(Word value) {
  FDataType = value;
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
  SetDataType(fieldDesc.FDataType);
  SetSubDataType(fieldDesc.FSubDataType);
  FLength = fieldDesc.FLength;
  FScale = fieldDesc.FScale;
  FSize = fieldDesc.FSize;
  FOffset = fieldDesc.FOffset;
  FRequired = fieldDesc.FRequired;
  FFieldNo = fieldDesc.FFieldNo;
}

}  // namespace vex
