// Cached updates of the in-memory record list (TMemData): the list of
// changed records in order of first change, their rollback values, applying
// the changes through OnApplyRecord, and committing, cancelling, reverting
// and restoring them.
//
// Invariant: an entry's Item is a live item of the list (RemoveItem takes the
// entry away with the item, FreeData frees the entries first). A walk that
// runs handlers remembers entries and items by serial number and looks them
// up again afterwards, since a handler may remove records or close the storage.
#include <cstring>

#include "Exceptions.h"
#include "MemData.h"

namespace vex {

// ---------------------------------------------------------------------------
// Entries and detached items

TMemData::TCacheItem* TMemData::AppendCacheEntry(PItemHeader item) {
  // The caller makes sure the item has no entry yet: a second one for the same serial would take
  // over the index slot while both stayed in the list.
  auto* entry = new TCacheItem;
  entry->Item = item;
  entry->Serial = item->Serial;
  if (LastCacheItem != nullptr)
    LastCacheItem->Next = entry;
  else
    Cache = entry;
  LastCacheItem = entry;
  FCacheIndex[entry->Serial] = entry;
  return entry;
}

// Gives null for a record with no entry. Walks rely on that to notice that a handler took an entry
// away.
TMemData::TCacheItem* TMemData::FindCacheEntry(uint64_t serial) const {
  auto found = FCacheIndex.find(serial);
  return found != FCacheIndex.end() ? found->second : nullptr;
}

// The entry must be in the list. The list is singly linked, so the predecessor is found by a scan
// from the head. The entry is only detached, and the caller still has to free it.
void TMemData::UnlinkCacheEntry(TCacheItem* entry) {
  TCacheItem* prev = nullptr;
  for (TCacheItem* e = Cache; e != nullptr && e != entry; e = e->Next) prev = e;
  if (prev != nullptr)
    prev->Next = entry->Next;
  else
    Cache = entry->Next;
  if (LastCacheItem == entry) LastCacheItem = prev;
  entry->Next = nullptr;
  FCacheIndex.erase(entry->Serial);
}

void TMemData::FreeCacheEntry(TCacheItem* entry) {
  if (entry->Restore != nullptr) FreeDetachedItem(entry->Restore);
  delete entry;
}

// Does nothing for an item without an entry. The item's rollback record is not touched here.
void TMemData::RemoveCacheEntry(PItemHeader item) {
  if (TCacheItem* entry = FindCacheEntry(item->Serial)) {
    UnlinkCacheEntry(entry);
    FreeCacheEntry(entry);
  }
}

// The items must still be alive, since each rollback record is reached through its item. The index
// is cleared once at the end, not entry by entry.
void TMemData::FreeCacheEntries() {
  while (Cache != nullptr) {
    TCacheItem* entry = Cache;
    Cache = entry->Next;
    if (entry->Item->Rollback != nullptr) {
      FreeDetachedItem(entry->Item->Rollback);
      entry->Item->Rollback = nullptr;
    }
    FreeCacheEntry(entry);
  }
  LastCacheItem = nullptr;
  FCacheIndex.clear();
}

int TMemData::CacheCount() const { return static_cast<int>(FCacheIndex.size()); }

// The copied bytes include references to blobs and other complex values, so both records share
// those objects. The added references let either one be freed on its own; FreeDetachedItem gives
// them back.
PItemHeader TMemData::CopyToNewItem(PItemHeader source) {
  PItemHeader item;
  BlockMan.AllocItem(item);
  InitItem(item);
  BlockMan.CopyRecord(source, item);
  AddRefComplexFields(BlockMan.GetRecordPtr(item), false);
  return item;
}

void TMemData::FreeDetachedItem(PItemHeader item) {
  FreeComplexFields(BlockMan.GetRecordPtr(item), true);
  BlockMan.FreeItem(item);
}

// FOrderSaved is forced on just for this call, and the caller's setting is put back afterwards.
void TMemData::RenumberAllItems() {
  const bool saved = FOrderSaved;
  FOrderSaved = true;
  RenumberItems(nullptr, 2);
  FOrderSaved = saved;
}

// ---------------------------------------------------------------------------
// Recording changes

void TMemData::CacheInsertedItem(PItemHeader item) { AppendCacheEntry(item); }

// Must run while the item still holds its old field values, because the rollback copy is taken
// from the item as it stands.
void TMemData::CacheUpdatedItem(PItemHeader item) {
  // A record changed again keeps its entry, and so its place in the order of first change.
  if (FindCacheEntry(item->Serial) == nullptr) AppendCacheEntry(item);
  // An insertion still pending stays an insertion: it is applied once, with its latest values, and
  // needs no rollback. Once applied, a further edit makes it an update.
  if (!(item->Status == isAppended && item->UpdateResult != urApplied)) {
    item->Status = isUpdated;
    // Taken only on the first edit. If a value goes from 1 to 2 and then to 3, the rollback still
    // holds 1.
    if (item->Rollback == nullptr) item->Rollback = CopyToNewItem(item);
    if (FHasBlobFields) {
      void* rec = BlockMan.GetRecordPtr(item);
      void* rollback = BlockMan.GetRecordPtr(item->Rollback);
      for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc* field = FFields[i];
        if (!field->IsBlob() || field->HasParent() || field->FieldDescKind() == fdkCalculated)
          continue;
        auto* old = static_cast<TBlob*>(SlotObject(FieldSlot(field, rollback)));
        // Only a blob object shared by both records and holding its earlier content needs
        // splitting. If the slots already differ, the rollback has its own blob from a previous
        // edit.
        if (old == nullptr || !old->CanRollback() || SlotObject(FieldSlot(field, rec)) != old)
          continue;
        // The rollback record gets a blob of the old content; the record
        // keeps the blob object its users hold, with the new content.
        TBlob* previous = old->Clone(true);
        old->Commit();
        SetSlotObject(FieldSlot(field, rollback), previous);
        // Drops the reference the rollback record held; the record's own reference keeps the blob
        // alive.
        old->Release();
      }
    }
  }
  // A new edit makes an entry pending again, even if its previous change had been applied.
  item->UpdateResult = urNone;
}

