// DBFKeySort: the keys of the tags of one index file that is being built at
// once (CREATE INDEX, REINDEX, PACK: every load after ZapIndex), sorted in
// bounded memory. One instance per load, owned by the index file object that
// gathers the keys; not thread-safe.
//
// Each tag's keys are gathered compactly: one flat buffer per tag of fixed
// entries (the key's bytes, then the record number), no allocation per key.
// Once the entries of all tags together (with the room their sort needs)
// pass the budget (KeySortBudget, 32 MiB), every tag's buffer is sorted and
// written to the run file as one run, and gathering goes on in the emptied
// buffers. A tag's merge reads its runs back through a small buffer each and
// merges them with the part still in memory.
//
// Order: the tag's key comparison, then the record number; a descending tag
// reverses both (as adding the keys one by one orders equal keys). Record
// numbers of one tag are distinct, so the order is total and the result does
// not depend on how the keys were cut into runs.
//
// The run file lies beside the index file (its name plus ".SRT", never taken
// for a table) and goes through the file-operations seam (FileOps.h). It is
// created on the first spill and its name removed at once: the open
// descriptor keeps its bytes until it closes, so no path (success, error,
// exception, a process that dies) leaves it behind. Should that removal fail,
// the name is removed again when the sort ends.
//
// States:
//   gathering   Add takes keys of any tag; a spill may raise (the run file
//               cannot be created or written): the sort is then failed.
//   merging     after StartMerge(tag): Next gives that tag's entries in
//               order; StartMerge of another tag (or the same one again)
//               starts over. Add is no longer allowed. A short read of the
//               run file raises: the sort is then failed.
//   failed      after any error (a spill, a read, a comparison that raises):
//               every call but the destructor raises.
// Every error names the run file and what failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vex {

inline constexpr size_t kDefaultKeySortBudget = size_t(32) << 20;

// The bytes of gathered keys past which the sorts spill runs (process-wide;
// tests lower it to make builds spill).
size_t KeySortBudget();
void SetKeySortBudget(size_t bytes);

// How the keys of one tag compare.
enum class TKeyCompareKind {
  Bytes,   // unsigned bytes
  Text,    // unsigned bytes, equal from the first position where both hold a zero byte
  Custom,  // Compare below
};

struct TKeyOrder {
  size_t KeyLength = 0;
  TKeyCompareKind Kind = TKeyCompareKind::Bytes;
  // Sign of a - b over KeyLength bytes (Custom only).
  std::function<int(const char* a, const char* b)> Compare;
  // Keys, and equal keys' record numbers, in descending order.
  bool Descending = false;
};

class TKeySort {
 public:
  TKeySort(std::string runFileName, std::vector<TKeyOrder> tags);
  ~TKeySort();
  TKeySort(const TKeySort&) = delete;
  TKeySort& operator=(const TKeySort&) = delete;

  // Gathers the first KeyLength bytes of key under recNo for tag.
  void Add(int tag, const char* key, int32_t recNo);
  uint64_t Count(int tag) const;
  // The greatest record number gathered for tag (0 when none).
  int32_t MaxRecNo(int tag) const;
  // Runs written to the run file so far, over all tags.
  size_t SpilledRuns() const { return FRunCount; }
  const std::string& RunFileName() const { return FRunFileName; }

  // Starts (or starts over) the ordered walk of tag's entries.
  void StartMerge(int tag);
  // The next entry of the walk: false at its end. key stays valid until the
  // next call.
  bool Next(const char*& key, int32_t& recNo);

 private:
  struct TTag;
  struct TCursor;
  int CompareEntries(const TTag& tag, const char* a, const char* b) const;
  void SortInMemory(TTag& tag);
  void BeginWalk(int tag);
  bool Step(const char*& key, int32_t& recNo);
  void SpillAll();
  void OpenRunFile();
  void WriteRun(const char* bytes, size_t size);
  void ReadRun(char* buffer, size_t size, int64_t offset);
  void Fill(TCursor& cursor);
  void CheckUsable() const;
  [[noreturn]] void Fail(const std::string& what);

  std::string FRunFileName;
  std::vector<std::unique_ptr<TTag>> FTags;
  size_t FGathered = 0;  // bytes of entries and sort room over all tags
  int FRunFd = -1;
  bool FNameLeft = false;  // the run file's name still stands
  int64_t FRunEnd = 0;
  size_t FRunCount = 0;
  bool FFailed = false;
  bool FMerging = false;
  // The walk of StartMerge: a cursor per run and the in-memory part, and a
  // heap of the cursors that still hold entries.
  TTag* FWalkTag = nullptr;
  std::vector<std::unique_ptr<TCursor>> FCursors;
  std::vector<TCursor*> FHeap;
  TCursor* FLast = nullptr;  // the cursor whose entry Next gave last
};

}  // namespace vex
