// Text parameters whose size is left unset, on both drivers: the value goes
// whole (its length decides the bound size), read back with psql and isql.
// The provider's command binds them as they are (the loader's columns without
// the table's sizes come this way); the SQL component sizes them first.
#include <gtest/gtest.h>

#include "CodePages.h"
#include "DBAccess.h"
#include "MemData.h"
#include "OdbcTestSupport.h"
#include "Vex.h"

namespace vex::test {
namespace {

class OdbcUnsizedParamTest : public OdbcTest {
 protected:
  std::unique_ptr<TVexConnection> Open(bool pg) {
    auto connection = ConnectVex(pg);
    connection->ExecSQL(std::string("CREATE TABLE t (id integer, s text, b ") +
                        (pg ? "bytea" : "blob") + ")");
    return connection;
  }
  std::string Rows(bool pg, const std::string& sql) {
    return pg ? Psql(sql) : Isql(LiteConnectionString(), sql);
  }

  struct Case {
    const char* Name;
    std::string Text;  // UTF-8
    bool Wide;         // set as UTF-16 text
  };
  static std::vector<Case> Cases() {
    std::string longText;
    for (int i = 0; i < 300; ++i) longText += static_cast<char>('a' + i % 26);
    return {{"long ANSI", longText, false},
            {"long wide", longText, true},
            {"non-ASCII wide", "Съешь же ещё этих мягких французских булок", true},
            {"one character", "x", false}};
  }
};

TEST_F(OdbcUnsizedParamTest, ProviderCommandBindsTheValuesLength) {
  for (bool pg : {true, false}) {
    auto connection = Open(pg);
    TODBCCommand command;
    command.SetConnection(
        static_cast<TODBCConnection*>(TDBAccessUtils::GetIConnection(connection.get())));
    command.SetSQL("INSERT INTO t (id, s) VALUES (:id, :s)");
    ASSERT_EQ(command.Params().Count(), 2);
    TParamDesc* id = command.Params()[0];
    id->SetDataType(dtInt32);
    TParamDesc* text = command.Params()[1];
    int row = 0;
    for (const auto& c : Cases()) {
      SCOPED_TRACE(std::string(pg ? "PostgreSQL, " : "SQLite, ") + c.Name);
      id->SetValue(Variant(++row));
      text->SetDataType(c.Wide ? dtWStr : dtAStr);
      text->SetSize(0);
      text->SetValue(c.Wide ? Variant(Utf8ToUtf16(c.Text)) : Variant(AnsiString(c.Text)));
      command.Execute();
      EXPECT_EQ(Rows(pg, "SELECT s FROM t WHERE id = " + std::to_string(row)), c.Text);
    }
    // On the same buffers, a longer value after a shorter one and back.
    text->SetDataType(dtAStr);
    for (const std::string value : {"ab", "abcdefghij", "abc"}) {
      id->SetValue(Variant(++row));
      text->SetValue(Variant(AnsiString(value)));
      command.Execute();
      EXPECT_EQ(Rows(pg, "SELECT s FROM t WHERE id = " + std::to_string(row)), value);
    }
    // A parameter array: the longest row sizes the buffer of every row.
    const std::string longText = Cases()[0].Text;
    // The parameters point to the arrays' values.
    const Variant ids = VarArrayOf({Variant(101), Variant(102), Variant(103)});
    const Variant texts = VarArrayOf({Variant("a"), Variant(AnsiString(longText)), Variant("ccc")});
    id->SetValue(ids);
    text->SetValue(texts);
    command.ExecuteBatch(3, 0);
    EXPECT_EQ(Rows(pg, "SELECT s FROM t WHERE id > 100 ORDER BY id"), "a\n" + longText + "\nccc");
    command.Unprepare();
  }
}

// A text value of a memo parameter goes as data at execution, whole.
TEST_F(OdbcUnsizedParamTest, TextOfAMemoParameterGoesWhole) {
  for (bool pg : {true, false}) {
    auto connection = Open(pg);
    TODBCCommand command;
    command.SetConnection(
        static_cast<TODBCConnection*>(TDBAccessUtils::GetIConnection(connection.get())));
    command.SetSQL("INSERT INTO t (id, s) VALUES (:id, :s)");
    TParamDesc* id = command.Params()[0];
    id->SetDataType(dtInt32);
    TParamDesc* text = command.Params()[1];
    text->SetParamType(pdInput);
    int row = 0;
    for (const auto& c : Cases()) {
      SCOPED_TRACE(std::string(pg ? "PostgreSQL, " : "SQLite, ") + c.Name);
      id->SetValue(Variant(++row));
      text->SetDataType(c.Wide ? dtWideMemo : dtMemo);
      text->SetValue(c.Wide ? Variant(Utf8ToUtf16(c.Text)) : Variant(AnsiString(c.Text)));
      command.Execute();
      EXPECT_EQ(Rows(pg, "SELECT s FROM t WHERE id = " + std::to_string(row)), c.Text);
    }
    // A blob of several pieces goes piece by piece, whole.
    TBlob* blob = new TBlob();
    blob->SetPieceSize(100);
    blob->SetAsAnsiString(Cases()[0].Text);
    id->SetValue(Variant(++row));
    text->SetDataType(dtMemo);
    text->SetObject(blob);  // refers to the blob without a count of its own
    command.Execute();
    text->SetValue(Variant::Null());
    blob->Release();
    EXPECT_EQ(Rows(pg, "SELECT s FROM t WHERE id = " + std::to_string(row)), Cases()[0].Text);
    command.Unprepare();
  }
}

TEST_F(OdbcUnsizedParamTest, BytesOfUnsetSizeGoWhole) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = Open(pg);
    TODBCCommand command;
    command.SetConnection(
        static_cast<TODBCConnection*>(TDBAccessUtils::GetIConnection(connection.get())));
    command.SetSQL("INSERT INTO t (id, b) VALUES (1, :b)");
    std::vector<uint8_t> bytes(300);
    std::string hex;
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(i * 7);
      static const char digits[] = "0123456789ABCDEF";
      hex += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    }
    TParamDesc* param = command.Params()[0];
    param->SetDataType(dtVarBytes);
    param->SetValue(VarByteArrayOf(bytes.data(), bytes.size()));
    command.Execute();
    // isql shows 300 characters at most: sqlite3 reads the 600 digits.
    EXPECT_EQ(pg ? Psql("SELECT upper(encode(b, 'hex')) FROM t") : Sqlite("SELECT hex(b) FROM t"),
              hex);
  }
}

