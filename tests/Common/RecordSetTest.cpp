/*
 * Runs record sets over rows held in memory and checks the values read along with the blocks, item
 * lists, numbering and counters behind them. A test sets the block size and modes, then opens the
 * set, which executes the command and fetches the first block; moving past the last held row
 * fetches the next one. Column "n" counts up from 1, so comparing it with Range exposes a lost,
 * repeated or misplaced row. The provider's read position survives Close, so a second run over the
 * same rows needs Rewind before it fetches.
 */
#include "CRAccess_RecordSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "FakeProvider.h"
#include "RecordSetSupport.h"

namespace vex {
namespace {

using test::NumberedColumns;
using test::NumberedRows;
using test::TTestRecordSet;

// Steps before it reads, so the result starts with the row after the current one: 1 on a freshly
// opened set, 3 after two earlier moves. The integrity check also covers the step that reaches the
// end. The guard stops the loop after 1000 steps if Eof never comes, which turns an endless read
// into a failed comparison.
std::vector<int> ReadAllForward(TTestRecordSet& rs, std::vector<int>* recordNumbers = nullptr) {
  std::vector<int> values;
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  for (int guard = 0; guard < 1000; ++guard) {
    rs.GetNextRecord(rec);
    EXPECT_TRUE(test::IsIntact(rs));
    if (rs.Eof()) break;
    Variant v;
    rs.GetFieldAsVariant(rs.FieldByName("n"), rec, v);
    values.push_back(v.ToInt32());
    if (recordNumbers != nullptr) recordNumbers->push_back(rs.RecordNo());
  }
  TData::FreeRecBuf(rec);
  return values;
}

// Both ends are included, and the result is empty when from is greater than to.
std::vector<int> Range(int from, int to) {
  std::vector<int> result;
  for (int i = from; i <= to; ++i) result.push_back(i);
  return result;
}

// The blocks hold 10, 10 and 5 rows. The third fetch serves row 25 and reports the end at once, so
// no fourth, empty fetch follows and FetchCalls stays at 3.
TEST(RecordSetFetch, TwentyFiveRowsTakeThreeBlocksOfTen) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(25));
  rs.SetProp(prFetchRows, Variant(10));
  rs.Open();
  // Opening reads the first block only.
  EXPECT_EQ(rs.FetchCalls, 1);
  EXPECT_EQ(rs.RecordCount(), 10);
  // While the cursor can still deliver rows, RecordCount covers just the rows fetched so far; the
  // flag turns true once the end is known and the count is final.
  EXPECT_FALSE(rs.NoCountData());

  std::vector<int> numbers;
  EXPECT_EQ(ReadAllForward(rs, &numbers), Range(1, 25));
  EXPECT_EQ(numbers, Range(1, 25));
  EXPECT_EQ(rs.FetchCalls, 3);
  EXPECT_EQ(rs.RecordCount(), 25);
  EXPECT_EQ(rs.RowsFetched(), 25);
  EXPECT_TRUE(rs.NoCountData());

  const std::vector<PBlockHeader> blocks = rs.Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]->ItemCount, 10);
  EXPECT_EQ(blocks[0]->UsedItems, 5);  // the newest block: 5 used, 5 free
  EXPECT_EQ(blocks[1]->UsedItems, 10);
  int freeItems = 0;
  // The five slots the last fetch left unused are on the free list, and none of the full blocks
  // may contribute an item to it.
  for (PItemHeader item = rs.BlockManager().FirstFree(); item != nullptr; item = item->Next) {
    EXPECT_EQ(item->Block, blocks[0]);
    EXPECT_EQ(item->Flag, kItemFree);
    ++freeItems;
  }
  EXPECT_EQ(freeItems, 5);

  // The free items are reused by an append and the rows read back.
  rs.GetPriorRecord(nullptr);
  // The read loop ended behind the last row, so one step back lands on row 25 and not on row 24.
  EXPECT_EQ(rs.RecordNo(), 25);
  rs.SetRecordNo(12);
  EXPECT_EQ(rs.RecordNo(), 12);
  rs.Close();
  EXPECT_TRUE(rs.Blocks().empty());
}

