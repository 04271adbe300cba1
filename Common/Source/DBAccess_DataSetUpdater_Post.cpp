// TDADataSetUpdater: posts of inserts, updates and deletes, the cache
// events, batches of cached updates, the provider-interface statements and
// the unpreparing of the update queries.
#include "DASQLGenerator.h"
#include "DBAccess.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

// Sends inserts, updates and deletes to the server and settles the lock and the transaction
// afterwards. PerformUpdate and PerformDelete share PerformPost, which opens the connection, takes
// an optimistic lock, runs the statement, reads the row back if asked and ends the lock through
// EndPostLock; PerformAppend needs no lock. The read back is left out when DMLRefresh is on,
// unless FullRefresh asks for it. While the cache is being applied, statements may be collected
// instead, and FlushBatch sends them together.
bool TDADataSetUpdater::NeedRefreshAfterInsert() {
  return !FDataSet->DMLRefresh() || FDataSet->Options().FullRefresh();
}

bool TDADataSetUpdater::PerformAppend() {
  if (!PerformSQL("", 1u << stInsert)) {
    if (FDataSet->Options().StrictUpdate()) DatabaseError(Format(SUpdateFailed, {0}), FDataSet);
    return false;
  }
  // A collected statement has not run yet: there is no row to read back.
  if (IsBatchUpdate()) return true;
  // The identity value is written into the record before the refresh, so that a refresh keyed on
  // that field can find the new row.
  ApplyIdentityValue();
  if (auto* query = dynamic_cast<TCustomDADataSet*>(FUpdateQuery))
    FDataSet->FLastInsertId = query->LastInsertId();
  if ((FDataSet->RefreshOptions() & roAfterInsert) && NeedRefreshAfterInsert())
    PerformRefreshRecordInUpdate();
  return true;
}

bool TDADataSetUpdater::PerformUpdate() { return PerformPost(stUpdate); }

bool TDADataSetUpdater::PerformDelete() { return PerformPost(stDelete); }

bool TDADataSetUpdater::PerformPost(TStatementType StatementType) {
  FDataSet->BeginConnection(true);
  bool result = false;
  try {
    // An optimistic lock is taken only now, just before the statement, where a pessimistic one was
    // taken when the edit or delete was prepared.
    if (FDataSet->LockMode() == lmOptimistic && !RecordChangedInCache()) {
      try {
        if (FDataSet->CachedUpdates()) BeginCachedLock();
        LockRecord();
      } catch (...) {
        // Once this has cleared FFixedTransaction, the unlock in the outer handler returns at
        // once.
        ReleaseFailedLock();
        throw;
      }
    }
    result = PerformSQL("", 1u << StatementType);
    if (StatementType == stUpdate && result && !IsBatchUpdate() &&
        (FDataSet->RefreshOptions() & roAfterUpdate) &&
        (FDataSet->Options().FullRefresh() || !FDataSet->DMLRefresh()))
      PerformRefreshRecordInUpdate();
    EndPostLock(result);
  } catch (...) {
    try {
      // A pessimistic lock under cached updates is not released here: it outlives the failed post
      // and ends with a later cancel or cache event.
      if (FDataSet->CachedUpdates() && FDataSet->LockMode() == lmOptimistic) {
        UnLockRecord();
        EndCachedLock();
      } else if (!FDataSet->CachedUpdates() && FDataSet->LockMode() != lmNone) {
        UnLockRecord();
      }
    } catch (...) {
      // the post's own error is the one that goes on
    }
    FDataSet->EndConnection();
    throw;
  }
  FDataSet->EndConnection();
  return result;
}

void TDADataSetUpdater::EndPostLock(bool Result) {
  // When no row was changed the optimistic lock is rolled back first. If that clears
  // FFixedTransaction, the commit below is skipped.
  if (!Result && FDataSet->LockMode() == lmOptimistic) UnLockRecord();
  // Only a transaction that a lock started is committed here. One that was already active before
  // the lock belongs to the caller and is left open.
  if (FFixedTransaction && FDataSet->AutoCommit() &&
      (FLockTrStarted == ltsOnLock || FLockTrStarted == ltsOnLockCachedUpdates)) {
    TCustomDAConnection* connection = FDataSet->UsedConnection();
    if (connection && connection->IsMultipleTransactionsSupported())
      FFixedTransaction->AutoCommitTransaction(connection->AutoCommit() && FDataSet->AutoCommit());
    else
      FFixedTransaction->Commit();
    FLockTrStarted = ltsNone;
  }
  // The lock that spans cached updates keeps its transaction.
  if (!(FDataSet->CachedUpdates() && FLockTrStarted != ltsNone)) FFixedTransaction = nullptr;
}

