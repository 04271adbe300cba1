// A TVexQuery over a DBF table changes the one row it shows: it finds the
// row by a key only where the key tells the rows apart, and a statement of
// it that would change other rows too changes none, in every format that
// has tags, with and without cached updates.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFCdx.h"
#include "DBFDirectSupport.h"
#include "DBFEngineVex.h"
#include "DBFTestSupport.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

constexpr const char* kTagFormats[] = {"dfdBaseIV", "dfFoxPro2", "dfVisualFoxPro"};

TDBFFormat FormatOf(const std::string& name) {
  return name == "dfdBaseIV" ? dfdBaseIV : name == "dfFoxPro2" ? dfFoxPro2 : dfVisualFoxPro;
}

// The folder's file of table t with the extension, in whatever case.
std::string FileOfT(const std::string& folder, const std::string& extension) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (SameText(name, "t" + extension)) return entry.path().string();
  }
  return folder + "/t" + extension;
}

// Marks the first tag of the table's index file as one that keeps each key
// once, as another program's unique (or candidate) tag is marked.
void MarkFirstTagUnique(const std::string& folder, const std::string& format) {
  if (format == "dfdBaseIV") {
    const std::string path = FileOfT(folder, ".MDX");
    std::string mdx = ReadFileBytes(path);
    // Tag 0's slot at 544: its header page, then its key format at 15.
    const uint32_t page = uint8_t(mdx[544]) | uint32_t(uint8_t(mdx[545])) << 8;
    mdx[544 + 15] = char(mdx[544 + 15] | 0x40);
    mdx[size_t(page) * 512 + 8] = char(mdx[size_t(page) * 512 + 8] | 0x40);
    WriteFileBytes(path, mdx);
    return;
  }
  int32_t header = 0;
  {
    auto t = MakeTable(FormatOf(format), folder, "t");
    t->Open();
    header = dynamic_cast<TCDXFile&>(*t->IndexFile()).Info(0).RecNo;
  }
  const std::string path = FileOfT(folder, ".CDX");
  std::string cdx = ReadFileBytes(path);
  cdx[size_t(header) + 14] = char(cdx[size_t(header) + 14] | 1);
  WriteFileBytes(path, cdx);
}

class DBFDataSetOneRow : public DBFDirectTest {
 protected:
  // Table t of rows (1, 5, 'a'), (2, 5, 'b'), (3, 6, 'c'): K repeats.
  // In a folder of its own for each case.
  void MakeTable3(const std::string& format, bool primaryKey,
                  const std::vector<std::string>& statements) {
    Folder = Dir.File("case" + std::to_string(++Cases));
    std::filesystem::create_directories(Folder);
    Connection = MakeConnection(format, {}, Folder);
    Connection->Connect();
    Exec(std::string("CREATE TABLE t (ID numeric(6), K numeric(6), NAME char(10)") +
         (primaryKey ? ", PRIMARY KEY (ID))" : ")"));
    Exec("INSERT INTO t VALUES (1, 5, 'a')");
    Exec("INSERT INTO t VALUES (2, 5, 'b')");
    Exec("INSERT INTO t VALUES (3, 6, 'c')");
    for (const std::string& sql : statements) Exec(sql);
  }

  std::vector<std::string> Rows() { return Query("SELECT ID, NAME FROM t ORDER BY ID"); }

  // Runs the action on the first row of a dataset over the whole table and
  // answers its error ("(no error)").
  std::string OnFirstRow(const std::string& action, bool cached, const std::string& keyFields) {
    auto query = NewQuery("SELECT * FROM t");
    query->SetCachedUpdates(cached);
    if (!keyFields.empty()) query->SetKeyFieldsProp(keyFields);
    query->Open();
    query->First();
    return ErrorOf([&] {
      if (action == "edit") {
        query->Edit();
        query->FieldByName("NAME")->SetAsString("x");
        query->Post();
      } else if (action == "delete") {
        query->Delete();
      } else {
        query->RefreshRecord();
        EXPECT_EQ(query->FieldByName("NAME")->AsString(), "a");
      }
      if (cached) query->ApplyUpdates();
    });
  }

  std::string Folder;
  int Cases = 0;
};

