// Dates and times, in the order of this file: day arithmetic (days from
// 1970-01-01 both ways, the linear form of a date-time), the pattern
// formatter TDateFormatter, the scanner TDateScanner that parses text by the
// settings' patterns, then the public functions: calendar (encode, decode),
// time stamps, the clock, Julian and Unix dates, and text (format and parse).
// Ranges are checked once, in the Try functions (TryEncodeDate, TryStrToDate,
// ...); the functions without Try raise EConvertError when those fail.
#include "DateUtils.h"

#include <cmath>
#include <ctime>

#include "Exceptions.h"
#include "NumText.h"

namespace vex {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March: January and February belong to the year before, which puts the
  // leap day at the very end of a year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 from a negative year makes the division
  // round down instead of towards zero, so yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month index runs from 0 for March to 11 for February, and (153 * index + 2) / 5 gives the
  // days before that month. January has index 10, so 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4 and yoe 369, so doe is 135080. Then 4 * 146097 + 135080 -
  // 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil step by step, with the same eras and March-based years.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era. For
  // doe 135080 this is (135080 - 92 + 3) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted in the year before, so they get their calendar year back
  // here.
  year = static_cast<int>(y + (month <= 2));
}

constexpr int64_t kDayNumberOf1970 = 719163;  // day number of 1970-01-01

// The date-time as a plain count of days (time of day always added), and back.
double DateTimeToLinear(TDateTime value) {
  // A negative TDateTime keeps its time of day as a magnitude: -1.25 is day -1 at 06:00, not six
  // hours before day -1. Its linear form is -1 + 0.25 = -0.75, which can be added and subtracted
  // normally.
  if (value >= 0) return value;
  double whole = std::trunc(value);
  return whole + std::fabs(value - whole);
}

TDateTime LinearToDateTime(double days) {
  if (days >= 0) return days;
  // floor, not trunc, finds the day the moment falls in: -0.75 gives day -1 and fraction 0.25,
  // which is stored as -1.25.
  double whole = std::floor(days);
  double fraction = days - whole;
  return fraction == 0 ? whole : whole - fraction;
}

[[noreturn]] void RaiseInvalidTimeStamp(int32_t date, int32_t time) {
  throw EConvertError("'" + std::to_string(date) + "." + std::to_string(time) +
                      "' is not a valid timestamp");
}

// The fields of a time stamp: its calendar date (all zero for a day number
// below 1), its time of day and its day of the week, all read from one
// stamp: a value decoded whole is converted (and rounded) once.
void DecodeStamp(const TTimeStamp& stamp, TDateTimeFields& f) {
  if (stamp.Date <= 0)
    f.Year = f.Month = f.Day = 0;
  else
    DayNumberToDate(stamp.Date, f.Year, f.Month, f.Day);
  f.Hour = stamp.Time / 3600000;
  f.Minute = stamp.Time / 60000 % 60;
  f.Second = stamp.Time / 1000 % 60;
  f.MSec = stamp.Time % 1000;
  // Day 1 (0001-01-01) was a Monday (as DayOfWeek counts).
  f.DayOfWeek = static_cast<int>(((static_cast<int64_t>(stamp.Date) % 7) + 7) % 7) + 1;
}

// Folds ASCII letters only and does not depend on the locale; bytes of multibyte characters pass
// through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  // When `at` lies past the end the subtraction wraps to a huge number, and the second test then
  // rejects it.
  if (text.size() - at < prefix.size() || at > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[at + i]) != Lower(prefix[i])) return false;
  return true;
}

// The sign does not count towards the width: -5 with width 2 gives "-05".
std::string Padded(int value, int width) {
  std::string text = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return value < 0 ? "-" + text : text;
}

// The pattern formatter, shared by date-times and SQL time stamps. Level 1 is
// the caller's pattern, level 2 a format string of the settings that it
// names; names inside those write nothing. A run of "z" writes the
// milliseconds, or what `fraction` writes for it when the caller gives one.
class TDateFormatter {
 public:
  TDateFormatter(const TDateTimeFields& fields, const TFormatSettings& settings,
                 const TFractionWriter* fraction = nullptr)
      : F(fields), S(settings), Fraction(fraction) {}

