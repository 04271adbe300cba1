// TODBCRecordSet against psqlODBC and the SQLite driver: block fetch and row
// by row, every column kind, truncated values, Unicode text; psql gives the
// expected rows.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "CodePages.h"
#include "ODBCClasses.h"
#include "OdbcTestSupport.h"

namespace vex::test {
namespace {

// Reads queries through TODBCRecordSet and compares the rows, flattened to text, with literals or
// with the output of psql, isql or the SQLite shell. Rows does most of the reading: it takes over
// the connection's settings, opens, copies out each record and can report the fetch mode that was
// used. OdbcFetchModeTest repeats one query over several bindings and block sizes. Some tests put
// their own functions into the connection's table of driver calls to imitate other drivers; the
// saved entry has to go back afterwards.
class OdbcRecordSetTest : public OdbcTest {
 protected:
  // Every row of the query, fields joined by "|", NULL as "NULL".
  std::vector<std::string> Rows(TODBCConnection& connection, const std::string& sql, int fetchRows,
                                bool* byBlock = nullptr,
                                TODBCRecordSet::TFetchMode* mode = nullptr) {
    TODBCRecordSet recordSet;
    recordSet.SetConnection(&connection);
    recordSet.SetSQL(sql);
    // This passes on the connection's settings, such as UseUnicode and the column-wise binding,
    // which is why tests set them on the connection. It comes before prFetchRows so that the block
    // size asked for here is the one that stays.
    connection.InitRecordSetProp(&recordSet);
    recordSet.SetProp(prFetchRows, Variant(fetchRows));
    recordSet.Open();
    // The way of fetching is settled while opening, so it is read after Open and before Close.
    if (byBlock) *byBlock = recordSet.FetchedByBlock();
    if (mode) *mode = recordSet.FetchMode();
    std::vector<std::string> rows;
    void* rec = nullptr;
    recordSet.AllocRecBuf(rec);
    recordSet.SetToBegin();
    for (int i = 0; i < recordSet.RecordCount(); ++i) {
      recordSet.GetNextRecord(rec);
      std::string row;
      for (int f = 0; f < recordSet.Fields().Count(); ++f) {
        Variant value;
        recordSet.GetFieldAsVariant(recordSet.Fields()[f], rec, value);
        // The field number decides about the bar, not whether the row is empty, so empty values
        // keep their place: 1 and two empty fields give "1||".
        if (f > 0) row += "|";
        if (value.IsNull()) {
          row += "NULL";
        } else if (value.IsArray()) {
          // Bytes in hexadecimal.
          const auto* bytes = static_cast<const uint8_t*>(value.Data());
          for (size_t b = 0; b < value.ElementCount(); ++b) {
            static const char kHex[] = "0123456789abcdef";
            // The high half of the byte comes first and small bytes keep their zero: 0x01 gives
            // "01".
            row += kHex[bytes[b] >> 4];
            row += kHex[bytes[b] & 15];
          }
        } else {
          row += Utf16ToUtf8(value.ToUnicodeString());
        }
      }
      // rec is a plain copy of the record: its objects stay the record set's.
      rows.push_back(row);
    }
    TData::FreeRecBuf(rec);
    recordSet.Close();
    return rows;
  }
};

TEST_F(OdbcRecordSetTest, BlockAndRowByRowFetchAgreeWithPsql) {
  auto pg = ConnectPg();
  pg->SetProp(prUseUnicode, Variant(true));
  pg->ExecSQL("create table t (i int, b bigint, s smallint, d float8, w varchar(10))");
  // From the first row on, b is beyond 32 bits, so a narrower read would show at once. Every
  // seventh w is NULL; as 7 does not divide 25, the NULLs fall on different places in successive
  // blocks.
  pg->ExecSQL(
      "insert into t select n, n * 10000000000, n % 100, n / 4.0, case when n % 7 = 0 then null "
      "else 'r' || n end from generate_series(1, 1000) n");
  const std::string sql = "select i, b, s, d, w from t order by i";
  bool byBlock = false;
  std::vector<std::string> block = Rows(*pg, sql, 25, &byBlock);
  EXPECT_TRUE(byBlock);
  // A fetch size of 1 turns block fetching off altogether; it is not a block of one row.
  std::vector<std::string> single = Rows(*pg, sql, 1, &byBlock);
  EXPECT_FALSE(byBlock);
  ASSERT_EQ(block.size(), 1000u);
  EXPECT_EQ(block, single);
  EXPECT_EQ(block[0], "1|10000000000|1|0.25|r1");
  // Row 7 traced: 7 * 10000000000, 7 % 100 = 7, 7 / 4.0 = 1.75, and NULL because 7 % 7 is 0.
  EXPECT_EQ(block[6], "7|70000000000|7|1.75|NULL");
  // concat_ws leaves out NULL arguments together with their separator, so without coalesce row 7
  // would be one field short.
  std::vector<std::string> expected =
      SplitLines(Psql("select concat_ws('|', i, b, s, d, coalesce(w, 'NULL')) from t order by i"));
  EXPECT_EQ(block, expected);
}

// The rows as unixODBC's isql reads them through the same drivers.
TEST_F(OdbcRecordSetTest, RowsAgreeWithIsql) {
  // The isql text shows NULL as nothing, so the word is cut out and the bars stay: row 4 becomes
  // "4||1.125". This works because no value in the test data contains the word itself.
  auto asIsql = [](std::vector<std::string> rows) {
    std::string text;
    for (std::string& row : rows) {
      for (size_t at; (at = row.find("NULL")) != std::string::npos;) row.erase(at, 4);
      text += (text.empty() ? "" : "\n") + row;
    }
    return text;
  };
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i int, s varchar(10), d double)");
  // The values of d are multiples of 1/8, which a double holds exactly, so both readers print the
  // same digits. The Cyrillic prefix makes a wrong code page visible.
  lite->ExecSQL(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 30) insert into t "
      "select n, case when n % 4 = 0 then null else 'Пр' || n end, n / 4.0 + 0.125 from c");
  const std::string liteSql = "select i, s, d from t order by i";
  for (int fetchRows : {25, 1}) {
    SCOPED_TRACE(fetchRows);
    EXPECT_EQ(asIsql(Rows(*lite, liteSql, fetchRows)), Isql(LiteConnectionString(), liteSql));
  }
  auto pg = ConnectPg();
  pg->ExecSQL("create table t (i int, s varchar(10), d float8)");
  pg->ExecSQL(
      "insert into t select n, case when n % 4 = 0 then null else 'Пр' || n end, n / 4.0 + 0.125 "
      "from generate_series(1, 30) n");
  // isql opens a session of its own, so the table is named with its schema and does not depend on
  // this connection's search path.
  const std::string pgSql = "select i, s, d from " + FSchema + ".t order by i";
  for (int fetchRows : {25, 1}) {
    SCOPED_TRACE(fetchRows);
    EXPECT_EQ(asIsql(Rows(*pg, pgSql, fetchRows)), Isql("DSN=pg;UID=tester", pgSql));
  }
}

