// TCRTransaction, the SQL-statement TCRSQLTransaction and the distributed
// TMTSTransaction. See CRAccess.h.
#include "CRAccess.h"
#include "DtcLoader.h"

namespace vex {

// ---------------------------------------------------------------------------
// TCRTransaction

bool TCRTransaction::AddConnection(TCRConnection* connection) {
  // A connection is held once, compared by pointer. The false returned for a duplicate also keeps
  // TMTSTransaction::AddConnection from enlisting it a second time.
  if (FConnections.IndexOf(connection) >= 0) return false;
  FConnections.Add(connection);
  return true;
}

bool TCRTransaction::RemoveConnection(TCRConnection* connection) {
  return FConnections.Remove(connection) >= 0;
}

bool TCRTransaction::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prIsolationLevel:
      // The number is stored without a range check. For a distributed transaction, a level that
      // cannot be mapped is reported only when StartMTSTransaction runs.
      FIsolationLevel = static_cast<TCRIsolationLevel>(value.ToInt32());
      break;
    case prTransactionReadOnly:
      FReadOnly = value.ToBoolean();
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

bool TCRTransaction::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prIsolationLevel:
      value = Variant(static_cast<int32_t>(FIsolationLevel));
      break;
    case prTransactionReadOnly:
      value = FReadOnly;
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

// Takes over the active state of another transaction; a null source counts as inactive. An adopted
// transaction is marked as not native, so TCRSQLTransaction::EndTransaction later clears FActive
// without sending COMMIT or ROLLBACK. When the source is inactive, FNativeTransaction keeps its
// earlier value.
void TCRTransaction::AssignConnect(TCRTransaction* source) {
  FActive = source && source->FActive;
  if (FActive) FNativeTransaction = false;
}

// Starting, committing and rolling back have no default here: a derived class that lets these
// calls reach the base fails with an assertion. The retaining and savepoint calls below are
// optional instead and raise an ordinary "not supported" exception.
void TCRTransaction::StartTransaction() { AssertFailed(SMustBeOverrided, __FILE__, __LINE__); }

void TCRTransaction::Commit() { AssertFailed(SMustBeOverrided, __FILE__, __LINE__); }

void TCRTransaction::Rollback() { AssertFailed(SMustBeOverrided, __FILE__, __LINE__); }

void TCRTransaction::CommitRetaining() { throw Exception(SOperationNotSupported); }

void TCRTransaction::RollbackRetaining() { throw Exception(SOperationNotSupported); }

void TCRTransaction::Savepoint(const std::string& name) {
  (void)name;
  throw Exception(SOperationNotSupported);
}

void TCRTransaction::ReleaseSavepoint(const std::string& name) {
  (void)name;
  throw Exception(SOperationNotSupported);
}

void TCRTransaction::RollbackToSavepoint(const std::string& name) {
  (void)name;
  throw Exception(SOperationNotSupported);
}

void TCRTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception(STransactionActive);
}

void TCRTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception(STransactionInactive);
}

// ---------------------------------------------------------------------------
// TCRSQLTransaction

void TCRSQLTransaction::EndTransaction(bool commit) {
  // The order matters: FActive is cleared only after the statement has succeeded. If COMMIT
  // raises, the transaction still counts as active and the caller can go on to Rollback.
  CheckActive();
  if (FNativeTransaction) EndNativeTransaction(commit);
  FActive = false;
}

void TCRSQLTransaction::EndNativeTransaction(bool commit) {
  ExecuteStatement(commit ? "COMMIT" : "ROLLBACK");
}

void TCRSQLTransaction::Commit() { EndTransaction(true); }

void TCRSQLTransaction::Rollback() { EndTransaction(false); }

void TCRSQLTransaction::Savepoint(const std::string& name) {
  // Checked first, so that no savepoint statement is sent outside a transaction; the two methods
  // below do the same.
  CheckActive();
  ExecuteStatement("SAVEPOINT " + name);
}

void TCRSQLTransaction::ReleaseSavepoint(const std::string& name) {
  CheckActive();
  ExecuteStatement("RELEASE SAVEPOINT " + name);
}

void TCRSQLTransaction::RollbackToSavepoint(const std::string& name) {
  CheckActive();
  ExecuteStatement("ROLLBACK TO SAVEPOINT " + name);
}

// ---------------------------------------------------------------------------
// TMTSTransaction

TMTSTransaction::TMTSTransaction() = default;

TMTSTransaction::~TMTSTransaction() {
  // The transaction is released before the dispenser that created it.
  FMTSTrans.reset();
  FMTSGC.reset();
}

bool TMTSTransaction::AddConnection(TCRConnection* connection) {
  const bool added = TCRTransaction::AddConnection(connection);
  // Only a newly added connection joins a running transaction. One added earlier waits in the list
  // until StartTransaction enlists it.
  if (added && FActive) EnlistConnection(connection);
  return added;
}

bool TMTSTransaction::RemoveConnection(TCRConnection* connection) {
  const bool removed = TCRTransaction::RemoveConnection(connection);
  if (removed && FActive) UnEnlistConnection(connection);
  return removed;
}

