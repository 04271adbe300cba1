// Posts, deletes, refreshes, locks and cached updates of a dataset through
// its updater, over the engine provider; sqlite3 reads every change back.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// Each test gets its own temporary database file with a table of three rows, a connection to it,
// and a closed dataset that selects the rows in id order. A test usually sets statements, options
// or handlers first, then opens the dataset, moves to a record with GoTo and changes it through
// Edit or Append, field values and Post. Sqlite works on the same file outside the dataset, so it
// can make the table differ from what was fetched. Comparing fields with table text then shows
// whether a value was typed, kept from the open, or read again.
class DataSetPostTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name varchar(20), amount real);"
        "insert into t values (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', 3.5);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select id, name, amount from t order by id");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  // One line per row with the columns joined by a bar, so the starting table reads
  // "1|one|1.5\n2|two|2.5\n3|three|3.5\n".
  std::string Table() { return Sqlite("select id, name, amount from t order by id"); }
  TDADataSetUpdater* Updater() { return ds->DADataSetService()->DAUpdater(); }
  // ASSERT_TRUE returns only from this helper, so after a failed lookup the test goes on at
  // whichever record is current; the id in the message tells which lookup it was.
  void GoTo(int id) { ASSERT_TRUE(ds->Locate("id", Variant(id), 0)) << id; }

  // Members are destroyed in reverse order: the dataset goes before its connection, and both go
  // before the directory that holds the database file.
  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

TEST_F(DataSetPostTest, InsertEditAndDeleteThroughGeneratedStatements) {
  ds->Open();
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(4);
  ds->FieldByName("name")->SetAsString("four");
  ds->FieldByName("amount")->SetAsFloat(4.5);
  ds->Post();
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("ONE");
  ds->Post();
  GoTo(2);
  ds->Delete();
  EXPECT_EQ(Table(), "1|ONE|1.5\n3|three|3.5\n4|four|4.5\n");
  // Three fetched rows, one appended and one deleted leave three, without opening the dataset
  // again.
  EXPECT_EQ(ds->RecordCount(), 3);
}

// Another writer changes the amounts after the open: an update of the
// modified fields keeps them, UpdateAllFields writes the dataset's back.
TEST_F(DataSetPostTest, UpdatesWriteModifiedFieldsUnlessUpdateAllFields) {
  ds->Open();
  // The table now holds 150, 250 and 350 while the open dataset still holds 1.5, 2.5 and 3.5, so
  // the amount found after a post tells whether the statement wrote that column.
  Sqlite("update t set amount = amount * 100");
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("uno");
  ds->Post();
  // From here the post writes the untouched amount too: row 2 goes from 250.0 back to the fetched
  // 2.5, while row 1 keeps its 150.0.
  ds->Options().SetUpdateAllFields(true);
  GoTo(2);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("dos");
  ds->Post();
  EXPECT_EQ(Table(), "1|uno|150.0\n2|dos|2.5\n3|three|350.0\n");
}

// The dataset's own statements: "OLD_" takes the value before the edit, a
// number names a field by its number, and a field called OLD_... wins.
TEST_F(DataSetPostTest, UserStatementsBindOldAndNumberedParameters) {
  // The third field is amount, so the 3.5 entered below is stored as 3.5 * 2 = 7.0.
  ds->SQLInsert().SetText("insert into t (id, name, amount) values (:id, :name, :3 * 2)");
  // The edit changes the key itself from 1 to 10. The condition has to look for the old 1 while
  // the assignment writes the new 10; with :id in both places no row would match.
  ds->SQLUpdate().SetText("update t set id = :id, name = :name where id = :OLD_ID");
  ds->SQLDelete().SetText("delete from t where id = :old_id");
  ds->Open();
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(7);
  ds->FieldByName("name")->SetAsString("seven");
  ds->FieldByName("amount")->SetAsFloat(3.5);
  ds->Post();
  GoTo(1);
  ds->Edit();
  ds->FieldByName("id")->SetAsInteger(10);
  ds->FieldByName("name")->SetAsString("ten");
  ds->Post();
  GoTo(2);
  ds->Delete();
  EXPECT_EQ(Table(), "3|three|3.5\n7|seven|7.0\n10|ten|1.5\n");

  ds->Close();
  // The select now has a real field named OLD_NAME, holding "three!" for row 3. The three
  // candidates differ, so the result is unambiguous: the field gives "three!", the old name would
  // give "three" and the new one "ignored".
  ds->SQL().SetText("select id, name, name || '!' as OLD_NAME from t order by id");
  ds->SQLUpdate().SetText("update t set name = :OLD_NAME where id = :id");
  ds->Open();
  GoTo(3);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("ignored");
  ds->Post();
  EXPECT_EQ(Sqlite("select name from t where id = 3"), "three!\n");
}

