// DAScript: SQL scripts. TDAScript runs a text of several statements
// separated by a delimiter (";" by default); a TDAScriptProcessor cuts the
// statements out of the text one at a time with the provider's SQL lexer,
// and each statement runs through the script's own SQL component or through
// an attached dataset. Statements can be listed without being run
// (Statements), run one by one (ExecuteNext) or read from a stream or file
// (byte-order mark: FF FE is UTF-16 little-endian, EF BB BF UTF-8, anything
// else the process ANSI code page).
//
// The script owns its processor, SQL lines, SQL component, macros, data
// source, statement list and batch buffer. The processor class comes from
// the script (GetProcessorClass) and the lexer class from the processor
// (GetParserClass); both are abstract here, a provider's script supplies
// them. Construction is two-step: the SQL component comes from CreateCommand
// in AfterConstruction.
//
// Positions (StartPos, EndPos, ErrorOffset, ...) count bytes of the UTF-8
// text the lexer reads (for a stream: of the decoded text); lines and
// columns are 0-based.
//
// Threads: a script is used on one thread, except BreakExec, which another
// thread may call while Execute runs. ExecuteNextStatement holds the
// script's lock for its whole call, so BreakExec waits for the statement in
// progress; the break flag is atomic and read between statements.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "CRParser.h"
#include "Collections.h"
#include "DBAccess.h"
#include "DataSet.h"
#include "StringLists.h"
#include "SyncObjs.h"

namespace vex {

class TDAScript;
class TDAStatements;

// What happens after a statement failed (OnError may change it):
//   eaAbort      the script ends quietly after this statement
//   eaFail       the error is raised again
//   eaException  the application object's exception hook gets it and the
//                script goes on; without a hook the error is raised again
//   eaContinue   the script goes on
enum TErrorAction { eaAbort, eaFail, eaException, eaContinue };

// Progress through a delimiter-changing command (entered by a descendant's
// CheckLexem):
//   dsNone       no such command
//   dsDelimiter  its keyword was read
//   dsBlank      the blank after the keyword was read
//   dsValue      the new delimiter's text is being collected
//   dsSet        the new delimiter is complete: the statement ends
enum TDelimiterState { dsNone, dsDelimiter, dsBlank, dsValue, dsSet };

// Statement kinds.
constexpr int32_t kStatementOrdinary = 0;
// Every lexeme so far is a comment or a blank: the statement is omitted.
constexpr int32_t kStatementComment = 2;
// The delimiter does not end the statement (set by a descendant's hook).
constexpr int32_t kStatementNoDelimiter = 0x8000;

// A batch is flushed before it would reach this length.
constexpr int kMaxBatchLength = 0xFFFF;

using TBeforeStatementExecuteEvent =
    std::function<void(TObject* Sender, std::string& SQL, bool& Omit)>;
using TAfterStatementExecuteEvent = std::function<void(TObject* Sender, const std::string& SQL)>;
using TOnErrorEvent = std::function<void(TObject* Sender, const std::exception& E,
                                         const std::string& SQL, TErrorAction& Action)>;

inline constexpr const char* SShouldBeOverriden = "Should be overriden";

// ---------------------------------------------------------------------------
// One statement of a script's Statements list.

class TDAStatement : public TCollectionItem {
  VEX_CLASS(TDAStatement, TCollectionItem)

 public:
  explicit TDAStatement(TCollection* Collection) : TCollectionItem(Collection) {}
  ~TDAStatement() override;

  TDAScript* Script() const;
  // The script lines StartLine..EndLine, the first from StartOffset, the
  // last up to EndOffset inclusive, joined by CR LF.
  std::string SQL() const;
  bool Omit() const { return FOmit; }
  void SetOmit(bool Value) { FOmit = Value; }
  int32_t StatementType() const { return FStatementType; }
  int32_t StartPos() const { return FStartPos; }
  int32_t EndPos() const { return FEndPos; }
  int32_t StartLine() const { return FStartLine; }
  int32_t EndLine() const { return FEndLine; }
  int32_t StartOffset() const { return FStartOffset; }
  int32_t EndOffset() const { return FEndOffset; }
  // Made on first use from the statement's text.
  TDAParams& Params();
  TDAParams* ParamsIfCreated() const { return FParams.get(); }

