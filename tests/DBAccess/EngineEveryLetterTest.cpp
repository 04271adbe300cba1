// Every letter the engine holds reaches a field's AsString, AsWideString and
// Text on the embedded engine's road, whatever the process ANSI code page and
// the connection's UseUnicode are: text columns are wide fields. AsAnsiString
// keeps its rule (bytes of the process ANSI code page, '?' for a letter the
// page cannot hold). Text set through a field or a parameter reaches the
// database whole; sqlite3 reads it back. An ASCIIDataBase connection
// exchanges bytes of the process page with the engine, as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CREncryption.h"
#include "CodePages.h"
#include "DBAccess.h"
#include "EveryLetter.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::ExpectLetters;
using test::TAnsiPage;

const std::vector<std::string> kNames = {"Müller", "Ærø", "Straße Дом", "Дом"};

// Every getter gives the letters (ExpectLetters), and Value a wide text.
void ExpectLettersAndValue(TField* field, const std::string& utf8) {
  ExpectLetters(field, utf8);
  EXPECT_EQ(field->Value().ToUnicodeString(), Utf8ToUtf16(utf8)) << field->FieldName();
}

class EngineEveryLetter : public testing::Test {
 protected:
  void SetUp() override {
    Sqlite(
        "create table t (id integer primary key, name varchar(30), note text);"
        "insert into t values (1, 'Müller', 'Müller'), (2, 'Ærø', 'Ærø'),"
        " (3, 'Straße Дом', 'Straße Дом'), (4, 'Дом', 'Дом');");
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  void Connect(bool unicode, bool asciiDataBase = false) {
    connection = test::NewLiteConnection(dir.File("test.db"));
    connection->CreateIConnection();
    connection->IConnection()->SetProp(prUseUnicode, Variant(unicode));
    connection->IConnection()->SetProp(test::LiteASCIIDataBaseProp(), Variant(asciiDataBase));
    connection->Open();
  }
  std::unique_ptr<test::TLiteTestDataSet> Query(const std::string& sql) {
    return test::NewLiteDataSet(connection.get(), sql);
  }
  // The column of every row, ordered by id, each value checked on every
  // getter.
  std::vector<std::string> Column(const std::string& column) {
    auto ds = Query("select id, " + column + " from t order by id");
    ds->Open();
    std::vector<std::string> values;
    for (; !ds->Eof(); ds->Next()) {
      values.push_back(ds->FieldByName(column)->AsString());
      ExpectLettersAndValue(ds->FieldByName(column), values.back());
    }
    return values;
  }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
};

TEST_F(EngineEveryLetter, TableAndLiteralLettersReachEveryGetter) {
  for (unsigned page : {1251u, 1252u, 1250u}) {
    for (bool unicode : {false, true}) {
      SCOPED_TRACE(std::to_string(page) + (unicode ? " UseUnicode" : " ANSI"));
      TAnsiPage ansi(page);
      Connect(unicode);
      EXPECT_EQ(Column("name"), kNames);
      EXPECT_EQ(Column("note"), kNames);
      auto ds = Query("select 'Straße Дом' as l, upper(name) as u, name, note from t where id = 3");
      ds->Open();
      EXPECT_EQ(ds->FieldByName("name")->DataType(), ftWideString);
      EXPECT_EQ(ds->FieldByName("note")->DataType(), ftWideMemo);
      for (const char* column : {"l", "name", "note"})
        ExpectLettersAndValue(ds->FieldByName(column), "Straße Дом");
      // The engine's upper() maps ASCII letters alone.
      ExpectLettersAndValue(ds->FieldByName("u"), "STRAßE Дом");
      // A key of letters outside the page finds its row.
      auto key = Query("select id from t where name = :n");
      key->ParamByName("n")->SetAsString("Ærø");
      key->Open();
      EXPECT_EQ(key->FieldByName("id")->AsInteger(), 2);
      connection.reset();
    }
  }
}

// An edit through the dataset and an insert through parameters write every
// letter; we and sqlite3 read them back.
TEST_F(EngineEveryLetter, EditsAndParametersWriteEveryLetter) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "UseUnicode" : "ANSI");
    TAnsiPage ansi(1251);
    Sqlite(
        "delete from t where id > 4; update t set name = 'Müller', note = 'Müller' where id = 1");
    Connect(unicode);
    auto edit = Query("select id, name, note from t where id = 1");
    edit->Open();
    edit->Edit();
    edit->FieldByName("name")->SetAsString("Jürgen Åse Дом");
    edit->FieldByName("note")->SetAsString("Jürgen Åse Дом");
    edit->Post();
    ExpectLettersAndValue(edit->FieldByName("name"), "Jürgen Åse Дом");
    ExpectLettersAndValue(edit->FieldByName("note"), "Jürgen Åse Дом");
    edit.reset();
    auto insert = Query("insert into t (id, name, note) values (:id, :name, :note)");
    insert->ParamByName("id")->SetAsInteger(5);
    insert->ParamByName("name")->SetAsString("Straße Дом");
    insert->ParamByName("note")->SetAsWideString(u"Ærø Дом");
    insert->Execute();
    insert.reset();
    EXPECT_EQ(Column("name"), (std::vector<std::string>{"Jürgen Åse Дом", "Ærø", "Straße Дом",
                                                        "Дом", "Straße Дом"}));
    EXPECT_EQ(Column("note"),
              (std::vector<std::string>{"Jürgen Åse Дом", "Ærø", "Straße Дом", "Дом", "Ærø Дом"}));
    connection.reset();
    EXPECT_EQ(Sqlite("select name || '|' || note from t where id in (1, 5) order by id"),
              "Jürgen Åse Дом|Jürgen Åse Дом\nStraße Дом|Ærø Дом\n");
  }
}

