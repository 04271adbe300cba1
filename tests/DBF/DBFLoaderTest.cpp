// The loader component over the DBF provider's Direct loader
// (TDBFDirectLoader): rows go into table files through the engine and the
// virtual tables, and dbfread reads them back value by value.
#include <gtest/gtest.h>

#include "DALoader.h"
#include "DBFDirectSupport.h"
#include "DBFEngineVex.h"
#include "TestLoader.h"
#include "VectorDataSet.h"

namespace vex::test {
namespace {

class DBFLoaderTest : public DBFDirectTest {
 protected:
  void SetUp() override {
    Open("dfdBaseIII");
    Exec("CREATE TABLE people (NAME char(10), AGE numeric(5.0), NOTE char(8))");
    loader = Construct<TTestLoader>(nullptr);
    loader->SetConnection(Connection.get());
  }
  // The records of people as dbfread gives them, one line each.
  std::vector<std::string> Rows() {
    return RunPython(std::string("import dbfread\n") + "for r in dbfread.DBF('" +
                     Dir.File("people.dbf") +
                     "', encoding='cp1251', ignorecase=True):\n"
                     "    print(repr(r['NAME']), r['AGE'], repr(r['NOTE']))\n");
  }

  std::unique_ptr<TTestLoader> loader;
};

TEST_F(DBFLoaderTest, ColumnsComeFromTheTableFile) {
  loader->SetTableName("people");  // connected: the columns are read at once
  ASSERT_EQ(loader->Columns().Count(), 3);
  EXPECT_EQ(loader->Columns()[0]->Name(), "NAME");
  EXPECT_EQ(loader->Columns()[0]->FieldType(), ftWideString);  // every letter the engine holds
  EXPECT_EQ(loader->Columns()[1]->Name(), "AGE");
  EXPECT_EQ(loader->Columns()[2]->Name(), "NOTE");
  EXPECT_EQ(loader->ILoader()->ClassType(), &TDBFDirectLoader::StaticClass());
}

TEST_F(DBFLoaderTest, GetColumnDataEndsAtEOFAndDiscardsAPartRow) {
  loader->SetTableName("people");
  const char* names[] = {"Ann", "Bob", "Cid"};
  loader->SetOnGetColumnData(
      [&](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
        if (row == 4 && column->Index() == 2) {  // row 4 stops half-way
          isEOF = true;
          return;
        }
        if (column->Index() == 0) value = Variant(row <= 3 ? names[row - 1] : "Dan");
        if (column->Index() == 1) value = Variant(row * 10);
        if (column->Index() == 2) value = Variant("n" + std::to_string(row));
      });
  loader->Load();
  Connection->Disconnect();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"'Ann' 10 'n1'", "'Bob' 20 'n2'", "'Cid' 30 'n3'"}));
}

TEST_F(DBFLoaderTest, UntouchedValueIsBlankOrRepeatsThePreviousOne) {
  loader->SetTableName("people");
  loader->SetOnGetColumnData(
      [](TDALoader*, TDAColumn* column, int row, Variant& value, bool& isEOF) {
        if (row > 1) isEOF = true;
        if (column->Index() == 0) value = Variant("7");
      });
  loader->Load();
  loader->Options().SetUseBlankValues(false);
  loader->Load();
  Connection->Disconnect();
  // Blank: the untouched cells are empty; otherwise each repeats "7".
  EXPECT_EQ(Rows(), (std::vector<std::string>{"'7' None ''", "'7' 7 '7'"}));
}

TEST_F(DBFLoaderTest, DataSetWithAReadOnlyFieldLoadsEveryOtherField) {
  TVectorDataSet source;
  source.AddColumn("NAME", ftString, 10);
  source.AddColumn("AGE", ftInteger);
  source.AddColumn("NOTE", ftString, 8);
  source.SetRows({{Variant("Ann"), Variant(31), Variant("a")},
                  {Variant("Bob"), Variant(42), Variant("b")},
                  {Variant("Cid"), Variant::Null(), Variant("c")}});
  source.Open();
  source.FieldByName("NOTE")->SetReadOnly(true);
  std::vector<int> percents;
  loader->SetTableName("people");
  loader->Columns().Clear();
  loader->SetOnLoaderProgress([&](TDALoader*, int percent) { percents.push_back(percent); });
  loader->LoadFromDataSet(&source);
  ASSERT_EQ(loader->Columns().Count(), 2);
  EXPECT_EQ(loader->Columns()[1]->FieldType(), ftInteger);
  EXPECT_EQ(percents, (std::vector<int>{33, 67, 100}));
  EXPECT_EQ(Connection->ConnectCount(), 1);  // the fixture's own connect
  Connection->Disconnect();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"'Ann' 31 ''", "'Bob' 42 ''", "'Cid' None ''"}));
}

}  // namespace
}  // namespace vex::test
