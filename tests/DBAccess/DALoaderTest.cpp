// The loader component over the engine's loader (TSQLiteLoader) on the
// engine's test provider: rows go into database files through the
// component's three ways of delivering them and are read back, value by
// value, with the sqlite3 command.
#include <gtest/gtest.h>

#include <algorithm>

#include "CodePages.h"
#include "DALoader.h"
#include "FakeLoader.h"
#include "FakeVexProvider.h"
#include "Filer.h"
#include "LiteVexProvider.h"
#include "Streams.h"
#include "TempDir.h"
#include "TestLoader.h"
#include "Vex.h"

namespace vex {
namespace {

using test::TTestLoader;

// Only exceptions derived from std::exception become text; others pass through to the test. The
// literal "(no error)" marks a call that returned normally, so comparing against it with EXPECT_NE
// asserts that the call failed without fixing the engine's wording.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Each test gets its own database file, a connection to it and a loader on that connection.
// Members are destroyed in reverse order, so the loader goes before its connection and the
// directory with the file goes last.
class DALoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The table is made by the sqlite3 command, outside the component's connection, so the
    // connection is still unopened and its use count is 0 when a test starts.
    Sqlite("create table t (id integer, name text, amount real);");
    connection = test::NewLiteConnection(Db());
    loader = Construct<TTestLoader>(nullptr);
    loader->SetConnection(connection.get());
  }
  std::string Db() const { return dir.File("test.db"); }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(Db(), sql); }
  // The handler that gives rows 1 .. rows of t: (row, "n<row>", row * 1.5).
  TGetColumnDataEvent RowsOfT(int rows, int eofColumn = 0) {
    // Both arguments are captured by copy, since the handler runs long after RowsOfT has returned.
    return [=](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
      const int col = column->Index();
      // The end is reported on the first row past the last one, and at the chosen column. With
      // rows 3 and eofColumn 2, row 4 still gets id 4 and name "n4" before amount reports the end.
      if (row > rows && col == eofColumn) {
        isEOF = true;
        return;
      }
      if (col == 0) value = Variant(row);
      if (col == 1) value = Variant("n" + std::to_string(row));
      if (col == 2) value = Variant(row * 1.5);
    };
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TTestLoader> loader;
};

// The end may be reported at the first, a middle or the last column. In the later two cases row 4
// already holds values by then, and it must be dropped instead of being written half filled.
TEST_F(DALoaderTest, GetColumnDataEndsAtEOFAndDiscardsAPartRow) {
  struct Case {
    int eofColumn;
  } cases[] = {{0}, {1}, {2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eofColumn);
    Sqlite("delete from t;");
    loader->SetTableName("t");
    // Without this the second and third case would run on the columns of the case before, and the
    // creation of columns from the table would be checked once.
    loader->Columns().Clear();
    loader->SetOnGetColumnData(RowsOfT(3, c.eofColumn));
    loader->Load();
    // Columns come from the table when none are given.
    ASSERT_EQ(loader->Columns().Count(), 3);
    EXPECT_EQ(loader->Columns()[1]->Name(), "name");
    // Row 4 is never loaded, whether its first value was given or not.
    EXPECT_EQ(Sqlite("select id, name, amount from t order by rowid;"),
              "1|n1|1.5\n2|n2|3.0\n3|n3|4.5\n");
  }
  // Nobody opened the connection here, so Load took a use of it for itself. A count of 0 shows
  // that each of the three loads gave that use back.
  EXPECT_EQ(connection->ConnectCount(), 0);
  // InTransaction is asked only when the connection is still open, so the check holds both for a
  // closed connection and for an open one without a transaction.
  EXPECT_FALSE(connection->Connected() && connection->InTransaction());
}

TEST_F(DALoaderTest, EOFOnTheFirstRowLoadsNothing) {
  loader->SetTableName("t");
  // With no rows at all, row 1 is already past the end, and the handler reports it at column 0
  // before giving a value.
  loader->SetOnGetColumnData(RowsOfT(0));
  loader->Load();
  EXPECT_EQ(Sqlite("select count(*) from t;"), "0\n");
}

