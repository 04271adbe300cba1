// Conditions on table-file columns through the Direct road: whatever the data
// source evaluates in the engine's place (scans, local indexes, index tags)
// gives the rows the engine gives over a native table holding the same
// values as the engine sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "CRVirtualQuery.h"
#include "DBFDirectSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

class DBFConditionsTest : public DBFDirectTest {
 protected:
  // The first column of a query's rows, read straight from the Direct
  // connection's engine: the many comparisons below skip the record set
  // (which reopens every table file per query), not the data sources.
  std::vector<std::string> EngineRows(const std::string& sql) {
    sqlite3* db = Dbf().DirectConnection()->Handle();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw Exception(sql + ": " + sqlite3_errmsg(db));
    std::vector<std::string> rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row += (i > 0 ? "|" : "") + std::string(text ? text : "NULL");
      }
      rows.push_back(row);
    }
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw Exception(sql + ": " + message);
    return rows;
  }

  // Expects the rows of a condition over table t as the engine gives them
  // over the same rows where nothing reaches the data source (a subquery
  // with a limit, which the engine reads whole); their count.
  size_t SameAsTheEngine(const std::string& condition, const std::string& columns = "rowid") {
    SCOPED_TRACE(condition);
    const auto rows =
        EngineRows("SELECT " + columns + " FROM t WHERE " + condition + " ORDER BY 1");
    EXPECT_EQ(rows, EngineRows("SELECT " + columns + " FROM (SELECT rowid, * FROM t LIMIT -1) " +
                               "WHERE " + condition + " ORDER BY 1"));
    return rows.size();
  }

  // The folder's file whose name ends in the extension (any case).
  std::string FolderFile(const std::string& extension) {
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return char(std::tolower(c)); });
      if (name.size() > extension.size() &&
          name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        return entry.path().string();
    }
    ADD_FAILURE() << "no " << extension << " file";
    return {};
  }

  void ClearFolder() {
    Connection->Disconnect();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
};

// Memo (a blob to the engine), character, numeric with and without
// decimals, date and logical fields, NULLs among them.
const char* const kRows[] = {
    "('a', 'a', 1.5, 1, '2020-01-05', 1)",
    "('b', 'b', -1, 5, '2019-12-31', 0)",
    "('c text', 'abc', 10, 10, '2020-01-05', 1)",
    "('5', '5', 5, -3, '2021-06-30', 0)",
    "(null, '05', 0, 0, null, null)",
    "('B', ' x', null, null, '2020-01-06', 1)",
    "('Мир', 'мир', 1.25, 2, '1999-01-01', 0)",
    "('', null, 2.5, 7, '2020-01-04', 1)",
};

const char* const kColumns[] = {"M", "C", "N", "I", "D", "L", "rowid"};

const char* const kOperands[] = {
    "'b'",        "'a'", "'abc'", "''", "'5'", "'05'", "'1.5'", "' x'",    "'Мир'", "'2020-01-05'",
    "'2020-1-5'", "5",   "1.5",   "0",  "-1",  "10",   "x'62'", "x'6320'", "null"};

const char* const kOperators[] = {"=", "<>", "<", "<=", ">", ">="};

// A native table k whose columns bring their own affinity to a join term:
// the data source sees only the value, not whether the engine converts it.
const char* const kJoinColumns[] = {"IV", "TV", "BV", "NV"};

