// Loaders and alerter of the provider contract.
//
//   TCRLoaderColumn   one target column of a load: name, field number in the
//                     table, data type and size (or precision and scale).
//   TCRLoader         the provider-neutral bulk loader: learns the columns of
//                     a table, takes values cell by cell (column, row) in row
//                     order and hands complete rows to the provider.
//   TCRSimpleLoader   the generic loader of any provider with a command: one
//                     prepared INSERT with a "?" marker per column, executed
//                     once per row.
//   TCRAlerter        the base of server event notification (event names,
//                     start, stop, send); its transport is the provider's.
//
// A load: set connection, transaction and table name -> CreateColumns (or
// columns set by the caller) -> Prepare -> PutColumnData row by row ->
// DoLoad -> Finish; after Finish the loader can be prepared again.
//
// Objects belong to one component each and are used by one thread at a time.
// Rows are numbered from 1 (PutColumnData), FLastRow and FLoadedRows count
// from 0: FLastRow is the 0-based index of the row being filled (-1 before
// the first), FLoadedRows the number of rows handed to the server;
// FLoadedRows <= FLastRow + 1 always.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRTypes.h"
#include "SharedRef.h"
#include "StringLists.h"

namespace vex {

inline constexpr const char* STableNameNotDefined = "TableName must be defined";
inline constexpr const char* SInvalidColumnNumber = "Invalid column number";
inline constexpr const char* SInvalidRowNumber = "Invalid row number";
inline constexpr const char* SPutDataOutsideEvent =
    "The PutColumnData method must be called from the OnPutData event only";
inline constexpr const char* SInvalidColumnName = "Invalid column name";

class TCRLoaderColumn : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TCRLoaderColumn>;
  VEX_CLASS(TCRLoaderColumn, TObject)

 public:
  TCRLoaderColumn() = default;
  virtual void UpdateDataType(Word value) { FDataType = value; }

  int ActualFieldNo() const { return FActualFieldNo; }
  void SetActualFieldNo(int value) { FActualFieldNo = value; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  Word DataType() const { return FDataType; }
  void SetDataType(Word value) { UpdateDataType(value); }
  Word SubDataType() const { return FSubDataType; }
  void SetSubDataType(Word value) { FSubDataType = value; }
  int Size() const { return FSize; }
  void SetSize(int value) { FSize = value; }
  int DataSize() const { return FDataSize; }
  void SetDataSize(int value) { FDataSize = value; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int value) { FPrecision = value; }
  int Scale() const { return FScale; }
  void SetScale(int value) { FScale = value; }

 protected:
  int32_t FActualFieldNo = -1;
  std::string FName;
  Word FDataType = 0;
  Word FSubDataType = 0;
  int32_t FSize = 0;
  int32_t FDataSize = 0;
  int32_t FPrecision = 0;
  int32_t FScale = 0;
};
using TCRLoaderColumnClass = const TMetaclassOf<TCRLoaderColumn>*;

// The owning list of a loader's columns.
class TCRLoaderColumns : public TCRObjectList {
  VEX_CLASS(TCRLoaderColumns, TCRObjectList)

 public:
  TCRLoaderColumn* GetColumn(int index) const {
    return static_cast<TCRLoaderColumn*>(Items(index));
  }
  TCRLoaderColumn* operator[](int index) const { return GetColumn(index); }
  // Frees the column it replaces.
  void SetColumn(int index, TCRLoaderColumn* value) { SetItems(index, value); }
  // The first column of that name, ignoring case; -1 when none.
  int GetColumnIndexByName(std::string_view name) const;
  TCRLoaderColumn* FindColumnByName(std::string_view name) const;
  // Raises "Invalid column name".
  TCRLoaderColumn* GetColumnByName(std::string_view name) const;
};

class TCRLoader : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TCRLoader>;
  VEX_CLASS(TCRLoader, TObject)

 public:
  // Read-only fields skipped, no columns, blank values on.
  TCRLoader() = default;
  TCRLoader(const TCRLoader&) = delete;
  TCRLoader& operator=(const TCRLoader&) = delete;

  virtual void SetConnection(TCRConnection* value) { FConnection = value; }
  virtual void SetTransaction(TCRTransaction* value) { FTransaction = value; }
  // Copies the field's number, name and types; numeric types (integers,
  // floats, currency, BCD, FMTBCD) take its length as precision and its
  // scale, every other type its length as size and its value size.
  virtual void FillColumn(TCRLoaderColumn* column, TFieldDesc* fieldDesc);
  virtual void InternalPrepare() {}
  virtual void InternalPutColumnData(int col, int row, const Variant& value) {
    (void)col, (void)row, (void)value;
  }
  virtual bool IsPutColumnDataAllowed() { return true; }
  // prQuoteNames and prUseBlankValues; any other code fails an assertion.
  virtual bool SetProp(int prop, const Variant& value);
  virtual bool GetProp(int prop, Variant& value);
  virtual TCRLoaderColumnClass GetColumnClass() const { return &TCRLoaderColumn::StaticClass(); }
  // Checks the table name, Reset, InternalPrepare.
  virtual void Prepare();
  virtual void Prepare(int recordCount);
  virtual void Reset();
  virtual void DoLoad() {}
  virtual void Finish() {}
  // Puts the value of one cell of the current or the next row (see the
  // unit note); raises "Invalid column number", "Invalid row number" or
  // "The PutColumnData method must be called from the OnPutData event only".
  virtual void PutColumnData(int col, int row, const Variant& value);

