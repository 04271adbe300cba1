// TODBCCommand: preparing, executing, parameter arrays, data at execution,
// output parameters, procedure calls and the data type tables.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "NumText.h"
#include "ODBCClasses.h"

namespace vex {

TODBCCommand::~TODBCCommand() {
  try {
    Unprepare();
  } catch (...) {
    // best effort
  }
}

TODBCCliAPI& TODBCCommand::Cli() const { return FConnection->Cli(); }

// ProcessError reads the diagnostics from the statement handle, so Check has to run before any
// further call on that handle: the next call clears them.
void TODBCCommand::Check(SQLRETURN returnCode) {
  if (IsODBCError(returnCode))
    FConnection->ProcessError(SQL_HANDLE_STMT, FStmt.Get(), FComponent, returnCode);
}

// The kept statement belongs to the old connection and is freed while FConnection still points to
// it. A connection of another class leaves FConnection null, which Prepare and InitProcParams
// answer with SConnectionNotDefined.
void TODBCCommand::SetConnection(TCRConnection* value) {
  if (value == FConnection) return;
  FDirectStmt.Free();  // made on the connection before
  TCRCommand::SetConnection(value);
  FConnection = dynamic_cast<TODBCConnection*>(value);
}

// The timeout is only stored here. Prepare hands it to the driver, and since Prepare returns at
// once for a statement already held, a change takes effect after the next Unprepare.
bool TODBCCommand::SetProp(int prop, const Variant& value) {
  if (prop == prCommandTimeout) {
    FCommandTimeout = value.ToUInt32();
    return true;
  }
  return TCRCommand::SetProp(prop, value);
}

bool TODBCCommand::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prCommandTimeout:
      value = FCommandTimeout;
      return true;
    case prRowsAffected:
      value = FRowsAffected;
      return true;
    default:
      return TCRCommand::GetProp(prop, value);
  }
}

void TODBCCommand::Prepare() {
  if (FStmt) return;
  if (!FConnection) throw Exception(SConnectionNotDefined);
  // A statement whose connect has ended is gone with it: its owner forgets
  // it and a new one is made.
  if (FDirectExec && FDirectStmt) {
    // A direct run takes over the handle that KeepDirectStmt put aside, together with the timeout
    // that handle still carries. This spares an allocation for each of a series of plain
    // statements.
    FStmt = std::move(FDirectStmt);
    FStmtTimeout = FDirectStmtTimeout;
  } else {
    FDirectStmt.Free();
    // No statement exists yet when the allocation fails, so its error is read from the connection
    // handle and not through Check.
    const SQLRETURN rc = FStmt.Alloc(Cli(), FConnection->SQLHDbc(), FConnection->DbcToken());
    if (IsODBCError(rc))
      FConnection->ProcessError(SQL_HANDLE_DBC, FConnection->SQLHDbc(), FComponent, rc);
    // A new handle starts with a query timeout of 0, meaning no limit, so the default needs no
    // driver call. A reused handle last set to 30 differs from a command timeout of 0, and the 0
    // is then sent.
    FStmtTimeout = 0;
  }
  try {
    if (FCommandTimeout != FStmtTimeout) {
      Check(
          Cli().SQLSetStmtAttrInt(FStmt.Get(), SQL_ATTR_QUERY_TIMEOUT, IntPtr(FCommandTimeout), 0));
      FStmtTimeout = FCommandTimeout;
    }
    PrepareStatement();
  } catch (...) {
    // The waiting text goes along with the handle. If it stayed, ExecuteStatement would run it in
    // place of whatever is prepared next.
    FDirectText.clear();
    FStmt.Free();
    throw;
  }
  FCursorState = csPrepared;
}

