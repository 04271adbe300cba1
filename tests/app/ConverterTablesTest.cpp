// The attribute tables end to end: the run writes them through a connection
// on the DBF provider, set up as the rules button sets up C1 (Direct mode,
// the rules' table format, the output folder), and they are read by
// python3's dbfread and by GDAL's ogrinfo, which pairs each x.shp with its
// table x.DBF.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AttributeFixture.h"
#include "CRVirtualQuery.h"
#include "ConversionFixtures.h"
#include "DBFConnectionVex.h"
#include "FakeVexProvider.h"
#include "FormatSettings.h"
#include "TableConnection.h"
#include "TableReaders.h"
#include "Vex.h"

namespace vex::test {
namespace {

class ConverterTables : public TBoundEngineTest {
 protected:
  // Also between the cases of a table: each case starts with an empty folder
  // and host, so no table of an earlier case is read as this one's.
  void SetUp() override {
    TBoundEngineTest::SetUp();
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
      std::filesystem::remove_all(entry.path());
    FHost = TRecordingHost();
    FConnection = Construct<TVexConnection>(nullptr);
    FConnection->SetLoginPrompt(false);
    FConnection->SetProviderName("DBF");
  }
  // The fixture's input, C1's configuration for `format` and the output folder.
  TConversionInput Input(const std::string& format = "dfdBaseIII",
                         const std::string& name = "fix.dpf",
                         const std::string& rules = kAttributeFixtureRules,
                         const std::string& database = AttributeFixtureDatabase()) {
    SetTableConnectionOptions(*FConnection, format);
    FConnection->SetDatabase(FDir.Path());
    return FixtureRunInput(FDir, FConnection.get(), rules, name, database);
  }
  void Convert(const std::string& format = "dfdBaseIII", const std::string& name = "fix.dpf",
               const std::string& rules = kAttributeFixtureRules) {
    RunConversion(Input(format, name, rules), FHost);
  }

