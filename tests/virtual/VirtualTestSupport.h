// Shared fixture of the virtual-table tests: a virtual-table connection with
// vector data sources, statements run through the virtual command (so the
// engine tables are created first) and results read back as text rows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRVirtualQuery.h"
#include "VectorVirtualData.h"

namespace vex::test {

// The message of what call raises, or "(no error)".
inline std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class VirtualFixture : public ::testing::Test {
 public:
  void SetUp() override { Connection = std::make_unique<TCRVirtualConnection>(); }

  // Registers a source under the name (no schema); the pointer stays valid
  // while the table is registered.
  TVectorVirtualData* Register(const std::string& name, std::vector<TVectorColumn> columns,
                               const std::string& schema = "") {
    auto data = std::make_unique<TVectorVirtualData>(std::move(columns));
    TVectorVirtualData* raw = data.get();
    Connection->RegisterVirtualData(schema, name, std::move(data));
    return raw;
  }

  void Connect() { Connection->Connect(""); }

  std::unique_ptr<TCRVirtualCommand> Command(const std::string& sql) {
    auto command = std::make_unique<TCRVirtualCommand>();
    command->SetConnection(Connection.get());
    command->SetSQL(sql);
    return command;
  }

  // Runs the statement through the virtual command.
  void Exec(const std::string& sql) { Command(sql)->Execute(); }

  // The rows of a query, each as its columns joined by "|" (NULL for null,
  // x'..' for blobs), after the virtual command created the tables.
  std::vector<std::string> Query(const std::string& sql) {
    Command(sql)->CreateTables();
    sqlite3* db = Connection->Handle();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw ESQLiteError(rc, sqlite3_errmsg(db));
    std::vector<std::string> rows;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += '|';
        row += ColumnText(stmt, i);
      }
      rows.push_back(row);
    }
    std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw ESQLiteError(rc, message);
    return rows;
  }

  static std::string ColumnText(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL:
        return "NULL";
      case SQLITE_BLOB: {
        static const char* hex = "0123456789abcdef";
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        std::string out = "x'";
        for (int k = 0; k < sqlite3_column_bytes(stmt, i); ++k) {
          out += hex[p[k] >> 4];
          out += hex[p[k] & 15];
        }
        return out + "'";
      }
      default:
        return reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    }
  }

  std::unique_ptr<TCRVirtualConnection> Connection;
};

}  // namespace vex::test
