// TList: a growable list of untyped pointers. The list never owns what the
// pointers point to; a descendant that owns them frees them in Notify
// (lnDeleted) and must call Clear() in its own destructor, because the base
// destructor can no longer reach the descendant's Notify. Not thread-safe.
// Notify runs for non-null pointers only: lnAdded after an item went in,
// lnExtracted after Extract took it out, lnDeleted after Delete, Remove,
// Clear, Put or a shrinking Count took it out.
#pragma once

#include <functional>
#include <vector>

#include "Metaclass.h"

namespace vex {

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

// Negative when Item1 sorts before Item2, 0 when equal, positive after.
using TListSortCompare = std::function<int(void* Item1, void* Item2)>;

class TList : public TObject {
  VEX_CLASS(TList, TObject)

 public:
  TList() = default;
  ~TList() override;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Count() const { return static_cast<int>(FList.size()); }
  // Growing fills with null; shrinking deletes from the end (lnDeleted).
  void SetCount(int value);
  int Capacity() const { return FCapacity; }
  // Raises EListError "List capacity out of bounds (%d)" below Count.
  void SetCapacity(int value);

  // Index errors raise EListError "List index out of bounds (%d)". Read in
  // place: lists of descriptors are indexed per parameter and per execution.
  void* Items(int index) const {
    if (index < 0 || index >= Count()) IndexError(index);
    return FList[static_cast<size_t>(index)];
  }
  void* operator[](int index) const { return Items(index); }
  void SetItems(int index, void* item) { Put(index, item); }
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

  int Add(void* item);
  void Insert(int index, void* item);  // 0 <= index <= Count
  void Delete(int index);
  // Deletes the first occurrence; its former index, or -1.
  int Remove(void* item);
  // Takes the first occurrence out without lnDeleted; the item, or null.
  void* Extract(void* item);
  int IndexOf(void* item) const;
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  // Drops every null item.
  void Pack();
  void Clear();
  // Quicksort (not stable).
  void Sort(const TListSortCompare& compare);
  void Assign(const TList& source);

  // The items themselves, for iteration.
  const std::vector<void*>& List() const { return FList; }

  [[noreturn]] static void Error(const char* message, int data);

 protected:
  virtual void Put(int index, void* item);
  virtual void Notify(void* ptr, TListNotification action);

 private:
  void CheckIndex(int index) const;
  [[noreturn]] static void IndexError(int index);

  std::vector<void*> FList;
  int FCapacity = 0;
};

}  // namespace vex
