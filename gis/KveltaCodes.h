// Object and feature codes of the engine: the text form ("31.1.2"), its
// parser and the matching rules of the read modes. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "KveltaRecords.h"

namespace vex::kvelta {

// Results of ParseCode (the values BaseNumbersCharToInt returns).
constexpr int kCodeParsed = 0;         // the text was exactly a code
constexpr int kCodeParsedTrimmed = 1;  // a code once surrounding blanks were ignored
constexpr int kCodeRefused = 2;        // empty, not digits, leading zero, > 65535, too many parts

// Parses up to min(positions, 10) dot-separated positions 0..65535 into `code`
// (cleared first; left clear when refused). A position "0" is valid anywhere;
// a leading zero in front of other digits is refused.
int ParseCode(std::string_view text, int positions, GisCode& code);

// The positions up to the last non-zero one, joined by "."; "0" for the empty code.
std::string FormatCode(const GisCode& code);

bool CodesEqual(const GisCode& a, const GisCode& b);

// Whether an object's code satisfies a query's filter. Mode 0: exactly the
// filter's code, any code when the filter's first word is 0. Mode 2: the
// filter's zero positions are wildcards.
bool CodeMatches(const GisCode& filter, const GisCode& code, int mode);

}  // namespace vex::kvelta
