// Text that a program keeps in a std::string or a literal is UTF-8 on every
// road into a dBase table: a Variant of it (among ExecSQL's values, as a
// parameter's value, as a field's value), SetAsString, and the SQL text
// itself. Each road writes one row of a dBase IV and of a Visual FoxPro
// table; the engine reads the letters back, and so does dbfread from the
// file's code page (1251). Code-page bytes go in only through
// Variant::FromAnsi.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

const char* const kInsert = "INSERT INTO vals (ID, NAME, NOTE) VALUES (:ID, :NAME, :NOTE)";
const std::string kName = "Дом";
const std::string kNote = "Дом у реки";

class DBFUtf8TextRoads : public DBFDirectTest {
 public:
  // A row of the ID alone, whose text fields are then edited and posted.
  void EditRow(int id, const std::function<void(TField* name, TField* note)>& set) {
    Connection->ExecSQL("INSERT INTO vals (ID) VALUES (:ID)", {Variant(id)});
    auto query = NewQuery("SELECT * FROM vals WHERE ID = :ID");
    query->ParamByName("ID")->SetAsInteger(id);
    query->Open();
    query->Edit();
    set(query->FieldByName("NAME"), query->FieldByName("NOTE"));
    query->Post();
  }
};

TEST_F(DBFUtf8TextRoads, EveryRoadReadsBackTheSameLetters) {
  struct Road {
    const char* name;
    std::function<void(DBFUtf8TextRoads&, int id)> write;
  };
  const Road roads[] = {
      {"Variant of std::string among ExecSQL's values",
       [](DBFUtf8TextRoads& t, int id) {
         t.Connection->ExecSQL(kInsert, {Variant(id), Variant(kName), Variant(kNote)});
       }},
      {"Variant of a literal among ExecSQL's values",
       [](DBFUtf8TextRoads& t, int id) {
         t.Connection->ExecSQL(kInsert, {Variant(id), Variant("Дом"), Variant("Дом у реки")});
       }},
      {"parameter's value",
       [](DBFUtf8TextRoads& t, int id) {
         auto insert = t.NewQuery(kInsert);
         insert->ParamByName("ID")->SetValue(Variant(id));
         insert->ParamByName("NAME")->SetValue(Variant(kName));
         insert->ParamByName("NOTE")->SetValue(Variant("Дом у реки"));
         insert->ExecSQL();
       }},
      {"parameter's SetAsString",
       [](DBFUtf8TextRoads& t, int id) {
         auto insert = t.NewQuery(kInsert);
         insert->ParamByName("ID")->SetAsInteger(id);
         insert->ParamByName("NAME")->SetAsString(kName);
         insert->ParamByName("NOTE")->SetAsString(kNote);
         insert->ExecSQL();
       }},
      {"SQL text",
       [](DBFUtf8TextRoads& t, int id) {
         t.Connection->ExecSQL("INSERT INTO vals (ID, NAME, NOTE) VALUES (" + std::to_string(id) +
                               ", '" + kName + "', '" + kNote + "')");
       }},
      {"field's value",
       [](DBFUtf8TextRoads& t, int id) {
         t.EditRow(id, [](TField* name, TField* note) {
           name->SetValue(Variant(kName));
           note->SetValue(Variant("Дом у реки"));
         });
       }},
      {"field's SetAsString",
       [](DBFUtf8TextRoads& t, int id) {
         t.EditRow(id, [](TField* name, TField* note) {
           name->SetAsString(kName);
           note->SetAsString(kNote);
         });
       }},
      {"code-page bytes through Variant::FromAnsi",
       [](DBFUtf8TextRoads& t, int id) {
         t.Connection->ExecSQL(kInsert, {Variant(id), Variant::FromAnsi(Utf8ToAnsi(kName)),
                                         Variant::FromAnsi(Utf8ToAnsi(kNote))});
       }},
  };
  const int count = static_cast<int>(std::size(roads));
  for (const TSharingFormat& format : kSharingFormats) {
    SCOPED_TRACE(format.Option);
    Open(format.Option);
    Exec("CREATE TABLE vals (ID numeric(5,0), NAME char(20), NOTE memo)");
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(roads[i].name);
      roads[i].write(*this, i + 1);
    }
    // The file holds the letters in its code page.
    const std::string file = ReadFileBytes(Dir.File("vals.DBF"));
    EXPECT_NE(file.find(Utf8ToAnsi(kName, 1251)), std::string::npos);

    auto query = NewQuery("SELECT * FROM vals ORDER BY ID");
    query->Open();
    int rows = 0;
    for (; !query->Eof(); query->Next(), ++rows) {
      SCOPED_TRACE(roads[rows].name);
      EXPECT_EQ(query->FieldByName("NAME")->AsString(), kName);
      EXPECT_EQ(query->FieldByName("NOTE")->AsString(), kNote);
      EXPECT_EQ(query->FieldByName("NAME")->Value().ToUnicodeString(), u"Дом");
    }
    EXPECT_EQ(rows, count);
    query.reset();
    // A condition on a Variant of a literal finds every row.
    auto search = NewQuery("SELECT COUNT(*) AS N FROM vals WHERE NAME = :NAME");
    search->ParamByName("NAME")->SetValue(Variant("Дом"));
    search->Open();
    EXPECT_EQ(search->FieldByName("N")->AsInteger(), count);
    search.reset();
    Connection->Disconnect();

    // Another reader takes the bytes as 1251 text.
    std::vector<std::string> expected;
    for (int id = 1; id <= count; ++id)
      expected.push_back(std::to_string(id) + "|" + kName + "|" +
                         (format.DbfreadMemos ? kNote : std::string()));
    EXPECT_EQ(DbfreadRows(Dir.File("vals.DBF"), format.DbfreadMemos), expected);

    Connection.reset();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
}

}  // namespace
}  // namespace vex::test
