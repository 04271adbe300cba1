// TODBCCommand against psqlODBC and the SQLite driver: parameters of every
// type in and out, procedure calls, parameter arrays, data at execution and
// long data; psql and sqlite3 read the results back. A fake layer over the
// real entry points plays what drivers will not do on demand.
#include <gtest/gtest.h>

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DateUtils.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "ODBCClasses.h"
#include "OdbcTestSupport.h"

namespace vex::test {
namespace {

class OdbcCommandTest : public OdbcTest {
 protected:
  // The command is given the address of the connection, so the connection has to outlive it; the
  // tests declare the connection first for that reason. The parameters exist as soon as the SQL is
  // set, so they can be filled before Prepare.
  std::unique_ptr<TODBCCommand> Command(TODBCConnection& connection, const std::string& sql) {
    auto command = std::make_unique<TODBCCommand>();
    command->SetConnection(&connection);
    command->SetSQL(sql);
    return command;
  }
  // The index counts the markers in the SQL text from 0. Type and size are set before the
  // reference is returned, so a chained SetValue finds both in place.
  static TParamDesc& Param(TODBCCommand& command, int index, Word dataType, int size = 0) {
    TParamDesc* param = command.Params()[index];
    param->SetDataType(dataType);
    param->SetSize(size);
    return *param;
  }
};

// The values go in through the command and are read back by psql, so a mistake made alike in
// writing and reading cannot cancel itself out.
TEST_F(OdbcCommandTest, ParametersOfEveryTypeInOnPostgreSQL) {
  auto pg = ConnectPg();
  pg->ExecSQL(
      "create table t (i1 smallint, i2 smallint, i4 int, i8 bigint, u1 smallint, u2 int, u4 "
      "bigint, f float8, cu float8, b boolean, s varchar(20), w varchar(20), d date, tm time, "
      "ts timestamp, bcd numeric(20,4), fmt numeric(30,10), by bytea, g uuid, nul int)");
  auto command = Command(
      *pg,
      "insert into t values (:i1, :i2, :i4, :i8, :u1, :u2, :u4, :f, :cu, :b, :s, :w, :d, :tm, "
      ":ts, :bcd, :fmt, :by, :g, :nul)");
  // This is fatal because the lines below take the parameters by index up to 19.
  ASSERT_EQ(command->Params().Count(), 20);
  Param(*command, 0, dtInt8).SetValue(Variant(-5));
  Param(*command, 1, dtInt16).SetValue(Variant(-300));
  Param(*command, 2, dtInt32).SetValue(Variant(-70000));
  Param(*command, 3, dtInt64).SetValue(Variant(int64_t{-9000000000}));
  Param(*command, 4, dtUInt8).SetValue(Variant(200));
  Param(*command, 5, dtUInt16).SetValue(Variant(60000));
  Param(*command, 6, dtUInt32).SetValue(Variant(int64_t{4000000000}));
  Param(*command, 7, dtFloat).SetValue(Variant(2.5));
  // A raw currency value counts ten-thousandths: 123456 is 12.3456, and -12345678 in the BCD
  // parameter below is -1234.5678.
  Param(*command, 8, dtCurrency).SetValue(Variant(Currency::FromRaw(123456)));
  Param(*command, 9, dtBool).SetValue(Variant(true));
  Param(*command, 10, dtAStr, 20).SetValue(Variant("abc"));
  Param(*command, 11, dtWStr, 20).SetValue(Variant(u"Привет"));
  Param(*command, 12, dtDate).SetValue(Variant::FromDateTime(EncodeDate(2024, 2, 29)));
  Param(*command, 13, dtTime).SetValue(Variant::FromDateTime(EncodeTime(13, 14, 15, 0)));
  Param(*command, 14, dtDateTime)
      .SetValue(Variant::FromDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 58, 250)));
  Param(*command, 15, dtBCD).SetValue(Variant(Currency::FromRaw(-12345678)));
  Param(*command, 16, dtFMTBCD).SetValue(Variant(StrToBcd("12345678901234567.0123456789")));
  // The zero byte at the front would cut the value short if it were handled as terminated text;
  // the hex output 0001feff shows all four bytes arriving.
  const uint8_t bytes[] = {0, 1, 0xFE, 0xFF};
  Param(*command, 17, dtVarBytes, 4).SetValue(VarByteArrayOf(bytes, sizeof(bytes)));
  Param(*command, 18, dtGuid).SetValue(Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  Param(*command, 19, dtInt32).SetValue(Variant::Null());
  command->Execute();
  EXPECT_EQ(command->RowsAffected(), 1);
  // concat_ws leaves out NULL arguments, so the last column goes through coalesce to be seen at
  // all. The 250 milliseconds of the timestamp print as .25.
  EXPECT_EQ(Psql("select concat_ws('|', i1, i2, i4, i8, u1, u2, u4, f, cu, b, s, w, d, tm, ts, "
                 "bcd, fmt, encode(by, 'hex'), g, coalesce(nul::text, 'NULL')) from t"),
            "-5|-300|-70000|-9000000000|200|60000|4000000000|2.5|12.3456|t|abc|Привет|"
            "2024-02-29|13:14:15|1999-12-31 23:59:58.25|-1234.5678|"
            "12345678901234567.0123456789|0001feff|6f9619ff-8b86-d011-b42d-00c04fc964ff|NULL");
}

TEST_F(OdbcCommandTest, ParametersInOnSQLiteAndUnicodeUnchanged) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (i int, f real, s text, w text, ts text, b blob)");
  auto command = Command(*lite, "insert into t values (:i, :f, :s, :w, :ts, :b)");
  // This value is 1099511627776, which does not fit in 32 bits, so a narrowed binding would show
  // in the result.
  Param(*command, 0, dtInt64).SetValue(Variant(int64_t{1} << 40));
  Param(*command, 1, dtFloat).SetValue(Variant(-0.125));
  Param(*command, 2, dtAStr, 10).SetValue(Variant("plain"));
  Param(*command, 3, dtWStr, 10).SetValue(Variant(u"Привет"));
  Param(*command, 4, dtDateTime)
      .SetValue(Variant::FromDateTime(EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0)));
  const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF};
  Param(*command, 5, dtBytes, 4).SetValue(VarByteArrayOf(bytes, sizeof(bytes)));
  command->Execute();
  // length(w) counts characters: 6 means the Cyrillic word was stored as text and not as its 12
  // UTF-8 bytes taken one by one. substr drops whatever fraction of a second the driver writes.
  EXPECT_EQ(Sqlite("select i, f, s, w, length(w), substr(ts, 1, 19), hex(b) from t"),
            "1099511627776|-0.125|plain|Привет|6|2020-01-02 03:04:05|DEADBEEF");
  // The same text is read once more through the ODBC connection, which covers the way back as
  // well.
  EXPECT_EQ(QueryText(*lite, "select w from t"), "Привет");
}

