// Record storage foundations: the internal data type codes and their record
// slots, the class-level type questions of a record-set class, the record
// buffer layout, field descriptors, record blocks (TBlockManager), the
// string heap (TStringHeap), shared objects and blobs (TSharedObject,
// TCRBlobData, TBlob, the compressed TCompressedBlob), the record storage
// base (TData, with field values as variants, value comparison, filter and
// constraint expressions), object types, and the in-memory record list
// (TMemData, with record ordering and cached updates).
//
// Implementation files: MemData.cpp (types, descriptors, layout),
// MemData_Heap.cpp (blocks, heap), MemData_Blob.cpp,
// MemData_CompressedBlob.cpp, MemData_Storage.cpp (TData), MemData_Variant.cpp
// (values as variants, date forms), MemData_Compare.cpp (value comparison),
// MemData_Filter.cpp (filter and constraint expressions),
// MemData_ObjectTypes.cpp (object types, child fields), MemData_List.cpp
// (TMemData), MemData_Sort.cpp (record ordering), MemData_Cache.cpp (cached
// updates).
//
// 64-bit: every slot that holds a handle or an object address (heap strings
// and bytes, blobs, memos, variant objects, object, reference, array, table,
// cursor and XML handles) is kPointerSlotSize bytes, and so are the pointer
// fields of the block, item and piece headers.
#pragma once

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CLRClasses.h"
#include "CRParser.h"
#include "CRTypes.h"
#include "SharedRef.h"
#include "Streams.h"
#include "Variants.h"

namespace vex {

using Word = uint16_t;

// ---------------------------------------------------------------------------
// Internal data type codes (a field descriptor's DataType).

constexpr Word dtUnknown = 0;
constexpr Word dtAStr = 1;
constexpr Word dtExtAStr = 2;
constexpr Word dtWStr = 3;
constexpr Word dtExtWStr = 4;
constexpr Word dtChar = 5;
constexpr Word dtWideChar = 6;
constexpr Word dtInt8 = 7;
constexpr Word dtInt16 = 8;
constexpr Word dtInt32 = 9;
constexpr Word dtInt64 = 10;
constexpr Word dtUInt8 = 11;
constexpr Word dtUInt16 = 12;
constexpr Word dtUInt32 = 13;
constexpr Word dtUInt64 = 14;
constexpr Word dtSingle = 15;
constexpr Word dtFloat = 16;
constexpr Word dtExtended = 17;
constexpr Word dtCurrency = 18;
constexpr Word dtBCD = 19;
constexpr Word dtFMTBCD = 20;
constexpr Word dtDate = 21;
constexpr Word dtTime = 22;
constexpr Word dtDateTime = 23;
constexpr Word dtSQLTimeStamp = 24;
constexpr Word dtSQLTimeStampOffset = 25;
constexpr Word dtBool = 26;
constexpr Word dtBytes = 27;
constexpr Word dtVarBytes = 28;
constexpr Word dtExtVarBytes = 29;
constexpr Word dtBlob = 30;
constexpr Word dtMemo = 31;
constexpr Word dtWideMemo = 32;
constexpr Word dtVariant = 33;
constexpr Word dtObject = 34;
constexpr Word dtReference = 35;
constexpr Word dtArray = 36;
constexpr Word dtTable = 37;
constexpr Word dtGuid = 38;
constexpr Word dtCursor = 39;
constexpr Word dtXML = 40;

// Slot of a handle or object address (4 in a 32-bit build).
constexpr int kPointerSlotSize = static_cast<int>(sizeof(void*));
// Slot of the codes without storage of their own (dtUnknown, dtChar,
// dtWideChar) and of every code above dtXML.
constexpr int kDefaultSlotSize = 4;
// "{00000000-0000-0000-0000-000000000000}" and a terminating zero.
constexpr int kGuidSlotSize = 39;

// What a reconnect interrupted.
enum TConnLostCause : uint8_t {
  clUnknown,
  clExecute,
  clOpen,
  clRefresh,
  clApply,
  clServiceQuery,
  clTransStart,
  clConnectionApply,
  clConnect
};

// ---------------------------------------------------------------------------
// Class-level type questions of a record-set class, answered without an
// instance. TDataClass gives the base answers of the record storage; the
// descriptor type of the record storage classes derives from it, and a
// record-set class that answers differently overrides them in its own
// descriptor type. Instances are static and live for the whole process.

class TDataClass {
 public:
  TDataClass() = default;
  virtual ~TDataClass() = default;
  TDataClass(const TDataClass&) = delete;
  TDataClass& operator=(const TDataClass&) = delete;

  virtual bool IsBlobDataType(Word dataType) const;
  virtual bool IsObjectDataType(Word dataType) const;
  virtual bool IsSharedObjectDataType(Word dataType) const;
  virtual bool IsComplexDataType(Word dataType) const;
  // Bytes of the record slot of a value of the type and length.
  virtual int GetBufferSize(Word dataType, int lengthInChars) const;
};

// The base answers (those of the record storage class TData).
const TDataClass& DataClassBase();

// ---------------------------------------------------------------------------
// Field descriptors

class TFieldConstraint;  // filter and constraint layer
class TObjectType;

enum TFieldDescKind : uint8_t { fdkData, fdkCached, fdkCalculated };

// One field of a record storage object: name, type, length, place in the
// record buffer and flags. Owned by the storage's TFieldDescs list.
class TFieldDesc : public TObject {
 public:
  // Descriptors are created through their class (a record storage's
  // GetFieldDescType) with the storage's record-set class.
  using TMetaclassType = TMetaclassOf<TFieldDesc, const TDataClass*>;
  VEX_CLASS(TFieldDesc, TObject)

 public:
  explicit TFieldDesc(const TDataClass* recordSetClass);
  ~TFieldDesc() override = default;
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  const TDataClass* RecordSetClass() const { return FRecordSetClass; }

  const std::string& Name() const { return FName; }
  void SetName(std::string value) { FName = std::move(value); }
  const std::string& ActualName() const { return FActualName; }
  void SetActualName(std::string value) { FActualName = std::move(value); }
  Word DataType() const { return FDataType; }
  // Stores the code and caches the record-set class's four type answers.
  virtual void SetDataType(Word value);
  Word SubDataType() const { return FSubDataType; }
  virtual void SetSubDataType(Word value) { FSubDataType = value; }
  // The type a value of this field is read as (a provider's converter may change it).
  virtual Word GetMappedDataType() const { return FDataType; }
  Word MappedDataType() const { return GetMappedDataType(); }
  Word Length() const { return FLength; }
  void SetLength(Word value) { FLength = value; }
  Word Scale() const { return FScale; }
  void SetScale(Word value) { FScale = value; }
  Word FieldNo() const { return FFieldNo; }
  void SetFieldNo(Word value) { FFieldNo = value; }
  int ActualFieldNo() const { return FActualFieldNo; }
  void SetActualFieldNo(int value) { FActualFieldNo = value; }
  int Size() const { return FSize; }
  void SetSize(int value) { FSize = value; }
  int Offset() const { return FOffset; }
  void SetOffset(int value) { FOffset = value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool IsKey() const { return FIsKey; }
  void SetIsKey(bool value) { FIsKey = value; }
  bool Fixed() const { return FFixed; }
  void SetFixed(bool value) { FFixed = value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool value) { FHidden = value; }
  bool HiddenObject() const { return FHiddenObject; }
  void SetHiddenObject(bool value) { FHiddenObject = value; }
  TFieldDesc* ParentField() const { return FParentField; }
  void SetParentField(TFieldDesc* value);
  void* Handle() const { return FHandle; }
  void SetHandle(void* value) { FHandle = value; }
  bool Reserved() const { return FReserved; }
  void SetReserved(bool value) { FReserved = value; }
  TFieldDescKind FieldDescKind() const { return FFieldDescKind; }
  void SetFieldDescKind(TFieldDescKind value) { FFieldDescKind = value; }
  bool IsAutoIncrement() const { return FIsAutoIncrement; }
  void SetIsAutoIncrement(bool value) { FIsAutoIncrement = value; }
  bool Updateable() const { return FUpdateable; }
  void SetUpdateable(bool value) { FUpdateable = value; }
  TFieldConstraint* CustomConstraint() const { return FCustomConstraint; }
  void SetCustomConstraint(TFieldConstraint* value) { FCustomConstraint = value; }
  bool IsBlob() const { return FIsBlob; }
  bool IsObject() const { return FIsObject; }
  bool IsSharedObject() const { return FIsSharedObject; }
  bool IsComplex() const { return FIsComplex; }
  bool HasParent() const { return FHasParent; }
  // Set by a fetch that showed a value of this field rounded to the field's
  // places (1.12345 in a BCD field shows 1.1235): the shown value is not the
  // stored one, so an update neither writes it back unchanged nor finds a
  // row by it. It stays set while the descriptor lives.
  bool ReadRounded() const { return FReadRounded; }
  void SetReadRounded(bool value) { FReadRounded = value; }

  // Copies Name, ActualName, DataType, SubDataType, Length, Scale, Size,
  // Offset, Required and FieldNo; nothing else.
  virtual void Assign(const TFieldDesc& fieldDesc);

 protected:
  const TDataClass* FRecordSetClass;
  Word FDataType = 0;
  Word FSubDataType = 0;
  TFieldDesc* FParentField = nullptr;
  bool FUpdateable = true;
  TFieldConstraint* FCustomConstraint = nullptr;
  std::string FName;
  std::string FActualName;
  Word FLength = 0;
  Word FScale = 0;
  Word FFieldNo = 0;
  int FActualFieldNo = -1;
  int FSize = 0;
  int FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FIsKey = false;
  bool FFixed = false;
  bool FHidden = false;
  bool FHiddenObject = false;
  void* FHandle = nullptr;
  bool FReserved = false;
  TFieldDescKind FFieldDescKind = fdkData;
  bool FIsAutoIncrement = false;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasParent = false;
  bool FReadRounded = false;
};

// The owning list of the descriptors of one record storage object.
class TFieldDescs : public TCRObjectList {
  VEX_CLASS(TFieldDescs, TCRObjectList)

