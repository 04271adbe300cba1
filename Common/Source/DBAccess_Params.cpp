// TDAParam, TDAParamValue, TDAParams: parameters of SQL components and
// datasets, as single values or DML arrays, with their shared objects.
// In order: TDAParam (a value or an array of them, its objects such as
// blobs, and its typed accessors; a by-reference array value is asserted to
// be the parameter's own); TDAParamValue, one row of a DML array seen as a
// parameter; TDAParams, the list.
#include <cstring>

#include "CodePages.h"
#include "DBAccess.h"
#include "DateUtils.h"
#include "Filer.h"
#include "Streams.h"

namespace vex {

namespace {

// Holds SQL parameters, each as one value or as an array with one element per row of a DML batch.
// With FValueCount 1, a TDAParam keeps its value in the base TParam or, for blob types, in the
// reference-counted FParamObject. With a higher count the values sit in the slots of FDataPtr, and
// SetValueCount moves them between the two forms. TDAParamValue is a movable view of one row that
// forwards to the parameter while it is single. TDAParams finds the connection that decides which
// types arrays may have.
bool IsByteArray(const Variant& v) { return v.VType() == (varArray | varByte); }

// A byte array is copied as it is, and an empty or null value gives no bytes. Other values give
// the bytes of their ANSI text, not of their binary form.
TBytes BytesOf(const Variant& v) {
  if (IsByteArray(v)) {
    const auto* data = static_cast<const uint8_t*>(v.Data());
    return TBytes(data, data + v.ElementCount());
  }
  if (v.IsClear()) return {};
  const AnsiString text = v.ToAnsiString();
  return TBytes(text.begin(), text.end());
}

// Time stamp types are not counted here; they carry their own record instead of a TDateTime.
bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

// The platform's date, time or date-time text of a value of that type.
std::string DateText(TFieldType t, TDateTime value) {
  if (t == ftDate) return DateToStr(value);
  if (t == ftTime) return TimeToStr(value);
  return DateTimeToStr(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// TDAParam

TDAParam::TDAParam(TCollection* Collection) : TParam(Collection) { SetBound(ParamDefaultBound); }

// Only one of the two calls finds work: FreeArrayObjects returns at once for a single value, and
// an array holds its objects in the slots.
TDAParam::~TDAParam() {
  FreeObject();
  FreeArrayObjects();
}

// Gives null for a parameter outside a TDAParams list.
TCustomDAConnection* TDAParam::Connection() const {
  auto* params = dynamic_cast<TDAParams*>(Collection());
  return params ? params->GetConnection() : nullptr;
}

// A slot refers to an object only when its kind is varByRef; empty and plain slots give null. The
// pointer is borrowed, as no reference is added.
TSharedObject* TDAParam::SlotObject(const Variant& slot) {
  return slot.VType() == varByRef ? static_cast<TSharedObject*>(slot.Object()) : nullptr;
}

TBlob* TDAParam::Blob() const {
  // The const_cast is needed because GetParamObject may create the blob on first use, even for a
  // reader. The type must be a blob type, or the assertion fails.
  auto* blob = dynamic_cast<TBlob*>(const_cast<TDAParam*>(this)->GetParamObject());
  VEX_ASSERT(blob != nullptr);
  return blob;
}

void TDAParam::SetDataType(TFieldType Value) {
  const TFieldType old = DataType();
  if (Value == old) return;
  // The new type is checked before anything changes. The element objects are then released while
  // DataType() still gives the old type, because FreeArrayObjects tests it and would skip them
  // after the switch.
  if (FValueCount > 1) {
    CheckArrayType(Value);
    if (IsSharedObjectDataType(old)) FreeArrayObjects();
  }
  if (IsSharedObjectDataType(old)) FreeObject();
  SetDataTypeValue(Value);
  FSubDataType = 0;
  // A single value gets its object at once; array elements get theirs on first access in
  // TDAParamValue::GetObject.
  if (IsSharedObjectDataType(Value) && FValueCount <= 1) FParamObject = CreateObject();
}

TSharedObject* TDAParam::CreateObject() {
  // Types that are not blobs have no object here, so callers must expect null.
  if (!IsBlobDataType(DataType())) return nullptr;
  return new TBlob(IsUnicodeBlob());
}

void TDAParam::FreeObject() {
  if (!FParamObject) return;
  TSharedObject* obj = FParamObject;
  // The member is cleared before Release, so it never points at an object that Release has
  // destroyed.
  FParamObject = nullptr;
  obj->Release();
}

void TDAParam::FreeArrayObjects() {
  // The count and the type tell whether the slots hold objects, so this must run before either of
  // them is changed.
  if (FValueCount <= 1 || !FDataPtr.IsArray() || !IsSharedObjectDataType(DataType())) return;
  for (int i = 0; i < FValueCount; ++i) {
    Variant& slot = FDataPtr.Item(i);
    if (TSharedObject* obj = SlotObject(slot)) {
      slot = Variant::FromObject(nullptr);
      obj->Release();
    }
  }
}

void TDAParam::CheckArrayType(TFieldType dataType) {
  auto* params = dynamic_cast<TDAParams*>(Collection());
  // Only a parameter inside a TDAParams list can become an array. Without a connection the type
  // passes unchecked; with one, the provider's command class decides on the mapped type.
  VEX_ASSERT(params != nullptr);
  TCustomDAConnection* connection = params->GetConnection();
  if (!connection) return;
  const Word internal = connection->GetFieldTypeMapClass()->GetDataType(dataType, 0);
  TCRCommandClass commandClass = connection->GetICommandClass();
  if (commandClass && !commandClass->IsAllowedArrayType(internal))
    throw Exception(SDataTypeNotAllowedForArray);
}

TSharedObject* TDAParam::GetParamObject() {
  // The object is created lazily and only for a single value; for an array this returns
  // FParamObject as it stands.
  if (!FParamObject && IsSharedObject() && FValueCount <= 1) {
    FParamObject = CreateObject();
    // A value given before the type became a blob type moves into the blob.
    const Variant held = TParam::Value();
    // FParamObject is already set here, so the SetValue call finds the blob and does not come back
    // into this branch.
    if (FParamObject && !held.IsClear() && IsBlob()) SetValue(held);
  }
  return FParamObject;
}

void TDAParam::SetParamObject(TSharedObject* Obj) {
  if (Obj == FParamObject) return;
  FreeObject();
  if (Obj) {
    // The parameter takes its own reference, and the caller keeps the one it had. The object is
    // shared, not copied.
    Obj->AddRef();
    FParamObject = Obj;
    // The framework part must not read as null.
    Data() = Variant("Object");
  }
}

void TDAParam::CheckValueIndex(int Index) const {
  // Valid rows run from 0 to FValueCount - 1.
  if (Index < 0 || Index >= FValueCount) throw ERangeError(SArrayIndexOutOfRange);
}

void TDAParam::CheckSingleValue() const {
  // The single-value readers call this first, so an array raises an exception instead of giving
  // one arbitrary row.
  if (FValueCount > 1) throw Exception(SCannotAccessArrayAsSingle);
}

void TDAParam::ClearValueArray() {
  // The single-value setters call this first, which makes a plain assignment to an array parameter
  // turn it back into one value.
  if (FValueCount > 1) SetValueCount(1);
}

TDAParamValue* TDAParam::GetParamValue(int Index) {
  CheckValueIndex(Index);
  // One view object serves all rows, so a pointer from an earlier call moves along: after
  // GetParamValue(0) and GetParamValue(1), both results are the same view, standing on row 1. The
  // parameter owns it.
  if (!FParamValue) FParamValue = CreateParamValue();
  FParamValue->SetIndex(Index);
  return FParamValue.get();
}

void TDAParam::SetValueCount(int Value) {
  // Zero and negative counts mean a single value.
  if (Value < 1) Value = 1;
  if (Value == FValueCount) return;
  if (FValueCount == 1) {
    CheckArrayType(DataType());
    // The single value is read before its storage is cleared and becomes row 0. Going from 1 to 3
    // with the value 7 gives 7, empty, empty. A blob's content travels as wide text.
    const Variant kept = IsBlob() && FParamObject ? this->Value() : TParam::Value();
    FDataPtr = VarArrayCreate({0, Value - 1}, varVariant);
    FreeObject();
    Data() = Variant();
    // The count is raised before the view is used, because the view decides by it whether to write
    // to the slot or to the single value.
    FValueCount = Value;
    if (!kept.IsClear()) GetParamValue(0)->SetValue(kept);
  } else if (Value > 1) {
    // Slots hold bare object pointers, so the rows being cut off must release theirs before Redim
    // drops them. From 5 to 3 rows, slots 3 and 4 are released.
    if (IsSharedObjectDataType(DataType()))
      for (int i = Value; i < FValueCount; ++i)
        if (TSharedObject* obj = SlotObject(FDataPtr.Item(i))) {
          FDataPtr.Item(i) = Variant();
          obj->Release();
        }
    // Redim takes the upper bound, not the length: 3 rows need the bound 2.
    FDataPtr.Redim(Value - 1);
    FValueCount = Value;
  } else {
    // Row 0 survives as the single value. It is read while the array still exists, and the objects
    // are released before the count falls to 1, since FreeArrayObjects does nothing for a count of
    // 1.
    const Variant first = GetParamValue(0)->Value();
    FreeArrayObjects();
    FValueCount = 1;
    FDataPtr = Variant();
    SetValue(first);
  }
}

// The framework's mapping of variant kinds.
TFieldType TDAParam::VarTypeToDataType(TVarType VarType) { return VarTypeToFieldType(VarType); }

void TDAParam::SetValue(const Variant& Value) {
  // A byte array counts as one binary value, not as a list of rows.
  if (!Value.IsArray() || IsByteArray(Value)) {
    ClearValueArray();
    if (IsBlob()) {
      TBlob* blob = Blob();
      if (Value.IsClear())
        blob->Clear();
      else if (IsByteArray(Value))
        blob->SetAsBytes(BytesOf(Value));
      else
        blob->SetAsWideString(Value.ToUnicodeString());
      // The blob branch does not reach TParam::SetValue, so it marks the parameter as bound and
      // reports the change itself.
      SetBound(true);
      Changed(false);
      return;
    }
    TParam::SetValue(Value);
  } else if (Value.VType() == (varByRef | varVariant)) {
    // A by-reference array means the rows were edited in place, so nothing has to be copied.
    VEX_ASSERT(Value.RefArray() == &FDataPtr);
  } else {
    const Variant source = Value;  // Value may be one of our own elements
    // The source may start at any lower bound: an array from 1 to 3 gives n = 3, and its elements
    // 1, 2 and 3 go to rows 0, 1 and 2.
    const int low = source.LowBound(1);
    const int n = source.HighBound(1) - low + 1;
    SetValueCount(n);
    if (source.VType() == (varArray | varVariant)) {
      // Elements of mixed kinds give no common type in advance; the first one that is not null
      // sets it in TDAParamValue::SetValue.
      SetDataType(ftUnknown);
    } else {
      TFieldType type = ftUnknown;
      // The first element that is not empty decides the type for all rows. If none is found, the
      // type stays ftUnknown.
      for (int i = 0; i < n && type == ftUnknown; ++i) {
        const Variant e = source.GetElement({low + i});
        if (!e.IsClear()) type = VarTypeToDataType(e.VType());
      }
      SetDataType(type);
    }
    for (int i = 0; i < n; ++i) GetParamValue(i)->SetValue(source.GetElement({low + i}));
  }
  SetBound(true);
}

Variant TDAParam::Value() const {
  // An array comes back whole. A blob reads as wide text, whatever its content.
  if (FValueCount > 1) return FDataPtr;
  if (IsBlob() && FParamObject) return Variant(Blob()->AsWideString());
  return TParam::Value();
}

bool TDAParam::IsNull() const {
  // An array as a whole is never null; single rows are asked through TDAParamValue::IsNull.
  if (FValueCount > 1) return false;
  if (IsBlob()) return !FParamObject || Blob()->IsNull();
  return TParam::IsNull();
}

void TDAParam::SetIsNull(bool Value) {
  if (FValueCount > 1) {
    if (Value) SetValueCount(1);
    return;
  }
  Data() = Value ? Variant::Null() : Variant::FromAnsi(AnsiString());
}

void TDAParam::Clear() {
  // The array is dropped first, so what follows acts on the one remaining value. A blob is emptied
  // in place, so others sharing the object see it empty too.
  SetValueCount(1);
  if (IsBlob())
    Blob()->Clear();
  else
    TParam::Clear();
}

void TDAParam::SetText(const std::string& Value) {
  ClearValueArray();
  if (IsBlob()) {
    Blob()->SetAsString(Value);
    SetBound(true);
  } else {
    TParam::SetText(Value);
  }
}

// ---- Typed single values ----

std::string TDAParam::AsString() const { return Utf16ToUtf8(AsWideString()); }

// ASCII text has the same code units in UTF-8, UTF-16 and a code page that
// keeps ASCII: a value of it (the usual case) is widened or copied without a
// conversion.
void TDAParam::SetAsString(const std::string& Value) {
  // Narrow types and the global ParamStringAsAnsiString lead to ANSI storage, everything else to
  // wide storage. With the switch off, abc on an ftUnknown parameter takes the ASCII path and ends
  // as ftWideString.
  const TFieldType t = DataType();
  const bool ascii = IsAscii(Value);
  if (t == ftString || t == ftFixedChar || ParamStringAsAnsiString)
    StoreAnsiString(ascii && AnsiKeepsAscii() ? AnsiString(Value) : Utf8ToAnsi(Value));
  else if (ascii)
    StoreAsciiAsWide(Value);
  else
    StoreWideString(Utf8ToUtf16(Value));
}

AnsiString TDAParam::AsAnsiString() const {
  CheckSingleValue();
  if (IsBlob()) return Blob()->AsAnsiString();
  const Variant v = TParam::Value();
  if (v.IsClear()) return AnsiString();
  if (DataType() == ftDate || DataType() == ftDateTime)
    return Utf8ToAnsi(DateToStr(v.ToDateTime()));
  return v.ToAnsiString();
}

void TDAParam::SetAsAnsiString(const AnsiString& Value) {
  // A blob takes the text from here; any other type keeps a copy.
  if (IsBlob())
    StoreAnsiString(AnsiString(), &Value);
  else
    StoreAnsiString(AnsiString(Value));
}

// BlobText, when given, is the caller's own text, which a blob reads directly; Value is then empty
// and unused. This spares a temporary copy of a large text.
void TDAParam::StoreAnsiString(AnsiString&& Value, const AnsiString* BlobText) {
  ClearValueArray();
  if (IsBlob()) {
    Blob()->SetAsAnsiString(BlobText ? *BlobText : Value);
    SetBound(true);
    Changed(false);
    return;
  }
  // A wide parameter keeps its wide type: the bytes are decoded with the default code page instead
  // of turning the type into ftString.
  if (DataType() == ftWideString || DataType() == ftFixedWideChar) {
    StoreWideString(Encoding::Default()->GetWideString(TBytes(Value.begin(), Value.end())));
    return;
  }
  // ftFixedChar is kept, and other types become ftString.
  if (DataType() != ftFixedChar) SetDataType(ftString);
  StoreValue(Variant::FromAnsi(std::move(Value)));
}

std::u16string TDAParam::AsWideString() const {
  CheckSingleValue();
  if (IsBlob()) return Blob()->AsWideString();
  const Variant v = TParam::Value();
  // Null reads as an empty text. Date types are formatted by their field type, so ftTime gives
  // only the time.
  if (v.IsClear()) return std::u16string();
  if (IsDateType(DataType())) return Utf8ToUtf16(DateText(DataType(), v.ToDateTime()));
  return v.ToUnicodeString();
}

void TDAParam::SetAsWideString(const std::u16string& Value) {
  // A blob takes the text from here; any other type keeps a copy.
  if (IsBlob())
    StoreWideString(std::u16string(), &Value);
  else
    StoreWideString(std::u16string(Value));
}

// Works like StoreAnsiString: BlobText is the caller's text for a blob, Value the owned copy for
// other types.
void TDAParam::StoreWideString(std::u16string&& Value, const std::u16string* BlobText) {
  ClearValueArray();
  if (IsBlob()) {
    Blob()->SetAsWideString(BlobText ? *BlobText : Value);
    SetBound(true);
    Changed(false);
    return;
  }
  // The fixed length survives the change to wide text: ftFixedChar becomes ftFixedWideChar, while
  // ftString becomes ftWideString.
  SetDataType(DataType() == ftFixedChar || DataType() == ftFixedWideChar ? ftFixedWideChar
                                                                         : ftWideString);
  StoreValue(Variant(std::move(Value)));
}

// Value must be pure ASCII, since each byte is taken as one UTF-16 unit without decoding.
void TDAParam::StoreAsciiAsWide(std::string_view Value) {
  ClearValueArray();
  if (IsBlob()) {
    StoreWideString(std::u16string(Value.begin(), Value.end()));
    return;
  }
  SetDataType(DataType() == ftFixedChar || DataType() == ftFixedWideChar ? ftFixedWideChar
                                                                         : ftWideString);
  // The text is widened straight into the stored variant, which bypasses the usual setters. The
  // bound mark and the change report therefore follow by hand.
  Data().AssignAsciiAsWide(Value);
  SetBound(true);
  ValueChanged();
}

TBytes TDAParam::AsBytes() const {
  CheckSingleValue();
  if (IsBlob()) return Blob()->AsBytes();
  const Variant v = TParam::Value();
  // Null gives no bytes; a text value gives the bytes of its ANSI form through BytesOf.
  return v.IsClear() ? TBytes() : BytesOf(v);
}

void TDAParam::SetAsBytes(const TBytes& Value) {
  ClearValueArray();
  if (IsBlob()) {
    Blob()->SetAsBytes(Value);
    SetBound(true);
    Changed(false);
    return;
  }
  // ftVarBytes is kept, and other types that are not blobs become ftBytes.
  if (DataType() != ftVarBytes) SetDataType(ftBytes);
  TParam::SetValue(VarByteArrayOf(Value.data(), Value.size()));
}

void TDAParam::SetAsBlob(const TBytes& Value) {
  ClearValueArray();
  // With the type set first, SetAsBytes takes its blob branch instead of changing the type to
  // ftBytes.
  SetDataType(ftBlob);
  SetAsBytes(Value);
}

void TDAParam::SetAsMemo(const std::string& Value) {
  ClearValueArray();
  // Blob() needs a blob type, so the type is set before the text is written.
  SetDataType(ftMemo);
  Blob()->SetAsString(Value);
  SetBound(true);
  Changed(false);
}

int32_t TDAParam::AsInteger() const {
  CheckSingleValue();
  return TParam::AsInteger();
}

// The generated setters drop an array, fix the field type and store the value as a variant of the
// same C++ type.
#define VEX_TYPED_SETTER(Name, Type, FieldType) \
  void TDAParam::Name(Type Value) {             \
    ClearValueArray();                          \
    SetDataType(FieldType);                     \
    StoreValue(Variant(Value));                 \
  }
VEX_TYPED_SETTER(SetAsInteger, int32_t, ftInteger)
VEX_TYPED_SETTER(SetAsSmallInt, int16_t, ftSmallint)
VEX_TYPED_SETTER(SetAsWord, uint16_t, ftWord)
VEX_TYPED_SETTER(SetAsShortInt, int8_t, ftShortint)
VEX_TYPED_SETTER(SetAsByte, uint8_t, ftByte)
VEX_TYPED_SETTER(SetAsFloat, double, ftFloat)
VEX_TYPED_SETTER(SetAsLargeInt, int64_t, ftLargeint)
#undef VEX_TYPED_SETTER

double TDAParam::AsFloat() const {
  CheckSingleValue();
  return TParam::AsFloat();
}

int64_t TDAParam::AsLargeInt() const {
  CheckSingleValue();
  return TParam::AsLargeInt();
}

TSQLTimeStamp TDAParam::AsSQLTimeStamp() const {
  CheckSingleValue();
  return TParam::AsSQLTimeStamp();
}

void TDAParam::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) {
  ClearValueArray();
  SetDataType(ftTimeStamp);
  StoreValue(Variant(Value));
}

TBlob* TDAParam::AsBlobRef() {
  CheckSingleValue();
  // Only an undecided type is turned into a blob type. A parameter of another non-blob type keeps
  // its value, and the caller gets null.
  if (DataType() == ftUnknown) SetDataType(ftBlob);
  return IsBlob() ? Blob() : nullptr;
}

void TDAParam::SetAsBlobRef(TBlob* Value) {
  ClearValueArray();
  if (DataType() != ftBlob) {
    FreeObject();
    // The type is written directly because SetDataType would create a fresh blob that
    // SetParamObject replaces at once. For that reason the old object is freed by hand first.
    SetDataTypeDirect(ftBlob);
  }
  // The caller's blob is shared by reference, so later changes to it show in the parameter.
  SetParamObject(Value);
  SetBound(true);
}

TBlob* TDAParam::AsMemoRef() {
  CheckSingleValue();
  // Works as in AsBlobRef, with ftMemo as the type for an undecided parameter.
  if (DataType() == ftUnknown) SetDataType(ftMemo);
  return IsBlob() ? Blob() : nullptr;
}

void TDAParam::SetAsMemoRef(TBlob* Value) {
  ClearValueArray();
  // The memo type follows the encoding of the blob; null gives ftMemo.
  const TFieldType type = Value && Value->IsUnicode() ? ftWideMemo : ftMemo;
  if (DataType() != type) {
    FreeObject();
    SetDataTypeDirect(type);
  }
  SetParamObject(Value);
  SetBound(true);
}

// ---- Copies, fields and streams ----

void TDAParam::Assign(const TPersistent* Source) {
  if (!Source) return;
  if (auto* source = dynamic_cast<const TDAParam*>(Source)) {
    // Type and count are taken over before the values, so the slots or the single storage already
    // have the right form for them.
    SetDataType(source->DataType());
    SetValueCount(source->FValueCount);
    if (source->FValueCount > 1) {
      if (IsSharedObjectDataType(DataType())) {
        for (int i = 0; i < FValueCount; ++i)
          GetParamValue(i)->SetObject(SlotObject(source->FDataPtr.GetElement({i})));
      } else {
        for (int i = 0; i < FValueCount; ++i) FDataPtr.Item(i) = source->FDataPtr.GetElement({i});
      }
    } else if (IsSharedObject()) {
      // Both parameters then hold one object, so an edit of the blob through either shows in both.
      // GetParamObject may create it in the source, hence the const_cast.
      SetParamObject(const_cast<TDAParam*>(source)->GetParamObject());
    } else if (source->IsNull()) {
      TParam::Clear();
    } else {
      TParam::SetValue(source->TParam::Value());
    }
    SetName(source->Name());
    // A direction already chosen here, such as input or output, wins over that of the source.
    if (ParamType() == ptUnknown) SetParamType(source->ParamType());
    SetSize(source->Size());
    SetBound(source->Bound());
    FSubDataType = source->FSubDataType;
    FNational = source->FNational;
    FEncryptor = source->FEncryptor;
    return;
  }
  if (auto* param = dynamic_cast<const TParam*>(Source)) {
    SetDataType(param->DataType());
    if (param->IsNull())
      Clear();
    else if (IsBlob())
      SetValue(param->Value());
    else
      TParam::SetValue(param->Value());
    SetName(param->Name());
    if (ParamType() == ptUnknown) SetParamType(param->ParamType());
    return;
  }
  if (auto* field = dynamic_cast<const TField*>(Source)) {
    // A field gives its value, type and name.
    AssignField(field);
    return;
  }
  if (auto* strings = dynamic_cast<const TStrings*>(Source)) {
    SetAsMemo(strings->Text());
    return;
  }
  TParam::Assign(Source);
}

void TDAParam::AssignFieldValue(const TField* Field, const Variant& Value) {
  if (!Field) return;
  TFieldType type = Field->DataType();
  auto* stringField = dynamic_cast<const TStringField*>(Field);
  // The fixed length is a property of the field object, not of its type, so it is turned into the
  // fixed parameter types here.
  const bool fixed = stringField && stringField->FixedChar();
  if (type == ftString && fixed)
    type = ftFixedChar;
  else if (type == ftWideString && fixed)
    type = ftFixedWideChar;
  else if (type == ftMemo && Field->Size() >= 256)
    type = ftString;
  else if (type == ftWideMemo && Field->Size() >= 256)
    type = ftWideString;
  SetDataType(type);
  // The type is already set, so a null field still leaves a typed parameter.
  if (Value.IsNull())
    Clear();
  else
    SetValue(Value);
}

void TDAParam::AssignField(const TField* Field) {
  if (!Field) return;
  AssignFieldValue(Field, Field->Value());
  SetName(Field->FieldName());
}

void TDAParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
  // Other types are refused before the parameter is touched, so its old value survives the
  // exception.
  switch (BlobType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
      break;
    default:
      throw Exception(SDataTypeNotSupported);
  }
  ClearValueArray();
  SetDataType(BlobType);
  // The whole stream is loaded from its start, wherever the caller left its position.
  Stream.SetPosition(0);
  auto* blob = dynamic_cast<TBlob*>(GetParamObject());
  VEX_ASSERT(blob != nullptr);
  blob->LoadFromStream(Stream);
  SetBound(true);
}

void TDAParam::LoadFromFile(const std::string& FileName, TFieldType BlobType) {
  // Other programs may read the file while it is loading but not write to it.
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream, BlobType);
}

void TDAParam::SetBlobData(const void* Buffer, int Size) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  // A zero or negative Size stores an empty blob. Otherwise Buffer must hold at least Size bytes,
  // which are copied.
  SetAsBlob(TBytes(bytes, bytes + (Size > 0 ? Size : 0)));
}

