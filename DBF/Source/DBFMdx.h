// DBFMdx: the dBase multiple-index file (".MDX") of dBase IV, V and VII
// tables: up to 48 tags, each a B-tree of fixed-length keys whose leaves point
// to record numbers counted from 1. One object per open table, owned by it;
// not thread-safe.
//
// The file is untrusted: the header, every tag and index header are checked
// when it opens, and every block when it is read (key count, links against
// the file size), so a damaged file raises an error naming the file, the
// offset and what was expected instead of reading out of bounds or looping.
//
// File layout (little-endian; page = 512 bytes, block = 2 pages)
//   offset            size        content
//   0                 47          file header (kMdx... below), rest of page 0 zero
//   512               2048/1536   tag slots of 32 (version 2) or 43 (version 3)
//                                 bytes; slot 0 is a dummy, tag i is slot i + 1
//   page n * 512      1024        a tag's index header, or a tree block:
//                                 key count, link, entries of pointer + key
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBFIndexesVex.h"
#include "DBFKeySort.h"
#include "Streams.h"

namespace vex {

// The 12-byte dBase "N" key: exponent byte (integer digits + 52), sign and
// digit count byte, 10 bytes of packed decimal digits.
std::string DBaseNumericKey(const std::string& decimalText);
std::string DBaseNumericKey(double value);
// Compares two such keys as decimals (-1, 0, 1).
int CompareDBaseNumeric(const std::string& key1, const std::string& key2);

struct TMDXTag {
  int32_t HeaderPageNo = 0;
  std::string Name;
  char KeyType = 0;
};

struct TMDXIndexHeader {
  std::string Bytes;  // the 260 bytes as stored
  int32_t RootPage() const;
  void SetRootPage(int32_t page);
  int32_t KeyLen() const;
  int32_t MaxNumKeys() const;
  int32_t KeyRecLen() const;
  uint8_t KeyFormat() const;
  char KeyType() const;
  bool ForExist() const;
  std::string Expression() const;
};

class TMDXFile : public TDBFIndexFile {
 public:
  // Creates (isNew, with one tag per entry of indexFields) or opens fileName.
  TMDXFile(TDBFDBase* parent, const std::string& fileName, bool isNew,
           const TIndexFieldArray& indexFields);
  ~TMDXFile() override;

  int CompareKeys(const std::string& key1, const std::string& key2, int keyLength,
                  char keyType) override;
  void SeekBlock(int32_t blockNo) override;
  void ReadBlock(int32_t blockNo, std::string& buffer) override;
  void WriteBlock(int32_t blockNo, const std::string& buffer) override;

  void Open() override;
  TFileStream* FileStream() override { return FFileStream.get(); }
  void Close() override;
  void ZapIndex() override;
  int GetIndexNo(const std::string& indexName) override;
  int GetIndexCount() override { return int(FIndexHeaders.size()); }
  std::string GetIndexName(int idxNo) override { return FTags.at(idxNo).Name; }
  bool GetIndexIsValid(int) override { return true; }
  bool GetIndexIsDescending(int idxNo) override;
  bool GetIndexIsUnique(int idxNo) override;
  bool GetIndexHasFilter(int idxNo) override { return FIndexHeaders.at(idxNo).ForExist(); }
  std::string GetIndexExpressionText(int idxNo) override {
    return FIndexHeaders.at(idxNo).Expression();
  }
  char GetIndexKeyType(int idxNo) override { return FIndexHeaders.at(idxNo).KeyType(); }
  int GetIndexKeyLength(int idxNo) override { return FIndexHeaders.at(idxNo).KeyLen(); }
  void GetIndexFields(std::vector<std::string>& list) override;
  void AddIndex(int fieldNo, const std::string& indexName,
                const TDBFExpressionValue& expression) override;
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

  int Version() const { return FVersion; }
  const std::string& HeaderBytes() const { return FHeader; }
  const TMDXIndexHeader& IndexHeader(int idxNo) const { return FIndexHeaders.at(idxNo); }