  // Runs this statement alone (outside any batch).
  void Execute();

 private:
  friend class TDAStatements;
  bool FOmit = false;
  int32_t FStatementType = kStatementOrdinary;
  int32_t FStartPos = 0;
  int32_t FEndPos = 0;
  int32_t FStartLine = 0;
  int32_t FEndLine = 0;
  int32_t FStartOffset = 0;
  int32_t FEndOffset = 0;
  std::unique_ptr<TDAParams> FParams;
};

class TDAStatements : public TCollection {
  VEX_CLASS(TDAStatements, TCollection)

 public:
  TDAStatements(TCollectionItemClass ItemClass, TDAScript* Script)
      : TCollection(ItemClass), FScript(Script) {}

  TDAStatement* Items(int Index) const {
    return static_cast<TDAStatement*>(TCollection::Items(Index));
  }
  TDAStatement* operator[](int Index) const { return Items(Index); }
  TDAScript* Script() const { return FScript; }
  TDAStatement* Add(int32_t StatementType, bool Omit, int64_t StartPos, int64_t EndPos,
                    int64_t StartLine, int64_t EndLine, int64_t StartOffset, int64_t EndOffset);

 private:
  TDAScript* FScript;
};

// ---------------------------------------------------------------------------
// The statement splitter of one script. Its lexer lives from the first
// ExecuteNextStatement of a pass to the end of the text, an error or a
// break; between passes it is nil.

class TDAScriptProcessor : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TDAScriptProcessor, TDAScript*>;
  VEX_CLASS(TDAScriptProcessor, TObject)

 public:
  explicit TDAScriptProcessor(TDAScript* Owner);
  ~TDAScriptProcessor() override;
  TDAScriptProcessor(const TDAScriptProcessor&) = delete;
  TDAScriptProcessor& operator=(const TDAScriptProcessor&) = delete;

  // The provider's lexer class (the base fails an assertion).
  virtual TSQLParserClass GetParserClass() const;
  // Executes at most one statement; False when the script is at its end or
  // a statement asked to stop.
  virtual bool ExecuteNextStatement();
  virtual void ExecuteStatement(const std::string& SQL, int32_t StatementType, TDAParams* Params,
                                bool& BreakExec, bool& Omit);
  virtual void CreateStatement(int32_t StatementType, bool Omit, int64_t StartPos, int64_t EndPos,
                               int64_t StartLine, int64_t EndLine, int64_t StartOffset,
                               int64_t EndOffset);
  // Frees the lexer.
  virtual void Reset();
  // The base processor has no properties: every code fails an assertion.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  TDAScript* Owner() const { return FOwner; }
  const std::string& CurrDelimiter() const { return FCurrDelimiter; }
  void SetCurrDelimiter(const std::string& Value);
  TDelimiterState DelimiterState() const { return FDelimiterState; }
  void SetDelimiterState(TDelimiterState Value) { FDelimiterState = Value; }
  bool StatementsPopulating() const { return FStatementsPopulating; }
  void SetStatementsPopulating(bool Value) { FStatementsPopulating = Value; }
  int CurrentStatementIdx() const { return FCurrentStatementIdx; }
  void SetCurrentStatementIdx(int Value) { FCurrentStatementIdx = Value; }
  TSQLParser* Parser() const { return FParser.get(); }

 protected:
  virtual void InitParse() {}
  // Sets kind 2 while every lexeme of the statement so far is a comment or
  // a blank, and back to 0 at the first other lexeme, so that only a
  // statement made of comments and blanks is omitted (a statement that ends
  // in a comment runs: DAScriptTest.StatementEndingInCommentRuns).
  virtual void CheckLexem(int Code, int32_t& StatementType, bool& Omit);
  virtual bool IsSpecificEnd(int Code) const;
  virtual bool IgnoreDelimiter(int32_t StatementType) const;
  virtual bool CanOptimize(const std::string& SQL, int32_t StatementType) const;
  virtual bool IsDelimiterValueEnd() const { return false; }
  virtual bool UseLineStartForSlash() const { return false; }
  virtual void DoBeforeStatementExecute(std::string& SQL, int32_t StatementType, bool& Omit);
  virtual void DoAfterStatementExecute(const std::string& SQL, int32_t StatementType);

