#include "MemDS.h"

#include <array>

#include "CRSQLTimeStamp.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex {
namespace {

// Field type of each data type code dtUnknown .. dtCursor; ftUnknown marks
// the codes without one (dtChar, dtWideChar), apart from dtUnknown itself.
constexpr std::array<TFieldType, dtCursor + 1> kFieldTypeOfDataType = {
    ftUnknown,            // dtUnknown
    ftString,             // dtAStr
    ftString,             // dtExtAStr
    ftWideString,         // dtWStr
    ftWideString,         // dtExtWStr
    ftUnknown,            // dtChar: none
    ftUnknown,            // dtWideChar: none
    ftShortint,           // dtInt8
    ftSmallint,           // dtInt16
    ftInteger,            // dtInt32
    ftLargeint,           // dtInt64
    ftByte,               // dtUInt8
    ftWord,               // dtUInt16
    ftLongWord,           // dtUInt32
    ftLargeint,           // dtUInt64
    ftSingle,             // dtSingle
    ftFloat,              // dtFloat
    ftExtended,           // dtExtended
    ftCurrency,           // dtCurrency
    ftBCD,                // dtBCD
    ftFMTBcd,             // dtFMTBCD
    ftDate,               // dtDate
    ftTime,               // dtTime
    ftDateTime,           // dtDateTime
    ftTimeStamp,          // dtSQLTimeStamp
    ftDATimeStampOffset,  // dtSQLTimeStampOffset
    ftBoolean,            // dtBool
    ftBytes,              // dtBytes
    ftVarBytes,           // dtVarBytes
    ftVarBytes,           // dtExtVarBytes
    ftBlob,               // dtBlob
    ftMemo,               // dtMemo
    ftWideMemo,           // dtWideMemo
    ftVariant,            // dtVariant
    ftADT,                // dtObject
    ftReference,          // dtReference
    ftArray,              // dtArray
    ftDataSet,            // dtTable
    ftGuid,               // dtGuid
    ftCursor,             // dtCursor
};

// Data type code of each framework field type ftUnknown .. ftSingle.
constexpr std::array<Word, kFieldTypeCount> kDataTypeOfFieldType = {
    dtUnknown,             // ftUnknown
    dtAStr,                // ftString
    dtInt16,               // ftSmallint
    dtInt32,               // ftInteger
    dtUInt16,              // ftWord
    dtBool,                // ftBoolean
    dtFloat,               // ftFloat
    dtCurrency,            // ftCurrency
    dtBCD,                 // ftBCD
    dtDate,                // ftDate
    dtTime,                // ftTime
    dtDateTime,            // ftDateTime
    dtBytes,               // ftBytes
    dtVarBytes,            // ftVarBytes
    dtInt32,               // ftAutoInc
    dtBlob,                // ftBlob
    dtMemo,                // ftMemo
    dtBlob,                // ftGraphic
    dtMemo,                // ftFmtMemo
    dtUnknown,             // ftParadoxOle
    dtUnknown,             // ftDBaseOle
    dtUnknown,             // ftTypedBinary
    dtCursor,              // ftCursor
    dtAStr,                // ftFixedChar
    dtWStr,                // ftWideString
    dtInt64,               // ftLargeint
    dtObject,              // ftADT
    dtArray,               // ftArray
    dtReference,           // ftReference
    dtTable,               // ftDataSet
    dtUnknown,             // ftOraBlob
    dtUnknown,             // ftOraClob
    dtVariant,             // ftVariant
    dtUnknown,             // ftInterface
    dtUnknown,             // ftIDispatch
    dtGuid,                // ftGuid
    dtSQLTimeStamp,        // ftTimeStamp
    dtFMTBCD,              // ftFMTBcd
    dtWStr,                // ftFixedWideChar
    dtWideMemo,            // ftWideMemo
    dtUnknown,             // ftOraTimeStamp
    dtUnknown,             // ftOraInterval
    dtUInt32,              // ftLongWord
    dtInt8,                // ftShortint
    dtUInt8,               // ftByte
    dtExtended,            // ftExtended
    dtUnknown,             // ftConnection
    dtUnknown,             // ftParams
    dtUnknown,             // ftStream
    dtSQLTimeStampOffset,  // ftTimeStampOffset
    dtUnknown,             // ftObject
    dtSingle,              // ftSingle
};

}  // namespace

TFieldType TFieldTypeMapMetaclass::GetFieldType(Word DataType) const {
  bool known = DataType < kFieldTypeOfDataType.size() &&
               (DataType == dtUnknown || kFieldTypeOfDataType[DataType] != ftUnknown);
  VEX_ASSERT_MSG(known, "Unknown data type");
  return kFieldTypeOfDataType[DataType];
}

