// Record storage foundations: the internal data type codes and their record
// slots, the class-level type questions of a record-set class, the record
// buffer layout, field descriptors, record blocks (TBlockManager) and the
// string heap (TStringHeap).
//
// 64-bit: every slot that holds a handle or an object address (heap strings
// and bytes, blobs, memos, variant objects, object, reference, array, table,
// cursor and XML handles) is kPointerSlotSize bytes, and so are the pointer
// fields of the block and item headers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "CRTypes.h"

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
enum TUpdateRecAction : uint8_t { urFail, urAbort, urSkip, urRetry, urApplied, urNone, urSuspended };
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
};

using PBlockHeader = TBlockHeader*;
using PItemHeader = TItemHeader*;

constexpr int kBlockHeaderSize = static_cast<int>(sizeof(TBlockHeader));  // 12 in a 32-bit build
constexpr int kItemHeaderSize = static_cast<int>(sizeof(TItemHeader));    // 28 in a 32-bit build
constexpr uint8_t kItemFree = 0xDD;
constexpr uint8_t kItemUsed = 0xEE;

// TBlockManager: hands out record items (header + one record) from blocks of
// items and takes them back; a block is freed as soon as its last used item
// is. Owned by one record storage; not thread-safe.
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

  void PutRecord(PItemHeader item, const void* rec) const;
  void GetRecord(PItemHeader item, void* rec) const;
  void* GetRecordPtr(PItemHeader item) const;
  void CopyRecord(PItemHeader itemSrc, PItemHeader itemDest) const;

  int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  int16_t DefaultItemCount = 25;

 private:
  size_t ItemSize() const { return kItemHeaderSize + static_cast<size_t>(RecordSize); }
  PItemHeader ItemAt(PBlockHeader block, int index) const;
  void UnlinkFree(PItemHeader item);
};

// ---------------------------------------------------------------------------
// String heap

constexpr int kHeapSmallClassCount = 250;      // class k holds 8·k data bytes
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

}  // namespace vex
