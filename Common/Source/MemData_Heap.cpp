// Record blocks and the string heap.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Exceptions.h"
#include "LargePages.h"
#include "MemData.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace vex {

// ---------------------------------------------------------------------------
// TBlockPool
//
// Chunk layout: TChunk, padded to kChunkHeaderSize, then spans end to end up
// to Cut. Span: TSpan (kSpanHeaderSize), the block, and in builds with the
// address sanitizer a poisoned gap that catches a write past the block.
// Chunks below kLargePageSize come from malloc, larger ones are mapped
// (with the address sanitizer every chunk comes from malloc, so that its
// leak checker sees the pointers records hold).

struct TBlockPool::TChunk {
  TChunk* Prev;
  TChunk* Next;
  size_t Size;        // bytes, this header included
  size_t Cut;         // bytes cut into spans, from the chunk's start
  size_t Live;        // spans handed out
  size_t MappedSize;  // 0: from malloc; else the mapping's length
};

struct TBlockPool::TSpan {
  TChunk* Chunk;
  size_t Size;  // bytes, this header included; a multiple of 16
  TSpan* Prev;  // free list of its size, while free
  TSpan* Next;
  bool IsFree;
};

namespace {

constexpr size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

void* SysAlloc(size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

constexpr size_t kChunkHeaderSize = 64;
constexpr size_t kSpanHeaderSize = 48;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSpanGap = 32;
constexpr bool kChunksFromMalloc = true;
#else
constexpr size_t kSpanGap = 0;
constexpr bool kChunksFromMalloc = false;
#endif

// Mapped chunks of kMaxChunkSize that pools gave back, kept for the next
// pool that needs one: a query run again finds its memory already backed by
// the system instead of faulting every page in again. Process-wide, at most
// kKeptChunks (32 MB), so a process that ran one large query does not hold
// much more than a small one would; the rest is unmapped.
class TKeptChunks {
 public:
  static constexpr size_t kKeptChunks = 4;
  static TKeptChunks& Instance() {
    static TKeptChunks kept;
    return kept;
  }
  void* Take() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FChunks.empty()) return nullptr;
    void* chunk = FChunks.back();
    FChunks.pop_back();
    return chunk;
  }
  bool Keep(void* chunk) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FChunks.size() >= kKeptChunks) return false;
    FChunks.push_back(chunk);
    return true;
  }

 private:
  std::mutex FLock;
  std::vector<void*> FChunks;
};

}  // namespace

void* TBlockPool::Alloc(size_t size) {
  static_assert(sizeof(TChunk) <= kChunkHeaderSize && kChunkHeaderSize % 16 == 0);
  static_assert(sizeof(TSpan) <= kSpanHeaderSize && kSpanHeaderSize % 16 == 0);
  const size_t need = RoundUp(kSpanHeaderSize + size + kSpanGap, 16);
  TSpan* span = nullptr;
  TFreeList& list = FreeListOf(need);
  if (list.First != nullptr) {
    span = list.First;
    UnlinkFree(span);
    ++span->Chunk->Live;
  } else {
    TChunk* chunk = FChunks;
    if (chunk == nullptr || chunk->Size - chunk->Cut < need) chunk = NewChunk(need);
    span = reinterpret_cast<TSpan*>(reinterpret_cast<char*>(chunk) + chunk->Cut);
    ASAN_UNPOISON_MEMORY_REGION(span, kSpanHeaderSize);
    chunk->Cut += need;
    ++chunk->Live;
    span->Chunk = chunk;
    span->Size = need;
  }
  span->IsFree = false;
  span->Prev = span->Next = nullptr;
  FBytesInUse += need;
  char* block = reinterpret_cast<char*>(span) + kSpanHeaderSize;
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  return block;
}

