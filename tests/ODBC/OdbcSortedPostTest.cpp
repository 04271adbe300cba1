// A TVexQuery over a server table, on both drivers, sorted on the client
// (IndexFieldNames) by each field type the table has, edited, appended to
// and deleted from, with a key and without, with cached updates and
// without: after each change the dataset shows the table's rows (as a fresh
// query reads them) in the sort's order, Locate finds the row, and the
// dataset's other features (a refresh of the record, a filter, SaveToXML, a
// detail dataset) work on the list the change left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CLRClasses.h"
#include "OdbcTestSupport.h"
#include "SortedPostChecks.h"
#include "Vex.h"

namespace vex::test {
namespace {

// The fields of the table, in its order.
const char* const kFields[] = {"id", "name", "n", "d", "ts", "note", "b"};

// The text of a field as the rows compare it: bytes in hexadecimal.
std::string Text(TField* field) {
  if (field->IsNull()) return "NULL";
  if (field->DataType() != ftBlob && field->DataType() != ftVarBytes) return field->AsString();
  std::string hex;
  for (unsigned char c : field->AsString()) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// The rows a dataset shows, in its order, every field joined by "|".
std::vector<std::string> Shown(TDataSet& query) {
  std::vector<std::string> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    std::string row;
    for (const char* name : kFields)
      row += (row.empty() ? "" : "|") + Text(query.FieldByName(name));
    rows.push_back(row);
  }
  return rows;
}

// The value of a field as a sort compares it, as text that compares the
// same way: numbers and dates zero-padded (the fixture's are not negative),
// texts as they are (the fixture's are lower-case ASCII), NULL first.
std::string SortKey(TField* field) {
  if (field->IsNull()) return std::string();
  char text[64];
  switch (field->DataType()) {
    case ftInteger:
    case ftLargeint:
    case ftSmallint:
    case ftFloat:
    case ftBCD:
    case ftFMTBcd:
      std::snprintf(text, sizeof text, "%020.6f", field->AsFloat());
      return text;
    case ftDate:
    case ftDateTime:
    case ftTimeStamp:
      std::snprintf(text, sizeof text, "%020.9f", field->AsDateTime());
      return text;
    default:
      return " " + field->AsString();
  }
}

// Whether the dataset's rows stand in the order of its sort fields
// (";"-separated, each with an optional " DESC").
bool InOrder(TDataSet& query, const std::string& sort) {
  const std::vector<std::pair<std::string, bool>> keys = SortFields(sort);
  std::vector<std::string> previous;
  for (query.First(); !query.Eof(); query.Next()) {
    std::vector<std::string> current;
    for (const auto& key : keys) current.push_back(SortKey(query.FieldByName(key.first)));
    if (!previous.empty()) {
      for (size_t i = 0; i < keys.size(); ++i) {
        const int sign = previous[i].compare(current[i]);
        if (sign == 0) continue;
        if ((sign > 0) != keys[i].second) return false;
        break;
      }
    }
    previous = current;
  }
  return true;
}

class OdbcSortedPost : public OdbcTest {
 protected:
  // Four rows whose every sortable field orders them differently. The
  // SQLite driver writes a time stamp as "yyyy-mm-dd hh:mm:ss.fff", and a
  // table without a key finds the row of a change by every value, which the
  // engine compares as text: its rows hold their time stamps in that form,
  // as the library's own writes left them (without the fraction, no row is
  // found). Its bytes are a long binary column: the driver describes a blob
  // as bytes of a fixed 255, padded with zeros, which find no row either.
  void CreateTable(TVexConnection& connection, bool pg, bool keyed) {
    connection.ExecSQL("DROP TABLE IF EXISTS t");
    connection.ExecSQL(std::string("CREATE TABLE t (id integer") + (keyed ? " primary key" : "") +
                       ", name varchar(10), n numeric(8,2), d date, ts timestamp, note text, b " +
                       (pg ? "bytea" : "longvarbinary") + ")");
    const struct {
      const char* values;  // id, name, n, d
      const char* stamp;
      const char* note;
      const char* bytes;
    } rows[] = {
        {"1, 'c', 30.5, '2020-01-03'", "2020-01-03 10:00:00", "first memo", "01"},
        {"2, 'b', 10.25, '2020-01-01'", "2020-01-04 09:00:00", "second memo", "02"},
        {"3, 'd', 40, '2020-01-04'", "2020-01-01 11:00:00", "third memo", "03"},
        {"4, 'a', 20, '2020-01-02'", "2020-01-02 08:00:00", "fourth memo", "04"},
    };
    for (const auto& row : rows)
      connection.ExecSQL(std::string("INSERT INTO t VALUES (") + row.values + ", '" + row.stamp +
                         (pg ? "" : ".000") + "', '" + row.note + "', " + (pg ? "'\\x" : "x'") +
                         row.bytes + "')");
  }

