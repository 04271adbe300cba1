// TCDXFile over the node codec of DBFCdx.cpp, in the order of this file:
// construction and opening (the file header, the tag directory, each tag's
// header), nodes (a cache of decoded nodes over the file), search (descent
// from a tag's root, walks along the leaves by their sibling links), changes
// (InsertEntry splitting full nodes upwards, RemoveEntry), building a tag at
// once from the keys gathered after ZapIndex, and the tags (AddIndex,
// DeleteIndex, ZapIndex). Every call that reads starts with BeginAccess.
// Open checks each header against the file size, ReadBlock a node's offset,
// CdxDecodeNode the node itself, and CheckWalk ends a walk that goes round in
// circles.
//
// The node cache (up to kNodeCacheBytes of decoded nodes, least recently
// used out first) and the file size and tags are in one of two states:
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
#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string_view>

#include "ByteOrder.h"
#include "DBFCdx.h"
#include "DBFConstsVex.h"
#include "DBFDBase.h"
#include "DBFKeyExpression.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr int32_t kDirectoryKeyLength = 10;
// A tag being built writes its new nodes in pieces of about this size.
constexpr size_t kBuildFlushBytes = size_t(256) << 10;
// A stored expression this system keys: one function over one field and
// nothing after it ("str(a,5)+b" parses as its first part alone).
TDBFExpressionValue ParseTagExpression(TDBFDBase* table, const std::string& text) {
  TDBFExpressionValue e;
  try {
    e = ParseExpression(table, text);
  } catch (const Exception&) {
    return TDBFExpressionValue();
  }
  const size_t close = text.find(')');
  if (close != std::string::npos && text.find_first_not_of(' ', close + 1) != std::string::npos) {
    e.FieldNo = -1;
  }
  return e;
}

// Whether the table's key builder makes the keys of a tag over a field of
// this type: a function that keeps the field's type, and the key length that
// type's keys have. Other tags (STR() of a number, a date as text...) would
// get keys unlike those their writer stored
// (DBFCdxFile.FilteredOrCompoundTagsRefuseChanges).
bool KeysBuilt(char fieldType, TDBFExpression f, int keyLength, bool nullable) {
  const int marker = nullable ? 1 : 0;
  const bool numeric = f == deNONE || f == deABS || f == deINT || f == deFLOOR || f == deROUND;
  switch (fieldType) {
    case 'C':
    case 'V':
      return f == deNONE || f == deALLTRIM || f == deLEFT || f == deLOWER || f == deLTRIM ||
             f == deRIGHT || f == deSUBSTR || f == deTRIM || f == deUPPER;
    case 'Q':
      return f == deNONE;
    case 'N':
    case 'F':
    case 'B':
    case 'Y':
      return numeric && keyLength == 8 + marker;
    case 'I':
      return numeric && keyLength == 4 + marker;
    case 'D':
    case 'T':
      return f == deNONE && keyLength == 8 + marker;
    case 'L':
      return f == deNONE && keyLength == 1 + marker;
    default:
      return false;
  }
}

}  // namespace

// ---- Construction and opening ----

TCDXFile::TCDXFile(TDBFDBase* parent, const std::string& fileName, bool isNew,
                   const TIndexFieldArray& indexFields)
    : TDBFIndexFile(parent, fileName) {
  FPageSize = kCdxNodeSize;
  if (!isNew) {
    OpenStream();
  } else if (!indexFields.empty()) {
    CreateNew(indexFields);
  }
}

TCDXFile::~TCDXFile() {
  // Close() raises a failed build of gathered keys; here it cannot, and the
  // tag's root is left reading as damage (see FinishLoad).
  try {
    FinishLoad();
  } catch (const std::exception&) {
  }
  FLoading = false;
  Close();
}

void TCDXFile::Damaged(int64_t offset, const std::string& what) const {
  throw Exception(Format("%s: at offset %d, %s", ExtractFileName(FFileName), offset, what));
}

void TCDXFile::OpenStream() {
  FFileStream = std::make_unique<TFileStream>(FFileName, OpenMode());
  FFileSize = FFileStream->Size();
}

void TCDXFile::Close() {
  if (FFileStream) FinishLoad();
  FLoading = false;
  FSort.reset();
  FIndexInfos.clear();
  FExpressions.clear();
  TagsChanged();
  FNodeCache.Clear();
  FCacheHeldUnder = 0;
  FFileStream.reset();
}

void TCDXFile::CreateNew(const TIndexFieldArray& indexFields) {
  FFileStream = std::make_unique<TFileStream>(FFileName, fmCreate);
  FFileSize = 0;
  FIndexInfos.clear();
  FExpressions.clear();
  TagsChanged();
  FNodeCache.Clear();
  FHeader = CdxHeaderBytes(kCdxHeaderSize, kDirectoryKeyLength, true, false, "");
  if (WriteBytesAt(*FFileStream, 0, FHeader) != kCdxHeaderSize) {
    throw Exception("Write CDX header exception");
  }
  FFileSize = kCdxHeaderSize;
  FDirectory = TCDXIndexInfo();
  FDirectory.KeyType = 'C';
  FDirectory.KeyLength = kDirectoryKeyLength;
  FDirectory.KeyRecLen = kDirectoryKeyLength + 8;
  FDirectory.RootNode = kCdxHeaderSize;
  FDirectory.Options = 1;
  TCDXNode root;
  root.Attributes = kCdxRoot | kCdxLeaf;
  WriteNode(-1, kCdxHeaderSize, root);
  for (const TIndexFieldValue& f : indexFields) {
    TDBFExpressionValue e;
    e.FieldNo = f.FieldNo;
    AddIndex(f.FieldNo, f.IndexName, e);
  }
}

std::string TCDXFile::ReadHeader(int64_t offset, const char* shortText) {
  std::string bytes(size_t(kCdxHeaderSize), '\0');
  if (offset < 0 || FFileStream->Seek(offset, soBeginning) != offset ||
      FFileStream->Read(bytes.data(), kCdxHeaderSize) != kCdxHeaderSize) {
    Damaged(offset, Format("a header of %d bytes runs past the end of the %d-byte file (%s)",
                           kCdxHeaderSize, FFileSize, shortText));
  }
  return bytes;
}