TEST_F(OdbcCommandTest, StringParameterKeepsToItsSize) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (s text, w text)");
  auto command = Command(*lite, "insert into t values (:s, :w)");
  // The buffer holds the size and a terminator's room: the text stops there.
  Param(*command, 0, dtAStr, 3).SetValue(Variant("abcdef"));
  Param(*command, 1, dtWStr, 2).SetValue(Variant(u"Привет"));
  command->Execute();
  // A size of 3 lets 3 + 1 = 4 characters through, "abcd", and a size of 2 lets through 2 + 1 = 3,
  // "При".
  EXPECT_EQ(Sqlite("select s || '|' || w from t"), "abcd|При");
}

TEST_F(OdbcCommandTest, OutputParametersOfAProcedureCall) {
  auto pg = ConnectPg();
  pg->ExecSQL(
      "create function f(a int, inout s varchar, out b int, out d timestamp, out t time) as $$ "
      "select s || '!', a * 2, timestamp '2001-02-03 04:05:06', time '07:08:09.123' $$ "
      "language sql");
  TODBCCommand command;
  command.SetConnection(pg.get());
  // The command has no parameters yet, so the five come from the description of the function in
  // the database. The returned text keeps the names, while SQL() holds the question marks that go
  // to the driver.
  const std::string user = command.CreateProcCall(FSchema + ".f", true, false);
  EXPECT_EQ(user, "{call " + FSchema + ".f(:a, :s, :b, :d, :t)}");
  EXPECT_EQ(command.SQL(), "{call " + FSchema + ".f(?, ?, ?, ?, ?)}");
  ASSERT_EQ(command.Params().Count(), 5);
  EXPECT_EQ(command.Params()[0]->GetParamType(), pdInput);
  EXPECT_EQ(command.Params()[1]->GetParamType(), pdInputOutput);
  EXPECT_EQ(command.Params()[2]->GetParamType(), pdOutput);
  EXPECT_EQ(command.Params()[2]->GetDataType(), dtInt32);
  EXPECT_EQ(command.Params()[3]->GetDataType(), dtDateTime);
  EXPECT_EQ(command.Params()[4]->GetDataType(), dtTime);
  command.Params()[0]->SetValue(Variant(21));
  // The buffer of an in-out string also takes the answer. "hi!" is longer than the "hi" sent, so
  // the room has to come from the size and not from the input value.
  command.Params()[1]->SetSize(20);
  command.Params()[1]->SetValue(Variant("hi"));
  command.Execute();
  EXPECT_EQ(command.Params()[1]->GetValue().ToAnsiString(), "hi!");
  EXPECT_EQ(command.Params()[2]->GetValue().ToInt32(), 42);
  int y, m, d, h, n, s, ms;
  DecodeDateTime(command.Params()[3]->GetValue().ToDateTime(), y, m, d, h, n, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s}), (std::vector<int>{2001, 2, 3, 4, 5, 6}));
  // A time keeps its milliseconds.
  DecodeTime(command.Params()[4]->GetValue().ToDateTime(), h, n, s, ms);
  EXPECT_EQ((std::vector<int>{h, n, s, ms}), (std::vector<int>{7, 8, 9, 123}));
}

// No connection is set here: the call text is built from the parameters already added. The one
// marked as result moves in front of the call, and the others stay between the parentheses in
// their order.
TEST_F(OdbcCommandTest, ReturnValueCallText) {
  TODBCCommand command;
  for (const char* name : {"r", "x", "y"}) command.AddParam()->SetName(name);
  command.Params()[0]->SetParamType(pdResult);
  EXPECT_EQ(command.CreateProcCall("p", false, false), "{:r = call p(:x, :y)}");
  EXPECT_EQ(command.SQL(), "{? = call p(?, ?)}");
}

TEST_F(OdbcCommandTest, MemoGoesAsDataAtExecution) {
  auto pg = ConnectPg();
  pg->ExecSQL("create table t (id int, m text)");
  auto command = Command(*pg, "insert into t values (:id, :m)");
  Param(*command, 0, dtInt32).SetValue(Variant(1));
  TParamDesc& memo = Param(*command, 1, dtMemo);
  memo.SetParamType(pdInput);
  // The parameter refers to its blob without a count of its own.
  TBlob* blob = new TBlob();
  // Both blobs are released when the test leaves its scope, an early exit included, so they live
  // through both executions.
  struct TRelease {
    TBlob* Blob;
    ~TRelease() { Blob->Release(); }
  } releaseBlob{blob}, releaseEmpty{new TBlob()};
  blob->SetPieceSize(1000);
  std::string text;
  // The letters repeat every 26 characters. 192 rounds make 4992, and the remaining 8 are
  // "abcdefgh", which is what the query below compares with; a lost, doubled or swapped stretch
  // would break the match.
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  blob->SetAsAnsiString(text);
  memo.SetObject(blob);
  command->Execute();
  EXPECT_EQ(Psql("select length(m), m = repeat('abcdefghijklmnopqrstuvwxyz', 192) || "
                 "'abcdefgh' from t"),
            "5000|t");

  // A zero-length memo goes as NULL.
  command->Params()[0]->SetValue(Variant(2));
  command->Params()[1]->SetObject(releaseEmpty.Blob);
  command->Execute();
  EXPECT_EQ(Psql("select m is null from t where id = 2"), "t");
}

