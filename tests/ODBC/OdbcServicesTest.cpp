// The ODBC dataset services and loader: class factories, the generator's
// index aliases, the record-count and lock statements on datasets of both
// drivers, and the loader's rows read back by isql and psql.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CodePages.h"
#include "DADump.h"
#include "DASQLGenerator.h"
#include "DASQLMonitor.h"
#include "DAScript.h"
#include "DBAccess.h"
#include "ODBCServices.h"
#include "ODBCVexProvider.h"
#include "OdbcTestSupport.h"
#include "Vex.h"

namespace vex::test {
namespace {

// The script and dump of an ODBC connection: the provider's processors.
class TOdbcTestScript : public TDAScript {
  VEX_CLASS(TOdbcTestScript, TDAScript)

 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() const override {
    return &TODBCScriptProcessor::StaticClass();
  }
};

class TOdbcTestDump : public TDADump {
  VEX_CLASS(TOdbcTestDump, TDADump)

 public:
  using TDADump::TDADump;
  TDADumpProcessorClass GetProcessorClass() const override {
    return &TCustomODBCDumpProcessor::StaticClass();
  }
  std::string GetTableNames() const override { return FTableNames; }
  void SetTableNames(const std::string& Value) override { FTableNames = Value; }

 protected:
  std::unique_ptr<TDAScript> CreateScript() override { return Construct<TOdbcTestScript>(nullptr); }
  std::string GetHeader() const override { return "-- ODBC test dump"; }

 private:
  std::string FTableNames;
};

TEST(OdbcServices, FactoriesAnswerTheServiceClasses) {
  TVexProvider* provider = VexProviders().GetProvider("ODBC");
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetDataSetServiceClass(), &TCustomODBCDataSetService::StaticClass());
  EXPECT_EQ(provider->GetScriptProcessorClass(), &TODBCScriptProcessor::StaticClass());
  EXPECT_EQ(provider->GetDumpProcessorClass(), &TCustomODBCDumpProcessor::StaticClass());
  EXPECT_EQ(provider->GetServerEnumeratorClass(), &TODBCServerEnumerator::StaticClass());
  TODBCConnection connection;
  EXPECT_EQ(connection.GetLoaderClass(), &TODBCLoader::StaticClass());
  TODBCLoader loader;
  EXPECT_EQ(loader.Command()->ClassType(), &TODBCCommand::StaticClass());
  EXPECT_EQ(connection.GetRecordSetClass(), &TODBCRecordSet::StaticClass());
}

TEST(OdbcServices, FieldIndexAliases) {
  TCustomODBCSQLGenerator generator(&TDASQLGeneratorService::StaticClass());
  struct {
    const char* name;
    int expected;
  } cases[] = {{"F_12", 12}, {"F_0", 0},   {"F_x", -1},  {"F_", -1},   {"f_1", -1},
               {"F", -1},    {"_12", -1},  {"12", -1},   {"F_1x", -1}, {"F_-1", -1},
               {"F_+1", -1}, {"G_12", -1}, {"F_ 1", -1}, {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generator.DecodeFieldIndex(c.name), c.expected);
  }
  EXPECT_EQ(generator.EncodeFieldIndex("7"), "F_7");
  EXPECT_EQ(generator.DecodeFieldIndex(generator.EncodeFieldIndex("345")), 345);
}

TEST(OdbcServices, RecordCountStatementDropsOrderByAndKeepsLoneCarriageReturns) {
  struct {
    const char* name;
    const char* sql;
    const char* expected;
  } cases[] = {
      {"order by", "SELECT a, b FROM t ORDER BY a DESC, b",
       "SELECT count(*) FROM (\rSELECT a, b FROM t\r) t"},
      {"no order by", "SELECT * FROM t WHERE a > 1",
       "SELECT count(*) FROM (\rSELECT * FROM t WHERE a > 1\r) t"},
      {"order by of a subquery stays",
       "SELECT * FROM (SELECT a FROM t ORDER BY a LIMIT 2) s ORDER BY a",
       "SELECT count(*) FROM (\rSELECT * FROM (SELECT a FROM t ORDER BY a LIMIT 2) s\r) t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ODBCRecCountSQL(c.sql), c.expected);
  }
}

class OdbcServicesDb : public OdbcTest {
 protected:
  // A dataset whose fields of a "SELECT *" find their table in the
  // driver's catalogue.
  std::unique_ptr<TVexQuery> DataSet(TVexConnection* connection, const std::string& sql) {
    auto dataSet = Construct<TVexQuery>(nullptr);
    dataSet->SetConnection(connection);
    dataSet->SpecificOptions().Add("ExtendedFieldsInfo=True");
    dataSet->SQL().SetText(sql);
    return dataSet;
  }

  // The fields of one row of output, split at "|".
  static std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      const size_t bar = row.find('|', at);
      parts.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) return parts;
      at = bar + 1;
    }
  }

  // psql's exit status for a statement that waits at most 300 ms for a lock.
  int PsqlWithLockTimeout(const std::string& sql) {
    int status = 0;
    RunCommand("psql -h " + FServerDir +
                   " -U tester -d postgres -qAt -v ON_ERROR_STOP=1 -c \"SET search_path TO " +
                   FSchema + "\" -c \"SET lock_timeout = '300ms'\" -c \"" + sql + "\" 2>&1",
               &status);
    return status;
  }

  // The table emptied and restored by the dump itself (through the
  // provider's script), then emptied and restored by psql from the dump's
  // text: each time rows reads expected.
  void ExpectRestoredByTheDumpAndByPsql(TDADump& dump, const std::string& table,
                                        const std::string& rows, const std::string& expected) {
    const std::string text = dump.SQL().Text();
    Psql("DELETE FROM " + table);
    try {
      dump.Restore();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << text;
    }
    EXPECT_EQ(Psql(rows), expected) << text;

    Psql("DELETE FROM " + table);
    const std::string script = FTemp->File(table + ".sql");
    {
      std::ofstream out(script, std::ios::binary);
      out << "SET search_path TO " << FSchema << ";\n" << text;
    }
    int status = 0;
    const std::string out =
        RunCommand("psql -h " + FServerDir + " -U tester -d postgres -qAt -v ON_ERROR_STOP=1 -f " +
                       script + " 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << out << "\n" << text;
    EXPECT_EQ(Psql(rows), expected) << text;
  }

  // The generated lock statement of the dataset's current record.
  static std::string LockSQL(TCustomDADataSet& dataSet, TDAParamsInfo& info) {
    TDASQLGenerator* generator = dataSet.DADataSetService()->SQLGenerator();
    return generator->GenerateSQL(info, _stLock, false);
  }
};

