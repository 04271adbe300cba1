// FakeVexProvider: the fake provider (FakeProvider.h) as a front-end
// provider object, registered at start-up under FakeProviderName with a
// descriptor of its own. Its option tables and SQL formatter are small but
// cover every option kind:
//
//   connection (TFakeVexConnection)  ConnectionTimeout  integer  prConnectionTimeout  15
//                                 (deprecated name "LoginTimeout")
//                                 Direct             boolean  1001  False
//                                 EncryptionKey      string   1000  ""
//                                 Format             enum     1002  ffPlain
//                                 Mode               internal enum (_fmFast, _fmSafe) 1003
//   SQL (TFakeCommand)            CommandTimeout     integer  prCommandTimeout  0
//   dataset                       FetchAll (TFakeRecordSet) boolean prFetchAll True
//                                 KeySequence (TFakeDataSetService) string prKeySequence ""
//                                 ScanParams (TFakeCommand) boolean prScanParams True
//   transaction                   none
//
// The SQL and dataset options record each assignment in OptionLog
// ("Class.Option=Value") before they set the property. Datasets get
// TFakeDataSetService as their service; with NativeCursors on, cursor
// parameters and datasets get TFakeCursor as the provider's cursor.
//
// Formatter: functions CONCAT "%s || %s", LOCATE "INSTR(%1:s, %0:s)",
// NOW "CURRENT_TIMESTAMP", the literals as SQLite's date(), time() and
// datetime() calls; predefined macros FAKESQL (empty) and EMPTYSTR ("''").
//
// Test-only code; the capability switches are reset by the tests that set them.
#pragma once

#include "FakeProvider.h"
#include "VexProvider.h"

namespace vex::test {

inline constexpr const char* FakeProviderName = "FakeSQL";

inline constexpr int prFakeEncryptionKey = 1000;
inline constexpr int prFakeDirect = 1001;
inline constexpr int prFakeFormat = 1002;
inline constexpr int prFakeMode = 1003;

// The fake connection as the provider's connection class: it also keeps the
// database and port the front end hands it.
class TFakeVexConnection : public TFakeConnection {
  VEX_CLASS(TFakeVexConnection, TFakeConnection)

 public:
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  int Port = 0;
};

// The provider's cursor: any cursor can fetch.
class TFakeCursor : public TCRCursor {
  VEX_CLASS(TFakeCursor, TCRCursor)

 public:
  bool CanFetch() override { return true; }
};

class TFakeDataSetService : public TDADataSetService {
  VEX_CLASS(TFakeDataSetService, TDADataSetService)

 public:
  using TDADataSetService::TDADataSetService;
};

class TFakeSqlFormatter : public TVexSqlFormatter {
  VEX_CLASS(TFakeSqlFormatter, TVexSqlFormatter)

 public:
  TFakeSqlFormatter();
};

class TFakeVexProviderMetaclass : public TVexProviderMetaclass {
 public:
  using TVexProviderMetaclass::TVexProviderMetaclass;
  std::string GetProviderName() const override { return FakeProviderName; }
  // No builder of its own: the universal parameters only.
  TConnectionStringBuilderClass GetConnectionStringClass() const override { return nullptr; }
};

class TFakeVexProvider : public TVexProvider {
 public:
  using TMetaclassType = TFakeVexProviderMetaclass;
  VEX_CLASS(TFakeVexProvider, TVexProvider)

 public:
  using TVexProvider::TVexProvider;

  bool IsDatabaseSupported() const override { return true; }
  bool IsPortSupported() const override { return true; }
  bool IsPoolingSupported() const override { return false; }
  bool IsDataSetNeedTransaction() const override { return MultipleTransactions; }

  TCRConnectionParametersClass GetConnectionParametersClass() const override {
    return &TCRConnectionParameters::StaticClass();
  }
  TCRConnectionPoolManagerClass GetConnectionPoolingManagerClass() const override {
    return nullptr;
  }
  TCRConnectionClass GetConnectionClass() const override {
    return &TFakeVexConnection::StaticClass();
  }
  TClass GetServerEnumeratorClass() const override { return nullptr; }
  TSQLParserClass GetParserClass() const override { return &TSQLParser::StaticClass(); }
  TClass GetDataSetServiceClass() const override { return &TFakeDataSetService::StaticClass(); }
  TClass GetScriptProcessorClass() const override { return nullptr; }
  TClass GetDumpProcessorClass() const override { return nullptr; }
  TFieldTypeMapClass GetFieldTypeMapClass() const override {
    return &TDAFieldTypeMap::StaticClass();
  }
  TClass GetConnectDialogServiceClass() const override {
    return &TConnectDialogService::StaticClass();
  }
  TVexSqlFormatterClass GetSqlFormatterClass() const override {
    return &TFakeSqlFormatter::StaticClass();
  }
  TClass GetConverterManagerClass() const override { return nullptr; }
  // TFakeCursor for ftCursor while NativeCursors is on; the base's otherwise.
  const TMetaclass* GetParamObjectClass(TFieldType paramDataType) const override;
  TSharedObject* CreateParamObject(TFieldType paramDataType, bool isUnicode) const override;

  // Answer of IsDataSetNeedTransaction (multiple transactions per connection).
  static inline bool MultipleTransactions = false;
  static inline bool NativeCursors = false;
  // Every assignment of an SQL or dataset option: "Class.Option=Value".
  static inline std::vector<std::string> OptionLog;

 protected:
  void CreateConnectionOptions() override;
  void CreateSQLOptions() override;
  void CreateDataSetOptions() override;
};

// The registered instance.
TFakeVexProvider& FakeVexProvider();

}  // namespace vex::test
