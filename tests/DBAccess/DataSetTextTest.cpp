// The dataset's SQL text operations and final SQL; every text they write is
// prepared by the sqlite3 command.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// A dataset linked to a master data source by field lists.
class TDetailDataSet : public test::TLiteTestDataSet {
 public:
  using TLiteTestDataSet::TLiteTestDataSet;
  // Writes the protected link fields directly. The test calls it before setting the SQL text and
  // then expects the link's parameter to be present.
  void Link(TDataSource* source, const std::string& masterFields, const std::string& detailFields) {
    FDataLink->SetDataSource(source);
    FMasterFields = masterFields;
    FDetailFields = detailFields;
  }
};

// The rows include awkward cases on purpose: a NULL name in t, a master 3 without details, and a
// detail row whose mid is NULL and so belongs to no master.
class DataSetTextTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (a integer, b integer, x integer, name text);"
        "create table m (id integer primary key, label text);"
        "create table d (id integer primary key, mid integer, v text);"
        "insert into t values (1, 2, 3, 'one'), (1, 5, 1, 'two'), (2, 2, 2, NULL);"
        "insert into m values (1, 'first'), (2, 'second'), (3, NULL);"
        "insert into d values (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c'), (4, NULL, 'n');");
    connection = test::NewLiteConnection(dir.File("test.db"));
    // Starts with empty SQL, because the tests using this dataset supply their own text.
    ds = test::NewLiteDataSet(connection.get(), "");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  // The text prepares in sqlite3 (EXPLAIN runs nothing).
  void ExpectPrepares(const std::string& sql) { Sqlite("explain " + sql); }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

// An existing condition is put in brackets because AND binds tighter than OR: without them "b=2 OR
// x=1" plus a=1 would read as b=2 OR (x=1 AND a=1). A trailing comment needs a line break before
// the closing bracket, which would otherwise become part of the comment. In the WITH case the
// condition goes to the outer query, before GROUP BY, and not to the WHERE inside the brackets.
TEST_F(DataSetTextTest, AddWhereSetOrderByAndRestore) {
  struct Case {
    const char* name;
    const char* sql;
    const char* condition;
    const char* expected;
  } cases[] = {
      {"before ORDER BY", "SELECT * FROM t ORDER BY x", "a=1",
       "SELECT * FROM t\r\nWHERE a=1  ORDER BY x"},
      {"existing WHERE", "SELECT * FROM t WHERE b=2", "a=1",
       "SELECT * FROM t WHERE (b=2) AND a=1 "},
      {"comment at the end", "SELECT * FROM t WHERE b=2 -- note", "a=1",
       "SELECT * FROM t WHERE (b=2 -- note\r\n) AND a=1 "},
      {"subquery", "SELECT * FROM t WHERE a IN (SELECT id FROM m WHERE id < 3)", "b=2",
       "SELECT * FROM t WHERE (a IN (SELECT id FROM m WHERE id < 3)) AND b=2 "},
      {"WITH", "WITH q AS (SELECT * FROM t WHERE x > 0) SELECT * FROM q GROUP BY a", "a=1",
       "WITH q AS (SELECT * FROM t WHERE x > 0) SELECT * FROM q\r\nWHERE a=1  GROUP BY a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ds->SQL().SetText(c.sql);
    ds->AddWhere(c.condition);
    // The text of a string list ends its line with a carriage return and line feed, which the
    // expected texts leave out.
    EXPECT_EQ(ds->SQL().Text(), std::string(c.expected) + "\r\n");
    ExpectPrepares(ds->SQL().Text());
    ds->RestoreSQL();
    EXPECT_EQ(ds->SQL().Text(), std::string(c.sql) + "\r\n");
  }
}

TEST_F(DataSetTextTest, SecondAddWhereEnclosesTheWholeClauseAndKeepsTheFirstBase) {
  ds->SQL().SetText("SELECT * FROM t WHERE b=2");
  ds->AddWhere("a=1");
  ds->AddWhere("x=3");
  // The first call gives (b=2) AND a=1; the second wraps that whole clause again before adding
  // x=3.
  EXPECT_EQ(ds->SQL().Text(), "SELECT * FROM t WHERE ((b=2) AND a=1) AND x=3 \r\n");
  ExpectPrepares(ds->SQL().Text());
  // The base is the text from before the first AddWhere. If the second call saved its own starting
  // text, RestoreSQL would bring back a=1.
  EXPECT_EQ(Trim(ds->BaseSQL()), "SELECT * FROM t WHERE b=2");
  ds->RestoreSQL();
  EXPECT_EQ(ds->SQL().Text(), "SELECT * FROM t WHERE b=2\r\n");
  EXPECT_FALSE(ds->SQLSaved());
}

TEST_F(DataSetTextTest, OrderByListIsReadReplacedAndRemoved) {
  ds->SQL().SetText("SELECT * FROM t");
  // The list takes semicolons between fields and is written, and read back, with commas.
  ds->SetOrderBy("a;b");
  EXPECT_EQ(ds->SQL().Text(), "SELECT * FROM t ORDER BY a,b\r\n");
  EXPECT_EQ(ds->GetOrderBy(), "a,b");
  ExpectPrepares(ds->SQL().Text());
  // An empty list removes the clause, and the remaining text must still prepare.
  ds->SetOrderBy("");
  EXPECT_EQ(ds->GetOrderBy(), "");
  ExpectPrepares(ds->SQL().Text());
  ds->SQL().SetText("SELECT * FROM t WHERE a = 1 ORDER BY b");
  // Only the condition goes; the ORDER BY that follows it has to survive.
  ds->DeleteWhere();
  EXPECT_EQ(ds->SQLGetWhere(ds->SQL().Text()), "");
  EXPECT_EQ(ds->GetOrderBy(), "b");
  ExpectPrepares(ds->SQL().Text());
}

TEST_F(DataSetTextTest, MacrosExpandInTheFinalSQL) {
  ds->SQL().SetText("SELECT * FROM &tab WHERE a = 1");
  ASSERT_EQ(ds->MacroCount(), 1);
  ds->MacroByName("tab")->SetValue("t");
  // The filter is set apart from the SQL text, so the final SQL has to combine it with the text's
  // own condition and the expanded macro.
  ds->SetFilterSQL("b = 2");
  const std::string final = ds->FinalSQL();
  ExpectPrepares(final);
  ds->Open();
  // Rows 'one' and 'two' both have a = 1, but their b values are 2 and 5, so the filter leaves
  // only the first.
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "one");
}

