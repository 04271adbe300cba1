// DBFIndexesVex: the production index file of a table as the table code sees
// it. TDBFIndexFile is the abstract plug-in contract the MDX and CDX files
// implement; the table reaches its index file only through these slots and
// through its own GetIndexClass, GetIndexExt, OpenProductionIndex and
// GetIndexKeyData. One object per open table, owned by the table object; not
// thread-safe. Keys are byte strings of the tag's key length. TIndexPageCache
// is the bounded store of pages both files keep between their reads.
//
// The file of a table that may be written is opened for reading and writing
// (exclusively under cmExclusive). The file of a table that may only be read
// (TDBFDBase::ReadOnly) is opened for reading alone, and shared whatever the
// connect mode: its searches read it as a shared opener's do (what was read
// is read again once the holding is broken, and a reader that holds no
// update lock holds none), and every write of it raises the table's refusal
// before it reaches the file; opening and searching write nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBFIndexes.h"
#include "DBFSearchPath.h"
#include "DBFUtils.h"

namespace vex {

class TDBFDBase;
class TFileStream;
class TStrings;

enum TIndexFileType : uint8_t { itNDX, itMDX, itCDX, itNTX };

enum TDBFExpression : uint8_t {
  deNONE,
  deABS,
  deALLTRIM,
  deCHR,
  deINT,
  deFLOOR,
  deLEFT,
  deLOWER,
  deLTRIM,
  deRIGHT,
  deROUND,
  deSTR,
  deSUBSTR,
  deTRIM,
  deUPPER,
  deVAL
};

// A tag's key expression: a function over one field with up to two arguments.
struct TDBFExpressionValue {
  TDBFExpression DbfExpression = deNONE;
  int32_t FieldNo = -1;  // -1: the expression names no field of the table
  int32_t Args[2] = {0, 0};
};
using TDBFExpressionArray = std::vector<TDBFExpressionValue>;

// What an index file read of its pages (blocks, decoded nodes) by position,
// within a budget of bytes: the least recently used entries go first once
// the weights put exceed it, but the kMinKept most recently used ones always
// stay, so a walk may hold references to the nodes of its path (one per
// level) while it reads on. An entry's reference stays valid until that
// entry is put again, dropped, pushed out or the store cleared. Whether the
// entries are still what the file holds is the owner's rule (see BeginAccess
// of TMDXFile and TCDXFile). Not thread-safe.
//
// Flat, since a search looks up one entry per level of the tree: entries lie
// in slots taken in chunks that never move (a reference outlives the growth
// of the store); a table of keys with their slots (open addressing, linear
// probing, at most half full, a removal shifting the entries after it back
// instead of leaving a mark) finds an entry's slot without touching the
// slots; the order of use is a list of slot numbers beside them, newer and
// older, from FNewest to FOldest. A slot that is free (dropped, pushed out,
// cleared) holds a value-initialized value, so what an entry held goes with
// it, and is taken again before a new one.
//   states of a slot: free   on FFree, in neither the table nor the order;
//                     used   in the table (by its key) and in the order.
template <typename TKey, typename TValue>
class TIndexPageCache {
 public:
  static constexpr size_t kMinKept = 32;

  explicit TIndexPageCache(size_t budget) : FBudget(budget) {}

