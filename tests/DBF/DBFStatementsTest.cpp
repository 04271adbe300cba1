// The table statements of the Direct road, sent through TVexConnection.ExecSQL:
// what the statement lexer reads, and what each statement does to the files
// and to the connection's registrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "DBFDirectSupport.h"
#include "DBFMdx.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& path) { return fs::exists(path); }

class DBFStatementsTest : public DBFDirectTest {
 protected:
  // The table files of the folder (any case of ".dbf"), sorted.
  std::vector<std::string> FolderTables() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".dbf")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct TFormatCase {
  const char* option;
  const char* memo;  // the memo file's extension, empty without one
  uint8_t version;   // the table's first byte with a memo field (FoxPro 2 keeps 0x75)
};

const TFormatCase kFormats[] = {{"dfdBaseIII", ".DBT", 0x83}, {"dfdBaseIV", ".DBT", 0x8B},
                                {"dfdBaseV", ".DBT", 0x8B},   {"dfdBaseVII", ".DBT", 0x8C},
                                {"dfFoxPro2", ".FPT", 0x75},  {"dfVisualFoxPro", ".FPT", 0x30},
                                {"dfHiPerSix", ".SMT", 0xE5}};

// CREATE TABLE, inserts, a select and DROP TABLE, on every format; once in
// the connection that created the table and once on a table that was in the
// folder at connect.
TEST_F(DBFStatementsTest, CreateAndDropOnEveryFormat) {
  for (const TFormatCase& f : kFormats) {
    for (bool reconnect : {false, true}) {
      SCOPED_TRACE(std::string(f.option) + (reconnect ? " after reconnect" : ""));
      Open(f.option);
      Exec("CREATE TABLE t (NAME char(8), N numeric(6,2), NOTE memo)");
      ASSERT_TRUE(Exists(Dir.File("t.DBF")));
      EXPECT_EQ(uint8_t(ReadFileBytes(Dir.File("t.DBF"))[0]), f.version);
      if (reconnect) Reconnect();
      Exec("insert into t values ('one', 1.25, 'first memo')");
      Exec("insert into t values ('two', -3, null)");
      EXPECT_EQ(Query("select NAME, N, NOTE from t order by NAME"),
                (std::vector<std::string>{"one|1.25|first memo", "two|-3|NULL"}));
      if (reconnect) Reconnect();
      Exec("DROP TABLE t");
      EXPECT_FALSE(Exists(Dir.File("t.DBF")));
      EXPECT_FALSE(Exists(Dir.File(std::string("t") + f.memo)));
      EXPECT_NE(ErrorOf([&] { Query("select * from t"); }), "(no error)");
      Connection->Disconnect();
    }
  }
}

// A table with a memo opens by its own first byte through a connection of
// every format: it reads, takes inserts and updates of its memo, and stays a
// table of the format that made it (a dBase III one, 0x83, was read as
// dBase IV's memo layout or as a FoxPro table without its memo file).
TEST_F(DBFStatementsTest, AMemoTableOpensByItsHeaderThroughEveryFormat) {
  for (const TFormatCase& made : kFormats) {
    for (const TFormatCase& through : kFormats) {
      SCOPED_TRACE(std::string(made.option) + " through " + through.option);
      Open(made.option);
      Exec("CREATE TABLE t (NAME char(8), NOTE memo)");
      Exec("insert into t values ('one', 'first memo')");
      Connection->Disconnect();
      Open(through.option);
      EXPECT_EQ(Query("select NAME, NOTE from t"), std::vector<std::string>{"one|first memo"});
      Exec("insert into t values ('two', 'second memo')");
      Exec("update t set NOTE = 'changed memo' where NAME = 'one'");
      Connection->Disconnect();
      EXPECT_EQ(uint8_t(ReadFileBytes(Dir.File("t.DBF"))[0]), made.version);
      Open(made.option);
      EXPECT_EQ(Query("select NAME, NOTE from t order by NAME"),
                (std::vector<std::string>{"one|changed memo", "two|second memo"}));
      Exec("DROP TABLE t");
      Connection->Disconnect();
    }
  }
}

