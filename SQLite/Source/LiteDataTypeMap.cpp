/*
 * Decides how SQLite column types and values map to the record types of the data layer. GetDBType
 * turns a declared type name or a storage class into a lite code; the fetch converters tell, for
 * such a code and a requested type, which type the value is fetched as; the on-demand converters
 * change values between record types, dates among them. One shared manager holds both sets of
 * converters and can be used once the start-up function has run. Start-up also enters the type
 * names with their length and scale flags in DBTypeInfos.
 */
#include "LiteDataTypeMap.h"

#include <cmath>
#include <initializer_list>
#include <memory>

#include "DateUtils.h"
#include "Exceptions.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

namespace {

// substr stops at the end of a short text, so "INT" against the prefix "INTEGER" is simply false.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

using Types = std::initializer_list<Word>;

// Integer types of at most 32 bits, and the 64-bit ones.
constexpr Types kInt32Types = {dtInt8, dtInt16, dtUInt16, dtInt32, dtUInt32};
constexpr Types kInt64Types = {dtInt64, dtUInt64};

// Registers types that are fetched as themselves. A bound of -1 is open, so a length from 10 to -1
// means ten or more.
void AddSame(TConverterManager& m, Word dbType, Types types, int lengthMin = -1, int lengthMax = -1,
             int scaleMin = -1, int scaleMax = -1) {
  for (Word t : types) m.AddFetchConverter(dbType, lengthMin, lengthMax, scaleMin, scaleMax, t);
}

// Registers requested types whose value is fetched as another type, the stored one.
void AddTo(TConverterManager& m, Word dbType, Types required, Word stored, int lengthMin = -1,
           int lengthMax = -1, int scaleMin = -1, int scaleMax = -1) {
  for (Word t : required)
    m.AddFetchConverter(dbType, lengthMin, lengthMax, scaleMin, scaleMax, t, stored, nullptr,
                        nullptr);
}

// Memo columns: memos as they are, strings as the memo of their kind.
void AddMemoConverters(TConverterManager& m, Word dbType) {
  AddSame(m, dbType, {dtMemo, dtWideMemo});
  AddTo(m, dbType, {dtAStr}, dtMemo);
  AddTo(m, dbType, {dtWStr}, dtWideMemo);
}

void AddFetchConverters(TConverterManager& m) {
  for (Word dbType : {liteBLOB, liteCLOB}) AddMemoConverters(m, dbType);

  AddMemoConverters(m, liteText);
  // SQLite does not tie a value to the declared type of its column, so a text column can also be
  // asked for numbers, dates or bytes.
  AddSame(m, liteText,
          {dtUnknown, dtInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtBCD, dtFMTBCD,
           dtFloat, dtCurrency, dtDate, dtTime, dtDateTime, dtBytes, dtVarBytes});
  // A boolean is fetched as a memo; the step from dtMemo to dtBool is MemoToBoolean, registered in
  // AddOnDemandConverters.
  AddTo(m, liteText, {dtBool}, dtMemo);

  // These columns may hold full 64-bit values, so even a dtInt8 request is fetched as dtInt64 and
  // narrowed from there.
  for (Word dbType : {liteInteger, liteBigInt, liteUBigInt, liteInt8, liteInt64}) {
    AddTo(m, dbType, kInt32Types, dtInt64);
    AddTo(m, dbType, kInt64Types, dtInt64);
    AddTo(m, dbType, {dtFloat, dtCurrency}, dtFloat);
    AddSame(m, dbType, {dtBCD, dtFMTBCD});
  }
  // Here the fetched width follows the request: dtInt8 is fetched as dtInt16, while dtInt32 and
  // dtInt64 stay as they are.
  for (Word dbType : {liteTinyInt, liteInt2, liteSmallInt}) {
    AddTo(m, dbType, {dtInt8, dtInt16, dtUInt16}, dtInt16);
    AddTo(m, dbType, {dtInt32, dtUInt32}, dtInt32);
    AddTo(m, dbType, kInt64Types, dtInt64);
    AddTo(m, dbType, {dtFloat, dtCurrency}, dtFloat);
    AddSame(m, dbType, {dtBCD, dtFMTBCD});
  }
  for (Word dbType : {liteInt, liteMediumInt}) {
    AddTo(m, dbType, kInt32Types, dtInt32);
    AddTo(m, dbType, kInt64Types, dtInt64);
    AddTo(m, dbType, {dtFloat, dtCurrency}, dtFloat);
    AddSame(m, dbType, {dtBCD, dtFMTBCD});
  }
  for (Word dbType : {liteNumeric, liteDecimal, liteNumber}) {
    // With scale 0 the precision picks the smallest integer width: 4 digits (9999) fit 16 bits, 9
    // digits (999999999) fit 32 bits, and 10 digits can exceed 2147483647 and take 64. A
    // NUMERIC(6,0) column requested as dtInt16 is thus fetched as dtInt32, and a wider request
    // widens the fetch.
    AddTo(m, dbType, {dtInt8, dtInt16, dtUInt16}, dtInt16, 1, 4, 0, 0);
    AddTo(m, dbType, {dtInt32, dtUInt32}, dtInt32, 1, 4, 0, 0);
    AddTo(m, dbType, kInt64Types, dtInt64, 1, 4, 0, 0);
    AddTo(m, dbType, kInt32Types, dtInt32, 5, 9, 0, 0);
    AddTo(m, dbType, kInt64Types, dtInt64, 5, 9, 0, 0);
    AddTo(m, dbType, kInt32Types, dtInt64, 10, -1, 0, 0);
    AddTo(m, dbType, kInt64Types, dtInt64, 10, -1, 0, 0);
    // A scale of 1 or more means a fraction, so these entries offer no integer type.
    AddSame(m, dbType, {dtFloat, dtCurrency, dtBCD, dtFMTBCD}, -1, -1, 1, -1);
  }
  for (Word dbType : {liteBinary, liteVarBinary}) AddSame(m, dbType, {dtAStr, dtWStr});
  for (Word dbType : {liteDate, liteTime}) AddSame(m, dbType, {dtDateTime});
  AddSame(m, liteDateTime, {dtTime, dtDate});
  AddSame(m, liteTimestamp, {dtTime, dtDate, dtDateTime, dtFloat, dtExtended});

  // GetDBType gives this code for NULL and for names it does not recognise, so the list has to
  // serve nearly every requested type.
  AddSame(m, liteUnknown, {dtUnknown, dtMemo, dtWideMemo});
  AddTo(m, liteUnknown, {dtBool}, dtUInt16);
  AddTo(m, liteUnknown, {dtAStr}, dtMemo);
  AddTo(m, liteUnknown, {dtWStr}, dtWideMemo);
  AddTo(m, liteUnknown, kInt32Types, dtInt32);
  AddTo(m, liteUnknown, kInt64Types, dtInt64);
  AddSame(m, liteUnknown,
          {dtBCD, dtFMTBCD, dtFloat, dtCurrency, dtDate, dtTime, dtDateTime, dtBytes, dtVarBytes,
           dtExtended});
}

using LDC = TLiteDataConverters;

void AddOnDemandConverters(TConverterManager& m) {
  // The first function converts from the first type to the second, the other one back. Memo and
  // boolean are entered in both directions with the functions swapped.
  m.AddOnDemandConverter(dtFloat, dtDateTime, &LDC::RealToDateTime, &LDC::DateTimeToReal);
  m.AddOnDemandConverter(dtInt32, dtDateTime, &LDC::IntToDateTime, &LDC::DateTimeToInt);
  m.AddOnDemandConverter(dtMemo, dtBool, &LDC::MemoToBoolean, &LDC::BooleanToMemo);
  m.AddOnDemandConverter(dtBool, dtMemo, &LDC::BooleanToMemo, &LDC::MemoToBoolean);
}

// A dtDateTime record value (milliseconds since 0001-01-01 minus one day)
// from a date-time; false when the date lies before 0001-01-01.
bool DateTimeToRecord(TDateTime value, double& msecs) {
  if (!std::isfinite(value)) return false;
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  // Day 1 of a time stamp is 0001-01-01, so zero and below lie before the calendar the record can
  // hold.
  if (stamp.Date <= 0) return false;
  msecs = TimeStampToMSecs(stamp);
  return true;
}

// The date-time of a dtDateTime record value; false for an invalid value.
bool RecordToDateTime(const void* source, TDateTime& value) {
  const double msecs = *static_cast<const double*>(source);
  if (!std::isfinite(msecs)) return false;
  TTimeStamp stamp;
  // Splits the value into whole days and the rest of the day: 194400000 gives day 2 and 21600000
  // ms, which is 0001-01-02 06:00.
  const double days = std::trunc(msecs / 86400000.0);
  stamp.Date = static_cast<int32_t>(days);
  stamp.Time = static_cast<int32_t>(msecs - days * 86400000.0);
  // Any value below 86400000 has no whole day and ends here, zero and negative ones included.
  if (stamp.Date <= 0 || stamp.Time < 0) return false;
  value = TimeStampToDateTime(stamp);
  return true;
}

TConvertStatus WriteDateTimeRecord(TDateTime value, TConvertInfo& info) {
  double msecs = 0;
  // Dest is written only on success; a failure leaves the record value as it was.
  if (!DateTimeToRecord(value, msecs)) return csInvalidDateTimeValue;
  *static_cast<double*>(info.Dest) = msecs;
  return csSuccess;
}

// The shared manager of plain SQLite connections, built on its first use
// after start-up (a process that opens none, the DBF provider's own
// engine among them, never pays for its converters):
//   Started  Manager  state
//   false    null     before start-up or after shutdown: no use
//   true     null     started, not used yet
//   true     set      built; Ready holds it for lock-free readers
TUnitState<TLiteConverterManager>& SharedManager() {
  // A function-local static is constructed on the first call, so it does not depend on the order
  // in which static objects of different units are initialised.
  static TUnitState<TLiteConverterManager> state;
  return state;
}

void InitializeLiteDataTypeMap() {
  static const struct {
    Word Code;
    const char* Name;
    bool Length;
    bool Scale;
  } kTypes[] = {
      {liteInteger, "Integer", false, false},   {liteReal, "Real", false, false},
      {liteText, "Text", false, false},         {liteBLOB, "BLOB", false, false},
      {liteUnknown, "Unknown", false, false},   {liteTinyInt, "TinyInt", false, false},
      {liteInt2, "Int2", false, false},         {liteSmallInt, "SmallInt", false, false},
      {liteInt, "Int", false, false},           {liteMediumInt, "MediumInt", false, false},
      {liteBigInt, "BigInt", false, false},     {liteUBigInt, "Unsigned BigInt", false, false},
      {liteInt8, "Int8", false, false},         {liteInt64, "Int64", false, false},
      {liteChar, "Char", true, false},          {liteVarChar, "VarChar", true, false},
      {liteCLOB, "CLOB", false, false},         {liteFloat, "Float", false, false},
      {liteDouble, "Double", false, false},     {liteNumeric, "Numeric", true, true},
      {liteDecimal, "Decimal", true, true},     {liteNumber, "Number", true, true},
      {liteMoney, "Money", false, false},       {liteBool, "Bool", false, false},
      {liteBinary, "Binary", true, false},      {liteVarBinary, "VarBinary", true, false},
      {liteDate, "Date", false, false},         {liteTime, "Time", false, false},
      {liteDateTime, "DateTime", false, false}, {liteTimestamp, "Timestamp", false, false},
      {liteBit, "Bit", false, false},
  };
  // The two flags tell whether the type takes a length and a scale: VarChar has only a length,
  // Numeric has both.
  for (const auto& t : kTypes) DBTypeInfos().Add(t.Code, t.Name, t.Length, t.Scale);
  // Comes after the type infos, so that they are complete by the time the manager can be
  // requested. Start does not build the manager yet.
  SharedManager().Start();
}

void FinalizeLiteDataTypeMap() { SharedManager().Stop(); }

// Constructing this object hands the two functions above to the unit start-up and shutdown.
TUnitRegistrar registrar(450, "LiteDataTypeMap", &InitializeLiteDataTypeMap,
                         &FinalizeLiteDataTypeMap);

}  // namespace

