// Record ordering: IndexFieldNames texts, sorting by several fields checked
// against a vector model, null placement, keeping order on insert and
// update, restoring the arrival order, and a bad text leaving the order be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Exceptions.h"
#include "MemData.h"
#include "RecordStorageSupport.h"
#include "SysUtils.h"

namespace vex {
namespace {

using test::TRecBuf;
using test::TTestData;

// One record's values as the tests keep them outside the storage. An empty Name stands for a null
// NAME field, and FULL NAME has no member here because Put derives it from Id.
struct TRow {
  int32_t Id;
  std::optional<std::string> Name;
  double Score;
};

class TSortedData : public TTestData {
 public:
  // The set is opened here, so a test can add rows at once; the columns must therefore be complete
  // in this list.
  TSortedData()
      : TTestData({{"ID", dtInt32},
                   {"NAME", dtAStr, 20},
                   {"SCORE", dtFloat},
                   {"FULL NAME", dtExtAStr, 20}}) {
    Open();
  }

  // Appends through a temporary record buffer. When a sort is in force the tests expect the row at
  // the place its key gives, not at the end.
  void Add(const TRow& row) {
    TRecBuf rec(*this);
    Put(rec, row);
    AppendRecord(rec);
  }
  // Writes all four fields, so a fresh buffer and one loaded from an existing record end up
  // equally complete. Id 7, for example, gives the FULL NAME "full 7".
  void Put(void* rec, const TRow& row) {
    PutField(F("ID"), rec, &row.Id);
    // An absent name has to be set to null explicitly: in Change the buffer still carries the old
    // record's name, which would otherwise survive the edit.
    if (row.Name)
      PutField(F("NAME"), rec, row.Name->c_str());
    else
      SetNull(F("NAME"), rec, true);
    PutField(F("SCORE"), rec, &row.Score);
    const std::string full = "full " + std::to_string(row.Id);
    PutField(F("FULL NAME"), rec, full.c_str());
  }
  // Updates the current record as a dataset posts an edit.
  void Change(const TRow& row) {
    TRecBuf rec(*this, false);
    // The order of these calls matters: the buffer takes the current record's values first,
    // EditRecord runs before Put changes them, and PostRecord hands over the finished row.
    GetRecord(rec);
    EditRecord(rec);
    Put(rec, row);
    PostRecord(rec);
  }

  // Reads straight from the item's own memory, so a row can be inspected without moving the
  // current record.
  TRow RowOf(PItemHeader item) {
    void* rec = BlockManager().GetRecordPtr(item);
    TRow row{};
    // The fields are copied bytewise because an offset inside a record gives no promise of
    // alignment. The sizes 4 and 8 must match the int32 and float columns.
    std::memcpy(&row.Id, static_cast<char*>(rec) + F("ID")->Offset(), 4);
    std::memcpy(&row.Score, static_cast<char*>(rec) + F("SCORE")->Offset(), 8);
    // The name lies in the record itself as zero-terminated text. It is read just when the null
    // flag is clear; otherwise row.Name stays empty.
    if (!GetNull(F("NAME"), rec))
      row.Name = std::string(static_cast<char*>(rec) + F("NAME")->Offset());
    return row;
  }
  std::vector<TRow> Rows() {
    std::vector<TRow> rows;
    // Follows the links of the list, so the result shows the sort order itself. Items that
    // OmitRecord would leave out are not filtered here.
    for (PItemHeader item = GetFirstItem(); item != nullptr; item = item->Next)
      rows.push_back(RowOf(item));
    return rows;
  }
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const TRow& row : Rows()) ids.push_back(row.Id);
    return ids;
  }
  // Record numbers run 1..RecordCount along the list.
  void ExpectNumbered() {
    int n = 0;
    // No item is skipped, so this check suits lists in which all items are visible; the random
    // test below does its own walk for cached mode.
    for (PItemHeader item = GetFirstItem(); item != nullptr; item = item->Next)
      EXPECT_EQ(item->Order, ++n);
    EXPECT_EQ(RecordCount(), n);
    EXPECT_TRUE(test::IsIntact(*this));
  }
};

// The case-insensitive key of the model. Null becomes an empty string, which compares below any
// name, in line with nulls coming first in ascending order.
std::string Upper(const std::optional<std::string>& s) { return s ? UpperCase(*s) : std::string(); }

