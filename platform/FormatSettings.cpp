/*
 * Holds the process's mutable settings and untouched defaults, each built on first use.
 */
#include "FormatSettings.h"

namespace vex {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

const TFormatSettings& DefaultFormatSettings() {
  static const TFormatSettings defaults;
  return defaults;
}

}  // namespace vex
