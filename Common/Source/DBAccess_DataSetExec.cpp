// TCustomDADataSet: prepare, open, execute, fetch, close and refresh. Each
// operation that may lose the connection pushes its kind onto the
// connection's operation stack and repeats after an EFailOver of its kind.
#include "DASQLMonitor.h"
#include "DBAccess.h"
#include "Format.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Pops the operation pushed by the constructor on every exit.
class TOperationScope {
 public:
  TOperationScope(TCustomDAConnection* connection, TConnLostCause cause, bool allowFailOver)
      : FConnection(connection) {
    if (FConnection) FConnection->PushOperation(cause, allowFailOver);
  }
  ~TOperationScope() {
    if (FConnection) FConnection->PopOperation();
  }
  // A copy would pop the same operation a second time.
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;

 private:
  TCustomDAConnection* FConnection;
};

}  // namespace

// ---- Connection counts ----------------------------------------------------

void TCustomDADataSet::ReleaseOpenConnection() {
  // The flag means that the open owns one connection count. It is cleared before EndConnection, so
  // that of several callers, such as a finished fetch and a later close, only the first returns
  // the count.
  if (!FOpenHoldsConnection) return;
  FOpenHoldsConnection = false;
  EndConnection();
}

void TCustomDADataSet::ReleaseExecuteConnection() {
  // The same single release for the count of Execute, which DoAfterExecute may already have
  // returned before Execute reaches its own end.
  if (!FExecuteHoldsConnection) return;
  FExecuteHoldsConnection = false;
  EndConnection();
}

// ---- Master parameters ------------------------------------------------------

void TCustomDADataSet::TakeMasterParams(bool ActiveMasterOnly) {
  (void)ActiveMasterOnly;
  // Local master/detail does not select its rows through query parameters, so there is nothing to
  // take in that mode. The result is not needed, because the callers write the parameters to the
  // command afterwards anyway.
  if (!FOptions->LocalMasterDetail()) RefreshMasterValues(nullptr);
}

// ---- Prepare --------------------------------------------------------------

void TCustomDADataSet::Prepare() {
  if (FSmartFetchOptions->Enabled()) DatabaseError(Format(SSmartFetchForbidden, {"Prepare"}), this);
  // Leaves before BeginConnection, so a count is taken only for a real prepare and UnPrepare has
  // just that one to return.
  if (Prepared() || Active()) return;
  BeginConnection(true);
  const TDASQLMonitorMetaclass& monitor = ConnectionMonitorClass(UsedConnection());
  // FLockDebug silences the monitor even when FDebug is on. The same monitorID goes into the call
  // before and the call after the operation, which ties the two reports together.
  const bool monitored = !FLockDebug && (monitor.HasMonitor() || FDebug);
  uint32_t monitorID = 0;
  try {
    // Must come before WriteParams, so that the command gets the master's current values and types
    // rather than those of an earlier master record.
    TakeMasterParams(true);
    FCommand->CheckSQL(1);
    TDADataSetService* service = DADataSetService();
    FCommand->WriteParams(service && service->NeedParamValuesOnPrepare());
    FDataTypeMap->FillCRMapRules(FIRecordSet->DataTypeMap());
    if (monitored) monitor.SQLPrepare(this, FinalSQL(), &Params(), monitorID, true);
    TMemDataSet::Prepare();
    if (monitored) monitor.SQLPrepare(this, FinalSQL(), &Params(), monitorID, false);
  } catch (...) {
    EndConnection();
    throw;
  }
  // The count taken above stays while prepared.
}

