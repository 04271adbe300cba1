// TLiteStatement: the owner of one prepared engine statement. It finalizes
// the statement through the entry-point record that prepared it when it
// prepares another one, when Finalize is called and when it is destroyed.
// The record belongs to a connection and must outlive the statement, as the
// engine's handle must. Not copyable; used by one thread at a time.
#pragma once

#include "LiteCall.h"

namespace vex {

class TLiteStatement {
 public:
  TLiteStatement() = default;
  ~TLiteStatement() { Finalize(); }
  TLiteStatement(const TLiteStatement&) = delete;
  TLiteStatement& operator=(const TLiteStatement&) = delete;

  // Finalizes the statement held, then prepares length bytes of sql on the
  // record's database handle; tail receives the first byte after the
  // statement. The engine's result code; nothing is held after a failure.
  int Prepare(TSQLite3API& api, const char* sql, int length, const char** tail) {
    Finalize();
    sqlite3_stmt* stmt = nullptr;
    const int result = api.sqlite3_prepare_v2(api.SQLite, sql, length, &stmt, tail);
    if (result != SQLITE_OK) {
      if (stmt != nullptr) api.sqlite3_finalize(stmt);
      return result;
    }
    FAPI = &api;
    FStmt = stmt;
    return result;
  }

  // Nothing when no statement is held; may be called again. The engine's
  // answer repeats the statement's last step error, which was reported when
  // it happened, so it is not returned.
  void Finalize() noexcept {
    sqlite3_stmt* stmt = FStmt;
    FStmt = nullptr;
    if (stmt == nullptr) return;
    try {
      FAPI->sqlite3_finalize(stmt);
    } catch (...) {
      // an entry point left unbound: the library that made the statement is gone
    }
  }

  sqlite3_stmt* Get() const { return FStmt; }
  explicit operator bool() const { return FStmt != nullptr; }

 private:
  TSQLite3API* FAPI = nullptr;
  sqlite3_stmt* FStmt = nullptr;
};

}  // namespace vex
