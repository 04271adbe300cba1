// CRSQLTimeStamp: the library's routines on SQL timestamp records: ordering
// (with normalisation to UTC for the offset form), validity, conversion to a
// date-time value, moving by the zone offset, reading a timestamp with
// offset from text and writing a timestamp with a date/time pattern.
// Stateless; safe on any thread while the format settings it reads are not
// changed meanwhile.
//
// Zone offsets: TimeZoneHour carries the sign of the offset; when the hour
// is 0 the sign is carried by TimeZoneMinute ("-00:30" is hour 0, minute
// -30), otherwise the minutes are never negative ("-05:30" is -5 and 30).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DateUtils.h"
#include "FormatSettings.h"
#include "SqlTimSt.h"

namespace vex {

inline constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{};

// Year, Month, Day, Hour, Minute, Second as unsigned 16-bit numbers, then
// Fractions by their 32-bit difference taken as signed: -1, 0 or 1.
int CompareSQLTimeStamps(const TSQLTimeStamp& value1, const TSQLTimeStamp& value2);
// Both moved to UTC, then compared as above; the first non-zero difference
// itself (not reduced to -1 or 1), or 0.
int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& value1,
                               const TSQLTimeStampOffset& value2);

// All nine fields 0.
bool IsNullSQLTimeStampOffset(const TSQLTimeStampOffset& value);
// The date-time of the local date and time fields (offset not applied), the
// low 16 bits of Fractions as milliseconds; 0 for the null value. Invalid
// fields raise the date/time encoding errors (EConvertError).
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& value);
// Date and time fields in range, offset within -12:00 .. +14:00 (see the
// header comment for the sign of the minutes).
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& value);

// Reads "<date-time of the process settings>[ ]±hh:nn" or a date-time
// without offset. fractionDigits: see ParseTimeStampFractions. On failure
// the result is NullSQLTimeStampOffset.
bool TryParseSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& result,
                                int fractionDigits);
// Raises EConvertError "Could not parse SQL TimeStamp string" (result null).
void ParseSQLTimeStampOffset(std::string_view text, int fractionDigits,
                             TSQLTimeStampOffset& result);

// The local date and time moved forward by the offset / back by it (to UTC),
// crossing midnight into the neighbouring day; seconds and fractions stay.
void ShiftSQLTimeStampByOffset(const TSQLTimeStampOffset& value, TSQLTimeStamp& result);
void SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& value, TSQLTimeStamp& result);

// The digits after the seconds of a date-time text (as far as the date-time
// parser reads it), at most 9 of them, padded with zeros on the right to
// fractionDigits digits (at most 9), as an integer; 0 when there are none.
int ParseTimeStampFractions(std::string_view text, const TFormatSettings& settings,
                            int fractionDigits);

// Writes the timestamp's own fields with a date/time pattern (empty: "c").
// The language is that of FormatDateTime, except that a run of 1 to 7 "z"
// writes the first that many digits of Fractions padded with leading zeros
// to at least that many digits.
void SQLTimeStampToString(std::string& result, std::string_view format, const TSQLTimeStamp& value,
                          const TFormatSettings& settings);

}  // namespace vex
