// TCRCommand: parameter scanning, statement class, batch execution and the
// command's numbered properties. See CRAccess.h.
#include <atomic>

#include "CRAccess.h"
#include "CRAccess_SQLInfo.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Lexeme codes of the SQL lexer's tables that the scanner looks at.
constexpr int kColon = 16;
constexpr int kAt = 22;
// Every lexeme code from here up counts as a keyword. The scanner accepts these as parameter
// names, so a marker such as ":select" works although the word is reserved.
constexpr int kFirstKeyword = 100;
constexpr int kDelete = 107;
constexpr int kInsert = 120;
constexpr int kReturning = 137;
constexpr int kSelect = 141;
constexpr int kUpdate = 147;
constexpr int kWith = 150;

// Ids of live and past commands; the batch savepoint name is made from one.
std::atomic<uint32_t> lastCommandId{0};

}  // namespace

// ---------------------------------------------------------------------------
// Class functions

TCRTableInfoClass TCRCommandMetaclass::GetTableInfoClass() const {
  return &TCRTableInfo::StaticClass();
}

TSQLInfoClass TCRCommandMetaclass::GetSQLInfoClass() const { return &TSQLInfo::StaticClass(); }

TSQLParserClass TCRCommandMetaclass::GetParserClass() const {
  // There is no default lexer to fall back on. CreateSQLInfo, ParseSQL and ParseSQLType all ask
  // for this class, so a concrete command class has to supply one.
  AssertFailed(SMustBeOverrided, __FILE__, __LINE__);
}

TParamDescClass TCRCommandMetaclass::GetParamDescClass() const {
  return &TParamDesc::StaticClass();
}

TCRMapRulesClass TCRCommandMetaclass::GetMapRulesClass() const {
  return &TCRMapRules::StaticClass();
}

// ---------------------------------------------------------------------------
// TCRCommand

TCRCommand::TCRCommand() : FUniqueId(++lastCommandId) {}

TCRCommand::~TCRCommand() {
  // The batch command holds a plain pointer back to this command, so it goes first, while the rest
  // is still intact. The position records go before the parameters their ParamRef points to.
  FBatchCommand.reset();
  FParamsInfo.Clear();
  FParams.Clear();
  FSQLInfo.reset();
}

std::unique_ptr<TSQLInfo> TCRCommand::CreateSQLInfo() {
  const TCRCommandMetaclass& commandClass = CommandClass();
  return commandClass.GetSQLInfoClass()->Create(commandClass.GetParserClass());
}

