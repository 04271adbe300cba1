// Integrity walks of the in-memory record list and its blocks (debug builds),
// in the manner of a database's integrity check: every link is followed both
// ways, every count is recounted, and each broken invariant becomes one line
// that names the structure, what was found and what was expected. The walks
// only read; a cycle ends a walk instead of looping. With NDEBUG they are
// compiled to an empty answer.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MemData.h"

namespace vex {

#ifndef NDEBUG

namespace {

// The high nibble picks the first digit and the low nibble the second, so a flag of 26 reads
// "0x1A". Two digits cover every value of the byte.
std::string FlagText(uint8_t flag) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[flag >> 4] + kDigits[flag & 0xF];
}

// Blocks of the list numbered from 1, newest first; the item slots of a block.
class TBlockIndex {
 public:
  explicit TBlockIndex(size_t itemSize) : FItemSize(itemSize) {}

  // Filled during the block walk of TBlockManager::CheckIntegrity. Being a key here is what makes
  // a block "listed", and the value is its position counted from 1.
  std::unordered_map<PBlockHeader, int> Numbers;

  // Only the pointer value is looked up and the block itself is not read, so a stray pointer can
  // be named too.
  std::string Name(PBlockHeader block) const {
    if (block == nullptr) return "nothing";
    auto found = Numbers.find(block);
    return found != Numbers.end() ? "block " + std::to_string(found->second)
                                  : "a block outside the list";
  }
  // The index of an item in the block its header names, -1 when that is no
  // listed block or the address is no item slot of it.
  int SlotOf(PItemHeader item) const {
    // This test must come first: ItemCount is read through item->Block below, which is done only
    // for a block the walk has reached. The item's own header is read here in any case.
    if (Numbers.count(item->Block) == 0) return -1;
    const char* first = reinterpret_cast<const char*>(item->Block) + kBlockHeaderSize;
    const char* at = reinterpret_cast<const char*>(item);
    // An address before the first slot would give a negative difference, which the cast to size_t
    // would turn into a huge offset.
    if (at < first) return -1;
    const size_t offset = static_cast<size_t>(at - first);
    // With an item size of 40 and an ItemCount of 10, offset 80 is slot 2, offset 90 falls inside
    // a slot and offset 400 would be slot 10, one past the end; the last two give -1.
    if (offset % FItemSize != 0 || offset / FItemSize >= item->Block->ItemCount) return -1;
    return static_cast<int>(offset / FItemSize);
  }
  std::string ItemName(PItemHeader item) const {
    const int slot = SlotOf(item);
    if (slot < 0) return "an item outside the listed blocks";
    return "item " + std::to_string(slot) + " of " + Name(item->Block);
  }

 private:
  // Distance in bytes from one item slot to the next; SlotOf divides by it, so it must not be 0.
  size_t FItemSize;
};

}  // namespace

