// A grid over a server table through the ODBC provider, on both drivers, as
// a program sets it up without options: every query of one table edits,
// whatever its select list, and a dataset that cannot be edited says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "DateUtils.h"
#include "OdbcTestSupport.h"
#include "Vex.h"

namespace vex::test {
namespace {

// The milliseconds of the day of a time, as a time stamp reads them.
int MillisecondsOf(TDateTime value) { return DateTimeToTimeStamp(value).Time; }

class OdbcGridTest : public OdbcTest {
 protected:
  // Two keys that a double cannot tell apart, so that a key read or written
  // through a double would find the wrong row.
  void CreateParcels(TVexConnection& connection, bool pg) {
    connection.ExecSQL(pg ? "CREATE TABLE parcels (id int8 primary key, name varchar(20), area "
                            "numeric(12,2))"
                          : "CREATE TABLE parcels (id bigint primary key, name varchar(20), "
                            "area numeric(12,2))");
    connection.ExecSQL("INSERT INTO parcels VALUES (9007199254740992, 'a', 1.5)");
    connection.ExecSQL("INSERT INTO parcels VALUES (9007199254740993, 'b', 2.5)");
    connection.ExecSQL("INSERT INTO parcels VALUES (3, 'c', 3.5)");
  }

  std::unique_ptr<TVexQuery> Query(TVexConnection& connection, const std::string& sql) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(&connection);
    query->SQL().SetText(sql);
    return query;
  }
};

TEST_F(OdbcGridTest, EveryQueryOfOneTableEdits) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    CreateParcels(*connection, pg);
    const std::string schema = pg ? FSchema : "main";
    const std::string cases[] = {
        "SELECT * FROM parcels",
        "SELECT * FROM parcels WHERE id = :id",
        "SELECT id, name FROM parcels",
        "SELECT \"id\", \"name\" FROM \"parcels\"",
        "SELECT * FROM " + schema + ".parcels",
        "SELECT id, name, area FROM " + schema + ".parcels ORDER BY id",
        "SELECT p.id, p.name FROM parcels p",
        "SELECT id, name, area * 2 AS twice FROM parcels",
    };
    int round = 0;
    for (const std::string& sql : cases) {
      SCOPED_TRACE(sql);
      auto query = Query(*connection, sql);
      if (query->Params().Count() > 0) query->ParamByName("id")->SetAsLargeInt(9007199254740993LL);
      query->Open();
      EXPECT_TRUE(query->CanModify());
      ASSERT_TRUE(query->Locate("id", Variant(int64_t(9007199254740993LL)), {}));
      const std::string name = "x" + std::to_string(++round);
      query->Edit();
      query->FieldByName("name")->SetAsString(name);
      query->Post();
      EXPECT_EQ(Oracle(pg, "SELECT id, name FROM parcels ORDER BY id"),
                "3|c\n9007199254740992|a\n9007199254740993|" + name);
      query->Close();
    }
    connection->Disconnect();
  }
}

// A persistent field over a column of the table writes through; one over an
// expression has no column to write, and its Post says so instead of showing
// a value the database does not hold.
TEST_F(OdbcGridTest, APersistentFieldWritesOrItsPostFails) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    CreateParcels(*connection, pg);
    {
      auto query = Query(*connection, "SELECT name FROM parcels WHERE id = 3");
      auto* name = new TStringField(query.get());
      name->SetFieldName("name");
      name->SetSize(20);
      name->SetDataSet(query.get());
      query->Open();
      query->Edit();
      name->SetAsString("persist");
      query->Post();
      EXPECT_EQ(Oracle(pg, "SELECT name FROM parcels WHERE id = 3"), "persist");
    }
    {
      auto query = Query(
          *connection, "SELECT CAST(upper(name) AS varchar(20)) AS big FROM parcels WHERE id = 3");
      auto* big = new TStringField(query.get());
      big->SetFieldName("big");
      big->SetSize(20);
      big->SetDataSet(query.get());
      query->Open();
      const std::string error = ErrorOf([&] {
        query->Edit();
        big->SetAsString("lost");
        query->Post();
      });
      EXPECT_NE(error, "(no error)");
      EXPECT_NE(error.find("big"), std::string::npos) << error;
      EXPECT_EQ(Oracle(pg, "SELECT name FROM parcels WHERE id = 3"), "persist");
    }
    connection->Disconnect();
  }
}

