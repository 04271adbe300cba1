// The shared byte helpers, at the edges their callers rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "CRCryptoUtils.h"
#include "CryptoTestSupport.h"

namespace vex {
namespace {

using test::Hex;

TEST(CryptoUtils, ScrambleBytes) {
  uint8_t zero = 0;
  EXPECT_EQ(ScrambleBytes(0, &zero, 1), 1u);
  EXPECT_EQ(zero, 0);
  // Seed 0x12345678 over 0xFF: (0x12345687 * 134775813 + 1) mod 2^32.
  uint8_t bytes[2] = {0xFF, 0x00};
  const uint32_t first = 0x12345687u * 134775813u + 1u;
  const uint32_t second = first * 134775813u + 1u;  // low byte XOR 0 changes nothing
  EXPECT_EQ(ScrambleBytes(0x12345678, bytes, 2), second);
  EXPECT_EQ(bytes[0], first >> 24);
  EXPECT_EQ(bytes[1], second >> 24);
  EXPECT_EQ(ScrambleBytes(77, nullptr, 5), 77u);
}

TEST(CryptoUtils, WordsAndBytes) {
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(ByteSwap32(0x12345678u), 0x78563412u);
  uint32_t words[2] = {0x01020304u, 0xA0B0C0D0u};
  ByteSwapWords(words, words, 2);
  EXPECT_EQ(words[0], 0x04030201u);
  EXPECT_EQ(words[1], 0xD0C0B0A0u);

  uint8_t buffer[8] = {};
  const uint8_t data[3] = {1, 2, 3};
  XorBytes(buffer, 1, data, 3);
  EXPECT_EQ(Hex(buffer, 8), "0000000001020300");

  const uint8_t a[3] = {1, 5, 9}, b[3] = {1, 7, 0};
  EXPECT_EQ(CompareBytes(a, a, 3), 0);
  EXPECT_EQ(CompareBytes(a, b, 3), -2);
  EXPECT_EQ(CompareBytes(b, a, 3), 2);
  EXPECT_EQ(CompareBytes(a, b, 1), 0);
}

TEST(CryptoUtils, SystemRandomBytesFillTheBuffer) {
  uint8_t first[32] = {}, second[32] = {};
  SystemRandomBytes(first, sizeof first);
  SystemRandomBytes(second, sizeof second);
  EXPECT_NE(Hex(first, 32), Hex(second, 32));
  EXPECT_NE(Hex(first, 32), std::string(64, '0'));
}

// The features read from CPUID agree with those the kernel lists for the
// processor (its "flags" line, which also drops the AVX family when the
// registers are not saved): a wrong leaf or bit shows on any machine that
// has the feature, or lacks it.
TEST(CryptoUtils, ProcessorFeaturesAgreeWithTheKernel) {
#if defined(__x86_64__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  ASSERT_EQ(line.rfind("flags", 0), 0u) << "no flags line in /proc/cpuinfo";
  std::set<std::string> flags;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string word; words >> word;) flags.insert(word);
  const auto has = [&flags](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (!flags.count(name)) return false;
    return true;
  };
  SetCpuCryptoAllowed(true);
  EXPECT_EQ(CpuHasAes(), has({"aes", "ssse3", "sse4_1"}));
  EXPECT_EQ(CpuHasSha(), has({"sha_ni", "ssse3", "sse4_1"}));
  EXPECT_EQ(CpuHasWideAes(), has({"aes", "ssse3", "sse4_1", "avx", "avx2", "vaes"}));
  SetCpuCryptoAllowed(false);
  EXPECT_FALSE(CpuHasAes() || CpuHasSha() || CpuHasWideAes());
  SetCpuCryptoAllowed(true);
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

}  // namespace
}  // namespace vex
