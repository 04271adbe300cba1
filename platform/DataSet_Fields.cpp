// TDataSet: fields and field definitions, binding, calculated and lookup
// fields, field data and its native form.
#include <algorithm>
#include <cstring>

#include "DataSet.h"
#include "DateUtils.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {
namespace {

// Walks depth first, so an object field is listed just ahead of its own children. The list is
// appended to, never cleared, which is what lets the recursion share it.
void CollectFields(const TFields& fields, std::vector<TField*>& list) {
  for (int i = 0; i < fields.Count(); ++i) {
    TField* field = fields.Fields(i);
    list.push_back(field);
    if (auto* object = dynamic_cast<TObjectField*>(field)) CollectFields(object->Fields(), list);
  }
}

void CollectFieldDefs(const TFieldDefs& defs, std::vector<TFieldDef*>& list) {
  for (int i = 0; i < defs.Count(); ++i) {
    TFieldDef* def = defs.Items(i);
    list.push_back(def);
    if (def->HasChildDefs()) CollectFieldDefs(def->ChildDefs(), list);
  }
}

bool IsAnsiStringType(TFieldType type) { return type == ftString || type == ftFixedChar; }
bool IsWideStringType(TFieldType type) { return type == ftWideString || type == ftFixedWideChar; }

// Field types that may stand for one another between a field and its
// definition. A string or memo field also takes a wide definition: it then
// reads and writes through the wide slot (TStringField::SetWideSlot,
// TMemoField::SetWideBlob); a wide field never takes an ANSI definition.
bool CompatibleTypes(TFieldType field, TFieldType def) {
  if (field == def) return true;
  // One-way rules come first: an ftString field accepts an ftWideString definition here, while an
  // ftWideString field over an ftString definition matches nothing below and is refused.
  if (IsAnsiStringType(field) && IsWideStringType(def)) return true;
  if (field == ftMemo && def == ftWideMemo) return true;
  // Pairs tested through this helper hold in both directions, but they do not chain: ftGraphic and
  // ftMemo each pair with ftBlob, yet not with each other.
  auto either = [&](TFieldType a, TFieldType b) {
    return (field == a && def == b) || (field == b && def == a);
  };
  return either(ftAutoInc, ftInteger) || either(ftFixedChar, ftString) ||
         either(ftFixedWideChar, ftWideString) || either(ftGuid, ftString) ||
         either(ftMemo, ftBlob) || either(ftGraphic, ftBlob) || either(ftFmtMemo, ftBlob) ||
         either(ftWideMemo, ftBlob) || either(ftFmtMemo, ftMemo);
}

// A string or memo field over a wide definition reads and writes through
// the wide slot; without a definition (unbound) through its own.
void BindTextSlot(TField* field, const TFieldDef* def) {
  // A null definition becomes ftUnknown, which fails both wide tests below, so the same code that
  // sets a wide slot also clears it on unbinding.
  const TFieldType defType = def != nullptr ? def->DataType() : ftUnknown;
  if (auto* text = dynamic_cast<TStringField*>(field)) {
    const bool wide = IsAnsiStringType(field->DataType()) && IsWideStringType(defType);
    // Zero means no wide slot, so a wide definition of size 0 is raised to 1 to keep the field in
    // wide mode.
    text->SetWideSlot(wide ? std::max(def->Size(), 1) : 0);
  } else if (auto* memo = dynamic_cast<TMemoField*>(field)) {
    // The cast also admits classes derived from TMemoField, so the field's own type is tested as
    // well.
    memo->SetWideBlob(field->DataType() == ftMemo && defType == ftWideMemo);
  }
}

}  // namespace

// ---- Field lists -------------------------------------------------------

std::vector<TField*> TDataSet::FieldList() const {
  // Built anew on each call and returned by value, so callers loop over a snapshot that includes
  // nested fields.
  std::vector<TField*> list;
  CollectFields(*FFields, list);
  return list;
}

std::vector<TFieldDef*> TDataSet::FieldDefList() const {
  std::vector<TFieldDef*> list;
  CollectFieldDefs(*FFieldDefs, list);
  return list;
}

TField* TDataSet::FindField(const std::string& FieldName) const {
  // The direct lookup wins; the nested list is built only after a miss. A name found nowhere gives
  // null, which FieldByName turns into an error.
  if (TField* field = FFields->FindField(FieldName)) return field;
  // Child fields by their full names ("Address.City").
  for (TField* field : FieldList())
    if (SameText(field->FullName(), FieldName)) return field;
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& FieldName) const {
  TField* field = FindField(FieldName);
  if (!field) DatabaseError(Format("Field '%s' not found", FieldName), const_cast<TDataSet*>(this));
  return field;
}