// Stores every byte: a zero byte inside the array is content, not its end
// (DBAccessParamsTest.BlobValues).
void TDAParam::SetBlobData(const TBytes& Buffer) { SetAsBlob(Buffer); }

void TDAParam::GetPropertyList(TPropertyList& list) const {
  TParam::GetPropertyList(list);
  list.AddBoolean<TDAParam>("National", &TDAParam::National, &TDAParam::SetNational);
}

// Types above ftSingle are the library's own and stream as the integer
// "ExtDataType"; the value is written only for one bound value.
void TDAParam::DefineProperties(TFiler& Filer) {
  TParam::DefineProperties(Filer);
  Filer.DefineProperty(
      "ExtDataType", [this](TReader& reader) { SetExtDataType(reader.ReadInteger()); },
      [this](TWriter& writer) { writer.WriteInteger(ExtDataType()); }, DataType() > ftSingle);
}

// ---------------------------------------------------------------------------
// TDAParamValue

bool TDAParamValue::IsSingle() const { return FParam->FValueCount < 2; }
// Only valid while the parameter is an array; for a single value FDataPtr has no elements, so
// callers test IsSingle first.
Variant& TDAParamValue::Slot() { return FParam->FDataPtr.Item(FIndex); }
TFieldType TDAParamValue::GetDataType() const { return FParam->DataType(); }
// The type belongs to the parameter, so changing it through one row changes it for the others too.
void TDAParamValue::SetDataType(TFieldType value) { FParam->SetDataType(value); }

