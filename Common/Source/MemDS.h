// The dataset side of the record storage: the map between the storage's
// internal data type codes and the framework's field types (TFieldTypeMap),
// the field classes of the library's SQL timestamp types
// (TDASQLTimeStampField, TDASQLTimeStampOffsetField: fields of a dataset,
// owned by their owner component like every field), the dataset base over a
// record storage (TMemDataSet), its service and updater (TDataSetService,
// TDataSetUpdater) and the stream of a blob field (TBlobStream).
//
// Implementation files: MemDS.cpp (field type map, timestamp fields),
// MemDS_DataSet.cpp (TMemDataSet: life cycle, buffers, fetching, editing),
// MemDS_Fields.cpp (field definitions, field access, calculated-field
// descriptors, constraints), MemDS_Service.cpp (service and updater),
// MemDS_BlobStream.cpp (TBlobStream), MemDS_Filter.cpp (filters),
// MemDS_Cache.cpp (cached updates), MemDS_Locate.cpp (Locate, LocateEx,
// Lookup, key buffers), MemDS_Range.cpp (ranges), MemDS_MasterDetail.cpp
// (detail link, local master/detail, nested datasets), MemDS_Xml.cpp (XML
// rowset export).
//
// TFieldTypeMap has no instances that matter: its two mappings are
// class-level virtuals of its descriptor (TFieldTypeMapMetaclass), so that a
// descendant class can replace them and a dataset names its map by class.
// Constant, thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CRTimer.h"
#include "DataSet.h"
#include "FieldTypes.h"
#include "Fields.h"
#include "MemData.h"
#include "Metaclass.h"

namespace vex {

// The library's own field type for a timestamp with time-zone offset; it
// lies outside the framework's enumeration (served by
// TDASQLTimeStampOffsetField).
constexpr TFieldType ftDATimeStampOffset = static_cast<TFieldType>(99);

class TFieldTypeMap;

class TFieldTypeMapMetaclass : public TMetaclassOf<TFieldTypeMap> {
 public:
  using TMetaclassOf::TMetaclassOf;

  // The field type of an internal data type code. dtChar, dtWideChar, dtXML
  // and unknown codes fail the internal assertion "Unknown data type".
  virtual TFieldType GetFieldType(Word DataType) const;
  // The data type code of a field type. Where the field type gives dtInt16,
  // dtInt64 or dtFloat and SubDataType is dtInt8, dtUInt8, dtUInt32 or
  // dtSingle, SubDataType is answered instead.
  virtual Word GetDataType(TFieldType FieldType, Word SubDataType) const;
};

class TFieldTypeMap : public TObject {
 public:
  using TMetaclassType = TFieldTypeMapMetaclass;
  VEX_CLASS(TFieldTypeMap, TObject)
};

using TFieldTypeMapClass = const TFieldTypeMapMetaclass*;

// The framework's SQL timestamp field read in the library's way: AsDateTime
// takes Fractions as milliseconds, and the text is SQLTimeStampToString of
// the value (with DisplayFormat for the display text).
class TDASQLTimeStampField : public TSQLTimeStampField {
  VEX_CLASS(TDASQLTimeStampField, TSQLTimeStampField)
 public:
  explicit TDASQLTimeStampField(TComponent* AOwner);

 protected:
  TDateTime GetAsDateTime() const override;
  void GetText(std::string& Text, bool DisplayText) const override;
};

// Field type 99: a timestamp with time-zone offset, 20 bytes of
// TSQLTimeStampOffset in native form. The text is the local time moved by
// its offset, then the offset (" +03:00", " -05:00", " -00:30").
class TDASQLTimeStampOffsetField : public TDASQLTimeStampField {
  VEX_CLASS(TDASQLTimeStampOffsetField, TDASQLTimeStampField)
 public:
  explicit TDASQLTimeStampOffsetField(TComponent* AOwner);
  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStampOffset)); }
  // True and the value when not null; false and NullSQLTimeStampOffset.
  bool ReadTimeStampOffset(TSQLTimeStampOffset& Value) const;

 protected:
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) override;
  TSQLTimeStampOffset GetAsSQLTimeStampOffset() const override;
  void SetAsSQLTimeStampOffsetValue(const TSQLTimeStampOffset& Value) override;
  std::string GetAsString() const override;
  // Empty text clears the field; otherwise ParseSQLTimeStampOffset, whose
  // EConvertError "Could not parse SQL TimeStamp string" goes on.
  void SetAsStringValue(const std::string& Value) override;
  Variant GetAsVariant() const override;
  // An unassigned variant raises EDatabaseError "Unassigned variant value"
  // (Null has cleared the field before this runs).
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
};

