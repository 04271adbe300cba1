#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "Startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Lexer tables, type registries and encodings, as every test main builds them.
  vex::StartupUnits();
  return 0;
}

namespace vex::fuzz {

void FuzzCheck(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace vex::fuzz
