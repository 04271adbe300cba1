// CRVirtualQuery: data sources (CRVirtualData) as tables of the embedded
// engine.
//
//   TSQLiteModule              the engine's virtual-table callback record,
//                              registered under a name; owns the registered
//                              tables.
//   TSQLiteVirtualTable        one data source as one engine table; owns the
//                              data source, its plans and its open cursors.
//   TSQLiteVirtualTableCursor  one scan over a table.
//   TCRVirtualConnection       an engine connection without a database file
//                              (":memory:") that registers the module "LiteModule"
//                              and creates the engine tables of its data sources
//                              before statements run; owns the module.
//   TCRVirtualSQLInfo          identifier rules with double quotes and the
//                              table-list reader of on-demand table creation.
//   TCRVirtualCommand, TCRVirtualRecordSet  the engine command and record set
//                              with that table creation around them.
//
// Every engine callback is a plain function that finds its object through
// the back pointer placed after the engine's record and never lets an
// exception reach the engine: failures become engine result codes with their
// message. Objects are used by the thread that steps the engine's statements;
// nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "CRVirtualData.h"
#include "LiteClasses.h"

namespace vex {

class TCRVirtualConnection;
class TSQLiteModule;
class TSQLiteVirtualTable;
class TSQLiteVirtualTableCursor;

// Property code of the table creation mode.
constexpr int prTableCreationMode = 1021;

enum TTableCreationMode : uint8_t {
  cmAll,      // every registered table before the first statement, dropped at disconnect
  cmOnDemand  // each statement creates the tables it names and drops them afterwards
};

// The system's texts of this unit.
inline constexpr const char* STableNameEmpty = "Table name cannot be empty";
inline constexpr const char* STableAlreadyRegistered = "Table %s already registered";
inline constexpr const char* STableNotFound = "Table %s is not found";

// The engine's table record followed by its owner.
struct TVirtualTableRecord {
  sqlite3_vtab Base;
  TSQLiteVirtualTable* pSQLiteVirtualTable;
};

// The engine's cursor record followed by its owner.
struct TVirtualCursorRecord {
  sqlite3_vtab_cursor Base;
  TSQLiteVirtualTableCursor* pSQLiteVirtualTableCursor;
};

class TSQLiteVirtualTableCursor : public TObject {
  VEX_CLASS(TSQLiteVirtualTableCursor, TObject)

 public:
  explicit TSQLiteVirtualTableCursor(TSQLiteVirtualTable* table);

  // An engine result code.
  int Filter(int idxNum, const char* idxStr, int argc, sqlite3_value** argv);
  void Open();
  void Close() {}
  void Next();
  bool Eof() const;
  int GetRowId(sqlite3_int64* pRowid) const;
  // Raises on failure (the callback reports it).
  int GetFieldValue(sqlite3_context* context, int index);

  TVirtualCursorRecord& InternalCursor() { return FInternalCursor; }
  int64_t Bookmark() const { return FBookmark; }
  TVirtualConstraint& FilterConstraint() { return FFilter; }
  // End of data from now on (after a failed step).
  void SetEof() { FBookmark = -1; }

