// DBFServicesVex: what the DBF provider changes of the ODBC provider's
// dataset services and loader.
//
//   TCustomDBFDataSetService   the dataset service of the DBF provider: its
//                              updater is a TCustomDBFDataSetUpdater, its
//                              generator a TDBFSQLGenerator; it finds a
//                              table's key among its tags.
//   TDBFSQLGenerator           finds a row of the Direct road by its record
//                              number and the conditions of the ODBC
//                              provider's statements.
//   TCustomDBFDataSetUpdater   reads back the number that a table file
//                              generated for an inserted record's
//                              autoincrement field, and lets an update or
//                              delete change one row or none.
//   TDBFLoader                 the loader of the road without Direct: one
//                              parameterised INSERT per row through a
//                              TDBFCommand.
//
// Owned as their ODBC bases are; used by one thread at a time.
#pragma once

#include "ODBCServices.h"

namespace vex {

class TDBFSQLGenerator : public TCustomODBCSQLGenerator {
  VEX_CLASS(TDBFSQLGenerator, TCustomODBCSQLGenerator)

 public:
  using TCustomODBCSQLGenerator::TCustomODBCSQLGenerator;

 protected:
  // Where the record set keeps the row's record number
  // (TDBFDirectRecordSet::RowIdField), an update, delete, lock or refresh
  // searches "rowid = N AND" the inherited conditions: the engine reads
  // record N alone, and the conditions (the key, or every field that is no
  // blob) still decide whether it is the row shown, so a record number
  // gone stale (the table packed, the record deleted and another appended)
  // finds no row and the statement changes nothing. The inherited errors
  // stay: a row with no condition to check is not found by its number
  // alone.
  void GenerateConditions(TDAParamsInfo& paramsInfo, std::string& sb,
                          const TKeyAndDataFields& fields, int index,
                          _TStatementType statementType) override;
};

class TCustomDBFDataSetUpdater : public TCustomODBCDataSetUpdater {
  VEX_CLASS(TCustomDBFDataSetUpdater, TCustomODBCDataSetUpdater)

 public:
  using TCustomODBCDataSetUpdater::TCustomODBCDataSetUpdater;

  // The number the table file generated for the last insert on the Direct
  // road (kept by the DBF connection). False when that insert generated
  // none, and on the road without Direct, where no such number is known:
  // the engine's row id is a record number, and writing it (or 0) into the
  // field would key later edits and deletes of the record on a wrong value
  // (DBFServices.IdentityValueIsTheGeneratedNumber).
  bool GetIdentityFieldValue(Variant& Value) override;
  // Under StrictUpdate an update or delete on the Direct road runs with the
  // connection's row limit: a statement that would change more rows than
  // the one the dataset shows fails and changes nothing, with "Update
  // failed. Found %d records" (the dataset's check of the count after the
  // statement would come after the change).
  void ExecuteUpdateQuery(unsigned StatementTypes) override;
  // After an insert or update that the updater generated, the row is read
  // back as the table stored it (ReadBackChangedRow).
  bool PerformAppend() override;

 protected:
  bool PerformPost(TStatementType StatementType) override;
  // On the Direct road the generated insert, update and delete stay
  // prepared from post to post while their text stays the same, as under
  // Options.PrepareUpdateSQL: the text names the record by a marker, so it
  // is the same for every row, and the engine plans it again by itself
  // when a table statement (ALTER, PACK, CREATE INDEX) registered the
  // table anew, or when a search that claimed one row met a second. Each
  // run still reads the record as it stands and checks the row's
  // conditions on it.
  bool KeepsUpdateQueryPrepared(TStatementType StatementType) override;

 private:
  // The fields of the updating table take the values of the record the
  // last statement edited or inserted, read by its row id: a text the table
  // stored otherwise (a letter its code page lacks, a cut, trailing blanks)
  // or a number it rounded is shown as stored, and the next edit, delete or
  // refresh finds the row by what the table holds.
  void ReadBackChangedRow();
  // The read-back query kept prepared since an earlier post reads the
  // record through its record set alone: the dataset around it would make
  // and free its fields at each open. False, nothing read, when the query
  // is not in that state (its first post, its text or value options
  // changed, encrypted fields): the query then opens as a dataset.
  bool ReadBackPrepared(TCustomDADataSet& query, int64_t row);
  // The engine row id of the record the last generated insert or update
  // changed; 0 when none is known.
  int64_t FChangedRow = 0;
};

class TCustomDBFDataSetService : public TCustomODBCDataSetService {
  VEX_CLASS(TCustomDBFDataSetService, TCustomODBCDataSetService)

 public:
  using TCustomODBCDataSetService::TCustomODBCDataSetService;

  void CreateUpdater() override;
  void CreateSQLGenerator() override;
  // The column of a tag that tells the table's rows apart: a tag the index
  // file keeps unique, else the first tag on a column whose live rows hold
  // each value once and no NULL (a PRIMARY KEY's, or CREATE INDEX on such
  // a column: the DBF road keeps no key constraint, so only the rows say
  // it). Empty when none: the dataset then finds its row by all its fields.
  std::string GetDBKeyList(const std::string& TableName, const std::string& IndexName) override;
};

class TDBFLoader : public TODBCLoader {
  VEX_CLASS(TDBFLoader, TODBCLoader)

 protected:
  std::unique_ptr<TCRCommand> CreateCommand() override;
};

}  // namespace vex