// The converter runs again over its output: CREATE TABLE of a name whose
// file was in the folder at connect replaces the file.
TEST_F(DBFStatementsTest, CreateReplacesAFileOfTheFolder) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (A char(3))");
  Exec("insert into t values ('old')");
  Reconnect();
  Exec("CREATE TABLE t (B numeric(4), C char(2))");
  Exec("insert into t values (7, 'ok')");
  EXPECT_EQ(Query("select * from t"), std::vector<std::string>{"7|ok"});
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE TABLE t (X char(1))"); }), "Table \"t\" already exists");
}

// The connection's format decides the new file's, whatever format the file
// it replaces had.
TEST_F(DBFStatementsTest, CreateReplacesAFileOfAnotherFormat) {
  Open("dfFoxPro2");
  Exec("CREATE TABLE t (A char(3), M memo)");
  Connection->Disconnect();
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (A char(3), M memo)");
  EXPECT_EQ(uint8_t(ReadFileBytes(Dir.File("t.DBF"))[0]), 0x83);
  Exec("insert into t values ('x', 'memo text')");
  EXPECT_EQ(Query("select * from t"), std::vector<std::string>{"x|memo text"});
}

TEST_F(DBFStatementsTest, TablesThatAreNotThere) {
  Open("dfdBaseIII");
  for (const char* sql : {"DROP TABLE nope", "PACK nope", "ZAP nope"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf([&] { Exec(sql); }), "Table \"nope\" not found");
  }
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE INDEX i ON nope f"); }), "Table nope not found");
  EXPECT_EQ(ErrorOf([&] { Exec("ALTER TABLE nope ADD c int PRIMARY KEY"); }),
            "Table nope not found");
}

// What the statement lexer refuses; statements the engine classifies never
// reach it, and anything it does not know goes to the engine.
TEST_F(DBFStatementsTest, StatementErrors) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (f char(3))");
  struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"CREATE TEMP TABLE x (a int)", "Unexpected token TEMP"},
      {"DROP VIEW v", "Unexpected token VIEW"},
      {"CREATE INDEX", "IndexName expected"},
      {"CREATE INDEX i ON", "TableName expected"},
      {"CREATE INDEX i ON t (f)", "FieldName expected"},
      {"DROP INDEX i ON 5", "TableName expected"},
      {"ALTER TABLE t ADD c numeric(5) NOT 5", "\"NULL\" expected after \"NOT\" instead of \"5\""},
      // Without a size the token after the type is already an option.
      {"ALTER TABLE t ADD c numeric NOT 5", "\"NULL\" expected after \"NOT\" instead of \"5\""},
      {"ALTER TABLE nope ADD c int PRIMARY KEY", "Table nope not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf([&] { Exec(c.sql); }), c.error);
  }
  // Unknown to the table statements: the engine answers.
  EXPECT_EQ(ErrorOf([&] { Exec("VACUUM nonsense"); }), "unknown database nonsense");
}