void TODBCCommand::PrepareStatement() {
  // SQL made up of blanks, tabs and line ends only is refused before the driver sees it.
  const size_t first = FSQL.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) throw Exception(SNoSQLStatement);
  std::string text = FSQL;
  if (!FConnection->IsCommentAllowed()) {
    // Re-assembled from the lexemes with blanks kept and comments left out.
    std::unique_ptr<TParser> parser = CommandClass().GetParserClass()->Create(text);
    // The lexemes are joined with nothing between them, so the blanks have to come through as
    // lexemes of their own: without them SELECT 1 would become SELECT1. Upper-casing stays off
    // because it would alter names and literals.
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    parser->SetUppered(false);
    parser->SetQuotedString(true);
    std::string stripped;
    std::string lexeme;
    while (parser->GetNext(lexeme) != lcEnd) stripped += lexeme;
    text = stripped;
  }
  std::u16string wide = Utf8ToUtf16(text);
  if (FDirectExec) {
    // Nothing reaches the driver on this path, so an error in the SQL shows up at execution and
    // not in Prepare.
    FDirectText = std::move(wide);  // ExecuteStatement runs it
    return;
  }
  // The length counts UTF-16 units, not bytes.
  Check(Cli().SQLPrepare(FStmt.Get(), wide.data(), static_cast<SQLINTEGER>(wide.size())));
}

// Frees the statement in use and forgets any direct text. A handle kept in FDirectStmt is left
// alone, ready for the next direct run.
void TODBCCommand::Unprepare() {
  FDirectText.clear();
  if (!FStmt.IsHeld()) return;
  FCursorState = csInactive;
  FStmt.Free();
}

// Puts the statement of a finished direct run aside for the next one. SQL_CLOSE drops any open
// result and, unlike SQLCloseCursor, is no error when no cursor is open. A handle that cannot be
// closed is freed instead of being reused.
void TODBCCommand::KeepDirectStmt() {
  FDirectText.clear();
  FCursorState = csInactive;
  if (!FStmt) return;
  if (IsODBCError(Cli().SQLFreeStmt(FStmt.Get(), SQL_CLOSE))) {
    FStmt.Free();
    return;
  }
  FDirectStmt = std::move(FStmt);
  FDirectStmtTimeout = FStmtTimeout;
}

void TODBCCommand::SetCursorState(TCursorState value) {
  if (value == FCursorState) return;
  // Any change away from csFetching closes the driver's cursor. The return code is not looked at,
  // and the new state is set either way.
  if (FCursorState == csFetching && FStmt.Get()) Cli().SQLCloseCursor(FStmt.Get());
  FCursorState = value;
}

void TODBCCommand::DetectCommandType() {
  SQLSMALLINT columns = 0;
  // No result columns means a statement without a result set. The answer describes the current
  // result of the handle, so ExecuteStatement asks again after moving to the next result.
  Check(Cli().SQLNumResultCols(FStmt.Get(), &columns));
  FCommandType = columns < 1 ? ctStatement : ctCursor;
}

// ---------------------------------------------------------------------------
// Execution

