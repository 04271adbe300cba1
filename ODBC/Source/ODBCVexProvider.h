// ODBCVexProvider: the ODBC provider of the universal front end, registered
// at start-up under the name "ODBC". Answers the provider's class factories
// and its connection, SQL and dataset options; TODBCFormatter rewrites SQL
// with the provider's function table and predefined macros (process-wide,
// built at start-up).
#pragma once

#include "ODBCConnectionString.h"
#include "VexProvider.h"

namespace vex {

class TODBCFormatter : public TVexSqlFormatter {
  VEX_CLASS(TODBCFormatter, TVexSqlFormatter)

 public:
  TODBCFormatter();
};

class TODBCConnectDialogService : public TConnectDialogService {
  VEX_CLASS(TODBCConnectDialogService, TConnectDialogService)
};

class TODBCVexProviderMetaclass : public TVexProviderMetaclass {
 public:
  using TVexProviderMetaclass::TVexProviderMetaclass;
  std::string GetProviderName() const override { return "ODBC"; }
  TConnectionStringBuilderClass GetConnectionStringClass() const override {
    return &TODBCConnectionStringBuilder::StaticClass();
  }
};

class TODBCVexProvider : public TVexProvider {
 public:
  using TMetaclassType = TODBCVexProviderMetaclass;
  VEX_CLASS(TODBCVexProvider, TVexProvider)

 public:
  using TVexProvider::TVexProvider;

  bool IsDatabaseSupported() const override { return false; }
  bool IsPortSupported() const override { return false; }
  bool IsInOutParamSupported() const override { return true; }

  TCRConnectionParametersClass GetConnectionParametersClass() const override;
  TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass() const override;
  TCRConnectionClass GetConnectionClass() const override;
  TClass GetServerEnumeratorClass() const override;
  TSQLParserClass GetParserClass() const override;
  TClass GetDataSetServiceClass() const override;
  TClass GetScriptProcessorClass() const override;
  TClass GetDumpProcessorClass() const override;
  TFieldTypeMapClass GetFieldTypeMapClass() const override;
  TClass GetConnectDialogServiceClass() const override;
  TVexSqlFormatterClass GetSqlFormatterClass() const override;
  TClass GetConverterManagerClass() const override;

 protected:
  void CreateConnectionOptions() override;
  void CreateSQLOptions() override;
  void CreateDataSetOptions() override;
};

}  // namespace vex
