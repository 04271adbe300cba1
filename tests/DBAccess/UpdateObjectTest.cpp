// A front-end query writing its edits through an update object: the
// object's SQL texts, and its sub-objects (an SQL component or a query) that
// run their own statements; sqlite3 reads every change back. Also the
// access utilities that run a dataset as the updater does.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

class UpdateObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name varchar(20), amount real);"
        "insert into t values (1, 'one', 1.5), (2, 'two', 2.5), (3, 'three', 3.5);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    query = NewQuery("select id, name, amount from t order by id");
    update = Construct<TVexUpdateSQL>(nullptr);
    query->SetUpdateObject(update.get());
  }
  void TearDown() override {
    // The sub-objects go before the update object and the query.
    subQueries.clear();
    subSQLs.clear();
    update.reset();
    query.reset();
  }
  std::unique_ptr<TVexQuery> NewQuery(const std::string& sql) {
    auto q = Construct<TVexQuery>(nullptr);
    q->SetConnection(connection.get());
    q->SQL().SetText(sql);
    return q;
  }
  // A query or an SQL component owned by the fixture, as a sub-object.
  TVexQuery* SubQuery(const std::string& sql) {
    subQueries.push_back(NewQuery(sql));
    return subQueries.back().get();
  }
  TCustomDASQL* SubSQL(const std::string& sql) {
    subSQLs.push_back(connection->CreateSQL());
    subSQLs.back()->SQL().SetText(sql);
    return subSQLs.back().get();
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  std::string Table() { return Sqlite("select id, name, amount from t order by id"); }
  void GoTo(int id) { ASSERT_TRUE(query->Locate("id", Variant(id), 0)) << id; }
  void EditName(int id, const std::string& name) {
    GoTo(id);
    query->Edit();
    query->FieldByName("name")->SetAsString(name);
    query->Post();
  }
  void Append(int id, const std::string& name, double amount) {
    query->Append();
    query->FieldByName("id")->SetAsInteger(id);
    query->FieldByName("name")->SetAsString(name);
    query->FieldByName("amount")->SetAsFloat(amount);
    query->Post();
  }
  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TVexQuery> query;
  std::unique_ptr<TVexUpdateSQL> update;
  std::vector<std::unique_ptr<TVexQuery>> subQueries;
  std::vector<std::unique_ptr<TCustomDASQL>> subSQLs;
};

// The object's texts come before the query's own, which stay unused.
TEST_F(UpdateObjectTest, TheObjectsTextsWriteTheEdits) {
  query->SQLUpdate().SetText("update t set name = 'the query''s own' where id = :OLD_id");
  query->SQLDelete().SetText("delete from t");
  update->InsertSQL().SetText("insert into t (id, name, amount) values (:id, :name, :amount * 2)");
  update->ModifySQL().SetText("update t set name = upper(:name) where id = :OLD_id");
  update->DeleteSQL().SetText("delete from t where id = :OLD_id");
  query->Open();
  Append(4, "four", 4.5);
  EditName(1, "uno");
  GoTo(2);
  query->Delete();
  EXPECT_EQ(Table(), "1|UNO|1.5\n3|three|3.5\n4|four|9.0\n");
  // A kind without a text of the object takes the query's own.
  update->ModifySQL().Clear();
  EditName(3, "tres");
  EXPECT_EQ(Sqlite("select name from t where id = 3"), "the query's own\n");
}

// Each sub-object runs its own statement with the record's values; the
// object's text of a kind with a sub-object is not used.
TEST_F(UpdateObjectTest, SubObjectsRunTheirOwnStatements) {
  update->SetInsertObject(SubSQL("insert into t values (:id, :name || '!', :amount)"));
  update->SetModifyObject(
      SubQuery("update t set name = :name, amount = :OLD_amount + 10 "
               "where id = :OLD_id"));
  update->ModifySQL().SetText("update t set name = 'object text'");
  update->SetDeleteObject(SubQuery("delete from t where id = :OLD_id"));
  query->Open();
  Append(5, "five", 5.5);
  EditName(1, "uno");
  EXPECT_EQ(query->RowsAffected(), 1);
  GoTo(3);
  query->Delete();
  EXPECT_EQ(Table(), "1|uno|11.5\n2|two|2.5\n5|five!|5.5\n");
  EXPECT_EQ(query->RecordCount(), 3);
}

// The rows a query sub-object touched are its own count: StrictUpdate
// refuses two, and the record stays in the edit.
TEST_F(UpdateObjectTest, StrictUpdateCountsTheSubObjectsRows) {
  update->SetModifyObject(SubQuery("update t set name = :name where id >= :OLD_id"));
  query->Open();
  GoTo(2);
  query->Edit();
  query->FieldByName("name")->SetAsString("many");
  EXPECT_EQ(ErrorOf([&] { query->Post(); }), "Update failed. Found 2 records");
  EXPECT_EQ(query->State(), dsEdit);
  query->Cancel();
  query->Options().SetStrictUpdate(false);
  EditName(3, "last");
  EXPECT_EQ(query->RowsAffected(), 1);
  EXPECT_EQ(Sqlite("select name from t order by id"), "one\nmany\nlast\n");
}

