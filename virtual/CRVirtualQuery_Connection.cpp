// The virtual-table connection, its identifier rules, command and record set
// (see CRVirtualQuery.h).
#include <algorithm>
#include <string>
#include <utility>

#include "CRVirtualQuery.h"
#include "Format.h"
#include "LiteParser.h"
#include "SysUtils.h"
#include "VirtualDataTypeMap.h"

namespace vex {

namespace {

// Lexeme codes of the SQL keywords the table-list reader looks for.
constexpr int kAs = 102;
constexpr int kDelete = 107;
constexpr int kFrom = 115;
constexpr int kFull = 116;
constexpr int kInner = 119;
constexpr int kInsert = 120;
constexpr int kInto = 122;
constexpr int kJoin = 124;
constexpr int kLeft = 125;
constexpr int kOn = 131;
constexpr int kOuter = 135;
constexpr int kRight = 138;
constexpr int kSelect = 141;
constexpr int kUpdate = 147;
constexpr int kWith = 150;

bool IsKeywordCode(int code) { return code >= 100; }
bool IsJoinWord(int code) {
  return code == kFull || code == kInner || code == kJoin || code == kLeft || code == kOuter ||
         code == kRight;
}

// Reads the tables of a text into a table-info list: the FROM list of every
// SELECT (nested ones included) and the table of INSERT, UPDATE and DELETE.
class TVirtualTablesReader {
 public:
  TVirtualTablesReader(const TSQLInfo& info, TSQLParser& parser, TCRTablesInfo& tables)
      : FInfo(info), FParser(parser), FTables(tables) {}

  void Run() {
    Next();
    while (FCode != lcEnd) {
      if (FCode == kSelect) {
        ReadSelect();
        if (FCode == kCloseParen) Next();  // a stray ")"
        continue;
      }
      if (FCode == kInsert || FCode == kDelete) {
        // INSERT [OR ...] INTO t, DELETE FROM t.
        int target = FCode == kInsert ? kInto : kFrom;
        while (FCode != lcEnd && FCode != target && FCode != kSelect) Next();
        if (FCode == target) {
          Next();
          ReadName(false);
        }
        continue;
      }
      if (FCode == kUpdate) {
        Next();
        if (FCode == kOr) {  // UPDATE OR REPLACE t
          Next();
          Next();
        }
        ReadName(false);
        continue;
      }
      Next();
    }
  }

 private:
  static constexpr int kOpenParen = 8;
  static constexpr int kCloseParen = 9;
  static constexpr int kComma = 12;
  static constexpr int kDot = 14;
  static constexpr int kOr = 133;

  void Next() { FCode = FParser.GetNext(FLexem); }

  // The current lexeme is quoted with the quote that ends the name read so
  // far and starts right where that name ends.
  bool ContinuesQuotedPart(const std::string& name, int64_t partEnd) const {
    if (name.empty() || FLexem.size() < 2 || FLexem.front() != name.back()) return false;
    if (name.back() != '"' && name.back() != '`') return false;
    return FParser.CurrPos() - static_cast<int64_t>(FLexem.size()) == partEnd;
  }

  // From SELECT to the end of its query level: an unmatched ")" (left
  // current) or the end of the text. The first FROM at its own level starts
  // its table list; nested SELECTs are read on their own.
  void ReadSelect() {
    Next();
    bool fromRead = false;
    int depth = 0;
    for (;;) {
      if (FCode == lcEnd) return;
      if (FCode == kCloseParen) {
        if (depth == 0) return;
        --depth;
      } else if (FCode == kOpenParen) {
        ++depth;
      } else if (FCode == kSelect) {
        ReadSelect();
        continue;
      } else if (FCode == kFrom && depth == 0 && !fromRead) {
        fromRead = true;
        Next();
        ReadList(false);
        continue;
      }
      Next();
    }
  }

  // From the lexeme after "(" to the matching ")" (left current).
  void SkipParens() {
    int depth = 1;
    for (;;) {
      if (FCode == lcEnd) return;
      if (FCode == kSelect) {
        ReadSelect();
        continue;
      }
      if (FCode == kOpenParen) ++depth;
      if (FCode == kCloseParen && --depth == 0) return;
      Next();
    }
  }

