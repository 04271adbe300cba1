// TODBCMetaData over psqlODBC's and the SQLite driver's catalogue functions.
#include <gtest/gtest.h>

#include "CodePages.h"
#include "ODBCMetaData.h"
#include "OdbcTestSupport.h"
#include "StringLists.h"

namespace vex::test {
namespace {

// Checks the catalogue results of two live drivers by flattening chosen columns to text and
// comparing them with literal rows. Each test connects, creates its own objects with ExecSQL and
// then asks the shared FMetaData for one kind of result at a time, mostly through Rows, which
// walks the returned data with a TDataHelper. The PostgreSQL queries are narrowed to the test's
// schema where a schema applies, because a server can hold other objects; the SQLite test needs no
// such restriction.
class OdbcMetaDataTest : public OdbcTest {
 protected:
  // The chosen columns (1-based) of every row of a kind, joined by "|".
  std::vector<std::string> Rows(TODBCConnection& connection, const std::string& kind,
                                std::initializer_list<const char*> restrictions,
                                std::initializer_list<int> columns) {
    // Restrictions travel as NAME=value lines in a single list; an empty list leaves the result
    // unrestricted.
    TStringList list;
    for (const char* r : restrictions) list.Add(r);
    TData* data = FMetaData.GetMetaData(&connection, nullptr, kind, &list);
    std::vector<std::string> rows;
    TDataHelper helper(data);
    helper.AllocBuffer();
    data->SetToBegin();
    while (helper.NextRecord()) {
      std::string row;
      for (int c : columns) {
        const Variant value = helper.GetFieldValue(c);
        // The test on c keeps the bar after an empty first column: the row is still empty there,
        // yet "" and "x" must give "|x".
        if (!row.empty() || c != *columns.begin()) row += "|";
        row += value.IsClear() ? "NULL" : Utf16ToUtf8(value.ToUnicodeString());
      }
      rows.push_back(row);
    }
    return rows;
  }
  TODBCMetaData FMetaData;
};

TEST_F(OdbcMetaDataTest, CatalogueOfPostgreSQL) {
  auto pg = ConnectPg();
  pg->ExecSQL("create table p (id int primary key, code varchar(8) unique)");
  // The constraints carry no names, so the expectations below rely on PostgreSQL's default ones,
  // such as c_pkey and c_pid_fkey.
  pg->ExecSQL(
      "create table c (id int, a int, b int, c int, pid int references p (id), primary key "
      "(id))");
  pg->ExecSQL("create index c_abc on c (a, b desc, c)");
  pg->ExecSQL(
      "create function f(x int, inout y int, out z text) as $$ select y, 'z' $$ "
      "language sql");
  const std::string schema = "TABLE_SCHEMA=" + FSchema;
  EXPECT_EQ(Rows(*pg, "tables", {schema.c_str()}, {3, 4}),
            (std::vector<std::string>{"c|TABLE", "p|TABLE"}));
  // The fourth value is the precision for int4 (10 digits) and the declared length for varchar
  // (8); the last is 0 for id because a primary key column cannot be null.
  EXPECT_EQ(Rows(*pg, "columns", {schema.c_str(), "TABLE_NAME=p"}, {4, 5, 6, 7, 10}),
            (std::vector<std::string>{"id|1|int4|10|0", "code|2|varchar|8|1"}));
  const std::string table = "TABLE_NAME=c";
  // An index over three columns: one index row, three column rows.
  std::vector<std::string> indexes = Rows(*pg, "indexes", {schema.c_str(), table.c_str()}, {6, 7});
  // In the driver's order: unique indexes first.
  EXPECT_EQ(indexes, (std::vector<std::string>{"c_pkey|1", "c_abc|0"}));
  // Positions start again at 1 in each index, and only b was declared descending.
  EXPECT_EQ(Rows(*pg, "indexcolumns", {schema.c_str(), table.c_str()}, {6, 7, 8, 9}),
            (std::vector<std::string>{"c_pkey|id|1|ASC", "c_abc|a|1|ASC", "c_abc|b|2|DESC",
                                      "c_abc|c|3|ASC"}));
  // The primary key's unique index is not a second constraint.
  EXPECT_EQ(Rows(*pg, "constraints", {schema.c_str(), table.c_str()}, {4, 5}),
            (std::vector<std::string>{"c_pkey|PRIMARY KEY", "c_pid_fkey|FOREIGN KEY"}));
  EXPECT_EQ(Rows(*pg, "constraintcolumns", {schema.c_str(), "TABLE_NAME=p"}, {4, 5}),
            (std::vector<std::string>{"p_pkey|id", "p_code_key|code"}));
  const std::string procSchema = "PROCEDURE_SCHEMA=" + FSchema;
  EXPECT_EQ(Rows(*pg, "procedures", {procSchema.c_str(), "PROCEDURE_NAME=f"}, {3, 4}),
            (std::vector<std::string>{"f|FUNCTION"}));
  // In, in-out and out parameters share one numbering in declaration order, so z is 3 and not the
  // first of the outputs.
  EXPECT_EQ(Rows(*pg, "procedureparameters", {procSchema.c_str(), "PROCEDURE_NAME=f"}, {4, 5, 6}),
            (std::vector<std::string>{"x|1|IN", "y|2|IN/OUT", "z|3|OUT"}));
  // The server's type list is long and not fixed, so only one known entry is looked for.
  std::vector<std::string> types = Rows(*pg, "datatypes", {}, {1});
  EXPECT_NE(std::find(types.begin(), types.end(), "int4"), types.end());
}

TEST_F(OdbcMetaDataTest, CatalogueOfSQLiteAndARefusedFunction) {
  auto lite = ConnectLite();
  lite->ExecSQL("create table t (id integer primary key, name text)");
  EXPECT_EQ(Rows(*lite, "tables", {}, {3}), (std::vector<std::string>{"t"}));
  EXPECT_EQ(Rows(*lite, "columns", {"TABLE_NAME=t"}, {4, 5}),
            (std::vector<std::string>{"id|1", "name|2"}));
  // The SQLite driver has no procedures: an empty result of the right shape.
  TStringList none;
  TData* data = FMetaData.GetMetaData(lite.get(), nullptr, "procedures", &none);
  EXPECT_EQ(data->Fields().Count(), 4);
  EXPECT_EQ(data->RecordCount(), 0);
}

}  // namespace
}  // namespace vex::test
