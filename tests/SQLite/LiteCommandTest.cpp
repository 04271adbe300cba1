/*
 * Runs SQL texts through command objects on a live SQLite engine and checks what comes back: row
 * counts, statement types, parameter lists, bound values and error messages. A text is parsed when
 * its command is made, its parameters are then filled in, and execution binds them to each
 * statement of the text in turn. What was really stored is read back with Oracle, which gives the
 * result rows as text, each ended by a newline. Exec does the set-up, and tables made within a
 * test carry state from one step of that test to the next, so the order of steps and of
 * table-driven cases often matters.
 */
#include <gtest/gtest.h>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "LiteClasses.h"
#include "LiteTestSupport.h"
#include "SqlTimSt.h"

namespace vex::test {
namespace {

// Adds nothing to LiteFixture, whose Exec, Command, Oracle and Connection the tests use. The
// separate type gives these tests a suite name of their own.
class LiteCommandTest : public LiteFixture {};

// Reads the count through the property interface, so it reflects the latest execution of this
// command, including one that failed part way.
int RowsAffected(TCRCommand& command) {
  Variant value;
  command.GetProp(prRowsAffected, value);
  return value.ToInt32();
}

TEST_F(LiteCommandTest, RowsAffectedCountsEachStatementOnce) {
  Exec("create table t(a, b)");
  // The cases share table t and run in order, so each count depends on the rows left by those
  // before it. The update finds a = 1 and a = 2 and gives 2. The engine's own change counter keeps
  // its value across statements that change no rows, so a lone CREATE must give 0 and not the 2 of
  // the insert before it.
  const struct {
    const char* Sql;
    int Expected;
  } cases[] = {
      {"insert into t values(1, 1); insert into t values(2, 2);", 2},
      {"insert into t values(3, 3), (4, 4); create index ti on t(a)", 2},
      {"create table u(x)", 0},  // a lone CREATE after an INSERT
      {"insert into t values(5, 5); begin; pragma user_version = 3; commit", 1},
      {"update t set b = 0 where a < 3  -- trailing comment", 2},
      {"delete from t where a = 5;\n  ;  ", 1},
      {"insert into t values(6, 6); -- a comment after the last statement", 1},
      {"delete from t where a = 6", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto command = Command(c.Sql);
    command->Execute();
    EXPECT_EQ(RowsAffected(*command), c.Expected);
  }
  // Rows 1 to 4 remain, since 5 and 6 were each inserted and deleted again. The index name shows
  // that the CREATE INDEX after an insert in the same text was run as well.
  EXPECT_EQ(Oracle("select count(*) from t; select name from sqlite_master where type='index'"),
            "4\nti\n");
}

TEST_F(LiteCommandTest, LastInsertIdAndStatementTypes) {
  Exec("create table t(id integer primary key, a)");
  auto insert = Command("insert into t(a) values(7)");
  insert->Execute();
  // An integer primary key is the rowid itself, and the first row of an empty table gets 1. The
  // method and the property must agree.
  EXPECT_EQ(Connection->LastInsertId(), 1);
  Variant id;
  Connection->GetProp(prLastInsertId, id);
  EXPECT_EQ(id.ToInt64(), 1);

  const struct {
    const char* Sql;
    TParsedSQLType Type;
    bool CursorPragma;
  } cases[] = {
      {"select 1", qtSelect, false},
      {"with x as (select 1) select * from x", qtSelect, false},
      {"insert into t values(1, 2)", qtInsert, false},
      {"update t set a = 1", qtUpdate, false},
      {"delete from t", qtDelete, false},
      {"PRAGMA table_info(t)", qtCursor, true},
      {"PRAGMA foreign_keys = ON", qtUnknown, false},
      // The first word decides, in any case, after any blanks and comments.
      {"\n\t InSeRt into t values(1, 2)", qtInsert, false},
      {"/* note */ delete from t", qtDelete, false},
      {"-- note\nupdate t set a = 1", qtUpdate, false},
      {"select*from t", qtSelect, false},
      {"(select 1)", qtUnknown, false},
      {"selected", qtUnknown, false},
      {"create table w(a)", qtUnknown, false},
      {"", qtUnknown, false},
      // A PRAGMA anywhere is read to its end.
      {"explain pragma table_info(t)", qtCursor, true},
      {"explain PrAgMa table_info(t)", qtCursor, true},
      {"select 'pragma table_info'", qtSelect, false},
      {"insert into t values(':a', 1)", qtInsert, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto command = Command(c.Sql);
    EXPECT_EQ(command->ParsedSQLType(), c.Type);
    EXPECT_EQ(command->IsCursorPragma(), c.CursorPragma);
  }
  // Creating a command leaves DDL as qtUnknown, as the row for table w shows; an explicit
  // ParseSQLType call names it. The drop command gets its type from that call alone, with
  // parameter scanning left as it was.
  auto ddl = Command("create table v(a)");
  ddl->SetProp(prScanParams, Variant(false));
  ddl->ParseSQLType();
  EXPECT_EQ(ddl->ParsedSQLType(), qtCreate);
  auto drop = Command("drop table v");
  drop->ParseSQLType();
  EXPECT_EQ(drop->ParsedSQLType(), qtDrop);
}

TEST_F(LiteCommandTest, ParameterNamesAndMarkers) {
  // A name used again adds no second entry: three markers, two parameters.
  auto twice = Command("select :a + :a, :b");
  EXPECT_EQ(twice->Params().Count(), 2);
  // Brackets or double quotes let a name hold blanks, which the engine's own parameter syntax does
  // not allow. The text is therefore rewritten with the normalized name, my_param, while GetName
  // keeps the name as written for callers who look it up.
  auto quoted = Command("select :[my param], :\"x y\"");
  ASSERT_EQ(quoted->Params().Count(), 2);
  EXPECT_EQ(quoted->Params()[0]->GetName(), "my param");
  EXPECT_EQ(static_cast<TSQLiteParamDesc*>(quoted->Params()[0])->NormalizedName(), "my_param");
  EXPECT_EQ(quoted->SQL(), "select :my_param, :x_y");
  // A colon inside a string literal or a line comment starts no parameter. The newline ends the
  // comment, so :yes after it is found.
  auto strings = Command("select ':no', a -- :nor\n from t where b = :yes");
  ASSERT_EQ(strings->Params().Count(), 1);
  EXPECT_EQ(strings->Params()[0]->GetName(), "yes");
}

// A caller that parses into a list of its own got no parameters: they went
// to the command's list.
TEST_F(LiteCommandTest, ParsingIntoTheCallersListFillsThatList) {
  auto command = Command("select 1");
  // Taken before the parse and compared at the end, this count shows that the command's own list
  // was left alone.
  const int own = command->Params().Count();
  TParamDescs list;
  list.Add(new TSQLiteParamDesc());  // cleared first
  const std::string sql = command->ParseSQL("select :a, :[b c], :a", &list, "");
  EXPECT_EQ(sql, "select :a, :b_c, :a");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->GetName(), "a");
  EXPECT_EQ(list[1]->GetName(), "b c");
  // The entries must be of the SQLite type and not the plain base type, as only that one carries
  // the normalized name used in the rewritten text.
  auto* quoted = dynamic_cast<TSQLiteParamDesc*>(list[1]);
  ASSERT_NE(quoted, nullptr);
  EXPECT_EQ(quoted->NormalizedName(), "b_c");
  EXPECT_EQ(command->Params().Count(), own);
}

// The engine's typeof() and value of one bound parameter.
std::string BoundAs(LiteFixture& f, Word dataType, const Variant& value) {
  // Empties the table first, so that the final select gives just the row bound here. Table p with
  // a column v must already exist.
  f.Connection->ExecCommand("delete from p");
  auto command = f.Command("insert into p values(:v)");
  command->Params()[0]->SetDataType(dataType);
  command->Params()[0]->SetValue(value);
  command->Execute();
  // The typeof part tells storage classes apart that could print alike. The quote part writes the
  // value as an SQL literal, so text shows in quotes, a blob as X'..' and null as NULL.
  return f.Oracle("select typeof(v) || '|' || quote(v) from p");
}

TEST_F(LiteCommandTest, EveryParameterTypeBinds) {
  // Column v has no declared type, so the engine converts nothing on storing, and typeof reports
  // the type that was bound.
  Exec("create table p(v)");
  // The last field is milliseconds. 50 of them are written as .05, without the trailing zero of
  // .050, and a value of 0 writes no fraction at all.
  TSQLTimeStamp stamp{2021, 3, 4, 5, 6, 7, 50};
  TSQLTimeStamp whole{2021, 3, 4, 5, 6, 7, 0};
  // Ranges decide several rows. 4000000000 is beyond a signed 32-bit integer and must not turn
  // negative. The largest uint64 is beyond a signed 64-bit integer and is bound as text to keep
  // its digits. A decimal past 64 bits can only be a real, so 99999999999999999999 is rounded to
  // 1.0e+20. The expected text of the ANSI row follows only when its three bytes are read as code
  // page 1251.
  const struct {
    const char* Name;
    Word Type;
    Variant Value;
    const char* Expected;
  } cases[] = {
      {"int8", dtInt8, Variant(int8_t{-5}), "integer|-5\n"},
      {"int32", dtInt32, Variant(int32_t{123456}), "integer|123456\n"},
      {"int64", dtInt64, Variant(int64_t{1} << 40), "integer|1099511627776\n"},
      {"uint32", dtUInt32, Variant(uint32_t{4000000000u}), "integer|4000000000\n"},
      {"float", dtFloat, Variant(2.5), "real|2.5\n"},
      {"currency", dtCurrency, Variant(1.25), "real|1.25\n"},
      {"bool", dtBool, Variant(true), "integer|1\n"},
      {"date", dtDate, Variant::FromDateTime(EncodeDate(2020, 1, 2)), "text|'2020-01-02'\n"},
      {"time", dtTime, Variant::FromDateTime(EncodeTime(3, 4, 5, 0)), "text|'03:04:05'\n"},
      {"datetime", dtDateTime,
       Variant::FromDateTime(EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0)),
       "text|'2020-01-02 03:04:05'\n"},
      {"timestamp 50 ms", dtSQLTimeStamp, Variant(stamp), "text|'2021-03-04 05:06:07.05'\n"},
      {"timestamp 0 ms", dtSQLTimeStamp, Variant(whole), "text|'2021-03-04 05:06:07'\n"},
      {"bytes", dtVarBytes, VarByteArrayOf("\x01\xff", 2), "blob|X'01FF'\n"},
      {"string", dtWStr, Variant(u"héllo"), "text|'héllo'\n"},
      {"ansi string", dtWStr, Variant::FromAnsi("\xEF\xF0\xE8"), "text|'при'\n"},
      // A decimal a double holds is bound as the double; a whole number
      // beyond 2^53 as the integer, the double of its neighbours too.
      {"fmtbcd fraction", dtFMTBCD, Variant(StrToBcd("2.5")), "real|2.5\n"},
      {"fmtbcd 2^53", dtFMTBCD, Variant(StrToBcd("9007199254740992")),
       "real|9.00719925474099199994e+15\n"},
      {"fmtbcd 2^53 + 1", dtFMTBCD, Variant(StrToBcd("9007199254740993")),
       "integer|9007199254740993\n"},
      {"fmtbcd 64-bit least", dtFMTBCD, Variant(StrToBcd("-9223372036854775808")),
       "integer|-9223372036854775808\n"},
      {"fmtbcd 64-bit int", dtFMTBCD, Variant(int64_t{123456789012345678}),
       "integer|123456789012345678\n"},
      {"fmtbcd beyond 64 bits", dtFMTBCD, Variant(StrToBcd("99999999999999999999")),
       "real|1.0e+20\n"},
      {"uint64 as text", dtUInt64, Variant(uint64_t{18446744073709551615ull}),
       "text|'18446744073709551615'\n"},
      {"null", dtInt32, Variant::Null(), "null|NULL\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BoundAs(*this, c.Type, c.Value), c.Expected);
  }
}

TEST_F(LiteCommandTest, BlobParametersBindTheirBytes) {
  Exec("create table p(v)");
  // One blob object passes through three states, and its value is bound anew in each. The test
  // holds its own reference until the Release below, after the last use.
  TBlob* blob = new TBlob(false);
  blob->Write(0, 3, "abc");
  EXPECT_EQ(BoundAs(*this, dtBlob, blob->ToVariant()), "blob|X'616263'\n");
  // Clear makes the blob null and not merely empty, which is why null is bound here and X'' after
  // the zero-length write that follows.
  blob->Clear();
  EXPECT_EQ(BoundAs(*this, dtBlob, blob->ToVariant()), "null|NULL\n");
  blob->Write(0, 0, "");  // empty, no longer null
  EXPECT_EQ(BoundAs(*this, dtBlob, blob->ToVariant()), "blob|X''\n");
  blob->Release();
  // A blob parameter without a blob object binds null.
  Exec("delete from p");
  auto command = Command("insert into p values(:v)");
  command->Params()[0]->SetDataType(dtBlob);
  command->Params()[0]->SetObject(nullptr);
  command->Execute();
  EXPECT_EQ(Oracle("select typeof(v) from p"), "null\n");
}

// The text a date-time parameter is bound as, for each of the four date
// types: the value is rounded to whole milliseconds once, and the date, the
// time and the fraction written all come from that rounding (a time that
// rounds up to midnight moves the date with it). Before 1899-12-30 the time
// of day is subtracted from the day, so a fraction rounding it up to the
// next midnight gives the earlier day's midnight.
TEST_F(LiteCommandTest, DateParametersBindTheTextOfOneRounding) {
  Exec("create table p(v)");
  // One millisecond as a fraction of a day. Adding 0.4 or 0.6 of it puts a value just below or
  // above the point where rounding goes up.
  const double ms = 1.0 / MSecsPerDay;
  // For days before day zero the time must be joined with ComposeDateTime. Plain addition would
  // move the negative number towards zero and so land on another day and time.
  const TDateTime before1900 = EncodeDate(1850, 6, 15);
  // Day zero is 1899-12-30. -1.75 is therefore day -1 with 0.75 of a day, 1899-12-29 18:00, and
  // -0.25 is day zero at 06:00. For the midnight case in 1850, taking 0.6 ms from a time of
  // 23:59:59.999 makes the number more negative, so it rounds to the whole day below, 1850-06-14.
  const struct {
    const char* Name;
    TDateTime Value;
    const char* Date;
    const char* Time;
    const char* DateTime;
    // Differs from DateTime only in trailing zeros of the fraction: 50 ms is .050 there and .05
    // here.
    const char* Stamp;
  } cases[] = {
      {"midnight", EncodeDate(2024, 2, 29), "2024-02-29", "00:00:00", "2024-02-29 00:00:00",
       "2024-02-29 00:00:00"},
      {"milliseconds", EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 123), "2020-01-02",
       "03:04:05.123", "2020-01-02 03:04:05.123", "2020-01-02 03:04:05.123"},
      {"leading zeros of the fraction", EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 50),
       "2020-01-02", "03:04:05.050", "2020-01-02 03:04:05.050", "2020-01-02 03:04:05.05"},
      {"fraction rounded down", EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 7) + 0.4 * ms,
       "2020-01-02", "03:04:05.007", "2020-01-02 03:04:05.007", "2020-01-02 03:04:05.007"},
      {"fraction rounded up to the second",
       EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 999) + 0.6 * ms, "2020-01-02", "03:04:06",
       "2020-01-02 03:04:06", "2020-01-02 03:04:06"},
      {"rounded up to the next day",
       EncodeDate(2020, 12, 31) + EncodeTime(23, 59, 59, 999) + 0.6 * ms, "2021-01-01", "00:00:00",
       "2021-01-01 00:00:00", "2021-01-01 00:00:00"},
      {"before 1900", ComposeDateTime(before1900, EncodeTime(13, 14, 15, 678)), "1850-06-15",
       "13:14:15.678", "1850-06-15 13:14:15.678", "1850-06-15 13:14:15.678"},
      {"before 1900 rounded to a midnight",
       ComposeDateTime(before1900, EncodeTime(23, 59, 59, 999)) - 0.6 * ms, "1850-06-14",
       "00:00:00", "1850-06-14 00:00:00", "1850-06-14 00:00:00"},
      {"negative within day zero", -0.25, "1899-12-30", "06:00:00", "1899-12-30 06:00:00",
       "1899-12-30 06:00:00"},
      {"negative, the day before day zero", -1.75, "1899-12-29", "18:00:00", "1899-12-29 18:00:00",
       "1899-12-29 18:00:00"},
      {"year 1", ComposeDateTime(EncodeDate(1, 1, 1), EncodeTime(0, 0, 0, 1)), "0001-01-01",
       "00:00:00.001", "0001-01-01 00:00:00.001", "0001-01-01 00:00:00.001"},
      {"year 9999", EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999), "9999-12-31",
       "23:59:59.999", "9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
  };
  auto text = [](const char* bound) { return std::string("text|'") + bound + "'\n"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The same value goes through all four types, so a type that rounded its date and time
    // separately would disagree with its neighbours.
    const Variant value = Variant::FromDateTime(c.Value);
    EXPECT_EQ(BoundAs(*this, dtDate, value), text(c.Date));
    EXPECT_EQ(BoundAs(*this, dtTime, value), text(c.Time));
    EXPECT_EQ(BoundAs(*this, dtDateTime, value), text(c.DateTime));
    EXPECT_EQ(BoundAs(*this, dtSQLTimeStamp, value), text(c.Stamp));
  }
}

