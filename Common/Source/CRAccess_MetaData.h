// Metadata and record building of the provider contract.
//
// TCRMetaData answers catalogue questions (tables, columns, procedures,
// indexes, constraints and more) as rows of an in-memory record storage: the
// caller names a metadata kind and passes restrictions as name=value lines,
// and receives the storage positioned before its first row. The base
// dispatches the kind, lists the kinds and their restriction names, fixes
// the result columns of each kind and offers the helpers a provider builds
// its catalogue queries and copies rows with; each provider answers the
// kinds it supports by running its own queries through its record set.
// One object serves many requests: each request redefines the result's
// columns, so a result is valid until the next request on the same object.
// Owns its result storage, its record set and their helpers.
//
// TDataHelper holds one record buffer of a record storage (not owned) and
// reads and writes its fields by 1-based number.
//
// Neither is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_RecordSet.h"
#include "MemData.h"
#include "Variants.h"

namespace vex {

class TStrings;
class TStringList;

inline constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";

class TDataHelper : public TObject {
  VEX_CLASS(TDataHelper, TObject)

 public:
  explicit TDataHelper(TData* data) : FData(data) {}
  ~TDataHelper() override;
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  // A buffer of the data's record size (a previous one is freed).
  void AllocBuffer();
  // A new record: every field null, complex values created.
  void InitRecord();
  // Appends the buffer as a new record of the data.
  void AppendRecord();
  // The data's next record into the buffer; false at the end.
  bool NextRecord();
  Variant GetFieldValue(int index);
  void SetFieldValue(int index, const Variant& value);

  void* RecBuf() const { return FRecBuf; }

 private:
  TData* FData;
  void* FRecBuf = nullptr;
};

class TCRMetaData : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TCRMetaData>;
  VEX_CLASS(TCRMetaData, TObject)

 public:
  TCRMetaData();
  ~TCRMetaData() override;
  TCRMetaData(const TCRMetaData&) = delete;
  TCRMetaData& operator=(const TCRMetaData&) = delete;

  // Entry point: the record set works with the connection and transaction;
  // the kind is trimmed and lower-cased. Raises "Unsupported metadata kind".
  virtual TData* GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                             const std::string& metaDataKind, TStrings* restrictions);

  // The kind names, and the restriction names of a kind.
  void GetMetaDataKindsList(TStringList& list);
  void GetRestrictionsList(TStringList& list, const std::string& metaDataKind);

 protected:
  // The provider's record set (made by GetRecordSet on first use).
  virtual std::unique_ptr<TCRRecordSet> CreateRecordSet() = 0;
  virtual TData* InternalGetMetaData(const std::string& metaDataKind, TStrings* restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void InternalGetMetaDataKindsList(TStringList& list);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void InternalGetRestrictionsList(TStringList& list, const std::string& metaDataKind);
  virtual TData* GetRestrictions(TStrings* restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(TStrings* restrictions) = 0;
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(TStrings* restrictions) = 0;
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(TStrings* restrictions) = 0;
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(TStrings* restrictions) = 0;
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(TStrings* restrictions) = 0;
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(TStrings* restrictions) = 0;
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(TStrings* restrictions) = 0;
  virtual void CreateConstraintColumnsFields();
  // The kinds below raise "Unsupported metadata kind" unless a provider answers them.
  virtual TData* GetConstraintColumns(TStrings* restrictions);
  virtual TData* GetDatabases(TStrings* restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(TStrings* restrictions);
  virtual TData* GetUsers(TStrings* restrictions);
  virtual TData* GetRoles(TStrings* restrictions);
  virtual TData* GetUserDefinedTypes(TStrings* restrictions);
  virtual TData* GetPackages(TStrings* restrictions);

  // ---- Helpers for providers ----
  // Appends a column to the result (see the unit for the value sizes).
  void AddField(const std::string& name, Word dataType, int length = 0);
  // Copies fields (1-based numbers) of the record set's current buffer into
  // the result's buffer, position by position.
  void CopyRecord(const std::vector<int>& sourceFields, const std::vector<int>& destFields);
  // One flag per entry of allTypes: set for the entries named in the
  // comma-separated types (all when types is empty).
  static void ParseTypes(const std::string& types, const std::vector<std::string>& allTypes,
                         std::vector<bool>& flags);
  // Adds "name <op> 'value'" (or "name IS NULL") to a WHERE clause.
  void AddWhere(std::string& whereClause, const std::string& name, bool addEmpty,
                const std::string& value);
  // Clears the result's columns (closing it) before a kind defines its own.
  void ClearResultFields();
  // Lays out the result's columns, opens it and readies its helper's buffer.
  void OpenResult();

  TCRRecordSet& RecordSet();
  TMemData& MemData() { return *FMemData; }
  TDataHelper& MemDataHelper() { return *FMemDataHelper; }
  TDataHelper& RecordSetHelper();
  const std::string& Operator() const { return FOperator; }
  void SetOperator(const std::string& value) { FOperator = value; }

 private:
  std::unique_ptr<TMemData> FMemData;
  std::unique_ptr<TDataHelper> FMemDataHelper;
  std::unique_ptr<TCRRecordSet> FRecordSet;
  std::unique_ptr<TDataHelper> FRecordSetHelper;
  std::string FOperator = "=";
};

}  // namespace vex
