/*
 * Runs SQL statements against vector sources registered as virtual tables and checks both the rows
 * that come back and the changes the sources record. A test registers its sources, connects, and
 * executes statements; running a statement creates registered tables that the engine does not have
 * yet. Some tests step below that level and call the planning method or the engine's C interface
 * directly. Others use the engine as the reference, by running the same condition on a native
 * table or on a subquery that keeps the condition away from the source. Query returns one string
 * per row, with the values joined by a bar and NULL written out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "CodePages.h"
#include "DynLibs.h"
#include "TempDir.h"
#include "VirtualDataTypeMap.h"
#include "VirtualTestSupport.h"

namespace vex::test {
namespace {

using Rows = std::vector<std::string>;

// The tests share the Connection of the base fixture. Some replace it or set properties on it, and
// this has to happen before sources are registered and before Connect.
class CRVirtualQueryTest : public VirtualFixture {
 public:
  // t(ID key, N integer, NAME wide text) with rows (i, 10 * i, "n<i>").
  TVectorVirtualData* People(int count, const std::string& name = "t") {
    // The returned pointer is borrowed: the virtual table owns the source. It must not be deleted,
    // nor used once the table has been dropped or the connection is gone.
    TVectorVirtualData* t =
        Register(name, {{"ID", dtInt32, 0, 0, true, true}, {"N", dtInt32}, {"NAME", dtWStr, 20}});
    // Counting from 1 makes ID equal to the bookmark, and so to the rowid, of these initial rows.
    // Several tests rely on this when they mix ID and rowid.
    for (int i = 1; i <= count; ++i)
      t->AddRow({Variant(i), Variant(10 * i), Variant(Utf8ToUtf16("n" + std::to_string(i)))});
    return t;
  }

  TSQLiteVirtualTable* Table(const std::string& name) {
    // The empty schema is the one used when a source is registered without a schema.
    return Connection->Tables()->Find("", name);
  }

  // The message of the failing statement (through the virtual command).
  std::string ExecError(const std::string& sql) {
    // The helper returns "(no error)" when the statement succeeds, so comparing with an expected
    // message also catches a statement that should have failed.
    return ErrorText([&] { Exec(sql); });
  }
  std::string QueryError(const std::string& sql) {
    return ErrorText([&] { Query(sql); });
  }
};

// The rowid is the source's bookmark, counted from 1. The null in row 2 must come back as NULL and
// not as empty text, and the Cyrillic name must survive the way from UTF-16 to the engine's UTF-8.
TEST_F(CRVirtualQueryTest, ScanReturnsEveryRowWithItsRowid) {
  TVectorVirtualData* t = Register("t", {{"ID", dtInt32, 0, 0, true, true}, {"NAME", dtWStr, 20}});
  t->AddRow({Variant(1), Variant(std::u16string(u"one"))});
  t->AddRow({Variant(2), Variant::Null()});
  t->AddRow({Variant(3), Variant(std::u16string(u"Мир"))});
  Connect();
  EXPECT_EQ(Query("select ID, NAME, rowid from t"), (Rows{"1|one|1", "2|NULL|2", "3|Мир|3"}));
}

// The object column has no engine form and reads as NULL although 7 is stored in it. The blob
// starts with a zero byte, so its length has to travel with it. A raw currency of 12500 reads as
// 1.25, and day 43832.5 reads as noon of 2020-01-02. The BCD value reaches the engine as text,
// unlike the float, which arrives as a real.
TEST_F(CRVirtualQueryTest, ColumnsOfEveryKindReachTheEngine) {
  TVectorVirtualData* t = Register("t", {{"I8", dtInt8},
                                         {"U8", dtUInt8},
                                         {"U16", dtUInt16},
                                         {"I64", dtInt64},
                                         {"F", dtFloat},
                                         {"C", dtCurrency},
                                         {"A", dtAStr, 10},
                                         {"W", dtWStr, 10},
                                         {"B", dtBool},
                                         {"D", dtDate},
                                         {"DT", dtDateTime},
                                         {"Y", dtBlob},
                                         {"M", dtMemo},
                                         {"BC", dtBCD, 10, 2},
                                         {"O", dtObject}});
  const char bytes[] = {0, 1, 2};
  t->AddRow({Variant(int8_t{-5}), Variant(uint8_t{200}), Variant(uint16_t{60000}),
             Variant(int64_t{1} << 40), Variant(2.5), Variant(Currency::FromRaw(12500)),
             Variant::FromAnsi(Utf8ToAnsi("ж")), Variant(std::u16string(u"é")), Variant(true),
             Variant::FromDateTime(43832.0), Variant::FromDateTime(43832.5),
             VarByteArrayOf(bytes, 3), Variant(AnsiString("memo")), Variant(1.25), Variant(7)});
  Connect();
  EXPECT_EQ(Query("select I8, U8, U16, I64, F, C, A, W, B, D, DT, Y, M, BC, O from t"),
            (Rows{"-5|200|60000|1099511627776|2.5|1.25|ж|é|1|2020-01-02|2020-01-02 12:00:00|"
                  "x'000102'|memo|1.25|NULL"}));
  EXPECT_EQ(Query("select typeof(I8), typeof(F), typeof(A), typeof(M), typeof(BC) from t"),
            (Rows{"integer|real|text|text|text"}));
}

// The engine connection is driven by one thread alone, so its handle goes
// without the engine's per-call mutex; a provider connection keeps it.
TEST_F(CRVirtualQueryTest, EngineHandleTakesNoMutexOfItsOwn) {
  People(1);
  Connect();
  EXPECT_NE(Connection->OpenFlags() & SQLITE_OPEN_NOMUTEX, 0);
  EXPECT_EQ(sqlite3_db_mutex(Connection->Handle()), nullptr);
  EXPECT_EQ(Query("select count(*) from t"), (Rows{"1"}));
  // The ordinary connection is opened for contrast: the missing mutex must be a property of the
  // virtual connection and not of how the engine library was built.
  TSQLiteConnection provider;
  provider.SetProp(prStaticLibrary, Variant(true));
  provider.SetProp(prDatabase, Variant(AnsiString(":memory:")));
  provider.Connect("");
  EXPECT_EQ(provider.OpenFlags() & SQLITE_OPEN_NOMUTEX, 0);
  EXPECT_NE(sqlite3_db_mutex(provider.Handle()), nullptr);
}

// A command answers for the connection it has now, whichever it had when it
// last answered: another engine connection, a provider connection (not an
// engine one), none.
TEST_F(CRVirtualQueryTest, CommandFollowsItsConnectionToTheEngine) {
  TCRVirtualConnection other;
  TSQLiteConnection provider;
  auto command = Command("select 1");
  const struct {
    const char* name;
    TCRConnection* connection;
    TCRVirtualConnection* expected;
  } steps[] = {{"its engine", Connection.get(), Connection.get()},
               {"another engine", &other, &other},
               {"a provider connection", &provider, nullptr},
               {"none", nullptr, nullptr},
               {"its engine again", Connection.get(), Connection.get()},
               {"the provider again", &provider, nullptr}};
  // Each state is asked twice, so a remembered answer is checked as well as a fresh one. Going
  // back to the first engine and to the provider shows that an answer remembered for an earlier
  // connection does not leak into a later one.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    command->SetConnection(step.connection);
    EXPECT_EQ(command->VirtualConnection(), step.expected);
    EXPECT_EQ(command->VirtualConnection(), step.expected) << "asked a second time";
  }
}

// The names are read back from the engine's own catalogue. The quotes around q are gone there,
// while order and a-b keep their spelling because they were bracketed in the declaration.
TEST_F(CRVirtualQueryTest, DeclaredTableUsesQuotedNames) {
  Register("t", {{"order", dtInt32}, {"a-b", dtAStr, 5}, {"\"q\"", dtFloat, 20}});
  Connect();
  EXPECT_EQ(Query("select name, type from pragma_table_info('t')"),
            (Rows{"order|INTEGER", "a-b|VARCHAR(5)", "q|FLOAT(20, 0)"}));
}

// A source without columns has no CREATE TABLE text of its own, so the table is declared with one
// substitute key column named _id.
TEST_F(CRVirtualQueryTest, ASourceWithoutFieldsGetsAnIdColumn) {
  Register("t", {});
  Connect();
  EXPECT_EQ(Query("select name, type, pk from pragma_table_info('t')"),
            (Rows{"_id|WVARCHAR(24)|1"}));
}

// A planning call of the table, built by hand: the constraints (column,
// operator, usable) and what the module answers.
struct PlanResult {
  // IdxNum is 0 when no constraint was taken. Otherwise it is the number of the plan, counted from
  // 1, which the engine hands back when it filters. An ArgvIndex of 0 marks a declined constraint,
  // and positive ones give the order of the filter arguments.
  double Cost;
  int IdxNum;
  std::vector<int> ArgvIndex;
  std::vector<int> Omit;
};

// The collations are the constraints' names, BINARY where not given (a
// planning call built by hand has none of the engine's own).
PlanResult Plan(TSQLiteVirtualTable& table,
                std::vector<std::tuple<int, unsigned char, bool>> constraints,
                std::vector<const char*> collations = {}) {
  std::vector<sqlite3_index_info::sqlite3_index_constraint> c(constraints.size());
  std::vector<sqlite3_index_info::sqlite3_index_constraint_usage> usage(constraints.size());
  for (size_t i = 0; i < constraints.size(); ++i) {
    c[i].iColumn = std::get<0>(constraints[i]);
    c[i].op = std::get<1>(constraints[i]);
    c[i].usable = std::get<2>(constraints[i]);
  }
  sqlite3_index_info info{};
  info.nConstraint = static_cast<int>(c.size());
  info.aConstraint = c.data();
  info.aConstraintUsage = usage.data();
  // An arbitrary cost that no plan would produce. If it is still there after the call, the module
  // took nothing and left the engine's estimate alone.
  info.estimatedCost = 123456;
  // Resizing fills just the missing entries. A null pointer given by a case stays null and stands
  // for a constraint whose collation is not named.
  collations.resize(constraints.size(), "BINARY");
  // The collation is supplied through a callback by constraint number, which lets a planning call
  // be built here without the engine's own state behind it.
  table.BestIndex(&info, [&](int i) { return collations[static_cast<size_t>(i)]; });
  PlanResult result{info.estimatedCost, info.idxNum, {}, {}};
  for (const auto& u : usage) {
    result.ArgvIndex.push_back(u.argvIndex);
    result.Omit.push_back(u.omit);
  }
  return result;
}

TEST_F(CRVirtualQueryTest, BestIndexTakesTheFiveComparisonsAndPricesThem) {
  People(3);
  Connect();
  // Planning looks at the fields of the source, for instance to price a key, so the table has to
  // be connected and described before it is called by hand.
  Query("select * from t");  // connects the table (describes the source)
  TSQLiteVirtualTable& table = *Table("t");
  constexpr unsigned char EQ = SQLITE_INDEX_CONSTRAINT_EQ, GT = SQLITE_INDEX_CONSTRAINT_GT,
                          LE = SQLITE_INDEX_CONSTRAINT_LE, LT = SQLITE_INDEX_CONSTRAINT_LT,
                          GE = SQLITE_INDEX_CONSTRAINT_GE, NE = SQLITE_INDEX_CONSTRAINT_NE,
                          IS = SQLITE_INDEX_CONSTRAINT_IS, ISNULL = SQLITE_INDEX_CONSTRAINT_ISNULL,
                          LIKE = SQLITE_INDEX_CONSTRAINT_LIKE,
                          LIMIT = SQLITE_INDEX_CONSTRAINT_LIMIT;
  // Without a local index the costs of the data source are multiplied by 100: 1 for a rowid, 5 for
  // a key and 10 for a plain column become 100, 500 and 1000. Two plain columns and the rowid make
  // 2100. Argument numbers are given without gaps, so a declined first constraint leaves the
  // second one with number 1.
  const struct {
    const char* Name;
    std::vector<std::tuple<int, unsigned char, bool>> Constraints;
    double Cost;
    std::vector<int> ArgvIndex;
    std::vector<const char*> Collations = {};
  } cases[] = {
      {"rowid equal", {{-1, EQ, true}}, 100, {1}},
      {"key", {{0, GT, true}}, 500, {1}},
      {"plain", {{1, LE, true}}, 1000, {1}},
      {"two plain and the rowid", {{1, LT, true}, {2, GE, true}, {-1, GE, true}}, 2100, {1, 2, 3}},
      {"newer operators declined",
       {{1, NE, true}, {2, LIKE, true}, {0, LIMIT, true}},
       123456,
       {0, 0, 0}},
      // "IS" and "IS NULL" are equalities where a NULL finds the NULLs.
      {"IS and IS NULL taken", {{1, IS, true}, {2, ISNULL, true}}, 2000, {1, 2}},
      {"unusable declined", {{0, EQ, false}, {1, EQ, true}}, 1000, {0, 1}},
      {"no constraint", {}, 123456, {}},
      // The engine's own collations are answered by the row check; one the
      // program registers, or none named, is left to the engine.
      {"engine collations taken",
       {{1, EQ, true}, {2, GT, true}, {1, LT, true}},
       3000,
       {1, 2, 3},
       {"NOCASE", "rtrim", "Binary"}},
      {"other collations declined",
       {{1, EQ, true}, {2, GT, true}, {1, LT, true}},
       1000,
       {0, 0, 1},
       {"VexNoCase", nullptr, "NOCASE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The number of plans is read before the call because the table already holds those of the
    // query above and of the earlier cases.
    int before = table.ConstraintCount();
    PlanResult r = Plan(table, c.Constraints, c.Collations);
    EXPECT_EQ(table.ConstraintCount(), before + 1);  // every call makes a plan
    EXPECT_DOUBLE_EQ(r.Cost, c.Cost);
    EXPECT_EQ(r.ArgvIndex, c.ArgvIndex);
    bool taken = std::any_of(c.ArgvIndex.begin(), c.ArgvIndex.end(), [](int a) { return a > 0; });
    // A plan is stored even when nothing was taken, but the engine is then told 0, so it does not
    // pass back a plan that has no arguments.
    EXPECT_EQ(r.IdxNum, taken ? before + 1 : 0);
    // The engine checks every term again: the source cannot know the
    // affinity the other operand brings to the comparison.
    for (size_t i = 0; i < r.Omit.size(); ++i) EXPECT_EQ(r.Omit[i], 0);
  }
}

// With a local index the plain column keeps its cost of 10 instead of 1000, which makes the engine
// prefer this plan. The index exists as soon as the plan has been made, before a row is read.
TEST_F(CRVirtualQueryTest, BestIndexWithALocalIndexIsNotScaled) {
  TVectorVirtualData* t = People(3);
  t->SetCanUseLocalIndex(true);
  Connect();
  Query("select * from t");
  PlanResult r = Plan(*Table("t"), {{1, SQLITE_INDEX_CONSTRAINT_EQ, true}});
  EXPECT_DOUBLE_EQ(r.Cost, 10);
  EXPECT_EQ(t->LocalIndexCount(), 1);
}

TEST_F(CRVirtualQueryTest, FiltersOrderingAndTheRowid) {
  People(6);
  Connect();
  // The cases mix terms the source answers with terms it declines. LIKE is left to the engine,
  // which ignores the case of ASCII letters, so 'N%' finds n5 and n6. Comparing with null gives no
  // rows. A rowid list is searched value by value, and the missing 9 adds nothing. The sum of 10
  // to 60 is 210.
  const struct {
    const char* Sql;
    Rows Expected;
  } cases[] = {
      {"select ID from t where N = 30", {"3"}},
      {"select ID from t where N > 30 and N <= 50", {"4", "5"}},
      {"select ID from t where ID < 3", {"1", "2"}},
      {"select ID from t where N >= 60.0", {"6"}},
      {"select ID from t where N = 25", {}},
      {"select ID from t where NAME = 'n4'", {"4"}},
      {"select ID from t where NAME like 'N%' and ID > 4", {"5", "6"}},
      {"select ID from t where N <> 20 and ID < 4", {"1", "3"}},
      {"select ID from t where N is null", {}},
      {"select ID from t where N = null", {}},
      {"select ID from t where rowid = 2", {"2"}},
      {"select ID from t where rowid = 7", {}},
      {"select ID from t where rowid > 4", {"5", "6"}},
      {"select ID from t where rowid in (1, 3, 9)", {"1", "3"}},
      {"select ID from t order by NAME desc limit 2", {"6", "5"}},
      {"select count(*), sum(N) from t", {"6|210"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Query(c.Sql), c.Expected);
  }
}

// The engine may ask for several plans for each side of the self-join and then use a single one of
// them. Filtering by the plan number it hands back keeps the terms of a and b apart. Rows 3 and 4
// remain, as N is ten times ID.
TEST_F(CRVirtualQueryTest, TwoPlansOfOneStatementFilterWithTheChosenOne) {
  People(4);
  Connect();
  EXPECT_EQ(Query("select a.ID, b.ID from t a, t b where a.N = b.ID * 10 and b.ID > 2"),
            (Rows{"3|3", "4|4"}));
  EXPECT_GE(Table("t")->ConstraintCount(), 2);
}

// The joins run with the virtual table on either side. In the last one the order row for person 2
// has no partner in n, so the left join gives NULL for the tag and must keep the row.
TEST_F(CRVirtualQueryTest, JoinsBetweenVirtualAndNativeTables) {
  People(4, "p");
  TVectorVirtualData* o = Register("o", {{"PID", dtInt32}, {"WHAT", dtAStr, 10}});
  o->AddRow({Variant(2), Variant(AnsiString("pen"))});
  o->AddRow({Variant(4), Variant(AnsiString("ink"))});
  o->AddRow({Variant(4), Variant(AnsiString("cap"))});
  Connect();
  Exec("create table n(id integer, tag text)");
  Exec("insert into n values (1, 'one'), (4, 'four')");
  EXPECT_EQ(Query("select p.ID, o.WHAT from p join o on o.PID = p.ID order by 2"),
            (Rows{"4|cap", "4|ink", "2|pen"}));
  EXPECT_EQ(Query("select p.ID, n.tag from n join p on p.ID = n.id order by 1"),
            (Rows{"1|one", "4|four"}));
  EXPECT_EQ(Query("select n.tag, o.WHAT from o left join n on n.id = o.PID order by 2"),
            (Rows{"four|cap", "four|ink", "NULL|pen"}));
}

// One insert covers the five kinds of value the engine can send, in column order. The changes are
// read from the source's log, so the test sees the typed values before the vector source stores
// them.
TEST_F(CRVirtualQueryTest, ChangesReachTheSourceAsTypedValues) {
  TVectorVirtualData* t = Register(
      "t", {{"ID", dtInt32}, {"F", dtFloat}, {"S", dtAStr, 10}, {"Y", dtBlob}, {"Z", dtInt32}});
  Connect();
  Exec("insert into t values (7, 1.5, 'Мир', x'00ff', null)");
  ASSERT_EQ(t->Changes().size(), 1u);
  const TVectorChange& insert = t->Changes()[0];
  EXPECT_EQ(insert.Kind, 'I');
  ASSERT_EQ(insert.Values.size(), 5u);
  EXPECT_EQ(insert.Values[0].ValueType, vrInteger);
  EXPECT_EQ(insert.Values[0].IntValue, 7);
  EXPECT_EQ(insert.Values[1].ValueType, vrFloat);
  EXPECT_EQ(insert.Values[1].FloatValue, 1.5);
  // Text arrives as ANSI code-page bytes, not as the engine's UTF-8.
  EXPECT_EQ(insert.Values[2].ValueType, vrAnsiString);
  EXPECT_EQ(insert.Values[2].AnsiStrValue, Utf8ToAnsi("Мир", 1251));
  EXPECT_EQ(insert.Values[3].ValueType, vrBlob);
  EXPECT_EQ(insert.Values[3].Value.ElementCount(), 2u);
  EXPECT_EQ(insert.Values[4].ValueType, vrNull);
  // The bookmark the source gave the new row becomes the engine's last inserted rowid, here 1 for
  // the first row of an empty source.
  EXPECT_EQ(Query("select last_insert_rowid(), S from t"), (Rows{"1|Мир"}));

  Exec("update t set F = F * 2 where ID = 7");
  ASSERT_EQ(t->Changes().size(), 2u);
  EXPECT_EQ(t->Changes()[1].Kind, 'E');
  // An edit names its row by bookmark. The list of values still has one entry for each column, so
  // a value is found by its column index even though a single column was set.
  EXPECT_EQ(t->Changes()[1].Bookmark, 1);
  EXPECT_EQ(t->Changes()[1].Values[1].FloatValue, 3.0);
  // The columns the update does not set come marked, without a value; the
  // source keeps what it stores.
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(t->Changes()[1].Values[i].Unchanged, i != 1) << "column " << i;
  // S, Y and Z still show what the insert stored. Writing the marked values as if they were NULL
  // would wipe these columns in an update that sets F alone.
  EXPECT_EQ(Query("select ID, F, S, hex(Y), Z from t"), (Rows{"7|3.0|Мир|00FF|NULL"}));
  Exec("delete from t where ID = 7");
  ASSERT_EQ(t->Changes().size(), 3u);
  EXPECT_EQ(t->Changes()[2].Kind, 'D');
  EXPECT_EQ(Query("select count(*) from t"), (Rows{"0"}));
}

// A source may tell the engine that a search by equality finds one row at
// most: an UPDATE or DELETE then changes the row as it finds it, without
// the engine's copy of the rows (no ephemeral table in its program). Where
// a second row follows, the search is refused before anything changed, and
// the statement, planned again without the claim, changes every row.
TEST_F(CRVirtualQueryTest, AClaimOfOneRowThatFailsIsPlannedAgain) {
  TVectorVirtualData* t = People(4);
  // The duplicate makes a claim of one row false for N = 20 while it stays true for 30 and 40, so
  // one table serves both outcomes.
  t->AddRow({Variant(5), Variant(20), Variant(Utf8ToUtf16("n5"))});  // N 20 twice
  t->SetClaimsOneRow(true);
  Connect();
  // EXPLAIN lists the engine's program without running it. An OpenEphemeral step means that the
  // engine first collects the rows in a temporary table and changes them afterwards.
  const auto copiesRows = [&](const std::string& sql) {
    for (const std::string& line : Query("explain " + sql))
      if (line.find("OpenEphemeral") != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(copiesRows("update t set NAME = 'x' where N = 30"));
  Exec("update t set NAME = 'x' where N = 30");
  Exec("delete from t where N = 40");
  // Both statements found a single row, so no claim has been refused and the switch is still on.
  EXPECT_EQ(t->OneRowRefusals(), 0);
  struct Case {
    std::string Sql;
    Rows After;
  } cases[] = {
      {"update t set NAME = 'y' where N = 20", {"1|10|n1", "2|20|y", "3|30|x", "5|20|y"}},
      {"delete from t where N = 20", {"1|10|n1", "3|30|x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    // A refused claim turns the switch off in the source, so each case turns it on again. Exactly
    // one refusal per statement shows that the second planning ran without the claim.
    t->SetClaimsOneRow(true);
    const int refusals = t->OneRowRefusals();
    Exec(c.Sql);
    EXPECT_EQ(t->OneRowRefusals(), refusals + 1);
    // Both rows with N = 20 have changed and the others have not. Had the refused first run
    // already changed a row, the repeated statement could not be trusted to start from the
    // original rows.
    EXPECT_EQ(Query("select ID, N, NAME from t order by ID"), c.After);
  }
  // The last refusal left the switch off, so the same statement that ran without a copy at the
  // start needs one again.
  EXPECT_TRUE(copiesRows("update t set NAME = 'x' where N = 30"));
}

// Each change's values are whole on their own: nothing of an earlier
// change's value in the same column (a longer text, a number, a blob) stays
// in a later one of another kind.
TEST_F(CRVirtualQueryTest, EachChangeHasOnlyItsOwnValues) {
  // The long texts come first on purpose of order: they exceed what a short string holds in place,
  // so a reused value would still carry them when the number, null and blob rows follow.
  TVectorVirtualData* t = Register("t", {{"A", dtAStr, 40}, {"B", dtAStr, 40}});
  Connect();
  struct Case {
    const char* name;
    const char* values;  // the VALUES list of the insert
    TVirtualType typeA, typeB;
    int64_t intA;
    double floatB;
    const char* ansiA;
    const char* ansiB;
  } cases[] = {
      {"two long texts", "('a text longer than a short string', 'another text of some length')",
       vrAnsiString, vrAnsiString, 0, 0, "a text longer than a short string",
       "another text of some length"},
      {"integer and float", "(7, 2.5)", vrInteger, vrFloat, 7, 2.5, "", ""},
      {"short text and null", "('x', null)", vrAnsiString, vrNull, 0, 0, "x", ""},
      {"blob and text", "(x'0102', 'y')", vrBlob, vrAnsiString, 0, 0, "", "y"},
      {"null and integer", "(null, 3)", vrNull, vrInteger, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = t->Changes().size();
    Exec(std::string("insert into t values ") + c.values);
    ASSERT_EQ(t->Changes().size(), before + 1);
    const TVirtualValues& v = t->Changes().back().Values;
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].ValueType, c.typeA);
    EXPECT_EQ(v[1].ValueType, c.typeB);
    // A member that does not belong to the value's kind has to be at its default. For instance the
    // row (7, 2.5) has 7 and 2.5 in the number members and empty strings in the text members.
    EXPECT_EQ(v[0].IntValue, c.intA);
    EXPECT_EQ(v[0].FloatValue, 0);
    EXPECT_EQ(v[1].FloatValue, c.floatB);
    EXPECT_EQ(v[0].AnsiStrValue, c.ansiA);
    EXPECT_EQ(v[1].AnsiStrValue, c.ansiB);
    EXPECT_TRUE(v[0].WideStrValue.empty());
    EXPECT_TRUE(v[1].WideStrValue.empty());
    // A null arrives with an empty Variant. The other kinds must fill it, so the two ways of
    // reading a value agree.
    EXPECT_EQ(v[0].Value.IsEmpty(), c.typeA == vrNull);
    EXPECT_EQ(v[1].Value.IsEmpty(), c.typeB == vrNull);
    if (c.typeA == vrAnsiString) {
      EXPECT_EQ(v[0].Value.ToAnsiString(), c.ansiA);
    }
    if (c.typeB == vrFloat) {
      EXPECT_EQ(v[1].Value.ToDouble(), c.floatB);
    }
  }
  // Reading the rows back shows that the source stored five separate rows, of which one has y in
  // column B. The null in B drops out of the sum.
  EXPECT_EQ(Query("select count(*), sum(B = 'y') from t"), (Rows{"5|1"}));
}

TEST_F(CRVirtualQueryTest, UnicodeConnectionSendsWideText) {
  TVectorVirtualData* t = Register("t", {{"S", dtWStr, 10}});
  // The property is set before Connect, and it switches the text of changes from ANSI values to
  // wide ones. These characters would have no place in an ANSI code page such as 1251.
  Connection->SetProp(prUseUnicode, Variant(true));
  Connect();
  Exec("insert into t values ('日本')");
  ASSERT_EQ(t->Changes().size(), 1u);
  EXPECT_EQ(t->Changes()[0].Values[0].ValueType, vrWideString);
  EXPECT_EQ(t->Changes()[0].Values[0].WideStrValue, u"日本");
  EXPECT_EQ(Query("select S from t where S = '日本'"), (Rows{"日本"}));
}

TEST_F(CRVirtualQueryTest, RowidOfAMissingOrDeletedRowGivesNoRow) {
  People(3);
  Connect();
  EXPECT_EQ(Query("select ID from t where rowid = 5"), Rows{});
  EXPECT_EQ(Query("select ID from t where rowid = 0"), Rows{});
  // A deleted row keeps its bookmark, so later rows are not renumbered: row 3 is still rowid 3,
  // and rowid 2 finds nothing.
  Exec("delete from t where ID = 2");
  EXPECT_EQ(Query("select ID from t where rowid = 2"), Rows{});
  EXPECT_EQ(Query("select ID from t"), (Rows{"1", "3"}));
  Exec("update t set N = 0 where rowid = 2");  // nothing to update
  EXPECT_EQ(Query("select ID, N from t"), (Rows{"1|10", "3|30"}));
}

// The parameter is the value given to SetCanUseLocalIndex. The expected rows are the same for
// both, so the plain scan acts as the check on the index.
class LocalIndexTest : public CRVirtualQueryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LocalIndexTest, QueriesAfterChangesSeeTheChangedRows) {
  TVectorVirtualData* t = People(5);
  t->SetCanUseLocalIndex(GetParam());
  Connect();
  EXPECT_EQ(Query("select ID from t where N = 30"), (Rows{"3"}));
  EXPECT_EQ(Query("select ID from t where N >= 40"), (Rows{"4", "5"}));
  // The new value moves row 3 between 4 and 5 in the order of N. An index kept from before the
  // update would still have it at 30 and would miss it in the search from 40 up.
  Exec("update t set N = 45 where ID = 3");
  EXPECT_EQ(Query("select ID from t where N >= 40 order by N"), (Rows{"4", "3", "5"}));
  EXPECT_EQ(Query("select ID from t where N = 30"), Rows{});
  Exec("delete from t where ID = 4");
  EXPECT_EQ(Query("select ID from t where N >= 40"), (Rows{"3", "5"}));
  for (int i = 6; i <= 40; ++i)  // the rows move in memory
    Exec("insert into t values (" + std::to_string(i) + ", 45, 'x')");
  // Row 3 was set to 45 earlier and the loop adds 35 rows, 6 to 40, which makes 36.
  EXPECT_EQ(Query("select count(*) from t where N = 45"), (Rows{"36"}));
  EXPECT_EQ(Query("select ID from t where N < 20 or N = 50"), (Rows{"1", "5"}));
  EXPECT_EQ(Query("select ID from t where N > 45"), (Rows{"5"}));
  // More than one build shows that the index was made again after a change. It holds pointers to
  // the rows, so it cannot be carried over when the vector grows and moves them.
  if (GetParam())
    EXPECT_GT(t->LocalIndexBuilds(), 1);
  else
    EXPECT_EQ(t->LocalIndexBuilds(), 0);
}

TEST_P(LocalIndexTest, PreparedStatementAfterAnInsertReadsNoOldIndex) {
  TVectorVirtualData* t = People(3);
  t->SetCanUseLocalIndex(GetParam());
  Connect();
  // This statement makes the connection create the table. The prepare below goes straight to the
  // engine, which would not know the name otherwise.
  Query("select 1 from t");
  sqlite3* db = Connection->Handle();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select ID from t where N >= ?", -1, &stmt, nullptr), SQLITE_OK);
  // The statement is reset before the value is bound, because the engine refuses to bind while a
  // statement is in the middle of a run. The same plan is thus used again after the source has
  // changed.
  auto run = [&] {
    Rows rows;
    sqlite3_reset(stmt);
    sqlite3_bind_int(stmt, 1, 20);
    while (sqlite3_step(stmt) == SQLITE_ROW) rows.push_back(ColumnText(stmt, 0));
    return rows;
  };
  EXPECT_EQ(run(), (Rows{"2", "3"}));
  // Seventeen rows, 4 to 20, are added with N = 20. With the first two matches that makes 19, and
  // the plan from before the inserts must find all of them.
  for (int i = 4; i <= 20; ++i) Exec("insert into t values (" + std::to_string(i) + ", 20, 'x')");
  EXPECT_EQ(run().size(), 19u);
  sqlite3_finalize(stmt);
}

TEST_P(LocalIndexTest, ScanOpenWhileTheRowsChangeReadsNoClearedIndex) {
  TVectorVirtualData* t = People(4);
  t->SetCanUseLocalIndex(GetParam());
  Connect();
  Query("select 1 from t");
  sqlite3* db = Connection->Handle();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select ID from t where N > 10", -1, &stmt, nullptr), SQLITE_OK);
  // One step is taken and the statement is left open on row 2, so the scan stands inside the
  // source, and possibly inside an index, while the inserts follow.
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  for (int i = 5; i <= 30; ++i) Exec("insert into t values (" + std::to_string(i) + ", 5, 'x')");
  // Of the matching rows 2, 3 and 4 the first has been read, so two are left. The scan has to go
  // on from its bookmark, as the index it began with is gone after the inserts.
  int more = 0;
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++more;
  EXPECT_EQ(rc, SQLITE_DONE);
  EXPECT_EQ(more, 2);  // the rows inserted meanwhile fail the condition
  sqlite3_finalize(stmt);
}

// The bound keeps its fraction on an integer column: above 25.5 lie 30, 40 and 50. The text '40'
// is compared as a number, following the column's integer affinity.
TEST_P(LocalIndexTest, AFloatBoundOnAnIntegerColumnFindsItsRows) {
  TVectorVirtualData* t = People(5);
  t->SetCanUseLocalIndex(GetParam());
  Connect();
  EXPECT_EQ(Query("select ID from t where N > 25.5"), (Rows{"3", "4", "5"}));
  EXPECT_EQ(Query("select ID from t where N = 30.0"), (Rows{"3"}));
  EXPECT_EQ(Query("select ID from t where N = '40'"), (Rows{"4"}));
}

// Bool() yields false and true, so each LocalIndexTest runs once without and once with the index.
INSTANTIATE_TEST_SUITE_P(WithAndWithout, LocalIndexTest, ::testing::Bool());

// ---- Failures ----

struct FaultCase {
  const char* Name;
  TVectorFault Fault;
  TVectorFaultKind Kind;
  const char* Sql;
  const char* Message;
};

// Each way of failing has its own text: a framework error and a standard exception keep their
// message, while a thrown int has none and is reported as "Unknown error". None of them may cross
// the engine's C code as an exception, which is why the checks look for an ordinary statement
// error.
TEST_F(CRVirtualQueryTest, FailuresOfTheSourceFailTheStatementAndKeepTheConnection) {
  TVectorVirtualData* t = People(3);
  Connect();
  const FaultCase cases[] = {
      {"filter, framework", TVectorFault::Open, TVectorFaultKind::Framework, "select * from t",
       "vector source: planned failure"},
      {"filter, standard", TVectorFault::Open, TVectorFaultKind::Standard, "select * from t",
       "vector source: standard failure"},
      {"filter, foreign", TVectorFault::Open, TVectorFaultKind::Foreign, "select * from t",
       "Unknown error"},
      {"step, framework", TVectorFault::Next, TVectorFaultKind::Framework, "select * from t",
       "vector source: planned failure"},
      {"step, foreign", TVectorFault::Next, TVectorFaultKind::Foreign, "select * from t",
       "Unknown error"},
      {"column, framework", TVectorFault::Column, TVectorFaultKind::Framework, "select NAME from t",
       "vector source: planned failure"},
      {"column, standard", TVectorFault::Column, TVectorFaultKind::Standard, "select NAME from t",
       "vector source: standard failure"},
      {"column, foreign", TVectorFault::Column, TVectorFaultKind::Foreign, "select NAME from t",
       "Unknown error"},
      {"update, framework", TVectorFault::Update, TVectorFaultKind::Framework,
       "insert into t values (9, 9, 'x')", "vector source: planned failure"},
      {"update, standard", TVectorFault::Update, TVectorFaultKind::Standard, "update t set N = 1",
       "vector source: standard failure"},
      {"update, foreign", TVectorFault::Update, TVectorFaultKind::Foreign,
       "delete from t where ID = 1", "Unknown error"},
      {"begin, foreign", TVectorFault::Begin, TVectorFaultKind::Foreign,
       "insert into t values (9, 9, 'x')", "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // With no count given, the first call of the operation fails.
    t->SetFault(c.Fault, c.Kind);
    std::string sql = c.Sql;
    // Statements that begin with "select" have to go through Query, since a failure in Next or
    // Column shows up when rows are fetched.
    std::string message = sql.rfind("select", 0) == 0 ? QueryError(sql) : ExecError(sql);
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
    // The fault is switched off before the control query, which shows that the connection still
    // works and that the failed insert or delete left the three rows in place.
    t->SetFault(TVectorFault::None, TVectorFaultKind::Framework);
    EXPECT_EQ(Query("select ID from t"), (Rows{"1", "2", "3"}));
  }
  // A failed step ends the scan (xEof answers end of data).
  t->SetFault(TVectorFault::Next, TVectorFaultKind::Standard, 1);
  std::string message = QueryError("select ID from t");
  EXPECT_NE(message.find("standard failure"), std::string::npos) << message;
}

TEST_F(CRVirtualQueryTest, InactiveSourceAnswersEmpty) {
  TVectorVirtualData* t = People(2);
  Connect();
  // The table is created and described while the source is active, so the failure that follows
  // belongs to reading and not to creating the table.
  Query("select 1 from t");
  t->SetActive(false);
  std::string message = QueryError("select ID from t");
  // The wording is left open; it is enough that the statement fails instead of returning an empty
  // result. The same table works again once the source is active.
  EXPECT_NE(message, "(no error)");
  t->SetActive(true);
  EXPECT_EQ(Query("select ID from t"), (Rows{"1", "2"}));
}

TEST_F(CRVirtualQueryTest, ASourceThatCannotDescribeItselfFailsTheTableCreation) {
  TVectorVirtualData* t = People(2);
  // The source is inactive before the first statement, so the error arises while the table is
  // being created. It must reach the caller with the source's text, and the failed attempt must
  // not block the creation by a later statement.
  t->SetActive(false);
  Connect();
  std::string message = QueryError("select ID from t");
  EXPECT_NE(message.find("Source dataset is not active"), std::string::npos) << message;
  t->SetActive(true);
  EXPECT_EQ(Query("select ID from t"), (Rows{"1", "2"}));
}

// The count of 3 inside the transaction shows that the source applied the insert at once. The
// rollback then has to reach the source, which restores its rows from the snapshot taken at the
// start.
TEST_F(CRVirtualQueryTest, ExplicitRollbackReachesTheSource) {
  TVectorVirtualData* t = People(2);
  Connect();
  Exec("begin");
  Exec("insert into t values (3, 30, 'c')");
  EXPECT_EQ(Query("select count(*) from t"), (Rows{"3"}));
  Exec("rollback");
  EXPECT_EQ(t->RollbackCount(), 1);
  EXPECT_EQ(Query("select ID from t"), (Rows{"1", "2"}));
  // The count is read first so that the next check covers the single autocommitted insert.
  int commits = t->CommitCount();
  Exec("insert into t values (4, 40, 'd')");  // autocommit: begin and commit
  EXPECT_EQ(t->CommitCount(), commits + 1);
  EXPECT_EQ(Query("select ID from t"), (Rows{"1", "2", "4"}));
}

TEST_F(CRVirtualQueryTest, StatementFailingHalfwayKeepsItsEarlierRows) {
  TVectorVirtualData* t = People(0);
  Connect();
  Exec("create table src(id integer)");
  Exec("insert into src values (1), (2), (3), (4)");
  // The explicit transaction keeps the failure apart from the commit. Without it the failing
  // statement would end its own transaction, and the source would be rolled back to no rows.
  Exec("begin");
  // Two updates succeed and the third, for id 3, raises the error, so the statement stops with
  // rows 1 and 2 already in the source.
  t->SetFault(TVectorFault::Update, TVectorFaultKind::Framework, 2);
  std::string message = ExecError("insert into t select id, id, 'x' from src order by id");
  EXPECT_NE(message.find("planned failure"), std::string::npos) << message;
  t->SetFault(TVectorFault::None, TVectorFaultKind::Framework);
  Exec("commit");
  // The module has no savepoints: the two rows before the failure stay.
  EXPECT_EQ(Query("select ID from t"), (Rows{"1", "2"}));
}

// ---- Registration and table creation ----

TEST_F(CRVirtualQueryTest, RegistrationNamesAndSchemas) {
  // Names are compared without regard to case, and a missing schema is the same as MAIN. The same
  // table name is free again in another schema. Messages repeat the name as the caller wrote it,
  // so the last duplicate reads s.T although S was registered.
  People(1, "T");
  EXPECT_EQ(ErrorText([&] { People(1, "T"); }), "Table T already registered");
  EXPECT_EQ(ErrorText([&] { People(1, "t"); }), "Table t already registered");
  EXPECT_EQ(ErrorText([&] { Register("T", {}, "MAIN"); }), "Table T already registered");
  Register("T", {{"A", dtInt32}}, "S");
  EXPECT_EQ(ErrorText([&] { Register("T", {}, "s"); }), "Table s.T already registered");
  EXPECT_EQ(ErrorText([&] { Register("", {}); }), "Table name cannot be empty");
  EXPECT_NE(Connection->FindVirtualData("", "t"), nullptr);
  EXPECT_NE(Connection->FindVirtualData("S", "T"), nullptr);
  EXPECT_EQ(Connection->FindVirtualData("", "nope"), nullptr);
  EXPECT_EQ(ErrorText([&] { Connection->DoCreateTable("", "nope"); }), "Table nope is not found");
}

// The schema is attached for the first of its tables, and the second one must find it attached.
// Attaching it twice would be refused by the engine as a name in use.
TEST_F(CRVirtualQueryTest, TwoTablesOfASchemaAttachItOnce) {
  TVectorVirtualData* a = Register("a", {{"X", dtInt32}}, "S");
  TVectorVirtualData* b = Register("b", {{"Y", dtInt32}}, "S");
  a->AddRow({Variant(1)});
  b->AddRow({Variant(2)});
  Connect();
  EXPECT_EQ(Query("select X, Y from S.a, S.b"), (Rows{"1|2"}));
  EXPECT_EQ(Connection->Schemas().Count(), 1);
  EXPECT_EQ(Connection->TablesCreated(), 2);
}

// Schema and table names go into the engine's SQL text quoted: keywords,
// blanks, both quote characters and Cyrillic letters, in both creation modes
// (attach, create and, at disconnect or close, drop).
TEST_F(CRVirtualQueryTest, NamesOfEveryKindReachTheEngine) {
  struct TCase {
    const char* schema;
    const char* table;
    const char* sqlName;  // the table as the statement names it
  };
  const TCase cases[] = {
      {"", "order", "\"order\""},
      {"order", "t", "\"order\".t"},
      {"foreign", "select", "\"foreign\".\"select\""},
      {"my schema", "my table", "\"my schema\".\"my table\""},
      {"it's", "o'brien", "\"it's\".\"o'brien\""},
      {"a\"b", "q\"t", "\"a\"\"b\".\"q\"\"t\""},
      {"Схема", "Таблица", "\"Схема\".\"Таблица\""},
  };
  for (TTableCreationMode mode : {cmAll, cmOnDemand}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.sqlName) + (mode == cmAll ? " all" : " on demand"));
      // A new connection for each name and mode, so no schema or table of an earlier case is left.
      // The mode is set before the source is registered.
      Connection = std::make_unique<TCRVirtualConnection>();
      Connection->SetTableCreationMode(mode);
      TVectorVirtualData* t = Register(c.table, {{"X", dtInt32}}, c.schema);
      t->AddRow({Variant(7)});
      t->AddRow({Variant(8)});
      Connect();
      TCRVirtualRecordSet rs;
      rs.SetConnection(Connection.get());
      // The condition leaves the single row 8, which shows that the table was not just created
      // under its name but is also filtered.
      rs.SetSQL(std::string("select X from ") + c.sqlName + " where X > 7");
      ASSERT_EQ(ErrorText([&] { rs.Open(); }), "(no error)");
      rs.FetchAll();
      EXPECT_EQ(rs.RecordCount(), 1);
      rs.Close();
      // The names are quoted once more when tables are dropped and schemas detached, so closing is
      // checked for errors as well as opening.
      EXPECT_EQ(ErrorText([&] { Connection->Disconnect(); }), "(no error)");
    }
  }
}

// The path of the engine library linked into this program.
std::string LinkedEngineFile() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find('/');
    if (at != std::string::npos && line.find("libsqlite3.so", at) != std::string::npos)
      return line.substr(at);
  }
  return {};
}

// With ClientLibrary naming an engine library, the module and the functions
// run on that engine: the counting library of tests/SQLite/shim (the system
// engine answering behind it), and a private copy of the system engine, which
// the loader keeps apart from the linked one.
TEST_F(CRVirtualQueryTest, ClientLibraryEngineRunsTablesAndFunctions) {
  TDynLib shim(VEX_LITE_SHIM);
  ASSERT_TRUE(shim.Loaded()) << shim.ErrorText();
  // The two functions read and clear the counters of the counting library, so the test can tell
  // which engine was called without looking inside the connection.
  auto calls = shim.Function<int (*)(const char*)>("vex_shim_calls");
  auto reset = shim.Function<void (*)()>("vex_shim_reset");
  ASSERT_TRUE(calls && reset);
  const std::string linked = LinkedEngineFile();
  ASSERT_FALSE(linked.empty());
  TTempDir dir;
  const std::string copy = dir.File("libsqlite3-copy.so.0");
  // The copy has a different path and file name and so loads as a library of its own, with its own
  // global state. Calls that mix the two engines would then work on foreign handles.
  std::filesystem::copy_file(linked, copy);

  for (const std::string& library : {std::string(VEX_LITE_SHIM), copy}) {
    const bool counted = library == VEX_LITE_SHIM;
    SCOPED_TRACE(library);
    Connection = std::make_unique<TCRVirtualConnection>();
    // The static library is switched off first, so the file named next is the one that is loaded.
    Connection->SetProp(prStaticLibrary, Variant(false));
    Connection->SetProp(prClientLibrary, StringToProp(library));
    TVectorVirtualData* t = Register("t", {{"X", dtInt32}});
    for (int x : {7, 8, 9}) t->AddRow({Variant(x)});
    // Counters are cleared before Connect, so they hold the calls of this pass and none from an
    // earlier one.
    reset();
    Connect();
    TCRVirtualRecordSet rs;
    rs.SetConnection(Connection.get());
    rs.SetSQL("select X, SIGN(X - 8) from t where X >= 8 order by X");
    rs.Open();
    std::vector<std::string> rows;
    // The helper reads field values by numbers that start at 1: the first is X and the second the
    // result of SIGN. For the rows 8 and 9 this gives 0 and 1.
    TDataHelper row(&rs);
    row.AllocBuffer();
    while (row.NextRecord())
      rows.push_back(row.GetFieldValue(1).ToAnsiString() + "|" +
                     row.GetFieldValue(2).ToAnsiString());
    rs.Close();
    EXPECT_EQ(rows, (Rows{"8|0", "9|1"}));
    if (counted) {
      EXPECT_EQ(calls("sqlite3_declare_vtab"), 1);
      EXPECT_EQ(calls("sqlite3_user_data"), 2);
    }
    // Failing sources report through the same engine.
    for (TVectorFault fault : {TVectorFault::Open, TVectorFault::Column}) {
      // The two faults strike at different moments, when the scan opens and when a value is read,
      // so the record set is both opened and fetched inside the error check.
      t->SetFault(fault, TVectorFaultKind::Framework);
      rs.SetSQL("select X from t");
      const std::string message = ErrorText([&] {
        rs.Open();
        rs.FetchAll();
      });
      EXPECT_NE(message.find("vector source: planned failure"), std::string::npos) << message;
      rs.Close();
    }
    // The engine takes no message from a failed commit: the table keeps it
    // until it goes, and the engine that allocated it frees it.
    t->SetFault(TVectorFault::Commit, TVectorFaultKind::Framework);
    ErrorText([&] { Exec("insert into t values (10)"); });
    t->SetFault(TVectorFault::None, TVectorFaultKind::Framework);
    // The connection has to be gone before the count of frees is read, because the message kept by
    // the table is released at that point.
    Connection->Disconnect();
    Connection.reset();
    if (counted) {
      EXPECT_GE(calls("sqlite3_free"), 1);
    }
  }
}

// Connecting does not close the list of sources: b is registered while the connection is open, and
// the next statement creates it without touching a again.
TEST_F(CRVirtualQueryTest, LaterRegistrationsAreCreatedByTheNextStatement) {
  People(1, "a");
  Connect();
  EXPECT_EQ(Query("select count(*) from a"), (Rows{"1"}));
  People(2, "b");
  EXPECT_EQ(Query("select count(*) from b"), (Rows{"2"}));
  EXPECT_EQ(Connection->TablesCreated(), 2);
}

// Disconnecting also drops the registrations and with them the sources, so pointers from People
// are invalid afterwards. After connecting again the engine does not know the name until a source
// is registered once more.
TEST_F(CRVirtualQueryTest, DisconnectForgetsEveryTable) {
  People(2, "a");
  Register("b", {{"X", dtInt32}}, "S");
  Connect();
  Query("select * from a, S.b");
  Connection->Disconnect();
  EXPECT_EQ(Connection->Tables()->Count(), 0);
  EXPECT_EQ(Connection->Schemas().Count(), 0);
  EXPECT_EQ(Connection->TablesCreated(), 0);
  Connect();
  EXPECT_NE(QueryError("select * from a").find("no such table"), std::string::npos);
  People(1, "a");
  EXPECT_EQ(Query("select count(*) from a"), (Rows{"1"}));
}

TEST_F(CRVirtualQueryTest, DisconnectOnDemandWithTablesStillInTheEngine) {
  Connection->SetTableCreationMode(cmOnDemand);
  People(2, "a");
  Connect();
  // The table is created directly and not by a record set, so no Close drops it and the disconnect
  // has to clear it away.
  Connection->DoCreateTable("", "a");
  // The engine still holds the table when the connection goes away.
  Connection->Disconnect();
  EXPECT_EQ(Connection->Tables()->Count(), 0);
}

TEST_F(CRVirtualQueryTest, OnDemandTablesLiveAroundOneRecordSet) {
  Connection->SetTableCreationMode(cmOnDemand);
  Variant mode;
  ASSERT_TRUE(Connection->GetProp(prTableCreationMode, mode));
  EXPECT_EQ(mode.ToInt32(), static_cast<int>(cmOnDemand));
  People(3, "a");
  People(2, "b");
  Connect();
  TCRVirtualRecordSet rs;
  rs.SetConnection(Connection.get());
  // The second table is named inside a subquery and still has to be created, since in this mode
  // only tables found in the statement text exist in the engine.
  rs.SetSQL("select a.ID from a join (select ID from b) x on x.ID = a.ID");
  rs.Open();
  rs.FetchAll();
  EXPECT_EQ(rs.RecordCount(), 2);
  EXPECT_EQ(Connection->TablesCreated(), 2);
  rs.Close();
  // Each table the statement named is dropped (and its registration with it).
  EXPECT_EQ(Connection->TablesCreated(), 0);
  EXPECT_EQ(Connection->Tables()->Count(), 0);

  // Closing the record set took the registration and its source with it, so a is registered again.
  // The self-join names it twice, yet it must be created and dropped once. IDs 1 and 2 have a
  // successor, which gives two rows.
  People(3, "a");
  rs.SetSQL("select x.ID from a x join a y on y.ID = x.ID + 1");
  rs.Open();
  rs.FetchAll();
  EXPECT_EQ(rs.RecordCount(), 2);
  rs.Close();
  EXPECT_EQ(Connection->Tables()->Count(), 0);

  TCRVirtualRecordSet missing;
  missing.SetConnection(Connection.get());
  missing.SetSQL("select * from nope");
  // The message comes from the search among the registered sources, before the engine sees the
  // statement, and differs from the engine's "no such table".
  EXPECT_EQ(ErrorText([&] { missing.Open(); }), "Table nope is not found");
}

TEST_F(CRVirtualQueryTest, RecordSetFetchAndReopenReachEverySource) {
  TVectorVirtualData* a = People(30, "a");
  TVectorVirtualData* b = People(1, "b");
  a->SetCanUseLocalIndex(true);
  Connect();
  TCRVirtualRecordSet rs;
  rs.SetConnection(Connection.get());
  // The search on N makes the source build one local index, which the reopen below must replace.
  rs.SetSQL("select ID from a where N = 50");
  rs.Open();
  rs.FetchAll();
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_GT(a->DisableCount(false), 0);
  EXPECT_GT(b->EnableCount(), 0);  // every registered source, named or not
  EXPECT_EQ(a->LocalIndexCount(), 1);
  // The count is kept to show that the reopen does not go through the ordinary disabling again. It
  // uses DisableControls(true) instead, which is counted on its own.
  int disabled = b->DisableCount(false);
  rs.Reopen();
  rs.FetchAll();
  EXPECT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(a->DisableCount(true), 1);
  EXPECT_EQ(b->DisableCount(false), disabled);  // not again while reopening
  EXPECT_EQ(a->LocalIndexBuilds(), 2);          // cleared by the reopen, built again
  rs.Close();
}

// The names are returned in the order of the text and as written, with quotes and schema. Aliases
// are left out, and so is the column list after an insert target. Subqueries, unions and joins in
// brackets are searched too, so that each table can be created before the engine parses the
// statement.
TEST_F(CRVirtualQueryTest, TablesOfTheSQLText) {
  TCRVirtualSQLInfo info(&TLiteParser::StaticClass());
  const struct {
    const char* Sql;
    std::vector<std::string> Tables;
  } cases[] = {
      {"select * from a", {"a"}},
      {"select * from a x join b on b.id = x.id left outer join S.c", {"a", "b", "S.c"}},
      {"select * from a where id in (select id from b) union select * from c", {"a", "b", "c"}},
      {"select * from (select * from a) q, (b join c on c.x = b.x)", {"a", "b", "c"}},
      {"insert into t(a, b) values (1, 2)", {"t"}},
      {"insert into t select * from u", {"t", "u"}},
      {"update \"my t\" set a = 1", {"\"my t\""}},
      {"delete from t where a = 1", {"t"}},
      {"select count(*) from a as b", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCRTablesInfo tables(TSQLiteCommand::StaticClass().GetTableInfoClass());
    info.ParseTablesInfo(c.Sql, tables);
    std::vector<std::string> names;
    for (int i = 0; i < tables.Count(); ++i) names.push_back(tables[i]->TableNameFull());
    EXPECT_EQ(names, c.Tables);
  }
}

// The types are recovered from the declared column text: FLOAT(20, 0) and NUMERIC(10, 2) differ in
// the database type but share the float data type. The ANSI column is declared as a string, yet
// its field is a wide one.
TEST_F(CRVirtualQueryTest, RecordSetDescribesVirtualColumnTypes) {
  TVectorVirtualData* t = Register("t", {{"F", dtFloat, 20},
                                         {"N", dtFloat, 10, 2},
                                         {"I", dtInt32},
                                         {"S", dtAStr, 12},
                                         {"W", dtWStr, 7},
                                         {"D", dtDate},
                                         {"B", dtBool}});
  t->AddRow({Variant(1.5), Variant(2.25), Variant(3), Variant(AnsiString("s")),
             Variant(std::u16string(u"w")), Variant::FromDateTime(43832.0), Variant(true)});
  Connect();
  TCRVirtualRecordSet rs;
  rs.SetConnection(Connection.get());
  rs.SetSQL("select * from t");
  rs.Open();
  const struct {
    const char* Name;
    Word DBType;
    Word DataType;
  } cases[] = {{"F", vrtFloat, dtFloat}, {"N", vrtNumeric, dtFloat},   {"I", vrtInteger, dtInt32},
               {"S", vrtString, dtWStr}, {"W", vrtWideString, dtWStr}, {"D", vrtDate, dtDate},
               {"B", vrtBoolean, dtBool}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The field is searched by name and starts as null, so a missing column stops the test before
    // the pointer is used.
    TFieldDesc* field = nullptr;
    for (int i = 0; i < rs.Fields().Count(); ++i)
      if (rs.Fields()[i]->Name() == c.Name) field = rs.Fields()[i];
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(static_cast<TCRFieldDesc*>(field)->DBType(), c.DBType);
    EXPECT_EQ(field->DataType(), c.DataType);
  }
  rs.FetchAll();
  EXPECT_EQ(rs.RecordCount(), 1);
  rs.Close();
  // With BCD enabled the numeric column changes from float to BCD. The record set is closed first
  // and opened again, because the field types are settled on opening.
  Connection->SetEnableBCD(true);
  rs.SetSQL("select N from t");
  rs.Open();
  EXPECT_EQ(rs.Fields()[0]->DataType(), dtBCD);
}

// The engine's numeric affinity is the oracle of how the data source reads a
// text as a number: where VirtualTextAsNumber answers, a NUMERIC column
// converts the text on insert to that number, or keeps it as text.
TEST_F(CRVirtualQueryTest, TextAsNumberReadsAsTheEngine) {
  Connect();
  Exec("create table a(v numeric)");
  // Texts with tnUnknown are those the function declines to judge, such as ".5" or a number of 16
  // digits. This is a valid answer that leaves the decision to the engine. A wrong tnNumber or
  // tnText, on the other hand, would leave out rows.
  const struct {
    const char* text;
    TTextNumber expected;
  } cases[] = {
      {"5", tnNumber},
      {"-5", tnNumber},
      {"+5", tnNumber},
      {"05", tnNumber},
      {" 7 ", tnNumber},
      {"\t8\n", tnNumber},
      {"1.5", tnNumber},
      {"-0.25", tnNumber},
      {"1e3", tnNumber},
      {"2.5E-2", tnNumber},
      {"1.0", tnNumber},
      {"123456789012345", tnNumber},
      {"abc", tnText},
      {"", tnText},
      {"  ", tnText},
      {"0x10", tnText},
      {"5a", tnText},
      {"1,5", tnText},
      {"Мир", tnText},
      // No digit where a number begins: codes of letters and digits.
      {"E01", tnText},
      {"e5", tnText},
      {" e1 ", tnText},
      {"--1", tnText},
      {"+e", tnText},
      {"-", tnText},
      {"1.", tnUnknown},
      {".5", tnUnknown},
      {"1 2", tnUnknown},
      {"1e", tnUnknown},
      {"1e400", tnUnknown},
      {"1234567890123456", tnUnknown},
      {"9223372036854775808", tnUnknown},
  };
  sqlite3* db = Connection->Handle();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    TVirtualValue number;
    ASSERT_EQ(VirtualTextAsNumber(c.text, number), c.expected);
    Exec("delete from a");
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into a values (?)", -1, &stmt, nullptr), SQLITE_OK);
    // The length -1 reads up to the terminating zero, and SQLITE_TRANSIENT makes the engine take
    // its own copy of the text.
    sqlite3_bind_text(stmt, 1, c.text, -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    ASSERT_EQ(sqlite3_prepare_v2(db, "select v from a", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int type = sqlite3_column_type(stmt, 0);
    // The column may store "1e3" as the integer 1000 while the function answers with a float. Both
    // are widened to one type so the value is compared and not its storage class.
    const long double stored = type == SQLITE_INTEGER
                                   ? static_cast<long double>(sqlite3_column_int64(stmt, 0))
                                   : static_cast<long double>(sqlite3_column_double(stmt, 0));
    sqlite3_finalize(stmt);
    if (c.expected == tnText) {
      EXPECT_EQ(type, SQLITE_TEXT);
    }
    // For tnUnknown the stored result is not checked, as the engine may have kept the text or
    // converted it. Texts were checked above.
    if (c.expected != tnNumber) continue;
    ASSERT_TRUE(type == SQLITE_INTEGER || type == SQLITE_FLOAT);
    EXPECT_EQ(stored, number.ValueType == vrInteger ? static_cast<long double>(number.IntValue)
                                                    : static_cast<long double>(number.FloatValue));
  }
}

// What a source's own comparisons answered otherwise than the engine: floats
// within its tolerance, a memo (a blob to the engine) compared as text, text
// ordered by UTF-16 code units. Every term gives the engine's rows, with and
// without a local index.
TEST_F(CRVirtualQueryTest, TakenTermsGiveTheEnginesRows) {
  for (bool localIndex : {false, true}) {
    // Each pass sets the fixture up again, which gives it a new connection without the table v of
    // the pass before.
    SetUp();
    SCOPED_TRACE(localIndex ? "local index" : "scan");
    TVectorVirtualData* t = Register("v", {{"F", dtFloat}, {"M", dtMemo}, {"W", dtWStr, 10}});
    t->SetCanUseLocalIndex(localIndex);
    auto wide = [](const char* utf8) { return Variant(Utf8ToUtf16(utf8)); };
    t->AddRow({Variant(1.0), wide("b"), wide("a")});
    // This value lies 1e-13 above the first row's 1.0, which the source's own float comparison
    // takes as equal. The engine does not, so F > 1 has to return this row.
    t->AddRow({Variant(1.0000000000001), wide("a"), wide("\xF0\x9F\x98\x80")});
    // This text and the one in the row above sort differently by encoding. The other needs a
    // surrogate pair in UTF-16, which is below this character, while in UTF-8 its first byte F0 is
    // above EE. The engine's byte order must win.
    t->AddRow({Variant(2.0), Variant::Null(), wide("\xEE\x80\x80")});
    t->AddRow({Variant::Null(), wide("c"), Variant::Null()});
    Connect();
    // The native table takes its rows from the virtual one and keeps the rowid as R. The two
    // queries below thus work on the same values, and a difference can come from the condition
    // alone.
    Exec("create table n as select rowid as R, * from v");
    for (const char* condition :
         {"F > 1", "F <= 1", "F = 1", "F >= 1.0000000000001", "F < 1.0000000000001", "F > '1'",
          "M > 'b'", "M = 'b'", "M < 'zz'", "M >= 0", "W > '\xEE\x80\x80'",
          "W < '\xF0\x9F\x98\x80'", "W = '\xF0\x9F\x98\x80'", "W > 5"}) {
      SCOPED_TRACE(condition);
      EXPECT_EQ(Query(std::string("select rowid from v where ") + condition + " order by 1"),
                Query(std::string("select R from n where ") + condition + " order by 1"));
    }
  }
}

// Terms under the engine's collations NOCASE and RTRIM, on either side and in
// IN lists, give the rows the engine gives where nothing reaches the source
// (a subquery with a limit), with and without a local index: the source
// compared their texts as BINARY and left rows out.
TEST_F(CRVirtualQueryTest, CollatedTermsGiveTheEnginesRows) {
  for (bool localIndex : {false, true}) {
    SetUp();
    SCOPED_TRACE(localIndex ? "local index" : "scan");
    TVectorVirtualData* t = Register("v", {{"A", dtAStr, 10}, {"W", dtWStr, 10}});
    t->SetCanUseLocalIndex(localIndex);
    // The underscore lies between the upper and lower case letters in ASCII, above B and below b,
    // so it shows in which direction case is folded. The text with two trailing blanks separates
    // RTRIM from BINARY.
    for (const char* text :
         {"abc", "ABC", "Abc", "abc  ", "b", "B", "_", "\xD0\x9C\xD0\xB8\xD1\x80"})
      t->AddRow({Variant::FromAnsi(Utf8ToAnsi(text)), Variant(Utf8ToUtf16(text))});
    t->AddRow({Variant::Null(), Variant::Null()});
    Connect();
    size_t found = 0;
    for (const char* column : {"A", "W"}) {
      for (const char* collation : {" COLLATE NOCASE", " COLLATE RTRIM", ""}) {
        for (const char* op : {"=", "<", "<=", ">", ">="}) {
          for (const char* operand : {"'ABC'", "'abc '", "'a'", "'B'", "'_'", "5"}) {
            const std::string c = column, o = operand;
            // The collation is written after the column, after the operand on the right, and after
            // the operand on the left. With the sides exchanged the engine turns the operator
            // round before it offers the term to the table, so each form can reach the source
            // differently.
            for (const std::string& condition :
                 {c + collation + " " + op + " " + o, c + " " + op + " " + o + collation,
                  o + collation + " " + op + " " + c}) {
              SCOPED_TRACE(condition);
              const Rows rows = Query("select rowid from v where " + condition + " order by 1");
              // The limit of -1 returns all rows, but it stops the engine from moving the
              // condition into the subquery, so the source is scanned in full and the engine
              // compares by itself.
              EXPECT_EQ(rows, Query("select rowid from (select rowid, * from v limit -1) where " +
                                    condition + " order by 1"));
              found += rows.size();
            }
          }
        }
        const std::string in = std::string(column) + collation + " in ('ABC', 'b ', 5)";
        SCOPED_TRACE(in);
        EXPECT_EQ(Query("select rowid from v where " + in + " order by 1"),
                  Query("select rowid from (select rowid, * from v limit -1) where " + in +
                        " order by 1"));
      }
    }
    // A fixed expectation next to the comparisons: rows 1 to 3 are abc, ABC and Abc. Row 4 differs
    // by its trailing blanks, which NOCASE does not ignore.
    EXPECT_EQ(Query("select rowid from v where W = 'ABC' collate nocase order by 1"),
              (Rows{"1", "2", "3"}));
    // Two empty results agree as well, so the total of rows found guards against a test that
    // passes without having matched anything.
    EXPECT_GT(found, 200u);
    TearDown();
  }
}

// ---- Cross-check against a native table ----

// Random rows and conditions, changes between them, self-joins (the cases
// where a source's own comparisons once answered otherwise than the engine
// are pinned in TakenTermsGiveTheEnginesRows).
TEST_F(CRVirtualQueryTest, RandomQueriesAgreeWithANativeTable) {
  for (bool localIndex : {false, true}) {
    SetUp();
    // The seed is new for each pass and is part of the trace. To repeat a failure, put the
    // reported number here.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + (localIndex ? ", local index" : ""));
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1, so pick(21) - 10 covers -10 to 10. The small ranges make
    // equal values and matches frequent.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    TVectorVirtualData* t = Register("v", {{"ID", dtInt32, 0, 0, true, true},
                                           {"I", dtInt64},
                                           {"F", dtFloat},
                                           {"S", dtAStr, 10},
                                           {"W", dtWStr, 10},
                                           {"D", dtDate}});
    t->SetCanUseLocalIndex(localIndex);
    Connect();
    Exec("create table n(ID integer, I integer, F real, S text, W text, D text)");
    // The ANSI column holds code-page 1251 text: no "é" there.
    const char* words[] = {"a", "b", "ab", "B", "Мир", "мир", "z", "", "é"};
    for (int id = 1; id <= 60; ++id) {
      // One value in eight becomes NULL, on both sides alike, because the literal for the native
      // table is made from the same Variant.
      auto maybe = [&](Variant v) { return pick(8) == 0 ? Variant::Null() : v; };
      Variant i = maybe(Variant(int64_t{pick(21) - 10}));
      // Multiples of 0.25 are exact in binary and need two decimals, so the six decimals of
      // std::to_string carry the same number into the SQL text.
      Variant f = maybe(Variant((pick(41) - 20) * 0.25));
      // Eight words are drawn for the ANSI column and nine for the wide one, which keeps the last
      // word out of the ANSI column.
      std::string s = words[pick(8)];
      std::string w = words[pick(9)];
      Variant sv = maybe(Variant::FromAnsi(Utf8ToAnsi(s)));
      Variant wv = maybe(Variant(Utf8ToUtf16(w)));
      int day = pick(10);
      // Day 43832 is 2020-01-02, so the text below has day + 2 in it: 0 gives 02 and 9 gives 11. A
      // leading zero is added below 10, as the native column compares dates as text.
      Variant d = maybe(Variant::FromDateTime(43832.0 + day));
      t->AddRow({Variant(id), i, f, sv, wv, d});
      auto lit = [](const Variant& v, const std::string& text) {
        return v.IsNull() ? std::string("null") : text;
      };
      Exec("insert into n values (" + std::to_string(id) + ", " +
           lit(i, i.IsNull() ? "" : std::to_string(i.ToInt64())) + ", " +
           lit(f, f.IsNull() ? "" : std::to_string(f.ToDouble())) + ", " + lit(sv, "'" + s + "'") +
           ", " + lit(wv, "'" + w + "'") + ", " +
           lit(d,
               "'2020-01-" + std::string(day + 2 < 10 ? "0" : "") + std::to_string(day + 2) + "'") +
           ")");
    }
    const char* ops[] = {"=", ">", "<", ">=", "<=", "<>"};
    // A rowid condition is comparable because both tables number their rows from 1 in the same
    // order and later changes just update or delete. Numbers from 0 to 61 also reach one step
    // beyond each end of the 60 rows.
    auto condition = [&]() -> std::string {
      std::string op = ops[pick(6)];
      switch (pick(7)) {
        case 0:
          return "ID " + op + " " + std::to_string(pick(62));
        case 1:
          return "I " + op + " " + std::to_string(pick(21) - 10);
        case 2:
          return "F " + op + " " + std::to_string((pick(41) - 20) * 0.25);
        case 3:
          return "S " + op + " '" + words[pick(9)] + "'";
        case 4:
          return "W " + op + " '" + words[pick(9)] + "'";
        case 5:
          return "rowid " + op + " " + std::to_string(pick(62));
        default:
          return std::string(pick(2) ? "I" : "S") + (pick(2) ? " is null" : " is not null");
      }
    };
    for (int q = 0; q < 150; ++q) {
      std::string where = condition();
      // Half of the queries have a second condition, joined by "and" twice as often as by "or".
      // With "or" the source cannot narrow the scan by one term alone without losing rows of the
      // other.
      if (pick(2)) where += std::string(pick(3) ? " and " : " or ") + condition();
      std::string cols = "ID, I, F, S, W";
      std::string sqlV = "select " + cols + " from v where " + where + " order by ID";
      std::string sqlN = "select " + cols + " from n where " + where + " order by ID";
      SCOPED_TRACE(sqlV);
      ASSERT_EQ(Query(sqlV), Query(sqlN));
      if (q % 10 == 0) {
        ASSERT_EQ(Query("select a.ID, b.ID from v a join v b on a.I = b.I where a.ID < 20 "
                        "order by 1, 2"),
                  Query("select a.ID, b.ID from n a join n b on a.I = b.I where a.ID < 20 "
                        "order by 1, 2"));
        ASSERT_EQ(Query("select ID from v where D = '2020-01-05' order by ID"),
                  Query("select ID from n where D = '2020-01-05' order by ID"));
      }
      // This is reached at q = 24, 49 and so on, after the comparison of that round. The queries
      // that follow therefore run on changed rows, with local indexes that have to be built again.
      if (q % 25 == 24) {  // change both sides the same way
        // The condition is drawn once and put into the text before the table name is filled in, so
        // both tables receive the same change. Drawing it inside the loop would make them drift
        // apart.
        std::string change = pick(2) ? "update %s set I = I + 1 where " + condition()
                                     : "delete from %s where " + condition();
        for (const char* table : {"v", "n"}) {
          std::string sql = change;
          sql.replace(sql.find("%s"), 2, table);
          Exec(sql);
        }
      }
    }
    TearDown();
  }
}

}  // namespace
}  // namespace vex::test
