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

class OdbcRecordSetTest : public OdbcTest {
 protected:
  // Every row of the query, fields joined by "|", NULL as "NULL".
  std::vector<std::string> Rows(TODBCConnection& connection, const std::string& sql, int fetchRows,
                                bool* byBlock = nullptr) {
    TODBCRecordSet recordSet;
    recordSet.SetConnection(&connection);
    recordSet.SetSQL(sql);
    connection.InitRecordSetProp(&recordSet);
    recordSet.SetProp(prFetchRows, Variant(fetchRows));
    recordSet.Open();
    if (byBlock) *byBlock = recordSet.FetchedByBlock();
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
        if (f > 0) row += "|";
        row += value.IsNull() ? "NULL" : Utf16ToUtf8(value.ToUnicodeString());
      }
      rows.push_back(row);
      recordSet.FreeComplexFields(rec, true);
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
  pg->ExecSQL(
      "insert into t select n, n * 10000000000, n % 100, n / 4.0, case when n % 7 = 0 then null "
      "else 'r' || n end from generate_series(1, 1000) n");
  const std::string sql = "select i, b, s, d, w from t order by i";
  bool byBlock = false;
  std::vector<std::string> block = Rows(*pg, sql, 25, &byBlock);
  EXPECT_TRUE(byBlock);
  std::vector<std::string> single = Rows(*pg, sql, 1, &byBlock);
  EXPECT_FALSE(byBlock);
  ASSERT_EQ(block.size(), 1000u);
  EXPECT_EQ(block, single);
  EXPECT_EQ(block[0], "1|10000000000|1|0.25|r1");
  EXPECT_EQ(block[6], "7|70000000000|7|1.75|NULL");
  std::vector<std::string> expected =
      SplitLines(Psql("select concat_ws('|', i, b, s, d, coalesce(w, 'NULL')) from t order by i"));
  EXPECT_EQ(block, expected);
}

TEST_F(OdbcRecordSetTest, EveryColumnKindRowByRow) {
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
  bool byBlock = true;
  std::vector<std::string> rows =
      Rows(*pg, "select a, n, dt, ts, tm, bo, length(m), m = repeat('z', 20000) from t order by a",
           25, &byBlock);
  EXPECT_FALSE(byBlock);
  ASSERT_EQ(rows.size(), 2u);
  // A time is a date-time value on the zero day; booleans read as 1.
  EXPECT_EQ(rows[0],
            "ansi text|123.456|2024-02-29|2001-02-03 04:05:06|1899-12-30 07:08:09|1|20000|1");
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
  EXPECT_EQ(recordSet.GetBlob(memo, rec)->Size(), 40000);
  Variant bytes, guid;
  recordSet.GetFieldAsVariant(recordSet.Fields()[1], rec, bytes);
  EXPECT_EQ(bytes.ElementCount(), 2u);
  recordSet.GetFieldAsVariant(recordSet.Fields()[2], rec, guid);
  EXPECT_EQ(Utf16ToUtf8(guid.ToUnicodeString()), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  recordSet.FreeComplexFields(rec, true);
  TData::FreeRecBuf(rec);
}

TEST_F(OdbcRecordSetTest, TruncatedValueReadsAsItsFirstCharacters) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (v varchar(5))");
  lite->ExecSQL("insert into t values ('abcdefghijklmnopq')");
  // ANSI field row by row, then a UTF-16 field bound into the records.
  EXPECT_EQ(Rows(*lite, "select v from t", 25), std::vector<std::string>{"abcde"});
  lite->SetProp(prUseUnicode, Variant(true));
  bool byBlock = false;
  EXPECT_EQ(Rows(*lite, "select v from t", 25, &byBlock), std::vector<std::string>{"abcde"});
  EXPECT_TRUE(byBlock);
}

TEST_F(OdbcRecordSetTest, UnicodeTextReadsBackUnchanged) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (v varchar(20))");
  lite->ExecSQL("insert into t values ('Привет')");
  EXPECT_EQ(Rows(*lite, "select v from t", 25), std::vector<std::string>{"Привет"});
  lite->SetProp(prUseUnicode, Variant(true));
  EXPECT_EQ(Rows(*lite, "select v from t", 25), std::vector<std::string>{"Привет"});
  EXPECT_EQ(Sqlite("select v from t"), "Привет");
}

TEST_F(OdbcRecordSetTest, FieldsAsStringReadsEveryColumnAsText) {
  auto pg = ConnectPg();
  TODBCRecordSet recordSet;
  recordSet.SetConnection(pg.get());
  recordSet.SetSQL("select 42 as i, 2.5::float8 as d, date '2020-01-02' as dt");
  pg->InitRecordSetProp(&recordSet);
  recordSet.SetProp(36, Variant(true));
  recordSet.Open();
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(recordSet.Fields()[f]->DataType(), dtExtAStr);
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
  EXPECT_EQ(row, "42;2.5;2020-01-02;");
  recordSet.FreeComplexFields(rec, true);
  TData::FreeRecBuf(rec);
}

TEST_F(OdbcRecordSetTest, StatementWithoutRowsIsRefused) {
  auto lite = ConnectLite();
  TODBCRecordSet recordSet;
  recordSet.SetConnection(lite.get());
  recordSet.SetSQL("create table t (v int)");
  try {
    recordSet.Open();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "SQL statement doesn't return rows");
  }
  // It ran once, and left no statement behind.
  EXPECT_EQ(Sqlite("select count(*) from sqlite_master where name = 't'"), "1");
  EXPECT_FALSE(recordSet.Command().GetPrepared());
}

// A driver that changes the row array size: the fetch goes row by row.
struct ChangingArraySize {
  static inline TODBCCliAPI::TSetAttr Real = nullptr;
  static SQLRETURN Set(SQLHANDLE stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
    if (attribute == SQL_ATTR_ROW_ARRAY_SIZE && reinterpret_cast<SQLULEN>(value) > 1)
      return SQL_SUCCESS_WITH_INFO;
    return Real(stmt, attribute, value, length);
  }
};

TEST_F(OdbcRecordSetTest, ChangedArraySizeFetchesRowByRow) {
  auto lite = ConnectLite();
  lite->SetProp(prUseUnicode, Variant(true));
  lite->ExecSQL("create table t (i int)");
  lite->ExecSQL("insert into t values (1), (2), (3)");
  TODBCCliAPI& cli = lite->Cli();
  const auto saved = cli.SQLSetStmtAttrInt;
  ChangingArraySize::Real = saved;
  cli.SQLSetStmtAttrInt = &ChangingArraySize::Set;
  bool byBlock = true;
  std::vector<std::string> rows = Rows(*lite, "select i from t order by i", 25, &byBlock);
  cli.SQLSetStmtAttrInt = saved;
  EXPECT_FALSE(byBlock);
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace vex::test
