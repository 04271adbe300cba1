// In-memory record list: navigation, record numbers, bookmarks, and a
// randomized run of insertions, updates, deletions and bookmark jumps
// checked against a plain vector model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "MemData.h"
#include "RecordStorageSupport.h"

namespace vex {
namespace {

using test::TRecBuf;
using test::TTestData;
using test::TTestField;

class TIdList : public TTestData {
 public:
  TIdList() : TTestData({{"ID", dtInt32}, {"NAME", dtExtAStr}, {"NOTE", dtMemo}}) { Open(); }

  // Inserts (at the current position) or appends a record with this ID.
  void Add(int32_t id, bool append = false) {
    TRecBuf rec(*this);
    PutField(F("ID"), rec, &id);
    const std::string name = "name " + std::to_string(id);
    PutField(F("NAME"), rec, name.c_str());
    if (id % 3 == 0) GetBlob(F("NOTE"), rec)->SetAsAnsiString("note " + std::to_string(id));
    try {
      if (append)
        AppendRecord(rec);
      else
        InsertRecord(rec);
    } catch (...) {
      FreeComplexFields(rec, true);
      throw;
    }
  }

  // Changes the ID of the current record in place, hidden or not (the
  // dataset path above reads a hidden current record as the next one).
  void ChangeInPlace(int32_t id) {
    TRecBuf rec(*this, false);
    BlockManager().GetRecord(GetCurrentItem(), rec);
    PutField(F("ID"), rec, &id);
    UpdateRecord(rec);
  }

  // Gives the current record a new ID, the way a dataset edits and posts.
  void Change(int32_t id) {
    TRecBuf rec(*this, false);
    GetRecord(rec);
    EditRecord(rec);
    PutField(F("ID"), rec, &id);
    const std::string name = "renamed " + std::to_string(id);
    PutField(F("NAME"), rec, name.c_str());
    PostRecord(rec);
  }

  int32_t IdOf(PItemHeader item) {
    int32_t id;
    std::memcpy(&id, static_cast<char*>(BlockManager().GetRecordPtr(item)) + F("ID")->Offset(), 4);
    return id;
  }

