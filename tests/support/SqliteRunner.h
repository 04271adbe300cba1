// Runs SQL through the sqlite3 command on an in-memory database: an oracle
// for the dataset tests (filters, locate, ranges, master/detail).
#pragma once

#include <string>
#include <vector>

namespace vex::test {

// The lines sqlite3 prints for `script` (list mode, "|" between columns); a
// non-zero exit status is a test failure.
std::vector<std::string> RunSqlite(const std::string& script);

// A value as an SQL literal: NULL for an empty optional text, the text in
// single quotes (quotes doubled) otherwise.
std::string SqlText(const std::string& text, bool isNull = false);

}  // namespace vex::test
