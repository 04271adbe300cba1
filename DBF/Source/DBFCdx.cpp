/*
 * Translates between the raw bytes of index nodes, headers and the tag directory and the
 * structures the rest of the code works with. The common currency is a decoded record of fixed
 * length, which CdxRecord assembles and the small accessors take apart; CdxDecodeNode and
 * CdxEncodeNode turn whole lists of them from and into node bytes. CdxReadDirectory fetches bytes
 * through its callback and decodes each node as "C" keys. Inconsistent bytes raise through
 * Damaged, while a node too full to encode is an ordinary false result. No state is kept between
 * calls.
 */
#include "DBFCdx.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "ByteOrder.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Interior entries start at 12, where a leaf keeps its free space and masks, so the leaf bit must
// be tested before any byte from 12 on is interpreted.
constexpr size_t kAttributesAt = 0, kKeyCountAt = 2, kLeftAt = 4, kRightAt = 8, kEntriesAt = 12;
constexpr size_t kFreeSpaceAt = 12, kRecNoMaskAt = 14, kDupMaskAt = 18, kTrailMaskAt = 19,
                 kRecNoBitsAt = 20, kDupBitsAt = 21, kTrailBitsAt = 22, kInfoBytesAt = 23,
                 kInfosAt = 24;
constexpr int32_t kInteriorRoom = kCdxInteriorRoom;
// Header
constexpr size_t kHdrRootAt = 0, kHdrKeyLengthAt = 12, kHdrOptionsAt = 14, kHdrSignatureAt = 15,
                 kHdrDescAt = 502, kHdrExpressionLenAt = 504, kHdrFilterLenAt = 506,
                 kHdrKeyExprLenAt = 510, kKeyPoolAt = 512;
constexpr int kKeyPoolSize = 512;

char TrailByte(char keyType) { return keyType == 'C' ? ' ' : '\0'; }

// A 32-bit value shifted by 32 is undefined in C++, hence the separate case; Mask(4) is 15.
uint32_t Mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1; }

[[noreturn]] void Damaged(const TCDXNodePlace& place, const std::string& what) {
  throw Exception(
      Format("%s: at offset %d, %s", ExtractFileName(place.FileName), place.Offset, what));
}

}  // namespace

int CdxBitLength(uint32_t value) {
  int bits = 0;
  for (; value != 0; value >>= 1) ++bits;
  return bits;
}

std::string CdxRecordKey(const std::string& record, int keyLength) {
  return record.substr(0, size_t(keyLength));
}
int32_t CdxRecordRecNo(const std::string& record, int keyLength) {
  return int32_t(ReadBE32(ByteSpan(record), size_t(keyLength)));
}
int32_t CdxRecordChild(const std::string& record, int keyLength) {
  return int32_t(ReadBE32(ByteSpan(record), size_t(keyLength) + 4));
}
// The numbers go right after key, so key must already be padded to the tag's key length, or the
// accessors will read them at the wrong place.
std::string CdxRecord(const std::string& key, int32_t recNo, int32_t child) {
  std::string record = key + std::string(8, '\0');
  WriteBE32(ByteSpan(record), key.size(), uint32_t(recNo));
  WriteBE32(ByteSpan(record), key.size() + 4, uint32_t(child));
  return record;
}

