// TMemDataSet filters: filter texts against the rows sqlite3 selects with
// the same WHERE, OnFilterRecord, and the find steps on an unfiltered
// dataset.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppException.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::TTestField;
using test::TTestMemDataSet;

// Compares which rows a filtered TMemDataSet shows with an expected list, taken from sqlite3 for
// the filter texts and written out by hand elsewhere. Fill posts Row values in order, and
// VisibleIds walks the dataset to collect the ids that pass. For the sqlite3 comparison,
// RandomRows feeds both sides, and SqliteIds turns the rows into a script and reads the selected
// ids back. The other tests cover when a text or handler takes effect, errors in a handler, find
// steps without Filtered, and filtering during an edit.
struct Row {
  int id;
  std::string name;  // empty: null
};

std::vector<TTestField> IdName() { return {{"ID", dtInt32}, {"NAME", dtAStr, 20}}; }

void Fill(TMemDataSet& ds, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(r.id);
    // The field is left unset for an empty name, so it stays null as in the sqlite3 table, and IS
    // NULL can match it.
    if (!r.name.empty()) ds.FieldByName("NAME")->SetAsString(r.name);
    ds.Post();
  }
}

// Keeps row order and repeated ids, so the result can be compared directly with the sqlite3 list.
// The dataset ends at Eof.
std::vector<int> VisibleIds(TMemDataSet& ds) {
  std::vector<int> ids;
  ds.First();
  while (!ds.Eof()) {
    ids.push_back(ds.FieldByName("ID")->AsInteger());
    ds.Next();
  }
  return ids;
}

std::vector<Row> RandomRows() {
  // A fixed seed gives the same 60 rows on each run. Ids fall in 0..19, so some must repeat, and
  // "a_b" and "x%y" put the LIKE wildcards into the data itself.
  std::mt19937 rnd(19);
  const char* names[] = {"alpha", "Alpha", "beta", "bob", "Bobby", "carl", "a_b", "x%y", ""};
  std::vector<Row> rows;
  for (int i = 1; i <= 60; ++i)
    rows.push_back({static_cast<int>(rnd() % 20), names[rnd() % std::size(names)]});
  return rows;
}

// The ids, in row order, that sqlite3 selects from the same rows.
std::vector<int> SqliteIds(const std::vector<Row>& rows, const std::string& where, bool nocase) {
  test::TTempDir dir;
  std::string script = std::string("PRAGMA case_sensitive_like=") + (nocase ? "OFF" : "ON") +
                       ";\nCREATE TABLE t(seq INTEGER, ID INTEGER, NAME TEXT);\n";
  // The index goes in as seq because ids repeat and can't give the row order. Names are quoted
  // without escaping, so they must not contain an apostrophe.
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string name = rows[i].name.empty() ? "NULL" : "'" + rows[i].name + "'";
    script += "INSERT INTO t VALUES(" + std::to_string(i) + "," + std::to_string(rows[i].id) + "," +
              name + ");\n";
  }
  script += "SELECT ID FROM t WHERE " + where + " ORDER BY seq;\n";
  test::WriteFileBytes(dir.File("q.sql"), script);
  int status = 0;
  std::string out = test::RunCommand("sqlite3 < '" + dir.File("q.sql") + "'", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<int> ids;
  // Blank lines are skipped because std::stoi throws on empty text.
  for (const std::string& line : test::SplitLines(out))
    if (!line.empty()) ids.push_back(std::stoi(line));
  return ids;
}

TEST(MemDSFilter, FilterTextsAgreeWithSqlite) {
  struct Case {
    const char* filter;
    const char* where;  // nullptr: the same text
    bool caseInsensitive;
  };
  // The first two cases share a text: 'b%' takes beta and bob, and Bobby only when case is
  // ignored. The NOT ... OR case tests null logic: for ID 5 with a null name it is false OR
  // unknown, so the row is dropped.
  const Case cases[] = {
      {"NAME LIKE 'b%'", nullptr, false},
      {"NAME LIKE 'b%'", nullptr, true},
      {"NAME LIKE '%h_'", nullptr, false},
      {"NAME LIKE 'A%'", nullptr, true},
      {"ID IN (1, 3, 5, 17)", nullptr, false},
      {"ID BETWEEN 4 AND 9", nullptr, false},
      {"NAME IS NULL", nullptr, false},
      {"NAME IS NOT NULL AND ID < 6", nullptr, false},
      {"NOT (ID BETWEEN 4 AND 9) OR NAME LIKE '%b%'", nullptr, false},
      {"ID >= 10 AND NAME IN ('bob', 'carl')", nullptr, false},
  };
  const std::vector<Row> rows = RandomRows();
  TTestMemDataSet ds(IdName());
  ds.Open();
  Fill(ds, rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + std::string(c.caseInsensitive ? " (nocase)" : ""));
    ds.SetFilterOptions(c.caseInsensitive ? foCaseInsensitive : 0);
    ds.SetFilter(c.filter);
    ds.SetFilteredProp(true);
    const std::vector<int> expected =
        SqliteIds(rows, c.where ? c.where : c.filter, c.caseInsensitive);
    // The rows are chosen so that every text keeps some rows and drops some.
    EXPECT_FALSE(expected.empty());
    EXPECT_LT(expected.size(), rows.size());
    EXPECT_EQ(VisibleIds(ds), expected);
    // Switching the filter off must bring back the full 60 rows, and the next text is then set on
    // an unfiltered dataset.
    ds.SetFilteredProp(false);
    EXPECT_EQ(ds.RecordCount(), static_cast<int>(rows.size()));
  }
}

