// In-memory record list (TMemData): navigation, record numbers, bookmarks,
// insertion, update and deletion over the items of a TBlockManager. In
// order: life cycle; the live items and the serial table that finds an item
// by its serial number (a serial is never 0 nor listed twice: asserted
// there); which items are visible; navigation and record numbers over the
// visible items; bookmarks (serial lookups); then the record operations,
// which assert that there is a current item.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Exceptions.h"
#include "MemData.h"
#include "Startup.h"

namespace vex {

namespace {

// Stamp of a storage's contents: each InitData takes the next value, so a
// bookmark of earlier contents is told apart.
std::atomic<uint32_t> RefreshIterationCounter{1};

void InitializeMemData() {
  RefreshIterationCounter = 1;
  StartWaitProc = nullptr;
  StopWaitProc = nullptr;
  GetHostTitleProc = nullptr;
}

TUnitRegistrar registrar(250, "MemData", &InitializeMemData);

}  // namespace

TMemData::TMemData() { TMemData::InitData(); }

TMemData::~TMemData() {
  try {
    Close();
  } catch (...) {
    // Destructors never throw; FreeData has run in Close either way.
  }
}

// ---------------------------------------------------------------------------
// Lifecycle

void TMemData::InitData() {
  TData::InitData();
  FirstItem = nullptr;
  LastItem = nullptr;
  CurrentItem = nullptr;
  FRowsFetched = 0;
  FOrderSaved = false;
  FRefreshIteration = ++RefreshIterationCounter;
  FLiveItems.Clear();
  DropRecNoCache();
}

void TMemData::FreeData() {
  bool hasObjectFields = false;
  for (int i = 0; i < FFields.Count(); ++i) {
    const Word type = FFields[i]->DataType();
    if (FFields[i]->IsComplex() && type != dtExtAStr && type != dtExtWStr && type != dtExtVarBytes)
      hasObjectFields = true;
  }
  // Without large heap buffers the heap is dropped whole; records are then
  // visited only for their objects.
  const bool visit = FHasComplexFields && (FStringHeap->SysGetMem() || hasObjectFields);
  // Cache entries first: their rollback records release heap values.
  FreeCacheEntries();
  if (!FStringHeap->SysGetMem()) FStringHeap->Clear();
  if (visit) {
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
      FreeComplexFields(BlockMan.GetRecordPtr(item), true);
  }
  FStringHeap->Clear();
  BlockMan.FreeAllBlocks();
  InitData();
}

void TMemData::InitFields() {
  TData::InitFields();
  BlockMan.RecordSize = FRecordSize;
  FIndexFields.Clear();
  ParseIndexFieldNames();
}

void TMemData::ClearFields() {
  FIndexFields.Clear();
  FCalcRecBuf.reset();
  FCalcRecBuf2.reset();
  TData::ClearFields();
}

void TMemData::Reopen() {
  TData::Reopen();
  DropRecNoCache();
  if (!FFilterText.empty()) FilterUpdated();
  if (IndexFieldCount() > 0) SortItems();
}

// The text is parsed into new columns first: a bad text raises and leaves the
// previous text, columns and order in force, so the list stays sorted by the
// columns it is searched and inserted with (test
// RecordOrdering.BadIndexFieldNamesKeepsPreviousOrder).
void TMemData::SetIndexFieldNames(const std::string& value) {
  if (value == FIndexFieldNames) return;
  if (FActive || FPrepared) {
    std::vector<std::unique_ptr<TSortColumn>> columns;
    ParseIndexFieldNames(value, columns);
    FIndexFields.Clear();
    for (auto& column : columns) FIndexFields.Add(column.release());
    FIndexFieldNames = value;
    if (FActive) SortItems();
  } else {
    FIndexFieldNames = value;
  }
}

void* TMemData::CalcRecBuf() {
  if (!FCalcRecBuf)
    FCalcRecBuf = std::make_unique<char[]>(static_cast<size_t>(FRecordSize + FCalcRecordSize));
  return FCalcRecBuf.get();
}

// ---------------------------------------------------------------------------
// Live items

void TMemData::RegisterItem(PItemHeader item) {
  item->Serial = ++FLastSerial;
  FLiveItems.Insert(FLastSerial, item);
}

void TMemData::UnregisterItem(PItemHeader item) {
  FLiveItems.Erase(item->Serial);
  item->Serial = 0;
}

PItemHeader TMemData::FindItem(uint64_t serial) const { return FLiveItems.Find(serial); }

// ---------------------------------------------------------------------------
// TItemSerialTable

namespace {

// Neither end of a serial table's page list may be an absent page.
template <class TPages>
void TrimAbsentEnds(TPages& pages, uint64_t& firstPage) {
  while (!pages.empty() && pages.back() == nullptr) pages.pop_back();
  size_t lead = 0;
  while (lead < pages.size() && pages[lead] == nullptr) ++lead;
  if (lead != 0) {
    pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(lead));
    firstPage += lead;
  }
}

}  // namespace

