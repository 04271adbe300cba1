// NumText: numbers as text and back, the currency type, Booleans as text and
// the rounding helpers. Every routine takes the format settings it reads as an
// argument (a per-call copy), defaulting to the process's settings; none keeps
// state, so all are safe on any thread while the settings are not changed.
//
// Float text in general form is FormatFloatGeneral (Format.h): 15 significant
// digits computed on long double, the x87 80-bit extended type. The parser
// reads back everything that writer writes for finite values; it rejects hex,
// infinities and NaN.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "FormatSettings.h"
#include "SysUtils.h"

namespace vex {

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended type");

// Currency: a fixed-point amount with four decimal places, held as the amount
// times 10000 in a signed 64-bit integer.
class Currency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.FRaw = raw;
    return c;
  }
  // Whole units (raises EConvertError when value × 10000 leaves the int64 range).
  static Currency FromInt64(int64_t value);

  constexpr int64_t Raw() const { return FRaw; }

  friend constexpr bool operator==(Currency a, Currency b) { return a.FRaw == b.FRaw; }
  friend constexpr auto operator<=>(Currency a, Currency b) { return a.FRaw <=> b.FRaw; }

 private:
  int64_t FRaw = 0;
};

// ---- Rounding ----

// Nearest integer, ties to the even neighbour ("banker's" rounding).
long double RoundHalfEven(long double value);
// Banker's rounding to an int64; ERangeError when the result leaves the int64 range.
int64_t Round(long double value);
// Toward zero, as an int64 (ERangeError when out of range).
int64_t Trunc(long double value);
// The fractional part, with the sign of the value.
long double Frac(long double value);
// The integral part (toward zero) as a float.
long double Int(long double value);

// Integer text (StrToInt, IntToStr, ...) is in SysUtils.h.

// ---- Floats ----

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };

// FormatFloatGeneral with 15 digits and the settings' decimal separator.
std::string FloatToStr(long double value, const TFormatSettings& settings = FormatSettings());

// Precision: significant digits (1..18). Digits: for ffGeneral and ffExponent
// the minimum number of exponent digits (0..4); for ffFixed and ffNumber the
// number of decimals (0..18). ffGeneral switches to exponent form as
// "%.<precision>Lg" does; ffExponent always writes "d.ddd…E+ddd" (sign always);
// ffFixed and ffNumber fall back to ffGeneral when the integer part has more
// than Precision digits. The value is rounded to Precision significant digits
// first, then to the decimals (ties away from zero on the decimal digits).
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings = FormatSettings());

// Grammar: [blanks] [sign] (digits [sep digits] | sep digits) [(E|e) [sign] digits] [blanks],
// sep being the settings' decimal separator. Hex, "inf" and "nan" are rejected;
// a value beyond the extended range fails.
bool TryStrToFloat(std::string_view text, long double& value,
                   const TFormatSettings& settings = FormatSettings());
bool TryStrToFloat(std::string_view text, double& value,
                   const TFormatSettings& settings = FormatSettings());
// Raises EConvertError "'<text>' is not a valid floating point value".
long double StrToFloat(std::string_view text, const TFormatSettings& settings = FormatSettings());

// A number text in the grammar of TryStrToFloat taken apart; the value is
// ±Digits × 10^(Exponent − FractionDigits). Exact, for the decimal parsers.
struct TDecimalText {
  bool Negative = false;
  std::string Digits;  // integer digits then fraction digits, as written
  int FractionDigits = 0;
  long Exponent = 0;  // the written exponent (0 without one; clamped near ±100000)
};
bool ScanDecimalText(std::string_view text, char decimalSeparator, TDecimalText& out);

// ---- Currency ----

// Shortest text of the amount: no trailing zeros in the places ("1.5", "-0.0001", "12").
std::string CurrToStr(Currency value, const TFormatSettings& settings = FormatSettings());
// Float grammar above; the amount is rounded half to even to four places.
// Fails when out of the currency range.
bool TryStrToCurr(std::string_view text, Currency& value,
                  const TFormatSettings& settings = FormatSettings());
// Raises EConvertError "'<text>' is not a valid floating point value".
Currency StrToCurr(std::string_view text, const TFormatSettings& settings = FormatSettings());
long double CurrToFloat(Currency value);
// Rounded half to even to four places; false when out of range or not finite.
bool TryFloatToCurr(long double value, Currency& result);
// Raises EConvertError when out of range.
Currency FloatToCurr(long double value);

// ---- Booleans ----

// True for a word of the settings' TrueBoolStrs, false for one of FalseBoolStrs
// (compared without regard to ASCII case, surrounding blanks ignored); otherwise
// a number (float grammar) is true when not 0.
bool TryStrToBool(std::string_view text, bool& value,
                  const TFormatSettings& settings = FormatSettings());
// Raises EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(std::string_view text, const TFormatSettings& settings = FormatSettings());
// With useBoolStrs the first word of the settings' lists, otherwise "-1" / "0".
std::string BoolToStr(bool value, bool useBoolStrs = false,
                      const TFormatSettings& settings = FormatSettings());

}  // namespace vex