// Makes sure that a value of this type may go into a row. An undecided parameter adopts the type;
// an equal or compatible one keeps its own. SetAsSmallInt on an ftInteger array passes and the
// type stays ftInteger, but SetAsInteger on an ftSmallint array throws.
void TDAParamValue::CheckDataType(TFieldType value, std::initializer_list<TFieldType> compatible) {
  const TFieldType current = FParam->DataType();
  if (current == ftUnknown) {
    FParam->SetDataType(value);
    return;
  }
  if (current == value) return;
  for (TFieldType t : compatible)
    if (t == current) return;
  throw Exception(SInvalidParamDataType);
}

void TDAParamValue::CheckBlobDataType(TFieldType value) {
  // No exception is raised for other types here; ElementBlob asserts later if the row cannot hold
  // a blob.
  if (FParam->DataType() == ftUnknown) FParam->SetDataType(value);
}

void TDAParamValue::StoreSlot(const Variant& value) {
  // Meant for plain values: overwriting the slot does not release an object held in it, which is
  // the work of SetObject and SetIsNull.
  Slot() = value;
  FParam->SetBound(true);
}

// Creates the blob of the row on first use through GetObject, so even reading an empty blob row
// fills its slot.
TBlob* TDAParamValue::ElementBlob() {
  auto* blob = dynamic_cast<TBlob*>(GetObject());
  VEX_ASSERT(blob != nullptr);
  return blob;
}

