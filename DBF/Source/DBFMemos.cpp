#include "DBFMemos.h"

#include <algorithm>

#include "ByteOrder.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Every header starts with the number of the next free block (4 bytes at
// offset 0); what follows it differs by format:
//   dBase III  (4 bytes read; a 512-byte block written when created)
//        0    4  next free block, little-endian
//   dBase IV   (22 bytes read; one block written when created)
//        0    4  next free block, little-endian
//        8    8  file name without extension, zero-filled
//       16    4  bytes 00 00 02 01
//       20    2  block size, little-endian
//   FoxPro     (512 bytes)
//        0    4  next free block, big-endian
//        6    2  block size, big-endian
//   HiPer-Six  (16 bytes read; 512 bytes written when created)
//        0    4  next free block, little-endian
//        4    4  block size, little-endian
//        8    7  "SIxMemo"
constexpr uint32_t kIVBlockSign = 0x0008FFFF;
constexpr size_t kValueHeadSize = 8;

int64_t BlocksFor(int64_t bytes, uint32_t blockSize) { return (bytes + blockSize - 1) / blockSize; }

// A header word of 2 or 4 bytes in the given order.
uint32_t GetWord(const std::string& bytes, size_t at, size_t width, bool bigEndian) {
  if (width == 2) return bigEndian ? ReadBE16(ByteSpan(bytes), at) : ReadLE16(ByteSpan(bytes), at);
  return bigEndian ? ReadBE32(ByteSpan(bytes), at) : ReadLE32(ByteSpan(bytes), at);
}

void PutWord(std::string& bytes, size_t at, size_t width, bool bigEndian, uint32_t value) {
  if (width == 2 && bigEndian) WriteBE16(ByteSpan(bytes), at, uint16_t(value));
  if (width == 2 && !bigEndian) WriteLE16(ByteSpan(bytes), at, uint16_t(value));
  if (width == 4 && bigEndian) WriteBE32(ByteSpan(bytes), at, value);
  if (width == 4 && !bigEndian) WriteLE32(ByteSpan(bytes), at, value);
}

// The error text of a file shorter than its header.
std::string ShortHeader(int64_t fileSize, int64_t headerSize) {
  return Format(
      "TMemoFile.Open exception: the file of %d bytes is shorter than its header of %d bytes at "
      "offset 0",
      fileSize, headerSize);
}

}  // namespace

// How a format stores a value.
enum class TMemoValues : uint8_t {
  Marked,  // the bytes, ended by 0x1A 0x1A, the last block filled with zeros
  Headed,  // an 8-byte head (a word, then the length), the bytes, zero fill
  Bare,    // the bytes alone; the last block is not filled
};

// Where a format keeps its header fields (the table above) and how it stores
// a value.
struct TDBFMemoLayout {
  bool BigEndian = false;     // of the header's words and of a value head
  uint32_t Size = 0;          // header bytes before the first value block; 0: one block
  size_t Kept = 0;            // bytes Open reads, and writes back with the next-free number
  uint32_t NewBlockSize = 0;  // the block size of a new file
  size_t BlockSizeAt = 0;     // the block size field; 0: none, every file has NewBlockSize
  size_t BlockSizeBytes = 0;  // 2 or 4
  uint32_t MinBlockSize = 0;  // a smaller size (or one above 65535) is refused with
  const char* BadBlockSize = nullptr;  // this text, given the size and BlockSizeAt
  std::string_view Mark = {};          // bytes a new header carries at MarkAt
  size_t MarkAt = 0;
  size_t NameAt = 0;  // the file's name without extension (8 bytes) in a new header; 0: none
  TMemoValues Values = TMemoValues::Marked;
  // Headed values: the head's first word, and whether the length counts the head too.
  uint32_t HeadWord = 0;
  bool LengthHasHead = false;
};

namespace {

using enum TMemoValues;

constexpr char kIVSmallBlock[] = "block size %d at offset %d is less than 8";
constexpr char kFoxSmallBlock[] = "block size %d at offset %d, expected at least 1";
constexpr char kSixBlockRange[] = "block size %d at offset %d is outside 1..65535";
constexpr std::string_view kIVMark("\0\0\x02\x01", 4);

// Each row: byte order, header bytes, bytes kept, a new file's block size; the
// block size field (offset, width, least size, refusal text); a new header's
// mark and its offset, the name's offset; the value form, a head's first word
// (FoxPro: the value's type, text) and whether its length counts the head.
// clang-format off
constexpr TDBFMemoLayout kDBase3Layout   = {false, 0,   4,   512,  0,  0, 0, nullptr,
                                            {},        0, 0, Marked, 0,            false};
constexpr TDBFMemoLayout kDBase4Layout   = {false, 0,   22,  1024, 20, 2, 8, kIVSmallBlock,
                                            kIVMark,   16, 8, Headed, kIVBlockSign, true};
constexpr TDBFMemoLayout kFoxProLayout   = {true,  512, 512, 64,   6,  2, 1, kFoxSmallBlock,
                                            {},        0, 0, Headed, 1,            false};
constexpr TDBFMemoLayout kHiPerSixLayout = {false, 512, 16,  64,   4,  4, 1, kSixBlockRange,
                                            "SIxMemo", 8, 0, Bare,   0,            false};
// clang-format on

}  // namespace