TEST_F(LiteCommandTest, DateFormatsOfTheConnection) {
  Exec("create table p(v)");
  Connection->SetProp(prDateFormat, StringToProp("dd.mm.yyyy"));
  Connection->SetProp(prTimeFormat, StringToProp("hh.nn"));
  auto command = Command("insert into p values(:v)");
  // Called directly so that the derived settings can be looked at before anything runs. The
  // separator is taken from the connection's date format, and the short format then holds '-' in
  // its place: dd.mm.yyyy gives '.' and dd-mm-yyyy.
  command->InitFormatSettings();
  EXPECT_EQ(command->DateSeparator(), '.');
  EXPECT_EQ(command->ShortDateFormat(), "dd-mm-yyyy");
  command->Params()[0]->SetDataType(dtDateTime);
  // In the time format nn stands for minutes. Date and time are joined by one blank, and since the
  // format has no seconds, none are written.
  command->Params()[0]->SetValue(
      Variant::FromDateTime(EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 0, 0)));
  command->Execute();
  EXPECT_EQ(Oracle("select v from p"), "02.01.2020 03.04\n");
}

TEST_F(LiteCommandTest, NameUsedTwiceBindsByName) {
  Exec("create table t(a, b, c)");
  // Three markers but two parameters, x and y. Values go by name and not by position, so the row
  // is 1, 2, 1 and reads 121 when joined.
  auto command = Command("insert into t values(:x, :y, :x)");
  ASSERT_EQ(command->Params().Count(), 2);
  command->Params()[0]->SetDataType(dtInt32);
  command->Params()[0]->SetValue(Variant(int32_t{1}));
  command->Params()[1]->SetDataType(dtInt32);
  command->Params()[1]->SetValue(Variant(int32_t{2}));
  command->Execute();
  // The same rule for a name that has to be rewritten: both markers must still lead to the one
  // parameter, giving 7, 0, 7.
  auto quoted = Command("insert into t values(:[p q], 0, :[p q])");
  quoted->Params()[0]->SetDataType(dtInt32);
  quoted->Params()[0]->SetValue(Variant(int32_t{7}));
  quoted->Execute();
  EXPECT_EQ(Oracle("select a || b || c from t order by rowid"), "121\n707\n");
}