 private:
  TSQLiteVirtualTable* FTable;
  // The table's (TSQLiteVirtualTable::API): one load away for every column.
  TSQLite3API* FAPI;
  TVirtualCursorRecord FInternalCursor{};
  TVirtualConstraint FFilter;
  // The engine's plan this cursor's filter came from (its idxNum - 1), -1
  // for a scan of the whole table: an index the scan builds is noted there
  // for the plan's next filter (the next outer row).
  int FPlan = -1;
  int64_t FBookmark = -1;
  // A text column's value with its terminator (GetFieldValue).
  std::string FText;
  // An IN whose values the engine handed over all at once
  // (TVirtualConstraintItem::InList): the filter item that takes them in
  // turn (-1 when none), the values, the next one to walk, and the rows the
  // walks gave so far (a row two values find is given once).
  //
  // The values are kept as the engine gave them, a number in place and the
  // bytes of a text or blob in FInBytes, and become the item's typed value
  // when their walk starts: a list of a hundred thousand values takes a few
  // megabytes less than as typed values, and no copy of each.
  struct TInValue {
    int Type = 0;       // the engine's type (SQLITE_INTEGER .. SQLITE_NULL)
    uint32_t Size = 0;  // a text or blob: its byte count, from At
    union {
      int64_t Int;
      double Float;
      size_t At;
    };
  };
  int FInItem = -1;
  std::vector<TInValue> FInValues;
  std::string FInBytes;
  size_t FInNext = 0;
  // The rows given: a bit for each bookmark below kGivenBitLimit, the set
  // for any other.
  static constexpr int64_t kGivenBitLimit = int64_t{1} << 26;
  std::vector<uint64_t> FInGivenBits;
  std::unordered_set<int64_t> FInGiven;
  // The filter holds items the engine does not check (Omitted).
  bool FHasOmitted = false;
  // One step of the walk.
  void Step();
  // The walk's next row from bookmark on (its first for -1 after an open)
  // that satisfies every omitted item.
  int64_t PassOmittedItems(int64_t bookmark);
  // Whether the current row satisfies every omitted item exactly.
  bool PassesOmittedItems();
  // Past rows an earlier value's walk gave, and on to the next value's walk
  // where one ends.
  void SettleInList();
  // Keeps the value of the IN, and sets the IN's item to the next one.
  void KeepInValue(sqlite3_value* value);
  void TakeNextInValue();
  // Notes the row as given; false when a walk gave it before.
  bool MarkGiven(int64_t bookmark);
};

class TSQLiteVirtualTable : public TObject {
  VEX_CLASS(TSQLiteVirtualTable, TObject)

 public:
  // Where the table stands with the engine:
  //   tsAbsent   not created (or dropped): the next statement of cmAll creates it
  //   tsCreated  the engine has it (CREATE VIRTUAL TABLE ran)
  //   tsFailed   its creation failed (its source could not be described, as a
  //              table file that cannot be read): cmAll creates it again only
  //              for a statement that names it, which then gets its error
  enum TState : uint8_t { tsAbsent, tsCreated, tsFailed };

  // Takes the data source.
  TSQLiteVirtualTable(TSQLiteModule* module, const std::string& schemaName,
                      const std::string& tableName, std::unique_ptr<TVirtualData> data);
  // Frees the open cursors, then the data source.
  ~TSQLiteVirtualTable() override;

  // Describes the data source and declares its columns to the engine.
  void DeclareTable();
  // The name of the collation the engine compares the texts of constraint i
  // with (nullptr when it does not tell).
  using TCollationOf = std::function<const char*(int i)>;
  // One planning call of the engine; the collations are the engine's
  // (sqlite3_vtab_collation) unless collationOf names them.
  void BestIndex(sqlite3_index_info* info, const TCollationOf& collationOf = nullptr);
  // An engine result code; raises on failure (the callback reports it).
  int UpdateRow(int argc, sqlite3_value** argv, sqlite3_int64* pRowid);
  // An engine value as a typed value.
  TVirtualValue ReadValue(sqlite3_value* value) const;
  // The same into an existing value, whose string buffers it reuses.
  void ReadValueInto(sqlite3_value* value, TVirtualValue& result) const;
  // An engine text's bytes, or a blob's, as ReadValueInto reads them.
  void ReadTextInto(std::string_view bytes, TVirtualValue& result) const;
  static void ReadBlobInto(std::string_view bytes, TVirtualValue& result);
  // The same as the engine's numeric affinity reads it: a text that reads
  // as a number becomes that number (an omitted item's value).
  void ReadNumericValueInto(sqlite3_value* value, TVirtualValue& result) const;
  // The message as the table's engine-allocated error text.
  void SetErrorMessage(const std::string& message);

  TSQLiteVirtualTableCursor* OpenCursor();
  void CloseCursor(TSQLiteVirtualTableCursor* cursor);

