/*
 * Covers the ownership rules of TComponent: an owner frees its components, passes on insert and
 * remove notifications, keeps names unique and spreads the designing state. TLogged writes what it
 * hears and its own destruction into a log shared by the components of a test, so the tests can
 * compare the exact order of events. The log must outlive the components that write to it. The
 * last part checks that creation through a class descriptor or Construct runs a second step after
 * the constructor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Components.h"
#include "Exceptions.h"

namespace vex {
namespace {

using TLog = std::vector<std::string>;

// Logs its notifications and its destruction; Link is a non-owning reference.
class TLogged : public TComponent {
  VEX_CLASS(TLogged, TComponent)
 public:
  // The name is set after the base constructor has joined the owner, so an insert notification
  // sent from there meets an empty name, and Notification logs none of those.
  TLogged(TComponent* owner, const std::string& name, TLog* log) : TComponent(owner), FLog(log) {
    SetName(name);
  }
  // The form the class descriptor uses, which has only an owner to pass. The log stays null and
  // the component is silent.
  explicit TLogged(TComponent* owner) : TComponent(owner) {}
  ~TLogged() override {
    if (FLog) {
      // Set before any destructor runs only when an owner frees it.
      bool destroying = ComponentState().Contains(csDestroying);
      FLog->push_back("free " + Name() + (destroying ? " (destroying)" : ""));
    }
  }
  TComponent* Link = nullptr;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // Leaves out news about the component itself and about components without a name.
    if (FLog && AComponent != this && !AComponent->Name().empty())
      FLog->push_back(Name() + (Operation == opInsert ? " +" : " -") + AComponent->Name());
    // Link does not own its target, so it has to be cleared here or it would point at a freed
    // component.
    if (Operation == opRemove && AComponent == Link) Link = nullptr;
  }

 private:
  TLog* FLog = nullptr;
};

TEST(TComponent, FreesOwnedComponentsLastCreatedFirst) {
  TLog log;
  {
    // The inner scope ends the owner's life before the log is compared.
    TLogged owner(nullptr, "Owner", nullptr);
    new TLogged(&owner, "A", &log);
    new TLogged(&owner, "B", &log);
    new TLogged(&owner, "C", &log);
    EXPECT_EQ(owner.ComponentCount(), 3);
    EXPECT_EQ(owner.Components(1)->Name(), "B");
    EXPECT_EQ(owner.Components(2)->ComponentIndex(), 2);
  }
  EXPECT_EQ(log, (TLog{"free C (destroying)", "free B (destroying)", "free A (destroying)"}));
}

TEST(TComponent, OwnerTellsItsComponentsOfInsertAndRemove) {
  TLog log;
  TLogged owner(nullptr, "Owner", &log);
  auto* a = new TLogged(&owner, "", &log);
  a->SetName("A");
  auto* b = new TLogged(&owner, "B", &log);
  b->Link = a;
  log.clear();
  // The component's own destructor body runs first and logs "free A" without the destroying mark,
  // since no owner is freeing it. Then the owner's remaining components hear of the removal, and
  // the owner last.
  delete a;  // siblings hear of it through the owner
  EXPECT_EQ(b->Link, nullptr);
  EXPECT_EQ(log, (TLog{"free A", "B -A", "Owner -A"}));
  EXPECT_EQ(owner.ComponentCount(), 1);
  // Lookup by name ignores case.
  EXPECT_EQ(owner.FindComponent("b"), b);
  EXPECT_EQ(owner.FindComponent("A"), nullptr);
}

TEST(TComponent, FreeNotificationWorksFromEitherSide) {
  for (bool freeWatched : {true, false}) {
    SCOPED_TRACE(freeWatched ? "watched goes" : "watcher goes");
    TLog log;
    auto* formA = new TLogged(nullptr, "FormA", nullptr);
    auto* formB = new TLogged(nullptr, "FormB", nullptr);
    auto* watched = new TLogged(formA, "Connection", &log);
    auto* watcher = new TLogged(formB, "Query", &log);
    watcher->Link = watched;
    watched->Link = watcher;
    // The two components have different owners, so without this call neither would hear of the
    // other's end. One call links both sides, which is why the loop can free either one.
    watcher->FreeNotification(watched);
    EXPECT_TRUE(watcher->ComponentState().Contains(csFreeNotification));
    EXPECT_TRUE(watched->ComponentState().Contains(csFreeNotification));
    if (freeWatched) {
      delete formA;
      EXPECT_EQ(watcher->Link, nullptr);
      EXPECT_EQ(log, (TLog{"free Connection (destroying)", "Query -Connection"}));
    } else {
      delete formB;
      EXPECT_EQ(watched->Link, nullptr);
      EXPECT_EQ(log, (TLog{"free Query (destroying)", "Connection -Query"}));
    }
    // Only one form has been freed so far; the other still owns the surviving component, which
    // writes to the log once more as it goes.
    delete (freeWatched ? formB : formA);
  }
}

TEST(TComponent, RemovedFreeNotificationIsNotSent) {
  TLog log;
  auto* a = new TLogged(nullptr, "A", &log);
  TLogged b(nullptr, "B", &log);
  b.Link = a;
  b.FreeNotification(a);
  b.FreeNotification(a);  // once is enough
  // Registering twice does not count up, so a single removal ends the notification.
  b.RemoveFreeNotification(a);
  delete a;
  EXPECT_EQ(log, (TLog{"free A"}));
  EXPECT_EQ(b.Link, a);  // nobody told it: that is what removing means
}

TEST(TComponent, NamesAreIdentifiersUniqueWithinTheOwner) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  a->SetName("Query1");
  auto* b = new TComponent(&owner);
  struct Case {
    const char* name;
    const char* message;
  };
  // The third row differs from Query1 only in case, which is already a clash within one owner.
  const Case cases[] = {
      {"1Query", "'1Query' is not a valid component name"},
      {"Query 2", "'Query 2' is not a valid component name"},
      {"query1", "A component named query1 already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      b->SetName(c.name);
      ADD_FAILURE() << "no error";
    } catch (const EComponentError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A refused name leaves the old one, here empty, in place.
    EXPECT_EQ(b->Name(), "");
  }
  // The uniqueness check must not count the component itself, or a change of case would be
  // refused.
  a->SetName("QUERY1");  // its own name in another case
  b->SetName("_Query2");
  EXPECT_EQ(owner.FindComponent("_query2"), b);
  EXPECT_EQ(owner.FindComponent(""), nullptr);
}

TEST(TComponent, DesigningReachesOwnedComponentsAndNewcomers) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  owner.SetDesigning(true);
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  auto* b = new TComponent(&owner);
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  // The second argument keeps the change from reaching the owned components, so b stays in the
  // designing state.
  owner.SetDesigning(false, false);
  EXPECT_FALSE(owner.ComponentState().Contains(csDesigning));
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  owner.Loading();
  EXPECT_TRUE(owner.ComponentState().Contains(csLoading));
  owner.Loaded();
  EXPECT_FALSE(owner.ComponentState().Contains(csLoading));
}

TEST(TComponent, ComponentsMoveBetweenOwners) {
  TLog log;
  TLogged first(nullptr, "First", &log);
  TLogged second(nullptr, "Second", &log);
  auto* a = new TLogged(&first, "A", nullptr);
  log.clear();
  // Inserting takes the component from its former owner first, so "First -A" comes before "Second
  // +A". The component has no log of its own, and only the two owners write.
  second.InsertComponent(a);
  EXPECT_EQ(a->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(log, (TLog{"First -A", "Second +A"}));
  second.RemoveComponent(a);
  EXPECT_EQ(a->Owner(), nullptr);
  std::unique_ptr<TComponent> owned(a);  // ours now
}

TEST(TComponent, DescriptorCreatesWithAnOwner) {
  TComponent owner(nullptr);
  TComponentClass metaclass = &TLogged::StaticClass();
  // The owner already holds the new component. Without release(), the unique_ptr would free it as
  // well.
  TComponent* made = metaclass->Create(&owner).release();  // the owner frees it
  EXPECT_EQ(made->Owner(), &owner);
  EXPECT_TRUE(made->IsExactly(&TLogged::StaticClass()));
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// A factory that a constructor could not reach in the descendant runs in the
// second step.
class TTwoStepBase : public TComponent {
  VEX_CLASS(TTwoStepBase, TComponent)
 public:
  explicit TTwoStepBase(TComponent* owner) : TComponent(owner) {}
  // During construction a virtual call stops at the class being constructed. This step runs on the
  // finished object, so MakePart reaches the override and Made becomes "child part" in the
  // descendant.
  void AfterConstruction() override {
    TComponent::AfterConstruction();
    Made = MakePart();
  }
  std::string Made;

 protected:
  virtual std::string MakePart() { return "base part"; }
};

class TTwoStepChild : public TTwoStepBase {
  VEX_CLASS(TTwoStepChild, TTwoStepBase)
 public:
  explicit TTwoStepChild(TComponent* owner) : TTwoStepBase(owner) {}

 protected:
  std::string MakePart() override { return "child part"; }
};

TEST(TComponent, CreateAndConstructRunTheSecondStepWithTheDescendantsOverrides) {
  std::unique_ptr<TComponent> created = TTwoStepChild::StaticClass().Create(nullptr);
  EXPECT_EQ(static_cast<TTwoStepChild*>(created.get())->Made, "child part");
  // Construct knows the type at compile time and returns it directly, while Create returns a
  // TComponent that needs the cast above.
  std::unique_ptr<TTwoStepChild> constructed = Construct<TTwoStepChild>(nullptr);
  EXPECT_EQ(constructed->Made, "child part");

  TComponent owner(nullptr);
  TTwoStepBase* owned = Construct<TTwoStepBase>(&owner).release();
  EXPECT_EQ(owned->Owner(), &owner);
  EXPECT_EQ(owned->Made, "base part");
}

}  // namespace
}  // namespace vex