  void Write(std::string_view format, int level) {
    // Stops the recursion: a settings format that names itself, such as "c" inside
    // ShortDateFormat, would otherwise never end.
    if (level > 2) return;
    // Set by an hour run and cleared by the next letter run. Quoted text, separators and other
    // characters leave it alone, so "mm" in "hh:mm" means minutes, but in "hh:ss mm" it means the
    // month.
    bool lastWasHour = false;
    size_t i = 0;
    while (i < format.size()) {
      char c = format[i];
      char lc = Lower(c);
      auto runLength = [&]() {
        size_t j = i;
        while (j < format.size() && Lower(format[j]) == lc) ++j;
        return static_cast<int>(j - i);
      };
      if (c == '\'' || c == '"') {
        size_t end = format.find(c, i + 1);
        // A quote that is never closed takes the rest of the pattern as literal text. There is no
        // escape for a quote character; the other kind of quote has to enclose it.
        if (end == std::string_view::npos) end = format.size();
        Out.append(format.substr(i + 1, end - i - 1));
        i = end < format.size() ? end + 1 : end;
        continue;
      }
      if (lc == 'a') {
        // Any letter between the hour and an "m" makes the "m" a month,
        // whether or not the letter begins a specifier.
        lastWasHour = false;
        if (StartsWithNoCase(format, i, "am/pm")) {
          bool pm = F.Hour >= 12;
          // Copies the letters from the pattern itself, so their case is kept: "AM/PM" writes "PM"
          // and "am/pm" writes "pm".
          Out.append(format.substr(pm ? i + 3 : i, 2));
          i += 5;
          // Stays set for the rest of this formatter, nested formats included, so hours written
          // after the marker also use the 12-hour clock.
          UsedAmPm = true;
          continue;
        }
        if (StartsWithNoCase(format, i, "a/p")) {
          Out += format[F.Hour >= 12 ? i + 2 : i];
          i += 3;
          UsedAmPm = true;
          continue;
        }
        if (StartsWithNoCase(format, i, "ampm")) {
          Out += F.Hour >= 12 ? S.TimePMString : S.TimeAMString;
          i += 4;
          UsedAmPm = true;
          continue;
        }
        // Must be tested before "aaa", which would match the first three letters and leave the
        // fourth as plain text.
        if (StartsWithNoCase(format, i, "aaaa")) {
          Out += DayName(true);
          i += 4;
          continue;
        }
        if (StartsWithNoCase(format, i, "aaa")) {
          Out += DayName(false);
          i += 3;
          continue;
        }
        Out += c;
        ++i;
        continue;
      }
      if (c == '/') {
        // A zero separator character means none: the slash then writes nothing.
        if (S.DateSeparator) Out += S.DateSeparator;
        ++i;
        continue;
      }
      if (c == ':') {
        if (S.TimeSeparator) Out += S.TimeSeparator;
        ++i;
        continue;
      }
      bool isLetter = lc >= 'a' && lc <= 'z';
      if (!isLetter) {
        Out += c;
        ++i;
        continue;
      }
      int count = runLength();
      bool hour = false;
      switch (lc) {
        case 'c':
          // Consumes a single letter whatever the run, so "cc" writes the whole date-time twice.
          count = 1;
          Write(S.ShortDateFormat, level + 1);
          // The time is left out when every part of it is zero, so midnight appears as a bare
          // date.
          if (F.Hour || F.Minute || F.Second || F.MSec) {
            Out += ' ';
            Write(S.LongTimeFormat, level + 1);
          }
          break;
        case 'd':
          // One or two letters write the day number, three and four its short and long name, five
          // the settings' short date, and six or more the long date.
          if (count <= 2)
            Out += Padded(F.Day, count);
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
          // Only runs of one or two can mean minutes. Three letters or more always name the month,
          // and write nothing when the month is 0, as it is for a day number below 1.
          if (lastWasHour && count <= 2)
            Out += Padded(F.Minute, count);
          else if (count <= 2)
            Out += Padded(F.Month, count);
          else if (F.Month >= 1 && F.Month <= 12)
            Out += count == 3 ? S.ShortMonthNames[F.Month - 1] : S.LongMonthNames[F.Month - 1];
          break;
        case 'y':
          if (count <= 2)
            Out += Padded(F.Year % 100, 2);
          else
            Out += Padded(F.Year, 4);
          break;
        case 'e': {
          std::string year = count <= 2 ? Padded(F.Year % 100, 2) : Padded(F.Year, 4);
          // A single "e" drops the leading zero: 2005 gives "05" and then "5", while 2000 gives
          // "0".
          if (count == 1 && year.size() > 1 && year[0] == '0') year.erase(0, 1);
          Out += year;
          break;
        }
        case 'g':
          Out += "AD";
          break;
        case 'h': {
          hour = true;
          int h = F.Hour;
          // The marker usually comes after the hour, so the pattern is searched ahead as well. On
          // the 12-hour clock 0 becomes 12 and 13 becomes 1.
          if (UsedAmPm || AmPmFollows(format, i + count)) {
            h %= 12;
            if (h == 0) h = 12;
          }
          Out += Padded(h, count >= 2 ? 2 : 1);
          break;
        }
        case 'n':
          Out += Padded(F.Minute, count >= 2 ? 2 : 1);
          break;
        case 's':
          Out += Padded(F.Second, count >= 2 ? 2 : 1);
          break;
        case 'z':
          if (Fraction)
            Out += (*Fraction)(count);
          else
            Out += count >= 2 ? Padded(F.MSec, 3) : std::to_string(F.MSec);
          break;
        case 't':
          Write(count == 1 ? S.ShortTimeFormat : S.LongTimeFormat, level + 1);
          break;
        default:
          // A letter that is no specifier is copied as it stands, with its whole run and its own
          // case.
          Out.append(format.substr(i, count));
          break;
      }
      lastWasHour = hour;
      i += count;
    }
  }

