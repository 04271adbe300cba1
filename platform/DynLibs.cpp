#include "DynLibs.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace vex {
namespace {

thread_local std::string tDynLibError;

// The folder of the running executable, without a trailing delimiter.
const std::string& ExecutableFolder() {
  static const std::string folder = [] {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return std::string();
    path.resize(static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  }();
  return folder;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// The Linux file name of a library name.
std::string SharedObjectName(std::string_view name) {
  // A Windows folder in front of the name has no meaning here.
  if (size_t backslash = name.rfind('\\'); backslash != std::string_view::npos)
    name.remove_prefix(backslash + 1);
  std::string lower = AsciiLower(name);
  std::string base;
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
    base = lower.substr(0, lower.size() - 4);
  else if (lower.find('.') == std::string::npos)
    base = lower;  // Windows appends ".dll" to a name without an extension
  else
    return std::string(name);  // already a Linux name
  if (base == "odbc32") return "libodbc.so.2";
  if (base == "sqlite3") return "libsqlite3.so.0";
  return "lib" + base + ".so";
}

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<std::string> LibraryCandidates(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) return {std::string(name)};
  std::string file = SharedObjectName(name);
  std::vector<std::string> candidates;
  if (!ExecutableFolder().empty()) candidates.push_back(ExecutableFolder() + "/" + file);
  candidates.push_back(file);  // dlopen searches the system path for a bare name
  return candidates;
}

HMODULE LoadLibrary(std::string_view name) {
  std::vector<std::string> candidates = LibraryCandidates(name);
  if (candidates.empty()) {
    tDynLibError = "LoadLibrary: empty library name";
    return nullptr;
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& candidate = candidates[i];
    bool last = i + 1 == candidates.size();
    // Only a bare name goes to the system search; a path that is not there
    // is skipped quietly.
    bool isPath = candidate.find('/') != std::string::npos;
    if (isPath && !last && !PathExists(candidate)) continue;
    if (HMODULE handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* error = dlerror();
    tDynLibError = error ? error : "cannot load " + candidate;
    return nullptr;  // a file that exists but fails is the answer
  }
  return nullptr;
}

void* GetProcAddress(HMODULE module, const char* symbol) {
  if (!module || !symbol) {
    tDynLibError = "GetProcAddress: no library handle or symbol name";
    return nullptr;
  }
  dlerror();  // clear: a symbol may legitimately be null
  void* address = dlsym(module, symbol);
  if (const char* error = dlerror()) {
    tDynLibError = error;
    return nullptr;
  }
  if (!address) tDynLibError = std::string("symbol ") + symbol + " has a null address";
  return address;
}

bool FreeLibrary(HMODULE module) {
  if (!module) {
    tDynLibError = "FreeLibrary: no library handle";
    return false;
  }
  if (dlclose(module) == 0) return true;
  const char* error = dlerror();
  tDynLibError = error ? error : "dlclose failed";
  return false;
}

std::string DynLibError() { return tDynLibError; }

TDynLib::~TDynLib() { Close(); }

TDynLib::TDynLib(TDynLib&& other) noexcept
    : FHandle(std::exchange(other.FHandle, nullptr)), FErrorText(std::move(other.FErrorText)) {}

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept {
  if (this != &other) {
    Close();
    FHandle = std::exchange(other.FHandle, nullptr);
    FErrorText = std::move(other.FErrorText);
  }
  return *this;
}

bool TDynLib::Load(std::string_view name) {
  Close();
  FHandle = LoadLibrary(name);
  FErrorText = FHandle ? std::string() : DynLibError();
  return FHandle != nullptr;
}

void* TDynLib::Symbol(const char* name) {
  void* address = GetProcAddress(FHandle, name);
  FErrorText = address ? std::string() : DynLibError();
  return address;
}

HMODULE TDynLib::KeepLoaded() { return std::exchange(FHandle, nullptr); }

bool TDynLib::Close() {
  if (!FHandle) return true;
  bool ok = FreeLibrary(std::exchange(FHandle, nullptr));
  if (!ok) FErrorText = DynLibError();
  return ok;
}

}  // namespace vex
