// TVexMetaData and the connection's factory of it. See Vex.h.
#include "Vex.h"

namespace vex {

std::unique_ptr<TDAMetaData> TVexConnection::CreateMetaData() {
  auto metaData = Construct<TVexMetaData>(nullptr);
  metaData->SetConnection(this);
  return metaData;
}

TDATransaction* TVexMetaData::UsedTransaction() const {
  if (FFixedUsedTransaction) return FFixedUsedTransaction;
  return TDAMetaData::UsedTransaction();
}

void TVexMetaData::SetTransaction(TDATransaction* Value) {
  // Close comes first so that the fix can go. If the object is still prepared or active after it,
  // the old transaction stays in use.
  if (FFixedUsedTransaction && FFixedUsedTransaction != Value && FConnection &&
      FConnection->IsMultipleTransactionsSupported()) {
    Close();
    if (!Prepared() && !Active()) FFixedUsedTransaction = nullptr;
  }
  TDAMetaData::SetTransaction(Value);
}

void TVexMetaData::BeginConnection() {
  TDAMetaData::BeginConnection();
  // The first use freezes the transaction the base would choose; later uses keep it until the
  // object is idle again.
  if (!FFixedUsedTransaction) FFixedUsedTransaction = TDAMetaData::UsedTransaction();
}

void TVexMetaData::EndConnection() {
  TDAMetaData::EndConnection();
  if (!Prepared() && !Active()) FFixedUsedTransaction = nullptr;
}

void TVexMetaData::CloseCursorBuffers() {
  TDAMetaData::CloseCursorBuffers();
  // The cursor is closed by now, so Prepared alone decides.
  if (!Prepared()) FFixedUsedTransaction = nullptr;
}

}  // namespace vex
