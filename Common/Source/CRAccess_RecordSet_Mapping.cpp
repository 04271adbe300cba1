// TCRRecordSet: values shown through map rules and converters (the fetch
// and on-demand converters of a field, the mapped form of a record's value).
// See CRAccess_RecordSet.h.
#include <algorithm>
#include <cstring>

#include "CLRClasses.h"
#include "CRAccess_RecordSet.h"
#include "CRSQLTimeStamp.h"
#include "CodePages.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Both tests are ranges, so they depend on the numeric order of the type constants: every code
// from dtAStr to dtExtWStr counts as a string.
bool IsStringOrBytesType(Word type) {
  return (type >= dtAStr && type <= dtExtWStr) || (type >= dtBytes && type <= dtExtVarBytes);
}

// Text of a variant as UTF-8.
std::string VariantText(const Variant& value) {
  // UTF-16 variants are converted directly; other values, numbers included, go through their ANSI
  // text.
  switch (value.VType()) {
    case varEmpty:
    case varNull:
      return std::string();
    case varUString:
    case varOleStr:
      return Utf16ToUtf8(value.ToUnicodeString());
    case varString:
      return AnsiToUtf8(value.ToAnsiString());
    default:
      return AnsiToUtf8(value.ToAnsiString());
  }
}

// The format is written only when the result is true, so a caller's preset value survives for
// other types.
bool IsDateType(Word type, TDateFormat& format) {
  switch (type) {
    case dtDate:
      format = dfDate;
      return true;
    case dtTime:
      format = dfTime;
      return true;
    case dtDateTime:
      format = dfMSecs;
      return true;
    default:
      return false;
  }
}

// The caller-side form of a mapped type (heap types are handed over as
// plain values).
Word CallerFormOf(Word type) {
  switch (type) {
    case dtExtAStr:
      return dtAStr;
    case dtExtWStr:
      return dtWStr;
    case dtExtVarBytes:
      return dtVarBytes;
    default:
      return type;
  }
}

}  // namespace

// ===========================================================================
// Value mapping

TCRMapRule* TCRRecordSet::GetMapRule(TCRFieldDesc* field) {
  return GetMapRule(&field->Name(), field->DBType(), field->DBScale(), field->DBLength());
}

// The order is: own rule for the field name, the connection's rule for the name, own rule for the
// database type, the connection's rule for the type. A name rule of the connection thus beats a
// type rule of the record set. A null fieldName skips the first two steps. This signature takes
// scale before length, the Detect calls length before scale.
TCRMapRule* TCRRecordSet::GetMapRule(const std::string* fieldName, Word dbType, int dbScale,
                                     int dbLength) {
  TCRMapRules& own = DataTypeMap();
  TCRConnection* connection = GetConnection();
  TCRMapRules* shared = connection != nullptr ? connection->DataTypeMap() : nullptr;
  if (fieldName != nullptr) {
    if (TCRMapRule* rule = own.DetectFieldNameMapRule(*fieldName, dbType, dbLength, dbScale))
      return rule;
    if (shared != nullptr)
      if (TCRMapRule* rule = shared->DetectFieldNameMapRule(*fieldName, dbType, dbLength, dbScale))
        return rule;
  }
  if (TCRMapRule* rule = own.DetectDBTypeMapRule(dbType, dbLength, dbScale)) return rule;
  if (shared != nullptr) return shared->DetectDBTypeMapRule(dbType, dbLength, dbScale);
  return nullptr;
}