// A join edits its first table's columns that name their table.
TEST_F(OdbcGridTest, AJoinEditsTheColumnsThatNameTheirTable) {
  auto connection = ConnectVex(true);
  CreateParcels(*connection, true);
  connection->ExecSQL("CREATE TABLE owners (oid int8 primary key, parcel int8, owner text)");
  connection->ExecSQL("INSERT INTO owners VALUES (1, 3, 'Иванов')");
  auto query = Query(
      *connection, "SELECT p.id, p.name, o.owner FROM parcels p JOIN owners o ON o.parcel = p.id");
  query->Open();
  ASSERT_TRUE(query->CanModify());
  EXPECT_TRUE(query->FieldByName("owner")->ReadOnly());
  query->Edit();
  query->FieldByName("name")->SetAsString("joined");
  query->Post();
  EXPECT_EQ(Psql("SELECT id, name FROM parcels ORDER BY id"),
            "3|joined\n9007199254740992|a\n9007199254740993|b");
  connection->Disconnect();
}

TEST_F(OdbcGridTest, AReadOnlyDatasetSaysWhy) {
  auto connection = ConnectVex(true);
  CreateParcels(*connection, true);
  connection->ExecSQL("CREATE TABLE owners (oid int8 primary key, parcel int8, owner text)");
  connection->ExecSQL("INSERT INTO owners VALUES (1, 3, 'Иванов')");
  struct {
    const char* sql;
    bool readOnly;
    const char* why;
  } cases[] = {
      {"SELECT upper(name) AS big, area * 2 AS twice FROM parcels", false, "expression"},
      {"SELECT name, owner FROM parcels JOIN owners ON parcel = id", false, "more than one table"},
      {"SELECT 1 AS one", false, "no table"},
      {"SELECT * FROM parcels", true, "ReadOnly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto query = Query(*connection, c.sql);
    query->SetReadOnlyProp(c.readOnly);
    query->Open();
    EXPECT_FALSE(query->CanModify());
    const std::string error = ErrorOf([&] { query->Edit(); });
    EXPECT_EQ(error.rfind("Cannot modify a read-only dataset", 0), 0u) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  connection->Disconnect();
}

// An empty text and a NULL stay two values, read and written, in every text
// type of both drivers (text is a long one, a wide memo field).
TEST_F(OdbcGridTest, AnEmptyTextIsNotNull) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL(
        "CREATE TABLE notes (id integer primary key, c char(4), v varchar(10), t text)");
    connection->ExecSQL("INSERT INTO notes VALUES (1, '', '', '')");
    connection->ExecSQL("INSERT INTO notes VALUES (2, NULL, NULL, NULL)");
    connection->ExecSQL("INSERT INTO notes VALUES (3, 'ab', 'ab', 'ab')");
    const char* columns[] = {"c", "v", "t"};
    auto query = Query(*connection, "SELECT * FROM notes ORDER BY id");
    query->Open();
    for (int id = 1; id <= 3; ++id) {
      ASSERT_EQ(query->FieldByName("id")->AsInteger(), id);
      for (const char* column : columns) {
        SCOPED_TRACE(std::string(column) + " of row " + std::to_string(id));
        EXPECT_EQ(query->FieldByName(column)->IsNull(), id == 2);
        if (id == 1) {
          EXPECT_EQ(query->FieldByName(column)->AsString(), "");
        }
      }
      query->Next();
    }
    for (const char* column : columns) {
      SCOPED_TRACE(column);
      query->SetFilter(std::string(column) + " IS NULL");
      query->SetFilteredProp(true);
      EXPECT_EQ(query->RecordCount(), 1);
      query->SetFilteredProp(false);
    }
    query->Append();
    query->FieldByName("id")->SetAsInteger(4);
    for (const char* column : columns) query->FieldByName(column)->SetAsString("");
    query->Post();
    query->Append();
    query->FieldByName("id")->SetAsInteger(5);
    query->Post();
    query->First();
    query->Edit();
    query->FieldByName("v")->SetAsString("x");
    query->Post();
    EXPECT_EQ(Oracle(pg, "SELECT id, c IS NULL, v IS NULL, t IS NULL, v, t FROM notes ORDER BY id"),
              pg ? "1|f|f|f|x|\n2|t|t|t||\n3|f|f|f|ab|ab\n4|f|f|f||\n5|t|t|t||"
                 : "1|0|0|0|x|\n2|1|1|1||\n3|0|0|0|ab|ab\n4|0|0|0||\n5|1|1|1||");
    query->Close();
    connection->Disconnect();
  }
}

