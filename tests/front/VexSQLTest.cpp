// TVexSQL over the fake provider: parameter scanning, execution (single,
// batch, failover, transactions), output blobs, streaming, the connection's
// ExecSQL, and WaitExecuting.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

#include "FakeVexProvider.h"
#include "Filer.h"
#include "Streams.h"
#include "Vex.h"

namespace vex {
namespace {

using test::FakeProviderName;
using test::TFakeCommand;
using test::TFakeConnection;

// The marker text returned when nothing is raised differs from the expected messages, so a missing
// error shows up as a failed comparison.
std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// Each test gets a fresh connection and a statement bound to it. Neither is connected at the
// start; the statement or a call of Fake brings the provider's objects into being.
class VexSQLTest : public testing::Test {
 protected:
  void SetUp() override {
    connection = Construct<TVexConnection>(nullptr);
    // A test run has nobody to answer a login dialog.
    connection->SetLoginPrompt(false);
    connection->SetProviderName(FakeProviderName);
    sql = Construct<TVexSQL>(nullptr);
    sql->SetConnection(connection.get());
  }
  void TearDown() override {
    // The statement goes first, while the connection it refers to still exists.
    sql.reset();
    connection.reset();
    // The flag is static and would carry over into later tests, so it is reset here even when the
    // test that set it has failed.
    test::TFakeVexProvider::MultipleTransactions = false;
  }