void TBlockPool::Free(void* block) {
  if (block == nullptr) return;
  TSpan* span = reinterpret_cast<TSpan*>(static_cast<char*>(block) - kSpanHeaderSize);
  VEX_ASSERT(!span->IsFree);
  TChunk* chunk = span->Chunk;
  ASAN_POISON_MEMORY_REGION(block, span->Size - kSpanHeaderSize);
  FBytesInUse -= span->Size;
  if (--chunk->Live != 0) {
    TFreeList& list = FreeListOf(span->Size);
    span->IsFree = true;
    span->Prev = nullptr;
    span->Next = list.First;
    if (list.First != nullptr) list.First->Prev = span;
    list.First = span;
    return;
  }
  if (chunk != FChunks) {
    ReleaseChunk(chunk);
    return;
  }
  // The newest chunk starts over: its free spans leave their lists.
  for (size_t at = kChunkHeaderSize; at < chunk->Cut;) {
    TSpan* other = reinterpret_cast<TSpan*>(reinterpret_cast<char*>(chunk) + at);
    at += other->Size;
    if (other->IsFree) UnlinkFree(other);
  }
  chunk->Cut = kChunkHeaderSize;
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(chunk) + kChunkHeaderSize,
                            chunk->Size - kChunkHeaderSize);
}

void TBlockPool::FreeAll() {
  while (FChunks != nullptr) ReleaseChunk(FChunks);
  FFreeLists.clear();
  FBytesInUse = 0;
}

size_t TBlockPool::ChunkCount() const {
  size_t count = 0;
  for (const TChunk* chunk = FChunks; chunk != nullptr; chunk = chunk->Next) ++count;
  return count;
}

TBlockPool::TChunk* TBlockPool::NewChunk(size_t minSize) {
  // An empty newest chunk too small for this block is given back first.
  if (FChunks != nullptr && FChunks->Live == 0) ReleaseChunk(FChunks);
  size_t size = std::max(FNextChunkSize, RoundUp(kChunkHeaderSize + minSize, 4096));
  // Chunks double up to kLastSmallChunkSize; then come one large page and
  // chunks of kMaxChunkSize.
  FNextChunkSize = FNextChunkSize >= kLargePageSize        ? kMaxChunkSize
                   : FNextChunkSize >= kLastSmallChunkSize ? kLargePageSize
                                                           : FNextChunkSize * 2;
  void* memory = nullptr;
  size_t mappedSize = 0;
  if (size < kLargePageSize || kChunksFromMalloc) {
    memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
  } else {
    size = RoundUp(size, kLargePageSize);
    if (size == kMaxChunkSize) memory = TKeptChunks::Instance().Take();
    if (memory == nullptr) memory = MapLargePages(size);
    mappedSize = size;
  }
  TChunk* chunk = static_cast<TChunk*>(memory);
  chunk->Prev = nullptr;
  chunk->Next = FChunks;
  chunk->Size = size;
  chunk->Cut = kChunkHeaderSize;
  chunk->Live = 0;
  chunk->MappedSize = mappedSize;
  if (FChunks != nullptr) FChunks->Prev = chunk;
  FChunks = chunk;
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(memory) + kChunkHeaderSize, size - kChunkHeaderSize);
  return chunk;
}

void TBlockPool::ReleaseChunk(TChunk* chunk) {
  for (size_t at = kChunkHeaderSize; at < chunk->Cut;) {
    TSpan* span = reinterpret_cast<TSpan*>(reinterpret_cast<char*>(chunk) + at);
    at += span->Size;
    if (span->IsFree) UnlinkFree(span);
  }
  if (chunk->Prev != nullptr)
    chunk->Prev->Next = chunk->Next;
  else
    FChunks = chunk->Next;
  if (chunk->Next != nullptr) chunk->Next->Prev = chunk->Prev;
  ASAN_UNPOISON_MEMORY_REGION(chunk, chunk->Size);
  if (chunk->MappedSize == 0)
    std::free(chunk);
  else if (chunk->MappedSize != kMaxChunkSize || !TKeptChunks::Instance().Keep(chunk))
    UnmapLargePages(chunk, chunk->MappedSize);
}

TBlockPool::TFreeList& TBlockPool::FreeListOf(size_t size) {
  for (TFreeList& list : FFreeLists)
    if (list.Size == size) return list;
  // An empty list is taken over for the new size.
  for (TFreeList& list : FFreeLists)
    if (list.First == nullptr) {
      list.Size = size;
      return list;
    }
  FFreeLists.push_back({size, nullptr});
  return FFreeLists.back();
}