void TItemSerialTable::Insert(uint64_t serial, PItemHeader item) {
  VEX_ASSERT(serial != 0 && item != nullptr);
  const uint64_t pageNo = serial / kPageSlots;
  if (FPages.empty()) {
    FFirstPage = pageNo;
  } else if (pageNo < FFirstPage) {
    FPages.insert(FPages.begin(), static_cast<size_t>(FFirstPage - pageNo), nullptr);
    FFirstPage = pageNo;
  }
  const size_t at = static_cast<size_t>(pageNo - FFirstPage);
  if (at >= FPages.size()) FPages.resize(at + 1, nullptr);
  TPage*& page = FPages[at];
  if (page == nullptr) {
    try {
      page = NewPage();
    } catch (...) {
      TrimAbsentEnds(FPages, FFirstPage);
      throw;
    }
  }
  PItemHeader& slot = page->Items[serial % kPageSlots];
  VEX_ASSERT(slot == nullptr);
  if (slot == nullptr) {
    ++page->Count;
    ++FCount;
  }
  slot = item;
}

void TItemSerialTable::Erase(uint64_t serial) {
  TPage* page = PageOf(serial);
  if (page == nullptr) return;
  PItemHeader& slot = page->Items[serial % kPageSlots];
  if (slot == nullptr) return;
  slot = nullptr;
  --FCount;
  if (--page->Count != 0) return;
  // An empty page goes; so do the absent pages it leaves at either end.
  FreePage(page);
  FPages[static_cast<size_t>(serial / kPageSlots - FFirstPage)] = nullptr;
  TrimAbsentEnds(FPages, FFirstPage);
}

void TItemSerialTable::Clear() {
  for (TPage* page : FPages) FreePage(page);
  std::vector<TPage*>().swap(FPages);
  FFirstPage = 0;
  FCount = 0;
}

TItemSerialTable::TPage* TItemSerialTable::NewPage() {
  void* memory = FPool != nullptr ? FPool->Alloc(sizeof(TPage)) : std::malloc(sizeof(TPage));
  if (memory == nullptr) throw std::bad_alloc();
  std::memset(memory, 0, sizeof(TPage));
  return static_cast<TPage*>(memory);
}

void TItemSerialTable::FreePage(TPage* page) {
  if (page == nullptr) return;
  if (FPool != nullptr)
    FPool->Free(page);
  else
    std::free(page);
}

void TMemData::InitItem(PItemHeader item) {
  item->Rollback = nullptr;
  item->Status = isUnmodified;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  item->Order = 0;
  item->SavedOrder = 0;
}

// ---------------------------------------------------------------------------
// Visibility

bool TMemData::OmitRecord(PItemHeader item) {
  if (item == nullptr) return true;
  if (item->FilterResult == fsOmitted) return true;
  if (item->FilterResult == fsNotOmitted) return false;
  const bool omit = (FCachedUpdates && (FFilterItemTypes & ItemTypeBit(item->Status)) == 0) ||
                    FilterOmits(BlockMan.GetRecordPtr(item));
  item->FilterResult = omit ? fsOmitted : fsNotOmitted;
  return omit;
}

bool TMemData::FilterOmits(void* rec) {
  if (FCalcRecordSize > 0 && (FFilterFunc || FFilterMDFunc || FilterExpressionUsesCalcFields())) {
    void* calc = CalcRecBuf();
    if (OnGetCachedBuffer)
      OnGetCachedBuffer(calc, rec);
    else
      std::memcpy(calc, rec, static_cast<size_t>(FRecordSize));
    rec = calc;
  }
  FilterRecBuf = rec;
  return !((!FFilterFunc || FFilterFunc(rec)) && (!FFilterMDFunc || FFilterMDFunc(rec)) &&
           (!HasFilterExpression() || EvalFilterExpression()) &&
           (!FFilterRangeFunc || FFilterRangeFunc(rec)));
}

void TMemData::ClearItemsOmittedStatus() {
  for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
    item->FilterResult = fsNotChecked;
}

