#include "DBFKeySort.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "Exceptions.h"
#include "FileOps.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

std::atomic<size_t> gBudget{kDefaultKeySortBudget};

// An entry's place in the order of the in-memory part: the first 8 bytes of
// its key as a big-endian number, so that most comparisons never reach the
// entries (0 for keys of a custom order), and the entry's number.
struct TSlot {
  uint32_t PrefixHigh, PrefixLow, Index;
};
// The sort's bytes for one entry beside the entry itself.
constexpr size_t kSortSlot = sizeof(TSlot);
// Bytes written to the run file at once, and the most read ahead per run (a
// merge reads ahead at most a quarter of the budget over all its runs).
constexpr size_t kWriteChunk = size_t(1) << 20;
constexpr size_t kMaxReadAhead = size_t(256) << 10;

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

size_t KeySortBudget() { return gBudget.load(); }
void SetKeySortBudget(size_t bytes) { gBudget.store(std::max<size_t>(bytes, 1)); }

struct TKeySort::TTag {
  TKeyOrder Order;
  size_t EntrySize = 0;  // key bytes + record number
  std::string Entries;   // the in-memory part, as gathered
  // The in-memory part's entries in order (valid while Sorted.size() equals
  // the number of entries).
  std::vector<TSlot> Sorted;
  struct TRun {
    int64_t Offset;
    uint64_t Count;
  };
  std::vector<TRun> Runs;
  uint64_t Total = 0;
  int32_t MaxRecNo = 0;
  size_t InMemory() const { return Entries.size() / EntrySize; }
};

// One source of a merge: a run of the run file read through a buffer, or the
// tag's in-memory part.
struct TKeySort::TCursor {
  bool InMemory = false;
  int64_t Offset = 0;  // the run's next unread byte
  uint64_t Left = 0;   // entries not read yet
  std::string Buffer;
  size_t At = 0, Have = 0;  // entry at, entries in Buffer (or in Sorted)
  const char* Current = nullptr;
};

TKeySort::TKeySort(std::string runFileName, std::vector<TKeyOrder> tags)
    : FRunFileName(std::move(runFileName)) {
  for (TKeyOrder& order : tags) {
    auto tag = std::make_unique<TTag>();
    assert(order.KeyLength > 0);
    assert(order.Kind != TKeyCompareKind::Custom || order.Compare);
    tag->EntrySize = order.KeyLength + sizeof(int32_t);
    tag->Order = std::move(order);
    FTags.push_back(std::move(tag));
  }
}

TKeySort::~TKeySort() {
  if (FRunFd >= 0) FileOps().Close(FRunFd);
  if (FNameLeft) FileOps().Remove(FRunFileName.c_str());
}

void TKeySort::Fail(const std::string& what) {
  FFailed = true;
  throw Exception(Format("%s: %s", ExtractFileName(FRunFileName), what));
}

void TKeySort::CheckUsable() const {
  if (FFailed) {
    throw Exception(
        Format("%s: the sort of the index keys failed before", ExtractFileName(FRunFileName)));
  }
}

uint64_t TKeySort::Count(int tag) const { return FTags.at(size_t(tag))->Total; }
int32_t TKeySort::MaxRecNo(int tag) const { return FTags.at(size_t(tag))->MaxRecNo; }

void TKeySort::Add(int tagNo, const char* key, int32_t recNo) {
  CheckUsable();
  assert(!FMerging);
  TTag& tag = *FTags.at(size_t(tagNo));
  if (FGathered + tag.EntrySize + kSortSlot > KeySortBudget() && FGathered > 0) SpillAll();
  tag.Entries.append(key, tag.Order.KeyLength);
  char number[sizeof(int32_t)];
  std::memcpy(number, &recNo, sizeof number);
  tag.Entries.append(number, sizeof number);
  FGathered += tag.EntrySize + kSortSlot;
  ++tag.Total;
  tag.MaxRecNo = std::max(tag.MaxRecNo, recNo);
}

int TKeySort::CompareEntries(const TTag& tag, const char* a, const char* b) const {
  const size_t n = tag.Order.KeyLength;
  int c = 0;
  switch (tag.Order.Kind) {
    case TKeyCompareKind::Bytes:
      c = std::memcmp(a, b, n);
      break;
    case TKeyCompareKind::Text:
      c = std::memcmp(a, b, n);
      if (c != 0) {
        // Equal from the first position where both hold a zero byte.
        const size_t at = size_t(std::mismatch(a, a + n, b).first - a);
        if (std::memchr(a, 0, at)) c = 0;
      }
      break;
    case TKeyCompareKind::Custom:
      c = tag.Order.Compare(a, b);
      break;
  }
  if (c == 0) {
    int32_t ra = 0, rb = 0;
    std::memcpy(&ra, a + n, sizeof ra);
    std::memcpy(&rb, b + n, sizeof rb);
    c = ra < rb ? -1 : ra > rb ? 1 : 0;
  }
  c = c < 0 ? -1 : c > 0 ? 1 : 0;
  return tag.Order.Descending ? -c : c;
}

