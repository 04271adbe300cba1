// The attribute pass through a connection on the fake provider, whose server
// logs every statement and runs it in SQLite: the exact statement texts, the
// rows and values the fixture gives, the rules errors, a table that cannot be
// created, a refused insert, and table names that are no identifiers.
#include "AttributePass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "AttributeFixture.h"
#include "ConversionFixtures.h"
#include "FakeVexProvider.h"
#include "FormatSettings.h"
#include "NumText.h"
#include "Vex.h"

namespace vex::test {
namespace {

// A run over one database of the fixture, its tables written through a
// connection on the fake provider.
class AttributePass : public TBoundEngineTest {
 protected:
  // Also between the cases of a table: each case starts with a fresh host and
  // connection (and so its own statements).
  void SetUp() override {
    TBoundEngineTest::SetUp();
    FHost = TRecordingHost();
    FConnection = Construct<TVexConnection>(nullptr);
    FConnection->SetLoginPrompt(false);
    FConnection->SetProviderName(FakeProviderName);
  }

  TFakeConnection& Fake() {
    if (!FConnection->IConnection()) FConnection->GetICommandClass();
    return static_cast<TFakeConnection&>(*FConnection->IConnection());
  }
  TFakeServer& Server() { return Fake().Server(); }
  // The statements that reached the server, without connects and disconnects.
  std::vector<std::string> Statements() {
    std::vector<std::string> statements;
    for (const std::string& line : Server().Log)
      if (line != "CONNECT" && line.rfind("DISCONNECT", 0) != 0) statements.push_back(line);
    return statements;
  }

  // Converts the fixture database under `name` with `rules`.
  void Convert(const std::string& rules = kAttributeFixtureRules,
               const std::string& name = "fix.dpf") {
    RunConversion(FixtureRunInput(FDir, FConnection.get(), rules, name), FHost);
  }

