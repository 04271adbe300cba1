/*
 * Exercises the in-memory record storage from the bottom up: type codes, field descriptors, record
 * layout, and then the allocators for record blocks and strings. A data class answers questions
 * about a type code, descriptors cache those answers, and a list of descriptors is given unique
 * names and turned into offsets and sizes. The allocator tests look inside: they work out
 * addresses, list lengths and reference counts from header sizes, so a change to a header, a size
 * class or the items per block shows up as a failed number here. No test relies on objects left by
 * another.
 */
#include "MemData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions.h"

namespace vex {
namespace {

// ---------------------------------------------------------------------------
// Type codes

TEST(DataTypes, BufferSizes) {
  const int p = static_cast<int>(sizeof(void*));
  struct TCase {
    Word Type;
    int Length;
    int Size;
  };
  // Strings kept in the record get room for a terminator: dtAStr of 3 takes 4 bytes, dtWStr of 2
  // takes (2 + 1) × 2 = 6. The dtExt types, blobs and object-like types take one pointer whatever
  // their length, hence p, which keeps the table valid for 32-bit and 64-bit builds. dtGuid
  // ignores the length, and the bare codes 41 and 1000 get 4 bytes just as dtUnknown does.
  const TCase cases[] = {
      {dtUnknown, 5, 4},
      {dtAStr, 3, 4},
      {dtAStr, 0, 1},
      {dtExtAStr, 10, p},
      {dtWStr, 2, 6},
      {dtExtWStr, 10, p},
      {dtChar, 1, 4},
      {dtWideChar, 1, 4},
      {dtInt8, 0, 2},
      {dtInt16, 0, 2},
      {dtInt32, 0, 4},
      {dtInt64, 0, 8},
      {dtUInt8, 0, 2},
      {dtUInt16, 0, 2},
      {dtUInt32, 0, 4},
      {dtUInt64, 0, 8},
      {dtSingle, 0, 4},
      {dtFloat, 0, 8},
      {dtExtended, 0, 10},
      {dtCurrency, 0, 8},
      {dtBCD, 0, 8},
      {dtFMTBCD, 0, 34},
      {dtDate, 0, 8},
      {dtTime, 0, 8},
      {dtDateTime, 0, 8},
      {dtSQLTimeStamp, 0, 16},
      {dtSQLTimeStampOffset, 0, 20},
      {dtBool, 0, 2},
      {dtBytes, 16, 17},
      {dtVarBytes, 16, 18},
      {dtExtVarBytes, 16, p},
      {dtBlob, 0, p},
      {dtMemo, 0, p},
      {dtWideMemo, 0, p},
      {dtVariant, 0, p},
      {dtObject, 0, p},
      {dtReference, 0, p},
      {dtArray, 0, p},
      {dtTable, 0, p},
      {dtGuid, 0, 39},
      {dtGuid, 100, 39},
      {dtCursor, 0, p},
      {dtXML, 0, p},
      {41, 7, 4},
      {1000, 0, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.Type << " length " << c.Length);
    EXPECT_EQ(DataClassBase().GetBufferSize(c.Type, c.Length), c.Size);
  }
}

TEST(DataTypes, TypeClasses) {
  const TDataClass& c = DataClassBase();
  // The loop goes through a whole range of codes, not just the listed types, so a code that
  // wrongly joins a class is caught as well as one that is missing. In the base class no type is
  // an object; blobs are both shared and complex, while dtVariant is complex but not shared.
  for (Word t = 0; t <= 45; ++t) {
    SCOPED_TRACE(t);
    const bool blob = t == dtBlob || t == dtMemo || t == dtWideMemo;
    EXPECT_EQ(c.IsBlobDataType(t), blob);
    EXPECT_FALSE(c.IsObjectDataType(t));
    EXPECT_EQ(c.IsSharedObjectDataType(t), blob);
    EXPECT_EQ(c.IsComplexDataType(t),
              blob || t == dtExtAStr || t == dtExtWStr || t == dtExtVarBytes || t == dtVariant);
  }
}

// A record-set class whose objects are complex: the descriptor caches its answers.
class TObjectDataClass : public TDataClass {
 public:
  TObjectDataClass() = default;
  // Just this one answer is overridden. The test below expects dtObject to become shared and
  // complex as well, so the base class has to derive those two answers through this virtual call.
  bool IsObjectDataType(Word dataType) const override { return dataType == dtObject; }
};

TEST(FieldDesc, CachesTypeAnswersOfItsRecordSetClass) {
  // Static, so that it outlives the descriptor, which is given its address.
  static const TObjectDataClass objectClass;
  TFieldDesc field(&objectClass);
  EXPECT_TRUE(field.Updateable());
  EXPECT_EQ(field.ActualFieldNo(), -1);
  field.SetDataType(dtObject);
  EXPECT_TRUE(field.IsObject());
  EXPECT_TRUE(field.IsSharedObject());
  EXPECT_TRUE(field.IsComplex());
  EXPECT_FALSE(field.IsBlob());
  // Changing the type must refresh every cached answer, not merely add new ones: going from
  // dtObject to dtMemo has to clear IsObject, and going on to dtInt32 has to clear IsComplex.
  field.SetDataType(dtMemo);
  EXPECT_TRUE(field.IsBlob());
  EXPECT_FALSE(field.IsObject());
  field.SetDataType(dtInt32);
  EXPECT_FALSE(field.IsComplex());
  EXPECT_EQ(field.MappedDataType(), dtInt32);
}

TEST(FieldDesc, AssignCopiesTheListedFieldsOnly) {
  TFieldDesc source(&DataClassBase());
  source.SetName("N");
  source.SetActualName("A");
  source.SetDataType(dtExtAStr);
  source.SetSubDataType(7);
  source.SetLength(10);
  source.SetScale(2);
  source.SetSize(8);
  source.SetOffset(12);
  source.SetRequired(true);
  source.SetFieldNo(3);
  source.SetIsKey(true);
  source.SetReadOnly(true);
  source.SetActualFieldNo(5);
  TFieldDesc dest(&DataClassBase());
  dest.Assign(source);
  EXPECT_EQ(dest.Name(), "N");
  EXPECT_EQ(dest.ActualName(), "A");
  EXPECT_EQ(dest.DataType(), dtExtAStr);
  EXPECT_TRUE(dest.IsComplex());
  EXPECT_EQ(dest.SubDataType(), 7);
  EXPECT_EQ(dest.Length(), 10);
  EXPECT_EQ(dest.Scale(), 2);
  EXPECT_EQ(dest.Size(), 8);
  EXPECT_EQ(dest.Offset(), 12);
  EXPECT_TRUE(dest.Required());
  EXPECT_EQ(dest.FieldNo(), 3);
  // These three were set on the source to values other than the defaults, yet the copy keeps its
  // defaults. IsComplex above is not assigned directly either; it is true because the copied data
  // type brings its answers along.
  EXPECT_FALSE(dest.IsKey());
  EXPECT_FALSE(dest.ReadOnly());
  EXPECT_EQ(dest.ActualFieldNo(), -1);
}

// ---------------------------------------------------------------------------
// Field lists, unique names and record layout

struct TFieldShape {
  // Not explicit, so that {"ID"} alone in a list stands for a 4-byte integer data field. An empty
  // actualName makes Describe reuse the name.
  TFieldShape(std::string name, Word type = dtInt32, int length = 0, TFieldDescKind kind = fdkData,
              std::string actualName = std::string())
      : Name(std::move(name)),
        Type(type),
        Length(length),
        Kind(kind),
        ActualName(std::move(actualName)) {}
  std::string Name;
  Word Type;
  int Length;
  TFieldDescKind Kind;
  std::string ActualName;
};

// A list of descriptors numbered 1, 2, … with sizes from the base class.
void Describe(TFieldDescs& fields, const std::vector<TFieldShape>& shapes) {
  for (const TFieldShape& shape : shapes) {
    auto* field = new TFieldDesc(&DataClassBase());
    field->SetName(shape.Name);
    field->SetActualName(shape.ActualName.empty() ? shape.Name : shape.ActualName);
    field->SetDataType(shape.Type);
    field->SetLength(static_cast<Word>(shape.Length));
    field->SetSize(DataClassBase().GetBufferSize(shape.Type, shape.Length));
    field->SetFieldDescKind(shape.Kind);
    // Numbered from the count before Add, so the first descriptor gets 1. The list is handed the
    // new descriptor, and nothing here deletes it.
    field->SetFieldNo(static_cast<Word>(fields.Count() + 1));
    fields.Add(field);
  }
}

std::vector<std::string> Names(const TFieldDescs& fields) {
  std::vector<std::string> names;
  for (int i = 0; i < fields.Count(); ++i) names.push_back(fields[i]->Name());
  return names;
}

TEST(FieldDescs, UniqueNames) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Before;
    std::vector<std::string> After;
  };
  // The first name of a group stays and later ones get a number, counted per group, with their own
  // spelling kept: x, X, x gives x, X_1, x_2. A number already taken anywhere in the list is
  // skipped, even by a later entry: in A, A, A_1 the second A becomes A_2. Empty names are all
  // numbered, starting at _0.
  const std::vector<TCase> cases = {
      {"case ignored", {"ID", "Name", "id"}, {"ID", "Name", "id_1"}},
      {"taken number skipped", {"A", "A", "A_1"}, {"A", "A_2", "A_1"}},
      {"three of a kind", {"x", "X", "x"}, {"x", "X_1", "x_2"}},
      {"two groups", {"b", "a", "b", "a"}, {"b", "a", "b_1", "a_1"}},
      {"empty names", {"", "k", ""}, {"_0", "k", "_1"}},
      {"unique names stay", {"p", "q"}, {"p", "q"}},
      {"non-ASCII case", {"Имя", "имя"}, {"Имя", "имя_1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldDescs fields;
    std::vector<TFieldShape> shapes;
    for (const auto& name : c.Before) shapes.push_back({name});
    Describe(fields, shapes);
    MakeUniqueFieldNames(fields);
    EXPECT_EQ(Names(fields), c.After);
  }
  TFieldDescs fields;
  Describe(fields, {{"ID"}, {"Name"}, {"id"}});
  MakeUniqueFieldNames(fields);
  // Reserved marks both sides of a clash, including the first field, whose name does not change.
  EXPECT_TRUE(fields[0]->Reserved());
  EXPECT_FALSE(fields[1]->Reserved());
  EXPECT_TRUE(fields[2]->Reserved());
}

TEST(FieldDescs, FindFieldSearchesTopLevelNamesFirst) {
  TFieldDescs fields;
  Describe(
      fields,
      {{"code", dtInt32, 0, fdkData, "c_child"}, {"CODE"}, {"Other", dtInt32, 0, fdkData, "col9"}});
  // Makes the exact match for "code" a child. The search must then pass it over for the top-level
  // CODE, with case ignored, although the child comes first in the list. Actual names are searched
  // too, which is how COL9 finds Other.
  fields[0]->SetParentField(fields[2]);
  EXPECT_TRUE(fields[0]->HasParent());
  EXPECT_EQ(fields.FindField("code"), fields[1]);
  EXPECT_EQ(fields.FindField("COL9"), fields[2]);
  EXPECT_EQ(fields.FindField("c_child"), fields[0]);
  // The later entries move down, so Other is fields[1] from here on.
  fields.Delete(1);
  EXPECT_EQ(fields.FindField("code"), fields[0]);  // now only the child has it
  EXPECT_EQ(fields.FindField("none"), nullptr);
  try {
    fields.FieldByName("none");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field none not found");
  }
  fields[1]->SetActualFieldNo(4);
  EXPECT_EQ(fields.FieldByActualFieldNo(4), fields[1]);
  EXPECT_EQ(fields.FieldByActualFieldNo(5), nullptr);
  fields.Add(nullptr);  // nil entries are skipped
  EXPECT_EQ(fields.FindField("zzz"), nullptr);
}

TEST(RecordLayout, OffsetsIndicatorsAndSizes) {
  struct TCase {
    const char* Name;
    std::vector<TFieldShape> Fields;
    std::vector<int> Offsets;
    TRecordLayout Expected;
  };
  const int p = static_cast<int>(sizeof(void*));
  // Expected is data size, record size, and the same two for calculated fields. One indicator byte
  // per field follows the data, and the sum is rounded up to even: 5 + 4 = 9, plus 2 indicators is
  // 11, giving 12. Only the wide string is moved to an even offset; the integer in the third case
  // stays at 5. In the last case the record's indicators cover all four fields, 6 + 4 = 10, and
  // the calculated area starts there: c1 at 10 to 12, c2 at 14 to 17, so 8 bytes plus 2
  // indicators.
  const std::vector<TCase> cases = {
      {"wide string at an even offset already",
       {{"a", dtAStr, 3}, {"w", dtWStr, 2}},
       {0, 4},
       {10, 12, 0, 0}},
      {"wide string moved to an even offset",
       {{"a", dtAStr, 2}, {"w", dtWStr, 2}},
       {0, 4},
       {10, 12, 0, 0}},
      {"odd record rounded up", {{"a", dtAStr, 4}, {"b", dtInt32}}, {0, 5}, {9, 12, 0, 0}},
      {"heap string slot is pointer-sized",
       {{"s", dtExtAStr, 50}, {"i", dtInt16}},
       {0, p},
       {p + 2, p + 4, 0, 0}},
      {"calculated fields after the record",
       {{"a", dtInt32},
        {"c1", dtAStr, 2, fdkCalculated},
        {"b", dtInt16},
        {"c2", dtWStr, 1, fdkCalculated}},
       {0, 10, 4, 14},
       {6, 10, 8, 10}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldDescs fields;
    Describe(fields, c.Fields);
    const TRecordLayout layout = InitRecordLayout(fields, 1);
    EXPECT_EQ(layout.DataSize, c.Expected.DataSize);
    EXPECT_EQ(layout.RecordSize, c.Expected.RecordSize);
    EXPECT_EQ(layout.CalcDataSize, c.Expected.CalcDataSize);
    EXPECT_EQ(layout.CalcRecordSize, c.Expected.CalcRecordSize);
    for (int i = 0; i < fields.Count(); ++i) EXPECT_EQ(fields[i]->Offset(), c.Offsets[i]) << i;
  }
}

TEST(RecordLayout, ChildFieldsTakeNoPlaceButAnIndicator) {
  TFieldDescs fields;
  Describe(fields, {{"obj", dtInt32}, {"attr", dtInt32}, {"b", dtAStr, 2}});
  fields[1]->SetParentField(fields[0]);
  // An arbitrary value that the layout must leave alone. Since attr takes no data bytes, b follows
  // obj directly at offset 4 and its 3 bytes end the data at 7.
  fields[1]->SetOffset(-5);
  const TRecordLayout layout = InitRecordLayout(fields, 1);
  EXPECT_EQ(fields[2]->Offset(), 4);
  EXPECT_EQ(fields[1]->Offset(), -5);
  EXPECT_EQ(layout.DataSize, 7);
  EXPECT_EQ(layout.RecordSize, 10);  // 7 + 3 indicators
  EXPECT_EQ(layout.CalcRecordSize, 0);
}

TEST(RecordLayout, CalculatedNumbersAndWideIndicators) {
  TFieldDescs fields;
  Describe(fields,
           {{"c1", dtInt32, 0, fdkCalculated}, {"a", dtInt8}, {"c2", dtInt8, 0, fdkCalculated}});
  // With 4-byte indicators the record is 2 data bytes plus 3 × 4 = 14, so c1 starts at 14 and c2
  // at 18. The calculated area is 4 + 2 = 6 bytes plus 2 × 4 indicators, again 14. Calculated
  // fields are numbered from 1 in list order through ActualFieldNo, while the data field keeps -1.
  const TRecordLayout layout = InitRecordLayout(fields, 4);
  EXPECT_EQ(layout.DataSize, 2);
  EXPECT_EQ(layout.RecordSize, 2 + 3 * 4);
  EXPECT_EQ(fields[0]->ActualFieldNo(), 1);
  EXPECT_EQ(fields[2]->ActualFieldNo(), 2);
  EXPECT_EQ(fields[1]->ActualFieldNo(), -1);
  EXPECT_EQ(fields[0]->Offset(), 14);
  EXPECT_EQ(fields[2]->Offset(), 18);
  EXPECT_EQ(layout.CalcDataSize, 6);
  EXPECT_EQ(layout.CalcRecordSize, 14);
}

// ---------------------------------------------------------------------------
// Record blocks

TEST(BlockManager, HeaderSizesArePointerSized) {
  // Both sums are without padding, 20 and 52 bytes with 8-byte pointers. The address checks below
  // build on them.
  EXPECT_EQ(kBlockHeaderSize, 2 + 2 + 2 * static_cast<int>(sizeof(void*)));
  EXPECT_EQ(kItemHeaderSize, 4 * static_cast<int>(sizeof(void*)) + 1 + 1 + 4 + 4 + 1 + 1 + 8);
}

int FreeCount(const TBlockManager& m) {
  int n = 0;
  // The free list runs through the items of all attached blocks, so this counts across blocks.
  for (PItemHeader i = m.FirstFree(); i != nullptr; i = i->Next) ++n;
  return n;
}

int BlockCount(const TBlockManager& m) {
  int n = 0;
  for (PBlockHeader b = m.FirstBlock(); b != nullptr; b = b->Next) ++n;
  return n;
}

TEST(BlockManager, ItemsComeFromBlocksOf25AndTheLastFreeReleasesTheBlock) {
  TBlockManager m;
  // Has to be set before the first item is allocated, because the size of a block's items depends
  // on it.
  m.RecordSize = 10;
  std::vector<PItemHeader> items(26);
  for (auto& item : items) m.AllocItem(item);
  EXPECT_EQ(BlockCount(m), 2);
  EXPECT_EQ(FreeCount(m), 24);
  // The first item handed out is the block's last in address order.
  EXPECT_EQ(reinterpret_cast<char*>(items[0]), reinterpret_cast<char*>(items[0]->Block) +
                                                   kBlockHeaderSize + 24 * (kItemHeaderSize + 10));
  EXPECT_EQ(items[0]->Flag, kItemUsed);
  EXPECT_EQ(items[0]->Block->UsedItems, 25);

  const char rec[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  m.PutRecord(items[3], rec);
  m.CopyRecord(items[3], items[4]);
  char back[10] = {};
  m.GetRecord(items[4], back);
  EXPECT_EQ(std::memcmp(rec, back, 10), 0);
  EXPECT_EQ(m.GetRecordPtr(items[4]), reinterpret_cast<char*>(items[4]) + kItemHeaderSize);

  // Free the second block's only item: the block goes, with its 24 free items.
  m.FreeItem(items[25]);
  EXPECT_EQ(BlockCount(m), 1);
  EXPECT_EQ(FreeCount(m), 0);
  m.FreeItem(items[0]);
  EXPECT_EQ(FreeCount(m), 1);
  EXPECT_EQ(m.FirstFree(), items[0]);
  EXPECT_EQ(items[0]->Flag, kItemFree);
  // The item's flag already says free, which is what lets a second release be refused instead of
  // putting the item on the list twice.
  EXPECT_THROW(m.FreeItem(items[0]), EAssertionFailed);
  for (int i = 1; i < 25; ++i) m.FreeItem(items[i]);
  EXPECT_EQ(m.FirstBlock(), nullptr);
  EXPECT_EQ(m.FirstFree(), nullptr);
  PItemHeader again;
  m.AllocItem(again);
  EXPECT_EQ(BlockCount(m), 1);
  EXPECT_EQ(FreeCount(m), 24);
}

TEST(BlockManager, StandAloneAndReallocatedBlocks) {
  TBlockManager m;
  m.RecordSize = 4;
  PBlockHeader a, b, c, lone;
  m.AllocBlock(a, 3);
  m.AllocBlock(b, 3);
  m.AllocBlock(c, 3);  // list: c b a
  // A stand-alone block joins no list, so the count stays at 3. FreeBlock gets the same flag
  // below, since there are no neighbours to unlink it from.
  m.AllocBlock(lone, 2, true);
  EXPECT_EQ(lone->Prev, nullptr);
  EXPECT_EQ(lone->Next, nullptr);
  EXPECT_EQ(BlockCount(m), 3);
  // The block may move in memory, so b is passed by reference and both neighbours must point to
  // the new place. Below, c is the list's head, so there the manager's first-block pointer has to
  // follow as well.
  m.ReAllocBlock(b, 7);
  EXPECT_EQ(b->ItemCount, 7);
  EXPECT_EQ(b->UsedItems, 0);
  EXPECT_EQ(c->Next, b);
  EXPECT_EQ(b->Prev, c);
  EXPECT_EQ(b->Next, a);
  EXPECT_EQ(a->Prev, b);
  m.ReAllocBlock(c, 1);
  EXPECT_EQ(m.FirstBlock(), c);
  m.FreeBlock(b);
  EXPECT_EQ(c->Next, a);
  EXPECT_EQ(a->Prev, c);
  m.FreeBlock(lone, true);
  EXPECT_EQ(BlockCount(m), 2);
}

// A provider fills a block in place: taken over, the block is marked in its
// header alone and its items are on no list (their headers are not written,
// the fetch fills them); handed back, its rows are used and the rest free;
// taken over again, it leaves the free list alone except for its own items.
TEST(BlockManager, BlocksFilledInPlace) {
  TBlockManager m;
  m.RecordSize = 8;
  PItemHeader other;
  m.AllocItem(other);  // a block of 25 with 24 free items
  PBlockHeader block;
  m.AllocDetachedBlock(block, 5);
  EXPECT_EQ(m.FirstBlock(), block);
  EXPECT_EQ(m.LastFilledBlock(), block);
  EXPECT_EQ(FreeCount(m), 24);
  EXPECT_TRUE(TBlockManager::IsTakenOver(block));
  for (PItemHeader i = m.FirstFree(); i != nullptr; i = i->Next) EXPECT_EQ(i->Block, other->Block);
  EXPECT_EQ(reinterpret_cast<char*>(m.ItemOfBlock(block, 1)),
            reinterpret_cast<char*>(block) + kBlockHeaderSize + kItemHeaderSize + 8);

  // Of the 5 items 3 count as used and 2 join the free list: 24 + 2 = 26. Detaching takes just
  // those 2 off again, and attaching with 1 row later adds 4, giving 28.
  m.AttachBlock(block, 3);
  EXPECT_EQ(block->UsedItems, 3);
  EXPECT_EQ(FreeCount(m), 26);
  EXPECT_EQ(m.FirstFree(), m.ItemOfBlock(block, 4));  // the tail pushed in index order
  EXPECT_EQ(m.ItemOfBlock(block, 0)->Flag, kItemUsed);
  EXPECT_EQ(m.ItemOfBlock(block, 0)->Block, block);

  m.DetachBlock(block);
  EXPECT_TRUE(TBlockManager::IsTakenOver(block));
  EXPECT_EQ(FreeCount(m), 24);
  for (PItemHeader i = m.FirstFree(); i != nullptr; i = i->Next) EXPECT_EQ(i->Block, other->Block);

  // Handed back with one row and released: its free items leave the list too.
  m.AttachBlock(block, 1);
  EXPECT_EQ(FreeCount(m), 28);
  m.ReleaseBlock(block);
  EXPECT_EQ(m.LastFilledBlock(), nullptr);
  EXPECT_EQ(BlockCount(m), 1);
  EXPECT_EQ(FreeCount(m), 24);
  PItemHeader again;
  m.AllocItem(again);
  EXPECT_EQ(again->Block, other->Block);

  // The rows of a handed-back block go back one by one; the last frees it.
  m.AllocDetachedBlock(block, 2);
  m.AttachBlock(block, 2);
  m.FreeItem(m.ItemOfBlock(block, 0));
  EXPECT_EQ(BlockCount(m), 2);
  m.FreeItem(m.ItemOfBlock(block, 1));
  EXPECT_EQ(BlockCount(m), 1);
  EXPECT_EQ(m.LastFilledBlock(), nullptr);  // freed with its last row
  // The 24 free items of the first block less the one taken by again; neither item of the released
  // block may remain on the list.
  EXPECT_EQ(FreeCount(m), 23);
}

// The block pool against a model of live blocks: every block keeps the
// bytes written into it while others come and go (no two overlap), starts
// 16-aligned, a freed block is handed out again for the same size, a chunk
// whose blocks are all freed goes back (the newest one starts over), and a
// block larger than any chunk gets a chunk of its own.
TEST(BlockPool, BlocksKeepTheirBytesAndEmptyChunksGoBack) {
  TBlockPool pool;
  std::mt19937 gen(20261213);
  const size_t sizes[] = {24, 1000, 40000, 300000, TBlockPool::kMaxChunkSize + 12345};
  struct TLive {
    unsigned char* Block;
    size_t Size;
    unsigned char Fill;
  };
  std::vector<TLive> live;
  const auto check = [&] {
    for (const TLive& b : live) {
      // The first, middle and last byte stand for the whole block, which is enough to notice a
      // neighbour of these sizes running into it while keeping the loop quick.
      ASSERT_EQ(b.Block[0], b.Fill);
      ASSERT_EQ(b.Block[b.Size / 2], b.Fill);
      ASSERT_EQ(b.Block[b.Size - 1], b.Fill);
    }
  };
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    // Three draws in five allocate, so the number of live blocks tends to grow and several chunks
    // come into use.
    if (live.empty() || gen() % 5 < 3) {
      // The largest size now and then only: it maps a chunk of its own.
      size_t size = sizes[gen() % 4];
      if (step % 300 == 299) size = sizes[4];
      auto* block = static_cast<unsigned char*>(pool.Alloc(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
      const auto fill = static_cast<unsigned char>(gen());
      std::memset(block, fill, size);
      live.push_back({block, size, fill});
    } else {
      const size_t at = gen() % live.size();
      const TLive freed = live[at];
      live.erase(live.begin() + static_cast<long>(at));
      pool.Free(freed.Block);
      // Now and then a block of that size at once: it may take the freed
      // one's place (checked where that is certain, below).
      if (step % 7 == 0) {
        auto* again = static_cast<unsigned char*>(pool.Alloc(freed.Size));
        std::memset(again, freed.Fill, freed.Size);
        live.push_back({again, freed.Size, freed.Fill});
      }
    }
    if (step % 50 == 0) check();
  }
  check();
  EXPECT_GT(pool.ChunkCount(), 1u);
  for (const TLive& b : live) pool.Free(b.Block);
  EXPECT_EQ(pool.BytesInUse(), 0u);
  EXPECT_EQ(pool.ChunkCount(), 1u);  // the newest, empty
  pool.Free(nullptr);
  // A freed block goes to the next block of its size; the empty newest chunk
  // is cut from its start again.
  void* first = pool.Alloc(24);
  void* second = pool.Alloc(24);
  void* third = pool.Alloc(24);
  EXPECT_LT(first, second);
  pool.Free(second);
  // The freed 24-byte place is too small for 1000 bytes, so the block is cut from unused space
  // right after third. Equal requests lie equally far apart, so that address is third plus the
  // distance from second to third. The next request for 24 then gets the freed place.
  EXPECT_EQ(pool.Alloc(1000),
            static_cast<char*>(third) + (static_cast<char*>(third) - static_cast<char*>(second)));
  EXPECT_EQ(pool.Alloc(24), second);
  // Discards blocks still in use as well, so the pointers obtained above must not be used after
  // this.
  pool.FreeAll();
  first = pool.Alloc(24);
  pool.Free(first);
  EXPECT_EQ(pool.Alloc(24), first);
  pool.FreeAll();
  EXPECT_EQ(pool.ChunkCount(), 0u);
  EXPECT_EQ(pool.BytesInUse(), 0u);
}

// ---------------------------------------------------------------------------
// String heap

TEST(StringHeap, SizeClassesAndCounts) {
  TStringHeap heap;
  EXPECT_TRUE(heap.Empty());
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
  EXPECT_TRUE(heap.Empty());
  struct TCase {
    int Request;
    int Size;
    bool Large;
  };
  // Requests are rounded up to a multiple of 8 as far as 2000 bytes, so 9 becomes 16 and 1999
  // becomes 2000. From 2001 on a buffer is allocated singly at its exact size, which SysGetMem
  // reports.
  const TCase cases[] = {{1, 8, false},       {8, 8, false},       {9, 16, false},
                         {1999, 2000, false}, {2000, 2000, false}, {2001, 2001, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    TStringHeap h;
    void* buf = h.NewBuf(c.Request);
    EXPECT_FALSE(h.Empty());
    EXPECT_EQ(TStringHeap::BufSize(buf), c.Size);
    // Counts start from 100: a buffer in use by one holder reads 101, and 100 means it has been
    // given back.
    EXPECT_EQ(TStringHeap::RefCount(buf), 101);
    EXPECT_EQ(h.SysGetMem(), c.Large);
    std::memset(buf, 0x5A, static_cast<size_t>(c.Request));  // the data is writable
    h.DisposeBuf(buf);
  }
}

TEST(StringHeap, SharedBufferIsReleasedAtItsLastReference) {
  TStringHeap heap;
  void* buf = heap.NewBuf(20);
  heap.AddRef(buf);
  EXPECT_EQ(TStringHeap::RefCount(buf), 102);
  heap.DisposeBuf(buf);
  EXPECT_EQ(TStringHeap::RefCount(buf), 101);
  heap.DisposeBuf(buf);
  EXPECT_EQ(TStringHeap::RefCount(buf), 100);
  EXPECT_THROW(heap.DisposeBuf(buf), EAssertionFailed);
  EXPECT_THROW(heap.AddRef(buf), EAssertionFailed);
  EXPECT_EQ(TStringHeap::RefCount(buf), 100);  // left as it was at the check
  // 20 and 17 both round up to 24, so the request is served from the same free list and reuses the
  // buffer.
  EXPECT_EQ(heap.NewBuf(17), buf);             // same class: the freed buffer again
  EXPECT_EQ(TStringHeap::RefCount(buf), 101);
  heap.AddRef(nullptr);
  heap.DisposeBuf(nullptr);
}

TEST(StringHeap, BlockTailBecomesAFreeBufferOfTheLargestClassThatFits) {
  TStringHeap heap;
  // 8 buffers of 2000 bytes take 8 × 2006 = 16048 bytes; 332 remain.
  std::vector<char*> bufs;
  for (int i = 0; i < 8; ++i) bufs.push_back(static_cast<char*>(heap.NewBuf(2000)));
  for (int i = 1; i < 8; ++i) EXPECT_EQ(bufs[i] - bufs[i - 1], 2006);
  // The next 2000 do not fit: the tail becomes class (332 - 6) / 8 = 40.
  char* next = static_cast<char*>(heap.NewBuf(2000));
  char* tail = bufs[7] + 2000 + 6;
  // Of the 332 bytes left, 6 go to the tail's own header, and 326 / 8 rounded down is 40, so the
  // tail holds 40 × 8 = 320 bytes. A request for 313 rounds up to 320 and takes it.
  EXPECT_EQ(TStringHeap::BufSize(tail), 320);
  EXPECT_EQ(TStringHeap::RefCount(tail), 100);
  EXPECT_NE(next, tail);
  EXPECT_EQ(heap.NewBuf(313), tail);
}

TEST(StringHeap, ShortTailIsAddedToTheLastBuffer) {
  // 16380 = 8 × 2006 + 332. Each case fills a block and looks at the buffer
  // that leaves fewer than 14 bytes: it takes the rest rounded down to 8 while
  // it stays at most 2000, and the next buffer comes from a new block.
  struct TCase {
    const char* Name;
    std::vector<int> Before;  // requests after the 8 × 2000
    int Request;
    int Size;
    bool NextAdjacent;
  };
  // A buffer costs its rounded size plus 6. 313 takes 326 of the 332 bytes and leaves 6, too few
  // to add 8. 305 takes 318 and leaves 14, just enough for a header and 8 bytes, so the next
  // buffer is adjacent. In the last case the 8-byte buffer takes 14 first, 300 takes 304 + 6 =
  // 310, and the 8 bytes left enlarge it to 312.
  const std::vector<TCase> cases = {
      {"6 left: nothing added", {}, 313, 320, false},
      {"14 left: room for one more", {}, 305, 312, true},
      {"8 left: added", {8}, 300, 312, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringHeap heap;
    for (int i = 0; i < 8; ++i) heap.NewBuf(2000);
    for (int r : c.Before) heap.NewBuf(r);
    char* buf = static_cast<char*>(heap.NewBuf(c.Request));
    EXPECT_EQ(TStringHeap::BufSize(buf), c.Size);
    char* next = static_cast<char*>(heap.NewBuf(1));
    EXPECT_EQ(next == buf + c.Size + 6, c.NextAdjacent);
  }
  // 8 bytes left after a 2000-byte buffer: 2008 would not be pooled, so nothing is added.
  TStringHeap heap;
  // 16380 - 7 × 2006 = 2338; the 8-byte buffer takes 14 and the 300-byte one 310, leaving 2014.
  // The last buffer takes 2006 of that, so exactly 8 remain.
  for (int i = 0; i < 7; ++i) heap.NewBuf(2000);
  heap.NewBuf(8);
  heap.NewBuf(300);
  char* last = static_cast<char*>(heap.NewBuf(2000));
  EXPECT_EQ(TStringHeap::BufSize(last), 2000);
  heap.DisposeBuf(last);
  EXPECT_EQ(heap.NewBuf(1993), last);
}

TEST(StringHeap, ClearStartsAfreshAndLargeBuffersStayWithTheOwner) {
  TStringHeap heap;
  void* small = heap.NewBuf(10);
  void* large = heap.NewBuf(5000);
  EXPECT_TRUE(heap.SysGetMem());
  // Clear gives up the pooled blocks, so small is dead from here. The large buffer is not part of
  // them: it keeps its count of 101, and its holder still has to dispose of it.
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.SysGetMem());
  EXPECT_EQ(TStringHeap::RefCount(large), 101);
  heap.DisposeBuf(large);
  void* again = heap.NewBuf(10);
  EXPECT_FALSE(heap.Empty());
  EXPECT_NE(again, nullptr);
  (void)small;
}

TEST(StringHeap, Strings) {
  TStringHeap heap;
  EXPECT_EQ(heap.AllocStr(nullptr), nullptr);
  // An empty string is not null: it gets a real buffer for its terminator, in the smallest class.
  char* empty = heap.AllocStr("");
  EXPECT_EQ(TStringHeap::BufSize(empty), 8);
  EXPECT_EQ(empty[0], 0);
  char* blanks = heap.AllocStr("   ", true);
  EXPECT_STREQ(blanks, "");
  char* ab = heap.AllocStr("ab  ", true);
  EXPECT_STREQ(ab, "ab");
  char* part = heap.AllocStr("abcdef", false, 3);
  EXPECT_STREQ(part, "abc");
  // ReAllocStr copies into a new buffer and drops the caller's reference to the old one, so part
  // reads 100 afterwards and only copy may be used.
  char* copy = heap.ReAllocStr(part, false);
  EXPECT_STREQ(copy, "abc");
  EXPECT_EQ(TStringHeap::RefCount(part), 100);

  char16_t* w = heap.AllocWideStr(u"xyz  ", true);
  EXPECT_EQ(std::u16string(w), u"xyz");
  // Trimming comes before sizing: 2 × 3 + 2 = 8 bytes, where the untrimmed text would need 12 and
  // land in the 16-byte class.
  EXPECT_EQ(TStringHeap::BufSize(w), 8);
  char16_t* w2 = heap.AllocWideStr(u"hello", false, 4);
  EXPECT_EQ(std::u16string(w2), u"hell");
  EXPECT_EQ(TStringHeap::BufSize(w2), 16);  // 2 × 4 + 2 = 10, rounded to 16
  char16_t* w3 = heap.ReAllocWideStr(w2, false);
  EXPECT_EQ(std::u16string(w3), u"hell");
  EXPECT_EQ(heap.AllocWideStr(nullptr), nullptr);
}

TEST(StringHeap, ThreadSafeReferenceCounting) {
  TStringHeap heap;
  // Switched on before any thread starts, and off again only after all have been joined.
  heap.SetThreadSafety(true);
  void* shared = heap.NewBuf(40);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Each pass adds a reference and drops it again, so the count never falls below the
        // creator's 101 and a lost update shows in the final value. The private buffers of 1 to 50
        // bytes make the threads compete for the same few size classes.
        heap.AddRef(shared);
        void* own = heap.NewBuf(1 + i % 50);
        heap.DisposeBuf(own);
        heap.DisposeBuf(shared);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(TStringHeap::RefCount(shared), 101);
  heap.SetThreadSafety(false);
  EXPECT_FALSE(heap.ThreadSafety());
}

}  // namespace
}  // namespace vex
