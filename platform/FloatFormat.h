// FormatFloat: a number written by a display pattern. Up to three sections
// separated by ';' serve positive, negative and zero values (a negative
// value written by its own section loses its sign). In a section: '0' is a
// digit always written, '#' a digit written when significant, the first '.'
// the decimal separator, a ',' in the integer part turns on thousands
// grouping, text in quotes ('...' or "...") and every other character are
// copied. Digits round half away from zero. An empty pattern gives the
// general 15-digit form. Pure function.
#pragma once

#include <string>
#include <string_view>

#include "FormatSettings.h"

namespace vex {

std::string FormatFloat(std::string_view format, long double value,
                        const TFormatSettings& settings = FormatSettings());

}  // namespace vex
