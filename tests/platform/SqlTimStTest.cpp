/*
 * Checks SQL timestamp records against day-number date-times, against text and against records
 * that carry a time zone offset. Conversions are tried in both directions with exact equality, so
 * a rounding slip of one millisecond fails. Converting to a date-time or parsing text rejects
 * impossible fields with EConvertError, while formatting writes the fields as they stand.
 */
#include <gtest/gtest.h>

#include <string>

#include "Exceptions.h"
#include "SqlTimSt.h"

namespace vex {
namespace {

TEST(SQLTimeStamp, ConvertsToAndFromDateTime) {
  struct Case {
    const char* name;
    TSQLTimeStamp stamp;
    TDateTime value;
  };
  // Day 0 is 1899-12-30 and the fraction is the time of day. Before it the fraction still counts
  // forward in the day but is subtracted: 1899-12-29 06:00 is day -1 and 0.25, so -1 - 0.25 =
  // -1.25, not -0.75.
  const Case cases[] = {
      {"day zero", MakeSQLTimeStamp(1899, 12, 30, 0, 0, 0, 0), 0},
      {"noon", MakeSQLTimeStamp(1899, 12, 30, 12, 0, 0, 0), 0.5},
      {"before 1899: time subtracted", MakeSQLTimeStamp(1899, 12, 29, 6, 0, 0, 0), -1.25},
      {"with ms", MakeSQLTimeStamp(1899, 12, 30, 12, 34, 56, 789),
       (12 * 3600000.0 + 34 * 60000 + 56789) / 86400000},
      {"2020-01-20", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0, 0), 43850},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SQLTimeStampToDateTime(c.stamp), c.value);
    EXPECT_EQ(DateTimeToSQLTimeStamp(c.value), c.stamp);
  }
  // 0.5000001 days is 12:00:00.0086…, rounded to 9 ms.
  EXPECT_EQ(DateTimeToSQLTimeStamp(0.5000001), MakeSQLTimeStamp(1899, 12, 30, 12, 0, 0, 9));
  // Rounding can carry into the next day.
  EXPECT_EQ(DateTimeToSQLTimeStamp(0.9999999999), MakeSQLTimeStamp(1899, 12, 31, 0, 0, 0, 0));
}

TEST(SQLTimeStamp, BlankIsZeroAndInvalidFieldsRaiseTheEncodeTexts) {
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp()), 0);
  // Fractions alone do not make a record non-blank.
  EXPECT_EQ(SQLTimeStampToDateTime(MakeSQLTimeStamp(0, 0, 0, 0, 0, 0, 500)), 0);
  struct Case {
    const char* name;
    TSQLTimeStamp stamp;
    const char* message;
  };
  // Each case breaks only the date or only the time, so the message shows which half was refused.
  // A time on a zero date makes the record non-blank, so its month 0 is an error rather than the
  // value 0.
  const Case cases[] = {
      {"date of zeros with a time", MakeSQLTimeStamp(0, 0, 0, 12, 30, 0, 0),
       "Invalid argument to date encode"},
      {"month 13", MakeSQLTimeStamp(2020, 13, 1, 0, 0, 0, 0), "Invalid argument to date encode"},
      {"February 30", MakeSQLTimeStamp(2020, 2, 30, 0, 0, 0, 0), "Invalid argument to date encode"},
      {"year 10000", MakeSQLTimeStamp(10000, 1, 1, 0, 0, 0, 0), "Invalid argument to date encode"},
      {"negative year", MakeSQLTimeStamp(-1, 1, 1, 0, 0, 0, 0), "Invalid argument to date encode"},
      {"fractions 1000", MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0, 1000),
       "Invalid argument to time encode"},
      {"hour 24", MakeSQLTimeStamp(2020, 1, 1, 24, 0, 0, 0), "Invalid argument to time encode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      SQLTimeStampToDateTime(c.stamp);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(SQLTimeStamp, OffsetFormKeepsLocalFieldsAndItsOffset) {
  // 43850.5 is noon on 2020-01-20. The hour stays 12 with the offset beside it; it is not shifted
  // to 09:30 UTC.
  TSQLTimeStampOffset withOffset = DateTimeToSQLTimeStampOffset(43850.5, 2, 30);
  EXPECT_EQ(withOffset.Year, 2020);
  EXPECT_EQ(withOffset.Hour, 12);
  EXPECT_EQ(withOffset.TimeZoneHour, 2);
  EXPECT_EQ(withOffset.TimeZoneMinute, 30);
  EXPECT_EQ(SQLTimeStampOffsetToLocal(withOffset), MakeSQLTimeStamp(2020, 1, 20, 12, 0, 0, 0));
  EXPECT_EQ(SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 20, 12, 0, 0, 0), 2, 30), withOffset);
  // The format has no place for the offset; it is appended after the formatted text.
  EXPECT_EQ(SQLTimeStampOffsetToStr("yyyy-mm-dd hh:nn", withOffset), "2020-01-20 12:00 +02:30");
  withOffset.TimeZoneHour = -5;
  withOffset.TimeZoneMinute = 0;
  EXPECT_EQ(SQLTimeStampOffsetToStr("", withOffset), "2020-01-20 12:00:00 -05:00");
}

TEST(SQLTimeStamp, TextUsesTheRecordsOwnFields) {
  // With an empty format a midnight time is left out; the next check shows it written once a time
  // field is set.
  EXPECT_EQ(SQLTimeStampToStr("", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0, 0)), "2020-01-20");
  EXPECT_EQ(SQLTimeStampToStr("", MakeSQLTimeStamp(2020, 1, 20, 8, 5, 3, 0)),
            "2020-01-20 08:05:03");
  EXPECT_EQ(SQLTimeStampToStr("yyyy-mm-dd hh:nn:ss.zzz", MakeSQLTimeStamp(2020, 1, 20, 8, 5, 3, 5)),
            "2020-01-20 08:05:03.005");
  EXPECT_EQ(SQLTimeStampToStr("dddd", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0, 0)), "Monday");
  // Not validated: an impossible date is written as it is.
  EXPECT_EQ(SQLTimeStampToStr("yyyy-mm-dd ddd", MakeSQLTimeStamp(2019, 2, 29, 0, 0, 0, 0)),
            "2019-02-29 ");
  // The digits after the point are a fraction of a second, so ".5" gives 500 milliseconds, not 5.
  EXPECT_EQ(StrToSQLTimeStamp("2020-01-20 08:05:03.5"),
            MakeSQLTimeStamp(2020, 1, 20, 8, 5, 3, 500));
  EXPECT_THROW(StrToSQLTimeStamp("2020-02-30"), EConvertError);
}

}  // namespace
}  // namespace vex
