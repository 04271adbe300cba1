// Index upkeep as a crash or a failed write can leave it: a record under the
// key of a value it no longer holds besides its own, through the indexed
// lookups of SQL statements.
#include <gtest/gtest.h>

#include <algorithm>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

using DBFIndexUpkeepTest = DBFDirectTest;

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// An edit of ID 10 to 2 cut short after the record was written keeps the
// record's old key: lookups by either value and by range give each row
// once, and only rows whose values match.
TEST_F(DBFIndexUpkeepTest, StaleKeysGiveEachRowOnce) {
  struct Case {
    const char* option;
    TDBFFormat format;
  } cases[] = {{"dfdBaseIV", dfdBaseIV}, {"dfVisualFoxPro", dfVisualFoxPro}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Open(c.option);
    Exec("CREATE TABLE t (ID numeric(6), PRIMARY KEY (ID))");
    for (int id : {1, 2, 3}) Exec("insert into t values (" + std::to_string(id) + ")");
    Connection->Disconnect();
    {
      auto t = MakeTable(c.format, Dir.Path(), "t");
      t->Open();
      t->IndexFile()->Add(0, 2, t->GetIndexKeyData(VirtualInteger(10), 0, 0));
    }
    Connection->Connect();
    EXPECT_EQ(Sorted(Query("select ID from t where ID >= 2")),
              (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(Sorted(Query("select ID from t where ID > 0")),
              (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Query("select ID from t where ID = 10"), std::vector<std::string>{});
    EXPECT_EQ(Query("select ID from t where ID = 2"), std::vector<std::string>{"2"});
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
