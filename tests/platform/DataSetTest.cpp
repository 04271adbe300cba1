// The dataset machinery through the vector-backed dataset, against a model
// of its rows: states, the buffer window, events, editing, calculated and
// lookup fields, searches, data sources and links.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AppException.h"
#include "DataSet.h"
#include "Format.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

using TLog = std::vector<std::string>;

// The enumerator's value is the index, so the names must stand in the order of TDataEvent, with
// one for each event a link can hear.
const char* EventName(TDataEvent event) {
  static const char* const names[] = {
      "FieldChange",  "RecordChange", "DataSetChange",   "DataSetScroll",  "LayoutChange",
      "UpdateRecord", "UpdateState",  "CheckBrowseMode", "PropertyChange", "FieldListChange",
      "FocusControl", "ParentScroll", "ConnectChange",   "ReconcileError", "DisabledStateChange"};
  return names[event];
}

// A link that logs the data events it hears.
class TLogLink : public TDataLink {
 public:
  // A null log is accepted; the link then only counts activations.
  explicit TLogLink(TLog* log) : FLog(log) {}
  int ActiveChanges = 0;

 protected:
  // Logs before handing the event on, so its name precedes whatever gets logged while the base
  // class reacts to it.
  void DataEvent(TDataEvent Event, intptr_t Info) override {
    if (FLog) FLog->push_back(EventName(Event));
    TDataLink::DataEvent(Event, Info);
  }
  // Counts both directions: opening the data set makes it 1, closing it again makes it 2.
  void LinkActiveChanged() override { ++ActiveChanges; }

 private:
  TLog* FLog;
};

// Rows (ID, NAME): 1 "r1" ... n "rn".
std::vector<std::vector<Variant>> Model(int n) {
  // The row at index i has ID i + 1, so index 4 of Model(10) is the row with ID 5.
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back({Variant(i), Variant(AnsiString("r" + std::to_string(i)))});
  return rows;
}

// Joins a ten-row data set to a data source and a logging link. The data set is left closed, so a
// test can still set the buffer count or handlers before it opens.
class DataSetTest : public testing::Test {
 protected:
  void SetUp() override {
    Data.AddColumn("ID", ftInteger);
    Data.AddColumn("NAME", ftString, 10);
    Data.SetRows(Model(10));
    Source.SetDataSet(&Data);
    Link.SetDataSource(&Source);
  }
  void TearDown() override { Data.Close(); }
  int Id() { return Data.FieldByName("ID")->AsInteger(); }
  // The handlers write to the same Log as the link, so the data set's own events and the data
  // events sent to links appear interleaved in the order they happen. Tests that want only later
  // events call this after their first moves, or clear the log.
  void LogDataSetEvents() {
    // Builds one handler per name. The handler keeps the bare pointer, which is fine for the
    // string literals passed below.
    auto log = [this](const char* name) {
      return [this, name](TDataSet*) { Log.push_back(name); };
    };
    Data.SetBeforeOpen(log("BeforeOpen"));
    Data.SetAfterOpen(log("AfterOpen"));
    Data.SetBeforeClose(log("BeforeClose"));
    Data.SetAfterClose(log("AfterClose"));
    Data.SetBeforeInsert(log("BeforeInsert"));
    Data.SetAfterInsert(log("AfterInsert"));
    Data.SetBeforeEdit(log("BeforeEdit"));
    Data.SetAfterEdit(log("AfterEdit"));
    Data.SetBeforePost(log("BeforePost"));
    Data.SetAfterPost(log("AfterPost"));
    Data.SetBeforeCancel(log("BeforeCancel"));
    Data.SetAfterCancel(log("AfterCancel"));
    Data.SetBeforeDelete(log("BeforeDelete"));
    Data.SetAfterDelete(log("AfterDelete"));
    Data.SetBeforeScroll(log("BeforeScroll"));
    Data.SetAfterScroll(log("AfterScroll"));
    Data.SetOnNewRecord(log("OnNewRecord"));
  }

  // Members are destroyed in reverse order: the link, the source, the data set and last the log,
  // whose address the link holds.
  TLog Log;
  TVectorDataSet Data;
  TDataSource Source{nullptr};
  TLogLink Link{&Log};
};

// Returns the message of a database error, or "no error" when the action succeeds, so a missing
// error shows up as a readable mismatch. Other exception types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "no error";
}

