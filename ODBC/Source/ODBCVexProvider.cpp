/*
 * Registers the ODBC provider with the universal front end at start-up and answers which classes
 * serve it. Start-up builds two process-wide tables, the SQL function templates and the predefined
 * macros, before it registers the provider class; shut-down goes the other way round. A
 * TODBCFormatter borrows both tables by plain pointer, so it is usable only between these two
 * points. The class getters hand out metaclasses and create no objects, while the Create...Options
 * methods build their list on the first call and keep it in the provider.
 */
#include "ODBCVexProvider.h"

#include "ODBCClasses.h"
#include "ODBCConnectionPool.h"
#include "ODBCDataTypeMap.h"
#include "ODBCServices.h"
#include "Startup.h"

namespace vex {

namespace {

// Holds the table for the whole process. As a function-local static the slot exists from the first
// call on, whatever order the static objects of the program are built in; it is null before
// start-up and again after shut-down.
std::unique_ptr<TStrValueStringList>& Functions() {
  static std::unique_ptr<TStrValueStringList> table;
  return table;
}
std::unique_ptr<TStrValueStringList>& Macros() {
  static std::unique_ptr<TStrValueStringList> table;
  return table;
}

// Each table is filled in a local and moved into its slot when complete, so the slot never shows a
// half-built one.
void InitializeODBCVexProvider() {
  auto functions = std::make_unique<TStrValueStringList>();
  // Plain %s placeholders take the arguments in order, indexed ones reorder them: LOCATE('b',
  // name) becomes POSSTR(name, 'b').
  const char* pairs[][2] = {{"USER", "USER"},
                            {"CHAR_LENGTH", "LENGTH(%s)"},
                            {"LOCATE", "POSSTR(%1:s, %0:s)"},
                            {"SUBSTRING", "SUBSTR(%s, %s, %s)"},
                            {"CONCAT", "%s || %s"},
                            {"CHAR", "CHR(%s)"},
                            {"TRIM", "TRIM(%s)"},
                            {"TRUNCATE", "TRUNCATE(%s, %s)"},
                            {"CEILING", "CEILING(%s)"},
                            {"CURRENT_DATE", "CURRENT_DATE"},
                            {"YEAR", "YEAR(%s)"},
                            {"MONTH", "MONTH(%s)"},
                            {"DAY", "DAY(%s)"},
                            {"__DATE_TIME_LITERAL", "CAST(%s AS TIMESTAMP)"},
                            {"__DATE_LITERAL", "CAST(%s AS DATE)"},
                            {"__TIME_LITERAL", "CAST(%s AS TIME)"},
                            {"TODATE", "CAST(%s AS TIMESTAMP)"},
                            {"TONUMBER", "CAST(%s AS DOUBLE)"},
                            {"TOCHAR", "CAST(%s AS VARCHAR)"}};
  for (const auto& p : pairs) functions->Add(p[0], p[1]);
  Functions() = std::move(functions);
  auto macros = std::make_unique<TStrValueStringList>();
  macros->Add("PROVIDER", "ODBC");
  macros->Add("ODBC", "");
  macros->Add("DATETIME", "TIMESTAMP");
  macros->Add("DOUBLE", "DOUBLE");
  macros->Add("VARCHAR", "VARCHAR");
  Macros() = std::move(macros);
  // Registration comes last because a formatter reads the table pointers once, in its constructor;
  // one made earlier would keep null.
  VexProviders().RegisterProvider(&TODBCVexProvider::StaticClass());
}

// The provider is withdrawn before its tables are freed. A formatter that still exists keeps its
// old pointers, so none may be used after this.
void FinalizeODBCVexProvider() {
  VexProviders().UnRegisterProvider(&TODBCVexProvider::StaticClass());
  Functions().reset();
  Macros().reset();
}

TUnitRegistrar registrar(560, "ODBCVexProvider", &InitializeODBCVexProvider,
                         &FinalizeODBCVexProvider);

}  // namespace

TODBCFormatter::TODBCFormatter() {
  FFunctions = Functions().get();
  FPredefinedMacros = Macros().get();
}

TCRConnectionParametersClass TODBCVexProvider::GetConnectionParametersClass() const {
  return &TODBCConnectionParameters::StaticClass();
}
TCRConnectionPoolManagerClass TODBCVexProvider::GetConnectionPoolingManagerClass() const {
  return &TODBCConnectionPoolManager::StaticClass();
}
TCRConnectionClass TODBCVexProvider::GetConnectionClass() const {
  return &TODBCConnection::StaticClass();
}
TSQLParserClass TODBCVexProvider::GetParserClass() const { return &TODBCParser::StaticClass(); }
TFieldTypeMapClass TODBCVexProvider::GetFieldTypeMapClass() const {
  return &TCustomODBCFieldTypeMap::StaticClass();
}
// The return type is the general TClass, so the compiler does not check that the class fits its
// role, here or in the other getters that return TClass.
TClass TODBCVexProvider::GetConnectDialogServiceClass() const {
  return &TODBCConnectDialogService::StaticClass();
}
TVexSqlFormatterClass TODBCVexProvider::GetSqlFormatterClass() const {
  return &TODBCFormatter::StaticClass();
}
TClass TODBCVexProvider::GetConverterManagerClass() const {
  return &TODBCConverterManager::StaticClass();
}

TClass TODBCVexProvider::GetDataSetServiceClass() const {
  return &TCustomODBCDataSetService::StaticClass();
}

TClass TODBCVexProvider::GetServerEnumeratorClass() const {
  return &TODBCServerEnumerator::StaticClass();
}
TClass TODBCVexProvider::GetScriptProcessorClass() const {
  return &TODBCScriptProcessor::StaticClass();
}
TClass TODBCVexProvider::GetDumpProcessorClass() const {
  return &TCustomODBCDumpProcessor::StaticClass();
}

// The class list of an option names the classes its property is meant for: ConnectionTimeout and
// DSNType go to the connection and to its parameters, the others to the connection alone.
void TODBCVexProvider::CreateConnectionOptions() {
  if (FConnectionOptions) return;
  FConnectionOptions = std::make_unique<TOptionsList>(GetProviderName());
  const std::vector<TClass> connection{&TODBCConnection::StaticClass()};
  const std::vector<TClass> withParameters{&TODBCConnection::StaticClass(),
                                           &TODBCConnectionParameters::StaticClass()};
  FConnectionOptions->Add(
      new TBooleanOption("ColumnWiseBinding", prColumnWiseBinding, connection, false));
  FConnectionOptions->Add(
      new TIntegerOption("ConnectionTimeout", prConnectionTimeout, withParameters, 15));
  FConnectionOptions->Add(
      new TBooleanOption("DetectFieldsOnPrepare", prDetectFieldsOnPrepare, connection, true));
  // The braces make the compiler reject ntAuto should it ever stop fitting into a byte.
  FConnectionOptions->Add(new TEnumeratorOption("DSNType", prDSNType, withParameters,
                                                Variant(uint8_t{ntAuto}), &DSNTypeInfo));
  FConnectionOptions->Add(
      new TBooleanOption("LongVarBinaryAsBlob", prLongVarBinaryAsBlob, connection, true));
  FConnectionOptions->Add(
      new TBooleanOption("VarBinaryAsBlob", prVarBinaryAsBlob, connection, false));
  FConnectionOptions->Add(new TBooleanOption("UseUnicode", prUseUnicode, connection, false));
  FConnectionOptions->Add(
      new TStringOption("DriverManager", prDriverManager, connection, StringToProp("odbc32.dll")));
}

// Uses the same property number as the dataset option CommandTimeout, but aims it at TODBCCommand
// instead of TODBCRecordSet.
void TODBCVexProvider::CreateSQLOptions() {
  if (FSQLOptions) return;
  FSQLOptions = std::make_unique<TOptionsList>(GetProviderName());
  FSQLOptions->Add(
      new TIntegerOption("CommandTimeout", prCommandTimeout, {&TODBCCommand::StaticClass()}, 0));
}

void TODBCVexProvider::CreateDataSetOptions() {
  if (FDataSetOptions) return;
  FDataSetOptions = std::make_unique<TOptionsList>(GetProviderName());
  const std::vector<TClass> recordSet{&TODBCRecordSet::StaticClass()};
  FDataSetOptions->Add(new TIntegerOption("CommandTimeout", prCommandTimeout, recordSet, 0));
  FDataSetOptions->Add(
      new TBooleanOption("ExtendedFieldsInfo", prExtendedFieldsInfo, recordSet, false));
  // The one dataset flag that starts as true.
  FDataSetOptions->Add(new TBooleanOption("FetchAll", prFetchAll, recordSet, true));
  FDataSetOptions->Add(new TBooleanOption("FieldsAsString", 36, recordSet, false));
}

}  // namespace vex