  // Gives the provider's connection behind the component. Asking for the command class is done for
  // its side effect: afterwards the provider's connection exists. The cast holds because SetUp
  // chose the fake provider.
  TFakeConnection& Fake() {
    if (!connection->IConnection()) connection->GetICommandClass();
    return static_cast<TFakeConnection&>(*connection->IConnection());
  }
  // Reads straight from the fake server, past the components under test. A row comes back as one
  // text with its columns joined by "|", and a null column reads "NULL".
  std::vector<std::string> Query(const std::string& text) { return Fake().Server().Query(text); }
  // The statements that reached the server, transaction statements left out.
  std::vector<std::string> Statements() {
    std::vector<std::string> result;
    // Searching backwards from position 0 can match at the start alone, so this drops entries that
    // begin with DISCONNECT, whatever follows, while CONNECT has to match whole.
    for (const std::string& s : Fake().Server().Log)
      if (s != "CONNECT" && s.rfind("DISCONNECT", 0) != 0) result.push_back(s);
    return result;
  }

  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TVexSQL> sql;
};

// ---------------------------------------------------------------------------
// Parameter scanning

TEST_F(VexSQLTest, ParseSQLFindsMarkersAndLeavesEverythingElse) {
  // Each marker becomes a "?" of its own, but a repeated name makes one parameter, compared
  // without regard to case and kept in its first spelling: ":a, :a, :A" gives three question marks
  // and the single parameter a.
  struct Case {
    const char* name;
    std::string text;
    std::string providerText;
    std::vector<std::string> params;
  } cases[] = {
      {"a name three times", "select :a, :a, :A from t", "select ?, ?, ? from t", {"a"}},
      {"double colon", "select x::int from t", "select x::int from t", {}},
      {"colon before a string", "select :'s' from t", "select :'s' from t", {}},
      {"at sign", "select :@x from t", "select ? from t", {"@x"}},
      {"quoted name", "select :\"Q\" from t", "select ? from t", {"Q"}},
      {"keyword as name", "where a = :select", "where a = ?", {"select"}},
      {"colons in strings and comments",
       "insert into t values ('a:b', '{fn x}', 'A&B') -- :c\n",
       "insert into t values ('a:b', '{fn x}', 'A&B') -- :c\n",
       {}},
      {"colon at the end", "select 1:", "select 1:", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scanning has to give the same result for a statement without a connection, where no provider
    // can be asked.
    for (bool withConnection : {false, true}) {
      sql->SetConnection(withConnection ? connection.get() : nullptr);
      TVexParams params(nullptr);
      EXPECT_EQ(TDBAccessUtils::ParseSQL(sql.get(), c.text, &params), c.providerText);
      std::vector<std::string> names;
      for (int i = 0; i < params.Count(); ++i) names.push_back(params[i]->Name());
      EXPECT_EQ(names, c.params);
    }
  }
}

// Setting the text rebuilds the parameter list in the order of the new text and carries values
// over by name: a moves from first to second place and still holds 7.
TEST_F(VexSQLTest, ParamsFollowTheTextAndKeepTheirValuesByName) {
  sql->SQL().SetText("insert into t values (:a, :b)");
  ASSERT_EQ(sql->ParamCount(), 2);
  sql->ParamByName("A")->SetAsInteger(7);
  sql->SQL().SetText("update t set b = :b where a = :a");
  ASSERT_EQ(sql->ParamCount(), 2);
  EXPECT_EQ(sql->Params()[0]->Name(), "b");
  EXPECT_EQ(sql->ParamByName("a")->AsInteger(), 7);
  // With checking off the new text leaves the list alone, so the two old parameters stay and x
  // never appears.
  sql->SetParamCheck(false);
  sql->SQL().SetText("select :x");
  EXPECT_EQ(sql->FindParam("x"), nullptr) << "no scanning with ParamCheck off";
  EXPECT_EQ(sql->ParamCount(), 2);
}

TEST_F(VexSQLTest, ParamCheckReachesTheCommand) {
  sql->SQL().SetText("select :a");
  // Preparing makes sure that the provider's command exists, since the test reads its property
  // directly.
  sql->Prepare();
  Variant scan;
  sql->ICommand()->GetProp(prScanParams, scan);
  EXPECT_TRUE(scan.ToBoolean());
  sql->SetParamCheck(false);
  sql->ICommand()->GetProp(prScanParams, scan);
  EXPECT_FALSE(scan.ToBoolean());
  sql->SetDesigning(true);
  // The value has not changed since the last call, yet setting it again has to push the
  // design-time answer to the command.
  sql->SetParamCheck(false);
  sql->ICommand()->GetProp(prScanParams, scan);
  EXPECT_TRUE(scan.ToBoolean()) << "design time scans all the same";
}

// Lookups by name remember where they found the last parameter; after any
// change of the list or of a name each lookup still gives the first parameter
// of that name, ignoring case, as a search from the start does.
TEST(VexParamsTest, LookupsFindTheFirstParameterOfTheNameAfterEachChange) {
  // Each case starts from a, b, c at positions 0 to 2, makes one change and then lists where each
  // name must be found.
  struct Case {
    const char* name;
    std::function<void(TVexParams&)> change;
    // The names looked up and the index each must be found at (-1: none).
    std::vector<std::pair<std::string, int>> lookups;
  } cases[] = {
      {"no change", [](TVexParams&) {}, {{"a", 0}, {"B", 1}, {"c", 2}, {"d", -1}}},
      {"a rename to a name used before it",
       [](TVexParams& p) { p[2]->SetName("A"); },
       {{"a", 0}, {"c", -1}, {"b", 1}, {"A", 0}}},
      {"a rename of the first of two",
       [](TVexParams& p) { p[0]->SetName("b"); },
       {{"b", 0}, {"a", -1}, {"c", 2}, {"B", 0}}},
      {"a rename away",
       [](TVexParams& p) { p[1]->SetName("x"); },
       {{"b", -1}, {"x", 1}, {"c", 2}, {"a", 0}}},
      {"an added parameter",
       [](TVexParams& p) { p.CreateParam(ftUnknown, "d", ptUnknown); },
       {{"d", 3}, {"a", 0}, {"c", 2}}},
      {"an added namesake",
       [](TVexParams& p) { p.CreateParam(ftUnknown, "C", ptUnknown); },
       {{"c", 2}, {"a", 0}, {"C", 2}}},
      {"a removed parameter", [](TVexParams& p) { p.Delete(1); }, {{"b", -1}, {"c", 1}, {"a", 0}}},
      {"a moved parameter",
       [](TVexParams& p) { p[2]->SetIndex(0); },
       {{"c", 0}, {"a", 1}, {"b", 2}}},
      {"a moved namesake",
       [](TVexParams& p) {
         // The rename gives c, b, c and the move gives b, c, c. The first c is now at 1, although
         // the parameter that was just renamed sits at 2.
         p[0]->SetName("c");
         p[0]->SetIndex(2);
       },
       {{"c", 1}, {"b", 0}, {"a", -1}}},
      {"a cleared list", [](TVexParams& p) { p.Clear(); }, {{"a", -1}, {"b", -1}}},
      {"a value change",
       [](TVexParams& p) { p[2]->SetAsInteger(5); },
       {{"c", 2}, {"a", 0}, {"b", 1}}},
      {"a rename while a new value is announced",
       [](TVexParams& p) {
         // The rename happens inside the notification for the new value. Checking the name as well
         // ends the chain: once it is "x", a further notification does nothing.
         p.SetOnUpdate([&p](TCollectionItem* item) {
           if (item == p[1] && p[1]->Name() == "b") p[1]->SetName("x");
         });
         p[1]->SetAsInteger(5);
         // The handler would otherwise stay active during the lookups that follow.
         p.SetOnUpdate(nullptr);
       },
       {{"b", -1}, {"x", 1}, {"c", 2}, {"a", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVexParams params(nullptr);
    for (const char* name : {"a", "b", "c"}) params.CreateParam(ftUnknown, name, ptUnknown);
    // Parameters set in order, row after row, as a loop of executions does.
    for (int row = 0; row < 3; ++row)
      for (const char* name : {"a", "b", "c"}) ASSERT_EQ(params.FindParam(name)->Name(), name);
    c.change(params);
    // The first round may have to search, and later rounds may start from what it remembered; all
    // of them must agree.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      for (const auto& [name, index] : c.lookups) {
        SCOPED_TRACE(name);
        // The expected parameter is taken by position after the change and compared by address, so
        // a namesake in another place does not pass.
        TVexParam* expected = index < 0 ? nullptr : params[index];
        EXPECT_EQ(params.FindParam(name), expected);
        // The two lookups differ just in how they report a missing name: FindParam gives null,
        // ParamByName raises.
        if (expected)
          EXPECT_EQ(params.ParamByName(name), expected);
        else
          EXPECT_THROW(params.ParamByName(name), EDatabaseError);
      }
    }
  }
}

// Inside BeginUpdate .. EndUpdate changes are not announced: lookups there
// see them all the same, and so do lookups after EndUpdate.
TEST(VexParamsTest, LookupsSeeChangesMadeWithinAnUpdate) {
  TVexParams params(nullptr);
  for (const char* name : {"a", "b", "c"}) params.CreateParam(ftUnknown, name, ptUnknown);
  // Fills the remembered position before the update begins, so that a stale one would be noticed
  // below.
  for (int row = 0; row < 3; ++row)
    for (const char* name : {"a", "b", "c"}) params.FindParam(name);
  params.BeginUpdate();
  // There are now two parameters named a, and the one at 0 must win.
  params[2]->SetName("a");
  EXPECT_EQ(params.FindParam("a"), params[0]);
  // With the first one renamed, the search for a has to move on to position 2, although no change
  // has been announced yet.
  params[0]->SetName("x");
  EXPECT_EQ(params.FindParam("a"), params[2]);
  params.EndUpdate();
  for (int round = 0; round < 3; ++round) {
    // Repeated after EndUpdate, since the held-back announcement may itself reset what the lookups
    // remember.
    EXPECT_EQ(params.FindParam("a"), params[2]);
    EXPECT_EQ(params.FindParam("x"), params[0]);
    EXPECT_EQ(params.FindParam("c"), nullptr);
  }
}

// A connection component that is not the front end's.
class TPlainConnection : public TCustomDAConnection {
 public:
  using TCustomDAConnection::TCustomDAConnection;
};

// The front end's connection is kept for the statement's own connection:
// every connection set, cleared or freed is seen at the next question.
TEST_F(VexSQLTest, TheFrontEndsConnectionFollowsEveryConnectionSet) {
  EXPECT_EQ(sql->UsedVexConnection(), connection.get());
  auto second = Construct<TVexConnection>(nullptr);
  sql->SetConnection(second.get());
  EXPECT_EQ(sql->UsedVexConnection(), second.get());
  auto plain = Construct<TPlainConnection>(nullptr);
  sql->SetConnection(plain.get());
  // A plain connection is a valid connection for the statement but not of the front end's class,
  // so the typed question answers null while UsedConnection still gives it.
  EXPECT_EQ(sql->UsedVexConnection(), nullptr);
  EXPECT_EQ(sql->UsedConnection(), plain.get());
  sql->SetConnection(second.get());
  EXPECT_EQ(sql->UsedVexConnection(), second.get());
  second.reset();  // the free notification clears the statement's connection
  EXPECT_EQ(sql->UsedVexConnection(), nullptr);
  // Whatever address the next connection gets, its own class answers.
  auto next = Construct<TPlainConnection>(nullptr);
  // The allocator may reuse the freed connection's address, so an answer remembered by address
  // alone could be wrong here.
  sql->SetConnection(next.get());
  EXPECT_EQ(sql->UsedVexConnection(), nullptr);
  sql->SetConnection(nullptr);
  EXPECT_EQ(sql->UsedVexConnection(), nullptr);
  sql->SetConnection(connection.get());
  EXPECT_EQ(sql->UsedVexConnection(), connection.get());
}

// ---------------------------------------------------------------------------
// The converter's road

TEST_F(VexSQLTest, ExecSQLRunsTheTextThroughTheInternalSQLComponent) {
  // Nothing has opened the connection yet; ExecSQL connects on demand and leaves it open when it
  // is done.
  connection->ExecSQL("create table t (a integer, b text)");
  ASSERT_TRUE(connection->Connected()) << "the statement connected";
  EXPECT_EQ(connection->ConnectCount(), 0) << "its counted connect ended with the statement";
  // The connection runs ExecSQL through a statement component of its own, separate from the
  // fixture's statement.
  auto* internal = dynamic_cast<TVexSQL*>(connection->Command());
  ASSERT_NE(internal, nullptr);
  EXPECT_TRUE(internal->AutoCommit());
  // Texts as the converter writes them: quoted colons, braces and
  // ampersands are data, not markers or macros.
  const std::string insert = "insert into t values (1, 'O''Brien: {x} & y')";
  EXPECT_TRUE(connection->ExecSQL(insert).IsNull()) << "no result parameter";
  // The same text again is parsed afresh and runs again.
  connection->ExecSQL(insert);
  // The doubled quote is SQL escaping: the text goes to the server exactly as written, and the
  // stored value holds a single quote.
  EXPECT_EQ(Query("select a, b from t"),
            (std::vector<std::string>{"1|O'Brien: {x} & y", "1|O'Brien: {x} & y"}));
  EXPECT_EQ(Statements(),
            (std::vector<std::string>{"create table t (a integer, b text)", insert, insert}));
  // A colon inside quotes must not create a parameter, or the next call without values would be
  // refused for its count.
  EXPECT_EQ(internal->ParamCount(), 0);
}

TEST_F(VexSQLTest, ExecSQLGivesParameterValuesByPosition) {
  connection->ExecSQL("create table t (a integer, b text)");
  // The values are matched to the parameters in order of appearance: 5 goes to a, "five" to b.
  connection->ExecSQL("insert into t values (:a, :b)", {Variant(int16_t(5)), Variant("five")});
  EXPECT_EQ(Query("select a, b from t"), std::vector<std::string>{"5|five"});
  TDAParam* a = connection->SQL()->Params()[0];
  EXPECT_EQ(a->DataType(), ftInteger) << "small integers go through AsInteger";
  // The direction is input-output, so a parameter filled by ExecSQL may also receive a value from
  // the execution.
  EXPECT_EQ(a->ParamType(), ptInputOutput);
}

// A value given to one statement never reaches a later one, whether the
// later text is the same, names the same parameter, or follows a text
// without parameters.
TEST_F(VexSQLTest, ExecSQLValuesBelongToTheirStatementAlone) {
  connection->ExecSQL("create table t (a integer, b text)");
  const std::string both = "insert into t values (:a, :b)";
  const std::string onlyB = "insert into t values (9, :b)";
  connection->ExecSQL(both, {Variant(1), Variant("one")});
  // The null has to replace "one" from the call before, although the text and the parameter names
  // are the same.
  connection->ExecSQL(both, {Variant(2), Variant::Null()});
  // This text shares just the name b with the one before, and the statement after it has no
  // parameters at all. After both, the first text must still start without old values.
  connection->ExecSQL(onlyB, {Variant("nine")});
  connection->ExecSQL("insert into t values (3, 'three')");
  connection->ExecSQL(both, {Variant(4), Variant("four")});
  EXPECT_EQ(Query("select a, b from t"),
            (std::vector<std::string>{"1|one", "2|NULL", "9|nine", "3|three", "4|four"}));
}

// Each input parameter takes exactly one value: fewer or more values are
// refused with both counts before anything reaches the server (a missing
// value would run as NULL, an extra one would be dropped), and the
// connection goes on. ExecSQL without values is ExecSQL with none.
TEST_F(VexSQLTest, ExecSQLRefusesAValueCountOtherThanTheParameters) {
  connection->ExecSQL("create table t (a integer, b text)");
  const std::string both = "insert into t values (:a, :b)";
  // Parameters is the count the message must report; the number of values is taken from the list
  // itself. The last case has no parameters, so even one value is too many.
  const struct {
    std::string Text;
    std::vector<Variant> Values;
    int Parameters;
  } cases[] = {
      {both, {}, 2},
      {both, {Variant(1)}, 2},
      {both, {Variant(1), Variant("x"), Variant(3)}, 2},
      {"insert into t values (1, 'one')", {Variant(1)}, 0},
  };
  // A snapshot taken after the table was created; comparing against it at the end shows that none
  // of the refused calls sent anything.
  const std::vector<std::string> before = Statements();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + ", " + std::to_string(c.Values.size()) + " values");
    EXPECT_EQ(ErrorText([&] { connection->ExecSQL(c.Text, c.Values); }),
              "ExecSQL: the statement has " + std::to_string(c.Parameters) +
                  " input parameters, and " + std::to_string(c.Values.size()) +
                  " values were given");
  }
  EXPECT_EQ(ErrorText([&] { connection->ExecSQL(both); }),
            "ExecSQL: the statement has 2 input parameters, and 0 values were given");
  EXPECT_EQ(Statements(), before) << "nothing reached the server";
  // The text that was refused before now runs with the right number of values, so the refusals
  // left nothing behind in the internal statement.
  connection->ExecSQL(both, {Variant(5), Variant("five")});
  EXPECT_EQ(Query("select a, b from t"), std::vector<std::string>{"5|five"});
}

TEST_F(VexSQLTest, ConnectionMacrosAndBracesArePreprocessed) {
  // A macro defined on the connection is reached with braces in the text: {tab} becomes t before
  // the statement is sent.
  connection->Macros().Add("tab", "t");
  connection->ExecSQL("create table t (a integer)");
  connection->ExecSQL("insert into {tab} values (1)");
  EXPECT_EQ(Statements().back(), "insert into t values (1)");
  // Switching preprocessing off leaves the braces in the text. The result is read through FinalSQL
  // and never executed, because the server would not know {tab}.
  sql->SetEnableVexSQLFlag(false);
  sql->SQL().SetText("insert into {tab} values (2)");
  EXPECT_EQ(sql->FinalSQL(), "insert into {tab} values (2)") << "preprocessing switched off";
}

TEST_F(VexSQLTest, SingleExecuteSetsTheBatchPropertiesAndArraysRunAsABatch) {
  connection->ExecSQL("create table t (a integer)");
  sql->SQL().SetText("insert into t values (:a)");
  sql->ParamByName("a")->SetAsInteger(1);
  sql->Prepare();
  // These values stand for leftovers of an earlier batch. A single execution has to put them back
  // to 1 row at offset 0, or the command would take the wrong rows.
  sql->ICommand()->SetProp(prBatchIters, Variant(5));
  sql->ICommand()->SetProp(prBatchOffset, Variant(3));
  sql->Execute();
  EXPECT_EQ(sql->ICommand()->BatchIters(), 1);
  EXPECT_EQ(sql->ICommand()->BatchOffset(), 0);
  EXPECT_EQ(sql->RowsAffected(), 1);

  TDAParam* a = sql->ParamByName("a");
  // Giving the parameter two values turns it into an array, and from then on the statement runs as
  // a batch.
  a->SetValueCount(2);
  a->Values(0)->SetAsInteger(10);
  a->Values(1)->SetAsInteger(11);
  sql->Execute();  // Execute(1, 0) with two rows: a batch of one row
  sql->Execute(2, 0);
  // Traced through: the single execution wrote 1, the batch of one row wrote 10, and the batch of
  // two rows wrote 10 and 11.
  EXPECT_EQ(Query("select a from t order by rowid"),
            (std::vector<std::string>{"1", "10", "10", "11"}));
  // The prepared statement still holds one connection use of its own, so the count reaches zero
  // after this call and not before.
  sql->UnPrepare();
  EXPECT_EQ(connection->ConnectCount(), 0) << "every execution ended its connection use";
}

TEST_F(VexSQLTest, ALostConnectionIsRetriedOnceWithTheStackPoppedOnce) {
  connection->ExecSQL("create table t (a integer)");
  connection->Options().SetLocalFailover(true);
  int lost = 0;
  // The handler chooses what happens after the loss. Asking for reconnect and execute makes the
  // statement run again on the restored connection.
  connection->SetOnConnectionLost([&](TObject*, TComponent*, TConnLostCause cause, TRetryMode& m) {
    EXPECT_EQ(cause, clExecute);
    ++lost;
    m = rmReconnectExecute;
  });
  Fake().Server().LoseConnection = true;
  connection->ExecSQL("insert into t values (1)");
  EXPECT_EQ(lost, 1);
  // Exactly one row: the lost statement was repeated, and it did not take effect twice.
  EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"1"});
  // The retry runs inside the first attempt, so an operation that is pushed without being popped,
  // or popped twice, would leave the stack out of balance.
  EXPECT_EQ(connection->OperationsStackLen(), 0);
  EXPECT_TRUE(connection->Connected());
}