  TTempDir FDir;
  TRecordingHost FHost;
  std::unique_ptr<TVexConnection> FConnection;
};

const std::vector<std::string> kFixtureStatements = {
    kFixtureCreateL1,
    "insert into fix_L1 (Num,Code,Number,Height,Name,Width,Depth,Ratio) values  "
    "(1,'31.1',1,120,'O''Brien',2.5,-7,0.100000001490116)",
    "insert into fix_L1 (Num,Code,Number,Width) values  (2,'31.1',5,-1234.5678)",
    "insert into fix_L1 (Num,Code,Number,Height,Ratio) values  (3,'31.2',3,-2147483648,3.5)",
    "CREATE TABLE fix_L2 (Num numeric(10.0),Code char(20),Number numeric(10.0))",
    "insert into fix_L2 (Num,Code,Number) values  (1,'51',10)",
    "insert into fix_L2 (Num,Code,Number) values  (2,'51',12)",
    "insert into fix_L2 (Num,Code,Number) values  (3,'51',13)",
    "insert into fix_L2 (Num,Code,Number) values  (4,'51',16)",
    "insert into fix_L2 (Num,Code,Number) values  (5,'51',20)",
    "insert into fix_L2 (Num,Code,Number) values  (6,'51',23)",
    "insert into fix_L2 (Num,Code,Number) values  (7,'51',24)",
    "insert into fix_L2 (Num,Code,Number) values  (8,'51',25)",
    "CREATE TABLE fix_L3 (Num numeric(10.0),Code char(20),Number numeric(10.0),Label "
    "char(40),Elev numeric(10.2))",
    "insert into fix_L3 (Num,Code,Number,Label) values  (1,'61',30,'Колодец №1')",
    "insert into fix_L3 (Num,Code,Number,Elev) values  (2,'61',31,123.25)",
    "insert into fix_L3 (Num,Code,Number) values  (3,'61',32)",
    "insert into fix_L3 (Num,Code,Number) values  (4,'61',34)",
    "insert into fix_L3 (Num,Code,Number,Label) values  "
    "(5,'61',4294967294,'Brook: A&B {x} \"q\" :p')",
    "CREATE TABLE fix_L4 (Num numeric(10.0),Code char(20),Number numeric(10.0),Height "
    "numeric(10.0))",
};

TEST_F(AttributePass, StatementsAreTheExactTexts) {
  Convert();
  EXPECT_TRUE(FHost.Messages.empty());
  EXPECT_EQ(Statements(), kFixtureStatements);
  // Each table is created over a connection of its own; its rows come over
  // the next one, which lasts until the layer ends.
  std::vector<std::string> shape;
  for (const std::string& line : Server().Log)
    shape.push_back(line == "CONNECT" || line.rfind("DISCONNECT", 0) == 0 ? line
                    : line.rfind("CREATE", 0) == 0                        ? "CREATE"
                                                                          : "INSERT");
  std::vector<std::string> expected;
  for (int rows : {3, 8, 5, 0}) {
    for (const char* s : {"CONNECT", "CREATE", "DISCONNECT timeout=15", "CONNECT"})
      expected.push_back(s);
    expected.insert(expected.end(), static_cast<size_t>(rows), "INSERT");
    expected.push_back("DISCONNECT timeout=15");
  }
  EXPECT_EQ(shape, expected);
  EXPECT_FALSE(FConnection->Connected());
  // The server holds what the statements say.
  EXPECT_EQ(Server().Query("select Num, Code, Number, Name, Depth from fix_L1"),
            (std::vector<std::string>{"1|31.1|1|O'Brien|-7", "2|31.1|5|NULL|NULL",
                                      "3|31.2|3|NULL|NULL"}));
  EXPECT_EQ(Server().Query("select Label from fix_L3 where Number = 4294967294"),
            std::vector<std::string>{"Brook: A&B {x} \"q\" :p"});
  // The status bar showed every row written.
  ASSERT_FALSE(FHost.StatusTexts.empty());
  EXPECT_EQ(FHost.StatusTexts.back(), "Атрибуты: Слой=3 Код=61 Номер=4294967294");
  EXPECT_EQ(std::count_if(FHost.StatusTexts.begin(), FHost.StatusTexts.end(),
                          [](const std::string& s) { return s.rfind("Атрибуты: ", 0) == 0; }),
            3 + 8 + 5);
}

TEST_F(AttributePass, DecimalCommaInTheSettingsStillWritesAPoint) {
  TFormatSettingsScope scope;
  FormatSettings().DecimalSeparator = ',';
  Convert();
  EXPECT_EQ(Statements(), kFixtureStatements);
}

// Rules of a line layer that converts, then the layer under test.
const std::string kGoodMain = "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=2\n";
const std::string kGoodLayer1 =
    "[Layer1]\nCountCode=1\nScaleCode=1\nCode1=31.1\nTypeCode1=CODE\nCountSem=1\n"
    "NameSem1=Width\nTypeSem1=numeric(12.4)\nWidth1=8\n";
const std::string kAreaCode = "CountCode=1\nScaleCode=2\nCode1=51\nTypeCode1=CODE\n";

TEST_F(AttributePass, RulesErrorsEndThePassAndCloseTheWindow) {
  struct TCase {
    const char* Name;
    std::string Main;
    std::string Layer2;
    std::string Message;  // the attribute pass's, shown last
    bool CreatesL2;
  } cases[] = {
      {"no CountLayers", "[MAIN]\nCodeTP=41\nCodeVK=99\n", "", "CountLayers", false},
      {"no CountCode", kGoodMain, "ScaleCode=2\n", "Layer2->CountCode", false},
      {"no ScaleCode", kGoodMain, "CountCode=1\n", "Layer2->ScaleCode", false},
      {"no NameSem", kGoodMain, kAreaCode + "CountSem=2\nNameSem1=A\nTypeSem1=char(5)\n",
       "Layer2->NameSem2", false},
      {"no TypeSem", kGoodMain, kAreaCode + "CountSem=1\nNameSem1=A\n", "Layer2->TypeSem1", false},
      // "all" takes every code in the shape pass only.
      {"code all", kGoodMain, "CountCode=1\nScaleCode=2\nCode1=all\n", "Layer2->Code1", true},
      {"code not parsed", kGoodMain, "CountCode=1\nScaleCode=2\nCode1=5x\nTypeCode1=CODE\n",
       "Layer2->Code1", true},
      {"no TypeCode", kGoodMain, "CountCode=1\nScaleCode=2\nCode1=51\n", "Layer2->TypeCode1", true},
      {"feature key not parsed", kGoodMain,
       kAreaCode + "CountSem=1\nNameSem1=A\nTypeSem1=char(5)\nA1=5.x\n", "Layer2->A1", true},
      {"eleven feature codes", kGoodMain,
       kAreaCode + "CountSem=1\nNameSem1=A\nTypeSem1=char(5)\nA1=1+2+3+4+5+6+7+8+9+10+11\n",
       "Layer2->A1", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    Convert(c.Main + kGoodLayer1 + "[Layer2]\n" + c.Layer2);
    ASSERT_FALSE(FHost.Messages.empty());
    EXPECT_EQ(FHost.Messages.back(), "Правила: Ошибка в параметре " + c.Message);
    EXPECT_GE(FHost.Closes, 1);
    const std::vector<std::string> statements = Statements();
    const bool createsL1 = c.Main == kGoodMain;
    EXPECT_EQ(std::count(statements.begin(), statements.end(),
                         "CREATE TABLE fix_L1 (Num numeric(10.0),Code char(20),Number "
                         "numeric(10.0),Width numeric(12.4))"),
              createsL1 ? 1 : 0);
    EXPECT_EQ(
        std::count_if(statements.begin(), statements.end(),
                      [](const std::string& s) { return s.rfind("CREATE TABLE fix_L2", 0) == 0; }),
        c.CreatesL2 ? 1 : 0);
    // No row of the failing layer; its connection is closed however the layer ended.
    for (const std::string& s : statements) EXPECT_NE(s.rfind("insert into fix_L2", 0), 0u) << s;
    EXPECT_FALSE(FConnection->Connected());
  }
}

TEST_F(AttributePass, ScaleCodeZeroTakesObjectsWithoutKindFlags) {
  // The shape pass refuses the layer; the attribute pass takes object 6.
  Convert(kGoodMain + kGoodLayer1 +
          "[Layer2]\nCountCode=1\nScaleCode=0\nCode1=31.1\nTypeCode1=CODE\n");
  EXPECT_EQ(FHost.Messages,
            std::vector<std::string>{"Правила: Ошибка в параметре Layer2->ScaleCode"});
  const std::vector<std::string> statements = Statements();
  ASSERT_FALSE(statements.empty());
  EXPECT_EQ(statements.back(), "insert into fix_L2 (Num,Code,Number) values  (1,'31.1',6)");
}

TEST_F(AttributePass, TableThatCannotBeCreatedEndsThePassOfItsDatabaseOnly) {
  // The same database twice: the fake server already holds its first table
  // when the second conversion creates it.
  TConversionInput input = FixtureRunInput(FDir, FConnection.get());
  const std::string db = input.Databases[0];
  input.Databases = {db, db};
  RunConversion(input, FHost);
  ASSERT_EQ(FHost.Messages.size(), 1u);
  EXPECT_EQ(FHost.Messages[0],
            "Ошибка при создании DBF-файла (Слой 1, fix_L1.DBF: table fix_L1 already exists)");
  EXPECT_EQ(FHost.Closes, 0);  // the window stays open
  // The log says so within the database's block.
  EXPECT_NE(std::find(FHost.Log.begin(), FHost.Log.end(), "   " + FHost.Messages[0]),
            FHost.Log.end());
  // The refused statement (which the fake does not log) and nothing after it.
  EXPECT_EQ(Statements(), kFixtureStatements);
  const std::vector<std::string>& log = Server().Log;
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"CONNECT", "DISCONNECT timeout=15"}));
  EXPECT_FALSE(FConnection->Connected());
  // The run went on to its end.
  EXPECT_EQ(FHost.Log.back(), std::string(43, '-'));
  EXPECT_EQ(std::count(FHost.Log.begin(), FHost.Log.end(), "2. База данных: " + db), 1);

