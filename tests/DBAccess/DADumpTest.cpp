// Table dumps on the linked engine: a table of every column kind is dumped,
// the dump is run by the sqlite3 command and restored by TDADump into fresh
// databases, and sqlite3 compares the copies with the source by hex() and
// typeof(). Values by field type, options, streams and progress.
#include <gtest/gtest.h>

#include <cmath>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "LiteScript.h"
#include "LiteVexProvider.h"
#include "ScriptDumpCases.h"
#include "SqlTimSt.h"
#include "Streams.h"
#include "SysUtils.h"
#include "TempDir.h"
#include "VectorDataSet.h"

namespace vex {
namespace {

using test::TLiteTestDump;

// The items of a string list.
std::vector<std::string> Lines(const TStrings& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

using test::AllBytesLiteral;
const char* const kCreateTable = test::kEveryKindCreateTable;
const char* const kCompare = test::kEveryKindCompare;

class DADumpTest : public testing::Test {
 protected:
  // Each test begins on src.db in its own temporary directory. Tests that restore elsewhere move
  // to another file with UseDatabase.
  void SetUp() override { UseDatabase(Db("src.db")); }
  void TearDown() override {
    // The dump goes before the connection it is linked to, the same order UseDatabase keeps.
    // ConnectionGoingFirstClearsTheLink tests the reverse.
    dump.reset();
    connection.reset();
  }
  std::string Db(const std::string& name) const { return dir.File(name); }
  std::string Sqlite(const std::string& db, const std::string& sql) {
    return test::Sqlite(db, sql);
  }
  // Replaces both the connection and the dump. Table names, options, event handlers and the SQL
  // text of the old dump are lost, so a test must save what it still needs first and set its
  // handlers afterwards.
  void UseDatabase(const std::string& db) {
    dump.reset();
    connection = test::NewLiteConnection(db);
    // Text columns as UTF-16 memos: every character reaches the dump.
    connection->CreateIConnection();
    // The property lives on the inner connection, which is why that object is created explicitly
    // above, before anything has connected.
    connection->IConnection()->SetProp(prUseUnicode, Variant(true));
    dump = Construct<TLiteTestDump>(nullptr);
    dump->SetConnection(connection.get());
  }
  // Fills the table through the sqlite3 command and not through the engine under test, so the
  // source values do not depend on the code being checked.
  void MakeEveryKindTable(const std::string& db) {
    Sqlite(db, kCreateTable);
    Sqlite(db, test::EveryKindRows());
  }

  // Declared first and therefore destroyed last, after the connection to the files inside it is
  // gone.
  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TLiteTestDump> dump;
};

TEST_F(DADumpTest, EveryByteValueSurvivesTheRoundTrip) {
  MakeEveryKindTable(Db("src.db"));
  dump->SetTableNames("t");
  dump->Backup();
  const std::string source = Sqlite(Db("src.db"), kCompare);
  // Guards the comparisons below: if the query returned nothing, an empty source would equal an
  // empty copy and the test would prove nothing.
  ASSERT_EQ(test::SplitLines(source).size(), 5u);

  // The dump's SQL lines, as UTF-8 text, run by the sqlite3 command (as
  // one argument: its line reader would drop the CR of a CR LF inside a
  // value).
  Sqlite(Db("copy1.db"), kCreateTable);
  Sqlite(Db("copy1.db"), "\n" + dump->SQL().Text());  // not an option: "--" starts it
  EXPECT_EQ(Sqlite(Db("copy1.db"), kCompare), source);

  // Restored by the dump itself into another fresh database.
  TStringList lines;
  // A copy is needed because UseDatabase destroys the dump together with its SQL list; the lines
  // are handed to the new dump before Restore.
  lines.Assign(&dump->SQL());
  Sqlite(Db("copy2.db"), kCreateTable);
  UseDatabase(Db("copy2.db"));
  dump->SQL().Assign(&lines);
  dump->Restore();
  EXPECT_EQ(Sqlite(Db("copy2.db"), kCompare), source);
}

TEST_F(DADumpTest, FileBackupAndRestoreKeepEveryRow) {
  // A file gets ANSI text: a table without characters outside the code page.
  Sqlite(Db("src.db"), kCreateTable);
  // The first row has a doubled quote, Cyrillic letters and every byte value in the blob. The
  // second sets only the id, so columns without a given value make the trip as well.
  Sqlite(Db("src.db"), "insert into t values (1, 5, 2.5, 'Жж ''q''', 'ё', " + AllBytesLiteral() +
                           ", X'0001', 1, '2024-01-02', '01:02:03', '2024-01-02 01:02:03');"
                           "insert into t (id) values (2);");
  dump->SetTableNames("t");
  dump->BackupToFile(Db("dump.sql"));
  const std::string bytes = test::ReadFileBytes(Db("dump.sql"));
  EXPECT_NE(bytes.find("'\xC6\xE6 ''q'''"), std::string::npos);  // "Жж" in code page 1251
  Sqlite(Db("copy.db"), kCreateTable);
  UseDatabase(Db("copy.db"));
  std::vector<int> progress;
  // Set after UseDatabase, since the handler belongs to the dump object that call has just
  // created.
  dump->SetOnRestoreProgress([&](TObject*, int percent) { progress.push_back(percent); });
  dump->RestoreFromFile(Db("dump.sql"));
  EXPECT_EQ(Sqlite(Db("copy.db"), kCompare), Sqlite(Db("src.db"), kCompare));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // The exact percentages depend on the length of the text, so only their order is checked: they
  // may repeat but never fall, and the last one is 100.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1], progress[i]);
}

TEST_F(DADumpTest, StreamBackupStopsAtACharacterOutsideTheCodePage) {
  Sqlite(Db("src.db"), kCreateTable);
  Sqlite(Db("src.db"),
         "insert into t (id, s) values (1, 'Жж'); insert into t (id, s) values (2, 'Ω');");
  // Record 1 fits code page 1251 and record 2 does not, since that page has no capital omega. The
  // failure therefore comes partway through the table, after one good record.
  dump->SetTableNames("t");
  TMemoryStream stream;
  try {
    dump->BackupToStream(stream);
    ADD_FAILURE() << "backup reported success";
  } catch (const EDatabaseError& e) {
    const std::string message = e.what();
    // The message has to lead to the offending value by table, field and record, with records
    // counted from 1.
    EXPECT_NE(message.find("Table t"), std::string::npos) << message;
    EXPECT_NE(message.find("field s"), std::string::npos) << message;
    EXPECT_NE(message.find("record 2"), std::string::npos) << message;
  }
  // The stream belongs to the caller. The dump must forget it on the failure path too, or it would
  // keep a pointer that dies with this test's local.
  EXPECT_EQ(dump->Stream(), nullptr);
  // Into SQL every character is kept.
  dump->Backup();
  EXPECT_NE(dump->SQL().Text().find("'Ω'"), std::string::npos);
}

TEST_F(DADumpTest, FailedFileBackupKeepsTheFileThatWasThere) {
  Sqlite(Db("src.db"), kCreateTable);
  Sqlite(Db("src.db"),
         "insert into t (id, s) values (1, 'a'); insert into t (id, s) values (2, 'Ω');");
  test::WriteFileBytes(Db("dump.sql"), "-- the last good dump\r\n");
  dump->SetTableNames("t");
  // Row 1 can be written before row 2 fails, so output has already begun when the error comes. The
  // old file must still be intact, and the temporary file beside it must be gone.
  EXPECT_THROW(dump->BackupToFile(Db("dump.sql")), EDatabaseError);
  EXPECT_EQ(test::ReadFileBytes(Db("dump.sql")), "-- the last good dump\r\n");
  EXPECT_FALSE(FileExists(Db("dump.sql.tmp")));
  Sqlite(Db("src.db"), "delete from t where id = 2;");
  // With the offending row deleted, the same call succeeds and replaces the old contents, again
  // leaving no temporary file.
  dump->BackupToFile(Db("dump.sql"));
  EXPECT_NE(test::ReadFileBytes(Db("dump.sql")).find("INSERT INTO t VALUES (1"), std::string::npos);
  EXPECT_FALSE(FileExists(Db("dump.sql.tmp")));
}

TEST_F(DADumpTest, StreamGetsAnsiLinesWithCrLfAndAnEmptyLineBeforeEachTable) {
  Sqlite(Db("src.db"),
         "create table a (x integer, y text); insert into a values (1, 'Жж');"
         "create table b (z integer);");
  dump->SetTableNames("a,b");
  dump->Options().SetGenerateHeader(false);
  TMemoryStream stream;
  dump->BackupToStream(stream);
  const std::string bytes(reinterpret_cast<const char*>(stream.Memory()),
                          static_cast<size_t>(stream.Size()));
  // Table b has no rows and still gets its empty line and DELETE. The Cyrillic text appears as the
  // two bytes C6 E6, one for each letter.
  EXPECT_EQ(bytes,
            "\r\nDELETE FROM a;\r\nINSERT INTO a VALUES (1, '\xC6\xE6');\r\n"
            "\r\nDELETE FROM b;\r\n");
  // A stream backup writes straight to the stream and leaves the SQL list empty.
  EXPECT_EQ(dump->SQL().Count(), 0);
  // With a header: its lines first.
  dump->Options().SetGenerateHeader(true);
  TMemoryStream withHeader;
  dump->BackupToStream(withHeader);
  const std::string headed(reinterpret_cast<const char*>(withHeader.Memory()),
                           static_cast<size_t>(withHeader.Size()));
  // The 36 characters are 28 for the title and 2 for its CR LF, 4 for the "--" line and 2 for the
  // empty line.
  EXPECT_EQ(headed.substr(0, 36), "-- Dump of the test provider\r\n--\r\n\r\n");
}

TEST_F(DADumpTest, OptionsShapeTheLines) {
  Sqlite(Db("src.db"),
         "create table t (x integer, \"odd name\" text); insert into t values (1, 'a');");
  dump->SetTableNames("t");
  dump->Options().SetGenerateHeader(false);
  // Without QuoteNames a name is bracketed only where it needs it: "odd name" contains a blank and
  // becomes [odd name], while x stays bare. With QuoteNames the table and every column are
  // bracketed.
  struct Case {
    const char* name;
    bool addDrop, completeInsert, quoteNames;
    std::vector<std::string> lines;
  } cases[] = {
      {"defaults", true, false, false, {"", "DELETE FROM t;", "INSERT INTO t VALUES (1, 'a');"}},
      {"no drop", false, false, false, {"", "INSERT INTO t VALUES (1, 'a');"}},
      {"complete insert",
       true,
       true,
       false,
       {"", "DELETE FROM t;", "INSERT INTO t(x, [odd name]) VALUES (1, 'a');"}},
      {"quoted names",
       true,
       true,
       true,
       {"", "DELETE FROM [t];", "INSERT INTO [t]([x], [odd name]) VALUES (1, 'a');"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three options are set in every pass, so no row depends on the one before. Backup
    // replaces the earlier SQL lines and does not append to them.
    dump->Options().SetAddDrop(c.addDrop);
    dump->Options().SetCompleteInsert(c.completeInsert);
    dump->Options().SetQuoteNames(c.quoteNames);
    dump->Backup();
    EXPECT_EQ(Lines(dump->SQL()), c.lines);
  }
}

TEST_F(DADumpTest, EmptyTableGivesAnEmptyLineAndItsDelete) {
  Sqlite(Db("src.db"), "create table t (x integer);");
  dump->SetTableNames("t");
  dump->Backup();
  // Header and table share one empty line: the separator before the first table is not doubled. An
  // empty table produces no INSERT, but its DELETE still clears the target on restore.
  EXPECT_EQ(Lines(dump->SQL()),
            (std::vector<std::string>{"-- Dump of the test provider", "--", "", "DELETE FROM t;"}));
}

TEST_F(DADumpTest, WithoutTableNamesEveryTableOfTheConnectionIsDumped) {
  Sqlite(Db("src.db"),
         "create table a (x integer); insert into a values (1);"
         "create table b (y integer); insert into b values (2);");
  dump->Options().SetGenerateHeader(false);
  std::vector<std::string> progress;
  dump->SetOnBackupProgress([&](TObject*, const std::string& name, int num, int count, int pct) {
    // Builds "name number/count percent". Each table has one record, so there is one report per
    // table, already at 100: "a 1/2 100", then "b 2/2 100".
    progress.push_back(name + " " + std::to_string(num) + "/" + std::to_string(count) + " " +
                       std::to_string(pct));
  });
  dump->Backup();
  const std::string text = dump->SQL().Text();
  EXPECT_NE(text.find("INSERT INTO a VALUES (1);"), std::string::npos) << text;
  EXPECT_NE(text.find("INSERT INTO b VALUES (2);"), std::string::npos) << text;
  EXPECT_EQ(progress, (std::vector<std::string>{"a 1/2 100", "b 2/2 100"}));
}

TEST_F(DADumpTest, BackupProgressCountsRecords) {
  Sqlite(Db("src.db"),
         "create table t (x integer);"
         "insert into t values (1); insert into t values (2); insert into t values (3);");
  dump->SetTableNames("t");
  std::vector<int> percents;
  dump->SetOnBackupProgress(
      [&](TObject*, const std::string&, int, int, int pct) { percents.push_back(pct); });
  dump->Backup();
  // One report per record, with the percentage rounded down: 100/3 gives 33, 200/3 gives 66 and
  // 300/3 gives 100.
  EXPECT_EQ(percents, (std::vector<int>{33, 66, 100}));
}

TEST_F(DADumpTest, BackupQueryWritesColumnsAndChecksItsArguments) {
  Sqlite(Db("src.db"),
         "create table t (x integer, y text); insert into t values (1, 'a');"
         "create table u (z integer);");
  dump->Options().SetGenerateHeader(false);
  // Names a different table on purpose: the dump must take t from the query, ignore u while
  // running, and put u back afterwards.
  dump->SetTableNames("u");
  dump->BackupQuery("  select y, x from t  ");
  // The column list is written although CompleteInsert was not switched on, in the order of the
  // query: y before x. The blanks around the query do no harm.
  EXPECT_EQ(Lines(dump->SQL()), (std::vector<std::string>{"", "DELETE FROM t;",
                                                          "INSERT INTO t(y, x) VALUES ('a', 1);"}));
  EXPECT_EQ(dump->TableNames(), "u");  // restored after the run

  struct Case {
    const char* name;
    const char* query;
    const char* message;
  } errors[] = {
      {"empty query", "  ", "No SQL statement provided"},
      {"query over two tables", "select * from t, u", "Query must contain one table"},
      {"query over no table", "select 1", "Query must contain one table"},
  };
  for (const Case& c : errors) {
    SCOPED_TRACE(c.name);
    try {
      dump->BackupQuery(c.query);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(dump->TableNames(), "u");
    // A refused query must not leave a connection use behind, even where the query had to be
    // opened to learn its tables.
    EXPECT_EQ(connection->ConnectCount(), 0);
  }
}

TEST_F(DADumpTest, ProcessorRefusesAQueryWithSeveralTableNames) {
  Sqlite(Db("src.db"), "create table t (x integer); create table u (z integer);");
  dump->SetTableNames("t,u");
  dump->Backup();  // makes the processor
  try {
    // Calls the processor directly, because the dump's own BackupQuery puts the query's table in
    // place of TableNames, so two names would not reach this check that way.
    dump->Processor()->Backup("select * from t");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "To execute BackupQuery TableNames must have not more than one table");
  }
}

TEST_F(DADumpTest, RestoreReportsProgressThroughTheText) {
  Sqlite(Db("src.db"), "create table t (x integer);");
  // Lines of 25 characters joined by CR LF: 106 in all; each statement
  // ends at its ";" (25, 52, 79, 106).
  dump->SQL().SetText(
      "insert into t values (1);\ninsert into t values (2);\n"
      "insert into t values (3);\ninsert into t values (4);");
  std::vector<int> progress;
  dump->SetOnRestoreProgress([&](TObject*, int percent) { progress.push_back(percent); });
  dump->Restore();
  // Each value is the end of a statement over the whole length, rounded down: 25/106 gives 23,
  // 52/106 gives 49, 79/106 gives 74 and 106/106 gives 100.
  EXPECT_EQ(progress, (std::vector<int>{23, 49, 74, 100}));
  EXPECT_EQ(Sqlite(Db("src.db"), "select count(*) from t;"), "4\n");
}

TEST_F(DADumpTest, RestoreOfAnEmptyTextReportsNoProgress) {
  Sqlite(Db("src.db"), "create table t (x integer);");
  int reports = 0;
  dump->SetOnRestoreProgress([&](TObject*, int) { ++reports; });
  dump->Restore();
  TMemoryStream empty;
  dump->RestoreFromStream(empty);
  // Neither the empty SQL list nor the empty stream produces a report, not even a closing 100.
  EXPECT_EQ(reports, 0);
}

TEST_F(DADumpTest, RestoreErrorsFollowOnError) {
  Sqlite(Db("src.db"), "create table t (x integer);");
  dump->SQL().SetText("insert into t values (1);\nbad;\ninsert into t values (3);");
  // With no handler the first bad statement ends the restore. The row inserted before it stays in
  // the table.
  EXPECT_THROW(dump->Restore(), EDatabaseError);
  EXPECT_EQ(Sqlite(Db("src.db"), "select x from t;"), "1\n");
  dump->SetOnError(
      [](TObject*, const std::exception&, const std::string&, TErrorAction& a) { a = eaContinue; });
  dump->Restore();
  // The second run starts again from the top of the same text: it adds 1 once more, skips the bad
  // statement because the handler chose eaContinue, and then adds 3.
  EXPECT_EQ(Sqlite(Db("src.db"), "select x from t;"), "1\n1\n3\n");
}

TEST_F(DADumpTest, ConnectionIsRequired) {
  // The fixture's dump is already linked to a connection, so a separate one without a link is
  // made.
  auto alone = Construct<TLiteTestDump>(nullptr);
  alone->SetTableNames("t");
  try {
    alone->Backup();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
}

TEST_F(DADumpTest, DumpAnswersTheProviderOptionList) {
  TVexProvider* provider = VexProviders().GetProvider(test::LiteProviderName);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetComponentOptionsList(dump.get()), provider->GetDumpOptions());
}

TEST_F(DADumpTest, ConnectionGoingFirstClearsTheLink) {
  Sqlite(Db("src.db"), "create table t (x integer); insert into t values (1);");
  dump->SetTableNames("t");
  // Run once first, so the dump has already worked with the connection by the time that connection
  // is destroyed.
  dump->Backup();
  connection.reset();
  EXPECT_EQ(dump->Connection(), nullptr);
  EXPECT_THROW(dump->Backup(), Exception);
  // Destroying the dump after its connection must work too; doing it here keeps a failure inside
  // this test and not in TearDown.
  dump.reset();
}

TEST_F(DADumpTest, AssignCopiesTheSettings) {
  auto other = Construct<TLiteTestDump>(nullptr);
  dump->SetTableNames("a,b");
  dump->SQL().SetText("select 1;");
  dump->SetDebug(true);
  // AddDrop is on by default, so a false value in the other dump can only have come through
  // Assign.
  dump->Options().SetAddDrop(false);
  other->Assign(dump.get());
  EXPECT_EQ(other->TableNames(), "a,b");
  EXPECT_EQ(other->Connection(), connection.get());
  EXPECT_EQ(other->SQL().Text(), dump->SQL().Text());
  EXPECT_TRUE(other->Debug());
  EXPECT_FALSE(other->Options().AddDrop());
}

// ---------------------------------------------------------------------------
// Values by field type

Variant Bytes(std::initializer_list<uint8_t> bytes) {
  // The bounds are inclusive, so three bytes give 0 to 2. The variant's own buffer is then filled
  // in place, and its size matches the loop because both come from the same list.
  Variant v = VarArrayCreate({0, static_cast<int>(bytes.size()) - 1}, varByte);
  auto* data = static_cast<uint8_t*>(const_cast<void*>(v.Data()));
  size_t i = 0;
  for (uint8_t b : bytes) data[i++] = b;
  return v;
}

TEST_F(DADumpTest, FieldValueForDumpByFieldType) {
  TSQLTimeStamp stamp;
  stamp.Year = 2024;
  stamp.Month = 2;
  stamp.Day = 29;
  stamp.Hour = 13;
  stamp.Minute = 14;
  stamp.Second = 15;
  // Fractions counts milliseconds here: 50 must come out as ".050", not ".50" or ".5".
  TSQLTimeStamp stamp50 = stamp;
  stamp50.Fractions = 50;
  // Numbers are written bare and text, dates and GUIDs in quotes, with an inner quote doubled:
  // it's becomes 'it''s'. Line breaks in a memo stay as they are. Binary values become X'..' with
  // two upper-case digits per byte, so 00 7F FF gives X'007FFF'. Null is NULL whatever the field
  // type.
  struct Case {
    const char* name;
    TFieldType type;
    int size;
    Variant value;
    // Floats must read back as the same value: 0.1 + 0.2 needs all 17 digits, a whole 3.0 keeps
    // its ".0", and a single 0.1 is not shown with the extra digits of its double form.
    // Milliseconds appear with three digits, and only when they are not zero.
    const char* text;
  } cases[] = {
      {"null", ftInteger, 0, Variant::Null(), "NULL"},
      {"null text", ftString, 10, Variant::Null(), "NULL"},
      {"small integer", ftSmallint, 0, Variant(-12), "-12"},
      {"integer", ftInteger, 0, Variant(-2147483647 - 1), "-2147483648"},
      {"word", ftWord, 0, Variant(65535), "65535"},
      {"byte", ftByte, 0, Variant(255), "255"},
      {"large integer", ftLargeint, 0, Variant(int64_t{-9223372036854775807LL}),
       "-9223372036854775807"},
      {"true", ftBoolean, 0, Variant(true), "-1"},
      {"false", ftBoolean, 0, Variant(false), "0"},
      {"float of 17 digits", ftFloat, 0, Variant(0.1 + 0.2), "0.30000000000000004"},
      {"whole float", ftFloat, 0, Variant(3.0), "3.0"},
      {"tiny float", ftFloat, 0, Variant(5e-324), "5e-324"},
      {"single", ftSingle, 0, Variant(0.1f), "0.1"},
      {"currency", ftCurrency, 0, Variant(12.3456), "12.3456"},
      {"FMT BCD", ftFMTBcd, 0, Variant(StrToBcd("-123.4500")), "-123.45"},
      {"date", ftDate, 0, Variant::FromDateTime(EncodeDate(2024, 2, 29)), "'2024-02-29'"},
      {"time", ftTime, 0, Variant::FromDateTime(EncodeTime(13, 14, 15, 0)), "'13:14:15'"},
      {"time 5 ms", ftTime, 0, Variant::FromDateTime(EncodeTime(13, 14, 15, 5)), "'13:14:15.005'"},
      {"time 50 ms", ftTime, 0, Variant::FromDateTime(EncodeTime(13, 14, 15, 50)),
       "'13:14:15.050'"},
      {"date-time 123 ms", ftDateTime, 0,
       Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 123)),
       "'2024-02-29 13:14:15.123'"},
      {"date-time", ftDateTime, 0, Variant::FromDateTime(EncodeDate(2024, 2, 29)),
       "'2024-02-29 00:00:00'"},
      {"timestamp", ftTimeStamp, 0, Variant(stamp), "'2024-02-29 13:14:15'"},
      {"timestamp 50 ms", ftTimeStamp, 0, Variant(stamp50), "'2024-02-29 13:14:15.050'"},
      {"string with a quote", ftString, 20, Variant("it's"), "'it''s'"},
      {"memo", ftMemo, 0, Variant("a\r\nb"), "'a\r\nb'"},
      {"GUID", ftGuid, 38, Variant("{00000000-0000-0000-0000-000000000001}"),
       "'{00000000-0000-0000-0000-000000000001}'"},
      {"bytes", ftBytes, 3, Bytes({0x00, 0x7F, 0xFF}), "X'007FFF'"},
      {"variable bytes", ftVarBytes, 10, Bytes({0x27, 0x0A}), "X'270A'"},
      {"blob", ftBlob, 0, Bytes({0x00, 0x98}), "X'0098'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh data set with one column and one row for each case, so the value goes through a real
    // field of the given type and size before it is formatted.
    TVectorDataSet data;
    data.AddColumn("F", c.type, c.size);
    data.SetRows({{c.value}});
    data.Open();
    dump->SetTableNames("t");
    // Built directly on the dump, so a single value can be formatted without running a backup or
    // having a matching table in the database.
    TDADumpProcessor processor(dump.get());
    EXPECT_EQ(processor.GetFieldValueForDump(data.Fields()[0]), c.text);
  }
}

}  // namespace
}  // namespace vex
