// TMemDataSet cached updates against a model of which records are
// inserted, modified, deleted or unchanged.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"

namespace vex {
namespace {

using test::TTestField;
using test::TTestMemDataSet;

// Puts a TMemDataSet through appends, edits and deletes that stay cached, then checks status,
// names and visibility after apply, commit, cancel, revert and restore. Tests that need a
// committed start use CachedFixture; the random test mirrors its steps in a map and compares that
// with what Visible reads back. Visible and Locate walk the dataset itself and move its current
// record, so a row has to be located again before it is edited. The last test covers the same
// operations with cached updates off, where they must raise.
std::vector<TTestField> IdName() { return {{"ID", dtInt32}, {"NAME", dtAStr, 20}}; }

void AddRow(TMemDataSet& ds, int id, const std::string& name) {
  ds.Append();
  ds.FieldByName("ID")->SetAsInteger(id);
  ds.FieldByName("NAME")->SetAsString(name);
  ds.Post();
}

// Id -> "status:name" of every visible record.
std::map<int, std::string> Visible(TMemDataSet& ds) {
  // The walk ends at Eof, so callers must position the dataset again afterwards. Two records with
  // the same ID would collapse into one entry.
  std::map<int, std::string> rows;
  ds.First();
  while (!ds.Eof()) {
    rows[ds.FieldByName("ID")->AsInteger()] =
        std::to_string(ds.UpdateStatus()) + ":" + ds.FieldByName("NAME")->AsString();
    ds.Next();
  }
  return rows;
}

// Scans from the first visible record and leaves the match as the current record, ready for Edit
// or Delete. A miss leaves the dataset at its end.
bool Locate(TMemDataSet& ds, int id) {
  ds.First();
  while (!ds.Eof()) {
    if (ds.FieldByName("ID")->AsInteger() == id) return true;
    ds.Next();
  }
  return false;
}

// A dataset whose rows 1..5 are applied and committed, so they start
// unmodified.
struct CachedFixture {
  TTestMemDataSet ds{IdName()};
  CachedFixture() {
    ds.SetCachedUpdates(true);
    ds.Open();
    for (int i = 1; i <= 5; ++i) AddRow(ds, i, "n" + std::to_string(i));
    // Both calls are needed: apply processes the five inserts and commit then makes them
    // unmodified. Without them the rows would still count as inserted.
    ds.ApplyUpdates();
    ds.CommitUpdates();
  }
};

TEST(MemDSCache, RandomEditsAgainstAModel) {
  struct ModelRow {
    TUpdateStatus status;
    std::string name;
    std::string original;
  };
  CachedFixture f;
  TMemDataSet& ds = f.ds;
  std::map<int, ModelRow> model;
  for (int i = 1; i <= 5; ++i) {
    std::string name = "n" + std::to_string(i);
    model[i] = {usUnmodified, name, name};
  }
  // The fixed seed and plain % keep the steps the same on every platform, so a failing step number
  // can be reproduced.
  std::mt19937 rnd(148);
  // New ids start well above 1..5 and are not reused, so a model key stands for one record for the
  // whole run.
  int nextId = 100;
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE(step);
    int op = static_cast<int>(rnd() % 3);
    std::vector<int> live;
    for (auto& [id, row] : model)
      if (row.status != usDeleted) live.push_back(id);
    // With no live row left the step becomes an insert, since the % live.size() below would divide
    // by zero.
    if (op == 0 || live.empty()) {
      AddRow(ds, nextId, "i" + std::to_string(nextId));
      model[nextId] = {usInserted, "i" + std::to_string(nextId), ""};
      ++nextId;
    } else {
      int id = live[rnd() % live.size()];
      ASSERT_TRUE(Locate(ds, id));
      ModelRow& row = model[id];
      if (op == 1) {
        ds.Edit();
        row.name = "e" + std::to_string(step);
        ds.FieldByName("NAME")->SetAsString(row.name);
        ds.Post();
        // An inserted row stays inserted however often it is edited, because nothing of it has
        // been committed yet.
        if (row.status == usUnmodified) row.status = usModified;
      } else {
        ds.Delete();
        // Deleting an uncommitted insert leaves nothing to apply, so the record vanishes. A
        // committed row stays in the cache as deleted.
        if (row.status == usInserted)
          model.erase(id);
        else
          row.status = usDeleted;
      }
    }
    std::map<int, std::string> expected;
    for (auto& [id, row] : model)
      if (row.status != usDeleted) expected[id] = std::to_string(row.status) + ":" + row.name;
    ASSERT_EQ(Visible(ds), expected);
  }
  // Only the deleted records, with their original values.
  ds.SetUpdateRecordTypes(rtDeleted);
  std::map<int, std::string> deleted;
  for (auto& [id, row] : model)
    if (row.status == usDeleted) deleted[id] = std::to_string(usDeleted) + ":" + row.original;
  EXPECT_EQ(Visible(ds), deleted);
  // Cancel brings back the committed rows.
  ds.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified | rtDeleted);
  ds.CancelUpdates();
  ds.SetUpdateRecordTypes(rtModified | rtInserted | rtUnmodified);
  std::map<int, std::string> committed;
  for (int i = 1; i <= 5; ++i) committed[i] = "0:n" + std::to_string(i);
  EXPECT_EQ(Visible(ds), committed);
  EXPECT_FALSE(ds.UpdatesPending());
}

