// The dataset service's field set-up after an open (writable fields of the
// updating table, hidden fields, the identity field), the XML rowset's base
// table, and the provider-interface statements through the updater.
#include <gtest/gtest.h>

#include "CLRClasses.h"
#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// A service that hides the column "secret".
class THidingService : public test::TLiteDataSetService {
  VEX_CLASS(THidingService, test::TLiteDataSetService)

 public:
  using TLiteDataSetService::TLiteDataSetService;
  // FindField yields null when the query has no such column, so a dataset without "secret" hides
  // nothing.
  void GetHiddenFields(std::vector<TField*>& List) override {
    if (TField* field = FDataSet->FindField("secret")) List.push_back(field);
  }
};

class THidingDataSet : public test::TLiteTestDataSet {
  VEX_CLASS(THidingDataSet, test::TLiteTestDataSet)

 public:
  using TLiteTestDataSet::TLiteTestDataSet;
  // The dataset is given a class reference, not an instance, and makes its own service from it.
  // This override is all that puts the hiding service in place.
  TDataSetServiceClass GetDataSetServiceClass() const override {
    return &THidingService::StaticClass();
  }
};

// An updater that reads the identity value back as the DBF provider's
// does: the connection's last inserted row id.
class TIdentityUpdater : public TDADataSetUpdater {
  VEX_CLASS(TIdentityUpdater, TDADataSetUpdater)

 public:
  using TDADataSetUpdater::TDADataSetUpdater;
  // Goes through the dataset's connection in use to the engine connection below it, and passes on
  // whether the property could be read.
  bool GetIdentityFieldValue(Variant& Value) override {
    TCRConnection* connection = FDataSet->UsedConnection()->IConnection();
    return connection->GetProp(prLastInsertId, Value);
  }
};

class TIdentityService : public test::TLiteDataSetService {
  VEX_CLASS(TIdentityService, test::TLiteDataSetService)

 public:
  using TLiteDataSetService::TLiteDataSetService;
  // The new updater is bound to this service and handed over by unique_ptr, so ownership moves
  // with the call.
  void CreateUpdater() override { ReplaceUpdater(std::make_unique<TIdentityUpdater>(this)); }
};

class TIdentityDataSet : public test::TLiteTestDataSet {
  VEX_CLASS(TIdentityDataSet, test::TLiteTestDataSet)

 public:
  using TLiteTestDataSet::TLiteTestDataSet;
  // Completes the chain the insert test needs: the dataset names the service, the service creates
  // the updater, and the updater reads the row id.
  TDataSetServiceClass GetDataSetServiceClass() const override {
    return &TIdentityService::StaticClass();
  }
};

class DataSetServiceTest : public testing::Test {
 protected:
  // Both tables hold ids 1 and 2, so the join on id gives two rows with columns from each table.
  // The next generated id in t is 3.
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key autoincrement, name varchar(20), secret int);"
        "create table u (id integer primary key, note varchar(20));"
        "insert into t values (1, 'one', 11), (2, 'two', 22);"
        "insert into u values (1, 'first'), (2, 'second');");
    connection = test::NewLiteConnection(dir.File("test.db"));
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
};

TEST_F(DataSetServiceTest, HiddenFieldsAreInvisibleAndReadOnly) {
  // Constructed directly because NewLiteDataSet makes the plain test dataset; connection and SQL
  // therefore have to be set by hand.
  auto ds = Construct<THidingDataSet>(nullptr);
  ds->SetConnection(connection.get());
  ds->SQL().SetText("select id, name, secret from t");
  ds->Open();
  EXPECT_FALSE(ds->FieldByName("secret")->Visible());
  // The service only lists the field; the set-up after the open makes it both invisible and
  // read-only.
  EXPECT_TRUE(ds->FieldByName("secret")->ReadOnly());
  EXPECT_TRUE(ds->FieldByName("name")->Visible());
  EXPECT_FALSE(ds->FieldByName("name")->ReadOnly());
}

// Only the updating table's fields stay writable; a read-only dataset is
// left alone.
TEST_F(DataSetServiceTest, UpdateFieldsReadOnlyKeepsTheUpdatingTableWritable) {
  auto ds = test::NewLiteDataSet(connection.get(),
                                 "select t.id, t.name, u.note from t join u on u.id = t.id");
  ds->SetUpdatingTableProp("t");
  ds->Open();
  TDADataSetService* service = ds->DADataSetService();
  // Clears the flags the open may have set, so the checks below show the effect of the direct call
  // alone.
  for (int i = 0; i < ds->FieldCount(); ++i) ds->Fields()[i]->SetReadOnly(false);
  service->UpdateFieldsReadOnly();
  EXPECT_FALSE(ds->FieldByName("id")->ReadOnly());
  EXPECT_FALSE(ds->FieldByName("name")->ReadOnly());
  // The column note comes from u, while t was named as the updating table.
  EXPECT_TRUE(ds->FieldByName("note")->ReadOnly());
  EXPECT_TRUE(service->IsAnyFieldCanBeModified());

  // With this option off the call leaves the flags as they are, so note stays writable although it
  // belongs to the other table.
  ds->Options().SetSetFieldsReadOnly(false);
  ds->FieldByName("note")->SetReadOnly(false);
  service->UpdateFieldsReadOnly();
  EXPECT_FALSE(ds->FieldByName("note")->ReadOnly());
}

