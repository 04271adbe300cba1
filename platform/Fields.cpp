/*
 * Implements the ordered field lists and the base behaviour of a field. A field sits in one list
 * at a time, its parent object field's if it has one, otherwise its dataset's, and it removes
 * itself when destroyed. Raw reads and writes go to the dataset, except that during validation
 * reads are answered from the pending buffer. Typed accessors either raise an access error or
 * convert through a more basic accessor, so a descendant gains several conversions by overriding
 * one.
 */
#include "Fields.h"

#include <algorithm>

#include "DataSet.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

// ---- TFields -----------------------------------------------------------

TField* TFields::Fields(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FList[static_cast<size_t>(Index)];
}

int TFields::IndexOf(const TField* Field) const {
  auto it = std::find(FList.begin(), FList.end(), Field);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

TField* TFields::FindField(const std::string& FieldName) const {
  for (TField* field : FList)
    if (SameText(field->FieldName(), FieldName)) return field;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& FieldName) const {
  TField* field = FindField(FieldName);
  if (!field) throw EDatabaseError(Format("Field '%s' not found", FieldName), FDataSet);
  return field;
}

// Raises at the first unknown name. Empty parts are skipped, so "ID;;NAME" checks just ID and
// NAME.
void TFields::CheckFieldNames(const std::string& FieldNames) const {
  for (size_t pos = 0; pos < FieldNames.size();) {
    std::string name = ExtractFieldName(FieldNames, pos);
    if (!name.empty()) FieldByName(name);
  }
}

// Only the list changes here; the field's own links are kept in step by SetDataSet and
// SetParentField, which take the field out of its old list first.
void TFields::Add(TField* Field) { FList.push_back(Field); }

void TFields::Remove(TField* Field) { std::erase(FList, Field); }

// Value is the final position, counted after the field has been taken out: moving A to 2 in A B C
// D gives B C A D. Clamping to Count() - 1 keeps the insertion point valid, since that is the
// length after the erase. A field not in the list is ignored.
void TFields::SetFieldIndex(TField* Field, int Value) {
  int current = IndexOf(Field);
  if (current < 0) return;
  Value = std::clamp(Value, 0, Count() - 1);
  FList.erase(FList.begin() + current);
  FList.insert(FList.begin() + Value, Field);
}

// Pos must not exceed the length and is moved past the separator. For "ID; Name", the first call
// from 0 returns "ID" and sets Pos to 3; the second returns "Name" and sets it to 8, the length,
// which ends the caller's loop.
std::string ExtractFieldName(const std::string& Fields, size_t& Pos) {
  size_t end = Fields.find(';', Pos);
  if (end == std::string::npos) end = Fields.size();
  std::string name = Trim(Fields.substr(Pos, end - Pos));
  Pos = end < Fields.size() ? end + 1 : end;
  return name;
}

// ---- TField ------------------------------------------------------------

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() {
  Destroying();
  // The parent is tested first because a child field also has FDataSet set, though it is listed
  // only under its parent.
  if (FParentField)
    FParentField->Fields().Remove(this);
  else if (FDataSet)
    FDataSet->Fields().Remove(this);
}

void TField::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Both datasets are checked before anything is changed, so a refusal leaves the field where it
  // was.
  if (FDataSet) FDataSet->CheckInactive();
  if (Value) Value->CheckInactive();
  if (FParentField)
    FParentField->Fields().Remove(this);
  else if (FDataSet)
    FDataSet->Fields().Remove(this);
  FParentField = nullptr;
  FDataSet = Value;
  if (FDataSet) FDataSet->Fields().Add(this);
}

void TField::SetParentField(TObjectField* Value) {
  if (Value == FParentField) return;
  if (FParentField)
    FParentField->Fields().Remove(this);
  else if (FDataSet)
    FDataSet->Fields().Remove(this);
  FParentField = Value;
  if (FParentField) {
    // The dataset is copied once, so the parent must be attached to its own dataset before
    // children are added.
    FDataSet = FParentField->DataSet();
    FParentField->Fields().Add(this);
  }
}

void TField::SetFieldName(const std::string& Value) {
  if (FDataSet) FDataSet->CheckInactive();
  FFieldName = Value;
}

