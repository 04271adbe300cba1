// TDAScript, its statements and its processor. See DAScript.h. In order:
// TDAStatement(s), the parsed statements of a script; TDAScriptProcessor,
// which splits the text at delimiters with the provider's parser and runs
// each statement (ExecuteNextStatement -> ExecuteStatement); TDAScript, the
// component that owns the statements and drives the processor; then the
// script helpers. A statement always has its script (asserted).
#include "DAScript.h"

#include <algorithm>
#include <utility>

#include "AppException.h"
#include "CLRClasses.h"
#include "Filer.h"
#include "Format.h"
#include "Startup.h"
#include "Streams.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The script and its processor answer the provider object's class tests
// (option lists of components and engine objects).
void InstallScriptSlots() {
  TDAClassSlots& slots = DAClassSlots();
  slots.DAScript.Class = &TDAScript::StaticClass();
  slots.DAScriptProcessor.Class = &TDAScriptProcessor::StaticClass();
  slots.DAScriptProcessor.SetProp = [](TObject* obj, int prop, const Variant& value) {
    return static_cast<TDAScriptProcessor*>(obj)->SetProp(prop, value);
  };
}

TUnitRegistrar registrar(425, "DAScript", &InstallScriptSlots, nullptr);

// Whether Trim would leave anything of the text (blanks: bytes up to " ").
bool HasNonBlank(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

bool ContainsLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// A CR or LF that is not part of a CR LF pair.
bool HasLoneLineBreak(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return true;
  }
  return false;
}

// Gives the statement to the SQL component (or the dataset's). Split into
// lines, a lone CR or LF inside a quoted value would come back as CR LF;
// such a statement goes in as one line
// (DADumpTest.EveryByteValueSurvivesTheRoundTrip restores a value with a lone LF).
// Without a parameter scan (scanParams false, or a text known to hold no
// parameter marker) the component keeps the parameters it has.
void SetStatementText(TComponent* target, const std::string& sql, bool scanParams) {
  if (scanParams && HasLoneLineBreak(sql)) {
    TStringList single;
    single.Add(sql);
    TDBAccessUtils::SetSQL(target, single);
  } else {
    TDBAccessUtils::SetSQLText(target, sql, !scanParams, false);
  }
}

// Whether a lexeme outside quotes and comments may start a parameter marker
// (":name"): the lexer of the command's parameter scan sees only such lexemes.
bool MayHoldParamMark(int code, const std::string& lexem) {
  return code != lcBlank && code != lcComment && code != lcString &&
         lexem.find(':') != std::string::npos;
}

// The line and column of the last byte of a statement's text that starts at
// (startLine, startOffset), counting CR, LF and CR LF as one line break each,
// as the lexer does. A text that ends in a line break ends at column -1 of
// the next line.
void TextEnd(const std::string& text, int64_t startLine, int64_t startOffset, int64_t& endLine,
             int64_t& endOffset) {
  endLine = startLine;
  int64_t lineStart = -startOffset;  // index in text where the current line begins
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++endLine;
    lineStart = static_cast<int64_t>(i) + 1;
  }
  endOffset = static_cast<int64_t>(text.size()) - lineStart - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDAStatement, TDAStatements

TDAStatement::~TDAStatement() = default;

TDAScript* TDAStatement::Script() const {
  auto* statements = dynamic_cast<TDAStatements*>(Collection());
  return statements ? statements->Script() : nullptr;
}

std::string TDAStatement::SQL() const {
  TDAScript* script = Script();
  if (!script) return std::string();
  const TStrings& lines = script->SQL();
  std::string result;
  for (int line = FStartLine; line <= FEndLine && line < lines.Count(); ++line) {
    std::string text = lines[line];
    if (line == FEndLine && FEndOffset + 1 < static_cast<int32_t>(text.size()))
      text.resize(static_cast<size_t>(std::max(FEndOffset + 1, 0)));
    if (line == FStartLine)
      text = FStartOffset < static_cast<int32_t>(text.size())
                 ? text.substr(static_cast<size_t>(std::max(FStartOffset, 0)))
                 : std::string();
    if (line > FStartLine) result += "\r\n";
    result += text;
  }
  return result;
}

