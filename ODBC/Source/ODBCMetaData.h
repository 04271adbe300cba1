// ODBCMetaData: the catalogue of an ODBC connection through the driver's
// catalogue functions (SQLTables, SQLColumns, SQLProcedures,
// SQLProcedureColumns, SQLStatistics, SQLPrimaryKeys, SQLForeignKeys,
// SQLGetTypeInfo). TODBCMetaDataRecordSet is a record set whose statement is
// one such call instead of SQL text; TODBCMetaData turns its rows into the
// contract's result columns. A driver that refuses a catalogue function
// gives an empty result of the kind's shape. Not thread-safe.
#pragma once

#include <functional>

#include "CRAccess_MetaData.h"
#include "ODBCClasses.h"

namespace vex {

// One catalogue call on a statement handle.
using TODBCCatalogCall = std::function<SQLRETURN(TODBCCliAPI& Cli, SQLHANDLE Stmt)>;

class TODBCMetaDataCommand : public TODBCCommand {
  VEX_CLASS(TODBCMetaDataCommand, TODBCCommand)

 public:
  // The call runs when the statement is prepared; its result is the cursor.
  void Execute() override;
  TODBCCatalogCall Call;

 protected:
  void PrepareStatement() override;
};

class TODBCMetaDataRecordSet : public TODBCRecordSet {
  VEX_CLASS(TODBCMetaDataRecordSet, TODBCRecordSet)

 public:
  std::unique_ptr<TCRCommand> CreateCommand() override;
  TODBCMetaDataCommand& MetaCommand() { return static_cast<TODBCMetaDataCommand&>(*GetCommand()); }
};

class TODBCMetaData : public TCRMetaData {
  VEX_CLASS(TODBCMetaData, TCRMetaData)

 protected:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
  TData* GetTables(TStrings* restrictions) override;
  TData* GetColumns(TStrings* restrictions) override;
  TData* GetProcedures(TStrings* restrictions) override;
  TData* GetProcedureParameters(TStrings* restrictions) override;
  TData* GetIndexes(TStrings* restrictions) override;
  TData* GetIndexColumns(TStrings* restrictions) override;
  TData* GetConstraints(TStrings* restrictions) override;
  TData* GetConstraintColumns(TStrings* restrictions) override;
  TData* GetDataTypes(TStrings* restrictions) override;

 private:
  // Runs the call; false when the driver refused it with an ODBC error.
  bool OpenCatalog(TODBCCatalogCall call);
  // Every row of the open catalogue result, then the record set closes.
  void ForEachRow(const std::function<void()>& row);
  TData* Finish();
  TODBCConnection& Connection();
  // Indexes and index columns share their catalogue call.
  TData* GetIndexRows(TStrings* restrictions, bool columns);
  // Constraints and their columns: primary keys, foreign keys, unique indexes.
  TData* GetConstraintRows(TStrings* restrictions, bool columns);
};

}  // namespace vex
