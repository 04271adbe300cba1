// The timer service of the Qt event loop: each timer is a QTimer of the
// thread that started it. The application object installs it
// (TApplication::Initialize). Refuses timers while no Qt application exists.
#pragma once

#include "Timers.h"

namespace vex {

TTimerService& QtTimerService();

}  // namespace vex
