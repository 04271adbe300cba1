// TMemDataSet: field definitions from the storage's descriptors, field
// access through the state's record buffer, calculated-field descriptors
// and local constraints.
#include <cstring>

#include "DateUtils.h"
#include "Format.h"
#include "MemDS.h"
#include "SysUtils.h"

namespace vex {

// ---- Field definitions ---------------------------------------------------

bool TMemDataSet::FieldDefsNeedInit() {
  // Definitions are stale when they were never marked updated, or when the storage says its field
  // list depends on parameters. In that second case every call asks for a rebuild, whatever the
  // Updated flag says.
  return !FieldDefs().Updated() || (FData && FData->FieldListDependsOnParams());
}

// Does nothing while the storage is open. Otherwise, if the definitions count as current, the
// storage's descriptors are built again and compared with the earlier ones by count and by name in
// order. A difference clears the Updated flag, which is what lets InitFieldDefsFromData go past
// its own check.
void TMemDataSet::RefreshFieldDefs() {
  VEX_ASSERT(FData);
  if (FData->Active()) return;
  if (FieldDefs().Updated()) {
    // Names are copied as strings because ExplicitInitFields may replace the descriptors, and
    // pointers kept from before could then dangle.
    std::vector<std::string> names;
    for (int i = 0; i < FData->Fields().Count(); ++i) names.push_back(FData->Fields()[i]->Name());
    FData->ExplicitInitFields();
    bool changed = static_cast<size_t>(FData->Fields().Count()) != names.size();
    for (int i = 0; !changed && i < FData->Fields().Count(); ++i)
      changed = FData->Fields()[i]->Name() != names[static_cast<size_t>(i)];
    if (changed) FieldDefs().SetUpdated(false);
  }
  CheckDataSetService();
  FDataSetService->MarkUpdateableFields();
  InitFieldDefsFromData();
}

// Rebuilds the top-level definitions from the storage's descriptors, and returns at once when
// FieldDefsNeedInit finds them current. Children of object fields are not created by this loop but
// inside CreateFieldDefByDesc.
void TMemDataSet::InitFieldDefsFromData() {
  VEX_ASSERT(FData);
  if (!FieldDefsNeedInit()) return;
  FieldDefs().BeginUpdate();
  try {
    FieldDefs().Clear();
    const int limit = GetMaxFieldDefCount();
    int looked = 0;
    for (int i = 0; i < FData->Fields().Count(); ++i) {
      TFieldDesc* desc = FData->Fields()[i];
      // Only visible data descriptors get a top-level definition. A descriptor with a parent is
      // left to that parent, unless the parent is itself a hidden object; then no parent
      // definition exists to carry it and it must be listed here.
      if (!desc->HiddenObject() && desc->FieldDescKind() == fdkData &&
          (!desc->ParentField() || desc->ParentField()->HiddenObject()))
        CreateFieldDefByDesc(desc);
      if (++looked > limit) break;
    }
  } catch (...) {
    // CreateFieldDefByDesc raises on an unsupported type, so BeginUpdate has to be balanced here
    // before the exception goes on. SetUpdated below is then skipped.
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
  // An empty descriptor list leaves the definitions marked as not updated, so the next call tries
  // again instead of keeping an empty list.
  FieldDefs().SetUpdated(FData->Fields().Count() > 0);
}

// Names an array element. In the plain case it is just the index, "2". With the complex list in
// use and an array definition, it is the full path plus the index: TAGS inside ITEM gives
// "ITEM.TAGS[2]".
std::string TMemDataSet::GetFieldDefName(TFieldDef* FieldDef, int Index) {
  if (!NeedComplexUpdateFieldDefList() || FieldDef->DataType() != ftArray)
    return std::to_string(Index);
  std::string path = FieldDef->Name();
  for (TFieldDef* parent = FieldDef->ParentDef(); parent; parent = parent->ParentDef())
    path = parent->Name() + "." + path;
  return path + "[" + std::to_string(Index) + "]";
}

int TMemDataSet::GetFieldDefSize(TFieldType FieldType, int Length) {
  switch (FieldType) {
    case ftString:
    case ftWideString:
    case ftGuid:
      // Text of unknown length still needs a nonzero size, so 0 becomes 1. Byte fields below keep
      // 0 as it is.
      return Length == 0 ? 1 : Length;
    case ftBytes:
    case ftVarBytes:
      return Length;
    default:
      return 0;
  }
}

TFieldType TMemDataSet::GetFieldType(Word DataType) {
  return GetFieldTypeMapClass()->GetFieldType(DataType);
}

// Length is reported twice, as Size through GetFieldDefSize and as Precision unchanged. Size is 0
// for types outside the text and byte groups, so the caller chooses by type which value applies.
TFieldType TMemDataSet::GetFieldDefType(TFieldDesc* FieldDesc, int& Size, int& Scale,
                                        int& Precision) {
  TFieldType type = GetFieldType(FieldDesc->DataType());
  Size = GetFieldDefSize(type, FieldDesc->Length());
  Precision = FieldDesc->Length();
  Scale = FieldDesc->Scale();
  return type;
}

namespace {

// Numeric types whose definition takes the descriptor's length as precision. The two BCD types are
// not listed because the callers test for them separately.
bool HasPrecision(TFieldType Type) {
  switch (Type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftSingle:
      return true;
    default:
      return false;
  }
}

// The full name of a definition: its parents' names and its own, joined by ".".
std::string FullDefName(const TFieldDef* Def) {
  std::string name = Def->Name();
  for (TFieldDef* parent = Def->ParentDef(); parent; parent = parent->ParentDef())
    name = parent->Name() + "." + name;
  return name;
}

// Compares full dotted names without regard to case, so equal child names under different parents
// do not clash. Each call walks the whole definition list.
bool DefNameTaken(const TDataSet& DataSet, const std::string& FullName) {
  for (TFieldDef* def : DataSet.FieldDefList())
    if (SameText(FullDefName(def), FullName)) return true;
  return false;
}

}  // namespace

// Creates one definition and, for object and array types, its whole tree of children. It relies on
// the descriptor list being complete, since children are looked up there by number.
void TMemDataSet::CreateFieldDefByDesc(TFieldDesc* FieldDesc) {
  int size, scale, precision;
  TFieldType type = GetFieldDefType(FieldDesc, size, scale, precision);
  if (type == ftUnknown) DatabaseError("Data type is not supported", this);
  TFieldDef* def = FieldDefs().AddFieldDef();
  def->SetName(FieldDesc->Name());
  def->SetDataType(type);
  def->SetSize(size);
  // Required is passed on only when constraints are checked locally; otherwise a missing value is
  // not refused on the strength of this definition.
  def->SetRequired(FieldDesc->Required() && FLocalConstraints);
  def->SetFieldNo(FieldDesc->FieldNo());
  unsigned attributes = def->Attributes();
  if (FieldDesc->ReadOnly()) attributes |= faReadonly;
  if (FieldDesc->Hidden()) attributes |= faHiddenCol;
  if (FieldDesc->Fixed()) attributes |= faFixed;
  def->SetAttributes(attributes);
  if (HasPrecision(type)) def->SetPrecision(precision);
  if (type == ftBCD || type == ftFMTBcd) {
    // For BCD types the definition's size means the number of decimals. A descriptor with length
    // 10 and scale 2 ends with precision 10 and size 2, replacing the 0 set above.
    def->SetPrecision(precision);
    def->SetSize(scale);
  }
  if (type != ftADT && type != ftArray) return;

  // Child definitions: one per attribute and element, numbered after the
  // parent in the storage's order (attribute-major).
  std::function<void(TFieldDef*, TFieldDesc*)> addChildren = [&](TFieldDef* parent,
                                                                 TFieldDesc* parentDesc) {
    auto* objectType = static_cast<TObjectType*>(parentDesc->Handle());
    // Without an object type there is nothing to enumerate, so the definition stays without
    // children.
    if (!objectType) return;
    const bool isArray = parentDesc->DataType() == dtArray;
    int elements = 1;
    if (isArray) {
      elements = objectType->Size();
      // Unless sparse arrays are on, the number of child definitions per attribute is capped. Only
      // the loop count shrinks; the numbering below still uses the full array size.
      if (!SparseArrays() && elements > MaxArrayChildFields) elements = MaxArrayChildFields;
    }
    const int attributeCount = objectType->AttributeCount();
    const int stride = isArray ? objectType->Size() : 1;
    for (int a = 0; a < attributeCount; ++a) {
      for (int e = 0; e < elements; ++e) {
        // The stride is the full array size, so capped elements still leave their numbers
        // reserved. With parent number 5, size 3 and two attributes, the first attribute takes 6
        // to 8 and the second 9 to 11: for a = 1 and e = 2, 5 + 3 + 2 + 1 = 11. For a non-array
        // the stride is 1 and the numbers simply follow the parent.
        const int fieldNo = parent->FieldNo() + stride * a + e + 1;
        TFieldDesc* childDesc = GetFieldDesc(fieldNo);
        // GetFieldDesc answers null for a number past the end of the list; such a child is skipped
        // and the loop goes on.
        if (!childDesc) continue;
        int csize, cscale, cprecision;
        TFieldType ctype = GetFieldDefType(childDesc, csize, cscale, cprecision);
        std::string name =
            isArray ? GetFieldDefName(parent, e) : objectType->GetAttributes(a)->Name();
        std::string parentName = FullDefName(parent);
        std::string unique = name;
        // An array with several attributes produces the same index name once per attribute. A
        // taken name gets the first free suffix: "0" becomes "0_1", then "0_2".
        for (int n = 1; DefNameTaken(*this, parentName + "." + unique); ++n)
          unique = name + "_" + std::to_string(n);
        TFieldDef* child = parent->ChildDefs().AddFieldDef();
        child->SetName(unique);
        child->SetDataType(ctype);
        child->SetSize(csize);
        if (HasPrecision(ctype) || ctype == ftBCD || ctype == ftFMTBcd)
          child->SetPrecision(cprecision);
        child->SetFieldNo(fieldNo);
        // Read-only is inherited from the parent. Because the flag is set before the recursive
        // call, it reaches every deeper level too.
        if (parent->Attributes() & faReadonly)
          child->SetAttributes(child->Attributes() | faReadonly);
        if (ctype == ftADT || ctype == ftArray) addChildren(child, childDesc);
      }
    }
  };
  addChildren(def, FieldDesc);
}

// The storage data type passed as the second argument is ignored here; the service decides from
// the field type alone.
TFieldClass TMemDataSet::InternalGetFieldClass(TFieldType FieldType, Word) {
  CheckDataSetService();
  return FDataSetService->FieldClassForType(FieldType);
}

TFieldClass TMemDataSet::ResolveFieldClass(TFieldType FieldType) {
  return InternalGetFieldClass(FieldType, 0);
}

TFieldClass TMemDataSet::ResolveFieldDefClass(const TFieldDef* FieldDef) {
  // A definition without a matching descriptor is allowed and passes 0 as the storage type.
  TFieldDesc* desc = FData ? GetFieldDesc(FieldDef->FieldNo()) : nullptr;
  return InternalGetFieldClass(FieldDef->DataType(), desc ? desc->DataType() : 0);
}

// Float and currency fields may stand for each other, and four further types are accepted when
// both sides are equal. All other pairs go to the inherited check, which decides whether to raise.
void TMemDataSet::VerifyFieldDefMatch(TField* Field, TFieldDef* FieldDef) {
  const TFieldType f = Field->DataType();
  const TFieldType d = FieldDef->DataType();
  const bool floatLike = (f == ftFloat || f == ftCurrency) && (d == ftFloat || d == ftCurrency);
  const bool sameExact =
      (f == ftBCD || f == ftFMTBcd || f == ftSingle || f == ftDATimeStampOffset) && f == d;
  if (floatLike || sameExact) return;
  TDataSet::VerifyFieldDefMatch(Field, FieldDef);
}

// ---- Field access ----------------------------------------------------------

TRecordBuffer TMemDataSet::GetStateRecBuf() {
  // Picks the record buffer that field access must use in the current state. Null means there is
  // no record to read, and GetFieldData reports that as a null value.
  const bool cacheProcessing = FData && FData->InCacheProcessing();
  switch (State()) {
    case dsBrowse:
      // While the storage processes its cache, the record at hand is the cached one and not the
      // active row, so this test comes before the checks for an empty or closed dataset.
      if (cacheProcessing) return FNewCacheRecBuf;
      if (IsEmpty() || !FData || !FData->Active()) return nullptr;
      return ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsSetKey:
      return FRangeCurrentBuffer;
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FFilterBuffer;
    case dsNewValue:
      return GetNewValuesRecBuf();
    case dsOldValue:
      return GetOldValuesRecBuf();
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    default:
      return nullptr;
  }
}

TRecordBuffer TMemDataSet::GetNewValuesRecBuf() {
  if (FData && FData->InCacheProcessing()) return FNewCacheRecBuf;
  // An empty dataset has no new values, except while inserting or when new values are being read;
  // the active buffer is then used although IsEmpty holds.
  return IsEmpty() && State() != dsInsert && State() != dsNewValue ? nullptr : ActiveBuffer();
}

// The sources are tried in a fixed order: the buffer saved for a deferred post, then the cache
// buffer, then the storage's old record. The last one fills the shared FOldRecBuf, so a later call
// overwrites what an earlier call returned.
TRecordBuffer TMemDataSet::GetOldValuesRecBuf() {
  if (FInDeferredPost) return FOldDeferredPostBuf;
  VEX_ASSERT(FData);
  if (FData->InCacheProcessing()) return FOldCacheRecBuf;
  if (!FOldRecBuf || IsEmpty()) return nullptr;
  // GetOldRecord is given only a target buffer and no position, so the cursor is brought to the
  // current record first.
  UpdateCursorPos();
  FData->GetOldRecord(FOldRecBuf);
  return FOldRecBuf;
}

// Finds the descriptor by field number first, then by position, then by name. A null result means
// no match, while a missing storage, a null field or a field of another dataset is a caller error
// and asserts.
TFieldDesc* TMemDataSet::GetFieldDesc(TField* Field) {
  VEX_ASSERT_MSG(FData != nullptr, "FIRecordSet must be setted to this time");
  VEX_ASSERT_MSG(Field != nullptr, "Field cannot be nil");
  VEX_ASSERT_MSG(Field->DataSet() == this, "Wrong DataSet");
  TFieldDescs& descs = FData->Fields();
  if (Field->FieldNo() > 0) return GetFieldDesc(Field->FieldNo());
  // Position can be trusted only when the fields were generated by default and both lists have the
  // same length; otherwise the indexes need not line up.
  if (DefaultFields() && FieldCount() == descs.Count()) {
    const int index = Field->Index();
    if (index >= 0 && index < descs.Count()) return descs[index];
  }
  // Fields that are not data fields match only descriptors that are not data either, so a
  // calculated field cannot pick up a column of the same name. Both the name and the actual name
  // are tried.
  if (Field->FieldKind() != fkData) {
    const std::string name = Field->FullName();
    for (int i = 0; i < descs.Count(); ++i) {
      TFieldDesc* desc = descs[i];
      if (desc->FieldDescKind() != fdkData &&
          (SameText(desc->Name(), name) || SameText(desc->ActualName(), name)))
        return desc;
    }
    return nullptr;
  }
  for (int i = 0; i < descs.Count(); ++i)
    if (SameText(descs[i]->Name(), Field->FieldName())) return descs[i];
  return nullptr;
}

TFieldDesc* TMemDataSet::GetFieldDesc(const std::string& FieldName) {
  if (!FData) throw Exception(Format("Field %s not found", FieldName));
  return FData->FieldByName(FieldName);
}

// A number beyond the descriptor list answers nil like one below 1 (test
// MemDataSetFields.FieldNumberBeyondDescriptors).
TFieldDesc* TMemDataSet::GetFieldDesc(int FieldNo) {
  // Field numbers start at 1 and the list at 0, so number 3 reads entry 2.
  if (!FData || FieldNo < 1 || FieldNo > FData->Fields().Count()) return nullptr;
  return FData->Fields()[FieldNo - 1];
}

// Turns the null answer of GetFieldDesc into an exception, for callers that cannot go on without a
// number.
int TMemDataSet::GetFieldDescNo(TField* Field) {
  TFieldDesc* desc = FData ? GetFieldDesc(Field) : nullptr;
  if (!desc) throw Exception(Format("Field %s not found", Field->FieldName()));
  return desc->FieldNo();
}

TFieldDesc* TMemDataSet::CalcFieldDesc(TField* Field) {
  // The mapping filled by AddCalcFieldDescs ties a field object directly to its descriptor, so it
  // goes before the search by number, position or name.
  for (const TCalcFieldDescMapping& m : FCalcFieldsMapping)
    if (m.Field == Field) return m.FieldDesc;
  return GetFieldDesc(Field);
}

// Returns false for a null value or when there is no record. Buffer may be null when the caller
// only wants to know whether there is a value.
bool TMemDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer recBuf = GetStateRecBuf();
  if (!recBuf) return false;
  if (Field->FieldNo() > 0) {
    TFieldDesc* desc = GetFieldDesc(Field);
    if (!desc) return false;
    bool isBlank = true;
    if (Field->DataType() == ftBCD && desc->DataType() == dtBCD && Buffer) {
      // The BCD slot holds a raw 64-bit currency value, not a TBcd. It is read into a local first,
      // because Buffer must receive the larger TBcd form; WriteFieldValue does the reverse.
      int64_t raw = 0;
      FData->GetField(desc, recBuf, &raw, false, isBlank);
      if (!isBlank) {
        TBcd bcd;
        CurrToBcd(Currency::FromRaw(raw), bcd);
        std::memcpy(Buffer, &bcd, sizeof bcd);
      }
      return !isBlank;
    }
    // A field under a map rule reads its mapped value (test
    // DataSetFields.MappedColumnReadsAndWritesThroughTheRule).
    FData->GetField(desc, recBuf, Buffer, true, isBlank);
    return !isBlank;
  }
  // Fields without a number are readable only in these states. In others, such as reading old or
  // new values or setting a key, they report null.
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsFilter:
    case dsBlockRead:
      break;
    default:
      return false;
  }
  if (!FCreateCalcFieldDescs) {
    // Without calculated descriptors the values lie after the stored record, at the field's own
    // offset. The first byte tells whether a value is present and the value itself starts one byte
    // later.
    const uint8_t* area = recBuf + FData->RecordSize() + Field->Offset();
    if (area[0] == 0) return false;
    if (Buffer) std::memcpy(Buffer, area + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }
  TFieldDesc* desc = CalcFieldDesc(Field);
  if (!desc) return false;
  bool isBlank = true;
  FData->GetField(desc, recBuf, Buffer, false, isBlank);
  return !isBlank;
}

bool TMemDataSet::GetFieldData(int FieldNo, void* Buffer) {
  TField* field = FieldByNumber(FieldNo);
  if (!field) return false;
  bool result = GetFieldData(field, Buffer);
  if (result && Buffer) {
    switch (field->DataType()) {
      case ftSmallint:
      case ftWord: {
        // The 16-bit types take one more conversion, which clears the high byte of one-byte
        // columns. It runs in a scratch buffer, and only the field's own size is copied back.
        std::vector<uint8_t> native(static_cast<size_t>(std::max(field->DataSize(), 34)));
        if (ConvertFieldData(field, Buffer, native.data(), true))
          std::memcpy(Buffer, native.data(), static_cast<size_t>(field->DataSize()));
        break;
      }
      default:
        break;
    }
  }
  return result;
}

// Returns true when Dest has been filled. False means the conversion is left to the caller, which
// in ConvertNativeValue means the inherited conversion.
bool TMemDataSet::ConvertFieldData(TField* Field, void* Source, void* Dest, bool ToNative) {
  TFieldDesc* desc = FData && Field->FieldNo() > 0 ? GetFieldDesc(Field) : nullptr;
  TFieldType type = Field->DataType();
  // A string field over a wide slot holds UTF-16 text.
  if (type == ftString) {
    const auto* text = dynamic_cast<const TStringField*>(Field);
    if (text != nullptr && text->WideSlot()) type = ftWideString;
  }
  switch (type) {
    case ftString: {
      const size_t size = static_cast<size_t>(Field->DataSize());
      // DataSize includes the terminator, so a size of 11 copies at most 10 characters and the
      // zero always fits. Longer text is cut.
      const size_t len = strnlen(static_cast<const char*>(Source), size - 1);
      std::memcpy(Dest, Source, len);
      static_cast<char*>(Dest)[len] = 0;
      return true;
    }
    case ftSmallint:
    case ftWord:
      std::memcpy(Dest, Source, 2);
      // A one-byte column fills only the low byte of the 16-bit value, so the second byte is
      // cleared to remove whatever was there.
      if (ToNative && desc && desc->Size() == 1) static_cast<uint8_t*>(Dest)[1] = 0;
      return true;
    case ftBCD:
      if (ToNative) {
        int64_t raw;
        std::memcpy(&raw, Source, 8);
        TBcd bcd;
        if (!CurrToBcd(Currency::FromRaw(raw), bcd)) return false;
        std::memcpy(Dest, &bcd, sizeof bcd);
        return true;
      }
      std::memcpy(Dest, Source, 8);
      return true;
    case ftWideString:
    case ftGuid: {
      // The same limit as for narrow text, counted in 16-bit units: 22 bytes are 11 units, so at
      // most 10 are copied before the terminator.
      const size_t units = static_cast<size_t>(Field->DataSize()) / 2;
      const auto* src = static_cast<const char16_t*>(Source);
      size_t len = 0;
      while (len + 1 < units && src[len] != 0) ++len;
      std::memcpy(Dest, src, len * 2);
      static_cast<char16_t*>(Dest)[len] = 0;
      return true;
    }
    case ftDate:
    case ftTime:
      // A date or time field over a date-time column arrives as a double in milliseconds. Its date
      // or time part is written back into Source as a 32-bit integer, and the false below lets the
      // inherited conversion finish from there. Source must therefore be writable.
      if (!ToNative && desc && desc->MappedDataType() == dtDateTime) {
        double msecs;
        std::memcpy(&msecs, Source, sizeof msecs);
        TTimeStamp stamp = MSecsToTimeStamp(msecs);
        const int32_t part = Field->DataType() == ftDate ? stamp.Date : stamp.Time;
        std::memcpy(Source, &part, sizeof part);
      }
      return false;
    default:
      return false;
  }
}

// The framework's TBcd native form is kept at the field boundary: the
// storage's BCD slot holds currency, converted in GetFieldData and
// WriteFieldValue.
void TMemDataSet::ConvertNativeValue(TField* Field, const void* Source, void* Dest, bool ToNative) {
  const TFieldType type = Field->DataType();
  if (type == ftBCD) {
    TDataSet::ConvertNativeValue(Field, Source, Dest, ToNative);
    return;
  }
  // ConvertFieldData has no work for dates and times in this direction, so they go straight to the
  // inherited conversion.
  if (ToNative && (type == ftDate || type == ftTime)) {
    TDataSet::ConvertNativeValue(Field, Source, Dest, ToNative);
    return;
  }
  // ConvertFieldData may rewrite a date source in place: it works on a copy
  // (the framework's native buffers hold at least 16 bytes).
  std::vector<uint8_t> source(static_cast<size_t>(std::max(Field->DataSize(), 16)));
  std::memcpy(source.data(), Source, static_cast<size_t>(Field->DataSize()));
  // The date branch of ConvertFieldData may read a double, so eight bytes are copied even when
  // DataSize is smaller. The caller's source must be readable for that length.
  if (!ToNative && (type == ftDate || type == ftTime)) std::memcpy(source.data(), Source, 8);
  if (!ConvertFieldData(Field, source.data(), Dest, ToNative))
    TDataSet::ConvertNativeValue(Field, source.data(), Dest, ToNative);
}

void TMemDataSet::WriteFieldValue(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  // The range test depends on the declared order of the state values: each state from dsEdit to
  // dsNewValue is accepted, and dsInternalCalc is added by name.
  if (!((state >= dsEdit && state <= dsNewValue) || state == dsInternalCalc))
    DatabaseError("Dataset not in edit or insert mode", this);
  VEX_ASSERT(FData);
  TRecordBuffer recBuf = GetStateRecBuf();
  if (Field->FieldNo() > 0) {
    // While fields are being calculated only unnumbered fields may be written; storing into a
    // numbered one is refused.
    if (state == dsCalcFields) DatabaseError("Dataset not in edit or insert mode", this);
    // Read-only fields can still be written for key search and filter buffers, which are not the
    // edited record, and while default expressions are being filled in.
    if (Field->ReadOnly() && state != dsSetKey && state != dsFilter &&
        !FInSettingDefaultExpressionValues)
      DatabaseError(Format("Field '%s' cannot be modified", Field->DisplayName()), this);
    // Validation comes before storing, so an exception raised here leaves the record buffer
    // unchanged.
    Field->Validate(Buffer);
    if (Field->FieldKind() != fkInternalCalc) {
      TFieldDesc* desc = GetFieldDesc(Field);
      VEX_ASSERT(desc != nullptr && recBuf != nullptr);
      if (Field->DataType() == ftBCD && desc->DataType() == dtBCD && Buffer) {
        TBcd bcd;
        std::memcpy(&bcd, Buffer, sizeof bcd);
        Currency value;
        BcdToCurr(bcd, value);
        const int64_t raw = value.Raw();
        // The value is already in the storage's raw currency form, so this call omits the extra
        // argument that the general path passes.
        FData->PutField(desc, recBuf, &raw);
      } else {
        FData->PutField(desc, recBuf, Buffer, true);
      }
    }
  } else if (recBuf) {
    if (FCreateCalcFieldDescs) {
      TFieldDesc* desc = CalcFieldDesc(Field);
      VEX_ASSERT(desc != nullptr);
      FData->PutField(desc, recBuf, Buffer);
    } else {
      uint8_t* area = recBuf + FData->RecordSize() + Field->Offset();
      // The same layout that GetFieldData reads: a presence byte, then the value. A null Buffer
      // clears only the presence byte, and the old value bytes stay behind it unread.
      area[0] = Buffer ? 1 : 0;
      if (Buffer) std::memcpy(area + 1, Buffer, static_cast<size_t>(Field->DataSize()));
    }
  }
  // No change event is sent while calculating, filtering or writing new values.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TMemDataSet::WriteFieldValueNative(TField* Field, const void* Buffer, bool NativeFormat) {
  TDataSet::WriteFieldValueNative(Field, Buffer, NativeFormat);
}

Variant TMemDataSet::ReadStateValue(TDataSetState State, const TField* Field) {
  // A record being inserted has no old values, so null is answered without touching a buffer. The
  // parameter hides the method of the same name, hence the explicit this.
  if (State == dsOldValue && this->State() == dsInsert) return Variant::Null();
  return TDataSet::ReadStateValue(State, Field);
}

void TMemDataSet::ResetCalcArea(TRecordBuffer Buffer) {
  if (!Buffer || !FData) return;
  if (!FCreateCalcFieldDescs) {
    TDataSet::ResetCalcArea(Buffer);
    return;
  }
  // With calculated descriptors the values belong to the storage's layout, so each descriptor that
  // is not a data field is set to null through the storage. The inherited reset applies only to
  // the other layout.
  for (int i = 0; i < FData->Fields().Count(); ++i) {
    TFieldDesc* desc = FData->Fields()[i];
    if (desc->FieldDescKind() != fdkData) FData->SetNull(desc, Buffer, true);
  }
}

TBlob* TMemDataSet::GetBlob(const std::string& FieldName) { return GetBlob(FindField(FieldName)); }

// Null means there is no field, descriptor or record, or the dataset is closed. A field that
// exists but is not a BLOB raises instead. An unknown name passed to the overload above ends here
// as a null field.
TBlob* TMemDataSet::GetBlob(TField* Field) {
  if (!Field || !Active() || !FData) return nullptr;
  TFieldDesc* desc = GetFieldDesc(Field);
  if (!desc) return nullptr;
  if (!desc->IsBlob()) DatabaseError("Field is not BLOB", this);
  TRecordBuffer recBuf = GetStateRecBuf();
  return recBuf ? FData->GetBlob(desc, recBuf) : nullptr;
}

// ---- Calculated-field descriptors -------------------------------------------

void TMemDataSet::AddCalcFieldDescs() {
  if (DefaultFields() || !FData) return;
  // The mapping holds plain pointers to descriptors and fields, so old entries are dropped before
  // new ones are made.
  FCalcFieldsMapping.clear();
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    if (field->FieldKind() != fkCalculated && field->FieldKind() != fkLookup) continue;
    TFieldDesc* desc = FData->CreateFieldDesc();
    try {
      desc->SetActualName(field->FullName());
      desc->SetName(field->FullName());
      // The number is taken before the descriptor is added. With four descriptors present it
      // becomes 5 and lands at index 4, which keeps the lookup by number valid.
      desc->SetFieldNo(static_cast<Word>(FData->Fields().Count() + 1));
      desc->SetDataType(GetFieldTypeMapClass()->GetDataType(field->DataType(), 0));
      int size = field->DataSize();
      // Dates and times get twice the field's own size, so a 4-byte field reserves 8 bytes.
      if (field->DataType() == ftDate || field->DataType() == ftTime) size = 2 * field->DataSize();
      // Two bytes per character plus a two-byte terminator: size 10 gives 22 bytes.
      if (field->DataType() == ftWideString) size = 2 * field->Size() + 2;
      desc->SetSize(size);
      desc->SetLength(static_cast<Word>(field->Size()));
      desc->SetFieldDescKind(FCacheCalcFields ? fdkCached : fdkCalculated);
      FData->Fields().Add(desc);
    } catch (...) {
      // Until Add takes it, the descriptor belongs to this loop and must be deleted here. The
      // field then gets no mapping entry, and the remaining fields are still processed.
      delete desc;
      continue;
    }
    FCalcFieldsMapping.push_back({desc, field});
  }
}

