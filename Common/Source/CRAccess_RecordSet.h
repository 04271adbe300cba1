// TCRRecordSet: the record-set half of the provider contract. A provider
// derives its record set from it and supplies the database side: the command
// that runs the query (CreateCommand), the describing of columns into field
// descriptors (DescribeFields) and the reading of rows into the records of a
// block (FetchBlock). This class supplies the rest on top of the in-memory
// record list: the prepare, open, execute and fetch protocol with blocks of
// FetchRows records, forward-only and backward fetching, rows fetched on
// demand while navigating, the record layout with its extra areas, values
// shown through map rules and converters, decryption of encrypted fields
// after each fetch, key fields, the updating table and the origin of fields,
// and the numbered properties.
//
// Owns its command, table list and map rules. Single-threaded; BreakFetch
// only sets a flag that the next fetch step reads.
//
// Construction: the command, the table list and the map rules come from
// class factories of the provider, which a C++ constructor cannot reach; they
// are made on first use (GetCommand, TablesInfo, DataTypeMap). A provider's
// destructor closes the record set itself (the base destructor no longer
// reaches the provider's overrides).
//
// Record layout (InitDataSize), offsets from the record start:
//   [data fields][null indicators: one item per field]
//   [changed-field bits: ceil(fields / 8) bytes, only with InsertAllSetFields]
//   [encrypt-state bits: ceil(encrypted fields / 8) bytes]
//   [smart fetch only: fetch-state byte, the record's item (pointer-sized)]
//   [pad to even] = RecordSize, then the calculated part as in TData.
//
// Fetch state (the command's cursor state):
//   csInactive          nothing runs; Fetch does nothing
//   csPrepared..        executed, not yet read; the first Fetch moves on to
//   csFetching          rows are read block by block
//   csFetched           the provider met the end; Fetch does nothing
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_SQLInfo.h"
#include "CRDataTypeMap.h"
#include "CREncryption.h"
#include "MemData.h"

namespace vex {

class TCRRecordSet;
class TSQLGenerator;
class TSmartFetchInfo;

// Smart fetch (CRAccess_SmartFetch.cpp):
//   sfNone       off
//   sfMetaInfo   switched on by the owner; the next open describes the
//                fields from the user's query with "1=0" added
//   sfKeyOnly    the open reads the keys (and prefetched fields) of all rows
//   sfDataByKey  open; full rows are read window by window by key
enum TSmartFetchState : uint8_t { sfNone = 0, sfMetaInfo = 1, sfKeyOnly = 2, sfDataByKey = 3 };

// Record set property code of the index field names (the others are in CRAccess.h).
constexpr int prIndexFieldNames = 17;

// ---------------------------------------------------------------------------
// Field descriptor of every provider record set.
class TCRFieldDesc : public TFieldDesc {
  VEX_CLASS(TCRFieldDesc, TFieldDesc)

 public:
  explicit TCRFieldDesc(const TDataClass* recordSetClass);

  // The converter's destination type when the field has one, else DataType.
  Word GetMappedDataType() const override;
  // Also copies the database view, the map rule and the converter.
  void Assign(const TFieldDesc& fieldDesc) override;
  // Quote(ActualName) when quoteNames is set or the name needs quotes, else
  // the name; computed once per quoteNames value.
  virtual std::string ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames);

