// The update object of a dataset: its sub-object checks, its link with the
// dataset, Apply through the dataset's updater (sqlite3 reads the result)
// and its copies.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// Builds a three-row table, an unopened dataset over it and a separate update object for each
// test. The tests link the two themselves, from either side, and check that both ends agree: each
// setter that changes one pointer must also correct the pointer on the other component. Refused
// calls are checked twice, by the message text and by the slot or link staying as it was. Only the
// Apply test opens the dataset and changes rows; the others work on properties alone.
class UpdateSQLTest : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name text);"
        "insert into t values (1, 'one'), (2, 'two'), (3, 'three');");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select id, name from t order by id");
    update = Construct<TCustomDAUpdateSQL>(nullptr);
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  // Turns a throw into a comparable string. A call that throws nothing yields "(no error)", so a
  // missing refusal fails the comparison instead of passing silently.
  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  // Members are destroyed in reverse order: the update object, then the dataset, the connection,
  // and the folder last, once nothing holds the database in it.
  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> ds;
  std::unique_ptr<TCustomDAUpdateSQL> update;
};

TEST_F(UpdateSQLTest, SubObjectsMustBeDataSetsOrSQLComponents) {
  const std::string invalid =
      "Only TCustomDADataSet and TCustomDASQL objects are allowed in update properties";
  auto transaction = Construct<TDATransaction>(nullptr);
  // A transaction and a connection are components too, so the check must look at the class, not
  // just at being a component.
  EXPECT_EQ(ErrorOf([&] { update->SetInsertObject(transaction.get()); }), invalid);
  EXPECT_EQ(ErrorOf([&] { update->SetLockObject(connection.get()); }), invalid);
  EXPECT_EQ(update->InsertObject(), nullptr);
  EXPECT_EQ(update->LockObject(), nullptr);

  std::unique_ptr<TCustomDASQL> sql = connection->CreateSQL();
  auto other = test::NewLiteDataSet(connection.get(), "select 1");
  update->SetInsertObject(sql.get());
  update->SetRefreshObject(other.get());
  // Clearing one slot must not disturb another: the refresh slot still holds its dataset.
  update->SetInsertObject(nullptr);
  EXPECT_EQ(update->InsertObject(), nullptr);
  EXPECT_EQ(update->RefreshObject(), other.get());
}

TEST_F(UpdateSQLTest, ItsOwnDataSetIsNoSubObject) {
  const std::string circular =
      "Circular references are not allowed between TCustomDADataset and TCustomDAUpdateSQL "
      "objects";
  ds->SetUpdateObject(update.get());
  EXPECT_EQ(update->DataSet(), ds.get());
  EXPECT_EQ(ErrorOf([&] { update->SetModifyObject(ds.get()); }), circular);
  EXPECT_EQ(update->ModifyObject(), nullptr);

  // A dataset refuses an update object whose sub-object it is, and keeps
  // the object it had.
  auto second = Construct<TCustomDAUpdateSQL>(nullptr);
  // Accepted, because this object has no dataset yet; the circle would only close in the next
  // call, so the dataset's setter has to check as well.
  second->SetDeleteObject(ds.get());
  EXPECT_EQ(ErrorOf([&] { ds->SetUpdateObject(second.get()); }), circular);
  EXPECT_EQ(ds->UpdateObject(), update.get());
  EXPECT_EQ(second->DataSet(), nullptr);
}

TEST_F(UpdateSQLTest, OneDataSetPerUpdateObject) {
  auto other = test::NewLiteDataSet(connection.get(), "select 1");
  ds->SetUpdateObject(update.get());
  // Another dataset takes the object over.
  other->SetUpdateObject(update.get());
  EXPECT_EQ(ds->UpdateObject(), nullptr);
  EXPECT_EQ(update->DataSet(), other.get());
  // Pointing the object elsewhere releases the dataset that named it.
  update->SetDataSetProp(ds.get());
  EXPECT_EQ(other->UpdateObject(), nullptr);
  other->SetUpdateObject(update.get());
  other->SetUpdateObject(nullptr);
  EXPECT_EQ(update->DataSet(), nullptr);
}

TEST_F(UpdateSQLTest, FreedComponentsLeaveTheirSlots) {
  {
    std::unique_ptr<TCustomDASQL> sql = connection->CreateSQL();
    update->SetModifyObject(sql.get());
    // One component sits in two slots, so clearing the modify slot must not end the notification
    // that the lock slot still needs when the component is freed at the end of the block.
    update->SetLockObject(sql.get());
    // One slot let go of: the other still hears of the component's end.
    update->SetModifyObject(nullptr);
  }
  EXPECT_EQ(update->LockObject(), nullptr);
  {
    auto other = test::NewLiteDataSet(connection.get(), "select 1");
    other->SetUpdateObject(update.get());
  }
  EXPECT_EQ(update->DataSet(), nullptr);
  ds->SetUpdateObject(update.get());
  // The link is cleared in this direction too: the dataset outlives the object and must not keep a
  // dangling pointer.
  update.reset();
  EXPECT_EQ(ds->UpdateObject(), nullptr);
}