  // A table list; returns on the end, on ")" or (not nested) on a clause
  // keyword.
  void ReadList(bool nested) {
    for (;;) {
      if (FCode == lcEnd || FCode == kCloseParen) return;
      if (!nested && FParser.IsClauseLexem(FCode)) return;
      if (IsJoinWord(FCode) || FCode == kComma) {
        Next();
        continue;
      }
      if (FCode == kOpenParen) {
        Next();
        if (FCode == kSelect || FCode == kWith)
          SkipParens();  // a subquery: its own SELECT is read inside
        else
          ReadList(true);
        if (FCode == lcEnd) return;
        Next();  // past ")"
      } else if (!ReadName(true)) {
        return;
      }
      // ON conditions, USING lists and aliases, up to the next item.
      for (;;) {
        if (FCode == lcEnd || FCode == kCloseParen) return;
        if (FCode == kOpenParen) {
          Next();
          SkipParens();
          if (FCode == lcEnd) return;
          Next();
          continue;
        }
        if (FCode == kSelect) {
          ReadSelect();
          continue;
        }
        if (IsJoinWord(FCode) || FCode == kComma) break;
        if (!nested && FParser.IsClauseLexem(FCode)) return;
        Next();
      }
    }
  }

  // A table name with its alias (FROM lists only); false when no name
  // stands here.
  bool ReadName(bool fromList) {
    std::string name;
    bool expectPart = true;
    int64_t partEnd = -1;  // where the last part read ends in the text
    for (;;) {
      if (expectPart && (FCode == lcIdent || IsKeywordCode(FCode))) {
        name += FLexem;
        expectPart = false;
      } else if (!expectPart && FCode == lcIdent && ContinuesQuotedPart(name, partEnd)) {
        // A quote doubled inside a quoted name ("a""b") ends one lexeme and
        // opens the next (CRVirtualQueryTest.NamesOfEveryKindReachTheEngine).
        name += FLexem;
      } else if (FCode == kDot) {
        name += '.';
        expectPart = true;
      } else {
        break;
      }
      partEnd = FParser.CurrPos();
      Next();
    }
    if (name.empty()) return false;
    std::string alias;
    if (fromList) {
      if (FCode == kAs && FInfo.AllowTableAliasAs()) Next();
      FInfo.ParseTableNameSuffix(FParser, FCode, name, FLexem);
      if (FCode == lcIdent || (IsKeywordCode(FCode) && !IsJoinWord(FCode) && FCode != kOn &&
                               !FParser.IsClauseLexem(FCode))) {
        alias = FLexem;
        Next();
      }
      if (FCode == kOpenParen) return true;  // a function, not a table
    }
    name = FInfo.NormalizeName(name, false, false);
    alias = FInfo.NormalizeName(alias, false, false);
    if (FTables.FindByNameAndAlias(name, alias) == nullptr) {
      TCRTableInfo* item = FTables.Add();
      item->SetTableName(name);
      item->SetTableAlias(alias);
    }
    return true;
  }

  const TSQLInfo& FInfo;
  TSQLParser& FParser;
  TCRTablesInfo& FTables;
  int FCode = lcEnd;
  std::string FLexem;
};

// A specific type: data type code, length and scale of a type name.
class TVirtualSpecificType : public TObject {
  VEX_CLASS(TVirtualSpecificType, TObject)

