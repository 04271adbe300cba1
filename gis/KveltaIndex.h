// TKvIndex: the lookups of one loaded database, built once when it is opened
// so that a read walks only the objects that can answer it: objects by number
// (reads of linked objects by code and number) and by code (a query for one
// code, or for the codes a wildcard filter can match). Every list holds object
// positions in file order, so a read finds the same object a walk of the whole
// file would. Immutable once built; reading it from several threads is safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "KveltaRecords.h"

namespace vex::kvelta {

struct TKvObject;

// Elements appended one at a time into blocks of 2^kBlockBits that never
// move, found by their index: a list of millions of small records costs a
// handful of allocations and no copy as it grows. Append-only; not
// thread-safe while filled.
template <class T, unsigned kBlockBits>
class TKvBlockList {
 public:
  void push_back(const T& value) {
    if ((FSize & kMask) == 0) FBlocks.push_back(std::make_unique<T[]>(kBlockSize));
    FBlocks.back()[FSize & kMask] = value;
    ++FSize;
  }
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  const T& operator[](size_t index) const { return FBlocks[index >> kBlockBits][index & kMask]; }
  T& back() { return FBlocks.back()[(FSize - 1) & kMask]; }

 private:
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
  static constexpr size_t kMask = kBlockSize - 1;
  std::vector<std::unique_ptr<T[]>> FBlocks;
  size_t FSize = 0;
};

// The objects of a database in file order (blocks of 16384: they never move
// while the list grows).
using TKvObjects = TKvBlockList<TKvObject, 14>;
// Every code of a database once, referred to by index (a deque: they never move).
using TKvCodes = std::deque<GisCode>;

// What a query selects.
struct TKvSelection {
  int32_t Mode = 0;      // 0 exact code (first word 0: any), 2 zero positions are wildcards
  bool WithSub = false;  // scope 16: every object, SUB ones included; else main objects only
  uint32_t Number = 0;   // scope 16: the wanted number, 0 any
  GisCode Filter{};
};

class TKvIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  TKvIndex() = default;
  // `codes`: the code table the objects' codes refer to.
  TKvIndex(const TKvObjects& objects, const TKvCodes& codes);

  // The position of the first object at or after `from` (in file order) that
  // the selection takes, npos when there is none. `objects` and `codes` are
  // the lists the index was built from.
  size_t Next(const TKvObjects& objects, const TKvCodes& codes, const TKvSelection& selection,
              size_t from) const;

 private:
  // Ascending object positions; a database holds fewer than 2^32 objects
  // (the parser refuses more), so four bytes each.
  using TPosition = uint32_t;
  using TPositions = std::vector<TPosition>;
  struct TCodeLists {
    GisCode Code{};
    TPositions Main;  // objects of the code that are not SUB
    TPositions All;
  };

  // The first of `positions` at or after `from`, npos when none.
  static size_t FirstFrom(const TPositions& positions, size_t from);
  const TPositions& ListOf(const TCodeLists& lists, const TKvSelection& selection) const {
    return selection.WithSub ? lists.All : lists.Main;
  }

  size_t FCount = 0;
  TPositions FMain;                                      // every object that is not SUB
  std::vector<TCodeLists> FCodes;                        // by code, in ascending word order
  std::vector<std::pair<uint32_t, TPosition>> FNumbers;  // (number, position), ascending
};

}  // namespace vex::kvelta
