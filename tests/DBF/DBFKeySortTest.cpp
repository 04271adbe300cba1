// TKeySort: the order of the merged keys against a plain sort of the same
// entries, in memory and spilled over many runs, for each kind of key
// comparison and for descending tags; a run file cut short raises.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "DBFKeySort.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

struct TEntry {
  std::string Key;
  int32_t RecNo;
};

// The comparisons written out plainly, as the index files define them.
int ReferenceCompare(TKeyCompareKind kind, const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (kind == TKeyCompareKind::Text && x == 0) return 0;
  }
  return 0;
}

// A custom order: the key's bytes read as a little-endian number.
int LittleEndianCompare(const char* a, const char* b, size_t n) {
  for (size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return uint8_t(a[i]) < uint8_t(b[i]) ? -1 : 1;
  }
  return 0;
}

std::vector<TEntry> Merged(TKeySort& sort, int tag) {
  std::vector<TEntry> out;
  sort.StartMerge(tag);
  const char* key = nullptr;
  int32_t recNo = 0;
  const size_t n = 6;
  while (sort.Next(key, recNo)) out.push_back({std::string(key, n), recNo});
  return out;
}

class TBudget {
 public:
  explicit TBudget(size_t bytes) { SetKeySortBudget(bytes); }
  ~TBudget() { SetKeySortBudget(kDefaultKeySortBudget); }
};

// Two tags gathered side by side (as the tags of one file are), with many
// equal keys, keys equal up to a shared zero byte and differing after it,
// and record numbers given out of order: the walk of each tag is the plain
// sort's order, the same on a second walk, whether it spilled or not.
TEST(DBFKeySort, MergedOrderIsThePlainSortsOrder) {
  struct TCase {
    const char* Name;
    TKeyCompareKind Kind;
    bool Descending;
    size_t Budget;
    bool SharedFirstByte;  // every key starts with the same byte
  } cases[] = {
      {"text in memory", TKeyCompareKind::Text, false, kDefaultKeySortBudget, false},
      {"text spilled", TKeyCompareKind::Text, false, 700, false},
      {"text spilled, a shared first byte", TKeyCompareKind::Text, false, 700, true},
      {"bytes spilled, descending", TKeyCompareKind::Bytes, true, 700, false},
      {"bytes in memory, a shared first byte", TKeyCompareKind::Bytes, false, kDefaultKeySortBudget,
       true},
      {"custom spilled", TKeyCompareKind::Custom, false, 3000, false},
      {"custom in memory, descending", TKeyCompareKind::Custom, true, kDefaultKeySortBudget, false},
  };
  constexpr size_t kKeyLength = 6;
  constexpr int kEntries = 3000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    TBudget budget(c.Budget);
    TKeyOrder order;
    order.KeyLength = kKeyLength;
    order.Kind = c.Kind;
    order.Descending = c.Descending;
    if (c.Kind == TKeyCompareKind::Custom) {
      order.Compare = [](const char* a, const char* b) { return LittleEndianCompare(a, b, 6); };
    }
    TKeyOrder other = order;
    TKeySort sort(dir.File("t.MDX.SRT"), {order, other});
    std::mt19937 random(11);
    std::vector<int32_t> recNos(kEntries);
    for (int i = 0; i < kEntries; ++i) recNos[size_t(i)] = i + 1;
    std::shuffle(recNos.begin(), recNos.end(), random);
    std::vector<TEntry> entries[2];
    for (int i = 0; i < kEntries; ++i) {
      for (int tag = 0; tag < 2; ++tag) {
        std::string key(kKeyLength, ' ');
        key[0] = c.SharedFirstByte ? 'k' : char('a' + random() % 4);
        key[1] = char(random() % 3 == 0 ? 0 : 'a' + random() % 3);
        key[2] = char(random() % 256);  // after a zero byte: no part of a text key
        key[3] = char('0' + random() % 2);
        sort.Add(tag, key.data(), recNos[size_t(i)]);
        entries[tag].push_back({key, recNos[size_t(i)]});
      }
    }
    EXPECT_EQ(sort.SpilledRuns() > 4, c.Budget < kDefaultKeySortBudget);
    for (int tag = 0; tag < 2; ++tag) {
      std::vector<TEntry> expected = entries[tag];
      std::sort(expected.begin(), expected.end(), [&](const TEntry& a, const TEntry& b) {
        int r = c.Kind == TKeyCompareKind::Custom
                    ? LittleEndianCompare(a.Key.data(), b.Key.data(), kKeyLength)
                    : ReferenceCompare(c.Kind, a.Key, b.Key);
        if (r == 0) r = a.RecNo < b.RecNo ? -1 : a.RecNo > b.RecNo ? 1 : 0;
        return c.Descending ? r > 0 : r < 0;
      });
      EXPECT_EQ(sort.Count(tag), uint64_t(kEntries));
      EXPECT_EQ(sort.MaxRecNo(tag), kEntries);
      for (int walk = 0; walk < 2; ++walk) {
        const std::vector<TEntry> merged = Merged(sort, tag);
        ASSERT_EQ(merged.size(), expected.size());
        for (size_t i = 0; i < merged.size(); ++i) {
          ASSERT_EQ(std::tie(merged[i].Key, merged[i].RecNo),
                    std::tie(expected[i].Key, expected[i].RecNo))
              << "entry " << i;
        }
      }
    }
    // The run file has no name from its creation on.
    EXPECT_FALSE(std::filesystem::exists(dir.File("t.MDX.SRT")));
  }
}

// The run file's descriptor (its name is gone): the one whose link names it.
int RunFileDescriptor(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.find(name) != std::string::npos) {
      return std::atoi(entry.path().filename().c_str());
    }
  }
  return -1;
}

// A run file that ends before its runs do (another program cut it): the
// merge raises an error naming the file, and so does every call after it.
TEST(DBFKeySort, ShortRunFileRaises) {
  TTempDir dir;
  TBudget budget(512);
  TKeyOrder order;
  order.KeyLength = 6;
  order.Kind = TKeyCompareKind::Bytes;
  TKeySort sort(dir.File("cut.CDX.SRT"), {order});
  for (int i = 0; i < 2000; ++i) sort.Add(0, i % 2 ? "abcdef" : "bcdefg", i + 1);
  ASSERT_GT(sort.SpilledRuns(), 1u);
  const int fd = RunFileDescriptor("cut.CDX.SRT");
  ASSERT_GE(fd, 0);
  const int writable = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR);
  ASSERT_GE(writable, 0);
  ASSERT_EQ(::ftruncate(writable, 5000), 0);
  ::close(writable);
  auto walk = [&] {
    sort.StartMerge(0);
    const char* key = nullptr;
    int32_t recNo = 0;
    while (sort.Next(key, recNo)) {
    }
  };
  try {
    walk();
    ADD_FAILURE() << "a cut run file read as whole";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("cut.CDX.SRT: reading"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(walk(), Exception);
  EXPECT_THROW(sort.Add(0, "abcdef", 1), Exception);
}

}  // namespace
}  // namespace vex::test
