// DateUtils: the date-time double, the time stamp, calendar arithmetic, and
// dates and times as text. Stateless; the text routines take the format
// settings they read as an argument (default: the process's settings).
//
// Date-time: a double of days since 1899-12-30 (day 0) whose fraction is the
// time of day. For dates before 1899-12-30 the time of day is subtracted:
// -1.25 is 1899-12-29 06:00. Time stamp: (Date = day number with
// 0001-01-01 = 1, so 1899-12-30 is 693594; Time = milliseconds of the day).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "FormatSettings.h"

namespace vex {

using TDateTime = double;

constexpr int32_t DateDelta = 693594;  // day number of 1899-12-30
constexpr int32_t MSecsPerDay = 86400000;
constexpr int32_t SecsPerDay = 86400;
constexpr double UnixDateDelta = 25569;         // date-time of 1970-01-01
constexpr double JulianEpochDelta = 2415018.5;  // Julian date of 1899-12-30 00:00

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day number, 0001-01-01 = 1
};

// ---- Calendar ----

bool IsLeapYear(int year);
// Days of the month (0 for a month outside 1..12).
int DaysInMonth(int year, int month);

// Year 1..9999, month 1..12, day 1..DaysInMonth. EncodeDate raises EConvertError
// "Invalid argument to date encode".
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day);
// Hour 0..23, minute 0..59, second 0..59, ms 0..999. EncodeTime raises
// EConvertError "Invalid argument to time encode".
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// A date plus a time of day, the time subtracted for a negative date.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// The calendar date of the value (rounded to whole milliseconds first, as
// DateTimeToTimeStamp does); all zero for a day number below 1.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);
// 1 = Sunday … 7 = Saturday.
int DayOfWeek(TDateTime value);

// Day number (0001-01-01 = 1) of a calendar date, and back (no range check).
int32_t DayNumber(int year, int month, int day);
void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day);

// ---- Time stamps ----

// Times 86400000, rounded half to even to whole milliseconds; Date = 693594 plus
// the whole days (toward zero), Time = the remaining milliseconds without sign.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError "'<Date>.<Time>' is not a valid timestamp" when Time < 0 or Date <= 0.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Date × 86400000 + Time.
double TimeStampToMSecs(const TTimeStamp& stamp);
// Date = msecs div 86400000 and Time = msecs mod 86400000, both toward zero (a
// negative count gives negative parts). A count of 0 raises
// "'0.0' is not a valid timestamp".
TTimeStamp MSecsToTimeStamp(double msecs);

// ---- Clock ----

TDateTime Date();  // today, local time
TDateTime Time();  // time of day, local time
TDateTime Now();

// ---- Other calendars ----

double DateTimeToJulianDate(TDateTime value);
TDateTime JulianDateToDateTime(double julianDate);
// Seconds since 1970-01-01 00:00 (rounded half to even).
int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t seconds);

// ---- Text ----

// The fields a format pattern is written from.
struct TDateTimeFields {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int DayOfWeek = 1;  // 1 = Sunday; outside 1..7 the day names write nothing
};

// A date-time's fields from one conversion to a time stamp: the calendar date
// (all zero before day 1), the time of day and the day of the week come from a
// single rounding, so a text and the milliseconds written beside it agree.
TDateTimeFields DecodeDateTimeFields(TDateTime value);

// Pattern language (letters without regard to case; a run of one letter is one
// specifier):
//   c        short date, then a blank and the long time unless the time is 00:00:00.000
//   d dd     day (1 or 2 digits at least)      ddd dddd  short / long day name
//   ddddd    short date format                 dddddd    long date format
//   m mm     month; minutes right after an hour specifier (no other letter between)
//   mmm mmmm short / long month name
//   y yy     year mod 100, 2 digits            yyy yyyy  year, at least 4 digits
//   e ee     era year as "yy" (a single e drops a leading 0); eee… as "yyyy"
//   g gg     era name ("AD")
//   h hh     hour; 12-hour clock when an am/pm, a/p or ampm follows before the next h
//   n nn     minute       s ss   second
//   z        milliseconds  zz…  milliseconds, 3 digits
//   t tt     short / long time format
//   am/pm a/p  the pattern's own letters for before / after noon; ampm the settings' designators
//   / :      the settings' date / time separator
//   '…' "…"  literal text
// Any other character is copied. Format strings named inside the settings
// (c, ddddd, dddddd, t, tt) are expanded once; a name inside those writes nothing.
// An empty pattern means "c".
std::string FormatDateTimeFields(std::string_view format, const TDateTimeFields& fields,
                                 const TFormatSettings& settings = FormatSettings());
// The same language for a value whose fraction of a second is not the
// milliseconds (SQL time stamps): `fraction` writes each run of "z", given
// the run's length; fields.MSec only tells "c" whether there is a fraction.
using TFractionWriter = std::function<std::string(int runLength)>;
std::string FormatDateTimeFields(std::string_view format, const TDateTimeFields& fields,
                                 const TFormatSettings& settings, const TFractionWriter& fraction);
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = FormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

// Date and time text parsers. Grammar (surrounding blanks ignored):
//   date     = number sep number [sep number]   (sep = the settings' DateSeparator)
//   time     = number [":" number [":" number [dec digits]]] [blanks] [ampm]
//              (":" = the settings' TimeSeparator, dec = DecimalSeparator; an hour
//               alone needs the designator; ampm = TimeAMString / TimePMString or
//               "AM" / "PM", without regard to case)
//   datetime = date [blanks time] | time
// The order of day, month and year is that of the letters d, m and y in
// ShortDateFormat. Two numbers are month and day (day and month when the day
// comes first in the format), in the current year. A year of one or two digits
// lies in the century window of TwoDigitYearCenturyWindow. The fraction of a
// second may have any number of digits: the first three are the milliseconds,
// the rest is dropped (not rounded). Fields are checked as by EncodeDate and
// EncodeTime.
bool TryStrToDate(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const TFormatSettings& settings = FormatSettings());
// Raise EConvertError "'<text>' is not a valid date" / "… time" / "… date and time".
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = FormatSettings());

// The year a one- or two-digit year stands for, given the current year.
int ExpandTwoDigitYear(int year, int currentYear, int centuryWindow);

}  // namespace vex
