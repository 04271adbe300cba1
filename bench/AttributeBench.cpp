// The whole conversion (shape pass and attribute pass) against GDAL's
// ogr2ogr. Writes a GIS database of OBJECTS objects (default 200,000; a third
// each points, lines of 20 points and areas of 30 points, every fifth area
// with a hole of 10 points), five attributes each (a text, an int32, a
// double, an int16 and a float feature), and rules that give every layer
// five columns; the same objects and attributes as GeoJSON. Then times:
//   converter  RunConversion without a window: the shapefiles and the dBase
//              tables through a connection on the DBF provider (Direct mode,
//              dBase III), set up as the rules button sets up C1;
//   ogr2ogr    -f "ESRI Shapefile" on the three GeoJSON files;
// and prints both times, their ratio, and how the converter's time splits
// between the shape pass and the attribute pass (the split is the moment the
// shape pass logs its last layer's record count).
//
// Usage: AttributeBench [FOLDER [OBJECTS]]   (default folder: attribute-bench)
// Run from the build's bin folder or with the engine library beside it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ConversionRun.h"
#include "GisBinding.h"
#include "Startup.h"
#include "TableConnection.h"
#include "Vex.h"

namespace {

using namespace vex;
using TClock = std::chrono::steady_clock;

constexpr double kMultiplier = 10000000;

// A window stand-in that notes when the shape pass logged its last count.
class TTimingHost : public TConversionHost {
 public:
  void ClearLog() override {}
  void AddLogLine(const std::string& line) override {
    if (line.find("Количество записей") != std::string::npos) ShapePassEnd = TClock::now();
  }
  void SetStatusText(int, const std::string&) override {}
  void SelectDatabase(int) override {}
  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    ++Messages;
  }
  void CloseWindow() override { ++Messages; }
  void OutputNotWritten() override { ++Messages; }
  TClock::time_point ShapePassEnd;
  int Messages = 0;
};

struct TAttributes {
  std::string Name;
  int32_t Height;
  double Width;
  int16_t Class;
  float Ratio;
};

std::string GeoPoint(int64_t x, int64_t y) {
  char text[64];
  std::snprintf(text, sizeof text, "[%.7f,%.7f]", x / kMultiplier, y / kMultiplier);
  return text;
}

// Writes bench.dpf, bench.rul and lines/areas/points.geojson into the folder.
void WriteData(const std::string& folder, int objects) {
  std::mt19937 rng(30);
  auto between = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::ofstream db(folder + "/bench.dpf");
  db.precision(10);
  db << "KVDB 1\n";
  const char* kinds[] = {"points", "lines", "areas"};
  std::ofstream geo[3];
  for (int k = 0; k < 3; ++k) {
    geo[k].open(folder + "/" + kinds[k] + ".geojson");
    geo[k] << "{\"type\":\"FeatureCollection\",\"features\":[\n";
  }
  bool first[3] = {true, true, true};
  uint32_t nextHole = static_cast<uint32_t>(objects) + 1;
  int areas = 0;
  auto ring = [&](int64_t cx, int64_t cy, int radius, int count, bool clockwise) {
    std::vector<std::pair<int64_t, int64_t>> points;
    for (int i = 0; i < count - 1; ++i) {
      double angle = 2 * M_PI * i / (count - 1) * (clockwise ? -1 : 1);
      double r = radius * (0.8 + 0.2 * between(0, 1000) / 1000.0);
      points.emplace_back(cx + static_cast<int64_t>(r * std::cos(angle)),
                          cy + static_cast<int64_t>(r * std::sin(angle)));
    }
    points.push_back(points.front());
    return points;
  };
  auto pLine = [](const std::vector<std::pair<int64_t, int64_t>>& points) {
    std::string line = "P";
    for (auto [x, y] : points) {
      line += ' ';
      line += std::to_string(x);
      line += ' ';
      line += std::to_string(y);
    }
    line += '\n';
    return line;
  };
  auto coordinates = [](const std::vector<std::pair<int64_t, int64_t>>& points) {
    std::string text = "[";
    for (size_t i = 0; i < points.size(); ++i) {
      if (i) text += ',';
      text += GeoPoint(points[i].first, points[i].second);
    }
    text += ']';
    return text;
  };
  for (int number = 1; number <= objects; ++number) {
    const int64_t cx = between(200000000, 600000000), cy = between(400000000, 700000000);
    const int kind = number % 3;
    TAttributes a{"Object " + std::to_string(number), between(-1000000, 1000000),
                  between(0, 10000000) / 1000.0, static_cast<int16_t>(between(-300, 300)),
                  static_cast<float>(between(0, 100000) / 8.0)};
    std::string geometry, hole;
    if (kind == 0) {
      db << "OBJ " << number << " 61 0 20\nFP 41 " << cx << " " << cy << "\n";
      geometry = "{\"type\":\"Point\",\"coordinates\":" + GeoPoint(cx, cy) + "}";
    } else if (kind == 1) {
      std::vector<std::pair<int64_t, int64_t>> points;
      int64_t x = cx, y = cy;
      for (int i = 0; i < 20; ++i) {
        points.emplace_back(x, y);
        x += between(-100000, 100000);
        y += between(-100000, 100000);
      }
      db << "OBJ " << number << " 31 0 80\n" << pLine(points);
      geometry = "{\"type\":\"LineString\",\"coordinates\":" + coordinates(points) + "}";
    } else {
      ++areas;
      const auto outline = ring(cx, cy, 500000, 30, true);
      db << "OBJ " << number << " 51 0 40\n" << pLine(outline);
      std::string rings = coordinates(outline);
      if (areas % 5 == 0) {
        const auto inner = ring(cx, cy, 200000, 10, false);
        db << "L 52 " << nextHole << " 0 200\n";
        hole = "OBJ ";
        hole += std::to_string(nextHole++);
        hole += " 52 0 40 SUB\n";
        hole += pLine(inner);
        rings += ',';
        rings += coordinates(inner);
      }
      geometry = "{\"type\":\"Polygon\",\"coordinates\":[" + rings + "]}";
    }
    // The features of the object, then its hole's own object.
    db << "F 7 4 " << a.Name << "\nF 3 3 " << a.Height << "\nF 8 2 " << a.Width << "\nF 9 1 "
       << a.Class << "\nF 10 6 " << a.Ratio << "\n"
       << hole;
    char properties[256];
    std::snprintf(properties, sizeof properties,
                  "{\"Name\":\"%s\",\"Height\":%d,\"Width\":%.15g,\"Class\":%d,\"Ratio\":%.9g}",
                  a.Name.c_str(), a.Height, a.Width, a.Class, static_cast<double>(a.Ratio));
    geo[kind] << (first[kind] ? "" : ",\n") << "{\"type\":\"Feature\",\"properties\":" << properties
              << ",\"geometry\":" << geometry << "}";
    first[kind] = false;
  }
  for (auto& g : geo) g << "\n]}\n";

  std::string columns =
      "CountSem=5\nNameSem1=Name\nTypeSem1=char(30)\nNameSem2=Height\nTypeSem2=numeric(10.0)\n"
      "NameSem3=Width\nTypeSem3=numeric(12.3)\nNameSem4=Class\nTypeSem4=numeric(6.0)\n"
      "NameSem5=Ratio\nTypeSem5=numeric(12.3)\nName1=7\nHeight1=3\nWidth1=8\nClass1=9\nRatio1=10\n";
  std::ofstream(folder + "/bench.rul")
      << "[MAIN]\nDBFFormat=dfdBaseIII\nCodeTP=41\nCodeVK=99\nCountLayers=3\n"
      << "[Layer1]\nScaleCode=1\nCountCode=1\nCode1=31\nTypeCode1=CODE\n"
      << columns << "[Layer2]\nScaleCode=2\nCountCode=1\nCode1=51\nTypeCode1=CODE\n"
      << columns << "[Layer3]\nScaleCode=3\nCountCode=1\nCode1=61\nTypeCode1=CODE\n"
      << columns;
}

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