TDAParams& TDAStatement::Params() {
  if (!FParams) {
    TDAScript* script = Script();
    VEX_ASSERT(script != nullptr);
    FParams = TDBAccessUtils::CreateParamsObject(script->FCommand.get());
    TDBAccessUtils::ParseSQL(script->FCommand.get(), SQL(), FParams.get());
  }
  return *FParams;
}

void TDAStatement::Execute() {
  TDAScript* script = Script();
  VEX_ASSERT(script != nullptr);
  script->CheckProcessor();
  bool stop = false;
  bool omit = FOmit;
  script->FProcessor->ExecuteStatement(SQL(), FStatementType, FParams.get(), stop, omit);
}

TDAStatement* TDAStatements::Add(int32_t StatementType, bool Omit, int64_t StartPos, int64_t EndPos,
                                 int64_t StartLine, int64_t EndLine, int64_t StartOffset,
                                 int64_t EndOffset) {
  auto* statement = static_cast<TDAStatement*>(TCollection::Add());
  statement->FStatementType = StatementType;
  statement->FOmit = Omit;
  statement->FStartPos = static_cast<int32_t>(StartPos);
  statement->FEndPos = static_cast<int32_t>(EndPos);
  statement->FStartLine = static_cast<int32_t>(StartLine);
  statement->FEndLine = static_cast<int32_t>(EndLine);
  statement->FStartOffset = static_cast<int32_t>(StartOffset);
  statement->FEndOffset = static_cast<int32_t>(EndOffset);
  return statement;
}

// ---------------------------------------------------------------------------
// TDAScriptProcessor

TDAScriptProcessor::TDAScriptProcessor(TDAScript* Owner) : FOwner(Owner) {
  SetCurrDelimiter(Owner->Delimiter());
}

TDAScriptProcessor::~TDAScriptProcessor() = default;

TSQLParserClass TDAScriptProcessor::GetParserClass() const {
  VEX_ASSERT_MSG(false, SShouldBeOverriden);
  return nullptr;
}

bool TDAScriptProcessor::SetProp(int Prop, const Variant& Value) {
  (void)Value;
  VEX_ASSERT_MSG(false, IntToStr(Prop).c_str());
  return false;
}

bool TDAScriptProcessor::GetProp(int Prop, Variant& Value) {
  (void)Value;
  VEX_ASSERT_MSG(false, IntToStr(Prop).c_str());
  return false;
}

void TDAScriptProcessor::SetCurrDelimiter(const std::string& Value) {
  FCurrDelimiter = Value;
  FCurrDelimiterLength = static_cast<int>(Value.size());
}

void TDAScriptProcessor::Reset() { FParser.reset(); }

void TDAScriptProcessor::CheckLexem(int Code, int32_t& StatementType, bool& Omit) {
  (void)Omit;
  if (Code == lcComment) {
    if (StatementType == kStatementOrdinary && FOnlyCommentsSoFar)
      StatementType = kStatementComment;
  } else if (Code != lcBlank) {
    FOnlyCommentsSoFar = false;
    if (StatementType == kStatementComment) StatementType = kStatementOrdinary;
  }
}

bool TDAScriptProcessor::IsSpecificEnd(int Code) const {
  (void)Code;
  return false;
}

bool TDAScriptProcessor::IgnoreDelimiter(int32_t StatementType) const {
  return StatementType == kStatementNoDelimiter;
}

bool TDAScriptProcessor::CanOptimize(const std::string& SQL, int32_t StatementType) const {
  (void)StatementType;
  return SQL.size() + FOwner->FBuffer.size() < static_cast<size_t>(kMaxBatchLength);
}

