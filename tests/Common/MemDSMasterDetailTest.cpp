// TMemDataSet local master/detail: the detail's visible rows against the
// join sqlite3 computes for every master row, new detail records, the
// delayed refresh on a fake clock, changing the linked pairs while open, a
// master that closes or goes away under its detail, circular links and
// nested datasets.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FakeTimerService.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"
#include "SqliteRunner.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

using test::TTestField;
using test::TTestMemDataSet;

// A detail that counts its refreshes.
class TDetail : public TTestMemDataSet {
 public:
  using TTestMemDataSet::TTestMemDataSet;
  // Incremented before the base refresh runs. A test zeroes it to start counting at a known
  // moment.
  int Refreshes = 0;
  // Filters again by the links as they stand (the detail's own refresh).
  void Refilter() {
    Data()->FilterUpdated();
    Resync(0);
  }
  // Writes the base's field directly, so the nested-dataset test can name a parent and then send
  // the parent events by hand.
  void SetParent(TMemDataSet* Parent) { FParentDataSet = Parent; }

 protected:
  void RefreshDetail(TObject* Sender) override {
    ++Refreshes;
    TTestMemDataSet::RefreshDetail(Sender);
  }
};

// A missing id leaves the ID field unassigned on append, which gives the master one null key.
struct MasterRow {
  std::optional<int> id;
  std::string code;
};
// Plain copy of what goes into the detail dataset. The expected rows are computed from this copy
// and not from the dataset under test.
struct DetailRow {
  int did;
  std::optional<int> mid;
  std::string code;
};

std::vector<TTestField> MasterColumns() { return {{"ID", dtInt32}, {"CODE", dtAStr, 8}}; }
std::vector<TTestField> DetailColumns() {
  // MID64 holds the same number as MID in a wider type, so a 32-bit master column can also be
  // linked to a 64-bit detail column.
  return {{"DID", dtInt32}, {"MID", dtInt32}, {"MCODE", dtAStr, 8}, {"MID64", dtInt64}};
}

struct MasterDetail {
  std::vector<MasterRow> masterRows;
  std::vector<DetailRow> detailRows;
  std::unique_ptr<TTestMemDataSet> master = std::make_unique<TTestMemDataSet>(MasterColumns());
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>(nullptr);
  std::unique_ptr<TDetail> detail = std::make_unique<TDetail>(DetailColumns());

  MasterDetail() {
    // The fixed seed gives the same 60 detail rows on each run. The order of the draws matters
    // too: code first, then the null decision, then the value.
    std::mt19937 rnd(147);
    const char* codes[] = {"a", "b", "c"};
    // Tests rely on this order: ID 3 occurs twice with different codes, the third row is the null
    // key, the fourth is ID 7 and the last is ID 4.
    masterRows = {{3, "a"}, {1, "b"}, {std::nullopt, "c"}, {7, "a"}, {3, "b"}, {9, "c"}, {4, "a"}};
    for (int i = 1; i <= 60; ++i) {
      DetailRow r{i, std::nullopt, codes[rnd() % 3]};
      // About one detail in seven stays null. The others get 0 to 9, a range that also holds
      // numbers no master row has, such as 0 or 5.
      if (rnd() % 7 != 0) r.mid = static_cast<int>(rnd() % 10);
      detailRows.push_back(r);
    }
    master->Open();
    for (const MasterRow& r : masterRows) {
      master->Append();
      if (r.id) master->FieldByName("ID")->SetAsInteger(*r.id);
      master->FieldByName("CODE")->SetAsString(r.code);
      master->Post();
    }
    master->First();
    source->SetDataSet(master.get());
    // The detail is opened and filled while it is still unlinked, so the appended rows are neither
    // filtered nor given values from the master.
    detail->Open();
    for (const DetailRow& r : detailRows) {
      detail->Append();
      detail->FieldByName("DID")->SetAsInteger(r.did);
      if (r.mid) {
        detail->FieldByName("MID")->SetAsInteger(*r.mid);
        detail->FieldByName("MID64")->SetAsLargeInt(*r.mid);
      }
      detail->FieldByName("MCODE")->SetAsString(r.code);
      detail->Post();
    }
  }
  // Goes from the dependent to what it depends on: detail, then source, then master. A test may
  // already have reset one of them, and resetting an empty pointer does nothing.
  ~MasterDetail() {
    detail.reset();
    source.reset();
    master.reset();
  }
  // Sets three separate properties on an open detail, so the link passes through intermediate
  // states. Pairs are complete once the detail fields are set.
  void Link(const std::string& masterFields, const std::string& detailFields) {
    detail->ChangeMasterSource(source.get());
    detail->ChangeMasterFields(masterFields);
    detail->ChangeDetailFields(detailFields);
  }
  // Walks the detail from first to last and leaves its cursor at the end. Rows were appended in
  // DID order, which is why the sqlite3 result is sorted by DID for the comparison.
  std::vector<int> Visible() {
    std::vector<int> ids;
    detail->First();
    while (!detail->Eof()) {
      ids.push_back(detail->FieldByName("DID")->AsInteger());
      detail->Next();
    }
    return ids;
  }
  // DID of the detail rows sqlite3 joins to the master's current row.
  std::vector<int> Joined(const std::string& on) {
    std::string script =
        "CREATE TABLE m(ID INTEGER, CODE TEXT);\n"
        "CREATE TABLE d(DID INTEGER, MID INTEGER, MCODE TEXT);\n";
    // Reads the field as it stands, so a value edited but not yet posted takes part in the join.
    // Table m gets just this one row.
    const Variant id = master->FieldByName("ID")->Value();
    script += "INSERT INTO m VALUES(" + (id.IsNull() ? std::string("NULL") : id.ToAnsiString()) +
              "," + test::SqlText(master->FieldByName("CODE")->AsString()) + ");\n";
    // Uses the in-memory rows, so a record that a test appends through the dataset does not appear
    // in the result.
    for (const DetailRow& r : detailRows)
      script += "INSERT INTO d VALUES(" + std::to_string(r.did) + "," +
                (r.mid ? std::to_string(*r.mid) : "NULL") + "," + test::SqlText(r.code) + ");\n";
    script += "SELECT DID FROM d JOIN m ON " + on + " ORDER BY DID;\n";
    std::vector<int> ids;
    for (const std::string& line : test::RunSqlite(script)) ids.push_back(std::stoi(line));
    return ids;
  }
};

