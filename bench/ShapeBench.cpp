// The converter's two timed commands of the shape benchmark (shapes_vs_ogr2ogr.sh
// times each as a whole process):
//
//   ShapeBench pass DATABASE RULES OUTPUT_FOLDER
//       the run (RunConversion) without a window: the engine library bound,
//       the database converted with the multiplier 10000000, its shapefiles
//       and its dBase tables written into OUTPUT_FOLDER (the tables through a
//       connection on the DBF provider set up as the rules button sets up
//       C1, in the rules' table format), nothing shown;
//   ShapeBench window DATABASE RULES
//       the converter's main routine with its window (use the offscreen Qt
//       platform): the database on the command line, the rules dialog
//       answered with RULES, the run started by the window, the files written
//       next to the database, the window closed at the end.
//
// Exit status 0 when the run wrote its files without a message.
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ConversionRun.h"
#include "Dialogs.h"
#include "GisBinding.h"
#include "IniFiles.h"
#include "Program.h"
#include "Startup.h"
#include "TableConnection.h"
#include "Unit1.h"
#include "Vex.h"

namespace {

using namespace vex;

// A window stand-in that shows nothing; it counts the messages it was asked to show.
class TSilentHost : public TConversionHost {
 public:
  void ClearLog() override {}
  void AddLogLine(const std::string&) override {}
  void SetStatusText(int, const std::string&) override {}
  void SelectDatabase(int) override {}
  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "%s\n", text.c_str());
    ++Messages;
  }
  void CloseWindow() override { ++Messages; }
  void OutputNotWritten() override { ++Messages; }
  int Messages = 0;
};

int RunPass(const std::string& database, const std::string& rules, const std::string& output) {
  StartupUnits();
  int32_t status = 0;
  if (!BindGisLibrary(status, nullptr)) {
    std::fprintf(stderr, "the engine library is missing\n");
    return 3;
  }
  const std::string folder = output.empty() || output.back() == '/' ? output : output + "/";
  std::unique_ptr<TVexConnection> c1 = Construct<TVexConnection>(nullptr);
  c1->SetLoginPrompt(false);
  c1->SetProviderName("DBF");
  SetTableConnectionOptions(*c1, TIniFile(rules).ReadString("MAIN", "DBFFormat", "dfdBaseIII"));
  c1->SetDatabase(folder);
  TConversionInput input;
  input.Databases = {database};
  input.RulesPath = rules;
  input.OutputFolder = folder;
  input.Connection = c1.get();
  TSilentHost host;
  RunConversion(input, host);
  c1.reset();
  ShutdownUnits();
  return host.Messages == 0 ? 0 : 1;
}

int RunWindow(const std::string& database, const std::string& rules) {
  int messages = 0;
  SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
    std::fprintf(stderr, "%s\n", text.c_str());
    ++messages;
    return IDOK;
  });
  SetOpenDialogHook([rules](const TOpenDialog&, std::vector<std::string>& files) {
    files = {rules};
    return true;
  });
  // The main routine's units and Qt application exist first, so the timer
  // that presses "Правила" once the window has listed the command-line
  // database can be made; the main routine then starts them no second time.
  StartupUnits();
  Application->Initialize();
  int exitCode;
  {
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&clicker] {
      if (!Form1 || Form1->ListBox1.Items().Count() == 0) return;
      clicker.stop();
      Form1->BitBtn2.Click();
    });
    clicker.start(1);
    const char* argv[] = {"converter", database.c_str()};
    exitCode = ConverterMain(2, argv);
  }
  ShutdownUnits();
  return exitCode == 0 && messages == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "pass") return RunPass(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "window") return RunWindow(args[1], args[2]);
  std::fprintf(stderr,
               "usage: ShapeBench pass DATABASE RULES OUTPUT_FOLDER\n"
               "       ShapeBench window DATABASE RULES\n");
  return 2;
}
