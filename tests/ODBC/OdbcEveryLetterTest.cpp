// Every letter a driver holds reaches a field's AsString, AsWideString and
// Text on the ODBC road, through the SQLite ODBC driver and psqlODBC,
// whatever the process ANSI code page and the connection's UseUnicode are:
// text columns are wide fields. AsAnsiString keeps its rule (bytes of the
// process ANSI code page, '?' for a letter the page cannot hold). Text set
// through a field or a parameter reaches the database whole; sqlite3 and
// psql read it back. A persistent TStringField and TMemoField over such
// columns read and write every letter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePages.h"
#include "EveryLetter.h"
#include "OdbcTestSupport.h"

namespace vex::test {
namespace {

const std::vector<std::string> kNames = {"Müller", "Ærø", "Straße Дом", "Дом"};

class OdbcEveryLetter : public OdbcTest {
 protected:
  void Connect(bool pg, bool unicode) {
    Connection = ConnectVex(pg, {std::string("UseUnicode=") + (unicode ? "True" : "False")});
    Connection->ExecSQL("DROP TABLE IF EXISTS t");
    Connection->ExecSQL(
        "CREATE TABLE t (id integer primary key, name varchar(30), note text);"
        "INSERT INTO t VALUES (1, 'Müller', 'Müller'), (2, 'Ærø', 'Ærø'),"
        " (3, 'Straße Дом', 'Straße Дом'), (4, 'Дом', 'Дом')");
  }
  std::unique_ptr<TVexQuery> Query(const std::string& sql) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->SQL().SetText(sql);
    return query;
  }
  std::vector<std::string> Column(const std::string& column) {
    auto query = Query("SELECT id, " + column + " FROM t ORDER BY id");
    query->Open();
    std::vector<std::string> values;
    for (; !query->Eof(); query->Next()) {
      values.push_back(query->FieldByName(column)->AsString());
      ExpectLetters(query->FieldByName(column), values.back());
    }
    return values;
  }
  // The rows as the database's own client reads them, without the last
  // line end.
  std::string Stored(bool pg, const std::string& sql) {
    std::string rows = pg ? Psql(sql) : Sqlite(sql);
    while (!rows.empty() && rows.back() == '\n') rows.pop_back();
    return rows;
  }
  void TearDown() override {
    Connection.reset();
    OdbcTest::TearDown();
  }

  std::unique_ptr<TVexConnection> Connection;
};

TEST_F(OdbcEveryLetter, TableAndLiteralLettersReachEveryGetter) {
  for (bool pg : {false, true}) {
    for (unsigned page : {1251u, 1252u, 1250u}) {
      for (bool unicode : {false, true}) {
        SCOPED_TRACE(std::string(pg ? "psqlODBC " : "SQLite ODBC ") + std::to_string(page) +
                     (unicode ? " UseUnicode" : " ANSI"));
        TAnsiPage ansi(page);
        Connect(pg, unicode);
        EXPECT_EQ(Column("name"), kNames);
        EXPECT_EQ(Column("note"), kNames);
        auto query =
            Query("SELECT 'Straße Дом' AS l, name, note FROM t WHERE name = :n ORDER BY id");
        query->ParamByName("n")->SetAsString("Straße Дом");
        query->Open();
        ASSERT_FALSE(query->Eof());
        EXPECT_EQ(query->FieldByName("name")->DataType(), ftWideString);
        for (const char* column : {"l", "name", "note"})
          ExpectLetters(query->FieldByName(column), "Straße Дом");
        query.reset();
        Connection.reset();
      }
    }
  }
}

// An edit through the dataset, an insert through parameters, and persistent
// string and memo fields write every letter; the database's own client
// reads them back.
TEST_F(OdbcEveryLetter, EditsParametersAndPersistentFieldsWriteEveryLetter) {
  for (bool pg : {false, true}) {
    SCOPED_TRACE(pg ? "psqlODBC" : "SQLite ODBC");
    TAnsiPage ansi(1251);
    Connect(pg, false);
    auto edit = Query("SELECT t.* FROM t WHERE t.id = 1");
    edit->Open();
    edit->Edit();
    edit->FieldByName("name")->SetAsString("Jürgen Åse Дом");
    edit->FieldByName("note")->SetAsString("Jürgen Åse Дом");
    edit->Post();
    ExpectLetters(edit->FieldByName("name"), "Jürgen Åse Дом");
    edit.reset();
    auto insert = Query("INSERT INTO t (id, name, note) VALUES (:id, :name, :note)");
    insert->ParamByName("id")->SetAsInteger(5);
    insert->ParamByName("name")->SetAsString("Straße Дом");
    insert->ParamByName("note")->SetAsWideString(u"Ærø Дом");
    insert->ExecSQL();
    insert.reset();

    auto ds = Query("SELECT t.* FROM t WHERE t.id = 2");
    auto* id = new TIntegerField(ds.get());
    id->SetFieldName("id");
    id->SetDataSet(ds.get());
    auto* name = new TStringField(ds.get());
    name->SetFieldName("name");
    name->SetSize(30);
    name->SetDataSet(ds.get());
    auto* note = new TMemoField(ds.get());
    note->SetFieldName("note");
    note->SetDataSet(ds.get());
    ds->Open();
    ExpectLetters(name, "Ærø");
    EXPECT_EQ(note->AsString(), "Ærø");
    EXPECT_EQ(note->AsAnsiString(), Utf8ToAnsi("Ærø"));
    ds->Edit();
    name->SetAsString("Ærø Дом");
    note->SetAsString("Åse Дом");
    ds->Post();
    ds.reset();

    EXPECT_EQ(Stored(pg, "SELECT name || '|' || note FROM t WHERE id IN (1, 2, 5) ORDER BY id"),
              "Jürgen Åse Дом|Jürgen Åse Дом\nÆrø Дом|Åse Дом\nStraße Дом|Ærø Дом");
    Connection.reset();
  }
}

}  // namespace
}  // namespace vex::test
