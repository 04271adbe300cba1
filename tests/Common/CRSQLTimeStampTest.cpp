// SQL timestamp routines. Zone arithmetic, ordering, ISO parsing and the
// pattern writer are checked against Python's datetime and timezone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CRSQLTimeStamp.h"
#include "Exceptions.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::RunPython;

// An offset of signed total minutes, in the record's form: the hour carries
// the sign, or the minutes when the hour is 0.
TSQLTimeStampOffset WithOffset(const TSQLTimeStamp& t, int offsetMinutes) {
  // Integer division and remainder in C++ both round toward zero, so -30 gives hour 0 and minutes
  // -30, which keeps the sign in the minutes. -765 gives hour -12 and remainder -45; abs makes
  // that 45, because the hour already carries the sign.
  const int h = offsetMinutes / 60;
  const int n = h == 0 ? offsetMinutes % 60 : std::abs(offsetMinutes % 60);
  return SQLTimeStampToOffset(t, static_cast<int16_t>(h), static_cast<int16_t>(n));
}

// Writes the date and time without the fractions or an offset. The zero padding matches Python's
// '%Y-%m-%d %H:%M:%S' for four-digit years, so both sides can be compared as plain text of 19
// characters.
std::string Fields(const TSQLTimeStamp& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

// One clock reading and the offset it is read with. The same fields serve twice: as local time to
// be moved to UTC, and as UTC to be moved to the zone.
struct TZoneCase {
  TSQLTimeStamp Local;
  int OffsetMinutes;
};

// Both zone tests index this list and Python's answers by the same position, so the order must
// hold between calls. Most cases push the result over a day, month or year border: 2020-01-01
// 00:30 at +60 is 2019-12-31 23:30 in UTC, and 2020-03-01 02:00 at +330 is 2020-02-29 20:30, which
// needs the leap day.
const std::vector<TZoneCase>& ZoneCases() {
  static const std::vector<TZoneCase> cases{
      {MakeSQLTimeStamp(2020, 1, 1, 0, 30, 0), 60},
      {MakeSQLTimeStamp(2020, 1, 1, 0, 30, 0), 30},
      {MakeSQLTimeStamp(2020, 1, 1, 0, 10, 0), -30},
      {MakeSQLTimeStamp(2020, 12, 31, 23, 50, 5), -30},
      {MakeSQLTimeStamp(2020, 12, 31, 23, 50, 5), 30},
      {MakeSQLTimeStamp(2020, 3, 1, 2, 0, 0), 330},
      {MakeSQLTimeStamp(2020, 2, 29, 22, 15, 0), -330},
      {MakeSQLTimeStamp(2019, 3, 1, 1, 0, 0), 840},
      {MakeSQLTimeStamp(2019, 2, 28, 20, 0, 0), -765},
      {MakeSQLTimeStamp(2021, 6, 15, 12, 0, 59), 0},
      {MakeSQLTimeStamp(2000, 1, 1, 10, 0, 0), 120},
      {MakeSQLTimeStamp(2000, 1, 1, 8, 0, 0), 0},
      {MakeSQLTimeStamp(1899, 12, 30, 0, 0, 0), 45},
      {MakeSQLTimeStamp(1999, 12, 31, 23, 59, 59), -720},
  };
  return cases;
}

// For each case: UTC fields, the local fields of the same fields read as
// UTC moved by the offset, and the UTC epoch seconds.
std::vector<std::string> PythonZoneAnswers() {
  std::string script =
      "from datetime import datetime, timedelta, timezone\n"
      "cases = [\n";
  // Each case becomes one Python tuple of seven integers, with the offset last as signed total
  // minutes. It is not split into hour and minutes here, so Python's answer does not depend on
  // WithOffset.
  for (const TZoneCase& c : ZoneCases()) {
    const TSQLTimeStamp& t = c.Local;
    script += "  (" + std::to_string(t.Year) + "," + std::to_string(t.Month) + "," +
              std::to_string(t.Day) + "," + std::to_string(t.Hour) + "," +
              std::to_string(t.Minute) + "," + std::to_string(t.Second) + "," +
              std::to_string(c.OffsetMinutes) + "),\n";
  }
  // Every answer line has fixed columns: UTC text at 0 to 18, a bar at 19, the shifted text at 20
  // to 38, a bar at 39 and the epoch seconds from 40 on. The two tests that use the answers cut
  // them at these positions, so a change of format here must be made there too.
  script +=
      "]\n"
      "for y, m, d, h, n, s, off in cases:\n"
      "  zone = timezone(timedelta(minutes=off))\n"
      "  local = datetime(y, m, d, h, n, s, tzinfo=zone)\n"
      "  utc = local.astimezone(timezone.utc)\n"
      "  shifted = datetime(y, m, d, h, n, s, tzinfo=timezone.utc).astimezone(zone)\n"
      "  fmt = '%Y-%m-%d %H:%M:%S'\n"
      "  print(utc.strftime(fmt) + '|' + shifted.strftime(fmt) + '|' + "
      "str(int(utc.timestamp())))\n";
  return RunPython(script);
}

TEST(CRSQLTimeStampTest, ZoneShiftsMatchPythonAndAreInverse) {
  const std::vector<std::string> answers = PythonZoneAnswers();
  // The loop below pairs answers with cases by index, so a Python run that printed fewer or more
  // lines has to stop the test here.
  ASSERT_EQ(answers.size(), ZoneCases().size());
  for (size_t i = 0; i < answers.size(); ++i) {
    const TZoneCase& c = ZoneCases()[i];
    const TSQLTimeStampOffset value = WithOffset(c.Local, c.OffsetMinutes);
    SCOPED_TRACE(Fields(c.Local) + " offset " + std::to_string(c.OffsetMinutes));
    TSQLTimeStamp utc, shifted;
    // The two calls move in opposite directions. For 00:30 at +60 the first subtracts the hour and
    // gives 23:30 of the day before; the second takes 00:30 as UTC, adds the hour and gives 01:30.
    SQLTimeStampOffsetToUTC(value, utc);
    ShiftSQLTimeStampByOffset(value, shifted);
    const std::string& line = answers[i];
    EXPECT_EQ(Fields(utc), line.substr(0, 19));
    EXPECT_EQ(Fields(shifted), line.substr(20, 19));
    // Moving to UTC and back gives the local time again (also for "±00:mm").
    TSQLTimeStamp back;
    // The UTC result is paired with the original hour and minutes, so the shift adds back what the
    // first conversion took away: 23:30 plus 60 minutes is 00:30 on the next day.
    ShiftSQLTimeStampByOffset(SQLTimeStampToOffset(utc, value.TimeZoneHour, value.TimeZoneMinute),
                              back);
    EXPECT_EQ(Fields(back), Fields(c.Local));
  }
}

// Compares each case with each other one, in both orders, and with itself. Epoch seconds put all
// offsets on one scale, so the expected order does not depend on how a local time is written. The
// two cases of 2000-01-01, 10:00 at +120 and 08:00 at 0, are the same moment and so have to
// compare equal.
TEST(CRSQLTimeStampTest, OffsetOrderingMatchesPython) {
  const std::vector<std::string> answers = PythonZoneAnswers();
  ASSERT_EQ(answers.size(), ZoneCases().size());
  std::vector<long long> epoch;
  // Column 40 is where the epoch seconds start. They are negative for the 1899 case, which is why
  // a signed type is needed.
  for (const std::string& line : answers) epoch.push_back(std::stoll(line.substr(40)));
  for (size_t i = 0; i < epoch.size(); ++i)
    for (size_t j = 0; j < epoch.size(); ++j) {
      const int got = CompareSQLTimeStampOffsets(
          WithOffset(ZoneCases()[i].Local, ZoneCases()[i].OffsetMinutes),
          WithOffset(ZoneCases()[j].Local, ZoneCases()[j].OffsetMinutes));
      const int expected = epoch[i] < epoch[j] ? -1 : (epoch[i] > epoch[j] ? 1 : 0);
      // Only the sign is compared, because CompareSQLTimeStampOffsets may return the difference
      // itself, as the -5 at the end of this test shows. The expression (got > 0) - (got < 0)
      // turns -5 into -1 and leaves 0 alone.
      EXPECT_EQ((got > 0) - (got < 0), expected) << i << " vs " << j;
    }
  // 10:00 at +02:00 is 08:00 at +00:00.
  EXPECT_EQ(CompareSQLTimeStampOffsets(WithOffset(MakeSQLTimeStamp(2000, 1, 1, 10, 0, 0), 120),
                                       WithOffset(MakeSQLTimeStamp(2000, 1, 1, 8, 0, 0), 0)),
            0);
  // The first difference itself: the fractions differ by 5.
  EXPECT_EQ(CompareSQLTimeStampOffsets(WithOffset(MakeSQLTimeStamp(2000, 1, 1, 8, 0, 0, 2), 0),
                                       WithOffset(MakeSQLTimeStamp(2000, 1, 1, 8, 0, 0, 7), 0)),
            -5);
}

// CompareSQLTimeStamps is held to exactly -1, 0 or 1, unlike the offset comparison above:
// fractions 5 and 7 give -1, not -2. The rows also fix the rank of the fields, since a later year
// wins over a larger month, day and time, and one more second wins over 999 in the fractions.
TEST(CRSQLTimeStampTest, ComparesTimestampsFieldByField) {
  struct {
    const char* Name;
    TSQLTimeStamp A, B;
    int Expected;
  } cases[] = {
      {"fractions", MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0, 5),
       MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0, 7), -1},
      {"equal", MakeSQLTimeStamp(2020, 1, 1, 1, 2, 3, 4), MakeSQLTimeStamp(2020, 1, 1, 1, 2, 3, 4),
       0},
      {"year first", MakeSQLTimeStamp(2021, 1, 1, 0, 0, 0),
       MakeSQLTimeStamp(2020, 12, 31, 23, 59, 59, 999), 1},
      {"second before fractions", MakeSQLTimeStamp(2020, 1, 1, 0, 0, 1, 0),
       MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0, 999), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CompareSQLTimeStamps(c.A, c.B), c.Expected);
    // Swapping the arguments has to flip the sign; for the equal row, -0 is still 0.
    EXPECT_EQ(CompareSQLTimeStamps(c.B, c.A), -c.Expected);
  }
}