// psqlODBC describes a boolean column as text under its default BoolsAsChar=1
// and as a bit under BoolsAsChar=0: either way the column is a Boolean field
// that reads, filters and writes its values.
TEST_F(OdbcGridTest, ABooleanColumnIsABooleanFieldEitherWay) {
  for (const char* server : {"DSN=pg", "DSN=pg;BoolsAsChar=0"}) {
    SCOPED_TRACE(server);
    auto connection = Construct<TVexConnection>(nullptr);
    connection->SetLoginPrompt(false);
    connection->SetProviderName("ODBC");
    connection->SetServerName(server);
    connection->SetUsername("tester");
    connection->Connect();
    connection->ExecSQL("SET search_path TO " + FSchema);
    connection->ExecSQL("DROP TABLE IF EXISTS flags");
    connection->ExecSQL("CREATE TABLE flags (id integer primary key, built boolean)");
    connection->ExecSQL("INSERT INTO flags VALUES (1, true), (2, false), (3, NULL), (4, true)");
    auto query = Query(*connection, "SELECT * FROM flags ORDER BY id");
    query->Open();
    TField* built = query->FieldByName("built");
    EXPECT_EQ(built->DataType(), ftBoolean);
    EXPECT_TRUE(built->AsBoolean());
    query->Next();
    EXPECT_FALSE(built->AsBoolean());
    query->Next();
    EXPECT_TRUE(built->IsNull());
    query->SetFilter("built = True");
    query->SetFilteredProp(true);
    EXPECT_EQ(query->RecordCount(), 2);
    query->SetFilteredProp(false);
    query->First();
    query->Edit();
    built->SetAsBoolean(false);
    query->Post();
    query->Append();
    query->FieldByName("id")->SetAsInteger(5);
    built->SetAsBoolean(true);
    query->Post();
    EXPECT_EQ(Psql("SELECT id, built FROM flags ORDER BY id"), "1|f\n2|f\n3|\n4|t\n5|t");
    query->Close();
    connection->Disconnect();
  }
}