  // Columns of the table from "SELECT * FROM <table> WHERE 1=0".
  void CreateColumns();
  // Field numbers of the columns that have none, from the same query.
  void CheckColumnsInfo();
  // Forgets a row being filled that was not loaded yet.
  void DiscardRow();

  TCRConnection* Connection() const { return FConnection; }
  TCRTransaction* Transaction() const { return FTransaction; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value) { FTableName = value; }
  TCRLoaderColumns& Columns() { return FColumns; }
  bool QuoteNames() const { return FQuoteNames; }
  void SetQuoteNames(bool value) { FQuoteNames = value; }
  bool UseBlankValues() const { return FUseBlankValues; }
  void SetUseBlankValues(bool value) { FUseBlankValues = value; }
  bool SkipReadOnlyFieldDescs() const { return FSkipReadOnlyFieldDescs; }
  void SetSkipReadOnlyFieldDescs(bool value) { FSkipReadOnlyFieldDescs = value; }
  int LastRow() const { return FLastRow; }
  int LoadedRows() const { return FLoadedRows; }

 protected:
  // Raises "TableName must be defined" for a blank name.
  void CheckTableName() const;
  // Checks the table name and opens the column query through a record set
  // of the connection; calls visit for it before closing and freeing it.
  void WithColumnQuery(const std::function<void(TData& recordSet)>& visit);
  // The checks of PutColumnData, without storing anything.
  void CheckPutColumnData(int col, int row);

  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  std::string FTableName;
  TCRLoaderColumns FColumns;
  int32_t FLastRow = -1;
  int32_t FLoadedRows = 0;
  bool FSkipReadOnlyFieldDescs = true;
  bool FObjectReleaseNeeded = false;
  bool FQuoteNames = false;
  bool FUseBlankValues = true;
};

// Construction: the command comes from the provider (CreateCommand), which a
// C++ constructor cannot reach; it is made on first use (Command()).
class TCRSimpleLoader : public TCRLoader {
  VEX_CLASS(TCRSimpleLoader, TCRLoader)

 public:
  TCRSimpleLoader() = default;
  ~TCRSimpleLoader() override;

  // Builds "INSERT INTO t(a,b) VALUES (?,?)" with a parameter per column
  // and prepares it.
  void InternalPrepare() override;
  void InternalPutColumnData(int col, int row, const Variant& value) override;
  // True once the statement is built.
  bool IsPutColumnDataAllowed() override;
  void Reset() override;
  void DoLoad() override;
  void Finish() override;
  // A value for a later row first flushes the row being filled.
  void PutColumnData(int col, int row, const Variant& value) override;

  // The provider's command, with parameter scanning off; made on first use.
  TCRCommand* Command();

 protected:
  virtual std::unique_ptr<TCRCommand> CreateCommand() = 0;
  // Executes the row being filled and clears the parameters for the next.
  virtual void FlushRow();

  std::unique_ptr<TCRCommand> FCommand;

 private:
  void ReleaseObjects();

  std::vector<TSharedRef<TSharedObject>> FHeldObjects;  // until the row is flushed
};

// Events of an alerter.
using TCRAlerterEventCallback =
    std::function<void(const std::string& EventName, const std::string& Message)>;
using TCRAlerterErrorCallback = std::function<void(Exception& E)>;

class TCRAlerter : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TCRAlerter>;
  VEX_CLASS(TCRAlerter, TObject)

 public:
  TCRAlerter() = default;
  TCRAlerter(const TCRAlerter&) = delete;
  TCRAlerter& operator=(const TCRAlerter&) = delete;

  virtual void SetConnection(TCRConnection* value) { FConnection = value; }
  virtual void SetTransaction(TCRTransaction* value) { FTransaction = value; }
  // Accepts prAutoCommit (and ignores it); any other code fails an assertion.
  virtual bool SetProp(int prop, const Variant& value);
  // Every code fails an assertion.
  virtual bool GetProp(int prop, Variant& value);
  virtual void SendEvent(const std::string& eventName, const std::string& message) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() { return FActive; }

  TCRConnection* Connection() const { return FConnection; }
  TCRTransaction* Transaction() const { return FTransaction; }
  TStringList& EventNames() { return FEventNames; }
  const TCRAlerterEventCallback& OnEvent() const { return FOnEvent; }
  void SetOnEvent(TCRAlerterEventCallback value) { FOnEvent = std::move(value); }
  const TCRAlerterErrorCallback& OnError() const { return FOnError; }
  void SetOnError(TCRAlerterErrorCallback value) { FOnError = std::move(value); }

 protected:
  TCRConnection* FConnection = nullptr;
  TCRTransaction* FTransaction = nullptr;
  TStringList FEventNames;
  bool FActive = false;
  TCRAlerterEventCallback FOnEvent;
  TCRAlerterErrorCallback FOnError;
};

}  // namespace vex
