#include "CRSQLTimeStamp.h"

#include <algorithm>

#include "Exceptions.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr int kMinutesPerDay = 1440;
// Digits of a fraction that fit a 32-bit value: longer runs and wider
// padding were kept whole and overflowed (CRSQLTimeStampTest.ParseTimeStampFractions).
constexpr int kMaxFractionDigits = 9;

int Diff16(uint16_t a, uint16_t b) { return static_cast<int>(a) - static_cast<int>(b); }

int Sign(int value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

int FractionsDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The first non-zero difference of the fields from Year to Fractions, or 0.
int FieldsDiff(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  int d = Diff16(static_cast<uint16_t>(a.Year), static_cast<uint16_t>(b.Year));
  if (d == 0) d = Diff16(a.Month, b.Month);
  if (d == 0) d = Diff16(a.Day, b.Day);
  if (d == 0) d = Diff16(a.Hour, b.Hour);
  if (d == 0) d = Diff16(a.Minute, b.Minute);
  if (d == 0) d = Diff16(a.Second, b.Second);
  if (d == 0) d = FractionsDiff(a.Fractions, b.Fractions);
  return d;
}

// Moves the date of the record by one day (calendar arithmetic on the
// encoded date).
void MoveDays(TSQLTimeStamp& ts, int days) {
  const TDateTime date = EncodeDate(ts.Year, ts.Month, ts.Day) + days;
  int year, month, day;
  DecodeDate(date, year, month, day);
  ts.Year = static_cast<int16_t>(year);
  ts.Month = static_cast<uint16_t>(month);
  ts.Day = static_cast<uint16_t>(day);
}

// minuteShift: minutes to add to the local time of day.
void MoveByMinutes(const TSQLTimeStampOffset& value, int minuteShift, TSQLTimeStamp& result) {
  result = SQLTimeStampOffsetToLocal(value);
  if (value.TimeZoneHour == 0 && value.TimeZoneMinute == 0) return;
  int m = result.Hour * 60 + result.Minute + minuteShift;
  if (m < 0) {
    m += kMinutesPerDay;
    MoveDays(result, -1);
  } else if (m >= kMinutesPerDay) {
    m -= kMinutesPerDay;
    MoveDays(result, 1);
  }
  result.Hour = static_cast<uint16_t>(m / 60);
  result.Minute = static_cast<uint16_t>(m % 60);
}

// The offset in signed minutes. With hour 0 the minutes carry the sign;
// otherwise they take the hour's sign. (Treating hour 0 as negative made
// "+00:30" move the wrong way, so that ToUTC and Shift were not inverse;
// CRSQLTimeStampTest.ZoneShiftsMatchPythonAndAreInverse.)
int OffsetMinutes(const TSQLTimeStampOffset& value) {
  const int h = value.TimeZoneHour;
  const int n = value.TimeZoneMinute;
  if (h == 0) return n;
  return h < 0 ? h * 60 - n : h * 60 + n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Finds needle in text from `from`; npos when absent.
size_t FindFrom(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  return text.find(needle, from);
}

}  // namespace

int CompareSQLTimeStamps(const TSQLTimeStamp& value1, const TSQLTimeStamp& value2) {
  return Sign(FieldsDiff(value1, value2));
}

int CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& value1,
                               const TSQLTimeStampOffset& value2) {
  TSQLTimeStamp a, b;
  SQLTimeStampOffsetToUTC(value1, a);
  SQLTimeStampOffsetToUTC(value2, b);
  return FieldsDiff(a, b);
}

bool IsNullSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
  return value == NullSQLTimeStampOffset;
}

TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& value) {
  if (IsNullSQLTimeStampOffset(value)) return 0;
  const TDateTime date = EncodeDate(value.Year, value.Month, value.Day);
  const TDateTime time = EncodeTime(value.Hour, value.Minute, value.Second,
                                    static_cast<int>(value.Fractions & 0xFFFF));
  return ComposeDateTime(date, time);
}

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& value) {
  if (value.Month == 0 || value.Month > 12) return false;
  if (value.Day > DaysInMonth(value.Year, value.Month)) return false;
  if (value.Hour > 23 || value.Minute > 59 || value.Second > 59) return false;
  if (value.TimeZoneHour > 14 || value.TimeZoneHour < -12) return false;
  // Negative minutes only carry the sign of "-00:mm" (CRSQLTimeStampTest.Validity).
  if (value.TimeZoneMinute > 59 || value.TimeZoneMinute < -59) return false;
  if (value.TimeZoneMinute < 0 && value.TimeZoneHour != 0) return false;
  if (value.TimeZoneHour == 14 && value.TimeZoneMinute > 0) return false;
  return true;
}

void ShiftSQLTimeStampByOffset(const TSQLTimeStampOffset& value, TSQLTimeStamp& result) {
  MoveByMinutes(value, OffsetMinutes(value), result);
}

void SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& value, TSQLTimeStamp& result) {
  MoveByMinutes(value, -OffsetMinutes(value), result);
}

