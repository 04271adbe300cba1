// "IS NULL" and "IS" searches: the rows are SQLite's own over native tables
// of the same rows, however the search goes (a scan, a tag, a local index
// built by default or with IndexOnReading=ikLocal), and a join on "IS" reads
// the inner table about once, null keys on either side included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFCountedReads.h"
#include "DBFDirectSupport.h"
#include "DBFNativeSupport.h"

namespace vex::test {
namespace {

using DBFNullKeysTest = DBFDirectTest;

// o (60 rows) and i (400 rows) hold numbers K and texts C, some of each
// NULL. The searches: "IS NULL" and "IS" with a value or a NULL on one
// table, joins "ON i.K IS o.K" with nulls on both sides, the anti-join
// users write for the outer rows without a match, and a correlated "IS".
// A join reads the inner table a few times at most (a scan, the index
// build, the rows it finds), where each outer row read it whole before.
TEST_F(DBFNullKeysTest, IsNullAndIsSearchTheNullKeys) {
  struct TQuery {
    const char* Sql;
    bool Join;  // its cost is bounded
  };
  const TQuery kQueries[] = {
      {"SELECT count(*) FROM i WHERE K IS NULL", false},
      {"SELECT ID FROM i WHERE C IS NULL ORDER BY 1", false},
      {"SELECT count(*) FROM i WHERE K IS NULL AND ID > 100", false},
      {"SELECT count(*) FROM i WHERE K IS 5", false},
      {"SELECT count(*) FROM i WHERE K IS '5'", false},
      {"SELECT count(*) FROM i WHERE C IS 'x3'", false},
      {"SELECT count(*) FROM i WHERE K IS (SELECT K FROM o WHERE ID = 4)", false},
      {"SELECT count(*), sum(i.ID) FROM o JOIN i ON i.K IS o.K", true},
      {"SELECT o.ID, i.ID FROM o JOIN i ON i.C IS o.C WHERE o.ID < 12 ORDER BY 1, 2", true},
      {"SELECT count(*), sum(i.ID) FROM o JOIN i ON i.K IS o.K AND i.C IS o.C", true},
      {"SELECT o.ID FROM o LEFT JOIN i ON i.K = o.K WHERE i.K IS NULL ORDER BY 1", true},
      {"SELECT o.ID FROM o LEFT JOIN i ON i.C = o.C WHERE i.ID IS NULL ORDER BY 1", true},
      {"SELECT o.ID, (SELECT count(*) FROM i WHERE i.K IS o.K) FROM o ORDER BY 1", true},
  };
  for (const TSearchRoad& c : kSearchRoads) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.IndexOnReading + (c.Tag ? ", tags" : ""));
    TTempDir dir;
    const std::vector<std::string> options = {std::string("IndexOnReading=") + c.IndexOnReading};
    Connection = MakeConnection(c.Format, options, dir.Path());
    Connection->Connect();
    TNativeTables native;
    for (const char* name : {"o", "i"}) {
      Exec(std::string("CREATE TABLE ") + name + " (ID numeric(6), K numeric(6), C char(4))");
      native.Exec(std::string("CREATE TABLE ") + name + " (ID INTEGER, K INTEGER, C CHAR(4))");
      if (c.Tag) {
        Exec(std::string("CREATE INDEX k ON ") + name + " K");
        Exec(std::string("CREATE INDEX c ON ") + name + " C");
      }
    }
    Connection->StartTransaction();
    auto insert = [&](const char* table, int id, bool nullK, int k, bool nullC, int n) {
      const std::string row = "(" + std::to_string(id) + ", " +
                              (nullK ? std::string("NULL") : std::to_string(k)) + ", " +
                              (nullC ? std::string("NULL") : "'x" + std::to_string(n) + "'") + ")";
      Exec(std::string("INSERT INTO ") + table + " VALUES " + row);
      native.Exec(std::string("INSERT INTO ") + table + " VALUES " + row);
    };
    for (int id = 1; id <= 60; ++id) insert("o", id, id % 4 == 0, id % 13, id % 5 == 0, id % 6);
    for (int id = 1; id <= 400; ++id) insert("i", id, id % 10 == 3, id % 17, id % 7 == 1, id % 9);
    Connection->Commit();
    Connection = MakeConnection(c.Format, options, dir.Path());
    Connection->Connect();
    TCountedReads reads("I.DBF");
    const int64_t fileSize = int64_t(std::filesystem::file_size(dir.File("i.DBF")));
    for (const TQuery& q : kQueries) {
      SCOPED_TRACE(q.Sql);
      const int64_t before = reads.Bytes;
      EXPECT_EQ(Query(q.Sql), native.Query(q.Sql));
      if (q.Join) {
        EXPECT_LT(reads.Bytes - before, 4 * fileSize);
      }
    }
    Connection.reset();
  }
}

}  // namespace
}  // namespace vex::test
