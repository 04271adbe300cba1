/*
 * Implements the provider contract on in-memory SQLite and logs what reaches it, so that tests can
 * check statements and script failures. A TFakeConnection picks the server; TFakeCommand prepares
 * its SQL there, binds and steps it, and keeps a query's rows in memory. TFakeRecordSet copies
 * those rows into fetch blocks and starts over when the command's Generation changes.
 * TFakeTransaction sends its statements to the server of each listed connection. The coordinator
 * classes at the end use no database: they take their results from the static members of TFakeDtc
 * and log their calls there.
 */
#include "FakeProvider.h"

#include <sqlite3.h>

#include "CodePages.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex::test {

// ---------------------------------------------------------------------------
// TFakeServer

TFakeServer::TFakeServer() {
  if (sqlite3_open(":memory:", &FDb) != SQLITE_OK)
    throw EFakeServerError("fake server: cannot open its database");
}

TFakeServer::~TFakeServer() { sqlite3_close(FDb); }

void TFakeServer::Exec(const std::string& sql) {
  // Logged before it runs, so a statement that SQLite rejects is in the log too. RunRows differs:
  // it logs only after its SQL has been prepared.
  Log.push_back(sql);
  char* message = nullptr;
  if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied first because SQLite allocated the message and it has to be given back
    // with sqlite3_free before the throw.
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw EFakeServerError(text);
  }
}

// Leaves Log alone, so a test can look at the data without changing the statements it checks. A
// row holding 1 and NULL comes back as "1|NULL".
std::vector<std::string> TFakeServer::Query(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw EFakeServerError(sqlite3_errmsg(FDb));
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += '|';
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

// ---------------------------------------------------------------------------
// TFakeCommand

namespace {

// Binds one value by its variant type; index counts from 1, as SQLite's parameters do. The
// floating, currency and date types are tested before the integer branch, since ToInt64 would lose
// their fraction.
void BindValue(sqlite3_stmt* stmt, int index, const Variant& value) {
  const TVarType type = value.VType();
  if (value.IsClear()) {
    sqlite3_bind_null(stmt, index);
  } else if (type == (varArray | varByte)) {
    sqlite3_bind_blob(stmt, index, value.Data(), static_cast<int>(value.ElementCount()),
                      SQLITE_TRANSIENT);
  } else if (type == varSingle || type == varDouble || type == varCurrency || type == varDate) {
    sqlite3_bind_double(stmt, index, value.ToDouble());
  } else if (value.IsNumeric() || type == varBoolean) {
    sqlite3_bind_int64(stmt, index, value.ToInt64());
  } else {
    const std::string text = PropToString(value);
    // SQLITE_TRANSIENT makes SQLite take its own copy. The local text is gone by the time the
    // statement is stepped, so a plain pointer would dangle.
    sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

// Finalizes the statement on every way out of a function, exceptions included. A failed prepare
// leaves Handle null, which sqlite3_finalize accepts.
struct TStatement {
  sqlite3_stmt* Handle = nullptr;
  ~TStatement() { sqlite3_finalize(Handle); }
};

// Goes by the storage class of the value in the current row, not by the column's declared type, so
// one column may give different variant types from row to row.
Variant ColumnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return Variant::Null();
    case SQLITE_INTEGER:
      return Variant(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(stmt, column));
    case SQLITE_BLOB:
      return VarByteArrayOf(sqlite3_column_blob(stmt, column),
                            static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
    default: {
      // The text is fetched before its size, because sqlite3_column_bytes then gives the length of
      // that UTF-8 form. Using the length keeps any embedded zero characters.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return Variant(
          Utf8ToUtf16(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column)))));
    }
  }
}

constexpr int kFakeTextLength = 255;

}  // namespace

// Runs the command once for its own parameters, or once per row of the owner's arrays for a batch.
// With FBatchOffset 2 and FBatchIters 3, rows 2, 3 and 4 are bound.
void TFakeCommand::Execute() {
  auto* connection = dynamic_cast<TFakeConnection*>(FConnection);
  VEX_ASSERT(connection != nullptr);
  FExecutions = 0;
  FRowsAffected = 0;
  // A batch command's owner reports the whole batch itself.
  const bool report = !FBatchOwner && FAfterExecute;
  try {
    try {
      if (!connection->GetConnected()) throw EFakeServerError("fake server: not connected");
      if (FBatchOwner)
        RunRows(FBatchOwner->Params(), FBatchOffset, FBatchIters);
      else
        RunRows(FParams, -1, 1);
    } catch (Exception& e) {
      // DoError may clear fail, and Abort is then called instead of rethrowing the error. Whatever
      // is thrown here passes through the outer catch, so FAfterExecute(false) is called before it
      // leaves Execute.
      bool fail = true;
      connection->DoError(e, fail);
      if (fail) throw;
      Abort();
    }
  } catch (...) {
    if (report) FAfterExecute(false);
    throw;
  }
  if (report) FAfterExecute(true);
}