void TODBCCommand::InternalExecuteBatch(int iters, int offset) {
  // The batch travels to Execute, ExecuteStatement and PutDataAtExecParams through these fields:
  // iters rows, starting at row offset of the parameter values.
  FBatchIters = iters;
  FBatchOffset = offset;
  FParamsProcessed = 0;
  FParamsProcessedCount = 0;
  const bool prepared = GetPrepared();
  if (!prepared) Prepare();
  // The status array and the processed count are handed over for this
  // execution only: both are withdrawn before the array is released, so no
  // later execution writes into freed memory (see
  // OdbcCommandTest.StatusArrayWithdrawnAfterBatch).
  struct TWithdraw {
    TODBCCommand* Self;
    // The object lives inside the try block, so it runs before the handler and before the closing
    // Unprepare, while the statement is still held. The type field tells which of the two pointers
    // was handed over. It is then set to 0, which equals neither SQL_PARC constant, so a later
    // single execution counts no rows.
    ~TWithdraw() {
      if (Self->FStmt) {
        if (Self->FParamsProcessedType == SQL_PARC_BATCH)
          Self->Cli().SQLSetStmtAttrPtr(Self->FStmt.Get(), SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        else if (Self->FParamsProcessedType == SQL_PARC_NO_BATCH)
          Self->Cli().SQLSetStmtAttrPtr(Self->FStmt.Get(), SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr,
                                        0);
      }
      Self->FParamsProcessedArray.clear();
      Self->FParamsProcessedArray.shrink_to_fit();
      Self->FParamsProcessedType = 0;
      Self->FBatchIters = 1;
      Self->FBatchOffset = 0;
    }
  };
  try {
    TWithdraw withdraw{this};
    SQLUINTEGER answer = 0;
    // The driver's answer decides how processed rows are reported: a status for each row with
    // SQL_PARC_BATCH, a single count with SQL_PARC_NO_BATCH.
    Check(Cli().SQLGetInfoInt(FConnection->SQLHDbc(), SQL_PARAM_ARRAY_ROW_COUNTS, &answer,
                              sizeof(answer), nullptr));
    FParamsProcessedType = static_cast<int32_t>(answer);
    if (FParamsProcessedType == SQL_PARC_BATCH) {
      // There is one entry per row and at least one, so data() points to real memory even when
      // iters is 0. SQL_PARAM_UNUSED as the starting value keeps rows the driver did not reach out
      // of the count of successes.
      FParamsProcessedArray.assign(static_cast<size_t>(std::max(iters, 1)), SQL_PARAM_UNUSED);
      Check(Cli().SQLSetStmtAttrPtr(FStmt.Get(), SQL_ATTR_PARAM_STATUS_PTR,
                                    FParamsProcessedArray.data(), 0));
    } else if (FParamsProcessedType == SQL_PARC_NO_BATCH) {
      Check(Cli().SQLSetStmtAttrPtr(FStmt.Get(), SQL_ATTR_PARAMS_PROCESSED_PTR,
                                    &FParamsProcessedCount, 0));
    }
    // The command is prepared by now, so Execute takes no direct path and does not unprepare. The
    // statement is therefore still there when the pointers are withdrawn.
    Execute();
  } catch (...) {
    if (!prepared) Unprepare();
    throw;
  }
  if (!prepared) Unprepare();
}

void TODBCCommand::Execute() {
  // With a cursor already past csPrepared the call does nothing, and FAfterExecute is not called
  // either.
  if (FCursorState > csPrepared) return;
  const bool prepared = GetPrepared();
  const bool recordSetExec = FRecordSetExec;
  // SQLExecDirect saves the separate prepare step, but fits only a single run without parameters.
  // A record set is excluded because it still needs its statement after Execute, while a direct
  // run gives it up to KeepDirectStmt.
  const bool direct =
      !prepared && !recordSetExec && FParams.Count() == 0 && FBatchIters == 1 && FBatchOffset == 0;
  try {
    if (!prepared) {
      // The flag is meant for this one Prepare call and is cleared on success and on failure
      // alike. If it stayed set, a later Prepare by the program would only store the text.
      FDirectExec = direct;
      try {
        Prepare();
      } catch (...) {
        FDirectExec = false;
        throw;
      }
      FDirectExec = false;
    }
    FExecuting = true;
    if (FBatchIters != 1 || FBatchOffset != 0) {
      FLockReadOutParams = false;
      SQLRETURN rc = Cli().SQLSetStmtAttrInt(FStmt.Get(), SQL_ATTR_PARAM_BIND_TYPE,
                                             IntPtr(SQL_PARAM_BIND_BY_COLUMN), 0);
      if (!IsODBCError(rc))
        rc = Cli().SQLSetStmtAttrInt(FStmt.Get(), SQL_ATTR_PARAMSET_SIZE, IntPtr(FBatchIters), 0);
      // A driver that refuses either attribute has no parameter arrays, and that is no error here:
      // the rows are then executed one at a time.
      FBatchSupported = !IsODBCError(rc);
      if (FBatchSupported) {
        ExecuteStatement();
      } else {
        const int iters = FBatchIters;
        const int offset = FBatchOffset;
        int64_t affected = 0;
        // Each pass binds a single row: with 3 rows at offset 10 the passes use rows 10, 11 and
        // 12. ExecuteStatement overwrites FRowsAffected, so the counts are summed here, and the
        // lock keeps it from reading output parameters on each pass. An error ends the loop after
        // the rows before it have already run.
        FLockReadOutParams = true;
        try {
          FBatchIters = 1;
          for (int row = 0; row < iters; ++row) {
            FBatchOffset = offset + row;
            ExecuteStatement();
            affected += FRowsAffected;
          }
        } catch (...) {
          FBatchIters = iters;
          FBatchOffset = offset;
          FLockReadOutParams = false;
          throw;
        }
        // The size and offset of the whole batch are put back before the one ReadOutParams call,
        // which thus sees the same fields as after an array execution.
        FBatchIters = iters;
        FBatchOffset = offset;
        FLockReadOutParams = false;
        FRowsAffected = affected;
        ReadOutParams();
      }
    } else {
      // A statement keeps the parameter set size of an earlier array
      // execution: one row again (see OdbcCommandTest.PreparedInsertBatches).
      // A direct run's handle has only had direct runs.
      if (!direct) Cli().SQLSetStmtAttrInt(FStmt.Get(), SQL_ATTR_PARAMSET_SIZE, IntPtr(1), 0);
      ExecuteStatement();
    }
    // A statement the caller prepared stays prepared, and closing its cursor lets it be executed
    // again. A statement without a result set has no cursor to close, so the error code is
    // ignored.
    if (prepared && !recordSetExec) Cli().SQLCloseCursor(FStmt.Get());
  } catch (...) {
    FExecuting = false;
    // Only a Prepare made by this call is undone. FAfterExecute hears of the failure before the
    // exception goes on, except for a record set, for which it is not called here.
    if (!prepared && !recordSetExec) Unprepare();
    if (!recordSetExec && FAfterExecute) FAfterExecute(false);
    throw;
  }
  FExecuting = false;
  // The handle is put aside or released before FAfterExecute runs, so a handler that executes the
  // command again finds it unprepared.
  if (direct)
    KeepDirectStmt();
  else if (!prepared && !recordSetExec)
    Unprepare();
  if (!recordSetExec && FAfterExecute) FAfterExecute(true);
}

// One execution from start to end: bind, run, send the data the driver asks for, take the row
// counts, find out whether there is a result set, and read the output parameters. Execute calls it
// once, or once per row when the driver has no arrays.
void TODBCCommand::ExecuteStatement() {
  BindParams();
  SQLRETURN rc;
  if (!FDirectText.empty()) {
    // The text is used up by the run, so a second execution on the same handle goes to SQLExecute.
    // The clear is needed because a moved-from string may still hold characters.
    std::u16string text = std::move(FDirectText);
    FDirectText.clear();
    rc = Cli().SQLExecDirect(FStmt.Get(), text.data(), static_cast<SQLINTEGER>(text.size()));
  } else {
    rc = Cli().SQLExecute(FStmt.Get());
  }
  if (rc == SQL_NEED_DATA) rc = PutDataAtExecParams();
  // ODBC 3 drivers answer SQL_NO_DATA for a searched update or delete that matched no row. That is
  // a success with 0 rows, and SQLRowCount is not asked.
  if (rc == SQL_NO_DATA) {
    FRowsAffected = 0;
  } else {
    Check(rc);
    SQLLEN count = 0;
    Check(Cli().SQLRowCount(FStmt.Get(), &count));
    // Drivers may answer -1 where the count is not known, as for many queries, and the value is
    // passed on as it is.
    FRowsAffected = count;
  }
  const bool oneArray = FBatchIters > 1;
  if (FParamsProcessedType == SQL_PARC_BATCH) {
    // When rows are run one at a time FBatchIters is 1, so only entry 0 is looked at in each pass,
    // the one that run has just written. A batch of 3 rows is then counted in three passes.
    const size_t rows =
        std::min(FParamsProcessedArray.size(), static_cast<size_t>(std::max(FBatchIters, 1)));
    for (size_t i = 0; i < rows; ++i)
      if (FParamsProcessedArray[i] == SQL_PARAM_SUCCESS) ++FParamsProcessed;
  } else if (FParamsProcessedType == SQL_PARC_NO_BATCH) {
    // One run stands for one row here. For a whole array the driver writes its figure to
    // FParamsProcessedCount, and FParamsProcessed is not raised.
    if (!oneArray) ++FParamsProcessed;
  }
  // When the fields were already detected at prepare time, a command known as a cursor keeps its
  // type. Otherwise the type comes from the result at hand. If that has no columns, the next
  // result is tried once: an INSERT followed by a SELECT in the same text makes the command a
  // cursor.
  if (!FConnection->DetectFieldsOnPrepare() || FCommandType == ctStatement) {
    DetectCommandType();
    if (FCommandType == ctStatement && Cli().SQLMoreResults(FStmt.Get()) == SQL_SUCCESS)
      DetectCommandType();
  }
  if (!FLockReadOutParams) ReadOutParams();
}

// Answers the driver's requests until SQLParamData returns something other than SQL_NEED_DATA,
// which is the result of the execution itself. The token is not used, so the values depend on the
// driver asking for the parameters in the order of FDataAtExecParams, row after row. With
// parameters 1 and 3 and offset 5, the order is 1 and 3 of row 5, then 1 and 3 of row 6.
SQLRETURN TODBCCommand::PutDataAtExecParams() {
  size_t next = 0;
  int row = FBatchOffset;
  for (;;) {
    SQLPOINTER token = nullptr;
    SQLRETURN rc = Cli().SQLParamData(FStmt.Get(), &token);
    // ExecuteStatement turns this into 0 affected rows, as it does for an execution that needs no
    // data.
    if (rc == SQL_NO_DATA) return rc;
    if (rc != SQL_NEED_DATA) {
      Check(rc);
      return rc;
    }
    if (FDataAtExecParams.empty())
      throw Exception("ODBC driver asks for data at execution of no parameter");
    auto* param = static_cast<TODBCParamDesc*>(FParams[FDataAtExecParams[next]]);
    PutParamData(param->GetItemValue(row), param->GetItemObject(row), param->GetDataType());
    if (++next == FDataAtExecParams.size()) {
      next = 0;
      ++row;
    }
  }
}

// Sends one value, picking its form in a fixed order: memo text first, then a blob object, then a
// byte array, and text for the rest. Memo comes first because its value may also arrive in an
// object, which InputMemoText handles. SQLPutData takes its lengths in bytes, hence the factor 2
// for UTF-16.
void TODBCCommand::PutParamData(const Variant& value, TSharedObject* object, Word dataType) {
  if (dataType == dtMemo && !value.IsArray()) {
    std::u16string text = InputMemoText(value, object);
    Check(Cli().SQLPutData(FStmt.Get(), text.empty() ? nullptr : text.data(),
                           static_cast<SQLLEN>(text.size() * 2)));
    return;
  }
  if (object) {
    auto* blob = dynamic_cast<TBlob*>(object);
    if (!blob) throw Exception(SCannotConvertType);
    bool sent = false;
    // The pieces go out one by one from where they lie, without being joined in a single buffer.
    // Pieces with no used bytes are skipped.
    for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next) {
      if (piece->Used == 0) continue;
      Check(Cli().SQLPutData(FStmt.Get(), TCRBlobData::GetPieceData(piece), piece->Used));
      sent = true;
    }
    // The driver expects at least one SQLPutData before the next SQLParamData, so an empty blob
    // sends a length of 0, which is an empty value and not null.
    if (!sent) Check(Cli().SQLPutData(FStmt.Get(), nullptr, 0));
    return;
  }
  if (value.IsArray()) {
    if (value.DimCount() != 1) throw Exception(SCannotConvertType);
    // The bytes sent are elements times element size: 10 elements of 2 bytes make 20.
    Check(Cli().SQLPutData(FStmt.Get(), const_cast<void*>(value.Data()),
                           static_cast<SQLLEN>(value.ElementCount() * value.ElementSize())));
    return;
  }
  if (dataType == dtWideMemo) {
    std::u16string text = value.ToUnicodeString();
    Check(Cli().SQLPutData(FStmt.Get(), text.data(), static_cast<SQLLEN>(text.size() * 2)));
  } else {
    AnsiString text = value.ToAnsiString();
    Check(Cli().SQLPutData(FStmt.Get(), text.data(), static_cast<SQLLEN>(text.size())));
  }
}

