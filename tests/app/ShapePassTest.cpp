// The shape pass: the fixture database through every branch, checked byte by
// byte and by shapelib and GDAL; rules errors, interrupted layers, files that
// cannot be created; line part breaks and the empty boxes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "ConversionFixtures.h"
#include "ShapeFixture.h"
#include "ShapePass.h"
#include "ShapeReaders.h"

namespace vex::test {
namespace {

// Converts small databases written as text and compares the resulting shapefiles, log, messages
// and status texts with exact expectations. Run writes the database and rules into a temporary
// folder, fills FInput and starts the conversion; the tests then read back the files that Base
// names. Rules errors are expected in the host's messages, and failed writes or malformed numbers
// as exceptions. The last tests need no files: they call OrientRings, CloseRings, LinePartStarts
// and ObjectKind with small tables. A separate tracker replaces the engine's read and close
// functions to find objects left open.
class ShapePass : public TBoundEngineTest {
 protected:
  // Runs one database with the given rules (multiplier 10 unless given).
  void Run(const std::string& database, const std::string& rules,
           const std::string& multiplier = "10", bool geographic = true) {
    WriteFileBytes(FDir.File("fix.dpf"), database);
    WriteFileBytes(FDir.File("fix.rul"), rules);
    FInput.Databases = {FDir.File("fix.dpf")};
    FInput.RulesPath = FDir.File("fix.rul");
    FInput.OutputFolder = FDir.Path() + "/";
    FInput.MultiplierText = multiplier;
    FInput.GeographicCoordinates = geographic;
    // FHost is not reset here: messages and log lines add up over several calls, so a test that
    // checks them after a second run assigns a new TRecordingHost first.
    RunConversion(FInput, FHost);
  }
  // Path without an extension, such as fix_L1 for layer 1; callers add .shp or .shx.
  std::string Base(int layer) const { return FDir.File("fix_L" + std::to_string(layer)); }