TEST_F(OdbcServicesDb, RecordCountOfAnOrderedQueryIsCountedOnTheServer) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE rc (id integer, a varchar(10))");
    for (int i = 1; i <= 37; ++i)
      connection->ExecSQL("INSERT INTO rc VALUES (" + std::to_string(i) + ", 'v" +
                          std::to_string(i % 5) + "')");
    auto dataSet = DataSet(connection.get(), "SELECT * FROM rc WHERE id > :low ORDER BY a, id");
    dataSet->Options().SetQueryRecCount(true);
    dataSet->SpecificOptions().Add("FetchAll=False");
    dataSet->SetFetchRows(5);
    dataSet->ParamByName("low")->SetAsInteger(4);
    // A dataset that debugs shows the count statement, as it is run.
    std::vector<std::string> shown;
    dataSet->SetDebug(true);
    ShowDebugProc = [&](const TSQLMonitorClassBase*, TObject*, const std::string& sql, TDAParams*,
                        const std::string& caption) {
      if (caption == "Get RecordCount") shown.push_back(sql);
    };
    try {
      // No prepare: the first open makes the service that counts.
      dataSet->Open();
    } catch (...) {
      ShowDebugProc = nullptr;
      throw;
    }
    ShowDebugProc = nullptr;
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "SELECT count(*) FROM (\rSELECT * FROM rc WHERE id > :low\r) t"}));
    EXPECT_FALSE(dataSet->Fetched()) << "the count is the server's, not the rows fetched";
    EXPECT_EQ(std::to_string(dataSet->RecordCount()),
              Oracle(pg, "SELECT count(*) FROM rc WHERE id > 4"));
    dataSet->Close();
    connection->Disconnect();
  }
}

