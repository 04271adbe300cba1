// Searches whose value and column are of different types, and searches
// through local indexes of every column type that takes one: the rows are
// SQLite's own over native tables of the same rows and declared types,
// however the search goes (a scan, a tag, a local index built by default or
// with IndexOnReading=ikLocal).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFCountedReads.h"
#include "DBFDirectSupport.h"
#include "DBFNativeSupport.h"

namespace vex::test {
namespace {

using DBFMixedKeysTest = DBFDirectTest;

// codes holds 1, 2 and 3 as numbers; parcels holds texts that numeric
// affinity reads as 2 in several ways, and one that is no number. Where one
// side of a comparison is a number column, or an IN's values are numbers,
// every text that reads as 2 equals 2: a search by 2 in the text column
// finds them all, and a text found in a number column is read as its number.
TEST_F(DBFMixedKeysTest, NumbersMeetTexts) {
  const char* const kTexts[] = {"2", " 2", "02", "2.0", "+2", "2e0", "abc"};
  const std::vector<const char*> kQueries = {
      "SELECT count(*) FROM parcels WHERE LANDUSE IN (SELECT CODE FROM codes)",
      "SELECT count(*) FROM parcels WHERE LANDUSE IN (SELECT ID FROM codes)",
      "SELECT count(*) FROM parcels WHERE LANDUSE IN (SELECT ID FROM codes) AND ID > 20",
      "SELECT count(*) FROM parcels WHERE LANDUSE IN (2, '02', 'abc')",
      "SELECT count(*) FROM parcels WHERE LANDUSE IN ('2.0', 3)",
      "SELECT count(*) FROM parcels WHERE LANDUSE IN (x'32', 2.5, NULL, 'abc', 'abc', 2)",
      "SELECT count(*) FROM parcels JOIN codes ON parcels.LANDUSE = codes.CODE",
      "SELECT count(*) FROM codes JOIN parcels ON parcels.LANDUSE = codes.ID",
      "SELECT count(*) FROM parcels p WHERE EXISTS "
      "(SELECT 1 FROM codes c WHERE c.CODE = p.LANDUSE)",
      "SELECT count(*) FROM parcels p WHERE NOT EXISTS "
      "(SELECT 1 FROM codes c WHERE c.ID = p.LANDUSE)",
      "SELECT count(*) FROM codes WHERE CODE IN (SELECT LANDUSE FROM parcels)",
      "SELECT count(*) FROM codes WHERE ID IN (SELECT LANDUSE FROM parcels WHERE ID < 9)",
      "SELECT count(*) FROM parcels p JOIN codes c ON c.CODE >= p.LANDUSE",
      "SELECT count(*) FROM parcels p JOIN codes c ON c.ID < p.LANDUSE",
      "SELECT p.ID, c.ID FROM parcels p JOIN codes c ON c.ID = p.LANDUSE WHERE p.ID < 15 "
      "ORDER BY 1, 2",
  };
  for (const TSearchRoad& c : kSearchRoads) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.IndexOnReading + (c.Tag ? ", tags" : ""));
    TTempDir dir;
    Connection =
        MakeConnection(c.Format, {std::string("IndexOnReading=") + c.IndexOnReading}, dir.Path());
    Connection->Connect();
    TNativeTables native;
    Exec("CREATE TABLE codes (ID numeric(10,0), CODE numeric(8,2))");
    native.Exec("CREATE TABLE codes (ID INTEGER, CODE REAL)");
    Exec("CREATE TABLE parcels (ID numeric(10,0), LANDUSE char(6))");
    native.Exec("CREATE TABLE parcels (ID INTEGER, LANDUSE CHAR(6))");
    if (c.Tag) {
      Exec("CREATE INDEX landuse ON parcels LANDUSE");
      Exec("CREATE INDEX code ON codes CODE");
      Exec("CREATE INDEX id ON codes ID");
    }
    Connection->StartTransaction();
    for (int id = 1; id <= 3; ++id) {
      const std::string row = "(" + std::to_string(id) + ", " + std::to_string(id) + ".00)";
      Exec("INSERT INTO codes VALUES " + row);
      native.Exec("INSERT INTO codes VALUES " + row);
    }
    for (int id = 0; id < 210; ++id) {
      const std::string row =
          "(" + std::to_string(id) + ", '" + kTexts[id % std::size(kTexts)] + "')";
      Exec("INSERT INTO parcels VALUES " + row);
      native.Exec("INSERT INTO parcels VALUES " + row);
    }
    Connection->Commit();
    for (const char* sql : kQueries) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(Query(sql), native.Query(sql));
    }
    Connection.reset();
  }
}