// "IS" makes a null master value match the null detail values.
const char* kOnId = "d.MID IS m.ID";

TEST(MemDSMasterDetail, DetailFollowsEveryMasterMove) {
  MasterDetail f;
  f.Link("ID", "MID");
  auto check = [&](const std::string& on) {
    SCOPED_TRACE("master record " + std::to_string(f.master->RecNo()));
    EXPECT_EQ(f.Visible(), f.Joined(on));
  };
  for (const char* detailField : {"MID", "MID64"}) {
    SCOPED_TRACE(detailField);
    // Relinks the open detail to the other key column. The same moves must give the same rows for
    // both integer widths.
    f.detail->ChangeDetailFields(detailField);
    // Forward and backward through the master, then jumps that refill the
    // master's buffers (the linked values of neighbouring rows repeat).
    f.master->First();
    for (; !f.master->Eof(); f.master->Next()) check(kOnId);
    for (f.master->Last(); !f.master->Bof(); f.master->Prior()) check(kOnId);
    f.master->Last();
    check(kOnId);
    f.master->First();
    check(kOnId);
    // ID 9 is record 6. The next jumps go to record 5 (ID 3, code b) and then two back to record
    // 3, the null key.
    ASSERT_TRUE(f.master->Locate("ID", Variant(9), 0));
    check(kOnId);
    f.master->SetRecNo(5);
    check(kOnId);
    f.master->MoveBy(-2);
    check(kOnId);
  }
  // Two linked pairs.
  f.Link("ID;CODE", "MID;MCODE");
  for (f.master->First(); !f.master->Eof(); f.master->Next())
    check("d.MID IS m.ID AND d.MCODE = m.CODE");
}