// ---------------------------------------------------------------------------
// Unit switches (applications may change them; the library only reads them).

// NotifyAfterOpen sends deDataSetChange after AfterOpen.
extern bool SendDataSetChangeAfterOpen;
// An OnUpdateRecord handler that leaves uaFail raises "Update failed"
// unless this is on.
extern bool NoErrorOnUpdateFail;
extern bool LocateExPlainResync;
extern bool DetailFollowsNewMaster;
// Default expressions are assigned as they stand instead of being dequoted.
extern bool DefaultExpressionsAsIs;
// The most elements of an array type that become child field definitions.
extern int MaxArrayChildFields;

// ---------------------------------------------------------------------------
// Record buffer of TMemDataSet: one block of RecBufSize() bytes.
//   bytes                          content
//   0 .. RecordSize-1              the record in the storage's layout
//   RecordSize .. RecInfoOfs-1     the calculated-field area
//   RecInfoOfs + kRecNoAt          record number, int32 (-1: new record)
//   RecInfoOfs + kUpdateStatusAt   TUpdateStatus, 8-bit
//   RecInfoOfs + kBookmarkFlagAt   TBookmarkFlag, 8-bit
//   RecInfoOfs + kRefMarkAt        1 while the buffer holds references
//   RecInfoOfs + kKeyExclusiveAt   key-exclusive flag of a range buffer
//   BookmarkOfs = RecInfoOfs + 8   the TRecBookmark, kRecBookmarkSize bytes
//   then kRecBufReserve spare bytes
// The bookmark is the 64-bit TRecBookmark (24 bytes, where a 32-bit layout
// had 12); the record information may be unaligned, so it is read and
// written with memcpy.
constexpr int kRecNoAt = 0;
constexpr int kUpdateStatusAt = 4;
constexpr int kBookmarkFlagAt = 5;
constexpr int kRefMarkAt = 6;
constexpr int kKeyExclusiveAt = 7;
constexpr int kRecInfoSize = 8;
constexpr int kRecBookmarkSize = static_cast<int>(sizeof(TRecBookmark));
constexpr int kRecBufReserve = 8;
// Bytes a record buffer has after its calculated-field area.
constexpr int kRecBufTail = kRecInfoSize + kRecBookmarkSize + kRecBufReserve;

// A buffer from Marshal::AllocHGlobal, freed with FreeHGlobal: key buffers
// of VariantToNativeBuffer and the owned values of master/detail links.
struct THGlobalDeleter {
  void operator()(void* Buffer) const noexcept { Marshal::FreeHGlobal(Buffer); }
};
using THGlobalBuffer = std::unique_ptr<void, THGlobalDeleter>;

// LocateEx options (bits; the first two are those of the framework's
// Locate): case-insensitive text, key values as prefixes, the first record
// not below the key, search after the current record, search backwards from
// the record before the current one, key values contained in the field.
using TLocateExOptions = unsigned;
constexpr TLocateExOptions lxCaseInsensitive = 0x01;
constexpr TLocateExOptions lxPartialKey = 0x02;
constexpr TLocateExOptions lxNearest = 0x04;
constexpr TLocateExOptions lxNext = 0x08;
constexpr TLocateExOptions lxUp = 0x10;
constexpr TLocateExOptions lxPartialCompare = 0x20;

class TMemDataSet;
class TDataSetService;
class XmlTextWriter;

// A calculated or lookup field and the storage descriptor made for it.
struct TCalcFieldDescMapping {
  TFieldDesc* FieldDesc = nullptr;
  TField* Field = nullptr;
};

// The link of a detail TMemDataSet to its master data source: it tells the
// detail when the master moves, changes a field, opens or closes. Owned by
// the detail dataset.
class TDADetailDataLink : public TDetailDataLink {
  VEX_CLASS(TDADetailDataLink, TDetailDataLink)
 public:
  explicit TDADetailDataLink(TMemDataSet* ADataSet) : FDataSet(ADataSet) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void LinkActiveChanged() override;
  void CheckBrowseMode() override;
  void LinkRecordChanged(TField* Field) override;

 private:
  TMemDataSet* FDataSet;
};