// The generated setters pass a single value to the parameter's setter of the same name. For an
// array, the extra arguments list the types that also accept the value, which is stored in its own
// kind: an int16_t in an ftInteger array stays a 16-bit variant.
#define VEX_ELEMENT_SETTER(Name, Type, FieldType, ...) \
  void TDAParamValue::Name(Type value) {               \
    if (IsSingle()) {                                  \
      FParam->Name(value);                             \
      return;                                          \
    }                                                  \
    CheckDataType(FieldType, {__VA_ARGS__});           \
    StoreSlot(Variant(value));                         \
  }
VEX_ELEMENT_SETTER(SetAsSmallInt, int16_t, ftSmallint, ftWord, ftInteger, ftLargeint, ftLongWord)
VEX_ELEMENT_SETTER(SetAsInteger, int32_t, ftInteger, ftLargeint, ftLongWord)
VEX_ELEMENT_SETTER(SetAsWord, uint16_t, ftWord, ftSmallint, ftInteger, ftLargeint, ftLongWord)
VEX_ELEMENT_SETTER(SetAsShortInt, int8_t, ftShortint, ftByte, ftWord, ftInteger, ftLargeint,
                   ftLongWord)
VEX_ELEMENT_SETTER(SetAsByte, uint8_t, ftByte, ftShortint, ftWord, ftInteger, ftLargeint,
                   ftLongWord)
