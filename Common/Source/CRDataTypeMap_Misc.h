// TMiscConverters: the value converters of Boolean, GUID and variant sources.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
//
// Sources: dtBool is a 16-bit value, true when not 0; dtGuid is 38 ANSI
// characters of braced GUID text and a zero byte; dtVariant is a slot holding
// the address of a TVariantObject whose Value is read. A dtVariant
// destination likewise receives its value in the slot's TVariantObject.
// Stateless and reentrant: a call touches only its TConvertInfo's source,
// destination, string heap and the blob or variant object of the record.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TMiscConverters : public TConverterHelpers {
 public:
  // ---- Boolean: 1 or 0 (not -1) for numbers, "True" or "False" for text
  // (csValueOverflow when longer than DestLen), the 2-byte value 1 or 0 for
  // binary destinations (csBinaryTruncated), a Boolean variant ----
  static TConvertStatus BoolToInt8(TConvertInfo& convertInfo);
  static TConvertStatus BoolToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus BoolToInt16(TConvertInfo& convertInfo);
  static TConvertStatus BoolToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus BoolToInt32(TConvertInfo& convertInfo);
  static TConvertStatus BoolToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus BoolToInt64(TConvertInfo& convertInfo);
  static TConvertStatus BoolToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus BoolToSingle(TConvertInfo& convertInfo);
  // Also serves dtCurrency.
  static TConvertStatus BoolToFloat(TConvertInfo& convertInfo);
  static TConvertStatus BoolToExtended(TConvertInfo& convertInfo);
  static TConvertStatus BoolToBCD(TConvertInfo& convertInfo);
  static TConvertStatus BoolToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus BoolToAStr(TConvertInfo& convertInfo);
  static TConvertStatus BoolToWStr(TConvertInfo& convertInfo);
  static TConvertStatus BoolToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus BoolToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus BoolToBytes(TConvertInfo& convertInfo);
  static TConvertStatus BoolToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus BoolToExtVarBytes(TConvertInfo& convertInfo);
  // Serves the pair (dtBlob, dtBool) as its Put converter.
  static TConvertStatus BoolToBlob(TConvertInfo& convertInfo);
  static TConvertStatus BoolToVariant(TConvertInfo& convertInfo);

  // ---- GUID: the text copied (csStringTruncated), or decoded into 16 bytes
  // in text order (csBinaryTruncated below 16 bytes of room) ----
  static TConvertStatus GuidToAStr(TConvertInfo& convertInfo);
  static TConvertStatus GuidToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus GuidToWStr(TConvertInfo& convertInfo);
  static TConvertStatus GuidToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus GuidToBytes(TConvertInfo& convertInfo);
  static TConvertStatus GuidToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus GuidToExtVarBytes(TConvertInfo& convertInfo);

  // ---- Variant: converted by the variant's own conversions; a value that
  // does not convert gives the member's failure status (and its substitute
  // with errors ignored), never an exception ----
  static TConvertStatus VariantToInt8(TConvertInfo& convertInfo);
  static TConvertStatus VariantToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus VariantToInt16(TConvertInfo& convertInfo);
  static TConvertStatus VariantToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus VariantToInt32(TConvertInfo& convertInfo);
  static TConvertStatus VariantToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus VariantToInt64(TConvertInfo& convertInfo);
  static TConvertStatus VariantToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus VariantToSingle(TConvertInfo& convertInfo);
  static TConvertStatus VariantToFloat(TConvertInfo& convertInfo);
  static TConvertStatus VariantToExtended(TConvertInfo& convertInfo);
  static TConvertStatus VariantToBCD(TConvertInfo& convertInfo);
  static TConvertStatus VariantToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus VariantToBool(TConvertInfo& convertInfo);
  static TConvertStatus VariantToDate(TConvertInfo& convertInfo);
  static TConvertStatus VariantToTime(TConvertInfo& convertInfo);
  static TConvertStatus VariantToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus VariantToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus VariantToAStr(TConvertInfo& convertInfo);
  static TConvertStatus VariantToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus VariantToWStr(TConvertInfo& convertInfo);
  static TConvertStatus VariantToExtWStr(TConvertInfo& convertInfo);
  // The variant's raw bytes (numbers as stored, strings with their
  // terminator, byte arrays); csInvalidDataMapping for a kind without them.
  static TConvertStatus VariantToBytes(TConvertInfo& convertInfo);
  static TConvertStatus VariantToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus VariantToExtVarBytes(TConvertInfo& convertInfo);
  // Serves the pair (dtBlob, dtVariant) as its Put converter.
  static TConvertStatus VariantToBlob(TConvertInfo& convertInfo);
};

}  // namespace vex
