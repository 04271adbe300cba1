// A program's persistent TStringField and TMemoField over the Direct road's
// text columns, which are wide fields whatever UseUnicode says (only the
// dataset's text columns get persistent fields here): the dataset opens, the fields read every
// letter the table holds through AsString and AsWideString, AsAnsiString gives the process ANSI
// code page's bytes, and text set through them goes back into the table. A wide field over such a
// column works as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePages.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

// Sets the process ANSI code page for a scope.
class TAnsiPage {
 public:
  explicit TAnsiPage(unsigned page) : FSaved(GetACP()) { SetACP(page); }
  ~TAnsiPage() { SetACP(FSaved); }
  TAnsiPage(const TAnsiPage&) = delete;
  TAnsiPage& operator=(const TAnsiPage&) = delete;

 private:
  unsigned FSaved;
};

class DBFPersistentTextFields : public DBFDirectTest {};

TEST_F(DBFPersistentTextFields, StringAndMemoFieldsReadAndWriteEveryLetter) {
  // A table of code page 1251 (python3-dbf's), read while the process page
  // is 1252, which holds none of its Cyrillic letters.
  RunPython(
      "import dbf, os\n"
      "os.chdir('" +
      Dir.Path() +
      "')\n"
      "t = dbf.Table('t', 'ID N(4,0); NAME C(20); NOTE M', dbf_type='db3', codepage='cp1251')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append((1, 'Дом у реки', 'Дом у реки'))\n"
      "t.append((2, 'Ёжик', 'Ёжик'))\n"
      "t.close()\n");
  TAnsiPage ansi(1252);
  Open("dfdBaseIII");
  auto query = NewQuery("SELECT ID, NAME, NOTE FROM t ORDER BY ID");
  auto* name = new TStringField(query.get());
  name->SetFieldName("NAME");
  name->SetSize(20);
  name->SetDataSet(query.get());
  auto* note = new TMemoField(query.get());
  note->SetFieldName("NOTE");
  note->SetDataSet(query.get());
  query->Open();
  for (const std::string expected : {"Дом у реки", "Ёжик"}) {
    SCOPED_TRACE(expected);
    for (TField* field : std::vector<TField*>{name, note}) {
      EXPECT_EQ(field->AsString(), expected);
      EXPECT_EQ(field->AsWideString(), Utf8ToUtf16(expected));
      EXPECT_EQ(field->AsAnsiString(), Utf8ToAnsi(expected));
    }
    query->Next();
  }
  query->First();
  query->Edit();
  name->SetAsString("Ёж Дом");
  note->SetAsString("Ёж Дом");
  query->Post();
  query.reset();
  auto check = NewQuery("SELECT NAME, NOTE FROM t ORDER BY ID");
  check->Open();
  std::vector<std::string> rows;
  for (; !check->Eof(); check->Next())
    rows.push_back(check->FieldByName("NAME")->AsString() + "|" +
                   check->FieldByName("NOTE")->AsString());
  EXPECT_EQ(rows, (std::vector<std::string>{"Ёж Дом|Ёж Дом", "Ёжик|Ёжик"}));
}

}  // namespace
}  // namespace vex::test
