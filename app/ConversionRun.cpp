#include "ConversionRun.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "AttributePass.h"
#include "IniFiles.h"
#include "NumText.h"
#include "ShapePass.h"
#include "SysUtils.h"

namespace vex {

void AppendNumber(std::string& text, int64_t number) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, end);
}

const std::string& TGisWorkArea::CodeText(const GisCode& code) {
  if (FTextKnown && std::memcmp(&code, &FTextCode, sizeof code) == 0) return FText;
  char text[256] = {};
  BaseCodeStr(&code, text);
  // The text ends at its terminator or at the buffer's end: an engine that
  // fills all 256 bytes is not read beyond them
  // (EngineAnswers.CodeTextsThatFillTheWholeBuffer).
  FText = AnsiToUtf8(std::string_view(text, strnlen(text, sizeof text)));
  FTextCode = code;
  FTextKnown = true;
  return FText;
}

namespace {

// The largest magnitude the run divides: the edge of the empty box.
constexpr double kLargestNumerator = 3600000000.0;

// Closes the database on every way out of a conversion.
class TDatabaseGuard {
 public:
  explicit TDatabaseGuard(TConversionRun& run) : FRun(run) {}
  ~TDatabaseGuard() {
    if (FRun.DatabaseHandle) BaseClose(FRun.DatabaseHandle);
    FRun.DatabaseHandle = nullptr;
  }
  TDatabaseGuard(const TDatabaseGuard&) = delete;
  TDatabaseGuard& operator=(const TDatabaseGuard&) = delete;

 private:
  TConversionRun& FRun;
};

// The file name of a path without folder and extension. "/" and "." never
// occur inside a multi-byte character of UTF-8, so the bytes can be searched
// directly.
std::string BaseFileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// The extensions of a layer's shapefile pair.
constexpr const char* kShapeExtensions[] = {".shp", ".shx"};

// The name of a path without its folder.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "; " + title + the names of the files, joined by ", " (nothing without files).
std::string FileList(const std::string& title, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::string();
  std::string text = "; " + title;
  for (size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : "") + FileNameOf(paths[i]);
  return text;
}

// The longest file name the file systems take, in bytes.
constexpr size_t kLongestFileName = 255;

// The rules' "CountLayers" when it is a number above 0, else 1: the passes
// refuse any other value before they write a layer.
int LastLayerNumber(const std::string& rulesPath) {
  try {
    const int layers = StrToInt(TIniFile(rulesPath).ReadString("MAIN", "CountLayers", ""));
    return layers > 0 ? layers : 1;
  } catch (...) {
    return 1;
  }
}

}  // namespace

double GetDivisor(bool geographicCoordinates, const std::string& multiplierText) {
  if (!geographicCoordinates) return 1.0;
  // Read on the extended type, so a text beyond the double range still reads
  // and is refused below as not finite.
  const double divisor = static_cast<double>(StrToFloat(multiplierText));
  // Zero, a multiplier so small that the division overflows, or one beyond the
  // double range would write infinite, undefined or collapsed coordinates
  // (ConversionRun.RefusesMultipliersThatBreakCoordinates).
  if (divisor == 0 || !std::isfinite(divisor) || !std::isfinite(kLargestNumerator / divisor))
    throw EInvalidMultiplier("Неверный множитель: " + multiplierText);
  return divisor;
}

std::string OpenErrorMessage(const std::string& path, bool pathLost, int32_t error) {
  std::string why;
  std::error_code ec;
  if (pathLost) {
    why = "в пути есть символы вне кодовой страницы " + std::to_string(GetACP());
  } else if (error == 1) {
    why = std::filesystem::exists(path, ec) ? "файл не читается" : "файл не найден";
  } else if (error != 2) {
    why = "библиотека ГИС ответила кодом " + std::to_string(error) + " без базы данных";
  } else {
    why = "ошибка формата";
    if (KvOpenProblem) {
      char problem[512] = {};
      KvOpenProblem(problem, sizeof problem);
      if (problem[0])
        why += ", " + AnsiToUtf8(std::string_view(problem, strnlen(problem, sizeof problem)));
    }
  }
  return "Ошибка открытия базы данных: " + path + " (" + why + ")";
}

const char* const kLayerTableExtensions[6] = {".DBF", ".DBT", ".FPT", ".SMT", ".MDX", ".CDX"};

std::string RunSummary(const TConversionResult& result, const std::string& outputFolder) {
  return "Выполнено с ошибками (" + std::to_string(result.Failures.size()) + "). " +
         (result.LayersWritten > 0 ? "Файлы записаны в папку "
                                   : "Ни один слой не записан в папку ") +
         outputFolder;
}

std::string LayerFileBase(const TConversionRun& run, int layer) {
  return run.Input.OutputFolder + run.DatabaseName + "_L" + std::to_string(layer);
}

