// Tables in a folder the user may only read (a read-only medium or share, a
// folder of another user): they open for reading through the connection
// component and a query, every change and every table statement is refused
// with an error naming the table file and saying it may only be read, and
// the files stay byte for byte as they were. A journal or a commit list that
// a writer left beside such a table cannot be carried out: reading is
// refused, saying why. Their memo and index files are read as on a table
// that may be written: every memo value, searches through the tags, and what
// a writer elsewhere changes meanwhile. The folder is made read-only through
// the file-operations double (ReadOnlyFolder.h says why not by permission
// bits).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"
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
        EXPECT_EQ(Query("SELECT NOTE FROM t ORDER BY ID"),
                  (std::vector<std::string>{"first", "second"}));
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
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE NAME = 'one'"),
                std::vector<std::string>{"1|one|first"});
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

// A table with memo values of every length (none, short, several blocks)
// and a tag over enough rows for several levels of index blocks: read-only,
// through the connection and a query, in either connect mode, every memo
// value reads as on the writable table, a search by the tagged column finds
// the rows a scan of the same condition finds, and no file changes. Before,
// the memo and index objects opened their files for writing only, so such a
// table opened without them: its memo values raised and its searches read
// every record.
TEST_F(DBFReadOnlyTables, MemosAndTagsAreReadAsOnAWritableTable) {
  const struct {
    const char* format;
    TDBFFormat table;
    const char* memo;
    const char* index;
  } formats[] = {{"dfdBaseIV", dfdBaseIV, "t.DBT", "t.MDX"},
                 {"dfVisualFoxPro", dfVisualFoxPro, "t.FPT", "t.CDX"}};
  const int kRows = 300;
  // Row i: its name (seven names, a tag key repeated across leaves) and its
  // memo (null for every fifth, one of several blocks for every seventh).
  auto nameOf = [](int i) { return "n" + std::to_string(i % 7); };
  auto noteOf = [](int i) {
    if (i % 5 == 0) return std::string();
    if (i % 7 == 3) return std::string(3000, char('a' + i % 26)) + std::to_string(i);
    return "note " + std::to_string(i);
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.format);
    Open(format.format);
    Exec("CREATE TABLE t (ID numeric(5,0), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX byname ON t NAME");
    Connection->StartTransaction();
    for (int i = 1; i <= kRows; ++i) {
      const std::string note = noteOf(i);
      Exec("INSERT INTO t (ID, NAME, NOTE) VALUES (" + std::to_string(i) + ", '" + nameOf(i) +
           "', " + (note.empty() ? std::string("NULL") : "'" + note + "'") + ")");
    }
    Connection->Commit();
    Connection.reset();
    const std::map<std::string, std::string> before = Files();
    ASSERT_TRUE(before.count(format.memo) && before.count(format.index));
    {
      const TReadOnlyFolder readOnly(Dir.Path());
      for (const char* mode : {"cmShared", "cmExclusive"}) {
        SCOPED_TRACE(mode);
        Open(format.format, {std::string("ConnectMode=") + mode});
        // Every memo value, through a query as a program reads them.
        auto query = Construct<TVexQuery>(nullptr);
        query->SetConnection(Connection.get());
        query->SQL().SetText("SELECT ID, NOTE FROM t ORDER BY ID");
        query->Open();
        int row = 0;
        for (; !query->Eof(); query->Next()) {
          ++row;
          ASSERT_EQ(query->FieldByName("ID")->AsInteger(), row);
          EXPECT_EQ(query->FieldByName("NOTE")->AsString(), noteOf(row)) << "row " << row;
        }
        EXPECT_EQ(row, kRows);
        query->Close();
        query.reset();
        // Searches by the tagged column, and the same conditions over an
        // expression no tag serves (a scan).
        for (const char* condition : {"= 'n3'", "> 'n4'", "<= 'n1'", "<> 'n0'", "= 'n9'"}) {
          SCOPED_TRACE(condition);
          const std::vector<std::string> scanned = Query(
              std::string("SELECT ID, NOTE FROM t WHERE NAME || '' ") + condition + " ORDER BY ID");
          EXPECT_EQ(
              Query(std::string("SELECT ID, NOTE FROM t WHERE NAME ") + condition + " ORDER BY ID"),
              scanned);
        }
        EXPECT_EQ(Query("SELECT count(*) FROM t WHERE NAME = 'n3'"),
                  std::vector<std::string>{std::to_string((kRows + 4) / 7)});
        // The refused statements stay refused.
        for (const char* sql : {"UPDATE t SET NOTE = 'changed' WHERE NAME = 'n3'",
                                "INSERT INTO t (ID, NAME, NOTE) VALUES (0, 'n0', 'new')",
                                "DELETE FROM t WHERE NAME = 'n2'", "REINDEX t", "PACK t"}) {
          SCOPED_TRACE(sql);
          EXPECT_NE(ErrorOf([&] { Exec(sql); }).find("may only be read"), std::string::npos);
        }
        Connection.reset();
      }
      // The table object itself: its index file is open and answers a
      // search with the records a scan finds, and it refuses a key change
      // before the file is touched.
      auto table =
          CreateDBFTableObject(format.table, Dir.Path(), "t", dpDefault, cmExclusive, ikNative);
      table->Open();
      EXPECT_TRUE(table->ReadOnly());
      TDBFIndexFile* index = table->IndexFile();
      ASSERT_NE(index, nullptr);
      const std::string key = table->GetIndexKeyData(Str("n3"), 1, 0);
      bool found = false;
      const TDBFSearchPath first = index->FindFirstEntry(0, key, found);
      ASSERT_TRUE(found);
      std::vector<int32_t> listed;
      index->FillListByEntries(first, index->GetEqualRightEntry(first, 0, key, found), 0, listed);
      std::sort(listed.begin(), listed.end());
      std::vector<int32_t> scanned;
      for (int32_t r = 0; r < table->GetRecordCount(); ++r) {
        table->SetRecno(r);
        table->ReadRecord();
        if (Trim(table->GetFieldAsString(1)) == "n3") scanned.push_back(r + 1);
      }
      EXPECT_EQ(listed, scanned);
      EXPECT_NE(ErrorOf([&] { index->Add(0, 1, key); }).find("may only be read"),
                std::string::npos);
    }
    EXPECT_EQ(Files(), before);
    Clear();
  }
}