TEST_F(OdbcRecordSetTest, EveryColumnKindThroughTheFetchBuffer) {
  auto pg = ConnectPg();
  pg->ExecSQL(
      "create table t (a varchar(40), n numeric(12,3), dt date, ts timestamp, tm time, bo "
      "boolean, by bytea, m text, g uuid)");
  pg->ExecSQL(
      "insert into t values ('ansi text', 123.456, '2024-02-29', '2001-02-03 04:05:06', "
      "'07:08:09', true, '\\x00ff', repeat('z', 20000), "
      "'6f9619ff-8b86-d011-b42d-00c04fc964ff'), (null, null, null, null, null, null, null, "
      "null, null)");
  pg->SetEnableFMTBCD(true);
  // The long text is reduced to its length and a comparison, which checks all 20000 characters
  // without a long column in the result; a long column would rule out block fetching. PostgreSQL
  // sorts NULL last in ascending order, so the row of NULLs is the second.
  const std::string sql =
      "select a, n, dt, ts, tm, bo, length(m), m = repeat('z', 20000) from t order by a";
  // Converted values go through the fetch buffer in blocks.
  bool byBlock = false;
  std::vector<std::string> rows = Rows(*pg, sql, 25, &byBlock);
  EXPECT_TRUE(byBlock);
  EXPECT_EQ(rows, Rows(*pg, sql, 1));
  ASSERT_EQ(rows.size(), 2u);
  // A time is a date-time value on the zero day; a boolean column is a
  // Boolean field under the driver's default BoolsAsChar=1 as well.
  EXPECT_EQ(rows[0],
            "ansi text|123.456|2024-02-29|2001-02-03 04:05:06|1899-12-30 07:08:09|True|20000|True");
  EXPECT_EQ(rows[1], "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");

  TODBCRecordSet recordSet;
  recordSet.SetConnection(pg.get());
  recordSet.SetSQL("select m, by, g from t where a is not null");
  pg->InitRecordSetProp(&recordSet);
  recordSet.Open();
  ASSERT_EQ(recordSet.RecordCount(), 1);
  void* rec = nullptr;
  recordSet.AllocRecBuf(rec);
  recordSet.SetToBegin();
  recordSet.GetNextRecord(rec);
  TFieldDesc* memo = recordSet.Fields()[0];
  // psqlODBC's Unicode driver describes text as a wide long column.
  EXPECT_EQ(memo->DataType(), dtWideMemo);
  // Size counts bytes: 20000 characters of UTF-16 text take 40000.
  EXPECT_EQ(recordSet.GetBlob(memo, rec)->Size(), 40000);
  Variant bytes, guid;
  recordSet.GetFieldAsVariant(recordSet.Fields()[1], rec, bytes);
  // The first of the two bytes is zero, so the length must come from the driver and not from a
  // search for a terminator.
  EXPECT_EQ(bytes.ElementCount(), 2u);
  recordSet.GetFieldAsVariant(recordSet.Fields()[2], rec, guid);
  // The value was inserted in lower case without braces; a GUID field gives it in upper case with
  // them.
  EXPECT_EQ(Utf16ToUtf8(guid.ToUnicodeString()), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  recordSet.FreeComplexFields(rec, true);
  TData::FreeRecBuf(rec);
}

TEST_F(OdbcRecordSetTest, TruncatedValueReadsAsItsFirstCharacters) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (v varchar(5))");
  // SQLite does not enforce the declared length, so 17 characters are stored in a column described
  // as varchar(5). The buffer is sized from that description, and the driver has to truncate.
  lite->ExecSQL("insert into t values ('abcdefghijklmnopq')");
  // UTF-16 text bound into the records (row-wise) or into the fetch buffer
  // (column-wise), with UseUnicode off and on.
  for (bool columnWise : {false, true}) {
    SCOPED_TRACE(columnWise ? "column-wise" : "row-wise");
    lite->SetProp(prColumnWiseBinding, Variant(columnWise));
    // Set on every pass, because the pass before ends with UseUnicode on.
    lite->SetProp(prUseUnicode, Variant(false));
    EXPECT_EQ(Rows(*lite, "select v from t", 25), std::vector<std::string>{"abcde"});
    lite->SetProp(prUseUnicode, Variant(true));
    bool byBlock = false;
    EXPECT_EQ(Rows(*lite, "select v from t", 25, &byBlock), std::vector<std::string>{"abcde"});
    EXPECT_TRUE(byBlock);
  }
}