void TKeySort::SortInMemory(TTag& tag) {
  const size_t count = tag.InMemory();
  if (tag.Sorted.size() == count) return;
  tag.Sorted.resize(count);
  const char* base = tag.Entries.data();
  const size_t size = tag.EntrySize;
  const size_t n = tag.Order.KeyLength;
  const bool text = tag.Order.Kind == TKeyCompareKind::Text;
  // The prefix starts after the bytes every key of the part shares (in a
  // text key, never past a zero byte): a marker byte or a common leading
  // text tells no key from another.
  size_t from = 0, to = tag.Order.Kind == TKeyCompareKind::Custom ? 0 : n;
  if (count > 0 && to > 0) {
    const char* first = base;
    size_t common = n;
    if (text) common = size_t(std::find(first, first + n, '\0') - first);
    for (size_t i = 1; i < count && common > 0; ++i) {
      const char* key = base + i * size;
      common = size_t(std::mismatch(first, first + common, key).first - first);
    }
    from = common;
  }
  for (size_t i = 0; i < count; ++i) {
    // A text key compares nothing past a zero byte: the prefix holds zeros
    // there, and equal prefixes leave the order to the whole comparison.
    const auto* key = reinterpret_cast<const uint8_t*>(base + i * size);
    uint64_t prefix = 0;
    bool ended = false;
    for (size_t b = from; b < from + 8; ++b) {
      const uint8_t byte = b < to && !ended ? key[b] : 0;
      if (byte == 0 && text) ended = true;
      prefix = prefix << 8 | byte;
    }
    tag.Sorted[i] = {uint32_t(prefix >> 32), uint32_t(prefix), uint32_t(i)};
  }
  const bool descending = tag.Order.Descending;
  try {
    std::sort(tag.Sorted.begin(), tag.Sorted.end(), [&](const TSlot& x, const TSlot& y) {
      if (x.PrefixHigh != y.PrefixHigh) return (x.PrefixHigh < y.PrefixHigh) != descending;
      if (x.PrefixLow != y.PrefixLow) return (x.PrefixLow < y.PrefixLow) != descending;
      return CompareEntries(tag, base + size_t(x.Index) * size, base + size_t(y.Index) * size) < 0;
    });
  } catch (...) {
    // A custom comparison that raises (keys of a type that has no order)
    // leaves no order behind.
    tag.Sorted.clear();
    FFailed = true;
    throw;
  }
}

void TKeySort::OpenRunFile() {
  FRunFd = FileOps().Open(FRunFileName.c_str(), TFileOpenMode::CreateNew);
  if (FRunFd < 0 && errno == EEXIST) {
    // A run file left by a process that died between creating it and
    // removing its name: nobody else builds this index now.
    FileOps().Remove(FRunFileName.c_str());
    FRunFd = FileOps().Open(FRunFileName.c_str(), TFileOpenMode::CreateNew);
  }
  if (FRunFd < 0) Fail("cannot create the run file of sorted index keys: " + ErrnoText(errno));
  // The descriptor keeps the bytes; the name goes at once.
  FNameLeft = FileOps().Remove(FRunFileName.c_str()) != 0;
}

void TKeySort::WriteRun(const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    errno = 0;
    const int64_t put = FileOps().WriteAt(FRunFd, bytes + done, size - done, FRunEnd);
    if (put <= 0) {
      Fail(Format("writing %d bytes of sorted index keys at offset %d failed: %s",
                  int64_t(size - done), FRunEnd,
                  put < 0 ? ErrnoText(errno) : std::string("nothing written")));
    }
    done += size_t(put);
    FRunEnd += put;
  }
}

void TKeySort::ReadRun(char* buffer, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    errno = 0;
    const int64_t got =
        FileOps().ReadAt(FRunFd, buffer + done, size - done, offset + int64_t(done));
    if (got <= 0) {
      Fail(Format("reading %d bytes of sorted index keys at offset %d found %s", int64_t(size),
                  offset,
                  got < 0 ? "an error: " + ErrnoText(errno)
                          : Format("the file ending after %d of them", int64_t(done))));
    }
    done += size_t(got);
  }
}