bool TFakeCommand::GetProp(int prop, Variant& value) {
  if (prop == prRowsAffected) {
    value = Variant(FRowsAffected);
    return true;
  }
  return TCRCommand::GetProp(prop, value);
}

void TFakeCommand::Describe(void* statement) {
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const int count = sqlite3_column_count(stmt);
  // Having result columns is what makes a statement a query, whatever its first keyword. RunRows
  // relies on this to decide whether to collect rows or count changes.
  FCommandType = count > 0 ? ctCursor : ctStatement;
  ResultColumns.clear();
  for (int i = 0; i < count; ++i) {
    // SQLite gives a declared type only for a column taken straight from a table. An expression
    // such as COUNT(*) has none and stays text of length 255, while BIGINT contains INT and
    // becomes dtInt64.
    const char* declared = sqlite3_column_decltype(stmt, i);
    std::string type = declared ? UpperCase(declared) : std::string();
    TColumn column{sqlite3_column_name(stmt, i), dtWStr, kFakeTextLength};
    if (type.find("INT") != std::string::npos)
      column = {column.Name, dtInt64, 0};
    else if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
             type.find("DOUB") != std::string::npos)
      column = {column.Name, dtFloat, 0};
    ResultColumns.push_back(column);
  }
}

TFakeCommand::~TFakeCommand() {
  if (FCursor) FCursor->Release();
}

void TFakeCommand::SetCursor(TCRCursor* value) {
  if (!KeepsCursors) return TCRCommand::SetCursor(value);
  if (value == FCursor) return;
  // The new reference is taken before the old one is released, and the destructor gives back the
  // last one held.
  if (value) value->AddRef();
  if (FCursor) FCursor->Release();
  FCursor = value;
}

// Prepares the SQL only to check it and describe its columns; that statement is finalized on
// return, and RunRows prepares its own. The base Prepare comes last, so it is not reached when
// SQLite rejects the text.
void TFakeCommand::Prepare() {
  auto* connection = dynamic_cast<TFakeConnection*>(FConnection);
  VEX_ASSERT(connection != nullptr);
  if (!connection->GetConnected()) throw EFakeServerError("fake server: not connected");
  TFakeServer& server = connection->Server();
  TStatement stmt;
  if (sqlite3_prepare_v2(server.Handle(), FSQL.c_str(), -1, &stmt.Handle, nullptr) != SQLITE_OK)
    throw EFakeServerError(sqlite3_errmsg(server.Handle()));
  Describe(stmt.Handle);
  TCRCommand::Prepare();
}

