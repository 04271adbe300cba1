// TMemDataSet: life cycle, record buffers, fetching, bookmarks and editing
// over the record storage.
#include <cstring>

#include "Filer.h"
#include "Format.h"
#include "MemDS.h"

namespace vex {

// Process-wide switches. In the code below, SendDataSetChangeAfterOpen gates the extra change
// event after opening, and DefaultExpressionsAsIs turns off the unquoting of default expressions.
bool SendDataSetChangeAfterOpen = true;
bool NoErrorOnUpdateFail = false;
bool LocateExPlainResync = false;
bool DetailFollowsNewMaster = false;
bool DefaultExpressionsAsIs = false;
int MaxArrayChildFields = 100;

TMemDataSet::TMemDataSet(TComponent* AOwner) : TDataSet(AOwner) {
  FDataLink = std::make_unique<TDADetailDataLink>(this);
  SetBookmarkSize(kRecBookmarkSize);
}

// Closing frees the buffers and disables the detail refresh timer, so the
// dataset is closed and unprepared before the timer and the link go (test
// MemDataSetLife.DestroyOpenDataSet).
TMemDataSet::~TMemDataSet() {
  // Must come first: UnPrepare looks for csDestroying and then leaves the field definitions alone.
  Destroying();
  // An exception that left a destructor would end the program, so errors from closing are dropped
  // and the members are still freed in the order below.
  try {
    UnPrepare();
    if (Active()) Close();
  } catch (...) {
  }
  FDetailRefreshTimer.reset();
  FDataLink.reset();
  FData.reset();
  FDataSetService.reset();
}

// ---- Storage, service, preparing ---------------------------------------

void TMemDataSet::CreateData() { SetData(std::make_unique<TMemData>()); }

// Takes ownership of the storage and destroys the previous one. The settings are kept in the
// dataset as well, so a new storage receives all of them again here; null leaves the dataset
// without a storage.
void TMemDataSet::SetData(std::unique_ptr<TData> Value) {
  FData = std::move(Value);
  if (!FData) return;
  FData->SetCachedUpdates(FCachedUpdates);
  FData->SetLocalUpdate(FLocalUpdate);
  FData->SetSparseArrays(SparseArrays());
  PassFilterItemTypes();
  if (auto* mem = dynamic_cast<TMemData*>(FData.get())) mem->SetIndexFieldNames(FIndexFieldNames);
  // The service is looked up when an event fires, not captured now, because CheckDataSetService
  // may replace it later. Without a service or updater the events do nothing.
  auto updater = [this]() -> TDataSetUpdater* {
    return FDataSetService ? FDataSetService->Updater() : nullptr;
  };
  FData->OnAppend = [updater] {
    if (TDataSetUpdater* u = updater()) u->HandleAppend();
  };
  FData->OnDelete = [updater] {
    if (TDataSetUpdater* u = updater()) u->HandleDelete();
  };
  FData->OnUpdate = [updater] {
    if (TDataSetUpdater* u = updater()) u->HandleUpdate();
  };
  // The action travels by reference, so what the updater decides reaches the storage; with no
  // updater it keeps the value the storage gave it.
  FData->OnApplyRecord = [updater](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
    if (TDataSetUpdater* u = updater()) u->ApplyCachedRecord(kind, action, last);
  };
  FData->OnCacheChanged = [updater] {
    if (TDataSetUpdater* u = updater()) u->CacheChanged();
  };
  FData->OnCacheApplied = [updater] {
    if (TDataSetUpdater* u = updater()) u->CacheApplied();
  };
  FData->OnCacheCanceled = [updater] {
    if (TDataSetUpdater* u = updater()) u->CacheCanceled();
  };
  FData->AfterApplyUpdates = [updater] {
    if (TDataSetUpdater* u = updater()) u->HandleAfterApplyUpdates();
  };
  // The flag is read only at this point, so it has to be set before the storage is handed over.
  if (FCreateCalcFieldDescs) {
    FData->OnGetCachedFields = [this] { AddCalcFieldDescs(); };
    FData->OnGetCachedBuffer = [this](void* buffer, void* source) {
      FillCachedCalcFields(buffer, source);
    };
  }
  InstallLocalMDFilter();
}

TDataSetServiceClass TMemDataSet::GetDataSetServiceClass() const {
  return &TDataSetService::StaticClass();
}

// Keeps the service in step with GetDataSetServiceClass. The class must match exactly, so a
// service of a derived class is replaced too. The old service is destroyed before the new one is
// constructed for the same dataset.
void TMemDataSet::CheckDataSetService() {
  TDataSetServiceClass cls = GetDataSetServiceClass();
  if (FDataSetService && FDataSetService->ClassType() == cls) return;
  SetDataSetService(nullptr);
  SetDataSetService(cls->Create(this));
}

void TMemDataSet::SetDataSetService(std::unique_ptr<TDataSetService> Value) {
  FDataSetService = std::move(Value);
}

TFieldTypeMapClass TMemDataSet::GetFieldTypeMapClass() const {
  return &TFieldTypeMap::StaticClass();
}

void TMemDataSet::Prepare() {
  if (Prepared() || !FData) return;
  // Decided before anything can create fields: with none present they are made and destroyed
  // automatically, otherwise the existing ones are kept as persistent.
  SetFieldLifeCycle(FieldCount() == 0 ? lcAutomatic : lcPersistent);
  FData->Prepare();
  CheckDataSetService();
  FDataSetService->MarkUpdateableFields();
  InitFieldDefsFromData();
}

void TMemDataSet::UnPrepare() {
  // An open dataset is closed before the storage is unprepared beneath it.
  if (Active()) Close();
  if (FData) FData->UnPrepare();
  // Marks the definitions as stale so that they are built again on the next use.
  if (!ComponentState().Contains(csDestroying)) FieldDefs().SetUpdated(false);
}

void TMemDataSet::CheckPrepared() const {
  if (!Prepared()) DatabaseError("DataSet is not prepared", const_cast<TMemDataSet*>(this));
}

void TMemDataSet::ReopenData() {
  VEX_ASSERT(FData);
  FData->Reopen();
}

// ---- Properties ----------------------------------------------------------

void TMemDataSet::SetIndexFieldNames(const std::string& Value) {
  if (Value == FIndexFieldNames) return;
  if (Active()) {
    // Pending changes are settled and the storage is placed on the current record before sorting,
    // so that Resync can show the same record in its new position.
    CheckBrowseMode();
    UpdateCursorPos();
  }
  if (auto* mem = dynamic_cast<TMemData*>(FData.get())) {
    // A range compares key values in the order of the index columns, so it cannot outlive them.
    // The range function goes first, then the keys, and finally the records it had left out become
    // eligible again.
    if (FRanged) {
      FRanged = false;
      FData->SetFilterRangeFunc(nullptr);
      // The keys belong to the old index columns.
      if (FRangeStartBuffer) ClearRangeBuffer(FRangeStartBuffer);
      if (FRangeEndBuffer) ClearRangeBuffer(FRangeEndBuffer);
      mem->ClearItemsOmittedStatus();
    }
    mem->SetIndexFieldNames(Value);
    if (Active() && !UseLocalMasterDetail()) Resync(0);
  }
  // Remembered even when there is no in-memory storage yet; SetData passes it on to the next one.
  FIndexFieldNames = Value;
}

void TMemDataSet::CopySettingsTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TMemDataSet*>(Dest);
  if (!dest) {
    TDataSet::CopySettingsTo(Dest);
    return;
  }
  // The setters are used rather than plain assignment so that their checks apply: an open
  // destination refuses a different cached-updates mode.
  dest->SetCachedUpdates(FCachedUpdates);
  dest->SetLocalConstraints(FLocalConstraints);
  dest->SetLocalUpdate(FLocalUpdate);
  dest->ChangeMasterSource(FDataLink->DataSource());
  dest->ChangeMasterFields(FMasterFields);
  dest->ChangeDetailFields(FDetailFields);
  dest->SetDetailDelay(FDetailDelay);
}