TLiteConverterManager::TLiteConverterManager() {
  // Both sets are filled during construction, so a finished manager already holds all converters
  // that this unit registers.
  AddFetchConverters(*this);
  AddOnDemandConverters(*this);
}

// Expects the name in upper case, since the comparisons are case-sensitive. The order of the tests
// matters: exact names and prefixes come before the searches for a part of the name, which would
// otherwise catch them.
Word TLiteConverterManager::GetDBType(std::string_view n) {
  if (n == "NULL") return liteUnknown;
  if (n == "INT2" || StartsWith(n, "SMALLINT") || StartsWith(n, "SMALL INT")) return liteSmallInt;
  if (StartsWith(n, "TINYINT") || StartsWith(n, "TINY INT")) return liteTinyInt;
  if (StartsWith(n, "BIGINT") || StartsWith(n, "BIG INT")) return liteBigInt;
  if (StartsWith(n, "UNSIGNED BIGINT") || StartsWith(n, "UNSIGNED BIG INT") || n == "INT8" ||
      n == "INT64")
    return liteUBigInt;
  // Only the exact name gets the code that is fetched through 64 bits; "INTEGER(4)" falls through
  // to the search for INT below and becomes liteInt.
  if (n == "INTEGER") return liteInteger;
  if (n == "INT") return liteInt;
  if (StartsWith(n, "MEDIUMINT") || StartsWith(n, "MEDIUM INT")) return liteMediumInt;
  // Catches the remaining integer spellings, such as "INT4". It must stay below the tests above,
  // because "BIGINT" and "TINYINT" contain INT as well.
  if (Contains(n, "INT")) return liteInt;
  // VARCHAR contains CHAR, so it is tested first: "NVARCHAR(20)" gives liteVarChar and "NCHAR(20)"
  // gives liteChar.
  if (Contains(n, "VARCHAR")) return liteVarChar;
  if (Contains(n, "CHAR")) return liteChar;
  if (n == "TEXT") return liteText;
  if (StartsWith(n, "CLOB")) return liteCLOB;
  if (n == "BLOB") return liteBLOB;
  if (StartsWith(n, "FLOAT")) return liteFloat;
  if (n == "REAL") return liteReal;
  if (StartsWith(n, "DOUBLE")) return liteDouble;
  if (n == "NUMERIC") return liteNumeric;
  if (n == "DECIMAL") return liteDecimal;
  if (n == "NUMBER") return liteNumber;
  if (n == "MONEY" || n == "CURRENCY") return liteMoney;
  if (StartsWith(n, "BOOL")) return liteBool;
  static const struct {
    const char* Name;
    Word Code;
  } kExact[] = {{"BINARY", liteBinary}, {"VARBINARY", liteVarBinary}, {"DATE", liteDate},
                {"TIME", liteTime},     {"DATETIME", liteDateTime},   {"TIMESTAMP", liteTimestamp},
                {"BIT", liteBit}};
  // These names must match in full. "DATETIME" therefore cannot be mistaken for "DATE", and a name
  // with a length such as "BINARY(16)" is not found here.
  for (const auto& e : kExact)
    if (n == e.Name) return e.Code;
  return liteUnknown;
}

