/*
 * Pins down the contract between TCollection and its items: creation from an item class, ids,
 * order, change reports, copying and moving between collections. The test collection records its
 * Update and Notify calls in a log, and the tests compare that log as a whole, so the order of the
 * calls is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Collections.h"
#include "Exceptions.h"

namespace vex {
namespace {

class TRule : public TCollectionItem {
  VEX_CLASS(TRule, TCollectionItem)
 public:
  explicit TRule(TCollection* collection) : TCollectionItem(collection) {}
  std::string FieldName;
  std::string DisplayName() const override { return FieldName.empty() ? "TRule" : FieldName; }
  // Reports the change of this one item, which reaches the collection as Update(item). Writing
  // FieldName directly reports nothing, which the tests use to fill items quietly.
  void SetFieldName(const std::string& v) {
    FieldName = v;
    Changed(false);
  }
  // Copies the field without going through SetFieldName, so it causes no Update of its own. A
  // source of another class, or null, is left to the base class.
  void Assign(const TPersistent* source) override {
    if (auto* r = dynamic_cast<const TRule*>(source)) {
      FieldName = r->FieldName;
      return;
    }
    TCollectionItem::Assign(source);
  }
};

// Exists to be a different item class, so that a move between collections can be refused.
class TOtherItem : public TCollectionItem {
  VEX_CLASS(TOtherItem, TCollectionItem)
 public:
  using TCollectionItem::TCollectionItem;
};

// Logs Update and Notify calls: "U*" for Update(null), "U<name>" for one item.
class TRules : public TCollection {
  VEX_CLASS(TRules, TCollection)
 public:
  TRules() : TCollection(&TRule::StaticClass()) {}
  std::vector<std::string> Log;

 protected:
  void Update(TCollectionItem* item) override {
    Log.push_back(item ? "U" + item->DisplayName() : "U*");
  }
  void Notify(TCollectionItem* item, TCollectionNotification action) override {
    // Indexed by the notification value, so the order of the names must match the order of
    // TCollectionNotification.
    static const char* kNames[] = {"added", "extracting", "deleting"};
    Log.push_back(std::string(kNames[action]) + " " + std::to_string(item->ID()));
  }
};

using TLog = std::vector<std::string>;

TEST(TCollection, AddMakesItemsOfTheItemClassWithUniqueIds) {
  TRules rules;
  TRule* a = rules.Add<TRule>();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->IsExactly(&TRule::StaticClass()));
  EXPECT_EQ(a->Collection(), &rules);
  EXPECT_EQ(a->GetOwner(), &rules);
  TCollectionItem* b = rules.Add();
  EXPECT_EQ(a->ID(), 0);
  EXPECT_EQ(b->ID(), 1);
  // Removing the first item shifts positions but not ids: b keeps ID 1 and moves to index 0.
  rules.Delete(0);
  TCollectionItem* c = rules.Add();
  EXPECT_EQ(c->ID(), 2);  // never reused
  EXPECT_EQ(b->Index(), 0);
  EXPECT_EQ(c->Index(), 1);
  EXPECT_EQ(rules.FindItemID(2), c);
  EXPECT_EQ(rules.FindItemID(0), nullptr);
  EXPECT_THROW(rules.Items(2), EListError);
  EXPECT_EQ(b->DisplayName(), "TRule");
  EXPECT_EQ(rules.Owner(), nullptr);
  TPersistent owner;
  TOwnedCollection owned(&owner, &TRule::StaticClass());
  EXPECT_EQ(owned.Owner(), &owner);
}

TEST(TCollection, ChangesCallUpdateUnlessUpdating) {
  TRules rules;
  TRule* a = rules.Add<TRule>();
  a->SetFieldName("A");
  EXPECT_EQ(rules.Log, (TLog{"added 0", "U*", "UA"}));

  rules.Log.clear();
  // Updates nest. Notify still comes through at once, while the Updates of the add, the rename and
  // the move are held back until the outer EndUpdate sends a single "U*".
  rules.BeginUpdate();
  rules.BeginUpdate();
  rules.Add<TRule>()->SetFieldName("B");
  a->SetIndex(1);
  rules.EndUpdate();
  EXPECT_EQ(rules.UpdateCount(), 1);
  EXPECT_EQ(rules.Log, (TLog{"added 1"}));
  rules.EndUpdate();
  EXPECT_EQ(rules.Log, (TLog{"added 1", "U*"}));
  EXPECT_EQ(rules.Items(0)->DisplayName(), "B");

  rules.Log.clear();
  a->SetIndex(0);
  // Destroying an item directly logs only "extracting", while Delete logs "deleting" first and
  // then "extracting".
  delete rules.Items(1);  // an item that goes leaves its collection
  EXPECT_EQ(rules.Count(), 1);
  rules.Delete(0);
  EXPECT_EQ(rules.Log, (TLog{"U*", "extracting 1", "U*", "deleting 0", "extracting 0", "U*"}));

  rules.Log.clear();
  rules.Add();
  rules.Add();
  rules.Log.clear();
  // Items go from the last to the first, hence id 3 before id 2.
  rules.Clear();  // one Update for all
  EXPECT_EQ(rules.Log, (TLog{"extracting 3", "extracting 2", "U*"}));
}

TEST(TCollection, AssignCopiesItemsThroughTheirAssign) {
  TRules source, target;
  source.Add<TRule>()->FieldName = "x";
  source.Add<TRule>()->FieldName = "y";
  target.Add<TRule>()->FieldName = "old";
  target.Log.clear();
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.Items(1)->DisplayName(), "y");
  EXPECT_EQ(target.Log.back(), "U*");
  // Removing the old item and adding two new ones must end in one Update, sent last.
  EXPECT_EQ(std::count(target.Log.begin(), target.Log.end(), "U*"), 1);

  TPersistent other;
  try {
    target.Assign(&other);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TPersistent to a TRules");
  }
}

TEST(TCollection, ItemMovesOnlyIntoACollectionOfItsClass) {
  TRules first, second;
  TCollection others(&TOtherItem::StaticClass());
  TRule* item = first.Add<TRule>();
  item->SetCollection(&second);
  EXPECT_EQ(first.Count(), 0);
  EXPECT_EQ(second.Count(), 1);
  EXPECT_EQ(item->Collection(), &second);
  try {
    // The class is checked before the item leaves its collection, so a refused move changes
    // nothing.
    item->SetCollection(&others);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Invalid property value");
  }
  EXPECT_EQ(item->Collection(), &second);
  // A null collection detaches the item, and from then on nobody else frees it.
  item->SetCollection(nullptr);  // now ours to free
  EXPECT_EQ(second.Count(), 0);
  EXPECT_EQ(item->Index(), -1);
  delete item;
}

}  // namespace
}  // namespace vex