TSQLInfo* TCRCommand::SQLInfo() {
  // The connection's object wins whenever there is a connection. Otherwise one is created on first
  // use and kept by the command, so callers must not delete the result.
  if (FConnection) return FConnection->SQLInfo();
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

std::string TCRCommand::BatchSavepointName() const {
  // The id is padded to eight hex digits: command 18 gives SAVEPOINT_BU_00000012. Each batch of
  // the same command uses the same name again.
  return "SAVEPOINT_BU_" + IntToHex(FUniqueId, 8);
}

void TCRCommand::Unprepare() {
  SetCursorState(csInactive);
  if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->Unprepare();
}

void TCRCommand::SetSQL(const std::string& value) {
  // New text drops the old classification and batch window. The type is found either by the scan
  // below or later, when IsValidBatchSQL meets qtUnparsed.
  FParsedSQLType = qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FUserSQL = value;
  FSQL = FDisableParamScan ? value : ParseSQL(value, &FParams, "");
}

// Scans the user's text again, not FSQL, in which the markers have already been replaced by "?".
void TCRCommand::ParseSQL() { FSQL = ParseSQL(FUserSQL, &FParams, ""); }

TParamDesc* TCRCommand::AddParamTo(TParamDescs* params) {
  // The command's own list goes through AddParam. A foreign list gets a descriptor of the same
  // class, bound to this command, and takes ownership of it; the returned pointer is only
  // borrowed.
  if (params == &FParams) return AddParam();
  std::unique_ptr<TParamDesc> created = CommandClass().GetParamDescClass()->Create();
  created->SetCommand(this);
  TParamDesc* param = created.get();
  params->Add(created.release());
  return param;
}

void TCRCommand::AddParamPosition(TParamDesc* param, int startPosition, int endPosition) {
  auto* info = FParamsInfo.Add<TDAParamInfo>();
  info->ParamRef = param;
  info->StartPosition = startPosition;
  info->EndPosition = endPosition;
  info->SB = nullptr;
}

// Copies sql into the result, replacing every parameter marker (":name",
// ":@name", ":1st", ':"quoted name"') by "?" (with a parameter list) or by
// renamePrefix + name (without one). The lexer returns blanks, skips
// comments and keeps quoted strings whole, so markers inside comments and
// strings are never seen; text is always copied from sql itself, so what is
// not a marker stays exactly as written. Positions count bytes.
std::string TCRCommand::ParseSQL(const std::string& sql, TParamDescs* params,
                                 const std::string& renamePrefix) {
  FParamsInfo.Clear();
  // With scanning off the caller's parameters are kept, and markers are matched to them by order
  // further down.
  if (FScanParams && params) params->Clear();
  // This shortcut leaves FParsedSQLType alone, so after SetSQL a text without a colon stays
  // qtUnparsed until IsValidBatchSQL needs the type.
  if (sql.find(':') == std::string::npos) return sql;

  FParsedSQLType = qtUnknown;
  TSQLInfo* sqlInfo = SQLInfo();
  const char leftQuote = sqlInfo->LeftQuote();
  const char rightQuote = sqlInfo->RightQuote();
  std::string builder;
  builder.reserve(sql.size() + sql.size() / 2);

  std::unique_ptr<TParser> parser = CommandClass().GetParserClass()->Create(sql);
  // Blanks must be reported here, because the scanner has to know what stands directly after a
  // colon or a number.
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  parser->SetDecSeparator('.');
  // The source text of the lexeme just read.
  auto lexemText = [&]() {
    const auto begin = static_cast<size_t>(parser->PrevPos());
    return sql.substr(begin, static_cast<size_t>(parser->CurrPos()) - begin);
  };

  size_t copied = 0;  // sql[0, copied) is in the builder
  int prevCode = lcEnd;
  int code = lcEnd;
  do {
    code = parser->GetNextToken();
    if (code == kColon) {
      const auto colonAt = static_cast<size_t>(parser->PrevPos());
      builder.append(sql, copied, colonAt - copied);
      copied = colonAt;
      const int codeBeforeColon = prevCode;

      // The lexeme after the colon decides whether this is a marker. The one before it was saved
      // because IsNotParamName judges by both neighbours.
      code = parser->GetNextToken();
      bool withAt = false;
      if (code == kAt) {
        withAt = true;
        code = parser->GetNextToken();
      }
      const bool isName = (code == lcIdent || code == lcNumber || code >= kFirstKeyword) &&
                          !IsNotParamName(code, codeBeforeColon);
      // In "x::int" the second colon is consumed here together with the first, so "int" is not
      // taken for a parameter. The continue goes to the loop test, so a colon at the very end of
      // the text stops the scan.
      if (!isName) {
        // The colon, the "@" and the lexeme stay as written.
        builder.append(sql, copied, static_cast<size_t>(parser->CurrPos()) - copied);
        copied = static_cast<size_t>(parser->CurrPos());
        prevCode = code;
        continue;
      }

      std::string name = lexemText();
      if (withAt) name = "@" + name;
      if (code == lcNumber) {
        // ":1st" names the parameter "1st".
        const int next = parser->GetNextToken();
        // Only an identifier directly behind the digits joins the name. Anything else is handed
        // back, so the main loop reads it again and CurrPos once more marks the end of the number.
        if (next == lcIdent)
          name += lexemText();
        else
          parser->Back();
      }
      if (name.size() >= 2 && name.front() == leftQuote && name.back() == rightQuote)
        name = name.substr(1, name.size() - 2);

      if (params) {
        TParamDesc* param = nullptr;
        // Each marker gets its own parameter, so ":a + :a" adds two named "a". With scanning off,
        // marker n takes existing parameter n whatever its name; FParamsInfo.Count() is that
        // index, as each marker adds one record. Markers beyond the list are recorded with a null
        // parameter.
        if (FScanParams) {
          param = AddParamTo(params);
          param->SetName(name);
        } else if (FParamsInfo.Count() < params->Count()) {
          param = params->GetItems(FParamsInfo.Count());
        }
        builder += '?';
        // Taken after the "?" is appended, this is its one-based place in the rewritten text, and
        // the end is one past it. "update t set a=:a where b=:b" becomes "update t set a=? where
        // b=?", with records 16 to 17 and 26 to 27.
        const int markerAt = static_cast<int>(builder.size());
        AddParamPosition(param, markerAt, markerAt + 1);
        AfterParamParsed(builder, *parser, param);
      } else {
        builder += renamePrefix;
        builder += name;
      }
      copied = static_cast<size_t>(parser->CurrPos());
      prevCode = code;
      code = lcIdent;  // the marker is done; go on reading
      continue;
    }

    // Lexemes are tried until one gives a type, so blanks before the statement do no harm. Once
    // set, the type changes only through RETURNING, and a delete keeps qtDelete even then.
    if (FParsedSQLType == qtUnknown) {
      FParsedSQLType = ClassifyKeyword(code);
    } else if (code == kReturning && sqlInfo->DetectReturningSQLType()) {
      if (FParsedSQLType == qtInsert)
        FParsedSQLType = qtInsertReturning;
      else if (FParsedSQLType == qtUpdate)
        FParsedSQLType = qtUpdateReturning;
    }
    prevCode = code;
  } while (code != lcEnd);

  // Text is copied only when a colon turns up, so everything behind the last one is still missing
  // here.
  if (copied < sql.size()) builder.append(sql, copied, std::string::npos);
  return builder;
}

TParsedSQLType TCRCommand::ClassifyKeyword(int code) {
  switch (code) {
    case kDelete:
      return qtDelete;
    case kInsert:
      return qtInsert;
    case kSelect:
    // WITH counts as a select whatever follows it, so IsValidBatchSQL refuses such a statement.
    case kWith:
      return qtSelect;
    case kUpdate:
      return qtUpdate;
    default:
      return code != lcEnd && SQLInfo()->IsCursorSQLType(code) ? qtCursor : qtUnknown;
  }
}

void TCRCommand::ParseSQLType() {
  std::unique_ptr<TParser> parser = CommandClass().GetParserClass()->Create(FSQL);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  parser->SetDecSeparator('.');
  // Unlike the scan in ParseSQL, only the first lexeme is classified here.
  FParsedSQLType = ClassifyKeyword(parser->GetNextToken());
  // Whether RETURNING follows is read only for the types it changes.
  if (FParsedSQLType != qtInsert && FParsedSQLType != qtUpdate) return;
  if (!SQLInfo()->DetectReturningSQLType() || parser->ToLexem(kReturning) != kReturning) return;
  FParsedSQLType = FParsedSQLType == qtInsert ? qtInsertReturning : qtUpdateReturning;
}

bool TCRCommand::IsValidBatchSQL() {
  // Only qtUnparsed triggers a parse; qtUnknown is a finished answer and is refused below.
  if (FParsedSQLType == qtUnparsed) ParseSQLType();
  switch (FParsedSQLType) {
    case qtInsert:
    case qtUpdate:
    case qtDelete:
    case qtInsertReturning:
    case qtUpdateReturning:
      return true;
    default:
      return false;
  }
}

void TCRCommand::CreateBatchCommand() {
  // The batch command is made once and reused, so the connection and settings below are those of
  // the first batch.
  if (FBatchCommand) return;
  VEX_ASSERT(FConnection != nullptr);
  FBatchCommand = FConnection->GetCommandClass()->Create();
  FBatchCommand->FBatchOwner = this;
  FBatchCommand->SetConnection(FConnection);
  // Must be set before InternalExecuteBatch assigns SQL, so that the generated batch text is taken
  // as written.
  FBatchCommand->SetProp(prDisableParamScan, Variant(true));
  FBatchCommand->FTrimFixedChar = FTrimFixedChar;
}

void TCRCommand::InternalExecuteBatch(int iters, int offset) {
  VEX_ASSERT(FBatchCommand != nullptr);
  FBatchCommand->SetSQL(GetBatchSQL(iters, offset));
  // SetSQL resets the iteration count and offset to 1 and 0, so both have to be assigned after it.
  FBatchCommand->FBatchIters = iters;
  FBatchCommand->FBatchOffset = offset;
  FBatchCommand->FParamsProcessed = 0;
  FBatchCommand->Execute();
}

// Rows [offset, offset + iters) of the parameter arrays in one batch. The
// batch's work is its own: inside a running transaction it is undone to a
// savepoint on failure, otherwise it runs in a transaction of its own.
void TCRCommand::ExecuteBatch(int iters, int offset) {
  if (!IsValidBatchSQL()) throw Exception(SInvalidBatchOperation);
  // The arrays must reach the last row of the window: 10 iterations from offset 20 need 30
  // elements.
  if (FParams.Count() > 0 && FParams[0]->GetArraySize() < iters + offset)
    throw Exception(SInvalidBatchParamsCount);
  CreateBatchCommand();

  TCRTransaction* transaction = nullptr;
  std::string savepoint;
  bool startedHere = false;
  if (NeedBatchTransaction() || NeedBatchRollback()) {
    transaction = FConnection->GetInternalTransaction();
    // A transaction already running gets a savepoint, so a failure undoes just this batch. If none
    // is running, one is started only when NeedBatchTransaction asks for it; NeedBatchRollback
    // alone starts nothing.
    if (transaction->GetInTransaction()) {
      savepoint = BatchSavepointName();
      transaction->Savepoint(savepoint);
    } else if (NeedBatchTransaction()) {
      transaction->StartTransaction();
      startedHere = true;
    }
  }

  try {
    InternalExecuteBatch(iters, offset);
    // The commit is inside the try block, so a failed commit also reaches the rollback and the
    // false notification.
    if (startedHere) transaction->Commit();
  } catch (...) {
    // Only a running transaction is rolled back: rolling back one that is
    // not active would fail and hide the batch's own error (see
    // CommandBatchTest.FailureWithoutTransactionKeepsItsError).
    if (transaction && transaction->GetInTransaction()) {
      // An empty name means no transaction was running before the batch, so the whole transaction
      // can go. With a savepoint, the caller's earlier work and the transaction itself remain.
      if (!savepoint.empty())
        transaction->RollbackToSavepoint(savepoint);
      else
        transaction->Rollback();
    }
    if (FAfterExecute) FAfterExecute(false);
    throw;
  }
  // Called outside the try block, so an exception from the handler cannot roll back a batch that
  // has succeeded.
  if (FAfterExecute) FAfterExecute(true);
}

TParamDesc* TCRCommand::AddParam() {
  std::unique_ptr<TParamDesc> param = CommandClass().GetParamDescClass()->Create();
  param->SetCommand(this);
  TParamDesc* result = param.get();
  FParams.Add(param.release());
  return result;
}

void TCRCommand::SetCursor(TCRCursor* value) {
  (void)value;
  // Every call is refused here, a null cursor included.
  throw Exception(SOperationNotSupported);
}

bool TCRCommand::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prAutoCommit:
      FAutoCommit = value.ToBoolean();
      break;
    case prScanParams: {
      const bool scan = value.ToBoolean();
      // Only a change from off to on rescans. Setting true again keeps the existing parameters and
      // their values.
      const bool rescan = scan && !FScanParams && !FUserSQL.empty();
      // Must come before ParseSQL, which reads this flag to decide whether to rebuild the
      // parameter list.
      FScanParams = scan;
      if (rescan) ParseSQL();
      break;
    }
    case prCompressBlobMode:
      FCompressBlob = static_cast<TCompressBlobMode>(value.ToInt32());
      break;
    case prDisableParamScan:
      // Takes effect at the next SetSQL; the current text is not processed again.
      FDisableParamScan = value.ToBoolean();
      break;
    case prQuoteNames:
      FQuoteNames = value.ToBoolean();
      break;
    case prEnableBCD:
      FEnableBCD = value.ToBoolean();
      break;
    case prEnableFMTBCD:
      FEnableFMTBCD = value.ToBoolean();
      break;
    // These are accepted without being stored. GetProp therefore still reports a timeout of 0
    // after another value was set.
    case prOutParamsReady:
    case prIsStoredProc:
    case prParamsProcessed:
    case prCommandTimeout:
    case prNonBlocking:
      break;
    case prBatchIters:
      FBatchIters = value.ToInt32();
      break;
    case prBatchOffset:
      FBatchOffset = value.ToInt32();
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

bool TCRCommand::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prScanParams:
      value = FScanParams;
      break;
    case prDisableParamScan:
      value = FDisableParamScan;
      break;
    case prQuoteNames:
      value = FQuoteNames;
      break;
    case prOutParamsReady:
      value = true;
      break;
    case prRowsAffectedOnOpen:
      value = false;
      break;
    case prUseDescribeParams:
      value = false;
      break;
    case prParamsProcessed:
      // Reports the command's own counter, which SetProp does not change.
      value = Variant(FParamsProcessed);
      break;
    case prCommandTimeout:
      value = Variant(0);
      break;
    case prNonBlocking:
      value = false;
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

}  // namespace vex