 public:
  TFieldDesc* Items(int index) const { return static_cast<TFieldDesc*>(TList::Items(index)); }
  TFieldDesc* operator[](int index) const { return Items(index); }
  TFieldDesc* GetItems(int index) const { return Items(index); }
  // Pass 1: the first top-level descriptor of that Name; pass 2: the first
  // child descriptor of that Name or descriptor of that ActualName. Names
  // compare without case, by the locale's collation. nil when none.
  TFieldDesc* FindField(std::string_view name) const;
  // Raises "Field %s not found".
  TFieldDesc* FieldByName(std::string_view name) const;
  // The first descriptor of that ActualFieldNo, nil when none.
  TFieldDesc* FieldByActualFieldNo(int actualFieldNo) const;
};

// Gives every top-level descriptor a name no other one has: in a group of
// equal names (sorted by name, then FieldNo) the first keeps it and the
// others become name + "_" + 1, 2, … (numbers already taken are skipped);
// an empty name becomes "_0", "_1", …. Descriptors of a group get Reserved.
void MakeUniqueFieldNames(TFieldDescs& fields);

// Record buffer layout (see InitRecordLayout):
//   [data area: DataSize][indicators: field count × item size][pad to even]
//   = RecordSize, then the calculated part: [values: CalcDataSize]
//   [indicators: calculated count × item size][pad to even] = CalcRecordSize.
struct TRecordLayout {
  int DataSize = 0;
  int RecordSize = 0;
  int CalcDataSize = 0;
  int CalcRecordSize = 0;
};

// Places the fields (their Size already set): data fields (neither
// calculated nor child) get Offset in list order, a dtWStr slot at an even
// offset; calculated fields get ActualFieldNo 1, 2, … and an Offset after
// RecordSize. The null indicator of data field n is at DataSize + (n − 1) ×
// item size, that of calculated field m at RecordSize + CalcDataSize + (m − 1)
// × item size.
TRecordLayout InitRecordLayout(TFieldDescs& fields, int indicatorItemSize);

// ---------------------------------------------------------------------------
// Record blocks

enum TItemStatus : uint8_t { isUnmodified, isUpdated, isAppended, isDeleted };
enum TUpdateRecAction : uint8_t {
  urFail,
  urAbort,
  urSkip,
  urRetry,
  urApplied,
  urNone,
  urSuspended
};
enum TItemFilterState : uint8_t { fsNotChecked, fsNotOmitted, fsOmitted };

// Headers are packed (alignment 1): items are laid end to end after the block
// header, each header followed at once by one record of RecordSize bytes.
struct __attribute__((packed)) TBlockHeader {
  uint16_t ItemCount;
  int16_t UsedItems;
  TBlockHeader* Prev;
  TBlockHeader* Next;
};

struct __attribute__((packed)) TItemHeader {
  TBlockHeader* Block;
  TItemHeader* Prev;  // free list while free, record list while in use
  TItemHeader* Next;
  TItemHeader* Rollback;
  TItemStatus Status;
  TUpdateRecAction UpdateResult;
  int32_t Order;
  int32_t SavedOrder;
  uint8_t Flag;  // kItemFree or kItemUsed
  TItemFilterState FilterResult;
  // Identity of an item while it is in a record list (0 otherwise): unique
  // within its storage and never reused, so a bookmark or a remembered item
  // finds its item through the storage's table of live items instead of
  // reading through an address whose block may have been freed.
  uint64_t Serial;
};

using PBlockHeader = TBlockHeader*;
using PItemHeader = TItemHeader*;

constexpr int kBlockHeaderSize = static_cast<int>(sizeof(TBlockHeader));  // 12 in a 32-bit build
constexpr int kItemHeaderSize = static_cast<int>(sizeof(TItemHeader));
constexpr uint8_t kItemFree = 0xDD;
constexpr uint8_t kItemUsed = 0xEE;
// UsedItems of a block its owner has taken over (its items are not kept).
constexpr int16_t kBlockTakenOver = -1;

// TBlockPool: the memory of one block manager's blocks. Blocks are cut one
// after another from chunks taken from the system: each chunk twice the size
// of the one before up to kLastSmallChunkSize, then one large page, then
// kMaxChunkSize each. Chunks of a large page and more are aligned to it and
// offered to the system's large pages, so that storing a million rows costs a
// few dozen page faults instead of tens of thousands, and ten thousand rows a
// hundred instead of four hundred. A large chunk costs only the pages written
// where the system has no large pages.
// Nothing of a chunk is written before it is handed out. A freed block waits
// on the free list of its size for the next block of that size; a chunk goes
// back to the system as soon as its last block is freed, except the newest,
// which starts over empty. Owned by its block manager; not thread-safe.
// Invariants: a chunk's Live counts its blocks in use; its cut part holds
// exactly its blocks in use and its blocks on a free list, end to end.
class TBlockPool {
 public:
  static constexpr size_t kMinChunkSize = size_t{64} << 10;
  static constexpr size_t kLastSmallChunkSize = size_t{256} << 10;
  static constexpr size_t kMaxChunkSize = size_t{8} << 20;

  TBlockPool() = default;
  ~TBlockPool() { FreeAll(); }
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  // size bytes aligned to 16; throws std::bad_alloc.
  void* Alloc(size_t size);
  // A block Alloc of this pool handed out; nil is ignored.
  void Free(void* block);
  // Gives every chunk back; blocks still handed out become invalid.
  void FreeAll();
  size_t ChunkCount() const;
  size_t BytesInUse() const { return FBytesInUse; }

 private:
  struct TChunk;
  struct TSpan;
  struct TFreeList {
    size_t Size;
    TSpan* First;
  };
  TChunk* NewChunk(size_t minSize);
  void ReleaseChunk(TChunk* chunk);
  TFreeList& FreeListOf(size_t size);
  void UnlinkFree(TSpan* span);

  TChunk* FChunks = nullptr;  // newest first; the newest one is cut from
  size_t FNextChunkSize = kMinChunkSize;
  std::vector<TFreeList> FFreeLists;  // one per block size freed so far; few
  size_t FBytesInUse = 0;
};

// TBlockManager: hands out record items (header + one record) from blocks of
// items and takes them back; a block is freed as soon as its last used item
// is. Owned by one record storage; not thread-safe. Only this class links
// blocks and free items; owners read the lists through FirstBlock and
// FirstFree and change them through the calls below.
//
// Item states (Flag, Block):
//   kItemUsed, its block   handed out: by AllocItem, or a row of a block its
//                          owner handed back (AttachBlock)
//   kItemFree, its block   on the free list
// A block its owner took over to fill its records in place (a provider's
// fetch) has UsedItems kBlockTakenOver, and its item headers mean nothing
// (they are neither read nor written) until AttachBlock hands it back.
// Invariants: the free list holds exactly the free items of the listed blocks
// that are not taken over; such a block's UsedItems counts its used items,
// and UsedItems + its items on the free list = ItemCount.
class TBlockManager {
 public:
  TBlockManager() = default;
  ~TBlockManager();
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  void AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAloneBlock = false);
  // A new allocation for itemCount items in the old block's list position;
  // item contents are not carried over.
  void ReAllocBlock(PBlockHeader& block, uint16_t itemCount);
  void FreeBlock(PBlockHeader block, bool standAloneBlock = false);
  void FreeAllBlocks();
  void AddFreeBlock();
  void AllocItem(PItemHeader& item);
  void FreeItem(PItemHeader item);

  // Blocks an owner fills in place. AllocDetachedBlock: a new block at the
  // head of the list, taken over; its memory is not touched. DetachBlock:
  // takes over a listed block; its used items (which the owner has already
  // taken out of its lists and released) are dropped and its free items
  // leave the free list. AttachBlock: hands a taken-over block back; items
  // 0..usedCount − 1 become used, the others go on the free list in index
  // order, every serial is 0. ReleaseBlock: frees a block whose used items
  // the owner has let go; its items on the free list leave it first.
  // IsTakenOver: whether the owner holds the block (its headers unset).
  void AllocDetachedBlock(PBlockHeader& block, uint16_t itemCount);
  void DetachBlock(PBlockHeader block);
  void AttachBlock(PBlockHeader block, int usedCount);
  void ReleaseBlock(PBlockHeader block);
  static bool IsTakenOver(PBlockHeader block) { return block->UsedItems == kBlockTakenOver; }
  // The block AllocDetachedBlock made last, nil once it is freed.
  PBlockHeader LastFilledBlock() const { return FLastFilledBlock; }

  // The item `index` of a block (items lie end to end after the block header).
  PItemHeader ItemOfBlock(PBlockHeader block, int index) const;
  PItemHeader FirstFree() const { return FFirstFree; }
  PBlockHeader FirstBlock() const { return FFirstBlock; }

  // The memory of the blocks; the owner may take other memory of its own from it.
  TBlockPool& Pool() { return FPool; }

  void PutRecord(PItemHeader item, const void* rec) const;
  void GetRecord(PItemHeader item, void* rec) const;
  void* GetRecordPtr(PItemHeader item) const;
  void CopyRecord(PItemHeader itemSrc, PItemHeader itemDest) const;

  // Debug builds (MemData_Integrity.cpp): appends one line per broken
  // invariant of the block list, the free list and the counts. `held` names
  // every used item the owner holds: they must be exactly the used items of
  // the listed blocks. With NDEBUG it checks nothing.
  void CheckIntegrity(const std::vector<PItemHeader>& held,
                      std::vector<std::string>& problems) const;

  int32_t RecordSize = 0;
  int16_t DefaultItemCount = 25;

 private:
  size_t ItemSize() const { return kItemHeaderSize + static_cast<size_t>(RecordSize); }
  void PushFree(PItemHeader item);
  void UnlinkFree(PItemHeader item);

  PItemHeader FFirstFree = nullptr;
  PBlockHeader FFirstBlock = nullptr;
  PBlockHeader FLastFilledBlock = nullptr;
  TBlockPool FPool;
};

// TItemSerialTable: the live items of one record list by serial. Serials are
// given in increasing order, so the table is an array indexed by serial, cut
// into pages of kPageSlots slots: registering a row is one slot write (a new
// page every kPageSlots rows), a lookup two reads. Owned by its record list;
// not thread-safe. Items are never read through. Pages come from the pool
// given at construction (the record list's block pool), else from malloc.
// Invariants: a page is held only while one of its slots is taken (Count of
// the page); FPages covers pages FFirstPage.. and neither of its ends is an
// absent page; FCount is the sum of the pages' counts.
class TItemSerialTable {
 public:
  explicit TItemSerialTable(TBlockPool* pool = nullptr) : FPool(pool) {}
  ~TItemSerialTable() { Clear(); }
  TItemSerialTable(const TItemSerialTable&) = delete;
  TItemSerialTable& operator=(const TItemSerialTable&) = delete;

