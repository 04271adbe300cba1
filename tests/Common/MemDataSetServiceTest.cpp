// The dataset service and updater: cached records by handler action, batch
// suspend and flush, the update-error handler, local updates, numeric ranges
// by precision; and destroying an open dataset.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FakeTimerService.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"

namespace vex {
namespace {

using test::TTestField;
using test::TTestMemDataSet;

// Counts the perform operations; a batch updater when Batch is set.
class TCountingUpdater : public TDataSetUpdater {
 public:
  using TDataSetUpdater::TDataSetUpdater;
  // The three operations go through one helper that notes the name, so a test can compare both
  // which operations ran and in what order.
  bool PerformAppend() override { return Perform("append"); }
  bool PerformDelete() override { return Perform("delete"); }
  bool PerformUpdate() override { return Perform("update"); }
  // Batch mode is a plain switch here, which lets a test turn it on after the updater has been
  // created.
  bool IsBatchUpdate() override { return Batch; }
  bool NeedFlushBatch() override { return FlushNeeded; }
  // Noted in the same list as the operations, so a test can see whether a flush came before or
  // after a given record.
  void FlushBatch() override { Calls.push_back("flush"); }

  std::vector<std::string> Calls;
  bool Batch = false;
  bool FlushNeeded = false;
  // Raised by the next perform operation (then cleared).
  std::function<void()> Fail;