TEST_F(VexSQLTest, ErrorsLeaveAsTheFrontEndsAndEndTheConnectionUse) {
  sql->SQL().SetText("insert into missing values (1)");
  try {
    sql->Execute();
    FAIL() << "no error";
  } catch (const EVexError& e) {
    EXPECT_NE(e.Message().find("no such table"), std::string::npos) << e.Message();
  }
  // An error must give back both the counted connect and the operation entry; otherwise the
  // connection would be held open by a statement that has already ended.
  EXPECT_EQ(connection->ConnectCount(), 0);
  EXPECT_EQ(connection->OperationsStackLen(), 0);
  TVexSQL unbound(nullptr);
  unbound.SQL().SetText("select 1");
  EXPECT_EQ(ErrorText([&] { unbound.Execute(); }), SConnectionNotDefined);
}

TEST_F(VexSQLTest, StatementsGainAndReleaseTheTransactionOfAMultipleTransactionConnection) {
  // Turned on before the first statement runs; TearDown turns it off again.
  test::TFakeVexProvider::MultipleTransactions = true;
  connection->ExecSQL("create table t (a integer)");
  // No transaction component was assigned, so the connection has to supply one by default.
  TVexTransaction* transaction = connection->DefaultTransaction();
  ASSERT_NE(transaction, nullptr);
  EXPECT_FALSE(transaction->Active()) << "auto-committed after the statement";
  // Starts are counted, and the automatic commit has to give back the one taken for the statement.
  EXPECT_EQ(transaction->TrStartCount(), 0);

  // AutoCommit off: the statement's transaction stays open until committed.
  sql->SetAutoCommit(false);
  sql->SQL().SetText("insert into t values (1)");
  sql->Execute();
  EXPECT_TRUE(transaction->Active());
  // With AutoCommit off the statement is counted as uncommitted work, and the transaction stays
  // active until it is ended explicitly.
  EXPECT_EQ(transaction->UnCommitedStatementCount(), 1);
  transaction->Rollback();
  EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"0"});
  sql->SetAutoCommit(true);
  // The same text runs again after the rollback, so the count of 1 below comes from this execution
  // alone.
  sql->Execute();
  EXPECT_FALSE(transaction->Active());
  EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"1"});
  EXPECT_EQ(connection->ConnectCount(), 0);
}

