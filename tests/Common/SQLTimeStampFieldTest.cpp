// The SQL timestamp field classes over the vector-backed dataset.
#include <gtest/gtest.h>

#include <string>

#include "CRSQLTimeStamp.h"
#include "MemDS.h"
#include "TempDir.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

// The library's classes for the two timestamp types.
class TStampDataSet : public TVectorDataSet {
 public:
  // Column order fixes the order of values in a row, so the two nulls SetUp stores go to TS first
  // and then to TSO.
  TStampDataSet() {
    AddColumn("TS", ftTimeStamp);
    AddColumn("TSO", ftDATimeStampOffset);
  }

 protected:
  // Without this mapping the casts in SetUp would depend on what the base class picks for the two
  // timestamp types; the other types still go to the base.
  TFieldClass ResolveFieldClass(TFieldType FieldType) override {
    if (FieldType == ftTimeStamp) return &TDASQLTimeStampField::StaticClass();
    if (FieldType == ftDATimeStampOffset) return &TDASQLTimeStampOffsetField::StaticClass();
    return TVectorDataSet::ResolveFieldClass(FieldType);
  }
};

// Builds a value on the fixed date 2024-05-17. Hour and minute are the time before the zone offset
// is added, as the expected texts below show. Seconds and fractions keep the struct's defaults,
// and a caller that needs them sets them afterwards. A negative hour or minute would wrap in the
// unsigned casts; only the zone parts may be negative.
TSQLTimeStampOffset Stamp(int hour, int minute, int16_t zoneHour, int16_t zoneMinute) {
  TSQLTimeStampOffset value;
  value.Year = 2024;
  value.Month = 5;
  value.Day = 17;
  value.Hour = static_cast<uint16_t>(hour);
  value.Minute = static_cast<uint16_t>(minute);
  value.TimeZoneHour = zoneHour;
  value.TimeZoneMinute = zoneMinute;
  return value;
}

class SQLTimeStampFieldTest : public testing::Test {
 protected:
  // Opens one row of nulls and puts it in edit state, so each test starts from null fields that it
  // can write. A failed cast is fatal here, which keeps the test body from running with a null
  // pointer.
  void SetUp() override {
    Data.SetRows({{Variant::Null(), Variant::Null()}});
    Data.Open();
    Data.Edit();
    Ts = dynamic_cast<TDASQLTimeStampField*>(Data.FieldByName("TS"));
    Tso = dynamic_cast<TDASQLTimeStampOffsetField*>(Data.FieldByName("TSO"));
    ASSERT_NE(Ts, nullptr);
    ASSERT_NE(Tso, nullptr);
  }
  // Cancel comes before Close, so the edit begun in SetUp is dropped and not posted.
  void TearDown() override {
    Data.Cancel();
    Data.Close();
  }
  TStampDataSet Data;
  TDASQLTimeStampField* Ts = nullptr;
  TDASQLTimeStampOffsetField* Tso = nullptr;
};