  // The entry at key, made the most recently used; nullptr when absent.
  TValue* Find(const TKey& key) {
    // A walk asks for the block it just used again and again.
    if (FNewest != kNone && SlotAt(FNewest).Key == key) return &SlotAt(FNewest).Value;
    const size_t at = Place(key);
    if (FTable.empty() || FTable[at].Slot == kNone) return nullptr;
    const uint32_t slot = FTable[at].Slot;
    Unlink(slot);
    LinkNewest(slot);
    return &SlotAt(slot).Value;
  }
  // Puts value at key, weighing bytes, as the most recently used entry.
  TValue& Put(const TKey& key, TValue value, size_t bytes) {
    Drop(key);
    if (2 * (FCount + 1) > FTable.size()) Grow();
    const uint32_t slot = TakeSlot();
    TSlot& entry = SlotAt(slot);
    entry.Key = key;
    entry.Value = std::move(value);
    entry.Bytes = bytes;
    FTable[Place(key)] = {key, slot};
    LinkNewest(slot);
    ++FCount;
    FBytes += bytes;
    while (FBytes > FBudget && FCount > kMinKept) Remove(FOldest);
    return entry.Value;
  }
  void Drop(const TKey& key) {
    if (FTable.empty()) return;
    const uint32_t slot = FTable[Place(key)].Slot;
    if (slot != kNone) Remove(slot);
  }
  // Forgets every entry, keeping the room of the table and the slots.
  void Clear() {
    for (uint32_t slot = FNewest; slot != kNone;) {
      const uint32_t next = FLinks[slot].Older;
      SlotAt(slot).Value = TValue();
      FFree.push_back(slot);
      slot = next;
    }
    for (TPlace& place : FTable) place.Slot = kNone;
    FNewest = FOldest = kNone;
    FCount = 0;
    FBytes = 0;
  }
  size_t Count() const { return FCount; }
  size_t Bytes() const { return FBytes; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kChunkSlots = 64;
  struct TSlot {
    TKey Key{};
    TValue Value{};
    size_t Bytes = 0;
  };
  struct TLinks {
    uint32_t Newer = kNone, Older = kNone;
  };
  struct TPlace {
    TKey Key{};
    uint32_t Slot = kNone;  // kNone: empty
  };

  TSlot& SlotAt(uint32_t slot) { return FChunks[slot / kChunkSlots][slot % kChunkSlots]; }
  size_t Home(const TKey& key) const {
    // Block positions are multiples of the block size: spread them.
    return size_t(uint64_t(std::hash<TKey>{}(key)) * 0x9E3779B97F4A7C15ull >> 32) &
           (FTable.size() - 1);
  }
  // The place of key in the table, or the empty place where it would go
  // (the table is not empty).
  size_t Place(const TKey& key) const {
    if (FTable.empty()) return 0;
    const size_t mask = FTable.size() - 1;
    size_t at = Home(key);
    while (FTable[at].Slot != kNone && !(FTable[at].Key == key)) at = (at + 1) & mask;
    return at;
  }
  void Grow() {
    std::vector<TPlace> old(std::max<size_t>(64, 2 * FTable.size()));
    old.swap(FTable);
    for (const TPlace& place : old) {
      if (place.Slot != kNone) FTable[Place(place.Key)] = place;
    }
  }
  uint32_t TakeSlot() {
    if (!FFree.empty()) {
      const uint32_t slot = FFree.back();
      FFree.pop_back();
      return slot;
    }
    const auto slot = uint32_t(FLinks.size());
    if (slot / kChunkSlots == FChunks.size()) FChunks.emplace_back(new TSlot[kChunkSlots]);
    FLinks.emplace_back();
    return slot;
  }
  void LinkNewest(uint32_t slot) {
    FLinks[slot] = {kNone, FNewest};
    if (FNewest != kNone) FLinks[FNewest].Newer = slot;
    FNewest = slot;
    if (FOldest == kNone) FOldest = slot;
  }
  void Unlink(uint32_t slot) {
    const TLinks links = FLinks[slot];
    (links.Newer != kNone ? FLinks[links.Newer].Older : FNewest) = links.Older;
    (links.Older != kNone ? FLinks[links.Older].Newer : FOldest) = links.Newer;
  }
  // Takes the entry in slot out of the table and the order, and frees it.
  void Remove(uint32_t slot) {
    TSlot& entry = SlotAt(slot);
    // Each entry after the place, up to an empty one, moves back into the
    // hole unless its home lies after the hole (cyclically, up to itself).
    const size_t mask = FTable.size() - 1;
    size_t hole = Place(entry.Key);
    for (size_t at = (hole + 1) & mask; FTable[at].Slot != kNone; at = (at + 1) & mask) {
      const size_t home = Home(FTable[at].Key);
      if (((at - home) & mask) >= ((at - hole) & mask)) {
        FTable[hole] = FTable[at];
        hole = at;
      }
    }
    FTable[hole].Slot = kNone;
    Unlink(slot);
    FBytes -= entry.Bytes;
    --FCount;
    entry.Value = TValue();
    FFree.push_back(slot);
  }

  std::vector<std::unique_ptr<TSlot[]>> FChunks;  // kChunkSlots slots each
  std::vector<TLinks> FLinks;                     // by slot
  std::vector<uint32_t> FFree;                    // slots free for the next put
  std::vector<TPlace> FTable;                     // a power of two long, or empty
  uint32_t FNewest = kNone, FOldest = kNone;
  size_t FCount = 0;
  size_t FBudget;
  size_t FBytes = 0;
};

class TDBFIndexFile {
 public:
  // Stores the table and the file name; a concrete class creates (isNew) or
  // opens the file in its own Create step, with the tags of indexFields.
  TDBFIndexFile(TDBFDBase* parent, std::string fileName)
      : FDBF(parent), FFileName(std::move(fileName)) {}
  virtual ~TDBFIndexFile() = default;
  TDBFIndexFile(const TDBFIndexFile&) = delete;
  TDBFIndexFile& operator=(const TDBFIndexFile&) = delete;

