// TKvDatabase: one engine database, read from its text file when it is opened
// and never changed afterwards, so the addresses of its points, links and
// feature values stay valid until the database is closed. The points, links,
// point features and features of all objects lie in one array each, in file
// order; an object holds where its own run starts and how long it is. Its
// index of objects by number and code is built once at open (KveltaIndex.h).
// Owned by the handle that BaseOpen returns; reading it from several threads
// is safe. The file format is described in README.md beside this file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KveltaIndex.h"
#include "KveltaRecords.h"

namespace vex::kvelta {

class TKvDatabase;

// A feature with a value ("F" line). A number is kept in its own bytes; a
// text lies in the database's text store as a zero byte, the ANSI text and
// its terminator (the value form from byte 0), so a read hands out either
// without building it.
struct TKvFeature {
  GisCode Code{};
  int32_t Type = 0;
  uint32_t TextAt = 0;    // text: offset of its leading zero byte in the text store
  uint16_t TextSize = 0;  // text: bytes from the leading zero byte to the terminator, inclusive
  alignas(8) uint8_t Number[8] = {};
};

// A point-position feature ("FP" line).
struct TKvPointFeature {
  GisCode Code{};
  int32_t XY[2] = {0, 0};
};

// One object ("OBJ" line and the lines after it). Its runs in the database's
// arrays are [At, At + Count).
struct TKvObject {
  uint32_t Number = 0;
  GisCode Code{};
  uint8_t SkipFlags = 0;
  uint8_t KindFlags = 0;
  bool Sub = false;        // found only by code and number (scope 16)
  int32_t LinkCount = -1;  // LINKS= override; -1: the number of links
  const TKvDatabase* Owner = nullptr;
  // The arrays are indexed by 32 bits: the parser refuses a file with more.
  uint32_t PointsAt = 0, PointValues = 0;  // X, Y values: twice the point count
  uint32_t LinksAt = 0, Links = 0;
  uint32_t PointFeaturesAt = 0, PointFeatures = 0;
  uint32_t FeaturesAt = 0, Features = 0;

  std::span<const int32_t> PointsXY() const;
  std::span<const GisLink> LinkList() const;
  std::span<const TKvPointFeature> PointFeatureList() const;
  std::span<const TKvFeature> FeatureList() const;
  int32_t ReportedLinkCount() const {
    return LinkCount >= 0 ? LinkCount : static_cast<int32_t>(Links);
  }
};

class TKvDatabase {
 public:
  // Results of Open (the error values of BaseOpen).
  enum TOpenResult { orOpened = 0, orNotFound = 1, orMalformed = 2 };

  // Reads the file at a UTF-8 path, a piece at a time (never the whole text
  // at once). On any result but orOpened, `problem` says why; for a malformed
  // file it starts with "line N: ".
  static TOpenResult Open(const std::string& utf8Path, std::unique_ptr<TKvDatabase>& database,
                          std::string& problem);
  // Parses the whole text of a database file.
  static TOpenResult Parse(std::string_view text, std::unique_ptr<TKvDatabase>& database,
                           std::string& problem);

  const std::vector<TKvObject>& Objects() const { return FObjects; }
  // The position of the first object at or after `from` (file order) that the
  // selection takes; TKvIndex::npos when there is none.
  size_t Next(const TKvSelection& selection, size_t from) const {
    return FIndex.Next(FObjects, selection, from);
  }
  // The value form of a text feature: its leading zero byte, then the text.
  const uint8_t* TextValue(const TKvFeature& feature) const {
    return FTexts.data() + feature.TextAt;
  }

 private:
  friend class TKvParser;
  friend struct TKvObject;

  std::vector<TKvObject> FObjects;
  std::vector<int32_t> FPoints;
  std::vector<GisLink> FLinks;
  std::vector<TKvPointFeature> FPointFeatures;
  std::vector<TKvFeature> FFeatures;
  std::vector<uint8_t> FTexts;
  TKvIndex FIndex;
};

inline std::span<const int32_t> TKvObject::PointsXY() const {
  return {Owner->FPoints.data() + PointsAt, PointValues};
}
inline std::span<const GisLink> TKvObject::LinkList() const {
  return {Owner->FLinks.data() + LinksAt, Links};
}
inline std::span<const TKvPointFeature> TKvObject::PointFeatureList() const {
  return {Owner->FPointFeatures.data() + PointFeaturesAt, PointFeatures};
}
inline std::span<const TKvFeature> TKvObject::FeatureList() const {
  return {Owner->FFeatures.data() + FeaturesAt, Features};
}

}  // namespace vex::kvelta
