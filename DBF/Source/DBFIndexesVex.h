// DBFIndexesVex: the production index file of a table as the table code sees
// it. TDBFIndexFile is the abstract plug-in contract the MDX and CDX files
// implement; the table reaches its index file only through these slots and
// through its own GetIndexClass, GetIndexExt, OpenProductionIndex and
// GetIndexKeyData. One object per open table, owned by the table object; not
// thread-safe. Keys are byte strings of the tag's key length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DBFIndexes.h"
#include "DBFSearchPath.h"
#include "DBFUtils.h"

namespace vex {

class TDBFDBase;
class TFileStream;
class TStrings;

enum TIndexFileType : uint8_t { itNDX, itMDX, itCDX, itNTX };

enum TDBFExpression : uint8_t {
  deNONE,
  deABS,
  deALLTRIM,
  deCHR,
  deINT,
  deFLOOR,
  deLEFT,
  deLOWER,
  deLTRIM,
  deRIGHT,
  deROUND,
  deSTR,
  deSUBSTR,
  deTRIM,
  deUPPER,
  deVAL
};

// A tag's key expression: a function over one field with up to two arguments.
struct TDBFExpressionValue {
  TDBFExpression DbfExpression = deNONE;
  int32_t FieldNo = -1;  // -1: the expression names no field of the table
  int32_t Args[2] = {0, 0};
};
using TDBFExpressionArray = std::vector<TDBFExpressionValue>;

class TDBFIndexFile {
 public:
  // Stores the table and the file name; a concrete class creates (isNew) or
  // opens the file in its own Create step, with the tags of indexFields.
  TDBFIndexFile(TDBFDBase* parent, std::string fileName)
      : FDBF(parent), FFileName(std::move(fileName)) {}
  virtual ~TDBFIndexFile() = default;
  TDBFIndexFile(const TDBFIndexFile&) = delete;
  TDBFIndexFile& operator=(const TDBFIndexFile&) = delete;

  virtual int CompareKeys(const std::string& key1, const std::string& key2, int keyLength,
                          char keyType) = 0;
  virtual void SeekBlock(int32_t blockNo) = 0;
  virtual void ReadBlock(int32_t blockNo, std::string& buffer) = 0;
  virtual void WriteBlock(int32_t blockNo, const std::string& buffer) = 0;

  virtual void Open() = 0;
  virtual void Close() {}
  // The stream of the open index file, through which every write of it goes
  // (nullptr: none open).
  virtual TFileStream* FileStream() { return nullptr; }
  virtual void ZapIndex() = 0;
  virtual int GetIndexNo(const std::string& indexName) = 0;
  virtual int GetIndexCount() { return 0; }
  virtual std::string GetIndexName(int idxNo) = 0;
  // The name DeleteIndex finds tag idxNo by (a CDX file answers GetIndexName
  // with the tag's expression).
  virtual std::string GetIndexTagName(int idxNo) { return GetIndexName(idxNo); }
  virtual bool GetIndexIsValid(int) { return false; }
  virtual bool GetIndexIsDescending(int) { return false; }
  virtual bool GetIndexIsUnique(int) { return false; }
  virtual char GetIndexKeyType(int idxNo) = 0;
  virtual int GetIndexKeyLength(int idxNo) = 0;
  virtual bool GetIndexNullable(int) { return false; }
  // The names of the fields the tags index.
  virtual void GetIndexFields(std::vector<std::string>& list) = 0;
  // A tag with a FOR filter: its keys depend on more than its field.
  virtual bool GetIndexHasFilter(int) { return false; }
  // The key expression of tag idxNo as stored.
  virtual std::string GetIndexExpressionText(int) { return {}; }
  virtual void AddIndex(int fieldNo, const std::string& indexName,
                        const TDBFExpressionValue& expression) = 0;
  virtual void DeleteIndex(const std::string& indexName) = 0;
  // Search paths (DBFSearchPath.h) of tag idxNo. Inc/DecEntryNo step a path
  // to the next (previous) entry of the tag and answer false, leaving it
  // where it was, at the end. The Find calls answer the path of the first
  // (last) entry equal to value, or of the place value would go.
  virtual bool IncEntryNo(TDBFSearchPath& path, int idxNo) = 0;
  virtual bool DecEntryNo(TDBFSearchPath& path, int idxNo) = 0;
  virtual TDBFSearchPath GetLeftmostEntry(int idxNo) = 0;
  virtual TDBFSearchPath GetRightmostEntry(int idxNo) = 0;
  virtual TDBFSearchPath FindFirstEntry(int idxNo, const std::string& value, bool& isFound) = 0;
  virtual TDBFSearchPath FindLastEntry(int idxNo, const std::string& value, bool& isFound) = 0;
  // The last entry equal to value from firstEntry on.
  virtual TDBFSearchPath GetEqualRightEntry(const TDBFSearchPath& firstEntry, int idxNo,
                                            const std::string& value, bool& isFound) = 0;
  // Appends the record numbers of the entries from firstEntry to lastEntry.
  virtual void FillListByEntries(const TDBFSearchPath& firstEntry, const TDBFSearchPath& lastEntry,
                                 int idxNo, std::vector<int32_t>& list) = 0;
  // The descent from the root for value.
  virtual TDBFSearchPath Find(int idxNo, const std::string& value, bool& isFound) = 0;
  // Keys of record recNo (counted from 1).
  virtual void Add(int idxNo, int32_t recNo, const std::string& value) = 0;
  virtual void Delete(int idxNo, int32_t recNo, const std::string& value) = 0;

  // The expression of tag idxNo (its field and function).
  const TDBFExpressionValue& GetIndexExpression(int idxNo) const { return FExpressions.at(idxNo); }
  const std::string& FileName() const { return FFileName; }

 protected:
  TDBFDBase* FDBF;
  int32_t FPageSize = 512;
  std::string FFileName;
  TDBFExpressionArray FExpressions;
};

}  // namespace vex
