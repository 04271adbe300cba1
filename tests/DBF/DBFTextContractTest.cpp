// Cyrillic text through fields and parameters on the Direct road, in every
// table format, with UseUnicode off and on: AsString, SetAsString and a
// Variant of std::string speak UTF-8, AsAnsiString and Variant::FromAnsi the
// process ANSI code page, AsWideString and a Variant of std::u16string
// UTF-16; the table file holds the table's code page (1251 here), which
// dbfread reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "TextRoundTrip.h"

namespace vex::test {
namespace {

const char* const kFormats[] = {"dfdBaseIII", "dfdBaseIV",      "dfdBaseV",  "dfdBaseVII",
                                "dfFoxPro2",  "dfVisualFoxPro", "dfHiPerSix"};

class DBFTextContract : public DBFDirectTest {
 protected:
  void DropConnectionAndFiles() {
    Connection.reset();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
};

TEST_F(DBFTextContract, FieldsAndParametersRoundTripCyrillic) {
  const std::string names[] = {"Иванова", "Петрова Ёж", "Сидорова", "Садовая улица"};
  for (const char* format : kFormats) {
    for (const char* unicode : {"False", "True"}) {
      SCOPED_TRACE(std::string(format) + " UseUnicode=" + unicode);
      Open(format, {std::string("UseUnicode=") + unicode});
      Exec("CREATE TABLE t (ID numeric(5,0), OWNER char(30), NOTE memo)");
      // One row per way of setting a parameter.
      int id = 0;
      for (TTextSetter setter : kTextSetters) {
        auto insert = NewQuery("INSERT INTO t (ID, OWNER, NOTE) VALUES (:ID, :OWNER, :NOTE)");
        insert->ParamByName("ID")->SetAsInteger(++id);
        SetParamText(insert->ParamByName("OWNER"), setter, names[0]);
        SetParamText(insert->ParamByName("NOTE"), setter, names[3]);
        insert->ExecSQL();
      }
      // The file holds code page 1251 bytes.
      const std::string file = ReadFileBytes(Dir.File("t.DBF"));
      EXPECT_NE(file.find(Utf8ToAnsi(names[0], 1251)), std::string::npos);

      auto query = NewQuery("SELECT * FROM t ORDER BY ID");
      query->Open();
      int rows = 0;
      for (; !query->Eof(); query->Next(), ++rows) {
        SCOPED_TRACE(rows);
        ExpectFieldText(query->FieldByName("OWNER"), names[0]);
        ExpectFieldText(query->FieldByName("NOTE"), names[3]);
      }
      EXPECT_EQ(rows, kTextSetterCount);
      // A posted edit, one way of setting the field per row.
      query->First();
      for (TTextSetter setter : kTextSetters) {
        query->Edit();
        SetFieldText(query->FieldByName("OWNER"), setter, names[1]);
        SetFieldText(query->FieldByName("NOTE"), setter, names[2]);
        query->Post();
        query->Next();
      }
      query->Close();
      query->Open();
      for (; !query->Eof(); query->Next()) {
        SCOPED_TRACE(query->FieldByName("ID")->AsInteger());
        ExpectFieldText(query->FieldByName("OWNER"), names[1]);
        ExpectFieldText(query->FieldByName("NOTE"), names[2]);
      }
      query->Close();
      // A parameter finds the rows, set any way.
      auto select = NewQuery("SELECT COUNT(*) AS N FROM t WHERE OWNER = :OWNER");
      for (TTextSetter setter : kTextSetters) {
        SCOPED_TRACE(TextSetterName(setter));
        SetParamText(select->ParamByName("OWNER"), setter, names[1]);
        select->Open();
        EXPECT_EQ(select->FieldByName("N")->AsInteger(), kTextSetterCount);
        select->Close();
      }
      select.reset();
      query.reset();
      Connection->Disconnect();
      // Another reader takes the bytes as 1251 text (it reads no dBase VII
      // header and no HiPer-Six memo reference).
      if (std::string(format) != "dfdBaseVII" && std::string(format) != "dfHiPerSix") {
        const auto lines = RunPython("import dbfread\nfor r in dbfread.DBF('" + Dir.File("t.DBF") +
                                     "', encoding='cp1251'):\n"
                                     "    print(r['OWNER'])\n");
        EXPECT_EQ(lines, std::vector<std::string>(kTextSetterCount, names[1]));
      }
      DropConnectionAndFiles();
    }
  }
}

}  // namespace
}  // namespace vex::test