TEST(MemDSMasterDetail, MasterEditsAndCancels) {
  MasterDetail f;
  f.Link("ID", "MID");
  f.master->First();  // ID 3
  f.master->Edit();
  // 5 is not the ID of a master row. The detail has to follow the pending value of the edit, and
  // Joined reads that same value before anything is posted.
  f.master->FieldByName("ID")->SetAsInteger(5);
  EXPECT_EQ(f.Visible(), f.Joined(kOnId));
  f.master->Cancel();
  EXPECT_EQ(f.master->FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(f.Visible(), f.Joined(kOnId));
}

TEST(MemDSMasterDetail, EmptyMaster) {
  MasterDetail f;
  // Declared after the fixture and so destroyed before it. The source must point back to the
  // fixture's master before this scope ends.
  TTestMemDataSet empty(MasterColumns());
  empty.Open();
  f.source->SetDataSet(&empty);
  f.Link("ID", "MID");
  EXPECT_TRUE(f.Visible().empty());
  // A global switch, so it has to be set back before the test ends or later tests would run with
  // it. While it is on, an empty master counts as having null values, which match the details with
  // a null MID.
  DetailFollowsNewMaster = true;
  // The trailing space makes the text differ from the current "ID", because assigning an unchanged
  // value does nothing. The name still resolves to the same field.
  f.detail->ChangeMasterFields("ID ");
  std::vector<int> nulls;
  // Collected by hand, since Joined reads the fixture's own master and not the empty one.
  for (const DetailRow& r : f.detailRows)
    if (!r.mid) nulls.push_back(r.did);
  EXPECT_EQ(f.Visible(), nulls);
  DetailFollowsNewMaster = false;
  // Unlinks the detail first, so that giving the source its old master back no longer concerns it.
  f.detail->ChangeMasterSource(nullptr);
  f.source->SetDataSet(f.master.get());
}

TEST(MemDSMasterDetail, NewDetailRecordsTakeTheMasterValues) {
  MasterDetail f;
  f.Link("ID;CODE", "MID;MCODE");
  ASSERT_TRUE(f.master->Locate("ID", Variant(7), 0));
  // The new record takes both linked values from the master's current row, here 7 and a, before
  // the test assigns anything.
  f.detail->Append();
  EXPECT_EQ(f.detail->FieldByName("MID")->AsInteger(), 7);
  EXPECT_EQ(f.detail->FieldByName("MCODE")->AsString(), "a");
  f.detail->FieldByName("DID")->SetAsInteger(100);
  f.detail->Post();
  // The posted record passes the link filter because it carries the master's values. Joined could
  // not confirm this, as DID 100 is not in detailRows.
  EXPECT_TRUE(f.detail->Locate("DID", Variant(100), 0));
}

TEST(MemDSMasterDetail, DelayedRefreshComesOnceAfterTheLastMove) {
  // Declared before the fixture so that it outlives the datasets whose timers it runs.
  TFakeTimerService timers;
  MasterDetail f;
  f.Link("ID", "MID");
  f.detail->SetDetailDelay(500);
  f.master->First();
  // Lets a refresh still pending from linking and First run out before the counter is zeroed.
  timers.Advance(1000);
  f.detail->Refreshes = 0;
  // The moves come at 0, 40 and 80 on the clock, and each one restarts the delay. The refresh is
  // therefore due at 580: advancing 499 reaches 579 with no refresh, and one more step brings it.
  // Without the restart it would have come at 500.
  f.master->Next();
  timers.Advance(40);
  f.master->Next();
  timers.Advance(40);
  f.master->Next();  // ID 7
  timers.Advance(499);
  EXPECT_EQ(f.detail->Refreshes, 0);
  timers.Advance(1);
  EXPECT_EQ(f.detail->Refreshes, 1);
  EXPECT_EQ(f.Visible(), f.Joined(kOnId));
  // The timer must not repeat, so a long wait adds no second refresh.
  timers.Advance(5000);
  EXPECT_EQ(f.detail->Refreshes, 1);
  // Unchanged link properties change nothing.
  f.detail->ChangeMasterFields("ID");
  f.detail->ChangeMasterSource(f.source.get());
  timers.Advance(1000);
  EXPECT_EQ(f.detail->Refreshes, 1);
  // Destroying a detail whose refresh is pending.
  f.master->Next();
  EXPECT_EQ(timers.RunningCount(), 1);
  f.detail.reset();
  EXPECT_EQ(timers.RunningCount(), 0);
  timers.Advance(1000);
}

TEST(MemDSMasterDetail, LinkedPairsChangeWhileOpen) {
  MasterDetail f;
  f.Link("ID", "MID");
  f.master->First();
  f.master->Next();
  EXPECT_EQ(f.detail->LocalMDLinks().size(), 1u);
  // Pairs are formed by position, and the shorter of the two lists sets their number.
  f.detail->ChangeMasterFields("ID;CODE");
  EXPECT_EQ(f.detail->LocalMDLinks().size(), 1u);  // one detail field: one pair
  f.detail->ChangeDetailFields("MID;MCODE");
  EXPECT_EQ(f.detail->LocalMDLinks().size(), 2u);
  EXPECT_EQ(f.Visible(), f.Joined("d.MID IS m.ID AND d.MCODE = m.CODE"));
  // The master list still names two fields, but the shorter detail list brings the link back to
  // one pair.
  f.detail->ChangeDetailFields("MID");
  EXPECT_EQ(f.detail->LocalMDLinks().size(), 1u);
  EXPECT_EQ(f.Visible(), f.Joined(kOnId));
  // A master field the master lacks is skipped.
  f.detail->ChangeMasterFields("NOPE;ID");
  // NOPE stands opposite MCODE and ID opposite MID. Skipping NOPE drops MCODE with it, so ID must
  // still pair with MID and not move up to MCODE.
  f.detail->ChangeDetailFields("MCODE;MID");
  EXPECT_EQ(f.detail->LocalMDLinks().size(), 1u);
  EXPECT_EQ(f.Visible(), f.Joined(kOnId));
  std::vector<TField*> masterFields, detailFields;
  // Fills two parallel lists in which equal positions form a pair.
  f.detail->GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0]->FieldName(), "ID");
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(detailFields[0]->FieldName(), "MID");
  // Unlinked: every record again.
  f.detail->ChangeMasterFields("");
  EXPECT_EQ(f.detail->RecordCount(), 60);
}

