// TODBCConnection, TODBCTransaction and TODBCSQLInfo.
#include <sql.h>
#include <sqlext.h>

#include "CodePages.h"
#include "Format.h"
#include "ODBCClasses.h"
#include "ODBCMetaData.h"
#include "ODBCServices.h"

namespace vex {

// A semicolon would end the value early and braces have a meaning of their own, so a value with
// any of them is put in braces. Inside, only the closing brace is doubled: a;b}c becomes {a;b}}c}.
// Other values are returned unchanged.
std::string QuoteConnectionValue(const std::string& value) {
  if (value.find_first_of(";{}") == std::string::npos) return value;
  std::string result = "{";
  for (char c : value) {
    result += c;
    if (c == '}') result += '}';
  }
  return result + "}";
}

// Without a connection there is no driver to ask, and names count as mixed case.
TIdentCase TODBCSQLInfo::IdentCase() const {
  return FConnection ? FConnection->IdentCase() : icMixed;
}

// ---------------------------------------------------------------------------
// TODBCConnection

TODBCConnection::TODBCConnection() = default;

TODBCConnection::~TODBCConnection() {
  try {
    Disconnect();
  } catch (...) {
    // best effort: the handle is freed in every case
  }
  // The environment goes last, because Disconnect reaches the driver through it.
  FInternalTransaction.reset();
  FODBCEnv.reset();
}

std::unique_ptr<TSQLInfo> TODBCConnection::CreateSQLInfo() {
  std::unique_ptr<TSQLInfo> info = TCRConnection::CreateSQLInfo();
  // IdentCase reads the connection through this pointer, so the answer follows the driver the
  // connection is logged in to.
  if (auto* odbcInfo = dynamic_cast<TODBCSQLInfo*>(info.get())) odbcInfo->SetConnection(this);
  return info;
}

TCRRecordSetClass TODBCConnection::GetRecordSetClass() { return &TODBCRecordSet::StaticClass(); }

TCRLoaderClass TODBCConnection::GetLoaderClass() { return &TODBCLoader::StaticClass(); }

TCRMetaDataClass TODBCConnection::GetMetaDataClass() { return &TODBCMetaData::StaticClass(); }

TODBCCliAPI& TODBCConnection::Cli() const {
  // The environment is set by Connect or AssignConnect, so no driver call is possible before one
  // of them has run.
  VEX_ASSERT(FODBCEnv && FODBCEnv->Cli());
  return *FODBCEnv->Cli();
}

void TODBCConnection::Check(SQLRETURN returnCode) {
  if (IsODBCError(returnCode)) ProcessError(SQL_HANDLE_DBC, FSQLHDbc, FComponent, returnCode);
}

// The diagnostics are collected before DoError runs, since a handler may use the connection and so
// clear them. A handler that sets fail to false suppresses the error itself, but the operation
// still ends, through Abort.
void TODBCConnection::ProcessError(SQLSMALLINT handleType, SQLHANDLE handle, TComponent* component,
                                   SQLRETURN errorCode) {
  std::unique_ptr<EODBCError> error = Cli().GetODBCError(handleType, handle, errorCode);
  error->SetComponent(component);
  bool fail = true;
  DoError(*error, fail);
  if (fail) error->Throw();
  Abort();
}

std::string TODBCConnection::GetConnectionString() {
  TDSNType kind = FDSNType;
  // The equals sign is tested first, so FILEDSN=sales.dsn counts as a full connection string even
  // though it contains .dsn. A server text with neither is taken as the name of a data source.
  if (kind == ntAuto) {
    if (FServer.find('=') != std::string::npos)
      kind = ntConnectionString;
    else if (FServer.find(".dsn") != std::string::npos)
      kind = ntFile;
    else
      kind = ntName;
  }
  // Values are braced only when they must be (see QuoteConnectionValue and
  // OdbcConnectionTest.PasswordWithSeparatorsLogsIn). An empty user name or
  // password is left out: "UID=" would override the user a data source
  // names itself (see OdbcConnectionTest.EmptyUserLeavesTheDataSourcesUser).
  std::string credentials;
  if (!FUsername.empty()) credentials += ";UID=" + QuoteConnectionValue(FUsername);
  if (!FPassword.empty()) credentials += ";PWD=" + QuoteConnectionValue(FPassword);
  switch (kind) {
    case ntName:
      return "DSN=" + QuoteConnectionValue(FServer) + credentials;
    case ntFile:
      return "FILEDSN=" + QuoteConnectionValue(FServer) + credentials;
    default: {
      // In a full connection string the user and password it already names win: with UID=ann in
      // the text, FUsername is not added. Missing ones are appended, each with its own leading
      // semicolon.
      std::string result = FServer;
      if (result.find("UID=") == std::string::npos && !FUsername.empty())
        result += ";UID=" + QuoteConnectionValue(FUsername);
      if (result.find("PWD=") == std::string::npos && !FPassword.empty())
        result += ";PWD=" + QuoteConnectionValue(FPassword);
      return result;
    }
  }
}

std::string TODBCConnection::GetInfoText(SQLUSMALLINT infoType) {
  SQLWCHAR buffer[256] = {0};  // 512 bytes, of which 256 are offered to the driver
  SQLSMALLINT length = 0;
  Check(Cli().SQLGetInfoStr(FSQLHDbc, infoType, buffer, 256, &length));
  // The last unit is forced to zero so that building the string stops inside the buffer.
  buffer[255] = 0;
  return Utf16ToUtf8(std::u16string(buffer));
}

std::string TODBCConnection::GetDriverODBCVersion() { return GetInfoText(SQL_DRIVER_ODBC_VER); }
std::string TODBCConnection::GetServerVersion() { return GetInfoText(SQL_DBMS_VER); }
std::string TODBCConnection::GetServerVersionFull() {
  return GetInfoText(SQL_DBMS_NAME) + " " + GetInfoText(SQL_DBMS_VER);
}
std::string TODBCConnection::GetClientVersion() { return GetInfoText(SQL_DRIVER_VER); }

namespace {

// "major.minor" as major * 256 + minor; a part that is not a number is 0.
uint16_t ParseODBCVersion(const std::string& text) {
  // Each part has to fit in a byte, and the limit also keeps the sum from overflowing on long
  // digit strings. 03.51 gives 3 * 256 + 51 = 819. In 3.51.2 the second part is 51.2, which is no
  // number, so the result is 768.
  auto number = [](const std::string& part) {
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
      if (value > 255) return 0;
    }
    return value;
  };
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return static_cast<uint16_t>(number(text) * 256);
  return static_cast<uint16_t>(number(text.substr(0, dot)) * 256 + number(text.substr(dot + 1)));
}

}  // namespace