VEX_ELEMENT_SETTER(SetAsLargeInt, int64_t, ftLargeint, ftLongWord)
VEX_ELEMENT_SETTER(SetAsFloat, double, ftFloat)
#undef VEX_ELEMENT_SETTER

// Setters the single parameter has only through the framework part.
#define VEX_FRAMEWORK_ELEMENT_SETTER(Name, Type, FieldType, Make, ...) \
  void TDAParamValue::Name(Type value) {                               \
    if (IsSingle()) {                                                  \
      FParam->ClearValueArray();                                       \
      FParam->SetDataType(FieldType);                                  \
      FParam->TParam::SetValue(Make);                                  \
      return;                                                          \
    }                                                                  \
    CheckDataType(FieldType, {__VA_ARGS__});                           \
    StoreSlot(Make);                                                   \
  }
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsLongWord, uint32_t, ftLongWord, Variant(value), ftLargeint)
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsBoolean, bool, ftBoolean, Variant(value))
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsCurrency, Currency, ftCurrency, Variant(value))
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsBCD, Currency, ftBCD, Variant(value))
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsFMTBCD, const TBcd&, ftFMTBcd, Variant(value))
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsSQLTimeStamp, const TSQLTimeStamp&, ftTimeStamp, Variant(value))
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsSQLTimeStampOffset, const TSQLTimeStampOffset&, ftTimeStampOffset,
                             Variant(value))
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsSingle, float, ftSingle, Variant(value), ftFloat)
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsDate, TDateTime, ftDate, Variant::FromDateTime(value), ftTime,
                             ftDateTime)
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsTime, TDateTime, ftTime, Variant::FromDateTime(value), ftDate,
                             ftDateTime)
