// TKvDatabase: one engine database, read whole from its text file when it is
// opened and never changed afterwards, so the addresses of its points, links
// and feature values stay valid until the database is closed. Its index of
// objects by number and code is built once at open (KveltaIndex.h). Owned by the
// handle that BaseOpen returns; reading it from several threads is safe.
// The file format is described in README.md beside this file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KveltaIndex.h"
#include "KveltaRecords.h"

namespace vex::kvelta {

// A feature with a value ("F" line); the value is kept in the form a read hands out.
struct TKvFeature {
  GisCode Code{};
  int32_t Type = 0;
  std::array<uint8_t, kValueSize> Value{};
};

// A point-position feature ("FP" line).
struct TKvPointFeature {
  GisCode Code{};
  int32_t XY[2] = {0, 0};
};

// One object ("OBJ" line and the lines after it).
struct TKvObject {
  uint32_t Number = 0;
  GisCode Code{};
  uint8_t SkipFlags = 0;
  uint8_t KindFlags = 0;
  bool Sub = false;             // found only by code and number (scope 16)
  int32_t LinkCount = -1;       // LINKS= override; -1: the number of links
  std::vector<int32_t> Points;  // X, Y pairs
  std::vector<GisLink> Links;
  std::vector<TKvPointFeature> PointFeatures;
  std::vector<TKvFeature> Features;

  int32_t ReportedLinkCount() const {
    return LinkCount >= 0 ? LinkCount : static_cast<int32_t>(Links.size());
  }
};

class TKvDatabase {
 public:
  // Results of Open (the error values of BaseOpen).
  enum TOpenResult { orOpened = 0, orNotFound = 1, orMalformed = 2 };

  // Reads the file at a UTF-8 path. On orMalformed, `problem` says where and why.
  static TOpenResult Open(const std::string& utf8Path, std::unique_ptr<TKvDatabase>& database,
                          std::string& problem);
  // Parses the text of a database file.
  static TOpenResult Parse(std::string_view text, std::unique_ptr<TKvDatabase>& database,
                           std::string& problem);

  const std::vector<TKvObject>& Objects() const { return FObjects; }
  // The position of the first object at or after `from` (file order) that the
  // selection takes; TKvIndex::npos when there is none.
  size_t Next(const TKvSelection& selection, size_t from) const {
    return FIndex.Next(FObjects, selection, from);
  }

 private:
  std::vector<TKvObject> FObjects;
  TKvIndex FIndex;
};

}  // namespace vex::kvelta