  std::string Out;

 private:
  std::string DayName(bool longName) const {
    if (F.DayOfWeek < 1 || F.DayOfWeek > 7) return "";
    return longName ? S.LongDayNames[F.DayOfWeek - 1] : S.ShortDayNames[F.DayOfWeek - 1];
  }

  // Whether the first "a" after position `from`, outside quotes and before the
  // next "h", begins an am/pm, a/p or ampm specifier.
  static bool AmPmFollows(std::string_view format, size_t from) {
    // Stopping at the next "h" ties a marker to the nearest hour before it: in "hh hh am/pm" only
    // the second hour takes the marker from this search.
    for (size_t j = from; j < format.size(); ++j) {
      char c = format[j];
      if (c == '\'' || c == '"') {
        size_t end = format.find(c, j + 1);
        // The rest of the pattern is literal text, so no marker can follow.
        if (end == std::string_view::npos) return false;
        j = end;
        continue;
      }
      char lc = Lower(c);
      if (lc == 'h') return false;
      if (lc == 'a')
        return StartsWithNoCase(format, j, "am/pm") || StartsWithNoCase(format, j, "a/p") ||
               StartsWithNoCase(format, j, "ampm");
    }
    return false;
  }

  const TDateTimeFields& F;
  const TFormatSettings& S;
  const TFractionWriter* Fraction;  // null: "z" writes F.MSec
  bool UsedAmPm = false;
};

// ---- Parsing ----

class TDateScanner {
 public:
  // Keeps a view of the text and a reference to the settings, so both must outlive the scanner.
  // The methods move P forward, and a failed one may leave it part of the way.
  TDateScanner(std::string_view text, const TFormatSettings& settings) : T(text), S(settings) {}

  void SkipBlanks() {
    while (P < T.size() && (T[P] == ' ' || T[P] == '\t')) ++P;
  }
  bool AtEnd() const { return P >= T.size(); }

  bool Number(int& value, int& digits) {
    value = 0;
    digits = 0;
    while (P < T.size() && T[P] >= '0' && T[P] <= '9') {
      // Nine digits always fit in an int; a tenth makes the number fail rather than overflow.
      if (digits >= 9) return false;
      value = value * 10 + (T[P++] - '0');
      ++digits;
    }
    return digits > 0;
  }

  // A fraction of a second of any length: its first three digits are the
  // milliseconds, the rest is dropped (databases write up to nine digits;
  // DateUtilsTest StrToDateTime.ParsesTheDocumentedGrammar).
  bool Milliseconds(int& msec) {
    msec = 0;
    int digits = 0;
    for (; P < T.size() && T[P] >= '0' && T[P] <= '9'; ++P, ++digits)
      if (digits < 3) msec = msec * 10 + (T[P] - '0');
    if (digits == 0) return false;
    // Missing places count as zeros: ".5" is 500 milliseconds and ".05" is 50.
    for (; digits < 3; ++digits) msec *= 10;
    return true;
  }

  bool Char(char c) {
    // A zero character in the settings means no separator, and must not match a zero byte in the
    // text.
    if (c != 0 && P < T.size() && T[P] == c) {
      ++P;
      return true;
    }
    return false;
  }

