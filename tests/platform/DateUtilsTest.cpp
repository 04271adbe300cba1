/*
 * Checks the date functions against outside references and fixed tables. Python supplies day
 * numbers, weekdays and month lengths, and the sqlite3 command supplies Julian and Unix values;
 * the remaining tests compare with values written in the tables. A reference test builds one
 * script for its whole table, runs it once, asserts that the number of output lines equals the
 * number of inputs, and then compares line i with entry i, so the order of the table is the only
 * link between the two. A date value here is a count of days from 1899-12-30 with the time as its
 * fraction, and below zero the fraction is subtracted, which is why many cases lie around that
 * day.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "DateUtils.h"
#include "Exceptions.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::RunPython;

// Holds a date as plain numbers without checking them, so the same type serves for the valid dates
// and for the rejected ones.
struct TYmd {
  int y, m, d;
};

// Boundaries of the calendar: the first and last supported years, day 0 (1899-12-30) with both
// neighbours, the step from February to March in 1900, which has no leap day, and leap days in
// 1600 and 2000. Each entry must be valid for Python's datetime.date too, which takes years 1 to
// 9999; an entry it refuses would end the script early.
const std::vector<TYmd> kDates = {{1, 1, 1},     {1, 12, 31},    {100, 2, 28},   {1582, 10, 15},
                                  {1600, 2, 29}, {1899, 12, 29}, {1899, 12, 30}, {1899, 12, 31},
                                  {1900, 2, 28}, {1900, 3, 1},   {1970, 1, 1},   {2000, 2, 29},
                                  {2020, 1, 20}, {2024, 12, 31}, {9999, 12, 31}};

// Takes each date through encoding, timestamp, weekday and decoding, with Python's proleptic
// Gregorian ordinal, where 0001-01-01 is 1, as the reference.
TEST(DayNumbers, MatchPythonOrdinalsAndWeekdays) {
  std::string script = "import datetime\nfor y, m, d in [";
  for (const TYmd& t : kDates)
    script +=
        "(" + std::to_string(t.y) + "," + std::to_string(t.m) + "," + std::to_string(t.d) + "),";
  // isoweekday() counts Monday as 1 to Sunday as 7, while DayOfWeek starts with Sunday as 1. The
  // remainder turns Sunday's 7 into 0, then 1; Monday goes from 1 to 2.
  script += "]:\n  x = datetime.date(y, m, d)\n  print(x.toordinal(), x.isoweekday() % 7 + 1)\n";
  std::vector<std::string> expected = RunPython(script);
  // Must be an ASSERT: the loop indexes expected by the positions of kDates, so it may not start
  // when the script printed fewer lines.
  ASSERT_EQ(expected.size(), kDates.size());
  for (size_t i = 0; i < kDates.size(); ++i) {
    const TYmd& t = kDates[i];
    SCOPED_TRACE(std::to_string(t.y) + "-" + std::to_string(t.m) + "-" + std::to_string(t.d));
    std::istringstream line(expected[i]);
    int ordinal, weekday;
    line >> ordinal >> weekday;
    EXPECT_EQ(DayNumber(t.y, t.m, t.d), ordinal);
    TDateTime date = EncodeDate(t.y, t.m, t.d);
    // 693594 is the ordinal of 1899-12-30, the day with value 0. For 2020-01-20 the ordinal is
    // 737444, which gives 43850. Whole days are exact in a double, so plain equality is right.
    EXPECT_EQ(date, ordinal - 693594.0);
    EXPECT_EQ(DateTimeToTimeStamp(date).Date, ordinal);
    EXPECT_EQ(DayOfWeek(date), weekday);
    int y, m, d;
    // Closes the round trip: the encoded value has to give back the same three numbers, also for
    // the negative values before 1899-12-30.
    DecodeDate(date, y, m, d);
    EXPECT_EQ(y, t.y);
    EXPECT_EQ(m, t.m);
    EXPECT_EQ(d, t.d);
  }
}

// Compares whole lines of text: the leap flag as 0 or 1, then the twelve month lengths, so 2023
// starts with "0 31 28 31". The years cover the rules for 4, 100 and 400.
TEST(Calendar, LeapYearsAndMonthLengthsMatchPythonCalendar) {
  const int years[] = {1, 4, 100, 1900, 2000, 2023, 2024, 2100, 2400};
  std::string script = "import calendar\nfor y in [";
  for (int y : years) script += std::to_string(y) + ",";
  // The star passes the lengths to print as separate arguments, which it parts with one blank. The
  // text built in the loop below has to use the same spacing. monthrange returns a pair whose
  // second item is the number of days.
  script +=
      "]:\n  print(int(calendar.isleap(y)), *[calendar.monthrange(y, m)[1] for m in range(1, "
      "13)])\n";
  std::vector<std::string> expected = RunPython(script);
  ASSERT_EQ(expected.size(), std::size(years));
  for (size_t i = 0; i < std::size(years); ++i) {
    SCOPED_TRACE(years[i]);
    std::string ours = std::to_string(IsLeapYear(years[i]) ? 1 : 0);
    for (int m = 1; m <= 12; ++m) ours += " " + std::to_string(DaysInMonth(years[i], m));
    EXPECT_EQ(ours, expected[i]);
  }
  // A month outside the year gives a length of 0 and not an exception.
  EXPECT_EQ(DaysInMonth(2020, 13), 0);
}

// Runs each bad input through both forms: the Try function has to return false, and the raising
// one has to throw EConvertError with the fixed text, which does not contain the input.
TEST(EncodeDate, RejectsInvalidDatesAndTimesWithTheSystemTexts) {
  // Rows that miss a limit by little: a leap day in a common year, the years 0 and 10000 on either
  // side of the range 1 to 9999, day 31 in a month of 30, and zero as month or day.
  const TYmd badDates[] = {{2019, 2, 29}, {0, 1, 1},    {10000, 1, 1}, {2020, 13, 1},
                           {2020, 4, 31}, {2020, 0, 1}, {2020, 1, 0},  {-5, 1, 1}};
  for (const TYmd& t : badDates) {
    SCOPED_TRACE(std::to_string(t.y) + "-" + std::to_string(t.m) + "-" + std::to_string(t.d));
    // A marker value that a failed call has to leave alone; the check after the call would show a
    // partial result.
    TDateTime value = 123;
    EXPECT_FALSE(TryEncodeDate(t.y, t.m, t.d, value));
    EXPECT_EQ(value, 123);
    try {
      EncodeDate(t.y, t.m, t.d);
      // Reached only if the call above did not throw. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  // One field per row is out of range. 24:00:00.000 is refused too, so the end of a day can only
  // be written as midnight of the next one.
  const int badTimes[][4] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : badTimes) {
    TDateTime value;
    EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], value));
    try {
      EncodeTime(t[0], t[1], t[2], t[3]);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
  }
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  // 23:59:59.999 is 86399999 ms. Exact equality holds only if the fields are summed as whole
  // milliseconds and divided once; adding separate fractions for hours, minutes and seconds could
  // differ in the last bit.
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000);
}

// Checks the split into a day ordinal and milliseconds since midnight, then the way back.
TEST(TimeStamps, SplitRoundedToMillisecondsWithTimeSubtractedBefore1899) {
  struct Case {
    const char* name;
    TDateTime value;
    int32_t date, time;
  };
  // The whole part selects the day and the size of the fraction gives the time. For -1.25 the day
  // is 693594 - 1 = 693593 and the time 0.25 * 86400000 = 21600000, thus 06:00 on 1899-12-29. Both
  // 0.5 and -0.5 mean noon of day 0. For 0.5000001 the product is 43200008.64, rounded to
  // 43200009.
  const Case cases[] = {
      {"day zero", 0, 693594, 0},
      {"noon", 0.5, 693594, 43200000},
      {"before 1899, time subtracted", -1.25, 693593, 21600000},
      {"within the day before day 0", -0.5, 693594, 43200000},
      {"rounded to 9 ms", 0.5000001, 693594, 43200009},
      // 3/2048 of a day is 126562.5 ms exactly: a tie goes to the even count.
      {"half a millisecond to even", 3.0 / 2048, 693594, 126562},
      {"half a millisecond to even, negative", -3.0 / 2048, 693594, 126562},
      {"half a millisecond to even, upward", 5.0 / 2048, 693594, 210938},
      {"2020-01-20 01:00", 43850 + 1.0 / 24, 737444, 3600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTimeStamp stamp = DateTimeToTimeStamp(c.value);
    EXPECT_EQ(stamp.Date, c.date);
    EXPECT_EQ(stamp.Time, c.time);
  }
  TTimeStamp stamp;
  stamp.Date = 693593;
  stamp.Time = 21600000;
  EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
  // The millisecond count is a plain sum of day and time, without the subtraction that the date
  // value uses before day 0.
  EXPECT_EQ(TimeStampToMSecs(stamp), 693593.0 * 86400000 + 21600000);
  TDateTime value = -600000.75;
  // The stamp keeps whole milliseconds, so the way back is compared with a tolerance. 1e-9 of a
  // day is about 0.09 ms, tight enough to notice an error of a single millisecond.
  EXPECT_NEAR(TimeStampToDateTime(DateTimeToTimeStamp(value)), value, 1e-9);
}

// A value decoded whole, or formatted, is rounded to whole milliseconds
// once: every field comes from that rounding, as each decoder gives it on
// its own. A fraction that rounds the time up to midnight moves the date
// (before 1899-12-30, where the time of day is subtracted, to the earlier
// day); a day number below 1 has no calendar date but a day of the week.
TEST(TimeStamps, EveryFieldComesFromOneRounding) {
  // One millisecond as a fraction of a day. The cases add 0.4 or 0.6 of it to land on either side
  // of the rounding limit.
  const double ms = 1.0 / MSecsPerDay;
  // This day is negative, so its cases join the time with ComposeDateTime. A plain sum would go
  // the wrong way: day -1 with 06:00 is -1.25, whereas -1 + 0.25 = -0.75 means 18:00 on day 0.
  const TDateTime before1900 = EncodeDate(1850, 6, 15);
  struct Case {
    const char* name;
    TDateTime value;
    const char* text;  // "yyyy-mm-dd hh:nn:ss.zzz ddd"
  };
  // In the last row 0001-01-01 is -693593, and taking 1.5 away gives -693594.5: the day number
  // becomes 0, which prints as zeros for year, month and day, while noon and the weekday are still
  // worked out.
  const Case cases[] = {
      {"midnight", EncodeDate(2024, 2, 29), "2024-02-29 00:00:00.000 Thu"},
      {"milliseconds", EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 123),
       "2020-01-02 03:04:05.123 Thu"},
      {"rounded down", EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 7) + 0.4 * ms,
       "2020-01-02 03:04:05.007 Thu"},
      {"rounded up to the next day",
       EncodeDate(2020, 12, 31) + EncodeTime(23, 59, 59, 999) + 0.6 * ms,
       "2021-01-01 00:00:00.000 Fri"},
      {"before 1900", ComposeDateTime(before1900, EncodeTime(13, 14, 15, 678)),
       "1850-06-15 13:14:15.678 Sat"},
      {"before 1900 rounded to a midnight",
       ComposeDateTime(before1900, EncodeTime(23, 59, 59, 999)) - 0.6 * ms,
       "1850-06-14 00:00:00.000 Fri"},
      {"negative within day zero", -0.25, "1899-12-30 06:00:00.000 Sat"},
      {"year 1", ComposeDateTime(EncodeDate(1, 1, 1), EncodeTime(0, 0, 0, 1)),
       "0001-01-01 00:00:00.001 Mon"},
      {"year 9999", EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999),
       "9999-12-31 23:59:59.999 Fri"},
      {"before year 1", EncodeDate(1, 1, 1) - 1.5, "0000-00-00 12:00:00.000 Sun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz ddd", c.value), c.text);
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(c.value, year, month, day, hour, minute, second, msec);
    // Has to copy the fields now, because the two separate decoders below write into the same
    // variables.
    const std::vector<int> whole = {year, month, day, hour, minute, second, msec};
    DecodeDate(c.value, year, month, day);
    DecodeTime(c.value, hour, minute, second, msec);
    EXPECT_EQ(whole, std::vector<int>({year, month, day, hour, minute, second, msec}));
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour,
                  minute, second, msec);
    // The first 23 characters are the date and time up to the milliseconds; the weekday name after
    // them has no counterpart among the decoded numbers.
    EXPECT_EQ(std::string(c.text).substr(0, 23), text);
  }
  // NaN has no day at all, so formatting raises and does not return a text.
  EXPECT_THROW(FormatDateTime("yyyy", NAN), EConvertError);
}

TEST(TimeStamps, InvalidStampsRaiseTheTimestampText) {
  struct Case {
    int32_t date, time;
    const char* message;
  };
  // A stamp needs a day of at least 1 and a time that is not negative. The message joins the two
  // integers with a point, without treating them as one number, hence 693594 and -1 give
  // '693594.-1'.
  const Case cases[] = {{0, 5, "'0.5' is not a valid timestamp"},
                        {-3, 0, "'-3.0' is not a valid timestamp"},
                        {693594, -1, "'693594.-1' is not a valid timestamp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TTimeStamp stamp;
    stamp.Date = c.date;
    stamp.Time = c.time;
    try {
      TimeStampToDateTime(stamp);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  try {
    // Exactly zero is refused, while the calls further down accept 5 and a negative count.
    MSecsToTimeStamp(0);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'0.0' is not a valid timestamp");
  }
  TTimeStamp split = MSecsToTimeStamp(693594.0 * 86400000 + 3600000);
  EXPECT_EQ(split.Date, 693594);
  EXPECT_EQ(split.Time, 3600000);
  // -90000000 ms is one day of 86400000 and another 3600000, both negative: the division truncates
  // toward zero, so day and time carry the same sign and the time is not moved into 0 to 86399999.
  split = MSecsToTimeStamp(-90000000);
  EXPECT_EQ(split.Date, -1);
  EXPECT_EQ(split.Time, -3600000);
  split = MSecsToTimeStamp(5);  // within the first day: no error here
  EXPECT_EQ(split.Date, 0);
  EXPECT_EQ(split.Time, 5);
  // The day number would not fit the integer field of the stamp, so the call has to raise before
  // converting it.
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(NAN), EConvertError);
}

// Parses each text, converts it to both scales, compares with sqlite3, and then converts sqlite's
// numbers back to the same text.
TEST(JulianAndUnix, MatchSqlite) {
  // Includes moments on both sides of day 0 and of the Unix epoch, where 1969-12-31 23:59:59 is
  // -1. 2038-01-19 03:14:08 is 2147483648, one more than a signed 32-bit integer holds.
  const char* texts[] = {"0001-01-01 00:00:00", "1800-06-15 06:00:00", "1899-12-29 18:00:00",
                         "1899-12-30 00:00:00", "1969-12-31 23:59:59", "1970-01-01 00:00:00",
                         "2020-01-20 12:34:56", "2038-01-19 03:14:08", "9999-12-31 23:59:59"};
  std::string sql;
  for (const char* t : texts)
    sql += std::string("SELECT printf('%.9f', julianday('") + t + "')), unixepoch('" + t + "');\n";
  std::vector<std::string> expected =
      test::RunScript("sqlite3 -separator ' ' :memory: <", sql, "oracle.sql");
  ASSERT_EQ(expected.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(texts[i]);
    TDateTime value = StrToDateTime(texts[i]);
    std::istringstream line(expected[i]);
    double julian;
    int64_t unix;
    line >> julian >> unix;
    // 1e-8 of a day is just under a millisecond, which leaves room for the limited resolution of a
    // double at Julian dates in the millions.
    EXPECT_NEAR(DateTimeToJulianDate(value), julian, 1e-8);
    EXPECT_EQ(DateTimeToUnix(value), unix);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToDateTime(unix)), texts[i]);
    // The nine printed decimals differ from the true value by far less than half a millisecond, so
    // the formatter's rounding restores the full second; cutting the value instead could show the
    // second before.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", JulianDateToDateTime(julian)), texts[i]);
  }
}

// The first reading is taken before the others, so the date cannot lie before its day. The time of
// day has to be a fraction from 0 up to, but not including, 1, and the final tolerance covers the
// time that passes between the calls.
TEST(Clock, NowIsTodayPlusTimeOfDay) {
  TDateTime before = Now();
  TDateTime today = Date();
  TDateTime time = Time();
  EXPECT_GE(today, std::trunc(before));
  EXPECT_GE(time, 0);
  EXPECT_LT(time, 1);
  EXPECT_NEAR(Now(), today + time, 1.0 / 24 / 60);  // a minute
}

TEST(FormatDateTime, WritesEverySpecifier) {
  // Sunday 2020-01-05 13:04:09.007
  TDateTime value = EncodeDate(2020, 1, 5) + EncodeTime(13, 4, 9, 7);
  struct Case {
    const char* format;
    const char* expected;
  };
  // The letter m means month, but minutes when it follows an hour: "h:m" gives 13:4 while "m"
  // alone gives 1. An empty format acts like "c". A slash stands for the date separator of the
  // settings, so "yyyy/mm/dd" comes out with dashes, and quoted text is copied without being read
  // as specifiers.
  const Case cases[] = {
      {"c", "2020-01-05 13:04:09"},
      {"", "2020-01-05 13:04:09"},
      {"d dd ddd dddd", "5 05 Sun Sunday"},
      {"ddddd", "2020-01-05"},
      {"dddddd", "Sunday, January 5, 2020"},
      {"m mm mmm mmmm", "1 01 Jan January"},
      {"h:m", "13:4"},
      {"hh:mm:ss", "13:04:09"},
      {"yy yyyy y", "20 2020 20"},
      {"e ee eee g gg", "20 20 2020 AD AD"},
      {"n nn s ss", "4 04 9 09"},
      {"z zzz", "7 007"},
      {"t|tt", "13:04|13:04:09"},
      {"h am/pm", "1 pm"},
      {"hh AM/PM", "01 PM"},
      {"h a/p", "1 p"},
      {"h A/P", "1 P"},
      {"h ampm", "1 PM"},
      {"aaa aaaa", "Sun Sunday"},
      {"yyyy/mm/dd", "2020-01-05"},
      {"'h' \"mm\" hh", "h mm 13"},
      {"HH:NN", "13:04"},
      {"[x]", "[x]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, value), c.expected);
  }
  // The 12-hour clock: midnight is 12 am; without a designator hours run to 23.
  EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeDate(2020, 1, 5)), "12:00 am");
  // At midnight "c" leaves the time out, unlike a format that names the hours.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2020, 1, 5)), "2020-01-05");
  EXPECT_EQ(FormatDateTime("c", -1.25), "1899-12-29 06:00:00");
  // A separate object is changed, so the calls without a settings argument below still write
  // dashes and colons.
  TFormatSettings s = FormatSettings();
  s.DateSeparator = '.';
  // A separator of zero writes nothing: 13 and 04 run together as 1304.
  s.TimeSeparator = 0;
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", value, s), "05.01.2020 1304");
  EXPECT_EQ(DateToStr(value), "2020-01-05");
  EXPECT_EQ(TimeToStr(value), "13:04:09");
  EXPECT_EQ(DateTimeToStr(value), "2020-01-05 13:04:09");
}

// Runs one table with three sets of settings. ShortDateFormat fixes the order of day, month and
// year, and the separator fields fix which characters are accepted between them.
TEST(StrToDateTime, ParsesTheDocumentedGrammar) {
  int thisYear, month, day;
  // A date written without a year takes the current one, so the expected year is read from the
  // clock.
  DecodeDate(Date(), thisYear, month, day);
  TFormatSettings iso = DefaultFormatSettings();
  TFormatSettings german = iso;
  german.ShortDateFormat = "dd.mm.yyyy";
  german.DateSeparator = '.';
  german.DecimalSeparator = ',';
  TFormatSettings us = iso;
  us.ShortDateFormat = "m/d/yyyy";
  us.DateSeparator = '/';
  struct Case {
    const char* name;
    const TFormatSettings* settings;
    const char* text;
    bool ok;
    int y, mo, d, h, mi, s, ms;
  };
  // Fraction digits are decimal places of a second, so ".5" is 500 ms and ",25" is 250 ms. A time
  // alone falls on day 0, 1899-12-30. An hour without minutes needs an am or pm: "5 pm" is read,
  // "5" is not, and "13:00 pm" fails because the 12-hour clock ends at 12. Rows that must fail
  // leave their numbers at zero, since these are not compared.
  const Case cases[] = {
      {"iso date", &iso, "2020-01-20", true, 2020, 1, 20, 0, 0, 0, 0},
      {"blanks around", &iso, "  2020-01-20 ", true, 2020, 1, 20, 0, 0, 0, 0},
      {"date and time", &iso, "2020-01-20 12:34:56", true, 2020, 1, 20, 12, 34, 56, 0},
      {"milliseconds", &iso, "2020-01-20 12:34:56.789", true, 2020, 1, 20, 12, 34, 56, 789},
      {"short ms", &iso, "2020-01-20 12:34:56.5", true, 2020, 1, 20, 12, 34, 56, 500},
      {"no seconds", &iso, "2020-01-20 12:34", true, 2020, 1, 20, 12, 34, 0, 0},
      {"pm", &iso, "2020-01-20 1:05 PM", true, 2020, 1, 20, 13, 5, 0, 0},
      {"am midnight", &iso, "2020-01-20 12:00am", true, 2020, 1, 20, 0, 0, 0, 0},
      {"hour with pm", &iso, "2020-01-20 5 pm", true, 2020, 1, 20, 17, 0, 0, 0},
      {"german", &german, "20.01.2020 08:00:01,25", true, 2020, 1, 20, 8, 0, 1, 250},
      {"us", &us, "1/20/2020", true, 2020, 1, 20, 0, 0, 0, 0},
      {"month and day only", &iso, "01-20", true, thisYear, 1, 20, 0, 0, 0, 0},
      {"day and month only", &german, "20.01", true, thisYear, 1, 20, 0, 0, 0, 0},
      {"time only", &iso, "12:30", true, 1899, 12, 30, 12, 30, 0, 0},
      {"invalid day", &iso, "2019-02-29", false, 0, 0, 0, 0, 0, 0, 0},
      {"invalid hour", &iso, "2020-01-20 24:00", false, 0, 0, 0, 0, 0, 0, 0},
      {"13 pm", &iso, "2020-01-20 13:00 pm", false, 0, 0, 0, 0, 0, 0, 0},
      {"hour alone", &iso, "2020-01-20 5", false, 0, 0, 0, 0, 0, 0, 0},
      {"wrong separator", &iso, "2020/01/20", false, 0, 0, 0, 0, 0, 0, 0},
      {"trailing text", &iso, "2020-01-20 x", false, 0, 0, 0, 0, 0, 0, 0},
      // Longer fractions keep their first three digits, without rounding.
      {"four fraction digits", &iso, "2020-01-20 12:34:56.1239", true, 2020, 1, 20, 12, 34, 56,
       123},
      {"nine fraction digits", &iso, "2020-01-20 12:34:56.000999999", true, 2020, 1, 20, 12, 34, 56,
       0},
      {"twelve fraction digits", &iso, "2020-01-20 23:59:59.999999999999", true, 2020, 1, 20, 23,
       59, 59, 999},
      {"fraction of a time alone", &iso, "12:34:56.123456", true, 1899, 12, 30, 12, 34, 56, 123},
      {"separator without digits", &iso, "2020-01-20 12:34:56.", false, 0, 0, 0, 0, 0, 0, 0},
      {"empty", &iso, "", false, 0, 0, 0, 0, 0, 0, 0},
      {"letters", &iso, "tomorrow", false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDateTime value = 0;
    ASSERT_EQ(TryStrToDateTime(c.text, value, *c.settings), c.ok);
    if (!c.ok) {
      // The raising form has to refuse the same texts as the Try form; there is no value to decode
      // after that.
      EXPECT_THROW(StrToDateTime(c.text, *c.settings), EConvertError);
      continue;
    }
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
              std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
  }
  try {
    StrToDateTime("x");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid date and time");
  }
}

// Each parser refuses a text that holds the other part, even if the rest is valid, and its error
// text says whether a date or a time was expected.
TEST(StrToDate, DateAndTimeParsersAcceptOnlyTheirPart) {
  TDateTime value = 0;
  EXPECT_TRUE(TryStrToDate("2020-01-20", value));
  EXPECT_EQ(value, 43850);
  EXPECT_FALSE(TryStrToDate("2020-01-20 12:00", value));
  EXPECT_TRUE(TryStrToTime("06:00", value));
  // Six of 24 hours is 0.25, exact in binary, and no day is added.
  EXPECT_EQ(value, 0.25);
  EXPECT_FALSE(TryStrToTime("2020-01-20", value));
  try {
    StrToDate("2020-13-01");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'2020-13-01' is not a valid date");
  }
  try {
    StrToTime("25:00");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'25:00' is not a valid time");
  }
}

TEST(StrToDate, TwoDigitYearsFallInTheCenturyWindow) {
  struct Case {
    int year, current, window, expected;
  };
  // With a window, the hundred years start at current minus window: 2026 - 50 = 1976, so 76 is
  // 1976 and 75, which would fall before that, becomes 2075. A window of 0 keeps the century of
  // the current year: 5 read in 1999 is 1905.
  const Case cases[] = {{75, 2026, 50, 2075}, {76, 2026, 50, 1976}, {0, 2026, 50, 2000},
                        {99, 2026, 50, 1999}, {99, 2026, 0, 2099},  {5, 1999, 0, 1905}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(ExpandTwoDigitYear(c.year, c.current, c.window), c.expected);
  }
  int thisYear, month, day;
  DecodeDate(Date(), thisYear, month, day);
  TFormatSettings s = DefaultFormatSettings();
  s.ShortDateFormat = "dd.mm.yy";
  s.DateSeparator = '.';
  int y, m, d;
  DecodeDate(StrToDate("01.02.03", s), y, m, d);
  // The expected year is computed from the clock because the window moves with it; the default
  // settings have to behave like a window of 50.
  EXPECT_EQ(y, ExpandTwoDigitYear(3, thisYear, 50));
  DecodeDate(StrToDate("01.02.0003", s), y, m, d);
  EXPECT_EQ(y, 3);  // four digits written: the year as written
}

}  // namespace
}  // namespace vex
