// TMemDataSet ranges over integer and date index columns against the rows
// the sqlite3 command selects (null values sort first), and the range life
// cycle: key editing, CancelRange, index changes and the errors.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DateUtils.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"
#include "SqliteRunner.h"

namespace vex {
namespace {

using test::TTestMemDataSet;

// SEQ is unique and identifies a row in comparisons. The two optional members stay null in the
// dataset when they are empty.
struct Row {
  int seq;
  std::optional<int> k;
  std::optional<int> day;  // days after 2024-01-01
};

// Day 30 is 2024-01-31, day 50 is 2024-02-20 and, 2024 being a leap year, day 120 is 2024-04-30.
// The SQL conditions below spell out these dates.
TDateTime DayDate(int day) { return EncodeDate(2024, 1, 1) + day; }

struct RangeFixture {
  std::vector<Row> rows;
  TTestMemDataSet ds{{{"SEQ", dtInt32}, {"K", dtInt32}, {"D", dtDate}}};

  RangeFixture() {
    // The fixed seed keeps the rows the same on each run.
    std::mt19937 rnd(2146);
    for (int i = 1; i <= 50; ++i) {
      Row r{i, std::nullopt, std::nullopt};
      // About one value in six is null. K has just twelve possible values, 0 to 11, for 50 rows,
      // so index keys repeat and the bounds of a range meet ties.
      if (rnd() % 6 != 0) r.k = static_cast<int>(rnd() % 12);
      if (rnd() % 6 != 0) r.day = static_cast<int>(rnd() % 200);
      rows.push_back(r);
    }
    ds.Open();
    for (const Row& r : rows) {
      ds.Append();
      ds.FieldByName("SEQ")->SetAsInteger(r.seq);
      if (r.k) ds.FieldByName("K")->SetAsInteger(*r.k);
      if (r.day) ds.FieldByName("D")->SetAsDateTime(DayDate(*r.day));
      ds.Post();
    }
  }
  // Reads the SEQ numbers in the order of the active index and leaves the cursor at the end.
  std::vector<int> Visible() {
    std::vector<int> seqs;
    ds.First();
    while (!ds.Eof()) {
      seqs.push_back(ds.FieldByName("SEQ")->AsInteger());
      ds.Next();
    }
    return seqs;
  }
  // The visible order kept to the rows sqlite3 selects with `where`.
  std::vector<int> Expected(const std::vector<int>& order, const std::string& where) {
    // D is text in year-month-day form, where comparing strings gives the same result as comparing
    // dates.
    std::string script = "CREATE TABLE t(SEQ INTEGER, K INTEGER, D TEXT);\n";
    for (const Row& r : rows)
      script += "INSERT INTO t VALUES(" + std::to_string(r.seq) + "," +
                (r.k ? std::to_string(*r.k) : "NULL") + "," +
                (r.day ? "date('2024-01-01', '+" + std::to_string(*r.day) + " days')" : "NULL") +
                ");\n";
    script += "SELECT SEQ FROM t WHERE " + where + ";\n";
    std::set<int> selected;
    for (const std::string& line : test::RunSqlite(script)) selected.insert(std::stoi(line));
    std::vector<int> result;
    for (int seq : order)
      if (selected.count(seq)) result.push_back(seq);
    return result;
  }
};

TEST(MemDSRange, RangesAgreeWithSqlite) {
  RangeFixture f;
  struct Case {
    const char* index;
    std::vector<Variant> start, end;
    bool startExclusive, endExclusive;
    const char* where;
  };
  // A null bound differs by side. As a start it lies before the other values, so null rows are
  // included; as an end it sets no upper limit, as in "K >= 9".
  const Variant null = Variant::Null();
  // With two index columns each one is bounded on its own. For K;D a row with K 4 and day 5 is
  // out, although (4, day 5) would lie between the two keys if they were compared as a whole.
  // Bounds given the wrong way round select nothing, hence the condition "0", and a descending
  // index still takes the lower value as start.
  const Case cases[] = {
      {"K", {Variant(3)}, {Variant(8)}, false, false, "K >= 3 AND K <= 8"},
      {"K", {Variant(3)}, {Variant(8)}, true, false, "K > 3 AND K <= 8"},
      {"K", {Variant(3)}, {Variant(8)}, false, true, "K >= 3 AND K < 8"},
      {"K", {Variant(3)}, {Variant(8)}, true, true, "K > 3 AND K < 8"},
      {"K", {null}, {Variant(4)}, false, false, "K IS NULL OR K <= 4"},
      {"K", {Variant(9)}, {null}, false, false, "K >= 9"},
      {"K", {Variant(5)}, {Variant(5)}, false, false, "K = 5"},
      {"K", {Variant(8)}, {Variant(3)}, false, false, "0"},
      {"K DESC", {Variant(3)}, {Variant(8)}, false, false, "K >= 3 AND K <= 8"},
      {"D",
       {Variant::FromDateTime(DayDate(30))},
       {Variant::FromDateTime(DayDate(120))},
       false,
       false,
       "D >= '2024-01-31' AND D <= '2024-04-30'"},
      {"D",
       {Variant::FromDateTime(DayDate(30))},
       {Variant::FromDateTime(DayDate(120))},
       true,
       true,
       "D > '2024-01-31' AND D < '2024-04-30'"},
      {"D",
       {null},
       {Variant::FromDateTime(DayDate(50))},
       false,
       false,
       "D IS NULL OR D <= '2024-02-20'"},
      {"K;D",
       {Variant(2), Variant::FromDateTime(DayDate(10))},
       {Variant(6), null},
       false,
       false,
       "K >= 2 AND K <= 6 AND D >= '2024-01-11'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " " + c.where);
    f.ds.SetIndexFieldNames(c.index);
    // Taken after the index is set and before the range, so it holds all rows in index order. It
    // serves both as input for the expected rows and as the result to find again after
    // CancelRange.
    const std::vector<int> order = f.Visible();
    f.ds.SetRange(c.start, c.end, c.startExclusive, c.endExclusive);
    EXPECT_TRUE(f.ds.Ranged());
    EXPECT_EQ(f.Visible(), f.Expected(order, c.where));
    // The record count has to follow the range as well, not just the navigation.
    EXPECT_EQ(f.ds.RecordCount(), static_cast<int>(f.Expected(order, c.where).size()));
    f.ds.CancelRange();
    EXPECT_FALSE(f.ds.Ranged());
    EXPECT_EQ(f.Visible(), order);
  }
}

TEST(MemDSRange, KeysEditedInSetKeyState) {
  RangeFixture f;
  f.ds.SetIndexFieldNames("K");
  const std::vector<int> order = f.Visible();
  // In dsSetKey the assignments to fields go into the key being edited and not into a record.
  f.ds.SetRangeStart();
  EXPECT_EQ(f.ds.State(), dsSetKey);
  f.ds.FieldByName("K")->SetAsInteger(4);
  f.ds.SetKeyExclusive(true);
  EXPECT_TRUE(f.ds.KeyExclusive());
  // Moves on to the end key. The exclusive flag belongs to each key separately, so it reads false
  // here although the start key has it set.
  f.ds.SetRangeEnd();
  EXPECT_FALSE(f.ds.KeyExclusive());
  f.ds.FieldByName("K")->SetAsInteger(7);
  // Leaves dsSetKey and applies both keys together, with 4 excluded and 7 included.
  f.ds.ApplyRange();
  EXPECT_EQ(f.ds.State(), dsBrowse);
  EXPECT_EQ(f.Visible(), f.Expected(order, "K > 4 AND K <= 7"));
  // EditRangeEnd keeps the start key; CancelRange keeps both keys.
  f.ds.EditRangeEnd();
  // The field shows the stored end key, 7, so a later edit starts from the previous value.
  EXPECT_EQ(f.ds.FieldByName("K")->AsInteger(), 7);
  f.ds.FieldByName("K")->SetAsInteger(10);
  f.ds.ApplyRange();
  EXPECT_EQ(f.Visible(), f.Expected(order, "K > 4 AND K <= 10"));
  f.ds.CancelRange();
  f.ds.EditRangeStart();
  // The start value and its exclusive flag have both outlived the change of the end key and the
  // cancelled range.
  EXPECT_EQ(f.ds.FieldByName("K")->AsInteger(), 4);
  EXPECT_TRUE(f.ds.KeyExclusive());
  // Leaving dsSetKey without a change applies nothing.
  f.ds.ApplyRange();
  EXPECT_FALSE(f.ds.Ranged());
  EXPECT_EQ(f.Visible(), order);
}

TEST(MemDSRange, IndexChangeClearsTheRange) {
  RangeFixture f;
  f.ds.SetIndexFieldNames("K");
  f.ds.SetRange({Variant(2)}, {Variant(3)});
  ASSERT_TRUE(f.ds.Ranged());
  f.ds.SetIndexFieldNames("K");  // unchanged: the range stays
  EXPECT_TRUE(f.ds.Ranged());
  // Another index makes the old bounds meaningless, so the range is dropped and all 50 rows are
  // back.
  f.ds.SetIndexFieldNames("D");
  EXPECT_FALSE(f.ds.Ranged());
  EXPECT_EQ(f.ds.RecordCount(), 50);
  // The keys of the old index are gone.
  f.ds.EditRangeStart();
  EXPECT_TRUE(f.ds.FieldByName("K")->IsNull());
  // Post ends key editing too and returns the dataset to browsing.
  f.ds.Post();
  EXPECT_EQ(f.ds.State(), dsBrowse);
}

TEST(MemDSRange, Errors) {
  RangeFixture f;
  try {
    // The fixture sets no index, so there are no key columns to take a bound.
    f.ds.SetRangeStart();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "No index currently active");
  }
  // The failed call must not leave the dataset in dsSetKey.
  EXPECT_THROW(f.ds.SetRange({Variant(1)}, {Variant(2)}), EDatabaseError);
  EXPECT_EQ(f.ds.State(), dsBrowse);
  try {
    // Outside key editing there is no current key, so even reading the flag raises an error.
    f.ds.KeyExclusive();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Dataset not in edit or insert mode");
  }
  EXPECT_THROW(f.ds.SetKeyExclusive(true), EDatabaseError);
  // Closing drops the range.
  f.ds.SetIndexFieldNames("K");
  f.ds.SetRange({Variant(2)}, {Variant(3)});
  f.ds.Close();
  EXPECT_FALSE(f.ds.Ranged());
  // Opening again must not bring the old bounds back.
  f.ds.Open();
  EXPECT_FALSE(f.ds.Ranged());
}

}  // namespace
}  // namespace vex