// Works from the storage class of a value instead of a declared name, so it can yield only five
// codes.
Word TLiteConverterManager::GetDBType(int sqlType) {
  switch (sqlType) {
    case liteStorageInteger:
      return liteInteger;
    case liteStorageFloat:
      return liteFloat;
    case liteStorageText:
      return liteText;
    case liteStorageBlob:
      return liteBLOB;
    case liteStorageNull:
      return liteUnknown;
    default:
      VEX_ASSERT_MSG(false, "LiteDataTypeMap: unknown storage class");
      return liteUnknown;
  }
}

// The first call after start-up builds the manager. The reference must not be used after shutdown,
// when the shared state is empty again.
TLiteConverterManager& LiteConverterManager() {
  return SharedManager().Get("LiteDataTypeMap used before unit start-up");
}

// ---------------------------------------------------------------------------
// TLiteDataConverters

TConvertStatus TLiteDataConverters::RealToDateTime(TConvertInfo& info) {
  // The real number is a Julian day: 2440587.5 is 1970-01-01 00:00 and becomes the record value
  // 62135683200000.
  const double julian = *static_cast<const double*>(info.Source);
  if (!std::isfinite(julian)) return csInvalidDateTimeValue;
  return WriteDateTimeRecord(JulianDateToDateTime(julian), info);
}

