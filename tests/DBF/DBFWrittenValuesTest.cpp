// What a dBase III table makes of a value or a name that does not fit, as
// the README states it rule by rule, run as the README writes it: through a
// connection made from the connection string, and read back through the
// engine and through GDAL's ogrinfo. None of these raises an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBFDirectSupport.h"

namespace vex::test {
namespace {

class DBFWrittenValues : public DBFDirectTest {
 protected:
  void ConnectByString() {
    Connection = Construct<TVexConnection>(nullptr);
    Connection->SetConnectString("Provider Name=DBF;Database=" + Dir.Path() +
                                 ";Direct=True;DBFFormat=dfdBaseIII;Login Prompt=False");
    Connection->Connect();
  }
};

TEST_F(DBFWrittenValues, WhatDoesNotFitIsCutRoundedOrReplaced) {
  ConnectByString();
  Exec(
      "CREATE TABLE streets (NAME char(10), CITY char(20), PRICE numeric(8,2), "
      "AREA numeric(12.4), STREET_NAME_FULL char(30))");
  // The column name is cut to the format's 11 characters: STREET_NAME.
  Exec(
      "INSERT INTO streets (NAME, CITY, PRICE, AREA, STREET_NAME) "
      "VALUES ('Abcdefghijk', 'Straße', 1234567.891, 12.75, 'Main')");
  Exec(
      "INSERT INTO streets (NAME, CITY, PRICE, AREA, STREET_NAME) "
      "VALUES ('Short', 'Berlin', 12.5, 3.5, 'Side')");
  // A text longer than its column is cut; a letter outside the code page
  // (1251 here) becomes "?"; a number with more digits than its width loses
  // decimals; numeric(12.4) is N 20 with no decimals, whose values keep
  // their digits all the same.
  EXPECT_EQ(Query("SELECT NAME, CITY, PRICE, quote(AREA), STREET_NAME FROM streets"),
            (std::vector<std::string>{"Abcdefghij|Stra?e|1234568|12.75|Main",
                                      "Short|Berlin|12.5|3.5|Side"}));

  // GDAL reads the same, and shows the areas with the column's decimals.
  Connection.reset();
  int status = -1;
  const std::string out =
      RunCommand("ogrinfo -ro -al -q '" + Dir.File("streets.DBF") + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* line : {"NAME (String) = Abcdefghij", "PRICE (Real) = 1234568",
                           "AREA (Real) = 13", "AREA (Real) = 4", "STREET_NAME (String) = Main"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
}  // namespace vex::test
