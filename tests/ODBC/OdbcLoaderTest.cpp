// The loader component over the ODBC loader (TODBCLoader) on both drivers:
// the SQLite ODBC driver, read back with isql, and psqlODBC on the test's
// PostgreSQL server, read back with psql.
#include <gtest/gtest.h>

#include "DALoader.h"
#include "OdbcTestSupport.h"
#include "TestLoader.h"
#include "VectorDataSet.h"
#include "Vex.h"

namespace vex::test {
namespace {

class OdbcLoaderTest : public OdbcTest {
 protected:
  void Open(bool pg) {
    connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE people (name varchar(10), age integer, note varchar(8))");
    loader = Construct<TTestLoader>(nullptr);
    loader->SetConnection(connection.get());
    loader->SetTableName("people");
  }
  // The rows of people from the driver's own client, "|" between fields,
  // nothing for NULL.
  std::string Rows(bool pg) {
    const std::string sql = "SELECT name, age, note FROM people ORDER BY age, name";
    return pg ? Psql(sql) : Isql(LiteConnectionString(), sql);
  }

  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TTestLoader> loader;
};

TEST_F(OdbcLoaderTest, GetColumnDataEndsAtEOFAndDiscardsAPartRow) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    Open(pg);
    EXPECT_EQ(loader->Columns().Count(), 3);  // read from the table at once
    const char* names[] = {"Ann", "Bob", "Cid", "Dan"};
    loader->SetOnGetColumnData(
        [&](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
          if (row == 4 && column->Index() == 2) {  // row 4 stops half-way
            isEOF = true;
            return;
          }
          if (column->Index() == 0) value = Variant(names[row - 1]);
          if (column->Index() == 1) value = Variant(row * 10);
          if (column->Index() == 2) value = Variant("n" + std::to_string(row));
        });
    loader->Load();
    EXPECT_EQ(connection->ConnectCount(), 1);  // the explicit connect only
    EXPECT_EQ(Rows(pg), "Ann|10|n1\nBob|20|n2\nCid|30|n3");
  }
}

TEST_F(OdbcLoaderTest, UntouchedValueIsBlankOrRepeatsThePreviousOne) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    Open(pg);
    loader->SetOnGetColumnData(
        [](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
          if (row > 1) isEOF = true;
          if (column->Index() == 0) value = Variant("7");
        });
    loader->Load();
    loader->Options().SetUseBlankValues(false);
    loader->Load();
    // Blank: the untouched cells are NULL; otherwise each repeats "7". NULL
    // sorts last in PostgreSQL and first in SQLite.
    EXPECT_EQ(Rows(pg), pg ? "7|7|7\n7||" : "7||\n7|7|7");
  }
}

TEST_F(OdbcLoaderTest, DataSetWithAReadOnlyFieldLoadsEveryOtherField) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    Open(pg);
    TVectorDataSet source;
    source.AddColumn("name", ftString, 10);
    source.AddColumn("age", ftInteger);
    source.AddColumn("note", ftString, 8);
    source.SetRows({{Variant("Ann"), Variant(31), Variant("a")},
                    {Variant("Bob"), Variant(42), Variant("b")},
                    {Variant("Cid"), Variant::Null(), Variant("c")}});
    source.Open();
    source.FieldByName("note")->SetReadOnly(true);
    std::vector<int> percents;
    loader->Columns().Clear();
    loader->SetOnLoaderProgress([&](TDALoader*, int percent) { percents.push_back(percent); });
    loader->LoadFromDataSet(&source);
    EXPECT_EQ(loader->Columns().Count(), 2);
    EXPECT_EQ(percents, (std::vector<int>{33, 67, 100}));
    EXPECT_EQ(Rows(pg), pg ? "Ann|31|\nBob|42|\nCid||" : "Cid||\nAnn|31|\nBob|42|");
  }
}