// The text shows the stored time plus the offset: 10:00 with -5 prints as 05:00, and with -00:30
// as 09:30. AsSQLTimeStampOffset gives the value back unshifted.
TEST_F(SQLTimeStampFieldTest, OffsetTexts) {
  struct Case {
    const char* name;
    TSQLTimeStampOffset value;
    const char* text;
  };
  const Case cases[] = {
      {"+3", Stamp(10, 0, 3, 0), "2024-05-17 13:00:00 +03:00"},
      {"-5", Stamp(10, 0, -5, 0), "2024-05-17 05:00:00 -05:00"},
      {"0", Stamp(10, 0, 0, 0), "2024-05-17 10:00:00 +00:00"},
      // The sign of the minutes when the hour is 0.
      {"-00:30", Stamp(10, 0, 0, -30), "2024-05-17 09:30:00 -00:30"},
      {"+05:45", Stamp(10, 0, 5, 45), "2024-05-17 15:45:00 +05:45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tso->SetAsSQLTimeStampOffset(c.value);
    EXPECT_EQ(Tso->Text(), c.text);
    EXPECT_EQ(Tso->DisplayText(), c.text);
    EXPECT_EQ(Tso->AsSQLTimeStampOffset(), c.value);
  }
  // The format shapes only the date and time part of DisplayText; the offset is still added behind
  // it. In the format, nn stands for minutes.
  Tso->SetDisplayFormat("hh:nn");
  Tso->SetAsSQLTimeStampOffset(Stamp(10, 0, -5, 0));
  EXPECT_EQ(Tso->DisplayText(), "05:00 -05:00");
  EXPECT_EQ(Tso->Text(), "2024-05-17 05:00:00 -05:00");
}

TEST_F(SQLTimeStampFieldTest, NullOffsetFieldAndTheWaysToClearIt) {
  EXPECT_TRUE(Tso->IsNull());
  EXPECT_EQ(Tso->Text(), "");
  EXPECT_EQ(Tso->AsDateTime(), 0);
  EXPECT_TRUE(Tso->AsVariant().IsNull());
  EXPECT_EQ(Tso->AsSQLTimeStampOffset(), NullSQLTimeStampOffset);
  EXPECT_EQ(Tso->DataSize(), 20);
  EXPECT_EQ(Tso->DataType(), ftDATimeStampOffset);

  // A fresh value is written before each way of clearing, so a null left by the previous step
  // cannot make the check pass.
  Tso->SetAsSQLTimeStampOffset(Stamp(10, 0, 3, 0));
  Tso->SetAsString("");
  EXPECT_TRUE(Tso->IsNull());

  Tso->SetAsSQLTimeStampOffset(Stamp(10, 0, 3, 0));
  Tso->SetValue(Variant::Null());
  EXPECT_TRUE(Tso->IsNull());

  // A default Variant is unassigned, which is not the same as Null: Null clears the field,
  // unassigned raises an error.
  Tso->SetAsSQLTimeStampOffset(Stamp(10, 0, 3, 0));
  try {
    Tso->SetValue(Variant());
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Unassigned variant value");
  }
  EXPECT_FALSE(Tso->IsNull());  // the refused write changed nothing

  Tso->SetValue(Variant(Stamp(8, 15, -2, 0)));
  EXPECT_EQ(Tso->AsSQLTimeStampOffset(), Stamp(8, 15, -2, 0));
}

// Parsing keeps the clock as written: 10:20:30 +03:00 is stored as hour 10 with zone hour 3, not
// moved to hour 7.
TEST_F(SQLTimeStampFieldTest, OffsetTextsParseBackAndBadTextsRaise) {
  Tso->SetAsString("2024-05-17 10:20:30 +03:00");
  TSQLTimeStampOffset value = Tso->AsSQLTimeStampOffset();
  EXPECT_EQ(value.Hour, 10);
  EXPECT_EQ(value.Minute, 20);
  EXPECT_EQ(value.TimeZoneHour, 3);
  try {
    Tso->SetAsString("not a time");
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Could not parse SQL TimeStamp string");
  }
}

// Fractions are milliseconds: 12:34:56.789 keeps its .789, checked against
// Python's datetime.
TEST_F(SQLTimeStampFieldTest, AsDateTimeKeepsTheMilliseconds) {
  // Counts days from 1899-12-30, day zero of a date-time value, and adds the part of the day. The
  // .789 second is about 9.1e-6 of a day, so the tolerance of 1e-9, under a tenth of a
  // millisecond, would catch its loss.
  std::vector<std::string> lines = test::RunPython(
      "from datetime import datetime\n"
      "d = datetime(2024, 5, 17, 12, 34, 56, 789000) - datetime(1899, 12, 30)\n"
      "print(repr(d.days + d.seconds / 86400 + d.microseconds / 86400e6))\n");
  ASSERT_EQ(lines.size(), 1u);
  double expected = std::stod(lines[0]);
  TSQLTimeStamp ts = MakeSQLTimeStamp(2024, 5, 17, 12, 34, 56, 789);
  Ts->SetAsSQLTimeStamp(ts);
  EXPECT_NEAR(Ts->AsDateTime(), expected, 1e-9);
  TSQLTimeStampOffset tso = Stamp(12, 34, 3, 0);
  tso.Second = 56;
  tso.Fractions = 789;
  Tso->SetAsSQLTimeStampOffset(tso);
  EXPECT_NEAR(Tso->AsDateTime(), expected, 1e-9);  // the offset is not applied
  // Writing a date-time keeps the milliseconds too.
  Tso->SetAsDateTime(expected);
  EXPECT_EQ(Tso->AsSQLTimeStampOffset().Fractions, 789u);
}

TEST_F(SQLTimeStampFieldTest, TimeStampTextUsesTheDisplayFormatOnlyForDisplay) {
  EXPECT_EQ(Ts->Text(), "");
  Ts->SetAsSQLTimeStamp(MakeSQLTimeStamp(2024, 5, 17, 12, 34, 56, 789));
  EXPECT_EQ(Ts->Text(), "2024-05-17 12:34:56");
  // Here mm is the month, nn the minutes and zzz the milliseconds. Text keeps its fixed form,
  // without the fraction.
  Ts->SetDisplayFormat("dd.mm.yyyy hh:nn:ss.zzz");
  EXPECT_EQ(Ts->DisplayText(), "17.05.2024 12:34:56.789");
  EXPECT_EQ(Ts->Text(), "2024-05-17 12:34:56");
}

}  // namespace
}  // namespace vex