 private:
  // The name is recorded before a failure is raised, so failed operations appear in Calls as well.
  // Without a pending failure the operation reports success.
  bool Perform(const char* name) {
    Calls.push_back(name);
    if (Fail) {
      // The failure is taken out and cleared before it is called, because it normally leaves by
      // throwing and nothing after the call would run. Clearing it explicitly matters too: a
      // moved-from std::function is not guaranteed to be empty.
      auto fail = std::move(Fail);
      Fail = nullptr;
      fail();
    }
    return true;
  }
};

class TCountingService : public TDataSetService {
  VEX_CLASS(TCountingService, TDataSetService)
 public:
  using TDataSetService::TDataSetService;
  // Swaps in the counting updater, so the base service code drives it exactly where it would drive
  // its own.
  void CreateUpdater() override { ReplaceUpdater(std::make_unique<TCountingUpdater>(this)); }
};

class TServiceDataSet : public TTestMemDataSet {
 public:
  explicit TServiceDataSet(std::vector<TTestField> specs) : TTestMemDataSet(std::move(specs)) {}
  // Names the class of service the dataset creates for itself, which is how the counting updater
  // gets into place without the tests building it.
  TDataSetServiceClass GetDataSetServiceClass() const override {
    return &TCountingService::StaticClass();
  }
  // The service is created on demand, so the check must come before it is used. The cast is
  // unchecked and relies on TCountingService creating no other kind of updater; the first test
  // below confirms the type with a dynamic_cast.
  TCountingUpdater& Updater() {
    CheckDataSetService();
    return static_cast<TCountingUpdater&>(*DataSetService()->Updater());
  }
  // Puts a timer into the dataset's own member and returns a plain pointer to it. The dataset
  // keeps ownership, so the pointer is valid until the dataset is destroyed or this is called
  // again.
  TCRTimer* MakeDetailTimer() {
    FDetailRefreshTimer = std::make_unique<TCRTimer>(nullptr);
    return FDetailRefreshTimer.get();
  }
};

std::vector<TTestField> IdName() { return {{"ID", dtInt32}, {"NAME", dtAStr, 20}}; }

class DataSetUpdater : public testing::Test {
 protected:
  // The dataset is open but has no records. Many tests call the updater directly and need none.
  DataSetUpdater() : ds(IdName()) { ds.Open(); }
  TServiceDataSet ds;
};

TEST_F(DataSetUpdater, ServiceCreatesItsUpdaterInItsSecondStep) {
  ds.CheckDataSetService();
  ASSERT_NE(ds.DataSetService(), nullptr);
  EXPECT_EQ(ds.DataSetService()->ClassType(), &TCountingService::StaticClass());
  EXPECT_NE(dynamic_cast<TCountingUpdater*>(ds.DataSetService()->Updater()), nullptr);
}

// Each row sets up an optional handler and the action it chooses, then states the result, the
// error and the operations expected. A handler that decides the outcome itself leaves Calls empty;
// with no handler, or with the perform action, the updater does the work.
TEST_F(DataSetUpdater, ApplyCachedRecordByHandlerAction) {
  struct Case {
    const char* name;
    bool handler;
    TUpdateAction set;
    bool noErrorOnFail;
    TUpdateRecAction expected;
    const char* error;  // nullptr: none; "abort": silent abort
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no handler", false, uaFail, false, urApplied, nullptr, {"update"}},
      {"skip", true, uaSkip, false, urSkip, nullptr, {}},
      {"applied", true, uaApplied, false, urApplied, nullptr, {}},
      {"retry", true, uaRetry, false, urRetry, nullptr, {}},
      {"value 10 performs", true, kUpdateActionPerform, false, urApplied, nullptr, {"update"}},
      {"fail", true, uaFail, false, urFail, "Update failed", {}},
      {"fail without error", true, uaFail, true, urFail, nullptr, {}},
      {"abort", true, uaAbort, false, urFail, "abort", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCountingUpdater& u = ds.Updater();
    // All rows share one updater and one dataset, so the calls and handler of the previous row are
    // removed first.
    u.Calls.clear();
    ds.SetOnUpdateRecord(nullptr);
    if (c.handler)
      ds.SetOnUpdateRecord([&](TDataSet*, TUpdateKind kind, TUpdateAction& action) {
        // The record kind passed in as ukUpdate reaches the handler in the dataset's own
        // enumeration, as ukModify.
        EXPECT_EQ(kind, TUpdateKind::ukModify);
        // The action starts as uaFail, so a handler that returns without choosing gets the result
        // of the "fail" row.
        EXPECT_EQ(action, uaFail);
        action = c.set;
      });
    // A global switch, restored after the try block. The two handlers below catch the expected
    // errors, so the restoring line is reached for the rows that raise one as well.
    NoErrorOnUpdateFail = c.noErrorOnFail;
    TUpdateRecAction action = urNone;
    try {
      u.ApplyCachedRecord(ukUpdate, action, true);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(action, c.expected);
    } catch (const EAbort&) {
      // Recognised by exception type, so "abort" in the table is a marker and not a message to
      // compare.
      EXPECT_STREQ(c.error, "abort");
    } catch (const EDatabaseError& e) {
      // Stops the test when an error was not expected, since the next line must not compare a
      // string with a null pointer.
      ASSERT_NE(c.error, nullptr);
      EXPECT_EQ(e.Message(), c.error);
    }
    NoErrorOnUpdateFail = false;
    EXPECT_EQ(u.Calls, c.calls);
  }
}

// With no handler set, each kind goes straight to its own operation: insert to append, delete to
// delete, update to update.
TEST_F(DataSetUpdater, PerformOperationByKind) {
  TCountingUpdater& u = ds.Updater();
  TUpdateRecAction action = urNone;
  u.ApplyCachedRecord(ukInsert, action, true);
  u.ApplyCachedRecord(ukDelete, action, true);
  u.ApplyCachedRecord(ukUpdate, action, true);
  EXPECT_EQ(u.Calls, (std::vector<std::string>{"append", "delete", "update"}));
}

// Three records show when a batch is sent. The first is neither last nor in need of a flush, so it
// is performed but stays suspended. The second asks for a flush and is applied. The third is
// marked as the last record and is flushed without asking.
TEST_F(DataSetUpdater, BatchSuspendsUntilTheLastRecordOrAFlush) {
  TCountingUpdater& u = ds.Updater();
  u.Batch = true;
  TUpdateRecAction action = urNone;
  u.ApplyCachedRecord(ukUpdate, action, false);
  EXPECT_EQ(action, urSuspended);
  u.FlushNeeded = true;
  u.ApplyCachedRecord(ukUpdate, action, false);
  EXPECT_EQ(action, urApplied);
  u.FlushNeeded = false;
  u.ApplyCachedRecord(ukInsert, action, true);
  EXPECT_EQ(action, urApplied);
  EXPECT_EQ(u.Calls, (std::vector<std::string>{"update", "update", "flush", "append", "flush"}));
  u.Calls.clear();
  // The end of an apply run flushes once more in batch mode, even though no record was added since
  // the last flush.
  u.HandleAfterApplyUpdates();
  EXPECT_EQ(u.Calls, (std::vector<std::string>{"flush"}));
}

// The handler sees the database error and picks the outcome. Retry and skip swallow the error and
// become the record's action; with fail the same error goes on to the caller and the action stays
// urNone.
TEST_F(DataSetUpdater, UpdateErrorHandler) {
  TCountingUpdater& u = ds.Updater();
  struct Case {
    const char* name;
    TUpdateAction set;
    TUpdateRecAction expected;
    bool rethrown;
  };
  for (const Case& c : {Case{"retry", uaRetry, urRetry, false}, Case{"skip", uaSkip, urSkip, false},
                        Case{"fail", uaFail, urNone, true}}) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    ds.SetOnUpdateError([&](TDataSet*, EDatabaseError& e, TUpdateKind kind, TUpdateAction& a) {
      ++calls;
      EXPECT_EQ(e.Message(), "server says no");
      EXPECT_EQ(kind, TUpdateKind::ukDelete);
      a = c.set;
    });
    // Armed again for each case, because the updater clears the failure when it raises it.
    u.Fail = [] { throw EDatabaseError("server says no"); };
    TUpdateRecAction action = urNone;
    try {
      u.ApplyCachedRecord(ukDelete, action, true);
      // Reached when nothing was thrown, so together with the check in the catch block it covers
      // both directions.
      EXPECT_FALSE(c.rethrown);
    } catch (const EDatabaseError& e) {
      EXPECT_TRUE(c.rethrown);
      EXPECT_EQ(e.Message(), "server says no");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(action, c.expected);
  }
  // Errors that are not database errors pass the handler by.
  int calls = 0;
  ds.SetOnUpdateError([&](TDataSet*, EDatabaseError&, TUpdateKind, TUpdateAction&) { ++calls; });
  // A conversion error is not a database error, so it must reach the caller while the handler's
  // counter stays at 0.
  u.Fail = [] { throw EConvertError("bad value"); };
  TUpdateRecAction action = urNone;
  EXPECT_THROW(u.ApplyCachedRecord(ukUpdate, action, true), EConvertError);
  EXPECT_EQ(calls, 0);
  // Without a handler every error goes on.
  ds.SetOnUpdateError(nullptr);
  u.Fail = [] { throw EDatabaseError("again"); };
  EXPECT_THROW(u.ApplyCachedRecord(ukUpdate, action, true), EDatabaseError);
}

// Sending a record must not change whether the dataset counts as modified. The flag is checked
// after a failed update, where it has to survive the exception, and after a successful one.
TEST_F(DataSetUpdater, ModifiedFlagIsKept) {
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(1);
  ASSERT_TRUE(ds.Modified());
  TCountingUpdater& u = ds.Updater();
  u.Fail = [] { throw EDatabaseError("no"); };
  EXPECT_THROW(u.HandleUpdate(), EDatabaseError);
  EXPECT_TRUE(ds.Modified());
  TUpdateRecAction action = urNone;
  u.ApplyCachedRecord(ukUpdate, action, true);
  EXPECT_TRUE(ds.Modified());
  ds.Cancel();
}

// With local updates on, post and delete change the storage without calling the updater. The
// deleted record leaves the dataset empty again, so the second pass starts from the same point as
// the first.
TEST_F(DataSetUpdater, LocalUpdatePerformsNothing) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "database");
    TCountingUpdater& u = ds.Updater();
    u.Calls.clear();
    ds.SetLocalUpdate(local);
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(1);
    ds.Post();
    ds.Edit();
    ds.FieldByName("ID")->SetAsInteger(2);
    ds.Post();
    ds.Delete();
    EXPECT_EQ(u.Calls, local ? std::vector<std::string>{}
                             : (std::vector<std::string>{"append", "update", "delete"}));
    // Applying the cache still asks for each record.
    u.Calls.clear();
    TUpdateRecAction action = urNone;
    u.ApplyCachedRecord(ukUpdate, action, true);
    EXPECT_EQ(u.Calls, (std::vector<std::string>{"update"}));
  }
}