  // Serial 0 names no item; a serial is inserted once.
  void Insert(uint64_t serial, PItemHeader item);
  void Erase(uint64_t serial);
  PItemHeader Find(uint64_t serial) const {
    const TPage* page = PageOf(serial);
    return page != nullptr ? page->Items[serial % kPageSlots] : nullptr;
  }
  void Clear();
  size_t Size() const { return FCount; }
  // Calls f(serial, item) for every entry, in serial order.
  template <class F>
  void ForEach(F f) const {
    for (size_t p = 0; p < FPages.size(); ++p) {
      const TPage* page = FPages[p];
      if (page == nullptr) continue;
      for (size_t i = 0; i < kPageSlots; ++i)
        if (page->Items[i] != nullptr) f((FFirstPage + p) * kPageSlots + i, page->Items[i]);
    }
  }

 private:
  static constexpr size_t kPageSlots = 512;
  struct TPage {
    size_t Count;  // taken slots
    PItemHeader Items[kPageSlots];
  };
  TPage* PageOf(uint64_t serial) const {
    const uint64_t page = serial / kPageSlots;
    if (page < FFirstPage || page - FFirstPage >= FPages.size()) return nullptr;
    return FPages[static_cast<size_t>(page - FFirstPage)];
  }
  TPage* NewPage();
  void FreePage(TPage* page);

  TBlockPool* FPool;
  std::vector<TPage*> FPages;  // owned; nil: no slot of that page is taken
  uint64_t FFirstPage = 0;
  size_t FCount = 0;
};

// ---------------------------------------------------------------------------
// String heap

constexpr int kHeapSmallClassCount = 250;                     // class k holds 8·k data bytes
constexpr int kHeapMaxPooledSize = 8 * kHeapSmallClassCount;  // 2000
constexpr int kHeapBlockDataSize = 16380;
// A block is its link to the previous block followed by the data.
constexpr int kHeapBlockSize = kHeapBlockDataSize + static_cast<int>(sizeof(void*));
constexpr int kHeapBufferHeaderSize = 6;  // 32-bit size, 16-bit count
constexpr int kHeapRefCountOne = 101;     // a live buffer with one reference
constexpr int kHeapRefCountFree = 100;    // a buffer on a free list

// TStringHeap: small-buffer allocator of one record storage, for the values a
// record keeps out of line (heap strings and bytes). Pooled buffers (at most
// 2000 data bytes, sizes rounded to 8) come from 16 KB blocks through 250
// size-class free lists; larger ones are allocated alone. Every buffer has
// its own 32-bit size word and a 16-bit reference count (101 = one holder)
// in the 6 bytes in front of its data; data may be unaligned. Clear releases
// every block at once (large buffers are the owner's to dispose). Not
// thread-safe unless ThreadSafety is on.
class TStringHeap {
 public:
  TStringHeap();
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A buffer of at least size data bytes with one reference; nil for size <= 0.
  void* NewBuf(int size);
  // Drops one reference; the last one releases the buffer. nil is ignored.
  void DisposeBuf(void* buf);
  // Adds one reference. nil is ignored.
  void AddRef(void* buf);
  // Copies len bytes (len -1: up to the terminating zero), optionally without
  // trailing blanks, into a new zero-terminated buffer; nil for a nil str.
  char* AllocStr(const char* str, bool trim = false, int len = -1);
  char16_t* AllocWideStr(const char16_t* str, bool trim = false, int len = -1);
  // A new copy of a heap string; the old buffer loses one reference.
  char* ReAllocStr(char* str, bool trim = false);
  char16_t* ReAllocWideStr(char16_t* str, bool trim = false);
  void Clear();

  bool ThreadSafety() const { return FThreadSafety; }
  void SetThreadSafety(bool value);

  bool Empty() const { return FEmpty; }
  bool SysGetMem() const { return FSysGetMem; }

  // Header fields of a buffer (for owners and tests).
  static int BufSize(const void* buf);
  static int RefCount(const void* buf);

 private:
  struct TBlock;
  void PushFree(int sizeClass, char* buf);
  char* PopFree(int sizeClass);
  void NewBlock();

  char* FSmallTab[kHeapSmallClassCount + 1] = {};  // index 1..250
  int FFree = kHeapBlockDataSize;
  TBlock* FRoot = nullptr;
  bool FEmpty = true;
  bool FSysGetMem = false;
  bool FThreadSafety = false;
  std::unique_ptr<std::mutex> FThreadSafetyCS;
};

// ---------------------------------------------------------------------------
// Shared objects

// TSharedObject: a value that several holders share by reference count
// (records, their rollback copies, dataset fields, converters). Created with
// one reference; the last Release destroys it. Code that holds a reference
// across calls that may throw keeps it in a TSharedRef. Single-threaded.
//
// Debug builds keep a registry of live shared objects, so that a handle
// taken from a record slot can be checked before it is used: a destroyed
// object is recognised by its address alone, without reading (or calling a
// member of) the freed object. Release builds skip those checks (a destroyed
// object is then the caller's fault, as with any dangling pointer).
class TSharedObject : public TObject {
  VEX_CLASS(TSharedObject, TObject)

 public:
  TSharedObject();
  ~TSharedObject() override;
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  int RefCount() const { return FRefCount; }
  void AddRef() { ++FRefCount; }
  // Destroys the object at its last reference. A count of 0 or less (or a
  // destroyed object, in debug builds) fails the assertion
  // "<class>.Free RefCount = <count>".
  void Release();
  void Free() { Release(); }
  // Raises "Invalid SharedObject" for a destroyed object (debug builds; the
  // static form is the one to use on a pointer that may be stale).
  void CheckValid() const { CheckValid(this); }
  static void CheckValid(const TSharedObject* obj);
  // varByRef (0x4000) carrying the object.
  Variant ToVariant();
  // nil for Null or Empty; another kind than varByRef fails an assertion; an
  // object that is no shared object raises EInvalidCast.
  static TSharedObject* FromVariant(const Variant& source);
  // The handle records store: the object itself.
  void* GCHandle();
  virtual void Disconnect() {}

  // Debug builds: whether obj is a live shared object (never dereferences a
  // dead one). Release builds: obj is not nil.
  static bool IsAlive(const TSharedObject* obj);

 protected:
  int FRefCount = 1;
  void* FGCHandle = nullptr;
};

// TVariantObject: the shared object behind a dtVariant record slot.
class TVariantObject : public TSharedObject {
  VEX_CLASS(TVariantObject, TSharedObject)

 public:
  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& value) { FValue = value; }

 private:
  Variant FValue;
};

// ---------------------------------------------------------------------------
// Object types (MemData_ObjectTypes.cpp): the description of the structured
// values of dtObject, dtReference, dtArray and dtTable fields. The base
// record storage declares no object data types; a record-set class that
// supports them supplies descendants of these classes.

class TObjectType;

// One attribute of an object type: its name, data type and place in the
// object's data; holds one reference to its own object type (for nested
// structures). Owned by the object type that lists it.
class TAttribute : public TObject {
  VEX_CLASS(TAttribute, TObject)

 public:
  TAttribute() = default;
  ~TAttribute() override;
  TAttribute(const TAttribute&) = delete;
  TAttribute& operator=(const TAttribute&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string value) { FName = std::move(value); }
  Word DataType() const { return FDataType; }
  void SetDataType(Word value) { FDataType = value; }
  Word SubDataType() const { return FSubDataType; }
  void SetSubDataType(Word value) { FSubDataType = value; }
  Word Length() const { return FLength; }
  void SetLength(Word value) { FLength = value; }
  Word Scale() const { return FScale; }
  void SetScale(Word value) { FScale = value; }
  int Size() const { return FSize; }
  void SetSize(int value) { FSize = value; }
  int DataSize() const { return FDataSize; }
  void SetDataSize(int value) { FDataSize = value; }
  int Offset() const { return FOffset; }
  void SetOffset(int value) { FOffset = value; }
  int IndicatorOffset() const { return FIndicatorOffset; }
  void SetIndicatorOffset(int value) { FIndicatorOffset = value; }
  Word AttributeNo() const { return FAttributeNo; }
  void SetAttributeNo(Word value) { FAttributeNo = value; }
  bool Fixed() const { return FFixed; }
  void SetFixed(bool value) { FFixed = value; }
  TObjectType* ObjectType() const { return FObjectType; }
  // Releases the old type and keeps one reference to the new one.
  void SetObjectType(TObjectType* value);
  TObjectType* Owner() const { return FOwner; }
  void SetOwner(TObjectType* value) { FOwner = value; }
  std::string ActualName() const { return GetActualName(); }
  virtual std::string GetActualName() const { return FName; }
  // Ignored here; a provider's attribute may keep its own name.
  virtual void SetActualName(const std::string& value) { (void)value; }

 protected:
  std::string FName;
  Word FDataType = 0;
  Word FSubDataType = 0;
  Word FLength = 0;
  Word FScale = 0;
  int FSize = 0;
  int FDataSize = 0;
  int FOffset = 0;
  int FIndicatorOffset = 0;
  Word FAttributeNo = 0;
  TObjectType* FObjectType = nullptr;
  TObjectType* FOwner = nullptr;
  bool FFixed = false;
};

// One step of a parsed attribute path: an attribute, and the element index
// of an array step (-1 for a named step). Steps are linked both ways;
// destroying any step destroys the whole chain.
class TAttributeChain : public TObject {
  VEX_CLASS(TAttributeChain, TObject)

 public:
  // Links itself after prev.
  TAttributeChain(TAttribute* attribute, TAttributeChain* prev, int index);
  ~TAttributeChain() override;
  TAttributeChain(const TAttributeChain&) = delete;
  TAttributeChain& operator=(const TAttributeChain&) = delete;

  TAttribute* Attribute() const { return FAttribute; }
  int Index() const { return FIndex; }
  TAttributeChain* Prev() const { return FPrev; }
  TAttributeChain* Next() const { return FNext; }
  TAttributeChain* First();
  TAttributeChain* Last();
  // "NAME", then ".NAME" for named steps and "[n]" for element steps.
  std::string GetPathText() const;

 private:
  TAttribute* FAttribute;
  int FIndex;
  TAttributeChain* FPrev = nullptr;
  TAttributeChain* FNext = nullptr;
};

// TObjectType: a named list of attributes (owned). Reference-counted.
class TObjectType : public TSharedObject {
  VEX_CLASS(TObjectType, TSharedObject)

 public:
  TObjectType() = default;
  ~TObjectType() override;

  const std::string& Name() const { return FName; }
  Word DataType() const { return FDataType; }
  int Size() const { return FSize; }
  int AttributeCount() const { return FAttributes.Count(); }
  TAttribute* GetAttributes(int index) const {
    return static_cast<TAttribute*>(FAttributes.Items(index));
  }
  // The attribute addressed by the path ("ADDR.CITY", "LINES[2].QTY"), nil
  // when the path does not resolve.
  virtual TAttribute* FindAttribute(const std::string& name);
  // Raises "Attribute %s not found".
  TAttribute* GetAttribute(const std::string& name);
  // The resolved path from its first step; raises "Attribute %s not found".
  std::unique_ptr<TAttributeChain> GetAttributeChain(const std::string& name);

