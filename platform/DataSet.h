// TDataSet: the framework's dataset component, the base that record-based
// datasets extend. It runs the state machine, a window of record buffers
// (as many as its data links need, at least one), the cursor, field access
// and the events; a descendant supplies the storage through the steps below
// (open and close the data, fetch a record into a buffer, bookmarks, post,
// delete, field data). TDataSource connects a dataset to data links
// (TDataLink): each data event of the dataset reaches every link of every
// source that is enabled.
//
// Record buffers: FBuffers holds BufferCount + 1 buffers. Buffers
// 0 .. RecordCount-1 hold the records of the window in order; ActiveRecord is
// the current one. The next fetch goes into the buffer after the last one
// held; when the window is full, the buffers move down one place and the
// buffer that held the first record becomes that spare. So the record that
// left the window stays intact in its buffer until the following fetch
// (master/detail links compare against it). TempBuffer is that spare; the
// calculation buffer is the one whose calculated fields are being computed.
//
// Ownership: the dataset owns its buffers, field definitions, constraints
// and automatic fields (as their owner component); persistent fields belong
// to their owner. A descendant closes in its own destructor (the base cannot
// reach its overrides). Used by one thread.
//
// Implementation files: DataSet.cpp (states, buffers, moves, editing, data
// events), DataSet_Fields.cpp (fields, binding, calculated fields, field
// data and its native form), DataSet_Sources.cpp (TDataSource, TDataLink).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Collections.h"
#include "Components.h"
#include "Exceptions.h"
#include "FieldDefs.h"
#include "Fields.h"
#include "Params.h"
#include "Variants.h"

namespace vex {

class TDataSet;
class TDataSource;
class TDataLink;

using TRecordBuffer = uint8_t*;

// States of a dataset (State()):
//   state           meaning                                      allows
//   dsInactive      closed                                       Open; field definitions
//   dsBrowse        open, on the current record                  moves, Edit, Insert, Delete
//   dsEdit          the current record is being changed          field writes, Post, Cancel
//   dsInsert        a new record is being entered                field writes, Post, Cancel
//   dsSetKey        a key (range) buffer is being edited         writes to that buffer, Post
//   dsCalcFields    calculated fields of a record are computed   writes of calculated fields
//   dsFilter        a record is shown to the record filter       reads of that record
//   dsNewValue      new values of an applied record              reads
//   dsOldValue      old values of the current record             reads
//   dsCurValue      the database's present values                reads
//   dsBlockRead     records read in a block, controls not told   moves
//   dsInternalCalc  internal calculated fields are computed      writes of those fields
//   dsOpening       an asynchronous open is running              nothing
// dsCalcFields, dsFilter, dsNewValue, dsOldValue, dsCurValue and
// dsInternalCalc are temporary: EnterTempState switches into them without
// telling the data links, LeaveTempState switches back.
enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

// Data events, with their Info:
//   deFieldChange          a field's value changed (Info: the TField*)
//   deRecordChange         the current record changed (Info: a TField* or 0)
//   deDataSetChange        the records changed (reread the window)
//   deDataSetScroll        the window scrolled (Info: the distance)
//   deLayoutChange         fields or their layout changed
//   deUpdateRecord         links write their pending edits into the fields
//   deUpdateState          the state changed
//   deCheckBrowseMode      links finish their edits before a move
//   dePropertyChange       a property that the field definitions depend on
//   deFieldListChange      the field list changed
//   deFocusControl         focus the control of a field (Info: TField**)
//   deParentScroll         the parent of a nested dataset moved
//   deConnectChange        the connection opened (Info 1) or closed (0)
//   deReconcileError, deDisabledStateChange
enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TUpdateStatus : uint8_t { usUnmodified, usModified, usInserted, usDeleted };
// The framework's update kinds; scoped, because the record storage's own
// TUpdateRecKind (ukUpdate, ukInsert, ukDelete) shares two of the names.
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
// Fixed underlying type: handlers may answer values outside the list (10
// asks a dataset updater for its own work).
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TDataAction { daFail, daAbort, daRetry };
enum TFieldLifeCycle { lcAutomatic, lcPersistent };

// Resync modes (a set of bits): rmExact: the current record must still be
// there ("Record not found" otherwise); rmCenter: it goes to the middle of
// the window.
constexpr unsigned rmExact = 0x1;
constexpr unsigned rmCenter = 0x2;
// Filter options (bits).
constexpr unsigned foCaseInsensitive = 0x1;
constexpr unsigned foNoPartialCompare = 0x2;
// Locate options (bits).
constexpr unsigned loCaseInsensitive = 0x1;
constexpr unsigned loPartialKey = 0x2;

using TBookmark = TBytes;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// A record constraint of the dataset's Constraints collection.
class TCheckConstraint : public TCollectionItem {
  VEX_CLASS(TCheckConstraint, TCollectionItem)
 public:
  explicit TCheckConstraint(TCollection* Collection) : TCollectionItem(Collection) {}
  const std::string& CustomConstraint() const { return FCustomConstraint; }
  void SetCustomConstraint(const std::string& Value);
  const std::string& ErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(const std::string& Value);
  const std::string& ImportedConstraint() const { return FImportedConstraint; }
  void SetImportedConstraint(const std::string& Value);
  bool FromDictionary() const { return FFromDictionary; }
  void SetFromDictionary(bool Value) { FFromDictionary = Value; }
  void Assign(const TPersistent* Source) override;
  void GetPropertyList(TPropertyList& List) const override;