// A blob that records that it was told to let go of its server resource.
class TRecordingBlob : public TBlob {
 public:
  // Counting without calling the base keeps the check exact: one write of the value must make one
  // call.
  void FreeBlob() override { ++FreeCalls; }
  int FreeCalls = 0;
};

// Makes the steps that fill a parameter description callable by themselves, so tests can look at
// the result without executing.
class TExposedSQL : public TVexSQL {
 public:
  using TVexSQL::TVexSQL;
  using TVexSQL::WriteParamInfo;
  using TVexSQL::WriteParamValue;
};

TEST_F(VexSQLTest, AnOutputBlobIsFreedAndClearedBeforeExecution) {
  auto exposed = Construct<TExposedSQL>(nullptr);
  exposed->SetConnection(connection.get());
  exposed->SQL().SetText("select :b, :c");
  TDAParam* b = exposed->ParamByName("b");
  auto* blob = new TRecordingBlob();
  blob->SetAsString("old content");
  // The parameter shares this object instead of copying it. That is why the test can go on reading
  // it through the raw pointer after giving up its own reference.
  b->SetAsBlobRef(blob);
  blob->Release();  // the parameter holds it now
  // The direction decides the treatment: content left from earlier must not be sent for an output
  // parameter, so the blob is emptied before it is bound.
  b->SetParamType(ptOutput);
  TParamDesc desc;
  exposed->WriteParamValue(desc, *b);
  EXPECT_EQ(blob->FreeCalls, 1);
  EXPECT_TRUE(blob->IsEmpty());
  // An input blob keeps its content.
  TDAParam* c = exposed->ParamByName("c");
  c->SetAsBlob(TBytes{1, 2});
  c->SetParamType(ptInput);
  TParamDesc input;
  exposed->WriteParamValue(input, *c);
  // The description carries the blob as an object, not as a copied value, and its bytes are
  // untouched.
  EXPECT_EQ(dynamic_cast<TBlob*>(input.GetObject())->AsBytes(), (TBytes{1, 2}));
}