// A length or scale of -1 in the rule fits any field: a dtBCD rule with length 10 and scale -1
// equals a dtBCD field of length 10 at any scale. For types other than strings, bytes and the two
// BCD types, the type alone decides.
bool TCRRecordSet::IsEqualDataTypes(TCRFieldDesc* field, TCRMapRule* mapRule) {
  if (field->DataType() != mapRule->DataType()) return false;
  const Word type = field->DataType();
  if (IsStringOrBytesType(type))
    return mapRule->FieldLength() == -1 || mapRule->FieldLength() == field->Length();
  if (type == dtBCD || type == dtFMTBCD)
    return (mapRule->FieldLength() == -1 || mapRule->FieldLength() == field->Length()) &&
           (mapRule->FieldScale() == -1 || mapRule->FieldScale() == field->Scale());
  return true;
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(TCRFieldDesc* field,
                                                          TCRMapRule*& mapRule) {
  return GetMapOnDemandConverter(&field->Name(), field->DataType(), mapRule, field->DBScale(),
                                 field->DBLength(), field->DBType());
}

// Without a field name only the rules for database types can apply.
TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(Word dataType, Word dbType,
                                                          TCRMapRule*& mapRule, int dbScale,
                                                          int dbLength) {
  return GetMapOnDemandConverter(nullptr, dataType, mapRule, dbScale, dbLength, dbType);
}

// The result and mapRule are read together. Both null means that no rule applies or that the value
// already has the wanted form. A rule with a null converter means that a rule applies but no
// converter was found for it.
TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(const std::string* fieldName,
                                                          Word dataType, TCRMapRule*& mapRule,
                                                          int dbScale, int dbLength, Word dbType) {
  mapRule = GetMapRule(fieldName, dbType, dbScale, dbLength);
  if (mapRule == nullptr) return nullptr;
  const Word ruleType = mapRule->DataType();
  // A heap string satisfies a rule for the plain string of its kind. A dtWStr rule of length 50
  // needs no conversion for a dtExtWStr value with database length 50, but stays in force for
  // length 100.
  const bool compatible = ruleType == dtAStr   ? (dataType == dtAStr || dataType == dtExtAStr)
                          : ruleType == dtWStr ? (dataType == dtWStr || dataType == dtExtWStr)
                                               : ruleType == dataType;
  if (compatible && (mapRule->FieldLength() == -1 || mapRule->FieldLength() == dbLength) &&
      (mapRule->FieldScale() == -1 || mapRule->FieldScale() == dbScale)) {
    mapRule = nullptr;
    return nullptr;
  }
  return DataTypeMap().GetConverterManager()->DetectOnDemandConverter(dataType, ruleType);
}

// Length comes before scale here and after it in the overload called. Both are int, so a mix-up
// would compile.
TFetchConverter* TCRRecordSet::GetMapFetchConverter(Word dbType, int dbLength, int dbScale) {
  return GetMapFetchConverter(nullptr, dbType, dbScale, dbLength);
}

TFetchConverter* TCRRecordSet::GetMapFetchConverter(const std::string* fieldName, Word dbType,
                                                    int dbScale, int dbLength) {
  // An encrypted field gets no fetch converter: InternalFetch decrypts values only after
  // FetchBlock has delivered them, so a conversion during the fetch would work on encrypted data.
  // The test needs the field name, and a call without one skips it.
  if (fieldName != nullptr && FEncryptor != nullptr && !FEncryptedFields.empty()) {
    for (const std::string& name : SplitFieldNames(FEncryptedFields))
      if (AnsiSameText(name, *fieldName)) return nullptr;
  }
  TCRMapRule* rule = GetMapRule(fieldName, dbType, dbScale, dbLength);
  if (rule == nullptr) return nullptr;
  return DataTypeMap().GetConverterManager()->DetectFetchConverter(dbType, dbLength, dbScale,
                                                                   rule->DataType());
}

// Runs the field's converter from the record to the caller when reading, and the other way when
// writing. The field must have a converter, which the callers here check first. A missing rule
// means that errors are not ignored and the format is empty. FConvertInfo is a member, so each
// call overwrites what the last one left there.
void TCRRecordSet::ConvertMappedValue(TCRFieldDesc* field, void* fieldBuf, void* value,
                                      bool reading) {
  TOnDemandConverter* converter = field->OnDemandConverter();
  TCRMapRule* rule = field->MapRule();
  const bool ignoreErrors = rule != nullptr && rule->IgnoreErrors();
  TDateFormat dateFormat = dfDateTime;
  const bool storedAsDate = IsDateType(field->DataType(), dateFormat);
  // A date in the record has its own form, which GetDateFromBuf and PutDateToBuf translate. For
  // these types the converter works on this copy and not on the record.
  alignas(8) char temp[8] = {};

  FConvertInfo = TConvertInfo();
  FConvertInfo.StringHeap = FStringHeap.get();
  FConvertInfo.IgnoreConvertErrors = ignoreErrors;
  FConvertInfo.Format = rule != nullptr ? rule->Format() : std::string();
  TConvertStatus status;
  if (reading) {
    void* source = fieldBuf;
    if (storedAsDate) {
      GetDateFromBuf(fieldBuf, temp, field->HasParent(), dateFormat);
      source = temp;
    }
    FConvertInfo.Source = source;
    FConvertInfo.SourceLen = field->Length();
    FConvertInfo.SourceScale = field->Scale();
    FConvertInfo.Dest = value;
    FConvertInfo.DestLen = field->MapLength();
    FConvertInfo.DestScale = field->MapScale();
    status = converter->GetDataConverter()(FConvertInfo);
  } else {
    void* dest = fieldBuf;
    if (storedAsDate) {
      // The stored date is loaded before writing. If the converter fails without touching temp and
      // errors are ignored, the old value is what goes back to the record.
      GetDateFromBuf(fieldBuf, temp, field->HasParent(), dateFormat);
      dest = temp;
    }
    FConvertInfo.Source = value;
    FConvertInfo.SourceLen = field->MapLength();
    FConvertInfo.SourceScale = field->MapScale();
    FConvertInfo.Dest = dest;
    FConvertInfo.DestLen = field->Length();
    FConvertInfo.DestScale = field->Scale();
    status = converter->PutDataConverter()(FConvertInfo);
    // A date field changes in the record only at this point, so a failure that is not ignored
    // leaves it as it was.
    if (storedAsDate && (status == csSuccess || ignoreErrors))
      PutDateToBuf(fieldBuf, temp, field->HasParent(), dateFormat);
  }
  // An ignored error looks like success to the caller; the destination then holds what the
  // converter left in it.
  if (status == csSuccess || ignoreErrors) return;

  // The message names the stored value when reading and the caller's value
  // when writing.
  std::string text;
  // Making the text can itself fail on a value that could not be converted. The message then goes
  // out with an empty text, so the caller still gets the EDataMappingError.
  try {
    Variant shown;
    if (reading) {
      if (field->DataType() == dtSQLTimeStamp) {
        TSQLTimeStamp stamp;
        std::memcpy(&stamp, fieldBuf, sizeof stamp);
        SQLTimeStampToString(text, FConvertInfo.Format, stamp, FormatSettings());
      } else {
        GetDataAsVariant(fieldBuf, field->DataType(), field->SubDataType(), field->Length(),
                         field->HasParent(), field->Fixed(), shown, false);
        text = VariantText(shown);
      }
    } else {
      const Word callerType = CallerFormOf(field->GetMappedDataType());
      TDateFormat callerFormat = dfDateTime;
      if (IsDateType(callerType, callerFormat)) {
        // The caller passes a plain date, while GetDataAsVariant reads dates in the form a record
        // holds, so the value is brought into that form first.
        alignas(8) char slot[8] = {};
        PutDateToBuf(slot, value, false, callerFormat);
        GetDataAsVariant(slot, callerType, 0, field->MapLength(), false, false, shown, false);
      } else {
        GetDataAsVariant(value, callerType, 0, field->MapLength(), false, false, shown, false);
      }
      text = VariantText(shown);
    }
  } catch (const std::exception&) {
    text.clear();
  }
  throw EDataMappingError("Field: " + field->Name() + "\r\n" +
                          Format(ConvertStatusMessages[status], text));
}

// Conversion needs both the request and a converter; in other cases the base class delivers the
// stored value.
void TCRRecordSet::GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert) {
  TCRFieldDesc* crField = CR(field);
  if (needConvert && crField->OnDemandConverter() != nullptr) {
    ConvertMappedValue(crField, fieldBuf, dest, true);
    return;
  }
  TMemData::GetFieldData(field, fieldBuf, dest, needConvert);
}

