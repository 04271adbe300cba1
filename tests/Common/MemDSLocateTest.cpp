// TMemDataSet Locate, LocateEx and Lookup: answers against the rows the
// sqlite3 command selects with the equivalent WHERE over the same rows, the
// binary search over a sorted storage (counted comparisons), and the edge
// cases of the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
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

using test::TTestField;
using test::TTestMemDataSet;

// A storage that counts the value comparisons of the searches.
class TCountingData : public test::TTestData {
 public:
  using TTestData::TTestData;
  int Comparisons = 0;
  int InternalCompareFieldValue(const void* valuePtr, Word valueType, const void* fieldBuf,
                                Word fieldType, int fieldLength, bool hasParent, bool isFixed,
                                TCompareOptions options) override {
    ++Comparisons;
    return TTestData::InternalCompareFieldValue(valuePtr, valueType, fieldBuf, fieldType,
                                                fieldLength, hasParent, isFixed, options);
  }
};

std::vector<TTestField> Columns() {
  return {{"SEQ", dtInt32}, {"K", dtInt32}, {"S", dtAStr, 20}, {"N", dtInt32}, {"E", dtExtended}};
}

struct Row {
  int seq;
  std::optional<int> k;
  std::optional<std::string> s;
  int n;
};

class LocateFixture {
 public:
  explicit LocateFixture(const std::vector<Row>& rows) : Rows(rows) {
    auto data = std::make_unique<TCountingData>(Columns());
    Counter = data.get();
    ds.SetData(std::move(data));
    ds.Open();
    for (const Row& r : rows) {
      ds.Append();
      ds.FieldByName("SEQ")->SetAsInteger(r.seq);
      if (r.k) ds.FieldByName("K")->SetAsInteger(*r.k);
      if (r.s) ds.FieldByName("S")->SetAsString(*r.s);
      ds.FieldByName("N")->SetAsInteger(r.n);
      ds.Post();
    }
  }
  int Seq() { return ds.FieldByName("SEQ")->AsInteger(); }
  // SEQ of the visible records in the dataset's order.
  std::vector<int> Order() {
    std::vector<int> seqs;
    ds.First();
    while (!ds.Eof()) {
      seqs.push_back(Seq());
      ds.Next();
    }
    return seqs;
  }
  // The SEQ values sqlite3 selects with `where`.
  std::set<int> Selected(const std::string& where) {
    auto known = FSelected.find(where);
    if (known != FSelected.end()) return known->second;
    std::string script = "CREATE TABLE t(SEQ INTEGER, K INTEGER, S TEXT, N INTEGER);\n";
    for (const Row& r : Rows)
      script += "INSERT INTO t VALUES(" + std::to_string(r.seq) + "," +
                (r.k ? std::to_string(*r.k) : "NULL") + "," +
                test::SqlText(r.s.value_or(""), !r.s) + "," + std::to_string(r.n) + ");\n";
    script += "SELECT SEQ FROM t WHERE " + where + ";\n";
    std::set<int> seqs;
    for (const std::string& line : test::RunSqlite(script)) seqs.insert(std::stoi(line));
    FSelected[where] = seqs;
    return seqs;
  }
  // The first record of the dataset's order among `selected`, 0 for none.
  int FirstOf(const std::set<int>& selected) {
    for (int seq : Order())
      if (selected.count(seq)) return seq;
    return 0;
  }
  void StandOn(int index) {
    ds.First();
    ds.MoveBy(index);
  }

  std::vector<Row> Rows;
  TTestMemDataSet ds{Columns()};
  TCountingData* Counter = nullptr;

 private:
  std::map<std::string, std::set<int>> FSelected;
};