TEST_F(DataSetPostTest, StrictUpdateChecksTheRowsTouched) {
  // Posted from record 2, the condition matches ids 1 and 2, so the statement touches two rows
  // where one is expected.
  ds->SQLUpdate().SetText("update t set amount = amount + 1 where id <= :id");
  ds->Open();
  GoTo(2);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("x");
  try {
    ds->Post();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Update failed. Found 2 records");
  }
  // Ends the edit whose post was refused, so that the next Edit starts from the record's fetched
  // values.
  ds->Cancel();
  // The same two-row update now passes and its count is merely reported. Having run twice, it has
  // raised 1.5 to 3.5 and 2.5 to 4.5.
  ds->Options().SetStrictUpdate(false);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("x");
  ds->Post();
  EXPECT_EQ(ds->RowsAffected(), 2);
  // The first statement ran (and committed) before its count was checked.
  EXPECT_EQ(Sqlite("select amount from t where id <= 2"), "3.5\n4.5\n");
  // A statement whose count is unknown passes.
  ds->Options().SetStrictUpdate(true);
  ds->SQLUpdate().SetText("select 1");
  ds->Edit();
  ds->FieldByName("name")->SetAsString("y");
  ds->Post();
  EXPECT_EQ(ds->RowsAffected(), -1);
}

// A post that changes nothing writes no statement at all.
TEST_F(DataSetPostTest, AnEmptyGeneratedUpdateRunsNothing) {
  // The trigger logs every row updated in t, even one set to the value it already had, so the log
  // backs up the handler's count from the database side.
  Sqlite(
      "create table log (id integer);"
      "create trigger tu after update on t begin insert into log values (new.id); end;");
  ds->Open();
  int statements = 0;
  ds->SetBeforeUpdateExecute([&](TDataSet*, unsigned, TDAParams*) { ++statements; });
  GoTo(1);
  ds->Edit();
  // The field is assigned, but with the value it already holds, so the generated update has no
  // changed column to write.
  ds->FieldByName("name")->SetAsString("one");
  ds->Post();
  EXPECT_EQ(statements, 0);
  EXPECT_EQ(Sqlite("select count(*) from log"), "0\n");
}

// Triggers change what is written; the refresh options read it back.
TEST_F(DataSetPostTest, RefreshAfterInsertAndUpdate) {
  // The insert trigger updates only amount, and the second trigger watches only name, so an insert
  // ends at ten times its amount and not at -1.
  Sqlite(
      "create trigger ti after insert on t begin "
      "update t set amount = new.amount * 10 where id = new.id; end;"
      "create trigger tu after update of name on t begin "
      "update t set amount = -1 where id = new.id; end;");
  ds->Open();
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(4);
  ds->FieldByName("amount")->SetAsFloat(4.5);
  ds->Post();
  // No refresh option is set yet: the field shows the typed 4.5 although the trigger has made it
  // 45 in the table.
  EXPECT_EQ(ds->FieldByName("amount")->AsFloat(), 4.5);
  ds->SetRefreshOptionsProp(roAfterInsert | roAfterUpdate);
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(5);
  ds->FieldByName("amount")->SetAsFloat(5.5);
  ds->Post();
  // The trigger's 5.5 * 10, read back by the refresh after the insert.
  EXPECT_EQ(ds->FieldByName("amount")->AsFloat(), 55.0);
  GoTo(1);
  ds->Edit();
  ds->FieldByName("name")->SetAsString("uno");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("amount")->AsFloat(), -1.0);
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "uno");
  // The storage keeps what was read back.
  ds->First();
  GoTo(5);
  EXPECT_EQ(ds->FieldByName("amount")->AsFloat(), 55.0);
}

