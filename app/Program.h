// The converter's main routine, apart from `main` so that tests can run it
// in-process with their dialog hooks.
#pragma once

namespace vex {

// Hands the command line over, starts the units and the application, creates
// the main window and runs the message loop until the window closes. An
// exception that escapes start-up is shown in a message box. Returns the
// process exit code: 0 after a normal end; non-zero after a fatal start-up
// error or when the window closed on an error (see TForm1).
int ConverterMain(int argc, const char* const* argv);

// Exit code after an error that escaped start-up or the message loop.
constexpr int kConverterFatalExitCode = 2;

}  // namespace vex
