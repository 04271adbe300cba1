/*
 * Runs the table loader against a fake server backed by SQLite, from reading a table's columns to
 * the rows that end up in it. The connection supplies a record set that turns the column query
 * into field descriptions, from which the loader makes its columns and then its INSERT statement.
 * Values put for a row are held until the next row begins or DoLoad is called, and only then does
 * the INSERT run. The usual order of calls is CreateColumns, Prepare, PutColumnData, DoLoad,
 * Finish. The log of column queries is static and shared by all tests, so the fixture clears it.
 */
#include "CRAccess_Loader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "FakeProvider.h"
#include "RecordSetSupport.h"

namespace vex {
namespace {

using test::TFakeConnection;
using test::TFakeServer;

// A record set that describes the columns of its query from the fake
// server's SQLite database and serves no rows: enough for the loader's
// column query. Generated columns are read-only.
class TColumnsRecordSet : public TCRRecordSet {
  VEX_CLASS(TColumnsRecordSet, TCRRecordSet)

 public:
  // Closes while this class's overrides are still in force; in a base destructor virtual calls
  // would no longer reach them. Exceptions end here because one leaving a destructor terminates
  // the program.
  ~TColumnsRecordSet() override {
    try {
      Close();
    } catch (...) {
    }
  }
  std::unique_ptr<TCRCommand> CreateCommand() override {
    return std::make_unique<test::TTestCommand>();
  }

  // Zero rows together with a fetched cursor state mark the result as exhausted.
  void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) override {
    (void)block, (void)fetchBack;
    rowsObtained = 0;
    GetCommand()->SetCursorState(csFetched);
  }

  // Static because the loader obtains the record set through the connection and a test has no
  // instance to ask.
  static inline std::vector<std::string> Queries;

 protected:
  // Prepares the query without stepping it: SQLite knows the column names and declared types after
  // the prepare, so no row is ever read.
  void DescribeFields() override {
    const std::string sql = GetCommand()->SQL();
    Queries.push_back(sql);
    sqlite3* db = static_cast<TFakeConnection*>(GetConnection())->Server().Handle();
    sqlite3_stmt* stmt = nullptr;
    // On failure SQLite sets the statement to null, so there is nothing to finalize before
    // throwing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw test::EFakeServerError(sqlite3_errmsg(db));
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const std::string name = sqlite3_column_name(stmt, i);
      const char* declared = sqlite3_column_decltype(stmt, i);
      // SQLite returns a null type for a column that is an expression. The empty string then
      // matches no prefix below, and the column falls back to a string of length 20.
      const std::string type = declared ? declared : "";
      auto* field = static_cast<TCRFieldDesc*>(CreateFieldDesc());
      field->SetName(name);
      field->SetActualName(name);
      Word dataType = dtAStr;
      int length = 20;
      if (type.rfind("INTEGER", 0) == 0) {
        dataType = dtInt32;
        length = 10;
      } else if (type.rfind("NUMERIC", 0) == 0) {
        dataType = dtBCD;
        length = 12;
        // Length 12 and scale 2 are fixed to suit the NUMERIC(12,2) column of the fixture; they
        // are not parsed from the declaration.
        field->SetScale(2);
      } else if (type.rfind("VARCHAR(", 0) == 0) {
        // The prefix is 8 characters long and stoi stops at the first non-digit: "VARCHAR(30)"
        // leaves "30)", which gives 30.
        length = std::stoi(type.substr(8));
      }
      field->SetDataType(dataType);
      field->SetLength(static_cast<Word>(length));
      field->SetSize(DataClass().GetBufferSize(dataType, length));
      // Field numbers count from 1, SQLite's column indexes from 0.
      field->SetFieldNo(static_cast<Word>(i + 1));
      field->SetActualFieldNo(i + 1);
      field->SetReadOnly(IsGenerated(db, name));
      Fields().Add(field);
    }
    sqlite3_finalize(stmt);
  }

 private:
  // table_xinfo marks generated columns hidden 2 (virtual) or 3 (stored).
  static bool IsGenerated(sqlite3* db, const std::string& column) {
    sqlite3_stmt* stmt = nullptr;
    // The table name is written into the query, so this answers only for the fixture's table t.
    sqlite3_prepare_v2(db, "SELECT hidden FROM pragma_table_xinfo('t') WHERE name = ?", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, column.c_str(), -1, SQLITE_TRANSIENT);
    // A name with no row in the table information, such as an expression's, counts as not
    // generated.
    const bool generated = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) >= 2;
    sqlite3_finalize(stmt);
    return generated;
  }
};

