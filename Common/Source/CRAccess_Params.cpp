// TParamDesc, TParamDescs and TDAParamInfo: parameter values, rows of an
// array execution, object values and their encryption. See CRAccess.h.
//
// Where a value lives (FData):
//   scalar            the value itself (encrypted when an encryptor is set)
//   object            varByRef (0x4000) whose pointer is the object
//   rows (array size  varByRef | varVariant (0x400C) pointing at the caller's
//   of 2 and more)    variant array (0x200C); row i is its element i
#include <cstring>

#include "CRAccess.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Encryptor type codes.
constexpr Word kEncryptAnsi = 1;
constexpr Word kEncryptWide = 3;
constexpr Word kEncryptBytes = 27;
constexpr Word kEncryptMemo = 31;
constexpr Word kEncryptWideMemo = 32;

[[noreturn]] void RaiseNotEncryptable(Word dataType) {
  throw Exception(Format(SDataTypeNotEncryptable, std::to_string(dataType)));
}

// The bytes of an encryptor's result: a byte array, or the code units of a text.
std::string ResultBytes(const Variant& value) {
  if (value.VType() == (varArray | varByte))
    return std::string(static_cast<const char*>(value.Data()), value.ElementCount());
  if (value.VType() == varOleStr || value.VType() == varUString) {
    const std::u16string wide = value.ToUnicodeString();
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
  }
  return value.ToAnsiString();
}

}  // namespace

// ---------------------------------------------------------------------------
// TDAParamInfo

void TDAParamInfo::AssignTo(TPersistent* dest) const {
  auto* target = dynamic_cast<TDAParamInfo*>(dest);
  if (!target) {
    TCollectionItem::AssignTo(dest);
    return;
  }
  target->FieldDesc = FieldDesc;
  target->Old = Old;
  target->ParamName = ParamName;
  target->ParamType = ParamType;
  target->ParamRef = ParamRef;
  target->SB = SB;
  target->StartPosition = StartPosition;
  target->EndPosition = EndPosition;
}

// ---------------------------------------------------------------------------
// TParamDescs

TParamDesc* TParamDescs::FindParam(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    TParamDesc* param = GetItems(i);
    if (param && SameText(param->GetName(), name)) return param;
  }
  return nullptr;
}

TParamDesc* TParamDescs::ParamByName(std::string_view name) const {
  TParamDesc* param = FindParam(name);
  VEX_ASSERT_MSG(param != nullptr, Format("Parameter %s not found", std::string(name)).c_str());
  return param;
}

// ---------------------------------------------------------------------------
// TParamDesc

TParamDesc::TParamDesc() = default;

TParamDesc::~TParamDesc() {
  if (FEncryptedBlob) FEncryptedBlob->Release();
  FEncryptedBlob = nullptr;
}

void TParamDesc::Assign(TParamDesc* source) {
  FName = source->FName;
  FDataType = source->FDataType;
  FSubDataType = source->FSubDataType;
  FParamType = source->FParamType;
  FSize = source->FSize;
  FIsNull = source->FIsNull;
  FIsBound = source->FIsBound;
  FConvertEOL = source->FConvertEOL;
  FNational = source->FNational;
}

void TParamDesc::Clear() {
  if (FArraySize > 1) SetArraySize(1);
  if (auto* blob = dynamic_cast<TBlob*>(FParamObject)) blob->Clear();
}

void TParamDesc::SetParamObject(TSharedObject* value) { FParamObject = value; }

int TParamDesc::GetMaxStringSize(TCRConnection* connection) {
  Variant value;
  connection->GetProp(prMaxStringSize, value);
  return value.ToInt32();
}

void TParamDesc::SetDataType(Word value) {
  if (value != FDataType && FArraySize > 1) FreeBuffer();
  FDataType = value;
}

void TParamDesc::SetArraySize(int value) {
  if (value == FArraySize) return;
  FreeBuffer();
  FArraySize = value;
}

void TParamDesc::SetSize(int value) {
  if (value != FSize && FArraySize > 1) FreeBuffer();
  FSize = value;
}

void TParamDesc::SetValue(const Variant& value) {
  if (value.VType() == (varArray | varVariant)) {
    SetArraySize(value.HighBound(1) + 1);
    FData.Clear();
    FData = Variant::RefToArray(const_cast<Variant*>(&value));
    FIsNull = false;
    return;
  }
  // Assigned, not built as a temporary: the text buffer of the last value is reused.
  if (FEncryptor)
    FData = EncryptValue(value);
  else
    FData = value;
  FIsNull = FData.IsClear();
}

void TParamDesc::CheckIndex(int index) const {
  if (index < 0 || (index > 0 && index >= FArraySize)) throw ERangeError(SArrayIndexOutOfRange);
}

// A row beyond the referenced array (an array size set larger than the
// array, or rows without an array at all) is refused like any other bad
// index instead of reading past the array (see
// ParamDescTest.RowsBeyondTheReferencedArrayAreRefused).
Variant* TParamDesc::GetItemPtr(int index) {
  CheckIndex(index);
  if (FArraySize < 2) return &FData;
  Variant* rows = FData.RefArray();
  if (!rows || rows->VType() != (varArray | varVariant) ||
      static_cast<size_t>(index) >= rows->ElementCount())
    throw ERangeError(SArrayIndexOutOfRange);
  return static_cast<Variant*>(rows->Data()) + index;
}

