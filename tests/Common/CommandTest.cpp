// The provider command: parameter scanning, statement classes, batch
// execution with savepoints, numbered properties. Scanned statements are
// prepared by SQLite as the oracle of their validity and marker count; the
// batch tests read what reached the fake server's SQLite database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "CRAccess.h"
#include "FakeProvider.h"

using namespace vex;
using namespace vex::test;

namespace {

// Number of parameters SQLite finds in the statement, or -1 when it refuses
// it. Tables t(a, b, x) and t2(id) exist.
int SQLiteParameterCount(const std::string& sql) {
  // The database is opened in memory for each call, so one statement's outcome can't depend on an
  // earlier one.
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // Preparing resolves table and column names, so without these tables a well-formed statement
  // would be refused just like a malformed one.
  sqlite3_exec(db, "CREATE TABLE t(a, b, x); CREATE TABLE t2(id)", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // Minus one can't equal a real marker count, so a refused statement fails the comparison in the
  // caller instead of passing as one without parameters.
  int count = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
    count = sqlite3_bind_parameter_count(stmt);
  // The statement goes before its connection, because sqlite3_close refuses to close while a
  // prepared statement is left. After a failed prepare the pointer is null, which sqlite3_finalize
  // accepts.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

// One row of the scan table. Params and Starts run in parallel: entry i of each describes the i-th
// named marker, and a name used twice is listed twice. Question marks already in the input appear
// in neither.
struct TScanCase {
  const char* Name;
  const char* Sql;
  const char* Expected;
  std::vector<std::string> Params;
  std::vector<int> Starts;  // 1-based positions of the markers
  bool SQLiteValid;         // the result is SQL SQLite prepares
};

// Both switches are static members of the fake rules, so a value set by one test would be seen by
// commands in later tests.
class TCommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TFakeSQLInfo::ReturningDetected = false;
    TFakeSQLInfo::CursorKeyword = 0;
  }
  // Clearing again afterwards matters for tests outside this fixture, which also build
  // TFakeCommand objects but reset nothing themselves.
  void TearDown() override {
    TFakeSQLInfo::ReturningDetected = false;
    TFakeSQLInfo::CursorKeyword = 0;
  }
};

using ParamScanTest = TCommandFixture;

TEST_F(ParamScanTest, MarkersBecomeQuestionMarksWithPositions) {
  // Starts count bytes in the rewritten text, not in the input. In the first case "SELECT * FROM t
  // WHERE a = " is 26 bytes, so the first marker is at 27; ":a" shrinks to "?", which puts the
  // second at 37, although ":b" began at 38 in the input. In the multibyte case each é takes two
  // bytes, so the marker is at 16 and not at 14.
  const TScanCase cases[] = {
      {"two markers",
       "SELECT * FROM t WHERE a = :a AND b = :b",
       "SELECT * FROM t WHERE a = ? AND b = ?",
       {"a", "b"},
       {27, 37},
       true},
      {"marker in a string",
       "SELECT ':a' FROM t WHERE x = :a",
       "SELECT ':a' FROM t WHERE x = ?",
       {"a"},
       {30},
       true},
      {"marker in a block comment",
       "SELECT a /* :b */ FROM t WHERE x = :c",
       "SELECT a /* :b */ FROM t WHERE x = ?",
       {"c"},
       {36},
       true},
      {"marker in a line comment",
       "SELECT a -- :b\nFROM t WHERE x = :c",
       "SELECT a -- :b\nFROM t WHERE x = ?",
       {"c"},
       {33},
       true},
      {"double colon", "SELECT a::int FROM t", "SELECT a::int FROM t", {}, {}, false},
      {"assignment", "BEGIN x := 1; END", "BEGIN x := 1; END", {}, {}, false},
      {"colon and blank", "SELECT a : b FROM t", "SELECT a : b FROM t", {}, {}, false},
      {"question mark kept", "SELECT ?, :a FROM t", "SELECT ?, ? FROM t", {"a"}, {11}, true},
      {"same name twice",
       "SELECT * FROM t WHERE a = :a OR b = :a",
       "SELECT * FROM t WHERE a = ? OR b = ?",
       {"a", "a"},
       {27, 36},
       true},
      {"number then letters",
       "SELECT * FROM t WHERE a = :1st",
       "SELECT * FROM t WHERE a = ?",
       {"1st"},
       {27},
       true},
      {"number alone",
       "SELECT * FROM t WHERE a = :1 AND b = 2",
       "SELECT * FROM t WHERE a = ? AND b = 2",
       {"1"},
       {27},
       true},
      {"quoted name",
       "SELECT * FROM t WHERE a = :\"my name\"",
       "SELECT * FROM t WHERE a = ?",
       {"my name"},
       {27},
       true},
      {"at sign",
       "SELECT * FROM t WHERE a = :@x",
       "SELECT * FROM t WHERE a = ?",
       {"@x"},
       {27},
       true},
      {"keyword as name keeps its case",
       "SELECT * FROM t LIMIT :limit OFFSET :Offset",
       "SELECT * FROM t LIMIT ? OFFSET ?",
       {"limit", "Offset"},
       {23, 32},
       true},
      {"marker at the very end",
       "DELETE FROM t WHERE a=:a",
       "DELETE FROM t WHERE a=?",
       {"a"},
       {23},
       true},
      {"multibyte text counts bytes",
       "SELECT 'éé', :p FROM t",
       "SELECT 'éé', ? FROM t",
       {"p"},
       {16},
       true},
      {"no colon at all", "SELECT a FROM t", "SELECT a FROM t", {}, {}, true},
  };
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeCommand command;
    command.SetSQL(c.Sql);
    EXPECT_EQ(command.SQL(), c.Expected);
    // The text as the caller gave it is kept beside the rewritten one; turning scanning back on
    // later depends on it.
    EXPECT_EQ(command.UserSQL(), c.Sql);
    // These counts are asserted, not just expected, because the loops below index both lists by
    // the expected sizes.
    ASSERT_EQ(command.Params().Count(), static_cast<int>(c.Params.size()));
    ASSERT_EQ(command.ParamsInfo().Count(), static_cast<int>(c.Starts.size()));
    for (size_t i = 0; i < c.Params.size(); ++i) {
      EXPECT_EQ(command.Params()[static_cast<int>(i)]->GetName(), c.Params[i]);
      EXPECT_EQ(command.Params()[static_cast<int>(i)]->GetCommand(), &command);
    }
    for (size_t i = 0; i < c.Starts.size(); ++i) {
      TDAParamInfo* info = command.ParamsInfo()[static_cast<int>(i)];
      EXPECT_EQ(info->StartPosition, c.Starts[i]);
      // EndPosition is exclusive: a marker is one byte long after rewriting, so one starting at 27
      // ends at 28.
      EXPECT_EQ(info->EndPosition, c.Starts[i] + 1);
      // Positions are 1-based and the string is 0-based, hence the minus one. A position outside
      // the text makes at() throw instead of reading past the end.
      EXPECT_EQ(command.SQL().at(static_cast<size_t>(info->StartPosition - 1)), '?');
      // With scanning on, marker i belongs to descriptor i even when names repeat: ":a" used twice
      // yields two descriptors, both named "a".
      EXPECT_EQ(info->ParamRef, command.Params()[static_cast<int>(i)]);
      EXPECT_EQ(info->SB, nullptr);
    }
    // Counting question marks in the whole text works because no valid case has one inside a
    // string or comment. The count includes marks that were in the input: "SELECT ?, ? FROM t"
    // gives 2 here, while ParamsInfo holds one entry.
    if (c.SQLiteValid) {
      EXPECT_EQ(SQLiteParameterCount(command.SQL()),
                std::count(command.SQL().begin(), command.SQL().end(), '?'));
    }
  }
}

