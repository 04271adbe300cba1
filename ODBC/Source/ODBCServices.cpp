#include "ODBCServices.h"

#include <sql.h>

#include <algorithm>

#include "CRParser.h"
#include "CodePages.h"
#include "DASQLMonitor.h"
#include "ODBCClasses.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The lock and record-count statements break their lines with a lone
// carriage return; both drivers of the tests read it as white space.
constexpr const char* CR = "\r";

}  // namespace

std::string ODBCRecCountSQL(const std::string& finalSQL) {
  const std::string unordered = ReplaceOrderByClause(finalSQL, "", &TODBCParser::StaticClass());
  return std::string("SELECT count(*) FROM (") + CR + unordered + CR + ") t";
}

// ---------------------------------------------------------------------------
// TCustomODBCSQLGenerator

std::string TCustomODBCSQLGenerator::EncodeFieldIndex(const std::string& indexText) {
  return "F_" + indexText;
}

int TCustomODBCSQLGenerator::DecodeFieldIndex(const std::string& fieldName) {
  if (fieldName.size() <= 2 || fieldName.compare(0, 2, "F_") != 0) return -1;
  const std::string digits = fieldName.substr(2);
  // Digits only: the alias is ours, never a hexadecimal or signed text.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  int value;
  return TryStrToInt(digits, value) ? value : -1;
}

void TCustomODBCSQLGenerator::GenerateInsertSQL(TDAParamsInfo& paramsInfo,
                                                const TKeyAndDataFields& fields, int index,
                                                bool modifiedFieldsOnly) {
  TDASQLGenerator::GenerateInsertSQL(paramsInfo, fields, index, modifiedFieldsOnly);
  // "INSERT INTO t () VALUES ()" is refused by the drivers: a record with
  // no field set inserts every field (their NULLs).
  if (!FFldSB.empty() || !modifiedFieldsOnly) return;
  Clear();
  paramsInfo.Clear();
  TDASQLGenerator::GenerateInsertSQL(paramsInfo, fields, index, false);
}

TLockMode TCustomODBCSQLGenerator::LockMode() {
  auto* service = dynamic_cast<TDASQLGeneratorService*>(FService.get());
  TCustomDADataSet* dataSet = service != nullptr ? service->DataSet() : nullptr;
  return dataSet != nullptr ? dataSet->LockMode() : lmNone;
}

void TCustomODBCSQLGenerator::GenerateLockSQL(TDAParamsInfo& paramsInfo,
                                              const TKeyAndDataFields& fields, int index) {
  // From one data field on: with a single data field an empty statement
  // would let a lock succeed without locking or checking anything
  // (OdbcServicesDb.LockStatementOfOneDataField).
  if (fields.DataFieldDescs.empty()) return;
  TCRFieldDesc* first = fields.DataFieldDescs.front();
  bool old = false;
  switch (LockMode()) {
    case lmPessimistic:
      old = false;
      break;
    case lmOptimistic:
      old = true;
      break;
    default:
      VEX_ASSERT_MSG(false, "Invalid lock mode");
  }

  FHeaderSB = "UPDATE " + TableName() + CR + "SET" + CR + "  ";
  FFldSB = FieldName(first) + " = ";
  AddParam(paramsInfo, FFldSB, first, _stLock, pdInput, index, old, true);
  FMiddleSB = std::string(CR) + "WHERE" + CR + "  ";

  // The row is found by every value read (the key fields at design time;
  // blobs are not compared, as in the conditions without key fields),
  // together with the key fields that cannot be written and so are no data
  // fields (an identity field among them).
  TKeyAndDataFields conditions;
  TFieldDescArray& list = conditions.KeyFieldDescs;
  if (FDesignMode)
    list = fields.KeyFieldDescs;
  else
    for (TCRFieldDesc* field : fields.DataFieldDescs)
      if (!field->IsBlob()) list.push_back(field);
  for (TCRFieldDesc* key : fields.KeyFieldDescs)
    if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
  conditions.DataFieldDescs = fields.DataFieldDescs;
  GenerateConditions(paramsInfo, FCondSB, conditions, index, _stLock);
}

// ---------------------------------------------------------------------------
// TCustomODBCDataSetUpdater

void TCustomODBCDataSetUpdater::SetUpdateQueryOptions(TStatementType StatementType) {
  auto* query = dynamic_cast<TCustomDADataSet*>(FUpdateComponents[StatementType].get());
  if (query == nullptr || query->IRecordSet() == nullptr) return;
  TCRRecordSet* target = query->IRecordSet();
  if (TCRRecordSet* source = FDataSet->IRecordSet()) {
    Variant timeout;
    if (source->GetProp(prCommandTimeout, timeout)) target->SetProp(prCommandTimeout, timeout);
  }
  target->SetProp(prExtendedFieldsInfo, Variant(false));
}

