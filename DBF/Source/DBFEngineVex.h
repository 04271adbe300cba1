// DBFEngineVex: one table file served to the virtual-table module as a data
// source. TDBFData owns the table file object of the file's format, describes
// its fields as virtual columns, walks its live records for the engine
// (sequentially or through an in-memory local index) and hands inserted,
// updated and deleted rows to the table file. Owned by its virtual table; not
// thread-safe. Bookmarks are record numbers counted from 1 (0: before the first).
#pragma once

#include <memory>
#include <string>

#include "CRVirtualData.h"
#include "DBFDBase.h"

namespace vex {

// A table file object of the format's class (not opened): dBase IV and V
// tables are TDBFDBaseV objects of format dfdBaseV.
std::unique_ptr<TDBFDBase> CreateDBFTableObject(TDBFFormat format, const std::string& database,
                                                const std::string& tableName, TDBFCodePage codePage,
                                                TDBFConnectMode connectMode,
                                                TDBFIndexKind indexOnReading);

// A local index entry: a record's bookmark and its key, loaded on first use.
class TVirtualDBFIndexItem : public TObject {
  VEX_CLASS(TVirtualDBFIndexItem, TObject)

 public:
  explicit TVirtualDBFIndexItem(int32_t recNo) : FRecNo(recNo) {}
  int32_t FRecNo;
  bool FEmpty = true;
  bool FNull = false;
  int64_t FIntValue = 0;
  double FFloatValue = 0;
  std::u16string FStringValue;
};

class TDBFData;

// An in-memory index of one field over every record of the table.
class TVirtualDBFIndex : public TVirtualLocalIndex {
  VEX_CLASS(TVirtualDBFIndex, TVirtualLocalIndex)

 public:
  TVirtualDBFIndex(TDBFData* data, int capacity);
  ~TVirtualDBFIndex() override;
  void* GetFieldHandle(int fieldIndex) override;
  void* GetItemBuffer(void* item) override { return item; }
  int CompareItems(void* item1, void* item2) override;
  bool IsIntegerKey() override { return FFieldType == 2509; }
  bool IsDateTimeKey() override { return FFieldType >= 2517 && FFieldType <= 2519; }
  bool IsFloatKey() override {
    return FFieldType == 2512 || FFieldType == 2513 || FFieldType == 2515;
  }
  bool IsAnsiStringKey() override { return false; }
  bool IsWideStringKey() override { return FFieldType == 2501 || FFieldType == 2503; }
  void Sort(int fieldIndex) override;

 private:
  void LoadKey(TVirtualDBFIndexItem& item);
  TDBFData* FDBFData;
  int FFieldNo = 0;
  int FFieldType = 0;
};

class TDBFFieldAccessor : public TFieldAccessor {
 public:
  int64_t AsInteger(void* field, void* buffer) const override;
  double AsFloat(void* field, void* buffer) const override;
  AnsiString AsAnsiString(void* field, void* buffer) const override;
  std::u16string AsWideString(void* field, void* buffer) const override;
};

class TDBFData : public TVirtualData {
  VEX_CLASS(TDBFData, TVirtualData)

 public:
  TDBFData(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
           TDBFFormat dbfFormat, TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);
  ~TDBFData() override;

  // The format of the table file: the object's, else the file's, else the requested one.
  TDBFFormat GetDBFFormat(TDBFFormat dbfFormat) const;
  TDBFDBase* File() const { return FFile.get(); }

  const TFieldAccessor& GetFieldAccessorClass() override;
  bool MoveToNextMatch(PVirtualConstraint constraint) override;
  void AfterMove() override;
  void MoveNext() override {}
  bool IsEof(PVirtualConstraint) override { return true; }
  bool MatchFieldValue(int fieldIndex, TExpressionType operation, const Variant& value) override;
  bool MatchFieldValueInt64(int fieldIndex, TExpressionType operation, int64_t value) override;
  bool MatchFieldValueFloat(int fieldIndex, TExpressionType operation, double value) override;
  bool Active() override { return FFile->Active(); }
  void DescribeFields(TStringList* specificTypes) override;
  int64_t Open(PVirtualConstraint filter) override;
  void Close() override;
  int64_t GetBookmark() override { return int64_t(FFile->RecNo()) + 1; }
  void GotoBookmark(int64_t bookmark) override;
  int GetRecordCount() override { return FFile->GetRecordCount(); }
  bool GetFieldNull(int fieldIndex) override;
  Variant GetFieldValue(int fieldIndex) override;
  void EditRecord(TVirtualValues& values) override;
  void InsertRecord(TVirtualValues& values) override;
  void DeleteRecord() override;
  bool InTransaction() override { return FFile->InTransaction(); }
  // The engine's transactions make nothing undoable: only the Direct
  // transaction (the NoSQLite calls) logs changes.
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  bool IsSimpleFieldType(int) override { return true; }
  int GetLocalIndex(PVirtualConstraint constraint) override;

  void StartTransactionNoSQLite();
  void CommitNoSQLite();
  void RollbackNoSQLite();

  // Makes a record current and reads it (bookmark counted from 1).
  void ReadAt(int64_t bookmark);
  // The table field of a virtual column.
  int FieldNo(int fieldIndex) const;

 private:
  bool LocalIndexStep(PVirtualConstraint constraint, int from);

  std::string FDatabase;
  std::string FTableName;
  std::unique_ptr<TDBFDBase> FFile;
  TDBFConnectMode FConnectMode;
  TDBFIndexKind FIndexOnReading;
  int32_t FLoadedRecNo = -1;  // the record the file's buffer holds
};

}  // namespace vex
