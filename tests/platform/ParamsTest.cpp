/*
 * Checks a collection of named, typed parameters: finding them by name, how a value, setter, field
 * or stream decides the data type, and how values are copied between parameters and collections.
 * Most tests fill a local collection and read it back through its accessors. The last one writes a
 * component that publishes such a collection to text and reads that text into a second component.
 * An in-memory dataset supplies the fields, so no database is needed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DataSet.h"
#include "Filer.h"
#include "Params.h"
#include "StringLists.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

// Turns the outcome of an action into text, so that a message can be compared in one line. Only
// Exception and its descendants are caught, anything else passes through, and an action that
// throws nothing gives "no error", which then fails the comparison.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(TParams, CreateFindAndParamByName) {
  TParams params;
  TParam* id = params.CreateParam(ftInteger, "ID", ptInput);
  params.CreateParam(ftString, "Name", ptOutput);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(id->DataType(), ftInteger);
  EXPECT_EQ(id->ParamType(), ptInput);
  EXPECT_EQ(params.FindParam("name"), params[1]);
  // A missing name gives null here, while ParamByName below throws.
  EXPECT_EQ(params.FindParam("none"), nullptr);
  EXPECT_EQ(params.ParamByName("id"), id);
  EXPECT_EQ(ErrorOf([&] { params.ParamByName("none"); }), "Parameter 'none' not found");
}

TEST(TParam, BoundNullAndText) {
  TParams params;
  TParam* p = params.CreateParam(ftUnknown, "P", ptInput);
  EXPECT_FALSE(p->Bound());
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->Text(), "");
  // Reading a parameter that has no value yields an empty text or zero and does not throw.
  EXPECT_EQ(p->AsInteger(), 0);
  p->SetValue(Variant(7));
  EXPECT_TRUE(p->Bound());
  EXPECT_EQ(p->DataType(), ftInteger);  // from the value's kind
  EXPECT_EQ(p->Text(), "7");
  p->SetText("12");  // converted to the parameter's type
  EXPECT_EQ(p->Value().VType(), varInteger);
  EXPECT_EQ(p->AsInteger(), 12);
  // Clear removes the value but keeps the type. The failing SetText below depends on that, since
  // it is ftInteger that makes "x" invalid.
  p->Clear();
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->DataType(), ftInteger);
  // The expected message is produced by the variant's own conversion, so the two stay equal if its
  // wording changes.
  EXPECT_EQ(ErrorOf([&] { p->SetText("x"); }), ErrorOf([] { Variant(u"x").ToInt32(); }));
}

TEST(TParam, TypedSettersChooseTheDataType) {
  struct Case {
    const char* name;
    std::function<void(TParam*)> set;
    TFieldType type;
    const char* text;
  };
  const Case cases[] = {
      {"string", [](TParam* p) { p->SetAsString("abc"); }, ftString, "abc"},
      {"wide", [](TParam* p) { p->SetAsWideString(u"да"); }, ftWideString, "да"},
      {"smallint", [](TParam* p) { p->SetAsSmallInt(-3); }, ftSmallint, "-3"},
      {"word", [](TParam* p) { p->SetAsWord(65535); }, ftWord, "65535"},
      {"largeint", [](TParam* p) { p->SetAsLargeInt(int64_t{1} << 40); }, ftLargeint,
       "1099511627776"},
      {"float", [](TParam* p) { p->SetAsFloat(1.5); }, ftFloat, "1.5"},
      {"currency", [](TParam* p) { p->SetAsCurrency(Currency::FromRaw(25000)); }, ftCurrency,
       "2.5"},
      {"boolean", [](TParam* p) { p->SetAsBoolean(true); }, ftBoolean, "True"},
      {"date", [](TParam* p) { p->SetAsDate(EncodeDate(2024, 2, 29)); }, ftDate, "2024-02-29"},
      {"memo", [](TParam* p) { p->SetAsMemo("text"); }, ftMemo, "text"},
      {"blob",
       [](TParam* p) {
         p->SetAsBlob({1, 2});
       },
       ftBlob, ""},
  };
  TParams params;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each parameter starts as ftUnknown, so the type checked below can only come from the setter.
    TParam* p = params.CreateParam(ftUnknown, c.name, ptInput);
    c.set(p);
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_TRUE(p->Bound());
    EXPECT_FALSE(p->IsNull());
    // The bytes of the blob are compared after the loop, where the parameter is found by its case
    // name.
    if (c.type != ftBlob) {
      EXPECT_EQ(p->Text(), c.text);
    }
  }
  EXPECT_EQ(params.FindParam("blob")->AsBytes(), (TBytes{1, 2}));
}

TEST(TParams, AssignValuesByNameAndAssignCopiesTheDirectionOnlyWhenUnset) {
  TParams target, source;
  target.CreateParam(ftInteger, "A", ptInput);
  target.CreateParam(ftString, "B", ptUnknown);
  source.CreateParam(ftUnknown, "b", ptOutput)->SetAsString("from source");
  source.CreateParam(ftUnknown, "C", ptInput)->SetAsInteger(3);
  // Values go to the parameter of the same name, ignoring case: "b" fills B. A has no partner and
  // stays null, and C, which only the source has, is not added.
  target.AssignValues(source);
  EXPECT_TRUE(target.FindParam("A")->IsNull());
  EXPECT_EQ(target.FindParam("B")->AsString(), "from source");
  // B was created as ptUnknown, so it takes the direction of the source.
  EXPECT_EQ(target.FindParam("B")->ParamType(), ptOutput);
  EXPECT_EQ(target.FindParam("C"), nullptr);
  // Assign on a single parameter also copies the name: A turns into C and holds 3.
  target[0]->Assign(source[1]);
  EXPECT_EQ(target[0]->ParamType(), ptInput);
  EXPECT_EQ(target[0]->AsInteger(), 3);
  EXPECT_EQ(target[0]->Name(), "C");
  TStringList lines;
  lines.SetText("one\ntwo");
  target[1]->Assign(&lines);
  EXPECT_EQ(target[1]->DataType(), ftMemo);
}

TEST(TParam, AssignFieldTakesTypeNameAndValue) {
  TVectorDataSet data;
  data.AddColumn("CODE", ftString, 5);
  data.AddColumn("QTY", ftInteger);
  data.SetRows({{Variant("ab"), Variant::Null()}});
  data.Open();
  // The cast relies on the ftString column having a TStringField. The flag set here is what makes
  // AssignField choose ftFixedChar over ftString.
  static_cast<TStringField*>(data.FieldByName("CODE"))->SetFixedChar(true);
  TParams params;
  TParam* p = params.CreateParam(ftUnknown, "", ptInput);
  p->AssignField(data.FieldByName("CODE"));
  EXPECT_EQ(p->Name(), "CODE");
  EXPECT_EQ(p->DataType(), ftFixedChar);
  EXPECT_EQ(p->AsString(), "ab");
  p->AssignField(data.FieldByName("QTY"));
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_TRUE(p->IsNull());
  // And back into a field.
  data.Edit();
  p->SetAsInteger(9);
  data.FieldByName("QTY")->Assign(p);
  EXPECT_EQ(data.FieldByName("QTY")->AsInteger(), 9);
  data.Cancel();
  data.Close();
}

TEST(TParam, LoadFromStreamTakesBlobTypesOnly) {
  TParams params;
  TParam* p = params.CreateParam(ftUnknown, "B", ptInput);
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  // The stream is not rewound after the write, and the parameter must still receive all three
  // bytes.
  p->LoadFromStream(stream, ftMemo);
  EXPECT_EQ(p->DataType(), ftMemo);
  EXPECT_EQ(p->AsString(), "abc");
  EXPECT_EQ(ErrorOf([&] { p->LoadFromStream(stream, ftInteger); }), "Data type is not supported");
}

TEST(TParams, ChangesReachTheOwnerThroughUpdate) {
  TParams params;
  int updates = 0;
  params.SetOnUpdate([&](TCollectionItem*) { ++updates; });
  TParam* p = params.CreateParam(ftInteger, "A", ptInput);
  // Creating a parameter may report more than one update, so the count is sampled here and only a
  // further rise is required, not an exact number.
  int afterCreate = updates;
  EXPECT_GT(afterCreate, 0);
  p->SetAsInteger(1);
  EXPECT_GT(updates, afterCreate);
}

// A component that publishes its parameters as "ParamData".
class TCommandComponent : public TComponent {
  VEX_CLASS(TCommandComponent, TComponent)
 public:
  explicit TCommandComponent(TComponent* owner) : TComponent(owner) {}
  TParams* Params() const { return &FParams; }
  void GetPropertyList(TPropertyList& list) const override {
    // Adds the properties of the base class first; without this call they would be missing from
    // the list.
    TComponent::GetPropertyList(list);
    list.AddObject<TCommandComponent>("ParamData", &TCommandComponent::Params);
  }

 private:
  // mutable because the const getter hands out a pointer through which the collection is changed.
  mutable TParams FParams{this};
};

TEST(TParams, ACollectionWrittenAndReadBackThroughTheStream) {
  TCommandComponent source(nullptr);
  source.SetName("Command1");
  source.Params()->CreateParam(ftInteger, "ID", ptInput)->SetAsInteger(42);
  source.Params()->CreateParam(ftWideString, "NAME", ptInputOutput)->SetAsWideString(u"Имя");
  source.Params()->CreateParam(ftFloat, "RATE", ptInput)->SetAsFloat(-2.5e-7);
  // Has a type and a size but no value; reading it back must leave it unbound.
  TParam* unbound = source.Params()->CreateParam(ftDateTime, "WHEN", ptOutput);
  unbound->SetSize(8);
  TParam* own = source.Params()->CreateParam(ftUnknown, "OWN", ptInput);
  own->SetDataType(static_cast<TFieldType>(99));  // a descendant's type: not written here
  TStringStream out;
  WriteComponent(out, &source);
  std::string text = out.DataString();
  EXPECT_NE(text.find("DataType = ftInteger"), std::string::npos) << text;
  EXPECT_NE(text.find("ParamType = ptInputOutput"), std::string::npos) << text;

  TCommandComponent target(nullptr);
  TStringStream in(text);
  ReadComponent(in, target);
  TParams& params = *target.Params();
  // The checks below index up to 4, so a wrong count has to end the test here.
  ASSERT_EQ(params.Count(), 5);
  EXPECT_EQ(params[0]->Name(), "ID");
  EXPECT_EQ(params[0]->Value().VType(), varInteger);
  EXPECT_EQ(params[0]->AsInteger(), 42);
  EXPECT_EQ(params[1]->ParamType(), ptInputOutput);
  EXPECT_EQ(params[1]->AsWideString(), u"Имя");
  EXPECT_EQ(params[2]->AsFloat(), -2.5e-7);
  EXPECT_EQ(params[3]->DataType(), ftDateTime);
  EXPECT_FALSE(params[3]->Bound());
  EXPECT_EQ(params[3]->Size(), 8);
  // Since its type was not written, the parameter comes back as ftUnknown, yet it still takes its
  // place in the collection.
  EXPECT_EQ(params[4]->DataType(), ftUnknown);
}

}  // namespace
}  // namespace vex
