// Field definitions built from the storage's descriptors: object and array
// children, unique child names, the array element limit and field numbers;
// and the open-time rules of persistent fields, default expressions and
// index field names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "Filer.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"

namespace vex {
namespace {

using test::TTestField;
using test::TTestMemDataSet;

// A type with the given size (elements of an array type) and attributes.
class TShapeType : public TObjectType {
 public:
  // Attributes receive just a name, a type and this type as owner. Lengths and field numbers are
  // given on the descriptors that the fixture below builds, so a test that expects a size or a
  // number is checking what came from a descriptor.
  TShapeType(int size, const std::vector<std::pair<std::string, Word>>& attributes) {
    FSize = size;
    for (const auto& [name, type] : attributes) {
      auto* attribute = new TAttribute;
      attribute->SetName(name);
      attribute->SetDataType(type);
      attribute->SetOwner(this);
      FAttributes.Add(attribute);
    }
  }
};

// Descriptors described by hand (the dataset stays closed):
//   1 "ADDR.City" int32          a top-level name the child name meets
//   2 ADDR object (City, Zip)    read-only
//   3 City, 4 Zip                children of 2
//   5 ARR array of 250 int32
//   6 .. 255                     the elements, children of 5
class FieldDefsFromDescriptors : public testing::Test {
 protected:
  // The member types below are already built when this body runs, so their pointers can serve as
  // descriptor handles. The empty field list leaves the descriptor list to be filled by hand, and
  // the order of the add calls decides the field numbers.
  FieldDefsFromDescriptors() : ds(std::vector<TTestField>{}) {
    TData& data = *ds.Data();
    auto add = [&](const std::string& name, Word type, TFieldDesc* parent, void* handle) {
      TFieldDesc* desc = data.CreateFieldDesc();
      desc->SetName(name);
      desc->SetDataType(type);
      // A length is given to strings alone: City gets 10, which the test later expects as the size
      // of its definition.
      desc->SetLength(type == dtAStr ? 10 : 0);
      // Taken before the descriptor joins the list, so numbers start at 1 and match list positions
      // plus one: ARR is added when four descriptors exist and gets 5, its elements get 6 to 255.
      desc->SetFieldNo(static_cast<Word>(data.Fields().Count() + 1));
      desc->SetParentField(parent);
      desc->SetHandle(handle);
      data.Fields().Add(desc);
      return desc;
    };
    // Must come before ADDR: the name is then already in use when the child City of ADDR is given
    // its definition.
    add("ADDR.City", dtInt32, nullptr, nullptr);
    TFieldDesc* addr = add("ADDR", dtObject, nullptr, Addr);
    // Set on the parent alone; the test expects both children to show the attribute.
    addr->SetReadOnly(true);
    add("City", dtAStr, addr, nullptr);
    add("Zip", dtInt32, addr, nullptr);
    TFieldDesc* arr = add("ARR", dtArray, nullptr, Arr);
    // The descriptors are named "ARR[0]" to "ARR[249]", while the tests expect child definitions
    // named by the bare index, "0" to "249".
    for (int i = 0; i < 250; ++i) add("ARR[" + std::to_string(i) + "]", dtInt32, arr, nullptr);
  }
  // Descriptors hold the two types as handles, so the list is emptied first and the types are
  // released after it. The dataset member itself is destroyed once this body has ended.
  ~FieldDefsFromDescriptors() override {
    ds.Data()->Fields().Clear();
    Addr->Release();
    Arr->Release();
  }
  // Declared ahead of the dataset because members are initialised in declaration order; the
  // constructor body hands both pointers to descriptors.
  TShapeType* Addr = new TShapeType(0, {{"City", dtAStr}, {"Zip", dtInt32}});
  TShapeType* Arr = new TShapeType(250, {{"ELEMENT", dtInt32}});
  TTestMemDataSet ds;
};

// The 255 descriptors must give three top-level definitions, since those with a parent belong
// under it. Field numbers still follow the flat descriptor list, so a child's number is its own
// descriptor's and not its position under the parent.
TEST_F(FieldDefsFromDescriptors, ObjectAndArrayChildren) {
  ds.InitFieldDefs();
  TFieldDefs& defs = ds.FieldDefs();
  ASSERT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs[0]->Name(), "ADDR.City");
  TFieldDef* addr = defs[1];
  EXPECT_EQ(addr->DataType(), ftADT);
  EXPECT_EQ(addr->FieldNo(), 2);
  ASSERT_EQ(addr->ChildDefs().Count(), 2);
  // "ADDR.City" is taken by the top-level definition: the child becomes City_1.
  EXPECT_EQ(addr->ChildDefs()[0]->Name(), "City_1");
  EXPECT_EQ(addr->ChildDefs()[0]->DataType(), ftString);
  EXPECT_EQ(addr->ChildDefs()[0]->Size(), 10);
  EXPECT_EQ(addr->ChildDefs()[0]->FieldNo(), 3);
  EXPECT_EQ(addr->ChildDefs()[1]->Name(), "Zip");
  EXPECT_EQ(addr->ChildDefs()[1]->FieldNo(), 4);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(addr->ChildDefs()[i]->Attributes() & faReadonly);
  TFieldDef* arr = defs[2];
  EXPECT_EQ(arr->DataType(), ftArray);
  // Without sparse arrays the 250 elements are cut to the first 100, so the last child is index 99
  // with field number 6 + 99 = 105.
  ASSERT_EQ(arr->ChildDefs().Count(), 100);
  EXPECT_EQ(arr->ChildDefs()[0]->Name(), "0");
  EXPECT_EQ(arr->ChildDefs()[0]->FieldNo(), 6);
  EXPECT_EQ(arr->ChildDefs()[99]->Name(), "99");
  EXPECT_EQ(arr->ChildDefs()[99]->FieldNo(), 105);
}

// With sparse arrays on, the limit of 100 does not apply: the last child is index 249 and has
// field number 6 + 249 = 255.
TEST_F(FieldDefsFromDescriptors, SparseArraysKeepEveryElement) {
  ds.SetSparseArrays(true);
  ds.InitFieldDefs();
  TFieldDef* arr = ds.FieldDefs()[2];
  ASSERT_EQ(arr->ChildDefs().Count(), 250);
  EXPECT_EQ(arr->ChildDefs()[249]->Name(), "249");
  EXPECT_EQ(arr->ChildDefs()[249]->FieldNo(), 255);
}

TEST_F(FieldDefsFromDescriptors, UnsupportedDataType) {
  TFieldDesc* desc = ds.Data()->CreateFieldDesc();
  desc->SetName("X");
  desc->SetDataType(dtUnknown);
  // Follows the fixture's numbering, so this descriptor becomes number 256, behind the valid ones.
  desc->SetFieldNo(static_cast<Word>(ds.Data()->Fields().Count() + 1));
  ds.Data()->Fields().Add(desc);
  try {
    ds.InitFieldDefs();
    // Reached when no error was raised. The try block is used instead of a throw macro because the
    // message text is checked too.
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Data type is not supported");
  }
}

// The field belongs to the separate owner, which is declared before the dataset and therefore
// destroyed after it.
TEST(MemDataSetOpen, PersistentStringTakesTheDefinitionSize) {
  TComponent owner(nullptr);
  TTestMemDataSet ds({{"NAME", dtAStr, 20}});
  auto* name = new TStringField(&owner);
  name->SetFieldName("NAME");
  name->SetSize(5);
  name->SetDataSet(&ds);
  // Before opening, the field keeps the size it was given; binding it to its definition at open
  // replaces 5 with 20.
  EXPECT_EQ(name->Size(), 5);
  ds.Open();
  EXPECT_EQ(name->Size(), 20);
}

// Covers outer quotes removed, a doubled inner quote reduced to one, unquoted text passed through,
// and quotes kept when the as-is switch is on.
TEST(MemDataSetOpen, DefaultExpressionsAreDequoted) {
  struct Case {
    const char* expression;
    bool asIs;
    const char* value;
  };
  for (const Case& c : {Case{"'abc'", false, "abc"}, Case{"'it''s'", false, "it's"},
                        Case{"plain", false, "plain"}, Case{"'abc'", true, "'abc'"}}) {
    SCOPED_TRACE(c.expression);
    TTestMemDataSet ds({{"NAME", dtAStr, 20}});
    ds.Open();
    ds.FieldByName("NAME")->SetDefaultExpression(c.expression);
    ds.FieldByName("NAME")->SetReadOnly(true);  // default values are written all the same
    // This switch is global, not part of the dataset. It is on just around Append, where the
    // default is written to the new record, and is switched back before the checks so that later
    // cases and tests see false.
    DefaultExpressionsAsIs = c.asIs;
    ds.Append();
    DefaultExpressionsAsIs = false;
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), c.value);
    ds.Cancel();
  }
}

