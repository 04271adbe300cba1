// TDALoader with its columns and options. See DALoader.h.
#include "DALoader.h"

#include <cmath>

#include "Format.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Puts the TDALoader class into the shared class slot when the unit starts and clears the slot
// again through the second callback, so code that goes through DAClassSlots can reach the loader
// class without naming it.
TUnitRegistrar registrar(
    340, "DALoader", [] { DAClassSlots().DALoader.Class = &TDALoader::StaticClass(); },
    [] { DAClassSlots().DALoader.Class = nullptr; });

}  // namespace

// ---------------------------------------------------------------------------
// TDAColumn

int TDAColumn::GetColumnKind() const {
  // Several field types share one kind, and whatever is not listed, such as a Boolean or a blob
  // type, counts as ckString.
  switch (FFieldType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return ckInteger;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      return ckFloat;
    case ftDate:
    case ftTime:
    case ftDateTime:
      return ckDateTime;
    case ftLargeint:
      return ckLargeInt;
    default:
      return ckString;
  }
}

// Picks one representative field type per kind, so reading a kind and setting it back can lose
// detail: an ftCurrency column reports ckFloat, and setting ckFloat turns it into ftFloat. A value
// outside the five kinds leaves the field type as it was.
void TDAColumn::SetColumnKind(int value) {
  switch (value) {
    case ckString:
      SetFieldType(ftString);
      break;
    case ckDateTime:
      SetFieldType(ftDateTime);
      break;
    case ckInteger:
      SetFieldType(ftInteger);
      break;
    case ckLargeInt:
      SetFieldType(ftLargeint);
      break;
    case ckFloat:
      SetFieldType(ftFloat);
      break;
    default:
      break;
  }
}

void TDAColumn::AssignTo(TPersistent* dest) const {
  auto* column = dynamic_cast<TDAColumn*>(dest);
  if (!column) {
    TCollectionItem::AssignTo(dest);
    return;
  }
  column->SetName(FName);
  column->SetFieldType(FFieldType);
}

void TDAColumn::GetPropertyList(TPropertyList& list) const {
  TCollectionItem::GetPropertyList(list);
  list.AddString<TDAColumn>("Name", &TDAColumn::Name, &TDAColumn::SetName);
  list.AddEnum<TDAColumn>("FieldType", &TDAColumn::FieldType, &TDAColumn::SetFieldType,
                          FieldTypeIdents(), ftString);
}

// ---------------------------------------------------------------------------
// TDAColumns

TDAColumns::TDAColumns(TDALoader* owner, TDAColumnClass itemClass)
    : TOwnedCollection(owner, itemClass) {}

void TDAColumns::Notify(TCollectionItem* item, TCollectionNotification action) {
  TOwnedCollection::Notify(item, action);
  // Only additions made outside ReadColumns and CreateColumnsByFields, which raise FInCreation,
  // mark the list as the user's. SetTableName then leaves that list alone instead of rebuilding
  // it.
  if (action == cnAdded && !FInCreation) FChangedByUser = true;
}

// ---------------------------------------------------------------------------
// TDALoaderOptions

void TDALoaderOptions::SetQuoteNames(bool value) {
  if (value == FQuoteNames) return;
  FQuoteNames = value;
  // A provider loader that exists already gets the new value at once. Without one the value just
  // stays here, and SetLoader passes it on when a loader is set.
  if (FOwner && FOwner->FILoader) FOwner->FILoader->SetProp(prQuoteNames, Variant(value));
}

void TDALoaderOptions::SetUseBlankValues(bool value) {
  if (value == FUseBlankValues) return;
  FUseBlankValues = value;
  if (FOwner && FOwner->FILoader) FOwner->FILoader->SetProp(prUseBlankValues, Variant(value));
}

void TDALoaderOptions::AssignTo(TPersistent* dest) const {
  auto* options = dynamic_cast<TDALoaderOptions*>(dest);
  if (!options) {
    TPersistent::AssignTo(dest);
    return;
  }
  // Going through the setters, not the fields, also forwards a changed value to the provider
  // loader of the target's owner.
  options->SetQuoteNames(FQuoteNames);
  options->SetUseBlankValues(FUseBlankValues);
}