TEST_F(OdbcCommandTest, LongDataReadsInPieces) {
  auto pg = ConnectPg();
  auto command = Command(*pg, "select repeat('xyz', 10000), cast(null as text)");
  command->Prepare();
  TODBCCliAPI& cli = pg->Cli();
  // The statement is executed and fetched through the driver's entry points directly, so that
  // ReadLongData is the first to ask for the columns of the row.
  ASSERT_FALSE(IsODBCError(cli.SQLExecute(command->Stmt())));
  ASSERT_FALSE(IsODBCError(cli.SQLFetch(command->Stmt())));
  TBlob blob;
  blob.SetPieceSize(1000);
  // A null piece means that there is none to share, so the blob gets pieces of its own.
  PPieceHeader none = nullptr;
  EXPECT_TRUE(command->ReadLongData(&blob, 1, none, dtMemo));
  // 10000 times three letters make 30000. Offset 29995 leaves a remainder of 1 when divided by 3,
  // so the last five characters start at "y".
  EXPECT_EQ(blob.Size(), 30000);
  EXPECT_EQ(blob.AsAnsiString().substr(29995), "yzxyz");
  // Full pieces of 1000 bytes, each less its terminator.
  int pieces = 0;
  for (PPieceHeader p = blob.FirstPiece(); p != nullptr; p = p->Next) ++pieces;
  // A piece of 1000 holds 999 characters and a terminator: 30 pieces take 29970, and the last 30
  // characters need a 31st.
  EXPECT_EQ(pieces, 31);
  TBlob nullBlob;
  // NULL is told by the result false, and the blob is left without any piece, so it differs from a
  // value that was read.
  EXPECT_FALSE(command->ReadLongData(&nullBlob, 2, none, dtMemo));
  EXPECT_EQ(nullBlob.Size(), 0);
  EXPECT_EQ(nullBlob.FirstPiece(), nullptr);
}

TEST_F(OdbcCommandTest, LongValuesShareOnePiece) {
  auto pg = ConnectPg();
  auto command = Command(*pg, "select 'short', repeat('y', 800)");
  command->Prepare();
  TODBCCliAPI& cli = pg->Cli();
  ASSERT_FALSE(IsODBCError(cli.SQLExecute(command->Stmt())));
  ASSERT_FALSE(IsODBCError(cli.SQLFetch(command->Stmt())));
  PPieceHeader shared = nullptr;
  TCRBlobData::AllocPiece(shared, 1000);
  // The address is remembered because the shared pointer may be changed by the reads below, and
  // the test has to tell where the piece went.
  PPieceHeader const mine = shared;
  // A short value is copied into a piece of its own size; the shared piece stays.
  TBlob small(true);
  EXPECT_TRUE(command->ReadLongData(&small, 1, shared, dtWideMemo));
  EXPECT_EQ(shared, mine);
  ASSERT_NE(small.FirstPiece(), nullptr);
  EXPECT_NE(small.FirstPiece(), mine);
  // Five characters of two bytes each make 10, with no terminator counted in the piece.
  EXPECT_EQ(small.FirstPiece()->Size, 10);
  EXPECT_EQ(small.AsWideString(), u"short");
  // A value filling half the piece or more takes the shared piece along,
  // and the rest goes into pieces of the blob's own size.
  TBlob large(true);
  large.SetPieceSize(600);
  EXPECT_TRUE(command->ReadLongData(&large, 2, shared, dtWideMemo));
  // The piece now belongs to the large blob. The caller's pointer is cleared, so that the piece
  // has one owner and the next reader has to allocate another.
  EXPECT_EQ(shared, nullptr);
  EXPECT_EQ(large.FirstPiece(), mine);
  // Of the 1000 bytes two go to the wide terminator, leaving 998. The text is 800 * 2 = 1600 bytes
  // long, so 602 bytes go on into the following pieces.
  EXPECT_EQ(large.FirstPiece()->Used, 998);
  EXPECT_EQ(large.AsWideString(), std::u16string(800, u'y'));
}

// Rows of a three-column parameter array.
Variant Rows(std::initializer_list<Variant> values) { return VarArrayOf(values); }

TEST_F(OdbcCommandTest, ParameterArrayThroughTheStatusArray) {
  auto pg = ConnectPg();
  pg->ExecSQL("create table t (id int, s varchar(10))");
  auto command = Command(*pg, "insert into t values (:id, :s)");
  Variant ids = Rows({Variant(1), Variant(2), Variant(3)});
  // The NULL stands between two values, so a length or null mark that slipped by a row would show
  // in the text read back.
  Variant texts = Rows({Variant("a"), Variant::Null(), Variant("ccc")});
  Param(*command, 0, dtInt32).SetValue(ids);
  Param(*command, 1, dtAStr, 10).SetValue(texts);
  command->ExecuteBatch(3, 0);
  // The driver took the array as a whole. The test with the refused set size below expects false
  // here.
  EXPECT_TRUE(command->BatchSupported());
  EXPECT_EQ(command->ParamsProcessed(), 3);
  EXPECT_EQ(Psql("select string_agg(id || ':' || coalesce(s, 'NULL'), ',' order by id) from t"),
            "1:a,2:NULL,3:ccc");
}

