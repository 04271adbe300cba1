// TBcdConverters: the value converters of the decimal sources dtBCD (a
// signed 64-bit integer holding the value times 10000) and dtFMTBCD (TBcd).
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
// BCDToBCD and FMTBCDToFMTBCD fit a value to the destination's precision and
// scale. dtBCD conversions to integers, floats and dtBCD use integer
// arithmetic only; dtFMTBCD conversions to integers, dtBool and dtBCD go
// through the decimal text. Reentrant.
//
// A dtFMTBCD whole part beyond the destination's range (even beyond 64 bits)
// is csValueOutOfRange with the nearer bound as substitute, never an error.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TBcdConverters : public TConverterHelpers {
 public:
  // dtBCD
  static TConvertStatus BCDToInt8(TConvertInfo& convertInfo);
  static TConvertStatus BCDToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus BCDToInt16(TConvertInfo& convertInfo);
  static TConvertStatus BCDToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus BCDToInt32(TConvertInfo& convertInfo);
  static TConvertStatus BCDToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus BCDToInt64(TConvertInfo& convertInfo);
  static TConvertStatus BCDToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus BCDToSingle(TConvertInfo& convertInfo);
  static TConvertStatus BCDToFloat(TConvertInfo& convertInfo);
  static TConvertStatus BCDToExtended(TConvertInfo& convertInfo);
  static TConvertStatus BCDToBCD(TConvertInfo& convertInfo);
  static TConvertStatus BCDToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus BCDToBool(TConvertInfo& convertInfo);
  static TConvertStatus BCDToAStr(TConvertInfo& convertInfo);
  static TConvertStatus BCDToWStr(TConvertInfo& convertInfo);
  static TConvertStatus BCDToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus BCDToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus BCDToBytes(TConvertInfo& convertInfo);
  static TConvertStatus BCDToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus BCDToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus BCDToVariant(TConvertInfo& convertInfo);
  static TConvertStatus BCDToBlob(TConvertInfo& convertInfo);
  // dtFMTBCD
  static TConvertStatus FMTBCDToInt8(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToInt16(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToInt32(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToInt64(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToSingle(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToFloat(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToExtended(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToBCD(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToBool(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToAStr(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToWStr(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToBytes(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToVariant(TConvertInfo& convertInfo);
  static TConvertStatus FMTBCDToBlob(TConvertInfo& convertInfo);
};

}  // namespace vex