void TDAScriptProcessor::DoBeforeStatementExecute(std::string& SQL, int32_t StatementType,
                                                  bool& Omit) {
  (void)SQL;
  if (StatementType == kStatementComment) Omit = true;
}

void TDAScriptProcessor::DoAfterStatementExecute(const std::string& SQL, int32_t StatementType) {
  (void)SQL;
  (void)StatementType;
}

void TDAScriptProcessor::CreateStatement(int32_t StatementType, bool Omit, int64_t StartPos,
                                         int64_t EndPos, int64_t StartLine, int64_t EndLine,
                                         int64_t StartOffset, int64_t EndOffset) {
  VEX_ASSERT(FOwner->FStatements != nullptr);
  FOwner->FStatements->Add(StatementType, Omit, StartPos, EndPos, StartLine, EndLine, StartOffset,
                           EndOffset);
}

void TDAScriptProcessor::CreateParser() {
  TSQLParserClass parserClass = GetParserClass();
  VEX_ASSERT(parserClass != nullptr);
  std::unique_ptr<TParser> parser;
  if (TStream* stream = FOwner->FStream) {
    // Byte-order marks: FF FE is UTF-16 little-endian, EF BB (BF) UTF-8;
    // anything else is read from the start in the process ANSI code page.
    stream->SetPosition(0);
    uint8_t mark[2] = {0, 0};
    const int32_t read = stream->Read(mark, 2);
    Encoding* encoding = nullptr;
    if (read == 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
      encoding = Encoding::Unicode();
    } else if (read == 2 && mark[0] == 0xEF && mark[1] == 0xBB) {
      encoding = Encoding::UTF8();
      stream->Seek(1, soCurrent);
    } else {
      stream->SetPosition(0);
      encoding = Encoding::Default();
    }
    parser = parserClass->Create(stream, encoding);
  } else {
    parser = parserClass->Create(TrimRight(FOwner->FSQL->Text()));
  }
  auto* sqlParser = dynamic_cast<TSQLParser*>(parser.get());
  VEX_ASSERT(sqlParser != nullptr);
  parser.release();
  FParser.reset(sqlParser);
  FParser->SetOmitBlank(false);
  FParser->SetUppered(false);
  FParser->SetQuotedString(true);
  FParser->SetAdvancedStringParsing(true);
  // A new pass starts at the beginning of the text.
  FOwner->FStmtOffset = 0;
}

bool TDAScriptProcessor::LexesAsCommand() const {
  TCRCommand* command = FOwner->FCommand ? FOwner->FCommand->ICommand() : nullptr;
  return command && FParser && command->CommandClass().GetParserClass() == FParser->ClassType();
}

bool TDAScriptProcessor::IsDelimiter(const std::string& Lexem, const std::string& Previous) const {
  if (Lexem == FCurrDelimiter) return true;
  return FCurrDelimiterLength == 2 && Lexem.size() == 1 && Lexem[0] == FCurrDelimiter[1] &&
         Previous.size() == 1 && Previous[0] == FCurrDelimiter[0];
}

