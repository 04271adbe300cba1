/*
 * Converts packed decimal records to and from text, integers, binary floats and currency, and does
 * exact arithmetic on them. Values are unpacked into a digit string with a sign and a count of
 * fraction places, worked on there, and packed again by ToBcd, which raises an overflow error when
 * the digits do not fit. Nothing is rounded to make it fit: only zeros are dropped. The text,
 * magnitude and rounding helpers rely on the digit string being at least as long as its places, so
 * code that builds one pads it with zeros on the left.
 */
#include "FMTBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "Exceptions.h"

namespace vex {
namespace {

// A decimal held as its digit text: value = ±Digits × 10^-Places. Digits has
// no leading zeros beyond those of the fraction ("5" with 1 place is 0.5).
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  int Places = 0;
};

[[noreturn]] void RaiseOverflow() { throw EConvertError("BCD overflow"); }

bool IsAllZero(const std::string& digits) {
  return digits.find_first_not_of('0') == std::string::npos;
}

// Drops leading zeros of the integer part and, while the record limits are
// exceeded, trailing zeros of the fraction. False when it still does not fit.
bool Fit(TDecimal& d) {
  // Digits in front of the decimal point; the rest belong to the fraction, whose leading zeros
  // carry the scale and must stay. "00120" with 2 places has three, loses two zeros and becomes
  // "120", that is 1.20.
  size_t integerDigits =
      d.Digits.size() > static_cast<size_t>(d.Places) ? d.Digits.size() - d.Places : 0;
  size_t lead = 0;
  while (lead < integerDigits && d.Digits[lead] == '0') ++lead;
  d.Digits.erase(0, lead);
  // Only zeros go, so the value is unchanged; a nonzero last digit ends the loop and an oversized
  // number is then refused. Within the limits trailing zeros stay, which keeps the scale of 1.20.
  while ((d.Digits.size() > MaxFMTBcdFractionSize || d.Places > kBcdPlacesMask) && d.Places > 0 &&
         !d.Digits.empty() && d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Places;
  }
  if (d.Digits.empty()) d.Digits.assign(1, '0');
  // Restores the minimum length: "5" with 3 places becomes "005".
  if (static_cast<int>(d.Digits.size()) < d.Places)
    d.Digits.insert(0, d.Places - d.Digits.size(), '0');
  // Zero carries no sign, so a negative zero is not packed.
  if (IsAllZero(d.Digits)) d.Negative = false;
  return d.Digits.size() <= MaxFMTBcdFractionSize && d.Places <= kBcdPlacesMask;
}

// Takes its argument by value because Fit rewrites it. Precision is the count of stored digits,
// fraction zeros included: 0.05 is stored as "05" with a precision of 2.
TBcd ToBcd(TDecimal d) {
  if (!Fit(d)) RaiseOverflow();
  TBcd result;
  result.Precision = static_cast<uint8_t>(d.Digits.size());
  result.SignSpecialPlaces = static_cast<uint8_t>(d.Places | (d.Negative ? kBcdSignBit : 0));
  for (size_t i = 0; i < d.Digits.size(); ++i)
    SetBcdDigit(result, static_cast<int>(i), d.Digits[i] - '0');
  return result;
}

TDecimal FromBcd(const TBcd& value) {
  TDecimal d;
  // The clamp keeps the digit reads within the record's capacity even when its Precision byte is
  // larger.
  int precision = std::min<int>(value.Precision, MaxFMTBcdFractionSize);
  for (int i = 0; i < precision; ++i) d.Digits += static_cast<char>('0' + BcdDigit(value, i));
  d.Places = value.SignSpecialPlaces & kBcdPlacesMask;
  d.Negative = (value.SignSpecialPlaces & kBcdSignBit) != 0;
  // A record may have more places than digits; without the padding the split into integer and
  // fraction would run below zero.
  if (static_cast<int>(d.Digits.size()) < d.Places)
    d.Digits.insert(0, d.Places - d.Digits.size(), '0');
  if (d.Digits.empty()) d.Digits.assign(1, '0');
  if (IsAllZero(d.Digits)) d.Negative = false;
  return d;
}

// Returns false with overflow unset for text that is no number, and with overflow set for a number
// the record can't hold. Callers choose their error message by that flag.
bool ParseDecimal(std::string_view text, char separator, TDecimal& d, bool& overflow) {
  overflow = false;
  TDecimalText t;
  if (!ScanDecimalText(text, separator, t)) return false;
  d.Negative = t.Negative;
  d.Digits = t.Digits;
  // The exponent shifts the decimal point: "1.5E3" has one fraction digit and exponent 3, giving
  // -2 places, and the zeros appended below turn "15" into "1500".
  long places = static_cast<long>(t.FractionDigits) - t.Exponent;
  // Leading zeros first, so that "0.000…01E+70" is judged by its real digits.
  size_t lead = d.Digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    d.Digits.assign(1, '0');
    d.Places = 0;
    d.Negative = false;
    // A zero keeps its written scale when the record can express it, so "0.00" has 2 places;
    // otherwise it becomes a plain 0.
    if (places > 0 && places <= kBcdPlacesMask) {
      d.Digits = std::string(places, '0');
      d.Places = static_cast<int>(places);
    }
    return true;
  }
  if (places < 0) {
    // Checked before appending, so that a huge exponent does not build a huge string. Leading
    // zeros don't count, as Fit strips them.
    if (d.Digits.size() - lead + static_cast<size_t>(-places) > MaxFMTBcdFractionSize) {
      overflow = true;
      return false;
    }
    d.Digits.append(static_cast<size_t>(-places), '0');
    places = 0;
  }
  // Keeps the narrowing to int in range and limits the zeros Fit may insert for a tiny number.
  if (places > 1000) {
    overflow = true;
    return false;
  }
  d.Places = static_cast<int>(places);
  if (!Fit(d)) {
    overflow = true;
    return false;
  }
  return true;
}

