// Folder and table names of every kind on the Direct road: the folder becomes
// an attached schema and each file a table of it, so both names reach the
// engine's SQL text and must arrive there as one quoted identifier each.
#include <gtest/gtest.h>

#include <filesystem>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

namespace fs = std::filesystem;

using DBFDirectNamesTest = DBFDirectTest;

// Runs in another working folder and comes back.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const std::string& path) : FSaved(fs::current_path()) {
    fs::current_path(path);
  }
  ~TWorkingFolder() {
    std::error_code ignored;
    fs::current_path(FSaved, ignored);
  }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

 private:
  fs::path FSaved;
};

TEST_F(DBFDirectNamesTest, FoldersAndTablesOfEveryNameAnswerStatements) {
  struct TCase {
    const char* folder;
    const char* table;
    const char* sqlName;  // the table as a statement names it
    bool relative;        // the folder given as a name under the working folder
  };
  const TCase cases[] = {
      {"order", "order", "\"order\"", true},
      {"foreign", "t", "t", true},
      {"order", "order", "\"order\"", false},
      {"foreign", "select", "\"select\"", false},
      {"my folder", "my table", "\"my table\"", false},
      {"it's", "o'brien", "\"o'brien\"", false},
      {"a\"b", "q\"t", "\"q\"\"t\"", false},
      {"Папка", "Таблица", "\"Таблица\"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.table + (c.relative ? " (relative)" : ""));
    const fs::path path = fs::path(Dir.Path()) / c.folder;
    fs::remove_all(path);
    fs::create_directory(path);
    MakeTable(dfdBaseIV, path.string(), c.table)
        ->CreateTable(path.string(), c.table, Members({Col("N", "CHAR", 5)}));
    std::unique_ptr<TWorkingFolder> working;
    if (c.relative) working = std::make_unique<TWorkingFolder>(Dir.Path());
    Connection = MakeConnection("dfdBaseIV", {}, c.relative ? c.folder : path.string());
    ASSERT_EQ(ErrorOf([&] { Connection->Connect(); }), "(no error)");
    const std::string sqlName = c.sqlName;
    ASSERT_EQ(ErrorOf([&] { Exec("insert into " + sqlName + " values ('one')"); }), "(no error)");
    Exec("insert into " + sqlName + " values ('two')");
    EXPECT_EQ(Query("select N from " + sqlName + " where N > 'one'"),
              (std::vector<std::string>{"two"}));
    EXPECT_EQ(ErrorOf([&] { Connection->Disconnect(); }), "(no error)");
    Connection.reset();
  }
}

}  // namespace
}  // namespace vex::test
