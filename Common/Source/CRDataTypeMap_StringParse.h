// TStringParseConverters: the value converters that parse text held in one
// of the four text storage forms (dtAStr, dtExtAStr, dtWStr, dtExtWStr) into
// a number, a Boolean, a date or a time.
//
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status,
// never raising for a bad value. ANSI text is read through the process ANSI
// code page; numbers and Booleans are parsed from the text trimmed of blanks
// and control characters with the run-time format settings (decimal
// separator), dates and times by the shared date helpers with the map
// rule's Format, each on its own copy of the format settings.
// SourceOffset, SourceLen, DestOffset and SourceScale are neither read nor
// changed.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TStringParseConverters : public TConverterHelpers {
 public:
  // To dtInt8
  static TConvertStatus AStrToInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToInt8(TConvertInfo& convertInfo);
  static TConvertStatus WStrToInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToInt8(TConvertInfo& convertInfo);
  // To dtUInt8
  static TConvertStatus AStrToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus WStrToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToUInt8(TConvertInfo& convertInfo);
  // To dtInt16
  static TConvertStatus AStrToInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToInt16(TConvertInfo& convertInfo);
  static TConvertStatus WStrToInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToInt16(TConvertInfo& convertInfo);
  // To dtUInt16
  static TConvertStatus AStrToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus WStrToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToUInt16(TConvertInfo& convertInfo);
  // To dtInt32
  static TConvertStatus AStrToInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToInt32(TConvertInfo& convertInfo);
  static TConvertStatus WStrToInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToInt32(TConvertInfo& convertInfo);
  // To dtUInt32
  static TConvertStatus AStrToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus WStrToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToUInt32(TConvertInfo& convertInfo);
  // To dtInt64
  static TConvertStatus AStrToInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToInt64(TConvertInfo& convertInfo);
  static TConvertStatus WStrToInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToInt64(TConvertInfo& convertInfo);
  // To dtUInt64
  static TConvertStatus AStrToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus WStrToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToUInt64(TConvertInfo& convertInfo);
  // To dtSingle
  static TConvertStatus AStrToSingle(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToSingle(TConvertInfo& convertInfo);
  static TConvertStatus WStrToSingle(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToSingle(TConvertInfo& convertInfo);
  // To dtFloat (and dtCurrency, whose storage is the same double)
  static TConvertStatus AStrToFloat(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToFloat(TConvertInfo& convertInfo);
  static TConvertStatus WStrToFloat(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToFloat(TConvertInfo& convertInfo);
  // To dtExtended
  static TConvertStatus AStrToExtended(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToExtended(TConvertInfo& convertInfo);
  static TConvertStatus WStrToExtended(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToExtended(TConvertInfo& convertInfo);
  // To dtBCD
  static TConvertStatus AStrToBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToBCD(TConvertInfo& convertInfo);
  static TConvertStatus WStrToBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToBCD(TConvertInfo& convertInfo);
  // To dtFMTBCD
  static TConvertStatus AStrToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus WStrToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToFMTBCD(TConvertInfo& convertInfo);
  // To dtBool
  static TConvertStatus AStrToBool(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToBool(TConvertInfo& convertInfo);
  static TConvertStatus WStrToBool(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToBool(TConvertInfo& convertInfo);
  // To dtDate
  static TConvertStatus AStrToDate(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToDate(TConvertInfo& convertInfo);
  static TConvertStatus WStrToDate(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToDate(TConvertInfo& convertInfo);
  // To dtTime
  static TConvertStatus AStrToTime(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToTime(TConvertInfo& convertInfo);
  static TConvertStatus WStrToTime(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToTime(TConvertInfo& convertInfo);
  // To dtDateTime
  static TConvertStatus AStrToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus WStrToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToDateTime(TConvertInfo& convertInfo);
  // To dtSQLTimeStamp
  static TConvertStatus AStrToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus WStrToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToSQLTimeStamp(TConvertInfo& convertInfo);
};

}  // namespace vex
