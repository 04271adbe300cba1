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
#include "DBFNativeSupport.h"
#include "DBFPeerSupport.h"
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
  std::string OnFirstRow(const std::string& action, bool cached, const std::string& keyFields,
                         const std::string& sql = "SELECT * FROM t") {
    auto query = NewQuery(sql);
    query->SetCachedUpdates(cached);
    if (!keyFields.empty()) query->SetKeyFieldsProp(keyFields);
    query->Open();
    query->First();
    return ErrorOf([&] {
      Act(*query, action, cached);
      if (action == "refresh") {
        EXPECT_EQ(query->FieldByName("NAME")->AsString(), "a");
      }
    });
  }

  // The action on the dataset's current row: "edit" (NAME becomes 'x'),
  // "delete" or "refresh"; cached updates are applied.
  static void Act(TVexQuery& query, const std::string& action, bool cached) {
    if (action == "edit") {
      query.Edit();
      query.FieldByName("NAME")->SetAsString("x");
      query.Post();
    } else if (action == "delete") {
      query.Delete();
    } else {
      query.RefreshRecord();
    }
    if (cached) query.ApplyUpdates();
  }

  // The records of t in their order, with their numbers.
  std::vector<std::string> Records() {
    return Query("SELECT rowid, ID, NAME FROM t ORDER BY rowid");
  }

  // The rows of a query, each as its columns joined by "|", read through
  // a connection of its own (the test's may have let go in disconnected
  // mode), which lets go of the table after.
  std::vector<std::string> ReadElsewhere(const std::string& format, const std::string& sql) {
    auto connection = MakeConnection(format, {}, Folder);
    connection->Connect();
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(connection.get());
    query->SQL().SetText(sql);
    std::vector<std::string> rows;
    for (query->Open(); !query->Eof(); query->Next()) {
      std::string row;
      for (int i = 0; i < query->FieldCount(); ++i)
        row += (i > 0 ? "|" : "") + query->Fields()[i]->AsString();
      rows.push_back(row);
    }
    query->Close();
    connection->Disconnect();
    return rows;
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

// A key the program names that repeats, in a dataset that keeps no record
// numbers (a DISTINCT reads no record per row): the statement would change
// two rows, so it changes none and says so, with and without cached
// updates, inside the connection's transaction too.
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
          const std::string error = OnFirstRow(action, cached, "K", "SELECT DISTINCT * FROM t");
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

// The engine's guess of the rows an equality finds on a small table: one on a
// column a tag keys, unique or not, so that joins of keyed tables search from
// key to key. The guess claims nothing: every row of a repeated key is found,
// and the one-row claim stays with the updater's statements.
TEST_F(DBFDataSetOneRow, ThePlannerGuessesOneRowOnATagAndFindsEveryRow) {
  for (const char* format : kTagFormats) {
    for (bool unique : {false, true}) {
      SCOPED_TRACE(std::string(format) + (unique ? ", unique tag" : ", tag"));
      MakeTable3(format, false, {"CREATE INDEX ik ON t K"});
      for (int i = 0; i < 40; ++i) Exec("INSERT INTO t VALUES (9, 7, 'm')");
      if (!unique) {
        const std::vector<std::string> all = Query("SELECT count(*) FROM t WHERE K + 0 = 7");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_GE(std::stoi(all[0]), 40);
        EXPECT_EQ(Query("SELECT count(*) FROM t WHERE K = 7"), all);
      }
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
      EXPECT_EQ(rows, 1);
    }
  }
}

// A dataset over one table keeps each row's record number, and its edit,
// delete and refresh search that record and the row's values: of two rows
// equal in every field of a table without tags, the one shown changes,
// with and without cached updates, whatever the dataset's statement of the
// table (where the engine found "Found 2 records").
TEST_F(DBFDataSetOneRow, OfTwoEqualRowsTheOneShownChanges) {
  struct {
    const char* action;
    std::vector<std::string> after;
  } actions[] = {
      {"edit", {"1|1|a", "2|1|x", "3|3|c"}},
      {"delete", {"1|1|a", "3|3|c"}},
      {"refresh", {"1|1|a", "2|1|a", "3|3|c"}},
  };
  const char* statements[] = {"SELECT * FROM t", "SELECT rowid, * FROM t",
                              "SELECT NAME, ID FROM t p WHERE K = 5 ORDER BY ID, rowid"};
  for (const char* sql : statements) {
    for (const auto& a : actions) {
      for (bool cached : {false, true}) {
        SCOPED_TRACE(std::string(sql) + ", " + a.action + (cached ? ", cached updates" : ""));
        MakeTable3("dfdBaseIII", false, {"UPDATE t SET ID = 1, NAME = 'a' WHERE ID = 2"});
        auto query = NewQuery(sql);
        query->SetCachedUpdates(cached);
        query->Open();
        query->First();
        query->Next();
        EXPECT_EQ(ErrorOf([&] { Act(*query, a.action, cached); }), "(no error)");
        EXPECT_EQ(Records(), a.after);
        Connection->Disconnect();
      }
    }
  }
}

// A row the dataset inserted keeps the record number the table gave it:
// equal in every field to another row, it is edited and deleted alone.
TEST_F(DBFDataSetOneRow, ARowTheDataSetInsertedIsFoundByItsRecord) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached updates" : "posted at once");
    MakeTable3("dfdBaseIII", false, {});
    auto query = NewQuery("SELECT * FROM t");
    query->SetCachedUpdates(cached);
    query->Open();
    EXPECT_EQ(ErrorOf([&] {
                query->Append();
                query->FieldByName("ID")->SetAsInteger(1);
                query->FieldByName("K")->SetAsInteger(5);
                query->FieldByName("NAME")->SetAsString("a");
                query->Post();
                if (cached) query->ApplyUpdates();
                Act(*query, "edit", cached);
              }),
              "(no error)");
    EXPECT_EQ(Records(), (std::vector<std::string>{"1|1|a", "2|2|b", "3|3|c", "4|1|x"}));
    EXPECT_EQ(ErrorOf([&] { Act(*query, "delete", cached); }), "(no error)");
    EXPECT_EQ(Records(), (std::vector<std::string>{"1|1|a", "2|2|b", "3|3|c"}));
    Connection->Disconnect();
  }
}