 protected:
  // The last step of the resolved path (the chain comes with it), or nil.
  std::unique_ptr<TAttributeChain> FindAttributeChain(const std::string& name);
  void ClearAttributes() { FAttributes.Clear(); }

  std::string FName;
  Word FDataType = 0;
  int FSize = 0;
  TCRObjectList FAttributes;
};

// TDBObject: an object value of some object type (one reference held).
// The base answers: no attribute buffer, every attribute null.
class TDBObject : public TSharedObject {
  VEX_CLASS(TDBObject, TSharedObject)

 public:
  TDBObject() = default;
  ~TDBObject() override;

  TObjectType* ObjectType() const { return FObjectType; }
  virtual void SetObjectType(TObjectType* value);
  bool IsNull() { return GetIsNull(); }
  virtual bool GetIsNull() = 0;
  virtual void GetAttributeValue(const std::string& name, void*& attrBuf, bool& isBlank,
                                 bool& nativeBuffer);
  virtual void SetAttributeValue(const std::string& name, const void* valuePtr);
  virtual bool GetAttrIsNull(const std::string& name);

 protected:
  TObjectType* FObjectType = nullptr;
};

// ---------------------------------------------------------------------------
// Blobs

// Header of one blob piece; the piece's data follows it at once. Packed.
struct __attribute__((packed)) TPieceHeader {
  uint32_t Blob;  // owner tag of the TCRBlobData whose list holds it, 0 when in none
  int32_t Size;   // capacity of the data
  int32_t Used;   // bytes in use from the start of the data
  TPieceHeader* Prev;
  TPieceHeader* Next;
  uint16_t Test;  // not used
};
using PPieceHeader = TPieceHeader*;

constexpr int kPieceHeaderSize = static_cast<int>(sizeof(TPieceHeader));
// A default piece with its header takes 64 KB.
constexpr int kDefaultPieceSize = 65536 - kPieceHeaderSize;

class TBlob;

// TCRBlobData: the content of a blob as a list of memory pieces that grows
// without copying. Shared by the blobs that reference it (clones, rollback
// copies); freed with its last reference. Single-threaded.
// Invariant: the pieces' Used sum to the size; a write never leaves a gap.
class TCRBlobData : public TSharedObject {
  VEX_CLASS(TCRBlobData, TSharedObject)

 public:
  TCRBlobData();
  ~TCRBlobData() override;

  virtual int GetSize() const;
  int GetDataSize() const { return TCRBlobData::GetSize(); }
  // Smaller truncates; larger appends one zero-filled piece of the difference.
  virtual void SetSize(int value);
  // Truncate(0) and null again.
  virtual void Clear();
  // 0 frees every piece; otherwise Used is cut so the total is at most
  // newSize (emptied pieces stay listed).
  virtual void Truncate(int newSize);
  // Count 0 reads to the end. Bytes copied.
  virtual int Read(int position, int count, void* dest);
  // A position beyond the size appends at the end.
  virtual void Write(int position, int count, const void* source);

  bool IsEmpty() const;
  bool IsNull() const { return FIsNull && IsEmpty(); }
  PPieceHeader FirstPiece() const { return FFirstPiece; }
  int PieceSize() const { return FPieceSize; }
  void SetPieceSize(int value) { FPieceSize = value; }

  static void AllocPiece(PPieceHeader& piece, int size);
  // size 0 frees the piece; a listed piece keeps its place.
  void ReallocPiece(PPieceHeader& piece, int size);
  void FreePiece(PPieceHeader piece);
  void AppendPiece(PPieceHeader piece);
  void DeletePiece(PPieceHeader piece);
  void CompressPiece(PPieceHeader& piece);
  static void* GetPieceData(PPieceHeader piece);
  static const void* GetPieceData(const TPieceHeader* piece);

  // Every piece shrunk to its Used bytes.
  void Compress();
  // 0 (or more than the size): one piece; negative: only empty pieces freed.
  void Defrag(int minPieceSize = 0);
  // Dest takes over the pieces and the null flag; this object keeps one
  // piece holding a copy of the content.
  void CopyTo(TCRBlobData& dest);

  void AddCRString();
  void RemoveCRString();
  void AddCRUnicode();
  void RemoveCRUnicode();

  // UTF-16 content measured as ANSI text / ANSI content as UTF-16 bytes.
  int GetSizeAnsi();
  int GetSizeUni();
  // Byte offset in the UTF-16 content of an ANSI position, and the byte
  // offset in the ANSI content of a UTF-16 byte position. A position inside
  // a character or beyond the content raises "Invalid BLOB position".
  int TranslatePositionToAnsi(int position);
  int TranslatePositionToUni(int position);

  uint32_t OwnerTag() const { return FTag; }

 protected:
  bool FIsNull = true;
  PPieceHeader FFirstPiece = nullptr;
  int FPieceSize = kDefaultPieceSize;

 private:
  template <class TUnit>
  void AddCR(bool lastCRBecomesPair);
  template <class TUnit>
  void RemoveCR();
  // Reads the content as units of TUnit, lets `convert(in, out)` write the new
  // units, and replaces the content with them (an odd trailing byte is kept).
  template <class TUnit, class TConvert>
  void ConvertUnits(TConvert convert);
  // Replaces the content with these bytes, in new pieces of at most PieceSize bytes.
  void ReplaceContent(const std::vector<char>& bytes);

  uint32_t FTag;
};

// TBlob: the value of a blob, memo or wide-memo field: a counted reference
// to its TCRBlobData, optionally a rollback copy of the content from before
// its first change (cached updates), and access as bytes, ANSI text or
// UTF-16 text. Shared by reference count; single-threaded.
class TBlob : public TSharedObject {
  VEX_CLASS(TBlob, TSharedObject)

 public:
  explicit TBlob(bool isUnicode = false);
  ~TBlob() override;

  // Raises "Invalid BLOB" when blob is not a live blob (debug builds). Used
  // wherever a blob is taken from a stored handle.
  static void CheckBlob(const TBlob* blob);

  // Read, IsEmpty, IsNull, AddCR and RemoveCR load deferred content first
  // (EnsureLoaded).
  int Read(int position, int count, void* dest);
  void Write(int position, int count, const void* source);
  void Clear();
  void Truncate(int newSize);
  bool IsEmpty();
  bool IsNull();
  void AddCR();
  void RemoveCR();

  int Size() { return GetSize(); }
  virtual int GetSize();
  virtual void SetSize(int value);
  bool IsUnicode() const { return FIsUnicode; }
  // Raises "Cannot change IsUnicode if Size > 0" when the value changes
  // while the blob holds data.
  virtual void SetIsUnicode(bool value);
  // Unicode blob only: its size as ANSI text; 8-bit blob only: as UTF-16 bytes.
  virtual int GetSizeAnsi();
  virtual int GetSizeUnicode();
  int TranslatePositionToAnsi(int position);
  int TranslatePositionToUni(int position);

  int PieceSize() const { return FData->PieceSize(); }
  void SetPieceSize(int value) { FData->SetPieceSize(value); }
  PPieceHeader FirstPiece() const { return FData->FirstPiece(); }
  void Compress() { FData->Compress(); }
  virtual void Defrag(int minPieceSize = 0);

  // A new blob of the same IsUnicode sharing the rollback copy (fromRollback,
  // when there is one) or the data (cloneData), else empty.
  TBlob* Clone(bool fromRollback = false, bool cloneData = true);
  TCRBlobData* GetData() const { return FData.Get(); }
  void SetData(TCRBlobData* value);

  bool RollbackEnabled() const { return FNeedRollback; }
  void EnableRollback() { FNeedRollback = true; }
  // Raises "Blob must be in cached mode" without rollback enabled.
  virtual void SaveToRollback();
  virtual void Commit();
  virtual void Cancel();
  bool CanRollback() const { return FRollback != nullptr; }
  bool UseRollback() const { return FStoredData != nullptr; }
  void SetUseRollback(bool value);

  TBytes AsBytes();
  void SetAsBytes(const TBytes& value);
  AnsiString AsAnsiString();
  void SetAsAnsiString(const AnsiString& value);
  std::u16string AsWideString();
  void SetAsWideString(const std::u16string& value);
  // UTF-8, through AsWideString.
  std::string AsString();
  void SetAsString(const std::string& value);

  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  // Clear, Source's IsUnicode, then its content.
  void Assign(TBlob& source);
  // Lets go of what the blob holds outside its data (a server-side handle
  // of a provider's blob); nothing in the base. Output parameters call it
  // before they are cleared for a new execution.
  virtual void FreeBlob() {}

 protected:
  virtual TBlob* CreateClone();
  virtual TCRBlobData* CreateBlobData();
  // Deferred-loading blobs of a provider fill themselves here.
  virtual void EnsureLoaded() {}
  void CheckRollback();

  TSharedRef<TCRBlobData> FData;
  bool FIsUnicode = false;
  bool FNeedRollback = false;
  TSharedRef<TCRBlobData> FRollback;
  // While the rollback copy is shown (UseRollback): the current content,
  // parked; FData then shares the rollback copy.
  TSharedRef<TCRBlobData> FStoredData;

  // For descendants whose content lives in a data object of their own class;
  // the blob adopts the reference data comes with.
  TBlob(bool isUnicode, TCRBlobData* data);

 private:
  // Operations that walk the pieces themselves (line ends, sizes and
  // positions in the other text form) see a compressed content expanded in
  // place first, like any other partial access.
  void ExpandForPieceAccess();
};

// ---------------------------------------------------------------------------
// Compressed blobs
//
// Compressed layout (the content of the blob's single piece, and the value as
// stored in a database column), little-endian:
//   offset size  field
//        0   16  marker {F19D8C39-5558-3849-A652-87CEE0C6DA7E} in binary form
//       16    4  uncompressed size, unsigned
//       20    n  zlib stream (RFC 1950) of the uncompressed content
constexpr int kCompressedMarkerAt = 0;
constexpr int kCompressedMarkerSize = 16;
constexpr int kCompressedSizeAt = 16;
constexpr int kCompressedHeaderSize = 20;
// Values of this size or less are never compressed.
constexpr int kMinCompressSize = 50;
// Most bytes one byte of a deflate stream can expand to.
constexpr int64_t kZlibMaxExpansion = 1032;
extern const uint8_t kCompressedBlobMarker[kCompressedMarkerSize];