TEST_F(LiteCommandTest, BatchRowsRunOnOneOrManyStatements) {
  Exec("create table t(a)");
  auto command = Command("insert into t values(:a)");
  TParamDesc* param = command->Params()[0];
  param->SetDataType(dtInt32);
  // The bounds are inclusive, so 0 to 2 makes three items: 10, 20 and 30.
  Variant rows = VarArrayCreate({0, 2}, varVariant);  // the parameter refers to it
  for (int i = 0; i < 3; ++i) rows.Item(i) = Variant(int32_t{10 * (i + 1)});
  param->SetValue(rows);
  // The arguments are the number of rows and the index of the first one. This call stores 10, 20,
  // 30 without a prepared statement.
  command->ExecuteBatch(3, 0);
  EXPECT_EQ(command->ParamsProcessed(), 3);
  EXPECT_EQ(RowsAffected(*command), 3);
  command->Prepare();
  // Two rows from index 1, so 20 and 30 are stored, this time through the statement prepared
  // above.
  command->ExecuteBatch(2, 1);
  command->Unprepare();
  EXPECT_EQ(Oracle("select group_concat(a) from t"), "10,20,30,20,30\n");
}

// Text parameters go to the engine from buffers the command keeps: each
// execution, batch row and statement of a prepared text stores its own texts,
// short and long (past the in-place size), seven-bit or not, and never an
// earlier execution's bytes.
TEST_F(LiteCommandTest, PreparedTextsBindEachExecutionsOwnBytes) {
  Exec("create table t(k, a, b)");
  const std::u16string longer = u"a text well past the length kept in place";
  const struct {
    const char* Name;
    std::u16string A;
    std::u16string B;
  } executions[] = {
      {"short", u"x", u"y"},
      {"long", longer, longer + u" and more"},
      {"short after long", u"z", u""},
      {"not seven-bit", u"héllo wörld, a longer text", u"при"},
      {"long again", longer + u"!", u"w"},
  };
  // The second statement uses the same three parameters with a and b swapped and 100 added to the
  // key. A buffer filled for one statement and wrongly kept for the other would show up as
  // exchanged or stale text. Parameters are listed by first appearance: k, a, b.
  auto command =
      Command("insert into t values(:k, :a, :b); insert into t values(:k + 100, :b, :a)");
  command->Params()[0]->SetDataType(dtInt32);
  command->Params()[1]->SetDataType(dtWStr);
  command->Params()[2]->SetDataType(dtWStr);
  command->Prepare();
  std::string expected;
  int k = 0;
  // The order matters: a short text after a long one would reveal leftover bytes, and the change
  // between seven-bit and other text would reveal a stale conversion.
  for (const auto& e : executions) {
    SCOPED_TRACE(e.Name);
    command->Params()[0]->SetValue(Variant(int32_t{++k}));
    command->Params()[1]->SetValue(Variant(e.A));
    command->Params()[2]->SetValue(Variant(e.B));
    command->Execute();
    expected += std::to_string(k) + "|" + Utf16ToUtf8(e.A) + "|" + Utf16ToUtf8(e.B) + "\n";
  }
  // Rows of the second statement, keys 101 to 105, with B before A as that statement stores them.
  // The pointer difference gives the index of the case.
  for (const auto& e : executions)
    expected += std::to_string(100 + (&e - executions + 1)) + "|" + Utf16ToUtf8(e.B) + "|" +
                Utf16ToUtf8(e.A) + "\n";
  // Batch rows of texts through the same prepared statements.
  Variant keys = VarArrayCreate({0, 2}, varVariant);
  Variant as = VarArrayCreate({0, 2}, varVariant);
  Variant bs = VarArrayCreate({0, 2}, varVariant);
  // Gives the rows 10|a|bbb, 11|longer|bb and 12|aaa|b, so that short and long texts alternate
  // within one batch.
  for (int i = 0; i < 3; ++i) {
    keys.Item(i) = Variant(int32_t{10 + i});
    as.Item(i) = Variant(i == 1 ? longer : std::u16string(size_t(i + 1), u'a'));
    bs.Item(i) = Variant(std::u16string(size_t(3 - i), u'b'));
  }
  // The arrays take the place of the single values of the last execution while the command stays
  // prepared.
  command->Params()[0]->SetValue(keys);
  command->Params()[1]->SetValue(as);
  command->Params()[2]->SetValue(bs);
  command->ExecuteBatch(3, 0);
  command->Unprepare();
  // The result is sorted by key, so rows 10 to 12 belong between 5 and 101, and rows 110 to 112 at
  // the end. No text holds digits, so the first "101|" found is the start of that row.
  expected.insert(expected.find("101|"), "10|a|bbb\n11|" + Utf16ToUtf8(longer) + "|bb\n12|aaa|b\n");
  expected += "110|bbb|a\n111|bb|" + Utf16ToUtf8(longer) + "\n112|b|aaa\n";
  EXPECT_EQ(Oracle("select k, a, b from t order by k"), expected);
}