  // A connection that cannot be made is reported the same way.
  FHost = TRecordingHost();
  Server().Down = true;
  Convert();
  EXPECT_EQ(FHost.Messages,
            std::vector<std::string>{
                "Ошибка при создании DBF-файла (Слой 1, fix_L1.DBF: fake server: down)"});
}

TEST_F(AttributePass, RefusedInsertEndsTheRun) {
  std::string rules = kAttributeFixtureRules;
  const std::string type = "TypeSem1=numeric(11.0)";
  rules.replace(rules.find(type), type.size(), "TypeSem1=numeric(11.0) check (Height < 100)");
  EXPECT_THROW(Convert(rules), EDAError);
  const std::vector<std::string> statements = Statements();
  ASSERT_EQ(statements.size(), 2u);  // the table, then the refused row
  EXPECT_EQ(statements[1].rfind("insert into fix_L1", 0), 0u);
  EXPECT_FALSE(FConnection->Connected());
  EXPECT_TRUE(FHost.Messages.empty());
}

TEST_F(AttributePass, NamesThatAreNoIdentifiersAreQuoted) {
  for (const char* name : {"sample-2", "my map", "карта"}) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    Convert(kAttributeFixtureRules, std::string(name) + ".dpf");
    EXPECT_TRUE(FHost.Messages.empty());
    const std::string table = std::string("\"") + name + "_L1\"";
    const std::vector<std::string> statements = Statements();
    ASSERT_FALSE(statements.empty());
    EXPECT_EQ(statements.front().rfind("CREATE TABLE " + table + " (", 0), 0u);
    EXPECT_EQ(Server().Query("select count(*) from " + table), std::vector<std::string>{"3"});
  }
}

