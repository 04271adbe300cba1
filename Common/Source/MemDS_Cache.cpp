// TMemDataSet cached updates: the properties, and the steps around the
// storage's update cache (apply, commit, cancel, restore, revert).
#include "MemDS.h"

#include "Exceptions.h"

namespace vex {

// Gate for the members that make sense only while updates are cached. The steps below share one
// pattern: settle the pending edit where needed, pass this check, move the storage to the current
// record with UpdateCursorPos, let the storage work on its cache, then Resync the visible rows.
void TMemDataSet::CheckCachedUpdates() const {
  if (!FCachedUpdates) DatabaseError("Not in cached update mode", const_cast<TMemDataSet*>(this));
}

void TMemDataSet::SetCachedUpdates(bool Value) {
  if (Value == FCachedUpdates) return;
  // The mode can change only while the dataset is closed; setting the same value again returns
  // earlier and is accepted even when open.
  CheckInactive();
  FCachedUpdates = Value;
  // Changing the mode also resets the visible record types, leaving deleted records hidden until
  // SetUpdateRecordTypes asks for them.
  FUpdateRecordTypes = rtModified | rtInserted | rtUnmodified;
  if (FData) {
    FData->SetCachedUpdates(Value);
    PassFilterItemTypes();
  }
}

void TMemDataSet::SetLocalUpdate(bool Value) {
  if (Value == FLocalUpdate) return;
  FLocalUpdate = Value;
  if (FData) FData->SetLocalUpdate(Value);
}

// The storage's item types in the order of TUpdateStatus.
void TMemDataSet::PassFilterItemTypes() {
  if (!FData) return;
  TItemTypes types = 0;
  if (FUpdateRecordTypes & rtUnmodified) types |= ItemTypeBit(isUnmodified);
  if (FUpdateRecordTypes & rtModified) types |= ItemTypeBit(isUpdated);
  if (FUpdateRecordTypes & rtInserted) types |= ItemTypeBit(isAppended);
  if (FUpdateRecordTypes & rtDeleted) types |= ItemTypeBit(isDeleted);
  FData->SetFilterItemTypes(types);
}

TUpdateRecordTypes TMemDataSet::UpdateRecordTypes() const {
  CheckCachedUpdates();
  return FUpdateRecordTypes;
}

void TMemDataSet::SetUpdateRecordTypes(TUpdateRecordTypes Value) {
  CheckCachedUpdates();
  if (Active()) {
    UpdateCursorPos();
    // An unfinished edit is settled before the filter changes, since its record may no longer be
    // visible afterwards. Changed values are posted and an untouched edit is cancelled.
    if (State() == dsEdit || State() == dsInsert) {
      Modified() ? Post() : Cancel();
    } else if (State() == dsSetKey) {
      Post();
    }
  }
  FUpdateRecordTypes = Value;
  PassFilterItemTypes();
  if (Active()) Resync(0);
}

TUpdateAction TMemDataSet::UpdateResult() {
  TUpdateRecAction result = GetRecordUpdateResult();
  // The cast relies on both enumerations having matching ordinals; only urNone is mapped by hand,
  // to uaApplied.
  return result == urNone ? uaApplied : static_cast<TUpdateAction>(result);
}

TUpdateRecAction TMemDataSet::GetRecordUpdateResult() {
  UpdateCursorPos();
  VEX_ASSERT(FData);
  return FData->GetUpdateResult();
}

bool TMemDataSet::InCacheProcessing() const {
  VEX_ASSERT(FData);
  return FData->InCacheProcessing();
}

// The buffers live only while the storage works through its cache; field
// access reads the record being applied from them.
void TMemDataSet::WithCacheRecBufs(const std::function<void()>& Step) {
  FNewCacheRecBuf = NewRecordBuffer();
  FOldCacheRecBuf = NewRecordBuffer();
  // Runs on success and on failure. The storage lets go of the two buffers before they are freed,
  // and the members are nulled so that the following Resync cannot reach freed memory.
  auto release = [this] {
    FData->SetCacheRecBuf(nullptr, nullptr);
    DisposeRecordBuffer(FNewCacheRecBuf);
    DisposeRecordBuffer(FOldCacheRecBuf);
    FNewCacheRecBuf = nullptr;
    FOldCacheRecBuf = nullptr;
  };
  try {
    FData->SetCacheRecBuf(FNewCacheRecBuf, FOldCacheRecBuf);
    Step();
  } catch (...) {
    release();
    Resync(0);
    throw;
  }
  release();
  Resync(0);
}

void TMemDataSet::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) {
  CheckActive();
  ReleaseAllBufferRefs();
  // A pending edit is posted first so that it belongs to the batch being applied.
  if (State() != dsBrowse) Post();
  CheckCachedUpdates();
  UpdateCursorPos();
  VEX_ASSERT(FData);
  WithCacheRecBufs([&] { FData->ApplyUpdates(UpdateRecKinds); });
}

void TMemDataSet::CommitUpdates() {
  CheckActive();
  CheckCachedUpdates();
  ReleaseAllBufferRefs();
  UpdateCursorPos();
  VEX_ASSERT(FData);
  WithCacheRecBufs([&] { FData->CommitUpdates(); });
}

void TMemDataSet::CancelUpdates() {
  CheckActive();
  ReleaseAllBufferRefs();
  // Unlike ApplyUpdates, the pending edit is dropped, because the cached changes are about to be
  // discarded too.
  Cancel();
  CheckCachedUpdates();
  UpdateCursorPos();
  FData->CancelUpdates();
  Resync(0);
}

void TMemDataSet::RestoreUpdates() {
  CheckActive();
  ReleaseAllBufferRefs();
  Cancel();
  CheckCachedUpdates();
  UpdateCursorPos();
  FData->RestoreUpdates();
  Resync(0);
}

void TMemDataSet::RevertRecord() {
  CheckActive();
  // Only the active record is reverted, so only its buffer gives up its references here; the other
  // row buffers are left to Resync.
  if (TRecordBuffer active = ActiveBuffer()) ReleaseBufferRefs(active, false);
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  CheckCachedUpdates();
  UpdateCursorPos();
  FData->RevertRecord();
  Resync(0);
}

}  // namespace vex