void FinishLayers(TConversionRun& run) {
  const bool tables = run.Input.Connection != nullptr;
  for (const auto& [n, layer] : run.Layers) {
    if (layer.ShapesWritten && (layer.TableWritten || !tables)) {
      ++run.Result.LayersWritten;
      continue;
    }
    std::string reason = layer.Problem;
    if (reason.empty() && !layer.ShapesWritten)
      reason = run.ShapePassProblem.empty()
                   ? "шейп-файл не записан"
                   : "шейп-файл не записан после ошибки: " + run.ShapePassProblem;
    else if (reason.empty())
      reason = run.TablePassProblem.empty()
                   ? "таблица не записана"
                   : "таблица не записана после ошибки: " + run.TablePassProblem;
    // A pair without its table, or a table without its pair, is a broken
    // layer: what this run wrote of it goes. A file it never opened for
    // writing is not its to remove: an earlier run's, or a table another
    // program holds (ConverterWindowRun.FailedLayerRemovesOnlyWhatTheRunWrote).
    // A folder in the place of a file is never removed.
    std::vector<std::string> removed, left;
    std::string problems;
    for (const std::string& file : layer.Written) {
      std::error_code ec;
      const auto status = std::filesystem::symlink_status(file, ec);
      if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) continue;
      if (std::filesystem::remove(file, ec)) {
        removed.push_back(file);
      } else if (ec) {
        problems += "; не удаляется " + FileNameOf(file) + ": " + ec.message();
      }
    }
    const std::string base = LayerFileBase(run, n);
    auto listLeft = [&](const char* extension) {
      const std::string file = base + extension;
      std::error_code ec;
      if (std::find(layer.Written.begin(), layer.Written.end(), file) == layer.Written.end() &&
          std::filesystem::is_regular_file(file, ec))
        left.push_back(file);
    };
    for (const char* extension : kShapeExtensions) listLeft(extension);
    for (const char* extension : kLayerTableExtensions) listLeft(extension);
    run.Failure("Слой " + std::to_string(n) + " не записан (" + reason + ")" +
                FileList("удалены записанные этим запуском файлы: ", removed) + problems +
                FileList("оставлены как были: ", left));
  }
  run.Layers.clear();
}

void ConvertDatabase(TConversionRun& run, const std::string& path) {
  run.DatabasePath = path;
  run.DatabaseName = BaseFileName(path);
  run.Layers.clear();
  run.ShapePassProblem.clear();
  run.TablePassProblem.clear();
  // Paths go to the file system as they are: a path the ANSI code page cannot
  // represent is opened by the engine's own open of such paths
  // (ConversionRunFiles.PathsGoToTheFileSystemAsTheyAre).
  bool lost = !IsValidUtf8(path);
  AnsiString ansiPath;
  if (!lost) {
    ansiPath = Utf8ToAnsi(path, CP_ACP, '?', &lost);
    lost = lost || AnsiToUtf8(ansiPath) != path;
  }
  int32_t error = 0;
  // The layer files' names must fit the file system, with the rules' last
  // layer number; one that cannot be made is refused before anything is
  // written (ConversionRunFiles.NameThatCannotBeMadeIsRefusedFirst).
  const size_t longestName = run.DatabaseName.size() + std::string("_L.shp").size() +
                             std::to_string(LastLayerNumber(run.Input.RulesPath)).size();
  const bool nameTooLong = longestName > kLongestFileName;
  if (nameTooLong) {
    error = -1;
  } else if (!lost) {
    run.DatabaseHandle = BaseOpen(&error, ansiPath.c_str(), "R", 0, 0);
  } else if (KvOpenUtf8) {
    run.DatabaseHandle = KvOpenUtf8(&error, path.c_str(), "R", 0, 0);
    lost = false;
  }
  if (nameTooLong || lost || error != 0 || !run.DatabaseHandle) {
    run.DatabaseHandle = nullptr;
    // The log says which database failed and why, as the message box does
    // (ConversionRunFiles.ConvertsEveryDatabaseAndGoesOnAfterOneThatFailsToOpen).
    const std::string message = nameTooLong ? "Ошибка открытия базы данных: " + path +
                                                  " (имя файлов слоёв длиннее " +
                                                  std::to_string(kLongestFileName) + " байт)"
                                            : OpenErrorMessage(path, lost, error);
    run.Failure(message);
    run.Host.ShowMessage(message);
    run.Host.CloseWindow();
    return;
  }
  TDatabaseGuard guard(run);
  try {
    WriteShapeFiles(run);
    if (run.Input.Connection) WriteAttributeTables(run);
  } catch (...) {
    // The run ends here; the layers it leaves unfinished go first.
    FinishLayers(run);
    throw;
  }
  FinishLayers(run);
}

TConversionResult RunConversion(const TConversionInput& input, TConversionHost& host) {
  TConversionResult result;
  RunConversion(input, host, result);
  return result;
}

void RunConversion(const TConversionInput& input, TConversionHost& host,
                   TConversionResult& result) {
  TConversionRun run(input, host, GetDivisor(input.GeographicCoordinates, input.MultiplierText),
                     result);
  host.ClearLog();
  for (size_t i = 0; i < input.Databases.size(); ++i) {
    const std::string& path = input.Databases[i];
    host.SetStatusText(0, path);
    host.SelectDatabase(static_cast<int>(i));
    host.AddLogLine(std::to_string(i + 1) + ". База данных: " + path);
    ConvertDatabase(run, path);
    host.AddLogLine(std::string(43, '-'));
  }
}

}  // namespace vex
