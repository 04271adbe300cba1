// Cyrillic text on the ODBC road, through the SQLite ODBC driver and
// psqlODBC, with UseUnicode off and on, in a short string column and a long
// text (memo) column: a TVexQuery's fields and parameters
// read and write UTF-8 through AsString and SetAsString, the ANSI code page
// through AsAnsiString and a Variant of AnsiString, UTF-16 through
// AsWideString and a Variant of std::u16string. sqlite3 and psql read back
// what was stored.
#include <gtest/gtest.h>

#include <string>

#include "OdbcTestSupport.h"
#include "TextRoundTrip.h"

namespace vex::test {
namespace {

class OdbcText : public OdbcTest {
 protected:
  std::unique_ptr<TVexConnection> Connect(bool pg, bool unicode) {
    return ConnectVex(pg, {std::string("UseUnicode=") + (unicode ? "True" : "False")});
  }
  // The stored rows as the database's own client reads them.
  std::string Stored(bool pg, const std::string& sql) { return pg ? Psql(sql) : Sqlite(sql); }
};

TEST_F(OdbcText, FieldsAndParametersRoundTripCyrillic) {
  for (bool pg : {false, true}) {
    for (bool unicode : {false, true}) {
      SCOPED_TRACE(std::string(pg ? "psqlODBC" : "SQLite ODBC") +
                   (unicode ? " UseUnicode" : " ANSI"));
      auto connection = Connect(pg, unicode);
      connection->ExecSQL("DROP TABLE IF EXISTS t");
      connection->ExecSQL(
          "CREATE TABLE t (id integer primary key, owner varchar(30), note varchar(200), "
          "story text)");
      auto NewQuery = [&](const std::string& sql) {
        auto query = Construct<TVexQuery>(nullptr);
        query->SetConnection(connection.get());
        query->SQL().SetText(sql);
        return query;
      };
      // An insert per way of setting a parameter.
      int id = 0;
      for (TTextSetter setter : kTextSetters) {
        SCOPED_TRACE(TextSetterName(setter));
        auto insert = NewQuery("INSERT INTO t (id, owner, note, story) VALUES (:id, :o, :n, :s)");
        insert->ParamByName("id")->SetAsInteger(++id);
        SetParamText(insert->ParamByName("o"), setter, "Иванова");
        SetParamText(insert->ParamByName("n"), setter, "Садовая улица");
        SetParamText(insert->ParamByName("s"), setter, "Садовая улица");
        insert->ExecSQL();
      }
      EXPECT_EQ(Stored(pg, "SELECT DISTINCT owner || '|' || note || '|' || story FROM t"),
                "Иванова|Садовая улица|Садовая улица");
      auto query = NewQuery("SELECT t.* FROM t ORDER BY t.id");
      query->Open();
      for (; !query->Eof(); query->Next()) {
        ExpectFieldText(query->FieldByName("owner"), "Иванова");
        ExpectFieldText(query->FieldByName("note"), "Садовая улица");
        ExpectFieldText(query->FieldByName("story"), "Садовая улица");
      }
      // A posted edit per way of setting a field.
      query->First();
      for (TTextSetter setter : kTextSetters) {
        SCOPED_TRACE(TextSetterName(setter));
        query->Edit();
        SetFieldText(query->FieldByName("owner"), setter, "Петрова Ёж");
        SetFieldText(query->FieldByName("note"), setter, "Сидорова");
        SetFieldText(query->FieldByName("story"), setter, "Сидорова");
        query->Post();
        query->Next();
      }
      query->Close();
      EXPECT_EQ(Stored(pg, "SELECT DISTINCT owner || '|' || note || '|' || story FROM t"),
                "Петрова Ёж|Сидорова|Сидорова");
      // A parameter in a condition finds the rows, set any way.
      auto count = NewQuery("SELECT COUNT(*) AS n FROM t WHERE owner = :o");
      for (TTextSetter setter : kTextSetters) {
        SCOPED_TRACE(TextSetterName(setter));
        SetParamText(count->ParamByName("o"), setter, "Петрова Ёж");
        count->Open();
        EXPECT_EQ(count->FieldByName("n")->AsInteger(), kTextSetterCount);
        count->Close();
      }
      count.reset();
      query.reset();
      connection->ExecSQL("DROP TABLE t");
    }
  }
}

}  // namespace
}  // namespace vex::test