// A fresh, empty folder.
std::string Fresh(const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return std::filesystem::absolute(folder).string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = std::filesystem::absolute(argc > 1 ? argv[1] : "attribute-bench");
  const int objects = argc > 2 ? std::atoi(argv[2]) : 200000;
  std::filesystem::create_directories(folder);
  if (!std::filesystem::exists(folder + "/bench.dpf")) WriteData(folder, objects);

  StartupUnits();
  int32_t status = 0;
  if (!BindGisLibrary(status, nullptr)) {
    std::fprintf(stderr, "the engine library is missing\n");
    return 3;
  }
  const std::string output = Fresh(folder + "/converter");
  std::unique_ptr<TVexConnection> c1 = Construct<TVexConnection>(nullptr);
  c1->SetLoginPrompt(false);
  c1->SetProviderName("DBF");
  SetTableConnectionOptions(*c1, "dfdBaseIII");
  c1->SetDatabase(output);
  TConversionInput input;
  input.Databases = {folder + "/bench.dpf"};
  input.RulesPath = folder + "/bench.rul";
  input.OutputFolder = output + "/";
  input.Connection = c1.get();
  TTimingHost host;
  const TClock::time_point start = TClock::now();
  RunConversion(input, host);
  const TClock::time_point end = TClock::now();
  c1.reset();
  ShutdownUnits();
  if (host.Messages) return 1;

  const std::string peerOutput = Fresh(folder + "/ogr2ogr");
  const TClock::time_point peerStart = TClock::now();
  for (const char* kind : {"points", "lines", "areas"}) {
    const std::string command = "ogr2ogr -f 'ESRI Shapefile' '" + peerOutput + "/" + kind +
                                ".shp' '" + folder + "/" + kind + ".geojson'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      return 1;
    }
  }
  const double peer = Seconds(TClock::now() - peerStart);

  const double whole = Seconds(end - start);
  const double shapes = Seconds(host.ShapePassEnd - start);
  std::printf("%d objects, five attributes each\n", objects);
  std::printf("%-22s%10s%12s\n", "", "seconds", "vs ogr2ogr");
  std::printf("%-22s%10.2f%12.2f\n", "converter (whole run)", whole, whole / peer);
  std::printf("%-22s%10.2f%12.2f\n", "  shape pass", shapes, shapes / peer);
  std::printf("%-22s%10.2f%12.2f\n", "  attribute pass", whole - shapes, (whole - shapes) / peer);
  std::printf("%-22s%10.2f%12.2f\n", "ogr2ogr", peer, 1.0);
  std::printf(
      "targets: whole run within 1.0x of ogr2ogr; attribute pass no slower than shape pass\n");
  return 0;
}