std::vector<Row> RandomRows(unsigned seed, int count) {
  std::mt19937 rnd(seed);
  const char* names[] = {"alpha", "Alpha", "ALPHA", "beta", "Beta", "bob",
                         "Bobby", "carl",  "dave",  "Dave", "eve"};
  std::vector<Row> rows;
  for (int i = 1; i <= count; ++i) {
    Row r{i, std::nullopt, std::nullopt, static_cast<int>(rnd() % 5)};
    if (rnd() % 8 != 0) r.k = static_cast<int>(rnd() % 13);
    if (rnd() % 8 != 0) r.s = names[rnd() % std::size(names)];
    rows.push_back(r);
  }
  return rows;
}

struct LocateCase {
  std::string name;
  std::string fields;
  Variant values;
  TLocateExOptions options;
  std::string where;
};

std::vector<LocateCase> Cases() {
  std::vector<LocateCase> cases;
  for (int k : {0, 5, 12, 13})
    cases.push_back({"K=" + std::to_string(k), "K", Variant(k), 0, "K = " + std::to_string(k)});
  for (const char* s : {"bob", "Bob", "dave", "zed", "ALPHA"}) {
    const std::string lit = test::SqlText(s);
    cases.push_back({std::string("S=") + s, "S", Variant(s), 0, "S = " + lit});
    cases.push_back({std::string("S~") + s, "S", Variant(s), lxCaseInsensitive,
                     "S = " + lit + " COLLATE NOCASE"});
  }
  cases.push_back({"S^b", "S", Variant("b"), lxPartialKey, "substr(S, 1, 1) = 'b'"});
  cases.push_back({"S^bo~", "S", Variant("bo"), lxPartialKey | lxCaseInsensitive,
                   "substr(S, 1, 2) = 'bo' COLLATE NOCASE"});
  cases.push_back({"S^A", "S", Variant("A"), lxPartialKey, "substr(S, 1, 1) = 'A'"});
  cases.push_back(
      {"K;S", "K;S", VarArrayOf({Variant(5), Variant("beta")}), 0, "K = 5 AND S = 'beta'"});
  cases.push_back(
      {"S;K", "S;K", VarArrayOf({Variant("Dave"), Variant(3)}), 0, "S = 'Dave' AND K = 3"});
  cases.push_back({"S;K~", "S;K", VarArrayOf({Variant("dave"), Variant(3)}), lxCaseInsensitive,
                   "S = 'dave' COLLATE NOCASE AND K = 3"});
  cases.push_back({"K null", "K", Variant::Null(), 0, "K IS NULL"});
  cases.push_back({"K null;S", "K;S", VarArrayOf({Variant::Null(), Variant("bob")}), 0,
                   "K IS NULL AND S = 'bob'"});
  cases.push_back(
      {"S null;K", "S;K", VarArrayOf({Variant::Null(), Variant(7)}), 0, "S IS NULL AND K = 7"});
  // A short array leaves the last keys Null.
  cases.push_back({"K;S short", "K;S", VarArrayOf({Variant(4)}), 0, "K = 4 AND S IS NULL"});
  for (int k : {0, 6, 12})
    cases.push_back(
        {"K>=" + std::to_string(k), "K", Variant(k), lxNearest, "K >= " + std::to_string(k)});
  return cases;
}

TEST(MemDSLocate, AnswersAgreeWithSqliteUnderEveryOrder) {
  for (unsigned seed : {146u, 2146u}) {
    LocateFixture f(RandomRows(seed, 70));
    for (const char* index : {"", "K", "S", "K;S", "S CIS", "K DESC;S", "S;K", "N;K"}) {
      f.ds.SetIndexFieldNames(index);
      for (const LocateCase& c : Cases()) {
        SCOPED_TRACE(std::to_string(seed) + " [" + index + "] " + c.name);
        const std::set<int> selected = f.Selected(c.where);
        const int expected = f.FirstOf(selected);
        f.StandOn(9);
        const int before = f.Seq();
        const bool found = f.ds.LocateEx(c.fields, c.values, c.options);
        if (c.options & lxNearest && selected.empty()) {
          // Nothing is not below the key: the search runs off the end.
          EXPECT_TRUE(found);
          f.ds.Last();
          continue;
        }
        EXPECT_EQ(found, expected != 0);
        EXPECT_EQ(f.Seq(), found ? expected : before);
        // Locate with the framework's options answers the same.
        if (!(c.options & lxNearest)) {
          f.StandOn(9);
          EXPECT_EQ(f.ds.Locate(c.fields, c.values, c.options), expected != 0);
          EXPECT_EQ(f.Seq(), found ? expected : before);
        }
        // Lookup is exact and case-sensitive, and never moves.
        if (c.options == 0) {
          f.StandOn(9);
          const Variant seq = f.ds.Lookup(c.fields, c.values, "SEQ");
          EXPECT_EQ(seq.IsNull() ? 0 : seq.ToInt32(), expected);
          EXPECT_EQ(f.Seq(), before);
        }
      }
    }
  }
}