// Routes the loader's column query to TColumnsRecordSet; everything else is the plain fake
// connection.
class TLoaderConnection : public TFakeConnection {
  VEX_CLASS(TLoaderConnection, TFakeConnection)

 public:
  TCRRecordSetClass GetRecordSetClass() override { return &TColumnsRecordSet::StaticClass(); }
};

class TFakeLoader : public TCRSimpleLoader {
  VEX_CLASS(TFakeLoader, TCRSimpleLoader)

 protected:
  std::unique_ptr<TCRCommand> CreateCommand() override {
    return std::make_unique<test::TFakeCommand>();
  }
};

class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() {
    Connection.Connect("");
    // Column d is computed as twice a and cannot be inserted into. It therefore serves as the
    // read-only column, and each expected row ends in the double of its first value.
    Server().Exec(
        "CREATE TABLE t (a INTEGER, b VARCHAR(30), c NUMERIC(12,2), d INTEGER GENERATED ALWAYS AS "
        "(a * 2))");
    Loader.SetConnection(&Connection);
    Loader.SetTableName("t");
    TColumnsRecordSet::Queries.clear();
  }

  TFakeServer& Server() { return Connection.Server(); }
  // Reads the table in order of insertion, one string per row with its values joined by bars and
  // nulls shown as NULL.
  std::vector<std::string> Rows() {
    return Server().Query("SELECT a, b, c, d FROM t ORDER BY rowid");
  }
  // Turns the outcome of a put into text that can be compared. A put that succeeds is not undone:
  // it begins or extends a row, so the order of calls in a test matters.
  std::string ErrorOfPut(int col, int row) {
    try {
      Loader.PutColumnData(col, row, Variant(1));
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }
  // The INSERT statements the server ran.
  std::vector<std::string> Inserts() {
    std::vector<std::string> result;
    for (const std::string& s : Server().Log)
      if (s.rfind("INSERT", 0) == 0) result.push_back(s);
    return result;
  }

  // Declared before the loader, which keeps a pointer to it, and so destroyed after it.
  TLoaderConnection Connection;
  TFakeLoader Loader;
};

TEST_F(LoaderTest, ColumnsComeFromTheTableWithoutReadOnlyOnes) {
  Loader.CreateColumns();
  // The condition 1=0 is never true, so the query yields the columns without any rows.
  EXPECT_EQ(TColumnsRecordSet::Queries, std::vector<std::string>{"SELECT * FROM t WHERE 1=0"});
  TCRLoaderColumns& columns = Loader.Columns();
  // Of the four table columns, the generated d is left out by default.
  ASSERT_EQ(columns.Count(), 3);
  EXPECT_EQ(columns[0]->Name(), "a");
  EXPECT_EQ(columns[0]->DataType(), dtInt32);
  EXPECT_EQ(columns[0]->Precision(), 10);
  // A number carries its length as precision and has size 0; a string does the reverse.
  EXPECT_EQ(columns[0]->Size(), 0);
  EXPECT_EQ(columns[1]->Name(), "b");
  EXPECT_EQ(columns[1]->Size(), 30);
  EXPECT_EQ(columns[1]->Precision(), 0);
  EXPECT_EQ(columns[2]->DataType(), dtBCD);
  EXPECT_EQ(columns[2]->Precision(), 12);
  EXPECT_EQ(columns[2]->Scale(), 2);
  EXPECT_EQ(columns[2]->ActualFieldNo(), 3);

  Loader.SetSkipReadOnlyFieldDescs(false);
  Loader.CreateColumns();
  // Four and not seven: a second CreateColumns replaces the list instead of adding to it, and the
  // reference taken earlier stays good.
  ASSERT_EQ(columns.Count(), 4);
  EXPECT_EQ(columns[3]->Name(), "d");

  // Lookup by name ignores case. For an unknown name the Find method returns null where the Get
  // method raises.
  EXPECT_EQ(columns.GetColumnIndexByName("B"), 1);
  EXPECT_EQ(columns.FindColumnByName("zz"), nullptr);
  try {
    columns.GetColumnByName("zz");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid column name");
  }
}