TEST_F(ParamScanTest, WithoutAListNamesGetThePrefix) {
  TFakeCommand command;
  // With a null list the markers are replaced by prefix plus name instead of "?". The quotes
  // around a name are dropped, so :"b c" comes out as p_b c, and the command's own lists stay
  // untouched.
  EXPECT_EQ(command.ParseSQL("SELECT * FROM t WHERE a = :a AND b = :\"b c\"", nullptr, "p_"),
            "SELECT * FROM t WHERE a = p_a AND b = p_b c");
  EXPECT_EQ(command.ParamsInfo().Count(), 0);
  EXPECT_EQ(command.Params().Count(), 0);
}

TEST_F(ParamScanTest, WithScanningOffTheGivenDescriptorsAreUsedInOrder) {
  TFakeCommand command;
  // Scanning is still on here, so this creates the descriptor "a" that the later text will reuse.
  command.SetSQL("SELECT * FROM t WHERE a = :a");
  command.SetProp(prScanParams, false);
  // Added by hand as the second descriptor; its name matches no marker in the next statement,
  // which shows that pairing goes by position.
  command.AddParam()->SetName("second");
  ASSERT_EQ(command.Params().Count(), 2);
  // Markers are still rewritten with scanning off, but descriptors are neither created nor
  // renamed: :x takes "a", :y takes "second", and :z finds the list used up.
  command.SetSQL("SELECT * FROM t WHERE a = :x AND b = :y AND x = :z");
  EXPECT_EQ(command.SQL(), "SELECT * FROM t WHERE a = ? AND b = ? AND x = ?");
  ASSERT_EQ(command.Params().Count(), 2);  // kept, not rebuilt
  ASSERT_EQ(command.ParamsInfo().Count(), 3);
  EXPECT_EQ(command.ParamsInfo()[0]->ParamRef, command.Params()[0]);
  EXPECT_EQ(command.ParamsInfo()[1]->ParamRef, command.Params()[1]);
  // A marker beyond the last descriptor is still recorded, with a null ParamRef, so code walking
  // ParamsInfo has to expect null.
  EXPECT_EQ(command.ParamsInfo()[2]->ParamRef, nullptr);
  EXPECT_EQ(command.Params()[0]->GetName(), "a");
}