TEST_F(DataSetTest, WrongStatesRaiseTheFrameworksErrors) {
  EXPECT_EQ(Data.State(), dsInactive);
  EXPECT_EQ(ErrorOf([&] { Data.Next(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { Data.Delete(); }), "Cannot perform this operation on a closed dataset");
  Data.Open();
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(ErrorOf([&] { Data.Post(); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { Data.FieldByName("ID")->SetAsInteger(5); }),
            "Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { Data.FieldByName("ID")->SetFieldName("X"); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf([&] { Data.FieldByName("NOPE"); }), "Field 'NOPE' not found");
  Data.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { Data.Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { Data.Insert(); }), "Cannot modify a read-only dataset");
  Data.SetReadOnly(false);
  // The data set stays open with no rows, so Delete gets past the closed check and fails on
  // emptiness instead.
  Data.SetRows({});
  EXPECT_EQ(ErrorOf([&] { Data.Delete(); }), "Cannot perform this operation on an empty dataset");
  Data.Close();
  EXPECT_EQ(Data.State(), dsInactive);
  EXPECT_EQ(Data.FieldCount(), 0);  // automatic fields go at close
}

TEST_F(DataSetTest, MoreRowsThanBuffersWalkForwardAndBackAgainstTheModel) {
  // Three buffers for ten rows force the window to slide: the active record's index stays within 0
  // to 2 while RecNo runs up to 10.
  Link.SetBufferCount(3);
  Data.Open();
  EXPECT_EQ(Data.BufferCount(), 3);
  EXPECT_TRUE(Data.Bof());
  EXPECT_FALSE(Data.Eof());
  EXPECT_EQ(Data.RecordCount(), 10);
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Id(), i);
    EXPECT_EQ(Data.FieldByName("NAME")->AsString(), "r" + std::to_string(i));
    EXPECT_EQ(Data.RecNo(), i);
    EXPECT_LE(Data.ActiveRecord(), 2);
    // The tenth call finds no row after 10. It sets Eof and leaves row 10 current, which is why
    // Eof is not yet true on merely reaching the last row.
    Data.Next();
  }
  EXPECT_TRUE(Data.Eof());
  EXPECT_EQ(Id(), 10);  // stays on the last record
  for (int i = 10; i >= 1; --i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Id(), i);
    // Mirrors the forward walk: the Prior made on row 1 is the one that sets Bof.
    Data.Prior();
  }
  EXPECT_TRUE(Data.Bof());
  EXPECT_EQ(Id(), 1);
}

TEST_F(DataSetTest, MoveByCountsWhatItMovedAndStopsAtTheEnds) {
  Link.SetBufferCount(4);
  Data.Open();
  // The result is the distance really covered, with its sign. From row 1, 5 leads to row 6; 20
  // from there covers only the 4 rows up to 10. Backwards, -3 leads to row 7 and -20 covers the 6
  // rows down to 1.
  EXPECT_EQ(Data.MoveBy(5), 5);
  EXPECT_EQ(Id(), 6);
  EXPECT_EQ(Data.MoveBy(20), 4);
  EXPECT_TRUE(Data.Eof());
  EXPECT_EQ(Data.MoveBy(1), 0);  // nothing more at the end
  EXPECT_EQ(Data.MoveBy(-3), -3);
  EXPECT_FALSE(Data.Eof());
  EXPECT_EQ(Id(), 7);
  EXPECT_EQ(Data.MoveBy(-20), -6);
  EXPECT_TRUE(Data.Bof());
  Data.Last();
  EXPECT_TRUE(Data.Eof());
  EXPECT_EQ(Id(), 10);
  Data.First();
  EXPECT_TRUE(Data.Bof());
  EXPECT_EQ(Id(), 1);
  Data.SetRecNo(8);
  EXPECT_EQ(Id(), 8);
}

TEST_F(DataSetTest, ResyncKeepsCentresOrRequiresTheCurrentRecord) {
  Link.SetBufferCount(5);
  Data.Open();
  Data.MoveBy(7);  // row 8, at the bottom of the window
  // Moving down from row 1 slides the five-record window just far enough to hold rows 4 to 8, so
  // row 8 has index 4.
  EXPECT_EQ(Data.ActiveRecord(), 4);
  // Resync rereads around the storage's current record: the caller puts
  // the cursor on the active record first.
  Data.UpdateCursorPos();
  Data.Resync(0);  // the active record keeps its place in the window
  EXPECT_EQ(Data.ActiveRecord(), 4);
  EXPECT_EQ(Id(), 8);
  Data.UpdateCursorPos();
  Data.Resync(rmCenter);
  // Centring five buffers on row 8 puts rows 6 to 10 in the window, with row 8 at index 2.
  EXPECT_EQ(Data.ActiveRecord(), 2);
  EXPECT_EQ(Id(), 8);
  Data.UpdateCursorPos();
  Data.Resync(rmExact);
  EXPECT_EQ(Id(), 8);
  // Bookmarks survive other rows; going to one centres it.
  Data.Locate("ID", Variant(5), 0);
  TBookmark five = Data.Bookmark();
  ASSERT_EQ(five.size(), 4u);
  Data.Last();
  EXPECT_TRUE(Data.BookmarkValid(five));
  // Row 5 comes before row 10, the current one after Last, hence the negative result.
  EXPECT_EQ(Data.CompareBookmarks(five, Data.Bookmark()), -1);
  Data.GotoBookmark(five);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(Data.ActiveRecord(), 2);
  // The current row goes behind the dataset's back: rmExact refuses it, no
  // mode shows a neighbour.
  auto rows = Model(10);
  // Removes the row with ID 5. Row 6 takes over its index, yet the bookmark becomes invalid
  // instead of leading to whichever row now stands there.
  rows.erase(rows.begin() + 4);
  Data.SetRows(rows);
  EXPECT_FALSE(Data.BookmarkValid(five));
  EXPECT_EQ(ErrorOf([&] { Data.GotoBookmark(five); }), "Record not found");
}