bool TDAScriptProcessor::ExecuteNextStatement() {
  TDAScript& script = *FOwner;
  TCriticalSectionGuard guard(*script.FcsBreakMultiThread);

  // A listed script runs its statements from the list.
  if (script.FStatements && !FStatementsPopulating && !script.FStream) {
    if (FCurrentStatementIdx == -1) FCurrentStatementIdx = 0;
    if (FCurrentStatementIdx >= script.FStatements->Count()) {
      FCurrentStatementIdx = -1;
      return false;
    }
    TDAStatement* statement = script.FStatements->Items(FCurrentStatementIdx);
    script.FStmtOffset = statement->StartPos();
    script.FStartPos = statement->StartPos();
    script.FStartLine = statement->StartLine();
    script.FStartOffset = statement->StartOffset();
    script.FEndPos = statement->EndPos();
    script.FEndLine = statement->EndLine();
    script.FEndOffset = statement->EndOffset();
    bool stop = false;
    bool omit = statement->Omit();
    ExecuteStatement(statement->SQL(), statement->StatementType(), statement->ParamsIfCreated(),
                     stop, omit);
    ++FCurrentStatementIdx;
    return !stop;
  }

  if (!FParser) CreateParser();

  FSQL.clear();
  int32_t kind = kStatementOrdinary;
  bool omit = false;
  FOnlyCommentsSoFar = true;
  FDelimiterState = dsNone;
  std::string delimiterValue;
  bool lineStart = true;
  bool paramMarks = false;  // a lexeme of the statement may start a parameter marker
  script.FErrorOffset = 0;
  auto setStart = [&] {
    script.FStartPos = FParser->CurrPos();
    script.FStartLine = FParser->CurrLine();
    script.FStartOffset = FParser->CurrCol();
  };
  setStart();
  InitParse();

  // The attached dataset runs with the script's Debug for this call.
  TCustomDADataSet* dataSet = script.DataSet();
  const bool savedDebug = dataSet ? dataSet->Debug() : false;
  if (dataSet) dataSet->SetDebug(script.Debug());
  struct TDebugRestore {
    TCustomDADataSet* DataSet;
    bool Value;
    ~TDebugRestore() {
      if (DataSet) DataSet->SetDebug(Value);
    }
  } debugRestore{dataSet, savedDebug};

  bool result = false;
  try {
    int code = lcBlank;
    bool first = true;
    std::string previous;   // the last lexeme that was neither a blank nor a comment
    size_t previousAt = 0;  // where the last such lexeme of FSQL starts
    for (;;) {
      if (!first) {
        if (code == lcBlank || code == lcComment) {
          if (FParser->PrevLine() < FParser->CurrLine()) lineStart = true;
        } else {
          previous = FSt;
          lineStart = false;
        }
      }
      first = false;
      code = FParser->GetNext(FSt);

      // a. A delimiter-changing command.
      if ((FDelimiterState == dsDelimiter || FDelimiterState == dsBlank) && code != lcBlank)
        FDelimiterState = dsValue;
      if (FDelimiterState == dsValue) {
        if (code != lcEnd && IsDelimiter(FSt, previous)) {
          FDelimiterState = dsSet;
          if (delimiterValue.empty())
            delimiterValue = FCurrDelimiter;
          else if (FCurrDelimiterLength >= 2 && delimiterValue.back() == FCurrDelimiter[0])
            delimiterValue.pop_back();
        } else if (code == lcBlank || code == lcEnd) {
          if (IsDelimiterValueEnd()) FDelimiterState = dsSet;
        } else {
          delimiterValue += FSt;
        }
      } else if (FDelimiterState == dsDelimiter && code == lcBlank) {
        FDelimiterState = dsBlank;
      }

      // b. The end of the statement. A two-character delimiter may come as
      // two lexemes; its first one is in the text by now.
      bool ended = FDelimiterState == dsSet || code == lcEnd || IsSpecificEnd(code);
      bool splitDelimiter = false;
      if (!ended && code != lcString) {
        ended = IsDelimiter(FSt, previous) && !IgnoreDelimiter(kind);
        splitDelimiter = ended && FSt != FCurrDelimiter;
      }

      // c. "/" alone at a line start ends the statement.
      if (!ended && FCurrDelimiter == script.FDelimiter && FSt == "/" && code != lcString &&
          (UseLineStartForSlash() ? lineStart : FParser->PrevCol() == 0)) {
        const std::string slash = FSt;
        std::string next;
        const int nextCode = FParser->GetNext(next);
        if (nextCode == lcEnd || (nextCode == lcBlank && ContainsLineBreak(next))) {
          ended = true;
          code = nextCode;
        } else {
          FParser->Back();
          FSt = slash;
        }
      }

      if (!ended) {
        // d. Collect.
        CheckLexem(code, kind, omit);
        if (code == lcBlank && FSQL.empty()) {
          script.FStmtOffset += static_cast<int64_t>(FSt.size());
          setStart();
        } else {
          if (code != lcBlank && code != lcComment) previousAt = FSQL.size();
          paramMarks = paramMarks || MayHoldParamMark(code, FSt);
          FSQL += FSt;
          script.FEndPos = FParser->CurrPos() - 1;
          script.FEndLine = FParser->CurrLine();
          script.FEndOffset = FParser->CurrCol() - 1;
        }
        continue;
      }

      // f. The statement is complete.
      // The first lexeme of a split delimiter (with what followed it) leaves
      // the text, and the end moves back over exactly what left, across
      // lines too (DAScriptTest.StatementTextAndPositionsAgreeForEveryDelimiter).
      std::string text = FSQL;
      if (splitDelimiter && previousAt < text.size()) {
        text.resize(previousAt);
        script.FEndPos = script.FStartPos + static_cast<int64_t>(text.size()) - 1;
        TextEnd(text, script.FStartLine, script.FStartOffset, script.FEndLine, script.FEndOffset);
      }
      if (HasNonBlank(text) || IsSpecificEnd(code)) {
        omit = omit || FDelimiterState == dsSet;
        if (FDelimiterState == dsSet) SetCurrDelimiter(delimiterValue);
        bool stop = false;
        FLexedWithoutParamMarks = !paramMarks && LexesAsCommand();
        ExecuteStatement(text, kind, nullptr, stop, omit);
        result = !(stop && !omit);
        // A break from this thread (an event handler) frees the lexer.
        if (!FParser) return result;
        script.FStmtOffset = FParser->CurrPos();
        setStart();
        break;
      }
      if (code == lcEnd) break;
      // An empty statement (two delimiters in a row): go on with the next.
      script.FStmtOffset = FParser->CurrPos();
      setStart();
      FSQL.clear();
      previousAt = 0;
      paramMarks = false;
      kind = kStatementOrdinary;
      FOnlyCommentsSoFar = true;
    }
  } catch (...) {
    // An error ends the pass: the next run starts from the beginning.
    FParser.reset();
    throw;
  }
  if (!result) FParser.reset();
  return result;
}