TEST_F(DataSetUpdater, DeferredPostSendsAtOnce) {
  TCountingUpdater& u = ds.Updater();
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(1);
  // The insert is sent here although the dataset remains in insert state, which is why the later
  // post must not send a second insert.
  ds.DeferredPost();
  EXPECT_EQ(u.Calls, (std::vector<std::string>{"append"}));
  // A post after a deferred post sends the insert as an update.
  ds.Post();
  EXPECT_EQ(u.Calls, (std::vector<std::string>{"append", "update"}));
}

// The base service answers no property number: reading and writing both raise an error. Its field
// class lookup gives the offset timestamp type a class of its own, while a string gets the
// ordinary string field.
TEST(DataSetService, BaseServiceHasNoProperties) {
  TTestMemDataSet ds(IdName());
  ds.CheckDataSetService();
  Variant v;
  EXPECT_THROW(ds.DataSetService()->GetProp(1, v), Exception);
  EXPECT_THROW(ds.DataSetService()->SetProp(1, v), Exception);
  EXPECT_EQ(ds.DataSetService()->FieldClassForType(ftDATimeStampOffset),
            &TDASQLTimeStampOffsetField::StaticClass());
  EXPECT_EQ(ds.DataSetService()->FieldClassForType(ftString), &TStringField::StaticClass());
}

