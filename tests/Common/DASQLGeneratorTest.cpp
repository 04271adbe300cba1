// The update SQL generator: exact statement texts, marker positions and
// parameter names, and every statement prepared and run by SQLite against a
// real table, its parameters bound by name or by position.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess_RecordSet.h"
#include "CRAccess_SmartFetch.h"
#include "DASQLGenerator.h"
#include "Exceptions.h"
#include "RecordSetSupport.h"

namespace vex {
namespace {

using test::ErrorText;
using test::TColumnSpec;
using test::TRow;
using test::TTestRecordSet;

// The dataset side of the generator: the two record buffers and the SQL.
class TTestService : public TSQLGeneratorService {
  // Supplies the StaticClass() that Build hands to TDASQLGenerator; the generator creates its
  // service from that class, which is why Service() can cast back to TTestService.
  VEX_CLASS(TTestService, TSQLGeneratorService)

 public:
  // Both buffers are borrowed: the fixture allocates and frees them and sets these pointers again
  // after each rebuild.
  void* GetOldRecBuf() override { return OldBuf; }
  void* GetNewRecBuf() override { return NewBuf; }
  // Matches one name only. With ExistingParam empty, no real parameter name counts as taken.
  bool ParamExists(const std::string& name) override { return name == ExistingParam; }
  std::string BaseSQL() override { return Base; }
  std::string FinalSQL() override { return Final; }
  std::string FilterSQL() override { return std::string(); }

  void* OldBuf = nullptr;
  void* NewBuf = nullptr;
  std::string Base;
  std::string Final;
  std::string ExistingParam;
};

// An in-memory SQLite database with table t(k, a, b).
class TOracle {
 public:
  // Row order matters to the tests: Table()[1] is the row with k = 2, and the third row has a NULL
  // key for the IS NULL cases.
  TOracle() {
    sqlite3_open(":memory:", &FDb);
    Exec(
        "CREATE TABLE t (k INTEGER, a TEXT, b INTEGER);"
        "INSERT INTO t VALUES (1, 'one', 10), (2, 'two', 20), (NULL, 'none', 30), (3, 'three', "
        "30);");
  }
  ~TOracle() { sqlite3_close(FDb); }
  TOracle(const TOracle&) = delete;
  TOracle& operator=(const TOracle&) = delete;

  // Runs several statements separated by semicolons, which Run cannot do because a prepare
  // compiles only the first one.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // SQLite allocates the error text, so it must go back through sqlite3_free once it has been
      // reported.
      ADD_FAILURE() << sql << ": " << (error ? error : "");
      sqlite3_free(error);
    }
  }
  // Runs sql with its parameters bound (named ones by name, "?" ones in
  // order); the rows it returns, columns joined by "|".
  std::vector<std::string> Run(const std::string& sql,
                               const std::vector<std::pair<std::string, Variant>>& params) {
    std::vector<std::string> rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite rejects: " << sql << ": " << sqlite3_errmsg(FDb);
      return rows;
    }
    // For "?" markers this count is the number of markers, so a missing or extra item in params
    // shows up here before anything is bound.
    EXPECT_EQ(sqlite3_bind_parameter_count(stmt), static_cast<int>(params.size())) << sql;
    for (size_t i = 0; i < params.size(); ++i) {
      const std::string& name = params[i].first;
      // SQLite numbers parameters from 1 and stores a named one with its colon, so item 0 without
      // a name binds at 1 and "Old_k" is looked up as ":Old_k". An unknown name gives 0, which the
      // next check reports.
      const int at = name.empty() ? static_cast<int>(i) + 1
                                  : sqlite3_bind_parameter_index(stmt, (":" + name).c_str());
      EXPECT_GT(at, 0) << "no marker :" << name << " in " << sql;
      const Variant& v = params[i].second;
      // Null is tested first because it has no value to convert. Strings are bound as text and
      // everything else through ToInt64, so the helper is meant for integers and strings.
      // SQLITE_TRANSIENT makes SQLite copy the text, since the converted string is a temporary
      // that is gone after the call.
      if (v.IsNull())
        sqlite3_bind_null(stmt, at);
      else if (v.VType() != varString && v.VType() != varUString)
        sqlite3_bind_int64(stmt, at, v.ToInt64());
      else
        sqlite3_bind_text(stmt, at, v.ToAnsiString().c_str(), -1, SQLITE_TRANSIENT);
    }
    // The loop ends on an error as well as on the last row; sqlite3_finalize returns the error of
    // the last step, so the check after the loop catches it.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(stmt, c);
        // A null column comes back as a null pointer and is written as NULL, so a row reads like
        // "7|NULL|70".
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    EXPECT_EQ(sqlite3_finalize(stmt), SQLITE_OK) << sqlite3_errmsg(FDb);
    return rows;
  }
  // Sorting by rowid gives insertion order here, so front() is the oldest row left and back() the
  // one inserted last.
  std::vector<std::string> Table() { return Run("SELECT k, a, b FROM t ORDER BY rowid", {}); }

 private:
  sqlite3* FDb = nullptr;
};