// One linked field pair of the local master/detail filter: the master's
// value that the detail field must equal.
//   NativeBuffer  Buffer points into the master's record buffer (same data
//                 type), valid while the master stays active on its record;
//   otherwise     Buffer is Owned, a converted copy (nil when IsNull).
// Snapshot is a copy of the master's value as last seen; it tells whether a
// master move changed the value, because the memory Buffer points into is
// reused by the master's next fetches.
struct TLocalMDLink {
  bool IsNull = false;
  void* Buffer = nullptr;
  Word BufferType = 0;
  bool NativeBuffer = false;
  int FieldNo = 0;
  THGlobalBuffer Owned;
  THGlobalBuffer Snapshot;
  Word SnapshotType = 0;
  bool HasSnapshot = false;
};

// TDataSetUpdater: where a changed record leaves the storage. The base
// performs nothing (every record counts as applied); descendants send the
// changes to a database. Owned by its service; single-threaded.
class TDataSetUpdater : public TObject {
  VEX_CLASS(TDataSetUpdater, TObject)
 public:
  // AOwner must not be nil (internal assertion).
  explicit TDataSetUpdater(TDataSetService* AOwner);

  virtual bool PerformAppend() { return true; }
  virtual bool PerformDelete() { return true; }
  virtual bool PerformUpdate() { return true; }
  virtual bool CacheChanged() { return true; }
  virtual bool CacheApplied() { return true; }
  virtual bool CacheCanceled() { return true; }
  virtual bool IsBatchUpdate() { return false; }
  virtual bool NeedFlushBatch() { return false; }
  virtual void FlushBatch() {}

  // The storage hooks: unless LocalUpdate, the perform operations (a
  // deferred post appends as an update); the dataset's Modified flag is
  // kept, also on failure.
  void HandleAppend();
  void HandleDelete();
  void HandleUpdate();
  // One cached record while the storage applies its cache (see the .cpp).
  void ApplyCachedRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action, bool LastItem);
  void HandleAfterApplyUpdates();

  TDataSetService* DataSetService() const { return FDataSetService; }
  TMemDataSet* DataSet() const { return FDataSet; }

 private:
  // Runs Perform with the dataset's Modified flag kept.
  void KeepModified(const std::function<void()>& Perform);

  TDataSetService* FDataSetService;
  TMemDataSet* FDataSet;
};

class TDataSetServiceMetaclass : public TMetaclassOf<TDataSetService, TMemDataSet*> {
 public:
  using TMetaclassOf::TMetaclassOf;
};

// TDataSetService: the dataset's helper for what depends on the database
// behind it (updateable descriptors, numeric ranges, field classes, provider
// properties). Owned by its dataset; owns its updater, which it creates in
// its second construction step (descendants create their own class).
class TDataSetService : public TObject {
 public:
  using TMetaclassType = TDataSetServiceMetaclass;
  using TTwoStepConstruction = void;
  VEX_CLASS(TDataSetService, TObject)
 public:
  explicit TDataSetService(TMemDataSet* AOwner);
  ~TDataSetService() override;
  TDataSetService(const TDataSetService&) = delete;
  TDataSetService& operator=(const TDataSetService&) = delete;
  void AfterConstruction() { CreateUpdater(); }

  virtual void CreateUpdater();
  // Frees the present updater and takes Value.
  virtual void ReplaceUpdater(std::unique_ptr<TDataSetUpdater> Value);
  // Value range of a numeric field from the storage's precision and scale.
  virtual void SetNumberRange(TFieldDef* FieldDef);
  virtual TFieldClass FieldClassForType(TFieldType FieldType);
  // With persistent fields: a descriptor is updateable exactly when the
  // dataset has a field of its name.
  virtual void MarkUpdateableFields();
  // The base has no properties: an internal assertion, answer false.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  // ---- XML rowset export (MemDS_Xml.cpp) ----
  // Writes the dataset's fields and records to Destination as an ADO XML
  // rowset in UTF-8. The dataset's active state and position are restored,
  // also when the export fails; the partial output stays in the stream.
  void SaveToXML(TStream& Destination);
  // The attributes of a column's s:AttributeType; Name is its alias (empty
  // when the column's own name is used).
  virtual void WriteColumnAttributes(TField* Field, TFieldDesc* FieldDesc, XmlTextWriter& Writer,
                                     const std::string& Name);
  // The attributes of a column's s:datatype; raises "Data type is not
  // supported" for a data type without an XML form.
  virtual void WriteDataTypeAttributes(TField* Field, TFieldDesc* FieldDesc, XmlTextWriter& Writer,
                                       const std::string& Name);
  // A non-null value as the rowset writes it.
  virtual void FormatXmlValue(TField* Field, TFieldDesc* FieldDesc, std::u16string& Value);