TEST_F(DBFConditionsTest, EveryOperatorGivesTheEnginesRows) {
  const struct {
    const char* name;
    const char* format;
    const char* indexOnReading;
    bool tags;
  } setups[] = {
      {"scan", "dfdBaseIII", "ikNative", false},
      {"MDX tags", "dfdBaseIV", "ikNative", true},
      {"CDX tags", "dfFoxPro2", "ikNative", true},
      {"local index", "dfdBaseIII", "ikLocal", false},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    Open(setup.format, {std::string("IndexOnReading=") + setup.indexOnReading});
    Exec("CREATE TABLE t (M memo, C char(6), N numeric(8,2), I numeric(5), D date, L logical)");
    for (const char* row : kRows) Exec(std::string("INSERT INTO t VALUES ") + row);
    if (setup.tags) {
      for (const char* column : {"C", "N", "I", "D"})
        Exec(std::string("CREATE INDEX T") + column + " ON t " + column);
    }
    // The native copy holds what the engine reads from the table file, in
    // columns of the same affinity.
    TCRVirtualConnection& engine = *Dbf().DirectConnection();
    engine.ExecCommand("CREATE TABLE n AS SELECT rowid AS R, * FROM t");
    engine.ExecCommand("CREATE TABLE k (IV integer, TV text, BV blob, NV numeric)");
    engine.ExecCommand(
        "INSERT INTO k VALUES (5, '5', x'35', '1.5'), (1, 'a', x'61', 'abc'), "
        "(10, '10', x'6320', 10), (0, '05', x'62', '2020-01-05')");
    ASSERT_EQ(Query("SELECT count(*) FROM n"), std::vector<std::string>{"8"});

    auto same = [&](const std::string& condition) {
      SCOPED_TRACE(condition);
      std::string onTable = condition, onNative = condition;
      if (condition.rfind("rowid", 0) == 0) {
        onTable.replace(0, 5, "t.rowid");
        onNative.replace(0, 5, "n.R");
      }
      const auto rows = EngineRows("SELECT t.rowid FROM t WHERE " + onTable + " ORDER BY 1");
      EXPECT_EQ(rows, EngineRows("SELECT R FROM n WHERE " + onNative + " ORDER BY 1"));
      return rows.size();
    };
    size_t found = 0;
    // LIKE reads text: over the memo and the character field (a number's
    // text would show how the copy stored it, not the condition).
    for (const char* column : {"M", "C"})
      for (const char* pattern : {"'a%'", "'5'", "'%x'"})
        same(std::string(column) + " LIKE " + pattern);
    for (const char* column : kColumns) {
      for (const char* op : kOperators)
        for (const char* operand : kOperands)
          found += same(std::string(column) + " " + op + " " + operand);
      for (const char* other : {" IS NULL", " IS NOT NULL"}) same(std::string(column) + other);
    }
    // Terms whose other side is a column of another table, which the engine
    // reads in the join's inner loop.
    for (const char* column : kColumns) {
      for (const char* op : kOperators) {
        for (const char* other : kJoinColumns) {
          const std::string term = std::string(column) + " " + op + " k." + other;
          std::string onNative = term;
          if (onNative.rfind("rowid", 0) == 0) onNative.replace(0, 5, "R");
          SCOPED_TRACE(term);
          EXPECT_EQ(EngineRows("SELECT k.rowid, t.rowid FROM k CROSS JOIN t WHERE t." + term +
                               " ORDER BY 1, 2"),
                    EngineRows("SELECT k.rowid, n.R FROM k CROSS JOIN n WHERE n." + onNative +
                               " ORDER BY 1, 2"));
        }
      }
    }
    // The cases are not vacuous: many conditions take rows.
    EXPECT_GT(found, 500u);
    Connection->Disconnect();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
}

// A memo is text to the engine: its comparisons answer as over a TEXT
// column. As a blob, "m = 'b'" found nothing and "m > 'b'" every row.
TEST_F(DBFConditionsTest, AMemoIsTextToTheEngine) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (m memo)");
  for (const char* value : {"'a'", "'b'", "'c'", "null"})
    Exec(std::string("INSERT INTO t VALUES (") + value + ")");
  EXPECT_EQ(Query("SELECT rowid FROM t WHERE m > 'b' ORDER BY 1"), std::vector<std::string>{"3"});
  EXPECT_EQ(Query("SELECT rowid FROM t WHERE m = 'b'"), std::vector<std::string>{"2"});
  EXPECT_EQ(Query("SELECT rowid FROM t WHERE m < 'z' ORDER BY 1"),
            (std::vector<std::string>{"1", "2", "3"}));
}