TCDXNode CdxDecodeNode(const std::string& node, int keyLength, char keyType,
                       const TCDXNodePlace& place) {
  if (node.size() != size_t(kCdxNodeSize)) {
    Damaged(place, Format("node of %d bytes, expected %d", int(node.size()), kCdxNodeSize));
  }
  // At least one interior entry, key plus 8 bytes, must fit into 500 bytes, so 492 is the longest
  // key accepted.
  if (keyLength <= 0 || keyLength + 8 > kInteriorRoom) {
    Damaged(place, Format("key length %d, expected 1..%d", keyLength, kInteriorRoom - 8));
  }
  const TConstByteSpan bytes = ByteSpan(node);
  TCDXNode result;
  result.Attributes = ReadLE16(bytes, kAttributesAt);
  result.LeftSibling = int32_t(ReadLE32(bytes, kLeftAt));
  result.RightSibling = int32_t(ReadLE32(bytes, kRightAt));
  const int count = ReadLE16(bytes, kKeyCountAt);
  const size_t recLen = size_t(keyLength) + 8;
  if ((result.Attributes & kCdxLeaf) == 0) {
    // With keys of 10 bytes an entry takes 18: 27 entries use 486 bytes and pass, 28 would need
    // 504 and raise.
    if (count * recLen > size_t(kInteriorRoom)) {
      Damaged(place, Format("%d interior entries of %d bytes, expected at most %d bytes", count,
                            int(recLen), kInteriorRoom));
    }
    // Interior entries have the layout of a decoded record, big-endian numbers included, so they
    // are copied whole.
    for (int i = 0; i < count; ++i)
      result.Records.push_back(node.substr(kEntriesAt + i * recLen, recLen));
    return result;
  }
  const int recNoBits = uint8_t(node[kRecNoBitsAt]), dupBits = uint8_t(node[kDupBitsAt]),
            trailBits = uint8_t(node[kTrailBitsAt]), infoBytes = uint8_t(node[kInfoBytesAt]);
  // At most 8 info bytes fit the 64-bit accumulator below, and these limits keep its shifts at 48
  // bits or less.
  if (infoBytes < 1 || infoBytes > 8 || recNoBits + dupBits + trailBits > 8 * infoBytes ||
      recNoBits > 32 || dupBits > 16 || trailBits > 16) {
    Damaged(place, Format("leaf entry info of %d bytes with %d+%d+%d bits, expected the bits "
                          "to fit the bytes",
                          infoBytes, recNoBits, dupBits, trailBits));
  }
  // Decoding uses the bit counts; the stored masks only have to agree with them. The duplicate and
  // trailing masks are single bytes, so for counts above 8 bits just the low byte is compared.
  if (ReadLE32(bytes, kRecNoMaskAt) != Mask(recNoBits) ||
      uint8_t(node[kDupMaskAt]) != uint8_t(Mask(dupBits)) ||
      uint8_t(node[kTrailMaskAt]) != uint8_t(Mask(trailBits))) {
    Damaged(place, "leaf masks that do not match their bit counts");
  }
  // Checked before the loop, so that reading any entry info stays inside the node.
  if (kInfosAt + size_t(count) * infoBytes > size_t(kCdxNodeSize)) {
    Damaged(place,
            Format("%d leaf entries of %d bytes, more than the node holds", count, infoBytes));
  }
  size_t p = kCdxNodeSize;
  const size_t infosEnd = kInfosAt + size_t(count) * infoBytes;
  std::string previous;
  for (int i = 0; i < count; ++i) {
    uint64_t info = 0;
    // Infos are little-endian, so the highest byte is shifted in first.
    for (int b = infoBytes - 1; b >= 0; --b)
      info = (info << 8) | uint8_t(node[kInfosAt + i * infoBytes + b]);
    const int32_t recNo = int32_t(info & Mask(recNoBits));
    const int dup = int((info >> recNoBits) & Mask(dupBits));
    const int trail = int((info >> (recNoBits + dupBits)) & Mask(trailBits));
    // Keeps the stored length below from going negative. The first key has no predecessor to
    // borrow bytes from.
    if (dup + trail > keyLength || (i == 0 && dup > 0)) {
      Damaged(place, Format("leaf entry %d: duplicate count %d and trailing count %d, expected "
                            "at most %d together (and no duplicates on the first key)",
                            i, dup, trail, keyLength));
    }
    const size_t stored = size_t(keyLength - dup - trail);
    // Compared as a sum because p is unsigned: subtracting first could wrap around. Key bytes may
    // touch the end of the infos but not enter them.
    if (p < infosEnd + stored) {
      Damaged(place, Format("leaf entry %d: %d key bytes overlap the entry infos", i, int(stored)));
    }
    p -= stored;
    // With 10-byte "C" keys, "ABEF" after "ABCD" has dup 2 and trail 6, so only "EF" is stored:
    // "AB" comes from the previous key and six blanks complete it. Each key depends on the one
    // before, so a leaf can only be decoded from its first entry on.
    const std::string key = previous.substr(0, size_t(dup)) + node.substr(p, stored) +
                            std::string(size_t(trail), TrailByte(keyType));
    result.Records.push_back(CdxRecord(key, recNo, 0));
    previous = key;
  }
  return result;
}

