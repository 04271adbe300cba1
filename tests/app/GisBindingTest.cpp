// Binding the engine library: the found set and status for our engine, for a
// library lacking functions and for no library; the stub of a missing function.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "Dialogs.h"
#include "GisBinding.h"

namespace vex {
namespace {

std::vector<int> FoundBits(const uint8_t* set) {
  std::vector<int> bits;
  for (int k = 0; k < 8 * kGisFoundSetSize; ++k)
    if (set[k / 8] & (1u << (k % 8))) bits.push_back(k);
  return bits;
}

class GisBinding : public ::testing::Test {
 protected:
  void TearDown() override {
    // Later tests of this process expect the real engine.
    int32_t status;
    BindGisLibrary(status, nullptr);
  }
};

TEST_F(GisBinding, BindsTheEngineFunctionsItFinds) {
  int32_t status = -1;
  uint8_t set[kGisFoundSetSize + 1];
  std::fill(std::begin(set), std::end(set), 0xEE);
  ASSERT_NE(BindGisLibrary(status, set), nullptr);
  // Our engine exports the twelve functions the converter calls, and no other.
  EXPECT_EQ(status, kGisSomeMissing);
  EXPECT_EQ(FoundBits(set), (std::vector<int>{0, 1, 11, 12, 13, 14, 79, 88, 90, 130, 131, 209}));
  EXPECT_EQ(set[kGisFoundSetSize], 0xEE);  // only 31 bytes are written
  EXPECT_EQ(BaseGetMaxCodePositions(), 10);
}

TEST_F(GisBinding, MissingLibraryChangesNothing) {
  int32_t status = -1;
  ASSERT_NE(BindGisLibrary(status, nullptr), nullptr);
  const TBaseOpen bound = BaseOpen;
  uint8_t set[kGisFoundSetSize];
  std::fill(std::begin(set), std::end(set), 0xFF);
  status = -1;
  EXPECT_EQ(BindGisLibrary(status, set, "no_such_engine.dll"), nullptr);
  EXPECT_EQ(status, kGisAllFound);
  EXPECT_EQ(FoundBits(set), std::vector<int>{});
  EXPECT_EQ(BaseOpen, bound);
}

TEST_F(GisBinding, LibraryLackingFunctionsBindsTheStub) {
  int32_t status = -1;
  uint8_t set[kGisFoundSetSize];
  ASSERT_NE(BindGisLibrary(status, set, "kvelta_reduced.dll"), nullptr);
  EXPECT_EQ(status, kGisSomeMissing);
  EXPECT_EQ(FoundBits(set), (std::vector<int>{0, 13, 223, 224, 240}));
  // Found functions work; the others cost nothing until called.
  int32_t error = 0;
  EXPECT_EQ(BaseOpen(&error, "x", "R", 0, 0), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(BaseClose(nullptr), 0);
}

// The stub shows its message box and ends the process with a non-zero code.
void CallAfterBindingReduced(void (*call)()) {
  SetMessageBoxHook([](const std::string& text, const std::string& caption, unsigned flags) {
    std::fprintf(stderr, "box: %s / %s / %s\n", text.c_str(), caption.c_str(),
                 flags == MB_ICONERROR ? "error icon" : "other");
    return IDOK;
  });
  int32_t status;
  BindGisLibrary(status, nullptr, "kvelta_reduced.dll");
  call();
  std::fprintf(stderr, "returned\n");
}

TEST_F(GisBinding, MissingFunctionShowsMessageAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto expected = ::testing::ExitedWithCode(kGisMissingExitCode);
  const char* const box = "box: Library: KVELTA01\\.DLL / Function not found / error icon";
  // A function the converter calls, through its own pointer type.
  EXPECT_EXIT(CallAfterBindingReduced([] {
                GisObject object{};
                BaseCloseObject(&object);
              }),
              expected, box);
  EXPECT_EXIT(CallAfterBindingReduced([] { BaseGetMaxCodePositions(); }), expected, box);
  // A function the converter never calls.
  EXPECT_EXIT(CallAfterBindingReduced([] { BaseOpen32(); }), expected, box);
}

}  // namespace
}  // namespace vex