void TMemData::FilterUpdated() {
  ClearItemsOmittedStatus();
  RenumberItems(nullptr, 2);
  if (FRecordCount == 0) FEOF = true;
}

// Visibility depends on the item types: cached answers are dropped.
void TMemData::SetFilterItemTypes(TItemTypes value) {
  if (value == FFilterItemTypes) return;
  TData::SetFilterItemTypes(value);
  FilterUpdated();
}

void TMemData::UpdateCachedBuffer(PItemHeader fItem, PItemHeader lItem) {
  if (!OnGetCachedBuffer || FCalcRecordSize > 0) return;
  for (PItemHeader item = fItem != nullptr ? fItem : FirstItem; item != nullptr;
       item = item->Next) {
    OnGetCachedBuffer(BlockMan.GetRecordPtr(item), nullptr);
    if (item == (lItem != nullptr ? lItem : LastItem)) break;
  }
}

// ---------------------------------------------------------------------------
// Navigation

void TMemData::SetCurrent(PItemHeader item) {
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
}

void TMemData::SetToBegin() {
  CurrentItem = nullptr;
  FBOF = true;
  if (FirstItem != nullptr) FEOF = false;
}

void TMemData::SetToEnd() {
  CurrentItem = nullptr;
  FEOF = true;
  if (FirstItem != nullptr) FBOF = false;
}

bool TMemData::GetBof() const { return CurrentItem == nullptr && FBOF; }

bool TMemData::GetEof() const { return CurrentItem == nullptr && FEOF; }

void TMemData::GetNextRecord(void* recBuf) {
  if (GetEof()) return;
  PItemHeader item;
  if (GetBof()) {
    FBOF = false;
    item = FirstItem;
  } else {
    item = CurrentItem != nullptr ? CurrentItem->Next : FirstItem;
  }
  while (item != nullptr && OmitRecord(item)) item = item->Next;
  if (item == nullptr) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  SetCurrent(item);
  if (recBuf != nullptr) BlockMan.GetRecord(item, recBuf);
}

void TMemData::GetPriorRecord(void* recBuf) {
  if (GetBof()) return;
  PItemHeader item;
  if (GetEof()) {
    FEOF = false;
    item = LastItem;
  } else {
    item = CurrentItem != nullptr ? CurrentItem->Prev : LastItem;
  }
  while (item != nullptr && OmitRecord(item)) item = item->Prev;
  if (item == nullptr) {
    CurrentItem = nullptr;
    FBOF = true;
    return;
  }
  SetCurrent(item);
  if (recBuf != nullptr) BlockMan.GetRecord(item, recBuf);
}

void TMemData::GetRecord(void* recBuf) {
  if (GetBof() || GetEof()) return;
  if (CurrentItem == nullptr || OmitRecord(CurrentItem)) {
    GetNextRecord(recBuf);
    return;
  }
  if (recBuf != nullptr) BlockMan.GetRecord(CurrentItem, recBuf);
}

// ---------------------------------------------------------------------------
// Record numbers

void TMemData::DropRecNoCache() {
  FRecordNoCache.clear();
  FHasRecordNoCache = false;
}

int TMemData::GetRecordNo() const {
  return CurrentItem != nullptr ? CurrentItem->Order + FRecordNoOffset : 0;
}

// A change near the end renumbers forward to the end and one near the start
// backward to the start, whichever half is shorter; FRecordNoOffset keeps the
// first record at number 1 when the earlier side is left alone.
void TMemData::RenumberItems(PItemHeader h, int mode) {
  DropRecNoCache();
  if (mode == 2) {
    if (FirstItem == nullptr) return;
    if (!FOrderSaved) {
      for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
        item->SavedOrder = item->Order;
      FOrderSaved = true;
    }
    int n = 1;
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
      item->Order = OmitRecord(item) ? 0 : n++;
    FRecordNoOffset = 0;
    FRecordCount = n - 1;
    return;
  }
  VEX_ASSERT(h != nullptr);
  PItemHeader ref = h->Next != nullptr ? h->Next : h->Prev;
  if (ref == nullptr) {
    h->Order = OmitRecord(h) ? 0 : 1;
    FRecordNoOffset = 0;
    return;
  }
  if (ref->Order > (FRecordCount + FRecordNoOffset) / 2) {
    PItemHeader before = h->Prev;
    while (before != nullptr && OmitRecord(before)) before = before->Prev;
    int n;
    if (before != nullptr) {
      n = before->Order + 1;
    } else {
      n = 1;
      FRecordNoOffset = 0;
    }
    for (PItemHeader item = h; item != nullptr; item = item->Next)
      item->Order = OmitRecord(item) ? 0 : n++;
  } else {
    PItemHeader after = h->Next;
    while (after != nullptr && OmitRecord(after)) after = after->Next;
    int n;
    if (after != nullptr) {
      n = after->Order - 1;
      if (mode == 1)
        --FRecordNoOffset;
      else if (!OmitRecord(h))
        ++FRecordNoOffset;
    } else {
      n = FRecordCount;
      FRecordNoOffset = 0;
    }
    for (PItemHeader item = h; item != nullptr; item = item->Prev)
      item->Order = OmitRecord(item) ? 0 : n--;
  }
}

