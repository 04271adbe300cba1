// TDateTimeConverters: the value converters of the four temporal storage
// types (dtDate, dtTime, dtDateTime, dtSQLTimeStamp) between each other and
// into text, bytes, variants and blobs.
//
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status,
// never raising for a bad value.
//
// Storage and validity:
//   dtDate          int32 day number, 0001-01-01 = 1 (693594 = 1899-12-30);
//                   valid from 1 to 3652059 (9999-12-31)
//   dtTime          int32 milliseconds since midnight; valid when 0 or more
//   dtDateTime      binary64 milliseconds: day number x 86400000 + time;
//                   split into (day number, time), both must be valid
//   dtSQLTimeStamp  TSQLTimeStamp; the rule of ValidateSQLTimeStamp, a year
//                   of 1 to 9999 and fractions below 1000
// An invalid value gives csInvalidDateTimeValue (csInvalidSQLTimeStampValue
// for a timestamp record) and, only with IgnoreConvertErrors, the substitute
// 1899-12-30 00:00:00 (day number 693594, time 0); text destinations write
// the empty text for an invalid value whatever the flag says.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TDateTimeConverters : public TConverterHelpers {
 public:
  // From dtDate
  static TConvertStatus DateToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus DateToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus DateToAStr(TConvertInfo& convertInfo);
  static TConvertStatus DateToWStr(TConvertInfo& convertInfo);
  static TConvertStatus DateToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus DateToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus DateToBytes(TConvertInfo& convertInfo);
  static TConvertStatus DateToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus DateToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus DateToVariant(TConvertInfo& convertInfo);
  static TConvertStatus DateToBlob(TConvertInfo& convertInfo);

  // From dtTime
  static TConvertStatus TimeToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus TimeToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus TimeToAStr(TConvertInfo& convertInfo);
  static TConvertStatus TimeToWStr(TConvertInfo& convertInfo);
  static TConvertStatus TimeToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus TimeToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus TimeToBytes(TConvertInfo& convertInfo);
  static TConvertStatus TimeToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus TimeToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus TimeToVariant(TConvertInfo& convertInfo);
  static TConvertStatus TimeToBlob(TConvertInfo& convertInfo);

  // From dtDateTime
  static TConvertStatus DateTimeToDate(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToTime(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToAStr(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToWStr(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToBytes(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToVariant(TConvertInfo& convertInfo);
  static TConvertStatus DateTimeToBlob(TConvertInfo& convertInfo);

  // From dtSQLTimeStamp
  static TConvertStatus SQLTimeStampToDate(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToTime(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToAStr(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToWStr(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToBytes(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToVariant(TConvertInfo& convertInfo);
  static TConvertStatus SQLTimeStampToBlob(TConvertInfo& convertInfo);
};

}  // namespace vex
