/*
 * Converts numbers, currency amounts and Booleans to text and back, and rounds floats to integers.
 * Parsing has two stages: ScanDecimalText splits the text into sign, digits and exponent, then
 * DecimalToLongDouble builds a float or TryStrToCurr scales the digits in integer arithmetic, so
 * currency text does not pass through a float. Several Try functions report failure by their
 * result, and their plain counterparts turn it into an exception. Exponent and fixed formats start
 * from SignificantDigits, and fixed ones then round their decimals on the digit text; general form
 * is left to FormatFloatGeneral.
 */
#include "NumText.h"

#include <charconv>
#include <cmath>

#include "Exceptions.h"
#include "Format.h"

namespace vex {
namespace {

// Compares characters directly, so the C locale has no influence and negative char values are
// harmless.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// "[-]digits.digitsE<exp>" for from_chars, which never looks at the C locale.
bool DecimalToLongDouble(const TDecimalText& d, long double& value) {
  std::string canonical;
  if (d.Negative) canonical += '-';
  canonical += d.Digits;
  canonical += 'e';
  // The fraction length is folded into the exponent, so "1.25" becomes "125e-2" and the settings'
  // separator plays no part.
  canonical += std::to_string(d.Exponent - d.FractionDigits);
  long double result = 0;
  auto r = std::from_chars(canonical.data(), canonical.data() + canonical.size(), result);
  if (r.ec != std::errc() || r.ptr != canonical.data() + canonical.size()) return false;
  if (!std::isfinite(result)) return false;
  value = result;
  return true;
}

// Shared by StrToFloat and StrToCurr. Being noreturn, it lets them return a variable that is set
// only on success.
[[noreturn]] void RaiseInvalidFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// The decimal digits of |value| rounded to `precision` significant digits, and the
// decimal exponent of the first one (value = 0.d1d2… × 10^(exponent + 1)).
void SignificantDigits(long double value, int precision, std::string& digits, int& exponent) {
  // Large enough for 18 digits, a point and an exponent such as e-4932; FloatToStrF clamps
  // precision to 1..18 before calling.
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                         std::chars_format::scientific, precision - 1);
  std::string_view text(buffer, r.ptr - buffer);
  size_t e = text.find('e');
  digits.clear();
  for (size_t i = 0; i < e; ++i)
    if (IsDigit(text[i])) digits += text[i];
  int exp = 0;
  // from_chars accepts a leading minus but no plus, so only the plus is skipped. 1234 at precision
  // 3 gives "1.23e+03", hence digits "123" and exponent 3.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp);
  exponent = exp;
}

std::string SpecialText(long double value) {
  // NaN must be tested first, since it compares false with 0 and would come out as "INF".
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

std::string PadExponent(std::string text, int minDigits) {
  size_t e = text.find('E');
  if (e == std::string::npos) return text;
  size_t start = e + 1;
  if (start < text.size() && (text[start] == '-' || text[start] == '+')) ++start;
  size_t have = text.size() - start;
  // Zeros go in after the sign: "1E+20" with minDigits 3 becomes "1E+020".
  if (static_cast<int>(have) < minDigits) text.insert(start, minDigits - have, '0');
  return text;
}

std::string GroupThousands(const std::string& integerDigits, char separator) {
  if (separator == 0) return integerDigits;
  std::string out;
  for (size_t i = 0; i < integerDigits.size(); ++i) {
    out += integerDigits[i];
    size_t left = integerDigits.size() - i - 1;
    // A separator follows a digit when a multiple of three digits remains, so "1234567" breaks
    // after the 1 and after the 4.
    if (left > 0 && left % 3 == 0) out += separator;
  }
  return out;
}

}  // namespace

// Appends to out, so the caller must pass a fresh TDecimalText, and a failed scan may leave it
// partly filled. "-1.50e2" gives Negative, Digits "150", FractionDigits 2 and Exponent 2, that is
// -150.
bool ScanDecimalText(std::string_view text, char separator, TDecimalText& out) {
  text = TrimBlanks(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.Negative = text[i++] == '-';
  while (i < text.size() && IsDigit(text[i])) out.Digits += text[i++];
  if (i < text.size() && text[i] == separator && separator != 0) {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      out.Digits += text[i++];
      ++out.FractionDigits;
    }
  }
  // At least one digit is needed on either side of the separator: "5." and ".5" pass, a lone
  // separator fails.
  if (out.Digits.empty()) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= text.size() || !IsDigit(text[i])) return false;
    long exponent = 0;
    while (i < text.size() && IsDigit(text[i])) {
      // Stops accumulating once the exponent reaches 100000, so it never exceeds 999999 and cannot
      // overflow, while the remaining digits are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    out.Exponent = negativeExponent ? -exponent : exponent;
  }
  return i == text.size();
}

