/*
 * Exercises class descriptors, the objects that stand for a class at run time. A small shape
 * hierarchy gives two of its classes descriptor types of their own, and the tests then compare
 * descriptors by address, create objects through them and look them up by name. The registry is
 * shared by the whole program, so the test that registers a class also removes it.
 */
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "Metaclass.h"

namespace vex {
namespace {

// A small hierarchy with a class-level virtual: TShape answers "Corners" per class.
class TShapeClass : public TMetaclassOf<TObject> {
 public:
  using TMetaclassOf::TMetaclassOf;
  // Answers for a shape class whose descriptor type does not override it: TCircle reports 0.
  virtual int Corners() const { return 0; }
};

class TShape : public TObject {
 public:
  using TMetaclassType = TShapeClass;
  VEX_CLASS(TShape, TObject)
 public:
  virtual double Area() const = 0;
};

class TSquareClass : public TShapeClass {
 public:
  using TShapeClass::TShapeClass;
  int Corners() const override { return 4; }
};

class TSquare : public TShape {
 public:
  using TMetaclassType = TSquareClass;
  VEX_CLASS(TSquare, TShape)
 public:
  double Area() const override { return 1; }
};

class TBigSquare : public TSquare {
  VEX_CLASS(TBigSquare, TSquare)
 public:
  double Area() const override { return 4; }
};

class TCircle : public TShape {
  VEX_CLASS(TCircle, TShape)
 public:
  double Area() const override { return 3.14; }
};

TEST(Metaclass, ExactClassDiffersFromInheritance) {
  TBigSquare big;
  const TObject& o = big;
  EXPECT_TRUE(o.IsExactly(&TBigSquare::StaticClass()));
  EXPECT_FALSE(o.IsExactly(&TSquare::StaticClass()));
  EXPECT_TRUE(o.InheritsFrom(&TSquare::StaticClass()));
  EXPECT_TRUE(o.InheritsFrom(&TShape::StaticClass()));
  EXPECT_TRUE(o.InheritsFrom(&TObject::StaticClass()));
  EXPECT_FALSE(o.InheritsFrom(&TCircle::StaticClass()));
  EXPECT_EQ(o.ClassName(), "TBigSquare");
  EXPECT_TRUE(o.ClassNameIs("TBigSquare"));
  EXPECT_FALSE(o.ClassNameIs("tbigsquare"));
  EXPECT_EQ(TBigSquare::StaticClass().ClassParent(), &TSquare::StaticClass());
  EXPECT_EQ(TObject::StaticClass().ClassParent(), nullptr);
}

TEST(Metaclass, CreateMakesTheExactClassAndClassVirtualsAreInherited) {
  // A pointer to the base descriptor type still leads to TBigSquare: the object made has Area 4,
  // where a TSquare would give 1.
  const TShapeClass* metaclass = &TBigSquare::StaticClass();
  std::unique_ptr<TObject> made = metaclass->Create();
  EXPECT_TRUE(made->IsExactly(&TBigSquare::StaticClass()));
  EXPECT_EQ(dynamic_cast<TShape&>(*made).Area(), 4);
  // TBigSquare names no descriptor type of its own: it answers like TSquare.
  EXPECT_EQ(metaclass->Corners(), 4);
  EXPECT_EQ(TCircle::StaticClass().Corners(), 0);
  EXPECT_EQ(made->ClassTypeAs<TShapeClass>()->Corners(), 4);
  EXPECT_EQ(made->ClassTypeAs<TSquareClass>(), &TBigSquare::StaticClass());
  // Asking for a descriptor type the class does not have gives null: TCircle's descriptor is a
  // TShapeClass but no TSquareClass.
  EXPECT_EQ(TCircle().ClassTypeAs<TSquareClass>(), nullptr);
}

TEST(Metaclass, AbstractClassCannotBeCreated) {
  EXPECT_FALSE(TShape::StaticClass().IsCreatable());
  EXPECT_TRUE(TCircle::StaticClass().IsCreatable());
  EXPECT_THROW(TShape::StaticClass().Create(), EAbstractError);
}

TEST(Metaclass, RegistryFindsClassesByNameIgnoringCase) {
  // Registering a class twice is accepted, and a single UnRegisterClass then removes it.
  RegisterClass(TCircle::StaticClass());
  RegisterClass(TCircle::StaticClass());
  EXPECT_EQ(GetClass("tcircle"), &TCircle::StaticClass());
  EXPECT_EQ(&FindClass("TCircle"), &TCircle::StaticClass());
  UnRegisterClass(TCircle::StaticClass());
  EXPECT_EQ(GetClass("TCircle"), nullptr);
  try {
    // For an unknown name FindClass throws, where GetClass above returns null.
    FindClass("TNoSuchClass");
    FAIL();
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TNoSuchClass not found");
  }
}

}  // namespace
}  // namespace vex
