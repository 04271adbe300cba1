// The origin and defaults of the fields of a select list on both drivers,
// read from the driver's catalogue: a "SELECT *" dataset that edits its
// table, the columns' defaults and the tables of a join's fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBAccess.h"
#include "ODBCVexProvider.h"
#include "OdbcTestSupport.h"
#include "Vex.h"

namespace vex::test {
namespace {

class OdbcFieldsInfo : public OdbcTest {
 protected:
  std::unique_ptr<TVexQuery> DataSet(TVexConnection* connection, const std::string& sql) {
    auto dataSet = Construct<TVexQuery>(nullptr);
    dataSet->SetConnection(connection);
    dataSet->SQL().SetText(sql);
    return dataSet;
  }

  std::string Oracle(bool pg, const std::string& sql) { return pg ? Psql(sql) : Sqlite(sql); }
};

TEST_F(OdbcFieldsInfo, SelectStarEditsItsTable) {
  // Any of the options that ask for the origin of fields gives the table.
  const std::function<void(TVexQuery&)> extended = [](TVexQuery& q) {
    q.SpecificOptions().Add("ExtendedFieldsInfo=True");
  };
  struct {
    const char* name;
    const char* sql;
    std::function<void(TVexQuery&)> setUp;
  } cases[] = {
      {"ExtendedFieldsInfo", "SELECT * FROM s ORDER BY id", extended},
      {"FieldsOrigin", "SELECT * FROM s ORDER BY id",
       [](TVexQuery& q) { q.Options().SetFieldsOrigin(true); }},
      {"DefaultValues", "SELECT * FROM s ORDER BY id",
       [](TVexQuery& q) { q.Options().SetDefaultValues(true); }},
      {"named columns", "SELECT id, a, b FROM s ORDER BY id", extended},
  };
  for (bool pg : {true, false}) {
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE s (id integer primary key, a varchar(10), b integer)");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(pg ? "PostgreSQL, " : "SQLite, ") + c.name);
      connection->ExecSQL("DELETE FROM s");
      connection->ExecSQL("INSERT INTO s VALUES (1, 'x', 1)");
      connection->ExecSQL("INSERT INTO s VALUES (2, 'y', 2)");
      auto dataSet = DataSet(connection.get(), c.sql);
      c.setUp(*dataSet);
      dataSet->Open();
      ASSERT_TRUE(dataSet->CanModify());
      for (int i = 0; i < dataSet->FieldCount(); ++i) {
        SCOPED_TRACE(dataSet->Fields()[i]->FieldName());
        EXPECT_FALSE(dataSet->Fields()[i]->ReadOnly());
      }
      dataSet->Edit();
      dataSet->Fields()[1]->SetAsString("z");
      dataSet->Post();
      dataSet->Append();
      dataSet->Fields()[0]->SetAsInteger(3);
      dataSet->Fields()[1]->SetAsString("w");
      dataSet->Post();
      dataSet->First();
      dataSet->Next();
      ASSERT_EQ(dataSet->Fields()[0]->AsInteger(), 2);
      dataSet->Delete();
      EXPECT_EQ(Oracle(pg, "SELECT id, a, b FROM s ORDER BY id"), "1|z|1\n3|w|");
      dataSet->Close();
    }
    connection->Disconnect();
  }
}

// With DefaultValues the fields of the updating table take their columns'
// defaults as the catalogue gives them, also through "*" and an alias, and
// a new record takes their values. (The SQLite driver hands a text default
// over without its quotes, so only PostgreSQL's table has one.)
TEST_F(OdbcFieldsInfo, DefaultValuesAreTheColumnDefaults) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL(std::string("CREATE TABLE d (id integer primary key, a varchar(10)") +
                        (pg ? " DEFAULT 'none'" : "") + ", n integer DEFAULT 42, plain integer)");
    for (const char* sql : {"SELECT * FROM d", "SELECT id, a AS label, n, plain FROM d"}) {
      SCOPED_TRACE(sql);
      auto dataSet = DataSet(connection.get(), sql);
      dataSet->Options().SetDefaultValues(true);
      dataSet->Open();
      TField* a = dataSet->Fields()[1];
      if (pg) {
        EXPECT_EQ(a->DefaultExpression(), "'none'::character varying");
      }
      EXPECT_EQ(dataSet->FieldByName("n")->DefaultExpression(), "42");
      dataSet->Append();
      EXPECT_EQ(dataSet->FieldByName("n")->AsInteger(), 42);
      if (pg) {
        EXPECT_EQ(a->AsString(), "none");
      }
      EXPECT_TRUE(dataSet->FieldByName("plain")->IsNull());
      dataSet->Cancel();
      dataSet->Close();
    }
    connection->Disconnect();
  }
}

// With FieldsOrigin every table of a join gives its fields their origin,
// the tables' "*" columns in the order of the result even where both tables
// have a column of the same name; without it only the updating table (the
// first) is looked up. Only the updating table's fields are editable.
TEST_F(OdbcFieldsInfo, FieldsOriginNamesEveryTableOfAJoin) {
  struct TExpected {
    const char* field;
    const char* origin;
  };
  struct {
    const char* sql;
    std::vector<TExpected> fields;
  } cases[] = {
      {"SELECT * FROM p JOIN c ON c.pid = p.id",
       {{"id", "p.id"},
        {"name", "p.name"},
        {"id_1", "c.id"},
        {"pid", "c.pid"},
        {"name_1", "c.name"}}},
      {"SELECT p.id, c.name, pid FROM p JOIN c ON c.pid = p.id",
       {{"id", "p.id"}, {"name", "c.name"}, {"pid", "c.pid"}}},
  };
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE p (id integer primary key, name varchar(10))");
    connection->ExecSQL("CREATE TABLE c (id integer primary key, pid integer, name varchar(10))");
    connection->ExecSQL("INSERT INTO p VALUES (1, 'x')");
    connection->ExecSQL("INSERT INTO c VALUES (5, 1, 'y')");
    for (const auto& c : cases) {
      for (bool origin : {true, false}) {
        SCOPED_TRACE(std::string(c.sql) + (origin ? " with" : " without") + " FieldsOrigin");
        auto dataSet = DataSet(connection.get(), c.sql);
        dataSet->Options().SetFieldsOrigin(origin);
        dataSet->SpecificOptions().Add("ExtendedFieldsInfo=True");
        dataSet->Open();
        ASSERT_EQ(dataSet->FieldCount(), static_cast<int>(c.fields.size()));
        for (const TExpected& e : c.fields) {
          SCOPED_TRACE(e.field);
          TField* field = dataSet->FieldByName(e.field);
          EXPECT_EQ(field->Origin(), origin ? std::string(e.origin) : std::string());
          EXPECT_EQ(field->ReadOnly(), e.origin[0] != 'p');
        }
        dataSet->Close();
      }
    }
    connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