  TMemDataSet* DataSet() const { return FDataSet; }
  TDataSetUpdater* Updater() const { return FUpdater.get(); }

 protected:
  void FreeUpdater() { FUpdater.reset(); }

 private:
  TMemDataSet* FDataSet;
  std::unique_ptr<TDataSetUpdater> FUpdater;
};

using TDataSetServiceClass = const TDataSetServiceMetaclass*;

using TUpdateErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError& E,
                                             TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;
using TUpdateRecordEvent =
    std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

// The value of an OnUpdateRecord action that asks for the updater's own work.
constexpr TUpdateAction kUpdateActionPerform = static_cast<TUpdateAction>(10);

// Update record types (bits of UpdateRecordTypes).
enum TUpdateRecordType : uint8_t {
  rtModified = 1,
  rtInserted = 2,
  rtDeleted = 4,
  rtUnmodified = 8
};
using TUpdateRecordTypes = uint8_t;

// TMemDataSet: the dataset base over a record storage (TData, as a rule a
// TMemData). It fills the framework's record-buffer protocol over the
// storage, maps fields and field definitions onto the storage's
// descriptors, and adds prepare, cached updates through its service and
// updater, local constraints and calculated-field descriptors. Owns its
// storage, service, detail data link and detail refresh timer. Used by one
// thread.
//
// Edit flags (besides the framework's State):
//   FInInserting   an insert is open in the storage (begin .. post/cancel)
//   FInEditing     an edit is open in the storage (begin .. post/cancel)
//   FInDeferredPost  DeferredPost sent the record; until the next begin,
//                  post or cancel, old values come from its copy
class TMemDataSet : public TDataSet {
  VEX_CLASS(TMemDataSet, TDataSet)
 public:
  explicit TMemDataSet(TComponent* AOwner);
  ~TMemDataSet() override;

  // ---- Storage and preparing ----
  TData* Data() const { return FData.get(); }
  // Creates a TMemData (descendants create their record set).
  virtual void CreateData();
  virtual void SetData(std::unique_ptr<TData> Value);
  bool Prepared() const { return FData && FData->Prepared(); }
  void SetPrepared(bool Value) { Value ? Prepare() : UnPrepare(); }
  virtual void Prepare();
  virtual void UnPrepare();
  // Raises "DataSet is not prepared".
  void CheckPrepared() const;

