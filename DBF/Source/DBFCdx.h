// DBFCdx: the compound index file (".CDX") of FoxPro 2, Visual FoxPro and
// HiPer-Six tables. This unit holds its node codec: every tag, and the tag
// directory, is a B+ tree of 512-byte nodes; interior nodes hold whole keys,
// leaves hold prefix- and suffix-compressed keys with bit-packed entry infos.
//
// Node layout (header little-endian; interior record numbers and child
// offsets big-endian)
//   offset  size   content
//   0       2      attributes: bit 0 root, bit 1 leaf
//   2       2      key count
//   4       4      left sibling offset (-1: none)
//   8       4      right sibling offset (-1: none)
//   interior: from 12, entries of key + record number + child (<= 500 bytes)
//   leaf:     12 free space, 14 record-number mask, 18 duplicate mask,
//             19 trailing mask, 20..22 bit counts, 23 info bytes, infos from
//             24; key bytes packed from offset 512 backwards
//
// The codec works on decoded records of key length + 8 bytes: the key, the
// record number and the child offset (0 in a leaf), both big-endian. Nodes
// come from other programs: decoding checks every count and length against
// the node and raises an error naming the file, the offset and what was
// expected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vex {

constexpr int32_t kCdxNodeSize = 512;
constexpr uint16_t kCdxRoot = 1, kCdxLeaf = 2;

// Number of binary digits of value (0 for 0).
int CdxBitLength(uint32_t value);

struct TCDXNode {
  uint16_t Attributes = 0;
  int32_t LeftSibling = -1;
  int32_t RightSibling = -1;
  std::vector<std::string> Records;  // key length + 8 bytes each
};

// Where a node came from, for error texts.
struct TCDXNodePlace {
  std::string FileName;
  int64_t Offset = 0;
};

// Decodes the 512 bytes of node; trailing bytes are spaces for key type "C"
// and zero bytes otherwise.
TCDXNode CdxDecodeNode(const std::string& node, int keyLength, char keyType,
                       const TCDXNodePlace& place);
// Encodes a node; false when the records do not fit.
bool CdxEncodeNode(const TCDXNode& node, int keyLength, char keyType, std::string& bytes);

// The 1024-byte header of the file (leading to the tag directory) and of
// every tag: root offset, key length, options, the key expression.
constexpr int32_t kCdxHeaderSize = 1024;
struct TCDXHeader {
  int32_t RootNode = 0;
  int KeyLength = 0;
  uint8_t Options = 0;
  bool Descending = false;
  int FilterLen = 1;
  std::string Expression;  // empty for the file header
};
// A new header: the file's (expression empty, options 0xE0) or a tag's
// (options 0x60, bit 0 when unique; the expression stored in lower case).
std::string CdxHeaderBytes(int32_t rootNode, int keyLength, bool isFile, bool unique,
                           const std::string& expression);
// Reads a header, checking the key length against the node size and the
// expression and filter lengths against the key pool.
TCDXHeader CdxParseHeader(const std::string& bytes, const TCDXNodePlace& place);

// The tag directory's entries (name with surrounding blanks trimmed, tag
// header offset) in key order: every leaf from the leftmost along the
// right-sibling links, so no tag is lost once the directory has split.
// readNode returns the 512 bytes at an offset; offsets are checked against
// fileSize, and a descent or walk that comes back to a node raises.
struct TCDXDirectoryEntry {
  std::string Name;
  int32_t HeaderOffset = 0;
};
std::vector<TCDXDirectoryEntry> CdxReadDirectory(
    const std::function<std::string(int32_t)>& readNode, int32_t root, int keyLength,
    int64_t fileSize, const std::string& fileName);

// Sign of key1 - key2 over keyLength bytes, compared unsigned; "C", "Q" and
// "V" keys stop at the first position where both hold a zero byte. Other
// key types than those and "B", "D", "F", "I", "L", "N", "T", "Y" raise.
int CdxCompareKeys(const std::string& key1, const std::string& key2, int keyLength, char keyType);

// A decoded record's parts.
std::string CdxRecordKey(const std::string& record, int keyLength);
int32_t CdxRecordRecNo(const std::string& record, int keyLength);
int32_t CdxRecordChild(const std::string& record, int keyLength);
std::string CdxRecord(const std::string& key, int32_t recNo, int32_t child);

}  // namespace vex