// A writer elsewhere (another program, which may write the folder) changes
// the table while a connection that may only read it stays open: its next
// statements find the new row through the tag, with its memo, in either
// connect mode (the read-only connection holds the files shared, so it
// reads again what changed, as any shared opener does).
TEST_F(DBFReadOnlyTables, ChangesOfAWriterElsewhereAreRead) {
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    for (const char* mode : {"cmShared", "cmExclusive"}) {
      SCOPED_TRACE(std::string(format) + " " + mode);
      CreateTable(format);
      {
        const TReadOnlyFolder readOnly(Dir.Path());
        Open(format, {std::string("ConnectMode=") + mode});
        EXPECT_EQ(Query("SELECT ID, NOTE FROM t WHERE NAME = 'two'"),
                  std::vector<std::string>{"2|second"});
        TSqlPeer writer(Dir.Path(), format);
        ASSERT_EQ(writer.Run("INSERT INTO t (ID, NAME, NOTE) VALUES (3, 'three', 'third')"), "ok");
        ASSERT_EQ(writer.Run("UPDATE t SET NAME = 'zwei', NOTE = 'zweite' WHERE ID = 2"), "ok");
        EXPECT_EQ(writer.Finish(), 0);
        EXPECT_EQ(Query("SELECT ID, NOTE FROM t WHERE NAME = 'three'"),
                  std::vector<std::string>{"3|third"});
        EXPECT_EQ(Query("SELECT ID, NOTE FROM t WHERE NAME = 'zwei'"),
                  std::vector<std::string>{"2|zweite"});
        EXPECT_EQ(Query("SELECT ID FROM t WHERE NAME = 'two'"), std::vector<std::string>{});
        EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t ORDER BY ID"),
                  (std::vector<std::string>{"1|one|first", "2|zwei|zweite", "3|three|third"}));
        Connection.reset();
      }
      Clear();
    }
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
