// TRegistry: the current user's key-value store, kept in files. One instance
// opens one key at a time; not thread-safe.
//
// Layout: the store lives in RegistryFolder() ($XDG_CONFIG_HOME/vex/registry,
// $XDG_CONFIG_HOME defaulting to ~/.config). A key path is a list of
// components separated by "\"; empty components are dropped, so a trailing
// "\" names the key itself. Every component but the last is a folder level,
// and the last one names the key's file, "<component>.ini". A component that
// holds "/" or "%", or that is "." or "..", is written percent-encoded ("%2F",
// "%25", "%2E"). Key paths are matched without regard to case when a key is
// opened: an existing folder or file whose name differs only in case is the
// same key.
//
// Values are the "Name=Value" lines of the file's one section, [Values]. The
// file is rewritten whole on each change, through a temporary file renamed
// over it, so a reader never sees half a file. Values are written so that the
// profile reader (IniFiles.h) reads back exactly what was written: a value
// with blanks at either end, or with the same quote character at both ends,
// goes between double quotes. Value names compare without regard to case.
// A value or name that cannot round-trip (a line break; a name that is
// empty, holds "=", starts with ";" or "[", or has blanks at either end) is
// refused with ERegistryException.
//
// A key is opened when its file exists; an absent file is a key that cannot
// be opened (OpenKey answers False) unless CanCreate makes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "Metaclass.h"

namespace vex {

VEX_DECLARE_EXCEPTION(ERegistryException, Exception);

class TStrings;

class TRegistry : public TObject {
  VEX_CLASS(TRegistry, TObject)

 public:
  TRegistry() = default;

  // Opens Key (an absolute path; a leading "\" is allowed). With CanCreate a
  // missing key is made (its folders and an empty file). False when the key
  // does not exist and may not be made, or when Key names no component.
  bool OpenKey(const std::string& Key, bool CanCreate);
  bool KeyExists(const std::string& Key) const;
  void CloseKey();
  bool HasCurrentKey() const { return !FFileName.empty(); }
  // The file of the open key ("" when none).
  const std::string& CurrentFileName() const { return FFileName; }

  bool ValueExists(const std::string& Name) const;
  // "" for a value that does not exist.
  std::string ReadString(const std::string& Name) const;
  void WriteString(const std::string& Name, const std::string& Value);
  // False when there was no such value.
  bool DeleteValue(const std::string& Name);
  void GetValueNames(TStrings& Names) const;

 private:
  void CheckKeyOpen() const;
  // Rewrites the key's file from FValues.
  void Save() const;

  std::string FFileName;
  std::vector<std::pair<std::string, std::string>> FValues;  // in file order
};

// The folder that holds the store.
std::string RegistryFolder();
// A key path's file under RegistryFolder(), as it would be created (no case
// matching); "" when the path names no component.
std::string RegistryKeyFileName(const std::string& Key);

}  // namespace vex
