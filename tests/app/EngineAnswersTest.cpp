// The engine's answers are input to the converter: a fake engine, bound in
// place of the real one, answers the run with link counts far above the links
// it walks, line breaks out of range, code texts that fill the whole buffer,
// negative point counts and missing positions. The run must write valid
// shapefiles (read back by our decoder, shapelib and GDAL) and never read
// outside what the engine handed out (the sanitizers watch).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ConversionFixtures.h"
#include "ShapeReaders.h"

namespace vex::test {
namespace {

// ---- The fake engine ----------------------------------------------------

struct TFakeObject {
  uint32_t Number = 0;
  uint8_t KindFlags = 0;
  std::vector<int32_t> Points;        // X, Y pairs
  std::optional<int32_t> PointCount;  // reported in place of the pairs present
  bool NullPoints = false;            // report no point array whatever the count
  std::optional<int32_t> LinkCount;   // reported in place of the links present
  std::vector<GisLink> Links;         // what the walk returns
  bool HasPosition = false;           // a point-position feature
  bool NullPosition = false;          // found, but without a value pointer
  int32_t Position[2] = {0, 0};
};

TFakeObject Object(uint32_t number, uint8_t kindFlags, std::vector<int32_t> points = {}) {
  TFakeObject object;
  object.Number = number;
  object.KindFlags = kindFlags;
  object.Points = std::move(points);
  return object;
}

struct TFakeEngine {
  bool OpensWithoutHandle = false;                         // BaseOpen says 0 but gives no handle
  std::vector<TFakeObject> Objects;                        // every query returns them all, in order
  std::vector<TFakeObject> Linked;                         // read by number (scope 16)
  std::string CodeText = "7";                              // what the code text says
  bool FillCodeBuffer = false;                             // write all 256 bytes, no terminator
  std::map<const GisObject*, const TFakeObject*> Records;  // what each record holds
  std::map<const GisLinkContext*, size_t> Walks;           // next link of each walk
};

TFakeEngine* Fake = nullptr;

void Fill(const TFakeObject& source, GisObject* object) {
  std::memset(object, 0, sizeof *object);
  object->Number = source.Number;
  object->KindFlags = source.KindFlags;
  object->Points = source.NullPoints || source.Points.empty() ? nullptr : source.Points.data();
  object->PointCount = source.PointCount.value_or(static_cast<int32_t>(source.Points.size() / 2));
  object->LinkCount = source.LinkCount.value_or(static_cast<int32_t>(source.Links.size()));
  Fake->Records[object] = &source;
}

void* FakeOpen(int32_t* error, const char*, const char*, int32_t, int32_t) {
  *error = 0;
  return Fake->OpensWithoutHandle ? nullptr : Fake;
}
int32_t FakeClose(void*) { return 0; }
int32_t FakeInitQuery(GisQuery* query, int32_t, int32_t) {
  std::memset(query, 0, sizeof *query);
  return 0;
}
int32_t FakeInitObject(GisObject* object, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                       int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
  std::memset(object, 0, sizeof *object);
  return 0;
}
int32_t FakeReadObject(void*, GisQuery* query, int32_t, int32_t mode, int32_t scope,
                       GisObject* object, const GisCode*, uint32_t number) {
  if (scope == 16) {
    for (const TFakeObject& linked : Fake->Linked)
      if (linked.Number == number) {
        Fill(linked, object);
        return 0;
      }
    return 1;
  }
  if (mode != 3) query->Next = 0;
  if (static_cast<size_t>(query->Next) >= Fake->Objects.size()) return 1;
  Fill(Fake->Objects[static_cast<size_t>(query->Next++)], object);
  return 0;
}
int32_t FakeCloseObject(GisObject* object) {
  Fake->Records.erase(object);
  std::memset(object, 0, sizeof *object);
  return 0;
}
int32_t FakeCodeStr(const GisCode*, char* buffer) {
  constexpr size_t kBuffer = 256;
  if (Fake->FillCodeBuffer) {
    for (size_t i = 0; i < kBuffer; ++i) buffer[i] = Fake->CodeText[i % Fake->CodeText.size()];
    return static_cast<int32_t>(kBuffer);
  }
  const size_t n = std::min(Fake->CodeText.size(), kBuffer - 1);
  std::memcpy(buffer, Fake->CodeText.data(), n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}
int32_t FakeReadSvPr(GisLinkContext* context, GisObject* object, int32_t, int32_t step, int32_t,
                     GisLink** linkPointer, GisLink* link) {
  const TFakeObject* source = Fake->Records.at(object);
  if (step == 0) {
    Fake->Walks[context] = 0;
    std::memset(link, 0, sizeof *link);
    *linkPointer = nullptr;
    return 0;
  }
  size_t& next = Fake->Walks.at(context);
  if (next >= source->Links.size()) return 1;
  *link = source->Links[next];
  *linkPointer = const_cast<GisLink*>(&source->Links[next]);
  ++next;
  return 0;
}
int32_t FakeReadFeature(GisFeatureContext*, int32_t, int32_t, GisObject* object, int32_t,
                        const GisCode*, GisValue*, GisDescriptor* descriptor, void**) {
  const TFakeObject* source = Fake->Records.at(object);
  if (!source->HasPosition) return 1;
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->ValueType = 5;
  descriptor->Value = source->NullPosition ? nullptr : source->Position;
  return 0;
}

GisLink Link(uint32_t number, int32_t lastPoint, uint32_t flags) {
  GisLink link{};
  link.Code.Words[0] = number == 0 ? 0 : 52;
  link.Number = number;
  link.LastPoint = lastPoint;
  link.Flags = flags;
  return link;
}
GisLink Break(int32_t lastPoint) { return Link(0, lastPoint, kGisLinkPartBreak); }

// Binds the real engine (for the rules' code parser), then puts the fake in
// place of the functions that answer about the database.
class EngineAnswers : public TBoundEngineTest {
 protected:
  void SetUp() override {
    TBoundEngineTest::SetUp();
    Fake = &FEngine;
    FSaved = {BaseOpen,        BaseClose,   BaseInitQuery, BaseInitObject, BaseReadObject,
              BaseCloseObject, BaseCodeStr, BaseReadSvPr,  BaseReadFeature};
    BaseOpen = FakeOpen;
    BaseClose = FakeClose;
    BaseInitQuery = FakeInitQuery;
    BaseInitObject = FakeInitObject;
    BaseReadObject = FakeReadObject;
    BaseCloseObject = FakeCloseObject;
    BaseCodeStr = FakeCodeStr;
    BaseReadSvPr = FakeReadSvPr;
    BaseReadFeature = FakeReadFeature;
  }
  void TearDown() override {
    BaseOpen = FSaved.Open;
    BaseClose = FSaved.Close;
    BaseInitQuery = FSaved.InitQuery;
    BaseInitObject = FSaved.InitObject;
    BaseReadObject = FSaved.ReadObject;
    BaseCloseObject = FSaved.CloseObject;
    BaseCodeStr = FSaved.CodeStr;
    BaseReadSvPr = FSaved.ReadSvPr;
    BaseReadFeature = FSaved.ReadFeature;
    Fake = nullptr;
  }

  // Runs the fake database with rules of three layers: lines, areas, points.
  void Run() {
    WriteFileBytes(FDir.File("fake.rul"),
                   "[MAIN]\nCodeTP=41\nCodeVK=99\nCountLayers=3\n"
                   "[Layer1]\nScaleCode=1\nCountCode=1\nCode1=7\nTypeCode1=CODE\n"
                   "[Layer2]\nScaleCode=2\nCountCode=1\nCode1=7\nTypeCode1=CODE\n"
                   "[Layer3]\nScaleCode=3\nCountCode=1\nCode1=7\nTypeCode1=CODE\n");
    TConversionInput input;
    input.Databases = {FDir.File("fake.dpf")};
    input.RulesPath = FDir.File("fake.rul");
    input.OutputFolder = FDir.Path() + "/";
    input.GeographicCoordinates = false;
    RunConversion(input, FHost);
  }
  std::string Base(int layer) const { return FDir.File("fake_L" + std::to_string(layer)); }

  TFakeEngine FEngine;
  TTempDir FDir;
  TRecordingHost FHost;

 private:
  struct {
    TBaseOpen Open;
    TBaseClose Close;
    TBaseInitQuery InitQuery;
    TBaseInitObject InitObject;
    TBaseReadObject ReadObject;
    TBaseCloseObject CloseObject;
    TBaseCodeStr CodeStr;
    TBaseReadSvPr ReadSvPr;
    TBaseReadFeature ReadFeature;
  } FSaved{};
};

TShapeLayer Layer(int type, std::vector<TShapeRecord> records) {
  TShapeLayer layer;
  layer.Type = type;
  bool first = true;
  for (const TShapeRecord& r : records) {
    for (int i = 0; i < 2; ++i) {
      if (first || r.Box[i] < layer.Box[i]) layer.Box[i] = r.Box[i];
      if (first || r.Box[i + 2] > layer.Box[i + 2]) layer.Box[i + 2] = r.Box[i + 2];
    }
    first = false;
  }
  layer.Records = std::move(records);
  return layer;
}

TEST_F(EngineAnswers, LinkCountsFarAboveTheLinksPresent) {
  // A line and two areas that say they have 2^31-1 links: the walks end
  // where the engine's links end.
  TFakeObject line = Object(1, kGisKindLine, {0, 0, 1, 1, 2, 0});
  line.LinkCount = INT32_MAX;
  TFakeObject area = Object(2, kGisKindArea, {0, 0, 0, 9, 9, 9, 9, 0, 0, 0});
  area.LinkCount = INT32_MAX;
  area.Links = {Link(10, 0, kGisLinkHole)};
  TFakeObject bare = Object(3, kGisKindArea, {20, 20, 20, 21, 21, 21, 20, 20});
  bare.LinkCount = INT32_MAX;  // and no link at all
  FEngine.Objects = {line, area, bare};
  FEngine.Linked = {Object(10, kGisKindArea, {1, 1, 2, 1, 2, 2, 1, 1})};
  Run();
  EXPECT_TRUE(FHost.Messages.empty());
  ExpectShapefile(Base(1), Layer(3, {Shape({{{0, 0}, {1, 1}, {2, 0}}})}));
  ExpectShapefile(
      Base(2),
      Layer(5, {Shape({{{0, 0}, {0, 9}, {9, 9}, {9, 0}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}}),
                Shape({{{20, 20}, {20, 21}, {21, 21}, {20, 20}}})}));
}

TEST_F(EngineAnswers, LineBreaksOutOfRangeAreIgnored) {
  TFakeObject line = Object(1, kGisKindLine, {0, 0, 1, 0, 2, 0, 3, 0, 4, 0});
  line.Links = {Break(-1),        Break(INT32_MIN), Break(1), Break(4),
                Break(INT32_MAX), Break(1),         Break(0), Break(3)};
  FEngine.Objects = {line};
  Run();
  EXPECT_TRUE(FHost.Messages.empty());
  ExpectShapefile(Base(1), Layer(3, {Shape({{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}, {{4, 0}}})}));
}

TEST_F(EngineAnswers, PointCountsAndPositionsThatCannotBeRead) {
  // A hole with a negative point count, one without a point array, a link to
  // an object the engine cannot read, and points without a position value.
  TFakeObject area = Object(1, kGisKindArea, {0, 0, 0, 5, 5, 5, 0, 0});
  area.Links = {Link(10, 0, kGisLinkHole), Link(11, 0, kGisLinkHole), Link(12, 0, kGisLinkHole)};
  TFakeObject negative = Object(10, kGisKindArea, {1, 1, 2, 2, 3, 1, 1, 1});
  negative.PointCount = -5;
  TFakeObject noArray = Object(11, kGisKindArea);
  noArray.NullPoints = true;
  noArray.PointCount = 1000;
  TFakeObject line = Object(2, kGisKindLine);
  line.NullPoints = true;
  line.PointCount = INT32_MAX;
  TFakeObject point = Object(3, kGisKindPoint);
  point.HasPosition = true;
  point.NullPosition = true;
  TFakeObject placed = Object(4, kGisKindPoint);
  placed.HasPosition = true;
  placed.Position[0] = 3;
  placed.Position[1] = 4;
  FEngine.Objects = {area, line, point, placed};
  FEngine.Linked = {negative, noArray};
  Run();
  EXPECT_TRUE(FHost.Messages.empty());
  ExpectShapefile(Base(2), Layer(5, {Shape({{{0, 0}, {0, 5}, {5, 5}, {0, 0}}})}));
  const TShapeLayer points = DecodeShapefile(Base(3));
  ASSERT_EQ(points.Records.size(), 1u);
  EXPECT_EQ(points.Records[0].Parts, (std::vector<TPart>{{{3, 4}}}));
}

TEST_F(EngineAnswers, CodeTextsThatFillTheWholeBuffer) {
  FEngine.Objects = {Object(5, kGisKindLine, {0, 0, 1, 1})};
  struct TCase {
    const char* Name;
    std::string Text;
    bool Fill;
    std::string Shown;
  } cases[] = {
      {"longer than the buffer", std::string(300, '9'), false, std::string(255, '9')},
      {"every byte, no terminator", "31.", true,
       [] {
         std::string s;
         while (s.size() < 256) s += "31.";
         return s.substr(0, 256);
       }()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FEngine.CodeText = c.Text;
    FEngine.FillCodeBuffer = c.Fill;
    FHost.StatusTexts.clear();
    Run();
    EXPECT_TRUE(FHost.Messages.empty());
    ASSERT_FALSE(FHost.StatusTexts.empty());
    EXPECT_EQ(FHost.StatusTexts.front(), "Метрика: Слой=1 Код=" + c.Shown + " Номер=5");
  }
}

TEST_F(EngineAnswers, OpenWithoutAHandleIsADatabaseThatCannotBeOpened) {
  FEngine.OpensWithoutHandle = true;
  Run();
  EXPECT_EQ(FHost.Messages,
            std::vector<std::string>{"Ошибка открытия базы данных: " + FDir.File("fake.dpf") +
                                     " (библиотека ГИС ответила кодом 0 без базы данных)"});
  EXPECT_EQ(FHost.Closes, 1);
}

}  // namespace
}  // namespace vex::test