void TODBCConnection::Connect(const std::string& connectString) {
  (void)connectString;
  if (FConnected) return;
  if (!FODBCEnv) FODBCEnv = GetEnvironment();
  if (!FODBCEnv->IsInited()) FODBCEnv->InitEnvironment();
  try {
    // A failed allocation leaves no connection handle to ask, so the error is read from the
    // environment.
    const SQLRETURN rc = FDbcHandle.Alloc(Cli(), FODBCEnv->SQLHEnv());
    if (IsODBCError(rc)) ProcessError(SQL_HANDLE_ENV, FODBCEnv->SQLHEnv(), FComponent, rc);
    FSQLHDbc = FDbcHandle.Get();
    // The login timeout has to be set before the driver connects. With 0 the attribute is not
    // touched and the driver's own default applies.
    if (FConnectionTimeout != 0)
      Check(Cli().SQLSetConnectAttrInt(FSQLHDbc, SQL_ATTR_LOGIN_TIMEOUT, IntPtr(FConnectionTimeout),
                                       0));
    std::u16string text = Utf8ToUtf16(GetConnectionString());
    // No window handle and SQL_DRIVER_NOPROMPT: an incomplete connection string fails instead of
    // opening a dialog.
    Check(Cli().SQLDriverConnect(FSQLHDbc, nullptr, text.data(),
                                 static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT));
    // Set as soon as the driver is connected and before the queries that follow, because the
    // handler below uses it to tell whether the handle needs SQLDisconnect before it is freed.
    FConnected = true;
    FNativeConnection = true;
    // Statements are allocated with this token. Invalidating it tells their owners that the
    // handles went away with the connection.
    FDbcToken = std::make_shared<TODBCDbcToken>();
    FDriverODBCVer = ParseODBCVersion(GetDriverODBCVersion());
    SQLUSMALLINT identifierCase = 0;
    Check(Cli().SQLGetInfoInt(FSQLHDbc, SQL_IDENTIFIER_CASE, &identifierCase,
                              sizeof(identifierCase), nullptr));
    switch (identifierCase) {
      case SQL_IC_UPPER:
        FIdentCase = icUpper;
        break;
      case SQL_IC_LOWER:
        FIdentCase = icLower;
        break;
      case SQL_IC_SENSITIVE:
        FIdentCase = icMixedCaseSensitive;
        break;
      default:
        FIdentCase = icMixed;
    }
    AfterDriverConnect();
    TCRConnection::Connect(connectString);
  } catch (EFailOver&) {
    // the reconnect made the state
  } catch (...) {
    // The token is invalidated before the disconnect, which frees the statements made so far. The
    // result of the disconnect is ignored, so the exception that brought control here is the one
    // that goes on.
    if (FDbcToken) FDbcToken->Invalidate();
    FDbcToken.reset();
    if (FDbcHandle && FConnected) Cli().SQLDisconnect(FDbcHandle.Get());
    FDbcHandle.Free();
    FSQLHDbc = nullptr;
    FConnected = false;
    throw;
  }
}