VEX_FRAMEWORK_ELEMENT_SETTER(SetAsDateTime, TDateTime, ftDateTime, Variant::FromDateTime(value),
                             ftDate, ftTime)
#undef VEX_FRAMEWORK_ELEMENT_SETTER

int32_t TDAParamValue::AsInteger() {
  if (IsSingle()) return FParam->AsInteger();
  return Slot().ToInt32();
}
int64_t TDAParamValue::AsLargeInt() {
  if (IsSingle()) return FParam->AsLargeInt();
  return Slot().ToInt64();
}
uint32_t TDAParamValue::AsLongWord() {
  if (IsSingle()) {
    // Matches the guard of the parameter's own readers, as the framework reader called below does
    // not know about arrays.
    FParam->CheckSingleValue();
    return FParam->TParam::AsLongWord();
  }
  return Slot().ToUInt32();
}
bool TDAParamValue::AsBoolean() {
  if (IsSingle()) return FParam->TParam::AsBoolean();
  // A null row reads as false; use IsNull to tell it from a stored false.
  return Slot().IsClear() ? false : Slot().ToBoolean();
}
// Null elements read as 0 and as the null records of their types.
Currency TDAParamValue::AsBCD() {
  if (IsSingle()) return FParam->TParam::AsCurrency();
  return Slot().IsClear() ? Currency() : Slot().ToCurrency();
}
TBcd TDAParamValue::AsFMTBCD() {
  if (IsSingle()) return FParam->TParam::AsFMTBCD();
  return Slot().IsClear() ? TBcd() : Slot().ToBcd();
}
TSQLTimeStamp TDAParamValue::AsSQLTimeStamp() {
  if (IsSingle()) return FParam->AsSQLTimeStamp();
  return Slot().IsClear() ? TSQLTimeStamp() : Slot().ToSQLTimeStamp();
}
TSQLTimeStampOffset TDAParamValue::AsSQLTimeStampOffset() {
  if (IsSingle()) return FParam->TParam::AsSQLTimeStampOffset();
  return Slot().IsClear() ? TSQLTimeStampOffset() : Slot().ToSQLTimeStampOffset();
}
Currency TDAParamValue::AsCurrency() {
  if (IsSingle()) return FParam->TParam::AsCurrency();
  return Slot().IsClear() ? Currency() : Slot().ToCurrency();
}
TDateTime TDAParamValue::AsDateTime() {
  if (IsSingle()) return FParam->TParam::AsDateTime();
  // A null row reads as 0, which is also a valid date value, so IsNull has to be asked where the
  // difference matters.
  return Slot().IsClear() ? 0 : Slot().ToDateTime();
}
float TDAParamValue::AsSingle() {
  if (IsSingle()) return FParam->TParam::AsSingle();
  return Slot().IsClear() ? 0 : Slot().ToSingle();
}
double TDAParamValue::AsFloat() {
  if (IsSingle()) return FParam->AsFloat();
  return Slot().IsClear() ? 0 : Slot().ToDouble();
}

std::u16string TDAParamValue::AsWideString() {
  if (IsSingle()) return FParam->AsWideString();
  // Blob rows hold their text in the object, not in the slot, so they are read before the slot is
  // looked at as a value.
  if (FParam->IsBlob()) return ElementBlob()->AsWideString();
  const Variant& v = Slot();
  if (v.IsClear()) return std::u16string();
  // Dates are formatted by the parameter's field type, so a row reads the same as a single value
  // would.
  if (IsDateType(FParam->DataType()))
    return Utf8ToUtf16(DateText(FParam->DataType(), v.ToDateTime()));
  return v.ToUnicodeString();
}
std::string TDAParamValue::AsString() { return Utf16ToUtf8(AsWideString()); }
AnsiString TDAParamValue::AsAnsiString() {
  if (IsSingle()) return FParam->AsAnsiString();
  if (FParam->IsBlob()) return ElementBlob()->AsAnsiString();
  const Variant& v = Slot();
  if (v.IsClear()) return AnsiString();
  if (IsDateType(FParam->DataType()))
    return Utf8ToAnsi(DateText(FParam->DataType(), v.ToDateTime()));
  return v.ToAnsiString();
}

void TDAParamValue::SetAsString(const std::string& value) {
  if (IsSingle()) {
    FParam->SetAsString(value);
    return;
  }
  if (FParam->IsBlob()) {
    ElementBlob()->SetAsString(value);
    return;
  }
  // Either string type is accepted, and the global switch then settles which one the whole array
  // has.
  CheckDataType(ftString, {ftWideString});
  if (ParamStringAsAnsiString) {
    // The direct setter changes only the type; the array check and the object handling of
    // SetDataType are not repeated.
    FParam->SetDataTypeDirect(ftString);
    StoreSlot(Variant::FromAnsi(Utf8ToAnsi(value)));
  } else {
    FParam->SetDataTypeDirect(ftWideString);
    StoreSlot(Variant(Utf8ToUtf16(value)));
  }
}