// Unique keys in a scrambled arrival order, sorted by the index.
std::vector<Row> UniqueRows(int count) {
  std::vector<Row> rows;
  std::mt19937 rnd(46);
  for (int i = 0; i < count; ++i)
    rows.push_back({i + 1, (i * 7) % count,
                    std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i), i % 10});
  std::shuffle(rows.begin(), rows.end(), rnd);
  return rows;
}

TEST(MemDSLocate, BinarySearchWhereTheOrderAllowsIt) {
  LocateFixture f(UniqueRows(256));
  struct Case {
    const char* index;
    const char* fields;
    Variant values;
    TLocateExOptions options;
    bool binary;
  };
  // The key sought lies far into the order, where a scan costs over 100
  // comparisons and the binary search about 2 log2(256).
  const Case cases[] = {
      {"K", "K", Variant(255), 0, true},
      {"K", "K", Variant(255), lxPartialKey, false},
      {"K", "K", Variant(255), lxPartialCompare, false},
      {"K DESC", "K", Variant(0), 0, true},
      {"N;K", "K;N", VarArrayOf({Variant(255), Variant(3)}), 0, true},
      {"N;K", "K", Variant(255), 0, false},
      {"S", "S", Variant("z233"), 0, true},
      {"S", "S", Variant("Z233"), lxCaseInsensitive, false},
      {"S CIS", "S", Variant("Z233"), lxCaseInsensitive, true},
      {"S CIS", "S", Variant("z233"), 0, false},
      // A key of the sorted prefix given as text is parsed.
      {"K", "K", Variant("255"), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " / " + c.fields);
    f.ds.SetIndexFieldNames(c.index);
    f.ds.First();
    f.Counter->Comparisons = 0;
    EXPECT_TRUE(f.ds.LocateEx(c.fields, c.values, c.options));
    if (c.binary)
      EXPECT_LE(f.Counter->Comparisons, 40);
    else
      EXPECT_GE(f.Counter->Comparisons, 100);
  }
}

TEST(MemDSLocate, UnconvertibleKeyFindsNothing) {
  // Row 2 has null K and null E: an unconverted key must not match them.
  LocateFixture f({{1, 4, "a", 0}, {2, std::nullopt, "b", 0}, {3, 9, "c", 0}});
  for (const char* index : {"K", ""}) {
    SCOPED_TRACE(index);
    f.ds.SetIndexFieldNames(index);
    f.StandOn(2);
    EXPECT_FALSE(f.ds.Locate("K", Variant("abc"), 0));
    EXPECT_EQ(f.Seq(), 3);
    EXPECT_TRUE(f.ds.Lookup("K", Variant("abc"), "SEQ").IsNull());
  }
  // No key form for extended values: nothing matches, not even the null rows.
  f.ds.SetIndexFieldNames("");
  EXPECT_FALSE(f.ds.Locate("E", Variant(1.5), 0));
  EXPECT_FALSE(f.ds.LocateEx("E;K", VarArrayOf({Variant(1.5), Variant::Null()}), lxNearest));
  EXPECT_EQ(f.Seq(), 3);
  // A Null key still finds the null rows.
  EXPECT_TRUE(f.ds.Locate("E", Variant::Null(), 0));
  EXPECT_EQ(f.Seq(), 1);
  EXPECT_TRUE(f.ds.Locate("K", Variant::Null(), 0));
  EXPECT_EQ(f.Seq(), 2);
}