// Recurses up through the parents, so CITY inside ADDR yields "ADDR.CITY".
std::string TField::FullName() const {
  return FParentField ? FParentField->FullName() + "." + FFieldName : FFieldName;
}

void TField::SetFieldKind(TFieldKind Value) {
  if (FDataSet) FDataSet->CheckInactive();
  FFieldKind = Value;
}

int TField::Index() const {
  if (FParentField) return FParentField->Fields().IndexOf(this);
  return FDataSet ? FDataSet->Fields().IndexOf(this) : -1;
}

void TField::SetIndex(int Value) {
  if (FParentField)
    FParentField->Fields().SetFieldIndex(this, Value);
  else if (FDataSet)
    FDataSet->Fields().SetFieldIndex(this, Value);
}

void TField::SetSize(int Value) {
  if (FDataSet) FDataSet->CheckInactive();
  FSize = Value;
}

// GetData copies this many bytes from the validation buffer in native format, so with the base's 0
// nothing is copied.
int TField::DataSize() const { return 0; }

bool TField::IsBlob() const { return IsBlobField(); }

// The free notification lets Notification clear the pointer when the lookup dataset is destroyed
// first; without it the field would keep a dangling pointer.
void TField::SetLookupDataSet(TDataSet* Value) {
  if (FLookupDataSet) RemoveFreeNotification(FLookupDataSet);
  FLookupDataSet = Value;
  if (FLookupDataSet) FreeNotification(FLookupDataSet);
}

void TField::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

void TField::Bind(bool) {}

// ---- Data --------------------------------------------------------------

bool TField::GetData(void* Buffer, bool NativeFormat) const {
  if (!FDataSet) DatabaseError(Format("Field '%s' has no dataset", DisplayName()));
  // A handler that reads the field during Validate must see the proposed value, while the dataset
  // still holds the old one. A null validation buffer stands for NULL and returns false.
  if (FValidating) {
    // The value being validated, not yet stored.
    if (!FValidateBuffer) return false;
    // A null Buffer asks only whether there is a value, which is how IsNull uses this method.
    if (Buffer) {
      if (NativeFormat)
        std::copy_n(static_cast<const uint8_t*>(FValidateBuffer), DataSize(),
                    static_cast<uint8_t*>(Buffer));
      else
        FDataSet->ConvertNativeValue(const_cast<TField*>(this), FValidateBuffer, Buffer, false);
    }
    return true;
  }
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer, NativeFormat);
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
  if (!FDataSet) DatabaseError(Format("Field '%s' has no dataset", DisplayName()));
  FDataSet->WriteFieldValueNative(this, Buffer, NativeFormat);
}

bool TField::IsNull() const {
  // A blob too is NULL by what its dataset holds: no bytes may be an empty
  // value.
  return !GetData(nullptr);
}

// The buffer is borrowed for the duration of the handler. The state is reset on both exits,
// otherwise later reads would use a stale pointer; an exception from the handler travels on to the
// caller, which can then abandon the write.
void TField::Validate(const void* Buffer) {
  if (!FOnValidate) return;
  FValidating = true;
  FValidateBuffer = Buffer;
  try {
    FOnValidate(this);
  } catch (...) {
    FValidating = false;
    FValidateBuffer = nullptr;
    throw;
  }
  FValidating = false;
  FValidateBuffer = nullptr;
}

