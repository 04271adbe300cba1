// TCRRecordSet: reading rows block by block (forward, backward, into a
// reused block for forward-only record sets), linking them into the record
// list, and navigation that reads more rows. See CRAccess_RecordSet.h.
#include <algorithm>
#include <exception>

#include "CLRClasses.h"
#include "CRAccess_RecordSet.h"
#include "Exceptions.h"

namespace vex {

// ===========================================================================
// Fetching

void TCRRecordSet::FetchAll() {
  while (Fetch(false)) {
  }
}

void* TCRRecordSet::RecordOfBlock(PBlockHeader block, int index) const {
  return BlockMan.GetRecordPtr(ItemOfBlock(block, index));
}

PItemHeader TCRRecordSet::ItemOfBlock(PBlockHeader block, int index) const {
  return BlockMan.ItemOfBlock(block, index);
}

void TCRRecordSet::DoBeforeFetch(bool& cancel) {
  if (FWaitForFetchBreak) throw Exception("Query opening was canceled during data fetching");
  if (OnBeforeFetch) OnBeforeFetch(cancel);
  if (cancel) {
    TCRCommand* command = GetCommand();
    const TCursorState state = command->GetCursorState();
    if (state == csFetching || state == csFetchingAll) command->SetCursorState(csFetched);
  }
}

void TCRRecordSet::DoAfterFetch() {
  if (OnAfterFetch) OnAfterFetch();
}

bool TCRRecordSet::Fetch(bool fetchBack) {
  TCRCommand* command = GetCommand();
  const TCursorState state = command->GetCursorState();
  if (state == csInactive || state == csFetched) return false;
  bool cancel = false;
  DoBeforeFetch(cancel);
  if (cancel) return false;
  bool result;
  try {
    result = InternalFetch(fetchBack);
  } catch (...) {
    if (fetchBack)
      FBOF = true;
    else
      FEOF = true;
    DoAfterFetch();
    throw;
  }
  DoAfterFetch();
  if (command->GetCursorState() == csFetched && AfterFetchAll) AfterFetchAll();
  if (command->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    const TCommandType commandType = command->CommandType();
    command->Unprepare();
    command->SetCommandType(commandType);
    FPrepared = false;
  }
  return result;
}

void TCRRecordSet::InitBlock(PBlockHeader block) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < block->ItemCount; ++i) {
    char* rec = static_cast<char*>(RecordOfBlock(block, i));
    for (int f = 0; f < FFields.Count(); ++f) {
      TFieldDesc* field = FFields[f];
      if (field->IsComplex() && !field->HasParent() && field->FieldDescKind() != fdkCalculated)
        Marshal::WriteIntPtr(FieldSlot(field, rec), nullptr);
    }
  }
}

void TCRRecordSet::LinkFetchedRows(PBlockHeader block, int rows, bool fetchBack, bool reused,
                                   int savedFirstOrder, int savedLastOrder) {
  const int capacity = block->ItemCount;
  // The rows become used items; the unused tail goes back to the free list at once.
  BlockMan.AttachBlock(block, rows);
  for (int i = 0; i < rows; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    InitItem(item);
    RegisterItem(item);
  }
  for (int i = rows; i < capacity; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    FreeComplexFields(BlockMan.GetRecordPtr(item), true);
  }

  if (!fetchBack) {
    PItemHeader prev = reused ? nullptr : LastItem;
    int order = reused ? savedLastOrder : (LastItem != nullptr ? LastItem->Order : 0);
    if (FUniDirectional || FirstItem == nullptr || reused) FirstItem = ItemOfBlock(block, 0);
    for (int i = 0; i < rows; ++i) {
      PItemHeader item = ItemOfBlock(block, i);
      item->Prev = prev;
      item->Next = nullptr;
      if (prev != nullptr) prev->Next = item;
      item->Order = ++order;
      prev = item;
    }
    LastItem = prev;
  } else {
    PItemHeader next = reused ? nullptr : FirstItem;
    int order =
        reused ? savedFirstOrder : (FirstItem != nullptr ? FirstItem->Order : FRecordCount + 1);
    if (LastItem == nullptr || reused) LastItem = ItemOfBlock(block, rows - 1);
    for (int i = rows - 1; i >= 0; --i) {
      PItemHeader item = ItemOfBlock(block, i);
      item->Next = next;
      item->Prev = nullptr;
      if (next != nullptr) next->Prev = item;
      item->Order = --order;
      next = item;
    }
    FirstItem = next;
  }
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
}