TEST_F(ParamScanTest, TurningScanningBackOnRescansTheUserSQL) {
  TFakeCommand command;
  // Switched off before any text is set, so the two markers are found without descriptors to
  // attach to.
  command.SetProp(prScanParams, false);
  command.SetSQL("SELECT * FROM t WHERE a = :a AND b = :b");
  EXPECT_EQ(command.Params().Count(), 0);
  // Setting the property is enough to build the descriptors; SetSQL isn't called again.
  command.SetProp(prScanParams, true);
  ASSERT_EQ(command.Params().Count(), 2);
  EXPECT_EQ(command.Params()[1]->GetName(), "b");
  Variant value;
  command.GetProp(prScanParams, value);
  EXPECT_TRUE(value.ToBoolean());
}

TEST_F(ParamScanTest, DisabledScanKeepsTheTextAsGiven) {
  TFakeCommand command;
  // This goes further than clearing prScanParams: there the markers still become question marks,
  // here even the colon stays.
  command.SetProp(prDisableParamScan, true);
  command.SetSQL("SELECT * FROM t WHERE a = :a");
  EXPECT_EQ(command.SQL(), "SELECT * FROM t WHERE a = :a");
  EXPECT_EQ(command.Params().Count(), 0);
}

TEST_F(ParamScanTest, HookSeesEachMarker) {
  class THookCommand : public TFakeCommand {
   public:
    // Recording the builder's size shows when the hook runs. "UPDATE t SET a = " is 17 bytes and
    // the size seen is 18, so the question mark has already been appended by then.
    void AfterParamParsed(std::string& builder, TParser& parser, TParamDesc* param) override {
      (void)parser;
      Seen.push_back(param->GetName() + "@" + std::to_string(builder.size()));
    }
    // Returning true makes the scanner leave colon and word as plain text, so :set gets no
    // descriptor and AfterParamParsed isn't called for it.
    bool IsNotParamName(int code, int prevCode) override {
      (void)prevCode;
      return code == 142;  // SET keeps its colon
    }
    std::vector<std::string> Seen;
  } command;
  command.SetSQL("UPDATE t SET a = :a, b = :set");
  EXPECT_EQ(command.SQL(), "UPDATE t SET a = ?, b = :set");
  EXPECT_EQ(command.Seen, (std::vector<std::string>{"a@18"}));
}