// The eight spellings are four words and there are five scores, so 200 rows share at most 20
// case-insensitive keys. Ties are thus certain, and the second sort field really decides.
TEST(RecordOrdering, SortsBySeveralFieldsLikeAVectorModel) {
  TSortedData data;
  // The fixed seed gives the same rows in each run, so a failure can be repeated.
  std::mt19937 random(12345);
  const char* names[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "gamma", "delta", "Delta"};
  std::vector<TRow> model;
  for (int i = 1; i <= 200; ++i) {
    TRow row{i, std::string(names[random() % 8]), static_cast<double>(random() % 5)};
    model.push_back(row);
    data.Add(row);
  }

  // An index text with the directions the model must use for it. The texts also vary the
  // separator, the letter case and the order of CIS and DESC.
  struct TOrder {
    const char* Text;
    bool NameDescending;
    bool ScoreDescending;
  };
  for (const TOrder& order :
       {TOrder{"NAME CIS; SCORE DESC", false, true}, TOrder{"NAME cis desc, SCORE", true, false},
        TOrder{"name DESC CIS;score ASC", true, false}}) {
    SCOPED_TRACE(order.Text);
    // The same data is sorted again without a reset, so the later orders start from an already
    // sorted list.
    data.SetIndexFieldNames(order.Text);
    std::vector<TRow> expected = model;
    // The comparison must be false for equal keys, as std::sort demands a strict ordering; hence
    // the final return false.
    std::sort(expected.begin(), expected.end(), [&](const TRow& a, const TRow& b) {
      const std::string na = Upper(a.Name), nb = Upper(b.Name);
      if (na != nb) return order.NameDescending ? na > nb : na < nb;
      if (a.Score != b.Score) return order.ScoreDescending ? a.Score > b.Score : a.Score < b.Score;
      return false;
    });
    // Equal keys may end in either order: only the keys are compared.
    const std::vector<TRow> actual = data.Rows();
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(Upper(actual[i].Name), Upper(expected[i].Name)) << i;
      EXPECT_EQ(actual[i].Score, expected[i].Score) << i;
    }
    data.ExpectNumbered();
  }

  // Binary order: upper-case letters before lower-case ones.
  data.SetIndexFieldNames("NAME BIN;ID");
  std::vector<TRow> expected = model;
  // With the unique ID as last key no ties are left, so the ids can be compared one by one. In
  // byte order "Beta" comes before "alpha". Each model row has a name, so it can be dereferenced.
  std::sort(expected.begin(), expected.end(), [](const TRow& a, const TRow& b) {
    return std::tie(*a.Name, a.Id) < std::tie(*b.Name, b.Id);
  });
  std::vector<int32_t> expectedIds;
  for (const TRow& row : expected) expectedIds.push_back(row.Id);
  EXPECT_EQ(data.Ids(), expectedIds);

  // Case-sensitive locale order keeps the case variants of a word together.
  data.SetIndexFieldNames("NAME;ID");
  const std::vector<TRow> rows = data.Rows();
  // How "alpha" and "Alpha" rank against each other is left open; the check is that the
  // upper-cased names never step back, so no other word comes between them.
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_LE(Upper(rows[i - 1].Name), Upper(rows[i].Name)) << i;
}

TEST(RecordOrdering, NullsFirstAscendingAndLastDescending) {
  TSortedData data;
  data.Add({1, std::string("b"), 0});
  data.Add({2, std::nullopt, 0});
  data.Add({3, std::string("a"), 0});
  // Null ranks below all values: ascending gives null, "a", "b", that is 2, 3, 1, and descending
  // is the exact reverse.
  data.SetIndexFieldNames("NAME");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{2, 3, 1}));
  data.SetIndexFieldNames("NAME DESC");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 3, 2}));
}

TEST(RecordOrdering, InsertAndUpdateKeepTheOrder) {
  TSortedData data;
  for (int32_t id : {50, 10, 30}) data.Add({id, std::string("x"), 0});
  data.SetIndexFieldNames("ID");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{10, 30, 50}));
  for (int32_t id : {40, 5, 60}) {
    // With the cursor at the start, a row placed by position would land in front. Placing 40
    // between 30 and 50 shows that the key decides.
    data.SetToBegin();
    data.Add({id, std::string("y"), 0});
  }
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{5, 10, 30, 40, 50, 60}));
  // Record numbers follow the sorted list: number 2 is Id 10, and changing it to 55 must move it
  // between 50 and 60.
  data.SetRecordNo(2);
  data.Change({55, std::string("z"), 0});
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{5, 30, 40, 50, 55, 60}));
  // Number 5 is now the 55 moved above; as 1 it has to travel to the front, so moves in both
  // directions are covered.
  data.SetRecordNo(5);
  data.Change({1, std::string("z"), 0});
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{1, 5, 30, 40, 50, 60}));
  data.ExpectNumbered();
}

