// The table statements of the Direct command: which statements it carries
// out itself (ParseSQL) and how (InternalExecute). See DBFEngineVex.h.
//
// A statement that writes a table (TDBFData::StartTransaction and what the
// engine calls after it):
//   - Which tables a statement writes comes from the engine, not from its
//     text: the engine begins its transaction with each table the statement
//     inserts into, updates or deletes from, in any form (conflict clauses,
//     WITH, REPLACE, INSERT ... SELECT, several rows of VALUES), before its
//     first row, and commits or rolls it back after its last. The engine
//     takes no BEGIN, COMMIT, ROLLBACK, SAVEPOINT or RELEASE on these tables:
//     each such transaction is one statement's.
//   - Outside the connection's transaction the statement runs as a
//     transaction of its own over each table it writes: its rollback
//     journal (DBFJournal.h) keeps what it overwrites, and the journal's
//     removal after its last row commits it. Inside the connection's
//     transaction the statement is part of that transaction and all or
//     nothing within it: what it overwrites is kept in memory from its
//     start (DBFStatementMark.h), and a statement that fails is undone
//     alone; the transaction goes on, and its Commit commits the statements
//     that went through. An INSERT of one row of values needs neither: it
//     stands whole by itself, as a row written outside a statement does.
//   - Its changes wait in memory until its end (the statement-alone
//     journal, DBFJournal.h): a statement that changed one row then writes
//     it with no flush, under a journal that is never flushed (none for a
//     single write), so that a kill at any step leaves it wholly before or
//     after and a write that fails is undone; one that changed more rows,
//     or outgrew what it may hold, makes its journal durable first and
//     commits as a transaction.
//   - The statement holds the table's update lock from before its first row
//     to after its commit or rollback.
//   - A statement that fails halfway (a value the table refuses, a write, a
//     flush, a rename, a create or a removal that fails, a lock wait that
//     gives up) changes nothing: its changes are put back, the connection's
//     local indexes of the table are cleared, and the statement's own error
//     is raised.
//   - A process that dies halfway leaves the journal: the next opener puts
//     it back, so the table is wholly as before the statement or wholly as
//     after it.
//   - A put-back that fails lets the table go with its journal beside it
//     (the table object is closed and made anew); the next use of the table,
//     by this connection or another opener, puts the journal back first. The
//     error names the statement's failure and the put-back's.
//   - A flush after the commit point that fails: the statement committed;
//     its error says that the flush was not confirmed.
// States of the statement: Running (journal Active or Clean, the update lock
// held), Committed, Put back (its error raised), Let go (the journal stands
// beside the table, nobody holds it).
#include <algorithm>
#include <exception>
#include <string_view>

#include "DBFConnectionVex.h"
#include "DBFEngineVex.h"
#include "DBFParserVex.h"
#include "Format.h"
#include "LockWaitLimit.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr int kOpenParen = 8;
constexpr int kCloseParen = 9;
constexpr int kDot = 14;
constexpr int kSemicolon = 17;

// A name where the grammar wants an identifier: a plain or quoted
// identifier, a string (the engine reads 'x' as a name there too), or a word
// the SQL lexer knows as a keyword (a field may be called ORDER or LEFT); the
// table statements' own words are not names.
bool IsName(int code) {
  return code == lcIdent || code == lcString || (code >= 100 && code < dbfCREATE);
}

// The bare name of the current lexeme, or the error: a name the statement
// cannot read is never taken as written (CREATE TABLE [order] once made a
// file "[.DBF"; DBFStatementsTest.NamesInEveryQuotingForm).
std::string NameOf(int code, const std::string& lexem, const char* expected) {
  std::string name;
  if (!IsName(code) || !DBFBareName(lexem, name)) throw Exception(expected);
  return name;
}

