/*
 * Exercises the virtual data base class through the vector source with no engine connection, so
 * plans that the engine would normally supply are built by hand. A source is created and described
 * first, then filled with rows. Constraint items go into a plan, and the plan is handed to the
 * pricing, index or scan calls. A plan that uses a local index needs a fixed order of calls: get
 * the index, store its version in the plan, prepare the filter, then search or open. Row positions
 * come back as bookmarks, and -1 stands for no row.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CRVirtualData.h"
#include "VectorVirtualData.h"

namespace vex::test {
namespace {

// The argument order differs from the frequency of use: length and scale come before the key
// flags, so a key column without a length is written Col("ID", dtInt32, 0, 0, true, true).
TVectorColumn Col(const std::string& name, Word type, Word length = 0, Word scale = 0,
                  bool key = false, bool notNull = false) {
  return {name, type, length, scale, key, notNull};
}

// A described source with the columns.
std::unique_ptr<TVectorVirtualData> Source(std::vector<TVectorColumn> columns) {
  auto data = std::make_unique<TVectorVirtualData>(std::move(columns));
  // Describing here lets a test index Fields() right after the call, as the hidden column test
  // does. Rows may be added afterwards.
  data->DescribeFields(nullptr);
  return data;
}

// The number is stored twice, in the typed member and in the Variant. Both must agree, since a
// comparison may read one and a conversion the other.
TVirtualValue IntValue(int64_t v) {
  TVirtualValue value;
  value.ValueType = vrInteger;
  value.IntValue = v;
  value.Value = Variant(v);
  return value;
}

TVirtualValue FloatValue(double v) {
  TVirtualValue value;
  value.ValueType = vrFloat;
  value.FloatValue = v;
  value.Value = Variant(v);
  return value;
}

TVirtualValue TextValue(const std::string& v) {
  TVirtualValue value;
  value.ValueType = vrAnsiString;
  value.AnsiStrValue = v;
  value.Value = Variant(AnsiString(v));
  return value;
}

// The value is placed in the item directly, so ArgIndex stays 1 even where a filter holds two
// items. SimpleCompare is set for all items built here.
TVirtualConstraintItem Item(int field, TExpressionType op, TVirtualValue value) {
  TVirtualConstraintItem item;
  item.FieldIndex = field;
  item.ArgIndex = 1;
  item.Operation = op;
  item.Value = std::move(value);
  item.SimpleCompare = true;
  return item;
}

// A single integer key drops its NOT NULL, while a single text key keeps it. With two keys the
// columns carry NOT NULL and the key moves to a clause at the end. A float column becomes
// FLOAT(20, 0) without a scale and NUMERIC(10, 2) with one. Double quotes and backquotes around a
// name are stripped, but square brackets count as part of the name and get bracketed again, so [s]
// becomes [[s]].
TEST(CRVirtualData, CreateSQLDeclaresKeysTypesAndQuotedNames) {
  const struct {
    const char* Name;
    std::vector<TVectorColumn> Columns;
    const char* Expected;
  } cases[] = {
      {"single integer key, wide text",
       {Col("ID", dtInt32, 0, 0, true, true), Col("NAME", dtWStr, 30)},
       "CREATE TABLE VT(ID INTEGER PRIMARY KEY, NAME WVARCHAR(30))"},
      {"no key",
       {Col("A", dtInt32), Col("B", dtFloat, 20), Col("C", dtFloat, 10, 2)},
       "CREATE TABLE VT(A INTEGER, B FLOAT(20, 0), C NUMERIC(10, 2))"},
      {"two keys",
       {Col("A", dtInt32, 0, 0, true, true), Col("B", dtAStr, 10, 0, true, true)},
       "CREATE TABLE VT(A INTEGER NOT NULL, B VARCHAR(10) NOT NULL, PRIMARY KEY(A, B))"},
      {"single text key keeps NOT NULL",
       {Col("K", dtAStr, 5, 0, true, true)},
       "CREATE TABLE VT(K VARCHAR(5) PRIMARY KEY NOT NULL)"},
      {"names that need brackets",
       {Col("order", dtInt32), Col("2nd", dtInt32), Col("a-b", dtInt32), Col("\"q\"", dtInt32),
        Col("`r`", dtInt32), Col("[s]", dtInt32), Col("ok_$1", dtInt32)},
       "CREATE TABLE VT([order] INTEGER, [2nd] INTEGER, [a-b] INTEGER, q INTEGER, r INTEGER, "
       "[[s]] INTEGER, ok_$1 INTEGER)"},
      {"other kinds",
       {Col("D", dtDateTime), Col("M", dtMemo), Col("G", dtGuid, 38), Col("X", dtVariant),
        Col("T", dtBool)},
       "CREATE TABLE VT(D DATETIME, M TEXT, G GUID(38), X BLOB, T BOOLEAN)"},
      {"no fields", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Source(c.Columns)->GetCreateSQL(), c.Expected);
  }
}

TEST(CRVirtualData, HiddenColumnsAreDeclaredHidden) {
  auto data = Source({Col("A", dtInt32), Col("B", dtInt32)});
  // The flag is changed after the source was described and still shows in the text, so
  // GetCreateSQL has to read the fields at the time of the call.
  data->Fields()[1].Hidden = true;
  EXPECT_EQ(data->GetCreateSQL(), "CREATE TABLE VT(A INTEGER, B HIDDEN INTEGER)");
}

TEST(CRVirtualData, DescribeFieldsOfAnInactiveSourceFails) {
  TVectorVirtualData data({Col("A", dtInt32)});
  data.SetActive(false);
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the message and rethrows, because EXPECT_THROW sees the
          // exception type alone.
          data.DescribeFields(nullptr);
        } catch (const EVirtualQueryError& e) {
          EXPECT_STREQ(e.what(), "Source dataset is not active");
          throw;
        }
      },
      EVirtualQueryError);
}

// A rowid item costs 1, a key item 5 and a plain item 10, and the costs add up: two plain items
// give 20. An unused item adds nothing next to a key, and a plan with no usable item costs 30.
TEST(CRVirtualData, PlanCostCountsRowidKeyAndPlainItems) {
  auto data = Source({Col("K", dtInt32, 0, 0, true), Col("A", dtInt32), Col("B", dtInt32)});
  const struct {
    const char* Name;
    std::vector<int> Fields;
    int Expected;
  } cases[] = {
      {"no usable item", {}, 30},       {"unused only", {kUnusedFieldIndex}, 30},
      {"rowid", {kRowidFieldIndex}, 1}, {"key", {0}, 5},
      {"two plain", {1, 2}, 20},        {"key and unused", {0, kUnusedFieldIndex}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVirtualConstraint plan;
    for (int f : c.Fields) plan.Items.push_back(Item(f, ntEqual, IntValue(1)));
    // Starting from -1 makes a call that leaves the cost unset fail, as no expected cost is
    // negative.
    int cost = -1;
    data->PrepareConstraints(&plan, cost);
    EXPECT_EQ(cost, c.Expected);
  }
}

// The result is the order of the stored value against the argument: stored 1.0 against 1.0 + 1e-9
// gives -1. A difference of 1e-13 is inside the default tolerance and counts as equal.
TEST(CRVirtualData, FloatComparisonUsesTheTolerance) {
  auto data = Source({Col("F", dtFloat)});
  data->AddRow({Variant(1.0)});
  TVectorRow& row = data->Rows()[0];
  // The field argument carries a number in a pointer, counted from 1, so this names the first
  // column and is not an address to read.
  void* field = reinterpret_cast<void*>(intptr_t{1});
  EXPECT_EQ(data->CompareFloat(field, &row, 1.0 + 1e-13), 0);
  EXPECT_EQ(data->CompareFloat(field, &row, 1.0 + 1e-9), -1);
  EXPECT_EQ(data->CompareFloat(field, &row, 1.0 - 1e-9), 1);
  // The tolerance is a global and takes effect on the next comparison. With 0.5, the gap of 0.4 to
  // 1.4 counts as equal and the gap of 0.6 to 1.6 does not.
  FloatCompareTolerance = 0.5;
  EXPECT_EQ(data->CompareFloat(field, &row, 1.4), 0);
  EXPECT_EQ(data->CompareFloat(field, &row, 1.6), -1);
  FloatCompareTolerance = 0;
  EXPECT_EQ(data->CompareFloat(field, &row, 1.4), -1);
}

// No case folding or language order applies: b is above B, and the accented letter is above both.
// An integer against a text column gives -2, which is distinct from the three order results, so a
// caller must not test just for a negative number.
TEST(CRVirtualData, StringComparisonIsByCodeUnit) {
  auto data = Source({Col("S", dtWStr, 10)});
  data->AddRow({Variant(std::u16string(u"b"))});
  TVectorRow& row = data->Rows()[0];
  void* field = reinterpret_cast<void*>(intptr_t{1});
  EXPECT_EQ(data->CompareWideString(field, &row, u"B"), 1);  // 'b' > 'B'
  EXPECT_EQ(data->CompareWideString(field, &row, u"b"), 0);
  EXPECT_EQ(data->CompareWideString(field, &row, u"\u00e9"), -1);
  EXPECT_EQ(data->CompareVariant(field, &row, Variant(1)), -2);
}

// A source over the integers 3, 2, 1, 2, 2 (and a null when withNull) with a
// local index on the column for a plan with one item.
struct IndexCase {
  std::unique_ptr<TVectorVirtualData> Data;
  TVirtualConstraint Plan;
  TVirtualLocalIndex* Index = nullptr;
};

// The values sort to 1, 2, 2, 2, 3, so the entry positions are 0 to 4. With nulls, three of them
// sort in front and the values move to positions 3 to 7.
IndexCase IndexedSource(TExpressionType op, int64_t value, bool withNull) {
  IndexCase c;
  c.Data = Source({Col("N", dtInt32)});
  for (int v : {3, 2, 1, 2, 2}) c.Data->AddRow({Variant(v)});
  // Inserting at 0, 2 and 4 gives null, 3, null, 2, null, 1, 2, 2, so the nulls are scattered
  // before the sort has to gather them.
  if (withNull)  // several nulls, among the values
    for (int i = 0; i < 3; ++i)
      c.Data->Rows().insert(c.Data->Rows().begin() + 2 * i,
                            TVectorRow{0, false, {Variant::Null()}});
  // The inserted rows have bookmark 0 and shift the ones behind them, so all bookmarks are
  // numbered again from 1 before an index is built over the rows.
  for (size_t i = 0; i < c.Data->Rows().size(); ++i) c.Data->Rows()[i].Bookmark = int64_t(i) + 1;
  c.Plan.Items.push_back(Item(0, op, IntValue(value)));
  c.Plan.ItemIndex = 0;
  // The plan remembers both the index position and the version it was made under.
  // ConstraintLocalIndex needs the pair to tell a live index from a cleared one.
  c.Plan.LocalIndex = c.Data->GetLocalIndex(&c.Plan);
  c.Plan.LocalIndexVersion = c.Data->LocalIndexVersion();
  c.Data->PrepareFilter(&c.Plan);
  c.Index = c.Data->ConstraintLocalIndex(c.Plan);
  return c;
}

// The search returns the first entry of the matching run. In 1, 2, 2, 2, 3 equal to 2 starts at 1
// and more than 2 starts at 4. A "less" search starts behind the nulls, at 3, because a null
// satisfies no comparison. The result is also left in CurrentItem, including -1 for no match.
TEST(CRVirtualData, LocalIndexFindsTheFirstMatchingEntry) {
  const struct {
    const char* Name;
    TExpressionType Op;
    int64_t Value;
    bool WithNull;
    int Expected;
  } cases[] = {
      {"equal", ntEqual, 2, false, 1},
      {"more", ntMore, 2, false, 4},
      {"less", ntLess, 2, false, 0},
      {"more or equal", ntMoreEqual, 2, false, 1},
      {"less or equal", ntLessEqual, 2, false, 0},
      {"equal, absent", ntEqual, 5, false, -1},
      {"more than all", ntMore, 3, false, -1},
      {"less than all", ntLess, 1, false, -1},
      {"less, after the nulls", ntLess, 2, true, 3},
      {"less than all, after the nulls", ntLess, 1, true, -1},
      {"equal, after the nulls", ntEqual, 1, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    IndexCase ic = IndexedSource(c.Op, c.Value, c.WithNull);
    ASSERT_NE(ic.Index, nullptr);
    EXPECT_TRUE(ic.Plan.Items[0].NativeCompare);
    EXPECT_EQ(ic.Index->GetItem(&ic.Plan), c.Expected);
    EXPECT_EQ(ic.Plan.CurrentItem, c.Expected);
    EXPECT_EQ(ic.Index->StartIndex(), c.WithNull ? 3 : 0);
  }
}

// GetNextItem is given the position to test, not the one before it. Position 4 holds a 3, so the
// run of 2 ends and the answer is -1, yet CurrentItem stays at 4. Position 5 is past the last
// entry, and there CurrentItem becomes -1 too.
TEST(CRVirtualData, LocalIndexNextItemStopsAtTheEndOfTheRun) {
  IndexCase ic = IndexedSource(ntEqual, 2, false);
  ASSERT_EQ(ic.Index->GetItem(&ic.Plan), 1);
  EXPECT_EQ(ic.Index->GetNextItem(2, &ic.Plan), 2);
  EXPECT_EQ(ic.Index->GetNextItem(3, &ic.Plan), 3);
  EXPECT_EQ(ic.Index->GetNextItem(4, &ic.Plan), -1);
  EXPECT_EQ(ic.Plan.CurrentItem, 4);
  EXPECT_EQ(ic.Index->GetNextItem(5, &ic.Plan), -1);  // past the end
  EXPECT_EQ(ic.Plan.CurrentItem, -1);
}

// PrepareFilter turns the text into the integer 7, blanks included, which allows the native
// comparison in the index. Open then gives bookmark 2, the row that holds 7.
TEST(CRVirtualData, TextConstraintOnAnIntegerIndexBecomesAnInteger) {
  auto data = Source({Col("N", dtInt32)});
  for (int v : {5, 7}) data->AddRow({Variant(v)});
  TVirtualConstraint plan;
  plan.Items.push_back(Item(0, ntEqual, TextValue(" 7 ")));
  plan.ItemIndex = 0;
  plan.LocalIndex = data->GetLocalIndex(&plan);
  plan.LocalIndexVersion = data->LocalIndexVersion();
  data->PrepareFilter(&plan);
  EXPECT_EQ(plan.Items[0].Value.ValueType, vrInteger);
  EXPECT_EQ(plan.Items[0].Value.IntValue, 7);
  EXPECT_TRUE(plan.Items[0].NativeCompare);
  EXPECT_EQ(data->Open(&plan), 2);
}

TEST(CRVirtualData, ClearedIndexesAreNotReachableFromOldPlans) {
  IndexCase ic = IndexedSource(ntEqual, 2, false);
  ASSERT_NE(ic.Index, nullptr);
  ic.Data->ClearLocalIndexes();
  EXPECT_EQ(ic.Data->LocalIndexCount(), 0);
  // The plan still holds its old position and version. The lookup has to answer null here, since
  // the index held pointers to rows and the position no longer refers to it.
  EXPECT_EQ(ic.Data->ConstraintLocalIndex(ic.Plan), nullptr);
  // A new index at the same position is not the old plan's either.
  int again = ic.Data->GetLocalIndex(&ic.Plan);
  // The position is the same as before, so the position alone would accept the new index. The
  // version stored in the plan is what tells them apart.
  EXPECT_EQ(again, ic.Plan.LocalIndex);
  EXPECT_EQ(ic.Data->ConstraintLocalIndex(ic.Plan), nullptr);
  ic.Data->DropLocalIndex("N");
  EXPECT_EQ(ic.Data->LocalIndexCount(), 0);
}

// Open returns the bookmark itself when the row is live. A text or a whole float is accepted as a
// number ("3" gives 3, 1.0 gives 1), whereas 2.5 is not rounded to a neighbouring row. Row 2 is
// deleted, so its bookmark is in range and still finds nothing.
TEST(CRVirtualData, RowidEqualOpensOnlyALiveRow) {
  auto data = Source({Col("N", dtInt32)});
  for (int v : {10, 20, 30}) data->AddRow({Variant(v)});
  data->Rows()[1].Deleted = true;
  const struct {
    const char* Name;
    TVirtualValue Value;
    int64_t Expected;
  } cases[] = {
      {"present", IntValue(3), 3},       {"beyond the last row", IntValue(5), -1},
      {"zero", IntValue(0), -1},         {"negative", IntValue(-1), -1},
      {"deleted", IntValue(2), -1},      {"null", TVirtualValue{}, -1},
      {"fraction", FloatValue(2.5), -1}, {"whole float", FloatValue(1.0), 1},
      {"text", TextValue("3"), 3},       {"bad text", TextValue("x"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVirtualConstraint filter;
    filter.Items.push_back(Item(kRowidFieldIndex, ntEqual, c.Value));
    EXPECT_EQ(data->Open(&filter), c.Expected);
  }
}

// The second item, rowid above 0, holds for both rows, so the -1 comes from the null value alone.
// This includes "not equal", where a plain negation of "equal" would let rows through.
TEST(CRVirtualData, NullConstraintValueMatchesNoRow) {
  auto data = Source({Col("N", dtInt32)});
  for (int v : {1, 2}) data->AddRow({Variant(v)});
  for (int field : {kRowidFieldIndex, 0}) {
    for (TExpressionType op : {ntEqual, ntMore, ntLess, ntMoreEqual, ntLessEqual, ntNoEqual}) {
      SCOPED_TRACE(std::to_string(field) + " op " + std::to_string(op));
      TVirtualConstraint filter;
      filter.Items.push_back(Item(field, op, TVirtualValue{}));
      filter.Items.push_back(Item(kRowidFieldIndex, ntMore, IntValue(0)));
      EXPECT_EQ(data->Open(&filter), -1);
    }
  }
}

// Next takes the previous bookmark and applies the filter again, and Eof of the returned bookmark
// ends the loop. With rowid above 5 the scan opens at 6.
TEST(CRVirtualData, RowidRangeWalksTheRows) {
  auto data = Source({Col("N", dtInt32)});
  for (int v = 1; v <= 8; ++v) data->AddRow({Variant(v)});
  TVirtualConstraint filter;
  filter.Items.push_back(Item(kRowidFieldIndex, ntMore, IntValue(5)));
  std::vector<int64_t> seen;
  for (int64_t b = data->Open(&filter); !TVirtualData::Eof(b); b = data->Next(b, &filter))
    seen.push_back(b);
  EXPECT_EQ(seen, (std::vector<int64_t>{6, 7, 8}));
}

// The column decides the target type, except that 2.5 for an integer column stays a float instead
// of losing its fraction. A column type without a conversion yields an empty value. Text that is
// no number raises an exception for an integer column.
TEST(CRVirtualData, ConstraintValuesConvertToTheFieldType) {
  auto data = Source({Col("A", dtAStr, 10), Col("W", dtWStr, 10), Col("I", dtInt32),
                      Col("F", dtFloat), Col("C", dtCurrency), Col("D", dtDate), Col("B", dtBool),
                      Col("Y", dtBlob), Col("O", dtObject)});
  TVirtualValue blob;
  blob.ValueType = vrBlob;
  blob.Value = VarByteArrayOf("hi", 2);
  const struct {
    const char* Name;
    int Field;
    TVirtualValue Value;
    TVarType Type;
    std::string Text;
  } cases[] = {
      {"integer as ANSI text", 0, IntValue(12), varString, "12"},
      {"float as wide text", 1, FloatValue(1.5), varUString, "1.5"},
      {"blob as text", 0, blob, varString, "hi"},
      {"text as integer", 2, TextValue("42"), 0x14, "42"},
      {"float stays float", 2, FloatValue(2.5), 5, "2.5"},
      {"text as float", 3, TextValue("0.25"), 5, "0.25"},
      {"float as currency", 4, FloatValue(1.25), 6, "1.25"},
      {"text as date", 5, TextValue("2020-01-02"), 7, "2020-01-02"},
      {"number as Boolean", 6, IntValue(0), varBoolean, "False"},
      {"text as Boolean", 6, TextValue("true"), varBoolean, "True"},
      {"text as bytes", 7, TextValue("ab"), 0x2011, "ab"},
      {"other type", 8, IntValue(1), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Variant v = data->ConvertConstraintValue(c.Field, c.Value);
    EXPECT_EQ(v.VType(), c.Type);
    // Bytes are compared by data pointer and element count, and the date by its day number:
    // 2020-01-02 is day 43832. The other values are compared through their text.
    if (c.Type == 0x2011)
      EXPECT_EQ(std::string(static_cast<const char*>(v.Data()), v.ElementCount()), c.Text);
    else if (c.Type == 7)
      EXPECT_DOUBLE_EQ(v.ToDouble(), 43832.0);
    else
      EXPECT_EQ(v.ToAnsiString(), c.Text);
  }
  EXPECT_THROW(data->ConvertConstraintValue(2, TextValue("abc")), Exception);
}

}  // namespace
}  // namespace vex::test