TEST_F(DALoaderTest, GetColumnDataWithoutColumnsAsksNothing) {
  // No column could ever report the end: the rows are not asked for.
  int calls = 0;
  loader->SetOnGetColumnData([&](TDALoader*, TDAColumn*, int, Variant&, bool&) { ++calls; });
  // PutData is called directly, without Load and without a table name, so nothing has filled the
  // columns. The handler leaves isEOF alone and just counts its calls.
  loader->PutData();
  EXPECT_EQ(calls, 0);
}

// The handler drives the load itself here: column indexes count from 0 and rows from 1. "NAME"
// reaches the column called name, so the lookup ignores case.
TEST_F(DALoaderTest, PutDataHandlerPutsByIndexAndByName) {
  loader->SetTableName("t");
  loader->SetOnPutData([](TDALoader* sender) {
    for (int row = 1; row <= 2; ++row) {
      // Ten times the row number keeps the value apart from the row, so a mix-up of the two
      // arguments would show in the result.
      sender->PutColumnData(0, row, Variant(row * 10));
      sender->PutColumnData("NAME", row,
                            Variant::FromOleStr(Utf8ToUtf16("Лента " + std::to_string(row))));
      sender->PutColumnData("amount", row, Variant::Null());
    }
  });
  loader->Load();
  // quote() prints a null as the word NULL, where a plain select would print nothing and look the
  // same as an empty string.
  EXPECT_EQ(Sqlite("select id, name, quote(amount) from t order by rowid;"),
            "10|Лента 1|NULL\n20|Лента 2|NULL\n");
}

// The id of row 1 has already been put when the unknown name raises. The table must show just the
// row of the second load, so the part row of the failed one was not written.
TEST_F(DALoaderTest, UnknownColumnNameRaisesAndTheLoaderRecovers) {
  loader->SetTableName("t");
  loader->SetOnPutData([](TDALoader* sender) {
    sender->PutColumnData("id", 1, Variant(1));
    sender->PutColumnData("price", 1, Variant(2));
  });
  EXPECT_EQ(ErrorOf([&] { loader->Load(); }), "Column price not found");
  EXPECT_EQ(connection->ConnectCount(), 0);
  // The provider loader was finished: the next load runs.
  loader->SetOnPutData(nullptr);
  loader->SetOnGetColumnData(RowsOfT(1));
  loader->Load();
  EXPECT_EQ(Sqlite("select id, name from t;"), "1|n1\n");
}