void TDAScriptProcessor::ExecuteStatement(const std::string& SQL, int32_t StatementType,
                                          TDAParams* Params, bool& BreakExec, bool& Omit) {
  TDAScript& script = *FOwner;
  BreakExec = false;
  const bool lexedWithoutParamMarks = std::exchange(FLexedWithoutParamMarks, false);
  if (FStatementsPopulating) {
    CreateStatement(StatementType, Omit, script.FStartPos, script.FEndPos, script.FStartLine,
                    script.FEndLine, script.FStartOffset, script.FEndOffset);
    return;
  }
  if (SQL.empty()) return;
  std::string text = SQL;
  script.FMacros->Expand(text);
  if (script.FBeforeExecute) script.FBeforeExecute(&script, text, Omit);
  DoBeforeStatementExecute(text, StatementType, Omit);
  if (Omit) {
    DoAfterStatementExecute(text, StatementType);
    return;
  }
  bool succeeded = false;
  try {
    if (script.FUseOptimization && script.FAllowOptimization) {
      if (!CanOptimize(text, StatementType)) script.FlushBatch(BreakExec);
      if (!script.FBuffer.empty()) script.FBuffer += FCurrDelimiter + "\r\n";
      script.FBuffer += text;
      succeeded = true;
    } else {
      // What the lexer saw holds for the text only while nothing changed it.
      const bool withoutParamMarks = lexedWithoutParamMarks && !Params && text == SQL;
      succeeded = script.ExecuteSQL(text, BreakExec, Params, withoutParamMarks);
    }
  } catch (...) {
    DoAfterStatementExecute(text, StatementType);
    throw;
  }
  DoAfterStatementExecute(text, StatementType);
  if (succeeded && script.FAfterExecute) script.FAfterExecute(&script, text);
}

// ---------------------------------------------------------------------------
// TDAScript

