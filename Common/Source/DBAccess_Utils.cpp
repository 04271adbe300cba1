// TDBAccessUtils: forwarding access to protected members of the components;
// UpdateKindToStatementType.
#include "DBAccess.h"

namespace vex {

namespace {

// A nil object fails the plain assertion.
template <class T>
T* Checked(T* obj) {
  VEX_ASSERT(obj != nullptr);
  // Returned so that the check and the member access fit in one expression.
  return obj;
}

// An object of a class no branch handles fails an assertion naming it.
[[noreturn]] void WrongClass(const TObject* obj, const char* prefix = "") {
  // Callers check for nil first, since the class name is read from obj.
  const std::string message = std::string(prefix) + obj->ClassName();
  AssertFailed(message.c_str(), __FILE__, __LINE__);
}

TCustomDASQL* AsSQL(TComponent* obj) { return dynamic_cast<TCustomDASQL*>(obj); }
// Asks the class slot, while DataSetOf casts. The hooks of DADataSetAccess are called only for
// objects that pass this test.
bool IsDataSet(TComponent* obj) { return DAClassSlots().CustomDADataSet.Matches(obj); }

// The SQL component that answers for obj: itself, or a dataset's command.
TCustomDASQL* SQLOf(TComponent* obj) {
  Checked(obj);
  if (TCustomDASQL* sql = AsSQL(obj)) return sql;
  // The Command hook may be unset; a dataset then ends in WrongClass like any unfit class.
  if (IsDataSet(obj) && DADataSetAccess().Command) return DADataSetAccess().Command(obj);
  WrongClass(obj);
}

// The dataset obj is when it is no SQL component (nil otherwise).
TCustomDADataSet* DataSetOf(TComponent* obj) {
  Checked(obj);
  // Nil also results for a class that is neither. Callers then turn to SQLOf, which fails the
  // assertion, so they need no class check of their own.
  if (AsSQL(obj)) return nullptr;
  return dynamic_cast<TCustomDADataSet*>(obj);
}

}  // namespace

// ---- Connections ----

TCRConnection* TDBAccessUtils::GetIConnection(TCustomDAConnection* Obj) {
  return Checked(Obj)->FIConnection;
}
void TDBAccessUtils::CreateIConnection(TCustomDAConnection* Obj) {
  Checked(Obj)->CreateIConnection();
}
void TDBAccessUtils::InternalConnect(TCustomDAConnection* Obj) { Checked(Obj)->InternalConnect(); }
void TDBAccessUtils::InternalDisconnect(TCustomDAConnection* Obj) {
  Checked(Obj)->InternalDisconnect();
}
void TDBAccessUtils::DisconnectTransaction(TCustomDAConnection* Obj) {
  Checked(Obj)->DisconnectTransaction();
}
void TDBAccessUtils::SuppressAutoCommit(TCustomDAConnection* Obj) { Checked(Obj)->AutoCommitOff(); }
void TDBAccessUtils::RestoreAutoCommit(TCustomDAConnection* Obj) {
  Checked(Obj)->RestoreAutoCommit();
}
bool TDBAccessUtils::IsMultipleTransactionsSupported(TCustomDAConnection* Obj) {
  return Checked(Obj)->IsMultipleTransactionsSupported();
}
void TDBAccessUtils::PushOperation(TCustomDAConnection* Obj, TConnLostCause Operation,
                                   bool AllowFailOver) {
  Checked(Obj)->PushOperation(Operation, AllowFailOver);
}
TConnLostCause TDBAccessUtils::PopOperation(TCustomDAConnection* Obj) {
  return Checked(Obj)->PopOperation();
}
void TDBAccessUtils::RestoreAfterFailOver(TCustomDAConnection* Obj) {
  Checked(Obj)->RestoreAfterFailOver();
}
bool TDBAccessUtils::IsFailOverAllowed(TCustomDAConnection* Obj) {
  return Checked(Obj)->IsFailOverAllowed();
}
TDATransaction* TDBAccessUtils::UsedTransaction(TCustomDAConnection* Obj) {
  return Checked(Obj)->UsedTransaction();
}
TDATransaction* TDBAccessUtils::UsedTransaction(TComponent* Obj) {
  Checked(Obj);
  // A dataset is tried first, through its hook. With the hook unset, neither cast below fits it
  // and WrongClass is reached.
  if (IsDataSet(Obj) && DADataSetAccess().UsedTransaction)
    return DADataSetAccess().UsedTransaction(Obj);
  if (TCustomDASQL* sql = AsSQL(Obj)) return sql->UsedTransaction();
  if (auto* connection = dynamic_cast<TCustomDAConnection*>(Obj))
    return connection->UsedTransaction();
  WrongClass(Obj);
}
TDATransaction* TDBAccessUtils::GetDefaultTransaction(TCustomDAConnection* Obj) {
  return Checked(Obj)->DefaultTransaction();
}
void TDBAccessUtils::SetDefaultTransaction(TCustomDAConnection* Obj, TDATransaction* Value) {
  Checked(Obj)->SetDefaultTransaction(Value);
}
TDATransaction* TDBAccessUtils::GetFDefaultTransaction(TCustomDAConnection* Obj) {
  // The stored field, whereas GetDefaultTransaction asks the connection's method; the two need not
  // agree.
  return Checked(Obj)->FDefaultTransaction;
}
bool TDBAccessUtils::GetAutoCommit(TCustomDAConnection* Obj) { return Checked(Obj)->FAutoCommit; }
bool TDBAccessUtils::GetAutoCommit(TCustomDASQL* Obj) { return Checked(Obj)->FAutoCommit; }
void TDBAccessUtils::SetAutoCommit(TComponent* Obj, bool Value) {
  // For a dataset the value goes to its command. A connection is not accepted here: SQLOf fails
  // the assertion for it, so its setting has to be changed on the connection itself.
  SQLOf(Obj)->SetAutoCommit(Value);
}
void TDBAccessUtils::SetLockLoginPrompt(TCustomDAConnection* Obj, bool Value) {
  Checked(Obj)->FLockLoginPrompt = Value;
}
TSQLMonitorClass TDBAccessUtils::SQLMonitorClass(TCustomDAConnection* Obj) {
  return Checked(Obj)->SQLMonitorClass();
}
TClass TDBAccessUtils::ConnectDialogClass(TCustomDAConnection* Obj) {
  return Checked(Obj)->ConnectDialogClass();
}
TDAFieldTypeMapClass TDBAccessUtils::GetFieldTypeMapClass(TCustomDAConnection* Obj) {
  return Checked(Obj)->GetFieldTypeMapClass();
}
const std::vector<TComponent*>& TDBAccessUtils::GetSQLs(TCustomDAConnection* Obj) {
  // A reference to the connection's live list, not a copy. A loop over it must not do anything
  // that adds or removes entries, which could invalidate its iterators.
  return Checked(Obj)->FSQLs;
}
void TDBAccessUtils::RegisterClient(TCustomDAConnection* Obj, TObject* Client,
                                    TConnectChangeEvent Event) {
  Checked(Obj)->RegisterClient(Client, std::move(Event));
}
void TDBAccessUtils::UnRegisterClient(TCustomDAConnection* Obj, TObject* Client) {
  Checked(Obj)->UnRegisterClient(Client);
}
TCustomDASQL* TDBAccessUtils::GetCommand(TCustomDAConnection* Obj) {
  // The connection keeps ownership, so the result must not be deleted. It is nil when the
  // connection holds no command.
  return Checked(Obj)->FCommand.get();
}
void TDBAccessUtils::Loaded(TCustomDAConnection* Obj) { Checked(Obj)->Loaded(); }
TCustomDAConnection* TDBAccessUtils::FOwner(TDAConnectionOptions* Obj) {
  return Checked(Obj)->FOwner;
}

// ---- SQL components ----

TCustomDAConnection* TDBAccessUtils::UsedConnection(TCustomDASQL* Obj) {
  return Checked(Obj)->UsedConnection();
}
TCustomDAConnection* TDBAccessUtils::UsedConnection(TComponent* Obj) {
  Checked(Obj);
  // Same order as in UsedTransaction, but without a branch for connections, so passing a
  // connection fails the assertion.
  if (IsDataSet(Obj) && DADataSetAccess().UsedConnection)
    return DADataSetAccess().UsedConnection(Obj);
  if (TCustomDASQL* sql = AsSQL(Obj)) return sql->UsedConnection();
  WrongClass(Obj);
}
void TDBAccessUtils::CheckConnection(TCustomDASQL* Obj) { Checked(Obj)->CheckConnection(); }
TDATransaction* TDBAccessUtils::GetTransaction(TCustomDASQL* Obj) {
  return Checked(Obj)->GetTransaction();
}
void TDBAccessUtils::SetTransaction(TCustomDASQL* Obj, TDATransaction* Value) {
  Checked(Obj)->SetTransaction(Value);
}
TDATransaction* TDBAccessUtils::GetFTransaction(TCustomDASQL* Obj) {
  return Checked(Obj)->FTransaction;
}
bool TDBAccessUtils::GetDesignCreate(TCustomDASQL* Obj) { return Checked(Obj)->FDesignCreate; }
void TDBAccessUtils::SetDesignCreate(TCustomDASQL* Obj, bool Value) {
  Checked(Obj)->FDesignCreate = Value;
}
bool TDBAccessUtils::GetDesignCreate(TDATransaction* Obj) { return Checked(Obj)->FDesignCreate; }
void TDBAccessUtils::SetDesignCreate(TDATransaction* Obj, bool Value) {
  Checked(Obj)->FDesignCreate = Value;
}
void TDBAccessUtils::Disconnect(TCustomDASQL* Obj) { Checked(Obj)->Disconnect(true); }
std::string TDBAccessUtils::ParseSQL(TCustomDASQL* Obj, const std::string& SQL, TDAParams* Params) {
  return Checked(Obj)->ParseSQL(SQL, Params);
}
std::unique_ptr<TDAParams> TDBAccessUtils::CreateParamsObject(TCustomDASQL* Obj) {
  // The caller owns the new object and must keep it alive for as long as a plain pointer to it is
  // in use.
  return Checked(Obj)->CreateParamsObject();
}
void TDBAccessUtils::CreateProcCall(TCustomDASQL* Obj, const std::string& Name,
                                    bool NeedDescription, bool IsQuery) {
  Checked(Obj)->CreateProcCall(Name, NeedDescription, IsQuery);
}
TCRCommand* TDBAccessUtils::GetICommand(TCustomDASQL* Obj) { return Checked(Obj)->FICommand.get(); }
// For a dataset this is the FICommand of the SQL component behind it, which keeps ownership.
TCRCommand* TDBAccessUtils::GetICommand(TComponent* Obj) { return SQLOf(Obj)->FICommand.get(); }
// An SQL component answers for itself; a dataset answers with its own
// members, so that executing a dataset opens it when its statement returns
// rows and its counts are the dataset's.
TStrings* TDBAccessUtils::GetSQL(TComponent* Obj) { return &SQLOf(Obj)->SQL(); }
void TDBAccessUtils::SetSQL(TComponent* Obj, const TStrings& Value) {
  // The dataset's own setter is used here, while GetSQL hands out the list of the dataset's
  // command for editing in place.
  if (TCustomDADataSet* dataSet = DataSetOf(Obj))
    dataSet->SetSQL(Value);
  else
    SQLOf(Obj)->SetSQL(Value);
}
std::string TDBAccessUtils::GetSQLText(TComponent* Obj) {
  if (TCustomDADataSet* dataSet = DataSetOf(Obj)) return dataSet->FinalSQL();
  return SQLOf(Obj)->FinalSQL();
}
TDAParams* TDBAccessUtils::GetParams(TComponent* Obj) {
  // The address of the live collection, so changes made through the result act on the component.
  if (TCustomDADataSet* dataSet = DataSetOf(Obj)) return &dataSet->Params();
  return &SQLOf(Obj)->Params();
}
void TDBAccessUtils::Execute(TComponent* Obj) {
  if (TCustomDADataSet* dataSet = DataSetOf(Obj))
    dataSet->Execute();
  else
    SQLOf(Obj)->Execute();
}
int TDBAccessUtils::GetRowsAffected(TComponent* Obj) {
  if (TCustomDADataSet* dataSet = DataSetOf(Obj)) return dataSet->RowsAffected();
  return SQLOf(Obj)->RowsAffected();
}
int TDBAccessUtils::GetParamsProcessed(TComponent* Obj) {
  if (TCustomDADataSet* dataSet = DataSetOf(Obj)) return dataSet->ParamsProcessed();
  return SQLOf(Obj)->ParamsProcessed();
}
void TDBAccessUtils::SetSQLText(TComponent* Obj, const std::string& SQLText, bool LockScanParams,
                                bool LockMacros) {
  // Goes to the command even for a dataset, unlike SetSQL, so the dataset's own setter is not
  // called from here. Both flags pass through unchanged.
  SQLOf(Obj)->SetSQLText(SQLText, LockScanParams, LockMacros);
}
void TDBAccessUtils::SetSQLText(TComponent* Obj, const TStrings& Lines, bool LockScanParams,
                                bool LockMacros) {
  SQLOf(Obj)->SetSQLText(Lines, LockScanParams, LockMacros);
}
void TDBAccessUtils::Open(TComponent* Obj) {
  Checked(Obj);
  // Only datasets can be opened. An SQL component fails here, as does a dataset whose Open hook is
  // unset, which would otherwise lead to calling an empty hook.
  if (!IsDataSet(Obj) || !DADataSetAccess().Open) WrongClass(Obj);
  DADataSetAccess().Open(Obj);
}
void TDBAccessUtils::SetDesigning(TComponent* Obj, bool Value, bool SetChildren) {
  Checked(Obj);
  // Lets in three families: datasets, SQL components and connections. An update object, though a
  // TComponent as well, is rejected.
  if (!IsDataSet(Obj) && !AsSQL(Obj) && !dynamic_cast<TCustomDAConnection*>(Obj)) WrongClass(Obj);
  Obj->SetDesigning(Value, SetChildren);
}
bool TDBAccessUtils::GetLockDebug(TComponent* Obj) {
  Checked(Obj);
  // SQLOf would reject a wrong class as well; testing here first puts "Obj is " before the class
  // name in the message.
  if (!AsSQL(Obj) && !IsDataSet(Obj)) WrongClass(Obj, "Obj is ");
  return SQLOf(Obj)->FLockDebug;
}
void TDBAccessUtils::SetLockDebug(TComponent* Obj, bool Value) {
  Checked(Obj);
  if (!AsSQL(Obj) && !IsDataSet(Obj)) WrongClass(Obj, "Obj is ");
  SQLOf(Obj)->FLockDebug = Value;
}

// ---- Transactions ----

TCRTransaction* TDBAccessUtils::GetITransaction(TDATransaction* Obj) {
  return Checked(Obj)->FITransaction;
}
int64_t TDBAccessUtils::GetMultiTransactionID(TDATransaction* Obj) {
  TCRTransaction* transaction = Checked(Obj)->FITransaction;
  // 0 stands for no active transaction: either there is no internal object or it is not in a
  // transaction. The nil test has to come first, since the second one reads through the pointer.
  if (!transaction || !transaction->GetInTransaction()) return 0;
  return transaction->GetMultiTransactionID();
}
int TDBAccessUtils::GetConnectionCount(TDATransaction* Obj) {
  return Checked(Obj)->ConnectionsCount();
}
// A negative index gives nil as one past the end does: the list is never
// read outside its bounds (DBAccessUtilsTest.GetConnectionOutsideTheList).
TCustomDAConnection* TDBAccessUtils::GetConnection(TDATransaction* Obj, int Index) {
  Checked(Obj);
  // With two connections, 0 and 1 are read, while -1 and 2 give nil.
  if (Index < 0 || Index >= Obj->ConnectionsCount()) return nullptr;
  return Obj->Connections(Index);
}
void TDBAccessUtils::Savepoint(TDATransaction* Obj, const std::string& Name) {
  Checked(Obj)->Savepoint(Name);
}
void TDBAccessUtils::RollbackToSavepoint(TDATransaction* Obj, const std::string& Name) {
  Checked(Obj)->RollbackToSavepoint(Name);
}
void TDBAccessUtils::ReleaseSavepoint(TDATransaction* Obj, const std::string& Name) {
  Checked(Obj)->ReleaseSavepoint(Name);
}
void TDBAccessUtils::CommitRetaining(TDATransaction* Obj) { Checked(Obj)->CommitRetaining(); }
void TDBAccessUtils::RollbackRetaining(TDATransaction* Obj) { Checked(Obj)->RollbackRetaining(); }
void TDBAccessUtils::GainTransaction(TDATransaction* Obj) { Checked(Obj)->GainTransaction(); }
void TDBAccessUtils::ReleaseTransaction(TDATransaction* Obj) { Checked(Obj)->ReleaseTransaction(); }
void TDBAccessUtils::AutoCommitTransaction(TDATransaction* Obj, bool NeedCommit) {
  Checked(Obj)->AutoCommitTransaction(NeedCommit);
}

TDATransaction* TDBAccessUtils::ComponentTransaction(TCustomDAConnection* Connection,
                                                     TDATransaction* Own) {
  // Without a connection there is no transaction to use. Nil is an ordinary result here, and
  // EndComponentUse and CommitComponentUse accept it.
  if (!Connection) return nullptr;
  // Own counts only where the connection supports several transactions. On one that does not, a
  // component with its own transaction still works in the connection's UsedTransaction.
  if (Connection->IsMultipleTransactionsSupported() && Own) return Own;
  return UsedTransaction(Connection);
}

void TDBAccessUtils::EndComponentUse(TCustomDAConnection* Connection, TDATransaction* Transaction) {
  if (!Connection) return;
  // Comes before InternalDisconnect, so the transaction is released while this use of the
  // connection still lasts. Without support for several transactions the step is skipped, but the
  // disconnect still runs.
  if (Transaction && IsMultipleTransactionsSupported(Connection)) ReleaseTransaction(Transaction);
  InternalDisconnect(Connection);
}

void TDBAccessUtils::CommitComponentUse(TCustomDAConnection* Connection,
                                        TDATransaction* Transaction, bool AutoCommit) {
  if (!Connection) return;
  // Both settings must be on: a connection with true and a component with false give false.
  const bool needCommit = GetAutoCommit(Connection) && AutoCommit;
  // Called with false too, so the transaction is told even when no commit is wanted. It is not
  // released here; that is left to EndComponentUse. Without support for several transactions
  // nothing happens.
  if (Transaction && IsMultipleTransactionsSupported(Connection))
    AutoCommitTransaction(Transaction, needCommit);
}

// ---- Parameters and macros ----

bool TDBAccessUtils::IsSharedObjectDataType(TDAParam* Obj, TFieldType DataType) {
  return Checked(Obj)->IsSharedObjectDataType(DataType);
}
bool TDBAccessUtils::IsBlobDataType(TDAParam* Obj, TFieldType DataType) {
  return Checked(Obj)->IsBlobDataType(DataType);
}
bool TDBAccessUtils::GetNational(TDAParam* Obj) { return Checked(Obj)->National(); }
TSQLParserClass TDBAccessUtils::GetParserClass(TMacros* Obj) { return Checked(Obj)->ParserClass(); }

// ---- Update SQL components ----

bool TDBAccessUtils::GetDesignCreate(TCustomDAUpdateSQL* Obj) {
  // The flag that the constructor of TCustomDAUpdateSQL takes from the designing state and that
  // Loaded clears.
  return Checked(Obj)->FDesignCreate;
}
void TDBAccessUtils::SetDesignCreate(TCustomDAUpdateSQL* Obj, bool Value) {
  Checked(Obj)->FDesignCreate = Value;
}
TClass TDBAccessUtils::GetDataSetClass(TCustomDAUpdateSQL* Obj) {
  // One of the two classes CheckUpdateComponent accepts; SQLClass gives the other.
  return Checked(Obj)->DataSetClass();
}
TClass TDBAccessUtils::GetSQLClass(TCustomDAUpdateSQL* Obj) { return Checked(Obj)->SQLClass(); }

TStringList* TDBAccessUtils::GetUpdateSQLIndex(TCustomDADataSet* Obj,
                                               TStatementType StatementType) {
  Checked(Obj);
  if (TCustomDAUpdateSQL* updateObject = Obj->UpdateObject()) {
    // A sub-object takes precedence over text: with ModifyObject set, stUpdate gives nil even if
    // ModifySQL is filled. Callers must be ready for nil and should not take it for an empty
    // statement.
    if (updateObject->GetObjectIndex(StatementType)) return nullptr;
    TStringList* list = updateObject->GetSQLIndex(StatementType);
    // An empty list counts as unset, and a type without a list gives nil from GetSQLIndex. Both
    // cases fall through to the dataset's own UpdateSQL.
    if (list && !list->Text().empty()) return list;
  }
  return Obj->UpdateSQL(StatementType);
}

// ---- Connect dialogs ----

void TDBAccessUtils::SaveServerListToRegistry(TCustomConnectDialog* Obj) {
  Checked(Obj)->SaveServerListToRegistry();
}
void TDBAccessUtils::SetConnection(TCustomConnectDialog* Obj, TCustomDAConnection* Value) {
  Checked(Obj)->SetConnection(Value);
}
void TDBAccessUtils::SetUseServerHistory(TCustomConnectDialog* Obj, bool Value) {
  Checked(Obj)->SetUseServerHistory(Value);
}
bool TDBAccessUtils::GetNeedConnect(TCustomConnectDialog* Obj) {
  return Checked(Obj)->NeedConnect();
}
void TDBAccessUtils::SetNeedConnect(TCustomConnectDialog* Obj, bool Value) {
  Checked(Obj)->SetNeedConnect(Value);
}

TStatementType UpdateKindToStatementType(TUpdateKind UpdateKind) {
  // There is no default branch, so a compiler that checks enum switches can point out a kind added
  // later. What the update kinds call modify is stUpdate among the statement types.
  switch (UpdateKind) {
    case TUpdateKind::ukModify:
      return stUpdate;
    case TUpdateKind::ukInsert:
      return stInsert;
    case TUpdateKind::ukDelete:
      return stDelete;
  }
  // Reached only by a value outside the three kinds, such as one made by a cast. There is no
  // result to give for it, so the function depends on AssertFailed not returning.
  AssertFailed("Assertion failed", __FILE__, __LINE__);
}

}  // namespace vex