// ---------------------------------------------------------------------------
// Procedure calls

std::string TODBCCommand::CreateProcCall(const std::string& name, bool needDescribe, bool isQuery) {
  (void)isQuery;
  // Describing the procedure replaces FParams, so it has to come before the call text, which is
  // built from that list.
  if (needDescribe) InitProcParams(name);
  std::string user;
  std::string driver;
  int first = 0;
  // A result parameter is recognised only in first place. For a procedure p with result r and
  // parameters a and b, the user text is {:r = call p(:a, :b)} and the driver text {? = call p(?,
  // ?)}.
  if (FParams.Count() > 0 && FParams[0]->GetParamType() == pdResult) {
    user = "{:" + FParams[0]->GetName() + " = call " + name + "(";
    driver = "{? = call " + name + "(";
    first = 1;
  } else {
    user = "{call " + name + "(";
    driver = user;
  }
  for (int i = first; i < FParams.Count(); ++i) {
    if (i > first) {
      user += ", ";
      driver += ", ";
    }
    user += ":" + FParams[i]->GetName();
    driver += "?";
  }
  user += ")}";
  driver += ")}";
  // The driver only understands markers by position, so FSQL gets the form with question marks,
  // while the form with names is kept in FUserSQL and returned. The order of FParams ties the two
  // together.
  FSQL = driver;
  FUserSQL = user;
  return user;
}