void TMemData::NumberItemsFrom(PItemHeader item, bool noCount, bool backward) {
  DropRecNoCache();
  if (item == nullptr) return;
  if (backward) {
    int n = item->Order;
    for (PItemHeader p = item; p != nullptr; p = p->Prev) p->Order = OmitRecord(p) ? 0 : n--;
    return;
  }
  PItemHeader before = item->Prev;
  while (before != nullptr && OmitRecord(before)) before = before->Prev;
  int n = before != nullptr ? before->Order + 1 : 1;
  for (PItemHeader p = item; p != nullptr; p = p->Next) {
    if (OmitRecord(p)) {
      p->Order = 0;
    } else {
      p->Order = n++;
      if (!noCount) ++FRecordCount;
    }
  }
}

void TMemData::SetRecordNo(int value) {
  if (FirstItem == nullptr || value <= 0) return;
  if (FHasRecordNoCache) {
    if (value <= static_cast<int>(FRecordNoCache.size()))
      SetCurrent(FRecordNoCache[static_cast<size_t>(value) - 1]);
    return;
  }
  PItemHeader last = LastItem;
  while (last != nullptr && OmitRecord(last)) last = last->Prev;
  if (last == nullptr) return;
  // A hidden current item carries no number to measure from; the walk then
  // starts at the first or the last visible item (test
  // RecordList.RandomOperationsMatchModel).
  PItemHeader current = CurrentItem != nullptr ? CurrentItem : FirstItem;
  if (OmitRecord(current)) current = nullptr;
  const int lastNo = last->Order + FRecordNoOffset;
  const int toLast = std::abs(value - lastNo);
  const int toCurrent =
      current != nullptr ? std::abs(value - (current->Order + FRecordNoOffset)) : INT32_MAX;
  PItemHeader item;
  bool forward;
  if (value < toLast && value < toCurrent) {
    item = FirstItem;
    forward = true;
  } else {
    item = toCurrent <= toLast ? current : last;
    forward = item->Order + FRecordNoOffset < value;
  }
  PItemHeader visited = nullptr;
  for (;;) {
    if (item == nullptr) {
      // Past the last item: a provider record set reads more rows.
      if (!forward || !Fetch(false)) return;
      item = visited != nullptr ? visited->Next : FirstItem;
      if (item == nullptr) return;
      continue;
    }
    if (!OmitRecord(item) && item->Order + FRecordNoOffset == value) {
      SetCurrent(item);
      return;
    }
    visited = item;
    item = forward ? item->Next : item->Prev;
  }
}

// Items whose filter answer was cleared without renumbering (a find on an
// unfiltered dataset does so) are judged again: taking only the answers
// already known left them out, and a binary search over the cache missed
// them (test MemDSLocate.BinarySearchAfterAFindOnAnUnfilteredDataset).
int TMemData::PrepareRecNoCache() {
  if (!FHasRecordNoCache) {
    FRecordNoCache.clear();
    FRecordNoCache.reserve(static_cast<size_t>(std::max(GetRecordCount(), 0)));
    for (PItemHeader item = FirstItem; item != nullptr; item = item->Next)
      if (!OmitRecord(item)) FRecordNoCache.push_back(item);
    FHasRecordNoCache = true;
  }
  return static_cast<int>(FRecordNoCache.size());
}

// ---------------------------------------------------------------------------
// Bookmarks. The item of a bookmark is looked up by its serial number in the
// table of live items; a released item is simply not found (its memory is
// never read), and the bookmark falls back to its record number
// (test RecordList.BookmarkOfFreedItemFallsBackToRecordNumber).

void TMemData::GetBookmark(TRecBookmark* bookmark) {
  bookmark->RefreshIteration = FRefreshIteration;
  bookmark->Serial = CurrentItem != nullptr ? CurrentItem->Serial : 0;
  bookmark->Order = CurrentItem != nullptr ? GetRecordNo() : -1;
}

