// Every letter the engine holds reaches a field's AsString, AsWideString and
// Text on the Direct road, whatever the process ANSI code page and the
// connection's UseUnicode are: letters of a code page 1252 table that
// ogr2ogr wrote, of a code page 1251 table, and of a literal with letters of
// both. AsAnsiString keeps its rule (bytes of the process ANSI code page).
// Text set through a field or a parameter goes back into a table whose code
// page holds it; a letter the table's code page cannot hold is written as '?'.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CodePages.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "EveryLetter.h"

namespace vex::test {
namespace {

class DBFEveryLetter : public DBFDirectTest {
 public:
  // The NAME of every row of the table, ordered by ID, as the dataset's
  // fields read them, each checked on every getter.
  std::vector<std::string> Names(const std::string& table) {
    auto query = NewQuery("SELECT ID, NAME FROM " + table + " ORDER BY ID");
    query->Open();
    std::vector<std::string> names;
    for (; !query->Eof(); query->Next()) {
      const std::string name = query->FieldByName("NAME")->AsString();
      ExpectLetters(query->FieldByName("NAME"), name);
      names.push_back(name);
    }
    return names;
  }
  // names.dbf as ogr2ogr writes it from a UTF-8 CSV: code page 1252 text,
  // language driver 87.
  void WriteNamesWithOgr() {
    WriteFileBytes(Dir.File("names.csv"), "ID,NAME\n1,Müller\n2,Ærø\n");
    int status = 0;
    const std::string out = RunCommand("ogr2ogr -f 'ESRI Shapefile' " + Dir.File("names.dbf") +
                                           " " + Dir.File("names.csv") + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;
    const std::string file = ReadFileBytes(Dir.File("names.dbf"));
    ASSERT_EQ(uint8_t(file[29]), 87);
    ASSERT_NE(file.find("M\xFCller"), std::string::npos);
  }
};

TEST_F(DBFEveryLetter, TableLettersReachEveryGetter) {
  WriteNamesWithOgr();
  for (unsigned page : {1251u, 1252u, 1250u}) {
    for (const char* unicode : {"False", "True"}) {
      SCOPED_TRACE(std::to_string(page) + " UseUnicode=" + unicode);
      TAnsiPage ansi(page);
      Open("dfdBaseIII", {std::string("UseUnicode=") + unicode});
      EXPECT_EQ(Names("names"), (std::vector<std::string>{"Müller", "Ærø"}));
      auto literal = NewQuery("SELECT 'Straße Дом' AS L, NAME FROM names WHERE NAME = 'Müller'");
      literal->Open();
      ExpectLetters(literal->FieldByName("L"), "Straße Дом");
      ExpectLetters(literal->FieldByName("NAME"), "Müller");
      literal.reset();
      Connection.reset();
    }
  }
}

// A table in code page 1251 (python3-dbf's), read whatever the process
// page is: the old road (a 1251 table under 1251) keeps its letters and
// AsAnsiString its bytes.
TEST_F(DBFEveryLetter, CyrillicTableLettersReachEveryGetter) {
  RunPython(
      "import dbf, os\n"
      "os.chdir('" +
      Dir.Path() +
      "')\n"
      "t = dbf.Table('cyr', 'ID N(4,0); NAME C(20)', dbf_type='db3', codepage='cp1251')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append((1, 'Дом у реки'))\n"
      "t.append((2, 'Ёжик'))\n"
      "t.close()\n");
  for (unsigned page : {1251u, 1252u, 1250u}) {
    SCOPED_TRACE(page);
    TAnsiPage ansi(page);
    Open("dfdBaseIII");
    EXPECT_EQ(Names("cyr"), (std::vector<std::string>{"Дом у реки", "Ёжик"}));
    Connection.reset();
  }
}

// Text goes back into the 1252 table through a field and a parameter while
// the process page is 1251; a letter the table's page cannot hold is
// written as '?'. dbfread reads the file in the table's page.
TEST_F(DBFEveryLetter, EditsWriteTheLettersTheTablePageHolds) {
  WriteNamesWithOgr();
  TAnsiPage ansi(1251);
  Open("dfdBaseIII");
  auto edit = NewQuery("SELECT * FROM names WHERE ID = '1'");
  edit->Open();
  edit->Edit();
  edit->FieldByName("NAME")->SetAsString("Jürgen Åse");
  edit->Post();
  ExpectLetters(edit->FieldByName("NAME"), "Jürgen Åse");
  edit.reset();
  auto insert = NewQuery("INSERT INTO names (ID, NAME) VALUES (:ID, :NAME)");
  insert->ParamByName("ID")->SetAsString("3");
  insert->ParamByName("NAME")->SetAsString("Straße");
  insert->ExecSQL();
  insert->ParamByName("ID")->SetAsString("4");
  insert->ParamByName("NAME")->SetAsString("Straße Дом");
  insert->ExecSQL();
  insert.reset();
  const std::vector<std::string> expected = {"Jürgen Åse", "Ærø", "Straße", "Straße ???"};
  EXPECT_EQ(Names("names"), expected);
  Connection.reset();
  EXPECT_EQ(RunPython("import dbfread\n"
                      "for r in dbfread.DBF('" +
                      Dir.File("names.dbf") +
                      "'):\n"
                      "    print(r['NAME'])\n"),
            expected);
}

}  // namespace
}  // namespace vex::test
