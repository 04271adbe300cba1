// The converter dictionaries and the converter manager (the table of the
// built-in on-demand pairs is in CRDataTypeMap_Pairs.cpp).
#include <algorithm>
#include <cassert>
#include <deque>
#include <vector>

#include "CRDataTypeMap.h"

namespace vex {

namespace {

// Stores converters in open-addressed hash tables and finds them by a pair of data types. Fetch
// converters are also told apart by ranges of database length and scale, on-demand converters by
// the type pair alone. The manager owns one dictionary of each sort and forwards its calls to
// them. The built-in on-demand converters exist once per process: a new manager only points at
// their slot table, and Rehash copies slots, not converters, into a table of its own. The Shared
// mark in a slot keeps Clear from deleting such converters.
bool InRange(int value, int min, int max) {
  // Bounds are inclusive and -1 leaves a side open: with min 10 and max -1, 10 passes and 9 does
  // not.
  return (min == -1 || value >= min) && (max == -1 || value <= max);
}

}  // namespace

// ---------------------------------------------------------------------------
// Converters

std::unique_ptr<TOnDemandConverter> TOnDemandConverter::Clone() const {
  // The copy gets the same function pointers but is a separate object owned by the caller, even
  // when this one is a shared built-in.
  return std::make_unique<TOnDemandConverter>(FSourceDataType, FDestDataType, FGetDataConverter,
                                              FPutDataConverter, FCalcLength, FCalcScale);
}

// Here -1 in an argument means the size is not known and skips that test. A converter for lengths
// 1..10 therefore accepts -1 and 5 but not 11.
bool TFetchConverter::Matches(int dbLength, int dbScale) const {
  return (dbLength == -1 || InRange(dbLength, FDBLengthMin, FDBLengthMax)) &&
         (dbScale == -1 || InRange(dbScale, FDBScaleMin, FDBScaleMax));
}

// ---------------------------------------------------------------------------
// TConverterDictionary

TConverterDictionary::TConverterDictionary(int capacity) { SetCapacity(capacity); }

// Slots do not own their converters by type, so the ones not marked Shared must be deleted by
// Clear.
TConverterDictionary::~TConverterDictionary() { Clear(); }

uint32_t TConverterDictionary::PairHash(Word a, Word b) {
  // Two zeros would mix to 0, the hash code that marks an empty slot.
  if (a == 0 && b == 0) return 42;
  const uint32_t x = a;
  const uint32_t y = b;
  // Different shifts for the two values make their order count: (1, 2) gives 5203 and (2, 1) gives
  // 8843.
  return x ^ y ^ (y << 3) ^ (x << 6) ^ (y << 9) ^ (x << 12);
}

void TConverterDictionary::SetCapacity(int capacity) {
  // Fewer slots than entries would leave Rehash searching for a free slot without end.
  if (capacity < 0 || capacity < FCount) throw EDataTypeMappingError("List capacity out of bounds");
  if (capacity == SlotCount()) return;
  // Reached only with no entries, since the check above refuses a capacity below FCount.
  if (capacity == 0) {
    Rehash(0);
    return;
  }
  // The slot count must be a power of two, because Rehash uses it minus one as a bit mask.
  int slots = 4;
  while (slots < capacity) slots *= 2;
  // Doubles when the request exceeds three quarters of the slots: 5 stays at 8 slots, while 200
  // finds 256, exceeds 192 and gets 512.
  if (capacity > slots / 4 * 3) slots *= 2;
  Rehash(slots);
}

// Moves the entries into a table of another size, keeping hash, pointer and Shared mark. slotCount
// must be 0 or a power of two with room for the entries; no converter is deleted here.
void TConverterDictionary::Rehash(int slotCount) {
  std::vector<TConverterDictionaryItem> items(static_cast<size_t>(slotCount));
  if (slotCount > 0) {
    const size_t mask = items.size() - 1;
    for (const TConverterDictionaryItem& old : Slots()) {
      if (old.HashCode == 0) continue;
      // Linear probing: with 8 slots, hash 13 starts at slot 5 and, if that is taken, tries 6, 7
      // and then 0.
      size_t i = old.HashCode & mask;
      while (items[i].HashCode != 0) i = (i + 1) & mask;
      items[i] = old;
    }
  }
  // Replaced only after the loop, which still reads the old slots, own or shared.
  FItems = std::move(items);
  // The table is now this dictionary's own, so later changes do not reach the source of the shared
  // slots.
  FSharedSlots = nullptr;
  FGrowThreshold = slotCount >> 1;
}

// Only a pointer to the source's table is kept, so the source must outlive this dictionary and
// stay unchanged.
void TConverterDictionary::ShareSlots(const TConverterDictionary& source) {
  // Entries already here would be lost with FItems, and a source that itself shares has no table
  // of its own to point to.
  assert(FCount == 0 && !source.FSharedSlots);
  FItems.clear();
  FItems.shrink_to_fit();
  FSharedSlots = &source.FItems;
  FCount = source.FCount;
  FGrowThreshold = source.FGrowThreshold;
  // An unmarked converter would be deleted by the source and again by this dictionary once Rehash
  // had copied its slot.
  assert(std::all_of(
      FSharedSlots->begin(), FSharedSlots->end(),
      [](const TConverterDictionaryItem& item) { return item.HashCode == 0 || item.Shared; }));
}

// Walks only the dictionary's own table; a shared one is merely let go. Pointers handed out
// earlier to owned converters become invalid.
void TConverterDictionary::Clear() {
  for (TConverterDictionaryItem& item : FItems)
    if (item.HashCode != 0 && !item.Shared) delete item.Value;
  FSharedSlots = nullptr;
  FItems.clear();
  FItems.shrink_to_fit();
  FCount = 0;
  FGrowThreshold = 0;
}

void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> converter) {
  // Taken before the move, because the key test below still needs the converter.
  const TFetchConverter* c = converter.get();
  Insert(StoredHash(c->DBType(), c->DestDataType()), std::move(converter),
         [c](const TObject* value) {
           // The hash covers just the two types, so ranges must be compared here: lengths 1..10
           // and 11..20 for one pair are different keys with equal hashes.
           const auto* v = static_cast<const TFetchConverter*>(value);
           return v->DBType() == c->DBType() && v->DestDataType() == c->DestDataType() &&
                  v->DBLengthMin() == c->DBLengthMin() && v->DBLengthMax() == c->DBLengthMax() &&
                  v->DBScaleMin() == c->DBScaleMin() && v->DBScaleMax() == c->DBScaleMax();
         });
}