// Only bound data fields can be told apart this way: BindFields gives calculated and lookup fields
// -1 and unbound fields 0, so those numbers return the first such field.
TField* TDataSet::FieldByNumber(int FieldNo) const {
  for (TField* field : FieldList())
    if (field->FieldNo() == FieldNo) return field;
  return nullptr;
}

Variant TDataSet::FieldValues(const std::string& FieldNames) const {
  std::vector<TField*> fields;
  // ExtractFieldName advances pos, which is what ends the loop. Empty names are skipped, and an
  // unknown name raises an error in FieldByName.
  for (size_t pos = 0; pos < FieldNames.size();) {
    std::string name = ExtractFieldName(FieldNames, pos);
    if (!name.empty()) fields.push_back(FieldByName(name));
  }
  // One name gives the bare value, not a one-element array. Two names give an array with bounds 0
  // to 1, in the order named. CalcLookupValue passes either form on as the lookup key.
  if (fields.size() == 1) return fields[0]->Value();
  Variant result = VarArrayCreate({0, static_cast<int>(fields.size()) - 1}, varVariant);
  for (size_t i = 0; i < fields.size(); ++i) result.Item(static_cast<int>(i)) = fields[i]->Value();
  return result;
}

// ---- Field life cycle --------------------------------------------------

void TDataSet::CreateFields() {
  // Only top-level definitions are visited here; child definitions get no call of their own from
  // this loop.
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* def = FFieldDefs->Items(i);
    if (def->DataType() == ftUnknown) continue;
    if ((def->Attributes() & faHiddenCol) && !FFieldDefs->HiddenFields()) continue;
    def->CreateField(this);
  }
}

void TDataSet::GetChildren(const std::function<void(TComponent*)>& proc) const {
  // Filters the inherited enumeration: automatic fields of this dataset are held back while it is
  // open, and other children pass through.
  TComponent::GetChildren([&](TComponent* child) {
    const auto* field = dynamic_cast<const TField*>(child);
    // Default fields exist only while open; a closed dataset's fields are
    // the user's whatever its life cycle says.
    if (field && Active() && DefaultFields() && field->DataSet() == this) return;
    proc(child);
  });
}

void TDataSet::DestroyFields() {
  // Automatic fields belong to the dataset; the last one first.
  std::vector<TField*> fields;
  // Pointers are copied first so that deleting fields cannot disturb the walk. Fields with another
  // owner are left alone.
  for (int i = 0; i < FFields->Count(); ++i) fields.push_back(FFields->Fields(i));
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    if ((*it)->Owner() == this) delete *it;
}

void TDataSet::BindFields(bool Binding) {
  // Both totals are rebuilt from zero on each call, so unbinding also leaves the dataset with no
  // calculated area and no internal calculated fields.
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  std::vector<TFieldDef*> defs = FieldDefList();
  auto findDef = [&](const TField* field) -> TFieldDef* {
    std::string name = field->FullName();
    for (TFieldDef* def : defs) {
      // The full name is built from the inside out: "City" starts alone, then its parent "Address"
      // is put in front, giving "Address.City" to compare with the field's full name.
      std::string defName = def->Name();
      for (TFieldDef* parent = def->ParentDef(); parent; parent = parent->ParentDef())
        defName = parent->Name() + "." + defName;
      if (SameText(defName, name)) return def;
    }
    return nullptr;
  };
  for (TField* field : FieldList()) {
    if (!Binding) {
      BindTextSlot(field, nullptr);
      field->Bind(false);
      field->SetFieldNo(0);
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      field->SetFieldNo(-1);
      // Offsets run through the calculated area, each field taking its data size plus one byte.
      // Sizes 4 and 8 give offsets 0 and 5 and a total of 14.
      field->SetOffset(FCalcFieldsSize);
      FCalcFieldsSize += field->DataSize() + 1;
      if (field->FieldKind() == fkLookup) {
        // All four parts are needed before any name is checked: the other dataset, its key and
        // result fields, and the key fields here.
        if (!field->LookupDataSet() || field->LookupKeyFields().empty() ||
            field->LookupResultField().empty() || field->KeyFields().empty())
          DatabaseError(
              Format("Lookup information for field '%s' is incomplete", field->DisplayName()),
              this);
        FFields->CheckFieldNames(field->KeyFields());
        // Binding a lookup field opens the other dataset, and this comes before its names are
        // checked because automatic fields exist only while a dataset is open.
        field->LookupDataSet()->Open();
        field->LookupDataSet()->Fields().CheckFieldNames(field->LookupKeyFields());
        // The result is dropped; the call is made for the error FieldByName raises when the result
        // field is missing.
        field->LookupDataSet()->FieldByName(field->LookupResultField());
      }
    } else {
      TFieldDef* def = findDef(field);
      if (!def) DatabaseError(Format("Field '%s' not found", field->DisplayName()), this);
      field->SetFieldNo(def->FieldNo());
      // The types are checked before the text slot is chosen, so BindTextSlot sees only pairs that
      // CompatibleTypes accepts.
      VerifyFieldDefMatch(field, def);
      BindTextSlot(field, def);
      // An internal calculated field has a definition and takes no room in the calculated area, so
      // this flag is what keeps GetCalcFields from returning early when that area is empty.
      if (field->FieldKind() == fkInternalCalc) FInternalCalcFields = true;
    }
    // Binding comes last, once the number and the offset or text slot are in place.
    field->Bind(true);
  }
}

