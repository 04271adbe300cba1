// The conversion run: every chosen GIS database in turn is opened in the
// engine library, its shapefiles are written layer by layer as the rules
// file says (ShapePass.h), then its attribute tables through the window's
// connection (AttributePass.h), and it is closed. The window supplies its inputs
// (TConversionInput) and receives log lines, status texts, message boxes and
// the request to close through TConversionHost. Runs on the window's thread;
// the engine library must be bound (GisBinding.h) first.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CodePages.h"
#include "Exceptions.h"
#include "GisBinding.h"

namespace vex {

class TCustomDAConnection;

// What the run needs from the main window. Texts are UTF-8.
class TConversionHost {
 public:
  virtual ~TConversionHost() = default;
  // Clears the log (Memo1); it stays hidden during the run.
  virtual void ClearLog() = 0;
  // Appends one line to the log.
  virtual void AddLogLine(const std::string& line) = 0;
  // Sets the text of status panel 0 or 1 and repaints the status bar at once.
  virtual void SetStatusText(int panel, const std::string& text) = 0;
  // Selects line `index` (from 0) of the database list.
  virtual void SelectDatabase(int index) = 0;
  // Shows a message box with the text (rules errors, files that cannot be
  // created, databases that cannot be opened).
  virtual void ShowMessage(const std::string& text) = 0;
  // Closes the main window because of an error (a rules error, a database
  // that cannot be opened); the run goes on and the program ends once the
  // handler that started it has returned.
  virtual void CloseWindow() = 0;
  // A layer's shapefile pair or table could not be written: not created, or
  // a write, an insert or the close at its end failed. Told once per layer
  // file, before the message (or the error that ends the run) is shown; the
  // program then ends with kConverterWriteErrorExitCode.
  virtual void OutputNotWritten() = 0;
};

// Exit code of a program whose run could not write a layer's shapefile or
// table (a folder without write permission, a full disk, a table the provider
// refused). It wins over the other error codes: the output is incomplete.
constexpr int kConverterWriteErrorExitCode = 4;

// The window's choices for one run.
struct TConversionInput {
  std::vector<std::string> Databases;       // the lines of the database list, in order
  std::string RulesPath;                    // the rules file shown in the window
  std::string OutputFolder;                 // ends with exactly one path separator
  bool GeographicCoordinates = true;        // RadioButton1 checked (else RadioButton2)
  std::string MultiplierText = "10000000";  // Edit2
  // The connection the attribute tables are written through (the data
  // module's C1, configured by the rules button). Without one the run writes
  // the shapefiles only.
  TCustomDAConnection* Connection = nullptr;
};

// A multiplier that would make coordinates infinite or undefined; Message()
// is the text of the message box: "Неверный множитель: " + the multiplier text.
VEX_DECLARE_EXCEPTION(EInvalidMultiplier, Exception);

// The number every engine coordinate is divided by: the multiplier text as a
// float with geographic coordinates, else 1.0 (the text is not read then).
// Raises EConvertError when the text is not a number and EInvalidMultiplier
// when it is zero or its division gives a non-finite value.
double GetDivisor(bool geographicCoordinates, const std::string& multiplierText);

// Records the passes reserve for the engine (the engine fills them).
struct TGisWorkArea {
  GisObject ObjectRecord{};
  GisObject LinkedObjectRecord{};
  GisQuery ObjectQuery{};
  GisQuery LinkedQuery{};
  GisFeatureContext FeatureContext{};
  GisDescriptor FeatureDescriptor{};
  GisValue FeatureValue{};
  GisLinkContext LinkContext{};

  // The UTF-8 text of a code as the engine writes it (BaseCodeStr): the
  // objects of a layer mostly share a few codes, so the text is converted
  // from the ANSI code page only when the code differs from the last one's.
  // Valid until the next call.
  const std::string& CodeText(const GisCode& code);