TEST_F(OdbcServicesDb, CanModifyFollowsReadOnlyAndTheFields) {
  auto connection = ConnectVex(true);
  connection->ExecSQL("CREATE TABLE cm (id integer primary key, a varchar(10))");
  connection->ExecSQL("INSERT INTO cm VALUES (1, 'x')");
  struct {
    const char* name;
    bool readOnly;
    bool uniDirectional;
    bool expected;
  } cases[] = {{"modifiable", false, false, true},
               {"read-only", true, false, false},
               // The service's own condition does not look at UniDirectional.
               {"unidirectional", false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dataSet = DataSet(connection.get(), "SELECT * FROM cm");
    dataSet->SetReadOnlyProp(c.readOnly);
    dataSet->SetUniDirectional(c.uniDirectional);
    dataSet->Open();
    EXPECT_EQ(dataSet->CanModify(), c.expected);
    dataSet->Close();
  }
}

// The lock statement from one data field on: a table of one column gets a
// statement as well.
TEST_F(OdbcServicesDb, LockStatementOfOneDataField) {
  auto connection = ConnectVex(true);
  connection->ExecSQL("CREATE TABLE one (a varchar(10) primary key)");
  connection->ExecSQL("INSERT INTO one (a) VALUES ('x')");
  auto dataSet = DataSet(connection.get(), "SELECT * FROM one");
  dataSet->SetKeyFieldsProp("a");
  dataSet->Open();
  for (TLockMode mode : {lmPessimistic, lmOptimistic}) {
    SCOPED_TRACE(mode == lmPessimistic ? "pessimistic" : "optimistic");
    dataSet->SetLockMode(mode);
    TDAParamsInfo info;
    EXPECT_EQ(LockSQL(*dataSet, info), "UPDATE one\rSET\r  a = ?\rWHERE\r  a = ?");
    ASSERT_EQ(info.Count(), 2);
    EXPECT_EQ(info[0]->Old, mode == lmOptimistic);
    EXPECT_TRUE(info[1]->Old);
  }
}

TEST_F(OdbcServicesDb, LockStatementOfTwoDataFields) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE two (id integer primary key, a varchar(10), b integer)");
    connection->ExecSQL("INSERT INTO two VALUES (1, 'x', NULL)");
    auto dataSet = DataSet(connection.get(), "SELECT * FROM two");
    dataSet->SetKeyFieldsProp("id");
    dataSet->Open();
    dataSet->SetLockMode(lmOptimistic);
    TDAParamsInfo info;
    // A NULL value is found by IS NULL, with no parameter.
    EXPECT_EQ(LockSQL(*dataSet, info),
              "UPDATE two\rSET\r  id = ?\rWHERE\r  id = ? AND a = ? AND b IS NULL");
    EXPECT_EQ(info.Count(), 3);
    dataSet->SetLockMode(lmNone);
    EXPECT_THROW(LockSQL(*dataSet, info), EAssertionFailed);
    dataSet->Close();
    connection->Disconnect();
  }
}

// An inserted record with no field set writes every field; one with a field
// set writes that field alone.
TEST_F(OdbcServicesDb, InsertWithoutFieldsSetWritesEveryField) {
  auto connection = ConnectVex(true);
  connection->ExecSQL("CREATE TABLE ins (id integer primary key, a varchar(10), b integer)");
  auto dataSet = DataSet(connection.get(), "SELECT * FROM ins");
  dataSet->SetKeyFieldsProp("id");
  dataSet->Open();
  TDASQLGenerator* generator = dataSet->DADataSetService()->SQLGenerator();
  dataSet->Insert();
  TDAParamsInfo info;
  EXPECT_EQ(generator->GenerateSQL(info, _stInsert, true),
            "INSERT INTO ins\r\n  (id, a, b)\r\nVALUES\r\n  (?, ?, ?)");
  EXPECT_EQ(info.Count(), 3);
  dataSet->FieldByName("a")->SetAsString("x");
  EXPECT_EQ(generator->GenerateSQL(info, _stInsert, true),
            "INSERT INTO ins\r\n  (a)\r\nVALUES\r\n  (?)");
  EXPECT_EQ(info.Count(), 1);
  dataSet->Cancel();
}

