// Tables other tools write open whole. GDAL writes a date without a value as
// "00000000" (python3-dbf writes blanks, which read as null already), and its
// readers read null: every road of ours does too, as the sqlite3 command reads
// a native table of the same rows. Other text in a date field is refused,
// saying where it lies. A dBase IV table without a memo has the version byte
// of dBase III (0x03): its F fields open it as dBase IV whatever DBFFormat
// asks, as dbfread reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBFOtherToolsSupport.h"
#include "DBFTestSupport.h"
#include "ODBCServices.h"

namespace vex::test {
namespace {

// Rows ID 1 to 4 of every table here: BORN of row 2 holds no value.
const char* const kNativeRows =
    "CREATE TABLE d (ID, BORN, NAME);"
    "INSERT INTO d VALUES (1, '2020-01-02', 'a'), (2, NULL, 'b'), (3, '1999-12-31', 'c'),"
    " (4, '2020-01-02', 'd');";

const char* const kStatements[] = {
    "SELECT ID, quote(BORN), NAME FROM d ORDER BY ID",
    "SELECT count(BORN), min(BORN), max(BORN), count(*) FROM d",
    "SELECT a.ID, b.ID FROM d a JOIN d b ON a.BORN = b.BORN ORDER BY a.ID, b.ID",
    "SELECT ID FROM d WHERE BORN IS NULL",
    "SELECT ID FROM d WHERE BORN = '2020-01-02' ORDER BY ID",
};

struct TToolCase {
  const char* name;
  const char* format;                          // the DBFFormat option that opens it
  bool tags;                                   // whether that format keeps tags
  std::function<void(const TTempDir&)> write;  // writes d.dbf
};

// python3-dbf writes the rows with a blank date; the date is then made the
// zeros GDAL writes.
void WriteWithOgr2ogr(const TTempDir& dir) {
  WriteFileBytes(dir.File("d.csv"),
                 "ID,BORN,NAME\n1,2020-01-02,a\n2,,b\n3,1999-12-31,c\n4,2020-01-02,d\n");
  RunOrFail("ogr2ogr -f 'ESRI Shapefile' -oo AUTODETECT_TYPE=YES " + dir.File("d.dbf") + " " +
            dir.File("d.csv"));
}

void WriteWithPythonDbf(const TTempDir& dir, const std::string& kind) {
  RunPython(
      "import dbf, datetime, os\n"
      "os.chdir('" +
      dir.Path() +
      "')\n"
      "t = dbf.Table('d', 'ID N(4,0); BORN D; NAME C(10); NOTE M', dbf_type='" +
      kind +
      "')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append((1, datetime.date(2020, 1, 2), 'a', 'x'))\n"
      "t.append((2, None, 'b', 'x'))\n"
      "t.append((3, datetime.date(1999, 12, 31), 'c', 'x'))\n"
      "t.append((4, datetime.date(2020, 1, 2), 'd', 'x'))\n"
      "t.close()\n");
  PutFieldText(dir.File("d.dbf"), 2, "BORN", "00000000");
}

const TToolCase kTools[] = {
    {"ogr2ogr from a CSV with an empty date", "dfdBaseVII", false, WriteWithOgr2ogr},
    {"ogr2ogr's table as dBase IV", "dfdBaseIV", true, WriteWithOgr2ogr},
    {"python3-dbf, dBase III", "dfdBaseIII", false,
     [](const TTempDir& dir) { WriteWithPythonDbf(dir, "db3"); }},
    {"python3-dbf, FoxPro", "dfFoxPro2", true,
     [](const TTempDir& dir) { WriteWithPythonDbf(dir, "fp"); }},
    {"python3-dbf, Visual FoxPro", "dfVisualFoxPro", true,
     [](const TTempDir& dir) { WriteWithPythonDbf(dir, "vfp"); }},
};

class DBFToolTables : public DBFOtherToolsTest {};

TEST_F(DBFToolTables, ADateOfZerosReadsAsNullOnEveryRoad) {
  for (const TToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    tool.write(Dir);
    ASSERT_NE(ReadFileBytes(Dir.File("d.dbf")).find("00000000"), std::string::npos);
    Open(tool.format);
    ExpectAnswersOfNativeRows(kStatements, kNativeRows);

    // A dataset's fields, sorted on the column and searched by it.
    for (const char* sort : {"", "BORN"}) {
      auto query = NewQuery("SELECT ID, BORN FROM d ORDER BY ID");
      query->SetIndexFieldNames(sort);
      query->Open();
      std::vector<std::string> nulls;
      for (; !query->Eof(); query->Next())
        nulls.push_back(query->FieldByName("ID")->AsString() + ":" +
                        std::to_string(query->FieldByName("BORN")->IsNull()));
      std::sort(nulls.begin(), nulls.end());
      EXPECT_EQ(nulls, (std::vector<std::string>{"1:0", "2:1", "3:0", "4:0"})) << sort;
      EXPECT_TRUE(query->Locate("BORN", Variant::Null(), 0)) << sort;
      EXPECT_EQ(query->FieldByName("ID")->AsString(), "2");
      EXPECT_TRUE(query->Locate("BORN", Variant::FromDateTime(EncodeDate(1999, 12, 31)), 0));
      EXPECT_EQ(query->FieldByName("ID")->AsString(), "3");
    }

    // A dump writes no value.
    auto dump = Construct<TCustomODBCDump>(nullptr);
    dump->SetConnection(Connection.get());
    dump->SetTableNames("d");
    dump->Backup();
    const std::string script = dump->SQL().Text();
    EXPECT_NE(script.find("NULL, 'b'"), std::string::npos) << script;
    dump.reset();

    // A tag on the column keys the row as no value: its change finds it.
    if (!tool.tags) {
      RemoveFiles();
      continue;
    }
    Exec("CREATE INDEX BTAG ON d BORN");
    ExpectAnswersOfNativeRows(kStatements, kNativeRows);
    Exec("UPDATE d SET BORN = '2001-02-03' WHERE ID = 2");
    EXPECT_EQ(Query("SELECT ID FROM d WHERE BORN = '2001-02-03'"), std::vector<std::string>{"2"});
    EXPECT_EQ(Query("SELECT ID FROM d WHERE BORN > '2000-01-01' ORDER BY BORN, ID"),
              (std::vector<std::string>{"2", "1", "4"}));
    RemoveFiles();
  }
}

TEST_F(DBFToolTables, OtherTextInADateIsRefusedWithWhereItLies) {
  for (const char* text : {"2020x102", "20201399", "-0000000", "0000000x"}) {
    SCOPED_TRACE(text);
    kTools[0].write(Dir);  // ogr2ogr's table
    PutFieldText(Dir.File("d.dbf"), 3, "BORN", text);
    Open("dfdBaseIII");
    const std::string expected = std::string("d.dbf: field BORN of record 3 holds '") + Trim(text) +
                                 "', which is not a date";
    EXPECT_NE(ErrorOf([&] { Query("SELECT ID, BORN FROM d"); }).find(expected), std::string::npos);
    EXPECT_NE(ErrorOf([&] { Query("SELECT count(BORN) FROM d"); }).find(expected),
              std::string::npos);
    RemoveFiles();
  }
}

// python3-dbf writes a dBase III table; its N column made F is the dBase IV
// table without a memo that dBase IV writers leave (version byte 0x03).
TEST_F(DBFToolTables, ADBaseIVTableOpensByItsFieldsWhateverDBFFormatAsks) {
  RunPython(
      "import dbf, os\n"
      "os.chdir('" +
      Dir.Path() +
      "')\n"
      "t = dbf.Table('par_db4', 'NAME C(10); AREA N(12,3)', dbf_type='db3')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('a', 1.5))\n"
      "t.append(('b', 1234567.125))\n"
      "t.close()\n");
  std::string bytes = ReadFileBytes(Dir.File("par_db4.dbf"));
  ASSERT_EQ(uint8_t(bytes[0]), 0x03);
  ASSERT_EQ(bytes[32 + 32 + 11], 'N');
  bytes[32 + 32 + 11] = 'F';
  WriteFileBytes(Dir.File("par_db4.dbf"), bytes);
  const std::vector<std::string> expected{"a|1.5", "b|1234567.125"};
  ASSERT_EQ(RunPython("import dbfread\n"
                      "for r in dbfread.DBF('" +
                      Dir.File("par_db4.dbf") +
                      "'):\n"
                      "    print('%s|%s' % (r['NAME'], r['AREA']))\n"),
            expected);
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfdBaseV", "dfdBaseVII", "dfFoxPro2",
                             "dfVisualFoxPro", "dfHiPerSix"}) {
    SCOPED_TRACE(format);
    Open(format);
    EXPECT_EQ(Query("SELECT NAME, AREA FROM par_db4 ORDER BY NAME"), expected);
    Exec("UPDATE par_db4 SET AREA = AREA * 2 WHERE NAME = 'a'");
    Exec("UPDATE par_db4 SET AREA = AREA / 2 WHERE NAME = 'a'");
    Connection.reset();
  }
  // The file keeps its version byte and its F field.
  bytes = ReadFileBytes(Dir.File("par_db4.dbf"));
  EXPECT_EQ(uint8_t(bytes[0]), 0x03);
  EXPECT_EQ(bytes[32 + 32 + 11], 'F');
}

