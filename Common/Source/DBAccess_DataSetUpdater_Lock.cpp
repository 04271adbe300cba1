// TDADataSetUpdater: record locks held in the dataset's update transaction
// (a savepoint named after the dataset when the transaction was already
// active, else a transaction started for the lock), the long lock that
// spans cached updates, the preparation of edits and deletes, and record
// refreshes.
#include "DBAccess.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Takes and releases the locks around an edit or a delete. PrepareEdit, PrepareDelete and
// LockRecord go through StartLockTransaction, which opens the transaction or sets a savepoint in
// it, and then run the lock statement. UnLockRecord and CancelEdit go back through
// EndLockTransaction, which undoes that step. FFixedTransaction holds the transaction in use and
// FLockTrStarted tells which lock started it, so the two must be kept in step. With cached updates
// the spanning lock begins before the record lock and ends after it.
bool Has(unsigned types, TStatementType type) { return (types & (1u << type)) != 0; }

// Runs Step and swallows its error: used where a lock is released after
// another error, which is the one that goes on.
template <typename TStep>
void Quietly(TStep step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

// The cut at 30 characters leaves 25 for the dataset's name after LOCK_ and 22 after LOCK_CU_.
// Start and end both build the name here, so a rollback names the savepoint that was set.
std::string TDADataSetUpdater::LockSavepointName(bool ForCachedUpdates) const {
  std::string name = (ForCachedUpdates ? "LOCK_CU_" : "LOCK_") + FDataSet->Name();
  if (name.size() > 30) name.resize(30);
  return name;
}

bool TDADataSetUpdater::RecordChangedInCache() {
  return FDataSet->CachedUpdates() && FDataSet->GetRecordUpdateResult() != urApplied &&
         FDataSet->UpdateStatus() != usUnmodified;
}

bool TDADataSetUpdater::CanRefreshByLock() {
  if (!IsRefreshByLockSupported()) return false;
  const std::string lock = UpperCase(Trim(FDataSet->SQLLock().Text()));
  // The lock text must be empty or a clause that starts with FOR: "for update" passes once trimmed
  // and upper-cased, a whole SELECT does not.
  if (!lock.empty() && lock.rfind("FOR", 0) != 0) return false;
  return !((FDataSet->RefreshOptions() & roBeforeEdit) &&
           (!Trim(FDataSet->SQLRefresh().Text()).empty() || FDataSet->Options().FullRefresh()));
}

// ---- Lock transaction ---------------------------------------------------------------

void TDADataSetUpdater::StartLockTransaction(const std::string& SavepointName,
                                             bool ForCachedUpdates) {
  TDATransaction* transaction = FDataSet->UsedUpdateTransaction();
  VEX_ASSERT(transaction != nullptr);
  if (transaction->Active()) {
    if (IsSavepointSupported()) transaction->Savepoint(SavepointName);
    // With cached updates on and ForCachedUpdates false, FLockTrStarted stays as it is. After
    // BeginCachedLock has started the transaction, the record lock thus leaves
    // ltsOnLockCachedUpdates in place.
    if (!FDataSet->CachedUpdates())
      FLockTrStarted = ltsNone;
    else if (ForCachedUpdates)
      FLockTrStarted = ltsBeforeLockCachedUpdates;
  } else {
    transaction->StartTransaction();
    FLockTrStarted = ForCachedUpdates ? ltsOnLockCachedUpdates : ltsOnLock;
  }
  FFixedTransaction = transaction;
}

void TDADataSetUpdater::EndLockTransaction(const std::string& SavepointName,
                                           bool ForCachedUpdates) {
  if (!FFixedTransaction) return;
  const TLockTrStarted startedHere = ForCachedUpdates ? ltsOnLockCachedUpdates : ltsOnLock;
  Quietly([&] {
    // A transaction started for this very lock is rolled back whole. The state is cleared before
    // the call because a rollback that throws leaves the step at once and Quietly swallows the
    // error.
    if (FLockTrStarted == startedHere) {
      FLockTrStarted = ltsNone;
      FFixedTransaction->Rollback();
    } else if (!IsSavepointSupported()) {
      FLockTrStarted = ltsNone;
      TCustomDAConnection* connection = FDataSet->UsedConnection();
      if (connection && connection->IsMultipleTransactionsSupported())
        FFixedTransaction->RollbackRetaining();
      else
        FFixedTransaction->Rollback();
    } else {
      if (ForCachedUpdates && FLockTrStarted == ltsBeforeLockCachedUpdates)
        FLockTrStarted = ltsNone;
      FFixedTransaction->RollbackToSavepoint(SavepointName);
    }
  });
  // While the cached lock is still held the transaction stays fixed, so that EndCachedLock can
  // find it after the record unlock.
  if (!(FDataSet->CachedUpdates() && FLockTrStarted != ltsNone)) FFixedTransaction = nullptr;
}

// ---- Record locks ----------------------------------------------------------------------

void TDADataSetUpdater::LockRecord() {
  if (FDataSet->Eof()) return;
  FDataSet->UpdateCursorPos();
  StartLockTransaction(LockSavepointName(false), false);
  PerformSQL("", 1u << stLock);
}

void TDADataSetUpdater::UnLockRecord() { EndLockTransaction(LockSavepointName(false), false); }

void TDADataSetUpdater::ReleaseFailedLock() {
  Quietly([this] { UnLockRecord(); });
  if (FDataSet->CachedUpdates()) Quietly([this] { EndCachedLock(); });
}

void TDADataSetUpdater::PrepareEdit() {
  if (FDataSet->CachedUpdates() && SkipCachedUpdatesLock) return;
  unsigned types = 0;
  // A row inserted in the cache and not yet applied has no server row to refresh.
  const bool cachedInsert = FDataSet->GetRecordUpdateResult() != urApplied &&
                            FDataSet->CachedUpdates() && FDataSet->UpdateStatus() == usInserted;
  if ((FDataSet->RefreshOptions() & roBeforeEdit) && !cachedInsert) {
    // The refresh either joins the lock in the single PerformSQL call below or runs at once,
    // before the lock is taken.
    if (CanRefreshByLock())
      types |= 1u << stRefresh;
    else
      PerformRefreshRecord();
  }
  if (FDataSet->LockMode() == lmPessimistic && !RecordChangedInCache()) types |= 1u << stLock;
  if (types == 0) return;
  const bool lock = Has(types, stLock);
  try {
    if (lock) {
      if (FDataSet->CachedUpdates()) BeginCachedLock();
      StartLockTransaction(LockSavepointName(false), false);
    }
    PerformSQL("", types);
  } catch (...) {
    if (lock) ReleaseFailedLock();
    throw;
  }
}

void TDADataSetUpdater::PrepareDelete() {
  if (FDataSet->CachedUpdates() && SkipCachedUpdatesLock) return;
  if (FDataSet->LockMode() != lmPessimistic || RecordChangedInCache()) return;
  try {
    // The cached lock goes first so that its savepoint lies outside the record's: the record lock
    // can then be undone alone, while undoing the outer one undoes both.
    if (FDataSet->CachedUpdates()) BeginCachedLock();
    LockRecord();
  } catch (...) {
    ReleaseFailedLock();
    throw;
  }
}

void TDADataSetUpdater::CancelEdit() {
  if (FDataSet->CachedUpdates() && SkipCachedUpdatesLock) return;
  if (FDataSet->LockMode() != lmPessimistic || FDataSet->State() == dsInsert ||
      RecordChangedInCache())
    return;
  UnLockRecord();
  if (FDataSet->CachedUpdates()) EndCachedLock();
}

// ---- The lock that spans cached updates ----------------------------------------------

namespace {

bool CachedLockApplies(TCustomDADataSet* dataSet) {
  return dataSet->CachedUpdates() && !SkipCachedUpdatesLock && dataSet->LockMode() == lmPessimistic;
}

}  // namespace

void TDADataSetUpdater::BeginCachedLock() {
  // The lock is taken for the first change only, so this must run before that change is counted
  // among the updated or deleted records.
  if (CachedLockApplies(FDataSet) && !FDataSet->Data()->HasUpdatedOrDeletedRecords())
    StartLockTransaction(LockSavepointName(true), true);
}

void TDADataSetUpdater::EndCachedLock() {
  if (CachedLockApplies(FDataSet) && !FDataSet->Data()->HasUpdatedOrDeletedRecords())
    EndLockTransaction(LockSavepointName(true), true);
}

void TDADataSetUpdater::CancelCachedLock() {
  // The test is the reverse of the one in EndCachedLock: a cancel gives up changes that are still
  // in the cache when this runs.
  if (CachedLockApplies(FDataSet) && FDataSet->Data()->HasUpdatedOrDeletedRecords())
    EndLockTransaction(LockSavepointName(true), true);
}

void TDADataSetUpdater::ResetCachedLock() {
  if (CachedLockApplies(FDataSet) && !FDataSet->Data()->HasUpdatedOrDeletedRecords()) {
    // The transaction is let go without a rollback, which would undo the updates just applied.
    FFixedTransaction = nullptr;
    FLockTrStarted = ltsNone;
  }
}

// ---- Record refresh ---------------------------------------------------------------------

void TDADataSetUpdater::PerformRefreshRecord() {
  TData* data = FDataSet->Data();
  if (FDataSet->CachedUpdates() && !data->InCacheProcessing() &&
      FDataSet->UpdateStatus() == usModified)
    data->RevertRecord();
  FDataSet->ReleaseBufferRefs(FDataSet->ActiveBuffer(), false);
  PerformSQL("", 1u << stRefresh);
}

void TDADataSetUpdater::PerformRefreshRecordInUpdate() {
  // ReadRecordValues reads this flag and leaves out its own RefreshRecord call while a post is
  // under way. It must drop on the error path too, or later refreshes would skip that call.
  FRefreshInUpdate = true;
  try {
    PerformRefreshRecord();
  } catch (...) {
    FRefreshInUpdate = false;
    throw;
  }
  FRefreshInUpdate = false;
}

}  // namespace vex