TDBFMemoFile::TDBFMemoFile(std::string fileName, bool isNew, TDBFConnectMode mode,
                           unsigned codePage)
    : TDBFMemoFile(std::move(fileName), isNew, mode, codePage, kDBase3Layout) {}

// Both kinds of file open later, whatever isNew says: an existing one by
// Open (told whether it may be written), a new one by CreateMemo.
TDBFMemoFile::TDBFMemoFile(std::string fileName, bool /*isNew*/, TDBFConnectMode mode,
                           unsigned codePage, const TDBFMemoLayout& layout)
    : FLayout(layout), FFileName(std::move(fileName)), FMode(mode), FCodePage(codePage) {}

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

void TDBFMemoFile::RefuseWriteIfReadOnly() const {
  if (FReadOnly) Fail("the memo file is open for reading only (its table may only be read)");
}

std::string TDBFMemoFile::ReadAt(int64_t offset, int64_t count) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(count, 0)), '\0');
  // Through the stream, which sees the changes a transaction holds in
  // memory, and reads the file through the file operations (where a test's
  // double holds a reader between two reads).
  const int64_t got = bytes.empty() ? 0 : Stream().ReadAt(offset, bytes.data(), bytes.size());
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

int64_t TDBFMemoFile::HeaderSize() const { return FLayout.Size != 0 ? FLayout.Size : FBlockSize; }