void TDALoaderOptions::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  list.AddBoolean<TDALoaderOptions>("QuoteNames", &TDALoaderOptions::QuoteNames,
                                    &TDALoaderOptions::SetQuoteNames, false);
  list.AddBoolean<TDALoaderOptions>("UseBlankValues", &TDALoaderOptions::UseBlankValues,
                                    &TDALoaderOptions::SetUseBlankValues, true);
}

// ---------------------------------------------------------------------------
// TDALoader: life cycle and properties

TDALoader::TDALoader(TComponent* AOwner) : TComponent(AOwner) {
  FDesignCreate = ComponentState().Contains(csDesigning);
}

// Columns and options are made here and not in the constructor because GetDAColumnClass and
// CreateOptions are virtual: a call from the base constructor would not reach a provider's
// override. Until this has run, FColumns and FOptions are null, and methods such as SetTableName
// and Load must not be called.
void TDALoader::AfterConstruction() {
  TComponent::AfterConstruction();
  FColumns = std::make_unique<TDAColumns>(this, GetDAColumnClass());
  FOptions = CreateOptions();
}

TDALoader::~TDALoader() {
  Destroying();
  // The connection and transaction are links, not owned. The loader withdraws its notification
  // requests so that neither of them later calls a destroyed object.
  if (FConnection) FConnection->RemoveFreeNotification(this);
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  FColumns.reset();
  FILoader.reset();
  FOptions.reset();
}

std::unique_ptr<TDALoaderOptions> TDALoader::CreateOptions() {
  return std::make_unique<TDALoaderOptions>(this);
}

void TDALoader::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

// Moves the free notification from the old connection to the new one, so that Notification can
// clear the link when the connection is destroyed first. Null is accepted and just unlinks.
void TDALoader::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = Value;
  if (Value) Value->FreeNotification(this);
}

void TDALoader::SetTransaction(TDATransaction* Value) {
  if (Value == FTransaction) return;
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  FTransaction = Value;
  if (Value) Value->FreeNotification(this);
}

void TDALoader::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // Both links are tested on their own, since a removed component has to disappear from whichever
  // field points to it. A pointer left behind would be used by the next BeginConnection or by the
  // destructor.
  if (AComponent == FConnection) FConnection = nullptr;
  if (AComponent == FTransaction) FTransaction = nullptr;
}

void TDALoader::SetTableName(const std::string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  // The provider loader is told first, because CreateColumns below asks it to describe the table
  // by this name.
  if (FILoader) FILoader->SetTableName(Value);
  // The columns follow the table name only outside streaming, with an open connection and a list
  // the user has not added to. In all other cases the present columns stay, even if they belong to
  // the former table.
  if (ComponentState().Contains(csLoading) || !FConnection || !FConnection->Connected() ||
      FColumns->FChangedByUser)
    return;
  if (Value.empty())
    ClearColumns();
  else
    CreateColumns();
}

void TDALoader::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDALoader*>(Dest);
  if (!dest) {
    TComponent::AssignTo(Dest);
    return;
  }
  // The order matters: with the connection in place, setting the table name may already fill the
  // target's columns from the server, so the source's own columns are assigned after it and have
  // the last word. The event handlers are not copied.
  dest->SetConnection(FConnection);
  dest->SetTransaction(GetTransaction());
  dest->SetTableName(FTableName);
  dest->FColumns->Assign(FColumns.get());
  dest->SetAutoCommit(FAutoCommit);
  dest->FOptions->Assign(FOptions.get());
}

void TDALoader::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  list.AddString<TDALoader>("TableName", &TDALoader::TableName, &TDALoader::SetTableName);
  list.AddObject<TDALoader>("Columns", &TDALoader::ColumnsObject);
  list.AddBoolean<TDALoader>("AutoCommit", &TDALoader::AutoCommit, &TDALoader::SetAutoCommit, true);
  list.AddObject<TDALoader>("Options", &TDALoader::OptionsObject);
}

// ---------------------------------------------------------------------------
// Provider loader and connection use