// A record set over "SELECT k, a, b FROM t" with key k, a generator on it,
// and a new and an old record buffer.
class SQLGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    Build({{"k", dtInt32}, {"a", dtAStr, 10}, {"b", dtInt32}}, "SELECT t.k, t.a, t.b FROM t", "k");
  }
  void TearDown() override { FreeBuffers(); }

  // Can be called again within a test to replace the record set. An empty keys string leaves the
  // key property unset, which the tests without keys rely on.
  void Build(std::vector<TColumnSpec> columns, const std::string& sql, const std::string& keys,
             std::vector<TRow> rows = {}) {
    // Teardown runs from user to owner: first the record buffers, then the generator that points
    // at the record set, and only then the record set itself.
    FreeBuffers();
    Generator.reset();
    Rs = std::make_unique<TTestRecordSet>(std::move(columns), std::move(rows));
    Rs->ExtInternal = false;
    Rs->SetSQL(sql);
    if (!keys.empty()) Rs->SetProp(prKeyFields, Variant(AnsiString(keys)));
    // Answers the key lookup with an empty list, so the only key fields are the ones named through
    // prKeyFields.
    Rs->GetDBKeyList = [](const std::string&, const std::string&, std::string& list) {
      list.clear();
    };
    Rs->Open();
    Generator = std::make_unique<TDASQLGenerator>(&TTestService::StaticClass());
    Generator->SetIRecordSet(Rs.get());
    Rs->AllocRecBuf(NewBuf);
    Rs->AllocRecBuf(OldBuf);
    Rs->InitRecord(NewBuf);
    Rs->InitRecord(OldBuf);
    // The service has to see the new buffers before the first GenerateSQL, because the generator
    // reads field values through it to find changed fields and null keys.
    Service().NewBuf = NewBuf;
    Service().OldBuf = OldBuf;
  }
  // Clears the pointers after freeing, so Build, TearDown and a test may each call it without
  // freeing a buffer twice.
  void FreeBuffers() {
    if (NewBuf) TData::FreeRecBuf(NewBuf);
    if (OldBuf) TData::FreeRecBuf(OldBuf);
    NewBuf = OldBuf = nullptr;
  }
  TTestService& Service() { return static_cast<TTestService&>(*Generator->Service()); }
  // Fields that a test does not put stay null after InitRecord, in both buffers.
  void Put(void* buf, const std::string& field, const Variant& value) {
    Rs->PutFieldAsVariant(Rs->F(field), buf, value);
  }
  // Parameter names of the items, in order.
  static std::vector<std::string> Names(TDAParamsInfo& info) {
    std::vector<std::string> names;
    for (int i = 0; i < info.Count(); ++i) names.push_back(info[i]->ParamName);
    return names;
  }
  // The value each item stands for, from the old or the new buffer, keyed by
  // its name (empty names for "?" markers).
  std::vector<std::pair<std::string, Variant>> Values(TDAParamsInfo& info, bool named) {
    // Values are read from the buffers when this is called, not when the SQL was generated, so a
    // test can change a buffer and run the same statement again.
    std::vector<std::pair<std::string, Variant>> values;
    for (int i = 0; i < info.Count(); ++i) {
      Variant v;
      // Null is checked separately so that the item carries an explicit null, which Run then binds
      // as NULL.
      if (!Rs->GetNull(info[i]->FieldDesc, info[i]->Old ? OldBuf : NewBuf))
        Rs->GetFieldAsVariant(info[i]->FieldDesc, info[i]->Old ? OldBuf : NewBuf, v);
      else
        v = Variant::Null();
      values.emplace_back(named ? info[i]->ParamName : std::string(), v);
    }
    return values;
  }

  // Declared before Generator so that it is destroyed after it; the generator keeps a raw pointer
  // to this record set.
  std::unique_ptr<TTestRecordSet> Rs;
  std::unique_ptr<TDASQLGenerator> Generator;
  void* NewBuf = nullptr;
  void* OldBuf = nullptr;
  // Refilled by each GenerateSQL call, so it describes only the latest statement.
  TDAParamsInfo Info;
  TOracle Db;
};