TEST_F(DataSetTest, ThePreviousRecordsBufferStaysIntactUntilTheNextFetch) {
  Data.Open();  // one buffer: no link asks for more
  ASSERT_EQ(Data.BufferCount(), 1);
  // A raw pointer into the data set's own buffers: later fetches change what it shows, which the
  // rest of the test relies on.
  TRecordBuffer first = Data.ActiveBuffer();
  auto nameIn = [](TRecordBuffer buffer) {
    // NAME's slot: ID's null byte and 4 bytes, then NAME's null byte.
    return std::string(reinterpret_cast<const char*>(buffer + 6));
  };
  EXPECT_EQ(nameIn(first), "r1");
  Data.Next();
  // The window holds one record, but the fetch goes to a spare buffer and the two take turns: r1
  // in the first, r2 in the other, r3 in the first again.
  EXPECT_NE(Data.ActiveBuffer(), first);
  EXPECT_EQ(nameIn(Data.ActiveBuffer()), "r2");
  EXPECT_EQ(nameIn(first), "r1");  // the master/detail link compares against it
  Data.Next();
  EXPECT_EQ(nameIn(first), "r3");  // the following fetch reused it
}

TEST_F(DataSetTest, OpenScrollAndCloseEventsAndDataEventsInOrder) {
  // Installed before Open, so the opening events are caught too.
  LogDataSetEvents();
  Data.Open();
  // "UpdateState" comes from the link, the other names from the data set's handlers: links learn
  // of the new state before AfterOpen runs.
  EXPECT_EQ(Log, (TLog{"BeforeOpen", "UpdateState", "AfterOpen", "AfterScroll"}));
  EXPECT_EQ(Link.ActiveChanges, 1);
  Log.clear();
  Data.Next();
  // A move starts with CheckBrowseMode, the point at which a pending edit is posted or cancelled.
  // A step to the next row is announced as a scroll, whereas First below is announced as a full
  // DataSetChange.
  EXPECT_EQ(Log, (TLog{"CheckBrowseMode", "BeforeScroll", "DataSetScroll", "AfterScroll"}));
  Log.clear();
  Data.First();
  EXPECT_EQ(Log, (TLog{"CheckBrowseMode", "BeforeScroll", "DataSetChange", "AfterScroll"}));
  Log.clear();
  Data.Close();
  EXPECT_EQ(Log, (TLog{"BeforeClose", "UpdateState", "AfterClose"}));
  EXPECT_EQ(Link.ActiveChanges, 2);
}

