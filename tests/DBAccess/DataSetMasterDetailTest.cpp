// A detail dataset linked to its master through MasterSource, MasterFields
// and DetailFields, over the engine provider: it follows the master's moves
// by re-querying (or, with LocalMasterDetail, by filtering its rows), and a
// posted record that leaves its master leaves the detail rows. sqlite3's join
// of the two tables is the oracle.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

class DataSetMasterDetail : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table m (id integer primary key, label text);"
        "create table d (id integer primary key, mid integer, v text);"
        "insert into m values (1, 'first'), (2, 'second'), (3, 'third'), (4, NULL);"
        "insert into d values (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c'), (4, NULL, 'n'),"
        " (5, 3, 'e'), (6, 1, 'f');");
    connection = test::NewLiteConnection(dir.File("test.db"));
    master = test::NewLiteDataSet(connection.get(), "select id, label from m order by id");
    source.SetDataSet(master.get());
    detail = test::NewLiteDataSet(connection.get(), "select id, mid, v from d order by id");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  void Link() {
    detail->ChangeMasterSource(&source);
    detail->ChangeMasterFields("id");
    detail->ChangeDetailFields("mid");
  }
  // master id|detail v for every master row, as the detail shows them.
  std::string Join() {
    std::string rows;
    for (master->First(); !master->Eof(); master->Next())
      for (detail->First(); !detail->Eof(); detail->Next())
        rows += master->FieldByName("id")->AsString() + "|" + detail->FieldByName("v")->AsString() +
                "\n";
    return rows;
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<test::TLiteTestDataSet> master;
  TDataSource source{nullptr};
  std::unique_ptr<test::TLiteTestDataSet> detail;
};

TEST_F(DataSetMasterDetail, DetailFollowsTheMasterByQueryOrByLocalFilter) {
  const std::string join =
      Sqlite("select m.id, d.v from m join d on d.mid = m.id order by m.id, d.id");
  for (bool local : {false, true}) {
    SCOPED_TRACE(local);
    detail->Close();
    detail->Options().SetLocalMasterDetail(local);
    Link();
    // Linked by parameter, the final SQL asks for this master's rows only.
    EXPECT_EQ(detail->FinalSQL().find(":id") != std::string::npos, !local);
    EXPECT_EQ(detail->FindParam("id") != nullptr, !local);
    master->Open();
    detail->Open();
    EXPECT_EQ(Join(), join);
    detail->Close();
    master->Close();
    detail->ChangeMasterSource(nullptr);
  }
  EXPECT_EQ(connection->ConnectCount(), 0);
}

TEST_F(DataSetMasterDetail, PostedRecordOfAnotherMasterLeavesTheDetail) {
  Link();
  detail->SetLocalUpdate(true);
  master->Open();
  detail->Open();
  ASSERT_EQ(detail->RecordCount(), 3);
  detail->Edit();
  detail->FieldByName("v")->SetAsString("still mine");
  detail->Post();
  EXPECT_EQ(detail->RecordCount(), 3);
  detail->Edit();
  detail->FieldByName("mid")->SetAsInteger(2);
  detail->Post();
  EXPECT_EQ(detail->RecordCount(), 2);
  EXPECT_EQ(detail->FieldByName("id")->AsInteger(), 2);

  // Cached updates keep the record and report the misuse.
  detail->Close();
  detail->SetCachedUpdates(true);
  detail->Open();
  detail->Edit();
  detail->FieldByName("mid")->SetAsInteger(3);
  try {
    detail->Post();
    ADD_FAILURE() << "posted";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Can not use Master/Detail with CachedUpdates", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(detail->RecordCount(), 3);
}

// The detail's re-query after a master move is a refresh: a lost connection
// repeats it.
TEST_F(DataSetMasterDetail, DetailRefreshRepeatsAfterAFailOver) {
  Link();
  master->Open();
  detail->Open();
  int calls = 0;
  detail->SetBeforeExecute([&](TObject*) {
    if (++calls == 1) throw EFailOver(clRefresh);
  });
  int refreshes = 0;
  detail->SetAfterRefresh([&](TDataSet*) { ++refreshes; });
  master->Next();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(detail->RecordCount(), 1);
  EXPECT_EQ(detail->FieldByName("v")->AsString(), "c");
  EXPECT_EQ(connection->OperationsStackLen(), 0);
  detail->Close();
  master->Close();
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// A master column without a field object still gives its value, from the
// master's record set.
TEST_F(DataSetMasterDetail, MasterColumnWithoutFieldGivesItsValue) {
  auto* label = new TMemoField(master.get());
  label->SetFieldName("label");
  label->SetDataSet(master.get());
  Link();
  master->Open();
  ASSERT_EQ(master->FindField("id"), nullptr);
  detail->Open();
  std::string rows;
  for (master->First(); !master->Eof(); master->Next())
    for (detail->First(); !detail->Eof(); detail->Next())
      rows += master->FieldByName("label")->AsString() + "|" +
              detail->FieldByName("v")->AsString() + "\n";
  EXPECT_EQ(rows, Sqlite("select m.label, d.v from m join d on d.mid = m.id order by m.id, d.id"));
}

// Options that change the link conditions rebuild the final SQL and reopen
// an open detail.
TEST_F(DataSetMasterDetail, LinkOptionsRebuildTheFinalSQL) {
  // A master row without id comes first.
  master->SQL().SetText(
      "select null as id, 'none' as label union all select id, label from m "
      "order by 1");
  Link();
  master->Open();
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 0);
  detail->Options().SetMasterFieldsNullable(true);
  detail->Options().SetQuoteNames(true);
  EXPECT_TRUE(detail->Active());
  const std::string final = detail->FinalSQL();
  EXPECT_NE(final.find("[mid] IS NULL"), std::string::npos) << final;
  // The detail rows without master: sqlite3 agrees.
  EXPECT_EQ(detail->RecordCount(), 1);
  EXPECT_EQ(detail->FieldByName("v")->AsString() + "\n",
            Sqlite("select v from d where mid is null"));
  master->Next();
  EXPECT_EQ(detail->RecordCount(), 3);

  // Parameters name the link fields.
  std::vector<TField*> masterFields, detailFields;
  detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], master->FieldByName("id"));
}

}  // namespace
}  // namespace vex
