// TIniFile: read access to an INI file with Windows profile semantics.
// Sections and keys compare without regard to case (Unicode case mapping);
// keys and values are trimmed; one pair of matching quotes (" or ') around a
// value is removed; lines starting with ";" are comments; a line without
// "=" is a key with an empty value; the first match wins, and sections of
// one name read as one. A missing or unreadable file, section or key gives
// the default. Values are never cut short (the old framework's reader cut
// them at 2047 characters; TIniFileTest.LongValuesAreReadWhole pins it).
//
// The bytes are decoded by their byte-order mark (UTF-8, UTF-16LE,
// UTF-16BE) when they have one, else as UTF-8 when they are valid UTF-8,
// else from the process ANSI code page; every text given out is UTF-8.
// The file is read once, at the first call that needs it, into tables keyed
// by the upper-cased names, so each read is a lookup. Not thread-safe.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Metaclass.h"

namespace vex {

class TStrings;

class TIniFile : public TObject {
  VEX_CLASS(TIniFile, TObject)

 public:
  explicit TIniFile(const std::string& fileName) : FFileName(fileName) {}

  const std::string& FileName() const { return FFileName; }

  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue);
  // Decimal, or hexadecimal after "0x" or "$"; anything else gives the default.
  int ReadInteger(const std::string& section, const std::string& ident, int defaultValue);
  // An integer value: 0 is false, any other is true; not an integer: the default.
  bool ReadBool(const std::string& section, const std::string& ident, bool defaultValue);
  // A section exists when it has at least one key.
  bool SectionExists(const std::string& section);
  bool ValueExists(const std::string& section, const std::string& ident);
  // Replace the contents of strings: the key names of a section; the section
  // names; "key=value" lines of a section.
  void ReadSection(const std::string& section, TStrings& strings);
  void ReadSections(TStrings& strings);
  void ReadSectionValues(const std::string& section, TStrings& strings);

 private:
  // All sections of one name, merged in file order.
  struct TSection {
    std::string Name;                                     // as first written
    std::vector<std::string> KeyNames;                    // each key once, as first written
    std::unordered_map<std::string, std::string> Values;  // upper-cased key -> first value
  };
  void Load();
  const TSection* FindSection(const std::string& section);

  std::string FFileName;
  bool FLoaded = false;
  std::vector<TSection> FSections;
  std::unordered_map<std::string, size_t> FSectionIndex;  // upper-cased name -> index
};

// INI bytes to UTF-8 text (see above).
std::string DecodeIniBytes(const std::string& bytes);

}  // namespace vex
