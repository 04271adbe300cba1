#include "MemDS.h"

#include <array>

#include "Exceptions.h"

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

}  // namespace vex
