// Program entry of the converter: runs the main routine, then the units'
// shut-down code (which frees the application and its forms).
#include "Program.h"
#include "Startup.h"

int main(int argc, char** argv) {
  int exitCode = vex::ConverterMain(argc, argv);
  vex::ShutdownUnits();
  return exitCode;
}