namespace {

// One change statement's undo on an ODBC connection. States: armed (a
// transaction of its own with autocommit off, or a savepoint in the
// program's transaction) -> Keep (commit, or release) or the destructor
// without Keep (rollback, or rollback to the savepoint and release); autocommit
// is on again after its own transaction either way.
class TStatementUndo {
 public:
  explicit TStatementUndo(TODBCConnection& connection)
      : FConnection(connection), FOwnTransaction(connection.BeginOwnTransaction()) {
    if (!FOwnTransaction) connection.ExecSQL("SAVEPOINT " + std::string(kName));
  }
  TStatementUndo(const TStatementUndo&) = delete;
  TStatementUndo& operator=(const TStatementUndo&) = delete;

  // The statement holds: committed, or its savepoint released.
  void Keep() {
    FKept = true;
    if (FOwnTransaction)
      FConnection.EndOwnTransaction(true);
    else
      FConnection.ExecSQL("RELEASE SAVEPOINT " + std::string(kName));
  }

  ~TStatementUndo() {
    if (FKept) return;
    try {
      if (FOwnTransaction) {
        FConnection.EndOwnTransaction(false);
      } else {
        FConnection.ExecSQL("ROLLBACK TO SAVEPOINT " + std::string(kName));
        FConnection.ExecSQL("RELEASE SAVEPOINT " + std::string(kName));
      }
    } catch (...) {  // the statement's own error is the one that goes on
    }
  }

 private:
  static constexpr const char* kName = "VEX_UPDATER";

  TODBCConnection& FConnection;
  const bool FOwnTransaction;
  bool FKept = false;
};

}  // namespace

bool TCustomODBCDataSetUpdater::PerformSQL(const std::string& SQL, unsigned StatementTypes) {
  // A change, with the refresh of its row or without.
  constexpr unsigned kChanges = (1u << stInsert) | (1u << stUpdate) | (1u << stDelete);
  constexpr unsigned kWith = kChanges | (1u << stRefresh);
  auto* connection =
      dynamic_cast<TODBCConnection*>(TDBAccessUtils::GetIConnection(FDataSet->UsedConnection()));
  if ((StatementTypes & kChanges) == 0 || (StatementTypes & ~kWith) != 0 || !connection ||
      !connection->SQLHDbc())
    return TDADataSetUpdater::PerformSQL(SQL, StatementTypes);
  TStatementUndo undo(*connection);
  const bool performed = TDADataSetUpdater::PerformSQL(SQL, StatementTypes);
  undo.Keep();
  return performed;
}

// ---------------------------------------------------------------------------
// TCustomODBCDataSetService

void TCustomODBCDataSetService::CreateUpdater() {
  ReplaceUpdater(std::make_unique<TCustomODBCDataSetUpdater>(this));
}

void TCustomODBCDataSetService::CreateSQLGenerator() {
  SetSQLGenerator(
      std::make_unique<TCustomODBCSQLGenerator>(&TDASQLGeneratorService::StaticClass()));
}

bool TCustomODBCDataSetService::CanModify() {
  return TDADataSetService::CanModify() || (!FDataSet->ReadOnly() && FIsAnyFieldCanBeModified);
}

int TCustomODBCDataSetService::GetRecCount() {
  const std::string sql = ODBCRecCountSQL(FDataSet->FinalSQL());
  auto* query = dynamic_cast<TCustomDADataSet*>(FUpdater->CheckUpdateQuery(stCustom));
  VEX_ASSERT(query != nullptr);
  TDBAccessUtils::SetSQLText(query, sql, false, false);
  query->Params().Assign(&FDataSet->Params());

  TCustomDAConnection* connection = FDataSet->UsedConnection();
  const TDASQLMonitorMetaclass& monitor = MonitorClassOf(
      connection ? TDBAccessUtils::SQLMonitorClass(connection) : DefaultSQLMonitorClass());
  const bool report = monitor.HasMonitor() || FDataSet->Debug();
  uint32_t messageID = 0;
  if (report)
    monitor.SQLExecute(FDataSet, sql, &query->Params(), "Get RecordCount", messageID, true);
  int result = 0;
  try {
    query->Open();
    if (query->FieldCount() > 0 && !query->IsEmpty()) result = query->Fields()[0]->AsInteger();
  } catch (...) {
    query->Close();
    throw;
  }
  query->Close();
  if (report)
    monitor.SQLExecute(FDataSet, sql, &query->Params(), "Get RecordCount", messageID, false);
  return result;
}

std::string TCustomODBCDataSetService::GetDBKeyList(const std::string& TableName,
                                                    const std::string& IndexName) {
  return TDADataSetService::GetDBKeyList(TableName, IndexName);
}

// ---------------------------------------------------------------------------
// TODBCLoader

TODBCLoader::~TODBCLoader() {
  try {
    EndOwnTransaction(false);
  } catch (...) {  // a connection lost meanwhile: the server has rolled back
  }
}

std::unique_ptr<TCRCommand> TODBCLoader::CreateCommand() {
  return std::make_unique<TODBCCommand>();
}

void TODBCLoader::InternalPrepare() {
  TCRSimpleLoader::InternalPrepare();
  auto* connection = dynamic_cast<TODBCConnection*>(FConnection);
  if (FOwnTransaction || !connection || !connection->SQLHDbc()) return;
  FOwnTransaction = connection->BeginOwnTransaction();
}