TEST_F(DataSetTest, InsertPostEditCancelAndDeleteEventsInOrder) {
  Data.Open();
  // Leaves a row in front of the current one, so that inserting before row 2 can be told from
  // inserting at the top.
  Data.Next();  // on row 2
  LogDataSetEvents();
  Log.clear();
  Data.Insert();
  // The state changes before OnNewRecord runs, so that handler can already assign fields. Links
  // are told of the new contents only after it has finished.
  EXPECT_EQ(Log, (TLog{"CheckBrowseMode", "BeforeInsert", "BeforeScroll", "UpdateState",
                       "OnNewRecord", "DataSetChange", "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(Data.State(), dsInsert);
  EXPECT_TRUE(Data.FieldByName("ID")->IsNull());
  Log.clear();
  Data.FieldByName("ID")->SetAsInteger(42);
  Data.FieldByName("NAME")->SetAsString("new");
  EXPECT_TRUE(Data.Modified());
  EXPECT_EQ(Log, (TLog{"FieldChange", "FieldChange"}));
  Log.clear();
  Data.Post();
  // UpdateRecord comes first, giving links the chance to hand over pending input before
  // BeforePost. Posting keeps the same record current, so no scroll events appear.
  EXPECT_EQ(Log, (TLog{"UpdateRecord", "CheckBrowseMode", "BeforePost", "UpdateState",
                       "DataSetChange", "AfterPost"}));
  EXPECT_EQ(Id(), 42);
  EXPECT_EQ(Data.RecNo(), 2);  // inserted before the record it was on
  auto rows = Data.Rows();
  ASSERT_EQ(rows.size(), 11u);
  // The new row has taken index 1, and the former second row has moved to index 2.
  EXPECT_EQ(rows[1][0].ToInt32(), 42);
  EXPECT_EQ(rows[2][0].ToInt32(), 2);

  Log.clear();
  Data.Edit();
  // Starting an edit changes the state but not the position: links hear RecordChange for the one
  // record, with no scroll events.
  EXPECT_EQ(Log,
            (TLog{"CheckBrowseMode", "BeforeEdit", "UpdateState", "RecordChange", "AfterEdit"}));
  Data.FieldByName("NAME")->SetAsString("changed");
  Log.clear();
  Data.Cancel();
  EXPECT_EQ(Log, (TLog{"CheckBrowseMode", "BeforeCancel", "UpdateState", "DataSetChange",
                       "AfterCancel"}));
  // Cancel goes back to the last posted value, which is "new" from the insert above and not "r2".
  EXPECT_EQ(Data.FieldByName("NAME")->AsString(), "new");

  Log.clear();
  Data.Delete();
  EXPECT_EQ(Log, (TLog{"CheckBrowseMode", "BeforeDelete", "BeforeScroll", "DataSetChange",
                       "AfterDelete", "AfterScroll"}));
  // With row 42 gone, the row after it becomes current, and the count falls from 11 back to 10.
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(Data.RowCount(), 10);
}

TEST_F(DataSetTest, AppendAddsAtTheEndAndAModifiedEditPostsOnAMove) {
  Data.Open();
  Data.Append();
  Data.FieldByName("ID")->SetAsInteger(11);
  Data.Post();
  EXPECT_EQ(Data.RecNo(), 11);
  EXPECT_EQ(Data.Rows().back()[0].ToInt32(), 11);
  Data.First();
  Data.Edit();
  Data.FieldByName("NAME")->SetAsString("moved");
  // Moving on does not lose the edit, because the check that precedes the move sees a modified
  // record and posts it.
  Data.Next();  // the browse-mode check posts the change
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(AnsiToUtf8(Data.Rows()[0][1].ToAnsiString()), "moved");
  Data.Edit();
  Data.Next();  // unmodified: cancelled
  EXPECT_EQ(Data.State(), dsBrowse);
}

TEST_F(DataSetTest, ARaisingOnNewRecordLeavesNoNewRecord) {
  Data.Open();
  Data.MoveBy(3);
  // OnNewRecord runs when the data set is already in the insert state, so a throw there has to be
  // undone: back to browsing, on the same row 4, with the row count unchanged. Insert and Append
  // are both put through it.
  Data.SetOnNewRecord([](TDataSet*) { throw EDatabaseError("no new records"); });
  EXPECT_EQ(ErrorOf([&] { Data.Insert(); }), "no new records");
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(Data.RowCount(), 10);
  EXPECT_EQ(ErrorOf([&] { Data.Append(); }), "no new records");
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Data.RowCount(), 10);
}

TEST_F(DataSetTest, PostErrorsGoToOnPostErrorWhichMayRetryOrAbort) {
  Data.Open();
  // Has to follow Open, because the automatic fields do not exist before it.
  Data.FieldByName("ID")->SetRequired(true);
  Data.Insert();
  int calls = 0;
  // The first failure is the missing ID. The handler fills it in and asks for a retry, which
  // succeeds, so the handler is called once and row 77 is stored.
  Data.SetOnPostError([&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    EXPECT_EQ(e.Message(), "Field 'ID' must have a value");
    ++calls;
    if (calls == 1) {
      Data.FieldByName("ID")->SetAsInteger(77);
      action = daRetry;
    }
  });
  Data.Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Id(), 77);
  Data.Insert();
  // daAbort replaces the database error with EAbort. The data set remains in dsInsert, so the
  // user's input is still there to correct or cancel.
  Data.SetOnPostError([](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; });
  EXPECT_THROW(Data.Post(), EAbort);
  EXPECT_EQ(Data.State(), dsInsert);  // a failed post keeps the edit
  Data.Cancel();
}

// A storage whose deletes fail until told otherwise.
class TFailingDeleteDataSet : public TVectorDataSet {
 public:
  int Failures = 0;

 protected:
  // Each failed attempt uses up one failure, so a value of 2 lets the third attempt reach the real
  // delete.
  void DeleteCurrentRecord() override {
    if (Failures > 0) {
      --Failures;
      throw EDatabaseError("locked");
    }
    TVectorDataSet::DeleteCurrentRecord();
  }
};

TEST(DataSetErrors, DeleteErrorsGoToOnDeleteErrorAndNonDatabaseErrorsPassBy) {
  TFailingDeleteDataSet data;
  data.AddColumn("ID", ftInteger);
  data.SetRows(Model(3));
  data.Open();
  data.Failures = 2;
  int asked = 0;
  data.SetOnDeleteError([&](TDataSet*, EDatabaseError& e, TDataAction& action) {
    EXPECT_EQ(e.Message(), "locked");
    ++asked;
    action = daRetry;
  });
  data.Delete();
  // Two failures mean two questions to the handler. The third attempt removes one of the three
  // rows.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(data.RowCount(), 2);
  data.Failures = 1;
  data.SetOnDeleteError(nullptr);
  EXPECT_EQ(ErrorOf([&] { data.Delete(); }), "locked");  // no handler: daFail
  EXPECT_EQ(data.RowCount(), 2);
  // Must not be reached: the error handlers take only EDatabaseError, and the runtime_error thrown
  // by BeforeEdit goes straight to the caller. BeforeEdit runs before the state changes, so the
  // data set is still browsing afterwards.
  data.SetOnEditError([](TDataSet*, EDatabaseError&, TDataAction&) { FAIL(); });
  data.SetBeforeEdit([](TDataSet*) { throw std::runtime_error("not a database error"); });
  EXPECT_THROW(data.Edit(), std::runtime_error);
  EXPECT_EQ(data.State(), dsBrowse);
  data.Close();
}

TEST_F(DataSetTest, TheConnectionClosingClosesTheDataSet) {
  Data.Open();
  // The info value tells the direction: 1 for connecting leaves the data set open, 0 for
  // disconnecting closes it.
  Data.DataEvent(deConnectChange, 1);
  EXPECT_TRUE(Data.Active());
  Data.DataEvent(deConnectChange, 0);
  EXPECT_FALSE(Data.Active());
}

TEST_F(DataSetTest, DisabledControlsHearOneChangeWhenEnabledAgain) {
  Data.Open();
  Log.clear();
  // The moves still take place while controls are disabled, here from row 1 to row 3. Links get a
  // single DataSetChange from EnableControls in place of two scrolls.
  Data.DisableControls();
  Data.Next();
  Data.Next();
  EXPECT_TRUE(Log.empty());
  Data.EnableControls();
  EXPECT_EQ(Log, (TLog{"DataSetChange"}));
  EXPECT_EQ(Id(), 3);
}

TEST_F(DataSetTest, TemporaryStatesAreHiddenFromTheLinks) {
  Data.Open();
  Log.clear();
  // The previous state is returned to the caller, who must hand it back to LeaveTempState. Neither
  // call sends UpdateState, so links do not notice the detour.
  TDataSetState previous = Data.EnterTempState(dsCalcFields);
  EXPECT_EQ(previous, dsBrowse);
  EXPECT_EQ(Data.State(), dsCalcFields);
  Data.LeaveTempState(previous);
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_TRUE(Log.empty());
}

TEST_F(DataSetTest, TheOldValueWhileInsertingIsNullAndWhileEditingTheStoredOne) {
  Data.Open();
  Data.Edit();
  Data.FieldByName("NAME")->SetAsString("x");
  // The edit buffer already holds "x"; the old value is read from the stored record.
  EXPECT_EQ(AnsiToUtf8(Data.FieldByName("NAME")->OldValue().ToAnsiString()), "r1");
  Data.Cancel();
  Data.Insert();
  EXPECT_TRUE(Data.FieldByName("ID")->OldValue().IsNull());
  Data.Cancel();
  // The new value is written in the dsNewValue state, quietly.
  Data.Edit();
  Log.clear();
  // Assigning a new value this way sends no FieldChange, and the data set is back in dsEdit when
  // the call returns.
  Data.FieldByName("ID")->SetNewValue(Variant(99));
  EXPECT_EQ(Data.State(), dsEdit);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(Data.FieldByName("ID")->NewValue().ToInt32(), 99);
  Data.Cancel();
}

// Persistent fields: a calculated field and a lookup into another dataset.
class CalculatedFieldsTest : public testing::Test {
 protected:
  // Builds four fields by hand and marks them persistent, so Open uses them instead of creating
  // its own. The third data row has code 9, which Names lacks, to cover a lookup without a match.
  void SetUp() override {
    Names.AddColumn("CODE", ftInteger);
    Names.AddColumn("TITLE", ftString, 12);
    Names.SetRows({{Variant(1), Variant("one")}, {Variant(2), Variant("two")}});
    Data.AddColumn("ID", ftInteger);
    Data.AddColumn("CODE", ftInteger);
    Data.SetRows({{Variant(10), Variant(2)}, {Variant(20), Variant(1)}, {Variant(30), Variant(9)}});
    Data.SetFieldLifeCycle(lcPersistent);
    auto* id = new TIntegerField(&Owner);
    id->SetFieldName("ID");
    id->SetDataSet(&Data);
    auto* code = new TIntegerField(&Owner);
    code->SetFieldName("CODE");
    code->SetDataSet(&Data);
    Double = new TIntegerField(&Owner);
    Double->SetFieldName("DOUBLE");
    Double->SetFieldKind(fkCalculated);
    Double->SetDataSet(&Data);
    Title = new TStringField(&Owner);
    Title->SetFieldName("TITLE");
    Title->SetSize(12);
    Title->SetFieldKind(fkLookup);
    // The lookup takes CODE from the current row of Data, finds the row of Names with the same
    // CODE and shows its TITLE. The first row has code 2, which gives "two".
    Title->SetLookupDataSet(&Names);
    Title->SetKeyFields("CODE");
    Title->SetLookupKeyFields("CODE");
    Title->SetLookupResultField("TITLE");
    Title->SetDataSet(&Data);
    // Only Double is computed here; the data set fills the lookup field by itself. The handler
    // runs in dsCalcFields, a state in which a calculated field accepts a value.
    Data.SetOnCalcFields([this](TDataSet* ds) {
      ++Calculations;
      EXPECT_EQ(ds->State(), dsCalcFields);
      Double->SetAsInteger(ds->FieldByName("ID")->AsInteger() * 2);
    });
  }
  void TearDown() override {
    Data.Close();
    Names.Close();
  }

  // Owns the fields. Declared first, it is destroyed last, so the fields are still alive while the
  // data sets are being torn down.
  TComponent Owner{nullptr};
  TVectorDataSet Names;
  TVectorDataSet Data;
  TIntegerField* Double = nullptr;
  TStringField* Title = nullptr;
  int Calculations = 0;
};

TEST_F(CalculatedFieldsTest, CalculatedAndLookupFieldsFollowTheRecord) {
  Data.Open();
  EXPECT_TRUE(Names.Active());  // binding opens the lookup dataset
  // A calculated field has no column in the storage, hence no real field number.
  EXPECT_EQ(Double->FieldNo(), -1);
  // DOUBLE takes 4 bytes and a null byte; TITLE takes 12 characters, a terminator and a null byte.
  // Together that is 19 bytes.
  EXPECT_EQ(Data.CalcFieldsSize(), (4 + 1) + (13 + 1));
  EXPECT_EQ(Double->AsInteger(), 20);
  EXPECT_EQ(Title->AsString(), "two");
  Data.Next();
  EXPECT_EQ(Double->AsInteger(), 40);
  EXPECT_EQ(Title->AsString(), "one");
  Data.Next();
  EXPECT_TRUE(Title->IsNull());  // no name for code 9
  // Editing a data field recalculates at once.
  Data.Edit();
  // The row was ID 30 with code 9. Code 1 brings up "one" and ID 5 gives 10, both before any post.
  // Cancel brings back ID 30, and the calculation runs again to give 60.
  Data.FieldByName("CODE")->SetAsInteger(1);
  Data.FieldByName("ID")->SetAsInteger(5);
  EXPECT_EQ(Title->AsString(), "one");
  EXPECT_EQ(Double->AsInteger(), 10);
  Data.Cancel();
  EXPECT_EQ(Double->AsInteger(), 60);
  // Calculated fields cannot be written outside the calculation.
  EXPECT_EQ(ErrorOf([&] { Double->SetAsInteger(1); }), "Dataset not in edit or insert mode");
}

TEST_F(CalculatedFieldsTest, IncompleteLookupInformationRefusesToOpen) {
  // Without a result field the lookup cannot be bound, so Open raises and leaves the data set
  // closed.
  Title->SetLookupResultField("");
  EXPECT_EQ(ErrorOf([&] { Data.Open(); }), "Lookup information for field 'TITLE' is incomplete");
  EXPECT_FALSE(Data.Active());
}

TEST_F(CalculatedFieldsTest, LookupFindsTheResultWithoutMovingTheLookupDataSet) {
  Names.Open();
  // Lookup returns the value found, or null when no row matches. Either way Names stays on its
  // first row, code 1, as the last check shows.
  EXPECT_EQ(AnsiToUtf8(Names.Lookup("CODE", Variant(2), "TITLE").ToAnsiString()), "two");
  EXPECT_TRUE(Names.Lookup("CODE", Variant(5), "TITLE").IsNull());
  EXPECT_EQ(Names.FieldByName("CODE")->AsInteger(), 1);
}

TEST_F(DataSetTest, FilterEventHidesRowsAndFindNextSearchesWithoutFiltering) {
  Data.SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    EXPECT_EQ(ds->State(), dsFilter);
    // Accepts IDs 3, 6 and 9. The state is dsFilter during the call, and the field reads the row
    // under test instead of the current one.
    accept = ds->FieldByName("ID")->AsInteger() % 3 == 0;
  });
  Data.Open();
  EXPECT_EQ(Id(), 1);  // not filtered yet
  // The Find methods use the filter event even though filtering is off. From row 1 they stop at 3,
  // then 6, while ordinary moves would still see the rows between.
  EXPECT_TRUE(Data.FindNext());
  EXPECT_EQ(Id(), 3);
  EXPECT_TRUE(Data.FindNext());
  EXPECT_EQ(Id(), 6);
  EXPECT_TRUE(Data.FindLast());
  EXPECT_EQ(Id(), 9);
  EXPECT_FALSE(Data.FindNext());
  EXPECT_FALSE(Data.Found());
  EXPECT_EQ(Id(), 9);  // no match: the record stays
  EXPECT_TRUE(Data.FindFirst());
  EXPECT_EQ(Id(), 3);
  // From here on the same event decides which rows exist for ordinary moves, so the loop meets
  // only 3, 6 and 9.
  Data.SetFilteredProp(true);
  std::vector<int> seen;
  for (Data.First(); !Data.Eof(); Data.Next()) seen.push_back(Id());
  EXPECT_EQ(seen, (std::vector<int>{3, 6, 9}));
}