// The detail's final SQL with the link conditions runs in sqlite3 with the
// master's values and gives the detail rows; the detail re-queried for each
// master row holds sqlite3's join.
TEST_F(DataSetTextTest, DetailTakesItsParametersFromTheMaster) {
  auto master = test::NewLiteDataSet(connection.get(), "select id, label from m order by id");
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  // No master id is NULL, so both settings must give the same rows.
  for (bool nullable : {false, true}) {
    SCOPED_TRACE(nullable);
    auto detail = Construct<TDetailDataSet>(nullptr);
    detail->SetConnection(connection.get());
    detail->Options().SetMasterFieldsNullable(nullable);
    detail->Link(&source, "id", "mid");
    detail->SQL().SetText("select id, v from d order by id");
    // The SQL text names no parameter, so this one comes from the link to the master.
    ASSERT_EQ(detail->ParamCount(), 1);
    master->Open();
    std::string rows;
    for (; !master->Eof(); master->Next()) {
      // The detail is reopened for each master row so that its parameter takes the current id.
      detail->Close();
      detail->Open();
      for (; !detail->Eof(); detail->Next())
        rows += master->FieldByName("id")->AsString() + "|" + detail->FieldByName("v")->AsString() +
                "\n";
      // The final SQL with the master's value in place of the parameter.
      std::string sql = detail->FinalSQL();
      const std::string value = master->FieldByName("id")->AsString();
      // Replaces the parameter however often it occurs. The loop ends because the value is a plain
      // number and cannot bring ":id" back.
      for (size_t at; (at = sql.find(":id")) != std::string::npos;) sql.replace(at, 3, value);
      std::string expected;
      for (const std::string& line : test::SplitLines(Sqlite(sql)))
        if (!line.empty()) expected += value + "|" + line.substr(line.find('|') + 1) + "\n";
      std::string got;
      // The loop that filled rows left the detail at its end, so it goes back to the first record
      // before being read again.
      detail->First();
      for (; !detail->Eof(); detail->Next())
        got += value + "|" + detail->FieldByName("v")->AsString() + "\n";
      EXPECT_EQ(got, expected);
    }
    // Closed so that the next turn opens the master on its first row again.
    master->Close();
    // The inner join leaves out master 3 and the detail with a NULL mid, which gives 1|a, 1|b and
    // 2|c.
    EXPECT_EQ(rows, Sqlite("select m.id, d.v from m join d on d.mid = m.id order by m.id, d.id"));
  }
}

TEST_F(DataSetTextTest, ProviderSupportReadsTheOrderAndTheTable) {
  ds->SQL().SetText("select a, b, name from t order by name desc, 2");
  EXPECT_EQ(ds->PSGetTableName(), "t");
  ds->Open();
  std::unique_ptr<TIndexDef> order = ds->PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  // The position 2 in ORDER BY is resolved to the second selected column, b. Only name was marked
  // desc, so it alone appears among the descending fields.
  EXPECT_EQ(order->Fields, "name;b");
  EXPECT_EQ(order->DescFields, "name");
  ds->SetOrderBy("");
  EXPECT_EQ(ds->PSGetDefaultOrder(), nullptr);
}

}  // namespace
}  // namespace vex