TConvertStatus TLiteDataConverters::DateTimeToReal(TConvertInfo& info) {
  TDateTime value = 0;
  if (!RecordToDateTime(info.Source, value)) return csInvalidDateTimeValue;
  *static_cast<double*>(info.Dest) = DateTimeToJulianDate(value);
  return csSuccess;
}

TConvertStatus TLiteDataConverters::IntToDateTime(TConvertInfo& info) {
  const int32_t seconds = *static_cast<const int32_t*>(info.Source);
  // The integer counts seconds from 1970-01-01. 32 bits reach from 1901 to 2038, so the lower date
  // limit of the record cannot be hit.
  return WriteDateTimeRecord(UnixToDateTime(seconds), info);
}

TConvertStatus TLiteDataConverters::DateTimeToInt(TConvertInfo& info) {
  TDateTime value = 0;
  if (!RecordToDateTime(info.Source, value)) return csInvalidDateTimeValue;
  // Kept in 64 bits first, because 2038-01-19 03:14:08 is already 2147483648, one more than an
  // int32 holds. FitInt64ToInt32 receives the caller's choice about conversion errors along with
  // it.
  const int64_t seconds = DateTimeToUnix(value);
  return FitInt64ToInt32(seconds, info.Dest, info.IgnoreConvertErrors);
}

TConvertStatus TLiteDataConverters::MemoToBoolean(TConvertInfo& info) {
  int sourceLen = 0;
  const AnsiString text =
      TBlobConverters::ReadAStrFromBlob(info.Source, info.SourceOffset, sourceLen, 0, 5);
  // Trimmed first, so that blanks around the word do not reach StringToBool.
  return StringToBool(Trim(text), info.Dest, info.IgnoreConvertErrors);
}

TConvertStatus TLiteDataConverters::BooleanToMemo(TConvertInfo& info) {
  // A boolean record value is 16 bits wide, hence the int16_t read.
  const std::string text = BoolToString(*static_cast<const int16_t*>(info.Source));
  return TBlobConverters::WriteAStrToBlob(text, 0, info.SourceLen, info.Dest, info.DestOffset,
                                          info.DestLen, info.IgnoreConvertErrors);
}

}  // namespace vex