// A table name is a file name in the folder: it cannot reach another folder.
std::string TableNameOf(int code, const std::string& lexem) {
  std::string name = NameOf(code, lexem, STableNameExpected);
  if (name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    throw Exception(Format(SInvalidTableName, {name}));
  return name;
}

// The statement lexer over a text: blanks and comments skipped, "." as the
// decimal separator, strings with their quotes (a string may be a name).
struct TStatementReader {
  explicit TStatementReader(const std::string& sql) : Parser(sql) {
    Parser.SetOmitBlank(true);
    Parser.SetOmitComment(true);
    Parser.SetQuotedString(true);
    Parser.SetDecSeparator('.');
  }
  int Next() { return Code = Parser.GetNext(Lexem); }
  // The end of the statement: nothing more, or a closing ";".
  void ExpectEnd() {
    if (Next() == kSemicolon) Next();
    if (Code != lcEnd) throw Exception(Format(SUnexpectedToken, {Lexem}));
  }

  TDBFParser Parser;
  int Code = lcEnd;
  std::string Lexem;
};

// The CREATE TABLE text as the engine's column reader takes it: that reader
// ends a quoted name at its first quote, so a name with a doubled quote in it
// ("a""b", `a``b`) is handed over in brackets, which need no doubling.
std::string ColumnReaderText(const std::string& sql) {
  TDBFParser parser(sql);
  parser.SetOmitBlank(false);
  parser.SetOmitComment(false);
  parser.SetQuotedString(true);
  std::string result, lexem;
  for (int code = parser.GetNext(lexem); code != lcEnd; code = parser.GetNext(lexem)) {
    std::string name;
    if (code == lcIdent && lexem.size() > 1 && (lexem.front() == '"' || lexem.front() == '`') &&
        lexem.find(lexem.front(), 1) + 1 < lexem.size()) {
      if (!DBFBareName(lexem, name) || name.find(']') != std::string::npos)
        throw Exception(SFieldNameExpected);
      result += "[" + name + "]";
    } else {
      result += lexem;
    }
  }
  return result;
}

int ToInteger(const std::string& text) {
  int value = 0;
  return TryStrToInt(text, value) ? value : 0;
}

// An open refused by another opener's share lock.
bool IsShareLockRefusal(const std::exception& e) {
  return dynamic_cast<const EFileInUse*>(&e) != nullptr;
}

// The table file of a table name in the folder, as the folder writes it.
std::string TableFilePath(const std::string& folder, const std::string& tableName) {
  return FindFileNoCase(TablePath(folder, tableName));
}

// The connection's own data source of a table lets go of its file for the
// time of a whole-table statement (its share lock would refuse the
// statement's hold); a refused statement gives it back, so that the
// connection goes on as before.
class TOwnFileRelease {
 public:
  explicit TOwnFileRelease(TDBFData* data)
      : FData(data && data->File()->Active() ? data : nullptr) {
    if (FData) FData->Close();
  }
  void Restore() {
    if (!FData) return;
    try {
      FData->File()->Open();
    } catch (const std::exception&) {
      // the next statement meets the closed source and its error
    }
  }

 private:
  TDBFData* FData;
};

// Statement texts read without the lexer where one plain word decides.
// Seven-bit letters are compared inline: a locale call per character took a
// twentieth of a run of one-row INSERTs.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool SameLetters(char c, char upper) {
  return (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) == upper;
}
// Whether word is upper, regardless of case.
bool IsWord(std::string_view word, std::string_view upper) {
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(), SameLetters);
}
void SkipBlanks(std::string_view sql, size_t& at) {
  while (at < sql.size() && IsBlank(sql[at])) ++at;
}
// The plain word (seven-bit letters, digits, "_") at at, which moves past it.
std::string_view WordAt(std::string_view sql, size_t& at) {
  const size_t from = at;
  while (at < sql.size() &&
         (IsLetter(sql[at]) || (sql[at] >= '0' && sql[at] <= '9') || sql[at] == '_'))
    ++at;
  return sql.substr(from, at - from);
}

