// Encrypting the rows of a table, end to end over the engine provider: the
// connection's EncryptTable and a front-end query's EncryptDataSet rewrite
// the named columns with the value encryptor; sqlite3 sees none of their
// plaintext, and a query with the same encryption settings reads the
// original values back.
#include <gtest/gtest.h>

#include "CREncryption.h"
#include "DBAccess.h"
#include "LiteVexProvider.h"
#include "TempDir.h"

namespace vex {
namespace {

class EncryptTableTest : public testing::Test {
 protected:
  // The encrypted columns are declared wide enough for the encryptor's text.
  void SetUp() override {
    Sqlite(
        "create table e (id integer primary key, name varchar(200), note text, amount real);"
        "insert into e values (1, 'alpha', 'first note', 1.5), (2, 'bravo', NULL, 2.5),"
        " (3, 'charlie', 'third note', 3.5);");
    connection = test::NewLiteConnection(dir.File("test.db"));
    encryptor = Construct<TCREncryptor>(nullptr);
    encryptor->SetPassword("table secret");
  }
  void TearDown() override {
    query.reset();
    encryptor.reset();
  }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(dir.File("test.db"), sql); }
  TVexQuery* NewQuery(const std::string& fields) {
    query = Construct<TVexQuery>(nullptr);
    query->SetConnection(connection.get());
    query->SQL().SetText("select id, name, note, amount from e order by id");
    query->Encryption().SetEncryptor(encryptor.get());
    query->Encryption().SetFields(fields);
    return query.get();
  }
  // The table as sqlite3 dumps it holds no plaintext of the columns.
  void ExpectNoPlaintext() {
    const std::string dump = Sqlite(".dump e");
    for (const char* plain : {"alpha", "bravo", "charlie", "first note", "third note"})
      EXPECT_EQ(dump.find(plain), std::string::npos) << plain << " in\n" << dump;
  }
  // Every row as the query reads it: id, name, note (or "NULL"), amount.
  static std::string Rows(TDataSet& ds) {
    std::string rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      TField* note = ds.FieldByName("note");
      rows += ds.FieldByName("id")->AsString() + "|" + ds.FieldByName("name")->AsString() + "|" +
              (note->IsNull() ? "NULL" : note->AsString()) + "|" +
              ds.FieldByName("amount")->AsString() + "\n";
    }
    return rows;
  }

  const std::string original =
      "1|alpha|first note|1.5\n2|bravo|NULL|2.5\n3|charlie|third note|3.5\n";
  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TCREncryptor> encryptor;
  std::unique_ptr<TVexQuery> query;
};

TEST_F(EncryptTableTest, EncryptTableRewritesTheNamedColumns) {
  connection->EncryptTable("e", encryptor.get(), "name,note");
  ExpectNoPlaintext();
  // The values are the encryptor's hexadecimal text; the other columns,
  // and a Null, stay as they were.
  EXPECT_EQ(Sqlite("select id, name glob '*[^0-9A-F]*', note is null, amount from e order by id"),
            "1|0|0|1.5\n2|0|1|2.5\n3|0|0|3.5\n");
  EXPECT_FALSE(connection->InTransaction());
  TVexQuery* q = NewQuery("name,note");
  q->Open();
  EXPECT_EQ(Rows(*q), original);
  q->First();
  EXPECT_TRUE(q->Encryption().IsFieldEncrypted("name"));
  EXPECT_FALSE(q->Encryption().IsFieldEncrypted("amount"));
}

TEST_F(EncryptTableTest, EncryptDataSetOfAQueryWritesTheTable) {
  TVexQuery* q = NewQuery("note");
  q->Open();
  q->Next();
  q->Encryption().EncryptDataSet();
  EXPECT_EQ(q->FieldByName("id")->AsInteger(), 2);
  EXPECT_EQ(Rows(*q), original);
  q->Close();
  EXPECT_FALSE(connection->InTransaction());
  // Only the note column was encrypted.
  EXPECT_EQ(Sqlite("select name, typeof(note) from e order by id"),
            "alpha|text\nbravo|null\ncharlie|text\n");
  const std::string dump = Sqlite(".dump e");
  EXPECT_EQ(dump.find("first note"), std::string::npos);
  EXPECT_EQ(dump.find("third note"), std::string::npos);
  q->Open();
  EXPECT_EQ(Rows(*q), original);
}

// Without the encryptor the stored values stay unreadable; with another
// password they do not come back.
TEST_F(EncryptTableTest, OnlyTheSameEncryptorReadsTheValuesBack) {
  connection->EncryptTable("e", encryptor.get(), "name, note");
  auto plain = test::NewLiteDataSet(connection.get(), "select name from e order by id");
  plain->Open();
  EXPECT_NE(plain->FieldByName("name")->AsString(), "alpha");
  plain->Close();
  encryptor->SetPassword("another secret");
  TVexQuery* q = NewQuery("name,note");
  std::string name;
  try {
    q->Open();
    name = q->FieldByName("name")->AsString();
  } catch (const Exception&) {
    // a value that does not decrypt may also raise
  }
  EXPECT_NE(name, "alpha");
}

}  // namespace
}  // namespace vex
