// A TVexQuery over a DBF table: what it shows of each stored value, and the
// rows it edits and deletes, with and without a primary key, in a folder
// whose path has dots, blanks and letters outside code page 1251.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

class DBFDataSetEdits : public DBFDirectTest {
 protected:
  // A folder under the test's own, as users name theirs.
  std::string Folder() {
    const std::string folder = Dir.File("my.project/data v1.2 Größe");
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::unique_ptr<TVexQuery> OpenQuery(const std::string& sql) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->SQL().SetText(sql);
    query->Open();
    return query;
  }
};

// Numbers whose digits the column's declared decimals do not limit (2.5 in
// numeric(6), 14.25 in the converter's "Depth numeric(5.0)", N(20,0)): the
// dataset shows each as stored and posts an edit and a delete of every row.
TEST_F(DBFDataSetEdits, ShowsStoredNumbersAndEditsEveryRow) {
  struct {
    const char* format;
    bool key;
  } cases[] = {{"dfdBaseIII", false}, {"dfdBaseIII", true},      {"dfdBaseIV", false},
               {"dfdBaseIV", true},   {"dfVisualFoxPro", false}, {"dfVisualFoxPro", true}};
  const std::string folder = Folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.key ? " with a key" : " without a key"));
    Connection = MakeConnection(c.format, {}, folder);
    Connection->Connect();
    Exec(std::string("CREATE TABLE vals (ID numeric(6), NAME char(10), K numeric(6), "
                     "DEPTH numeric(5.0)") +
         (c.key ? ", PRIMARY KEY (ID))" : ")"));
    Exec("INSERT INTO vals VALUES (1, 'one', 2.5, 14.25)");
    Exec("INSERT INTO vals VALUES (2, 'two', 3, 7)");
    Exec("INSERT INTO vals VALUES (3, 'three', -0.125, 1.5)");
    // Registered at connect, the table is named under its folder.
    Reconnect();

    auto query = OpenQuery("SELECT * FROM vals");
    std::vector<std::string> shown;
    for (query->First(); !query->Eof(); query->Next()) {
      shown.push_back(query->FieldByName("ID")->AsString() + "|" +
                      query->FieldByName("K")->AsString() + "|" +
                      query->FieldByName("DEPTH")->AsString());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"1|2.5|14.25", "2|3|7", "3|-0.125|1.5"}));
    query->First();
    query->Edit();
    query->FieldByName("NAME")->SetAsString("edited");
    query->Post();
    query->Next();
    query->Edit();
    query->FieldByName("K")->SetAsString("4.75");
    query->Post();
    query->Next();
    query->Delete();
    query->Close();
    EXPECT_EQ(Query("SELECT ID, NAME, K, DEPTH FROM vals ORDER BY ID"),
              (std::vector<std::string>{"1|edited|2.5|14.25", "2|two|4.75|7"}));

    // The edited row, found again, is deleted too.
    query = OpenQuery("SELECT * FROM vals");
    query->First();
    query->Delete();
    query->Close();
    EXPECT_EQ(Query("SELECT ID, NAME FROM vals"), (std::vector<std::string>{"2|two"}));
    Exec("DROP TABLE vals");
    Connection->Disconnect();
    if (HasFailure()) return;
  }
}

// The same column shows in a float field, or in the kind of number field
// the connection or the query enables, with its fractions each time.
TEST_F(DBFDataSetEdits, ShowsAWholeNumberColumnInTheNumberFieldEnabled) {
  struct {
    const char* name;
    bool bcd, fmtbcd, onQuery;
    TFieldType type;
  } cases[] = {{"float", false, false, false, ftFloat},
               {"BCD on the connection", true, false, false, ftBCD},
               {"FMTBCD on the connection", false, true, false, ftFMTBcd},
               {"FMTBCD on the query", false, true, true, ftFMTBcd}};
  Connection = MakeConnection("dfdBaseIV", {}, Folder());
  Connection->Connect();
  Exec("CREATE TABLE vals (ID numeric(6), K numeric(6))");
  Exec("INSERT INTO vals VALUES (1, 2.5)");
  Connection->Disconnect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection->Options().SetEnableBCD(c.bcd && !c.onQuery);
    Connection->Options().SetEnableFMTBCD(c.fmtbcd && !c.onQuery);
    Connection->Connect();
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->Options().SetEnableBCD(c.bcd && c.onQuery);
    query->Options().SetEnableFMTBCD(c.fmtbcd && c.onQuery);
    query->SQL().SetText("SELECT K FROM vals");
    query->Open();
    EXPECT_EQ(query->FieldByName("K")->DataType(), c.type);
    EXPECT_EQ(query->FieldByName("K")->AsString(), "2.5");
    query->Close();
    Connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