TEST_F(AttributePass, ColumnNamesThatAreNoIdentifiersAreQuoted) {
  Convert(kOddColumnRules);
  EXPECT_TRUE(FHost.Messages.empty());
  const std::vector<std::string> statements = Statements();
  ASSERT_EQ(statements.size(), 6u);
  EXPECT_EQ(statements[0],
            "CREATE TABLE fix_L1 (Num numeric(10.0),Code char(20),Number numeric(10.0),"
            "\"Order\" char(40),\"my col\" numeric(10.2),\"Высота\" char(40),"
            "\"select\" numeric(10.2),\"it\"\"s\" numeric(10.2))");
  EXPECT_EQ(statements[1],
            "insert into fix_L1 (Num,Code,Number,\"Order\",\"Высота\") values  "
            "(1,'61',30,'Колодец №1','Колодец №1')");
  EXPECT_EQ(statements[2],
            "insert into fix_L1 (Num,Code,Number,\"my col\",\"select\",\"it\"\"s\") values  "
            "(2,'61',31,123.25,123.25,123.25)");
  // The server took every name as the rules wrote it.
  EXPECT_EQ(Server().Query("select \"Order\", \"my col\", \"Высота\", \"select\", \"it\"\"s\" "
                           "from fix_L1 where Num <= 2 order by Num"),
            (std::vector<std::string>{"Колодец №1|NULL|Колодец №1|NULL|NULL",
                                      "NULL|123.25|NULL|123.25|123.25"}));
}