// ---------------------------------------------------------------------------

using StatementClassTest = TCommandFixture;

TEST_F(StatementClassTest, FirstKeywordDecides) {
  // The INSERT with RETURNING is listed twice with the same text, so the flag alone accounts for
  // the different class. A leading WITH counts as a select, and a leading comment is skipped
  // before the first keyword is taken.
  struct TCase {
    const char* Sql;
    bool DetectReturning;
    TParsedSQLType Expected;
    bool ValidBatch;
  } cases[] = {
      {"SELECT * FROM t", false, qtSelect, false},
      {"with x as (select 1) select * from x", false, qtSelect, false},
      {"  /* lead */ DELETE FROM t", false, qtDelete, true},
      {"UPDATE t SET a = 1", false, qtUpdate, true},
      {"INSERT INTO t VALUES (1)", false, qtInsert, true},
      {"INSERT INTO t VALUES (1) RETURNING a", false, qtInsert, true},
      {"INSERT INTO t VALUES (1) RETURNING a", true, qtInsertReturning, true},
      {"UPDATE t SET a = (SELECT 1 RETURNING) ", true, qtUpdateReturning, true},
      {"CREATE TABLE x (a int)", false, qtUnknown, false},
      {"", false, qtUnknown, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TFakeSQLInfo::ReturningDetected = c.DetectReturning;
    TFakeCommand command;
    command.SetSQL(c.Sql);
    // The order of these three checks matters: text without a colon stays unparsed until
    // IsValidBatchSQL needs the class, and it is that call which fills in what the last check
    // reads.
    EXPECT_EQ(command.ParsedSQLType(), qtUnparsed);  // no colon: left for later
    EXPECT_EQ(command.IsValidBatchSQL(), c.ValidBatch);
    EXPECT_EQ(command.ParsedSQLType(), c.Expected);
  }
}

TEST_F(StatementClassTest, ScanningClassifiesTextWithMarkers) {
  struct TCase {
    const char* Sql;
    bool DetectReturning;
    TParsedSQLType Expected;
  } cases[] = {
      {"UPDATE t SET a = :a", false, qtUpdate},
      {"INSERT INTO t VALUES (:a) RETURNING id", true, qtInsertReturning},
      {"INSERT INTO t VALUES (:a) RETURNING id", false, qtInsert},
      {"UPDATE t SET a = :a RETURNING a", true, qtUpdateReturning},
      {" select :a", false, qtSelect},
      {"CALL p(:a)", false, qtUnknown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Set before SetSQL, because text with a marker is classified during that call; a later change
    // would come too late for this command.
    TFakeSQLInfo::ReturningDetected = c.DetectReturning;
    TFakeCommand command;
    command.SetSQL(c.Sql);
    EXPECT_EQ(command.ParsedSQLType(), c.Expected);
  }
}

TEST_F(StatementClassTest, CursorStatementsAreAskedOfTheRules) {
  TFakeSQLInfo::CursorKeyword = 113;  // FETCH
  TFakeCommand command;
  command.SetSQL("FETCH NEXT FROM c");
  // There is no colon in the text, so it is this call that classifies it. The second statement has
  // a marker and is classified inside SetSQL, which covers both routes to qtCursor.
  EXPECT_FALSE(command.IsValidBatchSQL());
  EXPECT_EQ(command.ParsedSQLType(), qtCursor);
  command.SetSQL("FETCH NEXT FROM c INTO :v");
  EXPECT_EQ(command.ParsedSQLType(), qtCursor);
}

TEST_F(StatementClassTest, SetSQLResetsClassAndBatchWindow) {
  TFakeCommand command;
  // The marker matters: it gets the statement classified at once, so the return to qtUnparsed
  // further down is a real change.
  command.SetSQL("SELECT :a");
  command.SetProp(prBatchIters, 7);
  command.SetProp(prBatchOffset, 3);
  EXPECT_EQ(command.BatchIters(), 7);
  EXPECT_EQ(command.BatchOffset(), 3);
  // New text also drops the batch window, back to one iteration from offset 0, so a window of 7
  // rows from 3 can't carry over to another statement.
  command.SetSQL("SELECT 1");
  EXPECT_EQ(command.ParsedSQLType(), qtUnparsed);
  EXPECT_EQ(command.BatchIters(), 1);
  EXPECT_EQ(command.BatchOffset(), 0);
}

// ---------------------------------------------------------------------------

class CommandBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection.Connect("");
    Server().Exec("CREATE TABLE t(a INTEGER, b TEXT)");
    Command.SetConnection(&Connection);
    // The text has to be set before Params() is indexed below, since scanning it creates the two
    // descriptors.
    Command.SetSQL("INSERT INTO t VALUES (:a, :b)");
    // The bounds are inclusive, so 0 to 4 gives five elements. Row i holds i + 1 and the i-th
    // letter from "a": row 0 is 1|a and row 4 is 5|e.
    A = VarArrayCreate({0, 4}, varVariant);
    B = VarArrayCreate({0, 4}, varVariant);
    for (int i = 0; i < 5; ++i) {
      A.Item(i) = Variant(i + 1);
      B.Item(i) = Variant(std::u16string(1, static_cast<char16_t>(u'a' + i)));
    }
    Command.Params()[0]->SetValue(A);
    Command.Params()[1]->SetValue(B);
    // Collects the outcome of each run, so tests can check both how often the callback came and
    // what it reported.
    Command.SetAfterExecute([this](bool ok) { AfterExecuteCalls.push_back(ok); });
  }

  TFakeServer& Server() { return Connection.Server(); }
  // Sorted by the first column, so the expected lists don't depend on the order in which SQLite
  // returns rows.
  std::vector<std::string> Rows() { return Server().Query("SELECT a, b FROM t ORDER BY a"); }
  // Compares whole lines. A search for "ROLLBACK" therefore doesn't match "ROLLBACK TO SAVEPOINT
  // ...", and the savepoint test relies on that difference.
  bool Logged(const std::string& line) {
    return std::find(Server().Log.begin(), Server().Log.end(), line) != Server().Log.end();
  }

  // Declared before Command, which is given its address, so it is destroyed after it.
  TFakeConnection Connection;
  TFakeCommand Command;
  Variant A, B;
  std::vector<bool> AfterExecuteCalls;
};

