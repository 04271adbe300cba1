/*
 * Registers a provider that runs datasets on the embedded SQLite engine, and offers helpers that
 * build connections and datasets for it. A dataset asks its connection's provider for the service
 * class; that service decides whether the data can be modified and installs the generator that
 * writes the update statements. Sqlite() goes round all of this through the command-line tool, so
 * tests can prepare or check a file independently.
 */
#include "LiteVexProvider.h"

#include <gtest/gtest.h>
#include "FakeVexProvider.h"

#include "Startup.h"
#include "TempDir.h"

namespace vex::test {

namespace {

void RegisterLiteVexProvider() {
  VexProviders().AddProviderDesc(LiteProviderName, "LiteTest", "litetest", "", "");
  VexProviders().RegisterProvider(&TLiteVexProvider::StaticClass());
}

void UnRegisterLiteVexProvider() {
  VexProviders().UnRegisterProvider(&TLiteVexProvider::StaticClass());
}

TUnitRegistrar registrar(446, "LiteVexProvider", &RegisterLiteVexProvider,
                         &UnRegisterLiteVexProvider);

}  // namespace

std::string TLiteSQLGenerator::GenerateSQL(TDAParamsInfo& paramsInfo, _TStatementType statementType,
                                           bool modifiedFieldsOnly, int index) {
  // An index of 0 or more marks a statement of a batch, whose parameters must keep their names;
  // the default -1 leaves the setting as it is. Nothing here turns substitution back on
  // afterwards.
  if (index >= 0) SetSubstituteParamName(false);
  return TDASQLGenerator::GenerateSQL(paramsInfo, statementType, modifiedFieldsOnly, index);
}

void TLiteDataSetService::CreateSQLGenerator() {
  SetSQLGenerator(std::make_unique<TLiteSQLGenerator>(&TDASQLGeneratorService::StaticClass()));
}

bool TLiteDataSetService::CanModify() {
  // The base's yes is enough; only after its no do the dataset's read-only flag and its fields
  // decide.
  return TDADataSetService::CanModify() || (!FDataSet->ReadOnly() && IsAnyFieldCanBeModified());
}

TCRConnectionClass TLiteVexProvider::GetConnectionClass() const { return LiteConnectionClass(); }

TSQLParserClass TLiteVexProvider::GetParserClass() const { return LiteParserClass(); }

TVexSqlFormatterClass TLiteVexProvider::GetSqlFormatterClass() const {
  // Shares the fake provider's formatter, so a change to its function or macro tables shows here
  // too.
  return &TFakeSqlFormatter::StaticClass();
}

void TLiteVexProvider::CreateConnectionOptions() {
  if (FConnectionOptions) return;
  FConnectionOptions = std::make_unique<TOptionsList>(GetProviderName());
  FConnectionOptions->Add(
      new TBooleanOption("StaticLibrary", LiteStaticLibraryProp(), {LiteConnectionClass()}, true));
}

void TLiteVexProvider::CreateSQLOptions() {
  // The list stays empty but has to exist, so that the provider has an option table to consult.
  if (!FSQLOptions) FSQLOptions = std::make_unique<TOptionsList>(GetProviderName());
}

void TLiteVexProvider::CreateDataSetOptions() {
  if (!FDataSetOptions) FDataSetOptions = std::make_unique<TOptionsList>(GetProviderName());
}

TDataSetServiceClass TLiteTestDataSet::GetDataSetServiceClass() const {
  // Gives null both for no connection and for one of another class; either way, as with a missing
  // provider or service class, the base's answer is used.
  auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
  if (connection && connection->Provider())
    if (auto cls = connection->Provider()->GetDataSetServiceClass())
      return static_cast<TDataSetServiceClass>(cls);
  return TCustomDADataSet::GetDataSetServiceClass();
}

std::unique_ptr<TVexConnection> NewLiteConnection(const std::string& database) {
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName(LiteProviderName);
  connection->SetDatabase(database);
  return connection;
}

std::unique_ptr<TLiteTestDataSet> NewLiteDataSet(TCustomDAConnection* connection,
                                                 const std::string& sql) {
  auto dataSet = Construct<TLiteTestDataSet>(nullptr);
  dataSet->SetConnection(connection);
  dataSet->SQL().SetText(sql);
  return dataSet;
}

std::string Sqlite(const std::string& database, const std::string& sql) {
  // The text goes between single quotes; each of its own becomes '\''.
  std::string quoted;
  // The shell sees a'b as 'a'\''b': a quoted a, an escaped quote, then a quoted b, joined into one
  // argument.
  for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  int status = 0;
  // Error text is merged into the output, so it shows in the failure message and in the returned
  // string.
  const std::string out = RunCommand("sqlite3 '" + database + "' '" + quoted + "' 2>&1", &status);
  // EXPECT_EQ records the failure without stopping, so the output is still returned to the test.
  EXPECT_EQ(status, 0) << sql << "\n" << out;
  return out;
}

}  // namespace vex::test
