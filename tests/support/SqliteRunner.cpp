/*
 * Gets SQL answers by handing a script file to the sqlite3 command, and quotes values for such
 * scripts.
 */
#include "SqliteRunner.h"

#include <gtest/gtest.h>

#include "TempDir.h"

namespace vex::test {

std::vector<std::string> RunSqlite(const std::string& script) {
  TTempDir dir;
  WriteFileBytes(dir.File("q.sql"), script);
  int status = 0;
  const std::string out =
      RunCommand("sqlite3 :memory: < '" + dir.File("q.sql") + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  // Blank lines are dropped, so a row that prints as empty text leaves no line.
  for (const std::string& line : SplitLines(out))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string SqlText(const std::string& text, bool isNull) {
  if (isNull) return "NULL";
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') result += '\'';
    result += c;
  }
  return result + "'";
}

}  // namespace vex::test
