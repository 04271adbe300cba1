// The decimal converters (dtBCD and dtFMTBCD sources).
#include "CRDataTypeMap_Bcd.h"
#include "CRDataTypeMap_Values.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "CRDataTypeMap_Float.h"
#include "CRDataTypeMap_Integer.h"
#include "CRFunctions.h"
#include "FMTBcd.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

using TI = TIntegerConverters;

// The largest whole amount a dtBCD can hold: the highest int64 value, 9223372036854775807, divided
// by 10000 with the remainder dropped. Multiplied back by 10000 it gives 9223372036854770000,
// which still fits int64 with either sign.
constexpr int64_t kBcdLimit = 922337203685477;

// Tag of the 10-byte dtExtended destination.
struct TExtended80 {};

// The two sources behind one interface: the fraction test, the whole part
// (toward zero; beyond 64 bits TI::kBelowAll / TI::kAboveAll), the nearest
// binary64 value and the text of the float text rule.

// dtBCD: V, the value times 10000.
struct TBcdSource {
  using TStorage = int64_t;
  // The remainder takes the sign of v, so the test must be for non-zero and not for positive:
  // -15000 (-1.5) leaves -5000.
  static bool HasFraction(int64_t v) { return v % 10000 != 0; }
  // Integer division cuts toward zero, so -15000 gives -1 and not -2. The result is widened only
  // to share one return type with the dtFMTBCD source.
  static __int128 WholePart(int64_t v) { return v / 10000; }
  // The cast comes before the division; dividing the integers first would lose the fraction,
  // turning 15000 into 1 instead of 1.5.
  static long double Real(int64_t v) { return static_cast<long double>(v) / 10000; }
  // Formatted through binary64: at most 15 significant digits survive.
  static std::string Text(int64_t v) { return FloatToStr(static_cast<double>(Real(v))); }
};

// dtFMTBCD: the TBcd record.
struct TFMTBcdSource {
  using TStorage = TBcd;
  static bool HasFraction(const TBcd& d) { return BcdUsedScale(d) > 0; }
  // The whole part is read back from its decimal text, first as int64 and then as uint64. The
  // return type is __int128 because one result must hold negative values, the upper half of uint64
  // and the two out-of-range marks.
  static __int128 WholePart(const TBcd& d) {
    TBcd whole;
    RescaleBcd(d, whole, d.Precision, 0);  // the fraction digits are dropped
    const std::string text = BcdToStr(whole, FormatSettings());
    int64_t signedValue;
    if (TryStrToInt64(text, signedValue)) return signedValue;
    uint64_t unsignedValue;
    // Reached when the text does not fit int64. For a positive value such as 9223372036854775808
    // the unsigned parse still succeeds; a negative one skips it, since no uint64 can represent
    // it, and ends as TI::kBelowAll.
    if (!IsBcdNegative(d) && TryParseUInt64(text, unsignedValue)) return unsignedValue;
    return IsBcdNegative(d) ? TI::kBelowAll : TI::kAboveAll;
  }
  static long double Real(const TBcd& d) { return BcdToDouble(d); }
  // The text comes straight from the decimal digits, with no binary64 step in between, so the
  // 15-digit limit of the dtBCD text does not apply here.
  static std::string Text(const TBcd& d) { return BcdToStr(d, FormatSettings()); }
};

// The fraction status comes first; the whole part is then range-checked (a
// dtFMTBCD whole part too large for 64 bits is out of every range).
template <class TSource, class D>
TConvertStatus DecimalToInteger(TConvertInfo& info) {
  // TStorage must match what the source column really holds, because it alone decides how the
  // source is read.
  const auto value = Read<typename TSource::TStorage>(info);
  const TConvertStatus first = TSource::HasFraction(value) ? csFractionTruncated : csSuccess;
  const __int128 whole = TSource::WholePart(value);
  // Without IgnoreConvertErrors a fraction ends the conversion before FitWhole runs, so the
  // destination is left untouched.
  if (first != csSuccess && !info.IgnoreConvertErrors) return first;
  const TConvertStatus range = TI::FitWhole<D>(whole, info.Dest, info.IgnoreConvertErrors);
  // The fraction status hides the range status. With errors ignored, 300.5 to an 8-bit destination
  // reports csFractionTruncated although 300 is out of range as well; the range result shows only
  // for values without a fraction.
  return first != csSuccess ? first : range;
}