  TTempDir FDir;
  TConversionInput FInput;
  TRecordingHost FHost;
};

// The box a layer keeps when no point reaches it, as Xmin, Ymin, Xmax, Ymax. The minimums start
// above the maximums so that the first point replaces all four; 3600000000 and 900000000 divided
// by multiplier 10 give these values.
constexpr double kEmpty10[4] = {360000000, 90000000, -360000000, -90000000};

// The type is the shapefile code: 1 for points, 3 for lines, 5 for areas. The box must hold Xmin,
// Ymin, Xmax, Ymax; std::copy does not check its length.
TShapeLayer Layer(int type, std::initializer_list<double> box, std::vector<TShapeRecord> records) {
  TShapeLayer layer;
  layer.Type = type;
  std::copy(box.begin(), box.end(), layer.Box);
  layer.Records = std::move(records);
  return layer;
}

TEST_F(ShapePass, WritesEveryBranchOfTheFixture) {
  Run(kShapeFixtureDatabase, kShapeFixtureRules);
  EXPECT_TRUE(FHost.Messages.empty());
  EXPECT_EQ(FHost.Closes, 0);
  // The log is compared whole, so order counts: the warning about object 20 comes before the count
  // of layer 2, and that count of 9 includes its Null Shape.
  EXPECT_EQ(FHost.Log,
            (std::vector<std::string>{
                "1. База данных: " + FDir.File("fix.dpf"), "   Слой 1  (Линии)",
                "   Количество записей: 8", "   Слой 2  (Полигоны)",
                "   Слой 2: у объекта Код=51 Номер=20 нет контура, охватывающего площадь, записана "
                "пустая фигура",
                "   Количество записей: 9", "   Слой 3  (Точки)", "   Количество записей: 3",
                "   Слой 4  (Линии)", "   Количество записей: 0", std::string(43, '-')}));

  // The int32 limits divided by 10 are -214748364.8 and 214748364.7, so a division that dropped
  // the fraction would show here.
  const double lo = -2147483648 / 10.0, hi = 2147483647 / 10.0;
  const TShapeRecord noBreak = Shape({{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}});
  const TShapeRecord oneBreak = Shape({{{0, 1}, {1, 1}}, {{2, 1}, {3, 1}, {4, 1}}});
  // A line without points keeps its record, and its own box is the untouched starting box.
  const TShapeRecord noPoints = Shape({}, {kEmpty10[0], kEmpty10[1], kEmpty10[2], kEmpty10[3]});
  // Lines: 31.1 exactly (objects 1, 2, 5), then 31 with wildcards (1, 2, 3, 4294967295, 5).
  ExpectShapefile(Base(1), Layer(3, {lo, lo, hi, hi},
                                 {noBreak, oneBreak, noPoints, noBreak, oneBreak,
                                  Shape({{{0, 2}, {1, 2}}, {{2, 2}, {3, 2}}, {{4, 2}, {5, 2}}}),
                                  Shape({{{lo, lo}, {hi, hi}, {0, 0}}, {{0.5, 0.5}}}), noPoints}));

  // The fixture's holes run clockwise, as its outlines do: a hole is written
  // counter-clockwise, its points reversed; a hole that is its record's only
  // ring is an outline and keeps its order.
  const TPart hole = {{1, 2}, {1, 3}, {2, 3}, {1, 2}};
  const TPart holeReversed = {{1, 2}, {2, 3}, {1, 3}, {1, 2}};
  const TPart part19 = {{70, 0}, {70, 1}, {71, 1}, {70, 0}};
  // The records belong to objects 7, 10, 12, 13, 16, 20, 23, 24 and 25 in database order. Object
  // 16 takes parts 17 and 19 and skips 18, whose link has no part flag, and the missing part 20.
  // Its own points are not drawn but widen its box to -10 and 50.
  ExpectShapefile(
      Base(2),
      Layer(5, {-10, -10, 81, 50},
            {Shape({{{0, 0}, {0, 1}, {1, 1}, {0, 0}}}),
             Shape({{{0, 0}, {0, 10}, {10, 10}, {0, 0}}, holeReversed}),
             Shape({{{20, 0}, {20, 5}, {25, 5}, {20, 0}}}),
             Shape({{{30, 0}, {30, 10}, {40, 10}, {30, 0}}, {{31, 2}, {32, 3}, {31, 3}, {31, 2}}}),
             Shape({{{50, 0}, {50, 1}, {51, 1}, {50, 0}}, part19}, {-10, -10, 71, 50}), NullShape(),
             Shape({{{80, 0}, {80, 1}, {81, 1}, {80, 0}}}), Shape({part19}), Shape({hole})}));

  // Objects 30, 33 and 34 carry a usable position feature 41; 31 and 32 do not, so they leave no
  // record and do not widen the box.
  ExpectShapefile(Base(3),
                  Layer(1, {lo, 0.8, 1.5, hi},
                        {Shape({{{1.5, 2.5}}}), Shape({{{lo, hi}}}), Shape({{{0.7, 0.8}}})}));
  ExpectShapefile(Base(4), Layer(3, {kEmpty10[0], kEmpty10[1], kEmpty10[2], kEmpty10[3]}, {}));
}

// An empty line still states one part that starts at 0, unlike a Null Shape, which has no parts at
// all; the raw bytes tell the two apart.
TEST_F(ShapePass, RecordsWithoutPointsKeepTheirPart) {
  const char* const database = R"(KVDB 1
# a line without points
OBJ 1 31 0 80
# a plain area without points or links
OBJ 2 51 0 40
# a plain area without points whose only link names no object
OBJ 3 51 0 40
L 52 77 0 200
# a plain area without points, then a hole
OBJ 4 51 0 40
L 52 5 0 200
OBJ 5 52 0 40 SUB
P 10 10 10 20 20 20 10 10
)";
  // Code1=ALL matches every code, so the kind alone decides: ScaleCode 1 takes the line and
  // ScaleCode 2 the three areas.
  const char* const rules =
      "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=2\n"
      "[Layer1]\nCountCode=1\nScaleCode=1\nCode1=ALL\n"
      "[Layer2]\nCountCode=1\nScaleCode=2\nCode1=ALL\n";
  Run(database, rules);
  // Record content from the main file: content length in words, then for a
  // PolyLine or Polygon NumParts, NumPoints and the first part start. An area
  // with no ring is a Null Shape: its type 0 alone.
  struct TCase {
    const char* name;
    int layer;
    size_t record;
    int32_t words, type, parts, points, firstStart;
  } cases[] = {
      {"line without points", 1, 0, 24, 3, 1, 0, 0},
      {"area without points or links", 2, 0, 2, 0, 0, 0, 0},
      {"area without points or holes", 2, 1, 2, 0, 0, 0, 0},
      {"area without points, then a hole", 2, 2, (44 + 4 + 64) / 2, 5, 1, 4, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shp = ReadFileBytes(Base(c.layer) + ".shp");
    const std::string shx = ReadFileBytes(Base(c.layer) + ".shx");
    // An index entry is 8 bytes, after the 100-byte header, and starts with the record's offset in
    // 16-bit words, hence the factor 2. The first record is at word 50, so its byte position is
    // 100.
    const size_t at = 2 * static_cast<size_t>(ReadBE32(shx, 100 + 8 * c.record));
    EXPECT_EQ(ReadBE32(shp, at + 4), c.words);
    EXPECT_EQ(ReadLE32(shp, at + 8), c.type);
    // A Null Shape ends after its type, so the offsets below would point outside this record.
    if (c.type == 0) continue;
    EXPECT_EQ(ReadLE32(shp, at + 8 + 36), c.parts);
    EXPECT_EQ(ReadLE32(shp, at + 8 + 40), c.points);
    EXPECT_EQ(ReadLE32(shp, at + 8 + 44), c.firstStart);
  }
  const TShapeRecord noPoints = Shape({}, {kEmpty10[0], kEmpty10[1], kEmpty10[2], kEmpty10[3]});
  ExpectShapefile(Base(1),
                  Layer(3, {kEmpty10[0], kEmpty10[1], kEmpty10[2], kEmpty10[3]}, {noPoints}));
  // The third area has no points of its own, so its hole becomes the outline and keeps its
  // clockwise order. Null Shapes add nothing to the file box, which is that of this one ring.
  ExpectShapefile(Base(2),
                  Layer(5, {1, 1, 2, 2},
                        {NullShape(), NullShape(), Shape({{{1, 1}, {1, 2}, {2, 2}, {1, 1}}})}));
}

// Rings as the database gives them, open or too small: every ring is closed
// as it is written, a ring of fewer than three distinct points or of points
// on one line is left out, and an area left with no outline is a Null Shape
// whose object the log names; its holes never become its outline.
// shapelib, GDAL and the bytes agree; none of them meets an open ring.
TEST_F(ShapePass, AreasWithoutARingAreNullShapes) {
  const char* const database = R"(KVDB 1
# an open outline, clockwise
OBJ 1 51 0 40
P 0 0 0 10 10 10 10 0
# an open outline with an open hole, counter-clockwise as the database gives it
OBJ 2 51 0 40
P 20 0 30 0 30 10 20 10
L 52 3 0 200
OBJ 3 52 0 40 SUB
P 22 2 22 8 28 8
# two points
OBJ 4 51 0 40
P 40 0 50 10
# three points, two of them the same, closed
OBJ 5 51 0 40
P 60 0 70 10 60 0
# an outline of two points with a good hole: no outline, the hole stays a hole
OBJ 6 51 0 40
P 80 0 90 0
L 52 7 0 200
OBJ 7 52 0 40 SUB
P 80 0 80 10 90 10
# a good outline with a hole of one point: the hole is left out
OBJ 8 51 0 40
P 100 0 100 10 110 10 100 0
L 52 9 0 200
OBJ 9 52 0 40 SUB
P 105 5
# an assembled area whose parts are a line of two points and an open triangle
OBJ 10 51 0 48
L 54 11 0 40000
L 54 12 0 40000
OBJ 11 54 0 40 SUB
P 120 0 130 0
OBJ 12 54 0 40 SUB
P 120 0 120 10 130 10
# three distinct points on one line
OBJ 13 51 0 40
P 140 0 145 5 150 10
# an outline on one line, closed, with a good hole
OBJ 14 51 0 40
P 160 0 170 0 180 0 160 0
L 52 15 0 200
OBJ 15 52 0 40 SUB
P 160 0 160 10 170 10
)";
  const char* const rules =
      "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=1\n"
      "[Layer1]\nCountCode=1\nScaleCode=2\nCode1=51\nTypeCode1=CODE\n";
  Run(database, rules, "1", false);
  EXPECT_TRUE(FHost.Messages.empty());
  // Objects 6 and 14 are named too although their holes are good: an outline that was given and
  // then dropped is not replaced by its hole.
  EXPECT_EQ(FHost.Log, (std::vector<std::string>{
                           "1. База данных: " + FDir.File("fix.dpf"), "   Слой 1  (Полигоны)",
                           "   Слой 1: у объекта Код=51 Номер=4 нет контура, охватывающего "
                           "площадь, записана пустая фигура",
                           "   Слой 1: у объекта Код=51 Номер=5 нет контура, охватывающего "
                           "площадь, записана пустая фигура",
                           "   Слой 1: у объекта Код=51 Номер=6 нет контура, охватывающего "
                           "площадь, записана пустая фигура",
                           "   Слой 1: у объекта Код=51 Номер=13 нет контура, охватывающего "
                           "площадь, записана пустая фигура",
                           "   Слой 1: у объекта Код=51 Номер=14 нет контура, охватывающего "
                           "площадь, записана пустая фигура",
                           "   Количество записей: 9", std::string(43, '-')}));
  // Rings are closed before they are turned: the hole of object 2 becomes 22 2, 22 8, 28 8, 22 2
  // and, reversed, still starts at 22 2. The box ends at X 130 because objects 13 and 14, which
  // reach X 180, leave Null Shapes.
  ExpectShapefile(Base(1), Layer(5, {0, 0, 130, 10},
                                 {Shape({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}}),
                                  Shape({{{20, 0}, {20, 10}, {30, 10}, {30, 0}, {20, 0}},
                                         {{22, 2}, {28, 8}, {22, 8}, {22, 2}}}),
                                  NullShape(), NullShape(), NullShape(),
                                  Shape({{{100, 0}, {100, 10}, {110, 10}, {100, 0}}}),
                                  Shape({{{120, 0}, {120, 10}, {130, 10}, {120, 0}}}), NullShape(),
                                  NullShape()}));
}

