/*
 * Keeps each parameter as a variant tagged with a field type, and looks parameters up by name in
 * their collection. The typed setters fix the data type and then go through the virtual SetValue,
 * which stores the variant, marks the parameter bound and announces the change. The typed getters
 * read through the virtual Value, so a descendant's override reaches them too. Announcements
 * arrive at the collection's Update, which passes them to FOnUpdate. While one runs,
 * FChangingValueOnly tells listeners whether names may have changed as well.
 */
#include "Params.h"

#include "DataSet.h"
#include "Filer.h"
#include "Format.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {
namespace {

// The gate for LoadFromStream: a type not listed here is refused before the stream is touched.
bool IsBlobFieldType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo ||
         type == ftOraBlob || type == ftOraClob || type == ftWideMemo;
}

// The variant kind a value of the data type is held in (varEmpty: as given).
TVarType VarTypeOfFieldType(TFieldType type) {
  // Types without a case, such as ftBlob, ftBytes, ftTimeStamp and ftFMTBcd, give varEmpty, and
  // callers then leave the value unconverted.
  switch (type) {
    case ftSmallint:
      return varSmallint;
    case ftInteger:
    case ftAutoInc:
      return varInteger;
    case ftWord:
      return varWord;
    case ftShortint:
      return varShortInt;
    case ftByte:
      return varByte;
    case ftLongWord:
      return varLongWord;
    case ftLargeint:
      return varInt64;
    case ftBoolean:
      return varBoolean;
    case ftFloat:
      return varDouble;
    case ftSingle:
      return varSingle;
    case ftCurrency:
    case ftBCD:
      return varCurrency;
    case ftDate:
    case ftTime:
    case ftDateTime:
      return varDate;
    case ftString:
    case ftFixedChar:
    case ftMemo:
      return varString;
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo:
      return varUString;
    default:
      return varEmpty;
  }
}

}  // namespace

// Not an exact inverse of VarTypeOfFieldType: ftCurrency is held as varCurrency, which maps back
// to ftBCD, and ftDate comes back as ftDateTime. Setters that need the exact type therefore set it
// themselves. An array kind matches no case and gives ftUnknown.
TFieldType VarTypeToFieldType(TVarType VarType) {
  switch (VarType) {
    case varSmallint:
      return ftSmallint;
    case varInteger:
      return ftInteger;
    case varSingle:
      return ftSingle;
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftBCD;
    case varDate:
      return ftDateTime;
    case varOleStr:
    case varUString:
      return ftWideString;
    case varBoolean:
      return ftBoolean;
    case varShortInt:
      return ftShortint;
    case varByte:
      return ftByte;
    case varWord:
      return ftWord;
    case varLongWord:
      return ftLongWord;
    case varInt64:
      return ftLargeint;
    case varString:
      return ftString;
    case varSQLTimeStamp:
      return ftTimeStamp;
    case varSQLTimeStampOffset:
      return ftTimeStampOffset;
    case varFMTBcd:
      return ftFMTBcd;
    default:
      return ftUnknown;
  }
}

// ---- TParam ------------------------------------------------------------

TParam::TParam(TCollection* Collection) : TCollectionItem(Collection) {}

// Null when the item has no collection or sits in one that is not a TParams.
TParams* TParam::Params() const { return dynamic_cast<TParams*>(Collection()); }

void TParam::SetName(const std::string& Value) {
  FName = Value;
  // A rename from within the announcement of a value is a rename.
  FChangingValueOnly = false;
  // Announced after the flag is lowered, so a listener that keeps names knows it has to refresh
  // them.
  Changed(false);
}

void TParam::SetDataType(TFieldType Value) {
  // Setting the same type again neither converts the held value nor announces anything.
  if (Value == FDataType) return;
  FDataType = Value;
  // A held value follows the new type when it can.
  TVarType kind = VarTypeOfFieldType(Value);
  // Null values, arrays and types without a kind skip the conversion, so a byte array survives a
  // change to ftBlob. A held text "12" becomes the integer 12 when the type changes to ftInteger.
  if (kind != varEmpty && !FData.IsClear() && !FData.IsArray()) {
    try {
      FData = VarAsType(FData, kind);
    } catch (const Exception&) {
      // A value that cannot be converted is dropped rather than failing the change of type. FBound
      // is not touched here.
      FData = Variant();
    }
  }
  Changed(false);
}