  TSQLiteModule* Module() const { return FModule; }
  // The engine's calls: the connection's, which outlives its module's
  // tables and cursors; kept with the table so that the callbacks of each
  // row and column reach them without the walk through module and
  // connection.
  TSQLite3API& API() const { return *FAPI; }
  TVirtualTableRecord& InternalTable() { return FInternalTable; }
  const std::string& SchemaName() const { return FSchemaName; }
  const std::string& TableName() const { return FTableName; }
  TVirtualData* Data() const { return FData.get(); }
  int ConstraintCount() const { return FConstraintCount; }
  TVirtualConstraint& Constraints(int index) { return FConstraints[static_cast<size_t>(index)]; }
  int CursorCount() const { return static_cast<int>(FCursors.size()); }
  TState State() const { return FState; }
  void SetState(TState value) { FState = value; }

 private:
  TSQLiteModule* FModule;
  TSQLite3API* FAPI;
  TState FState = tsAbsent;
  // ReadNumericValueInto's reading, its buffers kept from one filter to the next.
  mutable TVirtualValue FNumber;
  TVirtualTableRecord FInternalTable{};
  std::string FSchemaName;
  std::string FTableName;
  std::unique_ptr<TVirtualData> FData;
  int32_t FConstraintCount = 0;
  std::vector<TVirtualConstraint> FConstraints;
  std::vector<std::unique_ptr<TSQLiteVirtualTableCursor>> FCursors;
  // The values of the last change, kept for the buffers the next one reuses.
  TVirtualValues FChangeValues;

  // A rowid argument of the engine as a bookmark.
  int64_t ReadRowid(sqlite3_value* value) const;
};

// The registered tables, in registration order; owns them.
class TSQLiteVirtualTables {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TSQLiteVirtualTable* Items(int index) const { return FItems[static_cast<size_t>(index)].get(); }
  void Add(std::unique_ptr<TSQLiteVirtualTable> table) {
    FItems.push_back(std::move(table));
    ++FVersion;
  }
  // Frees the table.
  void Remove(TSQLiteVirtualTable* table);
  // Frees every table, last first.
  void Clear();
  // The first table with these names (case ignored), or nullptr.
  TSQLiteVirtualTable* Find(const std::string& schemaName, const std::string& tableName) const;
  // Changes with every table added or removed (a table keeps its names).
  uint64_t Version() const { return FVersion; }

 private:
  std::vector<std::unique_ptr<TSQLiteVirtualTable>> FItems;
  uint64_t FVersion = 0;
};

class TSQLiteModule : public TObject {
  VEX_CLASS(TSQLiteModule, TObject)

 public:
  TSQLiteModule(TCRVirtualConnection* connection, const std::string& moduleName);
  // Frees every table and data source.
  ~TSQLiteModule() override;

  // Registers the callback record with the engine of the connection.
  void RegisterModule();
  // The registered table the engine names (schema "main" is no schema).
  TSQLiteVirtualTable* FindTable(const std::string& schemaName, const std::string& tableName);

  TCRVirtualConnection* Connection() const { return FConnection; }
  TSQLiteVirtualTables& Tables() { return FTables; }
  const std::string& Name() const { return FName; }

  // The tables the statement being prepared reads. The engine names each
  // column a statement reads (its authorizer) while it resolves names, all
  // before it plans; a name after a planning call starts the next
  // statement's list. Only costs hear of it: a list that misses a table
  // (a trigger's, a view's) or still holds one of a statement that failed
  // before it planned gives another plan, never other rows.
  void NoteStatementTable(TSQLiteVirtualTable* table);
  void NotePlanning() { FStatementPlanning = true; }
  void ForgetStatementTable(const TSQLiteVirtualTable* table);
  // The rows of the smallest and the largest source of the statement's
  // tables other than the table's own source (-1, -1: none).
  void StatementPeers(const TSQLiteVirtualTable* table, double& smallest, double& largest);

 private:
  TCRVirtualConnection* FConnection;
  TSQLiteVirtualTables FTables;
  sqlite3_module FInternalModule{};
  std::string FName;
  // FindTable's last answer, for the names as the engine gave them, while
  // the tables are those of FFoundVersion: the engine names the same table
  // each time a statement on it is prepared.
  struct TFound {
    bool Valid = false;
    uint64_t Version = 0;
    std::string Schema, Table;
    TSQLiteVirtualTable* Result = nullptr;
  } FFound;
  std::vector<TSQLiteVirtualTable*> FStatementTables;
  bool FStatementPlanning = false;
};

// ---------------------------------------------------------------------------

class TCRVirtualSQLInfo : public TSQLiteInfo {
  VEX_CLASS(TCRVirtualSQLInfo, TSQLiteInfo)