void TMemDataSet::DefineProperties(TFiler& Filer) {
  TDataSet::DefineProperties(Filer);
  Filer.DefineProperty(
      "Constraints", [this](TReader& reader) { reader.ReadCollection(&Constraints()); },
      [this](TWriter& writer) { writer.WriteCollection(&Constraints()); },
      Constraints().Count() > 0);
}

// ---- Record buffers ------------------------------------------------------

int TMemDataSet::RecordAreaSize() { return FData ? static_cast<uint16_t>(FData->RecordSize()) : 0; }

// The bytes are zeroed, which also clears the reference mark, so ReleaseBufferRefs sees a new
// buffer as holding nothing. FRecBufSize is computed in OpenData, so the first allocation has to
// wait for that. The caller owns the result and returns it through DisposeRecordBuffer.
TRecordBuffer TMemDataSet::NewRecordBuffer() {
  return new uint8_t[static_cast<size_t>(FRecBufSize)]();
}

// References are given up before the bytes holding them are freed. The pointer is taken by
// reference and nulled, so a second call does nothing.
void TMemDataSet::DisposeRecordBuffer(TRecordBuffer& Buffer) {
  if (!Buffer) return;
  ReleaseBufferRefs(Buffer, false);
  delete[] Buffer;
  Buffer = nullptr;
}

