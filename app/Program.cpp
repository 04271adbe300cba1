#include "Program.h"

#include <cstdio>
#include <string>

#include "Dialogs.h"
#include "Forms.h"
#include "QtApplication.h"
#include "Startup.h"
#include "Unit1.h"
#include "Unit2.h"

namespace vex {

// A window system that cannot start is a fatal start-up error too.
static_assert(kUserInterfaceStartFailure == kConverterFatalExitCode);

int ConverterMain(int argc, const char* const* argv) {
  SetCommandLine(argc, argv);
  // One database is converted from the command line; the others are named
  // on standard error, so that whoever passed them learns they were left
  // out (ConverterWindow.MainRoutineNamesTheDatabasesItLeavesOut).
  if (ParamCount() > 1) {
    std::string rest;
    for (int i = 2; i <= ParamCount(); ++i) rest += (i > 2 ? ", " : "") + ParamStr(i);
    std::fprintf(stderr, "%s: only the first database is converted: %s; not converted: %s\n",
                 ParamStr(0).c_str(), ParamStr(1).c_str(), rest.c_str());
  }
  try {
    // 1. Every unit's start-up code, then the application framework (a
    //    top-level window is always on the task bar here).
    StartupUnits();
    Application->Initialize();
    // 2. The main window; its create handler binds the GIS engine library.
    Application->CreateForm(Form1);
    // 3. The data module; its connection is configured by the rules button,
    //    not connected at start-up (Unit2.h).
    Application->CreateForm(DB);
    // 4. The message loop, until the main window closes.
    Application->Run();
  } catch (...) {
    // Shown as the framework shows it (an error that is not ours without a
    // message); the program then ends, and says it failed.
    if (Application) {
      Application->HandleException();
    } else {
      try {
        throw;
      } catch (const std::exception& e) {
        ShowMessageBox(e.what(), ParamStr(0), MB_OK | MB_ICONERROR);
      } catch (...) {
        ShowMessageBox("", ParamStr(0), MB_OK | MB_ICONERROR);
      }
    }
    return kConverterFatalExitCode;
  }
  // A database given and left out is no success, whatever became of the
  // first (ConverterWindow.MainRoutineNamesTheDatabasesItLeavesOut).
  if (ParamCount() > 1 && Application->ExitCode() == 0) return kConverterErrorExitCode;
  return Application->ExitCode();
}

}  // namespace vex
