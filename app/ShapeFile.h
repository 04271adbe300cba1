// TShapeFile: one layer's shapefile pair being written, the main file (.shp)
// and its index (.shx). It owns both files, counts the records, keeps the
// file lengths and the layer's bounding box, and writes them into both
// headers when the layer is finished; a layer that ends early (an error in
// the middle of it) is finished by the destructor with what was written so
// far, so the pair stays a valid shapefile. Not thread-safe.
//
// Main and index file header (100 bytes, the same layout in both files)
//   offset size  order   field
//        0    4  big     file code 9994
//       24    4  big     file length in 16-bit words, header included
//       28    4  little  version 1000
//       32    4  little  shape type (1 Point, 3 PolyLine, 5 Polygon)
//       36   32  little  Xmin, Ymin, Xmax, Ymax (doubles)
//       68   32          Z and M ranges, 0
// Main file record: record number and content length in words (big-endian
// int32 each), then the content (little-endian). Index record: the offset of
// the record header in words and the content length, big-endian int32 each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vex {

constexpr int32_t kShapeNull = 0;
constexpr int32_t kShapePoint = 1;
constexpr int32_t kShapePolyLine = 3;
constexpr int32_t kShapePolygon = 5;

constexpr size_t kShapeHeaderSize = 100;
constexpr size_t kShapeFileCodeAt = 0;
constexpr size_t kShapeFileLengthAt = 24;
constexpr size_t kShapeVersionAt = 28;
constexpr size_t kShapeTypeAt = 32;
constexpr size_t kShapeBoxAt = 36;
constexpr int32_t kShapeFileCode = 9994;
constexpr int32_t kShapeVersion = 1000;

// A bounding box; an empty box has its minimum above its maximum.
struct TShapeBox {
  double Xmin = 0, Ymin = 0, Xmax = 0, Ymax = 0;

  // Widens the box: a value strictly below the minimum or strictly above the
  // maximum replaces it.
  void Extend(double x, double y) {
    if (x < Xmin) Xmin = x;
    if (x > Xmax) Xmax = x;
    if (y < Ymin) Ymin = y;
    if (y > Ymax) Ymax = y;
  }
};

// Content of a Null Shape record (4 bytes): type 0, the format's record of an
// object without geometry. A file of any shape type may hold it.
std::vector<uint8_t> BuildNullContent();
// Content of a Point record (20 bytes): type 1, X, Y.
std::vector<uint8_t> BuildPointContent(double x, double y);
// Content of a PolyLine or Polygon record: type, box, NumParts, NumPoints,
// the part starts, then the points as X, Y doubles (xy holds 2 NumPoints values).
std::vector<uint8_t> BuildPolyContent(int32_t shapeType, const TShapeBox& box,
                                      const std::vector<int32_t>& partStarts,
                                      const std::vector<double>& xy);

// A binary file opened for reading and writing, created anew. Close() may be
// called twice; the destructor closes on a best-effort basis.
class TBinaryFile {
 public:
  TBinaryFile() = default;
  ~TBinaryFile();
  TBinaryFile(const TBinaryFile&) = delete;
  TBinaryFile& operator=(const TBinaryFile&) = delete;

  // Creates (or truncates) the file at a UTF-8 path; false when that fails.
  bool Create(const std::string& path);
  bool IsOpen() const { return FFile != nullptr; }
  const std::string& Path() const { return FPath; }
  // Raises EWriteError when the bytes cannot be written.
  void Write(const uint8_t* data, size_t size);
  void Write(const std::vector<uint8_t>& data) { Write(data.data(), data.size()); }
  void SeekToStart();
  // Raises EWriteError when the buffered bytes cannot be flushed.
  void Close();

 private:
  // The stream's buffer: records are small, so the bytes go to the system
  // in pieces of this size rather than the library's default few KiB. It
  // outlives the stream (declared first, freed last).
  static constexpr size_t kBufferSize = size_t(1) << 16;
  std::unique_ptr<char[]> FBuffer;
  std::FILE* FFile = nullptr;
  std::string FPath;
};

class TShapeFile {
 public:
  // Which file could not be created.
  enum TCreateResult { crCreated, crMainFailed, crIndexFailed };

  // emptyBox: the box the layer starts from and keeps when it has no record.
  TShapeFile(int32_t shapeType, const TShapeBox& emptyBox);
  ~TShapeFile();
  TShapeFile(const TShapeFile&) = delete;
  TShapeFile& operator=(const TShapeFile&) = delete;

  // Creates both files (UTF-8 paths) and writes their headers as at creation
  // (no length, no box). When the index cannot be created the main file is
  // closed. A file that cannot be created leaves its path and the system's
  // reason in CreateError ("/out/town_L1.shp: Permission denied").
  TCreateResult Create(const std::string& mainPath, const std::string& indexPath);
  const std::string& CreateError() const { return FCreateError; }

  // Writes one record with the next record number, and its index entry.
  void AddRecord(const std::vector<uint8_t>& content);

  TShapeBox& FileBox() { return FFileBox; }
  int32_t RecordCount() const { return FRecordCount; }
  int32_t MainLength() const { return FMainLength; }
  int32_t IndexLength() const { return FIndexLength; }

  // Writes the lengths and the box into both headers and closes the files.
  // Does nothing when already finished or never created.
  void Finish();

 private:
  std::vector<uint8_t> Header(int32_t lengthInWords, bool withBox) const;

  int32_t FShapeType;
  TShapeBox FFileBox;
  TBinaryFile FMain;
  TBinaryFile FIndex;
  int32_t FRecordCount = 0;
  int32_t FMainLength = 0;   // in 16-bit words
  int32_t FIndexLength = 0;  // in 16-bit words
  std::string FCreateError;
};

}  // namespace vex