// A record number gone stale never reaches another row: the table packed
// under the dataset (record 2 now holds the third row), or the row changed
// by another statement, the edit or delete finds no row, changes nothing
// and says so.
TEST_F(DBFDataSetOneRow, AStaleRecordNumberChangesNothing) {
  struct {
    const char* change;
    std::vector<std::string> statements;
    std::vector<std::string> after;
  } changes[] = {
      {"packed", {"DELETE FROM t WHERE ID = 1", "PACK t"}, {"1|2|b", "2|3|c"}},
      {"changed", {"UPDATE t SET NAME = 'z' WHERE ID = 2"}, {"1|1|a", "2|2|z", "3|3|c"}},
      {"deleted and another appended",
       {"DELETE FROM t WHERE ID = 2", "INSERT INTO t VALUES (2, 5, 'b')"},
       {"1|1|a", "3|3|c", "4|2|b"}},
  };
  for (const auto& c : changes) {
    for (const char* action : {"edit", "delete"}) {
      for (bool cached : {false, true}) {
        SCOPED_TRACE(std::string(c.change) + ", " + action + (cached ? ", cached updates" : ""));
        MakeTable3("dfdBaseIII", false, {});
        auto query = NewQuery("SELECT * FROM t");
        query->SetCachedUpdates(cached);
        query->Open();
        query->First();
        query->Next();  // (2, 5, 'b'), record 2
        for (const std::string& sql : c.statements) Exec(sql);
        const std::string error = ErrorOf([&] { Act(*query, action, cached); });
        EXPECT_NE(error.find("Update failed. Found 0 records"), std::string::npos) << error;
        EXPECT_EQ(Records(), c.after);
        Connection->Disconnect();
      }
    }
  }
}

