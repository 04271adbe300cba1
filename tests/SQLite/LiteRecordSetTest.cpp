/*
 * Checks how a SQLite query becomes typed fields and records: which field type a declared column
 * or an expression gets, how stored values are converted on reading, and how fetching in blocks,
 * failing and reopening behave. The usual path is to fill a table with Exec, get an open record
 * set from the fixture, and walk it with a TDataHelper, whose buffer is allocated before the first
 * NextRecord and whose fields count from 1. Settings go in before the record set opens, because
 * opening settles the field types. Tests that change the ANSI code page or the decimal separator
 * put the saved value back afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CodePages.h"
#include "DateUtils.h"
#include "LiteClasses.h"
#include "LiteTestSupport.h"
#include "SqlTimSt.h"

namespace vex::test {
namespace {

class LiteRecordSetTest : public LiteFixture {
 public:
  // An open record set of the SQL with the given settings.
  std::unique_ptr<TSQLiteRecordSet> Open(
      const std::string& sql, std::initializer_list<std::pair<int, Variant>> props = {}) {
    // The settings must be in place before Open, which creates the fields by them. An exception
    // from Open passes on to the caller, as the tests of refused statements and values need, and
    // the unique_ptr frees the record set.
    auto rs = std::make_unique<TSQLiteRecordSet>();
    rs->SetConnection(Connection.get());
    for (const auto& [prop, value] : props) rs->SetProp(prop, value);
    rs->SetSQL(sql);
    rs->Open();
    return rs;
  }
};

// The name must match exactly, case included. An unknown name fails the test without stopping it,
// and the first field is returned so that the caller still has an object to look at; the data must
// therefore have at least one field.
TFieldDesc* Field(TData& data, const std::string& name) {
  for (int i = 0; i < data.Fields().Count(); ++i)
    if (data.Fields()[i]->Name() == name) return data.Fields()[i];
  ADD_FAILURE() << "no field " << name;
  return data.Fields()[0];
}

TEST_F(LiteRecordSetTest, DeclaredTypesGiveTheirFields) {
  Exec(
      "create table t(i integer primary key, s smallint, b bigint, p POINT, v varchar(20),"
      " w varchar(300), c char(4), x text, bl blob, r real, n numeric(20,6), d decimal(5,0),"
      " m money, f boolean, dt date, tm time, ts timestamp, vb varbinary(8), z geometry)");
  Exec(
      "insert into t values(1, 2, 3, 4, 'v', 'w', 'c', 'x', x'00', 1.5, 12.345678, 7, 2.5, 1,"
      " '2020-01-02', '03:04:05', '2020-01-02 03:04:05', x'01', 'z')");
  Connection->SetEnableBCD(true);
  auto rs = Open("select * from t", {{prLongStrings, Variant(false)}});
  // numeric(20,6) is cut to the 18 digits and 4 places of a BCD field, while decimal(5,0) fits and
  // keeps its own size. POINT gives an integer field, in line with SQLite's rule that a type name
  // containing INT has integer affinity. The unknown type geometry falls back to a memo.
  const struct {
    const char* Name;
    Word Type;
    int Length;
    int Scale;
  } cases[] = {
      {"i", dtInt32, 0, 0},    {"s", dtInt16, 0, 0},     {"b", dtInt64, 0, 0},
      {"p", dtInt32, 0, 0},    {"v", dtWStr, 20, 0},     {"w", dtWideMemo, 300, 0},
      {"c", dtWStr, 4, 0},     {"x", dtWideMemo, 0, 0},  {"bl", dtBlob, 0, 0},
      {"r", dtFloat, 0, 0},    {"n", dtBCD, 18, 4},      {"d", dtBCD, 5, 0},
      {"m", dtCurrency, 0, 0}, {"f", dtBool, 0, 0},      {"dt", dtDate, 0, 0},
      {"tm", dtTime, 0, 0},    {"ts", dtDateTime, 0, 0}, {"vb", dtVarBytes, 8, 0},
      {"z", dtWideMemo, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldDesc* field = Field(*rs, c.Name);
    EXPECT_EQ(field->DataType(), c.Type);
    // Lengths of memo fields are not compared, so the 300 given for w has no effect on the result.
    if (c.Type != dtWideMemo) {
      EXPECT_EQ(field->Length(), c.Length);
    }
    EXPECT_EQ(field->Scale(), c.Scale);
  }
  EXPECT_TRUE(Field(*rs, "c")->Fixed());
  EXPECT_TRUE(Field(*rs, "i")->IsKey());
  EXPECT_TRUE(Field(*rs, "i")->IsAutoIncrement());
  EXPECT_EQ(static_cast<TCRFieldDesc*>(Field(*rs, "i"))->TableInfo()->TableName(), "t");
  EXPECT_EQ(rs->IdentityField(), nullptr);  // set when the owner names the updating table
}

TEST_F(LiteRecordSetTest, ValuesOfEveryTypeAreRead) {
  Exec(
      "create table t(i integer, s smallint, b bigint, v varchar(10), w varchar(300),"
      " r real, n numeric(20,6), f boolean, dt date, tm time, ts datetime, vb varbinary(8),"
      " bl blob, x text, e)");
  Exec(
      "insert into t values(-7, 300, 9007199254740993, 'при', 'long text', 1.5, 12.345678,"
      " 5, '2020-01-02', '03:04:05', '2020-01-02 03:04:05', x'0102', x'00ff', 'memo', 42)");
  Exec("insert into t(i) values(null)");
  const unsigned saved = GetACP();
  // A fixed code page makes the expected bytes of the Cyrillic text, EF F0 E8, independent of the
  // machine's own setting.
  SetACP(1251);
  Connection->SetEnableBCD(true);
  auto rs = Open("select * from t");
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ToInt32(), -7);
  EXPECT_EQ(row.GetFieldValue(2).ToInt32(), 300);
  // This is 2^53 + 1, which a double cannot hold; a reading that went through one would give a
  // value ending in 992.
  EXPECT_EQ(row.GetFieldValue(3).ToInt64(), 9007199254740993);
  EXPECT_EQ(row.GetFieldValue(4).ToAnsiString(), "\xEF\xF0\xE8");
  EXPECT_EQ(row.GetFieldValue(5).ToAnsiString(), "long text");
  EXPECT_DOUBLE_EQ(row.GetFieldValue(6).ToDouble(), 1.5);
  EXPECT_DOUBLE_EQ(row.GetFieldValue(7).ToDouble(), 12.3457);  // 4 places of BCD
  // The stored 5 reads as true, so a boolean column is not limited to 0 and 1.
  EXPECT_TRUE(row.GetFieldValue(8).ToBoolean());
  EXPECT_DOUBLE_EQ(row.GetFieldValue(9).ToDateTime(), EncodeDate(2020, 1, 2));
  EXPECT_NEAR(row.GetFieldValue(10).ToDateTime(), EncodeTime(3, 4, 5, 0), 1e-9);
  EXPECT_NEAR(row.GetFieldValue(11).ToDateTime(), EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0),
              1e-9);
  const Variant bytes = row.GetFieldValue(12);
  ASSERT_TRUE(bytes.IsArray());
  EXPECT_EQ(bytes.ElementCount(), 2u);
  EXPECT_EQ(row.GetFieldValue(14).ToAnsiString(), "memo");
  EXPECT_EQ(row.GetFieldValue(15).ToInt64(), 42);
  ASSERT_TRUE(row.NextRecord());
  EXPECT_TRUE(row.GetFieldValue(1).IsNull());
  EXPECT_TRUE(row.GetFieldValue(12).IsNull());
  EXPECT_FALSE(row.NextRecord());
  SetACP(saved);
}

// A BCD field holds the currency range; a value beyond it is refused with
// the field and the value named, never shown as another number.
TEST_F(LiteRecordSetTest, ABCDFieldRefusesAValueBeyondItsRange) {
  Exec("create table t(n numeric(20,0))");
  Connection->SetEnableBCD(true);
  // Currency is a 64-bit integer counting ten-thousandths, so its upper end is
  // 922337203685477.5807. The whole number ending in 477 still fits on both sides of zero; the one
  // ending in 478, tried below, does not.
  for (const char* value : {"922337203685477", "-922337203685477"}) {
    Exec("delete from t");
    Exec(std::string("insert into t values(") + value + ")");
    auto rs = Open("select n from t");
    TDataHelper row(rs.get());
    row.AllocBuffer();
    ASSERT_TRUE(row.NextRecord());
    EXPECT_EQ(row.GetFieldValue(1).ToAnsiString(), value);
  }
  for (const char* value : {"123456789012345678", "-922337203685478", "1e300"}) {
    SCOPED_TRACE(value);
    Exec("delete from t");
    Exec(std::string("insert into t values(") + value + ")");
    // The starting text lets a missing error fail the two checks below with a readable message.
    // Both Open and NextRecord stand inside the try, so it does not matter which of them fetches
    // the block that raises.
    std::string error = "(no error)";
    try {
      auto rs = Open("select n from t");
      TDataHelper row(rs.get());
      row.AllocBuffer();
      row.NextRecord();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("field 'n'"), std::string::npos) << error;
    EXPECT_NE(error.find("out of the range of a BCD field"), std::string::npos) << error;
  }
}

// A BCD field shows four places; a fetch that showed a value with fewer
// marks its field, so that an update neither writes the shown value back
// nor finds the row by it. Values of four places and fewer leave it clear,
// on both sides of 10^11, where the reading changes its way.
TEST_F(LiteRecordSetTest, ABCDFieldMarksAValueShownRounded) {
  Exec("create table t(n numeric(20,2))");
  Connection->SetEnableBCD(true);
  // The sum 0.1 + 0.2 is stored as 0.30000000000000004, which four places cannot show, so it
  // counts as rounded although it looks like 0.3. In contrast, 99999999999.9999 uses exactly four
  // places and stays clear.
  const struct {
    const char* Value;
    bool Rounded;
  } cases[] = {
      {"1.12345", true},
      {"1.1234", false},
      {"0.1", false},
      {"-2.5", false},
      {"7", false},
      {"0.00005", true},
      {"123456789012.12345", true},
      {"123456789012.5", false},
      {"99999999999.9999", false},
      {"0.1 + 0.2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    // Each value gets a table and a record set to itself, because the mark belongs to the field
    // and not to the record: a second row would share it.
    Exec("delete from t");
    Exec(std::string("insert into t values(") + c.Value + ")");
    auto rs = Open("select n from t");
    TDataHelper row(rs.get());
    row.AllocBuffer();
    ASSERT_TRUE(row.NextRecord());
    EXPECT_EQ(Field(*rs, "n")->ReadRounded(), c.Rounded);
  }
}

TEST_F(LiteRecordSetTest, LongerBinaryValueIsCutToItsField) {
  Exec("create table t(vb varbinary(8))");
  // SQLite does not enforce declared lengths, so all 20 bytes are stored and the cut to 8 happens
  // on reading.
  Exec("insert into t values(randomblob(20))");
  auto rs = Open("select vb from t");
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ElementCount(), 8u);
}

TEST_F(LiteRecordSetTest, ExpressionsTakeTheirStorageClass) {
  // Expressions have no declared type, so each field takes its type from the storage class of the
  // value in the row.
  auto rs = Open("select 1, 2.5, 'a', x'00', null");
  ASSERT_EQ(rs->Fields().Count(), 5);
  EXPECT_EQ(rs->Fields()[0]->Name(), "1");
  EXPECT_EQ(rs->Fields()[0]->DataType(), dtInt64);
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields()[0])->TableInfo(), nullptr);
  EXPECT_EQ(rs->Fields()[1]->DataType(), dtFloat);
  EXPECT_EQ(rs->Fields()[2]->DataType(), dtWideMemo);  // unknown length
  EXPECT_EQ(rs->Fields()[3]->DataType(), dtBlob);
  auto asString = Open("select 'a'", {{prUnknownAsString, Variant(true)}});
  EXPECT_EQ(asString->Fields()[0]->DataType(), dtWStr);
  // With unknown types read as strings, a text of unknown length gets a string field of 8192
  // characters instead of a memo.
  EXPECT_EQ(asString->Fields()[0]->Length(), 8192);
}

TEST_F(LiteRecordSetTest, AdvancedDetectionSamplesEveryRow) {
  Exec("create table t(k, a, b)");
  Exec(
      "insert into t values(1, 1, 10); insert into t values(2, 2.5, 20);"
      " insert into t values(3, 'x', 30)");
  // Wrapping a column in coalesce turns it into an expression without a declared type, which
  // leaves only the values to judge by. Column a holds an integer, a real and a text, column b
  // integers alone.
  const char* sql = "select coalesce(a, a) as mixed, coalesce(b, b) as whole from t order by k";
  auto plain = Open(sql);
  EXPECT_EQ(Field(*plain, "mixed")->DataType(), dtInt64);  // the first row's class
  auto rs = Open(sql, {{prAdvancedTypeDetection, Variant(true)}});
  EXPECT_EQ(Field(*rs, "mixed")->DataType(), dtWideMemo);  // classes differ: text
  EXPECT_EQ(Field(*rs, "whole")->DataType(), dtInt64);
  TDataHelper row(rs.get());
  row.AllocBuffer();
  std::vector<std::string> values;
  while (row.NextRecord()) values.push_back(row.GetFieldValue(1).ToAnsiString());
  // The first row is read again after sampling.
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2.5", "x"}));
}

TEST_F(LiteRecordSetTest, IntegerPrimaryKeyIsTheIdentityField) {
  Exec("create table t(id integer primary key, a)");
  Exec("create table u(x)");
  auto rs = Open("select t.a, t.id, u.x from t, u");
  rs->InitUpdatingTableIdx();  // no updating table named: the first table
  // Detection works for the updating table, so its index has to be set first; opening alone leaves
  // the identity field null, as DeclaredTypesGiveTheirFields checks.
  rs->DetectIdentityField();
  ASSERT_NE(rs->IdentityField(), nullptr);
  EXPECT_EQ(rs->IdentityField()->Name(), "id");
  // Table u has no integer primary key, so the selected rowid serves as the identity instead.
  auto other = Open("select x, rowid from u", {{prUpdatingTable, StringToProp("u")}});
  other->InitUpdatingTableIdx();
  other->DetectIdentityField();
  ASSERT_NE(other->IdentityField(), nullptr);
  EXPECT_EQ(other->IdentityField()->ActualName(), "rowid");
}

TEST_F(LiteRecordSetTest, ColumnsOfATableComeFromTheCatalogue) {
  Exec("create table t(id integer primary key, a default 5, b)");
  auto rs = Open("select * from t", {{prDefaultValues, Variant(true)}});
  TCRColumnsInfo columns;
  auto* star = new TCRColumnInfo();
  star->Name = "*";
  columns.Add(star);
  auto* named = new TCRColumnInfo();
  named->Name = "B";
  columns.Add(named);
  TSQLObjectInfo table;
  table.Name = "t";
  // The star entry stays in the list and the table's columns are inserted right after it, with the
  // table name and the default filled in. The entry asked for by name follows them and keeps its
  // own spelling, "B", although the column is b.
  rs->RequestFieldsInfo({table}, columns);
  std::vector<std::string> seen;
  for (int i = 0; i < columns.Count(); ++i)
    seen.push_back(columns[i]->Name + "@" + columns[i]->Table + "=" + columns[i]->Expr);
  EXPECT_EQ(seen, (std::vector<std::string>{"*@=", "id@t=", "a@t=5", "b@t=", "B@t="}));
}

// In SQLite only a primary key of a single INTEGER column stands for the rowid and gets its
// numbers by itself. With two columns each is still part of the key, but neither is numbered
// automatically.
TEST_F(LiteRecordSetTest, TwoColumnKeyHasNoAutoIncrement) {
  Exec("create table t(a integer, b integer, primary key(a, b))");
  auto rs = Open("select * from t");
  EXPECT_TRUE(Field(*rs, "a")->IsKey());
  EXPECT_FALSE(Field(*rs, "a")->IsAutoIncrement());
  EXPECT_FALSE(Field(*rs, "b")->IsAutoIncrement());
}

// A record set that reads TIMESTAMP columns as timestamp records (as a
// descendant may).
class TTimeStampRecordSet : public TSQLiteRecordSet {
 public:
  Word DBTypeToDataType(const std::string& typeName, Word dbType, int& scale,
                        int& length) override {
    // The comparison is with capitals although the tables here declare the column in small
    // letters: the type name arrives in upper case. Other types go on to the base mapping.
    if (typeName == "TIMESTAMP") return dtSQLTimeStamp;
    return TSQLiteRecordSet::DBTypeToDataType(typeName, dbType, scale, length);
  }
};

TEST_F(LiteRecordSetTest, TimestampFractionsAreMilliseconds) {
  Exec("create table t(ts timestamp)");
  Exec(
      "insert into t values('2020-01-20 12:30:45.5'); insert into t values('2020-01-20 12:30:45');"
      " insert into t values('2020-01-20 12:30:45.1236')");
  TTimeStampRecordSet rs;
  rs.SetConnection(Connection.get());
  rs.SetSQL("select ts from t");
  rs.Open();
  ASSERT_EQ(rs.Fields()[0]->DataType(), dtSQLTimeStamp);
  TDataHelper row(&rs);
  row.AllocBuffer();
  std::vector<uint32_t> fractions;
  while (row.NextRecord()) {
    const TSQLTimeStamp stamp = row.GetFieldValue(1).ToSQLTimeStamp();
    EXPECT_EQ(stamp.Second, 45);
    // The digits are read as places after the point, so .5 gives 500 and not 5, and a text without
    // a fraction gives 0.
    fractions.push_back(stamp.Fractions);
  }
  // At most three digits count: .1236 is 123 ms.
  EXPECT_EQ(fractions, (std::vector<uint32_t>{500, 0, 123}));
}

// Dates, times and nulls over several fetch blocks: each record of a block
// gets its own values and null indicators, fractions included.
TEST_F(LiteRecordSetTest, DatesAcrossBlocksKeepTheirValuesAndNulls) {
  Exec("create table t(i integer, d date, tm time, dt datetime)");
  // The step of 90061 seconds is one day, one hour, one minute and one second, so every part of
  // the date and time moves from row to row. Nulls come every 3, 4 and 5 rows, so each column has
  // its own pattern.
  Exec(
      "insert into t with recursive n(i) as (select 0 union all select i + 1 from n where i < 49)"
      " select i, case when i % 3 = 1 then null else date(1600000000 + i * 90061, 'unixepoch')"
      " end, case when i % 4 = 2 then null else time(i * 61, 'unixepoch') || '.5' end,"
      " case when i % 5 = 3 then null else strftime('%Y-%m-%d %H:%M:%f',"
      " 1600000000 + i * 90061.25, 'unixepoch') end from n");
  // Blocks of 7 rows split the 50 rows into seven full blocks and one of a single row. Since 7
  // shares no factor with 3, 4 or 5, the nulls fall on different places in successive blocks.
  auto rs = Open("select i, d, tm, dt from t order by i", {{prFetchRows, Variant(int32_t{7})}});
  TDataHelper row(rs.get());
  row.AllocBuffer();
  const TDateTime epoch = EncodeDate(1970, 1, 1);
  int i = 0;
  for (; row.NextRecord(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(row.GetFieldValue(1).ToInt32(), i);
    const int64_t seconds = 1600000000 + int64_t{i} * 90061;
    const Variant d = row.GetFieldValue(2), tm = row.GetFieldValue(3), dt = row.GetFieldValue(4);
    ASSERT_EQ(d.IsNull(), i % 3 == 1);
    ASSERT_EQ(tm.IsNull(), i % 4 == 2);
    ASSERT_EQ(dt.IsNull(), i % 5 == 3);
    if (!d.IsNull()) {
      // The integer division drops the time of day and leaves whole days since 1970, the unit in
      // which TDateTime counts.
      EXPECT_EQ(d.ToDateTime(), epoch + static_cast<double>(seconds / 86400));
    }
    if (!tm.IsNull()) {
      // Going through TTimeStamp compares whole milliseconds, which avoids the rounding of a day
      // fraction held in a double. For row 49 the time is 49 * 61 = 2989 seconds plus the appended
      // half, so 2989500.
      const TTimeStamp stamp = DateTimeToTimeStamp(tm.ToDateTime());
      EXPECT_EQ(stamp.Time, (i * 61 % 86400) * 1000 + 500);
    }
    if (!dt.IsNull()) {
      const TTimeStamp stamp = DateTimeToTimeStamp(dt.ToDateTime());
      // The SQL adds 90061.25 seconds per row, and the quarter second left out of the whole
      // seconds comes back here as 250 ms per row.
      const int64_t ms = seconds * 1000 + int64_t{i} * 250;
      EXPECT_EQ(stamp.Date, DateTimeToTimeStamp(epoch).Date + ms / 86400000);
      EXPECT_EQ(stamp.Time, ms % 86400000);
    }
  }
  // Without this count a record set that ended early would pass, since the checks inside the loop
  // see only the rows that arrive.
  EXPECT_EQ(i, 50);
}

// Under formats other than the engine's own, a text of the engine's own
// shape is read the general way, in the command's formats, not as the
// engine's date.
TEST_F(LiteRecordSetTest, OtherDateFormatsReadTheirOwnTexts) {
  Exec("create table t(i integer, dt datetime)");
  Exec("insert into t values(1, '02.01.2020 03:04:05'), (2, '2020-01-02 03:04:05')");
  Connection->SetProp(prDateFormat, StringToProp("dd.mm.yyyy"));
  auto rs = Open("select dt from t order by i");
  const TSQLiteCommand& command = rs->LiteCommand();
  // Converts a text with the very formats the command uses, so the expected value of the second
  // row is computed and not written down here.
  auto general = [&](const std::string& text) {
    std::string fraction;
    return StrToDateTimeValue(dtDateTime, text, command.DateSeparator(), fraction, true,
                              command.ShortTimeFormat(), command.ShortDateFormat(),
                              command.TimeSeparator());
  };
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ToDateTime(), EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0));
  ASSERT_TRUE(row.NextRecord());
  const TDateTime engineShape = row.GetFieldValue(1).ToDateTime();
  EXPECT_EQ(engineShape, general("2020-01-02 03:04:05"));
  // This shows that the two ways of reading differ for this text; if they agreed, the check before
  // it could not tell which one was used.
  EXPECT_NE(engineShape, EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0));
}

// A number column read as packed decimals gets its values whatever the
// process's decimal separator: under a comma one, every stored REAL read as
// 0. The rows are fetched under the comma and read back under the point.
TEST_F(LiteRecordSetTest, PackedDecimalsReadUnderACommaSeparator) {
  Exec("create table t(n numeric(20,6))");
  Exec("insert into t values(12.5), (7), ('3.25'), (-0.125), (1e-3)");
  Connection->SetEnableFMTBCD(true);
  std::unique_ptr<TSQLiteRecordSet> rs;
  {
    struct TCommaSeparator {
      // The member initializer saves the old separator before the constructor body replaces it,
      // and the destructor restores it even when Open or FetchAll throws.
      char Saved = FormatSettings().DecimalSeparator;
      TCommaSeparator() { FormatSettings().DecimalSeparator = ','; }
      ~TCommaSeparator() { FormatSettings().DecimalSeparator = Saved; }
    } comma;
    rs = Open("select n from t order by rowid");
    // Fetching everything inside the block makes sure that every row is converted while the comma
    // is in force; rows left for later would be read under the restored point.
    rs->FetchAll();
  }
  ASSERT_EQ(rs->Fields()[0]->DataType(), dtFMTBCD);
  TDataHelper row(rs.get());
  row.AllocBuffer();
  std::vector<double> values;
  while (row.NextRecord()) values.push_back(row.GetFieldValue(1).ToDouble());
  EXPECT_EQ(values, (std::vector<double>{12.5, 7, 3.25, -0.125, 0.001}));
}

// A fetch holds the connection's mutex while it reads a block; a step that
// fails in the middle of a block leaves it free for another thread.
TEST_F(LiteRecordSetTest, FailedFetchLeavesTheConnectionFree) {
  Exec("create table t(a integer)");
  Exec("insert into t values(1), (2), (3), (4)");
  TSQLiteRecordSet rs;
  rs.SetConnection(Connection.get());
  // The lowest 64-bit integer has no positive counterpart, so abs raises an overflow at the third
  // row, after two good ones. It is written as a subtraction because SQLite would read the digits
  // 9223372036854775808 as a real.
  rs.SetSQL("select a, case when a = 3 then abs(-9223372036854775807 - 1) else a end from t");
  const std::string error = ErrorText([&] {
    rs.Open();
    rs.FetchAll();
  });
  EXPECT_NE(error.find("integer overflow"), std::string::npos) << error;
  sqlite3_mutex* mutex = sqlite3_db_mutex(Connection->API().SQLite);
  // A null mutex would make the check below worthless, as sqlite3_mutex_try does nothing on null
  // and reports success.
  ASSERT_NE(mutex, nullptr);
  int tried = SQLITE_ERROR;
  // The try has to come from another thread: the connection's mutex is recursive, so the thread
  // that held it could enter again and notice nothing.
  std::thread other([&] {
    tried = sqlite3_mutex_try(mutex);
    if (tried == SQLITE_OK) sqlite3_mutex_leave(mutex);
  });
  other.join();
  EXPECT_EQ(tried, SQLITE_OK);
}

TEST_F(LiteRecordSetTest, DumpModeWritesLiterals) {
  Exec("create table t(a, b, c, d, e)");
  Exec("insert into t values(1, 2.5, 'it''s', x'0aff', null)");
  auto rs = Open("select * from t", {{prDumpData, Variant(true)}});
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  // Each value is expected as the text of an SQL literal: the quote in a string is doubled, bytes
  // become upper-case hex, and a null is the word NULL rather than a null field.
  const char16_t* expected[] = {u"1", u"2.5", u"'it''s'", u"X'0AFF'", u"NULL"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rs->Fields()[i]->DataType(), dtWideMemo);
    EXPECT_EQ(row.GetFieldValue(i + 1).ToUnicodeString(), expected[i]);
  }
}

TEST_F(LiteRecordSetTest, ManyRowsComeInBlocksAndTheFileStaysSound) {
  Exec("create table t(a integer, b text)");
  auto insert = Command("insert into t values(:a, :b)");
  // The parameter types are set once before Prepare; the loop then changes only the values and
  // runs the same prepared statement 100 times.
  insert->Params()[0]->SetDataType(dtInt32);
  insert->Params()[1]->SetDataType(dtWStr);
  insert->Prepare();
  for (int i = 0; i < 100; ++i) {
    insert->Params()[0]->SetValue(Variant(int32_t{i}));
    insert->Params()[1]->SetValue(Variant(u"row " + Utf8ToUtf16(std::to_string(i))));
    insert->Execute();
  }
  insert->Unprepare();
  // With 7 rows to a block, 100 rows take fourteen full blocks and a last one of two, so the end
  // of the data falls inside a block.
  auto rs = Open("select a, b from t order by a", {{prFetchRows, Variant(int32_t{7})}});
  TDataHelper row(rs.get());
  row.AllocBuffer();
  int count = 0;
  while (row.NextRecord()) {
    EXPECT_EQ(row.GetFieldValue(1).ToInt32(), count);
    ++count;
  }
  EXPECT_EQ(count, 100);
  // The record set and the connection are closed first, so the outside checks see the file as the
  // connection leaves it.
  rs->Close();
  Connection->Disconnect();
  EXPECT_EQ(Oracle("pragma integrity_check"), "ok\n");
  EXPECT_EQ(Oracle("select count(*), max(b) from t where b like 'row %'"), "100|row 99\n");
}

TEST_F(LiteRecordSetTest, NonQueryIsRefused) {
  Exec("create table t(a)");
  EXPECT_EQ(ErrorText([&] { Open("insert into t values(1)"); }),
            "SQL statement doesn't return rows");
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

TEST_F(LiteRecordSetTest, UnicodeConnectionReadsWideText) {
  Connection->SetProp(prUseUnicode, Variant(true));
  // The fixture's connection is already open, so it is closed and connected again under the new
  // setting.
  Connection->Disconnect();
  Connection->Connect("");
  Exec("create table t(v varchar(10), m text)");
  Exec("insert into t values('中文', 'ünï')");
  auto rs = Open("select v, m from t");
  EXPECT_EQ(rs->Fields()[0]->DataType(), dtWStr);
  EXPECT_EQ(rs->Fields()[0]->Length(), 10);  // characters, not bytes
  EXPECT_EQ(rs->Fields()[1]->DataType(), dtWideMemo);
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ToUnicodeString(), u"中文");
  EXPECT_EQ(row.GetFieldValue(2).ToUnicodeString(), u"ünï");
}

// Texts of a Unicode connection read into fields kept in the record (under
// 32 characters) and on the string heap: seven-bit ones are widened in
// place, cut at the field's length like the others.
TEST_F(LiteRecordSetTest, WideTextsAreCutToTheirFields) {
  Connection->SetProp(prUseUnicode, Variant(true));
  Connection->Disconnect();
  Connection->Connect("");
  Exec("create table t(n integer, s varchar(10), l varchar(40))");
  struct TCase {
    const char* Stored;  // SQL literal
    std::u16string Short, Long;
  };
  const std::string x300(300, 'x');
  // The cut counts characters, not bytes: the first six characters of the mixed text already take
  // 12 bytes in UTF-8, yet ten characters remain in the short field. The \x7f case is the highest
  // seven-bit code and so tries the edge of the widening in place.
  const TCase kCases[] = {
      {"''", u"", u""},
      {"'abc'", u"abc", u"abc"},
      {"'0123456789'", u"0123456789", u"0123456789"},
      {"'0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh'", u"0123456789",
       u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd"},
      {"'ünï 中文 and more text after it, past forty'", u"ünï 中文 and",
       u"ünï 中文 and more text after it, past fort"},
      {"'\x7f~ '", u"\x7f~ ", u"\x7f~ "},
      {nullptr, u"xxxxxxxxxx", std::u16string(40, u'x')},  // 300 characters
  };
  int n = 0;
  for (const TCase& c : kCases) {
    const std::string literal = c.Stored ? c.Stored : "'" + x300 + "'";
    Exec("insert into t values(" + std::to_string(n++) + ", " + literal + ", " + literal + ")");
  }
  auto rs = Open("select s, l from t order by n", {{prFlatBuffers, Variant(false)}});
  EXPECT_EQ(rs->Fields()[0]->DataType(), dtWStr);
  // At 40 characters this field is past the limit for texts kept in the record and lives on the
  // string heap, so the two columns cover both kinds of storage.
  EXPECT_EQ(rs->Fields()[1]->DataType(), dtExtWStr);
  TDataHelper row(rs.get());
  row.AllocBuffer();
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Stored ? c.Stored : "300 characters");
    ASSERT_TRUE(row.NextRecord());
    EXPECT_EQ(row.GetFieldValue(1).ToUnicodeString(), c.Short);
    EXPECT_EQ(row.GetFieldValue(2).ToUnicodeString(), c.Long);
  }
}

TEST_F(LiteRecordSetTest, AnsiDatabaseKeepsCodePageBytes) {
  const unsigned saved = GetACP();
  SetACP(1251);
  Connection->SetProp(prASCIIDataBase, Variant(true));
  Connection->Connect("");
  Exec("create table t(v varchar(10))");
  auto insert = Command("insert into t values(:v)");
  insert->Params()[0]->SetDataType(dtWStr);
  insert->Params()[0]->SetValue(Variant(u"при"));
  insert->Execute();
  // The hex shows one byte per letter in code page 1251; UTF-8 would have stored D0BFD180D0B8. The
  // query below has to turn these bytes back into the same letters.
  EXPECT_EQ(Oracle("select hex(v) from t"), "EFF0E8\n");
  auto rs = Open("select v from t");
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ToUnicodeString(), u"при");
  SetACP(saved);
}

TEST_F(LiteRecordSetTest, WithoutColumnOriginsTablesComeFromTheSQL) {
  Exec("create table t(a integer, b text)");
  Exec("insert into t values(1, 'x')");
  // Puts a not-linked entry in place of the function that tells a result column's origin. It has
  // to happen before Open, which then takes the table and its schema prefix from the FROM clause.
  Connection->API().sqlite3_column_origin_name =
      TSQLite3API::NotLinkedEntry<decltype(TSQLite3API::sqlite3_column_origin_name)>();
  auto rs = Open("select a, b from main.t");
  EXPECT_FALSE(rs->ExtFieldsInfoIsInternal());
  ASSERT_EQ(rs->TablesInfo().Count(), 1);
  EXPECT_EQ(rs->TablesInfo()[0]->TableName(), "t");
  EXPECT_EQ(rs->TablesInfo()[0]->TableNameFull(), "main.t");
  EXPECT_EQ(rs->Fields()[0]->DataType(), dtInt32);  // declared type of the result column
  TDataHelper row(rs.get());
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ToInt32(), 1);
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

TEST_F(LiteRecordSetTest, ExplicitFieldsWithoutOpening) {
  Exec("create table t(a integer, b varchar(5))");
  Exec("insert into t values(1, 'x')");
  TSQLiteRecordSet rs;
  rs.SetConnection(Connection.get());
  rs.SetSQL("select a, b from t");
  rs.ExplicitInitFields();
  ASSERT_EQ(rs.Fields().Count(), 2);
  EXPECT_EQ(rs.Fields()[1]->DataType(), dtWStr);
  // Describing the fields leaves nothing behind: the cursor is inactive and the statement
  // unprepared, so the later Open starts from the beginning.
  EXPECT_EQ(rs.GetCommand()->GetCursorState(), csInactive);
  EXPECT_FALSE(rs.GetCommand()->GetPrepared());
  rs.Open();  // opens as usual afterwards
  TDataHelper row(&rs);
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(2).ToAnsiString(), "x");
}

TEST_F(LiteRecordSetTest, ReopenRunsTheQueryAgain) {
  Exec("create table t(a integer)");
  Exec("insert into t values(1); insert into t values(2)");
  // Fetching one row at a time leaves the first run unfinished when the third row is inserted. The
  // count of 3 after reopening therefore comes from a new run of the query.
  auto rs = Open("select a from t order by a", {{prFetchRows, Variant(int32_t{1})}});
  Exec("insert into t values(3)");
  rs->Close();
  rs->Open();
  rs->FetchAll();
  EXPECT_EQ(rs->RecordCount(), 3);
}

// The fraction of a text that is no date was kept: "a-b-c.5" read as half a
// second rather than 0.
TEST_F(LiteRecordSetTest, TextThatIsNoDateReadsAsZero) {
  Exec("create table t(dt datetime, ts timestamp)");
  Exec("insert into t values('a-b-c.5', 'a-b-c.5')");
  // This record set reads ts as a timestamp record and dt as a plain date and time, so one row
  // covers both conversions.
  TTimeStampRecordSet rs;
  rs.SetConnection(Connection.get());
  rs.SetSQL("select dt, ts from t");
  rs.Open();
  TDataHelper row(&rs);
  row.AllocBuffer();
  ASSERT_TRUE(row.NextRecord());
  EXPECT_EQ(row.GetFieldValue(1).ToDateTime(), 0);
  const TSQLTimeStamp stamp = row.GetFieldValue(2).ToSQLTimeStamp();
  // The zero of TDateTime is 30 December 1899, so a zero date shows that year in the record.
  EXPECT_EQ(stamp.Year, 1899);
  EXPECT_EQ(stamp.Second, 0);
  EXPECT_EQ(stamp.Fractions, 0u);
}

}  // namespace
}  // namespace vex::test