  // The lexer over the stream being executed or over the SQL text.
  void CreateParser();
  bool IsDelimiter(const std::string& Lexem, const std::string& Previous) const;
  // Whether the script's lexer is of the class the command's parameter scan
  // uses, so that the lexemes it read are those the scan would read.
  bool LexesAsCommand() const;

  TDAScript* FOwner;
  std::unique_ptr<TSQLParser> FParser;
  std::unique_ptr<TSQLParser> FSQLParser;
  std::string FCurrDelimiter;
  int FCurrDelimiterLength = 0;
  TDelimiterState FDelimiterState = dsNone;
  std::string FSt;
  int FCurrentStatementIdx = -1;
  bool FStatementsPopulating = false;
  std::string FSQL;
  // Statements of comments and blanks only: the kind is 2 from the first
  // comment until the first other lexeme.
  bool FOnlyCommentsSoFar = true;
  // Set by ExecuteNextStatement for the statement it hands to
  // ExecuteStatement when none of its lexemes outside quotes and comments
  // may start a parameter marker; ExecuteStatement takes it back.
  bool FLexedWithoutParamMarks = false;
};

using TDAScriptProcessorClass = const TDAScriptProcessor::TMetaclassType*;

// ---------------------------------------------------------------------------
// TDAScript

class TDAScript : public TComponent {
  VEX_CLASS(TDAScript, TComponent)

 public:
  explicit TDAScript(TComponent* Owner);
  ~TDAScript() override;
  // The SQL component (CreateCommand, auto-commit off).
  void AfterConstruction() override;

  // ---- Properties ----
  TStringList& SQL() const { return *FSQL; }
  // Assigns the lines only when the text differs.
  void SetSQL(const TStrings& Value);
  bool Debug() const;
  void SetDebug(bool Value);
  const std::string& Delimiter() const { return FDelimiter; }
  // Also resets the processor's delimiter and its state.
  void SetDelimiter(const std::string& Value);
  TMacros& Macros() const { return *FMacros; }
  void SetMacros(const TMacros& Value) { FMacros->Assign(&Value); }
  bool NoPreconnect() const { return FNoPreconnect; }
  void SetNoPreconnect(bool Value) { FNoPreconnect = Value; }
  // The dataset's parameters when a dataset is attached, else the command's.
  TDAParams& Params() const;
  bool UseOptimization() const { return FUseOptimization; }
  void SetUseOptimization(bool Value) { FUseOptimization = Value; }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  int RowsAffected() const { return FRowsAffected; }
  TCustomDAConnection* Connection() const;
  void SetConnection(TCustomDAConnection* Value);
  TCustomDADataSet* DataSet() const;
  void SetDataSet(TCustomDADataSet* Value);
  bool ScanParams() const { return FScanParams; }
  void SetScanParams(bool Value) { FScanParams = Value; }
  int64_t StartPos() const { return FStartPos; }
  int64_t EndPos() const { return FEndPos; }
  int64_t StartLine() const { return FStartLine; }
  int64_t EndLine() const { return FEndLine; }
  int64_t StartOffset() const { return FStartOffset; }
  int64_t EndOffset() const { return FEndOffset; }
  int64_t ErrorOffset() const { return FErrorOffset; }
  // Built on demand by a run that lists without executing; kept until the
  // text changes.
  TDAStatements& Statements();
  TDAScriptProcessor* Processor() const { return FProcessor.get(); }
  TCustomDASQL* Command() const { return FCommand.get(); }