// ---- Currency ----

Currency Currency::FromInt64(int64_t value) {
  int64_t raw;
  // The largest whole amount that fits is 922337203685477; one more overflows once multiplied by
  // 10000.
  if (__builtin_mul_overflow(value, kScale, &raw))
    throw EConvertError(Format("%d is out of the currency range", value));
  return FromRaw(raw);
}

// ---- Rounding ----

long double RoundHalfEven(long double value) {
  // The default rounding mode of the FPU is to nearest, ties to even.
  return std::nearbyint(value);
}

int64_t Round(long double value) {
  long double r = RoundHalfEven(value);
  // Both bounds are exact in long double. The upper one is exclusive because 2^63 itself does not
  // fit, and the negated test also catches NaN.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
    throw ERangeError("Floating point value " + FloatToStr(value) +
                      " does not fit a 64-bit integer");
  return static_cast<int64_t>(r);
}

int64_t Trunc(long double value) {
  long double r = std::trunc(value);
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
    throw ERangeError("Floating point value " + FloatToStr(value) +
                      " does not fit a 64-bit integer");
  return static_cast<int64_t>(r);
}

// Truncation keeps the sign on both parts: -2.75 splits into Int -2 and Frac -0.75.
long double Frac(long double value) { return value - std::trunc(value); }
long double Int(long double value) { return std::trunc(value); }

// ---- Floats ----

std::string FloatToStr(long double value, const TFormatSettings& settings) {
  return FormatFloatGeneral(value, 15, settings.DecimalSeparator);
}