// One prepared insert executed again and again while its parameters change
// type, become null and carry texts in and out of ASCII: each row holds what
// its own execution was given, nothing of the execution before.
TEST_F(DBFStatementsTest, APreparedInsertWritesWhatEachExecutionGives) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE p (N numeric(10,0), NAME char(20), V numeric(10,1))");
  auto sql = Construct<TVexSQL>(nullptr);
  sql->SetConnection(Connection.get());
  sql->SQL().SetText("insert into p values (:N, :NAME, :V)");
  sql->Prepare();
  struct {
    const char* name;
    std::function<void(TDAParam& n, TDAParam& name, TDAParam& v)> set;
  } executions[] = {
      {"typed values",
       [](TDAParam& n, TDAParam& name, TDAParam& v) {
         n.SetAsInteger(1);
         name.SetAsString("name 1");
         v.SetAsFloat(1.5);
       }},
      {"every type changes",
       [](TDAParam& n, TDAParam& name, TDAParam& v) {
         n.SetAsString("2");
         name.SetAsInteger(22);
         v.SetAsString("2.5");
       }},
      {"nulls after values",
       [](TDAParam& n, TDAParam& name, TDAParam& v) {
         n.SetAsInteger(3);
         name.Clear();
         v.Clear();
       }},
      {"text outside ASCII",
       [](TDAParam& n, TDAParam& name, TDAParam& v) {
         n.SetAsFloat(4);
         name.SetAsString("Привет мир");
         v.SetAsInteger(4);
       }},
      {"ASCII again, longer",
       [](TDAParam& n, TDAParam& name, TDAParam& v) {
         n.SetAsInteger(5);
         name.SetAsString("a longer name five");
         v.SetAsFloat(-0.5);
       }},
      {"one character outside ASCII at the end",
       [](TDAParam& n, TDAParam& name, TDAParam& v) {
         n.SetAsInteger(6);
         name.SetAsString("six б");
         v.SetAsFloat(6);
       }},
  };
  for (const auto& e : executions) {
    SCOPED_TRACE(e.name);
    e.set(*sql->ParamByName("N"), *sql->ParamByName("NAME"), *sql->ParamByName("V"));
    ASSERT_EQ(ErrorOf([&] { sql->Execute(); }), "(no error)");
  }
  EXPECT_EQ(Query("SELECT N, NAME, V FROM p ORDER BY N"),
            (std::vector<std::string>{"1|name 1|1.5", "2|22|2.5", "3|NULL|NULL", "4|Привет мир|4",
                                      "5|a longer name five|-0.5", "6|six б|6"}));
}

// A name in each quoting form the engine reads: the statements take the bare
// name, so the file is "<name>.DBF" (UTF-8 on disk, as the folder scan reads
// file names) and every later statement, in any form, reaches the same table.
TEST_F(DBFStatementsTest, NamesInEveryQuotingForm) {
  auto doubled = [](const std::string& name, char quote) {
    std::string text;
    for (char c : name) text += c == quote ? std::string(2, c) : std::string(1, c);
    return text;
  };
  const struct {
    const char* form;
    std::function<std::string(const std::string&)> quote;
  } forms[] = {
      {"double quotes", [&](const std::string& n) { return "\"" + doubled(n, '"') + "\""; }},
      {"brackets", [](const std::string& n) { return "[" + n + "]"; }},
      {"backticks", [&](const std::string& n) { return "`" + doubled(n, '`') + "`"; }},
      {"single quotes", [&](const std::string& n) { return "'" + doubled(n, '\'') + "'"; }},
  };
  const char* names[] = {"order", "my table", "таблица", "a\"b", "a`b", "it's"};
  Open("dfdBaseIII");
  for (const auto& form : forms) {
    for (const std::string name : names) {
      SCOPED_TRACE(std::string(form.form) + ": " + name);
      const std::string quoted = form.quote(name);
      // The other forms of the same name reach the table too.
      const std::string other = forms[(&form - forms + 1) % std::size(forms)].quote(name);
      Exec("CREATE TABLE " + quoted + " (c char(5))");
      EXPECT_EQ(FolderTables(), std::vector<std::string>{name + ".DBF"});
      Exec("INSERT INTO " + quoted + " VALUES ('x')");
      Exec("INSERT INTO " + other + " VALUES ('y')");
      EXPECT_EQ(Query("SELECT c FROM " + quoted + " ORDER BY c"),
                (std::vector<std::string>{"x", "y"}));
      Reconnect();
      EXPECT_EQ(Query("SELECT count(*) FROM " + other), std::vector<std::string>{"2"});
      Exec("DROP TABLE " + quoted + ";");
      EXPECT_TRUE(FolderTables().empty());
      EXPECT_NE(ErrorOf([&] { Query("SELECT * FROM " + quoted); }), "(no error)");
    }
  }
}

