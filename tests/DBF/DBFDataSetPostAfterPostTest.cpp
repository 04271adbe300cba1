// Post after post of one TVexQuery over a DBF table: its update statement
// and the statement that reads the posted row back stay prepared from one
// post to the next, and each post still changes exactly the row shown and
// shows what the table stored, whatever happened to the table or the
// dataset's options between two posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBFDirectSupport.h"

namespace vex::test {
namespace {

using DBFDataSetPostAfterPost = DBFDirectTest;

bool UpdateQueryPrepared(TVexQuery& query) {
  auto* update =
      dynamic_cast<TCustomDADataSet*>(query.DADataSetService()->DAUpdater()->UpdateQuery());
  return update != nullptr && update->Prepared();
}

// Each row of a table without a key edited in turn: every post after the
// first reads its row back through the statement kept prepared, and shows
// what the table stored (a letter the code page lacks, a text cut to its
// column, a number written to the column's width, a NULL, a memo), as a
// new dataset over the table reads it; the next post finds the row by it.
TEST_F(DBFDataSetPostAfterPost, EveryPostShowsWhatTheTableStored) {
  struct {
    const char* name;
    const char* number;  // "" for NULL
  } values[] = {{"Straße", "1.5"}, {"Abcdefghijklm", ""}, {"ab  ", "123456.789"},
                {"Ж", "0.125"},    {"", "-99999.5"},      {"x", "2"}};
  for (const char* format : {"dfdBaseIII", "dfVisualFoxPro"}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(format) + (cached ? ", cached updates" : ""));
      Open(format);
      Exec("CREATE TABLE t (ID numeric(6), N numeric(8,2), NAME char(10), NOTE memo)");
      for (int i = 1; i <= 6; ++i)
        Exec("INSERT INTO t VALUES (" + std::to_string(i % 2) + ", 7, 'same', 'n')");
      auto query = NewQuery("SELECT * FROM t");
      query->SetCachedUpdates(cached);
      query->Open();
      for (const auto& v : values) {
        SCOPED_TRACE(std::string(v.name) + ", " + v.number);
        const int row = query->RecNo();
        EXPECT_EQ(ErrorOf([&] {
                    query->Edit();
                    query->FieldByName("NAME")->SetAsString(v.name);
                    query->FieldByName("NOTE")->SetAsString(std::string(v.name) + " note");
                    if (*v.number)
                      query->FieldByName("N")->SetAsString(v.number);
                    else
                      query->FieldByName("N")->Clear();
                    query->Post();
                    if (cached) query->ApplyUpdates();
                  }),
                  "(no error)");
        auto fresh = NewQuery("SELECT * FROM t");
        fresh->Open();
        fresh->SetRecNo(row);
        for (const char* field : {"ID", "N", "NAME", "NOTE"}) {
          EXPECT_EQ(query->FieldByName(field)->IsNull(), fresh->FieldByName(field)->IsNull())
              << field;
          EXPECT_EQ(query->FieldByName(field)->AsString(), fresh->FieldByName(field)->AsString())
              << field;
        }
        // The row shown is found by what it shows.
        EXPECT_EQ(ErrorOf([&] {
                    query->Edit();
                    query->FieldByName("ID")->SetAsInteger(row * 10);
                    query->Post();
                    if (cached) query->ApplyUpdates();
                  }),
                  "(no error)");
        query->Next();
      }
      EXPECT_EQ(Query("SELECT ID FROM t ORDER BY rowid"),
                (std::vector<std::string>{"10", "20", "30", "40", "50", "60"}));
      // Rows appended one after another, each read back as stored.
      for (const auto& v : values) {
        SCOPED_TRACE(std::string("appended ") + v.name);
        EXPECT_EQ(ErrorOf([&] {
                    query->Append();
                    query->FieldByName("ID")->SetAsInteger(7);
                    query->FieldByName("NAME")->SetAsString(v.name);
                    if (*v.number) query->FieldByName("N")->SetAsString(v.number);
                    query->Post();
                    if (cached) query->ApplyUpdates();
                  }),
                  "(no error)");
        TField* name = query->FieldByName("NAME");
        EXPECT_EQ(name->IsNull() ? "NULL" : name->AsString(),
                  Query("SELECT NAME FROM t ORDER BY rowid DESC LIMIT 1")[0]);
      }
      EXPECT_EQ(Query("SELECT count(*) FROM t WHERE ID = 7"), std::vector<std::string>{"6"});
      query->Close();
      Connection->Disconnect();
    }
  }
}

