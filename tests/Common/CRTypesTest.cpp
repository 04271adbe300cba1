/*
 * Checks the keyed string lists, with integer and with string values, and the object list that
 * owns its elements. A keyed list begins unsorted, where Add appends and duplicates are allowed;
 * Sort switches it to sorted mode, where Add picks the position and refuses an equal key. Keys
 * match without regard to case in both modes. The object list is checked by counting destructor
 * calls.
 */
#include "CRTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"

namespace vex {
namespace {

template <class TList>
std::vector<std::string> Keys(const TList& list) {
  std::vector<std::string> keys;
  for (int i = 0; i < list.Count(); ++i) keys.push_back(list.GetKey(i));
  return keys;
}

TEST(IntValueStringList, UnsortedKeepsDuplicatesAndFindsTheFirst) {
  TIntValueStringList list;
  EXPECT_EQ(list.Add("b", 1), 0);
  EXPECT_EQ(list.Add("B", 2), 1);
  EXPECT_EQ(list.Add("a", 3), 2);
  EXPECT_EQ(list.IndexOf("b"), 0);
  EXPECT_EQ(list.IndexOf("A"), 2);
  EXPECT_EQ(list.IndexOf("c"), -1);
  int value = 9;
  EXPECT_TRUE(list.TryGetValue("B", value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(list.TryGetValue("zz", value));
  // A failed lookup overwrites the output with zero, so a caller can't keep a default in it.
  EXPECT_EQ(value, 0);
}

TEST(IntValueStringList, SortedInsertsInOrderAndRefusesDuplicates) {
  TIntValueStringList list;
  list.Add("C", 3);
  list.Add("A", 1);
  list.Sort();
  EXPECT_TRUE(list.Sorted());
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(list.Add("b", 2), 1);
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"A", "b", "C"}));
  try {
    list.Add("a", 5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "String \"a\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf("ABC"), -1);
  list.Add("abc", 7);
  EXPECT_EQ(list.IndexOf("ABC"), 1);
  // Keys compare as upper case: "_" (0x5F) sorts after the letters.
  list.Add("_x", 8);
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"A", "abc", "b", "C", "_x"}));
  int found, insertAt;
  // Find gives the match's index on success and the insertion point on failure: "bb" belongs after
  // "b" at 2 and before "C", so 3.
  EXPECT_TRUE(list.Find("c", found));
  EXPECT_EQ(found, 3);
  EXPECT_FALSE(list.Find("bb", insertAt));
  EXPECT_EQ(insertAt, 3);
}

TEST(IntValueStringList, EditingAndAssign) {
  TIntValueStringList list;
  list.Add("x", 1);
  list.Insert(0, "y", 2);
  // The insert at 0 pushed "x" to index 1, so this changes the value of "x".
  list.SetValue(1, 10);
  EXPECT_EQ(list.GetValue(1), 10);
  EXPECT_THROW(list.GetValue(2), EListError);
  TIntValueStringList sorted;
  // Sorting an empty list is enough to put it in sorted mode.
  sorted.Sort();
  list.Add("X", 3);
  EXPECT_THROW(sorted.Assign(list), Exception);  // a sorted target refuses the duplicate
  list.Delete(2);
  // Assign replaces the contents: nothing the failed attempt may have left shows up in the result.
  sorted.Assign(list);
  EXPECT_EQ(Keys(sorted), (std::vector<std::string>{"x", "y"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// A descendant refuses empty values through CheckNewItem.
class TNonEmptyList : public TStrValueStringList {
 protected:
  // Throwing here keeps the item out, so the count stays as it was.
  void CheckNewItem(const std::string& key, const std::string& value) override {
    if (value.empty()) throw Exception("empty value for " + key);
  }
};

TEST(StrValueStringList, ValuesAndCheckNewItem) {
  TNonEmptyList list;
  list.Add("k", "v");
  EXPECT_THROW(list.Add("e", ""), Exception);
  EXPECT_EQ(list.Count(), 1);
  std::string value = "old";
  EXPECT_TRUE(list.TryGetValue("K", value));
  EXPECT_EQ(value, "v");
  EXPECT_FALSE(list.TryGetValue("q", value));
  EXPECT_EQ(value, "");
}

// An object that counts its destructions.
class TCounted : public TObject {
 public:
  explicit TCounted(int& deaths) : FDeaths(deaths) {}
  ~TCounted() override { ++FDeaths; }

 private:
  int& FDeaths;
};

// Five objects go in: Delete and Remove free one each, Extract hands one back alive, SetCount(1)
// frees one of the two left, and the list's destructor frees the last and passes over the null
// entry, which makes four.
TEST(CRObjectList, OwnsItsObjects) {
  int deaths = 0;
  auto* kept = new TCounted(deaths);
  {
    TCRObjectList list;
    for (int i = 0; i < 4; ++i) list.Add(new TCounted(deaths));
    list.Add(kept);
    list.Delete(0);
    EXPECT_EQ(deaths, 1);
    list.Remove(list[0]);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.Extract(kept), kept);
    EXPECT_EQ(deaths, 2);
    list.SetCount(1);
    EXPECT_EQ(deaths, 3);
    list.Add(nullptr);
  }
  EXPECT_EQ(deaths, 4);
  delete kept;
}

}  // namespace
}  // namespace vex
