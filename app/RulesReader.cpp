#include "RulesReader.h"

#include "CodePages.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr int32_t kRulesCodePositions = 8;
constexpr int32_t kParseCheck = 5;
constexpr int32_t kModeExact = 0;
constexpr int32_t kModeWildcards = 2;

}  // namespace

void RaiseRulesError(const std::string& what) {
  throw ERulesError("Правила: Ошибка в параметре " + what);
}

std::string TRulesReader::ReadRequired(const std::string& section, const std::string& key,
                                       const std::string& what) {
  std::string value = Read(section, key);
  if (value.empty()) RaiseRulesError(what);
  return value;
}

int TRulesReader::ReadCount(const std::string& section, const std::string& key) {
  return StrToInt(ReadRequired(section, key, key));
}

bool ParseRulesCode(const std::string& text, GisCode& code) {
  code = GisCode{};
  return BaseNumbersCharToInt(Utf8ToAnsi(text).c_str(), &code, kRulesCodePositions, kParseCheck) <=
         1;
}

TLayerCode ReadLayerCode(TRulesReader& rules, int layer, int j, bool allTakesEveryCode) {
  const std::string section = TRulesReader::LayerSection(layer);
  const std::string codeKey = "Code" + std::to_string(j);
  const std::string text = rules.ReadLayerKey(layer, codeKey);
  TLayerCode code;
  if (allTakesEveryCode && UpperCase(text) == "ALL") {
    code.All = true;
    return code;
  }
  if (!ParseRulesCode(text, code.Filter)) RaiseRulesError(section + "->" + codeKey);
  const std::string type = rules.ReadLayerKey(layer, "TypeCode" + std::to_string(j));
  code.Mode = type == "OPEN_CODE" || type == "open_code" ? kModeWildcards : kModeExact;
  return code;
}

}  // namespace vex