// Rounding to the destination type is not reported: the status is csSuccess even when digits are
// lost.
template <class TSource, class D>
TConvertStatus DecimalToReal(TConvertInfo& info) {
  const long double value = TSource::Real(Read<typename TSource::TStorage>(info));
  // TExtended80 is an empty tag with no conversion from long double, so the choice must be made at
  // compile time; with a plain if, the cast to D below would not compile for it.
  if constexpr (std::is_same_v<D, TExtended80>)
    TFloatConverters::WriteExtended(info.Dest, value);
  else
    Write<D>(info, static_cast<D>(value));
  return csSuccess;
}

// Any non-zero whole part is true, however large.
template <class TSource>
TConvertStatus DecimalToBool(TConvertInfo& info) {
  const auto value = Read<typename TSource::TStorage>(info);
  const TConvertStatus status = TSource::HasFraction(value) ? csFractionTruncated : csSuccess;
  // The fraction itself never makes the result true. With errors ignored, 0.5 has whole part 0 and
  // is stored as 0 along with csFractionTruncated; without that flag nothing is written. True is
  // stored as -1, all bits set.
  if (status == csSuccess || info.IgnoreConvertErrors)
    Write<int16_t>(info, TSource::WholePart(value) != 0 ? -1 : 0);
  return status;
}

template <class TSource>
TConvertStatus DecimalToText(TConvertInfo& info, TI::TTextDestination kind) {
  // The source only supplies the text; the destination kind and its length are handled by
  // PutNumberText, whose status is passed on unchanged.
  return TFloatConverters::PutNumberText(info, kind,
                                         TSource::Text(Read<typename TSource::TStorage>(info)));
}

// The bytes as stored: 8 for dtBCD, the whole 34-byte TBcd for dtFMTBCD.
template <class TSource>
TConvertStatus DecimalToBytes(TConvertInfo& info, TI::TBytesDestination kind) {
  // A local copy gives the bytes an address for the call, and its type fixes their number. They
  // keep the machine's in-memory layout.
  const auto value = Read<typename TSource::TStorage>(info);
  return TI::PutRawBytes(info, kind, &value, sizeof value);
}

// A VT_R8 variant of the nearest binary64 value.
template <class TSource>
TConvertStatus DecimalToVariant(TConvertInfo& info) {
  const long double value = TSource::Real(Read<typename TSource::TStorage>(info));
  return TI::PutVariant(info, Variant(static_cast<double>(value)));
}

TConvertStatus FitBCDSource(TConvertInfo& info) {
  // The source is already scaled by 10000, so no conversion is needed before it is fitted to the
  // destination's length and scale.
  return TI::FitBCDToScale(Read<int64_t>(info), info.Dest, info.DestLen, info.DestScale,
                           info.IgnoreConvertErrors);
}

TConvertStatus FitFMTBCDSource(TConvertInfo& info) {
  return TI::FitFMTBCD(Read<TBcd>(info), info.Dest, info.DestLen, info.DestScale,
                       info.IgnoreConvertErrors);
}

// V / 10000 exactly: the digits of V with the point four places to the left
// (1.5000 for 15000, 0.0005 for 5).
TConvertStatus BCDSourceToFMTBCD(TConvertInfo& info) {
  const int64_t v = Read<int64_t>(info);
  // The sign is removed in unsigned arithmetic because negating the lowest int64 value would
  // overflow. Here it correctly gives 9223372036854775808.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = UIntToStr(magnitude);
  // Five digits guarantee one before the point and four after it: 5 becomes 00005 and is then
  // split into 0 and 0005. Without the padding the substr calls below would run past the start of
  // short numbers.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  // The same settings build the text and parse it below, so the decimal separator agrees whatever
  // the locale.
  const TFormatSettings& settings = FormatSettings();
  std::string text = v < 0 ? "-" : "";
  text += digits.substr(0, digits.size() - 4);
  text += settings.DecimalSeparator;
  text += digits.substr(digits.size() - 4);
  return TI::FitFMTBCD(StrToBcd(text, settings), info.Dest, info.DestLen, info.DestScale,
                       info.IgnoreConvertErrors);
}