void TMemData::CacheDeleteCurrent() {
  PItemHeader item = CurrentItem;
  VEX_ASSERT(item != nullptr);
  if (item->Status == isDeleted) return;
  // Visibility is noted before the status changes, as the record count has to be corrected by the
  // difference.
  const bool wasVisible = !OmitRecord(item);
  if (item->Status == isAppended && item->UpdateResult != urApplied) {
    // An insertion never applied leaves no trace.
    RemoveCacheEntry(item);
    RemoveItem(item);
    if (wasVisible) --FRecordCount;
    if (CurrentItem != nullptr)
      RenumberItems(CurrentItem, 1);
    else
      FRecordNoOffset = 0;
    return;
  }
  const bool moves = item->Status == isUpdated || item->Status == isAppended;
  // The neighbours are noted now because restoring the rollback may move the item to another
  // sorted place.
  PItemHeader successor = item->Next;
  PItemHeader predecessor = item->Prev;
  // An updated record, or an appended one already applied, has its entry from before.
  if (item->Status == isUnmodified) AppendCacheEntry(item);
  // The deletion is applied with the record's original values, so pending edits are undone first.
  if (item->Status == isUpdated) RestoreRollback(item);
  item->Status = isDeleted;
  item->UpdateResult = urNone;
  item->FilterResult = fsNotChecked;
  if (moves) {
    item->Order = 0;
    // Position stays at the old spot, not with the moved item. In A, B, C with B deleted, C's
    // predecessor is B if B stayed put, or A if B moved behind C.
    if (successor != nullptr)
      CurrentItem = successor->Prev != nullptr ? successor->Prev : FirstItem;
    else
      CurrentItem =
          predecessor != nullptr && predecessor->Next != nullptr ? predecessor->Next : LastItem;
  }
  // The count drops only if the record was visible and is now omitted; a deleted record that is
  // still shown keeps counting.
  if (wasVisible && OmitRecord(item)) --FRecordCount;
  RenumberAllItems();
}

// ---------------------------------------------------------------------------
// Reverting