// Creates the token on first use, so a statement allocated before Connect has made one still gets
// a token to watch.
const IODBCDbcToken& TODBCConnection::DbcToken() {
  if (!FDbcToken) FDbcToken = std::make_shared<TODBCDbcToken>();
  return FDbcToken;
}

void TODBCConnection::Disconnect() {
  if (!FConnected) return;
  FConnected = false;
  // The state of a closed connection comes first, since the disconnect may
  // raise; the handle is freed after its error was read.
  const bool native = FNativeConnection;
  // Everything needed for the disconnect is moved to locals while the fields are reset. The local
  // handle is freed when the method ends, by return or by exception, and so only after
  // ProcessError has read from it. For a connection made by AssignConnect that local is empty,
  // because only the raw handle was copied.
  const SQLHANDLE dbc = FSQLHDbc;
  TODBCDbcHandle owned = std::move(FDbcHandle);
  FSQLHDbc = nullptr;
  FNativeConnection = true;
  // The next connect may lead to another database, so both names have to be asked for again.
  FCachedCatalog.clear();
  FCachedSchema.clear();
  // A connection assigned from another leaves the token to the owner of
  // the handle.
  IODBCDbcToken token = std::move(FDbcToken);
  // A borrowed handle is not disconnected here: that is left to the connection that opened it.
  if (native && dbc) {
    const SQLRETURN rc = Cli().SQLDisconnect(dbc);
    // Refused (the SQLite driver refuses while a statement is prepared), the
    // handle keeps its statements, which their owners still free (see
    // OdbcCommandTest.RefusedDisconnectLeavesStatementsToTheirOwners).
    if (IsODBCError(rc)) ProcessError(SQL_HANDLE_DBC, dbc, FComponent, rc);
    // The driver manager freed the statements of the handle: their owners
    // must not free them again.
    if (token) token->Invalidate();
  }
}

void TODBCConnection::Ping() {
  TODBCCommand command;
  command.SetConnection(this);
  command.SetSQL("SELECT 1");
  try {
    command.Execute();
  } catch (EODBCError& e) {
    // These two states report a lost or impossible connection, so they go on to the caller at
    // once.
    if (e.State() == "08001" || e.State() == "08S01") throw;
    // The server answered with some other error, unless the driver knows the
    // connection is gone: psqlODBC first reports a backend the server ended
    // as 57P01 (see OdbcConnectionTest.PingOnTerminatedBackendRaises).
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = Cli().SQLGetConnectAttrInt(FSQLHDbc, SQL_ATTR_CONNECTION_DEAD, &dead,
                                              sizeof(dead), nullptr);
    // The bare throw passes on the original error of the query. If the attribute cannot be read,
    // the connection counts as alive.
    if (!IsODBCError(rc) && dead == SQL_CD_TRUE) throw;
  }
}

// Copies settings only. Handle, token and connected state are shared by AssignConnect, which calls
// this first.
void TODBCConnection::Assign(TCRConnection* source) {
  TCRConnection::Assign(source);
  if (auto* odbc = dynamic_cast<TODBCConnection*>(source)) {
    FUseUnicode = odbc->FUseUnicode;
    FConnectionTimeout = odbc->FConnectionTimeout;
    FDSNType = odbc->FDSNType;
    FVarBinaryAsBlob = odbc->FVarBinaryAsBlob;
    FLongVarBinaryAsBlob = odbc->FLongVarBinaryAsBlob;
    FColumnWiseBinding = odbc->FColumnWiseBinding;
  }
}