TEST_F(UpdateObjectTest, ASubObjectWithoutSQLIsRefused) {
  const std::string empty =
      "SQL property of InsertObject, ModifyObject, DeleteObject or RefreshObject cannot be empty";
  update->SetModifyObject(SubSQL(""));
  update->SetDeleteObject(SubQuery("  "));
  query->Open();
  GoTo(1);
  query->Edit();
  query->FieldByName("name")->SetAsString("uno");
  EXPECT_EQ(ErrorOf([&] { query->Post(); }), empty);
  query->Cancel();
  GoTo(2);
  EXPECT_EQ(ErrorOf([&] { query->Delete(); }), empty);
  EXPECT_EQ(query->RecordCount(), 3);
  EXPECT_EQ(Table(), "1|one|1.5\n2|two|2.5\n3|three|3.5\n");
}

// A query sub-object that returns rows is opened on them: the record is
// read back from it (here from another table of the same columns).
TEST_F(UpdateObjectTest, ARefreshSubObjectReadsTheRecord) {
  Sqlite(
      "create table mirror (id integer primary key, name varchar(20), amount real);"
      "insert into mirror values (2, 'two (mirror)', 20);");
  update->SetRefreshObject(SubQuery("select id, name, amount from mirror where id = :id"));
  query->Open();
  GoTo(2);
  query->RefreshRecord();
  EXPECT_EQ(query->FieldByName("name")->AsString(), "two (mirror)");
  EXPECT_DOUBLE_EQ(query->FieldByName("amount")->AsFloat(), 20);
  EXPECT_FALSE(subQueries.back()->Active());
  GoTo(1);
  EXPECT_EQ(query->FieldByName("name")->AsString(), "one");
}

// A pessimistic lock runs the lock sub-object in the transaction it
// starts (here the lock leaves a mark); the post commits both.
TEST_F(UpdateObjectTest, ALockSubObjectLocksTheRecord) {
  update->SetLockObject(SubSQL("update t set amount = amount + 100 where id = :id"));
  query->SetLockMode(lmPessimistic);
  query->Open();
  GoTo(3);
  query->Edit();
  EXPECT_TRUE(connection->InTransaction());
  EXPECT_EQ(Sqlite("select name, amount from t where id = 3"), "three|3.5\n");
  query->FieldByName("name")->SetAsString("tres");
  query->Post();
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(Sqlite("select name, amount from t where id = 3"), "tres|103.5\n");
}

// Apply runs the kind's sub-object when there is one, else its text.
TEST_F(UpdateObjectTest, ApplyRunsTheSubObjectOrTheText) {
  update->SetModifyObject(SubQuery("update t set amount = :amount * 3 where id = :id"));
  update->DeleteSQL().SetText("delete from t where id = :id");
  query->Open();
  GoTo(2);
  update->Apply(TUpdateKind::ukModify);
  GoTo(1);
  update->Apply(TUpdateKind::ukDelete);
  EXPECT_EQ(Table(), "2|two|7.5\n3|three|3.5\n");
}

// ---------------------------------------------------------------------------
// The access utilities run a dataset as itself.

TEST_F(UpdateObjectTest, UtilitiesExecuteADataSetAsItself) {
  auto select = NewQuery("select id from t where id > :low");
  select->ParamByName("low")->SetAsInteger(1);
  TDBAccessUtils::Execute(select.get());
  EXPECT_TRUE(select->Active());
  EXPECT_EQ(select->RecordCount(), 2);
  EXPECT_EQ(TDBAccessUtils::GetParams(select.get()), &select->Params());

  auto change = NewQuery("update t set amount = 0 where id <> :id");
  TDBAccessUtils::GetParams(change.get())->ParamByName("id")->SetAsInteger(3);
  TDBAccessUtils::Execute(change.get());
  EXPECT_FALSE(change->Active());
  EXPECT_EQ(TDBAccessUtils::GetRowsAffected(change.get()), 2);
  EXPECT_EQ(TDBAccessUtils::GetRowsAffected(change.get()), change->RowsAffected());
  EXPECT_EQ(Sqlite("select amount from t order by id"), "0.0\n0.0\n3.5\n");

  // A dataset's final text holds its filter condition.
  select->Close();
  select->SetFilterSQL("id < 3");
  EXPECT_NE(TDBAccessUtils::GetSQLText(select.get()).find("id < 3"), std::string::npos);
  TStringList text;
  text.Add("select name from t");
  TDBAccessUtils::SetSQL(select.get(), text);
  EXPECT_EQ(select->SQL().Text(), "select name from t\r\n");
}

}  // namespace
}  // namespace vex