// The update queries take the dataset's command timeout and gather no
// extended field information.
TEST_F(OdbcServicesDb, UpdateQueriesTakeTheCommandTimeout) {
  auto connection = ConnectVex(true);
  connection->ExecSQL("CREATE TABLE uq (id integer primary key)");
  auto dataSet = DataSet(connection.get(), "SELECT * FROM uq");
  dataSet->Prepare();
  dataSet->IRecordSet()->SetProp(prCommandTimeout, Variant(17));
  dataSet->IRecordSet()->SetProp(prExtendedFieldsInfo, Variant(true));
  auto* query = dynamic_cast<TCustomDADataSet*>(
      dataSet->DADataSetService()->DAUpdater()->CheckUpdateQuery(stRefresh));
  ASSERT_NE(query, nullptr);
  ASSERT_NE(query->IRecordSet(), nullptr);
  Variant timeout, extended;
  query->IRecordSet()->GetProp(prCommandTimeout, timeout);
  query->IRecordSet()->GetProp(prExtendedFieldsInfo, extended);
  EXPECT_EQ(timeout.ToInt32(), 17);
  EXPECT_FALSE(extended.ToBoolean());
}

TEST_F(OdbcServicesDb, EditsInsertsAndDeletesOnAKeyedTable) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE e (id integer primary key, a varchar(10), b integer)");
    auto dataSet = DataSet(connection.get(), "SELECT * FROM e ORDER BY id");
    dataSet->Open();
    EXPECT_TRUE(dataSet->CanModify());
    dataSet->Append();
    dataSet->FieldByName("id")->SetAsInteger(1);
    dataSet->FieldByName("a")->SetAsString("x");
    dataSet->Post();
    dataSet->Append();
    dataSet->FieldByName("id")->SetAsInteger(2);
    dataSet->FieldByName("a")->SetAsString("y");
    dataSet->FieldByName("b")->SetAsInteger(7);
    dataSet->Post();
    EXPECT_EQ(Oracle(pg, "SELECT id, a, b FROM e ORDER BY id"), "1|x|\n2|y|7");
    dataSet->First();
    dataSet->Edit();
    dataSet->FieldByName("a")->SetAsString("z");
    dataSet->FieldByName("b")->SetAsInteger(5);
    dataSet->Post();
    EXPECT_EQ(Oracle(pg, "SELECT id, a, b FROM e ORDER BY id"), "1|z|5\n2|y|7");
    // A new key value: the row is found by the old one.
    dataSet->Edit();
    dataSet->FieldByName("id")->SetAsInteger(10);
    dataSet->Post();
    EXPECT_EQ(Oracle(pg, "SELECT id, a, b FROM e ORDER BY id"), "2|y|7\n10|z|5");
    dataSet->First();
    ASSERT_EQ(dataSet->FieldByName("id")->AsInteger(), 10);
    dataSet->Delete();
    EXPECT_EQ(Oracle(pg, "SELECT id, a, b FROM e ORDER BY id"), "2|y|7");
    dataSet->Close();
    connection->Disconnect();
  }
}

// A memo field posted through the dataset goes as data at execution: every
// character arrives.
TEST_F(OdbcServicesDb, MemoValuesArriveWhole) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE m (id integer primary key, t text)");
    auto dataSet = DataSet(connection.get(), "SELECT * FROM m");
    dataSet->Open();
    const std::string text(3000, 'x');
    dataSet->Append();
    dataSet->FieldByName("id")->SetAsInteger(1);
    dataSet->FieldByName("t")->SetAsString(text + "end");
    dataSet->Post();
    dataSet->Edit();
    dataSet->FieldByName("t")->SetAsString("edited " + text);
    dataSet->Post();
    EXPECT_EQ(Oracle(pg, "SELECT length(t), substr(t, 1, 6) FROM m"), "3007|edited");
    dataSet->Close();
    connection->Disconnect();
  }
}

// A record posted with no field set is inserted with every field (NULLs),
// not as an INSERT without columns, which the servers refuse.
TEST_F(OdbcServicesDb, InsertOfARecordWithoutValues) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE n (a varchar(10), b integer)");
    auto dataSet = DataSet(connection.get(), "SELECT * FROM n");
    dataSet->Open();
    dataSet->Append();
    dataSet->Post();
    EXPECT_EQ(Oracle(pg, "SELECT count(*), count(a), count(b) FROM n"), "1|0|0");
    dataSet->Close();
    connection->Disconnect();
  }
}