void TCustomDADataSet::UnPrepare() {
  // Asked before the base class runs, as it would be false afterwards. It decides whether the
  // count kept by Prepare goes back, which must happen on the error path too; a dataset that was
  // not prepared has none to return.
  const bool wasPrepared = Prepared();
  const TDASQLMonitorMetaclass& monitor = ConnectionMonitorClass(UsedConnection());
  const bool monitored = wasPrepared && !FLockDebug && (monitor.HasMonitor() || FDebug);
  uint32_t monitorID = 0;
  if (monitored) monitor.SQLUnprepare(this, FinalSQL(), &Params(), monitorID, true);
  try {
    TMemDataSet::UnPrepare();
  } catch (...) {
    if (wasPrepared) EndConnection();
    throw;
  }
  if (wasPrepared) EndConnection();
  if (FIRecordSet) FIRecordSet->TablesInfo().Clear();
  if (monitored) monitor.SQLUnprepare(this, FinalSQL(), &Params(), monitorID, false);
}

// ---- Opening ----------------------------------------------------------------

int TCustomDADataSet::ComputeRecordCount() {
  // 0 stands for no known count, and GetRecordCount then relies on the base class. When all rows
  // are fetched at once in blocking mode, the fetched rows give the count and the service need not
  // be asked.
  if (FFetchAll && IsBlocking()) return 0;
  if (!FOptions->QueryRecCount()) return 0;
  // The service is made on first use: a dataset opened without a prepare
  // has none yet, and its first open would count only the rows fetched.
  CheckDataSetService();
  if (TDADataSetService* service = DADataSetService()) return service->GetRecCount();
  return 0;
}

// The connection count taken here has one of two ends. With InfoQuery it goes back before this
// method returns. Otherwise FOpenHoldsConnection marks it, and ReleaseOpenConnection returns it
// when the cursor closes, when fetching no longer needs the connection or when the execution
// fails.
void TCustomDADataSet::OpenCursorBuffers(bool InfoQuery) {
  TCustomDAConnection* connection = UsedConnection();
  TOperationScope operation(connection, clOpen, connection && connection->IsFailOverAllowed());
  FOldKeyFields.clear();
  BeginConnection(true);
  if (Active()) {
    // The framework opens only closed datasets; the count goes back.
    EndConnection();
    return;
  }
  if (!InfoQuery) FOpenHoldsConnection = true;
  try {
    // After a lost connection the pass starts again from the top, so master values, record count
    // and written parameters are all renewed on the restored connection.
    for (bool repeat = true; repeat;) {
      repeat = false;
      BeforeOpenCursor(InfoQuery);
      TakeMasterParams(false);
      FRecordCount = ComputeRecordCount();
      if (!IsBlocking() && !InfoQuery) {
        CallCursorHook(-30);
        // In non-blocking mode the rows come in later, so the controls stay disabled until
        // HandleAfterExecFetch enables them. Both error paths below enable them at once, because
        // each disable needs exactly one enable and a repeat disables them again.
        DisableControls();
      }
      try {
        if (!GetIsQuery() || Prepared()) DoBeforeExecute();
        FCommand->CheckSQL(1);
        FCommand->WriteParams(true);
        FDataTypeMap->FillCRMapRules(FIRecordSet->DataTypeMap());
        TMemDataSet::OpenCursorBuffers(InfoQuery);
      } catch (const EFailOver&) {
        if (!IsBlocking() && !InfoQuery) EnableControls();
        if (connection) connection->RestoreAfterFailOver();
        repeat = true;
      } catch (...) {
        if (!IsBlocking() && !InfoQuery) EnableControls();
        throw;
      }
      Variant onOpen;
      // Only some commands report affected rows for an open. For the others -1 marks the number as
      // unknown, which differs from 0 rows.
      FICommand->GetProp(prRowsAffectedOnOpen, onOpen);
      if (!onOpen.IsClear() && onOpen.ToBoolean()) {
        Variant rows;
        FICommand->GetProp(prRowsAffected, rows);
        FRowsAffected = rows.ToInt32();
      } else {
        FRowsAffected = -1;
      }
      FParamsProcessed = 0;
      AfterOpenCursor(InfoQuery);
    }
  } catch (...) {
    if (InfoQuery) EndConnection();
    throw;
  }
  if (InfoQuery) EndConnection();
}