void TODBCCommand::InitProcParams(const std::string& name) {
  if (!FConnection) throw Exception(SConnectionNotDefined);
  // Catalog, schema and name from the dotted name; empty parts take the
  // connection's cached catalog and schema.
  std::string catalog, schema, object = name;
  // The name is split from the right: db.dbo.add gives catalog db, schema dbo and name add. In
  // db..add the schema part is empty, so the cached schema is used with catalog db.
  const size_t lastDot = name.rfind('.');
  if (lastDot != std::string::npos) {
    object = name.substr(lastDot + 1);
    const std::string head = name.substr(0, lastDot);
    const size_t dot = head.rfind('.');
    schema = dot == std::string::npos ? head : head.substr(dot + 1);
    if (dot != std::string::npos) catalog = head.substr(0, dot);
  }
  if (catalog.empty()) catalog = FConnection->GetCachedCatalog();
  if (schema.empty()) schema = FConnection->GetCachedSchema();

  TODBCCliAPI& cli = Cli();
  // The catalog query runs on a statement of its own, which owner frees on every way out, so the
  // command's statement is not disturbed.
  TODBCStmtHandle owner;
  FConnection->Check(owner.Alloc(cli, FConnection->SQLHDbc(), FConnection->DbcToken()));
  SQLHANDLE stmt = owner.Get();
  auto check = [&](SQLRETURN rc) {
    if (IsODBCError(rc)) FConnection->ProcessError(SQL_HANDLE_STMT, stmt, FComponent, rc);
  };
  std::u16string c = Utf8ToUtf16(catalog), s = Utf8ToUtf16(schema), p = Utf8ToUtf16(object);
  // Every column: a null column pattern, which psqlODBC honours where it
  // answers no rows to "%" (see OdbcCommandTest.OutputParametersOfAProcedureCall).
  check(cli.SQLProcedureColumns(stmt, c.empty() ? nullptr : c.data(),
                                static_cast<SQLSMALLINT>(c.size()), s.empty() ? nullptr : s.data(),
                                static_cast<SQLSMALLINT>(s.size()), p.data(),
                                static_cast<SQLSMALLINT>(p.size()), nullptr, 0));
  // The old parameters are dropped only after the catalog call has succeeded. If that call raises,
  // the list is unchanged.
  FParams.Clear();
  auto readText = [&](SQLUSMALLINT col) {
    SQLWCHAR buffer[256] = {0};
    SQLLEN indicator = 0;
    // The buffer holds 255 characters and a terminator, so longer text is cut. A null column
    // becomes an empty string.
    check(cli.SQLGetData(stmt, col, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator));
    if (indicator == SQL_NULL_DATA) return std::string();
    buffer[255] = 0;
    return Utf16ToUtf8(std::u16string(buffer));
  };
  auto readInt = [&](SQLUSMALLINT col, bool& isNull) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    check(cli.SQLGetData(stmt, col, SQL_C_SLONG, &value, sizeof(value), &indicator));
    isNull = indicator == SQL_NULL_DATA;
    return isNull ? 0 : value;
  };
  for (;;) {
    SQLRETURN rc = cli.SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    check(rc);
    bool isNull = false;
    // The columns are read in rising order, since a driver need not let SQLGetData go back to an
    // earlier one.
    std::string paramName = readText(4);
    const int columnType = readInt(5, isNull);
    TParamDirection direction;
    switch (columnType) {
      case SQL_PARAM_TYPE_UNKNOWN:
        direction = pdUnknown;
        break;
      case SQL_PARAM_INPUT:
        direction = pdInput;
        break;
      case SQL_PARAM_INPUT_OUTPUT:
        direction = pdInputOutput;
        break;
      case SQL_PARAM_OUTPUT:
        direction = FConnection->IsOutParamInOut() ? pdInputOutput : pdOutput;
        break;
      case SQL_RETURN_VALUE:
        // Inside the switch, continue goes on to the next row of the outer loop, so a return value
        // that is not allowed adds no parameter.
        if (!FConnection->IsReturnValueAllowed()) continue;
        direction = pdResult;
        break;
      default:  // result columns
        continue;
    }
    int sqlType = readInt(6, isNull);
    const std::string typeName = readText(7);
    int columnSize = readInt(8, isNull);
    int digits = readInt(10, isNull);
    if (isNull) digits = 0;
    // A type of 0 means the driver does not know the type, so the type name is used instead. Size
    // and digits are passed by reference so that the lookup can correct them too.
    if (sqlType == 0) sqlType = GetTypeByName(typeName, columnSize, digits);
    // A leading @ is not part of the parameter name here: @id becomes id and appears as :id in the
    // user's call text.
    if (!paramName.empty() && paramName[0] == '@') paramName.erase(0, 1);
    bool fixed = false;
    int scale = 0, length = 0;
    Word subType = 0, dataType = 0;
    DescribeFieldType(static_cast<SQLSMALLINT>(sqlType), columnSize, false, true, true, false,
                      fixed, scale, length, subType, dataType, 0, digits);
    TParamDesc* param = AddParam();
    param->SetName(paramName);
    param->SetParamType(direction);
    param->SetDataType(dataType);
    param->SetSubDataType(subType);
    param->SetSize(length);
    param->SetScale(scale);
  }
}

