// Values the engine dataset read and writes back: date-time parameters keep
// their milliseconds.
// The sqlite3 command writes the database and checks what was written.
#include <gtest/gtest.h>

#include <string>

#include "DBAccess.h"
#include "DateUtils.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

class EngineWriteBack : public testing::Test {
 protected:
  void Prepare(const std::string& sql) {
    test::Sqlite(dir.File("test.db"), sql);
    connection = test::NewLiteConnection(dir.File("test.db"));
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
};

// A date-time or time set through a field is written with its milliseconds
// (three digits); whole seconds keep the text without a fraction.
TEST_F(EngineWriteBack, DateTimeParametersKeepTheirMilliseconds) {
  Prepare(
      "create table t (id integer primary key, dt datetime, tm time);"
      "insert into t values (1, null, null), (2, null, null), (3, null, null);");
  struct Case {
    int id;
    TDateTime dt;
    TDateTime tm;
    const char* want;
  } cases[] = {
      {1, EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 123), EncodeTime(23, 59, 59, 7),
       "1|2024-01-02 03:04:05.123|23:59:59.007\n"},
      {2, EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 0), EncodeTime(10, 0, 0, 0),
       "2|2024-01-02 03:04:05|10:00:00\n"},
      // Trailing zeros stay: three digits always.
      {3, EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 120), EncodeTime(10, 0, 0, 500),
       "3|2024-01-02 03:04:05.120|10:00:00.500\n"},
  };
  auto ds = test::NewLiteDataSet(connection.get(), "select * from t order by id");
  ds->Open();
  for (const Case& c : cases) {
    ASSERT_EQ(ds->FieldByName("id")->AsInteger(), c.id);
    ds->Edit();
    ds->FieldByName("dt")->SetAsDateTime(c.dt);
    ds->FieldByName("tm")->SetAsDateTime(c.tm);
    ds->Post();
    ds->Next();
  }
  for (const Case& c : cases)
    EXPECT_EQ(Sqlite("select * from t where id = " + std::to_string(c.id)), c.want);
}

// A table without a key is updated where every column equals the value read:
// a date-time text with milliseconds must compare equal to the parameter,
// and a value read with them is written back unchanged.
TEST_F(EngineWriteBack, KeylessCachedUpdateMatchesTextsWithMilliseconds) {
  Prepare(
      "create table t (name varchar(10), dt datetime, ts timestamp);"
      "insert into t values ('a', '2024-01-02 03:04:05.123', '2024-01-02 03:04:05.456');");
  auto ds = test::NewLiteDataSet(connection.get(), "select * from t");
  ds->SetCachedUpdates(true);
  ds->Open();
  ds->Edit();
  ds->FieldByName("name")->SetAsString("b");
  // The value read goes back as it was read.
  TField* dt = ds->FieldByName("dt");
  dt->SetAsDateTime(dt->AsDateTime());
  ds->Post();
  ASSERT_NO_THROW(ds->ApplyUpdates());
  EXPECT_EQ(Sqlite("select * from t"), "b|2024-01-02 03:04:05.123|2024-01-02 03:04:05.456\n");
}

}  // namespace
}  // namespace vex