void TCDXFile::Open() {
  FinishLoad();
  if (!FFileStream) OpenStream();
  FFileSize = FFileStream->Size();
  FIndexInfos.clear();
  FExpressions.clear();
  TagsChanged();
  FNodeCache.Clear();
  FCacheHeldUnder = 0;
  FHeader = ReadHeader(0, "TCDXFile.Open exception");
  const TCDXHeader file = CdxParseHeader(FHeader, {FFileName, 0});
  FDirectory = TCDXIndexInfo();
  FDirectory.KeyType = 'C';
  FDirectory.KeyLength = file.KeyLength;
  FDirectory.KeyRecLen = file.KeyLength + 8;
  FDirectory.RootNode = file.RootNode;
  FDirectory.Options = 1;
  // Every leaf of the directory, not only its root: a directory of many
  // tags splits like any tree (DBFCdxFile.TagsAddedAndDroppedByName).
  const std::vector<TCDXDirectoryEntry> entries = ReadDirectory(file);
  for (const TCDXDirectoryEntry& entry : entries) {
    TCDXIndexInfo info;
    info.Name = entry.Name;
    info.DirectoryKey = entry.Key;
    info.RecNo = entry.HeaderOffset;
    if (info.RecNo < kCdxHeaderSize || int64_t(info.RecNo) + kCdxHeaderSize > FFileSize) {
      Damaged(info.RecNo, Format("tag %s has its header at offset %d, outside the %d-byte file",
                                 info.Name, info.RecNo, FFileSize));
    }
    const TCDXHeader h =
        CdxParseHeader(ReadHeader(info.RecNo, "TCDXFile node exception"), {FFileName, info.RecNo});
    info.Expression = h.Expression;
    info.IsDesc = h.Descending;
    info.RootNode = h.RootNode;
    info.KeyLength = h.KeyLength;
    info.KeyRecLen = h.KeyLength + 8;
    info.Options = h.Options;
    info.FilterLen = h.FilterLen;
    TDBFExpressionValue e = ParseTagExpression(FDBF, info.Expression);
    if (e.FieldNo >= 0 && e.FieldNo < FDBF->FieldCount()) {
      info.KeyType = FDBF->GetFieldType(e.FieldNo);
      info.Nullable = FDBF->GetFieldNullable(e.FieldNo);
      // A tag whose keys the table cannot build is read but neither searched
      // nor changed (the table refuses changes while it has such a tag).
      info.Valid = KeysBuilt(info.KeyType, e.DbfExpression, info.KeyLength, info.Nullable);
      if (!info.Valid) e.FieldNo = -1;
    } else {
      e.FieldNo = -1;
    }
    FIndexInfos.push_back(info);
    FExpressions.push_back(e);
    TagsChanged();
  }
  // All read under this holding (0 outside one: the next access reads afresh).
  FCacheHeldUnder = HeldExclusively() ? 0 : FDBF->UpdateLockHeld();
}

std::vector<TCDXDirectoryEntry> TCDXFile::ReadDirectory(const TCDXHeader& file) {
  return CdxReadDirectory(
      [&](int32_t offset) {
        std::string node;
        ReadBlock(offset, node);
        return node;
      },
      file.RootNode, file.KeyLength, FFileSize, FFileName);
}

const TCDXIndexInfo& TCDXFile::Info(int idxNo) const {
  return idxNo == -1 ? FDirectory : FIndexInfos.at(size_t(idxNo));
}

int TCDXFile::GetIndexNo(const std::string& indexName) {
  for (size_t i = 0; i < FIndexInfos.size(); ++i) {
    if (SameText(FIndexInfos[i].Expression, indexName)) return int(i);
  }
  return -1;
}

bool TCDXFile::GetIndexIsValid(int idxNo) {
  const TCDXIndexInfo& info = Info(idxNo);
  return info.Valid && info.KeyType != 'T';
}

