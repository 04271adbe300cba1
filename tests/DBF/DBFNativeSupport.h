// SQLite's own tables as the oracle of the Direct-road tests: an in-memory
// database of the sqlite3 C API that holds the same rows as the DBF tables,
// and the rows a query gives there, in the shape DBFDirectTest::Query gives
// them (columns joined by "|", NULL for null).
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vex::test {

// The roads a search of the Direct road takes, each compared with the native
// tables: a format, the IndexOnReading option, and whether the searched
// columns have tags.
struct TSearchRoad {
  const char* Format;
  const char* IndexOnReading;
  bool Tag;
};
inline constexpr TSearchRoad kSearchRoads[] = {
    {"dfdBaseIII", "ikNative", false},    {"dfdBaseIII", "ikLocal", false},
    {"dfdBaseIV", "ikNative", false},     {"dfdBaseIV", "ikLocal", false},
    {"dfdBaseIV", "ikNative", true},      {"dfVisualFoxPro", "ikNative", false},
    {"dfVisualFoxPro", "ikLocal", false}, {"dfVisualFoxPro", "ikNative", true},
};

class TNativeTables {
 public:
  TNativeTables() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  ~TNativeTables() { sqlite3_close(FDb); }
  TNativeTables(const TNativeTables&) = delete;
  TNativeTables& operator=(const TNativeTables&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
    const std::string message = error ? error : "error";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }

  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(FDb));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += '|';
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row += text ? text : "NULL";
      }
      rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace vex::test