TEST_F(SQLGenerator, UpdateWritesNamedOrSubstitutedMarkersWithTheirPositions) {
  // Key k is the same in both buffers and b is null in both, so a is the only modified field and
  // the only one in SET.
  Put(OldBuf, "k", Variant(2));
  Put(OldBuf, "a", Variant(AnsiString("two")));
  Put(NewBuf, "k", Variant(2));
  Put(NewBuf, "a", Variant(AnsiString("deux")));

  Generator->SetSubstituteParamName(false);
  std::string sql = Generator->GenerateSQL(Info, _stUpdate, true);
  EXPECT_EQ(sql, "UPDATE t\r\nSET\r\n  a = :a\r\nWHERE\r\n  k = :Old_k");
  EXPECT_EQ(Names(Info), (std::vector<std::string>{"a", "Old_k"}));
  Db.Run(sql, Values(Info, true));
  // b is still 20: the null in the new buffer is not written because the field did not change.
  EXPECT_EQ(Db.Table()[1], "2|deux|20");

  Generator->SetSubstituteParamName(true);
  sql = Generator->GenerateSQL(Info, _stUpdate, true);
  EXPECT_EQ(sql, "UPDATE t\r\nSET\r\n  a = ?\r\nWHERE\r\n  k = ?");
  ASSERT_EQ(Info.Count(), 2);
  // Positions count from 1 within the clause's own text, not the whole statement. In "a = ?" the
  // marker is character 5 and the end is one past it; "k = ?" gives the same pair, so only the
  // offset tells the two apart. For SET the offset is 17, and 17 + 5 - 1 = 21 is the index of the
  // first "?".
  EXPECT_EQ(Info[0]->StartPosition, 5);
  EXPECT_EQ(Info[0]->EndPosition, 6);
  EXPECT_EQ(Info[1]->StartPosition, 5);
  EXPECT_EQ(Info[1]->EndPosition, 6);
  // Each position plus its builder's offset lands on a "?" of the text.
  for (int i = 0; i < Info.Count(); ++i)
    EXPECT_EQ(
        sql[static_cast<size_t>(Generator->GetParamOffset(*Info[i]) + Info[i]->StartPosition - 1)],
        '?');
  // The statement text stays the same; only the value bound to its first marker changes.
  Put(NewBuf, "a", Variant(AnsiString("zwei")));
  Db.Run(sql, Values(Info, false));
  EXPECT_EQ(Db.Table()[1], "2|zwei|20");

  // Nothing modified: no statement at all; every field: all of them.
  Put(NewBuf, "a", Variant(AnsiString("two")));
  // With a equal in both buffers again there is nothing to set, and an empty string is returned
  // instead of an UPDATE with an empty SET list.
  EXPECT_EQ(Generator->GenerateSQL(Info, _stUpdate, true), "");
  Generator->SetSubstituteParamName(false);
  // The last argument numbers the statement: 2 puts P_2_ before each name, ahead of Old_, so
  // parameters of several statements do not clash.
  EXPECT_EQ(Generator->GenerateSQL(Info, _stUpdate, false, 2),
            "UPDATE t\r\nSET\r\n  k = :P_2_k, a = :P_2_a, b = :P_2_b\r\nWHERE\r\n  k = :P_2_Old_k");
}