void TMemData::SetToBookmark(const TRecBookmark* bookmark) {
  if (bookmark != nullptr && bookmark->RefreshIteration == FRefreshIteration) {
    if (PItemHeader item = FindItem(bookmark->Serial)) {
      SetCurrent(item);
      return;
    }
  }
  TData::SetToBookmark(bookmark);
}

bool TMemData::BookmarkValid(const TRecBookmark* bookmark) {
  if (bookmark == nullptr) return false;
  PItemHeader item =
      bookmark->RefreshIteration == FRefreshIteration ? FindItem(bookmark->Serial) : nullptr;
  bool valid = bookmark->Order != -1 && bookmark->Order <= FRecordCount;
  if (!valid && item != nullptr) {
    const int no = item->Order + FRecordNoOffset;
    valid = no != -1 && no <= FRecordCount;
  }
  if (valid && (FCachedUpdates || FFilterFunc || HasFilterExpression() || FFilterMDFunc))
    valid = item != nullptr && !OmitRecord(item);
  return valid;
}

int TMemData::CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2) {
  if (bookmark1 == nullptr || bookmark2 == nullptr)
    return TData::CompareBookmarks(bookmark1, bookmark2);
  if (bookmark1->RefreshIteration == bookmark2->RefreshIteration) {
    if (bookmark1->Serial != 0 && bookmark1->Serial == bookmark2->Serial) return 0;
    if (bookmark1->RefreshIteration == FRefreshIteration) {
      PItemHeader item1 = FindItem(bookmark1->Serial);
      PItemHeader item2 = FindItem(bookmark2->Serial);
      if (item1 != nullptr && item2 != nullptr)
        return (item1->Order > item2->Order) - (item1->Order < item2->Order);
    }
  }
  return TData::CompareBookmarks(bookmark1, bookmark2);
}

// ---------------------------------------------------------------------------
// Records

void TMemData::PutRecord(void* recBuf) {
  VEX_ASSERT(CurrentItem != nullptr);
  DropRecNoCache();
  CurrentItem->FilterResult = fsNotChecked;
  BlockMan.PutRecord(CurrentItem, recBuf);
}

void TMemData::AppendRecord(void* recBuf) {
  SetToEnd();
  InsertRecord(recBuf);
}

void TMemData::InsertRecord(void* recBuf) {
  if (!FCachedUpdates) {
    CheckPlacing(recBuf);
    DoAppend();
  }
  AddRecord(recBuf);
}

void TMemData::AddRecord(void* recBuf) {
  PItemHeader previous = CurrentItem;
  PItemHeader item;
  BlockMan.AllocItem(item);
  InitItem(item);
  RegisterItem(item);
  if (GetBof() || (CurrentItem == nullptr && !GetEof())) {
    item->Prev = nullptr;
    item->Next = FirstItem;
    if (FirstItem != nullptr) FirstItem->Prev = item;
    FirstItem = item;
    if (LastItem == nullptr) LastItem = item;
  } else if (GetEof()) {
    item->Order = LastItem != nullptr ? LastItem->Order + 1 : 1;
    item->Next = nullptr;
    item->Prev = LastItem;
    if (LastItem != nullptr) LastItem->Next = item;
    LastItem = item;
    if (FirstItem == nullptr) FirstItem = item;
  } else {
    item->Next = CurrentItem;
    item->Prev = CurrentItem->Prev;
    if (CurrentItem->Prev != nullptr)
      CurrentItem->Prev->Next = item;
    else
      FirstItem = item;
    CurrentItem->Prev = item;
  }
  SetCurrent(item);
  PutRecord(recBuf);
  if (FHasBlobFields) {
    for (int i = 0; i < FFields.Count(); ++i) {
      TFieldDesc* field = FFields[i];
      if (!field->IsBlob() || field->HasParent() || field->FieldDescKind() == fdkCalculated)
        continue;
      if (auto* blob = static_cast<TBlob*>(SlotObject(FieldSlot(field, recBuf)))) blob->Commit();
    }
  }
  if (IndexFieldCount() > 0) {
    const int sign =
        previous != nullptr ? CompareRecordsBySortKey(recBuf, BlockMan.GetRecordPtr(previous)) : -1;
    MoveItemToSortedPlace(item, sign);
  }
  if (FCachedUpdates && !FLocalUpdate) {
    item->Status = isAppended;
    item->UpdateResult = urNone;
    CacheInsertedItem(item);
  }
  if (!OmitRecord(item)) ++FRecordCount;
  RenumberItems(item, 0);
}