// Terms under the engine's collations: NOCASE and RTRIM on either side of
// every operator and in IN lists, with and without tags and local indexes.
// The data source answered them as BINARY: "C = 'ABC' COLLATE NOCASE" found
// only 'ABC', "C = 'abc  ' COLLATE RTRIM" nothing.
TEST_F(DBFConditionsTest, EveryCollationGivesTheEnginesRows) {
  const struct {
    const char* name;
    const char* format;
    const char* indexOnReading;
    bool tags;
  } setups[] = {
      {"scan", "dfdBaseIV", "ikNative", false},
      {"MDX tags", "dfdBaseIV", "ikNative", true},
      {"CDX tags", "dfVisualFoxPro", "ikNative", true},
      {"local index", "dfdBaseIII", "ikLocal", false},
  };
  const char* const values[] = {"'abc'",
                                "'ABC'",
                                "'Abc'",
                                "'b'",
                                "'B'",
                                "' abc'",
                                "'a_c'",
                                "'_'",
                                "'AB'",
                                "'5'",
                                "'05'",
                                "null",
                                "'a' || char(0) || 'b'"};
  const char* const operands[] = {"'ABC'",
                                  "'abc'",
                                  "'a'",
                                  "'B'",
                                  "'abc  '",
                                  "'ABC '",
                                  "' ABC'",
                                  "'_'",
                                  "'ab '",
                                  "5",
                                  "'5 '",
                                  "x'6162'",
                                  "'A' || char(0) || 'c'",
                                  "'abc' || char(9)"};
  const char* const collations[] = {"", " COLLATE NOCASE", " COLLATE RTRIM", " COLLATE BINARY",
                                    " COLLATE nocase"};
  const char* const lists[] = {"(NULL, '100', X'6162', 'B')", "('abc ', 'b', 'AB  ')",
                               "('ABC' COLLATE NOCASE, 'b')", "('abc  ' COLLATE RTRIM, 5)"};
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    Open(setup.format, {std::string("IndexOnReading=") + setup.indexOnReading});
    Exec("CREATE TABLE t (C char(6), N numeric(5))");
    int number = 0;
    for (const char* value : values)
      Exec(std::string("INSERT INTO t VALUES (") + value + ", " + std::to_string(number++) + ")");
    if (setup.tags) {
      Exec("CREATE INDEX TC ON t C");
      Exec("CREATE INDEX TN ON t N");
    }
    size_t found = 0;
    for (const char* column : {"C", "N"}) {
      for (const char* collation : collations) {
        for (const char* op : kOperators) {
          for (const char* operand : operands) {
            const std::string c = column, o = operand;
            found += SameAsTheEngine(c + collation + " " + op + " " + o);
            found += SameAsTheEngine(c + " " + op + " " + o + collation);
            found += SameAsTheEngine(o + collation + " " + op + " " + c);
          }
        }
        for (const char* list : lists) {
          found += SameAsTheEngine(std::string(column) + collation + " IN " + list);
          found += SameAsTheEngine(std::string(column) + collation + " NOT IN " + list);
        }
      }
    }
    // Two terms, one under NOCASE: the other may still use the index.
    found += SameAsTheEngine("C = 'ABC' COLLATE NOCASE AND N >= 0");
    found += SameAsTheEngine("N = 1 AND C = 'abc' COLLATE NOCASE");
    found += SameAsTheEngine("C = 'abc' AND C = 'ABC' COLLATE NOCASE");
    // The report's cases.
    EXPECT_EQ(SameAsTheEngine("C = 'ABC' COLLATE NOCASE"), 3u);
    EXPECT_EQ(SameAsTheEngine("C = 'abc  ' COLLATE RTRIM"), 1u);
    EXPECT_EQ(SameAsTheEngine("C COLLATE NOCASE IN (NULL, '100', X'6162', 'B')"), 2u);
    EXPECT_GT(found, 1000u);
    ClearFolder();
  }
}