TEST(RecordOrdering, EmptyTextRestoresTheArrivalOrder) {
  TSortedData data;
  for (int32_t id : {3, 1, 2}) data.Add({id, std::string("x"), 0});
  data.SetIndexFieldNames("ID DESC");
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{3, 2, 1}));
  data.SetToBegin();
  // 9 is the greatest Id and so heads the descending list, although it arrived last.
  data.Add({9, std::string("x"), 0});
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{9, 3, 2, 1}));
  data.SetIndexFieldNames("");
  // Arrival order, then the record inserted while sorted.
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{3, 1, 2, 9}));
  data.ExpectNumbered();
}

TEST(RecordOrdering, IndexFieldNamesSyntax) {
  TSortedData data;
  for (int32_t id : {2, 1}) data.Add({id, std::string("x"), 0});
  struct TCase {
    const char* Text;
    int Columns;
  };
  // Empty parts between separators add no column, so ";;ID;;" counts one. A name with a space
  // needs brackets or either kind of quotes, and the text is returned as given, not normalised.
  for (const TCase& c : {TCase{"ID", 1}, TCase{";;ID;;", 1}, TCase{"NAME DESC;ID", 2},
                         TCase{"[FULL NAME] CIS DESC, ID BIN", 2}, TCase{"'FULL NAME'", 1},
                         TCase{"\"FULL NAME\" asc", 1}}) {
    SCOPED_TRACE(c.Text);
    data.SetIndexFieldNames(c.Text);
    EXPECT_EQ(data.IndexFieldCount(), c.Columns);
    EXPECT_EQ(data.IndexFieldNames(), c.Text);
  }
  data.SetIndexFieldNames("[FULL NAME] CIS DESC, ID BIN");
  // IndexFields gives an untyped pointer, hence the cast. The options belong to their own column:
  // CIS and DESC apply to FULL NAME, BIN to ID.
  auto* first = static_cast<TSortColumn*>(data.IndexFields(0));
  EXPECT_EQ(first->FieldDesc, data.F("FULL NAME"));
  EXPECT_TRUE(first->DescendingOrder);
  EXPECT_EQ(first->SortType, stCaseInsensitive);
  EXPECT_EQ(static_cast<TSortColumn*>(data.IndexFields(1))->SortType, stBinary);
}