TEST(MemDSCache, TurningCachedUpdatesOnResetsTheRecordTypes) {
  TTestMemDataSet ds(IdName());
  ds.SetCachedUpdates(true);
  // A value other than the default, so that the reset below can be seen.
  ds.SetUpdateRecordTypes(rtDeleted);
  ds.SetCachedUpdates(false);
  ds.SetCachedUpdates(true);
  EXPECT_EQ(ds.UpdateRecordTypes(), rtModified | rtInserted | rtUnmodified);
  ds.Open();
  // The mode can't be switched off while the dataset is open, and the refused call must leave it
  // on.
  EXPECT_THROW(ds.SetCachedUpdates(false), EDatabaseError);
  EXPECT_TRUE(ds.CachedUpdates());
}

TEST(MemDSCache, ApplyPostsTheEditInProgress) {
  CachedFixture f;
  ASSERT_TRUE(Locate(f.ds, 3));
  // There is no Post after this edit; ApplyUpdates has to do it before it visits the changed
  // records.
  f.ds.Edit();
  f.ds.FieldByName("NAME")->SetAsString("edited");
  int applied = 0;
  // Only row 3 has changed, so the handler must run once, and it must already see the new name.
  f.ds.SetOnUpdateRecord([&](TDataSet* d, TUpdateKind kind, TUpdateAction& action) {
    EXPECT_EQ(kind, TUpdateKind::ukModify);
    EXPECT_EQ(d->FieldByName("NAME")->AsString(), "edited");
    ++applied;
    action = uaApplied;
  });
  f.ds.ApplyUpdates();
  EXPECT_EQ(f.ds.State(), dsBrowse);
  EXPECT_EQ(applied, 1);
  f.ds.CommitUpdates();
  EXPECT_FALSE(f.ds.UpdatesPending());
  ASSERT_TRUE(Locate(f.ds, 3));
  EXPECT_EQ(f.ds.FieldByName("NAME")->AsString(), "edited");
  EXPECT_EQ(f.ds.UpdateStatus(), usUnmodified);
}

TEST(MemDSCache, RevertRecordAbandonsTheEditThenUndoesTheChange) {
  CachedFixture f;
  ASSERT_TRUE(Locate(f.ds, 2));
  f.ds.Edit();
  f.ds.FieldByName("NAME")->SetAsString("cached");
  f.ds.Post();
  EXPECT_EQ(f.ds.UpdateStatus(), usModified);
  f.ds.Edit();
  f.ds.FieldByName("NAME")->SetAsString("pending");
  // Two layers are undone: the unposted "pending" and the posted "cached". Dropping only the first
  // would leave the row modified.
  f.ds.RevertRecord();
  EXPECT_EQ(f.ds.State(), dsBrowse);
  EXPECT_EQ(f.ds.FieldByName("NAME")->AsString(), "n2");
  EXPECT_EQ(f.ds.UpdateStatus(), usUnmodified);
}

TEST(MemDSCache, RestoreMarksAppliedChangesPendingAgain) {
  CachedFixture f;
  ASSERT_TRUE(Locate(f.ds, 4));
  f.ds.Delete();
  f.ds.ApplyUpdates();
  EXPECT_EQ(f.ds.GetRecordUpdateResult(), urNone);  // the current record was not applied
  // After this the applied deletion counts as pending again, and CancelUpdates can bring row 4
  // back.
  f.ds.RestoreUpdates();
  EXPECT_TRUE(f.ds.UpdatesPending());
  f.ds.CancelUpdates();
  EXPECT_TRUE(Locate(f.ds, 4));
}

TEST(MemDSCache, UpdateResultOfARecordNeverApplied) {
  CachedFixture f;
  f.ds.First();
  EXPECT_EQ(f.ds.GetRecordUpdateResult(), urNone);
  EXPECT_EQ(f.ds.UpdateResult(), uaApplied);
}

TEST(MemDSCache, OperationsNeedCachedUpdates) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  AddRow(ds, 1, "a");
  EXPECT_EQ(ds.UpdateStatus(), usUnmodified);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("b");
  // Cancel and revert abandon the edit before they refuse.
  for (auto op :
       {&TMemDataSet::CancelUpdates, &TMemDataSet::RestoreUpdates, &TMemDataSet::RevertRecord}) {
    // Each refused call has already left the edit, so later passes must start a new one to test
    // that again.
    if (ds.State() == dsBrowse) ds.Edit();
    try {
      (ds.*op)();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("Not in cached update mode"), std::string::npos);
    }
    EXPECT_EQ(ds.State(), dsBrowse);
  }
  EXPECT_THROW(ds.ApplyUpdates(), EDatabaseError);
  EXPECT_THROW(ds.CommitUpdates(), EDatabaseError);
  EXPECT_THROW(ds.UpdateRecordTypes(), EDatabaseError);
  EXPECT_THROW(ds.SetUpdateRecordTypes(rtDeleted), EDatabaseError);
}

}  // namespace
}  // namespace vex
