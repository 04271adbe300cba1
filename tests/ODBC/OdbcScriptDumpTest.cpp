// Scripts and dumps on the SQLite ODBC driver, through TODBCScriptProcessor
// and TCustomODBCDumpProcessor: the statement splitting table and the dump
// round trip of the linked-engine tests (tests/support/ScriptDumpCases.h),
// the database read afterwards with the sqlite3 command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DADump.h"
#include "DAScript.h"
#include "ODBCServices.h"
#include "OdbcTestSupport.h"
#include "ScriptDumpCases.h"
#include "Vex.h"

namespace vex::test {
namespace {

class TOdbcCaseScript : public TDAScript {
  VEX_CLASS(TOdbcCaseScript, TDAScript)

 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() const override {
    return &TODBCScriptProcessor::StaticClass();
  }
};

class TOdbcCaseDump : public TDADump {
  VEX_CLASS(TOdbcCaseDump, TDADump)

 public:
  using TDADump::TDADump;
  TDADumpProcessorClass GetProcessorClass() const override {
    return &TCustomODBCDumpProcessor::StaticClass();
  }
  std::string GetTableNames() const override { return FTableNames; }
  void SetTableNames(const std::string& Value) override { FTableNames = Value; }

 protected:
  std::unique_ptr<TDAScript> CreateScript() override { return Construct<TOdbcCaseScript>(nullptr); }
  std::string GetHeader() const override { return "-- ODBC case dump"; }

 private:
  std::string FTableNames;
};

class OdbcScriptDump : public OdbcTest {
 protected:
  // A connection of the ODBC provider to a database file, not connected:
  // each script run and each dump connects and disconnects, so that the
  // sqlite3 command finds the file free between them. Texts as UTF-16, so
  // that every character reaches the dump.
  std::unique_ptr<TVexConnection> Connection(const std::string& db) {
    auto connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("ODBC");
    connection->SetServerName("DRIVER=SQLite3;Database=" + db);
    connection->SpecificOptions().Add("ODBC.UseUnicode=True");
    return connection;
  }