int32_t TMemDataSet::BufferRecNo(TRecordBuffer Buffer) const {
  int32_t value;
  // Copied bytewise because FRecInfoOfs follows the record size and need not be aligned for a
  // 32-bit integer.
  std::memcpy(&value, Buffer + FRecInfoOfs + kRecNoAt, sizeof value);
  return value;
}

void TMemDataSet::SetBufferRecNo(TRecordBuffer Buffer, int32_t Value) {
  std::memcpy(Buffer + FRecInfoOfs + kRecNoAt, &Value, sizeof Value);
}

TUpdateStatus TMemDataSet::BufferUpdateStatus(TRecordBuffer Buffer) const {
  return static_cast<TUpdateStatus>(Buffer[FRecInfoOfs + kUpdateStatusAt]);
}

void TMemDataSet::SetBufferUpdateStatus(TRecordBuffer Buffer, TUpdateStatus Value) {
  Buffer[FRecInfoOfs + kUpdateStatusAt] = Value;
}

void TMemDataSet::ReadBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
  std::memcpy(Data, Buffer + FBookmarkOfs, kRecBookmarkSize);
}

void TMemDataSet::WriteBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
  std::memcpy(Buffer + FBookmarkOfs, Data, kRecBookmarkSize);
}

TBookmarkFlag TMemDataSet::ReadBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + kBookmarkFlagAt]);
}

void TMemDataSet::WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FRecInfoOfs + kBookmarkFlagAt] = Value;
}

// The mark byte records that this buffer holds references, which lets ReleaseBufferRefs be called
// freely: a release without an earlier add is skipped, so the counts stay balanced.
void TMemDataSet::AddBufferRefs(TRecordBuffer Buffer) {
  Buffer[FRecInfoOfs + kRefMarkAt] = 1;
  FData->AddRef(Buffer);
}

void TMemDataSet::ReleaseBufferRefs(TRecordBuffer Buffer, bool IsResync) {
  if (!Buffer || !FData || Buffer[FRecInfoOfs + kRefMarkAt] == 0) return;
  FData->ReleaseRef(Buffer, IsResync, true);
  // Cleared after the release, so a repeated call stops at the test above.
  Buffer[FRecInfoOfs + kRefMarkAt] = 0;
}

void TMemDataSet::ReleaseAllBufferRefs() {
  if (!FNeedAddRef) return;
  // The bound is inclusive because there is one buffer more than BufferCount reports: with a count
  // of 10, indexes 0 to 10 are visited.
  for (int i = 0; i <= BufferCount(); ++i) ReleaseBufferRefs(Buffers(i), FIsResync);
}

// ---- Opening and closing -------------------------------------------------