// Uses one prepared statement for all rows. The caller must have checked that FConnection is a
// TFakeConnection, because the cast here is unchecked. A failure part way leaves the earlier rows
// executed and counted.
void TFakeCommand::RunRows(TParamDescs& params, int firstRow, int rowCount) {
  TFakeServer& server = static_cast<TFakeConnection*>(FConnection)->Server();
  if (server.LoseConnection) {
    // The link is gone; the connection object still believes it is
    // connected, as a driver does until it is told to disconnect.
    server.LoseConnection = false;
    // The switch was cleared first, so only one statement fails this way. The throw comes before
    // the logging, so the lost statement does not show in the server's log.
    throw EFakeServerError("fake server: connection lost", true);
  }
  TStatement stmt;
  if (sqlite3_prepare_v2(server.Handle(), FSQL.c_str(), -1, &stmt.Handle, nullptr) != SQLITE_OK)
    throw EFakeServerError(sqlite3_errmsg(server.Handle()));
  server.Log.push_back(FSQL);
  Describe(stmt.Handle);
  const bool query = FCommandType == ctCursor;
  if (query) {
    ResultRows.clear();
    // Tells TFakeRecordSet that its positions belong to an older result. A statement without
    // columns leaves the generation and the rows as they were.
    ++Generation;
  }
  for (int r = 0; r < rowCount; ++r) {
    const int row = firstRow < 0 ? -1 : firstRow + r;
    // FailRow is an index into the owner's arrays, not into this run. With firstRow 2 and FailRow
    // 3, row 2 is executed and the second pass throws, leaving FExecutions at 1.
    if (row >= 0 && row == server.FailRow)
      throw EFakeServerError(Format("fake server: row %d rejected", row));
    // A stepped statement must be reset before it can be bound again. A reset keeps the old
    // values, so they are cleared separately.
    sqlite3_reset(stmt.Handle);
    sqlite3_clear_bindings(stmt.Handle);
    for (int i = 0; i < params.Count(); ++i) {
      TParamDesc* param = params[i];
      if (!param->GetIsBound()) {
        // Logged for the first row only, so a batch of any size gives one entry for each unbound
        // parameter.
        if (r == 0) server.Log.push_back("UNBOUND " + param->GetName());
        continue;
      }
      BindValue(stmt.Handle, i + 1, row < 0 ? param->GetValue() : param->GetItemValue(row));
    }
    int rc = sqlite3_step(stmt.Handle);
    while (query && rc == SQLITE_ROW) {
      std::vector<Variant> values;
      for (int c = 0; c < sqlite3_column_count(stmt.Handle); ++c)
        values.push_back(ColumnValue(stmt.Handle, c));
      ResultRows.push_back(std::move(values));
      rc = sqlite3_step(stmt.Handle);
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
      throw EFakeServerError(sqlite3_errmsg(server.Handle()));
    // Summed over the rows: a batch of three rows that each change two records gives 6.
    if (!query) FRowsAffected += sqlite3_changes(server.Handle());
    ++FExecutions;
    ++FParamsProcessed;
  }
  FCursorState = csExecuted;
}

// Builds the call from the Procedures entry; an unknown name raises. Parameters are rebuilt only
// when needDescribe is set, otherwise those already in FParams are kept and must follow the same
// order, since RunRows binds by position.
std::string TFakeCommand::CreateProcCall(const std::string& name, bool needDescribe, bool isQuery) {
  (void)isQuery;
  const auto found = Procedures.find(name);
  if (found == Procedures.end()) throw Exception(SOperationNotSupported);
  if (needDescribe) {
    FParams.Clear();
    for (const TProcParam& p : found->second) {
      TParamDesc* desc = AddParam();
      desc->SetName(p.Name);
      desc->SetParamType(p.Direction);
    }
  }
  // The command takes the call as its own text, as a provider's does.
  std::string call, markers;
  // Parameters a and b give "SELECT :a, :b" for FUserSQL and "SELECT ?, ?" for FSQL. With no
  // parameters both loops leave empty strings, and "SELECT 1" keeps the call valid.
  for (const TProcParam& p : found->second) {
    call += (call.empty() ? "SELECT :" : ", :") + p.Name;
    markers += markers.empty() ? "SELECT ?" : ", ?";
  }
  FUserSQL = call.empty() ? "SELECT 1" : call;
  FSQL = markers.empty() ? "SELECT 1" : markers;
  return FUserSQL;
}

// ---------------------------------------------------------------------------
// TFakeRecordSet

TFakeRecordSet::~TFakeRecordSet() {
  // An exception leaving a destructor would end the program, so a failing Close is swallowed and
  // the fetch buffer is still freed.
  try {
    Close();
  } catch (...) {
  }
  FreeFetchBuffer();
}

void TFakeRecordSet::DescribeFields() {
  const std::vector<TFakeCommand::TColumn>& columns = Command().ResultColumns;
  for (size_t i = 0; i < columns.size(); ++i) {
    auto* field = static_cast<TCRFieldDesc*>(CreateFieldDesc());
    field->SetName(columns[i].Name);
    field->SetActualName(columns[i].Name);
    field->SetDataType(columns[i].DataType);
    field->SetLength(static_cast<Word>(columns[i].Length));
    field->SetSize(DataClass().GetBufferSize(columns[i].DataType, columns[i].Length));
    field->SetFieldNo(static_cast<Word>(i + 1));
    Fields().Add(field);
  }
}

void TFakeRecordSet::FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) {
  ++FetchCalls;
  TFakeCommand& command = Command();
  // FGeneration starts at -1 and the command's at 0 or above, so the first fetch also begins from
  // a fresh position.
  if (FGeneration != command.Generation) {
    FGeneration = command.Generation;
    FPosition = 0;
    FBackPosition = 0;
  }
  const std::vector<std::vector<Variant>>& rows = command.ResultRows;
  const bool smartFetch = SmartFetchState() != sfNone;
  rowsObtained = 0;
  while (rowsObtained < FetchRows()) {
    const std::vector<Variant>* row = nullptr;
    // Both directions count up separately. With five rows, forward fetches take rows 0, 1, 2 and
    // so on, while backward ones take 4, then 3, because FBackPosition counts the rows already
    // served from the end.
    if (!fetchBack && FPosition < rows.size())
      row = &rows[FPosition++];
    else if (fetchBack && FBackPosition < rows.size())
      row = &rows[rows.size() - 1 - FBackPosition++];
    if (!row) break;
    void* rec = RecordOfBlock(block, rowsObtained);
    InitRecord(rec);
    CreateComplexFields(rec, true);
    for (int f = 0; f < Fields().Count(); ++f) {
      TFieldDesc* field = Fields()[f];
      // While smart fetch runs, the record set maps each data field to its
      // received column (-1: not received); otherwise columns go in order.
      int column = f;
      if (smartFetch) {
        if (field->FieldDescKind() != fdkData) continue;
        column = field->ActualFieldNo();
      }
      if (column < 0 || column >= static_cast<int>(row->size())) continue;
      const Variant& value = (*row)[static_cast<size_t>(column)];
      // A null is not written, so the field stays as InitRecord and CreateComplexFields left it.
      if (!value.IsNull()) PutFieldAsVariant(field, rec, value, true);
    }
    ++rowsObtained;
  }
  // Reached as soon as the last row is served, without waiting for an empty fetch: four rows in
  // blocks of two are marked fetched by the second block. An empty result is marked by the first.
  if (!fetchBack && FPosition >= rows.size()) command.SetCursorState(csFetched);
}