// The accepted offsets are not symmetric: +14:00 is the upper end, while -12:45 still passes and
// -13:00 does not. Minutes may be negative only when the hour is 0, so (0, -30) is valid and (-5,
// -30) is not. Date and time fields are checked too, with leap years. The invalid rows also rely
// on SQLTimeStampToOffset building a value without rejecting it.
TEST(CRSQLTimeStampTest, Validity) {
  struct {
    const char* Name;
    TSQLTimeStampOffset Value;
    bool Valid;
  } cases[] = {
      {"+14:00", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), 14, 0), true},
      {"+14:30", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), 14, 30), false},
      {"-12:45", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), -12, 45), true},
      {"-13:00", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), -13, 0), false},
      {"-00:30", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), 0, -30), true},
      {"-00:60", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), 0, -60), false},
      {"negative minutes with an hour",
       SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), -5, -30), false},
      {"minute 60", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0), 1, 60), false},
      {"month 0", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 0, 1, 0, 0, 0)), false},
      {"month 13", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 13, 1, 0, 0, 0)), false},
      {"2019-02-29", SQLTimeStampToOffset(MakeSQLTimeStamp(2019, 2, 29, 0, 0, 0)), false},
      {"2020-02-29", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 2, 29, 0, 0, 0)), true},
      {"hour 24", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 24, 0, 0)), false},
      {"second 60", SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 60)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsValidSQLTimeStampOffset(c.Value), c.Valid);
  }
}