void TMemDataSet::OpenData() {
  // The order matters from here on: the storage must be open before definitions can be read from
  // it, fields must exist before they are bound, and the buffer layout must be known before record
  // buffers are allocated.
  VEX_ASSERT(FData);
  FData->Open();
  CheckDataSetService();
  FDataSetService->MarkUpdateableFields();
  InitFieldDefsFromData();
  // Persistent fields are kept, but string fields take their size from the current definition
  // after the two are checked against each other. Calculated and lookup fields have no stored
  // column and are passed over.
  if (!DefaultFields()) {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      TFieldDef* def = FieldDefs()[i];
      if (def->DataType() != ftString) continue;
      TField* field = FindField(def->Name());
      if (!field || field->FieldKind() != fkData) continue;
      VerifyFieldDefMatch(field, def);
      field->SetSize(def->Size());
    }
  } else {
    CreateFields();
  }
  if (FNumberRange && FDataSetService)
    for (int i = 0; i < FieldDefs().Count(); ++i) FDataSetService->SetNumberRange(FieldDefs()[i]);
  BindFields(true);
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  // A cached field in last place shows that calculated values are kept inside the storage's
  // records, so they are computed now, before sorting and filtering can read them.
  if (mem && FData->Fields().Count() > 0 &&
      FData->Fields()[FData->Fields().Count() - 1]->FieldDescKind() == fdkCached)
    mem->UpdateCachedBuffer(nullptr, nullptr);
  // The record buffer layout (see the table in MemDS.h).
  if (!FCreateCalcFieldDescs)
    FRecInfoOfs = FData->RecordSize() + CalcFieldsSize();
  else if (FCacheCalcFields)
    FRecInfoOfs = FData->RecordSize();
  else
    FRecInfoOfs = FData->RecordSize() + FData->CalcRecordSize();
  // The service bytes follow the record and calculated data, and the bookmark follows them. With
  // 100 record bytes and 20 calculated bytes outside the storage, FRecInfoOfs is 120 and the
  // bookmark starts at 120 + kRecInfoSize.
  FBookmarkOfs = FRecInfoOfs + kRecInfoSize;
  FRecBufSize = FRecInfoOfs + kRecBufTail;
  if (mem && mem->IndexFieldCount() > 0) mem->SortItems();
  CreateConstraints();
  bool filtered = false;
  if (Filtered()) {
    ActivateFilter();
    filtered = true;
  }
  TDataSource* master = GetMasterDataSource();
  // The detail rows depend on the master's current values, so these are read before filtering; an
  // inactive master leaves the rows unrestricted here.
  if (master && master->DataSet() && master->DataSet()->Active() && UseLocalMasterDetail()) {
    RefreshMasterValues(nullptr);
    filtered = true;
  }
  // One filter pass serves both conditions above. Cached mode needs it even without a filter,
  // because records are also selected by their update status.
  if (filtered || FCachedUpdates) FData->FilterUpdated();
}

void TMemDataSet::OpenCursorBuffers(bool InfoQuery) {
  // Fields present at open are persistent; otherwise the open creates them.
  if (!InfoQuery) SetFieldLifeCycle(FieldCount() == 0 ? lcAutomatic : lcPersistent);
  TDataSet::OpenCursorBuffers(InfoQuery);
  if (InfoQuery) return;
  // Buffers from an earlier open may have a different size, so they are replaced rather than
  // reused. This follows the inherited open because the allocation needs the new FRecBufSize.
  DisposeRecordBuffer(FOldRecBuf);
  DisposeRecordBuffer(FRangeStartBuffer);
  DisposeRecordBuffer(FRangeEndBuffer);
  FOldRecBuf = NewRecordBuffer();
  FRangeStartBuffer = NewRecordBuffer();
  FRangeEndBuffer = NewRecordBuffer();
}

void TMemDataSet::CloseCursorBuffers() {
  // Stopped first so that a delayed detail refresh cannot fire on a dataset that is closing.
  if (FDetailRefreshTimer) FDetailRefreshTimer->SetEnabled(false);
  if (FData) {
    FData->SetFilterRangeFunc(nullptr);
    // A record still being edited or inserted will never be posted. Its references are released,
    // and for an insert the complex values created for the new record are freed as well, since the
    // storage never took them over.
    if (FData->HasComplexFields() && (FInInserting || FInEditing) && ActiveBuffer()) {
      ReleaseBufferRefs(ActiveBuffer(), false);
      if (FInInserting) FData->FreeComplexFields(ActiveBuffer(), true);
    }
  }
  FInInserting = false;
  FInEditing = false;
  DropDeferredPost();
  DisposeRecordBuffer(FOldRecBuf);
  DisposeRecordBuffer(FRangeStartBuffer);
  DisposeRecordBuffer(FRangeEndBuffer);
  FRanged = false;
  // FParentDataSet is cleared on both paths, so a failed close does not leave a pointer to the
  // parent behind.
  try {
    TDataSet::CloseCursorBuffers();
  } catch (...) {
    FParentDataSet = nullptr;
    throw;
  }
  FParentDataSet = nullptr;
}

void TMemDataSet::CloseData() {
  try {
    // Fields are unbound before automatic ones are destroyed and before the storage they describe
    // closes. The master/detail links are freed whether or not these steps succeed.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FData->Close();
    DeactivateFilter();
  } catch (...) {
    FreeLocalMDLinks();
    throw;
  }
  FreeLocalMDLinks();
}

void TMemDataSet::NotifyAfterOpen() {
  TDataSet::NotifyAfterOpen();
  if (SendDataSetChangeAfterOpen) DataEvent(deDataSetChange, 0);
}