  // ---- Properties ----
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool Value);
  bool LocalUpdate() const { return FLocalUpdate; }
  void SetLocalUpdate(bool Value);
  bool UpdatesPending() const { return FData && FData->UpdatesPending(); }
  TUpdateRecordTypes UpdateRecordTypes() const;
  void SetUpdateRecordTypes(TUpdateRecordTypes Value);
  bool LocalConstraints() const { return FLocalConstraints; }
  void SetLocalConstraints(bool Value) { FLocalConstraints = Value; }
  bool Ranged() const { return FRanged; }
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  virtual void SetIndexFieldNames(const std::string& Value);
  const TUpdateErrorEvent& OnUpdateError() const { return FOnUpdateError; }
  void SetOnUpdateError(TUpdateErrorEvent Value) { FOnUpdateError = std::move(Value); }
  const TUpdateRecordEvent& OnUpdateRecord() const { return FOnUpdateRecord; }
  void SetOnUpdateRecord(TUpdateRecordEvent Value) { FOnUpdateRecord = std::move(Value); }
  bool CreateCalcFieldDescs() const { return FCreateCalcFieldDescs; }
  void SetCreateCalcFieldDescs(bool Value) { FCreateCalcFieldDescs = Value; }
  bool CacheCalcFields() const { return FCacheCalcFields; }
  void SetCacheCalcFields(bool Value) { FCacheCalcFields = Value; }
  bool NumberRange() const { return FNumberRange; }
  void SetNumberRange(bool Value) { FNumberRange = Value; }
  bool NeedAddRef() const { return FNeedAddRef; }
  void SetNeedAddRef(bool Value) { FNeedAddRef = Value; }
  bool InDeferredPost() const { return FInDeferredPost; }
  bool InInserting() const { return FInInserting; }
  bool InEditing() const { return FInEditing; }
  TCRTimer* DetailRefreshTimer() const { return FDetailRefreshTimer.get(); }
  TDADetailDataLink* DataLink() const { return FDataLink.get(); }

  // ---- Record buffer layout ----
  int RecInfoOfs() const { return FRecInfoOfs; }
  int BookmarkOfs() const { return FBookmarkOfs; }
  int RecBufSize() const { return FRecBufSize; }

  // ---- Service ----
  virtual TDataSetServiceClass GetDataSetServiceClass() const;
  // Keeps the service an instance of GetDataSetServiceClass.
  void CheckDataSetService();
  virtual void SetDataSetService(std::unique_ptr<TDataSetService> Value);
  TDataSetService* DataSetService() const { return FDataSetService.get(); }
  virtual TFieldTypeMapClass GetFieldTypeMapClass() const;

  // ---- Public framework steps ----
  void Resync(unsigned Mode) override;
  bool BookmarkValid(const TBookmark& Value) override;
  int CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  void Post() override;
  void Cancel() override;
  // Sends the open edit or insert to the database, staying in the state.
  void DeferredPost();
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  bool IsSequenced() const { return true; }
  // The dataset as an XML rowset, written by its service (MemDS_Xml.cpp);
  // the file form creates the file, failing when it exists.
  void SaveToXML(TStream& Destination);
  void SaveToXML(const std::string& FileName);
  TUpdateStatus UpdateStatus() const override;

  // ---- Field access (MemDS_Fields.cpp) ----
  bool GetFieldData(TField* Field, void* Buffer) override;
  bool GetFieldData(int FieldNo, void* Buffer) override;
  using TDataSet::GetFieldData;
  // The descriptor's FieldNo; raises "Field %s not found".
  int GetFieldDescNo(TField* Field);
  TFieldDesc* GetFieldDesc(TField* Field);
  TFieldDesc* GetFieldDesc(const std::string& FieldName);
  // Nil without storage and for a number outside 1 .. descriptor count.
  virtual TFieldDesc* GetFieldDesc(int FieldNo);
  TBlob* GetBlob(const std::string& FieldName);
  TBlob* GetBlob(TField* Field);
  // The record buffer field values go to and come from in this state (nil
  // when there is none).
  TRecordBuffer GetStateRecBuf();
  // The buffers of dsOldValue and dsNewValue; nil when there is none.
  TRecordBuffer GetOldValuesRecBuf();
  TRecordBuffer GetNewValuesRecBuf();
  void CreateConstraints();
  const std::vector<TCalcFieldDescMapping>& CalcFieldsMapping() const { return FCalcFieldsMapping; }

  // The framework's buffers, for descendants and tests.
  using TDataSet::ActiveBuffer;
  using TDataSet::CalcBuffer;

  // ---- Master/detail (MemDS_MasterDetail.cpp) ----
  // The write accessors of the MasterSource, MasterFields, DetailFields and
  // DetailDelay properties (field lists ';'-separated, paired by position).
  TDataSource* MasterSource() const { return GetMasterDataSource(); }
  void ChangeMasterSource(TDataSource* Value);
  const std::string& MasterFields() const { return FMasterFields; }
  void ChangeMasterFields(const std::string& Value);
  const std::string& DetailFields() const { return FDetailFields; }
  void ChangeDetailFields(const std::string& Value);
  int DetailDelay() const { return FDetailDelay; }
  void SetDetailDelay(int Value);
  void GetDetailLinkFields(std::vector<TField*>& MasterFields,
                           std::vector<TField*>& DetailFields) override;
  bool IsMasterActive() const;
  bool IsLinkedToMaster() const;
  const std::vector<TLocalMDLink>& LocalMDLinks() const { return FLocalMDLinks; }

  // ---- Locate, lookup and ranges (MemDS_Locate.cpp, MemDS_Range.cpp) ----
  // Key fields ';'-separated (unknown names raise the storage's lookup
  // error) or as fields; one key value, or a variant array of them. True
  // when a record was found; the dataset then stands on it.
  bool Locate(const std::string& KeyFields, const Variant& KeyValues, unsigned Options) override;
  bool Locate(const std::vector<TField*>& KeyFields, const Variant& KeyValues, unsigned Options);
  bool LocateEx(const std::string& KeyFields, const Variant& KeyValues, TLocateExOptions Options);
  bool LocateEx(const std::vector<TField*>& KeyFields, const Variant& KeyValues,
                TLocateExOptions Options);
  // The values of ResultFields of the first record whose keys equal
  // KeyValues (exact, case-sensitive); Null when there is none. The
  // position does not change.
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override;
  // The range keys are the values of the index columns (IndexFieldNames):
  // value i of a list goes to index column i.
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues,
                bool StartExlusive = false, bool EndExclusive = false);
  void ApplyRange();
  void CancelRange();
  // Put the dataset into dsSetKey on the start or end key (cleared first by
  // the Set forms), where the index columns' fields write the key.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  // The key-exclusive flag of the key being edited (dsSetKey only).
  bool KeyExclusive();
  void SetKeyExclusive(bool Value);

 protected:
  friend class TBlobStream;
  friend class TDataSetUpdater;
  friend class TDataSetService;

  // The Constraints collection, written only when it holds items.
  void DefineProperties(TFiler& Filer) override;

  // ---- Framework steps ----
  TRecordBuffer NewRecordBuffer() override;
  void DisposeRecordBuffer(TRecordBuffer& Buffer) override;
  TGetResult FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int RecordAreaSize() override;
  void ReadBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override;
  void WriteBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override;
  TBookmarkFlag ReadBookmarkFlag(TRecordBuffer Buffer) override;
  void WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void MoveToBegin() override;
  void MoveToEnd() override;
  void MoveToBookmark(const uint8_t* Bookmark) override;
  void MoveToBufferRecord(TRecordBuffer Buffer) override;
  void ClearRecordBuffer(TRecordBuffer Buffer) override;
  void InitNewRecordBuffer(TRecordBuffer Buffer) override;
  void AddStorageRecord(TRecordBuffer Buffer, bool Append) override;
  void DeleteCurrentRecord() override;
  void PostCurrentRecord() override;
  void CancelCurrentRecord() override;
  void BeginEditRecord() override;
  void BeginInsertRecord() override;
  void RefreshData() override;
  void OpenData() override;
  void CloseData() override;
  bool StorageActive() override { return FData && FData->Active(); }
  void OpenCursorBuffers(bool InfoQuery) override;
  void CloseCursorBuffers() override;
  void RefreshFieldDefs() override;
  int ReadRecNo() const override;
  void MoveToRecNo(int Value) override;
  int GetRecordCount() const override;
  void ResetCalcArea(TRecordBuffer Buffer) override;
  void WriteFieldValue(TField* Field, const void* Buffer) override;
  void WriteFieldValueNative(TField* Field, const void* Buffer, bool NativeFormat) override;
  void ConvertNativeValue(TField* Field, const void* Source, void* Dest, bool ToNative) override;
  void PrepareNewRecord() override;
  void NotifyAfterOpen() override;
  TDataSource* GetMasterDataSource() const override;
  TFieldClass ResolveFieldClass(TFieldType FieldType) override;
  TFieldClass ResolveFieldDefClass(const TFieldDef* FieldDef) override;
  Variant ReadStateValue(TDataSetState State, const TField* Field) override;
  void VerifyFieldDefMatch(TField* Field, TFieldDef* FieldDef) override;
  void EndBlobAccess(TField*) override {}
  void ChangeBlockReadSize(int Value) override;
  void CopySettingsTo(TPersistent* Dest) const override;

  // ---- Steps of this class ----
  virtual void ReopenData();
  virtual bool FieldDefsNeedInit();
  virtual void CreateFieldDefByDesc(TFieldDesc* FieldDesc);
  virtual void InitFieldDefsFromData();
  virtual bool NeedComplexUpdateFieldDefList() { return false; }
  virtual std::string GetFieldDefName(TFieldDef* FieldDef, int Index);
  virtual int GetFieldDefSize(TFieldType FieldType, int Length);
  virtual TFieldType GetFieldType(Word DataType);
  virtual TFieldType GetFieldDefType(TFieldDesc* FieldDesc, int& Size, int& Scale, int& Precision);
  virtual bool ConvertFieldData(TField* Field, void* Source, void* Dest, bool ToNative);
  TFieldClass InternalGetFieldClass(TFieldType FieldType, Word DataType);
  virtual void InternalDeferredPost();
  virtual void SetDefaultExpressionValues();
  virtual int GetMaxFieldDefCount() { return 0x7FFFFFFF; }

 public:
  // ---- Cached updates (MemDS_Cache.cpp) ----
  // The storage's update result of the current record: urNone answers
  // uaApplied.
  TUpdateAction UpdateResult();
  TUpdateRecAction GetRecordUpdateResult();
  void ApplyUpdates() { ApplyUpdates(kAllUpdateRecKinds); }
  // A pending edit is posted first; the storage sends each cached record of
  // the kinds through the updater.
  void ApplyUpdates(TUpdateRecKinds UpdateRecKinds);
  void CommitUpdates();
  // The pending edit is abandoned first (also when cached updates are off).
  void CancelUpdates();
  void RestoreUpdates();
  void RevertRecord();
  bool InCacheProcessing() const;

 protected:
  // ---- Filters (MemDS_Filter.cpp) ----
  // The framework's filter properties pass down to the storage, which
  // evaluates the text and calls RecordFilter for OnFilterRecord.
  void SetFiltered(bool Value) override;
  void ChangeFilterOptions(unsigned Value) override;
  void ChangeFilterText(const std::string& Value) override;
  void ChangeOnFilterRecord(TFilterRecordEvent Value) override;
  // On an unfiltered dataset the filter applies just for this search.
  bool SearchRecord(bool Restart, bool GoForward) override;
  virtual void ActivateFilter();
  virtual void DeactivateFilter();
  void ApplyFilterSettings(const std::string& Text, unsigned Options);
  // The storage's record filter function: OnFilterRecord in dsFilter; an
  // exception of the handler is reported, never raised.
  bool RecordFilter(void* RecBuf);
  // Browse mode and cursor position before a filter change.
  void PrepareFilterChange();
  // The storage re-filters, the window is rebuilt, the first record shown.
  void RefilterAndFirst();
  // ---- Master/detail ----
  friend class TDADetailDataLink;
  // Brings the links up to the master's present values; answers whether
  // they changed.
  virtual bool UpdateLocalMDLinks(TField* Field);
  virtual bool RefreshMasterValues(TField* Field);
  // Filters the records again by the master's values (the timer's handler).
  virtual void RefreshDetail(TObject* Sender);
  // The base keeps every detail record and filters locally while linked.
  virtual bool UseLocalMasterDetail();
  virtual void MDPropertiesChanged();
  virtual std::string ExtractNextFieldName(const std::string& Fields, size_t& Pos);
  void InstallLocalMDFilter();
  // MasterFields or DetailFields (List) takes Value.
  void ChangeLinkFields(std::string& List, const std::string& Value);
  void MasterRecordChanged(TField* Field);
  bool LocalMDFilter(void* RecBuf);
  void FreeLocalMDLinks();
  // The master goes inactive: links into its buffers become owned copies.
  void DetachLocalMDLinks();
  // deParentScroll of a nested dataset.
  void DispatchDataEvent(TDataEvent Event, intptr_t Info) override;

  // ---- Locate and ranges ----
  // The search behind Locate, LocateEx and Lookup (see MemDS_Locate.cpp).
  virtual bool InternalLocateRecord(const std::vector<TFieldDesc*>& KeyFields,
                                    const Variant& KeyValues, bool SavePosition,
                                    TLocateExOptions Options);
  // A key value in the native form of DataType: nil for Unassigned and Null
  // (and for empty text when the storage turns empty strings into nulls).
  // Text is parsed into numbers and dates when ConvertStrings; otherwise it
  // stays text. Raises EConvertError "Cannot convert type" for data types
  // without a key form, and the parse error of text that is no number or
  // date.
  virtual void VariantToNativeBuffer(const Variant& Value, THGlobalBuffer& Buffer,
                                     bool ConvertStrings, Word DataType, Word& BufferType);
  // The storage's data-changed notification for descendants: held back
  // while a search runs, then the window is reread.
  void HandleDataChanged();
  // The range filter of the storage: the record's index columns between the
  // start and the end key.
  bool RangeFilter(void* RecBuf);
  // Raises "No index currently active" without index columns.
  void CheckRangeIndex();
  // Clears a key buffer: zeros, every field null.
  void ClearRangeBuffer(TRecordBuffer Buffer);
  void EnterSetKey(TRecordBuffer Buffer, bool Clear);
  // Descriptors of ';'-separated names, and of fields.
  std::vector<TFieldDesc*> KeyFieldDescs(const std::string& KeyFields);
  std::vector<TFieldDesc*> KeyFieldDescs(const std::vector<TField*>& KeyFields);
  // Locate and LocateEx after the key descriptors are known.
  bool LocateAndScroll(const std::vector<TFieldDesc*>& KeyFields, const Variant& KeyValues,
                       TLocateExOptions Options, bool PlainResyncAllowed);

  // ---- Record buffer helpers ----
  void AddBufferRefs(TRecordBuffer Buffer);
  void ReleaseBufferRefs(TRecordBuffer Buffer, bool IsResync);
  void ReleaseAllBufferRefs();
  int32_t BufferRecNo(TRecordBuffer Buffer) const;
  void SetBufferRecNo(TRecordBuffer Buffer, int32_t Value);
  void SetBufferUpdateStatus(TRecordBuffer Buffer, TUpdateStatus Value);
  TUpdateStatus BufferUpdateStatus(TRecordBuffer Buffer) const;
  void DropDeferredPost();
  // UpdateRecordTypes as the storage's filter item types.
  void PassFilterItemTypes();
  // Raises "Not in cached update mode".
  void CheckCachedUpdates() const;
  // Runs the storage's Step with the two cache record buffers lent to it.
  void WithCacheRecBufs(const std::function<void()>& Step);
  // Calculated-field descriptors (the storage's hooks).
  void AddCalcFieldDescs();
  void FillCachedCalcFields(void* Buffer, void* Source);
  // The storage's descriptor for a calculated field, through the mapping.
  TFieldDesc* CalcFieldDesc(TField* Field);

  TRecordBuffer FOldRecBuf = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  TRecordBuffer FRangeStartBuffer = nullptr;
  TRecordBuffer FRangeEndBuffer = nullptr;
  TRecordBuffer FRangeCurrentBuffer = nullptr;
  bool FRanged = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  TRecordBuffer FNewCacheRecBuf = nullptr;
  TRecordBuffer FOldCacheRecBuf = nullptr;
  TRecordBuffer FOldDeferredPostBuf = nullptr;
  bool FInInserting = false;
  bool FInEditing = false;
  std::string FIndexFieldNames;
  std::vector<TCalcFieldDescMapping> FCalcFieldsMapping;
  TUpdateRecordTypes FUpdateRecordTypes = rtModified | rtInserted | rtUnmodified;
  TUpdateErrorEvent FOnUpdateError;
  TUpdateRecordEvent FOnUpdateRecord;
  std::unique_ptr<TDADetailDataLink> FDataLink;
  int FDetailDelay = 0;
  std::unique_ptr<TCRTimer> FDetailRefreshTimer;
  std::unique_ptr<TData> FData;
  std::unique_ptr<TDataSetService> FDataSetService;
  int FBookmarkOfs = 0;
  int FRecInfoOfs = 0;
  bool FInDeferredPost = false;
  int FRecBufSize = 0;
  TMemDataSet* FParentDataSet = nullptr;
  int FLastParentPos = 0;
  std::vector<TLocalMDLink> FLocalMDLinks;
  // The master the links were taken from.
  TMemDataSet* FLocalMDMaster = nullptr;
  bool FLocalConstraints = true;
  bool FNumberRange = false;
  bool FNeedAddRef = false;
  bool FIsResync = false;
  bool FCacheCalcFields = false;
  bool FCreateCalcFieldDescs = true;
  bool FInSettingDefaultExpressionValues = false;
  // A data-changed notification arrived while FDisableResync held resyncs
  // back (during a search).
  bool FDataWasChanged = false;
  bool FDisableResync = false;
  std::string FMasterFields, FDetailFields;
};