  Word DBType() const { return FDBType; }
  void SetDBType(Word value) { FDBType = value; }
  int DBLength() const { return FDBLength; }
  void SetDBLength(int value) { FDBLength = value; }
  int DBScale() const { return FDBScale; }
  void SetDBScale(int value) { FDBScale = value; }
  bool IsImplicityPrefetched() const { return FIsImplicityPrefetched; }
  void SetIsImplicityPrefetched(bool value) { FIsImplicityPrefetched = value; }
  bool IsPrefetched() const { return FIsPrefetched; }
  void SetIsPrefetched(bool value) { FIsPrefetched = value; }
  TCRMapRule* MapRule() const { return FMapRule; }
  void SetMapRule(TCRMapRule* value) { FMapRule = value; }
  int MapLength() const { return FMapLength; }
  void SetMapLength(int value) { FMapLength = value; }
  int MapScale() const { return FMapScale; }
  void SetMapScale(int value) { FMapScale = value; }
  TOnDemandConverter* OnDemandConverter() const { return FOnDemandConverter; }
  void SetOnDemandConverter(TOnDemandConverter* value) { FOnDemandConverter = value; }
  const TEncryptionMethod& Encryptor() const { return FEncryptor; }
  void SetEncryptor(TEncryptionMethod value) { FEncryptor = std::move(value); }
  const TDecryptionMethod& Decryptor() const { return FDecryptor; }
  void SetDecryptor(TDecryptionMethod value) { FDecryptor = std::move(value); }
  // -1: not encrypted; else mask in bits 0-7, byte index from bit 8 up.
  int EncryptState() const { return FEncryptState; }
  void SetEncryptState(int value) { FEncryptState = value; }
  bool IsNational() const { return FIsNational; }
  void SetIsNational(bool value) { FIsNational = value; }
  TCRTableInfo* TableInfo() const { return FTableInfo; }
  void SetTableInfo(TCRTableInfo* value) { FTableInfo = value; }
  const std::string& DefaultExpr() const { return FDefaultExpr; }
  void SetDefaultExpr(const std::string& value) { FDefaultExpr = value; }

 protected:
  Word FDBType = 0;
  int32_t FDBLength = 0;
  int32_t FDBScale = 0;
  bool FIsImplicityPrefetched = false;
  bool FIsPrefetched = false;
  TCRMapRule* FMapRule = nullptr;  // owned by the record set's or connection's rules
  int32_t FMapLength = -1;
  int32_t FMapScale = -1;
  TOnDemandConverter* FOnDemandConverter = nullptr;  // owned by the converter manager
  TEncryptionMethod FEncryptor;
  TDecryptionMethod FDecryptor;
  int32_t FEncryptState = -1;
  bool FIsNational = false;
  TCRTableInfo* FTableInfo = nullptr;  // owned by the record set's table list
  std::string FActualNameQuoted[2];
  bool FActualNameQuotedSet[2] = {false, false};
  std::string FDefaultExpr;
};

// The key fields and the writable fields of a record set.
struct TKeyAndDataFields {
  std::vector<TCRFieldDesc*> KeyFieldDescs;
  std::vector<TCRFieldDesc*> DataFieldDescs;
};

using TFieldDescArray = std::vector<TCRFieldDesc*>;

// Events of the owner.
using TBeforeFetchProc = std::function<void(bool& Cancel)>;
using TAfterFetchProc = std::function<void()>;
using TAfterExecFetchProc = std::function<void(bool Result)>;
using TRecordSetNotifyProc = std::function<void()>;
// The owner's key columns of a table (a list of names, ";"-separated).
using TGetDBKeyListProc = std::function<void(
    const std::string& TableName, const std::string& IndexName, std::string& KeyFieldList)>;
using TFillExtFieldsInfoProc = std::function<void()>;
// The provider's metadata look-up for GetExtFieldsInfo: the tables (each
// split into parts, normalised) and the columns to complete.
using TRequestFieldsInfoProc =
    std::function<void(const std::vector<TSQLObjectInfo>& Tables, TCRColumnsInfo& Columns)>;

// Descriptor type of the record-set classes.
using TCRRecordSetClass = const TDataMetaclass*;

class TCRRecordSet : public TMemData {
  VEX_CLASS(TCRRecordSet, TMemData)

 public:
  TCRRecordSet();
  ~TCRRecordSet() override;

