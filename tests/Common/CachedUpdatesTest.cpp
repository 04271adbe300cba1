// Cached updates of the record list: recording changes, applying them
// through the apply handler (with suspended and retried entries), commit,
// cancel, revert and restore, a handler that fails or closes the storage,
// and blob content kept for a revert.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "MemData.h"
#include "RecordStorageSupport.h"

namespace vex {
namespace {

using test::TRecBuf;
using test::TTestData;

// What the apply handler saw in one call. The IDs are stored as numbers because the two record
// buffers behind them are reused for the next entry.
struct TApplyCall {
  TUpdateRecKind Kind;
  int32_t NewId;
  int32_t OldId;
  bool Last;
  bool operator==(const TApplyCall&) const = default;
};

class TCachedData : public TTestData {
 public:
  TCachedData() : TTestData({{"ID", dtInt32}, {"NAME", dtExtAStr, 20}, {"NOTE", dtMemo}}) {
    Open();
    // The three records are added before cached updates are switched on, so they count as
    // unmodified and leave the cache empty at the start of a test.
    for (int32_t id : {1, 2, 3}) Add(id);
    SetCachedUpdates(true);
    AllocRecBuf(FNew);
    AllocRecBuf(FOld);
    // From here on the storage fills these two buffers for each handler call: the first with the
    // new values, the second with the old ones.
    SetCacheRecBuf(FNew, FOld);
    OnApplyRecord = [this](TUpdateRecKind kind, TUpdateRecAction& action, bool last) {
      Calls.push_back({kind, IdIn(FNew), IdIn(FOld), last});
      // Takes the next scripted action, or urApplied once the script is used up, so a test without
      // Actions applies everything.
      if (!Actions.empty()) {
        action = Actions.front();
        Actions.pop_front();
      } else {
        action = urApplied;
      }
      // Runs last, when the call is logged and the action is set. A test can use it to throw,
      // close the storage or change the record in the middle of an apply.
      if (AfterCall) AfterCall();
    };
  }
  // The integrity check comes before Close, while the record list still exists. The buffers are
  // freed last, since the storage was told to use them.
  ~TCachedData() override {
    EXPECT_TRUE(test::IsIntact(*this));
    Close();
    FreeRecBuf(FNew);
    FreeRecBuf(FOld);
  }

  int32_t IdIn(void* rec) {
    int32_t id;
    // Copied byte by byte, because a field's offset within the record need not be aligned for an
    // int32_t.
    std::memcpy(&id, static_cast<char*>(rec) + F("ID")->Offset(), 4);
    return id;
  }
  void Add(int32_t id) {
    TRecBuf rec(*this);
    PutField(F("ID"), rec, &id);
    const std::string name = "n" + std::to_string(id);
    PutField(F("NAME"), rec, name.c_str());
    AppendRecord(rec);
  }
  bool Go(int32_t id) {
    // Walks the raw list without asking OmitRecord, so a deleted record that is still in the list
    // can be found too. The position is set through a bookmark built from the item's serial
    // number.
    for (PItemHeader item = GetFirstItem(); item != nullptr; item = item->Next) {
      if (IdIn(BlockManager().GetRecordPtr(item)) == id) {
        TRecBookmark bookmark{GetRefreshIteration(), item->Serial, -1};
        SetToBookmark(&bookmark);
        return true;
      }
    }
    return false;
  }
  // Follows the order of a user's edit: move to the record, read it into a buffer, start the edit,
  // change the buffer, post it. The list sees the new ID only after PostRecord. A failed ASSERT
  // ends this helper, not the test that called it.
  void Change(int32_t from, int32_t to) {
    ASSERT_TRUE(Go(from));
    TRecBuf rec(*this, false);
    GetRecord(rec);
    EditRecord(rec);
    PutField(F("ID"), rec, &to);
    PostRecord(rec);
  }
  void Delete(int32_t id) {
    ASSERT_TRUE(Go(id));
    DeleteRecord();
  }
  // IDs of the visible records, in list order.
  std::vector<int32_t> Visible() {
    EXPECT_TRUE(test::IsIntact(*this));
    std::vector<int32_t> ids;
    for (PItemHeader item = GetFirstItem(); item != nullptr; item = item->Next)
      if (!OmitRecord(item)) ids.push_back(IdIn(BlockManager().GetRecordPtr(item)));
    return ids;
  }
  // Searches by the ID the record has now, so after Change(1, 10) the caller asks for 10. Without
  // a match it records a failure and answers urNone.
  TUpdateRecAction ResultOf(int32_t id) {
    for (PItemHeader item = GetFirstItem(); item != nullptr; item = item->Next)
      if (IdIn(BlockManager().GetRecordPtr(item)) == id) return item->UpdateResult;
    ADD_FAILURE() << "no record " << id;
    return urNone;
  }