// ---------------------------------------------------------------------------
// TFakeTransaction

void TFakeTransaction::ExecuteStatement(const std::string& sql) {
  for (int i = 0; i < FConnections.Count(); ++i)
    static_cast<TFakeConnection*>(FConnections[i])->Server().Exec(sql);
}

void TFakeTransaction::StartTransaction() {
  CheckInactive();
  ExecuteStatement("BEGIN");
  // Set only after BEGIN has succeeded everywhere, so a failed start leaves the transaction
  // inactive.
  FActive = true;
}

void TFakeTransaction::CommitRetaining() {
  CheckActive();
  // FActive is not touched, so the transaction counts as active throughout, and each server logs
  // COMMIT followed by BEGIN.
  ExecuteStatement("COMMIT");
  ExecuteStatement("BEGIN");
}

void TFakeTransaction::RollbackRetaining() {
  CheckActive();
  ExecuteStatement("ROLLBACK");
  ExecuteStatement("BEGIN");
}

// ---------------------------------------------------------------------------
// TFakeConnection

TFakeConnection::TFakeConnection() : FOwnServer(std::make_unique<TFakeServer>()) {}

TFakeConnection::~TFakeConnection() {
  // Runs while FOwnServer still exists. Disconnect writes to the server's log, so an attached
  // server must outlive a connected connection.
  if (FConnected) Disconnect();
}

// Counts each attempt, failed ones included. The switches are tested in order, so attempts made
// while Down or DownPlain is set do not use up RefuseConnects; with RefuseConnects at 2, two
// attempts fail and the third connects.
void TFakeConnection::Connect(const std::string& connectString) {
  ++ConnectCalls;
  TFakeServer& server = Server();
  if (server.Down) throw EFakeServerError("fake server: down");
  if (server.DownPlain) throw Exception("fake server: down (plain)");
  if (server.RefuseConnects > 0) {
    --server.RefuseConnects;
    throw EFakeServerError("fake server: connection refused");
  }
  server.Log.push_back("CONNECT");
  FConnected = true;
  TCRConnection::Connect(connectString);
}

void TFakeConnection::Disconnect() {
  // Counts calls even when nothing is connected, while the log gets an entry only for a real
  // disconnect.
  ++DisconnectCalls;
  if (!FConnected) return;
  Server().Log.push_back(Format("DISCONNECT timeout=%d", FConnectionTimeout));
  FConnected = false;
}

void TFakeConnection::Ping() {
  if (!FConnected) throw EFakeServerError("fake server: not connected");
}

// Shares the source's server and connected state without owning either, so that server must
// outlive this link. A null source, or one of another class, puts the connection back on its own
// server, disconnected.
void TFakeConnection::AssignConnect(TCRConnection* source) {
  auto* fake = dynamic_cast<TFakeConnection*>(source);
  FServerLink = fake ? &fake->Server() : nullptr;
  FConnected = fake && fake->GetConnected();
  FNativeConnection = fake == nullptr;
}

TCRRecordSetClass TFakeConnection::GetRecordSetClass() { return &TFakeRecordSet::StaticClass(); }

void TFakeConnection::Enlist(TMTSTransaction* transaction) {
  // Logged before the refusal, so a failed enlistment is in EnlistLog too, while EnlistedIn keeps
  // its former value.
  EnlistLog.push_back("ENLIST");
  if (FailEnlist) throw EFakeServerError("fake server: enlistment refused");
  EnlistedIn = transaction;
}

