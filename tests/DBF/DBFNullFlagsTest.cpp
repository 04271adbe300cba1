// Visual FoxPro null flags read through TVexConnection: each nullable
// column is null by its bit alone (varchar and varbinary too), a varchar
// keeps the length it was stored with, and an empty memo that is not null
// reads as another writer (python3-dbf) wrote it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "TempDir.h"

namespace vex::test {
namespace {

using DBFNullFlags = DBFDirectTest;

TEST_F(DBFNullFlags, VarcharAndVarbinaryKeepTheirNullAndTheirLength) {
  Open("dfVisualFoxPro");
  Exec("CREATE TABLE t8n (ID integer, V varchar(10), C char(10), Q varbinary(6))");
  Exec("INSERT INTO t8n VALUES (1, 'ab  ', 'x', 'q')");
  Exec("INSERT INTO t8n VALUES (2, NULL, NULL, NULL)");
  Exec("INSERT INTO t8n VALUES (3, '', '', '')");
  Exec("INSERT INTO t8n VALUES (4, 'full  len ', 'y', 'q')");
  const char* select = "SELECT ID, V, C, Q IS NULL, length(Q) FROM t8n ORDER BY ID";
  EXPECT_EQ(Query(select), (std::vector<std::string>{"1|ab  |x|0|1", "2|NULL|NULL|1|NULL",
                                                     "3|||0|0", "4|full  len |y|0|1"}));
  Exec("UPDATE t8n SET V = NULL, Q = NULL WHERE ID IN (1, 3)");
  Exec("UPDATE t8n SET V = 'c ', C = NULL WHERE ID = 2");
  const std::vector<std::string> after = {"1|NULL|x|1|NULL", "2|c |NULL|1|NULL", "3|NULL||1|NULL",
                                          "4|full  len |y|0|1"};
  EXPECT_EQ(Query(select), after);
  Reconnect();
  EXPECT_EQ(Query(select), after);
  EXPECT_EQ(Query("SELECT ID FROM t8n WHERE V IS NULL ORDER BY ID"),
            (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Query("SELECT ID FROM t8n WHERE V = 'c '"), std::vector<std::string>{"2"});
  EXPECT_EQ(Query("SELECT ID FROM t8n WHERE V = 'c'"), std::vector<std::string>{});
}

// python3-dbf leaves a memo it was given no text for without a block and
// with its null flag clear, and reads it as empty text. (It numbers the null
// flags by field position: no flag is set here, those of ours below are.)
TEST_F(DBFNullFlags, AnEmptyMemoReadsAsItsWriterWroteIt) {
  RunPython(
      "import dbf, os\n"
      "os.chdir('" +
      Dir.Path() +
      "')\n"
      "t = dbf.Table('pm', 'ID I; M M NULL; C C(5) NULL', dbf_type='vfp', codepage='cp1251')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append((1, None, 'a'))\n"
      "t.append((2, 'x', None))\n"
      "t.append((3, '', ''))\n"
      "t.close()\n");
  const std::vector<std::string> written = RunPython(
      "import dbf\n"
      "t = dbf.Table('" +
      Dir.File("pm.dbf") +
      "')\n"
      "t.open()\n"
      "def text(v):\n"
      "    return 'NULL' if v is None or v is dbf.Null else \"'%s'\" % v.rstrip()\n"
      "for r in t:\n"
      "    print('%d|%s|%s' % (r[0], text(r[1]), text(r[2])))\n");
  ASSERT_EQ(written, (std::vector<std::string>{"1|''|'a'", "2|'x'|''", "3|''|''"}));
  Open("dfVisualFoxPro");
  // quote() tells an empty text from NULL, which a record set's memo does not.
  EXPECT_EQ(Query("SELECT ID, quote(M), quote(C) FROM pm ORDER BY ID"), written);
  EXPECT_EQ(Query("SELECT ID FROM pm WHERE M IS NULL"), std::vector<std::string>{});

  // Ours: a memo whose flag is set reads NULL, one whose flag is clear
  // never does.
  Exec("CREATE TABLE om (ID integer, M memo, C char(5))");
  Exec("INSERT INTO om VALUES (1, '', 'a')");
  Exec("INSERT INTO om VALUES (2, NULL, NULL)");
  Exec("INSERT INTO om VALUES (3, 'x', '')");
  EXPECT_EQ(Query("SELECT ID, quote(M), quote(C) FROM om ORDER BY ID"),
            (std::vector<std::string>{"1|''|'a'", "2|NULL|NULL", "3|'x'|''"}));
  Exec("UPDATE om SET M = '' WHERE ID = 2");
  Exec("UPDATE om SET M = NULL WHERE ID = 3");
  EXPECT_EQ(Query("SELECT ID, quote(M) FROM om ORDER BY ID"),
            (std::vector<std::string>{"1|''", "2|''", "3|NULL"}));
}

}  // namespace
}  // namespace vex::test