void TParam::SetValue(const Variant& Value) {
  // Only an untyped parameter takes its type from the value. A typed one keeps its type and stores
  // the variant unconverted, so an integer given to an ftString parameter is still held as an
  // integer.
  if (FDataType == ftUnknown && !Value.IsClear()) FDataType = VarTypeToFieldType(Value.VType());
  FData = Value;
  FBound = true;
  // Announced last, so listeners already see the new type, value and Bound flag.
  ValueChanged();
}

void TParam::StoreValue(Variant&& Value) {
  // The kind has to be read before the move below, which may leave Value without it.
  if (FDataType == ftUnknown && !Value.IsClear()) FDataType = VarTypeToFieldType(Value.VType());
  FData = std::move(Value);
  FBound = true;
  ValueChanged();
}

void TParam::ValueChanged() {
  FChangingValueOnly = true;
  // The flag must also drop when a listener throws; left raised, a later Changed call from Clear
  // or SetDataType would pass for a change of the value alone.
  try {
    Changed(false);
  } catch (...) {
    FChangingValueOnly = false;
    throw;
  }
  FChangingValueOnly = false;
}

void TParam::Clear() {
  // Null, not empty: DefineProperties streams a bound Null but leaves out an empty variant. FBound
  // stays as it was.
  FData = Variant::Null();
  Changed(false);
}

void TParam::SetText(const std::string& Value) {
  // The text is converted to the parameter's type when it has one.
  TVarType kind = VarTypeOfFieldType(FDataType);
  Variant text = Variant(Utf8ToUtf16(Value));
  // The text is already UTF-16, so wide string types and types without a kind take it as it is.
  if (kind == varEmpty || kind == varUString) {
    SetValue(text);
    return;
  }
  // An ftInteger parameter given "42" holds the integer 42. Conversion comes before SetValue, so
  // text that does not convert raises and leaves the parameter unchanged.
  SetValue(VarAsType(text, kind));
}

// ---- Typed access ------------------------------------------------------