// The conversion to TDateTime treats three inputs differently: the null value gives 0, an
// impossible date such as 30 February raises EConvertError, and anything valid gives days since
// 1899-12-30. In the case of 65536 + 500, the low 16 bits are 500, hence half a second. For
// 1899-12-29 06:00 the day is -1 and the time 0.25, so the result is -1 - 0.25 = -1.25, not -0.75.
TEST(CRSQLTimeStampTest, NullAndDateTime) {
  EXPECT_TRUE(IsNullSQLTimeStampOffset(NullSQLTimeStampOffset));
  // With all date and time fields 0, a single minute of offset is enough to make the value not
  // null.
  EXPECT_FALSE(
      IsNullSQLTimeStampOffset(SQLTimeStampToOffset(MakeSQLTimeStamp(0, 0, 0, 0, 0, 0), 0, 1)));
  EXPECT_EQ(SQLTimeStampOffsetToDateTime(NullSQLTimeStampOffset), 0);
  // 2020-01-20 12:00:00.500 at +05:00: the offset is not applied.
  const TDateTime expected = EncodeDate(2020, 1, 20) + EncodeTime(12, 0, 0, 500);
  EXPECT_DOUBLE_EQ(SQLTimeStampOffsetToDateTime(
                       SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 20, 12, 0, 0, 500), 5)),
                   expected);
  // Only the low 16 bits of the fractions are milliseconds.
  EXPECT_DOUBLE_EQ(SQLTimeStampOffsetToDateTime(
                       SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 20, 12, 0, 0, 65536 + 500))),
                   expected);
  // Before 1899-12-30 the time of day is subtracted.
  EXPECT_DOUBLE_EQ(
      SQLTimeStampOffsetToDateTime(SQLTimeStampToOffset(MakeSQLTimeStamp(1899, 12, 29, 6, 0, 0))),
      -1.25);
  EXPECT_THROW(
      SQLTimeStampOffsetToDateTime(SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 2, 30, 0, 0, 0))),
      EConvertError);
}

