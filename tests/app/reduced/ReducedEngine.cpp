// A stand-in engine library that lacks most functions: the binding tests load
// it as "kvelta_reduced.dll" to see missing functions bound to the stub.
#include <cstdint>

#define REDUCED_API extern "C" __attribute__((visibility("default")))

REDUCED_API void* BaseOpen(int32_t* error, const char*, const char*, int32_t, int32_t) {
  if (error) *error = 1;
  return nullptr;
}
REDUCED_API int32_t BaseClose(void*) { return 0; }
REDUCED_API void BaseCheckObjectFull() {}
REDUCED_API void TreeOpen() {}
REDUCED_API void BaseSetCoeffCoordGeo() {}