std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings) {
  if (!std::isfinite(value)) return SpecialText(value);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (digits < 0) digits = 0;
  const char sep = settings.DecimalSeparator;
  switch (format) {
    case TFloatFormat::ffGeneral:
      return PadExponent(FormatFloatGeneral(value, precision, sep), digits > 4 ? 4 : digits);
    case TFloatFormat::ffExponent: {
      std::string d;
      int exponent;
      SignificantDigits(value, precision, d, exponent);
      std::string text = value < 0 ? "-" : "";
      text += d[0];
      if (d.size() > 1) text += sep + d.substr(1);
      std::string expDigits = std::to_string(exponent < 0 ? -exponent : exponent);
      int minDigits = digits > 4 ? 4 : digits;
      // For 0.00125 with precision 3 and digits 3, the exponent -3 is padded to "003" and the
      // result is "1.25E-003".
      if (static_cast<int>(expDigits.size()) < minDigits)
        expDigits.insert(0, minDigits - expDigits.size(), '0');
      return text + "E" + (exponent < 0 ? "-" : "+") + expDigits;
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber: {
      if (digits > 18) digits = 18;
      std::string d;
      int exponent;
      SignificantDigits(value, precision, d, exponent);
      // The integer part has exponent + 1 digits. Beyond precision there are not enough digits to
      // fill it, and the substr calls below rely on this check.
      if (value != 0 && exponent >= precision) return FormatFloatGeneral(value, precision, sep);
      std::string integer, fraction;
      if (value == 0) {
        integer = "0";
      } else if (exponent >= 0) {
        integer = d.substr(0, exponent + 1);
        fraction = d.substr(exponent + 1);
      } else {
        integer = "0";
        // The first significant digit sits -exponent places after the point: 0.05 has exponent -2,
        // so one zero goes before its digits.
        fraction = std::string(-exponent - 1, '0') + d;
      }
      if (static_cast<int>(fraction.size()) > digits) {
        // Rounds on the text, carrying leftwards. 9.996 at precision 4 with 2 decimals has
        // fraction "996": the 6 rounds up, "99" turns to "00", the 9 before the point turns to 0,
        // and the inserted 1 gives "10.00".
        bool up = fraction[digits] >= '5';
        fraction.resize(digits);
        for (int i = digits - 1; up && i >= 0; --i) {
          if (fraction[i] == '9') {
            fraction[i] = '0';
          } else {
            ++fraction[i];
            up = false;
          }
        }
        for (int i = static_cast<int>(integer.size()) - 1; up && i >= 0; --i) {
          if (integer[i] == '9') {
            integer[i] = '0';
          } else {
            ++integer[i];
            up = false;
          }
        }
        if (up) integer.insert(0, "1");
      } else {
        fraction.append(digits - fraction.size(), '0');
      }
      // Drops the sign when nothing but zeros is left, so -0.004 with 2 decimals reads "0.00".
      bool allZero = integer.find_first_not_of('0') == std::string::npos &&
                     fraction.find_first_not_of('0') == std::string::npos;
      std::string text = (value < 0 && !allZero) ? "-" : "";
      text += format == TFloatFormat::ffNumber ? GroupThousands(integer, settings.ThousandSeparator)
                                               : integer;
      if (digits > 0) text += sep + fraction;
      return text;
    }
  }
  // Reached only with a format value outside the enumerators.
  return FloatToStr(value, settings);
}

bool TryStrToFloat(std::string_view text, long double& value, const TFormatSettings& settings) {
  TDecimalText d;
  if (!ScanDecimalText(text, settings.DecimalSeparator, d)) return false;
  return DecimalToLongDouble(d, value);
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings) {
  long double wide;
  if (!TryStrToFloat(text, wide, settings)) return false;
  // Refuses values that fit the extended type but exceed the range of double; value is then left
  // untouched.
  if (std::fabs(wide) > std::numeric_limits<double>::max()) return false;
  value = static_cast<double>(wide);
  return true;
}

long double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  long double value;
  if (!TryStrToFloat(text, value, settings)) RaiseInvalidFloat(text);
  return value;
}

// ---- Currency ----

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  int64_t raw = value.Raw();
  // Negates in unsigned arithmetic, because the lowest int64 has no positive counterpart.
  uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string text = raw < 0 ? "-" : "";
  text += std::to_string(magnitude / 10000);
  unsigned places = static_cast<unsigned>(magnitude % 10000);
  if (places != 0) {
    std::string fraction = std::to_string(places);
    // Restores the leading zeros lost by to_string: raw 10500 has places 500, padded to "0500" and
    // trimmed to "05", giving "1.05".
    fraction.insert(0, 4 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += settings.DecimalSeparator;
    text += fraction;
  }
  return text;
}

