// Insert shapes: which texts split and into what, and that a connection that
// keeps them stores the values the texts themselves store, refuses what they
// refuse with the same message, and follows the tables when they change.
#include "LiteInsertShape.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "LiteClasses.h"
#include "LiteTestSupport.h"

namespace vex::test {
namespace {

// The literals of a split as "i:<value>", "r:<text>", "t:<bytes>", blank-separated.
std::string Describe(const TInsertShape& shape) {
  std::string text;
  for (const TInsertLiteral& literal : shape.Literals) {
    if (!text.empty()) text += ' ';
    switch (literal.Kind) {
      case ilInteger:
        text += "i:" + std::to_string(literal.Integer);
        break;
      case ilReal:
        text += "r:" + std::string(shape.TextOf(literal));
        break;
      case ilText:
        text += "t:" + std::string(shape.TextOf(literal));
        break;
    }
  }
  return text;
}

TEST(LiteInsertShape, SplitsInsertsOfLiteralValuesOnly) {
  const struct {
    const char* Sql;
    const char* Shape;  // null: not split
    const char* Literals;
  } cases[] = {
      {"insert into t (a,b,c) values  (1,'x',2.5)",
       "insert into t (a,b,c) values  (?,?,CAST(? AS REAL))", "i:1 t:x r:2.5"},
      {"INSERT INTO \"my t\" (\"it\"\"s\", Высота) VALUES(-7, 'O''Brien');\n",
       "INSERT INTO \"my t\" (\"it\"\"s\", Высота) VALUES(?, ?);\n", "i:-7 t:O'Brien"},
      {"insert into t (a, b, c, d) values (-1234.5678, 1E300, 1e-5, 7.)",
       "insert into t (a, b, c, d) values (CAST(? AS REAL), CAST(? AS REAL), CAST(? AS REAL), "
       "CAST(? AS REAL))",
       "r:-1234.5678 r:1E300 r:1e-5 r:7."},
      {"insert into t (a,b) values (999999999999999999,-0)", "insert into t (a,b) values (?,?)",
       "i:999999999999999999 i:0"},
      {"insert into t (a) values ('Brook: A&B {x} \"q\" :p ? --')", "insert into t (a) values (?)",
       "t:Brook: A&B {x} \"q\" :p ? --"},
      {"insert into t (a) values ('')", "insert into t (a) values (?)", "t:"},
      // Anything the split does not read as the engine does stays whole.
      {"insert into t (a) values (1234567890123456789)", nullptr, ""},
      {"insert into t (a) values (0x10)", nullptr, ""},
      {"insert into t (a) values (.5)", nullptr, ""},
      {"insert into t (a) values (1e)", nullptr, ""},
      {"insert into t (a) values (12abc)", nullptr, ""},
      {"insert into t (a) values (1.5.3)", nullptr, ""},
      {"insert into t (a) values (+1)", nullptr, ""},
      {"insert into t (a) values (--1\n2)", nullptr, ""},
      {"insert into t (a) values (NULL)", nullptr, ""},
      {"insert into t (a) values (X'00')", nullptr, ""},
      {"insert into t (a) values (1+2)", nullptr, ""},
      {"insert into t (a) values ('open)", nullptr, ""},
      {"insert into t (a) values (:a)", nullptr, ""},
      {"insert into t values (1, 'a')", "insert into t values (?, ?)", "i:1 t:a"},
      {"insert into t values(1)", "insert into t values(?)", "i:1"},
      {"insert into t () values (1)", nullptr, ""},
      {"insert into t (a) select 1", nullptr, ""},
      {"insert into t (a) values (1); delete from t", nullptr, ""},
      {"insert into t (a) values (1),(2)", nullptr, ""},
      {"insert or replace into t (a) values (1)", nullptr, ""},
      {"/* c */ insert into t (a) values (1)", nullptr, ""},
      {"insertx into t (a) values (1)", nullptr, ""},
      {"insert into main.t (a) values (1)", nullptr, ""},
      {"insert into t (a) values (1) returning a", nullptr, ""},
      {"update t set a = 1", nullptr, ""},
  };
  TInsertShape shape;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const bool split = SplitInsertLiterals(c.Sql, shape);
    ASSERT_EQ(split, c.Shape != nullptr);
    if (!split) continue;
    EXPECT_EQ(shape.Shape, c.Shape);
    EXPECT_EQ(Describe(shape), c.Literals);
  }
}

class LiteInsertShapeTest : public LiteFixture {
 protected:
  // The first column of the first row of a query, as text.
  std::string Value(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Connection->Handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql;
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      if (text) value = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    return value;
  }
  // Whether the connection holds a statement of exactly this text.
  bool Holds(const std::string& sql) {
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(Connection->Handle(), nullptr); stmt;
         stmt = sqlite3_next_stmt(Connection->Handle(), stmt))
      if (sqlite3_sql(stmt) == sql) return true;
    return false;
  }
  void Insert(const std::string& sql) { Command(sql)->Execute(); }
  std::string ErrorOf(const std::string& sql) {
    try {
      Insert(sql);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  }
};

// Every value texts of this kind carry, in table a through the kept shapes
// and in table b as the texts stand: the same types and the same values,
// reals to the last bit, also those the engine reads otherwise than the
// nearest double (more digits than it keeps).
// A text is said to insert one row only when it surely does; every doubt
// answers no (the caller then gives the statement a transaction of its own).
TEST(LiteInsertShape, InsertsOneRowOnlyWhereItIsSure) {
  const struct {
    const char* Sql;
    bool OneRow;
  } cases[] = {
      {"insert into t values (1, 'a', 2.5)", true},
      {"INSERT INTO \"t\" (a, \"b\") VALUES (-1, +2, NULL);", true},
      {"insert into s.t values (?, ?2, :a, @b, $c)", true},
      {"insert or replace into t values (1)", true},
      {"replace into t values (1)", true},
      {"insert into t values (1), (2)", false},
      {"insert into t select * from u", false},
      {"insert into t values ((select 1))", false},
      {"insert into t values (1 + 1)", false},
      {"insert into t default values", false},
      {"with c as (select 1) insert into t values (1)", false},
      {"insert into t values (1); insert into t values (2)", false},
      {"insert into t values (1) -- one", false},
      {"update t set a = 1", false},
      {"insert into t values (:)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InsertsOneRow(c.Sql), c.OneRow) << c.Sql;
}

TEST_F(LiteInsertShapeTest, ShapesGiveTheTablesTheTextsValues) {
  std::vector<std::string> values = {"0",
                                     "-0",
                                     "007",
                                     "-2147483648",
                                     "4294967294",
                                     "999999999999999999",
                                     "-999999999999999999",
                                     "2.5",
                                     "-1234.5678",
                                     "0.100000001490116",
                                     "1E300",
                                     "-1e-300",
                                     "1e999",
                                     "7.",
                                     "0.0",
                                     "-0.0",
                                     "2.2250738585072011e-308",
                                     "4.9e-324",
                                     "1.7976931348623157e308",
                                     "9007199254740993.0",
                                     "0.30000000000000004441",
                                     "123456789012345678901234567890.5",
                                     "'O''Brien'",
                                     "''",
                                     "'Колодец №1'",
                                     "'12'",
                                     "'1e5'"};
  std::mt19937_64 random(20261213);
  std::uniform_int_distribution<int> digit(0, 9), exponent(-40, 40), length(15, 24);
  for (int i = 0; i < 3000; ++i) {
    std::string text = std::to_string(digit(random) + 1) + ".";
    for (int n = length(random); n > 0; --n) text += static_cast<char>('0' + digit(random));
    if (i % 2) text += "e" + std::to_string(exponent(random));
    values.push_back(i % 3 ? text : "-" + text);
  }
  Exec("pragma synchronous = off");
  for (const char* table : {"a", "b"}) Exec(std::string("create table ") + table + " (id, v)");

  Connection->SetKeepsInsertShapes(true);
  for (size_t i = 0; i < values.size(); ++i)
    Insert("insert into a (id, v) values (" + std::to_string(i) + ", " + values[i] + ")");
  EXPECT_TRUE(Holds("insert into a (id, v) values (?, CAST(? AS REAL))"));
  EXPECT_TRUE(Holds("insert into a (id, v) values (?, ?)"));
  Connection->SetKeepsInsertShapes(false);
  EXPECT_FALSE(Holds("insert into a (id, v) values (?, ?)"));
  for (size_t i = 0; i < values.size(); ++i)
    Insert("insert into b (id, v) values (" + std::to_string(i) + ", " + values[i] + ")");

  EXPECT_EQ(Value("select count(*) from a"), std::to_string(values.size()));
  EXPECT_EQ(Value("select count(*) from a join b using (id) where a.v is not b.v or "
                  "typeof(a.v) <> typeof(b.v) or a.v <> b.v"),
            "0");
}

TEST_F(LiteInsertShapeTest, RefusedRowsAndChangedTablesAsTheTexts) {
  Exec("create table t (id integer primary key, v text not null)");
  Connection->SetKeepsInsertShapes(true);
  Insert("insert into t (id, v) values (1, 'one')");
  const std::string shapeError = ErrorOf("insert into t (id, v) values (1, 'again')");
  EXPECT_NE(shapeError, "");
  // The kept statement serves again after a refused row.
  Insert("insert into t (id, v) values (2, 'two')");
  EXPECT_EQ(Value("select group_concat(v, ',') from t"), "one,two");
  Connection->SetKeepsInsertShapes(false);
  EXPECT_EQ(ErrorOf("insert into t (id, v) values (1, 'again')"), shapeError);

  // A table made anew under the same name takes the texts by its new columns.
  Connection->SetKeepsInsertShapes(true);
  Insert("insert into t (id, v) values (3, 'three')");
  Command("drop table t")->Execute();
  Command("create table t (id real, v integer)")->Execute();
  Insert("insert into t (id, v) values (3, '3')");
  EXPECT_EQ(Value("select typeof(id) || ',' || typeof(v) from t"), "real,integer");
  // Without a column list the values fill the new columns in order.
  Insert("insert into t values (5, '5')");
  EXPECT_EQ(Value("select typeof(id) || ',' || typeof(v) from t where id = 5"), "real,integer");
  // Texts that name what is not there, or give values the table has no
  // columns for, fail as they stand.
  for (const char* sql :
       {"insert into t (id, w) values (4, 4)", "insert into missing (id) values (1)",
        "insert into t values (4, 4, 4)"}) {
    SCOPED_TRACE(sql);
    Connection->SetKeepsInsertShapes(true);
    const std::string error = ErrorOf(sql);
    EXPECT_NE(error, "");
    Connection->SetKeepsInsertShapes(false);
    EXPECT_EQ(ErrorOf(sql), error);
  }
}

}  // namespace
}  // namespace vex::test
