/*
 * Implements a list that deletes its objects and a list of values under string keys compared
 * without regard to case. Sort orders the value list and sets FSorted; while that is set, Find
 * searches by halves and Add uses the index Find returns as the insertion point.
 */
#include "CRTypes.h"

#include <algorithm>

#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

[[noreturn]] void RaiseIndexError(int index) {
  throw EListError(Format("List index out of bounds (%d)", index));
}

}  // namespace

// Must happen here: a Notify call from the base destructor would no longer reach this class's
// override.
TCRObjectList::~TCRObjectList() { Clear(); }

void TCRObjectList::Notify(void* ptr, TListNotification action) {
  if (action == lnDeleted) delete static_cast<TObject*>(ptr);
  TList::Notify(ptr, action);
}

template <class TValue>
typename TValueStringList<TValue>::TItem& TValueStringList<TValue>::Item(int index) {
  if (index < 0 || index >= Count()) RaiseIndexError(index);
  return *FItems[static_cast<size_t>(index)];
}

template <class TValue>
const typename TValueStringList<TValue>::TItem& TValueStringList<TValue>::Item(int index) const {
  if (index < 0 || index >= Count()) RaiseIndexError(index);
  return *FItems[static_cast<size_t>(index)];
}

template <class TValue>
bool TValueStringList<TValue>::Find(std::string_view key, int& index) const {
  // After a miss, index stays -1 in an unsorted list but is the insertion point in a sorted one.
  index = -1;
  if (!FSorted) {
    for (int i = 0; i < Count(); ++i)
      if (CompareText(FItems[static_cast<size_t>(i)]->Key, key) == 0) {
        index = i;
        return true;
      }
    return false;
  }
  bool found = false;
  int lo = 0;
  int hi = Count() - 1;
  while (hi >= lo) {
    const int mid = (lo + hi) / 2;
    const int c = CompareText(FItems[static_cast<size_t>(mid)]->Key, key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        // With hi already at mid - 1, this ends the loop and leaves lo on the match.
        lo = mid;
        found = true;
      }
    }
  }
  // For keys a, c, e and a search for d, lo goes from 0 to 2 and stays there, which is where d
  // belongs.
  index = lo;
  return found;
}

template <class TValue>
int TValueStringList<TValue>::Add(const std::string& key, TValue value) {
  if (!FSorted) {
    Insert(Count(), key, std::move(value));
    return Count() - 1;
  }
  int index;
  if (Find(key, index)) throw Exception("String \"" + key + "\" is already in the list");
  Insert(index, key, std::move(value));
  return index;
}

// Does not check the order: in a sorted list, an index that breaks it makes Find miss keys.
template <class TValue>
void TValueStringList<TValue>::Insert(int index, const std::string& key, TValue value) {
  CheckNewItem(key, value);
  if (index < 0 || index > Count()) RaiseIndexError(index);
  FItems.insert(FItems.begin() + index, std::make_unique<TItem>(TItem{key, std::move(value)}));
}

template <class TValue>
void TValueStringList<TValue>::Delete(int index) {
  Item(index);  // index check
  FItems.erase(FItems.begin() + index);
}

template <class TValue>
void TValueStringList<TValue>::Sort() {
  // std::sort is not stable, so items with equal keys may change places.
  std::sort(FItems.begin(), FItems.end(),
            [](const auto& a, const auto& b) { return CompareText(a->Key, b->Key) < 0; });
  FSorted = true;
}

template <class TValue>
int TValueStringList<TValue>::IndexOf(std::string_view key) const {
  int index;
  return Find(key, index) ? index : -1;
}

template <class TValue>
bool TValueStringList<TValue>::TryGetValue(std::string_view key, TValue& value) const {
  int index;
  if (Find(key, index)) {
    value = FItems[static_cast<size_t>(index)]->Value;
    return true;
  }
  value = TValue();
  return false;
}

template <class TValue>
void TValueStringList<TValue>::Assign(const TValueStringList& source) {
  if (&source == this) return;
  Clear();
  // Going through Add lets this list's own FSorted, not the source's, decide placement; a sorted
  // target raises on duplicate keys.
  for (const auto& item : source.FItems) Add(item->Key, item->Value);
}

// The template bodies are in this file, so another value type needs its own line here to link.
template class TValueStringList<int>;
template class TValueStringList<std::string>;

}  // namespace vex
