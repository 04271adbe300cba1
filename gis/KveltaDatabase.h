// TKvDatabase: one engine database, read from its text file when it is opened
// and never changed afterwards, so the addresses of its points, links and
// feature values stay valid until the database is closed. Codes are kept
// once each and referred to by address. Each object's
// points, links, point features and features lie together in blocks that
// never move (TKvRuns), and the objects in a deque, so reading a file copies
// nothing twice. Its index of objects by number and code is built once at
// open (KveltaIndex.h). Owned by the handle that BaseOpen returns; reading it
// from several threads is safe. The file format is described in README.md
// beside this file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KveltaIndex.h"
#include "KveltaRecords.h"

namespace vex::kvelta {

// Elements appended in runs (the points of one object, one text, ...), each
// run contiguous, in blocks of about a megabyte that never move: a run that
// outgrows its block moves once into a new one, so no element is copied
// again when the arrays grow. Append-only; not thread-safe while filled.
template <class T>
class TKvRuns {
 public:
  void Push(const T& value) {
    if (FUsed == FCapacity) Grow();
    FBlock[FUsed++] = value;
  }
  // The run being filled: where it starts (null while it is empty) and its size.
  const T* RunData() const { return FUsed > FRunStart ? FBlock + FRunStart : nullptr; }
  size_t RunSize() const { return FUsed - FRunStart; }
  // Ends the run being filled; the next Push starts another.
  void EndRun() { FRunStart = FUsed; }

 private:
  static constexpr size_t kBlockElements = std::max<size_t>(1, (size_t{1} << 20) / sizeof(T));
  void Grow() {
    const size_t run = RunSize();
    const size_t capacity = std::max(kBlockElements, 2 * run);
    std::unique_ptr<T[]> block = std::make_unique_for_overwrite<T[]>(capacity);
    std::copy(FBlock + FRunStart, FBlock + FUsed, block.get());
    FBlock = block.get();
    FBlocks.push_back(std::move(block));
    FCapacity = capacity;
    FRunStart = 0;
    FUsed = run;
  }

  std::vector<std::unique_ptr<T[]>> FBlocks;
  T* FBlock = nullptr;
  size_t FCapacity = 0;
  size_t FUsed = 0;
  size_t FRunStart = 0;
};

// A feature with a value ("F" line), 16 bytes (a database holds several
// for each object). A number is kept in its own bytes; a text as a zero
// byte, the ANSI text and its terminator (the value form from byte 0) in the
// database's text runs, so a read hands out either without building it. A
// text holds no zero byte (the file has none, and the ANSI form of UTF-8
// gains none), so its terminator ends it.
struct TKvFeature {
  uint32_t Code = 0;  // in the database's code table (TKvDatabase::Code)
  int32_t Type = 0;
  union {
    const uint8_t* Text;  // text: its leading zero byte
    alignas(8) uint8_t Number[8] = {};
  };
  bool IsText() const { return Type == kValueText; }
  const uint8_t* Value() const { return IsText() ? Text : Number; }
  // The bytes of the value form: a text's from the leading zero byte to the
  // terminator, inclusive; a number's eight.
  size_t ValueSize() const {
    return IsText() ? std::strlen(reinterpret_cast<const char*>(Text) + 1) + 2 : sizeof Number;
  }
};
static_assert(sizeof(TKvFeature) == 16);

// A point-position feature ("FP" line).
struct TKvPointFeature {
  const GisCode* Code = nullptr;  // in the database's code table
  int32_t XY[2] = {0, 0};
};

// One object ("OBJ" line and the lines after it), with its runs; 64 bytes.
struct TKvObject {
  uint32_t Number = 0;
  uint32_t Code = 0;       // in the database's code table (TKvDatabase::Code)
  int32_t LinkCount = -1;  // LINKS= override; -1: the number of links
  uint8_t SkipFlags = 0;
  uint8_t KindFlags = 0;
  bool Sub = false;  // found only by code and number (scope 16)
  uint32_t PointValues = 0, Links = 0, PointFeatures = 0, Features = 0;
  const int32_t* PointData = nullptr;  // X, Y values: twice the point count
  const GisLink* LinkData = nullptr;
  const TKvPointFeature* PointFeatureData = nullptr;
  const TKvFeature* FeatureData = nullptr;

  std::span<const int32_t> PointsXY() const { return {PointData, PointValues}; }
  std::span<const GisLink> LinkList() const { return {LinkData, Links}; }
  std::span<const TKvPointFeature> PointFeatureList() const {
    return {PointFeatureData, PointFeatures};
  }
  std::span<const TKvFeature> FeatureList() const { return {FeatureData, Features}; }
  int32_t ReportedLinkCount() const {
    return LinkCount >= 0 ? LinkCount : static_cast<int32_t>(Links);
  }
};
static_assert(sizeof(TKvObject) == 64);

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

  const TKvObjects& Objects() const { return FObjects; }
  // A code of the code table, by its index (TKvFeature::Code).
  const GisCode& Code(uint32_t index) const { return FCodes[index]; }
  // The position of the first object at or after `from` (file order) that the
  // selection takes; TKvIndex::npos when there is none.
  size_t Next(const TKvSelection& selection, size_t from) const {
    return FIndex.Next(FObjects, FCodes, selection, from);
  }

 private:
  friend class TKvParser;

  // Every code the file names, once: a database has few distinct codes and
  // many items that carry one.
  TKvCodes FCodes;
  TKvObjects FObjects;
  TKvRuns<int32_t> FPoints;
  TKvRuns<GisLink> FLinks;
  TKvRuns<TKvPointFeature> FPointFeatures;
  TKvRuns<TKvFeature> FFeatures;
  TKvRuns<uint8_t> FTexts;
  TKvIndex FIndex;
};

}  // namespace vex::kvelta
