// FMTBcd: the packed-decimal record TBcd and its text, float, currency and
// integer conversions, comparison and exact arithmetic. Stateless.
//
// TBcd (34 bytes)
//   offset size  field
//        0    1  Precision          number of digits, 1..64
//        1    1  SignSpecialPlaces  bit 7 sign (1 = negative), bit 6 special,
//                                   bits 0..5 decimal places
//        2   32  Fraction           packed digits, two per byte: digit i in byte
//                                   i / 2, high nibble for even i, low for odd i
// The value's digits are the first Precision digits; the last Places of them
// are the fraction. Places never exceed Precision in records we build.
//
// Text parsed into a TBcd keeps the digits as written, without leading zeros of
// the integer part: "123.450" has precision 6 and 3 places, "0.5" precision 1
// and 1 place, "0" precision 1. More than 64 digits (or 63 places) after
// dropping trailing fraction zeros is "BCD overflow".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FormatSettings.h"
#include "NumText.h"

namespace vex {

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};

  friend bool operator==(const TBcd&, const TBcd&) = default;
};

static_assert(sizeof(TBcd) == 34);
static_assert(offsetof(TBcd, Fraction) == 2);

constexpr int MaxFMTBcdFractionSize = 64;
constexpr uint8_t kBcdSignBit = 0x80;
constexpr uint8_t kBcdSpecialBit = 0x40;
constexpr uint8_t kBcdPlacesMask = 0x3F;

// Digit i (0-based) of the packed digits, and its setter.
int BcdDigit(const TBcd& value, int index);
void SetBcdDigit(TBcd& value, int index, int digit);
bool IsBcdNegative(const TBcd& value);
bool IsBcdZero(const TBcd& value);

// Text: the float grammar of TryStrToFloat (optional sign, digits, the settings'
// decimal separator, optional exponent) read exactly. StrToBcd raises
// EConvertError "'<text>' is not a valid BCD value" or "BCD overflow".
bool TryStrToBcd(std::string_view text, TBcd& value,
                 const TFormatSettings& settings = FormatSettings());
TBcd StrToBcd(std::string_view text, const TFormatSettings& settings = FormatSettings());
// Shortest text: no leading zeros (but "0." before a fraction), no trailing
// fraction zeros, "-" for a negative non-zero value, the settings' separator.
std::string BcdToStr(const TBcd& value, const TFormatSettings& settings = FormatSettings());

// Binary64 nearest to the decimal.
double BcdToDouble(const TBcd& value);
// The shortest decimal that reads back as the same double (as the record
// set reads a REAL into an FMTBCD field): 18014398509481984.0 is
// 18014398509481984, 0.1 is 0.1, 1.0 / 3 is 0.3333333333333333. Raises
// EConvertError for infinities and NaN, "BCD overflow" where those digits do
// not fit 64 digits and 63 places (1E100, 1E-70).
TBcd DoubleToBcd(double value);
// The same, false where DoubleToBcd raises.
bool TryDoubleToBcd(double value, TBcd& result);
// The shortest decimal that reads back as the same binary32 value (0.1f is
// 0.1, not the 0.10000000149011612 of its double); raises as DoubleToBcd.
TBcd SingleToBcd(float value);
bool TrySingleToBcd(float value, TBcd& result);
TBcd Int64ToBcd(int64_t value);
// Toward zero when truncate, otherwise half to even. Raises EConvertError
// "BCD overflow" outside the int64 range.
int64_t BcdToInt64(const TBcd& value, bool truncate = false);

// Rounded half to even to four places; false when out of the currency range.
bool BcdToCurr(const TBcd& value, Currency& result);
// The amount with `decimals` places (0..4, fraction digits cut toward zero) in
// at most `precision` digits; false when it does not fit.
bool CurrToBcd(Currency value, TBcd& result, int precision = 32, int decimals = 4);

// -1, 0 or 1 by numeric value (places and precision do not matter).
int BcdCompare(const TBcd& a, const TBcd& b);
// The value with exactly `places` places in `precision` digits: extra places
// are cut toward zero. False (and `out` unchanged) when the integer digits do
// not fit or a non-zero digit would be cut.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places);
// Digits of the integer part, without leading zeros (0 for a value below 1).
int BcdPrecision(const TBcd& value);
// Decimal places of the record.
int BcdScale(const TBcd& value);

// Exact arithmetic. A result of more than 64 digits after dropping trailing
// fraction zeros raises EConvertError "BCD overflow".
TBcd BcdAdd(const TBcd& a, const TBcd& b);
TBcd BcdSubtract(const TBcd& a, const TBcd& b);
TBcd BcdMultiply(const TBcd& a, const TBcd& b);

}  // namespace vex