enum TCompressBlobMode : uint8_t { cbNone, cbClient, cbServer, cbClientServer };

// TCompressedBlobData: blob content that is either plain (any pieces) or
// compressed (one piece in the layout above). Whole reads decompress into
// the caller's buffer; partial access decompresses in place first.
class TCompressedBlobData : public TCRBlobData {
  VEX_CLASS(TCompressedBlobData, TCRBlobData)

 public:
  bool IsCompressed() const;
  // The size at offset 16. Raises "Invalid uncompressed blob size" when it is
  // 0 or more than deflate can expand the stored stream to, so that no
  // caller sizes a buffer from a corrupt header.
  uint32_t UnCompressedSize() const;
  // Raises "Blob is not compressed".
  int GetCompressedSize() const;
  // True when there was content in the other state (a change was attempted).
  bool SetCompressed(bool value);

  int GetSize() const override;
  void SetSize(int value) override;
  void Truncate(int newSize) override;
  int Read(int position, int count, void* dest) override;
  void Write(int position, int count, const void* source) override;

 private:
  // A compressed piece of source, or nil when compression does not pay.
  PPieceHeader CompressData(const void* source, int length);
  // Expands the single compressed piece into dest (size bytes); bytes produced.
  int DecompressTo(void* dest, uint32_t size);
};

class TCompressedBlob : public TBlob {
  VEX_CLASS(TCompressedBlob, TBlob)

 public:
  explicit TCompressedBlob(bool isUnicode = false);

  bool Compressed();
  void SetCompressed(bool value);
  int CompressedSize();

 protected:
  TCRBlobData* CreateBlobData() override;

 private:
  TCompressedBlobData* CompressedData() const;
};

// ---------------------------------------------------------------------------
// Record storage

enum TUpdateRecKind : uint8_t { ukUpdate, ukInsert, ukDelete };
// Bit (1 << kind) per kind.
using TUpdateRecKinds = uint8_t;
constexpr TUpdateRecKinds kAllUpdateRecKinds = 7;
// Bit (1 << status) per item status.
using TItemTypes = uint8_t;
constexpr TItemTypes ItemTypeBit(TItemStatus status) {
  return static_cast<TItemTypes>(1u << status);
}

// Forms of a date or time value outside the record (the record slot always
// holds the date-time double):
//   dfMSecs     double, milliseconds since 0001-01-01 00:00
//   dfDateTime  the date-time double itself
//   dfTime      int32, milliseconds since midnight
//   dfDate      int32, day number (0001-01-01 = 1)
enum TDateFormat : uint8_t { dfMSecs, dfDateTime, dfTime, dfDate };

// The bookmark a dataset stores per record. The item is named by its serial
// number, never by its address, so a bookmark kept across a close or the
// release of the item's block cannot lead to freed memory.
struct TRecBookmark {
  uint32_t RefreshIteration = 0;
  uint64_t Serial = 0;  // 0: no item
  int32_t Order = -1;   // record number including the offset, -1 for none
};

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord =
    std::function<void(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem)>;
using TOnFieldsChanged = std::function<void()>;
using TFilterFunc = std::function<bool(void* recBuf)>;
using TOnGetCachedFields = std::function<void()>;
using TOnGetCachedBuffer = std::function<void(void* buffer, void* source)>;

// Set of field type codes 0..255 (HasFields).
using TFieldTypeSet = std::bitset<256>;

// Options of the three-way value comparisons (MemData_Compare.cpp).
enum TCompareOption : uint8_t {
  coCaseInsensitive,  // strings compare without regard to case
  coPartialKey,       // the value matches a field that begins with it
  coPartialCompare,   // the value matches a field that contains it
  coOrdinalCompare,   // strings compare by code unit instead of the locale
  coInvertNullOrder   // nulls sort after every value instead of before
};

class TCompareOptions {
 public:
  constexpr TCompareOptions() = default;
  constexpr TCompareOptions(std::initializer_list<TCompareOption> options) {
    for (TCompareOption o : options) FBits = static_cast<uint8_t>(FBits | (1u << o));
  }
  constexpr bool Contains(TCompareOption o) const { return (FBits & (1u << o)) != 0; }
  constexpr TCompareOptions operator+(TCompareOption o) const {
    TCompareOptions r = *this;
    r.FBits = static_cast<uint8_t>(r.FBits | (1u << o));
    return r;
  }
  constexpr TCompareOptions operator-(TCompareOption o) const {
    TCompareOptions r = *this;
    r.FBits = static_cast<uint8_t>(r.FBits & ~(1u << o));
    return r;
  }
  constexpr bool operator==(const TCompareOptions&) const = default;

 private:
  uint8_t FBits = 0;
};

// How one index field compares its strings.
enum TSortType : uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };

// One field of a storage's local order (IndexFieldNames), owned by the
// storage's list of index fields.
class TSortColumn : public TObject {
  VEX_CLASS(TSortColumn, TObject)

 public:
  TFieldDesc* FieldDesc = nullptr;
  bool DescendingOrder = false;
  TSortType SortType = stCaseSensitive;
};

class TData;

// Filter and constraint expressions (MemData_Filter.cpp).

// TBoolParser: the lexer of filter texts, constraint texts and index field
// lists: the filter symbols and keywords below, apostrophe-quoted strings
// with '' as an escaped apostrophe, numbers in the user locale's decimal
// separator.
//   symbols  1 "=", 2 ">", 3 "<", 4 ">=", 5 "<=", 6 "<>", 7 "(", 8 ")",
//            9 "-", 10 "+", 11 "[", 12 "]"
//   keywords 13 AND, 14 FALSE, 15 IS, 16 LIKE, 17 NOT, 18 NULL, 19 OR,
//            20 TRUE, 21 IN, 22 LOWER, 23 UPPER, 24 BETWEEN
class TBoolParser : public TParser {
  VEX_CLASS(TBoolParser, TParser)

 public:
  explicit TBoolParser(std::string_view text);
  void InitParser() override;
  bool OmitStringQuote() const { return FOmitStringQuote; }
  void SetOmitStringQuote(bool value) { FOmitStringQuote = value; }

 protected:
  bool IsStringQuote(char c) const override;
  void ToRightQuote(char rightQuote) override;

 private:
  bool FOmitStringQuote = false;
};

enum TExpressionType : uint8_t {
  ntEqual,
  ntMore,
  ntLess,
  ntMoreEqual,
  ntLessEqual,
  ntNoEqual,
  ntAnd,
  ntOr,
  ntNot,
  ntField,
  ntValue,
  ntTrue,
  ntFalse,
  ntLike,
  ntNotLike,
  ntIn,
  ntNotIn,
  ntLower,
  ntUpper,
  ntBetween,
  ntNotBetween,
  ntMatch,
  ntGlob,
  ntRegExp
};

// One node of a parsed expression; owned by its condition's allocation chain.
class TExpressionNode : public TObject {
  VEX_CLASS(TExpressionNode, TObject)

 public:
  TExpressionNode* NextAlloc = nullptr;
  TExpressionType NodeType = ntEqual;
  TExpressionNode* LeftOperand = nullptr;
  TExpressionNode* RightOperand = nullptr;
  TExpressionNode* NextOperand = nullptr;
  TFieldDesc* FieldDesc = nullptr;
  Variant Value;
  bool UseCalculatedFields = false;
};

// TCondition: one expression text over the fields of a record storage and
// its parsed tree. Owns the nodes; the storage must outlive it.
class TCondition : public TObject {
  VEX_CLASS(TCondition, TObject)

 public:
  TCondition(TData* data, const std::string& text);
  ~TCondition() override;
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  TData* Data() const { return FData; }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& value) { FText = value; }
  TExpressionNode* Expression() const { return FExpression; }

  [[noreturn]] virtual void ExpressionError() = 0;
  virtual TFieldDesc* GetField(const std::string& fieldName);
  // Parses Text (an empty text gives no expression). A failure frees the
  // partial tree and propagates.
  virtual void CreateExpression();
  virtual void FreeExpression();

 protected:
  TExpressionNode* AllocNode(TExpressionType type);
  void Next();
  TExpressionNode* OrExpr();
  TExpressionNode* AndExpr();
  TExpressionNode* Condition();
  TExpressionNode* Argument();
  TExpressionNode* FieldNode(const std::string& name);

  TData* FData;
  TExpressionNode* FExpression = nullptr;
  TExpressionNode* FFirstAlloc = nullptr;
  TBoolParser* FParser = nullptr;
  int FCode = 0;
  std::string FStrLexem;
  std::string FText;
};

class TFilter : public TCondition {
  VEX_CLASS(TFilter, TCondition)

 public:
  using TCondition::TCondition;
  [[noreturn]] void ExpressionError() override;
};

class TConstraint : public TCondition {
  VEX_CLASS(TConstraint, TCondition)

 public:
  TConstraint(TData* data, const std::string& text, const std::string& constraintErrorMessage,
              bool useCreateExpression);
  [[noreturn]] void ExpressionError() override;
  void CreateExpression() override;
  void FreeExpression() override;
  virtual void EmptyConstraint();
  void UpdateConstraint(const std::string& text, const std::string& constraintErrorMessage);
  [[noreturn]] void ConstraintError();
  const std::string& ErrorMessage() const { return FErrorMessage; }
  bool ComplexConstraint() const { return FComplexConstraint; }

 protected:
  // For TFieldConstraint, which sets its field before parsing.
  TConstraint(TData* data, const std::string& text, const std::string& constraintErrorMessage);

  std::string FErrorMessage;
  std::string FAlias;
  bool FComplexConstraint = false;
};

class TFieldConstraint : public TConstraint {
  VEX_CLASS(TFieldConstraint, TConstraint)

 public:
  TFieldConstraint(TData* data, const std::string& text, const std::string& constraintErrorMessage,
                   TFieldDesc* field, bool useCreateExpression);
  TFieldDesc* Field() const { return FField; }
  void UpdateConstraint(const std::string& text, const std::string& constraintErrorMessage,
                        TFieldDesc* field);
  void EmptyConstraint() override;
  TFieldDesc* GetField(const std::string& fieldName) override;

 private:
  TFieldDesc* FField = nullptr;
};

// The LIKE match of filter texts: "%" and "*" any run, "_" one character,
// a backslash makes the next pattern character literal. With
// noPartialCompare a final "*" is an ordinary character.
bool LikeMatch(const std::string& text, const std::string& pattern, bool noPartialCompare);

class TData;

