// An open SQL dataset over the engine provider written to a form stream and
// read back.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "Filer.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

// Its default fields were written as nameless objects, and reading the
// form back failed with "identifier expected".
TEST(EngineDataSetStream, OpenDataSetReadsBack) {
  test::TTempDir dir;
  test::Sqlite(dir.File("test.db"),
               "create table t (id integer, name text);"
               "insert into t values (1, 'one');");
  auto connection = test::NewLiteConnection(dir.File("test.db"));
  auto ds = test::NewLiteDataSet(connection.get(), "select * from t where id = :id");
  ds->SetName("Query1");
  ds->ParamByName("id")->SetAsInteger(1);
  ds->Open();
  ASSERT_EQ(ds->FieldCount(), 2);
  TStringStream form;
  WriteComponent(form, ds.get());
  form.Seek(0, soBeginning);

  auto copy = test::NewLiteDataSet(connection.get(), ds->SQL().Text());
  ReadComponent(form, *copy);
  EXPECT_EQ(copy->Name(), "Query1");
  EXPECT_EQ(copy->ComponentCount(), 0);
  EXPECT_EQ(copy->ParamByName("id")->AsInteger(), 1);
  copy->Open();
  EXPECT_EQ(copy->FieldByName("name")->AsString(), "one");
  // The original keeps its fields.
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "one");
}

}  // namespace
}  // namespace vex