TEST(AttributeValues, SqlNames) {
  struct TCase {
    std::string Name;
    std::string Sql;
  } cases[] = {
      {"Height", "Height"},
      {"_a9", "_a9"},
      {"Num", "Num"},
      {"Order", "\"Order\""},
      {"select", "\"select\""},
      {"Values", "\"Values\""},
      {"current_date", "\"current_date\""},
      {"Zap", "\"Zap\""},
      {"Orders", "Orders"},
      {"my col", "\"my col\""},
      {"it\"s", "\"it\"\"s\""},
      {"it's", "\"it's\""},
      {"2nd", "\"2nd\""},
      {"Высота", "\"Высота\""},
      {"a-b", "\"a-b\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SqlName(c.Name), c.Sql);
  }
}

TEST_F(AttributePass, FeatureCodeValues) {
  struct TCase {
    const char* Text;
    int32_t Result;
    int32_t Count;
  } cases[] = {
      {"5", 0, 1},
      {" 5.1 ", 0, 1},  // the engine reads it after ignoring the blanks
      {"5.1+5.2", 0, 2},
      {"1+2+3+4+5+6+7+8+9+10", 0, 10},
      {"1+2+3+4+5+6+7+8+9+10+11", 1, 10},  // the list holds ten codes: refused
      {"5.1+", 1, 1},
      {"+5.1", 1, 0},
      {"5.1++5.2", 1, 1},
      {"5.x", 1, 0},
      {"", 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::array<GisCodeListEntry, kFeatureCodeCapacity> codes{};
    int32_t count = -1;
    EXPECT_EQ(ParseFeatureCodes(c.Text, codes, count), c.Result);
    EXPECT_EQ(count, c.Count);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(codes[static_cast<size_t>(i)].Flag, 1);
  }
  std::array<GisCodeListEntry, kFeatureCodeCapacity> codes{};
  int32_t count = 0;
  ASSERT_EQ(ParseFeatureCodes("5.1+41.0.2", codes, count), 0);
  EXPECT_EQ(codes[0].Code.Words[0], 5);
  EXPECT_EQ(codes[0].Code.Words[1], 1);
  EXPECT_EQ(codes[1].Code.Words[0], 41);
  EXPECT_EQ(codes[1].Code.Words[2], 2);
}

// A feature value holding a number at its start, or a text from its second byte.
template <class T>
GisValue NumberValue(T number) {
  GisValue value{};
  std::memcpy(value.Bytes, &number, sizeof number);
  return value;
}
GisValue TextValue(const std::string& bytes) {
  GisValue value{};
  std::memcpy(value.Bytes + 1, bytes.data(), std::min(bytes.size(), sizeof value.Bytes - 1));
  return value;
}

TEST(AttributeValues, FeatureValueTexts) {
  struct TCase {
    const char* Name;
    int32_t Type;
    GisValue Value;
    bool Written;
    std::string Text;
  } cases[] = {
      {"int16", 1, NumberValue<int16_t>(-32768), true, "-32768"},
      {"double", 2, NumberValue(0.1), true, "0.1"},
      {"double exponent", 2, NumberValue(-1.5e-7), true, "-1.5E-7"},
      {"int32", 3, NumberValue<int32_t>(2147483647), true, "2147483647"},
      {"text", 4, TextValue("it's"), true, "'it''s'"},
      // Cyrillic in the ANSI code page (1251) becomes UTF-8.
      {"ansi text", 4, TextValue("\xc4\xee\xec"), true, "'Дом'"},
      // A text without terminator ends with the value.
      {"full text", 4, TextValue(std::string(300, 'a')), true,
       "'" + std::string(kvelta::kValueSize - 1, 'a') + "'"},
      {"float", 6, NumberValue(5.1f), true, "5.09999990463257"},
      {"point position", 5, NumberValue<int32_t>(7), false, ""},
      {"unknown", 9, NumberValue<int32_t>(7), false, ""},
      {"zero", 0, NumberValue<int32_t>(7), false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GisDescriptor descriptor{};
    descriptor.ValueType = c.Type;
    std::string text = "untouched";
    EXPECT_EQ(FeatureValueText(descriptor, c.Value, text), c.Written);
    if (c.Written) {
      EXPECT_EQ(text, c.Text);
    }
  }
}

// A number's text is the framework's extended-precision text of it, digit
// for digit, whichever way it is made: near the switch to exponent form, at
// rounding ties of the 15th digit, for floats and for random bit patterns.
TEST(AttributeValues, FloatTextsAreTheFrameworks) {
  const TFormatSettings point{};
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 1.0,
                                 -1.0,
                                 0.1,
                                 1e-4,
                                 1.5e-4,
                                 1e-5,
                                 9.99999999999999e14,
                                 1e15,
                                 1e16,
                                 123456789012345.6,
                                 0.5,
                                 2.5e-3,
                                 4780.389,
                                 1e300,
                                 -1e-300,
                                 5e-324,
                                 1.7976931348623157e308,
                                 0.3000000000000000444,
                                 999999999999999.5,
                                 100000000000000.25};
  std::mt19937_64 random(20261213);
  for (int i = 0; i < 20000; ++i) {
    double d;
    const uint64_t bits = random();
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) doubles.push_back(d);
    // Decimal values with three places, as measured values usually are.
    doubles.push_back(
        static_cast<double>(static_cast<int64_t>(random() % 2000000000) - 1000000000) / 1000);
  }
  std::string text;
  GisDescriptor descriptor{};
  for (double d : doubles) {
    descriptor.ValueType = kvelta::kValueDouble;
    ASSERT_TRUE(FeatureValueText(descriptor, NumberValue(d), text));
    ASSERT_EQ(text, FloatToStr(d, point)) << std::hexfloat << d;
    const float f = static_cast<float>(d);
    if (!std::isfinite(f)) continue;
    descriptor.ValueType = kvelta::kValueFloat;
    ASSERT_TRUE(FeatureValueText(descriptor, NumberValue(f), text));
    ASSERT_EQ(text, FloatToStr(f, point)) << std::hexfloat << f;
  }
}

TEST(AttributeValues, TableNames) {
  struct TCase {
    std::string Database;
    int Layer;
    std::string Name;
  } cases[] = {
      {"fix", 1, "fix_L1"},
      {"_a9", 12, "_a9_L12"},
      {"sample-2", 1, "\"sample-2_L1\""},
      {"my map", 3, "\"my map_L3\""},
      {"2016", 1, "\"2016_L1\""},
      {"say \"hi\"", 1, "\"say \"\"hi\"\"_L1\""},
      {"карта", 1, "\"карта_L1\""},
      {"Müller", 2, "\"Müller_L2\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LayerTableName(c.Database, c.Layer), c.Name);
  }
}

}  // namespace
}  // namespace vex::test
