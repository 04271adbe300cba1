// The run over the chosen databases: the divisor from the window's choice,
// the log and status bar, databases that cannot be opened, ANSI paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "ConversionFixtures.h"
#include "FormatSettings.h"
#include "ShapeFixture.h"
#include "ShapeReaders.h"

namespace vex::test {
namespace {

TEST(ConversionRun, RefusesMultipliersThatBreakCoordinates) {
  enum TOutcome { Divides, Refused, NotANumber };
  struct TCase {
    const char* text;
    bool geographic;
    TOutcome outcome;
    double divisor;
  } cases[] = {
      {"10000000", true, Divides, 10000000},
      {" 2.5 ", true, Divides, 2.5},
      {"-10", true, Divides, -10},
      {"1e-3", true, Divides, 0.001},
      {"anything", false, Divides, 1},  // plane coordinates: the text is not read
      {"0", false, Divides, 1},
      {"0", true, Refused, 0},
      {"-0.0", true, Refused, 0},
      {"1e-310", true, Refused, 0},  // the division overflows
      {"1e-400", true, Refused, 0},  // below the double range
      {"1e400", true, Refused, 0},   // beyond it
      {"", true, NotANumber, 0},
      {"abc", true, NotANumber, 0},
      {"inf", true, NotANumber, 0},
      {"nan", true, NotANumber, 0},
      {"0x10", true, NotANumber, 0},
      {"1,5", true, NotANumber, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    switch (c.outcome) {
      case Divides:
        EXPECT_EQ(GetDivisor(c.geographic, c.text), c.divisor);
        break;
      case Refused:
        try {
          GetDivisor(c.geographic, c.text);
          ADD_FAILURE() << "accepted";
        } catch (const EInvalidMultiplier& e) {
          EXPECT_EQ(e.Message(), std::string("Неверный множитель: ") + c.text);
        }
        break;
      case NotANumber:
        EXPECT_THROW(GetDivisor(c.geographic, c.text), EConvertError);
        break;
    }
  }
}

TEST(ConversionRun, MultiplierUsesTheDecimalSeparatorOfTheSettings) {
  TFormatSettingsScope scope;
  FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(GetDivisor(true, "2,5"), 2.5);
  EXPECT_THROW(GetDivisor(true, "2.5"), EConvertError);
}

class ConversionRunFiles : public TBoundEngineTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    WriteFileBytes(FDir.File(name), text);
    return FDir.File(name);
  }
  TConversionInput Input(std::vector<std::string> databases) {
    TConversionInput input;
    input.Databases = std::move(databases);
    input.RulesPath = Write("fix.rul", kShapeFixtureRules);
    input.OutputFolder = FDir.Path() + "/";
    input.MultiplierText = "10";
    return input;
  }