  TTempDir FDir;
  TRecordingHost FHost;
  std::unique_ptr<TVexConnection> FConnection;
};

using TRows = std::vector<std::vector<std::string>>;

const std::vector<TTableField> kFixedFields = {
    {"Num", "N", 20, 0}, {"Code", "C", 20, 0}, {"Number", "N", 20, 0}};

std::vector<TTableField> FixedFieldsAnd(std::vector<TTableField> fields) {
  fields.insert(fields.begin(), kFixedFields.begin(), kFixedFields.end());
  return fields;
}

// What the fixture's tables hold (AttributeFixture.h): the rules' numeric
// types become N 20.0, char(n) C n.
const std::vector<TTableField> kL1Fields = FixedFieldsAnd({{"Height", "N", 20, 0},
                                                           {"Name", "C", 20, 0},
                                                           {"Width", "N", 20, 0},
                                                           {"Depth", "N", 20, 0},
                                                           {"Ratio", "N", 20, 0}});
const TRows kL1Rows = {
    {"1", "31.1", "1", "120", "O'Brien", "2.5", "-7", "0.100000001490116"},
    {"2", "31.1", "5", "NULL", "", "-1234.5678", "NULL", "NULL"},
    {"3", "31.2", "3", "-2147483648", "", "NULL", "NULL", "3.5"},
};

TEST_F(ConverterTables, FixtureTablesAsDbfreadReadsThem) {
  Convert();
  EXPECT_TRUE(FHost.Messages.empty());
  const TTable l1 = ReadWithDbfread(FDir.File("fix_L1.DBF"));
  EXPECT_EQ(l1.Version, 3);
  EXPECT_EQ(l1.Fields, kL1Fields);
  EXPECT_EQ(l1.Rows, kL1Rows);

  const TTable l2 = ReadWithDbfread(FDir.File("fix_L2.DBF"));
  EXPECT_EQ(l2.Fields, kFixedFields);  // no CountSem
  TRows l2Rows;
  int num = 0;
  for (const char* number : {"10", "12", "13", "16", "20", "23", "24", "25"})
    l2Rows.push_back({std::to_string(++num), "51", number});
  EXPECT_EQ(l2.Rows, l2Rows);

  const TTable l3 = ReadWithDbfread(FDir.File("fix_L3.DBF"));
  EXPECT_EQ(l3.Fields, FixedFieldsAnd({{"Label", "C", 40, 0}, {"Elev", "N", 20, 0}}));
  EXPECT_EQ(l3.Rows, (TRows{{"1", "61", "30", "Колодец №1", "NULL"},
                            {"2", "61", "31", "", "123.25"},
                            {"3", "61", "32", "", "NULL"},
                            {"4", "61", "34", "", "NULL"},
                            {"5", "61", "4294967294", "Brook: A&B {x} \"q\" :p", "NULL"}}));

  const TTable l4 = ReadWithDbfread(FDir.File("fix_L4.DBF"));
  EXPECT_EQ(l4.Fields, FixedFieldsAnd({{"Height", "N", 20, 0}}));
  EXPECT_TRUE(l4.Rows.empty());
}

TEST_F(ConverterTables, OgrinfoPairsEachShapefileWithItsTable) {
  // Layer 2's shapefile and table hold the same objects in the same order.
  Convert();
  const TOgrAttributes layer = ReadAttributesWithOgrinfo(FDir.File("fix_L2.shp"));
  EXPECT_EQ(layer.Fields,
            (std::vector<TTableField>{
                {"Num", "Real", 20, 0}, {"Code", "String", 20, 0}, {"Number", "Real", 20, 0}}));
  std::vector<std::string> numbers;
  for (const auto& feature : layer.Features) numbers.push_back(feature.at("Number"));
  EXPECT_EQ(numbers, (std::vector<std::string>{"10", "12", "13", "16", "20", "23", "24", "25"}));
}

TEST_F(ConverterTables, EveryTableFormatGivesATableItsReadersAccept) {
  for (const char* format :
       {"dfdBaseIII", "dfdBaseIV", "dfdBaseV", "dfFoxPro2", "dfVisualFoxPro", "dfHiPerSix"}) {
    SCOPED_TRACE(format);
    TearDown();
    SetUp();
    Convert(format);
    EXPECT_TRUE(FHost.Messages.empty());
    const TTable l1 = ReadWithDbfread(FDir.File("fix_L1.DBF"));
    EXPECT_EQ(l1.Fields, kL1Fields);
    EXPECT_EQ(l1.Rows, kL1Rows);
  }
}

TEST_F(ConverterTables, DBaseSevenTableByItsBytes) {
  // No Debian reader reads dBase VII: its header and records are checked here.
  //   offset size  field
  //        0    1  version 4
  //        4    4  record count (little-endian)
  //        8    2  header length
  //       10    2  record length
  //       68   48  field descriptors: name (32 bytes), type, length, decimals
  Convert("dfdBaseVII");
  EXPECT_TRUE(FHost.Messages.empty());
  const std::string bytes = ReadFileBytes(FDir.File("fix_L1.DBF"));
  ASSERT_GT(bytes.size(), 68u + 48 * kL1Fields.size());
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(ReadLE32(bytes, 4), 3);
  const int headerLength = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
  const int recordLength = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
  EXPECT_EQ(recordLength, 1 + 20 * 8);
  for (size_t i = 0; i < kL1Fields.size(); ++i) {
    SCOPED_TRACE(kL1Fields[i].Name);
    const size_t at = 68 + 48 * i;
    EXPECT_EQ(std::string(bytes.c_str() + at), kL1Fields[i].Name);
    EXPECT_EQ(std::string(1, bytes[at + 32]), kL1Fields[i].Type);
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 33]), kL1Fields[i].Length);
    EXPECT_EQ(bytes[at + 34], 0);
  }
  EXPECT_EQ(bytes[68 + 48 * kL1Fields.size()], '\r');
  ASSERT_GE(bytes.size(), static_cast<size_t>(headerLength + 3 * recordLength));
  // The first record: not deleted, Name "O'Brien" padded with blanks.
  const size_t record = static_cast<size_t>(headerLength);
  EXPECT_EQ(bytes[record], ' ');
  EXPECT_EQ(bytes.substr(record + 1 + 4 * 20, 20), "O'Brien" + std::string(13, ' '));
}

TEST_F(ConverterTables, NamesThatAreNoIdentifiersNameTheirFiles) {
  for (const char* name : {"sample-2", "my map", "карта"}) {
    SCOPED_TRACE(name);
    Convert("dfdBaseIII", std::string(name) + ".dpf");
    EXPECT_TRUE(FHost.Messages.empty());
    const std::string base = FDir.File(std::string(name) + "_L");
    EXPECT_EQ(ReadWithDbfread(base + "1.DBF").Rows, kL1Rows);
    EXPECT_EQ(ReadAttributesWithOgrinfo(base + "2.shp").Features.size(), 8u);
  }
}

