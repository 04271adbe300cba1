/*
 * Exercises a list of untyped pointers: which notifications its changes send, which index its
 * errors name, and how moving, packing, sorting and resizing affect the order. The lists here hold
 * addresses of local variables, so nothing is freed through them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Lists.h"

namespace vex {
namespace {

// Records every notification; like an owning list, it could free on lnDeleted.
class TRecordingList : public TList {
 public:
  // Clearing has to happen here: once the base destructor runs, a virtual call no longer reaches
  // this class's Notify.
  ~TRecordingList() override { Clear(); }
  std::vector<std::string> Log;

 protected:
  // The action is used as an index, so the names must stand in the order of the enumerators. The
  // pointer is dereferenced unchecked, which relies on null items sending no notification.
  void Notify(void* ptr, TListNotification action) override {
    static const char* kNames[] = {"added", "extracted", "deleted"};
    Log.push_back(std::string(kNames[action]) + " " + *static_cast<std::string*>(ptr));
  }
};

TEST(TList, NotifiesAddedExtractedAndDeletedForNonNullItems) {
  std::string a = "a", b = "b", c = "c", d = "d";
  TRecordingList list;
  list.Add(&a);
  list.Add(nullptr);
  list.Insert(0, &b);
  list.Add(&c);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Extract(&a), &a);
  // After the extraction the list is b, null, c, so c is found at index 2; the null still takes a
  // place.
  EXPECT_EQ(list.Remove(&c), 2);
  EXPECT_EQ(list.Remove(&c), -1);
  list.SetItems(0, &d);  // replacing deletes the old item
  list.Add(&a);
  // The list is d, null, a here. Two items go, but only a is logged, because the null one is
  // silent.
  list.SetCount(1);  // shrinking deletes from the end
  EXPECT_EQ(list.Count(), 1);
  list.Clear();
  std::vector<std::string> expected = {"added a",   "added b",   "added c", "extracted a",
                                       "deleted c", "deleted b", "added d", "added a",
                                       "deleted a", "deleted d"};
  EXPECT_EQ(list.Log, expected);
}

TEST(TList, RaisesIndexErrorsWithTheIndex) {
  TList list;
  int x = 0;
  list.Add(&x);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {"get past end", [&] { list.Items(1); }, "List index out of bounds (1)"},
      {"get negative", [&] { list.Items(-1); }, "List index out of bounds (-1)"},
      {"insert past end", [&] { list.Insert(2, &x); }, "List index out of bounds (2)"},
      {"delete", [&] { list.Delete(5); }, "List index out of bounds (5)"},
      {"exchange", [&] { list.Exchange(0, 1); }, "List index out of bounds (1)"},
      {"move", [&] { list.Move(0, 3); }, "List index out of bounds (3)"},
      {"capacity below count", [&] { list.SetCapacity(0); }, "List capacity out of bounds (0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // None of the refused calls may have changed the list.
  EXPECT_EQ(list.Count(), 1);
  list.Insert(1, &x);  // inserting at Count appends
  EXPECT_EQ(list.Count(), 2);
}

TEST(TList, MovesExchangesPacksAndSorts) {
  int v[5] = {5, 3, 9, 1, 7};
  TList list;
  for (int& i : v) list.Add(&i);
  list.Move(0, 4);      // 3 9 1 7 5
  list.Exchange(0, 1);  // 9 3 1 7 5
  auto values = [&] {
    std::vector<int> r;
    for (void* p : list.List()) r.push_back(p ? *static_cast<int*>(p) : 0);
    return r;
  };
  EXPECT_EQ(values(), (std::vector<int>{9, 3, 1, 7, 5}));
  list.Insert(2, nullptr);
  list.Add(nullptr);
  // Removes the null in the middle and the one at the end without disturbing the order of the
  // rest.
  list.Pack();
  EXPECT_EQ(values(), (std::vector<int>{9, 3, 1, 7, 5}));
  // The sign of the result decides the order; with values from 1 to 9 the subtraction cannot
  // overflow.
  list.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  EXPECT_EQ(values(), (std::vector<int>{1, 3, 5, 7, 9}));
  EXPECT_EQ(list.IndexOf(&v[2]), 4);
  EXPECT_EQ(list.First(), &v[3]);
  EXPECT_EQ(list.Last(), &v[2]);
  // Growing from 5 to 7 adds null items at 5 and 6.
  list.SetCount(7);
  EXPECT_EQ(list.Items(6), nullptr);
}

}  // namespace
}  // namespace vex