void TBlockPool::UnlinkFree(TSpan* span) {
  VEX_ASSERT(span->IsFree);
  if (span->Prev != nullptr) {
    span->Prev->Next = span->Next;
  } else {
    for (TFreeList& list : FFreeLists)
      if (list.First == span) {
        list.First = span->Next;
        break;
      }
  }
  if (span->Next != nullptr) span->Next->Prev = span->Prev;
  span->IsFree = false;
  span->Prev = span->Next = nullptr;
}

// ---------------------------------------------------------------------------
// TBlockManager
//
// Block layout: TBlockHeader, then ItemCount items of kItemHeaderSize +
// RecordSize bytes each. Headers are packed, so every header field is read
// through the packed struct (never through a pointer to a field).

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

PItemHeader TBlockManager::ItemOfBlock(PBlockHeader block, int index) const {
  return reinterpret_cast<PItemHeader>(reinterpret_cast<char*>(block) + kBlockHeaderSize +
                                       static_cast<size_t>(index) * ItemSize());
}

void TBlockManager::AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAloneBlock) {
  VEX_ASSERT(RecordSize >= 0);
  block = static_cast<PBlockHeader>(FPool.Alloc(kBlockHeaderSize + itemCount * ItemSize()));
  block->ItemCount = itemCount;
  block->UsedItems = 0;
  block->Prev = nullptr;
  if (standAloneBlock) {
    block->Next = nullptr;
  } else {
    block->Next = FFirstBlock;
    if (FFirstBlock != nullptr) FFirstBlock->Prev = block;
    FFirstBlock = block;
  }
}

void TBlockManager::ReAllocBlock(PBlockHeader& block, uint16_t itemCount) {
  PBlockHeader old = block;
  PBlockHeader fresh =
      static_cast<PBlockHeader>(FPool.Alloc(kBlockHeaderSize + itemCount * ItemSize()));
  fresh->ItemCount = itemCount;
  fresh->UsedItems = 0;
  fresh->Prev = old->Prev;
  fresh->Next = old->Next;
  if (fresh->Prev != nullptr) fresh->Prev->Next = fresh;
  if (fresh->Next != nullptr) fresh->Next->Prev = fresh;
  if (FFirstBlock == old) FFirstBlock = fresh;
  if (FLastFilledBlock == old) FLastFilledBlock = fresh;
  FPool.Free(old);
  block = fresh;
}

void TBlockManager::FreeBlock(PBlockHeader block, bool standAloneBlock) {
  if (!standAloneBlock) {
    if (block->Prev != nullptr)
      block->Prev->Next = block->Next;
    else if (FFirstBlock == block)
      FFirstBlock = block->Next;
    if (block->Next != nullptr) block->Next->Prev = block->Prev;
  }
  if (FLastFilledBlock == block) FLastFilledBlock = nullptr;
  FPool.Free(block);
}

void TBlockManager::FreeAllBlocks() {
  while (FFirstBlock != nullptr) FreeBlock(FFirstBlock);
  FFirstFree = nullptr;
}

void TBlockManager::AddFreeBlock() {
  PBlockHeader block;
  AllocBlock(block, static_cast<uint16_t>(DefaultItemCount));
  for (int i = 0; i < DefaultItemCount; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    item->Block = block;
    item->Flag = kItemFree;
    PushFree(item);
  }
}

void TBlockManager::PushFree(PItemHeader item) {
  item->Prev = nullptr;
  item->Next = FFirstFree;
  if (FFirstFree != nullptr) FFirstFree->Prev = item;
  FFirstFree = item;
}

void TBlockManager::UnlinkFree(PItemHeader item) {
  if (item->Prev != nullptr)
    item->Prev->Next = item->Next;
  else
    FFirstFree = item->Next;
  if (item->Next != nullptr) item->Next->Prev = item->Prev;
}