TEST(CRSQLTimeStampTest, ParsesTextsAsPythonReadsThem) {
  // Texts Python's fromisoformat reads too: fractions of 1 to 9 digits (as
  // SQLite and PostgreSQL write them), offsets within -12:00 .. +14:00. Read
  // with 6 fraction digits: the date-time parse keeps the milliseconds; a
  // fraction whose milliseconds are 0 is recovered from the text as 6 digits,
  // which are Python's microseconds.
  const std::vector<std::string> texts{
      "2020-01-01 12:30:45+02:00",
      "2020-01-01 12:30:45-00:30",
      "2020-01-01 12:30:45+00:30",
      "2020-01-01 12:30:45.123",
      "2020-06-15 08:05:07.5-05:30",
      "2020-02-29 23:59:59+14:00",
      "1999-12-31 00:00:00-12:45",
      "2020-01-01",
      "2020-01-20 10:30:15.7",
      "2020-01-20 10:30:15.123+02:00",
      "2020-01-20 10:30:15.1234",
      "2020-01-20 10:30:15.9876-03:00",
      "2020-01-20 10:30:15.123456",
      "2020-01-20 10:30:15.123456+02:00",
      "2020-01-20 10:30:15.999999-00:30",
      "2020-01-20 10:30:15.123456789",
      "2020-01-20 10:30:15.987654321+14:00",
      "2020-01-20 10:30:15.000456",
      "2020-01-20 10:30:15.000456+02:00",
      "2020-01-20 10:30:15.0004",
  };
  std::string script =
      "from datetime import datetime\n"
      "for t in [";
  for (const std::string& t : texts) script += "'" + t + "',";
  // The line for f mirrors the rule described above: Python's "or" takes the microseconds only
  // when the whole milliseconds are 0. So .123456 gives 123, .000456 gives 456 and .0004 gives
  // 400. A text without an offset has utcoffset() None and counts as 0 minutes.
  script +=
      "]:\n"
      "  v = datetime.fromisoformat(t)\n"
      "  off = v.utcoffset()\n"
      "  m = 0 if off is None else int(off.total_seconds()) // 60\n"
      "  f = v.microsecond // 1000 or v.microsecond\n"
      "  print(v.strftime('%Y-%m-%d %H:%M:%S') + '|' + str(f) + '|' + str(m))\n";
  const std::vector<std::string> answers = RunPython(script);
  ASSERT_EQ(answers.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    TSQLTimeStampOffset value;
    ASSERT_TRUE(TryParseSQLTimeStampOffset(texts[i], value, 6));
    const std::string& line = answers[i];
    // The bars are searched for, not taken at fixed columns, because the fraction and the offset
    // vary in width.
    const size_t bar1 = line.find('|');
    const size_t bar2 = line.find('|', bar1 + 1);
    EXPECT_EQ(Fields(SQLTimeStampOffsetToLocal(value)), line.substr(0, bar1));
    EXPECT_EQ(value.Fractions, std::stoul(line.substr(bar1 + 1, bar2 - bar1 - 1)));
    const int offset = std::stoi(line.substr(bar2 + 1));
    // Rebuilding the value from its own local fields and Python's offset checks the hour and
    // minutes in the record's sign form: for "-00:30" Python gives -30, and WithOffset turns that
    // into hour 0, minutes -30.
    EXPECT_EQ(value, WithOffset(SQLTimeStampOffsetToLocal(value), offset));
  }
}

