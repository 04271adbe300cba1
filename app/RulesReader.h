// What both passes of a run share in reading the rules file: a pass opens
// its own reader on the rules path, reads keys as it goes, and ends with a
// rules error (a message box, the window closed) when a key it needs is
// missing or does not parse. One reader per pass, on the window's thread.
#pragma once

#include <memory>
#include <string>

#include "ConversionRun.h"
#include "IniFiles.h"

namespace vex {

// A rules error; Message() is the text of its message box. Raised inside a
// pass and reported by RunPass, which ends the pass.
VEX_DECLARE_EXCEPTION(ERulesError, Exception);

// The rules error of a key: "Правила: Ошибка в параметре " + what.
[[noreturn]] void RaiseRulesError(const std::string& what);

// Why the rules file cannot be read: "Правила: Файл " + path + " не найден"
// (no such file, or a folder) or "... не читается"; empty when it can be read.
std::string RulesFileProblem(const std::string& path);

// A reader of the rules file. Every key is read with ReadString and an empty
// default, so a missing section or key reads as empty.
class TRulesReader {
 public:
  // A path that names no readable file is a rules error saying so; an empty
  // path (the rules dialog cancelled) reads as a file without keys.
  explicit TRulesReader(const std::string& path);

  std::string Read(const std::string& section, const std::string& key) {
    return FIni.ReadString(section, key, "");
  }
  // A key that must not be empty; the rules error names `what`.
  std::string ReadRequired(const std::string& section, const std::string& key,
                           const std::string& what);
  // A key of section "Layer" + n that must not be empty; the rules error
  // names it "Layer" + n + "->" + key.
  std::string ReadLayerKey(int layer, const std::string& key) {
    return ReadRequired(LayerSection(layer), key, LayerSection(layer) + "->" + key);
  }
  // A number key that must not be empty (rules error naming the key alone);
  // a value that is no integer raises EConvertError, which ends the run.
  int ReadCount(const std::string& section, const std::string& key);
  // A number key of section "Layer" + n, as ReadCount; the rules error names
  // it "Layer" + n + "->" + key.
  int ReadLayerCount(int layer, const std::string& key) {
    return ToInteger(LayerSection(layer), key, ReadLayerKey(layer, key));
  }
  // The integer value of a key, read before; EConvertError when it is none,
  // its message naming the value, the key, its section and the file:
  // "Правила <path>, [MAIN] CountLayers: 'three' is not a valid integer value".
  int ToInteger(const std::string& section, const std::string& key, const std::string& value);

  static std::string LayerSection(int layer) { return "Layer" + std::to_string(layer); }

 private:
  TIniFile FIni;
};

// Object codes of the rules are parsed with 8 positions; a code counts as
// parsed when the engine answers at most 1.
bool ParseRulesCode(const std::string& text, GisCode& code);

// Code j of a layer: the filter and the read mode of "Code" + j and
// "TypeCode" + j.
struct TLayerCode {
  GisCode Filter{};
  int32_t Mode = 0;  // 0 exact code, 2 the filter's zero positions are wildcards
  bool All = false;  // "ALL" in any letter case: every code (no TypeCode read)
};
// Reads "Code" + j (empty or not parsed: a rules error) and "TypeCode" + j
// (empty: a rules error; "OPEN_CODE" or "open_code" select mode 2). With
// `allTakesEveryCode` (the shape pass) the value "ALL" in any letter case
// takes every code instead.
TLayerCode ReadLayerCode(TRulesReader& rules, int layer, int j, bool allTakesEveryCode);

// Runs one pass; a rules error it raises shows its message and closes the
// window, and only the pass ends (the run goes on). Either error, or one that
// ends the run, is the pass's problem (kept in `passProblem`) and its current
// layer's, and a line of the log.
template <class TPass>
void RunPass(TConversionRun& run, std::string& passProblem, TPass&& pass) {
  run.CurrentLayer = 0;
  try {
    pass();
  } catch (const ERulesError& e) {
    run.PassError(passProblem, e.Message());
    run.CurrentLayer = 0;
    run.Host.ShowMessage(e.Message());
    run.Host.CloseWindow();
  } catch (const std::exception& e) {
    run.PassError(passProblem, e.what());
    run.CurrentLayer = 0;
    throw;
  }
  run.CurrentLayer = 0;
}

}  // namespace vex
