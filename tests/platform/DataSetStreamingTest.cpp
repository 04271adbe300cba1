// A dataset written to a form stream and read back: the fields an open
// dataset made for itself are not part of its form; persistent fields and
// other owned components are.
#include <gtest/gtest.h>

#include "DataSet.h"
#include "Fields.h"
#include "Filer.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

std::unique_ptr<TVectorDataSet> NewDataSet() {
  auto ds = std::make_unique<TVectorDataSet>();
  ds->SetName("Data1");
  ds->AddColumn("id", ftInteger);
  ds->AddColumn("name", ftString, 10);
  ds->SetRows({{Variant(1), Variant("one")}});
  return ds;
}

// The open dataset's default fields were written as nameless objects
// ("object : TIntegerField"), which reading refused: "identifier expected".
TEST(DataSetStreaming, OpenDataSetReadsBackWithoutItsDefaultFields) {
  auto ds = NewDataSet();
  ds->Open();
  ASSERT_EQ(ds->ComponentCount(), 2);  // the default fields
  TStringStream form;
  WriteComponent(form, ds.get());
  EXPECT_EQ(form.DataString().find("object :"), std::string::npos) << form.DataString();
  EXPECT_EQ(form.DataString().find("Field"), std::string::npos) << form.DataString();
  form.Seek(0, soBeginning);
  auto copy = NewDataSet();
  copy->SetName(std::string());
  ReadComponent(form, *copy);
  EXPECT_EQ(copy->Name(), "Data1");
  EXPECT_EQ(copy->ComponentCount(), 0);
  copy->Open();
  EXPECT_EQ(copy->FieldByName("name")->AsString(), "one");
  // Closed, the dataset owns no fields and writes none either.
  ds->Close();
  TStringStream closed;
  WriteComponent(closed, ds.get());
  EXPECT_EQ(closed.DataString(), form.DataString());
}

// Fields the user made (persistent) are still written, open or closed.
TEST(DataSetStreaming, PersistentFieldsAreWritten) {
  auto ds = NewDataSet();
  auto* id = new TIntegerField(ds.get());  // owned by the dataset
  id->SetName("Data1id");
  id->SetFieldName("id");
  id->SetDataSet(ds.get());
  TStringStream closed;
  WriteComponent(closed, ds.get());
  EXPECT_NE(closed.DataString().find("object Data1id: TIntegerField"), std::string::npos)
      << closed.DataString();
  ds->SetFieldLifeCycle(lcPersistent);
  ds->Open();
  ASSERT_EQ(ds->FieldCount(), 1);
  TStringStream open;
  WriteComponent(open, ds.get());
  EXPECT_EQ(open.DataString(), closed.DataString());
}

}  // namespace
}  // namespace vex