// ---- Cache events ---------------------------------------------------------------

bool TDADataSetUpdater::CacheChanged() {
  // This ends the lock only when the change has left no updated or deleted record in the cache.
  EndCachedLock();
  return true;
}

bool TDADataSetUpdater::CacheApplied() {
  ResetCachedLock();
  return true;
}

bool TDADataSetUpdater::CacheCanceled() {
  // This must run while the cancelled records are still in the cache, since CancelCachedLock does
  // nothing without them.
  CancelCachedLock();
  return true;
}

// ---- Batches ----------------------------------------------------------------------

bool TDADataSetUpdater::IsBatchUpdate() {
  TData* data = FDataSet->Data();
  // Statements are collected only while the cache is being applied, with a batch size of 2 or more
  // and no update object.
  return IsBatchUpdateSupported() && data && data->InCacheProcessing() &&
         FDataSet->Options().UpdateBatchSize() > 1 && FDataSet->UpdateObject() == nullptr;
}

bool TDADataSetUpdater::NeedFlushBatch() {
  // With a batch size of 3 this is false at two collected statements and true at three.
  return IsBatchUpdate() && FBatchStatements >= FDataSet->Options().UpdateBatchSize();
}

void TDADataSetUpdater::FlushBatch() {
  try {
    if (FBatchStatements > 0) PerformSQL("", 1u << stBatchUpdate);
  } catch (...) {
    // A failed batch is dropped as well, so its statements are not sent again with the next one.
    ClearBatch();
    throw;
  }
  ClearBatch();
}

void TDADataSetUpdater::ClearBatch() {
  FBatchSQLs.clear();
  if (FBatchParams) FBatchParams->Clear();
  FBatchStatements = 0;
}

// ---- Provider interface --------------------------------------------------------------

bool TDADataSetUpdater::PerformPSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  // False tells the caller that no statement was run and that it has to build one; true means the
  // statement was executed without an error.
  const TStatementType type = UpdateKindToStatementType(UpdateKind);
  std::string sql;
  PrepareUpdateQuery(sql, 1u << type, false);
  if (Trim(TDBAccessUtils::GetSQLText(FUpdateQuery)).empty()) {
    // The resolver writes the statement itself and needs the key fields.
    if (FDataSet->FOldKeyFields.empty() && UpdateKind != TUpdateKind::ukInsert) {
      std::string keys;
      for (int i = 0; i < Delta->FieldCount(); ++i)
        if (Delta->Fields()[i]->ProviderFlags() & pfInKey)
          keys += (keys.empty() ? "" : ";") + Delta->Fields()[i]->FieldName();
      FDataSet->FOldKeyFields = keys;
    }
    return false;
  }
  TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
  for (int i = 0; i < params->Count(); ++i) {
    TDAParam* param = params->Items(i);
    std::string name = param->Name();
    bool old = false;
    // OLD_ID binds the old value of field ID. A parameter named just OLD_ is four characters long
    // and is looked up under its full name.
    if (name.size() > 4 && SameText(name.substr(0, 4), "OLD_")) {
      old = true;
      name = name.substr(4);
    }
    TField* field = Delta->FindField(name);
    if (!field) continue;
    Variant value = old ? field->OldValue() : field->NewValue();
    // An empty new value means that the field was not changed, so its old value is bound; a change
    // to null is not empty and stays null.
    if (!old && value.IsEmpty()) value = field->OldValue();
    param->AssignFieldValue(field, value);
  }
  ExecuteUpdateQuery(1u << type);
  return true;
}

void TDADataSetUpdater::UnprepareUpdateQueries() {
  for (std::unique_ptr<TComponent>& component : FUpdateComponents) {
    if (auto* ds = dynamic_cast<TCustomDADataSet*>(component.get()))
      ds->UnPrepare();
    else if (auto* sql = dynamic_cast<TCustomDASQL*>(component.get()))
      sql->UnPrepare();
  }
  if (!FUpdateQuery) return;
  TDBAccessUtils::GetParams(FUpdateQuery)->Disconnect();
  // The next statement may bind other types under the same names.
  if (TCRCommand* command = TDBAccessUtils::GetICommand(FUpdateQuery)) {
    TParamDescs& descs = command->Params();
    for (int i = 0; i < descs.Count(); ++i) descs[i]->SetDataType(0);
  }
}

}  // namespace vex
