// TVectorVirtualData: a test data source that serves rows held in a vector.
// Bookmarks are 1 to the row count; a deleted row keeps its bookmark and is
// skipped. Transactions snapshot the rows. A local index (when
// CanUseLocalIndex) sorts pointers to the rows by one field. A switch makes a
// chosen operation raise a framework error or a non-framework exception.
// Owned by the virtual table it is registered with; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CRVirtualData.h"

namespace vex::test {

struct TVectorColumn {
  std::string Name;
  Word DataType = dtInt32;
  Word Length = 0;
  Word Scale = 0;
  bool IsKey = false;
  bool NotNull = false;
};

struct TVectorRow {
  int64_t Bookmark = 0;
  bool Deleted = false;
  std::vector<Variant> Values;
};

// Operations the fault switch can fail.
enum class TVectorFault { None, Open, Next, Column, Update, Begin, Commit, Rollback };
// How it fails: EVirtualQueryError, a std::runtime_error, or a thrown int.
enum class TVectorFaultKind { Framework, Standard, Foreign };

// The values a data source received through InsertRecord / EditRecord.
struct TVectorChange {
  char Kind = 'I';  // I insert, E edit, D delete
  int64_t Bookmark = 0;
  TVirtualValues Values;
};

class TVectorVirtualData : public TVirtualData {
 public:
  explicit TVectorVirtualData(std::vector<TVectorColumn> columns);

  // Appends a row of values in column order (Null for NULL).
  void AddRow(std::vector<Variant> values);
  std::vector<TVectorRow>& Rows() { return FRows; }
  const std::vector<TVectorChange>& Changes() const { return FChanges; }
  // Raise at the given operation after `after` successful calls of it.
  void SetFault(TVectorFault fault, TVectorFaultKind kind, int after = 0);
  void SetActive(bool value) { FActive = value; }
  // Off: changes are applied but not logged (for timing).
  void SetLogChanges(bool value) { FLogChanges = value; }
  int StartCount() const { return FStartCount; }
  int CommitCount() const { return FCommitCount; }
  int RollbackCount() const { return FRollbackCount; }
  int LocalIndexBuilds() const { return FLocalIndexBuilds; }
  // On: every plan with an equality claims one row, until a claim fails
  // (which turns it off and is counted).
  void SetClaimsOneRow(bool value) { FClaimsOneRow = value; }
  int OneRowRefusals() const { return FOneRowRefusals; }
  // Calls of DisableControls(false), DisableControls(true), EnableControls.
  int DisableCount(bool saveRecNo) const { return FDisableCount[saveRecNo ? 1 : 0]; }
  int EnableCount() const { return FEnableCount; }
  // Live rows.
  int LiveCount() const;

  const TFieldAccessor& GetFieldAccessorClass() override;
  void MoveNext() override;
  bool IsEof(PVirtualConstraint constraint) override;
  bool MatchFieldValue(int fieldIndex, TExpressionType operation, const Variant& value) override;
  bool MatchFieldValueInt64(int fieldIndex, TExpressionType operation, int64_t value) override;
  bool MatchFieldValueFloat(int fieldIndex, TExpressionType operation, double value) override;
  bool Active() override { return FActive; }
  void DescribeFields(TStringList* specificTypes) override;
  int64_t Open(PVirtualConstraint filter) override;
  int64_t Next(int64_t bookmark, PVirtualConstraint filter) override;
  int64_t GetBookmark() override { return FCurrent; }
  void GotoBookmark(int64_t bookmark) override { FCurrent = bookmark; }
  int GetRecordCount() override { return static_cast<int>(FRows.size()); }
  bool GetFieldNull(int fieldIndex) override;
  Variant GetFieldValue(int fieldIndex) override;
  void DisableControls(bool saveRecNo) override { ++FDisableCount[saveRecNo ? 1 : 0]; }
  void EnableControls() override { ++FEnableCount; }
  void EditRecord(TVirtualValues& values) override;
  void InsertRecord(TVirtualValues& values) override;
  void DeleteRecord() override;
  bool InTransaction() override { return FInTransaction; }
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  bool IsSimpleFieldType(int fieldIndex) override;
  int GetLocalIndex(PVirtualConstraint constraint) override;
  bool ClaimsOneRow(const TVirtualConstraint& plan) override;
  void OneRowRefused(const TVirtualConstraint& plan) override;
  bool BookmarkExists(int64_t bookmark) override;

 private:
  void MaybeFail(TVectorFault fault);
  TVectorRow& Current();
  // The scan of a plan with a live local index, from entry position p.
  int64_t ScanIndexFrom(int position, PVirtualConstraint filter);
  std::vector<Variant> ToStored(TVirtualValues& values);

  std::vector<TVectorColumn> FColumns;
  std::vector<TVectorRow> FRows;
  std::vector<TVectorRow> FSnapshot;
  std::vector<TVectorChange> FChanges;
  int64_t FCurrent = 0;  // 0 before the first row
  bool FActive = true;
  bool FLogChanges = true;
  bool FInTransaction = false;
  int FStartCount = 0;
  int FCommitCount = 0;
  int FRollbackCount = 0;
  int FLocalIndexBuilds = 0;
  bool FClaimsOneRow = false;
  int FOneRowRefusals = 0;
  int FDisableCount[2] = {0, 0};
  int FEnableCount = 0;
  TVectorFault FFault = TVectorFault::None;
  TVectorFaultKind FFaultKind = TVectorFaultKind::Framework;
  int FFaultAfter = 0;
};

// Three-way comparison of two stored values of a column's data type (nulls
// first), as the engine orders them: numbers numerically, text by UTF-16
// code unit, blobs by bytes.
int CompareStored(Word dataType, const Variant& a, const Variant& b);

}  // namespace vex::test