void TCRRecordSet::PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source,
                                bool needConvert, bool isDatabaseValue) {
  TCRFieldDesc* crField = CR(field);
  if (needConvert && crField->OnDemandConverter() != nullptr) {
    // The cast is needed because both directions share one pointer parameter; when writing, it is
    // passed on as the source. isDatabaseValue has no effect on this path.
    ConvertMappedValue(crField, fieldBuf, const_cast<void*>(source), false);
    return;
  }
  TMemData::PutFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);
}

// nativeBuffer tells who owns fieldBuf. After a conversion it is false, and the caller must
// release the buffer with Marshal::FreeHGlobal. With true and no parent field, fieldBuf is null or
// points into the record and must not be freed. For child fields GetChildFieldBuf fills in the
// result.
void TCRRecordSet::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf,
                                     Word& dataType, int& dataLen, bool& isBlank, bool& hasParent,
                                     bool& isFixed, bool& nativeBuffer) {
  TCRFieldDesc* crField = CR(field);
  dataType = crField->GetMappedDataType();
  dataLen = crField->Length();
  hasParent = crField->HasParent();
  isFixed = crField->Fixed();
  nativeBuffer = true;
  if (crField->HasParent()) {
    GetChildFieldBuf(recBuf, field, fieldBuf, isBlank, nativeBuffer);
    return;
  }
  isBlank = GetNull(field, recBuf);
  const Word stored = crField->DataType();
  // A blank value gives a null pointer, except for complex types other than the two heap strings,
  // which go on to the code below even when blank.
  if (isBlank && (!crField->IsComplex() || stored == dtExtAStr || stored == dtExtWStr)) {
    fieldBuf = nullptr;
    return;
  }
  if (crField->OnDemandConverter() == nullptr) {
    fieldBuf = FieldSlot(field, recBuf);
    return;
  }
  // A computed size of 0 or 4 still gives eight bytes. They are cleared first, so bytes the
  // converter does not write read as zero.
  const int size = DataClass().GetBufferSize(dataType, crField->MapLength());
  void* buffer = Marshal::AllocHGlobal(static_cast<size_t>(std::max(size, 8)));
  std::memset(buffer, 0, static_cast<size_t>(std::max(size, 8)));
  try {
    ConvertMappedValue(crField, FieldSlot(field, recBuf), buffer, true);
  } catch (...) {
    // fieldBuf is set only after success, so on an exception the caller knows nothing of the
    // buffer and it has to be released here.
    Marshal::FreeHGlobal(buffer);
    throw;
  }
  fieldBuf = buffer;
  // These values now describe the converted copy: its length is the mapped one, and the flags of
  // the stored field no longer apply.
  dataLen = crField->MapLength();
  nativeBuffer = false;
  isFixed = false;
  hasParent = false;
}