void TDAParamValue::SetAsAnsiString(const AnsiString& value) {
  if (IsSingle()) {
    FParam->SetAsAnsiString(value);
    return;
  }
  if (FParam->IsBlob()) {
    ElementBlob()->SetAsAnsiString(value);
    return;
  }
  // Unlike SetAsString, this accepts only an undecided or an ftString array; a wide one throws.
  CheckDataType(ftString, {});
  StoreSlot(Variant::FromAnsi(value));
}

void TDAParamValue::SetAsWideString(const std::u16string& value) {
  if (IsSingle()) {
    FParam->SetAsWideString(value);
    return;
  }
  if (FParam->IsBlob()) {
    ElementBlob()->SetAsWideString(value);
    return;
  }
  // Only an undecided or an ftWideString array passes.
  CheckDataType(ftWideString, {});
  StoreSlot(Variant(value));
}

TBytes TDAParamValue::AsBytes() {
  if (IsSingle()) return FParam->AsBytes();
  if (FParam->IsBlob()) return ElementBlob()->AsBytes();
  // Even a read fixes an undecided type as ftBytes, and it throws for types that are not binary.
  CheckDataType(ftBytes, {ftVarBytes});
  return BytesOf(Slot());
}

void TDAParamValue::SetAsBytes(const TBytes& value) {
  if (IsSingle()) {
    FParam->SetAsBytes(value);
    return;
  }
  if (FParam->IsBlob()) {
    ElementBlob()->SetAsBytes(value);
    return;
  }
  CheckDataType(ftBytes, {ftVarBytes});
  StoreSlot(VarByteArrayOf(value.data(), value.size()));
}

void TDAParamValue::SetAsBlob(const TBytes& value) {
  if (IsSingle()) {
    FParam->SetAsBlob(value);
    return;
  }
  CheckBlobDataType(ftBlob);
  // The row's blob is refilled in place, so its object stays the same and only the content
  // changes.
  ElementBlob()->SetAsBytes(value);
  FParam->SetBound(true);
}

void TDAParamValue::SetAsMemo(const std::string& value) {
  if (IsSingle()) {
    FParam->SetAsMemo(value);
    return;
  }
  CheckBlobDataType(ftMemo);
  // Memo elements hold UTF-16 text.
  FParam->SetDataType(ftWideMemo);
  ElementBlob()->SetAsWideString(Utf8ToUtf16(value));
  FParam->SetBound(true);
}

TBlob* TDAParamValue::AsBlobRef() {
  if (IsSingle()) return FParam->AsBlobRef();
  // An undecided array becomes ftBlob. With other non-blob types GetObject gives null, and so does
  // this.
  CheckBlobDataType(ftBlob);
  return dynamic_cast<TBlob*>(GetObject());
}

void TDAParamValue::SetAsBlobRef(TBlob* value) {
  if (IsSingle()) {
    FParam->SetAsBlobRef(value);
    return;
  }
  CheckBlobDataType(ftBlob);
  // SetObject adds a reference of the row's own, so the caller still has to release its own.
  SetObject(value);
}

Variant TDAParamValue::Value() {
  if (IsSingle()) return FParam->Value();
  // A blob row gives its text, not the object reference that the slot holds.
  if (FParam->IsBlob()) return Variant(ElementBlob()->AsWideString());
  return Slot();
}

void TDAParamValue::SetValue(const Variant& value) {
  // Null is handled before the type is looked at, so it neither decides the type nor reaches the
  // conversions below.
  if (value.IsClear()) {
    SetIsNull(true);
    return;
  }
  // The first value that is not null decides the type for all rows; later values are converted to
  // it.
  if (FParam->DataType() == ftUnknown)
    FParam->SetDataType(TDAParam::VarTypeToDataType(value.VType()));
  // The value is converted to the parameter's type and then sent through the typed setter, which
  // writes the slot or the single value. An ftInteger array thus stores the ToInt32 result of
  // whatever comes in.
  switch (FParam->DataType()) {
    case ftUnknown:
    case ftString:
    case ftFixedChar:
      SetAsString(value.IsStr() ? Utf16ToUtf8(value.ToUnicodeString())
                                : Utf16ToUtf8(value.ToUnicodeString()));
      break;
    case ftSmallint:
      SetAsSmallInt(value.ToInt16());
      break;
    case ftInteger:
      SetAsInteger(value.ToInt32());
      break;
    case ftWord:
      SetAsWord(value.ToUInt16());
      break;
    case ftShortint:
      SetAsShortInt(value.ToInt8());
      break;
    case ftByte:
      SetAsByte(value.ToUInt8());
      break;
    case ftLongWord:
      SetAsLongWord(value.ToUInt32());
      break;
    case ftLargeint:
      SetAsLargeInt(value.ToInt64());
      break;
    case ftBoolean:
      SetAsBoolean(value.ToBoolean());
      break;
    case ftFloat:
      SetAsFloat(value.ToDouble());
      break;
    case ftSingle:
      SetAsSingle(value.ToSingle());
      break;
    case ftCurrency:
      SetAsCurrency(value.ToCurrency());
      break;
    case ftBCD:
      SetAsBCD(value.ToCurrency());
      break;
    case ftFMTBcd:
      SetAsFMTBCD(value.ToBcd());
      break;
    case ftTimeStamp:
      SetAsSQLTimeStamp(value.ToSQLTimeStamp());
      break;
    case ftTimeStampOffset:
      SetAsSQLTimeStampOffset(value.ToSQLTimeStampOffset());
      break;
    case ftDate:
      SetAsDate(value.ToDateTime());
      break;
    case ftTime:
      SetAsTime(value.ToDateTime());
      break;
    case ftDateTime:
      SetAsDateTime(value.ToDateTime());
      break;
    case ftBytes:
    case ftVarBytes:
      SetAsBytes(BytesOf(value));
      break;
    case ftWideString:
    case ftFixedWideChar:
      SetAsWideString(value.ToUnicodeString());
      break;
    case ftBlob:
    case ftOraBlob:
      // A blob takes three forms: an object is shared by reference, a byte array is stored as
      // bytes, and anything else is written as wide text.
      if (value.VType() == varByRef)
        SetObject(static_cast<TSharedObject*>(value.Object()));
      else if (IsByteArray(value))
        SetAsBlob(BytesOf(value));
      else if (IsSingle())
        FParam->SetValue(value);
      else
        ElementBlob()->SetAsWideString(value.ToUnicodeString());
      break;
    case ftMemo:
    case ftOraClob:
    case ftWideMemo:
      // An object is shared; other values are stored as text, so a memo has no byte branch.
      if (value.VType() == varByRef)
        SetObject(static_cast<TSharedObject*>(value.Object()));
      else
        SetAsMemo(Utf16ToUtf8(value.ToUnicodeString()));
      break;
    default:
      // Types without a typed setter keep the variant as it is.
      if (IsSingle())
        FParam->SetValue(value);
      else
        StoreSlot(value);
  }
}

