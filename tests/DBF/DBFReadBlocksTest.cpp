// The pool of blocks a table object keeps of its file: blocks found by
// their start among many, room given back by Clear and reused, a full pool
// that keeps what it holds and refuses more.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "DBFReadBlocks.h"

namespace vex::test {
namespace {

constexpr int64_t kBlock = 64;

std::string Contents(int64_t first, int64_t size) {
  std::string bytes(size_t(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[size_t(i)] = char((first / 64 * 7 + i) & 0xFF);
  return bytes;
}

// Keeps bytes as a caller does: takes room, fills it, says how much it holds.
bool Keep(TDBFReadBlocks& blocks, int64_t first, int64_t size) {
  char* room = blocks.Take(first);
  if (!room) return false;
  const std::string bytes = Contents(first, size);
  std::memcpy(room, bytes.data(), bytes.size());
  blocks.SetSize(first, size);
  return true;
}

std::string Found(TDBFReadBlocks& blocks, int64_t first) {
  int64_t size = -1;
  const char* bytes = blocks.Find(first, size);
  return bytes ? std::string(bytes, size_t(size)) : std::string("absent");
}

// Random blocks kept, found and cleared, against a map of what was kept: small
// blocks, and a table's 4 KB blocks in the small first chunk and across
// large pages.
TEST(DBFReadBlocks, KeepsWhatAModelKeeps) {
  struct Case {
    int64_t block;
    size_t max;
    int64_t starts;  // blocks are kept from starts places
  };
  for (const Case& c : {Case{kBlock, 200, 1000}, Case{4096, 1100, 3000}}) {
    SCOPED_TRACE(c.block);
    TDBFReadBlocks blocks(c.block, c.max * size_t(c.block));
    std::map<int64_t, int64_t> model;
    std::mt19937 random(73);
    for (int step = 0; step < 20000; ++step) {
      const int64_t first = int64_t(random() % uint32_t(c.starts)) * c.block;
      switch (random() % 10) {
        case 0:
          if (random() % 20 == 0) {
            blocks.Clear();
            model.clear();
          }
          break;
        case 1:
        case 2:
        case 3: {
          // A block kept short is read again at its own place.
          const int64_t size = random() % 4 == 0 ? int64_t(random() % uint32_t(c.block)) : c.block;
          const bool fits = model.count(first) != 0 || model.size() < c.max;
          ASSERT_EQ(Keep(blocks, first, size), fits) << step;
          if (fits) model[first] = size;
          break;
        }
        default: {
          const auto it = model.find(first);
          ASSERT_EQ(Found(blocks, first),
                    it == model.end() ? "absent" : Contents(first, it->second))
              << step;
        }
      }
      ASSERT_EQ(blocks.Count(), model.size());
    }
  }
}

TEST(DBFReadBlocks, AFullPoolKeepsItsBlocksAndTakesNoMore) {
  TDBFReadBlocks blocks(kBlock, 3 * kBlock);
  for (int64_t i = 0; i < 3; ++i) ASSERT_TRUE(Keep(blocks, i * kBlock, kBlock));
  EXPECT_FALSE(Keep(blocks, 9 * kBlock, kBlock));
  EXPECT_EQ(Found(blocks, 9 * kBlock), "absent");
  for (int64_t i = 0; i < 3; ++i)
    EXPECT_EQ(Found(blocks, i * kBlock), Contents(i * kBlock, kBlock));
  // A kept block still takes its room again.
  EXPECT_TRUE(Keep(blocks, kBlock, 10));
  EXPECT_EQ(Found(blocks, kBlock), Contents(kBlock, 10));
  // Cleared, the room serves other blocks.
  blocks.Clear();
  EXPECT_EQ(Found(blocks, 0), "absent");
  for (int64_t i = 10; i < 13; ++i) ASSERT_TRUE(Keep(blocks, i * kBlock, kBlock));
  EXPECT_EQ(Found(blocks, 12 * kBlock), Contents(12 * kBlock, kBlock));
}

}  // namespace
}  // namespace vex::test
