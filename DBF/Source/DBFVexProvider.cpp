/*
 * Plugs the DBF provider into the front end. A start-up procedure registers the provider class and
 * builds two process-wide tables, SQL function templates and macros. Each TDBFFormatter borrows
 * both tables by raw pointer, so formatters belong between start-up and shutdown. The class
 * getters hand out metaclasses from which the front end can pick the connection, parser, services
 * and formatter. The option creators fill their lists once and leave an existing list alone.
 */
#include "DBFVexProvider.h"

#include "CRConnectionPool.h"
#include "DBFClassesVex.h"
#include "DBFConnectionVex.h"
#include "DBFDataTypeMapVex.h"
#include "DBFParserVex.h"
#include "DBFServicesVex.h"
#include "Startup.h"

namespace vex {

namespace {

// Returns a reference to the owning pointer itself, so start-up can install a table and shutdown
// can drop it. It holds null before the first and after the second.
std::unique_ptr<TStrValueStringList>& Functions() {
  static std::unique_ptr<TStrValueStringList> table;
  return table;
}
std::unique_ptr<TStrValueStringList>& Macros() {
  static std::unique_ptr<TStrValueStringList> table;
  return table;
}

void InitializeDBFVexProvider() {
  VexProviders().RegisterProvider(&TDBFVexProvider::StaticClass());
  auto functions = std::make_unique<TStrValueStringList>();
  // Each pair is a generic function name and its DBF template. Plain %s takes the arguments in
  // order, while an index picks one: LOCATE(a, b) becomes POSSTR(b, a). The "(%s)" entries only
  // put the argument in parentheses, so those conversions and literals pass through unchanged.
  const char* pairs[][2] = {{"USER", "USER"},
                            {"CHAR_LENGTH", "LEN(%s)"},
                            {"LOCATE", "POSSTR(%1:s, %0:s)"},
                            {"SUBSTRING", "SUBSTR(%s, %s, %s)"},
                            {"CONCAT", "%s + %s"},
                            {"CHAR", "CHAR(%s)"},
                            {"TRIM", "TRIM(%s)"},
                            {"TRUNCATE", "TRUNC(%s, %s)"},
                            {"CEILING", "CEILING(%s)"},
                            {"CURRENT_DATE", "CURRENT_DATE"},
                            {"YEAR", "YEAR(%s)"},
                            {"MONTH", "MONTH(%s)"},
                            {"DAY", "DAY(%s)"},
                            {"__DATE_TIME_LITERAL", "(%s)"},
                            {"__DATE_LITERAL", "(%s)"},
                            {"__TIME_LITERAL", "(%s)"},
                            {"TODATE", "(%s)"},
                            {"TONUMBER", "(%s)"},
                            {"TOCHAR", "(%s)"}};
  for (const auto& p : pairs) functions->Add(p[0], p[1]);
  // The table is installed only once it is filled; a table from an earlier run is freed here.
  Functions() = std::move(functions);
  auto macros = std::make_unique<TStrValueStringList>();
  macros->Add("PROVIDER", "DBF");
  macros->Add("DBF", "");
  // The type macros map to the provider's own type names, so DATETIME yields DATE and VARCHAR
  // yields TEXT.
  macros->Add("DATETIME", "DATE");
  macros->Add("DOUBLE", "DOUBLE");
  macros->Add("VARCHAR", "TEXT");
  Macros() = std::move(macros);
}

// Unregisters with the same metaclass address that was registered, and does so before the tables
// go. Any formatter still alive afterwards holds dangling table pointers.
void FinalizeDBFVexProvider() {
  VexProviders().UnRegisterProvider(&TDBFVexProvider::StaticClass());
  Functions().reset();
  Macros().reset();
}

// Constructing this static object hands both procedures to the start-up code; nothing else here
// calls them.
TUnitRegistrar registrar(620, "DBFVexProvider", &InitializeDBFVexProvider, &FinalizeDBFVexProvider);

}  // namespace

// Takes the table pointers as they are at this moment: a formatter made before start-up has run
// keeps null for both. Ownership stays with the process-wide pointers.
TDBFFormatter::TDBFFormatter() {
  FFunctions = Functions().get();
  FPredefinedMacros = Macros().get();
}

TCRConnectionParametersClass TDBFVexProvider::GetConnectionParametersClass() const {
  return &TCRConnectionParameters::StaticClass();
}
TCRConnectionPoolManagerClass TDBFVexProvider::GetConnectionPoolingManagerClass() const {
  // The general pool manager serves here, although the provider reports pooling as unsupported.
  return &TCRConnectionPoolManager::StaticClass();
}
TCRConnectionClass TDBFVexProvider::GetConnectionClass() const {
  return &TDBFConnection::StaticClass();
}
TSQLParserClass TDBFVexProvider::GetParserClass() const { return &TDBFParser::StaticClass(); }
TClass TDBFVexProvider::GetDataSetServiceClass() const {
  return &TCustomDBFDataSetService::StaticClass();
}
TClass TDBFVexProvider::GetConnectDialogServiceClass() const {
  return &TDBFConnectDialogService::StaticClass();
}
TVexSqlFormatterClass TDBFVexProvider::GetSqlFormatterClass() const {
  return &TDBFFormatter::StaticClass();
}
TClass TDBFVexProvider::GetConverterManagerClass() const {
  return &TDBFConverterManager::StaticClass();
}

// Builds the list on the first call; later calls return at once, so options already handed out
// stay valid.
void TDBFVexProvider::CreateConnectionOptions() {
  if (FConnectionOptions) return;
  FConnectionOptions = std::make_unique<TOptionsList>(GetProviderName());
  // Shared by the options below except ColumnWiseBinding, which names the ODBC connection class
  // instead.
  const std::vector<TClass> dbf{&TDBFConnection::StaticClass()};
  FConnectionOptions->Add(
      new TStringOption("CollatingSequence", prCollatingSequence, dbf, StringToProp("")));
  FConnectionOptions->Add(new TBooleanOption("ColumnWiseBinding", prColumnWiseBinding,
                                             {&TODBCConnection::StaticClass()}, false));
  FConnectionOptions->Add(new TIntegerOption("ConnectionTimeout", prConnectionTimeout, dbf, 15));
  FConnectionOptions->Add(new TBooleanOption("UseUnicode", prUseUnicode, dbf, false));
  // Off by default, so a connection goes over ODBC until Direct is turned on.
  FConnectionOptions->Add(new TBooleanOption("Direct", prDirect, dbf, false));
  // Enumerated defaults are wrapped as uint8_t, the underlying type of the enumerations.
  // dfdBaseVII is the fourth name, so the stored default is 3, and reordering TDBFFormat would
  // change it.
  FConnectionOptions->Add(new TEnumeratorOption("DBFFormat", prDBFFormat, dbf,
                                                Variant(uint8_t{dfdBaseVII}), &DBFFormatInfo));
  FConnectionOptions->Add(new TEnumeratorOption("CodePage", prCodePage, dbf,
                                                Variant(uint8_t{dpDefault}), &DBFCodePageInfo));
  FConnectionOptions->Add(new TEnumeratorOption("ConnectMode", prConnectMode, dbf,
                                                Variant(uint8_t{cmShared}), &DBFConnectModeInfo));
  FConnectionOptions->Add(new TEnumeratorOption("IndexOnReading", prIndexOnReading, dbf,
                                                Variant(uint8_t{ikNative}), &DBFIndexKindInfo));
}

void TDBFVexProvider::CreateSQLOptions() {
  if (FSQLOptions) return;
  FSQLOptions = std::make_unique<TOptionsList>(GetProviderName());
  // The record set has a CommandTimeout of its own in the dataset options; each default is set
  // separately.
  FSQLOptions->Add(
      new TIntegerOption("CommandTimeout", prCommandTimeout, {&TDBFCommand::StaticClass()}, 0));
}

void TDBFVexProvider::CreateDataSetOptions() {
  if (FDataSetOptions) return;
  FDataSetOptions = std::make_unique<TOptionsList>(GetProviderName());
  const std::vector<TClass> recordSet{&TDBFRecordSet::StaticClass()};
  FDataSetOptions->Add(new TIntegerOption("CommandTimeout", prCommandTimeout, recordSet, 0));
  FDataSetOptions->Add(
      new TBooleanOption("ExtendedFieldsInfo", prExtendedFieldsInfo, recordSet, true));
  FDataSetOptions->Add(new TBooleanOption("FetchAll", prFetchAll, recordSet, true));
}

}  // namespace vex