// One prepared command runs with 2 rows, then 5, then 1. Buffers made for two rows cannot serve
// five, so the parameter has to be bound anew when the array grows.
TEST_F(OdbcCommandTest, PreparedInsertBatches) {
  auto pg = ConnectPg();
  pg->ExecSQL("create table t (id int)");
  auto command = Command(*pg, "insert into t values (:id)");
  TParamDesc& id = Param(*command, 0, dtInt32);
  command->Prepare();
  Variant two = Rows({Variant(1), Variant(2)});
  id.SetValue(two);
  command->ExecuteBatch(2, 0);
  Variant five = Rows({Variant(3), Variant(4), Variant(5), Variant(6), Variant(7)});
  id.SetValue(five);
  command->ExecuteBatch(5, 0);
  // The array size goes back to 1 before the single value is set, so Execute sends one row and not
  // five. In all 2 + 5 + 1 = 8 rows arrive.
  id.SetArraySize(1);
  id.SetValue(Variant(8));
  command->Execute();
  command->Unprepare();
  EXPECT_EQ(Psql("select count(*), string_agg(id::text, ',' order by id) from t"),
            "8|1,2,3,4,5,6,7,8");
}

// Replaces entries of the connection's entry-point table for one test and
// puts the real ones back when it dies (before the connection).
class FakeDriver {
 public:
  explicit FakeDriver(TODBCConnection& connection) : FCli(connection.Cli()), FSaved(FCli) {
    // The fakes forward through the saved copy. Going through the live table would lead them back
    // to themselves without end.
    Real = &FSaved;
    // Static members keep their values from one test to the next, so what an earlier test recorded
    // is cleared here.
    Statuses = nullptr;
    StatusWrites = 0;
  }
  ~FakeDriver() {
    // The whole table is copied back, whichever entries the test replaced. Commands declared after
    // the fake are destroyed first, while Real is still set and the fakes can forward.
    FCli = FSaved;
    Real = nullptr;
  }
  TODBCCliAPI& Cli() { return FCli; }

  static inline TODBCCliAPI* Real = nullptr;
  // What the driver would write statuses into (attribute 20), as it saw it.
  static inline SQLUSMALLINT* Statuses = nullptr;
  static inline SQLULEN ParamSetSize = 1;
  static inline int StatusWrites = 0;
  static inline bool RefuseParamSetSize = false;

  // Records attribute 20 and 22 and forwards them (or refuses 22 above 1).
  static SQLRETURN SetStmtAttr(SQLHANDLE stmt, SQLINTEGER attribute, SQLPOINTER value,
                               SQLINTEGER length) {
    if (attribute == SQL_ATTR_PARAMSET_SIZE) {
      // The number travels in the pointer argument itself and is not pointed to. A refused size
      // returns before it is recorded, so ParamSetSize keeps the last size that was accepted.
      if (RefuseParamSetSize && reinterpret_cast<SQLULEN>(value) > 1) return SQL_ERROR;
      ParamSetSize = reinterpret_cast<SQLULEN>(value);
    }
    // A null is recorded too; that is how a test sees that the status array was taken away.
    if (attribute == SQL_ATTR_PARAM_STATUS_PTR) Statuses = static_cast<SQLUSMALLINT*>(value);
    return Real->SQLSetStmtAttrInt(stmt, attribute, value, length);
  }
  // A driver that counts parameter arrays row by row (answer 1 to 153).
  static SQLRETURN GetInfoBatch(SQLHANDLE dbc, SQLUSMALLINT type, SQLPOINTER value,
                                SQLSMALLINT length, SQLSMALLINT* out) {
    if (type == SQL_PARAM_ARRAY_ROW_COUNTS) {
      *static_cast<SQLUINTEGER*>(value) = SQL_PARC_BATCH;
      return SQL_SUCCESS;
    }
    return Real->SQLGetInfoInt(dbc, type, value, length, out);
  }
  // Runs the statement, then writes a status for every row of the set into
  // the status array it was given, on every execution.
  static SQLRETURN ExecuteWritingStatuses(SQLHANDLE stmt) {
    // The real statement runs first, so the rows do reach the database; the statuses are written
    // on top of whatever the driver put there.
    SQLRETURN rc = Real->SQLExecute(stmt);
    if (Statuses) {
      // The count is the set size last recorded. If it stayed at 3 while a single row is executed,
      // three entries would be written all the same.
      for (SQLULEN i = 0; i < ParamSetSize; ++i) Statuses[i] = SQL_PARAM_SUCCESS;
      ++StatusWrites;
    }
    return rc;
  }
  // The first two rows of a three-row array failed.
  static SQLRETURN ExecuteTwoFailed(SQLHANDLE stmt) {
    SQLRETURN rc = Real->SQLExecute(stmt);
    // Other executions are left alone, since writing three statuses is right only where the array
    // has three entries.
    if (Statuses && ParamSetSize == 3) {
      Statuses[0] = SQL_PARAM_ERROR;
      Statuses[1] = SQL_PARAM_ERROR;
      Statuses[2] = SQL_PARAM_SUCCESS;
    }
    return rc;
  }

 private:
  // This refers to the connection's live table. It has to be declared before FSaved, which is
  // initialized from it.
  TODBCCliAPI& FCli;
  TODBCCliAPI FSaved;
};