 public:
  explicit TCRVirtualSQLInfo(TSQLParserClass parserClass) : TSQLiteInfo(parserClass) {}
  char LeftQuote() const override { return '"'; }
  char RightQuote() const override { return '"'; }
  // The tables of every SELECT of the text (joins and nested lists
  // included), and the target of INSERT, UPDATE and DELETE.
  void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const override;
};

class TCRVirtualConnection : public TSQLiteConnection {
  VEX_CLASS(TCRVirtualConnection, TSQLiteConnection)

 public:
  // Static library, no shared cache, no native date, database ":memory:",
  // cmAll, no engine mutex on the handle; the module "LiteModule".
  TCRVirtualConnection();
  explicit TCRVirtualConnection(TObject* owner);
  // Disconnects, then frees the module (every table and data source).
  ~TCRVirtualConnection() override;

  TCRCommandClass GetCommandClass() override;
  TCRMapRulesClass GetMapRulesClass() override;
  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;

  // The connection takes the data source.
  void RegisterVirtualData(const std::string& schemaName, const std::string& tableName,
                           std::unique_ptr<TVirtualData> reader);
  TVirtualData* FindVirtualData(const std::string& schemaName, const std::string& tableName);
  void DoCreateTable(const std::string& schemaName, const std::string& tableName);
  void DoDropTable(const std::string& schemaName, const std::string& tableName);
  // Creates again each table of that name (of any schema when schemaName is
  // empty) whose creation failed: raises the error of the first that fails again.
  void CreateFailedTables(const std::string& schemaName, const std::string& tableName);

  // A name unquoted, then quoted where the identifier rules need it.
  std::string NormalizeTableName(const std::string& name);

  // Which statements write which sources comes from the engine: while it
  // prepares a statement, its authorizer names every table an INSERT, an
  // UPDATE or a DELETE of the statement changes, in any form (conflict
  // clauses, WITH, REPLACE, several rows of VALUES), and the source hears it
  // (TVirtualData::PlannedChange). An owner whose sources cannot take the
  // engine's own transaction statements (BEGIN, COMMIT, ROLLBACK, SAVEPOINT,
  // RELEASE) sets the text they are refused with: such a statement then
  // fails to prepare with EVirtualQueryError of that text.
  void SetTransactionStatementRefusal(std::string text) {
    FTransactionStatementRefusal = std::move(text);
  }
  // An owner whose sources cannot take views and triggers sets the text
  // they are refused with, "%s" standing for the statement (CREATE VIEW,
  // CREATE TEMP VIEW, CREATE TRIGGER, CREATE TEMP TRIGGER): the engine's
  // authorizer refuses each such statement, whatever its place in a text
  // of several, with EVirtualQueryError of that text. A trigger's
  // statements, or an INSTEAD OF trigger's behind a view, would change the
  // sources within another statement's change, which a source's own
  // statement transaction does not make all or nothing. The same text
  // refuses PRAGMA writable_schema with a value ("PRAGMA writable_schema"
  // for "%s"): rows written into the schema table would bring views and
  // triggers in without a CREATE.
  void SetViewAndTriggerRefusal(std::string text) { FViewAndTriggerRefusal = std::move(text); }
  // The refusal a statement just met, raised in place of the engine's
  // "not authorized" (the command's prepare calls it with the engine's
  // error); does nothing for any other error.
  void RaiseRefusal(const std::exception& engineError);

  TObject* Owner() const { return FOwner; }
  TSQLiteModule* Module() const { return FModule.get(); }
  TSQLiteVirtualTables* Tables() { return FModule ? &FModule->Tables() : nullptr; }
  TStringList& SpecificTypes() { return *FSpecificTypes; }
  const TStringList& Schemas() const { return *FSchemas; }
  TTableCreationMode TableCreationMode() const { return FTableCreationMode; }
  void SetTableCreationMode(TTableCreationMode value) { FTableCreationMode = value; }
  int TablesCreated() const { return FTablesCreated; }
  void SetTablesCreated(int value) { FTablesCreated = value; }
  bool LockCreateTables() const { return FLockCreateTables; }
  void SetLockCreateTables(bool value) { FLockCreateTables = value; }
  bool LockDropTables() const { return FLockDropTables; }
  void SetLockDropTables(bool value) { FLockDropTables = value; }