void TCDXFile::GetIndexFields(std::vector<std::string>& list) {
  for (const TCDXIndexInfo& info : FIndexInfos) {
    if (!info.Expression.empty()) list.push_back(info.Expression);
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// ---- Nodes ----

int TCDXFile::CompareKeys(const std::string& key1, const std::string& key2, int keyLength,
                          char keyType) {
  return CdxCompareKeys(key1, key2, keyLength, keyType);
}

void TCDXFile::SeekBlock(int32_t blockNo) {
  const int64_t got = FFileStream->Seek(blockNo, soBeginning);
  if (got != blockNo) throw Exception(Format("Seek error: %d instead of %d", got, blockNo));
}

void TCDXFile::ReadBlock(int32_t blockNo, std::string& buffer) {
  if (blockNo < kCdxHeaderSize || int64_t(blockNo) + kCdxNodeSize > FFileSize) {
    Damaged(blockNo, Format("a node at offset %d, expected one within bytes %d..%d of the file "
                            "(Read FPageSize exception)",
                            blockNo, kCdxHeaderSize, FFileSize));
  }
  SeekBlock(blockNo);
  buffer.assign(size_t(kCdxNodeSize), '\0');
  if (FFileStream->Read(buffer.data(), kCdxNodeSize) != kCdxNodeSize) {
    Damaged(blockNo, "a node runs past the end of the file (Read FPageSize exception)");
  }
}

void TCDXFile::WriteBlock(int32_t blockNo, const std::string& buffer) {
  VEX_ASSERT(buffer.size() == size_t(kCdxNodeSize));
  RefuseWriteIfReadOnly();
  // Only the node written leaves the cache (under whichever tag read it);
  // a write that fails may have written part: everything is read afresh.
  FNodeCache.Drop(blockNo);
  int64_t put = -1;
  try {
    put = WriteBytesAt(*FFileStream, blockNo, buffer);
  } catch (...) {
    FNodeCache.Clear();
    FCacheHeldUnder = 0;
    throw;
  }
  if (put != kCdxNodeSize) {
    FNodeCache.Clear();
    FCacheHeldUnder = 0;
    throw Exception("Write FPageSize exception");
  }
  FFileSize = std::max(FFileSize, int64_t(blockNo) + kCdxNodeSize);
}

int32_t TCDXFile::AppendBlock(const std::string& buffer) {
  if (FFileSize + kCdxNodeSize > INT32_MAX) {
    Damaged(FFileSize, "the file would grow past the 2 GB its node offsets can address");
  }
  const int32_t at = int32_t(FFileSize);
  WriteBlock(at, buffer);
  return at;
}

const TCDXNode& TCDXFile::CachedNode(int idxNo, int32_t offset) {
  if (const TCachedNode* cached = FNodeCache.Find(offset); cached && cached->IdxNo == idxNo) {
    return cached->Node;
  }
  std::string bytes;
  ReadBlock(offset, bytes);
  const TCDXIndexInfo& info = Info(idxNo);
  TCachedNode entry{idxNo, CdxDecodeNode(bytes, info.KeyLength, info.KeyType, {FFileName, offset})};
  // Weighed with what the store and the strings spend besides the keys.
  size_t weight = sizeof(TCachedNode) + 96;
  for (const std::string& record : entry.Node.Records)
    weight += sizeof(std::string) + record.capacity();
  return FNodeCache.Put(offset, std::move(entry), weight).Node;
}

TCDXNode TCDXFile::ReadNode(int idxNo, int32_t offset) { return CachedNode(idxNo, offset); }

void TCDXFile::WriteNode(int idxNo, int32_t offset, const TCDXNode& node) {
  const TCDXIndexInfo& info = Info(idxNo);
  std::string bytes;
  if (!CdxEncodeNode(node, info.KeyLength, info.KeyType, bytes)) {
    throw Exception("Error compressing node");
  }
  WriteBlock(offset, bytes);
}

std::string TCDXFile::StoredKey(int idxNo, const std::string& value) {
  std::string key;
  StoredKey(idxNo, value, key);
  return key;
}

void TCDXFile::StoredKey(int idxNo, const std::string& value, std::string& key) {
  const TCDXIndexInfo& info = Info(idxNo);
  if (int(value.size()) < info.KeyLength) {
    AssertFailed("Key shorter than the key length", "DBFIndexes", __LINE__);
  }
  key.assign(value, 0, size_t(info.KeyLength));
  if (info.KeyType == 'C') {
    for (size_t i = key.size(); i > 0 && (key[i - 1] == '\0' || key[i - 1] == ' '); --i) {
      key[i - 1] = ' ';
    }
  }
}

void TCDXFile::CheckWalk(int64_t offset, size_t seen) const {
  // Every entry takes at least one byte of a node: a walk that sees more
  // entries than that goes round the same nodes.
  if (seen > size_t(FFileSize / kCdxNodeSize + 1) * size_t(kCdxNodeSize)) {
    Damaged(offset, "a walk of the tree came back to its nodes");
  }
}

// ---- Search ----

void TCDXFile::BeginAccess() {
  FinishLoad();
  // Another opener of a shared file may have changed or grown it since the
  // last call: nothing read before is trusted once the holding broke.
  if (HeldExclusively() || !FFileStream || HoldingUnbroken()) return;
  FNodeCache.Clear();
  FFileSize = FFileStream->Size();
  FCacheHeldUnder = FDBF->UpdateLockHeld();
}

TDBFSearchPath TCDXFile::Find(int idxNo, const std::string& value, bool& isFound) {
  BeginAccess();
  const TCDXIndexInfo& info = Info(idxNo);
  if (info.KeyType == 0) {
    throw Exception(Format("%s: tag %s (%s) names no field of the table and cannot be searched",
                           ExtractFileName(FFileName), info.Name, info.Expression));
  }
  isFound = false;
  TDBFSearchPath path;
  int32_t blockNo = info.RootNode;
  for (;;) {
    if (path.Revisits(blockNo)) Damaged(blockNo, "a descent of the tree came back to this node");
    const TCDXNode& node = CachedNode(idxNo, blockNo);
    const int n = int(node.Records.size());
    TDBFSearchLevel level{blockNo, 0, (node.Attributes & kCdxLeaf) != 0};
    // The first entry at or past value, by halving: the keys of a node ascend.
    int pos = 0;
    for (int end = n; pos < end;) {
      const int mid = pos + (end - pos) / 2;
      if (CompareKeys(value, node.Records[size_t(mid)], info.KeyLength, info.KeyType) > 0) {
        pos = mid + 1;
      } else {
        end = mid;
      }
    }
    if (level.IsLeaf) {
      level.EntryNo = pos;
      path.Levels.push_back(level);
      isFound = pos < n &&
                CompareKeys(value, node.Records[size_t(pos)], info.KeyLength, info.KeyType) == 0;
      return path;
    }
    if (n == 0) Damaged(blockNo, "an interior node without entries");
    level.EntryNo = std::min(pos, n - 1);
    path.Levels.push_back(level);
    blockNo = CdxRecordChild(node.Records[size_t(level.EntryNo)], info.KeyLength);
  }
}

TDBFSearchPath TCDXFile::FindFirstEntry(int idxNo, const std::string& value, bool& isFound) {
  const TCDXIndexInfo& info = Info(idxNo);
  TDBFSearchPath path = Find(idxNo, value, isFound);
  // A leaf whose greatest keys were removed keeps its parent key: equal keys
  // may then start the next leaf.
  if (!isFound &&
      path.Leaf().EntryNo >= int(CachedNode(idxNo, path.Leaf().BlockNo).Records.size())) {
    TDBFSearchPath next = path;
    if (IncEntryNo(next, idxNo)) {
      const TCDXNode& node = CachedNode(idxNo, next.Leaf().BlockNo);
      isFound = CompareKeys(value, node.Records.at(size_t(next.Leaf().EntryNo)), info.KeyLength,
                            info.KeyType) == 0;
      if (isFound) path = std::move(next);
    }
  }
  return path;
}

TDBFSearchPath TCDXFile::FindLastEntry(int idxNo, const std::string& value, bool& isFound) {
  TDBFSearchPath first = FindFirstEntry(idxNo, value, isFound);
  if (!isFound) return first;
  return GetEqualRightEntry(first, idxNo, value, isFound);
}

TDBFSearchPath TCDXFile::GetEqualRightEntry(const TDBFSearchPath& firstEntry, int idxNo,
                                            const std::string& value, bool& isFound) {
  FinishLoad();
  const TCDXIndexInfo& info = Info(idxNo);
  TDBFSearchPath result = firstEntry, walk = firstEntry;
  isFound = false;
  for (size_t seen = 0;; ++seen) {
    CheckWalk(walk.Leaf().BlockNo, seen);
    const TCDXNode& node = CachedNode(idxNo, walk.Leaf().BlockNo);
    const int pos = walk.Leaf().EntryNo;
    if (pos < 0 || pos >= int(node.Records.size()) ||
        CompareKeys(value, node.Records[size_t(pos)], info.KeyLength, info.KeyType) != 0) {
      break;
    }
    isFound = true;
    result = walk;
    if (!IncEntryNo(walk, idxNo)) break;
  }
  return result;
}

TDBFSearchPath TCDXFile::Descend(int idxNo, bool leftmost) {
  BeginAccess();
  const TCDXIndexInfo& info = Info(idxNo);
  TDBFSearchPath path;
  int32_t blockNo = info.RootNode;
  for (;;) {
    if (path.Revisits(blockNo)) Damaged(blockNo, "a descent of the tree came back to this node");
    const TCDXNode& node = CachedNode(idxNo, blockNo);
    const int n = int(node.Records.size());
    TDBFSearchLevel level{blockNo, leftmost ? 0 : n - 1, (node.Attributes & kCdxLeaf) != 0};
    path.Levels.push_back(level);
    if (level.IsLeaf) return path;
    if (n == 0) Damaged(blockNo, "an interior node without entries");
    blockNo = CdxRecordChild(node.Records[size_t(level.EntryNo)], info.KeyLength);
  }
}

TDBFSearchPath TCDXFile::GetLeftmostEntry(int idxNo) { return Descend(idxNo, true); }
TDBFSearchPath TCDXFile::GetRightmostEntry(int idxNo) { return Descend(idxNo, false); }

// One step of a path level to the next (previous) entry: past the end of
// its node the level moves to the sibling, which must be the node its
// parent's next (previous) entry leads to. Empty nodes are stepped over.
bool TCDXFile::StepLevel(TDBFSearchPath& path, size_t level, int idxNo, bool forward, int& budget) {
  const TCDXIndexInfo& info = Info(idxNo);
  TDBFSearchLevel& at = path.Levels[level];
  for (;;) {
    if (--budget < 0) Damaged(at.BlockNo, "a walk of the tree came back to its nodes");
    const TCDXNode& node = CachedNode(idxNo, at.BlockNo);
    const int n = int(node.Records.size());
    const int next = at.EntryNo + (forward ? 1 : -1);
    if (next >= 0 && next < n) {
      at.EntryNo = next;
      return true;
    }
    const int32_t sibling = forward ? node.RightSibling : node.LeftSibling;
    if (level == 0 || sibling == -1) return false;
    if (!StepLevel(path, level - 1, idxNo, forward, budget)) return false;
    const TCDXNode& parentNode = CachedNode(idxNo, path.Levels[level - 1].BlockNo);
    const int32_t child = CdxRecordChild(
        parentNode.Records.at(size_t(path.Levels[level - 1].EntryNo)), info.KeyLength);
    if (child != sibling) {
      Damaged(at.BlockNo,
              Format("sibling link %d, but the parent's next entry leads to %d", sibling, child));
    }
    const TCDXNode& moved = CachedNode(idxNo, sibling);
    at.BlockNo = sibling;
    at.IsLeaf = (moved.Attributes & kCdxLeaf) != 0;
    at.EntryNo = forward ? 0 : int(moved.Records.size()) - 1;
    if (!moved.Records.empty()) return true;
    // An empty node: step on from its (invalid) position.
    at.EntryNo = forward ? -1 : 0;
  }
}

bool TCDXFile::StepPath(TDBFSearchPath& path, int idxNo, bool forward) {
  FinishLoad();
  if (path.Empty()) return false;
  int budget = int(std::min<int64_t>(FFileSize / kCdxNodeSize + 2, INT32_MAX));
  const TDBFSearchPath saved = path;
  if (StepLevel(path, path.Depth() - 1, idxNo, forward, budget)) return true;
  path = saved;
  return false;
}

bool TCDXFile::IncEntryNo(TDBFSearchPath& path, int idxNo) { return StepPath(path, idxNo, true); }

bool TCDXFile::DecEntryNo(TDBFSearchPath& path, int idxNo) { return StepPath(path, idxNo, false); }

void TCDXFile::FillListByEntries(const TDBFSearchPath& firstEntry, const TDBFSearchPath& lastEntry,
                                 int idxNo, std::vector<int32_t>& list) {
  FinishLoad();
  if (firstEntry.Empty() || lastEntry.Empty()) return;
  const TCDXIndexInfo& info = Info(idxNo);
  TDBFSearchPath walk = firstEntry;
  for (size_t seen = 0;; ++seen) {
    CheckWalk(walk.Leaf().BlockNo, seen);
    const TCDXNode& node = CachedNode(idxNo, walk.Leaf().BlockNo);
    const int pos = walk.Leaf().EntryNo;
    if (pos >= 0 && pos < int(node.Records.size())) {
      list.push_back(CdxRecordRecNo(node.Records[size_t(pos)], info.KeyLength));
    }
    if (walk.Leaf().BlockNo == lastEntry.Leaf().BlockNo && pos >= lastEntry.Leaf().EntryNo) break;
    if (!IncEntryNo(walk, idxNo)) break;
  }
}

// ---- Changes ----

void TCDXFile::Add(int idxNo, int32_t recNo, const std::string& value) {
  // The keys of a tag emptied by ZapIndex are gathered and built into a
  // tree at once (FinishLoad).
  if (FLoading && idxNo >= 0) {
    StoredKey(idxNo, value, FStoredKey);
    try {
      FSort->Add(idxNo, FStoredKey.data(), recNo);
    } catch (...) {
      AbandonLoad();
      throw;
    }
    return;
  }
  const std::string key = StoredKey(idxNo, value);
  bool found = false;
  TDBFSearchPath path = FindLastEntry(idxNo, key, found);
  if (found) {
    if (GetIndexIsUnique(idxNo)) return;
    ++path.Leaf().EntryNo;
  }
  if (path.Leaf().BlockNo <= 0) AssertFailed("Leaf block not above 0", "DBFIndexes", __LINE__);
  InsertEntry(path, int(path.Depth()) - 1, idxNo, CdxRecord(key, recNo, 0));
}

void TCDXFile::SetSibling(int idxNo, int32_t offset, bool right, int32_t sibling) {
  TCDXNode node = CachedNode(idxNo, offset);
  (right ? node.RightSibling : node.LeftSibling) = sibling;
  WriteNode(idxNo, offset, node);
}

void TCDXFile::InsertEntry(const TDBFSearchPath& path, int level, int idxNo,
                           const std::string& record) {
  const TCDXIndexInfo& info = Info(idxNo);
  const int keyLength = info.KeyLength;
  const TDBFSearchLevel& entry = path.Levels.at(size_t(level));
  const bool hasParent = level > 0;
  TCDXNode node = CachedNode(idxNo, entry.BlockNo);
  const int oldCount = int(node.Records.size());
  const int pos = std::clamp(entry.EntryNo, 0, oldCount);
  node.Records.insert(node.Records.begin() + pos, record);
  std::string bytes;
  if (CdxEncodeNode(node, keyLength, info.KeyType, bytes)) {
    WriteBlock(entry.BlockNo, bytes);
    // A new greatest key of a node becomes its parent entry's key.
    if (hasParent && pos == oldCount) {
      const std::string& last = node.Records.back();
      ReplaceEntry(
          path.Levels[size_t(level - 1)].BlockNo, idxNo,
          CdxRecord(CdxRecordKey(last, keyLength), CdxRecordRecNo(last, keyLength), entry.BlockNo),
          path.Levels[size_t(level - 1)].EntryNo);
    }
    return;
  }
  // Split: the middle for an insert inside the node, the new record alone on
  // the right for an append at its end. Compressed leaves may need another
  // point: the nearest at which both halves fit.
  const bool isRoot = !hasParent;
  const int32_t size = int32_t(FFileSize);
  const int32_t left = isRoot ? size + kCdxNodeSize : entry.BlockNo;
  const int total = oldCount + 1;
  const int wanted = pos < oldCount ? oldCount / 2 + 1 : oldCount;
  TCDXNode leftNode, rightNode;
  leftNode.Attributes = rightNode.Attributes = uint16_t(node.Attributes & ~kCdxRoot);
  leftNode.LeftSibling = node.LeftSibling;
  leftNode.RightSibling = size;
  rightNode.LeftSibling = left;
  rightNode.RightSibling = node.RightSibling;
  std::string leftBytes, rightBytes;
  bool split = false;
  for (int step = 0; step < 2 * total && !split; ++step) {
    const int d = wanted + (step % 2 == 0 ? step / 2 : -(step / 2 + 1));
    if (d < 1 || d >= total) continue;
    leftNode.Records.assign(node.Records.begin(), node.Records.begin() + d);
    rightNode.Records.assign(node.Records.begin() + d, node.Records.end());
    split = CdxEncodeNode(leftNode, keyLength, info.KeyType, leftBytes) &&
            CdxEncodeNode(rightNode, keyLength, info.KeyType, rightBytes);
  }
  if (!split) throw Exception("Error compressing node");
  auto lastOf = [&](const TCDXNode& half, int32_t child) {
    const std::string& last = half.Records.back();
    return CdxRecord(CdxRecordKey(last, keyLength), CdxRecordRecNo(last, keyLength), child);
  };
  AppendBlock(rightBytes);
  if (isRoot) {
    AppendBlock(leftBytes);
    TCDXNode root;
    root.Attributes = uint16_t((node.Attributes & ~kCdxLeaf) | kCdxRoot);
    root.LeftSibling = node.LeftSibling;
    root.RightSibling = node.RightSibling;
    root.Records = {lastOf(leftNode, left), lastOf(rightNode, size)};
    WriteNode(idxNo, entry.BlockNo, root);
  } else {
    WriteBlock(left, leftBytes);
    const TDBFSearchLevel& parent = path.Levels[size_t(level - 1)];
    ReplaceEntry(parent.BlockNo, idxNo, lastOf(rightNode, size), parent.EntryNo);
    InsertEntry(path, level - 1, idxNo, lastOf(leftNode, left));
  }
  if (node.LeftSibling > 0) SetSibling(idxNo, node.LeftSibling, true, left);
  if (node.RightSibling > 0) SetSibling(idxNo, node.RightSibling, false, size);
}

void TCDXFile::ReplaceEntry(int32_t blockNo, int idxNo, const std::string& record, int position) {
  TCDXNode node = CachedNode(idxNo, blockNo);
  if (position < 0 || position >= int(node.Records.size())) {
    Damaged(blockNo, Format("entry %d of a node of %d entries replaced", position,
                            int(node.Records.size())));
  }
  node.Records[size_t(position)] = record;
  WriteNode(idxNo, blockNo, node);
}

void TCDXFile::Delete(int idxNo, int32_t recNo, const std::string& value) {
  const TCDXIndexInfo& info = Info(idxNo);
  const std::string key = StoredKey(idxNo, value);
  bool found = false;
  TDBFSearchPath walk = FindFirstEntry(idxNo, key, found);
  if (!found) return;
  for (size_t seen = 0;; ++seen) {
    CheckWalk(walk.Leaf().BlockNo, seen);
    const TCDXNode& node = CachedNode(idxNo, walk.Leaf().BlockNo);
    const int pos = walk.Leaf().EntryNo;
    if (pos < 0 || pos >= int(node.Records.size()) ||
        CompareKeys(key, node.Records[size_t(pos)], info.KeyLength, info.KeyType) != 0) {
      return;
    }
    if (CdxRecordRecNo(node.Records[size_t(pos)], info.KeyLength) == recNo) {
      RemoveEntry(walk, int(walk.Depth()) - 1, idxNo, pos);
      return;
    }
    if (!IncEntryNo(walk, idxNo)) return;
  }
}

void TCDXFile::RemoveEntry(const TDBFSearchPath& path, int level, int idxNo, int position) {
  const TDBFSearchLevel& entry = path.Levels.at(size_t(level));
  TCDXNode node = CachedNode(idxNo, entry.BlockNo);
  if (position < 0 || position >= int(node.Records.size())) {
    Damaged(entry.BlockNo,
            Format("entry %d of a node of %d entries removed", position, int(node.Records.size())));
  }
  node.Records.erase(node.Records.begin() + position);
  const bool isRoot = level == 0;
  // An empty root is a leaf.
  if (isRoot && node.Records.empty()) node.Attributes |= kCdxLeaf;
  WriteNode(idxNo, entry.BlockNo, node);
  if (isRoot || !node.Records.empty()) return;
  // An emptied node leaves the sibling chain and its parent.
  if (node.LeftSibling != -1) SetSibling(idxNo, node.LeftSibling, true, node.RightSibling);
  if (node.RightSibling != -1) SetSibling(idxNo, node.RightSibling, false, node.LeftSibling);
  RemoveEntry(path, level - 1, idxNo, path.Levels[size_t(level - 1)].EntryNo);
}

// ---- Building a tag from its keys ----

// A tag emptied by ZapIndex takes its keys in record order; they are
// gathered (TKeySort: in bounded memory, spilled to a run file past its
// budget) until the next other call and then built into a tree at once: in
// order, the leaves packed in key order as full as their compressed keys
// allow, then each level of interior nodes above them, every node linked to
// its neighbours on its level, written through a buffer of
// kBuildFlushBytes. The format bounds a node by its bytes alone, so a full
// node is as sound as a half-full one. The root stays at the offset the tag
// header names and is written last; until then it reads as an interior node
// without entries, so a build cut short is damage, never a tag without keys.
void TCDXFile::FinishLoad() {
  if (!FLoading) return;
  FLoading = false;
  const std::unique_ptr<TKeySort> sort = std::move(FSort);
  size_t i = 0;
  try {
    for (; i < FIndexInfos.size(); ++i) {
      if (sort->Count(int(i)) > 0) BuildTag(int(i), *sort);
    }
  } catch (...) {
    // The tags not built yet read as damage too, never as tags without keys.
    AbandonLoad(i);
    throw;
  }
}

void TCDXFile::AbandonLoad(size_t fromTag) noexcept {
  FLoading = false;
  FSort.reset();
  for (size_t i = fromTag; i < FIndexInfos.size(); ++i) {
    TCDXNode unfinished;
    unfinished.Attributes = kCdxRoot;
    try {
      WriteNode(int(i), FIndexInfos[i].RootNode, unfinished);
    } catch (const std::exception&) {
      // The file is a failed build's either way; the first error is raised.
    }
  }
}

void TCDXFile::BuildTag(int idxNo, TKeySort& sort) {
  const TCDXIndexInfo& info = Info(idxNo);
  const int keyLength = info.KeyLength;
  const size_t n = size_t(keyLength);
  const char keyType = info.KeyType;
  const bool unique = GetIndexIsUnique(idxNo);
  const bool text = std::string_view("CQV").find(keyType) != std::string_view::npos;
  auto sameKey = [&](const char* a, const char* b) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
      if (text && a[i] == 0) return true;
    }
    return true;
  };
  // The root reads as damage until the nodes under it stand: marked before
  // the first of them is written, or before a read of the run file can fail.
  bool rootMarked = false;
  auto markRoot = [&] {
    if (rootMarked) return;
    TCDXNode unfinished;
    unfinished.Attributes = kCdxRoot;
    WriteNode(idxNo, info.RootNode, unfinished);
    rootMarked = true;
  };
  if (sort.SpilledRuns() > 0) markRoot();
  // The tag's entries in key order, equal keys by record number (as adding
  // them one by one appends them); a unique tag keeps the first record
  // added under each key.
  std::string emitted;
  auto next = [&](const char*& key, int32_t& recNo) {
    while (sort.Next(key, recNo)) {
      if (unique && !emitted.empty() && sameKey(emitted.data(), key)) continue;
      if (unique) emitted.assign(key, n);
      return true;
    }
    return false;
  };
  // Entry infos as wide as the greatest record number of the tag needs
  // (never narrower than a node's own).
  int32_t maxRecNo = std::max<int32_t>(65535, sort.MaxRecNo(idxNo));
  if (unique && maxRecNo > 65535) {
    maxRecNo = 65535;
    const char* key = nullptr;
    int32_t recNo = 0;
    sort.StartMerge(idxNo);
    while (next(key, recNo)) maxRecNo = std::max(maxRecNo, recNo);
    emitted.clear();
  }
  sort.StartMerge(idxNo);

  const int64_t base = FFileSize;
  // The offset of the n-th node written after the file's end.
  auto nodeOffset = [&](size_t node) {
    const int64_t at = base + int64_t(node) * kCdxNodeSize;
    if (at + kCdxNodeSize > INT32_MAX) {
      Damaged(base, "the file would grow past the 2 GB its node offsets can address");
    }
    return int32_t(at);
  };
  std::string area, bytes, rootBytes;
  int64_t areaAt = base;
  auto flush = [&] {
    if (area.empty()) return;
    markRoot();
    if (WriteBytesAt(*FFileStream, areaAt, area) != int64_t(area.size())) {
      throw Exception("Write FPageSize exception");
    }
    areaAt += int64_t(area.size());
    FFileSize = areaAt;
    area.clear();
  };
  auto put = [&](const TCDXNode& node, bool isRoot) {
    if (!CdxEncodeNode(node, keyLength, keyType, bytes)) throw Exception("Error compressing node");
    if (isRoot) {
      rootBytes = bytes;
      return;
    }
    area += bytes;
    if (area.size() >= kBuildFlushBytes) flush();
  };
  // Each level's nodes: the last record's key and record number, and the offset.
  struct TLevel {
    std::string Keys;
    std::vector<int32_t> RecNos, Offsets;
  };
  TLevel below;
  size_t written = 0;  // nodes written after the file's end

  // Leaves: the compressed size of each key as the encoder stores it after
  // its predecessor. A leaf is written once the next one starts (the only
  // one is the root); its records keep their room from leaf to leaf.
  const int countBits = CdxBitLength(uint32_t(keyLength));
  const int infoBytes = (CdxBitLength(uint32_t(maxRecNo)) + 2 * countBits + 7) / 8;
  const int room = kCdxLeafRoom;
  const char trailByte = keyType == 'C' ? ' ' : '\0';
  TCDXNode leaf;
  leaf.Attributes = kCdxLeaf;
  size_t inLeaf = 0;
  int used = 0;
  auto putLeaf = [&](bool last) {
    leaf.Records.resize(inLeaf);
    const int32_t at = nodeOffset(written++);
    leaf.LeftSibling = below.Offsets.empty() ? -1 : below.Offsets.back();
    leaf.RightSibling = last ? -1 : at + kCdxNodeSize;
    put(leaf, false);
    const std::string& r = leaf.Records.back();
    below.Keys.append(r, 0, n);
    below.RecNos.push_back(CdxRecordRecNo(r, keyLength));
    below.Offsets.push_back(at);
  };
  const char* key = nullptr;
  int32_t recNo = 0;
  while (next(key, recNo)) {
    int trail = 0;
    while (trail < keyLength &&
           (key[n - 1 - size_t(trail)] == '\0' || key[n - 1 - size_t(trail)] == trailByte)) {
      ++trail;
    }
    int dup = 0;
    if (inLeaf > 0) {
      const std::string& prev = leaf.Records[inLeaf - 1];
      while (dup < keyLength - trail && key[size_t(dup)] == prev[size_t(dup)]) ++dup;
    }
    const int need = keyLength - dup - trail + infoBytes;
    if (inLeaf == 0 || used + need > room) {
      if (inLeaf > 0) putLeaf(false);
      inLeaf = 0;
      used = keyLength - trail + infoBytes;
    } else {
      used += need;
    }
    if (inLeaf == leaf.Records.size()) leaf.Records.emplace_back();
    std::string& r = leaf.Records[inLeaf++];
    r.assign(n + 8, '\0');
    std::memcpy(r.data(), key, n);
    WriteBE32(ByteSpan(r), n, uint32_t(recNo));
  }
  if (below.Offsets.empty()) {
    leaf.Records.resize(inLeaf);
    leaf.Attributes |= kCdxRoot;
    put(leaf, true);
  } else {
    putLeaf(true);
  }
  // Interior levels: each record names a child's last record; the children
  // are spread evenly over the level's nodes.
  const size_t perInterior = size_t(kCdxInteriorRoom / (keyLength + 8));
  while (below.Offsets.size() > 1) {
    const size_t count = below.Offsets.size();
    const size_t nodes = (count + perInterior - 1) / perInterior;
    const bool isRoot = nodes == 1;
    std::vector<int32_t> offsets(nodes);
    for (size_t b = 0; b < nodes; ++b)
      offsets[b] = isRoot ? info.RootNode : nodeOffset(written + b);
    TLevel up;
    TCDXNode node;
    for (size_t b = 0, child = 0; b < nodes; ++b) {
      const size_t take = count / nodes + (b < count % nodes ? 1 : 0);
      node.Attributes = isRoot ? kCdxRoot : 0;
      node.LeftSibling = b > 0 ? offsets[b - 1] : -1;
      node.RightSibling = b + 1 < nodes ? offsets[b + 1] : -1;
      node.Records.clear();
      for (size_t c = child; c < child + take; ++c) {
        node.Records.push_back(
            CdxRecord(below.Keys.substr(c * n, n), below.RecNos[c], below.Offsets[c]));
      }
      put(node, isRoot);
      child += take;
      up.Keys.append(below.Keys, (child - 1) * n, n);
      up.RecNos.push_back(below.RecNos[child - 1]);
      up.Offsets.push_back(offsets[b]);
    }
    if (!isRoot) written += nodes;
    below = std::move(up);
  }
  flush();
  WriteBlock(info.RootNode, rootBytes);
}