  bool Date(TDateTime& value) {
    int n[3], len[3];
    int count = 0;
    if (!Number(n[0], len[0])) return false;
    count = 1;
    while (count < 3) {
      size_t save = P;
      if (!Char(S.DateSeparator)) break;
      if (!Number(n[count], len[count])) {
        // Gives the separator back when no number follows it, so that the caller's AtEnd test sees
        // it and refuses the text.
        P = save;
        break;
      }
      ++count;
    }
    // A separator right after the date ("2020-01-20-") belongs to nothing.
    if (count < 2) return false;
    enum { MDY, DMY, YMD } order = MDY;
    // The first d, y or m in the short date format decides the order of the numbers: "yyyy-mm-dd"
    // gives YMD, "dd/mm/yyyy" gives DMY. MDY stands if none is found.
    for (char c : S.ShortDateFormat) {
      char lc = Lower(c);
      if (lc == 'd') {
        order = DMY;
        break;
      }
      if (lc == 'y') {
        order = YMD;
        break;
      }
      if (lc == 'm') {
        order = MDY;
        break;
      }
    }
    int year, month, day, yearDigits;
    // A lambda, so the clock is read only when the year is missing or short. The vex:: is needed
    // because the member Date hides the function of that name.
    auto currentYear = [] {
      int y, m, d;
      DecodeDate(vex::Date(), y, m, d);
      return y;
    };
    if (count == 2) {
      year = currentYear();
      // Marks the current year as complete, so that it is not expanded below. With two numbers,
      // YMD and MDY both read month then day.
      yearDigits = 4;
      if (order == DMY) {
        day = n[0];
        month = n[1];
      } else {
        month = n[0];
        day = n[1];
      }
    } else if (order == YMD) {
      year = n[0];
      yearDigits = len[0];
      month = n[1];
      day = n[2];
    } else if (order == DMY) {
      day = n[0];
      month = n[1];
      year = n[2];
      yearDigits = len[2];
    } else {
      month = n[0];
      day = n[1];
      year = n[2];
      yearDigits = len[2];
    }
    // Goes by the digits typed, not by the value: "20" is expanded to a full year, while "0020"
    // stays year 20.
    if (yearDigits <= 2)
      year = ExpandTwoDigitYear(year, currentYear(), S.TwoDigitYearCenturyWindow);
    return TryEncodeDate(year, month, day, value);
  }

  bool AmPm(int& hourOffset, bool& seen) {
    seen = false;
    auto matches = [&](std::string_view word) {
      // An empty settings string would match at every position, so it is ruled out first.
      return !word.empty() && StartsWithNoCase(T, P, word);
    };
    if (matches(S.TimeAMString) || matches("AM")) {
      // Moves on by the length of whichever word matched; the settings' own string is preferred
      // and may be longer or shorter than the fixed "AM".
      P += matches(S.TimeAMString) ? S.TimeAMString.size() : 2;
      hourOffset = 0;
      seen = true;
    } else if (matches(S.TimePMString) || matches("PM")) {
      P += matches(S.TimePMString) ? S.TimePMString.size() : 2;
      hourOffset = 12;
      seen = true;
    }
    return seen;
  }

  bool Time(TDateTime& value) {
    int hour, minute = 0, second = 0, msec = 0, digits;
    if (!Number(hour, digits)) return false;
    bool hasMinute = false;
    if (Char(S.TimeSeparator)) {
      if (!Number(minute, digits)) return false;
      hasMinute = true;
      if (Char(S.TimeSeparator)) {
        if (!Number(second, digits)) return false;
        // A fraction is read only after seconds, and once the decimal separator is there at least
        // one digit must follow.
        if (Char(S.DecimalSeparator) && !Milliseconds(msec)) return false;
      }
    }
    SkipBlanks();
    int offset = 0;
    bool seen = false;
    AmPm(offset, seen);
    // A bare number is not a time: "12" fails, but "12:00" and "3 PM" pass.
    if (!hasMinute && !seen) return false;
    if (seen) {
      if (hour < 1 || hour > 12) return false;
      // The remainder turns 12 into 0 before the offset is added: 12 AM gives 0, 12 PM gives 12
      // and 3 PM gives 15.
      hour = hour % 12 + offset;
    }
    return TryEncodeTime(hour, minute, second, msec, value);
  }

  size_t P = 0;

 private:
  std::string_view T;
  const TFormatSettings& S;
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// ---- Calendar ----

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returning 0 keeps the table index in range and makes every day of such a month invalid.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Counts 0001-01-01 as day 1. Nothing is checked here, so callers must pass a valid date, as
// TryEncodeDate does.
int32_t DayNumber(int year, int month, int day) {
  return static_cast<int32_t>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kDayNumberOf1970);
}

