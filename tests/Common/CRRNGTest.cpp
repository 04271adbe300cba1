// The LFSR random generator: reproducible after the same seed on one object,
// moving on between calls, private to each object, safe across threads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CRRNG.h"
#include "CryptoTestSupport.h"
#include "Exceptions.h"

namespace vex {
namespace {

using test::Hex;
using test::TByteVector;

TByteVector Draw(TScRandom& random, size_t count) {
  TByteVector bytes(count);
  random.Random(bytes, 0, count);
  return bytes;
}

TEST(RandomLFSR, SameSeedGivesSameBytesOnOneObject) {
  TScRandomLFSR random;
  EXPECT_EQ(random.Size(), 128);
  const TByteVector seed = test::PatternBytes(40, 8);  // longer than the register: wraps
  random.Randomize(seed);
  const TByteVector first = Draw(random, 37);
  random.Randomize(seed);
  EXPECT_EQ(Hex(Draw(random, 37)), Hex(first));
  // Another seed, or no reseed, gives other bytes.
  EXPECT_NE(Hex(Draw(random, 37)), Hex(first));
  random.Randomize(test::PatternBytes(40, 9));
  EXPECT_NE(Hex(Draw(random, 37)), Hex(first));
}

TEST(RandomLFSR, SuccessiveCallsDiffer) {
  TScRandomLFSR random;
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(Hex(Draw(random, 16)));
  EXPECT_EQ(seen.size(), 100u);
}

// The protection key is private to each object and comes from the operating
// system, so two generators seeded alike still give different bytes.
TEST(RandomLFSR, GeneratorsAreKeyedApart) {
  TScRandomLFSR first, second;
  const TByteVector seed = test::PatternBytes(16, 1);
  first.Randomize(seed);
  second.Randomize(seed);
  EXPECT_NE(Hex(Draw(first, 32)), Hex(Draw(second, 32)));
}

TEST(RandomLFSR, CountZeroLeavesTheBufferUntouched) {
  TScRandomLFSR random;
  TByteVector bytes(8, 0xA5);
  random.Random(bytes, 3, 0);
  random.Random(bytes.data(), 0);
  random.Random(bytes.data(), -4);
  EXPECT_EQ(Hex(bytes), "a5a5a5a5a5a5a5a5");
  EXPECT_THROW(random.Random(bytes, 4, 5), EArgumentException);
}

TEST(RandomLFSR, SharedAcrossThreads) {
  TScRandomLFSR random;
  std::vector<std::vector<std::string>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& list : drawn)
    threads.emplace_back([&random, &list] {
      for (int i = 0; i < 200; ++i) list.push_back(Hex(Draw(random, 16)));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : drawn) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 800u);
}

}  // namespace
}  // namespace vex
