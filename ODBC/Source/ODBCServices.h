// ODBCServices: what the ODBC provider changes of the provider-neutral
// dataset services and of the simple loader.
//
//   TCustomODBCSQLGenerator      update statements of an ODBC dataset: index
//                                aliases "F_<n>", an INSERT that falls back to
//                                every field, and the record lock as an UPDATE
//                                that writes a field back to itself.
//   TCustomODBCDataSetUpdater    the updater: no refresh through the lock, no
//                                savepoints, no batches; its update queries
//                                take the dataset's command timeout.
//   TCustomODBCDataSetService    the dataset service: makes the two above,
//                                counts a query's records on the server.
//   TODBCLoader                  one parameterised INSERT per row through an
//                                ODBC command, all rows in one transaction.
//   TODBCScriptProcessor,        scripts and dumps on an ODBC connection:
//   TCustomODBCDumpProcessor     the provider's lexer, and a read-only,
//                                unidirectional query for the dumped rows.
//   TCustomODBCScript,           the script and the dump components of an
//   TCustomODBCDump              ODBC connection over those processors; the
//                                dump keeps the names of the tables to dump.
//   TODBCServerEnumerator        the driver manager's data sources; holds the
//                                shared ODBC environment while it lives.
//
// The service belongs to its dataset, the updater and the generator to the
// service, the loader to its component. Used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "CRAccess_Loader.h"
#include "CRServerEnumerator.h"
#include "DADump.h"
#include "DASQLGenerator.h"
#include "DAScript.h"
#include "DBAccess.h"
#include "ODBCCall.h"

namespace vex {

// The record-count statement of a dataset's final SQL: "SELECT count(*) FROM
// (" CR, the SQL without its ORDER BY list, CR ") t" (CR a lone carriage
// return).
std::string ODBCRecCountSQL(const std::string& finalSQL);

class TCustomODBCSQLGenerator : public TDASQLGenerator {
  VEX_CLASS(TCustomODBCSQLGenerator, TDASQLGenerator)

 public:
  using TDASQLGenerator::TDASQLGenerator;

  // "F_" + the index text.
  std::string EncodeFieldIndex(const std::string& indexText) override;
  // The number after a leading "F_" (case-sensitive); -1 without the prefix,
  // without digits after it, or when anything but digits follows.
  int DecodeFieldIndex(const std::string& fieldName) override;

 protected:
  // As inherited; when that wrote no field at all, every data field.
  void GenerateInsertSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields, int index,
                         bool modifiedFieldsOnly) override;
  // UPDATE <table> SET <first data field> = <its value> WHERE <the data
  // fields and the read-only key fields as they were>. The value is the
  // field's current one under a pessimistic lock and its old one under an
  // optimistic lock, so the row is written unchanged and stays locked until
  // the transaction ends; the row count tells whether the row still holds
  // the values read. Empty only when the table has no data field.
  void GenerateLockSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                       int index) override;

 private:
  TLockMode LockMode();
};

class TCustomODBCDataSetUpdater : public TDADataSetUpdater {
  VEX_CLASS(TCustomODBCDataSetUpdater, TDADataSetUpdater)

 public:
  using TDADataSetUpdater::TDADataSetUpdater;

  bool IsRefreshByLockSupported() override { return false; }
  bool IsSavepointSupported() override { return false; }
  bool IsBatchUpdateSupported() override { return false; }
  // The update query's record set takes the dataset's command timeout and
  // gathers no extended field information.
  void SetUpdateQueryOptions(TStatementType StatementType) override;
  // An insert, update or delete of the updater changes its rows or nothing:
  // a statement that fails, or that reached other than the one row it
  // means ("Update failed. Found 2 records" under StrictUpdate), is undone
  // before the error goes on. On a connection in autocommit mode it runs in
  // a transaction of its own, committed when it holds; inside the program's
  // transaction, behind a savepoint that the failure rolls back to. Nothing
  // changes for a connection without a driver handle.
  bool PerformSQL(const std::string& SQL, unsigned StatementTypes) override;
};

