#include "DBFMemos.h"

#include <algorithm>

#include "ByteOrder.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// dBase III header: next free block (LE32 at 0), 508 zero bytes.
constexpr uint32_t kDBase3BlockSize = 512;
// dBase IV header (22 bytes read; one block written)
//   offset size  field
//        0    4  next free block, little-endian
//        8    8  file name without extension, zero-filled
//       16    4  bytes 00 00 02 01
//       20    2  block size, little-endian
constexpr size_t kIVNameAt = 8, kIVMarkAt = 16, kIVBlockSizeAt = 20, kIVHeaderRead = 22;
constexpr uint32_t kIVBlockSize = 1024;
constexpr uint32_t kIVBlockSign = 0x0008FFFF;
// FoxPro header (512 bytes): next free block BE32 at 0, block size BE16 at 6.
constexpr size_t kFoxBlockSizeAt = 6;
constexpr size_t kHeaderBlock = 512;
constexpr uint32_t kSmallBlockSize = 64;
// HiPer-Six header (16 bytes read): next free LE32 at 0, block size LE32 at 4, "SIxMemo" at 8.
constexpr size_t kSixBlockSizeAt = 4, kSixSignAt = 8, kSixHeaderRead = 16;

int64_t BlocksFor(int64_t bytes, uint32_t blockSize) { return (bytes + blockSize - 1) / blockSize; }

// The error text of a file shorter than its header.
std::string ShortHeader(int64_t fileSize, int64_t headerSize) {
  return Format(
      "TMemoFile.Open exception: the file of %d bytes is shorter than its header of %d bytes at "
      "offset 0",
      fileSize, headerSize);
}

}  // namespace

TDBFMemoFile::TDBFMemoFile(std::string fileName, bool isNew, TDBFConnectMode mode,
                           unsigned codePage)
    : FFileName(std::move(fileName)), FMode(mode), FCodePage(codePage) {
  if (!isNew) {
    FFileStream = std::make_unique<TFileStream>(
        FFileName, fmOpenReadWrite | (mode == cmExclusive ? fmShareExclusive : fmShareDenyNone));
  }
}

TDBFMemoFile::~TDBFMemoFile() = default;

void TDBFMemoFile::Close() { FFileStream.reset(); }

TFileStream& TDBFMemoFile::Stream() {
  if (!FFileStream) Fail("the memo file is not open");
  return *FFileStream;
}

int64_t TDBFMemoFile::FileSize() { return Stream().Size(); }

void TDBFMemoFile::Fail(const std::string& what) const {
  throw Exception(Format("%s: %s", FFileName, what));
}

std::string TDBFMemoFile::ReadAt(int64_t offset, int64_t count) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(count, 0)), '\0');
  Stream().Seek(offset, soBeginning);
  const int32_t got = bytes.empty() ? 0 : Stream().Read(bytes.data(), int32_t(bytes.size()));
  if (got != static_cast<int64_t>(bytes.size())) {
    throw Exception(Format("DBT read error, %d bytes instead of %d", got, int(bytes.size())));
  }
  return bytes;
}

void TDBFMemoFile::WriteAt(int64_t offset, const std::string& bytes) {
  const int64_t put = WriteBytesAt(Stream(), offset, bytes);
  if (put != int64_t(bytes.size())) {
    throw Exception(Format("Write error, written %d instead of %d", put, int(bytes.size())));
  }
}

int64_t TDBFMemoFile::BlockOffset(int64_t block) {
  // A block number from a record may be any number: compared before it is multiplied.
  const int64_t size = FileSize();
  if (block < 1 || block > (size - 1) / FBlockSize) {
    Fail(Format("block %d of %d bytes lies outside the file of %d bytes", block, int(FBlockSize),
                size));
  }
  return block * FBlockSize;
}

uint32_t TDBFMemoFile::EndBlock() {
  const int64_t end = std::max<int64_t>(BlocksFor(FileSize(), FBlockSize), FirstDataBlock());
  if (end > UINT32_MAX) Fail("the memo file is full");
  return uint32_t(end);
}