// What may happen to the table between two posts of a dataset whose update
// statement is kept prepared: the engine plans the statement again where
// the table was registered anew (ALTER, CREATE INDEX, PACK), and a record
// number gone stale or a row another connection changed is not found.
TEST_F(DBFDataSetPostAfterPost, TheKeptUpdateFollowsTheTable) {
  struct {
    const char* change;
    std::vector<std::string> statements;  // on the dataset's connection
    std::vector<std::string> elsewhere;   // on another connection
    const char* error;                    // of the second post, "" for none
    std::vector<std::string> after;       // ID, NAME of the records in order
  } cases[] = {
      {"nothing", {}, {}, "", {"1|x", "2|y", "3|c"}},
      {"a field added", {"ALTER TABLE t ADD X numeric(3)"}, {}, "", {"1|x", "2|y", "3|c"}},
      {"a tag made", {"CREATE INDEX ii ON t ID"}, {}, "", {"1|x", "2|y", "3|c"}},
      {"a field dropped", {"ALTER TABLE t DROP K"}, {}, "K", {"1|x", "2|b", "3|c"}},
      {"packed", {"DELETE FROM t WHERE ID = 1", "PACK t"}, {}, "Found 0 records", {"2|b", "3|c"}},
      {"the row changed elsewhere",
       {},
       {"UPDATE t SET NAME = 'z' WHERE ID = 2"},
       "Found 0 records",
       {"1|x", "2|z", "3|c"}},
      {"another row changed elsewhere",
       {},
       {"UPDATE t SET NAME = 'z' WHERE ID = 3"},
       "",
       {"1|x", "2|y", "3|z"}},
      {"rolled back",
       {"START", "UPDATE t SET NAME = 'q' WHERE ID = 2", "ROLLBACK"},
       {},
       "",
       {"1|x", "2|y", "3|c"}},
  };
  for (const char* format : {"dfdBaseIII", "dfdBaseIV"}) {
    for (const auto& c : cases) {
      // dBase III keeps no index file.
      if (std::string(format) == "dfdBaseIII" && std::string(c.change) == "a tag made") continue;
      SCOPED_TRACE(std::string(format) + ", " + c.change);
      Open(format);
      Exec("CREATE TABLE t (ID numeric(6), K numeric(6), NAME char(10))");
      Exec("INSERT INTO t VALUES (1, 5, 'a')");
      Exec("INSERT INTO t VALUES (2, 5, 'b')");
      Exec("INSERT INTO t VALUES (3, 6, 'c')");
      auto query = NewQuery("SELECT * FROM t");
      query->Open();
      query->Edit();
      query->FieldByName("NAME")->SetAsString("x");
      query->Post();
      EXPECT_TRUE(UpdateQueryPrepared(*query));
      for (const std::string& sql : c.statements) {
        if (sql == "START")
          Connection->StartTransaction();
        else if (sql == "ROLLBACK")
          Connection->Rollback();
        else
          Exec(sql);
      }
      if (!c.elsewhere.empty()) {
        auto other = MakeConnection(format);
        other->Connect();
        for (const std::string& sql : c.elsewhere) other->ExecSQL(sql);
        other->Disconnect();
      }
      query->Next();  // (2, 5, 'b'), record 2
      const std::string error = ErrorOf([&] {
        query->Edit();
        query->FieldByName("NAME")->SetAsString("y");
        query->Post();
      });
      if (*c.error)
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
      else
        EXPECT_EQ(error, "(no error)");
      if (*c.error) query->Cancel();
      EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY rowid"), c.after);
      query->Close();
      Connection->Disconnect();
    }
  }
}

