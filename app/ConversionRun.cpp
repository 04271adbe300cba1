#include "ConversionRun.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "AttributePass.h"
#include "NumText.h"
#include "ShapePass.h"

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

// The file name of an ANSI path without folder and extension. "/" and "."
// never occur inside a multi-byte character of the ANSI code pages, so the
// bytes can be searched directly.
AnsiString BaseFileName(const AnsiString& path) {
  const size_t slash = path.find_last_of('/');
  AnsiString name = slash == AnsiString::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != AnsiString::npos) name.erase(dot);
  return name;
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

void ConvertDatabase(TConversionRun& run, const std::string& path) {
  run.DatabasePath = path;
  bool lost = false;
  const AnsiString ansiPath = Utf8ToAnsi(path, CP_ACP, '?', &lost);
  run.DatabaseName = BaseFileName(ansiPath);
  int32_t error = 0;
  // A path the ANSI code page cannot represent names another file: refuse it
  // as a database that cannot be opened.
  if (!lost) run.DatabaseHandle = BaseOpen(&error, ansiPath.c_str(), "R", 0, 0);
  if (lost || error != 0 || !run.DatabaseHandle) {
    run.DatabaseHandle = nullptr;
    // The log says which database failed and why, as the message box does
    // (ConversionRunFiles.ConvertsEveryDatabaseAndGoesOnAfterOneThatFailsToOpen).
    const std::string message = OpenErrorMessage(path, lost, error);
    run.Host.AddLogLine("   " + message);
    run.Host.ShowMessage(message);
    run.Host.CloseWindow();
    return;
  }
  TDatabaseGuard guard(run);
  WriteShapeFiles(run);
  if (run.Input.Connection) WriteAttributeTables(run);
}

void RunConversion(const TConversionInput& input, TConversionHost& host) {
  TConversionRun run(input, host, GetDivisor(input.GeographicCoordinates, input.MultiplierText));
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
