// DBFCdx: the compound index file (".CDX") of FoxPro 2 and Visual FoxPro
// tables: its node codec, its headers and the file class TCDXFile
// (DBFCdx_File.cpp). Every tag, and the tag directory, is a B+ tree of
// 512-byte nodes; interior nodes hold whole keys, leaves hold prefix- and
// suffix-compressed keys with bit-packed entry infos.
//
// File layout
//   offset            size   content
//   0                 1024   file header: root of the tag directory, key length 10
//   1024              512    the directory's root node (in a new file)
//   directory key     1024   a tag header: root node, key length, options, expression
//   anywhere >= 1024  512    nodes of the directory and of the tags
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBFIndexesVex.h"
#include "DBFKeySort.h"
#include "Streams.h"

namespace vex {

constexpr int32_t kCdxNodeSize = 512;
constexpr uint16_t kCdxRoot = 1, kCdxLeaf = 2;
// Bytes for the entries of an interior node, and for the infos and keys of a
// leaf (after its 24-byte header).
constexpr int32_t kCdxInteriorRoom = 500, kCdxLeafRoom = kCdxNodeSize - 24;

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
  std::string Key;  // the key bytes as decoded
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

// Keys longer than this leave too few keys per node for a split to work.
constexpr int kCdxMaxKeyLength = 240;

// The key length of a tag on field fieldNo of a FoxPro table (0 for a field
// type without keys): by key type, else the field's length, plus the null
// marker byte of a nullable field.
int CdxKeyLength(const TDBFDBase& table, int fieldNo);

// One tag of an open file, in directory order.
struct TCDXIndexInfo {
  std::string Name;          // ANSI: the directory name, blanks trimmed
  std::string DirectoryKey;  // the directory entry's key as stored
  std::string Expression;    // ANSI: the key expression text
  char KeyType = 0;          // the indexed field's type letter (0: no field)
  bool Valid = false;        // the expression names one field of the table
  bool IsDesc = false;
  int32_t RootNode = 0;
  int32_t RecNo = 0;  // offset of the tag header
  int KeyLength = 0;
  int32_t KeyRecLen = 0;  // key length + 8
  uint8_t Options = 0;    // bit 0 unique
  bool Nullable = false;  // the key starts with a null marker byte
  int FilterLen = 1;      // above 1: the tag has a FOR filter
};

// TCDXFile: the open compound index of one table, owned by the table object;
// not thread-safe. Tag -1 is the tag directory (keys: tag names, record
// numbers: tag header offsets). A block number is the byte offset of a
// node; 0 stands for the tag's root.
//
// Tree invariants this class keeps: leaf keys ascend along the right-sibling
// chain; for every interior entry but the last of its node, the keys of its
// subtree are at most its key and those of the next subtree at least its key.
// The last entry of an interior node may hold a key below the greatest of its
// subtree (the parent is not updated when a key is appended below it), and
// keys of emptied positions are not lowered: searches rely only on the order
// above. Emptied non-root nodes are unlinked and never reused; the file only
// grows until ZapIndex.
class TCDXFile : public TDBFIndexFile {
 public:
  // Opens the stream of fileName, or creates the file (isNew) with one tag per
  // entry of indexFields (nothing at all when the list is empty).
  TCDXFile(TDBFDBase* parent, const std::string& fileName, bool isNew,
           const TIndexFieldArray& indexFields);
  ~TCDXFile() override;

  int CompareKeys(const std::string& key1, const std::string& key2, int keyLength,
                  char keyType) override;
  void SeekBlock(int32_t blockNo) override;
  void ReadBlock(int32_t blockNo, std::string& buffer) override;
  void WriteBlock(int32_t blockNo, const std::string& buffer) override;
  // Writes a node at the end of the file and returns its offset.
  int32_t AppendBlock(const std::string& buffer);

  void Open() override;
  TFileStream* FileStream() override { return FFileStream.get(); }
  void Close() override;
  void ZapIndex() override;
  int GetIndexNo(const std::string& indexName) override;
  int GetIndexCount() override { return int(FIndexInfos.size()); }
  std::string GetIndexName(int idxNo) override { return Info(idxNo).Expression; }
  std::string GetIndexTagName(int idxNo) override { return Info(idxNo).Name; }
  bool GetIndexIsValid(int idxNo) override;
  bool GetIndexIsDescending(int idxNo) override { return Info(idxNo).IsDesc; }
  bool GetIndexIsUnique(int idxNo) override { return (Info(idxNo).Options & 1) != 0; }
  char GetIndexKeyType(int idxNo) override { return Info(idxNo).KeyType; }
  int GetIndexKeyLength(int idxNo) override { return Info(idxNo).KeyLength; }
  int GetIndexKeyRecLength(int idxNo) { return Info(idxNo).KeyLength + 8; }
  bool GetIndexNullable(int idxNo) override { return Info(idxNo).Nullable; }
  bool GetIndexHasFilter(int idxNo) override { return Info(idxNo).FilterLen > 1; }
  std::string GetIndexExpressionText(int idxNo) override { return Info(idxNo).Expression; }
  void GetIndexFields(std::vector<std::string>& list) override;
  void AddIndex(int fieldNo, const std::string& indexName,
                const TDBFExpressionValue& expression) override;
  // Removes the directory entry whose name equals indexName without regard
  // to case, with the key bytes it has stored (whatever their padding); the
  // tag's header and nodes stay in the file. By name, not by expression, so
  // DROP INDEX i finds the tag of CREATE INDEX i ON t f
  // (DBFCdxFile.TagsAddedAndDroppedByName).
  void DeleteIndex(const std::string& indexName) override;
  bool IncEntryNo(TDBFSearchPath& path, int idxNo) override;
  bool DecEntryNo(TDBFSearchPath& path, int idxNo) override;
  TDBFSearchPath GetLeftmostEntry(int idxNo) override;
  TDBFSearchPath GetRightmostEntry(int idxNo) override;
  TDBFSearchPath FindFirstEntry(int idxNo, const std::string& value, bool& isFound) override;
  TDBFSearchPath FindLastEntry(int idxNo, const std::string& value, bool& isFound) override;
  TDBFSearchPath GetEqualRightEntry(const TDBFSearchPath& firstEntry, int idxNo,
                                    const std::string& value, bool& isFound) override;
  void FillListByEntries(const TDBFSearchPath& firstEntry, const TDBFSearchPath& lastEntry,
                         int idxNo, std::vector<int32_t>& list) override;
  TDBFSearchPath Find(int idxNo, const std::string& value, bool& isFound) override;
  void Add(int idxNo, int32_t recNo, const std::string& value) override;
  void Delete(int idxNo, int32_t recNo, const std::string& value) override;