// ---- Tags ----

int CdxKeyLength(const TDBFDBase& table, int fieldNo) {
  const char keyType = FoxProKeyType(table.GetFieldType(fieldNo));
  if (!keyType) return 0;
  int keyLength = keyType == 'N' ? 8 : KeyTypeLength(keyType);
  if (keyLength == 0) keyLength = table.GetFieldLength(fieldNo);
  return table.GetFieldNullable(fieldNo) ? keyLength + 1 : keyLength;
}

void TCDXFile::AddIndex(int fieldNo, const std::string& indexName,
                        const TDBFExpressionValue& expression) {
  // The tag header below is written around WriteBlock.
  RefuseWriteIfReadOnly();
  FinishLoad();
  TDBFExpressionValue e = expression;
  if (e.FieldNo < 0) e.FieldNo = fieldNo;
  const std::string text = ExpressionText(FDBF, e);
  std::string stored = text;
  for (char& c : stored) c = char(std::tolower(uint8_t(c)));
  AnsiString name =
      indexName.empty() ? std::string(FDBF->GetFieldName(fieldNo)) : Utf8ToAnsi(indexName);
  for (char& c : name) c = char(std::toupper(uint8_t(c)));
  name = name.substr(0, size_t(FDirectory.KeyLength));
  // The directory keeps one entry per name: a second one would be dropped
  // silently and leave its tag unreachable (DBFCdxFile.TagsAddedAndDroppedByName).
  for (const TCDXIndexInfo& info : FIndexInfos) {
    if (SameText(info.Name, name)) throw Exception(Format("Index %s already exists", indexName));
  }
  // Tags keep their expressions lower-cased (another program's may be in
  // any case): a second tag on the same expression is refused whatever the
  // case of either, and the error names the tag that has it.
  for (const TCDXIndexInfo& info : FIndexInfos) {
    if (SameText(info.Expression, text)) {
      throw Exception(
          Format("Index %s already exists on %s: a CDX file keeps one tag per key, "
                 "so index %s is not made",
                 {AnsiToUtf8(info.Name), AnsiToUtf8(text), indexName}));
    }
  }
  const char fieldType = FDBF->GetFieldType(fieldNo);
  const char keyType = FoxProKeyType(fieldType);
  if (!keyType) throw Exception(Format("Unknown index type for field type %s", fieldType));
  const int keyLength = CdxKeyLength(*FDBF, fieldNo);
  const bool nullable = FDBF->GetFieldNullable(fieldNo);
  if (keyLength < 1 || keyLength > kCdxMaxKeyLength) {
    throw Exception(Format("Key length %d of index %s lies outside 1..%d", keyLength, indexName,
                           kCdxMaxKeyLength));
  }
  const int32_t headerAt = int32_t(FFileSize);
  const std::string header =
      CdxHeaderBytes(headerAt + kCdxHeaderSize, keyLength, false, false, text);
  if (WriteBytesAt(*FFileStream, headerAt, header) != kCdxHeaderSize) {
    throw Exception("Write CDX header exception");
  }
  FFileSize += kCdxHeaderSize;
  TCDXIndexInfo info;
  info.Name = name;
  info.Expression = stored;
  info.KeyType = keyType;
  info.Valid = true;
  info.RootNode = headerAt + kCdxHeaderSize;
  info.RecNo = headerAt;
  info.KeyLength = keyLength;
  info.KeyRecLen = keyLength + 8;
  info.Options = 0x60;
  info.Nullable = nullable;
  FIndexInfos.push_back(info);
  FExpressions.push_back(e);
  TagsChanged();
  TCDXNode root;
  root.Attributes = kCdxRoot | kCdxLeaf;
  WriteNode(int(FIndexInfos.size()) - 1, info.RootNode, root);
  std::string key = name;
  key.resize(size_t(FDirectory.KeyLength), '\0');
  FIndexInfos.back().DirectoryKey = StoredKey(-1, key);
  Add(-1, headerAt, key);
}