// What a removal releases of a record, its block item aside: the cache
// entry, the rollback copy, the values and the serial.
void TCRRecordSet::ReleaseWindowItem(PItemHeader item) {
  RemoveCacheEntry(item);
  if (item->Rollback != nullptr) {
    FreeDetachedItem(item->Rollback);
    item->Rollback = nullptr;
  }
  FreeComplexFields(BlockMan.GetRecordPtr(item), true);
  if (item->Serial != 0) UnregisterItem(item);
}

void TCRRecordSet::ProcessFetchedRows(PBlockHeader block, int rows, bool fetchBack) {
  if (HasOmitFilter() && !FFetchAll) {
    PItemHeader from = fetchBack ? ItemOfBlock(block, rows - 1) : ItemOfBlock(block, 0);
    NumberItemsFrom(from, FNoCountData, fetchBack);
  } else if (!fetchBack && !FNoCountData) {
    FRecordCount += rows;
  }
}

bool TCRRecordSet::InternalFetch(bool fetchBack) {
  TCRCommand* command = GetCommand();
  if (command->GetCursorState() < csFetching) command->SetCursorState(csFetching);
  if (!CanFetchRows(fetchBack)) return false;

  // The block: the forward-only one again, or a new one.
  PBlockHeader block = nullptr;
  // reused: the window moves on and every record of the list leaves it; the
  // block of the last fetch is taken over (forward-only record sets keep one
  // block).
  const bool reused = (FUniDirectional || ReuseFetchBlock()) && BlockMan.FirstBlock() != nullptr;
  const int savedFirstOrder = FirstItem != nullptr ? FirstItem->Order : FRecordCount + 1;
  const int savedLastOrder = LastItem != nullptr ? LastItem->Order : 0;
  PItemHeader savedFirst = FirstItem;
  PItemHeader savedLast = LastItem;
  if (reused) {
    // Records the user entered live in blocks of their own: they are
    // released with their items, so that no serial names an item outside
    // the list and the block taken over is the fetch's (test
    // RecordSetFetch.ForwardOnlyWindowTakesEnteredRecordsAlong).
    block = BlockMan.LastFilledBlock();
    for (PItemHeader item = FirstItem; item != nullptr;) {
      PItemHeader next = item->Next;
      ReleaseWindowItem(item);
      if (item->Block != block) BlockMan.FreeItem(item);
      item = next;
    }
    FirstItem = LastItem = CurrentItem = nullptr;
    // Nil when releasing the rollback copies emptied it.
    block = BlockMan.LastFilledBlock();
    if (block != nullptr) {
      // The block manager detaches every item, the free ones of a short
      // earlier block included.
      BlockMan.DetachBlock(block);
      // FetchRows changed since the block was made: a block of the new size.
      if (block->ItemCount != std::max(FFetchRows, 1)) {
        BlockMan.ReleaseBlock(block);
        block = nullptr;
      }
    }
  }
  if (block == nullptr)
    BlockMan.AllocDetachedBlock(block, static_cast<uint16_t>(std::max(FFetchRows, 1)));
  if (FFetchBuffer == nullptr) AllocFetchBuffer();
  InitBlock(block);

  int rows = 0;
  try {
    FInFetching = true;
    FetchBlock(block, fetchBack, FLastRowsObtained);
    FInFetching = false;
    rows = std::clamp(FLastRowsObtained, 0, static_cast<int>(block->ItemCount));

    if (rows == 0) {
      for (int i = 0; i < block->ItemCount; ++i) FreeComplexFields(RecordOfBlock(block, i), true);
      BlockMan.ReleaseBlock(block);
      FreeFetchBuffer();
      AfterFetchEnd(fetchBack);
      if (BlockMan.FirstBlock() == nullptr) InitData();
      return false;
    }

    // Values are decrypted before anybody can see the rows.
    if (FEncryptor != nullptr && FEncryptedFieldCount > 0)
      for (int i = 0; i < rows; ++i) DecryptRecord(RecordOfBlock(block, i));
    LinkFetchedRows(block, rows, fetchBack, reused, savedFirstOrder, savedLastOrder);
  } catch (...) {
    FInFetching = false;
    // Rows linked before the failure are unregistered; the block goes with
    // whatever of it reached the free list.
    // Item headers mean something only once the block is handed back.
    const bool attached = !BlockMan.IsTakenOver(block);
    for (int i = 0; i < block->ItemCount; ++i) {
      PItemHeader item = ItemOfBlock(block, i);
      if (attached && item->Flag == kItemUsed && item->Serial != 0) UnregisterItem(item);
      FreeComplexFields(BlockMan.GetRecordPtr(item), true);
    }
    BlockMan.ReleaseBlock(block);
    if (reused) {
      // The earlier rows lived in the reused block: nothing is left to
      // restore, and the list must not point into the freed block.
      InitData();
    } else {
      FirstItem = savedFirst;
      LastItem = savedLast;
      if (FirstItem != nullptr) FirstItem->Prev = nullptr;
      if (LastItem != nullptr) LastItem->Next = nullptr;
    }
    std::exception_ptr error = std::current_exception();
    try {
      throw;
    } catch (const std::exception& e) {
      if (HandleFetchError(e)) return false;
    }
    std::rethrow_exception(error);
  }

  PItemHeader firstNew = ItemOfBlock(block, 0);
  PItemHeader lastNew = ItemOfBlock(block, rows - 1);
  UpdateCachedBuffer(firstNew, lastNew);
  ProcessFetchedRows(block, rows, fetchBack);
  if (!fetchBack && !FNoCountData) {
    FRowsFetched += rows;
    if (rows < block->ItemCount) FNoCountData = true;
  }
  AfterFetchBlock(block, fetchBack);
  const TCursorState state = command->GetCursorState();
  if (state == csInactive || state == csFetched) FreeFetchBuffer();
  return true;
}

