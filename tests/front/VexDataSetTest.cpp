// TCustomVexDataSet and TVexQuery over the fake provider (which records the
// options it assigns) and over the engine provider: specific options, the
// fixed transaction, the front end's errors, cursors and streaming.
#include <gtest/gtest.h>

#include "CREncryption.h"
#include "FakeVexProvider.h"
#include "Filer.h"
#include "LiteVexProvider.h"
#include "Streams.h"
#include "TempDir.h"
#include "Vex.h"

namespace vex {
namespace {

using test::FakeProviderName;
using test::TFakeVexProvider;

// Copies the lines into a vector so that one EXPECT_EQ can compare two whole lists, and a failure
// prints both.
std::vector<std::string> Lines(const TStrings& strings) {
  std::vector<std::string> lines;
  for (int i = 0; i < strings.Count(); ++i) lines.push_back(strings[i]);
  return lines;
}

// Turns an expected error into a string that a test can compare. When the action throws nothing
// the result is "(no error)", so a missing error shows up as an ordinary text mismatch. Only
// exceptions derived from Exception are caught; others travel on to the test framework.
std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// A dataset whose closing of its data can be made to fail once.
class TFailingCloseDataSet : public TCustomVexDataSet {
 public:
  using TCustomVexDataSet::TCustomVexDataSet;
  // Called once, at the end of the next CloseData, and expected to throw. Empty means that closing
  // succeeds.
  std::function<void()> FailNext;

