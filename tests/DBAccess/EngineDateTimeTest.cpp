// Date and time columns of the engine read through the SQL dataset over the
// engine provider: the milliseconds the stored text carries, and timestamp
// fields chosen by map rules. The sqlite3 command writes the database.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "DateUtils.h"
#include "LiteVexProvider.h"
#include "SqlTimSt.h"
#include "TempDir.h"

namespace vex {
namespace {

// The engine's database type of columns declared TIMESTAMP.
constexpr Word kLiteTimestamp = 630;

class EngineDateTime : public testing::Test {
 protected:
  void SetUp() override {
    test::Sqlite(dir.File("test.db"),
                 "create table t (id integer primary key, d date, tm time, dt datetime,"
                 " ts timestamp);"
                 "insert into t values (1, '2024-01-02', '03:04:05.123',"
                 " '2024-01-02 03:04:05.123', '2024-01-02 03:04:05.123'),"
                 " (2, '2024-01-02 03:04:05.5', '23:59:59.999', '1899-12-29 10:00:00.25',"
                 " '2024-01-02 03:04:05'),"
                 " (3, null, null, null, null);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select * from t order by id");
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

// The record set dropped the fraction of every DATE, TIME and DATETIME text;
// only a timestamp field kept it.
TEST_F(EngineDateTime, FractionsOfASecondAreKeptWhereTheFieldHoldsThem) {
  ds->Open();
  struct Case {
    const char* field;
    TDateTime want;
  };
  const Case rows[][4] = {
      {{"d", EncodeDate(2024, 1, 2)},
       {"tm", EncodeTime(3, 4, 5, 123)},
       {"dt", EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 123)},
       {"ts", EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 123)}},
      // A date field keeps the day only; before 1899-12-30 the time of day is
      // subtracted from the day.
      {{"d", EncodeDate(2024, 1, 2)},
       {"tm", EncodeTime(23, 59, 59, 999)},
       {"dt", EncodeDate(1899, 12, 29) - EncodeTime(10, 0, 0, 250)},
       {"ts", EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 0)}},
  };
  for (const auto& row : rows) {
    for (const Case& c : row) {
      SCOPED_TRACE(std::string(c.field) + " of row " + ds->FieldByName("id")->AsString());
      TField* field = ds->FieldByName(c.field);
      ASSERT_FALSE(field->IsNull());
      const TTimeStamp got = DateTimeToTimeStamp(field->AsDateTime());
      const TTimeStamp want = DateTimeToTimeStamp(c.want);
      EXPECT_EQ(got.Date, want.Date);
      EXPECT_EQ(got.Time, want.Time);
    }
    ds->Next();
  }
  for (const char* name : {"d", "tm", "dt", "ts"}) EXPECT_TRUE(ds->FieldByName(name)->IsNull());
}

// A rule that shows a TIMESTAMP column as a timestamp field: the stored
// date-time value reaches the field through the converter, milliseconds
// included, whether the rule names the type or the field.
TEST_F(EngineDateTime, TimestampColumnMappedToATimestampFieldReadsItsValue) {
  struct Rule {
    const char* name;
    std::function<void(TDAMapRules&)> add;
  };
  const Rule rules[] = {
      {"by database type",
       [](TDAMapRules& r) { r.AddDBTypeRule(kLiteTimestamp, ftTimeStamp, false, ""); }},
      {"by field name", [](TDAMapRules& r) { r.AddFieldNameRule("ts", ftTimeStamp, false, ""); }},
      {"on the connection",
       [this](TDAMapRules&) {
         connection->DataTypeMap().AddDBTypeRule(kLiteTimestamp, ftTimeStamp, false, "");
       }},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.name);
    connection->DataTypeMap().Clear();
    auto query = test::NewLiteDataSet(connection.get(), "select id, ts from t order by id");
    rule.add(query->DataTypeMap());
    query->Open();
    TField* ts = query->FieldByName("ts");
    ASSERT_EQ(ts->DataType(), ftTimeStamp);
    const TSQLTimeStamp first = ts->AsSQLTimeStamp();
    EXPECT_EQ(first.Year, 2024);
    EXPECT_EQ(first.Month, 1);
    EXPECT_EQ(first.Day, 2);
    EXPECT_EQ(first.Hour, 3);
    EXPECT_EQ(first.Minute, 4);
    EXPECT_EQ(first.Second, 5);
    EXPECT_EQ(first.Fractions, 123u);
    const TSQLTimeStamp asValue = ts->Value().ToSQLTimeStamp();
    EXPECT_EQ(asValue.Year, 2024);
    EXPECT_EQ(asValue.Fractions, 123u);
    const TTimeStamp asDate = DateTimeToTimeStamp(ts->AsDateTime());
    EXPECT_EQ(asDate.Date, DateTimeToTimeStamp(EncodeDate(2024, 1, 2)).Date);
    EXPECT_EQ(asDate.Time, 11045123);
    query->Next();
    EXPECT_EQ(ts->AsString(), "2024-01-02 03:04:05");
    query->Next();
    EXPECT_TRUE(ts->IsNull());
    query->Close();
  }
  connection->DataTypeMap().Clear();
}

}  // namespace
}  // namespace vex