// ===========================================================================
// Navigation that reads more rows

void TCRRecordSet::GetNextRecord(void* recBuf) {
  if (GetEof()) return;
  if (FirstItem == nullptr && !Fetch(false)) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  PItemHeader item;
  if (GetBof() || CurrentItem == nullptr) {
    FBOF = false;
    item = FirstItem;
  } else {
    item = CurrentItem->Next;
  }
  for (;;) {
    while (item != nullptr && OmitRecord(item)) item = item->Next;
    if (item != nullptr) break;
    PItemHeader previousLast = LastItem;
    const bool reuses = FUniDirectional || ReuseFetchBlock();
    if (reuses) {
      if (FirstItem != nullptr) FirstItem->Prev = nullptr;
      if (LastItem != nullptr) LastItem->Next = nullptr;
    }
    if (!Fetch(false)) {
      CurrentItem = nullptr;
      FEOF = true;
      if (FirstItem != nullptr) FBOF = false;
      return;
    }
    item = reuses || previousLast == nullptr ? FirstItem : previousLast->Next;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (recBuf != nullptr) BlockMan.GetRecord(item, recBuf);
}

void TCRRecordSet::GetPriorRecord(void* recBuf) {
  if (FUniDirectional) {
    CurrentItem = nullptr;
    FBOF = true;
    return;
  }
  if (!ReuseFetchBlock()) {
    TMemData::GetPriorRecord(recBuf);
    return;
  }
  if (GetBof()) return;
  PItemHeader item = GetEof() || CurrentItem == nullptr ? LastItem : CurrentItem->Prev;
  for (;;) {
    while (item != nullptr && OmitRecord(item)) item = item->Prev;
    if (item != nullptr) break;
    if (FirstItem != nullptr) FirstItem->Prev = nullptr;
    if (LastItem != nullptr) LastItem->Next = nullptr;
    if (!Fetch(true)) {
      CurrentItem = nullptr;
      FBOF = true;
      return;
    }
    item = LastItem;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (recBuf != nullptr) BlockMan.GetRecord(item, recBuf);
}

void TCRRecordSet::DeleteRecord() {
  if (!FUniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  VEX_ASSERT(CurrentItem != nullptr);
  DoDelete();
  PItemHeader item = CurrentItem;
  if (item->Next != nullptr) {
    const int order = item->Order;
    RemoveRecord();
    if (FirstItem != nullptr && FirstItem == LastItem) FirstItem->Order = order;
    return;
  }
  // The last row of the block: the next block takes its place and number.
  const uint64_t serial = item->Serial;
  --item->Order;
  if (Fetch(false)) {
    --FRecordCount;
    CurrentItem = FirstItem;
    FBOF = false;
    FEOF = false;
  } else if (FindItem(serial) == item) {
    ++item->Order;
    CurrentItem = item;
    RemoveRecord();
  }
}

}  // namespace vex
