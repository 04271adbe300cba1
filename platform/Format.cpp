#include "Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Exceptions.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "float text is computed on the x87 80-bit extended type");

namespace vex {
namespace {

[[noreturn]] void InvalidFormat(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(std::string_view format) {
  throw EConvertError("No argument for format '" + std::string(format) + "'");
}

std::string ReplaceDecimalPoint(std::string text, char separator) {
  if (separator != '.')
    for (char& c : text)
      if (c == '.') c = separator;
  return text;
}

// printf-style float text that never depends on the C locale's decimal point
// (to_chars always writes "."); the "fixed" form of a huge value is long, so
// the buffer grows until it fits. A value a double holds exactly (every value
// a field of type double gives) is written from the double: the text depends
// only on the exact value, and the double's conversion is many times faster
// than the extended one, which goes through printf.
std::string LongDoubleText(long double value, std::chars_format format, int precision) {
  const double narrow = static_cast<double>(value);
  if (static_cast<long double>(narrow) == value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, narrow, format, precision);
    if (result.ec == std::errc()) return std::string(text, result.ptr);
  }
  std::string buffer(128, '\0');
  for (;;) {
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    if (result.ec == std::errc()) {
      buffer.resize(result.ptr - buffer.data());
      return buffer;
    }
    buffer.resize(buffer.size() * 4);
  }
}

// Fixed notation with `places` decimals; thousands separators when asked.
std::string FormatFixed(long double value, int places, const TFormatSettings& s, bool thousands) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  std::string text = LongDoubleText(value, std::chars_format::fixed, places);
  if (thousands) {
    size_t start = text[0] == '-' ? 1 : 0;
    size_t dot = text.find('.');
    size_t intEnd = dot == std::string::npos ? text.size() : dot;
    std::string grouped;
    size_t digits = intEnd - start;
    for (size_t i = start; i < intEnd; ++i) {
      grouped += text[i];
      size_t left = intEnd - i - 1;
      if (left > 0 && left % 3 == 0 && s.ThousandSeparator) grouped += s.ThousandSeparator;
    }
    (void)digits;
    text = text.substr(0, start) + grouped + text.substr(intEnd);
  }
  return ReplaceDecimalPoint(text, s.DecimalSeparator);
}

// Exponent notation: `precision` significant digits, "E", sign always, at
// least three exponent digits ("1.50000000000000E+003").
std::string FormatExponent(long double value, int precision, const TFormatSettings& s) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  std::string text = LongDoubleText(value, std::chars_format::scientific, precision - 1);
  size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  char sign = exponent[0];
  std::string digits = exponent.substr(1);
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  while (digits.size() < 3) digits.insert(0, "0");
  return ReplaceDecimalPoint(mantissa, s.DecimalSeparator) + "E" + sign + digits;
}

std::string Pad(std::string text, int width, bool left) {
  if (width > 0 && static_cast<int>(text.size()) < width) {
    std::string fill(width - text.size(), ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

// The general form of a double that a decimal of at most `precision` (15 or
// fewer) significant digits rounds to, between 1e-4 and 1e15 (no exponent):
// that decimal's digits. It is what rounding the exact value to `precision`
// digits gives, since a double's spacing is finer than those digits' (2^-52
// against 10^-15 of the value), and it is found with a few multiplications
// where the general conversion works through the digits (a table's prices
// and areas, written a row at a time). False where no such decimal is found.
bool ShortDecimalText(double value, int precision, char separator, std::string& text) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                       1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
  const double magnitude = std::fabs(value);
  if (precision > 15 || !(magnitude >= 1e-4 && magnitude < 1e15)) return false;
  int64_t limit = 1;  // 10^precision: the decimal's digits stay below it
  for (int i = 0; i < precision; ++i) limit *= 10;
  for (int places = 0; places < 20; ++places) {
    const double scaled = magnitude * kPowers[places];
    if (scaled >= double(limit)) return false;
    const int64_t digits = std::llround(scaled);
    if (digits >= limit) return false;
    // The one test that counts: the decimal digits / 10^places rounds to
    // the value (both exact doubles, the division rounded once).
    if (digits == 0 || double(digits) / kPowers[places] != magnitude) continue;
    // Below 1e-4 the general form takes the exponent.
    if (places > 4 && double(digits) < kPowers[places - 4]) return false;
    char room[48];
    char* end = std::to_chars(room, room + sizeof room, digits).ptr;
    int length = int(end - room);
    int fraction = places;
    while (fraction > 0 && room[length - 1] == '0') {
      --length;
      --fraction;
    }
    text.clear();
    if (value < 0) text += '-';
    const int whole = length - fraction;
    if (whole > 0) {
      text.append(room, size_t(whole));
    } else {
      text += '0';
    }
    if (fraction > 0) {
      text += separator;
      text.append(size_t(std::max(0, -whole)), '0');
      text.append(room + std::max(0, whole), size_t(length - std::max(0, whole)));
    }
    return true;
  }
  return false;
}

}  // namespace

std::string FormatFloatGeneral(long double value, int precision, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (const double narrow = static_cast<double>(value); static_cast<long double>(narrow) == value) {
    std::string text;
    if (ShortDecimalText(narrow, precision, decimalSeparator, text)) return text;
  }
  std::string text = LongDoubleText(value, std::chars_format::general, precision);
  size_t e = text.find('e');
  if (e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    char sign = text[e + 1];
    std::string digits = text.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    text = mantissa + "E" + (sign == '-' ? "-" : "") + digits;
  }
  return ReplaceDecimalPoint(text, decimalSeparator);
}

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args) {
  return Format(FormatSettings(), format, args);
}