class TCustomODBCDataSetService : public TDADataSetService {
  VEX_CLASS(TCustomODBCDataSetService, TDADataSetService)

 public:
  using TDADataSetService::TDADataSetService;

  void CreateUpdater() override;
  void CreateSQLGenerator() override;
  // The inherited answer, or True when the dataset is not read-only and
  // some field of it can be modified.
  bool CanModify() override;
  // "SELECT count(*) FROM (" CR <final SQL without ORDER BY> CR ") t" with
  // the dataset's parameters, in the updater's custom query; 0 without a row.
  int GetRecCount() override;
  std::string GetDBKeyList(const std::string& TableName, const std::string& IndexName) override;
};

// A load is all or nothing. On a connection in autocommit mode (the program
// opened no transaction) the loader opens one of its own at Prepare, commits
// it when the last row went (DoLoad) and rolls it back at a Finish that comes
// without that commit (a refused row, an error of the program): the rows
// before a refused row are not kept, and the server writes its log once for
// the load instead of once a row. Inside the program's transaction the rows
// go with that transaction.
//
// States: no own transaction (autocommit on, or the program's transaction)
// -> Prepare -> own transaction open (autocommit off) -> DoLoad commits, or
// Finish rolls back -> autocommit on again.
class TODBCLoader : public TCRSimpleLoader {
  VEX_CLASS(TODBCLoader, TCRSimpleLoader)

 public:
  ~TODBCLoader() override;
  void InternalPrepare() override;
  void DoLoad() override;
  void Finish() override;

 protected:
  std::unique_ptr<TCRCommand> CreateCommand() override;
  // A row the server refuses raises its error with " (row N of the load)"
  // added, N counted from 1.
  void FlushRow() override;

 private:
  // Commits or rolls back the loader's own transaction and turns autocommit
  // on again; nothing without one.
  void EndOwnTransaction(bool commit);

  bool FOwnTransaction = false;
};

class TODBCScriptProcessor : public TDAScriptProcessor {
  VEX_CLASS(TODBCScriptProcessor, TDAScriptProcessor)

 public:
  using TDAScriptProcessor::TDAScriptProcessor;
  TSQLParserClass GetParserClass() const override;
};

class TCustomODBCDumpProcessor : public TDADumpProcessor {
  VEX_CLASS(TCustomODBCDumpProcessor, TDADumpProcessor)

 public:
  using TDADumpProcessor::TDADumpProcessor;

 protected:
  // A dataset of the connection, read-only and unidirectional, connected,
  // gathering no extended field information.
  std::unique_ptr<TCustomDADataSet> CreateQuery() override;
  // Binary and boolean values in the literal forms of the connected server,
  // chosen from the driver's name of it (SQL_DBMS_NAME): decode('..', 'hex')
  // and true/false for PostgreSQL, which reads X'..' as a bit string and
  // refuses an integer for a boolean; X'..' and -1/0 for the others.
  void BeforeBackupData() override;
};

class TCustomODBCScript : public TDAScript {
  VEX_CLASS(TCustomODBCScript, TDAScript)

 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() const override;
};

class TCustomODBCDump : public TDADump {
  VEX_CLASS(TCustomODBCDump, TDADump)

 public:
  using TDADump::TDADump;
  TDADumpProcessorClass GetProcessorClass() const override;
  // The names as comma text ("a,b"; a name with a comma or blank in
  // double quotes). Empty: every table of the connection.
  std::string GetTableNames() const override;
  void SetTableNames(const std::string& Value) override;

 protected:
  std::unique_ptr<TDAScript> CreateScript() override;
  std::string GetHeader() const override;
};

class TODBCServerEnumerator : public TCRServerEnumerator {
  VEX_CLASS(TODBCServerEnumerator, TCRServerEnumerator)

 public:
  TODBCServerEnumerator();

  // The names of the driver manager's data sources, in its order. The
  // listing ends at the last one or at the first answer that is neither
  // success nor success with information.
  void GetServerList(TStrings& List) override;

 private:
  IODBCEnvironment FEnvironment;
};

}  // namespace vex
