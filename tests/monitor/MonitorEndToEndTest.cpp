// Real components on the test provider over the embedded engine report
// through a TVexSQLMonitor and the shared Watchpost client to the Python
// stand-in of the monitoring application.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DASQLMonitor.h"
#include "LiteVexProvider.h"
#include "TempDir.h"
#include "Vex.h"
#include "VexSQLMonitor.h"
#include "WatchpostListenerProcess.h"

namespace vex {
namespace {

using test::Json;
using test::WatchpostListenerProcess;

// Every message of the listener until the client says goodbye.
std::vector<Json> MessagesUntilFinish(WatchpostListenerProcess& listener) {
  // The loop ends at the goodbye, type 1, which is kept in the result, or when the listener has
  // nothing more to give. Callers must check the last message to tell the two apart.
  std::vector<Json> messages;
  for (;;) {
    std::optional<Json> msg = listener.NextMessage();
    if (!msg) break;
    messages.push_back(*msg);
    if ((*msg)["type"].Int() == 1) break;
  }
  return messages;
}

TEST(MonitorEndToEnd, StatementsOnTheTestProviderArriveAsStartAndEndPairs) {
  test::TTempDir dir;
  const std::string db = dir.File("monitor.db");
  test::Sqlite(db, "create table t(id integer, name text);");
  // The listener has to run before the monitor is set up, because its port goes into the options
  // below.
  WatchpostListenerProcess listener;
  {
    // Declared first in the block and so destroyed last. The components can still report while
    // they go, and the client's goodbye follows everything else.
    auto monitor = Construct<TVexSQLMonitor>(nullptr);  // active at its first report
    // The client is configured when the monitor becomes active, so host, port and timeout are set
    // before the connection makes its first report.
    monitor->WatchpostOptions().SetHost("127.0.0.1");
    monitor->WatchpostOptions().SetPort(listener.Port());
    monitor->WatchpostOptions().SetReconnectTimeout(100);
    monitor->SetOptions(TMonitorOptions{moWatchpost, moCustom});

    auto connection = test::NewLiteConnection(db);
    connection->SetName("C1");
    connection->Connect();
    auto sql = Construct<TVexSQL>(nullptr);
    sql->SetName("S1");
    sql->SetConnection(connection.get());
    // ParamByName looks up the markers :ID and :NAME found in this text, so the text is set before
    // the values.
    sql->SQL().SetText("insert into t(id, name) values (:ID, :NAME)");
    sql->ParamByName("ID")->SetAsInteger(7);
    sql->ParamByName("NAME")->SetAsString("seven");
    connection->StartTransaction();
    sql->Execute();
    EXPECT_EQ(sql->RowsAffected(), 1);
    connection->Commit();
    auto query = test::NewLiteDataSet(connection.get(), "select id, name from t");
    query->SetName("Q1");
    query->Open();
    TDADataSetUpdater* updater = query->DADataSetService()->DAUpdater();
    // The second argument is a bit mask of update kinds, here with just the bit for stUpdate.
    updater->PerformSQL("update t set name = 'eight' where id = :id", 1u << stUpdate);
    query->Close();
    query.reset();
    sql.reset();
    connection->Disconnect();
  }  // the monitor goes: the client finishes

  const std::vector<Json> messages = MessagesUntilFinish(listener);
  ASSERT_FALSE(messages.empty());
  // The greeting, type 2, comes first and the goodbye, type 1, last. A stream cut short would fail
  // at the last check.
  EXPECT_EQ(messages.front()["type"].Int(), 2);
  EXPECT_EQ(messages.front()["Description"].Str(), "Vexlink monitoring is started");
  EXPECT_EQ(messages.back()["type"].Int(), 1);
  EXPECT_EQ(messages.back()["Description"].Str(), "Vexlink monitoring is finished");

  // Every start has its end, of the same event type, after it.
  std::map<int64_t, const Json*> starts;
  std::map<int64_t, const Json*> ends;
  for (const Json& msg : messages) {
    if (msg["type"].Int() == 4) starts[msg["EventID"].Int()] = &msg;
    if (msg["type"].Int() == 5) {
      // Messages are visited in order of arrival, so a missing entry here means that the end came
      // too early.
      ASSERT_TRUE(starts.count(msg["EventID"].Int())) << "an end before its start";
      ends[msg["EventID"].Int()] = &msg;
    }
  }
  // Each end was matched to a start above. Equal sizes, with the lookup below, make the matching
  // one to one.
  ASSERT_EQ(starts.size(), ends.size());
  for (const auto& [id, start] : starts) {
    ASSERT_TRUE(ends.count(id)) << "no end for event " << id;
    EXPECT_EQ((*start)["EventType"].Int(), (*ends[id])["EventType"].Int());
  }

  // Returns the match with the lowest identifier, or null, which callers must test before
  // dereferencing.
  auto find = [&](int64_t eventType, const std::string& objectName) -> const Json* {
    for (const auto& [id, start] : starts)
      if ((*start)["EventType"].Int() == eventType && (*start)["ObjectName"].Str() == objectName)
        return start;
    return nullptr;
  };
  const Json* connect = find(2, "C1");
  ASSERT_TRUE(connect);
  EXPECT_EQ((*connect)["ObjectType"].Int(), 1);
  EXPECT_EQ((*connect)["ObjectTypeName"].Str(), "TVexConnection");
  EXPECT_TRUE(find(3, "C1"));

  const Json* insert = find(10, "S1");
  ASSERT_TRUE(insert);
  EXPECT_EQ((*insert)["SQL"].Str(), "insert into t(id, name) values (:ID, :NAME)");
  EXPECT_EQ((*insert)["ParentName"].Str(), "C1");
  const Json& params = (*insert)["Params"];
  ASSERT_EQ(params.Size(), 2u);
  EXPECT_EQ(params[0]["Name"].Str(), "ID");
  EXPECT_EQ(params[0]["Value"].Str(), "7");
  EXPECT_EQ(params[1]["Name"].Str(), "NAME");
  EXPECT_EQ(params[1]["Value"].Str(), "'seven'");
  // The row count is known only after execution, so it travels with the end message under the
  // insert's identifier.
  EXPECT_EQ((*ends[(*insert)["EventID"].Int()])["RowsAffected"].Int(), 1);

  std::vector<std::string> datasetSQL;
  // The order of datasetSQL is that of the identifiers, so the open is expected before the update.
  for (const auto& [id, start] : starts)
    if ((*start)["EventType"].Int() == 10 && (*start)["ObjectName"].Str() == "Q1") {
      EXPECT_EQ((*start)["ObjectType"].Int(), 4);
      datasetSQL.push_back((*start)["SQL"].Str());
    }
  // The open, then the updater's statement in the dataset's name.
  const std::vector<std::string> expectedSQL = {"select id, name from t",
                                                "update t set name = 'eight' where id = :id"};
  EXPECT_EQ(datasetSQL, expectedSQL);

  // The connection's transaction reports through its default transaction.
  const Json* start = nullptr;
  const Json* commit = nullptr;
  // A later match overwrites an earlier one, so each pointer ends on the highest identifier of its
  // type.
  for (const auto& [id, s] : starts) {
    if ((*s)["EventType"].Int() == 4) start = s;
    if ((*s)["EventType"].Int() == 5) commit = s;
  }
  ASSERT_TRUE(start);
  ASSERT_TRUE(commit);
  EXPECT_EQ((*start)["ObjectType"].Int(), 2);
  EXPECT_EQ((*start)["ParentName"].Str(), "C1");
  // rfind from position 0 that returns 0 is a test for the prefix.
  EXPECT_EQ((*commit)["Description"].Str().rfind("Commit: ", 0), 0u);
  // Identifiers grow in the order of the calls, so comparing them proves that the insert ran
  // between start and commit.
  EXPECT_LT((*start)["EventID"].Int(), (*insert)["EventID"].Int());
  EXPECT_LT((*insert)["EventID"].Int(), (*commit)["EventID"].Int());
}

TEST(MonitorComponents, RealOperationsReachOnSQLInOrder) {
  test::TTempDir dir;
  const std::string db = dir.File("onsql.db");
  test::Sqlite(db, "create table t(id integer primary key, name text);");
  // Parallel lists filled by the handler below, one entry each per report. They are declared
  // before the monitor because its handler holds references to them.
  std::vector<std::string> texts;
  std::vector<TDATraceFlag> flags;
  auto monitor = Construct<TVexSQLMonitor>(nullptr);
  monitor->SetOptions(TMonitorOptions{moCustom});  // no Watchpost: OnSQL only
  TDATraceFlags traced = DefaultTraceFlags;
  traced.Include(tfObjDestroy);
  monitor->SetTraceFlags(traced);
  monitor->SetOnSQL([&](TObject*, const std::string& text, TDATraceFlag flag) {
    texts.push_back(text);
    flags.push_back(flag);
  });
  {
    auto connection = test::NewLiteConnection(db);
    connection->SetName("C1");
    connection->Connect();
    connection->MonitorMessage("hello");
    auto sql = Construct<TVexSQL>(nullptr);
    sql->SetName("S1");
    sql->SetConnection(connection.get());
    sql->SQL().SetText("insert into t(id, name) values (:ID, 'x')");
    // The value is set before Prepare, so the prepare report already shows it.
    sql->ParamByName("ID")->SetAsInteger(1);
    sql->Prepare();
    sql->Execute();
    sql->SQL().SetText("insert into missing values (1)");
    // The statement is reported before it runs, so its text appears in the list although the
    // execution throws. The error report follows it.
    EXPECT_ANY_THROW(sql->Execute());
    sql.reset();
    connection->Disconnect();
  }
  ASSERT_GE(texts.size(), 6u);
  // The server part depends on the temporary database, so it is read back from the first report.
  // The prefix is still checked, because the comparison below includes it.
  const std::string server = texts[0].substr(std::string("Connect: @").size());
  const std::vector<std::string> expected = {
      "Connect: @" + server,
      "hello",
      "Prepare: insert into t(id, name) values (:ID, 'x')\r\n:ID(Integer)=1",
      "insert into t(id, name) values (:ID, 'x')\r\n:ID(Integer)=1",
      "insert into missing values (1)",
  };
  ASSERT_GE(texts.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5), expected);
  EXPECT_EQ(flags[0], tfConnect);
  EXPECT_EQ(flags[1], tfMisc);
  EXPECT_EQ(flags[2], tfQPrepare);
  EXPECT_EQ(flags[3], tfQExecute);
  // Then the error, the SQL component's destruction and the disconnect.
  std::vector<std::string> rest(texts.begin() + 5, texts.end());
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest[0].rfind("Error: ", 0), 0u) << rest[0];
  EXPECT_NE(std::find(rest.begin(), rest.end(), "Object destroyed: S1"), rest.end());
  // The connection is the last component to leave the block, so its destruction closes the list.
  // The monitor outlives it and can still report this.
  EXPECT_EQ(rest.back(), "Object destroyed: C1");
  EXPECT_NE(std::find(rest.begin(), rest.end(), "Disconnect: @" + server), rest.end());
}

}  // namespace
}  // namespace vex