TEST_F(DataSetPostTest, RefreshRecordReadsTheServerAndRemovesGoneRecords) {
  ds->Open();
  Sqlite("update t set name = 'changed' where id = 1; delete from t where id = 2;");
  GoTo(1);
  ds->RefreshRecord();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "changed");
  GoTo(2);
  try {
    ds->RefreshRecord();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Refresh failed. Found 0 records");
  }
  ds->Options().SetStrictUpdate(false);
  ds->Options().SetRemoveOnRefresh(false);
  // With both options off, a record missing from the table is neither an error nor removed. The
  // count of 3 also shows that the refused refresh above left the record in place.
  ds->RefreshRecord();
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->Options().SetRemoveOnRefresh(true);
  ds->RefreshRecord();
  EXPECT_EQ(ds->RecordCount(), 2);
  // Once record 2 is dropped, the one after it becomes current.
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

TEST_F(DataSetPostTest, RefreshBeforeEditShowsTheServersValues) {
  ds->SetRefreshOptionsProp(roBeforeEdit);
  ds->Open();
  Sqlite("update t set name = 'server' where id = 2");
  GoTo(2);
  // Moving to the record does not read it again; the new name appears only with the Edit below.
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "two");
  ds->Edit();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "server");
  ds->FieldByName("amount")->SetAsFloat(20);
  ds->Post();
  // The name read by the refresh counts as the record's original value, so posting the amount
  // leaves "server" in place.
  EXPECT_EQ(Sqlite("select name, amount from t where id = 2"), "server|20.0\n");
}

// With ReturnParams the parameters' values after the statement go back to
// the fields (here a handler changes one before it runs).
TEST_F(DataSetPostTest, ReturnedParametersReachTheFields) {
  ds->Options().SetReturnParams(true);
  ds->SQLInsert().SetText("insert into t (id, name) values (:id, :name)");
  // The handler runs before the insert, so its value reaches the table as well as the field;
  // "typed" must survive in neither.
  ds->SetBeforeUpdateExecute([](TDataSet*, unsigned, TDAParams* params) {
    params->ParamByName("name")->SetValue(Variant("from the statement"));
  });
  ds->Open();
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(9);
  ds->FieldByName("name")->SetAsString("typed");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "from the statement");
  EXPECT_EQ(Sqlite("select name from t where id = 9"), "from the statement\n");
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// A refresh statement that begins with WHERE extends the dataset's own SQL.
TEST_F(DataSetPostTest, RefreshStatementOfAWhereCondition) {
  // The leading blanks are deliberate: WHERE is recognised after them.
  ds->SQLRefresh().SetText("  where id = :id");
  ds->Open();
  Sqlite("update t set name = 'fresh' where id = 3");
  GoTo(3);
  ds->RefreshRecord();
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "fresh");
  // The dataset's SQL ends in an order by, so the condition has to be merged in ahead of it; text
  // simply appended would not be valid SQL.
  EXPECT_EQ(TDBAccessUtils::GetSQLText(Updater()->UpdateQuery()),
            ds->SQLAddWhere(ds->FinalSQL(), "id = :id"));
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// "MAS_" names a field of the active master.
TEST_F(DataSetPostTest, MasterPrefixBindsTheMastersField) {
  Sqlite("create table m (code integer, title varchar(20)); insert into m values (7, 'seven');");
  auto master = test::NewLiteDataSet(connection.get(), "select code, title from m");
  master->Open();
  auto source = Construct<TDataSource>(nullptr);
  source->SetDataSet(master.get());
  ds->ChangeMasterSource(source.get());
  // The prefix and the field name match in either case: MAS_CODE finds code and mas_title finds
  // title.
  ds->SQLInsert().SetText("insert into t (id, name) values (:MAS_CODE, :mas_title)");
  ds->Open();
  ds->Append();
  // The detail's own id differs from the master's code, so a row stored under 7 can only have
  // taken its key from the master.
  ds->FieldByName("id")->SetAsInteger(1000);
  ds->Post();
  EXPECT_EQ(Sqlite("select id, name from t where id = 7"), "7|seven\n");
  ds->Close();
  // The source and the master are locals that go away before the fixture's dataset, so the link is
  // cut while they still exist.
  ds->ChangeMasterSource(nullptr);
}