void TDataSet::VerifyFieldDefMatch(TField* Field, TFieldDef* FieldDef) {
  if (!CompatibleTypes(Field->DataType(), FieldDef->DataType()))
    DatabaseError(
        Format("Type mismatch for field '%s', expecting: %s actual: %s", Field->DisplayName(),
               FieldTypeName(Field->DataType()), FieldTypeName(FieldDef->DataType())),
        this);
}

TFieldClass TDataSet::ResolveFieldClass(TFieldType FieldType) {
  return DefaultFieldClass(FieldType);
}

TFieldClass TDataSet::ResolveFieldDefClass(const TFieldDef* FieldDef) {
  return ResolveFieldClass(FieldDef->DataType());
}

// ---- Calculated and lookup fields --------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  // With nothing to calculate, the state is left alone and OnCalcFields does not run.
  if (FCalcFieldsSize <= 0 && !FInternalCalcFields) return;
  TDataSetState saved = FState;
  // The state is changed only for the calculation and put back on both exits, so an exception from
  // an event handler does not leave the dataset in dsCalcFields.
  FState = dsCalcFields;
  try {
    CalculateFields(Buffer);
  } catch (...) {
    FState = saved;
    throw;
  }
  FState = saved;
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  FCalcBuffer = Buffer;
  // Calls through GetCalcFields arrive in dsCalcFields and take this branch. In dsInternalCalc the
  // area is not reset and lookups are not refreshed; only the event runs.
  if (FState != dsInternalCalc) {
    ResetCalcArea(FCalcBuffer);
    // Lookups are filled after the reset and before the event, so a handler can read them. They
    // run in field order: a lookup keyed on a later lookup field would still see its reset value.
    for (int i = 0; i < FFields->Count(); ++i)
      if (FFields->Fields(i)->FieldKind() == fkLookup) CalcLookupValue(FFields->Fields(i));
  }
  RunEvent(FOnCalcFields);
}

void TDataSet::CalcLookupValue(TField* Field) {
  TDataSet* lookup = Field->LookupDataSet();
  // A closed lookup dataset is not an error here; the field keeps what the reset left in it.
  if (!lookup || !lookup->Active()) return;
  Variant keys = FieldValues(Field->KeyFields());
  Field->SetValue(lookup->Lookup(Field->LookupKeyFields(), keys, Field->LookupResultField()));
}

// ---- Field data --------------------------------------------------------

bool TDataSet::GetFieldData(TField*, void*) { return false; }

bool TDataSet::GetFieldData(int FieldNo, void* Buffer) {
  TField* field = FieldByNumber(FieldNo);
  // An unknown field number gives false, the same answer as a field without data.
  return field && GetFieldData(field, Buffer);
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                   std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

bool TDataSet::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  // Without a buffer there is nothing to convert, so the call goes straight through and only its
  // result matters.
  if (NativeFormat || !Buffer) return GetFieldData(Field, Buffer);
  std::vector<uint8_t> native(static_cast<size_t>(std::max(Field->DataSize(), 16)));
  bool result = GetFieldData(Field, native.data());
  // Conversion happens only when a value was read; on false the caller's buffer is left untouched.
  if (result) ConvertNativeValue(Field, native.data(), Buffer, false);
  return result;
}