// Tags whose values repeat are no key; a tag the file keeps unique, a tag
// whose column holds each value once and a PRIMARY KEY are.
TEST_F(DBFDataSetOneRow, FindsTheRowByAKeyOnlyWhereTheKeyTellsRowsApart) {
  struct {
    const char* setup;
    bool primaryKey;
    std::vector<std::string> statements;
    bool markUnique;
  } setups[] = {
      {"a tag whose values repeat", false, {"CREATE INDEX ik ON t K"}, false},
      {"a tag the file keeps unique", false, {"CREATE INDEX ii ON t ID"}, true},
      {"two tags", false, {"CREATE INDEX ik ON t K", "CREATE INDEX ii ON t ID"}, false},
      {"a PRIMARY KEY and a tag whose values repeat", true, {"CREATE INDEX ik ON t K"}, false},
  };
  struct {
    const char* action;
    std::vector<std::string> after;
  } actions[] = {
      {"edit", {"1|x", "2|b", "3|c"}},
      {"delete", {"2|b", "3|c"}},
      {"refresh", {"1|a", "2|b", "3|c"}},
  };
  for (const char* format : kTagFormats) {
    for (const auto& s : setups) {
      for (const auto& a : actions) {
        for (bool cached : {false, true}) {
          SCOPED_TRACE(std::string(format) + ", " + s.setup + ", " + a.action +
                       (cached ? ", cached updates" : ""));
          MakeTable3(format, s.primaryKey, s.statements);
          if (s.markUnique) {
            Connection->Disconnect();
            MarkFirstTagUnique(Folder, format);
            Connection->Connect();
          }
          EXPECT_EQ(OnFirstRow(a.action, cached, ""), "(no error)");
          EXPECT_EQ(Rows(), a.after);
          Connection->Disconnect();
        }
      }
    }
  }
}

// A key the program names that repeats: the statement would change two
// rows, so it changes none and says so, with and without cached updates,
// inside the connection's transaction too.
TEST_F(DBFDataSetOneRow, AStatementOfTwoRowsChangesNothing) {
  const std::vector<std::string> before = {"1|a", "2|b", "3|c"};
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfVisualFoxPro"}) {
    for (const char* action : {"edit", "delete"}) {
      for (bool cached : {false, true}) {
        for (bool inTransaction : {false, true}) {
          SCOPED_TRACE(std::string(format) + ", " + action + (cached ? ", cached updates" : "") +
                       (inTransaction ? ", in a transaction" : ""));
          MakeTable3(format, false, {});
          if (inTransaction) Connection->StartTransaction();
          const std::string error = OnFirstRow(action, cached, "K");
          EXPECT_NE(error.find("Update failed. Found 2 records"), std::string::npos) << error;
          EXPECT_EQ(Rows(), before);
          if (inTransaction) Connection->Commit();
          EXPECT_EQ(Rows(), before);
          Connection->Disconnect();
        }
      }
    }
  }
}

// The engine's guess of the rows an equality finds: one only on a column
// whose tag keeps each key once.
TEST_F(DBFDataSetOneRow, ThePlannerGuessesOneRowOnlyOnAUniqueTag) {
  for (const char* format : kTagFormats) {
    for (bool unique : {false, true}) {
      SCOPED_TRACE(std::string(format) + (unique ? ", unique tag" : ", tag"));
      MakeTable3(format, false, {"CREATE INDEX ik ON t K"});
      for (int i = 0; i < 40; ++i) Exec("INSERT INTO t VALUES (9, 7, 'm')");
      Connection->Disconnect();
      if (unique) MarkFirstTagUnique(Folder, format);
      TDBFData data(Folder, std::filesystem::path(FileOfT(Folder, ".DBF")).filename().string(),
                    dpDefault, FormatOf(format), cmShared, ikNative);
      data.DescribeFields(nullptr);
      TVirtualConstraint plan;
      TVirtualConstraintItem item;
      item.FieldIndex = 1;  // K
      item.Operation = ntEqual;
      plan.Items.push_back(item);
      double cost = 0, rows = 0;
      ASSERT_TRUE(data.EstimatePlan(plan, cost, rows));
      if (unique)
        EXPECT_EQ(rows, 1);
      else
        EXPECT_GT(rows, 1);
    }
  }
}

}  // namespace
}  // namespace vex::test