TEST_F(ShapePass, RecordSizesAndLengths) {
  Run(kShapeFixtureDatabase, kShapeFixtureRules);
  // Content lengths from the index: a line of 5 points with one break is
  // (44 + 8 + 80) / 2 = 66 words; an area of 4 points with a hole of 4 is 90;
  // a point is 10, and each grows the main file by 14 words.
  const std::string lines = ReadFileBytes(Base(1) + ".shx");
  EXPECT_EQ(ReadBE32(lines, 100 + 8 * 1 + 4), 66);
  const std::string areas = ReadFileBytes(Base(2) + ".shx");
  EXPECT_EQ(ReadBE32(areas, 100 + 8 * 1 + 4), 90);
  const std::string points = ReadFileBytes(Base(3) + ".shp");
  // Byte 24 of the header holds the file length in words: 50 for the header plus 3 records of 4
  // header and 10 content words, 92 in all.
  EXPECT_EQ(ReadBE32(points, 24), 50 + 3 * 14);
  // The index has 4 words per record, so its length is 50 + 12 = 62.
  EXPECT_EQ(ReadBE32(ReadFileBytes(Base(3) + ".shx"), 24), 50 + 3 * 4);
}

TEST_F(ShapePass, ShowsEveryObjectReadInTheStatusBar) {
  Run(kShapeFixtureDatabase, kShapeFixtureRules);
  const auto& texts = FHost.StatusTexts;
  // The number must be shown as unsigned; read as int32 it would be -1.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Метрика: Слой=1 Код=31.2 Номер=4294967295"),
            texts.end());
  // Objects of any kind are shown, written or not: the kind-0 object and the
  // skipped areas.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Метрика: Слой=1 Код=31.1 Номер=6"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Метрика: Слой=2 Код=51 Номер=21"), texts.end());
  EXPECT_EQ(FHost.Status[0], FDir.File("fix.dpf"));
}

