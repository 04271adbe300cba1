// TMemDataSet over a TMemData: the record buffer layout, a seeded random run
// of edits and moves against a vector model, field access per state, the
// edit checks, constraints, deferred posts and destruction while open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"

namespace vex {
namespace {

using test::TEventLog;
using test::TTestField;
using test::TTestMemDataSet;

std::vector<TTestField> IdName() { return {{"ID", dtInt32}, {"NAME", dtAStr, 20}}; }

// Posts one row and leaves it current, which later checks rely on. The dataset must be open
// already. With append false the row goes in before the current one instead of at the end.
void AddRow(TMemDataSet& ds, int id, const std::string& name, bool append = true) {
  append ? ds.Append() : ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(id);
  ds.FieldByName("NAME")->SetAsString(name);
  ds.Post();
}

// ---- Record buffer layout ------------------------------------------------

TEST(MemDataSetLayout, WithoutCalculatedFields) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  const int recordSize = ds.Data()->RecordSize();
  EXPECT_EQ(ds.Data()->CalcRecordSize(), 0);
  EXPECT_EQ(ds.RecInfoOfs(), recordSize);
  EXPECT_EQ(ds.BookmarkOfs(), ds.RecInfoOfs() + kRecInfoSize);
  EXPECT_EQ(ds.RecBufSize(), recordSize + kRecBufTail);
  EXPECT_EQ(kRecBufTail, 8 + static_cast<int>(sizeof(TRecBookmark)) + 8);
  EXPECT_EQ(ds.BookmarkSize(), kRecBookmarkSize);
}

// The three places of the calculated values: the framework's own area
// (no descriptors), the storage's calculated area, or the stored record
// (cached).
TEST(MemDataSetLayout, CalculatedFieldCases) {
  struct Case {
    const char* name;
    bool descs;
    bool cached;
  };
  for (const Case& c : {Case{"framework area", false, false}, Case{"descriptors", true, false},
                        Case{"cached", true, true}}) {
    SCOPED_TRACE(c.name);
    TComponent owner(nullptr);
    TTestMemDataSet ds(IdName());
    ds.SetCreateCalcFieldDescs(c.descs);
    ds.SetCacheCalcFields(c.cached);
    ds.SetData(std::make_unique<test::TTestData>(IdName()));  // hooks follow the flags
    auto* id = new TIntegerField(&owner);
    id->SetFieldName("ID");
    id->SetDataSet(&ds);
    auto* twice = new TIntegerField(&owner);
    twice->SetFieldName("TWICE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&ds);
    ds.SetOnCalcFields([](TDataSet* d) {
      if (!d->FieldByName("ID")->IsNull())
        d->FieldByName("TWICE")->SetAsInteger(2 * d->FieldByName("ID")->AsInteger());
    });
    ds.Open();
    const int recordSize = ds.Data()->RecordSize();
    // What lies between the stored record and the record information differs by case: the
    // dataset's own CalcFieldsSize bytes, nothing at all when the cached values are part of
    // RecordSize, or the storage's CalcRecordSize bytes.
    if (!c.descs)
      EXPECT_EQ(ds.RecInfoOfs(), recordSize + ds.CalcFieldsSize());
    else if (c.cached)
      EXPECT_EQ(ds.RecInfoOfs(), recordSize);
    else
      EXPECT_EQ(ds.RecInfoOfs(), recordSize + ds.Data()->CalcRecordSize());
    EXPECT_EQ(ds.RecBufSize(), ds.RecInfoOfs() + kRecBufTail);
    EXPECT_EQ(ds.CalcFieldsMapping().size(), c.descs ? 1u : 0u);
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(21);
    ds.Post();
    ds.First();
    EXPECT_EQ(ds.FieldByName("TWICE")->AsInteger(), 42);
    if (!c.descs) {
      // Presence byte at RecordSize + the field's offset, then the value.
      const uint8_t* area = ds.ActiveBuffer() + recordSize + twice->Offset();
      EXPECT_EQ(area[0], 1);
      int32_t value;
      // The value starts one byte after the presence byte and need not be aligned, so it is copied
      // out instead of being read through a pointer.
      std::memcpy(&value, area + 1, 4);
      EXPECT_EQ(value, 42);
    }
    ds.Close();
  }
}

// While an insert is pending, the buffer holds no stored record: both record numbers read -1 and
// the ID has no old value. Cancel returns to the row that was current before, so RecNo is 1 again.
TEST(MemDataSetLayout, NewRecordBufferInformation) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  AddRow(ds, 1, "a");
  ds.Insert();
  EXPECT_EQ(ds.BufferRecNo(ds.ActiveBuffer()), -1);
  EXPECT_EQ(ds.BufferUpdateStatus(ds.ActiveBuffer()), usInserted);
  EXPECT_EQ(ds.ReadBookmarkFlag(ds.ActiveBuffer()), bfInserted);
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_TRUE(ds.FieldByName("ID")->OldValue().IsNull());
  ds.Cancel();
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST(MemDataSetLayout, FetchPastTheEndLeavesRecordInformation) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  AddRow(ds, 1, "a");
  ds.Last();
  TRecordBuffer spare = ds.Buffers(ds.BufferCount());
  // Only the bytes from the record information to the buffer's end are compared; the record's own
  // bytes are left unchecked.
  std::vector<uint8_t> before(spare + ds.RecInfoOfs(), spare + ds.RecBufSize());
  ds.Data()->SetToEnd();
  EXPECT_EQ(ds.FetchRecord(spare, gmNext, false), grEOF);
  EXPECT_EQ(std::vector<uint8_t>(spare + ds.RecInfoOfs(), spare + ds.RecBufSize()), before);
}

// ---- Random run against a vector model -------------------------------------

struct TModel {
  std::vector<int> ids;
  int cur = -1;  // index of the current record; -1 when empty
};

// Each step performs one random operation on the dataset and the same one on the model, then
// compares count, position and field values. The seeds are fixed, so a failure named by seed and
// step can be replayed. An operation that needs a record is skipped on an empty dataset with
// continue, which bypasses the comparison too.
TEST(MemDataSetModel, SeededRandomOperations) {
  for (unsigned seed : {1u, 7u, 2026u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TTestMemDataSet ds(IdName());
    TEventLog log(ds);
    ds.Open();
    TModel m;
    int nextId = 1;
    std::vector<std::pair<TBookmark, int>> marks;  // bookmark, id
    auto check = [&](const std::string& op) {
      SCOPED_TRACE(op);
      ASSERT_EQ(ds.RecordCount(), static_cast<int>(m.ids.size()));
      if (m.ids.empty()) {
        EXPECT_TRUE(ds.IsEmpty());
        return;
      }
      ASSERT_EQ(ds.RecNo(), m.cur + 1);
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), m.ids[static_cast<size_t>(m.cur)]);
      EXPECT_EQ(ds.FieldByName("NAME")->AsString(),
                "n" + std::to_string(m.ids[static_cast<size_t>(m.cur)]));
    };
    for (int step = 0; step < 400; ++step) {
      const int op = static_cast<int>(rng() % 11);
      const int n = static_cast<int>(m.ids.size());
      std::string name;
      // Drops what the previous step left in the log, so that the lists compared below hold this
      // step's events alone.
      log.Take();
      switch (op) {
        case 0:
        case 1: {  // insert or append, posted
          const bool append = op == 1;
          name = append ? "append" : "insert";
          const int id = nextId++;
          append ? ds.Append() : ds.Insert();
          ds.FieldByName("ID")->SetAsInteger(id);
          ds.FieldByName("NAME")->SetAsString("n" + std::to_string(id));
          ds.Post();
          // Insert places the row before the current one, and the new row takes over its index, so
          // cur stays. From IDs 4, 5, 6 with cur 1, inserting 7 gives 4, 7, 5, 6 with 7 current.
          // On an empty dataset it lands at index 0, as an append does.
          if (append || n == 0) {
            m.ids.push_back(id);
            m.cur = static_cast<int>(m.ids.size()) - 1;
          } else {
            m.ids.insert(m.ids.begin() + m.cur, id);
          }
          EXPECT_EQ(log.Take(), (std::vector<std::string>{
                                    "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                    "AfterScroll", "BeforePost", "AfterPost"}));
          break;
        }
        case 2: {  // edit, posted
          if (n == 0) continue;
          name = "edit";
          const int id = nextId++;
          ds.Edit();
          ds.FieldByName("ID")->SetAsInteger(id);
          ds.FieldByName("NAME")->SetAsString("n" + std::to_string(id));
          EXPECT_EQ(ds.FieldByName("ID")->OldValue().ToInt64(), m.ids[static_cast<size_t>(m.cur)]);
          ds.Post();
          // A bookmark follows the record, not its ID, so marks on this row are relabelled. This
          // must come before the model's entry is overwritten, because the old ID is what finds
          // them.
          for (auto& mark : marks)
            if (mark.second == m.ids[static_cast<size_t>(m.cur)]) mark.second = id;
          m.ids[static_cast<size_t>(m.cur)] = id;
          EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost",
                                                          "AfterPost"}));
          break;
        }
        case 3: {  // edit or insert, cancelled
          name = "cancel";
          // IDs -1 and -2 are never posted, so one that survived Cancel would fail the comparison.
          // The model stays as it was. An empty dataset can only take the insert branch.
          if (n > 0 && rng() % 2) {
            ds.Edit();
            ds.FieldByName("ID")->SetAsInteger(-1);
          } else {
            ds.Insert();
            ds.FieldByName("ID")->SetAsInteger(-2);
          }
          ds.Cancel();
          break;
        }
        case 4: {  // delete
          if (n == 0) continue;
          name = "delete";
          ds.Delete();
          m.ids.erase(m.ids.begin() + m.cur);
          // The row after the deleted one moves into its index; deleting the last row steps back
          // instead. From three rows with cur 2, two remain and cur becomes 1.
          m.cur = m.ids.empty() ? -1 : std::min(m.cur, static_cast<int>(m.ids.size()) - 1);
          EXPECT_EQ(log.Take(), (std::vector<std::string>{"BeforeDelete", "BeforeScroll",
                                                          "AfterDelete", "AfterScroll"}));
          break;
        }
        case 5:
          name = "first";
          ds.First();
          m.cur = n ? 0 : -1;
          EXPECT_TRUE(ds.Bof());
          break;
        case 6:
          name = "last";
          ds.Last();
          m.cur = n - 1;
          EXPECT_TRUE(ds.Eof());
          break;
        case 7: {  // next or prior
          if (n == 0) continue;
          const bool forward = rng() % 2;
          name = forward ? "next" : "prior";
          if (forward) {
            ds.Next();
            // Eof is set when Next finds no further row, not on reaching the last one. With three
            // rows and cur 1, Next gives cur 2 and Eof false; a second Next keeps cur 2 and sets
            // Eof. Prior and Bof mirror this.
            EXPECT_EQ(ds.Eof(), m.cur == n - 1);
            m.cur = std::min(m.cur + 1, n - 1);
          } else {
            ds.Prior();
            EXPECT_EQ(ds.Bof(), m.cur == 0);
            m.cur = std::max(m.cur - 1, 0);
          }
          break;
        }
        case 8: {  // MoveBy
          if (n == 0) continue;
          // Distances run from -4 to 4. MoveBy stops at either end and returns the distance really
          // covered: with three rows, cur 1 and a request of 4, the target is 2 and the result 1.
          const int by = static_cast<int>(rng() % 9) - 4;
          name = "moveby " + std::to_string(by);
          const int moved = ds.MoveBy(by);
          const int target = std::clamp(m.cur + by, 0, n - 1);
          EXPECT_EQ(moved, target - m.cur);
          m.cur = target;
          break;
        }
        case 9: {  // bookmarks: keep one, or go to one whose record still exists
          if (n == 0) continue;
          name = "bookmark";
          if (marks.empty() || rng() % 2) {
            marks.emplace_back(ds.Bookmark(), m.ids[static_cast<size_t>(m.cur)]);
            EXPECT_TRUE(ds.BookmarkValid(marks.back().first));
          } else {
            const auto& [mark, id] = marks[rng() % marks.size()];
            auto it = std::find(m.ids.begin(), m.ids.end(), id);
            // Deletes leave their marks in the list. IDs are never reused, so an absent ID means
            // the record is gone and the mark is passed over. The break leaves the switch, not the
            // loop, so the comparison still runs.
            if (it == m.ids.end()) break;
            EXPECT_TRUE(ds.BookmarkValid(mark));
            ds.GotoBookmark(mark);
            m.cur = static_cast<int>(it - m.ids.begin());
          }
          break;
        }
        case 10: {  // RecNo
          if (n == 0) continue;
          const int to = static_cast<int>(rng() % static_cast<unsigned>(n));
          name = "recno " + std::to_string(to + 1);
          ds.SetRecNo(to + 1);
          m.cur = to;
          break;
        }
      }
      check(name + " at step " + std::to_string(step));
      // An ASSERT inside the lambda ends only the lambda, so the fatal failure has to be noticed
      // here to stop the run.
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_TRUE(test::IsIntact(ds.Storage()));
  }
}

TEST(MemDataSetModel, DataEventsOfAnEdit) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  AddRow(ds, 1, "a");
  TEventLog log(ds);
  ds.Edit();
  log.Events.clear();
  ds.FieldByName("ID")->SetAsInteger(5);
  ASSERT_FALSE(log.Events.empty());
  EXPECT_EQ(log.Events.front(), "de:" + std::to_string(deFieldChange));
  log.Events.clear();
  ds.Post();
  EXPECT_NE(
      std::find(log.Events.begin(), log.Events.end(), "de:" + std::to_string(deDataSetChange)),
      log.Events.end());
}

TEST(MemDataSetModel, FailingOnNewRecordCancelsTheRecord) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  AddRow(ds, 1, "a");
  AddRow(ds, 2, "b");
  // Set after the two rows are added, as it would stop them too. The exception leaves Insert
  // midway, and the dataset must undo the pending record by itself: browse state, two rows, the
  // second still current.
  ds.SetOnNewRecord([](TDataSet*) { throw EDatabaseError("no new records"); });
  EXPECT_THROW(ds.Insert(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_FALSE(ds.InInserting());
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
  EXPECT_TRUE(test::IsIntact(ds.Storage()));
}

}  // namespace
}  // namespace vex