TEST_F(OdbcCommandTest, ArrayRunsRowByRowWhenTheDriverRefusesTheSetSize) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (id int)");
  FakeDriver fake(*lite);
  // With sizes above 1 refused, the command has to fall back to executing the rows singly.
  FakeDriver::RefuseParamSetSize = true;
  fake.Cli().SQLSetStmtAttrInt = &FakeDriver::SetStmtAttr;
  auto command = Command(*lite, "insert into t values (:id)");
  Variant ids = Rows({Variant(10), Variant(20), Variant(30)});
  Param(*command, 0, dtInt32).SetValue(ids);
  command->ExecuteBatch(3, 0);
  FakeDriver::RefuseParamSetSize = false;
  EXPECT_FALSE(command->BatchSupported());
  // Each single execution adds one row, and the command reports the sum, 1 + 1 + 1 = 3, not the
  // count of the last one.
  EXPECT_EQ(command->RowsAffected(), 3);
  EXPECT_EQ(Sqlite("select group_concat(id) from t"), "10,20,30");
}

TEST_F(OdbcCommandTest, ArrayStatusesAre16Bit) {
  auto pg = ConnectPg();
  pg->ExecSQL("create table t (id int)");
  FakeDriver fake(*pg);
  fake.Cli().SQLSetStmtAttrInt = &FakeDriver::SetStmtAttr;
  fake.Cli().SQLSetStmtAttrPtr = &FakeDriver::SetStmtAttr;
  fake.Cli().SQLExecute = &FakeDriver::ExecuteTwoFailed;
  auto command = Command(*pg, "insert into t values (:id)");
  Variant ids = Rows({Variant(1), Variant(2), Variant(3)});
  Param(*command, 0, dtInt32).SetValue(ids);
  command->ExecuteBatch(3, 0);
  // Two of the three rows failed, so 3 - 2 = 1 is left. Read as 32-bit numbers, the first two
  // entries would run together into one value that is no status at all.
  EXPECT_EQ(command->ParamsProcessed(), 1);
}

TEST_F(OdbcCommandTest, StatusArrayWithdrawnAfterBatch) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (id int)");
  FakeDriver fake(*lite);
  fake.Cli().SQLSetStmtAttrInt = &FakeDriver::SetStmtAttr;
  fake.Cli().SQLSetStmtAttrPtr = &FakeDriver::SetStmtAttr;
  // With this answer the driver claims a row count for each row of an array, whatever the real one
  // says.
  fake.Cli().SQLGetInfoInt = &FakeDriver::GetInfoBatch;
  fake.Cli().SQLExecute = &FakeDriver::ExecuteWritingStatuses;
  auto command = Command(*lite, "insert into t values (:id)");
  TParamDesc& id = Param(*command, 0, dtInt32);
  command->Prepare();
  Variant ids = Rows({Variant(1), Variant(2), Variant(3)});
  id.SetValue(ids);
  command->ExecuteBatch(3, 0);
  EXPECT_EQ(FakeDriver::StatusWrites, 1);
  EXPECT_EQ(FakeDriver::Statuses, nullptr);  // withdrawn before the array went
  // The batch leaves the set size at 3 on the statement; it is the next execution that has to
  // bring it down.
  EXPECT_EQ(FakeDriver::ParamSetSize, 3u);
  id.SetArraySize(1);
  id.SetValue(Variant(4));
  command->Execute();  // would write three statuses into freed memory
  // The single value made the command set the size back to 1 before it executed. The table then
  // holds 3 + 1 = 4 rows.
  EXPECT_EQ(FakeDriver::ParamSetSize, 1u);
  command->Unprepare();
  EXPECT_EQ(Sqlite("select count(*) from t"), "4");
}

// An output parameter whose driver reports more than the bound buffer holds
// (a truncated value), or no total, is read up to the buffer only. The
// driver fills the buffer with "x" in the bound C type (text of the ANSI
// types is bound as UTF-16); indicators count bytes.
struct TruncatingDriver {
  static inline SQLLEN Indicator = 0;
  static inline SQLPOINTER Value = nullptr;
  static inline SQLLEN* IndicatorSlot = nullptr;
  static inline SQLLEN BufferLength = 0;
  static inline SQLSMALLINT CType = 0;
  static SQLRETURN Bind(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT cType, SQLSMALLINT,
                        SQLULEN, SQLSMALLINT, SQLPOINTER value, SQLLEN bufferLength,
                        SQLLEN* indicator) {
    // Binding only notes the addresses, as ODBC does: the value and its indicator are written
    // later, in Execute. One parameter is remembered, so a statement used with this fake has to
    // have a single one.
    Value = value;
    BufferLength = bufferLength;
    IndicatorSlot = indicator;
    CType = cType;
    return SQL_SUCCESS;
  }
  static SQLRETURN Execute(SQLHANDLE) {
    if (CType == SQL_C_WCHAR) {
      // The length is in bytes, so half of it is the number of UTF-16 units. The buffer is filled
      // to its end without a terminator, so a reader looking for one would run out of it.
      std::fill_n(static_cast<char16_t*>(Value), BufferLength / 2, u'x');
    } else {
      std::memset(Value, 'x', static_cast<size_t>(BufferLength));
    }
    *IndicatorSlot = Indicator;
    return SQL_SUCCESS_WITH_INFO;
  }
  // The statement never reaches the real driver, so the row count has to be answered here as well.
  static SQLRETURN RowCount(SQLHANDLE, SQLLEN* count) {
    *count = 0;
    return SQL_SUCCESS;
  }
};