// A pessimistic lock holds the row until the edit is posted or cancelled,
// also for a table of one data field, whose lock statement was once empty
// and locked nothing.
TEST_F(OdbcServicesDb, PessimisticLockBlocksAnotherConnection) {
  auto connection = ConnectVex(true);
  connection->ExecSQL("CREATE TABLE one (a varchar(10) primary key)");
  connection->ExecSQL("INSERT INTO one VALUES ('x')");
  connection->ExecSQL("CREATE TABLE two (id integer primary key, a varchar(10), b integer)");
  connection->ExecSQL("INSERT INTO two VALUES (1, 'x', 1)");
  struct {
    const char* table;
    const char* key;
    const char* field;
    const char* other;  // another connection's write of the row
  } cases[] = {{"one", "a", "a", "UPDATE one SET a = a"},
               {"two", "id", "b", "UPDATE two SET b = b"}};
  for (const auto& c : cases) {
    for (bool post : {true, false}) {
      SCOPED_TRACE(std::string(c.table) + (post ? " posted" : " cancelled"));
      auto dataSet = DataSet(connection.get(), std::string("SELECT * FROM ") + c.table);
      dataSet->SetKeyFieldsProp(c.key);
      dataSet->SetLockMode(lmPessimistic);
      dataSet->Open();
      EXPECT_EQ(PsqlWithLockTimeout(c.other), 0) << "no lock before the edit";
      dataSet->Edit();
      EXPECT_NE(PsqlWithLockTimeout(c.other), 0) << "the row is locked";
      if (post) {
        TField* field = dataSet->FieldByName(c.field);
        field->SetAsString(field->AsString() + "1");
        dataSet->Post();
      } else {
        dataSet->Cancel();
      }
      EXPECT_EQ(PsqlWithLockTimeout(c.other), 0) << "the lock ended";
      dataSet->Close();
    }
  }
  EXPECT_EQ(Psql("SELECT a FROM one"), "x1");
  EXPECT_EQ(Psql("SELECT id, a, b FROM two"), "1|x|11");
}

// An optimistic post finds the row by every value it read: a row another
// connection changed meanwhile is reported, not overwritten.
TEST_F(OdbcServicesDb, OptimisticPostOfAChangedRowFails) {
  auto connection = ConnectVex(true);
  connection->ExecSQL("CREATE TABLE one (a varchar(10) primary key)");
  connection->ExecSQL("INSERT INTO one VALUES ('x')");
  connection->ExecSQL("CREATE TABLE two (id integer primary key, a varchar(10), b integer)");
  connection->ExecSQL("INSERT INTO two VALUES (1, 'x', 1)");
  struct {
    const char* table;
    const char* key;
    const char* field;
    const char* other;
    const char* after;
  } cases[] = {{"one", "a", "a", "UPDATE one SET a = 'p'", "p"},
               // The post's own UPDATE (by the key) would find the row.
               {"two", "id", "a", "UPDATE two SET b = 42", "1|x|42"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto dataSet = DataSet(connection.get(), std::string("SELECT * FROM ") + c.table);
    dataSet->SetKeyFieldsProp(c.key);
    dataSet->SetLockMode(lmOptimistic);
    dataSet->Open();
    dataSet->Edit();
    dataSet->FieldByName(c.field)->SetAsString("y");
    Psql(c.other);
    EXPECT_EQ(ErrorOf([&] { dataSet->Post(); }), "Update failed. Found 0 records");
    dataSet->Cancel();
    EXPECT_EQ(Psql(std::string("SELECT * FROM ") + c.table), c.after);
    dataSet->Close();
  }
}

// The driver manager's data sources: those of the test's odbc.ini.
TEST_F(OdbcServicesDb, ServerListIsTheDriverManagersDataSources) {
  std::vector<std::string> expected;
  const std::string listed = RunCommand("odbcinst -q -s");
  for (size_t at = 0; at < listed.size();) {
    size_t end = listed.find('\n', at);
    if (end == std::string::npos) end = listed.size();
    std::string line = listed.substr(at, end - at);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']')
      expected.push_back(line.substr(1, line.size() - 2));
    at = end + 1;
  }
  ASSERT_FALSE(expected.empty()) << listed;
  TODBCServerEnumerator enumerator;
  TStringList list;
  list.Add("stale");
  enumerator.GetServerList(list);
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list[i]);
  EXPECT_EQ(names, expected);
}

