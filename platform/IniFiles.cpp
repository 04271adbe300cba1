#include "IniFiles.h"

#include <fstream>
#include <sstream>

#include "CodePages.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {
namespace {

std::u16string Utf16Units(const std::string& bytes, size_t start, bool bigEndian) {
  std::u16string units;
  units.reserve((bytes.size() - start) / 2);
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
  }
  return units;
}

// One pair of matching quotes around the whole value goes.
std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string DecodeIniBytes(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return Utf16ToUtf8(Utf16Units(bytes, 2, false));
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return Utf16ToUtf8(Utf16Units(bytes, 2, true));
  if (IsValidUtf8(bytes)) return bytes;
  return AnsiToUtf8(bytes, CP_ACP);
}

const std::vector<TIniFile::TSection>& TIniFile::Sections() {
  if (FLoaded) return FSections;
  FLoaded = true;
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return FSections;  // missing or unreadable: every read gives its default
  std::ostringstream raw;
  raw << in.rdbuf();
  std::string text = DecodeIniBytes(raw.str());

  TSection* current = nullptr;
  size_t p = 0;
  while (p < text.size()) {
    size_t end = text.find_first_of("\r\n", p);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(std::string_view(text).substr(p, end - p));
    p = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      if (close == std::string::npos) {
        current = nullptr;  // a broken header: its keys belong nowhere
        continue;
      }
      FSections.push_back(TSection{Trim(line.substr(1, close - 1)), {}});
      current = &FSections.back();
      continue;
    }
    if (!current) continue;  // keys before the first section cannot be named
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      current->Keys.emplace_back(line, std::string());
    else
      current->Keys.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
  }
  return FSections;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) {
  for (const TSection& s : Sections()) {
    if (!AnsiSameText(s.Name, section)) continue;
    for (const auto& [key, value] : s.Keys)
      if (AnsiSameText(key, ident)) return Unquote(value);
  }
  return defaultValue;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) {
  return StrToIntDef(ReadString(section, ident, std::string()), defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::SectionKeys(const std::string& section) {
  std::vector<std::string> keys;
  for (const TSection& s : Sections()) {
    if (!AnsiSameText(s.Name, section)) continue;
    for (const auto& entry : s.Keys) {
      bool seen = false;
      for (const std::string& k : keys) seen = seen || AnsiSameText(k, entry.first);
      if (!seen) keys.push_back(entry.first);
    }
  }
  return keys;
}

bool TIniFile::SectionExists(const std::string& section) { return !SectionKeys(section).empty(); }

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) {
  for (const std::string& k : SectionKeys(section))
    if (AnsiSameText(k, ident)) return true;
  return false;
}

void TIniFile::ReadSection(const std::string& section, TStrings& strings) {
  strings.BeginUpdate();
  try {
    strings.Clear();
    for (const std::string& k : SectionKeys(section)) strings.Add(k);
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TIniFile::ReadSections(TStrings& strings) {
  strings.BeginUpdate();
  try {
    strings.Clear();
    std::vector<std::string> names;
    for (const TSection& s : Sections()) {
      bool seen = false;
      for (const std::string& n : names) seen = seen || AnsiSameText(n, s.Name);
      if (!seen) {
        names.push_back(s.Name);
        strings.Add(s.Name);
      }
    }
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TIniFile::ReadSectionValues(const std::string& section, TStrings& strings) {
  strings.BeginUpdate();
  try {
    strings.Clear();
    for (const std::string& k : SectionKeys(section))
      strings.Add(k + "=" + ReadString(section, k, std::string()));
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

}  // namespace vex
