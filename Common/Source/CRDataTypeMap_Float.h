// TFloatConverters: the value converters of floating-point sources
// (dtSingle, dtFloat, dtExtended; dtCurrency is stored as dtFloat and uses
// the dtFloat converters, except CurrencyToBCD), and the float text rule the
// decimal family shares.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
// Sources are read as x87 extended numbers and all arithmetic (fraction,
// truncation, scaling by 10000) is done in extended precision. Reentrant.
#pragma once

#include <string_view>

#include "CRDataTypeMap.h"
#include "CRDataTypeMap_Integer.h"

namespace vex {

class TFloatConverters : public TConverterHelpers {
 public:
  // dtExtended storage: the 10 bytes of the x87 extended value (the rest of a
  // long double in memory is padding and is never read or written).
  static constexpr int kExtendedSize = 10;
  static long double ReadExtended(const void* source);
  static void WriteExtended(void* dest, long double value);

  // Float text rule: a number text into a text destination. When the text is
  // longer than DestLen the status is csFractionTruncated if only places after
  // the first decimal separator are lost, else csValueOverflow; the text then
  // goes to the text destination rule (written cut only with
  // IgnoreConvertErrors).
  static TConvertStatus PutNumberText(TConvertInfo& convertInfo,
                                      TIntegerConverters::TTextDestination kind,
                                      std::string_view text);

  // ---- Converters ----

  // dtSingle
  static TConvertStatus SingleToInt8(TConvertInfo& convertInfo);
  static TConvertStatus SingleToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus SingleToInt16(TConvertInfo& convertInfo);
  static TConvertStatus SingleToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus SingleToInt32(TConvertInfo& convertInfo);
  static TConvertStatus SingleToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus SingleToInt64(TConvertInfo& convertInfo);
  static TConvertStatus SingleToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus SingleToFloat(TConvertInfo& convertInfo);
  static TConvertStatus SingleToExtended(TConvertInfo& convertInfo);
  static TConvertStatus SingleToBCD(TConvertInfo& convertInfo);
  static TConvertStatus SingleToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus SingleToBool(TConvertInfo& convertInfo);
  static TConvertStatus SingleToAStr(TConvertInfo& convertInfo);
  static TConvertStatus SingleToWStr(TConvertInfo& convertInfo);
  static TConvertStatus SingleToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus SingleToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus SingleToBytes(TConvertInfo& convertInfo);
  static TConvertStatus SingleToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus SingleToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus SingleToVariant(TConvertInfo& convertInfo);
  static TConvertStatus SingleToBlob(TConvertInfo& convertInfo);
  // dtFloat (and dtCurrency)
  static TConvertStatus FloatToInt8(TConvertInfo& convertInfo);
  static TConvertStatus FloatToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus FloatToInt16(TConvertInfo& convertInfo);
  static TConvertStatus FloatToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus FloatToInt32(TConvertInfo& convertInfo);
  static TConvertStatus FloatToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus FloatToInt64(TConvertInfo& convertInfo);
  static TConvertStatus FloatToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus FloatToSingle(TConvertInfo& convertInfo);
  static TConvertStatus FloatToExtended(TConvertInfo& convertInfo);
  static TConvertStatus FloatToBCD(TConvertInfo& convertInfo);
  static TConvertStatus FloatToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus FloatToBool(TConvertInfo& convertInfo);
  static TConvertStatus FloatToAStr(TConvertInfo& convertInfo);
  static TConvertStatus FloatToWStr(TConvertInfo& convertInfo);
  static TConvertStatus FloatToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus FloatToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus FloatToBytes(TConvertInfo& convertInfo);
  static TConvertStatus FloatToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus FloatToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus FloatToVariant(TConvertInfo& convertInfo);
  static TConvertStatus FloatToBlob(TConvertInfo& convertInfo);
  // dtExtended
  static TConvertStatus ExtendedToInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToUInt8(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToUInt16(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToUInt32(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToUInt64(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToSingle(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToFloat(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToFMTBCD(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToBool(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToVariant(TConvertInfo& convertInfo);
  static TConvertStatus ExtendedToBlob(TConvertInfo& convertInfo);
  // dtCurrency: as FloatToBCD, but places beyond the fourth count as lost only
  // above 0.09 of a unit of the fourth place (binary representation noise).
  static TConvertStatus CurrencyToBCD(TConvertInfo& convertInfo);
};

}  // namespace vex