TEST_F(DataSetTest, AnExceptionInTheFilterEventIsReportedAndTheRowPasses) {
  std::vector<std::string> reported;
  // The handler is global and this one refers to a local vector, so the previous one is kept and
  // put back before the test ends.
  TApplicationExceptionHandler previous = SetApplicationExceptionHandler(
      [&](TObject*, const std::exception& e) { reported.push_back(e.what()); });
  Data.SetOnFilterRecord([](TDataSet* ds, bool& accept) {
    // The throw happens before accept is set to false, so row 2 is let through while the other
    // rows are refused. That makes 2 the current ID after opening.
    if (ds->FieldByName("ID")->AsInteger() == 2) throw EDatabaseError("bad row");
    accept = false;
  });
  Data.SetFilteredProp(true);
  Data.Open();
  SetApplicationExceptionHandler(previous);
  EXPECT_EQ(Id(), 2);
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(reported[0], "bad row");
}

TEST_F(DataSetTest, DisabledSourceCutsItsLinksOffAndCircularLinksAreRefused) {
  Data.Open();
  EXPECT_TRUE(Link.Active());
  // The data set itself stays open. Its links see an inactive source, so the move below reaches
  // none of them.
  Source.SetEnabled(false);
  EXPECT_FALSE(Link.Active());
  EXPECT_EQ(Source.State(), dsInactive);
  Log.clear();
  Data.Next();
  EXPECT_TRUE(Log.empty());
  Source.SetEnabled(true);
  EXPECT_TRUE(Link.Active());
  // AutoEdit lets a link start an edit.
  EXPECT_TRUE(Link.Edit());
  EXPECT_EQ(Data.State(), dsEdit);
  Data.Cancel();
  // Without AutoEdit the link may not start an edit: Edit returns false instead of raising.
  Source.SetAutoEdit(false);
  EXPECT_FALSE(Link.Edit());
}