TEST_F(OdbcRecordSetTest, UnicodeTextReadsBackUnchanged) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (v varchar(20))");
  lite->ExecSQL("insert into t values ('Привет')");
  EXPECT_EQ(Rows(*lite, "select v from t", 25), std::vector<std::string>{"Привет"});
  lite->SetProp(prUseUnicode, Variant(true));
  EXPECT_EQ(Rows(*lite, "select v from t", 25), std::vector<std::string>{"Привет"});
  // The SQLite shell reads the stored text without the driver. Otherwise a wrong conversion on
  // insert and its reverse on fetch could cancel each other out.
  EXPECT_EQ(Sqlite("select v from t"), "Привет");
}

TEST_F(OdbcRecordSetTest, FieldsAsStringReadsEveryColumnAsText) {
  auto pg = ConnectPg();
  TODBCRecordSet recordSet;
  recordSet.SetConnection(pg.get());
  recordSet.SetSQL("select 42 as i, 2.5::float8 as d, date '2020-01-02' as dt");
  pg->InitRecordSetProp(&recordSet);
  // Set after InitRecordSetProp, so that the connection's settings cannot replace it, and before
  // Open, which decides the field types.
  recordSet.SetProp(36, Variant(true));
  recordSet.Open();
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(recordSet.Fields()[f]->DataType(), dtExtWStr);
  }
  void* rec = nullptr;
  recordSet.AllocRecBuf(rec);
  recordSet.SetToBegin();
  recordSet.GetNextRecord(rec);
  std::string row;
  for (int f = 0; f < 3; ++f) {
    Variant value;
    recordSet.GetFieldAsVariant(recordSet.Fields()[f], rec, value);
    row += Utf16ToUtf8(value.ToUnicodeString()) + ";";
  }
  // The number and the date arrive as the driver's own text, without passing through a numeric or
  // date-time field.
  EXPECT_EQ(row, "42;2.5;2020-01-02;");
  recordSet.FreeComplexFields(rec, true);
  TData::FreeRecBuf(rec);
}