std::string TParam::AsString() const {
  // Read once through the virtual Value and tested before converting, the pattern the other
  // getters follow, so a cleared parameter yields a default instead of a conversion.
  Variant v = Value();
  return v.IsClear() ? std::string() : Utf16ToUtf8(v.ToUnicodeString());
}
void TParam::SetAsString(const std::string& Value) {
  // A fixed-length parameter stays fixed. The type is written directly, not through SetDataType,
  // so the outgoing value is not converted first and one change is announced instead of two.
  if (FDataType != ftFixedChar) FDataType = ftString;
  SetValue(Variant::FromAnsi(Utf8ToAnsi(Value)));
}
std::u16string TParam::AsWideString() const {
  Variant v = Value();
  return v.IsClear() ? std::u16string() : v.ToUnicodeString();
}
void TParam::SetAsWideString(const std::u16string& Value) {
  // The wide counterpart of SetAsString: ftFixedWideChar is kept, and another type becomes
  // ftWideString.
  if (FDataType != ftFixedWideChar) FDataType = ftWideString;
  SetValue(Variant(Value));
}
int32_t TParam::AsInteger() const {
  Variant v = Value();
  return v.IsClear() ? 0 : v.ToInt32();
}
void TParam::SetAsInteger(int32_t Value) {
  FDataType = ftInteger;
  SetValue(Variant(Value));
}
void TParam::SetAsSmallInt(int16_t Value) {
  FDataType = ftSmallint;
  SetValue(Variant(Value));
}
void TParam::SetAsWord(uint16_t Value) {
  FDataType = ftWord;
  SetValue(Variant(Value));
}
void TParam::SetAsShortInt(int8_t Value) {
  FDataType = ftShortint;
  SetValue(Variant(Value));
}
void TParam::SetAsByte(uint8_t Value) {
  FDataType = ftByte;
  SetValue(Variant(Value));
}
uint32_t TParam::AsLongWord() const {
  Variant v = Value();
  return v.IsClear() ? 0 : v.ToUInt32();
}
void TParam::SetAsLongWord(uint32_t Value) {
  FDataType = ftLongWord;
  SetValue(Variant(Value));
}
int64_t TParam::AsLargeInt() const {
  Variant v = Value();
  return v.IsClear() ? 0 : v.ToInt64();
}
void TParam::SetAsLargeInt(int64_t Value) {
  FDataType = ftLargeint;
  SetValue(Variant(Value));
}
double TParam::AsFloat() const {
  Variant v = Value();
  return v.IsClear() ? 0 : v.ToDouble();
}
void TParam::SetAsFloat(double Value) {
  FDataType = ftFloat;
  SetValue(Variant(Value));
}
float TParam::AsSingle() const {
  Variant v = Value();
  return v.IsClear() ? 0 : v.ToSingle();
}
void TParam::SetAsSingle(float Value) {
  FDataType = ftSingle;
  SetValue(Variant(Value));
}
Currency TParam::AsCurrency() const {
  Variant v = Value();
  return v.IsClear() ? Currency() : v.ToCurrency();
}
void TParam::SetAsCurrency(Currency Value) {
  // Set explicitly because a type derived from the variant's kind would be ftBCD.
  FDataType = ftCurrency;
  SetValue(Variant(Value));
}
TBcd TParam::AsBCD() const {
  Variant v = Value();
  return v.IsClear() ? TBcd() : v.ToBcd();
}
void TParam::SetAsBCD(Currency Value) {
  // Held as Currency, the kind VarTypeOfFieldType gives for ftBCD; a full TBcd goes through
  // SetAsFMTBCD.
  FDataType = ftBCD;
  SetValue(Variant(Value));
}
TBcd TParam::AsFMTBCD() const { return AsBCD(); }
void TParam::SetAsFMTBCD(const TBcd& Value) {
  FDataType = ftFMTBcd;
  SetValue(Variant(Value));
}
bool TParam::AsBoolean() const {
  Variant v = Value();
  return !v.IsClear() && v.ToBoolean();
}
void TParam::SetAsBoolean(bool Value) {
  FDataType = ftBoolean;
  SetValue(Variant(Value));
}
TDateTime TParam::AsDateTime() const {
  Variant v = Value();
  return v.IsClear() ? 0 : v.ToDateTime();
}
void TParam::SetAsDate(TDateTime Value) {
  // Only the data type tells a date from a time or a date-time: the three setters store the same
  // kind of variant and cut nothing off the value.
  FDataType = ftDate;
  SetValue(Variant::FromDateTime(Value));
}
void TParam::SetAsTime(TDateTime Value) {
  FDataType = ftTime;
  SetValue(Variant::FromDateTime(Value));
}
void TParam::SetAsDateTime(TDateTime Value) {
  FDataType = ftDateTime;
  SetValue(Variant::FromDateTime(Value));
}
TSQLTimeStamp TParam::AsSQLTimeStamp() const {
  Variant v = Value();
  return v.IsClear() ? TSQLTimeStamp() : v.ToSQLTimeStamp();
}
void TParam::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) {
  FDataType = ftTimeStamp;
  SetValue(Variant(Value));
}
TSQLTimeStampOffset TParam::AsSQLTimeStampOffset() const {
  Variant v = Value();
  return v.IsClear() ? TSQLTimeStampOffset() : v.ToSQLTimeStampOffset();
}
void TParam::SetAsSQLTimeStampOffset(const TSQLTimeStampOffset& Value) {
  FDataType = ftTimeStampOffset;
  SetValue(Variant(Value));
}
TBytes TParam::AsBytes() const {
  Variant v = Value();
  if (v.IsClear()) return {};
  // A byte array is copied out unchanged. Another value is turned into ANSI text and its
  // characters are returned, so the integer 12 gives the two bytes of "12".
  if (v.VType() == (varArray | varByte)) {
    const auto* data = static_cast<const uint8_t*>(v.Data());
    return TBytes(data, data + v.ElementCount());
  }
  AnsiString text = v.ToAnsiString();
  return TBytes(text.begin(), text.end());
}
void TParam::SetAsBytes(const TBytes& Value) {
  // Variable-length bytes keep their type; another type becomes ftBytes.
  if (FDataType != ftVarBytes) FDataType = ftBytes;
  SetValue(VarByteArrayOf(Value.data(), Value.size()));
}
void TParam::SetAsBlob(const TBytes& Value) {
  FDataType = ftBlob;
  SetValue(VarByteArrayOf(Value.data(), Value.size()));
}
void TParam::SetAsMemo(const std::string& Value) {
  // Stored as ANSI text, matching the varString kind that VarTypeOfFieldType gives for ftMemo.
  FDataType = ftMemo;
  SetValue(Variant::FromAnsi(Utf8ToAnsi(Value)));
}

