/*
 * Turns the dotted text of a code into its words and back, and compares codes. ParseCode fills
 * positions from the left and leaves the rest zero, so the trailing zeros that FormatCode drops
 * make no difference to CodesEqual. CodeMatches adds the filter rules.
 */
#include "KveltaCodes.h"

#include <algorithm>
#include <cstring>

namespace vex::kvelta {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One position: 1 to 5 digits, no leading zero unless the position is "0".
bool ParsePosition(std::string_view part, uint16_t& value) {
  // Five digits keep v within 99999, so it cannot overflow; 70000 passes here and fails the range
  // check.
  if (part.empty() || part.size() > 5) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  uint32_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int ParseCode(std::string_view text, int positions, GisCode& code) {
  std::memset(&code, 0, sizeof code);
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  const bool trimmed = first != 0 || last != text.size();
  std::string_view rest = text.substr(first, last - first);
  if (rest.empty()) return kCodeRefused;

  const int limit = std::min(positions, kMaxCodePositions);
  GisCode parsed{};
  int count = 0;
  while (true) {
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    // Testing the count first keeps the index inside Words. A final dot, as in "31.", leaves an
    // empty part and is refused.
    if (count >= limit || !ParsePosition(part, parsed.Words[count])) return kCodeRefused;
    ++count;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  code = parsed;
  return trimmed ? kCodeParsedTrimmed : kCodeParsed;
}

std::string FormatCode(const GisCode& code) {
  int used = kMaxCodePositions;
  while (used > 1 && code.Words[used - 1] == 0) --used;
  std::string text;
  for (int i = 0; i < used; ++i) {
    if (i) text += '.';
    text += std::to_string(code.Words[i]);
  }
  return text;
}

bool CodesEqual(const GisCode& a, const GisCode& b) {
  return std::equal(std::begin(a.Words), std::end(a.Words), std::begin(b.Words));
}

bool CodeMatches(const GisCode& filter, const GisCode& code, int mode) {
  if (mode == 2) {
    for (int i = 0; i < kMaxCodePositions; ++i)
      if (filter.Words[i] != 0 && filter.Words[i] != code.Words[i]) return false;
    return true;
  }
  // A filter 0.5 takes any code here.
  return filter.Words[0] == 0 || CodesEqual(filter, code);
}

}  // namespace vex::kvelta