  int32_t CurrentId() { return GetCurrentItem() != nullptr ? IdOf(GetCurrentItem()) : -1; }

  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (PItemHeader item = GetFirstItem(); item != nullptr; item = item->Next)
      ids.push_back(IdOf(item));
    return ids;
  }
};

std::vector<int32_t> VisitForward(TIdList& list) {
  std::vector<int32_t> ids;
  list.SetToBegin();
  for (list.GetNextRecord(nullptr); !list.Eof(); list.GetNextRecord(nullptr))
    ids.push_back(list.CurrentId());
  return ids;
}

TEST(RecordList, EmptyStorage) {
  TIdList list;
  list.SetToBegin();
  list.GetNextRecord(nullptr);
  EXPECT_TRUE(list.Eof());
  EXPECT_EQ(list.RecordNo(), 0);
  list.SetRecordNo(1);
  EXPECT_EQ(list.GetCurrentItem(), nullptr);
  EXPECT_EQ(list.RecordCount(), 0);
}

TEST(RecordList, InsertingIntoAnEmptyListAtTheBeginning) {
  TIdList list;
  list.SetToBegin();
  list.Add(7);
  EXPECT_EQ(list.RecordCount(), 1);
  EXPECT_EQ(list.RecordNo(), 1);
  EXPECT_EQ(list.CurrentId(), 7);
}

TEST(RecordList, InsertingBeforeTheFirstRenumbersBackward) {
  TIdList list;
  for (int i = 1; i <= 10; ++i) list.Add(i, true);
  EXPECT_EQ(list.RecordNoOffset(), 0);
  list.SetRecordNo(1);
  list.Add(0);
  EXPECT_EQ(list.RecordNoOffset(), 1);
  EXPECT_EQ(list.RecordNo(), 1);
  EXPECT_EQ(list.RecordCount(), 11);
  list.SetRecordNo(11);
  EXPECT_EQ(list.CurrentId(), 10);
  EXPECT_EQ(list.Ids(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(RecordList, DeletingToTheEnds) {
  TIdList list;
  list.Add(1, true);
  list.Add(2, true);
  list.SetRecordNo(2);
  list.DeleteRecord();
  EXPECT_EQ(list.RecordCount(), 1);
  list.GetNextRecord(nullptr);
  EXPECT_TRUE(list.Eof());
  list.SetRecordNo(1);
  list.DeleteRecord();
  EXPECT_TRUE(list.Bof());
  EXPECT_TRUE(list.Eof());
  EXPECT_EQ(list.GetFirstItem(), nullptr);
  EXPECT_EQ(list.RecordCount(), 0);
}

TEST(RecordList, HooksRunBeforeAnyChangeAndMayRefuse) {
  TIdList list;
  list.Add(1, true);
  list.OnAppend = [] { throw Exception("no inserts"); };
  EXPECT_THROW(list.Add(2, true), Exception);
  EXPECT_EQ(list.RecordCount(), 1);
  list.OnDelete = [] { throw Exception("no deletes"); };
  list.SetRecordNo(1);
  EXPECT_THROW(list.DeleteRecord(), Exception);
  EXPECT_EQ(list.Ids(), (std::vector<int32_t>{1}));
}

// Filtering hides records from navigation, numbering and counting.
TEST(RecordList, FilterHidesAndUpdatesRenumber) {
  TIdList list;
  for (int i = 1; i <= 8; ++i) list.Add(i, true);
  list.SetFilterFunc([&list](void* rec) {
    int32_t id;
    std::memcpy(&id, static_cast<char*>(rec) + list.F("ID")->Offset(), 4);
    return id % 2 != 0;
  });
  list.FilterUpdated();
  EXPECT_EQ(list.RecordCount(), 4);
  EXPECT_EQ(VisitForward(list), (std::vector<int32_t>{1, 3, 5, 7}));

  // An update that hides the record renumbers the records after it, so that
  // no record number is above RecordCount.
  list.SetRecordNo(2);
  ASSERT_EQ(list.CurrentId(), 3);
  list.Change(4);
  EXPECT_EQ(list.RecordCount(), 3);
  list.SetRecordNo(3);
  EXPECT_EQ(list.CurrentId(), 7);
  EXPECT_EQ(list.RecordNo(), 3);
  // An update that shows a record again counts it back.
  list.SetRecordNo(1);
  ASSERT_EQ(list.CurrentId(), 1);
  list.Change(2);  // hidden now
  EXPECT_EQ(list.RecordCount(), 2);
  list.ChangeInPlace(9);  // visible again
  EXPECT_EQ(list.RecordCount(), 3);
  EXPECT_EQ(list.RecordNo(), 1);
  EXPECT_EQ(VisitForward(list), (std::vector<int32_t>{9, 5, 7}));
}

TEST(RecordList, RecordNumberCache) {
  TIdList list;
  for (int i = 1; i <= 5; ++i) list.Add(i * 10, true);
  list.FilterUpdated();
  EXPECT_EQ(list.PrepareRecNoCache(), 5);
  list.SetRecordNo(4);
  EXPECT_EQ(list.CurrentId(), 40);
  list.SetRecordNo(9);
  EXPECT_EQ(list.CurrentId(), 40);
}

TEST(RecordList, BookmarksFollowTheirRecord) {
  TIdList list;
  for (int i = 1; i <= 5; ++i) list.Add(i, true);
  list.SetRecordNo(4);
  TRecBookmark mark;
  list.GetBookmark(&mark);
  EXPECT_EQ(mark.Order, 4);
  list.SetRecordNo(1);
  list.Add(0);  // record 4 is now number 5
  list.SetToBookmark(&mark);
  EXPECT_EQ(list.CurrentId(), 4);
  EXPECT_EQ(list.RecordNo(), 5);
  EXPECT_TRUE(list.BookmarkValid(&mark));

  TRecBookmark first;
  list.SetRecordNo(1);
  list.GetBookmark(&first);
  EXPECT_LT(list.CompareBookmarks(&first, &mark), 0);
  EXPECT_GT(list.CompareBookmarks(&mark, &first), 0);
  EXPECT_EQ(list.CompareBookmarks(&mark, &mark), 0);
  EXPECT_EQ(list.CompareBookmarks(nullptr, &mark), 1);
  EXPECT_EQ(list.CompareBookmarks(&mark, nullptr), -1);
  EXPECT_EQ(list.CompareBookmarks(nullptr, nullptr), 0);
  EXPECT_FALSE(list.BookmarkValid(nullptr));
}

// A bookmark names its item by serial number: once the item and its whole
// block are freed and the memory reused, the bookmark finds no item and falls
// back to its record number instead of reading the freed item.
TEST(RecordList, BookmarkOfFreedItemFallsBackToRecordNumber) {
  TIdList list;
  for (int i = 1; i <= 30; ++i) list.Add(i, true);
  list.SetRecordNo(28);
  TRecBookmark mark;
  list.GetBookmark(&mark);
  ASSERT_EQ(mark.Order, 28);
  // Free every record of the second block of items (records 26 to 30).
  for (int i = 0; i < 5; ++i) {
    list.SetRecordNo(26);
    list.DeleteRecord();
  }
  for (int i = 31; i <= 60; ++i) list.Add(i, true);  // new blocks, possibly at the old address
  EXPECT_EQ(list.FindItem(mark.Serial), nullptr);
  list.SetToBookmark(&mark);
  EXPECT_EQ(list.RecordNo(), 28);
  EXPECT_EQ(list.CurrentId(), 33);
  TRecBookmark now;
  list.GetBookmark(&now);
  EXPECT_EQ(list.CompareBookmarks(&mark, &now), 0);  // by record number
}

TEST(RecordList, BookmarkOfEarlierContentsUsesItsRecordNumber) {
  TIdList list;
  for (int i = 1; i <= 3; ++i) list.Add(i, true);
  list.SetRecordNo(2);
  TRecBookmark mark;
  list.GetBookmark(&mark);
  const uint32_t iteration = list.GetRefreshIteration();
  list.Close();
  list.Open();
  EXPECT_NE(list.GetRefreshIteration(), iteration);
  for (int i = 11; i <= 13; ++i) list.Add(i, true);
  list.SetToBookmark(&mark);
  EXPECT_EQ(list.CurrentId(), 12);
}

// A provider record set reads more rows when a record number lies beyond
// the rows it has.
class TFetchingList : public TIdList {
 public:
  int Available = 0;
  int Fetches = 0;

 protected:
  bool Fetch(bool fetchBack) override {
    (void)fetchBack;
    if (Available == 0) return false;
    ++Fetches;
    const int n = std::min(Available, 3);
    for (int i = 0; i < n; ++i) {
      // Fetched rows are appended without moving the current record.
      const PItemHeader saved = CurrentItem;
      const bool bof = FBOF;
      const bool eof = FEOF;
      Add(100 + RecordCount() + 1, true);
      CurrentItem = saved;
      FBOF = bof;
      FEOF = eof;
    }
    Available -= n;
    return true;
  }
};

TEST(RecordList, SetRecordNoBeyondTheLastRowFetchesMore) {
  TFetchingList list;
  for (int i = 1; i <= 2; ++i) list.Add(i, true);
  list.Available = 7;
  list.SetRecordNo(1);
  list.SetRecordNo(6);
  EXPECT_EQ(list.RecordNo(), 6);
  EXPECT_EQ(list.CurrentId(), 106);
  EXPECT_EQ(list.Fetches, 2);
  list.SetRecordNo(20);  // runs out: the position stays
  EXPECT_EQ(list.RecordCount(), 9);
  EXPECT_EQ(list.RecordNo(), 6);
}

// In cached-updates mode navigation shows only the item statuses asked for.
TEST(RecordList, CachedModeHidesStatusesNotAsked) {
  TIdList list;
  for (int i = 1; i <= 4; ++i) list.Add(i, true);
  list.SetCachedUpdates(true);
  EXPECT_EQ(list.FilterItemTypes(),
            ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
  list.SetRecordNo(2);
  list.GetCurrentItem()->Status = isDeleted;  // as the cached-update layer marks a deletion
  list.FilterUpdated();
  EXPECT_EQ(list.RecordCount(), 3);
  EXPECT_EQ(VisitForward(list), (std::vector<int32_t>{1, 3, 4}));
  list.SetFilterItemTypes(list.FilterItemTypes() | ItemTypeBit(isDeleted));
  EXPECT_EQ(list.RecordCount(), 4);
  list.SetRecordNo(2);
  EXPECT_EQ(list.GetUpdateStatus(), isDeleted);
  // Records inserted in cached mode are marked appended and stay visible.
  list.Add(5, true);
  EXPECT_EQ(list.GetUpdateStatus(), isAppended);
  EXPECT_EQ(list.GetUpdateResult(), urNone);
  EXPECT_EQ(list.RecordCount(), 5);
}

// A provider links fetched items itself and numbers them from the first new one.
class TLinkingList : public TIdList {
 public:
  void LinkFetched(int32_t firstId, int count) {
    PItemHeader first = nullptr;
    for (int i = 0; i < count; ++i) {
      PItemHeader item;
      BlockMan.AllocItem(item);
      InitItem(item);
      RegisterItem(item);
      TRecBuf rec(*this);
      const int32_t id = firstId + i;
      PutField(F("ID"), rec, &id);
      BlockMan.PutRecord(item, rec);
      item->Prev = LastItem;
      item->Next = nullptr;
      if (LastItem != nullptr) LastItem->Next = item;
      LastItem = item;
      if (FirstItem == nullptr) FirstItem = item;
      if (first == nullptr) first = item;
    }
    NumberItemsFrom(first, false, false);
  }
};

TEST(RecordList, NumberingFetchedItems) {
  TLinkingList list;
  list.LinkFetched(1, 3);
  list.LinkFetched(4, 2);
  EXPECT_EQ(list.RecordCount(), 5);
  list.SetRecordNo(4);
  EXPECT_EQ(list.CurrentId(), 4);
  TRecBookmark mark;
  list.GetBookmark(&mark);
  EXPECT_EQ(list.FindItem(mark.Serial), list.GetCurrentItem());
  list.SetRecordNo(1);
  list.SetToBookmark(&mark);
  EXPECT_EQ(list.RecordNo(), 4);
}

TEST(RecordList, CachedCalculatedFieldsAreStoredInTheRecords) {
  TIdList list;
  for (int i = 1; i <= 3; ++i) list.Add(i, true);
  std::vector<int32_t> seen;
  list.OnGetCachedBuffer = [&](void* buffer, void* source) {
    EXPECT_EQ(source, nullptr);
    int32_t id;
    std::memcpy(&id, static_cast<char*>(buffer) + list.F("ID")->Offset(), 4);
    seen.push_back(id);
  };
  list.UpdateCachedBuffer(nullptr, nullptr);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  seen.clear();
  list.UpdateCachedBuffer(list.GetFirstItem()->Next, list.GetFirstItem()->Next);
  EXPECT_EQ(seen, (std::vector<int32_t>{2}));
}

#ifndef NDEBUG
// ---------------------------------------------------------------------------
// The integrity walk (debug builds only; release builds walk nothing)

class TCorruptibleList : public TIdList {
 public:
  using TData::FRecordCount;
  using TMemData::BlockMan;
  using TMemData::FirstItem;
  using TMemData::LastItem;

  // Record n of the list, from 1.
  PItemHeader Item(int n) const {
    PItemHeader item = FirstItem;
    while (--n > 0) item = item->Next;
    return item;
  }
  // The index of an item in its block.
  int SlotOf(PItemHeader item) const {
    for (int i = 0; i < item->Block->ItemCount; ++i)
      if (BlockMan.ItemOfBlock(item->Block, i) == item) return i;
    return -1;
  }
};

// What a corruption must make the walk report, and how to mend it.
struct TBreak {
  std::string Expected;
  std::function<void()> Mend;
};

// Each case breaks one invariant of a list of four records (serials 1 to 4,
// all in the first block of 25 items) and expects the line that names it;
// once mended, the walk finds nothing again.
TEST(RecordList, IntegrityWalkReportsCorruption) {
  struct TCase {
    const char* Name;
    std::function<TBreak(TCorruptibleList&)> Break;
  };
  const TCase cases[] = {
      {"a back link",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader item = l.Item(2);
         PItemHeader before = item->Prev;
         item->Prev = nullptr;
         return {"record list: item 2 (serial 2) links back to nothing, expected item 1 (serial 1)",
                 [item, before] { item->Prev = before; }};
       }},
      {"a forward link that skips an item",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader first = l.Item(1);
         PItemHeader second = first->Next;
         first->Next = second->Next;
         return {"record list: 4 items from LastItem, 3 from FirstItem",
                 [first, second] { first->Next = second; }};
       }},
      {"a cycle",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader last = l.Item(4);
         last->Next = l.Item(1);
         return {"record list: item 4 (serial 4) links on to item 1 (serial 1) again (a cycle)",
                 [last] { last->Next = nullptr; }};
       }},
      {"LastItem",
       [](TCorruptibleList& l) -> TBreak {
         l.LastItem = l.Item(3);
         return {
             "record list: the walk from FirstItem ends at item 4 (serial 4), LastItem is item 3 "
             "(serial 3)",
             [&l] { l.LastItem = l.Item(4); }};
       }},
      {"an item's flag",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader item = l.Item(3);
         item->Flag = kItemFree;
         return {"record list: item 3 (serial 3) has flag 0xDD, expected 0xEE",
                 [item] { item->Flag = kItemUsed; }};
       }},
      {"a serial",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader item = l.Item(2);
         item->Serial = 99;
         return {"serial table: item 2 (serial 99) is missing", [item] { item->Serial = 2; }};
       }},
      {"a record number",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader item = l.Item(3);
         item->Order += 5;
         return {"record numbers: item 3 (serial 3) has number 8, expected 3",
                 [item] { item->Order -= 5; }};
       }},
      {"the record count",
       [](TCorruptibleList& l) -> TBreak {
         ++l.FRecordCount;
         return {"record numbers: RecordCount is 5, the list has 4 visible items",
                 [&l] { --l.FRecordCount; }};
       }},
      {"a free-list back link",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader second = l.BlockMan.FirstFree()->Next;
         PItemHeader before = second->Prev;
         second->Prev = nullptr;
         return {"free list: entry 2 links back to another item than entry 1",
                 [second, before] { second->Prev = before; }};
       }},
      {"a cut free list",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader first = l.BlockMan.FirstFree();
         PItemHeader second = first->Next;
         first->Next = nullptr;
         return {"block 1: item " + std::to_string(l.SlotOf(second)) +
                     " is free but missing from the free list",
                 [first, second] { first->Next = second; }};
       }},
      {"a block's used count",
       [](TCorruptibleList& l) -> TBreak {
         PBlockHeader block = l.Item(1)->Block;
         ++block->UsedItems;
         return {"block 1: UsedItems is 5, it has 4 used items", [block] { --block->UsedItems; }};
       }},
      {"an item nobody holds",
       [](TCorruptibleList& l) -> TBreak {
         PItemHeader lost;
         l.BlockMan.AllocItem(lost);
         return {"block 1: item " + std::to_string(l.SlotOf(lost)) +
                     " is used but held by nobody (lost)",
                 [&l, lost] { l.BlockMan.FreeItem(lost); }};
       }},
      {"a block taken over and never handed back",
       [](TCorruptibleList& l) -> TBreak {
         PBlockHeader block;
         l.BlockMan.AllocDetachedBlock(block, 3);
         return {"block 1: item 0 is detached: a taken-over block was not handed back",
                 [&l, block] { l.BlockMan.ReleaseBlock(block); }};
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCorruptibleList list;
    for (int i = 1; i <= 4; ++i) list.Add(i, true);
    ASSERT_TRUE(test::IsIntact(list));
    const TBreak broken = c.Break(list);
    const std::vector<std::string> problems = list.CheckIntegrity();
    std::string all;
    for (const std::string& problem : problems) all += "\n  " + problem;
    EXPECT_NE(std::find(problems.begin(), problems.end(), broken.Expected), problems.end())
        << "expected: " << broken.Expected << "\nreported:" << all;
    broken.Mend();
    EXPECT_TRUE(test::IsIntact(list));
  }
}
#endif

