// DBFVexProvider: the DBF provider of the universal front end, registered at
// start-up under the name "DBF". TDBFVexProvider answers the provider's
// class factories (its connection works without Direct over ODBC and with
// Direct over the table files, see DBFConnectionVex) and its connection, SQL
// and dataset options; TDBFFormatter rewrites SQL with the provider's
// function table and predefined macros (process-wide, built at start-up).
// Its scripts, dumps and server list are the ODBC provider's.
#pragma once

#include "DBFConnectionStringVex.h"
#include "ODBCVexProvider.h"

namespace vex {

class TDBFFormatter : public TVexSqlFormatter {
  VEX_CLASS(TDBFFormatter, TVexSqlFormatter)

 public:
  TDBFFormatter();
};

class TDBFConnectDialogService : public TConnectDialogService {
  VEX_CLASS(TDBFConnectDialogService, TConnectDialogService)

 public:
  bool UseDatabaseHistory() const override { return true; }
  bool ServerEnabled() const override { return false; }
};

class TDBFVexProviderMetaclass : public TODBCVexProviderMetaclass {
 public:
  using TODBCVexProviderMetaclass::TODBCVexProviderMetaclass;
  std::string GetProviderName() const override { return "DBF"; }
  TConnectionStringBuilderClass GetConnectionStringClass() const override {
    return &TDBFConnectionStringBuilder::StaticClass();
  }
};

class TDBFVexProvider : public TODBCVexProvider {
 public:
  using TMetaclassType = TDBFVexProviderMetaclass;
  VEX_CLASS(TDBFVexProvider, TODBCVexProvider)

 public:
  using TODBCVexProvider::TODBCVexProvider;

  bool IsServerSupported() const override { return false; }
  bool IsDatabaseSupported() const override { return true; }
  bool IsPortSupported() const override { return false; }
  bool IsInOutParamSupported() const override { return false; }
  bool IsPoolingSupported() const override { return false; }

  TCRConnectionParametersClass GetConnectionParametersClass() const override;
  TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass() const override;
  TCRConnectionClass GetConnectionClass() const override;
  TSQLParserClass GetParserClass() const override;
  TClass GetDataSetServiceClass() const override;
  TClass GetConnectDialogServiceClass() const override;
  TVexSqlFormatterClass GetSqlFormatterClass() const override;
  TClass GetConverterManagerClass() const override;

 protected:
  void CreateConnectionOptions() override;
  void CreateSQLOptions() override;
  void CreateDataSetOptions() override;
};

}  // namespace vex