// Whether the text may be a table statement: its first word starts one, or
// it starts with something else than a word (a comment), which the lexer
// reads. Every other statement (an UPDATE by key above all, and the empty
// text a connection's ExecSQL sets first) pays no lexer for it.
bool MayBeTableStatement(std::string_view sql) {
  size_t at = 0;
  SkipBlanks(sql, at);
  if (at == sql.size()) return false;
  if (!IsLetter(sql[at])) return true;
  const std::string_view word = WordAt(sql, at);
  for (std::string_view verb : {"CREATE", "DROP", "PACK", "ZAP", "REINDEX", "ALTER"})
    if (IsWord(word, verb)) return true;
  return false;
}

// The message of a failure.
std::string MessageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

std::string TDBFDirectCommand::ParseSQL(const std::string& sql, TParamDescs* params,
                                        const std::string& renamePrefix) {
  FTableAction = taNone;
  FAlterOperation = aoNone;
  FMembers = TTableMembers();
  FPackMemo = false;
  FPackDbf = false;
  FTableName.clear();
  std::string result = TCRVirtualCommand::ParseSQL(sql, params, renamePrefix);
  if (ParsedSQLType() != qtUnknown) return result;
  ParseTableStatement(sql);
  return FTableAction == taNone ? result : sql;
}

void TDBFDirectCommand::ParseTableStatement(const std::string& sql) {
  if (!MayBeTableStatement(sql)) return;
  TStatementReader r(sql);
  switch (r.Next()) {
    case dbfCREATE:
    case dbfDROP: {
      const bool create = r.Code == dbfCREATE;
      if (r.Next() == lcEnd) return;
      if (r.Code == dbfINDEX) {
        ParseIndexStatement(r.Parser, create);
        return;
      }
      if (r.Code != dbfTABLE) throw Exception(Format(SUnexpectedToken, {r.Lexem}));
      if (r.Next() == lcEnd) return;
      FTableName = TableNameOf(r.Code, r.Lexem);
      if (create) {
        if (r.Next() != kOpenParen) throw Exception(Format(SUnexpectedToken, {r.Lexem}));
        std::string name = FTableName;
        TSQLiteMetaData::ParseTableSQL(ColumnReaderText(sql), name, FMembers);
      } else {
        r.ExpectEnd();
      }
      FTableAction = create ? taCreate : taDrop;
      return;
    }
    case dbfPACK: {
      if (r.Next() == dbfMEMO) {
        FPackMemo = true;
        r.Next();
      } else if (r.Code == dbfDBF) {
        FPackDbf = true;
        r.Next();
      }
      if (r.Code == lcEnd) return;
      FTableName = TableNameOf(r.Code, r.Lexem);
      r.ExpectEnd();
      FTableAction = taPack;
      return;
    }
    case dbfZAP:
    case dbfREINDEX: {
      const TDBFTableAction action = r.Code == dbfZAP ? taZap : taReindex;
      if (r.Next() == lcEnd) return;
      FTableName = TableNameOf(r.Code, r.Lexem);
      r.ExpectEnd();
      FTableAction = action;
      return;
    }
    case dbfALTER:
      ParseAlterStatement(r.Parser);
      return;
    default:
      return;
  }
}

// CREATE INDEX name ON table field, DROP INDEX name ON table.
void TDBFDirectCommand::ParseIndexStatement(TDBFParser& parser, bool create) {
  std::string lexem;
  auto next = [&] { return parser.GetNext(lexem); };
  TConstraintInfo constraint;
  constraint.ConstraintType = ctPrimaryKey;
  constraint.Name = NameOf(next(), lexem, SIndexNameExpected);
  next();  // ON
  FTableName = TableNameOf(next(), lexem);
  if (create) {
    TColumnInfo column;
    column.Name = NameOf(next(), lexem, SFieldNameExpected);
    FMembers.Columns.push_back(column);
    constraint.ColumnInfo.push_back({RegisteredFieldNo(FTableName, column.Name), false});
  }
  FMembers.Constraints.push_back(constraint);
  FTableAction = create ? taCreateIndex : taDropIndex;
}