// A bad text raises and leaves the previous text, columns and order in
// force, so that later inserts still find their place.
TEST(RecordOrdering, BadIndexFieldNamesKeepsPreviousOrder) {
  TSortedData data;
  for (int32_t id : {3, 1, 2}) data.Add({id, std::string("x"), 0});
  data.SetIndexFieldNames("ID");
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // The texts start with the valid name NAME, so an error may come after a column has already been
  // parsed. Two directions or two sort kinds on one column are refused, and the unquoted FULL NAME
  // is looked up as FULL.
  for (const TCase& c : {TCase{"NAME; ID DESC ASC", "Invalid IndexFieldNames format!"},
                         TCase{"NAME; ID CS BIN", "Invalid IndexFieldNames format!"},
                         TCase{"NAME FOO", "Invalid IndexFieldNames format!"},
                         TCase{"NAME = ID", "Invalid IndexFieldNames format!"},
                         TCase{"NAME; NOPE", "Field NOPE not found"},
                         TCase{"NAME; FULL NAME", "Field FULL not found"}}) {
    SCOPED_TRACE(c.Text);
    try {
      data.SetIndexFieldNames(c.Text);
      // Without this line a text that is wrongly accepted would pass the try block unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(data.IndexFieldNames(), "ID");
    EXPECT_EQ(data.IndexFieldCount(), 1);
  }
  data.SetToBegin();
  data.Add({0, std::string("x"), 0});
  data.SetToEnd();
  data.Add({5, std::string("x"), 0});
  EXPECT_EQ(data.Ids(), (std::vector<int32_t>{0, 1, 2, 3, 5}));
}

// Random insertions, updates and deletions on a sorted list, directly and in
// cached mode (then cancelled): after each step the keys run in order, the
// record numbers are 1..RecordCount and the keys are those of a vector model.
TEST(RecordOrdering, RandomChangesKeepTheListSorted) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "direct");
    TSortedData data;
    std::mt19937 random(cached ? 7 : 3);
    std::vector<int32_t> model;
    for (int i = 0; i < 20; ++i) {
      // Ids lie in 0..49, so duplicates are likely and the model has to be a bag of values, not a
      // set.
      const int32_t id = static_cast<int32_t>(random() % 50);
      data.Add({id, std::string("x"), 0});
      model.push_back(id);
    }
    data.SetIndexFieldNames("ID DESC");
    const std::vector<int32_t> before = data.Ids();
    // Cached mode starts after the twenty rows are in and sorted, so cancelling has exactly that
    // state to return to.
    if (cached) data.SetCachedUpdates(true);
    for (int step = 0; step < 300; ++step) {
      const int op = static_cast<int>(random() % 3);
      // An empty model forces an insert: there would be no record to pick, and the modulo by its
      // size would divide by zero.
      if (op == 0 || model.empty()) {
        const int32_t id = static_cast<int32_t>(random() % 50);
        if (random() % 2 != 0)
          data.SetToBegin();
        else
          data.SetToEnd();
        data.Add({id, std::string("y"), 0});
        model.push_back(id);
      } else {
        data.SetRecordNo(static_cast<int>(random() % model.size()) + 1);
        const int32_t current = data.RowOf(data.GetCurrentItem()).Id;
        // The model is unsorted and holds nothing but ids, so whichever equal entry is found
        // stands for the current record.
        auto at = std::find(model.begin(), model.end(), current);
        ASSERT_NE(at, model.end());
        if (op == 1) {
          const int32_t id = static_cast<int32_t>(random() % 50);
          data.Change({id, std::string("z"), 0});
          *at = id;
        } else {
          data.DeleteRecord();
          model.erase(at);
        }
      }
      std::vector<int32_t> visible;
      int n = 0;
      for (PItemHeader item = data.GetFirstItem(); item != nullptr; item = item->Next) {
        // Omitted items are still linked in the list, but they take no number and have no
        // counterpart in the model.
        if (data.OmitRecord(item)) continue;
        visible.push_back(data.RowOf(item).Id);
        ASSERT_EQ(item->Order + data.RecordNoOffset(), ++n) << "step " << step;
      }
      ASSERT_EQ(data.RecordCount(), n) << "step " << step;
      // Checked from the back, ascending means the visible ids never rise from front to back;
      // duplicates such as 9, 9, 4 are allowed.
      ASSERT_TRUE(std::is_sorted(visible.rbegin(), visible.rend())) << "step " << step;
      std::vector<int32_t> sortedModel = model;
      std::sort(sortedModel.rbegin(), sortedModel.rend());
      // The order check alone would miss a lost or doubled record; comparing with the whole model
      // catches it.
      ASSERT_EQ(visible, sortedModel) << "step " << step;
      ASSERT_TRUE(test::IsIntact(data)) << "step " << step;
    }
    if (cached) {
      data.CancelUpdates();
      EXPECT_EQ(data.Ids(), before);
      data.ExpectNumbered();
    }
  }
}

// Variant values of mixed kinds may compare in a cycle (9 < 10, 10 < "2" as
// texts, "2" < 9 as texts): sorting them keeps every record and stays in bounds.
TEST(RecordOrdering, CyclicVariantOrderKeepsEveryRecord) {
  TTestData data({{"N", dtInt32}, {"V", dtVariant}});
  data.Open();
  const Variant values[] = {Variant(int32_t{10}), Variant("2"), Variant(int32_t{9})};
  // The three values repeat in turn, so each occurs 30 times, and N numbers the records 0..89 to
  // tell them apart.
  for (int32_t i = 0; i < 90; ++i) {
    TRecBuf rec(data);
    data.PutField(data.F("N"), rec, &i);
    data.PutFieldAsVariant(data.F("V"), rec, values[i % 3]);
    data.AppendRecord(rec);
  }
  data.SetIndexFieldNames("V");
  std::vector<int32_t> numbers;
  for (PItemHeader item = data.GetFirstItem(); item != nullptr; item = item->Next) {
    int32_t n;
    std::memcpy(
        &n, static_cast<char*>(data.BlockManager().GetRecordPtr(item)) + data.F("N")->Offset(), 4);
    numbers.push_back(n);
  }
  // A cycle has no correct order, so none is checked. Once sorted, the numbers must be 0..89,
  // which shows that no record was lost or doubled.
  std::sort(numbers.begin(), numbers.end());
  ASSERT_EQ(numbers.size(), 90u);
  for (int32_t i = 0; i < 90; ++i) EXPECT_EQ(numbers[static_cast<size_t>(i)], i);
  EXPECT_EQ(data.RecordCount(), 90);
}

}  // namespace
}  // namespace vex
