// TDataSet, in the order of this file: check constraints, construction,
// states (open, close, temporary states and their checks: CheckActive,
// CheckInactive, CheckCanModify), the buffer window of DataSet.h's comment
// (fetching, moving it, the current record), navigation, bookmarks, editing
// (Edit, Insert, Append, Post, Cancel, Delete, which start with
// CheckBrowseMode or CheckOperation), and data events, which reach the data
// sources. Each public operation checks the state it needs before it moves a
// buffer; a descendant's storage steps run only after that check.
#include "DataSet.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "AppException.h"
#include "Format.h"

namespace vex {

void DatabaseError(const std::string& Message, TComponent* Component) {
  throw EDatabaseError(Message, Component);
}

// ---- TCheckConstraint --------------------------------------------------

void TCheckConstraint::SetCustomConstraint(const std::string& Value) {
  FCustomConstraint = Value;
  Changed(false);
}
void TCheckConstraint::SetErrorMessage(const std::string& Value) {
  FErrorMessage = Value;
  Changed(false);
}
void TCheckConstraint::SetImportedConstraint(const std::string& Value) {
  FImportedConstraint = Value;
  Changed(false);
}

void TCheckConstraint::GetPropertyList(TPropertyList& List) const {
  TCollectionItem::GetPropertyList(List);
  List.AddString<TCheckConstraint>("CustomConstraint", &TCheckConstraint::CustomConstraint,
                                   &TCheckConstraint::SetCustomConstraint);
  List.AddString<TCheckConstraint>("ErrorMessage", &TCheckConstraint::ErrorMessage,
                                   &TCheckConstraint::SetErrorMessage);
  List.AddBoolean<TCheckConstraint>("FromDictionary", &TCheckConstraint::FromDictionary,
                                    &TCheckConstraint::SetFromDictionary, true);
  List.AddString<TCheckConstraint>("ImportedConstraint", &TCheckConstraint::ImportedConstraint,
                                   &TCheckConstraint::SetImportedConstraint);
}

// The strings and the flag are copied straight into the members, not through the setters, so a
// whole assignment reports one change, not one per property. A source of another class, or null,
// goes to the inherited Assign.
void TCheckConstraint::Assign(const TPersistent* Source) {
  if (auto* source = dynamic_cast<const TCheckConstraint*>(Source)) {
    FCustomConstraint = source->FCustomConstraint;
    FErrorMessage = source->FErrorMessage;
    FImportedConstraint = source->FImportedConstraint;
    FFromDictionary = source->FFromDictionary;
    Changed(false);
    return;
  }
  TCollectionItem::Assign(Source);
}

TCheckConstraints::TCheckConstraints(TPersistent* AOwner)
    : TOwnedCollection(AOwner, &TCheckConstraint::StaticClass()) {}

// The cast goes sideways from the interface to the dataset that implements it; an implementer that
// is not a TDataSet gets an empty string. Names are joined without a trailing separator, so key
// fields A and B give "A;B".
std::string IProviderSupport::PSGetKeyFields() {
  auto* dataSet = dynamic_cast<TDataSet*>(this);
  if (!dataSet) return std::string();
  std::string result;
  for (TField* field : dataSet->FieldList())
    if (field->ProviderFlags() & pfInKey) {
      if (!result.empty()) result += ';';
      result += field->FieldName();
    }
  return result;
}

// ---- Construction ------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      FFields(std::make_unique<TFields>(this)),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FConstraints(std::make_unique<TCheckConstraints>(this)) {}

// Every dataset class closes in its own destructor: the base cannot reach
// the descendant's steps any more.
TDataSet::~TDataSet() {
  assert(FState == dsInactive);
  // This has to precede detaching the sources: RemoveDataSource skips UpdateBufferCount while
  // csDestroying is set, and that call would reach StorageActive, which has no body left to run
  // once the descendant is gone.
  Destroying();
  // Automatic fields are owned components: they go with DestroyComponents;
  // persistent fields of other owners leave the list.
  for (int i = FFields->Count() - 1; i >= 0; --i) FFields->Fields(i)->FDataSet = nullptr;
  FFields->Clear();
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  for (TRecordBuffer& buffer : FBuffers)
    if (buffer) delete[] buffer;
}

// ---- State -------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// FState is written directly, so no event goes out and a pending edit keeps its FModified. The
// raised disable count mutes events until LeaveTempState. Callers must hand the returned state
// back to LeaveTempState, also when an exception passes; otherwise the dataset stays in the
// temporary state with its controls disabled.
TDataSetState TDataSet::EnterTempState(TDataSetState Value) {
  TDataSetState previous = FState;
  FState = Value;
  ++FDisableCount;
  return previous;
}

void TDataSet::LeaveTempState(TDataSetState Value) {
  --FDisableCount;
  FState = Value;
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError("Cannot perform this operation on a closed dataset");
}

// While the component is being updated or designed, an open dataset is closed here instead of
// raising, so callers may find it closed afterwards.
void TDataSet::CheckInactive() {
  if (!Active()) return;
  if (ComponentState().Contains(csUpdating) || ComponentState().Contains(csDesigning))
    Close();
  else
    DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckCanModify() const {
  if (CanModify()) return;
  const std::string reason = ReadOnlyReason();
  DatabaseError(std::string("Cannot modify a read-only dataset") +
                    (reason.empty() ? std::string() : ": " + reason),
                const_cast<TDataSet*>(this));
}

void TDataSet::SetActive(bool Value) {
  // During streaming the wish to open is only remembered; Loaded acts on it once the component has
  // been read.
  if (ComponentState().Contains(csReading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    RunEvent(FBeforeOpen);
    DoOpen();
  } else {
    if (!ComponentState().Contains(csDestroying)) RunEvent(FBeforeClose);
    // The state changes before the buffers go, so links hear of the closing while the window still
    // exists. Reversing the two steps would notify them in an open state with no buffers behind
    // it.
    SetState(dsInactive);
    CloseCursorBuffers();
    if (!ComponentState().Contains(csDestroying)) RunEvent(FAfterClose);
  }
}

void TDataSet::DoOpen() {
  try {
    OpenCursorBuffers(false);
  } catch (...) {
    // A failed open leaves the dataset closed with its buffers freed.
    FState = dsInactive;
    try {
      CloseCursorBuffers();
    } catch (...) {
    }
    throw;
  }
  SetState(dsBrowse);
  NotifyAfterOpen();
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    // Cleared before opening, so a failed open does not leave the request pending.
    FStreamedActive = false;
    SetActive(true);
  }
}

void TDataSet::OpenCursorBuffers(bool InfoQuery) {
  if (InfoQuery) {
    RefreshFieldDefs();
    return;
  }
  // The order matters: UpdateBufferCount does nothing until the storage is active, and fetching
  // needs the buffers it allocates.
  OpenData();
  UpdateBufferCount();
  ClearBuffers();
  // The first records of the window.
  MoveToBegin();
  GetNextRecords();
  // Fetching the first record went through ActivateBuffers, which clears both flags, so they are
  // set afterwards. A newly opened dataset with records is at Bof but not at Eof; an empty one is
  // at both.
  FBOF = true;
  FEOF = FRecordCount == 0;
}

void TDataSet::CloseCursorBuffers() {
  CloseBuffers();
  if (StorageActive()) CloseData();
}

void TDataSet::CloseBuffers() {
  for (TRecordBuffer& buffer : FBuffers)
    if (buffer) DisposeRecordBuffer(buffer);
  FBuffers.clear();
  FBufferCount = 0;
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::NotifyAfterOpen() {
  RunEvent(FAfterOpen);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::InitFieldDefs() {
  if (Active()) return;
  OpenCursorBuffers(true);
}

void TDataSet::ReportException(const std::exception& E) { ApplicationHandleException(this, E); }

// Calls nest. Only the outermost one notes the state and resets the event to be sent later, so
// that EnableControls can compare against the state before the whole block.
void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

// A surplus call is ignored. The last matching call sends one summary event in place of those held
// back: after a close and reopen inside the block the state equals FDisableState again, so no
// deUpdateState goes out, but deLayoutChange does.
void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount != 0) return;
  if (FDisableState != FState) DataEvent(deUpdateState, 0);
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

// ---- Buffers -----------------------------------------------------------

TRecordBuffer TDataSet::NewRecordBuffer() {
  // A buffer is the record area followed by the calculated-field area, all zero at first. The
  // minimum of one byte keeps the allocation from being empty when both sizes are 0.
  size_t size = static_cast<size_t>(RecordAreaSize() + FCalcFieldsSize);
  return new uint8_t[std::max<size_t>(size, 1)]();
}

void TDataSet::DisposeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

// Null only while there are no buffers. With an empty window it still answers buffer 0, which
// holds no record, so test IsEmpty before reading from it.
TRecordBuffer TDataSet::ActiveBuffer() const {
  return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
}

TRecordBuffer TDataSet::TempBuffer() const {
  return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FRecordCount)];
}

void TDataSet::UpdateBufferCount() {
  // Closed storage has no window to size; OpenCursorBuffers calls this again after OpenData. The
  // widest link decides: links wanting 1, 10 and 4 records give 10, and SetBufferCount allocates
  // 11.
  if (!StorageActive()) return;
  int count = 1;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->FDataLinks) count = std::max(count, link->BufferCount());
  SetBufferCount(count);
}