TEST_F(LoaderTest, CheckColumnsInfoFillsMissingFieldNumbers) {
  auto* column = new TCRLoaderColumn;
  column->SetName("C");
  Loader.Columns().Add(column);
  auto* unknown = new TCRLoaderColumn;
  unknown->SetName("nope");
  Loader.Columns().Add(unknown);
  // Columns made by hand have only a name. The check looks each one up in the table, ignoring
  // case: "C" is the third column and gets 3, while a name the table lacks stays at -1.
  Loader.CheckColumnsInfo();
  EXPECT_EQ(column->ActualFieldNo(), 3);
  EXPECT_EQ(unknown->ActualFieldNo(), -1);
}

TEST_F(LoaderTest, StatementHasOneMarkerPerColumn) {
  Loader.CreateColumns();
  Loader.Prepare();
  EXPECT_EQ(Loader.Command()->SQL(), "INSERT INTO t(a,b,c) VALUES (?,?,?)");
  ASSERT_EQ(Loader.Command()->Params().Count(), 3);
  EXPECT_EQ(Loader.Command()->Params()[1]->GetDataType(), dtAStr);
  EXPECT_EQ(Loader.Command()->Params()[1]->GetSize(), 30);
  EXPECT_EQ(Loader.Command()->Params()[1]->GetParamType(), pdInput);
  Loader.Finish();

  // The columns survive Finish, so the loader can be prepared again with other settings. The
  // parameters are rebuilt, not appended, hence still three.
  Loader.SetProp(prQuoteNames, Variant(true));
  Loader.Prepare();
  EXPECT_EQ(Loader.Command()->SQL(), "INSERT INTO t(\"a\",\"b\",\"c\") VALUES (?,?,?)");
  EXPECT_EQ(Loader.Command()->Params().Count(), 3);
}

TEST_F(LoaderTest, RowsGoToTheTableWithBlankValuesAsNull) {
  Loader.CreateColumns();
  Loader.Prepare();
  // Columns are numbered from 0 but rows from 1.
  Loader.PutColumnData(0, 1, Variant(1));
  Loader.PutColumnData(1, 1, Variant(u"one"));
  Loader.PutColumnData(2, 1, Variant(1.25));
  EXPECT_EQ(Loader.LoadedRows(), 0);
  Loader.PutColumnData(0, 2, Variant(2));  // row 1 goes now
  EXPECT_EQ(Loader.LoadedRows(), 1);
  Loader.DoLoad();
  EXPECT_EQ(Loader.LoadedRows(), 2);
  Loader.DoLoad();  // nothing pending
  Loader.Finish();
  // Row 2 was given only a value for a, so b and c are sent as null; d is worked out by the
  // server.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|one|1.25|2", "2|NULL|NULL|4"}));
  EXPECT_EQ(Inserts().size(), 2u);
}

TEST_F(LoaderTest, WithoutBlankValuesALeftOutColumnRepeatsThePreviousRow) {
  Loader.SetProp(prUseBlankValues, Variant(false));
  Variant value;
  Loader.GetProp(prUseBlankValues, value);
  EXPECT_FALSE(value.ToBoolean());
  Loader.CreateColumns();
  Loader.Prepare();
  Loader.PutColumnData(0, 1, Variant(1));
  Loader.PutColumnData(1, 1, Variant(u"kept"));
  Loader.PutColumnData(0, 2, Variant(2));
  Loader.DoLoad();
  // "kept" is carried over from row 1 to row 2. Column c was never given a value, so there is
  // nothing to repeat and it stays null.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|kept|NULL|2", "2|kept|NULL|4"}));
}