TEST_F(OdbcRecordSetTest, FetchedBlobsKeepTheirBytesOnCancel) {
  auto pg = ConnectPg();
  // A varchar(300) is too long for a string field and becomes a wide memo. Its value therefore
  // sits in a blob object like that of a long column, although the driver can deliver it into a
  // bound buffer.
  pg->ExecSQL("create table t (by bytea, m text, v varchar(300))");
  pg->ExecSQL("insert into t values ('\\x0102030405', 'Ж long', 'Ж bound')");
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (x text, v varchar(300))");
  lite->ExecSQL("insert into t values ('Ж long', 'Ж bound')");
  // The cases cover values bound to a buffer and values read as long data, from a driver that
  // describes text as wide and from one read as narrow. Each must end up as the same kind of blob.
  // Text stays empty for the bytes, whose expected content is built in the loop.
  const struct {
    const char* Name;
    TODBCConnection* Connection;
    const char* Sql;
    Word DataType;
    std::string Text;  // UTF-8; bytes 1 to 5 for a blob
  } cases[] = {{"long bytes", pg.get(), "select by from t", dtBlob, ""},
               {"long wide text", pg.get(), "select m from t", dtWideMemo, "Ж long"},
               {"bound wide text", pg.get(), "select v from t", dtWideMemo, "Ж bound"},
               {"long narrow text", lite.get(), "select x from t", dtWideMemo, "Ж long"},
               {"bound narrow text", lite.get(), "select v from t", dtWideMemo, "Ж bound"}};
  for (const auto& c : cases) {
    for (int fetchRows : {25, 1}) {
      SCOPED_TRACE(std::string(c.Name) + ", rows per fetch " + std::to_string(fetchRows));
      TODBCRecordSet recordSet;
      recordSet.SetConnection(c.Connection);
      recordSet.SetSQL(c.Sql);
      c.Connection->InitRecordSetProp(&recordSet);
      recordSet.SetProp(prFetchRows, Variant(fetchRows));
      recordSet.Open();
      ASSERT_EQ(recordSet.RecordCount(), 1);
      TFieldDesc* field = recordSet.Fields()[0];
      EXPECT_EQ(field->DataType(), c.DataType);
      void* rec = nullptr;
      recordSet.AllocRecBuf(rec);
      recordSet.SetToBegin();
      recordSet.GetNextRecord(rec);
      TBlob* blob = recordSet.GetBlob(field, rec);
      // Bytes are compared as they are, while text is compared as UTF-8, the form in which the
      // expected strings are written.
      auto content = [&] {
        return c.DataType == dtBlob ? std::string(blob->AsAnsiString()) : blob->AsString();
      };
      const std::string fetched = c.DataType == dtBlob ? std::string("\1\2\3\4\5") : c.Text;
      EXPECT_EQ(content(), fetched);
      // The fetched value is the blob's content, not a change to it: an
      // edit that is cancelled goes back to it.
      EXPECT_FALSE(blob->CanRollback());
      // Two bytes are enough to alter the start of the content: the first two of the five bytes,
      // or one whole character where the content is UTF-16. Without a kept copy of the fetched
      // value, Cancel could not bring them back.
      const uint8_t changed[] = {'9', '9'};
      blob->Write(0, 2, changed);
      blob->Cancel();
      EXPECT_EQ(content(), fetched);
      TData::FreeRecBuf(rec);
      recordSet.Close();
    }
  }
}

// One-byte integers and fixed bytes fill their slots exactly.
TEST_F(OdbcRecordSetTest, SlotSizesOfTheDriversCValues) {
  const TDataClass& odbc = TODBCRecordSet::StaticClass();
  EXPECT_EQ(odbc.GetBufferSize(dtInt8, 3), 1);
  EXPECT_EQ(odbc.GetBufferSize(dtUInt8, 3), 1);
  EXPECT_EQ(odbc.GetBufferSize(dtBytes, 16), 16);
  // Int16 and AStr are compared with the base class and not with a number, since their size is
  // simply inherited.
  EXPECT_EQ(odbc.GetBufferSize(dtInt16, 5), DataClassBase().GetBufferSize(dtInt16, 5));
  EXPECT_EQ(odbc.GetBufferSize(dtAStr, 20), DataClassBase().GetBufferSize(dtAStr, 20));
}

TEST_F(OdbcRecordSetTest, StatementWithoutRowsIsRefused) {
  auto lite = ConnectLite();
  TODBCRecordSet recordSet;
  recordSet.SetConnection(lite.get());
  recordSet.SetSQL("create table t (v int)");
  try {
    recordSet.Open();
    // FAIL returns from the test and throws nothing, so the handler below cannot catch it by
    // mistake.
    FAIL();
  } catch (const Exception& e) {
    // The message also shows that the statement was not run again: a second create would fail with
    // the driver's complaint about an existing table.
    EXPECT_EQ(e.Message(), "SQL statement doesn't return rows");
  }
  // It ran once, and left no statement behind.
  EXPECT_EQ(Sqlite("select count(*) from sqlite_master where name = 't'"), "1");
  EXPECT_FALSE(recordSet.Command().GetPrepared());
}

// Every fetch mode reads the same rows: straight into the records, through
// the fetch buffer row-wise or column-wise, and one row per SQLFetch; with
// ANSI and UTF-16 text, NULLs and values longer than a short string.
class OdbcFetchModeTest : public OdbcRecordSetTest {
 protected:
  struct TModeCase {
    const char* Name;
    bool ColumnWise;
    int FetchRows;
  };

  // The rows of sql in every mode, each compared with expected; answers the
  // fetch mode of the first case.
  TODBCRecordSet::TFetchMode ExpectEveryMode(TODBCConnection& connection, const std::string& sql,
                                             const std::vector<std::string>& expected) {
    // Neither block size divides the row counts in use, so the last block is a partial one: 60
    // rows make two blocks of 25 and one of 10, or eight of 7 and one of 4. Rows left over from
    // the block before would show there.
    static const TModeCase kCases[] = {
        {"row-wise", false, 25},         {"column-wise", true, 25},
        {"short blocks", false, 7},      {"column-wise short blocks", true, 7},
        {"one row per fetch", false, 1}, {"column-wise one row per fetch", true, 1}};
    TODBCRecordSet::TFetchMode first;
    for (const TModeCase& c : kCases) {
      SCOPED_TRACE(std::string(c.Name) + ": " + sql);
      // The binding is set on the connection because Rows hands it to the record set through
      // InitRecordSetProp.
      connection.SetProp(prColumnWiseBinding, Variant(c.ColumnWise));
      bool byBlock = false;
      TODBCRecordSet::TFetchMode mode;
      EXPECT_EQ(Rows(connection, sql, c.FetchRows, &byBlock, &mode), expected);
      // Both conditions are needed: a long column forces one row per fetch whatever size was asked
      // for.
      EXPECT_EQ(byBlock, c.FetchRows > 1 && !mode.HasLobs);
      if (byBlock) {
        // The binding direction is compared only for block fetches, since it has no bearing on a
        // fetch of single rows.
        EXPECT_EQ(mode.ByColumns, c.ColumnWise);
      }
      // c is a reference into kCases, so comparing addresses finds the first case; with a copy the
      // test would not match and first would stay unset.
      if (&c == &kCases[0]) first = mode;
    }
    // The connection goes back to row-wise binding, so that the caller's later reads do not
    // inherit the last case.
    connection.SetProp(prColumnWiseBinding, Variant(false));
    return first;
  }
};

