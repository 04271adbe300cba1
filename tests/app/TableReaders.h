// Two readers of a written dBase table, neither of them ours: python3's
// dbfread (the header, the field definitions and every record) and GDAL's
// ogrinfo, which opens a shapefile together with the table of the same name.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "TempDir.h"

namespace vex::test {

struct TTableField {
  std::string Name;
  std::string Type;  // dbfread's letter, ogrinfo's type name
  int Length = 0;
  int Decimals = 0;
  bool operator==(const TTableField&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const TTableField& f) {
  return out << f.Name << " " << f.Type << " " << f.Length << "." << f.Decimals;
}

struct TTable {
  int Version = 0;  // the first byte of the file
  std::vector<TTableField> Fields;
  // Each record's values as text: numbers as Python writes them, empty
  // numeric fields as "NULL".
  std::vector<std::vector<std::string>> Rows;
};

// The table read by dbfread, its texts decoded from code page 1251. Visual
// FoxPro's hidden null-flags field is left out (its nulls read as NULL).
inline TTable ReadWithDbfread(const std::string& path) {
  const std::vector<std::string> lines = RunPython(
      "import dbfread\n"
      "t = dbfread.DBF(" +
      std::string("r'''") + path +
      "''', encoding='cp1251', char_decode_errors='strict')\n"
      "print('V', t.header.dbversion, sep='|')\n"
      "for f in t.fields:\n"
      "    if f.name != '_NullFlags': print('F', f.name, f.type, f.length, f.decimal_count, "
      "sep='|')\n"
      "for r in t:\n"
      "    print('|'.join(['R'] + ['NULL' if v is None else repr(v) if isinstance(v, float)"
      " else str(v) for k, v in r.items() if k != '_NullFlags']))\n");
  TTable table;
  for (const std::string& line : lines) {
    std::vector<std::string> parts;
    size_t start = 0, bar;
    while ((bar = line.find('|', start)) != std::string::npos) {
      parts.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    parts.push_back(line.substr(start));
    if (parts[0] == "V") table.Version = std::stoi(parts.at(1));
    if (parts[0] == "F")
      table.Fields.push_back(
          {parts.at(1), parts.at(2), std::stoi(parts.at(3)), std::stoi(parts.at(4))});
    if (parts[0] == "R") table.Rows.emplace_back(parts.begin() + 1, parts.end());
  }
  return table;
}

// What ogrinfo reads of a shapefile and its table: the field definitions
// and each feature's attributes (name to value text).
struct TOgrAttributes {
  std::vector<TTableField> Fields;
  std::vector<std::map<std::string, std::string>> Features;
};

inline TOgrAttributes ReadAttributesWithOgrinfo(const std::string& shp) {
  int status = -1;
  const std::string out = RunCommand("ogrinfo -ro -al '" + shp + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  TOgrAttributes result;
  const std::regex field(R"(^(\w+): (\w+) \((\d+)\.(\d+)\)$)");
  const std::regex value(R"(^  (\w+) \((\w+)\) = (.*)$)");
  for (const std::string& line : SplitLines(out)) {
    std::smatch m;
    if (line.rfind("OGRFeature(", 0) == 0) result.Features.emplace_back();
    if (result.Features.empty() && std::regex_match(line, m, field))
      result.Fields.push_back({m[1], m[2], std::stoi(m[3]), std::stoi(m[4])});
    if (!result.Features.empty() && std::regex_match(line, m, value))
      result.Features.back()[m[1]] = m[3];
  }
  return result;
}

}  // namespace vex::test