// codes (30 rows: a whole number, one with a half, the number as text in
// several ways, a NULL) meets big, whose text column T holds each code's
// number written as numeric affinity reads it in many ways, beside texts
// that read as no number, texts near a number that are not it, whole
// numbers beyond a double's 53 bits, and NULL. A number, or a text that may
// read as one, searches T through an index of the numbers its texts read
// as: the rows are SQLite's over native tables of the same rows, and on
// every road (T's tag keys characters, which answer neither) T's file is
// read a few times for a search, where each code read it whole.
TEST_F(DBFMixedKeysTest, NumbersSearchTextsThroughTheNumbersTheyReadAs) {
  const std::vector<std::string> kForms = {
      "%",  " %", "0%", "%.0", "+%", "%e0", "%.", "%.000000000001", "00000000000000000%",
      "E%", "%x", "%a", "%.5"};
  const char* const kOthers[] = {"abc",
                                 "1-2",
                                 "9007199254740993",
                                 "9007199254740992",
                                 "9223372036854775807",
                                 "9223372036854775806",
                                 "1e999",
                                 "-0",
                                 ".5",
                                 "0.5e1",
                                 "NULL"};
  const std::vector<const char*> kQueries = {
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.ID",
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.K",
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.S",
      "SELECT b.ID, c.ID FROM big b JOIN codes c ON c.ID = b.T ORDER BY 1, 2",
      "SELECT b.ID, c.ID FROM big b JOIN codes c ON c.S = b.T ORDER BY 1, 2",
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.ID OR b.T = c.S",
      "SELECT count(*) FROM big WHERE T IN (SELECT ID FROM codes)",
      "SELECT count(*) FROM big WHERE T IN (SELECT K FROM codes)",
      "SELECT count(*) FROM big WHERE T IN (SELECT S FROM codes)",
      "SELECT count(*) FROM big WHERE T IN (2, 3.0, 2.5, '7', 1e0, 9007199254740993, NULL)",
      "SELECT count(*) FROM big WHERE T IN ('2', '02', ' 3', '2.5', '4a', '', '1-2', '.5')",
      "SELECT count(*) FROM big WHERE T IN (9223372036854775807, '9223372036854775807')",
      "SELECT count(*) FROM big WHERE T = 2",
      "SELECT count(*) FROM big WHERE T = 2.0",
      "SELECT count(*) FROM big WHERE T = '2' OR T = 3",
      "SELECT count(*) FROM big WHERE T = (9e999 - 9e999)",
      "SELECT count(*) FROM big WHERE T = 9e999",
      "SELECT count(*) FROM big WHERE T IS NULL",
      "SELECT count(*) FROM big b WHERE EXISTS (SELECT 1 FROM codes c WHERE c.ID = b.T)",
      "SELECT count(*) FROM big b WHERE EXISTS (SELECT 1 FROM codes c WHERE c.S = b.T)",
      "SELECT c.ID, (SELECT count(*) FROM big b WHERE b.T = c.ID) FROM codes c ORDER BY 1",
      "SELECT c.ID, (SELECT count(*) FROM big b WHERE b.T = c.S) FROM codes c ORDER BY 1",
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.ID + 0.5",
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.ID * 1.0 AND b.ID > 100",
      "SELECT count(*) FROM codes c JOIN big b ON b.T = CAST(c.ID AS TEXT)",
      "SELECT count(*) FROM codes c JOIN big b ON +b.T = c.S",
  };
  // Searches of T by number or by a text of digits, on a fresh connection
  // (no index of T yet): each reads T's file a few times (the index's
  // build, the records it finds), where a search for each code read it
  // whole, 30 times.
  const char* const kSearches[] = {
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.ID",
      "SELECT count(*) FROM big WHERE T IN (SELECT K FROM codes)",
      "SELECT count(*) FROM codes c JOIN big b ON b.T = c.S",
      "SELECT count(*) FROM big WHERE T IN (SELECT CAST(ID AS TEXT) FROM codes)",
  };
  for (const TSearchRoad& c : kSearchRoads) {
    SCOPED_TRACE(std::string(c.Format) + " " + c.IndexOnReading + (c.Tag ? ", tags" : ""));
    TTempDir dir;
    Connection =
        MakeConnection(c.Format, {std::string("IndexOnReading=") + c.IndexOnReading}, dir.Path());
    Connection->Connect();
    TNativeTables native;
    Exec("CREATE TABLE codes (ID numeric(8,0), K numeric(10,2), S char(24))");
    native.Exec("CREATE TABLE codes (ID INTEGER, K REAL, S CHAR(24))");
    Exec("CREATE TABLE big (ID numeric(8,0), T char(24))");
    native.Exec("CREATE TABLE big (ID INTEGER, T CHAR(24))");
    if (c.Tag) Exec("CREATE INDEX t ON big T");
    auto both = [&](const std::string& sql) {
      Exec(sql);
      native.Exec(sql);
    };
    auto form = [&](size_t f, int n) {
      std::string text = kForms[f % kForms.size()];
      return text.replace(text.find('%'), 1, std::to_string(n));
    };
    Connection->StartTransaction();
    for (int id = 0; id < 30; ++id) {
      const std::string k = id % 2 ? std::to_string(id) + ".5" : std::to_string(id);
      both("INSERT INTO codes VALUES (" + std::to_string(id) + ", " + k + ", '" +
           form(size_t(id), id) + "')");
    }
    both("INSERT INTO codes VALUES (NULL, NULL, NULL)");
    int id = 0;
    for (int round = 0; round < 6; ++round) {
      for (int n = 0; n < 35; ++n)
        both("INSERT INTO big VALUES (" + std::to_string(id++) + ", '" +
             form(size_t(n + round), n) + "')");
      for (const char* other : kOthers) {
        const std::string value =
            std::string(other) == "NULL" ? "NULL" : "'" + std::string(other) + "'";
        both("INSERT INTO big VALUES (" + std::to_string(id++) + ", " + value + ")");
      }
    }
    Connection->Commit();
    for (const char* sql : kQueries) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(Query(sql), native.Query(sql));
    }
    const int64_t fileSize = int64_t(std::filesystem::file_size(dir.File("big.DBF")));
    for (const char* sql : kSearches) {
      SCOPED_TRACE(sql);
      Connection =
          MakeConnection(c.Format, {std::string("IndexOnReading=") + c.IndexOnReading}, dir.Path());
      Connection->Connect();
      TCountedReads reads("BIG.DBF");
      EXPECT_EQ(Query(sql), native.Query(sql));
      EXPECT_LT(reads.Bytes, 10 * fileSize);
    }
    Connection.reset();
  }
}