TEST_F(ConverterTables, ColumnNamesThatAreNoIdentifiersReachTheTable) {
  // The rules' first four columns: the provider's CREATE TABLE reader does
  // not take a doubled quote inside a quoted name yet, so the fifth, it"s,
  // is left to the statement tests (AttributePass.ColumnNamesThatAreNoIdentifiersAreQuoted).
  std::string rules = kOddColumnRules;
  rules.replace(rules.find("CountSem=5"), 10, "CountSem=4");
  Convert("dfdBaseIII", "fix.dpf", rules);
  EXPECT_TRUE(FHost.Messages.empty()) << testing::PrintToString(FHost.Messages);
  const TTable table = ReadWithDbfread(FDir.File("fix_L1.DBF"));
  EXPECT_EQ(table.Fields, FixedFieldsAnd({{"Order", "C", 40, 0},
                                          {"my col", "N", 20, 0},
                                          {"Высота", "C", 40, 0},
                                          {"select", "N", 20, 0}}));
  ASSERT_EQ(table.Rows.size(), 5u);
  EXPECT_EQ(table.Rows[0], (std::vector<std::string>{"1", "61", "30", "Колодец №1", "NULL",
                                                     "Колодец №1", "NULL"}));
  EXPECT_EQ(table.Rows[1], (std::vector<std::string>{"2", "61", "31", "", "123.25", "", "123.25"}));
}

TEST_F(ConverterTables, DecimalCommaInTheSettingsKeepsTheValues) {
  TFormatSettingsScope scope;
  FormatSettings().DecimalSeparator = ',';
  Convert();
  EXPECT_TRUE(FHost.Messages.empty());
  EXPECT_EQ(ReadWithDbfread(FDir.File("fix_L1.DBF")).Rows, kL1Rows);
  EXPECT_EQ(ReadWithDbfread(FDir.File("fix_L3.DBF")).Rows[1],
            (std::vector<std::string>{"2", "61", "31", "", "123.25"}));
}

TEST_F(ConverterTables, RerunReplacesTheTables) {
  Convert();
  Convert();
  EXPECT_TRUE(FHost.Messages.empty());
  EXPECT_EQ(ReadWithDbfread(FDir.File("fix_L1.DBF")).Rows, kL1Rows);
}

TEST_F(ConverterTables, TableTheProviderRefusesEndsThePass) {
  std::string rules = kAttributeFixtureRules;
  const std::string type = "TypeSem2=char(20)";
  rules.replace(rules.find(type), type.size(), "TypeSem2=char(300)");
  Convert("dfdBaseIII", "fix.dpf", rules);
  ASSERT_EQ(FHost.Messages.size(), 1u);
  const std::string& message = FHost.Messages[0];
  EXPECT_EQ(message.rfind("Ошибка при создании DBF-файла (", 0), 0u) << message;
  EXPECT_NE(message.find("300"), std::string::npos) << message;
  EXPECT_EQ(message.back(), ')');
  EXPECT_FALSE(std::filesystem::exists(FDir.File("fix_L2.DBF")));  // the pass ended
  // No layer got its table, so no shapefile is left without one.
  EXPECT_FALSE(std::filesystem::exists(FDir.File("fix_L2.shp")));
  EXPECT_FALSE(FConnection->Connected());
}