uint32_t TDBFMemoFile::AppendBlocks(const std::string& head, const std::string& body,
                                    const std::string& tail) {
  const int64_t used = int64_t(head.size() + body.size() + tail.size());
  const int64_t blocks = std::max<int64_t>(BlocksFor(used, FBlockSize), 1);
  TFileUpdateLock lock(Stream());
  // The end of the file, not the header's number, says where free blocks
  // begin: the header may lie, and another opener may have appended since.
  FNextBlock = EndBlock();
  if (FNextBlock + blocks > UINT32_MAX) Fail("the memo file is full");
  std::string bytes = head + body + tail;
  bytes.resize(static_cast<size_t>(blocks * FBlockSize), '\0');
  const uint32_t first = FNextBlock;
  WriteAt(int64_t(first) * FBlockSize, bytes);
  FNextBlock = static_cast<uint32_t>(first + blocks);
  VEX_ASSERT(int64_t(first) * FBlockSize + int64_t(bytes.size()) ==
             int64_t(FNextBlock) * FBlockSize);
  WriteNextBlock();
  return first;
}

// ---- dBase III ----

void TDBFMemoFile::CreateMemo() {
  FFileStream = std::make_unique<TFileStream>(FFileName, fmCreate);
  FBlockSize = kDBase3BlockSize;
  FNextBlock = 1;
  FHeader.assign(kHeaderBlock, '\0');
  WriteLE32(ByteSpan(FHeader), 0, FNextBlock);
  WriteAt(0, FHeader);
}

void TDBFMemoFile::Open() {
  if (FileSize() < 4) Fail(ShortHeader(FileSize(), 4));
  FHeader = ReadAt(0, 4);
  FBlockSize = kDBase3BlockSize;
  FNextBlock = ReadLE32(ByteSpan(FHeader), 0);
}

void TDBFMemoFile::WriteNextBlock() {
  std::string next(4, '\0');
  WriteLE32(ByteSpan(next), 0, FNextBlock);
  WriteAt(0, next);
}

void TDBFMemoFile::ZapMemo() {
  FNextBlock = 1;
  WriteNextBlock();
  Stream().SetSize(FBlockSize);
}

void TDBFMemoFile::Read(std::string& blob, int64_t startIndex, int64_t) {
  int64_t offset = BlockOffset(startIndex);
  const int64_t size = FileSize();
  std::string value;
  for (;;) {
    const int64_t count = std::min<int64_t>(FBlockSize, size - offset);
    if (count <= 0) {
      Fail(Format("the memo at block %d has no end mark before the end of the file", startIndex));
    }
    const std::string block = ReadAt(offset, count);
    const size_t scanFrom = value.empty() ? 0 : value.size() - 1;
    value += block;
    const size_t end = value.find("\x1A\x1A", scanFrom);
    if (end != std::string::npos) {
      blob.append(value, 0, end);
      return;
    }
    if (count < FBlockSize) {
      Fail(
          Format("DBT read error, %d bytes instead of %d at offset %d: the memo at block %d has "
                 "no end mark 0x1A 0x1A",
                 int(count), int(FBlockSize), offset, startIndex));
    }
    offset += count;
  }
}

uint32_t TDBFMemoFile::Write(const TVirtualValue& value, int64_t& byteSize) {
  const std::string bytes = ValueBytes(value, FCodePage);
  byteSize = int64_t(bytes.size());
  return AppendBlocks({}, bytes, "\x1A\x1A");
}

// ---- dBase IV ----

void TDBFIVMemo::CreateMemo() {
  FFileStream = std::make_unique<TFileStream>(FFileName, fmCreate);
  FBlockSize = kIVBlockSize;
  FNextBlock = 1;
  FHeader.assign(kIVBlockSize, '\0');
  WriteLE32(ByteSpan(FHeader), 0, FNextBlock);
  const std::string name = ChangeFileExt(ExtractFileName(FFileName), "").substr(0, 8);
  std::copy(name.begin(), name.end(), FHeader.begin() + kIVNameAt);
  WriteLE32(ByteSpan(FHeader), kIVMarkAt, 0x01020000);
  WriteLE16(ByteSpan(FHeader), kIVBlockSizeAt, uint16_t(FBlockSize));
  WriteAt(0, FHeader);
}

