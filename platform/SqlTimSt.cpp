/*
 * Converts between the date-time double, the two time stamp records and text, through free
 * functions that share no state. The record without an offset is the hub: the offset forms are
 * built from it or reduced to it, and parsing reaches it through the double. Field values are
 * checked on the way from a record to the double, while copying and formatting take them as they
 * stand.
 */
#include "SqlTimSt.h"

#include <cstdio>

#include "Exceptions.h"

namespace vex {

TSQLTimeStamp MakeSQLTimeStamp(int year, int month, int day, int hour, int minute, int second,
                               uint32_t fractions) {
  TSQLTimeStamp result;
  // The casts keep the low 16 bits, so an int out of range wraps: a year of 40000 is stored as
  // -25536.
  result.Year = static_cast<int16_t>(year);
  result.Month = static_cast<uint16_t>(month);
  result.Day = static_cast<uint16_t>(day);
  result.Hour = static_cast<uint16_t>(hour);
  result.Minute = static_cast<uint16_t>(minute);
  result.Second = static_cast<uint16_t>(second);
  result.Fractions = fractions;
  return result;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  return MakeSQLTimeStamp(year, month, day, hour, minute, second, static_cast<uint32_t>(msec));
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int16_t timeZoneHour,
                                                 int16_t timeZoneMinute) {
  return SQLTimeStampToOffset(DateTimeToSQLTimeStamp(value), timeZoneHour, timeZoneMinute);
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  // Fractions takes no part in this test, so a record with nothing but Fractions 5 also gives 0.
  if (value.Year == 0 && value.Month == 0 && value.Day == 0 && value.Hour == 0 &&
      value.Minute == 0 && value.Second == 0)
    return 0;
  TDateTime date = EncodeDate(value.Year, value.Month, value.Day);
  // Tested while still unsigned, because a huge value could turn negative in the cast to int
  // below.
  if (value.Fractions >= 1000) throw EConvertError("Invalid argument to time encode");
  TDateTime time =
      EncodeTime(value.Hour, value.Minute, value.Second, static_cast<int>(value.Fractions));
  // The time counts away from zero on both sides of the base date: 1899-12-29 06:00 is day -1 with
  // time 0.25 and gives -1.25.
  return ComposeDateTime(date, time);
}

TSQLTimeStamp SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value) {
  TSQLTimeStamp result;
  result.Year = value.Year;
  result.Month = value.Month;
  result.Day = value.Day;
  result.Hour = value.Hour;
  result.Minute = value.Minute;
  result.Second = value.Second;
  result.Fractions = value.Fractions;
  return result;
}

TSQLTimeStampOffset SQLTimeStampToOffset(const TSQLTimeStamp& value, int16_t timeZoneHour,
                                         int16_t timeZoneMinute) {
  TSQLTimeStampOffset result;
  result.Year = value.Year;
  result.Month = value.Month;
  result.Day = value.Day;
  result.Hour = value.Hour;
  result.Minute = value.Minute;
  result.Second = value.Second;
  result.Fractions = value.Fractions;
  result.TimeZoneHour = timeZoneHour;
  result.TimeZoneMinute = timeZoneMinute;
  return result;
}

std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& value,
                              const TFormatSettings& settings) {
  TDateTimeFields fields;
  fields.Year = value.Year;
  fields.Month = value.Month;
  fields.Day = value.Day;
  fields.Hour = value.Hour;
  fields.Minute = value.Minute;
  fields.Second = value.Second;
  fields.MSec = static_cast<int>(value.Fractions);
  fields.DayOfWeek = 0;
  TDateTime date;
  // A date that cannot be encoded leaves DayOfWeek at 0, so the record is still formatted and no
  // exception is raised here.
  if (TryEncodeDate(value.Year, value.Month, value.Day, date)) fields.DayOfWeek = DayOfWeek(date);
  return FormatDateTimeFields(format, fields, settings);
}

std::string SQLTimeStampOffsetToStr(std::string_view format, const TSQLTimeStampOffset& value,
                                    const TFormatSettings& settings) {
  std::string text = SQLTimeStampToStr(format, SQLTimeStampOffsetToLocal(value), settings);
  // The minutes decide the sign when the hour is 0, so 0 and -30 give " -00:30".
  bool negative = value.TimeZoneHour < 0 || (value.TimeZoneHour == 0 && value.TimeZoneMinute < 0);
  int hours = value.TimeZoneHour < 0 ? -value.TimeZoneHour : value.TimeZoneHour;
  int minutes = value.TimeZoneMinute < 0 ? -value.TimeZoneMinute : value.TimeZoneMinute;
  char buffer[16];
  // The remainders hold each part to two digits, so the text fits the buffer; an hour of 123
  // prints as 23.
  std::snprintf(buffer, sizeof buffer, " %c%02d:%02d", negative ? '-' : '+', hours % 100,
                minutes % 100);
  return text + buffer;
}

TSQLTimeStamp StrToSQLTimeStamp(std::string_view text, const TFormatSettings& settings) {
  return DateTimeToSQLTimeStamp(StrToDateTime(text, settings));
}

}  // namespace vex