TDAScript::TDAScript(TComponent* Owner)
    : TComponent(Owner),
      FSQL(std::make_unique<TStringList>()),
      FMacros(std::make_unique<TMacros>(this)),
      FcsBreakMultiThread(std::make_unique<TCriticalSection>()) {
  FDataSource = Construct<TDataSource>(nullptr);
  FSQL->SetOnChange([this](TObject*) { SQLChanged(); });
  FDesignCreate = ComponentState().Contains(csDesigning);
}

void TDAScript::AfterConstruction() {
  TComponent::AfterConstruction();
  FCommand = CreateCommand();
  FCommand->SetAutoCommit(false);
}

TDAScript::~TDAScript() {
  Destroying();
  FSQL->SetOnChange(nullptr);
  FStatements.reset();
  FProcessor.reset();
  FCommand.reset();
  FMacros.reset();
  FDataSource.reset();
}

std::unique_ptr<TCustomDASQL> TDAScript::CreateCommand() {
  return Construct<TCustomDASQL>(nullptr);
}

std::unique_ptr<TDAStatements> TDAScript::CreateStatementsObject() {
  return std::make_unique<TDAStatements>(&TDAStatement::StaticClass(), this);
}

TDAScriptProcessorClass TDAScript::GetProcessorClass() const {
  VEX_ASSERT_MSG(false, SShouldBeOverriden);
  return nullptr;
}

void TDAScript::SetProcessor(std::unique_ptr<TDAScriptProcessor> Value) {
  if (Value.get() == FProcessor.get()) return;
  FProcessor = std::move(Value);
  if (FProcessor) {
    TSQLParserClass parserClass = FProcessor->GetParserClass();
    FMacros->SetParserClass(parserClass);
    if (FCommand) FCommand->Macros().SetParserClass(parserClass);
  }
}

void TDAScript::CheckProcessor() {
  TDAScriptProcessorClass processorClass = GetProcessorClass();
  VEX_ASSERT(processorClass != nullptr);
  if (!FProcessor || !FProcessor->InheritsFrom(processorClass))
    SetProcessor(processorClass->Create(this));
}

TCustomDAConnection* TDAScript::UsedConnection() const {
  return FCommand ? FCommand->UsedConnection() : nullptr;
}

TDATransaction* TDAScript::UsedTransaction() const {
  if (TCustomDADataSet* dataSet = DataSet()) return dataSet->UsedTransaction();
  return FCommand ? FCommand->UsedTransaction() : nullptr;
}

TCustomDAConnection* TDAScript::Connection() const {
  return FCommand ? FCommand->Connection() : nullptr;
}

void TDAScript::SetConnection(TCustomDAConnection* Value) {
  VEX_ASSERT(FCommand != nullptr);
  FCommand->SetConnection(Value);
}

TCustomDADataSet* TDAScript::DataSet() const {
  return dynamic_cast<TCustomDADataSet*>(FDataSource->DataSet());
}

void TDAScript::SetDataSet(TCustomDADataSet* Value) {
  if (TCustomDADataSet* old = DataSet()) old->RemoveFreeNotification(this);
  FDataSource->SetDataSet(Value);
  if (Value) Value->FreeNotification(this);
}

void TDAScript::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && FDataSource && AComponent == FDataSource->DataSet())
    FDataSource->SetDataSet(nullptr);
}

TDAParams& TDAScript::Params() const {
  if (TCustomDADataSet* dataSet = DataSet()) return dataSet->Params();
  return FCommand->Params();
}

bool TDAScript::Debug() const { return FCommand && FCommand->Debug(); }

void TDAScript::SetDebug(bool Value) { FCommand->SetDebug(Value); }

void TDAScript::SetAutoCommit(bool Value) {
  FAutoCommit = Value;
  TDBAccessUtils::SetAutoCommit(FCommand.get(), Value);
}

void TDAScript::SetDelimiter(const std::string& Value) {
  FDelimiter = Value;
  if (FProcessor) {
    FProcessor->SetCurrDelimiter(Value);
    FProcessor->SetDelimiterState(dsNone);
  }
}

