/*
 * Runs SQL against live SQLite connections to check the built-in math functions, functions and
 * collations registered by the user, and the errors they raise. A test registers a callback with
 * the connection's function or collation manager, then runs a query whose result or error text
 * shows what the callback received and returned. Registrations belong to one connection and
 * outlast a reconnect for functions. One test opens a second connection on an engine loaded from a
 * library, to show that the callbacks of the two engines stay apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "CodePages.h"
#include "DynLibs.h"
#include "LiteClasses.h"
#include "LiteCollation.h"
#include "LiteFunction.h"
#include "LiteTestSupport.h"

namespace vex::test {
namespace {

// Adds a one-value query helper to the connection that the base fixture provides.
class LiteFunctionTest : public LiteFixture {
 public:
  // The first column of the first row of a query, as text ("NULL" for null).
  std::string Scalar(const std::string& sql) {
    std::unique_ptr<TCRRecordSet> rs = Connection->OpenRecordSet(sql);
    // The helper works on a raw pointer to the record set. Being declared after it, it is
    // destroyed first.
    TDataHelper row(rs.get());
    // The row buffer has to exist before the first record is read into it.
    row.AllocBuffer();
    // A separate text for an empty result keeps it distinct from a row that holds NULL.
    if (!row.NextRecord()) return "(no row)";
    const Variant v = row.GetFieldValue(1);
    return v.IsNull() ? "NULL" : v.ToAnsiString();
  }
};

TEST_F(LiteFunctionTest, MathFunctionsMatchPython) {
  // Python's math and decimal modules give the expected values.
  const char* script =
      "import math, decimal\n"
      "D = decimal.Decimal\n"
      "def trunc(x, n):\n"
      "  q = D(1).scaleb(-n)\n"
      "  return float(D(repr(x)).quantize(q, rounding=decimal.ROUND_DOWN))\n"
      "def rnd(x, n):\n"
      "  q = D(1).scaleb(-n)\n"
      "  return float(D(repr(x)).quantize(q, rounding=decimal.ROUND_HALF_EVEN))\n"
      "print(repr(trunc(1.2345, 2)))\n"
      "print(repr(trunc(1234.5, -1)))\n"
      "print(repr(rnd(2.5, 0)))\n"
      "print(repr(rnd(3.5, 0)))\n"
      "print(repr(rnd(-1234.5, -1)))\n"
      "print(math.ceil(-1.5))\n"
      "print(math.floor(2**40 + 0.5))\n"
      "print(repr(math.atan2(1, 0)))\n"
      "print(repr(math.log(100)))\n"
      "print(repr(math.log10(1000)))\n"
      "print(repr(math.degrees(math.pi)))\n"
      "print(repr(math.sqrt(2)))\n"
      "print(repr(math.pow(2, 0.5)))\n";
  // The script prints 13 values in the order of the 13 queries below, and the two lists are paired
  // by position only. A new print needs its query at the same place.
  const std::vector<std::string> expected = RunPython(script);
  const char* queries[] = {
      "select TRUNCATE(1.2345, 2)",
      "select TRUNCATE(1234.5, -1)",
      "select ROUND(2.5, 0)",
      "select ROUND(3.5, 0)",
      "select ROUND(-1234.5, -1)",
      "select CEILING(-1.5)",
      "select FLOOR(1099511627776.5)",
      "select ATAN2(1, 0)",
      "select LOG(100)",
      "select LOG10(1000)",
      "select DEGREES(PI())",
      "select SQRT(2)",
      "select POWER(2, 0.5)",
  };
  // Stops the test before the loop could index past the queries, or pass without comparing
  // anything if the script printed nothing.
  ASSERT_EQ(expected.size(), std::size(queries));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(queries[i]);
    const double got = std::stod(Scalar(queries[i]));
    // The tolerance is relative above 1 and absolute below it: 1e-12 for SQRT(2) would be scaled
    // to about 1.4e-12, while a result of 0 still gets 1e-12.
    EXPECT_NEAR(got, std::stod(expected[i]), 1e-12 * std::max(1.0, std::fabs(got)));
  }
  // These are compared as text, so the results must also print as integers: SIGN(0.0) gives "0"
  // and not "0.0".
  EXPECT_EQ(Scalar("select SIGN(-3)"), "-1");
  EXPECT_EQ(Scalar("select SIGN(0.0)"), "0");
  EXPECT_EQ(Scalar("select MOD(17, 5)"), "2");
  EXPECT_EQ(Scalar("select typeof(CEILING(1.2))"), "integer");
  // A NULL argument gives NULL, as the engine's own functions answer.
  for (const char* sql : {"select ROUND(NULL, 2)", "select ROUND(2.5, NULL)", "select SQRT(NULL)",
                          "select POWER(2, NULL)", "select FLOOR(NULL)", "select CEILING(NULL)",
                          "select SIGN(NULL)", "select MOD(NULL, 5)", "select LOG(NULL)"}) {
    EXPECT_EQ(Scalar(sql), "NULL") << sql;
  }
  // The value is random, so only its range can be checked: 0 is allowed, 1 is not.
  const double r = std::stod(Scalar("select RAND()"));
  EXPECT_GE(r, 0.0);
  EXPECT_LT(r, 1.0);
}

TEST_F(LiteFunctionTest, CeilingAndFloorKeep64Bits) {
  // Both values lie outside the 32-bit range. FLOOR moves a negative number away from zero, so
  // -5000000000.2 becomes -5000000001.
  EXPECT_EQ(Scalar("select CEILING(5000000000.2)"), "5000000001");
  EXPECT_EQ(Scalar("select FLOOR(-5000000000.2)"), "-5000000001");
  // Beyond the 64-bit range the double comes back.
  EXPECT_EQ(Scalar("select typeof(CEILING(1e30))"), "real");
}

TEST_F(LiteFunctionTest, ResultsBeyond32BitsKeepTheirValue) {
  // The callback returns 2 to the power 40, whose low 32 bits are all zero: a result cut to 32
  // bits would read 0.
  Connection->GetFunctionManager().RegisterFunction(
      "BIG", 0,
      TLiteFunctionMethod([](TVariants&, int, Variant& r) { r = Variant(int64_t{1} << 40); }));
  EXPECT_EQ(Scalar("select BIG()"), "1099511627776");
}

// A text argument reaches a function with every letter the engine holds,
// whatever UseUnicode says and whatever the process ANSI code page holds;
// seven-bit text stays ANSI text without UseUnicode.
TEST_F(LiteFunctionTest, ArgumentsKeepEveryLetter) {
  // Kept so that the process-wide setting can be put back at the end. Code page 1251 has the
  // Cyrillic letters but neither ß, Æ nor ø, so a detour through ANSI text would lose letters in
  // both of the first two arguments.
  const unsigned saved = GetACP();
  SetACP(1251);
  std::vector<Variant> seen;
  Connection->GetFunctionManager().RegisterFunction(
      "SEEN", 1, TLiteFunctionMethod([&](TVariants& args, int, Variant& r) {
        // The callback stores what it was given, so the checks see the argument itself and not a
        // result converted back by the engine.
        seen.push_back(args[0]);
        r = Variant::Null();
      }));
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode);
    // The option is changed while the connection is closed. SEEN is registered once before the
    // loop and has to be available again after each Connect.
    Connection->Disconnect();
    Connection->SetProp(prUseUnicode, Variant(unicode));
    Connection->Connect("");
    seen.clear();
    Scalar("select SEEN('Straße Дом'), SEEN('Ærø'), SEEN('a')");
    // Guards the three index accesses below; the query calls SEEN three times in its single row.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].ToUnicodeString(), u"Straße Дом");
    EXPECT_EQ(seen[1].ToUnicodeString(), u"Ærø");
    // Only the seven-bit argument depends on the option: it arrives as a Unicode string with
    // UseUnicode and as an ANSI string without it.
    EXPECT_EQ(VarTypeAsText(VarType(seen[2])), unicode ? "UnicodeString" : "String");
  }
  SetACP(saved);
}

TEST_F(LiteFunctionTest, UserFunctionsConvertArgumentsAndResults) {
  TSQLiteFunctionManager& functions = Connection->GetFunctionManager();
  // An argument count of -1 accepts any number of arguments. The callback's second parameter is
  // the highest index, not the count, so five arguments give 4.
  functions.RegisterFunction("DESCRIBE", -1,
                             TLiteFunctionMethod([](TVariants& args, int maxArg, Variant& r) {
                               std::string text = std::to_string(maxArg) + ":";
                               for (const Variant& a : args)
                                 text += VarTypeAsText(VarType(a)) + ",";
                               r = Variant(AnsiString(text));
                             }));
  // One argument of each SQLite storage class, in order, shows the variant type it becomes; a blob
  // arrives as a byte array.
  EXPECT_EQ(Scalar("select DESCRIBE(1, 2.5, 'a', x'00', null)"),
            "4:Int64,Double,String,Array Byte,Null,");
  // Same name, other argument count: both stay; same count: replaced.
  functions.RegisterFunction(
      "F", 1, TLiteFunctionMethod([](TVariants&, int, Variant& r) { r = Variant(int32_t{1}); }));
  functions.RegisterFunction(
      "F", 2, TLiteFunctionMethod([](TVariants&, int, Variant& r) { r = Variant(int32_t{2}); }));
  // Taken after both forms of F exist, so that an unchanged count below proves a replacement and
  // not an addition.
  const int count = functions.Count();
  functions.RegisterFunction(
      "F", 1, TLiteFunctionMethod([](TVariants&, int, Variant& r) { r = Variant(int32_t{11}); }));
  EXPECT_EQ(functions.Count(), count);
  // F with one argument now answers 11 from its new callback, and F with two still answers 2.
  EXPECT_EQ(Scalar("select F(0) || '/' || F(0, 0)"), "11/2");
  functions.UnRegisterFunction("F", 2);
  // The engine still knows the name F from the one-argument form, so it complains about the
  // argument count and not about a missing function.
  EXPECT_EQ(ErrorText([&] { Scalar("select F(0, 0)"); }),
            "wrong number of arguments to function F()");
  // A reconnect registers them again.
  Connection->Disconnect();
  Connection->Connect("");
  EXPECT_EQ(Scalar("select F(0)"), "11");
}

TEST_F(LiteFunctionTest, AggregateFunctionsStepAndFinish) {
  // The step and final callbacks share this total through the pointer, and their copies keep it
  // alive while they are registered.
  auto sum = std::make_shared<double>(0);
  Connection->GetFunctionManager().RegisterAggregateFunction(
      "TOTALX", 1,
      TLiteStepFunctionMethod([sum](TVariants& args, int) { *sum += args[0].ToDouble(); }),
      TLiteFinalFunctionMethod([sum](Variant& r) {
        // The final call hands over the total and then clears it; without that the next use of
        // TOTALX would start from the old sum.
        r = Variant(*sum);
        *sum = 0;
      }));
  Exec("create table t(a); insert into t values(1); insert into t values(2.5)");
  EXPECT_EQ(Scalar("select TOTALX(a) from t"), "3.5");
}

// An exception thrown in a callback comes back as the error of the statement that called it, with
// its text unchanged.
TEST_F(LiteFunctionTest, ThrowingFunctionFailsItsStatementOnly) {
  Connection->GetFunctionManager().RegisterFunction(
      "BOOM", 0, TLiteFunctionMethod([](TVariants&, int, Variant&) {
        throw std::runtime_error("boom inside");
      }));
  EXPECT_EQ(ErrorText([&] { Scalar("select BOOM()"); }), "boom inside");
  // Only the presence of an error is checked for a text that is no number, not its wording.
  EXPECT_EQ(ErrorText([&] { Scalar("select SQRT('abc')"); }).empty(), false);
  // A plain query afterwards shows that the connection survived both failures.
  EXPECT_EQ(Scalar("select 1 + 1"), "2");
}

// An engine loaded by path through ClientLibrary (the counting library of
// shim/, which answers with the system engine): its function callbacks ask
// that engine for their descriptor and report errors to it, while a
// connection on the linked engine keeps its own functions alongside.
TEST_F(LiteFunctionTest, ClientLibraryFunctionsCallTheLoadedEngine) {
  // The test loads the library itself to reach its counters. The connection below is given the
  // same path, so its engine calls show up in the counts read here.
  TDynLib shim(VEX_LITE_SHIM);
  ASSERT_TRUE(shim.Loaded()) << shim.ErrorText();
  auto calls = shim.Function<int (*)(const char*)>("vex_shim_calls");
  auto reset = shim.Function<void (*)()>("vex_shim_reset");
  ASSERT_TRUE(calls && reset);

  TSQLiteConnection loaded;
  loaded.SetProp(prDatabase, StringToProp(Dir.File("loaded.db")));
  loaded.SetProp(prForceCreateDatabase, Variant(true));
  // The library path takes effect together with this switch away from the linked engine, and both
  // are set before Connect.
  loaded.SetProp(prStaticLibrary, Variant(false));
  loaded.SetProp(prClientLibrary, StringToProp(VEX_LITE_SHIM));
  loaded.Connect("");
  TSQLiteFunctionManager& functions = loaded.GetFunctionManager();
  functions.RegisterFunction("TWICE", 1, TLiteFunctionMethod([](TVariants& a, int, Variant& r) {
                               r = Variant(a[0].ToInt64() * 2);
                             }));
  functions.RegisterFunction("BOOM", 0, TLiteFunctionMethod([](TVariants&, int, Variant&) {
                               throw std::runtime_error("boom inside");
                             }));
  auto sum = std::make_shared<int64_t>(0);
  functions.RegisterAggregateFunction(
      "SUMX", 1, TLiteStepFunctionMethod([sum](TVariants& a, int) { *sum += a[0].ToInt64(); }),
      TLiteFinalFunctionMethod([sum](Variant& r) {
        r = Variant(*sum);
        *sum = 0;
      }));
  // A lower bound, since connecting may register functions of its own besides the three above.
  EXPECT_GE(calls("sqlite3_create_function"), 3);
  // Same name and argument count as on the loaded connection, but a factor of 20 instead of 2, so
  // the answer to a query tells which callback ran.
  Connection->GetFunctionManager().RegisterFunction(
      "TWICE", 1,
      TLiteFunctionMethod([](TVariants& a, int, Variant& r) { r = Variant(a[0].ToInt64() * 20); }));

  // Like the fixture's Scalar, but it takes the connection, as this test queries two of them.
  auto scalar = [](TSQLiteConnection& connection, const std::string& sql) {
    std::unique_ptr<TCRRecordSet> rs = connection.OpenRecordSet(sql);
    TDataHelper row(rs.get());
    row.AllocBuffer();
    return row.NextRecord() ? row.GetFieldValue(1).ToAnsiString() : std::string("(no row)");
  };
  // Drops the calls made while connecting and registering, so that the exact counts below cover
  // the queries alone.
  reset();
  EXPECT_EQ(scalar(loaded, "select TWICE(21)"), "42");
  // The callback asks for its descriptor once per call, and this query makes one call.
  EXPECT_EQ(calls("sqlite3_user_data"), 1);
  EXPECT_EQ(scalar(loaded, "select SUMX(value) from json_each('[1,2,3]')"), "6");
  // The counter was not reset in between: 1 from TWICE, 3 for the steps over 1, 2 and 3, and 1 for
  // the final call make 5.
  EXPECT_EQ(calls("sqlite3_user_data"), 5);  // three steps, the final call
  EXPECT_EQ(ErrorText([&] { scalar(loaded, "select BOOM()"); }), "boom inside");
  EXPECT_EQ(calls("sqlite3_result_error"), 1);
  // The linked engine's connection answers with its own function, through
  // its own callbacks: the loaded library sees none of it.
  reset();
  EXPECT_EQ(scalar(*Connection, "select TWICE(2)"), "40");
  EXPECT_EQ(calls("sqlite3_user_data"), 0);
  // The loaded connection still doubles, so the registration on the other connection did not
  // replace its TWICE.
  EXPECT_EQ(scalar(loaded, "select TWICE(2)"), "4");
  loaded.Disconnect();
}

TEST_F(LiteFunctionTest, EngineVersionChoosesTheRegistration) {
  // The limit lies between 3.8.6 and 3.8.7. The parts are compared as numbers: in text order
  // "3.20.0" would come before "3.8.7" and count as old. A version that cannot be read counts as
  // old too.
  EXPECT_FALSE(TCustomLiteFunctionDesc::IsNewEngine("3.8.6"));
  EXPECT_TRUE(TCustomLiteFunctionDesc::IsNewEngine("3.8.7"));
  EXPECT_TRUE(TCustomLiteFunctionDesc::IsNewEngine("3.20.0"));
  EXPECT_TRUE(TCustomLiteFunctionDesc::IsNewEngine("3.40.1"));
  EXPECT_FALSE(TCustomLiteFunctionDesc::IsNewEngine("x.y"));
}

// Gives the collation tests a suite name of their own while keeping Scalar.
class LiteCollationTest : public LiteFunctionTest {};

TEST_F(LiteCollationTest, VexNoCaseOrdersWithoutCase) {
  EXPECT_EQ(VexNoCaseCompare(u"abc", u"ABD"), -1);
  // Case folding must reach beyond ASCII, so Cyrillic capitals equal their small letters.
  EXPECT_EQ(VexNoCaseCompare(u"ПРИВЕТ", u"привет"), 0);
  EXPECT_EQ(VexNoCaseCompare(u"b", u"A"), 1);
  Exec(
      "create table t(a); insert into t values('b'); insert into t values('A');"
      " insert into t values('a'); insert into t values('B')");
  // Equal letters are ordered by rowid to make the result certain. The rows go in as b, A, a, B,
  // so A comes before a, and b before B.
  std::unique_ptr<TCRRecordSet> rs = Connection->OpenRecordSet(
      "select group_concat(a, '') from (select a from t order by a "
      "collate VexNoCase, rowid)");
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ToAnsiString(), "AabB");
  // Off: the collation is gone.
  Connection->SetProp(prDefaultCollations, Variant(false));
  // The option acts on the open connection without a reconnect, and the next statement that names
  // the collation fails.
  EXPECT_EQ(ErrorText([&] { Scalar("select 'a' = 'A' collate VexNoCase"); }),
            "no such collation sequence: VexNoCase");
}

TEST_F(LiteCollationTest, UserCollationsOfEachKind) {
  TSQLiteCollationManager& collations = Connection->GetCollationManager();
  // Swapping the operands reverses the order. Only the sign of the result matters, so it need not
  // be exactly -1 or 1.
  collations.RegisterCollation(
      "REV", TLiteCollationMethod(
                 [](const std::string& a, const std::string& b) { return b.compare(a); }));
  // Orders by length alone; the sizes are cast to int first because an unsigned difference could
  // not be negative.
  collations.RegisterAnsiCollation(
      "LEN", TLiteAnsiCollationMethod([](const AnsiString& a, const AnsiString& b) {
        return static_cast<int>(a.size()) - static_cast<int>(b.size());
      }));
  Exec(
      "create table t(a); insert into t values('bb'); insert into t values('a');"
      " insert into t values('ccc')");
  EXPECT_EQ(Scalar("select group_concat(a) from (select a from t order by a collate REV)"),
            "ccc,bb,a");
  EXPECT_EQ(Scalar("select group_concat(a) from (select a from t order by a collate LEN)"),
            "a,bb,ccc");
  // An ANSI collation is removed through its own method, matching the one that registered it.
  collations.UnRegisterAnsiCollation("LEN");
  EXPECT_EQ(ErrorText([&] { Scalar("select 'a' = 'b' collate LEN"); }),
            "no such collation sequence: LEN");
}

TEST_F(LiteCollationTest, ThrowingCollationKeepsTheConnectionUsable) {
  // SQLite gives a comparison callback no way to report an error, so the exception has to be
  // caught and turned into an ordinary result.
  Connection->GetCollationManager().RegisterCollation(
      "BAD", TLiteCollationMethod([](const std::string&, const std::string&) -> int {
        throw std::runtime_error("bad compare");
      }));
  // A failing comparison answers "equal".
  EXPECT_EQ(Scalar("select 'a' = 'b' collate BAD"), "1");
  // Without the collation the same comparison gives 0, so the 1 above came from the failing
  // callback and the connection still works.
  EXPECT_EQ(Scalar("select 'a' = 'b'"), "0");
}

}  // namespace
}  // namespace vex::test
