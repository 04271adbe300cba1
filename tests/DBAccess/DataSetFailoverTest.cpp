// A dataset over the fake provider whose server loses the link at the next
// statement: each operation repeats itself after the reconnect only for its
// own cause.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "FakeVexProvider.h"
#include "Vex.h"

namespace vex {
namespace {

class DataSetFailoverTest : public testing::Test {
 protected:
  void SetUp() override {
    connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName(test::FakeProviderName);
    connection->Options().SetLocalFailover(true);
    connection->SetOnConnectionLost(
        [this](TObject*, TComponent*, TConnLostCause cause, TRetryMode& mode) {
          causes.push_back(cause);
          mode = rmReconnectExecute;
        });
    connection->Connect();
    Fake().Server().Exec("create table t (a integer)");
    Fake().Server().Exec("insert into t values (1), (2), (3)");
    ds = Construct<TCustomDADataSet>(nullptr);
    ds->SetConnection(connection.get());
  }
  test::TFakeConnection& Fake() {
    return static_cast<test::TFakeConnection&>(*connection->IConnection());
  }

  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TCustomDADataSet> ds;
  std::vector<TConnLostCause> causes;
};

TEST_F(DataSetFailoverTest, OpenRepeatsAfterALostConnection) {
  ds->SQL().SetText("select a from t");
  Fake().Server().LoseConnection = true;
  ds->Open();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(causes, std::vector<TConnLostCause>{clOpen});
  EXPECT_EQ(connection->OperationsStackLen(), 0);
}

TEST_F(DataSetFailoverTest, ExecuteRepeatsItsStatement) {
  ds->SQL().SetText("update t set a = a + 10");
  Fake().Server().LoseConnection = true;
  ds->Execute();
  EXPECT_EQ(causes, std::vector<TConnLostCause>{clExecute});
  EXPECT_EQ(Fake().Server().Query("select sum(a) from t"), std::vector<std::string>{"36"});
  EXPECT_EQ(connection->OperationsStackLen(), 0);
}

TEST_F(DataSetFailoverTest, RefreshRepeatsAsARefresh) {
  ds->SQL().SetText("select a from t");
  ds->Open();
  Fake().Server().Exec("insert into t values (4)");
  Fake().Server().LoseConnection = true;
  ds->Refresh();
  EXPECT_EQ(causes, std::vector<TConnLostCause>{clRefresh});
  EXPECT_EQ(ds->RecordCount(), 4);
  EXPECT_EQ(connection->OperationsStackLen(), 0);
}

// An EFailOver of another cause is not Execute's to repeat.
TEST_F(DataSetFailoverTest, ExecuteDoesNotRepeatAnOpenFailOver) {
  ds->SQL().SetText("update t set a = 0");
  ds->SetBeforeExecute([](TObject*) { throw EFailOver(clOpen); });
  const int count = connection->ConnectCount();  // the explicit connect's
  EXPECT_THROW(ds->Execute(), EFailOver);
  EXPECT_EQ(connection->OperationsStackLen(), 0);
  EXPECT_EQ(connection->ConnectCount(), count);
  // The same exception during an open is the open's own: it repeats.
  int calls = 0;
  ds->SQL().SetText("select a from t");
  ds->SetBeforeExecute([&](TObject*) {
    if (++calls == 1) throw EFailOver(clOpen);
  });
  ds->Open();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(ds->Active());
}

}  // namespace
}  // namespace vex