// A character field whose stored value ends in bytes at or below the blank
// (a tab, or the zero bytes some writers pad with) reaches the engine
// without them, while its tag key holds them: "NAME = 'abc'" through the tag
// missed the rows "NAME || '' = 'abc'" finds.
TEST_F(DBFConditionsTest, TrailingBytesBelowTheBlankAreFoundThroughTags) {
  const struct {
    const char* name;
    const char* format;
    bool descending;  // an MDX tag in descending order
  } setups[] = {{"MDX", "dfdBaseIV", false},
                {"descending MDX", "dfdBaseIV", true},
                {"CDX", "dfVisualFoxPro", false}};
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    const bool mdx = std::string(setup.format) == "dfdBaseIV";
    Open(setup.format);
    Exec("CREATE TABLE t (NAME char(6), K numeric(3))");
    Exec("CREATE INDEX TNAME ON t NAME");
    if (setup.descending) {
      // The key format byte of the tag's index header, whose page the first
      // tag slot names.
      Connection->Disconnect();
      const std::string index = FolderFile(".mdx");
      std::string bytes = ReadFileBytes(index);
      bytes[ReadLE32(ByteSpan(bytes), 512 + 32) * 512 + 8] |= char(0x08);
      WriteFileBytes(index, bytes);
      Connection->Connect();
    }
    for (const char* row : {"('abc' || char(9), 1)", "('abc', 2)", "('abd', 3)", "('zzz', 4)",
                            "('ab' || char(9) || 'c', 5)", "(char(9), 6)", "('ab', 7)"})
      Exec(std::string("INSERT INTO t VALUES ") + row);
    // Row 4 padded with zero bytes in the table file, and in the MDX key.
    Connection->Disconnect();
    const std::string table = FolderFile(".dbf");
    std::string bytes = ReadFileBytes(table);
    const size_t header = ReadLE16(ByteSpan(bytes), 8), record = ReadLE16(ByteSpan(bytes), 10);
    const size_t at = header + 3 * record + 1;
    ASSERT_EQ(bytes.substr(at, 6), "zzz   ");
    bytes.replace(at, 6, std::string("zzz\0\0\0", 6));
    WriteFileBytes(table, bytes);
    if (mdx) {
      const std::string index = FolderFile(".mdx");
      std::string keys = ReadFileBytes(index);
      const size_t key = keys.find("zzz   ");
      ASSERT_NE(key, std::string::npos);
      keys.replace(key, 6, std::string("zzz\0\0\0", 6));
      WriteFileBytes(index, keys);
    }
    Connection->Connect();
    ASSERT_EQ(Query("SELECT count(*) FROM t"), std::vector<std::string>{"7"});
    for (const char* text : {"'abc'", "'zzz'", "''", "'ab'", "'abd'"}) {
      SCOPED_TRACE(text);
      const std::string name = std::string("NAME = ") + text;
      EXPECT_EQ(
          EngineRows("SELECT K FROM t WHERE " + name + " ORDER BY 1"),
          EngineRows(std::string("SELECT K FROM t WHERE NAME || '' = ") + text + " ORDER BY 1"));
      for (const char* op : kOperators)
        SameAsTheEngine(std::string("NAME ") + op + " " + text, "K");
    }
    EXPECT_EQ(EngineRows("SELECT K FROM t WHERE NAME = 'abc' ORDER BY 1"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(EngineRows("SELECT K FROM t WHERE NAME = 'zzz'"), std::vector<std::string>{"4"});
    EXPECT_EQ(EngineRows("SELECT K FROM t WHERE NAME = ''"), std::vector<std::string>{"6"});
    ClearFolder();
  }
}

// A numeric field with decimals may hold more digits than a double keeps
// (another program's text): the engine sees the double they round to, the
// tag's dBase key the digits. "R = 0.1" through the tag missed the rows
// whose texts 0.10000000000000001 and 0.099999999999999999 read as 0.1.
TEST_F(DBFConditionsTest, DecimalsBeyondADoubleAreFoundThroughTags) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending tag" : "ascending tag");
    Open("dfdBaseIV");
    Exec("CREATE TABLE t (R numeric(20, 18), K numeric(3))");
    int key = 0;
    for (const char* value : {"0.1", "0.1", "0.2", "-0.1", "1.5", "100", "0", "null"})
      Exec(std::string("INSERT INTO t VALUES (") + value + ", " + std::to_string(++key) + ")");
    // The first two rows' digits as another program wrote them.
    Connection->Disconnect();
    const std::string table = FolderFile(".dbf");
    std::string bytes = ReadFileBytes(table);
    const size_t header = ReadLE16(ByteSpan(bytes), 8), record = ReadLE16(ByteSpan(bytes), 10);
    bytes.replace(header + 1, 20, " 0.10000000000000001");
    bytes.replace(header + record + 1, 20, "0.099999999999999999");
    WriteFileBytes(table, bytes);
    Connection->Connect();
    Exec("CREATE INDEX TR ON t R");
    if (descending) {
      Connection->Disconnect();
      const std::string index = FolderFile(".mdx");
      std::string keys = ReadFileBytes(index);
      keys[ReadLE32(ByteSpan(keys), 512 + 32) * 512 + 8] |= char(0x08);
      WriteFileBytes(index, keys);
      Connection->Connect();
      // The tag is built again in its new order.
      Exec("REINDEX t");
    }
    ASSERT_EQ(Query("SELECT count(*) FROM t"), std::vector<std::string>{"8"});
    EXPECT_EQ(EngineRows("SELECT K FROM t WHERE R = 0.1 ORDER BY 1"),
              (std::vector<std::string>{"1", "2"}));
    size_t found = 0;
    for (const char* op : kOperators) {
      for (const char* operand : {"0.1", "0.09999999999999999", "0.10000000000000002", "-0.1",
                                  "1.5", "'1.5'", "100", "1", "0", "-1e-300", "1e-300"})
        found += SameAsTheEngine(std::string("R ") + op + " " + operand, "K");
    }
    EXPECT_GT(found, 20u);
    ClearFolder();
  }
}