TEST_F(CommandBatchTest, RunsInATransactionOfItsOwn) {
  Command.ExecuteBatch(5, 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|a", "2|b", "3|c", "4|d", "5|e"}));
  EXPECT_TRUE(Logged("BEGIN"));
  EXPECT_TRUE(Logged("COMMIT"));
  // The batch started this transaction itself and so must also end it; one left open would change
  // how the next batch behaves.
  EXPECT_FALSE(Connection.GetInternalTransaction()->GetInTransaction());
  ASSERT_NE(Command.BatchCommand(), nullptr);
  EXPECT_EQ(Command.BatchCommand()->BatchOwner(), &Command);
  // Rows are counted on the inner batch command that ran them.
  EXPECT_EQ(Command.BatchCommand()->ParamsProcessed(), 5);
  EXPECT_EQ(AfterExecuteCalls, (std::vector<bool>{true}));
}

TEST_F(CommandBatchTest, WindowTakesTheRowsFromTheOffset) {
  // Two rows from offset 3 means array elements 3 and 4, which hold 4|d and 5|e.
  Command.ExecuteBatch(2, 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"4|d", "5|e"}));
  TCRCommand* batch = Command.BatchCommand();
  EXPECT_EQ(batch->BatchIters(), 2);
  EXPECT_EQ(batch->BatchOffset(), 3);
  Variant value;
  // The inner command doesn't scan for parameters, so the text handed to it is taken as it stands.
  batch->GetProp(prDisableParamScan, value);
  EXPECT_TRUE(value.ToBoolean());
  Command.ExecuteBatch(1, 0);
  EXPECT_EQ(Command.BatchCommand(), batch);  // made once
}

