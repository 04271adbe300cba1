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

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[at + i]) != Lower(prefix[i])) return false;
  return true;
}

std::string Padded(int64_t value, int width) {
  std::string text = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  return value < 0 ? "-" + text : text;
}

// Level 1 is the caller's pattern, level 2 a format string of the settings
// that it names; a name inside those writes nothing.
class TTimeStampFormatter {
 public:
  TTimeStampFormatter(const TSQLTimeStamp& value, const TFormatSettings& settings)
      : V(value), S(settings) {
    Out.reserve(256);
  }

  void Write(std::string_view format, int level) {
    if (level > 2) return;
    char lastToken = 0;  // the last letter specifier, 'n' for minutes written as "m"
    size_t i = 0;
    while (i < format.size()) {
      const char c = format[i];
      const char lc = Lower(c);
      if (c == '\'' || c == '"') {
        size_t end = format.find(c, i + 1);
        if (end == std::string_view::npos) end = format.size();
        Out.append(format.substr(i + 1, end - i - 1));
        i = end < format.size() ? end + 1 : end;
        continue;
      }
      if (c == '/') {
        if (S.DateSeparator) Out += S.DateSeparator;
        ++i;
        continue;
      }
      if (c == ':') {
        if (S.TimeSeparator) Out += S.TimeSeparator;
        ++i;
        continue;
      }
      if (lc < 'a' || lc > 'z') {
        Out += c;
        ++i;
        continue;
      }
      if (lc == 'a') {
        lastToken = 'a';
        if (StartsWithNoCase(format, i, "am/pm")) {
          Out.append(format.substr(V.Hour >= 12 ? i + 3 : i, 2));
          i += 5;
          UsedAmPm = true;
        } else if (StartsWithNoCase(format, i, "a/p")) {
          Out += format[V.Hour >= 12 ? i + 2 : i];
          i += 3;
          UsedAmPm = true;
        } else if (StartsWithNoCase(format, i, "ampm")) {
          Out += V.Hour >= 12 ? S.TimePMString : S.TimeAMString;
          i += 4;
          UsedAmPm = true;
        } else if (StartsWithNoCase(format, i, "aaaa")) {
          Out += DayName(true);
          i += 4;
        } else if (StartsWithNoCase(format, i, "aaa")) {
          Out += DayName(false);
          i += 3;
        } else {
          Out += c;
          ++i;
        }
        continue;
      }
      size_t j = i;
      while (j < format.size() && Lower(format[j]) == lc) ++j;
      int count = static_cast<int>(j - i);
      char token = lc;
      if (token == 'm' && lastToken == 'h' && count <= 2) token = 'n';
      switch (token) {
        case 'c':
          count = 1;
          Write(S.ShortDateFormat, level + 1);
          if (V.Hour || V.Minute || V.Second || V.Fractions) {
            Out += ' ';
            Write(S.LongTimeFormat, level + 1);
          }
          break;
        case 'd':
          if (count <= 2)
            Out += Padded(V.Day, count);
          else if (count == 3)
            Out += DayName(false);
          else if (count == 4)
            Out += DayName(true);
          else if (count == 5)
            Write(S.ShortDateFormat, level + 1);
          else
            Write(S.LongDateFormat, level + 1);
          break;
        case 'm':
          if (count <= 2)
            Out += Padded(V.Month, count);
          else if (V.Month >= 1 && V.Month <= 12)
            Out += count == 3 ? S.ShortMonthNames[V.Month - 1] : S.LongMonthNames[V.Month - 1];
          break;
        case 'y':
          if (count <= 2)
            Out += Padded(V.Year % 100, 2);
          else
            Out += Padded(V.Year, 4);
          break;
        case 'e':
        case 'g': {
          // The platform's calendar is the Gregorian one: its era writer
          // gives the era name and the era year.
          TDateTimeFields fields;
          fields.Year = V.Year;
          Out += FormatDateTimeFields(std::string(static_cast<size_t>(count), lc), fields, S);
          break;
        }
        case 'h': {
          int h = V.Hour;
          if (UsedAmPm || AmPmFollows(format, j)) {
            h %= 12;
            if (h == 0) h = 12;
          }
          Out += Padded(h, count >= 2 ? 2 : 1);
          break;
        }
        case 'n':
          Out += Padded(V.Minute, count >= 2 ? 2 : 1);
          break;
        case 's':
          Out += Padded(V.Second, count >= 2 ? 2 : 1);
          break;
        case 'z': {
          const int digits = std::min(count, 7);
          Out += Padded(V.Fractions, digits).substr(0, static_cast<size_t>(digits));
          break;
        }
        case 't':
          Write(count == 1 ? S.ShortTimeFormat : S.LongTimeFormat, level + 1);
          break;
        default:
          Out.append(format.substr(i, static_cast<size_t>(count)));
          break;
      }
      lastToken = token;
      i += static_cast<size_t>(count);
    }
  }

  std::string Out;

 private:
  std::string DayName(bool longName) const {
    if (V.Month < 1 || V.Month > 12 || V.Day < 1 || V.Day > DaysInMonth(V.Year, V.Month)) return "";
    // Day 1 (0001-01-01) was a Monday.
    const int32_t dayNumber = DayNumber(V.Year, V.Month, V.Day);
    const int dow = static_cast<int>(((dayNumber % 7) + 7) % 7);  // 0 = Sunday
    return longName ? S.LongDayNames[static_cast<size_t>(dow)]
                    : S.ShortDayNames[static_cast<size_t>(dow)];
  }

  // Whether the first "a" from `from` on, outside quotes and before the next
  // "h", begins an am/pm, a/p or ampm specifier.
  static bool AmPmFollows(std::string_view format, size_t from) {
    for (size_t j = from; j < format.size(); ++j) {
      const char c = format[j];
      if (c == '\'' || c == '"') {
        const size_t end = format.find(c, j + 1);
        if (end == std::string_view::npos) return false;
        j = end;
        continue;
      }
      const char lc = Lower(c);
      if (lc == 'h') return false;
      if (lc == 'a')
        return StartsWithNoCase(format, j, "am/pm") || StartsWithNoCase(format, j, "a/p") ||
               StartsWithNoCase(format, j, "ampm");
    }
    return false;
  }

  const TSQLTimeStamp& V;
  const TFormatSettings& S;
  bool UsedAmPm = false;
};

}  // namespace

void SQLTimeStampToString(std::string& result, std::string_view format, const TSQLTimeStamp& value,
                          const TFormatSettings& settings) {
  TTimeStampFormatter formatter(value, settings);
  formatter.Write(format.empty() ? std::string_view("c") : format, 1);
  result = std::move(formatter.Out);
}

}  // namespace vex