// Descriptor type of the record storage classes: creation and the
// class-level type answers a record-set class gives.
class TDataMetaclass : public TMetaclassOf<TData>, public TDataClass {
 public:
  TDataMetaclass(const char* name, const TMetaclass* parent) : TMetaclassOf<TData>(name, parent) {}
};

// TData: record storage without records: the field descriptors, the record
// buffer layout, field values and null indicators in record buffers, the
// counted values complex fields hold (heap strings, blobs, variant objects),
// blob access, and the filter functions. TMemData adds the records.
// Owns its descriptors and string heap. Single-threaded.
//
// A record buffer owns one reference to each complex value in it.
//
// FilterText is parsed by a TFilter while the storage is active; child fields
// of object values are read and written through the TDBObject in their
// top-level field's slot.
class TData : public TObject {
 public:
  using TMetaclassType = TDataMetaclass;
  VEX_CLASS(TData, TObject)

 public:
  TData();
  ~TData() override;
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  // The class-level type answers of this object's class.
  const TDataClass& DataClass() const { return static_cast<const TDataMetaclass&>(*ClassType()); }

  // ---- Lifecycle ----
  virtual void Prepare();
  virtual void UnPrepare();
  void Open();
  void Close();
  virtual bool IsFullReopen() { return true; }
  virtual void Reopen();
  bool Active() const { return FActive; }
  bool Prepared() const { return FPrepared; }

  // ---- Fields ----
  virtual void InitFields();
  virtual void ExplicitInitFields() { InitFields(); }
  // True where the field list changes with the parameters (a dataset then
  // rebuilds its field definitions each time).
  virtual bool FieldListDependsOnParams() const { return false; }
  virtual void ClearFields();
  TFieldDescs& Fields() { return FFields; }
  const TFieldDescs& Fields() const { return FFields; }
  // A descriptor of GetFieldDescType's class for this class.
  TFieldDesc* CreateFieldDesc();
  virtual const TFieldDesc::TMetaclassType& GetFieldDescType() const {
    return TFieldDesc::StaticClass();
  }
  TFieldDesc* FindField(std::string_view name) const { return FFields.FindField(name); }
  TFieldDesc* FieldByName(std::string_view name) const { return FFields.FieldByName(name); }
  bool HasFields(const TFieldTypeSet& fieldTypes) const;
  bool IsEqualDataType(const TFieldDesc& field1, const TFieldDesc& field2) const;
  bool HasBlobFields() const { return FHasBlobFields; }
  bool HasComplexFields() const { return FHasComplexFields; }

  // ---- Layout ----
  int RecordSize() const { return FRecordSize; }
  int CalcRecordSize() const { return FCalcRecordSize; }
  int DataSize() const { return FDataSize; }
  int CalcDataSize() const { return FCalcDataSize; }
  virtual int GetIndicatorItemSize() const { return 1; }
  virtual int GetIndicatorSize() const { return FFields.Count() * GetIndicatorItemSize(); }
  // RecordSize + CalcRecordSize bytes, uninitialised.
  void AllocRecBuf(void*& recBuf) const;
  static void FreeRecBuf(void* recBuf);
  TStringHeap& StringHeap() { return *FStringHeap; }