 private:
  std::string FCustomConstraint, FErrorMessage, FImportedConstraint;
  bool FFromDictionary = true;
};

class TCheckConstraints : public TOwnedCollection {
  VEX_CLASS(TCheckConstraints, TOwnedCollection)
 public:
  explicit TCheckConstraints(TPersistent* AOwner);
  TCheckConstraint* Items(int Index) const {
    return static_cast<TCheckConstraint*>(TCollection::Items(Index));
  }
  TCheckConstraint* Add() { return TCollection::Add<TCheckConstraint>(); }
};

// An index definition (the default order a provider reports).
struct TIndexDef {
  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  bool Primary = false;
  bool Unique = false;
  bool Descending = false;
};

// What a resolver component asks of a dataset (the provider-support
// interface). The base is a dataset without SQL: no statement, no table, no
// transaction, no default order; its key fields are the fields flagged
// pfInKey.
class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*Commit*/) {}
  virtual void PSExecute() {}
  // The dataset's parameters (nullptr: none).
  virtual TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(TParams* /*AParams*/) {}
  virtual std::string PSGetQuoteChar() { return "\""; }
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual void PSReset() {}
  virtual void PSSetCommandText(const std::string& /*CommandText*/) {}
  // Runs a statement; answers the rows affected. The forms with a result
  // set hand back the dataset that holds the statement's rows.
  virtual int PSExecuteStatement(const std::string& /*SQL*/, TParams* /*AParams*/) { return 0; }
  virtual int PSExecuteStatement(const std::string& SQL, TParams* AParams,
                                 std::unique_ptr<TDataSet>& /*ResultSet*/) {
    return PSExecuteStatement(SQL, AParams);
  }
  virtual int PSExecuteStatement(const std::string& SQL, TParams* AParams,
                                 std::unique_ptr<TDataSet>* /*ResultSet*/) {
    return PSExecuteStatement(SQL, AParams);
  }
  // Applies the record of Delta for the update kind; false: not done here.
  virtual bool PSUpdateRecord(TUpdateKind /*UpdateKind*/, TDataSet* /*Delta*/) { return false; }
  virtual std::string PSGetTableName() { return std::string(); }
  virtual std::string PSGetKeyFields();
  // The index giving the default order; nullptr when there is none.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
};

class TDataSet : public TComponent, public IProviderSupport {
  VEX_CLASS(TDataSet, TComponent)

 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  // ---- State ----
  TDataSetState State() const { return FState; }
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  // Raises what opening raised; the dataset stays closed then.
  virtual void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Raise EDatabaseError "Cannot perform this operation on a closed
  // dataset" / "... on an open dataset".
  void CheckActive() const;
  virtual void CheckInactive();
  // Finishes a pending edit (posts it when modified, cancels it otherwise),
  // and a set-key edit (posts it). Raises when closed.
  void CheckBrowseMode();
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  bool Modified() const { return FModified; }
  bool CanModify() const { return !FReadOnlyDataSet && GetCanModify(); }
  bool ControlsDisabled() const { return FDisableCount != 0; }
  void DisableControls();
  void EnableControls();

  // ---- Navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // The number of records actually moved.
  int MoveBy(int Distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  int RecNo() const { return ReadRecNo(); }
  void SetRecNo(int Value) { MoveToRecNo(Value); }
  int RecordCount() const { return GetRecordCount(); }
  // Rereads the window around the storage's current record (rmExact,
  // rmCenter bits); the active record keeps its place unless rmCenter.
  // Callers put the storage on the active record first (UpdateCursorPos).
  virtual void Resync(unsigned Mode);
  void Refresh();
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }

  // ---- Bookmarks (BookmarkSize bytes; empty when none is available) ----
  TBookmark Bookmark() const;
  void SetBookmark(const TBookmark& Value) { GotoBookmark(Value); }
  bool BookmarkAvailable() const;
  void GotoBookmark(const TBookmark& Value);
  virtual bool BookmarkValid(const TBookmark& Value);
  // -1, 0, 1; empty bookmarks first.
  virtual int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
  int BookmarkSize() const { return FBookmarkSize; }

  // ---- Editing ----
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Asks the links to write their pending edits; raises "Dataset not in
  // edit or insert mode" outside dsEdit, dsInsert and dsSetKey.
  void UpdateRecord();
  void ClearFields();
  virtual TUpdateStatus UpdateStatus() const { return usUnmodified; }
  bool GetCurrentRecord(TRecordBuffer Buffer);

  // ---- Fields ----
  TFields& Fields() { return *FFields; }
  const TFields& Fields() const { return *FFields; }
  int FieldCount() const { return FFields->Count(); }
  // The flat list: every field with the child fields of object fields.
  std::vector<TField*> FieldList() const;
  TField* FindField(const std::string& FieldName) const;
  // Raises EDatabaseError "Field '%s' not found".
  TField* FieldByName(const std::string& FieldName) const;
  TField* FieldByNumber(int FieldNo) const;
  // Values of ';'-separated fields: one value, or a variant array.
  Variant FieldValues(const std::string& FieldNames) const;
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  const TFieldDefs& FieldDefs() const { return *FFieldDefs; }
  // The flat list of definitions (children follow their parent).
  std::vector<TFieldDef*> FieldDefList() const;
  TFieldLifeCycle FieldLifeCycle() const { return FFieldLifeCycle; }
  void SetFieldLifeCycle(TFieldLifeCycle Value) { FFieldLifeCycle = Value; }
  bool DefaultFields() const { return FFieldLifeCycle == lcAutomatic; }
  // Leaves out the default fields the open dataset made for itself: the
  // next open makes them again (DataSetStreaming tests).
  void GetChildren(const std::function<void(TComponent*)>& proc) const override;
  // Bytes of the calculated-field area (presence byte + value per field).
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }

  // Reads the field definitions without opening the data.
  void InitFieldDefs();

  // Field data for the fields (the descendant's storage); false when null.
  virtual bool GetFieldData(TField* Field, void* Buffer);
  bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat);
  // The field of that number (false when there is none).
  virtual bool GetFieldData(int FieldNo, void* Buffer);
  // The fields that link this dataset to its master, in pairs (empty in
  // the base).
  virtual void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                   std::vector<TField*>& DetailFields);
  // The stream of a blob field's value.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);

  // ---- Filters and searches ----
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& Value) { ChangeFilterText(Value); }
  bool Filtered() const { return FFiltered; }
  void SetFilteredProp(bool Value) { SetFiltered(Value); }
  unsigned FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(unsigned Value) { ChangeFilterOptions(Value); }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  void SetOnFilterRecord(TFilterRecordEvent Value) { ChangeOnFilterRecord(std::move(Value)); }
  bool FindFirst() { return SearchRecord(true, true); }
  bool FindLast() { return SearchRecord(true, false); }
  bool FindNext() { return SearchRecord(false, true); }
  bool FindPrior() { return SearchRecord(false, false); }
  bool Found() const { return FFound; }
  virtual bool Locate(const std::string& KeyFields, const Variant& KeyValues, unsigned Options);
  virtual Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                         const std::string& ResultFields);
  virtual bool IsSequenced() { return true; }

  // ---- Other properties ----
  TCheckConstraints& Constraints() { return *FConstraints; }
  bool ObjectView() const { return FObjectView; }
  void SetObjectView(bool Value);
  bool SparseArrays() const { return FSparseArrays; }
  void SetSparseArrays(bool Value);
  int BlockReadSize() const { return FBlockReadSize; }
  void SetBlockReadSize(int Value) { ChangeBlockReadSize(Value); }
  TDataSource* DataSource() const { return GetMasterDataSource(); }
  // True when Source or a source behind it (through masters) is linked to
  // this dataset.
  bool IsLinkedTo(TDataSource* Source) const;
  int BufferCount() const { return FBufferCount; }
  int ActiveRecord() const { return FActiveRecord; }
  int WindowRecordCount() const { return FRecordCount; }

  // ---- Events ----
