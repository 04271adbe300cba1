// DBFDataTypeMapVex: the DBF provider's database types (2501 to 2523, with
// "Currency" 551 and "Autoincrement" 552), its converter manager and its
// map-rule class. The start-up of this unit registers the types in the
// process-wide registry and makes the one converter manager, kept until
// shutdown.
#pragma once

#include "ODBCDataTypeMap.h"

namespace vex {

constexpr Word dbfBase = 2500;
constexpr Word dbfChar = 2501;
constexpr Word dbfVarChar = 2503;
constexpr Word dbfMemo = 2505;
constexpr Word dbfInteger = 2509;
constexpr Word dbfFloat = 2512;
constexpr Word dbfDouble = 2513;
constexpr Word dbfNumeric = 2515;
constexpr Word dbfDate = 2517;
constexpr Word dbfTime = 2518;
constexpr Word dbfLogical = 2520;
constexpr Word dbfVarBinary = 2522;
constexpr Word dbfBlob = 2523;
constexpr Word dbfCurrency = 551;
constexpr Word dbfAutoincrement = 552;

class TDBFConverterManager : public TODBCConverterManager {
  VEX_CLASS(TDBFConverterManager, TODBCConverterManager)

 public:
  Word GetDBProvider() const override { return dbfBase; }
  // The ODBC manager's database type of an ODBC SQL type, moved into the
  // DBF range (2000 + n becomes 2500 + n); 0 for a code without one.
  static Word GetDBType(int sqlType, bool isUnsigned);
};

// The process-wide manager (exists between start-up and shutdown).
TDBFConverterManager& DBFConverterManager();

class TDBFMapRules : public TODBCMapRules {
  VEX_CLASS(TDBFMapRules, TODBCMapRules)

 public:
  using TODBCMapRules::TODBCMapRules;
  TConverterManager* GetConverterManager() const override { return &DBFConverterManager(); }
};

}  // namespace vex
