/*
 * Checks two ways of learning a SQLite schema: parsing a CREATE TABLE text into columns and
 * constraints, and asking a live connection for metadata rows by kind and restrictions. The
 * parsing tests need no database; they flatten the parsed members into one string and compare it
 * whole. The catalogue tests turn each result into "|"-joined rows and compare those with
 * literals. The last test drives the bulk loader and uses a view from outside the connection to
 * tell flushed rows from committed ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePages.h"
#include "LiteClasses.h"
#include "LiteTestSupport.h"
#include "StringLists.h"

namespace vex::test {
namespace {

// A column becomes name:type(length,scale) plus its flags, a constraint becomes name[index,...]. A
// length or scale that the text does not give shows as -1, and the numbers in brackets are
// positions in Columns counted from 0. Each piece ends in a separator, so the expected strings end
// in a blank.
std::string Describe(const TTableMembers& m) {
  std::string text;
  for (const TColumnInfo& c : m.Columns)
    text += c.Name + ":" + c.DataType + "(" + std::to_string(c.Length) + "," +
            std::to_string(c.Scale) + ")" + (c.IsAutoincrement ? " auto" : "") +
            (c.NotNull ? " notnull" : "") + (c.Default.empty() ? "" : " default=" + c.Default) +
            "; ";
  for (const TConstraintInfo& k : m.Constraints) {
    text += k.Name + "[";
    for (const TIndexColumnInfo& c : k.ColumnInfo)
      text += std::to_string(c.ColumnIndex) + (c.IsDesc ? " desc" : "") + ",";
    text += "] ";
  }
  return text;
}

// With an empty table name the parser fills in the one it reads; with a name given, the text may
// begin at the column list.
TEST(LiteParseTableSQL, ReadsColumnsAndConstraints) {
  const struct {
    const char* Sql;
    const char* Table;  // given name, or "" to read it
    const char* ExpectedTable;
    // Constraint names are built from kind, table and, except for primary keys, columns. So
    // CONSTRAINT x PRIMARY KEY (a) comes out as pk_t, and CHECK (b > a) as c_t_b_a[1,0,], its
    // columns in the order the check mentions them.
    const char* Expected;
  } cases[] = {
      {"CREATE TABLE t (id integer primary key, name varchar(20) not null default 'x', "
       "price numeric(10,2))",
       "", "t",
       "id:integer(-1,-1) auto; name:varchar(20,-1) notnull default='x'; "
       "price:numeric(10,2); pk_t[0,] "},
      {"create table t (a numeric(10.0))", "", "t", "a:numeric(-1,-1); "},
      {"create table T (a int, b text, UNIQUE (a, b DESC))", "", "T",
       "a:int(-1,-1); b:text(-1,-1); u_t_a_b[0,1 desc,] "},
      {"create table t (a int, b int, CONSTRAINT x PRIMARY KEY (a), CHECK (b > a))", "", "t",
       "a:int(-1,-1); b:int(-1,-1); pk_t[0,] c_t_b_a[1,0,] "},
      {"(a int, b double precision)", "given", "given",
       "a:int(-1,-1); b:double precision(-1,-1); "},
      {"CREATE TABLE IF NOT EXISTS t (a int)", "", "t", "a:int(-1,-1); "},
      {"create table [my t] (\"x y\" integer, b unique, foreign key (b) references p(q))", "",
       "[my t]", "x y:integer(-1,-1); b:(-1,-1); u_[my t]_b[1,] fk_[my t]_b[1,] "},
      {"create table t (a int", "", "t", "a:int(-1,-1); "},
      {"not sql at all", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::string table = c.Table;
    TTableMembers members;
    TSQLiteMetaData::ParseTableSQL(c.Sql, table, members);
    EXPECT_EQ(table, c.ExpectedTable);
    EXPECT_EQ(Describe(members), c.Expected);
  }
}

// A control character the lexer does not know ends the reading where it
// stands, as the end of the text would; it used to raise from the lexer.
TEST(LiteParseTableSQL, ControlCharactersEndTheReading) {
  const struct {
    const char* Name;
    // One text holds a NUL, so a plain C string would end at it. The length 31 counts the 22 bytes
    // before the NUL, the NUL itself and the 8 after it.
    std::string Sql;
    // A column cut off after its name is kept without a type, while a primary key cut off inside
    // its column list leaves no constraint.
    const char* Expected;
  } cases[] = {
      {"STX in a column", "create table t (a int, b\x02 text, c int)", "a:int(-1,-1); b:(-1,-1); "},
      {"NUL before a column", std::string("create table t (a int,\0 b text)", 31),
       "a:int(-1,-1); "},
      {"STX before the list", "create table t \x02(a int)", ""},
      {"STX in a table constraint", "create table t (a int, primary key (a\x02))",
       "a:int(-1,-1); "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string table;
    TTableMembers members;
    EXPECT_NO_THROW(TSQLiteMetaData::ParseTableSQL(c.Sql, table, members));
    EXPECT_EQ(table, "t");
    EXPECT_EQ(Describe(members), c.Expected);
  }
}

class LiteMetaDataTest : public LiteFixture {
 public:
  // Rows of a metadata kind: the named fields joined by "|".
  std::vector<std::string> Rows(const std::string& kind, const std::string& restrictions,
                                std::vector<int> fields) {
    // Restrictions come as NAME=value lines; an empty string gives an empty list, which restricts
    // nothing.
    TSQLiteMetaData metaData;
    TStringList list;
    for (const std::string& line : SplitLines(restrictions))
      if (!line.empty()) list.Add(line);
    TData* data = metaData.GetMetaData(Connection.get(), nullptr, kind, &list);
    TDataHelper row(data);
    row.AllocBuffer();
    std::vector<std::string> rows;
    while (row.NextRecord()) {
      std::string text;
      for (int f : fields) {
        // Fields count from 1. A null is spelled out as NULL so that it differs from an empty
        // text, and other values go from the ANSI code page to UTF-8 to match the literals here.
        const Variant v = row.GetFieldValue(f);
        text += (text.empty() ? "" : "|") +
                (v.IsNull() ? std::string("NULL") : AnsiToUtf8(v.ToAnsiString()));
      }
      rows.push_back(text);
    }
    return rows;
  }
};

TEST_F(LiteMetaDataTest, KindsMatchTheCatalogue) {
  Exec(
      "create table \"o'brien\" (id integer primary key, name varchar(20) not null "
      "default 'n', price numeric(10,2), unique (name))");
  Exec("create view v as select 1");
  Exec("create index \"my idx\" on \"o'brien\"(price desc, name)");
  using Rows = std::vector<std::string>;
  // The local alias Rows hides the fixture's method of the same name, hence this-> on the calls in
  // this test.
  EXPECT_EQ(this->Rows("tables", "", {3, 4}), (Rows{"o'brien|table", "v|view"}));
  // The restriction finds the table although its case differs from the stored name.
  EXPECT_EQ(this->Rows("tables", "TABLE_NAME=O'Brien", {3}), (Rows{"o'brien"}));
  EXPECT_EQ(this->Rows("tables", "TABLE_TYPE=view", {3}), (Rows{"v"}));
  // Length is a field apart from precision and scale: varchar(20) fills only the first,
  // numeric(10,2) only the other two. A default keeps its SQL quotes.
  EXPECT_EQ(this->Rows("columns", "TABLE_NAME=o'brien", {4, 5, 6, 7, 8, 9, 10, 11, 12}),
            (Rows{"id|1|INTEGER|NULL|NULL|NULL|1|NULL|1", "name|2|varchar|20|NULL|NULL|0|'n'|0",
                  "price|3|numeric|NULL|10|2|1|NULL|0"}));
  EXPECT_EQ(this->Rows("columns", "TABLE_NAME=o'brien\nCOLUMN_NAME=PRICE", {4}), (Rows{"price"}));
  // The oracle: the engine's own catalogue through the sqlite3 command.
  EXPECT_EQ(Oracle("select name || '|' || \\\"unique\\\" from pragma_index_list('o''brien') "
                   "order by seq desc"),
            "sqlite_autoindex_o'brien_1|1\nmy idx|0\n");
  EXPECT_EQ(this->Rows("indexes", "TABLE_NAME=o'brien", {3, 6, 7}),
            (Rows{"o'brien|my idx|0", "o'brien|sqlite_autoindex_o'brien_1|1"}));
  EXPECT_EQ(this->Rows("indexcolumns", "TABLE_NAME=o'brien\nINDEX_NAME=my idx", {6, 7, 8, 9}),
            (Rows{"my idx|price|1|ASC", "my idx|name|2|ASC"}));
  EXPECT_EQ(this->Rows("indexcolumns", "TABLE_NAME=o'brien\nUNIQUE=1", {6, 7}),
            (Rows{"sqlite_autoindex_o'brien_1|name"}));
  // The SQL names neither constraint, so both names are built as in the ParseTableSQL cases, and
  // such a name also works as a restriction in the next call.
  EXPECT_EQ(this->Rows("constraints", "TABLE_NAME=o'brien", {4, 5}),
            (Rows{"pk_o'brien|PRIMARY KEY", "u_o'brien_name|UNIQUE"}));
  EXPECT_EQ(this->Rows("constraintcolumns", "TABLE_NAME=o'brien\nCONSTRAINT_NAME=u_o'brien_name",
                       {4, 5, 6}),
            (Rows{"u_o'brien_name|name|1"}));
}

// A stored CREATE TABLE text with a control character: the connection that
// already holds the schema reads the constraints before the character, a
// new connection gets the engine's error naming the table.
TEST_F(LiteMetaDataTest, StoredTableTextWithAControlCharacter) {
  Exec("create table t(a int primary key, b text)");
  Exec("PRAGMA writable_schema = ON");
  Exec(
      "update sqlite_master set sql = 'CREATE TABLE t(a int primary key, b' || char(2) || "
      "' text, unique (b))' where name = 't'");
  Exec("PRAGMA writable_schema = OFF");
  using List = std::vector<std::string>;
  // The primary key stands before the control character and is found; the unique (b) after it is
  // not.
  EXPECT_EQ(Rows("constraints", "TABLE_NAME=t", {4, 5}), (List{"pk_t|PRIMARY KEY"}));
  EXPECT_EQ(Rows("constraintcolumns", "TABLE_NAME=t\nCONSTRAINT_NAME=pk_t", {4, 5}),
            (List{"pk_t|a"}));

  TSQLiteConnection second;
  second.SetProp(prDatabase, StringToProp(Dir.File("test.db")));
  second.SetProp(prStaticLibrary, Variant(true));
  second.SetProp(prEncryptionAlgorithm, Variant(int32_t{leDefault}));
  EXPECT_EQ(ErrorText([&] { second.Connect(""); }),
            "malformed database schema (t) - unrecognized token: \"\x02\"");
  EXPECT_FALSE(second.GetConnected());
}

TEST_F(LiteMetaDataTest, UnsupportedKindsAndMissingRestrictions) {
  EXPECT_EQ(ErrorText([&] { Rows("procedures", "", {1}); }), "Unsupported metadata kind");
  EXPECT_EQ(ErrorText([&] { Rows("columns", "", {1}); }), "TABLE_NAME restriction must be set");
  const auto kinds = Rows("metadatakinds", "", {1});
  EXPECT_EQ(kinds.size(), 8u);
}

TEST_F(LiteMetaDataTest, LoaderCommitsEveryRowCount) {
  Exec("create table t(a integer, b text)");
  TSQLiteLoader loader;
  loader.SetConnection(Connection.get());
  loader.SetTableName("t");
  loader.SetProp(prAutoCommit, Variant(true));
  loader.SetProp(prAutoCommitRowCount, Variant(int32_t{2}));
  Connection->SetAutoCommit(true);
  loader.CreateColumns();
  loader.Prepare();
  // Oracle looks at the file from outside this connection, so it counts committed rows only, while
  // this transaction shows whether the loader still has work open.
  TCRTransaction* transaction = Connection->GetInternalTransaction();
  EXPECT_TRUE(transaction->GetInTransaction());
  for (int row = 0; row < 5; ++row) {
    // Columns count from 0 here but rows from 1. The values 0 to 4 add up to the 10 checked at the
    // end.
    loader.PutColumnData(0, row + 1, Variant(int32_t{row}));
    loader.PutColumnData(1, row + 1, Variant(u"v"));
  }
  // Rows 1 to 4 were flushed and committed in pairs; row 5 waits.
  EXPECT_EQ(Oracle("select count(*) from t"), "4\n");
  loader.DoLoad();
  EXPECT_EQ(Oracle("select count(*) from t"), "4\n");  // flushed, committed at Finish
  loader.Finish();
  EXPECT_FALSE(transaction->GetInTransaction());
  EXPECT_EQ(Oracle("select count(*), sum(a) from t"), "5|10\n");
}

}  // namespace
}  // namespace vex::test