// An ADD or ALTER COLUMN whose field the table cannot take (its name is
// another field's, as when two programs each add a column they miss) is
// refused here, before execution lets go of the table's registration: the
// connection goes on using the table. The table layer checks again on the
// files the statement then holds.
void TDBFDirectCommand::ParseAlterStatement(TDBFParser& parser) {
  ReadAlterStatement(parser);
  if ((FAlterOperation != aoAddField && FAlterOperation != aoAlterField) ||
      FMembers.Columns.size() != 1)
    return;
  TDBFData* data = FindRegisteredTable(FTableName, nullptr);
  if (!data) return;
  std::optional<TTableFileOpen> open;
  try {
    open.emplace(*data->File());
  } catch (const EFileInUse&) {
    return;  // held exclusively by another: execution refuses it as in use
  }
  data->ReopenIfReplaced();
  data->File()->NameFormatAs(FDBFConnection->DBFFormat());
  data->File()->CheckAlterField(OneColumnMembers(), FAlterOperation == aoAddField);
}

// ALTER [TABLE] t {ADD | ALTER} [COLUMN] c type [(length[, scale])] [options],
// ALTER [TABLE] t DROP [COLUMN] c.
void TDBFDirectCommand::ReadAlterStatement(TDBFParser& parser) {
  FTableAction = taAlter;
  std::string lexem;
  auto next = [&] { return parser.GetNext(lexem); };
  auto addConstraint = [&](TConstraintType type) {
    TConstraintInfo constraint;
    constraint.ConstraintType = type;
    constraint.Name = FMembers.Columns.back().Name;
    constraint.ColumnInfo.push_back({RegisteredFieldCount(FTableName), false});
    FMembers.Constraints.push_back(constraint);
  };
  int state = 0;
  for (int code = next(); code != lcEnd;) {
    switch (state) {
      case 0:
        if (code == dbfTABLE) break;
        FTableName = TableNameOf(code, lexem);
        state = 1;
        break;
      case 1:
        if (code == dbfDROP)
          FAlterOperation = aoDropField;
        else if (code == dbfALTER)
          FAlterOperation = aoAlterField;
        else if (code == dbfADD)
          FAlterOperation = aoAddField;
        else
          return;
        state = 2;
        break;
      case 2: {
        if (code == dbfCOLUMN) break;
        TColumnInfo column;
        column.Name = NameOf(code, lexem, SFieldNameExpected);
        FMembers.Columns.push_back(column);
        if (FAlterOperation == aoDropField) return;
        state = 3;
        break;
      }
      case 3:
        if (!IsName(code)) return;
        FMembers.Columns.back().DataType = lexem;
        state = 4;
        break;
      case 4:
        if (code == kOpenParen) {
          state = 5;
          break;
        }
        // No size: this token already belongs to the options, so that
        // "ADD c INT NOT NULL" is not null and "ADD id INT PRIMARY KEY" a key.
        state = 7;
        continue;
      case 5:
        if (code != lcNumber) return;
        FMembers.Columns.back().Length = ToInteger(lexem);
        state = 6;
        break;
      case 6:
        if (code == lcNumber) {
          FMembers.Columns.back().Scale = ToInteger(lexem);
          next();
          state = 7;
        } else if (code == kCloseParen) {
          state = 7;
        }
        break;
      default: {
        TColumnInfo& column = FMembers.Columns.back();
        switch (code) {
          case dbfNOT:
            if (next() != dbfNULL) throw Exception(Format(SNullExpected, {lexem}));
            column.NotNull = true;
            break;
          case dbfNULL:
            column.Default = "NULL";
            break;
          case dbfPRIMARY:
            next();  // KEY
            if (SameText(column.DataType, "INT") || SameText(column.DataType, "INTEGER"))
              column.DataType = "AUTOINC";
            addConstraint(ctPrimaryKey);
            break;
          case dbfUNIQUE:
            addConstraint(ctUnique);
            break;
          case dbfDEFAULT:
            next();
            column.Default = lexem;
            break;
          case dbfNEXTVALUE:
          case dbfSTEP:
            next();
            break;
          default:
            return;
        }
      }
    }
    code = next();
  }
}