 private:
  GisCode FTextCode{};
  bool FTextKnown = false;
  std::string FText;
};

// Appends the decimal text of a number (the passes' status and statement texts).
void AppendNumber(std::string& text, int64_t number);

// Codes one feature-code list holds: the feature of one column for one rules code.
constexpr int kFeatureCodeCapacity = 10;

// What became of one layer of the database being converted. A layer that
// either pass did not finish loses, at the end of its database
// (FinishLayers), the files this run created or truncated for it, and those
// only: a file of the layer's names that the run never opened for writing
// (an earlier run's, a table another program holds and the run was refused
// to replace) stays byte for byte.
struct TLayerState {
  bool ShapesWritten = false;  // the shape pass finished the pair
  bool TableWritten = false;   // the attribute pass finished the table
  std::string Problem;         // the first error met on this layer
  // The paths of the layer's files this run created or truncated, in the
  // order it did; each noted once opened, before anything is written into it.
  std::vector<std::string> Written;
};

// What a run could not do, one text per failure (a database that could not
// be opened, a pass that ended on an error, a layer that was not written),
// in the order they happened. Empty after a run that wrote every layer of
// every database. LayersWritten counts the layers left whole.
struct TConversionResult {
  std::vector<std::string> Failures;
  int LayersWritten = 0;
};

// The first line of what the window says after a run in which something
// failed: "Выполнено с ошибками (<count>). " and where the layers went,
// "Файлы записаны в папку <folder>", or "Ни один слой не записан в папку
// <folder>" after a run that left no layer whole.
std::string RunSummary(const TConversionResult& result, const std::string& outputFolder);

// The state of a run, shared by its passes.
struct TConversionRun {
  TConversionRun(const TConversionInput& input, TConversionHost& host, double divisor,
                 TConversionResult& result)
      : Input(input), Host(host), Divisor(divisor), Result(result) {}

  const TConversionInput& Input;
  TConversionHost& Host;
  double Divisor;
  std::string DatabasePath;  // UTF-8, as listed
  std::string DatabaseName;  // file name without folder and extension, as the path has it
  void* DatabaseHandle = nullptr;
  GisCode VkCode{};  // the rules' "CodeVK", parsed and kept
  TGisWorkArea Gis;
  // The layers of the current database that a pass began, by number, and
  // the one the running pass is writing (0 between layers).
  std::map<int, TLayerState> Layers;
  int CurrentLayer = 0;
  // The first error of each pass over the current database (empty: none).
  std::string ShapePassProblem, TablePassProblem;
  TConversionResult& Result;

  // A failure: logged as a line of the database's block and kept for the
  // run's summary.
  void Failure(const std::string& text) {
    Host.AddLogLine("   " + text);
    Result.Failures.push_back(text);
  }
  // Notes that the run created or truncated `path`, a file of `layer`.
  void NoteWritten(int layer, const std::string& path) {
    std::vector<std::string>& written = Layers[layer].Written;
    if (std::find(written.begin(), written.end(), path) == written.end()) written.push_back(path);
  }
  // An error of a pass: the first one of the pass and of its current layer
  // is kept as their reason, and it is logged as a failure.
  void PassError(std::string& passProblem, const std::string& text) {
    if (passProblem.empty()) passProblem = text;
    if (CurrentLayer != 0) {
      std::string& problem = Layers[CurrentLayer].Problem;
      if (problem.empty()) problem = text;
    }
    Failure(text);
  }
};

// The end of a database's conversion, however the passes ended: every layer
// begun whose shapefile pair or table was not finished has the files this
// run wrote for it removed, and the log names the layer, its reason, the
// files removed and the layer's other files, left as they were.
void FinishLayers(TConversionRun& run);

// The layer files of `layer` (UTF-8 paths without extension).
std::string LayerFileBase(const TConversionRun& run, int layer);

// The extensions a layer's table and its memo and index files may have.
extern const char* const kLayerTableExtensions[6];

// The run ("Выполнение"): computes the divisor (before anything else, so an
// invalid multiplier leaves the window untouched), clears the log and
// converts every database of the list. The window's reset afterwards (list
// and rules cleared, buttons, status panels emptied, log shown, "Выполнено.
// Смотри протокол" or closing in command-line mode) is the caller's.
// Exceptions that escape (EInvalidMultiplier, EConvertError for a number that
// is not one) end the run where they occur; the caller then leaves the window
// as it is. Returns what could not be done.
TConversionResult RunConversion(const TConversionInput& input, TConversionHost& host);
// The same, keeping what could not be done in `result` as the run goes, so
// that a run an error ended still tells what failed before it.
void RunConversion(const TConversionInput& input, TConversionHost& host, TConversionResult& result);

// The message of a database that could not be opened: "Ошибка открытия базы
// данных: " + path and, in parentheses, why: the file is missing or cannot be
// read, its path has characters the ANSI code page lacks (an engine that can
// only open ANSI paths), (error 2) it is
// malformed, with the engine's account of the line when the engine gives one,
// or the engine answered another code without a database.
std::string OpenErrorMessage(const std::string& path, bool pathLost, int32_t error);

// Opens one database, runs the shape pass and then the attribute pass (also
// when the shape pass ended early) and closes it.
void ConvertDatabase(TConversionRun& run, const std::string& path);

}  // namespace vex