void TCDXFile::DeleteIndex(const std::string& indexName) {
  FinishLoad();
  AnsiString name = Utf8ToAnsi(indexName);
  for (char& c : name) c = char(std::toupper(uint8_t(c)));
  name = name.substr(0, size_t(FDirectory.KeyLength));
  for (size_t i = 0; i < FIndexInfos.size(); ++i) {
    if (!SameText(FIndexInfos[i].Name, name)) continue;
    Delete(-1, FIndexInfos[i].RecNo, FIndexInfos[i].DirectoryKey);
    FIndexInfos.erase(FIndexInfos.begin() + std::ptrdiff_t(i));
    FExpressions.erase(FExpressions.begin() + std::ptrdiff_t(i));
    TagsChanged();
    return;
  }
  throw Exception(Format("Index %s not found", indexName));
}

void TCDXFile::CollectNodes(int idxNo, int32_t root, std::vector<int32_t>& nodes) {
  const int keyLength = Info(idxNo).KeyLength;
  std::set<int32_t> seen{root};
  std::vector<int32_t> pending{root};
  while (!pending.empty()) {
    const int32_t at = pending.back();
    pending.pop_back();
    nodes.push_back(at);
    const TCDXNode node = CachedNode(idxNo, at);
    if (node.Attributes & kCdxLeaf) continue;
    for (const std::string& record : node.Records) {
      const int32_t child = CdxRecordChild(record, keyLength);
      if (seen.insert(child).second) pending.push_back(child);
    }
  }
}