void TMemDataSet::RefreshData() {
  // Row buffers may refer to values of the records about to be replaced, so they let go before the
  // storage reopens.
  ReleaseAllBufferRefs();
  ReopenData();
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  // The reopened records arrive in the storage's own order, so the index order has to be built
  // again.
  if (mem && mem->IndexFieldCount() > 0) mem->SortItems();
}

// ---- Fetching and moving ---------------------------------------------------

TGetResult TMemDataSet::FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  VEX_ASSERT(FData);
  // Row buffers are reused while scrolling; the references of the record shown before must go
  // before its bytes are overwritten.
  ReleaseBufferRefs(Buffer, FIsResync);
  switch (GetMode) {
    case gmCurrent:
      FData->GetRecord(Buffer);
      break;
    case gmNext:
      FData->GetNextRecord(Buffer);
      break;
    case gmPrior:
      FData->GetPriorRecord(Buffer);
      break;
  }
  // At either end there is no record, so the call returns before the record number, status and
  // bookmark are written.
  if (FData->Bof()) return grBOF;
  if (FData->Eof()) return grEOF;
  SetBufferRecNo(Buffer, FData->GetRecordNo());
  SetBufferUpdateStatus(Buffer, static_cast<TUpdateStatus>(FData->GetUpdateStatus()));
  WriteBookmarkFlag(Buffer, bfCurrent);
  // References are added only after the record bytes are in place, as they are counted from the
  // values in the buffer.
  if (FNeedAddRef) AddBufferRefs(Buffer);
  // With cached calculated fields the values already came with the record; otherwise they are
  // computed for this buffer now.
  if (!FCacheCalcFields) GetCalcFields(Buffer);
  TRecBookmark bookmark;
  FData->GetBookmark(&bookmark);
  std::memcpy(Buffer + FBookmarkOfs, &bookmark, kRecBookmarkSize);
  return grOK;
}

void TMemDataSet::MoveToBegin() { FData->SetToBegin(); }

void TMemDataSet::MoveToEnd() { FData->SetToEnd(); }

void TMemDataSet::MoveToBookmark(const uint8_t* Bookmark) {
  TRecBookmark bookmark;
  std::memcpy(&bookmark, Bookmark, kRecBookmarkSize);
  FData->SetToBookmark(&bookmark);
}

void TMemDataSet::MoveToBufferRecord(TRecordBuffer Buffer) {
  MoveToBookmark(Buffer + FBookmarkOfs);
  // Some storages position on a bookmark without making the record current, so it is read again.
  // An inserted record is not stored yet, and reading would overwrite the values entered so far.
  if (FData->NeedGetRecordAfterGotoBookmark() && ReadBookmarkFlag(Buffer) != bfInserted)
    FetchRecord(Buffer, gmCurrent, false);
}

int TMemDataSet::ReadRecNo() const {
  TRecordBuffer buffer = const_cast<TMemDataSet*>(this)->GetStateRecBuf();
  // Gives 0 without a buffer and -1 for a new record, the number InitNewRecordBuffer puts there.
  return buffer ? BufferRecNo(buffer) : 0;
}

void TMemDataSet::MoveToRecNo(int Value) {
  CheckBrowseMode();
  DoBeforeScroll();
  FData->SetRecordNo(Value);
  Resync(0);
  DoAfterScroll();
}

int TMemDataSet::GetRecordCount() const { return Active() && FData ? FData->GetRecordCount() : 0; }

void TMemDataSet::Resync(unsigned Mode) {
  if (!Active()) return;
  // While set, the flag tells ReleaseRef, through FetchRecord and ReleaseAllBufferRefs, that rows
  // are only being reread. It is cleared on failure too, or later releases would be taken for part
  // of a resync.
  FIsResync = true;
  try {
    TDataSet::Resync(Mode);
  } catch (...) {
    FIsResync = false;
    throw;
  }
  FIsResync = false;
}

bool TMemDataSet::BookmarkValid(const TBookmark& Value) {
  // A bookmark that is too short is refused before the copy, which would otherwise read past its
  // end.
  if (!FData || Value.size() < static_cast<size_t>(kRecBookmarkSize)) return false;
  TRecBookmark bookmark;
  std::memcpy(&bookmark, Value.data(), kRecBookmarkSize);
  return FData->BookmarkValid(&bookmark);
}

int TMemDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (!FData) return 0;
  TRecBookmark b1, b2;
  // An empty or short bookmark is passed on as null, which leaves its place in the order to the
  // storage. Without a storage the answer is 0, as if both were equal.
  const bool has1 = Bookmark1.size() >= static_cast<size_t>(kRecBookmarkSize);
  const bool has2 = Bookmark2.size() >= static_cast<size_t>(kRecBookmarkSize);
  if (has1) std::memcpy(&b1, Bookmark1.data(), kRecBookmarkSize);
  if (has2) std::memcpy(&b2, Bookmark2.data(), kRecBookmarkSize);
  return FData->CompareBookmarks(has1 ? &b1 : nullptr, has2 ? &b2 : nullptr);
}

void TMemDataSet::ChangeBlockReadSize(int Value) {
  // Block reading starts from the storage's position, so this is first moved to the current
  // record. Going from 0 to 50 does so; going back to 0 does not.
  if (Value != BlockReadSize() && (Value > 0 || Value < -1) && Active()) UpdateCursorPos();
  TDataSet::ChangeBlockReadSize(Value);
}

TUpdateStatus TMemDataSet::UpdateStatus() const {
  if (!FCachedUpdates || IsEmpty()) return usUnmodified;
  TRecordBuffer buffer = const_cast<TMemDataSet*>(this)->GetStateRecBuf();
  return buffer ? BufferUpdateStatus(buffer) : usUnmodified;
}

TDataSource* TMemDataSet::GetMasterDataSource() const {
  return FDataLink ? FDataLink->DataSource() : nullptr;
}

// ---- Editing -------------------------------------------------------------

void TMemDataSet::ClearRecordBuffer(TRecordBuffer Buffer) {
  // The old references go before InitRecord overwrites them, and complex values are created only
  // afterwards, in the freshly initialised record.
  ReleaseBufferRefs(Buffer, false);
  FData->InitRecord(Buffer);
  if (FData->HasComplexFields()) FData->CreateComplexFields(Buffer, true);
}

void TMemDataSet::InitNewRecordBuffer(TRecordBuffer Buffer) {
  TDataSet::InitNewRecordBuffer(Buffer);
  // The record has no place in the storage yet: it gets number -1 and the inserted status and
  // bookmark flag, by which MoveToBufferRecord knows not to reread it.
  SetBufferRecNo(Buffer, -1);
  SetBufferUpdateStatus(Buffer, usInserted);
  WriteBookmarkFlag(Buffer, bfInserted);
  // A new record has no earlier values, so those left from the last edited record are cleared.
  if (FOldRecBuf) FData->InitRecord(FOldRecBuf);
}

void TMemDataSet::AddStorageRecord(TRecordBuffer Buffer, bool Append) {
  if (Append)
    FData->AppendRecord(Buffer);
  else
    FData->InsertRecord(Buffer);
}

void TMemDataSet::BeginInsertRecord() {
  // A snapshot from an earlier deferred post belongs to another record and must not be carried
  // into this one.
  DropDeferredPost();
  FInInserting = true;
}

void TMemDataSet::BeginEditRecord() {
  DropDeferredPost();
  FInEditing = true;
  // The buffer gives up its counted references before EditRecord prepares it for changes; from
  // then on the edit manages its values.
  ReleaseBufferRefs(ActiveBuffer(), false);
  FData->EditRecord(ActiveBuffer());
}

void TMemDataSet::PostCurrentRecord() {
  // The two flags show that an edit was really begun at storage level; without one there is
  // nothing to store.
  if (State() == dsBrowse || (!FInInserting && !FInEditing)) return;
  TDataSet::PostCurrentRecord();
  TRecordBuffer buffer = ActiveBuffer();
  // All constraints are checked before the storage is touched. If one fails, the flags below stay
  // set, so the user can correct the record and post again.
  FData->CheckConstraints(buffer, FData->Constraints());
  for (int i = 0; i < FData->FieldConstraints().Count(); ++i) {
    auto* constraint = static_cast<TFieldConstraint*>(FData->FieldConstraints().Items(i));
    if (constraint->Field())
      FData->CheckConstraint(constraint->Field(), buffer, nullptr, constraint);
  }
  // A blob can be changed through its object without the field noticing. One that can be rolled
  // back has pending changes, so its field is marked modified before the record is handed to the
  // storage.
  if (FData->HasBlobFields()) {
    for (int i = 0; i < FieldCount(); ++i) {
      auto* field = dynamic_cast<TBlobField*>(Fields()[i]);
      if (!field) continue;
      TFieldDesc* desc = GetFieldDesc(field);
      if (!desc || !desc->IsBlob()) continue;
      TBlob* blob = FData->GetBlob(desc, buffer);
      if (blob && blob->CanRollback()) field->SetModified(true);
    }
  }
  if (State() == dsEdit)
    FData->PostRecord(buffer);
  else
    FData->InsertRecord(buffer);
  // Reached only when the storage accepted the record; until then the deferred snapshot and the
  // flags are kept.
  DropDeferredPost();
  FInInserting = false;
  FInEditing = false;
}