bool TryStrToCurr(std::string_view text, Currency& value, const TFormatSettings& settings) {
  TDecimalText d;
  if (!ScanDecimalText(text, settings.DecimalSeparator, d)) return false;
  // Exact: the digits scaled to four places, rounded half to even.
  std::string digits = d.Digits;
  size_t first = digits.find_first_not_of('0');
  // Zero returns early; otherwise "0e50" would fail the length test below.
  if (first == std::string::npos) {
    value = Currency::FromRaw(0);
    return true;
  }
  // The power of ten that turns the digits into a raw amount. "1.5" has digits "15" and shift 3,
  // giving 15000.
  long shift = d.Exponent - d.FractionDigits + 4;
  unsigned __int128 magnitude = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + 1;
  // Checking the limit after each digit keeps magnitude at or below 2^63 before the next
  // multiplication, so 128 bits cannot overflow.
  auto accumulate = [&](char c) {
    magnitude = magnitude * 10 + (c - '0');
    return magnitude <= limit;
  };
  if (shift >= 0) {
    // The first counted digit is not zero, so a longer number is certainly out of range; this also
    // bounds the loop that appends zeros.
    if (static_cast<long>(digits.size() - first) + shift > 20) return false;
    for (size_t i = first; i < digits.size(); ++i)
      if (!accumulate(digits[i])) return false;
    for (long i = 0; i < shift; ++i)
      if (!accumulate('0')) return false;
  } else {
    long keep = static_cast<long>(digits.size()) + shift;  // digits left of the rounding point
    if (keep >= 0) {  // below that everything cut starts with a zero: rounds to 0
      std::string cut = digits.substr(keep);
      for (long i = 0; i < keep; ++i)
        if (!accumulate(digits[i])) return false;
      // Half to even on the digits cut away.
      int firstCut = cut[0] - '0';
      bool restNonZero = cut.find_first_not_of('0', 1) != std::string::npos;
      // "1.23455" keeps 12345 and cuts "5": a tie on an odd number, so it becomes 12346. "1.23445"
      // keeps the even 12344.
      bool up = firstCut > 5 || (firstCut == 5 && (restNonZero || (magnitude & 1)));
      if (up) ++magnitude;
    }
  }
  if (d.Negative) {
    // The negative side reaches one step further: a magnitude of exactly 2^63 is accepted here and
    // refused for positive amounts.
    if (magnitude > limit) return false;
    value = Currency::FromRaw(static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude)));
  } else {
    if (magnitude >= limit) return false;
    value = Currency::FromRaw(static_cast<int64_t>(magnitude));
  }
  return true;
}

Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  Currency value;
  if (!TryStrToCurr(text, value, settings)) RaiseInvalidFloat(text);
  return value;
}

// The 64-bit mantissa holds any raw amount exactly, so only the division can round.
long double CurrToFloat(Currency value) { return static_cast<long double>(value.Raw()) / 10000.0L; }

bool TryFloatToCurr(long double value, Currency& result) {
  if (!std::isfinite(value)) return false;
  long double scaled = RoundHalfEven(value * 10000.0L);
  // A huge finite value can become infinite when multiplied by 10000; this test refuses that too.
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) return false;
  result = Currency::FromRaw(static_cast<int64_t>(scaled));
  return true;
}

Currency FloatToCurr(long double value) {
  Currency result;
  if (!TryFloatToCurr(value, result))
    throw EConvertError(FloatToStr(value) + " is out of the currency range");
  return result;
}

// ---- Booleans ----

bool TryStrToBool(std::string_view text, bool& value, const TFormatSettings& settings) {
  std::string_view word = TrimBlanks(text);
  // Words are tried before numbers and the true list first, so a word in both lists reads as true.
  for (const std::string& t : settings.TrueBoolStrs)
    if (SameTextAscii(word, TrimBlanks(t))) {
      value = true;
      return true;
    }
  for (const std::string& f : settings.FalseBoolStrs)
    if (SameTextAscii(word, TrimBlanks(f))) {
      value = false;
      return true;
    }
  long double number;
  if (TryStrToFloat(word, number, settings)) {
    value = number != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view text, const TFormatSettings& settings) {
  bool value;
  if (!TryStrToBool(text, value, settings))
    throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
  return value;
}

std::string BoolToStr(bool value, bool useBoolStrs, const TFormatSettings& settings) {
  if (!useBoolStrs) return value ? "-1" : "0";
  const auto& list = value ? settings.TrueBoolStrs : settings.FalseBoolStrs;
  // The word is returned as stored, blanks included; an empty list falls back to "True" or
  // "False".
  if (!list.empty()) return list.front();
  return value ? "True" : "False";
}

}  // namespace vex