// Map rules: resolved once per field.
void TCRRecordSet::InitFieldMapping() {
  TCRMapRules& rules = DataTypeMap();
  TCRConnection* connection = GetConnection();
  TCRMapRules* shared = connection != nullptr ? connection->DataTypeMap() : nullptr;
  // Enabled() of the record set's own rules also switches the connection's rules. If the condition
  // fails, the fields keep the rule and converter they have.
  if (rules.Enabled() && (rules.Count() > 0 || (shared != nullptr && shared->Count() > 0))) {
    for (int i = 0; i < FFields.Count(); ++i) {
      TCRFieldDesc* field = CR(FFields[i]);
      // Cleared first, so that a field which no longer has a rule does not keep one from an
      // earlier run.
      field->SetMapRule(nullptr);
      field->SetOnDemandConverter(nullptr);
      TCRMapRule* rule = nullptr;
      TOnDemandConverter* converter = GetMapOnDemandConverter(field, rule);
      // GetMapOnDemandConverter compared the rule with the database length and scale; this test
      // compares it with the field's own.
      if (rule == nullptr || IsEqualDataTypes(field, rule)) continue;
      field->SetMapRule(rule);
      // A rule without a converter stays on the field, but the mapped length and scale are set
      // only along with a converter.
      if (converter == nullptr) continue;
      field->SetOnDemandConverter(converter);
      const Word dest = converter->DestDataType();
      // The rule's length comes first, then the converter's calculation, then 20 for a string or
      // bytes target, then the field's own length. An integer field mapped to dtWStr gets 50 if
      // the rule says 50, and 20 if neither the rule nor the converter gives a length.
      if (rule->FieldLength() >= 0)
        field->SetMapLength(rule->FieldLength());
      else if (converter->CalcLength() != nullptr)
        field->SetMapLength(converter->CalcLength()(field->Length()));
      else if (IsStringOrBytesType(dest))
        field->SetMapLength(20);
      else
        field->SetMapLength(field->Length());
      // The scale follows the same order but has no fixed value for strings: it ends at the
      // field's own scale.
      if (rule->FieldScale() >= 0)
        field->SetMapScale(rule->FieldScale());
      else if (converter->CalcScale() != nullptr)
        field->SetMapScale(converter->CalcScale()(field->Scale()));
      else
        field->SetMapScale(field->Scale());
    }
  }
}

}  // namespace vex