 private:
  void Init();
  // The schema as registered: empty for "main", else normalised.
  std::string SchemaOf(const std::string& schemaName, bool mainIsEmpty);
  std::string FullName(const std::string& schema, const std::string& table) const;
  // A name (raw or in identifier form) as one quoted identifier of the SQL
  // text; the full name of a table in the same form.
  std::string QuotedName(const std::string& name);
  std::string QuotedFullName(const std::string& schema, const std::string& table);

  TObject* FOwner = nullptr;
  std::unique_ptr<TSQLiteModule> FModule;
  std::unique_ptr<TStringList> FSchemas;
  std::unique_ptr<TStringList> FSpecificTypes;
  static int Authorize(void* connection, int action, const char* a1, const char* a2,
                       const char* database, const char* trigger);
  TTableCreationMode FTableCreationMode = cmAll;
  std::string FTransactionStatementRefusal;
  std::string FViewAndTriggerRefusal;
  // The text of the refusal the last prepare met; empty when none.
  std::string FRefusal;
  int32_t FTablesCreated = 0;
  bool FLockCreateTables = false;
  bool FLockDropTables = false;
};

class TCRVirtualCommandMetaclass : public TSQLiteCommandMetaclass {
 public:
  using TSQLiteCommandMetaclass::TSQLiteCommandMetaclass;
  TSQLInfoClass GetSQLInfoClass() const override { return &TCRVirtualSQLInfo::StaticClass(); }
  TCRMapRulesClass GetMapRulesClass() const override;
};

class TCRVirtualCommand : public TSQLiteCommand {
 public:
  using TMetaclassType = TCRVirtualCommandMetaclass;
  VEX_CLASS(TCRVirtualCommand, TSQLiteCommand)

 public:
  TCRVirtualCommand();
  ~TCRVirtualCommand() override;

  // The tables first: the engine prepares only statements whose tables exist.
  void Prepare() override;
  void InternalExecute() override;
  // Fills the table list from the SQL (case-insensitive).
  virtual void ParseTables();

  // Creates the engine tables the statement needs (see the unit note). In
  // cmAll a table whose creation fails stays out of the engine without
  // failing the statement, unless the statement names it.
  void CreateTables();
  // On-demand mode: drops the tables of the table list.
  void DropTables();

  TCRVirtualConnection* VirtualConnection() const;
  TCRTablesInfo& TablesInfo() { return *FTablesInfo; }

 private:
  // cmAll: creates again the failed tables the statement names (raises the
  // first one's error).
  void CreateNamedFailedTables();

  std::unique_ptr<TCRTablesInfo> FTablesInfo;
  // VirtualConnection's last answer, for that connection object of that
  // class (a statement asks it several times per execution).
  mutable const TCRConnection* FVirtualOf = nullptr;
  mutable const TMetaclass* FVirtualOfClass = nullptr;
  mutable TCRVirtualConnection* FVirtual = nullptr;
};

class TCRVirtualRecordSet : public TSQLiteRecordSet {
  VEX_CLASS(TCRVirtualRecordSet, TSQLiteRecordSet)

 public:
  std::unique_ptr<TCRCommand> CreateCommand() override;
  void Reopen() override;
  void DoBeforeFetch(bool& cancel) override;
  void DoAfterFetch() override;
  void SetSQL(const std::string& value) override;
  Word DeclTypeToDBType(const std::string& typeName, int& length, int& scale) override;
  Word DBTypeToDataType(const std::string& typeName, Word dbType, int& scale, int& length) override;

 protected:
  void InternalPrepare() override;
  void InternalOpen(bool disableInitFields) override;
  void InternalClose() override;

 private:
  TCRVirtualCommand& VirtualCommand();
  TCRVirtualConnection* VirtualConnection();
  // Every registered data source.
  template <class F>
  void ForEachData(F&& f);

  bool FLockDisableControls = false;
};

}  // namespace vex