void TBlockManager::AllocItem(PItemHeader& item) {
  if (FFirstFree == nullptr) AddFreeBlock();
  item = FFirstFree;
  VEX_ASSERT(item->Flag == kItemFree);
  UnlinkFree(item);
  item->Flag = kItemUsed;
  item->Serial = 0;
  item->Prev = nullptr;
  item->Next = nullptr;
  ++item->Block->UsedItems;
}

void TBlockManager::FreeItem(PItemHeader item) {
  VEX_ASSERT(item->Flag == kItemUsed);
  PBlockHeader block = item->Block;
  item->Flag = kItemFree;
  if (block->UsedItems > 1) {
    PushFree(item);
    --block->UsedItems;
    return;
  }
  // The block's last used item: take its free items off the list, free the block.
  for (int i = 0; i < block->ItemCount; ++i) {
    PItemHeader other = ItemOfBlock(block, i);
    if (other == item) continue;
    VEX_ASSERT(other->Flag == kItemFree);
    UnlinkFree(other);
  }
  FreeBlock(block);
}

// ---- Blocks an owner fills in place ----

// A taken-over block is marked in its header alone: its items are not
// written until AttachBlock hands the block back (the owner's fetch fills
// them, and a fresh block's pages are touched once).
void TBlockManager::AllocDetachedBlock(PBlockHeader& block, uint16_t itemCount) {
  AllocBlock(block, itemCount);
  block->UsedItems = kBlockTakenOver;
  FLastFilledBlock = block;
}

void TBlockManager::DetachBlock(PBlockHeader block) {
  VEX_ASSERT(block->UsedItems != kBlockTakenOver);
  for (int i = 0; i < block->ItemCount; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    if (item->Flag == kItemFree && item->Block == block) UnlinkFree(item);
  }
  block->UsedItems = kBlockTakenOver;
}

void TBlockManager::AttachBlock(PBlockHeader block, int usedCount) {
  VEX_ASSERT(block->UsedItems == kBlockTakenOver);
  VEX_ASSERT(usedCount >= 0 && usedCount <= block->ItemCount);
  for (int i = 0; i < usedCount; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    item->Block = block;
    item->Serial = 0;
    item->Flag = kItemUsed;
  }
  // The free tail goes on the list in index order.
  for (int i = usedCount; i < block->ItemCount; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    item->Block = block;
    item->Serial = 0;
    item->Flag = kItemFree;
    PushFree(item);
  }
  block->UsedItems = static_cast<int16_t>(usedCount);
}

void TBlockManager::ReleaseBlock(PBlockHeader block) {
  if (block->UsedItems != kBlockTakenOver) {
    for (int i = 0; i < block->ItemCount; ++i) {
      PItemHeader item = ItemOfBlock(block, i);
      if (item->Flag == kItemFree && item->Block == block) UnlinkFree(item);
    }
  }
  FreeBlock(block);
}

void TBlockManager::PutRecord(PItemHeader item, const void* rec) const {
  std::memcpy(GetRecordPtr(item), rec, static_cast<size_t>(RecordSize));
}

void TBlockManager::GetRecord(PItemHeader item, void* rec) const {
  std::memcpy(rec, GetRecordPtr(item), static_cast<size_t>(RecordSize));
}

void* TBlockManager::GetRecordPtr(PItemHeader item) const {
  return reinterpret_cast<char*>(item) + kItemHeaderSize;
}

void TBlockManager::CopyRecord(PItemHeader itemSrc, PItemHeader itemDest) const {
  std::memcpy(GetRecordPtr(itemDest), GetRecordPtr(itemSrc), static_cast<size_t>(RecordSize));
}

// ---------------------------------------------------------------------------
// TStringHeap
//
// Buffer layout (the pointer handed out points at the data):
//   offset  size  field
//       -6     4  size: the class size 8·k of a pooled buffer (at most 2000),
//                 the requested size of a large one (above 2000)
//       -2     2  reference count: 101 one holder, +1 per further holder,
//                 100 on a free list
//        0        data; on a free list its first 8 bytes link the next free
//                 buffer of the class
// Pooled buffers sit at arbitrary even addresses, so header fields and links
// are read and written with memcpy.