TEST_F(SQLGenerator, InsertTakesSetOrChangedFieldsAndRuns) {
  Generator->SetSubstituteParamName(false);
  // Only a null value: with ModifiedFieldsOnly nothing to name.
  EXPECT_EQ(Generator->GenerateSQL(Info, _stInsert, true),
            "INSERT INTO t\r\n  ()\r\nVALUES\r\n  ()");
  EXPECT_EQ(Info.Count(), 0);

  // The old buffer is still all null, so k and b count as set while a, null in both, is left out
  // of the column list.
  Put(NewBuf, "k", Variant(7));
  Put(NewBuf, "b", Variant(70));
  std::string sql = Generator->GenerateSQL(Info, _stInsert, true);
  EXPECT_EQ(sql, "INSERT INTO t\r\n  (k, b)\r\nVALUES\r\n  (:k, :b)");
  Db.Run(sql, Values(Info, true));
  EXPECT_EQ(Db.Table().back(), "7|NULL|70");

  // Without ModifiedFieldsOnly the null field a is listed too and bound as NULL, so the stored row
  // looks the same as the one before.
  sql = Generator->GenerateSQL(Info, _stInsert, false);
  EXPECT_EQ(sql, "INSERT INTO t\r\n  (k, a, b)\r\nVALUES\r\n  (:k, :a, :b)");
  Db.Run(sql, Values(Info, true));
  EXPECT_EQ(Db.Table().back(), "7|NULL|70");
}

TEST_F(SQLGenerator, DeleteTestsANullKeyWithIsNull) {
  Generator->SetSubstituteParamName(false);
  // The old buffer has a null key. "k = NULL" is never true in SQL, so the condition becomes IS
  // NULL, which needs no marker and leaves Info empty.
  std::string sql = Generator->GenerateSQL(Info, _stDelete, false);
  EXPECT_EQ(sql, "DELETE FROM t\r\nWHERE\r\n  k IS NULL");
  EXPECT_EQ(Info.Count(), 0);
  Db.Run(sql, {});
  EXPECT_EQ(Db.Table(), (std::vector<std::string>{"1|one|10", "2|two|20", "3|three|30"}));

  Put(OldBuf, "k", Variant(3));
  // Index 0 is a real index and gives the prefix P_0_; only leaving the argument out gives plain
  // names.
  sql = Generator->GenerateSQL(Info, _stDelete, false, 0);
  EXPECT_EQ(sql, "DELETE FROM t\r\nWHERE\r\n  k = :P_0_Old_k");
  Db.Run(sql, Values(Info, true));
  EXPECT_EQ(Db.Table(), (std::vector<std::string>{"1|one|10", "2|two|20"}));
}

TEST_F(SQLGenerator, WithoutKeysEveryDataFieldIsACondition) {
  Build({{"k", dtInt32}, {"a", dtAStr, 10}, {"b", dtInt32}}, "SELECT t.k, t.a, t.b FROM t", "");
  Generator->SetSubstituteParamName(false);
  // All three old values are set, since a null one would turn its condition into IS NULL and drop
  // its marker.
  Put(OldBuf, "k", Variant(1));
  Put(OldBuf, "a", Variant(AnsiString("one")));
  Put(OldBuf, "b", Variant(10));
  const std::string sql = Generator->GenerateSQL(Info, _stDelete, false);
  EXPECT_EQ(sql, "DELETE FROM t\r\nWHERE\r\n  k = :Old_k AND a = :Old_a AND b = :Old_b");
  Db.Run(sql, Values(Info, true));
  EXPECT_EQ(Db.Table().front(), "2|two|20");

  // A record set whose only field is a blob has nothing to find a row by.
  Build({{"m", dtBlob}}, "SELECT t.m FROM t", "");
  EXPECT_EQ(ErrorText([&] { Generator->GenerateSQL(Info, _stDelete, false); }),
            "Key fields not found");
  // The statement type is refused with its own message, although this record set has no key fields
  // either.
  EXPECT_EQ(ErrorText([&] { Generator->GenerateSQL(Info, _stQuery, false); }),
            "Bad statement type");
}