TEST_F(OdbcFetchModeTest, PostgreSQLRowsAreTheSameInEveryMode) {
  auto pg = ConnectPg();
  pg->ExecSQL(
      "create table t (i int, b bigint, d float8, w varchar(10), l varchar(600), n "
      "numeric(10,2), ts timestamp, by bytea)");
  // Text in l grows by 10 characters a row and passes the limit of a short string on the way. The
  // bytes hold n in two places: row 1 gives 0001 and row 59 gives 003b.
  pg->ExecSQL(
      "insert into t select n, n * 10000000000, n / 8.0, 'Ж' || n, repeat('x', n * 10), n / "
      "4.0, timestamp '2020-01-01 10:00:00.250' + n * interval '1 day', decode(lpad(to_hex(n), "
      "4, '0'), 'hex') from generate_series(1, 60) n");
  // Every fifth row loses all values but i, so NULLs stand between filled rows and a value left in
  // a buffer would be noticed.
  pg->ExecSQL(
      "update t set b = null, d = null, w = null, l = null, n = null, ts = null, by = "
      "null where i % 5 = 0");
  pg->SetEnableFMTBCD(true);
  // Plain values: straight into the records.
  std::vector<std::string> plain = SplitLines(
      Psql("select concat_ws('|', i, coalesce(b::text, 'NULL'), coalesce(d::text, 'NULL')) "
           "from t order by i"));
  ASSERT_EQ(plain.size(), 60u);
  TODBCRecordSet::TFetchMode mode = ExpectEveryMode(*pg, "select i, b, d from t order by i", plain);
  EXPECT_FALSE(mode.NeedConvert);
  // Text, long text, decimals, time stamps and bytes: through the fetch buffer.
  std::vector<std::string> all = Rows(*pg, "select * from t order by i", 1);
  ASSERT_EQ(all.size(), 60u);
  // Row 1 traced: 1 / 8.0 = 0.125, ten times "x", 1 / 4.0 = 0.25, and one day after 1 January.
  const std::string first = "1|10000000000|0.125|Ж1|xxxxxxxxxx|0.25|2020-01-02 10:00:00";
  EXPECT_EQ(all[0].substr(0, first.size()), first);
  EXPECT_EQ(all[0].substr(all[0].size() - 5), "|0001");
  EXPECT_EQ(all[4], "5|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
  // bytea is long data: one row per SQLFetch.
  EXPECT_TRUE(ExpectEveryMode(*pg, "select * from t order by i", all).HasLobs);
  // Leaving out the bytea column lets this query go in blocks, while the text, decimal and time
  // stamp still need conversion.
  std::vector<std::string> bounded = Rows(*pg, "select i, w, n, ts from t order by i", 25);
  ASSERT_EQ(bounded.size(), 60u);
  // The last 19 characters of first are the time stamp, cut from the same place in the fetched
  // row. The stored quarter of a second does not appear in its text.
  EXPECT_EQ(bounded[0], "1|Ж1|0.25|" + all[0].substr(first.size() - 19, 19));
  mode = ExpectEveryMode(*pg, "select i, w, n, ts from t order by i", bounded);
  EXPECT_TRUE(mode.NeedConvert);
  EXPECT_FALSE(mode.HasLobs);
  // The text and its length agree with psql.
  std::vector<std::string> text = SplitLines(Psql(
      "select concat_ws('|', i, coalesce(w, 'NULL'), coalesce(length(l)::text, 'NULL')) from t "
      "order by i"));
  ASSERT_EQ(text.size(), 60u);
  for (size_t r = 0; r < text.size(); ++r) {
    std::vector<std::string> parts;
    std::string rest = all[r];
    // Each pass takes the text before a bar and then erases it with the bar; what remains after
    // the last bar is the eighth field. No value contains a bar, so the split is exact.
    for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
      parts.push_back(rest.substr(0, bar));
    parts.push_back(rest);
    ASSERT_EQ(parts.size(), 8u);
    // Fields 0, 3 and 4 are i, w and l. The length of l can be taken as its size in bytes because
    // it consists of "x" alone.
    EXPECT_EQ(parts[0] + "|" + parts[3] + "|" +
                  (parts[4] == "NULL" ? parts[4] : std::to_string(parts[4].size())),
              text[r]);
  }
}

TEST_F(OdbcFetchModeTest, SQLiteRowsAreTheSameInEveryModeAnsiAndWide) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i integer, a varchar(10), l varchar(600), x text, g blob)");
  // hex(zeroblob(300)) is 600 zeros, which become the "y" text cut to n * 10 characters; the same
  // trick gives 10000 "z" in every third row. The blob has a zero byte in the middle, so row 3 is
  // 030041 and must not end after its first byte.
  lite->ExecSQL(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 60) insert into t "
      "select n, 'Пр' || n, substr(replace(hex(zeroblob(300)), '0', 'y'), 1, n * 10), "
      "case when n % 3 = 0 then replace(hex(zeroblob(5000)), '0', 'z') else 'short' end, "
      "cast(char(n, 0, 65) as blob) from c");
  lite->ExecSQL("update t set a = null, l = null, x = null, g = null where i % 5 = 0");
  const std::string expected = Sqlite(
      "select i || '|' || coalesce(a, 'NULL') || '|' || coalesce(l, 'NULL') from t order "
      "by i");
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "UTF-16 text" : "ANSI text");
    lite->SetProp(prUseUnicode, Variant(unicode));
    TODBCRecordSet::TFetchMode mode =
        ExpectEveryMode(*lite, "select i, a, l from t order by i", SplitLines(expected));
    EXPECT_TRUE(mode.NeedConvert);
    // A long text column: one row per SQLFetch, the long value in pieces.
    std::vector<std::string> withLong = Rows(*lite, "select i, a, l, x, g from t order by i", 1);
    ASSERT_EQ(withLong.size(), 60u);
    // Row 3 has 30 "y" and the long "z" text. The prefix ends at the bar before the blob, whose
    // bytes are not compared here.
    const std::string third = "3|Пр3|" + std::string(30, 'y') + "|" + std::string(10000, 'z') + "|";
    EXPECT_EQ(withLong[2].substr(0, third.size()), third);
    EXPECT_EQ(withLong[4], "5|NULL|NULL|NULL|NULL");
    ExpectEveryMode(*lite, "select i, a, l, x, g from t order by i", withLong);
  }
}