 private:
  void CreateNew();
  void WriteHeader();
  void WriteIndexHeader(int idxNo);
  int32_t TagSize() const { return FVersion == 3 ? 43 : 32; }
  int32_t FirstDataPage() const { return FVersion == 3 ? 6 : 4; }
  int32_t NumPages() const;
  void SetNumPages(int32_t pages);
  // Reads a tree block of tag idxNo and checks its key count.
  void ReadTreeBlock(int idxNo, int32_t blockNo, std::string& block);
  // The same block as the cache holds it, without a copy: valid until the
  // next read or write of a block.
  const std::string& TreeBlock(int idxNo, int32_t blockNo);
  int32_t KeyCount(const std::string& block) const;
  int32_t EntryPointer(int idxNo, const std::string& block, int entry) const;
  std::string EntryKey(int idxNo, const std::string& block, int entry) const;
  bool BlockIsLeaf(int idxNo, const std::string& block) const;
  int LastValidEntry(int idxNo, const std::string& block) const;
  int MaxDepth() const;
  TDBFSearchPath Descend(int idxNo, bool leftmost);
  // Steps level of path (and every level below it) to the next or previous
  // entry; false at the end or once the walk's budget is spent.
  bool StepLevel(TDBFSearchPath& path, size_t level, int idxNo, bool forward, int& budget);
  bool StepPath(TDBFSearchPath& path, int idxNo, bool forward);
  int32_t AllocateBlock(int idxNo, std::string& block);
  // Inserts (pointer, key) at the position of path's level (-1: a new root
  // above the old one), splitting full blocks upwards.
  void InsertEntry(int idxNo, const TDBFSearchPath& path, int level, const std::string& key,
                   int32_t pointer, int32_t rightPointer);
  // Raises once a walk has seen more keys than the file could hold.
  void CheckWalk(int idxNo, const TDBFSearchLevel& at, size_t seen);
  // Writes bytes at offset (raising failText when short) and keeps the
  // file size in step.
  void WriteAt(int64_t offset, const std::string& bytes, const char* failText);
  void CacheBlock(int32_t blockNo, const std::string& buffer);
  // Starts a search or a change: gathered keys are built, and a shared
  // file's blocks and size are read afresh unless HoldingUnbroken.
  void BeginAccess();
  // CompareKeys over n bytes of each key.
  int CompareKeyBytes(const char* key1, const char* key2, size_t n, char keyType) const;
  // Builds the gathered keys into their (emptied) tags.
  void FinishLoad() override;
  void BuildTag(int idxNo, TKeySort& sort);
  // Ends a load that failed: the root of every tag from fromTag on reads as
  // damage (best effort: the first error is the one raised).
  void AbandonLoad(size_t fromTag = 0) noexcept;
  [[noreturn]] void Damaged(int64_t offset, const std::string& what) const;

  std::unique_ptr<TFileStream> FFileStream;
  int FVersion = 2;
  std::string FHeader;  // the first page
  std::vector<TMDXTag> FTags;
  std::vector<TMDXIndexHeader> FIndexHeaders;
  // The file's size: read at Open (and at each search of a shared file),
  // then kept by the writes.
  int64_t FFileSize = 0;
  // Blocks read or written, by page: written through, the least recently
  // used going first past kBlockCacheBytes (a tag of 200,000 numeric keys
  // takes about 3.5 MB). Kept from one statement to the next while the
  // holding lasts; emptied by Open, by BeginAccess once it broke, and by a
  // failed write.
  TIndexPageCache<int32_t, std::string> FBlockCache{kBlockCacheBytes};
  static constexpr size_t kBlockCacheBytes = size_t(8) << 20;
  // The load after ZapIndex:
  //   idle      FSort is empty: Add inserts each key into its tag's tree.
  //   loading   FLoading: Add gathers the keys of each tag in FSort until
  //             the next other call builds them (FinishLoad). A failed
  //             gathering (a spill of keys) abandons the load: every root
  //             reads as damage, and the file is idle again.
  bool FLoading = false;
  std::unique_ptr<TKeySort> FSort;
  // The path a step started from (StepPath), put back when it cannot step.
  std::vector<TDBFSearchLevel> FStepSaved;
};

// The index-class factory of dBase IV, V and VII tables.
std::unique_ptr<TDBFIndexFile> MakeMDXFile(TDBFDBase* parent, const std::string& fileName,
                                           bool isNew, const TIndexFieldArray& fields);

}  // namespace vex