void TODBCLoader::FlushRow() {
  try {
    TCRSimpleLoader::FlushRow();
  } catch (Exception& e) {
    e.SetMessage(e.Message() + " (row " + IntToStr(FLastRow + 1) + " of the load)");
    throw;
  }
}

void TODBCLoader::DoLoad() {
  TCRSimpleLoader::DoLoad();
  EndOwnTransaction(true);
}

void TODBCLoader::Finish() {
  // Without the commit of DoLoad nothing of the load stays; the statement
  // is unprepared whatever the rollback answers.
  try {
    EndOwnTransaction(false);
  } catch (...) {
    TCRSimpleLoader::Finish();
    throw;
  }
  TCRSimpleLoader::Finish();
}

void TODBCLoader::EndOwnTransaction(bool commit) {
  if (!FOwnTransaction) return;
  FOwnTransaction = false;
  auto* connection = static_cast<TODBCConnection*>(FConnection);
  if (connection->SQLHDbc()) connection->EndOwnTransaction(commit);
}

// ---------------------------------------------------------------------------
// Scripts, dumps and data sources

TSQLParserClass TODBCScriptProcessor::GetParserClass() const { return &TODBCParser::StaticClass(); }

std::unique_ptr<TCustomDADataSet> TCustomODBCDumpProcessor::CreateQuery() {
  TCustomDAConnection* connection = Owner()->Connection();
  VEX_ASSERT(connection != nullptr);
  std::unique_ptr<TCustomDADataSet> query = connection->CreateDataSet();
  query->SetReadOnlyProp(true);
  query->SetUniDirectional(true);
  query->CheckConnection();
  query->CheckIRecordSet();
  query->IRecordSet()->SetProp(prExtendedFieldsInfo, Variant(false));
  return query;
}

// Values in the forms the connected server reads back. PostgreSQL: bytea
// through decode() rather than '\x..'::bytea, which reads the same whatever
// the server's standard_conforming_strings and holds no backslash for a
// lexer to weigh (OdbcServicesDb.DumpOnPostgreSQLRestoresBinaryValues), and
// booleans as true and false, since a boolean column there refuses an
// integer (OdbcServicesDb.DumpOnPostgreSQLRestoresEveryColumnType). Other
// servers, and a connection without a driver handle (the DBF provider's
// Direct road), keep X'..' and -1 and 0.
void TCustomODBCDumpProcessor::BeforeBackupData() {
  TDADumpProcessor::BeforeBackupData();
  auto* connection =
      dynamic_cast<TODBCConnection*>(TDBAccessUtils::GetIConnection(Owner()->Connection()));
  if (connection && connection->SQLHDbc() &&
      SameText(connection->GetInfoText(SQL_DBMS_NAME), "PostgreSQL")) {
    SetBinaryLiteralForm("decode('", "', 'hex')");
    SetBooleanLiteralForm("true", "false");
  } else {
    SetBinaryLiteralForm("X'", "'");
    SetBooleanLiteralForm("-1", "0");
  }
}

TDAScriptProcessorClass TCustomODBCScript::GetProcessorClass() const {
  return &TODBCScriptProcessor::StaticClass();
}

TDADumpProcessorClass TCustomODBCDump::GetProcessorClass() const {
  return &TCustomODBCDumpProcessor::StaticClass();
}

// The names go into the dump's own list, which the processor reads: a dump
// of one named table writes that table alone
// (OdbcScriptDump.DumpOfNamedTablesWritesThoseTablesAlone).
std::string TCustomODBCDump::GetTableNames() const { return FTables->CommaText(); }

void TCustomODBCDump::SetTableNames(const std::string& Value) { FTables->SetCommaText(Value); }

std::unique_ptr<TDAScript> TCustomODBCDump::CreateScript() {
  return Construct<TCustomODBCScript>(nullptr);
}

std::string TCustomODBCDump::GetHeader() const { return "-- Dump of an ODBC data source"; }

TODBCServerEnumerator::TODBCServerEnumerator() : FEnvironment(GetODBCEnvironment()) {}

void TODBCServerEnumerator::GetServerList(TStrings& List) {
  List.Clear();
  if (!FEnvironment->IsInited()) FEnvironment->InitEnvironment();
  TODBCCliAPI& cli = *FEnvironment->Cli();
  // 512 bytes, offered as 256 characters.
  SQLWCHAR name[256];
  SQLWCHAR description[256];
  SQLUSMALLINT direction = 2;  // SQL_FETCH_FIRST
  for (;;) {
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    const SQLRETURN rc = cli.SQLDataSources(FEnvironment->SQLHEnv(), direction, name, 256,
                                            &nameLength, description, 256, &descriptionLength);
    if (rc != SQL_SUCCESS_ && rc != SQL_SUCCESS_WITH_INFO_) break;
    const size_t length = std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLength, 0)), 255);
    List.Add(Utf16ToUtf8(std::u16string(name, length)));
    direction = 1;  // SQL_FETCH_NEXT
  }
}

}  // namespace vex