// The driver answers length 0 for an empty long value and SQL_NULL_DATA for
// NULL: the first reads as an empty, non-NULL value, in text (UseUnicode off
// and on) and in bytes, whatever the length of the fetched values before it.
TEST_F(OdbcFetchModeTest, EmptyLongValuesStayApartFromNull) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i integer, x text, g longvarbinary)");
  // Row 5 is empty again right after the longest values, so a length or a buffer kept from row 4
  // would show up in it.
  lite->ExecSQL(
      "insert into t values (1, '', x''), (2, null, null), (3, 'x', x'01'), "
      "(4, replace(hex(zeroblob(3000)), '00', 'ab'), zeroblob(9000)), (5, '', x'')");
  // The stored types and lengths are confirmed first, so a later difference can only come from
  // reading.
  ASSERT_EQ(Sqlite("select i, typeof(x), length(x), typeof(g), length(g) from t order by i"),
            "1|text|0|blob|0\n2|null||null|\n3|text|1|blob|1\n4|text|6000|blob|9000\n"
            "5|text|0|blob|0");
  std::string long4;
  for (int k = 0; k < 3000; ++k) long4 += "ab";
  // Row 4 is 3000 times "ab" and 9000 zero bytes, which print as 18000 hexadecimal digits.
  const std::vector<std::string> expected = {"1||", "2|NULL|NULL", "3|x|01",
                                             "4|" + long4 + "|" + std::string(18000, '0'), "5||"};
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "UTF-16 text" : "ANSI text");
    lite->SetProp(prUseUnicode, Variant(unicode));
    EXPECT_TRUE(ExpectEveryMode(*lite, "select i, x, g from t order by i", expected).HasLobs);
  }
}

TEST_F(OdbcFetchModeTest, OneByteIntegersInEveryMode) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i integer, k tinyint, s varchar(5))");
  // The values run from -57 in row 1 to 57 in row 39. The negative ones show that the byte is read
  // as signed: taken as unsigned, -57 would appear as 199.
  lite->ExecSQL(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 40) insert into t "
      "select n, n * 3 - 60, 's' || n from c");
  lite->ExecSQL("update t set k = null where i % 5 = 0");
  const std::vector<std::string> expected =
      SplitLines(Sqlite("select i || '|' || coalesce(k, 'NULL') || '|' || s from t order by i"));
  ASSERT_EQ(expected.size(), 40u);
  // The one-byte slot straight from the driver, and through the fetch buffer.
  ExpectEveryMode(*lite, "select i, k from t order by i",
                  SplitLines(Sqlite("select i || '|' || coalesce(k, 'NULL') from t order by i")));
  // The text column needs conversion, which sends the integer beside it through the fetch buffer
  // as well.
  ExpectEveryMode(*lite, "select i, k, s from t order by i", expected);
}