// Layer1 takes the one point; Layer2 asks for areas, finds none and so shows the starting box for
// the multiplier of the test.
const char* const kPointRules = R"([MAIN]
CodeTP=41
CodeVK=99
CountLayers=2
[Layer1]
CountCode=1
ScaleCode=3
Code1=ALL
[Layer2]
CountCode=1
ScaleCode=2
Code1=ALL
)";
// Divided by 10000000, the point is 37.5, -12.5.
const char* const kPointDatabase = "KVDB 1\nOBJ 1 61 0 20\nFP 41 375000000 -125000000\n";

TEST_F(ShapePass, DividesByTheDefaultMultiplier) {
  Run(kPointDatabase, kPointRules, "10000000");
  ExpectShapefile(Base(1), Layer(1, {37.5, -12.5, 37.5, -12.5}, {Shape({{{37.5, -12.5}}})}));
  ExpectShapefile(Base(2), Layer(5, {360, 90, -360, -90}, {}));
}

TEST_F(ShapePass, PlaneCoordinatesAreWrittenAsGiven) {
  // The multiplier text is no number, and the run still succeeds because plane coordinates do not
  // use it.
  Run(kPointDatabase, kPointRules, "not read", false);
  ExpectShapefile(Base(1), Layer(1, {375000000, -125000000, 375000000, -125000000},
                                 {Shape({{{375000000, -125000000}}})}));
  ExpectShapefile(Base(2), Layer(5, {3600000000, 900000000, -3600000000, -900000000}, {}));
}

TEST_F(ShapePass, NegativeMultiplierStartsFromAnEmptyBox) {
  Run(kPointDatabase, kPointRules, "-10000000");
  // Both signs turn, so 37.5, -12.5 becomes -37.5, 12.5. A box that started with turned signs
  // would already be wider than the point and stay so.
  ExpectShapefile(Base(1), Layer(1, {-37.5, 12.5, -37.5, 12.5}, {Shape({{{-37.5, 12.5}}})}));
  ExpectShapefile(Base(2), Layer(5, {360, 90, -360, -90}, {}));
  // The sign of the multiplier is left out of the starting box: 3600000000 / 10 stays the minimum
  // and -900000000 / 10 the maximum.
  const TShapeBox box = EmptyShapeBox(-10);
  EXPECT_EQ(box.Xmin, 360000000);
  EXPECT_EQ(box.Ymax, -90000000);
}

TEST_F(ShapePass, InterruptedLayerLeavesNoFile) {
  // The second code of layer 1 is missing: the layer ends after the first,
  // and its files, which hold only some of its objects, are removed.
  std::string rules = kShapeFixtureRules;
  // Removes the 9 characters of the Code2 line with its newline; CountCode=2 and TypeCode2 stay,
  // so the layer still expects a second code.
  rules.replace(rules.find("Code2=31\n"), 9, "");
  Run(kShapeFixtureDatabase, rules);
  EXPECT_EQ(FHost.Messages, std::vector<std::string>{"Правила: Ошибка в параметре Layer1->Code2"});
  EXPECT_EQ(FHost.Closes, 1);
  EXPECT_EQ(
      FHost.Log,
      (std::vector<std::string>{
          "1. База данных: " + FDir.File("fix.dpf"), "   Слой 1  (Линии)",
          "   Правила: Ошибка в параметре Layer1->Code2",
          "   Слой 1 не записан (Правила: Ошибка в параметре Layer1->Code2); удалены записанные "
          "этим запуском файлы: fix_L1.shp, fix_L1.shx",
          std::string(43, '-')}));
  for (const char* extension : {".shp", ".shx"})
    EXPECT_FALSE(std::filesystem::exists(Base(1) + extension)) << extension;
  EXPECT_FALSE(std::filesystem::exists(Base(2) + ".shp"));
}

TEST_F(ShapePass, NumberThatIsNotAnIntegerEndsTheRunAndRemovesTheLayer) {
  std::string rules = kShapeFixtureRules;
  // The search includes ScaleCode=2 to pick Layer2, but only the first 11 characters, CountCode=1,
  // are replaced.
  rules.replace(rules.find("CountCode=1\nScaleCode=2"), 11, "CountCode=x");
  EXPECT_THROW(Run(kShapeFixtureDatabase, rules), EConvertError);
  // Layer 1 was finished before the bad number was read and keeps its 8 records.
  EXPECT_EQ(ReadWithShpdump(Base(1)).Records.size(), 8u);
  // Created, then interrupted: not left (a run without tables keeps the
  // finished layers).
  EXPECT_FALSE(std::filesystem::exists(Base(2) + ".shp"));
  EXPECT_FALSE(std::filesystem::exists(Base(2) + ".shx"));
  ASSERT_GE(FHost.Log.size(), 2u);
  EXPECT_EQ(FHost.Log.back().rfind("   Слой 2 не записан (Правила ", 0), 0u) << FHost.Log.back();
  EXPECT_NE(
      FHost.Log.back().find("; удалены записанные этим запуском файлы: fix_L2.shp, fix_L2.shx"),
      std::string::npos)
      << FHost.Log.back();
}

