// TCollection: an ordered set of items of one item class (a descriptor), which
// the collection owns; TCollectionItem: one item, knowing its collection, its
// unique ID within it and its index. Not thread-safe.
//
// Items are created by the collection (Add, Insert: an instance of the item
// class made through its descriptor, constructed with the collection, then
// put in). Destroying an item takes it out of its collection. Every change
// calls Update (item = the changed item, or null for "all") unless
// BeginUpdate is in force; the last EndUpdate calls Update(null) once.
#pragma once

#include <string>
#include <vector>

#include "Persistent.h"

namespace vex {

class TCollection;

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
 public:
  using TMetaclassType = TMetaclassOf<TCollectionItem, TCollection*>;
  VEX_CLASS(TCollectionItem, TPersistent)

 public:
  // The collection is remembered; TCollection::Add puts the item in.
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  // Moves the item into another collection (null: takes it out, and the
  // caller becomes its owner). Raises EListError "Invalid property value"
  // when the item's class is not of the collection's item class.
  void SetCollection(TCollection* value);
  // Unique within the collection, never reused; -1 outside one.
  int ID() const { return FID; }
  // -1 when not in a collection.
  int Index() const;
  virtual void SetIndex(int value);
  virtual std::string DisplayName() const { return ClassName(); }
  virtual void SetDisplayName(const std::string& value);
  TPersistent* GetOwner() const override;

 protected:
  // Tells the collection (unless it is updating): allItems -> Update(null), else Update(this).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection;
  int FID = -1;
};

using TCollectionItemClass = const TCollectionItem::TMetaclassType*;

class TCollection : public TPersistent {
  VEX_CLASS(TCollection, TPersistent)

 public:
  explicit TCollection(TCollectionItemClass itemClass);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  TCollectionItemClass ItemClass() const { return FItemClass; }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Index errors raise EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int index) const;
  // Assigns value to the item at index.
  void SetItems(int index, const TCollectionItem* value);

  // A new item of the item class, appended.
  TCollectionItem* Add();
  template <class T>
  T* Add() {
    return dynamic_cast<T*>(Add());
  }
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Another collection: cleared, then one new item per source item, assigned from it.
  void Assign(const TPersistent* source) override;

  // The collection's owner (null here; owned collections answer it).
  TPersistent* GetOwner() const override { return nullptr; }
  TPersistent* Owner() const { return GetOwner(); }

 protected:
  friend class TCollectionItem;
  // Calls Update(null) unless updating.
  void Changed();
  virtual void Update(TCollectionItem* item);
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);

 private:
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  TCollectionItemClass FItemClass;
  // Owned; raw pointers because an item deleted directly takes itself out of
  // this list in its destructor.
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
};

// A collection that names its owner (for stream paths and owner lookups).
class TOwnedCollection : public TCollection {
  VEX_CLASS(TOwnedCollection, TCollection)

 public:
  TOwnedCollection(TPersistent* owner, TCollectionItemClass itemClass)
      : TCollection(itemClass), FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace vex