// Column, index and table names in quoting forms through the other table
// statements.
TEST_F(DBFStatementsTest, QuotedNamesInTheOtherStatements) {
  Open("dfdBaseIV");
  Exec("CREATE TABLE [order] ([select] numeric(4), \"a\"\"b\" char(3), `my col` char(2))");
  Exec("INSERT INTO \"order\" VALUES (1, 'q', 'm')");
  EXPECT_EQ(Query("SELECT [select], [a\"b], \"my col\" FROM [order]"),
            std::vector<std::string>{"1|q|m"});
  Exec("ALTER TABLE `order` ADD [group] char(2)");
  Exec("ALTER TABLE \"order\" ALTER COLUMN \"group\" char(4)");
  Exec("INSERT INTO [order] VALUES (2, 'r', 'n', 'gg')");
  Exec("CREATE INDEX [by select] ON [order] \"select\"");
  Exec("REINDEX 'order'");
  EXPECT_EQ(Query("SELECT \"group\" FROM [order] WHERE [select] = 2"),
            std::vector<std::string>{"gg"});
  Exec("DROP INDEX \"by select\" ON [order]");
  Exec("DELETE FROM [order] WHERE [select] = 1");
  Exec("PACK [order]");
  Exec("ALTER TABLE [order] DROP COLUMN [group]");
  EXPECT_EQ(Query("SELECT * FROM [order]"), std::vector<std::string>{"2|r|n"});
  Exec("ZAP `order`");
  EXPECT_TRUE(Query("SELECT * FROM [order]").empty());
  Exec("DROP TABLE [order]");
  EXPECT_TRUE(FolderTables().empty());
}

// A name the statements cannot read is an error, and no file comes of it.
TEST_F(DBFStatementsTest, NamesThatDoNotReadAreErrors) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (c char(5))");
  const struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"CREATE TABLE [order (c char(5))", "TableName expected"},
      {"CREATE TABLE \"order (c char(5))", "TableName expected"},
      {"CREATE TABLE \"a\"\" (c char(5))", "TableName expected"},
      {"CREATE TABLE \"\" (c char(5))", "TableName expected"},
      {"CREATE TABLE [] (c char(5))", "TableName expected"},
      {"CREATE TABLE (c char(5))", "TableName expected"},
      {"CREATE TABLE main.x (c char(5))", "Unexpected token ."},
      {"CREATE TABLE [a] [b] (c char(5))", "Unexpected token [b]"},
      {"CREATE TABLE \"../x\" (c char(5))",
       "Table name \"../x\" holds \"/\" or a NUL character: it names no file of the folder"},
      {"DROP TABLE [t", "TableName expected"},
      {"DROP TABLE t u", "Unexpected token u"},
      {"PACK [t", "TableName expected"},
      {"ZAP t; t", "Unexpected token t"},
      {"REINDEX `t", "TableName expected"},
      {"ALTER TABLE [t ADD c char(2)", "TableName expected"},
      {"ALTER TABLE t ADD [c char(2)", "FieldName expected"},
      {"CREATE INDEX [i ON t c", "IndexName expected"},
      {"CREATE INDEX i ON t \"c", "FieldName expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ErrorOf([&] { Exec(c.sql); }), c.error);
    EXPECT_EQ(FolderTables(), std::vector<std::string>{"t.DBF"});
  }
  EXPECT_EQ(Query("SELECT count(*) FROM t"), std::vector<std::string>{"0"});
  // A column name with a doubled quote that cannot be handed on in brackets.
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE TABLE u (\"a]\"\"b\" char(2))"); }), "FieldName expected");
}

// PACK and ZAP on a table created in the connection and on one that was in
// the folder at connect; the table is registered again after each.
TEST_F(DBFStatementsTest, PackAndZap) {
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "folder table" : "new table");
    Open("dfdBaseIII");
    Exec("CREATE TABLE t (N numeric(3), M memo)");
    for (int i = 1; i <= 4; ++i)
      Exec("insert into t values (" + std::to_string(i) + ", 'm" + std::to_string(i) + "')");
    Exec("delete from t where N in (1, 3)");
    if (reconnect) Reconnect();
    Exec("PACK t");
    EXPECT_EQ(Query("select N, M from t"), (std::vector<std::string>{"2|m2", "4|m4"}));
    const auto lines = RunPython(
        "import dbfread\n"
        "t = dbfread.DBF('" +
        Dir.File("t.DBF") +
        "')\n"
        "print(len(t.deleted), len(t))\n");
    EXPECT_EQ(lines, std::vector<std::string>{"0 2"});
    if (reconnect) Reconnect();
    Exec("PACK DBF t");
    Exec("PACK MEMO t");
    Exec("ZAP t");
    EXPECT_TRUE(Query("select * from t").empty());
    Exec("insert into t values (9, 'again')");
    EXPECT_EQ(Query("select N, M from t"), std::vector<std::string>{"9|again"});
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

