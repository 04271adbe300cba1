// The README's run command on a machine without a display, where nobody can
// click: runs the converter's real main routine and window on Qt's offscreen
// platform with the database on its command line, answers the rules dialog
// with the rules file given, presses "Правила" once the window has listed
// the database (which starts the run), prints every message box and then
// the run's log, and exits with the converter's exit code.
//
//   converter_offscreen DATABASE RULES
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Forms.h"
#include "Program.h"
#include "Startup.h"
#include "Unit1.h"

int main(int argc, char** argv) {
  using namespace vex;
  if (argc != 3) {
    std::fprintf(stderr, "usage: converter_offscreen DATABASE RULES\n");
    return 2;
  }
  const std::string database = argv[1], rules = argv[2];
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  SetMessageBoxHook([](const std::string& text, const std::string&, unsigned) {
    std::printf("Message: %s\n", text.c_str());
    return IDOK;
  });
  SetOpenDialogHook([rules](const TOpenDialog& dialog, std::vector<std::string>& files) {
    std::printf("Dialog \"%s\" answered with %s\n", dialog.Filter().c_str(), rules.c_str());
    files = {rules};
    return true;
  });
  // The units and the Qt application exist before the main routine (which
  // does not start them a second time), so the timer can be made.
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
    clicker.start(10);
    const char* arguments[] = {argv[0], database.c_str()};
    exitCode = ConverterMain(2, arguments);
  }
  if (Form1) {
    std::printf("Log:\n");
    for (int i = 0; i < Form1->Memo1.Lines().Count(); ++i)
      std::printf("%s\n", Form1->Memo1.Lines().Strings(i).c_str());
  }
  std::printf("Exit code: %d\n", exitCode);
  ShutdownUnits();
  return exitCode;
}