void TDBFIVMemo::Open() {
  if (FileSize() < int64_t(kIVHeaderRead)) Fail(ShortHeader(FileSize(), int64_t(kIVHeaderRead)));
  FHeader = ReadAt(0, kIVHeaderRead);
  FNextBlock = ReadLE32(ByteSpan(FHeader), 0);
  FBlockSize = ReadLE16(ByteSpan(FHeader), kIVBlockSizeAt);
  if (FBlockSize < 8) {
    Fail(Format("block size %d at offset %d is less than 8", int(FBlockSize), kIVBlockSizeAt));
  }
}

void TDBFIVMemo::WriteNextBlock() {
  WriteLE32(ByteSpan(FHeader), 0, FNextBlock);
  WriteAt(0, FHeader.substr(0, kIVHeaderRead));
}

void TDBFIVMemo::ZapMemo() {
  FNextBlock = 1;
  WriteNextBlock();
  Stream().SetSize(FBlockSize);
}

void TDBFIVMemo::Read(std::string& blob, int64_t startIndex, int64_t) {
  const int64_t offset = BlockOffset(startIndex);
  if (offset + 8 > FileSize()) {
    Fail(Format("block %d at offset %d: its 8-byte head runs past the end of the file of %d bytes",
                startIndex, offset, FileSize()));
  }
  const std::string head = ReadAt(offset, 8);
  const uint32_t sign = ReadLE32(ByteSpan(head), 0);
  const uint32_t length = ReadLE32(ByteSpan(head), 4);
  if (sign != kIVBlockSign) {
    Fail(
        Format("block %d at offset %d: Wrong DBT BlockHeader Sign %.8X", startIndex, offset, sign));
  }
  if (length < 8) {
    Fail(Format("block %d at offset %d: Wrong DBT BlockHeader Size %.8X", startIndex, offset,
                length));
  }
  if (int64_t(length) - 8 > FileSize() - offset - 8) {
    Fail(Format("block %d: length %d runs past the end of the file of %d bytes", startIndex,
                int64_t(length) - 8, FileSize()));
  }
  blob += ReadAt(offset + 8, int64_t(length) - 8);
}

uint32_t TDBFIVMemo::Write(const TVirtualValue& value, int64_t& byteSize) {
  const std::string bytes = ValueBytes(value, FCodePage);
  byteSize = int64_t(bytes.size());
  std::string head(8, '\0');
  WriteLE32(ByteSpan(head), 0, kIVBlockSign);
  WriteLE32(ByteSpan(head), 4, uint32_t(bytes.size() + 8));
  return AppendBlocks(head, bytes, {});
}

// ---- FoxPro ----

void TDBFFoxProMemo::CreateMemo() {
  FFileStream = std::make_unique<TFileStream>(FFileName, fmCreate);
  FBlockSize = kSmallBlockSize;
  FNextBlock = kHeaderBlock / kSmallBlockSize;
  FHeader.assign(kHeaderBlock, '\0');
  WriteBE32(ByteSpan(FHeader), 0, FNextBlock);
  WriteBE16(ByteSpan(FHeader), kFoxBlockSizeAt, uint16_t(FBlockSize));
  WriteAt(0, FHeader);
}

void TDBFFoxProMemo::Open() {
  if (FileSize() < int64_t(kHeaderBlock)) Fail(ShortHeader(FileSize(), int64_t(kHeaderBlock)));
  FHeader = ReadAt(0, kHeaderBlock);
  FNextBlock = ReadBE32(ByteSpan(FHeader), 0);
  FBlockSize = ReadBE16(ByteSpan(FHeader), kFoxBlockSizeAt);
  if (FBlockSize == 0) {
    Fail(Format("block size 0 at offset %d, expected at least 1", kFoxBlockSizeAt));
  }
  // New values never overwrite the header block.
  FNextBlock = std::max<uint32_t>(FNextBlock, uint32_t(BlocksFor(kHeaderBlock, FBlockSize)));
}

uint32_t TDBFFoxProMemo::FirstDataBlock() const {
  return uint32_t(BlocksFor(kHeaderBlock, FBlockSize));
}

void TDBFFoxProMemo::WriteNextBlock() {
  WriteBE32(ByteSpan(FHeader), 0, FNextBlock);
  WriteAt(0, FHeader);
}

void TDBFFoxProMemo::ZapMemo() {
  FNextBlock = uint32_t(BlocksFor(kHeaderBlock, FBlockSize));
  WriteNextBlock();
  Stream().SetSize(kHeaderBlock);
}