// ---------------------------------------------------------------------------
// Lookups

TDBFData* TDBFDirectCommand::FindRegisteredTable(const std::string& tableName,
                                                 std::string* schema) {
  BindEngineConnection();
  TCRVirtualConnection* engine = VirtualConnection();
  if (!engine || !FDBFConnection) return nullptr;
  // A table registered by a table statement carries no schema; one that was
  // in the folder at connect carries the folder.
  for (const std::string& where : {std::string(), FDBFConnection->Database()}) {
    if (TVirtualData* data = engine->FindVirtualData(where, tableName)) {
      if (schema) *schema = where;
      auto* dbf = dynamic_cast<TDBFData*>(data);
      if (!dbf) throw Exception("Invalid class typecast");
      return dbf;
    }
  }
  return nullptr;
}

int TDBFDirectCommand::RegisteredFieldNo(const std::string& tableName,
                                         const std::string& fieldName) {
  TDBFData* data = FindRegisteredTable(tableName, nullptr);
  if (!data) throw Exception(Format(SDBFTableNotFound, {tableName}));
  TTableFileOpen open(*data->File());
  return data->File()->GetFieldNo(fieldName);
}

int TDBFDirectCommand::RegisteredFieldCount(const std::string& tableName) {
  TDBFData* data = FindRegisteredTable(tableName, nullptr);
  if (!data) throw Exception(Format(SDBFTableNotFound, {tableName}));
  TTableFileOpen open(*data->File());
  return data->File()->FieldCount();
}

// ---------------------------------------------------------------------------
// Execution

void TDBFDirectCommand::InternalExecute() {
  // Whatever the statement waits for (the update lock of each table it
  // reads or changes, maybe more than once, a whole-table statement's hold)
  // it waits for within one limit.
  TLockWaitLimit waitLimit;
  if (FDBFConnection) FDBFConnection->ClearLastGeneratedValue();
  BindEngineConnection();
  // No statement reads or writes files another opener has replaced.
  if (TCRVirtualConnection* engine = VirtualConnection(); engine && engine->Tables()) {
    for (int i = 0; i < engine->Tables()->Count(); ++i) {
      if (TDBFData* data = ClassCast<TDBFData>(engine->Tables()->Items(i)->Data()))
        data->ReopenIfReplaced();
    }
  }
  if (FTableAction == taNone) {
    ExecuteRows();
    NoteRowIdsFile();
    return;
  }
  // A table statement the engine does not run finds it committed, as every
  // other statement does (TSQLiteConnection::HoldsInsertRuns).
  if (TCRVirtualConnection* engine = VirtualConnection(); engine && engine->GetConnected())
    engine->EndInsertRun();
  ExecuteTableAction();
}

namespace {

template <class F>
void ForEachDBFData(TCRVirtualConnection* engine, F&& f) {
  if (!engine || !engine->Tables()) return;
  for (int i = 0; i < engine->Tables()->Count(); ++i)
    if (TDBFData* data = ClassCast<TDBFData>(engine->Tables()->Items(i)->Data())) f(*data);
}

}  // namespace

void TDBFDirectCommand::ForgetPlannedChanges() {
  ForEachDBFData(VirtualConnection(), [](TDBFData& data) { data.ForgetPlannedChange(); });
}

TDBFDirectCommand::TPlannedChangesForgotten::TPlannedChangesForgotten(TDBFDirectCommand& command)
    : Command(command) {
  Command.ForgetPlannedChanges();
}

