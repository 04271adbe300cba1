#include "DBFConnectionVex.h"

#include <algorithm>
#include <filesystem>

#include "CRVirtualQuery.h"
#include "DBFClassesVex.h"
#include "DBFDataTypeMapVex.h"
#include "DBFEngineVex.h"
#include "DBFRewrite.h"
#include "DBFServicesVex.h"
#include "Format.h"
#include "ODBCMetaData.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr const char* kDirectVersion = "Direct access";

}  // namespace

// ---------------------------------------------------------------------------
// TDBFDatabase

void TDBFDatabase::GetTableNames(TStrings& list) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(FPath, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    const std::string name = it->path().filename().string();
    if (SameText(ExtractFileExt(name), ".dbf")) names.push_back(name);
  }
  list.BeginUpdate();
  list.Clear();
  // The new table file of a rewrite of another table is no table of its own.
  for (const std::string& name : names) {
    if (!IsRewriteTemporary(name, names)) list.Add(name);
  }
  list.EndUpdate();
}

TDBFData* TDBFDatabase::FindTableData(const std::string& tableName) {
  TVirtualData* data = FConnection->FindVirtualData("", tableName);
  if (!data) return nullptr;
  auto* dbf = dynamic_cast<TDBFData*>(data);
  if (!dbf) throw Exception("Invalid class typecast");
  return dbf;
}

// ---------------------------------------------------------------------------
// Connectors

TCustomDBFDirectConnector::TCustomDBFDirectConnector(TDBFConnection* owner,
                                                     const std::string& database)
    : FOwner(owner) {
  (void)database;
}

TCustomDBFDirectConnector::~TCustomDBFDirectConnector() {
  if (!FInternalConnection) return;
  try {
    FInternalConnection->Disconnect();
  } catch (...) {
    // best effort: the engine connection is freed in every case
  }
  FInternalConnection.reset();
}

TDBFDirectConnector::TDBFDirectConnector(TDBFConnection* owner, const std::string& database)
    : TCustomDBFDirectConnector(owner, database) {
  // Only a Direct connection has a connector.
  VEX_ASSERT_MSG(owner && owner->Direct(), "DBFConnection: a connector without Direct");
  FInternalConnection = std::make_unique<TCRVirtualConnection>(owner);
  // Rows inserted one statement each mostly differ in their values alone.
  FInternalConnection->SetKeepsInsertShapes(true);
  // Statements of one row each run inside one engine transaction, the
  // table files seeing each row as before.
  FInternalConnection->SetHoldsInsertRuns(true);
  // A table's transactions are the connection's (StartTransaction, Commit,
  // Rollback); the engine's own statements for them would commit or roll
  // back nothing of the table files.
  FInternalConnection->SetTransactionStatementRefusal(
      "Transaction statements (BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE) are not taken "
      "on DBF tables: use the connection's StartTransaction, Commit and Rollback");
  // A trigger's statements run within the statement that fires it, where
  // each table's statement transaction would not make them all or nothing.
  FInternalConnection->SetViewAndTriggerRefusal(SViewAndTriggerRefused);
  // The engine connection keeps UseUnicode off: its text columns are wide
  // fields whatever the option says, so every letter reaches AsString
  // (DBFEveryLetterTest), and encrypted text keeps the form the tables
  // have always stored, the text's bytes of the process ANSI code page
  // (DBFPersistentTextFields.EncryptedTextKeepsItsStoredForm).
  TDBFDirectConnector::SetDatabaseName(database);
}

TDBFDirectConnector::~TDBFDirectConnector() {
  // The engine connection goes before the folder object that points to it.
  if (FInternalConnection) {
    try {
      FInternalConnection->Disconnect();
    } catch (...) {
    }
  }
}

void TDBFDirectConnector::SetDatabaseName(const std::string& databaseName) {
  FDatabaseName = databaseName;
  FDatabase = std::make_unique<TDBFDatabase>(FInternalConnection.get(), databaseName);
}