void TMemData::RestoreRollback(PItemHeader item) {
  PItemHeader rollbackItem = item->Rollback;
  if (rollbackItem == nullptr) return;
  void* rec = BlockMan.GetRecordPtr(item);
  void* rollback = BlockMan.GetRecordPtr(rollbackItem);
  if (FHasBlobFields) {
    for (int i = 0; i < FFields.Count(); ++i) {
      TFieldDesc* field = FFields[i];
      if (!field->IsBlob() || field->HasParent() || field->FieldDescKind() == fdkCalculated)
        continue;
      auto* current = static_cast<TBlob*>(SlotObject(FieldSlot(field, rec)));
      auto* old = static_cast<TBlob*>(SlotObject(FieldSlot(field, rollback)));
      // Nothing to exchange when a blob is missing or both records share one object.
      if (current == nullptr || old == nullptr || current == old) continue;
      // The blob object stays the same for the record's users; it takes the
      // old content.
      current->AddRef();
      current->SetData(old->GetData());
      // The rollback slot now refers to the record's own blob, so the byte copy below brings that
      // same object back. The reference added above keeps it alive while the record's fields are
      // freed.
      SetSlotObject(FieldSlot(field, rollback), current);
      old->Release();
    }
  }
  // The keys must be compared before the copy, after which both records are equal. Zero means the
  // key did not change and the item keeps its place.
  const int sign = IndexFieldCount() > 0 ? CompareRecordsBySortKey(rollback, rec) : 0;
  FreeComplexFields(rec, true);
  BlockMan.CopyRecord(rollbackItem, item);
  // Only the item's memory is freed: its field references went over to the record with the bytes,
  // and FreeDetachedItem would release them.
  BlockMan.FreeItem(rollbackItem);
  item->Rollback = nullptr;
  if (sign != 0) MoveItemToSortedPlace(item, sign);
}

// Callers unlink and free the cache entry first, because the item itself may be removed here and
// would take its entry with it. Renumbering is also left to them.
void TMemData::RevertItem(PItemHeader item) {
  switch (item->Status) {
    case isUnmodified:
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    case isUpdated:
      RestoreRollback(item);
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
      break;
    case isAppended:
      // The item has to be tested before RemoveItem, after which it can no longer be read.
      if (!OmitRecord(item)) --FRecordCount;
      RemoveItem(item);
      break;
    case isDeleted:
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      // The earlier filter result is dropped before OmitRecord is asked, so the count follows the
      // record's restored state.
      item->FilterResult = fsNotChecked;
      if (!OmitRecord(item)) ++FRecordCount;
      break;
  }
  DoCacheChanged();
}

void TMemData::RevertRecord() {
  if (CurrentItem == nullptr) return;
  TCacheItem* entry = FindCacheEntry(CurrentItem->Serial);
  if (entry == nullptr) return;
  UnlinkCacheEntry(entry);
  // The item pointer is read before the entry that holds it is freed.
  PItemHeader item = entry->Item;
  FreeCacheEntry(entry);
  RevertItem(item);
  RenumberAllItems();
}

void TMemData::CancelUpdates() {
  if (Cache == nullptr) return;
  DoCacheCanceled();
  // Takes the head afresh each time, so no pointer to a following entry is held across the revert.
  // Renumbering waits until the list is empty.
  while (Cache != nullptr) {
    TCacheItem* entry = Cache;
    UnlinkCacheEntry(entry);
    PItemHeader item = entry->Item;
    FreeCacheEntry(entry);
    RevertItem(item);
  }
  RenumberAllItems();
}

// Makes applied changes pending again. If 1 was changed to 2 and applied, Restore holds 1 and the
// rollback 2; afterwards the rollback holds 1 again and the entry has no result.
void TMemData::RestoreUpdates() {
  if (!FCachedUpdates) return;
  for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next) {
    PItemHeader item = entry->Item;
    if (entry->Restore != nullptr) {
      if (item->Rollback != nullptr) {
        FreeComplexFields(BlockMan.GetRecordPtr(item->Rollback), true);
        BlockMan.CopyRecord(entry->Restore, item->Rollback);
        // The references moved into the rollback with the bytes, so the emptied item is freed
        // without releasing its fields.
        BlockMan.FreeItem(entry->Restore);
      } else {
        item->Rollback = entry->Restore;
      }
      entry->Restore = nullptr;
    }
    item->UpdateResult = urNone;
  }
}

// ---------------------------------------------------------------------------
// Applying