TEST_F(OdbcUnsizedParamTest, SQLComponentSendsTheWholeText) {
  for (bool pg : {true, false}) {
    auto connection = Open(pg);
    auto command = Construct<TVexSQL>(nullptr);
    command->SetConnection(connection.get());
    command->SQL().SetText("INSERT INTO t (id, s) VALUES (:id, :s)");
    int id = 0;
    for (const auto& c : Cases()) {
      SCOPED_TRACE(std::string(pg ? "PostgreSQL, " : "SQLite, ") + c.Name);
      command->ParamByName("id")->SetAsInteger(++id);
      TDAParam* param = command->ParamByName("s");
      if (c.Wide)
        param->SetAsWideString(Utf8ToUtf16(c.Text));
      else
        param->SetAsString(c.Text);
      ASSERT_EQ(param->Size(), 0);
      command->Execute();
      EXPECT_EQ(Rows(pg, "SELECT s FROM t WHERE id = " + std::to_string(id)), c.Text);
      EXPECT_EQ(Rows(pg, "SELECT length(s) FROM t WHERE id = " + std::to_string(id)),
                std::to_string(Utf8ToUtf16(c.Text).size()));
    }
    // Longer than the provider's maximum string size (4000), which sizes a
    // parameter of unknown direction: what goes in is never cut.
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(pg ? "PostgreSQL, " : "SQLite, ") + (wide ? "wide" : "ANSI") +
                   " text over the maximum");
      std::string text;
      for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
      text += "END";
      command->ParamByName("id")->SetAsInteger(++id);
      TDAParam* param = command->ParamByName("s");
      ASSERT_EQ(param->ParamType(), ptUnknown);
      if (wide)
        param->SetAsWideString(Utf8ToUtf16(text));
      else
        param->SetAsString(text);
      command->Execute();
      EXPECT_EQ(Rows(pg, "SELECT length(s) || ' ' || substr(s, 4995, 9) FROM t WHERE id = " +
                             std::to_string(id)),
                "5003 " + text.substr(4994));
    }
    // A shorter value after a longer one on the same buffers.
    command->ParamByName("id")->SetAsInteger(++id);
    command->ParamByName("s")->SetAsString("ab");
    command->Execute();
    EXPECT_EQ(Rows(pg, "SELECT s FROM t WHERE id = " + std::to_string(id)), "ab");
  }
}

}  // namespace
}  // namespace vex::test