void TCDXFile::ZapIndex() {
  // A file without tags is cut without a WriteBlock.
  RefuseWriteIfReadOnly();
  FinishLoad();
  FNodeCache.Clear();
  FFileSize = FFileStream->Size();
  FHeader = ReadHeader(0, "TCDXFile.Open exception");
  const TCDXHeader file = CdxParseHeader(FHeader, {FFileName, 0});
  FDirectory.RootNode = file.RootNode;
  FDirectory.KeyLength = file.KeyLength;
  // The file is cut after the last node it still needs: every node of the
  // directory, every tag header and every tag's (now empty) root.
  std::vector<int32_t> directory;
  CollectNodes(-1, file.RootNode, directory);
  int64_t end = 0;
  for (int32_t at : directory) end = std::max(end, int64_t(at) + kCdxNodeSize);
  const std::vector<TCDXDirectoryEntry> entries = ReadDirectory(file);
  for (const TCDXDirectoryEntry& entry : entries) {
    const TCDXHeader h = CdxParseHeader(ReadHeader(entry.HeaderOffset, "TCDXFile node exception"),
                                        {FFileName, entry.HeaderOffset});
    // A root lost with the end of a cut file is written anew; one further
    // out points nowhere this file has been.
    if (h.RootNode < kCdxHeaderSize || h.RootNode > FFileSize) {
      Damaged(entry.HeaderOffset,
              Format("tag %s has its root at offset %d, outside the %d-byte file", entry.Name,
                     h.RootNode, FFileSize));
    }
    TCDXNode root;
    root.Attributes = kCdxRoot | kCdxLeaf;
    std::string bytes;
    CdxEncodeNode(root, h.KeyLength, 'C', bytes);
    WriteBlock(h.RootNode, bytes);
    end = std::max(
        {end, int64_t(entry.HeaderOffset) + kCdxHeaderSize, int64_t(h.RootNode) + kCdxNodeSize});
  }
  FNodeCache.Clear();
  FFileStream->SetSize(end);
  FFileSize = end;
  // The keys that follow fill the empty tags at once, in ascending order.
  std::vector<TKeyOrder> orders;
  for (const TCDXIndexInfo& info : FIndexInfos) {
    TKeyOrder order;
    order.KeyLength = size_t(info.KeyLength);
    const char keyType = info.KeyType;
    if (std::string_view("CQV").find(keyType) != std::string_view::npos) {
      order.Kind = TKeyCompareKind::Text;
    } else if (keyType != '\0' &&
               std::string_view("BDFILNTY").find(keyType) != std::string_view::npos) {
      order.Kind = TKeyCompareKind::Bytes;
    } else {
      // Raises as comparing such keys always has.
      order.Kind = TKeyCompareKind::Custom;
      order.Compare = [keyType, n = order.KeyLength](const char* a, const char* b) {
        return CdxCompareKeys(std::string(a, n), std::string(b, n), int(n), keyType);
      };
    }
    orders.push_back(std::move(order));
  }
  FSort = std::make_unique<TKeySort>(FFileName + ".SRT", std::move(orders));
  FLoading = true;
}

std::unique_ptr<TDBFIndexFile> MakeCDXFile(TDBFDBase* parent, const std::string& fileName,
                                           bool isNew, const TIndexFieldArray& fields) {
  auto file = std::make_unique<TCDXFile>(parent, fileName, isNew, fields);
  if (!isNew) file->Open();
  return file;
}

}  // namespace vex
