// After a post, a TVexQuery over a DBF table shows what the table stored,
// not what the program gave: a letter the code page lacks, a text cut to
// its column, trailing blanks. The row is then found again by the next
// edit, refresh and delete, with or without a key and cached updates.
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

}  // namespace
}  // namespace vex::test