TEST_F(DataSetPostTest, PreparedUpdateStatementsAreKept) {
  ds->Options().SetPrepareUpdateSQL(true);
  ds->Open();
  // Both posts change the same column, so the second needs the same statement as the first with
  // other values.
  for (int id = 1; id <= 2; ++id) {
    GoTo(id);
    ds->Edit();
    ds->FieldByName("name")->SetAsString("n" + std::to_string(id));
    ds->Post();
  }
  auto* query = dynamic_cast<TCustomDADataSet*>(Updater()->UpdateQuery());
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(query->Options().AutoPrepare());
  EXPECT_EQ(Sqlite("select name from t order by id"), "n1\nn2\nthree\n");

  // Unpreparing leaves the provider's descriptors without their types.
  TCRCommand* command = TDBAccessUtils::GetICommand(query);
  ASSERT_NE(command, nullptr);
  // With no parameters the loop below would check nothing and pass.
  ASSERT_GT(command->Params().Count(), 0);
  Updater()->UnprepareUpdateQueries();
  EXPECT_FALSE(query->Prepared());
  for (int i = 0; i < command->Params().Count(); ++i)
    EXPECT_EQ(command->Params()[i]->GetDataType(), 0) << i;
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// A TEXT column is a memo: its blob comes from the refresh query.
TEST_F(DataSetPostTest, RefreshReadsMemoColumns) {
  Sqlite("create table n (id integer primary key, note text); insert into n values (1, 'old');");
  ds->SQL().SetText("select id, note from n");
  ds->SetRefreshOptionsProp(roAfterUpdate);
  ds->Open();
  Sqlite("update n set note = 'newer' where id = 1");
  ds->RefreshRecord();
  EXPECT_EQ(ds->FieldByName("note")->AsString(), "newer");
  ds->Edit();
  ds->FieldByName("note")->SetAsString("mine");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("note")->AsString(), "mine");
  // Opening again fetches the memo from the table, which rules out a value that lived only in the
  // dataset.
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->FieldByName("note")->AsString(), "mine");
  EXPECT_EQ(Sqlite("select note from n"), "mine\n");
}

// A calculated field kept in the storage follows a refreshed record.
TEST_F(DataSetPostTest, RefreshRecomputesStoredCalculatedFields) {
  ds->SQL().SetText("select id, name from t order by id");
  // The fields are created by hand before the open because label is no column of the select.
  auto* id = new TIntegerField(ds.get());
  id->SetFieldName("id");
  id->SetDataSet(ds.get());
  auto* name = new TStringField(ds.get());
  name->SetFieldName("name");
  name->SetSize(20);
  name->SetDataSet(ds.get());
  auto* label = new TStringField(ds.get());
  label->SetFieldName("label");
  label->SetSize(30);
  label->SetFieldKind(fkCalculated);
  label->SetDataSet(ds.get());
  ds->SetOnCalcFields([&](TDataSet*) { label->SetAsString("<" + name->AsString() + ">"); });
  ds->Open();
  GoTo(2);
  EXPECT_EQ(label->AsString(), "<two>");
  Sqlite("update t set name = 'zwei' where id = 2");
  ds->RefreshRecord();
  EXPECT_EQ(name->AsString(), "zwei");
  EXPECT_EQ(label->AsString(), "<zwei>");
  // Leaving the record and coming back shows that the storage holds the new label, not just the
  // current record's buffer.
  ds->First();
  GoTo(2);
  EXPECT_EQ(label->AsString(), "<zwei>");
  // The handler refers to this test's local pointers while the dataset belongs to the fixture, so
  // the dataset is closed before they go out of scope.
  ds->Close();
}

// The option turned off between posts: the next post runs its statement
// unprepared and leaves no query prepared behind it.
TEST_F(DataSetPostTest, AnUpdateStatementIsKeptPreparedNoLongerThanAsked) {
  ds->Options().SetPrepareUpdateSQL(true);
  ds->Open();
  auto post = [&](int id) {
    GoTo(id);
    ds->Edit();
    ds->FieldByName("name")->SetAsString("n" + std::to_string(id));
    ds->Post();
  };
  post(1);
  auto* query = dynamic_cast<TCustomDADataSet*>(Updater()->UpdateQuery());
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(query->Prepared());
  ds->Options().SetPrepareUpdateSQL(false);
  post(2);
  // It is still the same query object, so the checks below concern the one that was prepared for
  // the first post and not a fresh one.
  EXPECT_EQ(Updater()->UpdateQuery(), query);
  EXPECT_FALSE(query->Options().AutoPrepare());
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(Sqlite("select name from t order by id"), "n1\nn2\nthree\n");
}

}  // namespace
}  // namespace vex
