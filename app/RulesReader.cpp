/*
 * Reads the rules file for the passes and turns an unusable file, an empty required key or an
 * unparsable code into ERulesError, which RunPass catches to end just that pass. The reader checks
 * the file once, on construction, and looks keys up afterwards. ReadLayerCode passes its text to
 * the engine through ParseRulesCode, so BindGisLibrary must have run first.
 */
#include "RulesReader.h"

#include <filesystem>
#include <fstream>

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

std::string RulesFileProblem(const std::string& path) {
  // With the error code overload a failed file query does not throw; it counts as not found.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "Правила: Файл " + path + " не найден";
  if (!std::ifstream(path, std::ios::binary)) return "Правила: Файл " + path + " не читается";
  return std::string();
}

TRulesReader::TRulesReader(const std::string& path) : FIni(path) {
  // A file that is not there would read as empty and be reported as the
  // first key a pass needs (RulesReader.MissingFileIsNamed).
  if (path.empty()) return;
  const std::string problem = RulesFileProblem(path);
  if (!problem.empty()) throw ERulesError(problem);
}

std::string TRulesReader::ReadRequired(const std::string& section, const std::string& key,
                                       const std::string& what) {
  std::string value = Read(section, key);
  if (value.empty()) RaiseRulesError(what);
  return value;
}

int TRulesReader::ReadCount(const std::string& section, const std::string& key) {
  return ToInteger(section, key, ReadRequired(section, key, key));
}

int TRulesReader::ToInteger(const std::string& section, const std::string& key,
                            const std::string& value) {
  // The type stays EConvertError, so RunPass rethrows it, unlike the ERulesError of an empty key.
  try {
    return StrToInt(value);
  } catch (const EConvertError& e) {
    // The framework's text alone does not say where the value stands
    // (RulesReader.IntegerKeysNameTheKeyAndTheFile).
    throw EConvertError("Правила " + FIni.FileName() + ", [" + section + "] " + key + ": " +
                        e.Message());
  }
}

bool ParseRulesCode(const std::string& text, GisCode& code) {
  // Cleared first, so nothing from an earlier parse remains in the record.
  code = GisCode{};
  return BaseNumbersCharToInt(Utf8ToAnsi(text).c_str(), &code, kRulesCodePositions, kParseCheck) <=
         1;
}

TLayerCode ReadLayerCode(TRulesReader& rules, int layer, int j, bool allTakesEveryCode) {
  const std::string section = TRulesReader::LayerSection(layer);
  const std::string codeKey = "Code" + std::to_string(j);
  const std::string text = rules.ReadLayerKey(layer, codeKey);
  TLayerCode code;
  // Without the flag, "ALL" goes to the engine's parser like other text.
  if (allTakesEveryCode && UpperCase(text) == "ALL") {
    code.All = true;
    return code;
  }
  // For layer 2 and j 3 the error names "Layer2->Code3".
  if (!ParseRulesCode(text, code.Filter)) RaiseRulesError(section + "->" + codeKey);
  const std::string type = rules.ReadLayerKey(layer, "TypeCode" + std::to_string(j));
  // Only these two spellings match: "Open_Code" gives exact mode, without an error.
  code.Mode = type == "OPEN_CODE" || type == "open_code" ? kModeWildcards : kModeExact;
  return code;
}

}  // namespace vex