TEST_F(ShapePass, RulesErrorsEndThePassAndCloseTheWindow) {
  struct TCase {
    const char* name;
    // Includes the newline, so an empty replacement removes the whole line. The first match is the
    // one changed, which lies in [MAIN] or Layer1.
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"no CodeTP", "CodeTP=41\n", "", "Правила: Ошибка в параметре CodeTP"},
      {"CodeTP not a code", "CodeTP=41\n", "CodeTP=4x\n", "Правила: Ошибка в параметре CodeTP"},
      {"no CodeVK", "CodeVK=99\n", "", "Правила: Ошибка в параметре CodeVK"},
      {"CodeVK not a code", "CodeVK=99\n", "CodeVK=099\n", "Правила: Ошибка в параметре CodeVK"},
      {"no CountLayers", "CountLayers=4\n", "", "Правила: Ошибка в параметре CountLayers"},
      {"no CountCode", "CountCode=2\n", "", "Правила: Ошибка в параметре Layer1->CountCode"},
      {"no ScaleCode", "ScaleCode=1\n", "", "Правила: Ошибка в параметре Layer1->ScaleCode"},
      {"ScaleCode 4", "ScaleCode=1\n", "ScaleCode=4\n",
       "Правила: Ошибка в параметре Layer1->ScaleCode"},
      {"ScaleCode 0", "ScaleCode=1\n", "ScaleCode=0\n",
       "Правила: Ошибка в параметре Layer1->ScaleCode"},
      {"Code not a code", "Code1=31.1\n", "Code1=31.01\n",
       "Правила: Ошибка в параметре Layer1->Code1"},
      {"Code of nine positions", "Code1=31.1\n", "Code1=1.2.3.4.5.6.7.8.9\n",
       "Правила: Ошибка в параметре Layer1->Code1"},
      {"no TypeCode", "TypeCode1=CODE\n", "", "Правила: Ошибка в параметре Layer1->TypeCode1"},
  };
  // A missing key, a malformed code and a ScaleCode outside 1 to 3 give the same kind of message.
  // TypeCode1 is required here because Code1 is 31.1; Layer2 does without it, as its Code1 is all.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rules = kShapeFixtureRules;
    // If the fixture no longer holds the text, find returns npos and replace throws, so the case
    // cannot pass unnoticed.
    rules.replace(rules.find(c.from), std::strlen(c.from), c.to);
    FHost = TRecordingHost();
    Run(kShapeFixtureDatabase, rules);
    EXPECT_EQ(FHost.Messages, std::vector<std::string>{c.message});
    EXPECT_EQ(FHost.Closes, 1);
    // The run goes on: the database block is closed.
    EXPECT_EQ(FHost.Log.back(), std::string(43, '-'));
  }
}

