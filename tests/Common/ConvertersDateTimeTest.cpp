// The date and time converters: between the four temporal types, into text,
// bytes, blobs and variants; invalid values, lost parts and substitutes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CRDataConverters.h"
#include "ConverterTestSupport.h"
#include "ConverterTextSource.h"
#include "DateUtils.h"
#include "MemData.h"
#include "TempDir.h"
#include "Variants.h"

namespace vex {
namespace {

using test::BytesOf;
using test::TConverterCall;
using test::TConverterFixture;
using test::TConverterResult;
using test::TextIn;
using test::TTextForm;

// Kept as a double so that a product with an integer day number is done in floating point. 693594
// days give 59926521600000, far outside 32 bits but well below 2^53, so whole milliseconds stay
// exact.
constexpr double kMSecsPerDay = 86400000.0;
// Two roles in the tables below: it is the date a bare time is placed on, and the substitute
// written for an invalid source when errors are ignored.
constexpr double kZeroDateTime = DateDelta * kMSecsPerDay;  // 1899-12-30 00:00 as stored

// Stored milliseconds of a calendar date and time.
double StoredDateTime(int year, int month, int day, int32_t msOfDay = 0) {
  // The day number becomes a double before the multiplication, so no 32-bit overflow can occur.
  // For example 2021-07-04 with 45296007 is that day at 12:34:56.007.
  return DayNumber(year, month, day) * kMSecsPerDay + msOfDay;
}

// ---- Between the temporal types ----

struct TTemporalCase {
  // Label for SCOPED_TRACE, so a failing row can be told from its neighbours.
  const char* Name;
  TConvertProcedure Converter;
  // The raw image of the source value. Its width has to match the type the converter reads: 4
  // bytes for a date or time, 8 for a date-time, 16 for a timestamp.
  std::string Source;
  // Decides whether a cut or substituted value is written. It does not change the expected status,
  // which is why several sources appear twice, once with each setting.
  bool Ignore;
  TConvertStatus Status;
  // When it is not empty, its length is also used as the destination size, so BytesOf has to be
  // given the exact destination type.
  std::string Written;  // empty: the destination must stay untouched
};

// Each row is one call. A refused row expects the error status and an unchanged destination; the
// same source with Ignore set expects the same status plus the value that is left after the loss,
// or the substitute.
TEST(DateTimeConvertersTest, BetweenTemporalTypes) {
  using C = TDataConverters;
  const int32_t day20200131 = DayNumber(2020, 1, 31);
  // 12:34:56.789 as milliseconds of the day, 45296789. Every field is non-zero, so a swapped or
  // dropped field would show in the timestamp.
  const int32_t t123456789 = ((12 * 60 + 34) * 60 + 56) * 1000 + 789;
  // One hour into the base date: cutting it to a date loses the hour, while taking its time loses
  // nothing.
  const double oneAm = kZeroDateTime + 3600000;
  // Midnight of a day other than the base date, the reverse case: it converts to a date without
  // loss, but taking its time loses the date and leaves 0.
  const double day1000 = (DateDelta + 1000) * kMSecsPerDay;
  // Date 0 and 3652060 lie just outside the accepted day numbers 1 to 3652059. A timestamp with
  // all fields zero is accepted as the base date, whereas month 13 or February 30 gives
  // csInvalidSQLTimeStampValue, a different status from the one for bad dates and times.
  const TTemporalCase cases[] = {
      {"date to date-time", C::DateToDateTime, BytesOf<int32_t>(DateDelta), false, csSuccess,
       BytesOf(kZeroDateTime)},
      {"date 0 refused", C::DateToDateTime, BytesOf<int32_t>(0), false, csInvalidDateTimeValue, ""},
      {"date 0 substituted", C::DateToDateTime, BytesOf<int32_t>(0), true, csInvalidDateTimeValue,
       BytesOf(kZeroDateTime)},
      {"date after 9999-12-31", C::DateToDateTime, BytesOf<int32_t>(3652060), true,
       csInvalidDateTimeValue, BytesOf(kZeroDateTime)},
      {"time to date-time", C::TimeToDateTime, BytesOf<int32_t>(3600000), false, csSuccess,
       BytesOf(oneAm)},
      {"negative time substituted", C::TimeToDateTime, BytesOf<int32_t>(-1), true,
       csInvalidDateTimeValue, BytesOf(kZeroDateTime)},
      {"time to timestamp", C::TimeToSQLTimeStamp, BytesOf<int32_t>(t123456789), false, csSuccess,
       BytesOf(MakeSQLTimeStamp(1899, 12, 30, 12, 34, 56, 789))},
      {"date to timestamp", C::DateToSQLTimeStamp, BytesOf<int32_t>(day20200131), false, csSuccess,
       BytesOf(MakeSQLTimeStamp(2020, 1, 31))},
      {"date -5 to timestamp refused", C::DateToSQLTimeStamp, BytesOf<int32_t>(-5), false,
       csInvalidDateTimeValue, ""},
      {"date-time loses its time", C::DateTimeToDate, BytesOf(oneAm), false, csDataTruncated, ""},
      {"date-time cut to its date", C::DateTimeToDate, BytesOf(oneAm), true, csDataTruncated,
       BytesOf<int32_t>(DateDelta)},
      {"midnight to date", C::DateTimeToDate, BytesOf(day1000), false, csSuccess,
       BytesOf<int32_t>(DateDelta + 1000)},
      {"1899-12-30 01:00 to time", C::DateTimeToTime, BytesOf(oneAm), false, csSuccess,
       BytesOf<int32_t>(3600000)},
      {"another day loses its date", C::DateTimeToTime, BytesOf(day1000), false, csDataTruncated,
       ""},
      {"another day cut to its time", C::DateTimeToTime, BytesOf(day1000), true, csDataTruncated,
       BytesOf<int32_t>(0)},
      {"date-time to timestamp", C::DateTimeToSQLTimeStamp,
       BytesOf(StoredDateTime(2021, 7, 4, 45296007)), false, csSuccess,
       BytesOf(MakeSQLTimeStamp(2021, 7, 4, 12, 34, 56, 7))},
      // Halves of a millisecond round to even.
      {"rounds 1000.5 to 1000", C::DateTimeToSQLTimeStamp, BytesOf(kZeroDateTime + 1000.5), false,
       csSuccess, BytesOf(MakeSQLTimeStamp(1899, 12, 30, 0, 0, 1, 0))},
      {"rounds 1001.5 to 1002", C::DateTimeToSQLTimeStamp, BytesOf(kZeroDateTime + 1001.5), false,
       csSuccess, BytesOf(MakeSQLTimeStamp(1899, 12, 30, 0, 0, 1, 2))},
      {"leap day to date", C::SQLTimeStampToDate, BytesOf(MakeSQLTimeStamp(2020, 2, 29)), false,
       csSuccess, BytesOf<int32_t>(DayNumber(2020, 2, 29))},
      {"leap day at ten loses its time", C::SQLTimeStampToDate,
       BytesOf(MakeSQLTimeStamp(2020, 2, 29, 10)), false, csDataTruncated, ""},
      {"2020-02-30 refused", C::SQLTimeStampToDate, BytesOf(MakeSQLTimeStamp(2020, 2, 30)), false,
       csInvalidSQLTimeStampValue, ""},
      {"2020-02-30 substituted", C::SQLTimeStampToDate, BytesOf(MakeSQLTimeStamp(2020, 2, 30)),
       true, csInvalidSQLTimeStampValue, BytesOf<int32_t>(DateDelta)},
      {"timestamp to time", C::SQLTimeStampToTime, BytesOf(MakeSQLTimeStamp(1899, 12, 30, 1)),
       false, csSuccess, BytesOf<int32_t>(3600000)},
      {"timestamp of another day to time", C::SQLTimeStampToTime,
       BytesOf(MakeSQLTimeStamp(2020, 2, 29, 10)), true, csDataTruncated,
       BytesOf<int32_t>(36000000)},
      {"month 13", C::SQLTimeStampToDateTime, BytesOf(MakeSQLTimeStamp(2020, 13, 1)), false,
       csInvalidSQLTimeStampValue, ""},
      {"blank timestamp", C::SQLTimeStampToDateTime, BytesOf(TSQLTimeStamp{}), false, csSuccess,
       BytesOf(kZeroDateTime)},
      {"timestamp to date-time", C::SQLTimeStampToDateTime,
       BytesOf(MakeSQLTimeStamp(2021, 7, 4, 12, 34, 56, 7)), false, csSuccess,
       BytesOf(StoredDateTime(2021, 7, 4, 45296007))},
  };
  for (const TTemporalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new fixture for each row, so nothing written by an earlier row can make an untouched check
    // pass or fail.
    TConverterFixture fixture;
    TConverterCall call;
    call.Source = c.Source;
    call.Ignore = c.Ignore;
    // Sixteen bytes hold the largest destination used here, a timestamp, so a converter that
    // writes when it should not still stays inside the buffer and is noticed.
    call.DestSize = c.Written.empty() ? 16 : c.Written.size();
    const TConverterResult r = fixture.Run(c.Converter, call);
    EXPECT_EQ(r.Status, c.Status);
    // The untouched check is separate because the empty string in the table means no write, not an
    // empty result. The other branch compares the whole destination, as hex so that a mismatch can
    // be read.
    if (c.Written.empty())
      EXPECT_TRUE(r.Untouched()) << test::Hex(r.Dest);
    else
      EXPECT_EQ(test::Hex(r.Dest), test::Hex(c.Written));
  }
}

// Values the framework's conversions raised for are statuses with the
// substitute: a stored date-time of 0, one within the first day (day number
// 0), one not a number; a timestamp with a year beyond 9999 or fractions of
// 1000 or more. A timestamp of a zero date with a time of day is that time
// on 1899-12-30.
TEST(DateTimeConvertersTest, ValuesTheFrameworkRaisedFor) {
  using C = TDataConverters;
  // NaN fails every ordered comparison, so a range check written only as "below the minimum or
  // above the maximum" would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TSQLTimeStamp zero = MakeSQLTimeStamp(1899, 12, 30);
  // The substitute is not always midnight. A stored 3600000 has day number 0, which is invalid as
  // a date, yet the timestamp written for it keeps 01:00 on 1899-12-30; a stored 0 or NaN gives
  // plain midnight. For the time destination 3600000 even succeeds, but 0 and negative values are
  // still refused. Fractions of 1000 are the first value beyond the valid 0 to 999.
  const TTemporalCase cases[] = {
      {"stored 0 to date", C::DateTimeToDate, BytesOf(0.0), true, csInvalidDateTimeValue,
       BytesOf<int32_t>(DateDelta)},
      {"stored 0 to time", C::DateTimeToTime, BytesOf(0.0), false, csInvalidDateTimeValue, ""},
      {"stored 0 to timestamp", C::DateTimeToSQLTimeStamp, BytesOf(0.0), true,
       csInvalidDateTimeValue, BytesOf(zero)},
      {"first day to timestamp", C::DateTimeToSQLTimeStamp, BytesOf(3600000.0), true,
       csInvalidDateTimeValue, BytesOf(MakeSQLTimeStamp(1899, 12, 30, 1))},
      {"first day to date", C::DateTimeToDate, BytesOf(3600000.0), false, csInvalidDateTimeValue,
       ""},
      // Day number 0 is no loss for the time of day.
      {"first day to time", C::DateTimeToTime, BytesOf(3600000.0), false, csSuccess,
       BytesOf<int32_t>(3600000)},
      {"negative to time", C::DateTimeToTime, BytesOf(-3600000.0), true, csInvalidDateTimeValue,
       BytesOf<int32_t>(0)},
      {"not a number", C::DateTimeToSQLTimeStamp, BytesOf(nan), true, csInvalidDateTimeValue,
       BytesOf(zero)},
      {"after 9999-12-31", C::DateTimeToDate, BytesOf(3652060 * kMSecsPerDay), false,
       csInvalidDateTimeValue, ""},
      {"year 10000", C::SQLTimeStampToDateTime, BytesOf(MakeSQLTimeStamp(10000, 1, 1)), true,
       csInvalidSQLTimeStampValue, BytesOf(kZeroDateTime)},
      {"negative year", C::SQLTimeStampToDate, BytesOf(MakeSQLTimeStamp(-4, 1, 1)), false,
       csInvalidSQLTimeStampValue, ""},
      {"fractions 1000", C::SQLTimeStampToDateTime,
       BytesOf(MakeSQLTimeStamp(2020, 1, 1, 0, 0, 0, 1000)), false, csInvalidSQLTimeStampValue, ""},
      {"zero date with a time", C::SQLTimeStampToDateTime,
       BytesOf(MakeSQLTimeStamp(0, 0, 0, 12, 30, 0, 5)), false, csSuccess,
       BytesOf(kZeroDateTime + 45000005)},
      {"zero date with a time to time", C::SQLTimeStampToTime,
       BytesOf(MakeSQLTimeStamp(0, 0, 0, 12, 30)), false, csSuccess, BytesOf<int32_t>(45000000)},
      {"zero date with a time to date", C::SQLTimeStampToDate,
       BytesOf(MakeSQLTimeStamp(0, 0, 0, 12, 30)), false, csDataTruncated, ""},
  };
  // The same procedure as in BetweenTemporalTypes: the table type is shared, so an empty Written
  // again means that the destination must keep its initial content.
  for (const TTemporalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    call.Source = c.Source;
    call.Ignore = c.Ignore;
    call.DestSize = c.Written.empty() ? 16 : c.Written.size();
    const TConverterResult r = fixture.Run(c.Converter, call);
    EXPECT_EQ(r.Status, c.Status);
    if (c.Written.empty())
      EXPECT_TRUE(r.Untouched()) << test::Hex(r.Dest);
    else
      EXPECT_EQ(test::Hex(r.Dest), test::Hex(c.Written));
  }
}

// Day numbers and times checked against Python's proleptic Gregorian
// calendar, whose ordinal 1 is 0001-01-01 like our day numbers.
TEST(DateTimeConvertersTest, CalendarAgreesWithPython) {
  // The pairs sit on calendar edges: the first and last supported days, 59 and 60 for February 28
  // and March 1 of the non-leap year 1, 366 for the first day of year 2, and 693594 for
  // 1899-12-30. The time 86399999 is the last millisecond of a day, where rounding up would move
  // to the next date.
  const std::vector<std::pair<int32_t, int32_t>> values = {{1, 0},
                                                           {59, 1},
                                                           {60, 86399999},
                                                           {366, 5000},
                                                           {693594, 1},
                                                           {693595, 43200000},
                                                           {730119, 3723004},
                                                           {737444, 0},
                                                           {738579, 45296789},
                                                           {3652059, 86399999}};
  // The script prints one line per pair, in order. Python builds the date from the ordinal and
  // adds the milliseconds itself, so the expected text does not depend on the code under test. The
  // %04d keeps year 1 as 0001, as the yyyy format does.
  std::string script = "import datetime\n";
  for (const auto& [day, ms] : values)
    script += "d = datetime.datetime.combine(datetime.date.fromordinal(" + std::to_string(day) +
              "), datetime.time()) + datetime.timedelta(milliseconds=" + std::to_string(ms) +
              ")\nprint('%04d-%02d-%02d %02d:%02d:%02d.%03d' % (d.year, d.month, d.day, "
              "d.hour, d.minute, d.second, d.microsecond // 1000))\n";
  const std::vector<std::string> expected = test::RunPython(script);
  // An assertion rather than an expectation, because the loop indexes expected by the position in
  // values and must not run when Python returned fewer lines.
  ASSERT_EQ(expected.size(), values.size());

  for (size_t i = 0; i < values.size(); ++i) {
    const auto [day, ms] = values[i];
    SCOPED_TRACE(expected[i]);
    TConverterFixture fixture;
    TConverterCall call;
    // The day is multiplied as a double, as in StoredDateTime, and the sum is still a whole number
    // of milliseconds, so the later comparison of doubles can be exact.
    call.Source = BytesOf(day * kMSecsPerDay + ms);
    call.Format = "yyyy-mm-dd hh:nn:ss.zzz";
    // Exactly the 23 characters of the format; a shorter length could drop the milliseconds.
    call.DestLen = 23;
    // One byte more than the length, for the terminating zero that c_str() relies on below.
    call.DestSize = 24;
    const TConverterResult text = fixture.Run(TDataConverters::DateTimeToAStr, call);
    EXPECT_EQ(text.Status, csSuccess);
    EXPECT_EQ(std::string(text.Dest.c_str()), expected[i]);

    // The call is reused with the same source; only the destination size is changed, to fit the
    // timestamp.
    call.DestSize = sizeof(TSQLTimeStamp);
    const TSQLTimeStamp t =
        fixture.Run(TDataConverters::DateTimeToSQLTimeStamp, call).As<TSQLTimeStamp>();
    char buf[64];
    // The fields are put into the same layout as Python's line, so one expected text checks both
    // the text converter and the timestamp converter.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03u", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second, t.Fractions);
    EXPECT_EQ(buf, expected[i]);

    // Back from the timestamp, and the date alone from its day number.
    call.Source = BytesOf(t);
    // The size of a double, for the stored date-time that must come back unchanged from the
    // timestamp.
    call.DestSize = 8;
    EXPECT_EQ(fixture.Run(TDataConverters::SQLTimeStampToDateTime, call).As<double>(),
              day * kMSecsPerDay + ms);
    // The source is now the 4-byte day number alone, without a time.
    call.Source = BytesOf(day);
    call.Format = "yyyy-mm-dd";
    call.DestLen = 10;
    call.DestSize = 11;
    // The first ten characters of Python's line are its date part.
    EXPECT_EQ(std::string(fixture.Run(TDataConverters::DateToAStr, call).Dest.c_str()),
              expected[i].substr(0, 10));
  }
}

// ---- Text ----

struct TTextCase {
  const char* Name;
  TConvertProcedure Converter;
  // Tells how the destination is read: in place, or through a pointer for the Ext forms, with one
  // byte per character or two for the wide forms.
  TTextForm Form;
  std::string Source;
  // An empty format selects the default of the source type: the short date format for dates, the
  // long time format for times, and date plus time without milliseconds for the other two.
  std::string Format;
  // The room in characters, without the terminator, also for the wide forms.
  int DestLen;
  bool Ignore;
  TConvertStatus Status;
  // A pointer rather than a string, because "" is a result of its own here: the converter did
  // write, and what it wrote is the empty text.
  const char* Text;  // nullptr: untouched
};

// Text destinations treat errors differently from temporal ones. An invalid date or time writes
// the empty text even when errors are not ignored. A text that is too long leaves the destination
// alone unless errors are ignored, and then it is cut to the length; the status is csValueOverflow
// both times.
TEST(DateTimeConvertersTest, Text) {
  using C = TDataConverters;
  using F = TTextForm;
  const std::string date = BytesOf<int32_t>(DayNumber(2020, 1, 31));
  const std::string time = BytesOf<int32_t>(((12 * 60 + 34) * 60 + 56) * 1000 + 789);
  // 13:05, an afternoon time, so that the 12-hour and 24-hour forms differ.
  const std::string afternoon = BytesOf<int32_t>((13 * 60 + 5) * 60000);
  const std::string dateTime = BytesOf(StoredDateTime(2020, 1, 31, 36000000));
  // The 7 milliseconds show that zzz pads to three digits, giving 007.
  const std::string stamp = BytesOf(MakeSQLTimeStamp(2021, 7, 4, 12, 34, 56, 7));
  // Time formats adapt to the length and still succeed. With "hh:nn:ss.zzz" a length of 8 gives
  // 12:34:56 and 12 keeps .789. With "hh:nn AM/PM" a length of 5 drops the marker and the hour
  // turns from 01 into 13, so the time of day is not lost. Timestamps are formatted from their
  // fields without a calendar check, hence 2020-02-30 succeeds here although SQLTimeStampToDate
  // refuses it.
  const TTextCase cases[] = {
      {"date with a format", C::DateToAStr, F::AStr, date, "yyyy-mm-dd", 10, false, csSuccess,
       "2020-01-31"},
      {"date in the short date format", C::DateToAStr, F::AStr, date, "", 20, false, csSuccess,
       "2020-01-31"},
      {"date 0 writes the empty text", C::DateToAStr, F::AStr, BytesOf<int32_t>(0), "yyyy", 10,
       false, csInvalidDateTimeValue, ""},
      {"negative time writes the empty text", C::TimeToWStr, F::WStr, BytesOf<int32_t>(-1), "", 10,
       false, csInvalidDateTimeValue, ""},
      {"milliseconds dropped for the length", C::TimeToAStr, F::AStr, time, "hh:nn:ss.zzz", 8,
       false, csSuccess, "12:34:56"},
      {"milliseconds kept", C::TimeToAStr, F::AStr, time, "hh:nn:ss.zzz", 12, false, csSuccess,
       "12:34:56.789"},
      {"time in the long time format", C::TimeToExtAStr, F::ExtAStr, time, "", 20, false, csSuccess,
       "12:34:56"},
      {"AM/PM dropped for the length", C::TimeToAStr, F::AStr, afternoon, "hh:nn AM/PM", 5, false,
       csSuccess, "13:05"},
      {"AM/PM kept", C::TimeToAStr, F::AStr, afternoon, "hh:nn AM/PM", 11, false, csSuccess,
       "01:05 PM"},
      {"date-time in the default form", C::DateTimeToWStr, F::WStr, dateTime, "", 30, false,
       csSuccess, "2020-01-31 10:00:00"},
      {"date-time too long refused", C::DateTimeToAStr, F::AStr, dateTime, "", 10, false,
       csValueOverflow, nullptr},
      {"date-time too long cut", C::DateTimeToExtWStr, F::ExtWStr, dateTime, "", 10, true,
       csValueOverflow, "2020-01-31"},
      {"date-time of the first day", C::DateTimeToAStr, F::AStr, BytesOf(3600000.0), "", 20, false,
       csInvalidDateTimeValue, ""},
      {"timestamp with a format", C::SQLTimeStampToAStr, F::AStr, stamp, "yyyy-mm-dd hh:nn:ss.zzz",
       23, false, csSuccess, "2021-07-04 12:34:56.007"},
      {"timestamp in the form c", C::SQLTimeStampToExtAStr, F::ExtAStr, stamp, "", 30, false,
       csSuccess, "2021-07-04 12:34:56"},
      {"timestamp not validated", C::SQLTimeStampToWStr, F::WStr,
       BytesOf(MakeSQLTimeStamp(2020, 2, 30)), "yyyy-mm-dd", 10, false, csSuccess, "2020-02-30"},
      {"timestamp too long", C::SQLTimeStampToExtWStr, F::ExtWStr, stamp, "yyyy-mm-dd", 4, true,
       csValueOverflow, "2021"},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConverterFixture fixture;
    TConverterCall call;
    call.Source = c.Source;
    call.Format = c.Format;
    call.DestLen = c.DestLen;
    call.Ignore = c.Ignore;
    const bool ext = c.Form == F::ExtAStr || c.Form == F::ExtWStr;
    const size_t unit = c.Form == F::WStr || c.Form == F::ExtWStr ? 2 : 1;
    // An Ext destination is just a pointer. The others need DestLen + 1 units: a wide text of 10
    // characters takes 22 bytes.
    call.DestSize = ext ? sizeof(void*) : unit * static_cast<size_t>(c.DestLen + 1);
    // The slot starts as a null pointer, so a pointer found there afterwards comes from the
    // converter.
    if (ext) call.DestInit = BytesOf<void*>(nullptr);
    const TConverterResult r = fixture.Run(c.Converter, call);
    EXPECT_EQ(r.Status, c.Status);
    if (c.Text == nullptr) {
      EXPECT_TRUE(ext ? r.As<void*>() == nullptr : r.Untouched());
    } else {
      EXPECT_EQ(TextIn(r, c.Form), c.Text);
      // DestLen now holds the length of the written text, not the room that was given. It counts
      // characters in both forms, without the terminator, and is 0 for the empty text.
      EXPECT_EQ(r.DestLen, static_cast<int>(std::u16string(Utf8ToUtf16(c.Text)).size()));
    }
  }
}

// ---- Bytes, blobs and variants ----

TEST(DateTimeConvertersTest, RawBytes) {
  const int32_t day = DayNumber(2020, 1, 31);
  TConverterFixture fixture;
  TConverterCall call;
  call.Source = BytesOf(day);
  // Two bytes more than the day number has; the converter fills them with zeros.
  call.DestLen = 6;
  call.DestSize = 6;
  TConverterResult r = fixture.Run(TDataConverters::DateToBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::Hex(r.Dest), test::Hex(BytesOf(day) + std::string(2, '\0')));
  EXPECT_EQ(r.SourceLen, 4);
  EXPECT_EQ(r.DestLen, 6);  // the record's DestLen is not changed

  // Not validated: a negative time goes out as it is.
  call.Source = BytesOf<int32_t>(-1);
  // The length counts the data alone. The variable form puts a two-byte length, low byte first, in
  // front of it, so the destination needs 6 bytes for 4 of data.
  call.DestLen = 4;
  call.DestSize = 6;
  r = fixture.Run(TDataConverters::TimeToVarBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  EXPECT_EQ(test::Hex(r.Dest), "04 00 ff ff ff ff");

  const double stored = StoredDateTime(2020, 1, 31, 1);
  call.Source = BytesOf(stored);
  // Half of the 8-byte date-time. The status is csBinaryTruncated in both runs; the first writes
  // nothing, the second the leading four bytes.
  call.DestLen = 4;
  call.DestSize = 4;
  r = fixture.Run(TDataConverters::DateTimeToBytes, call);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_TRUE(r.Untouched());
  call.Ignore = true;
  r = fixture.Run(TDataConverters::DateTimeToBytes, call);
  EXPECT_EQ(r.Status, csBinaryTruncated);
  EXPECT_EQ(r.Dest, BytesOf(stored).substr(0, 4));

  const TSQLTimeStamp t = MakeSQLTimeStamp(2021, 7, 4, 12, 34, 56, 7);
  call.Source = BytesOf(t);
  call.DestLen = 16;
  // The external form stores a pointer to a buffer in the slot, so the destination has the size of
  // a pointer whatever the data length.
  call.DestSize = sizeof(void*);
  call.DestInit = BytesOf<void*>(nullptr);
  r = fixture.Run(TDataConverters::SQLTimeStampToExtVarBytes, call);
  EXPECT_EQ(r.Status, csSuccess);
  const char* buf = static_cast<const char*>(r.As<void*>());
  // Has to stop the test on null, since the next line reads 18 bytes through the pointer: the
  // two-byte length 16 and the 16 bytes of the timestamp.
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(test::Hex(std::string(buf, 18)), test::Hex(std::string("\x10\x00", 2) + BytesOf(t)));
}

TEST(DateTimeConvertersTest, BlobReceivesTheStoredBytes) {
  auto blob = MakeSharedRef<TBlob>(false);
  // Earlier content shows that the blob is not appended to: the size afterwards is 16, not 19.
  blob->Write(0, 3, "old");
  const TSQLTimeStamp t = MakeSQLTimeStamp(2021, 7, 4, 12, 34, 56, 7);
  TConverterFixture fixture;
  TConverterCall call;
  call.Source = BytesOf(t);
  call.DestSize = sizeof(void*);
  // The slot holds a pointer to an existing blob, and the converter writes into that object. The
  // test keeps its own reference, so it can read the result afterwards.
  call.DestInit = BytesOf(blob.Get());
  EXPECT_EQ(fixture.Run(TDataConverters::SQLTimeStampToBlob, call).Status, csSuccess);
  // Checked first because the read below asks for exactly 16 bytes.
  ASSERT_EQ(blob->Size(), 16);
  std::string content(16, '\0');
  blob->Read(0, 16, content.data());
  EXPECT_EQ(content, BytesOf(t));
}

TEST(DateTimeConvertersTest, Variants) {
  struct TCase {
    const char* Name;
    TConvertProcedure Converter;
    std::string Source;
    bool Ignore;
    TConvertStatus Status;
    double DateTime;  // NaN: the variant is not written
  };
  using C = TDataConverters;
  // NaN serves as the "not written" mark because 0.0 is a real expected value, the substitute.
  const double none = std::numeric_limits<double>::quiet_NaN();
  // A date variant counts days from 1899-12-30 with the time as a fraction: 1900-01-01 18:00 is
  // 2.75. Before that date the fraction is taken away from the negative day, not added: the day
  // before at 06:00 is day -1 with 0.25, giving -1.25 and not -0.75.
  const TCase cases[] = {
      {"date", C::DateToVariant, BytesOf<int32_t>(DateDelta + 2), false, csSuccess, 2.0},
      {"date 0 refused", C::DateToVariant, BytesOf<int32_t>(0), false, csInvalidDateTimeValue,
       none},
      {"date 0 substituted", C::DateToVariant, BytesOf<int32_t>(0), true, csInvalidDateTimeValue,
       0.0},
      {"time", C::TimeToVariant, BytesOf<int32_t>(43200000), false, csSuccess, 0.5},
      {"negative time substituted", C::TimeToVariant, BytesOf<int32_t>(-5), true,
       csInvalidDateTimeValue, 0.0},
      {"date-time before 1899-12-30", C::DateTimeToVariant,
       BytesOf((DateDelta - 1) * kMSecsPerDay + 21600000), false, csSuccess, -1.25},
      {"date-time 0 refused", C::DateTimeToVariant, BytesOf(0.0), false, csInvalidDateTimeValue,
       none},
      {"timestamp", C::SQLTimeStampToVariant, BytesOf(MakeSQLTimeStamp(1900, 1, 1, 18)), false,
       csSuccess, 2.75},
      {"invalid timestamp substituted", C::SQLTimeStampToVariant,
       BytesOf(MakeSQLTimeStamp(2020, 2, 30)), true, csInvalidSQLTimeStampValue, 0.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto object = MakeSharedRef<TVariantObject>();
    // An integer beforehand, so that the type alone shows whether the converter replaced the
    // value.
    object->SetValue(Variant(int32_t{77}));
    TConverterFixture fixture;
    TConverterCall call;
    call.Source = c.Source;
    call.Ignore = c.Ignore;
    call.DestSize = sizeof(void*);
    call.DestInit = BytesOf(object.Get());
    EXPECT_EQ(fixture.Run(c.Converter, call).Status, c.Status);
    const Variant& v = object->Value();
    // Needs isnan, as NaN does not compare equal even to itself.
    if (std::isnan(c.DateTime)) {
      EXPECT_EQ(v.VType(), varInteger);
    } else {
      EXPECT_EQ(v.VType(), varDate);
      EXPECT_DOUBLE_EQ(v.ToDouble(), c.DateTime);
    }
  }
}

}  // namespace
}  // namespace vex
