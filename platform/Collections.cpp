/*
 * Keeps the list of owned items and each item's back pointer in step. Items enter through
 * InsertItem and leave through RemoveItem, which the item's destructor also calls, so a plain
 * delete is enough to unlist one. Changes end in Update, which is held back while FUpdateCount is
 * above zero.
 */
#include "Collections.h"

#include <algorithm>
#include <memory>

#include "Exceptions.h"
#include "Format.h"

namespace vex {

// ---- TCollectionItem ----

TCollectionItem::TCollectionItem(TCollection* collection) : FCollection(collection) {}

TCollectionItem::~TCollectionItem() {
  // The descendant part is already destroyed here, so a Notify override that gets cnExtracting
  // from a delete may use only the TCollectionItem part.
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* value) {
  // An item constructed with a collection but not yet listed has Index() -1, so it goes on and is
  // put in.
  if (value == FCollection && (!value || Index() >= 0)) return;
  if (value && !ClassType()->InheritsFrom(value->ItemClass()))
    throw EListError("Invalid property value");
  if (FCollection) FCollection->RemoveItem(this);
  if (value) value->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  auto& items = FCollection->FItems;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int value) {
  int current = Index();
  if (current < 0 || current == value) return;
  auto& items = FCollection->FItems;
  if (value < 0 || value >= static_cast<int>(items.size()))
    throw EListError(Format("List index out of bounds (%d)", value));
  items.erase(items.begin() + current);
  // The erase comes first, so value is the final position: moving A to 2 in A B C D gives B C D,
  // then B C A D.
  items.insert(items.begin() + value, this);
  Changed(true);
}

void TCollectionItem::SetDisplayName(const std::string&) { Changed(false); }

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

void TCollectionItem::Changed(bool allItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

// ---- TCollection ----

TCollection::TCollection(TCollectionItemClass itemClass) : FItemClass(itemClass) {}

TCollection::~TCollection() {
  // No Update calls while the collection goes away.
  FUpdateCount = 1;
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError(Format("List index out of bounds (%d)", index));
  return FItems[static_cast<size_t>(index)];
}

void TCollection::SetItems(int index, const TCollectionItem* value) { Items(index)->Assign(value); }

TCollectionItem* TCollection::Add() {
  // The unique_ptr holds the item until InsertItem returns; if Notify or Update throws, the item
  // is deleted and its destructor unlists it.
  std::unique_ptr<TCollectionItem> item = FItemClass->Create(this);
  item->FCollection = nullptr;
  InsertItem(item.get());
  return item.release();
}

TCollectionItem* TCollection::Insert(int index) {
  TCollectionItem* item = Add();
  // The item is already counted, so with three items before the call, index 3 is valid.
  item->SetIndex(index);
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // Sent while the item is still whole; the delete then sends cnExtracting. Deleting an item
  // directly sends only the latter.
  Notify(item, cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) delete FItems.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == id) return item;
  return nullptr;
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // Calls nest: going from 2 to 1 stays quiet, from 1 to 0 updates.
  --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::InsertItem(TCollectionItem* item) {
  FItems.push_back(item);
  item->FCollection = this;
  item->FID = FNextID++;
  Notify(item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it == FItems.end()) {
    item->FCollection = nullptr;  // made for this collection but never put in
    return;
  }
  Notify(item, cnExtracting);
  // Searched again because Notify may have changed FItems and invalidated the iterator.
  FItems.erase(std::find(FItems.begin(), FItems.end(), item));
  item->FCollection = nullptr;
  item->FID = -1;
  Changed();
}

void TCollection::Assign(const TPersistent* source) {
  if (const auto* collection = dynamic_cast<const TCollection*>(source)) {
    // Without this, Clear would delete the very items to be copied.
    if (collection == this) return;
    BeginUpdate();
    try {
      Clear();
      for (TCollectionItem* item : collection->FItems) Add()->Assign(item);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

}  // namespace vex
