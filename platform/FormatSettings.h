// TFormatSettings: the process's number, date and Boolean text settings. One
// process-wide record with fixed defaults; it is never read from the Linux
// locale. Parsers that need it take a per-call copy. Not thread-safe to change
// while other threads format; tests change it through TFormatSettingsScope.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vex {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  char ListSeparator = ',';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string CurrencyString = "$";
  unsigned char CurrencyFormat = 0;
  unsigned char NegCurrFormat = 0;
  unsigned char CurrencyDecimals = 2;
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  // Two-digit years: a year is taken within this many years before "now"'s
  // century window (0 = the current century).
  int TwoDigitYearCenturyWindow = 50;
  std::vector<std::string> TrueBoolStrs{"True"};
  std::vector<std::string> FalseBoolStrs{"False"};
};

// The process's settings (mutable).
TFormatSettings& FormatSettings();
// The fixed defaults.
const TFormatSettings& DefaultFormatSettings();

// Restores the process settings on destruction (for tests and scoped changes).
class TFormatSettingsScope {
 public:
  TFormatSettingsScope() : FSaved(FormatSettings()) {}
  ~TFormatSettingsScope() { FormatSettings() = FSaved; }
  TFormatSettingsScope(const TFormatSettingsScope&) = delete;
  TFormatSettingsScope& operator=(const TFormatSettingsScope&) = delete;

 private:
  TFormatSettings FSaved;
};

}  // namespace vex