// ---------------------------------------------------------------------------
// Randomized run against a vector model

struct TModelItem {
  int32_t Id;
  bool Visible;
  uint64_t Serial;
};

class TModel {
 public:
  std::vector<TModelItem> Items;
  int Current = -1;  // index in Items, -1 at the ends
  bool AtBof = true;

  std::vector<int> VisibleIndexes() const {
    std::vector<int> v;
    for (size_t i = 0; i < Items.size(); ++i)
      if (Items[i].Visible) v.push_back(static_cast<int>(i));
    return v;
  }
  int NumberOf(int index) const {
    int n = 0;
    for (int i = 0; i <= index; ++i) n += Items[static_cast<size_t>(i)].Visible ? 1 : 0;
    return n;
  }
};

bool IsVisibleId(int32_t id) { return id % 4 != 0; }

TEST(RecordList, RandomOperationsMatchModel) {
  std::mt19937 gen(20261212);
  TIdList list;
  list.SetFilterFunc([&list](void* rec) {
    int32_t id;
    std::memcpy(&id, static_cast<char*>(rec) + list.F("ID")->Offset(), 4);
    return IsVisibleId(id);
  });
  list.FilterUpdated();
  TModel model;
  std::vector<std::pair<TRecBookmark, uint64_t>> marks;
  int32_t nextId = 1;
  auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
  auto syncCurrent = [&] {
    PItemHeader cur = list.GetCurrentItem();
    model.Current = -1;
    for (size_t i = 0; i < model.Items.size() && cur != nullptr; ++i)
      if (model.Items[i].Serial == cur->Serial) model.Current = static_cast<int>(i);
  };

  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const int op = pick(10);
    if (op <= 2) {  // insert at the current position, or append
      const bool append = op == 2 || model.Current < 0 || list.Eof();
      int32_t id = nextId++;
      if (pick(3) == 0) id = 4 * (id / 4 + 1);  // some hidden ones
      int at;
      if (append)
        at = static_cast<int>(model.Items.size());
      else
        at = model.Current;
      list.Add(id, append);
      model.Items.insert(model.Items.begin() + at,
                         {id, IsVisibleId(id), list.GetCurrentItem()->Serial});
      model.Current = at;
    } else if (op == 3 && model.Current >= 0) {  // update, possibly hiding or showing
      int32_t id = nextId++;
      if (pick(2) == 0) id = 4 * (id / 4 + 1);
      if (model.Items[static_cast<size_t>(model.Current)].Visible)
        list.Change(id);
      else
        list.ChangeInPlace(id);
      model.Items[static_cast<size_t>(model.Current)].Id = id;
      model.Items[static_cast<size_t>(model.Current)].Visible = IsVisibleId(id);
    } else if (op == 4 && model.Current >= 0 && !model.Items.empty()) {  // delete
      list.DeleteRecord();
      model.Items.erase(model.Items.begin() + model.Current);
      syncCurrent();
      if (list.GetCurrentItem() != nullptr) {
        // The item after the deleted one, or the one before it at the end.
        ASSERT_GE(model.Current, 0);
      }
    } else if (op == 5) {  // move
      if (pick(2) == 0)
        list.GetNextRecord(nullptr);
      else
        list.GetPriorRecord(nullptr);
      syncCurrent();
    } else if (op == 6) {  // jump by record number
      const std::vector<int> visible = model.VisibleIndexes();
      const int no = pick(static_cast<int>(visible.size()) + 2);
      const int before = model.Current;
      list.SetRecordNo(no);
      syncCurrent();
      if (no >= 1 && no <= static_cast<int>(visible.size()))
        EXPECT_EQ(model.Current, visible[static_cast<size_t>(no) - 1]);
      else
        EXPECT_EQ(model.Current, before);
    } else if (op == 7 && model.Current >= 0) {  // take a bookmark
      TRecBookmark mark;
      list.GetBookmark(&mark);
      marks.emplace_back(mark, model.Items[static_cast<size_t>(model.Current)].Serial);
      if (marks.size() > 20) marks.erase(marks.begin());
    } else if (op == 8 && !marks.empty()) {  // go to a bookmark
      const auto& [mark, serial] = marks[static_cast<size_t>(pick(static_cast<int>(marks.size())))];
      int live = -1;
      for (size_t i = 0; i < model.Items.size(); ++i)
        if (model.Items[i].Serial == serial) live = static_cast<int>(i);
      const int before = model.Current;
      list.SetToBookmark(&mark);
      syncCurrent();
      if (live >= 0) {
        EXPECT_EQ(model.Current, live);
      } else {
        const std::vector<int> visible = model.VisibleIndexes();
        if (mark.Order >= 1 && mark.Order <= static_cast<int>(visible.size()))
          EXPECT_EQ(model.Current, visible[static_cast<size_t>(mark.Order) - 1]);
        else
          EXPECT_EQ(model.Current, before);
      }
    } else if (op == 9) {
      if (pick(2) == 0)
        list.SetToBegin();
      else
        list.SetToEnd();
      model.Current = -1;
    }

    // Invariants: the list holds the model's items in order; visible items
    // are numbered 1..RecordCount in order; the current record's number.
    std::vector<int32_t> ids;
    for (const TModelItem& item : model.Items) ids.push_back(item.Id);
    ASSERT_EQ(list.Ids(), ids);
    const std::vector<int> visible = model.VisibleIndexes();
    ASSERT_EQ(list.RecordCount(), static_cast<int>(visible.size()));
    int n = 0;
    for (PItemHeader item = list.GetFirstItem(); item != nullptr; item = item->Next) {
      if (list.OmitRecord(item)) {
        ASSERT_EQ(item->Order, 0);
      } else {
        ASSERT_EQ(item->Order + list.RecordNoOffset(), ++n);
      }
    }
    if (model.Current >= 0 && model.Items[static_cast<size_t>(model.Current)].Visible) {
      ASSERT_EQ(list.RecordNo(), model.NumberOf(model.Current));
    }
    ASSERT_TRUE(test::IsIntact(list));
  }
}