TEST_F(OdbcCommandTest, TruncatedOutParamStaysInBuffer) {
  // With size 5 the text buffer holds 6 units, one of them for the terminator, so 34 bytes or no
  // total give 5 characters. Bytes give 6, one more than the size. An indicator of 6 bytes is
  // within the buffer and means 3 characters of UTF-16.
  struct {
    Word dataType;
    SQLLEN indicator;
    size_t expectedChars;
  } cases[] = {{dtAStr, 34, 5},     {dtAStr, SQL_NO_TOTAL_, 5},
               {dtWStr, 34, 5},     {dtWStr, SQL_NO_TOTAL_, 5},
               {dtVarBytes, 17, 6}, {dtAStr, 6, 3}};
  auto lite = ConnectLite();
  FakeDriver fake(*lite);
  fake.Cli().SQLBindParameter = &TruncatingDriver::Bind;
  fake.Cli().SQLExecute = &TruncatingDriver::Execute;
  fake.Cli().SQLRowCount = &TruncatingDriver::RowCount;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataType) + " " + std::to_string(c.indicator));
    auto command = Command(*lite, "select :v");
    TParamDesc& v = Param(*command, 0, c.dataType, 5);
    // An output-only parameter has no value going in, so what is read afterwards comes from the
    // fake.
    v.SetParamType(pdOutput);
    TruncatingDriver::Indicator = c.indicator;
    command->Execute();
    const Variant value = v.GetValue();
    if (c.dataType == dtWStr)
      EXPECT_EQ(value.ToUnicodeString(), std::u16string(c.expectedChars, u'x'));
    else if (c.dataType == dtVarBytes)
      EXPECT_EQ(value.ElementCount(), c.expectedChars);
    else
      EXPECT_EQ(value.ToAnsiString(), std::string(c.expectedChars, 'x'));
  }
}

// A driver answering a three-row parameter array whose output column is
// NULL in its first row and holds values in the rows after it.
struct OutputArrayDriver {
  static inline int32_t* Values = nullptr;
  static inline SQLLEN* Indicators = nullptr;
  static SQLRETURN Bind(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                        SQLSMALLINT, SQLPOINTER value, SQLLEN, SQLLEN* indicator) {
    // Values and indicators are two arrays running side by side, one entry per row. The cast fits
    // because the test binds a dtInt32 parameter.
    Values = static_cast<int32_t*>(value);
    Indicators = indicator;
    return SQL_SUCCESS;
  }
  static SQLRETURN Execute(SQLHANDLE) {
    // Only the indicator marks the first row as NULL; its value is left as it was, so the reader
    // has to go by the indicator.
    Indicators[0] = SQL_NULL_DATA;
    Values[1] = 7;
    Indicators[1] = sizeof(int32_t);
    Values[2] = 9;
    Indicators[2] = sizeof(int32_t);
    return SQL_SUCCESS;
  }
  static SQLRETURN RowCount(SQLHANDLE, SQLLEN* count) {
    *count = 3;
    return SQL_SUCCESS;
  }
};

TEST_F(OdbcCommandTest, OutputArrayRowsAfterANullAreRead) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (id int)");
  FakeDriver fake(*lite);
  fake.Cli().SQLBindParameter = &OutputArrayDriver::Bind;
  fake.Cli().SQLExecute = &OutputArrayDriver::Execute;
  fake.Cli().SQLRowCount = &OutputArrayDriver::RowCount;
  auto command = Command(*lite, "update t set id = id where id = :v");
  TParamDesc& v = Param(*command, 0, dtInt32);
  v.SetParamType(pdOutput);
  // The three values give the output parameter its three rows. They differ from the answers 7 and
  // 9, so a value left over from the input would be noticed.
  Variant rows = Rows({Variant(1), Variant(2), Variant(3)});
  v.SetValue(rows);
  command->ExecuteBatch(3, 0);
  // A NULL in the first row concerns that row alone. Reading must go on with the indicator of the
  // next one.
  EXPECT_TRUE(v.GetItemValue(0).IsNull());
  EXPECT_EQ(v.GetItemValue(1).ToInt32(), 7);
  EXPECT_EQ(v.GetItemValue(2).ToInt32(), 9);
}

// The same column type maps differently by length and options: varchar(300) becomes a memo unless
// long strings are on, and varchar(5000) is a memo even then. A numeric(20,6) read as BCD is
// limited to 18 digits and scale 4, and a guid is 38 long, two more than the driver's 36.
TEST(OdbcTypeMapTest, FieldTypesOfColumns) {
  struct {
    const char* name;
    SQLSMALLINT sqlType;
    int size;
    int digits;
    bool longStrings;
    bool bcd;
    Word dataType;
    int length;
    int scale;
  } cases[] = {
      {"varchar(300)", SQL_VARCHAR, 300, 0, false, false, dtWideMemo, 300, 0},
      {"varchar(300) long strings", SQL_VARCHAR, 300, 0, true, false, dtExtWStr, 300, 0},
      {"varchar(5000)", SQL_VARCHAR, 5000, 0, true, false, dtWideMemo, 5000, 0},
      {"varchar(20)", SQL_VARCHAR, 20, 0, false, false, dtWStr, 20, 0},
      {"char(40)", SQL_CHAR, 40, 0, false, false, dtWStr, 40, 0},
      {"numeric(20,6) bcd", SQL_NUMERIC, 20, 6, false, true, dtBCD, 18, 4},
      {"numeric(10,2)", SQL_NUMERIC, 10, 2, false, false, dtFloat, 10, 2},
      {"wvarchar(10)", SQL_WVARCHAR, 10, 0, false, false, dtWStr, 10, 0},
      {"bigint", SQL_BIGINT, 19, 0, false, false, dtInt64, 19, 0},
      {"guid", SQL_GUID, 36, 0, false, false, dtGuid, 38, 0},
      {"varbinary(100)", SQL_VARBINARY, 100, 0, false, false, dtExtVarBytes, 100, 0},
      {"longvarbinary", SQL_LONGVARBINARY, 0, 0, false, false, dtBlob, 0, 0},
      {"timestamp", SQL_TYPE_TIMESTAMP, 26, 6, false, false, dtDateTime, 0, 0},
  };
  // The connection is never opened: the mapping asks it for options only and needs no driver.
  TODBCConnection connection;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TODBCCommand command;
    command.SetConnection(&connection);
    connection.SetEnableBCD(c.bcd);
    bool fixed = false;
    // Starting at -1 shows up an output the call forgot to write, since no case expects that
    // value.
    int scale = -1, length = -1;
    Word subType = 0, dataType = 0;
    command.DescribeFieldType(c.sqlType, c.size, false, false, c.longStrings, false, fixed, scale,
                              length, subType, dataType, 0, c.digits);
    EXPECT_EQ(dataType, c.dataType);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(scale, c.scale);
  }
  TODBCCommand command;
  // A type the map does not know raises an exception and is not passed on as some default.
  EXPECT_THROW(command.GetInternalSubType(12345, false), Exception);
  EXPECT_EQ(command.GetCDataType(dtWideMemo, 0), SQL_C_WCHAR);
  // The subtype decides between the fixed and the variable form: with dtChar the string is sent as
  // CHAR, and without one a wide string goes as WVARCHAR.
  EXPECT_EQ(command.GetSQLDataType(dtAStr, dtChar), SQL_CHAR);
  EXPECT_EQ(command.GetSQLDataType(dtWStr, 0), SQL_WVARCHAR);
}