// The table registered anew after CREATE TABLE carries the connection's
// settings: a dBase IV table without memo (first byte 0x03, which names no
// format) keeps its MDX up to date through the inserts that follow.
TEST_F(DBFStatementsTest, NewRegistrationKeepsTheIndex) {
  Open("dfdBaseIV");
  Exec("CREATE TABLE t (K numeric(4), NAME char(4), PRIMARY KEY (K))");
  EXPECT_EQ(uint8_t(ReadFileBytes(Dir.File("t.DBF"))[0]), 0x03);
  for (int k : {3, 1, 2}) Exec("insert into t values (" + std::to_string(k) + ", 'n')");
  Connection->Disconnect();
  auto table = MakeTable(dfdBaseIV, Dir.Path(), "t");
  table->Open();
  TDBFIndexFile& index = *table->IndexFile();
  std::vector<int32_t> records;
  PDBFLinkedListEntry first = index.GetLeftmostEntry(0);
  PDBFLinkedListEntry last = index.GetRightmostEntry(0);
  index.FillListByEntries(first, last, 0, records);
  FreeLinkedList(first);
  FreeLinkedList(last);
  EXPECT_EQ(records, (std::vector<int32_t>{2, 3, 1}));  // by key 1, 2, 3
}

// ALTER TABLE adds, changes and drops fields on every format, on a table
// created in the connection and on one that was in the folder at connect;
// dbfread reads the result.
TEST_F(DBFStatementsTest, AlterOnEveryFormat) {
  for (const TFormatCase& f : kFormats) {
    for (bool reconnect : {false, true}) {
      SCOPED_TRACE(std::string(f.option) + (reconnect ? " after reconnect" : ""));
      Open(f.option);
      Exec("CREATE TABLE t (A char(4))");
      Exec("insert into t values ('x')");
      if (reconnect) Reconnect();
      Exec("ALTER TABLE t ADD N numeric(6,2)");
      Exec("insert into t values ('y', 1.5)");
      if (reconnect) Reconnect();
      Exec("ALTER TABLE t ALTER COLUMN A char(8)");
      Exec("insert into t values ('longer', 2)");
      if (reconnect) Reconnect();
      Exec("ALTER TABLE t DROP A");
      // The record that was there before the field holds it blank.
      EXPECT_EQ(Query("select N from t where rowid > 1 order by rowid"),
                (std::vector<std::string>{"1.5", "2"}));
      EXPECT_EQ(Query("select count(*) from t where rowid = 1 and (N is null or N = 0)"),
                std::vector<std::string>{"1"});
      Connection->Disconnect();
      if (std::string(f.option) == "dfdBaseVII") {  // dbfread reads no dBase VII descriptors
        Connection->Connect();
        Exec("DROP TABLE t");
        Connection->Disconnect();
        continue;
      }
      const auto lines = RunPython(
          "import dbfread\n"
          "t = dbfread.DBF('" +
          Dir.File("t.DBF") +
          "')\n"
          "print([f.name for f in t.fields if not f.name.startswith('_')], len(t))\n");
      EXPECT_EQ(lines, std::vector<std::string>{"['N'] 3"});
      Connection->Connect();
      Exec("DROP TABLE t");
      Connection->Disconnect();
    }
  }
}

