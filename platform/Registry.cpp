/*
 * Keeps the open key as an in-memory list of name and value pairs and writes the whole list back
 * to one file when a value changes. OpenKey turns the key path into folder and file names, looks
 * them up on disk and fills FValues; the read methods then answer from that list without touching
 * the disk. WriteString and DeleteValue change the list, call Save, and put the old list back if
 * saving throws. A non-empty FFileName is what marks a key as open.
 */
#include "Registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "Format.h"
#include "IniFiles.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSection = "Values";

// A key path component as a file-system name.
std::string EncodeComponent(const std::string& component) {
  // Left as they are, these two would name the same or the parent folder; ".." becomes "%2E%2E"
  // instead.
  if (component == "." || component == "..") {
    std::string encoded;
    for (size_t i = 0; i < component.size(); ++i) encoded += "%2E";
    return encoded;
  }
  std::string encoded;
  for (char c : component) {
    // The percent sign is encoded too, so that different components keep different names: "a/b"
    // gives "a%2Fb", while a literal "a%2Fb" gives "a%252Fb".
    if (c == '/')
      encoded += "%2F";
    else if (c == '%')
      encoded += "%25";
    else
      encoded += c;
  }
  return encoded;
}

// "\Soft\\App\" gives "Soft" and "App"; a path of nothing but backslashes gives an empty list,
// which the callers treat as no key.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : key) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has an unspecified value, so it is cleared before the next component
      // is collected.
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The entry of folder whose name equals name without regard to case, of the
// kind wanted (folder or regular file).
std::optional<std::string> FindEntry(const std::string& folder, const std::string& name,
                                     bool wantFolder) {
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  // A folder that is missing or cannot be read counts as having no such entry.
  if (error) return std::nullopt;
  const std::string wanted = AnsiUpperCase(name);
  std::optional<std::string> caseless;
  for (; it != end; it.increment(error)) {
    if (error) break;
    const bool isFolder = it->is_directory(error);
    if (isFolder != wantFolder || (!wantFolder && !it->is_regular_file(error))) continue;
    const std::string entry = it->path().filename().string();
    if (entry == name) return entry;  // the exact spelling wins over another case
    // Of several entries that differ only in case, the first one listed is kept, and the scan goes
    // on because the exact spelling may still follow.
    if (!caseless && AnsiUpperCase(entry) == wanted) caseless = entry;
  }
  return caseless;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

void CheckName(const std::string& name) {
  if (name.empty() || HasLineBreak(name) || name.find('=') != std::string::npos ||
      name.front() == ';' || name.front() == '[' || Trim(name) != name)
    throw ERegistryException(
        Format("Registry value name \"%s\" cannot be stored: names must be non-empty, without "
               "\"=\", line breaks or blanks at either end, and not start with \";\" or \"[\"",
               name));
}

// The value as the profile reader gives it back after unquoting.
std::string QuoteValue(const std::string& value) {
  const bool blankEnds = Trim(value) != value;
  // Text that already has matching quotes gets an outer pair, since unquoting takes one off: 'a'
  // is stored as "'a'". A lone quote character is too short to count and stays bare.
  const bool quotedEnds = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                          value.back() == value.front();
  return blankEnds || quotedEnds ? "\"" + value + "\"" : value;
}

[[noreturn]] void RaiseWriteError(const std::string& fileName, int code) {
  throw EOSError(Format("%s: cannot write the registry key: %s", fileName, SysErrorMessage(code)),
                 code);
}

// Writes text to fileName through a temporary file renamed over it.
void WriteAtomically(const std::string& fileName, const std::string& text) {
  // The temporary file sits in the same folder, so the rename stays within one file system.
  // mkstemp replaces the X characters in place, which leaves the real name in temp.
  std::string temp = fileName + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) RaiseWriteError(fileName, errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is tried again, and a short one continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close and unlink may overwrite it.
      const int code = errno;
      close(fd);
      unlink(temp.c_str());
      RaiseWriteError(fileName, code);
    }
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so the final name is not given to contents that have yet
  // to reach the disk.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    RaiseWriteError(fileName, code);
  }
  if (rename(temp.c_str(), fileName.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    RaiseWriteError(fileName, code);
  }
}

}  // namespace

std::string RegistryFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    // The specification of the variable: unset, empty or relative means the default.
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return ExcludeTrailingPathDelimiter(base) + "/vex/registry";
}