void TMTSTransaction::StartTransaction() {
  CheckInactive();
  // Every connection is checked before the coordinator is asked for a transaction, so a closed one
  // raises while there is nothing to undo.
  for (int i = 0; i < FConnections.Count(); ++i)
    if (!FConnections[i]->GetConnected()) throw Exception(SConnectionInTransactionNotActive);
  StartMTSTransaction();
  // Set before the enlistment, because the Rollback in the handler below begins with CheckActive
  // and would otherwise raise without aborting anything.
  FActive = true;
  try {
    for (int i = 0; i < FConnections.Count(); ++i) EnlistConnection(FConnections[i]);
  } catch (...) {
    // The enlistment's error is the one reported; the rollback only cleans
    // up (see MTSTransactionTest.FailedEnlistmentRollsBackAndReportsItsError).
    try {
      // Rollback unenlists the whole list, not just the connections that got in: if the second of
      // three fails, UnEnlist is still called on all three.
      Rollback();
    } catch (...) {
    }
    throw;
  }
}

void TMTSTransaction::StartMTSTransaction() {
  LoadDtcLibrary();
  // The dispenser is obtained once and kept for later transactions of this object.
  if (!FMTSGC) {
    void* dispenser = nullptr;
    OleCheck(DtcGetTransactionManagerEx(nullptr, nullptr, IID_ITransactionDispenser, 0, nullptr,
                                        &dispenser));
    FMTSGC.reset(static_cast<ICRTransactionDispenserSC*>(dispenser));
  }
  // ilIsolated maps to the serializable level. A level outside the four cases raises before
  // BeginTransaction, so FMTSTrans stays unset.
  int32_t level = 0;
  switch (FIsolationLevel) {
    case ilReadCommitted:
      level = ISOLATIONLEVEL_READCOMMITTED;
      break;
    case ilReadUnCommitted:
      level = ISOLATIONLEVEL_READUNCOMMITTED;
      break;
    case ilRepeatableRead:
      level = ISOLATIONLEVEL_REPEATABLEREAD;
      break;
    case ilIsolated:
      level = ISOLATIONLEVEL_SERIALIZABLE;
      break;
    default:
      throw Exception(SMTSIsolationLevelNotSupported);
  }
  ICRTransactionSC* transaction = nullptr;
  // OleCheck comes before the reset, so FMTSTrans takes ownership only of a transaction that
  // really began.
  OleCheck(FMTSGC->BeginTransaction(nullptr, level, 0, nullptr, &transaction));
  FMTSTrans.reset(transaction);
}

// The coordinator's transaction is released whatever its commit or abort
// answered, and every connection is unenlisted before a failure of that call
// is raised, so that no connection stays enlisted in a finished transaction
// (see MTSTransactionTest.FailedCommitStillUnenlistsEveryConnection).
void TMTSTransaction::CompleteMTSTransaction(bool commit) {
  VEX_ASSERT(FMTSTrans != nullptr);
  // Cleared before the outcome is known: whether the call succeeds or fails, this transaction is
  // over and a second Commit or Rollback is stopped by CheckActive.
  FActive = false;
  HRESULT result = S_OK;
  try {
    // A failure code is only kept here and raised by OleCheck at the end, after the unenlisting.
    // The false for retaining means that no new transaction follows this one.
    result = commit ? FMTSTrans->Commit(false, 0, 0) : FMTSTrans->Abort(nullptr, false, false);
  } catch (...) {
    FMTSTrans.reset();
    throw;
  }
  FMTSTrans.reset();
  for (int i = 0; i < FConnections.Count(); ++i) UnEnlistConnection(FConnections[i]);
  OleCheck(result);
}

void TMTSTransaction::Commit() {
  CheckActive();
  CompleteMTSTransaction(true);
}

void TMTSTransaction::Rollback() {
  CheckActive();
  CompleteMTSTransaction(false);
}

void TMTSTransaction::Savepoint(const std::string& name) {
  // Savepoints bypass the coordinator: each connection's internal transaction sets its own, in
  // list order. An exception from one ends the loop, leaving the connections after it untouched.
  // With no connections the call does nothing.
  for (int i = 0; i < FConnections.Count(); ++i)
    FConnections[i]->GetInternalTransaction()->Savepoint(name);
}

void TMTSTransaction::ReleaseSavepoint(const std::string& name) {
  for (int i = 0; i < FConnections.Count(); ++i)
    FConnections[i]->GetInternalTransaction()->ReleaseSavepoint(name);
}

void TMTSTransaction::RollbackToSavepoint(const std::string& name) {
  for (int i = 0; i < FConnections.Count(); ++i)
    FConnections[i]->GetInternalTransaction()->RollbackToSavepoint(name);
}

void TMTSTransaction::EnlistConnection(TCRConnection* connection) { connection->Enlist(this); }

void TMTSTransaction::UnEnlistConnection(TCRConnection* connection) { connection->UnEnlist(this); }

}  // namespace vex