// The loader's columns carry no size of the table's: a text longer than one
// character goes whole into a sized and a long column, from the column data
// event and from a dataset's fields.
TEST_F(OdbcLoaderTest, TextOfColumnsWithoutSizesGoesWhole) {
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += static_cast<char>('A' + i % 26);
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    Open(pg);
    connection->ExecSQL("CREATE TABLE notes (id integer, title varchar(400), body text)");
    loader->SetTableName("notes");
    loader->SetOnGetColumnData(
        [&](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
          if (row > 1) isEOF = true;
          if (column->Index() == 0) value = Variant(row);
          if (column->Index() > 0) value = Variant(column->Index() == 1 ? "title" : longText);
        });
    loader->Load();
    TVectorDataSet source;
    source.AddColumn("id", ftInteger);
    source.AddColumn("title", ftString, 400);
    source.AddColumn("body", ftMemo);
    source.SetRows({{Variant(2), Variant(longText), Variant("body")}});
    source.Open();
    loader->LoadFromDataSet(&source);
    const std::string sql = "SELECT title, body FROM notes ORDER BY id";
    EXPECT_EQ(pg ? Psql(sql) : Isql(LiteConnectionString(), sql),
              "title|" + longText + "\n" + longText + "|body");
  }
}

// A load is all or nothing: a row the server refuses raises its error with
// the row's number, and no row of the load stays (the rows before it were
// kept, each committed alone). Inside the program's transaction the rows go
// with it: rolled back, nothing stays; committed, every row. Autocommit is on
// again after each load.
TEST_F(OdbcLoaderTest, ALoadIsAllOrNothing) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    Open(pg);
    connection->ExecSQL(
        "CREATE TABLE checked (name varchar(10), age integer CHECK (age < 100), note varchar(8))");
    loader->SetTableName("checked");
    int refusedRow = 0;
    loader->SetOnGetColumnData(
        [&](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
          if (row > 5) isEOF = true;
          if (column->Index() == 0) value = Variant("r" + std::to_string(row));
          if (column->Index() == 1) value = Variant(row == refusedRow ? 150 : row);
        });
    const std::string sql = "SELECT name, age FROM checked ORDER BY age";
    auto rows = [&] { return pg ? Psql(sql) : Isql(LiteConnectionString(), sql); };

    refusedRow = 3;
    const std::string error = ErrorOf([&] { loader->Load(); });
    EXPECT_NE(error.find("(row 3 of the load)"), std::string::npos) << error;
    EXPECT_EQ(rows(), "");

    refusedRow = 0;
    connection->StartTransaction();
    loader->Load();
    connection->Rollback();
    EXPECT_EQ(rows(), "");
    connection->StartTransaction();
    loader->Load();
    connection->Commit();
    loader->Load();
    EXPECT_EQ(rows(), "r1|1\nr1|1\nr2|2\nr2|2\nr3|3\nr3|3\nr4|4\nr4|4\nr5|5\nr5|5");

    // A statement after the load is committed by itself.
    connection->ExecSQL("DELETE FROM checked");
    EXPECT_EQ(rows(), "");
  }
}

// A load whose commit the server refuses (a unique key it checks at the
// commit) says why, leaves no row, and leaves autocommit on.
TEST_F(OdbcLoaderTest, ACommitTheServerRefusesSaysWhy) {
  Open(true);
  connection->ExecSQL(
      "CREATE TABLE deferred (name varchar(10) UNIQUE DEFERRABLE INITIALLY DEFERRED, age "
      "integer)");
  loader->SetTableName("deferred");
  loader->SetOnGetColumnData(
      [&](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
        if (row > 3) isEOF = true;
        if (column->Index() == 0) value = Variant("r" + std::to_string(row == 3 ? 1 : row));
        if (column->Index() == 1) value = Variant(row);
      });
  const std::string error = ErrorOf([&] { loader->Load(); });
  EXPECT_NE(error.find("deferred_name_key"), std::string::npos) << error;
  EXPECT_EQ(Psql("SELECT count(*) FROM deferred"), "0");
  connection->ExecSQL("INSERT INTO deferred VALUES ('after', 1)");
  EXPECT_EQ(Psql("SELECT name FROM deferred"), "after");
}

}  // namespace
}  // namespace vex::test