// A connection whose driver wants no empty strings and no comments.
class TStrictConnection : public TODBCConnection {
 public:
  // With false here, an empty string parameter is stored as NULL, which the last query of the test
  // below counts.
  bool IsEmptyStringAllowed() override { return false; }
  bool IsCommentAllowed() override { return false; }
};

struct PrepareRecorder {
  static inline TODBCCliAPI::TPrepare Real = nullptr;
  static inline std::u16string Text;
  static SQLRETURN Prepare(SQLHANDLE stmt, SQLWCHAR* text, SQLINTEGER length) {
    // The text is taken by its length, so this needs a real count of units; the marker for
    // terminated text would not do as a size.
    Text.assign(text, static_cast<size_t>(length));
    return Real(stmt, text, length);
  }
};

TEST_F(OdbcCommandTest, EmptyStringsAndCommentsOfAStrictDriver) {
  TStrictConnection strict;
  // This is the same database file that Sqlite() reads at the end of the test.
  strict.SetServer("DRIVER=SQLite3;Database=" + FTemp->File("lite.db"));
  strict.Connect("");
  // The table is created before the recorder goes in, so the text recorded below is that of the
  // insert.
  strict.ExecSQL("create table t (s text)");
  TODBCCliAPI& cli = strict.Cli();
  const auto saved = cli.SQLPrepare;
  PrepareRecorder::Real = saved;
  cli.SQLPrepare = &PrepareRecorder::Prepare;
  auto command = Command(strict, "insert into t /* the table */ values (:s) -- one row");
  Param(*command, 0, dtAStr, 10).SetValue(Variant(""));
  command->Execute();
  cli.SQLPrepare = saved;
  // Only the comments themselves go: the blanks on both sides of the first stay and make two, and
  // the blank before the second stays at the end.
  EXPECT_EQ(PrepareRecorder::Text, u"insert into t  values (?) ");
  EXPECT_EQ(Sqlite("select count(*) from t where s is null"), "1");
}

TEST_F(OdbcCommandTest, CommandErrors) {
  TODBCCommand unconnected;
  unconnected.SetSQL("select 1");
  try {
    // The statement text is fine, so what stops the run is the lack of a connection.
    unconnected.Execute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Connection is not defined");
  }
  auto lite = ConnectLite();
  auto blank = Command(*lite, "  \n ");
  try {
    blank->Execute();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No SQL statement provided");
  }
  // The text held nothing but blanks, and the failed run must not leave the command marked as
  // prepared.
  EXPECT_FALSE(blank->GetPrepared());
}

// A statement run once without parameters goes to the driver directly on a
// handle the command keeps: after a query, after a failure, across a
// disconnect and a change of connection each statement runs where and as
// it should, and the kept handle keeps no disconnect from happening.
TEST_F(OdbcCommandTest, StatementsRunOnceOneAfterAnother) {
  auto lite = ConnectLite();
  auto command = Command(*lite, "create table d (v integer)");
  // All statements go through the one command, so each finds the handle as the previous one left
  // it. The text given when the command was created is replaced before its first run.
  auto run = [&](const std::string& sql) {
    command->SetSQL(sql);
    command->Execute();
    Variant rows;
    command->GetProp(prRowsAffected, rows);
    return rows.ToInt32();
  };
  run("create table d (v integer)");
  EXPECT_EQ(run("insert into d values (1)"), 1);
  run("select v from d");  // leaves a cursor behind on its statement
  // The cursor left by the select has to be closed before the handle can be used again. The table
  // holds 1, so this adds 2.
  EXPECT_EQ(run("insert into d select v + 1 from d"), 1);
  EXPECT_THROW(run("insert into nowhere values (1)"), EODBCError);
  // The failure just before must not spoil the handle. Both rows are changed, 1 to 10 and 2 to 20.
  EXPECT_EQ(run("update d set v = v * 10"), 2);
  // Running a statement directly does not count as preparing it, although a handle is kept.
  EXPECT_FALSE(command->GetPrepared());
  EXPECT_EQ(Sqlite("select group_concat(v) from d"), "10,20");

  // The command is still alive with its handle, and the SQLite driver refuses to disconnect while
  // a statement is open, so the handle has to be given up first.
  EXPECT_NO_THROW(lite->Disconnect());
  lite->Connect("");
  EXPECT_EQ(run("delete from d where v = 10"), 1);

  TODBCConnection other;
  other.SetServer("DRIVER=SQLite3;Database=" + FTemp->File("other.db"));
  other.Connect("");
  // The table does not exist in the other database, so creating it succeeds only if the command
  // has really moved over.
  command->SetConnection(&other);
  run("create table d (v integer)");
  EXPECT_EQ(run("insert into d values (3)"), 1);
  command.reset();
  EXPECT_EQ(QueryText(other, "select count(*) from d"), "1");
  // The first database still holds just the 20 left by the delete, so nothing run after the change
  // went there.
  EXPECT_EQ(Sqlite("select group_concat(v) from d"), "20");
  EXPECT_NO_THROW(lite->Disconnect());
  EXPECT_NO_THROW(other.Disconnect());
}