TEST(RecordSetFetch, FetchAllReadsEveryRowAtOpen) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(25));
  rs.SetProp(prFetchRows, Variant(10));
  rs.SetProp(prFetchAll, Variant(true));
  // Starts as false, so the later check proves both that the handler ran and that it was given
  // true.
  bool afterExecFetch = false;
  rs.AfterExecFetch = [&](bool result) { afterExecFetch = result; };
  rs.Open();
  EXPECT_TRUE(afterExecFetch);
  EXPECT_EQ(rs.RecordCount(), 25);
  EXPECT_EQ(rs.Command().GetCursorState(), csFetched);
  EXPECT_EQ(rs.Command().Executions, 1);
  EXPECT_EQ(ReadAllForward(rs), Range(1, 25));
  // Still three after the whole read: Open made every fetch, and moving through the rows needed
  // none.
  EXPECT_EQ(rs.FetchCalls, 3);
}

TEST(RecordSetFetch, EmptyResultResetsTheStorage) {
  TTestRecordSet rs(NumberedColumns(), {});
  rs.KeepCursorOpen = true;  // the end is only seen as a block without rows
  rs.Open();
  EXPECT_EQ(rs.FetchCalls, 1);
  EXPECT_TRUE(rs.Eof());
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_TRUE(rs.Blocks().empty());
  EXPECT_EQ(rs.GetFirstItem(), nullptr);
  // An end seen as an empty block has to release the fetch buffer as well as the block itself.
  EXPECT_EQ(rs.FetchBuffer(), nullptr);
  EXPECT_TRUE(ReadAllForward(rs).empty());
}

TEST(RecordSetFetch, ForwardOnlyKeepsOneBlock) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(23));
  rs.SetProp(prFetchAll, Variant(true));
  rs.SetProp(prUniDirectional, Variant(true));  // switches FetchAll off
  rs.SetProp(prFetchAll, Variant(true));        // and keeps it off
  Variant fetchAll;
  rs.GetProp(prFetchAll, fetchAll);
  EXPECT_FALSE(fetchAll.ToBoolean());
  rs.SetProp(prFetchRows, Variant(10));
  rs.Open();

  std::vector<int> values;
  std::vector<int> numbers;
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  for (int guard = 0; guard < 100; ++guard) {
    rs.GetNextRecord(rec);
    if (rs.Eof()) break;
    // Three blocks of 10, 10 and 3 rows pass through, but the previous one must be gone by the
    // time a row of the next is current.
    EXPECT_LE(rs.Blocks().size(), 1u);
    Variant v;
    rs.GetFieldAsVariant(rs.FieldByName("n"), rec, v);
    values.push_back(v.ToInt32());
    numbers.push_back(rs.RecordNo());
  }
  TData::FreeRecBuf(rec);
  EXPECT_EQ(values, Range(1, 23));
  EXPECT_EQ(numbers, Range(1, 23));  // numbers go on across blocks

  // No way back in a forward-only record set.
  rs.Close();
  // The first pass left the provider's position at 23; without this the reopened set would be
  // served no rows.
  rs.Rewind();
  rs.Open();
  rs.GetNextRecord(nullptr);
  rs.GetNextRecord(nullptr);
  // From row 2 the step back does not reach row 1, although both rows came in the same block; it
  // ends before the beginning.
  rs.GetPriorRecord(nullptr);
  EXPECT_TRUE(rs.Bof());
}

TEST(RecordSetFetch, BackwardFetchPutsRowsBeforeTheFirst) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(3));
  // Served in this order, 0 is the first row of the block and -1 the second. Putting -1 in front
  // of row 1 and then 0 in front of that keeps the block's own order, so value 0 gets order -1 and
  // value -1 gets order 0.
  rs.BackRows = {{Variant(0), Variant(AnsiString("b0"))}, {Variant(-1), Variant(AnsiString("b1"))}};
  rs.KeepCursorOpen = true;
  rs.SetProp(prFetchRows, Variant(5));
  rs.Open();
  EXPECT_EQ(rs.RecordCount(), 3);
  ASSERT_TRUE(rs.Fetch(true));
  // The block's rows go in front, from its last row to its first.
  std::vector<int> values;
  std::vector<int> orders;
  for (PItemHeader item = rs.GetFirstItem(); item != nullptr; item = item->Next)
    orders.push_back(item->Order);
  for (const Variant& v : rs.ListValues("n")) values.push_back(v.ToInt32());
  EXPECT_EQ(values, (std::vector<int>{0, -1, 1, 2, 3}));
  EXPECT_EQ(orders, (std::vector<int>{-1, 0, 1, 2, 3}));
  EXPECT_EQ(rs.GetFirstItem()->Prev, nullptr);
  // Numbered below 1 and left out of RecordCount, the rows fetched backward
  // into a list that is no window are what the integrity walk reports.