  std::vector<TApplyCall> Calls;
  std::deque<TUpdateRecAction> Actions;
  std::function<void()> AfterCall;

 private:
  void* FNew = nullptr;
  void* FOld = nullptr;
};

TEST(CachedUpdates, UpdatingTwiceKeepsOneEntryAndTheFirstValues) {
  TCachedData data;
  data.Change(1, 10);
  data.Change(10, 20);
  EXPECT_EQ(data.CacheCount(), 1);
  EXPECT_EQ(data.GetUpdateStatus(), isUpdated);
  EXPECT_TRUE(data.UpdatesPending());
  EXPECT_TRUE(data.HasUpdatedOrDeletedRecords());
  TRecBuf old(data, false);
  data.GetOldRecord(old);
  // The old record holds 1 and not 10: the second edit joined the existing entry and left its
  // saved values alone.
  EXPECT_EQ(data.IdIn(old), 1);
  data.RevertRecord();
  EXPECT_EQ(data.Visible(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(data.CacheCount(), 0);
  EXPECT_FALSE(data.UpdatesPending());
  ASSERT_TRUE(data.Go(1));
  EXPECT_EQ(data.GetUpdateStatus(), isUnmodified);
}

TEST(CachedUpdates, DeletingAnUnappliedInsertLeavesNoTrace) {
  TCachedData data;
  data.Add(9);
  EXPECT_EQ(data.RecordCount(), 4);
  EXPECT_EQ(data.GetUpdateStatus(), isAppended);
  data.Delete(9);
  EXPECT_EQ(data.RecordCount(), 3);
  EXPECT_EQ(data.CacheCount(), 0);
  EXPECT_EQ(data.Visible(), (std::vector<int32_t>{1, 2, 3}));
  // Counts the raw list, not just the visible records. Three items mean that the inserted record
  // was really removed and not merely marked as deleted.
  int n = 0;
  for (PItemHeader item = data.GetFirstItem(); item != nullptr; item = item->Next) ++n;
  EXPECT_EQ(n, 3);
}

TEST(CachedUpdates, ApplyHandsEveryKindInOrderOfFirstChange) {
  TCachedData data;
  data.Change(2, 20);
  data.Add(4);
  data.Delete(1);
  EXPECT_EQ(data.Visible(), (std::vector<int32_t>{20, 3, 4}));
  EXPECT_EQ(data.RecordCount(), 3);
  // The calls must follow the order in which the records were first changed: 2, 4, 1. List order
  // would begin with the deleted record 1. For an insert and a deletion both buffers show the same
  // ID, and only the final call has the last flag set.
  data.ApplyUpdates(kAllUpdateRecKinds);
  EXPECT_EQ(data.Calls,
            (std::vector<TApplyCall>{
                {ukUpdate, 20, 2, false}, {ukInsert, 4, 4, false}, {ukDelete, 1, 1, true}}));
  EXPECT_FALSE(data.UpdatesPending());
  EXPECT_FALSE(data.InCacheProcessing());
  // A second apply passes over applied entries.
  data.Calls.clear();
  data.ApplyUpdates(kAllUpdateRecKinds);
  EXPECT_TRUE(data.Calls.empty());
  data.CommitUpdates();
  EXPECT_EQ(data.CacheCount(), 0);
  EXPECT_EQ(data.Visible(), (std::vector<int32_t>{20, 3, 4}));
  int n = 0;
  // This walk covers hidden items as well, so a count of 3 shows that the commit took the deleted
  // record out of the list.
  for (PItemHeader item = data.GetFirstItem(); item != nullptr; item = item->Next) {
    EXPECT_EQ(item->Status, isUnmodified);
    EXPECT_EQ(item->Rollback, nullptr);
    ++n;
  }
  EXPECT_EQ(n, 3);
}

TEST(CachedUpdates, SuspendedEntriesTakeTheResultThatEndsTheSuspension) {
  struct TCase {
    const char* Name;
    std::vector<TUpdateRecAction> Actions;
    std::vector<int32_t> AppliedIds;
    std::vector<TUpdateRecAction> Results;
  };
  // Suspended entries wait for the next result of another kind and then share it: in the last row
  // 10 and 20 both end as urFail, while 30 gets its own result. A retry goes back to the first
  // waiting entry, so the second row hands over 10, 20, 30 twice; with none waiting it repeats
  // just the current entry.
  const TCase cases[] = {
      {"suspend, suspend, apply",
       {urSuspended, urSuspended, urApplied},
       {10, 20, 30},
       {urApplied, urApplied, urApplied}},
      {"suspend, suspend, retry",
       {urSuspended, urSuspended, urRetry, urApplied, urApplied, urApplied},
       {10, 20, 30, 10, 20, 30},
       {urApplied, urApplied, urApplied}},
      {"retry alone repeats the entry",
       {urRetry, urApplied, urFail, urSkip},
       {10, 10, 20, 30},
       {urApplied, urFail, urSkip}},
      {"suspend then fail",
       {urSuspended, urFail, urApplied},
       {10, 20, 30},
       {urFail, urFail, urApplied}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCachedData data;
    data.Change(1, 10);
    data.Change(2, 20);
    data.Change(3, 30);
    data.Actions.assign(c.Actions.begin(), c.Actions.end());
    data.ApplyUpdates(kAllUpdateRecKinds);
    std::vector<int32_t> ids;
    for (const TApplyCall& call : data.Calls) ids.push_back(call.NewId);
    EXPECT_EQ(ids, c.AppliedIds);
    EXPECT_EQ(
        (std::vector<TUpdateRecAction>{data.ResultOf(10), data.ResultOf(20), data.ResultOf(30)}),
        c.Results);
  }
}

TEST(CachedUpdates, RestoreBringsBackRollbackValuesFromBeforeTheApply) {
  TCachedData data;
  data.Change(1, 10);
  // The handler changes the record it applies (as a server default would).
  data.AfterCall = [&] {
    int32_t id = 11;
    // The handler's change to the new-values buffer must reach the stored record, which is why the
    // list shows 11 and not 10 after the apply.
    std::memcpy(static_cast<char*>(data.NewCacheRecBuf()) + data.F("ID")->Offset(), &id, 4);
  };
  data.ApplyUpdates(kAllUpdateRecKinds);
  EXPECT_EQ(data.Visible(), (std::vector<int32_t>{11, 2, 3}));
  TRecBuf old(data, false);
  ASSERT_TRUE(data.Go(11));
  data.GetOldRecord(old);
  EXPECT_EQ(data.IdIn(old), 11) << "after the apply the rollback values are the applied ones";
  EXPECT_FALSE(data.UpdatesPending());

  // Makes the applied entry pending again and brings back the old values from before the apply.
  // The record keeps 11, so the second apply reports 11 as new and 1 as old.
  data.RestoreUpdates();
  EXPECT_TRUE(data.UpdatesPending());
  EXPECT_EQ(data.ResultOf(11), urNone);
  data.AfterCall = nullptr;
  data.Calls.clear();
  data.ApplyUpdates(kAllUpdateRecKinds);
  EXPECT_EQ(data.Calls, (std::vector<TApplyCall>{{ukUpdate, 11, 1, true}}));
}

TEST(CachedUpdates, CommitKeepsFailedEntries) {
  TCachedData data;
  data.Change(1, 10);
  data.Change(2, 20);
  data.Delete(3);
  data.Actions = {urApplied, urFail, urApplied};
  // No apply was requested before, so CommitUpdates runs the handler itself and consumes the three
  // scripted actions. It then drops the applied entries and keeps the failed one, whose record
  // stays marked as updated.
  data.CommitUpdates();
  EXPECT_EQ(data.CacheCount(), 1);
  EXPECT_EQ(data.ResultOf(20), urFail);
  ASSERT_TRUE(data.Go(20));
  EXPECT_EQ(data.GetUpdateStatus(), isUpdated);
  // The failed entry's values from before the apply come back with RestoreUpdates.
  data.RestoreUpdates();
  ASSERT_TRUE(data.Go(20));
  TRecBuf old(data, false);
  data.GetOldRecord(old);
  EXPECT_EQ(data.IdIn(old), 2);
  // The restore touches only what is still in the cache. Record 10 was committed, so it stays
  // unmodified.
  ASSERT_TRUE(data.Go(10));
  EXPECT_EQ(data.GetUpdateStatus(), isUnmodified);
  int n = 0;
  for (PItemHeader item = data.GetFirstItem(); item != nullptr; item = item->Next) ++n;
  EXPECT_EQ(n, 2) << "the applied deletion leaves the storage";
}

TEST(CachedUpdates, CancelUndoesEveryChange) {
  TCachedData data;
  int canceled = 0;
  data.OnCacheCanceled = [&] { ++canceled; };
  data.Change(2, 20);
  data.Add(4);
  data.Delete(1);
  data.Change(3, 30);
  // Undoes a mix of all three kinds: the edits return to 2 and 3, the inserted record 4 disappears
  // and the deleted record 1 is visible again. The event fires once, and not at all for an empty
  // cache.
  data.CancelUpdates();
  EXPECT_EQ(canceled, 1);
  EXPECT_EQ(data.Visible(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(data.RecordCount(), 3);
  EXPECT_EQ(data.CacheCount(), 0);
  for (PItemHeader item = data.GetFirstItem(); item != nullptr; item = item->Next) {
    EXPECT_EQ(item->Status, isUnmodified);
    EXPECT_EQ(item->Rollback, nullptr);
  }
  data.CancelUpdates();
  EXPECT_EQ(canceled, 1) << "nothing to cancel";
}

TEST(CachedUpdates, ApplyingOneKindLeavesTheOthersPending) {
  TCachedData data;
  data.Change(1, 10);
  data.Add(4);
  // The argument is a bit set with one bit per kind. The update of record 1 is passed over without
  // a handler call, keeps urNone and so still counts as pending.
  data.ApplyUpdates(1u << ukInsert);
  EXPECT_EQ(data.Calls, (std::vector<TApplyCall>{{ukInsert, 4, 4, true}}));
  EXPECT_EQ(data.ResultOf(10), urNone);
  EXPECT_EQ(data.ResultOf(4), urApplied);
  EXPECT_TRUE(data.UpdatesPending());
}

// A failing handler stops the walk: earlier results stay, the failing
// record becomes current, nothing is reverted.
TEST(CachedUpdates, HandlerErrorStopsTheApplyAtItsRecord) {
  TCachedData data;
  data.Change(1, 10);
  data.Change(2, 20);
  data.Change(3, 30);
  // Starts on another record, so that finding 20 current at the end proves that the failed apply
  // moved there.
  ASSERT_TRUE(data.Go(30));
  int calls = 0;
  data.AfterCall = [&] {
    // The handler has already set urApplied when this throws. The result of record 20 must still
    // be urNone, so the action of a call that fails is not taken over.
    if (++calls == 2) throw Exception("server said no");
  };
  EXPECT_THROW(data.ApplyUpdates(kAllUpdateRecKinds), Exception);
  // The processing state has to end on the error path too, not only after a complete walk.
  EXPECT_FALSE(data.InCacheProcessing());
  EXPECT_EQ(data.IdIn(data.BlockManager().GetRecordPtr(data.GetCurrentItem())), 20);
  EXPECT_EQ(data.ResultOf(10), urApplied);
  EXPECT_EQ(data.ResultOf(20), urNone);
  EXPECT_EQ(data.ResultOf(30), urNone);
}

// The walk ends when a handler closes the storage; the released entries are
// never touched (the sanitizers watch).
TEST(CachedUpdates, HandlerClosingTheStorageEndsTheWalk) {
  TCachedData data;
  data.Change(1, 10);
  data.Change(2, 20);
  // Closing releases the cache entries while the walk stands on the first one. The walk must
  // therefore notice the close before it steps on: record 20 gets no call, and OnCacheApplied does
  // not fire.
  data.AfterCall = [&] { data.Close(); };
  bool applied = false;
  data.OnCacheApplied = [&] { applied = true; };
  data.ApplyUpdates(kAllUpdateRecKinds);
  EXPECT_EQ(data.Calls.size(), 1u);
  EXPECT_FALSE(data.Active());
  EXPECT_FALSE(data.InCacheProcessing());
  EXPECT_FALSE(applied);
}

// A handler that removes the record it applies: the walk goes on with the next.
TEST(CachedUpdates, HandlerRemovingItsRecordContinuesWithTheNext) {
  TCachedData data;
  data.Change(1, 10);
  data.Change(2, 20);
  // Limits the removal to the first call. Otherwise the second call would remove record 20 as
  // well, and its result could not be checked.
  bool first = true;
  data.AfterCall = [&] {
    if (!first) return;
    first = false;
    data.SetLocalUpdate(true);
    data.RemoveRecord();
    data.SetLocalUpdate(false);
  };
  data.ApplyUpdates(kAllUpdateRecKinds);
  EXPECT_EQ(data.Calls.size(), 2u);
  EXPECT_EQ(data.ResultOf(20), urApplied);
}

TEST(CachedUpdates, RevertedBlobShowsItsOldContent) {
  TCachedData data;
  ASSERT_TRUE(data.Go(2));
  TBlob* blob =
      data.GetBlob(data.F("NOTE"), data.BlockManager().GetRecordPtr(data.GetCurrentItem()));
  // Content as posted: no rollback copy of its own yet.
  blob->EnableRollback();
  blob->SetAsAnsiString("old text");
  // Committing makes "old text" the settled content, the state that the revert at the end is
  // expected to bring back.
  blob->Commit();
  {
    TRecBuf rec(data, false);
    data.GetRecord(rec);
    data.EditRecord(rec);
    // The edit buffer leads to the same blob object that the stored record uses, so the pointer
    // taken earlier shows the new text after the post.
    data.GetBlob(data.F("NOTE"), rec)->SetAsAnsiString("new text");
    data.PostRecord(rec);
  }
  EXPECT_EQ(blob->AsAnsiString(), "new text");
  TRecBuf old(data, false);
  data.GetOldRecord(old);
  // The old record must give the earlier text while the current record already shows the new one,
  // so both versions exist side by side until the revert.
  EXPECT_EQ(data.GetBlob(data.F("NOTE"), old)->AsAnsiString(), "old text");
  data.RevertRecord();
  ASSERT_TRUE(data.Go(2));
  // The revert has to restore the content inside the existing object, so a blob pointer taken
  // before the edit remains usable.
  EXPECT_EQ(data.GetBlob(data.F("NOTE"), data.BlockManager().GetRecordPtr(data.GetCurrentItem())),
            blob)
      << "the record keeps its blob object";
  EXPECT_EQ(blob->AsAnsiString(), "old text");
}

}  // namespace
}  // namespace vex
