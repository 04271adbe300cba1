// DASQLGenerator: the statements with which a dataset's changes go back to
// the server (INSERT, UPDATE, DELETE, record refresh, quick refresh, deleted
// record check, lock), the record-count and table statements, and the three
// statements of smart fetch.
//
// TDASQLGenerator works on one provider record set: its updating table, key
// and data fields, record buffers and identifier rules. It names a parameter
// for every value it needs and records where each marker stands
// (TDAParamInfo, 1-based positions within one of its builders); it writes
// "?" markers instead of named ones while SubstituteParamName is on (the
// default). Whatever it needs of the dataset (old and new record buffers,
// base and final SQL, parameter existence) it asks of its service object,
// which the dataset layer derives from TSQLGeneratorService.
//
// A statement is built in six parts, joined in this order:
//   Header + Fld + Middle + FldParam + Cond + Footer
// GetParamOffset gives a builder's 0-based offset in the joined text.
//
// Owns its service. Not thread-safe; one statement at a time.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "CRAccess.h"
#include "CRAccess_RecordSet.h"
#include "CRAccess_SmartFetch.h"

namespace vex {

enum _TStatementType : uint8_t {
  _stQuery = 0,
  _stInsert = 1,
  _stUpdate = 2,
  _stDelete = 3,
  _stLock = 4,
  _stRefresh = 5,
  _stCustom = 6,
  _stRefreshQuick = 7,
  _stRefreshCheckDeleted = 8,
  _stBatchUpdate = 9,
  _stRecCount = 10
};

inline constexpr const char* STableInfoNameMissing = "TableInfo name must be provided";
inline constexpr const char* SBadStatementType = "Bad statement type";
inline constexpr const char* SNoSQLStatement = "No SQL statement provided";

// What the generator asks of the dataset. The dataset layer derives it.
class TSQLGeneratorService : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TSQLGeneratorService>;
  VEX_CLASS(TSQLGeneratorService, TObject)

 public:
  TSQLGeneratorService() = default;
  TSQLGeneratorService(const TSQLGeneratorService&) = delete;
  TSQLGeneratorService& operator=(const TSQLGeneratorService&) = delete;

  // Raises Exception with the message.
  [[noreturn]] virtual void RaiseError(const std::string& message);
  // The record being written, as it was and as it is now.
  virtual void* GetOldRecBuf() = 0;
  virtual void* GetNewRecBuf() = 0;
  virtual bool BlobFieldModified(TCRFieldDesc* fieldDesc) {
    (void)fieldDesc;
    return false;
  }
  virtual TObject* GetFieldObject(TCRFieldDesc* fieldDesc) {
    (void)fieldDesc;
    return nullptr;
  }
  virtual TCRCommand* GetUpdateCommand() { return nullptr; }
  virtual std::string GetDBKeyList(const std::string& tableName, const std::string& indexName) {
    (void)tableName, (void)indexName;
    return std::string();
  }
  // Whether the dataset already has a parameter of that name.
  virtual bool ParamExists(const std::string& paramName) {
    (void)paramName;
    return false;
  }
  // The dataset's SQL as written, as finally executed, and its filter.
  virtual std::string BaseSQL() = 0;
  virtual std::string FinalSQL() = 0;
  virtual std::string FilterSQL() = 0;
};

using TSQLGeneratorServiceClass = const TMetaclassOf<TSQLGeneratorService>*;

class TDASQLGenerator : public TSQLGenerator {
  VEX_CLASS(TDASQLGenerator, TSQLGenerator)

 public:
  // The service is made from its class and owned.
  explicit TDASQLGenerator(TSQLGeneratorServiceClass serviceClass);
  ~TDASQLGenerator() override;

