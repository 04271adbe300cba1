// Table names with dots on the Direct road: a quoted name such as "t.v2" is
// the table's whole name, so its files are "t.v2.DBF" with the memo and index
// files beside it, and every statement finds the table by that name, in the
// connection that made it and after a reconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

namespace fs = std::filesystem;

using DBFDottedNamesTest = DBFDirectTest;

// The names of the folder's files, sorted.
std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct TFormatCase {
  const char* Option;
  const char* Memo;   // the memo file's extension
  const char* Index;  // the index file's extension; empty: the format keeps none
};

const TFormatCase kFormats[] = {
    {"dfdBaseIII", ".DBT", ""}, {"dfdBaseIV", ".DBT", ".MDX"}, {"dfVisualFoxPro", ".FPT", ".CDX"}};

TEST_F(DBFDottedNamesTest, EveryStatementFindsTheTable) {
  for (const TFormatCase& f : kFormats) {
    SCOPED_TRACE(f.Option);
    fs::remove_all(Dir.Path());
    fs::create_directory(Dir.Path());
    const std::string name = "roads 2024.06.01_L1";
    const std::string table = "\"" + name + "\"";
    const std::string memo = name + f.Memo;
    Open(f.Option);
    ASSERT_EQ(ErrorOf([&] { Exec("CREATE TABLE " + table + " (A numeric(4,0), M memo)"); }),
              "(no error)");
    EXPECT_EQ(FolderFiles(Dir.Path()), (std::vector<std::string>{name + ".DBF", memo}));
    ASSERT_EQ(ErrorOf([&] { Exec("INSERT INTO " + table + " VALUES (1, 'one')"); }), "(no error)");
    Exec("INSERT INTO " + table + " VALUES (2, 'two')");
    Exec("INSERT INTO " + table + " VALUES (3, NULL)");
    EXPECT_EQ(Query("SELECT A, M FROM " + table + " ORDER BY A"),
              (std::vector<std::string>{"1|one", "2|two", "3|NULL"}));

    // The folder's file registers as the same table at connect.
    Reconnect();
    Exec("UPDATE " + table + " SET M = 'second' WHERE A = 2");
    Exec("DELETE FROM " + table + " WHERE A = 1");
    EXPECT_EQ(Query("SELECT A, M FROM " + table + " ORDER BY A"),
              (std::vector<std::string>{"2|second", "3|NULL"}));
    if (*f.Index) {
      Exec("CREATE INDEX BYA ON " + table + " A");
      EXPECT_TRUE(fs::exists(Dir.File(name + f.Index)));
      EXPECT_EQ(Query("SELECT M FROM " + table + " WHERE A = 3"),
                (std::vector<std::string>{"NULL"}));
      Exec("DROP INDEX BYA ON " + table);
    }
    Exec("ALTER TABLE " + table + " ADD B char(4)");
    Exec("PACK " + table);
    Exec("UPDATE " + table + " SET B = 'b' WHERE A = 3");
    EXPECT_EQ(Query("SELECT A, M, B FROM " + table + " ORDER BY A"),
              (std::vector<std::string>{"2|second|NULL", "3|NULL|b"}));
    // No file of the name alone, nor one of a rewrite, is left.
    std::vector<std::string> files = FolderFiles(Dir.Path());
    files.erase(std::remove(files.begin(), files.end(), name + f.Index), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{name + ".DBF", memo}));

    Exec("DROP TABLE " + table);
    EXPECT_TRUE(FolderFiles(Dir.Path()).empty());
    EXPECT_NE(ErrorOf([&] { Query("SELECT * FROM " + table); }), "(no error)");
    Connection->Disconnect();
  }
}

// A table that another program wrote as "a.v2.DBF" is table "a.v2"; a name
// that ends in ".dbf" stays the file's own name.
TEST_F(DBFDottedNamesTest, FilesOfOtherProgramsKeepTheirNames) {
  MakeTable(dfdBaseIV, Dir.Path(), "a.v2.DBF")
      ->CreateTable(Dir.Path(), "a.v2.DBF", Members({Col("N", "CHAR", 5)}));
  Open("dfdBaseIV");
  Exec("INSERT INTO \"a.v2\" VALUES ('x')");
  EXPECT_EQ(Query("SELECT N FROM \"a.v2\""), std::vector<std::string>{"x"});
  Exec("CREATE TABLE \"b.dbf\" (N char(5))");
  Exec("INSERT INTO \"b.dbf\" VALUES ('y')");
  EXPECT_EQ(FolderFiles(Dir.Path()), (std::vector<std::string>{"a.v2.DBF", "b.dbf"}));
  Reconnect();
  EXPECT_EQ(Query("SELECT N FROM b"), std::vector<std::string>{"y"});
}

}  // namespace
}  // namespace vex::test