  // ---- Provider hooks ----
  // The provider's command (made by GetCommand on first use).
  virtual std::unique_ptr<TCRCommand> CreateCommand() = 0;
  virtual void SetCommand(TCRCommand* value) { (void)value; }
  virtual bool ExtFieldsInfoIsInternal() { return true; }
  virtual bool CanUseAllKeyFields() { return false; }
  virtual bool IdentityFieldIsData() { return false; }
  virtual void InternalGetKeyFieldDescs(TFieldDescArray& list, bool forceUseAllKeyfields);
  virtual void InternalGetDataFieldDescs(TFieldDescArray& list, bool forceUseAllFields);
  virtual int FindTableInfoIndex(const std::string& name) {
    (void)name;
    return -1;
  }
  virtual void ApplyColumnsInfo(TCRColumnsInfo& columns, bool readFieldsFromServer,
                                int defaultTable, int asteriskCount);
  virtual void RequestFieldsInfo(const std::vector<TSQLObjectInfo>& tables,
                                 TCRColumnsInfo& columns) {
    (void)tables, (void)columns;
  }
  virtual bool CommandIsCursor();
  virtual void AllocFetchBuffer() {}
  virtual void FreeFetchBuffer();
  // Fills up to FetchRows records of the block (item i's record follows its
  // header, see RecordOfBlock) and reports how many.
  virtual void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) {
    (void)block, (void)fetchBack;
    rowsObtained = 0;
  }
  virtual void AfterFetchBlock(PBlockHeader block, bool fetchBack) { (void)block, (void)fetchBack; }
  virtual void AfterFetchEnd(bool fetchBack) { (void)fetchBack; }
  // True swallows the error of a fetch step.
  virtual bool HandleFetchError(const std::exception& e) {
    (void)e;
    return false;
  }
  virtual bool CanFetchRows(bool fetchBack) {
    (void)fetchBack;
    return true;
  }
  virtual bool InternalFetch(bool fetchBack);
  virtual void InitBlock(PBlockHeader block);
  virtual bool ReuseFetchBlock() { return false; }
  virtual void ProcessFetchedRows(PBlockHeader block, int rows, bool fetchBack);
  virtual void DoBeforeFetch(bool& cancel);
  virtual void DoAfterFetch();
  virtual bool NeedInitFieldsOnFetch() { return FForceInitFieldsOnFetch || FFields.Count() == 0; }
  virtual bool NeedUnPrepareAfterFetch() { return false; }
  virtual bool IgnoreDisableInitFields() { return false; }

  // ---- Owner-facing ----
  virtual void Disconnect();
  virtual void ExecCommand(int iters = 1, int offset = 0);
  virtual void DetectIdentityField();
  virtual void DetectKeyGeneratorField();
  virtual void ExecFetch(bool disableInitFields);
  virtual void FetchAll();
  virtual void BreakFetch() { FWaitForFetchBreak = true; }
  virtual void WaitForFetch() {}
  virtual bool CanDisconnect();
  virtual bool RowsReturn();
  virtual void SetConnection(TCRConnection* value);
  virtual void SetTransaction(TCRTransaction* value);
  virtual void SetSQL(const std::string& value);
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual bool IsCaseSensitive() { return true; }
  virtual TOnDemandConverter* GetMapOnDemandConverter(TCRFieldDesc* field, TCRMapRule*& mapRule);
  virtual TOnDemandConverter* GetMapOnDemandConverter(const std::string* fieldName, Word dataType,
                                                      TCRMapRule*& mapRule, int dbScale,
                                                      int dbLength, Word dbType);
  virtual bool IsEncryptableDataType(Word dataType);
  virtual Word GetDecryptDataType(Word dataType) { return dataType; }

  bool Fetch(bool fetchBack) override;

  TCRCommand* GetCommand();
  TCRConnection* GetConnection();
  void SetComponent(TComponent* value) { GetCommand()->SetComponent(value); }
  TComponent* GetComponent() { return GetCommand()->Component(); }
  void ClearChangedIndicators(void* recBuf);
  // The command's cursor state; closes the command (csInactive, ctUnknown).
  void CloseCommand();

  // ---- Overridden storage slots ----
  void SetTrimFixedChar(bool value) override;
  void Prepare() override;
  void UnPrepare() override;
  // Smart fetch reopens through close and open (its statements are rebuilt).
  bool IsFullReopen() override { return FSmartFetchState != sfNone; }
  void Reopen() override;
  bool NeedConvertEOL() const override;
  const TFieldDesc::TMetaclassType& GetFieldDescType() const override {
    return TCRFieldDesc::StaticClass();
  }
  void ClearFields() override;
  void GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert) override;
  void GetMappedFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf, Word& dataType,
                         int& dataLen, bool& isBlank, bool& hasParent, bool& isFixed,
                         bool& nativeBuffer) override;
  void PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source, bool needConvert,
                    bool isDatabaseValue) override;
  bool GetNull(TFieldDesc* field, void* recBuf) override;
  void SetNull(TFieldDesc* field, void* recBuf, bool value) override;
  bool GetChanged(TFieldDesc* field, void* recBuf) override;
  void SetChanged(TFieldDesc* field, void* recBuf, bool value) override;
  void InitRecord(void* recBuf) override;
  // In smart fetch the record first learns its item (the current one).
  void PutRecord(void* recBuf) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  void DeleteRecord() override;
  void AddRef(void* recBuf) override;
  void ReleaseRef(void* recBuf, bool isResync, bool withBlob) override;
  void FilterUpdated() override;
  void SortItems() override;

  // ---- Value mapping (CRAccess_RecordSet_Mapping.cpp) ----
  TCRMapRule* GetMapRule(TCRFieldDesc* field);
  TCRMapRule* GetMapRule(const std::string* fieldName, Word dbType, int dbScale, int dbLength);
  TFetchConverter* GetMapFetchConverter(Word dbType, int dbLength, int dbScale);
  TFetchConverter* GetMapFetchConverter(const std::string* fieldName, Word dbType, int dbScale,
                                        int dbLength);
  TOnDemandConverter* GetMapOnDemandConverter(Word dataType, Word dbType, TCRMapRule*& mapRule,
                                              int dbScale, int dbLength);
  bool IsEqualDataTypes(TCRFieldDesc* field, TCRMapRule* mapRule);

  // ---- Field encryption (CRAccess_RecordSet_Encryption.cpp) ----
  bool GetEncrypted(TFieldDesc* field, void* recBuf);
  void SetEncrypted(TFieldDesc* field, void* recBuf, bool value);
  // Decrypts every encrypted field of one fetched record in place.
  void DecryptRecord(void* recBuf);

  // ---- Key fields, updating table, field origin (CRAccess_RecordSet_Keys.cpp) ----
  void InitUpdatingTableIdx();
  TCRTableInfo* GetUpdatingTableInfo();
  void InitExtFieldsInfo();
  void GetExtFieldsInfo(const TRequestFieldsInfoProc& requestFieldsInfo);
  void GetKeyFieldDescs(TFieldDescArray& list, bool forceUseAllKeyFields = false);
  void GetDataFieldDescs(TFieldDescArray& list, bool forceUseAllFields = false);
  void GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceUseAllFields = false);
  void SetIdentityField(TCRFieldDesc* value) { FIdentityField = value; }
  void ClearKeyGeneratorField() { FKeyGeneratorField = nullptr; }
  void SetFieldsReadOnly();
  void ClearCachedFieldDescs();

  // ---- State ----
  TCRTablesInfo& TablesInfo();
  TCRMapRules& DataTypeMap();
  int UpdatingTableInfoIdx() const { return FUpdatingTableInfoIdx; }
  bool UpdTableIsArtificial() const { return FUpdTableIsArtificial; }
  TCRFieldDesc* IdentityField() const { return FIdentityField; }
  TCRFieldDesc* KeyGeneratorField() const { return FKeyGeneratorField; }
  bool UniDirectional() const { return FUniDirectional; }
  int FetchRows() const { return FFetchRows; }
  bool FetchAllFlag() const { return FFetchAll; }
  bool NoCountData() const { return FNoCountData; }
  bool InFetching() const { return FInFetching; }
  int LastRowsObtained() const { return FLastRowsObtained; }
  // ---- Smart fetch (CRAccess_SmartFetch.cpp) ----
  // The user's SQL while smart fetch has replaced the command's, and the
  // owner's SQL generator.
  const std::string& OriginalSQL() const { return FOriginalSQL; }
  void SetOriginalSQL(const std::string& value) { FOriginalSQL = value; }
  TSQLGenerator* SQLGenerator() const { return FSQLGenerator; }
  void SetSQLGenerator(TSQLGenerator* value) { FSQLGenerator = value; }
  TSmartFetchState SmartFetchState() const { return FSmartFetchState; }
  // Set by the owner while the record set is closed.
  void SetSmartFetchState(TSmartFetchState value) { FSmartFetchState = value; }
  bool NotFetchPrefetchedFields() const { return FNotFetchPrefetchedFields; }
  void SetNotFetchPrefetchedFields(bool value) { FNotFetchPrefetchedFields = value; }
  // 0 keys only, 1 full data fetched (smart fetch only).
  uint8_t FetchState(const void* recBuf) const;
  // Before a field of a record is read: in the data-by-key state, reads the
  // full data of the record's window when the key-only result did not
  // deliver the field, and copies it into recBuf.
  void EnsureFieldFetched(void* recBuf, TFieldDesc* field);
  TRecordSetNotifyProc OnConnectRequest;
  TRecordSetNotifyProc OnDisconnectRequest;
  // The owner's key-only statement; empty: the generator writes it.
  std::function<std::string()> GetKeyValuesSQL;
  TCREncryptor* Encryptor() const { return FEncryptor; }
  void SetEncryptor(TCREncryptor* value) { FEncryptor = value; }
  int ChangedIndicatorOffset() const { return FChangedIndicatorOffset; }
  int EncryptStateOffset() const { return FEncryptStateOffset; }
  void* FetchBuffer() const { return FFetchBuffer; }

  TAfterExecFetchProc AfterExecFetch;
  TBeforeFetchProc OnBeforeFetch;
  TAfterFetchProc OnAfterFetch;
  TRecordSetNotifyProc OnDataChanged;
  TRecordSetNotifyProc OnReopen;
  // Once per result, when a fetch reaches its end (the command's cursor
  // state becomes csFetched).
  TRecordSetNotifyProc AfterFetchAll;
  TGetDBKeyListProc GetDBKeyList;
  TFillExtFieldsInfoProc FillExtFieldsInfo;

  // The record of item `index` of a block.
  void* RecordOfBlock(PBlockHeader block, int index) const;
  PItemHeader ItemOfBlock(PBlockHeader block, int index) const;

 protected:
  void InternalPrepare() override;
  void InternalUnPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;
  void InitDataSize() override;
  void InternalInitFieldDescs() override;
  // The sort type of a new index column is the connection's default.
  void InitSortColumn(TSortColumn& sortColumn) override;
  // Forward-only and block-reusing record sets hold a window of the rows.
  bool HoldsEveryRecord() override { return !FUniDirectional && !ReuseFetchBlock(); }

  // ---- Smart fetch (CRAccess_SmartFetch.cpp) ----
  void InitItem(PItemHeader item) override;
  void RemoveItem(PItemHeader item) override;
  // The three-step open and the restoring close.
  void SmartFetchOpen();
  void SmartFetchClose();
  // Puts the statement of the current state into the command.
  void BuildSmartFetchSQL(PItemHeader firstItem, int rowCount);
  void RemoveKeyParams();
  void RestoreUserSQL();
  // Describes the command's current result into FTmpFields and checks it
  // against the fields (SyncKeyFields or SyncDataFields).
  void CheckSmartFetchFields(bool keys);
  virtual void SyncKeyFields(TFieldDescs& received, TFieldDescs& fields);
  virtual void SyncDataFields(TFieldDescs& received, TFieldDescs& fields);
  // Reads the full rows of the window around item and merges them in;
  // records whose rows are gone leave the list (item then moves to its
  // neighbour). True when records changed.
  bool FetchWindow(PItemHeader& item);
  PItemHeader RecordItem(const void* recBuf) const;
  void SetRecordItem(void* recBuf, PItemHeader item) const;
  void SetFetchState(void* recBuf, uint8_t value) const;

  // A field of this record set's class.
  static TCRFieldDesc* CR(TFieldDesc* field) { return static_cast<TCRFieldDesc*>(field); }
  // Field setup (InternalInitFieldDescs): each field's map rule and
  // converter, then the encrypted fields with their encrypt-state bits.
  void InitFieldMapping();
  void InitFieldEncryption();
  // Raises "Data type cannot be encrypted: %s" for the field's database type.
  [[noreturn]] void RaiseNotEncryptable(TCRFieldDesc* field);
  void LinkFetchedRows(PBlockHeader block, int rows, bool fetchBack, bool reused,
                       int savedFirstOrder, int savedLastOrder);
  // A record leaving the list with the window of a forward-only fetch.
  void ReleaseWindowItem(PItemHeader item);
  // The mapped-value converters: run the pair's Get or Put converter between
  // the stored form and the caller's.
  void ConvertMappedValue(TCRFieldDesc* field, void* fieldBuf, void* value, bool reading);
  // The names of a ";" / "," list, normalised without quotes.
  std::vector<std::string> SplitFieldNames(const std::string& names);

  std::unique_ptr<TCRCommand> FCommand;
  TFieldDescs FTmpFields;
  bool FUniDirectional = false;
  int32_t FFetchRows = 25;
  bool FFetchAll = false;
  bool FLockFetchAll = false;
  bool FNoCountData = false;
  bool FLongStrings = true;
  bool FFlatBuffers = true;
  bool FExtendedFieldsInfo = false;
  bool FDefaultValues = false;
  bool FFieldsOrigin = false;
  bool FReadOnly = false;
  bool FFullRefresh = false;
  bool FSetFieldsReadOnly = false;
  std::string FKeyFields;
  std::string FUpdatingTable;
  void* FFetchBuffer = nullptr;  // malloc'ed by providers
  int32_t FFetchBufferSize = 0;
  bool FWaitForFetchBreak = false;
  int32_t FLastRowsObtained = 0;
  bool FInsertAllSetFields = false;
  bool FForceInitFieldsOnFetch = false;
  int32_t FChangedIndicatorOffset = 0;
  bool FInFetching = false;
  int32_t FEncryptStateOffset = 0;
  int32_t FEncryptedFieldCount = 0;
  TConvertInfo FConvertInfo;
  std::unique_ptr<TCRMapRules> FDataTypeMap;
  TCREncryptor* FEncryptor = nullptr;
  std::string FEncryptedFields;
  std::string FPrefetchedFields;
  std::string FOriginalSQL;
  TSQLGenerator* FSQLGenerator = nullptr;  // the owner's
  TSmartFetchState FSmartFetchState = sfNone;
  bool FNotFetchPrefetchedFields = false;
  bool FDataFieldsWasSynchronized = false;
  bool FIsFetchingDataByKey = false;
  std::unique_ptr<TSmartFetchInfo> FSmartFetchInfo;
  PItemHeader FFirstFetchedItem = nullptr;
  int32_t FFetchStateOffset = 0;
  int32_t FItemPtrOffset = 0;
  bool FLiveBlockOnSmartFetch = true;
  std::unique_ptr<TCRTablesInfo> FTablesInfo;
  bool FUpdTableIsArtificial = false;
  int32_t FUpdatingTableInfoIdx = -1;
  TCRFieldDesc* FIdentityField = nullptr;
  TCRFieldDesc* FKeyGeneratorField = nullptr;
  bool FExtFieldsInfoInited = false;
  TFieldDescArray FCachedKeyFieldDescs[2];
  bool FKeyFieldDescsIsCached[2] = {false, false};
  TFieldDescArray FCachedDataFieldDescs[2];
  bool FDataFieldDescsIsCached[2] = {false, false};
};

}  // namespace vex