// The SQLite driver has no fixed-length binary type: this one describes
// column "b" as binary(4).
struct FixedBinaryColumn {
  // The driver table holds plain function pointers, which cannot carry an object, so the real
  // entry is kept in a static member.
  static inline TODBCCliAPI::TDescribeCol Real = nullptr;
  // Lets the driver describe the column first and then changes only type and size, so that name,
  // digits and nullability stay the driver's own. After an error the outputs are left alone, since
  // they need not have been filled.
  static SQLRETURN Describe(SQLHANDLE stmt, SQLUSMALLINT column, vex::SQLWCHAR* name,
                            SQLSMALLINT chars, SQLSMALLINT* length, SQLSMALLINT* type,
                            SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    const SQLRETURN rc = Real(stmt, column, name, chars, length, type, size, digits, nullable);
    if (!IsODBCError(rc) && std::u16string(name) == u"b") {
      *type = SQL_BINARY;
      *size = 4;
    }
    return rc;
  }
};

// Fixed bytes keep their bytes in every mode (through the fetch buffer they
// were once dropped), and a shorter value is padded with zeros.
TEST_F(OdbcFetchModeTest, FixedBytesInEveryMode) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i integer, b blob)");
  // Most rows hold four digits, so row 8 is the bytes of "0008". Every seventh holds just two
  // bytes and needs padding; row 35 is NULL, because the update below comes later and wins.
  lite->ExecSQL(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 40) insert into t "
      "select n, case when n % 7 = 0 then cast('ab' as blob) else cast(printf('%04d', n) as blob) "
      "end from c");
  lite->ExecSQL("update t set b = null where i % 5 = 0");
  // The query pads in the same way: row 7 has 6162, gets eight zeros appended and is cut to
  // 61620000.
  const std::vector<std::string> expected = SplitLines(
      Sqlite("select i || '|' || case when b is null then 'NULL' else lower(substr(hex(b) || "
             "'00000000', 1, 8)) end from t order by i"));
  ASSERT_EQ(expected.size(), 40u);
  EXPECT_EQ(expected[6], "7|61620000");
  TODBCCliAPI& cli = lite->Cli();
  const auto saved = cli.SQLDescribeCol;
  // The real entry is stored before the replacement goes in, because Describe calls it straight
  // away and would otherwise go through a null pointer.
  FixedBinaryColumn::Real = saved;
  cli.SQLDescribeCol = &FixedBinaryColumn::Describe;
  ExpectEveryMode(*lite, "select i, b from t order by i", expected);
  // With a converted column the bytes go through the fetch buffer row-wise too.
  std::vector<std::string> withText;
  for (const std::string& row : expected) withText.push_back(row + "|x");
  ExpectEveryMode(*lite, "select i, b, 'x' as s from t order by i", withText);
  cli.SQLDescribeCol = saved;
}

// A driver that refuses one of the block-fetch attributes is read row by row.
struct RefusingAttribute {
  static inline TODBCCliAPI::TSetAttr Real = nullptr;
  static inline SQLINTEGER Refused = 0;
  // Refuses the chosen attribute only for a non-null value. Requests with zero still reach the
  // driver, which lets a pointer be cleared again and column-wise binding be set, as
  // SQL_BIND_BY_COLUMN is 0.
  static SQLRETURN Set(SQLHANDLE stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (attribute == Refused && value != nullptr) return SQL_ERROR;
    return Real(stmt, attribute, value, length);
  }
};

TEST_F(OdbcRecordSetTest, RefusedFetchAttributeFetchesRowByRow) {
  auto lite = ConnectLite();
  lite->SetProp(prUseUnicode, Variant(true));
  lite->ExecSQL("create table t (i int, s varchar(10))");
  lite->ExecSQL(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 60) insert into t "
      "select n, 's' || n from c");
  const std::vector<std::string> expected =
      SplitLines(Sqlite("select i || '|' || s from t order by i"));
  TODBCCliAPI& cli = lite->Cli();
  // The two attributes are set through different entries of the driver table, one for integers and
  // one for pointers. Entry is a member pointer, so the same loop can swap either of them.
  const struct {
    const char* Name;
    SQLINTEGER Attribute;
    TODBCCliAPI::TSetAttr TODBCCliAPI::*Entry;
  } cases[] = {
      {"row bind type", SQL_ATTR_ROW_BIND_TYPE, &TODBCCliAPI::SQLSetStmtAttrInt},
      {"rows fetched pointer", SQL_ATTR_ROWS_FETCHED_PTR, &TODBCCliAPI::SQLSetStmtAttrPtr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The integer alone can go straight into the records, while the text sends the rows through
    // the fetch buffer; both ways have to give up block fetching.
    for (const char* sql : {"select i from t order by i", "select i, s from t order by i"}) {
      SCOPED_TRACE(sql);
      const auto saved = cli.*c.Entry;
      RefusingAttribute::Real = saved;
      RefusingAttribute::Refused = c.Attribute;
      cli.*c.Entry = &RefusingAttribute::Set;
      // Starts as true, so that the check below passes only if Rows has really reported a fetch by
      // single rows.
      bool byBlock = true;
      std::vector<std::string> rows = Rows(*lite, sql, 25, &byBlock);
      // Restored before the checks, because a failing ASSERT leaves the test at once and would
      // skip it.
      cli.*c.Entry = saved;
      EXPECT_FALSE(byBlock);
      ASSERT_EQ(rows.size(), 60u);
      // The query without text cannot match the two-column rows, so its last row stands for the
      // rest.
      if (std::string(sql).find(", s") != std::string::npos)
        EXPECT_EQ(rows, expected);
      else
        EXPECT_EQ(rows[59], "60");
    }
  }
}