void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day) {
  CivilFromDays(static_cast<int64_t>(dayNumber) - kDayNumberOf1970, year, month, day);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  // Moves from day numbers to TDateTime's own day zero. `date` is written only on success.
  date = DayNumber(year, month, day) - DateDelta;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date))
    throw EConvertError("Invalid argument to date encode");
  return date;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // The sum is a whole number of milliseconds, so only the division rounds. 06:00 is 21600000 /
  // 86400000 = 0.25.
  time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime time;
  if (!TryEncodeTime(hour, minute, second, msec, time))
    throw EConvertError("Invalid argument to time encode");
  return time;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // The time points away from zero for days below zero: day -1 at 06:00 is -1 - 0.25 = -1.25.
  // Plain addition would give -0.75, which reads as day 0 at 18:00.
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // The stamp is rounded to the millisecond first, so a value a hair before midnight decodes as
  // the next day, in step with DecodeTime, which uses the same conversion.
  TTimeStamp stamp = DateTimeToTimeStamp(value);
  if (stamp.Date <= 0) {
    year = month = day = 0;
    return;
  }
  DayNumberToDate(stamp.Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int32_t ms = DateTimeToTimeStamp(value).Time;
  hour = ms / 3600000;
  minute = ms / 60000 % 60;
  second = ms / 1000 % 60;
  msec = ms % 1000;
}

TDateTimeFields DecodeDateTimeFields(TDateTime value) {
  TDateTimeFields f;
  DecodeStamp(DateTimeToTimeStamp(value), f);
  return f;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec) {
  const TDateTimeFields f = DecodeDateTimeFields(value);
  year = f.Year;
  month = f.Month;
  day = f.Day;
  hour = f.Hour;
  minute = f.Minute;
  second = f.Second;
  msec = f.MSec;
}

int DayOfWeek(TDateTime value) {
  int32_t date = DateTimeToTimeStamp(value).Date;
  // Day 1 (0001-01-01) was a Monday.
  int r = static_cast<int>(((static_cast<int64_t>(date) % 7) + 7) % 7);
  // Sunday is 1 and Saturday 7. The second remainder keeps r within 0 to 6 for negative day
  // numbers: day -1 gives 6, hence 7.
  return r + 1;
}

// ---- Time stamps ----

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  // Far beyond year 9999 either way; keeps the day number inside 32 bits.
  if (!(std::fabs(value) < 1e8))
    throw EConvertError("'" + FloatToStr(value) + "' is not a valid date and time value");
  // Rounded as RoundHalfEven rounds (to nearest, ties to even, the mode the
  // process keeps), by rint: the same rounding in one instruction where
  // nearbyint saves and restores the floating-point state at each call.
  long double ms = std::rint(static_cast<long double>(value) * MSecsPerDay);
  int64_t total = static_cast<int64_t>(ms);
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(DateDelta + total / MSecsPerDay);
  // Integer division truncates towards zero, which fits the form of negative values: -1.25 is
  // -108000000 ms, so the quotient is -1 and the remainder -21600000, whose magnitude is 06:00.
  int64_t rest = total % MSecsPerDay;
  stamp.Time = static_cast<int32_t>(rest < 0 ? -rest : rest);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  // Only day numbers from 1 up are accepted, although DateTimeToTimeStamp can itself produce lower
  // ones.
  if (stamp.Time < 0 || stamp.Date <= 0) RaiseInvalidTimeStamp(stamp.Date, stamp.Time);
  return ComposeDateTime(static_cast<double>(stamp.Date) - DateDelta,
                         static_cast<double>(stamp.Time) / MSecsPerDay);
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  // A double holds every whole number up to 2^53, far more than the milliseconds up to year 9999,
  // so calendar dates lose nothing.
  return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  if (msecs == 0) RaiseInvalidTimeStamp(0, 0);
  // The negated comparison also refuses NaN, for which every comparison is false. The bound keeps
  // the day number within 32 bits.
  if (!(std::fabs(msecs) < 1e8 * MSecsPerDay))
    throw EConvertError("'" + FloatToStr(msecs) + "' is not a valid count of milliseconds");
  TTimeStamp stamp;
  // Anything below a millisecond is cut off, not rounded. 90000000 gives Date 1 and Time 3600000,
  // one hour into the day.
  stamp.Date = static_cast<int32_t>(std::trunc(msecs / MSecsPerDay));
  stamp.Time = static_cast<int32_t>(std::fmod(std::trunc(msecs), static_cast<double>(MSecsPerDay)));
  return stamp;
}