  // ---- Field values (dest and source are raw buffers in the field's form) ----
  void GetField(TFieldDesc* field, void* recBuf, void* dest, bool needConvert, bool& isBlank);
  virtual void GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert);
  void PutField(TFieldDesc* field, void* recBuf, const void* source, bool needConvert = false,
                bool isDatabaseValue = false);
  virtual void PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source, bool needConvert,
                            bool isDatabaseValue);
  virtual bool GetNull(TFieldDesc* field, void* recBuf);
  virtual void SetNull(TFieldDesc* field, void* recBuf, bool value);
  virtual bool GetChanged(TFieldDesc* field, void* recBuf) {
    (void)field, (void)recBuf;
    return false;
  }
  virtual void SetChanged(TFieldDesc* field, void* recBuf, bool value) {
    (void)field, (void)recBuf, (void)value;
  }
  // The slot (or a child field's buffer), its type, blank flag and whether it
  // is the record's own memory.
  void GetFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf, Word& dataType, bool& isBlank,
                   bool& nativeBuffer);
  virtual void GetMappedFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf, Word& dataType,
                                 int& dataLen, bool& isBlank, bool& hasParent, bool& isFixed,
                                 bool& nativeBuffer);
  bool TrimFixedChar() const { return FTrimFixedChar; }
  virtual void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
  bool TrimVarChar() const { return FTrimVarChar; }
  virtual void SetTrimVarChar(bool value) { FTrimVarChar = value; }
  bool SetEmptyStrToNull() const { return FSetEmptyStrToNull; }
  void SetSetEmptyStrToNull(bool value) { FSetEmptyStrToNull = value; }
  bool RequireEmptyStrToNull() const { return FRequireEmptyStrToNull; }
  virtual bool NeedConvertEOL() const { return false; }

  // ---- Child fields of object values ----
  // Names below the top-level ancestor joined by "."; an element of an
  // array parent is appended without the dot.
  std::string GetChildFieldPath(TFieldDesc* field) const;
  virtual std::string FormatArrayIndex(int index) const {
    return "[" + std::to_string(index) + "]";
  }
  // Attribute access through the TDBObject in the top-level ancestor's slot,
  // by the child's path (MemData_ObjectTypes.cpp); without an object value
  // the child is blank, with a nil buffer, and nothing is stored.
  virtual void GetChildFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf, bool& isBlank,
                                bool& nativeBuffer);
  virtual bool GetChildFieldIsNull(void* recBuf, TFieldDesc* field);
  virtual void PutChildField(TFieldDesc* field, void* recBuf, const void* source);

  // ---- Complex fields ----
  void CreateComplexFields(void* recBuf, bool withBlob);
  virtual void CreateComplexField(void* recBuf, TFieldDesc* field);
  void AddRefComplexFields(void* recBuf, bool createBlob = false);
  void FreeComplexFields(void* recBuf, bool withBlob);
  virtual void FreeComplexField(void* recBuf, TFieldDesc* field);
  void CopyComplexFields(void* source, void* dest, bool withBlob);
  virtual void CopyComplexField(void* source, void* dest, TFieldDesc* field);
  virtual void InitRecord(void* recBuf);

  // ---- Records (TMemData supplies them) ----
  virtual void GetRecord(void* recBuf) = 0;
  virtual void GetNextRecord(void* recBuf) = 0;
  virtual void GetPriorRecord(void* recBuf) = 0;
  virtual void PutRecord(void* recBuf) = 0;
  virtual void AppendRecord(void* recBuf) = 0;
  virtual void InsertRecord(void* recBuf) = 0;
  virtual void UpdateRecord(void* recBuf) = 0;
  virtual void DeleteRecord() = 0;
  void AppendBlankRecord();
  virtual void EditRecord(void* recBuf);
  virtual void PostRecord(void* recBuf);
  virtual void CancelRecord(void* recBuf);
  virtual void AddRef(void* recBuf) { (void)recBuf; }
  virtual void ReleaseRef(void* recBuf, bool isResync, bool withBlob) {
    (void)recBuf, (void)isResync, (void)withBlob;
  }
  virtual void EnsureRecordFetched(void* recBuf, bool withBlob) { (void)recBuf, (void)withBlob; }

  // ---- Navigation ----
  bool Bof() const { return GetBof(); }
  bool Eof() const { return GetEof(); }
  void SetEof(bool value) { FEOF = value; }
  virtual bool GetBof() const { return FBOF; }
  virtual bool GetEof() const { return FEOF; }
  virtual void SetToBegin();
  virtual void SetToEnd();
  int RecordCount() const { return GetRecordCount(); }
  virtual int GetRecordCount() const { return FRecordCount; }
  int RecordNo() const { return GetRecordNo(); }
  virtual int GetRecordNo() const { return -1; }
  virtual void SetRecordNo(int value) { (void)value; }
  virtual void GetBookmark(TRecBookmark* bookmark);
  virtual void SetToBookmark(const TRecBookmark* bookmark);
  virtual bool BookmarkValid(const TRecBookmark* bookmark);
  // A nil bookmark sorts after any other; otherwise the sign of Order1 − Order2.
  virtual int CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2);
  virtual bool NeedGetRecordAfterGotoBookmark() const { return false; }

  // ---- Cached updates (TMemData and the cached-update layer) ----
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool value);
  bool LocalUpdate() const { return FLocalUpdate; }
  void SetLocalUpdate(bool value) { FLocalUpdate = value; }
  bool InCacheProcessing() const { return FInCacheProcessing; }
  // Switched off by the dataset while an update-error handler runs.
  void SetInCacheProcessing(bool value) { FInCacheProcessing = value; }
  void* NewCacheRecBuf() const { return FNewCacheRecBuf; }
  void* OldCacheRecBuf() const { return FOldCacheRecBuf; }
  bool UpdatesPending() { return GetUpdatesPending(); }
  virtual bool GetUpdatesPending() { return false; }
  virtual TItemStatus GetUpdateStatus() { return isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return urNone; }
  virtual bool HasUpdatedOrDeletedRecords() { return false; }
  virtual void SetCacheRecBuf(void* newBuf, void* oldBuf) { (void)newBuf, (void)oldBuf; }
  virtual void ApplyUpdates(TUpdateRecKinds updateRecKinds) { (void)updateRecKinds; }
  virtual void CommitUpdates() {}
  virtual void CancelUpdates() {}
  virtual void RestoreUpdates() {}
  virtual void RevertRecord() {}
  virtual void ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem);
  virtual void GetOldRecord(void* recBuf) { (void)recBuf; }
  void DoAfterApplyUpdates();

  // ---- Filters ----
  TItemTypes FilterItemTypes() const { return FFilterItemTypes; }
  virtual void SetFilterItemTypes(TItemTypes value) { FFilterItemTypes = value; }
  const TFilterFunc& FilterFunc() const { return FFilterFunc; }
  void SetFilterFunc(TFilterFunc value) { FFilterFunc = std::move(value); }
  const TFilterFunc& FilterMDFunc() const { return FFilterMDFunc; }
  void SetFilterMDFunc(TFilterFunc value) { FFilterMDFunc = std::move(value); }
  const TFilterFunc& FilterRangeFunc() const { return FFilterRangeFunc; }
  void SetFilterRangeFunc(TFilterFunc value) { FFilterRangeFunc = std::move(value); }
  bool FilterCaseInsensitive() const { return FFilterCaseInsensitive; }
  void SetFilterCaseInsensitive(bool value) { FFilterCaseInsensitive = value; }
  bool FilterNoPartialCompare() const { return FFilterNoPartialCompare; }
  void SetFilterNoPartialCompare(bool value) { FFilterNoPartialCompare = value; }
  bool FilterUseRollBack() const { return FFilterUseRollBack; }
  void SetFilterUseRollBack(bool value) { FFilterUseRollBack = value; }
  const std::string& FilterText() const { return FFilterText; }
  // Stores the text; parsed at once when active, else at the next Open.
  virtual void SetFilterText(const std::string& value);
  virtual void FilterUpdated() {}
  bool HasOmitFilter() const;
  // Record being evaluated by a filter or constraint.
  void* FilterRecBuf = nullptr;

  // Filter expression (MemData_Filter.cpp): FilterText parsed by a TFilter.
  virtual void CreateFilterExpression();
  virtual void FreeFilterExpression();
  virtual bool HasFilterExpression() const;
  virtual bool FilterExpressionUsesCalcFields() const;
  TExpressionNode* FilterExpression() const;
  // Evaluates the parsed expression against FilterRecBuf (only called when
  // HasFilterExpression).
  virtual bool EvalFilterExpression();
  // The value of a condition node for the record FilterRecBuf; with
  // constraintField and valuePtr, that field reads as the value being written.
  bool Eval(TExpressionNode* node, TFieldDesc* constraintField = nullptr,
            const void* valuePtr = nullptr);
  // Raises the constraint's message when its expression is false for recBuf
  // (the field reading valuePtr).
  virtual void CheckConstraint(TFieldDesc* field, void* recBuf, const void* valuePtr,
                               TFieldConstraint* fieldConstraint);
  // Every record constraint (TConstraint) of the list against recBuf.
  void CheckConstraints(void* recBuf, TCRObjectList& constraints);
  TCRObjectList& Constraints() { return FConstraints; }
  TCRObjectList& FieldConstraints() { return FFieldConstraints; }

  // ---- Blobs ----
  // Raises "Field is not BLOB"; a slot without blob is an internal error.
  TBlob* GetBlob(TFieldDesc* field, void* recBuf);
  void SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob);
  // Positions and counts in the caller's units: bytes of ANSI text, or of
  // UTF-16 text when trueUnicode.
  int ReadBlob(TBlob* blob, int position, int count, void* dest, bool fromRollback,
               bool trueUnicode);
  void WriteBlob(TBlob* blob, int position, int count, const void* source, bool trueUnicode);
  void TruncateBlob(TBlob* blob, int size, bool trueUnicode);
  int GetBlobSize(TBlob* blob, bool fromRollback, bool trueUnicode);
  void SetBlobSize(TBlob* blob, int newSize, bool fromRollback, bool trueUnicode);
  int ReadBlob(TFieldDesc* field, void* recBuf, int position, int count, void* dest,
               bool fromRollback, bool trueUnicode);
  void WriteBlob(TFieldDesc* field, void* recBuf, int position, int count, const void* source,
                 bool trueUnicode);
  void TruncateBlob(TFieldDesc* field, void* recBuf, int size, bool trueUnicode);
  int GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool trueUnicode);
  void SetBlobSize(TFieldDesc* field, void* recBuf, int newSize, bool fromRollback,
                   bool trueUnicode);

  // ---- Values as variants ----
  virtual void GetDataAsVariant(void* dataBuf, Word dataType, Word subDataType, int fieldLength,
                                bool hasParent, bool isFixed, Variant& value, bool useRollback);
  virtual void GetFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value,
                                 bool useRollback = false);
  virtual void GetMappedFieldAsVariant(TFieldDesc* field, void* recBuf, Variant& value,
                                       bool useRollback = false);
  virtual void PutDataAsVariant(void* dataBuf, Word dataType, int dataSize, int len, int scale,
                                bool hasParent, const Variant& value, bool isDatabaseValue);
  virtual void PutFieldAsVariant(TFieldDesc* field, void* recBuf, const Variant& value,
                                 bool isDatabaseValue = false);
  // Between the 8-byte date-time slot at buf and the form `format` at date.
  static void GetDateFromBuf(const void* buf, void* date, bool hasParent, TDateFormat format);
  // Raises EConvertError "'%d.%d' is not a valid timestamp" for a day number
  // <= 0 or negative milliseconds.
  static void PutDateToBuf(void* buf, const void* date, bool hasParent, TDateFormat format);
  // Half away from zero to scale decimals; see the unit for the cases left alone.
  static double RoundToScale(int scale, double value);

  // ---- Comparison (MemData_Compare.cpp) ----
  // Every result is the sign of (value − field): -1 when the value sorts
  // before the field, 0 when equal, 1 after. Nulls sort first unless
  // coInvertNullOrder.
  // The field of recBuf1 (as the value) against the same field of recBuf2.
  int CompareFields(void* recBuf1, void* recBuf2, TFieldDesc* field, TCompareOptions options,
                    bool mapped);
  // A value in the slot form of valueType against the field of recBuf (nulls
  // are not examined here).
  int CompareFieldValue(const void* valuePtr, Word valueType, TFieldDesc* field, void* recBuf,
                        TCompareOptions options, bool mapped);
  virtual int InternalCompareFieldValue(const void* valuePtr, Word valueType, const void* fieldBuf,
                                        Word fieldType, int fieldLength, bool hasParent,
                                        bool isFixed, TCompareOptions options);
  // ANSI texts (code-page bytes) and UTF-16 texts.
  virtual int CompareAnsiPChars(const char* s1, const char* s2, TCompareOptions options);
  virtual int CompareAnsiStrings(const AnsiString& s1, const AnsiString& s2,
                                 TCompareOptions options);
  virtual int CompareWideStringsPartial(const std::u16string& s1, const std::u16string& s2,
                                        TCompareOptions options);
  virtual int CompareWideStrings(const std::u16string& s1, const std::u16string& s2,
                                 TCompareOptions options);
  virtual int MatchAnsiStrings(const AnsiString& value, const AnsiString& target,
                               TCompareOptions options);
  virtual int MatchWideStrings(const std::u16string& value, const std::u16string& target,
                               TCompareOptions options);
  static int CompareBinaryData(const void* value, int valueLen, TCompareOptions options,
                               int fieldLen, const void* field);
  virtual TCompareOptions GetSortOptions(const TSortColumn& sortColumn) const;

  // ---- Options and events ----
  bool AutoInitFields() const { return FAutoInitFields; }
  void SetAutoInitFields(bool value) { FAutoInitFields = value; }
  bool SparseArrays() const { return FSparseArrays; }
  void SetSparseArrays(bool value) { FSparseArrays = value; }
  TOnModifyRecord OnAppend, OnDelete, OnUpdate;
  TOnApplyRecord OnApplyRecord;
  TOnModifyRecord OnCacheChanged, OnCacheApplied, OnCacheCanceled, AfterApplyUpdates;
  TOnFieldsChanged OnFieldsChanged;
  TOnGetCachedFields OnGetCachedFields;
  TOnGetCachedBuffer OnGetCachedBuffer;

 protected:
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool disableInitFields) { (void)disableInitFields; }
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { InitData(); }
  virtual void InitDataSize();
  virtual void DescribeFields() {}
  virtual void InternalInitFieldDescs();
  virtual void DoAppend();
  virtual void DoDelete();
  virtual void DoUpdate();
  virtual void DoCacheChanged();
  virtual void DoCacheApplied();
  virtual void DoCacheCanceled();

  // Address of a field's slot and of its null indicator (first byte of the item).
  static char* FieldSlot(TFieldDesc* field, void* recBuf) {
    return static_cast<char*>(recBuf) + field->Offset();
  }
  uint8_t* IndicatorPtr(TFieldDesc* field, void* recBuf) const;
  // The shared object whose handle a slot holds (nil when none).
  static TSharedObject* SlotObject(const void* fieldBuf);
  static void SetSlotObject(void* fieldBuf, TSharedObject* obj);
  // Null indicator of a blob field whose blob holds data: not null, and the
  // indicator is cleared.
  bool GetNullByBlob(TFieldDesc* field, void* recBuf);
  void SetRequireEmptyStrToNull(bool value) { FRequireEmptyStrToNull = value; }

  bool FActive = false;
  bool FPrepared = false;
  bool FCachedUpdates = false;
  bool FLocalUpdate = false;
  bool FInCacheProcessing = false;
  void* FNewCacheRecBuf = nullptr;
  void* FOldCacheRecBuf = nullptr;
  bool FAutoInitFields = true;
  bool FTrimFixedChar = false;
  bool FTrimVarChar = false;
  TFilterFunc FFilterFunc;
  TFilterFunc FFilterMDFunc;
  TFilterFunc FFilterRangeFunc;
  bool FFilterCaseInsensitive = false;
  bool FFilterNoPartialCompare = false;
  TItemTypes FFilterItemTypes = 0;
  bool FFilterUseRollBack = false;
  std::string FFilterText;
  std::unique_ptr<TFilter> FFilter;
  TCRObjectList FConstraints;
  TCRObjectList FFieldConstraints;
  bool FHasBlobFields = false;
  bool FHasComplexFields = false;
  bool FSparseArrays = false;
  int FDataSize = 0;
  int FRecordSize = 0;
  int FCalcDataSize = 0;
  int FCalcRecordSize = 0;
  std::unique_ptr<TStringHeap> FStringHeap;
  bool FSetEmptyStrToNull = false;
  bool FRequireEmptyStrToNull = false;
  int FRecordNoOffset = 0;
  int FRecordCount = 0;
  bool FBOF = true;
  bool FEOF = true;
  TFieldDescs FFields;

 private:
  bool FFieldsChangedSuspended = false;
};

// ---------------------------------------------------------------------------
// In-memory record list

// TMemData: the records of a record storage in a doubly linked list of items
// from its TBlockManager, with begin- and end-of-data states, record numbers
// that skip hidden records (kept incrementally: a change renumbers the
// shorter side and FRecordNoOffset absorbs the shift of the other), and
// bookmarks. Owns its block manager, items and scratch buffers.
// Single-threaded.
//
// Position (CurrentItem with FBOF and FEOF of TData):
//   CurrentItem set          on that record (it may be hidden after an update)
//   nil, FBOF                before the first record (GetBof)
//   nil, FEOF                after the last record (GetEof); an empty list has both
//
// Invariants: every item in the list is in FLiveItems under its Serial; a
// visible item's Order + FRecordNoOffset is its record number, 1..RecordCount;
// a hidden item's Order is 0.
//
// Ordering: with index fields (IndexFieldNames) the list is kept sorted; an
// insertion or update moves only the touched record. Cached updates: every
// changed record has one entry in the list from Cache to LastCacheItem, in
// order of first change; an entry's item is always a live item of the list.
class TMemData : public TData {
  VEX_CLASS(TMemData, TData)