void TKeySort::SpillAll() {
  if (FRunFd < 0) OpenRunFile();
  std::string chunk;
  for (const std::unique_ptr<TTag>& t : FTags) {
    TTag& tag = *t;
    const size_t count = tag.InMemory();
    if (count == 0) continue;
    SortInMemory(tag);
    const int64_t start = FRunEnd;
    chunk.clear();
    for (const TSlot& slot : tag.Sorted) {
      chunk.append(tag.Entries, size_t(slot.Index) * tag.EntrySize, tag.EntrySize);
      if (chunk.size() >= kWriteChunk) {
        WriteRun(chunk.data(), chunk.size());
        chunk.clear();
      }
    }
    WriteRun(chunk.data(), chunk.size());
    tag.Runs.push_back({start, count});
    ++FRunCount;
    tag.Entries.clear();
    tag.Sorted.clear();
  }
  FGathered = 0;
}

void TKeySort::Fill(TCursor& cursor) {
  const size_t size = FWalkTag->EntrySize;
  const size_t room = cursor.Buffer.size() / size;
  const size_t take = size_t(std::min<uint64_t>(cursor.Left, room));
  ReadRun(cursor.Buffer.data(), take * size, cursor.Offset);
  cursor.Offset += int64_t(take * size);
  cursor.Left -= take;
  cursor.At = 0;
  cursor.Have = take;
  cursor.Current = cursor.Buffer.data();
}

void TKeySort::StartMerge(int tagNo) {
  CheckUsable();
  try {
    BeginWalk(tagNo);
  } catch (...) {
    FFailed = true;
    throw;
  }
}

bool TKeySort::Next(const char*& key, int32_t& recNo) {
  CheckUsable();
  try {
    return Step(key, recNo);
  } catch (...) {
    FFailed = true;
    throw;
  }
}

void TKeySort::BeginWalk(int tagNo) {
  FMerging = true;
  TTag& tag = *FTags.at(size_t(tagNo));
  FWalkTag = &tag;
  FCursors.clear();
  FHeap.clear();
  FLast = nullptr;
  SortInMemory(tag);
  // Each run reads ahead through a share of the budget.
  const size_t share = KeySortBudget() / 4 / (tag.Runs.size() + 1);
  const size_t perRun = std::max<size_t>(16, std::min(kMaxReadAhead, share) / tag.EntrySize);
  for (const TTag::TRun& run : tag.Runs) {
    auto cursor = std::make_unique<TCursor>();
    cursor->Offset = run.Offset;
    cursor->Left = run.Count;
    cursor->Buffer.resize(perRun * tag.EntrySize);
    if (run.Count > 0) Fill(*cursor);
    FCursors.push_back(std::move(cursor));
  }
  if (!tag.Sorted.empty()) {
    auto cursor = std::make_unique<TCursor>();
    cursor->InMemory = true;
    cursor->Have = tag.Sorted.size();
    cursor->Current = tag.Entries.data() + size_t(tag.Sorted[0].Index) * tag.EntrySize;
    FCursors.push_back(std::move(cursor));
  }
  for (const std::unique_ptr<TCursor>& cursor : FCursors) {
    if (cursor->Have > 0) FHeap.push_back(cursor.get());
  }
  std::make_heap(FHeap.begin(), FHeap.end(), [this](const TCursor* x, const TCursor* y) {
    return CompareEntries(*FWalkTag, x->Current, y->Current) > 0;
  });
}

bool TKeySort::Step(const char*& key, int32_t& recNo) {
  assert(FMerging && FWalkTag);
  const TTag& tag = *FWalkTag;
  auto later = [this](const TCursor* x, const TCursor* y) {
    return CompareEntries(*FWalkTag, x->Current, y->Current) > 0;
  };
  if (TCursor* last = FLast) {
    FLast = nullptr;
    bool more = true;
    if (++last->At < last->Have) {
      last->Current = last->InMemory
                          ? tag.Entries.data() + size_t(tag.Sorted[last->At].Index) * tag.EntrySize
                          : last->Buffer.data() + last->At * tag.EntrySize;
    } else if (!last->InMemory && last->Left > 0) {
      Fill(*last);
    } else {
      more = false;
    }
    if (more) {
      FHeap.push_back(last);
      std::push_heap(FHeap.begin(), FHeap.end(), later);
    }
  }
  if (FHeap.empty()) return false;
  std::pop_heap(FHeap.begin(), FHeap.end(), later);
  FLast = FHeap.back();
  FHeap.pop_back();
  key = FLast->Current;
  std::memcpy(&recNo, FLast->Current + tag.Order.KeyLength, sizeof recNo);
  return true;
}

}  // namespace vex