TEST_F(SQLGenerator, RefreshSelectsFieldsUnderIndexAliases) {
  Generator->SetSubstituteParamName(false);
  // Refresh looks the row up by the new key value, so the parameter is plain k without the Old_
  // prefix.
  Put(NewBuf, "k", Variant(2));
  std::string sql = Generator->GenerateSQL(Info, _stRefresh, false);
  // The number in each alias is the field's index, so DecodeFieldIndex can lead a result column
  // back to its field: "_1" is a.
  EXPECT_EQ(sql, "SELECT k AS _0, a AS _1, b AS _2 FROM t\r\nWHERE\r\n  k = :k");
  EXPECT_TRUE(Generator->IsUsedIndexNameForFields());
  EXPECT_EQ(Db.Run(sql, Values(Info, true)), (std::vector<std::string>{"2|two|20"}));
  EXPECT_EQ(Generator->DecodeFieldIndex("_1"), 1);

  // A parameter of the dataset with the same name: index 1.
  Service().ExistingParam = "k";
  EXPECT_EQ(Generator->GenerateSQL(Info, _stRefresh, false),
            "SELECT k AS _0, a AS _1, b AS _2 FROM t\r\nWHERE\r\n  k = :P_1_k");
  Service().ExistingParam.clear();

  // Design mode gives readable SQL with the plain field names and no aliases.
  Generator->SetDesignMode(true);
  EXPECT_EQ(Generator->GenerateSQL(Info, _stRefresh, false),
            "SELECT k, a, b FROM t\r\nWHERE\r\n  k = :k");
  Generator->SetDesignMode(false);

  // Full refresh: the dataset's own query with the key condition added.
  Rs->SetProp(prFullRefresh, Variant(true));
  // The existing condition is put in parentheses before the key test is added with AND, so an OR
  // inside it could not let other rows through. ORDER BY has to stay behind the whole condition.
  Service().Base = "SELECT k, a, b FROM t WHERE b > 15 ORDER BY k";
  sql = Generator->GenerateSQL(Info, _stRefresh, false);
  EXPECT_EQ(sql, "SELECT k, a, b FROM t WHERE (b > 15) AND \r\n  k = :k  ORDER BY k");
  EXPECT_EQ(Db.Run(sql, Values(Info, true)), (std::vector<std::string>{"2|two|20"}));

  Service().Final = "SELECT k, a, b FROM t ORDER BY b";
  // The new buffer still holds key 2, so getting row 3 shows that the quick refresh searches by
  // the old key. The query used has no WHERE, so one is added before its ORDER BY.
  Put(OldBuf, "k", Variant(3));
  sql = Generator->GenerateSQL(Info, _stRefreshQuick, false);
  EXPECT_EQ(sql, "SELECT k, a, b FROM t\r\nWHERE k = :Old_k  ORDER BY b");
  EXPECT_EQ(Db.Run(sql, Values(Info, true)), (std::vector<std::string>{"3|three|30"}));
}

TEST_F(SQLGenerator, CountTableAndDeletedCheckStatements) {
  // The two texts differ only in ORDER BY, so the results show which one each statement is built
  // from.
  Service().Base = "SELECT k, a FROM t WHERE b > 15";
  Service().Final = "SELECT k, a FROM t WHERE b > 15 ORDER BY a";
  EXPECT_EQ(Generator->GenerateRecCountSQL(true),
            "SELECT COUNT(*) FROM (SELECT k, a FROM t WHERE b > 15)");
  // Three rows have b above 15: keys 2, NULL and 3.
  EXPECT_EQ(Db.Run(Generator->GenerateSQL(Info, _stRecCount, false), {}),
            (std::vector<std::string>{"3"}));

  // Only the key column is read, and sorting by the key replaces the query's own ORDER BY a.
  // SQLite puts NULL first in ascending order.
  const std::string check = Generator->GenerateSQL(Info, _stRefreshCheckDeleted, false);
  EXPECT_EQ(check, "SELECT k FROM t WHERE b > 15 ORDER BY k");
  EXPECT_EQ(Db.Run(check, {}), (std::vector<std::string>{"NULL", "2", "3"}));

  // An order made only of blanks counts as no order, so no ORDER BY is written.
  EXPECT_EQ(Generator->GenerateTableSQL("t", " "), "SELECT * FROM t\r\n");
  EXPECT_EQ(Generator->GenerateTableSQL("t", "k DESC"), "SELECT * FROM t\r\nORDER BY k DESC\r\n");
  EXPECT_EQ(Db.Run(Generator->GenerateTableSQL("t", "k DESC"), {}).front(), "3|three|30");
  EXPECT_EQ(Generator->GenerateEmptyTableSQL("t"), "DELETE FROM t");
  EXPECT_EQ(Generator->GenerateSelectValues("1, 2"), "SELECT 1, 2");

  // With false the count is built from the final SQL. Base is still set, so the error also shows
  // that there is no fallback to it.
  Service().Final.clear();
  EXPECT_EQ(ErrorText([&] { Generator->GenerateRecCountSQL(false); }), "No SQL statement provided");
}

