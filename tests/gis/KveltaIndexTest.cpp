// Reads through the engine's index of objects by number and code answer as a
// walk of the whole file would: a generated database with many objects,
// shared codes and numbers, SUB objects and codes that only wildcards join,
// read by every kind of query and compared with a linear walk over the
// objects as the test wrote them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Kvelta.h"
#include "TempDir.h"

namespace vex::kvelta {
namespace {

using test::TTempDir;

struct TWritten {
  uint32_t Number;
  std::vector<uint16_t> Code;  // positions as written (no trailing zeros)
  bool Sub;
};

// The codes the objects take: prefixes of each other, zero positions inside,
// and one code that nothing else shares.
const std::vector<std::vector<uint16_t>> kCodes = {
    {31}, {31, 1}, {31, 2}, {31, 1, 5}, {31, 0, 5}, {41}, {41, 0, 2}, {41, 7, 2}, {65535, 1}, {7},
};

// Whether a code written with these positions passes the filter (the engine's
// rules restated over the test's own form: absent positions are 0).
bool Matches(const std::vector<uint16_t>& filter, const std::vector<uint16_t>& code, int mode) {
  auto at = [](const std::vector<uint16_t>& words, size_t i) -> uint16_t {
    return i < words.size() ? words[i] : 0;
  };
  if (mode == 2) {
    for (size_t i = 0; i < 10; ++i)
      if (at(filter, i) != 0 && at(filter, i) != at(code, i)) return false;
    return true;
  }
  if (at(filter, 0) == 0) return true;
  for (size_t i = 0; i < 10; ++i)
    if (at(filter, i) != at(code, i)) return false;
  return true;
}

std::string CodeText(const std::vector<uint16_t>& code) {
  std::string text;
  for (size_t i = 0; i < code.size(); ++i) text += (i ? "." : "") + std::to_string(code[i]);
  return text.empty() ? "0" : text;
}

TEST(KveltaIndex, LargeDatabaseAnswersAsALinearWalk) {
  std::mt19937 random(16);
  std::vector<TWritten> objects;
  std::string text = "KVDB 1\n";
  for (int i = 0; i < 6000; ++i) {
    TWritten o;
    o.Number = 1 + random() % 900;  // numbers repeat
    o.Code = kCodes[random() % kCodes.size()];
    o.Sub = random() % 4 == 0;
    text += "OBJ " + std::to_string(o.Number) + " " + CodeText(o.Code) + " 0 40" +
            (o.Sub ? " SUB" : "") + "\nP " + std::to_string(i) + " 0\n";
    objects.push_back(o);
  }
  TTempDir dir;
  test::WriteFileBytes(dir.File("big.dpf"), text);
  int32_t error = -1;
  void* handle = BaseOpen(&error, dir.File("big.dpf").c_str(), "R", 0, 0);
  ASSERT_EQ(error, 0);

  std::vector<std::vector<uint16_t>> filters = kCodes;
  filters.push_back({});          // any code
  filters.push_back({0, 1});      // any code in mode 0; the second position in mode 2
  filters.push_back({31, 0, 5});  // a code of its own in mode 0, a wildcard in mode 2
  filters.push_back({99});        // no such code
  filters.push_back({31, 1, 0, 0, 0, 0, 0, 0, 0, 4});
  const uint32_t numbers[] = {0, 1, 17, 450, 900, 901};
  for (int mode : {0, 2}) {
    for (int scope : {23, 16}) {
      for (const auto& filter : filters) {
        for (uint32_t number : numbers) {
          if (scope != 16 && number != 0) continue;
          SCOPED_TRACE("mode " + std::to_string(mode) + " scope " + std::to_string(scope) +
                       " filter " + CodeText(filter) + " number " + std::to_string(number));
          std::vector<size_t> expected;
          for (size_t i = 0; i < objects.size(); ++i) {
            const TWritten& o = objects[i];
            const bool selected = scope == 16 ? number == 0 || o.Number == number : !o.Sub;
            if (selected && Matches(filter, o.Code, mode)) expected.push_back(i);
          }
          GisCode code{};
          for (size_t k = 0; k < filter.size(); ++k) code.Words[k] = filter[k];
          GisQuery query;
          GisObject object;
          BaseInitQuery(&query, 32767, 1);
          BaseInitObject(&object, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
          std::vector<size_t> found;
          int32_t r = BaseReadObject(handle, &query, 0, mode, scope, &object, &code, number);
          while (r == 0) {
            // Each object's first X is its position in the file.
            ASSERT_EQ(object.PointCount, 1);
            found.push_back(static_cast<size_t>(object.Points[0]));
            BaseCloseObject(&object);
            r = BaseReadObject(handle, &query, 0, 3, scope, &object, &code, number);
          }
          EXPECT_EQ(r, 1);
          EXPECT_EQ(found, expected);
        }
      }
    }
  }
  BaseClose(handle);
}

}  // namespace
}  // namespace vex::kvelta