TEST_F(LoaderTest, DoLoadWithoutAnyPutExecutesNothing) {
  Loader.CreateColumns();
  Loader.Prepare();
  Loader.DoLoad();
  Loader.Finish();
  EXPECT_TRUE(Inserts().empty());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(LoaderTest, PutColumnDataChecksCellAndOrder) {
  Loader.CreateColumns();
  // Before Prepare a put is refused whatever its cell.
  EXPECT_EQ(ErrorOfPut(0, 1),
            "The PutColumnData method must be called from the OnPutData event only");
  Loader.Prepare();
  // With d skipped there are three columns, so 0 to 2 are valid. No row has begun when these run,
  // which leaves row 1 as the only one that may start.
  struct {
    const char* Name;
    int Col, Row;
    const char* Message;
  } refused[] = {
      {"column past the end", 3, 1, "Invalid column number"},
      {"negative column", -1, 1, "Invalid column number"},
      {"row 0", 0, 0, "Invalid row number"},
      {"row 2 before row 1", 0, 2, "Invalid row number"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOfPut(c.Col, c.Row), c.Message);
  }
  EXPECT_EQ(ErrorOfPut(0, 1), "no error");
  EXPECT_EQ(ErrorOfPut(0, 3), "Invalid row number");  // row 1 is current
  EXPECT_EQ(Loader.LoadedRows(), 0);                  // and was not sent by the refused put
  EXPECT_EQ(ErrorOfPut(0, 2), "no error");
  EXPECT_EQ(ErrorOfPut(0, 1), "Invalid row number");  // row 2 has begun
  Loader.DoLoad();
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(LoaderTest, DiscardRowForgetsOnlyAnUnloadedRow) {
  Loader.CreateColumns();
  Loader.Prepare();
  Loader.PutColumnData(0, 1, Variant(1));
  Loader.DiscardRow();
  // LastRow counts from 0 and is -1 when there is no row, so after row 1 it is 0.
  EXPECT_EQ(Loader.LastRow(), -1);
  Loader.DoLoad();
  EXPECT_TRUE(Rows().empty());
  // The discarded row gives its number back: row 1 can be put again.
  Loader.PutColumnData(0, 1, Variant(7));
  Loader.PutColumnData(0, 2, Variant(8));  // row 1 loaded
  Loader.DiscardRow();                     // row 2 forgotten
  Loader.DiscardRow();                     // row 1 is loaded: stays
  EXPECT_EQ(Loader.LastRow(), 0);
  Loader.DoLoad();
  EXPECT_EQ(Rows(), std::vector<std::string>{"7|NULL|NULL|14"});
}

TEST_F(LoaderTest, FailingRowPropagatesAndEarlierRowsStay) {
  Server().Exec("CREATE UNIQUE INDEX t_a ON t(a)");
  Loader.CreateColumns();
  Loader.Prepare();
  // Row 1 is sent by the put for row 2, so the duplicate key is met only when DoLoad sends row 2.
  // The server's error comes through unchanged, and the row already inserted is not taken back.
  Loader.PutColumnData(0, 1, Variant(5));
  Loader.PutColumnData(0, 2, Variant(5));
  EXPECT_THROW(Loader.DoLoad(), test::EFakeServerError);
  EXPECT_EQ(Rows(), std::vector<std::string>{"5|NULL|NULL|10"});
}

TEST_F(LoaderTest, HeldBlobIsReleasedAfterItsRow) {
  Loader.Columns().Add(new TCRLoaderColumn);
  Loader.Columns()[0]->SetName("b");
  Loader.Prepare();
  auto blob = MakeSharedRef<TBlob>();
  EXPECT_EQ(blob->RefCount(), 1);
  // The loader takes a reference of its own, raising the count from 1 to 2, so the blob lives as
  // long as the row is held.
  Loader.PutColumnData(0, 1, Variant::FromObject(blob.Get()));
  EXPECT_EQ(blob->RefCount(), 2);
  Loader.DiscardRow();
  Loader.Finish();  // a reset lets go of what the loader held
  EXPECT_EQ(blob->RefCount(), 1);
}

TEST(LoaderBase, TableNamePropertiesAndAlerter) {
  TFakeLoader loader;
  // A name of blanks counts as undefined. The loader has no connection either, yet all three calls
  // report the missing name, so that is checked first.
  loader.SetTableName("  ");
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { loader.Prepare(); }, [&] { loader.CreateColumns(); },
           [&] { loader.CheckColumnsInfo(); }}) {
    try {
      action();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TableName must be defined");
    }
  }
  // A property the class does not know raises an assertion failure instead of being ignored.
  EXPECT_THROW(loader.SetProp(prAutoCommit, Variant(true)), EAssertionFailed);

  // The smallest concrete alerter: Start and Stop only switch the flag that IsActive reports.
  class TAlerter : public TCRAlerter {
   public:
    void SendEvent(const std::string&, const std::string&) override {}
    void Start() override { FActive = true; }
    void Stop() override { FActive = false; }
  } alerter;
  EXPECT_TRUE(alerter.SetProp(prAutoCommit, Variant(true)));
  Variant value;
  EXPECT_THROW(alerter.SetProp(prQuoteNames, Variant(true)), EAssertionFailed);
  // Reading is refused even for the property that SetProp has just accepted.
  EXPECT_THROW(alerter.GetProp(prAutoCommit, value), EAssertionFailed);
  alerter.Start();
  EXPECT_TRUE(alerter.IsActive());
  alerter.EventNames().Add("e1");
  EXPECT_EQ(alerter.EventNames().Count(), 1);
}

}  // namespace
}  // namespace vex
