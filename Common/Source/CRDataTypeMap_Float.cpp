// The floating-point converters and the float text rule.
#include "CRDataTypeMap_Float.h"

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "CRDataTypeMap_Integer.h"
#include "CRDataTypeMap_Values.h"
#include "FMTBcd.h"
#include "NumText.h"

namespace vex {

// Converts a single, double or 10-byte extended source into integers, reals, decimals, booleans,
// text, bytes and variants. Most public methods are one-line instantiations that pair a source
// type with a template, which reads the source, works out a status and stores the result. Numeric
// work runs on the value widened to long double, while the byte copies and the decimals of double
// and single start from the stored form. Where two steps can fail, the status of the earlier one
// is returned, and IgnoreConvertErrors decides whether a substitute is still stored.
long double TFloatConverters::ReadExtended(const void* source) {
  long double value = 0;
  std::memcpy(&value, source, kExtendedSize);
  return value;
}

// Copies just the 10 value bytes: a long double takes up more memory than that, so copying
// sizeof(long double) would overwrite whatever follows the slot. Because of memcpy, dest needs no
// particular alignment.
void TFloatConverters::WriteExtended(void* dest, long double value) {
  std::memcpy(dest, &value, kExtendedSize);
}

TConvertStatus TFloatConverters::PutNumberText(TConvertInfo& info,
                                               TIntegerConverters::TTextDestination kind,
                                               std::string_view text) {
  // Number texts are ASCII: characters are bytes.
  TConvertStatus own = csSuccess;
  // For the text 123.45 the separator is at index 3: a DestLen of 3 to 5 still holds the whole
  // part and gives csFractionTruncated, a DestLen of 2 gives csValueOverflow. A text without a
  // separator can only overflow.
  if (static_cast<int64_t>(text.size()) > info.DestLen) {
    const size_t separator = text.find(FormatSettings().DecimalSeparator);
    // The whole part is the `separator` characters before it.
    own = separator == std::string_view::npos || info.DestLen < static_cast<int64_t>(separator)
              ? csValueOverflow
              : csFractionTruncated;
  }
  // PutText runs even when the text is already known to be too long, because it decides what gets
  // written; its own status counts only when the length test found nothing.
  const TConvertStatus written = TIntegerConverters::PutText(info, kind, text);
  return own != csSuccess ? own : written;
}

namespace {

using TI = TIntegerConverters;

// Tag of the 10-byte dtExtended source.
struct TExtended80 {};

// Number of bytes the source occupies in the record. The specialization is needed because
// TExtended80 is an empty tag whose sizeof says nothing about the 10 stored bytes.
template <class S>
constexpr int kWidth = sizeof(S);
template <>
constexpr int kWidth<TExtended80> = TFloatConverters::kExtendedSize;

template <class S>
long double ReadReal(const TConvertInfo& info) {
  // The tag carries no value, so an extended source has to go through the 10-byte reader; float
  // and double widen to long double without loss.
  if constexpr (std::is_same_v<S, TExtended80>) {
    return TFloatConverters::ReadExtended(info.Source);
  } else {
    return Read<S>(info);
  }
}

// Callers test the range first, so x is finite here. NaN would count as having a fraction, since
// it compares unequal to itself.
bool HasFraction(long double x) { return x != std::trunc(x); }

// Step one of every integer destination: x truncated toward zero into a
// signed 64-bit integer, csFractionTruncated when a fraction is lost, or
// csValueOutOfRange (t = 0) outside -2^63 .. 2^63 - 1 or for NaN.
TConvertStatus TruncToInt64(long double x, int64_t& t) {
  // Both limits fit the 64-bit significand of the x87 format and are compared exactly. NaN fails
  // both comparisons and so ends in the range status. A value of -0.5 passes and becomes 0 with
  // csFractionTruncated.
  if (x >= -9223372036854775808.0L && x <= 9223372036854775807.0L) {
    t = static_cast<int64_t>(x);
    return HasFraction(x) ? csFractionTruncated : csSuccess;
  }
  t = 0;
  return csValueOutOfRange;
}

// The fraction status comes first, then the destination's range.
template <class S, class D>
TConvertStatus RealToNarrow(TConvertInfo& info) {
  // Example for int8_t: 300.5 yields t = 300 and csFractionTruncated. Without IgnoreConvertErrors
  // it stops there; with it, 300 still goes through FitWhole, but csFractionTruncated is returned
  // although 300 does not fit either.
  int64_t t;
  const TConvertStatus first = TruncToInt64(ReadReal<S>(info), t);
  if (first != csSuccess && !info.IgnoreConvertErrors) return first;
  const TConvertStatus range = TI::FitWhole<D>(t, info.Dest, info.IgnoreConvertErrors);
  return first != csSuccess ? first : range;
}

template <class S>
TConvertStatus RealToInt64(TConvertInfo& info) {
  int64_t t;
  const TConvertStatus status = TruncToInt64(ReadReal<S>(info), t);
  // Without the flag, 2.7 leaves the destination untouched. With it, 2 is stored and
  // csFractionTruncated still returned; an out-of-range source stores the 0 that TruncToInt64 left
  // in t.
  if (status == csSuccess || info.IgnoreConvertErrors) Write<int64_t>(info, t);
  return status;
}

template <class S>
TConvertStatus RealToUInt64(TConvertInfo& info) {
  const long double x = ReadReal<S>(info);
  uint64_t t = 0;
  TConvertStatus status = csValueOutOfRange;
  // Values above 2^63 - 1 do not fit the signed step, hence the separate test; 2^64 - 1 is exact
  // in x87 format. A negative x, even -0.5, is out of range here and leaves t = 0, whereas the
  // signed step reports -0.5 as a lost fraction.
  if (x >= 0 && x <= 18446744073709551615.0L) {
    t = static_cast<uint64_t>(x);
    status = HasFraction(x) ? csFractionTruncated : csSuccess;
  }
  if (status == csSuccess || info.IgnoreConvertErrors) Write<uint64_t>(info, t);
  return status;
}

// Beyond +-3.4e38 (or NaN): csValueOutOfRange, substitute the limit as binary32.
template <class S>
TConvertStatus RealToSingle(TConvertInfo& info) {
  constexpr long double kLimit = 3.4e38L;
  const long double x = ReadReal<S>(info);
  // Only the range is checked. Precision lost in the cast is not reported, so the double 0.1
  // succeeds although its binary32 neighbour differs.
  if (x >= -kLimit && x <= kLimit) {
    Write<float>(info, static_cast<float>(x));
    return csSuccess;
  }
  // NaN is not below -kLimit, so its substitute is the positive limit.
  if (info.IgnoreConvertErrors)
    Write<float>(info, static_cast<float>(x < -kLimit ? -kLimit : kLimit));
  return csValueOutOfRange;
}

// Exact widening, or from dtExtended the nearest binary64 without a range check.
template <class S>
TConvertStatus RealToFloat(TConvertInfo& info) {
  Write<double>(info, static_cast<double>(ReadReal<S>(info)));
  return csSuccess;
}

template <class S>
TConvertStatus RealToExtended(TConvertInfo& info) {
  TFloatConverters::WriteExtended(info.Dest, ReadReal<S>(info));
  return csSuccess;
}

// Largest whole amount that survives scaling by 10000 in int64_t: 922337203685477 * 10000 =
// 9223372036854770000, under the maximum of 9223372036854775807, while the next whole number would
// exceed it.
constexpr long double kBcdLimit = 922337203685477.0L;

// NaN is out of the BCD range like a value above it (the shared conversion
// would store 0 for it).
template <class S>
TConvertStatus RealToBCD(TConvertInfo& info) {
  const long double x = ReadReal<S>(info);
  if (std::isnan(x)) {
    if (!info.IgnoreConvertErrors) return csValueOutOfRange;
    // Called only to store the limit at the destination's scale; its status is dropped because it
    // describes the substitute and not the NaN source.
    TI::ExtendedToBCDValue(kBcdLimit, info.Dest, info.DestLen, info.DestScale, true);
    return csValueOutOfRange;
  }
  return TI::ExtendedToBCDValue(x, info.Dest, info.DestLen, info.DestScale,
                                info.IgnoreConvertErrors);
}

// The zero decimal: precision 8, 2 places, positive.
TBcd ZeroDecimal() {
  TBcd zero;
  zero.Precision = 8;
  zero.SignSpecialPlaces = 2;
  return zero;
}

// A double or a single keeps the shortest digits that read back as it (with
// 15 digits 1234567890123456 became ...460); an extended value its 15-digit
// text.
template <class S>
bool TryRealToDecimal(const TConvertInfo& info, TBcd& value) {
  if constexpr (std::is_same_v<S, double>) {
    return TryDoubleToBcd(Read<double>(info), value);
  } else if constexpr (std::is_same_v<S, float>) {
    return TrySingleToBcd(Read<float>(info), value);
  } else {
    return TryStrToBcd(FloatToStr(ReadReal<S>(info)), value, FormatSettings());
  }
}

template <class S>
TConvertStatus RealToFMTBCD(TConvertInfo& info) {
  TConvertStatus first = csSuccess;
  TBcd value;
  if (!TryRealToDecimal<S>(info, value)) {
    first = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return first;
    // The substitute passes through FitFMTBCD like a converted value, since that call does the
    // storing. The status of the fit is hidden by the earlier csValueOutOfRange.
    value = ZeroDecimal();
  }
  const TConvertStatus fit =
      TI::FitFMTBCD(value, info.Dest, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
  return first != csSuccess ? first : fit;
}

template <class S>
TConvertStatus RealToBool(TConvertInfo& info) {
  // True is stored as -1, as in StringToBool. NaN compares unequal to 0 and becomes true; negative
  // zero becomes false.
  Write<int16_t>(info, ReadReal<S>(info) != 0 ? -1 : 0);
  return csSuccess;
}

template <class S>
TConvertStatus RealToText(TConvertInfo& info, TI::TTextDestination kind) {
  // A single is widened before it is formatted, so its text shows the digits of the binary value
  // rather than the shortest ones that TryRealToDecimal keeps.
  return TFloatConverters::PutNumberText(info, kind, FloatToStr(ReadReal<S>(info)));
}

// The bytes as stored: the source is copied first, the record may be the destination.
template <class S>
TConvertStatus RealToBytes(TConvertInfo& info, TI::TBytesDestination kind) {
  uint8_t bytes[kWidth<S>];
  std::memcpy(bytes, info.Source, sizeof bytes);
  return TI::PutRawBytes(info, kind, bytes, kWidth<S>);
}

template <class S>
TConvertStatus RealToVariant(TConvertInfo& info) {
  // The variant holds a double, so an extended source is rounded to binary64 without a status.
  return TI::PutVariant(info, Variant(static_cast<double>(ReadReal<S>(info))));
}

}  // namespace

// Computes the int64 count of ten-thousandths itself instead of calling ExtendedToBCDValue, whose
// test refuses any digit left in places five to eight. Out-of-range input and NaN are replaced by
// a limit before the fraction is taken.
TConvertStatus TFloatConverters::CurrencyToBCD(TConvertInfo& info) {
  long double x = ReadReal<double>(info);
  TConvertStatus status = csSuccess;
  if (std::isnan(x) || x < -kBcdLimit || x > kBcdLimit) {
    status = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return status;
    x = x < -kBcdLimit ? -kBcdLimit : kBcdLimit;
  }
  // Rounding at eight places before cutting to four removes binary noise: 0.1, held as about
  // 0.1000000000000000055, becomes exactly 10000000.
  const long double f = RoundHalfEven(Frac(x) * 10000 * 10000);
  // 0.123405 gives f = 12340500 and 1234.05, whose remainder 0.05 is accepted without a status.
  // 0.12345 gives 1234.5, and 0.5 counts as truncated. fabs applies the same limit to negative
  // amounts.
  if (std::fabs(Frac(f / 10000)) > 0.09L) {
    if (status == csSuccess) status = csFractionTruncated;
    if (!info.IgnoreConvertErrors) return status;
  }
  // A fraction rounded up to a full unit carries over: 1.999999999 gives f = 100000000, so the sum
  // is 10000 + 10000 = 20000, which stands for 2.0000.
  const int64_t storage = Trunc(x) * 10000 + static_cast<int64_t>(f) / 10000;
  const TConvertStatus fit =
      FitBCDToScale(storage, info.Dest, info.DestLen, info.DestScale, info.IgnoreConvertErrors);
  return status != csSuccess ? status : fit;
}

// dtSingle
TConvertStatus TFloatConverters::SingleToInt8(TConvertInfo& info) {
  return RealToNarrow<float, int8_t>(info);
}
TConvertStatus TFloatConverters::SingleToUInt8(TConvertInfo& info) {
  return RealToNarrow<float, uint8_t>(info);
}
TConvertStatus TFloatConverters::SingleToInt16(TConvertInfo& info) {
  return RealToNarrow<float, int16_t>(info);
}
TConvertStatus TFloatConverters::SingleToUInt16(TConvertInfo& info) {
  return RealToNarrow<float, uint16_t>(info);
}
TConvertStatus TFloatConverters::SingleToInt32(TConvertInfo& info) {
  return RealToNarrow<float, int32_t>(info);
}
TConvertStatus TFloatConverters::SingleToUInt32(TConvertInfo& info) {
  return RealToNarrow<float, uint32_t>(info);
}
// Bypasses RealToNarrow because the result of TruncToInt64 already has the destination's type and
// needs no second range test.
TConvertStatus TFloatConverters::SingleToInt64(TConvertInfo& info) {
  return RealToInt64<float>(info);
}
TConvertStatus TFloatConverters::SingleToUInt64(TConvertInfo& info) {
  return RealToUInt64<float>(info);
}
TConvertStatus TFloatConverters::SingleToFloat(TConvertInfo& info) {
  return RealToFloat<float>(info);
}
TConvertStatus TFloatConverters::SingleToExtended(TConvertInfo& info) {
  return RealToExtended<float>(info);
}
// Binary error of a single can show within eight places: 1234.1 is held as 1234.0999755859375, so
// the fraction scales to 9997559 and the result is csFractionTruncated.
TConvertStatus TFloatConverters::SingleToBCD(TConvertInfo& info) { return RealToBCD<float>(info); }
TConvertStatus TFloatConverters::SingleToFMTBCD(TConvertInfo& info) {
  return RealToFMTBCD<float>(info);
}
TConvertStatus TFloatConverters::SingleToBool(TConvertInfo& info) {
  return RealToBool<float>(info);
}
TConvertStatus TFloatConverters::SingleToAStr(TConvertInfo& info) {
  return RealToText<float>(info, TI::tdAStr);
}
TConvertStatus TFloatConverters::SingleToWStr(TConvertInfo& info) {
  return RealToText<float>(info, TI::tdWStr);
}
TConvertStatus TFloatConverters::SingleToExtAStr(TConvertInfo& info) {
  return RealToText<float>(info, TI::tdExtAStr);
}
TConvertStatus TFloatConverters::SingleToExtWStr(TConvertInfo& info) {
  return RealToText<float>(info, TI::tdExtWStr);
}
TConvertStatus TFloatConverters::SingleToBytes(TConvertInfo& info) {
  return RealToBytes<float>(info, TI::bdBytes);
}
TConvertStatus TFloatConverters::SingleToVarBytes(TConvertInfo& info) {
  return RealToBytes<float>(info, TI::bdVarBytes);
}
TConvertStatus TFloatConverters::SingleToExtVarBytes(TConvertInfo& info) {
  return RealToBytes<float>(info, TI::bdExtVarBytes);
}
TConvertStatus TFloatConverters::SingleToVariant(TConvertInfo& info) {
  return RealToVariant<float>(info);
}
TConvertStatus TFloatConverters::SingleToBlob(TConvertInfo& info) {
  return RealToBytes<float>(info, TI::bdBlob);
}
// dtFloat
TConvertStatus TFloatConverters::FloatToInt8(TConvertInfo& info) {
  return RealToNarrow<double, int8_t>(info);
}
TConvertStatus TFloatConverters::FloatToUInt8(TConvertInfo& info) {
  return RealToNarrow<double, uint8_t>(info);
}
TConvertStatus TFloatConverters::FloatToInt16(TConvertInfo& info) {
  return RealToNarrow<double, int16_t>(info);
}
TConvertStatus TFloatConverters::FloatToUInt16(TConvertInfo& info) {
  return RealToNarrow<double, uint16_t>(info);
}
TConvertStatus TFloatConverters::FloatToInt32(TConvertInfo& info) {
  return RealToNarrow<double, int32_t>(info);
}
TConvertStatus TFloatConverters::FloatToUInt32(TConvertInfo& info) {
  return RealToNarrow<double, uint32_t>(info);
}
TConvertStatus TFloatConverters::FloatToInt64(TConvertInfo& info) {
  return RealToInt64<double>(info);
}
TConvertStatus TFloatConverters::FloatToUInt64(TConvertInfo& info) {
  return RealToUInt64<double>(info);
}
TConvertStatus TFloatConverters::FloatToSingle(TConvertInfo& info) {
  return RealToSingle<double>(info);
}
TConvertStatus TFloatConverters::FloatToExtended(TConvertInfo& info) {
  return RealToExtended<double>(info);
}
// Also serves dtCurrency sources unless CurrencyToBCD is chosen. It is the stricter of the two:
// 0.123405 is csFractionTruncated here but accepted there.
TConvertStatus TFloatConverters::FloatToBCD(TConvertInfo& info) { return RealToBCD<double>(info); }
TConvertStatus TFloatConverters::FloatToFMTBCD(TConvertInfo& info) {
  return RealToFMTBCD<double>(info);
}
TConvertStatus TFloatConverters::FloatToBool(TConvertInfo& info) {
  return RealToBool<double>(info);
}
TConvertStatus TFloatConverters::FloatToAStr(TConvertInfo& info) {
  return RealToText<double>(info, TI::tdAStr);
}
TConvertStatus TFloatConverters::FloatToWStr(TConvertInfo& info) {
  return RealToText<double>(info, TI::tdWStr);
}
TConvertStatus TFloatConverters::FloatToExtAStr(TConvertInfo& info) {
  return RealToText<double>(info, TI::tdExtAStr);
}
TConvertStatus TFloatConverters::FloatToExtWStr(TConvertInfo& info) {
  return RealToText<double>(info, TI::tdExtWStr);
}
TConvertStatus TFloatConverters::FloatToBytes(TConvertInfo& info) {
  return RealToBytes<double>(info, TI::bdBytes);
}
TConvertStatus TFloatConverters::FloatToVarBytes(TConvertInfo& info) {
  return RealToBytes<double>(info, TI::bdVarBytes);
}
TConvertStatus TFloatConverters::FloatToExtVarBytes(TConvertInfo& info) {
  return RealToBytes<double>(info, TI::bdExtVarBytes);
}
TConvertStatus TFloatConverters::FloatToVariant(TConvertInfo& info) {
  return RealToVariant<double>(info);
}
TConvertStatus TFloatConverters::FloatToBlob(TConvertInfo& info) {
  return RealToBytes<double>(info, TI::bdBlob);
}
// dtExtended
TConvertStatus TFloatConverters::ExtendedToInt8(TConvertInfo& info) {
  return RealToNarrow<TExtended80, int8_t>(info);
}
TConvertStatus TFloatConverters::ExtendedToUInt8(TConvertInfo& info) {
  return RealToNarrow<TExtended80, uint8_t>(info);
}
TConvertStatus TFloatConverters::ExtendedToInt16(TConvertInfo& info) {
  return RealToNarrow<TExtended80, int16_t>(info);
}
TConvertStatus TFloatConverters::ExtendedToUInt16(TConvertInfo& info) {
  return RealToNarrow<TExtended80, uint16_t>(info);
}
TConvertStatus TFloatConverters::ExtendedToInt32(TConvertInfo& info) {
  return RealToNarrow<TExtended80, int32_t>(info);
}
TConvertStatus TFloatConverters::ExtendedToUInt32(TConvertInfo& info) {
  return RealToNarrow<TExtended80, uint32_t>(info);
}
TConvertStatus TFloatConverters::ExtendedToInt64(TConvertInfo& info) {
  return RealToInt64<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToUInt64(TConvertInfo& info) {
  return RealToUInt64<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToSingle(TConvertInfo& info) {
  return RealToSingle<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToFloat(TConvertInfo& info) {
  return RealToFloat<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToBCD(TConvertInfo& info) {
  return RealToBCD<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToFMTBCD(TConvertInfo& info) {
  return RealToFMTBCD<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToBool(TConvertInfo& info) {
  return RealToBool<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToAStr(TConvertInfo& info) {
  return RealToText<TExtended80>(info, TI::tdAStr);
}
TConvertStatus TFloatConverters::ExtendedToWStr(TConvertInfo& info) {
  return RealToText<TExtended80>(info, TI::tdWStr);
}
TConvertStatus TFloatConverters::ExtendedToExtAStr(TConvertInfo& info) {
  return RealToText<TExtended80>(info, TI::tdExtAStr);
}
TConvertStatus TFloatConverters::ExtendedToExtWStr(TConvertInfo& info) {
  return RealToText<TExtended80>(info, TI::tdExtWStr);
}
// Yields 10 bytes, against 4 for a single and 8 for a double, so the destination length has to
// allow for the source type.
TConvertStatus TFloatConverters::ExtendedToBytes(TConvertInfo& info) {
  return RealToBytes<TExtended80>(info, TI::bdBytes);
}
TConvertStatus TFloatConverters::ExtendedToVarBytes(TConvertInfo& info) {
  return RealToBytes<TExtended80>(info, TI::bdVarBytes);
}
TConvertStatus TFloatConverters::ExtendedToExtVarBytes(TConvertInfo& info) {
  return RealToBytes<TExtended80>(info, TI::bdExtVarBytes);
}
TConvertStatus TFloatConverters::ExtendedToVariant(TConvertInfo& info) {
  return RealToVariant<TExtended80>(info);
}
TConvertStatus TFloatConverters::ExtendedToBlob(TConvertInfo& info) {
  return RealToBytes<TExtended80>(info, TI::bdBlob);
}

}  // namespace vex