// The buffer is overwritten from the start, so after a false result it holds a partial node that
// must not be written.
bool CdxEncodeNode(const TCDXNode& node, int keyLength, char keyType, std::string& bytes) {
  bytes.assign(kCdxNodeSize, '\0');
  const TByteSpan out = ByteSpan(bytes);
  WriteLE16(out, kAttributesAt, node.Attributes);
  WriteLE16(out, kKeyCountAt, uint16_t(node.Records.size()));
  WriteLE32(out, kLeftAt, uint32_t(node.LeftSibling));
  WriteLE32(out, kRightAt, uint32_t(node.RightSibling));
  const size_t recLen = size_t(keyLength) + 8;
  if ((node.Attributes & kCdxLeaf) == 0) {
    if (node.Records.size() * recLen > size_t(kInteriorRoom)) return false;
    for (size_t i = 0; i < node.Records.size(); ++i)
      bytes.replace(kEntriesAt + i * recLen, recLen, node.Records[i]);
    return true;
  }
  // These 488 bytes are shared by key bytes and infos. The first loop charges the keys; the infos
  // are charged in the second, since their width depends on the largest record number.
  int freeSpace = kCdxNodeSize - int(kInfosAt);
  const int countBits = CdxBitLength(uint32_t(keyLength));
  struct TInfo {
    uint32_t RecNo;
    int Dup, Trail;
  };
  std::vector<TInfo> infos;
  // Starting at 65535 gives record numbers at least 16 bits, even in a leaf with small ones.
  uint32_t maxRecNo = 65535;
  size_t p = kCdxNodeSize;
  const char trailByte = TrailByte(keyType);
  for (size_t i = 0; i < node.Records.size(); ++i) {
    const std::string& record = node.Records[i];
    int trail = 0;
    // Zero bytes count as trailing in every key type; spaces only in "C".
    while (trail < keyLength && (record[size_t(keyLength - 1 - trail)] == '\0' ||
                                 record[size_t(keyLength - 1 - trail)] == trailByte)) {
      ++trail;
    }
    // The common prefix is sought only in front of the trailing part, so no byte is counted twice.
    // A key equal to its predecessor stores no key bytes and costs just its info.
    int dup = 0;
    if (i > 0) {
      const std::string& prev = node.Records[i - 1];
      while (dup < keyLength - trail && record[size_t(dup)] == prev[size_t(dup)]) ++dup;
    }
    const int stored = keyLength - dup - trail;
    if (stored > freeSpace) return false;
    p -= size_t(stored);
    bytes.replace(p, size_t(stored), record, size_t(dup), size_t(stored));
    freeSpace -= stored;
    const uint32_t recNo = uint32_t(CdxRecordRecNo(record, keyLength));
    maxRecNo = std::max(maxRecNo, recNo);
    infos.push_back({recNo, dup, trail});
  }
  // Rounded up to whole bytes, with the spare bits going to the record number. For 10-byte keys
  // countBits is 4: up to record 65535 that is 16 + 8 bits, 3 bytes; record 70000 needs 17 + 8
  // bits, so 4 bytes, leaving 24 for the record number.
  const int infoBytes = (CdxBitLength(maxRecNo) + 2 * countBits + 7) / 8;
  const int recNoBits = 8 * infoBytes - 2 * countBits;
  for (size_t i = 0; i < infos.size(); ++i) {
    if (infoBytes > freeSpace) return false;
    const uint64_t info = uint64_t(infos[i].RecNo) | (uint64_t(infos[i].Dup) << recNoBits) |
                          (uint64_t(infos[i].Trail) << (recNoBits + countBits));
    for (int b = 0; b < infoBytes; ++b) bytes[kInfosAt + i * infoBytes + b] = char(info >> (8 * b));
    freeSpace -= infoBytes;
  }
  WriteLE16(out, kFreeSpaceAt, uint16_t(freeSpace));
  WriteLE32(out, kRecNoMaskAt, Mask(recNoBits));
  bytes[kDupMaskAt] = char(Mask(countBits));
  bytes[kTrailMaskAt] = char(Mask(countBits));
  bytes[kRecNoBitsAt] = char(recNoBits);
  bytes[kDupBitsAt] = char(countBits);
  bytes[kTrailBitsAt] = char(countBits);
  bytes[kInfoBytesAt] = char(infoBytes);
  return true;
}

std::vector<TCDXDirectoryEntry> CdxReadDirectory(
    const std::function<std::string(int32_t)>& readNode, int32_t root, int keyLength,
    int64_t fileSize, const std::string& fileName) {
  // Shared by the descent and the sibling walk: no offset is read twice, so circular links end in
  // an error instead of an endless loop.
  std::set<int32_t> seen;
  // from is the node holding the link, so a bad offset is reported at the place where it is
  // stored. The sum is made in 64 bits, as an offset near the 32-bit limit would overflow.
  auto read = [&](int32_t offset, int64_t from) {
    if (offset < 0 || int64_t(offset) + kCdxNodeSize > fileSize) {
      Damaged({fileName, from}, Format("directory node offset %d, expected within the %d-byte file",
                                       offset, fileSize));
    }
    if (!seen.insert(offset).second) {
      Damaged({fileName, offset}, "a walk of the tag directory came back to this node");
    }
    return CdxDecodeNode(readNode(offset), keyLength, 'C', {fileName, offset});
  };
  int32_t at = root;
  TCDXNode node = read(at, 0);
  // The first entry's child is followed on each level, which leads to the leftmost leaf.
  while ((node.Attributes & kCdxLeaf) == 0) {
    if (node.Records.empty()) Damaged({fileName, at}, "a directory interior node without entries");
    const int32_t child = CdxRecordChild(node.Records.front(), keyLength);
    node = read(child, at);
    at = child;
  }
  std::vector<TCDXDirectoryEntry> entries;
  for (;;) {
    for (const std::string& record : node.Records) {
      std::string name = CdxRecordKey(record, keyLength);
      // The explicit length 2 keeps the zero byte in the set; without it the literal would end
      // after the blank.
      const size_t first = name.find_first_not_of(std::string(" \0", 2));
      const size_t last = name.find_last_not_of(std::string(" \0", 2));
      name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
      entries.push_back({name, CdxRecordKey(record, keyLength), CdxRecordRecNo(record, keyLength)});
    }
    // Only -1 ends the chain; any other value is read as an offset and checked.
    if (node.RightSibling == -1) return entries;
    const int32_t next = node.RightSibling;
    node = read(next, at);
    at = next;
  }
}