// A dataset that follows a master data source.
class TDetailDataSet : public TVectorDataSet {
 public:
  TDetailDataSet() { AddColumn("ID", ftInteger); }
  TDetailDataLink MasterLink;

 protected:
  // Tells the data set machinery which source this one follows. The check for circular links
  // depends on this answer.
  TDataSource* GetMasterDataSource() const override { return MasterLink.DataSource(); }
};

TEST(DataSource, ALinkToItsOwnDetailIsCircular) {
  TDetailDataSet detail;
  TDataSource source(nullptr);
  detail.MasterLink.SetDataSource(&source);
  try {
    // The detail already follows this source, so showing the detail through it would close a loop.
    // The assignment is refused and the source is left without a data set.
    source.SetDataSet(&detail);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  // The source is destroyed before the detail, being declared later, so the link lets go of it
  // first.
  detail.MasterLink.SetDataSource(nullptr);
}

TEST_F(DataSetTest, FreeingTheDataSetDetachesItsSources) {
  // Has no owner, so the test deletes it itself while the source still points to it.
  auto* other = new TVectorDataSet(nullptr);
  other->AddColumn("ID", ftInteger);
  TDataSource source(nullptr);
  source.SetDataSet(other);
  other->Open();
  other->Close();
  delete other;
  // The source outlives the data set; clearing its pointer keeps it from referring to freed
  // memory.
  EXPECT_EQ(source.DataSet(), nullptr);
}

TEST(TFieldDefs, ChangesClearTheUpToDateFlagAndObjectTypesGetChildFields) {
  TVectorDataSet data;
  TFieldDefs& defs = data.FieldDefs();
  TFieldDef* address = defs.Add("ADDR", ftADT);
  address->ChildDefs().Add("CITY", ftString, 20);
  // The last argument marks the child as required, and the field created from it further down
  // takes that over.
  address->ChildDefs().Add("ZIP", ftInteger, 0, true);
  defs.Add("NOTE", ftString, 5)->SetAttributes(faReadonly | faFixed);
  defs.SetUpdated(true);
  // Changing the size of one definition is enough to clear the flag for the whole list.
  defs[1]->SetSize(6);
  EXPECT_FALSE(defs.Updated());
  EXPECT_EQ(defs.IndexOf("note"), 1);
  EXPECT_EQ(address->ChildDefs().ParentDef(), address);
  // The flat list counts children too: ADDR, CITY, ZIP and NOTE. Names are matched without regard
  // to case, so "note" finds NOTE and adding "Note" is a duplicate.
  EXPECT_EQ(data.FieldDefList().size(), 4u);
  try {
    defs.Add("Note", ftInteger);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Duplicate field name 'Note'");
  }

  TComponent owner(nullptr);
  // Creating the object field also creates its children. Their full names carry the parent's name,
  // as in "ADDR.ZIP".
  auto* object = dynamic_cast<TADTField*>(address->CreateField(&owner));
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->FieldCount(), 2);
  EXPECT_EQ(object->Fields()[1]->FullName(), "ADDR.ZIP");
  EXPECT_TRUE(object->Fields()[1]->Required());
  EXPECT_EQ(object->Fields()[0]->Size(), 20);
  auto* note = dynamic_cast<TStringField*>(defs[1]->CreateField(&owner));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->ReadOnly());
  EXPECT_TRUE(note->FixedChar());
  // Only ADDR and NOTE are top-level fields; the children are reached through the flat list or by
  // a dotted name.
  EXPECT_EQ(data.FieldCount(), 2);
  EXPECT_EQ(data.FieldList().size(), 4u);  // the flat list has the children
  EXPECT_EQ(data.FindField("ADDR.CITY"), object->Fields()[0]);
  EXPECT_EQ(data.FieldDefs()[0]->FieldClass(), &TADTField::StaticClass());
  // The definition itself is accepted. The error comes only when a field is requested, since there
  // is no field class for a cursor.
  TFieldDef* cursor = defs.Add("CUR", ftCursor);
  try {
    cursor->CreateField(&owner);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'CUR' is of an unknown type");
  }
}