// An ASCIIDataBase connection exchanges bytes of the process page with the
// engine: the stored bytes read as that page's letters into the wide field,
// and what is written is that page's bytes ('?' for a letter it cannot hold).
TEST_F(EngineEveryLetter, AnsiDataBaseHoldsBytesOfThePage) {
  TAnsiPage ansi(1252);
  // 'Müller' and 'Ærø' in code page 1252.
  Sqlite(
      "delete from t; insert into t values (1, cast(x'4DFC6C6C6572' as text), NULL),"
      " (2, cast(x'C672F8' as text), NULL);");
  Connect(false, true);
  EXPECT_EQ(Column("name"), (std::vector<std::string>{"Müller", "Ærø"}));
  auto edit = Query("select id, name from t where id = 2");
  edit->Open();
  edit->Edit();
  edit->FieldByName("name")->SetAsString("Åse Дом");
  edit->Post();
  edit.reset();
  connection.reset();
  EXPECT_EQ(Sqlite("select hex(name) from t order by id"), "4DFC6C6C6572\nC57365203F3F3F\n");
}

// A persistent TStringField and TMemoField over wide columns open, read and
// write: AsString keeps every letter, AsAnsiString gives the page's bytes.
TEST_F(EngineEveryLetter, PersistentStringAndMemoFieldsKeepEveryLetter) {
  TAnsiPage ansi(1251);
  Connect(false);
  auto ds = Query("select id, name, note from t order by id");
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
  std::vector<std::string> names, notes;
  for (; !ds->Eof(); ds->Next()) {
    names.push_back(name->AsString());
    notes.push_back(note->AsString());
    ExpectLettersAndValue(name, names.back());
    EXPECT_EQ(note->AsWideString(), Utf8ToUtf16(notes.back()));
    EXPECT_EQ(note->AsAnsiString(), Utf8ToAnsi(notes.back()));
  }
  EXPECT_EQ(names, kNames);
  EXPECT_EQ(notes, kNames);
  ds->First();
  ds->Edit();
  name->SetAsString("Ærø Дом");
  note->SetAsString("Ærø Дом");
  ds->Post();
  ds->Next();
  ds->Edit();
  name->SetAsAnsiString("\xC4\xEE\xEC");  // 'Дом' in code page 1251
  note->SetValue(Variant(u"Åse"));
  ds->Post();
  ds->Close();
  EXPECT_EQ(Sqlite("select name || '|' || note from t where id < 3 order by id"),
            "Ærø Дом|Ærø Дом\nДом|Åse\n");
  // A fixed-length column (char(n)) takes a string field too.
  Sqlite("create table c (code char(4)); insert into c values ('Ærø');");
  auto fixed = Query("select code from c");
  auto* code = new TStringField(fixed.get());
  code->SetFieldName("code");
  code->SetSize(4);
  code->SetDataSet(fixed.get());
  fixed->Open();
  ExpectLettersAndValue(code, "Ærø");
}