// Whole numbers of N and F fields without decimals read as 64-bit integers,
// not through a double (12345678901234567 came back as ...568), and the tags
// find them as the engine compares them, against integers and doubles.
TEST_F(DBFConditionsTest, WholeNumbersOfSixtyFourBitsAreExact) {
  const struct {
    const char* name;
    const char* format;
    const char* indexOnReading;
    std::vector<const char*> tags;
  } setups[] = {
      {"dBase IV", "dfdBaseIV", "ikNative", {}},
      // dBase IV builds no keys of F fields.
      {"MDX tags", "dfdBaseIV", "ikNative", {"N"}},
      {"Visual FoxPro", "dfVisualFoxPro", "ikNative", {}},
      {"CDX tags", "dfVisualFoxPro", "ikNative", {"N", "F"}},
      {"local index", "dfdBaseIV", "ikLocal", {}},
  };
  const char* const numbers[] = {"12345678901234567",
                                 "12345678901234568",
                                 "-12345678901234567",
                                 "9223372036854775807",
                                 "-9223372036854775808",
                                 "9007199254740993",
                                 "9007199254740992",
                                 "1152921504606846990",
                                 "5",
                                 "0",
                                 "9999999999999999999"};
  // Doubles beyond 2^53, beyond 64 bits, and beyond what the dBase key's
  // exponent byte holds.
  const char* const operands[] = {"12345678901234567",
                                  "12345678901234568",
                                  "12345678901234567.0",
                                  "-12345678901234567",
                                  "9007199254740993",
                                  "9007199254740992.0",
                                  "1152921504606846976.0",
                                  "9223372036854775807",
                                  "9.3e18",
                                  "-9.3e18",
                                  "1e250",
                                  "-1e250",
                                  "1e-300",
                                  "1e-250",
                                  "-1e-250",
                                  "5",
                                  "4.5",
                                  "'12345678901234567'"};
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    Open(setup.format, {std::string("IndexOnReading=") + setup.indexOnReading});
    Exec("CREATE TABLE t (N numeric(20), F float(20), K numeric(3))");
    int key = 0;
    for (const char* number : numbers) {
      Exec(std::string("INSERT INTO t VALUES (") + number + ", " + number + ", " +
           std::to_string(++key) + ")");
    }
    for (const char* column : setup.tags)
      Exec(std::string("CREATE INDEX T") + column + " ON t " + column);
    // Read back exactly, by the engine and through the record set.
    std::vector<std::string> expected;
    for (const char* number : numbers) expected.push_back(std::string(number) + "|" + number);
    // The last literal is a double to the engine: the field holds 10^19,
    // beyond 64 bits, which comes back as that double (it made every query
    // of the table fail).
    expected.back() = "1.0e+19|1.0e+19";
    EXPECT_EQ(EngineRows("SELECT N, F FROM t ORDER BY K"), expected);
    // A record set shows a number column without decimals wider than 15
    // digits in an FMTBCD field: every digit.
    EXPECT_EQ(Query("SELECT N FROM t WHERE K = 1"), std::vector<std::string>{"12345678901234567"});
    EXPECT_EQ(EngineRows("SELECT K FROM t WHERE N = 12345678901234567"),
              std::vector<std::string>{"1"});
    size_t found = 0;
    for (const char* column : {"N", "F"})
      for (const char* op : kOperators)
        for (const char* operand : operands)
          found += SameAsTheEngine(std::string(column) + " " + op + " " + operand, "K");
    EXPECT_GT(found, 200u);
    ClearFolder();
  }
}

}  // namespace
}  // namespace vex::test
