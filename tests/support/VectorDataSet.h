// TVectorDataSet: a dataset over rows held in memory, for tests of the
// dataset machinery, the fields and the field classes built on them. The
// columns are its field definitions (AddColumn); the rows are given as
// variants (SetRows, before or while open) and kept in native form, one
// byte record per row:
//
//   per column, in definition order: 1 null byte (1 = has a value), then the
//   native value (Fields.h); blob columns hold a 32-bit index into the
//   dataset's blob table (-1: none)
//
// A record buffer is that record, then the calculated-field area, then the
// record information: the row's id (32-bit; the bookmark) and the bookmark
// flag. Ids stay with their row; positions move as rows come and go.
// Filtered with OnFilterRecord hides the rows the event refuses; FindNext
// and friends use the event without filtering. Locate and Lookup compare
// the key fields' values with VarSameValue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DataSet.h"

namespace vex {

class TVectorDataSet : public TDataSet {
 public:
  explicit TVectorDataSet(TComponent* AOwner = nullptr);
  ~TVectorDataSet() override;

  void AddColumn(const std::string& Name, TFieldType DataType, int Size = 0);
  // Replaces the rows (one variant per column; Null or Empty: null).
  void SetRows(const std::vector<std::vector<Variant>>& Rows);
  // The stored rows back as variants (null columns as Null).
  std::vector<std::vector<Variant>> Rows() const;
  int RowCount() const { return static_cast<int>(FRows.size()); }
  // Rows the storage has been asked to fetch (any mode), for tests that
  // count the work done.
  int FetchCount() const { return FFetchCount; }
  void SetReadOnly(bool Value) { SetReadOnlyDataSet(Value); }

  bool GetFieldData(TField* Field, void* Buffer) override;
  using TDataSet::GetFieldData;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  bool Locate(const std::string& KeyFields, const Variant& KeyValues, unsigned Options) override;
  Variant Lookup(const std::string& KeyFields, const Variant& KeyValues,
                 const std::string& ResultFields) override;
  bool BookmarkValid(const TBookmark& Value) override;
  TUpdateStatus UpdateStatus() const override;

  // The buffer the current state reads field values from (nullptr: none).
  TRecordBuffer StateBuffer() const;
  using TDataSet::ActiveBuffer;
  using TDataSet::Buffers;
  using TDataSet::TempBuffer;

 protected:
  TGetResult FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int RecordAreaSize() override { return FRecordSize; }
  TRecordBuffer NewRecordBuffer() override;
  void ReadBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override;
  void WriteBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override;
  TBookmarkFlag ReadBookmarkFlag(TRecordBuffer Buffer) override;
  void WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void MoveToBegin() override { FCursor = -1; }
  void MoveToEnd() override { FCursor = RowCount(); }
  void MoveToBookmark(const uint8_t* Bookmark) override;
  void MoveToBufferRecord(TRecordBuffer Buffer) override;
  void ClearRecordBuffer(TRecordBuffer Buffer) override;
  void AddStorageRecord(TRecordBuffer Buffer, bool Append) override;
  void DeleteCurrentRecord() override;
  void PostCurrentRecord() override;
  void OpenData() override;
  void CloseData() override;
  bool StorageActive() override { return FOpen; }
  void RefreshFieldDefs() override {}
  int ReadRecNo() const override;
  void MoveToRecNo(int Value) override;
  int GetRecordCount() const override;
  void WriteFieldValue(TField* Field, const void* Buffer) override;
  bool SearchRecord(bool Restart, bool GoForward) override;
  void SetFiltered(bool Value) override;

 private:
  struct TRow {
    int32_t Id;
    std::vector<uint8_t> Data;
    TUpdateStatus Status = usUnmodified;
  };
  struct TColumn {
    int Offset;  // of the null byte
    int Size;    // of the value
  };
  class TBlobStream;

  void Layout();
  int RowIndexOf(int32_t Id) const;
  int32_t BufferId(TRecordBuffer Buffer) const;
  bool AcceptRecord(TRecordBuffer Buffer);
  void StoreVariant(std::vector<uint8_t>& Record, int Column, const Variant& Value);
  Variant LoadVariant(const uint8_t* Record, int Column) const;
  // Reads the field values of the row at Index through the calculation
  // buffer (dsCalcFields) and runs Visit there.
  template <class TVisit>
  void VisitRow(int Index, TVisit Visit);
  int FindRow(const std::string& KeyFields, const Variant& KeyValues, unsigned Options, int From);

  std::vector<TRow> FRows;
  std::vector<std::vector<Variant>> FPendingRows;
  std::vector<TBytes> FBlobs;
  std::vector<TColumn> FColumns;
  int FRecordSize = 0;
  int FInfoOffset = 0;
  int FCursor = -1;
  int32_t FNextId = 1;
  bool FOpen = false;
  bool FFilterNow = false;
  int FFetchCount = 0;
  TRecordBuffer FFilterBuffer = nullptr;
};

}  // namespace vex
