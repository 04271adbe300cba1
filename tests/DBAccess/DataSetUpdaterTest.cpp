// The dataset's update statements, provider-support statements and default
// expression values over the engine provider; sqlite3 reads the results.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// Each test runs SQL through the updater that an open dataset hands out, then checks the return
// value, the query object the updater used, or the database file itself. SetUp builds a three-row
// table and leaves the dataset closed, so a test sets options and LocalUpdate before calling Open.
// Parameters such as :id take their values from the current record, so the cursor position decides
// which rows a statement touches. Tests that write disconnect before sqlite3 reads the file.
class DataSetUpdaterTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name text, amount real);"
        "insert into t values (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', 3.5);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select id, name, amount from t order by id");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  TDADataSetUpdater* Updater() { return ds->DADataSetService()->DAUpdater(); }

  // Members are destroyed in reverse order: the dataset, then the connection it uses, then the
  // directory holding the database file.
  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

TEST_F(DataSetUpdaterTest, SelectDbValueAnswersTheFirstField) {
  ds->Open();
  // The second column, 7, is ignored. The next query returns no row, which gives Null instead of
  // an error.
  EXPECT_EQ(Updater()->SelectDbValue("Count", "select count(*), 7 from t").ToInt32(), 3);
  EXPECT_TRUE(Updater()->SelectDbValue("Nothing", "select 1 from t where 0").IsNull());
}

TEST_F(DataSetUpdaterTest, PerformSQLOfTwoTypesRunsTheCustomQuery) {
  ds->Open();
  ds->Next();  // id 2
  // A bit set with one bit per statement type. With two bits set, the query used is the stCustom
  // one.
  const unsigned types = (1u << stInsert) | (1u << stUpdate);
  EXPECT_TRUE(Updater()->PerformSQL("update t set amount = amount * 10 where id = :id", types));
  EXPECT_EQ(Updater()->UpdateQuery(),
            ds->DADataSetService()->DAUpdater()->CheckUpdateQuery(stCustom));
  EXPECT_EQ(ds->RowsAffected(), 1);
  connection->Disconnect();
  EXPECT_EQ(Sqlite("select id, amount from t order by id"), "1|1.5\n2|25.0\n3|3.5\n");
}

TEST_F(DataSetUpdaterTest, StrictUpdateRefusesTwoRows) {
  ds->Open();
  try {
    // The cursor is on id 1, so the condition matches all three rows, hence the 3 in the message.
    Updater()->PerformSQL("update t set name = name where id >= :id", 1u << stUpdate);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Update failed. Found 3 records");
  }
}

// A generated UPDATE of an edited record without modified fields is empty.
TEST_F(DataSetUpdaterTest, AnEmptyStatementAnswersFalse) {
  ds->SQL().SetText("select id, amount from t order by id");
  ds->SetLocalUpdate(true);
  ds->Open();
  ds->Edit();
  ds->SQLUpdate().SetText("   ");
  const std::string before = Sqlite("select * from t");
  EXPECT_FALSE(Updater()->PerformSQL("", 1u << stUpdate));
  EXPECT_EQ(Sqlite("select * from t"), before);
}

TEST_F(DataSetUpdaterTest, OldPrefixBindsTheOldValueUnlessSuchAFieldExists) {
  ds->SetLocalUpdate(true);
  ds->Open();
  ds->Edit();
  ds->FieldByName("name")->SetAsString("changed");
  // The OLD_ prefix is dropped and the rest matches the field regardless of case; the flag reports
  // that the old value is wanted.
  std::string name = "OLD_NAME";
  bool old = false, master = false;
  int fieldNo = 0;
  TField* field = Updater()->FindParamField(name, old, master, fieldNo);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->FieldName(), "name");
  EXPECT_TRUE(old);
  // A numeric name selects a field by its position counted from 1: id, name, amount.
  std::string number = "3";
  field = Updater()->FindParamField(number, old, master, fieldNo);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->FieldName(), "amount");
  EXPECT_EQ(fieldNo, 3);
  ds->Cancel();
}

TEST_F(DataSetUpdaterTest, UpdateQueryTakesTheDataSetsOptions) {
  ds->Options().SetTrimVarChar(true);
  ds->Options().SetSetEmptyStrToNull(true);
  ds->Open();
  auto* query = dynamic_cast<TCustomDADataSet*>(Updater()->CheckUpdateQuery(stRefresh));
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(query->ReadOnly());
  EXPECT_TRUE(query->Options().TrimVarChar());
  EXPECT_TRUE(query->Options().SetEmptyStrToNull());
  // The test sets neither FlatBuffers nor NumberRange on the dataset, unlike the two options
  // above.
  EXPECT_TRUE(query->Options().FlatBuffers());
  EXPECT_FALSE(query->Options().NumberRange());
  EXPECT_EQ(query->Connection(), connection.get());
  EXPECT_EQ(query->Transaction(), ds->UsedTransaction());
}

TEST_F(DataSetUpdaterTest, ProviderStatementNumbersItsMarkers) {
  ds->Open();
  TParams params(nullptr);
  params.CreateParam(ftString, "a", ptUnknown)->SetValue(Variant("new '?' name"));
  params.CreateParam(ftInteger, "b", ptUnknown)->SetValue(Variant(2));
  // Only real markers are numbered: the one inside the comment stays, and the one inside the bound
  // value is plain data. Parameters a and b are matched by position and become 1 and 2.
  const std::string sql = "UPDATE t SET name=? /* ? */ WHERE id=?";
  EXPECT_EQ(ds->PSExecuteStatement(sql, &params), 1);
  auto* query = dynamic_cast<TCustomDADataSet*>(Updater()->CheckUpdateQuery(stCustom));
  EXPECT_EQ(query->SQL().Text(), "UPDATE t SET name=:1 /* ? */ WHERE id=:2\r\n");
  ASSERT_EQ(query->ParamCount(), 2);
  EXPECT_EQ(query->Params().Items(0)->Name(), "1");
  EXPECT_EQ(query->Params().Items(1)->ParamType(), ptInput);
  connection->Disconnect();
  EXPECT_EQ(Sqlite("select name from t where id = 2"), "new '?' name\n");
}

TEST_F(DataSetUpdaterTest, DefaultExpressionLiterals) {
  ds->SetLocalUpdate(true);
  ds->Open();
  struct Case {
    const char* field;
    const char* expression;
    const char* expected;
  } cases[] = {
      {"amount", "((5.5))", "5,5"},
      {"name", "'it''s'", "it's"},
      {"name", "TrUe", "TrUe"},
      {"amount", "5 + 1", "6"},
  };
  // The expression keeps its point while the field's text uses the comma, so 5.5 must read back as
  // 5,5.
  FormatSettings().DecimalSeparator = ',';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    ds->FieldByName(c.field)->SetDefaultExpression(c.expression);
    ds->Append();
    EXPECT_EQ(ds->FieldByName(c.field)->AsString(), c.expected);
    ds->Cancel();
    // Cleared so that the next Append does not apply this default again.
    ds->FieldByName(c.field)->SetDefaultExpression("");
  }
  FormatSettings().DecimalSeparator = '.';
}

}  // namespace
}  // namespace vex