// A number column of more digits than a double holds reads exactly by
// default, and an edit of another field of its row writes it back as it
// was; the currency range is taken whole by a parameter.
TEST_F(OdbcGridTest, NumbersComeBackAsTheServerHoldsThem) {
  auto connection = ConnectVex(true);
  connection->ExecSQL(
      "CREATE TABLE wide (id integer primary key, n numeric(24,4), c numeric(19,4), name text)");
  connection->ExecSQL(
      "INSERT INTO wide VALUES (1, 12345678901234567890.1234, 922337203685477.5807, 'a')");
  auto query = Query(*connection, "SELECT * FROM wide");
  query->Open();
  EXPECT_EQ(query->FieldByName("n")->AsString(), "12345678901234567890.1234");
  EXPECT_EQ(query->FieldByName("c")->AsString(), "922337203685477.5807");
  query->Edit();
  query->FieldByName("name")->SetAsString("b");
  query->Post();
  query->Close();
  EXPECT_EQ(Psql("SELECT n, c, name FROM wide"),
            "12345678901234567890.1234|922337203685477.5807|b");

  auto insert = Construct<TVexSQL>(nullptr);
  insert->SetConnection(connection.get());
  insert->SQL().SetText("INSERT INTO wide (id, c) VALUES (:id, :c)");
  struct {
    int id;
    int64_t raw;
    const char* stored;
  } cases[] = {{2, INT64_MAX, "922337203685477.5807"},
               {3, -INT64_MAX, "-922337203685477.5807"},
               {4, INT64_MIN, "-922337203685477.5808"},
               {5, 12345, "1.2345"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    insert->ParamByName("id")->SetAsInteger(c.id);
    insert->ParamByName("c")->SetAsCurrency(Currency::FromRaw(c.raw));
    insert->Execute();
    EXPECT_EQ(Psql("SELECT c FROM wide WHERE id = " + std::to_string(c.id)), c.stored);
  }
  connection->Disconnect();
}

// Under EnableBCD a numeric(10,6) column is a BCD field of four places: the
// server's 1.123456 shows as 1.1235. An edit of another field leaves the
// stored number whole, with every field written or not, and a table without
// a key finds the row by its other fields.
TEST_F(OdbcGridTest, ANumberShownRoundedStaysWhole) {
  auto connection = ConnectVex(true);
  connection->Options().SetEnableBCD(true);
  for (bool key : {true, false}) {
    for (bool all : {false, true}) {
      SCOPED_TRACE(std::string(key ? "a key" : "no key") + (all ? ", every field" : ""));
      connection->ExecSQL("DROP TABLE IF EXISTS frac");
      connection->ExecSQL(key ? "CREATE TABLE frac (id integer primary key, f numeric(10,6), "
                                "name text)"
                              : "CREATE TABLE frac (id integer, f numeric(10,6), name text)");
      connection->ExecSQL("INSERT INTO frac VALUES (1, 1.123456, 'a'), (2, 2.5, 'b')");
      auto query = Query(*connection, "SELECT * FROM frac ORDER BY id");
      query->Options().SetUpdateAllFields(all);
      query->Open();
      EXPECT_EQ(query->FieldByName("f")->AsString(), "1.1235");
      query->Edit();
      query->FieldByName("name")->SetAsString("x");
      query->Post();
      EXPECT_EQ(Psql("SELECT id, f, name FROM frac ORDER BY id"), "1|1.123456|x\n2|2.500000|b");
      query->Next();
      query->Edit();
      query->FieldByName("name")->SetAsString("y");
      query->Post();
      EXPECT_EQ(Psql("SELECT id, f, name FROM frac ORDER BY id"), "1|1.123456|x\n2|2.500000|y");
      query->Close();
    }
  }
  connection->Disconnect();
}

// A table without a key holding two equal rows: the edit or delete of one
// reaches both, and the Post, Delete or ApplyUpdates that says "Update
// failed. Found 2 records" leaves both as they were, whether the program
// has a transaction open or not (before, both rows stayed changed). Inside
// the program's transaction the transaction goes on, and a row that is one
// of its kind still posts.
TEST_F(OdbcGridTest, AStatementThatReachesTwoRowsChangesNothing) {
  for (bool pg : {true, false}) {
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    auto connection = ConnectVex(pg);
    connection->ExecSQL("CREATE TABLE twins (id integer, name varchar(10))");
    connection->ExecSQL("INSERT INTO twins VALUES (1, 'a'), (1, 'a'), (2, 'b')");
    const std::string rows = "SELECT id, name FROM twins ORDER BY id, name";
    const std::string before = Oracle(pg, rows);
    ASSERT_EQ(before, "1|a\n1|a\n2|b");
    for (bool transaction : {false, true}) {
      for (bool cached : {false, true}) {
        for (bool remove : {false, true}) {
          SCOPED_TRACE(std::string(transaction ? "in a transaction" : "autocommit") +
                       (cached ? ", cached" : "") + (remove ? ", delete" : ", edit"));
          if (transaction) connection->StartTransaction();
          auto query = Query(*connection, "SELECT * FROM twins");
          query->SetCachedUpdates(cached);
          query->Open();
          ASSERT_TRUE(query->Locate("id", Variant(1), {}));
          std::string error = ErrorOf([&] {
            if (remove) {
              query->Delete();
            } else {
              query->Edit();
              query->FieldByName("name")->SetAsString("z");
              query->Post();
            }
            if (cached) query->ApplyUpdates();
          });
          EXPECT_NE(error.find("Update failed. Found 2 records"), std::string::npos) << error;
          if (cached) query->CancelUpdates();
          if (transaction) {
            // The transaction goes on: a row of its own kind still posts.
            query->Close();
            query->SetCachedUpdates(false);
            query->Open();
            ASSERT_TRUE(query->Locate("id", Variant(2), {}));
            query->Edit();
            query->FieldByName("name")->SetAsString("c");
            query->Post();
            connection->Rollback();
          }
          EXPECT_EQ(Oracle(pg, rows), before);
        }
      }
    }
    connection->Disconnect();
  }
}

// A time keeps its milliseconds: read, found by Locate, written back by the
// post of another field (the only way a table without a key finds its row)
// and by its own post, and given as a parameter. A whole second is written
// as it was, without a fraction (SQLite compares times as text). Before, a
// time went through ODBC's time structure, which has no fraction.
TEST_F(OdbcGridTest, ATimeKeepsItsMilliseconds) {
  const TDateTime kFraction = EncodeTime(1, 2, 3, 456);
  for (bool pg : {true, false}) {
    for (bool key : {true, false}) {
      SCOPED_TRACE(std::string(pg ? "PostgreSQL" : "SQLite") + (key ? ", a key" : ", no key"));
      auto connection = ConnectVex(pg);
      connection->ExecSQL(std::string("CREATE TABLE clock (id integer") +
                          (key ? " primary key" : "") + ", tm time, name varchar(10))");
      connection->ExecSQL("INSERT INTO clock VALUES (1, '01:02:03.456', 'a')");
      connection->ExecSQL("INSERT INTO clock VALUES (2, '23:59:59', 'b')");
      connection->ExecSQL("INSERT INTO clock VALUES (3, NULL, 'c')");
      auto query = Query(*connection, "SELECT * FROM clock ORDER BY id");
      query->Open();
      TField* tm = query->FieldByName("tm");
      EXPECT_EQ(tm->DataType(), ftTime);
      EXPECT_EQ(MillisecondsOf(tm->AsDateTime()), MillisecondsOf(kFraction));
      query->Last();
      ASSERT_TRUE(query->Locate("tm", Variant::FromDateTime(kFraction), {}));
      EXPECT_EQ(query->FieldByName("id")->AsInteger(), 1);
      query->Edit();
      query->FieldByName("name")->SetAsString("x");
      query->Post();
      query->Next();
      query->Edit();
      tm->SetAsDateTime(EncodeTime(4, 5, 6, 789));
      query->Post();
      query->Append();
      query->FieldByName("id")->SetAsInteger(4);
      tm->SetAsDateTime(EncodeTime(7, 8, 9, 0));
      query->Post();
      query->Close();
      EXPECT_EQ(Oracle(pg, "SELECT id, tm, name FROM clock ORDER BY id"),
                "1|01:02:03.456|x\n2|04:05:06.789|b\n3||c\n4|07:08:09|");

      auto insert = Construct<TVexSQL>(nullptr);
      insert->SetConnection(connection.get());
      insert->SQL().SetText("INSERT INTO clock (id, tm) VALUES (5, :tm)");
      insert->ParamByName("tm")->SetAsTime(EncodeTime(10, 11, 12, 13));
      insert->Execute();
      EXPECT_EQ(Oracle(pg, "SELECT tm FROM clock WHERE id = 5"), "10:11:12.013");
      query->Open();
      query->Last();
      EXPECT_EQ(MillisecondsOf(query->FieldByName("tm")->AsDateTime()),
                MillisecondsOf(EncodeTime(10, 11, 12, 13)));
      query->Close();
      connection->ExecSQL("DROP TABLE clock");
      connection->Disconnect();
    }
  }
}

// The texts a SQLite time column may hold read as the driver's own time
// conversion reads them, with the milliseconds kept; text that is no time
// is NULL, as the driver answered.
TEST_F(OdbcGridTest, ATimeTextReadsAsTheDriverReadsIt) {
  auto connection = ConnectVex(false);
  connection->ExecSQL("CREATE TABLE clock (id integer, tm time)");
  const struct {
    const char* text;
    int ms;  // -1: NULL
  } cases[] = {
      {"01:02:03.456", 3723456},
      {"1:2:3", 3723000},
      {"01:02", 3720000},
      {"01:02:03.456789", 3723456},
      {"01:02:03.5", 3723500},
      {"01:02:03.", 3723000},
      {"2024-01-01 01:02:03.25", 3723250},
      {"2024-01-01T01:02:03", 3723000},
      {" 01:02:03 ", 3723000},
      {"01:02:03Z", 3723000},
      {"01:02:03+03:00", 3723000},
      {"01:02:03x", 3723000},
      {"abc", -1},
      {"", -1},
  };
  int id = 0;
  for (const auto& c : cases)
    connection->ExecSQL("INSERT INTO clock VALUES (" + std::to_string(++id) + ", '" + c.text +
                        "')");
  auto query = Query(*connection, "SELECT * FROM clock ORDER BY id");
  query->Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TField* tm = query->FieldByName("tm");
    EXPECT_EQ(tm->IsNull(), c.ms < 0);
    if (c.ms >= 0) {
      EXPECT_EQ(MillisecondsOf(tm->AsDateTime()), c.ms);
    }
    query->Next();
  }
  connection->Disconnect();
}

}  // namespace
}  // namespace vex::test