 public:
  TMemData();
  ~TMemData() override;

  // ---- Navigation ----
  void SetToBegin() override;
  void SetToEnd() override;
  bool GetBof() const override;
  bool GetEof() const override;
  void GetRecord(void* recBuf) override;
  void GetNextRecord(void* recBuf) override;
  void GetPriorRecord(void* recBuf) override;
  PItemHeader GetFirstItem() const { return FirstItem; }
  PItemHeader GetLastItem() const { return LastItem; }
  PItemHeader GetCurrentItem() const { return CurrentItem; }
  uint32_t GetRefreshIteration() const { return FRefreshIteration; }

  // ---- Records ----
  void PutRecord(void* recBuf) override;
  void AppendRecord(void* recBuf) override;
  void InsertRecord(void* recBuf) override;
  void UpdateRecord(void* recBuf) override;
  void DeleteRecord() override;
  void RemoveRecord();
  void AddRecord(void* recBuf);
  void RefreshRecord(void* recBuf);

  // ---- Numbers and bookmarks ----
  int GetRecordNo() const override;
  void SetRecordNo(int value) override;
  int PrepareRecNoCache();
  void GetBookmark(TRecBookmark* bookmark) override;
  void SetToBookmark(const TRecBookmark* bookmark) override;
  bool BookmarkValid(const TRecBookmark* bookmark) override;
  int CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2) override;
  // The live item of a serial number, nil when it is gone (or 0).
  PItemHeader FindItem(uint64_t serial) const;
  int RowsFetched() const { return FRowsFetched; }
  void SetRowsFetched(int value) { FRowsFetched = value; }

  // ---- Visibility ----
  bool OmitRecord(PItemHeader item);
  void FilterUpdated() override;
  void ClearItemsOmittedStatus();
  void SetFilterItemTypes(TItemTypes value) override;
  void UpdateCachedBuffer(PItemHeader fItem, PItemHeader lItem);

  // ---- Fields and ordering ----
  void InitFields() override;
  void ClearFields() override;
  void Reopen() override;
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  virtual void SetIndexFieldNames(const std::string& value);
  int IndexFieldCount() const { return FIndexFields.Count(); }
  TObject* IndexFields(int index) const { return FIndexFields.Items(index); }
  // Sorts by the index fields, or restores the arrival order when there are
  // none but an order was saved (MemData_Sort.cpp).
  virtual void SortItems();

  // ---- Cached updates (MemData_Cache.cpp) ----
  TItemStatus GetUpdateStatus() override;
  TUpdateRecAction GetUpdateResult() override;
  bool GetUpdatesPending() override;
  bool HasUpdatedOrDeletedRecords() override;
  void SetCacheRecBuf(void* newBuf, void* oldBuf) override;
  void ApplyUpdates(TUpdateRecKinds updateRecKinds) override;
  void CommitUpdates() override;
  void CancelUpdates() override;
  void RestoreUpdates() override;
  void RevertRecord() override;
  void GetOldRecord(void* recBuf) override;
  // Number of entries of the cache list (records with pending or unforgotten changes).
  int CacheCount() const;

  TBlockManager& BlockManager() { return BlockMan; }

  // ---- Integrity (MemData_Integrity.cpp) ----
  // The integrity walk: the record list both ways, the current item, the
  // serial table, the record numbers, the cache list, and the block
  // manager's lists and counts (every used item held by the list, a rollback
  // or a cache entry). Returns one line per broken invariant, empty when all
  // hold; changes nothing. Debug builds only: with NDEBUG it returns an
  // empty list without walking.
  std::vector<std::string> CheckIntegrity();

 protected:
  void InitData() override;
  void FreeData() override;
  virtual void InitItem(PItemHeader item);
  // Unlinks the item, releases its values and returns it to the block manager.
  virtual void RemoveItem(PItemHeader item);
  // False where the list is a window of a longer result (a provider that
  // reuses its fetch block): record numbers then run on from the rows before
  // the window, and the integrity walk checks only that they run on by one.
  virtual bool HoldsEveryRecord() { return true; }
  // Asks a provider for more records; false: nothing to fetch.
  virtual bool Fetch(bool fetchBack) {
    (void)fetchBack;
    return false;
  }
  // Gives an item its serial number and enters it in the table of live items
  // (every item linked into the list goes through here).
  void RegisterItem(PItemHeader item);
  void UnregisterItem(PItemHeader item);
  // Mode 0 after an insertion at h, 1 after a removal (h the item now in its
  // place), 2 for the whole list (h ignored).
  void RenumberItems(PItemHeader h, int mode);
  void NumberItemsFrom(PItemHeader item, bool noCount, bool backward);
  void DropRecNoCache();

  // Ordering (MemData_Sort.cpp). Parses FIndexFieldNames into FIndexFields.
  void ParseIndexFieldNames();
  // Parses an IndexFieldNames text into new columns; raises on a bad text
  // without touching the storage.
  void ParseIndexFieldNames(const std::string& text,
                            std::vector<std::unique_ptr<TSortColumn>>& columns);
  virtual void InitSortColumn(TSortColumn& sortColumn);
  // Sign of (record1 − record2) by the index fields.
  virtual int CompareRecordsBySortKey(const void* record1, const void* record2);
  // Moves the item by exchanges with its neighbours to its sorted place,
  // starting towards the start (sign < 0) or the end (sign > 0); true when
  // it moved.
  virtual bool MoveItemToSortedPlace(PItemHeader item, int sign);
  // Before a changed record (recBuf) goes to the current item's place: the
  // comparisons that will place it, each sort field against the stored
  // record and the neighbours, and the filter, so that what may fail there
  // (a collator that cannot be loaded, values the sort cannot compare)
  // fails before the change is written to the database. The results are
  // not kept: the values written may differ from those posted (a read-back).
  void CheckPlacing(void* recBuf);
  // The filter's verdict on a record buffer (OmitRecord's, without an item).
  bool FilterOmits(void* rec);
  // Swaps the places of two items of the list (adjacent ones included).
  void ExchangeItems(PItemHeader a, PItemHeader b);

  // Cached updates (MemData_Cache.cpp).
  // One entry of the cache list: the changed record's item (named by its
  // serial too, so that a walk finds it again after handlers ran) and the
  // rollback values from before the last apply.
  struct TCacheItem {
    PItemHeader Item = nullptr;
    uint64_t Serial = 0;
    PItemHeader Restore = nullptr;
    TCacheItem* Next = nullptr;
  };
  void CacheInsertedItem(PItemHeader item);
  void CacheUpdatedItem(PItemHeader item);
  void CacheDeleteCurrent();
  void RemoveCacheEntry(PItemHeader item);
  // Frees every cache entry with its rollback and restore records.
  void FreeCacheEntries();
  TCacheItem* AppendCacheEntry(PItemHeader item);
  TCacheItem* FindCacheEntry(uint64_t serial) const;
  void UnlinkCacheEntry(TCacheItem* entry);
  void FreeCacheEntry(TCacheItem* entry);
  // A copy of a record in a new item outside the list (its complex values referenced again).
  PItemHeader CopyToNewItem(PItemHeader source);
  void FreeDetachedItem(PItemHeader item);
  void RestoreRollback(PItemHeader item);
  // Renumbers every item without saving the arrival order.
  void RenumberAllItems();
  void RevertItem(PItemHeader item);

  void* CalcRecBuf();

  uint32_t FRefreshIteration = 0;
  TCRObjectList FIndexFields;
  std::unique_ptr<char[]> FCalcRecBuf;
  std::unique_ptr<char[]> FCalcRecBuf2;
  std::vector<PItemHeader> FRecordNoCache;
  bool FHasRecordNoCache = false;
  std::string FIndexFieldNames;
  int FRowsFetched = 0;
  bool FOrderSaved = false;
  PItemHeader FirstItem = nullptr;
  PItemHeader LastItem = nullptr;
  PItemHeader CurrentItem = nullptr;
  TBlockManager BlockMan;
  TCacheItem* Cache = nullptr;
  TCacheItem* LastCacheItem = nullptr;
  std::unordered_map<uint64_t, TCacheItem*> FCacheIndex;

 private:
  void SetCurrent(PItemHeader item);

  TItemSerialTable FLiveItems{&BlockMan.Pool()};
  uint64_t FLastSerial = 0;
};

// ---------------------------------------------------------------------------
// Unit hooks and helpers

// Optional hooks of an embedding application; nil after unit start-up.
using TBusyProc = void (*)();
using THostTitleProc = std::string (*)();
extern TBusyProc StartWaitProc;
extern TBusyProc StopWaitProc;
extern THostTitleProc GetHostTitleProc;
// Tolerance of the data layer's float comparisons; 0 (the default) lets each
// comparison use its own relative tolerance.
extern double FloatCompareTolerance;
void NotifyBusyBegin();
void NotifyBusyEnd();
// The host application's title (UTF-8); empty without the hook.
std::string GetHostTitle();
[[noreturn]] void RaiseDataError(const std::string& msg);

// Line ends in zero-terminated buffers. LfToCrLf copies until a zero, the
// end of the source or a full destination, writing CR LF for a lone LF; the
// output is cut to destLen units, terminated (dest holds destLen + 1 units),
// and its length returned. CrLfToLf copies sourceLen units, zeros included,
// writing LF for each CR LF, terminates and returns the length.
int LfToCrLfAnsi(const char* source, int sourceLen, char* dest, int destLen);
int CrLfToLfAnsi(const char* source, int sourceLen, char* dest, int destLen);
int LfToCrLfWide(const char16_t* source, int sourceLen, char16_t* dest, int destLen);
int CrLfToLfWide(const char16_t* source, int sourceLen, char16_t* dest, int destLen);
// The one line-end conversion behind the helpers above and the blobs' AddCR
// and RemoveCR (char and char16_t units). Converts source units into dest,
// at most destLen units, and returns how many it wrote; never terminates.
// LfToCrLfUnits writes CR LF for a lone LF, ends at the first zero unit when
// stopAtZero, and writes CR LF for a CR that ends the source when
// lastCRBecomesPair. CrLfToLfUnits writes LF for each CR LF.
template <class TChar>
size_t LfToCrLfUnits(const TChar* source, size_t sourceLen, TChar* dest, size_t destLen,
                     bool stopAtZero, bool lastCRBecomesPair);
template <class TChar>
size_t CrLfToLfUnits(const TChar* source, size_t sourceLen, TChar* dest, size_t destLen);

}  // namespace vex