TEST(MemDSLocate, EdgeCases) {
  LocateFixture f({{1, 10, "x", 0}, {2, 20, "y", 1}, {3, 20, "z", 2}, {4, 30, "042", 3}});
  f.StandOn(1);
  // An empty key list answers False without moving.
  EXPECT_FALSE(f.ds.Locate("", Variant(1), 0));
  EXPECT_EQ(f.Seq(), 2);
  // Nearest above every value: found, after the last record, shown on it.
  EXPECT_TRUE(f.ds.LocateEx("K", Variant(99), lxNearest));
  EXPECT_EQ(f.Seq(), 4);
  EXPECT_TRUE(f.ds.LocateEx("K", Variant(15), lxNearest));
  EXPECT_EQ(f.Seq(), 2);
  // lxNext on a sorted storage: the next record with the key, then none.
  f.ds.SetIndexFieldNames("K");
  f.StandOn(1);
  EXPECT_TRUE(f.ds.LocateEx("K", Variant(20), lxNext));
  EXPECT_EQ(f.Seq(), 3);
  EXPECT_FALSE(f.ds.LocateEx("K", Variant(20), lxNext));
  EXPECT_EQ(f.Seq(), 3);
  f.ds.Last();
  EXPECT_FALSE(f.ds.LocateEx("K", Variant(30), lxNext));
  EXPECT_EQ(f.Seq(), 4);
  // lxUp searches backwards from the record before the current one.
  EXPECT_TRUE(f.ds.LocateEx("K", Variant(20), lxUp));
  EXPECT_EQ(f.Seq(), 3);
  // Text for an integer: parsed inside the sorted prefix, compared as text
  // outside it.
  EXPECT_TRUE(f.ds.Locate("K", Variant("010"), 0));
  EXPECT_EQ(f.Seq(), 1);
  f.ds.SetIndexFieldNames("");
  EXPECT_FALSE(f.ds.Locate("K", Variant("010"), 0));
  EXPECT_TRUE(f.ds.Locate("K", Variant("10"), 0));
  // Unknown field names raise the storage's lookup error.
  EXPECT_THROW(f.ds.Locate("NOPE", Variant(1), 0), Exception);
  // Closed: the framework's check.
  f.ds.Close();
  EXPECT_THROW(f.ds.Locate("K", Variant(1), 0), EDatabaseError);
}

TEST(MemDSLocate, LookupFiltersAStaleFilterAgainFirst) {
  LocateFixture f({{1, 1, "a", 0}, {2, 2, "b", 0}, {3, 3, "c", 0}, {4, 4, "d", 0}});
  int hidden = 3;
  f.ds.SetOnFilterRecord(
      [&](TDataSet* d, bool& accept) { accept = d->FieldByName("K")->AsInteger() != hidden; });
  f.ds.SetFilteredProp(true);
  EXPECT_TRUE(f.ds.Lookup("K", Variant(3), "S").IsNull());
  f.ds.Locate("K", Variant(4), 0);
  hidden = 2;  // the storage's filter answers are stale now
  const Variant both = f.ds.Lookup("K", Variant(3), "S;SEQ");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.GetElement({0}).ToAnsiString(), "c");
  EXPECT_EQ(both.GetElement({1}).ToInt32(), 3);
  EXPECT_TRUE(f.ds.Lookup("K", Variant(2), "S").IsNull());
  EXPECT_EQ(f.Seq(), 4);
}