TEST_F(SQLGenerator, DecodesOnlyItsOwnIndexAliases) {
  // An alias is "_" followed by digits only. A missing underscore, no digits, a trailing letter or
  // a minus sign all give -1, which no field index can be.
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"_12", 12}, {"_0", 0}, {"_x", -1},  {"12", -1},
               {"_", -1},   {"", -1},  {"_1a", -1}, {"_-3", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Generator->DecodeFieldIndex(c.text), c.expected);
  }
  EXPECT_EQ(Generator->EncodeFieldIndex("7"), "_7");
}

// Identifier rules that forbid quoted parameter names.
class TPlainParamSQLInfo : public TSQLInfo {
  VEX_CLASS(TPlainParamSQLInfo, TSQLInfo)
 public:
  using TSQLInfo::TSQLInfo;
  // The generator then has to turn a name such as "my key" into one that is valid without quotes.
  bool ParamQuoteAllowed() const override { return false; }
};

// The rules reach the generator through a chain: the record set creates the command, and the
// command's class names the SQL info class. Each link needs its own small override.
class TPlainParamCommandClass : public test::TTestCommandClass {
 public:
  using TTestCommandClass::TTestCommandClass;
  TSQLInfoClass GetSQLInfoClass() const override { return &TPlainParamSQLInfo::StaticClass(); }
};

class TPlainParamCommand : public test::TTestCommand {
 public:
  using TMetaclassType = TPlainParamCommandClass;
  VEX_CLASS(TPlainParamCommand, test::TTestCommand)
};

class TPlainParamRecordSet : public TTestRecordSet {
  VEX_CLASS(TPlainParamRecordSet, TTestRecordSet)
 public:
  using TTestRecordSet::TTestRecordSet;
  // Replacing the command here is enough for the whole record set to work under the plain
  // parameter rules.
  std::unique_ptr<TCRCommand> CreateCommand() override {
    return std::make_unique<TPlainParamCommand>();
  }
};

TEST_F(SQLGenerator, NamesNeedingQuotesAreQuotedOrFlattened) {
  // Quoted parameter names allowed: the name is quoted where the field's needs it.
  Build({{"my key", dtInt32}, {"a", dtAStr, 10}}, "SELECT t.\"my key\", t.a FROM t", "\"my key\"");
  // Gives the real table a matching column: the row with k = 2 gets 200 and the NULL row stays
  // NULL. Table() does not select it, so the expected rows keep three columns.
  Db.Exec("ALTER TABLE t ADD COLUMN \"my key\" INTEGER; UPDATE t SET \"my key\" = k * 100");
  Generator->SetSubstituteParamName(false);
  Put(OldBuf, "my key", Variant(200));
  Put(NewBuf, "my key", Variant(200));
  Put(NewBuf, "a", Variant(AnsiString("quoted")));
  std::string sql = Generator->GenerateSQL(Info, _stUpdate, true);
  // The Old_ prefix goes inside the quotes, so prefix and name form one quoted identifier.
  EXPECT_EQ(sql, "UPDATE t\r\nSET\r\n  a = :a\r\nWHERE\r\n  \"my key\" = :\"Old_my key\"");
  EXPECT_EQ(Names(Info), (std::vector<std::string>{"a", "\"Old_my key\""}));
  // SQLite takes no quoted parameter names: it runs the "?" form.
  Generator->SetSubstituteParamName(true);
  sql = Generator->GenerateSQL(Info, _stUpdate, true);
  Db.Run(sql, Values(Info, false));
  EXPECT_EQ(Db.Table()[1], "2|quoted|20");

  // Without quoted parameter names the blank becomes "_".
  FreeBuffers();
  // Repeats the steps of Build by hand, because Build creates a plain TTestRecordSet. The order is
  // the same: buffers, generator, then record set.
  Generator.reset();
  Rs = std::make_unique<TPlainParamRecordSet>(
      std::vector<TColumnSpec>{{"my key", dtInt32}, {"a", dtAStr, 10}}, std::vector<TRow>{});
  Rs->ExtInternal = false;
  Rs->SetSQL("SELECT t.\"my key\", t.a FROM t");
  Rs->SetProp(prKeyFields, Variant(AnsiString("\"my key\"")));
  Rs->Open();
  Generator = std::make_unique<TDASQLGenerator>(&TTestService::StaticClass());
  Generator->SetIRecordSet(Rs.get());
  Rs->AllocRecBuf(NewBuf);
  Rs->AllocRecBuf(OldBuf);
  Rs->InitRecord(NewBuf);
  Rs->InitRecord(OldBuf);
  Service().NewBuf = NewBuf;
  Service().OldBuf = OldBuf;
  Generator->SetSubstituteParamName(false);
  Put(OldBuf, "my key", Variant(300));
  sql = Generator->GenerateSQL(Info, _stDelete, false);
  EXPECT_EQ(sql, "DELETE FROM t\r\nWHERE\r\n  \"my key\" = :Old_my_key");
  // The value is bound by hand under the flattened name. 300 belongs to the row with k = 3, so
  // three of the four rows remain.
  Db.Run(sql, {{"Old_my_key", Variant(300)}});
  EXPECT_EQ(Db.Table().size(), 3u);
}

