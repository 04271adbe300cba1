// TDALoader: the component that loads many rows into one table through a
// provider loader object (TCRLoader), which does the inserting. The
// component keeps the target table, its column list (TDAColumns of
// TDAColumn), the loader options (TDALoaderOptions), the connection and
// transaction handling, and three ways of delivering rows: an OnPutData
// handler that calls PutColumnData itself, an OnGetColumnData handler asked
// for each value in turn, or LoadFromDataSet, which copies every record of a
// dataset.
//
// The component owns its columns, options and provider loader; connection
// and transaction are links cleared by free notification. The provider
// loader class (GetLoaderClass) and the field type map class
// (GetFieldTypeMapClass) come from a provider's loader component: the base
// fails an assertion on both. Construction is two-step: the column class
// (GetDAColumnClass) and the options (CreateOptions) come from factories run
// in AfterConstruction. Used by one thread at a time.
//
// Columns: FChangedByUser marks a list that was not made by the component
// from the table (an item added by hand); such a list survives a change of
// TableName. FCreatedFromFields marks a list made from a dataset's fields.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess_Loader.h"
#include "Collections.h"
#include "Components.h"
#include "DBAccess.h"
#include "DataSet.h"
#include "MemDS.h"

namespace vex {

class TDALoader;

inline constexpr const char* SColumnNotFound = "Column %s not found";

// The kind of a column, a coarse view of its field type: 0 string, 1 date
// and time, 2 integer, 3 large integer, 4 floating and decimal.
enum TDAColumnKind : int { ckString, ckDateTime, ckInteger, ckLargeInt, ckFloat };

class TDAColumn : public TCollectionItem {
  VEX_CLASS(TDAColumn, TCollectionItem)

 public:
  explicit TDAColumn(TCollection* collection) : TCollectionItem(collection) {}

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TFieldType FieldType() const { return FFieldType; }
  std::string DisplayName() const override { return FName; }

  // The kind read from the field type; setting a kind sets its field type
  // (ftString, ftDateTime, ftInteger, ftLargeint, ftFloat); other values
  // change nothing.
  virtual int GetColumnKind() const;
  virtual void SetColumnKind(int value);
  virtual void SetFieldType(TFieldType value) { FFieldType = value; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* dest) const override;

  std::string FName;
  TFieldType FFieldType = ftString;
};

using TDAColumnClass = const TDAColumn::TMetaclassType*;

class TDAColumns : public TOwnedCollection {
  VEX_CLASS(TDAColumns, TOwnedCollection)

 public:
  TDAColumns(TDALoader* owner, TDAColumnClass itemClass);

  TDAColumn* Items(int index) const { return static_cast<TDAColumn*>(TCollection::Items(index)); }
  TDAColumn* operator[](int index) const { return Items(index); }
  bool ChangedByUser() const { return FChangedByUser; }
  bool CreatedFromFields() const { return FCreatedFromFields; }

 protected:
  // An item added outside the component's own rebuilding marks the list as
  // the user's.
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  friend class TDALoader;
  bool FInCreation = false;
  bool FChangedByUser = false;
  bool FCreatedFromFields = false;
};

class TDALoaderOptions : public TPersistent {
  VEX_CLASS(TDALoaderOptions, TPersistent)

 public:
  explicit TDALoaderOptions(TDALoader* owner) : FOwner(owner) {}

  // A change reaches the owner's provider loader at once (prQuoteNames,
  // prUseBlankValues) when it has one.
  bool QuoteNames() const { return FQuoteNames; }
  void SetQuoteNames(bool value);
  bool UseBlankValues() const { return FUseBlankValues; }
  void SetUseBlankValues(bool value);
  TDALoader* Owner() const { return FOwner; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* dest) const override;

  bool FQuoteNames = false;
  bool FUseBlankValues = true;
  TDALoader* FOwner;
};

using TDAPutDataEvent = std::function<void(TDALoader* Sender)>;
using TGetColumnDataEvent =
    std::function<void(TDALoader* Sender, TDAColumn* Column, int Row, Variant& Value, bool& IsEOF)>;
using TLoaderProgressEvent = std::function<void(TDALoader* Sender, int Percent)>;

class TDALoader : public TComponent {
  VEX_CLASS(TDALoader, TComponent)