#define VEX_DATASET_EVENT(Name)                               \
  const TDataSetNotifyEvent& Name() const { return F##Name; } \
  void Set##Name(TDataSetNotifyEvent Value) { F##Name = std::move(Value); }
  VEX_DATASET_EVENT(BeforeOpen)
  VEX_DATASET_EVENT(AfterOpen)
  VEX_DATASET_EVENT(BeforeClose)
  VEX_DATASET_EVENT(AfterClose)
  VEX_DATASET_EVENT(BeforeInsert)
  VEX_DATASET_EVENT(AfterInsert)
  VEX_DATASET_EVENT(BeforeEdit)
  VEX_DATASET_EVENT(AfterEdit)
  VEX_DATASET_EVENT(BeforePost)
  VEX_DATASET_EVENT(AfterPost)
  VEX_DATASET_EVENT(BeforeCancel)
  VEX_DATASET_EVENT(AfterCancel)
  VEX_DATASET_EVENT(BeforeDelete)
  VEX_DATASET_EVENT(AfterDelete)
  VEX_DATASET_EVENT(BeforeScroll)
  VEX_DATASET_EVENT(AfterScroll)
  VEX_DATASET_EVENT(BeforeRefresh)
  VEX_DATASET_EVENT(AfterRefresh)
  VEX_DATASET_EVENT(OnNewRecord)
  VEX_DATASET_EVENT(OnCalcFields)
#undef VEX_DATASET_EVENT
  const TDataSetErrorEvent& OnPostError() const { return FOnPostError; }
  void SetOnPostError(TDataSetErrorEvent Value) { FOnPostError = std::move(Value); }
  const TDataSetErrorEvent& OnEditError() const { return FOnEditError; }
  void SetOnEditError(TDataSetErrorEvent Value) { FOnEditError = std::move(Value); }
  const TDataSetErrorEvent& OnDeleteError() const { return FOnDeleteError; }
  void SetOnDeleteError(TDataSetErrorEvent Value) { FOnDeleteError = std::move(Value); }

  // Sends a data event to the links (unless controls are disabled) after
  // the dataset's own handling.
  void DataEvent(TDataEvent Event, intptr_t Info) { DispatchDataEvent(Event, Info); }

  // A temporary state (see the state table); answers the previous state.
  TDataSetState EnterTempState(TDataSetState Value);
  void LeaveTempState(TDataSetState Value);

  void Loaded() override;

 protected:
  friend class TField;
  friend class TFieldDef;
  friend class TDataSource;
  friend class TDataLink;
  friend class TFields;

  // ---- Steps a descendant supplies (the base does what its comment says)
  virtual TRecordBuffer NewRecordBuffer();  // RecordAreaSize + CalcFieldsSize bytes
  virtual void DisposeRecordBuffer(TRecordBuffer& Buffer);
  virtual TGetResult FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int RecordAreaSize() { return 0; }
  virtual void ReadBookmarkData(TRecordBuffer Buffer, uint8_t* Data) = 0;
  virtual void WriteBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) = 0;
  virtual TBookmarkFlag ReadBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void MoveToBegin() = 0;
  virtual void MoveToEnd() = 0;
  virtual void MoveToBookmark(const uint8_t* Bookmark) = 0;
  virtual void MoveToBufferRecord(TRecordBuffer Buffer) = 0;
  virtual void ClearRecordBuffer(TRecordBuffer Buffer) = 0;
  // ClearRecordBuffer, ResetCalcArea, bookmark flag bfInserted.
  virtual void InitNewRecordBuffer(TRecordBuffer Buffer);
  virtual void AddStorageRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void DeleteCurrentRecord() = 0;
  // Checks the required fields.
  virtual void PostCurrentRecord();
  virtual void CancelCurrentRecord() {}
  virtual void BeginEditRecord() {}
  virtual void BeginInsertRecord() {}
  virtual void RefreshData() {}
  virtual void OpenData() = 0;
  virtual void CloseData() = 0;
  virtual bool StorageActive() = 0;
  // InfoQuery: only the field definitions (RefreshFieldDefs); otherwise
  // OpenData and the buffers.
  virtual void OpenCursorBuffers(bool InfoQuery);
  // Frees the buffers, then CloseData while the storage is open.
  virtual void CloseCursorBuffers();
  virtual void RefreshFieldDefs() {}
  // The application's exception handler (AppException.h).
  virtual void ReportException(const std::exception& E);
  virtual int ReadRecNo() const { return -1; }
  virtual void MoveToRecNo(int) {}
  virtual int GetRecordCount() const { return -1; }
  virtual bool GetCanModify() const { return true; }
  // Why the dataset cannot be modified, for the message of CheckCanModify
  // (empty: no more to say than that it cannot).
  virtual std::string ReadOnlyReason() const { return std::string(); }
  // Zero-fills the calculated-field area.
  virtual void ResetCalcArea(TRecordBuffer Buffer);
  // Writes a field's value into the state's buffer (nullptr: null).
  virtual void WriteFieldValue(TField* Field, const void* Buffer);
  // Converts from the working form (ConvertNativeValue), then
  // WriteFieldValue.
  virtual void WriteFieldValueNative(TField* Field, const void* Buffer, bool NativeFormat);
  // Native <-> working form (see Fields.h).
  virtual void ConvertNativeValue(TField* Field, const void* Source, void* Dest, bool ToNative);
  // OnNewRecord.
  virtual void PrepareNewRecord();
  // AfterOpen, and AfterScroll when a record is current.
  virtual void NotifyAfterOpen();
  virtual void DispatchDataEvent(TDataEvent Event, intptr_t Info);
  // The find step of FindFirst ... FindPrior (false in the base).
  virtual bool SearchRecord(bool Restart, bool GoForward);
  virtual TDataSource* GetMasterDataSource() const { return nullptr; }
  virtual TFieldClass ResolveFieldClass(TFieldType FieldType);
  virtual TFieldClass ResolveFieldDefClass(const TFieldDef* FieldDef);
  // Null outside the states that have such a value.
  virtual Variant ReadStateValue(TDataSetState State, const TField* Field);
  // Writes a field's value in another state (dsNewValue while applying).
  virtual void WriteStateValue(TDataSetState State, TField* Field, const Variant& Value);
  // Raises "Type mismatch for field '%s', expecting: %s actual: %s".
  virtual void VerifyFieldDefMatch(TField* Field, TFieldDef* FieldDef);
  virtual void EndBlobAccess(TField*) {}
  virtual void ChangeBlockReadSize(int Value);
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  virtual void ChangeFilterOptions(unsigned Value) { FFilterOptions = Value; }
  virtual void ChangeFilterText(const std::string& Value) { FFilterText = Value; }
  virtual void ChangeOnFilterRecord(TFilterRecordEvent Value) {
    FOnFilterRecord = std::move(Value);
  }
  virtual void CopySettingsTo(TPersistent* Dest) const;
  void AssignTo(TPersistent* Dest) const override { CopySettingsTo(Dest); }

  // ---- Framework helpers for descendants ----
  // Fields from the definitions (automatic life cycle); binding gives each
  // field its number and each calculated field its place in the area.
  void CreateFields();
  void BindFields(bool Binding);
  void DestroyFields();
  // Computes the calculated fields of Buffer (dsCalcFields): clears the
  // area, looks up the lookup fields, runs OnCalcFields.
  void GetCalcFields(TRecordBuffer Buffer);
  void CalculateFields(TRecordBuffer Buffer);
  void SetState(TDataSetState Value);
  void SetModified(bool Value) { FModified = Value; }
  void SetFound(bool Value) { FFound = Value; }
  void SetBookmarkSize(int Value) { FBookmarkSize = Value; }
  void SetBof(bool Value) { FBOF = Value; }
  void SetEof(bool Value) { FEOF = Value; }
  void ClearBuffers();
  // The buffers of the window (Index 0 .. BufferCount).
  TRecordBuffer Buffers(int Index) const { return FBuffers[static_cast<size_t>(Index)]; }
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer TempBuffer() const;
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  void SetCalcBuffer(TRecordBuffer Value) { FCalcBuffer = Value; }
  void SetReadOnlyDataSet(bool Value) { FReadOnlyDataSet = Value; }
  // Raises "Cannot modify a read-only dataset", followed by the reason the
  // dataset gives when it has one.
  void CheckCanModify() const;
  virtual void DoBeforeScroll();
  virtual void DoAfterScroll();
  // Runs an edit step, asking the error event what to do on a database error.
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void FreeFieldBuffers() {}
  void UpdateBufferCount();
  // Fetch one more record after the last one of the window (before the
  // first one); false at the end.
  virtual bool GetNextRecord();
  virtual bool GetPriorRecord();

 private:
  void SetBufferCount(int Value);
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void SetCurrentRecord(int Index);
  void MoveBuffer(int CurIndex, int NewIndex);
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckRequiredFields();
  void DoOpen();
  void CloseBuffers();
  void CalcLookupValue(TField* Field);
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void RunEvent(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
  }

  TDataSetState FState = dsInactive;
  std::unique_ptr<TFields> FFields;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::unique_ptr<TCheckConstraints> FConstraints;
  std::vector<TDataSource*> FDataSources;
  std::vector<TRecordBuffer> FBuffers;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  int FCalcFieldsSize = 0;
  int FBookmarkSize = 0;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FReadOnlyDataSet = false;
  bool FAutoCalcFields = true;
  bool FInternalCalcFields = false;
  bool FObjectView = false;
  bool FSparseArrays = false;
  bool FStreamedActive = false;
  bool FFiltered = false;
  unsigned FFilterOptions = 0;
  std::string FFilterText;
  int FBlockReadSize = 0;
  int FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  TFieldLifeCycle FFieldLifeCycle = lcAutomatic;
  TFilterRecordEvent FOnFilterRecord;
  TDataSetNotifyEvent FBeforeOpen, FAfterOpen, FBeforeClose, FAfterClose, FBeforeInsert,
      FAfterInsert, FBeforeEdit, FAfterEdit, FBeforePost, FAfterPost, FBeforeCancel, FAfterCancel,
      FBeforeDelete, FAfterDelete, FBeforeScroll, FAfterScroll, FBeforeRefresh, FAfterRefresh,
      FOnNewRecord, FOnCalcFields;
  TDataSetErrorEvent FOnPostError, FOnEditError, FOnDeleteError;
};

