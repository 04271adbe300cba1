// A number field filled with asterisks holds no value: GDAL and shapelib write
// them for a number field without one (and GDAL and FoxPro for a value that
// does not fit), and every reader of theirs reads null. The tables come from
// the tools themselves; every road of ours reads them as the sqlite3 command
// reads a native table of the same rows, and a row written back keeps its null.
// Other text in a number field is still refused, with a message that says
// where it lies.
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

// Rows ID 1 to 3 of every table here: K and V of row 2 and V of row 3 hold
// no value.
const char* const kNativeRows =
    "CREATE TABLE nums (ID, K, V, NAME);"
    "INSERT INTO nums VALUES (1, 5, 2.5, 'a'), (2, NULL, NULL, 'b'), (3, 7, NULL, 'c');";

// The statements every road answers, each as the sqlite3 command answers it
// over the native rows: the columns, aggregates that skip nulls, a join on
// the column and a condition on it.
const char* const kStatements[] = {
    "SELECT ID, quote(K), quote(V), NAME FROM nums ORDER BY ID",
    "SELECT count(K), count(V), sum(K), count(*) FROM nums",
    "SELECT a.ID, b.ID FROM nums a JOIN nums b ON a.K = b.K ORDER BY a.ID",
    "SELECT ID FROM nums WHERE K IS NULL OR V IS NULL ORDER BY ID",
};

struct TToolCase {
  const char* name;
  const char* format;                          // the DBFFormat option that opens it
  std::function<void(const TTempDir&)> write;  // writes nums.dbf
};

// python3-dbf writes the rows (it makes FoxPro tables only with a memo); the
// number fields without a value are then filled with asterisks, as FoxPro
// fills a number that does not fit.
void WriteWithPythonDbf(const TTempDir& dir, const std::string& kind) {
  RunPython(
      "import dbf, os\n"
      "os.chdir('" +
      dir.Path() +
      "')\n"
      "t = dbf.Table('nums', 'ID N(4,0); K N(8,0); V N(10,2); NAME C(10); NOTE M',\n"
      "              dbf_type='" +
      kind +
      "')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append((1, 5, 2.5, 'a', 'x'))\n"
      "t.append((2, 0, 0, 'b', 'x'))\n"
      "t.append((3, 7, 0, 'c', 'x'))\n"
      "t.close()\n");
  PutFieldText(dir.File("nums.dbf"), 2, "K", std::string(8, '*'));
  PutFieldText(dir.File("nums.dbf"), 2, "V", std::string(10, '*'));
  PutFieldText(dir.File("nums.dbf"), 3, "V", std::string(10, '*'));
}

const TToolCase kTools[] = {
    {"ogr2ogr from a CSV with empty cells", "dfdBaseIII",
     [](const TTempDir& dir) {
       WriteFileBytes(dir.File("nums.csv"), "ID,K,V,NAME\n1,5,2.5,a\n2,,,b\n3,7,,c\n");
       RunOrFail("ogr2ogr -f 'ESRI Shapefile' -oo AUTODETECT_TYPE=YES " + dir.File("nums.dbf") +
                 " " + dir.File("nums.csv"));
     }},
    {"shapelib's dbfcreate and dbfadd with empty values", "dfdBaseIII",
     [](const TTempDir& dir) {
       const std::string dbf = dir.File("nums.dbf");
       RunOrFail("dbfcreate " + dbf + " -n ID 4 0 -n K 8 0 -n V 10 2 -s NAME 10");
       RunOrFail("dbfadd " + dbf + " 1 5 2.5 a");
       RunOrFail("dbfadd " + dbf + " 2 '' '' b");
       RunOrFail("dbfadd " + dbf + " 3 7 '' c");
     }},
    {"python3-dbf, dBase III", "dfdBaseIII",
     [](const TTempDir& dir) { WriteWithPythonDbf(dir, "db3"); }},
    {"python3-dbf, FoxPro", "dfFoxPro2",
     [](const TTempDir& dir) { WriteWithPythonDbf(dir, "fp"); }},
    {"python3-dbf, Visual FoxPro", "dfVisualFoxPro",
     [](const TTempDir& dir) { WriteWithPythonDbf(dir, "vfp"); }},
};

class DBFNumberMarks : public DBFOtherToolsTest {};

