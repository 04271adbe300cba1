#include "ShapePass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "CodePages.h"
#include "RulesReader.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr int32_t kScopeShapePass = 23;
constexpr int32_t kScopeLinked = 16;
constexpr int32_t kModeNext = 3;
constexpr int32_t kWalkLineBreaks = 1;
constexpr int32_t kWalkAreaLinks = 0;

bool IsPartBreak(const GisLink& link) {
  return link.Code.Words[0] == 0 && link.Number == 0 && link.Flags == kGisLinkPartBreak;
}

// The points of one object, valid while its record is open.
struct TPoints {
  const int32_t* XY = nullptr;
  int32_t Count = 0;
};

TPoints PointsOf(const GisObject& object) {
  if (object.PointCount <= 0 || !object.Points) return {};
  return {object.Points, object.PointCount};
}

// Twice the signed area of the ring of points [from, to) of xy (X, Y pairs):
// positive when the ring runs counter-clockwise in the x/y plane, negative
// when clockwise, 0 for a ring that encloses nothing. Taken relative to the
// ring's first point, so that large coordinates keep their small differences.
// A ring whose points lie on one line gives 0 where the division of the
// engine's whole numbers rounded them: an area within the rounding of its
// terms (their magnitudes summed in `bound`) counts as none.
long double RingArea2(const std::vector<double>& xy, size_t from, size_t to) {
  if (to - from < 3) return 0;
  const long double x0 = xy[2 * from], y0 = xy[2 * from + 1];
  long double sum = 0, bound = 0;
  for (size_t i = from; i < to; ++i) {
    const size_t j = i + 1 == to ? from : i + 1;
    const long double a = (xy[2 * i] - x0) * (xy[2 * j + 1] - y0);
    const long double b = (xy[2 * j] - x0) * (xy[2 * i + 1] - y0);
    sum += a - b;
    bound += std::abs(a) + std::abs(b);
  }
  // The points are doubles: 16 units of their last place cover the rounding
  // of the division and of the differences.
  return std::abs(sum) <= bound * 16 * std::numeric_limits<double>::epsilon() ? 0 : sum;
}

// Reverses the order of the points [from, to) of xy; a closed ring keeps its
// first (and last) point.
void ReverseRing(std::vector<double>& xy, size_t from, size_t to) {
  for (size_t i = from, j = to - 1; i < j; ++i, --j) {
    std::swap(xy[2 * i], xy[2 * j]);
    std::swap(xy[2 * i + 1], xy[2 * j + 1]);
  }
}

}  // namespace

