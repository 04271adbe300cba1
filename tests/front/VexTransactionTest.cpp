/*
 * Drives transactions and connections against a fake provider whose server logs the commands it
 * receives, so that most tests can compare the exact order of BEGIN, COMMIT, ROLLBACK and the
 * rest. The fixture makes a fresh connection for each test, and the helpers reach through it to
 * the fake server's log. MultipleTransactions and Restorable are static switches that change how
 * the fake behaves for the whole process, so they have to be set back after use. The last test
 * writes a connection and its transaction to a stream and reads them back as a linked pair.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "FakeVexProvider.h"
#include "Filer.h"
#include "Streams.h"
#include "Vex.h"

namespace vex {
namespace {

using test::FakeProviderName;
using test::TFakeConnection;

// Only Exception is caught here; anything else escapes and fails the test. The fallback text lets
// a comparison fail when no error was raised.
std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

std::unique_ptr<TVexConnection> NewConnection() {
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName(FakeProviderName);
  return connection;
}

// The provider's connection object may not exist before the first connect. GetICommandClass is
// called for its side effect of creating it, and its result is dropped. The cast is unchecked, so
// the connection must use the fake provider.
TFakeConnection& FakeOf(TVexConnection& connection) {
  if (!connection.IConnection()) connection.GetICommandClass();
  return static_cast<TFakeConnection&>(*connection.IConnection());
}

// Gives the live log of this connection's server, while the fixture's Log() returns a copy taken
// at the time of the call.
std::vector<std::string>& LogOf(TVexConnection& connection) {
  return FakeOf(connection).Server().Log;
}

class VexTransactionTest : public testing::Test {
 protected:
  void SetUp() override { connection = NewConnection(); }
  // The connection goes first, while the switch still has the value the test ran with. The switch
  // is static and would otherwise carry over into the next test.
  void TearDown() override {
    connection.reset();
    test::TFakeVexProvider::MultipleTransactions = false;
  }
  std::vector<std::string> Log() { return LogOf(*connection); }

  std::unique_ptr<TVexConnection> connection;
};

TEST_F(VexTransactionTest, StatementsGainAndReleaseTheDefaultTransaction) {
  connection->Connect();
  TVexTransaction* t = connection->DefaultTransaction();
  // Gaining nests: the second call only raises the count to 2, and the log shows a single BEGIN.
  // ExplicitlyStarted stays false because StartTransaction was not called.
  t->GainTransaction();
  t->GainTransaction();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->TrStartCount(), 2);
  EXPECT_FALSE(t->ExplicitlyStarted());
  t->ReleaseTransaction();
  t->ReleaseTransaction();
  // Outside disconnected mode the transaction stays open.
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->TrStartCount(), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"CONNECT", "BEGIN"}));
  // The auto-commit of a statement at count 1 commits.
  t->AutoCommitTransaction(true);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(Log().back(), "COMMIT");
}

TEST_F(VexTransactionTest, DisconnectedModeConnectsForTheTransactionOnly) {
  connection->Options().SetDisconnectedMode(true);
  // Connect is not called in this test. Gaining the transaction opens the connection, and ending
  // the transaction closes it again.
  TVexTransaction* t = connection->DefaultTransaction();
  t->GainTransaction();
  EXPECT_TRUE(connection->Connected());
  t->AutoCommitTransaction(true);  // commits at count 1 and lets the connection go
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"CONNECT", "BEGIN", "COMMIT", "DISCONNECT timeout=15"}));

  // An uncommitted statement keeps the transaction when the statement releases it.
  t->GainTransaction();
  t->AutoCommitTransaction(false);
  EXPECT_EQ(t->UnCommitedStatementCount(), 1);
  t->ReleaseTransaction();
  EXPECT_EQ(t->TrStartCount(), 0);
  EXPECT_TRUE(t->Active());
  // The count is already 0, but the one uncommitted statement kept the transaction open. Rollback
  // ends it and lets the connection go.
  t->Rollback();
  EXPECT_FALSE(connection->Connected());
  // Without uncommitted statements the last release closes it (rollback by default).
  t->GainTransaction();
  t->ReleaseTransaction();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(Log().back(), "DISCONNECT timeout=15");
  // The entry before the disconnect tells how the transaction ended, since the last entry is the
  // same after a commit.
  EXPECT_EQ(Log()[Log().size() - 2], "ROLLBACK");
}

TEST_F(VexTransactionTest, SavepointsAndRetainingCommitAndRollback) {
  connection->Connect();
  connection->StartTransaction();
  connection->Savepoint("a");
  connection->RollbackToSavepoint("a");
  connection->ReleaseSavepoint("a");
  // A retaining commit or rollback ends the server transaction and starts another at once, so each
  // adds two log entries, COMMIT or ROLLBACK and then BEGIN, and InTransaction stays true.
  connection->CommitRetaining();
  EXPECT_TRUE(connection->InTransaction());
  connection->RollbackRetaining();
  EXPECT_TRUE(connection->InTransaction());
  connection->Commit();
  EXPECT_FALSE(connection->InTransaction());
  EXPECT_EQ(Log(), (std::vector<std::string>{"CONNECT", "BEGIN", "SAVEPOINT a",
                                             "ROLLBACK TO SAVEPOINT a", "RELEASE SAVEPOINT a",
                                             "COMMIT", "BEGIN", "ROLLBACK", "BEGIN", "COMMIT"}));
}

TEST_F(VexTransactionTest, TheSystemsErrorTexts) {
  // The order of the steps matters: this first error needs a connection that is not open yet, and
  // the next ones need a transaction that is already running.
  TVexTransaction* t = connection->DefaultTransaction();
  EXPECT_EQ(ErrorText([&] { t->StartTransaction(); }),
            "One of the connections in the transaction is not active");
  connection->Connect();
  t->StartTransaction();
  EXPECT_EQ(ErrorText([&] { t->StartTransaction(); }),
            "Can't perform operation on active transaction");
  EXPECT_EQ(ErrorText([&] { t->SetIsolationLevel(ilIsolated); }),
            "Can't perform operation on active transaction");
  // A second transaction on a connection that runs one at a time.
  auto other = Construct<TVexTransaction>(nullptr);
  // This transaction shares the connection on which t is still active, and MultipleTransactions is
  // false, so its start is refused.
  other->SetDefaultConnection(connection.get());
  EXPECT_EQ(ErrorText([&] { other->StartTransaction(); }),
            "Multiple transactions are not supported by the database");
  t->Rollback();
  other->SetDefaultConnection(nullptr);
  auto lonely = Construct<TVexTransaction>(nullptr);
  EXPECT_EQ(ErrorText([&] { lonely->StartTransaction(); }), "Connection is not defined");
  // Option names are checked against the provider, which is reached through the connection.
  // Without one even adding an option fails; with one, the unknown name X is refused.
  EXPECT_EQ(ErrorText([&] { lonely->SpecificOptions().Add("X=1"); }), "Connection is not defined");
  lonely->SetDefaultConnection(connection.get());
  EXPECT_EQ(ErrorText([&] { lonely->SpecificOptions().Add("X=1"); }),
            "X is not a valid option name for FakeSQL VexProvider");

  // With several transactions per connection, ending an inactive one is an error.
  test::TFakeVexProvider::MultipleTransactions = true;
  EXPECT_EQ(ErrorText([&] { lonely->Commit(); }),
            "Can't perform operation on inactive transaction");
  EXPECT_EQ(ErrorText([&] { lonely->Savepoint("s"); }),
            "Can't perform operation on inactive transaction");
  lonely->SetDefaultConnection(nullptr);
}

TEST_F(VexTransactionTest, DefaultCloseActionOnDestroyAndWhenAConnectionIsAdded) {
  test::TFakeVexProvider::MultipleTransactions = true;  // own provider transactions
  connection->Connect();
  {
    // The transaction is still active when the block ends, so its destructor applies the default
    // close action. The log is read after the brace for that reason.
    auto t = Construct<TVexTransaction>(nullptr);
    t->SetDefaultConnection(connection.get());
    t->StartTransaction();
  }
  EXPECT_EQ(Log().back(), "ROLLBACK");
  {
    auto t = Construct<TVexTransaction>(nullptr);
    t->SetDefaultConnection(connection.get());
    t->SetDefaultCloseAction(taCommit);
    t->StartTransaction();
    auto second = NewConnection();
    second->Connect();
    t->AddConnection(second.get());  // a native transaction ends first
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(Log().back(), "COMMIT");
    EXPECT_EQ(t->ConnectionsCount(), 2);
    // The second connection is declared after t and so is destroyed before it. It is taken out of
    // t while both still exist.
    t->RemoveConnection(second.get());
  }
  EXPECT_EQ(connection->TransactionCount(), 1);  // the internal one
}

TEST_F(VexTransactionTest, OneTransactionOverSeveralConnections) {
  test::TFakeVexProvider::MultipleTransactions = true;
  auto second = NewConnection();
  connection->Connect();
  second->Connect();
  auto t = Construct<TVexTransaction>(nullptr);
  t->AddConnection(connection.get());
  t->AddConnection(second.get());
  t->StartTransaction();
  EXPECT_TRUE(t->Active());
  t->Commit();
  // Each connection has its own server and log, so both must show the full BEGIN and COMMIT pair.
  for (TVexConnection* c : {connection.get(), second.get()}) {
    SCOPED_TRACE(c == connection.get() ? "first" : "second");
    EXPECT_EQ(LogOf(*c), (std::vector<std::string>{"CONNECT", "BEGIN", "COMMIT"}));
  }
  // A connection that goes disconnected refuses the next start.
  second->Disconnect();
  EXPECT_EQ(ErrorText([&] { t->StartTransaction(); }),
            "One of the connections in the transaction is not active");
  // Destroying the transaction takes it off its connections, which leaves the second with just its
  // internal one.
  t.reset();
  EXPECT_EQ(second->TransactionCount(), 1);
}

TEST_F(VexTransactionTest, FailoverPreparationEndsTheTransactionAndRestoreStartsItAgain) {
  connection->Connect();
  TVexTransaction* t = connection->DefaultTransaction();
  t->StartTransaction();
  t->PrepareFailOver();  // not restorable: ended for good
  EXPECT_FALSE(t->Active());
  t->RestoreAfterFailOver();
  EXPECT_FALSE(t->Active());

  test::TFakeTransaction::Restorable = true;
  // Two gains give a count of 2. Preparation rolls back and sets the count to 0, and the restore
  // brings back 2 with a single BEGIN.
  t->GainTransaction();
  t->GainTransaction();
  t->PrepareFailOver();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->TrStartCount(), 0);
  t->RestoreAfterFailOver();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->TrStartCount(), 2);
  // TearDown does not reset this switch, so it is cleared here. The checks above are EXPECTs,
  // which let the test run on to this line after a failure.
  test::TFakeTransaction::Restorable = false;
  EXPECT_EQ(Log(), (std::vector<std::string>{"CONNECT", "BEGIN", "ROLLBACK", "BEGIN", "ROLLBACK",
                                             "BEGIN"}));
}

// ---------------------------------------------------------------------------
// Streaming

// The password encoding as another implementation computes it.
std::string PythonEncoded(const std::string& text) {
  const std::string command =
      "python3 -c \"import sys; print(''.join('%02X' % (~b & 0xFF) for b in "
      "sys.argv[1].encode('utf-16-le')))\" '" +
      text + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "(python3 failed)";
  char buffer[512] = {};
  std::string output;
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  // Python's print ends the output with a newline that is not part of the encoding.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(VexStreamingTest, AConnectionWithPasswordKeyAndTransactionReadsBack) {
  // Reading the stream creates the components from the class names in it, so both classes must be
  // registered before ReadComponent.
  RegisterClass(TVexConnection::StaticClass());
  RegisterClass(TVexTransaction::StaticClass());
  TComponent module(nullptr);
  module.SetName("DB");
  // The module is passed as the owner, so the unique_ptr gives up the component.
  auto* c1 = Construct<TVexConnection>(&module).release();
  c1->SetName("C1");
  c1->SetLoginPrompt(false);
  c1->SetProviderName(FakeProviderName);
  c1->SetDatabase("main.db");
  c1->SetPassword("pässword");
  c1->SpecificOptions().Add("EncryptionKey=s3cret");
  c1->SpecificOptions().Add("Direct=True");
  auto* t1 = Construct<TVexTransaction>(&module).release();
  t1->SetName("T1");
  // No other call here links the two, yet the stream must later show T1 with C1 as its
  // DefaultConnection as well.
  c1->SetDefaultTransaction(t1);
  c1->Connect();

  TStringStream stream;
  WriteComponent(stream, &module);
  const std::string text = stream.DataString();
  const std::string password = PythonEncoded("pässword");
  const std::string key = PythonEncoded("s3cret");
  // Eight characters at four hex digits each make 32. A failed Python run gives a different length
  // and stops the test here.
  ASSERT_EQ(password.size(), 32u);
  EXPECT_NE(text.find("EncryptedPassword = '" + password + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("'FakeSQL.EncryptedKey=" + key + "'"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the key is written encoded";
  EXPECT_NE(text.find("DefaultTransaction = T1"), std::string::npos) << text;
  EXPECT_NE(text.find("DefaultConnection = C1"), std::string::npos) << text;
  // The provider comes before the lines checked against it.
  EXPECT_LT(text.find("ProviderName"), text.find("SpecificOptions.Strings")) << text;

  TComponent copy(nullptr);
  // Writing left the position at the end, so the stream is rewound before reading.
  stream.SetPosition(0);
  ReadComponent(stream, copy);
  auto* c2 = dynamic_cast<TVexConnection*>(copy.FindComponent("C1"));
  auto* t2 = dynamic_cast<TVexTransaction*>(copy.FindComponent("T1"));
  ASSERT_NE(c2, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(c2->Password(), "pässword");
  EXPECT_EQ(c2->Database(), "main.db");
  // The options were added without a prefix and come back with the provider's name in front, and
  // the key is decoded again.
  EXPECT_EQ(c2->SpecificOptions().Text(),
            "FakeSQL.EncryptionKey=s3cret\r\nFakeSQL.Direct=True\r\n");
  EXPECT_EQ(c2->DefaultTransaction(), t2);
  EXPECT_EQ(t2->DefaultConnection(), c2);
  EXPECT_TRUE(c2->Connected()) << "a streamed connected connection connects in Loaded\n" << text;
  // Shows that the decoded key also reached the provider's connection, not just the option list.
  EXPECT_EQ(PropToString(FakeOf(*c2).ProviderProps[test::prFakeEncryptionKey]), "s3cret");

  // A bad encoding is an error of the stream.
  EXPECT_EQ(ErrorText([] { TCustomDAConnection::DecodePassword("ABC"); }),
            "encoded password: length 3 is not a multiple of 4");
  UnRegisterClass(TVexConnection::StaticClass());
  UnRegisterClass(TVexTransaction::StaticClass());
}

}  // namespace
}  // namespace vex