// The handler gives a value to column a and leaves b and c alone. With blank values those two
// arrive empty. Without them the variant still holds what column a received, so row 1 becomes x1,
// x1, x1 and row 2 becomes x2, x2, x2.
TEST_F(DALoaderTest, UntouchedValueIsBlankOrRepeatsThePreviousOne) {
  Sqlite("create table w (a text, b text, c text);");
  struct Case {
    bool useBlankValues;
    const char* rows;
  } cases[] = {{true, "x1||\nx2||\n"}, {false, "x1|x1|x1\nx2|x2|x2\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.useBlankValues);
    Sqlite("delete from w;");
    loader->Options().SetUseBlankValues(c.useBlankValues);
    loader->SetTableName("w");
    loader->SetOnGetColumnData(
        [](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
          // There is no return after the end is reported, so row 3 also gets the value "x3" for
          // column a. The expected text has two rows, so a value given along with the end is
          // ignored.
          if (row > 2) isEOF = true;
          if (column->Index() == 0) value = Variant("x" + std::to_string(row));
        });
    loader->Load();
    EXPECT_EQ(Sqlite("select a, b, c from w order by rowid;"), c.rows);
  }
}

// Settings made before the provider loader exists, such as the table name, must be handed to it
// when it is made. Options changed afterwards must reach the existing object at once, without
// another load.
TEST_F(DALoaderTest, OptionsReachTheProviderLoader) {
  loader->SetTableName("t");
  // CreateColumns reads the table's columns, so the connection is opened first.
  connection->Connect();
  loader->CreateColumns();  // makes the provider loader
  ASSERT_NE(loader->ILoader(), nullptr);
  Variant value;
  // GetProp answers through its second argument, so one variant can serve for all the queries
  // below.
  loader->ILoader()->GetProp(prQuoteNames, value);
  EXPECT_FALSE(value.ToBoolean());
  loader->Options().SetQuoteNames(true);
  loader->Options().SetUseBlankValues(false);
  loader->ILoader()->GetProp(prQuoteNames, value);
  EXPECT_TRUE(value.ToBoolean());
  loader->ILoader()->GetProp(prUseBlankValues, value);
  EXPECT_FALSE(value.ToBoolean());
  EXPECT_EQ(loader->ILoader()->TableName(), "t");
}

// order is a keyword of SQL, so an unquoted insert naming it is a syntax error. The same loader
// must then work once names are quoted, and the single row in the result shows that the failed
// attempt left nothing behind.
TEST_F(DALoaderTest, QuoteNamesLoadsAColumnNamedByAKeyword) {
  Sqlite("create table k (\"order\" integer, note text);");
  loader->SetTableName("k");
  loader->SetOnGetColumnData(
      [](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
        if (row > 1) isEOF = true;
        value = column->Index() == 0 ? Variant(7) : Variant("seven");
      });
  EXPECT_NE(ErrorOf([&] { loader->Load(); }), "(no error)");
  EXPECT_EQ(connection->ConnectCount(), 0);
  loader->Options().SetQuoteNames(true);
  loader->Load();
  EXPECT_EQ(Sqlite("select \"order\", note from k;"), "7|seven\n");
}

// The source dataset and the loader share one connection. As a member of the derived class, source
// is destroyed before the loader and the connection of the base class.
class DALoaderDataSetTest : public DALoaderTest {
 protected:
  void SetUp() override {
    // The base part runs first because the dataset below is built on the connection it makes.
    DALoaderTest::SetUp();
    // The first blob starts with a zero byte, which would cut it short if it were handled as a C
    // string. The second is null, and the third is one printable byte.
    Sqlite(
        "create table src (id integer, name text, data blob);"
        "insert into src values (1, 'one', x'00ff10'), (2, 'two', null), (3, 'three', x'41');"
        "create table dst (id integer, name text, data blob);");
    source = test::NewLiteDataSet(connection.get(), "select id, name, data from src order by id");
    loader->SetTableName("dst");
  }
  std::unique_ptr<test::TLiteTestDataSet> source;
};

// With no columns given, they are made from the dataset's fields, and a read-only field is passed
// over. The name column of dst is therefore not part of the insert and stays NULL in all three
// rows.
TEST_F(DALoaderDataSetTest, ReadOnlyFieldIsLeftOutOfTheColumns) {
  source->Open();
  source->FieldByName("name")->SetReadOnly(true);
  // Loading still begins at the first record although the cursor stands on the second: row 1 is in
  // the result. Afterwards the cursor must be back on id 2.
  source->Next();  // on record 2: the position is kept
  loader->LoadFromDataSet(source.get());
  ASSERT_EQ(loader->Columns().Count(), 2);
  EXPECT_EQ(loader->Columns()[0]->Name(), "id");
  EXPECT_EQ(loader->Columns()[1]->Name(), "data");
  EXPECT_TRUE(loader->Columns().CreatedFromFields());
  // The blobs go over as they are, null included.
  EXPECT_EQ(Sqlite("select id, quote(name), quote(data) from dst order by rowid;"),
            "1|NULL|X'00FF10'\n2|NULL|NULL\n3|NULL|X'41'\n");
  EXPECT_TRUE(source->Active());
  EXPECT_EQ(source->FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// The columns are in the opposite order to the fields and one differs in case, so values can only
// arrive correctly by name. The data field has no column here and is not loaded, hence the NULLs.
TEST_F(DALoaderDataSetTest, PredefinedColumnsTakeTheFieldsOfTheirName) {
  loader->Columns().Add<TDAColumn>()->SetName("NAME");
  loader->Columns().Add<TDAColumn>()->SetName("id");
  loader->Columns()[1]->SetFieldType(ftInteger);
  // Adding columns by hand sets this mark, and the load then keeps the two columns instead of
  // building three from the fields.
  EXPECT_TRUE(loader->Columns().ChangedByUser());
  loader->LoadFromDataSet(source.get());
  EXPECT_EQ(Sqlite("select id, name, quote(data) from dst order by rowid;"),
            "1|one|NULL\n2|two|NULL\n3|three|NULL\n");
  // An inactive dataset is closed again.
  EXPECT_FALSE(source->Active());
}

// There is one report for each record, rounded to the nearest percent: 1 of 3 is 33.3 and gives
// 33, 2 of 3 is 66.7 and gives 67 where cutting off would give 66.
TEST_F(DALoaderDataSetTest, ThreeRecordsReportThirdsOfTheWay) {
  std::vector<int> percents;
  loader->SetOnLoaderProgress([&](TDALoader*, int percent) { percents.push_back(percent); });
  loader->LoadFromDataSet(source.get());
  EXPECT_EQ(percents, (std::vector<int>{33, 67, 100}));
}

// The missing dataset is tried on a closed connection and then on an open one. In both states the
// error must leave the number of uses as it was, or the connection would stay open or close under
// its other user.
TEST_F(DALoaderDataSetTest, NilDataSetLeavesTheConnectionCountBalanced) {
  EXPECT_EQ(ErrorOf([&] { loader->LoadFromDataSet(nullptr); }), "DataSet must be defined");
  EXPECT_FALSE(connection->Connected());
  connection->Connect();
  const int users = connection->ConnectCount();
  EXPECT_EQ(ErrorOf([&] { loader->LoadFromDataSet(nullptr); }), "DataSet must be defined");
  EXPECT_EQ(connection->ConnectCount(), users);
}

TEST_F(DALoaderDataSetTest, FailedLoadRestoresTheDataSetAndTheConnection) {
  // With name declared not null, record 2 is the one the engine refuses, after record 1 has gone
  // in.
  Sqlite("drop table dst; create table dst (id integer, name text not null, data blob);");
  Sqlite("update src set name = null where id = 2;");
  EXPECT_NE(ErrorOf([&] { loader->LoadFromDataSet(source.get()); }), "(no error)");
  EXPECT_FALSE(source->Active());
  EXPECT_EQ(connection->ConnectCount(), 0);
  // Record 1 stays in the table and is visible to the separate sqlite3 process, while record 3 was
  // not tried: the load stops at the first failure and does not take back earlier rows.
  EXPECT_EQ(Sqlite("select id from dst;"), "1\n");
}

// Table u shares no column name with t, so a test can tell from the names which table the columns
// were read from.
class DALoaderColumnsTest : public DALoaderTest {
 protected:
  void SetUp() override {
    DALoaderTest::SetUp();
    Sqlite("create table u (code text, weight real, born date);");
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < loader->Columns().Count(); ++i)
      names.push_back(loader->Columns()[i]->Name());
    return names;
  }
};

// On a connected loader a new table name replaces the columns, and an empty name clears them. This
// works repeatedly because columns read from a table do not count as changed by the user.
TEST_F(DALoaderColumnsTest, TableNameRebuildsColumnsOnAConnectedLoader) {
  loader->SetTableName("t");  // not connected: nothing read
  EXPECT_EQ(loader->Columns().Count(), 0);
  connection->Connect();
  loader->SetTableName("u");
  EXPECT_EQ(Names(), (std::vector<std::string>{"code", "weight", "born"}));
  EXPECT_EQ(loader->Columns()[1]->FieldType(), ftFloat);
  EXPECT_FALSE(loader->Columns().ChangedByUser());
  loader->SetTableName("t");
  EXPECT_EQ(Names(), (std::vector<std::string>{"id", "name", "amount"}));
  loader->SetTableName("");
  EXPECT_EQ(loader->Columns().Count(), 0);
  EXPECT_EQ(connection->ConnectCount(), 1);  // the explicit connect only
}

// One added column marks the whole list as the user's. After that neither another table name nor
// an empty one may touch it, so the three columns read from u stay as well.
TEST_F(DALoaderColumnsTest, EditedColumnsSurviveATableNameChange) {
  connection->Connect();
  loader->SetTableName("u");
  loader->Columns().Add<TDAColumn>()->SetName("extra");
  EXPECT_TRUE(loader->Columns().ChangedByUser());
  loader->SetTableName("t");
  EXPECT_EQ(Names(), (std::vector<std::string>{"code", "weight", "born", "extra"}));
  loader->SetTableName("");
  EXPECT_EQ(loader->Columns().Count(), 4);
}

// The component's columns are given in another order than the table's and leave out name. The
// provider loader must end up with those two in that order, and each value must still land in its
// own column: row 2 gives amount 0.5 and id 2.
TEST_F(DALoaderColumnsTest, RecreatedColumnsFollowTheComponentsOrder) {
  loader->RecreateColumns = true;
  loader->SetTableName("t");
  loader->Columns().Add<TDAColumn>()->SetName("AMOUNT");
  loader->Columns().Add<TDAColumn>()->SetName("id");
  loader->SetOnGetColumnData(
      [](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
        if (row > 2) isEOF = true;
        value = column->Index() == 0 ? Variant(row * 0.25) : Variant(row);
      });
  loader->Load();
  // The provider loader outlives the load, so its own column list can be compared here. Checking
  // the component's list would prove nothing about what was written.
  TCRLoaderColumns& written = loader->ILoader()->Columns();
  ASSERT_EQ(written.Count(), 2);
  EXPECT_EQ(written[0]->Name(), "AMOUNT");
  EXPECT_EQ(written[1]->Name(), "id");
  EXPECT_EQ(Sqlite("select id, quote(name), amount from t order by rowid;"),
            "1|NULL|0.25\n2|NULL|0.5\n");
}

// Several field types share one kind, so the way back loses detail: ftCurrency gives ckFloat, but
// setting ckFloat gives ftFloat. A type with no kind of its own, such as ftBoolean, counts as a
// string.
TEST_F(DALoaderColumnsTest, ColumnKindFollowsTheFieldType) {
  TDAColumn* column = loader->Columns().Add<TDAColumn>();
  struct Case {
    TFieldType type;
    int kind;
  } cases[] = {{ftSmallint, ckInteger}, {ftAutoInc, ckInteger}, {ftCurrency, ckFloat},
               {ftFMTBcd, ckFloat},     {ftTime, ckDateTime},   {ftLargeint, ckLargeInt},
               {ftMemo, ckString},      {ftBoolean, ckString}};
  for (const Case& c : cases) {
    column->SetFieldType(c.type);
    EXPECT_EQ(column->GetColumnKind(), c.kind) << FieldTypeIdents()[c.type];
  }
  // The array is indexed by the kind's own number, so its order has to follow the ck constants.
  const TFieldType written[] = {ftString, ftDateTime, ftInteger, ftLargeint, ftFloat};
  for (int kind = ckString; kind <= ckFloat; ++kind) {
    column->SetColumnKind(kind);
    EXPECT_EQ(column->FieldType(), written[kind]);
  }
  // The loop ended on ckFloat, so the column stands at ftFloat. A number outside the known kinds
  // raises nothing and the type is still ftFloat afterwards.
  column->SetColumnKind(9);
  EXPECT_EQ(column->FieldType(), ftFloat);
}

TEST_F(DALoaderColumnsTest, StreamKeepsColumnsOnlyWhenThereAreSome) {
  auto formOf = [](TDALoader& source) {
    TMemoryStream form;
    // The length is passed explicitly because a streamed component is binary and may contain zero
    // bytes.
    WriteComponent(form, &source);
    return std::string(reinterpret_cast<const char*>(form.Memory()),
                       static_cast<size_t>(form.Size()));
  };
  loader->SetName("Loader1");
  loader->SetTableName("u");
  EXPECT_EQ(formOf(*loader).find("Columns"), std::string::npos);

  loader->Columns().Add<TDAColumn>()->SetName("code");
  TDAColumn* born = loader->Columns().Add<TDAColumn>();
  born->SetName("born");
  born->SetFieldType(ftDate);
  loader->SetAutoCommit(false);
  loader->Options().SetQuoteNames(true);
  const std::string text = formOf(*loader);
  EXPECT_NE(text.find("Columns"), std::string::npos) << text;

  TMemoryStream form;
  form.Write(text.data(), static_cast<std::int32_t>(text.size()));
  form.Seek(0, soBeginning);
  connection->Connect();  // connected, yet the stream's TableName reads no columns
  auto copy = Construct<TTestLoader>(nullptr);
  // The connection is in place before the form is read. Otherwise setting TableName could not have
  // reached the table, and the check that it reads no columns would be empty.
  copy->SetConnection(connection.get());
  copy->SetName("Loader1");
  ReadComponent(form, *copy);
  EXPECT_EQ(copy->TableName(), "u");
  ASSERT_EQ(copy->Columns().Count(), 2);
  EXPECT_EQ(copy->Columns()[0]->Name(), "code");
  EXPECT_EQ(copy->Columns()[1]->FieldType(), ftDate);
  // Columns from a stream count as the user's own, so a later change of the table name on this
  // open connection will not replace them.
  EXPECT_TRUE(copy->Columns().ChangedByUser());
  EXPECT_FALSE(copy->AutoCommit());
  EXPECT_TRUE(copy->Options().QuoteNames());
  EXPECT_TRUE(copy->Options().UseBlankValues());
  EXPECT_EQ(copy->ILoader(), nullptr);
}

// The copy must have the one column of its source. Three columns would mean that they were read
// from table u instead of copied.
TEST_F(DALoaderColumnsTest, AssignCopiesTableColumnsAndOptions) {
  loader->SetTableName("u");
  loader->Columns().Add<TDAColumn>()->SetName("code");
  loader->SetAutoCommit(false);
  loader->Options().SetQuoteNames(true);
  auto copy = Construct<TTestLoader>(nullptr);
  copy->Assign(loader.get());
  EXPECT_EQ(copy->Connection(), connection.get());
  EXPECT_EQ(copy->TableName(), "u");
  ASSERT_EQ(copy->Columns().Count(), 1);
  EXPECT_EQ(copy->Columns()[0]->Name(), "code");
  EXPECT_FALSE(copy->AutoCommit());
  EXPECT_TRUE(copy->Options().QuoteNames());
  EXPECT_TRUE(copy->Options().UseBlankValues());
}

// A connection with several transactions at once: the loader gains the used
// transaction and commits as the connection's and its own AutoCommit say.
class DALoaderTransactionTest : public testing::Test {
 protected:
  // The flag is static and shared by all connections of the fake provider, so it is set before the
  // connection is made and put back in TearDown. Left on, it would change later tests.
  void SetUp() override {
    test::TFakeVexProvider::MultipleTransactions = true;
    connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName(test::FakeProviderName);
    loader = Construct<TTestLoader>(nullptr);
    loader->LoaderClass = &test::TFakeLoader::StaticClass();
    loader->SetConnection(connection.get());
    loader->SetTableName("t");  // not connected yet: the columns come with the load
    connection->Connect();
    // Server() goes through the live provider connection, so the table can be created only after
    // Connect.
    Server().Exec("create table t (a integer, b text)");
    loader->SetOnGetColumnData(
        [](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
          if (row > 2) isEOF = true;
          value = column->Index() == 0 ? Variant(row) : Variant("r" + std::to_string(row));
        });
  }
  void TearDown() override { test::TFakeVexProvider::MultipleTransactions = false; }
  // The static cast holds because the connection was given the fake provider's name in SetUp, and
  // IConnection() must exist, which needs an open connection.
  test::TFakeServer& Server() {
    return static_cast<test::TFakeConnection&>(*connection->IConnection()).Server();
  }
  int Count(const std::string& line) {
    const auto& log = Server().Log;
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }

  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TTestLoader> loader;
};

// A commit needs both settings. With either one off, the rows are in the table but the transaction
// stays open after the load.
TEST_F(DALoaderTransactionTest, CommitsWhenConnectionAndLoaderBothAutoCommit) {
  struct Case {
    bool connectionAutoCommit;
    bool loaderAutoCommit;
    int commits;
  } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.connectionAutoCommit << c.loaderAutoCommit);
    // A case without a commit leaves its transaction open. It is ended here, since otherwise the
    // next load would find one running and the count of BEGIN would not be 1.
    if (connection->InTransaction()) connection->Rollback();
    Server().Exec("delete from t");
    // The log is cleared after the rollback and the delete, so that the counts below cover the
    // load alone.
    Server().Log.clear();
    connection->SetAutoCommit(c.connectionAutoCommit);
    loader->SetAutoCommit(c.loaderAutoCommit);
    loader->Load();
    EXPECT_EQ(Count("BEGIN"), 1);
    EXPECT_EQ(Count("COMMIT"), c.commits);
    // This query runs on the fake server that took the rows, so it sees them in the uncommitted
    // cases too.
    EXPECT_EQ(Server().Query("select a, b from t order by a"),
              (std::vector<std::string>{"1|r1", "2|r2"}));
    EXPECT_EQ(loader->ILoader()->Transaction(), connection->UsedTransaction()->ITransaction());
  }
}

