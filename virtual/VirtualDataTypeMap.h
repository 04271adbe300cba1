// VirtualDataTypeMap: the database types of virtual-table columns (codes
// 5001 to 5039 in the process-wide type registry, provider 5000), so that the
// type names a data source declares map back to the internal data types
// exactly; the converter manager and map rules of the virtual-table
// connection.
//
// The shared converter manager is built by the unit's start-up routine after
// the codes are registered and lives until shut-down; read-only in between.
#pragma once

#include <string_view>

#include "CRDataTypeMap.h"
#include "LiteDataTypeMap.h"

namespace vex {

// Database type codes of the virtual tables (provider 5000). 5002 and 5004
// (the "EXT" string kinds) are mapped but not registered; 5000 stands for a
// name without a code of its own.
constexpr Word vrtDBProvider = 5000;
constexpr Word vrtUnknown = 5000;
constexpr Word vrtString = 5001;
constexpr Word vrtExtString = 5002;
constexpr Word vrtWideString = 5003;
constexpr Word vrtExtWideString = 5004;
constexpr Word vrtChar = 5005;
constexpr Word vrtWideChar = 5006;
constexpr Word vrtTinyInt = 5007;
constexpr Word vrtByte = 5008;
constexpr Word vrtSmallInt = 5009;
constexpr Word vrtInteger = 5010;
constexpr Word vrtWord = 5011;
constexpr Word vrtLongWord = 5012;
constexpr Word vrtInt64 = 5013;
constexpr Word vrtUInt64 = 5014;
constexpr Word vrtSingle = 5015;
constexpr Word vrtFloat = 5016;
constexpr Word vrtExtended = 5017;
constexpr Word vrtCurrency = 5018;
constexpr Word vrtNumeric = 5019;
constexpr Word vrtBCD = 5020;
constexpr Word vrtFmtBCD = 5021;
constexpr Word vrtDate = 5022;
constexpr Word vrtTime = 5023;
constexpr Word vrtDateTime = 5024;
constexpr Word vrtTimestamp = 5025;
constexpr Word vrtTimestampOffset = 5026;
constexpr Word vrtBoolean = 5027;
constexpr Word vrtBytes = 5028;
constexpr Word vrtVarBytes = 5029;
constexpr Word vrtExtVarBytes = 5030;
constexpr Word vrtBlob = 5031;
constexpr Word vrtMemo = 5032;
constexpr Word vrtWideMemo = 5033;
constexpr Word vrtObject = 5034;
constexpr Word vrtArray = 5035;
constexpr Word vrtTable = 5036;
constexpr Word vrtGuid = 5037;
constexpr Word vrtCursor = 5038;
constexpr Word vrtXML = 5039;

class TVirtualConverterManager : public TLiteConverterManager {
  VEX_CLASS(TVirtualConverterManager, TLiteConverterManager)

 public:
  Word GetDBProvider() const override { return vrtDBProvider; }
  // The code of a declared type name, compared exactly (upper case); 5000
  // for any other name.
  static Word GetDBType(std::string_view typeName);
  // The internal data type of a code; 0 for any other code (5019 included:
  // the virtual record set decides it).
  static Word GetDBType(Word dbType);
  // The code of an internal data type; 5000 for any other.
  static Word DataTypeToDBType(Word dataType);
};

// The shared manager (exists between unit start-up and shut-down).
TVirtualConverterManager& VirtualConverterManager();

class TVirtualMapRules : public TCRMapRules {
  VEX_CLASS(TVirtualMapRules, TCRMapRules)

 public:
  TConverterManager* GetConverterManager() const override { return &VirtualConverterManager(); }
};

}  // namespace vex