void TDataSet::SetBufferCount(int Value) {
  if (Value == FBufferCount && !FBuffers.empty()) return;
  if (Value > FBufferCount || FBuffers.empty()) {
    // More buffers: append them; the window keeps its records.
    while (static_cast<int>(FBuffers.size()) < Value + 1) FBuffers.push_back(NewRecordBuffer());
    FBufferCount = Value;
    // The new places are filled with records after the window, and with earlier ones if there was
    // none to add. GetPriorRecord shifts FActiveRecord along, so the current record stays the same
    // either way.
    if (FRecordCount > 0) {
      int before = FRecordCount;
      GetNextRecords();
      if (FRecordCount == before) GetPriorRecords();
    }
    return;
  }
  // Fewer: the records past the new end go; the active one stays in view.
  if (FActiveRecord >= Value) {
    int shift = FActiveRecord - Value + 1;
    for (int i = 0; i < shift; ++i) MoveBuffer(0, static_cast<int>(FBuffers.size()) - 1);
    FActiveRecord -= shift;
    FRecordCount -= shift;
  }
  while (static_cast<int>(FBuffers.size()) > Value + 1) {
    DisposeRecordBuffer(FBuffers.back());
    FBuffers.pop_back();
  }
  FBufferCount = Value;
  FRecordCount = std::min(FRecordCount, Value);
  // FCurrentRecord is an index into the window, and the indexes may have shifted, so the cursor
  // position is marked unknown.
  CursorPosChanged();
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Starts a window of one record, which the caller has already put in buffer 0. FCurrentRecord
// becomes 0 because the storage cursor stands on that record after the fetch.
void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Moves the pointer, not the record bytes; the buffers in between shift by one place. With A B C
// D, moving 0 to 3 gives B C D A, and moving 3 to 0 gives D A B C.
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  auto at = [this](int i) { return FBuffers.begin() + i; };
  if (CurIndex < NewIndex)
    std::rotate(at(CurIndex), at(CurIndex + 1), at(NewIndex + 1));
  else
    std::rotate(at(NewIndex), at(CurIndex), at(CurIndex + 1));
}

