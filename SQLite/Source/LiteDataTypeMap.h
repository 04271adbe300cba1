// LiteDataTypeMap: the engine's database types (codes 601 to 631 in the
// process-wide type registry), the fetch converters that map them to record
// storage types, the on-demand converters that show a number or a text column
// as a date or a Boolean, and the engine's map-rule class.
//
// The shared converter manager is built by the unit's start-up routine after
// the types are registered and lives until shut-down; it is read-only in
// between and may be read from any thread.
#pragma once

#include <string_view>

#include "CRDataConverters.h"
#include "CRDataTypeMap.h"

namespace vex {

// Database type codes of the engine (provider 600).
constexpr Word liteDBProvider = 600;
constexpr Word liteInteger = 601;
constexpr Word liteReal = 602;
constexpr Word liteText = 603;
constexpr Word liteBLOB = 604;
constexpr Word liteUnknown = 605;
constexpr Word liteTinyInt = 606;
constexpr Word liteInt2 = 607;
constexpr Word liteSmallInt = 608;
constexpr Word liteInt = 609;
constexpr Word liteMediumInt = 610;
constexpr Word liteBigInt = 611;
constexpr Word liteUBigInt = 612;
constexpr Word liteInt8 = 613;
constexpr Word liteInt64 = 614;
constexpr Word liteChar = 615;
constexpr Word liteVarChar = 616;
constexpr Word liteCLOB = 617;
constexpr Word liteFloat = 618;
constexpr Word liteDouble = 619;
constexpr Word liteNumeric = 620;
constexpr Word liteDecimal = 621;
constexpr Word liteNumber = 622;
constexpr Word liteMoney = 623;
constexpr Word liteBool = 624;
constexpr Word liteBinary = 625;
constexpr Word liteVarBinary = 626;
constexpr Word liteDate = 627;
constexpr Word liteTime = 628;
constexpr Word liteDateTime = 629;
constexpr Word liteTimestamp = 630;
constexpr Word liteBit = 631;

// Engine storage classes (the values sqlite3_column_type answers).
constexpr int liteStorageInteger = 1;
constexpr int liteStorageFloat = 2;
constexpr int liteStorageText = 3;
constexpr int liteStorageBlob = 4;
constexpr int liteStorageNull = 5;

class TLiteConverterManager : public TConverterManager {
  VEX_CLASS(TLiteConverterManager, TConverterManager)

 public:
  // The built-in pairs, then the engine's fetch and on-demand converters.
  TLiteConverterManager();

  Word GetDBProvider() const override { return liteDBProvider; }
  // The database type of a declared type name (upper case, without its part
  // in parentheses); 605 for a name that matches no rule.
  static Word GetDBType(std::string_view typeName);
  // The database type of a storage class; 605 (and a failed assertion) for
  // anything else.
  static Word GetDBType(int sqlType);
};

// The shared manager (usable between unit start-up and shut-down; built on
// its first use, from any thread).
TLiteConverterManager& LiteConverterManager();

class TLiteMapRules : public TCRMapRules {
  VEX_CLASS(TLiteMapRules, TCRMapRules)

 public:
  TConverterManager* GetConverterManager() const override { return &LiteConverterManager(); }
};

// The engine's on-demand converters between stored numbers or memos and
// shown dates or Booleans.
class TLiteDataConverters : public TDataConverters {
 public:
  TLiteDataConverters() = delete;
  // Stored double is a Julian day number; writes the dtDateTime value.
  static TConvertStatus RealToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToReal(TConvertInfo& convertInfo);
  // Stored 32-bit integer is a Unix time in seconds (UTC).
  static TConvertStatus IntToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToInt(TConvertInfo& convertInfo);
  // Up to 5 characters of the memo, trimmed, read as a Boolean (-1 or 0).
  static TConvertStatus MemoToBoolean(TConvertInfo& convertInfo);
  // "True" or "False" into the memo at the destination offset.
  static TConvertStatus BooleanToMemo(TConvertInfo& convertInfo);
};

}  // namespace vex