TEST(MemDSFilter, TextOnAnUnfilteredDatasetWaitsForFiltered) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  Fill(ds, {{1, "a"}, {2, "b"}, {3, "c"}});
  ds.SetFilter("ID > 1");
  EXPECT_EQ(ds.Filter(), "ID > 1");
  // The dataset keeps the text, but its storage doesn't get it until Filtered is on.
  EXPECT_EQ(ds.Data()->FilterText(), "");
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{1, 2, 3}));
  ds.SetFilteredProp(true);
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{2, 3}));
  // Blanks only are no filter.
  ds.SetFilter("   ");
  // Filtered is still on here; the rows return because the blank text reaches the storage as an
  // empty one.
  EXPECT_EQ(ds.Data()->FilterText(), "");
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{1, 2, 3}));
}

TEST(MemDSFilter, OnFilterRecordReadsTheRecordBeingJudged) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  Fill(ds, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
  std::vector<TDataSetState> states;
  ds.SetOnFilterRecord([&](TDataSet* d, bool& accept) {
    states.push_back(d->State());
    accept = d->FieldByName("ID")->AsInteger() % 2 == 0;
  });
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{1, 2, 3, 4}));  // not filtered yet
  ds.SetFilteredProp(true);
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{2, 4}));
  // Without this check the loop below would pass even if the handler had never run.
  ASSERT_FALSE(states.empty());
  for (TDataSetState s : states) EXPECT_EQ(s, dsFilter);
  EXPECT_EQ(ds.State(), dsBrowse);
  // Text and handler together: both must accept.
  ds.SetFilter("ID > 2");
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{4}));
  ds.SetOnFilterRecord(nullptr);
  // Removing the handler filters again at once: ID 3, which it had rejected as odd, returns beside
  // 4.
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{3, 4}));
}

TEST(MemDSFilter, AnExceptionInTheHandlerIsReportedNotRaised) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  Fill(ds, {{1, "a"}, {2, "b"}, {3, "c"}});
  std::vector<std::string> reported;
  // The call returns the handler it replaces, which is put back below so that other tests are not
  // affected.
  TApplicationExceptionHandler previous = SetApplicationExceptionHandler(
      [&](TObject*, const std::exception& e) { reported.push_back(e.what()); });
  ds.SetOnFilterRecord([](TDataSet* d, bool& accept) {
    // Rejecting before the throw makes the outcome visible: record 2 must stay hidden with the
    // others.
    accept = false;
    if (d->FieldByName("ID")->AsInteger() == 2) throw std::runtime_error("bad record");
  });
  EXPECT_NO_THROW(ds.SetFilteredProp(true));
  SetApplicationExceptionHandler(previous);
  // Accept keeps the value the handler gave before it failed.
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{}));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported[0], "bad record");
}

TEST(MemDSFilter, FindOnAnUnfilteredDatasetLeavesItUnfiltered) {
  TTestMemDataSet ds(IdName());
  ds.Open();
  Fill(ds, {{1, "a"}, {2, "b"}, {3, "a"}, {4, "c"}, {5, "a"}});
  ds.SetFilter("NAME = 'a'");
  ds.First();
  // The matches are records 1, 3 and 5. A step past the last one returns false and stays on 5.
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
  EXPECT_FALSE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
  EXPECT_TRUE(ds.FindPrior());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 5);
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
  EXPECT_FALSE(ds.Filtered());
  // The finds used the text, yet none of it may remain in the storage afterwards.
  EXPECT_EQ(ds.Data()->FilterText(), "");
  EXPECT_EQ(VisibleIds(ds), (std::vector<int>{1, 2, 3, 4, 5}));
  // No match: False and the record stays.
  ds.SetFilter("ID > 100");
  ds.First();
  // Standing on the second record shows up a failed find that moves to either end.
  ds.Next();
  EXPECT_FALSE(ds.FindFirst());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

TEST(MemDSFilter, WhileEditingEveryRecordPasses) {
  struct TProbe : TTestMemDataSet {
    using TMemDataSet::RecordFilter;
    using TTestMemDataSet::TTestMemDataSet;
  };
  TProbe ds(IdName());
  ds.Open();
  Fill(ds, {{1, "a"}, {2, "b"}});
  int calls = 0;
  ds.SetOnFilterRecord([&](TDataSet*, bool& accept) {
    ++calls;
    accept = false;
  });
  ds.First();
  ds.Edit();
  // The handler would reject the record, so true together with zero calls shows that it is not
  // consulted during an edit.
  EXPECT_TRUE(ds.RecordFilter(ds.ActiveBuffer()));
  EXPECT_EQ(calls, 0);
  ds.Cancel();
}

}  // namespace
}  // namespace vex