// Connects a dataset to data links. Enabled false cuts the links off (they
// see the dataset as inactive). AutoEdit: links may put the dataset into
// dsEdit when the user starts typing.
class TDataSource : public TComponent {
  VEX_CLASS(TDataSource, TComponent)

 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Raises EDatabaseError "Circular datalinks are not allowed" when the
  // dataset is linked (through its masters) to this source.
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  // The dataset's state as the links see it (dsInactive while disabled).
  TDataSetState State() const { return FState; }
  // True when this source or one behind DataSet's masters is Source.
  bool IsLinkedTo(TDataSet* DataSet) const;
  // Puts the dataset into dsEdit when AutoEdit is on and it is browsing.
  void Edit();
  int DataLinkCount() const { return static_cast<int>(FDataLinks.size()); }

  const TNotifyEvent& OnStateChange() const { return FOnStateChange; }
  void SetOnStateChange(TNotifyEvent Value) { FOnStateChange = std::move(Value); }
  const std::function<void(TObject*, TField*)>& OnDataChange() const { return FOnDataChange; }
  void SetOnDataChange(std::function<void(TObject*, TField*)> Value) {
    FOnDataChange = std::move(Value);
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  void NotifyDataLinks(TDataEvent Event, intptr_t Info);
  void UpdateState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = dsInactive;
  TNotifyEvent FOnStateChange;
  std::function<void(TObject*, TField*)> FOnDataChange;
};

// A link from a control (or a detail dataset) to a data source. It is
// Active while its source is enabled and has an open dataset; it hears the
// data events through its virtual steps. BufferCount: the records the link
// wants to see at once (the dataset keeps at least that many buffers).
class TDataLink : public TPersistent {
  VEX_CLASS(TDataLink, TPersistent)

 public:
  TDataLink();
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Puts the dataset into dsEdit through the source (AutoEdit); answers
  // whether it is editing afterwards.
  bool Edit();
  // Tells the link that its control wrote its value (UpdateData runs).
  void UpdateRecord();
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

 protected:
  friend class TDataSource;
  // Each data event, after the link's bookkeeping.
  virtual void DataEvent(TDataEvent Event, intptr_t Info);
  virtual void LinkActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void LinkRecordChanged(TField*) {}
  virtual void DataSetChanged() { LinkRecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  virtual void FocusControl(TField**) {}

 private:
  void UpdateState();
  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
  int FBufferCount = 1;
};

// The link of a detail dataset to its master's data source: a data link
// that names the detail dataset (GetDetailDataSet), so that circular links
// can be found.
class TDetailDataLink : public TDataLink {
  VEX_CLASS(TDetailDataLink, TDataLink)
 public:
  TDetailDataLink() = default;
  TDataSet* GetDetailDataSet() override { return nullptr; }
};

// Raises EDatabaseError with Message, naming Component as its component.
[[noreturn]] void DatabaseError(const std::string& Message, TComponent* Component = nullptr);

}  // namespace vex
