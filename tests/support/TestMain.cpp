// Shared main of every test executable: sets the test environment, then runs
// the unit start-up routine and the tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Startup.h"

// Leaks that fontconfig, D-Bus and Qt keep until exit (never our own code).
// Compiled in, so every way of starting a test executable has them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libdbus\nleak:libQt6\n";
}

int main(int argc, char** argv) {
  // Windows are created offscreen unless the caller chose a platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  vex::StartupUnits();
  int result = RUN_ALL_TESTS();
  vex::ShutdownUnits();
  return result;
}