// A script on the SQLite driver, split by the provider's lexer: a quoted
// delimiter, a statement of a comment alone (omitted) and statements ending
// in comments (run).
TEST_F(OdbcServicesDb, ScriptRunsOnTheSQLiteDriver) {
  auto connection = ConnectVex(false);
  auto script = Construct<TOdbcTestScript>(nullptr);
  script->SetConnection(connection.get());
  script->SQL().SetText(
      "CREATE TABLE s (a integer, b varchar(10));\n"
      "INSERT INTO s VALUES (1, 'x;y');\n"
      "/* a comment alone */;\n"
      "INSERT INTO s VALUES (2, 'z'); -- the second\n"
      "UPDATE s SET a = a + 10 /* all rows */;\n");
  script->Execute();
  connection->Disconnect();
  EXPECT_EQ(Sqlite("SELECT a, b FROM s ORDER BY a"), "11|x;y\n12|z");
}

// A dump of the SQLite driver's table, run by the sqlite3 command into a
// fresh database, gives the same rows; the rows are read by a read-only,
// unidirectional query.
TEST_F(OdbcServicesDb, DumpOnTheSQLiteDriverRestoresTheRows) {
  Sqlite(
      "CREATE TABLE d (i integer, r real, t varchar(40), n integer); "
      "INSERT INTO d VALUES (1, 0.5, 'it''s', NULL); "
      "INSERT INTO d VALUES (-7, 1e10, 'two' || char(10) || 'lines', 3)");
  auto connection = ConnectVex(false);
  auto dump = Construct<TOdbcTestDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->SetTableNames("d");
  dump->Backup();
  ASSERT_NE(dump->Processor(), nullptr);
  TCustomDADataSet* query = dump->Processor()->Query();
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(query->ReadOnly());
  EXPECT_TRUE(query->UniDirectional());
  Variant extended;
  query->IRecordSet()->GetProp(prExtendedFieldsInfo, extended);
  EXPECT_FALSE(extended.ToBoolean());
  connection->Disconnect();

  const std::string restored = FTemp->File("restored.db");
  const std::string script = FTemp->File("dump.sql");
  {
    std::ofstream out(script, std::ios::binary);
    out << "CREATE TABLE d (i integer, r real, t varchar(40), n integer);\n" << dump->SQL().Text();
  }
  int status = 0;
  RunCommand("sqlite3 " + restored + " < " + script, &status);
  EXPECT_EQ(status, 0) << dump->SQL().Text();
  const std::string rows = "SELECT i, typeof(i), r, hex(t), typeof(n), n FROM d ORDER BY i";
  EXPECT_EQ(RunCommand("sqlite3 " + restored + " \"" + rows + "\""), Sqlite(rows) + "\n");
}

// A dump of a PostgreSQL table writes its bytea values in a form the server
// reads (X'..' is a bit string there, and the INSERT failed), so the dump's
// own restore and psql both bring back every value: empty, all 256 byte
// values and NULL. The SQLite driver keeps X'..'
// (OdbcScriptDump.FileBackupWritesEveryValueKindExactly).
TEST_F(OdbcServicesDb, DumpOnPostgreSQLRestoresBinaryValues) {
  Psql(
      "CREATE TABLE bin (i integer, b bytea); "
      "INSERT INTO bin VALUES (1, ''), (2, (SELECT decode(string_agg(lpad(to_hex(k), 2, '0'), '' "
      "ORDER BY k), 'hex') FROM generate_series(0, 255) k)), (3, NULL)");
  const std::string rows = "SELECT i, b IS NULL, length(b), encode(b, 'hex') FROM bin ORDER BY i";
  const std::string expected = Psql(rows);
  ASSERT_EQ(SplitLines(expected).size(), 3u);
  ASSERT_EQ(SplitLines(expected)[1].size(), std::string("2|f|256|").size() + 512);

  auto connection = ConnectVex(true);
  auto dump = Construct<TOdbcTestDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->Options().SetGenerateHeader(false);
  dump->SetTableNames("bin");
  dump->Backup();

  ExpectRestoredByTheDumpAndByPsql(*dump, "bin", rows, expected);
}