void TMemDataSet::CancelCurrentRecord() {
  DropDeferredPost();
  FInInserting = false;
  FInEditing = false;
  // An edited record gets its stored values back from the storage. An inserted one was never
  // stored, so only its complex values need freeing.
  if (State() == dsEdit) FData->CancelRecord(ActiveBuffer());
  if (State() == dsInsert && FData->HasComplexFields())
    FData->FreeComplexFields(ActiveBuffer(), true);
}

void TMemDataSet::DeleteCurrentRecord() {
  CheckCanModify();
  // The buffer must let go of the record's values before the storage deletes the record.
  ReleaseBufferRefs(ActiveBuffer(), false);
  FData->DeleteRecord();
  FInInserting = false;
  FInEditing = false;
}

void TMemDataSet::Post() {
  TDataSet::Post();
  // The inherited Post leaves the key-entry state in place, so it is ended here: linked controls
  // hand over their input first, then the state changes, and then they are told to redraw.
  if (State() == dsSetKey) {
    DataEvent(deCheckBrowseMode, 0);
    SetState(dsBrowse);
    DataEvent(deDataSetChange, 0);
  }
}

void TMemDataSet::Cancel() {
  // Complex values are objects that the buffer only points to, and cancelling can free them while
  // they are still in use. Only an edit or insert over such fields needs the protection below.
  const bool guard =
      FData && FData->HasComplexFields() && (State() == dsEdit || State() == dsInsert);
  if (!guard) {
    TDataSet::Cancel();
    return;
  }
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  const uint32_t iteration = mem ? mem->GetRefreshIteration() : 0;
  // The copy shares the active buffer's pointers, and the added references keep those objects
  // alive through the inherited Cancel. They are dropped again on both paths.
  std::vector<uint8_t> scratch(static_cast<size_t>(FRecBufSize));
  std::memcpy(scratch.data(), ActiveBuffer(), scratch.size());
  FData->AddRefComplexFields(scratch.data());
  try {
    TDataSet::Cancel();
  } catch (...) {
    if (!mem || mem->GetRefreshIteration() == iteration)
      FData->FreeComplexFields(scratch.data(), true);
    throw;
  }
  // A changed iteration means that the storage was refreshed during the cancel, so the copied
  // pointers no longer belong to its present data and are left alone.
  if (!mem || mem->GetRefreshIteration() == iteration)
    FData->FreeComplexFields(scratch.data(), true);
}

void TMemDataSet::DropDeferredPost() {
  FInDeferredPost = false;
  if (!FOldDeferredPostBuf) return;
  // The snapshot owns its complex values, so these are freed before the bytes that point to them.
  if (FData && FData->HasComplexFields()) FData->FreeComplexFields(FOldDeferredPostBuf, true);
  delete[] FOldDeferredPostBuf;
  FOldDeferredPostBuf = nullptr;
}

// Sends the current record to the updater without leaving the edit or insert state, and keeps a
// snapshot of what was sent. With cached updates nothing is sent, since changes wait for
// ApplyUpdates.
void TMemDataSet::DeferredPost() {
  VEX_ASSERT(FData);
  if (FCachedUpdates) return;
  UpdateRecord();
  // Tested after UpdateRecord, because handlers that run there may already have ended the edit.
  if (State() != dsEdit && State() != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  // The same demand a normal post makes: a required, writable data field may not be null. The
  // first one that is gets the focus, and the error stops the call before anything is sent.
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        field->IsNull()) {
      field->FocusControl();
      DatabaseError(Format("Field '%s' must have a value", field->DisplayName()), this);
    }
  }
  UpdateCursorPos();
  InternalDeferredPost();
  // A second deferred post of the same record reuses the snapshot buffer, whose old complex values
  // must be freed before they are overwritten.
  if (!FOldDeferredPostBuf) {
    FOldDeferredPostBuf = new uint8_t[static_cast<size_t>(FRecBufSize)]();
  } else if (FData->HasComplexFields()) {
    FData->FreeComplexFields(FOldDeferredPostBuf, true);
  }
  std::memcpy(FOldDeferredPostBuf, ActiveBuffer(), static_cast<size_t>(FRecBufSize));
  if (FData->HasComplexFields()) {
    // The byte copy also copied the pointers to the active record's complex values. New objects
    // replace them and are then filled with the contents; otherwise both buffers would free the
    // same objects.
    FData->CreateComplexFields(FOldDeferredPostBuf, true);
    FData->CopyComplexFields(ActiveBuffer(), FOldDeferredPostBuf, true);
  }
  FInDeferredPost = true;
}

