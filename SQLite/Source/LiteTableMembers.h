// LiteTableMembers: what a CREATE TABLE text declares (its columns and its
// constraints), as the engine layer's metadata reader
// (TSQLiteMetaData::ParseTableSQL) writes it and as the table-file providers
// read it to create and alter their tables. Plain values; they hold no engine
// handle, so a header that only describes tables needs nothing else of the
// engine layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vex {

enum TConstraintType : uint8_t { ctPrimaryKey, ctUnique, ctCheck, ctForeignKey };

struct TIndexColumnInfo {
  int32_t ColumnIndex = 0;
  bool IsDesc = false;
};

struct TColumnInfo {
  std::string Name;
  std::string DataType;
  bool IsAutoincrement = false;
  std::string Default;
  int32_t Length = -1;
  int32_t Scale = -1;
  bool NotNull = false;
};

struct TConstraintInfo {
  TConstraintType ConstraintType = ctPrimaryKey;
  std::string Name;
  std::vector<TIndexColumnInfo> ColumnInfo;
};

struct TTableMembers {
  std::vector<TColumnInfo> Columns;
  std::vector<TConstraintInfo> Constraints;
};

}  // namespace vex