  virtual int CompareKeys(const std::string& key1, const std::string& key2, int keyLength,
                          char keyType) = 0;
  virtual void SeekBlock(int32_t blockNo) = 0;
  virtual void ReadBlock(int32_t blockNo, std::string& buffer) = 0;
  virtual void WriteBlock(int32_t blockNo, const std::string& buffer) = 0;

  // Reads the file afresh: its header, its tags, and its pages (whatever was
  // kept of them is dropped: a rollback puts pages back behind this object).
  virtual void Open() = 0;
  // Reads again what another opener may have changed since the last read:
  // as Open, unless this opener has held the table's update lock without a
  // break since then (TDBFDBase::UpdateLockHeld), when nothing changed but
  // through this object and everything it keeps is still true.
  void Refresh();
  virtual void Close() {}
  // The stream of the open index file, through which every write of it goes
  // (nullptr: none open).
  virtual TFileStream* FileStream() { return nullptr; }
  virtual void ZapIndex() = 0;
  virtual int GetIndexNo(const std::string& indexName) = 0;
  virtual int GetIndexCount() { return 0; }
  virtual std::string GetIndexName(int idxNo) = 0;
  // The name DeleteIndex finds tag idxNo by (a CDX file answers GetIndexName
  // with the tag's expression).
  virtual std::string GetIndexTagName(int idxNo) { return GetIndexName(idxNo); }
  virtual bool GetIndexIsValid(int) { return false; }
  virtual bool GetIndexIsDescending(int) { return false; }
  virtual bool GetIndexIsUnique(int) { return false; }
  virtual char GetIndexKeyType(int idxNo) = 0;
  virtual int GetIndexKeyLength(int idxNo) = 0;
  virtual bool GetIndexNullable(int) { return false; }
  // The names of the fields the tags index.
  virtual void GetIndexFields(std::vector<std::string>& list) = 0;
  // A tag with a FOR filter: its keys depend on more than its field.
  virtual bool GetIndexHasFilter(int) { return false; }
  // The key expression of tag idxNo as stored.
  virtual std::string GetIndexExpressionText(int) { return {}; }
  virtual void AddIndex(int fieldNo, const std::string& indexName,
                        const TDBFExpressionValue& expression) = 0;
  virtual void DeleteIndex(const std::string& indexName) = 0;
  // Search paths (DBFSearchPath.h) of tag idxNo. Inc/DecEntryNo step a path
  // to the next (previous) entry of the tag and answer false, leaving it
  // where it was, at the end. The Find calls answer the path of the first
  // (last) entry equal to value, or of the place value would go.
  virtual bool IncEntryNo(TDBFSearchPath& path, int idxNo) = 0;
  virtual bool DecEntryNo(TDBFSearchPath& path, int idxNo) = 0;
  virtual TDBFSearchPath GetLeftmostEntry(int idxNo) = 0;
  virtual TDBFSearchPath GetRightmostEntry(int idxNo) = 0;
  virtual TDBFSearchPath FindFirstEntry(int idxNo, const std::string& value, bool& isFound) = 0;
  virtual TDBFSearchPath FindLastEntry(int idxNo, const std::string& value, bool& isFound) = 0;
  // The last entry equal to value from firstEntry on.
  virtual TDBFSearchPath GetEqualRightEntry(const TDBFSearchPath& firstEntry, int idxNo,
                                            const std::string& value, bool& isFound) = 0;
  // Appends the record numbers of the entries from firstEntry to lastEntry.
  virtual void FillListByEntries(const TDBFSearchPath& firstEntry, const TDBFSearchPath& lastEntry,
                                 int idxNo, std::vector<int32_t>& list) = 0;
  // The descent from the root for value.
  virtual TDBFSearchPath Find(int idxNo, const std::string& value, bool& isFound) = 0;
  // Keys of record recNo (counted from 1).
  virtual void Add(int idxNo, int32_t recNo, const std::string& value) = 0;
  virtual void Delete(int idxNo, int32_t recNo, const std::string& value) = 0;