void TDBFDirectConnector::Connect() {
  const std::string& folder = FDatabaseName;
  if (folder.empty() || !DirectoryExists(folder)) throw Exception(Format(SInvalidPath, {folder}));
  TStringList files;
  FDatabase->GetTableNames(files);
  try {
    for (int i = 0; i < files.Count(); ++i) {
      const std::string& file = files[i];
      const std::string table = ChangeFileExt(file, "");
      auto data = std::make_unique<TDBFData>(folder, file, FOwner->CodePage(), FOwner->DBFFormat(),
                                             FOwner->ConnectMode(), FOwner->IndexOnReading());
      FOwner->WatchInserts(*data);
      FInternalConnection->RegisterVirtualData(folder, table, std::move(data));
    }
    FInternalConnection->Connect("");
  } catch (...) {
    // Nothing stays registered from a failed connect.
    FInternalConnection->Disconnect();
    throw;
  }
}

void TDBFDirectConnector::Disconnect() { FInternalConnection->Disconnect(); }

// ---------------------------------------------------------------------------
// TDBFConnection

TDBFConnection::TDBFConnection() = default;

TDBFConnection::~TDBFConnection() {
  try {
    Disconnect();
  } catch (...) {
    // best effort: the connector is freed in every case
  }
  FConnector.reset();
}

TCRVirtualConnection* TDBFConnection::DirectConnection() const {
  return FConnector ? FConnector->GetInternalConnection() : nullptr;
}

void TDBFConnection::WatchInserts(TDBFData& data) {
  data.SetOnInserted([this](std::optional<int64_t> generated) { FLastGeneratedValue = generated; });
  data.SetRowLimit([this](int rows) {
    if (!FChangesOneRow) return false;
    FRowsPastLimit = rows;
    return true;
  });
  data.SetOnRowChanged([this](int64_t rowid) { FLastChangedRow = rowid; });
  data.SetRowIdCheck([this](TDBFData& table) {
    return FRowIdsFile.empty() || table.File()->FileName() != FRowIdsFile ||
           (FRowIdsLineage != 0 && table.RecordNumbersLineage() == FRowIdsLineage);
  });
}

void TDBFConnection::ShareNumberFields() {
  if (TCRVirtualConnection* engine = DirectConnection()) {
    engine->SetEnableBCD(EnableBCD());
    engine->SetEnableFMTBCD(EnableFMTBCD());
  }
}

bool TDBFConnection::ConnectedDirect() const {
  TCRVirtualConnection* engine = DirectConnection();
  return FConnected && engine && engine->GetConnected();
}

TCRCommandClass TDBFConnection::GetCommandClass() {
  if (FDirect) return &TDBFDirectCommand::StaticClass();
  return &TDBFCommand::StaticClass();
}

TCRRecordSetClass TDBFConnection::GetRecordSetClass() {
  if (FDirect) return &TDBFDirectRecordSet::StaticClass();
  return &TDBFRecordSet::StaticClass();
}

TCRTransactionClass TDBFConnection::GetTransactionClass() {
  if (FDirect) return &TDBFDirectTransaction::StaticClass();
  return &TDBFTransaction::StaticClass();
}

TCRLoaderClass TDBFConnection::GetLoaderClass() {
  if (FDirect) return &TDBFDirectLoader::StaticClass();
  return &TDBFLoader::StaticClass();
}

TCRMetaDataClass TDBFConnection::GetMetaDataClass() {
  if (FDirect) return &TDBFMetaData::StaticClass();
  return &TODBCMetaData::StaticClass();
}

TCRMapRulesClass TDBFConnection::GetMapRulesClass() { return &TDBFMapRules::StaticClass(); }

void TDBFConnection::Connect(const std::string& connectString) {
  if (!FDirect) {
    TODBCConnection::Connect(connectString);
    return;
  }
  if (FConnected) return;
  try {
    if (FConnector) {
      FConnector->Disconnect();
      FConnector->SetDatabaseName(FDatabase);
    } else {
      FConnector = std::make_unique<TDBFDirectConnector>(this, FDatabase);
    }
    FConnector->Connect();
    // The engine's connection answers the Direct road's record sets: the
    // number fields this connection enables reach them there.
    ShareNumberFields();
    FConnected = true;
    FNativeConnection = true;
    TCRConnection::Connect(connectString);
  } catch (EFailOver&) {
    // the reconnect made the state
  } catch (...) {
    FConnected = false;
    throw;
  }
}