// FCurrentRecord names the window place the storage cursor stands on, -1 when unknown, so a cursor
// already in place is not moved. The flag decides how to get there: a record entered in an empty
// dataset or by Append has no storage position and stands for the beginning or the end. The index
// is stored last, so a failed move does not claim the new place.
void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(Index)];
  switch (ReadBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      MoveToBufferRecord(buffer);
      break;
    case bfBOF:
      MoveToBegin();
      break;
    case bfEOF:
      MoveToEnd();
      break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads on from the last record held, into the spare buffer. With three places holding A B C,
// fetching D turns the window into B C D and A becomes the spare. FActiveRecord is not adjusted,
// so in a full window the same index now means the following record; MoveBy counts on that.
bool TDataSet::GetNextRecord() {
  if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
  bool result = FetchRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmNext, true) == grOK;
  if (!result) {
    // After a failed fetch the storage cursor may stand past the records, so the next use has to
    // position it again.
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0)
    ActivateBuffers();
  else if (FRecordCount < FBufferCount)
    ++FRecordCount;
  else
    MoveBuffer(0, FRecordCount);
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  bool result = FetchRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (!result) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The fetched spare comes to the front. In a window with room, both counters grow and the
    // active record stays the same one; in a full window the last record drops into the spare
    // place and the active index now means the record before.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

// Stops at a full window, so it fills free places but never scrolls records out.
int TDataSet::GetNextRecords() {
  int result = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++result;
  return result;
}

int TDataSet::GetPriorRecords() {
  int result = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++result;
  return result;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

// ---- Navigation --------------------------------------------------------

void TDataSet::DoBeforeScroll() { RunEvent(FBeforeScroll); }
void TDataSet::DoAfterScroll() { RunEvent(FAfterScroll); }

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Emptying the window first makes GetNextRecord fetch from where MoveToBegin leaves the storage,
  // not from the last record held before.
  ClearBuffers();
  try {
    MoveToBegin();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after the fetches, because ActivateBuffers cleared it. In an empty dataset FEOF is still
  // true from ClearBuffers.
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    MoveToEnd();
    // The last record arrives first and is active; each earlier one goes in front of it and raises
    // FActiveRecord, so the active record ends up last in the window.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  // At the end in the wanted direction, or in an empty dataset, this returns 0 with no scroll
  // event to the links and no AfterScroll.
  if (!((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF))) return 0;
  FBOF = false;
  FEOF = false;
  int scrollCount = 0;
  auto finish = [&] { DataEvent(deDataSetScroll, scrollCount); };
  try {
    while (Distance > 0) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
      } else {
        // The window scrolls only if it was full before the fetch. With 3 of 3 places used and the
        // last one active, moving forward keeps index 2 and counts -1; with 3 of 5 used, the
        // window grows, the index becomes 3 and nothing is counted. Backward moves count up.
        int shift = FRecordCount < FBufferCount ? 0 : 1;
        if (!GetNextRecord()) {
          // Eof is set by a fetch that finds nothing, not by reaching the last record; from there
          // it takes one more Next. Bof works the same way below.
          FEOF = true;
          break;
        }
        scrollCount -= shift;
        if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
      }
      --Distance;
      ++result;
    }
    while (Distance < 0) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
      } else {
        int shift = FRecordCount < FBufferCount ? 0 : 1;
        if (!GetPriorRecord()) {
          FBOF = true;
          break;
        }
        scrollCount += shift;
        if (FActiveRecord > 0) --FActiveRecord;
      }
      ++Distance;
      --result;
    }
  } catch (...) {
    // The records moved over so far stay moved, so the links are told of them even when a fetch
    // raises.
    finish();
    throw;
  }
  finish();
  DoAfterScroll();
  return result;
}