TEST(MemDSLocate, CalculatedKeysAreComputedForEachRecord) {
  TTestMemDataSet ds({{"ID", dtInt32}});
  auto* twice = new TIntegerField(&ds);
  twice->SetFieldName("TWICE");
  twice->SetFieldKind(fkCalculated);
  twice->SetDataSet(&ds);
  auto* id = new TIntegerField(&ds);
  id->SetFieldName("ID");
  id->SetDataSet(&ds);
  ds.SetOnCalcFields([](TDataSet* d) {
    d->FieldByName("TWICE")->SetAsInteger(2 * d->FieldByName("ID")->AsInteger());
  });
  ds.Open();
  for (int i = 1; i <= 5; ++i) {
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(i);
    ds.Post();
  }
  EXPECT_TRUE(ds.Locate("TWICE", Variant(8), 0));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(ds.Lookup("ID", Variant(3), "TWICE").ToInt32(), 6);
  ds.Close();
}

TEST(MemDSLocate, KeyBuffersOfEachType) {
  TTestMemDataSet ds({{"ID", dtInt32}});
  ds.Open();
  struct Case {
    Word type;
    Variant value;
    bool convert;
    Word bufferType;
    std::string bytes;  // expected buffer bytes
  };
  const double day = EncodeDate(2024, 2, 29);
  std::string dayBytes(8, '\0');
  std::memcpy(dayBytes.data(), &day, 8);
  const Case cases[] = {
      {dtInt32, Variant("42"), true, dtInt32, std::string("\x2a\0\0\0", 4)},
      {dtInt32, Variant("42"), false, dtWStr,
       std::string("4\0"
                   "2\0\0\0",
                   6)},
      {dtUInt32, Variant(int64_t{0x100000005}), false, dtUInt32, std::string("\5\0\0\0", 4)},
      {dtInt16, Variant(-2), false, dtInt16, std::string("\xfe\xff\xff\xff", 4)},
      {dtAStr, Variant("ab"), false, dtAStr, std::string("ab\0", 3)},
      {dtMemo, Variant(7), false, dtAStr, std::string("7\0", 2)},
      {dtBool, Variant("True"), false, dtBool, std::string("\1", 1)},
      {dtDate, Variant("2024-02-29"), true, dtFloat, dayBytes},
      {dtVarBytes, Variant("xyz"), false, dtVarBytes, std::string("\3\0xyz", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    THGlobalBuffer buffer;
    Word bufferType = 0;
    ds.VariantToNativeBuffer(c.value, buffer, c.convert, c.type, bufferType);
    EXPECT_EQ(bufferType, c.bufferType);
    ASSERT_NE(buffer.get(), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.get()), c.bytes.size()), c.bytes);
  }
  // Null gives no buffer; types without a key form and bad text raise.
  THGlobalBuffer buffer;
  Word bufferType = 0;
  ds.VariantToNativeBuffer(Variant::Null(), buffer, true, dtInt32, bufferType);
  EXPECT_EQ(buffer.get(), nullptr);
  try {
    ds.VariantToNativeBuffer(Variant(1.5), buffer, true, dtExtended, bufferType);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot convert type");
  }
  EXPECT_THROW(ds.VariantToNativeBuffer(Variant("abc"), buffer, true, dtInt32, bufferType),
               EConvertError);
  ds.Close();
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// A find on an unfiltered dataset leaves the storage's filter answers
// unchecked; the binary search must still see every record (test of the
// record-number cache).
TEST(MemDSLocate, BinarySearchAfterAFindOnAnUnfilteredDataset) {
  LocateFixture f(UniqueRows(64));
  f.ds.SetIndexFieldNames("K");
  f.ds.SetFilter("K > 10");
  EXPECT_TRUE(f.ds.FindFirst());
  f.Counter->Comparisons = 0;
  EXPECT_TRUE(f.ds.Locate("K", Variant(60), 0));
  EXPECT_EQ(f.ds.FieldByName("K")->AsInteger(), 60);
  EXPECT_LE(f.Counter->Comparisons, 20);
}

}  // namespace
}  // namespace vex
