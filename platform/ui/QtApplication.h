// The one Qt application object of the process, created on first need with a
// fixed argument list: the program's own arguments are never handed to Qt
// (they are read through ParamStr), so no option of ours is taken as Qt's.
// Only the platform units call this; nothing above the platform layer sees Qt.
// Call on the main thread.
#pragma once

namespace vex {

// Exit code of a process whose user interface cannot start (no usable
// display): the converter's code for a fatal start-up error.
constexpr int kUserInterfaceStartFailure = 2;

// Creates the Qt application object unless one exists. When no display can
// be used, prints why on standard error and ends the process with
// kUserInterfaceStartFailure.
void EnsureQtApplication();

}  // namespace vex