TEST_F(CommandBatchTest, FailureInsideATransactionRollsBackToTheSavepoint) {
  TCRTransaction* transaction = Connection.GetInternalTransaction();
  // The caller owns this transaction, so a failing batch may undo its own rows but not the row
  // inserted before it.
  transaction->StartTransaction();
  Server().Exec("INSERT INTO t VALUES (100, 'kept')");
  // FailRow counts from 0: rows 0 and 1 are already inserted when row 2 is rejected, so there is
  // something for the savepoint to undo.
  Server().FailRow = 2;
  EXPECT_THROW(Command.ExecuteBatch(5, 0), EFakeServerError);
  EXPECT_TRUE(transaction->GetInTransaction());
  const std::string savepoint = Command.BatchSavepointName();
  EXPECT_TRUE(std::regex_match(savepoint, std::regex("SAVEPOINT_BU_[0-9A-F]{8}")));
  EXPECT_TRUE(Logged("SAVEPOINT " + savepoint));
  EXPECT_TRUE(Logged("ROLLBACK TO SAVEPOINT " + savepoint));
  EXPECT_FALSE(Logged("ROLLBACK"));
  // Committing after the failure shows that the transaction is still usable and that 100|kept is
  // all it contains.
  transaction->Commit();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"100|kept"}));
  EXPECT_EQ(AfterExecuteCalls, (std::vector<bool>{false}));
}

TEST_F(CommandBatchTest, SuccessInsideATransactionLeavesItOpen) {
  TCRTransaction* transaction = Connection.GetInternalTransaction();
  transaction->StartTransaction();
  Command.ExecuteBatch(3, 0);
  EXPECT_TRUE(transaction->GetInTransaction());
  // If the batch had committed, its three rows would survive this rollback.
  transaction->Rollback();
  EXPECT_TRUE(Rows().empty());
}