 public:
  explicit TDALoader(TComponent* AOwner);
  ~TDALoader() override;

  // The column collection and the options, through their factories.
  void AfterConstruction() override;

  // Hands one value to the provider loader (made when missing).
  virtual void PutColumnData(int Col, int Row, const Variant& Value);
  // By column name (ignoring case); raises "Column %s not found".
  void PutColumnData(const std::string& ColName, int Row, const Variant& Value);
  virtual void Load();
  // Copies every record of DataSet; raises "DataSet must be defined" for
  // nil before anything else happens.
  void LoadFromDataSet(TDataSet* DataSet);
  // The columns of the table, read through the provider loader.
  void CreateColumns();

  // ---- Properties ----
  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() const { return GetTransaction(); }
  void SetTransactionProp(TDATransaction* Value) { SetTransaction(Value); }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);
  TDAColumns& Columns() const { return *FColumns; }
  void SetColumns(const TDAColumns& Value) { FColumns->Assign(&Value); }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value) { FAutoCommit = Value; }
  TDALoaderOptions& Options() const { return *FOptions; }
  void SetOptions(const TDALoaderOptions& Value) { FOptions->Assign(&Value); }
  const TDAPutDataEvent& OnPutData() const { return FOnPutData; }
  void SetOnPutData(TDAPutDataEvent Value) { FOnPutData = std::move(Value); }
  const TGetColumnDataEvent& OnGetColumnData() const { return FOnGetColumnData; }
  void SetOnGetColumnData(TGetColumnDataEvent Value) { FOnGetColumnData = std::move(Value); }
  const TLoaderProgressEvent& OnLoaderProgress() const { return FOnLoaderProgress; }
  void SetOnLoaderProgress(TLoaderProgressEvent Value) { FOnLoaderProgress = std::move(Value); }

  // The provider loader (nil until first needed).
  TCRLoader* ILoader() const { return FILoader.get(); }
  // The owned sub-objects, for the published property table.
  TDAColumns* ColumnsObject() const { return FColumns.get(); }
  TDALoaderOptions* OptionsObject() const { return FOptions.get(); }

  void Loaded() override;
  void GetPropertyList(TPropertyList& list) const override;

  // Overridable in the order of the component's class-level operations.
  virtual TCRLoaderClass GetLoaderClass();
  virtual void SetLoader(std::unique_ptr<TCRLoader> Value);
  virtual void BeginConnection();
  virtual void EndConnection();
  virtual void CommitData();
  virtual void PutData();
  virtual void DoPutData();
  virtual TDAColumnClass GetDAColumnClass() const { return &TDAColumn::StaticClass(); }
  virtual void CreateColumnByField(TField* Field, TDAColumn* Column);
  virtual TFieldTypeMapClass GetFieldTypeMapClass();
  virtual TDATransaction* GetTransaction() const { return FTransaction; }
  virtual void SetTransaction(TDATransaction* Value);
  virtual TCustomDAConnection* UsedConnection() const { return FConnection; }
  virtual TDATransaction* UsedTransaction() const;
  virtual bool NeedRecreateColumns() const { return false; }
  virtual void ReadColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn);
  virtual void WriteColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn);
  virtual std::unique_ptr<TDALoaderOptions> CreateOptions();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void AssignTo(TPersistent* Dest) const override;

  // Replaces the provider loader when it is not of GetLoaderClass.
  void CheckLoader();
  void ReadColumns();
  void WriteColumns();
  void ClearColumns();
  void CreateColumnsByFields(TFields& Fields);

  std::string FTableName;
  TDAPutDataEvent FOnPutData;
  TGetColumnDataEvent FOnGetColumnData;
  std::unique_ptr<TDALoaderOptions> FOptions;
  std::unique_ptr<TCRLoader> FILoader;
  std::unique_ptr<TDAColumns> FColumns;
  TCustomDAConnection* FConnection = nullptr;
  TDATransaction* FTransaction = nullptr;
  bool FAutoCommit = true;
  bool FDesignCreate = false;
  TLoaderProgressEvent FOnLoaderProgress;

 private:
  friend class TDALoaderOptions;
  // The records of DataSet, once it is open and the columns are written.
  void PutDataSetRecords(TDataSet& DataSet, const std::vector<int>& FieldToColumn);
};

}  // namespace vex