void TDAScript::SetSQL(const TStrings& Value) {
  if (FSQL->Text() != Value.Text()) FSQL->Assign(&Value);
}

void TDAScript::SQLChanged() {
  // The old statements go before the macro scan, which refuses a text the
  // lexer cannot read: a refused text leaves no listing of the text before.
  BreakExec();
  FStatements.reset();
  FSQLActual = true;
  FMacros->Scan(FSQL->Text());
}

TDAStatements& TDAScript::Statements() {
  if (!FStatements) {
    CheckProcessor();
    FStatements = CreateStatementsObject();
    FProcessor->SetStatementsPopulating(true);
    try {
      Execute();
    } catch (...) {
      FProcessor->SetStatementsPopulating(false);
      FStatements.reset();
      throw;
    }
    FProcessor->SetStatementsPopulating(false);
  }
  return *FStatements;
}

void TDAScript::Execute() {
  FBreakExecution = false;
  CheckProcessor();
  const bool populating = FProcessor->StatementsPopulating();
  TCustomDAConnection* connection = nullptr;
  TCustomDADataSet* dataSet = nullptr;
  if (!populating) {
    dataSet = DataSet();
    connection = dataSet ? TDBAccessUtils::UsedConnection(static_cast<TComponent*>(dataSet))
                         : TDBAccessUtils::UsedConnection(FCommand.get());
    if (!connection) throw EDatabaseError(SConnectionNotDefined);
    if (!FNoPreconnect) TDBAccessUtils::InternalConnect(connection);
    if (dataSet) dataSet->DisableControls();
  }
  auto release = [&] {
    FAllowOptimization = false;
    if (populating) return;
    if (dataSet) dataSet->EnableControls();
    if (!FNoPreconnect) TDBAccessUtils::InternalDisconnect(connection);
  };
  try {
    FAllowOptimization = true;
    FRowsAffected = 0;
    // A batch left over from a run that failed is not sent with this one.
    FBuffer.clear();
    FProcessor->SetCurrDelimiter(FDelimiter);
    FProcessor->SetCurrentStatementIdx(-1);
    while (!FBreakExecution && ExecuteNext()) {
    }
    if (!FBreakExecution) {
      bool stop = false;
      FlushBatch(stop);
    }
    FAllowOptimization = false;
    TCriticalSectionGuard guard(*FcsBreakMultiThread);
    if (FProcessor) FProcessor->Reset();
  } catch (...) {
    FBuffer.clear();
    release();
    throw;
  }
  release();
}

bool TDAScript::ExecuteNext() {
  CheckProcessor();
  return FProcessor->ExecuteNextStatement();
}

void TDAScript::ExecuteStream(TStream& Stream) {
  TDAScriptUtils::Open(this, &Stream);
  try {
    Execute();
  } catch (...) {
    TDAScriptUtils::Close(this);
    throw;
  }
  TDAScriptUtils::Close(this);
}

void TDAScript::ExecuteFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  ExecuteStream(stream);
}

void TDAScript::BreakExec() {
  FBreakExecution = true;
  TCriticalSectionGuard guard(*FcsBreakMultiThread);
  if (FProcessor) FProcessor->Reset();
  FStmtOffset = 0;
  FStartPos = 0;
  FStartLine = 0;
  FEndPos = 0;
  FEndLine = 0;
}

void TDAScript::FlushBatch(bool& BreakExec) {
  if (FBuffer.empty()) return;
  const std::string batch = std::move(FBuffer);
  FBuffer.clear();
  ExecuteSQL(batch, BreakExec, nullptr);
}