TEST(MemDataSetOpen, IndexFieldNamesSortAndKeepTheirValue) {
  TTestMemDataSet ds({{"ID", dtInt32}});
  ds.Open();
  for (int id : {3, 1, 2}) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(id);
    ds.Post();
  }
  // The index is set after the records exist, so rows entered as 3, 1, 2 have to be put in order
  // by this call and not on insertion.
  ds.SetIndexFieldNames("ID");
  EXPECT_EQ(ds.IndexFieldNames(), "ID");
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  ds.SetIndexFieldNames("ID");  // unchanged: nothing happens
  EXPECT_EQ(ds.IndexFieldNames(), "ID");
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// Gives the text form of a component, used both to search for a property and as input for reading
// it back.
std::string StreamText(TComponent& root) {
  TStringStream s;
  WriteComponent(s, &root);
  return s.DataString();
}

TEST(MemDataSetStream, ConstraintItemsWrittenAndReadBack) {
  test::TTestMemDataSet empty({{"ID", dtInt32}});
  empty.SetName("Plain");
  // A dataset without constraint items must leave the property out of its text altogether.
  EXPECT_EQ(StreamText(empty).find("Constraints"), std::string::npos);

  test::TTestMemDataSet ds({{"ID", dtInt32}});
  ds.SetName("Checked");
  TCheckConstraint* item = ds.Constraints().Add();
  item->SetCustomConstraint("ID > 0");
  item->SetErrorMessage("ID must be positive");
  item->SetFromDictionary(false);
  const std::string text = StreamText(ds);
  EXPECT_NE(text.find("Constraints = <"), std::string::npos) << text;

  // Starts with no constraints, so the single item counted below can have come from the stream
  // alone.
  test::TTestMemDataSet back({{"ID", dtInt32}});
  TStringStream in(text);
  ReadComponent(in, back);
  ASSERT_EQ(back.Constraints().Count(), 1);
  EXPECT_EQ(back.Constraints().Items(0)->CustomConstraint(), "ID > 0");
  EXPECT_EQ(back.Constraints().Items(0)->ErrorMessage(), "ID must be positive");
  EXPECT_FALSE(back.Constraints().Items(0)->FromDictionary());
}

}  // namespace
}  // namespace vex
