// A TVexQuery over a DBF table sorted on the client (IndexFieldNames) by
// each field type, edited and posted: the post writes the row, reads it
// back as the table stored it, and the sorted list places the row by those
// values; the dataset's other features (a filter, Locate, SaveToXML, a
// refresh of the record) work on the list the post left.
#include <gtest/gtest.h>

#include <unicode/uvernum.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CLRClasses.h"
#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "SortedPostChecks.h"

namespace vex::test {
namespace {

using DBFDataSetSortedPost = DBFDirectTest;

// The rows a dataset shows, in its order, as ID|NAME|NOTE|N.
std::vector<std::string> Shown(TVexQuery& query) {
  std::vector<std::string> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    std::string row;
    for (const char* name : {"ID", "NAME", "NOTE", "N"}) {
      TField* field = query.FieldByName(name);
      row += (row.empty() ? "" : "|") + (field->IsNull() ? std::string("NULL") : field->AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

// The column of row (ID|NAME|NOTE|N) a sort field names.
std::string Column(const std::string& row, const std::string& field) {
  const int at = field == "ID" ? 0 : field == "NAME" ? 1 : field == "NOTE" ? 2 : 3;
  size_t from = 0;
  for (int i = 0; i < at; ++i) from = row.find('|', from) + 1;
  return row.substr(from, row.find('|', from) - from);
}

// Whether rows stand in the order of the sort fields (";"-separated, each
// with an optional " DESC"). The fixture's texts are lower-case ASCII and
// its numbers whole and non-negative, so texts compare by bytes and
// numbers by length, then bytes.
bool InOrder(const std::vector<std::string>& rows, const std::string& sort) {
  const std::vector<std::pair<std::string, bool>> keys = SortFields(sort);
  auto compare = [&](const std::string& a, const std::string& b) {
    for (const auto& [key, descending] : keys) {
      std::string x = Column(a, key), y = Column(b, key);
      if (x == "NULL") x.clear();
      if (y == "NULL") y.clear();
      int sign = 0;
      if (key == "ID" || key == "N")
        sign = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
      else
        sign = x.compare(y);
      if (sign != 0) return descending ? -sign : sign;
    }
    return 0;
  };
  for (size_t i = 1; i < rows.size(); ++i)
    if (compare(rows[i - 1], rows[i]) > 0) return false;
  return true;
}

// Every field type IndexFieldNames takes, in every format, with a key and
// without, with and without cached updates: an edit that moves the row in
// the sort, then the features that read the sorted list.
TEST_F(DBFDataSetSortedPost, APostPlacesTheRowByTheValuesTheTableStored) {
  const std::vector<std::string> sorts = {"NOTE", "NOTE;NAME", "NAME;NOTE", "NAME DESC", "ID",
                                          "N",    "NOTE DESC", "D;NOTE",    "N;NAME"};
  struct {
    const char* field;
    const char* value;
  } edits[] = {{"NAME", "zz"}, {"NOTE", "zz memo"}, {"NOTE", "aa memo"},
               {"ID", "9"},    {"N", "0"},          {"NAME", "a"}};
  for (const char* format : {"dfdBaseIV", "dfFoxPro2", "dfVisualFoxPro"}) {
    for (bool keyed : {false, true}) {
      Open(format);
      Exec("CREATE TABLE t (ID numeric(6), NAME char(10), NOTE memo, N numeric(6), D date)");
      Exec("INSERT INTO t VALUES (1, 'c', 'first memo', 30, '2020-01-03')");
      Exec("INSERT INTO t VALUES (2, 'b', 'second memo', 10, '2020-01-01')");
      Exec("INSERT INTO t VALUES (3, 'd', 'third memo', 40, '2020-01-04')");
      Exec("INSERT INTO t VALUES (4, 'a', 'fourth memo', 20, '2020-01-02')");
      if (keyed) Exec("CREATE INDEX ii ON t ID");
      for (bool cached : {false, true}) {
        for (const std::string& sort : sorts) {
          for (const auto& edit : edits) {
            SCOPED_TRACE(std::string(format) + (keyed ? ", keyed" : "") +
                         (cached ? ", cached" : "") + ", sorted by " + sort + ", " + edit.field +
                         " = " + edit.value);
            auto query = NewQuery("SELECT * FROM t");
            query->SetCachedUpdates(cached);
            query->Open();
            query->SetIndexFieldNames(sort);
            ASSERT_TRUE(query->Locate("ID", Variant(2), 0));
            const std::string id = edit.field == std::string("ID") ? edit.value : "2";
            ExpectEditPosted(*query, edit.field, edit.value, cached, "ID", id);
            // The rows are the table's, in the sort's order.
            std::vector<std::string> shown = Shown(*query);
            EXPECT_TRUE(InOrder(shown, sort)) << ::testing::PrintToString(shown);
            std::vector<std::string> stored = Query("SELECT ID, NAME, NOTE, N FROM t");
            std::sort(shown.begin(), shown.end());
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(shown, stored);
            // What reads the sorted list after the post.
            EXPECT_TRUE(query->Locate("ID", Variant(std::stoi(id)), 0));
            EXPECT_EQ(ErrorOf([&] { query->RefreshRecord(); }), "(no error)");
            EXPECT_EQ(query->FieldByName(edit.field)->AsString(), edit.value);
            ExpectTheListServes(*query, "NOTE <> 'third memo'", 3);
            // The next case starts from the same rows.
            Exec(
                "UPDATE t SET ID = 2, NAME = 'b', NOTE = 'second memo', N = 10 "
                "WHERE ID = " +
                id);
          }
        }
      }
      Connection->Disconnect();
    }
  }
}

// Where ICU cannot be loaded (an empty collation library first on the
// library path of another process), a dataset sorted by a number, then a
// text opens (its numbers differ, so no text is compared); its post of a
// text that needs the collator to find the row's place fails before
// anything is written: the table keeps the row, and the dataset stays in
// Edit. Where ICU loads, the same post writes the row and leaves Edit.
TEST_F(DBFDataSetSortedPost, APlacingThatFailsFailsBeforeTheWrite) {
  const std::string libraries = Dir.File("no-icu");
  std::filesystem::create_directories(libraries);
  WriteFileBytes(libraries + "/libicui18n.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM), "");
  for (const char* sort : {"ID;NAME", "ID DESC;NAME"}) {
    SCOPED_TRACE(sort);
    const std::string folder = Dir.File(std::string("case ") + sort);
    std::filesystem::create_directories(folder);
    Connection = MakeConnection("dfdBaseIV", {}, folder);
    Connection->Connect();
    Exec("CREATE TABLE t (ID numeric(6), NAME char(10))");
    Exec("INSERT INTO t VALUES (1, 'a')");
    Exec("INSERT INTO t VALUES (2, 'b')");
    Connection->Disconnect();
    const std::string post = std::string("sortedpost ") + sort + "|NAME|";
    {
      TSqlPeer other(folder, "dfdBaseIV", {}, {"LD_LIBRARY_PATH=" + libraries});
      const std::vector<std::string> answer = other.Send(post + "Жук|SELECT * FROM t");
      ASSERT_EQ(answer.size(), 2u) << answer[0];
      EXPECT_EQ(answer[0], "row: edit");
      EXPECT_NE(answer[1].find("ICU cannot be loaded"), std::string::npos) << answer[1];
    }
    Connection->Connect();
    EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY rowid"),
              (std::vector<std::string>{"1|a", "2|b"}));
    Connection->Disconnect();
    {
      TSqlPeer icu(folder, "dfdBaseIV");
      EXPECT_EQ(icu.Send(post + "Жук|SELECT * FROM t"),
                (std::vector<std::string>{"row: browse", "ok"}));
    }
    Connection->Connect();
    EXPECT_EQ(Query("SELECT count(*) FROM t WHERE NAME = 'Жук'"), std::vector<std::string>{"1"});
    Connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