// Needs the buffers of an open dataset. The record is fetched into the spare buffer, so the old
// window is still intact if the exact form raises. Without rmExact a vanished record is replaced
// by the next one, then by the prior one; if neither is there, the window becomes empty. This is
// how a delete finds its new current record.
void TDataSet::Resync(unsigned Mode) {
  TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
  if (Mode & rmExact) {
    CursorPosChanged();
    if (FetchRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found", this);
  } else if (FetchRecord(spare, gmCurrent, false) != grOK &&
             FetchRecord(spare, gmNext, false) != grOK &&
             FetchRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records wanted before the current one, taken before ActivateBuffers resets
  // FActiveRecord. Centering in 5 places gives 2, in 4 places 1.
  int count = (Mode & rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Places still free are filled from after the record first, then from before it, so near the
    // end of the data the record sits lower than asked.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  RunEvent(FBeforeRefresh);
  UpdateCursorPos();
  RefreshData();
  Resync(0);
  RunEvent(FAfterRefresh);
}

// ---- Bookmarks ---------------------------------------------------------

bool TDataSet::BookmarkAvailable() const {
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         const_cast<TDataSet*>(this)->ReadBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::Bookmark() const {
  if (!BookmarkAvailable()) return {};
  TBookmark result(static_cast<size_t>(FBookmarkSize));
  const_cast<TDataSet*>(this)->ReadBookmarkData(ActiveBuffer(), result.data());
  return result;
}

void TDataSet::GotoBookmark(const TBookmark& Value) {
  if (Value.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  MoveToBookmark(Value.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// Compares the raw bytes over the shorter length, so the sign is a byte order and need not follow
// the order of the records.
int TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() || Bookmark2.empty()) {
    if (Bookmark1.empty() == Bookmark2.empty()) return 0;
    return Bookmark1.empty() ? -1 : 1;
  }
  int c =
      std::memcmp(Bookmark1.data(), Bookmark2.data(), std::min(Bookmark1.size(), Bookmark2.size()));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- Editing -----------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Links write their pending input first, since those writes can set FModified, which decides
      // between Post and Cancel.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deUpdateRecord, 0);
}

// The storage is put on the active record before each attempt, because an error handler may have
// moved it. Without a handler the action stays daFail and the original exception goes on; daRetry
// runs the loop again. Exceptions other than EDatabaseError pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& Operation,
                              const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  RunEvent(FBeforeEdit);
  // The state changes only after this step succeeds, so a refused edit leaves the dataset
  // browsing.
  CheckOperation([this] { BeginEditRecord(); }, FOnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  RunEvent(FAfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  RunEvent(FBeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    PrepareNewRecord();
  } catch (...) {
    // The new record goes; the window shows the records again.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // OnNewRecord may have filled in defaults, which count as modifications. Clearing the flag lets
  // CheckBrowseMode cancel a new record the user never touched instead of posting it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  RunEvent(FAfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  TBookmark current = Bookmark();
  // The spare buffer takes the active place and the later records move down. In a full window A B
  // C with B active, the result is A, new, B, and C falls into the spare place. The bookmark was
  // taken beforehand because ActiveBuffer now means the new record; it gives that record the
  // position of the one it was inserted before.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitNewRecordBuffer(buffer);
  if (FRecordCount == 0)
    WriteBookmarkFlag(buffer, bfBOF);
  else if (!current.empty())
    WriteBookmarkData(buffer, current.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  BeginInsertRecord();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitNewRecordBuffer(buffer);
  // The first GetPriorRecord below reads this flag and moves the storage to its end, so the
  // records fetched in front of the new one are the last ones. FRecordCount must already be 1 for
  // that.
  WriteBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  BeginInsertRecord();
  EndInsertAppend();
}

void TDataSet::InitNewRecordBuffer(TRecordBuffer Buffer) {
  ClearRecordBuffer(Buffer);
  ResetCalcArea(Buffer);
  WriteBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::ResetCalcArea(TRecordBuffer Buffer) {
  if (FCalcFieldsSize > 0 && Buffer)
    std::memset(Buffer + RecordAreaSize(), 0, static_cast<size_t>(FCalcFieldsSize));
}

void TDataSet::PrepareNewRecord() { RunEvent(FOnNewRecord); }

// UpdateRecord raises outside the editing states. In dsSetKey the base stops after it; a
// descendant with key buffers has to end that state itself. If posting raises, the dataset stays
// in its editing state and the entered values remain in the buffer.
void TDataSet::Post() {
  UpdateRecord();
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  RunEvent(FBeforePost);
  CheckOperation([this] { PostCurrentRecord(); }, FOnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  RunEvent(FAfterPost);
}

void TDataSet::PostCurrentRecord() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < FFields->Count(); ++i) {
    TField* field = FFields->Fields(i);
    // Only stored fields the user can fill are checked. The first one missing a value gets the
    // focus before the exception, and the later ones are not looked at.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        field->IsNull()) {
      field->FocusControl();
      DatabaseError(Format("Field '%s' must have a value", field->DisplayName()), this);
    }
  }
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  RunEvent(FBeforeCancel);
  // Cancelling an insert changes the current record, so it counts as a scroll; cancelling an edit
  // stays on the same record.
  bool scrollEvents = FState == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  CancelCurrentRecord();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  RunEvent(FAfterCancel);
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // An unposted new record has nothing stored to delete, so it is just cancelled. A record in
  // dsEdit goes on to be deleted without its changes being posted.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  RunEvent(FBeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { DeleteCurrentRecord(); }, FOnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  RunEvent(FAfterDelete);
  DoAfterScroll();
}

void TDataSet::ClearFields() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
    DatabaseError("Dataset not in edit or insert mode", this);
  DataEvent(deCheckBrowseMode, 0);
  ClearRecordBuffer(ActiveBuffer());
  if (FState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

// ---- Data events -------------------------------------------------------

void TDataSet::DispatchDataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(Info);
      // Writes to calculated and lookup fields do not make the record modified, so computing them
      // does not cause a post.
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
      if (FState != dsSetKey && (FInternalCalcFields || (FAutoCalcFields && FCalcFieldsSize > 0)))
        GetCalcFields(ActiveBuffer());
      field->Change();
      break;
    }
    case dePropertyChange:
      FFieldDefs->SetUpdated(false);
      break;
    case deConnectChange:
      // A closed connection closes the dataset. The event itself stops here; links learn of the
      // closing through the state change.
      if (Info == 0) Close();
      return;
    default:
      break;
  }
  bool notify = !(ControlsDisabled() || FState == dsBlockRead);
  if (notify) {
    // A source may leave while it is told (a link that frees its source).
    std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources)
      if (std::find(FDataSources.begin(), FDataSources.end(), source) != FDataSources.end())
        source->DataEvent(Event, Info);
  } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
    FEnableEvent = deLayoutChange;
  } else if (FEnableEvent != deLayoutChange) {
    FEnableEvent = deDataSetChange;
  }
}

bool TDataSet::SearchRecord(bool, bool) {
  FFound = false;
  return false;
}

bool TDataSet::Locate(const std::string&, const Variant&, unsigned) { return false; }

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  return Variant::Null();
}

void TDataSet::ChangeBlockReadSize(int Value) {
  if (Value > 0) {
    CheckActive();
    // Once in dsBlockRead the dispatcher holds events back, including the one for this very change
    // of state.
    SetState(dsBlockRead);
  } else if (FState == dsBlockRead) {
    SetState(dsBrowse);
    // The links heard nothing of the moves made while reading the block.
    DataEvent(deDataSetChange, 0);
  }
  FBlockReadSize = Value;
}

void TDataSet::SetObjectView(bool Value) {
  CheckInactive();
  FObjectView = Value;
}

void TDataSet::SetSparseArrays(bool Value) {
  CheckInactive();
  FSparseArrays = Value;
}

void TDataSet::CopySettingsTo(TPersistent* Dest) const { TComponent::AssignTo(Dest); }

// Climbs from this dataset to its master, the master's master and so on. The loop relies on master
// chains having no cycle; one that did not include Source would never end.
bool TDataSet::IsLinkedTo(TDataSource* Source) const {
  for (TDataSet* dataSet = const_cast<TDataSet*>(this); dataSet;) {
    TDataSource* master = dataSet->GetMasterDataSource();
    if (!master) return false;
    if (master == Source) return true;
    dataSet = master->DataSet();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  std::erase(FDataSources, Source);
  // While the dataset is freed its steps are out of reach (and it is closed).
  if (!ComponentState().Contains(csDestroying)) UpdateBufferCount();
}

}  // namespace vex
