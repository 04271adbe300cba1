// The rules (INI) reader: the bytes become a file that TIniFile reads the way
// the converter reads its rules, every section, key and value, as text,
// integer and Boolean. A rules file has no malformed form: every read answers.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "IniFiles.h"
#include "StringLists.h"

using vex::fuzz::FuzzCheck;

namespace {

// One file per process, rewritten for every input.
const std::string& RulesPath() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/vex-fuzz-ini-" +
           std::to_string(getpid()) + ".rul";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = RulesPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  FuzzCheck(file != nullptr, "the rules file can be written");
  FuzzCheck(std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0,
            "the rules file is written");

  vex::TIniFile rules(path);
  vex::TStringList sections;
  rules.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string section = sections.Strings(i);
    vex::TStringList keys, values;
    rules.ReadSection(section, keys);
    rules.ReadSectionValues(section, values);
    FuzzCheck(rules.SectionExists(section) == (keys.Count() > 0), "a section with keys exists");
    FuzzCheck(keys.Count() == values.Count(), "one value line per key");
    for (int k = 0; k < keys.Count(); ++k) {
      const std::string key = keys.Strings(k);
      FuzzCheck(rules.ValueExists(section, key), "a listed key exists");
      rules.ReadString(section, key, "");
      rules.ReadInteger(section, key, 0);
      rules.ReadBool(section, key, false);
    }
  }
  std::remove(path.c_str());
  return 0;
}