TEST_F(LiteCommandTest, PreparedTextOfSeveralStatementsRunsWhole) {
  Exec("create table t(a)");
  auto command = Command("insert into t values(1); insert into t values(2)");
  command->Prepare();
  // Each execution must run both statements, so two of them leave four rows. Running just the
  // first or the last statement would leave two.
  command->Execute();
  command->Execute();
  command->Unprepare();
  EXPECT_EQ(Oracle("select count(*) from t"), "4\n");
}

// A prepared text whose later statement fails runs whole on the next
// execution: it started at the failed statement and skipped those before it.
TEST_F(LiteCommandTest, PreparedTextRunsWholeAfterAStatementFails) {
  // The two ways in which a later statement can fail. In the first, u already holds 2 and the
  // insert breaks the unique constraint while running. In the second, u does not exist and the
  // statement cannot even be compiled.
  const struct {
    const char* Name;
    const char* Setup;  // makes the second statement fail
    const char* Mend;   // lets it run
  } cases[] = {
      {"step fails", "create table u(a unique); insert into u values(2)", "delete from u"},
      {"prepare fails", "drop table if exists u", "create table u(a unique)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec("drop table if exists t");
    Exec("create table t(a)");
    Exec(c.Setup);
    auto command = Command("insert into t values(1); insert into u values(2)");
    // Must succeed in both cases, even while table u is absent; the error is expected from
    // Execute.
    command->Prepare();
    EXPECT_NE(ErrorText([&] { command->Execute(); }), "(no error)");
    // A failed execution leaves the command prepared, so it can be run again without another
    // Prepare.
    EXPECT_TRUE(command->GetPrepared());
    Exec(c.Mend);
    command->Execute();
    command->Unprepare();
    // The failed run had already stored one row in t, and the full second run adds another, giving
    // 2. Resuming at the failed statement would leave 1.
    EXPECT_EQ(Oracle("select count(*) from t; select count(*) from u"), "2\n1\n");
    Exec("drop table u");
  }
}

TEST_F(LiteCommandTest, FailuresAndMessages) {
  // This command is made without the fixture, so it has no connection, and Prepare must say so
  // before it looks at the SQL.
  auto none = std::make_unique<TSQLiteCommand>();
  none->SetSQL("select 1");
  EXPECT_EQ(ErrorText([&] { none->Prepare(); }), "Connection is not defined");
  EXPECT_EQ(ErrorText([&] { Command("  ")->Prepare(); }), "No SQL statement provided");
  EXPECT_EQ(ErrorText([&] { Command("select")->Execute(); }), "incomplete input");
  EXPECT_EQ(ErrorText([&] { Command("x")->CreateProcCall("p", false, false); }),
            "SQLite does not support stored procedures");
  // A failing statement keeps the rows counted before it.
  Exec("create table t(a unique)");
  // Both inserts store 1, so the second breaks the unique constraint. The count of 1 comes from
  // the first insert, and a command that was never prepared by its caller is not left prepared by
  // the failure.
  auto command = Command("insert into t values(1); insert into t values(1)");
  EXPECT_EQ(ErrorText([&] { command->Execute(); }), "UNIQUE constraint failed: t.a");
  EXPECT_EQ(RowsAffected(*command), 1);
  EXPECT_FALSE(command->GetPrepared());
}

}  // namespace
}  // namespace vex::test
