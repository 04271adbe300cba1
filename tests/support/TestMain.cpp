// Shared main of every test executable: runs the unit start-up routine first.
#include <gtest/gtest.h>

#include "Startup.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  vex::StartupUnits();
  int result = RUN_ALL_TESTS();
  vex::ShutdownUnits();
  return result;
}