SQLSMALLINT TODBCCommand::GetTypeByName(const std::string& typeName, int& columnSize,
                                        int& decimalDigits) {
  (void)typeName, (void)columnSize, (void)decimalDigits;
  throw Exception(SDataTypeNotSupported);
}

// ---------------------------------------------------------------------------
// Data type tables

SQLSMALLINT TODBCCommand::GetCDataType(Word dataType, Word subDataType) {
  (void)subDataType;
  // This table gives the layout of the bound buffer, GetSQLDataType the type on the server, and
  // the driver converts between them. A change in one has to fit the other: currency is text here
  // and SQL_NUMERIC there, a boolean is a 16-bit integer here and SQL_BIT there.
  switch (dataType) {
    // ANSI text goes to the driver as UTF-16, as it is fetched: a driver
    // takes narrow text in the driver manager's code set (UTF-8 here, see
    // docs/DESIGN.md, section 4), not in the process ANSI code page.
    case dtAStr:
    case dtChar:
      return SQL_C_WCHAR;
    case dtUnknown:
    case dtExtAStr:
    case dtBCD:
    case dtFMTBCD:
    // Currency goes as its exact text, as BCD does: a double cannot hold
    // the ends of its range (922337203685477.5807).
    case dtCurrency:
    case dtMemo:
    case dtGuid:
    // A time goes as its text: ODBC's time structure drops the fraction of
    // a second.
    case dtTime:
      return SQL_C_CHAR;
    case dtWStr:
    case dtExtWStr:
    case dtWideChar:
    case dtWideMemo:
      return SQL_C_WCHAR;
    case dtInt8:
      return SQL_C_STINYINT;
    case dtInt16:
    case dtBool:
      return SQL_C_SSHORT;
    case dtInt32:
      return SQL_C_SLONG;
    case dtInt64:
      return SQL_C_SBIGINT;
    case dtUInt8:
      return SQL_C_UTINYINT;
    case dtUInt16:
      return SQL_C_USHORT;
    case dtUInt32:
      return SQL_C_ULONG;
    case dtUInt64:
      return SQL_C_UBIGINT;
    case dtSingle:
    case dtFloat:
      return SQL_C_DOUBLE;
    case dtDate:
      return SQL_C_TYPE_DATE;
    case dtDateTime:
    case dtSQLTimeStamp:
      return SQL_C_TYPE_TIMESTAMP;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
      return SQL_C_BINARY;
    default:
      VEX_ASSERT(false);
      return 0;
  }
}