TEST_F(UpdateSQLTest, ApplyRunsTheKindsSQLThroughTheUpdater) {
  EXPECT_EQ(ErrorOf([&] { update->Apply(TUpdateKind::ukDelete); }), "DataSet must be defined");
  // OLD_id is filled from the dataset's current record, so after one Next it is 2 and only that
  // row goes.
  update->DeleteSQL().SetText("delete from t where id = :OLD_id");
  // A decoy: were the modify text run instead, all three rows would remain, named 'never'.
  update->ModifySQL().SetText("update t set name = 'never'");
  ds->SetUpdateObject(update.get());
  ds->Open();
  ds->Next();  // id 2
  update->Apply(TUpdateKind::ukDelete);
  EXPECT_EQ(ds->RowsAffected(), 1);
  // Dataset and connection are closed first, so sqlite3 reads what reached the file.
  ds->Close();
  connection->Disconnect();
  EXPECT_EQ(Sqlite("select id, name from t order by id"), "1|one\n3|three\n");
}

TEST_F(UpdateSQLTest, SQLByUpdateKind) {
  // SQL returns the object's own list, not a copy, so text set through the pointer shows up in
  // InsertSQL.
  update->SQL(TUpdateKind::ukInsert)->SetText("insert");
  TStringList lines;
  lines.Add("update");
  update->SetSQL(TUpdateKind::ukModify, lines);
  EXPECT_EQ(update->InsertSQL().Text(), "insert\r\n");
  EXPECT_EQ(update->ModifySQL().Text(), "update\r\n");
  EXPECT_EQ(update->SQL(TUpdateKind::ukDelete), &update->DeleteSQL());
  // A statement type without a list in the object gives null, so callers must test the result.
  EXPECT_EQ(update->GetSQLIndex(stRecCount), nullptr);
}

TEST_F(UpdateSQLTest, AssignToLeavesTheLockOut) {
  std::unique_ptr<TCustomDASQL> sql = connection->CreateSQL();
  auto other = test::NewLiteDataSet(connection.get(), "select 1");
  update->InsertSQL().SetText("i");
  update->ModifySQL().SetText("m");
  update->DeleteSQL().SetText("d");
  update->RefreshSQL().SetText("r");
  update->LockSQL().SetText("l");
  update->SetInsertObject(sql.get());
  update->SetRefreshObject(other.get());
  // The same component fills the insert and lock slots; the copy gets it only as insert object,
  // which shows that the slot is skipped, not the component.
  update->SetLockObject(sql.get());
  update->SetDataSetProp(ds.get());

  auto copy = Construct<TCustomDAUpdateSQL>(nullptr);
  copy->Assign(update.get());
  EXPECT_EQ(copy->InsertSQL().Text(), "i\r\n");
  EXPECT_EQ(copy->ModifySQL().Text(), "m\r\n");
  EXPECT_EQ(copy->DeleteSQL().Text(), "d\r\n");
  EXPECT_EQ(copy->RefreshSQL().Text(), "r\r\n");
  EXPECT_EQ(copy->LockSQL().Text(), "");
  EXPECT_EQ(copy->InsertObject(), sql.get());
  EXPECT_EQ(copy->RefreshObject(), other.get());
  EXPECT_EQ(copy->LockObject(), nullptr);
  EXPECT_EQ(copy->DataSet(), ds.get());
  // A connection is no source an update object can copy from, so Assign raises instead of leaving
  // the copy silently unchanged.
  EXPECT_THROW(copy->Assign(connection.get()), EConvertError);
}

TEST_F(UpdateSQLTest, UtilsAnswerTheUpdateObjectsSQLBeforeTheDataSets) {
  ds->SQLUpdate().SetText("own update");
  ds->SQLDelete().SetText("own delete");
  EXPECT_EQ(TDBAccessUtils::GetUpdateSQLIndex(ds.get(), stUpdate), &ds->SQLUpdate());
  std::unique_ptr<TCustomDASQL> sql = connection->CreateSQL();
  update->ModifySQL().SetText("object update");
  // A sub-object for deletes hides both texts: the lookup below gives null although the dataset
  // has "own delete", since the statement belongs to the sub-object.
  update->SetDeleteObject(sql.get());
  ds->SetUpdateObject(update.get());
  EXPECT_EQ(TDBAccessUtils::GetUpdateSQLIndex(ds.get(), stUpdate), &update->ModifySQL());
  EXPECT_EQ(TDBAccessUtils::GetUpdateSQLIndex(ds.get(), stDelete), nullptr);
  // An empty list of the object leaves the dataset's own.
  EXPECT_EQ(TDBAccessUtils::GetUpdateSQLIndex(ds.get(), stInsert), &ds->SQLInsert());
  EXPECT_EQ(TDBAccessUtils::GetDataSetClass(update.get()), &TCustomDADataSet::StaticClass());
  EXPECT_EQ(TDBAccessUtils::GetSQLClass(update.get()), &TCustomDASQL::StaticClass());
}

}  // namespace
}  // namespace vex
