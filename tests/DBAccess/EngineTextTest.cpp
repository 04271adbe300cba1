// Cyrillic text on the engine road: a dataset and its parameters over the
// embedded engine's own classes read and write UTF-8 through AsString and
// SetAsString, the ANSI code page through AsAnsiString and a Variant of
// AnsiString, UTF-16 through AsWideString and a Variant of std::u16string.
// The sqlite3 command writes the first rows and reads back what was stored.
#include <gtest/gtest.h>

#include <string>

#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"
#include "TextRoundTrip.h"

namespace vex {
namespace {

TEST(EngineText, FieldsAndParametersRoundTripCyrillic) {
  test::TTempDir dir;
  const std::string db = dir.File("test.db");
  test::Sqlite(db,
               "create table t (id integer primary key, owner varchar(30), note text);"
               "insert into t values (1, 'Иванова', 'Садовая улица'), (2, 'Иванова', "
               "'Садовая улица'), (3, 'Иванова', 'Садовая улица'), (4, 'Иванова', 'Садовая "
               "улица');");
  auto connection = test::NewLiteConnection(db);
  auto ds = test::NewLiteDataSet(connection.get(), "select * from t order by id");
  ds->Open();
  for (; !ds->Eof(); ds->Next()) {
    test::ExpectFieldText(ds->FieldByName("owner"), "Иванова");
    test::ExpectFieldText(ds->FieldByName("note"), "Садовая улица");
  }
  // A posted edit per way of setting a field.
  ds->First();
  for (test::TTextSetter setter : test::kTextSetters) {
    SCOPED_TRACE(test::TextSetterName(setter));
    ds->Edit();
    test::SetFieldText(ds->FieldByName("owner"), setter, "Петрова Ёж");
    test::SetFieldText(ds->FieldByName("note"), setter, "Сидорова");
    ds->Post();
    ds->Next();
  }
  ds->Close();
  EXPECT_EQ(test::Sqlite(db, "select distinct owner || '|' || note from t"),
            "Петрова Ёж|Сидорова\n");
  // A parameter per way of setting it, in an insert and in a condition.
  int id = 10;
  for (test::TTextSetter setter : test::kTextSetters) {
    SCOPED_TRACE(test::TextSetterName(setter));
    auto insert = test::NewLiteDataSet(connection.get(),
                                       "insert into t (id, owner, note) values (:id, :o, :n)");
    insert->ParamByName("id")->SetAsInteger(++id);
    test::SetParamText(insert->ParamByName("o"), setter, "Петрова Ёж");
    test::SetParamText(insert->ParamByName("n"), setter, "Сидорова");
    insert->Execute();
    auto count =
        test::NewLiteDataSet(connection.get(), "select count(*) as n from t where owner = :o");
    test::SetParamText(count->ParamByName("o"), setter, "Петрова Ёж");
    count->Open();
    EXPECT_EQ(count->FieldByName("n")->AsInteger(), 4 + (id - 10));
  }
  EXPECT_EQ(test::Sqlite(db, "select distinct owner || '|' || note from t"),
            "Петрова Ёж|Сидорова\n");
}

}  // namespace
}  // namespace vex