// Unlike Add, this tests whether the sizes fall within the ranges. With a size of -1 or
// overlapping ranges several entries may qualify, and the one FindSlot reports is returned; null
// if there is none.
TFetchConverter* TFetchConverterDictionary::FindItem(Word dbType, int dbLength, int dbScale,
                                                     Word destDataType) const {
  const int slot = FindSlot(StoredHash(dbType, destDataType), [&](const TObject* value) {
    const auto* v = static_cast<const TFetchConverter*>(value);
    return v->DBType() == dbType && v->DestDataType() == destDataType &&
           v->Matches(dbLength, dbScale);
  });
  return slot >= 0 ? static_cast<TFetchConverter*>(SlotValue(slot)) : nullptr;
}

namespace {

// The key test of an on-demand converter: its source and destination type.
auto SameOnDemandKey(Word source, Word dest) {
  // Captured by value, since the lambda is used after this function's parameters are gone.
  return [source, dest](const TObject* value) {
    const auto* v = static_cast<const TOnDemandConverter*>(value);
    return v->SourceDataType() == source && v->DestDataType() == dest;
  };
}

}  // namespace

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> converter) {
  // Both types are read before the move, which leaves converter null.
  const Word source = converter->SourceDataType();
  const Word dest = converter->DestDataType();
  Insert(StoredHash(source, dest), std::move(converter), SameOnDemandKey(source, dest));
}

// Expects an empty dictionary, as ShareSlots does. Each later call costs only a few assignments,
// however many pairs there are.
void TOnDemandConverterDictionary::AddBuiltInPairs() {
  // The shared converters and the slot table that adding them one by one to
  // a dictionary of capacity 1024 builds. Made on first use (from any thread:
  // a function-local static), never destroyed: a manager that is a static of
  // some unit may still look converters up while the statics die.
  struct TBuiltIns {
    // The slots hold raw pointers to these elements. Appending to a deque leaves earlier elements
    // in place, where a vector might reallocate.
    std::deque<TOnDemandConverter> Converters;  // never moves once built
    TOnDemandConverterDictionary Slots{1024};
  };
  static const TBuiltIns* builtIns = [] {
    auto* b = new TBuiltIns;
    for (const TOnDemandConverterPair& p : BuiltInOnDemandConverterPairs()) {
      TOnDemandConverter& c =
          b->Converters.emplace_back(p.SourceDataType, p.DestDataType, p.GetDataConverter,
                                     p.PutDataConverter, p.CalcLength, p.CalcScale);
      // Entered as shared because the deque owns the converter; deleting it through a slot would
      // be an error.
      b->Slots.InsertShared(StoredHash(p.SourceDataType, p.DestDataType), &c,
                            SameOnDemandKey(p.SourceDataType, p.DestDataType));
    }
    return b;
  }();
  ShareSlots(builtIns->Slots);
}

// A built-in result is the same object for all dictionaries that share it, so changing it through
// this pointer would change it for them too.
TOnDemandConverter* TOnDemandConverterDictionary::FindItem(Word sourceDataType,
                                                           Word destDataType) const {
  const int slot = FindSlot(StoredHash(sourceDataType, destDataType), [&](const TObject* value) {
    const auto* v = static_cast<const TOnDemandConverter*>(value);
    return v->SourceDataType() == sourceDataType && v->DestDataType() == destDataType;
  });
  return slot >= 0 ? static_cast<TOnDemandConverter*>(SlotValue(slot)) : nullptr;
}