#ifndef NDEBUG
  const std::vector<std::string> problems = rs.CheckIntegrity();
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "record numbers: the first visible item has number -1, expected 1",
                          "record numbers: RecordCount is 3, the list has 5 visible items"}));
#endif
  // The fixture's destructor would otherwise expect an intact list and fail on the numbering this
  // test produces on purpose.
  rs.CheckIntegrityAtEnd = false;
}

TEST(RecordSetFetch, AReusedBlockServesBothDirections) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(4));
  rs.Reuse = true;
  // With the end not reported after row 4, a third fetch is made and obtains nothing; that empty
  // fetch is what the block count of 0 below depends on.
  rs.KeepCursorOpen = true;
  rs.BackRows = {{Variant(-1), Variant(AnsiString("b1"))}, {Variant(0), Variant(AnsiString("b0"))}};
  rs.SetProp(prFetchRows, Variant(2));
  rs.Open();
  EXPECT_EQ(ReadAllForward(rs), Range(1, 4));  // one block, refilled
  EXPECT_EQ(rs.Blocks().size(), 0u);           // the empty last fetch released it

  TTestRecordSet back(NumberedColumns(), NumberedRows(2));
  back.Reuse = true;
  back.KeepCursorOpen = true;
  back.BackRows = {{Variant(-1), Variant(AnsiString("b1"))},
                   {Variant(0), Variant(AnsiString("b0"))}};
  back.SetProp(prFetchRows, Variant(2));
  back.Open();
  back.GetNextRecord(nullptr);
  back.GetPriorRecord(nullptr);  // before the first row: the block is refilled backward
  ASSERT_FALSE(back.Bof());
  std::vector<int> values;
  for (const Variant& v : back.ListValues("n")) values.push_back(v.ToInt32());
  EXPECT_EQ(values, (std::vector<int>{-1, 0}));
  EXPECT_EQ(back.Blocks().size(), 1u);
  // The two backward rows are the whole supply, so stepping back beyond -1 finds nothing more to
  // fetch and ends at Bof.
  back.GetPriorRecord(nullptr);
  back.GetPriorRecord(nullptr);
  EXPECT_TRUE(back.Bof());
}

TEST(RecordSetFetch, FailedBlockKeepsEarlierRowsAndSetsEndOfData) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(25));
  rs.SetProp(prFetchRows, Variant(10));
  // Open uses up the first call, so the error comes from the fetch that the eleventh GetNextRecord
  // triggers, after rows 1 to 10 were read.
  rs.FailOnCall = 2;
  rs.Open();
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  for (int i = 0; i < 10; ++i) rs.GetNextRecord(rec);
  EXPECT_EQ(rs.RecordNo(), 10);
  try {
    rs.GetNextRecord(rec);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "cursor lost");
  }
  TData::FreeRecBuf(rec);
  EXPECT_EQ(rs.Blocks().size(), 1u);
  EXPECT_EQ(rs.RecordCount(), 10);
  // The block meant for the failed fetch must leave no item linked behind row 10, or a walk over
  // the list would run into it.
  EXPECT_EQ(rs.GetLastItem()->Next, nullptr);
  std::vector<int> values;
  for (const Variant& v : rs.ListValues("n")) values.push_back(v.ToInt32());
  EXPECT_EQ(values, Range(1, 10));
}

TEST(RecordSetFetch, BreakAndCancel) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(25));
  rs.SetProp(prFetchRows, Variant(10));
  rs.Open();
  rs.BreakFetch();
  try {
    rs.FetchAll();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Query opening was canceled during data fetching");
  }
  rs.Close();

  TTestRecordSet cancelled(NumberedColumns(), NumberedRows(25));
  cancelled.SetProp(prFetchRows, Variant(10));
  int afterFetch = 0;
  cancelled.OnAfterFetch = [&] { ++afterFetch; };
  cancelled.Open();
  // Set after Open, so the first block arrives normally and just the explicit Fetch is cancelled.
  cancelled.OnBeforeFetch = [](bool& cancel) { cancel = true; };
  EXPECT_FALSE(cancelled.Fetch(false));
  // Only 10 of the 25 rows were served, so the provider has not reported the end itself; the
  // cancelled fetch put the cursor into this state.
  EXPECT_EQ(cancelled.Command().GetCursorState(), csFetched);
  EXPECT_EQ(cancelled.RecordCount(), 10);
  // The handler was in place before Open, so the count spans both the opening fetch and the
  // cancelled one: it ran for one of them, not for both.
  EXPECT_EQ(afterFetch, 1);
}