// Works in stages that build on each other: the block list gives the set of listed blocks, the
// free list and the held items are judged against it, and the scan of the blocks then compares
// each item's flag with both sets. Lines are appended to problems; what the caller already put
// there stays.
void TBlockManager::CheckIntegrity(const std::vector<PItemHeader>& held,
                                   std::vector<std::string>& problems) const {
  TBlockIndex index(ItemSize());
  std::vector<PBlockHeader> blocks;
  for (PBlockHeader b = FFirstBlock; b != nullptr; b = b->Next) {
    // Tested before the block is added, so each block gets one number and is scanned once. If the
    // third block links to the first, the line reads "block 3 links on to block 1 again".
    if (index.Numbers.count(b) != 0) {
      problems.push_back("block list: block " + std::to_string(blocks.size()) + " links on to " +
                         index.Name(b) + " again (a cycle)");
      break;
    }
    blocks.push_back(b);
    index.Numbers.emplace(b, static_cast<int>(blocks.size()));
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    PBlockHeader b = blocks[i];
    PBlockHeader expected = i > 0 ? blocks[i - 1] : nullptr;
    if (b->Prev != expected)
      problems.push_back("block list: " + index.Name(b) + " links back to " + index.Name(b->Prev) +
                         ", expected " + index.Name(expected));
  }

  // Serves twice: a failed insert reveals a cycle, and the block scan below asks it whether a free
  // item was reached by this walk.
  std::unordered_set<PItemHeader> onFreeList;
  PItemHeader previous = nullptr;
  int entry = 0;
  for (PItemHeader item = FFirstFree; item != nullptr; item = item->Next) {
    ++entry;
    auto name = [entry] { return "free list: entry " + std::to_string(entry); };
    if (!onFreeList.insert(item).second) {
      problems.push_back(name() + " is an earlier entry again (a cycle)");
      break;
    }
    if (item->Prev != previous)
      problems.push_back(
          name() + " links back to another item than " +
          (previous != nullptr ? "entry " + std::to_string(entry - 1) : std::string("nothing")));
    if (item->Flag != kItemFree)
      problems.push_back(name() + " (" + index.ItemName(item) + ") has flag " +
                         FlagText(item->Flag) + ", expected " + FlagText(kItemFree));
    if (index.SlotOf(item) < 0) problems.push_back(name() + " is not an item of a listed block");
    previous = item;
  }

  std::unordered_set<PItemHeader> holds;
  for (PItemHeader item : held) {
    // A repeated item is reported once as a duplicate; its slot and flag were already checked at
    // its first appearance.
    if (!holds.insert(item).second) {
      problems.push_back("record storage: holds " + index.ItemName(item) + " twice");
      continue;
    }
    if (index.SlotOf(item) < 0)
      problems.push_back("record storage: holds an item outside the listed blocks");
    else if (item->Flag != kItemUsed)
      problems.push_back("record storage: holds " + index.ItemName(item) + ", which has flag " +
                         FlagText(item->Flag) + ", expected " + FlagText(kItemUsed));
  }

  for (PBlockHeader b : blocks) {
    // A taken-over block's item headers are unset: only the block is named.
    if (IsTakenOver(b)) {
      problems.push_back(index.Name(b) +
                         ": item 0 is detached: a taken-over block was not handed back");
      continue;
    }
    // Counted by flag alone, even for an item that names a wrong block or has no holder, so the
    // comparison with UsedItems does not depend on those findings.
    int used = 0;
    for (int i = 0; i < b->ItemCount; ++i) {
      PItemHeader item = ItemOfBlock(b, i);
      auto itemName = [&] { return index.Name(b) + ": item " + std::to_string(i); };
      if (item->Flag == kItemUsed) {
        ++used;
        // A wrong block link is reported in place of a missing holder, so a used item yields at
        // most one line here.
        if (item->Block != b)
          problems.push_back(itemName() + " is used but names " + index.Name(item->Block) +
                             " as its block");
        else if (holds.count(item) == 0)
          problems.push_back(itemName() + " is used but held by nobody (lost)");
      } else if (item->Flag == kItemFree) {
        // A free item should name this block and be on the free list. A null block is kept apart
        // from a wrong one because it marks an item detached by a take-over.
        if (item->Block == b) {
          if (onFreeList.count(item) == 0)
            problems.push_back(itemName() + " is free but missing from the free list");
        } else if (item->Block == nullptr) {
          problems.push_back(itemName() + " is detached: a taken-over block was not handed back");
        } else {
          problems.push_back(itemName() + " is free but names " + index.Name(item->Block) +
                             " as its block");
        }
      } else {
        problems.push_back(itemName() + " has flag " + FlagText(item->Flag) + ", expected " +
                           FlagText(kItemUsed) + " or " + FlagText(kItemFree));
      }
    }
    if (used != b->UsedItems)
      problems.push_back(index.Name(b) + ": UsedItems is " + std::to_string(b->UsedItems) +
                         ", it has " + std::to_string(used) + " used items");
  }
}

