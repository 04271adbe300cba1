// Field values of the SQL dataset over the engine provider: columns under a
// map rule, and the defaults and auto-increment flags the engine's column
// definitions give. The sqlite3 command writes the database and answers what
// the dataset should see.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

class DataSetFields : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name text default 'none', amount real "
        "default (5 + 1), code integer not null default -7);"
        "insert into t values (1, 'one', 1.5, 10), (2, 'two', 2.25, 20);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select * from t order by id");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

// The field read the stored double as text (empty) and wrote text bytes into
// the double's slot.
TEST_F(DataSetFields, MappedColumnReadsAndWritesThroughTheRule) {
  ds->DataTypeMap().AddFieldNameRule("amount", ftString, 20, false, "");
  ds->SetLocalUpdate(true);
  ds->Open();
  ASSERT_EQ(ds->FieldByName("amount")->DataType(), ftString);
  const std::string stored = Sqlite("select amount from t order by id");
  EXPECT_EQ(ds->FieldByName("amount")->AsString(), test::SplitLines(stored)[0]);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("amount")->AsString(), test::SplitLines(stored)[1]);
  EXPECT_EQ(VarToStr(ds->FieldByName("amount")->Value()), "2.25");

  ds->Edit();
  ds->FieldByName("amount")->SetAsString("7.75");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("amount")->AsString(), "7.75");
  // The storage holds the double.
  TFieldDesc* desc = ds->IRecordSet()->FieldByName("amount");
  Variant raw;
  ds->IRecordSet()->GetFieldAsVariant(desc, ds->ActiveBuffer(), raw);
  EXPECT_EQ(raw.ToDouble(), 7.75);
}

// With the engine's column metadata the record set never read the columns'
// default expressions.
TEST_F(DataSetFields, DefaultsAndAutoIncrementComeFromTheColumnDefinitions) {
  ds->Options().SetDefaultValues(true);
  ds->SetLocalUpdate(true);
  ds->Open();
  // sqlite3's catalogue: name|default per column.
  for (const std::string& line :
       test::SplitLines(Sqlite("select name, dflt_value from pragma_table_info('t')"))) {
    if (line.empty()) continue;
    const size_t bar = line.find('|');
    SCOPED_TRACE(line);
    EXPECT_EQ(ds->FieldByName(line.substr(0, bar))->DefaultExpression(), line.substr(bar + 1));
  }
  EXPECT_EQ(ds->FieldByName("id")->AutoGenerateValue(), arAutoInc);
  EXPECT_EQ(ds->FieldByName("name")->AutoGenerateValue(), arNone);

  // A new record takes the literals directly and 5 + 1 through a select.
  ds->Append();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "none");
  EXPECT_EQ(ds->FieldByName("code")->AsInteger(), -7);
  EXPECT_EQ(ds->FieldByName("amount")->AsFloat(), 6);
  ds->Cancel();

  // Without the option nothing is read.
  ds->Close();
  ds->Options().SetDefaultValues(false);
  ds->Open();
  EXPECT_EQ(ds->FieldByName("name")->DefaultExpression(), "");
}

// A select-list alias still finds its column's default.
TEST_F(DataSetFields, AliasedColumnKeepsItsDefault) {
  ds->SQL().SetText("select id, name as label from t");
  ds->Options().SetDefaultValues(true);
  ds->Open();
  EXPECT_EQ(ds->FieldByName("label")->DefaultExpression(), "'none'");
}

}  // namespace
}  // namespace vex