// A dump of a PostgreSQL table restores into the same server, every value
// of every column type the type map reads: the dump's own restore and psql
// both bring back what psql read before. Booleans were written as -1 and 0,
// which a boolean column refuses, so only the rows whose boolean was NULL
// came back. A time keeps its milliseconds (it was read through ODBC's time
// structure, which has none).
TEST_F(OdbcServicesDb, DumpOnPostgreSQLRestoresEveryColumnType) {
  Psql(
      "CREATE TABLE every (id integer, i2 int2, i4 int4, i8 int8, nw numeric(30,10), "
      "nn numeric(8,2), r real, d double precision, t text, v varchar(20), c char(6), dt date, "
      "tm time, ts timestamp(3), tz timestamptz, b boolean, by bytea, u uuid); "
      "INSERT INTO every VALUES "
      "(1, 32767, 2147483647, 9007199254740993, 12345678901234567890.1234567891, 999999.99, "
      "3.4028235e38, 1.7976931348623157e308, 'Дом ''Ærø'' Straße', 'варчар', 'ab', "
      "'2024-02-29', '23:59:59.123', '2024-02-29 13:45:07.123', '2024-06-30 23:59:59.5+03', true, "
      "'\\x00ff27', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'), "
      "(2, -32768, -2147483648, -9223372036854775808, -0.0000000001, -999999.99, "
      "1.17549435e-38, 0.1, '', ' ', '', '0001-01-01', '12:34:56', '1970-01-01 00:00:00.001', "
      "'1999-12-31 23:00:00+00', false, '', '00000000-0000-0000-0000-000000000000'), "
      "(3, NULL, NULL, 9223372036854775807, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL)");
  const std::string rows = "SELECT * FROM every ORDER BY id";
  const std::string expected = Psql(rows);
  ASSERT_EQ(SplitLines(expected).size(), 3u) << expected;

  auto connection = ConnectVex(true);
  auto dump = Construct<TOdbcTestDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->Options().SetGenerateHeader(false);
  dump->SetTableNames("every");
  dump->Backup();

  ExpectRestoredByTheDumpAndByPsql(*dump, "every", rows, expected);
}

// A dump file is text of the process ANSI code page: under 1251 a name
// that page lacks stops the dump with a message naming the table, field and
// record, and under code page 65001 (UTF-8) the file keeps every letter and
// restores whole.
TEST_F(OdbcServicesDb, DumpFileKeepsEveryLetterUnderUtf8) {
  Psql(
      "CREATE TABLE names (id integer, name text); INSERT INTO names VALUES "
      "(1, 'Дом у реки'), (2, 'Ærø'), (3, 'Straße'), (4, NULL)");
  const std::string rows = "SELECT id, name FROM names ORDER BY id";
  const std::string expected = Psql(rows);
  const std::string file = FTemp->File("names dump.sql");
  auto connection = ConnectVex(true);
  auto dump = Construct<TOdbcTestDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->SetTableNames("names");

  const unsigned saved = GetACP();
  SetACP(1251);
  const std::string refused = ErrorOf([&] { dump->BackupToFile(file); });
  EXPECT_NE(refused.find("Table names, field name, record 2: the value holds a character that "
                         "code page 1251 lacks; the dump stopped"),
            std::string::npos)
      << refused;

  SetACP(65001);
  dump->BackupToFile(file);
  Psql("DELETE FROM names");
  dump->SQL().Clear();
  std::string error;
  try {
    dump->RestoreFromFile(file);
  } catch (const std::exception& e) {
    error = e.what();
  }
  SetACP(saved);
  EXPECT_EQ(error, "");
  EXPECT_EQ(Psql(rows), expected);
}