// The forward walk from FirstItem comes first because its results, items and position, define what
// "in the list" means for the later checks. The items, their rollback copies and the restore
// copies are finally handed to the block manager as the complete set of held items.
std::vector<std::string> TMemData::CheckIntegrity() {
  std::vector<std::string> problems;

  // The chain from FirstItem, each item linking back to the one before.
  std::unordered_map<PItemHeader, int> position;
  std::vector<PItemHeader> items;
  // Serial is read only after the pointer is found in position, so an item outside the list is
  // described without being read.
  auto name = [&](PItemHeader item) -> std::string {
    if (item == nullptr) return "nothing";
    auto found = position.find(item);
    if (found == position.end()) return "an item outside the list";
    return "item " + std::to_string(found->second) + " (serial " + std::to_string(item->Serial) +
           ")";
  };
  PItemHeader previous = nullptr;
  for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) {
    if (position.count(item) != 0) {
      problems.push_back("record list: " + name(previous) + " links on to " + name(item) +
                         " again (a cycle)");
      break;
    }
    items.push_back(item);
    // Entered before the link and flag checks, so that their messages can already name this item
    // by its number.
    position.emplace(item, static_cast<int>(items.size()));
    if (item->Prev != previous)
      problems.push_back("record list: " + name(item) + " links back to " + name(item->Prev) +
                         ", expected " + name(previous));
    if (item->Flag != kItemUsed)
      problems.push_back("record list: " + name(item) + " has flag " + FlagText(item->Flag) +
                         ", expected " + FlagText(kItemUsed));
    previous = item;
  }
  // On an empty list previous is still null, so LastItem must be null as well.
  if (previous != LastItem)
    problems.push_back("record list: the walk from FirstItem ends at " + name(previous) +
                       ", LastItem is " + name(LastItem));

  // The chain from LastItem: the same items, in reverse.
  std::unordered_set<PItemHeader> seenBackward;
  PItemHeader next = nullptr;
  for (PItemHeader item = LastItem; item != nullptr; item = item->Prev) {
    if (!seenBackward.insert(item).second) {
      problems.push_back("record list: the walk from LastItem meets " + name(item) +
                         " again (a cycle)");
      break;
    }
    next = item;
  }
  // After the backward walk, next is the last item it reached, which must be the head of the list.
  if (next != FirstItem)
    problems.push_back("record list: the walk from LastItem ends at " + name(next) +
                       ", FirstItem is " + name(FirstItem));
  if (seenBackward.size() != items.size())
    problems.push_back("record list: " + std::to_string(seenBackward.size()) +
                       " items from LastItem, " + std::to_string(items.size()) + " from FirstItem");
  // No current item is a valid state, as at the beginning or end of the data.
  if (CurrentItem != nullptr && position.count(CurrentItem) == 0)
    problems.push_back("record list: the current item is not in the list");

  // The serial table names exactly the items of the list.
  std::unordered_set<uint64_t> serials;
  for (PItemHeader item : items) {
    const uint64_t serial = item->Serial;
    // RegisterItem counts up before it assigns, so serials start at 1; UnregisterItem sets 0. A
    // listed item with 0 has no table entry to look up.
    if (serial == 0) {
      problems.push_back("serial table: " + name(item) + " has no serial");
      continue;
    }
    if (!serials.insert(serial).second)
      problems.push_back("serial table: " + name(item) + " repeats the serial of another item");
    // Serials are handed out by incrementing FLastSerial, so no listed item can carry a higher
    // one.
    if (serial > FLastSerial)
      problems.push_back("serial table: " + name(item) + " is above the last serial given, " +
                         std::to_string(FLastSerial));
    PItemHeader found = FLiveItems.Find(serial);
    if (found == nullptr)
      problems.push_back("serial table: " + name(item) + " is missing");
    else if (found != item)
      problems.push_back("serial table: serial " + std::to_string(serial) + " names " +
                         name(found) + ", expected " + name(item));
  }
  // The opposite direction of the loop above: it finds entries that remain in the table although
  // no listed item belongs to them.
  FLiveItems.ForEach([&](uint64_t serial, PItemHeader item) {
    if (position.count(item) == 0)
      problems.push_back("serial table: serial " + std::to_string(serial) +
                         " names an item outside the list");
    // Every entry is found from its serial (a broken probe run hides it).
    if (FLiveItems.Find(serial) != item)
      problems.push_back("serial table: serial " + std::to_string(serial) +
                         " is not found from its home slot");
  });

  // Record numbers: visible items run on by one, hidden ones have Order 0.
  // An item not yet asked (fsNotChecked) is visible when nothing can hide
  // it, else its Order tells what the last numbering found.
  const bool canHide = HasOmitFilter() || static_cast<bool>(FFilterRangeFunc);
  int visible = 0;
  int firstNo = 0;
  for (PItemHeader item : items) {
    // The stored answer is read instead of calling OmitRecord, which would run the filter and
    // store its result, changing the list being checked.
    const bool hidden = item->FilterResult == fsOmitted ||
                        (item->FilterResult == fsNotChecked && canHide && item->Order == 0);
    if (hidden) {
      if (item->Order != 0)
        problems.push_back("record numbers: hidden " + name(item) + " has Order " +
                           std::to_string(item->Order) + ", expected 0");
      continue;
    }
    // Order alone is not the record number. A record inserted at the front may get Order 0 while
    // FRecordNoOffset rises to 1, so Orders 0, 1, 2 stand for numbers 1, 2, 3.
    const int no = item->Order + FRecordNoOffset;
    // Numbers are compared relative to the first visible item: if that has number 1, the third
    // visible item is reached with visible at 2 and must have number 3.
    if (visible == 0)
      firstNo = no;
    else if (no != firstNo + visible)
      problems.push_back("record numbers: " + name(item) + " has number " + std::to_string(no) +
                         ", expected " + std::to_string(firstNo + visible));
    ++visible;
  }
  // The absolute start at 1 and the total are tested only when the list holds every record;
  // otherwise only the run of numbers is checked.
  if (HoldsEveryRecord()) {
    if (visible > 0 && firstNo != 1)
      problems.push_back("record numbers: the first visible item has number " +
                         std::to_string(firstNo) + ", expected 1");
    if (visible != FRecordCount)
      problems.push_back("record numbers: RecordCount is " + std::to_string(FRecordCount) +
                         ", the list has " + std::to_string(visible) + " visible items");
  }

  // The cache list: one entry per changed record, each found by its serial.
  std::unordered_set<const TCacheItem*> entries;
  const TCacheItem* lastEntry = nullptr;
  for (const TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next) {
    // The number is captured before the insert below, so the first entry is 1.
    auto entryName = [n = entries.size() + 1] { return "cache list: entry " + std::to_string(n); };
    if (!entries.insert(entry).second) {
      problems.push_back(entryName() + " is an earlier entry again (a cycle)");
      break;
    }
    auto found = FCacheIndex.find(entry->Serial);
    if (found == FCacheIndex.end() || found->second != entry)
      problems.push_back(entryName() + " (serial " + std::to_string(entry->Serial) +
                         ") is missing from the cache index");
    // The membership test guards the next branch, which reads the serial through entry->Item.
    if (position.count(entry->Item) == 0)
      problems.push_back(entryName() + " names an item outside the list");
    else if (entry->Item->Serial != entry->Serial)
      problems.push_back(entryName() + " names serial " + std::to_string(entry->Serial) + ", its " +
                         name(entry->Item) + " another");
    lastEntry = entry;
  }
  if (lastEntry != LastCacheItem)
    problems.push_back("cache list: LastCacheItem is not the last entry");
  // The walk has shown whether each listed entry is indexed; a differing size also reveals index
  // entries that the list no longer has.
  if (FCacheIndex.size() != entries.size())
    problems.push_back("cache index: " + std::to_string(FCacheIndex.size()) + " entries, " +
                       std::to_string(entries.size()) + " in the cache list");

  // Every used item of the blocks is a record of the list, a rollback copy
  // of one or a restore copy of a cache entry.
  std::vector<PItemHeader> held = items;
  for (PItemHeader item : items)
    if (item->Rollback != nullptr) held.push_back(item->Rollback);
  for (const TCacheItem* entry : entries)
    if (entry->Restore != nullptr) held.push_back(entry->Restore);
  // Must come last, when held is complete: a used item absent from it is reported as lost.
  BlockMan.CheckIntegrity(held, problems);
  return problems;
}

#else

void TBlockManager::CheckIntegrity(const std::vector<PItemHeader>&,
                                   std::vector<std::string>&) const {}

// An empty result in this build means that nothing was walked, not that the structures passed.
std::vector<std::string> TMemData::CheckIntegrity() { return {}; }

#endif

}  // namespace vex