std::unique_ptr<TOnDemandConverterDictionary> TOnDemandConverterDictionary::Clone() const {
  auto copy = std::make_unique<TOnDemandConverterDictionary>(0);
  // Sized like the original before anything is added.
  copy->Rehash(SlotCount());
  // Built-in converters are cloned as well, so the copy owns all its entries and shares none.
  for (int i = 0; i < SlotCount(); ++i)
    if (const TObject* value = SlotValue(i))
      copy->Add(static_cast<const TOnDemandConverter*>(value)->Clone());
  return copy;
}

// ---------------------------------------------------------------------------
// TConverterManager

TConverterManager::TConverterManager()
    : FFetchConverters(std::make_unique<TFetchConverterDictionary>(256)),
      FOnDemandConverters(std::make_unique<TOnDemandConverterDictionary>()) {
  // Must come before any other addition, while the dictionary is still empty.
  FOnDemandConverters->AddBuiltInPairs();
}

TConverterManager::~TConverterManager() {
  FFetchConverters->Clear();
  FOnDemandConverters->Clear();
}

void TConverterManager::AddFetchConverter(std::unique_ptr<TFetchConverter> fetchConverter) {
  FFetchConverters->Add(std::move(fetchConverter));
}

// Matches any length and scale, and uses the required type as the destination type too.
void TConverterManager::AddFetchConverter(Word dbType, Word requiredDataType) {
  AddFetchConverter(dbType, -1, -1, -1, -1, requiredDataType, requiredDataType, nullptr, nullptr);
}

void TConverterManager::AddFetchConverter(Word dbType, Word requiredDataType, Word destDataType,
                                          TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
  AddFetchConverter(dbType, -1, -1, -1, -1, requiredDataType, destDataType, calcLength, calcScale);
}

void TConverterManager::AddFetchConverter(Word dbType, int dbLengthMin, int dbLengthMax,
                                          int dbScaleMin, int dbScaleMax, Word requiredDataType) {
  AddFetchConverter(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax, requiredDataType,
                    requiredDataType, nullptr, nullptr);
}

// The other overloads that take separate values end here with their defaults filled in.
void TConverterManager::AddFetchConverter(Word dbType, int dbLengthMin, int dbLengthMax,
                                          int dbScaleMin, int dbScaleMax, Word requiredDataType,
                                          Word destDataType, TCalcSizeFunc calcLength,
                                          TCalcSizeFunc calcScale) {
  FFetchConverters->Add(std::make_unique<TFetchConverter>(dbType, dbLengthMin, dbLengthMax,
                                                          dbScaleMin, dbScaleMax, requiredDataType,
                                                          destDataType, calcLength, calcScale));
}

// Frees the fetch converters, so results of DetectFetchConverter must not be used afterwards.
void TConverterManager::ClearFetchMappers() { FFetchConverters->Clear(); }

void TConverterManager::AddOnDemandConverter(
    std::unique_ptr<TOnDemandConverter> onDemandConverter) {
  FOnDemandConverters->Add(std::move(onDemandConverter));
}

void TConverterManager::AddOnDemandConverter(Word sourceType, Word destType,
                                             TConvertProcedure getDataConverter,
                                             TConvertProcedure putDataConverter,
                                             TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
  FOnDemandConverters->Add(std::make_unique<TOnDemandConverter>(
      sourceType, destType, getDataConverter, putDataConverter, calcLength, calcScale));
}

// Drops the built-in pairs from this manager too, but the shared objects remain for other
// managers.
void TConverterManager::ClearOnDemandConverters() { FOnDemandConverters->Clear(); }

// Gives toDataType the same conversions that fromDataType has, each as an owned copy with the
// destination type unchanged.
void TConverterManager::CloneOnDemandConverters(Word fromDataType, Word toDataType) {
  // Collected first, so that the copies added meanwhile are not visited.
  std::vector<const TOnDemandConverter*> sources;
  for (int i = 0; i < FOnDemandConverters->SlotCount(); ++i) {
    // An empty slot yields null and is skipped.
    const auto* c = static_cast<const TOnDemandConverter*>(FOnDemandConverters->SlotValue(i));
    if (c != nullptr && c->SourceDataType() == fromDataType) sources.push_back(c);
  }
  for (const TOnDemandConverter* c : sources) {
    std::unique_ptr<TOnDemandConverter> copy = c->Clone();
    // Set before adding, because the slot is chosen from the hash of the source type.
    copy->SetSourceDataType(toDataType);
    FOnDemandConverters->Add(std::move(copy));
  }
}

TFetchConverter* TConverterManager::DetectFetchConverter(Word dbType, int dbLength, int dbScale,
                                                         Word destDataType) const {
  return FFetchConverters->FindItem(dbType, dbLength, dbScale, destDataType);
}

// Returns null when the pair is not registered; the converter stays owned by the dictionary or the
// shared table, so the caller must not delete it.
TOnDemandConverter* TConverterManager::DetectOnDemandConverter(Word sourceDataType,
                                                               Word destDataType) const {
  return FOnDemandConverters->FindItem(sourceDataType, destDataType);
}

}  // namespace vex