TEST_F(DataSetServiceTest, IdentityFieldAndModifiability) {
  auto ds = test::NewLiteDataSet(connection.get(), "select id, name from t");
  ds->Open();
  TDADataSetService* service = ds->DADataSetService();
  // A fatal check, since the next line dereferences the field.
  ASSERT_NE(service->GetIdentityField(), nullptr);
  EXPECT_EQ(service->GetIdentityField()->Name(), "id");
  EXPECT_EQ(service->GetKeyGeneratorField(), nullptr);
  EXPECT_TRUE(ds->CanModify());
  ds->Close();
  ds->SetReadOnlyProp(true);
  ds->Open();
  EXPECT_FALSE(ds->CanModify());
}

TEST_F(DataSetServiceTest, XmlRowsetNamesTheBaseTable) {
  auto ds = test::NewLiteDataSet(connection.get(),
                                 "select t.id, t.name, u.note from t join u on u.id = t.id");
  ds->Open();
  TMemoryStream stream;
  ds->SaveToXML(stream);
  // Built from pointer and length, so nothing depends on a terminating zero after the stream's
  // data.
  const std::string xml(reinterpret_cast<const char*>(stream.Memory()),
                        static_cast<size_t>(stream.Size()));
  EXPECT_NE(xml.find("name='name' rs:number='2' rs:nullable='true' rs:writeunknown='true' "
                     "rs:basecolumn='name' rs:basetable='t'>"),
            std::string::npos)
      << xml;
  // The column of the joined table names its own base table u but lacks the nullable and
  // writeunknown attributes that name has above. The number is the column's position counted from
  // one, here the third.
  EXPECT_NE(xml.find("name='note' rs:number='3' rs:basecolumn='note' rs:basetable='u'>"),
            std::string::npos)
      << xml;
}

// After an insert the identity field takes the value the server generated,
// although the field is read-only.
TEST_F(DataSetServiceTest, InsertReadsTheIdentityValueBack) {
  auto ds = Construct<TIdentityDataSet>(nullptr);
  ds->SetConnection(connection.get());
  ds->SQL().SetText("select id, name from t order by id");
  ds->Open();
  // Set before the insert to show that the value read back gets past the flag, and that the flag
  // is still there afterwards.
  ds->FieldByName("id")->SetReadOnly(true);
  ds->Append();
  // The id is left unset, so the engine generates it: 3, after the existing rows 1 and 2.
  ds->FieldByName("name")->SetAsString("three");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 3);
  EXPECT_TRUE(ds->FieldByName("id")->ReadOnly());
  // The same number is checked in the field, in the dataset's last insert id and in the database
  // file.
  EXPECT_EQ(ds->LastInsertId(), 3);
  EXPECT_EQ(Sqlite("select id from t where name = 'three'"), "3\n");
}

// The provider interface: the dataset's own statement with the values of
// the delta record ("OLD_" for the value before the change).
TEST_F(DataSetServiceTest, ProviderUpdateRecordRunsTheStatementWithTheDelta) {
  auto ds = test::NewLiteDataSet(connection.get(), "select id, name from t order by id");
  auto delta = test::NewLiteDataSet(connection.get(), "select id, name from t order by id");
  // Local updates keep the delta's edit in memory. It stays unposted while the statement runs, so
  // the old and new values are both available.
  delta->SetLocalUpdate(true);
  delta->Open();
  delta->Next();
  delta->Edit();
  // The key itself changes, so the statement needs both values: :OLD_ID finds row 2 and :id writes
  // 20.
  delta->FieldByName("id")->SetAsInteger(20);
  delta->FieldByName("name")->SetAsString("twenty");
  ds->Open();
  // With no update statement set, the call reports false, and the caller can tell that this
  // dataset did not handle the record.
  EXPECT_FALSE(ds->PSUpdateRecord(TUpdateKind::ukModify, delta.get()));
  ds->SQLUpdate().SetText("update t set id = :id, name = :name where id = :OLD_ID");
  EXPECT_TRUE(ds->PSUpdateRecord(TUpdateKind::ukModify, delta.get()));
  // Drops the delta's own edit, so the changed row seen in the file comes from the statement
  // alone.
  delta->Cancel();
  EXPECT_EQ(Sqlite("select id, name from t order by id"), "1|one\n20|twenty\n");
}

}  // namespace
}  // namespace vex
