// Shared fixture pieces of the engine layer tests: a connection to a fresh
// database file in a temporary folder, and the sqlite3 command as oracle.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "LiteClasses.h"
#include "TempDir.h"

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

// One connection to <temp>/test.db (created), linked engine.
class LiteFixture : public ::testing::Test {
 public:
  void SetUp() override {
    Connection = std::make_unique<TSQLiteConnection>();
    Connection->SetProp(prDatabase, StringToProp(Dir.File("test.db")));
    Connection->SetProp(prForceCreateDatabase, Variant(true));
    Connection->SetProp(prStaticLibrary, Variant(true));
    Connection->SetProp(prEncryptionAlgorithm, Variant(int32_t{leDefault}));
    Connection->Connect("");
  }

  void Exec(const std::string& sql) { Connection->ExecCommand(sql); }

  // A command of the connection on the SQL.
  std::unique_ptr<TSQLiteCommand> Command(const std::string& sql) {
    auto command = std::make_unique<TSQLiteCommand>();
    command->SetConnection(Connection.get());
    command->SetSQL(sql);
    return command;
  }

  // The sqlite3 command's answer to SQL on the database file (list mode).
  std::string Oracle(const std::string& sql) {
    int status = 0;
    const std::string out =
        RunCommand("sqlite3 '" + Dir.File("test.db") + "' \"" + sql + "\"", &status);
    EXPECT_EQ(status, 0) << sql;
    return out;
  }

  TTempDir Dir;
  std::unique_ptr<TSQLiteConnection> Connection;
};

}  // namespace vex::test