// CREATE INDEX i ON t f makes a tag that serves WHERE on f, kept through
// later inserts; REINDEX rebuilds it; DROP INDEX removes it. dBase IV (MDX)
// and FoxPro (CDX).
TEST_F(DBFStatementsTest, IndexStatements) {
  for (const char* format : {"dfdBaseIV", "dfFoxPro2", "dfVisualFoxPro"}) {
    for (bool reconnect : {false, true}) {
      SCOPED_TRACE(std::string(format) + (reconnect ? " after reconnect" : ""));
      Open(format);
      Exec("CREATE TABLE t (K numeric(4), NAME char(6))");
      for (int i = 0; i < 30; ++i)
        Exec("insert into t values (" + std::to_string(i % 6) + ", 'n" + std::to_string(i) + "')");
      if (reconnect) Reconnect();
      Exec("CREATE INDEX kk ON t K");
      Exec("insert into t values (3, 'late')");
      Exec("delete from t where NAME = 'n9'");
      if (reconnect) Reconnect();
      for (const char* op : {"=", ">=", "<", "<>"}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(Query(std::string("select rowid from t where K ") + op + " 3 order by 1"),
                  Query(std::string("select rowid from t where K + 0 ") + op + " 3 order by 1"));
      }
      EXPECT_EQ(Query("select count(*) from t where K = 3"), std::vector<std::string>{"5"});
      Exec("REINDEX t");
      EXPECT_EQ(Query("select count(*) from t where K = 3"), std::vector<std::string>{"5"});
      if (reconnect) Reconnect();
      Exec("DROP INDEX kk ON t");
      EXPECT_EQ(Query("select count(*) from t where K = 3"), std::vector<std::string>{"5"});
      Exec("DROP TABLE t");
      Connection->Disconnect();
    }
  }
}

