// The GIS database text reader and the engine functions the converter reads
// a database with: every object of the shape pass (scope 23, any code, then
// by wildcards), its points, its links and the objects they name (scope 16),
// point features and feature values by the codes the text mentions.
// A malformed text is refused (the reader's answer); a database that opens
// must be readable through every function without a sanitizer report.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Kvelta.h"
#include "KveltaDatabase.h"

using namespace vex::kvelta;
using vex::fuzz::FuzzCheck;

namespace {

constexpr int32_t kRead = 0;
constexpr int32_t kScopeMain = 23;
constexpr int32_t kScopeByNumber = 16;
constexpr int kLinkWalkKind = 1;

// The codes named by "F" and "FP" lines, parsed the way the converter parses
// the codes of its rules (BaseNumbersCharToInt).
std::vector<GisCodeListEntry> FeatureCodes(std::string_view text) {
  std::vector<GisCodeListEntry> codes;
  size_t position = 0;
  while (position < text.size() && codes.size() < 32) {
    size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    if (line.substr(0, 2) != "F " && line.substr(0, 3) != "FP ") continue;
    line.remove_prefix(line.find(' ') + 1);
    const std::string word(line.substr(0, line.find(' ')));
    GisCodeListEntry entry{};
    if (BaseNumbersCharToInt(word.c_str(), &entry.Code, kMaxCodePositions, 5) <= 1)
      codes.push_back(entry);
  }
  return codes;
}

// The code's text reads back as the same code.
void CheckCodeText(const GisCode& code) {
  char text[256];
  const int32_t length = BaseCodeStr(&code, text);
  FuzzCheck(length >= 0 && length < 256 && text[length] == '\0', "code text length");
  GisCode back{};
  FuzzCheck(BaseNumbersCharToInt(text, &back, kMaxCodePositions, 5) == 0, "code text parses");
  FuzzCheck(std::memcmp(&back, &code, sizeof code) == 0, "code text reads back");
}

// Reads what the converter reads of one object.
void ReadObject(void* handle, GisObject& object, const std::vector<GisCodeListEntry>& codes) {
  CheckCodeText(object.Code);
  FuzzCheck(object.PointCount >= 0, "point count");
  int64_t sum = 0;
  for (int32_t i = 0; i < 2 * object.PointCount; ++i) sum += object.Points[i];
  (void)sum;

  GisLinkContext context{};
  GisLink* linkPointer = nullptr;
  GisLink link{};
  BaseReadSvPr(&context, &object, kLinkWalkKind, 0, 0, &linkPointer, &link);
  int links = 0;
  while (BaseReadSvPr(&context, &object, kLinkWalkKind, 1, 0, &linkPointer, &link) == kRead &&
         links++ < 64) {
    CheckCodeText(link.Code);
    GisQuery query;
    GisObject linked;
    BaseInitQuery(&query, 32767, 1);
    BaseInitObject(&linked, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    if (BaseReadObject(handle, &query, 0, 0, kScopeByNumber, &linked, &link.Code, link.Number) ==
        kRead)
      for (int32_t i = 0; i < 2 * linked.PointCount; ++i) sum += linked.Points[i];
    BaseCloseObject(&linked);
  }

  GisFeatureContext featureContext{};
  GisValue value;
  GisDescriptor descriptor;
  void* valuePointer = nullptr;
  for (const GisCodeListEntry& entry : codes) {
    if (BaseReadFeature(&featureContext, 1, 0, &object, 0, &entry.Code, &value, &descriptor,
                        &valuePointer) == kRead) {
      const auto* xy = static_cast<const int32_t*>(descriptor.Value);
      sum += static_cast<int64_t>(xy[0]) + xy[1];
    }
  }
  if (!codes.empty() &&
      BaseReadFeatureComp(&featureContext, 1, 1, &object, 0, codes.data(),
                          static_cast<int32_t>(codes.size()), &value, &descriptor,
                          &valuePointer) <= 1 &&
      descriptor.ValueType == kValueText)
    FuzzCheck(std::memchr(value.Bytes + 1, 0, kValueSize - 1) != nullptr, "text value ends");
}

// Runs a shape-pass query (mode 0 any code, or mode 2 with a wildcard filter).
void ReadQuery(void* handle, int32_t mode, const GisCode& filter,
               const std::vector<GisCodeListEntry>& codes) {
  GisQuery query;
  GisObject object;
  BaseInitQuery(&query, 32767, 1);
  BaseInitObject(&object, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  int objects = 0;
  for (int32_t read = BaseReadObject(handle, &query, 0, mode, kScopeMain, &object, &filter, 0);
       read == kRead && objects++ < 256;
       read = BaseReadObject(handle, &query, 0, 3, kScopeMain, &object, &filter, 0)) {
    ReadObject(handle, object, codes);
    BaseCloseObject(&object);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<TKvDatabase> database;
  std::string problem;
  if (TKvDatabase::Parse(text, database, problem) != TKvDatabase::orOpened) {
    FuzzCheck(!problem.empty(), "a refused database says why");
    return 0;
  }
  void* handle = database.release();
  const std::vector<GisCodeListEntry> codes = FeatureCodes(text);
  const GisCode any{};
  ReadQuery(handle, 0, any, codes);
  if (!codes.empty()) ReadQuery(handle, 2, codes.front().Code, codes);
  BaseClose(handle);
  return 0;
}