TEST(MemDSMasterDetail, ClosedMasterKeepsTheLastValues) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    MasterDetail f;
    f.Link("ID;CODE", "MID;MCODE");
    ASSERT_TRUE(f.master->Locate("ID", Variant(4), 0));
    // Computed while the master is still open on ID 4, because Joined needs its current record.
    const std::vector<int> expected = f.Joined("d.MID IS m.ID AND d.MCODE = m.CODE");
    EXPECT_EQ(f.Visible(), expected);
    if (destroy)
      f.master.reset();
    else
      f.master->Close();
    // The master's buffers are gone; filtering again reads the links.
    f.detail->Refilter();
    EXPECT_EQ(f.Visible(), expected);
    if (!destroy) {
      f.master->Open();  // an open master without records shows nothing
      EXPECT_TRUE(f.Visible().empty());
    }
  }
}

TEST(MemDSMasterDetail, Errors) {
  MasterDetail f;
  // A dataset as its own master, and a master whose master is the detail.
  TDataSource self(nullptr);
  // This source leads back to the detail itself, which makes a loop of length one.
  self.SetDataSet(f.detail.get());
  try {
    f.detail->ChangeMasterSource(&self);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Circular datalinks are not allowed");
  }
  f.Link("ID", "MID");
  // The field names are set before the source, so the loop is complete only at the call expected
  // to throw.
  f.master->ChangeMasterFields("MID");
  f.master->ChangeDetailFields("ID");
  EXPECT_THROW(f.master->ChangeMasterSource(&self), EDatabaseError);
  // Takes the half-made link apart again before the next case.
  f.master->ChangeMasterFields("");
  f.detail->ChangeMasterSource(nullptr);
  // A master that is no TMemDataSet.
  TVectorDataSet plain;
  plain.AddColumn("ID", ftInteger);
  plain.SetRows({{Variant(1)}});
  plain.Open();
  TDataSource plainSource(nullptr);
  plainSource.SetDataSet(&plain);
  try {
    f.detail->ChangeMasterSource(&plainSource);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Master dataset must be inherited from TMemDataSet");
  }
  // The plain dataset and its source are destroyed before the fixture, so the detail must let go
  // of them first.
  f.detail->ChangeMasterSource(nullptr);
  plain.Close();
}

TEST(MemDSMasterDetail, NestedDatasetFollowsItsParent) {
  MasterDetail f;
  TDetail& child = *f.detail;
  // The fields are never linked here, so all 60 records stay visible and a changed RecNo comes
  // from the parent event alone.
  child.SetParent(f.master.get());
  f.master->First();
  child.First();
  child.MoveBy(3);
  // The child stood on record 4 (1 plus 3). After this event it is back on 1, and the next
  // MoveBy(2) takes it to 3.
  child.DataEvent(deParentScroll, 0);  // first news of the parent: first record
  EXPECT_EQ(child.RecNo(), 1);
  child.MoveBy(2);
  child.DataEvent(deParentScroll, 0);  // the parent stayed: the position too
  EXPECT_EQ(child.RecNo(), 3);
  // The parent is now on another record, so the same event that left the position alone a moment
  // ago returns the child to its first record.
  f.master->Next();
  child.DataEvent(deParentScroll, 0);
  EXPECT_EQ(child.RecNo(), 1);
}

}  // namespace
}  // namespace vex