  std::unique_ptr<TVexQuery> Query(TVexConnection& connection, const std::string& sql) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(&connection);
    query->SQL().SetText(sql);
    return query;
  }

  // The table's rows as a fresh query reads them, sorted.
  std::vector<std::string> Stored(TVexConnection& connection) {
    auto fresh = Query(connection, "SELECT * FROM t");
    fresh->Open();
    std::vector<std::string> rows = Shown(*fresh);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The dataset shows the table's rows, in the sort's order.
  void ExpectTheTableInOrder(TVexConnection& connection, TVexQuery& query,
                             const std::string& sort) {
    std::vector<std::string> shown = Shown(query);
    EXPECT_TRUE(InOrder(query, sort)) << ::testing::PrintToString(shown);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, Stored(connection));
  }
};

// Every field type IndexFieldNames takes, on both drivers, with a key and
// without, with and without cached updates: an edit that moves the row in
// the sort, an append and a delete, then the features that read the sorted
// list.
TEST_F(OdbcSortedPost, AChangePlacesTheRowByTheValuesTheTableStored) {
  const std::vector<std::string> sorts = {"id",        "name", "n",           "d",     "ts",
                                          "name DESC", "note", "d;name DESC", "n;name"};
  struct {
    const char* field;
    const char* value;
  } edits[] = {
      {"name", "zz"}, {"note", "zz memo"}, {"note", "aa memo"}, {"id", "9"},
      {"n", "0"},     {"n", "99.75"},      {"d", "2019-12-31"}, {"ts", "2021-01-01 05:06:07"},
      {"b", "blob"},  {"name", "a"}};
  for (bool pg : {true, false}) {
    for (bool keyed : {true, false}) {
      // A connection of its own: nothing it learnt of the table with a key
      // serves the table without one.
      auto connection = ConnectVex(pg);
      for (bool cached : {false, true}) {
        for (const std::string& sort : sorts) {
          for (const auto& edit : edits) {
            SCOPED_TRACE(std::string(pg ? "PostgreSQL" : "SQLite") + (keyed ? ", keyed" : "") +
                         (cached ? ", cached" : "") + ", sorted by " + sort + ", " + edit.field +
                         " = " + edit.value);
            CreateTable(*connection, pg, keyed);
            auto query = Query(*connection, "SELECT * FROM t");
            query->SetCachedUpdates(cached);
            query->Open();
            query->SetIndexFieldNames(sort);
            ASSERT_TRUE(query->Locate("id", Variant(2), {}));
            const std::string id = edit.field == std::string("id") ? edit.value : "2";
            ExpectEditPosted(*query, edit.field, edit.value, cached, "id", id);
            ExpectTheTableInOrder(*connection, *query, sort);
            // Locate finds the row by its key and by the value posted.
            EXPECT_TRUE(query->Locate("id", Variant(std::stoi(id)), {}));
            if (edit.field != std::string("b")) {
              const Variant posted = VarArrayOf(
                  {query->FieldByName(edit.field)->Value(), query->FieldByName("id")->Value()});
              query->First();
              EXPECT_TRUE(query->Locate(std::string(edit.field) + ";id", posted, {}));
              EXPECT_EQ(query->FieldByName("id")->AsString(), id);
            }
            EXPECT_EQ(ErrorOf([&] { query->RefreshRecord(); }), "(no error)");
            EXPECT_EQ(query->FieldByName(edit.field)->AsString(), edit.value);
            // A row appended and deleted.
            EXPECT_EQ(ErrorOf([&] {
                        query->Append();
                        query->FieldByName("id")->SetAsInteger(5);
                        query->FieldByName("name")->SetAsString("e");
                        query->FieldByName("n")->SetAsString("15");
                        query->FieldByName("d")->SetAsString("2020-01-05");
                        query->FieldByName("ts")->SetAsString("2020-01-05 12:00:00");
                        query->FieldByName("note")->SetAsString("fifth memo");
                        query->Post();
                        if (cached) query->ApplyUpdates();
                      }),
                      "(no error)");
            EXPECT_EQ(query->FieldByName("id")->AsString(), "5");
            ExpectTheTableInOrder(*connection, *query, sort);
            EXPECT_TRUE(query->Locate("name", Variant("e"), {}));
            EXPECT_EQ(ErrorOf([&] {
                        query->Delete();
                        if (cached) query->ApplyUpdates();
                      }),
                      "(no error)");
            ExpectTheTableInOrder(*connection, *query, sort);
            EXPECT_FALSE(query->Locate("id", Variant(5), {}));
            // What reads the sorted list after the changes.
            ExpectTheListServes(*query, "name <> 'd'", 3);
          }
        }
      }
      connection->Disconnect();
    }
  }
}

// A detail dataset sorted by each of its field types follows its master,
// and its edit and append (the link fills the master's key) show the
// table's rows of that master in the sort's order.
TEST_F(OdbcSortedPost, ADetailPlacesItsRowsUnderItsMaster) {
  const std::vector<std::string> sorts = {"pid", "label", "label DESC", "w;label"};
  for (bool pg : {true, false}) {
    for (bool keyed : {true, false}) {
      auto connection = ConnectVex(pg);
      for (const std::string& sort : sorts) {
        SCOPED_TRACE(std::string(pg ? "PostgreSQL" : "SQLite") + (keyed ? ", keyed" : "") +
                     ", sorted by " + sort);
        CreateTable(*connection, pg, keyed);
        connection->ExecSQL("DROP TABLE IF EXISTS parts");
        connection->ExecSQL(std::string("CREATE TABLE parts (pid integer") +
                            (keyed ? " primary key" : "") +
                            ", tid integer, label varchar(10), w numeric(6,1))");
        connection->ExecSQL(
            "INSERT INTO parts VALUES (1, 2, 'q', 3), (2, 2, 'p', 1), (3, 1, 'x', 2), "
            "(4, 2, 'r', 2)");
        auto master = Query(*connection, "SELECT * FROM t ORDER BY id");
        auto detail = Query(*connection, "SELECT * FROM parts");
        auto source = Construct<TDataSource>(nullptr);
        source->SetDataSet(master.get());
        detail->ChangeMasterSource(source.get());
        detail->ChangeMasterFields("id");
        detail->ChangeDetailFields("tid");
        master->Open();
        detail->Open();
        detail->SetIndexFieldNames(sort);
        // The rows of a master as the detail shows them, and as a fresh
        // query reads them, each as pid|label.
        auto rowsOf = [&](TDataSet& query) {
          std::vector<std::string> rows;
          for (query.First(); !query.Eof(); query.Next())
            rows.push_back(query.FieldByName("pid")->AsString() + "|" +
                           query.FieldByName("label")->AsString());
          return rows;
        };
        auto expectTheMastersRows = [&] {
          const std::string tid = master->FieldByName("id")->AsString();
          auto fresh = Query(*connection, "SELECT * FROM parts WHERE tid = " + tid);
          fresh->Open();
          std::vector<std::string> stored = rowsOf(*fresh);
          std::vector<std::string> shown = rowsOf(*detail);
          EXPECT_TRUE(InOrder(*detail, sort)) << ::testing::PrintToString(shown);
          std::sort(shown.begin(), shown.end());
          std::sort(stored.begin(), stored.end());
          EXPECT_EQ(shown, stored) << "master " << tid;
        };
        ASSERT_TRUE(master->Locate("id", Variant(2), {}));
        expectTheMastersRows();
        ASSERT_TRUE(detail->Locate("pid", Variant(2), {}));
        EXPECT_EQ(ErrorOf([&] {
                    detail->Edit();
                    detail->FieldByName("label")->SetAsString("z");
                    detail->FieldByName("w")->SetAsString("0.5");
                    detail->Post();
                  }),
                  "(no error)");
        expectTheMastersRows();
        EXPECT_EQ(ErrorOf([&] {
                    detail->Append();
                    detail->FieldByName("pid")->SetAsInteger(5);
                    detail->FieldByName("label")->SetAsString("m");
                    detail->FieldByName("w")->SetAsString("2");
                    detail->Post();
                  }),
                  "(no error)");
        EXPECT_EQ(detail->FieldByName("tid")->AsString(), "2");
        expectTheMastersRows();
        EXPECT_TRUE(detail->Locate("label", Variant("m"), {}));
        master->First();
        expectTheMastersRows();
        ASSERT_TRUE(master->Locate("id", Variant(2), {}));
        expectTheMastersRows();
        detail->Close();
        master->Close();
      }
      connection->Disconnect();
    }
  }
}

}  // namespace
}  // namespace vex::test