  // The expression of tag idxNo (its field and function).
  const TDBFExpressionValue& GetIndexExpression(int idxNo) const { return FExpressions.at(idxNo); }
  // Whether tag idxNo keeps each value of a bare field once, and so tells
  // the table's rows apart: a tag over a function of the field (UPPER,
  // LEFT) may keep two values under one key.
  bool IsUniqueFieldTag(int idxNo) {
    const TDBFExpressionValue& expression = GetIndexExpression(idxNo);
    return expression.DbfExpression == deNONE && expression.FieldNo >= 0 && GetIndexIsUnique(idxNo);
  }
  // Names the tags as they stand now: a new value, never given before in the
  // process, each time a tag comes or goes (or the file is read afresh), so
  // that what a caller worked out from the tags holds while it stays.
  uint64_t TagsVersion() const { return FTagsVersion; }
  const std::string& FileName() const { return FFileName; }

 protected:
  // The mode the file of an existing index opens in (see the top of this unit).
  uint16_t OpenMode() const;
  // True when the table holds its files alone (TDBFDBase::HeldExclusively):
  // what this object keeps is trusted without a holding of the update lock.
  bool HeldExclusively() const;
  // Raises the table's refusal when it may only be read: called before every
  // write of the file.
  void RefuseWriteIfReadOnly() const;
  // True while what this object keeps of a shared file (pages, size,
  // headers, tags) is still the file's: nobody else changes index pages
  // without the table's update lock, and this object's own writes keep what
  // it holds in step, so while the holding under which they were read lasts
  // (a transaction, a run of statements) what was read is still the file's.
  bool HoldingUnbroken() const;
  // Builds the keys gathered since ZapIndex into their tags (Refresh of a
  // file kept finishes that instead of reading it again).
  virtual void FinishLoad() {}

  // After every change of FExpressions (and of the tags it stands beside).
  void TagsChanged() { FTagsVersion = NewTagsVersion(); }

  TDBFDBase* FDBF;
  // The holding of the table's update lock (TDBFDBase::UpdateLockHeld)
  // under which what this object keeps was last read afresh; 0: none (or a
  // write failed since).
  uint64_t FCacheHeldUnder = 0;
  int32_t FPageSize = 512;
  std::string FFileName;
  TDBFExpressionArray FExpressions;

 private:
  static uint64_t NewTagsVersion();
  uint64_t FTagsVersion = NewTagsVersion();
};

}  // namespace vex
