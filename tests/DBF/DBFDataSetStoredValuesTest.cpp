// After a post, a TVexQuery over a DBF table shows what the table stored,
// not what the program gave: a letter the code page lacks, a text cut to
// its column, trailing blanks. The row is then found again by the next
// edit, refresh and delete, with or without a key and cached updates. A
// number that a field shows rounded stays in the table whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBFDirectSupport.h"

namespace vex::test {
namespace {

using DBFDataSetStoredValues = DBFDirectTest;

TEST_F(DBFDataSetStoredValues, APostedRowShowsWhatTheTableStored) {
  struct {
    const char* given;
    const char* stored;
  } texts[] = {{"Straße", "Stra?e"}, {"Abcdefghijk", "Abcdefghij"}, {"ab  ", "ab"}};
  int n = 0;
  for (bool key : {false, true}) {
    for (bool cached : {false, true}) {
      for (bool insert : {false, true}) {
        for (const auto& t : texts) {
          SCOPED_TRACE(std::string(t.given) + (key ? ", a key" : ", no key") +
                       (cached ? ", cached updates" : "") + (insert ? ", insert" : ", edit"));
          Open("dfVisualFoxPro");
          const std::string table = "s" + std::to_string(++n);
          Exec("CREATE TABLE " + table + " (ID numeric(6), NAME char(10)" +
               (key ? ", PRIMARY KEY (ID))" : ")"));
          if (!insert) Exec("INSERT INTO " + table + " VALUES (1, 'a')");
          auto query = NewQuery("SELECT * FROM " + table);
          query->SetCachedUpdates(cached);
          query->Open();
          if (insert) {
            query->Append();
            query->FieldByName("ID")->SetAsInteger(1);
          } else {
            query->Edit();
          }
          query->FieldByName("NAME")->SetAsString(t.given);
          query->Post();
          if (cached) query->ApplyUpdates();
          EXPECT_EQ(query->FieldByName("NAME")->AsString(), t.stored);
          EXPECT_EQ(ErrorOf([&] { query->RefreshRecord(); }), "(no error)");
          EXPECT_EQ(query->FieldByName("NAME")->AsString(), t.stored);
          EXPECT_EQ(ErrorOf([&] {
                      query->Edit();
                      query->FieldByName("NAME")->SetAsString("b");
                      query->Post();
                      if (cached) query->ApplyUpdates();
                    }),
                    "(no error)");
          EXPECT_EQ(Query("SELECT ID, NAME FROM " + table), std::vector<std::string>{"1|b"});
          EXPECT_EQ(ErrorOf([&] {
                      query->Delete();
                      if (cached) query->ApplyUpdates();
                    }),
                    "(no error)");
          EXPECT_EQ(Query("SELECT ID, NAME FROM " + table), std::vector<std::string>{});
          query->Close();
          Connection->Disconnect();
        }
      }
    }
  }
}

// A numeric(10,2) field may hold 1.12345 (the engine's INSERT writes the
// number whole where it fits the width). A BCD field shows it as 1.1235: an
// edit of another field, with every field written or not, leaves it whole,
// and the row is found without it.
TEST_F(DBFDataSetStoredValues, ANumberShownRoundedStaysWhole) {
  int n = 0;
  for (const char* format : {"dfdBaseIII", "dfVisualFoxPro"}) {
    for (bool key : {false, true}) {
      for (bool all : {false, true}) {
        for (bool cached : {false, true}) {
          SCOPED_TRACE(std::string(format) + (key ? ", a key" : ", no key") +
                       (all ? ", every field" : "") + (cached ? ", cached updates" : ""));
          Connection = MakeConnection(format);
          Connection->Options().SetEnableBCD(true);
          Connection->Connect();
          const std::string table = "r" + std::to_string(++n);
          Exec("CREATE TABLE " + table + " (ID numeric(6), A numeric(10,2), NAME char(10)" +
               (key && std::string(format) != "dfdBaseIII" ? ", PRIMARY KEY (ID))" : ")"));
          Exec("INSERT INTO " + table + " VALUES (1, 1.12345, 'a')");
          Exec("INSERT INTO " + table + " VALUES (2, 2.5, 'b')");
          const std::string stored =
              "SELECT ID, CAST(A AS TEXT), NAME FROM " + table + " ORDER BY ID";
          auto query = NewQuery("SELECT * FROM " + table);
          query->Options().SetUpdateAllFields(all);
          query->SetCachedUpdates(cached);
          query->Open();
          EXPECT_EQ(query->FieldByName("A")->AsString(), "1.1235");
          auto edit = [&](const char* field, const char* value) {
            return ErrorOf([&] {
              query->Edit();
              query->FieldByName(field)->SetAsString(value);
              query->Post();
              if (cached) query->ApplyUpdates();
            });
          };
          EXPECT_EQ(edit("NAME", "x"), "(no error)");
          EXPECT_EQ(Query(stored), (std::vector<std::string>{"1|1.12345|x", "2|2.5|b"}));
          EXPECT_EQ(ErrorOf([&] { query->RefreshRecord(); }), "(no error)");
          EXPECT_EQ(query->FieldByName("A")->AsString(), "1.1235");
          EXPECT_EQ(edit("A", "3.25"), "(no error)");
          EXPECT_EQ(Query(stored), (std::vector<std::string>{"1|3.25|x", "2|2.5|b"}));
          query->Next();
          EXPECT_EQ(edit("NAME", "y"), "(no error)");
          EXPECT_EQ(Query(stored), (std::vector<std::string>{"1|3.25|x", "2|2.5|y"}));
          query->Close();
          Connection->Disconnect();
        }
      }
    }
  }
}

}  // namespace
}  // namespace vex::test
