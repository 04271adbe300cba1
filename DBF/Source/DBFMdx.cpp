// TMDXFile, in the order of this file: the dBase numeric key, the index
// header's fields, the file (create, open, the tag list), blocks (a
// write-through cache over the file), search (descent from a tag's root, and
// walks along the leaves), changes (Add and Delete, InsertEntry splitting full
// blocks upwards), building a tag at once from the keys gathered after
// ZapIndex, and the tags (AddIndex, DeleteIndex, ZapIndex). Every call that
// reads starts with BeginAccess. Open checks the header, every tag slot and
// index header; ReadBlock checks a block's page against the file size,
// ReadTreeBlock its key count, and CheckWalk ends a walk that goes round in
// circles.
//
// The block cache (up to kBlockCacheBytes, least recently used out first)
// and the file size, header and tags are in one of two states:
//   trusted   read or written under the holding FCacheHeldUnder of the
//             table's update lock, which this opener still keeps (or the
//             table holds its files exclusively): searches and changes use
//             them, and Refresh keeps them. The file of a table that may
//             only be read holds no update lock: it is never trusted, and
//             every search reads what it needs afresh.
//   unknown   FCacheHeldUnder is 0 or names a holding that broke: BeginAccess
//             empties the cache and reads the size again, Refresh reads
//             everything again (Open).
// Open always reads everything again (a rollback puts pages back behind this
// object under the same holding); a failed write makes the state unknown.
#include "DBFMdx.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "ByteOrder.h"
#include "DBFConstsVex.h"
#include "DBFDBase.h"
#include "DBFKeyExpression.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr int32_t kPageSize = 512, kBlockSize = 1024, kMaxTags = 48;
// A tag being built writes its new blocks in pieces of about this size.
constexpr size_t kBuildFlushBytes = size_t(256) << 10;
constexpr size_t kIndexHeaderSize = 260;
// File header
constexpr size_t kMdxVersionAt = 0, kMdxDateAt = 1, kMdxFileNameAt = 4, kMdxBlockSizeAt = 20,
                 kMdxBlockAdderAt = 22, kMdxProdFlagAt = 24, kMdxNumTagsAt = 25, kMdxTagSizeAt = 26,
                 kMdxTagsUsedAt = 28, kMdxDummy2At = 30, kMdxLanguageAt = 31, kMdxNumPagesAt = 32,
                 kMdxUpdDateAt = 44, kMdxHeaderRead = 47;
// Tag slot: header page, name, then the 6-byte tag info.
constexpr size_t kTagHeaderPageAt = 0, kTagNameAt = 4;
constexpr size_t kInfoKeyFormat = 0, kInfoForwardTagMore = 2, kInfoReserved = 4, kInfoKeyType = 5;
// Index header
constexpr size_t kIhRootPageAt = 0, kIhNumPagesAt = 4, kIhKeyFormatAt = 8, kIhKeyTypeAt = 9,
                 kIhDummyAt = 10, kIhKeyLenAt = 12, kIhMaxNumKeysAt = 14, kIhKeyRecLenAt = 18,
                 kIhVersionAt = 20, kIhExpressionAt = 24, kIhExpressionSize = 220,
                 kIhForExistAt = 245, kIhKeyExistAt = 246, kIhFirstBlockAt = 248,
                 kIhLastBlockAt = 252, kIhUpdDateAt = 257;
// Tree block: key count, link, entries from offset 8.
constexpr size_t kBlockCountAt = 0, kBlockLinkAt = 4, kEntriesAt = 8;

void PutDate(std::string& bytes, size_t at) {
  int y = 0, m = 0, d = 0;
  DecodeDate(DBFToday(), y, m, d);
  bytes[at] = char(y - 1900);
  bytes[at + 1] = char(m);
  bytes[at + 2] = char(d);
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(uint8_t(c)));
  return text;
}

}  // namespace

// ---- dBase numeric keys ----

std::string DBaseNumericKey(const std::string& decimalText) {
  std::string key(12, '\0');
  bool negative = false;
  std::string digits;
  int pointAt = -1;
  for (char c : decimalText) {
    if (c == '-')
      negative = true;
    else if (c == '.')
      pointAt = int(digits.size());
    else if (c >= '0' && c <= '9')
      digits += c;
  }
  if (pointAt < 0) pointAt = int(digits.size());
  // Normalise to 0.d1d2... x 10^exponent.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    key[0] = char(52);
    key[1] = 1;
    return key;
  }
  int exponent = pointAt - int(first);
  digits = digits.substr(first);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.size() > 20) digits.resize(20);
  key[0] = char(52 + exponent);
  key[1] = char((negative ? 0x80 : 0) | (int(digits.size()) << 2) | 1);
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t d = uint8_t(digits[i] - '0');
    key[2 + i / 2] = char(uint8_t(key[2 + i / 2]) | (i % 2 == 0 ? d << 4 : d));
  }
  return key;
}

std::string DBaseNumericKey(double value) {
  char text[64];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  if (ec != std::errc()) return DBaseNumericKey(std::string("0"));
  const std::string s(text, end);
  const size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  const int exponent = std::stoi(s.substr(e + 1));
  mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  // d.ddd x 10^e is 0.dddd x 10^(e + 1): place the point after e + 1 digits.
  std::string digits = mantissa;
  int pointAt = exponent + 1;
  if (pointAt <= 0) {
    digits = std::string(size_t(-pointAt), '0') + digits;
    pointAt = 0;
  } else if (pointAt > int(digits.size())) {
    digits.append(size_t(pointAt) - digits.size(), '0');
  }
  return DBaseNumericKey((negative ? "-" : "") + digits.substr(0, size_t(pointAt)) + "." +
                         digits.substr(size_t(pointAt)));
}