// After a PACK under the dataset, its refresh reads the records' new numbers
// and its edits reach the rows shown again; the statement that reads a
// posted row back, kept prepared from post to post, reads the packed table.
TEST_F(DBFDataSetOneRow, ARefreshAfterAPackEditsTheRowsShown) {
  MakeTable3("dfdBaseIII", false, {});
  auto query = NewQuery("SELECT * FROM t");
  query->Open();
  query->Last();  // (3, 6, 'c'), record 3
  Act(*query, "edit", false);
  Exec("DELETE FROM t WHERE ID = 1");
  Exec("PACK t");
  query->Refresh();
  query->Last();  // now record 2
  query->Edit();
  query->FieldByName("NAME")->SetAsString("y");
  EXPECT_EQ(ErrorOf([&] { query->Post(); }), "(no error)");
  EXPECT_EQ(query->FieldByName("NAME")->AsString(), "y");
  query->First();
  Act(*query, "delete", false);
  EXPECT_EQ(Records(), (std::vector<std::string>{"2|3|y"}));
}

// A table with a field named ROWID: the record number goes by another of
// the engine's names, and the row read back after a post is the record
// posted, not the one whose ROWID field holds its number.
TEST_F(DBFDataSetOneRow, AFieldNamedRowidHidesNoRecord) {
  for (const char* sql : {"SELECT * FROM t", "SELECT DISTINCT * FROM t"}) {
    SCOPED_TRACE(sql);
    Folder = Dir.File("case" + std::to_string(++Cases));
    std::filesystem::create_directories(Folder);
    Connection = MakeConnection("dfdBaseIII", {}, Folder);
    Connection->Connect();
    Exec("CREATE TABLE t (ROWID numeric(6), NAME char(10))");
    Exec("INSERT INTO t VALUES (2, 'a')");
    Exec("INSERT INTO t VALUES (1, 'b')");
    auto query = NewQuery(sql);
    query->Open();
    query->First();
    Act(*query, "edit", false);
    EXPECT_EQ(query->FieldByName("ROWID")->AsInteger(), 2);
    EXPECT_EQ(query->FieldByName("NAME")->AsString(), "x");
    EXPECT_EQ(Query("SELECT _rowid_, ROWID, NAME FROM t ORDER BY _rowid_"),
              (std::vector<std::string>{"1|2|x", "2|1|b"}));
    Connection->Disconnect();
  }
}

// Which statements keep record numbers, and what a program sees of them:
// the same fields (count, names, types) and the same rows as a read-only
// dataset of the statement, and the rows SQLite gives over the same rows.
TEST_F(DBFDataSetOneRow, TheRecordNumberIsNoFieldAndChangesNoAnswer) {
  struct {
    const char* sql;
    bool keeps;
  } shapes[] = {
      {"SELECT * FROM t", true},
      {"SELECT NAME, ID FROM t WHERE K = 5 ORDER BY NAME DESC", true},
      {"SELECT x.ID, x.NAME FROM t AS x WHERE x.ID IN (SELECT ID FROM t WHERE K = 5)", true},
      {"SELECT ID, NAME FROM t x ORDER BY K, ID LIMIT 2 OFFSET 1", true},
      {"SELECT rowid, ID, NAME FROM t", true},
      {"SELECT ID AS rowid, NAME FROM t;", true},
      {"select ID, upper(NAME) as U from t where NAME <> 'b'", true},
      {"SELECT DISTINCT K FROM t", false},
      {"SELECT K, count(*) FROM t GROUP BY K", false},
      {"SELECT max(ID) FROM t", false},
      {"SELECT a.ID, b.NAME FROM t a JOIN t b ON a.ID = b.ID", false},
      {"SELECT a.ID, b.NAME FROM t a, t b WHERE a.ID = b.ID", false},
      {"SELECT ID FROM t UNION SELECT K FROM t", false},
      {"SELECT * FROM (SELECT ID, NAME FROM t)", false},
      {"WITH w AS (SELECT ID FROM t) SELECT * FROM w", false},
  };
  MakeTable3("dfdBaseIII", false, {});
  TNativeTables native;
  native.Exec("CREATE TABLE t (ID numeric(6), K numeric(6), NAME char(10))");
  native.Exec("INSERT INTO t VALUES (1, 5, 'a'), (2, 5, 'b'), (3, 6, 'c')");
  auto rowsOf = [](TVexQuery& query) {
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i)
        row += (i > 0 ? "|" : "") + query.Fields()[i]->AsString();
      rows.push_back(row);
    }
    return rows;
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.sql);
    auto editable = NewQuery(shape.sql);
    auto readOnly = NewQuery(shape.sql);
    readOnly->SetReadOnlyProp(true);
    editable->Open();
    readOnly->Open();
    auto* records = dynamic_cast<TDBFDirectRecordSet*>(editable->IRecordSet());
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->RowIdField() != nullptr, shape.keeps);
    EXPECT_EQ(records->Fields().Count(), editable->FieldCount() + (shape.keeps ? 1 : 0));
    ASSERT_EQ(editable->FieldCount(), readOnly->FieldCount());
    for (int i = 0; i < editable->FieldCount(); ++i) {
      EXPECT_EQ(editable->Fields()[i]->FieldName(), readOnly->Fields()[i]->FieldName());
      EXPECT_EQ(editable->Fields()[i]->DataType(), readOnly->Fields()[i]->DataType());
      EXPECT_EQ(editable->Fields()[i]->Size(), readOnly->Fields()[i]->Size());
    }
    EXPECT_EQ(editable->FieldDefs().Count(), readOnly->FieldDefs().Count());
    const std::vector<std::string> rows = rowsOf(*editable);
    EXPECT_EQ(rows, rowsOf(*readOnly));
    std::string sql = shape.sql;
    if (sql.back() == ';') sql.pop_back();
    EXPECT_EQ(rows, native.Query(sql));
  }
}

