// Object types: attribute paths through nested object and array types,
// path texts, chains freed whole, references held, and child fields read
// through the object value of their top-level field.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Exceptions.h"
#include "MemData.h"
#include "RecordStorageSupport.h"

namespace vex {
namespace {

// A type built in code: attributes of the given names, types and nested types.
class TTestObjectType : public TObjectType {
 public:
  explicit TTestObjectType(std::string name) { FName = std::move(name); }
  // The new attribute is left to this type's list. A nested type is not taken over: SetObjectType
  // adds a reference of its own, and scalar attributes pass none.
  TAttribute* Add(const std::string& name, Word dataType, TObjectType* nested = nullptr) {
    auto* attribute = new TAttribute;
    attribute->SetName(name);
    attribute->SetDataType(dataType);
    attribute->SetObjectType(nested);
    attribute->SetOwner(this);
    FAttributes.Add(attribute);
    return attribute;
  }
};

// ORDER: ID int32, ADDR object (CITY string), LINES array of ELEMENT objects
// (QTY int32), CODE int32.
struct TOrderTypes {
  TTestObjectType* Order = new TTestObjectType("ORDER");
  TTestObjectType* Address = new TTestObjectType("ADDRESS");
  TTestObjectType* Lines = new TTestObjectType("LINES");
  TTestObjectType* Line = new TTestObjectType("LINE");
  TOrderTypes() {
    Address->Add("City", dtAStr);
    Line->Add("Qty", dtInt32);
    // An array type is modelled as a type with a single attribute for its elements, and an index
    // in a path leads to that attribute.
    Lines->Add("ELEMENT", dtObject, Line);
    Order->Add("Id", dtInt32);
    Order->Add("Addr", dtObject, Address);
    Order->Add("Lines", dtArray, Lines);
    Order->Add("Code", dtInt32);
  }
  ~TOrderTypes() {
    // Each type starts with one reference belonging to its creator, and these calls give them
    // back. The nested types stay valid after Order is released because their own references are
    // still held.
    Order->Release();
    Address->Release();
    Lines->Release();
    Line->Release();
  }
};

TEST(ObjectTypes, PathsResolveThroughNestedTypes) {
  TOrderTypes types;
  struct TCase {
    const char* Path;
    const char* Attribute;  // nullptr: does not resolve
  };
  // Case is ignored but blanks are not trimmed. "lines[2].qty" goes from Lines to ELEMENT to Qty,
  // and "LINES[0]" stops at ELEMENT. An index must be a number with its closing bracket, and a
  // scalar such as Code has nothing below it.
  const TCase cases[] = {
      {"id", "Id"},
      {"addr.city", "City"},
      {" Addr . City", nullptr},
      {"lines[2].qty", "Qty"},
      {"LINES[0]", "ELEMENT"},
      {"code.x", nullptr},
      {"lines[x]", nullptr},
      {"lines[2", nullptr},
      {"nope", nullptr},
      {"addr.nope", nullptr},
      {"id.city", nullptr},
      {"addr", "Addr"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TAttribute* attribute = types.Order->FindAttribute(c.Path);
    if (c.Attribute == nullptr) {
      EXPECT_EQ(attribute, nullptr);
      try {
        // FindAttribute returns null for a bad path, whereas GetAttribute throws and quotes the
        // path as it was given.
        types.Order->GetAttribute(c.Path);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), std::string("Attribute ") + c.Path + " not found");
      }
    } else {
      ASSERT_NE(attribute, nullptr);
      EXPECT_EQ(attribute->Name(), c.Attribute);
    }
  }
}

TEST(ObjectTypes, ChainsNameTheirStepsAndAreFreedWhole) {
  TOrderTypes types;
  std::unique_ptr<TAttributeChain> chain = types.Order->GetAttributeChain("lines[2].qty");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->Attribute()->Name(), "Lines");
  // The index belongs to the element step, not to the array: Lines has -1, meaning none, and
  // ELEMENT has 2.
  EXPECT_EQ(chain->Index(), -1);
  ASSERT_NE(chain->Next(), nullptr);
  EXPECT_EQ(chain->Next()->Attribute()->Name(), "ELEMENT");
  EXPECT_EQ(chain->Next()->Index(), 2);
  EXPECT_EQ(chain->Last()->Attribute()->Name(), "Qty");
  EXPECT_EQ(chain->Last()->First(), chain.get());
  EXPECT_EQ(chain->GetPathText(), "Lines[2].Qty");
  // After an array step the element is written as its index only. A path starting at the element
  // has no array before it, so the name ELEMENT appears instead.
  EXPECT_EQ(chain->Next()->GetPathText(), "ELEMENT.Qty");

  // Destroying the middle step frees all three (the sanitizers watch).
  TAttributeChain* middle = chain->Next();
  // Ownership is given up first. Otherwise the unique_ptr would delete the first step again after
  // the chain is gone.
  chain.release();
  delete middle;
}