namespace {

// CompareDBaseNumeric over the 12 bytes of each key.
int CompareDBaseNumericBytes(const uint8_t* key1, const uint8_t* key2) {
  // No digit at all (the ten bytes after the exponent and sign are zero),
  // tested in two loads: every step of a tag search compares two keys.
  auto isZero = [](const uint8_t* k) {
    uint64_t head = 0;
    uint16_t tail = 0;
    std::memcpy(&head, k + 2, sizeof head);
    std::memcpy(&tail, k + 10, sizeof tail);
    return (head | tail) == 0;
  };
  auto sign = [&](const uint8_t* k) { return isZero(k) ? 0 : (k[1] & 0x80 ? -1 : 1); };
  const int s1 = sign(key1), s2 = sign(key2);
  if (s1 != s2) return s1 < s2 ? -1 : 1;
  if (s1 == 0) return 0;
  int c = 0;
  if (key1[0] != key2[0]) {
    c = key1[0] < key2[0] ? -1 : 1;
  } else {
    c = std::memcmp(key1 + 2, key2 + 2, 10);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  return s1 < 0 ? -c : c;
}

}  // namespace

int CompareDBaseNumeric(const std::string& key1, const std::string& key2) {
  return CompareDBaseNumericBytes(reinterpret_cast<const uint8_t*>(key1.data()),
                                  reinterpret_cast<const uint8_t*>(key2.data()));
}

// ---- Index header ----

int32_t TMDXIndexHeader::RootPage() const {
  return int32_t(ReadLE32(ByteSpan(Bytes), kIhRootPageAt));
}
void TMDXIndexHeader::SetRootPage(int32_t page) {
  WriteLE32(ByteSpan(Bytes), kIhRootPageAt, uint32_t(page));
}
int32_t TMDXIndexHeader::KeyLen() const { return ReadLE16(ByteSpan(Bytes), kIhKeyLenAt); }
int32_t TMDXIndexHeader::MaxNumKeys() const { return ReadLE16(ByteSpan(Bytes), kIhMaxNumKeysAt); }
int32_t TMDXIndexHeader::KeyRecLen() const { return ReadLE16(ByteSpan(Bytes), kIhKeyRecLenAt); }
uint8_t TMDXIndexHeader::KeyFormat() const { return uint8_t(Bytes[kIhKeyFormatAt]); }
char TMDXIndexHeader::KeyType() const { return Bytes[kIhKeyTypeAt]; }
bool TMDXIndexHeader::ForExist() const { return Bytes[kIhForExistAt] != 0; }
std::string TMDXIndexHeader::Expression() const {
  std::string text = Bytes.substr(kIhExpressionAt, kIhExpressionSize);
  text.resize(std::min(text.find('\0'), text.size()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// ---- The file ----

TMDXFile::TMDXFile(TDBFDBase* parent, const std::string& fileName, bool isNew,
                   const TIndexFieldArray& indexFields)
    : TDBFIndexFile(parent, fileName) {
  FVersion = parent->DBFFormat() == dfdBaseVII ? 3 : 2;
  if (!isNew) {
    FFileStream = std::make_unique<TFileStream>(FFileName, OpenMode());
    return;
  }
  CreateNew();
  for (const TIndexFieldValue& f : indexFields) {
    TDBFExpressionValue e;
    e.FieldNo = f.FieldNo;
    AddIndex(f.FieldNo, f.IndexName, e);
  }
}

TMDXFile::~TMDXFile() {
  // Close() raises a failed build of gathered keys; here it cannot, and the
  // tag's root is left reading as damage (see FinishLoad).
  try {
    FinishLoad();
  } catch (const std::exception&) {
  }
  FLoading = false;
  Close();
}

void TMDXFile::Damaged(int64_t offset, const std::string& what) const {
  throw Exception(Format("%s: at offset %d, %s", ExtractFileName(FFileName), offset, what));
}

void TMDXFile::Close() {
  if (FFileStream) FinishLoad();
  FLoading = false;
  FSort.reset();
  FBlockCache.Clear();
  FCacheHeldUnder = 0;
  FTags.clear();
  FIndexHeaders.clear();
  FExpressions.clear();
  TagsChanged();
  FFileStream.reset();
}

int32_t TMDXFile::NumPages() const { return int32_t(ReadLE32(ByteSpan(FHeader), kMdxNumPagesAt)); }
void TMDXFile::SetNumPages(int32_t pages) {
  WriteLE32(ByteSpan(FHeader), kMdxNumPagesAt, uint32_t(pages));
}

void TMDXFile::CreateNew() {
  FFileStream = std::make_unique<TFileStream>(FFileName, fmCreate);
  FHeader.assign(kPageSize, '\0');
  FHeader[kMdxVersionAt] = char(FVersion);
  PutDate(FHeader, kMdxDateAt);
  const std::string base = ChangeFileExt(ExtractFileName(FFileName), "");
  const AnsiString ansi = Utf8ToAnsi(base);
  std::memcpy(&FHeader[kMdxFileNameAt], ansi.data(), std::min<size_t>(ansi.size(), 8));
  WriteLE16(ByteSpan(FHeader), kMdxBlockSizeAt, 2);
  WriteLE16(ByteSpan(FHeader), kMdxBlockAdderAt, uint16_t(kBlockSize));
  FHeader[kMdxProdFlagAt] = 1;
  FHeader[kMdxNumTagsAt] = char(kMaxTags);
  FHeader[kMdxTagSizeAt] = char(TagSize());
  FHeader[kMdxDummy2At] = 2;
  FHeader[kMdxLanguageAt] = char(87);
  SetNumPages(FirstDataPage());
  PutDate(FHeader, kMdxUpdDateAt);
  std::string tags(size_t(FirstDataPage() - 1) * kPageSize, '\0');
  tags[size_t(4 + (FVersion == 3 ? 33 : 11) + kInfoForwardTagMore)] = 1;
  const std::string bytes = FHeader + tags;
  FFileSize = 0;
  WriteAt(0, bytes, "Write MDX header exception");
}

void TMDXFile::WriteHeader() {
  WriteAt(0, FHeader.substr(0, kMdxHeaderRead), "Write header exception");
}

void TMDXFile::WriteIndexHeader(int idxNo) {
  const int64_t at = int64_t(FTags[idxNo].HeaderPageNo) * kPageSize;
  WriteAt(at, FIndexHeaders[idxNo].Bytes, "TIndexHeader size exception");
}

void TMDXFile::Open() {
  if (!FFileStream) FFileStream = std::make_unique<TFileStream>(FFileName, OpenMode());
  FinishLoad();
  FTags.clear();
  FIndexHeaders.clear();
  FExpressions.clear();
  TagsChanged();
  FBlockCache.Clear();
  FCacheHeldUnder = 0;
  const int64_t size = FFileStream->Size();
  FFileSize = size;
  FHeader.assign(kPageSize, '\0');
  FFileStream->Seek(0, soBeginning);
  if (FFileStream->Read(FHeader.data(), int32_t(kMdxHeaderRead)) != int32_t(kMdxHeaderRead)) {
    throw Exception("TMDXFile.Open exception");
  }
  // Read files of either version by their own tag size.
  const int tagSize = uint8_t(FHeader[kMdxTagSizeAt]);
  if (tagSize != 32 && tagSize != 43)
    Damaged(kMdxTagSizeAt, Format("tag size %d, expected 32 or 43", tagSize));
  FVersion = tagSize == 43 ? 3 : 2;
  const int tagsUsed = ReadLE16(ByteSpan(FHeader), kMdxTagsUsedAt);
  const int64_t areaEnd = int64_t(FirstDataPage()) * kPageSize;
  if (tagsUsed > kMaxTags || kPageSize + int64_t(tagsUsed + 1) * tagSize > areaEnd) {
    Damaged(kMdxTagsUsedAt, Format("%d tags, the tag area holds at most %d", tagsUsed,
                                   int((areaEnd - kPageSize) / tagSize) - 1));
  }
  if (areaEnd > size)
    Damaged(size, Format("file of %d bytes, the tag area needs %d", size, areaEnd));
  // New blocks go at NumPages: it may not point into the header or tag area.
  if (NumPages() < FirstDataPage()) {
    Damaged(kMdxNumPagesAt,
            Format("%d pages in use, expected at least %d", NumPages(), FirstDataPage()));
  }
  const size_t nameSize = FVersion == 3 ? 33 : 11;
  for (int i = 0; i < tagsUsed; ++i) {
    const int64_t at = kPageSize + int64_t(i + 1) * tagSize;
    std::string slot(size_t(tagSize), '\0');
    FFileStream->Seek(at, soBeginning);
    if (FFileStream->Read(slot.data(), tagSize) != tagSize)
      throw Exception("TMDXFile.Open tag exception");
    TMDXTag tag;
    tag.HeaderPageNo = int32_t(ReadLE32(ByteSpan(slot), kTagHeaderPageAt));
    tag.Name = NameFromBytes(reinterpret_cast<const uint8_t*>(slot.data()) + kTagNameAt, nameSize);
    while (!tag.Name.empty() && tag.Name.back() == ' ') tag.Name.pop_back();
    tag.KeyType = slot[kTagNameAt + nameSize + kInfoKeyType];
    const int64_t headerAt = int64_t(tag.HeaderPageNo) * kPageSize;
    if (tag.HeaderPageNo < FirstDataPage() || headerAt + int64_t(kIndexHeaderSize) > size) {
      Damaged(at, Format("tag %s has its header at page %d, outside pages %d..%d", tag.Name,
                         tag.HeaderPageNo, FirstDataPage(), int(size / kPageSize) - 1));
    }
    TMDXIndexHeader header;
    header.Bytes.assign(kIndexHeaderSize, '\0');
    FFileStream->Seek(headerAt, soBeginning);
    if (FFileStream->Read(header.Bytes.data(), int32_t(kIndexHeaderSize)) !=
        int32_t(kIndexHeaderSize)) {
      throw Exception("TIndexHeader exception");
    }
    const int32_t keyLen = header.KeyLen(), recLen = header.KeyRecLen(),
                  maxKeys = header.MaxNumKeys();
    if (keyLen < 1 || recLen < keyLen + 4 || maxKeys < 2 ||
        int64_t(kEntriesAt) + int64_t(maxKeys) * recLen + 4 > kBlockSize) {
      Damaged(headerAt + int64_t(kIhKeyLenAt),
              Format("tag %s: key length %d, entry length %d and %d keys do not fit a block of %d "
                     "bytes",
                     tag.Name, keyLen, recLen, maxKeys, kBlockSize));
    }
    FTags.push_back(tag);
    FIndexHeaders.push_back(std::move(header));
    FExpressions.push_back(ParseExpression(FDBF, FIndexHeaders.back().Expression()));
    TagsChanged();
  }
  // All read under this holding (0 outside one: the next access reads afresh).
  FCacheHeldUnder = HeldExclusively() ? 0 : FDBF->UpdateLockHeld();
}

int TMDXFile::GetIndexNo(const std::string& indexName) {
  for (size_t i = 0; i < FTags.size(); ++i) {
    if (SameText(FTags[i].Name, indexName)) return int(i);
  }
  return -1;
}

bool TMDXFile::GetIndexIsDescending(int idxNo) {
  return (FIndexHeaders.at(idxNo).KeyFormat() & 0x08) != 0;
}
bool TMDXFile::GetIndexIsUnique(int idxNo) {
  return (FIndexHeaders.at(idxNo).KeyFormat() & 0x40) != 0;
}

void TMDXFile::GetIndexFields(std::vector<std::string>& list) {
  for (const TMDXIndexHeader& h : FIndexHeaders) list.push_back(h.Expression());
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// ---- Blocks ----

int TMDXFile::CompareKeys(const std::string& key1, const std::string& key2, int keyLength,
                          char keyType) {
  const size_t n = size_t(keyLength);
  if (key1.size() < n || key2.size() < n) {
    AssertFailed("Key shorter than the key length", "DBFIndexes", __LINE__);
  }
  return CompareKeyBytes(key1.data(), key2.data(), n, keyType);
}

int TMDXFile::CompareKeyBytes(const char* key1, const char* key2, size_t n, char keyType) const {
  auto sign = [](auto a, auto b) { return a < b ? -1 : a > b ? 1 : 0; };
  const auto* a = reinterpret_cast<const uint8_t*>(key1);
  const auto* b = reinterpret_cast<const uint8_t*>(key2);
  switch (keyType) {
    case 'C':
      for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) break;
      }
      return 0;
    case 'I':
      return sign(ReadBE32(ByteSpan(a, n), 0), ReadBE32(ByteSpan(b, n), 0));
    case 'D':
      return sign(ReadLEDouble(ByteSpan(a, n), 0), ReadLEDouble(ByteSpan(b, n), 0));
    case 'N':
      return CompareDBaseNumericBytes(a, b);
    case '@':
      return sign(DecodeTimeStampKey(a), DecodeTimeStampKey(b));
    case 'O':
    case '+':
      if (FVersion != 3) {
        AssertFailed(Format("dfdBaseVII only type %s", keyType).c_str(), "DBFIndexes", __LINE__);
      }
      return keyType == 'O' ? sign(DecodeOrderedDouble(a), DecodeOrderedDouble(b))
                            : sign(DecodeDBase7Integer(a), DecodeDBase7Integer(b));
    default:
      throw Exception(Format("Unknown type %s or cannot be indexed", keyType));
  }
}

void TMDXFile::SeekBlock(int32_t blockNo) {
  if (blockNo < FirstDataPage()) throw Exception(Format("SeekBlock error: BlockNo %d", blockNo));
  const int64_t want = int64_t(blockNo) * kPageSize;
  const int64_t got = FFileStream->Seek(want, soBeginning);
  if (got != want) throw Exception(Format("Seek error: %d instead of %d", got, want));
}

void TMDXFile::ReadBlock(int32_t blockNo, std::string& buffer) {
  // A block outside the data pages is damage, whatever pointed to it: never
  // a short read taken for an empty block.
  const int64_t at = int64_t(blockNo) * kPageSize;
  if (blockNo < FirstDataPage() || at + kBlockSize > FFileSize) {
    Damaged(at, Format("a block at page %d, expected one within pages %d..%d of the %d-byte file "
                       "(Read FPageSize exception)",
                       blockNo, FirstDataPage(), int(FFileSize / kPageSize) - 2, FFileSize));
  }
  if (const std::string* cached = FBlockCache.Find(blockNo)) {
    buffer = *cached;
    return;
  }
  SeekBlock(blockNo);
  buffer.assign(kBlockSize, '\0');
  if (FFileStream->Read(buffer.data(), kBlockSize) != kBlockSize) {
    Damaged(at, Format("block at page %d runs past the end of the file (Read FPageSize exception)",
                       blockNo));
  }
  CacheBlock(blockNo, buffer);
}

void TMDXFile::CacheBlock(int32_t blockNo, const std::string& buffer) {
  // Weighed with what the store spends on an entry besides the block.
  FBlockCache.Put(blockNo, buffer.substr(0, kBlockSize), size_t(kBlockSize) + 96);
}

void TMDXFile::WriteAt(int64_t offset, const std::string& bytes, const char* failText) {
  RefuseWriteIfReadOnly();
  // A write that fails may have written part: the blocks and the size are
  // read afresh by the next access.
  int64_t put = -1;
  try {
    put = WriteBytesAt(*FFileStream, offset, bytes);
  } catch (...) {
    FBlockCache.Clear();
    FCacheHeldUnder = 0;
    throw;
  }
  if (put != int64_t(bytes.size())) {
    FBlockCache.Clear();
    FCacheHeldUnder = 0;
    throw Exception(failText);
  }
  FFileSize = std::max(FFileSize, offset + int64_t(bytes.size()));
}

void TMDXFile::WriteBlock(int32_t blockNo, const std::string& buffer) {
  if (buffer.size() < size_t(kBlockSize)) {
    AssertFailed(Format("Wrong block size %d, expected %d", int(buffer.size()), kBlockSize).c_str(),
                 "DBFIndexes", __LINE__);
  }
  // A positioned write: the stream's position is not needed.
  if (blockNo < FirstDataPage()) throw Exception(Format("SeekBlock error: BlockNo %d", blockNo));
  // The block as cached: a journal keeps it without reading it again.
  if (const std::string* cached = FBlockCache.Find(blockNo))
    FFileStream->KnowBefore(int64_t(blockNo) * kPageSize, cached->data(), cached->size());
  FBlockCache.Drop(blockNo);
  WriteAt(int64_t(blockNo) * kPageSize, buffer.substr(0, kBlockSize), "Write FPageSize exception");
  CacheBlock(blockNo, buffer);
}

void TMDXFile::BeginAccess() {
  FinishLoad();
  if (HeldExclusively()) return;
  // Another opener of a shared file may have changed or grown it since the
  // last call: nothing read before is trusted once the holding broke.
  if (HoldingUnbroken()) return;
  FBlockCache.Clear();
  FFileSize = FFileStream->Size();
  FCacheHeldUnder = FDBF->UpdateLockHeld();
}

void TMDXFile::ReadTreeBlock(int idxNo, int32_t blockNo, std::string& block) {
  ReadBlock(blockNo, block);
  const int32_t n = int32_t(ReadLE32(ByteSpan(block), kBlockCountAt));
  const int32_t maxKeys = FIndexHeaders[idxNo].MaxNumKeys();
  if (n < 0 || n > maxKeys) {
    Damaged(int64_t(blockNo) * kPageSize,
            Format("tag %s: %d keys in a block, expected 0..%d", FTags[idxNo].Name, n, maxKeys));
  }
}

const std::string& TMDXFile::TreeBlock(int idxNo, int32_t blockNo) {
  // A cached block was checked against the file size when it was read or
  // written; the size only grows while the cache is kept.
  const std::string* block = FBlockCache.Find(blockNo);
  if (!block) {
    std::string read;
    ReadTreeBlock(idxNo, blockNo, read);
    block = FBlockCache.Find(blockNo);
    if (!block) AssertFailed("Block read but not cached", "DBFIndexes", __LINE__);
    return *block;
  }
  const int32_t n = KeyCount(*block);
  const int32_t maxKeys = FIndexHeaders[idxNo].MaxNumKeys();
  if (n < 0 || n > maxKeys) {
    Damaged(int64_t(blockNo) * kPageSize,
            Format("tag %s: %d keys in a block, expected 0..%d", FTags[idxNo].Name, n, maxKeys));
  }
  return *block;
}

int32_t TMDXFile::KeyCount(const std::string& block) const {
  return int32_t(ReadLE32(ByteSpan(block), kBlockCountAt));
}

int32_t TMDXFile::EntryPointer(int idxNo, const std::string& block, int entry) const {
  return int32_t(
      ReadLE32(ByteSpan(block), kEntriesAt + size_t(entry) * FIndexHeaders[idxNo].KeyRecLen()));
}

std::string TMDXFile::EntryKey(int idxNo, const std::string& block, int entry) const {
  const TMDXIndexHeader& h = FIndexHeaders[idxNo];
  return block.substr(kEntriesAt + size_t(entry) * h.KeyRecLen() + 4, size_t(h.KeyLen()));
}

bool TMDXFile::BlockIsLeaf(int idxNo, const std::string& block) const {
  return EntryPointer(idxNo, block, KeyCount(block)) == 0;
}

int TMDXFile::LastValidEntry(int idxNo, const std::string& block) const {
  return BlockIsLeaf(idxNo, block) ? KeyCount(block) - 1 : KeyCount(block);
}

int TMDXFile::MaxDepth() const { return int(FFileSize / kBlockSize) + 1; }

// ---- Search ----

TDBFSearchPath TMDXFile::Find(int idxNo, const std::string& value, bool& isFound) {
  BeginAccess();
  const TMDXIndexHeader& h = FIndexHeaders.at(idxNo);
  const bool descending = GetIndexIsDescending(idxNo);
  isFound = false;
  const size_t keyLen = size_t(h.KeyLen()), recLen = size_t(h.KeyRecLen());
  const char keyType = h.KeyType();
  if (value.size() < keyLen)
    AssertFailed("Key shorter than the key length", "DBFIndexes", __LINE__);
  TDBFSearchPath path;
  path.Levels.reserve(4);
  int32_t blockNo = h.RootPage();
  for (;;) {
    if (int(path.Depth()) > MaxDepth()) {
      Damaged(int64_t(blockNo) * kPageSize,
              Format("tag %s: the tree is deeper than the file could hold", FTags[idxNo].Name));
    }
    const std::string& block = TreeBlock(idxNo, blockNo);
    const int n = KeyCount(block);
    TDBFSearchLevel level{blockNo, 0, BlockIsLeaf(idxNo, block)};
    // The first entry at or past value in the tag's order, by halving: the
    // keys of a block ascend (descend in a descending tag). The keys are
    // compared where they lie in the block: the tag's header was checked to
    // fit its largest count of entries in a block, and a block's count
    // against it (TreeBlock).
    const char* const keys = block.data() + kEntriesAt + 4;
    int pos = 0;
    for (int end = n; pos < end;) {
      const int mid = pos + (end - pos) / 2;
      const int c = CompareKeyBytes(keys + size_t(mid) * recLen, value.data(), keyLen, keyType);
      if (descending ? c <= 0 : c >= 0) {
        end = mid;
      } else {
        pos = mid + 1;
      }
    }
    level.EntryNo = pos;
    path.Levels.push_back(level);
    if (level.IsLeaf) {
      isFound = pos < n &&
                CompareKeyBytes(keys + size_t(pos) * recLen, value.data(), keyLen, keyType) == 0;
      return path;
    }
    if (n <= 0) {
      Damaged(int64_t(blockNo) * kPageSize,
              Format("tag %s: an inner block without keys", FTags[idxNo].Name));
    }
    blockNo = EntryPointer(idxNo, block, pos);
  }
}

TDBFSearchPath TMDXFile::FindFirstEntry(int idxNo, const std::string& value, bool& isFound) {
  TDBFSearchPath path = Find(idxNo, value, isFound);
  // Past the end of a leaf whose keys were deleted, equal keys may start the
  // next leaf. (The blocks as the store keeps them, not copied: neither is
  // used past the next read.)
  if (!isFound && path.Leaf().EntryNo >= KeyCount(TreeBlock(idxNo, path.Leaf().BlockNo))) {
    TDBFSearchPath next = path;
    if (IncEntryNo(next, idxNo)) {
      const std::string& block = TreeBlock(idxNo, next.Leaf().BlockNo);
      const TMDXIndexHeader& h = FIndexHeaders[idxNo];
      isFound = CompareKeys(EntryKey(idxNo, block, next.Leaf().EntryNo), value, h.KeyLen(),
                            h.KeyType()) == 0;
      if (isFound) path = std::move(next);
    }
  }
  return path;
}

TDBFSearchPath TMDXFile::FindLastEntry(int idxNo, const std::string& value, bool& isFound) {
  TDBFSearchPath first = FindFirstEntry(idxNo, value, isFound);
  if (!isFound) return first;
  return GetEqualRightEntry(first, idxNo, value, isFound);
}

TDBFSearchPath TMDXFile::GetEqualRightEntry(const TDBFSearchPath& firstEntry, int idxNo,
                                            const std::string& value, bool& isFound) {
  FinishLoad();
  const TMDXIndexHeader& h = FIndexHeaders.at(idxNo);
  TDBFSearchPath result = firstEntry, walk = firstEntry;
  isFound = false;
  for (size_t seen = 0;; ++seen) {
    CheckWalk(idxNo, walk.Leaf(), seen);
    // The leaf as the store keeps it: not used past the next step.
    const std::string& block = TreeBlock(idxNo, walk.Leaf().BlockNo);
    if (walk.Leaf().EntryNo >= KeyCount(block) ||
        CompareKeys(EntryKey(idxNo, block, walk.Leaf().EntryNo), value, h.KeyLen(), h.KeyType()) !=
            0) {
      break;
    }
    isFound = true;
    result = walk;
    if (!IncEntryNo(walk, idxNo)) break;
  }
  return result;
}

TDBFSearchPath TMDXFile::Descend(int idxNo, bool leftmost) {
  BeginAccess();
  TDBFSearchPath path;
  int32_t blockNo = FIndexHeaders.at(idxNo).RootPage();
  std::string block;
  for (;;) {
    if (int(path.Depth()) > MaxDepth()) {
      Damaged(int64_t(blockNo) * kPageSize,
              Format("tag %s: the tree is deeper than the file could hold", FTags[idxNo].Name));
    }
    ReadTreeBlock(idxNo, blockNo, block);
    TDBFSearchLevel level{blockNo, 0, BlockIsLeaf(idxNo, block)};
    level.EntryNo = leftmost ? 0 : std::max(LastValidEntry(idxNo, block), 0);
    path.Levels.push_back(level);
    if (level.IsLeaf) return path;
    blockNo = EntryPointer(idxNo, block, level.EntryNo);
  }
}

TDBFSearchPath TMDXFile::GetLeftmostEntry(int idxNo) { return Descend(idxNo, true); }

TDBFSearchPath TMDXFile::GetRightmostEntry(int idxNo) { return Descend(idxNo, false); }

bool TMDXFile::StepLevel(TDBFSearchPath& path, size_t level, int idxNo, bool forward, int& budget) {
  if (--budget < 0) return false;
  // The blocks as the store keeps them, not copied: each is used before the
  // next read.
  TDBFSearchLevel& at = path.Levels[level];
  const int count = KeyCount(TreeBlock(idxNo, at.BlockNo));
  const int limit = at.IsLeaf ? count : count + 1;
  if (forward ? at.EntryNo + 1 < limit : at.EntryNo - 1 >= 0 && at.EntryNo - 1 < limit) {
    at.EntryNo += forward ? 1 : -1;
  } else {
    // The level above steps, and takes every level below it to the edge of
    // its new subtree.
    return level > 0 && StepLevel(path, level - 1, idxNo, forward, budget);
  }
  for (size_t l = level; l + 1 < path.Depth(); ++l) {
    const int32_t child =
        EntryPointer(idxNo, TreeBlock(idxNo, path.Levels[l].BlockNo), path.Levels[l].EntryNo);
    if (child < FirstDataPage()) {
      Damaged(int64_t(path.Levels[l].BlockNo) * kPageSize,
              Format("tag %s: child pointer %d below page %d", FTags[idxNo].Name, child,
                     FirstDataPage()));
    }
    const std::string& block = TreeBlock(idxNo, child);
    TDBFSearchLevel& below = path.Levels[l + 1];
    below.BlockNo = child;
    below.IsLeaf = BlockIsLeaf(idxNo, block);
    const int n = KeyCount(block);
    below.EntryNo = forward ? 0 : (below.IsLeaf ? n - 1 : n);
  }
  return true;
}

bool TMDXFile::IncEntryNo(TDBFSearchPath& path, int idxNo) { return StepPath(path, idxNo, true); }

bool TMDXFile::DecEntryNo(TDBFSearchPath& path, int idxNo) { return StepPath(path, idxNo, false); }

bool TMDXFile::StepPath(TDBFSearchPath& path, int idxNo, bool forward) {
  FinishLoad();
  if (path.Empty()) return false;
  // A walk visits each block a bounded number of times; a damaged tree that
  // sends it round in circles raises instead of looping.
  int budget = int(FFileSize / kBlockSize + 1) * (FIndexHeaders.at(idxNo).MaxNumKeys() + 2);
  // Kept in room of this object's, which a step reuses.
  FStepSaved.assign(path.Levels.begin(), path.Levels.end());
  for (;;) {
    if (!StepLevel(path, path.Depth() - 1, idxNo, forward, budget)) {
      if (budget < 0) {
        Damaged(int64_t(path.Leaf().BlockNo) * kPageSize,
                Format("tag %s: a walk of the tree came back to its blocks", FTags[idxNo].Name));
      }
      path.Levels.assign(FStepSaved.begin(), FStepSaved.end());
      return false;
    }
    // Leaves emptied by deletions are skipped.
    const TDBFSearchLevel& leaf = path.Leaf();
    if (!leaf.IsLeaf ||
        (leaf.EntryNo >= 0 && leaf.EntryNo < KeyCount(TreeBlock(idxNo, leaf.BlockNo))))
      return true;
  }
}

void TMDXFile::CheckWalk(int idxNo, const TDBFSearchLevel& at, size_t seen) {
  // A sound tree holds at most this many keys; a damaged one whose blocks
  // point back into the walk would repeat them without end.
  const size_t most =
      size_t(FFileSize / kBlockSize + 1) * size_t(FIndexHeaders.at(idxNo).MaxNumKeys());
  if (seen > most) {
    Damaged(int64_t(at.BlockNo) * kPageSize,
            Format("tag %s: a walk of the tree came back to its blocks", FTags[idxNo].Name));
  }
}

void TMDXFile::FillListByEntries(const TDBFSearchPath& firstEntry, const TDBFSearchPath& lastEntry,
                                 int idxNo, std::vector<int32_t>& list) {
  FinishLoad();
  if (firstEntry.Empty() || lastEntry.Empty()) return;
  TDBFSearchPath walk = firstEntry;
  for (size_t seen = 0;; ++seen) {
    CheckWalk(idxNo, walk.Leaf(), seen);
    // The leaf as the store keeps it: not used past the next step.
    const std::string& block = TreeBlock(idxNo, walk.Leaf().BlockNo);
    const TDBFSearchLevel& leaf = walk.Leaf();
    if (leaf.EntryNo >= 0 && leaf.EntryNo < KeyCount(block)) {
      list.push_back(EntryPointer(idxNo, block, leaf.EntryNo));
    }
    if (leaf.BlockNo == lastEntry.Leaf().BlockNo && leaf.EntryNo == lastEntry.Leaf().EntryNo) break;
    if (!IncEntryNo(walk, idxNo)) break;
  }
}

// ---- Changes ----

int32_t TMDXFile::AllocateBlock(int idxNo, std::string& block) {
  TMDXIndexHeader& h = FIndexHeaders[idxNo];
  const int32_t page = NumPages();
  block.assign(kBlockSize, '\0');
  WriteLE32(ByteSpan(block), kBlockLinkAt, ReadLE32(ByteSpan(h.Bytes), kIhLastBlockAt));
  SetNumPages(page + 2);
  WriteLE32(ByteSpan(h.Bytes), kIhNumPagesAt, ReadLE32(ByteSpan(h.Bytes), kIhNumPagesAt) + 2);
  WriteLE32(ByteSpan(h.Bytes), kIhLastBlockAt, uint32_t(page));
  WriteIndexHeader(idxNo);
  WriteHeader();
  return page;
}

namespace {

// Places (pointer, key) at pos of a block in memory, shifting the entries
// from pos on (with an inner block's extra pointer); in an inner block the
// entry after the new one points to rightPointer.
void PlaceEntry(std::string& block, int recLen, int pos, const std::string& key, int32_t pointer,
                int32_t rightPointer, bool leaf) {
  const int n = int32_t(ReadLE32(ByteSpan(block), kBlockCountAt));
  const size_t from = kEntriesAt + size_t(pos) * recLen;
  const size_t end = std::min(block.size() - recLen, kEntriesAt + size_t(n) * recLen + 4);
  if (end > from) std::memmove(&block[from + recLen], &block[from], end - from);
  WriteLE32(ByteSpan(block), from, uint32_t(pointer));
  std::memcpy(&block[from + 4], key.data(), std::min<size_t>(key.size(), size_t(recLen - 4)));
  if (!leaf) WriteLE32(ByteSpan(block), from + recLen, uint32_t(rightPointer));
  WriteLE32(ByteSpan(block), kBlockCountAt, uint32_t(n + 1));
  if (leaf) WriteLE32(ByteSpan(block), kEntriesAt + size_t(n + 1) * recLen, 0);
}

}  // namespace

void TMDXFile::InsertEntry(int idxNo, const TDBFSearchPath& path, int level, const std::string& key,
                           int32_t pointer, int32_t rightPointer) {
  TMDXIndexHeader& h = FIndexHeaders[idxNo];
  const int recLen = h.KeyRecLen(), maxKeys = h.MaxNumKeys();
  std::string block;
  if (level < 0) {
    // The root was split: a new root above the two halves.
    const int32_t root = AllocateBlock(idxNo, block);
    WriteLE32(ByteSpan(block), kBlockCountAt, 0);
    PlaceEntry(block, recLen, 0, key, pointer, rightPointer, false);
    h.SetRootPage(root);
    WriteIndexHeader(idxNo);
    WriteBlock(root, block);
    return;
  }
  const TDBFSearchLevel& entry = path.Levels[size_t(level)];
  ReadTreeBlock(idxNo, entry.BlockNo, block);
  const int n = KeyCount(block);
  const int pos = std::clamp(entry.EntryNo, 0, n);
  if (h.Bytes[kIhVersionAt] != 2 || h.Bytes[kIhKeyExistAt] != 1) {
    h.Bytes[kIhVersionAt] = 2;
    h.Bytes[kIhKeyExistAt] = 1;
    WriteIndexHeader(idxNo);
  }
  if (n < maxKeys) {
    PlaceEntry(block, recLen, pos, key, pointer, rightPointer, entry.IsLeaf);
    WriteBlock(entry.BlockNo, block);
    return;
  }
  // Full: the entries with the new one are split at the middle, or a new
  // block starts with the new key alone when it is appended at the end.
  std::string all = block;
  all.resize(size_t(kBlockSize + recLen), '\0');
  PlaceEntry(all, recLen, pos, key, pointer, rightPointer, entry.IsLeaf);
  const int total = n + 1;
  const int c = pos < maxKeys ? maxKeys / 2 + 1 + (pos < maxKeys / 2 + 1 ? 1 : 0) : pos;
  const std::string separator = EntryKey(idxNo, all, c - 1);
  std::string right;
  const int32_t rightNo = AllocateBlock(idxNo, right);
  const size_t cut = kEntriesAt + size_t(c) * recLen;
  const size_t used = kEntriesAt + size_t(total) * recLen + 4;
  std::memcpy(&right[kEntriesAt], &all[cut], used - cut);
  WriteLE32(ByteSpan(right), kBlockCountAt, uint32_t(total - c));
  all.resize(size_t(kBlockSize));
  std::fill(all.begin() + std::ptrdiff_t(cut), all.end(), '\0');
  WriteLE32(ByteSpan(all), kBlockCountAt, uint32_t(c));
  if (!entry.IsLeaf) {
    // The separator leaves the old inner block; its pointer stays as the extra one.
    const size_t last = kEntriesAt + size_t(c - 1) * recLen;
    std::fill(all.begin() + std::ptrdiff_t(last + 4), all.end(), '\0');
    WriteLE32(ByteSpan(all), kBlockCountAt, uint32_t(c - 1));
  }
  WriteBlock(rightNo, right);
  WriteBlock(entry.BlockNo, all);
  InsertEntry(idxNo, path, level - 1, separator, entry.BlockNo, rightNo);
}

void TMDXFile::Add(int idxNo, int32_t recNo, const std::string& value) {
  const TMDXIndexHeader& h = FIndexHeaders.at(idxNo);
  if (int(value.size()) < h.KeyLen()) {
    AssertFailed("Key shorter than the key length", "DBFIndexes", __LINE__);
  }
  // The keys of a tag emptied by ZapIndex are gathered and built into a
  // tree at once (FinishLoad).
  if (FLoading) {
    try {
      FSort->Add(idxNo, value.data(), recNo);
    } catch (...) {
      AbandonLoad();
      throw;
    }
    return;
  }
  bool found = false;
  TDBFSearchPath path = GetIndexIsDescending(idxNo) ? FindFirstEntry(idxNo, value, found)
                                                    : FindLastEntry(idxNo, value, found);
  if (found && GetIndexIsUnique(idxNo)) return;
  if (found && !GetIndexIsDescending(idxNo)) ++path.Leaf().EntryNo;
  if (path.Leaf().BlockNo <= 0) AssertFailed("Leaf block not above 0", "DBFIndexes", __LINE__);
  InsertEntry(idxNo, path, int(path.Depth()) - 1, value.substr(0, size_t(h.KeyLen())), recNo, 0);
}

void TMDXFile::Delete(int idxNo, int32_t recNo, const std::string& value) {
  const TMDXIndexHeader& h = FIndexHeaders.at(idxNo);
  bool found = false;
  TDBFSearchPath walk = FindFirstEntry(idxNo, value, found);
  if (!found) return;
  const int recLen = h.KeyRecLen();
  std::string block;
  for (size_t seen = 0;; ++seen) {
    CheckWalk(idxNo, walk.Leaf(), seen);
    ReadTreeBlock(idxNo, walk.Leaf().BlockNo, block);
    const int n = KeyCount(block), pos = walk.Leaf().EntryNo;
    if (pos < 0 || pos >= n ||
        CompareKeys(EntryKey(idxNo, block, pos), value, h.KeyLen(), h.KeyType()) != 0) {
      return;
    }
    if (EntryPointer(idxNo, block, pos) == recNo) {
      const size_t at = kEntriesAt + size_t(pos) * recLen;
      const size_t end = kEntriesAt + size_t(n) * recLen + 4;
      std::memmove(&block[at], &block[at + recLen], end - at - recLen);
      std::fill(block.begin() + (end - recLen), block.end(), '\0');
      WriteLE32(ByteSpan(block), kBlockCountAt, uint32_t(n - 1));
      WriteBlock(walk.Leaf().BlockNo, block);
      return;
    }
    if (!IncEntryNo(walk, idxNo)) return;
  }
}

// ---- Building a tag from its keys ----

// A tag emptied by ZapIndex takes its keys in record order; they are
// gathered (TKeySort: in bounded memory, spilled to a run file past its
// budget) until the next other call and then built into a tree at once: in
// order, the leaves written in key order, then each level of inner blocks
// above them, through a buffer of kBuildFlushBytes. Each leaf holds as many
// keys as a block takes (as appending in key order leaves them) and each
// inner block up to as many keys plus its extra pointer; the format bounds a
// block by the header's key count alone, so a full block is as sound as a
// half-full one. The root stays at the page the zap gave it and is written
// last; until then it reads as an inner block without keys that points to
// itself, so a build cut short is damage, never a tag without keys.
void TMDXFile::FinishLoad() {
  if (!FLoading) return;
  FLoading = false;
  const std::unique_ptr<TKeySort> sort = std::move(FSort);
  size_t i = 0;
  try {
    for (; i < FIndexHeaders.size(); ++i) {
      if (sort->Count(int(i)) > 0) BuildTag(int(i), *sort);
    }
  } catch (...) {
    // The tags not built yet read as damage too, never as tags without keys.
    AbandonLoad(i);
    throw;
  }
}

void TMDXFile::AbandonLoad(size_t fromTag) noexcept {
  FLoading = false;
  FSort.reset();
  for (size_t i = fromTag; i < FIndexHeaders.size(); ++i) {
    const TMDXIndexHeader& h = FIndexHeaders[i];
    std::string unfinished(size_t(kBlockSize), '\0');
    WriteLE32(ByteSpan(unfinished), kEntriesAt, uint32_t(h.RootPage()));
    try {
      WriteBlock(h.RootPage(), unfinished);
    } catch (const std::exception&) {
      // The file is a failed build's either way; the first error is raised.
    }
  }
}

void TMDXFile::BuildTag(int idxNo, TKeySort& sort) {
  TMDXIndexHeader& h = FIndexHeaders[size_t(idxNo)];
  const int keyLen = h.KeyLen(), recLen = h.KeyRecLen(), maxKeys = h.MaxNumKeys();
  const char keyType = h.KeyType();
  const bool unique = GetIndexIsUnique(idxNo);
  const int32_t root = h.RootPage();
  std::string unfinished(size_t(kBlockSize), '\0');
  WriteLE32(ByteSpan(unfinished), kEntriesAt, uint32_t(root));
  // The root reads as damage until the blocks under it stand: marked before
  // the first of them is written, or before a read of the run file can fail.
  bool rootMarked = false;
  auto markRoot = [&] {
    if (!rootMarked) WriteBlock(root, unfinished);
    rootMarked = true;
  };
  if (sort.SpilledRuns() > 0) markRoot();

  const int32_t firstNew = NumPages();
  int32_t nextPage = firstNew;
  int32_t lastBlock = int32_t(ReadLE32(ByteSpan(h.Bytes), kIhLastBlockAt));
  // The new blocks not yet written, from page areaPage on.
  std::string area;
  int32_t areaPage = firstNew;
  auto flush = [&] {
    if (area.empty()) return;
    markRoot();
    WriteAt(int64_t(areaPage) * kPageSize, area, "Write FPageSize exception");
    areaPage += int32_t(area.size() / kPageSize);
    area.clear();
  };
  // A new block of bytes: its link names the tag's block allocated before it.
  auto putBlock = [&](std::string& block) {
    const int32_t page = nextPage;
    nextPage += 2;
    WriteLE32(ByteSpan(block), kBlockLinkAt, uint32_t(lastBlock));
    lastBlock = page;
    area += block;
    if (area.size() >= kBuildFlushBytes) flush();
    return page;
  };
  // Each level's blocks: the page and the greatest key under it (the last,
  // in tag order).
  std::vector<int32_t> pages;
  std::string greatest;
  std::string rootBlock;

  // Leaves, each written once the next one starts (the only one is the root).
  std::string leaf(size_t(kBlockSize), '\0');
  int inLeaf = 0;
  auto addKey = [&](const char* key, int32_t recNo) {
    if (inLeaf == maxKeys) {
      WriteLE32(ByteSpan(leaf), kBlockCountAt, uint32_t(inLeaf));
      pages.push_back(putBlock(leaf));
      greatest.append(&leaf[kEntriesAt + size_t(inLeaf - 1) * recLen + 4], size_t(keyLen));
      std::fill(leaf.begin(), leaf.end(), '\0');
      inLeaf = 0;
    }
    const size_t at = kEntriesAt + size_t(inLeaf) * recLen;
    WriteLE32(ByteSpan(leaf), at, uint32_t(recNo));
    std::memcpy(&leaf[at + 4], key, size_t(keyLen));
    ++inLeaf;
  };
  sort.StartMerge(idxNo);
  const char* key = nullptr;
  int32_t recNo = 0;
  if (unique) {
    // A unique tag keeps the first record added under each key.
    std::string kept;
    int32_t keptRecNo = 0;
    bool any = false;
    while (sort.Next(key, recNo)) {
      if (any && CompareKeyBytes(kept.data(), key, size_t(keyLen), keyType) == 0) {
        if (recNo < keptRecNo) kept.assign(key, size_t(keyLen)), keptRecNo = recNo;
        continue;
      }
      if (any) addKey(kept.data(), keptRecNo);
      kept.assign(key, size_t(keyLen));
      keptRecNo = recNo;
      any = true;
    }
    if (any) addKey(kept.data(), keptRecNo);
  } else {
    while (sort.Next(key, recNo)) addKey(key, recNo);
  }
  WriteLE32(ByteSpan(leaf), kBlockCountAt, uint32_t(inLeaf));
  if (pages.empty()) {
    rootBlock = leaf;
  } else {
    pages.push_back(putBlock(leaf));
    greatest.append(&leaf[kEntriesAt + size_t(inLeaf - 1) * recLen + 4], size_t(keyLen));
  }
  // Inner levels, each child's pointer followed by its greatest key; the
  // last child is the block's extra pointer. Children are spread evenly, so
  // no inner block is left without a key.
  while (pages.size() > 1) {
    const size_t per = size_t(maxKeys) + 1;
    const size_t blocks = (pages.size() + per - 1) / per;
    std::vector<int32_t> upPages;
    std::string upKeys;
    std::string block;
    size_t next = 0;
    for (size_t b = 0; b < blocks; ++b) {
      const size_t take = pages.size() / blocks + (b < pages.size() % blocks ? 1 : 0);
      block.assign(size_t(kBlockSize), '\0');
      const TByteSpan span = ByteSpan(block);
      WriteLE32(span, kBlockCountAt, uint32_t(take - 1));
      for (size_t c = 0; c < take; ++c) {
        const size_t at = kEntriesAt + c * size_t(recLen);
        WriteLE32(span, at, uint32_t(pages[next + c]));
        if (c + 1 < take)
          std::memcpy(&block[at + 4], &greatest[(next + c) * size_t(keyLen)], size_t(keyLen));
      }
      if (blocks == 1) {
        rootBlock = block;
      } else {
        upPages.push_back(putBlock(block));
      }
      upKeys.append(greatest, (next + take - 1) * size_t(keyLen), size_t(keyLen));
      next += take;
    }
    pages.swap(upPages);
    greatest.swap(upKeys);
  }
  flush();
  SetNumPages(nextPage);
  WriteLE32(ByteSpan(h.Bytes), kIhNumPagesAt,
            ReadLE32(ByteSpan(h.Bytes), kIhNumPagesAt) + uint32_t(nextPage - firstNew));
  WriteLE32(ByteSpan(h.Bytes), kIhLastBlockAt, uint32_t(lastBlock));
  h.Bytes[kIhVersionAt] = 2;
  h.Bytes[kIhKeyExistAt] = 1;
  WriteIndexHeader(idxNo);
  WriteHeader();
  WriteBlock(root, rootBlock);
}

// ---- Tags ----

void TMDXFile::AddIndex(int fieldNo, const std::string& indexName,
                        const TDBFExpressionValue& expression) {
  FinishLoad();
  const size_t nameSize = FVersion == 3 ? 33 : 11;
  std::string name =
      Upper(indexName.empty() ? std::string(FDBF->GetFieldName(fieldNo)) : indexName);
  name = name.substr(0, nameSize - 1);
  for (const TMDXTag& t : FTags) {
    if (t.Name == name) throw Exception(Format("Index %s already exists", name));
  }
  const int tags = int(FTags.size());
  // The tag slots end where the first data page starts: version 2 holds 47.
  if (tags >= kMaxTags ||
      kPageSize + int64_t(tags + 2) * TagSize() > int64_t(FirstDataPage()) * kPageSize) {
    throw Exception("Too much indexes");
  }
  const char fieldType = FDBF->GetFieldType(fieldNo);
  const char keyType = FVersion == 3 ? DBase7KeyType(fieldType) : DBase4KeyType(fieldType);
  if (!keyType) throw Exception(Format("Unknown index type for field type %s", fieldType));
  TMDXTag tag;
  tag.HeaderPageNo = NumPages();
  tag.Name = name;
  tag.KeyType = keyType;
  SetNumPages(NumPages() + 2);
  std::string slot(size_t(TagSize()), '\0');
  WriteLE32(ByteSpan(slot), kTagHeaderPageAt, uint32_t(tag.HeaderPageNo));
  std::memcpy(&slot[kTagNameAt], name.data(), name.size());
  slot[kTagNameAt + nameSize + kInfoKeyFormat] = 16;
  slot[kTagNameAt + nameSize + kInfoReserved] = 2;
  slot[kTagNameAt + nameSize + kInfoKeyType] = keyType;
  WriteAt(kPageSize + int64_t(tags + 1) * TagSize(), slot, "Write MDX tag exception");
  TMDXIndexHeader h;
  h.Bytes.assign(kIndexHeaderSize, '\0');
  const int32_t root = NumPages();
  SetNumPages(root + 2);
  int32_t keyLen = KeyTypeLength(keyType);
  if (keyLen == 0) keyLen = FDBF->GetFieldLength(fieldNo);
  const int32_t recLen = keyLen + 4;
  h.SetRootPage(root);
  WriteLE32(ByteSpan(h.Bytes), kIhNumPagesAt, 2);
  h.Bytes[kIhKeyFormatAt] = 16;
  h.Bytes[kIhKeyTypeAt] = keyType;
  WriteLE16(ByteSpan(h.Bytes), kIhDummyAt, 0x5700);
  WriteLE16(ByteSpan(h.Bytes), kIhKeyLenAt, uint16_t(keyLen));
  WriteLE16(ByteSpan(h.Bytes), kIhMaxNumKeysAt, uint16_t((kBlockSize - 12) / recLen));
  WriteLE16(ByteSpan(h.Bytes), kIhKeyRecLenAt, uint16_t(recLen));
  h.Bytes[kIhVersionAt] = 1;
  TDBFExpressionValue e = expression;
  if (e.FieldNo < 0) e.FieldNo = fieldNo;
  const std::string text = Upper(ExpressionText(FDBF, e)).substr(0, kIhExpressionSize - 1);
  std::memcpy(&h.Bytes[kIhExpressionAt], text.data(), text.size());
  WriteLE32(ByteSpan(h.Bytes), kIhFirstBlockAt, uint32_t(root));
  WriteLE32(ByteSpan(h.Bytes), kIhLastBlockAt, uint32_t(root));
  PutDate(h.Bytes, kIhUpdDateAt);
  FTags.push_back(tag);
  FIndexHeaders.push_back(h);
  FExpressions.push_back(e);
  TagsChanged();
  std::string headerBlock = h.Bytes;
  headerBlock.resize(kBlockSize, '\0');
  WriteBlock(tag.HeaderPageNo, headerBlock);
  WriteBlock(root, std::string(kBlockSize, '\0'));
  WriteLE16(ByteSpan(FHeader), kMdxTagsUsedAt, uint16_t(FTags.size()));
  PutDate(FHeader, kMdxUpdDateAt);
  WriteHeader();
}

void TMDXFile::DeleteIndex(const std::string& indexName) {
  FinishLoad();
  const size_t nameSize = FVersion == 3 ? 33 : 11;
  const std::string name = Upper(indexName).substr(0, nameSize - 1);
  int found = -1;
  for (size_t i = 0; i < FTags.size(); ++i) {
    if (Upper(FTags[i].Name) == name) found = int(i);
  }
  if (found < 0) throw Exception(Format("Index %s not found", name));
  // The slots of the other tags move up over the removed one.
  const int tags = int(FTags.size());
  std::string area(size_t(tags) * TagSize(), '\0');
  FFileStream->Seek(kPageSize + TagSize(), soBeginning);
  if (FFileStream->Read(area.data(), int32_t(area.size())) != int32_t(area.size())) {
    throw Exception("TMDXFile.Open tag exception");
  }
  area.erase(size_t(found) * TagSize(), size_t(TagSize()));
  area.append(size_t(TagSize()), '\0');
  WriteAt(kPageSize + TagSize(), area, "Write MDX index tags exception");
  FTags.erase(FTags.begin() + found);
  FIndexHeaders.erase(FIndexHeaders.begin() + found);
  FExpressions.erase(FExpressions.begin() + found);
  TagsChanged();
  WriteLE16(ByteSpan(FHeader), kMdxTagsUsedAt, uint16_t(FTags.size()));
  WriteHeader();
}

void TMDXFile::ZapIndex() {
  FinishLoad();
  FBlockCache.Clear();
  const int tags = int(FTags.size());
  const int32_t first = FirstDataPage();
  SetNumPages(2 * 2 * tags + first);
  WriteLE32(ByteSpan(FHeader), 36, 0);
  WriteLE32(ByteSpan(FHeader), 40, 0);
  PutDate(FHeader, kMdxUpdDateAt);
  std::string area(size_t(tags) * TagSize(), '\0');
  FFileStream->Seek(kPageSize + TagSize(), soBeginning);
  if (FFileStream->Read(area.data(), int32_t(area.size())) != int32_t(area.size())) {
    throw Exception("File read exception");
  }
  for (int i = 0; i < tags; ++i) {
    FTags[i].HeaderPageNo = first + 2 * i;
    WriteLE32(ByteSpan(area), size_t(i) * TagSize(), uint32_t(first + 2 * i));
    TMDXIndexHeader& h = FIndexHeaders[i];
    const int32_t root = first + 2 * tags + 2 * i;
    h.SetRootPage(root);
    WriteLE32(ByteSpan(h.Bytes), kIhFirstBlockAt, uint32_t(root));
    WriteLE32(ByteSpan(h.Bytes), kIhLastBlockAt, uint32_t(root));
    WriteLE32(ByteSpan(h.Bytes), kIhNumPagesAt, 2);
    h.Bytes[kIhVersionAt] = 1;
    h.Bytes[kIhKeyExistAt] = 0;
    PutDate(h.Bytes, kIhUpdDateAt);
  }
  WriteAt(0, FHeader.substr(0, kMdxHeaderRead), "Write MDX header exception");
  WriteAt(kPageSize + TagSize(), area, "Write MDX index tags exception");
  for (int i = 0; i < tags; ++i) {
    std::string headerBlock = FIndexHeaders[i].Bytes;
    headerBlock.resize(kBlockSize, '\0');
    WriteAt(int64_t(FTags[i].HeaderPageNo) * kPageSize, headerBlock,
            "Write MDX index headers exception");
  }
  for (int i = 0; i < tags; ++i) {
    WriteAt(int64_t(FIndexHeaders[i].RootPage()) * kPageSize, std::string(kBlockSize, '\0'),
            "Write MDX root pages exception");
  }
  FFileStream->SetSize(int64_t(NumPages()) * kPageSize);
  FFileSize = int64_t(NumPages()) * kPageSize;
  // The keys that follow fill the empty tags at once.
  std::vector<TKeyOrder> orders;
  for (size_t i = 0; i < FIndexHeaders.size(); ++i) {
    TKeyOrder order;
    const TMDXIndexHeader& h = FIndexHeaders[i];
    const char keyType = h.KeyType();
    order.KeyLength = size_t(h.KeyLen());
    order.Kind = keyType == 'C' ? TKeyCompareKind::Text : TKeyCompareKind::Custom;
    if (keyType != 'C') {
      order.Compare = [this, keyType, n = order.KeyLength](const char* a, const char* b) {
        return CompareKeyBytes(a, b, n, keyType);
      };
    }
    // Equal keys keep the order one-by-one adding gives them: ascending tags
    // append after the equal keys, descending ones insert before them.
    order.Descending = GetIndexIsDescending(int(i));
    orders.push_back(std::move(order));
  }
  FSort = std::make_unique<TKeySort>(FFileName + ".SRT", std::move(orders));
  FLoading = true;
}

std::unique_ptr<TDBFIndexFile> MakeMDXFile(TDBFDBase* parent, const std::string& fileName,
                                           bool isNew, const TIndexFieldArray& fields) {
  auto file = std::make_unique<TMDXFile>(parent, fileName, isNew, fields);
  if (!isNew) file->Open();
  return file;
}

}  // namespace vex
