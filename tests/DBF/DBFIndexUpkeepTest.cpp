// Index upkeep as a crash or a failed write can leave it: a record under the
// key of a value it no longer holds besides its own, through the indexed
// lookups of SQL statements.
#include <gtest/gtest.h>

#include <algorithm>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "FileFaults.h"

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

// An edit of a key value failed at each of its writes in turn (as a crash
// there leaves the files): every row a scan finds is found by an indexed
// lookup of its value, and a lookup finds no row that does not hold it.
TEST_F(DBFIndexUpkeepTest, EveryWriteOfAnEditCutShort) {
  struct Case {
    const char* option;
  } cases[] = {{"dfdBaseIV"}, {"dfVisualFoxPro"}};
  for (const Case& c : cases) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.option) + ", write " + std::to_string(n) + " fails");
      Open(c.option);
      Exec("CREATE TABLE t (ID numeric(6), NAME char(8), PRIMARY KEY (ID))");
      for (int id : {1, 2, 3}) Exec("insert into t values (" + std::to_string(id) + ", 'n')");
      int writes = 0;
      {
        TFileFaults faults(TFileFaults::TAction::Fail, n, fsWrite);
        try {
          Exec("update t set ID = 10 where ID = 2");
        } catch (const std::exception&) {
        }
        writes = faults.Counted();
      }
      Connection->Disconnect();
      Connection->Connect();
      const std::vector<std::string> rows = Query("select ID from t");
      EXPECT_EQ(rows.size(), 3u);
      for (const char* id : {"1", "2", "3", "10"}) {
        const size_t held = size_t(std::count(rows.begin(), rows.end(), id));
        EXPECT_EQ(Query(std::string("select ID from t where ID = ") + id),
                  std::vector<std::string>(held, id))
            << "lookup of " << id;
      }
      Exec("DROP TABLE t");
      Connection->Disconnect();
      if (writes < n) break;  // the edit ran whole: every write has failed once
    }
  }
}

}  // namespace
}  // namespace vex::test