// Locate, Lookup and FindKey find rows by wide memo and wide string keys as
// by ANSI ones: exactly, without regard to case, by a partial key.
TEST_F(EngineEveryLetter, LocateLookupAndFindKeyOnWideText) {
  TAnsiPage ansi(1251);
  Connect(false);
  auto ds = Query("select id, name, note from t order by id");
  ds->Open();
  struct Case {
    const char* field;
    const char* key;
    unsigned options;
    int id;  // 0: not found
  } cases[] = {
      {"note", "Ærø", 0, 2},
      {"note", "Дом", 0, 4},
      {"note", "дОМ", loCaseInsensitive, 4},
      {"note", "Straße", loPartialKey, 3},
      {"note", "Straße", 0, 0},
      {"name", "straße дом", loCaseInsensitive, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.key);
    ds->First();
    EXPECT_EQ(ds->Locate(c.field, Variant(std::string(c.key)), c.options), c.id != 0);
    if (c.id != 0) {
      EXPECT_EQ(ds->FieldByName("id")->AsInteger(), c.id);
    }
  }
  EXPECT_EQ(ds->Lookup("note", Variant(std::string("Müller")), "id").ToInt32(), 1);
  EXPECT_EQ(ds->Lookup("name;note", VarArrayOf({Variant(u"Дом"), Variant(u"Дом")}), "id").ToInt32(),
            4);
  ds->Close();
  ds->SetKeyFieldsProp("note");
  ds->Open();
  EXPECT_TRUE(ds->FindKey({Variant(std::string("Ærø"))}));
  EXPECT_EQ(ds->FieldByName("id")->AsInteger(), 2);
  EXPECT_FALSE(ds->FindKey({Variant(std::string("Ærøx"))}));
}

// Encrypted text columns under UseUnicode=False keep the form the ANSI fields
// gave them: the encrypted plaintext is the text's bytes in the process ANSI
// code page ('?' for a letter the page cannot hold). Values that road wrote
// read back as the same text, and what is written now an older reader
// decrypts to the same bytes.
TEST_F(EngineEveryLetter, EncryptedTextKeepsItsStoredForm) {
  TAnsiPage ansi(1251);
  // Written by EncryptTable("e", <password "table secret">, "name,note")
  // over the rows (1, 'Дом у реки') and (2, 'Ærø') when these were ANSI
  // fields; 'Ærø' was stored as '?r?'.
  Sqlite(
      "create table e (id integer primary key, name varchar(200), note text);"
      "insert into e values (1, "
      "'3A9C51E70B4D8F26C175DA126EB348F9BED4F54FFEC984F044148421406F17F9C1CC544D6BB9145E3358856CDB"
      "3B7BF77FF0943E8A2E4D912DFA8EFCDD6EAE69', "
      "'3A9C51E70B4D8F26C175DA126EB348F9D79E8CE264FE8C37A7167916BA559B81818712FD04A972A6B7BCCB23DB"
      "3B7BF77FF0943E8A2E4D912DFA8EFCDD6EAE69'), (2, "
      "'3A9C51E70B4D8F26C175DA126EB348F9B7634F9BFE627A3482B39593C77101343662A7A0BF0CBD16426D38BE"
      "745D9011F8888223A42180A9', "
      "'3A9C51E70B4D8F26C175DA126EB348F937604FAE00739D2287E44F6E9F2A54FD671D437DBF0CBD16426D38BE"
      "745D9011F8888223A42180A9');");
  Connect(false);
  auto encryptor = Construct<TCREncryptor>(nullptr);
  encryptor->SetPassword("table secret");
  auto query = Construct<TVexQuery>(nullptr);
  query->SetConnection(connection.get());
  query->SQL().SetText("select id, name, note from e order by id");
  query->Encryption().SetEncryptor(encryptor.get());
  query->Encryption().SetFields("name,note");
  query->Open();
  for (const char* column : {"name", "note"})
    ExpectLettersAndValue(query->FieldByName(column), "Дом у реки");
  query->Next();
  for (const char* column : {"name", "note"})
    ExpectLettersAndValue(query->FieldByName(column), "?r?");
  // A new value: the letters the page holds are written, the others as '?'.
  query->Edit();
  query->FieldByName("name")->SetAsString("Ёж Straße");
  query->FieldByName("note")->SetAsString("Ёж Straße");
  query->Post();
  query->Close();
  query->Open();
  query->Next();
  for (const char* column : {"name", "note"})
    ExpectLettersAndValue(query->FieldByName(column), "Ёж Stra?e");
  query.reset();
  // An older reader decrypts the stored text to the page's bytes.
  for (const char* column : {"name", "note"}) {
    SCOPED_TRACE(column);
    std::string stored = Sqlite(std::string("select ") + column + " from e where id = 2");
    stored.pop_back();
    uint32_t length = static_cast<uint32_t>(stored.size());
    TCRDecryptedDataType decrypted = ddtNonEncrypted;
    encryptor->DecryptValue(stored.data(), dtAStr, length, decrypted);
    EXPECT_EQ(decrypted, ddtDecrypted);
    EXPECT_EQ(stored.substr(0, length), "\xA8\xE6 Stra?e");
  }
}

}  // namespace
}  // namespace vex
