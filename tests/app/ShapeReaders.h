// Three readers of a written shapefile pair, compared against the same
// expectations: our own byte-level decoder (which also cross-checks the index,
// the lengths and every fixed field), shapelib's shpdump and GDAL's ogrinfo.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ConversionFixtures.h"
#include "TempDir.h"

namespace vex::test {

using TXY = std::pair<double, double>;
using TPart = std::vector<TXY>;

struct TShapeRecord {
  std::vector<TPart> Parts;  // a Point record: one part of one point
  bool Null = false;         // a Null Shape: no geometry (as the reader tells, when it does)
  bool HasBox = false;       // the record box, when the reader gives it
  double Box[4] = {0, 0, 0, 0};
};

struct TShapeLayer {
  int Type = 0;
  double Box[4] = {0, 0, 0, 0};
  std::vector<TShapeRecord> Records;
};

// An expected record: parts, and its box (from the points unless given).
inline TShapeRecord Shape(std::vector<TPart> parts) {
  TShapeRecord r;
  r.Parts = std::move(parts);
  r.HasBox = true;
  bool first = true;
  for (const TPart& part : r.Parts)
    for (auto [x, y] : part) {
      if (first || x < r.Box[0]) r.Box[0] = x;
      if (first || y < r.Box[1]) r.Box[1] = y;
      if (first || x > r.Box[2]) r.Box[2] = x;
      if (first || y > r.Box[3]) r.Box[3] = y;
      first = false;
    }
  return r;
}
inline TShapeRecord Shape(std::vector<TPart> parts, std::initializer_list<double> box) {
  TShapeRecord r = Shape(std::move(parts));
  std::copy(box.begin(), box.end(), r.Box);
  return r;
}
// An expected Null Shape record.
inline TShapeRecord NullShape() {
  TShapeRecord r;
  r.Null = true;
  return r;
}

// Every ring of a Polygon layer closed and of at least four points, as the
// format asks: shapelib's validation does not look, and GDAL reads an open
// ring as it is.
inline void ExpectClosedRings(const TShapeLayer& layer, const std::string& reader) {
  if (layer.Type != 5) return;
  for (size_t i = 0; i < layer.Records.size(); ++i)
    for (const auto& ring : layer.Records[i].Parts) {
      EXPECT_GE(ring.size(), 4u) << reader << " record " << i + 1;
      if (!ring.empty()) {
        EXPECT_EQ(ring.front(), ring.back()) << reader << " record " << i + 1 << ": open ring";
      }
    }
}

inline bool Near(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
}

inline void ExpectBox(const double* actual, const double* expected, const std::string& what) {
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(Near(actual[i], expected[i]))
        << what << " box[" << i << "] " << actual[i] << " expected " << expected[i];
}

// Compares a reader's view with the expectation. Polygon readers may regroup
// rings, so `anyRingOrder` compares the rings as a sorted list.
inline void ExpectLayer(const TShapeLayer& actual, const TShapeLayer& expected,
                        const std::string& reader, bool anyRingOrder = false) {
  SCOPED_TRACE(reader);
  EXPECT_EQ(actual.Type, expected.Type);
  ExpectBox(actual.Box, expected.Box, "file");
  ASSERT_EQ(actual.Records.size(), expected.Records.size());
  for (size_t i = 0; i < expected.Records.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    std::vector<TPart> a = actual.Records[i].Parts, e = expected.Records[i].Parts;
    if (anyRingOrder) {
      std::sort(a.begin(), a.end());
      std::sort(e.begin(), e.end());
    }
    // The byte decoder and shapelib tell a Null Shape; GDAL shows no geometry.
    if (reader != "ogrinfo") {
      EXPECT_EQ(actual.Records[i].Null, expected.Records[i].Null);
    }
    ASSERT_EQ(a.size(), e.size());
    for (size_t p = 0; p < e.size(); ++p) {
      ASSERT_EQ(a[p].size(), e[p].size()) << "part " << p;
      for (size_t k = 0; k < e[p].size(); ++k)
        EXPECT_TRUE(Near(a[p][k].first, e[p][k].first) && Near(a[p][k].second, e[p][k].second))
            << "part " << p << " point " << k << ": " << a[p][k].first << " " << a[p][k].second;
    }
    if (actual.Records[i].HasBox)
      ExpectBox(actual.Records[i].Box, expected.Records[i].Box, "record");
  }
}

// Decodes the pair byte by byte and checks every fixed field, the lengths and the index.
inline TShapeLayer DecodeShapefile(const std::string& base) {
  TShapeLayer layer;
  const std::string shp = ReadFileBytes(base + ".shp"), shx = ReadFileBytes(base + ".shx");
  EXPECT_GE(shp.size(), 100u);
  EXPECT_GE(shx.size(), 100u);
  if (shp.size() < 100 || shx.size() < 100) return layer;
  for (const std::string* file : {&shp, &shx}) {
    EXPECT_EQ(ReadBE32(*file, 0), 9994);
    for (size_t at = 4; at < 24; at += 4) EXPECT_EQ(ReadBE32(*file, at), 0);
    EXPECT_EQ(ReadBE32(*file, 24) * 2, static_cast<int32_t>(file->size()));
    EXPECT_EQ(ReadLE32(*file, 28), 1000);
    for (size_t at = 68; at < 100; ++at) EXPECT_EQ((*file)[at], 0);
    EXPECT_EQ(file->compare(28, 40, shp, 28, 40), 0);  // same type and box in both headers
  }
  layer.Type = ReadLE32(shp, 32);
  for (int i = 0; i < 4; ++i) layer.Box[i] = ReadLEDouble(shp, 36 + 8 * i);
  EXPECT_EQ((shx.size() - 100) % 8, 0u);
  size_t at = 100;
  for (size_t index = 0; 100 + 8 * index < shx.size(); ++index) {
    SCOPED_TRACE("record " + std::to_string(index + 1));
    EXPECT_EQ(ReadBE32(shx, 100 + 8 * index) * 2, static_cast<int32_t>(at));
    const int32_t words = ReadBE32(shx, 104 + 8 * index);
    EXPECT_EQ(ReadBE32(shp, at), static_cast<int32_t>(index + 1));  // numbers from 1 in each layer
    EXPECT_EQ(ReadBE32(shp, at + 4), words);
    const size_t content = at + 8;
    TShapeRecord record;
    if (ReadLE32(shp, content) == 0) {
      // A Null Shape: its type alone, in a file of any type.
      EXPECT_EQ(words, 2);
      record.Null = true;
    } else if (layer.Type == 1) {
      EXPECT_EQ(ReadLE32(shp, content), layer.Type);
      EXPECT_EQ(words, 10);
      const double x = ReadLEDouble(shp, content + 4), y = ReadLEDouble(shp, content + 12);
      record.Parts = {{{x, y}}};
    } else {
      EXPECT_EQ(ReadLE32(shp, content), layer.Type);
      record.HasBox = true;
      for (int i = 0; i < 4; ++i) record.Box[i] = ReadLEDouble(shp, content + 4 + 8 * i);
      const int32_t parts = ReadLE32(shp, content + 36), points = ReadLE32(shp, content + 40);
      EXPECT_EQ(words, (44 + 4 * parts + 16 * points) / 2);
      std::vector<int32_t> starts;
      for (int32_t p = 0; p < parts; ++p) starts.push_back(ReadLE32(shp, content + 44 + 4 * p));
      starts.push_back(points);
      const size_t xy = content + 44 + 4 * parts;
      for (int32_t p = 0; p < parts; ++p) {
        // A line or plain area without points has one part at 0; no reader shows it.
        if (parts == 1 && points == 0 && starts[0] == 0) break;
        EXPECT_LT(starts[p], starts[p + 1]) << "part " << p << " is empty or out of order";
        TPart part;
        for (int32_t k = starts[p]; k < starts[p + 1]; ++k)
          part.push_back({ReadLEDouble(shp, xy + 16 * k), ReadLEDouble(shp, xy + 16 * k + 8)});
        record.Parts.push_back(part);
      }
    }
    layer.Records.push_back(record);
    at = content + 2 * static_cast<size_t>(words);
  }
  EXPECT_EQ(at, shp.size());
  ExpectClosedRings(layer, "bytes");
  return layer;
}

inline std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  static const std::regex number(R"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it)
    values.push_back(std::stod(it->str()));
  return values;
}

// shapelib's view. With -validate shapelib reads and checks every shape; one
// it refuses (part starts out of order, say) is left out of the listing, and
// rings in the wrong order are reported.
inline TShapeLayer ReadWithShpdump(const std::string& base) {
  int status = -1;
  const std::string out = RunCommand("shpdump -validate '" + base + ".shp' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // shapelib tells an outline from a hole by its order: outlines clockwise,
  // holes counter-clockwise; it counts the shapes of any other order here.
  const size_t orderings = out.find(" has invalid ring orderings");
  if (orderings != std::string::npos) {
    const size_t line = out.rfind('\n', orderings);
    EXPECT_EQ(out.substr(line == std::string::npos ? 0 : line + 1, 9), "0 object ") << out;
  }
  TShapeLayer layer;
  std::istringstream lines(out);
  std::string line;
  TShapeRecord* record = nullptr;
  int boundsLine = 0;  // 1: the next "to" line closes the file bounds, 2: a record's
  while (std::getline(lines, line)) {
    if (line.rfind("Shapefile Type:", 0) == 0) {
      layer.Type = line.find("Polygon") != std::string::npos ? 5
                   : line.find("Arc") != std::string::npos   ? 3
                   : line.find("Point") != std::string::npos ? 1
                                                             : -1;
    } else if (line.rfind("File Bounds:", 0) == 0) {
      const auto v = Numbers(line.substr(12));
      layer.Box[0] = v.at(0), layer.Box[1] = v.at(1);
      boundsLine = 1;
    } else if (line.rfind("Shape:", 0) == 0) {
      layer.Records.emplace_back();
      record = &layer.Records.back();
      record->Null = line.find("(NullShape)") != std::string::npos;
    } else if (line.find("Bounds:(") != std::string::npos && record) {
      const auto v = Numbers(line.substr(line.find('(')));
      record->Box[0] = v.at(0), record->Box[1] = v.at(1);
      boundsLine = 2;
    } else if (boundsLine) {  // the "to" line after a "Bounds" line
      const auto v = Numbers(line.substr(line.find('(')));
      double* box = boundsLine == 1 ? layer.Box : record->Box;
      box[2] = v.at(0), box[3] = v.at(1);
      if (boundsLine == 2) record->HasBox = layer.Type != 1 && !record->Null;
      boundsLine = 0;
    } else if (record && line.find('(') != std::string::npos) {
      const auto v = Numbers(line.substr(line.find('(')));
      const bool newPart = record->Parts.empty() || line.find('+') < line.find('(');
      if (newPart) record->Parts.emplace_back();
      record->Parts.back().push_back({v.at(0), v.at(1)});
    }
  }
  ExpectClosedRings(layer, "shpdump");
  return layer;
}

// GDAL's view (no record boxes: the features' geometries and the layer extent).
inline TShapeLayer ReadWithOgrinfo(const std::string& base) {
  int status = -1;
  const std::string out = RunCommand("ogrinfo -al '" + base + ".shp' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  TShapeLayer layer;
  std::istringstream lines(out);
  std::string line;
  size_t featureCount = 0;
  static const std::regex innermost(R"(\(([^()]*)\))");
  while (std::getline(lines, line)) {
    if (line.rfind("Geometry: ", 0) == 0) {
      const std::string kind = line.substr(10);
      layer.Type = kind == "Polygon" ? 5 : kind == "Line String" ? 3 : kind == "Point" ? 1 : -1;
    } else if (line.rfind("Feature Count: ", 0) == 0) {
      featureCount = std::stoul(line.substr(15));
    } else if (line.rfind("Extent: ", 0) == 0) {
      const auto v = Numbers(line.substr(8));
      std::copy(v.begin(), v.begin() + 4, layer.Box);
    } else if (line.rfind("OGRFeature(", 0) == 0) {
      layer.Records.emplace_back();
    } else if (!layer.Records.empty() && line.rfind("  ", 0) == 0 &&
               line.find('(') != std::string::npos) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), innermost);
           it != std::sregex_iterator(); ++it) {
        TPart part;
        std::istringstream points((*it)[1].str());
        std::string point;
        while (std::getline(points, point, ',')) {
          const auto v = Numbers(point);
          part.push_back({v.at(0), v.at(1)});
        }
        layer.Records.back().Parts.push_back(part);
      }
    }
  }
  EXPECT_EQ(featureCount, layer.Records.size());
  ExpectClosedRings(layer, "ogrinfo");
  return layer;
}

// GDAL's judgement of every polygon of a layer (GEOS, through the SQLite
// dialect): none may be invalid, such as a ring without area or a hole
// standing in for an outline. Null shapes have no geometry to judge.
inline void ExpectNoInvalidPolygon(const std::string& base) {
  const std::string layer = base.substr(base.find_last_of('/') + 1);
  int status = -1;
  const std::string out = RunCommand(
      "ogrinfo -q -dialect sqlite -sql 'SELECT count(*) AS invalid FROM \"" + layer +
          "\" WHERE geometry IS NOT NULL AND NOT ST_IsValid(geometry)' '" + base + ".shp' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("invalid (Integer) = 0"), std::string::npos) << base << "\n" << out;
}

// All three readers against one expectation; every polygon valid for GDAL.
inline void ExpectShapefile(const std::string& base, const TShapeLayer& expected) {
  SCOPED_TRACE(base);
  ExpectLayer(DecodeShapefile(base), expected, "bytes");
  ExpectLayer(ReadWithShpdump(base), expected, "shpdump");
  ExpectLayer(ReadWithOgrinfo(base), expected, "ogrinfo", expected.Type == 5);
  if (expected.Type == 5) ExpectNoInvalidPolygon(base);
}

}  // namespace vex::test
