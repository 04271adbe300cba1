// Key searches of the SQL dataset over the engine provider: FindKey,
// FindNearest, GotoCurrent, LocateByFieldDescs, the filter switch that keeps
// the current record, and the statements of resolver components that return
// rows.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// Fixture whose rows make wrong matches visible: ids 4 and 6 are missing, grp values repeat, and
// row 2 has a null name. Members are destroyed in reverse order, so the dataset goes before its
// connection, and both go before the directory that holds the database file.
class DataSetKeys : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, grp integer, name text);"
        "insert into t values (1, 10, 'one'), (2, 10, NULL), (3, 20, 'three'), (5, 20, 'five'),"
        " (7, 30, 'seven');");
    connection = test::NewLiteConnection(dir.File("test.db"));
    ds = test::NewLiteDataSet(connection.get(), "select id, grp, name from t order by id");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  int Id() { return ds->FieldByName("id")->AsInteger(); }
  // Turns a throw into its message. A call that returns normally gives "(no error)", so a
  // comparison with an expected message fails with readable text.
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
  std::unique_ptr<test::TLiteTestDataSet> ds;
};

TEST_F(DataSetKeys, FindKeyAndFindNearest) {
  ds->SetKeyFieldsProp("id");
  ds->Open();
  struct Case {
    const char* name;
    bool nearest;
    int key;
    bool found;
    int id;  // the record the dataset stands on afterwards
  } cases[] = {
      {"exact", false, 3, true, 3},       {"absent stays", false, 4, false, 3},
      {"nearest above", true, 4, true, 5}, {"nearest exact", true, 7, true, 7},
      {"nearest below all", true, 0, true, 1},
  };
  // The cases share one open dataset, so their order matters: "absent stays" expects id 3 only
  // because "exact" left the cursor there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Variant> key{Variant(c.key)};
    EXPECT_EQ(c.nearest ? ds->FindNearest(key) : ds->FindKey(key), c.found);
    EXPECT_EQ(Id(), c.id);
  }
}

TEST_F(DataSetKeys, MissingKeyValuesAreEmptyAndObjectsAreRefused) {
  ds->SetKeyFieldsProp("grp;name");
  ds->Open();
  // One of two key values: the name must be null.
  EXPECT_TRUE(ds->FindKey({Variant(10)}));
  // Row 1 also has grp 10 but is named 'one', so landing on id 2 shows that the missing name was
  // compared as null rather than skipped.
  EXPECT_EQ(Id(), 2);
  EXPECT_TRUE(ds->FindKey({Variant(20), Variant("five")}));
  EXPECT_EQ(Id(), 5);
  int object = 0;
  EXPECT_EQ(ErrorOf([&] { ds->FindKey({Variant(20), Variant::FromObject(&object)}); }),
            "Invalid value for field '1'");
  // A nil object searches for Empty.
  EXPECT_FALSE(ds->FindKey({Variant::FromObject(nullptr), Variant("one")}));

  // Without key fields and without other fields to stand in for them.
  auto blobs = test::NewLiteDataSet(connection.get(), "select x'00' as b");
  blobs->Open();
  EXPECT_EQ(ErrorOf([&] { blobs->FindKey({Variant(1)}); }),
            "Key fields required to call FindKey or FindNearest");
}

TEST_F(DataSetKeys, GotoCurrentAndLocateByFieldDescs) {
  ds->SetKeyFieldsProp("id");
  ds->Open();
  auto other = test::NewLiteDataSet(connection.get(), "select id, name from t order by id desc");
  other->SetKeyFieldsProp("id");
  other->Open();
  // Descending order starts 7, 5, so one step reaches id 5.
  other->Next();
  ASSERT_EQ(other->FieldByName("id")->AsInteger(), 5);
  ds->GotoCurrent(other.get());
  EXPECT_EQ(Id(), 5);
  // A record the other dataset has alone: the first record.
  connection->ExecSQL("insert into t values (9, 40, 'nine')");
  other->Refresh();
  other->First();
  // Only the other dataset was refreshed, and its descending order puts id 9 first. The rows of ds
  // still end at 7, so the search fails and the cursor moves from 5 to the first record.
  ds->GotoCurrent(other.get());
  EXPECT_EQ(Id(), 1);

  std::vector<TFieldDesc*> descs{ds->IRecordSet()->FieldByName("name")};
  EXPECT_TRUE(ds->LocateByFieldDescs(descs, Variant("THR"), lxCaseInsensitive | lxPartialKey));
  EXPECT_EQ(Id(), 3);
  // Without the options the whole value must match in its exact case, so "THR" no longer finds
  // 'three' and the cursor stays put.
  EXPECT_FALSE(ds->LocateByFieldDescs(descs, Variant("THR")));
  EXPECT_EQ(Id(), 3);
}

TEST_F(DataSetKeys, FilterSwitchKeepsTheCurrentRecord) {
  ds->SetKeyFieldsProp("id");
  ds->Open();
  ds->FindKey({Variant(5)});
  // Rows 3, 5 and 7 pass. Id 5 comes first neither with nor without the filter, so a cursor reset
  // to the start would show as 3 or 1.
  ds->SetFilter("grp >= 20");
  ds->SetFilteredProp(true);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->SetFilteredProp(false);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds->RecordCount(), 5);
}

TEST_F(DataSetKeys, ResolverStatementWithRowsRunsInANewDataSet) {
  const std::string sql = "select name from t where grp = ? and id > ? order by id";
  TParams params;
  // The statement has only ? markers, so the values bind by creation order: 20 to grp, then 3 to
  // id. Id 3 itself is excluded, leaving 'five'.
  params.CreateParam(ftInteger, "a", ptInput)->SetAsInteger(20);
  params.CreateParam(ftInteger, "b", ptInput)->SetAsInteger(3);
  std::unique_ptr<TDataSet> result;
  ds->PSExecuteStatement(sql, &params, &result);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->Active());
  std::string rows;
  for (; !result->Eof(); result->Next()) rows += result->FieldByName("name")->AsString() + "\n";
  EXPECT_EQ(rows, Sqlite("select name from t where grp = 20 and id > 3 order by id"));
  // The result dataset must be gone before the count is read, since an open one would still hold
  // the connection.
  result.reset();
  EXPECT_EQ(connection->ConnectCount(), 0);
}

}  // namespace
}  // namespace vex
