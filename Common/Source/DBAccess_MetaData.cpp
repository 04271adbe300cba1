// TDAMetaData: the metadata component. See DBAccess.h.
#include "DBAccess.h"

namespace vex {

// Presents database metadata as the rows of an in-memory dataset. Opening connects, asks the
// provider's metadata object for the rows of the chosen kind and restrictions, and then gives the
// connection back. FIMetaData owns the row storage and FData only borrows it, so ReleaseStorage
// has to run before FData is replaced or FIMetaData is destroyed. Outside of stream loading, a
// change of connection, kind or restrictions closes the dataset, because the rows no longer fit.
TDAMetaData::TDAMetaData(TComponent* AOwner)
    : TMemDataSet(AOwner), FRestrictions(std::make_unique<TStringList>()) {
  FDesignCreate = ComponentState().Contains(csDesigning);
  FRestrictions->SetOnChange([this](TObject*) {
    if (!ComponentState().Contains(csReading)) Close();
  });
}

TDAMetaData::~TDAMetaData() {
  Destroying();
  // An exception must not leave a destructor, so a failing close is swallowed and the detaching
  // below still runs.
  try {
    Close();
  } catch (...) {
    // destruction goes on
  }
  ReleaseStorage();
  // The handler captures this, so it is removed before the object goes away.
  FRestrictions->SetOnChange(nullptr);
  if (FConnection) {
    FConnection->UnRegisterClient(this);
    FConnection->RemoveFreeNotification(this);
  }
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  FIMetaData.reset();
}

void TDAMetaData::Loaded() {
  TMemDataSet::Loaded();
  FDesignCreate = false;
}

void TDAMetaData::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  const bool reading = ComponentState().Contains(csReading);
  if (FConnection) {
    // The dataset closes while the old connection is still set, since its rows came from there.
    if (!reading) Close();
    FConnection->UnRegisterClient(this);
    FConnection->RemoveFreeNotification(this);
  }
  FConnection = Value;
  if (!Value) return;
  Value->FreeNotification(this);
  Value->RegisterClient(this, [this](TObject*, bool connecting) {
    // The callback runs for both directions; only a disconnect concerns the rows.
    if (connecting) return;
    // A disconnected-mode connection leaves the rows readable.
    if (FConnection && FConnection->Options().DisconnectedMode()) return;
    Close();
  });
}

void TDAMetaData::SetMetaDataKind(const std::string& Value) {
  if (Value == FMetaDataKind) return;
  if (!ComponentState().Contains(csReading)) Close();
  FMetaDataKind = Value;
}

void TDAMetaData::SetTransaction(TDATransaction* Value) {
  if (Value == FTransaction) return;
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  FTransaction = Value;
  if (Value) Value->FreeNotification(this);
}

void TDAMetaData::Notification(TComponent* AComponent, TOperation Operation) {
  TMemDataSet::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // The connection is going: it has detached its clients already.
  if (AComponent == FConnection) {
    Close();
    FConnection = nullptr;
  }
  // SetTransaction also withdraws the free notification before the pointer is dropped.
  if (AComponent == FTransaction) SetTransaction(nullptr);
}

void TDAMetaData::CheckIMetaData() {
  VEX_ASSERT(FConnection != nullptr);
  TCRMetaDataClass cls = FConnection->GetIMetaDataClass();
  // The metadata object is kept while the connection asks for the same class. Otherwise the
  // borrowed storage is let go first, because it dies with the old object.
  if (FIMetaData && FIMetaData->ClassType() == cls) return;
  ReleaseStorage();
  FIMetaData = static_cast<const TMetaclassOf<TCRMetaData>*>(cls)->Create();
}

void TDAMetaData::GetMetaDataKinds(TStringList& List) {
  CheckIMetaData();
  FIMetaData->GetMetaDataKindsList(List);
}

void TDAMetaData::GetRestrictions(TStringList& List, const std::string& MetaDataKind) {
  CheckIMetaData();
  FIMetaData->GetRestrictionsList(List, MetaDataKind);
}

TDATransaction* TDAMetaData::UsedTransaction() const {
  if (!FConnection) return nullptr;
  TDATransaction* transaction = nullptr;
  // The component's own transaction counts only if the connection supports several; in the other
  // cases the connection's transaction is used.
  if (FConnection->IsMultipleTransactionsSupported()) transaction = GetTransaction();
  if (!transaction) transaction = FConnection->UsedTransaction();
  return transaction;
}

// Each successful call needs one EndConnection, which gives back both the connection and the
// transaction.
void TDAMetaData::BeginConnection() {
  if (!FConnection) DatabaseError(SConnectionNotDefined, this);
  FConnection->InternalConnect();
  if (FConnection->IsMultipleTransactionsSupported()) {
    TDATransaction* transaction = UsedTransaction();
    VEX_ASSERT(transaction != nullptr);
    transaction->GainTransaction();
  }
}

void TDAMetaData::EndConnection() {
  if (!FConnection) return;
  FConnection->InternalDisconnect();
  if (FConnection->IsMultipleTransactionsSupported())
    if (TDATransaction* transaction = UsedTransaction()) transaction->ReleaseTransaction();
}

void TDAMetaData::OpenCursorBuffers(bool InfoQuery) {
  TCustomDAConnection* connection = FConnection;
  // The operation pushed here is popped on success and on failure alike, so the connection's
  // operation stack stays balanced.
  if (connection) connection->PushOperation(clOpen, connection->IsFailOverAllowed());
  try {
    BeginConnection();
    try {
      for (bool repeat = true; repeat;) {
        repeat = false;
        try {
          TMemDataSet::OpenCursorBuffers(InfoQuery);
        } catch (const EFailOver&) {
          // After a failover the connection is restored and the open starts again; other
          // exceptions leave the loop and end the connection.
          connection->RestoreAfterFailOver();
          repeat = true;
        }
      }
    } catch (...) {
      EndConnection();
      throw;
    }
    EndConnection();
  } catch (...) {
    if (connection) connection->PopOperation();
    throw;
  }
  if (connection) connection->PopOperation();
}

void TDAMetaData::OpenData() {
  CheckIMetaData();
  TDATransaction* transaction = UsedTransaction();
  TData* data = FIMetaData->GetMetaData(FConnection->IConnection(),
                                        transaction ? transaction->ITransaction() : nullptr,
                                        FMetaDataKind, FRestrictions.get());
  // Without this, SetData would delete the storage of the previous open, which FData does not own.
  ReleaseStorage();
  // The provider metadata object keeps owning its storage (ReleaseStorage).
  SetData(std::unique_ptr<TData>(data));
  TMemDataSet::OpenData();
}

void TDAMetaData::CloseCursorBuffers() {
  TMemDataSet::CloseCursorBuffers();
  // Another kind may bring other columns, so the field definitions are marked for rebuilding.
  FieldDefs().SetUpdated(false);
  // The storage outlives this close, so a filter text must not stay behind on it.
  if (FData) FData->SetFilterText(std::string());
  ReleaseStorage();
}

void TDAMetaData::ReleaseStorage() {
  (void)FData.release();
  SetData(nullptr);
}

std::unique_ptr<TDAMetaData> TCustomDAConnection::CreateMetaData() {
  // The component has no owner; the returned unique_ptr alone keeps it alive.
  auto metaData = Construct<TDAMetaData>(nullptr);
  metaData->SetConnection(this);
  return metaData;
}

}  // namespace vex