TEST_F(ConverterTables, ValueTooWideForItsColumnEndsTheRun) {
  std::string rules = kAttributeFixtureRules;
  rules.replace(rules.find("Width1=8"), 8, "Width1=8\nHeight1=8");
  std::string db = AttributeFixtureDatabase();
  db.replace(db.find("F 8 2 2.5"), 9, "F 8 2 1E300");
  const TConversionInput input = Input("dfdBaseIII", "fix.dpf", rules, db);
  try {
    RunConversion(input, FHost);
    ADD_FAILURE() << "the run ended normally";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("overflow"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(FConnection->Connected());
  // The layer lacks the row: none of its files is left.
  for (const char* file : {"fix_L1.DBF", "fix_L1.shp", "fix_L1.shx"})
    EXPECT_FALSE(std::filesystem::exists(FDir.File(file))) << file;
}

// The statements a run sends for `rules` and `database`, as a server that
// refuses none of them logs them (the fake provider's), without connects.
std::vector<std::string> StatementsOf(const std::string& rules, const std::string& database) {
  TTempDir dir;
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName(FakeProviderName);
  TRecordingHost host;
  RunConversion(FixtureRunInput(dir, connection.get(), rules, "fix.dpf", database), host);
  if (!connection->IConnection()) connection->GetICommandClass();
  std::vector<std::string> statements;
  for (const std::string& line :
       static_cast<TFakeConnection&>(*connection->IConnection()).Server().Log)
    if (line != "CONNECT" && line.rfind("DISCONNECT", 0) != 0) statements.push_back(line);
  return statements;
}

// The table files of a folder by name, with their bytes.
std::map<std::string, std::string> TableFiles(const std::string& folder) {
  std::map<std::string, std::string> tables;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".DBF")
      tables[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return tables;
}

// Point objects 100 … 99 + count of code 61, each with a label and an
// elevation, after the fixture's own.
std::string WithManyPoints(int count) {
  std::string database = AttributeFixtureDatabase();
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(100 + i);
    database += "OBJ " + number + " 61 0 20\nFP 41 " + number + " 7\nF 7 4 point " + number +
                "\nF 8 2 " + number + ".25\n";
  }
  return database;
}

// Whatever road the rows take to the table files, the tables hold what the
// run's statements, each sent alone outside a transaction, prepared as it
// stands and stopping at the first one refused, write: byte for byte, and the
// host hears the same. Where an error ends the run or the pass in the middle
// of a table, that table is not left.
TEST_F(ConverterTables, GatheredRowsGiveTheSameBytes) {
  std::string overflowInRow2 = AttributeFixtureDatabase();
  overflowInRow2.replace(overflowInRow2.find("F 8 2 -1234.5678"), 16, "F 8 2 1E300");
  std::string rulesErrorAtCode2 = kAttributeFixtureRules;
  rulesErrorAtCode2.replace(rulesErrorAtCode2.find("Height2=5.1"), 11, "Height2=5.1+");
  std::string pointsInDBaseSeven = kAttributeFixtureRules;
  pointsInDBaseSeven.replace(pointsInDBaseSeven.find("CountLayers=4"), 13, "CountLayers=3");
  struct TCase {
    const char* Name;
    std::string Format;
    std::string Rules;
    std::string Database;
    bool RunEnds;         // an error ends the run
    int NotWritten;       // layer files the host hears of
    size_t Messages;      // message boxes
    const char* Removed;  // the table of the layer the error ended, or null
  } cases[] = {
      {"fixture", "dfdBaseIII", kAttributeFixtureRules, AttributeFixtureDatabase(), false, 0, 0,
       nullptr},
      // More rows than one transaction takes and more bytes than one write.
      {"many points", "dfdBaseVII", pointsInDBaseSeven, WithManyPoints(20000), false, 0, 0,
       nullptr},
      {"value too wide in row 2", "dfdBaseIII", kAttributeFixtureRules, overflowInRow2, true, 1, 0,
       "fix_L1.DBF"},
      {"rules error after two rows", "dfdBaseIV", rulesErrorAtCode2, AttributeFixtureDatabase(),
       false, 0, 1, "fix_L1.DBF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    const TConversionInput input = Input(c.Format, "fix.dpf", c.Rules, c.Database);
    bool ended = false;
    try {
      RunConversion(input, FHost);
    } catch (const Exception&) {
      ended = true;
    }
    EXPECT_EQ(ended, c.RunEnds);
    EXPECT_EQ(FHost.NotWritten, c.NotWritten);
    EXPECT_EQ(FHost.Messages.size(), c.Messages);
    EXPECT_FALSE(FConnection->Connected());

    TTempDir one;
    auto alone = Construct<TVexConnection>(nullptr);
    alone->SetLoginPrompt(false);
    alone->SetProviderName("DBF");
    SetTableConnectionOptions(*alone, c.Format);
    alone->SetDatabase(one.Path());
    alone->Connect();
    // Each text prepared as it stands.
    dynamic_cast<TDBFConnection&>(*alone->IConnection())
        .DirectConnection()
        ->SetKeepsInsertShapes(false);
    for (const std::string& statement : StatementsOf(c.Rules, c.Database)) {
      try {
        alone->ExecSQL(statement);
      } catch (const Exception&) {
        break;
      }
    }
    alone->Disconnect();
    const std::map<std::string, std::string> expected = TableFiles(one.Path());
    ASSERT_FALSE(expected.empty());
    const std::map<std::string, std::string> written = TableFiles(FDir.Path());
    ASSERT_EQ(written.size(), expected.size() - (c.Removed ? 1 : 0));
    for (const auto& [name, bytes] : expected) {
      SCOPED_TRACE(name);
      if (c.Removed && name == c.Removed) {
        EXPECT_EQ(written.count(name), 0u);
        continue;
      }
      ASSERT_EQ(written.count(name), 1u);
      EXPECT_TRUE(written.at(name) == bytes) << "the table's bytes differ";
    }
  }
}

}  // namespace
}  // namespace vex::test
