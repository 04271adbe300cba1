// The connection's services: statements with name-value pairs, procedure
// calls (fake provider), name lists against sqlite3's catalogue, applying the
// cached updates of several datasets, sharing a provider connection and
// copying settings. Database files are read back with the sqlite3 command.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "FakeProvider.h"
#include "FakeVexProvider.h"
#include "LiteVexProvider.h"
#include "TempDir.h"
#include "Vex.h"

namespace vex {
namespace {

using test::NewLiteConnection;
using test::NewLiteDataSet;

std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

std::vector<std::string> Items(const TStrings& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

class ConnectionServicesTest : public testing::Test {
 protected:
  void SetUp() override { connection = NewLiteConnection(Db()); }
  std::string Db() const { return dir.File("test.db"); }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(Db(), sql); }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
};

// ---------------------------------------------------------------------------
// ExecSQLEx

TEST_F(ConnectionServicesTest, ExecSQLExBindsNameValuePairs) {
  Sqlite("create table t (a, b);");
  const Variant result =
      connection->ExecSQLEx("insert into t values (:a, :b)",
                            {Variant("B"), Variant("text"), Variant("a"), Variant(int32_t{7})});
  EXPECT_TRUE(result.IsEmpty());  // unassigned without a result parameter, not Null
  connection->ExecSQLEx("insert into t values (:a, :b)",
                        {Variant("a"), Variant(2.5), Variant("b"), Variant::Null()});
  // No pairs: an empty array, or one Null.
  connection->ExecSQLEx("insert into t values (1, 'empty')", {});
  connection->ExecSQLEx("insert into t values (2, 'null')", {Variant::Null()});
  EXPECT_EQ(Sqlite("select a, typeof(a), b, typeof(b) from t order by rowid;"),
            "7|integer|text|text\n2.5|real||null\n1|integer|empty|text\n2|integer|null|text\n");
}

TEST_F(ConnectionServicesTest, ExecSQLExRefusesMalformedPairArrays) {
  Sqlite("create table t (a);");
  struct Case {
    const char* name;
    std::vector<Variant> params;
  } cases[] = {
      {"three elements", {Variant("a"), Variant(1), Variant("b")}},
      {"a number as name", {Variant(int32_t{1}), Variant(2)}},
      {"a Null as name", {Variant::Null(), Variant(2)}},
      {"one value", {Variant(int32_t{5})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorText([&] { connection->ExecSQLEx("insert into t values (:a)", c.params); }),
              SInvalidParamsArray);
  }
  EXPECT_EQ(Sqlite("select count(*) from t;"), "0\n");
}

// ---------------------------------------------------------------------------
// ExecProc and ExecProcEx on the fake provider

class ProcCallTest : public testing::Test {
 protected:
  void SetUp() override {
    connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName(test::FakeProviderName);
    Procedures()["PUT"] = {{"A", pdInput}, {"B", pdInput}, {"C", pdInput}};
    Procedures()["CALC"] = {{"RESULT", pdResult}, {"X", pdInput}, {"Y", pdInput}};
    connection->Connect();
  }
  void TearDown() override { Procedures().clear(); }
  static std::map<std::string, std::vector<test::TFakeCommand::TProcParam>>& Procedures() {
    return test::TFakeCommand::Procedures;
  }
  std::vector<std::string>& Log() {
    return static_cast<test::TFakeConnection&>(*connection->IConnection()).Server().Log;
  }
  // The log lines from the last call on (its SQL first).
  std::vector<std::string> CallLog(const std::string& call) {
    const auto& log = Log();
    for (size_t i = log.size(); i-- > 0;)
      if (log[i] == call) return std::vector<std::string>(log.begin() + i, log.end());
    ADD_FAILURE() << call << " not in the log:\n" << testing::PrintToString(log);
    return {};
  }

  std::unique_ptr<TVexConnection> connection;
};

TEST_F(ProcCallTest, ExecProcLeavesTheInputParametersWithoutValueUnbound) {
  connection->ExecProc("PUT", {Variant(int32_t{1})});
  EXPECT_EQ(CallLog("SELECT ?, ?, ?"),
            (std::vector<std::string>{"SELECT ?, ?, ?", "UNBOUND B", "UNBOUND C"}));
  // The value reached the server (the call selects its parameters back).
  auto& command = static_cast<test::TFakeCommand&>(*connection->SQL()->ICommand());
  ASSERT_EQ(command.ResultRows.size(), 1u);
  EXPECT_EQ(PropToString(command.ResultRows[0][0]), "1");
  EXPECT_TRUE(command.ResultRows[0][1].IsNull());
  TDAParams& params = connection->SQL()->Params();
  EXPECT_EQ(params.ParamByName("A")->Value().ToInt32(), 1);
  // The result parameter takes no value of the array.
  connection->ExecProc("CALC", {Variant(int32_t{4}), Variant(int32_t{5})});
  EXPECT_EQ(CallLog("SELECT ?, ?, ?"), (std::vector<std::string>{"SELECT ?, ?, ?"}));
  EXPECT_EQ(params.ParamByName("X")->Value().ToInt32(), 4);
  EXPECT_EQ(params.ParamByName("Y")->Value().ToInt32(), 5);
  ASSERT_EQ(command.ResultRows.size(), 1u);
  EXPECT_EQ(PropToString(command.ResultRows[0][1]), "4");
  EXPECT_EQ(PropToString(command.ResultRows[0][2]), "5");
  // The procedure call switched the macro expansion off; it is back on.
  EXPECT_TRUE(static_cast<TVexSQL*>(connection->SQL())->EnableVexSQLFlag());
}

// A front-end query builds a call with both forms: the short one describes
// the parameters for a statement, the base's three-argument one as asked.
TEST_F(ProcCallTest, AQueryBuildsCallsOfEitherForm) {
  auto query = Construct<TVexQuery>(nullptr);
  query->SetConnection(connection.get());
  query->CreateProcCall("PUT");
  EXPECT_EQ(query->Command()->StoredProcName(), "PUT");
  EXPECT_FALSE(query->Command()->StoredProcIsQuery());
  EXPECT_EQ(query->ParamCount(), 3);
  query->CreateProcCall("CALC", true, true);
  EXPECT_EQ(query->Command()->StoredProcName(), "CALC");
  EXPECT_TRUE(query->Command()->StoredProcIsQuery());
  ASSERT_EQ(query->ParamCount(), 3);
  EXPECT_EQ(query->Params()[0]->ParamType(), ptResult);
}

TEST_F(ProcCallTest, ExecProcExSetsOnlyTheNamedParameters) {
  connection->ExecProcEx("PUT", {Variant("c"), Variant(int32_t{3})});
  EXPECT_EQ(CallLog("SELECT ?, ?, ?"),
            (std::vector<std::string>{"SELECT ?, ?, ?", "UNBOUND A", "UNBOUND B"}));
  connection->ExecProcEx("PUT", {Variant::Null()});
  EXPECT_EQ(CallLog("SELECT ?, ?, ?"),
            (std::vector<std::string>{"SELECT ?, ?, ?", "UNBOUND A", "UNBOUND B", "UNBOUND C"}));
  EXPECT_EQ(ErrorText([&] { connection->ExecProcEx("PUT", {Variant("a")}); }), SInvalidParamsArray);
  EXPECT_TRUE(static_cast<TVexSQL*>(connection->SQL())->EnableVexSQLFlag());
}

// ---------------------------------------------------------------------------
// Name lists

TEST_F(ConnectionServicesTest, NameListsFollowTheCatalogue) {
  Sqlite(
      "create table orders (id integer primary key, customer text, \"due date\" text);"
      "create table \"order lines\" (ord int, line int, qty real, primary key (ord, line));"
      "create table notes (body text);"
      "create view recent as select * from orders;");
  // sqlite3's catalogue, a name with a blank quoted as the engine's rules quote it.
  auto quoted = [](const std::string& lines) {
    std::vector<std::string> names;
    for (const std::string& name : test::SplitLines(lines))
      names.push_back(name.find(' ') != std::string::npos ? "[" + name + "]" : name);
    return names;
  };
  TStringList list;
  list.Add("stale");
  connection->GetTableNames(list);
  EXPECT_EQ(Items(list), quoted(Sqlite("select name from sqlite_master where type in "
                                       "('table', 'view') order by name;")));
  connection->GetTableNames(list, false, true);
  EXPECT_EQ(Items(list),
            quoted(Sqlite("select name from sqlite_master where type = 'table' order by name;")));
  connection->GetFieldNames("orders", list);
  EXPECT_EQ(Items(list), quoted(Sqlite("select name from pragma_table_info('orders');")));
  connection->GetKeyFieldNames("order lines", list);
  EXPECT_EQ(Items(list),
            quoted(Sqlite("select name from pragma_table_info('order lines') where pk > 0 "
                          "order by pk;")));
  connection->GetKeyFieldNames("orders", list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"id"}));
  // A table without a primary key gives an empty list.
  connection->GetKeyFieldNames("notes", list);
  EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------------------
// ApplyUpdates of several datasets
//
// CachedDataSet's datasets write their cached inserts with an
// OnUpdateRecord handler that runs the insert through the connection, inside
// the transaction the connection's ApplyUpdates holds; front-end queries
// post through their updater.

class ApplyUpdatesTest : public ConnectionServicesTest {
 protected:
  void SetUp() override {
    ConnectionServicesTest::SetUp();
    Sqlite(
        "create table t1 (id integer primary key, v text);"
        "create table t2 (id integer primary key, v text);"
        "insert into t2 values (1, 'taken');");
  }
  std::unique_ptr<test::TLiteTestDataSet> CachedDataSet(TVexConnection* c, const std::string& table,
                                                        const std::string& name) {
    auto ds = NewLiteDataSet(c, "select id, v from " + table);
    ds->SetName(name);
    ds->SetCachedUpdates(true);
    ds->SetOnUpdateRecord([c, table](TDataSet* dataSet, TUpdateKind, TUpdateAction& action) {
      c->ExecSQL("insert into " + table + " values (:id, :v)",
                 {dataSet->FieldByName("id")->Value(), dataSet->FieldByName("v")->Value()});
      action = uaApplied;
    });
    ds->Open();
    return ds;
  }
  static void Insert(TDataSet& ds, int id, const std::string& v) {
    ds.Append();
    ds.FieldByName("id")->SetAsInteger(id);
    ds.FieldByName("v")->SetAsString(v);
    ds.Post();
  }
};

TEST_F(ApplyUpdatesTest, AllDataSetsAreAppliedInOneTransaction) {
  auto ds1 = CachedDataSet(connection.get(), "t1", "DS1");
  auto ds2 = CachedDataSet(connection.get(), "t2", "DS2");
  Insert(*ds1, 10, "a");
  Insert(*ds1, 11, "b");
  Insert(*ds2, 20, "c");
  connection->ApplyUpdates({ds1.get(), ds2.get()});
  EXPECT_EQ(Sqlite("select id, v from t1 union all select id, v from t2 order by 1;"),
            "1|taken\n10|a\n11|b\n20|c\n");
  EXPECT_FALSE(ds1->UpdatesPending());
  EXPECT_FALSE(ds2->UpdatesPending());
  EXPECT_FALSE(connection->InTransaction());
}

// The records applied before the failure are marked applied by their
// dataset; the rollback undid them, so they must count as pending again, or
// the retry would skip them and lose them.
TEST_F(ApplyUpdatesTest, AFailingDataSetRollsEverythingBackAndARetryWritesItAll) {
  auto ds1 = CachedDataSet(connection.get(), "t1", "DS1");
  auto ds2 = CachedDataSet(connection.get(), "t2", "DS2");
  Insert(*ds1, 10, "a");
  Insert(*ds2, 1, "duplicate key");
  EXPECT_THROW(connection->ApplyUpdates(), Exception);
  EXPECT_EQ(Sqlite("select count(*) from t1;"), "0\n");
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(connection->OperationsStackLen(), 0);
  EXPECT_TRUE(ds1->UpdatesPending());
  EXPECT_TRUE(ds2->UpdatesPending());
  ds2->CancelUpdates();
  connection->ApplyUpdates();
  EXPECT_EQ(Sqlite("select id, v from t1;"), "10|a\n");
}

TEST_F(ApplyUpdatesTest, ADataSetOfAnotherConnectionRaisesBeforeAnythingIsApplied) {
  auto other = NewLiteConnection(dir.File("other.db"));
  other->SetName("Other");
  connection->SetName("Main");
  test::Sqlite(dir.File("other.db"), "create table t1 (id integer primary key, v text);");
  auto ds1 = CachedDataSet(connection.get(), "t1", "DS1");
  auto foreign = CachedDataSet(other.get(), "t1", "Foreign");
  Insert(*ds1, 10, "a");
  EXPECT_EQ(ErrorText([&] {
              connection->ApplyUpdates({ds1.get(), foreign.get()});
            }),
            "Cannot update, Foreign is not owned by Main");
  EXPECT_EQ(Sqlite("select count(*) from t1;"), "0\n");
  EXPECT_TRUE(ds1->UpdatesPending());
  // Datasets that are closed or not caching are skipped.
  auto closed = CachedDataSet(connection.get(), "t2", "Closed");
  closed->Close();
  auto direct = NewLiteDataSet(connection.get(), "select id, v from t2");
  direct->Open();
  connection->ApplyUpdates({closed.get(), direct.get(), ds1.get()});
  EXPECT_EQ(Sqlite("select id, v from t1;"), "10|a\n");
}

// Front-end queries whose cached changes the updater posts with generated
// statements: the second query fails on a duplicate key after the first one
// wrote its insert, update and delete; the rollback takes all of it back
// (sqlite3 sees the tables as before) and both caches stay. Without the
// failing change a second apply writes everything.
TEST_F(ApplyUpdatesTest, UpdaterPostsOfSeveralDataSetsRollBackTogether) {
  Sqlite("insert into t1 values (5, 'five'), (6, 'six');");
  auto query = [&](const std::string& table) {
    auto q = Construct<TVexQuery>(nullptr);
    q->SetConnection(connection.get());
    q->SQL().SetText("select id, v from " + table + " order by id");
    q->SetCachedUpdates(true);
    q->Open();
    return q;
  };
  auto q1 = query("t1");
  auto q2 = query("t2");
  Insert(*q1, 10, "ten");
  ASSERT_TRUE(q1->Locate("id", Variant(5), 0));
  q1->Edit();
  q1->FieldByName("v")->SetAsString("FIVE");
  q1->Post();
  ASSERT_TRUE(q1->Locate("id", Variant(6), 0));
  q1->Delete();
  q2->Edit();
  q2->FieldByName("v")->SetAsString("changed");
  q2->Post();
  Insert(*q2, 1, "duplicate key");
  const std::string before = "5|five\n6|six\n1|taken\n";
  const std::string tables = "select id, v from t1 union all select id, v from t2;";
  EXPECT_THROW(connection->ApplyUpdates({q1.get(), q2.get()}), Exception);
  EXPECT_EQ(Sqlite(tables), before);
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_TRUE(q1->UpdatesPending());
  EXPECT_TRUE(q2->UpdatesPending());

  // Only the duplicate insert is taken back; the rest is written at once.
  ASSERT_TRUE(q2->Locate("v", Variant("duplicate key"), 0));
  q2->RevertRecord();
  connection->ApplyUpdates({q1.get(), q2.get()});
  EXPECT_EQ(Sqlite(tables), "5|FIVE\n10|ten\n1|changed\n");
  EXPECT_FALSE(q1->UpdatesPending());
  EXPECT_FALSE(q2->UpdatesPending());
  EXPECT_FALSE(connection->InTransaction());
}

// A lost connection during the apply: the connection reconnects and the
// whole apply runs again, the record written before the loss included.
TEST(ApplyUpdatesFailoverTest, TheApplyRepeatsWholeAfterAReconnect) {
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName(test::FakeProviderName);
  connection->Options().SetLocalFailover(true);
  std::vector<TConnLostCause> causes;
  connection->SetOnConnectionLost(
      [&](TObject*, TComponent*, TConnLostCause cause, TRetryMode& mode) {
        causes.push_back(cause);
        mode = rmReconnectExecute;
      });
  connection->Connect();
  auto& server = static_cast<test::TFakeConnection&>(*connection->IConnection()).Server();
  server.Exec("create table t (a integer primary key)");
  auto ds = Construct<TCustomDADataSet>(nullptr);
  ds->SetConnection(connection.get());
  ds->SQL().SetText("select a from t");
  ds->SetCachedUpdates(true);
  int applied = 0;
  ds->SetOnUpdateRecord([&](TDataSet* dataSet, TUpdateKind, TUpdateAction& action) {
    if (++applied == 2) server.LoseConnection = true;
    connection->ExecSQL("insert into t values (:a)", {dataSet->FieldByName("a")->Value()});
    action = uaApplied;
  });
  ds->Open();
  for (int a : {10, 11}) {
    ds->Append();
    ds->FieldByName("a")->SetAsInteger(a);
    ds->Post();
  }
  connection->ApplyUpdates({ds.get()});
  EXPECT_EQ(causes, std::vector<TConnLostCause>{clConnectionApply});
  EXPECT_EQ(server.Query("select a from t order by a"), (std::vector<std::string>{"10", "11"}));
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(connection->OperationsStackLen(), 0);
}

// ---------------------------------------------------------------------------
// AssignConnect and AssignTo

TEST_F(ProcCallTest, AssignConnectSharesTheProviderConnectionUnlessPooling) {
  auto second = Construct<TVexConnection>(nullptr);
  second->SetLoginPrompt(false);
  second->SetUsername("someone");
  connection->SetUsername("scott");
  connection->Connect();
  second->AssignConnect(connection.get());
  EXPECT_EQ(second->ProviderName(), test::FakeProviderName);
  EXPECT_EQ(second->Username(), "scott");
  EXPECT_TRUE(second->Connected());
  second->ExecSQL("create table shared (a)");
  EXPECT_NE(std::find(Log().begin(), Log().end(), "create table shared (a)"), Log().end());
  second->AssignConnect(second.get());  // itself: nothing happens
  EXPECT_TRUE(second->Connected());

  auto third = Construct<TVexConnection>(nullptr);
  third->SetPooling(true);
  EXPECT_EQ(ErrorText([&] { third->AssignConnect(connection.get()); }),
            "Operation is not allowed when Pooling is True");
  EXPECT_EQ(ErrorText([&] { second->AssignConnect(third.get()); }),
            "Operation is not allowed when Pooling is True");
  EXPECT_FALSE(second->Connected());  // the disconnect comes first
}

TEST(ConnectionAssignTest, AssignToCopiesSettingsAndHandlers) {
  auto source = Construct<TCustomDAConnection>(nullptr);
  auto dest = Construct<TCustomDAConnection>(nullptr);
  source->SetUsername("u");
  source->SetPassword("p");
  source->SetServerName("s");
  source->SetLoginPrompt(false);
  source->SetAutoCommit(false);
  source->SetConvertEOL(true);
  source->PoolingOptions().SetMaxPoolSize(7);
  source->Options().SetLocalFailover(true);
  int connects = 0;
  source->SetBeforeConnect([&](TObject*) { ++connects; });
  dest->Assign(source.get());
  EXPECT_EQ(dest->Username(), "u");
  EXPECT_EQ(dest->Password(), "p");
  EXPECT_EQ(dest->Server(), "s");
  EXPECT_FALSE(dest->LoginPrompt());
  EXPECT_FALSE(dest->AutoCommit());
  EXPECT_TRUE(dest->ConvertEOL());
  EXPECT_EQ(dest->PoolingOptions().MaxPoolSize(), 7);
  EXPECT_TRUE(dest->Options().LocalFailover());
  ASSERT_TRUE(dest->BeforeConnect());
  dest->BeforeConnect()(dest.get());
  EXPECT_EQ(connects, 1);
  TStringList other;
  EXPECT_THROW(other.Assign(source.get()), EConvertError);
}

}  // namespace
}  // namespace vex