 protected:
  // The base class closes first, so the data is already released when the failure is raised.
  // CloseErrorsLeaveAsTheFrontEnds relies on this when it expects the dataset to be inactive after
  // the error.
  void CloseData() override {
    TCustomVexDataSet::CloseData();
    if (FailNext) {
      // The function is moved to a local and the member cleared before the call, because the call
      // leaves by exception and nothing after it would run. Were the member still set, the next
      // close would fail as well, including the one after a reopen.
      std::function<void()> fail = std::move(FailNext);
      FailNext = nullptr;
      fail();
    }
  }
};

class VexDataSetTest : public testing::Test {
 protected:
  void SetUp() override {
    // The log is static and outlives a test, so entries left by an earlier test would show up in
    // this one's comparisons.
    TFakeVexProvider::OptionLog.clear();
    connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName(FakeProviderName);
    // The connection has to be open before Server() is used, since Server() dereferences the
    // provider's connection object.
    connection->Connect();
    Server().Exec("create table t (id integer, name text)");
    Server().Exec("insert into t values (1, 'one'), (2, 'two'), (3, 'three')");
    ds = Construct<TCustomVexDataSet>(nullptr);
    ds->SetConnection(connection.get());
    ds->SQL().SetText("select id, name from t order by id");
  }
  // The dataset goes first because it points at the connection. The switches are static or global,
  // so they are put back here, where it also happens after a failed ASSERT has left the test body
  // early.
  void TearDown() override {
    ds.reset();
    connection.reset();
    TFakeVexProvider::MultipleTransactions = false;
    TFakeVexProvider::NativeCursors = false;
    test::TFakeCommand::KeepsCursors = false;
    LegacyTransactionMode = false;
  }
  // Needs an open connection made by the fake provider: the cast is static, so another provider's
  // connection object would not be noticed.
  test::TFakeServer& Server() {
    return static_cast<test::TFakeConnection&>(*connection->IConnection()).Server();
  }
  // The log since the last call.
  std::vector<std::string> TakeOptionLog() {
    std::vector<std::string> log;
    // Swapping with an empty vector takes the entries and clears the static log in one step, so
    // the next call returns only what was logged in between.
    log.swap(TFakeVexProvider::OptionLog);
    return log;
  }

  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TCustomVexDataSet> ds;
};

// ---------------------------------------------------------------------------
// Classes the provider chooses

TEST_F(VexDataSetTest, TheConnectionsDataSetsAreTheFrontEnds) {
  std::unique_ptr<TCustomDADataSet> made = connection->CreateDataSet();
  // The connection returns the base type, so the casts here check the runtime classes of the
  // dataset and of the command, options and encryption objects it made for itself.
  auto* vex = dynamic_cast<TCustomVexDataSet*>(made.get());
  ASSERT_NE(vex, nullptr);
  EXPECT_EQ(vex->Connection(), connection.get());
  EXPECT_NE(dynamic_cast<TVexSQL*>(vex->Command()), nullptr);
  EXPECT_NE(dynamic_cast<TVexDataSetOptions*>(&vex->Options()), nullptr);
  EXPECT_NE(dynamic_cast<TVexEncryption*>(&vex->Encryption()), nullptr);
  EXPECT_TRUE(vex->Options().SetFieldsReadOnly()) << "the front end's default";
  ds->Open();
  EXPECT_EQ(ds->DataSetService()->ClassType(), &test::TFakeDataSetService::StaticClass());
  EXPECT_EQ(ds->GetParserClass(), &TSQLParser::StaticClass());

  // Without a connection there is no provider to ask, so both choosing a service class and adding
  // an option line end in the same error.
  auto lonely = Construct<TCustomVexDataSet>(nullptr);
  EXPECT_EQ(ErrorText([&] { lonely->GetDataSetServiceClass(); }), SConnectionNotDefined);
  EXPECT_EQ(ErrorText([&] { lonely->SpecificOptions().Add("FetchAll=False"); }),
            SConnectionNotDefined);
}

// ---------------------------------------------------------------------------
// Specific options

TEST_F(VexDataSetTest, SpecificOptionsReachCommandRecordSetAndServiceWhenBound) {
  // Replaces the fixture's dataset, which already has its SQL text. This one has none, so the
  // options can be added before a record set is bound and the first push can be observed.
  ds = Construct<TCustomVexDataSet>(nullptr);
  ds->SetConnection(connection.get());
  ds->SpecificOptions().Add("FetchAll=False");
  ds->SpecificOptions().Add("KeySequence=seq1");
  // The line was added without a prefix; the list stores it under the provider's name.
  EXPECT_EQ(ds->SpecificOptions()[0], "FakeSQL.FetchAll=False");
  // Discards whatever was logged so far, so that the next comparison covers the text assignment
  // alone.
  TakeOptionLog();
  // The text binds the record set: the command takes the SQL options, the
  // record set (and its command) the dataset options.
  ds->SQL().SetText("select id, name from t order by id");
  EXPECT_EQ(TakeOptionLog(), (std::vector<std::string>{"TFakeCommand.CommandTimeout=0",
                                                       "TFakeRecordSet.FetchAll=False",
                                                       "TFakeCommand.ScanParams=True"}));
  // The first connection use finds the lines changed and pushes them to the
  // record set again; the new service gets them when it is made.
  ds->Open();
  EXPECT_EQ(TakeOptionLog(), (std::vector<std::string>{"TFakeRecordSet.FetchAll=False",
                                                       "TFakeCommand.ScanParams=True",
                                                       "TFakeDataSetService.KeySequence=seq1"}));
  EXPECT_FALSE(ds->FetchAll()) << "read from the record set";
  Variant sequence;
  // Reads the value back from the service, which shows that it was kept there and not merely
  // logged on the way.
  ds->DataSetService()->GetProp(prKeySequence, sequence);
  EXPECT_EQ(PropToString(sequence), "seq1");

  // Unchanged lines are not pushed again.
  ds->Close();
  ds->Open();
  EXPECT_EQ(TakeOptionLog(), std::vector<std::string>{});

  // Lines changed on a closed dataset reach the record set and the service
  // at the next connection use, before the statement runs.
  ds->Close();
  // The key is given without the provider prefix and still finds the stored line. Nothing is
  // logged until Open, as the empty log two lines below confirms.
  ds->SpecificOptions().SetValues("KeySequence", "seq2");
  ds->SpecificOptions().SetValues("FetchAll", "True");
  EXPECT_EQ(TakeOptionLog(), std::vector<std::string>{});
  ds->Open();
  EXPECT_EQ(TakeOptionLog(), (std::vector<std::string>{"TFakeRecordSet.FetchAll=True",
                                                       "TFakeCommand.ScanParams=True",
                                                       "TFakeDataSetService.KeySequence=seq2"}));
  EXPECT_TRUE(ds->FetchAll());
}

TEST_F(VexDataSetTest, SpecificOptionsReachANewService) {
  ds->SpecificOptions().Add("KeySequence=seq1");
  ds->Open();
  TakeOptionLog();
  // A service of another class replaces the old one and gets the lines.
  ds->SetDataSetService(nullptr);
  ds->CheckDataSetService();
  EXPECT_EQ(TakeOptionLog(), (std::vector<std::string>{"TFakeDataSetService.KeySequence=seq1"}));
}

TEST_F(VexDataSetTest, SpecificOptionsOfAnOpenDataSetDoNotChange) {
  ds->SpecificOptions().Add("FetchAll=False");
  ds->Open();
  EXPECT_EQ(ErrorText([&] { ds->SpecificOptions().Add("KeySequence=x"); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorText([&] { ds->SpecificOptions().Clear(); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ds->SpecificOptions().Count(), 1);
  // The dataset is still open here, yet the error is about the name. The option name is thus
  // checked before the open state.
  EXPECT_EQ(ErrorText([&] { ds->SpecificOptions().Add("Direct=True"); }),
            "Direct is not a valid option name for FakeSQL VexProvider")
      << "checked against the dataset options";
}

TEST_F(VexDataSetTest, CopiesTakeTheSpecificOptions) {
  ds->SpecificOptions().Add("KeySequence=s");
  // The copy starts without a connection. Assign brings the connection along with the option
  // lines, and the stored line arrives with its provider prefix.
  auto copy = Construct<TCustomVexDataSet>(nullptr);
  copy->Assign(ds.get());
  EXPECT_EQ(copy->Connection(), connection.get());
  ASSERT_EQ(copy->SpecificOptions().Count(), 1);
  EXPECT_EQ(copy->SpecificOptions()[0], "FakeSQL.KeySequence=s");
}

// FetchAll belongs to the dataset while QuickOpen runs: lines pushed then
// do not change it; afterwards they do again. (The base setter compares
// with the dataset's own last value, not with what an option set.)
TEST_F(VexDataSetTest, QuickOpenLocksFetchAllAgainstTheOptions) {
  ds->SpecificOptions().Add("FetchAll=False");
  // The property says True and the option line says False. The line is pushed later, at the first
  // connection use, so False is what remains after Open.
  ds->SetFetchAllProp(true);
  ds->Open();
  EXPECT_FALSE(ds->FetchAll()) << "the option, pushed at the first connection use";
  ds->Close();
  // Leaves a push pending whose value differs from the current one. If QuickOpen did not lock the
  // property, this push would turn FetchAll to True and the check below would notice.
  ds->SpecificOptions().SetValues("FetchAll", "True");  // pushed at the next connection use
  TQuickOpenInfo info;
  ds->QuickOpen(info);
  EXPECT_TRUE(ds->Active());
  EXPECT_FALSE(ds->FetchAll()) << "locked while QuickOpen runs";
  ds->Restore(info);
  EXPECT_FALSE(ds->Active());
  // The line already reads True from before QuickOpen. Going through False and back ends at the
  // same value but counts as a change, so the next Open pushes the lines again.
  ds->SpecificOptions().SetValues("FetchAll", "True");
  ds->SpecificOptions().SetValues("FetchAll", "False");
  ds->SpecificOptions().SetValues("FetchAll", "True");
  ds->Open();
  EXPECT_TRUE(ds->FetchAll()) << "unlocked again";
}

// ---------------------------------------------------------------------------
// Transactions

TEST_F(VexDataSetTest, TransactionDefaultsToTheConnectionsDefaultTransaction) {
  EXPECT_EQ(ds->Transaction(), connection->DefaultTransaction());
  auto own = Construct<TVexTransaction>(nullptr);
  connection->SetDefaultTransaction(own.get());
  EXPECT_EQ(ds->Transaction(), own.get());
  // In this mode the getter no longer falls back to the connection's default and returns null when
  // the dataset has no transaction of its own.
  LegacyTransactionMode = true;
  EXPECT_EQ(ds->Transaction(), nullptr);
  LegacyTransactionMode = false;
  // The transaction is local and is destroyed at the end of the body, before TearDown destroys the
  // connection, so the connection lets go of it here.
  connection->SetDefaultTransaction(nullptr);
}

TEST_F(VexDataSetTest, TheTransactionIsFixedWhilePreparedOrOpen) {
  TFakeVexProvider::MultipleTransactions = true;
  auto t1 = Construct<TVexTransaction>(nullptr);
  t1->SetDefaultConnection(connection.get());
  auto t2 = Construct<TVexTransaction>(nullptr);
  t2->SetDefaultConnection(connection.get());
  ds->SetTransaction(t1.get());
  // Assigning a transaction does not fix it yet; that happens at Prepare or Open.
  EXPECT_EQ(ds->FixedUsedTransaction(), nullptr);
  ds->Prepare();
  EXPECT_EQ(ds->FixedUsedTransaction(), t1.get());
  ds->Open();
  ds->Close();
  // Close ends only the open state. The explicit Prepare still holds the statement, and with it
  // the transaction.
  EXPECT_EQ(ds->FixedUsedTransaction(), t1.get()) << "still prepared";
  ds->Open();
  // Another transaction closes and unprepares the dataset and ends the fix.
  ds->SetTransaction(t2.get());
  EXPECT_FALSE(ds->Active());
  EXPECT_FALSE(ds->Prepared());
  EXPECT_EQ(ds->FixedUsedTransaction(), nullptr);
  EXPECT_EQ(ds->UsedTransaction(), t2.get());
  t1->Commit();  // the fake server runs one transaction at a time
  // An open whose rows are not all fetched keeps the connection, and the fix.
  ds->SpecificOptions().Add("FetchAll=False");
  // With FetchAll off and one row per fetch, Open reads one of the three rows. The remaining two
  // keep the statement in use on the connection, and so the transaction stays fixed.
  ds->SetFetchRows(1);
  ds->Open();
  EXPECT_EQ(ds->FixedUsedTransaction(), t2.get());
  EXPECT_TRUE(t2->Active());
  EXPECT_FALSE(t1->Active());
  ds->Close();
  // Unlike the close further up, this one ends the fix, because the dataset was opened without a
  // separate Prepare.
  EXPECT_EQ(ds->FixedUsedTransaction(), nullptr);
  // The dataset belongs to the fixture and outlives the two local transactions, so it drops its
  // pointer before they are destroyed.
  ds->SetTransaction(nullptr);
}

TEST_F(VexDataSetTest, AFreedTransactionIsNoLongerFixed) {
  auto own = Construct<TVexTransaction>(nullptr);
  connection->SetDefaultTransaction(own.get());
  ds->Prepare();
  EXPECT_EQ(ds->FixedUsedTransaction(), own.get());
  // Destroyed while the dataset is still prepared in it. The fix is cleared rather than left
  // dangling, and the dataset falls back to the connection's internal default transaction, in
  // which the Open below must still work.
  own.reset();
  EXPECT_EQ(ds->FixedUsedTransaction(), nullptr);
  EXPECT_EQ(ds->UsedTransaction(), connection->InternalDefTransaction());
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
}

// The dataset's own SQL component has no owner: it follows the dataset.
TEST_F(VexDataSetTest, TheDataSetsCommandWorksInTheDataSetsTransaction) {
  TFakeVexProvider::MultipleTransactions = true;
  auto t1 = Construct<TVexTransaction>(nullptr);
  t1->SetDefaultConnection(connection.get());
  ds->SetTransaction(t1.get());
  EXPECT_EQ(ds->Command()->Transaction(), t1.get());
  EXPECT_EQ(ds->Command()->UsedTransaction(), t1.get());
  ds->SetTransaction(nullptr);
  // With its own transaction removed, the dataset falls back to the connection's default, and its
  // command reports the same one.
  EXPECT_EQ(ds->Command()->Transaction(), connection->DefaultTransaction());
}

TEST_F(VexDataSetTest, ProviderSupportUsesTheDefaultTransaction) {
  EXPECT_FALSE(ds->PSInTransaction());
  // Started regardless of the auto-commit switches.
  ds->SetAutoCommit(false);
  ds->PSStartTransaction();
  EXPECT_TRUE(connection->DefaultTransaction()->Active());
  EXPECT_TRUE(ds->PSInTransaction());
  // Ends the transaction begun through PSStartTransaction, so that it is not still running when
  // TearDown destroys the connection.
  connection->Rollback();
}

// ---------------------------------------------------------------------------
// Errors of the provider operations

void ExpectWrapped(const std::function<void()>& action, const char* what) {
  SCOPED_TRACE(what);
  try {
    action();
    ADD_FAILURE() << "no error";
  } catch (const EVexError& e) {
    ASSERT_NE(e.InnerError(), nullptr);
    EXPECT_NE(dynamic_cast<const test::EFakeServerError*>(e.InnerError()), nullptr);
    EXPECT_EQ(e.Message(), e.InnerError()->Message());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not the front end's error: " << e.what();
  }
}

TEST_F(VexDataSetTest, DataAccessErrorsLeaveAsTheFrontEnds) {
  ds->SQL().SetText("select * from missing");
  // Compared after the failed Prepare: a statement error must not make the connection connect
  // again.
  const int connects = connection->ConnectCount();
  ExpectWrapped([&] { ds->Prepare(); }, "prepare");
  EXPECT_EQ(connection->ConnectCount(), connects);
  ExpectWrapped([&] { ds->Open(); }, "open");
  ds->SQL().SetText("insert into missing values (1)");
  ExpectWrapped([&] { ds->Execute(); }, "execute");

  // An error in the open's own step: a data-access error is wrapped, any
  // other passes unchanged.
  ds->SQL().SetText("select id from t");
  // The handler runs inside the open, so its exception takes the same way out as an error of the
  // provider.
  ds->SetBeforeExecute([](TObject*) { throw test::EFakeServerError("before execute"); });
  ExpectWrapped([&] { ds->Open(); }, "open step");
  ds->SetBeforeExecute([](TObject*) { throw EConvertError("plain"); });
  EXPECT_THROW(ds->Open(), EConvertError);
  // EXPECT_THROW above only proves the type. This second attempt also rules out a data-access
  // error and checks that the message is unchanged; the more specific handler has to stand first.
  try {
    ds->Open();
  } catch (const EDAError&) {
    ADD_FAILURE() << "a plain error became a data-access error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "plain");
  }
  // With the handler gone the same dataset opens normally, which shows that the failed opens left
  // it usable.
  ds->SetBeforeExecute(nullptr);
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(VexDataSetTest, CloseErrorsLeaveAsTheFrontEnds) {
  auto failing = Construct<TFailingCloseDataSet>(nullptr);
  failing->SetConnection(connection.get());
  failing->SQL().SetText("select id from t");
  failing->Open();
  failing->FailNext = [] { throw test::EFakeServerError("release"); };
  ExpectWrapped([&] { failing->Close(); }, "close");
  // The error comes out of Close, yet the dataset counts as closed and can be opened again.
  EXPECT_FALSE(failing->Active());
  failing->Open();
  failing->FailNext = [] { throw EConvertError("plain release"); };
  EXPECT_THROW(failing->Close(), EConvertError);
}

// ---------------------------------------------------------------------------
// SQL text

TEST_F(VexDataSetTest, ConditionsAndOrderPassTheConnectionsMacros) {
  connection->Macros().Add("low", "1");
  connection->Macros().Add("sortcol", "name");
  ds->SQL().SetText("select id, name from t");
  ds->AddWhere("id > {low}");
  ds->SetOrderBy("{sortcol} desc");
  // The macro is replaced when the condition is added: {low} is 1, so the text already holds "id >
  // 1" before the dataset is opened.
  EXPECT_NE(ds->SQL().Text().find("id > 1"), std::string::npos) << ds->SQL().Text();
  EXPECT_NE(ds->SQL().Text().find("name desc"), std::string::npos) << ds->SQL().Text();
  ds->Open();
  ASSERT_EQ(ds->RecordCount(), 2);
  // The condition keeps ids 2 and 3. Sorted by name in descending order, "two" comes before
  // "three" because w is greater than h, so the first row is id 2.
  EXPECT_EQ(ds->FieldByName("name")->AsString(), "two");
  ds->Close();
  // Without the connection's preprocessing the text goes in as written.
  ds->RestoreSQL();
  // The flag lives on TVexSQL, while Command() returns the base type. With it off the braces stay
  // in the text, so this part only looks at the text and does not open the dataset.
  static_cast<TVexSQL*>(ds->Command())->SetEnableVexSQLFlag(false);
  ds->AddWhere("id > {low}");
  EXPECT_NE(ds->SQL().Text().find("id > {low}"), std::string::npos) << ds->SQL().Text();
}

TEST_F(VexDataSetTest, ProcedureCallsGoThroughTheCommand) {
  // The fake provider has no stored procedures: its refusal passes on.
  EXPECT_EQ(ErrorText([&] { ds->CreateProcCall("proc"); }), SOperationNotSupported);
  // The name is stored on the command although the call was refused, which shows that the request
  // went through the dataset's command.
  EXPECT_EQ(ds->Command()->StoredProcName(), "proc");
}

// ---------------------------------------------------------------------------
// Cursors

TEST_F(VexDataSetTest, AFrontEndCursorBindsTheProvidersCursor) {
  TFakeVexProvider::NativeCursors = true;
  test::TFakeCommand::KeepsCursors = true;
  // The cursor is reference counted. The test holds the first reference and must give it up with
  // Release instead of delete.
  auto* cursor = new TVexCursor;
  // Opened first so that the assignment below has an open dataset to close.
  ds->Open();
  ds->SetCursorProp(cursor);
  EXPECT_FALSE(ds->Active()) << "a new cursor closes the dataset";
  EXPECT_EQ(ds->Cursor(), cursor);
  // An ASSERT, because the next line dereferences the native cursor.
  ASSERT_NE(cursor->NativeCursor(), nullptr);
  EXPECT_EQ(cursor->NativeCursor()->ClassType(), &test::TFakeCursor::StaticClass());
  EXPECT_EQ(ds->ICommand()->GetCursor(), cursor->NativeCursor());
  EXPECT_EQ(ds->ICommand()->CommandType(), ctCursor);
  EXPECT_TRUE(cursor->CanFetch());
  cursor->Release();  // the dataset keeps its own reference
  // Reads through the dataset, as the test has given up its own reference and should no longer use
  // its pointer.
  EXPECT_TRUE(ds->Cursor()->CanFetch());
  ds->SetCursorProp(nullptr);
  EXPECT_EQ(ds->Cursor(), nullptr);
}

TEST_F(VexDataSetTest, CursorsNeedTheProvidersSupport) {
  auto* cursor = new TVexCursor;
  // NativeCursors is off here, so there is no provider cursor to bind. The assignment fails and
  // the property stays null, which leaves the test's own reference to be released below.
  EXPECT_EQ(ErrorText([&] { ds->SetCursorProp(cursor); }), SUnknownDataType);
  EXPECT_EQ(ds->Cursor(), nullptr);
  cursor->Release();
}

// ---------------------------------------------------------------------------
// Object fields and procedure calls

TEST_F(VexDataSetTest, ObjectAccessNeedsObjectFields) {
  ds->Open();
  // Both fields exist but hold a plain integer and a plain text, so the refusal concerns their
  // type. The two getters report different messages.
  EXPECT_EQ(ErrorText([&] { ds->GetObject("id"); }), SNeedObjectType);
  EXPECT_EQ(ErrorText([&] { ds->GetArray("name"); }), SNeedArrayType);
}

// ---------------------------------------------------------------------------
// Streaming

TEST_F(VexDataSetTest, AQueryReadsBackItsPublishedProperties) {
  // The reader creates components from the class names in the stream, so the classes used in the
  // module must be registered. The registry is global, hence the matching calls at the end of the
  // test.
  RegisterClass(TVexConnection::StaticClass());
  RegisterClass(TVexTransaction::StaticClass());
  RegisterClass(TVexQuery::StaticClass());
  RegisterClass(TVexUpdateSQL::StaticClass());
  RegisterClass(TCREncryptor::StaticClass());
  TComponent module(nullptr);
  module.SetName("Module");
  // The module becomes the owner through the constructor argument, so the unique_ptr gives up its
  // pointer; otherwise both would destroy the component.
  auto* c1 = Construct<TVexConnection>(&module).release();
  c1->SetName("C1");
  c1->SetProviderName(FakeProviderName);
  auto* t1 = Construct<TVexTransaction>(&module).release();
  t1->SetName("T1");
  t1->SetDefaultConnection(c1);
  auto* u1 = Construct<TVexUpdateSQL>(&module).release();
  u1->SetName("U1");
  u1->ModifySQL().SetText("update t set name = :name where id = :OLD_id");
  auto* q1 = Construct<TVexQuery>(&module).release();
  q1->SetName("Q1");
  q1->SetConnection(c1);
  q1->SetTransactionProp(t1);
  q1->SetUpdateObject(u1);
  q1->SQL().SetText("select * from &tab where id > :low");
  q1->MacroByName("tab")->SetValue("t");
  q1->ParamByName("low")->SetAsInteger(1);
  q1->SQLInsert().SetText("insert into t values (:id, :name)");
  q1->SetUpdatingTableProp("t");
  q1->SetKeyFieldsProp("id");
  q1->SetFetchRows(7);
  q1->SetLockMode(lmOptimistic);
  q1->SetCheckMode(cmRefresh);
  q1->SetFilter("id > 1");
  // These options are set away from their defaults because defaults are not written.
  // RemoveOnRefresh is left alone and serves as the opposite case below.
  q1->Options().SetSetFieldsReadOnly(false);
  q1->Options().SetStrictUpdate(false);
  q1->Options().SetUpdateBatchSize(3);
  auto* e1 = Construct<TCREncryptor>(&module).release();
  e1->SetName("E1");
  q1->Encryption().SetFields("name");
  q1->Encryption().SetEncryptor(e1);
  q1->SpecificOptions().Add("KeySequence=seq");

  TStringStream stream;
  WriteComponent(stream, &module);
  const std::string text = stream.DataString();
  EXPECT_EQ(text.find("Options.RemoveOnRefresh"), std::string::npos) << "defaults stay out";

  TComponent copy(nullptr);
  // Writing leaves the position at the end of the stream, so it has to go back to the start before
  // reading.
  stream.SetPosition(0);
  ReadComponent(stream, copy);
  auto* q2 = dynamic_cast<TVexQuery*>(copy.FindComponent("Q1"));
  ASSERT_NE(q2, nullptr) << text;
  // The references are compared with the components found in the copy, so they must have been
  // resolved to the newly read objects and not to the originals in the module.
  EXPECT_EQ(q2->Connection(), copy.FindComponent("C1"));
  // The qualified call goes past the front end's getter, which would fall back to the connection's
  // default transaction, and so checks the assigned property itself.
  EXPECT_EQ(q2->TCustomDADataSet::Transaction(), copy.FindComponent("T1"));
  EXPECT_EQ(q2->UpdateObject(), copy.FindComponent("U1"));
  // Checks the link in the other direction: setting the update object also has to tell it which
  // dataset it serves.
  EXPECT_EQ(q2->UpdateObject()->DataSet(), q2);
  EXPECT_EQ(q2->SQL().Text(), q1->SQL().Text());
  EXPECT_EQ(q2->MacroByName("tab")->Value(), "t");
  EXPECT_EQ(q2->ParamByName("low")->AsInteger(), 1);
  EXPECT_EQ(q2->SQLInsert().Text(), q1->SQLInsert().Text());
  EXPECT_EQ(q2->UpdatingTable(), "t");
  EXPECT_EQ(q2->KeyFields(), "id");
  EXPECT_EQ(q2->FetchRows(), 7);
  EXPECT_EQ(q2->LockMode(), lmOptimistic);
  EXPECT_EQ(q2->CheckMode(), cmRefresh);
  EXPECT_EQ(q2->Filter(), "id > 1");
  EXPECT_FALSE(q2->Options().SetFieldsReadOnly());
  EXPECT_FALSE(q2->Options().StrictUpdate());
  EXPECT_EQ(q2->Options().UpdateBatchSize(), 3);
  EXPECT_EQ(q2->Encryption().Fields(), "name");
  EXPECT_EQ(q2->Encryption().Encryptor(), copy.FindComponent("E1"));
  EXPECT_EQ(Lines(q2->SpecificOptions()), Lines(q1->SpecificOptions()));
  EXPECT_FALSE(q2->Active());
  UnRegisterClass(TCREncryptor::StaticClass());
  UnRegisterClass(TVexUpdateSQL::StaticClass());
  UnRegisterClass(TVexQuery::StaticClass());
  UnRegisterClass(TVexTransaction::StaticClass());
  UnRegisterClass(TVexConnection::StaticClass());
}

// ---------------------------------------------------------------------------
// The update object of the front end

TEST_F(VexDataSetTest, UpdateObjectsTakeTheFrontEndsClasses) {
  auto update = Construct<TVexUpdateSQL>(nullptr);
  // An object of the base class, which the front end's update object refuses.
  auto plain = Construct<TCustomDASQL>(nullptr);
  EXPECT_EQ(ErrorText([&] { update->SetInsertObject(plain.get()); }),
            "Only TCustomVexDataSet and TVexSQL objects are allowed in update properties");
  // The static type is the same base class, but the connection makes a TVexSQL. The assignment
  // succeeds, so it is the runtime class that is checked.
  std::unique_ptr<TCustomDASQL> sql = connection->CreateSQL();
  update->SetInsertObject(sql.get());
  update->SetModifyObject(ds.get());
  EXPECT_EQ(update->ModifyObject(), ds.get());
}

// ---------------------------------------------------------------------------
// Over the engine provider

TEST(VexQueryOnTheEngine, OpensAndReads) {
  // Declared first and therefore destroyed last, after the query and the connection have let go of
  // the database file.
  test::TTempDir dir;
  const std::string file = dir.File("test.db");
  test::Sqlite(file,
               "create table t (id integer primary key, name text, amount real);"
               "insert into t values (1, 'one', 1.5), (2, 'two', 2.5);");
  std::unique_ptr<TVexConnection> connection = test::NewLiteConnection(file);
  auto query = Construct<TVexQuery>(nullptr);
  query->SetConnection(connection.get());
  query->SQL().SetText("select id, name, amount from t where id >= :low order by id");
  // With low at 1 both rows match, and the order by id makes "one" the first record and id 2 the
  // record after Next.
  query->ParamByName("low")->SetAsInteger(1);
  query->Open();
  EXPECT_TRUE(query->DataSetService()->InheritsFrom(&TDADataSetService::StaticClass()));
  ASSERT_EQ(query->RecordCount(), 2);
  EXPECT_EQ(query->FieldByName("name")->AsString(), "one");
  query->Next();
  EXPECT_EQ(query->FieldByName("id")->AsInteger(), 2);
  EXPECT_DOUBLE_EQ(query->FieldByName("amount")->AsFloat(), 2.5);
  query->Close();
}

}  // namespace
}  // namespace vex