SQLSMALLINT TODBCCommand::GetSQLDataType(Word dataType, Word subDataType) {
  // The subtype matters for string types only, where it tells fixed length from varying length.
  // Signed and unsigned integers share one SQL type, and the C type alone carries the sign.
  switch (dataType) {
    case dtAStr:
    case dtExtAStr:
      return subDataType == dtChar ? SQL_CHAR : SQL_VARCHAR;
    case dtUnknown:
      return SQL_VARCHAR;
    case dtChar:
      return SQL_CHAR;
    case dtWStr:
    case dtExtWStr:
      return subDataType == dtWideChar ? SQL_WCHAR : SQL_WVARCHAR;
    case dtWideChar:
      return SQL_WCHAR;
    case dtInt8:
    case dtUInt8:
      return SQL_TINYINT;
    case dtInt16:
    case dtUInt16:
      return SQL_SMALLINT;
    case dtInt32:
    case dtUInt32:
      return SQL_INTEGER;
    case dtInt64:
    case dtUInt64:
      return SQL_BIGINT;
    case dtSingle:
    case dtFloat:
      return SQL_DOUBLE;
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD:
      return SQL_NUMERIC;
    case dtDate:
      return SQL_TYPE_DATE;
    case dtTime:
      return SQL_TYPE_TIME;
    case dtDateTime:
    case dtSQLTimeStamp:
      return SQL_TYPE_TIMESTAMP;
    case dtBool:
      return SQL_BIT;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      return SQL_VARBINARY;
    case dtBlob:
      return SQL_LONGVARBINARY;
    case dtMemo:
      return SQL_LONGVARCHAR;
    case dtWideMemo:
      return SQL_WLONGVARCHAR;
    case dtGuid:
      return SQL_GUID;
    default:
      VEX_ASSERT(false);
      return 0;
  }
}