TEST_F(DBFNumberMarks, TablesOtherToolsWriteReadAsNullOnEveryRoad) {
  for (const TToolCase& tool : kTools) {
    SCOPED_TRACE(tool.name);
    tool.write(Dir);
    // The tool's own file holds the asterisks.
    ASSERT_NE(ReadFileBytes(Dir.File("nums.dbf")).find("********"), std::string::npos);
    Open(tool.format);
    ExpectAnswersOfNativeRows(kStatements, kNativeRows);

    // A dataset's fields.
    auto query = NewQuery("SELECT ID, K, V FROM nums ORDER BY ID");
    query->Open();
    std::vector<std::string> nulls;
    for (; !query->Eof(); query->Next()) {
      nulls.push_back(std::to_string(query->FieldByName("K")->IsNull()) +
                      std::to_string(query->FieldByName("V")->IsNull()));
    }
    EXPECT_EQ(nulls, (std::vector<std::string>{"00", "11", "01"}));
    query.reset();

    // A dump writes no value.
    auto dump = Construct<TCustomODBCDump>(nullptr);
    dump->SetConnection(Connection.get());
    dump->SetTableNames("nums");
    dump->Backup();
    const std::string script = dump->SQL().Text();
    EXPECT_NE(script.find("NULL, NULL, 'b'"), std::string::npos) << script;
    dump.reset();

    // Rows written back (another column changed, through SQL and through a
    // dataset) keep no value, to this reader and to dbfread.
    Exec("UPDATE nums SET NAME = NAME || 'x'");
    auto edit = NewQuery("SELECT * FROM nums WHERE ID = 2");
    edit->Open();
    edit->Edit();
    edit->FieldByName("NAME")->SetAsString("bb");
    edit->Post();
    edit.reset();
    Exec("UPDATE nums SET NAME = substr(NAME, 1, 1)");
    ExpectAnswersOfNativeRows(kStatements, kNativeRows);
    Connection->Disconnect();
    EXPECT_EQ(RunPython("import dbfread\n"
                        "for r in dbfread.DBF('" +
                        Dir.File("nums.dbf") +
                        "'):\n"
                        "    print('%s|%s|%s' % (r['ID'], r['K'], r['V']))\n"),
              (std::vector<std::string>{"1|5|2.5", "2|None|None", "3|7|None"}));
    RemoveFiles();
  }
}

// The keys of a tag on the column: a field of asterisks is keyed as no
// value, so that a change of its row finds the key the tag holds for it.
TEST_F(DBFNumberMarks, IndexKeysOfAFieldOfAsterisksAreThoseOfNoValue) {
  struct Case {
    const char* option;
    TDBFFormat format;
  } cases[] = {
      {"dfFoxPro2", dfFoxPro2}, {"dfVisualFoxPro", dfVisualFoxPro}, {"dfdBaseIV", dfdBaseIV}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Open(c.option);
    Exec("CREATE TABLE nums (ID numeric(4), K numeric(8), V numeric(10,2), NAME char(10))");
    Exec("CREATE INDEX KTAG ON nums K");
    Exec("INSERT INTO nums VALUES (1, 5, 2.5, 'a')");
    Exec("INSERT INTO nums (ID, NAME) VALUES (2, 'b')");
    Exec("INSERT INTO nums (ID, K, NAME) VALUES (3, 7, 'c')");
    Connection->Disconnect();
    // What another writer leaves for no value, where this one left blanks.
    const std::string table = Dir.File("nums.DBF");
    PutFieldText(table, 2, "K", std::string(8, '*'));
    PutFieldText(table, 2, "V", std::string(10, '*'));
    PutFieldText(table, 3, "V", std::string(10, '*'));
    Connection->Connect();
    ExpectAnswersOfNativeRows(kStatements, kNativeRows);
    // The row's key leaves the tag when its value changes.
    Exec("UPDATE nums SET K = 9 WHERE ID = 2");
    EXPECT_EQ(Query("SELECT ID FROM nums WHERE K = 9"), std::vector<std::string>{"2"});
    EXPECT_EQ(Query("SELECT ID FROM nums WHERE K > 4 ORDER BY K"),
              (std::vector<std::string>{"1", "3", "2"}));
    Connection->Disconnect();
    auto t = MakeTable(c.format, Dir.Path(), "nums.DBF");
    t->Open();
    std::vector<int32_t> keyed = Walk(*t->IndexFile(), 0);
    std::sort(keyed.begin(), keyed.end());
    EXPECT_EQ(keyed, (std::vector<int32_t>{1, 2, 3}));
    t.reset();
    RemoveFiles();
  }
}

TEST_F(DBFNumberMarks, OtherTextIsRefusedWithWhereItLies) {
  kTools[0].write(Dir);  // ogr2ogr's table
  // Asterisks among digits are no mark of "no value".
  for (const char* text : {"12x", "1*2", "**5", "--"}) {
    SCOPED_TRACE(text);
    PutFieldText(Dir.File("nums.dbf"), 3, "K", text);
    Open("dfdBaseIII");
    const std::string expected =
        std::string("nums.dbf: field K of record 3 holds '") + text + "', which is not a number";
    EXPECT_NE(ErrorOf([&] { Query("SELECT ID, K FROM nums"); }).find(expected), std::string::npos);
    EXPECT_NE(ErrorOf([&] { Query("SELECT count(K) FROM nums"); }).find(expected),
              std::string::npos);
    Connection.reset();
  }
}

}  // namespace
}  // namespace vex::test