// An update that hides or shows the record renumbers the others, so that
// record numbers stay 1..RecordCount (test RecordList.RandomOperationsMatchModel).
// The write (DoUpdate) may read the row back into recBuf: a blob the stored
// record shares takes the new content in place, other values are recBuf's
// own. So after the write the stored record is not read until recBuf has
// replaced it, and the record's place in the sort is found among its
// neighbours by the values it now holds
// (DBFDataSetSortedPost.APostPlacesTheRowByTheValuesTheTableStored); what
// may fail in that placing was tried before the write (CheckPlacing).
void TMemData::UpdateRecord(void* recBuf) {
  VEX_ASSERT(CurrentItem != nullptr);
  FFilterUseRollBack = false;
  bool wasVisible = false;
  if (!FCachedUpdates) {
    wasVisible = !OmitRecord(CurrentItem);
    CheckPlacing(recBuf);
    DoUpdate();
  } else {
    if (!FLocalUpdate) CacheUpdatedItem(CurrentItem);
    wasVisible = !OmitRecord(CurrentItem);
  }
  PutRecord(recBuf);
  if (IndexFieldCount() > 0 && MoveItemToSortedPlace(CurrentItem, 1)) {
    RenumberItems(nullptr, 2);
    return;
  }
  const bool visible = !OmitRecord(CurrentItem);
  if (wasVisible && !visible) {
    --FRecordCount;
    RenumberItems(CurrentItem, 1);
  } else if (!wasVisible && visible) {
    ++FRecordCount;
    RenumberItems(CurrentItem, 0);
  }
}

void TMemData::DeleteRecord() {
  if (CurrentItem != nullptr && CurrentItem == LastItem) Fetch(false);
  if (!FCachedUpdates) {
    EnsureRecordFetched(nullptr, false);
    DoDelete();
    RemoveRecord();
  } else if (FLocalUpdate) {
    RemoveRecord();
  } else {
    CacheDeleteCurrent();
  }
}

// Removing a hidden record changes no record number, so only a visible one
// is counted off and renumbered around (test RecordList.RandomOperationsMatchModel).
void TMemData::RemoveRecord() {
  PItemHeader item = CurrentItem;
  VEX_ASSERT(item != nullptr);
  const uint64_t serial = item->Serial;
  if (FCachedUpdates) RevertRecord();
  bool renumber = true;
  if (FindItem(serial) != nullptr) {
    const bool visible = !OmitRecord(item);
    RemoveItem(item);
    if (visible)
      --FRecordCount;
    else
      renumber = false;
  }
  if (CurrentItem != nullptr && renumber)
    RenumberItems(CurrentItem, 1);
  else
    DropRecNoCache();
  if (FirstItem == nullptr) FRecordNoOffset = 0;
}

void TMemData::RemoveItem(PItemHeader item) {
  if (item->Prev != nullptr)
    item->Prev->Next = item->Next;
  else
    FirstItem = item->Next;
  if (item->Next != nullptr)
    item->Next->Prev = item->Prev;
  else
    LastItem = item->Prev;
  if (item == CurrentItem) CurrentItem = item->Next != nullptr ? item->Next : item->Prev;
  if (FirstItem == nullptr) {
    CurrentItem = nullptr;
    FBOF = true;
    FEOF = true;
  }
  DropRecNoCache();
  // A removed record takes its cache entry and rollback values with it, so
  // no entry ever names a released item.
  RemoveCacheEntry(item);
  if (item->Rollback != nullptr) {
    FreeDetachedItem(item->Rollback);
    item->Rollback = nullptr;
  }
  FreeComplexFields(BlockMan.GetRecordPtr(item), true);
  UnregisterItem(item);
  BlockMan.FreeItem(item);
}

void TMemData::RefreshRecord(void* recBuf) {
  VEX_ASSERT(CurrentItem != nullptr);
  RemoveCacheEntry(CurrentItem);
  CurrentItem->Status = isUnmodified;
  CurrentItem->UpdateResult = urNone;
  PutRecord(recBuf);
}

TItemStatus TMemData::GetUpdateStatus() {
  return CurrentItem != nullptr ? CurrentItem->Status : isUnmodified;
}

TUpdateRecAction TMemData::GetUpdateResult() {
  return CurrentItem != nullptr ? CurrentItem->UpdateResult : urNone;
}

}  // namespace vex