void TODBCConnection::AssignConnect(TCRConnection* source) {
  // Assigning a connection to itself has to stop here, or the Disconnect below would close the
  // very handle to be shared. A null source just disconnects.
  if (source == this) return;
  Disconnect();
  if (!source) return;
  Assign(source);
  auto* odbc = dynamic_cast<TODBCConnection*>(source);
  VEX_ASSERT(odbc != nullptr);
  FODBCEnv = odbc->FODBCEnv;
  FSQLHDbc = odbc->FSQLHDbc;
  // Both connections share one token, so when the owner of the handle disconnects, statements made
  // through this connection are marked as gone too.
  FDbcToken = odbc->DbcToken();
  FDriverODBCVer = odbc->FDriverODBCVer;
  FIdentCase = odbc->FIdentCase;
  FCachedCatalog = odbc->FCachedCatalog;
  FCachedSchema = odbc->FCachedSchema;
  GetInternalTransaction()->AssignConnect(odbc->GetInternalTransaction());
  FConnected = true;
  // This flag makes Disconnect drop the shared handle without closing it.
  FNativeConnection = false;
}

std::string TODBCConnection::GetCachedCatalog() {
  // Empty means not asked yet, so a name found is kept until Disconnect, even if the session moves
  // to another catalog meanwhile. An empty answer is asked for again on the next call.
  if (FCachedCatalog.empty()) FCachedCatalog = GetCurrentCatalog();
  return FCachedCatalog;
}

std::string TODBCConnection::GetCachedSchema() {
  if (FCachedSchema.empty()) FCachedSchema = GetCurrentSchema();
  return FCachedSchema;
}

void TODBCConnection::ExecSQL(const std::string& sql) {
  // The command has no parameters and is not prepared, so Execute runs the text directly, and the
  // statement is freed when the local command is destroyed.
  TODBCCommand command;
  command.SetConnection(this);
  command.SetComponent(FComponent);
  command.SetSQL(sql);
  command.Execute();
}

// The return value tells whether this call opened the transaction. Only after true may
// EndOwnTransaction be called, since otherwise it would end the program's own transaction.
bool TODBCConnection::BeginOwnTransaction() {
  TODBCCliAPI& cli = Cli();
  SQLULEN autoCommit = SQL_AUTOCOMMIT_ON;
  Check(cli.SQLGetConnectAttrInt(FSQLHDbc, SQL_ATTR_AUTOCOMMIT, &autoCommit, sizeof(autoCommit),
                                 nullptr));
  if (autoCommit != SQL_AUTOCOMMIT_ON) return false;  // the program's transaction
  Check(cli.SQLSetConnectAttrInt(FSQLHDbc, SQL_ATTR_AUTOCOMMIT, IntPtr(SQL_AUTOCOMMIT_OFF), 0));
  return true;
}

void TODBCConnection::EndOwnTransaction(bool commit) {
  TODBCCliAPI& cli = Cli();
  const SQLRETURN ended =
      cli.SQLEndTran(SQL_HANDLE_DBC, FSQLHDbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
  // Autocommit goes on again even when the end failed (a failed commit
  // leaves nothing of the transaction on the server), after the end's error
  // is read: the next call on the handle clears its diagnostics.
  auto restore = [&] {
    return cli.SQLSetConnectAttrInt(FSQLHDbc, SQL_ATTR_AUTOCOMMIT, IntPtr(SQL_AUTOCOMMIT_ON), 0);
  };
  try {
    // An error of the commit or rollback takes precedence: the handler restores autocommit without
    // looking at the result. The restore is checked only when the end itself succeeded.
    Check(ended);
  } catch (...) {
    restore();
    throw;
  }
  Check(restore());
}

bool TODBCConnection::SetProp(int prop, const Variant& value) {
  // Most of these values are only stored. The connection timeout and the DSN type are read by
  // Connect, so on an open connection they wait for the next one.
  switch (prop) {
    case prUseUnicode:
      FUseUnicode = value.ToBoolean();
      return true;
    case prConnectionTimeout:
      FConnectionTimeout = value.ToUInt32();
      return true;
    case prDSNType:
      FDSNType = static_cast<TDSNType>(value.ToInt32());
      return true;
    case prDetectFieldsOnPrepare:
      FDetectFieldsOnPrepare = value.ToBoolean();
      return true;
    case prVarBinaryAsBlob:
      FVarBinaryAsBlob = value.ToBoolean();
      return true;
    case prLongVarBinaryAsBlob:
      FLongVarBinaryAsBlob = value.ToBoolean();
      return true;
    case prColumnWiseBinding:
      FColumnWiseBinding = value.ToBoolean();
      return true;
    case prDriverManager:
      SetDriverManagerName(PropToString(value));
      return true;
    default:
      return TCRConnection::SetProp(prop, value);
  }
}

bool TODBCConnection::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prUseUnicode:
      value = FUseUnicode;
      return true;
    case prConnectionTimeout:
      value = FConnectionTimeout;
      return true;
    case prDSNType:
      value = static_cast<int32_t>(FDSNType);
      return true;
    case prDetectFieldsOnPrepare:
      value = FDetectFieldsOnPrepare;
      return true;
    case prVarBinaryAsBlob:
      value = FVarBinaryAsBlob;
      return true;
    case prLongVarBinaryAsBlob:
      value = FLongVarBinaryAsBlob;
      return true;
    case prColumnWiseBinding:
      value = FColumnWiseBinding;
      return true;
    case prDriverManager:
      value = StringToProp(DriverManagerName());
      return true;
    case prMaxStringSize:
      // A fixed limit: SetProp has no case for this property and passes it to the base class.
      value = 4000;
      return true;
    default:
      return TCRConnection::GetProp(prop, value);
  }
}