void TMemDataSet::FillCachedCalcFields(void* Buffer, void* Source) {
  if (CalcFieldsSize() < 1) return;
  VEX_ASSERT(FData);
  const size_t recSize = static_cast<size_t>(FData->RecordSize() + FData->CalcRecordSize());
  std::vector<uint8_t> scratch(recSize + kRecBufTail);
  // The calculation runs on a copy, so Source is not changed. Without a Source the record is taken
  // from Buffer itself. The scratch buffer has room for the tail of a full record buffer, but only
  // the stored and calculated parts are copied back.
  std::memcpy(scratch.data(), Source ? Source : Buffer, recSize);
  GetCalcFields(scratch.data());
  std::memcpy(Buffer, scratch.data(), recSize);
}

// ---- Constraints ---------------------------------------------------------

void TMemDataSet::CreateConstraints() {
  if (!FData || !FData->Active()) return;
  // Record constraints are rebuilt from nothing on each call, so repeated calls do not pile up
  // duplicates. Field constraints below are updated in place instead.
  FData->Constraints().Clear();
  for (int i = 0; i < Constraints().Count(); ++i) {
    TCheckConstraint* item = Constraints().Items(i);
    if (item->CustomConstraint().empty()) continue;
    FData->Constraints().Add(
        new TConstraint(FData.get(), item->CustomConstraint(), item->ErrorMessage(), true));
  }
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    // Fields without a number, such as calculated ones, have no column to attach a constraint to.
    // The upper bound protects the index on the next line.
    if (field->FieldNo() < 1 || field->FieldNo() > FData->Fields().Count()) continue;
    TFieldDesc* desc = FData->Fields()[field->FieldNo() - 1];
    if (!field->CustomConstraint().empty()) {
      if (desc->CustomConstraint()) {
        desc->CustomConstraint()->UpdateConstraint(field->CustomConstraint(),
                                                   field->ConstraintErrorMessage(), desc);
      } else {
        auto* constraint = new TFieldConstraint(FData.get(), field->CustomConstraint(),
                                                field->ConstraintErrorMessage(), desc, true);
        // The descriptor and the storage's list refer to the same object. The descriptor's pointer
        // is what lets a later call find and update it instead of adding a second one.
        desc->SetCustomConstraint(constraint);
        FData->FieldConstraints().Add(constraint);
      }
    } else if (desc->CustomConstraint()) {
      // The field no longer has a constraint, but the object is only emptied and not deleted,
      // because the storage's list still refers to it.
      desc->CustomConstraint()->EmptyConstraint();
    }
  }
}

}  // namespace vex