std::string Format(const TFormatSettings& settings, std::string_view format,
                   std::initializer_list<TFormatArg> args) {
  const TFormatArg* argv = args.begin();
  const size_t argc = args.size();
  size_t next = 0;
  std::string out;
  out.reserve(format.size() + 16);

  auto takeArg = [&]() -> const TFormatArg& {
    if (next >= argc) ArgumentMissing(format);
    return argv[next++];
  };
  auto takeCount = [&]() -> int {
    const TFormatArg& a = takeArg();
    if (a.Kind() == TFormatArg::TKind::Int) return static_cast<int>(a.AsInt());
    if (a.Kind() == TFormatArg::TKind::UInt) return static_cast<int>(a.AsUInt());
    InvalidFormat(format);
  };
  auto readNumber = [&](size_t& i) -> int {
    int v = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      v = v * 10 + (format[i] - '0');
      if (v > 100000) InvalidFormat(format);
      ++i;
    }
    return v;
  };

  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) InvalidFormat(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional index "n:" (or "*:").
    int width = -1;
    int precision = -1;
    bool left = false;
    {
      size_t j = i;
      int value = 0;
      bool star = false;
      if (j < format.size() && format[j] == '*') {
        star = true;
        ++j;
      } else {
        value = readNumber(j);
      }
      if (j < format.size() && format[j] == ':' && (star || j > i)) {
        next = static_cast<size_t>(star ? takeCount() : value);
        i = j + 1;
      }
    }
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    if (i < format.size() && format[i] == '*') {
      width = takeCount();
      ++i;
    } else if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = readNumber(i);
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        precision = takeCount();
        ++i;
      } else {
        precision = readNumber(i);
      }
    }
    if (i >= format.size()) InvalidFormat(format);
    char type = format[i++];
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
    const TFormatArg& arg = takeArg();
    std::string text;
    using K = TFormatArg::TKind;
    switch (type) {
      case 'd':
      case 'u': {
        bool negative = false;
        unsigned long long magnitude = 0;
        if (arg.Kind() == K::Int) {
          long long v = arg.AsInt();
          if (type == 'u' && v < 0) {
            magnitude = arg.Bits() == 32 ? static_cast<unsigned long long>(static_cast<uint32_t>(v))
                                         : static_cast<unsigned long long>(v);
          } else {
            negative = v < 0;
            magnitude = negative ? 0ULL - static_cast<unsigned long long>(v)
                                 : static_cast<unsigned long long>(v);
          }
        } else if (arg.Kind() == K::UInt) {
          magnitude = arg.AsUInt();
        } else {
          InvalidFormat(format);
        }
        text = std::to_string(magnitude);
        if (precision > static_cast<int>(text.size())) text.insert(0, precision - text.size(), '0');
        if (negative) text.insert(0, "-");
        break;
      }
      case 'x': {
        unsigned long long v;
        if (arg.Kind() == K::Int)
          v = arg.Bits() == 32 ? static_cast<uint32_t>(arg.AsInt())
                               : static_cast<unsigned long long>(arg.AsInt());
        else if (arg.Kind() == K::UInt)
          v = arg.AsUInt();
        else
          InvalidFormat(format);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%llX", v);
        text = buffer;
        if (precision > static_cast<int>(text.size())) text.insert(0, precision - text.size(), '0');
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm': {
        if (arg.Kind() != K::Float) InvalidFormat(format);
        long double v = arg.AsFloat();
        if (type == 'e')
          text = FormatExponent(v, precision < 0 ? 15 : precision, settings);
        else if (type == 'g')
          text = FormatFloatGeneral(v, precision < 0 ? 15 : precision, settings.DecimalSeparator);
        else if (type == 'f')
          text = FormatFixed(v, precision < 0 ? 2 : precision, settings, false);
        else if (type == 'n')
          text = FormatFixed(v, precision < 0 ? 2 : precision, settings, true);
        else
          text =
              FormatFixed(v, precision < 0 ? settings.CurrencyDecimals : precision, settings, true);
        break;
      }
      case 's': {
        if (arg.Kind() != K::Text) InvalidFormat(format);
        text = std::string(arg.AsText());
        if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(precision);
        break;
      }
      case 'p': {
        if (arg.Kind() != K::Pointer) InvalidFormat(format);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%016llX", arg.AsUInt());
        text = buffer;
        break;
      }
      default:
        InvalidFormat(format);
    }
    out += Pad(std::move(text), width, left);
  }
  return out;
}

}  // namespace vex