TEST_F(SQLGenerator, QuoteNamesQuotesTableFieldsAndParameterNames) {
  // Set on the command after the generator exists; the next generated statement already follows
  // it, quoting even names that would not need it.
  Rs->GetCommand()->SetProp(prQuoteNames, Variant(true));
  Put(OldBuf, "k", Variant(1));
  Put(NewBuf, "k", Variant(1));
  Put(NewBuf, "b", Variant(11));
  Generator->SetSubstituteParamName(false);
  EXPECT_EQ(Generator->GenerateSQL(Info, _stUpdate, true),
            "UPDATE \"t\"\r\nSET\r\n  \"b\" = :\"b\"\r\nWHERE\r\n  \"k\" = :\"Old_k\"");
  Generator->SetSubstituteParamName(true);
  const std::string sql = Generator->GenerateSQL(Info, _stUpdate, true);
  EXPECT_EQ(sql, "UPDATE \"t\"\r\nSET\r\n  \"b\" = ?\r\nWHERE\r\n  \"k\" = ?");
  // Run with "?" markers, since SQLite does not accept the quoted parameter names of the first
  // form.
  Db.Run(sql, Values(Info, false));
  EXPECT_EQ(Db.Table().front(), "1|one|11");
  EXPECT_EQ(Generator->GenerateEmptyTableSQL("t"), "DELETE FROM \"t\"");
}

// ---------------------------------------------------------------------------
// Smart-fetch statements

TEST_F(SQLGenerator, SmartFetchDescribesAndReadsKeysOnly) {
  Rs->SetOriginalSQL("SELECT k, a, b FROM t WHERE b > 15 ORDER BY k");
  std::string sql = Generator->GenerateSmartFetchMetaInfoSQL();
  // The added 1=0 makes the query return no rows while its columns can still be described.
  EXPECT_EQ(sql, "SELECT k, a, b FROM t WHERE (b > 15) AND 1=0  ORDER BY k");
  EXPECT_TRUE(Db.Run(sql, {}).empty());

  // Extra fields follow the key in the select list; the query's own WHERE and ORDER BY are kept.
  sql = Generator->GenerateSmartFetchKeyOnlySQL({Rs->F("b")});
  EXPECT_EQ(sql, "SELECT k, b FROM t WHERE b > 15 ORDER BY k");
  EXPECT_EQ(Db.Run(sql, {}), (std::vector<std::string>{"NULL|30", "2|20", "3|30"}));

  // Only the select list of the main query is cut down to the key; the WITH part must stay because
  // the main query reads from it.
  Rs->SetOriginalSQL("WITH w AS (SELECT * FROM t) SELECT k, a, b FROM w");
  sql = Generator->GenerateSmartFetchKeyOnlySQL({});
  EXPECT_EQ(sql, "WITH w AS (SELECT * FROM t) SELECT k FROM w");
  EXPECT_EQ(Db.Run(sql, {}).size(), 4u);
  // A statement that is not a SELECT gives an empty string, whereas missing key fields, below,
  // raise an exception.
  Rs->SetOriginalSQL("UPDATE t SET k = 1");
  EXPECT_EQ(Generator->GenerateSmartFetchKeyOnlySQL({}), "");

  Build({{"k", dtInt32}}, "SELECT t.k FROM t", "");
  Rs->SetOriginalSQL("SELECT k FROM t");
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the message and rethrows, so that EXPECT_THROW can check the
          // type as well.
          Generator->GenerateSmartFetchKeyOnlySQL({});
        } catch (const ESmartFetchError& e) {
          EXPECT_EQ(e.Message(), "Key fields not found");
          throw;
        }
      },
      ESmartFetchError);
}

