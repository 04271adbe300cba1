// The reference holder: which calls add and give back references, and that
// an error between the two cannot lose one.
#include "SharedRef.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "MemData.h"

namespace vex {
namespace {

// A shared object that reports its destruction.
class TCounted : public TSharedObject {
 public:
  explicit TCounted(bool& destroyed) : FDestroyed(destroyed) { FDestroyed = false; }
  ~TCounted() override { FDestroyed = true; }

 private:
  bool& FDestroyed;
};

class TCountedChild : public TCounted {
 public:
  using TCounted::TCounted;
};

TEST(SharedRef, AdoptTakesOverAndShareAddsAReference) {
  bool destroyed = false;
  {
    TSharedRef<TCounted> first = MakeSharedRef<TCounted>(destroyed);
    EXPECT_EQ(first->RefCount(), 1);  // the object's own first reference, adopted
    {
      TSharedRef<TCounted> shared = TSharedRef<TCounted>::Share(first.Get());
      EXPECT_EQ(first->RefCount(), 2);
      EXPECT_EQ(shared.Get(), first.Get());
    }
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);

  // Adopting a reference the caller holds adds none.
  auto* raw = new TCounted(destroyed);
  raw->AddRef();
  {
    TSharedRef<TCounted> adopted = TSharedRef<TCounted>::Adopt(raw);
    EXPECT_EQ(raw->RefCount(), 2);
  }
  EXPECT_EQ(raw->RefCount(), 1);
  raw->Release();
  EXPECT_TRUE(destroyed);
}

TEST(SharedRef, CopyAddsMoveTransfersAssignmentReleasesTheOld) {
  bool destroyedA = false;
  bool destroyedB = false;
  TSharedRef<TCounted> a = MakeSharedRef<TCounted>(destroyedA);
  TSharedRef<TCounted> b = MakeSharedRef<TCounted>(destroyedB);
  TCounted* objectA = a.Get();

  TSharedRef<TCounted> copy = a;
  EXPECT_EQ(objectA->RefCount(), 2);
  TSharedRef<TCounted> moved = std::move(copy);
  EXPECT_EQ(copy, nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(objectA->RefCount(), 2);

  moved = b;  // gives back its reference to A, takes one to B
  EXPECT_EQ(objectA->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 2);

  // Assigning the object a holder already has, even through itself, keeps it.
  const TSharedRef<TCounted>& self = moved;
  moved = self;
  EXPECT_EQ(b->RefCount(), 2);

  b.Reset();
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(destroyedB);
  moved = std::move(a);  // B's last reference goes
  EXPECT_TRUE(destroyedB);
  EXPECT_EQ(moved.Get(), objectA);
  EXPECT_EQ(objectA->RefCount(), 1);
  moved.Reset();
  EXPECT_TRUE(destroyedA);
  moved.Reset();  // an empty holder has nothing to give back
}

TEST(SharedRef, DetachHandsTheReferenceToTheCaller) {
  bool destroyed = false;
  TSharedRef<TCounted> ref = MakeSharedRef<TCounted>(destroyed);
  TCounted* raw = ref.Detach();
  EXPECT_FALSE(ref);
  EXPECT_EQ(raw->RefCount(), 1);
  EXPECT_FALSE(destroyed);
  raw->Release();
  EXPECT_TRUE(destroyed);
}

TEST(SharedRef, HoldsADerivedObjectAsItsBase) {
  bool destroyed = false;
  TSharedRef<TCountedChild> child = MakeSharedRef<TCountedChild>(destroyed);
  TSharedRef<TSharedObject> base = child;
  EXPECT_EQ(child->RefCount(), 2);
  TSharedRef<TSharedObject> moved = std::move(child);
  EXPECT_EQ(moved->RefCount(), 2);
  base.Reset();
  moved.Reset();
  EXPECT_TRUE(destroyed);
}

// The reason for the holder: references held in a container or across a
// call that throws are given back on the way out.
TEST(SharedRef, AnErrorGivesEveryReferenceBack) {
  bool destroyed = false;
  TSharedRef<TCounted> object = MakeSharedRef<TCounted>(destroyed);
  try {
    std::vector<TSharedRef<TCounted>> held;
    for (int i = 0; i < 3; ++i) held.push_back(object);
    EXPECT_EQ(object->RefCount(), 4);
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_FALSE(destroyed);
}

}  // namespace
}  // namespace vex