// Writes the shortest plain form: 007.50 gives "7.5" and 3.00 gives "3". An exponent is not used,
// and a zero gets no minus sign.
std::string DecimalText(const TDecimal& d, char separator) {
  std::string integer = d.Digits.substr(0, d.Digits.size() - d.Places);
  std::string fraction = d.Digits.substr(d.Digits.size() - d.Places);
  size_t lead = integer.find_first_not_of('0');
  integer = lead == std::string::npos ? "0" : integer.substr(lead);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = d.Negative && !(integer == "0" && fraction.empty()) ? "-" : "";
  text += integer;
  if (!fraction.empty()) {
    text += separator;
    text += fraction;
  }
  return text;
}

// Both to the same number of places; returns those places.
int Align(TDecimal& a, TDecimal& b) {
  int places = std::max(a.Places, b.Places);
  // Zeros appended to the fraction leave the value alone: 1.5 and 0.25 become "150" and "025" with
  // 2 places, ready for digit-by-digit work.
  a.Digits.append(places - a.Places, '0');
  b.Digits.append(places - b.Places, '0');
  a.Places = b.Places = places;
  return places;
}

std::string StripLeading(const std::string& digits) {
  size_t lead = digits.find_first_not_of('0');
  return lead == std::string::npos ? "0" : digits.substr(lead);
}

