/*
 * Renders a number through a display pattern in two stages. The pattern is cut at its unquoted
 * semicolons, the value's sign picks a section, and that section is scanned twice: first to count
 * placeholders, then to copy its literal text around the finished digits. Sections work on the
 * absolute value, so the entry function alone puts a minus sign back.
 */
#include "FloatFormat.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "NumText.h"

namespace vex {
namespace {

// Returns views into the pattern, at least one even when no semicolon occurs. A semicolon inside
// quotes stays part of its section.
std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(format.substr(start));
  return sections;
}

std::string FormatSection(std::string_view section, long double value,
                          const TFormatSettings& settings) {
  // The layout of the digit placeholders.
  int intZeros = 0, decimals = 0, decimalZeros = 0;
  bool grouping = false, inDecimals = false, anyDigit = false;
  char quote = 0;
  for (char c : section) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#') {
      anyDigit = true;
      if (inDecimals) {
        ++decimals;
        // Remembers the position of the last '0', so a '#' before it is kept too: "0.0#" gives 1
        // and turns 2.50 into 2.5, while "0.#0" gives 2 and keeps 2.50.
        if (c == '0') decimalZeros = decimals;
      } else if (c == '0') {
        ++intZeros;
      }
    } else if (c == '.' && !inDecimals) {
      inDecimals = true;
    } else if (c == ',' && !inDecimals) {
      grouping = true;
    }
  }
  // The digits of the absolute value rounded half away from zero.
  long double scale = std::pow(10.0L, decimals);
  // Rounding before printing settles ties: 0.25 with one decimal becomes 0.3, where printf alone
  // would give 0.2.
  long double rounded = std::round(std::fabs(value) * scale) / scale;
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%.*Lf", decimals, rounded);
  std::string digits(buffer);
  std::string intPart = digits.substr(0, digits.find('.'));
  std::string fracPart = decimals > 0 ? digits.substr(digits.find('.') + 1) : std::string();
  while (static_cast<int>(fracPart.size()) > decimalZeros && !fracPart.empty() &&
         fracPart.back() == '0')
    fracPart.pop_back();
  // Without a '0' in the integer part, "#.##" writes 0.5 as ".5" and zero as nothing.
  if (intPart == "0" && intZeros == 0) intPart.clear();
  while (static_cast<int>(intPart.size()) < intZeros) intPart.insert(intPart.begin(), '0');
  // Runs after zero padding, so padded zeros are grouped as well: 5 in "0,000" gives "0,005".
  if (grouping && settings.ThousandSeparator)
    for (int i = static_cast<int>(intPart.size()) - 3; i > 0; i -= 3)
      intPart.insert(static_cast<size_t>(i), 1, settings.ThousandSeparator);
  std::string number = intPart;
  if (!fracPart.empty()) number += settings.DecimalSeparator + fracPart;
  if (!anyDigit) number.clear();
  // The section's text with the number at its first placeholder.
  std::string result;
  bool placed = false;
  quote = 0;
  inDecimals = false;
  for (char c : section) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        result += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#' || c == ',' || (c == '.' && !inDecimals)) {
      if (c == '.') inDecimals = true;
      // The whole number lands here and later placeholders vanish: 1234 in "00-00" gives "1234-".
      if (!placed) {
        result += number;
        placed = true;
      }
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

std::string FormatFloat(std::string_view format, long double value,
                        const TFormatSettings& settings) {
  if (format.empty()) return FloatToStr(value, settings);
  std::vector<std::string_view> sections = SplitSections(format);
  if (value == 0 && sections.size() >= 3 && !sections[2].empty())
    return FormatSection(sections[2], value, settings);
  if (value < 0 && sections.size() >= 2 && !sections[1].empty())
    return FormatSection(sections[1], value, settings);
  std::string result = FormatSection(sections[0], value, settings);
  // A negative value that rounds to zero digits is written without sign.
  bool nonZero = result.find_first_of("123456789") != std::string::npos;
  // The sign precedes literals too: -5 in "$0.00" gives "-$5.00".
  return value < 0 && nonZero ? "-" + result : result;
}

}  // namespace vex