TEST_F(ShapePass, FileThatCannotBeCreatedEndsThePassOnly) {
  WriteFileBytes(FDir.File("fix.dpf"), kShapeFixtureDatabase);
  WriteFileBytes(FDir.File("fix.rul"), kShapeFixtureRules);
  // The same database twice shows that a failed pass does not stop the run: the second one is
  // tried too.
  FInput.Databases = {FDir.File("fix.dpf"), FDir.File("fix.dpf")};
  FInput.RulesPath = FDir.File("fix.rul");
  FInput.OutputFolder = FDir.File("missing") + "/";
  RunConversion(FInput, FHost);
  // The message names the file and the system's reason; the log keeps it.
  const std::string message = "Не создается файл: fix_L1 (" + FDir.File("missing/fix_L1.shp") +
                              ": No such file or directory)";
  EXPECT_EQ(FHost.Messages, (std::vector<std::string>{message, message}));
  // Unlike a rules error, a file that cannot be created does not close the window.
  EXPECT_EQ(FHost.Closes, 0);
  // Per database: its line, layer 1's line, the message, the layer that was
  // not written, the hyphens.
  ASSERT_EQ(FHost.Log.size(), 10u);
  EXPECT_EQ(FHost.Log[2], "   " + message);
  EXPECT_EQ(FHost.Log[3], "   Слой 1 не записан (" + message + ")");
  EXPECT_EQ(FHost.Log[7], "   " + message);

  // The folder of the files made read-only (not for root, who may write
  // anyway): the system's reason is the permission.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(FDir.File("ro"));
    std::filesystem::permissions(
        FDir.File("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    FInput.OutputFolder = FDir.File("ro") + "/";
    FHost = TRecordingHost();
    RunConversion(FInput, FHost);
    // Restored before the ASSERT below, which leaves the test at once when it fails.
    std::filesystem::permissions(FDir.File("ro"), std::filesystem::perms::owner_all);
    ASSERT_EQ(FHost.Messages.size(), 2u);
    EXPECT_EQ(FHost.Messages[0],
              "Не создается файл: fix_L1 (" + FDir.File("ro/fix_L1.shp") + ": Permission denied)");
  }
}

// Wraps the engine's object read and close for one test and keeps the set of
// object records read and not yet closed.
class TOpenObjectTracker {
 public:
  TOpenObjectTracker() : FRead(BaseReadObject), FClose(BaseCloseObject) {
    // Static, because a lambda stored in a plain function pointer cannot capture this. Only one
    // tracker may exist at a time: a second would save the first one's lambda here, and that
    // lambda would then call itself without end.
    RealRead = BaseReadObject;
    RealClose = BaseCloseObject;
    Open.clear();
    BaseReadObject = [](void* handle, GisQuery* query, int32_t zero, int32_t mode, int32_t scope,
                        GisObject* object, const GisCode* filter, uint32_t number) {
      const int32_t result = RealRead(handle, query, zero, mode, scope, object, filter, number);
      // A result of 0 counts as read; other results add nothing. The set keeps one entry when the
      // same object is read again before it is closed.
      if (result == 0) Open.insert(object);
      return result;
    };
    BaseCloseObject = [](GisObject* object) {
      Open.erase(object);
      return RealClose(object);
    };
  }
  ~TOpenObjectTracker() {
    BaseReadObject = FRead;
    BaseCloseObject = FClose;
  }
  TOpenObjectTracker(const TOpenObjectTracker&) = delete;
  TOpenObjectTracker& operator=(const TOpenObjectTracker&) = delete;

  static inline std::set<GisObject*> Open;

 private:
  static inline TBaseReadObject RealRead = nullptr;
  static inline TBaseCloseObject RealClose = nullptr;
  TBaseReadObject FRead;
  TBaseCloseObject FClose;
};

TEST_F(ShapePass, WriteErrorStillClosesTheObject) {
  {
    // Every object read, holes and parts included, is closed on the way.
    const TOpenObjectTracker tracker;
    Run(kShapeFixtureDatabase, kShapeFixtureRules);
    // Checked while the tracker still lives; the block then ends, so that the second tracker below
    // starts from the real functions.
    EXPECT_TRUE(TOpenObjectTracker::Open.empty());
  }
  // A line of 300 points (4,800 bytes of content) does not fit the main
  // file's buffer: its record reaches /dev/full at once and fails.
  std::string database = "KVDB 1\nOBJ 1 31 0 80\nP";
  for (int i = 0; i < 300; ++i) database += " " + std::to_string(i) + " 0";
  database += "\n";
  const char* const rules =
      "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=1\n"
      "[Layer1]\nCountCode=1\nScaleCode=1\nCode1=ALL\n";
  // The first run left a real fix_L1.shp, and create_symlink fails on an existing path.
  std::filesystem::remove(Base(1) + ".shp");
  std::filesystem::create_symlink("/dev/full", Base(1) + ".shp");
  const TOpenObjectTracker tracker;
  EXPECT_THROW(Run(database, rules), EWriteError);
  // The exception passes through while the line is open, so an empty set shows that the object was
  // closed on the way out.
  EXPECT_TRUE(TOpenObjectTracker::Open.empty());
}

TEST_F(ShapePass, WriteErrorMarksTheOutputNotWritten) {
  // Files that cannot be created (a folder in the place of the main file,
  // which not even root can replace): the pass ends at that layer.
  std::filesystem::create_directory(Base(2) + ".shp");
  Run(kShapeFixtureDatabase, kShapeFixtureRules);
  EXPECT_EQ(FHost.Messages, std::vector<std::string>{"Не создается файл: fix_L2 (" + Base(2) +
                                                     ".shp: Is a directory)"});
  // Counted once, though layers 3 and 4 are not written either.
  EXPECT_EQ(FHost.NotWritten, 1);
  EXPECT_TRUE(std::filesystem::exists(Base(1) + ".shp"));
  EXPECT_FALSE(std::filesystem::exists(Base(3) + ".shp"));
  // A write that fails in the middle of a layer ends the run.
  std::string database = "KVDB 1\nOBJ 1 31 0 80\nP";
  for (int i = 0; i < 300; ++i) database += " " + std::to_string(i) + " 0";
  database += "\n";
  std::filesystem::remove(Base(1) + ".shp");
  std::filesystem::create_symlink("/dev/full", Base(1) + ".shp");
  // A new host, so that NotWritten below counts this run alone.
  FHost = TRecordingHost();
  EXPECT_THROW(Run(database,
                   "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=1\n"
                   "[Layer1]\nCountCode=1\nScaleCode=1\nCode1=ALL\n"),
               EWriteError);
  EXPECT_EQ(FHost.NotWritten, 1);
  // A rules error is no write error.
  FHost = TRecordingHost();
  Run(kShapeFixtureDatabase, "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=1\n[Layer1]\n");
  EXPECT_EQ(FHost.Messages.size(), 1u);
  EXPECT_EQ(FHost.NotWritten, 0);
}

// Areas whose database gives outlines counter-clockwise and holes clockwise,
// beside one already in the format's order. shapelib's validation (in
// ExpectShapefile) accepts every record, and GDAL reads each hole as a hole
// of its outline: one POLYGON of two rings, not two polygons.
TEST_F(ShapePass, RingsAreWrittenInTheFormatsOrder) {
  // Link flag 200 marks a hole and 40000 a part; 40200 on object 7 is both, so a part of an
  // assembled area is turned as a hole.
  const char* const database = R"(KVDB 1
# outline counter-clockwise, hole clockwise
OBJ 1 51 0 40
P 0 0 100 0 100 100 0 100 0 0
L 52 2 0 200
OBJ 2 52 0 40 SUB
P 20 20 20 80 80 80 80 20 20 20
# already in order: outline clockwise, hole counter-clockwise
OBJ 3 51 0 40
P 200 0 200 100 300 100 300 0 200 0
L 52 4 0 200
OBJ 4 52 0 40 SUB
P 220 20 280 20 280 80 220 80 220 20
# assembled: an outline counter-clockwise, and a part marked as a hole, clockwise
OBJ 5 51 0 48
L 54 6 0 40000
L 54 7 0 40200
OBJ 6 54 0 40 SUB
P 400 0 500 0 500 100 400 100 400 0
OBJ 7 54 0 40 SUB
P 420 20 420 80 480 80 480 20 420 20
# a hole without an outline, counter-clockwise: the record's outline
OBJ 8 51 0 40
L 52 9 0 200
OBJ 9 52 0 40 SUB
P 600 0 700 0 700 100 600 100 600 0
)";
  const char* const rules =
      "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=1\n"
      "[Layer1]\nCountCode=1\nScaleCode=2\nCode1=51\nTypeCode1=CODE\n";
  Run(database, rules, "1", false);
  ASSERT_TRUE(FHost.Messages.empty());
  const TPart squareHole = {{20, 20}, {80, 20}, {80, 80}, {20, 80}, {20, 20}};
  ExpectShapefile(Base(1),
                  Layer(5, {0, 0, 700, 100},
                        {Shape({{{0, 0}, {0, 100}, {100, 100}, {100, 0}, {0, 0}}, squareHole}),
                         // as the database gives it
                         Shape({{{200, 0}, {200, 100}, {300, 100}, {300, 0}, {200, 0}},
                                {{220, 20}, {280, 20}, {280, 80}, {220, 80}, {220, 20}}}),
                         Shape({{{400, 0}, {400, 100}, {500, 100}, {500, 0}, {400, 0}},
                                {{420, 20}, {480, 20}, {480, 80}, {420, 80}, {420, 20}}}),
                         Shape({{{600, 0}, {600, 100}, {700, 100}, {700, 0}, {600, 0}}})}));

  int status = -1;
  // ogrinfo prints each geometry as text on one line; error output is joined in so that a failure
  // shows it.
  const std::string out = RunCommand("ogrinfo -ro -al -q '" + Base(1) + ".shp' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> geometries;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("POLYGON") != std::string::npos) geometries.push_back(line);
  ASSERT_EQ(geometries.size(), 4u) << out;
  for (size_t i = 0; i < geometries.size(); ++i) {
    SCOPED_TRACE(geometries[i]);
    EXPECT_EQ(geometries[i].rfind("  POLYGON ((", 0), 0u);
    const size_t rings = i < 3 ? 2 : 1;  // the hole inside its outline
    size_t found = 1;
    // Two rings of one polygon are separated by a closing bracket, a comma and an opening bracket,
    // so one separator means two rings.
    for (size_t at = geometries[i].find("),("); at != std::string::npos;
         at = geometries[i].find("),(", at + 1))
      ++found;
    EXPECT_EQ(found, rings);
  }
}

// Rings are stored flat: xy holds x and y in turn, and a start counts points, so start 4 is xy[8].
// An outline must end up clockwise and a hole after it counter-clockwise; a ring of zero area has
// no direction and is left as it is.
TEST(ShapePassRings, OrderOfEachRing) {
  struct TCase {
    const char* name;
    std::vector<int32_t> starts;
    std::vector<bool> holes;
    // The triangle at 1e9 has an area of 0.5, while doubles near 1e18, the size of products of its
    // raw coordinates, are 128 apart. The direction must therefore come from coordinate
    // differences.
    std::vector<double> xy, expected;
  } cases[] = {
      {"outline counter-clockwise is reversed",
       {0},
       {false},
       {0, 0, 1, 0, 1, 1, 0, 0},
       {0, 0, 1, 1, 1, 0, 0, 0}},
      {"outline clockwise stays", {0}, {false}, {0, 0, 1, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 0, 0, 0}},
      {"hole clockwise after an outline is reversed",
       {0, 4},
       {false, true},
       {0, 0, 0, 9, 9, 9, 0, 0, 1, 1, 1, 2, 2, 2, 1, 1},
       {0, 0, 0, 9, 9, 9, 0, 0, 1, 1, 2, 2, 1, 2, 1, 1}},
      {"ring without an area stays",
       {0},
       {false},
       {0, 0, 1, 1, 2, 2, 0, 0},
       {0, 0, 1, 1, 2, 2, 0, 0}},
      {"two points stay", {0}, {false}, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {"holes without an outline are outlines",
       {0},
       {true},
       {0, 0, 1, 0, 1, 1, 0, 0},
       {0, 0, 1, 1, 1, 0, 0, 0}},
      {"open ring is reversed whole", {0}, {false}, {0, 0, 1, 0, 1, 1}, {1, 1, 1, 0, 0, 0}},
      {"far from the origin",
       {0},
       {false},
       {1e9, 1e9, 1e9 + 1, 1e9, 1e9 + 1, 1e9 + 1, 1e9, 1e9},
       {1e9, 1e9, 1e9 + 1, 1e9 + 1, 1e9 + 1, 1e9, 1e9, 1e9}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on xy in place. An open ring turned here starts with its former last point, which is
    // why it has to be closed first if its start is to stay.
    OrientRings(c.starts, c.holes, c.xy);
    EXPECT_EQ(c.xy, c.expected);
  }
}

// A ring needs three distinct points that span an area; closing adds a copy of the first point
// where the last differs. With starts 0 and 3, the added point moves the second ring to start 4.
TEST(ShapePassRings, ClosingAndDroppingRings) {
  struct TCase {
    const char* name;
    std::vector<int32_t> starts;
    std::vector<bool> holes;
    // The points 0.1 0.3, 0.2 0.6 and 0.7 2.1 lie on y = 3x only up to rounding, so the test for
    // one line needs a tolerance. It must be small enough to keep the thin ring, which is 1 high
    // over a base of 2000000.
    std::vector<double> xy;
    std::vector<int32_t> expectedStarts;
    std::vector<bool> expectedHoles;
    std::vector<double> expected;
  } cases[] = {
      {"closed ring stays",
       {0},
       {false},
       {0, 0, 0, 1, 1, 1, 0, 0},
       {0},
       {false},
       {0, 0, 0, 1, 1, 1, 0, 0}},
      {"open ring is closed",
       {0},
       {false},
       {0, 0, 0, 1, 1, 1},
       {0},
       {false},
       {0, 0, 0, 1, 1, 1, 0, 0}},
      {"two points are left out", {0}, {false}, {0, 0, 1, 1}, {}, {}, {}},
      {"three points, two the same, are left out", {0}, {false}, {0, 0, 1, 1, 0, 0}, {}, {}, {}},
      {"one point repeated is left out", {0}, {false}, {5, 5, 5, 5, 5, 5, 5, 5}, {}, {}, {}},
      {"three points on one line are left out", {0}, {false}, {0, 0, 1, 1, 2, 2}, {}, {}, {}},
      {"points on one line once divided are left out",
       {0},
       {false},
       {0.1, 0.3, 0.2, 0.6, 0.7, 2.1, 0.1, 0.3},
       {},
       {},
       {}},
      {"a thin ring stays",
       {0},
       {false},
       {0, 0, 1e6, 1, 2e6, 0},
       {0},
       {false},
       {0, 0, 1e6, 1, 2e6, 0, 0, 0}},
      {"the hole after a dropped outline moves up",
       {0, 2},
       {false, true},
       {0, 0, 9, 9, 1, 1, 1, 2, 2, 2},
       {0},
       {true},
       {1, 1, 1, 2, 2, 2, 1, 1}},
      {"each of two rings closed",
       {0, 3},
       {false, true},
       {0, 0, 0, 9, 9, 9, 1, 1, 2, 2, 1, 2},
       {0, 4},
       {false, true},
       {0, 0, 0, 9, 9, 9, 0, 0, 1, 1, 2, 2, 1, 2, 1, 1}},
      {"empty parts are left out",
       {0, 0, 3},
       {false, false, true},
       {0, 0, 0, 9, 9, 9},
       {0},
       {false},
       {0, 0, 0, 9, 9, 9, 0, 0}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The three arguments change together, since dropping a ring shifts the later starts and hole
    // flags. A hole left alone stays flagged as a hole, so a caller can still tell that it is no
    // outline.
    CloseRings(c.starts, c.holes, c.xy);
    EXPECT_EQ(c.starts, c.expectedStarts);
    EXPECT_EQ(c.holes, c.expectedHoles);
    EXPECT_EQ(c.xy, c.expected);
  }
}

// A break names the last point of a part, so the next part starts one further on. A start is taken
// if it is above the previous start and below the point count: breaks 2, 1, 3 over 5 points give
// 3, then 2, which is ignored, then 4.
TEST(ShapePassParts, LineBreaksOutOfOrderAreIgnored) {
  struct TCase {
    const char* name;
    std::vector<int32_t> breaks;
    // With no points the answer is still one start, 0, which gives the empty line its one part.
    int32_t points;
    std::vector<int32_t> starts;
  } cases[] = {
      {"no break", {}, 5, {0}},
      {"one break", {1}, 5, {0, 2}},
      {"two breaks", {1, 3}, 6, {0, 2, 4}},
      {"break at the last point", {4}, 5, {0}},
      {"break past the end", {99}, 5, {0}},
      {"negative break", {-1, 1}, 5, {0, 2}},
      {"break going back", {2, 1, 3}, 5, {0, 3, 4}},
      {"repeated break", {1, 1}, 5, {0, 2}},
      {"first point alone", {0}, 2, {0, 1}},
      {"one point", {0}, 1, {0}},
      {"no points", {0, 1}, 0, {0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinePartStarts(c.breaks, c.points), c.starts);
  }
}

// Flag 80 is a line, 40 an area and 20 a point, as in the fixture; 08 is no kind. With several
// set, the higher kind number wins: A0 holds 80 and 20 and gives 3.
TEST(ShapePassKinds, LaterKindFlagWins) {
  EXPECT_EQ(ObjectKind(0x00), 0);
  EXPECT_EQ(ObjectKind(0x08), 0);
  EXPECT_EQ(ObjectKind(0x80), 1);
  EXPECT_EQ(ObjectKind(0x48), 2);
  EXPECT_EQ(ObjectKind(0xC0), 2);
  EXPECT_EQ(ObjectKind(0xA0), 3);
  EXPECT_EQ(ObjectKind(0xE0), 3);
}

}  // namespace
}  // namespace vex::test