int CdxCompareKeys(const std::string& key1, const std::string& key2, int keyLength, char keyType) {
  bool text = false;
  if (std::string_view("CQV").find(keyType) != std::string_view::npos) {
    text = true;
  } else if (keyType == '\0' ||
             std::string_view("BDFILNTY").find(keyType) == std::string_view::npos) {
    throw Exception(Format("Unknown type %s or cannot be indexed", std::string(1, keyType)));
  }
  // Limited to the shorter key, so "AB" and "ABC" compare as equal; a negative keyLength compares
  // nothing and yields 0.
  const size_t n = std::min({size_t(std::max(keyLength, 0)), key1.size(), key2.size()});
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = uint8_t(key1[i]), b = uint8_t(key2[i]);
    if (a != b) return a < b ? -1 : 1;
    if (text && a == 0) return 0;
  }
  return 0;
}

std::string CdxHeaderBytes(int32_t rootNode, int keyLength, bool isFile, bool unique,
                           const std::string& expression) {
  std::string bytes(kCdxHeaderSize, '\0');
  const TByteSpan out = ByteSpan(bytes);
  WriteLE32(out, kHdrRootAt, uint32_t(rootNode));
  WriteLE16(out, kHdrKeyLengthAt, uint16_t(keyLength));
  bytes[kHdrOptionsAt] = char(isFile ? 0xE0 : (0x60 | (unique ? 1 : 0)));
  bytes[kHdrSignatureAt] = 1;
  // The length counts the terminating zero: "NAME" gives 5, and an empty expression or filter
  // gives 1.
  const uint16_t length = uint16_t(expression.size() + 1);
  WriteLE16(out, kHdrExpressionLenAt, length);
  WriteLE16(out, kHdrFilterLenAt, 1);
  WriteLE16(out, kHdrKeyExprLenAt, length);
  // Stops one byte short of the pool's end, leaving room for a zero there.
  for (size_t i = 0; i < expression.size() && i + 1 < size_t(kKeyPoolSize); ++i) {
    // The cast matters because tolower is undefined for negative char values other than EOF.
    bytes[kKeyPoolAt + i] = char(std::tolower(uint8_t(expression[i])));
  }
  return bytes;
}

TCDXHeader CdxParseHeader(const std::string& bytes, const TCDXNodePlace& place) {
  if (bytes.size() != size_t(kCdxHeaderSize)) {
    Damaged(place, Format("header of %d bytes, expected %d", int(bytes.size()), kCdxHeaderSize));
  }
  const TConstByteSpan in = ByteSpan(bytes);
  TCDXHeader h;
  h.RootNode = int32_t(ReadLE32(in, kHdrRootAt));
  h.KeyLength = ReadLE16(in, kHdrKeyLengthAt);
  h.Options = uint8_t(bytes[kHdrOptionsAt]);
  h.Descending = ReadLE16(in, kHdrDescAt) != 0;
  h.FilterLen = ReadLE16(in, kHdrFilterLenAt);
  if (h.KeyLength <= 0 || h.KeyLength + 8 > kInteriorRoom) {
    Damaged(place, Format("key length %d, expected 1..%d", h.KeyLength, kInteriorRoom - 8));
  }
  const int expressionLen = ReadLE16(in, kHdrExpressionLenAt);
  // An expression length of 0 still counts as one byte, so a filter length of 512 is refused even
  // then.
  if (expressionLen > kKeyPoolSize || h.FilterLen > kKeyPoolSize ||
      std::max(expressionLen, 1) + h.FilterLen > kKeyPoolSize) {
    Damaged(place, Format("expression length %d and filter length %d, expected both within the "
                          "%d-byte key pool",
                          expressionLen, h.FilterLen, kKeyPoolSize));
  }
  // Lengths 0 and 1 both mean no text. Longer text is cut at its first zero byte, if it has one
  // before the stated length.
  if (expressionLen > 1) {
    h.Expression = bytes.substr(kKeyPoolAt, size_t(expressionLen - 1));
    h.Expression = h.Expression.substr(0, h.Expression.find('\0'));
  }
  return h;
}

}  // namespace vex
