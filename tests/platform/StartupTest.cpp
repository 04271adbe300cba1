#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "Startup.h"

namespace vex {
namespace {

std::atomic<int> Built{0};
std::atomic<int> Freed{0};

struct TCounted {
  TCounted() { ++Built; }
  ~TCounted() { ++Freed; }
  int Value = 7;
};

// A unit's lazily built state: nothing before its first use, one instance
// however many threads ask at once, and a use outside start-up and shutdown
// caught rather than served a freed or missing state.
TEST(UnitStateTest, BuildsOnFirstUseOnceAndOnlyWhileStarted) {
  Built = 0;
  Freed = 0;
  TUnitState<TCounted> state;
  EXPECT_THROW(state.Get("Counted used before unit start-up"), EAssertionFailed);

  state.Start();
  EXPECT_EQ(Built, 0);
  std::vector<std::thread> threads;
  std::vector<TCounted*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &state.Get("Counted used before unit start-up"); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Built, 1);
  EXPECT_EQ(std::set<TCounted*>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0]->Value, 7);

  state.Stop();
  EXPECT_EQ(Freed, 1);
  EXPECT_THROW(state.Get("Counted used before unit start-up"), EAssertionFailed);

  // Started again, it builds a new state on its next use.
  state.Start();
  EXPECT_EQ(state.Get("Counted used before unit start-up").Value, 7);
  EXPECT_EQ(Built, 2);
  state.Stop();
  EXPECT_EQ(Freed, 2);
}

}  // namespace
}  // namespace vex
