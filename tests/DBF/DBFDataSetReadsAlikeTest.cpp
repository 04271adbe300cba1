// Every way a TVexQuery over a DBF table reads a row gives the values Open
// gave: Refresh, RefreshRecord, the row read back after a post, a refresh
// while cached updates are applied; numbers of 16 and more digits in BCD and
// FMTBCD fields (the connection's option or the dataset's own) included,
// with and without a key. An edit of another field then leaves them in the
// file as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBFDirectSupport.h"

namespace vex::test {
namespace {

using DBFDataSetReadsAlike = DBFDirectTest;

TEST_F(DBFDataSetReadsAlike, EveryReadOfARowShowsWhatOpenShowed) {
  const std::vector<std::string> stored = {"1|1234567890123456.5|123456789012345.67|"};
  int n = 0;
  for (const char* format : {"dfdBaseIII", "dfdBaseVII", "dfVisualFoxPro"})
    for (const char* option : {"EnableBCD", "EnableFMTBCD"}) {
      // The connection's option, or the dataset's own.
      for (bool ofDataSet : {false, true})
        for (bool key : {false, true}) {
          for (const char* read : {"RefreshRecord", "Refresh", "Post", "cached Post"}) {
            SCOPED_TRACE(std::string(format) + ", " + option +
                         (ofDataSet ? " of the dataset" : "") + (key ? ", a key, " : ", no key, ") +
                         read);
            const bool bcd = std::string(option) == "EnableBCD";
            Connection = MakeConnection(format);
            if (!ofDataSet) {
              Connection->Options().SetEnableBCD(bcd);
              Connection->Options().SetEnableFMTBCD(!bcd);
            }
            Connection->Connect();
            const std::string table = "v" + std::to_string(++n);
            Exec("CREATE TABLE " + table +
                 " (ID numeric(6), B numeric(20,2), C numeric(20,4), NAME char(10)" +
                 (key ? ", PRIMARY KEY (ID))" : ")"));
            Exec("INSERT INTO " + table +
                 " VALUES (1, 1234567890123456.5, 123456789012345.67, 'a')");
            // Registered at connect, as a program finds the table.
            Reconnect();
            // Every digit the engine holds, whatever the connection's options.
            const char* select = "SELECT ID, printf('%.2f', B), printf('%.4f', C) FROM ";
            const std::vector<std::string> before = Query(select + table);
            auto query = NewQuery("SELECT * FROM " + table);
            query->Options().SetUpdateAllFields(true);
            if (ofDataSet) {
              query->Options().SetEnableBCD(bcd);
              query->Options().SetEnableFMTBCD(!bcd);
            }
            query->SetCachedUpdates(std::string(read) == "cached Post");
            query->Open();
            const std::string b = query->FieldByName("B")->AsString();
            const std::string c = query->FieldByName("C")->AsString();
            EXPECT_EQ(b, "1234567890123456.5");
            EXPECT_EQ(c, "123456789012345.67");
            if (std::string(read) == "RefreshRecord") {
              query->RefreshRecord();
            } else if (std::string(read) == "Refresh") {
              query->Refresh();
            } else {
              query->Edit();
              query->FieldByName("NAME")->SetAsString("x");
              query->Post();
              if (query->CachedUpdates()) query->ApplyUpdates();
            }
            EXPECT_EQ(query->FieldByName("B")->AsString(), b);
            EXPECT_EQ(query->FieldByName("C")->AsString(), c);
            EXPECT_EQ(ErrorOf([&] {
                        query->Edit();
                        query->FieldByName("NAME")->SetAsString("y");
                        query->Post();
                        if (query->CachedUpdates()) query->ApplyUpdates();
                      }),
                      "(no error)");
            EXPECT_EQ(Query(select + table), before);
            EXPECT_EQ(Query("SELECT NAME FROM " + table), std::vector<std::string>{"y"});
            query->Close();
            Connection->Disconnect();
          }
        }
    }
}

}  // namespace
}  // namespace vex::test
