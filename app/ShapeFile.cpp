#include "ShapeFile.h"

#include <cerrno>
#include <cstdint>

#include "ByteOrder.h"
#include "Exceptions.h"

namespace vex {

namespace {

// Main file record header (8 bytes); the index record has the same shape.
//   offset size  order   field
//        0    4  big     record number from 1 (index: offset of the record in words)
//        4    4  big     content length in 16-bit words
constexpr size_t kRecordHeaderSize = 8;
constexpr size_t kRecordNumberAt = 0;
constexpr size_t kIndexOffsetAt = 0;
constexpr size_t kContentLengthAt = 4;

// Point content (20 bytes)
//   offset size  order   field
//        0    4  little  shape type 1
//        4    8  little  X
//       12    8  little  Y
constexpr size_t kPointContentSize = 20;
constexpr size_t kContentTypeAt = 0;
constexpr size_t kPointXAt = 4;
constexpr size_t kPointYAt = 12;

// PolyLine and Polygon content
//   offset       size          order   field
//        0          4          little  shape type
//        4         32          little  record box Xmin, Ymin, Xmax, Ymax
//       36          4          little  NumParts
//       40          4          little  NumPoints
//       44   4 NumParts        little  part starts
//        …  16 NumPoints       little  points, X then Y
constexpr size_t kPolyBoxAt = 4;
constexpr size_t kNumPartsAt = 36;
constexpr size_t kNumPointsAt = 40;
constexpr size_t kPartStartsAt = 44;

// Xmin, Ymin, Xmax, Ymax as little-endian doubles from offset at.
void WriteBox(TByteSpan bytes, size_t at, const TShapeBox& box) {
  WriteLEDouble(bytes, at, box.Xmin);
  WriteLEDouble(bytes, at + 8, box.Ymin);
  WriteLEDouble(bytes, at + 16, box.Xmax);
  WriteLEDouble(bytes, at + 24, box.Ymax);
}

}  // namespace

std::vector<uint8_t> BuildNullContent() {
  std::vector<uint8_t> content(4);
  WriteLE<int32_t>(ByteSpan(content), kContentTypeAt, kShapeNull);
  return content;
}

std::vector<uint8_t> BuildPointContent(double x, double y) {
  std::vector<uint8_t> content(kPointContentSize);
  const TByteSpan bytes = ByteSpan(content);
  WriteLE<int32_t>(bytes, kContentTypeAt, kShapePoint);
  WriteLEDouble(bytes, kPointXAt, x);
  WriteLEDouble(bytes, kPointYAt, y);
  return content;
}

std::vector<uint8_t> BuildPolyContent(int32_t shapeType, const TShapeBox& box,
                                      const std::vector<int32_t>& partStarts,
                                      const std::vector<double>& xy) {
  const size_t numPoints = xy.size() / 2;
  const size_t pointsAt = kPartStartsAt + 4 * partStarts.size();
  std::vector<uint8_t> content(pointsAt + 16 * numPoints);
  const TByteSpan bytes = ByteSpan(content);
  WriteLE<int32_t>(bytes, kContentTypeAt, shapeType);
  WriteBox(bytes, kPolyBoxAt, box);
  WriteLE<int32_t>(bytes, kNumPartsAt, static_cast<int32_t>(partStarts.size()));
  WriteLE<int32_t>(bytes, kNumPointsAt, static_cast<int32_t>(numPoints));
  for (size_t part = 0; part < partStarts.size(); ++part)
    WriteLE<int32_t>(bytes, kPartStartsAt + 4 * part, partStarts[part]);
  for (size_t i = 0; i < 2 * numPoints; ++i) WriteLEDouble(bytes, pointsAt + 8 * i, xy[i]);
  return content;
}

// ---- TBinaryFile ----

TBinaryFile::~TBinaryFile() {
  if (FFile) std::fclose(FFile);
}

bool TBinaryFile::Create(const std::string& path) {
  VEX_ASSERT(!FFile);
  FPath = path;
  FFile = std::fopen(path.c_str(), "w+b");
  if (!FFile) return false;
  if (!FBuffer) FBuffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
  // Without its buffer the stream keeps the library's own: only slower.
  std::setvbuf(FFile, FBuffer.get(), _IOFBF, kBufferSize);
  return true;
}

void TBinaryFile::Write(const uint8_t* data, size_t size) {
  VEX_ASSERT(FFile);
  if (std::fwrite(data, 1, size, FFile) != size)
    throw EWriteError(FPath + ": " + std::to_string(size) +
                      " bytes could not be written: " + SysErrorMessage(errno));
}

void TBinaryFile::SeekToStart() {
  VEX_ASSERT(FFile);
  if (std::fseek(FFile, 0, SEEK_SET) != 0)
    throw EWriteError(FPath + ": cannot seek to the start: " + SysErrorMessage(errno));
}

void TBinaryFile::Close() {
  if (!FFile) return;
  std::FILE* file = FFile;
  FFile = nullptr;
  if (std::fclose(file) != 0)
    throw EWriteError(FPath + ": cannot be closed: " + SysErrorMessage(errno));
}

// ---- TShapeFile ----

TShapeFile::TShapeFile(int32_t shapeType, const TShapeBox& emptyBox)
    : FShapeType(shapeType), FFileBox(emptyBox) {}

TShapeFile::~TShapeFile() {
  // A layer that ended early still gets its lengths and box: the pair stays
  // readable (ShapePass.InterruptedLayerIsAValidShapefile).
  try {
    Finish();
  } catch (...) {
  }
}

std::vector<uint8_t> TShapeFile::Header(int32_t lengthInWords, bool withBox) const {
  std::vector<uint8_t> header(kShapeHeaderSize, 0);
  const TByteSpan bytes = ByteSpan(header);
  WriteBE<int32_t>(bytes, kShapeFileCodeAt, kShapeFileCode);
  WriteBE<int32_t>(bytes, kShapeFileLengthAt, lengthInWords);
  WriteLE<int32_t>(bytes, kShapeVersionAt, kShapeVersion);
  WriteLE<int32_t>(bytes, kShapeTypeAt, FShapeType);
  if (withBox) WriteBox(bytes, kShapeBoxAt, FFileBox);
  return header;
}

TShapeFile::TCreateResult TShapeFile::Create(const std::string& mainPath,
                                             const std::string& indexPath) {
  if (!FMain.Create(mainPath)) {
    FCreateError = mainPath + ": " + SysErrorMessage(errno);
    return crMainFailed;
  }
  if (!FIndex.Create(indexPath)) {
    FCreateError = indexPath + ": " + SysErrorMessage(errno);
    FMain.Close();
    return crIndexFailed;
  }
  const std::vector<uint8_t> header = Header(0, false);
  FMain.Write(header);
  FIndex.Write(header);
  FMainLength = kShapeHeaderSize / 2;
  FIndexLength = kShapeHeaderSize / 2;
  return crCreated;
}

void TShapeFile::AddRecord(const std::vector<uint8_t>& content) {
  VEX_ASSERT(FMain.IsOpen() && FIndex.IsOpen() && content.size() % 2 == 0);
  // Lengths and offsets are int32 counts of 16-bit words.
  if (content.size() / 2 > static_cast<size_t>(INT32_MAX - 4 - FMainLength))
    throw EWriteError(FMain.Path() + ": a record of " + std::to_string(content.size()) +
                      " bytes would make the file longer than the format allows");
  const auto contentWords = static_cast<int32_t>(content.size() / 2);
  const int32_t offsetWords = FMainLength;
  uint8_t recordHeader[kRecordHeaderSize];
  WriteBE<int32_t>(ByteSpan(recordHeader, sizeof recordHeader), kRecordNumberAt, ++FRecordCount);
  WriteBE<int32_t>(ByteSpan(recordHeader, sizeof recordHeader), kContentLengthAt, contentWords);
  FMain.Write(recordHeader, sizeof recordHeader);
  FMain.Write(content);
  FMainLength += 4 + contentWords;

  uint8_t indexRecord[kRecordHeaderSize];
  WriteBE<int32_t>(ByteSpan(indexRecord, sizeof indexRecord), kIndexOffsetAt, offsetWords);
  WriteBE<int32_t>(ByteSpan(indexRecord, sizeof indexRecord), kContentLengthAt, contentWords);
  FIndex.Write(indexRecord, sizeof indexRecord);
  FIndexLength += 4;
}

void TShapeFile::Finish() {
  if (!FMain.IsOpen() || !FIndex.IsOpen()) return;
  FMain.SeekToStart();
  FMain.Write(Header(FMainLength, true));
  FIndex.SeekToStart();
  FIndex.Write(Header(FIndexLength, true));
  FMain.Close();
  FIndex.Close();
}

}  // namespace vex