// A local index reads each key as its column's type: a double's binary
// bytes were read as digits, and every search that built an index on such
// a column failed. Each type of the formats that have it, in joins, IN
// subqueries and IN lists, by default and with ikLocal.
TEST_F(DBFMixedKeysTest, EveryIndexedTypeAnswersAsTheEngine) {
  struct TCase {
    const char* Format;
    const char* Type;
    const char* NativeType;
    // The value of row pk (SQL of pk); empty for a column that numbers itself.
    const char* Value;
    const char* InList;
  };
  const TCase kCases[] = {
      {"dfVisualFoxPro", "double", "REAL", "(pk % 7) * 1.25 - 3", "(-3, 0.75, 4.5)"},
      {"dfVisualFoxPro", "integer", "INTEGER", "pk % 7 - 3", "(-3, 0, 3)"},
      {"dfVisualFoxPro", "currency", "REAL", "(pk % 7) * 1.25", "(0, 1.25, 7.5)"},
      {"dfVisualFoxPro", "datetime", "TEXT", "printf('2026-01-%02d 10:30:00', pk % 7 + 1)",
       "('2026-01-01 10:30:00', '2026-01-03 10:30:00')"},
      {"dfVisualFoxPro", "autoinc", "INTEGER", "", "(1, 7, 30)"},
      {"dfVisualFoxPro", "numeric(8,2)", "REAL", "(pk % 7) * 1.25", "(0, 1.25, 7.5)"},
      {"dfVisualFoxPro", "float(8,2)", "REAL", "(pk % 7) * 1.25", "(0, 1.25, 7.5)"},
      {"dfdBaseVII", "double", "REAL", "(pk % 7) * 1.25 - 3", "(-3, 0.75, 4.5)"},
      {"dfdBaseVII", "integer", "INTEGER", "pk % 7 - 3", "(-3, 0, 3)"},
      {"dfdBaseVII", "timestamp", "TEXT", "printf('2026-01-%02d 10:30:00', pk % 7 + 1)",
       "('2026-01-01 10:30:00', '2026-01-03 10:30:00')"},
      {"dfdBaseVII", "autoinc", "INTEGER", "", "(1, 7, 30)"},
      // Keys nearer to each other than the index's comparison tolerance,
      // both zeros, and whole numbers beyond a double's 53 bits: an equality
      // finds a key's first entry without a binary search where no key
      // before it is that near.
      {"dfVisualFoxPro", "double", "REAL", "1 + (pk % 4) * 1e-13 - (pk % 3) * 2",
       "(1, 1.0000000000001, -1)"},
      {"dfVisualFoxPro", "double", "REAL",
       "CASE pk % 3 WHEN 0 THEN 0.0 WHEN 1 THEN -0.0 ELSE pk END", "(0, -0.0, 5)"},
      {"dfVisualFoxPro", "numeric(20,0)", "INTEGER", "9007199254740992 + pk % 3",
       "(9007199254740993, 9007199254740994.0)"},
      {"dfdBaseVII", "numeric(20,0)", "INTEGER", "9007199254740992 + pk % 3 - (pk % 2) * 2",
       "(9007199254740993, 9007199254740990)"},
      {"dfdBaseVII", "numeric(12,4)", "REAL", "(pk % 5) * 0.0001 + (pk % 2) * 100",
       "(0.0001, 100.0004, 3)"},
      // Whole keys close together find their first entry by their offset
      // from the lowest: values in the gaps between keys, below and above
      // them, and beside them by a fraction find what a binary search finds.
      // Keys far apart, of both signs at the ends of their range, or mixed
      // with fractions take the hash map.
      {"dfdBaseIV", "numeric(8,0)", "INTEGER", "(pk % 7) * 3 + 10",
       "(10, 11, 28, 9, 100, 12.0, 12.5, 13.0000000000001)"},
      {"dfVisualFoxPro", "integer", "INTEGER", "(pk % 7) * 3 - 10", "(-10, -9, 8, -11, 9, 2)"},
      {"dfVisualFoxPro", "integer", "INTEGER", "(pk % 7 - 3) * 100000000",
       "(-300000000, 0, 300000000, 5)"},
      {"dfVisualFoxPro", "integer", "INTEGER",
       "CASE pk % 3 WHEN 0 THEN -2147483647 WHEN 1 THEN 2147483647 ELSE pk END",
       "(-2147483647, 2147483647, 4, 3)"},
      {"dfdBaseIV", "numeric(18,0)", "INTEGER",
       "CASE pk % 3 WHEN 0 THEN -900719925474099 WHEN 1 THEN 900719925474099 ELSE pk END",
       "(-900719925474099, 900719925474099, 4, 3)"},
      {"dfdBaseIV", "numeric(8,1)", "REAL", "(pk % 5) + (pk % 2) * 0.5", "(0, 0.5, 4.5, 2, 5, -1)"},
  };
  for (const TCase& c : kCases) {
    for (const char* indexOnReading : {"ikNative", "ikLocal"}) {
      SCOPED_TRACE(std::string(c.Format) + " " + c.Type + " " + indexOnReading);
      TTempDir dir;
      Connection =
          MakeConnection(c.Format, {std::string("IndexOnReading=") + indexOnReading}, dir.Path());
      Connection->Connect();
      TNativeTables native;
      Exec(std::string("CREATE TABLE t (pk numeric(6,0), c ") + c.Type + ")");
      native.Exec(std::string("CREATE TABLE t (pk INTEGER, c ") + c.NativeType + ")");
      Connection->StartTransaction();
      for (int pk = 1; pk <= 30; ++pk) {
        const std::string p = std::to_string(pk);
        if (*c.Value) {
          // The value as SQLite computes it, written as a literal on both sides.
          std::string value =
              native
                  .Query("SELECT quote(" + std::string(c.Value) + ") FROM (SELECT " + p + " AS pk)")
                  .at(0);
          Exec("INSERT INTO t VALUES (" + p + ", " + value + ")");
          native.Exec("INSERT INTO t VALUES (" + p + ", " + value + ")");
        } else {
          Exec("INSERT INTO t (pk) VALUES (" + p + ")");
          native.Exec("INSERT INTO t VALUES (" + p + ", " + p + ")");
        }
      }
      Connection->Commit();
      const std::string in = std::string("SELECT count(*) FROM t WHERE c IN ") + c.InList;
      for (const std::string& sql :
           {std::string("SELECT count(*) FROM t a JOIN t b ON a.c = b.c"),
            std::string("SELECT count(*) FROM t WHERE c IN (SELECT c FROM t WHERE pk < 5)"), in,
            std::string("SELECT a.pk, count(*) FROM t a JOIN t b ON b.c <= a.c GROUP BY 1")}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Query(sql), native.Query(sql));
      }
      Connection.reset();
    }
  }
}

