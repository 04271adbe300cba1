#include "ShapeFile.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Exceptions.h"

namespace vex {

static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

void PutBigEndian(int32_t value, uint8_t* destination) {
  const auto v = static_cast<uint32_t>(value);
  destination[0] = static_cast<uint8_t>(v >> 24);
  destination[1] = static_cast<uint8_t>(v >> 16);
  destination[2] = static_cast<uint8_t>(v >> 8);
  destination[3] = static_cast<uint8_t>(v);
}

void PutLittleEndian32(int32_t value, uint8_t* destination) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) destination[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLittleEndianDouble(double value, uint8_t* destination) {
  const auto v = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) destination[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> BuildPointContent(double x, double y) {
  std::vector<uint8_t> content(20);
  PutLittleEndian32(kShapePoint, &content[0]);
  PutLittleEndianDouble(x, &content[4]);
  PutLittleEndianDouble(y, &content[12]);
  return content;
}

// PolyLine and Polygon content
//   offset       size          field
//        0          4          shape type
//        4         32          record box Xmin, Ymin, Xmax, Ymax
//       36          4          NumParts
//       40          4          NumPoints
//       44   4 NumParts        part starts
//        …  16 NumPoints       points, X then Y
std::vector<uint8_t> BuildPolyContent(int32_t shapeType, const TShapeBox& box,
                                      const std::vector<int32_t>& partStarts,
                                      const std::vector<double>& xy) {
  const size_t numPoints = xy.size() / 2;
  std::vector<uint8_t> content(44 + 4 * partStarts.size() + 16 * numPoints);
  PutLittleEndian32(shapeType, &content[0]);
  PutLittleEndianDouble(box.Xmin, &content[4]);
  PutLittleEndianDouble(box.Ymin, &content[12]);
  PutLittleEndianDouble(box.Xmax, &content[20]);
  PutLittleEndianDouble(box.Ymax, &content[28]);
  PutLittleEndian32(static_cast<int32_t>(partStarts.size()), &content[36]);
  PutLittleEndian32(static_cast<int32_t>(numPoints), &content[40]);
  size_t at = 44;
  for (int32_t start : partStarts) {
    PutLittleEndian32(start, &content[at]);
    at += 4;
  }
  for (double v : xy) {
    PutLittleEndianDouble(v, &content[at]);
    at += 8;
  }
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
  return FFile != nullptr;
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
  PutBigEndian(kShapeFileCode, &header[kShapeFileCodeAt]);
  PutBigEndian(lengthInWords, &header[kShapeFileLengthAt]);
  PutLittleEndian32(kShapeVersion, &header[kShapeVersionAt]);
  PutLittleEndian32(FShapeType, &header[kShapeTypeAt]);
  if (withBox) {
    PutLittleEndianDouble(FFileBox.Xmin, &header[kShapeBoxAt]);
    PutLittleEndianDouble(FFileBox.Ymin, &header[kShapeBoxAt + 8]);
    PutLittleEndianDouble(FFileBox.Xmax, &header[kShapeBoxAt + 16]);
    PutLittleEndianDouble(FFileBox.Ymax, &header[kShapeBoxAt + 24]);
  }
  return header;
}

TShapeFile::TCreateResult TShapeFile::Create(const std::string& mainPath,
                                             const std::string& indexPath) {
  if (!FMain.Create(mainPath)) return crMainFailed;
  if (!FIndex.Create(indexPath)) {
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
  uint8_t recordHeader[8];
  PutBigEndian(++FRecordCount, &recordHeader[0]);
  PutBigEndian(contentWords, &recordHeader[4]);
  FMain.Write(recordHeader, sizeof recordHeader);
  FMain.Write(content);
  FMainLength += 4 + contentWords;

  uint8_t indexRecord[8];
  PutBigEndian(offsetWords, &indexRecord[0]);
  PutBigEndian(contentWords, &indexRecord[4]);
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