// A record number kept from before a rewrite of the table that renumbers
// its records (PACK, ZAP, by this connection or, while it let go of the
// table in disconnected mode, by another process) finds no row: of the
// rows (1, 'a', 'first memo') and (1, 'a', 'second memo'), packed after a
// deleted row before them, the one shown is never confused with the other,
// whose values the row's conditions cannot tell apart (a memo is no
// condition); after ZAP and an insert, the new row is not the one shown.
TEST_F(DBFDataSetOneRow, ARecordNumberFromBeforeARewriteFindsNoRow) {
  struct {
    const char* rewrite;
    std::vector<std::string> statements;  // "peer: " runs in another process
    std::vector<std::string> after;       // ID|NAME|NOTE in record order
  } rewrites[] = {
      {"packed", {"PACK t"}, {"1|a|first memo", "1|a|second memo"}},
      {"zapped, then a row inserted",
       {"ZAP t", "INSERT INTO t VALUES (1, 'a', 'new row')"},
       {"1|a|new row"}},
      {"packed by another process", {"peer: PACK t"}, {"1|a|first memo", "1|a|second memo"}},
  };
  for (const char* format : {"dfdBaseIII", "dfFoxPro2", "dfVisualFoxPro"}) {
    for (const auto& r : rewrites) {
      for (const char* action : {"edit", "delete", "refresh"}) {
        for (bool cached : {false, true}) {
          if (cached && std::string(action) == "refresh") continue;
          SCOPED_TRACE(std::string(format) + ", " + r.rewrite + ", " + action +
                       (cached ? ", cached updates" : ""));
          Folder = Dir.File("case" + std::to_string(++Cases));
          std::filesystem::create_directories(Folder);
          Connection = MakeConnection(format, {}, Folder);
          Connection->Connect();
          Exec("CREATE TABLE t (ID numeric(6), NAME char(10), NOTE memo)");
          Exec("INSERT INTO t VALUES (0, 'z', 'gone')");
          Exec("INSERT INTO t VALUES (1, 'a', 'first memo')");
          Exec("INSERT INTO t VALUES (1, 'a', 'second memo')");
          Exec("DELETE FROM t WHERE ID = 0");
          const bool peer = r.statements.front().rfind("peer: ", 0) == 0;
          if (peer) Connection->Options().SetDisconnectedMode(true);
          auto query = NewQuery("SELECT * FROM t");
          query->SetCachedUpdates(cached);
          query->Open();
          query->First();
          ASSERT_EQ(query->FieldByName("NOTE")->AsString(), "first memo");
          if (peer) {
            ASSERT_FALSE(Connection->Connected());
            TSqlPeer other(Folder, format);
            for (const std::string& sql : r.statements) ASSERT_EQ(other.Run(sql.substr(6)), "ok");
          } else {
            for (const std::string& sql : r.statements) Exec(sql);
          }
          const std::string error = ErrorOf([&] { Act(*query, action, cached); });
          EXPECT_NE(error.find(std::string(action) == "refresh" ? "Refresh failed. Found 0"
                                                                : "Update failed. Found 0"),
                    std::string::npos)
              << error;
          EXPECT_EQ(ReadElsewhere(format, "SELECT ID, NAME, NOTE FROM t ORDER BY rowid"), r.after);
          query->Close();
          Connection->Disconnect();
        }
      }
    }
  }
}