// Records every statement handle given to SQLFreeHandle, then frees it.
struct FreedStatements {
  static inline TODBCCliAPI::TFreeHandle Real = nullptr;
  static inline std::vector<SQLHANDLE> Handles;
  static SQLRETURN Free(SQLSMALLINT type, SQLHANDLE handle) {
    // The handle is noted before the call, while it is still valid; handles of other types are
    // passed on without being recorded.
    if (type == SQL_HANDLE_STMT_) Handles.push_back(handle);
    return Real(type, handle);
  }
};

// The driver manager frees the statements of a connection at its
// disconnect: a command prepared before must neither free its handle again
// nor run it, whether its connection reconnected or the connection it
// borrowed the handle from did. (The SQLite driver refuses to disconnect
// while a statement is prepared.)
TEST_F(OdbcCommandTest, StatementOutlivingItsConnectIsNotFreed) {
  struct {
    const char* name;
    bool borrowed;
  } cases[] = {{"reconnect", false}, {"owner of a borrowed handle reconnects", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = ConnectPg();
    TODBCConnection borrower;
    // The borrower works on the owner's connection handle, so a disconnect of the owner ends the
    // statements of both.
    if (c.borrowed) borrower.AssignConnect(owner.get());
    TODBCConnection& connection = c.borrowed ? borrower : *owner;
    TODBCCliAPI& cli = owner->Cli();
    FreedStatements::Real = cli.SQLFreeHandle;
    FreedStatements::Handles.clear();
    cli.SQLFreeHandle = &FreedStatements::Free;
    // The entry is put back at the end of each round, an early exit included. The commands are
    // declared later and so are destroyed first, while their frees are still recorded.
    struct TRestore {
      TODBCCliAPI& Cli;
      ~TRestore() { Cli.SQLFreeHandle = FreedStatements::Real; }
    } restore{cli};

    auto stale = Command(connection, "select 1");
    stale->Prepare();
    // After the disconnect this value is compared only and never used as a handle.
    const SQLHANDLE staleHandle = stale->Stmt();
    ASSERT_NE(staleHandle, nullptr);
    owner->Disconnect();
    owner->Connect("");
    if (c.borrowed) {
      // The borrower still holds the handle of the ended connect, so it has to let go and take the
      // owner's new one.
      borrower.Disconnect();
      borrower.AssignConnect(owner.get());
    }
    EXPECT_FALSE(stale->GetPrepared());
    EXPECT_EQ(stale->Stmt(), nullptr);

    // A statement of the new connect, then the old command goes.
    auto fresh = Command(connection, "select 2");
    // The new statement may be given the very address the old one had. Freeing the stale handle
    // would then destroy this statement, which is why it is run after the old command has gone.
    fresh->Prepare();
    stale->Unprepare();
    stale.reset();
    EXPECT_EQ(
        std::count(FreedStatements::Handles.begin(), FreedStatements::Handles.end(), staleHandle),
        0);
    fresh->Execute();
    EXPECT_EQ(QueryText(connection, "select 3"), "3");

    // A prepared command whose connect ended runs on a statement of the new
    // connect, made for that execution.
    auto again = Command(connection, "select 4");
    again->Prepare();
    const SQLHANDLE old = again->Stmt();
    owner->Disconnect();
    owner->Connect("");
    if (c.borrowed) {
      borrower.Disconnect();
      borrower.AssignConnect(owner.get());
    }
    // Cleared after the reconnect, so that the list holds just what the execution and the end of
    // the command free.
    FreedStatements::Handles.clear();
    again->Execute();
    EXPECT_FALSE(again->GetPrepared());
    again.reset();
    // One free means that the statement made for the execution was released once and the old one
    // not at all.
    ASSERT_EQ(FreedStatements::Handles.size(), 1u);
    EXPECT_NE(FreedStatements::Handles[0], old);
  }
}

// A disconnect the driver refuses frees no statement: the command still
// frees its own.
TEST_F(OdbcCommandTest, RefusedDisconnectLeavesStatementsToTheirOwners) {
  auto lite = ConnectLite();
  TODBCCliAPI& cli = lite->Cli();
  FreedStatements::Real = cli.SQLFreeHandle;
  FreedStatements::Handles.clear();
  cli.SQLFreeHandle = &FreedStatements::Free;
  struct TRestore {
    TODBCCliAPI& Cli;
    ~TRestore() { Cli.SQLFreeHandle = FreedStatements::Real; }
  } restore{cli};
  auto command = Command(*lite, "select 1");
  command->Prepare();
  const SQLHANDLE handle = command->Stmt();
  try {
    // The prepared statement makes the driver refuse. The command must not have been told
    // beforehand that its handle is gone, or it would never free it.
    lite->Disconnect();
    FAIL() << "the SQLite driver disconnected with a prepared statement";
  } catch (const EODBCError& e) {
    EXPECT_NE(e.Message().find("unfinished statements"), std::string::npos) << e.Message();
  }
  // The refused disconnect left the statement valid, so the command still counts as prepared.
  EXPECT_TRUE(command->GetPrepared());
  command.reset();
  // The command frees its handle exactly once. It goes before the connection does, which can then
  // close without an open statement.
  ASSERT_EQ(FreedStatements::Handles.size(), 1u);
  EXPECT_EQ(FreedStatements::Handles[0], handle);
}

}  // namespace
}  // namespace vex::test