namespace {

// ParseTimeStampFractions for a text already read as the date-time value.
int FractionsOf(std::string_view text, TDateTime value, const TFormatSettings& settings,
                int fractionDigits) {
  int hour, minute, second, msec;
  DecodeTime(value, hour, minute, second, msec);
  const std::string sep(1, settings.TimeSeparator);

  size_t at = text.find(IntToStr(hour) + sep);
  size_t matchLength = IntToStr(hour).size() + 1;
  if (at == std::string_view::npos && hour > 12) {
    at = text.find(IntToStr(hour - 12) + sep);
    matchLength = IntToStr(hour - 12).size() + 1;
  }
  if (at == std::string_view::npos) return 0;
  size_t rest = at + matchLength;

  // The minute's text followed by the separator; the rest starts at that
  // separator, which the seconds' search below begins with.
  const std::string minuteText = IntToStr(minute);
  at = FindFrom(text, minuteText + sep, rest);
  if (at == std::string_view::npos) return 0;
  rest = at + minuteText.size();

  std::string secondMatch = sep + IntToStr(second);
  at = FindFrom(text, secondMatch, rest);
  if (at == std::string_view::npos && second < 10) {
    secondMatch = sep + "0" + IntToStr(second);
    at = FindFrom(text, secondMatch, rest);
  }
  if (at == std::string_view::npos) return 0;
  // ":0" of ":00" for second 0.
  if (at == rest && second == 0 && at + secondMatch.size() < text.size() &&
      text[at + secondMatch.size()] == '0')
    secondMatch += '0';

  // Past the seconds and the decimal separator.
  size_t p = at + secondMatch.size() + 1;
  std::string digits;
  while (p < text.size() && IsDigit(text[p])) {
    if (static_cast<int>(digits.size()) < kMaxFractionDigits) digits += text[p];
    ++p;
  }
  if (digits.empty()) return 0;
  const int wanted = std::min(fractionDigits, kMaxFractionDigits);
  while (static_cast<int>(digits.size()) < wanted) digits += '0';
  return std::stoi(digits);
}

}  // namespace

int ParseTimeStampFractions(std::string_view text, const TFormatSettings& settings,
                            int fractionDigits) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, FormatSettings())) return 0;
  return FractionsOf(text, value, settings, fractionDigits);
}

bool TryParseSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& result,
                                int fractionDigits) {
  result = NullSQLTimeStampOffset;
  if (text.empty()) return false;

  // An offset is read only where the text ends in a sign and "hh:nn"; the
  // date-time is parsed without it. (Taking the last five characters of any
  // text longer than its value written back read "5.123" of
  // "... 12:30:45.123" as an offset; CRSQLTimeStampTest.ParsesTextsAsPythonReadsThem.)
  std::string_view body = text;
  while (!body.empty() && static_cast<unsigned char>(body.back()) <= ' ') body.remove_suffix(1);
  bool hasOffset = false;
  bool negative = false;
  int offsetHour = 0;
  int offsetMinute = 0;
  const char timeSep = FormatSettings().TimeSeparator;
  if (body.size() >= 6) {
    const std::string_view tail = body.substr(body.size() - 6);
    if ((tail[0] == '+' || tail[0] == '-') && IsDigit(tail[1]) && IsDigit(tail[2]) &&
        tail[3] == timeSep && IsDigit(tail[4]) && IsDigit(tail[5])) {
      hasOffset = true;
      negative = tail[0] == '-';
      offsetHour = (tail[1] - '0') * 10 + (tail[2] - '0');
      offsetMinute = (tail[4] - '0') * 10 + (tail[5] - '0');
      body.remove_suffix(6);
    }
  }

  TDateTime value;
  if (body.empty() || !TryStrToDateTime(body, value, FormatSettings())) return false;
  TSQLTimeStampOffset r = DateTimeToSQLTimeStampOffset(value);
  if (r.Fractions == 0)
    r.Fractions = static_cast<uint32_t>(FractionsOf(body, value, FormatSettings(), fractionDigits));
  if (hasOffset) {
    if (offsetHour == 0) {
      r.TimeZoneHour = 0;
      r.TimeZoneMinute = static_cast<int16_t>(negative ? -offsetMinute : offsetMinute);
    } else {
      r.TimeZoneHour = static_cast<int16_t>(negative ? -offsetHour : offsetHour);
      r.TimeZoneMinute = static_cast<int16_t>(offsetMinute);
    }
  }
  if (!IsValidSQLTimeStampOffset(r)) return false;
  result = r;
  return true;
}

void ParseSQLTimeStampOffset(std::string_view text, int fractionDigits,
                             TSQLTimeStampOffset& result) {
  if (!TryParseSQLTimeStampOffset(text, result, fractionDigits))
    throw EConvertError("Could not parse SQL TimeStamp string");
}

// ---------------------------------------------------------------------------
// Formatting

void SQLTimeStampToString(std::string& result, std::string_view format, const TSQLTimeStamp& value,
                          const TFormatSettings& settings) {
  // The platform's pattern interpreter writes the fields; only the fraction
  // is the time stamp's own: a run of 1 to 7 "z" writes that many leading
  // digits of Fractions padded with zeros on the left.
  TDateTimeFields fields;
  fields.Year = value.Year;
  fields.Month = value.Month;
  fields.Day = value.Day;
  fields.Hour = value.Hour;
  fields.Minute = value.Minute;
  fields.Second = value.Second;
  fields.MSec = value.Fractions != 0 ? 1 : 0;
  // Day names only for a real calendar date; day 1 (0001-01-01) was a Monday.
  fields.DayOfWeek = 0;
  if (value.Month >= 1 && value.Month <= 12 && value.Day >= 1 &&
      value.Day <= DaysInMonth(value.Year, value.Month))
    fields.DayOfWeek =
        static_cast<int>((DayNumber(value.Year, value.Month, value.Day) % 7 + 7) % 7) + 1;
  const std::string fractions = std::to_string(value.Fractions);
  result = FormatDateTimeFields(format, fields, settings, [&fractions](int runLength) {
    const size_t digits = static_cast<size_t>(std::min(runLength, 7));
    std::string text = fractions;
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    text.resize(digits);
    return text;
  });
}

}  // namespace vex
