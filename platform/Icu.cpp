#include "Icu.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <string>
#include <type_traits>

#include "Exceptions.h"

namespace vex {
namespace {

// A macro's expansion as text: the version number in a file name, a
// function's versioned symbol (ucol_open is ucol_open_72 in ICU 72).
#define VEX_ICU_TEXT(x) #x
#define VEX_ICU_NAME(x) VEX_ICU_TEXT(x)

// The collation library of the ICU these headers come from; it brings the
// common library (case mapping, locales, error names) with it, and every
// function is looked up through it, its dependencies included.
constexpr const char* kIcuLibrary = "libicui18n.so." VEX_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

struct TIcuLoad {
  TIcuFunctions Functions{};
  std::string Error;  // empty when every function was found
};

TIcuLoad Load() {
  TIcuLoad load;
  void* library = dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    load.Error = error ? error : std::string("cannot load ") + kIcuLibrary;
    return load;
  }
  TIcuFunctions functions{};
  auto find = [&](auto& slot, const char* name) {
    if (!load.Error.empty()) return;
    void* address = dlsym(library, name);
    if (!address) {
      load.Error = std::string("the function ") + name + " is not in " + kIcuLibrary;
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  find(functions.ucol_open, VEX_ICU_NAME(ucol_open));
  find(functions.ucol_close, VEX_ICU_NAME(ucol_close));
  find(functions.ucol_setAttribute, VEX_ICU_NAME(ucol_setAttribute));
  find(functions.ucol_strcoll, VEX_ICU_NAME(ucol_strcoll));
  find(functions.ucol_strcollUTF8, VEX_ICU_NAME(ucol_strcollUTF8));
  find(functions.uloc_canonicalize, VEX_ICU_NAME(uloc_canonicalize));
  find(functions.u_errorName, VEX_ICU_NAME(u_errorName));
  find(functions.u_foldCase, VEX_ICU_NAME(u_foldCase));
  find(functions.u_tolower, VEX_ICU_NAME(u_tolower));
  find(functions.u_toupper, VEX_ICU_NAME(u_toupper));
  // The library stays loaded for the life of the process either way: a
  // function found before a later one failed is never handed out.
  if (load.Error.empty()) load.Functions = functions;
  return load;
}

}  // namespace

const TIcuFunctions& Icu() {
  static const TIcuLoad load = Load();
  if (!load.Error.empty()) throw Exception("ICU cannot be loaded: " + load.Error);
  return load.Functions;
}

}  // namespace vex
