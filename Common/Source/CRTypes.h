// Small containers of the library.
//
// TCRObjectList: a pointer list that owns its objects: deleting an entry
// (Delete, Remove, Clear, a shrinking Count, the list's destruction) frees the
// object; Extract hands it back without freeing it. Items are TObject
// descendants. Not thread-safe.
//
// TIntValueStringList / TStrValueStringList: lists of (key, value) entries
// whose keys compare without regard to ASCII case (CompareText: letters
// folded to upper case, other bytes by value). Unsorted,
// `Add` appends and keys may repeat; after `Sort` the list stays ordered,
// lookups use binary search and `Add` refuses a key that is already there.
// Neither list is thread-safe; the process-wide tables built at start-up are
// read-only afterwards and may be read from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Lists.h"

namespace vex {

class TCRObjectList : public TList {
  VEX_CLASS(TCRObjectList, TList)

 public:
  TCRObjectList() = default;
  ~TCRObjectList() override;

  int Add(TObject* item) { return TList::Add(item); }
  TObject* Items(int index) const { return static_cast<TObject*>(TList::Items(index)); }
  TObject* operator[](int index) const { return Items(index); }

 protected:
  void Notify(void* ptr, TListNotification action) override;
};

template <class TValue>
class TValueStringList {
 public:
  struct TItem {
    std::string Key;
    TValue Value;
  };

  TValueStringList() = default;
  virtual ~TValueStringList() = default;
  TValueStringList(const TValueStringList&) = delete;
  TValueStringList& operator=(const TValueStringList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Sorted() const { return FSorted; }
  const std::string& GetKey(int index) const { return Item(index).Key; }
  const TValue& GetValue(int index) const { return Item(index).Value; }
  void SetValue(int index, TValue value) { Item(index).Value = std::move(value); }

  // Unsorted: appends. Sorted: inserts in key order; a key already present
  // raises "String \"<key>\" is already in the list" and leaves the list as it was.
  int Add(const std::string& key, TValue value);
  // Inserts at index without looking at the order or at duplicates.
  void Insert(int index, const std::string& key, TValue value);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  // Orders the entries by key (not stable) and keeps them ordered from now on.
  void Sort();
  int IndexOf(std::string_view key) const;
  bool TryGetValue(std::string_view key, TValue& value) const;
  // Clears, then adds every entry of source in its order.
  void Assign(const TValueStringList& source);
  // Sorted: binary search; index is the match or the insertion point.
  // Unsorted: the first match; index stays -1 when there is none.
  bool Find(std::string_view key, int& index) const;

 protected:
  // Called at the start of every Insert: descendants may refuse an entry.
  virtual void CheckNewItem(const std::string& key, const TValue& value) {
    (void)key;
    (void)value;
  }

 private:
  TItem& Item(int index);
  const TItem& Item(int index) const;

  std::vector<std::unique_ptr<TItem>> FItems;
  bool FSorted = false;
};

extern template class TValueStringList<int>;
extern template class TValueStringList<std::string>;

class TIntValueStringList : public TValueStringList<int> {};

class TStrValueStringList : public TValueStringList<std::string> {};

}  // namespace vex
