// ODBCDataTypeMap: the ODBC provider's database types (2001 to 2031), its
// converter manager and its map-rule class, and the provider's field type
// map. The start-up of this unit registers the types in the process-wide
// registry and makes the one converter manager, kept until shutdown.
#pragma once

#include <cstdint>

#include "CRDataTypeMap.h"
#include "DBAccess.h"

namespace vex {

constexpr Word odbcBase = 2000;
constexpr Word odbcChar = 2001;
constexpr Word odbcWideChar = 2002;
constexpr Word odbcVarChar = 2003;
constexpr Word odbcWideVarChar = 2004;
constexpr Word odbcLongVarChar = 2005;
constexpr Word odbcWideLongVarChar = 2006;
constexpr Word odbcSmallInt = 2007;
constexpr Word odbcTinyInt = 2008;
constexpr Word odbcInteger = 2009;
constexpr Word odbcBigInt = 2010;
constexpr Word odbcDecimal = 2011;
constexpr Word odbcFloat = 2012;
constexpr Word odbcDouble = 2013;
constexpr Word odbcReal = 2014;
constexpr Word odbcNumeric = 2015;
constexpr Word odbcDate = 2017;
constexpr Word odbcTime = 2018;
constexpr Word odbcTimeStamp = 2019;
constexpr Word odbcBit = 2020;
constexpr Word odbcBinary = 2021;
constexpr Word odbcVarBinary = 2022;
constexpr Word odbcLongVarBinary = 2023;
constexpr Word odbcBlob = 2024;
constexpr Word odbcClob = 2025;
constexpr Word odbcXml = 2026;
constexpr Word odbcVariant = 2027;
constexpr Word odbcUTinyInt = 2028;
constexpr Word odbcUSmallInt = 2029;
constexpr Word odbcUInteger = 2030;
constexpr Word odbcUBigInt = 2031;

class TODBCConverterManager : public TConverterManager {
  VEX_CLASS(TODBCConverterManager, TConverterManager)

 public:
  Word GetDBProvider() const override { return odbcBase; }
  // The database type of an ODBC SQL type; 0 for a code without one.
  static Word GetDBType(int sqlType, bool isUnsigned);
};

// The process-wide manager (exists between start-up and shutdown).
TODBCConverterManager& ODBCConverterManager();

class TODBCMapRules : public TCRMapRules {
  VEX_CLASS(TODBCMapRules, TCRMapRules)

 public:
  using TCRMapRules::TCRMapRules;
  TConverterManager* GetConverterManager() const override { return &ODBCConverterManager(); }
};

class TCustomODBCFieldTypeMapMetaclass : public TDAFieldTypeMapMetaclass {
 public:
  using TDAFieldTypeMapMetaclass::TDAFieldTypeMapMetaclass;
  // Fixed character field types give dtChar and dtWideChar.
  Word GetDataType(TFieldType fieldType, Word subDataType) const override;
};

class TCustomODBCFieldTypeMap : public TDAFieldTypeMap {
 public:
  using TMetaclassType = TCustomODBCFieldTypeMapMetaclass;
  VEX_CLASS(TCustomODBCFieldTypeMap, TDAFieldTypeMap)
};

}  // namespace vex