void TMemData::ApplyUpdates(TUpdateRecKinds updateRecKinds) {
  if (!FCachedUpdates) return;
  const uint64_t currentSerial = CurrentItem != nullptr ? CurrentItem->Serial : 0;
  const bool wasBof = FBOF;
  const bool wasEof = FEOF;
  FInCacheProcessing = true;
  // Serial of the record being applied, or 0 outside the walk. On an exception it decides which
  // record becomes current.
  uint64_t applyingSerial = 0;
  bool moved = false;
  // Puts back the position: the remembered item while it is still in the
  // list, or the record that failed.
  auto restorePosition = [&](uint64_t serial, bool always) {
    if (!FActive) return;
    if (serial == 0) {
      if (always) {
        CurrentItem = nullptr;
        FBOF = wasBof;
        FEOF = wasEof;
      }
    } else if (PItemHeader item = FindItem(serial)) {
      SetCurrent(item);
    }
  };
  try {
    // Serial of the first record in the current run of suspended ones, 0 when there is none.
    uint64_t firstSuspended = 0;
    TCacheItem* entry = Cache;
    while (entry != nullptr) {
      PItemHeader item = entry->Item;
      if (item->UpdateResult == urApplied) {
        entry = entry->Next;
        continue;
      }
      const uint64_t serial = entry->Serial;
      // Noted before the handler runs, since the entry may be gone when it returns.
      const uint64_t nextSerial = entry->Next != nullptr ? entry->Next->Serial : 0;
      const bool lastItem = entry->Next == nullptr;
      applyingSerial = serial;
      VEX_ASSERT_MSG(FNewCacheRecBuf != nullptr && FOldCacheRecBuf != nullptr,
                     "ApplyUpdates: no exchange buffers (SetCacheRecBuf)");
      SetCurrent(item);
      // A handler that leaves the action alone counts as having failed.
      TUpdateRecAction action = urFail;
      bool applied = false;
      void* rec = BlockMan.GetRecordPtr(item);
      const size_t recordSize = static_cast<size_t>(FRecordSize);
      switch (item->Status) {
        case isUpdated:
          // The kinds form a bit set indexed by kind. A kind left out breaks off with applied
          // still false.
          if ((updateRecKinds & (1u << ukUpdate)) == 0) break;
          applied = true;
          std::memcpy(FNewCacheRecBuf, rec, recordSize);
          std::memcpy(FOldCacheRecBuf,
                      item->Rollback != nullptr ? BlockMan.GetRecordPtr(item->Rollback) : rec,
                      recordSize);
          ApplyRecord(ukUpdate, action, lastItem);
          break;
        case isAppended:
          if ((updateRecKinds & (1u << ukInsert)) == 0) break;
          applied = true;
          std::memcpy(FNewCacheRecBuf, rec, recordSize);
          std::memcpy(FOldCacheRecBuf, rec, recordSize);
          ApplyRecord(ukInsert, action, lastItem);
          break;
        case isDeleted:
          if ((updateRecKinds & (1u << ukDelete)) == 0) break;
          applied = true;
          std::memcpy(FNewCacheRecBuf, rec, recordSize);
          std::memcpy(FOldCacheRecBuf, rec, recordSize);
          ApplyRecord(ukDelete, action, lastItem);
          break;
        case isUnmodified:
          VEX_ASSERT_MSG(false, "ApplyUpdates: unmodified record in the cache list");
          break;
      }
      // A handler that closed the storage ends the walk: the list is gone.
      if (!FActive) break;
      // The handler may have freed the entry, so the old pointer is not used again.
      entry = FindCacheEntry(serial);
      if (entry == nullptr) {
        // The handler removed the record: go on with the noted successor.
        entry = nextSerial != 0 ? FindCacheEntry(nextSerial) : nullptr;
        continue;
      }
      item = entry->Item;
      if (!applied) {
        // A kind not asked for is left pending, with no result of its own.
        entry = entry->Next;
        continue;
      }
      // Deleted records take nothing back. A skipped update keeps its stored values, while an
      // appended record takes the buffer whatever the action.
      if (item->Status != isDeleted && (action != urSkip || item->Status == isAppended)) {
        // The exchange buffer may hold values read back after the write,
        // which replaced the stored record's own (a blob, a heap text): the
        // stored record is not read before it takes them, and the record's
        // place is found among its neighbours.
        rec = BlockMan.GetRecordPtr(item);
        std::memcpy(rec, FNewCacheRecBuf, recordSize);
        if (item->Status == isUpdated && item->Rollback != nullptr) {
          // Kept from the first application only, so repeated applying does not overwrite the
          // values RestoreUpdates needs.
          if (entry->Restore == nullptr) entry->Restore = CopyToNewItem(item->Rollback);
          void* rollback = BlockMan.GetRecordPtr(item->Rollback);
          // The rollback becomes a second holder of the new values: its old references go first,
          // then the copied ones are counted.
          FreeComplexFields(rollback, true);
          std::memcpy(rollback, rec, recordSize);
          AddRefComplexFields(rollback, false);
        }
        if (IndexFieldCount() > 0 && MoveItemToSortedPlace(item, 1)) moved = true;
      }
      // The first result that is not a suspension also settles the waiting run. With A and B
      // suspended and C applied, all three end up applied.
      if (action != urSuspended && firstSuspended != 0) {
        for (TCacheItem* e = FindCacheEntry(firstSuspended); e != nullptr && e != entry;
             e = e->Next)
          e->Item->UpdateResult = action;
      }
      item->UpdateResult = action;
      // Retry goes back to the start of the suspended run, or repeats this same record if there is
      // none.
      if (action == urRetry) {
        if (firstSuspended != 0 && FindCacheEntry(firstSuspended) != nullptr)
          entry = FindCacheEntry(firstSuspended);
        continue;
      }
      if (action == urSuspended) {
        if (firstSuspended == 0) firstSuspended = serial;
      } else {
        firstSuspended = 0;
      }
      entry = entry->Next;
    }
    // Cleared first, so an exception from the closing handler returns to the original position,
    // not to the last record applied.
    applyingSerial = 0;
    if (FActive) DoAfterApplyUpdates();
  } catch (...) {
    FInCacheProcessing = false;
    restorePosition(applyingSerial != 0 ? applyingSerial : currentSerial, true);
    throw;
  }
  FInCacheProcessing = false;
  restorePosition(currentSerial, true);
  if (!FActive) return;
  if (moved) RenumberItems(nullptr, 2);
  DoCacheApplied();
}