// A dump of a table restores into the folder it came from: every column type
// of each format, logical values true, false and none among them, as the
// rows read before.
TEST_F(DBFToolTables, ADumpRestoresEveryColumnTypeOfEachFormat) {
  struct TFormatCase {
    const char* format;
    const char* columns;  // after ID numeric(4)
    const char* rows;     // values after the ID, three rows
  };
  const TFormatCase cases[] = {
      {"dfdBaseIII", "NAME char(12), AREA numeric(12,3), BORN date, OK logical, NOTE memo",
       "('Дом ''у'' реки', -1234567.125, '2024-02-29', 1, 'первая'),"
       "('', 0, '0001-01-01', 0, ''),"
       "(NULL, NULL, NULL, NULL, NULL)"},
      {"dfdBaseIV", "NAME char(12), AREA float(20,4), BORN date, OK logical, NOTE memo",
       "('Дом', 99999999.5, '1999-12-31', 0, 'x'),"
       "('b', -0.0001, '2024-01-01', 1, 'многострочный\r\nтекст'),"
       "(NULL, NULL, NULL, NULL, NULL)"},
      {"dfdBaseVII", "N int, D double, TS timestamp, OK logical, NOTE memo",
       "(2147483647, 0.1, '2024-02-29 13:45:07.001', 1, 'a'),"
       "(-2147483647, -1.7976931348623157e308, '1970-01-01 00:00:00', 0, 'b'),"
       "(NULL, NULL, NULL, NULL, NULL)"},
      {"dfFoxPro2", "NAME char(12), AREA numeric(15,2), BORN date, OK logical, NOTE memo",
       "('Дом', 9999999999.99, '2024-02-29', 1, 'c'),"
       "('b', -1.5, '1900-01-01', 0, 'd'),"
       "(NULL, NULL, NULL, NULL, NULL)"},
      {"dfVisualFoxPro",
       "N int, D double, C currency, T datetime, OK logical, V varchar(10), NOTE memo",
       "(2147483647, 0.1, 12345678901.2345, '2024-02-29 13:45:07.123', 1, 'вар', 'e'),"
       "(-2147483647, -2.5, -0.0001, '1970-01-01 00:00:00', 0, '', 'f'),"
       "(NULL, NULL, NULL, NULL, NULL, NULL, NULL)"},
      {"dfHiPerSix", "NAME char(12), AREA numeric(12,3), BORN date, OK logical, NOTE memo",
       "('Дом', 1.5, '2024-02-29', 1, 'g'),"
       "('b', -1.5, '2000-02-29', 0, 'h'),"
       "(NULL, NULL, NULL, NULL, NULL)"},
  };
  for (const TFormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    Open(c.format);
    Exec(std::string("CREATE TABLE e (ID numeric(4), ") + c.columns + ")");
    std::string values = c.rows;
    // Each row gets its ID in front: (1, ...), (2, ...), (3, ...).
    for (int id = 1, at = 0; id <= 3; ++id) {
      at = static_cast<int>(values.find('(', static_cast<size_t>(at)));
      values.insert(static_cast<size_t>(at) + 1, std::to_string(id) + ", ");
      at = static_cast<int>(values.find(')', static_cast<size_t>(at)));
    }
    Exec("INSERT INTO e VALUES " + values);
    const std::vector<std::string> expected = Query("SELECT * FROM e ORDER BY ID");
    ASSERT_EQ(expected.size(), 3u);

    auto dump = Construct<TCustomODBCDump>(nullptr);
    dump->SetConnection(Connection.get());
    dump->SetTableNames("e");
    dump->Backup();
    const std::string script = dump->SQL().Text();
    Exec("DELETE FROM e");
    EXPECT_EQ(Query("SELECT count(*) FROM e"), std::vector<std::string>{"0"});
    try {
      dump->Restore();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << script;
    }
    EXPECT_EQ(Query("SELECT * FROM e ORDER BY ID"), expected) << script;
    dump.reset();
    RemoveFiles();
  }
}

}  // namespace
}  // namespace vex::test