TCRLoaderClass TDALoader::GetLoaderClass() {
  // A provider's loader has to override this and GetFieldTypeMapClass; the base versions only fail
  // an assertion.
  VEX_ASSERT_MSG(false, "GetLoaderClass");
  return nullptr;
}

TFieldTypeMapClass TDALoader::GetFieldTypeMapClass() {
  VEX_ASSERT_MSG(false, "GetFieldTypeMapClass");
  return nullptr;
}

// Makes sure a provider loader of the class named by GetLoaderClass exists. One of that class or a
// descendant is kept with its state; otherwise a new one is created and SetLoader replaces the
// old.
void TDALoader::CheckLoader() {
  TCRLoaderClass cls = GetLoaderClass();
  if (FILoader && FILoader->InheritsFrom(cls)) return;
  auto* metaclass = dynamic_cast<const TCRLoader::TMetaclassType*>(cls);
  VEX_ASSERT_MSG(metaclass != nullptr, "GetLoaderClass must answer a TCRLoader class");
  SetLoader(metaclass->Create());
}

void TDALoader::SetLoader(std::unique_ptr<TCRLoader> Value) {
  // Being handed the object already held would leave two owners for it, so the argument gives up
  // its ownership and nothing else changes.
  if (Value.get() == FILoader.get()) {
    (void)Value.release();  // the same object: it stays owned once
    return;
  }
  FILoader = std::move(Value);
  if (!FILoader) return;
  // A new provider loader knows nothing of earlier settings, so the table name and both options
  // are replayed into it. A later change reaches it through the individual setters.
  FILoader->SetTableName(FTableName);
  FILoader->SetProp(prQuoteNames, Variant(FOptions->QuoteNames()));
  FILoader->SetProp(prUseBlankValues, Variant(FOptions->UseBlankValues()));
}

TDATransaction* TDALoader::UsedTransaction() const {
  return TDBAccessUtils::ComponentTransaction(UsedConnection(), GetTransaction());
}

// Starts one use of the connection: a counted connect, then the provider loader, then its
// connection and, where the connection supports several transactions, its transaction. Each
// successful call needs one EndConnection. Calls may nest, as when Load calls CreateColumns,
// because the connect is counted.
void TDALoader::BeginConnection() {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  TDBAccessUtils::InternalConnect(connection);
  // A failure after the counted connect gives the use back: the caller runs
  // no EndConnection for a BeginConnection that raised.
  try {
    // The provider loader must exist before the next lines hand it the connection and transaction.
    // It is also what lets CreateColumns, Load and LoadFromDataSet use FILoader without a test of
    // their own.
    CheckLoader();
    FILoader->SetConnection(TDBAccessUtils::GetIConnection(connection));
    if (TDBAccessUtils::IsMultipleTransactionsSupported(connection)) {
      TDATransaction* transaction = UsedTransaction();
      if (!transaction) DatabaseError(STransactionNotAssigned, this);
      TDBAccessUtils::GainTransaction(transaction);
      FILoader->SetTransaction(TDBAccessUtils::GetITransaction(transaction));
    }
  } catch (...) {
    TDBAccessUtils::InternalDisconnect(connection);
    throw;
  }
}

void TDALoader::EndConnection() {
  TDBAccessUtils::EndComponentUse(UsedConnection(), UsedTransaction());
}

void TDALoader::CommitData() {
  TDBAccessUtils::CommitComponentUse(UsedConnection(), UsedTransaction(), FAutoCommit);
}

// ---------------------------------------------------------------------------
// Columns