std::string RegistryKeyFileName(const std::string& Key) {
  const std::vector<std::string> parts = SplitKey(Key);
  if (parts.empty()) return std::string();
  std::string path = RegistryFolder();
  for (size_t i = 0; i + 1 < parts.size(); ++i) path += "/" + EncodeComponent(parts[i]);
  return path + "/" + EncodeComponent(parts.back()) + ".ini";
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  const std::vector<std::string> parts = SplitKey(Key);
  if (parts.empty()) return false;
  std::string folder = RegistryFolder();
  if (CanCreate) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) RaiseWriteError(folder, error.value());
  }
  // Each level goes on with the spelling found on disk, so opening "app\Main" uses an existing
  // folder "App" instead of making a second one.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = EncodeComponent(parts[i]);
    if (std::optional<std::string> found = FindEntry(folder, name, true)) {
      folder += "/" + *found;
    } else if (CanCreate) {
      folder += "/" + name;
      std::error_code error;
      fs::create_directory(folder, error);
      if (error) RaiseWriteError(folder, error.value());
    } else {
      return false;
    }
  }
  const std::string fileName = EncodeComponent(parts.back()) + ".ini";
  std::optional<std::string> found = FindEntry(folder, fileName, false);
  if (!found && !CanCreate) return false;
  // The former key is closed only at this point, so a False result above leaves it open with its
  // values.
  CloseKey();
  FFileName = folder + "/" + (found ? *found : fileName);
  if (found) {
    TIniFile ini(FFileName);
    TStringList names;
    ini.ReadSection(kSection, names);
    for (int i = 0; i < names.Count(); ++i)
      FValues.emplace_back(names[i], ini.ReadString(kSection, names[i], std::string()));
  } else {
    // The list is empty after CloseKey, so the new file holds just the section line.
    Save();
  }
  return true;
}

// Walks the path as OpenKey does, but makes nothing and leaves the open key alone. A folder by
// itself is no key: with A/B.ini present and no A.ini, "A" does not exist.
bool TRegistry::KeyExists(const std::string& Key) const {
  const std::vector<std::string> parts = SplitKey(Key);
  if (parts.empty()) return false;
  std::string folder = RegistryFolder();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::optional<std::string> found = FindEntry(folder, EncodeComponent(parts[i]), true);
    if (!found) return false;
    folder += "/" + *found;
  }
  return FindEntry(folder, EncodeComponent(parts.back()) + ".ini", false).has_value();
}

void TRegistry::CloseKey() {
  FFileName.clear();
  FValues.clear();
}

void TRegistry::CheckKeyOpen() const {
  if (FFileName.empty()) throw ERegistryException("No registry key is open");
}

bool TRegistry::ValueExists(const std::string& Name) const {
  for (const auto& [name, value] : FValues)
    if (AnsiUpperCase(name) == AnsiUpperCase(Name)) return true;
  return false;
}

// With no key open the list is empty, so the answer is "" and not an exception. ValueExists tells
// a missing value from an empty one.
std::string TRegistry::ReadString(const std::string& Name) const {
  for (const auto& [name, value] : FValues)
    if (AnsiUpperCase(name) == AnsiUpperCase(Name)) return value;
  return std::string();
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
  CheckKeyOpen();
  CheckName(Name);
  if (HasLineBreak(Value))
    throw ERegistryException(
        Format("Registry value \"%s\" cannot be stored: the value holds a line break", Name));
  std::vector<std::pair<std::string, std::string>> values = FValues;
  bool replaced = false;
  for (auto& [name, value] : values)
    if (AnsiUpperCase(name) == AnsiUpperCase(Name)) {
      // A replaced value keeps its place and its stored name: writing "PATH" over "Path" leaves
      // "Path" in the file.
      value = Value;
      replaced = true;
      break;
    }
  if (!replaced) values.emplace_back(Name, Value);
  std::swap(values, FValues);
  try {
    Save();
  } catch (...) {
    // After the first swap values holds the old list, so swapping again undoes the change in
    // memory.
    std::swap(values, FValues);
    throw;
  }
}

bool TRegistry::DeleteValue(const std::string& Name) {
  CheckKeyOpen();
  std::vector<std::pair<std::string, std::string>> values = FValues;
  const size_t before = values.size();
  std::erase_if(values,
                [&](const auto& item) { return AnsiUpperCase(item.first) == AnsiUpperCase(Name); });
  // Nothing matched, so the file is not rewritten.
  if (values.size() == before) return false;
  std::swap(values, FValues);
  try {
    Save();
  } catch (...) {
    std::swap(values, FValues);
    throw;
  }
  return true;
}

void TRegistry::GetValueNames(TStrings& Names) const {
  Names.Clear();
  for (const auto& item : FValues) Names.Add(item.first);
}

void TRegistry::Save() const {
  std::string text = std::string("[") + kSection + "]\n";
  for (const auto& [name, value] : FValues) text += name + "=" + QuoteValue(value) + "\n";
  WriteAtomically(FFileName, text);
}

}  // namespace vex