void TDataSet::WriteFieldValue(TField*, const void*) {
  DatabaseError("Dataset not in edit or insert mode", this);
}

void TDataSet::WriteFieldValueNative(TField* Field, const void* Buffer, bool NativeFormat) {
  // A null buffer is passed on as it is, since there is no value to convert.
  if (NativeFormat || !Buffer) {
    WriteFieldValue(Field, Buffer);
    return;
  }
  std::vector<uint8_t> native(static_cast<size_t>(std::max(Field->DataSize(), 16)));
  ConvertNativeValue(Field, Buffer, native.data(), true);
  WriteFieldValue(Field, native.data());
}

// Native forms of dates and times (Fields.h): day number, milliseconds of
// the day, milliseconds since 0001-01-01; working form: the date-time double.
void TDataSet::ConvertNativeValue(TField* Field, const void* Source, void* Dest, bool ToNative) {
  switch (Field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (ToNative) {
        TDateTime value;
        std::memcpy(&value, Source, sizeof value);
        // For 1.5 the stamp holds DateDelta + 1 as its day and 43200000 as its time. ftDate stores
        // only the day, ftTime only the milliseconds, and ftDateTime both, combined in one double.
        TTimeStamp stamp = DateTimeToTimeStamp(value);
        if (Field->DataType() == ftDate) {
          std::memcpy(Dest, &stamp.Date, 4);
        } else if (Field->DataType() == ftTime) {
          std::memcpy(Dest, &stamp.Time, 4);
        } else {
          double msecs = TimeStampToMSecs(stamp);
          std::memcpy(Dest, &msecs, 8);
        }
      } else {
        TTimeStamp stamp;
        if (Field->DataType() == ftDate) {
          std::memcpy(&stamp.Date, Source, 4);
          stamp.Time = 0;
        } else if (Field->DataType() == ftTime) {
          std::memcpy(&stamp.Time, Source, 4);
          // DateDelta is day zero of the date-time double, so a time comes back as a pure
          // fraction: 43200000 gives 0.5.
          stamp.Date = DateDelta;
        } else {
          double msecs;
          std::memcpy(&msecs, Source, 8);
          stamp = MSecsToTimeStamp(msecs);
        }
        TDateTime value = TimeStampToDateTime(stamp);
        std::memcpy(Dest, &value, sizeof value);
      }
      break;
    case ftBCD:
      if (ToNative) {
        // The working form is the raw 64-bit integer of Currency, scaled by 10000, so 1.25 travels
        // as 12500; the native form is a TBcd.
        int64_t raw;
        std::memcpy(&raw, Source, 8);
        TBcd bcd;
        CurrToBcd(Currency::FromRaw(raw), bcd);
        std::memcpy(Dest, &bcd, sizeof bcd);
      } else {
        TBcd bcd;
        std::memcpy(&bcd, Source, sizeof bcd);
        Currency value;
        BcdToCurr(bcd, value);
        int64_t raw = value.Raw();
        std::memcpy(Dest, &raw, 8);
      }
      break;
    default:
      // Other types have the same bytes in both forms, so the direction does not matter.
      std::memcpy(Dest, Source, static_cast<size_t>(Field->DataSize()));
      break;
  }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode) {
  DatabaseError(
      Format("Field '%s' is not a blob field of a dataset that has blobs", Field->DisplayName()),
      this);
}

Variant TDataSet::ReadStateValue(TDataSetState State, const TField* Field) {
  // Only these three states select a version of the value; any other gives Null without touching
  // the dataset's state.
  if (State != dsOldValue && State != dsNewValue && State != dsCurValue) return Variant::Null();
  TDataSetState saved = EnterTempState(State);
  Variant result;
  try {
    // The value is taken while the temporary state is in force, because the field reads through
    // the dataset, and is held in result until the state is restored.
    result = Field->Value();
  } catch (...) {
    LeaveTempState(saved);
    throw;
  }
  LeaveTempState(saved);
  return result;
}

void TDataSet::WriteStateValue(TDataSetState State, TField* Field, const Variant& Value) {
  // Unlike ReadStateValue, this accepts whatever state it is given. The saved state must go back
  // through LeaveTempState on both paths, including when SetValue throws.
  TDataSetState saved = EnterTempState(State);
  try {
    Field->SetValue(Value);
  } catch (...) {
    LeaveTempState(saved);
    throw;
  }
  LeaveTempState(saved);
}

}  // namespace vex