  // ---- Table, count and smart-fetch statements ----
  std::string GenerateTableSQL(const std::string& tableName,
                               const std::string& orderFields) override;
  std::string GenerateRecCountSQL(bool useBaseSQL) override;
  std::string GenerateSelectValues(const std::string& valuesList) override;
  std::string GenerateEmptyTableSQL(const std::string& tableName) override;
  std::string GenerateSmartFetchMetaInfoSQL() override;
  std::string GenerateSmartFetchKeyOnlySQL(const TFieldDescArray& prefetchedFields) override;
  std::string GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& smartFetchInfo,
                                             TDAParamsInfo& paramsInfo, PItemHeader firstItem,
                                             int rowCount) override;
  void PrepareSmartFetchDataByKeySQL(const std::string& sql,
                                     TSmartFetchInfo& smartFetchInfo) override;

  // ---- Update statements ----
  // The statement of one kind for the updating table; empty when the record
  // set has no updating table. Index >= 0 names the parameters "P_<Index>_...".
  virtual std::string GenerateSQL(TDAParamsInfo& paramsInfo, _TStatementType statementType,
                                  bool modifiedFieldsOnly, int index = -1);
  // "_" + text, and back: the integer after a leading "_", else -1.
  virtual std::string EncodeFieldIndex(const std::string& indexText) { return "_" + indexText; }
  virtual int DecodeFieldIndex(const std::string& fieldName);

  // ---- Small answers ----
  virtual int MaxParamNameLength() { return INT32_MAX; }
  virtual std::string ParamMarker() { return ":"; }
  virtual bool GetSubstituteParamName() { return FSubstituteParamName; }
  virtual std::string SubstitutedParamText(TDAParamsInfo& paramsInfo) {
    (void)paramsInfo;
    return "?";
  }
  virtual std::string GetFieldTableName(TCRFieldDesc* fieldDesc);
  static std::string IndexedPrefix() { return "P_"; }
  // The 0-based offset of the item's builder in the joined statement.
  int GetParamOffset(const TDAParamInfo& paramInfo) const;

  // ---- Value tests on the service's buffers ----
  virtual bool FieldIsNull(TCRFieldDesc* fieldDesc, bool old, void* newRecBuf, void* oldRecBuf,
                           TData* data);
  virtual bool FieldIsNull(TCRFieldDesc* fieldDesc, bool old);
  virtual bool FieldModified(TCRFieldDesc* fieldDesc, TData* data, void* recBuf1, void* recBuf2);
  virtual bool FieldModified(TCRFieldDesc* fieldDesc);

  // ---- Properties ----
  void SetIRecordSet(TCRRecordSet* value);
  TCRRecordSet* IRecordSet() const { return FIRecordSet; }
  bool DesignMode() const { return FDesignMode; }
  void SetDesignMode(bool value) { FDesignMode = value; }
  bool DMLRefresh() const { return FDMLRefresh; }
  void SetDMLRefresh(bool value) { FDMLRefresh = value; }
  void SetSubstituteParamName(bool value) { FSubstituteParamName = value; }
  const std::string& KeySequence() const { return FKeySequence; }
  void SetKeySequence(const std::string& value) { FKeySequence = value; }
  bool IsUsedIndexNameForFields() const { return FIsUsedIndexNameForFields; }
  const std::string& RefreshSQLFields() const { return FRefreshSQLFields; }
  TSQLGeneratorService* Service() const { return FService.get(); }

 protected:
  virtual void Clear();
  virtual void AddParam(TDAParamsInfo& paramsInfo, std::string& sb, TCRFieldDesc* fieldDesc,
                        _TStatementType statementType, TParamDirection paramType, int index,
                        bool old, bool alwaysAdd);
  virtual void AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* fieldDesc, int index);
  virtual void AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* fieldDesc, int index);
  virtual void AddFieldToRefreshSQL(TCRFieldDesc* fieldDesc);
  virtual void AddFieldToCondition(TDAParamsInfo& paramsInfo, std::string& sb,
                                   TCRFieldDesc* fieldDesc, int index,
                                   _TStatementType statementType);
  virtual void GenerateInsertSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                 int index, bool modifiedFieldsOnly);
  virtual void GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                 int index, bool modifiedFieldsOnly);
  virtual void GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                 int index);
  // Empty here; providers write their own.
  virtual void GenerateLockSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                               int index) {
    (void)paramsInfo, (void)fields, (void)index;
  }
  virtual void GenerateRefreshSQLSelectPart(const TKeyAndDataFields& fields);
  virtual void GenerateRefreshSQLFromPart();
  virtual void GenerateRefreshSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateRefreshQuickSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields);
  virtual void GenerateRefreshCheckDeletedSQL(const TFieldDescArray& keyFieldDescs);
  virtual void GenerateConditions(TDAParamsInfo& paramsInfo, std::string& sb,
                                  const TKeyAndDataFields& fields, int index,
                                  _TStatementType statementType);

  std::string GenerateSQLforUpdTable(TDAParamsInfo& paramsInfo, TCRTableInfo* updatingTableInfo,
                                     const TKeyAndDataFields& fields, _TStatementType statementType,
                                     bool modifiedFieldsOnly, int index);

  // Helpers over the record set's command.
  TSQLInfo& SQLInfo();
  TSQLParserClass ParserClass();
  bool QuoteNames();
  bool FullRefreshOrReadOnly();
  // The actual name, quoted when QuoteNames is set or the rules require it;
  // qualified with the table's alias (or name) when asked for and the record
  // set reads more than one table.
  std::string FieldName(TCRFieldDesc* fieldDesc, bool qualified = false);
  std::string TableName();
  void* OldRecBuf();
  void* NewRecBuf();
  // Whether a statement's conditions take the record's old values: a
  // refresh finds the record by the values it holds now (its old ones under
  // cached updates outside their applying), the others by the values it had
  // on the server.
  bool ConditionsTakeOldValues(_TStatementType statementType);
  // Raises when the current record changed a data field: an update that
  // writes nothing must not report a change as made.
  void CheckNothingChanged();
  // Splits sql around the place where a WHERE condition joins it: before
  // (with the existing condition opened by "(") and after, with the
  // joining texts that go on either side of the condition. False when sql
  // is not a SELECT.
  bool SplitAtWhere(const std::string& sql, std::string& before, std::string& after);
  // The joined text of the six builders.
  std::string JoinedText() const;

  std::unique_ptr<TSQLGeneratorService> FService;
  TCRRecordSet* FIRecordSet = nullptr;
  TCRCommand* FICommand = nullptr;
  TCRTableInfo* FTableInfo = nullptr;
  std::string FKeySequence;
  std::string FHeaderSB, FFldSB, FMiddleSB, FFldParamSB, FCondSB, FFooterSB;
  void* FOldRecBuf = nullptr;
  void* FNewRecBuf = nullptr;
  bool FDesignMode = false;
  bool FDMLRefresh = false;
  bool FSubstituteParamName = true;
  std::string FRefreshSQLFields;
  bool FIsUsedIndexNameForFields = false;
};

