// Dynamic libraries: Windows library names mapped to Linux shared objects and
// loaded with dlopen. "x.dll" (any case; a name without an extension counts
// as "x.dll") maps to "libx.so"; the driver manager "odbc32.dll" maps to
// "libodbc.so.2" and the SQL engine "sqlite3.dll" to "libsqlite3.so.0". Each
// mapped name is looked for next to the executable (the folder of
// /proc/self/exe) first, then along the system search path. A name with a
// "/" is a path and is loaded as it is; a Windows folder before a name
// ("c:\bin\x.dll") is dropped. Any other name (such as "libz.so.1") is not
// mapped but searched the same way.
//
// Symbols are bound at load (RTLD_NOW), so a library with unresolved
// symbols fails to load rather than later. Failures return null/false and
// leave the loader's text for DynLibError() (per thread). Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vex {

using HMODULE = void*;

// Where a library name is looked for, in order.
std::vector<std::string> LibraryCandidates(std::string_view name);

// Windows-like calls: null/false on failure, the reason in DynLibError().
// A library found next to the executable that fails to load is reported as
// it is; the search does not go on to the system path then.
HMODULE LoadLibrary(std::string_view name);
void* GetProcAddress(HMODULE module, const char* symbol);
bool FreeLibrary(HMODULE module);
// The text of this thread's last failing call above.
std::string DynLibError();

// TDynLib: owns one loaded library and frees it when it dies, unless
// KeepLoaded() hands the handle over. Movable, not copyable.
class TDynLib {
 public:
  TDynLib() = default;
  // Loads the library; Loaded() and ErrorText() tell the outcome.
  explicit TDynLib(std::string_view name) { Load(name); }
  ~TDynLib();
  TDynLib(TDynLib&& other) noexcept;
  TDynLib& operator=(TDynLib&& other) noexcept;
  TDynLib(const TDynLib&) = delete;
  TDynLib& operator=(const TDynLib&) = delete;

  // Frees a library held before, then loads the named one; false on failure.
  bool Load(std::string_view name);
  bool Loaded() const { return FHandle != nullptr; }
  HMODULE Handle() const { return FHandle; }
  // The symbol's address, or null (ErrorText() then says why).
  void* Symbol(const char* name);
  template <class F>
  F Function(const char* name) {
    return reinterpret_cast<F>(Symbol(name));
  }
  // Gives the library up without freeing it: it stays loaded for the life
  // of the process (or until FreeLibrary of the returned handle).
  HMODULE KeepLoaded();
  // Frees the library; may be called twice. False when the loader refused.
  bool Close();
  const std::string& ErrorText() const { return FErrorText; }

 private:
  HMODULE FHandle = nullptr;
  std::string FErrorText;
};

}  // namespace vex