  // Tag idxNo (-1: the directory) as read or created.
  const TCDXIndexInfo& Info(int idxNo) const;
  // The decoded node at offset of tag idxNo (checked against the file).
  TCDXNode ReadNode(int idxNo, int32_t offset);

 private:
  void CreateNew(const TIndexFieldArray& indexFields);
  void OpenStream();
  std::string ReadHeader(int64_t offset, const char* shortText);
  std::vector<TCDXDirectoryEntry> ReadDirectory(const TCDXHeader& file);
  void WriteNode(int idxNo, int32_t offset, const TCDXNode& node);
  const TCDXNode& CachedNode(int idxNo, int32_t offset);
  // The key as the leaves store it: "C" keys end in blanks, not zero bytes.
  std::string StoredKey(int idxNo, const std::string& value);
  void StoredKey(int idxNo, const std::string& value, std::string& key);
  // Inserts record at the position of path's level, splitting full nodes
  // upwards; replaces or removes the entry at position of a node.
  void InsertEntry(const TDBFSearchPath& path, int level, int idxNo, const std::string& record);
  void ReplaceEntry(int32_t blockNo, int idxNo, const std::string& record, int position);
  void RemoveEntry(const TDBFSearchPath& path, int level, int idxNo, int position);
  // Sets a node's right (or left) sibling link.
  void SetSibling(int idxNo, int32_t offset, bool right, int32_t sibling);
  bool StepLevel(TDBFSearchPath& path, size_t level, int idxNo, bool forward, int& budget);
  bool StepPath(TDBFSearchPath& path, int idxNo, bool forward);
  TDBFSearchPath Descend(int idxNo, bool leftmost);
  // Starts a search or a change: gathered keys are built, and a shared
  // file's nodes and size are read afresh unless HoldingUnbroken.
  void BeginAccess();
  // Builds the keys gathered since ZapIndex into their (emptied) tags.
  void FinishLoad() override;
  void BuildTag(int idxNo, TKeySort& sort);
  // Ends a load that failed: the root of every tag from fromTag on reads as
  // damage (best effort: the first error is the one raised).
  void AbandonLoad(size_t fromTag = 0) noexcept;
  // Every node of a tree, for ZapIndex.
  void CollectNodes(int idxNo, int32_t root, std::vector<int32_t>& nodes);
  // Raises once a walk has seen more entries than the file could hold.
  void CheckWalk(int64_t offset, size_t seen) const;
  [[noreturn]] void Damaged(int64_t offset, const std::string& what) const;

  std::unique_ptr<TFileStream> FFileStream;
  int64_t FFileSize = 0;
  std::string FHeader;  // the file header as read or written
  TCDXIndexInfo FDirectory;
  std::vector<TCDXIndexInfo> FIndexInfos;
  // Decoded nodes by offset, with the tag that read them (another tag's
  // read of the offset decodes it anew): a write drops its node, the least
  // recently used go first past kNodeCacheBytes (a tag of 200,000 numeric
  // keys decodes to about 9 MB). Kept from one statement to the next while
  // the holding lasts; emptied by Open, by BeginAccess once it broke, and by
  // a failed write.
  struct TCachedNode {
    int IdxNo = 0;
    TCDXNode Node;
  };
  static constexpr size_t kNodeCacheBytes = size_t(16) << 20;
  TIndexPageCache<int32_t, TCachedNode> FNodeCache{kNodeCacheBytes};
  // The load after ZapIndex:
  //   idle      FSort is empty: Add inserts each key into its tag's tree.
  //   loading   FLoading: Add gathers each tag's keys and record numbers in
  //             FSort until the next other call builds them (FinishLoad).
  //             A failed gathering (a spill of keys) abandons the load:
  //             every root reads as damage, and the file is idle again.
  bool FLoading = false;
  std::unique_ptr<TKeySort> FSort;
  std::string FStoredKey;  // Add's key, its room kept from call to call
};

// The index-class factory of FoxPro 2 and Visual FoxPro tables.
std::unique_ptr<TDBFIndexFile> MakeCDXFile(TDBFDBase* parent, const std::string& fileName,
                                           bool isNew, const TIndexFieldArray& fields);

}  // namespace vex