// ---------------------------------------------------------------------------
// TODBCTransaction

TODBCConnection* TODBCTransaction::FirstConnection() {
  // The transaction is run on its first connection alone. The list must not be empty, which
  // StartTransaction checks before it gets here.
  auto* connection = dynamic_cast<TODBCConnection*>(FConnections[0]);
  VEX_ASSERT(connection != nullptr);
  return connection;
}

void TODBCTransaction::StartTransaction() {
  if (FConnections.Count() == 0) throw Exception(SNoConnectionsInTransaction);
  TODBCConnection* connection = FirstConnection();
  if (!connection->GetConnected()) throw Exception(SConnectionInTransactionNotActive);
  intptr_t level = 0;
  switch (FIsolationLevel) {
    case ilReadCommitted:
      level = SQL_TXN_READ_COMMITTED;
      break;
    case ilReadUnCommitted:
      level = SQL_TXN_READ_UNCOMMITTED;
      break;
    case ilRepeatableRead:
      level = SQL_TXN_REPEATABLE_READ;
      break;
    // ODBC's own levels have no snapshot, so it is mapped to serializable, the strictest of them.
    // The level is chosen before any driver call, so an unsupported one changes nothing on the
    // connection.
    case ilIsolated:
    case ilSnapshot:
      level = SQL_TXN_SERIALIZABLE;
      break;
    default:
      throw Exception(SUnsupportedIsolationLevel);
  }
  TODBCCliAPI& cli = connection->Cli();
  // ODBC has no call to begin a transaction: it starts with the first statement after autocommit
  // goes off. The isolation level is set before that, because it cannot be changed while a
  // transaction is open.
  connection->Check(
      cli.SQLSetConnectAttrInt(connection->SQLHDbc(), SQL_ATTR_TXN_ISOLATION, IntPtr(level), 0));
  connection->Check(cli.SQLSetConnectAttrInt(connection->SQLHDbc(), SQL_ATTR_AUTOCOMMIT,
                                             IntPtr(SQL_AUTOCOMMIT_OFF), 0));
  // Set only after both driver calls have succeeded, so a failed start does not leave the
  // transaction marked active.
  FActive = true;
  FNativeTransaction = true;
}

void TODBCTransaction::EndNativeTransaction(bool commit) {
  TODBCConnection* connection = FirstConnection();
  TODBCCliAPI& cli = connection->Cli();
  // The transaction has to be ended before autocommit goes on, because switching it on commits
  // whatever is still open, even where a rollback was wanted. If the end fails, Check raises and
  // autocommit is not touched.
  connection->Check(
      cli.SQLEndTran(SQL_HANDLE_DBC, connection->SQLHDbc(), commit ? SQL_COMMIT : SQL_ROLLBACK));
  connection->Check(cli.SQLSetConnectAttrInt(connection->SQLHDbc(), SQL_ATTR_AUTOCOMMIT,
                                             IntPtr(SQL_AUTOCOMMIT_ON), 0));
}

void TODBCTransaction::ExecuteStatement(const std::string& sql) { FirstConnection()->ExecSQL(sql); }

}  // namespace vex