// ---------------------------------------------------------------------------
// The serial table against a map model. Pages come and go as their last
// entry leaves, at either end of the table and between other pages; serials
// that skip whole pages leave absent pages between held ones, and serials
// given in decreasing order make the table grow at its front.
TEST(ItemSerialTable, RandomInsertsAndRemovalsMatchAMap) {
  struct TRun {
    const char* Name;
    uint64_t (*SerialOf)(uint64_t n);  // the n-th serial given, n = 1, 2, ...
    int Steps;
  } runs[] = {
      {"consecutive serials", [](uint64_t n) { return n; }, 6000},
      {"serials skipping pages", [](uint64_t n) { return n * 700 + n % 5; }, 3000},
      {"decreasing serials", [](uint64_t n) { return 5000000 - n * 37; }, 3000},
  };
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.Name);
    std::mt19937 gen(20261213);
    TItemSerialTable table;
    std::map<uint64_t, PItemHeader> model;
    // Distinct fake addresses: the table never reads through them.
    std::vector<TItemHeader> items(64);
    uint64_t next = 1;
    for (int step = 0; step < run.Steps; ++step) {
      SCOPED_TRACE(step);
      // Inserts win two times in three until the middle, removals after it,
      // so the table fills and then empties page by page.
      const bool insert = model.empty() || (gen() % 3 != 0) == (step < run.Steps / 2);
      if (insert) {
        const uint64_t serial = run.SerialOf(next++);
        PItemHeader item = &items[gen() % items.size()];
        table.Insert(serial, item);
        model.emplace(serial, item);
      } else {
        // Mostly the oldest or the newest entry, as a window or a cut does.
        auto at = model.begin();
        const unsigned pick = gen() % 4;
        if (pick == 1)
          at = std::prev(model.end());
        else if (pick == 2)
          std::advance(at, static_cast<long>(gen() % model.size()));
        table.Erase(at->first);
        model.erase(at);
      }
      if (step % 97 == 0 || step == run.Steps - 1) {
        ASSERT_EQ(table.Size(), model.size());
        for (const auto& [serial, item] : model) ASSERT_EQ(table.Find(serial), item) << serial;
        std::vector<uint64_t> seen;
        table.ForEach([&](uint64_t serial, PItemHeader item) {
          seen.push_back(serial);
          auto found = model.find(serial);
          ASSERT_NE(found, model.end()) << serial;
          EXPECT_EQ(found->second, item);
        });
        EXPECT_EQ(seen.size(), model.size());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      }
    }
    // Serials never given and removed ones are not found; 0 names nothing.
    EXPECT_EQ(table.Find(0), nullptr);
    const uint64_t absent = run.SerialOf(next) + 1000000;
    EXPECT_EQ(table.Find(absent), nullptr);
    table.Erase(absent);  // changes nothing
    table.Erase(0);
    EXPECT_EQ(table.Size(), model.size());
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    for (const auto& entry : model) EXPECT_EQ(table.Find(entry.first), nullptr);
    // A cleared table takes serials anywhere again.
    table.Insert(3, &items[0]);
    EXPECT_EQ(table.Find(3), &items[0]);
    EXPECT_EQ(table.Size(), 1u);
  }
}

}  // namespace
}  // namespace vex
