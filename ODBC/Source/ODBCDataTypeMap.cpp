/*
 * Registers the ODBC database types at unit start-up, controls the lifetime of the converter
 * manager, and translates ODBC SQL type codes and field types into data type codes. The registrar
 * ties the initialize and finalize functions to the unit's life, and both work on the state that
 * ManagerInstance returns. GetDBType is static and uses no state, so it does not depend on
 * start-up.
 */
#include "ODBCDataTypeMap.h"

#include <memory>

#include "Startup.h"

namespace vex {

namespace {

// A function-local static is built on the first call, so the state is ready whatever order static
// objects are constructed in.
TUnitState<TODBCConverterManager>& ManagerInstance() {
  static TUnitState<TODBCConverterManager> state;
  return state;
}

void InitializeODBCDataTypeMap() {
  TDBTypeInfos& types = DBTypeInfos();
  // The two flags go to Add as its length and scale arguments. Numeric is the one row that sets
  // both.
  struct {
    Word code;
    const char* name;
    bool length;
    bool scale;
  } table[] = {{odbcChar, "Char", true, false},
               {odbcWideChar, "WideChar", true, false},
               {odbcVarChar, "VarChar", true, false},
               {odbcWideVarChar, "WideVarChar", true, false},
               {odbcLongVarChar, "LongVarChar", false, false},
               {odbcWideLongVarChar, "WideLongVarChar", false, false},
               {odbcSmallInt, "SmallInt", false, false},
               {odbcTinyInt, "TinyInt", false, false},
               {odbcInteger, "Integer", false, false},
               {odbcBigInt, "BigInt", false, false},
               {odbcDecimal, "Decimal", false, false},
               {odbcFloat, "Float", false, false},
               {odbcDouble, "Double", false, false},
               {odbcReal, "Real", false, false},
               {odbcNumeric, "Numeric", true, true},
               {odbcDate, "Date", false, false},
               {odbcTime, "Time", false, false},
               {odbcTimeStamp, "TimeStamp", false, false},
               {odbcBit, "Bit", false, false},
               {odbcBinary, "Binary", true, false},
               {odbcVarBinary, "VarBinary", true, false},
               {odbcLongVarBinary, "LongVarBinary", false, false},
               {odbcBlob, "Blob", false, false},
               {odbcClob, "Clob", false, false},
               {odbcXml, "Xml", false, false},
               {odbcVariant, "Variant", false, false},
               {odbcUTinyInt, "Unsigned TinyInt", false, false},
               {odbcUSmallInt, "Unsigned SmallInt", false, false},
               {odbcUInteger, "Unsigned Integer", false, false},
               {odbcUBigInt, "Unsigned BigInt", false, false}};
  for (const auto& t : table) types.Add(t.code, t.name, t.length, t.scale);
  // Comes after the loop, so the types are already registered when the manager starts.
  ManagerInstance().Start();
}

void FinalizeODBCDataTypeMap() { ManagerInstance().Stop(); }

// Constructing this object is what hands over the two functions; nothing else here calls them.
TUnitRegistrar registrar(550, "ODBCDataTypeMap", &InitializeODBCDataTypeMap,
                         &FinalizeODBCDataTypeMap);

}  // namespace

TODBCConverterManager& ODBCConverterManager() {
  // TODBCMapRules::GetConverterManager also comes through here, so map rules can ask for their
  // manager only while the unit is started.
  return ManagerInstance().Get("ODBCDataTypeMap used before unit start-up");
}

Word TODBCConverterManager::GetDBType(int sqlType, bool isUnsigned) {
  // The unsigned flag matters just for the four integer codes -6, 5, 4 and -5: code 4 gives
  // odbcUInteger (2030) with it and odbcInteger (2009) without. Elsewhere it is ignored.
  switch (sqlType) {
    case 1:
      return odbcChar;
    case 12:
      return odbcVarChar;
    case -8:
      return odbcWideChar;
    case -9:
      return odbcWideVarChar;
    case -1:
      return odbcLongVarChar;
    case -10:
      return odbcWideLongVarChar;
    case -7:
      return odbcBit;
    case -6:
      return isUnsigned ? odbcUTinyInt : odbcTinyInt;
    case 5:
      return isUnsigned ? odbcUSmallInt : odbcSmallInt;
    case 4:
      return isUnsigned ? odbcUInteger : odbcInteger;
    case -5:
      return isUnsigned ? odbcUBigInt : odbcBigInt;
    case 7:
      return odbcReal;
    case 6:
      return odbcFloat;
    case 8:
      return odbcDouble;
    case 3:
      return odbcDecimal;
    case 2:
      return odbcNumeric;
    // Dates and times have two codes each: 9, 10 and 11 come from ODBC 2, while 91, 92 and 93 are
    // their ODBC 3 forms.
    case 9:
    case 91:
      return odbcDate;
    case 10:
    case 92:
      return odbcTime;
    case 11:
    case 93:
      return odbcTimeStamp;
    case -2:
      return odbcBinary;
    case -3:
      return odbcVarBinary;
    case -4:
      return odbcLongVarBinary;
    case -98:
      return odbcBlob;
    case -99:
    case -350:
      return odbcClob;
    case -152:
    case -370:
      return odbcXml;
    case -150:
      return odbcVariant;
    default:
      // The mapped types run from 2001 to 2031, so 0 cannot be mistaken for one of them.
      return 0;
  }
}

Word TCustomODBCFieldTypeMapMetaclass::GetDataType(TFieldType fieldType, Word subDataType) const {
  // Both fixed character types are settled before the base is asked, and subDataType plays no part
  // for them.
  if (fieldType == ftFixedChar) return dtChar;
  if (fieldType == ftFixedWideChar) return dtWideChar;
  return TDAFieldTypeMapMetaclass::GetDataType(fieldType, subDataType);
}

}  // namespace vex