// A value goes to its description as the parameter holds it, except where
// the description needs another form: a date without its time of day (from
// a date-time or from a text), a text bound to a bytes type as its bytes.
TEST_F(VexSQLTest, ValuesReachTheirDescriptionsInTheFormItNeeds) {
  auto exposed = Construct<TExposedSQL>(nullptr);
  exposed->SetConnection(connection.get());
  exposed->SQL().SetText("select :p");
  // A whole number of days. Both date cases below use 18:00 on this day, written once as 0.75 of a
  // day and once as text, and both have to come out as this number.
  const TDateTime day = EncodeDate(2024, 2, 29);
  struct Case {
    const char* name;
    std::function<void(TDAParam&)> set;
    Word descType;  // the description's data type (0: none)
    std::function<void(const Variant&)> check;
  } cases[] = {
      {"an integer", [](TDAParam& p) { p.SetAsInteger(7); }, 0,
       [](const Variant& v) {
         EXPECT_EQ(v.VType(), varInteger);
         EXPECT_EQ(v.ToInt64(), 7);
       }},
      {"a text", [](TDAParam& p) { p.SetAsString("name 7"); }, 0,
       [](const Variant& v) { EXPECT_EQ(v.ToUnicodeString(), u"name 7"); }},
      {"a date-time as a date",
       [&](TDAParam& p) {
         // The declared type makes the difference: the value itself is a date-time, and it loses
         // its fraction because the parameter is a date.
         p.SetDataType(ftDate);
         p.SetValue(Variant::FromDateTime(day + 0.75));
       },
       0, [&](const Variant& v) { EXPECT_EQ(v.ToDouble(), day); }},
      {"a text as a date",
       [](TDAParam& p) {
         p.SetDataType(ftDate);
         p.SetValue(Variant("2024-02-29 18:00:00"));
       },
       0, [&](const Variant& v) { EXPECT_EQ(v.ToDouble(), day); }},
      {"a null date",
       [](TDAParam& p) {
         p.SetDataType(ftDate);
         p.SetValue(Variant::Null());
       },
       0, [](const Variant& v) { EXPECT_TRUE(v.IsNull()); }},
      {"a text as bytes", [](TDAParam& p) { p.SetAsString("ab"); }, dtBytes,
       [](const Variant& v) {
         // A text bound for a bytes type arrives as an array with one element per byte, without a
         // terminator.
         ASSERT_EQ(v.VType(), varArray | varByte);
         ASSERT_EQ(v.ElementCount(), 2u);
         EXPECT_EQ(std::memcmp(v.Data(), "ab", 2), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDAParam* p = exposed->ParamByName("p");
    // One parameter serves all cases, so its value and type are reset; otherwise the date type of
    // one case would still apply in the next.
    p->Clear();
    p->SetDataType(ftUnknown);
    c.set(*p);
    // Written over a description that held an array and over one that holds
    // the value written before: the same value each time.
    const Variant rows = VarArrayOf({Variant(1), Variant(2)});
    TParamDesc desc;
    // The description's type is set before the write because it selects the form of the value, as
    // in the case that expects bytes.
    desc.SetDataType(c.descType);
    desc.SetValue(rows);
    for (int round = 0; round < 2; ++round) {
      exposed->WriteParamValue(desc, *p);
      c.check(desc.GetValue());
    }
  }
}

// Between executions of one prepared statement a value, a type or a name may
// change: a new value or type reaches its marker, a renamed parameter no
// longer does (its marker gets a new parameter without a value), and a
// parameter added or removed is seen too.
TEST_F(VexSQLTest, PreparedExecutionsFollowEachChangeOfTheParameters) {
  // The columns have no declared type, so one column can take a number in one row and a text in
  // the next.
  connection->ExecSQL("create table t (a, b)");
  sql->SQL().SetText("insert into t values (:a, :b)");
  sql->Prepare();
  sql->ParamByName("a")->SetAsInteger(1);
  sql->ParamByName("b")->SetAsString("one");
  sql->Execute();
  sql->ParamByName("a")->SetAsString("two");
  sql->ParamByName("b")->SetAsFloat(2.5);
  sql->Execute();
  // Clearing b has to replace the 2.5 that the previous execution sent, and a keeps "two" because
  // it was not touched.
  sql->ParamByName("b")->Clear();
  sql->Execute();
  // The parameter leaves its marker by being renamed. The marker :a then gets a new parameter
  // without a value, which gives the row "NULL|4".
  sql->ParamByName("a")->SetName("z");
  sql->ParamByName("b")->SetAsInteger(4);
  sql->Execute();
  ASSERT_NE(sql->FindParam("a"), nullptr) << "the marker got a parameter of its own";
  // Setting the value on the new parameter is enough for the next row, "5|4"; b still holds 4 from
  // before.
  sql->ParamByName("a")->SetAsInteger(5);
  sql->Execute();
  EXPECT_EQ(Query("select a, b from t order by rowid"),
            (std::vector<std::string>{"1|one", "two|2.5", "two|NULL", "NULL|4", "5|4"}));
}

// A prepared statement's executions write of each description only what
// may have changed; a parameter changed in any way, or a description changed
// on the command's side, is written as a first execution writes it.
TEST_F(VexSQLTest, DescriptionsHoldWhatTheirParametersSayAtEveryExecution) {
  // The change receives both sides, because either one can make the two disagree: the parameter on
  // the component, or its description on the command.
  struct Case {
    const char* name;
    std::function<void(TDAParam&, TParamDesc&)> change;
  } cases[] = {
      {"nothing", [](TDAParam&, TParamDesc&) {}},
      {"a value of another type", [](TDAParam& p, TParamDesc&) { p.SetAsString("text"); }},
      {"a value of no type", [](TDAParam& p, TParamDesc&) { p.SetDataType(ftUnknown); }},
      {"the direction", [](TDAParam& p, TParamDesc&) { p.SetParamType(ptInput); }},
      {"national", [](TDAParam& p, TParamDesc&) { p.SetNational(true); }},
      {"a sub type", [](TDAParam& p, TParamDesc&) { p.SetSubDataType(1); }},
      {"a size of its own", [](TDAParam& p, TParamDesc&) { p.SetSize(40); }},
      {"unbound", [](TDAParam& p, TParamDesc&) { p.SetBound(false); }},
      {"the description's type", [](TDAParam&, TParamDesc& d) { d.SetDataType(0); }},
      {"the description's sub type", [](TDAParam&, TParamDesc& d) { d.SetSubDataType(7); }},
      {"the description's name", [](TDAParam&, TParamDesc& d) { d.SetName("other"); }},
      {"the description's direction", [](TDAParam&, TParamDesc& d) { d.SetParamType(pdOutput); }},
      {"the description's flags",
       [](TDAParam&, TParamDesc& d) {
         d.SetIsBound(false);
         d.SetNational(true);
       }},
      {"the description's size", [](TDAParam&, TParamDesc& d) { d.SetSize(3); }},
  };
  connection->ExecSQL("create table t (a)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exposed = Construct<TExposedSQL>(nullptr);
    exposed->SetConnection(connection.get());
    exposed->SQL().SetText("insert into t values (:a)");
    exposed->Prepare();
    TDAParam* a = exposed->ParamByName("a");
    a->SetAsInteger(1);
    exposed->Execute();
    // The second execution runs with nothing changed, so a shortcut for unchanged parameters is
    // already in effect when the change comes.
    exposed->Execute();
    ASSERT_EQ(exposed->ICommand()->Params().Count(), 1);
    // The reference is read again after the next execution, so the command has to keep this same
    // description object between executions.
    TParamDesc& desc = *exposed->ICommand()->Params()[0];
    c.change(*a, desc);
    // As a first write makes it of the parameter now (the execution may read
    // a value back into the parameter).
    TParamDesc expected;
    // Writing into an empty description has nothing to skip, which makes it the reference for what
    // the shortened write must also arrive at.
    exposed->WriteParamInfo(expected, *a);
    exposed->Execute();
    // All fields are compared, not just the changed one, because one change can affect others: a
    // text value, for example, brings its own type and size.
    EXPECT_EQ(desc.GetName(), expected.GetName());
    EXPECT_EQ(desc.GetDataType(), expected.GetDataType());
    EXPECT_EQ(desc.GetSubDataType(), expected.GetSubDataType());
    EXPECT_EQ(desc.GetParamType(), expected.GetParamType());
    EXPECT_EQ(desc.GetIsBound(), expected.GetIsBound());
    EXPECT_EQ(desc.GetNational(), expected.GetNational());
    EXPECT_EQ(desc.GetArraySize(), expected.GetArraySize());
    EXPECT_EQ(desc.GetSize(), expected.GetSize());
  }
}

// Opens ReadParams to the test and lets each case decide whether input-output parameters count as
// supported, which would otherwise be up to the provider.
class TReadBackSQL : public TVexSQL {
 public:
  using TVexSQL::ReadParams;
  using TVexSQL::TVexSQL;
  bool IsInOutParamSupported() override { return InOut; }
  bool InOut = true;
};

// After an execution the values of output, input-output and result
// parameters come back from their descriptors, and so do those of
// parameters without a direction where the provider has input-output
// parameters; input parameters keep theirs.
TEST_F(VexSQLTest, ValuesComeBackForEveryDirectionButInput) {
  // The expected flags stand in parameter order. The last two cases differ from the rest in having
  // no input-output support, where a parameter without a direction is treated as an input.
  struct Case {
    const char* name;
    std::vector<TParamType> directions;
    bool inOut;
    std::vector<bool> readBack;
  } cases[] = {
      {"inputs only", {ptInput, ptInput}, true, {false, false}},
      {"output last", {ptInput, ptInput, ptOutput}, true, {false, false, true}},
      {"each direction",
       {ptOutput, ptInputOutput, ptResult, ptInput},
       true,
       {true, true, true, false}},
      {"no direction, input-output supported", {ptUnknown, ptInput}, true, {true, false}},
      {"no direction, inputs only", {ptUnknown, ptUnknown}, false, {false, false}},
      {"no direction before an output", {ptUnknown, ptResult}, false, {false, true}},
  };
  connection->ExecSQL("create table t (a, b, c, d)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = Construct<TReadBackSQL>(nullptr);
    read->SetConnection(connection.get());
    read->InOut = c.inOut;
    // The condition 1 = 0 keeps the result empty; the markers are there just to give the statement
    // as many parameters as the case has directions.
    std::string text = "select 1 from t where 1 = 0";
    for (size_t i = 0; i < c.directions.size(); ++i) text += " and :p" + std::to_string(i) + " = 1";
    read->SQL().SetText(text);
    for (size_t i = 0; i < c.directions.size(); ++i) {
      TDAParam* p = read->ParamByName("p" + std::to_string(i));
      p->SetAsInteger(static_cast<int32_t>(i));
      p->SetParamType(c.directions[i]);
    }
    read->Execute();
    TParamDescs& descs = read->ICommand()->Params();
    ASSERT_EQ(descs.Count(), static_cast<int>(c.directions.size()));
    // The descriptions get values that differ from those of the parameters, so the source of each
    // final value can be told apart. With the directions output, input-output, result and input,
    // the parameters end as 100, 101, 102 and 3.
    for (int i = 0; i < descs.Count(); ++i) descs[i]->SetValue(Variant(100 + i));
    read->ReadParams();
    for (size_t i = 0; i < c.directions.size(); ++i) {
      SCOPED_TRACE(i);
      const int expected = c.readBack[i] ? 100 + static_cast<int>(i) : static_cast<int>(i);
      EXPECT_EQ(read->ParamByName("p" + std::to_string(i))->AsInteger(), expected);
    }
  }
}

TEST_F(VexSQLTest, StringInputsGetTheirSizeFromTheValue) {
  auto exposed = Construct<TExposedSQL>(nullptr);
  exposed->SetConnection(connection.get());
  exposed->SQL().SetText("select :s");
  TDAParam* s = exposed->ParamByName("s");
  s->SetParamType(ptInput);
  // The size counts characters, not bytes: the six Cyrillic letters take twelve bytes in UTF-8 and
  // still give 6. An empty text gives 1, so the size does not fall to zero.
  struct Case {
    const char* value;
    int size;
  } cases[] = {{"hello", 5}, {"", 1}, {"привет", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    s->SetAsString(c.value);
    TParamDesc desc;
    exposed->WriteParamInfo(desc, *s);
    EXPECT_EQ(desc.GetSize(), c.size);
  }
}

TEST_F(VexSQLTest, ProcedureCallsNeedANameAndEndTheirConnectionUse) {
  // An empty name is refused with an error of its own, before the provider is asked.
  EXPECT_EQ(ErrorText([&] { sql->CreateProcCall(""); }), SStoredProcNotDefined);
  // The fake provider has no stored procedures: its refusal passes on and
  // the counted connect of the call ends.
  EXPECT_EQ(ErrorText([&] { sql->CreateProcCall("proc"); }), SOperationNotSupported);
  EXPECT_EQ(connection->ConnectCount(), 0);
  // The name stays set although the call failed; a new SQL text is what clears it.
  EXPECT_EQ(sql->StoredProcName(), "proc");
  sql->SQL().SetText("select 1");
  EXPECT_EQ(sql->StoredProcName(), "") << "a new text drops the procedure";
}

// ---------------------------------------------------------------------------
// Front-end objects

TEST_F(VexSQLTest, BlobAndCursorWrappersBindToTheProvidersObjects) {
  sql->SQL().SetText("select :b, :w, :c");
  TVexParam* b = sql->Params().ParamByName("b");
  // Setting bytes creates the front end's wrapper. The provider's own object is made when
  // CheckParamObject asks for it.
  b->SetAsBlob(TBytes{'x'});
  auto* wrapper = dynamic_cast<TVexBlob*>(b->ParamObject());
  ASSERT_NE(wrapper, nullptr);
  TSharedObject* native = b->CheckParamObject(wrapper);
  EXPECT_EQ(native->ClassType(), &TCompressedBlob::StaticClass());
  // Asking again must give the same object, or data written through the first one would be lost.
  EXPECT_EQ(b->CheckParamObject(wrapper), native) << "kept while the provider's class stays";
  // Written through the wrapper and read through the provider's object: both work on the same
  // data, so nothing has to be copied before an execution.
  wrapper->SetAsBytes(TBytes{'y', 'z'});
  EXPECT_EQ(static_cast<TBlob*>(native)->AsBytes(), (TBytes{'y', 'z'})) << "one data object";

  TVexParam* w = sql->Params().ParamByName("w");
  // The type is set without any content. It alone makes the provider's object a Unicode one.
  w->SetDataType(ftWideMemo);
  EXPECT_TRUE(static_cast<TBlob*>(w->CheckParamObject(w->ParamObject()))->IsUnicode());

  TVexParam* c = sql->Params().ParamByName("c");
  TCRCursor* cursor = c->AsCursor();
  ASSERT_NE(dynamic_cast<TVexCursor*>(cursor), nullptr);
  EXPECT_FALSE(cursor->CanFetch()) << "not bound yet";
  // The cursor wrapper can exist without a provider object, but binding it fails here because the
  // fake provider has no object class for cursors.
  EXPECT_EQ(ErrorText([&] { c->CheckParamObject(cursor); }), SUnknownDataType);

  TVexSQL unbound(nullptr);
  unbound.SQL().SetText("select :b");
  TVexParam* lone = unbound.Params().ParamByName("b");
  lone->SetAsBlob(TBytes{1});
  // Setting the blob worked without a connection. Binding needs a provider, and therefore a
  // connection to get it from.
  EXPECT_EQ(ErrorText([&] { lone->CheckParamObject(lone->ParamObject()); }), SConnectionNotDefined);
}

TEST_F(VexSQLTest, TheProvidersCommandDecidesWhichTypesMayFormArrays) {
  sql->SQL().SetText("select :v, :i");
  TDAParam* v = sql->ParamByName("v");
  v->SetDataType(ftVariant);
  // The type is known first and the array is asked for second; the block below takes the opposite
  // order, and both have to be refused.
  EXPECT_EQ(ErrorText([&] { v->SetValueCount(2); }), SDataTypeNotAllowedForArray);
  EXPECT_EQ(v->ValueCount(), 1) << "a refused change leaves the parameter as it was";
  TDAParam* i = sql->ParamByName("i");
  i->SetDataType(ftInteger);
  i->SetValueCount(2);
  EXPECT_EQ(ErrorText([&] { i->SetDataType(ftVariant); }), SDataTypeNotAllowedForArray);
  // The refused type must not stay behind, or the parameter would hold an array of a type that the
  // command cannot bind.
  EXPECT_EQ(i->DataType(), ftInteger);
}

TEST_F(VexSQLTest, ResultParamIsTheResultTypedOrNamed) {
  sql->SQL().SetText("select :x, :Result");
  // No parameter has the result direction yet, so the one named Result is found by its name, and
  // it comes back typed as an integer.
  TDAParam* result = sql->FindResultParam();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Name(), "Result");
  EXPECT_EQ(result->DataType(), ftInteger);
  // A parameter with the result direction is preferred to one that is merely named Result.
  sql->ParamByName("x")->SetParamType(ptResult);
  EXPECT_EQ(sql->FindResultParam()->Name(), "x");
}

// ---------------------------------------------------------------------------
// Macros and preparation

TEST_F(VexSQLTest, MacrosExpandIntoTheFinalSQLAndAChangeReassemblesIt) {
  connection->ExecSQL("create table t (a integer, b text)");
  sql->SQL().SetText("insert into &tab values (1, '&notamacro')");
  // An ampersand inside quotes is plain text, so tab is the one macro found.
  ASSERT_EQ(sql->MacroCount(), 1);
  sql->MacroByName("TAB")->SetValue("t");
  sql->Prepare();
  EXPECT_TRUE(sql->Prepared());
  EXPECT_EQ(connection->ConnectCount(), 1) << "a prepared statement holds its connection use";
  sql->Execute();
  EXPECT_EQ(Statements().back(), "insert into t values (1, '&notamacro')");
  // An inactive macro expands to nothing. The text keeps the blanks on both sides of it, hence the
  // two in a row in the expected statement.
  sql->MacroByName("tab")->SetActive(false);
  EXPECT_FALSE(sql->Prepared()) << "a macro change unprepares";
  // The connection use held by the preparation must be released together with it.
  EXPECT_EQ(connection->ConnectCount(), 0);
  EXPECT_EQ(sql->FinalSQL(), "insert into  values (1, '&notamacro')");
  EXPECT_EQ(ErrorText([&] { sql->MacroByName("none"); }), "Macro none not found");
}

TEST_F(VexSQLTest, FinalSQLLeavesOutBlanksAroundTheText) {
  // Blanks are the bytes up to " "; the bytes of a non-ASCII letter stay.
  const struct {
    const char* name;
    std::string text;
    std::string final;
  } cases[] = {
      {"spaces", "  select 1  ", "select 1"},
      {"line breaks and tabs", "\r\n\tselect 1\r\n\r\n", "select 1"},
      {"control bytes", std::string("\x01select\x1f", 8), "select"},
      {"inner blanks stay", " select\r\n 1 ", "select\r\n 1"},
      {"non-ASCII at both ends", "жselect ж", "жselect ж"},
      {"only blanks", " \r\n\t ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql->SQL().SetText(c.text);
    // The letter at both ends is made of bytes above 0x7F, which are negative where char is
    // signed. The comparison with a blank therefore has to treat bytes as unsigned, or parts of
    // the letter would be cut off.
    EXPECT_EQ(sql->FinalSQL(), c.final);
  }
}

// ---------------------------------------------------------------------------
// Streaming

TEST_F(VexSQLTest, StreamedComponentReadsBack) {
  // The reader creates components from the class names in the stream, so the classes have to be
  // registered before reading.
  RegisterClass(TVexConnection::StaticClass());
  RegisterClass(TVexTransaction::StaticClass());
  RegisterClass(TVexSQL::StaticClass());
  TComponent module(nullptr);
  module.SetName("Module");
  // The module owns its components, so the smart pointer gives up its hold here; keeping both
  // owners would free the component twice.
  auto* c1 = Construct<TVexConnection>(&module).release();
  c1->SetName("C1");
  c1->SetProviderName(FakeProviderName);
  auto* t1 = Construct<TVexTransaction>(&module).release();
  t1->SetName("T1");
  t1->SetDefaultConnection(c1);
  auto* s1 = Construct<TVexSQL>(&module).release();
  s1->SetName("S1");
  s1->SetConnection(c1);
  s1->SetTransaction(t1);
  s1->SQL().SetText("update &tab set a = :a where b = :b");
  s1->ParamByName("a")->SetAsInteger(42);
  // The number is cast to the field type, and the stream is expected to carry it as ExtDataType.
  // Reading must bring back the same number.
  s1->ParamByName("b")->SetDataType(static_cast<TFieldType>(99));
  s1->MacroByName("tab")->SetValue("t");
  s1->SetStoredProcName("proc1");
  s1->SetStoredProcIsQuery(true);

  TStringStream stream;
  WriteComponent(stream, &module);
  const std::string text = stream.DataString();
  EXPECT_NE(text.find("ExtDataType = 99"), std::string::npos) << text;
  EXPECT_NE(text.find("CommandStoredProcName = 'proc1'"), std::string::npos) << text;

  TComponent copy(nullptr);
  // Writing leaves the position at the end, and reading has to start from the beginning.
  stream.SetPosition(0);
  ReadComponent(stream, copy);
  auto* s2 = dynamic_cast<TVexSQL*>(copy.FindComponent("S1"));
  ASSERT_NE(s2, nullptr);
  // References between components are stored by name and must be resolved inside the copy, not
  // back to the originals, which are still alive.
  EXPECT_EQ(s2->Connection(), copy.FindComponent("C1"));
  EXPECT_EQ(s2->Transaction(), copy.FindComponent("T1"));
  EXPECT_EQ(s2->SQL().Text(), s1->SQL().Text());
  ASSERT_EQ(s2->ParamCount(), 2);
  // The value has to survive the reading of the SQL text, which by itself would build parameters
  // without values.
  EXPECT_EQ(s2->ParamByName("a")->AsInteger(), 42);
  EXPECT_EQ(s2->ParamByName("b")->DataType(), static_cast<TFieldType>(99));
  EXPECT_EQ(s2->MacroByName("tab")->Value(), "t");
  EXPECT_EQ(s2->StoredProcName(), "proc1");
  EXPECT_TRUE(s2->StoredProcIsQuery());
  // The class registry is shared beyond this test, so the three entries are taken out again.
  UnRegisterClass(TVexSQL::StaticClass());
  UnRegisterClass(TVexTransaction::StaticClass());
  UnRegisterClass(TVexConnection::StaticClass());
}

// ---------------------------------------------------------------------------
// Waiting for a non-blocking statement

// An event queue standing in for the application's: the wait processes what
// is queued but must leave a quit request where it is.
struct FakeEventLoop {
  std::deque<std::string> queue;
  std::vector<std::string> processed;
  int waits = 0;
  // Returns at once, whatever the time limit, so the waiting side has to keep the time itself and
  // call again.
  void Process(uint32_t timeoutMs) {
    (void)timeoutMs;
    ++waits;
    // Processing stops in front of "quit" without removing it, so "timer" behind it stays queued
    // as well.
    while (!queue.empty() && queue.front() != "quit") {
      processed.push_back(queue.front());
      queue.pop_front();
    }
  }
};

TEST_F(VexSQLTest, WaitExecutingReturnsAtItsTimeOutAndLeavesAQuitRequest) {
  sql->SQL().SetText("select 1");
  sql->Prepare();
  auto* command = dynamic_cast<TFakeCommand*>(sql->ICommand());
  ASSERT_NE(command, nullptr);
  // The running state is set by hand and nothing ends it, so the wait below can finish just by its
  // time limit.
  command->SetExecuting(true);
  const size_t logged = Fake().Server().Log.size();
  sql->Execute();
  EXPECT_EQ(Fake().Server().Log.size(), logged) << "no second execution while one runs";
  EXPECT_EQ(connection->ConnectCount(), 1) << "only the prepare's connection use";
  FakeEventLoop loop;
  loop.queue = {"paint", "quit", "timer"};
  // The hook is shared and the handler refers to the local loop, so the old one is kept and put
  // back before the loop goes out of scope.
  TProcessEventsProc old = SetProcessEventsProc([&](uint32_t ms) { loop.Process(ms); });
  const uint32_t start = GetTickCount();
  // The limit is in seconds: 1 has to last at least 1000 milliseconds by the tick count. The
  // subtraction is unsigned and stays right if the counter wraps in between.
  EXPECT_FALSE(sql->WaitExecuting(1));
  EXPECT_GE(GetTickCount() - start, 1000u);
  EXPECT_GT(loop.waits, 0);
  EXPECT_EQ(loop.processed, std::vector<std::string>{"paint"});
  EXPECT_EQ(loop.queue.front(), "quit") << "the quit request stays for the application loop";
  command->SetExecuting(false);
  // With the command no longer running the wait reports success, even with a limit of 0.
  EXPECT_TRUE(sql->WaitExecuting(0));
  SetProcessEventsProc(std::move(old));
}

}  // namespace
}  // namespace vex
