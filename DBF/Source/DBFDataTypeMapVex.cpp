/*
 * Adds the DBF type codes to the shared type registry, holds the one converter manager between
 * unit start and stop, and derives DBF codes from ODBC ones by a fixed shift.
 */
#include "DBFDataTypeMapVex.h"

#include <memory>

#include "Startup.h"

namespace vex {

namespace {

// A function-local static is constructed at the first call, so the state is ready whatever order
// static objects are initialised in.
TUnitState<TDBFConverterManager>& ManagerInstance() {
  static TUnitState<TDBFConverterManager> state;
  return state;
}

void InitializeDBFDataTypeMap() {
  TDBTypeInfos& types = DBTypeInfos();
  struct {
    Word code;
    const char* name;
    bool length;
    bool scale;
  } table[] = {
      {dbfChar, "Char", true, false},           {dbfVarChar, "VarChar", true, false},
      {dbfMemo, "Memo", false, false},          {dbfAutoincrement, "Autoincrement", false, false},
      {dbfLogical, "Logical", false, false},    {dbfInteger, "Integer", false, false},
      {dbfFloat, "Float", false, false},        {dbfDouble, "Double", false, false},
      {dbfCurrency, "Currency", false, false},  {dbfNumeric, "Numeric", true, true},
      {dbfDate, "Date", false, false},          {dbfTime, "Time", false, false},
      {dbfVarBinary, "VarBinary", true, false}, {dbfBlob, "Blob", false, false}};
  for (const auto& t : table) types.Add(t.code, t.name, t.length, t.scale);
  ManagerInstance().Start();
}

void FinalizeDBFDataTypeMap() { ManagerInstance().Stop(); }

// The two functions have no other caller: they are reached only through the pointers handed over
// here.
TUnitRegistrar registrar(610, "DBFDataTypeMapVex", &InitializeDBFDataTypeMap,
                         &FinalizeDBFDataTypeMap);

}  // namespace

TDBFConverterManager& DBFConverterManager() {
  return ManagerInstance().Get("DBFDataTypeMapVex used before unit start-up");
}

Word TDBFConverterManager::GetDBType(int sqlType, bool isUnsigned) {
  const Word odbc = TODBCConverterManager::GetDBType(sqlType, isUnsigned);
  // Zero is tested first because shifting it would turn "no type" into 500; with an odbcBase of
  // 2000, 2009 becomes 2509, dbfInteger.
  return odbc == 0 ? 0 : Word(odbc + (dbfBase - odbcBase));
}

}  // namespace vex