  TTempDir FDir;
  TRecordingHost FHost;
};

TEST_F(ConversionRunFiles, InvalidMultiplierLeavesTheWindowAsItWas) {
  TConversionInput input = Input({Write("fix.dpf", kShapeFixtureDatabase)});
  input.MultiplierText = "0";
  FHost.Log = {"earlier"};
  EXPECT_THROW(RunConversion(input, FHost), EInvalidMultiplier);
  EXPECT_EQ(FHost.LogClears, 0);
  EXPECT_EQ(FHost.Log, std::vector<std::string>{"earlier"});
  EXPECT_TRUE(FHost.Selected.empty());
  EXPECT_FALSE(std::filesystem::exists(FDir.File("fix_L1.shp")));
}

TEST_F(ConversionRunFiles, ConvertsEveryDatabaseAndGoesOnAfterOneThatFailsToOpen) {
  const std::string good = Write("first.dpf", kShapeFixtureDatabase);
  const std::string malformed = Write("second.dpf", "KVDB 1\nP 1 2\n");
  const std::string missing = FDir.File("third.dpf");
  const std::string last = Write("fourth.dpf", kShapeFixtureDatabase);
  FHost.Log = {"earlier"};
  const TConversionResult result = RunConversion(Input({good, malformed, missing, last}), FHost);
  EXPECT_EQ(FHost.LogClears, 1);
  EXPECT_EQ(FHost.Selected, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(FHost.Status[0], last);
  // Each says why: the line of a malformed file, a missing one.
  EXPECT_EQ(FHost.Messages, (std::vector<std::string>{
                                "Ошибка открытия базы данных: " + malformed +
                                    " (ошибка формата, line 2: \"P\" before the first OBJ)",
                                "Ошибка открытия базы данных: " + missing + " (файл не найден)"}));
  ASSERT_EQ(FHost.Messages.size(), 2u);
  EXPECT_EQ(FHost.Closes, 2);
  // The log says which databases failed, and why, between their own lines.
  const std::string hyphens(43, '-');
  ASSERT_EQ(FHost.Log.size(), 2u * 11 + 2 * 3);
  EXPECT_EQ(FHost.Log[0], "1. База данных: " + good);
  EXPECT_EQ(FHost.Log[10], hyphens);
  EXPECT_EQ(FHost.Log[11], "2. База данных: " + malformed);
  EXPECT_EQ(FHost.Log[12], "   " + FHost.Messages[0]);
  EXPECT_EQ(FHost.Log[13], hyphens);
  EXPECT_EQ(FHost.Log[14], "3. База данных: " + missing);
  EXPECT_EQ(FHost.Log[15], "   " + FHost.Messages[1]);
  EXPECT_EQ(FHost.Log[16], hyphens);
  EXPECT_EQ(FHost.Log[17], "4. База данных: " + last);
  // The run's account of what failed, for the window's summary.
  EXPECT_EQ(result.Failures, FHost.Messages);
  EXPECT_EQ(ReadWithShpdump(FDir.File("first_L2")).Records.size(), 9u);
  EXPECT_EQ(ReadWithShpdump(FDir.File("fourth_L2")).Records.size(), 9u);
  EXPECT_FALSE(std::filesystem::exists(FDir.File("second_L1.shp")));
}

TEST_F(ConversionRunFiles, RunWithoutRulesStopsAtTheFirstKey) {
  // Command-line mode with the rules dialog cancelled: no rules path.
  TConversionInput input = Input({Write("fix.dpf", kShapeFixtureDatabase)});
  input.RulesPath.clear();
  RunConversion(input, FHost);
  EXPECT_EQ(FHost.Messages, std::vector<std::string>{"Правила: Ошибка в параметре CodeTP"});
  EXPECT_EQ(FHost.Closes, 1);
  EXPECT_FALSE(std::filesystem::exists(FDir.File("fix_L1.shp")));
}

// On this system a file name is the program's UTF-8, whatever code page the
// tables use: databases and output folders named with letters outside code
// page 1251 (Latin, Chinese) are reached as well as Cyrillic ones.
TEST_F(ConversionRunFiles, PathsGoToTheFileSystemAsTheyAre) {
  struct TCase {
    const char* Folder;
    const char* Database;
  } cases[] = {
      {"выход", "карта.v1"},
      {"Müller", "Straße"},
      {"输出", "地图"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Folder);
    std::filesystem::create_directory(FDir.File(c.Folder));
    const std::string database =
        Write(std::string(c.Folder) + "/" + c.Database + ".dpf", kShapeFixtureDatabase);
    TConversionInput input = Input({database});
    input.OutputFolder = FDir.File(c.Folder) + "/";
    FHost = TRecordingHost();
    RunConversion(input, FHost);
    EXPECT_TRUE(FHost.Messages.empty()) << FHost.Messages.front();
    EXPECT_EQ(FHost.Closes, 0);
    const std::string base = FDir.File(c.Folder) + "/" + c.Database;
    EXPECT_EQ(ReadWithOgrinfo(base + "_L3").Records.size(), 3u);
    EXPECT_EQ(ReadWithShpdump(base + "_L2").Records.size(), 9u);
  }
}

// The layer files are the database's name, "_L", the layer number and the
// extension: a name they cannot be made from is refused before anything is
// written, and one that just fits is converted.
TEST_F(ConversionRunFiles, NameThatCannotBeMadeIsRefusedFirst) {
  // "_L4.shp" after the name: 248 bytes of name make 255.
  const std::string fits = Write(std::string(248, 'a') + ".dpf", kShapeFixtureDatabase);
  const std::string tooLong = Write(std::string(249, 'b') + ".dpf", kShapeFixtureDatabase);
  const TConversionResult result = RunConversion(Input({fits, tooLong}), FHost);
  EXPECT_EQ(FHost.Messages, std::vector<std::string>{"Ошибка открытия базы данных: " + tooLong +
                                                     " (имя файлов слоёв длиннее 255 байт)"});
  EXPECT_EQ(result.Failures, FHost.Messages);
  EXPECT_EQ(ReadWithShpdump(FDir.File(std::string(248, 'a') + "_L4")).Records.size(), 0u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
    files += entry.path().filename().string().rfind("bbb", 0) == 0;
  EXPECT_EQ(files, 1u);  // the database alone
}

TEST_F(ConversionRunFiles, BundledSampleGivesValidShapefiles) {
  // The sample the run script opens: lines with breaks, lakes with islands,
  // an assembled forest and wells, read back by shapelib and GDAL.
  const std::string samples = VEX_SOURCE_DIR "/samples/";
  std::filesystem::copy_file(samples + "sample.dpf", FDir.File("sample.dpf"));
  TConversionInput input;
  input.Databases = {FDir.File("sample.dpf")};
  input.RulesPath = samples + "sample.rul";
  input.OutputFolder = FDir.Path() + "/";
  RunConversion(input, FHost);
  EXPECT_TRUE(FHost.Messages.empty());
  const size_t records[] = {4, 3, 2};
  const size_t parts[] = {1 + 1 + 2 + 3, 3 + 1 + 2, 2};
  for (int layer = 1; layer <= 3; ++layer) {
    SCOPED_TRACE(layer);
    const std::string base = FDir.File("sample_L" + std::to_string(layer));
    const TShapeLayer bytes = DecodeShapefile(base);
    EXPECT_EQ(bytes.Records.size(), records[layer - 1]);
    size_t partCount = 0;
    for (const TShapeRecord& r : bytes.Records) partCount += r.Parts.size();
    EXPECT_EQ(partCount, parts[layer - 1]);
    ExpectLayer(ReadWithShpdump(base), bytes, "shpdump");
    ExpectLayer(ReadWithOgrinfo(base), bytes, "ogrinfo", layer == 2);
    if (layer == 2) ExpectNoInvalidPolygon(base);
  }
}

}  // namespace
}  // namespace vex::test