bool TDAScript::ExecuteSQL(const std::string& SQL, bool& BreakExec, TDAParams* Params,
                           bool WithoutParamMarks) {
  TCustomDADataSet* dataSet = DataSet();
  TDAParams* target = nullptr;
  if (dataSet) {
    SetStatementText(dataSet, SQL, FScanParams);
    target = &dataSet->Params();
  } else {
    // A scan of a text without parameter markers leaves no parameter: where
    // the command has none already, it is skipped (the text must hold no
    // macro either, which the command would expand).
    bool scan = FScanParams;
    if (scan && WithoutParamMarks && FCommand->Params().Count() == 0 &&
        SQL.find(MacroChar) == std::string::npos && !HasLoneLineBreak(SQL)) {
      TCRCommand* command = FCommand->ICommand();
      scan = !command || command->Params().Count() > 0 || command->ParamsInfo().Count() > 0;
    }
    SetStatementText(FCommand.get(), SQL, scan);
    target = &FCommand->Params();
  }
  VEX_ASSERT(target != nullptr);
  if (Params) target->AssignValues(*Params);
  try {
    if (dataSet) {
      dataSet->Execute();
    } else {
      FCommand->Execute();
      FRowsAffected += FCommand->RowsAffected();
    }
    return true;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    CalculateErrorOffset();
    TErrorAction action = eaException;
    if (FOnError) FOnError(this, e, Trim(SQL), action);
    switch (action) {
      case eaAbort:
        BreakExec = true;
        return false;
      case eaFail:
        throw;
      case eaException:
        if (!ApplicationExceptionHandlerInstalled()) throw;
        ApplicationHandleException(this, e);
        return false;
      case eaContinue:
        return false;
    }
    throw;
  }
}

void TDAScript::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDAScript*>(Dest);
  if (!dest) {
    TComponent::AssignTo(Dest);
    return;
  }
  dest->SetConnection(Connection());
  dest->SetSQL(*FSQL);
  dest->SetDebug(Debug());
  dest->SetMacros(*FMacros);
  dest->SetDelimiter(FDelimiter);
}

void TDAScript::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  using T = TDAScript;
  list.AddObject<T>("SQL", &T::SQLPtr);
  list.AddBoolean<T>("Debug", &T::Debug, &T::SetDebug, false);
  list.AddString<T>("Delimiter", &T::Delimiter, &T::SetDelimiter, std::string(";"));
  list.AddBoolean<T>("NoPreconnect", &T::NoPreconnect, &T::SetNoPreconnect, false);
}

void TDAScript::DefineProperties(TFiler& Filer) {
  TComponent::DefineProperties(Filer);
  const auto* ancestor = dynamic_cast<const TDAScript*>(Filer.Ancestor());
  const bool writeMacros =
      ancestor ? !CollectionsEqual(FMacros.get(), ancestor->FMacros.get()) : FMacros->Count() > 0;
  Filer.DefineProperty(
      "MacroData", [this](TReader& reader) { reader.ReadCollection(FMacros.get()); },
      [this](TWriter& writer) { writer.WriteCollection(FMacros.get()); }, writeMacros);
}

void TDAScript::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

// ---------------------------------------------------------------------------
// TDAScriptUtils

void TDAScriptUtils::SetCommand(TDAScript* Obj, std::unique_ptr<TCustomDASQL> Value) {
  Obj->FCommand = std::move(Value);
}

void TDAScriptUtils::Open(TDAScript* Obj, TStream* Stream) {
  VEX_ASSERT(Obj->FStream == nullptr);
  Obj->FStream = Stream;
}

void TDAScriptUtils::Close(TDAScript* Obj) {
  {
    TCriticalSectionGuard guard(*Obj->FcsBreakMultiThread);
    if (Obj->FProcessor) Obj->FProcessor->Reset();
  }
  Obj->FStream = nullptr;
}

TDATransaction* TDAScriptUtils::GetTransaction(TDAScript* Obj) {
  return TDBAccessUtils::GetTransaction(Obj->FCommand.get());
}

void TDAScriptUtils::SetTransaction(TDAScript* Obj, TDATransaction* Value) {
  TDBAccessUtils::SetTransaction(Obj->FCommand.get(), Value);
}

}  // namespace vex