void TMemData::CommitUpdates() {
  // Records that did not get applied stay in the list with their changes; only applied ones are
  // committed below.
  if (GetUpdatesPending()) ApplyUpdates(kAllUpdateRecKinds);
  FInCacheProcessing = true;
  TCacheItem* prev = nullptr;
  TCacheItem* entry = Cache;
  bool removed = false;
  while (entry != nullptr) {
    TCacheItem* next = entry->Next;
    PItemHeader item = entry->Item;
    if (item->UpdateResult != urApplied) {
      prev = entry;
      entry = next;
      continue;
    }
    // Unlinked by hand using the tracked predecessor, which spares UnlinkCacheEntry's scan from
    // the head for each entry.
    if (prev != nullptr)
      prev->Next = next;
    else
      Cache = next;
    if (LastCacheItem == entry) LastCacheItem = prev;
    // The index must forget the entry before RemoveItem runs, or the entry would be freed there
    // and again below.
    FCacheIndex.erase(entry->Serial);
    if (item->Rollback != nullptr) {
      FreeDetachedItem(item->Rollback);
      item->Rollback = nullptr;
    }
    if (item->Status == isDeleted) {
      if (!OmitRecord(item)) --FRecordCount;
      RemoveItem(item);
      removed = true;
    } else {
      // An applied insertion or update becomes an ordinary record, with no rollback left to revert
      // to.
      item->Status = isUnmodified;
      item->UpdateResult = urNone;
      item->FilterResult = fsNotChecked;
    }
    FreeCacheEntry(entry);
    entry = next;
  }
  FInCacheProcessing = false;
  if (removed || FCachedUpdates) RenumberAllItems();
}

// ---------------------------------------------------------------------------
// Questions

bool TMemData::GetUpdatesPending() {
  for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next)
    if (entry->Item->UpdateResult != urApplied) return true;
  return false;
}

bool TMemData::HasUpdatedOrDeletedRecords() {
  for (TCacheItem* entry = Cache; entry != nullptr; entry = entry->Next) {
    const PItemHeader item = entry->Item;
    // Pending insertions are deliberately not counted here, unlike in GetUpdatesPending.
    if ((item->Status == isUpdated || item->Status == isDeleted) && item->UpdateResult != urApplied)
      return true;
  }
  return false;
}

// Only the pointers are kept, so the buffers must outlive their use. ApplyUpdates copies
// FRecordSize bytes into each and reads the new one back.
void TMemData::SetCacheRecBuf(void* newBuf, void* oldBuf) {
  FNewCacheRecBuf = newBuf;
  FOldCacheRecBuf = oldBuf;
}

// Leaves recBuf untouched when there is no current record. If the current record is omitted, the
// position first moves on to the next one.
void TMemData::GetOldRecord(void* recBuf) {
  if (GetBof() || GetEof() || CurrentItem == nullptr) return;
  if (OmitRecord(CurrentItem)) GetNextRecord(nullptr);
  if (CurrentItem == nullptr) return;
  // A record without a rollback is its own old version.
  BlockMan.GetRecord(CurrentItem->Rollback != nullptr ? CurrentItem->Rollback : CurrentItem,
                     recBuf);
}

}  // namespace vex