// Ranges from the storage's precision; one that does not fit the field's
// integer type (an INTEGER of precision 10) leaves the field without range.
TEST(DataSetService, NumberRangeByPrecision) {
  // Each field is named after its type, precision and, for F72, scale. The limit is the largest
  // number with that many digits: N5 gives 99999, and seven digits with two decimals give
  // 99999.99.
  TTestMemDataSet ds({{"N5", dtInt32, 5},
                      {"I10", dtInt32, 10},
                      {"F72", dtFloat, 7, 2},
                      {"F0", dtFloat, 0},
                      {"F16", dtFloat, 16},
                      {"L18", dtInt64, 18},
                      {"L19", dtInt64, 19}});
  // Set before opening, since the fields and their limits are created at open.
  ds.SetNumberRange(true);
  ds.Open();
  auto* n5 = dynamic_cast<TIntegerField*>(ds.FieldByName("N5"));
  ASSERT_NE(n5, nullptr);
  EXPECT_EQ(n5->MinValue(), -99999);
  EXPECT_EQ(n5->MaxValue(), 99999);
  auto* i10 = dynamic_cast<TIntegerField*>(ds.FieldByName("I10"));
  // Minimum and maximum both 0 mean that no range is set. Ten digits would need 9999999999, which
  // is beyond the 32-bit limit of 2147483647.
  EXPECT_EQ(i10->MinValue(), 0);
  EXPECT_EQ(i10->MaxValue(), 0);
  auto* f72 = dynamic_cast<TFloatField*>(ds.FieldByName("F72"));
  EXPECT_EQ(f72->Precision(), 7);
  EXPECT_DOUBLE_EQ(f72->MaxValue(), 99999.99);
  EXPECT_DOUBLE_EQ(f72->MinValue(), -99999.99);
  // Neither a precision of 0 nor one of 16 gives a floating field a range.
  for (const char* name : {"F0", "F16"}) {
    auto* f = dynamic_cast<TFloatField*>(ds.FieldByName(name));
    EXPECT_EQ(f->MaxValue(), 0) << name;
    EXPECT_EQ(f->MinValue(), 0) << name;
  }
  auto* l18 = dynamic_cast<TLargeintField*>(ds.FieldByName("L18"));
  // Eighteen nines fit a 64-bit integer, whose limit is 9223372036854775807; nineteen do not, so
  // L19 is left without a range.
  EXPECT_EQ(l18->MaxValue(), 999999999999999999LL);
  auto* l19 = dynamic_cast<TLargeintField*>(ds.FieldByName("L19"));
  EXPECT_EQ(l19->MaxValue(), 0);
  ds.Append();
  // 100000 is one above the limit and is refused, while -99999 lies exactly on it and is accepted.
  EXPECT_THROW(n5->SetAsInteger(100000), Exception);
  n5->SetAsInteger(-99999);
  // Without a range the whole integer type stays usable, up to its largest value; the same is
  // shown for L19 below.
  i10->SetAsInteger(2147483647);
  EXPECT_EQ(i10->AsInteger(), 2147483647);
  l19->SetAsLargeInt(INT64_MAX);
  EXPECT_EQ(l19->AsLargeInt(), INT64_MAX);
  EXPECT_THROW(f72->SetAsFloat(100000.0), Exception);
  ds.Cancel();
}