// TBlobStream: the value of a blob, memo or wide-memo field in the record
// buffer the dataset's state selects, read and written through the
// storage's blob access. A wide memo is read and written as UTF-16. Owned by
// the caller of CreateBlobStream; lives no longer than the record it reads.
// A negative position or size reads, writes, truncates and resizes nothing
// (answer 0); positions past the end stay allowed (a write there appends).
class TBlobStream : public TStream {
 public:
  // Raises "Field '%s' cannot be modified" and "Dataset not in edit or
  // insert mode" when opened for writing where that is not allowed.
  TBlobStream(TBlobField* Field, TBlobStreamMode Mode);
  ~TBlobStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return BlobSize(); }
  void SetSize(int64_t NewSize) override { ChangeSize(NewSize); }
  void Truncate();
  int BlobSize();
  // Answers whether anything was changed.
  bool ChangeSize(int64_t NewSize);

 private:
  bool IsWide() const;
  bool FromOld() const;

  TBlobField* FField;
  TFieldDesc* FFieldDesc = nullptr;
  TMemDataSet* FDataSet;
  TRecordBuffer FBuffer = nullptr;
  TBlobStreamMode FMode;
  bool FOpened = false;
  bool FModified = false;
  int64_t FPosition = 0;
};

}  // namespace vex