void TDBFConnection::Disconnect() {
  FLastGeneratedValue.reset();
  // By the road the connection was opened on: Direct may have been switched
  // since, and the ODBC disconnect has no handle to close then.
  if (ConnectedDirect()) {
    FConnected = false;
    FConnector->Disconnect();
    return;
  }
  if (FConnected && !FSQLHDbc) {
    FConnected = false;
    return;
  }
  TODBCConnection::Disconnect();
}

void TDBFConnection::Assign(TCRConnection* source) {
  TODBCConnection::Assign(source);
  if (source) FDatabase = source->Database();
}

TCRTransaction* TDBFConnection::GetInternalTransaction() {
  if (FInternalTransaction && !FInternalTransaction->IsExactly(GetTransactionClass())) {
    FInternalTransaction->CheckInactive();
    FInternalTransaction.reset();
  }
  return TODBCConnection::GetInternalTransaction();
}

std::string TDBFConnection::GetServerVersion() {
  return FDirect ? kDirectVersion : TODBCConnection::GetServerVersion();
}

std::string TDBFConnection::GetServerVersionFull() {
  return FDirect ? kDirectVersion : TODBCConnection::GetServerVersionFull();
}

std::string TDBFConnection::GetClientVersion() {
  return FDirect ? kDirectVersion : TODBCConnection::GetClientVersion();
}

bool TDBFConnection::SetProp(int prop, const Variant& value) {
  // A setting the open table files depend on closes them first.
  auto setReopening = [&](auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    const T v = static_cast<T>(value.ToInt32());
    if (v != field) Disconnect();
    field = v;
    return true;
  };
  switch (prop) {
    case prDatabase:
      FDatabase = PropToString(value);
      return true;
    case prCollatingSequence:
      FCollatingSequence = PropToString(value);
      return true;
    case prDirect:
      FDirect = value.ToBoolean();
      return true;
    case prCodePage:
      FCodePage = static_cast<TDBFCodePage>(value.ToInt32());
      return true;
    case prDBFFormat:
      return setReopening(FDBFFormat);
    case prConnectMode:
      return setReopening(FConnectMode);
    case prIndexOnReading:
      return setReopening(FIndexOnReading);
    case prEnableBCD:
    case prEnableFMTBCD:
      TODBCConnection::SetProp(prop, value);
      ShareNumberFields();
      return true;
    default:
      return TODBCConnection::SetProp(prop, value);
  }
}

bool TDBFConnection::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prDatabase:
      value = StringToProp(FDatabase);
      return true;
    case prCollatingSequence:
      value = StringToProp(FCollatingSequence);
      return true;
    case prDirect:
      value = FDirect;
      return true;
    case prDBFFormat:
      value = Variant(uint8_t(FDBFFormat));
      return true;
    case prCodePage:
      value = Variant(uint8_t(FCodePage));
      return true;
    case prConnectMode:
      value = Variant(uint8_t(FConnectMode));
      return true;
    case prIndexOnReading:
      value = Variant(uint8_t(FIndexOnReading));
      return true;
    case prMaxStringSize:
      value = 254;
      return true;
    case prLastInsertId:
      // The engine's row id of the last insert on the Direct road (the
      // ODBC connection knows none).
      if (ConnectedDirect()) return DirectConnection()->GetProp(prop, value);
      return TODBCConnection::GetProp(prop, value);
    default:
      return TODBCConnection::GetProp(prop, value);
  }
}

std::string TDBFConnection::GetConnectionString() {
  // Each value braced when it must be, as the ODBC provider does (a folder
  // holding ";" stays one value: DBFConnectionTest.ConnectionStringQuotesItsValues).
  std::string result =
      "DRIVER={Microsoft dBase Driver (*.dbf)};DefaultDir=" +
      QuoteConnectionValue(ExtractFilePath(FDatabase)) + ";DBQ=" + QuoteConnectionValue(FDatabase) +
      ";UID=" + QuoteConnectionValue(FUsername) + ";PWD=" + QuoteConnectionValue(FPassword);
  if (!FCollatingSequence.empty())
    result += ";CollatingSequence=" + QuoteConnectionValue(FCollatingSequence);
  return result;
}

}  // namespace vex