TDBFDirectCommand::TPlannedChangesForgotten::~TPlannedChangesForgotten() {
  Command.ForgetPlannedChanges();
}

void TDBFDirectCommand::NoteRowIdsFile() {
  FRowIdsFile.clear();
  FRowIdsLineage = 0;
  if (!FRowIdColumn || FRowIdText.empty()) return;
  if (TDBFData* data = TableOf(FDBFConnection, *SQLInfo(), FRowIdTable)) {
    FRowIdsLineage = data->RecordNumbersLineage();
    FRowIdsFile = data->File()->FileName();
  }
}

void TDBFDirectCommand::ExecuteRows() {
  std::exception_ptr failure;
  {
    TPlannedChangesForgotten forgotten(*this);
    try {
      TCRVirtualCommand::InternalExecute();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) return;
  // A table whose put-back failed is let go, once the statement's hold has
  // ended: the table object goes, its journal stays for the next user.
  std::string putBackFailure, undoFailure;
  ForEachDBFData(VirtualConnection(), [&](TDBFData& data) {
    if (std::string failed = data.TakePutBackFailure(); !failed.empty()) {
      data.LetGoOfFile();
      if (putBackFailure.empty()) putBackFailure = std::move(failed);
    }
    if (std::string failed = data.TakeStatementUndoFailure(); undoFailure.empty())
      undoFailure = std::move(failed);
  });
  if (!undoFailure.empty()) {
    throw Exception(
        Format("%s; undoing what the statement changed failed too (%s): only the "
               "transaction's rollback goes on from here",
               {MessageOf(failure), undoFailure}));
  }
  if (putBackFailure.empty()) std::rethrow_exception(failure);
  throw Exception(
      Format("%s; putting back what the statement changed failed too (%s): the "
             "table's journal stays beside it, and the next use of the table puts "
             "it back first",
             {MessageOf(failure), putBackFailure}));
}

void TDBFDirectCommand::ExecuteTableAction() {
  BindEngineConnection();
  TCRVirtualConnection* engine = VirtualConnection();
  if (!FDBFConnection || !engine) throw Exception("Connection is not defined");
  // The tables change: no statement prepared for the old ones stays.
  engine->ClearInsertShapes();
  FRowsAffected = 0;
  const std::string& folder = FDBFConnection->Database();
  const TDBFCodePage codePage = FDBFConnection->CodePage();
  const TDBFFormat format = FDBFConnection->DBFFormat();

  // A whole-table statement holds the table exclusively from its first read
  // until its files stand (its commit list carried out and removed): while
  // another connection or process holds the table, it is refused and changes
  // nothing. The hold is the table file's share lock taken for writing; every
  // opener takes that lock before it reads or writes any of the table's files.
  // A hold that fails otherwise (and a CREATE TABLE that fails) leaves the
  // registration as it was too; the statements that use the table meet
  // its files' error, if any.
  auto refuseHold = [&](TOwnFileRelease& release, const std::exception& e) {
    release.Restore();
    if (IsShareLockRefusal(e)) throw Exception(Format(STableInUse, {FTableName}));
  };
  // A table registered anew inside a transaction takes part in it, as the
  // one it replaces did.
  const bool inTransaction = ConnectionInTransaction();
  if (FTableAction == taCreate) {
    if (engine->FindVirtualData("", FTableName))
      throw Exception(Format(STableExists, {FTableName}));
    // A file that was in the folder at connect, or that another connection
    // or process made since, is replaced when nobody holds it (the
    // converter's reruns create their tables again); CreateTable holds it.
    auto* existing = dynamic_cast<TDBFData*>(engine->FindVirtualData(folder, FTableName));
    RefuseChangedInTransaction(existing);
    TOwnFileRelease release(existing);
    try {
      // The connection's format decides, whatever format a file of the same
      // name had (DBFStatementsTest.CreateReplacesAFileOfAnotherFormat).
      std::unique_ptr<TDBFDBase> table =
          CreateDBFTableObject(format, folder, FTableName, codePage, cmShared, ikNative);
      table->NameFormatAs(format);
      table->CreateTable(folder, FTableName, FMembers);
    } catch (const std::exception& e) {
      refuseHold(release, e);
      throw;
    }
    engine->DoDropTable(folder, FTableName);
    RegisterAnew(inTransaction);
    return;
  }

  std::string schema;
  TDBFData* registered = FindRegisteredTable(FTableName, &schema);
  if (!registered) throw Exception(Format(SQuotedTableNotFound, {FTableName}));
  RefuseChangedInTransaction(registered);
  const TDBFFormat fileFormat = registered->GetDBFFormat(format);
  TOwnFileRelease release(registered);
  // The statement's own table object holds the table exclusively: its
  // rewrites hold the new files as they move into place.
  TDBFData temporary(folder, FTableName, codePage, fileFormat, cmExclusive, ikNative);
  TDBFDBase& file = *temporary.File();
  // Its messages name the format as the connection does.
  file.NameFormatAs(format);
  std::unique_ptr<TFileStream> hold;
  try {
    if (FTableAction != taDrop) {
      file.Open();
    } else if (const std::string path = TableFilePath(folder, FTableName); FileExists(path)) {
      // A table is dropped without reading it (a damaged one too).
      hold = HoldTableFile(path, fmOpenReadWrite | fmShareExclusive);
    }
  } catch (const std::exception& e) {
    refuseHold(release, e);
    if (FTableAction == taPack || FTableAction == taZap || FTableAction == taReindex)
      throw Exception(Format("Cannot open %s", file.FileName()));
    throw;
  }
  // The table's files change under the registration: it goes, and the
  // table is registered anew from the files as the statement leaves them,
  // whether it succeeds or fails. A failed statement leaves them as they
  // stood (each rewrite puts its files in place whole or not at all), and
  // the connection goes on using the table, as after an "in use" refusal.
  engine->DoDropTable(schema, FTableName);
  try {
    RunTableAction(file);
  } catch (...) {
    temporary.Close();
    hold.reset();
    if (FTableAction != taDrop || FileExists(TableFilePath(folder, FTableName))) {
      try {
        RegisterAnew(inTransaction);
      } catch (const std::exception&) {
        // the table's own error reaches the statements that name it
      }
    }
    throw;
  }
  if (FTableAction == taDrop) return;
  temporary.Close();
  RegisterAnew(inTransaction);
}

void TDBFDirectCommand::RunTableAction(TDBFDBase& file) {
  // These keep every record, deleted ones too, at its number: the numbers
  // datasets keep name the same records in the new file.
  const bool keepsNumbers = FTableAction == taReindex || FTableAction == taCreateIndex ||
                            FTableAction == taDropIndex || FTableAction == taAlter;
  const TDBFFileIdentity before = keepsNumbers ? file.FileIdentity() : TDBFFileIdentity();
  RunTableActionOn(file);
  if (keepsNumbers) KeepRecordNumbers(before, file.FileIdentity());
}

void TDBFDirectCommand::RunTableActionOn(TDBFDBase& file) {
  switch (FTableAction) {
    case taDrop:
      file.DropTable();
      break;
    case taPack:
      file.PackTable(FPackMemo, FPackDbf);
      break;
    case taZap:
      file.ZapTable();
      break;
    case taReindex:
      file.ReindexTable();
      break;
    case taCreateIndex:
      file.Open();
      file.AlterTableCreateIndex(OneColumnMembers());
      break;
    case taDropIndex:
      file.Open();
      file.AlterTableDropIndex(FMembers);
      break;
    case taAlter:
      file.Open();
      RunAlter(file);
      break;
    default:
      break;
  }
}

// The statement's members as the table file's ALTER and CREATE INDEX read
// them: the constraints name the column by its place among the members (the
// one column, 0), where the statement recorded its field number.
TTableMembers TDBFDirectCommand::OneColumnMembers() const {
  TTableMembers members = FMembers;
  for (TConstraintInfo& constraint : members.Constraints)
    for (TIndexColumnInfo& column : constraint.ColumnInfo) column.ColumnIndex = 0;
  return members;
}

// ALTER TABLE, then the null-flags field the nullable fields need (Visual
// FoxPro): added, resized or dropped as the count of nullable fields changes.
void TDBFDirectCommand::RunAlter(TDBFDBase& file) {
  const int before = file.GetNullFlagsLength(file.GetNullableFieldCount());
  TTableMembers flags;
  TColumnInfo column;
  column.Name = "_NullFlags";
  column.DataType = "NULLFLAGS";
  flags.Columns.push_back(column);
  auto after = [&] { return file.GetNullFlagsLength(file.GetNullableFieldCount()); };
  auto addOrResize = [&] {
    const int length = after();
    if (length <= 0) return;
    flags.Columns[0].Length = length;
    if (file.NullMaskFieldIndex() < 0)
      file.AlterTableAddField(flags);
    else if (length != before)
      file.AlterTableAlterField(flags);
  };
  switch (FAlterOperation) {
    case aoAddField:
      file.AlterTableAddField(OneColumnMembers());
      addOrResize();
      break;
    case aoDropField: {
      file.AlterTableDropField(FMembers);
      const int length = after();
      if (length == before) break;
      flags.Columns[0].Length = length;
      if (length > 0)
        file.AlterTableAlterField(flags);
      else if (file.NullMaskFieldIndex() >= 0)
        file.AlterTableDropField(flags);
      break;
    }
    case aoAlterField:
      file.AlterTableAlterField(OneColumnMembers());
      addOrResize();
      break;
    default:
      throw Exception(Format("%s: the ALTER TABLE statement names no change", {FTableName}));
  }
}

bool TDBFDirectCommand::ConnectionInTransaction() {
  TCRVirtualConnection* engine = VirtualConnection();
  if (!engine || !engine->Tables()) return false;
  for (int i = 0; i < engine->Tables()->Count(); ++i) {
    auto* data = dynamic_cast<TDBFData*>(engine->Tables()->Items(i)->Data());
    if (data && data->File()->InTransaction()) return true;
  }
  return false;
}

// A transaction's changes of a table and a whole-table statement on it do
// not mix: the statement would have to commit them with its new files, or
// throw them away. It is refused and the transaction goes on.
void TDBFDirectCommand::RefuseChangedInTransaction(TDBFData* data) const {
  if (!data || !data->File()->InTransaction()) return;
  if (!data->File()->ChangedInTransaction() && data->File()->TransactionChanges() == 0) return;
  throw Exception(Format(STableChangedInTransaction, {FTableName}));
}

void TDBFDirectCommand::RegisterAnew(bool inTransaction) {
  TCRVirtualConnection& engine = *VirtualConnection();
  const std::string file = TableFileName(FTableName);
  // The connection's own settings, as at connect: a dBase IV table without
  // memo keeps its MDX up to date (DBFStatementsTest.NewRegistrationKeepsTheIndex).
  auto data = std::make_unique<TDBFData>(
      FDBFConnection->Database(), file, FDBFConnection->CodePage(), FDBFConnection->DBFFormat(),
      FDBFConnection->ConnectMode(), FDBFConnection->IndexOnReading());
  FDBFConnection->WatchInserts(*data);
  if (inTransaction) data->StartTransactionNoSQLite();
  engine.RegisterVirtualData("", FTableName, std::move(data));
  VEX_ASSERT_MSG(engine.FindVirtualData("", FTableName) != nullptr,
                 "DBFEngine: the table is not registered");
  engine.DoCreateTable("", FTableName);
}

}  // namespace vex
