// SqlTimSt: the SQL time stamp records and their conversions to and from the
// date-time double and text. Plain records, no state.
//
// TSQLTimeStamp (16 bytes, in memory in this order)
//   offset size  field
//        0    2  Year       signed
//        2    2  Month      unsigned
//        4    2  Day        unsigned
//        6    2  Hour       unsigned
//        8    2  Minute     unsigned
//       10    2  Second     unsigned
//       12    4  Fractions  unsigned, milliseconds
// TSQLTimeStampOffset (20 bytes): the same, then
//       16    2  TimeZoneHour    signed
//       18    2  TimeZoneMinute  signed
// The date and time fields of the offset form are local time; the offset is
// the zone's distance from UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DateUtils.h"
#include "FormatSettings.h"

namespace vex {

struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;

  friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};

struct TSQLTimeStampOffset {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;
  int16_t TimeZoneHour = 0;
  int16_t TimeZoneMinute = 0;

  friend bool operator==(const TSQLTimeStampOffset&, const TSQLTimeStampOffset&) = default;
};

static_assert(sizeof(TSQLTimeStamp) == 16);
static_assert(offsetof(TSQLTimeStamp, Fractions) == 12);
static_assert(sizeof(TSQLTimeStampOffset) == 20);
static_assert(offsetof(TSQLTimeStampOffset, TimeZoneHour) == 16);

// A record of the given fields, taken as they are (no validation).
TSQLTimeStamp MakeSQLTimeStamp(int year, int month, int day, int hour = 0, int minute = 0,
                               int second = 0, uint32_t fractions = 0);

// The calendar date and time of day of the value (rounded to whole
// milliseconds); Fractions = the milliseconds.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// The same with the given zone offset recorded (the fields stay as given).
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int16_t timeZoneHour = 0,
                                                 int16_t timeZoneMinute = 0);

// 0 for a blank record (the six date and time fields 0). Otherwise the encoded
// date plus (minus, before 1899-12-30) the encoded time with Fractions as
// milliseconds. Raises EConvertError "Invalid argument to date encode" for a
// year outside 1..9999 or an invalid date (a date of zeros included) and
// "Invalid argument to time encode" for an invalid time or Fractions of 1000 or more.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);

// The local date and time fields of an offset record, offset dropped.
TSQLTimeStamp SQLTimeStampOffsetToLocal(const TSQLTimeStampOffset& value);
TSQLTimeStampOffset SQLTimeStampToOffset(const TSQLTimeStamp& value, int16_t timeZoneHour = 0,
                                         int16_t timeZoneMinute = 0);

// Text: the pattern of FormatDateTimeFields (an empty pattern is the short
// date, then a blank and the long time unless the time is 00:00:00.000),
// written from the record's own fields (no validation).
std::string SQLTimeStampToStr(std::string_view format, const TSQLTimeStamp& value,
                              const TFormatSettings& settings = FormatSettings());
// The same followed by the offset " +hh:nn" / " -hh:nn".
std::string SQLTimeStampOffsetToStr(std::string_view format, const TSQLTimeStampOffset& value,
                                    const TFormatSettings& settings = FormatSettings());
// StrToDateTime's grammar, then DateTimeToSQLTimeStamp. Raises EConvertError
// "'<text>' is not a valid date and time".
TSQLTimeStamp StrToSQLTimeStamp(std::string_view text,
                                const TFormatSettings& settings = FormatSettings());

}  // namespace vex
