// Date-time text: dates, times and date-times in the order and separators of
// a few format settings, SQL timestamps with and without an offset and their
// fraction digits, and the format patterns the values are written with.
// The parsers answer false (or raise EConvertError) for a bad text; a value
// they accept is written again and that text reads back.
#include <string>

#include "CRSQLTimeStamp.h"
#include "DateUtils.h"
#include "FuzzSupport.h"
#include "SqlTimSt.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

TFormatSettings SettingsOf(unsigned choice) {
  TFormatSettings settings;
  switch (choice % 4) {
    case 1:
      settings.ShortDateFormat = "dd.mm.yyyy";
      settings.DateSeparator = '.';
      settings.DecimalSeparator = ',';
      break;
    case 2:
      settings.ShortDateFormat = "m/d/yy";
      settings.DateSeparator = '/';
      settings.LongTimeFormat = "h:nn:ss AMPM";
      break;
    case 3:
      settings.TimeSeparator = '.';
      settings.TwoDigitYearCenturyWindow = 0;
      break;
    default:
      break;
  }
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const unsigned choices = input.TakeByte();
  const TFormatSettings settings = SettingsOf(choices);
  const int fractionDigits = static_cast<int>((choices >> 2) % 10);
  const std::string_view pattern = input.TakeText(32);
  const std::string_view text = input.Rest();

  TDateTime value;
  if (TryStrToDateTime(text, value, settings)) {
    TDateTime back;
    FuzzCheck(TryStrToDateTime(DateTimeToStr(value, settings), back, settings),
              "a date-time's text reads back");
    fuzz::Refusable([&] { FormatDateTime(pattern, value, settings); });
  }
  if (TryStrToDate(text, value, settings)) {
    TDateTime back;
    // A two-digit year is read back in the century window, not as written.
    const bool wholeYear = settings.ShortDateFormat.find("yyyy") != std::string::npos;
    FuzzCheck(
        TryStrToDate(DateToStr(value, settings), back, settings) && (!wholeYear || back == value),
        "a date's text reads back");
  }
  TryStrToTime(text, value, settings);
  fuzz::Refusable([&] { StrToSQLTimeStamp(text, settings); });

  TSQLTimeStampOffset stamp;
  if (TryParseSQLTimeStampOffset(text, stamp, fractionDigits)) {
    fuzz::Refusable([&] { SQLTimeStampOffsetToDateTime(stamp); });
    SQLTimeStampOffsetToStr(pattern, stamp, settings);
  }
  fuzz::Refusable([&] {
    TSQLTimeStampOffset raised;
    ParseSQLTimeStampOffset(text, fractionDigits, raised);
  });
  const int fractions = ParseTimeStampFractions(text, settings, fractionDigits);
  FuzzCheck(fractions >= 0 && fractions < 1000000000, "fractions have at most 9 digits");
  return 0;
}