// The rows share a millisecond part of 0, so the digits come from the text. A tenth digit is cut,
// so .0000007891 gives 789. Short fractions are padded on the right, at most to nine digits:
// .0000007 with 12 asked becomes 000000700, which is 700. The digit count only pads and does not
// cut, so .000456 with 3 asked stays 456.
TEST(CRSQLTimeStampTest, RecoversUpToNineFractionDigits) {
  // Digits beyond Python's microseconds: the recovery keeps nine of them.
  struct {
    const char* Text;
    int Digits;
    uint32_t Fractions;
  } cases[] = {
      {"2020-01-20 10:30:15.000000789", 9, 789},  {"2020-01-20 10:30:15.000000789+02:00", 9, 789},
      {"2020-01-20 10:30:15.0000007891", 9, 789}, {"2020-01-20 10:30:15.0000007", 12, 700},
      {"2020-01-20 10:30:15.000456", 3, 456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TSQLTimeStampOffset value;
    ASSERT_TRUE(TryParseSQLTimeStampOffset(c.Text, value, c.Digits));
    EXPECT_EQ(value.Second, 15);
    EXPECT_EQ(value.Fractions, c.Fractions);
  }
}

TEST(CRSQLTimeStampTest, ParsingFailures) {
  struct {
    const char* Name;
    const char* Text;
  } cases[] = {
      {"empty", ""},
      {"not a date", "yesterday"},
      {"invalid day", "2020-02-30 10:00:00"},
      {"offset beyond +14:00", "2020-01-01 12:00:00+14:30"},
      {"offset minutes 60", "2020-01-01 12:00:00+01:60"},
      {"offset alone", "+02:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The value starts out as a real timestamp, so finding it null after the call proves that a
    // failed parse overwrites it and does not leave the old content.
    TSQLTimeStampOffset value = SQLTimeStampToOffset(MakeSQLTimeStamp(2000, 1, 1, 1, 1, 1), 1, 1);
    EXPECT_FALSE(TryParseSQLTimeStampOffset(c.Text, value, 3));
    EXPECT_TRUE(IsNullSQLTimeStampOffset(value));
    try {
      // The raising form takes the digits before the value, the other way round from
      // TryParseSQLTimeStampOffset. Its message is the same for every cause of failure.
      ParseSQLTimeStampOffset(c.Text, 3, value);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Could not parse SQL TimeStamp string");
    }
  }
  // A blank between the time and the offset is allowed.
  TSQLTimeStampOffset value;
  ASSERT_TRUE(TryParseSQLTimeStampOffset("2020-01-01 12:30:45 -05:30", value, 3));
  EXPECT_EQ(value, SQLTimeStampToOffset(MakeSQLTimeStamp(2020, 1, 1, 12, 30, 45), -5, 30));
}

// A fraction is padded with zeros on the right up to the digits asked for, so .123 with 6 gives
// 123000 and .5 with 3 gives 500; with 0 it stays 123. Text without a fraction and text that is no
// date-time both give 0, so the result alone does not tell a caller whether the text was readable.
TEST(CRSQLTimeStampTest, ParseTimeStampFractions) {
  const TFormatSettings& settings = FormatSettings();
  struct {
    const char* Name;
    const char* Text;
    int Digits;
    int Expected;
  } cases[] = {
      {"padded to 6", "2020-01-01 12:30:45.123", 6, 123000},
      {"no padding asked", "2020-01-01 12:30:45.123", 0, 123},
      {"one digit", "2020-01-01 12:05:07.5", 3, 500},
      {"minute and second 0", "2020-01-01 13:00:00.25", 3, 250},
      {"12-hour text", "2020-01-01 01:05:07.5 PM", 3, 500},
      {"no fraction", "2020-01-01 12:30:45", 3, 0},
      {"not a date-time", "noon", 3, 0},
      // Padding stops at 9 digits: more would not fit 32 bits.
      {"padding capped", "2020-01-01 12:30:45.123", 12, 123000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ParseTimeStampFractions(c.Text, settings, c.Digits), c.Expected);
  }
}

// Returns what SQLTimeStampToString writes to its output argument, so that a pattern can be
// checked in one expression. Without explicit settings the shared FormatSettings() apply.
std::string ToString(std::string_view format, const TSQLTimeStamp& value,
                     const TFormatSettings& settings = FormatSettings()) {
  std::string result;
  SQLTimeStampToString(result, format, value, settings);
  return result;
}

TEST(CRSQLTimeStampTest, PatternsMatchPythonStrftime) {
  const std::vector<TSQLTimeStamp> stamps{
      MakeSQLTimeStamp(2020, 1, 20, 0, 5, 9),     MakeSQLTimeStamp(2020, 2, 29, 12, 0, 0),
      MakeSQLTimeStamp(1999, 12, 31, 23, 59, 59), MakeSQLTimeStamp(1, 1, 1, 1, 2, 3),
      MakeSQLTimeStamp(9999, 12, 31, 13, 45, 0),  MakeSQLTimeStamp(2005, 7, 4, 11, 59, 1),
      MakeSQLTimeStamp(1899, 12, 30, 18, 30, 30),
  };
  // Each row pairs a pattern with the strftime form that must give the same text. The slash stands
  // for the date separator, which is "-" in these settings, hence %-m-%-d-%Y. In h:mm:ss the mm
  // follows an hour and means minutes. The pattern 'o''clock' is two quoted pieces side by side,
  // which join to oclock without an apostrophe.
  struct {
    const char* Ours;
    const char* Python;
  } patterns[] = {
      {"yyyy-mm-dd hh:nn:ss", "%Y-%m-%d %H:%M:%S"},
      {"dddd, mmmm d, yyyy", "%A, %B %-d, %Y"},
      {"ddd d mmm yy", "%a %-d %b %y"},
      {"aaaa aaa", "%A %a"},
      {"h:mm:ss", "%-H:%M:%S"},
      {"m/d/yyyy", "%-m-%-d-%Y"},
      {"hh:nn AMPM", "%I:%M %p"},
      {"h 'o''clock'", "%-H oclock"},
  };
  std::string script = "from datetime import datetime\nstamps = [";
  for (const TSQLTimeStamp& t : stamps)
    script += "datetime(" + std::to_string(t.Year) + "," + std::to_string(t.Month) + "," +
              std::to_string(t.Day) + "," + std::to_string(t.Hour) + "," +
              std::to_string(t.Minute) + "," + std::to_string(t.Second) + "),";
  script += "]\npatterns = [";
  for (const auto& p : patterns) script += std::string("'") + p.Python + "',";
  // The replace puts the padded year into the pattern before strftime sees it, so year 1 comes out
  // as 0001, just as yyyy writes it.
  script +=
      "]\nfor p in patterns:\n  for t in stamps:\n    # %Y of the C library does not pad years "
      "below 1000.\n    print(t.strftime(p.replace('%Y', '%04d' % t.year)))\n";
  const std::vector<std::string> answers = RunPython(script);
  ASSERT_EQ(answers.size(), std::size(patterns) * stamps.size());
  // The answers are one flat list of 8 patterns times 7 stamps, 56 lines. The loops must nest as
  // in the script, patterns outside and stamps inside, or k would pair a text with the wrong
  // answer.
  size_t k = 0;
  for (const auto& p : patterns)
    for (const TSQLTimeStamp& t : stamps) {
      SCOPED_TRACE(std::string(p.Ours) + " " + Fields(t));
      EXPECT_EQ(ToString(p.Ours, t), answers[k++]);
    }
}

// Among the rules fixed here, the hour turns to 12-hour form when an am/pm marker was written
// earlier, or follows with no other h between: "h h am/pm" at 15:00 gives "15 3 pm". An empty
// pattern or "c" leaves the time out only if time and fractions are all 0; a fraction of 1 brings
// back 00:00:00 without being shown itself. For a date that does not exist, day names are written
// as nothing and no error is raised.
TEST(CRSQLTimeStampTest, PatternSpecifiers) {
  TFormatSettings nested = FormatSettings();
  nested.ShortDateFormat = "yyyy c";  // a name inside a named format writes nothing
  struct {
    const char* Name;
    const char* Pattern;
    TSQLTimeStamp Value;
    const char* Expected;
    // Null stands for the shared FormatSettings(); only the last row brings its own, where ddddd
    // expands to "yyyy c" and the inner c adds nothing, leaving "2020 " with its blank.
    const TFormatSettings* Settings;
  } cases[] = {
      {"three z pad", "yyyy-mm-dd hh:nn:ss.zzz", MakeSQLTimeStamp(2020, 1, 2, 3, 4, 5, 5),
       "2020-01-02 03:04:05.005", nullptr},
      {"one z cuts", "ss.z", MakeSQLTimeStamp(2020, 1, 2, 3, 4, 5, 123), "05.1", nullptr},
      {"seven z", "zzzzzzz", MakeSQLTimeStamp(2020, 1, 2, 3, 4, 5, 1234567), "1234567", nullptr},
      {"runs beyond seven count as seven", "zzzzzzzzz", MakeSQLTimeStamp(2020, 1, 2, 3, 4, 5, 12),
       "0000012", nullptr},
      {"empty pattern at midnight", "", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0), "2020-01-20",
       nullptr},
      {"empty pattern with fractions", "", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0, 1),
       "2020-01-20 00:00:00", nullptr},
      {"c with a time", "c", MakeSQLTimeStamp(2020, 1, 20, 7, 8, 9), "2020-01-20 07:08:09",
       nullptr},
      {"m after h is minutes", "hh:mm", MakeSQLTimeStamp(2020, 5, 20, 7, 8, 9), "07:08", nullptr},
      {"m alone is the month", "mm", MakeSQLTimeStamp(2020, 5, 20, 7, 8, 9), "05", nullptr},
      {"am/pm after noon", "h:nn am/pm", MakeSQLTimeStamp(2020, 5, 20, 13, 8, 9), "1:08 pm",
       nullptr},
      {"AM/PM at midnight", "hh AM/PM", MakeSQLTimeStamp(2020, 5, 20, 0, 8, 9), "12 AM", nullptr},
      {"a/p", "h a/p", MakeSQLTimeStamp(2020, 5, 20, 12, 8, 9), "12 p", nullptr},
      {"am/pm written earlier", "am/pm h", MakeSQLTimeStamp(2020, 5, 20, 15, 0, 0), "pm 3",
       nullptr},
      {"an h before the a", "h h am/pm", MakeSQLTimeStamp(2020, 5, 20, 15, 0, 0), "15 3 pm",
       nullptr},
      // A letter between the hour and "m" makes it the month, even one that
      // begins a specifier.
      {"am/pm between h and m", "h am/pm mm", MakeSQLTimeStamp(2020, 5, 20, 15, 8, 9), "3 pm 05",
       nullptr},
      {"no day name beyond the month", "[ddd|dddd|aaa|aaaa]",
       MakeSQLTimeStamp(2020, 2, 30, 0, 0, 0), "[|||]", nullptr},
      {"no day name in month 0", "[ddd]", MakeSQLTimeStamp(2020, 0, 1, 0, 0, 0), "[]", nullptr},
      {"era and era year", "gg e ee eee", MakeSQLTimeStamp(2005, 1, 1, 0, 0, 0), "AD 5 05 2005",
       nullptr},
      {"t and tt", "t|tt", MakeSQLTimeStamp(2020, 1, 1, 9, 5, 7), "09:05|09:05:07", nullptr},
      {"five and six d", "ddddd|dddddd", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0),
       "2020-01-20|Monday, January 20, 2020", nullptr},
      {"double quotes", "\"yyyy\" yyyy", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0), "yyyy 2020",
       nullptr},
      {"other letters", "x b", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0), "x b", nullptr},
      {"nested names write nothing", "ddddd", MakeSQLTimeStamp(2020, 1, 20, 0, 0, 0), "2020 ",
       &nested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ToString(c.Pattern, c.Value, c.Settings ? *c.Settings : FormatSettings()),
              c.Expected);
  }
}

}  // namespace
}  // namespace vex
