// A test engine library for ClientLibrary: loaded by path, it answers every
// entry point of the system engine (its own dependency), and counts the calls
// of the entry points that callbacks and the virtual-table module make. A
// count shows that a call went through the loaded library's entry points and
// not to the engine linked into the program. The counts are read and cleared
// through vex_shim_calls / vex_shim_reset.
//
// Test-only code.
#include <dlfcn.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace {

// The counted entry points, by index.
const char* const kCounted[] = {"sqlite3_user_data", "sqlite3_result_error", "sqlite3_free",
                                "sqlite3_declare_vtab", "sqlite3_create_function"};
constexpr int kCountedSize = sizeof(kCounted) / sizeof(kCounted[0]);
std::atomic<int> gCalls[kCountedSize];

// The system engine's own entry point of that name.
void* Real(const char* name) {
  static void* engine = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  return engine ? dlsym(engine, name) : nullptr;
}

template <class F>
F Counted(int index) {
  ++gCalls[index];
  return reinterpret_cast<F>(Real(kCounted[index]));
}

}  // namespace

extern "C" {

int vex_shim_calls(const char* name) {
  for (int i = 0; i < kCountedSize; ++i)
    if (std::strcmp(name, kCounted[i]) == 0) return gCalls[i];
  return -1;
}

void vex_shim_reset() {
  for (std::atomic<int>& calls : gCalls) calls = 0;
}

void* sqlite3_user_data(sqlite3_context* context) {
  return Counted<decltype(&sqlite3_user_data)>(0)(context);
}

void sqlite3_result_error(sqlite3_context* context, const char* text, int length) {
  Counted<decltype(&sqlite3_result_error)>(1)(context, text, length);
}

void sqlite3_free(void* p) { Counted<decltype(&sqlite3_free)>(2)(p); }

int sqlite3_declare_vtab(sqlite3* db, const char* sql) {
  return Counted<decltype(&sqlite3_declare_vtab)>(3)(db, sql);
}

int sqlite3_create_function(sqlite3* db, const char* name, int argCount, int textRep, void* app,
                            void (*func)(sqlite3_context*, int, sqlite3_value**),
                            void (*step)(sqlite3_context*, int, sqlite3_value**),
                            void (*final)(sqlite3_context*)) {
  return Counted<decltype(&sqlite3_create_function)>(4)(db, name, argCount, textRep, app, func,
                                                        step, final);
}

}  // extern "C"
