/*
 * Translates the column types of virtual tables between three forms: declared type names, numeric
 * codes and internal data types. At start-up one routine puts the codes into the process-wide type
 * registry and then starts the shared converter manager; its counterpart stops the manager at
 * shut-down. A declared name is first turned into a code and the code then into an internal data
 * type, while a reverse lookup leads from data type to code. The lookups are static and scan
 * constant tables, so they do not depend on the shared manager having been started.
 */
#include "VirtualDataTypeMap.h"

#include <memory>

#include "Exceptions.h"
#include "Startup.h"

namespace vex {

namespace {

// Being local to the function, the state is constructed on the first call, so its use does not
// depend on the order in which static objects of different source files are initialised.
TUnitState<TVirtualConverterManager>& SharedManager() {
  static TUnitState<TVirtualConverterManager> state;
  return state;
}

// A code and its internal data type; the inverse takes the first row of a
// data type.
struct TTypeRow {
  Word Code;
  Word DataType;
};

// Code to internal data type, and (first row of a data type) its inverse.
constexpr TTypeRow kDataTypes[] = {
    {vrtString, dtAStr},
    {vrtExtString, dtExtAStr},
    {vrtWideString, dtWStr},
    {vrtExtWideString, dtExtWStr},
    {vrtChar, dtChar},
    {vrtWideChar, dtWideChar},
    {vrtTinyInt, dtInt8},
    {vrtByte, dtUInt8},
    {vrtSmallInt, dtInt16},
    {vrtInteger, dtInt32},
    {vrtWord, dtUInt16},
    {vrtLongWord, dtUInt32},
    {vrtInt64, dtInt64},
    {vrtUInt64, dtUInt64},
    {vrtSingle, dtSingle},
    {vrtFloat, dtFloat},
    {vrtExtended, dtExtended},
    {vrtCurrency, dtCurrency},
    {vrtBCD, dtBCD},
    {vrtFmtBCD, dtFMTBCD},
    {vrtDate, dtDate},
    {vrtTime, dtTime},
    {vrtDateTime, dtDateTime},
    {vrtTimestamp, dtSQLTimeStamp},
    {vrtTimestampOffset, dtSQLTimeStampOffset},
    {vrtBoolean, dtBool},
    {vrtBytes, dtBytes},
    {vrtVarBytes, dtVarBytes},
    {vrtExtVarBytes, dtExtVarBytes},
    {vrtBlob, dtBlob},
    {vrtMemo, dtMemo},
    {vrtWideMemo, dtWideMemo},
    {vrtObject, dtObject},
    {vrtArray, dtArray},
    {vrtTable, dtTable},
    {vrtGuid, dtGuid},
    {vrtCursor, dtCursor},
    {vrtXML, dtXML},
};

// The names registered here are separate from the declared names matched by GetDBType: code 5013
// is registered as "Int64" but declared as "BIGINT". A new type may therefore need a row in both
// lists as well as one in kDataTypes.
void InitializeVirtualDataTypeMap() {
  static const struct {
    Word Code;
    const char* Name;
    // True for the string, char, byte-array and array kinds; the memo and BLOB kinds have false.
    bool Length;
  } kTypes[] = {
      {vrtString, "String", true},
      {vrtWideString, "WideString", true},
      {vrtChar, "Char", true},
      {vrtWideChar, "WideChar", true},
      {vrtTinyInt, "TinyInt", false},
      {vrtByte, "Byte", false},
      {vrtSmallInt, "SmallInt", false},
      {vrtInteger, "Integer", false},
      {vrtWord, "Word", false},
      {vrtLongWord, "LongWord", false},
      {vrtInt64, "Int64", false},
      {vrtUInt64, "UInt64", false},
      {vrtSingle, "Single", false},
      {vrtFloat, "Float", false},
      {vrtExtended, "Extended", false},
      {vrtCurrency, "Currency", false},
      {vrtNumeric, "Numeric", false},
      {vrtBCD, "BCD", false},
      {vrtFmtBCD, "FmtBCD", false},
      {vrtDate, "Date", false},
      {vrtTime, "Time", false},
      {vrtDateTime, "DateTime", false},
      {vrtTimestamp, "Timestamp", false},
      {vrtTimestampOffset, "TimestampOffset", false},
      {vrtBoolean, "Boolean", false},
      {vrtBytes, "Bytes", true},
      {vrtVarBytes, "VarBytes", true},
      {vrtExtVarBytes, "ExtVarBytes", true},
      {vrtBlob, "BLOB", false},
      {vrtMemo, "Memo", false},
      {vrtWideMemo, "WideMemo", false},
      {vrtObject, "Object", false},
      {vrtArray, "Array", true},
      {vrtTable, "Table", false},
      {vrtGuid, "GUID", false},
      {vrtCursor, "Cursor", false},
      {vrtXML, "XML", false},
  };
  for (const auto& t : kTypes) DBTypeInfos().Add(t.Code, t.Name, t.Length, false);
  SharedManager().Start();
}

void FinalizeVirtualDataTypeMap() { SharedManager().Stop(); }

// This object exists for its constructor, which runs during static initialisation and receives the
// start and stop routines as a pair.
TUnitRegistrar registrar(500, "VirtualDataTypeMap", &InitializeVirtualDataTypeMap,
                         &FinalizeVirtualDataTypeMap);

}  // namespace

// Several names may share a code: "MONEY" and "CURRENCY" both give 5018.
Word TVirtualConverterManager::GetDBType(std::string_view n) {
  static const struct {
    const char* Name;
    Word Code;
  } kNames[] = {
      {"BOOLEAN", vrtBoolean},
      {"TINYINT", vrtTinyInt},
      {"BYTE", vrtByte},
      {"SMALLINT", vrtSmallInt},
      {"INTEGER", vrtInteger},
      {"WORD", vrtWord},
      {"LONGWORD", vrtLongWord},
      {"BIGINT", vrtInt64},
      {"UBIGINT", vrtUInt64},
      {"EXTVARCHAR", vrtExtString},
      {"CHAR", vrtChar},
      {"WCHAR", vrtWideChar},
      {"VARCHAR", vrtString},
      {"WVARCHAR", vrtWideString},
      {"EXTWVARCHAR", vrtExtWideString},
      {"TEXT", vrtMemo},
      {"WTEXT", vrtWideMemo},
      {"REAL", vrtSingle},
      {"FLOAT", vrtFloat},
      {"EXTENDED", vrtExtended},
      {"MONEY", vrtCurrency},
      {"CURRENCY", vrtCurrency},
      {"DATE", vrtDate},
      {"TIME", vrtTime},
      {"DATETIME", vrtDateTime},
      {"TIMESTAMP", vrtTimestamp},
      {"TIMESTAMPOFFSET", vrtTimestampOffset},
      {"BCD", vrtBCD},
      {"NUMERIC", vrtNumeric},
      {"FMTBCD", vrtFmtBCD},
      {"BLOB", vrtBlob},
      {"BYTES", vrtBytes},
      {"VARBYTES", vrtVarBytes},
      {"EXTVARBYTES", vrtExtVarBytes},
      {"ARRAY", vrtArray},
      {"OBJECT", vrtObject},
      {"GUID", vrtGuid},
      {"CURSOR", vrtCursor},
      {"XML", vrtXML},
      {"ATABLE", vrtTable},
  };
  // The whole text must match, so "VARCHAR" gives 5001 but "VARCHAR(20)" falls through to 5000; a
  // length has to be removed beforehand.
  for (const auto& t : kNames)
    if (n == t.Name) return t.Code;
  return vrtUnknown;
}

// The two character codes are answered before the table is searched, because their rows there hold
// dtChar and dtWideChar. Those rows serve the inverse lookup.
Word TVirtualConverterManager::GetDBType(Word dbType) {
  // Fixed-length text columns read back as variable-length strings.
  if (dbType == vrtChar) return dtAStr;
  if (dbType == vrtWideChar) return dtWStr;
  for (const TTypeRow& row : kDataTypes)
    if (row.Code == dbType) return row.DataType;
  // Reached by vrtNumeric (5019), which has a name and a registration but no row in kDataTypes.
  return dtUnknown;
}

// Not an exact inverse of GetDBType: code 5005 becomes dtAStr, and dtAStr leads back to 5001,
// while dtChar gives 5005.
Word TVirtualConverterManager::DataTypeToDBType(Word dataType) {
  for (const TTypeRow& row : kDataTypes)
    if (row.DataType == dataType) return row.Code;
  return vrtUnknown;
}

// The reference must not be used after the stop routine has run.
TVirtualConverterManager& VirtualConverterManager() {
  return SharedManager().Get("VirtualDataTypeMap used before unit start-up");
}

}  // namespace vex
