// LiteVexProvider: a front-end provider registered under LiteProviderName
// over the embedded engine's classes (TSQLiteConnection with its command,
// record set, transaction and metadata, the engine's lexer), with
// TDADataSetService as its dataset service, so that datasets run real SQL on
// database files the sqlite3 command writes and reads. The connection's
// Database is the file; the linked engine is used.
//
// TLiteTestDataSet answers the provider's dataset service class, as the
// front end's dataset does. The provider's service lets a dataset be
// modified through generated statements, as the ODBC provider's does.
//
// Test-only code.
#pragma once

#include "DASQLGenerator.h"
#include "DBAccess.h"
#include "Vex.h"
#include "VexProvider.h"

namespace vex::test {

inline constexpr const char* LiteProviderName = "LiteTest";

// The engine's classes (LiteEngineClasses.cpp: the engine's header and the
// front end's cannot share a unit).
TCRConnectionClass LiteConnectionClass();
TSQLParserClass LiteParserClass();
// The engine connection's property that selects the linked engine.
int LiteStaticLibraryProp();
// The engine connection's property that makes it exchange ANSI text.
int LiteASCIIDataBaseProp();

// The provider's SQL generator: the engine numbers "?" markers per
// statement, so the statements of a batch name their parameters.
class TLiteSQLGenerator : public TDASQLGenerator {
  VEX_CLASS(TLiteSQLGenerator, TDASQLGenerator)

 public:
  using TDASQLGenerator::TDASQLGenerator;
  std::string GenerateSQL(TDAParamsInfo& paramsInfo, _TStatementType statementType,
                          bool modifiedFieldsOnly, int index = -1) override;
};

// The provider's dataset service: a dataset that is not read-only and has
// some field that can be modified can be modified.
class TLiteDataSetService : public TDADataSetService {
  VEX_CLASS(TLiteDataSetService, TDADataSetService)

 public:
  using TDADataSetService::TDADataSetService;
  bool CanModify() override;
  void CreateSQLGenerator() override;
};

class TLiteVexProviderMetaclass : public TVexProviderMetaclass {
 public:
  using TVexProviderMetaclass::TVexProviderMetaclass;
  std::string GetProviderName() const override { return LiteProviderName; }
  TConnectionStringBuilderClass GetConnectionStringClass() const override { return nullptr; }
};

class TLiteVexProvider : public TVexProvider {
 public:
  using TMetaclassType = TLiteVexProviderMetaclass;
  VEX_CLASS(TLiteVexProvider, TVexProvider)

 public:
  using TVexProvider::TVexProvider;

  bool IsDatabaseSupported() const override { return true; }
  bool IsPoolingSupported() const override { return false; }
  TCRConnectionParametersClass GetConnectionParametersClass() const override {
    return &TCRConnectionParameters::StaticClass();
  }
  TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass() const override {
    return nullptr;
  }
  TCRConnectionClass GetConnectionClass() const override;
  TClass GetServerEnumeratorClass() const override { return nullptr; }
  TSQLParserClass GetParserClass() const override;
  TClass GetDataSetServiceClass() const override { return &TLiteDataSetService::StaticClass(); }
  TClass GetScriptProcessorClass() const override { return nullptr; }
  TClass GetDumpProcessorClass() const override { return nullptr; }
  TFieldTypeMapClass GetFieldTypeMapClass() const override {
    return &TDAFieldTypeMap::StaticClass();
  }
  TClass GetConnectDialogServiceClass() const override {
    return &TConnectDialogService::StaticClass();
  }
  TVexSqlFormatterClass GetSqlFormatterClass() const override;
  TClass GetConverterManagerClass() const override { return nullptr; }

 protected:
  void CreateConnectionOptions() override;
  void CreateSQLOptions() override;
  void CreateDataSetOptions() override;
};

// A dataset whose service is the provider's.
class TLiteTestDataSet : public TCustomDADataSet {
  VEX_CLASS(TLiteTestDataSet, TCustomDADataSet)

 public:
  using TCustomDADataSet::TCustomDADataSet;
  TDataSetServiceClass GetDataSetServiceClass() const override;
  // The update-statement events, which the front end's dataset publishes.
  void SetBeforeUpdateExecute(TDAUpdateExecuteEvent Value) {
    FBeforeUpdateExecute = std::move(Value);
  }
  void SetAfterUpdateExecute(TDAUpdateExecuteEvent Value) {
    FAfterUpdateExecute = std::move(Value);
  }
};

// A connection to the file through the provider (login prompt off).
std::unique_ptr<TVexConnection> NewLiteConnection(const std::string& database);
// The sqlite3 command's answer to SQL on the database file (list mode,
// errors included); a failing command is a test failure.
std::string Sqlite(const std::string& database, const std::string& sql);

// A dataset on the connection with the SQL text.
std::unique_ptr<TLiteTestDataSet> NewLiteDataSet(TCustomDAConnection* connection,
                                                 const std::string& sql);

}  // namespace vex::test
