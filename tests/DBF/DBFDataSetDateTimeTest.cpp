// A Visual FoxPro datetime keeps its milliseconds on every road a dataset
// takes: its value, Locate and a filter, a post of another field, a post
// of the datetime itself, as the file stores it and another reader reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DateUtils.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

using DBFDataSetDateTime = DBFDirectTest;

// The milliseconds of the day of a date-time, as a time stamp reads them.
int MillisecondsOf(TDateTime value) { return DateTimeToTimeStamp(value).Time; }

TEST_F(DBFDataSetDateTime, ADateTimeKeepsItsMilliseconds) {
  Open("dfVisualFoxPro");
  Exec("CREATE TABLE t (ID numeric(6), NAME char(10), T datetime)");
  Exec("INSERT INTO t VALUES (1, 'a', '2020-01-02 01:00:17.001')");
  Exec("INSERT INTO t VALUES (2, 'b', '2020-01-02 01:00:17')");
  const int stored = (1 * 3600 + 17) * 1000 + 1;
  auto query = NewQuery("SELECT * FROM t");
  query->Open();
  EXPECT_EQ(MillisecondsOf(query->FieldByName("T")->AsDateTime()), stored);
  // Locate finds the row by the value it shows, and a filter tells the two
  // rows apart by their millisecond.
  const TDateTime shown = query->FieldByName("T")->AsDateTime();
  query->Last();
  EXPECT_TRUE(query->Locate("T", Variant::FromDateTime(shown), 0));
  EXPECT_EQ(query->FieldByName("ID")->AsInteger(), 1);
  query->SetFilter("T > '2020-01-02 01:00:17'");
  query->SetFilteredProp(true);
  EXPECT_EQ(query->RecordCount(), 1);
  query->SetFilteredProp(false);
  // A post of another field writes the datetime back as it was, and shows it so.
  query->First();
  query->Edit();
  query->FieldByName("NAME")->SetAsString("x");
  query->Post();
  EXPECT_EQ(MillisecondsOf(query->FieldByName("T")->AsDateTime()), stored);
  // A post of the datetime keeps the milliseconds given.
  query->Next();
  query->Edit();
  query->FieldByName("T")->SetAsDateTime(shown + 1.0 / 86400000.0);
  query->Post();
  EXPECT_EQ(MillisecondsOf(query->FieldByName("T")->AsDateTime()), stored + 1);
  query->Close();
  // What a new dataset and the engine read, and the rows the conditions
  // of each post found.
  EXPECT_EQ(Query("SELECT ID, NAME FROM t WHERE T > '2020-01-02 01:00:17.0015' ORDER BY ID"),
            (std::vector<std::string>{"2|b"}));
  query->Open();
  EXPECT_EQ(MillisecondsOf(query->FieldByName("T")->AsDateTime()), stored);
  EXPECT_EQ(query->FieldByName("NAME")->AsString(), "x");
  query->Next();
  EXPECT_EQ(MillisecondsOf(query->FieldByName("T")->AsDateTime()), stored + 1);
}

}  // namespace
}  // namespace vex::test