Word TODBCCommand::GetInternalSubType(SQLSMALLINT sqlType, bool isUnsigned) {
  // The codes come from the driver, so an unknown one raises an exception, where the two tables
  // above assert. Dates and times have two codes each, the ODBC 2 one and the ODBC 3 one, such as
  // 9 and 91. The unsigned flag is looked at for integer types only.
  switch (sqlType) {
    case 1:
      return dtChar;
    case 2:
    case 3:
      return dtODBCNumeric;
    case 4:
      return isUnsigned ? dtUInt32 : dtInt32;
    case 5:
      return isUnsigned ? dtUInt16 : dtInt16;
    case 6:
    case 8:
      return dtFloat;
    case 7:
      return dtSingle;
    case 9:
    case 91:
      return dtDate;
    case 10:
    case 92:
      return dtTime;
    case 11:
    case 93:
      return dtDateTime;
    case 12:
      return dtAStr;
    case -370:
    case -152:
    case -150:
    case -98:
      return dtODBCBlobLike;
    case -360:
      return dtFMTBCD;
    case -350:
      return dtODBCWideMemoLike;
    case -99:
      return dtODBCMemoLike;
    case -97:
    case -10:
      return dtWideMemo;
    case -96:
    case -9:
      return dtWStr;
    case -95:
    case -8:
      return dtWideChar;
    case -11:
      return dtGuid;
    case -7:
      return dtBool;
    case -6:
      return isUnsigned ? dtUInt8 : dtInt8;
    case -5:
      return isUnsigned ? dtUInt64 : dtInt64;
    case -4:
      return dtBlob;
    case -3:
      return dtVarBytes;
    case -2:
      return dtBytes;
    case -1:
      return dtMemo;
    default:
      throw Exception(SDataTypeNotSupported);
  }
}

}  // namespace vex