uint32_t TDBFMemoFile::FirstDataBlock() const {
  return uint32_t(BlocksFor(HeaderSize(), FBlockSize));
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
  TFileUpdateLock lock(Stream().Locks());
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

// ---- The header, by the format's layout ----

void TDBFMemoFile::CreateMemo() {
  FReadOnly = false;
  FFileStream = std::make_unique<TFileStream>(FFileName, fmCreate);
  FBlockSize = FLayout.NewBlockSize;
  FNextBlock = FirstDataBlock();
  FHeader.assign(static_cast<size_t>(HeaderSize()), '\0');
  PutWord(FHeader, 0, 4, FLayout.BigEndian, FNextBlock);
  if (FLayout.BlockSizeAt != 0) {
    PutWord(FHeader, FLayout.BlockSizeAt, FLayout.BlockSizeBytes, FLayout.BigEndian, FBlockSize);
  }
  FHeader.replace(FLayout.MarkAt, FLayout.Mark.size(), FLayout.Mark);
  if (FLayout.NameAt != 0) {
    const std::string name = ChangeFileExt(ExtractFileName(FFileName), "").substr(0, 8);
    FHeader.replace(FLayout.NameAt, name.size(), name);
  }
  WriteAt(0, FHeader);
}

void TDBFMemoFile::Open(bool forReading) {
  if (!FFileStream) {
    // Read-only: shared, as the table's own file is then (an exclusive hold
    // is a write lock, which a file opened for reading cannot take).
    FFileStream = std::make_unique<TFileStream>(
        FFileName,
        forReading ? fmOpenRead | fmShareDenyNone
                   : fmOpenReadWrite | (FMode == cmExclusive ? fmShareExclusive : fmShareDenyNone));
    FReadOnly = forReading;
  }
  ReadHeader();
}

void TDBFMemoFile::ReadHeader() {
  const int64_t kept = int64_t(FLayout.Kept);
  if (FileSize() < kept) Fail(ShortHeader(FileSize(), kept));
  FHeader = ReadAt(0, kept);
  FNextBlock = GetWord(FHeader, 0, 4, FLayout.BigEndian);
  FBlockSize = FLayout.NewBlockSize;
  if (FLayout.BlockSizeAt == 0) return;
  const uint32_t blockSize =
      GetWord(FHeader, FLayout.BlockSizeAt, FLayout.BlockSizeBytes, FLayout.BigEndian);
  if (blockSize < FLayout.MinBlockSize || blockSize > 0xFFFF) {
    Fail(Format(FLayout.BadBlockSize, blockSize, FLayout.BlockSizeAt));
  }
  FBlockSize = blockSize;
}

void TDBFMemoFile::WriteNextBlock() {
  PutWord(FHeader, 0, 4, FLayout.BigEndian, FNextBlock);
  WriteAt(0, FHeader.substr(0, FLayout.Kept));
}

void TDBFMemoFile::ZapMemo() {
  RefuseWriteIfReadOnly();
  FNextBlock = FirstDataBlock();
  WriteNextBlock();
  Stream().SetSize(HeaderSize());
}

// ---- Values, by the format's form ----

uint32_t TDBFMemoFile::Write(const TVirtualValue& value, int64_t& byteSize) {
  RefuseWriteIfReadOnly();
  // The new value may take blocks a kept one was read from (cut off by a
  // rollback since).
  ForgetKeptValues();
  const std::string bytes = ValueBytes(value, FCodePage);
  byteSize = int64_t(bytes.size());
  switch (FLayout.Values) {
    case Marked:
      return AppendBlocks({}, bytes, "\x1A\x1A");
    case Headed: {
      std::string head(kValueHeadSize, '\0');
      const size_t length = bytes.size() + (FLayout.LengthHasHead ? kValueHeadSize : 0);
      PutWord(head, 0, 4, FLayout.BigEndian, FLayout.HeadWord);
      PutWord(head, 4, 4, FLayout.BigEndian, uint32_t(length));
      return AppendBlocks(head, bytes, {});
    }
    case Bare:
      return AppendBare(bytes);
  }
  VEX_ASSERT(false);
  return 0;
}

void TDBFMemoFile::Read(std::string& blob, int64_t startIndex, int64_t len) {
  for (const TKeptValue& kept : FKeptValues) {
    if (kept.Block == startIndex && kept.Len == len) {
      blob += kept.Bytes;
      return;
    }
  }
  if (!FKeepValues) return ReadFromFile(blob, startIndex, len);
  std::string bytes;
  ReadFromFile(bytes, startIndex, len);
  FKeptValues.push_back({startIndex, len, bytes});
  blob += bytes;
}

void TDBFMemoFile::ReadFromFile(std::string& blob, int64_t startIndex, int64_t len) {
  switch (FLayout.Values) {
    case Marked:
      return ReadMarked(blob, startIndex);
    case Headed:
      return ReadHeaded(blob, startIndex);
    case Bare:
      return ReadBare(blob, startIndex, len);
  }
}

void TDBFMemoFile::ReadMarked(std::string& blob, int64_t startIndex) {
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

void TDBFMemoFile::ReadHeaded(std::string& blob, int64_t startIndex) {
  const int64_t offset = BlockOffset(startIndex);
  const int64_t headSize = int64_t(kValueHeadSize);
  if (offset + headSize > FileSize()) {
    Fail(Format("block %d at offset %d: its 8-byte head runs past the end of the file of %d bytes",
                startIndex, offset, FileSize()));
  }
  const std::string head = ReadAt(offset, headSize);
  const uint32_t word = GetWord(head, 0, 4, FLayout.BigEndian);
  int64_t length = GetWord(head, 4, 4, FLayout.BigEndian);
  // dBase IV heads carry a sign and count themselves in the length; the
  // FoxPro head's first word is the value's type, which any value may have.
  if (FLayout.LengthHasHead) {
    if (word != FLayout.HeadWord) {
      Fail(Format("block %d at offset %d: Wrong DBT BlockHeader Sign %.8X", startIndex, offset,
                  word));
    }
    if (length < headSize) {
      Fail(Format("block %d at offset %d: Wrong DBT BlockHeader Size %.8X", startIndex, offset,
                  uint32_t(length)));
    }
    length -= headSize;
  }
  if (length > FileSize() - offset - headSize) {
    Fail(Format("block %d: length %d runs past the end of the file of %d bytes", startIndex, length,
                FileSize()));
  }
  blob += ReadAt(offset + headSize, length);
}

void TDBFMemoFile::ReadBare(std::string& blob, int64_t startIndex, int64_t len) {
  const int64_t offset = BlockOffset(startIndex);
  if (len < 0 || len > FileSize() - offset) {
    Fail(Format("block %d: length %d runs past the end of the file of %d bytes", startIndex, len,
                FileSize()));
  }
  blob += ReadAt(offset, len);
}

uint32_t TDBFMemoFile::AppendBare(const std::string& bytes) {
  TFileUpdateLock lock(Stream().Locks());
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

// ---- The formats ----

TDBFIVMemo::TDBFIVMemo(std::string fileName, bool isNew, TDBFConnectMode mode, unsigned codePage)
    : TDBFMemoFile(std::move(fileName), isNew, mode, codePage, kDBase4Layout) {}

TDBFFoxProMemo::TDBFFoxProMemo(std::string fileName, bool isNew, TDBFConnectMode mode,
                               unsigned codePage)
    : TDBFMemoFile(std::move(fileName), isNew, mode, codePage, kFoxProLayout) {}

void TDBFFoxProMemo::ReadHeader() {
  TDBFMemoFile::ReadHeader();
  // New values never overwrite the header block (in memory: the header is
  // not written back here).
  FNextBlock = std::max(FNextBlock, FirstDataBlock());
}

TDBFHiPerSixMemo::TDBFHiPerSixMemo(std::string fileName, bool isNew, TDBFConnectMode mode,
                                   unsigned codePage)
    : TDBFMemoFile(std::move(fileName), isNew, mode, codePage, kHiPerSixLayout) {}

}  // namespace vex