TEST(RecordSetFetch, ReopenRunsTheQueryAgain) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(4));
  int reopened = 0;
  // The first read leaves the provider's position at 4, so the handler has to rewind it before the
  // new execution fetches, or the second read would come back empty.
  rs.OnReopen = [&] {
    ++reopened;
    rs.Rewind();
  };
  rs.Open();
  EXPECT_EQ(ReadAllForward(rs), Range(1, 4));
  rs.Reopen();
  EXPECT_EQ(reopened, 1);
  EXPECT_EQ(rs.Command().Executions, 2);
  EXPECT_EQ(ReadAllForward(rs), Range(1, 4));
}

TEST(RecordSetFetch, PrepareDescribesACursorOnce) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(3));
  rs.Prepare();
  EXPECT_TRUE(rs.Prepared());
  EXPECT_EQ(rs.Command().Prepares, 1);
  EXPECT_EQ(rs.Describes, 1);
  EXPECT_EQ(rs.Fields().Count(), 2);
  rs.Open();
  EXPECT_EQ(rs.Describes, 1);  // a prepared cursor keeps its fields
  EXPECT_EQ(ReadAllForward(rs), Range(1, 3));
  rs.Close();
  // Closing a prepared set keeps the field descriptions for the next Open; they go away with
  // UnPrepare.
  EXPECT_EQ(rs.Fields().Count(), 2);
  rs.UnPrepare();
  EXPECT_EQ(rs.Command().Unprepares, 1);
  EXPECT_EQ(rs.Fields().Count(), 0);
}

TEST(RecordSetFetch, ForwardOnlyFollowsAChangedFetchRows) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(12));
  rs.SetProp(prUniDirectional, Variant(true));
  rs.SetProp(prFetchRows, Variant(2));
  rs.Open();
  rs.GetNextRecord(nullptr);
  rs.GetNextRecord(nullptr);
  rs.SetProp(prFetchRows, Variant(8));
  std::vector<int> values = ReadAllForward(rs);
  EXPECT_EQ(values, Range(3, 12));
  // Open fetches rows 1 and 2, the next call with the new size fetches 3 to 10, and the third
  // fetches 11 and 12. Staying at blocks of two would have taken six calls.
  EXPECT_EQ(rs.FetchCalls, 3);
}

TEST(RecordSetFetch, SortingFetchesEveryRowFirst) {
  // Declared before the record set, so it is destroyed after it and the pointer handed to
  // SetConnection stays valid for the set's whole life.
  test::TFakeConnection connection;
  connection.SetProp(prDefaultSortType, Variant(1));
  TTestRecordSet rs(NumberedColumns(), NumberedRows(25));
  rs.SetConnection(&connection);
  rs.SetProp(prFetchRows, Variant(10));
  rs.Open();
  EXPECT_EQ(rs.RecordCount(), 10);
  rs.SetProp(prIndexFieldNames, Variant(AnsiString("n DESC")));
  // The count jumps from 10 to 25 without a single move: sorting only the rows at hand would put
  // 10 first instead of 25.
  EXPECT_EQ(rs.RecordCount(), 25);
  ASSERT_EQ(rs.IndexFieldCount(), 1);
  EXPECT_EQ(static_cast<TSortColumn*>(rs.IndexFields(0))->SortType, stCaseInsensitive);
  std::vector<int> values = ReadAllForward(rs);
  ASSERT_EQ(values.size(), 25u);
  EXPECT_EQ(values.front(), 25);
  EXPECT_EQ(values.back(), 1);
}

TEST(RecordSetFetch, ParameterArraysExecuteAsABatch) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(2));
  rs.Open();
  EXPECT_EQ(rs.Command().Executions, 1);
  EXPECT_TRUE(rs.Command().Batches.empty());
  EXPECT_EQ(rs.Command().BatchIters(), 1);
  EXPECT_EQ(rs.Command().BatchOffset(), 0);
  rs.Close();

  TTestRecordSet batch(NumberedColumns(), NumberedRows(2));
  Variant rows = VarArrayOf({Variant(1), Variant(2), Variant(3)});
  TParamDesc* param = batch.Command().AddParam();
  param->SetValue(rows);
  ASSERT_EQ(param->GetArraySize(), 3);
  batch.Open();
  // The array's length of 3 becomes the number of iterations. The fixture's ExecuteBatch also
  // raises Executions, so the recorded pairs are what tells a batch from a plain execution.
  EXPECT_EQ(batch.Command().Batches, (std::vector<std::pair<int, int>>{{3, 0}}));
  // Explicit arguments take precedence over the length of the parameter array: two iterations from
  // offset 1.
  batch.ExecCommand(2, 1);
  EXPECT_EQ(batch.Command().Batches.back(), (std::pair<int, int>{2, 1}));
}