// An "=" on a column of numbers is left to the source whole: the engine
// checks none of the rows the search gives. Every operand must then find
// exactly SQLite's rows: texts numeric affinity reads in every form (and
// those only the engine's own reading decides: "2.", ".5", many digits, an
// exponent past a double), texts that read as no number, a text operand
// without affinity, numbers, a blob and NULL, on columns whose keys a
// double cannot tell apart or an index compares within a tolerance, on
// every search road; and an UPDATE or DELETE so searched changes its rows
// and no other.
TEST_F(DBFMixedKeysTest, AnEqualityLeftToTheSourceFindsExactlyTheEnginesRows) {
  struct TCase {
    const char* Type;
    const char* NativeType;
    bool FoxProOnly;
    std::vector<const char*> Values;
  };
  const TCase kCases[] = {
      {"numeric(4,0)", "INTEGER", false, {"2", "0", "-2", "10", "999", "NULL"}},
      {"numeric(20,0)",
       "INTEGER",
       false,
       {"9007199254740992", "9007199254740993", "9007199254740994", "2", "1000000000000000",
        "NULL"}},
      {"numeric(10,2)", "REAL", false, {"2", "2.5", "0.5", "-0.5", "1000000.25", "NULL"}},
      {"integer", "INTEGER", true, {"2", "0", "-2", "10", "2147483647"}},
      {"double", "REAL", true, {"2", "2.5", "0.5", "1e15", "-0.0", "9007199254740992"}},
      {"currency", "REAL", true, {"2", "2.5", "0.5", "-2"}},
  };
  // 2 as numeric affinity reads it in several forms; forms the module
  // leaves to the engine's own reading; other numbers; texts that read as none.
  const std::vector<std::string> kTexts = {"2",
                                           " 2",
                                           "02",
                                           "2.0",
                                           "+2",
                                           "2e0",
                                           "2.",
                                           ".5",
                                           "5e-1",
                                           "9007199254740993.0",
                                           "9.007199254740993e15",
                                           "1e400",
                                           "-1e400",
                                           "12345678901234567890",
                                           "0.5",
                                           "2.5",
                                           "-0",
                                           "-0.0",
                                           "1e15",
                                           "1000000000000000",
                                           "9007199254740992",
                                           "9007199254740993",
                                           "2147483647",
                                           "1000000.25",
                                           "abc",
                                           "E01",
                                           "0x10",
                                           "2 x"};
  // Numbers, texts of numbers, and what finds no number.
  const std::vector<std::string> kLiterals = {"2",
                                              "2.0",
                                              "'2.0'",
                                              "'02'",
                                              "9007199254740993",
                                              "9007199254740992.0",
                                              "2.5",
                                              "1e999",
                                              "'9007199254740993.0'",
                                              "'1e400'",
                                              "'.5'",
                                              "x'32'",
                                              "NULL",
                                              "'abc'"};
  for (const TSearchRoad& road : kSearchRoads) {
    for (const TCase& c : kCases) {
      if (c.FoxProOnly && std::string(road.Format) != "dfVisualFoxPro") continue;
      SCOPED_TRACE(std::string(road.Format) + " " + road.IndexOnReading +
                   (road.Tag ? ", tags " : " ") + c.Type);
      TTempDir dir;
      Connection = MakeConnection(
          road.Format, {std::string("IndexOnReading=") + road.IndexOnReading}, dir.Path());
      Connection->Connect();
      TNativeTables native;
      Exec(std::string("CREATE TABLE t (pk numeric(6,0), c ") + c.Type + ")");
      native.Exec(std::string("CREATE TABLE t (pk INTEGER, c ") + c.NativeType + ")");
      Exec("CREATE TABLE o (k numeric(6,0), v char(24))");
      native.Exec("CREATE TABLE o (k INTEGER, v CHAR(24))");
      if (road.Tag) Exec("CREATE INDEX c ON t c");
      Connection->StartTransaction();
      int pk = 0;
      for (int copy = 0; copy < 2; ++copy) {
        for (const char* value : c.Values) {
          const std::string row = "(" + std::to_string(++pk) + ", " + value + ")";
          Exec("INSERT INTO t VALUES " + row);
          native.Exec("INSERT INTO t VALUES " + row);
        }
      }
      int k = 0;
      for (const std::string& text : kTexts) {
        const std::string row = "(" + std::to_string(++k) + ", '" + text + "')";
        Exec("INSERT INTO o VALUES " + row);
        native.Exec("INSERT INTO o VALUES " + row);
      }
      Connection->Commit();
      std::vector<std::string> queries = {
          "SELECT o.k, t.pk FROM o CROSS JOIN t ON t.c = o.v ORDER BY 1, 2",
          "SELECT o.k, t.pk FROM o CROSS JOIN t ON t.c = +o.v ORDER BY 1, 2",
          "SELECT o.k, t.pk FROM o CROSS JOIN t ON o.v = t.c AND t.pk > 2 ORDER BY 1, 2",
          "SELECT t.pk, u.pk FROM t CROSS JOIN t u ON u.c = t.c ORDER BY 1, 2",
          "SELECT o.k FROM o WHERE EXISTS (SELECT 1 FROM t WHERE t.c = o.v) ORDER BY 1",
      };
      for (const std::string& literal : kLiterals)
        queries.push_back(std::string("SELECT pk FROM t WHERE c = ") + literal + " ORDER BY 1");
      for (const std::string& sql : queries) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(Query(sql), native.Query(sql));
      }
      for (const std::string& sql :
           {std::string("UPDATE t SET pk = pk + 100 WHERE c = '2.0'"),
            std::string("DELETE FROM t WHERE c = '9007199254740993.0'"),
            std::string("DELETE FROM t WHERE c = (SELECT v FROM o WHERE k = 8)"),
            std::string("UPDATE t SET pk = pk + 1000 WHERE c = x'32' OR c = 'abc'")}) {
        SCOPED_TRACE(sql);
        Exec(sql);
        native.Exec(sql);
        EXPECT_EQ(Query("SELECT pk FROM t ORDER BY 1"),
                  native.Query("SELECT pk FROM t ORDER BY 1"));
      }
      Connection.reset();
    }
  }
}

}  // namespace
}  // namespace vex::test
