// TBytesConverters: the value converters of the binary sources: dtBytes
// (fixed length in the record; the length is the field length, passed in
// SourceLen), dtVarBytes (16-bit length word, then the data, in the record)
// and dtExtVarBytes (the same layout in a string-heap buffer whose address the
// slot holds; an empty slot reads as length 0). Length words are unsigned.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
// BytesToBlob also serves dtMemo and dtWideMemo destinations.
// Stateless and reentrant: a call touches only its TConvertInfo's source,
// destination, string heap and the blob or variant object of the record.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TBytesConverters : public TConverterHelpers {
 public:
  // ---- Fixed-size values: the source length must be the value's size
  // (csInvalidBinaryValue; with errors ignored the bytes that fit are taken) ----
  static TConvertStatus BytesToInt8(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToInt8(TConvertInfo& convertInfo);
  static TConvertStatus BytesToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus BytesToInt16(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToInt16(TConvertInfo& convertInfo);
  static TConvertStatus BytesToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus BytesToInt32(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToInt32(TConvertInfo& convertInfo);
  static TConvertStatus BytesToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus BytesToInt64(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToInt64(TConvertInfo& convertInfo);
  static TConvertStatus BytesToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus BytesToSingle(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToSingle(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToSingle(TConvertInfo& convertInfo);
  static TConvertStatus BytesToFloat(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToFloat(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToFloat(TConvertInfo& convertInfo);
  static TConvertStatus BytesToExtended(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToExtended(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToExtended(TConvertInfo& convertInfo);
  static TConvertStatus BytesToBCD(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToBCD(TConvertInfo& convertInfo);
  static TConvertStatus BytesToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus BytesToBool(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToBool(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToBool(TConvertInfo& convertInfo);

  // ---- Dates, times and timestamps: as above, then tested after they are stored
  // (csInvalidDateTimeValue, csInvalidSQLTimeStampValue) ----
  static TConvertStatus BytesToDate(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToDate(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToDate(TConvertInfo& convertInfo);
  static TConvertStatus BytesToTime(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToTime(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToTime(TConvertInfo& convertInfo);
  static TConvertStatus BytesToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToDateTime(TConvertInfo& convertInfo);
  static TConvertStatus BytesToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToSQLTimeStamp(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToSQLTimeStamp(TConvertInfo& convertInfo);

  // ---- Text: the bytes up to the first zero byte (ANSI) or zero unit (UTF-16,
  // low byte first, an odd last byte dropped), byte for byte; csStringTruncated ----
  static TConvertStatus BytesToAStr(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToAStr(TConvertInfo& convertInfo);
  static TConvertStatus BytesToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus BytesToWStr(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToWStr(TConvertInfo& convertInfo);
  static TConvertStatus BytesToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToExtWStr(TConvertInfo& convertInfo);

  // ---- Binary: the bytes from SourceOffset; csBinaryTruncated ----
  static TConvertStatus BytesToBytes(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToBytes(TConvertInfo& convertInfo);
  static TConvertStatus BytesToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus BytesToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus BytesToBlob(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToBlob(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToBlob(TConvertInfo& convertInfo);

  // ---- A byte array from SourceOffset; always csSuccess ----
  static TConvertStatus BytesToVariant(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToVariant(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToVariant(TConvertInfo& convertInfo);

  // ---- Exactly 16 bytes as braced GUID text in stored byte order; csInvalidGUIDValue ----
  static TConvertStatus BytesToGuid(TConvertInfo& convertInfo);
  static TConvertStatus VarBytesToGuid(TConvertInfo& convertInfo);
  static TConvertStatus ExtVarBytesToGuid(TConvertInfo& convertInfo);
};

}  // namespace vex
