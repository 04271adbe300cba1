// DBFClassesVex: the DBF provider's thin ODBC-family classes, used on the
// road without Direct: identifier rules of mixed case, a command that
// prepares through ODBC only while its DBF connection is not Direct, its
// record set and transaction. Used by one thread at a time.
#pragma once

#include "DBFDataTypeMapVex.h"
#include "ODBCClasses.h"

namespace vex {

class TDBFSQLInfo : public TODBCSQLInfo {
  VEX_CLASS(TDBFSQLInfo, TODBCSQLInfo)

 public:
  explicit TDBFSQLInfo(TSQLParserClass parserClass) : TODBCSQLInfo(parserClass) {}
  TIdentCase IdentCase() const override { return icMixed; }
};

class TDBFCommandMetaclass : public TODBCCommandMetaclass {
 public:
  using TODBCCommandMetaclass::TODBCCommandMetaclass;
  TSQLInfoClass GetSQLInfoClass() const override { return &TDBFSQLInfo::StaticClass(); }
  TCRMapRulesClass GetMapRulesClass() const override { return &TDBFMapRules::StaticClass(); }
};

class TDBFCommand : public TODBCCommand {
 public:
  using TMetaclassType = TDBFCommandMetaclass;
  VEX_CLASS(TDBFCommand, TODBCCommand)

 public:
  // The ODBC prepare, unless the DBF connection is Direct.
  void Prepare() override;
};

class TDBFRecordSet : public TODBCRecordSet {
  VEX_CLASS(TDBFRecordSet, TODBCRecordSet)

 public:
  std::unique_ptr<TCRCommand> CreateCommand() override;
};

class TDBFTransaction : public TODBCTransaction {
  VEX_CLASS(TDBFTransaction, TODBCTransaction)
};

}  // namespace vex
