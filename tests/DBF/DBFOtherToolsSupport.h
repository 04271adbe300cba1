// Tables other tools write (ogr2ogr, shapelib's dbfadd, python3-dbf), read
// through every road of ours and answered as the sqlite3 command answers a
// native table of the same rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "TempDir.h"

namespace vex::test {

// Runs a shell command; the test fails with its output when it fails.
inline void RunOrFail(const std::string& command) {
  int status = 0;
  const std::string out = RunCommand(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

// The lines the sqlite3 command prints for a script on an in-memory database.
inline std::vector<std::string> RunSqlite3(const TTempDir& dir, const std::string& script) {
  WriteFileBytes(dir.File("oracle.sql"), script);
  int status = 0;
  const std::string out = RunCommand("sqlite3 < " + dir.File("oracle.sql") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return SplitLines(out);
}

// The bytes of field `name` of record `recNo` (from 1) of a dBase file
// replaced by `text`, aligned right and padded with blanks, the way number
// fields are written.
inline void PutFieldText(const std::string& path, int recNo, const std::string& name,
                         const std::string& text) {
  std::string file = ReadFileBytes(path);
  auto le16 = [&](size_t at) {
    return size_t(uint8_t(file[at])) | size_t(uint8_t(file[at + 1])) << 8;
  };
  const size_t headerLength = le16(8), recordLength = le16(10);
  size_t offset = 1;  // the deletion mark
  for (size_t at = 32; file[at] != '\r'; at += 32) {
    const size_t length = uint8_t(file[at + 16]);
    if (std::string(file.c_str() + at) == name) {
      ASSERT_LE(text.size(), length);
      const std::string field = std::string(length - text.size(), ' ') + text;
      file.replace(headerLength + size_t(recNo - 1) * recordLength + offset, length, field);
      WriteFileBytes(path, file);
      return;
    }
    offset += length;
  }
  FAIL() << "no field " << name << " in " << path;
}

class DBFOtherToolsTest : public DBFDirectTest {
 public:
  // Each statement answers what the sqlite3 command answers over the
  // native rows (a script that creates and fills the same table).
  template <class Statements>
  void ExpectAnswersOfNativeRows(const Statements& statements, const std::string& nativeRows) {
    for (const char* sql : statements) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(Query(sql), RunSqlite3(Dir, nativeRows + sql + ";"));
    }
  }
  // Disconnects and empties the folder for the next tool's table.
  void RemoveFiles() {
    Connection.reset();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
};

}  // namespace vex::test
