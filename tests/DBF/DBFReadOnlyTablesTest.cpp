// Tables in a folder the user may only read (a read-only medium or share, a
// folder of another user): they open for reading through the connection
// component and a query, every change and every table statement is refused
// with an error naming the table file and saying it may only be read, and
// the files stay byte for byte as they were. A journal or a commit list that
// a writer left beside such a table cannot be carried out: reading is
// refused, saying why. The folder is made read-only through the
// file-operations double (ReadOnlyFolder.h says why not by permission bits).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "ReadOnlyFolder.h"

namespace vex::test {
namespace {

class DBFReadOnlyTables : public DBFDirectTest {
 protected:
  // Table t with two rows, a tag on NAME and a memo (index and memo files).
  void CreateTable(const std::string& format) {
    Open(format);
    Exec("CREATE TABLE t (ID numeric(5,0), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX byname ON t NAME");
    Exec("INSERT INTO t (ID, NAME, NOTE) VALUES (1, 'one', 'first')");
    Exec("INSERT INTO t (ID, NAME, NOTE) VALUES (2, 'two', 'second')");
    Connection.reset();
  }
  // Every file of the folder, by name, with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    return files;
  }
  void Clear() {
    Connection.reset();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
};

TEST_F(DBFReadOnlyTables, ReadsAndRefusesEveryChange) {
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    SCOPED_TRACE(format);
    CreateTable(format);
    const std::map<std::string, std::string> before = Files();
    ASSERT_EQ(before.size(), 3u);  // the table, its memo and its index file
    const std::string refusal =
        "Table file \"" + Dir.File("t.DBF") + "\" may only be read (Permission denied)";
    {
      const TReadOnlyFolder readOnly(Dir.Path());
      for (const char* mode : {"cmShared", "cmExclusive"}) {
        SCOPED_TRACE(mode);
        Open(format, {std::string("ConnectMode=") + mode});
        EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY ID"),
                  (std::vector<std::string>{"1|one", "2|two"}));
        EXPECT_EQ(Query("SELECT ID FROM t WHERE NAME = 'two'"), std::vector<std::string>{"2"});
        // The memo object opens its file for writing only: the memo file
        // that may only be read stays closed, and its values are not read.
        const std::string memo = ErrorOf([&] { Query("SELECT NOTE FROM t"); });
        EXPECT_NE(memo.find("no open memo file"), std::string::npos) << memo;
      }
      // As a program reads and edits: a query, then a posted edit it refuses.
      auto query = Construct<TVexQuery>(nullptr);
      query->SetConnection(Connection.get());
      query->SQL().SetText("SELECT ID, NAME FROM t WHERE ID = 2");
      query->Open();
      EXPECT_EQ(query->FieldByName("NAME")->AsString(), "two");
      const std::string posted = ErrorOf([&] {
        query->Edit();
        query->FieldByName("NAME")->SetAsString("zwei");
        query->Post();
      });
      EXPECT_NE(posted.find(refusal), std::string::npos) << posted;
      query->Cancel();
      query->Close();
      query.reset();

      for (const char* sql : {
               // First: a table statement that fails registers its table anew,
               // after which CREATE TABLE of its name says it exists.
               "CREATE TABLE t (X char(1))",
               "INSERT INTO t (ID, NAME) VALUES (3, 'three')",
               "UPDATE t SET NAME = 'uno' WHERE ID = 1",
               "DELETE FROM t WHERE ID = 2",
               "DELETE FROM t",
               "ALTER TABLE t ADD FLAG logical",
               "ALTER TABLE t DROP NAME",
               "CREATE INDEX byid ON t ID",
               "DROP INDEX byname ON t",
               "PACK t",
               "ZAP t",
               "REINDEX t",
               "DROP TABLE t",
           }) {
        SCOPED_TRACE(sql);
        const std::string error = ErrorOf([&] { Exec(sql); });
        EXPECT_NE(error.find(refusal), std::string::npos) << error;
      }
      // The connection goes on reading, and nothing was written.
      EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY ID"),
                (std::vector<std::string>{"1|one", "2|two"}));
      EXPECT_EQ(Files(), before);

      // A new table: the folder refuses it, and the error names the file.
      const std::string created = ErrorOf([&] { Exec("CREATE TABLE u (X char(1))"); });
      EXPECT_NE(created.find("Cannot create file \"" + Dir.File("u.DBF") +
                             "\", error \"Permission denied\""),
                std::string::npos)
          << created;
      EXPECT_EQ(Files(), before);
      Connection.reset();
    }
    // Writable again, the table takes changes as before.
    Open(format);
    Exec("INSERT INTO t (ID, NAME, NOTE) VALUES (3, 'three', 'third')");
    EXPECT_EQ(Query("SELECT ID, NOTE FROM t WHERE NAME = 'three'"),
              std::vector<std::string>{"3|third"});
    Clear();
  }
}

// What a writer left beside the table (a transaction's journal, a table
// statement's commit list) only a writer can carry out: read without it, the
// table would show changes nobody committed, so reading is refused, saying
// why; the other tables of the folder read as usual.
TEST_F(DBFReadOnlyTables, WhatOnlyAWriterCanFinishRefusesReading) {
  struct TCase {
    const char* name;
    const char* file;
    const char* said;
  } cases[] = {
      {"journal", "t.DBF.JNL", "the journal \""},
      {"commit list", "t.TMP.COMMIT", "the commit list \""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    CreateTable("dfdBaseIV");
    Open("dfdBaseIV");
    Exec("CREATE TABLE other (ID numeric(5,0))");
    Exec("INSERT INTO other (ID) VALUES (7)");
    Connection.reset();
    WriteFileBytes(Dir.File(c.file), "left by a writer");
    const std::map<std::string, std::string> before = Files();
    {
      const TReadOnlyFolder readOnly(Dir.Path());
      Open("dfdBaseIV");
      const std::string error = ErrorOf([&] { Query("SELECT ID FROM t"); });
      EXPECT_NE(error.find("Table file \"" + Dir.File("t.DBF") + "\" cannot be read: " + c.said +
                           Dir.File(c.file) + "\""),
                std::string::npos)
          << error;
      EXPECT_NE(error.find("may only be read (Permission denied)"), std::string::npos) << error;
      EXPECT_EQ(Query("SELECT ID FROM other"), std::vector<std::string>{"7"});
      Connection.reset();
    }
    EXPECT_EQ(Files(), before);
    Clear();
  }

  // A journal that appears beside a table already open (a writer's
  // transaction) refuses the next statement that reads it.
  CreateTable("dfdBaseIV");
  {
    const TReadOnlyFolder readOnly(Dir.Path());
    Open("dfdBaseIV");
    EXPECT_EQ(Query("SELECT ID FROM t ORDER BY ID"), (std::vector<std::string>{"1", "2"}));
    WriteFileBytes(Dir.File("t.DBF.JNL"), "a writer's transaction");
    const std::string error = ErrorOf([&] { Query("SELECT ID FROM t"); });
    EXPECT_NE(error.find("the journal \"" + Dir.File("t.DBF.JNL") + "\""), std::string::npos)
        << error;
    Connection.reset();
  }
  Clear();
}

}  // namespace
}  // namespace vex::test