TEST(ObjectTypes, AttributesAndObjectsHoldOneReferenceToTheirType) {
  auto* type = new TTestObjectType("T");
  EXPECT_EQ(type->RefCount(), 1);
  {
    TAttribute attribute;
    attribute.SetObjectType(type);
    // Setting the same type twice must not count twice, so the total is the creator's reference
    // plus one.
    attribute.SetObjectType(type);
    EXPECT_EQ(type->RefCount(), 2);
  }
  EXPECT_EQ(type->RefCount(), 1);
  // Overrides only the null check, so the attribute calls below run the base class's own answers.
  struct TNullObject : TDBObject {
    bool GetIsNull() override { return true; }
  };
  auto* obj = new TNullObject;
  obj->SetObjectType(type);
  EXPECT_EQ(type->RefCount(), 2);
  // Starts as a non-null dummy, and blank as false, so the checks prove that the call wrote both.
  void* buf = reinterpret_cast<void*>(1);
  bool blank = false;
  bool native = false;
  obj->GetAttributeValue("ID", buf, blank, native);
  EXPECT_EQ(buf, nullptr);
  EXPECT_TRUE(blank);
  EXPECT_TRUE(obj->GetAttrIsNull("ID"));
  // The last reference to the object goes here, and with it the one the object held on its type.
  obj->Release();
  EXPECT_EQ(type->RefCount(), 1);
  type->Release();
}

// An object value answering from a map of attribute paths to int32 values.
class TMapObject : public TDBObject {
 public:
  bool GetIsNull() override { return Values.empty(); }
  // The buffer returned points straight into the map. Map entries do not move when others are
  // added, so it stays valid until its entry is removed.
  void GetAttributeValue(const std::string& name, void*& attrBuf, bool& isBlank,
                         bool& nativeBuffer) override {
    auto found = Values.find(name);
    isBlank = found == Values.end();
    nativeBuffer = true;
    attrBuf = isBlank ? nullptr : &found->second;
  }
  void SetAttributeValue(const std::string& name, const void* valuePtr) override {
    // Indexing creates a missing entry first, so there are always four bytes to copy into.
    std::memcpy(&Values[name], valuePtr, 4);
  }
  bool GetAttrIsNull(const std::string& name) override { return Values.count(name) == 0; }
  std::map<std::string, int32_t> Values;
};

// A storage whose dtObject fields hold object values.
class TObjectData : public test::TTestData {
 public:
  // Decides which data types count as objects. With these answers the ADDR field reports IsObject,
  // which the test relies on.
  struct TMeta : TDataMetaclass {
    using TDataMetaclass::TDataMetaclass;
    bool IsObjectDataType(Word dataType) const override { return dataType == dtObject; }
    bool IsSharedObjectDataType(Word dataType) const override { return dataType == dtObject; }
  };
  const TMetaclass* ClassType() const override {
    // Built on the first call and shared by all instances, as the returned pointer must outlive
    // each of them.
    static const TDataMetaclass::TImpl<TObjectData, TMeta> meta("TObjectData",
                                                                &TTestData::StaticClass());
    return &meta;
  }
  TObjectData() : TTestData({{"ID", dtInt32}}) {}

 protected:
  void DescribeFields() override {
    // The base class describes ID first, so ADDR follows as field number 2.
    TTestData::DescribeFields();
    TFieldDesc* obj = CreateFieldDesc();
    obj->SetName("ADDR");
    obj->SetDataType(dtObject);
    // The record stores only a pointer to the object value.
    obj->SetSize(kPointerSlotSize);
    obj->SetFieldNo(2);
    Fields().Add(obj);
    TFieldDesc* zip = CreateFieldDesc();
    zip->SetName("ZIP");
    zip->SetDataType(dtInt32);
    zip->SetSize(4);
    // ZIP is given a parent and no field number of its own: its value lives in the object ADDR
    // points to.
    zip->SetParentField(obj);
    Fields().Add(zip);
  }
};

TEST(ObjectTypes, ChildFieldsGoThroughTheObjectValue) {
  TObjectData data;
  data.Open();
  ASSERT_TRUE(data.F("ADDR")->IsObject());
  TFieldDesc* zip = data.F("ZIP");
  ASSERT_TRUE(zip->HasParent());
  test::TRecBuf rec(data, false);
  // Zeroing leaves a null pointer in the ADDR slot, so the child counts as null without any object
  // to ask.
  std::memset(rec.Get(), 0, static_cast<size_t>(data.RecordSize()));
  EXPECT_TRUE(data.GetChildFieldIsNull(rec, zip));

  auto* obj = new TMapObject;
  // The bare pointer is written without adding a reference, so the object has to live until the
  // last read below.
  Marshal::WriteIntPtr(static_cast<char*>(rec.Get()) + data.F("ADDR")->Offset(), obj);
  // Now there is an object, but its map has no "ZIP" entry yet, so the child is still null.
  EXPECT_TRUE(data.GetChildFieldIsNull(rec, zip));
  const int32_t value = 12345;
  // The value passes through the record's pointer to the object's SetAttributeValue, under the
  // child's name.
  data.PutChildField(zip, rec, &value);
  EXPECT_EQ(obj->Values.at("ZIP"), 12345);
  EXPECT_FALSE(data.GetChildFieldIsNull(rec, zip));
  void* buf;
  bool blank;
  bool native;
  data.GetChildFieldBuf(rec, zip, buf, blank, native);
  ASSERT_NE(buf, nullptr);
  EXPECT_FALSE(blank);
  int32_t read;
  std::memcpy(&read, buf, 4);
  EXPECT_EQ(read, 12345);
  obj->Release();
}

}  // namespace
}  // namespace vex