TEST(RecordSetFetch, ForwardOnlyDeleteKeepsTheNumbering) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(7));
  rs.SetProp(prUniDirectional, Variant(true));
  rs.SetProp(prFetchRows, Variant(3));
  rs.Open();
  // Reads the row the cursor stands on without moving it, so the checks between the deletes do not
  // disturb the numbering.
  auto current = [&rs] {
    Variant v;
    void* rec = nullptr;
    rs.AllocRecBuf(rec);
    rs.GetRecord(rec);
    rs.GetFieldAsVariant(rs.FieldByName("n"), rec, v);
    TData::FreeRecBuf(rec);
    return v.ToInt32();
  };
  rs.GetNextRecord(nullptr);
  rs.DeleteRecord();  // row 1 has a successor: removed, row 2 takes number 1
  EXPECT_EQ(current(), 2);
  EXPECT_EQ(rs.RecordNo(), 1);
  rs.GetNextRecord(nullptr);
  EXPECT_EQ(current(), 3);
  rs.DeleteRecord();  // the block's last row: the next block takes its number
  EXPECT_EQ(current(), 4);
  EXPECT_EQ(rs.RecordNo(), 2);
  std::vector<int> numbers;
  EXPECT_EQ(ReadAllForward(rs, &numbers), Range(5, 7));
  // Row 4 holds number 2 after the two deletes, so rows 5 to 7 get 3 to 5, and the last number
  // equals the five rows left of seven.
  EXPECT_EQ(numbers, Range(3, 5));
}

// A record entered into a forward-only record set lives in a block of its
// own. When the window moves on it leaves the list with the fetched rows: the
// fetch's block is the one refilled, nothing stays behind, and a bookmark of
// a row gone with the window finds no item (it once found the row left in
// the old block, whose links led into freed memory). In cached mode the
// entered and the edited records take their cache entries along.
TEST(RecordSetFetch, ForwardOnlyWindowTakesEnteredRecordsAlong) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "direct");
    TTestRecordSet rs(NumberedColumns(), NumberedRows(7));
    rs.SetProp(prUniDirectional, Variant(true));
    rs.SetProp(prFetchRows, Variant(3));
    rs.SetCachedUpdates(cached);
    rs.Open();
    void* rec = nullptr;
    rs.AllocRecBuf(rec);
    rs.GetNextRecord(rec);
    TRecBookmark mark;
    rs.GetBookmark(&mark);
    rs.EditRecord(rec);
    rs.PutFieldAsVariant(rs.FieldByName("s"), rec, Variant(AnsiString("edited")), false);
    rs.PostRecord(rec);
    // The buffer still holds the edited row 1; clearing it keeps the old text out of the new
    // record.
    rs.InitRecord(rec);
    rs.PutFieldAsVariant(rs.FieldByName("n"), rec, Variant(100), false);
    rs.AppendRecord(rec);
    EXPECT_EQ(rs.Blocks().size(), 2u);
    EXPECT_EQ(rs.ListValues("n").size(), 4u);
    // The appended record is current and stands behind rows 1 to 3, so reading on skips rows 2 and
    // 3 and starts with the next fetched block.
    EXPECT_EQ(ReadAllForward(rs), Range(4, 7));
    EXPECT_EQ(rs.Blocks().size(), 1u);  // the block of row 7
    EXPECT_EQ(rs.FindItem(mark.Serial), nullptr);
    EXPECT_EQ(rs.CacheCount(), 0);
    // The bookmark falls back to its record number; whatever it finds is a
    // record of the list.
    rs.SetToBookmark(&mark);
    EXPECT_TRUE(test::IsIntact(rs));
    TData::FreeRecBuf(rec);
  }
}

TEST(RecordSetProps, FetchRowsAndFetchBuffer) {
  TTestRecordSet rs(NumberedColumns(), NumberedRows(25));
  rs.SetProp(prFetchRows, Variant(10));
  rs.KeepCursorOpen = true;
  rs.Open();
  ASSERT_NE(rs.FetchBuffer(), nullptr);
  rs.SetProp(prFetchRows, Variant(10));
  EXPECT_NE(rs.FetchBuffer(), nullptr);  // same value: kept
  rs.SetProp(prFetchRows, Variant(7));
  EXPECT_EQ(rs.FetchBuffer(), nullptr);  // another value: freed
  EXPECT_EQ(rs.FetchRows(), 7);
}

