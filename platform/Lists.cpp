/*
 * Keeps untyped pointers in a vector and reports items coming and going through Notify. Add and
 * Assign go through Insert, while Remove, Clear and a shrinking SetCount end in Delete; Put and
 * Extract send their own notices. Exchange, Move, Sort and Pack send none. FCapacity is kept
 * beside the vector's own capacity and must not fall below Count.
 */
#include "Lists.h"

#include "Exceptions.h"
#include "Format.h"

namespace vex {
namespace {

// Sorts the inclusive range l to r around its middle item, recursing into the left part and
// looping on the right. compare must be consistent, because the pivot's value is what stops both
// scans. With 5, 2, 9 the pivot is 2; one swap gives 2, 5, 9 and the loop goes on from index 1.
void QuickSort(std::vector<void*>& list, int l, int r, const TListSortCompare& compare) {
  int i;
  do {
    i = l;
    int j = r;
    void* p = list[static_cast<size_t>((l + r) >> 1)];
    do {
      while (compare(list[static_cast<size_t>(i)], p) < 0) ++i;
      while (compare(list[static_cast<size_t>(j)], p) > 0) --j;
      // Both indexes step even when they meet, otherwise the loop would not end.
      if (i <= j) {
        if (i != j) std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(list, l, j, compare);
    l = i;
  } while (i < r);
}

}  // namespace

TList::~TList() {
  // Descendants that free their items have cleared already (see the header).
  FList.clear();
}

void TList::Error(const char* message, int data) { throw EListError(Format(message, data)); }

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
}

void TList::IndexError(int index) { Error("List index out of bounds (%d)", index); }

void TList::SetCapacity(int value) {
  if (value < Count()) Error("List capacity out of bounds (%d)", value);
  FCapacity = value;
  FList.reserve(static_cast<size_t>(value));
}

void TList::SetCount(int value) {
  if (value < 0) Error("List count out of bounds (%d)", value);
  if (value > FCapacity) SetCapacity(value);
  if (value > Count()) {
    FList.resize(static_cast<size_t>(value), nullptr);
  } else {
    // Going from the end keeps the remaining indexes valid, and Delete notifies for each non-null
    // item.
    for (int i = Count() - 1; i >= value; --i) Delete(i);
  }
}

int TList::Add(void* item) {
  int result = Count();
  Insert(result, item);
  return result;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) Error("List index out of bounds (%d)", index);
  FList.insert(FList.begin() + index, item);
  // Capacity follows the vector only once the items outgrow the recorded figure.
  if (Count() > FCapacity) FCapacity = static_cast<int>(FList.capacity());
  if (item) Notify(item, lnAdded);
}

void TList::Put(int index, void* item) {
  CheckIndex(index);
  void* old = FList[static_cast<size_t>(index)];
  // Without this exit, a descendant that frees on lnDeleted would free the item still stored here.
  if (item == old) return;
  FList[static_cast<size_t>(index)] = item;
  if (old) Notify(old, lnDeleted);
  if (item) Notify(item, lnAdded);
}

void TList::Delete(int index) {
  CheckIndex(index);
  void* item = FList[static_cast<size_t>(index)];
  // The slot is gone before Notify runs, so an override sees the list already without it.
  FList.erase(FList.begin() + index);
  if (item) Notify(item, lnDeleted);
}

int TList::Remove(void* item) {
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* item) {
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  FList.erase(FList.begin() + index);
  if (item) Notify(item, lnExtracted);
  return item;
}

int TList::IndexOf(void* item) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == item) return static_cast<int>(i);
  return -1;
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
}

void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  // Checked before the erase, so a bad index changes nothing. newIndex is the final position:
  // moving A from 0 to 2 in A, B, C gives B, C, A.
  CheckIndex(newIndex);
  void* item = Items(curIndex);
  FList.erase(FList.begin() + curIndex);
  FList.insert(FList.begin() + newIndex, item);
}

void TList::Pack() { std::erase(FList, nullptr); }

void TList::Clear() {
  SetCount(0);
  FList.shrink_to_fit();
  FCapacity = 0;
}

void TList::Sort(const TListSortCompare& compare) {
  if (Count() > 1) QuickSort(FList, 0, Count() - 1, compare);
}

void TList::Assign(const TList& source) {
  // Clearing first would empty the source if it were this list.
  if (&source == this) return;
  Clear();
  SetCapacity(source.Count());
  for (void* item : source.FList) Add(item);
}

void TList::Notify(void*, TListNotification) {}

}  // namespace vex
