// "IS NULL" and "IS" searches: the rows are SQLite's own over native tables
// of the same rows, however the search goes (a scan, a tag, a local index
// built by default or with IndexOnReading=ikLocal), and a join on "IS" reads
// the inner table about once, null keys on either side included.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

// Writes NaN bytes (quiet, negative, with a payload) into the double field
// of the records of a Visual FoxPro table that the pick chooses (by record
// number from 1), as another writer may leave them.
void WriteNaNs(const std::string& path, const std::string& field, bool (*pick)(int)) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  unsigned char header[32];
  file.read(reinterpret_cast<char*>(header), sizeof header);
  const uint32_t records = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
  const int headerLength = header[8] | header[9] << 8;
  const int recordLength = header[10] | header[11] << 8;
  int offset = -1;
  for (int at = 32; at + 32 <= headerLength && offset < 0; at += 32) {
    unsigned char descriptor[32];
    file.seekg(at);
    file.read(reinterpret_cast<char*>(descriptor), sizeof descriptor);
    if (descriptor[0] == 0x0D) break;
    if (std::string(reinterpret_cast<char*>(descriptor)) == field)
      offset = descriptor[12] | descriptor[13] << 8 | descriptor[14] << 16;
  }
  ASSERT_GE(offset, 0);
  const uint64_t kNaNs[] = {0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u};
  for (uint32_t recNo = 1; recNo <= records; ++recNo) {
    if (!pick(int(recNo))) continue;
    const uint64_t bits = kNaNs[recNo % std::size(kNaNs)];
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = char(bits >> (8 * i));
    file.seekp(headerLength + int64_t(recNo - 1) * recordLength + offset);
    file.write(bytes, sizeof bytes);
  }
  ASSERT_TRUE(file.good());
}

// A Visual FoxPro double whose bytes are a NaN reaches the engine as NULL:
// a local index of the column holds it as a null key, so that joins and IN
// subqueries through it find SQLite's rows over the same values with NULL
// in those records, by default and with ikLocal.
TEST_F(DBFNullKeysTest, NaNBytesOfADoubleAreNull) {
  auto nan = [](int recNo) { return recNo % 3 == 0; };
  const std::vector<const char*> kQueries = {
      "SELECT count(*) FROM v a JOIN v b ON b.D = a.D",
      "SELECT count(*) FROM v a JOIN v b ON b.D + 0 = a.D + 0",
      "SELECT count(*) FROM v a JOIN v b ON b.D >= a.D",
      "SELECT count(*) FROM v a JOIN v b ON b.D <= a.D",
      "SELECT a.ID, count(b.ID) FROM v a LEFT JOIN v b ON b.D = a.D GROUP BY 1",
      "SELECT count(*) FROM v WHERE D IN (SELECT D FROM v WHERE ID < 30)",
      "SELECT count(*), count(D) FROM v WHERE D IS NULL",
      "SELECT count(*) FROM v WHERE D >= 0.5",
  };
  for (const char* indexOnReading : {"ikNative", "ikLocal"}) {
    SCOPED_TRACE(indexOnReading);
    TTempDir dir;
    Connection = MakeConnection("dfVisualFoxPro", {std::string("IndexOnReading=") + indexOnReading},
                                dir.Path());
    Connection->Connect();
    TNativeTables native;
    Exec("CREATE TABLE v (ID integer, D double)");
    native.Exec("CREATE TABLE v (ID INTEGER, D REAL)");
    Connection->StartTransaction();
    for (int id = 1; id <= 150; ++id) {
      const std::string d = std::to_string((id * 7 % 23) * 0.5 - 3);
      Exec("INSERT INTO v VALUES (" + std::to_string(id) + ", " + d + ")");
      native.Exec("INSERT INTO v VALUES (" + std::to_string(id) + ", " +
                  (nan(id) ? std::string("NULL") : d) + ")");
    }
    Connection->Commit();
    Connection.reset();
    WriteNaNs(dir.File("v.DBF"), "D", nan);
    Connection = MakeConnection("dfVisualFoxPro", {std::string("IndexOnReading=") + indexOnReading},
                                dir.Path());
    Connection->Connect();
    for (const char* sql : kQueries) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(Query(sql), native.Query(sql));
    }
    Connection.reset();
  }
}

}  // namespace
}  // namespace vex::test