struct TStringHeap::TBlock {
  TBlock* Next;  // the previously current block
  char Data[kHeapBlockDataSize];
};
static_assert(sizeof(void*) + kHeapBlockDataSize <= kHeapBlockSize);

namespace {

constexpr int kSizeAt = -6;
constexpr int kCountAt = -2;
// Remaining block space below which the tail is given to the last buffer.
constexpr int kMinTail = 14;

int32_t ReadSize(const void* buf) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(buf) + kSizeAt, sizeof v);
  return v;
}

void WriteSize(void* buf, int32_t v) {
  std::memcpy(static_cast<char*>(buf) + kSizeAt, &v, sizeof v);
}

int16_t ReadCount(const void* buf) {
  int16_t v;
  std::memcpy(&v, static_cast<const char*>(buf) + kCountAt, sizeof v);
  return v;
}

void WriteCount(void* buf, int16_t v) {
  std::memcpy(static_cast<char*>(buf) + kCountAt, &v, sizeof v);
}

// Holds the heap's critical section while ThreadSafety is on.
class THeapLock {
 public:
  explicit THeapLock(std::mutex* m) : FMutex(m) {
    if (FMutex != nullptr) FMutex->lock();
  }
  ~THeapLock() {
    if (FMutex != nullptr) FMutex->unlock();
  }
  THeapLock(const THeapLock&) = delete;
  THeapLock& operator=(const THeapLock&) = delete;

 private:
  std::mutex* FMutex;
};

}  // namespace

TStringHeap::TStringHeap() = default;

TStringHeap::~TStringHeap() {
  Clear();
  FThreadSafetyCS.reset();
}

int TStringHeap::BufSize(const void* buf) { return ReadSize(buf); }

int TStringHeap::RefCount(const void* buf) { return ReadCount(buf); }

void TStringHeap::PushFree(int sizeClass, char* buf) {
  char* next = FSmallTab[sizeClass];
  std::memcpy(buf, &next, sizeof next);
  FSmallTab[sizeClass] = buf;
}

char* TStringHeap::PopFree(int sizeClass) {
  char* buf = FSmallTab[sizeClass];
  char* next;
  std::memcpy(&next, buf, sizeof next);
  FSmallTab[sizeClass] = next;
  return buf;
}

void TStringHeap::NewBlock() {
  TBlock* block = static_cast<TBlock*>(SysAlloc(sizeof(TBlock)));
  block->Next = FRoot;
  FRoot = block;
  FFree = kHeapBlockDataSize;
}

void* TStringHeap::NewBuf(int size) {
  if (size <= 0) return nullptr;
  THeapLock lock(FThreadSafetyCS.get());
  FEmpty = false;
  const int k = (size + 7) / 8;
  char* buf;
  if (k <= kHeapSmallClassCount) {
    if (FSmallTab[k] != nullptr) {
      buf = PopFree(k);
      WriteCount(buf, kHeapRefCountOne);
      return buf;
    }
    const int need = 8 * k + kHeapBufferHeaderSize;
    if (FRoot == nullptr) {
      NewBlock();
    } else if (FFree < need) {
      // The block's tail becomes a free buffer of the largest class that fits.
      const int j = (FFree - kHeapBufferHeaderSize) / 8;
      if (j >= 1) {
        char* tail = FRoot->Data + (kHeapBlockDataSize - FFree) + kHeapBufferHeaderSize;
        WriteSize(tail, 8 * j);
        WriteCount(tail, kHeapRefCountFree);
        PushFree(j, tail);
      }
      NewBlock();
    }
    buf = FRoot->Data + (kHeapBlockDataSize - FFree) + kHeapBufferHeaderSize;
    int bufSize = 8 * k;
    FFree -= need;
    if (FFree < kMinTail) {
      // Too little left for another buffer: give it to this one when the
      // class stays pooled, and go on in a new block.
      const int extra = FFree / 8 * 8;
      if (bufSize + extra <= kHeapMaxPooledSize) bufSize += extra;
      NewBlock();
    }
    WriteSize(buf, bufSize);
  } else {
    char* mem = static_cast<char*>(SysAlloc(static_cast<size_t>(size) + kHeapBufferHeaderSize));
    buf = mem + kHeapBufferHeaderSize;
    WriteSize(buf, size);
    FSysGetMem = true;
  }
  WriteCount(buf, kHeapRefCountOne);
  return buf;
}