// ---- Assignment --------------------------------------------------------

void TParam::Assign(const TPersistent* Source) {
  if (!Source) return;
  if (auto* param = dynamic_cast<const TParam*>(Source)) {
    // The type goes first, so SetValue finds it in place and does not derive one from the variant,
    // unless the source itself is untyped.
    SetDataType(param->DataType());
    if (param->IsNull())
      Clear();
    else
      SetValue(param->Value());
    // Copied after SetValue, which raises the flag: an unbound source must leave this parameter
    // unbound.
    FBound = param->FBound;
    FName = param->FName;
    // The name was written past SetName, so the flag is lowered here too, in case this runs inside
    // the announcement of a value.
    FChangingValueOnly = false;
    if (FParamType == ptUnknown) FParamType = param->FParamType;
    FSize = param->FSize;
    FPrecision = param->FPrecision;
    FNumericScale = param->FNumericScale;
    Changed(false);
    return;
  }
  if (auto* field = dynamic_cast<const TField*>(Source)) {
    AssignField(field);
    return;
  }
  if (auto* strings = dynamic_cast<const TStrings*>(Source)) {
    SetAsMemo(strings->Text());
    return;
  }
  TCollectionItem::Assign(Source);
}

void TParam::AssignTo(TPersistent* Dest) const {
  if (auto* field = dynamic_cast<TField*>(Dest)) {
    field->SetValue(Value());
    return;
  }
  TCollectionItem::AssignTo(Dest);
}

void TParam::AssignFieldValue(const TField* Field, const Variant& Value) {
  if (!Field) return;
  auto* string = dynamic_cast<const TStringField*>(Field);
  TFieldType type = Field->DataType();
  // The cast is null for a field that is not a TStringField, which guards the FixedChar calls.
  // Memo fields are split by size: an ftMemo of size 255 stays a memo, one of size 256 becomes
  // ftString.
  if (type == ftString && string && string->FixedChar())
    type = ftFixedChar;
  else if (type == ftWideString && string && string->FixedChar())
    type = ftFixedWideChar;
  else if (type == ftMemo && Field->Size() > 255)
    type = ftString;
  else if (type == ftWideMemo && Field->Size() > 255)
    type = ftWideString;
  // Set before the value, so that SetValue keeps this type instead of deriving one.
  SetDataType(type);
  if (Value.IsNull())
    Clear();
  else
    SetValue(Value);
}

void TParam::AssignField(const TField* Field) {
  if (!Field) return;
  AssignFieldValue(Field, Field->Value());
  FName = Field->FieldName();
  // As in Assign, the name changed without SetName, so the change must not pass for one of the
  // value alone.
  FChangingValueOnly = false;
  Changed(false);
}

void TParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
  if (!IsBlobFieldType(BlobType)) throw EDatabaseError("Data type is not supported");
  // Rewound so the result does not depend on where the caller left the stream.
  Stream.SetPosition(0);
  TBytes bytes(static_cast<size_t>(Stream.Size()));
  // An empty stream skips the read and yields an empty value, not Null.
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Written only after the read, so a read that raises leaves the parameter as it was, and written
  // directly so the old value is not converted.
  FDataType = BlobType;
  // Narrow memo types take the bytes as ANSI text without conversion, ftWideMemo takes them as
  // UTF-16 units (8 bytes give 4), and the rest stay a byte array.
  if (BlobType == ftMemo || BlobType == ftFmtMemo || BlobType == ftOraClob)
    SetValue(Variant::FromAnsi(AnsiString(bytes.begin(), bytes.end())));
  else if (BlobType == ftWideMemo)
    SetValue(
        Variant(std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2)));
  else
    SetValue(VarByteArrayOf(bytes.data(), bytes.size()));
}

// ---- Streaming ---------------------------------------------------------

void TParam::GetPropertyList(TPropertyList& list) const {
  // The parent's properties come first, the order TPropertyList promises.
  TCollectionItem::GetPropertyList(list);
  // The library's own type codes (52 on) are not names of the enumeration:
  // a descendant streams them itself.
  if (FDataType < kFieldTypeCount)
    list.AddEnum<TParam>("DataType", &TParam::DataType, &TParam::SetDataType, FieldTypeIdents(),
                         ftUnknown);
  list.AddString<TParam>("Name", &TParam::Name, &TParam::SetName);
  // Names are matched to values by position, so this list must follow the order of TParamType.
  list.AddEnum<TParam>("ParamType", &TParam::ParamType, &TParam::SetParamType,
                       {"ptUnknown", "ptInput", "ptOutput", "ptInputOutput", "ptResult"},
                       ptUnknown);
  list.AddInteger<TParam>("Size", &TParam::Size, &TParam::SetSize, 0);
  list.AddInteger<TParam>("Precision", &TParam::Precision, &TParam::SetPrecision, 0);
  list.AddInteger<TParam>("NumericScale", &TParam::NumericScale, &TParam::SetNumericScale, 0);
}

void TParam::DefineProperties(TFiler& Filer) {
  TCollectionItem::DefineProperties(Filer);
  Variant value = Value();
  // Arrays have no form in WriteValue, and an empty variant has nothing to write. A bound Null
  // passes this test and is streamed.
  bool hasValue = FBound && !value.IsArray() && !value.IsEmpty();
  Filer.DefineProperty(
      "Value", [this](TReader& reader) { ReadValue(reader); },
      [this](TWriter& writer) { WriteValue(writer); }, hasValue);
}

void TParam::WriteValue(TWriter& Writer) const {
  Variant value = Value();
  // The stream keeps only broad forms: integer kinds share one, and so do floats, dates and
  // currency. ReadValue relies on the data type to restore the exact kind.
  switch (value.VType()) {
    case varNull:
      Writer.WriteIdent("Null");
      break;
    case varBoolean:
      Writer.WriteBoolean(value.ToBoolean());
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      Writer.WriteInteger(value.ToInt64());
      break;
    case varSingle:
    case varDouble:
    case varDate:
    case varCurrency:
      Writer.WriteFloat(value.ToExtended());
      break;
    default:
      // Strings and kinds without a case of their own, such as timestamps, go out as text.
      Writer.WriteString(Utf16ToUtf8(value.ToUnicodeString()));
      break;
  }
}

void TParam::ReadValue(TReader& Reader) {
  Variant value;
  // Mirrors WriteValue, whose only identifier is Null; booleans arrive under their own two codes.
  switch (Reader.NextValue()) {
    case vaIdent:
      Reader.ReadIdent();  // Null
      value = Variant::Null();
      break;
    case vaTrue:
    case vaFalse:
      value = Variant(Reader.ReadBoolean());
      break;
    case vaInt:
      value = Variant(Reader.ReadInt64());
      break;
    case vaExtended:
      value = Variant(static_cast<double>(Reader.ReadFloat()));
      break;
    default:
      value = Variant(Utf8ToUtf16(Reader.ReadString()));
      break;
  }
  // Back to the kind of the parameter's type.
  TVarType kind = VarTypeOfFieldType(FDataType);
  // An ftSmallint value comes back from the stream as a 64-bit integer, and an ftDate value as a
  // double; both regain their kind here. This needs DataType to be read before Value.
  if (kind != varEmpty && !value.IsNull()) value = VarAsType(value, kind);
  // Saved because SetValue would give an untyped parameter a type taken from the value read,
  // turning ftUnknown into ftWideString for a text.
  TFieldType type = FDataType;
  SetValue(value);
  FDataType = type;
}