// A transaction set on the loader takes precedence over the connection's. The provider loader must
// receive that one, and the load must commit it.
TEST_F(DALoaderTransactionTest, LoadsInTheLoadersOwnTransaction) {
  auto transaction = Construct<TVexTransaction>(nullptr);
  transaction->SetDefaultConnection(connection.get());
  loader->SetTransactionProp(transaction.get());
  EXPECT_EQ(loader->UsedTransaction(), transaction.get());
  loader->Load();
  EXPECT_EQ(loader->ILoader()->Transaction(), transaction->ITransaction());
  EXPECT_FALSE(transaction->Active());  // committed
  EXPECT_EQ(Count("COMMIT"), 1);
  // Freeing the transaction component clears the link.
  transaction.reset();
  EXPECT_EQ(loader->Transaction(), nullptr);
}

// The base class has no provider loader class to offer, so Load fails after it has taken its use
// of the connection. The count must return to what it was, and the explicit connect must survive.
TEST_F(DALoaderTest, BaseLoaderFailsItsAssertionAndReturnsTheUse) {
  auto base = Construct<TDALoader>(nullptr);
  base->SetConnection(connection.get());
  base->SetTableName("t");
  connection->Connect();
  const int users = connection->ConnectCount();
  EXPECT_NE(ErrorOf([&] { base->Load(); }).find("GetLoaderClass"), std::string::npos);
  EXPECT_EQ(connection->ConnectCount(), users);
}

TEST_F(DALoaderTest, ProviderAnswersItsLoaderOptionsForTheComponent) {
  TVexProvider* provider = VexProviders().GetProvider(test::LiteProviderName);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetComponentOptionsList(loader.get()), provider->GetLoaderOptions());
  // Without this check the comparison above would also pass if both calls returned null.
  EXPECT_NE(provider->GetLoaderOptions(), nullptr);
}

}  // namespace
}  // namespace vex
