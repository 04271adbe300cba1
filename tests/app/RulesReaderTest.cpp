// The rules file as the passes read it: a file that is not there is named,
// and a number key that holds no integer says which key of which file.
#include "RulesReader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ConversionFixtures.h"
#include "ShapeFixture.h"

namespace vex::test {
namespace {

// Runs whole conversions with broken rules files and checks the exact message that comes back,
// then calls TRulesReader on its own for one more key. Each run writes its inputs to a temporary
// folder, and a recording host keeps the messages and counts the closes. A missing file is
// reported through the host, while a malformed number leaves the run as an EConvertError.
class RulesReader : public TBoundEngineTest {
 protected:
  TConversionInput Input(const std::string& rulesPath) {
    WriteFileBytes(FDir.File("fix.dpf"), kShapeFixtureDatabase);
    TConversionInput input;
    input.Databases = {FDir.File("fix.dpf")};
    input.RulesPath = rulesPath;
    input.OutputFolder = FDir.Path() + "/";
    input.MultiplierText = "10";
    return input;
  }

  TTempDir FDir;
  TRecordingHost FHost;
};

TEST_F(RulesReader, MissingFileIsNamed) {
  // A folder is not a rules file either: FDir.Path() must give the same message as a name that
  // does not exist.
  for (const std::string& path : {FDir.File("none.rul"), FDir.Path()}) {
    SCOPED_TRACE(path);
    FHost = TRecordingHost();
    RunConversion(Input(path), FHost);
    EXPECT_EQ(FHost.Messages, std::vector<std::string>{"Правила: Файл " + path + " не найден"});
    EXPECT_EQ(FHost.Closes, 1);
    // The run stops before layer 1, so it leaves no output.
    EXPECT_FALSE(std::filesystem::exists(FDir.File("fix_L1.shp")));
  }
}

TEST_F(RulesReader, IntegerKeysNameTheKeyAndTheFile) {
  const std::string rules = FDir.File("fix.rul");
  struct TCase {
    const char* Name;
    std::string From, To;  // replaced in the fixture's rules
    std::string Message;
  } cases[] = {
      {"CountLayers", "CountLayers=4", "CountLayers=three",
       "Правила " + rules + ", [MAIN] CountLayers: 'three' is not a valid integer value"},
      {"CountCode", "CountCode=2", "CountCode=2x",
       "Правила " + rules + ", [Layer1] CountCode: '2x' is not a valid integer value"},
      {"ScaleCode", "ScaleCode=1", "ScaleCode=1.5",
       "Правила " + rules + ", [Layer1] ScaleCode: '1.5' is not a valid integer value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = kShapeFixtureRules;
    // Without this check a changed fixture would make replace throw std::out_of_range.
    ASSERT_NE(text.find(c.From), std::string::npos);
    // Replaces the first match, so ScaleCode=1 changes in Layer1 and stays in Layer4.
    text.replace(text.find(c.From), c.From.size(), c.To);
    WriteFileBytes(rules, text);
    FHost = TRecordingHost();
    try {
      RunConversion(Input(rules), FHost);
      ADD_FAILURE() << "the run ended normally";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // The attribute pass's own number key, read through the same reader.
  WriteFileBytes(rules, "[Layer2]\nCountSem=two\n");
  // Built directly on a file without [MAIN], which a whole run would need.
  TRulesReader reader(rules);
  try {
    reader.ToInteger("Layer2", "CountSem", reader.Read("Layer2", "CountSem"));
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(),
              "Правила " + rules + ", [Layer2] CountSem: 'two' is not a valid integer value");
  }
}

}  // namespace
}  // namespace vex::test