bool TDAParamValue::IsNull() {
  if (IsSingle()) return FParam->IsNull();
  const Variant& v = Slot();
  // A row is null at three levels: an empty slot, a slot with a null object, or a blob that itself
  // is null. The order keeps null objects from being dereferenced.
  if (v.IsClear()) return true;
  if (!FParam->IsSharedObject()) return false;
  TSharedObject* obj = TDAParam::SlotObject(v);
  if (!obj) return true;
  if (auto* blob = dynamic_cast<TBlob*>(obj)) return blob->IsNull();
  return false;
}

void TDAParamValue::SetIsNull(bool value) {
  if (IsSingle()) {
    FParam->SetIsNull(value);
    return;
  }
  // Clearing the null state of a row does nothing; a row stops being null when a value is stored.
  if (!value) return;
  Variant& v = Slot();
  if (TSharedObject* obj = TDAParam::SlotObject(v)) {
    if (auto* blob = dynamic_cast<TBlob*>(obj)) {
      // The blob is emptied but stays in its slot, so pointers from AsBlobRef remain usable. Other
      // holders of the same blob see it empty as well.
      blob->Clear();
      return;
    }
    // The slot is emptied before Release, so it never refers to a destroyed object.
    v = Variant();
    obj->Release();
    return;
  }
  v = Variant();
}

TSharedObject* TDAParamValue::GetObject() {
  if (IsSingle()) return FParam->GetParamObject();
  // Rows of plain types have no object, and their slot must not be overwritten with one.
  if (!FParam->IsSharedObject()) return nullptr;
  Variant& v = Slot();
  TSharedObject* obj = TDAParam::SlotObject(v);
  if (!obj) {
    obj = FParam->CreateObject();
    // No reference is added here: the slot takes over the one the object was created with, and
    // FreeArrayObjects gives it back with a single Release.
    v = Variant::FromObject(obj);
  }
  return obj;
}

void TDAParamValue::SetObject(TSharedObject* value) {
  if (IsSingle()) {
    FParam->SetParamObject(value);
    return;
  }
  Variant& v = Slot();
  TSharedObject* old = TDAParam::SlotObject(v);
  if (old == value) return;
  // The new reference is taken and stored before the old object is released, so the slot holds a
  // valid object throughout. Passing the object already held changes nothing, not even the count.
  if (value) value->AddRef();
  v = Variant::FromObject(value);
  if (old) old->Release();
  FParam->SetBound(true);
}

// ---------------------------------------------------------------------------
// TDAParams

TDAParams::TDAParams(TPersistent* Owner, TCollectionItemClass ItemClass)
    : TParams(Owner, ItemClass), FOwner(Owner) {}

TParam* TDAParams::CreateParam(TFieldType FldType, const std::string& ParamName,
                               TParamType ParamType) {
  // The parameter is created with an undecided type and gets its real one in a second step, once
  // it is complete.
  TParam* param = TParams::CreateParam(ftUnknown, ParamName, ParamType);
  param->SetDataType(FldType);
  return param;
}

// The first parameter stands for the list, which relies on the counts being set together through
// SetValueCount. An empty list counts as one row.
int TDAParams::ValueCount() const { return Count() == 0 ? 1 : Items(0)->ValueCount(); }

void TDAParams::SetValueCount(int Value) {
  for (int i = 0; i < Count(); ++i) Items(i)->SetValueCount(Value);
}

void TDAParams::Update(TCollectionItem* Item) {
  // A change after the list was checked takes back the checked state, while the other states stay
  // as they are.
  if (FParamsChangeType == ctUserChecked) FParamsChangeType = ctUsers;
  // The flag lets the list suppress the framework's change notification; the state above is
  // updated regardless.
  if (FNeedsUpdateItem) TParams::Update(Item);
}

void TDAParams::Disconnect() {
  // Only the parameter's own object is told to disconnect; the parameter keeps its reference to
  // it.
  for (int i = 0; i < Count(); ++i)
    if (TSharedObject* obj = Items(i)->ParamObject()) obj->Disconnect();
}

TCustomDAConnection* TDAParams::GetConnection() const {
  // A list without an owner has no connection, and CheckArrayType then accepts any type.
  if (!FOwner) return nullptr;
  if (auto* sql = dynamic_cast<TCustomDASQL*>(FOwner)) return sql->UsedConnection();
  auto* component = dynamic_cast<TComponent*>(FOwner);
  // Datasets are recognised and asked through registered hooks instead of a direct cast. An owner
  // that is neither an SQL component nor such a dataset fails the assertion, so null is not
  // returned for it.
  if (DAClassSlots().CustomDADataSet.Matches(component) && DADataSetAccess().UsedConnection)
    return DADataSetAccess().UsedConnection(component);
  AssertFailed(FOwner->ClassName().c_str(), __FILE__, __LINE__);
}

void RenewParamNames(TDAParams& Params) {
  for (int i = 0; i < Params.Count(); ++i) {
    const std::string name = Params[i]->Name();
    // Builds a new string from the characters and the explicit length, so a zero byte inside a
    // name does not cut it short.
    Params[i]->SetName(std::string(name.data(), name.size()));
  }
}

}  // namespace vex