// Between two posts the program changes what the update statement says
// (every field written, a statement of its own) or how the connection
// holds it (disconnected mode): each post runs the statement it asks for,
// and no query stays prepared where the connection lets go between
// statements.
TEST_F(DBFDataSetPostAfterPost, APostRunsTheStatementOfTheOptionsItFinds) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (ID numeric(6), K numeric(6), NAME char(10))");
  Exec("INSERT INTO t VALUES (1, 5, 'a')");
  Exec("INSERT INTO t VALUES (2, 5, 'b')");
  auto query = NewQuery("SELECT * FROM t");
  query->Open();
  auto edit = [&](const char* name) {
    return ErrorOf([&] {
      query->Edit();
      query->FieldByName("NAME")->SetAsString(name);
      query->Post();
    });
  };
  EXPECT_EQ(edit("x"), "(no error)");
  query->Options().SetUpdateAllFields(true);
  EXPECT_EQ(edit("y"), "(no error)");
  query->SQLUpdate().SetText("UPDATE t SET NAME = :NAME || '!' WHERE ID = :OLD_ID");
  EXPECT_EQ(edit("z"), "(no error)");
  EXPECT_EQ(query->FieldByName("NAME")->AsString(), "z");
  query->SQLUpdate().Clear();
  query->Options().SetUpdateAllFields(false);
  query->Next();
  EXPECT_EQ(edit("w"), "(no error)");
  EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY rowid"),
            (std::vector<std::string>{"1|z!", "2|w"}));
  query->Close();
  Connection->Disconnect();

  Connection->Options().SetDisconnectedMode(true);
  Connection->Connect();
  query->Open();
  EXPECT_EQ(edit("v"), "(no error)");
  EXPECT_FALSE(UpdateQueryPrepared(*query));
  query->Next();
  EXPECT_EQ(edit("u"), "(no error)");
  EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY rowid"),
            (std::vector<std::string>{"1|v", "2|u"}));
}

// A dataset closed after its posts and opened again under EnableFMTBCD: the
// row read back after its next post shows every digit, as its open did,
// not the double the statement kept from the earlier open read, and the
// post after it finds the row.
TEST_F(DBFDataSetPostAfterPost, AReopenUnderOtherOptionsReadsBackAsItOpens) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (ID numeric(6), B numeric(20,2), NAME char(10))");
  Exec("INSERT INTO t VALUES (1, 1234567890123456.5, 'a')");
  const std::vector<std::string> stored = Query("SELECT printf('%.2f', B) FROM t");
  auto query = NewQuery("SELECT * FROM t");
  auto edit = [&](const char* name) {
    return ErrorOf([&] {
      query->Edit();
      query->FieldByName("NAME")->SetAsString(name);
      query->Post();
    });
  };
  query->Open();
  EXPECT_EQ(edit("x"), "(no error)");
  EXPECT_EQ(edit("y"), "(no error)");
  query->Close();
  query->Options().SetEnableFMTBCD(true);
  query->Open();
  EXPECT_EQ(query->FieldByName("B")->AsString(), "1234567890123456.5");
  EXPECT_EQ(edit("z"), "(no error)");
  EXPECT_EQ(query->FieldByName("B")->AsString(), "1234567890123456.5");
  EXPECT_EQ(edit("w"), "(no error)");
  EXPECT_EQ(Query("SELECT printf('%.2f', B), NAME FROM t"),
            (std::vector<std::string>{stored[0] + "|w"}));
}

}  // namespace
}  // namespace vex::test