void TDALoader::CreateColumns() {
  // Lets the provider loader describe the table and then copies that description into FColumns.
  // The connection use is given back on both the normal and the failing path.
  BeginConnection();
  try {
    FILoader->CreateColumns();
    ReadColumns();
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

void TDALoader::ReadColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn) {
  // The two sides use different type codes, so the provider's field type map translates them:
  // GetFieldType on the way in here, GetDataType on the way out in WriteColumn.
  Column->SetName(CRColumn->Name());
  Column->SetFieldType(GetFieldTypeMapClass()->GetFieldType(CRColumn->DataType()));
}

void TDALoader::WriteColumn(TDAColumn* Column, TCRLoaderColumn* CRColumn) {
  CRColumn->SetName(Column->Name());
  CRColumn->SetDataType(GetFieldTypeMapClass()->GetDataType(Column->FieldType(), 0));
}

void TDALoader::ReadColumns() {
  TDAColumns& columns = *FColumns;
  columns.BeginUpdate();
  // Columns read from the table are neither the user's nor taken from dataset fields. Clearing
  // both flags lets a later SetTableName rebuild them and lets WriteColumns apply their types.
  columns.FChangedByUser = false;
  columns.FCreatedFromFields = false;
  columns.FInCreation = true;
  try {
    columns.Clear();
    TCRLoaderColumns& source = FILoader->Columns();
    for (int i = 0; i < source.Count(); ++i)
      ReadColumn(static_cast<TDAColumn*>(columns.Add()), source[i]);
  } catch (...) {
    // FInCreation must fall on the failing path too; if it stayed set, later additions by the user
    // would go unnoticed by Notify.
    columns.FInCreation = false;
    columns.EndUpdate();
    throw;
  }
  columns.FInCreation = false;
  columns.EndUpdate();
}

// Carries FColumns over to the provider loader so that both lists end with the same columns in the
// same order. PutColumnData relies on this, since it passes a column's position in FColumns
// straight to the provider loader.
void TDALoader::WriteColumns() {
  TCRLoaderColumns& target = FILoader->Columns();
  // When the provider needs no table description, its list is simply rebuilt from the names and
  // types given here.
  if (!NeedRecreateColumns()) {
    target.Clear();
    for (int i = 0; i < FColumns->Count(); ++i) {
      std::unique_ptr<TCRLoaderColumn> column = FILoader->GetColumnClass()->Create();
      WriteColumn(FColumns->Items(i), column.get());
      target.Add(column.release());
    }
    return;
  }
  // Otherwise the table's own description is the starting point and is reordered to match. With
  // table columns A, B, C and FColumns C, A, the first pass moves C to the front (C, A, B), the
  // second finds A already in place, and the final loop deletes B.
  FILoader->CreateColumns();
  for (int i = 0; i < FColumns->Count(); ++i) {
    TDAColumn* column = FColumns->Items(i);
    int index = target.GetColumnIndexByName(column->Name());
    // A name the table description lacks is still added, and then moved into position like the
    // others.
    if (index < 0) {
      std::unique_ptr<TCRLoaderColumn> added = FILoader->GetColumnClass()->Create();
      WriteColumn(column, added.get());
      index = target.Add(added.release());
    } else if (!FColumns->FCreatedFromFields) {
      // Columns made from dataset fields supply only names here: the type described by the table
      // stays, since the field's type comes from the source dataset. For other columns the type in
      // FColumns replaces the described one.
      WriteColumn(column, target[index]);
    }
    target.Move(index, i);
  }
  while (target.Count() > FColumns->Count()) target.Delete(target.Count() - 1);
}

void TDALoader::ClearColumns() {
  FColumns->BeginUpdate();
  // An emptied list counts as untouched, so the next table name can fill it from the server again.
  FColumns->FChangedByUser = false;
  FColumns->Clear();
  FColumns->EndUpdate();
}

void TDALoader::CreateColumnByField(TField* Field, TDAColumn* Column) {
  Column->SetName(Field->FieldName());
  Column->SetFieldType(Field->DataType());
}

void TDALoader::CreateColumnsByFields(TFields& Fields) {
  TDAColumns& columns = *FColumns;
  columns.BeginUpdate();
  columns.FInCreation = true;
  // Tells WriteColumns to prefer the table's own column types over those of the fields.
  columns.FCreatedFromFields = true;
  try {
    // Read-only fields get no column, so a column's position can differ from its field's.
    // LoadFromDataSet repeats the same test when it builds its field map, and the two must stay in
    // step.
    columns.Clear();
    for (int i = 0; i < Fields.Count(); ++i)
      if (!Fields[i]->ReadOnly())
        CreateColumnByField(Fields[i], static_cast<TDAColumn*>(columns.Add()));
  } catch (...) {
    columns.FInCreation = false;
    columns.EndUpdate();
    throw;
  }
  columns.FInCreation = false;
  columns.EndUpdate();
}

// ---------------------------------------------------------------------------
// Loading

void TDALoader::PutColumnData(int Col, int Row, const Variant& Value) {
  // May be called from a handler directly. Col is the zero-based position in FColumns, while rows
  // count from 1 in the loops of this unit.
  CheckLoader();
  FILoader->PutColumnData(Col, Row, Value);
}

void TDALoader::PutColumnData(const std::string& ColName, int Row, const Variant& Value) {
  // The name is compared without regard to case and the first match wins. An unknown name raises
  // an error instead of dropping the value.
  for (int i = 0; i < FColumns->Count(); ++i)
    if (SameText(FColumns->Items(i)->Name(), ColName)) {
      PutColumnData(i, Row, Value);
      return;
    }
  throw Exception(Format(SColumnNotFound, ColName));
}

void TDALoader::PutData() {
  if (!FOnGetColumnData) return;
  // Without columns no handler call could end the rows: nothing is asked
  // (DALoaderTest, GetColumnDataWithoutColumnsAsksNothing).
  const int count = FColumns->Count();
  if (count == 0) return;
  Variant value;
  bool isEOF = false;
  // The handler is asked cell by cell, row after row, until it sets isEOF; the value given in that
  // same call is not stored. If it never sets the flag, the loop does not end.
  for (int row = 1; !isEOF; ++row) {
    for (int i = 0; i < count; ++i) {
      // With blank values on, a handler that leaves the value alone yields an empty Variant. With
      // them off it yields whatever the previous call left, which may come from the column before
      // or from the last column of the previous row.
      if (FOptions->UseBlankValues()) value = Variant();
      FOnGetColumnData(this, FColumns->Items(i), row, value, isEOF);
      if (isEOF) {
        // An end reported at the first column leaves no cell of that row behind. Reported later,
        // say at the third of four columns, two cells have already been put, so the partial row
        // has to be thrown away.
        if (i > 0) FILoader->DiscardRow();
        break;
      }
      FILoader->PutColumnData(i, row, value);
    }
  }
}

void TDALoader::DoPutData() {
  if (FOnPutData)
    FOnPutData(this);
  else
    PutData();
}

// Runs a whole load in a fixed order: connection, columns, Prepare, data, DoLoad, commit, Finish.
// The data comes from OnPutData if it is set, else from OnGetColumnData through PutData.
void TDALoader::Load() {
  BeginConnection();
  try {
    // Without columns of its own the loader takes the table's. CreateColumns fills the provider
    // loader's list as well, so WriteColumns is not needed on that path.
    if (FColumns->Count() > 0)
      WriteColumns();
    else
      CreateColumns();
    FILoader->Prepare();
    NotifyBusyBegin();
    try {
      DoPutData();
      FILoader->DoLoad();
      CommitData();
    } catch (...) {
      try {
        // Once Prepare has succeeded, Finish has to run even after a failure. An error it raises
        // here is swallowed so that the original one reaches the caller.
        FILoader->Finish();
      } catch (...) {
        // the first error is the one to report
      }
      NotifyBusyEnd();
      throw;
    }
    try {
      // Finish has its own handler, apart from the one above, so that a failure in it does not
      // lead to a second Finish but still ends the busy state.
      FILoader->Finish();
    } catch (...) {
      NotifyBusyEnd();
      throw;
    }
    NotifyBusyEnd();
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

void TDALoader::PutDataSetRecords(TDataSet& DataSet, const std::vector<int>& FieldToColumn) {
  // Null for a dataset of another kind; its blobs then take the ordinary path through AsVariant.
  auto* daDataSet = dynamic_cast<TCustomDADataSet*>(&DataSet);
  const int recordCount = DataSet.RecordCount();
  FILoader->Prepare(recordCount);
  for (int row = 1; !DataSet.Eof(); ++row) {
    for (int f = 0; f < DataSet.FieldCount(); ++f) {
      const int col = FieldToColumn[static_cast<size_t>(f)];
      // A negative entry marks a field that has no column to go to.
      if (col < 0) continue;
      TField* field = DataSet.Fields()[f];
      TFieldDesc* desc = daDataSet ? daDataSet->GetFieldDesc(field) : nullptr;
      if (desc && desc->IsBlob()) {
        // The record's blob goes to the provider loader as it is, uncopied.
        TBlob* blob = field->IsNull() ? nullptr : daDataSet->GetBlob(field);
        FILoader->PutColumnData(col, row, blob ? blob->ToVariant() : Variant::Null());
      } else {
        PutColumnData(col, row, field->IsNull() ? Variant::Null() : field->AsVariant());
      }
    }
    // Progress only for a dataset that knows its record count.
    if (FOnLoaderProgress && recordCount > 0)
      FOnLoaderProgress(this, static_cast<int>(std::nearbyint(row * 100.0 / recordCount)));
    DataSet.Next();
  }
}

void TDALoader::LoadFromDataSet(TDataSet* DataSet) {
  // Tested before the connection is begun: a nil dataset then neither holds
  // a connection use nor reaches the restoring steps below
  // (DALoaderTest, NilDataSetLeavesTheConnectionCountBalanced).
  if (!DataSet) DatabaseError(SDataSetNotDefined, this);
  BeginConnection();
  try {
    // Decides how the dataset is left: one that was closed is closed again, one that was open goes
    // back to its bookmark if that is still valid.
    const bool wasActive = DataSet->Active();
    DataSet->DisableControls();
    TBookmark bookmark;
    // These two flags tell the handler below how far the load got, so that it undoes only the
    // steps that were begun.
    bool prepared = false;
    bool busy = false;
    auto restore = [&] {
      if (!wasActive)
        DataSet->Close();
      else if (!bookmark.empty() && DataSet->BookmarkValid(bookmark))
        DataSet->GotoBookmark(bookmark);
      DataSet->EnableControls();
    };
    try {
      bookmark = DataSet->Bookmark();
      DataSet->Open();
      DataSet->First();

      // Maps each field's position to a column's position, with -1 for none. If the columns are
      // made from fields ID (read-only), Name and Age, the map becomes -1, 0, 1.
      std::vector<int> fieldToColumn(static_cast<size_t>(DataSet->FieldCount()), -1);
      if (FColumns->Count() > 0) {
        for (int f = 0; f < DataSet->FieldCount(); ++f)
          for (int c = 0; c < FColumns->Count(); ++c)
            if (SameText(FColumns->Items(c)->Name(), DataSet->Fields()[f]->FieldName())) {
              fieldToColumn[static_cast<size_t>(f)] = c;
              break;
            }
      } else {
        CreateColumnsByFields(DataSet->Fields());
        int c = 0;
        for (int f = 0; f < DataSet->FieldCount(); ++f)
          if (!DataSet->Fields()[f]->ReadOnly()) fieldToColumn[static_cast<size_t>(f)] = c++;
      }

      WriteColumns();
      NotifyBusyBegin();
      busy = true;
      DataSet->First();
      // Set before the call because Prepare runs inside PutDataSetRecords, and a failure on any
      // row after it still needs Finish.
      prepared = true;
      PutDataSetRecords(*DataSet, fieldToColumn);
      FILoader->DoLoad();
      CommitData();
      // Cleared before Finish so that an error raised by Finish does not make the handler call it
      // again; busy stays set until Finish has succeeded.
      prepared = false;
      FILoader->Finish();
      busy = false;
      NotifyBusyEnd();
    } catch (...) {
      if (prepared) {
        try {
          FILoader->Finish();
        } catch (...) {
          // the first error is the one to report
        }
      }
      if (busy) NotifyBusyEnd();
      try {
        // The dataset is put back after a failure too, but an error while doing so must not hide
        // the one that stopped the load.
        restore();
      } catch (...) {
      }
      throw;
    }
    restore();
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

}  // namespace vex