// ---- Clock ----

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  // Nanoseconds are cut down to whole milliseconds, so the value is at most 999 and EncodeTime
  // accepts it.
  return ComposeDateTime(date, EncodeTime(local.tm_hour, local.tm_min, seconds,
                                          static_cast<int>(now.tv_nsec / 1000000)));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  TDateTime now = Now();
  // Takes the magnitude because the time part of a negative TDateTime is negative.
  return std::fabs(now - std::trunc(now));
}

// ---- Other calendars ----

double DateTimeToJulianDate(TDateTime value) { return DateTimeToLinear(value) + JulianEpochDelta; }

TDateTime JulianDateToDateTime(double julianDate) {
  return LinearToDateTime(julianDate - JulianEpochDelta);
}

int64_t DateTimeToUnix(TDateTime value) {
  // Needs the linear form, because in a negative TDateTime the time of day runs the wrong way for
  // plain subtraction. long double keeps the seconds of distant dates precise before rounding.
  return Round((static_cast<long double>(DateTimeToLinear(value)) - UnixDateDelta) * SecsPerDay);
}

TDateTime UnixToDateTime(int64_t seconds) {
  // Whole days and the rest separately, so that large counts keep their seconds.
  int64_t days = seconds / SecsPerDay;
  int64_t rest = seconds % SecsPerDay;
  // The remainder takes the sign of the count, so it is moved into the day before: -1 second
  // becomes day -1 with 86399 seconds.
  if (rest < 0) {
    rest += SecsPerDay;
    --days;
  }
  double linear = static_cast<double>(days) + UnixDateDelta;
  if (linear >= 0) return linear + static_cast<double>(rest) / SecsPerDay;
  // Below day zero the time is subtracted, the same form that ComposeDateTime produces.
  return rest == 0 ? linear : linear - static_cast<double>(rest) / SecsPerDay;
}

// ---- Text ----

std::string FormatDateTimeFields(std::string_view format, const TDateTimeFields& fields,
                                 const TFormatSettings& settings) {
  TDateFormatter formatter(fields, settings);
  // An empty pattern stands for "c", the short date followed by any time that is not zero.
  formatter.Write(format.empty() ? std::string_view("c") : format, 1);
  return formatter.Out;
}

std::string FormatDateTimeFields(std::string_view format, const TDateTimeFields& fields,
                                 const TFormatSettings& settings, const TFractionWriter& fraction) {
  TDateFormatter formatter(fields, settings, &fraction);
  formatter.Write(format.empty() ? std::string_view("c") : format, 1);
  return formatter.Out;
}

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
  return FormatDateTimeFields(format, DecodeDateTimeFields(value), settings);
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

int ExpandTwoDigitYear(int year, int currentYear, int centuryWindow) {
  // The oldest year the window allows. With current year 2024 and window 50 it is 1974: 80 becomes
  // 1980, while 49 becomes 1949, lies below 1974 and moves to 2049. A window of 0 just uses the
  // current century.
  int century = currentYear - centuryWindow;
  year += century / 100 * 100;
  if (centuryWindow > 0 && year < century) year += 100;
  return year;
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TDateScanner scanner(Trimmed(text), settings);
  TDateTime date;
  // Text left after the date makes the whole parse fail, and `value` then keeps what it held
  // before.
  if (!scanner.Date(date) || !scanner.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TDateScanner scanner(Trimmed(text), settings);
  TDateTime time;
  if (!scanner.Time(time) || !scanner.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  std::string_view trimmed = Trimmed(text);
  {
    TDateScanner scanner(trimmed, settings);
    TDateTime date, time = 0;
    if (scanner.Date(date)) {
      if (scanner.AtEnd()) {
        value = date;
        return true;
      }
      size_t before = scanner.P;
      scanner.SkipBlanks();
      // At least one blank must separate date and time, and nothing may follow the time.
      if (scanner.P > before && scanner.Time(time) && scanner.AtEnd()) {
        value = ComposeDateTime(date, time);
        return true;
      }
    }
  }
  // Starts again from the first character, with a new scanner, for text that holds only a time.
  // "10:30" gets here when ':' is not the date separator, because Date needs at least two numbers.
  return TryStrToTime(trimmed, value, settings);
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDate(text, value, settings))
    throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return value;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToTime(text, value, settings))
    throw EConvertError("'" + std::string(text) + "' is not a valid time");
  return value;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, settings))
    throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return value;
}

}  // namespace vex