  // sqlite3's output for SQL given as one argument (a script on its input
  // would lose the CR of a CR LF inside a value).
  static std::string SqliteOn(const std::string& db, const std::string& sql) {
    std::string quoted;
    for (char c : sql) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    int status = 0;
    const std::string out = RunCommand("sqlite3 '" + db + "' '" + quoted + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }
};

// A statement counts as handed over when it ran or when the driver refused
// it. One case does not apply to the driver as it stands: the driver looks
// for a ";" outside quotes but not outside comments, and so refuses both
// statements of "quoted strings and comments hold the delimiter" ("only one
// SQL statement allowed"); the script still hands each over whole.
TEST_F(OdbcScriptDump, ScriptSplitsStatementsAtTheDelimiter) {
  const std::string db = FTemp->File("script.db");
  SqliteOn(db, "create table t (v);");
  auto connection = Connection(db);
  auto script = Construct<TOdbcCaseScript>(nullptr);
  script->SetConnection(connection.get());
  std::vector<std::string> handed;
  std::vector<std::string> refused;
  script->SetAfterExecute([&](TObject*, const std::string& sql) { handed.push_back(sql); });
  script->SetOnError(
      [&](TObject*, const std::exception& e, const std::string& sql, TErrorAction& action) {
        handed.push_back(sql);
        refused.push_back(e.what());
        action = eaContinue;
      });
  const std::string commentCase = "quoted strings and comments hold the delimiter";
  for (const TScriptSplitCase& c : ScriptSplitCases()) {
    SCOPED_TRACE(c.name);
    SqliteOn(db, "delete from t;");
    handed.clear();
    refused.clear();
    script->SetDelimiter(c.delimiter);
    script->SQL().SetText(c.text);
    script->Execute();
    EXPECT_EQ(handed, c.statements);
    if (c.name == commentCase) {
      ASSERT_EQ(refused.size(), 2u);
      for (const std::string& message : refused)
        EXPECT_NE(message.find("only one SQL statement allowed"), std::string::npos) << message;
      EXPECT_EQ(SqliteOn(db, "select v from t order by rowid;"), "");
    } else {
      EXPECT_EQ(refused, std::vector<std::string>());
      EXPECT_EQ(SqliteOn(db, "select v from t order by rowid;"), c.values);
    }
  }
}

// What of the table of every column kind does not apply to the driver, and
// why; each is taken out of the source (or of the comparison) first.
struct TDriverException {
  const char* what;
  const char* sql;  // run on the source before the dump
};

const TDriverException kDriverExceptions[] = {
    // The driver keeps 15 significant digits of a real: the comparison
    // reads r at 15 digits, and the largest real becomes one the 15 digits
    // still hold (rounded up to 16 it would overflow to -Inf).
    {"reals of 17 digits", "update t set r = -1.79769313486231e308 where id = 3;"},
    // The driver has no wide entry points: the driver manager converts each
    // statement for it, and a character outside the Basic Multilingual
    // Plane makes that conversion narrow every character of the statement
    // to its low byte, so the restore fails (the value is read and dumped
    // intact; characters of the plane, such as "Ω Ж €", restore).
    {"characters outside the BMP", "update t set s = replace(s, ' 😀', '') where id = 2;"},
    // A value longer than the 255 bytes the driver describes for a "blob"
    // column cannot be read into the fixed-size field and is refused.
    {"blob longer than 255 bytes", "update t set b = substr(b, 1, 255) where length(b) > 255;"},
};

// The driver describes a column declared "blob" as SQL_BINARY of 255
// bytes, which the provider reads as fixed-size bytes (a shorter value comes
// back padded with zeros, a longer one refused): column b is left out of the
// comparison; all 256 byte values still go through vb.
std::string DriverCompare() {
  std::string sql = kEveryKindCompare;
  const auto replace = [&](const std::string& from, const std::string& to) {
    const size_t at = sql.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) sql.replace(at, from.size(), to);
  };
  replace("hex(r), quote(r)", "printf('%.15g', r)");
  replace("typeof(b), hex(b), ", "");
  return sql;
}

TEST_F(OdbcScriptDump, EveryKindTableSurvivesTheRoundTrip) {
  const std::string source = FTemp->File("src.db");
  SqliteOn(source, kEveryKindCreateTable);
  SqliteOn(source, EveryKindRows());
  for (const TDriverException& e : kDriverExceptions) SqliteOn(source, e.sql);
  const std::string compare = DriverCompare();
  const std::string expected = SqliteOn(source, compare);
  ASSERT_EQ(SplitLines(expected).size(), 5u);

  auto connection = Connection(source);
  auto dump = Construct<TOdbcCaseDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->SetTableNames("t");
  dump->Backup();

  // The dump's SQL lines, as UTF-8 text, run by the sqlite3 command into a
  // fresh database holding the table.
  const std::string copy1 = FTemp->File("copy1.db");
  SqliteOn(copy1, kEveryKindCreateTable);
  SqliteOn(copy1, "\n" + dump->SQL().Text());  // not an option: "--" starts it
  EXPECT_EQ(SqliteOn(copy1, compare), expected) << dump->SQL().Text();

  // Restored by the dump itself into another.
  const std::string copy2 = FTemp->File("copy2.db");
  SqliteOn(copy2, kEveryKindCreateTable);
  TStringList lines;
  lines.Assign(&dump->SQL());
  dump.reset();
  connection = Connection(copy2);
  dump = Construct<TOdbcCaseDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->SQL().Assign(&lines);
  dump->Restore();
  EXPECT_EQ(SqliteOn(copy2, compare), expected);
}

// The dump of the ODBC road keeps the names it is given: only those tables
// are written (a dump that lost them wrote every table of the database).
TEST_F(OdbcScriptDump, DumpOfNamedTablesWritesThoseTablesAlone) {
  const std::string db = FTemp->File("named.db");
  SqliteOn(db,
           "create table a (x integer); insert into a values (1);"
           "create table b (y integer); insert into b values (2);"
           "create table c (z integer); insert into c values (3);");
  auto connection = Connection(db);
  auto dump = Construct<TCustomODBCDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->Options().SetGenerateHeader(false);
  struct Case {
    const char* names;
    std::vector<std::string> lines;
  } cases[] = {
      {"b", {"", "DELETE FROM b;", "INSERT INTO b VALUES (2);"}},
      {"c,a",
       {"", "DELETE FROM c;", "INSERT INTO c VALUES (3);", "", "DELETE FROM a;",
        "INSERT INTO a VALUES (1);"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    dump->SetTableNames(c.names);
    EXPECT_EQ(dump->TableNames(), c.names);
    dump->Backup();
    std::vector<std::string> lines;
    for (int i = 0; i < dump->SQL().Count(); ++i) lines.push_back(dump->SQL()[i]);
    EXPECT_EQ(lines, c.lines);
  }
}

// Rows stream forward through the ODBC road's unidirectional query: the
// progress still counts against every row of the table, and the rows come
// back whole after a run through the dump's own restore.
TEST_F(OdbcScriptDump, StreamedBackupReportsProgressAndRestores) {
  const std::string db = FTemp->File("rows.db");
  SqliteOn(db,
           "create table t (i integer, s text);"
           "with recursive n(k) as (select 1 union all select k + 1 from n where k < 4)"
           " insert into t select k, 'row ' || k from n;");
  auto connection = Connection(db);
  auto dump = Construct<TCustomODBCDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->SetTableNames("t");
  std::vector<int> percents;
  dump->SetOnBackupProgress(
      [&](TObject*, const std::string&, int, int, int pct) { percents.push_back(pct); });
  const std::string file = FTemp->File("t.sql");
  dump->BackupToFile(file);
  EXPECT_EQ(percents, (std::vector<int>{25, 50, 75, 100}));

  const std::string copy = FTemp->File("copy.db");
  SqliteOn(copy, "create table t (i integer, s text);");
  dump.reset();
  connection = Connection(copy);
  dump = Construct<TCustomODBCDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->RestoreFromFile(file);
  EXPECT_EQ(SqliteOn(copy, "select i, s from t order by i;"),
            "1|row 1\n2|row 2\n3|row 3\n4|row 4\n");
}

// The file a backup writes through the driver's default (ANSI) road, byte for
// byte: integers, reals, text with a quote, bytes, time stamps with and
// without milliseconds (also before 1900 and on the first day), NULL in every column, text in the
// code page, long values that span several fetch pieces, and empty long text and bytes (the
// driver answers length 0 for them), which stay apart from NULL.
TEST_F(OdbcScriptDump, FileBackupWritesEveryValueKindExactly) {
  const std::string db = FTemp->File("kinds.db");
  SqliteOn(db,
           "create table t (i integer, r real, s text, b longvarbinary, ts timestamp);"
           "insert into t values (1, 0.5, 'it''s', x'00ff10', '2020-09-13 12:26:41.001');"
           "insert into t values (2, null, null, null, null);"
           "insert into t values (3, -2.25, ' ', x'20', '2021-01-02 03:04:05');"
           "insert into t values (4, 1e300, char(1055, 1088, 1080), x'7f80',"
           " '1999-12-31 23:59:59.999');"
           "insert into t values (5, 3, replace(hex(zeroblob(40000)), '00', 'aa'),"
           " zeroblob(70000), '2000-02-29 00:00:00');"
           "insert into t (i, ts) values (6, '1800-06-15 12:30:00.250');"
           "insert into t (i, ts) values (7, '0001-01-01 00:00:00');"
           "insert into t (i, s, b) values (8, '', x'');");
  auto connection = Construct<TVexConnection>(nullptr);
  connection->SetLoginPrompt(false);
  connection->SetProviderName("ODBC");
  connection->SetServerName("DRIVER=SQLite3;Database=" + db);
  auto dump = Construct<TCustomODBCDump>(nullptr);
  dump->SetConnection(connection.get());
  dump->Options().SetGenerateHeader(false);
  dump->SetTableNames("t");
  const std::string file = FTemp->File("kinds.sql");
  dump->BackupToFile(file);
  std::string expected =
      "\r\nDELETE FROM t;\r\n"
      "INSERT INTO t VALUES (1, 0.5, 'it''s', X'00FF10', '2020-09-13 12:26:41.001');\r\n"
      "INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL);\r\n"
      "INSERT INTO t VALUES (3, -2.25, ' ', X'20', '2021-01-02 03:04:05');\r\n"
      "INSERT INTO t VALUES (4, 1e+300, '\xCF\xF0\xE8', X'7F80', '1999-12-31 23:59:59.999');\r\n";
  expected += "INSERT INTO t VALUES (5, 3.0, '" + std::string(80000, 'a') + "', X'" +
              std::string(140000, '0') +
              "', '2000-02-29 00:00:00');\r\n"
              "INSERT INTO t VALUES (6, NULL, NULL, NULL, '1800-06-15 12:30:00.250');\r\n"
              "INSERT INTO t VALUES (7, NULL, NULL, NULL, '0001-01-01 00:00:00');\r\n"
              "INSERT INTO t VALUES (8, NULL, '', X'', NULL);\r\n";
  const std::string written = ReadFileBytes(file);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << written.substr(0, 600);
}

}  // namespace
}  // namespace vex::test