Word TFieldTypeMapMetaclass::GetDataType(TFieldType FieldType, Word SubDataType) const {
  if (FieldType == ftDATimeStampOffset) return dtSQLTimeStampOffset;
  // Codes outside the enumeration other than 99 have no data type.
  if (FieldType >= kFieldTypeCount) return dtUnknown;
  Word result = kDataTypeOfFieldType[FieldType];
  if ((result == dtInt16 || result == dtInt64 || result == dtFloat) &&
      (SubDataType == dtInt8 || SubDataType == dtUInt8 || SubDataType == dtUInt32 ||
       SubDataType == dtSingle))
    return SubDataType;
  return result;
}

// ---- SQL timestamp fields ----------------------------------------------

TDASQLTimeStampField::TDASQLTimeStampField(TComponent* AOwner) : TSQLTimeStampField(AOwner) {}

// Fractions hold milliseconds (every provider fills them so); reading them
// as ten-thousandths would lose every sub-second part
// (SQLTimeStampFieldTest.AsDateTimeKeepsTheMilliseconds).
TDateTime TDASQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp value;
  if (!GetData(&value)) return 0;
  return SQLTimeStampToDateTime(value);
}

void TDASQLTimeStampField::GetText(std::string& Text, bool DisplayText) const {
  TSQLTimeStamp value;
  Text.clear();
  if (!GetData(&value)) return;
  std::string format = DisplayText ? DisplayFormat() : std::string();
  SQLTimeStampToString(Text, format, value, FormatSettings());
}

TDASQLTimeStampOffsetField::TDASQLTimeStampOffsetField(TComponent* AOwner)
    : TDASQLTimeStampField(AOwner) {
  FDataType = ftDATimeStampOffset;
}

bool TDASQLTimeStampOffsetField::ReadTimeStampOffset(TSQLTimeStampOffset& Value) const {
  if (GetData(&Value)) return true;
  Value = NullSQLTimeStampOffset;
  return false;
}

TDateTime TDASQLTimeStampOffsetField::GetAsDateTime() const {
  TSQLTimeStampOffset value;
  if (!ReadTimeStampOffset(value)) return 0;
  return SQLTimeStampOffsetToDateTime(value);  // Fractions as milliseconds, no offset
}

void TDASQLTimeStampOffsetField::SetAsDateTimeValue(TDateTime Value) {
  SetAsSQLTimeStampOffsetValue(DateTimeToSQLTimeStampOffset(Value));
}

TSQLTimeStamp TDASQLTimeStampOffsetField::GetAsSQLTimeStamp() const {
  TSQLTimeStampOffset value;
  if (!ReadTimeStampOffset(value)) return TSQLTimeStamp();
  return SQLTimeStampOffsetToLocal(value);
}

void TDASQLTimeStampOffsetField::SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) {
  SetAsSQLTimeStampOffsetValue(SQLTimeStampToOffset(Value));
}

TSQLTimeStampOffset TDASQLTimeStampOffsetField::GetAsSQLTimeStampOffset() const {
  TSQLTimeStampOffset value;
  ReadTimeStampOffset(value);
  return value;
}

void TDASQLTimeStampOffsetField::SetAsSQLTimeStampOffsetValue(const TSQLTimeStampOffset& Value) {
  SetData(&Value);
}

std::string TDASQLTimeStampOffsetField::GetAsString() const {
  std::string text;
  GetText(text, false);
  return text;
}

void TDASQLTimeStampOffsetField::SetAsStringValue(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  TSQLTimeStampOffset value;
  ParseSQLTimeStampOffset(Value, 3, value);  // Fractions: milliseconds
  SetAsSQLTimeStampOffsetValue(value);
}

Variant TDASQLTimeStampOffsetField::GetAsVariant() const {
  TSQLTimeStampOffset value;
  return ReadTimeStampOffset(value) ? Variant(value) : Variant::Null();
}

void TDASQLTimeStampOffsetField::SetVarValue(const Variant& Value) {
  if (Value.IsEmpty()) throw EDatabaseError("Unassigned variant value");
  SetAsSQLTimeStampOffsetValue(Value.ToSQLTimeStampOffset());
}

// The sign belongs to the whole offset: -00:30 is hour 0 with minutes -30,
// which a test of the hour alone would write as "+00:30"
// (SQLTimeStampFieldTest.OffsetTexts).
void TDASQLTimeStampOffsetField::GetText(std::string& Text, bool DisplayText) const {
  TSQLTimeStampOffset value;
  Text.clear();
  if (!ReadTimeStampOffset(value)) return;
  TSQLTimeStamp shifted;
  ShiftSQLTimeStampByOffset(value, shifted);
  std::string format = DisplayText ? DisplayFormat() : std::string();
  SQLTimeStampToString(Text, format, shifted, FormatSettings());
  bool negative = value.TimeZoneHour < 0 || (value.TimeZoneHour == 0 && value.TimeZoneMinute < 0);
  Text += negative ? " -" : " +";
  Text += Format("%.2d:%.2d", std::abs(static_cast<int>(value.TimeZoneHour)),
                 std::abs(static_cast<int>(value.TimeZoneMinute)));
}

}  // namespace vex
