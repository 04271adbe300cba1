// The one Qt application object of the process, created on first need with a
// fixed argument list: the program's own arguments are never handed to Qt
// (they are read through ParamStr), so no option of ours is taken as Qt's.
// Only the platform units call this; nothing above the platform layer sees Qt.
// Call on the main thread.
#pragma once

namespace vex {

// Creates the Qt application object unless one exists.
void EnsureQtApplication();

}  // namespace vex