TEST_F(CommandBatchTest, FailureOfItsOwnTransactionRollsItBack) {
  // Three rows go in before row 3 fails; with no outer transaction, the whole of the batch's own
  // one is undone.
  Server().FailRow = 3;
  EXPECT_THROW(Command.ExecuteBatch(5, 0), EFakeServerError);
  EXPECT_TRUE(Logged("ROLLBACK"));
  EXPECT_FALSE(Connection.GetInternalTransaction()->GetInTransaction());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(CommandBatchTest, FailureWithoutTransactionKeepsItsError) {
  // A provider that wants no batch transaction but rollback on failure: with
  // no transaction running nothing is rolled back, and the batch's own error
  // is what the caller sees.
  class TRollbackOnlyCommand : public TFakeCommand {
   public:
    bool NeedBatchTransaction() override { return false; }
    // Asking for rollback without a batch transaction is the combination under test: an attempt to
    // roll back with nothing running could raise a second error and hide the first.
    bool NeedBatchRollback() override { return true; }
  } command;
  command.SetConnection(&Connection);
  command.SetSQL("INSERT INTO t VALUES (:a, :b)");
  command.Params()[0]->SetValue(A);
  command.Params()[1]->SetValue(B);
  // The second row, so that one row is already stored when the error comes.
  Server().FailRow = 1;
  try {
    command.ExecuteBatch(3, 0);
    FAIL() << "no error";
  } catch (const EFakeServerError& e) {
    EXPECT_EQ(e.Message(), "fake server: row 1 rejected");
  }
  EXPECT_FALSE(Logged("BEGIN"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|a"}));  // autocommitted by the server
}

TEST_F(CommandBatchTest, RefusesBadRequests) {
  try {
    // The arrays have five elements, so ten iterations would run past their end.
    Command.ExecuteBatch(10, 0);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid batch parameters count");
  }
  // The offset counts towards the limit: four rows would fit by themselves, but from offset 2 they
  // would need elements 2 to 5, and the last is 4.
  EXPECT_THROW(Command.ExecuteBatch(4, 2), Exception);

  TFakeCommand select;
  select.SetConnection(&Connection);
  select.SetSQL("SELECT * FROM t WHERE a = :a");
  try {
    select.ExecuteBatch(1, 0);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The SQL statement is not allowable for a bulk operation");
  }
  // Both bad windows are refused before the inner command is created and before the after-execute
  // callback could run.
  EXPECT_TRUE(AfterExecuteCalls.empty());
  EXPECT_EQ(Command.BatchCommand(), nullptr);
}

TEST_F(CommandBatchTest, SavepointNamesDifferBetweenCommands) {
  TFakeCommand other;
  // Names must differ between commands so that savepoints in one transaction don't collide, and
  // stay the same within a command so that the rollback finds the savepoint it set.
  EXPECT_NE(other.BatchSavepointName(), Command.BatchSavepointName());
  EXPECT_EQ(other.BatchSavepointName(), other.BatchSavepointName());
}

TEST_F(CommandBatchTest, UnprepareReachesThePreparedBatchCommand) {
  Command.ExecuteBatch(1, 0);
  Command.Prepare();
  // The inner command has a prepared state of its own, so both are prepared here to show that
  // unpreparing the owner clears both.
  Command.BatchCommand()->Prepare();
  Command.Unprepare();
  EXPECT_FALSE(Command.GetPrepared());
  EXPECT_FALSE(Command.BatchCommand()->GetPrepared());
}

// ---------------------------------------------------------------------------

TEST(CommandPropTest, TableOfCodes) {
  TFakeCommand command;
  // Some codes accept a value without giving it back: prParamsProcessed takes 9 and still reads 0,
  // prCommandTimeout takes 30 and reads 0, and prOutParamsReady takes false and reads true.
  struct TCase {
    int Prop;
    Variant Set;       // Empty: not settable
    Variant Expected;  // Empty: not readable
  } cases[] = {
      {prAutoCommit, true, Variant()},
      {prScanParams, false, false},
      {prCompressBlobMode, Variant(2), Variant()},
      {prDisableParamScan, true, true},
      {prQuoteNames, true, true},
      {prEnableBCD, true, Variant()},
      {prEnableFMTBCD, true, Variant()},
      {prOutParamsReady, false, true},
      {prIsStoredProc, true, Variant()},
      {prRowsAffectedOnOpen, Variant(), false},
      {prUseDescribeParams, Variant(), false},
      {prParamsProcessed, Variant(9), Variant(0)},
      {prCommandTimeout, Variant(30), Variant(0)},
      {prNonBlocking, true, false},
      {prBatchIters, Variant(4), Variant()},
      {prBatchOffset, Variant(2), Variant()},
  };
  // One command serves all rows, so the values set along the way are still there for the accessor
  // checks after the loop.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Prop);
    if (!c.Set.IsEmpty())
      EXPECT_TRUE(command.SetProp(c.Prop, c.Set));
    else
      EXPECT_THROW(command.SetProp(c.Prop, Variant(1)), EAssertionFailed);
    Variant value;
    if (!c.Expected.IsEmpty()) {
      EXPECT_TRUE(command.GetProp(c.Prop, value));
      EXPECT_TRUE(VarSameValue(value, c.Expected));
    } else {
      EXPECT_THROW(command.GetProp(c.Prop, value), EAssertionFailed);
    }
  }
  // Several codes can be set but not read through GetProp, so their effect is checked through the
  // accessors instead.
  EXPECT_TRUE(command.AutoCommit());
  EXPECT_EQ(command.CompressBlob(), cbServer);
  EXPECT_TRUE(command.EnableBCD());
  EXPECT_TRUE(command.EnableFMTBCD());
  EXPECT_EQ(command.BatchIters(), 4);
  EXPECT_EQ(command.BatchOffset(), 2);
}

TEST(CommandPropTest, UnknownCodeNamesItself) {
  TFakeCommand command;
  try {
    command.SetProp(1234, Variant(1));
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // Finding the text at position 0 is a starts-with test; the rest of the message is left open.
    EXPECT_EQ(e.Message().rfind("1234 (CRAccess", 0), 0u) << e.Message();
  }
}

TEST(CommandTest, BaseAnswers) {
  TFakeCommand command;
  // The qualified name calls the base version directly, whatever the fake overrides.
  EXPECT_THROW(command.TCRCommand::SetCursor(nullptr), Exception);
  EXPECT_EQ(command.TCRCommand::GetCursor(), nullptr);
  EXPECT_EQ(command.GetTransaction(), nullptr);
  EXPECT_FALSE(command.ForceCreateSPParams());
  EXPECT_TRUE(command.IsAllowedArrayType(dtWideMemo));
  EXPECT_FALSE(command.IsAllowedArrayType(dtVariant));
  // The base command returns its text unchanged, whatever batch size is asked for.
  EXPECT_EQ(command.GetBatchSQL(3, 1), command.SQL());
  // The base command class has no lexer of its own.
  try {
    TCRCommand::StaticClass().GetParserClass();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("Must be overrided", 0), 0u) << e.Message();
  }
  // Class objects are compared by address, so these checks demand exactly that class, while the
  // map rules check below also accepts a descendant.
  EXPECT_EQ(TCRCommand::StaticClass().GetParamDescClass(), &TParamDesc::StaticClass());
  EXPECT_EQ(TCRCommand::StaticClass().GetSQLInfoClass(), &TSQLInfo::StaticClass());
  EXPECT_EQ(TCRCommand::StaticClass().GetTableInfoClass(), &TCRTableInfo::StaticClass());
  EXPECT_TRUE(
      TCRCommand::StaticClass().GetMapRulesClass()->InheritsFrom(&TCRMapRules::StaticClass()));
}

TEST(CommandTest, RulesComeFromTheConnectionWhenThereIsOne) {
  TFakeConnection connection;
  TFakeCommand command;
  // Without a connection the command makes its own rules object and returns the same one on the
  // next call.
  TSQLInfo* own = command.SQLInfo();
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->InheritsFrom(&TFakeSQLInfo::StaticClass()));
  EXPECT_EQ(command.SQLInfo(), own);
  command.SetConnection(&connection);
  EXPECT_EQ(command.SQLInfo(), connection.SQLInfo());
  // The old pointer is compared but not followed, so this holds whether or not the command still
  // keeps that object.
  EXPECT_NE(command.SQLInfo(), own);
}

TEST(CommandTest, ExecuteBindsTheScalarValues) {
  TFakeConnection connection;
  connection.Connect("");
  connection.Server().Exec("CREATE TABLE t(a, b)");
  TFakeCommand command;
  command.SetConnection(&connection);
  command.SetSQL("INSERT INTO t VALUES (:a, :b)");
  command.Params()[0]->SetValue(Variant(42));
  command.Params()[1]->SetValue(Variant::Null());
  command.Execute();
  // The fake server writes a database null as NULL, which keeps it apart from an empty text value.
  EXPECT_EQ(connection.Server().Query("SELECT a, b FROM t"), (std::vector<std::string>{"42|NULL"}));
}

}  // namespace