void TField::FocusControl() {
  if (!FDataSet || !FDataSet->Active()) return;
  TField* field = this;
  // Passes the address of a local pointer, so the receiver must use it during the call and not
  // keep it.
  FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

void TField::Change() {
  if (FOnChange) FOnChange(this);
}

// NULL is diverted to Clear, so SetVarValue overrides receive only non-null values from here.
void TField::SetValue(const Variant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  SetVarValue(Value);
}

// An OnGetText handler replaces GetText entirely and starts with an empty string. The false flag
// asks for the text to edit; DisplayText passes true for the text to show.
std::string TField::Text() const {
  std::string text;
  if (FOnGetText)
    FOnGetText(const_cast<TField*>(this), text, false);
  else
    GetText(text, false);
  return text;
}

std::string TField::DisplayText() const {
  std::string text;
  if (FOnGetText)
    FOnGetText(const_cast<TField*>(this), text, true);
  else
    GetText(text, true);
  return text;
}

void TField::SetText(const std::string& Value) {
  if (FOnSetText)
    FOnSetText(this, Value);
  else
    SetTextValue(Value);
}

void TField::GetText(std::string& Text, bool) const { Text = GetAsString(); }

// Without a dataset the three state values read as NULL rather than raising, unlike GetData.
Variant TField::OldValue() const {
  return FDataSet ? FDataSet->ReadStateValue(dsOldValue, this) : Variant::Null();
}
Variant TField::NewValue() const {
  return FDataSet ? FDataSet->ReadStateValue(dsNewValue, this) : Variant::Null();
}
Variant TField::CurValue() const {
  return FDataSet ? FDataSet->ReadStateValue(dsCurValue, this) : Variant::Null();
}

void TField::SetNewValue(const Variant& Value) {
  if (FDataSet) FDataSet->WriteStateValue(dsNewValue, this, Value);
}

void TField::Assign(const TPersistent* Source) {
  if (!Source) {
    Clear();
    return;
  }
  // Copies the value alone, not name, size or other properties. A NULL source clears this field
  // through SetValue.
  if (auto* field = dynamic_cast<const TField*>(Source)) {
    SetValue(field->Value());
    return;
  }
  TComponent::Assign(Source);
}

// ---- Access errors and the base's conversions --------------------------

void TField::AccessError(const char* TypeName) const {
  // This call must not return: value-returning getters below end with it and have no return
  // statement.
  DatabaseError(Format("Cannot access field '%s' as type %s", DisplayName(), TypeName));
}

void TField::RangeError(const std::string& Value, const std::string& Min,
                        const std::string& Max) const {
  DatabaseError(Format("%s is not a valid value for field '%s'. The allowed range is %s to %s",
                       Value, DisplayName(), Min, Max));
}

std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(const std::string&) { AccessError("String"); }
// Wide and ANSI text go through the UTF-8 string accessors, so overriding GetAsString and
// SetAsStringValue serves all three forms.
std::u16string TField::GetAsWideString() const { return Utf8ToUtf16(GetAsString()); }
void TField::SetAsWideStringValue(const std::u16string& Value) {
  SetAsStringValue(Utf16ToUtf8(Value));
}
AnsiString TField::GetAsAnsiString() const { return Utf8ToAnsi(GetAsString()); }
void TField::SetAsAnsiStringValue(const AnsiString& Value) { SetAsStringValue(AnsiToUtf8(Value)); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeIntValue(int64_t) { AccessError("LargeInt"); }
uint32_t TField::GetAsLongWord() const { AccessError("LongWord"); }
void TField::SetAsLongWordValue(uint32_t) { AccessError("LongWord"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
// Single, extended and currency access are built on the double accessors. Extended values are
// therefore narrowed to double precision on writing.
float TField::GetAsSingle() const { return static_cast<float>(GetAsFloat()); }
void TField::SetAsSingleValue(float Value) { SetAsFloatValue(Value); }
long double TField::GetAsExtended() const { return GetAsFloat(); }
void TField::SetAsExtendedValue(long double Value) { SetAsFloatValue(static_cast<double>(Value)); }
// A double carries about 15 to 17 significant digits, so a class that needs larger amounts exact
// to the last place must override the currency pair.
Currency TField::GetAsCurrency() const { return FloatToCurr(GetAsFloat()); }
void TField::SetAsCurrencyValue(Currency Value) {
  SetAsFloatValue(static_cast<double>(CurrToFloat(Value)));
}
TBcd TField::GetAsBCD() const { AccessError("BCD"); }
void TField::SetAsBCDValue(const TBcd&) { AccessError("BCD"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
TSQLTimeStamp TField::GetAsSQLTimeStamp() const { AccessError("SQLTimeStamp"); }
void TField::SetAsSQLTimeStampValue(const TSQLTimeStamp&) { AccessError("SQLTimeStamp"); }
TSQLTimeStampOffset TField::GetAsSQLTimeStampOffset() const { AccessError("SQLTimeStampOffset"); }
void TField::SetAsSQLTimeStampOffsetValue(const TSQLTimeStampOffset&) {
  AccessError("SQLTimeStampOffset");
}
TBytes TField::GetAsBytes() const { AccessError("Bytes"); }
void TField::SetAsBytesValue(const TBytes&) { AccessError("Bytes"); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

}  // namespace vex