// A refused table statement says what it was asked and why, in the words of
// the statement and of the connection: the type as written, the format the
// connection names (dBase IV and V tables share one class, whose own name is
// dfdBaseV), the index it was to make, the tag it was to drop.
TEST_F(DBFStatementsTest, RefusalsNameWhatWasAsked) {
  struct TCase {
    const char* Format;
    std::vector<std::string> Before;  // statements that go through first
    const char* Statement;
    const char* Error;
  };
  const TCase cases[] = {
      {"dfdBaseIV",
       {},
       "CREATE TABLE bad (A varchar(10))",
       "Field type varchar not allowed for table type dfdBaseIV"},
      {"dfdBaseIV",
       {},
       "CREATE TABLE bad (A integer)",
       "Field type integer not allowed for table type dfdBaseIV"},
      {"dfdBaseIV",
       {},
       "CREATE TABLE bad (A TimeStamp)",
       "Field type TimeStamp not allowed for table type dfdBaseIV"},
      {"dfdBaseV",
       {},
       "CREATE TABLE bad (A varchar(10))",
       "Field type varchar not allowed for table type dfdBaseV"},
      {"dfdBaseIII",
       {},
       "CREATE TABLE bad (A currency)",
       "Field type currency not allowed for table type dfdBaseIII"},
      {"dfVisualFoxPro",
       {},
       "CREATE TABLE bad (A timestamp)",
       "Field type timestamp not allowed for table type dfVisualFoxPro"},
      // A memo table of dBase IV has the file form of dBase V.
      {"dfdBaseIV",
       {"CREATE TABLE t (A char(3), M memo)"},
       "ALTER TABLE t ADD B varchar(5)",
       "Field type varchar not allowed for table type dfdBaseIV"},
      {"dfdBaseIV",
       {"CREATE TABLE t (A char(3))"},
       "ALTER TABLE t ADD B integer",
       "Field type integer not allowed for table type dfdBaseIV"},
      // A tag the format cannot key: the index asked for, and what takes one.
      {"dfdBaseIV",
       {"CREATE TABLE tab1 (col1 float(10,2), col2 char(4))"},
       "CREATE INDEX i ON tab1 col1",
       "tab1.DBF: field col1 of type float cannot take index i: a dfdBaseIV table takes tags "
       "on char, numeric and date fields"},
      {"dfdBaseIV",
       {},
       "CREATE TABLE tab1 (col1 float(10,2), PRIMARY KEY (col1))",
       "tab1.DBF: field col1 of type float cannot be a primary key: a dfdBaseIV table takes "
       "tags on char, numeric and date fields"},
      {"dfdBaseVII",
       {"CREATE TABLE t (L logical)"},
       "CREATE INDEX il ON t L",
       "t.DBF: field L of type logical cannot take index il: a dfdBaseVII table takes tags on "
       "char, numeric, date, integer, autoinc and timestamp fields"},
      {"dfFoxPro2",
       {"CREATE TABLE t (L logical)"},
       "CREATE INDEX il ON t L",
       "t.DBF: field L of type logical cannot take index il: a dfFoxPro2 table takes tags on "
       "char, numeric and date fields"},
      {"dfVisualFoxPro",
       {"CREATE TABLE t (L logical)"},
       "CREATE INDEX il ON t L",
       "t.DBF: field L of type logical cannot take index il: a dfVisualFoxPro table takes tags "
       "on char, numeric, float, date, integer, autoinc, datetime, currency, double, varchar "
       "and varbinary fields"},
      // A second tag on a field that has one: the tag that has it.
      {"dfVisualFoxPro",
       {"CREATE TABLE t (a char(4))", "CREATE INDEX ia ON t a"},
       "CREATE INDEX ia2 ON t a",
       "Index IA already exists on a: a CDX file keeps one tag per key, so index ia2 is not "
       "made"},
      {"dfFoxPro2",
       {"CREATE TABLE t (a char(4))", "CREATE INDEX ia ON t a"},
       "CREATE INDEX ia2 ON t a",
       "Index IA already exists on a: a CDX file keeps one tag per key, so index ia2 is not "
       "made"},
      // Formats without index files.
      {"dfdBaseIII",
       {"CREATE TABLE t (a char(4))"},
       "CREATE INDEX ia ON t a",
       "CREATE INDEX is not supported"},
      {"dfHiPerSix",
       {"CREATE TABLE t (a char(4))"},
       "CREATE INDEX ia ON t a",
       "CREATE INDEX is not supported"},
      // A tag that does not exist, on tables with tags, without any, and
      // once dropped.
      {"dfdBaseIV",
       {"CREATE TABLE t1 (a char(4))"},
       "DROP INDEX nosuch ON t1",
       "Index NOSUCH not found"},
      {"dfdBaseIV",
       {"CREATE TABLE t1 (a char(4))", "CREATE INDEX ia ON t1 a"},
       "DROP INDEX nosuch ON t1",
       "Index NOSUCH not found"},
      {"dfdBaseIV",
       {"CREATE TABLE t1 (a char(4))", "CREATE INDEX ia ON t1 a", "DROP INDEX ia ON t1"},
       "DROP INDEX ia ON t1",
       "Index IA not found"},
      {"dfdBaseIII",
       {"CREATE TABLE t1 (a char(4))"},
       "DROP INDEX nosuch ON t1",
       "Index nosuch not found"},
      {"dfHiPerSix",
       {"CREATE TABLE t1 (a char(4))"},
       "DROP INDEX nosuch ON t1",
       "Index nosuch not found"},
      {"dfVisualFoxPro",
       {"CREATE TABLE t1 (a char(4))"},
       "DROP INDEX nosuch ON t1",
       "Index nosuch not found"},
      {"dfVisualFoxPro",
       {"CREATE TABLE t1 (a char(4))", "CREATE INDEX ia ON t1 a", "DROP INDEX ia ON t1"},
       "DROP INDEX ia ON t1",
       "Index ia not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Format) + ": " + c.Statement);
    Open(c.Format);
    for (const std::string& sql : c.Before) Exec(sql);
    EXPECT_EQ(ErrorOf([&] { Exec(c.Statement); }), c.Error);
    Connection->Disconnect();
    for (const auto& entry : fs::directory_iterator(Dir.Path())) fs::remove(entry.path());
  }
}

// dBase IV keeps a second tag on a field that has one, as other programs do.
TEST_F(DBFStatementsTest, ASecondTagOnOneFieldInDBaseIV) {
  Open("dfdBaseIV");
  Exec("CREATE TABLE t (a char(4))");
  Exec("insert into t values ('x')");
  Exec("CREATE INDEX ia ON t a");
  Exec("CREATE INDEX ia2 ON t a");
  Exec("insert into t values ('y')");
  EXPECT_EQ(Query("select a from t where a = 'y'"), std::vector<std::string>{"y"});
  Exec("DROP INDEX ia ON t");
  EXPECT_EQ(Query("select a from t where a = 'x'"), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace vex::test