void TDBFFoxProMemo::Read(std::string& blob, int64_t startIndex, int64_t) {
  const int64_t offset = BlockOffset(startIndex);
  if (offset + 8 > FileSize()) {
    Fail(Format("block %d at offset %d: its 8-byte head runs past the end of the file of %d bytes",
                startIndex, offset, FileSize()));
  }
  const std::string head = ReadAt(offset, 8);
  const uint32_t length = ReadBE32(ByteSpan(head), 4);
  if (int64_t(length) > FileSize() - offset - 8) {
    Fail(Format("block %d: length %d runs past the end of the file of %d bytes", startIndex,
                int64_t(length), FileSize()));
  }
  blob += ReadAt(offset + 8, length);
}

uint32_t TDBFFoxProMemo::Write(const TVirtualValue& value, int64_t& byteSize) {
  const std::string bytes = ValueBytes(value, FCodePage);
  byteSize = int64_t(bytes.size());
  std::string head(8, '\0');
  WriteBE32(ByteSpan(head), 0, 1);
  WriteBE32(ByteSpan(head), 4, uint32_t(bytes.size()));
  return AppendBlocks(head, bytes, {});
}

// ---- HiPer-Six ----

void TDBFHiPerSixMemo::CreateMemo() {
  FFileStream = std::make_unique<TFileStream>(FFileName, fmCreate);
  FBlockSize = kSmallBlockSize;
  FNextBlock = kHeaderBlock / kSmallBlockSize;
  FHeader.assign(kHeaderBlock, '\0');
  WriteLE32(ByteSpan(FHeader), 0, FNextBlock);
  WriteLE32(ByteSpan(FHeader), kSixBlockSizeAt, FBlockSize);
  FHeader.replace(kSixSignAt, 7, "SIxMemo");
  WriteAt(0, FHeader);
}

void TDBFHiPerSixMemo::Open() {
  if (FileSize() < int64_t(kSixHeaderRead)) Fail(ShortHeader(FileSize(), int64_t(kSixHeaderRead)));
  FHeader = ReadAt(0, kSixHeaderRead);
  FNextBlock = ReadLE32(ByteSpan(FHeader), 0);
  const uint32_t blockSize = ReadLE32(ByteSpan(FHeader), kSixBlockSizeAt);
  if (blockSize == 0 || blockSize > 0xFFFF) {
    Fail(Format("block size %d at offset %d is outside 1..65535", blockSize, kSixBlockSizeAt));
  }
  FBlockSize = blockSize;
}

uint32_t TDBFHiPerSixMemo::FirstDataBlock() const {
  return uint32_t(BlocksFor(kHeaderBlock, FBlockSize));
}

void TDBFHiPerSixMemo::WriteNextBlock() {
  WriteLE32(ByteSpan(FHeader), 0, FNextBlock);
  WriteAt(0, FHeader.substr(0, kSixHeaderRead));
}

void TDBFHiPerSixMemo::ZapMemo() {
  FNextBlock = uint32_t(BlocksFor(kHeaderBlock, FBlockSize));
  WriteNextBlock();
  Stream().SetSize(kHeaderBlock);
}

void TDBFHiPerSixMemo::Read(std::string& blob, int64_t startIndex, int64_t len) {
  const int64_t offset = BlockOffset(startIndex);
  if (len < 0 || len > FileSize() - offset) {
    Fail(Format("block %d: length %d runs past the end of the file of %d bytes", startIndex, len,
                FileSize()));
  }
  blob += ReadAt(offset, len);
}

uint32_t TDBFHiPerSixMemo::Write(const TVirtualValue& value, int64_t& byteSize) {
  const std::string bytes = ValueBytes(value, FCodePage);
  byteSize = int64_t(bytes.size());
  TFileUpdateLock lock(Stream());
  const int64_t size = FileSize();
  const uint32_t first = EndBlock();
  std::string fill(static_cast<size_t>(int64_t(first) * FBlockSize - size), '\0');
  WriteAt(size, fill + bytes);
  const int64_t next = BlocksFor(FileSize(), FBlockSize);
  if (next > UINT32_MAX) Fail("the memo file is full");
  FNextBlock = uint32_t(next);
  WriteNextBlock();
  return first;
}

}  // namespace vex