// Every column type the drivers offer, 10,000 rows, through the loader;
// the command-line clients read the same values back. A "text" column of
// the SQLite driver is a memo whose values go at execution: the whole text
// arrives, not one buffer's worth.
TEST_F(OdbcServicesDb, LoaderLoadsTenThousandRowsOfEveryType) {
  constexpr int kRows = 10000;
  struct TColumn {
    const char* pgType;
    const char* liteType;
  };
  const std::vector<TColumn> columns = {{"integer", "integer"},
                                        {"bigint", "bigint"},
                                        {"smallint", "smallint"},
                                        {"double precision", "double"},
                                        {"numeric(12,3)", "numeric(12,3)"},
                                        {"varchar(20)", "varchar(20)"},
                                        {"text", "text"},
                                        {"boolean", "boolean"},
                                        {"date", "date"},
                                        {"timestamp", "timestamp"},
                                        {"bytea", "blob"}};
  auto value = [](int row, int column) -> Variant {
    switch (column) {
      case 0:
        return Variant(int32_t(row - 5000));
      case 1:
        return Variant(int64_t(row) * 3000000007LL);
      case 2:
        return Variant(int16_t(row % 30000));
      case 3:
        return Variant(row / 8.0);
      case 4:
        return Variant(double(row) + 0.125);
      case 5:
        return Variant(std::string("r") + std::to_string(row));
      case 6:
        return Variant::FromOleStr(Utf8ToUtf16("текст " + std::to_string(row)));
      case 7:
        return Variant(row % 2 == 0);
      case 8:
        return Variant::FromDateTime(EncodeDate(2000, 1, 1) + row % 3000);
      case 9:
        return Variant::FromDateTime(EncodeDate(2020, 6, 1) + row / 86400.0);
      default: {
        const uint8_t bytes[] = {uint8_t(row & 0xFF), uint8_t(row >> 8), 0, 0xFF};
        return VarByteArrayOf(bytes, sizeof(bytes));
      }
    }
  };
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    std::unique_ptr<TODBCConnection> connection;
    if (pg) {
      connection = ConnectPg();
    } else {
      // Text reaches the SQLite driver in UTF-16, which it stores as UTF-8.
      connection = std::make_unique<TODBCConnection>();
      connection->SetProp(prUseUnicode, Variant(true));
      connection->SetServer(LiteConnectionString());
      connection->Connect("");
    }
    std::string create = "CREATE TABLE ld (";
    for (size_t i = 0; i < columns.size(); ++i)
      create += (i ? ", c" : "c") + std::to_string(i) + " " +
                (pg ? columns[i].pgType : columns[i].liteType);
    connection->ExecSQL(create + ")");

    // The loader runs the rows in a transaction of its own.
    TODBCLoader loader;
    loader.SetConnection(connection.get());
    loader.SetTableName("ld");
    loader.CreateColumns();
    ASSERT_EQ(loader.Columns().Count(), int(columns.size()));
    loader.Prepare();
    for (int row = 1; row <= kRows; ++row)
      for (int column = 0; column < int(columns.size()); ++column)
        loader.PutColumnData(column, row, value(row, column));
    loader.DoLoad();
    EXPECT_EQ(loader.LoadedRows(), kRows);
    loader.Finish();
    connection->Disconnect();

    const std::string check =
        std::string("SELECT count(*), sum(c0), sum(c1), sum(c2), sum(c3), sum(c4), ") +
        "count(DISTINCT c5), sum(length(c6)), sum(" + (pg ? "c7::int" : "c7") +
        "), min(c8), max(c8), min(c9), max(c9) FROM ld";
    const std::vector<std::string> parts =
        Fields(pg ? Psql(check) : Isql(LiteConnectionString(), check));
    ASSERT_EQ(parts.size(), 13u);
    int64_t sum0 = 0, sum1 = 0, sum2 = 0, len6 = 0;
    double sum3 = 0, sum4 = 0;
    for (int r = 1; r <= kRows; ++r) {
      sum0 += r - 5000;
      sum1 += int64_t(r) * 3000000007LL;
      sum2 += r % 30000;
      sum3 += r / 8.0;
      sum4 += r + 0.125;
      len6 += 6 + int64_t(std::to_string(r).size());
    }
    EXPECT_EQ(parts[0], std::to_string(kRows));
    EXPECT_EQ(parts[1], std::to_string(sum0));
    EXPECT_EQ(parts[2], std::to_string(sum1));
    EXPECT_EQ(parts[3], std::to_string(sum2));
    EXPECT_NEAR(std::stod(parts[4]), sum3, 1e-6);
    EXPECT_NEAR(std::stod(parts[5]), sum4, 1e-6);
    EXPECT_EQ(parts[6], std::to_string(kRows));
    EXPECT_EQ(parts[7], std::to_string(len6));
    EXPECT_EQ(parts[8], std::to_string(kRows / 2));
    EXPECT_EQ(parts[9], "2000-01-01");
    EXPECT_EQ(parts[10], "2008-03-18");
    EXPECT_EQ(parts[11].substr(0, 19), "2020-06-01 00:00:01");
    EXPECT_EQ(parts[12].substr(0, 19), "2020-06-01 02:46:40");
    // Whole rows, bytes included, of a few places.
    const std::string rows = std::string("SELECT c0, c5, c6, ") +
                             (pg ? "upper(encode(c10, 'hex'))" : "hex(c10)") +
                             " FROM ld WHERE c0 IN (-4999, -4744, 4999) ORDER BY c0";
    EXPECT_EQ(pg ? Psql(rows) : Sqlite(rows),
              "-4999|r1|текст 1|010000FF\n-4744|r256|текст 256|000100FF\n"
              "4999|r9999|текст 9999|0F2700FF");
  }
}

}  // namespace
}  // namespace vex::test