// ---- TParams -----------------------------------------------------------

TParams::TParams(TPersistent* AOwner, TCollectionItemClass ItemClass)
    : TOwnedCollection(AOwner, ItemClass) {}

TParam* TParams::CreateParam(TFieldType FldType, const std::string& ParamName,
                             TParamType ParamType) {
  // Holds back notifications, so adding and setting up the parameter reaches listeners as one
  // update.
  BeginUpdate();
  // The cast relies on the collection's item class being TParam or a descendant of it.
  auto* param = static_cast<TParam*>(TCollection::Add());
  param->SetName(ParamName);
  param->SetDataType(FldType);
  param->SetParamType(ParamType);
  EndUpdate();
  return param;
}

TParam* TParams::FindParam(const std::string& Value) const {
  // A linear search in index order: of several parameters with the same name, the first is found.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Value)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& Value) const {
  TParam* param = FindParam(Value);
  if (!param) {
    // An owner that is not a component gives null here, and the error is raised without one.
    auto* component = dynamic_cast<TComponent*>(Owner());
    throw EDatabaseError(Format("Parameter '%s' not found", Value), component);
  }
  return param;
}

void TParams::AssignValues(const TParams& Value) {
  // Assign copies type, size and Bound along with the value. Source parameters without a namesake
  // are skipped, and when the source repeats a name, the last one wins.
  for (int i = 0; i < Value.Count(); ++i)
    if (TParam* param = FindParam(Value.Items(i)->Name())) param->Assign(Value.Items(i));
}

Variant TParams::ParamValues(const std::string& ParamNames) const {
  std::vector<TParam*> params;
  for (size_t pos = 0; pos < ParamNames.size();) {
    std::string name = ExtractFieldName(ParamNames, pos);
    // Empty names are skipped, so "A;;B" means two parameters; an unknown name raises.
    if (!name.empty()) params.push_back(ParamByName(name));
  }
  // One name gives its plain value, while "A;B" gives a variant array with bounds 0 to 1.
  if (params.size() == 1) return params[0]->Value();
  Variant result = VarArrayCreate({0, static_cast<int>(params.size()) - 1}, varVariant);
  for (size_t i = 0; i < params.size(); ++i) result.Item(static_cast<int>(i)) = params[i]->Value();
  return result;
}

void TParams::SetParamValues(const std::string& ParamNames, const Variant& Values) {
  std::vector<TParam*> params;
  for (size_t pos = 0; pos < ParamNames.size();) {
    std::string name = ExtractFieldName(ParamNames, pos);
    // Every name is resolved before a value is written, so an unknown one raises with nothing
    // changed.
    if (!name.empty()) params.push_back(ParamByName(name));
  }
  // A single name given an array goes on to the loop and takes only the array's first element.
  if (params.size() == 1 && !Values.IsArray()) {
    params[0]->SetValue(Values);
    return;
  }
  // Elements are counted from the array's own lower bound: with a bound of 1, three names read
  // elements 1, 2 and 3.
  for (size_t i = 0; i < params.size(); ++i)
    params[i]->SetValue(Values.GetElement({Values.LowBound() + static_cast<int>(i)}));
}

void TParams::Update(TCollectionItem* Item) {
  TOwnedCollection::Update(Item);
  // Runs after the base class has handled the change; without a callback nothing more happens.
  if (FOnUpdate) FOnUpdate(Item);
}

}  // namespace vex