void TFakeConnection::UnEnlist(TMTSTransaction* transaction) {
  (void)transaction;
  EnlistLog.push_back("UNENLIST");
  EnlistedIn = nullptr;
}

bool TFakeConnection::SetProp(int prop, const Variant& value) {
  PropLog.push_back(prop);
  if (prop >= 1000) {
    ProviderProps[prop] = value;
    return true;
  }
  if (prop == prConnectionTimeout) {
    FConnectionTimeout = value.ToInt32();
    return true;
  }
  return TCRConnection::SetProp(prop, value);
}

bool TFakeConnection::GetProp(int prop, Variant& value) {
  if (prop >= 1000) {
    auto found = ProviderProps.find(prop);
    // A code that was never set gives an empty Variant and still counts as handled, so the base
    // class is not asked.
    value = found == ProviderProps.end() ? Variant() : found->second;
    return true;
  }
  if (prop == prConnectionTimeout) {
    value = Variant(FConnectionTimeout);
    return true;
  }
  return TCRConnection::GetProp(prop, value);
}

// ---------------------------------------------------------------------------
// TFakePool

bool TFakePool::PutConnection(TCRConnection* connection) {
  // Recorded whether or not it is kept. With Keep off the object is deleted at once, so the entry
  // may be counted but not followed.
  Returned.push_back(connection);
  if (!Keep) delete connection;
  return Keep;
}

// ---------------------------------------------------------------------------
// TFakeDtc

namespace {

// Logs its own destruction, so a test can see from the position of "RELEASE" whether the
// transaction was let go after it was completed. Commit and Abort both answer with CompleteResult.
class TFakeDtcTransaction : public ICRTransactionSC {
 public:
  ~TFakeDtcTransaction() override { TFakeDtc::Log.push_back("RELEASE"); }
  HRESULT Commit(bool retaining, uint32_t grfTC, uint32_t grfRM) override {
    TFakeDtc::Log.push_back(
        Format("COMMIT retaining=%d tc=%d rm=%d", int(retaining), int(grfTC), int(grfRM)));
    return TFakeDtc::CompleteResult;
  }
  HRESULT Abort(const void* reason, bool retaining, bool async) override {
    TFakeDtc::Log.push_back(Format("ABORT reason=%d retaining=%d async=%d", int(reason != nullptr),
                                   int(retaining), int(async)));
    return TFakeDtc::CompleteResult;
  }
};

class TFakeDispenser : public ICRTransactionDispenserSC {
 public:
  ~TFakeDispenser() override { TFakeDtc::Log.push_back("DISPENSER RELEASED"); }
  // The call is logged and the level stored before the scripted failure, so a refused BEGIN can be
  // checked too. On failure the output pointer is not written.
  HRESULT BeginTransaction(void* outer, int32_t isoLevel, uint32_t isoFlags, void* options,
                           ICRTransactionSC** transaction) override {
    TFakeDtc::LastIsolationLevel = isoLevel;
    TFakeDtc::Log.push_back(Format("BEGIN level=%x flags=%d outer=%d options=%d", isoLevel,
                                   int(isoFlags), int(outer != nullptr), int(options != nullptr)));
    if (Failed(TFakeDtc::BeginResult)) return TFakeDtc::BeginResult;
    *transaction = new TFakeDtcTransaction;
    return S_OK;
  }
};

// Entry point that hands out a new dispenser for each successful call. The cast to the interface
// type matters because the caller gets the pointer back through a void pointer and has to read it
// as that interface.
HRESULT FakeGetTransactionManagerEx(const char* host, const char* tmName, const TGUID& riid,
                                    uint32_t options, void* config, void** object) {
  TFakeDtc::Log.push_back(Format("MANAGER host=%d tm=%d iid=%s options=%d config=%d",
                                 int(host != nullptr), int(tmName != nullptr), GUIDToString(riid),
                                 int(options), int(config != nullptr)));
  if (Failed(TFakeDtc::ManagerResult)) return TFakeDtc::ManagerResult;
  ++TFakeDtc::DispensersCreated;
  *object = static_cast<ICRTransactionDispenserSC*>(new TFakeDispenser);
  return S_OK;
}

}  // namespace

// Everything here is static and would otherwise carry over from one test to the next. Call it
// before setting scripted results, since it puts them back to S_OK.
void TFakeDtc::Install() {
  Log.clear();
  ManagerResult = S_OK;
  BeginResult = S_OK;
  CompleteResult = S_OK;
  LastIsolationLevel = 0;
  DispensersCreated = 0;
  SetDtcEntryPoint(&FakeGetTransactionManagerEx);
}

}  // namespace vex::test