Variant TParamDesc::GetItemValue(int index) { return *GetItemPtr(index); }

void TParamDesc::SetItemValue(int index, const Variant& value) {
  Variant* row = GetItemPtr(index);
  if (FEncryptor)
    *row = EncryptValue(value);
  else
    *row = value;
  if (FArraySize <= 1) FIsNull = value.IsClear();
}

TSharedObject* TParamDesc::GetItemObject(int index) {
  const Variant* row = GetItemPtr(index);
  return row->VType() == varByRef ? TSharedObject::FromVariant(*row) : nullptr;
}

void TParamDesc::SetItemObject(int index, TSharedObject* value) {
  Variant* row = GetItemPtr(index);
  TSharedObject* held = row->VType() == varByRef ? TSharedObject::FromVariant(*row) : nullptr;
  if (value == held) return;
  if (held) held->Release();
  if (value) {
    *row = value->ToVariant();
    value->AddRef();
  } else {
    *row = Variant::Null();
  }
}

bool TParamDesc::GetItemNull(int index) {
  if (FArraySize < 2) return FIsNull;
  const Variant* row = GetItemPtr(index);
  if (IsObjectValue()) {
    TSharedObject* obj = row->VType() == varByRef ? TSharedObject::FromVariant(*row) : nullptr;
    if (!obj) return true;
    auto* blob = dynamic_cast<TBlob*>(obj);
    return blob && blob->IsNull();
  }
  return row->IsClear();
}

void TParamDesc::SetItemNull(int index, bool value) {
  if (!value) return;
  if (FArraySize < 2) {
    SetNull(true);
    return;
  }
  Variant* row = GetItemPtr(index);
  if (IsObjectValue()) {
    TSharedObject* obj = row->VType() == varByRef ? TSharedObject::FromVariant(*row) : nullptr;
    if (auto* blob = dynamic_cast<TBlob*>(obj)) blob->Clear();
  } else {
    *row = Variant();
  }
}

bool TParamDesc::IsObjectValue() {
  return (FDataType >= dtBlob && FDataType <= dtWideMemo) || FDataType == dtObject;
}

TSharedObject* TParamDesc::GetObject() {
  if (FData.IsClear()) return nullptr;
  VEX_ASSERT(FData.VType() == varByRef);
  return FData.Object() ? TSharedObject::FromVariant(FData) : nullptr;
}

void TParamDesc::SetObject(TSharedObject* value) {
  FData.Clear();
  TSharedObject* stored = value;
  if (FEncryptor) stored = EncryptBlob(dynamic_cast<TBlob*>(value));
  FData = stored ? stored->ToVariant() : Variant::FromObject(nullptr);
}

void TParamDesc::SetNull(bool value) {
  FIsNull = value;
  if (FData.VType() == varByRef || FArraySize > 1) return;
  FData = value ? Variant::Null() : Variant();
}

Variant TParamDesc::EncryptValue(const Variant& value) {
  VEX_ASSERT(FEncryptor != nullptr);
  if (value.IsClear()) return value;
  std::string bytes;
  Word code = 0;
  switch (FDataType) {
    case dtAStr:
    case dtExtAStr:
      bytes = value.ToAnsiString();
      code = kEncryptAnsi;
      break;
    case dtWStr:
    case dtExtWStr: {
      const std::u16string wide = value.ToUnicodeString();
      bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
      code = kEncryptWide;
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      if (value.VType() == (varArray | varByte))
        bytes.assign(static_cast<const char*>(value.Data()), value.ElementCount());
      else
        bytes = value.ToAnsiString();
      code = kEncryptBytes;
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      bytes = value.ToAnsiString();
      code = kEncryptBytes;
      break;
    default:
      RaiseNotEncryptable(FDataType);
  }
  uint32_t length = static_cast<uint32_t>(bytes.size());
  Variant encrypted = FEncryptor(bytes.data(), code, length);
  return length == 0 ? value : encrypted;
}

TBlob* TParamDesc::EncryptBlob(TBlob* blob) {
  if (!blob) return nullptr;
  if (FEncryptedBlob) {
    FEncryptedBlob->Release();
    FEncryptedBlob = nullptr;
  }
  if (FDataType < dtBlob || FDataType > dtWideMemo) RaiseNotEncryptable(FDataType);
  const Word code = FDataType == dtBlob ? kEncryptBytes
                    : blob->IsUnicode() ? kEncryptWideMemo
                                        : kEncryptMemo;
  const TBytes content = blob->AsBytes();
  uint32_t length = static_cast<uint32_t>(content.size());
  // An empty (null) blob is not handed over: it stays empty, so that it
  // still reaches the server as null
  // (EncryptTableTest.EncryptTableRewritesTheNamedColumns).
  Variant encrypted;
  if (length > 0) encrypted = FEncryptor(content.data(), code, length);
  if (length == 0) {
    // Kept in clear: the copy shares the blob's content.
    FEncryptedBlob = blob->Clone();
  } else {
    // The copy gets content of its own; the caller's blob is left as it is.
    FEncryptedBlob = blob->Clone(false, false);
    const std::string bytes = ResultBytes(encrypted);
    FEncryptedBlob->Write(0, static_cast<int>(bytes.size()), bytes.data());
  }
  return FEncryptedBlob;
}

}  // namespace vex