TEST_F(DataSetTest, ProviderSupportOfTheBaseNamesTheKeyFieldsOnly) {
  Data.Open();
  // Both fields carry pfInKey, so both names are listed, in field order and separated by a
  // semicolon; the other flags do not matter here.
  Data.FieldByName("ID")->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
  Data.FieldByName("NAME")->SetProviderFlags(pfInKey);
  IProviderSupport& provider = Data;
  EXPECT_EQ(provider.PSGetKeyFields(), "ID;NAME");
  EXPECT_EQ(provider.PSGetDefaultOrder(), nullptr);
  EXPECT_FALSE(provider.PSIsSQLBased());
  EXPECT_EQ(provider.PSGetParams(), nullptr);
  EXPECT_FALSE(provider.PSUpdateRecord(TUpdateKind::ukInsert, &Data));
}

TEST_F(DataSetTest, FieldDataByNumberAndInBothForms) {
  Data.Open();
  Data.Next();
  int32_t id = 0;
  // Field numbers start at 1, so this reads ID from row 2. A number with no field returns false
  // and raises nothing.
  EXPECT_TRUE(Data.GetFieldData(1, &id));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(Data.GetFieldData(9, &id));
  // Room for the 10 characters of NAME and the terminator.
  char name[11] = {};
  EXPECT_TRUE(Data.GetFieldData(Data.FieldByName("NAME"), name, false));
  EXPECT_STREQ(name, "r2");
  // Both lists start with an entry, to show that the call empties them and does not just leave
  // them alone.
  std::vector<TField*> master{Data.FieldByName("ID")}, detail{Data.FieldByName("ID")};
  Data.GetDetailLinkFields(master, detail);
  EXPECT_TRUE(master.empty() && detail.empty());
}