  const TBeforeStatementExecuteEvent& BeforeExecute() const { return FBeforeExecute; }
  void SetBeforeExecute(TBeforeStatementExecuteEvent Value) { FBeforeExecute = std::move(Value); }
  const TAfterStatementExecuteEvent& AfterExecute() const { return FAfterExecute; }
  void SetAfterExecute(TAfterStatementExecuteEvent Value) { FAfterExecute = std::move(Value); }
  const TOnErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TOnErrorEvent Value) { FOnError = std::move(Value); }

  // ---- Operations ----
  virtual void Execute();
  // True when a statement was executed and the script goes on.
  virtual bool ExecuteNext();
  void ExecuteStream(TStream& Stream);
  void ExecuteFile(const std::string& FileName);
  // May be called from another thread: stops after the running statement.
  virtual void BreakExec();
  TMacro* FindMacro(const std::string& Name) const { return FMacros->FindMacro(Name); }
  TMacro* MacroByName(const std::string& Name) const { return FMacros->MacroByName(Name); }

  // ---- Provider classes ----
  // The base fails an assertion: a provider's script supplies the class.
  virtual TDAScriptProcessorClass GetProcessorClass() const;
  virtual void SetProcessor(std::unique_ptr<TDAScriptProcessor> Value);
  virtual TCustomDAConnection* UsedConnection() const;

  void GetPropertyList(TPropertyList& list) const override;
  void DefineProperties(TFiler& Filer) override;
  void Loaded() override;

 protected:
  friend class TDAScriptProcessor;
  friend class TDAStatement;
  friend class TDAScriptUtils;

  virtual std::unique_ptr<TCustomDASQL> CreateCommand();
  virtual void CalculateErrorOffset() { FErrorOffset = FStmtOffset; }
  virtual std::unique_ptr<TDAStatements> CreateStatementsObject();
  void AssignTo(TPersistent* Dest) const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Replaces the processor when it is not of GetProcessorClass.
  void CheckProcessor();
  void SQLChanged();
  // Runs SQL through the dataset or the command; False when it failed and
  // OnError let the script go on (or stop: BreakExec then becomes True).
  // WithoutParamMarks: the text is known to hold no parameter marker.
  bool ExecuteSQL(const std::string& SQL, bool& BreakExec, TDAParams* Params,
                  bool WithoutParamMarks = false);
  // Runs the batch as one statement when it is not empty, then empties it.
  void FlushBatch(bool& BreakExec);
  TDATransaction* UsedTransaction() const;
  TStringList* SQLPtr() const { return FSQL.get(); }

  std::unique_ptr<TDAScriptProcessor> FProcessor;
  std::unique_ptr<TStringList> FSQL;
  TStream* FStream = nullptr;  // not owned: the stream being executed
  std::unique_ptr<TCustomDASQL> FCommand;
  std::unique_ptr<TMacros> FMacros;
  int64_t FErrorOffset = 0;
  int64_t FStartPos = 0;
  int64_t FEndPos = 0;
  int64_t FStartLine = 0;
  int64_t FEndLine = 0;
  int64_t FStartOffset = 0;
  int64_t FEndOffset = 0;
  std::unique_ptr<TDataSource> FDataSource;
  TBeforeStatementExecuteEvent FBeforeExecute;
  TAfterStatementExecuteEvent FAfterExecute;
  TOnErrorEvent FOnError;
  int64_t FStmtOffset = 0;
  bool FDesignCreate = false;
  std::string FDelimiter = ";";
  std::unique_ptr<TDAStatements> FStatements;
  bool FScanParams = true;
  bool FUseOptimization = false;
  bool FAllowOptimization = false;
  std::string FBuffer;  // the current batch
  bool FAutoCommit = false;
  std::atomic<bool> FBreakExecution{false};
  std::unique_ptr<TCriticalSection> FcsBreakMultiThread;
  bool FNoPreconnect = false;
  int32_t FRowsAffected = 0;
  bool FSQLActual = false;
};

// Other units' access to the script's protected members.
class TDAScriptUtils {
 public:
  static bool GetDesignCreate(TDAScript* Obj) { return Obj->FDesignCreate; }
  static void SetDesignCreate(TDAScript* Obj, bool Value) { Obj->FDesignCreate = Value; }
  static TCustomDASQL* GetCommand(TDAScript* Obj) { return Obj->FCommand.get(); }
  static void SetCommand(TDAScript* Obj, std::unique_ptr<TCustomDASQL> Value);
  // The script reads Stream (not owned) until Close.
  static void Open(TDAScript* Obj, TStream* Stream);
  static void Close(TDAScript* Obj);
  static TCustomDAConnection* UsedConnection(TDAScript* Obj) { return Obj->UsedConnection(); }
  static TDATransaction* UsedTransaction(TDAScript* Obj) { return Obj->UsedTransaction(); }
  static TDATransaction* GetTransaction(TDAScript* Obj);
  static void SetTransaction(TDAScript* Obj, TDATransaction* Value);
};

}  // namespace vex