// A rewrite that keeps every record at its number (ALTER TABLE, CREATE
// INDEX, REINDEX) leaves the numbers kept valid, and so does a connection
// that let go of the table in disconnected mode and opens the same file
// again.
TEST_F(DBFDataSetOneRow, ARewriteThatKeepsTheNumbersKeepsTheRowShown) {
  const std::vector<std::string> changes[] = {{"ALTER TABLE t ADD X numeric(3)"},
                                              {"CREATE INDEX ik ON t K"},
                                              {"CREATE INDEX ik ON t K", "REINDEX t"},
                                              {"disconnected mode"}};
  for (const auto& statements : changes) {
    SCOPED_TRACE(statements.back());
    MakeTable3("dfFoxPro2", false, {"UPDATE t SET ID = 1, K = 5, NAME = 'a' WHERE ID = 2"});
    const bool disconnected = statements.back() == "disconnected mode";
    if (disconnected) Connection->Options().SetDisconnectedMode(true);
    auto query = NewQuery("SELECT ID, K, NAME FROM t");
    query->Open();
    query->First();
    query->Next();  // record 2, equal to record 1 in every field
    if (!disconnected)
      for (const std::string& sql : statements) Exec(sql);
    EXPECT_EQ(ErrorOf([&] { Act(*query, "edit", false); }), "(no error)");
    EXPECT_EQ(ReadElsewhere("dfFoxPro2", "SELECT rowid, ID, NAME FROM t ORDER BY rowid"),
              (std::vector<std::string>{"1|1|a", "2|1|x", "3|3|c"}));
    query->Close();
    Connection->Disconnect();
  }
}

// Without StrictUpdate, over a DISTINCT (no record numbers), the row is
// found by a tag that held each value once at the first edit; another
// process appends a second row of the key: the next edit or delete would
// reach both rows, so it changes none and says so.
TEST_F(DBFDataSetOneRow, AKeyThatRepeatsSinceTheFirstEditChangesNothing) {
  for (const char* format : kTagFormats) {
    for (const char* action : {"edit", "delete"}) {
      SCOPED_TRACE(std::string(format) + ", " + action);
      MakeTable3(format, false, {"CREATE INDEX ii ON t ID"});
      // The connection lets go of the table between statements.
      Connection->Options().SetDisconnectedMode(true);
      auto query = NewQuery("SELECT DISTINCT * FROM t");
      query->Options().SetStrictUpdate(false);
      query->Open();
      query->First();
      Act(*query, "edit", false);  // the key is chosen: ID
      const char* rows = "SELECT ID, NAME FROM t ORDER BY ID, NAME";
      EXPECT_EQ(ReadElsewhere(format, rows), (std::vector<std::string>{"1|x", "2|b", "3|c"}));
      {
        TSqlPeer other(Folder, format);
        ASSERT_EQ(other.Run("INSERT INTO t VALUES (1, 9, 'y')"), "ok");
      }
      const std::string error = ErrorOf([&] {
        if (std::string(action) == "delete") {
          query->Delete();
          return;
        }
        query->Edit();
        query->FieldByName("NAME")->SetAsString("w");
        query->Post();
      });
      EXPECT_NE(error.find("Update failed. Found 2 records"), std::string::npos) << error;
      EXPECT_EQ(ReadElsewhere(format, rows),
                (std::vector<std::string>{"1|x", "1|y", "2|b", "3|c"}));
      query->Close();
      Connection->Disconnect();
    }
  }
}

}  // namespace
}  // namespace vex::test
