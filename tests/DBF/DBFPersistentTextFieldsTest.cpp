// A program's persistent TStringField and TMemoField over the Direct road's
// text columns, which are wide fields whatever UseUnicode says (only the
// dataset's text columns get persistent fields here): the dataset opens, the fields read every
// letter the table holds through AsString and AsWideString, AsAnsiString gives the process ANSI
// code page's bytes, and text set through them goes back into the table. A wide field over such a
// column works as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CREncryption.h"
#include "CodePages.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "EveryLetter.h"

namespace vex::test {
namespace {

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

// Encrypted text of this road keeps the form the table stored it in: the
// text's bytes of the process ANSI code page, encrypted, as the ANSI fields
// of earlier builds wrote them, so that the values they wrote read back and
// what is written now reads in them ('?' for a letter the page cannot hold).
TEST_F(DBFPersistentTextFields, EncryptedTextKeepsItsStoredForm) {
  TAnsiPage ansi(1251);
  Open("dfdBaseIV");
  // 'Дом у реки' encrypted as its cp1251 bytes with the password below.
  const std::string stored =
      "3A9C51E70B4D8F26C175DA126EB348F9BED4F54FFEC984F044148421406F17F9C1CC544D6BB9145E3358856CDB"
      "3B7BF77FF0943E8A2E4D912DFA8EFCDD6EAE69";
  Connection->ExecSQL("CREATE TABLE e (ID numeric(4), NAME char(200))");
  Connection->ExecSQL("INSERT INTO e VALUES (1, '" + stored + "')");
  auto encryptor = Construct<TCREncryptor>(nullptr);
  encryptor->SetPassword("table secret");
  auto query = NewQuery("SELECT ID, NAME FROM e");
  query->Encryption().SetEncryptor(encryptor.get());
  query->Encryption().SetFields("NAME");
  query->SetKeyFieldsProp("ID");  // the row is found by its key, not by its encrypted text
  query->Open();
  EXPECT_EQ(query->FieldByName("NAME")->AsString(), "Дом у реки");
  query->Edit();
  query->FieldByName("NAME")->SetAsString("Ёж Straße");
  query->Post();
  query->Close();
  query->Open();
  EXPECT_EQ(query->FieldByName("NAME")->AsString(), "Ёж Stra?e");
  query.reset();
  auto plain = NewQuery("SELECT NAME FROM e");
  plain->Open();
  std::string bytes = plain->FieldByName("NAME")->AsString();
  uint32_t length = static_cast<uint32_t>(bytes.size());
  TCRDecryptedDataType decrypted = ddtNonEncrypted;
  encryptor->DecryptValue(bytes.data(), dtAStr, length, decrypted);
  EXPECT_EQ(decrypted, ddtDecrypted);
  EXPECT_EQ(bytes.substr(0, length), "\xA8\xE6 Stra?e");
}

}  // namespace
}  // namespace vex::test