// A prepared record set opened again (with another block size) binds its
// columns anew: the same rows each time.
TEST_F(OdbcRecordSetTest, PreparedRecordSetOpensAgain) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i int, s varchar(10), ts timestamp)");
  lite->ExecSQL(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 50) insert into t "
      "select n, 'Ж' || n, datetime(1600000000 + n, 'unixepoch') from c");
  TODBCRecordSet recordSet;
  recordSet.SetConnection(lite.get());
  recordSet.SetSQL("select i, s, ts from t order by i");
  lite->InitRecordSetProp(&recordSet);
  // The statement is prepared once and each Open below runs it again, so bindings from one pass
  // could survive into the next.
  recordSet.Prepare();
  std::vector<std::vector<std::string>> opened;
  // The sizes cover a repeat, a larger block, single rows and the return to blocks. Buffers sized
  // for 7 rows would be too small for 25, and a block setting left over would spoil the pass with
  // 1.
  for (int fetchRows : {7, 7, 25, 1, 7}) {
    SCOPED_TRACE(fetchRows);
    recordSet.SetProp(prFetchRows, Variant(fetchRows));
    recordSet.Open();
    EXPECT_EQ(recordSet.FetchedByBlock(), fetchRows > 1);
    std::vector<std::string> rows;
    void* rec = nullptr;
    recordSet.AllocRecBuf(rec);
    recordSet.SetToBegin();
    for (int i = 0; i < recordSet.RecordCount(); ++i) {
      recordSet.GetNextRecord(rec);
      std::string row;
      for (int f = 0; f < 3; ++f) {
        Variant value;
        recordSet.GetFieldAsVariant(recordSet.Fields()[f], rec, value);
        row += Utf16ToUtf8(value.ToUnicodeString()) + "|";
      }
      rows.push_back(row);
    }
    TData::FreeRecBuf(rec);
    recordSet.Close();
    ASSERT_EQ(rows.size(), 50u);
    opened.push_back(rows);
  }
  // All passes are compared with the first, whose last row is then checked against a literal.
  for (size_t i = 1; i < opened.size(); ++i) EXPECT_EQ(opened[i], opened[0]);
  // Second 1600000000 is 2020-09-13 12:26:40 UTC, and row 50 is 50 seconds later.
  EXPECT_EQ(opened[0][49], "50|Ж50|2020-09-13 12:27:30|");
  recordSet.UnPrepare();
}

// A driver that changes the row array size: the fetch goes row by row.
struct ChangingArraySize {
  static inline TODBCCliAPI::TSetAttr Real = nullptr;
  static inline int Asked = 0;
  // Answers a request for more than one row with success and information, which is how a driver
  // reports that it used another value. The request is not passed on, so the statement really
  // stays at one row per fetch. Other attributes, and a size of 1, go to the driver.
  static SQLRETURN Set(SQLHANDLE stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (attribute == SQL_ATTR_ROW_ARRAY_SIZE && reinterpret_cast<SQLULEN>(value) > 1) {
      ++Asked;
      return SQL_SUCCESS_WITH_INFO;
    }
    return Real(stmt, attribute, value, length);
  }
};

TEST_F(OdbcRecordSetTest, ChangedArraySizeFetchesRowByRow) {
  auto lite = ConnectLite();
  lite->SetProp(prUseUnicode, Variant(true));
  lite->ExecSQL("create table t (i int)");
  lite->ExecSQL(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 60) insert into t "
      "select n from c");
  TODBCCliAPI& cli = lite->Cli();
  const auto saved = cli.SQLSetStmtAttrInt;
  ChangingArraySize::Real = saved;
  // Static members outlive a test, so the counter starts from zero here.
  ChangingArraySize::Asked = 0;
  cli.SQLSetStmtAttrInt = &ChangingArraySize::Set;
  bool byBlock = true;
  // A record set that took the answer for plain success would count on 25 rows from each fetch
  // while the driver delivers one.
  std::vector<std::string> rows = Rows(*lite, "select i from t order by i", 25, &byBlock);
  // The driver's entry goes back before any check that could end the test early.
  cli.SQLSetStmtAttrInt = saved;
  EXPECT_FALSE(byBlock);
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[0], "1");
  EXPECT_EQ(rows[59], "60");
  // Asked once: the rest of the result goes row by row without asking again.
  EXPECT_EQ(ChangingArraySize::Asked, 1);
}

}  // namespace
}  // namespace vex::test