void TCustomDADataSet::OpenData() {
  if (FOptions->AutoPrepare()) Prepare();
  const TDASQLMonitorMetaclass& monitor = ConnectionMonitorClass(UsedConnection());
  const bool monitored = !FLockDebug && (monitor.HasMonitor() || FDebug);
  uint32_t monitorID = 0;
  if (monitored) monitor.SQLExecute(this, FinalSQL(), &Params(), "", monitorID, true);
  // This count covers only the opening itself. The one that lasts while rows are fetched was taken
  // in OpenCursorBuffers.
  BeginConnection(true);
  try {
    TMemDataSet::OpenData();
    if (TDADataSetService* service = DADataSetService()) service->InitFieldsOptions();
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
  if (monitored) monitor.SQLExecute(this, FinalSQL(), &Params(), "", monitorID, false);
  UpdateNeedAddRef();
}

void TCustomDADataSet::UpdateNeedAddRef() {
  // The condition has to stay the same as in ReleaseDroppedBuffer, which gives up the references
  // of a buffer that has left the window.
  SetNeedAddRef(FUniDirectional ||
                (FSmartFetchOptions->Enabled() && FSmartFetchOptions->LiveBlock()));
}

void TCustomDADataSet::NotifyAfterOpen() {
  TMemDataSet::NotifyAfterOpen();
  FOldTableName = PSGetTableName();
}

// ---- Closing ----------------------------------------------------------------

void TCustomDADataSet::CloseCursorBuffers() {
  // The open's count goes back last, so the base close and the reset of the updater still run with
  // the connection held. If the base close fails, the count is returned before the error leaves.
  try {
    TMemDataSet::CloseCursorBuffers();
  } catch (...) {
    ReleaseOpenConnection();
    throw;
  }
  if (TDADataSetService* service = DADataSetService())
    if (service->DAUpdater()) service->DAUpdater()->ResetUpdater();
  // A statement that stays prepared still describes its columns. Otherwise the field definitions
  // are marked as outdated and have to be built again.
  if (!Prepared() || FIRecordSet == nullptr) FieldDefs().SetUpdated(false);
  ReleaseOpenConnection();
}

void TCustomDADataSet::CloseData() {
  try {
    TMemDataSet::CloseData();
  } catch (const EDAError& e) {
    // A lost connection must not keep the dataset open.
    if (!e.IsFatalError()) throw;
  }
  if (!Prepared() && FIRecordSet) FIRecordSet->TablesInfo().Clear();
  if (TDADataSetService* service = DADataSetService()) service->CloseCursor();
}

// ---- Executing --------------------------------------------------------------

bool TCustomDADataSet::GetIsQuery() const { return FIRecordSet && FIRecordSet->RowsReturn(); }

void TCustomDADataSet::InternalExecute(int Iters, int Offset) {
  FIRecordSet->ExecCommand(Iters, Offset);
}

// Runs the statement, or opens the dataset if it returns rows. That may be known only after the
// execution, so GetIsQuery is asked twice: first to go straight to Open, and again after
// InternalExecute to open the rows of a statement that turned out to have some.
void TCustomDADataSet::Execute(int Iters, int Offset) {
  if (FSmartFetchOptions->Enabled()) DatabaseError(Format(SSmartFetchForbidden, {"Execute"}), this);
  TCustomDAConnection* connection = UsedConnection();
  TOperationScope operation(connection, clExecute, true);
  // A call during a running execution does nothing. The test stands before BeginConnection, so no
  // count is taken for it.
  if (Executing()) return;
  BeginConnection(true);
  FExecuteHoldsConnection = true;
  try {
    if (Active()) Close();
    for (bool repeat = true; repeat;) {
      repeat = false;
      try {
        if (FOptions->AutoPrepare()) Prepare();
        if (GetIsQuery()) {
          Open();
          // The open has taken its own count by now, so Execute can give up its own without
          // cutting off the fetch.
          ReleaseExecuteConnection();
        } else {
          DoBeforeExecute();
          TakeMasterParams(false);
          if (!IsBlocking()) CallCursorHook(-30);
          // Set before CheckSQL and WriteParams, so that both find the size and offset of the
          // batch they prepare.
          FCommand->FBatchIters = Iters;
          FCommand->FBatchOffset = Offset;
          FCommand->CheckSQL(Iters);
          FCommand->WriteParams(true);
          const TDASQLMonitorMetaclass& monitor = ConnectionMonitorClass(UsedConnection());
          const bool monitored = !FLockDebug && (monitor.HasMonitor() || FDebug);
          uint32_t monitorID = 0;
          if (monitored) monitor.SQLExecute(this, FinalSQL(), &Params(), "", monitorID, true);
          const bool lockDebug = FLockDebug;
          // The execution is reported by the two monitor calls around it, so operations nested in
          // it stay silent. The former value is put back rather than false, because the caller may
          // have set the lock itself.
          FLockDebug = true;
          try {
            InternalExecute(Iters, Offset);
          } catch (...) {
            FLockDebug = lockDebug;
            throw;
          }
          FLockDebug = lockDebug;
          if (GetIsQuery()) {
            FExecuteHoldsConnection = true;
            Open();
            ReleaseExecuteConnection();
          }
          if (monitored) monitor.SQLExecute(this, FinalSQL(), &Params(), "", monitorID, false);
        }
      } catch (const EFailOver& e) {
        // Only a loss during the execution itself is repeated here. One of another kind leaves
        // this method as an error.
        if (e.ConnLostCause() != clExecute) throw;
        if (connection) connection->RestoreAfterFailOver();
        // A failed execution may already have returned the count through DoAfterExecute. Only then
        // does the repeat need a new one; taking it in any case would leave one count too many.
        if (!FExecuteHoldsConnection) {
          BeginConnection(true);
          FExecuteHoldsConnection = true;
        }
        repeat = true;
      }
    }
  } catch (...) {
    ReleaseExecuteConnection();
    throw;
  }
  ReleaseExecuteConnection();
}

void TCustomDADataSet::DoBeforeExecute() {
  if (FBeforeExecute) FBeforeExecute(this);
}

// Called for success and failure. On failure FRowsAffected, FParamsProcessed and the output
// parameters keep their earlier values, but the transaction, the connection count and the event
// are still dealt with.
void TCustomDADataSet::DoAfterExecute(bool Result) {
  const bool rows = GetIsQuery();
  if (Result) {
    FCommand->ReadParams();
    Variant value;
    FICommand->GetProp(prRowsAffected, value);
    // -1 means that the command gave no number, as opposed to 0 affected rows.
    FRowsAffected = value.IsClear() ? -1 : value.ToInt32();
    FICommand->GetProp(prParamsProcessed, value);
    FParamsProcessed = value.IsClear() ? 0 : value.ToInt32();
    if (!rows) {
      // Cleared first, so that the id of an earlier insert is not reported when the connection has
      // none for this statement.
      FLastInsertId = 0;
      if (TCRConnection* iconnection = FICommand->GetConnection()) {
        Variant id;
        if (iconnection->GetProp(prLastInsertId, id) && !id.IsClear()) FLastInsertId = id.ToInt64();
      }
    }
  }
  if (!rows) {
    TCustomDAConnection* connection = UsedConnection();
    // Both the connection and the dataset must have auto-commit on. Statements that return rows
    // are left out, as their fetch may still be using the transaction.
    const bool autoCommit = connection && connection->AutoCommit() && FAutoCommit;
    if (connection && connection->IsMultipleTransactionsSupported())
      if (TDATransaction* transaction = UsedTransaction())
        transaction->AutoCommitTransaction(autoCommit);
  }
  // After a successful statement with rows the connection must stay for the fetch. In the other
  // cases the count goes back now, and FExecuteHoldsConnection tells whether it was taken by
  // Execute or by an open.
  if (!Result || !rows) {
    // The statement's count, else (a failed open) the open's.
    if (FExecuteHoldsConnection)
      ReleaseExecuteConnection();
    else if (!Result)
      ReleaseOpenConnection();
  }
  // A successful query whose record set has AfterExecFetch set is not finished yet. Its event is
  // left to HandleAfterExecFetch, so that it is not fired twice.
  if (!(rows && Result && FIRecordSet && FIRecordSet->AfterExecFetch))
    if (FAfterExecute) FAfterExecute(this, Result);
}

void TCustomDADataSet::HandleAfterExecFetch(bool Result) {
  if (Result) FCommand->ReadParams();
  // Balances the DisableControls that OpenCursorBuffers made in non-blocking mode. The buffers are
  // rebuilt first, so the controls come back to the rows that were fetched.
  if (!IsBlocking()) {
    if (!Result)
      Close();
    else if (Active())
      Resync(0);
    EnableControls();
  }
  if (!Result) ReleaseOpenConnection();
  if (FAfterExecute) FAfterExecute(this, Result);
}

void TCustomDADataSet::HandleAfterFetchAll() {
  // Rows that arrive late may sort before those already shown, so with index fields the view is
  // rebuilt once everything is there.
  if (!IsBlocking() && !Trim(IndexFieldNames()).empty() && Active()) Resync(0);
}

void TCustomDADataSet::DoBeforeFetch(bool& Cancel) {
  if (FBeforeFetch) FBeforeFetch(this, Cancel);
  // Kept for DoBeforeScroll: after a refused fetch the buffers are synchronized again with the
  // rows that are present before the next scroll, and the flag is cleared so that this happens
  // once.
  FFetchCanceled = Cancel;
}

void TCustomDADataSet::DoBeforeScroll() {
  if (FFetchCanceled) {
    FFetchCanceled = false;
    if (Active()) Resync(0);
  }
  TMemDataSet::DoBeforeScroll();
}

void TCustomDADataSet::DoAfterFetch() {
  // When all rows are fetched in one go, the event waits for the cursor to reach its end instead
  // of firing for each block.
  if (!FFetchAll || (FICommand && FICommand->GetCursorState() == csFetched))
    if (FAfterFetch) FAfterFetch(this);
  // The dataset may stay open without its connection from here on. The close that follows later
  // finds the flag cleared and returns nothing.
  if (FIRecordSet && FIRecordSet->CanDisconnect()) ReleaseOpenConnection();
}

// ---- State tests ------------------------------------------------------------

bool TCustomDADataSet::Executing() const {
  // The service can be busy with work that the command does not know of, so either of the two is
  // enough.
  if (TDADataSetService* service = DADataSetService())
    if (service->Executing()) return true;
  return FICommand && FICommand->Executing();
}

bool TCustomDADataSet::Fetching() const {
  if (!FICommand) return false;
  const TCursorState state = FICommand->GetCursorState();
  return state == csFetching || state == csFetchingAll;
}

bool TCustomDADataSet::FetchingAll() const {
  return FICommand && FICommand->GetCursorState() == csFetchingAll;
}

bool TCustomDADataSet::Fetched() const {
  if (!FICommand) return false;
  const TCursorState state = FICommand->GetCursorState();
  if (state == csFetched) return true;
  // An inactive cursor alone says little, as it is also the state before an open. On an open
  // dataset with nothing executing it means that no more rows will come.
  return !Executing() && Active() && state == csInactive;
}

void TCustomDADataSet::BreakExec() {
  // The service, the command and the fetch of the record set can each be busy on their own, so all
  // three are told to stop.
  if (TDADataSetService* service = DADataSetService()) service->BreakExec();
  if (FICommand) FICommand->BreakExec();
  if (FIRecordSet) FIRecordSet->BreakFetch();
}

void TCustomDADataSet::OpenNext() {
  if (!FData) DatabaseError("Data is not created", this);
  if (TDADataSetService* service = DADataSetService())
    service->OpenNext();
  else
    throw Exception(SOperationNotSupported);
}

int TCustomDADataSet::GetRecordCount() const {
  // Until the last row is in, the base class can count only what was fetched. With 1000 from the
  // server and 25 rows fetched, the result is 1000; after the last fetch the base count takes
  // over.
  if (FIRecordSet && Active() && !Fetched() && FOptions->QueryRecCount() && FRecordCount > 0)
    return FRecordCount;
  return TMemDataSet::GetRecordCount();
}

// ---- Refreshing ---------------------------------------------------------------

void TCustomDADataSet::RefreshData() {
  TCustomDAConnection* connection = UsedConnection();
  TOperationScope operation(connection, clRefresh, connection && connection->IsFailOverAllowed());
  // The key of the current record, to find it again in the new rows.
  std::vector<TFieldDesc*> keyDescs;
  Variant keyValues;
  // The key is read once. After a lost connection the current record may no longer be readable, so
  // a repeat uses the values from the first pass.
  bool keysRemembered = false;
  for (bool repeat = true; repeat;) {
    repeat = false;
    // The reopen's fetch holds the open's count anew (taken before the old
    // one goes, so that the connection stays).
    const bool held = FOpenHoldsConnection;
    BeginConnection(true);
    FOpenHoldsConnection = true;
    if (held) EndConnection();
    try {
      if (!keysRemembered) {
        keyValues = CurrentKeyValues(keyDescs);
        keysRemembered = true;
      }
      FRecordCount = ComputeRecordCount();
      DoBeforeExecute();
      FCommand->WriteParams(true);
      // Applies to this reopen only, so both exits switch it off again before later fetches.
      FIRecordSet->SetNotFetchPrefetchedFields(true);
      try {
        TMemDataSet::RefreshData();
      } catch (...) {
        FIRecordSet->SetNotFetchPrefetchedFields(false);
        throw;
      }
      FIRecordSet->SetNotFetchPrefetchedFields(false);
      FRowsAffected = -1;
      bool found = false;
      if (!keyDescs.empty()) {
        // The reopen may have rebuilt the descriptors, so they are asked for again, and the
        // remembered values are matched to them by position. If there is no key or the record is
        // gone, the data starts from the beginning.
        std::vector<TFieldDesc*> descs;
        GetKeyFieldDescs(descs);
        found = LocateByFieldDescs(descs, keyValues);
      }
      if (!found) FData->SetToBegin();
    } catch (const EFailOver&) {
      if (connection) connection->RestoreAfterFailOver();
      repeat = true;
    }
  }
}

// Runs the query again for another master record. In local mode the base class call is all that is
// needed, and a closed dataset has no rows to replace.
void TCustomDADataSet::RefreshDetail(TObject* Sender) {
  TMemDataSet::RefreshDetail(Sender);
  if (UseLocalMasterDetail() || !Active()) return;
  if (BeforeRefresh()) BeforeRefresh()(this);
  TCustomDAConnection* connection = UsedConnection();
  TOperationScope operation(connection, clRefresh, connection && connection->IsFailOverAllowed());
  // The reopen's fetch holds the open's count anew, as in RefreshData.
  const bool held = FOpenHoldsConnection;
  BeginConnection(true);
  FOpenHoldsConnection = true;
  if (held) EndConnection();
  DisableControls();
  try {
    for (bool repeat = true; repeat;) {
      repeat = false;
      try {
        DoBeforeExecute();
        FCommand->WriteParams(true);
        // A pending edit has to be settled before the reopen replaces the rows it belongs to.
        CheckBrowseMode();
        UpdateCursorPos();
        try {
          ReopenData();
          // The new rows come in the order of the query, so a local index is applied before Resync
          // shows them.
          if (auto* mem = dynamic_cast<TMemData*>(FData.get()))
            if (mem->IndexFieldCount() > 0) mem->SortItems();
        } catch (...) {
          // ReopenData closes the dataset on ordinary errors but leaves it open on EFailOver. Only
          // an open dataset has buffers to rebuild.
          if (Active()) {
            Resync(0);
            First();
          }
          throw;
        }
        Resync(0);
        // The rows now belong to another master record, so the old position means nothing here,
        // unlike in RefreshData.
        First();
      } catch (const EFailOver&) {
        if (connection) connection->RestoreAfterFailOver();
        repeat = true;
      }
    }
  } catch (...) {
    // Controls and AfterRefresh are handled on failure too, to match the DisableControls and
    // BeforeRefresh that have already taken place.
    EnableControls();
    if (AfterRefresh()) AfterRefresh()(this);
    throw;
  }
  EnableControls();
  // Counted after the reopen, when the parameters hold the values of the new master record.
  FRecordCount = ComputeRecordCount();
  FRowsAffected = -1;
  if (AfterRefresh()) AfterRefresh()(this);
}

void TCustomDADataSet::ReopenData() {
  // This and the record size are read first, as the reopen can change both.
  const bool full = FData->IsFullReopen();
  const int recordSize = FData->RecordSize();
  try {
    TMemDataSet::ReopenData();
  } catch (const EFailOver&) {
    // The dataset stays open here, because RefreshData and RefreshDetail restore the connection
    // and reopen it. After other errors it is closed, since its rows can no longer be relied on.
    throw;
  } catch (...) {
    Close();
    throw;
  }
  // Another record size means another row layout, which the existing buffers do not fit. A full
  // close and open builds them anew.
  if (FData->RecordSize() != recordSize) {
    Close();
    Open();
  } else if (full) {
    if (TDADataSetService* service = DADataSetService()) service->MarkUpdateableFields();
  }
}

// ---- Applying cached updates -------------------------------------------------

void TCustomDADataSet::ApplyUpdates(TUpdateRecKinds UpdateRecKinds) {
  CheckActive();
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  TDATransaction* transaction = UsedUpdateTransaction();
  const bool allowFailOver = connection->IsFailOverAllowed() &&
                             (!FAutoCommit || connection->IsMultipleTransactionsSupported());
  TOperationScope operation(connection, clApply, allowFailOver);
  for (bool repeat = true; repeat;) {
    repeat = false;
    const bool savedAutoCommit = FAutoCommit;
    try {
      bool startedHere = false;
      if (connection->ApplyUpdatesInTransaction() ||
          (connection->Options().DisconnectedMode() && !FAutoCommit)) {
        if (!transaction->Active()) {
          transaction->StartTransaction();
          startedHere = true;
        }
        // Keeps the records from being committed one by one. The saved setting is put back on both
        // exits, before the commit decision below reads FAutoCommit.
        SetAutoCommit(false);
      }
      try {
        TMemDataSet::ApplyUpdates(UpdateRecKinds);
      } catch (...) {
        SetAutoCommit(savedAutoCommit);
        throw;
      }
      SetAutoCommit(savedAutoCommit);
      if (connection->ApplyUpdatesInTransaction() && FAutoCommit) {
        // A transaction started here is also ended here. One that was already running belongs to
        // the caller, so its work is committed but it goes on, provided the connection supports
        // several transactions. With auto-commit off, committing is left to the caller.
        if (startedHere)
          transaction->Commit();
        else if (connection->IsMultipleTransactionsSupported())
          transaction->CommitRetaining();
      }
    } catch (const EFailOver& e) {
      if (e.ConnLostCause() != clApply) throw;
      connection->RestoreAfterFailOver();
      repeat = true;
    }
  }
}

// ---- QuickOpen ----------------------------------------------------------------

void TCustomDADataSet::QuickOpen(TQuickOpenInfo& Info, bool Refresh) {
  // Filled even when the method returns at once for an open dataset, so Restore finds valid values
  // in either case.
  Info.OldActive = Active();
  Info.OldDebug = FDebug;
  Info.OldFetchAll = FetchAll();
  Info.OldFetchRows = FFetchRows;
  if (!Refresh && Active()) return;
  FDebug = false;
  SetFetchAll(false);
  Close();
  // Set after Close, as the fetch size is changed on a closed dataset; Restore keeps to the same
  // order.
  SetFetchRows(1);
  try {
    Execute();
  } catch (...) {
    Restore(Info, true);
  }
}

void TCustomDADataSet::Restore(const TQuickOpenInfo& Info, bool RestoreActive) {
  FDebug = Info.OldDebug;
  SetFetchAll(Info.OldFetchAll);
  // Without RestoreActive the dataset stays as QuickOpen left it, with a fetch size of 1. Putting
  // the size back needs a close, and SetActive then reopens the dataset if it was open before.
  if (!RestoreActive) return;
  if (FFetchRows != Info.OldFetchRows) {
    Close();
    SetFetchRows(Info.OldFetchRows);
  }
  SetActive(Info.OldActive);
}

// ---- Record buffers -------------------------------------------------------------

void TCustomDADataSet::ReleaseDroppedBuffer() {
  if (!(FUniDirectional || (FSmartFetchOptions->Enabled() && FSmartFetchOptions->LiveBlock())))
    return;
  // The spare buffer past the window holds the record that left it.
  ReleaseBufferRefs(Buffers(BufferCount()), false);
}

bool TCustomDADataSet::GetNextRecord() {
  const bool result = TMemDataSet::GetNextRecord();
  // A move that failed has shifted no buffers, so no record has left the window.
  if (result) ReleaseDroppedBuffer();
  return result;
}

bool TCustomDADataSet::GetPriorRecord() {
  const bool result = TMemDataSet::GetPriorRecord();
  if (result) ReleaseDroppedBuffer();
  return result;
}

void TCustomDADataSet::DispatchDataEvent(TDataEvent Event, intptr_t Info) {
  TMemDataSet::DispatchDataEvent(Event, Info);
  if (Event != deFieldListChange) return;
  if (ComponentState().Contains(csDesigning)) {
    // The designer's new fields take the columns' default expressions.
    TDADataSetService* service = DADataSetService();
    if (!FDesignCreate && !Active() && FOptions->DefaultValues() && service && FData) {
      if (FieldDefs().Count() == 0) InitFieldDefsFromData();
      service->FillFieldsDefaultValues();
    }
    return;
  }
  // Only a prepared but closed dataset needs the check: its descriptors exist already, while an
  // unprepared one reads them later anyway.
  if (!Prepared() || Active() || FieldCount() == 0 || !FData) return;
  const std::string& last = Fields()[FieldCount() - 1]->FieldName();
  // Tests only the number of columns and the last field, on the ground that a newly added field
  // stands at the end of the list.
  if (FData->Fields().Count() >= FieldCount() && FData->FindField(last)) return;
  // A field the storage does not describe: the descriptors are read again.
  FieldDefs().SetUpdated(false);
  if (FIRecordSet) FIRecordSet->ClearFields();
}

// ---- Blobs ------------------------------------------------------

std::unique_ptr<TStream> TCustomDADataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  TCustomDAConnection* connection = UsedConnection();
  const TFieldType type = Field->DataType();
  // Line ends are converted only for text that will be read. With bmWrite the old content is about
  // to be replaced, so converting it would be wasted work.
  if (Mode != bmWrite && connection && connection->ConvertEOL() &&
      (type == ftMemo || type == ftFmtMemo || type == ftOraClob || type == ftWideMemo))
    if (TBlob* blob = GetBlob(Field)) blob->AddCR();
  return TMemDataSet::CreateBlobStream(Field, Mode);
}

}  // namespace vex