// Both operands must have the same number of places. Without leading zeros the longer string is
// the larger number, and for equal lengths text order is numeric order.
int CompareMagnitude(const std::string& a, const std::string& b) {
  std::string x = StripLeading(a), y = StripLeading(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string AddMagnitude(const std::string& a, const std::string& b) {
  std::string result;
  int carry = 0;
  // Works from the last digit and collects the result backwards. A carry left at the end runs the
  // loop once more: 95 + 7 gives 102, one digit longer than either operand.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    result += static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
  std::reverse(result.begin(), result.end());
  return result;
}

// a − b for a ≥ b.
std::string SubtractMagnitude(const std::string& a, const std::string& b) {
  std::string result;
  int borrow = 0;
  // Only the length of a is walked. As a ≥ b, extra digits of b can only be leading zeros, and no
  // borrow is left at the end.
  for (size_t i = 0; i < a.size(); ++i) {
    int s = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = s < 0;
    if (s < 0) s += 10;
    result += static_cast<char>('0' + s);
  }
  std::reverse(result.begin(), result.end());
  return result;
}

TDecimal AddDecimal(TDecimal a, TDecimal b) {
  int places = Align(a, b);
  TDecimal r;
  r.Places = places;
  // Equal signs add the magnitudes; otherwise the smaller is taken from the larger, whose sign
  // wins: 2 + -5 gives -3. Leading zeros and a signed zero may remain in the result until ToBcd
  // cleans them up.
  if (a.Negative == b.Negative) {
    r.Digits = AddMagnitude(a.Digits, b.Digits);
    r.Negative = a.Negative;
  } else if (CompareMagnitude(a.Digits, b.Digits) >= 0) {
    r.Digits = SubtractMagnitude(a.Digits, b.Digits);
    r.Negative = a.Negative;
  } else {
    r.Digits = SubtractMagnitude(b.Digits, a.Digits);
    r.Negative = b.Negative;
  }
  return r;
}

int CompareDecimal(TDecimal a, TDecimal b) {
  // Signs of zeros are ignored, so -0 equals 0. For two negative values the order of the
  // magnitudes is reversed.
  bool aZero = IsAllZero(a.Digits), bZero = IsAllZero(b.Digits);
  bool aNeg = a.Negative && !aZero, bNeg = b.Negative && !bZero;
  if (aNeg != bNeg) return aNeg ? -1 : 1;
  Align(a, b);
  int c = CompareMagnitude(a.Digits, b.Digits);
  return aNeg ? -c : c;
}

// The magnitude counts units of the last place: 5 with 2 places becomes "05", that is 0.05.
TDecimal DecimalOfInt(bool negative, uint64_t magnitude, int places) {
  TDecimal d;
  d.Negative = negative;
  d.Digits = std::to_string(magnitude);
  d.Places = places;
  if (static_cast<int>(d.Digits.size()) < places) d.Digits.insert(0, places - d.Digits.size(), '0');
  return d;
}

// The integer part of |d| and whether digits were cut, as a 128-bit magnitude
// (saturating above 2^64).
unsigned __int128 IntegerMagnitude(const TDecimal& d, bool& cut, int& firstCut, bool& restCut) {
  std::string integer = d.Digits.substr(0, d.Digits.size() - d.Places);
  std::string fraction = d.Digits.substr(d.Digits.size() - d.Places);
  cut = !IsAllZero(fraction);
  // The first dropped digit and whether anything nonzero follows are enough to round: 2.501 gives
  // 5 and true, 2.5 gives 5 and false.
  firstCut = fraction.empty() ? 0 : fraction[0] - '0';
  restCut = fraction.size() > 1 && !IsAllZero(fraction.substr(1));
  unsigned __int128 m = 0;
  for (char c : integer) {
    m = m * 10 + (c - '0');
    // Stops before the 128-bit value can overflow. The magnitude is then no longer exact, but it
    // is beyond the 64-bit limits the caller checks.
    if (m > (static_cast<unsigned __int128>(1) << 65)) break;
  }
  return m;
}

}  // namespace

// Two digits share a byte, the even index in the high half: 0x12 holds 1 and then 2.
int BcdDigit(const TBcd& value, int index) {
  uint8_t byte = value.Fraction[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// Replaces one half of the byte and keeps the neighbouring digit. The digit must be 0..9.
void SetBcdDigit(TBcd& value, int index, int digit) {
  uint8_t& byte = value.Fraction[index / 2];
  if (index % 2 == 0)
    byte = static_cast<uint8_t>((byte & 0x0F) | (digit << 4));
  else
    byte = static_cast<uint8_t>((byte & 0xF0) | digit);
}

bool IsBcdNegative(const TBcd& value) {
  return (value.SignSpecialPlaces & kBcdSignBit) != 0 && !IsBcdZero(value);
}

bool IsBcdZero(const TBcd& value) { return IsAllZero(FromBcd(value).Digits); }

bool TryStrToBcd(std::string_view text, TBcd& value, const TFormatSettings& settings) {
  TDecimal d;
  bool overflow;
  if (!ParseDecimal(text, settings.DecimalSeparator, d, overflow)) return false;
  value = ToBcd(d);
  return true;
}

TBcd StrToBcd(std::string_view text, const TFormatSettings& settings) {
  TDecimal d;
  bool overflow;
  if (!ParseDecimal(text, settings.DecimalSeparator, d, overflow)) {
    if (overflow) RaiseOverflow();
    throw EConvertError("'" + std::string(text) + "' is not a valid BCD value");
  }
  return ToBcd(d);
}

std::string BcdToStr(const TBcd& value, const TFormatSettings& settings) {
  return DecimalText(FromBcd(value), settings.DecimalSeparator);
}

double BcdToDouble(const TBcd& value) {
  // Uses a point whatever the settings say, because from_chars reads no other separator.
  std::string text = DecimalText(FromBcd(value), '.');
  double result = 0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

namespace {

// The shortest text of a finite binary value that reads back as it, with a
// point (and an exponent where that is shorter), read as a decimal.
template <class T>
bool TryShortestToBcd(T value, TBcd& result) {
  if (!std::isfinite(value)) return false;
  char text[64];
  // The shortest text keeps binary noise out: 0.1 becomes the decimal 0.1, not its long binary
  // expansion.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  TDecimal d;
  bool overflow;
  if (!ParseDecimal(std::string_view(text, size_t(end - text)), '.', d, overflow)) return false;
  result = ToBcd(d);
  return true;
}

template <class T>
TBcd ShortestToBcd(T value) {
  // NaN and infinities raise the conversion error; a finite value with too many digits raises the
  // overflow error.
  if (!std::isfinite(value))
    throw EConvertError("'" + FloatToStr(value) + "' is not a valid BCD value");
  TBcd result;
  if (!TryShortestToBcd(value, result)) RaiseOverflow();
  return result;
}

}  // namespace

TBcd DoubleToBcd(double value) { return ShortestToBcd(value); }

bool TryDoubleToBcd(double value, TBcd& result) { return TryShortestToBcd(value, result); }

// Stays in float on purpose of the digits: 0.1f gives 0.1, while widening it to double first would
// give 0.10000000149011612.
TBcd SingleToBcd(float value) { return ShortestToBcd(value); }

bool TrySingleToBcd(float value, TBcd& result) { return TryShortestToBcd(value, result); }

TBcd Int64ToBcd(int64_t value) {
  // Negated as unsigned, since the lowest int64_t has no positive counterpart in its own type.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return ToBcd(DecimalOfInt(value < 0, magnitude, 0));
}

int64_t BcdToInt64(const TBcd& value, bool truncate) {
  TDecimal d = FromBcd(value);
  bool cut, restCut;
  int firstCut;
  unsigned __int128 m = IntegerMagnitude(d, cut, firstCut, restCut);
  // Rounds half to even on the magnitude: 2.5 gives 2, 3.5 gives 4, 2.501 gives 3 and -2.5 gives
  // -2. This comes before the range check, so 9223372036854775807.5 rounds up to 2^63 and
  // overflows.
  if (!truncate && (firstCut > 5 || (firstCut == 5 && (restCut || (m & 1))))) ++m;
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + 1;
  if (d.Negative) {
    // A magnitude of exactly 2^63 is allowed here, as it is the lowest int64_t, but not on the
    // positive side.
    if (m > limit) RaiseOverflow();
    return static_cast<int64_t>(0 - static_cast<uint64_t>(m));
  }
  if (m >= limit) RaiseOverflow();
  return static_cast<int64_t>(m);
}

bool BcdToCurr(const TBcd& value, Currency& result) {
  TFormatSettings point = FormatSettings();
  point.DecimalSeparator = '.';
  return TryStrToCurr(DecimalText(FromBcd(value), '.'), result, point);
}

bool CurrToBcd(Currency value, TBcd& result, int precision, int decimals) {
  if (decimals < 0 || decimals > 4 || precision < 1 || precision > MaxFMTBcdFractionSize)
    return false;
  int64_t raw = value.Raw();
  uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  // The raw value counts ten-thousandths, and surplus decimals are cut, not rounded: 123456
  // (12.3456) with 2 decimals becomes 1234, that is 12.34.
  for (int i = decimals; i < 4; ++i) magnitude /= 10;
  TDecimal d = DecimalOfInt(raw < 0, magnitude, decimals);
  // Keep the places as asked: Fit would only strip leading integer zeros.
  if (!Fit(d)) return false;
  // Precision counts fraction zeros too: 0.05 with 2 decimals needs 2 digits.
  if (static_cast<int>(d.Digits.size()) > precision) return false;
  result = ToBcd(d);
  return true;
}

int BcdCompare(const TBcd& a, const TBcd& b) { return CompareDecimal(FromBcd(a), FromBcd(b)); }

// Rewrites a value with exactly the given precision and places. It returns false, leaving out
// untouched, when a nonzero digit would be lost: 1.500 goes to 2 places, 1.505 does not.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places) {
  if (precision < 1 || precision > MaxFMTBcdFractionSize || places < 0 || places > precision ||
      places > kBcdPlacesMask)
    return false;
  TDecimal d = FromBcd(in);
  if (d.Places > places) {
    std::string dropped = d.Digits.substr(d.Digits.size() - (d.Places - places));
    if (!IsAllZero(dropped)) return false;
    d.Digits.resize(d.Digits.size() - (d.Places - places));
  } else {
    d.Digits.append(places - d.Places, '0');
  }
  d.Places = places;
  std::string integer = StripLeading(d.Digits.substr(0, d.Digits.size() - places));
  // A zero integer part takes no room, so 0.25 fits precision 2 with 2 places.
  if (integer == "0") integer.clear();
  if (static_cast<int>(integer.size()) > precision - places) return false;
  TBcd result;
  result.Precision = static_cast<uint8_t>(precision);
  result.SignSpecialPlaces =
      static_cast<uint8_t>(places | (d.Negative && !IsAllZero(d.Digits) ? kBcdSignBit : 0));
  std::string digits = d.Digits.substr(d.Digits.size() - places);
  digits.insert(0, integer);
  // Leading zeros fill the record to the full precision: 12.3 with precision 5 and 2 places is
  // stored as 01230.
  digits.insert(0, precision - digits.size(), '0');
  for (int i = 0; i < precision; ++i) SetBcdDigit(result, i, digits[i] - '0');
  out = result;
  return true;
}

// Counts integer digits only, without leading zeros: 123.45 gives 3 and 0.25 gives 0.
int BcdPrecision(const TBcd& value) {
  TDecimal d = FromBcd(value);
  std::string integer = StripLeading(d.Digits.substr(0, d.Digits.size() - d.Places));
  return integer == "0" ? 0 : static_cast<int>(integer.size());
}

// The stored places, trailing zeros included: 1.50 gives 2.
int BcdScale(const TBcd& value) { return value.SignSpecialPlaces & kBcdPlacesMask; }

TBcd BcdAdd(const TBcd& a, const TBcd& b) { return ToBcd(AddDecimal(FromBcd(a), FromBcd(b))); }

TBcd BcdSubtract(const TBcd& a, const TBcd& b) {
  TDecimal negB = FromBcd(b);
  negB.Negative = !negB.Negative;
  return ToBcd(AddDecimal(FromBcd(a), negB));
}

TBcd BcdMultiply(const TBcd& a, const TBcd& b) {
  TDecimal x = FromBcd(a), y = FromBcd(b);
  // Long multiplication: the product of digits i and j belongs to slot i + j + 1, and carries wait
  // until all sums are in. 1.2 × 0.5 multiplies "12" by "05" into "0060", with 1 + 1 places, so
  // 0.60.
  std::vector<int> product(x.Digits.size() + y.Digits.size(), 0);
  for (size_t i = 0; i < x.Digits.size(); ++i)
    for (size_t j = 0; j < y.Digits.size(); ++j)
      product[i + j + 1] += (x.Digits[i] - '0') * (y.Digits[j] - '0');
  for (size_t k = product.size() - 1; k > 0; --k) {
    product[k - 1] += product[k] / 10;
    product[k] %= 10;
  }
  TDecimal r;
  for (int digit : product) r.Digits += static_cast<char>('0' + digit);
  r.Places = x.Places + y.Places;
  r.Negative = x.Negative != y.Negative;
  return ToBcd(r);
}

}  // namespace vex
