// The store of pages an index file keeps (TIndexPageCache) against a plain
// model of its rules: a list in the order of use, the least recently used
// going first once the weights pass the budget, the kMinKept most recent
// staying whatever they weigh. Random puts, finds, drops and clears of keys
// drawn from a small range (so that keys come back after they went) must
// leave the store holding exactly the model's entries, with their values,
// and the reference to an entry must stay valid while other entries come
// and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <string>

#include "DBFIndexesVex.h"

namespace vex::test {
namespace {

using TStore = TIndexPageCache<int32_t, std::string>;

struct TModelEntry {
  int32_t Key;
  std::string Value;
  size_t Bytes;
};

class TModel {
 public:
  explicit TModel(size_t budget) : FBudget(budget) {}
  const TModelEntry* Find(int32_t key) {
    const auto it = Locate(key);
    if (it == FOrder.end()) return nullptr;
    FOrder.splice(FOrder.begin(), FOrder, it);
    return &FOrder.front();
  }
  void Put(int32_t key, const std::string& value, size_t bytes) {
    Drop(key);
    FOrder.push_front({key, value, bytes});
    FBytes += bytes;
    while (FBytes > FBudget && FOrder.size() > TStore::kMinKept) {
      FBytes -= FOrder.back().Bytes;
      FOrder.pop_back();
    }
  }
  void Drop(int32_t key) {
    const auto it = Locate(key);
    if (it == FOrder.end()) return;
    FBytes -= it->Bytes;
    FOrder.erase(it);
  }
  void Clear() {
    FOrder.clear();
    FBytes = 0;
  }
  const std::list<TModelEntry>& Entries() const { return FOrder; }
  size_t Bytes() const { return FBytes; }

 private:
  std::list<TModelEntry>::iterator Locate(int32_t key) {
    return std::find_if(FOrder.begin(), FOrder.end(),
                        [key](const TModelEntry& e) { return e.Key == key; });
  }
  std::list<TModelEntry> FOrder;  // the most recently used first
  size_t FBudget;
  size_t FBytes = 0;
};

TEST(TIndexPageCache, KeepsTheEntriesTheOrderOfUseKeeps) {
  struct TCase {
    const char* Name;
    size_t Budget;
    int32_t Keys;       // drawn from 0 .. Keys - 1
    size_t MostWeight;  // each entry weighs 1 .. MostWeight
    int Operations;
  };
  const TCase cases[] = {
      {"the budget never reached", size_t(1) << 30, 300, 100, 20000},
      {"many entries pushed out, many keys coming back", 4000, 2000, 100, 40000},
      {"entries heavier than the budget: the most recent stay", 50, 200, 100, 20000},
      {"few keys used over and over", 300, 40, 20, 20000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937 random(11);
    TStore store(c.Budget);
    TModel model(c.Budget);
    for (int i = 0; i < c.Operations; ++i) {
      const int32_t key = int32_t(random() % uint32_t(c.Keys)) * 2 - c.Keys / 2;  // negative too
      const unsigned what = random() % 100;
      if (what < 45) {
        const std::string value = std::to_string(key) + "/" + std::to_string(i);
        const size_t bytes = 1 + random() % c.MostWeight;
        std::string& put = store.Put(key, value, bytes);
        model.Put(key, value, bytes);
        ASSERT_EQ(put, value);
      } else if (what < 93) {
        const std::string* found = store.Find(key);
        const TModelEntry* expected = model.Find(key);
        ASSERT_EQ(found != nullptr, expected != nullptr) << "key " << key << " at " << i;
        if (found) {
          ASSERT_EQ(*found, expected->Value);
        }
      } else if (what < 99) {
        store.Drop(key);
        model.Drop(key);
      } else {
        store.Clear();
        model.Clear();
      }
      ASSERT_EQ(store.Count(), model.Entries().size()) << "at " << i;
      ASSERT_EQ(store.Bytes(), model.Bytes()) << "at " << i;
    }
    // Every entry of the model is there with its value (a find of each, in
    // the order of least recent use, does not change which ones stay).
    for (auto it = model.Entries().rbegin(); it != model.Entries().rend(); ++it) {
      const std::string* found = store.Find(it->Key);
      ASSERT_NE(found, nullptr) << "key " << it->Key;
      EXPECT_EQ(*found, it->Value);
    }
  }
}

TEST(TIndexPageCache, AReferenceStaysValidWhileOtherEntriesComeAndGo) {
  // A walk holds the nodes of its path while it reads on: the kMinKept most
  // recent entries stay, and the entries do not move when others are put,
  // dropped or pushed out.
  TStore store(64);
  std::string* held[TStore::kMinKept / 2] = {};
  for (size_t i = 0; i < std::size(held); ++i)
    held[i] = &store.Put(int32_t(i), "held " + std::to_string(i), 1000);
  for (int32_t key = 1000; key < 1000 + int32_t(TStore::kMinKept) / 2 - 1; ++key) {
    store.Put(key, "other", 1000);
    if (key % 3 == 0) store.Drop(key);
  }
  for (size_t i = 0; i < std::size(held); ++i) {
    EXPECT_EQ(*held[i], "held " + std::to_string(i));
    EXPECT_EQ(store.Find(int32_t(i)), held[i]);
  }
  // Past kMinKept entries, the least recently used go first: the ones held
  // were used last, the others go.
  for (int32_t key = 5000; key < 5000 + int32_t(TStore::kMinKept); ++key) {
    for (size_t i = 0; i < std::size(held); ++i) store.Find(int32_t(i));
    store.Put(key, "new", 1000);
  }
  EXPECT_EQ(store.Count(), TStore::kMinKept);
  for (size_t i = 0; i < std::size(held); ++i) EXPECT_EQ(store.Find(int32_t(i)), held[i]);
  EXPECT_EQ(store.Find(1000), nullptr);
}

TEST(TIndexPageCache, FindsEveryEntryWhileDropsAndGrowthMoveTheOthers) {
  // Entries found by their keys sit in runs of a table; a drop closes its
  // gap by moving the entries after it (across the table's end too), and a
  // growing table places them all anew. Every entry left must still be
  // found, and no entry's reference moves. Checked after each step: every
  // key of the model is found, in the order of least recent use (which
  // leaves the order as it was).
  std::mt19937 random(7);
  TStore store(size_t(1) << 30);
  TModel model(size_t(1) << 30);
  std::string* firstHeld = &store.Put(-1, "held", 1);
  model.Put(-1, "held", 1);
  for (int i = 0; i < 6000; ++i) {
    // Few keys at first, so that the runs are long and wrap around the end
    // of a small table, then more, so that the table grows several times
    // while entries are dropped in between.
    const int32_t range = i < 3000 ? 48 : 48 + (i - 3000);
    const int32_t key = int32_t(random() % uint32_t(range)) * 1024;
    if (random() % 5 < 2) {
      store.Drop(key);
      model.Drop(key);
    } else {
      const std::string value = std::to_string(key) + "/" + std::to_string(i);
      store.Put(key, value, 1);
      model.Put(key, value, 1);
    }
    ASSERT_EQ(store.Count(), model.Entries().size()) << "at " << i;
    for (auto it = model.Entries().rbegin(); it != model.Entries().rend(); ++it) {
      const std::string* found = store.Find(it->Key);
      ASSERT_NE(found, nullptr) << "key " << it->Key << " at " << i;
      ASSERT_EQ(*found, it->Value) << "at " << i;
    }
  }
  EXPECT_EQ(store.Find(-1), firstHeld);
  EXPECT_EQ(*firstHeld, "held");
}

}  // namespace
}  // namespace vex::test