void CloseRings(std::vector<int32_t>& starts, std::vector<bool>& holes, std::vector<double>& xy) {
  std::vector<int32_t> keptStarts;
  std::vector<bool> keptHoles;
  std::vector<double> kept;
  kept.reserve(xy.size() + 2 * starts.size());
  const size_t points = xy.size() / 2;
  std::vector<std::pair<double, double>> distinct;
  for (size_t part = 0; part < starts.size(); ++part) {
    const auto from = static_cast<size_t>(starts[part]);
    const size_t to = part + 1 < starts.size() ? static_cast<size_t>(starts[part + 1]) : points;
    if (from >= to || to > points) continue;
    distinct.clear();
    for (size_t i = from; i < to && distinct.size() < 3; ++i) {
      const std::pair<double, double> p{xy[2 * i], xy[2 * i + 1]};
      if (std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
    }
    // Two points, or one repeated, or points on one line enclose nothing:
    // readers refuse such a ring (ShapePassRings.ClosingAndDroppingRings).
    if (distinct.size() < 3 || RingArea2(xy, from, to) == 0) continue;
    keptStarts.push_back(static_cast<int32_t>(kept.size() / 2));
    keptHoles.push_back(holes[part]);
    kept.insert(kept.end(), xy.begin() + static_cast<ptrdiff_t>(2 * from),
                xy.begin() + static_cast<ptrdiff_t>(2 * to));
    if (xy[2 * from] != xy[2 * (to - 1)] || xy[2 * from + 1] != xy[2 * (to - 1) + 1]) {
      kept.push_back(xy[2 * from]);
      kept.push_back(xy[2 * from + 1]);
    }
  }
  starts = std::move(keptStarts);
  holes = std::move(keptHoles);
  xy = std::move(kept);
}

void OrientRings(const std::vector<int32_t>& starts, const std::vector<bool>& holes,
                 std::vector<double>& xy) {
  // Holes are holes of an outline: a record whose rings are all marked as
  // holes has none, and its rings are written as outlines, as every reader
  // takes a lone ring (ShapePassRings.OrderOfEachRing).
  const bool hasOutline = std::find(holes.begin(), holes.end(), false) != holes.end();
  const size_t points = xy.size() / 2;
  for (size_t part = 0; part < starts.size(); ++part) {
    const auto from = static_cast<size_t>(starts[part]);
    const size_t to = part + 1 < starts.size() ? static_cast<size_t>(starts[part + 1]) : points;
    if (from >= to || to > points) continue;
    const bool hole = hasOutline && holes[part];
    // A ring already in its order is left as it is, byte for byte.
    const long double area = RingArea2(xy, from, to);
    if (hole ? area < 0 : area > 0) ReverseRing(xy, from, to);
  }
}

namespace {

// One pass over the layers of the rules. Each record is assembled in memory
// from a single walk of the object's links and written in one piece, so its
// part starts, NumPoints and points always agree; FFile is the layer being
// written (null between layers).
class TShapePass {
 public:
  explicit TShapePass(TConversionRun& run) : FRun(run), FGis(run.Gis) {}
  void Run();

 private:
  // Reads and parses a code key of section MAIN; a rules error names the key.
  GisCode ReadMainCode(const std::string& key);
  // Writes one layer; false when its files could not be created (the pass ends).
  bool WriteLayer(int layer, const GisCode& pointFeature);
  void WriteCode(int layer, int32_t scale, int32_t mode, const GisCode& filter,
                 const GisCode& pointFeature);
  // Shows the object read last and writes it when its kind is the layer's.
  void WriteObject(int layer, int32_t scale, int32_t mode, const GisCode& pointFeature);
  void WritePoint(const GisCode& pointFeature);
  void WriteLine();
  void WriteArea(int layer, int32_t mode);
  // Collects the linked objects of the current object whose link passes
  // `test`, as parts (objects without points give none); holes gets, per
  // part, whether its link marks it as a hole.
  template <class TTest>
  void CollectLinkedParts(int32_t mode, TTest test, std::vector<int32_t>& starts,
                          std::vector<double>& xy, std::vector<bool>& holes);
  void ExtendBounds(const int32_t* points, int32_t count);
  // Widens both boxes by points already divided (X, Y pairs).
  void ExtendBounds(const std::vector<double>& xy);
  void AppendPoints(TPoints points, std::vector<double>& xy) const;

  TConversionRun& FRun;
  TGisWorkArea& FGis;
  std::unique_ptr<TRulesReader> FRules;
  TShapeFile* FFile = nullptr;
  TShapeBox FObjectBox;
  // The status text of the object being written, kept for its capacity.
  std::string FStatus;
};

GisCode TShapePass::ReadMainCode(const std::string& key) {
  GisCode code{};
  if (!ParseRulesCode(FRules->ReadRequired("MAIN", key, key), code)) RaiseRulesError(key);
  return code;
}

void TShapePass::Run() {
  FRules = std::make_unique<TRulesReader>(FRun.Input.RulesPath);
  const GisCode pointFeature = ReadMainCode("CodeTP");
  FRules = std::make_unique<TRulesReader>(FRun.Input.RulesPath);
  FRun.VkCode = ReadMainCode("CodeVK");
  const int32_t layers = FRules->ReadCount("MAIN", "CountLayers");
  for (int n = 1; n <= layers; ++n)
    if (!WriteLayer(n, pointFeature)) return;
}

bool TShapePass::WriteLayer(int layer, const GisCode& pointFeature) {
  FRun.CurrentLayer = layer;
  FRun.Layers[layer];
  const std::string section = TRulesReader::LayerSection(layer);
  // Every rules error of a layer names the layer and the key.
  const std::string countCode = FRules->ReadLayerKey(layer, "CountCode");
  const int32_t scale = FRules->ReadLayerCount(layer, "ScaleCode");
  static const char* const kKindNames[] = {"", "Линии", "Полигоны", "Точки"};
  static const int32_t kShapeTypes[] = {0, kShapePolyLine, kShapePolygon, kShapePoint};
  if (scale < 1 || scale > 3) RaiseRulesError(section + "->ScaleCode");
  FRun.Host.AddLogLine("   Слой " + std::to_string(layer) + "  (" + kKindNames[scale] + ")");

  // Paths go to the file system as they are, whatever code page the tables
  // use (ConversionRunFiles.PathsGoToTheFileSystemAsTheyAre).
  const std::string base = LayerFileBase(FRun, layer);
  TShapeFile file(kShapeTypes[scale], EmptyShapeBox(FRun.Divisor));
  const TShapeFile::TCreateResult created = file.Create(base + ".shp", base + ".shx");
  // What the run opened for writing is its own to remove if the layer fails;
  // a file it could not open is left as it is.
  if (created != TShapeFile::crMainFailed) FRun.NoteWritten(layer, base + ".shp");
  if (created == TShapeFile::crCreated) FRun.NoteWritten(layer, base + ".shx");
  if (created != TShapeFile::crCreated) {
    // The message names the file and the system's reason, and the log keeps
    // it (ShapePass.FileThatCannotBeCreatedEndsThePassOnly).
    const std::string message = "Не создается файл: " + FRun.DatabaseName + "_L" +
                                std::to_string(layer) + " (" + file.CreateError() + ")";
    FRun.Host.OutputNotWritten();
    FRun.PassError(FRun.ShapePassProblem, message);
    FRun.Host.ShowMessage(message);
    return false;
  }
  FFile = &file;
  struct TReset {
    TShapeFile*& File;
    ~TReset() { File = nullptr; }
  } reset{FFile};

  const int32_t codes = FRules->ToInteger(section, "CountCode", countCode);
  try {
    for (int j = 1; j <= codes; ++j) {
      const TLayerCode code = ReadLayerCode(*FRules, layer, j, true);
      WriteCode(layer, scale, code.Mode, code.Filter, pointFeature);
    }
    file.Finish();
  } catch (const EWriteError&) {
    // A full disk or a failing device: the layer's files are incomplete
    // (ShapePass.WriteErrorMarksTheOutputNotWritten).
    FRun.Host.OutputNotWritten();
    throw;
  }
  FRun.Host.AddLogLine("   Количество записей: " + std::to_string(file.RecordCount()));
  FRun.Layers[layer].ShapesWritten = true;
  FRun.CurrentLayer = 0;
  return true;
}

void TShapePass::WriteCode(int layer, int32_t scale, int32_t mode, const GisCode& filter,
                           const GisCode& pointFeature) {
  GisObject& object = FGis.ObjectRecord;
  BaseInitQuery(&FGis.ObjectQuery, 32767, 1);
  BaseInitObject(&object, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  int32_t read = BaseReadObject(FRun.DatabaseHandle, &FGis.ObjectQuery, 0, mode, kScopeShapePass,
                                &object, &filter, 0);
  while (read == 0) {
    WriteObject(layer, scale, mode, pointFeature);
    read = BaseReadObject(FRun.DatabaseHandle, &FGis.ObjectQuery, 0, kModeNext, kScopeShapePass,
                          &object, &filter, 0);
  }
}

void TShapePass::WriteObject(int layer, int32_t scale, int32_t mode, const GisCode& pointFeature) {
  GisObject& object = FGis.ObjectRecord;
  const TGisObjectCloser closer(object);
  FObjectBox = EmptyShapeBox(FRun.Divisor);
  FStatus.assign("Метрика: Слой=");
  AppendNumber(FStatus, layer);
  FStatus += " Код=";
  FStatus += FGis.CodeText(object.Code);
  FStatus += " Номер=";
  AppendNumber(FStatus, object.Number);
  FRun.Host.SetStatusText(1, FStatus);
  const int kind = ObjectKind(object.KindFlags);
  if (kind == scale) {
    if (kind == 3)
      WritePoint(pointFeature);
    else if (kind == 1)
      WriteLine();
    else if (kind == 2)
      WriteArea(layer, mode);
  }
}

void TShapePass::WritePoint(const GisCode& pointFeature) {
  void* value = nullptr;
  if (BaseReadFeature(&FGis.FeatureContext, 1, 0, &FGis.ObjectRecord, 0, &pointFeature,
                      &FGis.FeatureValue, &FGis.FeatureDescriptor, &value) != 0 ||
      !FGis.FeatureDescriptor.Value)
    return;  // no position: no record
  const auto* xy = static_cast<const int32_t*>(FGis.FeatureDescriptor.Value);
  const double x = xy[0] / FRun.Divisor, y = xy[1] / FRun.Divisor;
  FFile->AddRecord(BuildPointContent(x, y));
  FFile->FileBox().Extend(x, y);
}

void TShapePass::WriteLine() {
  GisObject& object = FGis.ObjectRecord;
  const TPoints points = PointsOf(object);
  std::vector<int32_t> breaks;
  GisLink link{};
  GisLink* linkPointer = nullptr;
  BaseReadSvPr(&FGis.LinkContext, &object, kWalkLineBreaks, 0, 0, &linkPointer, &link);
  while (BaseReadSvPr(&FGis.LinkContext, &object, kWalkLineBreaks, 1, 0, &linkPointer, &link) == 0)
    if (IsPartBreak(link)) breaks.push_back(link.LastPoint);

  ExtendBounds(points.XY, points.Count);
  std::vector<double> xy;
  AppendPoints(points, xy);
  FFile->AddRecord(
      BuildPolyContent(kShapePolyLine, FObjectBox, LinePartStarts(breaks, points.Count), xy));
}

template <class TTest>
void TShapePass::CollectLinkedParts(int32_t mode, TTest test, std::vector<int32_t>& starts,
                                    std::vector<double>& xy, std::vector<bool>& holes) {
  GisObject& object = FGis.ObjectRecord;
  GisObject& linked = FGis.LinkedObjectRecord;
  GisLink link{};
  GisLink* linkPointer = nullptr;
  GisLinkContext& context = FGis.LinkContext;
  BaseReadSvPr(&context, &object, kWalkAreaLinks, 0, 0, &linkPointer, &link);
  while (BaseReadSvPr(&context, &object, kWalkAreaLinks, 1, 0, &linkPointer, &link) == 0) {
    if (link.Number == 0 || !test(link)) continue;
    BaseInitQuery(&FGis.LinkedQuery, 32767, 1);
    BaseInitObject(&linked, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    if (BaseReadObject(FRun.DatabaseHandle, &FGis.LinkedQuery, 0, mode, kScopeLinked, &linked,
                       &link.Code, link.Number) != 0)
      continue;  // a linked object that cannot be read gives no part
    const TGisObjectCloser closer(linked);
    const TPoints part = PointsOf(linked);
    if (part.Count > 0) {
      starts.push_back(static_cast<int32_t>(xy.size() / 2));
      holes.push_back((link.Flags & kGisLinkHole) != 0);
      AppendPoints(part, xy);
    }
  }
}

void TShapePass::WriteArea(int layer, int32_t mode) {
  GisObject& object = FGis.ObjectRecord;
  if (object.SkipFlags & kGisSkipFlags) return;
  const TPoints own = PointsOf(object);
  const bool assembled = (object.KindFlags & kGisKindAssembled) != 0;
  std::vector<int32_t> starts;
  std::vector<double> xy;
  std::vector<bool> holes;
  if (assembled) {
    // The parts are the linked objects; the object's own points only widen the boxes.
    CollectLinkedParts(
        mode, [](const GisLink& l) { return (l.Flags & kGisLinkAreaPart) != 0; }, starts, xy,
        holes);
  } else {
    // The outline, then its holes.
    starts.push_back(0);
    holes.push_back(false);
    AppendPoints(own, xy);
    if (object.LinkCount >= 1)
      CollectLinkedParts(
          mode, [](const GisLink& l) { return (l.Flags & kGisLinkHole) != 0; }, starts, xy, holes);
  }
  // Every ring closed, and none that encloses no area. Holes are holes of an
  // outline: an object whose outlines all had points and are all left out
  // has no area, and its holes never stand in for them
  // (ShapePass.AreasWithoutARingAreNullShapes). An object without any
  // outline (one without points, or whose parts the database marks as holes,
  // every one) keeps its holes as its outlines
  // (ShapePass.RecordsWithoutPointsKeepTheirPart, ShapePassRings.OrderOfEachRing).
  bool hadOutline = false;
  for (size_t part = 0; part < starts.size(); ++part) {
    const size_t end =
        part + 1 < starts.size() ? static_cast<size_t>(starts[part + 1]) : xy.size() / 2;
    if (!holes[part] && static_cast<size_t>(starts[part]) < end) hadOutline = true;
  }
  CloseRings(starts, holes, xy);
  if (hadOutline && std::find(holes.begin(), holes.end(), false) == holes.end()) starts.clear();
  if (starts.empty()) {
    // No ring can make the area: the format's record of an object without
    // geometry keeps the record numbers in step with the table's rows, and
    // the log names the object (ShapePass.AreasWithoutARingAreNullShapes).
    FFile->AddRecord(BuildNullContent());
    std::string line = "   Слой ";
    AppendNumber(line, layer);
    line += ": у объекта Код=" + FGis.CodeText(object.Code) + " Номер=";
    AppendNumber(line, object.Number);
    line += " нет контура, охватывающего площадь, записана пустая фигура";
    FRun.Host.AddLogLine(line);
    return;
  }
  OrientRings(starts, holes, xy);
  if (assembled) ExtendBounds(own.XY, own.Count);
  ExtendBounds(xy);
  FFile->AddRecord(BuildPolyContent(kShapePolygon, FObjectBox, starts, xy));
}

void TShapePass::ExtendBounds(const std::vector<double>& xy) {
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    FObjectBox.Extend(xy[i], xy[i + 1]);
    FFile->FileBox().Extend(xy[i], xy[i + 1]);
  }
}

void TShapePass::ExtendBounds(const int32_t* points, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double x = points[2 * i] / FRun.Divisor, y = points[2 * i + 1] / FRun.Divisor;
    FObjectBox.Extend(x, y);
    FFile->FileBox().Extend(x, y);
  }
}

void TShapePass::AppendPoints(TPoints points, std::vector<double>& xy) const {
  xy.reserve(xy.size() + 2 * static_cast<size_t>(points.Count));
  for (int32_t i = 0; i < 2 * points.Count; ++i) xy.push_back(points.XY[i] / FRun.Divisor);
}

}  // namespace

TShapeBox EmptyShapeBox(double divisor) {
  const double magnitude = std::abs(divisor);
  return {3600000000.0 / magnitude, 900000000.0 / magnitude, -3600000000.0 / magnitude,
          -900000000.0 / magnitude};
}

int ObjectKind(uint8_t kindFlags) {
  int kind = 0;
  if (kindFlags & kGisKindLine) kind = 1;
  if (kindFlags & kGisKindArea) kind = 2;
  if (kindFlags & kGisKindPoint) kind = 3;
  return kind;
}

std::vector<int32_t> LinePartStarts(const std::vector<int32_t>& breaks, int32_t pointCount) {
  std::vector<int32_t> starts{0};
  if (pointCount <= 0) return starts;
  int32_t last = -1;
  for (int32_t b : breaks) {
    // A break ends a part at point b: it needs a point after it and must come
    // after the previous break (ShapePassParts.LineBreaksOutOfOrderAreIgnored).
    if (b < 0 || b > pointCount - 2 || b <= last) continue;
    starts.push_back(b + 1);
    last = b;
  }
  return starts;
}

void WriteShapeFiles(TConversionRun& run) {
  TShapePass pass(run);
  RunPass(run, run.ShapePassProblem, [&pass] { pass.Run(); });
}

}  // namespace vex