// D x 10000 as the dtBCD storage. Places beyond the fourth are cut (with
// csFractionTruncated); a product beyond 64 bits is csValueOutOfRange with
// the BCD limit as substitute.
TConvertStatus FMTBCDSourceToBCD(TConvertInfo& info) {
  const bool ignore = info.IgnoreConvertErrors;
  TBcd d = Read<TBcd>(info);
  TConvertStatus status = csSuccess;
  // Exactly four places still fit the dtBCD storage, so only a fifth used place counts as
  // truncation.
  if (BcdUsedScale(d) > 4) {
    status = csFractionTruncated;
    if (!ignore) return status;
    // RescaleBcd reads one record and writes another, so the original is copied before d is
    // overwritten.
    const TBcd source = d;
    // The new precision is the count of whole digits plus four. With precision 10 and 6 places it
    // is 10 - 6 + 4 = 8. The mask takes the number of places out of a field that also carries the
    // sign.
    RescaleBcd(source, d, source.Precision - (source.SignSpecialPlaces & kBcdPlacesMask) + 4, 4);
  }
  // The digit count is only a first filter that spares the multiplication. 999999999999999 passes
  // it, but its product 9999999999999990000 exceeds int64, and the parse rejects it. A fitting
  // value such as 12.3456 leaves 123456 in v.
  int64_t v = 0;
  // 15 whole digits at most: the BCD limit has 15 and 10^15 x 10000 still fits.
  const bool fits = BcdPrecision(d) <= 15 &&
                    TryStrToInt64(BcdToStr(BcdMultiply(d, Int64ToBcd(10000)), FormatSettings()), v);
  if (!fits) {
    // An earlier csFractionTruncated is kept, so a value that is both too precise and too large
    // reports the truncation.
    if (status == csSuccess) status = csValueOutOfRange;
    if (!ignore) return status;
    v = IsBcdNegative(d) ? -kBcdLimit * 10000 : kBcdLimit * 10000;
  }
  // The substitute limit goes through the same fitting as a normal value, because the
  // destination's own length and scale may be narrower still.
  const TConvertStatus fit = TI::FitBCDToScale(v, info.Dest, info.DestLen, info.DestScale, ignore);
  return status != csSuccess ? status : fit;
}

}  // namespace