void TMemDataSet::InternalDeferredPost() {
  CheckDataSetService();
  TDataSetUpdater* updater = FDataSetService->Updater();
  if (!updater) return;
  // The state stands for the kind of change: an edit is sent as an update and an insert as an
  // append.
  if (State() == dsEdit)
    updater->HandleUpdate();
  else
    updater->HandleAppend();
}

// ---- New records -----------------------------------------------------------

void TMemDataSet::PrepareNewRecord() {
  // Defaults come first, then the inherited step with its new-record handlers, and the master's
  // values last, so a linked detail field ends up with the master's value whatever was set before.
  SetDefaultExpressionValues();
  try {
    TDataSet::PrepareNewRecord();
  } catch (...) {
    // The insert has already begun at storage level, so a failure has to undo it before the error
    // goes on.
    CancelCurrentRecord();
    throw;
  }
  TDataSource* master = GetMasterDataSource();
  if (!master || !master->DataSet() || !master->DataSet()->Active() || FMasterFields.empty() ||
      FDetailFields.empty())
    return;
  size_t mpos = 0, dpos = 0;
  // Names are paired by position and the shorter list ends the loop: with masters "A;B" and detail
  // "X", only X is filled, from A.
  while (mpos < FMasterFields.size() && dpos < FDetailFields.size()) {
    std::string mname = ExtractNextFieldName(FMasterFields, mpos);
    std::string dname = ExtractNextFieldName(FDetailFields, dpos);
    TField* mfield = master->DataSet()->FindField(mname);
    TField* dfield = FindField(dname);
    if (!mfield || !dfield || dfield->ReadOnly()) continue;
    // Large integers are copied as 64-bit values, so no digits are lost in a conversion on the
    // way.
    if (dynamic_cast<TLargeintField*>(dfield))
      dfield->SetAsLargeInt(mfield->AsLargeInt());
    else
      dfield->Assign(mfield);
  }
}

namespace {

// 'abc' -> abc; doubled quotes inside are halved. Text without a leading
// quote stays as it is.
std::string DequoteExpression(const std::string& Text) {
  // For example, 'it''s' gives it's. Text after the closing quote is dropped, so 'abc'x gives abc,
  // and a missing closing quote takes everything to the end.
  if (Text.empty() || Text[0] != '\'') return Text;
  std::string result;
  size_t i = 1;
  while (i < Text.size()) {
    if (Text[i] == '\'') {
      if (i + 1 < Text.size() && Text[i + 1] == '\'') {
        result += '\'';
        i += 2;
        continue;
      }
      break;
    }
    result += Text[i++];
  }
  return result;
}

}  // namespace

void TMemDataSet::SetDefaultExpressionValues() {
  // Lets other code tell a default being filled in from a value set by the user; it is cleared on
  // failure as well.
  FInSettingDefaultExpressionValues = true;
  try {
    for (int i = 0; i < FieldCount(); ++i) {
      TField* field = Fields()[i];
      if (field->DefaultExpression().empty()) continue;
      field->SetAsString(DefaultExpressionsAsIs ? field->DefaultExpression()
                                                : DequoteExpression(field->DefaultExpression()));
    }
  } catch (...) {
    FInSettingDefaultExpressionValues = false;
    throw;
  }
  FInSettingDefaultExpressionValues = false;
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  auto* blob = dynamic_cast<TBlobField*>(Field);
  // Only blob fields have a stream. The stream's constructor makes the further checks, such as
  // refusing to write to a read-only field.
  if (!blob) throw EInvalidCast("Invalid class typecast");
  return std::make_unique<TBlobStream>(blob, Mode);
}

}  // namespace vex
