// Helpers of the converter tests: a window stand-in that records what a run
// shows, the engine library bound once per test, and readers of shapefile bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConversionRun.h"
#include "GisBinding.h"
#include "TempDir.h"

namespace vex::test {

// Records every call of a run.
class TRecordingHost : public TConversionHost {
 public:
  void ClearLog() override {
    Log.clear();
    ++LogClears;
  }
  void AddLogLine(const std::string& line) override { Log.push_back(line); }
  void SetStatusText(int panel, const std::string& text) override {
    ASSERT_TRUE(panel == 0 || panel == 1);
    Status[panel] = text;
    if (panel == 1) StatusTexts.push_back(text);
  }
  void SelectDatabase(int index) override { Selected.push_back(index); }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  void CloseWindow() override { ++Closes; }
  void OutputNotWritten() override { ++NotWritten; }

  std::vector<std::string> Log;
  std::vector<std::string> Messages;
  std::vector<std::string> StatusTexts;
  std::vector<int> Selected;
  std::string Status[2];
  int LogClears = 0;
  int Closes = 0;
  int NotWritten = 0;  // layer files that could not be written
};

// Binds the engine library next to the test executable before each test.
class TBoundEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int32_t status = -1;
    ASSERT_NE(BindGisLibrary(status, nullptr), nullptr);
    ASSERT_EQ(status, kGisSomeMissing);  // our engine exports the twelve functions only
  }
};

inline int32_t ReadBE32(const std::string& bytes, size_t at) {
  return static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at))) << 24) |
      (static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + 1))) << 16) |
      (static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + 2))) << 8) |
      static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + 3))));
}
inline int32_t ReadLE32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return static_cast<int32_t>(v);
}
inline double ReadLEDouble(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + i));
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

}  // namespace vex::test