TEST(RecordSetProps, KnownCodesAndTheAssertionOfOthers) {
  TTestRecordSet rs(NumberedColumns(), {});
  struct TCase {
    int Code;
    Variant Value;
  };
  const TCase roundTrips[] = {
      {prReadOnly, Variant(true)},           {prExtendedFieldsInfo, Variant(true)},
      {prDefaultValues, Variant(true)},      {prFieldsOrigin, Variant(true)},
      {prFullRefresh, Variant(true)},        {prSetFieldsReadOnly, Variant(true)},
      {prInsertAllSetFields, Variant(true)}, {prKeyFields, Variant(AnsiString("a;b"))}};
  for (const TCase& c : roundTrips) {
    SCOPED_TRACE(c.Code);
    EXPECT_TRUE(rs.SetProp(c.Code, c.Value));
    // A value no case uses, so a GetProp that returns true without writing its result is caught.
    Variant read = Variant(12345);
    EXPECT_TRUE(rs.GetProp(c.Code, read));
    // Comparing as text lets one table hold both boolean and string properties.
    EXPECT_EQ(read.ToAnsiString(), c.Value.ToAnsiString());
  }
  for (int code : {prLongStrings, prFlatBuffers, prLockFetchAll, prRoAfterUpdate, prEncryptedFields,
                   prPrefetchedFields, prLiveBlockOnSmartFetch})
    EXPECT_TRUE(rs.SetProp(code, Variant(false))) << code;

  // LockFetchAll freezes FetchAll.
  rs.SetProp(prLockFetchAll, Variant(true));
  rs.SetProp(prFetchAll, Variant(true));
  Variant fetchAll;
  rs.GetProp(prFetchAll, fetchAll);
  EXPECT_FALSE(fetchAll.ToBoolean());

  try {
    rs.SetProp(5, Variant(1));
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // rfind with position 0 can match only at the very start, so this checks that the message
    // begins with the unknown code.
    EXPECT_EQ(e.Message().rfind("5 (", 0), 0u) << e.Message();
  }
  Variant value = Variant(1);
  EXPECT_THROW(rs.GetProp(prFetchRows, value), EAssertionFailed);  // set-only
  EXPECT_TRUE(value.IsEmpty());                                    // cleared first
}

TEST(RecordSetLayout, ChangedAndEncryptStateAreasFollowTheIndicators) {
  std::vector<test::TColumnSpec> columns;
  // Nine fields are one more than a byte has bits, so the changed bits of the later layout need a
  // second byte.
  for (int i = 0; i < 9; ++i) columns.push_back({"f" + std::to_string(i), dtInt32, 0});
  TTestRecordSet plain(columns, {});
  plain.Open();
  const int plainSize = plain.RecordSize();
  EXPECT_EQ(plainSize, 9 * 4 + 9 + 1);  // data, indicators, pad to even

  TTestRecordSet changed(columns, {});
  changed.SetProp(prInsertAllSetFields, Variant(true));
  changed.Open();
  EXPECT_EQ(changed.ChangedIndicatorOffset(), 9 * 4 + 9);
  // 36 bytes of data, 9 indicators and 2 bytes of changed bits make 47, and one pad byte brings
  // the size to 48. The plain layout goes from 45 to 46.
  EXPECT_EQ(changed.RecordSize(), 9 * 4 + 9 + 2 + 1);

  void* rec = nullptr;
  changed.AllocRecBuf(rec);
  changed.InitRecord(rec);
  TFieldDesc* f8 = changed.FieldByName("f8");
  EXPECT_FALSE(changed.GetChanged(f8, rec));
  Variant v = Variant(5);
  changed.PutFieldAsVariant(f8, rec, v);
  EXPECT_TRUE(changed.GetChanged(f8, rec));
  EXPECT_FALSE(changed.GetChanged(changed.FieldByName("f0"), rec));
  // Field index 8 falls into byte 1 (8 / 8) as bit 0 (8 % 8), hence the value 1. Field f0 has the
  // same bit in byte 0, so the check before this one would catch a wrong byte.
  EXPECT_EQ(static_cast<uint8_t*>(rec)[changed.ChangedIndicatorOffset() + 1], 1);
  changed.ClearChangedIndicators(rec);
  EXPECT_FALSE(changed.GetChanged(f8, rec));
  TData::FreeRecBuf(rec);
}

}  // namespace
}  // namespace vex