 public:
  TVirtualSpecificType(Word dataType, int length, int scale)
      : DataType(dataType), Length(length), Scale(scale) {}
  Word DataType;
  int Length;
  int Scale;
};

}  // namespace

// ---------------------------------------------------------------------------
// TCRVirtualSQLInfo

void TCRVirtualSQLInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const {
  VEX_ASSERT_MSG(ParserClass() != nullptr, "TCRVirtualSQLInfo: no lexer class");
  std::unique_ptr<TSQLParser> parser = CreateParser(sql);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  parser->SetQuotedString(false);
  tablesInfo.BeginUpdate();
  try {
    TVirtualTablesReader(*this, *parser, tablesInfo).Run();
  } catch (...) {
    tablesInfo.EndUpdate();
    throw;
  }
  tablesInfo.EndUpdate();
  for (int i = 0; i < tablesInfo.Count(); ++i) {
    TCRTableInfo* table = tablesInfo[i];
    const std::string full = table->TableName();
    table->SetTableNameFull(full);
    TSQLObjectInfo parts;
    SplitObjectName(full, parts);
    table->SetTableName(parts.Name);
  }
}

// ---------------------------------------------------------------------------
// TCRVirtualConnection

TCRVirtualConnection::TCRVirtualConnection() { Init(); }

TCRVirtualConnection::TCRVirtualConnection(TObject* owner) : FOwner(owner) { Init(); }

void TCRVirtualConnection::Init() {
  FSpecificTypes = std::make_unique<TStringList>();
  FSpecificTypes->SetSorted(true);
  SetProp(prStaticLibrary, Variant(true));
  SetProp(prEnableSharedCache, Variant(false));
  SetProp(prNativeDate, Variant(false));
  SetProp(prDatabase, Variant(std::string(":memory:")));
  SetProp(prTableCreationMode, Variant(static_cast<int32_t>(cmAll)));
  // The engine handle is private to this connection, which its owner's
  // thread alone uses (the data sources it calls back run on that thread).
  FHandleMutex = false;
  FModule = std::make_unique<TSQLiteModule>(this, "LiteModule");
  FSchemas = std::make_unique<TStringList>();
  FSchemas->SetSorted(true);
}

TCRVirtualConnection::~TCRVirtualConnection() {
  try {
    TCRVirtualConnection::Disconnect();
  } catch (...) {
  }
  FModule.reset();
  FSchemas.reset();
  for (int i = 0; i < FSpecificTypes->Count(); ++i) delete FSpecificTypes->Objects(i);
  FSpecificTypes.reset();
}

TCRCommandClass TCRVirtualConnection::GetCommandClass() {
  return &TCRVirtualCommand::StaticClass();
}

TCRMapRulesClass TCRVirtualConnection::GetMapRulesClass() {
  return &TVirtualMapRules::StaticClass();
}

TCRMapRulesClass TCRVirtualCommandMetaclass::GetMapRulesClass() const {
  return &TVirtualMapRules::StaticClass();
}

bool TCRVirtualConnection::SetProp(int prop, const Variant& value) {
  if (prop == prTableCreationMode) {
    FTableCreationMode = static_cast<TTableCreationMode>(value.ToInt32());
    return true;
  }
  return TSQLiteConnection::SetProp(prop, value);
}

bool TCRVirtualConnection::GetProp(int prop, Variant& value) {
  if (prop == prTableCreationMode) {
    value = Variant(static_cast<int32_t>(FTableCreationMode));
    return true;
  }
  return TSQLiteConnection::GetProp(prop, value);
}

int TCRVirtualConnection::Authorize(void* self, int action, const char* a1, const char* a2,
                                    const char* database, const char*) {
  auto& connection = *static_cast<TCRVirtualConnection*>(self);
  // The registered table the action names, nullptr when none.
  auto namedTable = [&]() -> TSQLiteVirtualTable* {
    if (!a1 || !connection.FModule) return nullptr;
    return connection.FModule->FindTable(
        database ? connection.DecodeString(database) : std::string(), connection.DecodeString(a1));
  };
  try {
    switch (action) {
      case SQLITE_INSERT:
      case SQLITE_UPDATE:
      case SQLITE_DELETE: {
        // Counted before anything else: a write the count misses could let
        // its statement join an insert run.
        connection.NoteAuthorizedWrite();
        TSQLiteVirtualTable* table = namedTable();
        if (table && table->Data()) {
          table->Data()->PlannedChange(action == SQLITE_INSERT   ? TVirtualData::pcInsert
                                       : action == SQLITE_UPDATE ? TVirtualData::pcUpdate
                                                                 : TVirtualData::pcDelete);
          if (action == SQLITE_INSERT && table->Data()->OneRowInsertTakesNoTransaction())
            connection.NoteRunInsert();
        }
        return SQLITE_OK;
      }
      case SQLITE_READ: {
        // The statement's tables, for its planner's costs (NoteStatementTable).
        if (TSQLiteVirtualTable* table = namedTable())
          connection.FModule->NoteStatementTable(table);
        return SQLITE_OK;
      }
      case SQLITE_TRANSACTION:
      case SQLITE_SAVEPOINT:
        if (connection.FTransactionStatementRefusal.empty() || connection.FOwnTransactionStatement)
          return SQLITE_OK;
        connection.FRefusal = connection.FTransactionStatementRefusal;
        return SQLITE_DENY;
      case SQLITE_CREATE_VIEW:
      case SQLITE_CREATE_TEMP_VIEW:
      case SQLITE_CREATE_TRIGGER:
      case SQLITE_CREATE_TEMP_TRIGGER: {
        if (connection.FViewAndTriggerRefusal.empty()) return SQLITE_OK;
        const bool temp = action == SQLITE_CREATE_TEMP_VIEW || action == SQLITE_CREATE_TEMP_TRIGGER;
        const bool view = action == SQLITE_CREATE_VIEW || action == SQLITE_CREATE_TEMP_VIEW;
        const std::string statement =
            std::string("CREATE ") + (temp ? "TEMP " : "") + (view ? "VIEW" : "TRIGGER");
        connection.FRefusal = Format(connection.FViewAndTriggerRefusal, {statement});
        return SQLITE_DENY;
      }
      case SQLITE_PRAGMA:
        // A schema written as a table would take views and triggers past
        // the refusal above: the engine reads its rows without asking. The
        // pragma is refused when it sets a value (its table-valued form
        // takes none: it only reads).
        if (connection.FViewAndTriggerRefusal.empty() || !a1 || !a2 ||
            !SameText(a1, "writable_schema"))
          return SQLITE_OK;
        connection.FRefusal = Format(connection.FViewAndTriggerRefusal, {"PRAGMA writable_schema"});
        return SQLITE_DENY;
      default:
        return SQLITE_OK;
    }
  } catch (...) {
    // No exception crosses into the engine; a table it cannot name here
    // is no source of this connection.
    return SQLITE_OK;
  }
}

void TCRVirtualConnection::RaiseRefusal(const std::exception& engineError) {
  const std::string refusal = std::exchange(FRefusal, {});
  const auto* lite = dynamic_cast<const ESQLiteError*>(&engineError);
  if (!refusal.empty() && lite && (lite->ErrorCode() & 0xFF) == SQLITE_AUTH)
    throw EVirtualQueryError(refusal);
}

void TCRVirtualConnection::Connect(const std::string& connectString) {
  try {
    TSQLiteConnection::Connect(connectString);
    FModule->RegisterModule();
    Check(API().sqlite3_set_authorizer(Handle(), &TCRVirtualConnection::Authorize, this));
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TCRVirtualConnection::Disconnect() {
  if (FTableCreationMode == cmAll && FModule && GetConnected()) {
    for (int i = FModule->Tables().Count() - 1; i >= 0; --i) {
      TSQLiteVirtualTable* table = FModule->Tables().Items(i);
      DoDropTable(table->SchemaName(), table->TableName());
    }
  }
  FLockCreateTables = false;
  FTablesCreated = 0;
  // The engine lets go of its table records before they are freed: closing
  // the engine disconnects every table still declared (a table freed first
  // left the engine a dangling record; VirtualQueryTest.DisconnectOnDemand).
  TSQLiteConnection::Disconnect();
  if (FModule) FModule->Tables().Clear();
  if (FSchemas) FSchemas->Clear();
}

// A name that is an engine keyword is quoted as well: the engine statements
// written with it (CREATE VIRTUAL TABLE, DROP TABLE) read "order" unquoted
// as a syntax error (DBFStatementsTest.NamesInEveryQuotingForm).
std::string TCRVirtualConnection::NormalizeTableName(const std::string& name) {
  TSQLInfo& info = *SQLInfo();
  const std::string bare = info.UnQuote(name);
  return TVirtualData::IsQuoteNeeded(bare) ? info.Quote(bare) : info.QuoteIfNeed(bare);
}

std::string TCRVirtualConnection::SchemaOf(const std::string& schemaName, bool mainIsEmpty) {
  if (mainIsEmpty && SameText(schemaName, "main")) return {};
  return NormalizeTableName(schemaName);
}

std::string TCRVirtualConnection::FullName(const std::string& schema,
                                           const std::string& table) const {
  return schema.empty() ? table : schema + "." + table;
}

// Every name goes into the SQL text quoted, whatever it holds: a keyword
// ("order"), blanks, quotes or non-ASCII letters
// (VirtualQueryNamesTest.NamesOfEveryKindReachTheEngine).
std::string TCRVirtualConnection::QuotedName(const std::string& name) {
  TSQLInfo& info = *SQLInfo();
  return info.Quote(info.UnQuote(name));
}

std::string TCRVirtualConnection::QuotedFullName(const std::string& schema,
                                                 const std::string& table) {
  return schema.empty() ? QuotedName(table) : QuotedName(schema) + "." + QuotedName(table);
}

void TCRVirtualConnection::RegisterVirtualData(const std::string& schemaName,
                                               const std::string& tableName,
                                               std::unique_ptr<TVirtualData> reader) {
  std::string schema = SchemaOf(schemaName, true);
  if (tableName.empty()) throw Exception(STableNameEmpty);
  std::string table = NormalizeTableName(tableName);
  if (FModule->Tables().Find(schema, table))
    throw EVirtualQueryError(Format(STableAlreadyRegistered, {FullName(schema, tableName)}));
  FModule->Tables().Add(
      std::make_unique<TSQLiteVirtualTable>(FModule.get(), schema, table, std::move(reader)));
}

TVirtualData* TCRVirtualConnection::FindVirtualData(const std::string& schemaName,
                                                    const std::string& tableName) {
  TSQLiteVirtualTable* table =
      FModule->Tables().Find(SchemaOf(schemaName, false), NormalizeTableName(tableName));
  return table ? table->Data() : nullptr;
}

void TCRVirtualConnection::DoCreateTable(const std::string& schemaName,
                                         const std::string& tableName) {
  std::string schema = SchemaOf(schemaName, true);
  std::string table = NormalizeTableName(tableName);
  TSQLiteVirtualTable* registered = FModule->Tables().Find(schema, table);
  if (!registered) throw EVirtualQueryError(Format(STableNotFound, {FullName(schema, table)}));
  if (!schema.empty() && FSchemas->IndexOf(schema) < 0) {
    ExecCommand("ATTACH DATABASE ':memory:' AS " + QuotedName(schema));
    FSchemas->Add(schema);
  }
  try {
    ExecCommand("CREATE VIRTUAL TABLE " + QuotedFullName(schema, table) + " USING " +
                QuotedName(FModule->Name()));
  } catch (const Exception&) {
    registered->SetState(TSQLiteVirtualTable::tsFailed);
    throw;
  }
  registered->SetState(TSQLiteVirtualTable::tsCreated);
  ++FTablesCreated;
}

void TCRVirtualConnection::CreateFailedTables(const std::string& schemaName,
                                              const std::string& tableName) {
  const std::string schema = SchemaOf(schemaName, true);
  const std::string table = NormalizeTableName(tableName);
  for (int i = 0; i < FModule->Tables().Count(); ++i) {
    TSQLiteVirtualTable* registered = FModule->Tables().Items(i);
    if (registered->State() != TSQLiteVirtualTable::tsFailed ||
        !SameText(registered->TableName(), table) ||
        (!schemaName.empty() && !SameText(registered->SchemaName(), schema)))
      continue;
    DoCreateTable(registered->SchemaName(), registered->TableName());
  }
}

void TCRVirtualConnection::DoDropTable(const std::string& schemaName,
                                       const std::string& tableName) {
  std::string schema = SchemaOf(schemaName, true);
  std::string table = NormalizeTableName(tableName);
  TSQLiteVirtualTable* registered = FModule->Tables().Find(schema, table);
  if (!registered) return;
  // A table the engine never took is only forgotten (its schema may not
  // even be attached).
  if (registered->State() == TSQLiteVirtualTable::tsCreated) {
    ExecCommand("DROP TABLE IF EXISTS " + QuotedFullName(schema, table));
    --FTablesCreated;
  }
  FModule->Tables().Remove(registered);
}

// ---------------------------------------------------------------------------
// TCRVirtualCommand

TCRVirtualCommand::TCRVirtualCommand()
    : FTablesInfo(
          std::make_unique<TCRTablesInfo>(TCRVirtualCommand::StaticClass().GetTableInfoClass())) {}

TCRVirtualCommand::~TCRVirtualCommand() = default;

TCRVirtualConnection* TCRVirtualCommand::VirtualConnection() const {
  TCRConnection* connection = GetConnection();
  if (!connection) return nullptr;
  const TMetaclass* connectionClass = connection->ClassType();
  if (connection != FVirtualOf || connectionClass != FVirtualOfClass) {
    FVirtual = dynamic_cast<TCRVirtualConnection*>(connection);
    FVirtualOf = connection;
    FVirtualOfClass = connectionClass;
  }
  return FVirtual;
}

void TCRVirtualCommand::ParseTables() {
  FTablesInfo->SetCaseSensitive(false);
  FTablesInfo->Clear();
  SQLInfo()->ParseTablesInfo(SQL(), *FTablesInfo);
}

void TCRVirtualCommand::CreateTables() {
  TCRVirtualConnection* c = VirtualConnection();
  if (!c || !c->Tables()) return;
  if (c->LockCreateTables() && c->TablesCreated() >= c->Tables()->Count()) return;
  if (c->TableCreationMode() == cmOnDemand) {
    ParseTables();
    // A table named twice (a self-join under two aliases) is created once.
    std::vector<std::string> created;
    for (int i = 0; i < FTablesInfo->Count(); ++i) {
      std::string full = LowerCase((*FTablesInfo)[i]->TableNameFull());
      if (std::find(created.begin(), created.end(), full) != created.end()) continue;
      created.push_back(full);
      TSQLObjectInfo parts;
      SQLInfo()->SplitObjectName((*FTablesInfo)[i]->TableNameFull(), parts);
      c->DoCreateTable(parts.Schema.empty() ? parts.Catalog : parts.Schema, parts.Name);
    }
  } else {
    // Every table the engine lacks. One whose creation fails (a table file
    // that cannot be read) stays out of the engine and fails no statement on
    // the others; it is tried again only for a statement that names it,
    // which gets its error instead of the engine's "no such table".
    bool failed = false;
    for (int i = 0; i < c->Tables()->Count(); ++i) {
      TSQLiteVirtualTable* table = c->Tables()->Items(i);
      if (table->State() == TSQLiteVirtualTable::tsCreated) continue;
      if (table->State() == TSQLiteVirtualTable::tsAbsent) {
        try {
          c->DoCreateTable(table->SchemaName(), table->TableName());
          continue;
        } catch (const Exception&) {
          // left out; its error goes to the statements that name it
        }
      }
      failed = true;
    }
    if (failed) CreateNamedFailedTables();
  }
  c->SetLockCreateTables(true);
}

void TCRVirtualCommand::CreateNamedFailedTables() {
  TCRVirtualConnection* c = VirtualConnection();
  try {
    ParseTables();
  } catch (const Exception&) {
    return;  // a text the table reader cannot follow: the engine answers it
  }
  for (int i = 0; i < FTablesInfo->Count(); ++i) {
    TSQLObjectInfo parts;
    SQLInfo()->SplitObjectName((*FTablesInfo)[i]->TableNameFull(), parts);
    c->CreateFailedTables(parts.Schema.empty() ? parts.Catalog : parts.Schema, parts.Name);
  }
}

void TCRVirtualCommand::DropTables() {
  TCRVirtualConnection* c = VirtualConnection();
  if (!c || !c->Tables()) return;
  if (c->TableCreationMode() != cmOnDemand || c->LockDropTables()) return;
  for (int i = 0; i < FTablesInfo->Count(); ++i) {
    TSQLObjectInfo parts;
    SQLInfo()->SplitObjectName((*FTablesInfo)[i]->TableNameFull(), parts);
    c->DoDropTable(parts.Schema.empty() ? parts.Catalog : parts.Schema, parts.Name);
  }
  c->SetLockCreateTables(false);
  c->SetTablesCreated(0);
}

void TCRVirtualCommand::Prepare() {
  CreateTables();
  try {
    TSQLiteCommand::Prepare();
  } catch (const std::exception& e) {
    if (TCRVirtualConnection* connection = VirtualConnection()) connection->RaiseRefusal(e);
    throw;
  }
}

void TCRVirtualCommand::InternalExecute() {
  CreateTables();
  try {
    TSQLiteCommand::InternalExecute();
  } catch (const std::exception& e) {
    if (TCRVirtualConnection* connection = VirtualConnection()) connection->RaiseRefusal(e);
    throw;
  }
}

// ---------------------------------------------------------------------------
// TCRVirtualRecordSet

std::unique_ptr<TCRCommand> TCRVirtualRecordSet::CreateCommand() {
  return std::make_unique<TCRVirtualCommand>();
}

TCRVirtualCommand& TCRVirtualRecordSet::VirtualCommand() {
  return static_cast<TCRVirtualCommand&>(*GetCommand());
}

TCRVirtualConnection* TCRVirtualRecordSet::VirtualConnection() {
  return dynamic_cast<TCRVirtualConnection*>(GetCommand()->GetConnection());
}

template <class F>
void TCRVirtualRecordSet::ForEachData(F&& f) {
  TCRVirtualConnection* c = VirtualConnection();
  if (!c || !c->Tables()) return;
  for (int i = 0; i < c->Tables()->Count(); ++i) f(*c->Tables()->Items(i)->Data());
}

void TCRVirtualRecordSet::InternalPrepare() {
  try {
    VirtualCommand().CreateTables();
    TSQLiteRecordSet::InternalPrepare();
  } catch (const Exception&) {
    TCRVirtualConnection* c = VirtualConnection();
    if (c && c->TablesCreated() > 0) VirtualCommand().DropTables();
    throw;
  }
}

void TCRVirtualRecordSet::InternalOpen(bool disableInitFields) {
  try {
    if (!disableInitFields) VirtualCommand().CreateTables();
    TSQLiteRecordSet::InternalOpen(disableInitFields);
  } catch (const Exception&) {
    TCRVirtualConnection* c = VirtualConnection();
    if (c && c->TablesCreated() > 0) VirtualCommand().DropTables();
    throw;
  }
}

void TCRVirtualRecordSet::InternalClose() {
  TSQLiteRecordSet::InternalClose();
  VirtualCommand().DropTables();
}

void TCRVirtualRecordSet::DoBeforeFetch(bool& cancel) {
  TSQLiteRecordSet::DoBeforeFetch(cancel);
  if (!FLockDisableControls) ForEachData([](TVirtualData& data) { data.DisableControls(false); });
}

void TCRVirtualRecordSet::DoAfterFetch() {
  TSQLiteRecordSet::DoAfterFetch();
  ForEachData([](TVirtualData& data) { data.EnableControls(); });
}

void TCRVirtualRecordSet::Reopen() {
  ForEachData([](TVirtualData& data) {
    data.DisableControls(true);
    data.ClearLocalIndexes();
  });
  FLockDisableControls = true;
  try {
    TSQLiteRecordSet::Reopen();
  } catch (...) {
    FLockDisableControls = false;
    throw;
  }
  FLockDisableControls = false;
}

void TCRVirtualRecordSet::SetSQL(const std::string& value) {
  TSQLiteRecordSet::SetSQL(value);
  GetCommand()->SetCommandType(ctUnknown);
}

Word TCRVirtualRecordSet::DeclTypeToDBType(const std::string& typeName, int& length, int& scale) {
  Word code = TVirtualConverterManager::GetDBType(std::string_view(typeName));
  if (code != vrtUnknown) return code;
  TCRVirtualConnection* c = VirtualConnection();
  if (!c) return code;
  int index = c->SpecificTypes().IndexOf(LowerCase(typeName));
  if (index < 0) return code;
  auto* type = static_cast<TVirtualSpecificType*>(c->SpecificTypes().Objects(index));
  length = type->Length;
  scale = type->Scale;
  return TVirtualConverterManager::DataTypeToDBType(type->DataType);
}

Word TCRVirtualRecordSet::DBTypeToDataType(const std::string& typeName, Word dbType, int& scale,
                                           int& length) {
  if (dbType == vrtNumeric) {
    TCRCommand& command = *GetCommand();
    TCRConnection* connection = command.GetConnection();
    if (command.EnableFMTBCD() || (connection && connection->EnableFMTBCD())) return dtFMTBCD;
    if (command.EnableBCD() || (connection && connection->EnableBCD())) return dtBCD;
    return dtFloat;
  }
  if (dbType != 0 && dbType != vrtUnknown) return TVirtualConverterManager::GetDBType(dbType);
  return TSQLiteRecordSet::DBTypeToDataType(typeName, dbType, scale, length);
}

}  // namespace vex