void TStringHeap::DisposeBuf(void* buf) {
  if (buf == nullptr) return;
  THeapLock lock(FThreadSafetyCS.get());
  const int count = ReadCount(buf);
  VEX_ASSERT_MSG(count > kHeapRefCountFree, "DisposeBuf failed");
  if (count > kHeapRefCountOne) {
    WriteCount(buf, static_cast<int16_t>(count - 1));
    return;
  }
  const int k = (ReadSize(buf) + 7) / 8;
  VEX_ASSERT_MSG(k != 0, "SmallTab in DisposeBuf failed");
  WriteCount(buf, kHeapRefCountFree);
  if (k <= kHeapSmallClassCount)
    PushFree(k, static_cast<char*>(buf));
  else
    std::free(static_cast<char*>(buf) - kHeapBufferHeaderSize);
}

void TStringHeap::AddRef(void* buf) {
  if (buf == nullptr) return;
  // Locked like DisposeBuf: a count changed by two threads at once would be lost.
  THeapLock lock(FThreadSafetyCS.get());
  const int count = ReadCount(buf);
  VEX_ASSERT_MSG(count > kHeapRefCountFree, "AddRefStr failed");
  WriteCount(buf, static_cast<int16_t>(count + 1));
}

char* TStringHeap::AllocStr(const char* str, bool trim, int len) {
  if (str == nullptr) return nullptr;
  if (len == -1) len = static_cast<int>(std::strlen(str));
  if (trim)
    while (len > 0 && str[len - 1] == ' ') --len;
  char* buf = static_cast<char*>(NewBuf(len + 1));
  std::memcpy(buf, str, static_cast<size_t>(len));
  buf[len] = 0;
  return buf;
}

char16_t* TStringHeap::AllocWideStr(const char16_t* str, bool trim, int len) {
  if (str == nullptr) return nullptr;
  if (len == -1) len = static_cast<int>(std::char_traits<char16_t>::length(str));
  if (trim)
    while (len > 0 && str[len - 1] == u' ') --len;
  char* buf = static_cast<char*>(NewBuf(2 * len + 2));
  std::memcpy(buf, str, 2 * static_cast<size_t>(len));
  std::memset(buf + 2 * len, 0, 2);
  return reinterpret_cast<char16_t*>(buf);
}

char* TStringHeap::ReAllocStr(char* str, bool trim) {
  char* result = AllocStr(str, trim);
  DisposeBuf(str);
  return result;
}

char16_t* TStringHeap::ReAllocWideStr(char16_t* str, bool trim) {
  char16_t* result = AllocWideStr(str, trim);
  DisposeBuf(str);
  return result;
}

void TStringHeap::Clear() {
  if (FEmpty) return;
  THeapLock lock(FThreadSafetyCS.get());
  // Oldest first: the blocks lie in the order they were taken, and each one
  // freed at the top of the allocator's heap would give the top back to the
  // system on its own (a system call each, and every page faulted in again
  // by the next data set); freed upward they join, and go back once.
  TBlock* oldest = nullptr;
  while (FRoot != nullptr) {
    TBlock* next = FRoot->Next;
    FRoot->Next = oldest;
    oldest = FRoot;
    FRoot = next;
  }
  while (oldest != nullptr) {
    TBlock* next = oldest->Next;
    std::free(oldest);
    oldest = next;
  }
  FFree = kHeapBlockDataSize;
  for (char*& head : FSmallTab) head = nullptr;
  FEmpty = true;
  FSysGetMem = false;
}

void TStringHeap::SetThreadSafety(bool value) {
  if (value == FThreadSafety) return;
  if (value) {
    VEX_ASSERT(FThreadSafetyCS == nullptr);
    FThreadSafetyCS = std::make_unique<std::mutex>();
  } else {
    FThreadSafetyCS.reset();
  }
  FThreadSafety = value;
}

}  // namespace vex