// dtBCD
TConvertStatus TBcdConverters::BCDToInt8(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, int8_t>(info);
}
TConvertStatus TBcdConverters::BCDToUInt8(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, uint8_t>(info);
}
TConvertStatus TBcdConverters::BCDToInt16(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, int16_t>(info);
}
TConvertStatus TBcdConverters::BCDToUInt16(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, uint16_t>(info);
}
TConvertStatus TBcdConverters::BCDToInt32(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, int32_t>(info);
}
TConvertStatus TBcdConverters::BCDToUInt32(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, uint32_t>(info);
}
// Every dtBCD whole part fits int64, so here only a fraction can make the conversion report a
// problem.
TConvertStatus TBcdConverters::BCDToInt64(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, int64_t>(info);
}
// No dtBCD value is too large for uint64; only negative whole parts fall outside. -0.5 has whole
// part 0 and so counts as a fraction case, not a range case.
TConvertStatus TBcdConverters::BCDToUInt64(TConvertInfo& info) {
  return DecimalToInteger<TBcdSource, uint64_t>(info);
}
// A float has 24 significant bits, so 16777217 arrives as 16777216, still with csSuccess.
TConvertStatus TBcdConverters::BCDToSingle(TConvertInfo& info) {
  return DecimalToReal<TBcdSource, float>(info);
}
TConvertStatus TBcdConverters::BCDToFloat(TConvertInfo& info) {
  return DecimalToReal<TBcdSource, double>(info);
}
TConvertStatus TBcdConverters::BCDToExtended(TConvertInfo& info) {
  return DecimalToReal<TBcdSource, TExtended80>(info);
}
TConvertStatus TBcdConverters::BCDToBCD(TConvertInfo& info) { return FitBCDSource(info); }
TConvertStatus TBcdConverters::BCDToFMTBCD(TConvertInfo& info) { return BCDSourceToFMTBCD(info); }
TConvertStatus TBcdConverters::BCDToBool(TConvertInfo& info) {
  return DecimalToBool<TBcdSource>(info);
}
TConvertStatus TBcdConverters::BCDToAStr(TConvertInfo& info) {
  return DecimalToText<TBcdSource>(info, TI::tdAStr);
}
TConvertStatus TBcdConverters::BCDToWStr(TConvertInfo& info) {
  return DecimalToText<TBcdSource>(info, TI::tdWStr);
}
TConvertStatus TBcdConverters::BCDToExtAStr(TConvertInfo& info) {
  return DecimalToText<TBcdSource>(info, TI::tdExtAStr);
}
TConvertStatus TBcdConverters::BCDToExtWStr(TConvertInfo& info) {
  return DecimalToText<TBcdSource>(info, TI::tdExtWStr);
}
// The destination receives the scaled integer and not readable digits: 1.5 is stored as the 8
// bytes of 15000.
TConvertStatus TBcdConverters::BCDToBytes(TConvertInfo& info) {
  return DecimalToBytes<TBcdSource>(info, TI::bdBytes);
}
TConvertStatus TBcdConverters::BCDToVarBytes(TConvertInfo& info) {
  return DecimalToBytes<TBcdSource>(info, TI::bdVarBytes);
}
TConvertStatus TBcdConverters::BCDToExtVarBytes(TConvertInfo& info) {
  return DecimalToBytes<TBcdSource>(info, TI::bdExtVarBytes);
}
TConvertStatus TBcdConverters::BCDToVariant(TConvertInfo& info) {
  return DecimalToVariant<TBcdSource>(info);
}
TConvertStatus TBcdConverters::BCDToBlob(TConvertInfo& info) {
  return DecimalToBytes<TBcdSource>(info, TI::bdBlob);
}
// dtFMTBCD
TConvertStatus TBcdConverters::FMTBCDToInt8(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, int8_t>(info);
}
TConvertStatus TBcdConverters::FMTBCDToUInt8(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, uint8_t>(info);
}
TConvertStatus TBcdConverters::FMTBCDToInt16(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, int16_t>(info);
}
TConvertStatus TBcdConverters::FMTBCDToUInt16(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, uint16_t>(info);
}
TConvertStatus TBcdConverters::FMTBCDToInt32(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, int32_t>(info);
}
TConvertStatus TBcdConverters::FMTBCDToUInt32(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, uint32_t>(info);
}
// A whole part from 9223372036854775808 up is still read exactly by the unsigned parse, and is
// then refused by the int64 range check.
TConvertStatus TBcdConverters::FMTBCDToInt64(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, int64_t>(info);
}
// The full uint64 range is reachable, up to 18446744073709551615, thanks to the second parse in
// WholePart.
TConvertStatus TBcdConverters::FMTBCDToUInt64(TConvertInfo& info) {
  return DecimalToInteger<TFMTBcdSource, uint64_t>(info);
}
TConvertStatus TBcdConverters::FMTBCDToSingle(TConvertInfo& info) {
  return DecimalToReal<TFMTBcdSource, float>(info);
}
TConvertStatus TBcdConverters::FMTBCDToFloat(TConvertInfo& info) {
  return DecimalToReal<TFMTBcdSource, double>(info);
}
TConvertStatus TBcdConverters::FMTBCDToExtended(TConvertInfo& info) {
  return DecimalToReal<TFMTBcdSource, TExtended80>(info);
}
TConvertStatus TBcdConverters::FMTBCDToBCD(TConvertInfo& info) { return FMTBCDSourceToBCD(info); }
TConvertStatus TBcdConverters::FMTBCDToFMTBCD(TConvertInfo& info) { return FitFMTBCDSource(info); }
TConvertStatus TBcdConverters::FMTBCDToBool(TConvertInfo& info) {
  return DecimalToBool<TFMTBcdSource>(info);
}
TConvertStatus TBcdConverters::FMTBCDToAStr(TConvertInfo& info) {
  return DecimalToText<TFMTBcdSource>(info, TI::tdAStr);
}
TConvertStatus TBcdConverters::FMTBCDToWStr(TConvertInfo& info) {
  return DecimalToText<TFMTBcdSource>(info, TI::tdWStr);
}
TConvertStatus TBcdConverters::FMTBCDToExtAStr(TConvertInfo& info) {
  return DecimalToText<TFMTBcdSource>(info, TI::tdExtAStr);
}
TConvertStatus TBcdConverters::FMTBCDToExtWStr(TConvertInfo& info) {
  return DecimalToText<TFMTBcdSource>(info, TI::tdExtWStr);
}
TConvertStatus TBcdConverters::FMTBCDToBytes(TConvertInfo& info) {
  return DecimalToBytes<TFMTBcdSource>(info, TI::bdBytes);
}
TConvertStatus TBcdConverters::FMTBCDToVarBytes(TConvertInfo& info) {
  return DecimalToBytes<TFMTBcdSource>(info, TI::bdVarBytes);
}
TConvertStatus TBcdConverters::FMTBCDToExtVarBytes(TConvertInfo& info) {
  return DecimalToBytes<TFMTBcdSource>(info, TI::bdExtVarBytes);
}
// The variant holds a double, so digits of a long decimal beyond binary64 precision are lost here,
// while the text conversions above keep to the decimal form.
TConvertStatus TBcdConverters::FMTBCDToVariant(TConvertInfo& info) {
  return DecimalToVariant<TFMTBcdSource>(info);
}
TConvertStatus TBcdConverters::FMTBCDToBlob(TConvertInfo& info) {
  return DecimalToBytes<TFMTBcdSource>(info, TI::bdBlob);
}

}  // namespace vex
