/*
 * Parses a whole INI file into ordered sections with hashed keys, then answers reads from those
 * tables. FindSection and ReadSections trigger Load on first use, and the other reads reach it
 * through FindSection. Names are folded with AnsiUpperCase both when stored and when looked up;
 * the two sides must keep the same folding or lookups miss.
 */
#include "IniFiles.h"

#include <fstream>
#include <sstream>

#include "CodePages.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {
namespace {

// start skips the byte-order mark and must not exceed the size. An odd last byte is dropped. The
// bytes 41 00 give 0x0041 in little-endian order.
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
  // The length test keeps a lone quote character from counting as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string DecodeIniBytes(const std::string& bytes) {
  // The marks are tested before UTF-8 validity because FF and FE never occur in valid UTF-8. The
  // ANSI code page comes last, for bytes that fit nothing else. Input shorter than a mark simply
  // does not match it.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return Utf16ToUtf8(Utf16Units(bytes, 2, false));
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return Utf16ToUtf8(Utf16Units(bytes, 2, true));
  if (IsValidUtf8(bytes)) return bytes;
  return AnsiToUtf8(bytes, CP_ACP);
}

void TIniFile::Load() {
  // Set before the file is opened, so a missing file is tried once and not again at every read.
  FLoaded = true;
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return;  // missing or unreadable: every read gives its default
  std::ostringstream raw;
  raw << in.rdbuf();
  std::string text = DecodeIniBytes(raw.str());

  TSection* current = nullptr;
  size_t p = 0;
  while (p < text.size()) {
    size_t end = text.find_first_of("\r\n", p);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(std::string_view(text).substr(p, end - p));
    // For a CR LF pair this stops at the LF, which yields an empty line that the next test skips.
    p = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The last bracket closes the header, so "[a]b] x" names the section "a]b" and the rest is
      // ignored.
      size_t close = line.rfind(']');
      if (close == std::string::npos) {
        current = nullptr;  // a broken header: its keys belong nowhere
        continue;
      }
      std::string name = Trim(line.substr(1, close - 1));
      // For a name already seen, emplace keeps the old index, and later keys join the first
      // section of that name.
      auto [it, added] = FSectionIndex.emplace(AnsiUpperCase(name), FSections.size());
      if (added) FSections.push_back(TSection{name, {}, {}});
      // push_back can move the sections, so the pointer is taken again after each header and used
      // only until the next one.
      current = &FSections[it->second];
      continue;
    }
    if (!current) continue;  // keys before the first section cannot be named
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    // A repeated key is not inserted and keeps its first value. KeyNames grows only along with
    // Values, which is why ReadSectionValues can use at() for every name.
    if (current->Values.emplace(AnsiUpperCase(key), Unquote(value)).second)
      current->KeyNames.push_back(key);
  }
}

const TIniFile::TSection* TIniFile::FindSection(const std::string& section) {
  if (!FLoaded) Load();
  auto it = FSectionIndex.find(AnsiUpperCase(section));
  return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) {
  if (const TSection* s = FindSection(section)) {
    auto it = s->Values.find(AnsiUpperCase(ident));
    if (it != s->Values.end()) return it->second;
  }
  return defaultValue;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& ident, int defaultValue) {
  return StrToIntDef(ReadString(section, ident, std::string()), defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool defaultValue) {
  // The default passes through as 1 or 0, so a value such as "yes" gives the default, not true.
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& section) {
  const TSection* s = FindSection(section);
  // A header without keys counts as absent here, although ReadSections still lists it.
  return s && !s->KeyNames.empty();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) {
  const TSection* s = FindSection(section);
  return s && s->Values.count(AnsiUpperCase(ident)) > 0;
}

void TIniFile::ReadSection(const std::string& section, TStrings& strings) {
  // EndUpdate must run on both paths, since FindSection may load the file and throw.
  strings.BeginUpdate();
  try {
    strings.Clear();
    if (const TSection* s = FindSection(section))
      for (const std::string& k : s->KeyNames) strings.Add(k);
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

void TIniFile::ReadSections(TStrings& strings) {
  if (!FLoaded) Load();
  strings.BeginUpdate();
  try {
    strings.Clear();
    for (const TSection& s : FSections) strings.Add(s.Name);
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
    if (const TSection* s = FindSection(section))
      for (const std::string& k : s->KeyNames)
        strings.Add(k + "=" + s->Values.at(AnsiUpperCase(k)));
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

}  // namespace vex