TEST_F(SQLGenerator, SmartFetchReadsAWindowOfRowsByKey) {
  // Keys of the rows already read: 3, NULL, 1.
  Build({{"k", dtInt32}, {"b", dtInt32}},
        "SELECT t.k, t.b FROM t WHERE b >= :low ORDER BY b DESC, k + :bias", "k",
        {{Variant(3), Variant(30)}, {Variant::Null(), Variant(30)}, {Variant(1), Variant(10)}});
  TCRCommand& command = *Rs->GetCommand();
  ASSERT_EQ(command.Params().Count(), 2);
  // A low of 10 keeps all three wanted rows, and a bias of 0 leaves the order by k unchanged.
  command.Params()[0]->SetValue(Variant(10));
  command.Params()[1]->SetValue(Variant(0));
  // The pointers are kept to show later that these same parameter objects are moved into place,
  // not replaced.
  TParamDesc* low = command.Params()[0];
  TParamDesc* bias = command.Params()[1];

  TSmartFetchInfo info;
  info.KeyFieldDescs = {Rs->F("k")};
  // The query's own parameter items go into info with the key fields before the split. The two-key
  // query further down has no markers, so there only the keys are set.
  info.ParamsInfo().Assign(&command.ParamsInfo());
  Generator->PrepareSmartFetchDataByKeySQL(command.SQL(), info);
  // The query is split where the key conditions go: the first part ends in an open AND, the second
  // starts at ORDER BY. This is done once, and the parts can then be joined around any window of
  // rows.
  EXPECT_EQ(info.SqlBeforeWhere, "SELECT t.k, t.b FROM t WHERE (b >= ?) AND  ");
  EXPECT_EQ(info.SqlAfterWhere, " ORDER BY b DESC, k + ?");

  const std::string sql =
      Generator->GenerateSmartFetchDataByKeySQL(info, Info, Rs->GetFirstItem(), 3);
  EXPECT_EQ(sql,
            "SELECT t.k, t.b FROM t WHERE (b >= ?) AND  ((k=?) OR (k IS NULL) OR (k=?))  ORDER BY "
            "b DESC, k + ?");
  // The names count records, not markers: the second record has a null key and no marker, so P_1_k
  // is skipped. The empty names are the query's own parameters.
  EXPECT_EQ(Names(Info), (std::vector<std::string>{"", "P_0_k", "P_2_k", ""}));
  // Every marker stands where its item says, and the command's parameters
  // follow the markers' order.
  ASSERT_EQ(command.Params().Count(), 4);
  EXPECT_EQ(command.Params()[0], low);
  // The two key values now stand between the query's parameters, which moves bias from index 1 to
  // index 3. Positional binding would go wrong without that move.
  EXPECT_EQ(command.Params()[3], bias);
  std::vector<std::pair<std::string, Variant>> values;
  for (int i = 0; i < Info.Count(); ++i) {
    // Here the positions count from 1 in the whole statement, so no builder offset is added as it
    // is for an update.
    EXPECT_EQ(sql[static_cast<size_t>(Info[i]->StartPosition - 1)], '?') << i;
    values.emplace_back("", command.Params()[i]->Value());
  }
  // The statement's ORDER BY decides the order, not the window: both rows with b = 30 come first,
  // NULL ahead of 3, and then the row with b = 10.
  EXPECT_EQ(Db.Run(sql, values), (std::vector<std::string>{"NULL|30", "3|30", "1|10"}));

  // Two keys: each record's conditions in parentheses, joined with AND.
  TSmartFetchInfo two;
  two.KeyFieldDescs = {Rs->F("k"), Rs->F("b")};
  Generator->PrepareSmartFetchDataByKeySQL("SELECT k, b FROM t", two);
  TDAParamsInfo items;
  // The two records are (3, 30) and (NULL, 30), which gives three markers. The query has no WHERE,
  // so the split adds one.
  EXPECT_EQ(Generator->GenerateSmartFetchDataByKeySQL(two, items, Rs->GetFirstItem(), 2),
            "SELECT k, b FROM t\r\nWHERE  (((k=?) AND (b=?)) OR ((k IS NULL) AND (b=?))) ");

  // Only a SELECT can be split this way; other statements are refused with an exception.
  EXPECT_THROW(Generator->PrepareSmartFetchDataByKeySQL("DELETE FROM t", two), ESmartFetchError);
}

}  // namespace
}  // namespace vex