// Closing disables the detail refresh timer, so it must outlive the close;
// the sanitizers watch these.
TEST(MemDataSetLife, DestroyOpenDataSet) {
  // Declared first so that it outlives the datasets and the timers they own.
  TFakeTimerService timers;
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "not prepared");
    auto ds = std::make_unique<TServiceDataSet>(IdName());
    // Gives the close that happens during destruction a timer to disable.
    ds->MakeDetailTimer();
    if (prepared) {
      ds->Prepare();
      EXPECT_TRUE(ds->Prepared());
    }
    ds->Open();
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(1);
    ds->Post();
    // The dataset is destroyed while a record is being edited, so destruction has to deal with the
    // open edit as well as the open dataset. The test passes by getting through the reset without
    // a crash.
    ds->Edit();
    ds.reset();
  }
}

TEST(MemDataSetLife, CloseDisablesTheDetailTimer) {
  TFakeTimerService timers;
  TServiceDataSet ds(IdName());
  TCRTimer* timer = ds.MakeDetailTimer();
  timer->SetOnTimer([](TObject*) {});
  ds.Open();
  // Enabled after the open, so the running count of 1 belongs to this timer and its drop to 0
  // comes from the close.
  timer->SetEnabled(true);
  EXPECT_EQ(timers.RunningCount(), 1);
  ds.Close();
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timers.RunningCount(), 0);
}

// The storage's apply loop reaches the updater through the hooks SetData
// installs.
TEST(MemDataSetLife, ApplyingTheCacheCallsTheUpdater) {
  // With cached updates on, the two posts stay in the storage: the updater has seen no call yet
  // and updates are pending.
  TServiceDataSet ds(IdName());
  ds.SetCachedUpdates(true);
  ds.Open();
  for (int id : {1, 2}) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(id);
    ds.Post();
  }
  TCountingUpdater& u = ds.Updater();
  EXPECT_TRUE(u.Calls.empty());
  EXPECT_TRUE(ds.UpdatesPending());
  std::vector<TUpdateKind> kinds;
  ds.SetOnUpdateRecord([&](TDataSet*, TUpdateKind kind, TUpdateAction& action) {
    kinds.push_back(kind);
    // With a handler installed the updater performs an operation only when told to, so this action
    // is needed for the appends to appear.
    action = kUpdateActionPerform;
  });
  // The exchange buffers the dataset's apply step hands the storage.
  std::vector<uint8_t> newBuf(static_cast<size_t>(ds.RecBufSize()));
  // The storage receives raw pointers to both buffers, so they need the full record size and must
  // stay alive until ApplyUpdates has returned.
  std::vector<uint8_t> oldBuf(newBuf.size());
  ds.Data()->SetCacheRecBuf(newBuf.data(), oldBuf.data());
  ds.Data()->ApplyUpdates(kAllUpdateRecKinds);
  EXPECT_EQ(u.Calls, (std::vector<std::string>{"append", "append"}));
  // One handler call per cached record, each reported as an insert in the dataset's enumeration.
  EXPECT_EQ(kinds, (std::vector<TUpdateKind>{TUpdateKind::ukInsert, TUpdateKind::ukInsert}));
}

TEST(MemDataSetLife, PrepareAndCheckPrepared) {
  TTestMemDataSet ds(IdName());
  try {
    ds.CheckPrepared();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "DataSet is not prepared");
  }
  // Setting the property prepares the dataset just as a call to Prepare would.
  ds.SetPrepared(true);
  EXPECT_TRUE(ds.Prepared());
  ds.Open();
  // Unpreparing an open dataset closes it as well, and marks the field definitions as out of date.
  ds.UnPrepare();
  EXPECT_FALSE(ds.Active());
  EXPECT_FALSE(ds.Prepared());
  EXPECT_FALSE(ds.FieldDefs().Updated());
}

}  // namespace
}  // namespace vex