TEST_F(DataSetTest, ActiveReadFromAStreamOpensInLoaded) {
  Data.Loading();
  Data.SetComponentStateItem(csReading, true);
  // Ignored for now because csReading is set. Loaded carries out the opening once the flag has
  // been cleared.
  Data.Open();
  EXPECT_FALSE(Data.Active());
  Data.SetComponentStateItem(csReading, false);
  Data.Loaded();
  EXPECT_TRUE(Data.Active());
  EXPECT_EQ(Id(), 1);
}

TEST_F(DataSetTest, RefreshRereadsTheRowsAroundTheCurrentOne) {
  Data.Open();
  Data.MoveBy(4);
  int fetches = Data.FetchCount();
  Data.Refresh();
  // Staying on row 5 would also be true if nothing had happened; the higher fetch count proves
  // that rows were read again.
  EXPECT_GT(Data.FetchCount(), fetches);
  EXPECT_EQ(Id(), 5);
}

TEST_F(DataSetTest, BlockReadHidesTheMovesFromTheLinks) {
  Data.Open();
  Log.clear();
  // A size above zero enters dsBlockRead, in which moves are silent. Setting it to 0 returns to
  // browsing and sends one DataSetChange for the two steps from row 1 to row 3.
  Data.SetBlockReadSize(10);
  EXPECT_EQ(Data.State(), dsBlockRead);
  Data.Next();
  Data.Next();
  Data.SetBlockReadSize(0);
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Log, (TLog{"DataSetChange"}));
  EXPECT_EQ(Id(), 3);
}

}  // namespace
}  // namespace vex