class TCustomDADataSet;

// The generator's window on a dataset of the component layer
// (DBAccess_DataSetService.cpp): the record buffers being written, the
// dataset's SQL texts and parameters.
class TDASQLGeneratorService : public TSQLGeneratorService {
  VEX_CLASS(TDASQLGeneratorService, TSQLGeneratorService)

 public:
  TDASQLGeneratorService() = default;
  void SetDataSet(TCustomDADataSet* Value) { FDataSet = Value; }
  TCustomDADataSet* DataSet() const { return FDataSet; }

  [[noreturn]] void RaiseError(const std::string& message) override;
  void* GetOldRecBuf() override;
  void* GetNewRecBuf() override;
  // The dataset field is a blob field and Modified.
  bool BlobFieldModified(TCRFieldDesc* fieldDesc) override;
  TObject* GetFieldObject(TCRFieldDesc* fieldDesc) override;
  // The provider command of the updater's current update query.
  TCRCommand* GetUpdateCommand() override;
  std::string GetDBKeyList(const std::string& tableName, const std::string& indexName) override;
  bool ParamExists(const std::string& paramName) override;
  std::string BaseSQL() override;
  std::string FinalSQL() override;
  std::string FilterSQL() override;

 private:
  TCustomDADataSet* FDataSet = nullptr;
};

}  // namespace vex
